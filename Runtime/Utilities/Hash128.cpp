/*
 * Formats a hash as text by walking its bytes.
 */
#include "Runtime/Utilities/Hash128.h"

#include <cstdio>

KorvaStr Hash128ToString(const Hash128& hash)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(hash.u64);
    // Two digits per byte plus the terminator that each snprintf writes and the next one
    // overwrites.
    char text[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + i * 2, 3, "%02hhx", bytes[i]);
    return KorvaStr(text, 32);
}
