/*
 * Holds UTF-16 text in a buffer that is either allocated here or lies inside a script string; the
 * owns flag decides whether Free releases it. Every way of filling the text drops the old buffer
 * through Free, and copying a borrowed text yields an owned one.
 */
#include "Runtime/IMGUI/UTF16String.h"

#include <cstring>

#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

UTF16String::UTF16String(const UTF16String& other) : text(nullptr), length(0), owns(false)
{
    CopyString(other.text, other.length);
}

UTF16String& UTF16String::operator=(const UTF16String& other)
{
    if (this != &other)
        CopyString(other.text, other.length);
    return *this;
}

UTF16String::~UTF16String()
{
    Free();
}

void UTF16String::Free()
{
    if (owns && text != nullptr)
        KORVA_FREE(kMemUTF16String, text);
    text = nullptr;
    length = 0;
    owns = false;
}

void UTF16String::InitFromCharPointer(const char* utf8)
{
    Free();
    const int byteCount = utf8 != nullptr ? (int)std::strlen(utf8) : 0;
    if (byteCount == 0)
        return;
    // A UTF-8 byte never yields more than one UTF-16 unit.
    text = static_cast<UTF16*>(KORVA_MALLOC(kMemUTF16String, (size_t)byteCount * sizeof(UTF16)));
    owns = true;
    int count = 0;
    ConvertUTF8toUTF16(utf8, byteCount, text, count);
    // The converter's count is the true length: a two-byte "é" is one unit, leaving a unit of the
    // buffer unused.
    length = count;
}

void UTF16String::CopyString(const UTF16* units, int count)
{
    UTF16* copy = nullptr;
    if (units != nullptr && count > 0)
    {
        copy = static_cast<UTF16*>(KORVA_MALLOC(kMemUTF16String, (size_t)count * sizeof(UTF16)));
        std::memcpy(copy, units, (size_t)count * sizeof(UTF16));
    }
    // Freed only after the copy is made, so units may point into this object's own buffer.
    Free();
    if (copy == nullptr)
        return;
    text = copy;
    length = count;
    owns = true;
}

void UTF16String::BorrowString(ScriptingString* string)
{
    Free();
    if (string == nullptr)
        return;
    const int count = brannoc_string_length(string);
    if (count <= 0)
        return;
    // Free left owns false, so the characters must outlive this use.
    text = brannoc_string_chars(string);
    length = count;
}

bool UTF16String::operator==(const UTF16String& other) const
{
    if (length != other.length)
        return false;
    return length == 0 || std::memcmp(text, other.text, (size_t)length * sizeof(UTF16)) == 0;
}
