/*
 * Supports tests that store a value under one type and read it back under another. A type tree is
 * built from the stored value, its bytes are produced in either byte order, and a safe reader
 * guided by that tree fills the target. The tree must describe the stored bytes, not the target,
 * since the reader relies on it to find and match fields. Native bytes come from the real streamed
 * writer, swapped ones from a small writer defined here that has to keep the same layout.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TypeTree.h"

// Writes a Transfer routine's bytes in the other byte order, the way a big-endian machine stores them.
class SwappingTestWriter : public TransferBase
{
public:
    std::vector<uint8_t> bytes;

    static constexpr bool IsReading() { return false; }
    static constexpr bool IsWriting() { return true; }
    static constexpr bool DidReadLastProperty() { return false; }

    // Name and flags have no effect on the bytes. The traits for T choose which of the methods
    // below gets called, and nested values come back through here.
    template<class T>
    void Transfer(T& data, const char*, TransferMetaFlags = kNoTransferFlags)
    {
        SerializeTraits<T>::Transfer(data, *this);
    }
    template<class T>
    void TransferBasicData(T& data)
    {
        // Swaps a copy, so the caller's object keeps its value and can still be compared after
        // writing.
        T value = data;
        SwapEndianBytes(value);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof(T));
    }
    // Padding is measured from the start of the output: 10 bytes grow to 12, and 12 stay 12.
    void Align()
    {
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
    }
    template<class T>
    void TransferSTLStyleArray(T& data, TransferMetaFlags = kNoTransferFlags)
    {
        int32_t count = (int32_t)data.size();
        // The count goes through the same swapping path as the data, so a swapping reader can
        // decode it.
        TransferBasicData(count);
        for (auto it = data.begin(); it != data.end(); ++it)
            Transfer(*it, "data");
    }
    template<class T>
    void TransferSTLStyleMap(T& data, TransferMetaFlags = kNoTransferFlags)
    {
        int32_t count = (int32_t)data.size();
        TransferBasicData(count);
        for (auto it = data.begin(); it != data.end(); ++it)
        {
            // Map and set iterators expose const keys, but Transfer takes a mutable reference, so
            // each element is copied into its stored type first.
            typename StoredElementOf<T>::type element(*it);
            Transfer(element, "data");
        }
    }
    void TransferTypeless(unsigned* byteCount, const char*, TransferMetaFlags = kNoTransferFlags)
    {
        int32_t count = (int32_t)*byteCount;
        TransferBasicData(count);
    }
    void TransferTypelessData(unsigned byteCount, const void* data, TransferMetaFlags = kNoTransferFlags)
    {
        // An empty block returns before Align and adds no padding, and data is not touched, so it
        // may be null.
        if (byteCount == 0)
            return;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + byteCount);
        Align();
    }
};

// The tree of a value's Transfer routine under a root named "Base".
template<class T>
void BuildTypeTree(T& value, TypeTree& tree, TransferInstructionFlags flags = kNoTransferInstructionFlags)
{
    // Drops what an earlier build left, so one tree object can be reused.
    tree.Reset();
    ProxyTransfer proxy(tree, flags, &value, (int)sizeof(T));
    proxy.Transfer(value, "Base");
}

// The value's bytes in this machine's byte order, or in the other one.
template<class T>
std::vector<uint8_t> WriteInByteOrder(T& value, bool swap)
{
    if (!swap)
        return WriteToBytes(value);
    SwappingTestWriter writer;
    writer.Transfer(value, "Base");
    return writer.bytes;
}

struct SafeReadResult
{
    size_t end;
    bool outOfBounds;
};

// Runs run(reader) with a safe reader over the bytes, guided by the tree.
template<class Run>
SafeReadResult SafeReadWith(const TypeTree& tree, const std::vector<uint8_t>& bytes, bool swap, Run run)
{
    // The data, the source and the reader are local, so run must finish its reading before it
    // returns and must not keep the reader.
    dynamic_array<uint8_t> data;
    data.assign(bytes.data(), bytes.data() + bytes.size());
    MemoryCacheReader source(data);
    SafeBinaryRead reader;
    CachedReader& cache = reader.Init(tree.Root(), 0, (int64_t)data.size(),
                                      swap ? kSwapEndianess : kNoTransferInstructionFlags, kMemDefault);
    cache.InitRead(source, 0, data.size());
    run(reader);
    SafeReadResult result;
    result.outOfBounds = cache.IsOutOfBounds();
    result.end = cache.End();
    return result;
}

// Stores `stored` (its own tree, the chosen byte order) and reads the data into `target`.
template<class Stored, class Target>
SafeReadResult StoreAndSafeRead(Stored& stored, Target& target, bool swap, const char* rootName = "Base")
{
    // Built from stored, which may differ in type from target; that difference is what the
    // conversion tests exercise. The tree stays alive until the read has finished.
    TypeTree tree;
    BuildTypeTree(stored, tree);
    const std::vector<uint8_t> bytes = WriteInByteOrder(stored, swap);
    return SafeReadWith(tree, bytes, swap, [&](SafeBinaryRead& reader) { reader.Transfer(target, rootName); });
}
