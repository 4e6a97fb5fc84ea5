#pragma once

#include <cstddef>
#include <cstdint>

// The common-string buffer: 99 zero-terminated names packed one after another, then one further zero byte.
// Serialized type information refers to these names by their offset in the buffer.

// gLiteral_<name> pointers, for fast identity comparison.
#define KORVA_COMMON_STRING_LITERALS(X) \
    X(bool, "bool") \
    X(char, "char") \
    X(ColorRGBA, "ColorRGBA") \
    X(double, "double") \
    X(first, "first") \
    X(float, "float") \
    X(int, "int") \
    X(map, "map") \
    X(pair, "pair") \
    X(PPtr_Material, "PPtr<Material>") \
    X(PPtr_Object, "PPtr<Object>") \
    X(PPtr_Sprite, "PPtr<Sprite>") \
    X(Quaternionf, "Quaternionf") \
    X(Rectf, "Rectf") \
    X(second, "second") \
    X(set, "set") \
    X(SInt16, "SInt16") \
    X(SInt32, "SInt32") \
    X(SInt64, "SInt64") \
    X(SInt8, "SInt8") \
    X(staticvector, "staticvector") \
    X(string, "string") \
    X(UInt16, "UInt16") \
    X(UInt32, "UInt32") \
    X(UInt64, "UInt64") \
    X(UInt8, "UInt8") \
    X(unsigned_int, "unsigned int") \
    X(vector, "vector") \
    X(Vector2f, "Vector2f") \
    X(Vector3f, "Vector3f") \
    X(Vector4f, "Vector4f")
namespace Korva
{
namespace CommonString
{
enum { kBufferSize = 1052 };

extern const char gStringBuffer[kBufferSize];
extern const char* const BufferBegin;
extern const char* const BufferEnd; // one past the last byte

#define KORVA_DECLARE_COMMON_LITERAL(name, text) extern const char* const gLiteral_##name;
KORVA_COMMON_STRING_LITERALS(KORVA_DECLARE_COMMON_LITERAL)
#undef KORVA_DECLARE_COMMON_LITERAL

// The buffer's last byte: an empty string inside the buffer.
extern const char* const gLiteralEmpty;

inline bool IsInBuffer(const char* text)
{
    uintptr_t p = (uintptr_t)text;
    return p >= (uintptr_t)BufferBegin && p < (uintptr_t)BufferEnd;
}

// Offset of a pointer into the buffer.
inline uint32_t GetOffset(const char* text) { return (uint32_t)(text - BufferBegin); }

// The string at an offset, or null when the offset lies outside the buffer.
inline const char* FromOffset(uint32_t offset) { return offset < (uint32_t)kBufferSize ? BufferBegin + offset : nullptr; }
}
}
