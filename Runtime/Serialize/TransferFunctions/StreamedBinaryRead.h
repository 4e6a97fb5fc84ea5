/*
 * Deserializes by position alone: no names or types are looked up, so the data must have been
 * written by the same sequence of transfer steps. Transfer hands a value to its SerializeTraits,
 * which calls back into the reader until basic values reach TransferBasicData. Everything advances
 * one shared CachedReader, so a skipped or extra read shifts all that follows. Containers and byte
 * blocks start with a count, which is tested against the bytes left before inline elements are
 * read; while a resource image is active, an array stores an offset into it instead.
 */
#pragma once

#include <cstring>
#include <type_traits>

#include "Runtime/Serialize/SerializationCaching/CachedReader.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TransferFunctions/TransferBase.h"

// Reads the bytes of a Transfer routine in its exact order. kSwapEndian reads data of the other byte order
// and reverses every 2-, 4- and 8-byte value.
template<bool kSwapEndian>
class StreamedBinaryRead : public TransferBase
{
public:
    StreamedBinaryRead() : m_MemLabel(kMemDefault) {}

    // Sets the flags and the label that containers allocate under; InitRead the returned reader next.
    CachedReader& Init(TransferInstructionFlags flags, MemLabelId label)
    {
        m_Flags = flags;
        m_UserData = nullptr;
        m_MemLabel = label;
        return m_Cache;
    }

    CachedReader& GetCachedReader() { return m_Cache; }
    MemLabelId GetMemLabel() const { return m_MemLabel; }
    void SetMemLabel(MemLabelId label) { m_MemLabel = label; }

    static constexpr bool IsReading() { return true; }
    static constexpr bool IsWriting() { return false; }
    // Streamed data holds every field.
    static constexpr bool DidReadLastProperty() { return true; }

    // The name and flags are ignored here; only the order of calls decides which bytes a field
    // gets.
    template<class T>
    void Transfer(T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        SerializeTraits<T>::Transfer(data, *this);
    }

    template<class T>
    void TransferBasicData(T& data)
    {
        if constexpr (std::is_same<T, bool>::value)
        {
            // Any stored byte other than 0 is true; a bool never holds another value.
            uint8_t byte;
            m_Cache.Read(byte);
            data = byte != 0;
        }
        else
        {
            m_Cache.Read(data);
            if constexpr (kSwapEndian)
                SwapEndianBytes(data);
        }
    }

    void ReadDirect(void* dst, int size)
    {
        // A negative size would turn into a huge size_t, so it is dropped together with zero.
        if (size > 0)
            m_Cache.Read(dst, (size_t)size);
    }

    void Align() { m_Cache.Align4Read(); }

    template<class T>
    void TransferSTLStyleArray(T& data, TransferMetaFlags metaFlags = kNoTransferFlags);

    template<class T>
    void TransferSTLStyleMap(T& data, TransferMetaFlags metaFlags = kNoTransferFlags);

    // An opaque byte block: the count here, the bytes later with TransferTypelessData.
    void TransferTypeless(unsigned* byteCount, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags);
    void TransferTypelessData(unsigned byteCount, void* data, TransferMetaFlags metaFlags = kNoTransferFlags);

private:
    // Goes through TransferBasicData so that the count is byte-swapped like any other value.
    int32_t ReadCount()
    {
        int32_t count;
        TransferBasicData(count);
        return count;
    }
    // A stored count the remaining bytes cannot hold marks the data corrupted.
    bool IsStoredCountValid(int32_t count, size_t minimumElementSize);
    template<class T>
    void TransferFromResourceImage(T& data, int32_t count);

    MemLabelId m_MemLabel;
    CachedReader m_Cache;
};

template<bool kSwapEndian>
bool StreamedBinaryRead<kSwapEndian>::IsStoredCountValid(int32_t count, size_t minimumElementSize)
{
    // The sign is tested first because a negative count cast to uint64_t would be enormous. The
    // product is taken in 64 bits so it cannot wrap at 32: 0x40000000 elements of 4 bytes give
    // 0x100000000, not 0.
    if (count >= 0 && (uint64_t)count * minimumElementSize <= (uint64_t)m_Cache.GetBytesLeftInRange())
        return true;
    m_Cache.ReadFailedError();
    return false;
}

template<bool kSwapEndian>
template<class T>
void StreamedBinaryRead<kSwapEndian>::TransferFromResourceImage(T& data, int32_t count)
{
    typedef typename SerializeTraits<T>::value_type value_type;
    int32_t offset;
    TransferBasicData(offset);
    uint8_t* bytes = nullptr;
    if (count < 0 || offset < 0)
        m_Cache.ReadFailedError();
    else
        bytes = m_Cache.FetchResourceImageData((size_t)offset, (size_t)count * sizeof(value_type));
    // Cleared on failure too, so the image serves this one array and the next one is read inline
    // again.
    m_Cache.ClearActiveResourceImage();
    // The container refers to the image's bytes instead of copying them. For other container
    // types, or when no bytes were obtained, data keeps its old contents, but the offset has still
    // been consumed.
    if constexpr (CanReferenceExternalBytes<T>::value)
    {
        if (bytes != nullptr)
            data.assign_external(bytes, bytes + count);
    }
}

template<bool kSwapEndian>
template<class T>
void StreamedBinaryRead<kSwapEndian>::TransferSTLStyleArray(T& data, TransferMetaFlags metaFlags)
{
    typedef SerializeTraits<T> Traits;
    typedef typename Traits::value_type value_type;

    const int32_t count = ReadCount();
    if (m_Cache.GetActiveResourceImage() != nullptr)
    {
        TransferFromResourceImage(data, count);
        return;
    }
    // Must precede the resize, or a corrupt count would drive the allocation. With 4-byte elements
    // and 100 bytes left, a count of 25 passes and 26 leaves the array empty.
    if (!IsStoredCountValid(count, SerializeTraits<value_type>::kMinimumStoredSize))
    {
        Traits::ResizeSTLStyleArray(data, 0, m_MemLabel);
        return;
    }
    Traits::ResizeSTLStyleArray(data, (size_t)count, m_MemLabel);
    if (count == 0)
        return;

    // One block read is possible only where stored and in-memory bytes agree. Bools go one by one
    // so that a stored 2 becomes true rather than an invalid bool.
    if constexpr (!kSwapEndian && sizeof(value_type) == 1 && SerializeTraits<value_type>::kIsBasicType &&
                  !std::is_same<value_type, bool>::value)
        ReadDirect(&*data.begin(), count);
    else
    {
        for (auto it = data.begin(); it != data.end(); ++it)
            Transfer(*it, "data", metaFlags);
    }
}

template<bool kSwapEndian>
template<class T>
void StreamedBinaryRead<kSwapEndian>::TransferSTLStyleMap(T& data, TransferMetaFlags metaFlags)
{
    typedef typename StoredElementOf<T>::type stored_type;

    const int32_t count = ReadCount();
    // Cleared before the check, so a bad count leaves an empty container rather than stale
    // entries.
    data.clear();
    if (!IsStoredCountValid(count, SerializeTraits<stored_type>::kMinimumStoredSize))
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        stored_type element{};
        Transfer(element, "data", metaFlags);
        data.insert(std::move(element));
    }
}

template<bool kSwapEndian>
void StreamedBinaryRead<kSwapEndian>::TransferTypeless(unsigned* byteCount, const char*, TransferMetaFlags)
{
    const int32_t count = ReadCount();
    *byteCount = IsStoredCountValid(count, 1) ? (unsigned)count : 0u;
}

template<bool kSwapEndian>
void StreamedBinaryRead<kSwapEndian>::TransferTypelessData(unsigned byteCount, void* data, TransferMetaFlags)
{
    // An empty block returns before the alignment, matching the writer, which adds no padding
    // after one.
    if (byteCount == 0)
        return;
    // With no destination the block is still stepped over, keeping later fields in place.
    if (data != nullptr)
        m_Cache.Read(data, byteCount);
    else
        m_Cache.Skip((int)byteCount);
    m_Cache.Align4Read();
}
