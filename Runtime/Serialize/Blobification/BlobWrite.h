#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <type_traits>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Serialize/BuildTarget.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TransferFunctions/TransferBase.h"
#include "Runtime/Utilities/dynamic_array.h"

// True for the targets whose blobs hold 8-byte pointers.
bool IsBuildTarget64BitBlob(BuildTargetPlatform target);

// Where an offset pointer and its data were written, for sharing identical data afterwards.
struct ReduceCopyData
{
    enum : size_t { kNoData = 0xFFFFF };

    size_t ptrPosition;   // offset of the pointer field
    size_t dataStart;     // offset where the pointed-to data starts
    size_t blobSize;      // blob length before that data
};

// Counts the bytes a Transfer routine takes in a blob of the given pointer width.
class BlobSize : public TransferBase
{
public:
    BlobSize(bool use64BitPointers, bool hasDebugPointers)
        : m_Size(0), m_Use64BitPointers(use64BitPointers), m_HasDebugPointers(hasDebugPointers)
    {
    }

    static constexpr bool IsReading() { return false; }
    static constexpr bool IsWriting() { return true; }
    static constexpr bool DidReadLastProperty() { return false; }

    size_t GetSize() const { return m_Size; }

    template<class T>
    void Transfer(T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        SerializeTraits<T>::Transfer(data, *this);
    }
    template<class T>
    void TransferBasicData(T&)
    {
        m_Size += sizeof(T);
    }
    template<class T>
    void TransferOffsetPtr(const T*, size_t count = 1)
    {
        m_Size += (m_Use64BitPointers ? 8 : 4) + (m_HasDebugPointers ? 4 : 0);
    }
    void Align() {}

    template<class T>
    static size_t CalculateSize(const T& data, bool use64BitPointers, bool hasDebugPointers)
    {
        BlobSize sizer(use64BitPointers, hasDebugPointers);
        SerializeTraits<T>::Transfer(const_cast<T&>(data), sizer);
        return sizer.GetSize();
    }

private:
    size_t m_Size;
    bool m_Use64BitPointers;
    bool m_HasDebugPointers;
};

// Writes flat, position-independent blobs: every structure is laid out in the blob, and an embedded pointer
// is stored as the distance from its own position to its data.
class BlobWrite : public TransferBase
{
public:
    typedef dynamic_array<uint8_t, 16> container_type;

    // The structure being written.
    struct TypeContext
    {
        size_t offset;       // of the structure in the blob
        size_t fieldOffset;  // of the next field inside it
        const void* data;    // the source structure
        size_t size;
    };

    BlobWrite(container_type& blob, TransferInstructionFlags flags, BuildTargetPlatform target);

    static constexpr bool IsReading() { return false; }
    static constexpr bool IsWriting() { return true; }
    static constexpr bool DidReadLastProperty() { return false; }

    BuildTargetPlatform GetBuildTarget() const { return m_TargetPlatform; }
    bool Is64BitBlob() const { return m_Use64BitPointers; }
    // Pointers carry a debug pointer of 4 more bytes.
    bool HasOffsetPtrWithDebugPtr() const { return m_TargetPlatform == kBuildNoTargetPlatform; }
    // Bytes an offset pointer field takes.
    size_t GetPointerFieldSize() const { return (m_Use64BitPointers ? 8 : 4) + (HasOffsetPtrWithDebugPtr() ? 4 : 0); }

    void SetReduceCopy(bool reduceCopy) { m_ReduceCopy = reduceCopy; }
    bool GetReduceCopy() const { return m_ReduceCopy; }
    bool GetPushNext() const { return m_PushNext; }
    const TypeContext* GetActiveContext() const { return m_Context.empty() ? nullptr : &m_Context.back(); }

    // Opens a structure of size bytes at the blob's end, rounded up to alignment.
    void Push(size_t size, const void* data, size_t alignment);
    void Pop();

    template<class T>
    void Transfer(T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        const bool push = m_PushNext || m_Context.empty();
        if (push)
            Push(BlobSize::CalculateSize(data, m_Use64BitPointers, HasOffsetPtrWithDebugPtr()), &data, 4);
        SerializeTraits<T>::Transfer(data, *this);
        if (push)
            Pop();
    }

    // One value at the active structure's next field.
    template<class T>
    void TransferBasicData(T& data)
    {
        T value = data;
        if (m_SwapEndianess)
            SwapEndianBytes(value);
        WriteField(&value, sizeof(T));
    }

    void Align() {}

    // An offset pointer to count elements: the distance to them, then the elements after it. With reduce-copy
    // on, data equal to earlier data is shared instead of written again.
    template<class T>
    void TransferOffsetPtr(const T* data, size_t count = 1)
    {
        const bool pushed = m_PushNext || m_Context.empty();
        if (pushed)
            Push(GetPointerFieldSize(), &data, 4);
        const bool hasData = data != nullptr && count != 0;
        ReduceCopyData reduce;
        TransferPtrImpl(hasData, &reduce, 4);
        if (hasData)
        {
            const size_t elementSize = BlobSize::CalculateSize(*data, m_Use64BitPointers, HasOffsetPtrWithDebugPtr());
            Push((elementSize * count + 3) & ~(size_t)3, data, 4);
            for (size_t i = 0; i < count; ++i)
                SerializeTraits<T>::Transfer(const_cast<T&>(data[i]), *this);
            Pop();
        }
        ReduceCopyImpl(reduce, 4);
        if (pushed)
            Pop();
    }

    // A pointer value at a blob offset: 8 bytes in a 64-bit blob (high word first when swapping), else the
    // low 4 bytes.
    void WritePtrValueAtLocation(size_t location, int64_t value);
    // Writes the active field as an offset pointer to data that will start at the blob's end.
    void TransferPtrImpl(bool hasData, ReduceCopyData* reduce, size_t alignment);
    // Shares the data just written with an equal earlier block that ends before it.
    void ReduceCopyImpl(const ReduceCopyData& reduce, size_t alignment);
    void ValidateSerializedLayout(void*, const char*) {}

private:
    void WriteField(const void* bytes, size_t size);

    container_type& m_Blob;
    BuildTargetPlatform m_TargetPlatform;
    bool m_PushNext;
    bool m_ReduceCopy;
    bool m_Use64BitPointers;
    bool m_SwapEndianess;
    std::deque<TypeContext, stl_allocator<TypeContext, 30 /* kMemSerialization */> > m_Context;
};
