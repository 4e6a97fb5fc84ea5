#pragma once

#include "Runtime/Allocator/MemoryMacros.h"

// Interned read-only text: either a string of the common-string buffer (shared, never freed) or a private
// copy preceded by a 32-bit header (reference count in the low 16 bits, memory label in the high 16 bits),
// shared between copies. Reference counts change atomically, so copies may live on several threads.
class ConstantString
{
public:
    ConstantString();
    ConstantString(const char* text, MemLabelId label);
    ConstantString(const ConstantString& other);
    ~ConstantString() { cleanup(); }

    ConstantString& operator=(const ConstantString& other)
    {
        assign(other);
        return *this;
    }

    // The buffer's copy when text is a common string, else a private copy under label. Null text gives the
    // empty string, and so does a copy for which no memory can be had (logged).
    void assign(const char* text, MemLabelId label);
    // Shares other's text; a block already shared by 0xFFFF holders is copied instead.
    void assign(const ConstantString& other);
    void create_empty();
    // Releases the text; the string is then null (c_str() gives "").
    void cleanup();

    const char* c_str() const;
    bool empty() const { return c_str()[0] == '\0'; }
    // True when the text is a private copy rather than a common string.
    bool owns_memory() const;

private:
    const char* m_Buffer;
};
