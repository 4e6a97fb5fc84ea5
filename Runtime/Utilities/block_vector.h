/*
 * Maps a flat index onto a list of equally sized raw blocks: the quotient by the block size picks
 * the block and the remainder the place in it. With blocks of 4, index 9 is place 1 of block 2.
 * Elements are constructed in place as they are pushed, and they are destroyed and their blocks
 * freed only together, in clear.
 */
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"

// A growable sequence stored in fixed-size blocks under one memory label: elements never move once added, and
// growing allocates one block at a time instead of copying everything.
template<class T>
class block_vector
{
public:
    // A block size of 0 becomes 1, because every index computation divides by it.
    block_vector(size_t blockSize, MemLabelId label) : m_BlockSize(blockSize == 0 ? 1 : blockSize), m_Label(label) {}
    ~block_vector() { clear(); }

    // Copying is ruled out because two owners would free the same blocks.
    block_vector(const block_vector&) = delete;
    block_vector& operator=(const block_vector&) = delete;

    void push_back(const T& value)
    {
        // True when all blocks are full, and also at the start, when both sides are 0. The value
        // may be an element of this container, as adding a block moves none of them.
        if (m_Size == m_Blocks.size() * m_BlockSize)
            m_Blocks.push_back(static_cast<T*>(KORVA_MALLOC_ALIGNED(m_Label, m_BlockSize * sizeof(T), alignof(T) > 16 ? alignof(T) : 16)));
        new (&m_Blocks[m_Size / m_BlockSize][m_Size % m_BlockSize]) T(value);
        ++m_Size;
    }

    void clear()
    {
        // Only the first m_Size places hold constructed elements; the rest of the last block is
        // raw memory.
        for (size_t i = 0; i < m_Size; ++i)
            m_Blocks[i / m_BlockSize][i % m_BlockSize].~T();
        for (T* block : m_Blocks)
            KORVA_FREE(m_Label, block);
        m_Blocks.clear();
        m_Size = 0;
    }

    size_t size() const { return m_Size; }
    bool empty() const { return m_Size == 0; }
    size_t block_size() const { return m_BlockSize; }
    size_t block_count() const { return m_Blocks.size(); }

    T& operator[](size_t index) { return m_Blocks[index / m_BlockSize][index % m_BlockSize]; }
    const T& operator[](size_t index) const { return m_Blocks[index / m_BlockSize][index % m_BlockSize]; }
    // The container must not be empty, or the index wraps below zero.
    T& back() { return (*this)[m_Size - 1]; }
    const T& back() const { return (*this)[m_Size - 1]; }

    class const_iterator
    {
    public:
        const_iterator(const block_vector* owner, size_t index) : m_Owner(owner), m_Index(index) {}
        const T& operator*() const { return (*m_Owner)[m_Index]; }
        const T* operator->() const { return &(*m_Owner)[m_Index]; }
        const_iterator& operator++()
        {
            ++m_Index;
            return *this;
        }
        // Only the index is compared, so both iterators must come from the same container.
        bool operator==(const const_iterator& other) const { return m_Index == other.m_Index; }
        bool operator!=(const const_iterator& other) const { return m_Index != other.m_Index; }

    private:
        const block_vector* m_Owner;
        size_t m_Index;
    };

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_Size); }

private:
    std::vector<T*> m_Blocks;
    size_t m_BlockSize;
    size_t m_Size = 0;
    MemLabelId m_Label;
};
