#pragma once

// The realtime GI kit's base: GUIDs, the memory allocator hook and the stream interface its readers use.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Geo
{
typedef int32_t s32;
typedef uint32_t u32;
typedef uint16_t u16;
typedef uint8_t u8;
typedef int64_t s64;
typedef uint64_t u64;

// 16 bytes: four 32-bit words.
struct GeoGuid
{
    u32 A = 0, B = 0, C = 0, D = 0;

    static GeoGuid Create(u32 a, u32 b, u32 c, u32 d)
    {
        GeoGuid guid;
        guid.A = a;
        guid.B = b;
        guid.C = c;
        guid.D = d;
        return guid;
    }

    // All bits set.
    static const GeoGuid Invalid;

    bool operator==(const GeoGuid& o) const { return A == o.A && B == o.B && C == o.C && D == o.D; }
    bool operator!=(const GeoGuid& o) const { return !(*this == o); }
    bool operator<(const GeoGuid& o) const
    {
        if (A != o.A)
            return A < o.A;
        if (B != o.B)
            return B < o.B;
        if (C != o.C)
            return C < o.C;
        return D < o.D;
    }
};
static_assert(sizeof(GeoGuid) == 16, "a GUID is 16 bytes");

// 32 lower-case hexadecimal digits, two per byte in memory order.
std::string GuidToString(const GeoGuid& guid);

// Where every kit allocation goes.
class MemoryAllocator
{
public:
    virtual ~MemoryAllocator() {}
    virtual void* Allocate(size_t size, size_t alignment) = 0;
    virtual void Free(void* pointer) = 0;
    // The tag says what the block is for; allocators that do not keep tags ignore it.
    virtual void* AllocateTagged(size_t size, size_t alignment, const char* tag) { return Allocate(size, alignment); }
};

// The standard heap, with counters of what it handed out.
class AnsiAllocator : public MemoryAllocator
{
public:
    void* Allocate(size_t size, size_t alignment) override;
    void Free(void* pointer) override;

    u64 GetAllocationCount() const { return m_Allocations; }
    u64 GetFreeCount() const { return m_Frees; }
    s64 GetLiveCount() const { return (s64)(m_Allocations - m_Frees); }

private:
    std::atomic<u64> m_Allocations{ 0 };
    std::atomic<u64> m_Frees{ 0 };
};

// Null restores the kit's own heap.
void SetMemoryAllocator(MemoryAllocator* allocator);
MemoryAllocator* GetMemoryAllocator();

// Through the installed allocator; alignment is a power of two (at least the pointer size is used). Null on
// failure or for size 0.
void* AlignedMalloc(size_t size, size_t alignment);
void* AlignedMalloc(size_t size, size_t alignment, const char* tag);
void AlignedFree(void* pointer);

// The kit's stream.
class IGeoStream
{
public:
    virtual ~IGeoStream() {}
    // Whole elements written / read.
    virtual size_t Write(const void* buffer, size_t size, size_t count) = 0;
    virtual size_t Read(void* buffer, size_t size, size_t count) = 0;
    virtual u64 GetPosition() const = 0;
    virtual bool SetPosition(u64 position) = 0;
    virtual bool IsEof() const = 0;
    virtual bool IsOk() const = 0;
};

// A growable byte stream in memory, for fixtures and round trips.
class MemoryStream : public IGeoStream
{
public:
    size_t Write(const void* buffer, size_t size, size_t count) override;
    size_t Read(void* buffer, size_t size, size_t count) override;
    u64 GetPosition() const override { return m_Position; }
    bool SetPosition(u64 position) override
    {
        m_Position = position;
        return true;
    }
    bool IsEof() const override { return m_Position >= m_Bytes.size(); }
    bool IsOk() const override { return m_Ok; }

    std::string& Bytes() { return m_Bytes; }

private:
    std::string m_Bytes;
    u64 m_Position = 0;
    bool m_Ok = true;
};
}
