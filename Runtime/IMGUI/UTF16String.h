#pragma once

// A UTF-16 text that either owns its characters or borrows a script string's.
#include "Runtime/Utilities/UTF8.h"

struct ScriptingString;

struct UTF16String
{
    UTF16String() : text(nullptr), length(0), owns(false) {}
    // Converted from UTF-8 text.
    explicit UTF16String(const char* utf8) : text(nullptr), length(0), owns(false) { InitFromCharPointer(utf8); }
    UTF16String(const UTF16String& other);
    UTF16String& operator=(const UTF16String& other);
    ~UTF16String();

    // Replaces the text by the UTF-8 text converted; null or empty gives no buffer and length 0.
    void InitFromCharPointer(const char* utf8);
    // Copies length units into an owned buffer.
    void CopyString(const UTF16* units, int count);
    // Points at the script string's characters without copying; null or empty gives length 0.
    void BorrowString(ScriptingString* string);

    bool operator==(const UTF16String& other) const;
    bool operator!=(const UTF16String& other) const { return !(*this == other); }

    UTF16* text;
    int length;
    bool owns;

private:
    void Free();
};
