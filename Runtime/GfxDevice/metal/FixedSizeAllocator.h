/*
 * Hands out equal-sized blocks without searching while the current chunk has room, and threads
 * each chunk's free list through the unused blocks themselves. Allocate and Free each remember the
 * chunk they last used and walk the linked chunks when that one does not serve. Chunks stay
 * allocated until Destroy, which the destructor also runs and which ends the life of blocks still
 * in use. There is no locking, so callers must serialise access.
 */
#pragma once

// Blocks of one size from chunks of 255. A free block keeps the index of the next free one in its first byte.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"

template <size_t BlockSize>
class FixedSizeAllocator
{
public:
    enum
    {
        // 255 is the largest count that still fits the uint8_t freeCount.
        kBlocksPerChunk = 255
    };

    struct Chunk
    {
        alignas(16) uint8_t blocks[BlockSize * kBlocksPerChunk];
        Chunk* next;
        uint8_t firstFree;
        uint8_t freeCount;
    };

    explicit FixedSizeAllocator(MemLabelId label) : m_Label(label) {}
    ~FixedSizeAllocator() { Destroy(); }
    FixedSizeAllocator(const FixedSizeAllocator&) = delete;
    FixedSizeAllocator& operator=(const FixedSizeAllocator&) = delete;

    void* Allocate()
    {
        Chunk* chunk = m_AllocChunk;
        if (chunk == nullptr || chunk->freeCount == 0)
        {
            chunk = m_Head;
            while (chunk != nullptr && chunk->freeCount == 0)
                chunk = chunk->next;
            if (chunk == nullptr)
                chunk = AppendChunk();
            m_AllocChunk = chunk;
        }
        uint8_t* block = chunk->blocks + (size_t)chunk->firstFree * BlockSize;
        // The link must be read before the caller overwrites the block. A fresh chunk first
        // returns block 0 and moves firstFree to 1. Taking the last block leaves 255, which is no
        // valid index but is not followed while freeCount is 0.
        chunk->firstFree = block[0];
        --chunk->freeCount;
        return block;
    }

    void Free(void* pointer)
    {
        if (pointer == nullptr)
            return;
        uint8_t* block = static_cast<uint8_t*>(pointer);
        Chunk* chunk = Owns(m_FreeChunk, block) ? m_FreeChunk : nullptr;
        for (Chunk* c = m_Head; chunk == nullptr && c != nullptr; c = c->next)
            if (Owns(c, block))
                chunk = c;
        if (chunk == nullptr)
            return;
        block[0] = chunk->firstFree;
        // With 32-byte blocks, a pointer 96 bytes into the chunk gives index 3, and the next
        // Allocate from this chunk returns that block again.
        chunk->firstFree = (uint8_t)((block - chunk->blocks) / BlockSize);
        ++chunk->freeCount;
        m_FreeChunk = chunk;
    }

    void Destroy()
    {
        while (m_Head != nullptr)
        {
            Chunk* next = m_Head->next;
            KORVA_FREE(m_Label, m_Head);
            m_Head = next;
        }
        m_AllocChunk = m_FreeChunk = nullptr;
    }

    const Chunk* FirstChunk() const { return m_Head; }
    int ChunkCount() const
    {
        int count = 0;
        for (const Chunk* c = m_Head; c != nullptr; c = c->next)
            ++count;
        return count;
    }

private:
    static bool Owns(const Chunk* chunk, const uint8_t* block)
    {
        return chunk != nullptr && block >= chunk->blocks && block < chunk->blocks + sizeof(chunk->blocks);
    }

    Chunk* AppendChunk()
    {
        Chunk* chunk = static_cast<Chunk*>(KORVA_MALLOC_ALIGNED(m_Label, sizeof(Chunk), 16));
        std::memset(chunk, 0, sizeof(Chunk));
        for (int i = 0; i < kBlocksPerChunk; ++i)
            chunk->blocks[(size_t)i * BlockSize] = (uint8_t)(i + 1);
        chunk->firstFree = 0;
        chunk->freeCount = kBlocksPerChunk;
        Chunk** tail = &m_Head;
        while (*tail != nullptr)
            tail = &(*tail)->next;
        *tail = chunk;
        return chunk;
    }

    MemLabelId m_Label;
    Chunk* m_Head = nullptr;
    Chunk* m_AllocChunk = nullptr;
    Chunk* m_FreeChunk = nullptr;
};
