#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace talvine
{
// Reflected CRC-32 table for a polynomial given in its normal (most significant bit first) form.
template<uint32_t Polynomial>
struct crc32_table_t
{
    static constexpr uint32_t Reflect(uint32_t value, int bits)
    {
        uint32_t result = 0;
        for (int i = 0; i < bits; ++i)
        {
            result = (result << 1) | (value & 1u);
            value >>= 1;
        }
        return result;
    }

    struct Entries
    {
        uint32_t value[256];
    };

    static constexpr Entries Build()
    {
        Entries entries{};
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t remainder = Reflect(i, 8) << 24;
            for (int bit = 0; bit < 8; ++bit)
                remainder = (remainder & 0x80000000u) ? (remainder << 1) ^ Polynomial : (remainder << 1);
            entries.value[i] = Reflect(remainder, 32);
        }
        return entries;
    }

    // The table is complete at compile time; init_table only marks it ready, so calling it again changes nothing.
    static void init_table() { s_Initialized.store(true, std::memory_order_release); }
    static bool is_initialized() { return s_Initialized.load(std::memory_order_acquire); }
    static uint32_t get(uint32_t index) { return s_Table.value[index & 0xFFu]; }
    static const uint32_t* table() { return s_Table.value; }

    static constexpr Entries s_Table = Build();
    static inline std::atomic<bool> s_Initialized{false};
};

// Running state of a standard CRC-32 (polynomial 0x04C11DB7 = 79764919, reflected, initial register all ones,
// final complement). A state can be extended with more bytes: the ID of "LeftFoot" is "Left" fed "Foot".
class crc32
{
public:
    typedef crc32_table_t<79764919u> table_t;

    crc32() : m_Register(0xFFFFFFFFu) {}

    static void init_table() { table_t::init_table(); }

    void process_block(const void* first, const void* last)
    {
        process_bytes(first, static_cast<size_t>(static_cast<const uint8_t*>(last) - static_cast<const uint8_t*>(first)));
    }
    void process_bytes(const void* data, size_t length)
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        uint32_t r = m_Register;
        for (size_t i = 0; i < length; ++i)
            r = table_t::get((r ^ bytes[i]) & 0xFFu) ^ (r >> 8);
        m_Register = r;
    }
    void process_string(const char* text)
    {
        if (text != nullptr)
            process_bytes(text, std::strlen(text));
    }

    uint32_t checksum() const { return ~m_Register; }
    uint32_t state() const { return m_Register; }

    // The 32-bit name ID of a text (no terminator fed).
    static uint32_t calculate(const char* text)
    {
        crc32 c;
        c.process_string(text);
        return c.checksum();
    }
    static uint32_t calculate(const void* data, size_t length)
    {
        crc32 c;
        c.process_bytes(data, length);
        return c.checksum();
    }

private:
    uint32_t m_Register;
};
} // namespace talvine
