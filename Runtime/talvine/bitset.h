/*
 * A fixed-size set of bits with single-bit, whole-set and word-level access. Operations that could
 * turn on bits at or above N call Trim afterwards; counting, testing for emptiness and comparing
 * can then work on whole words, because the spare bits are known to be 0.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvine
{
// N bits in ceil(N/32) words; bit i is bit (i mod 32) of word i/32; bits at and above N stay 0.
template<size_t N>
class bitset
{
public:
    static constexpr size_t kWordCount = (N + 31) / 32;

    bitset() : m_Words{} {}

    static constexpr size_t size() { return N; }

    // The range test comes first, so an index at or above N reads as false without touching the
    // words.
    bool test(size_t i) const { return i < N && ((m_Words[i / 32] >> (i % 32)) & 1u) != 0; }
    bool operator[](size_t i) const { return test(i); }

    bitset& set(size_t i, bool value = true)
    {
        if (i >= N)
            return *this;
        // For i = 37 this is bit 5 of word 1.
        const uint32_t bit = 1u << (i % 32);
        m_Words[i / 32] = value ? (m_Words[i / 32] | bit) : (m_Words[i / 32] & ~bit);
        return *this;
    }
    bitset& set()
    {
        for (size_t w = 0; w < kWordCount; ++w)
            m_Words[w] = 0xFFFFFFFFu;
        Trim();
        return *this;
    }
    bitset& reset(size_t i) { return set(i, false); }
    bitset& reset()
    {
        for (size_t w = 0; w < kWordCount; ++w)
            m_Words[w] = 0;
        return *this;
    }
    bitset& flip()
    {
        for (size_t w = 0; w < kWordCount; ++w)
            m_Words[w] = ~m_Words[w];
        // The inversion has just turned the spare zero bits into ones.
        Trim();
        return *this;
    }

    bool any() const
    {
        for (size_t w = 0; w < kWordCount; ++w)
            if (m_Words[w] != 0)
                return true;
        return false;
    }
    bool none() const { return !any(); }
    size_t count() const
    {
        size_t n = 0;
        for (size_t w = 0; w < kWordCount; ++w)
            n += static_cast<size_t>(__builtin_popcount(m_Words[w]));
        return n;
    }

    bitset& operator&=(const bitset& o)
    {
        // The spare bits are 0 in both operands, so the result needs no Trim.
        for (size_t w = 0; w < kWordCount; ++w)
            m_Words[w] &= o.m_Words[w];
        return *this;
    }
    bitset& operator|=(const bitset& o)
    {
        for (size_t w = 0; w < kWordCount; ++w)
            m_Words[w] |= o.m_Words[w];
        return *this;
    }
    bool operator==(const bitset& o) const
    {
        for (size_t w = 0; w < kWordCount; ++w)
            if (m_Words[w] != o.m_Words[w])
                return false;
        return true;
    }
    bool operator!=(const bitset& o) const { return !(*this == o); }

    // The stored form keeps the words as they are.
    uint32_t word(size_t w) const { return w < kWordCount ? m_Words[w] : 0; }
    void set_word(size_t w, uint32_t value)
    {
        if (w >= kWordCount)
            return;
        m_Words[w] = value;
        Trim();
    }

private:
    // For N = 40 the mask is 0xFF and the last word keeps its low 8 bits. When N is a multiple of
    // 32 the mask would come out as 0 and wipe a full word, hence the test.
    void Trim()
    {
        if (N % 32 != 0)
            m_Words[kWordCount - 1] &= (1u << (N % 32)) - 1u;
    }

    uint32_t m_Words[kWordCount];
};
} // namespace talvine
