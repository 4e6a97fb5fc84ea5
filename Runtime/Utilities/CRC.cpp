/*
 * Computes CRC-32 a byte at a time from a lookup table that is built on first use. The running
 * value passes through CRCFeed unfinished, so data may be fed in several pieces, in order.
 */
#include "Runtime/Utilities/CRC.h"

#include <cstdlib>

namespace
{
const uint32_t kCRCPolynomial = 0x04C11DB7u;

uint32_t Reflect(uint32_t value, int bits)
{
    uint32_t result = 0;
    for (int i = 0; i < bits; ++i)
    {
        result = (result << 1) | (value & 1);
        value >>= 1;
    }
    return result;
}

uint32_t* BuildTable()
{
    // Kept for the life of the process.
    uint32_t* table = static_cast<uint32_t*>(std::malloc(256 * sizeof(uint32_t)));
    if (table == nullptr)
        return nullptr;
    for (uint32_t byte = 0; byte < 256; ++byte)
    {
        // The division runs from the top bit down, so the byte is reflected going in and the
        // remainder coming out. Entry 1 starts as 0x80000000 and ends as 0x77073096.
        uint32_t crc = Reflect(byte, 8) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ kCRCPolynomial : (crc << 1);
        table[byte] = Reflect(crc, 32);
    }
    return table;
}

const uint32_t* GetTable()
{
    static const uint32_t* s_Table = BuildTable();
    return s_Table;
}
}

void CRCInit()
{
    GetTable();
}

uint32_t CRCFeed(uint32_t crc, const void* data, size_t length)
{
    const uint32_t* table = GetTable();
    // Without a table or data the running value comes back as it was.
    if (table == nullptr || data == nullptr)
        return crc;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i)
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}
