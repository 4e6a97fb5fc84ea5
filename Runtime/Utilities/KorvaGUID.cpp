/*
 * Generates identifiers with the system's uuid library and writes them as hexadecimal text, word
 * by word.
 */
#include "Runtime/Utilities/KorvaGUID.h"

#include <cstring>

#include <uuid/uuid.h>

static const char kGUIDHexDigits[] = "0123456789abcdef";

void KorvaGUID::Init()
{
    uuid_t uuid;
    uuid_generate(uuid);
    static_assert(sizeof(uuid_t) == sizeof(data), "a UUID fills the identifier");
    std::memcpy(data, uuid, sizeof(data));
}

void GUIDToString(const KorvaGUID& guid, char* buffer)
{
    for (int word = 0; word < 4; ++word)
    {
        uint32_t value = guid.data[word];
        for (int nibble = 0; nibble < 8; ++nibble)
        {
            // Taking the low nibble first reverses each word's usual notation: 0x12345678 becomes
            // "87654321".
            buffer[word * 8 + nibble] = kGUIDHexDigits[value & 0xF];
            value >>= 4;
        }
    }
}

KorvaStr GUIDToString(const KorvaGUID& guid)
{
    char buffer[kGUIDStringLength];
    GUIDToString(guid, buffer);
    // The length is passed because the buffer has no terminator.
    return KorvaStr(buffer, kGUIDStringLength);
}
