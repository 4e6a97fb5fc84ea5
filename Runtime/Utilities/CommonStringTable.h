#pragma once

#include <cstdint>

#include "Runtime/Utilities/CommonString.h"
#include "Runtime/Utilities/dynamic_array.h"

// Hash lookup from a name to its copy in the common-string buffer. One instance, built at runtime start and
// read-only afterwards.
class CommonStringTable
{
public:
    enum { kBucketCount = 19 };

    struct Entry
    {
        uint32_t hash;
        const char* string;
    };

    CommonStringTable();

    // Pointer into the buffer, or null. A pointer already inside the buffer is returned unchanged.
    const char* FindCommonString(const char* text) const;

    static void StaticInitialize();
    static void StaticCleanup();

private:
    dynamic_array<Entry> m_Buckets[kBucketCount];
};

// Null before StaticInitialize and after StaticCleanup.
CommonStringTable* GetCommonStringTable();

// FindCommonString of the table; without a table only pointers into the buffer are found.
const char* FindCommonString(const char* text);

// The ELF (PJW) string hash, computed in 32 bits.
uint32_t CommonStringHash(const char* text);
