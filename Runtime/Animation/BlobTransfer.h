#pragma once

// Transfers of the animation core's blobs (clip, avatar and controller constants) in their stored form: every offset
// pointer is a node "OffsetPtr" whose one child "data" holds the record, every pointed-to array a "vector", fixed
// arrays a "staticvector". Reading allocates records and arrays from the blob's allocator; stored counts pass the
// reader's checks before anything is allocated, and fixed arrays keep at most their capacity.
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Utilities/KorvaStr.h"

#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/talvine/generic/valuearray.h"
#include "Runtime/talvine/math.h"
#include "Runtime/talvine/memory.h"

namespace blobtransfer
{
// A fixed-capacity array as stored: a count, then the elements.
template<class T>
struct StaticVector
{
    std::vector<T> items;
};

struct Float4Node
{
    math::float4& value;

    static const char* GetTypeString() { return "float4"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(value.x, "x");
        transfer.Transfer(value.y, "y");
        transfer.Transfer(value.z, "z");
        transfer.Transfer(value.w, "w");
    }
};

struct XformNode
{
    math::xform& value;

    static const char* GetTypeString() { return "xform"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        Float4Node t{value.t};
        Float4Node q{value.q};
        Float4Node s{value.s};
        transfer.Transfer(t, "t");
        transfer.Transfer(q, "q");
        transfer.Transfer(s, "s");
    }
};

template<class TransferFunction>
void TransferFloat4(TransferFunction& transfer, math::float4& value, const char* name)
{
    Float4Node node{value};
    transfer.Transfer(node, name);
}

template<class TransferFunction>
void TransferXform(TransferFunction& transfer, math::xform& value, const char* name)
{
    XformNode node{value};
    transfer.Transfer(node, name);
}

// A fixed array of `capacity` elements of which `count` are in use (all of them for arrays without a count).
template<class TransferFunction, class T>
void TransferStaticArray(TransferFunction& transfer, T* data, uint32_t capacity, const char* name)
{
    StaticVector<T> stored;
    if (!TransferFunction::IsReading())
        stored.items.assign(data, data + capacity);
    transfer.Transfer(stored, name);
    if (TransferFunction::IsReading())
    {
        const size_t kept = std::min<size_t>(stored.items.size(), capacity);
        std::copy(stored.items.begin(), stored.items.begin() + kept, data);
    }
}

// An array behind an offset pointer with its count. Reading replaces it with a new array from the allocator (none
// for an empty array, and none when the allocator refuses the size).
template<class TransferFunction, class T>
void TransferOffsetArray(TransferFunction& transfer, talvine::OffsetPtr<T>& array, uint32_t& count,
                         talvine::memory::Allocator& allocator, const char* name)
{
    std::vector<T> stored;
    if (!TransferFunction::IsReading() && !array.IsNull())
        stored.assign(array.Get(), array.Get() + count);
    transfer.Transfer(stored, name);
    if (!TransferFunction::IsReading())
        return;
    T* copy = allocator.ConstructArray<T>(stored.size());
    if (copy != nullptr)
        std::copy(stored.begin(), stored.end(), copy);
    array = copy;
    count = copy != nullptr ? static_cast<uint32_t>(stored.size()) : 0;
}

// One value entry as stored.
struct ValueConstantNode
{
    uint32_t m_ID = 0;
    uint32_t m_TypeID = 0;
    uint32_t m_Type = 0;
    uint32_t m_Index = 0;

    static const char* GetTypeString() { return "ValueConstant"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ID, "m_ID");
        transfer.Transfer(m_TypeID, "m_TypeID");
        transfer.Transfer(m_Type, "m_Type");
        transfer.Transfer(m_Index, "m_Index");
    }
};

template<class TransferFunction>
void TransferValueArrayConstant(TransferFunction& transfer, talvine::ValueArrayConstant& constant,
                                talvine::memory::Allocator& allocator)
{
    std::vector<ValueConstantNode> stored;
    if (!TransferFunction::IsReading())
    {
        stored.resize(constant.m_ValueArray.IsNull() ? 0 : constant.m_Count);
        for (size_t i = 0; i < stored.size(); ++i)
        {
            const talvine::ValueConstant& value = constant.m_ValueArray.Get()[i];
            stored[i].m_ID = value.m_ID;
            stored[i].m_TypeID = value.m_TypeID;
            stored[i].m_Type = value.m_Type;
            stored[i].m_Index = value.m_Index;
        }
    }
    transfer.Transfer(stored, "m_ValueArray");
    if (!TransferFunction::IsReading())
        return;
    talvine::ValueConstant* values = allocator.ConstructArray<talvine::ValueConstant>(stored.size());
    for (size_t i = 0; values != nullptr && i < stored.size(); ++i)
    {
        values[i].m_ID = stored[i].m_ID;
        values[i].m_TypeID = stored[i].m_TypeID;
        values[i].m_Type = stored[i].m_Type;
        values[i].m_Index = stored[i].m_Index;
    }
    constant.m_ValueArray = values;
    constant.m_Count = values != nullptr ? static_cast<uint32_t>(stored.size()) : 0;
}

// A record behind an offset pointer: the node "OffsetPtr" with the child "data". Reading allocates the record when
// the pointer is null; writing a null pointer writes a default record. Body transfers one record.
template<class TransferFunction, class T, class Body>
void TransferOffsetPtr(TransferFunction& transfer, talvine::OffsetPtr<T>& pointer,
                       talvine::memory::Allocator& allocator, const char* name, Body body)
{
    struct Node
    {
        T* record;
        Body* body;
        static const char* GetTypeString() { return "OffsetPtr"; }
        void Transfer(TransferFunction& inner) { (*body)(inner, *record); }
    };
    T fallback;
    T* record = pointer.Get();
    if (record == nullptr && TransferFunction::IsReading())
    {
        record = allocator.Construct<T>();
        pointer = record;
    }
    if (record == nullptr)
        record = &fallback;
    Node node{record, &body};
    transfer.Transfer(node, name);
}
// The most a read reserves up front for a blob: the stored size is only a hint, so at most four times the bytes
// left in the stored range; a larger blob continues in further blocks.
template<class TransferFunction>
uint32_t BlobReserveSize(TransferFunction& transfer, uint32_t storedSize)
{
    const uint64_t cap = 4u * (uint64_t)transfer.GetCachedReader().GetBytesLeftInRange();
    return (uint32_t)std::min<uint64_t>(storedSize, cap);
}

// A blob and its size: the size under its field name, then the blob's top record, which body transfers. Reading
// and writing create a missing top record in the allocator (a read reserves the stored size first, capped); a read
// into an existing blob keeps its top record. Passes that neither read nor write see a default temporary record.
template<class T, class TransferFunction, class Body>
void TransferBlobSerialize(T*& blob, const char* name, uint32_t& size, const char* sizeName,
                           TransferFunction& transfer, talvine::memory::ChainedAllocator& allocator, Body body)
{
    transfer.Transfer(size, sizeName);
    T temporary;
    T* record = &temporary;
    if constexpr (TransferFunction::IsReading() || TransferFunction::IsWriting())
    {
        if (blob == nullptr)
        {
            if constexpr (TransferFunction::IsReading())
                allocator.Reserve(BlobReserveSize(transfer, size));
            blob = allocator.Construct<T>(16);
        }
        if (blob != nullptr)
            record = blob;
    }
    body(*record, name);
}

// A path name of a path table: a string whose character array is hidden, aligned after the characters.
struct PathNameNode
{
    KorvaStr value;
    static const char* GetTypeString() { return "string"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(value, kHideInEditorMask);
        transfer.Align();
    }
};

struct PathTableEntry
{
    uint32_t first = 0;
    PathNameNode second;
    static const char* GetTypeString() { return "pair"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(first, "first");
        transfer.Transfer(second, "second");
    }
};

// The stored pairs of a path table.
struct PathTable
{
    std::vector<PathTableEntry> entries;
};

// A path-hash-to-path-name table as a "map": written in ascending key order; reading keeps the first pair of each
// key.
template<class TransferFunction>
void TransferPathTable(TransferFunction& transfer, std::map<uint32_t, KorvaStr>& table, const char* name)
{
    PathTable stored;
    if (!TransferFunction::IsReading())
    {
        stored.entries.resize(table.size());
        size_t i = 0;
        for (const auto& entry : table)
        {
            stored.entries[i].first = entry.first;
            stored.entries[i].second.value = entry.second;
            ++i;
        }
    }
    transfer.Transfer(stored, name);
    if (!TransferFunction::IsReading())
        return;
    if constexpr (requires { transfer.DidReadLastProperty(); })
    {
        if (!transfer.DidReadLastProperty())
            return;
    }
    table.clear();
    for (const PathTableEntry& entry : stored.entries)
        table.emplace(entry.first, entry.second.value);
}
} // namespace blobtransfer

template<>
struct SerializeTraits<blobtransfer::PathTable>
{
    typedef blobtransfer::PathTableEntry value_type;
    static const char* GetTypeString() { return "map"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kIsContinuousMemory = false;
    static constexpr size_t kMinimumStoredSize = 4;

    template<class TransferFunction>
    static void Transfer(blobtransfer::PathTable& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(data.entries);
    }
};

template<class T>
struct SerializeTraits<blobtransfer::StaticVector<T> >
{
    typedef T value_type;
    static const char* GetTypeString() { return "staticvector"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kIsContinuousMemory = true;
    static constexpr size_t kMinimumStoredSize = 4;

    template<class TransferFunction>
    static void Transfer(blobtransfer::StaticVector<T>& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(data.items);
    }
};
