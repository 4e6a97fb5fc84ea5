#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

// Float to 16-bit half conversion through two tables indexed by the float's exponent byte. The mantissa is
// truncated, never rounded. The tables are built on first use.
struct FloatToHalfConverter
{
    uint16_t m_Base[256];
    uint8_t m_Shift[256];
    std::atomic<bool> m_Initialized;

    void InitializePrecomputeTables();

    void Convert(const float& f, uint16_t& half)
    {
        if (!m_Initialized.load(std::memory_order_acquire))
            InitializePrecomputeTables();
        const uint32_t bits = std::bit_cast<uint32_t>(f);
        const uint32_t e = (bits >> 23) & 0xFF;
        half = uint16_t(((bits >> 16) & 0x8000) | m_Base[e] | ((bits & 0x7FFFFF) >> m_Shift[e]));
    }

    void Convert(int count, const float* floats, uint16_t* halves)
    {
        for (int i = 0; i < count; ++i)
            Convert(floats[i], halves[i]);
    }
};

extern FloatToHalfConverter g_FloatToHalf;
