#pragma once

// Reads the big-endian fields and NUL-terminated strings of web-stream headers and directories; a read that would
// pass the end fails and leaves the cursor where it was.
#include <cstdint>
#include <cstring>

#include "Runtime/Utilities/KorvaStr.h"

namespace webstream
{
struct Cursor
{
    const uint8_t* position;
    const uint8_t* end;

    Cursor(const uint8_t* begin, const uint8_t* end) : position(begin), end(end) {}

    size_t Remaining() const { return static_cast<size_t>(end - position); }

    bool ReadUInt32(uint32_t& value)
    {
        if (Remaining() < 4)
            return false;
        value = (uint32_t(position[0]) << 24) | (uint32_t(position[1]) << 16) | (uint32_t(position[2]) << 8) |
                uint32_t(position[3]);
        position += 4;
        return true;
    }

    // The text up to its NUL; the NUL is consumed too.
    bool ReadString(KorvaStr& text)
    {
        if (Remaining() == 0)
            return false;
        const void* nul = std::memchr(position, 0, Remaining());
        if (nul == nullptr)
            return false;
        const uint8_t* stop = static_cast<const uint8_t*>(nul);
        text.assign(reinterpret_cast<const char*>(position), static_cast<size_t>(stop - position));
        position = stop + 1;
        return true;
    }
};
}
