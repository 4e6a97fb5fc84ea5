#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"

namespace talvine
{
namespace memory
{
// Every core record and array comes from an allocator the caller passes in. Allocator objects are plain values
// embedded in their owners, so the interface has no virtual destructor.
class Allocator
{
public:
    virtual void* Allocate(uint32_t size, uint32_t alignment) = 0;
    virtual void Deallocate(void* pointer) = 0;

    // One default-constructed T, or null when the allocator gave nothing.
    template<class T>
    T* Construct(uint32_t alignment = alignof(T))
    {
        void* p = Allocate(static_cast<uint32_t>(sizeof(T)), alignment);
        return p != nullptr ? new (p) T() : nullptr;
    }

    // `count` default-constructed Ts in index order; null without allocating for a count of 0, and null when the
    // byte size does not fit the allocator's 32-bit sizes (stored counts can be anything).
    template<class T>
    T* ConstructArray(size_t count, uint32_t alignment = alignof(T))
    {
        if (count == 0)
            return nullptr;
        const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(T);
        if (count > UINT32_MAX || bytes > UINT32_MAX)
            return nullptr;
        void* p = Allocate(static_cast<uint32_t>(bytes), alignment);
        if (p == nullptr)
            return nullptr;
        T* first = static_cast<T*>(p);
        for (size_t i = 0; i < count; ++i)
            new (first + i) T();
        return first;
    }

protected:
    ~Allocator() = default;
};

// Engine memory under one label.
class TalvineAllocator : public Allocator
{
public:
    explicit TalvineAllocator(MemLabelId label) : m_Label(label) {}

    void* Allocate(uint32_t size, uint32_t alignment) override;
    void Deallocate(void* pointer) override;

    MemLabelId GetLabel() const { return m_Label; }

private:
    MemLabelId m_Label;
};

// Linear allocation from a chain of blocks; memory is returned only as a whole, by Reset.
class ChainedAllocator : public Allocator
{
public:
    // Block header: three pointer-sized words, the data at the first 16-byte boundary after them.
    struct Block
    {
        Block* next;
        uint8_t* dataStart;
        size_t capacity;
    };
    // Header plus the worst alignment slack of the data start: a block of room R is requested as R + this.
    static constexpr uint32_t kBlockOverhead = static_cast<uint32_t>(sizeof(Block)) + 15;
    static constexpr uint32_t kBlockAlignment = 16;

    explicit ChainedAllocator(uint32_t blockSize);
    ~ChainedAllocator();
    ChainedAllocator(const ChainedAllocator&) = delete;
    ChainedAllocator& operator=(const ChainedAllocator&) = delete;

    void Init();
    void* Allocate(uint32_t size, uint32_t alignment) override;
    void Deallocate(void* pointer) override;
    void Reserve(uint32_t length);
    void Reset();

    Block* GetHead() const { return m_Head; }
    Block* GetTail() const { return m_Tail; }
    uint8_t* GetCursor() const { return m_Cursor; }
    uint32_t GetBlockSize() const { return m_BlockSize; }

private:
    Block* NewBlock(uint64_t room);

    uint32_t m_Reserved;
    Block* m_Head;
    Block* m_Tail;
    uint8_t* m_Cursor;
    uint32_t m_BlockSize;
};
} // namespace memory

// Self-relative pointer: the offset runs from this field to the target, 0 is null. A record and what it points to
// move as one block. The offset is 64-bit: records of one evaluation come from separate heap blocks.
template<class T>
class OffsetPtr
{
public:
    typedef T value_type;

    OffsetPtr() : m_Offset(0) {}
    // Copying a record copies its bytes; an offset pointer copied into another place points elsewhere by design.
    OffsetPtr(const OffsetPtr&) = default;
    OffsetPtr& operator=(const OffsetPtr&) = default;

    OffsetPtr& operator=(T* p)
    {
        Set(p);
        return *this;
    }
    void Set(T* p)
    {
        m_Offset = p != nullptr ? reinterpret_cast<intptr_t>(p) - reinterpret_cast<intptr_t>(this) : 0;
    }
    void Reset() { m_Offset = 0; }

    bool IsNull() const { return m_Offset == 0; }
    int64_t GetOffset() const { return m_Offset; }

    T* Get() const
    {
        if (m_Offset == 0)
            return nullptr;
        return reinterpret_cast<T*>(reinterpret_cast<intptr_t>(this) + static_cast<intptr_t>(m_Offset));
    }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }
    T& operator[](size_t i) const { return Get()[i]; }

private:
    int64_t m_Offset;
};
} // namespace talvine
