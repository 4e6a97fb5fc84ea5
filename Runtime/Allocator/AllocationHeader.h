#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// No request can exceed the 48-bit user address space; larger sizes fail before reaching the system heap.
static const size_t kMaxAllocationSize = size_t(1) << 47;

// The size word in front of a payload: size shifted left by one, bit 0 set when padding precedes the word.
// Pointer-sized on 64-bit so that any block size fits.
struct AllocationSizeHeader
{
    size_t m_SizeAndPaddingFlag;
};

// Raw block layout: [padding bytes 0xAA ... | padding count (uint32)] [size word] [payload].
template<class Header>
class AllocationHeaderBase : public Header
{
public:
    static constexpr size_t kHeaderSize = sizeof(Header);
    static constexpr uint8_t kPaddingFill = 0xAA;

    // Bytes of the raw block for (size, align); false when the request is too large.
    static bool GetRawSize(size_t size, size_t align, size_t& rawSize)
    {
        if (size > kMaxAllocationSize || align > kMaxAllocationSize)
            return false;
        rawSize = size + align + kHeaderSize - 1;
        return true;
    }

    // Bytes that make raw + padding + header a multiple of align (a power of two).
    static size_t GetPadding(const void* raw, size_t align)
    {
        return (size_t)(0 - ((uintptr_t)raw + kHeaderSize)) & (align - 1);
    }

    // Fills padding bytes in front of the size word: 0xAA, then the padding count in the last four.
    static void WritePadding(uint8_t* base, size_t padding)
    {
        if (padding == 8)
        {
            // The common case (16-byte alignment of a 16-byte aligned block), with fixed-size stores.
            std::memset(base, kPaddingFill, 4);
            uint32_t count = 8;
            std::memcpy(base + 4, &count, sizeof(count));
        }
        else if (padding != 0)
        {
            std::memset(base, kPaddingFill, padding - sizeof(uint32_t));
            uint32_t count = (uint32_t)padding;
            std::memcpy(base + padding - sizeof(uint32_t), &count, sizeof(count));
        }
    }

    // Writes the padding and the size word into raw; returns the payload.
    static void* Init(void* raw, int allocatorId, size_t size, size_t align)
    {
        size_t padding = GetPadding(raw, align);
        uint8_t* base = (uint8_t*)raw;
        AllocationHeaderBase* header = (AllocationHeaderBase*)(base + padding);
        header->m_SizeAndPaddingFlag = (size << 1) | (padding != 0 ? 1 : 0);
        WritePadding(base, padding);
        return base + padding + kHeaderSize;
    }

    static const AllocationHeaderBase* GetHeader(const void* payload)
    {
        return (const AllocationHeaderBase*)((const uint8_t*)payload - kHeaderSize);
    }

    static size_t GetSize(const void* payload) { return GetHeader(payload)->m_SizeAndPaddingFlag >> 1; }

    static bool HasPadding(const void* payload) { return (GetHeader(payload)->m_SizeAndPaddingFlag & 1) != 0; }

    static size_t GetPaddingCount(const void* payload)
    {
        if (!HasPadding(payload))
            return 0;
        uint32_t count;
        std::memcpy(&count, (const uint8_t*)payload - kHeaderSize - sizeof(uint32_t), sizeof(count));
        return count;
    }

    static void* GetRaw(const void* payload)
    {
        return (uint8_t*)payload - kHeaderSize - GetPaddingCount(payload);
    }
};

typedef AllocationHeaderBase<AllocationSizeHeader> AllocationHeader;
