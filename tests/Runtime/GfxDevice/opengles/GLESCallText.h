#pragma once
// Recorded OpenGL ES calls as the state tests compare them: "name(arg, arg, ...)".
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace glescall
{
inline std::string Text(const char* name, std::initializer_list<uintptr_t> args)
{
    std::string line = std::string(name) + "(";
    size_t i = 0;
    for (uintptr_t arg : args)
        line += (i++ > 0 ? ", " : "") + std::to_string(arg);
    return line + ")";
}

// A float argument as the recorder holds it: its bits.
inline uintptr_t Bits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}
}
