#pragma once

// A growing byte array kept as a chain of blocks (the first of 4,096 bytes, each further one twice as large as the
// one before), so appending never moves what is stored. Collapse gives the contents as one contiguous array.
#include <cstdint>

class CustomArray
{
public:
    enum { kFirstBlockBytes = 4096 };

    explicit CustomArray(uint32_t firstBlockBytes = kFirstBlockBytes);
    ~CustomArray();

    // Appends the 4 bytes of value. A block that cannot be allocated drops the value and marks the array failed.
    CustomArray& StoreU32(uint32_t value);

    // Copies every block into destination and returns it; with a null destination the array makes (and owns) the
    // copy. Null when nothing is stored.
    void* Collapse(void* destination = nullptr);

    uint32_t GetSize() const { return m_TotalBytes; }
    bool HasFailed() const { return m_Failed; }

private:
    CustomArray(const CustomArray&) = delete;
    CustomArray& operator=(const CustomArray&) = delete;

    struct Block
    {
        Block* next;
        uint32_t size;
        uint32_t written;
        uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
    };

    bool NewBlock(uint32_t size);

    Block* m_First;
    Block* m_Current;
    void* m_Collapsed;
    uint32_t m_FirstBlockBytes;
    uint32_t m_TotalBytes;
    bool m_Failed;
};
