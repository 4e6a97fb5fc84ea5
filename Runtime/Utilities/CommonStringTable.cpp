/*
 * Builds a hash table over the names of the common-string buffer, so that text from elsewhere can
 * be swapped for a pointer into that buffer. The registration object hands StaticInitialize and
 * StaticCleanup to the runtime, which create and delete the one table. Lookups enter through the
 * free FindCommonString, which copes with a missing table and otherwise asks the member function.
 */
#include "Runtime/Utilities/CommonStringTable.h"

#include <cstring>

#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
CommonStringTable* s_CommonStringTable = nullptr;

RegisterRuntimeInitializeAndCleanup s_CommonStringTableRegistration(CommonStringTable::StaticInitialize,
                                                                    CommonStringTable::StaticCleanup);
}

uint32_t CommonStringHash(const char* text)
{
    // Each byte shifts the hash up by four bits; bits that reach the top nibble are folded back in
    // and cleared, so the result stays below 0x10000000. For "int" the steps are 0x69, 0x6FE and
    // 0x7054, and 0x7054 % 19 puts it in bucket 9.
    uint32_t h = 0;
    for (const unsigned char* p = (const unsigned char*)text; *p != 0; ++p)
    {
        h = (h << 4) + *p;
        uint32_t g = h & 0xF0000000u;
        h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

#define KORVA_BUCKET dynamic_array<Entry>(kMemString)
CommonStringTable::CommonStringTable()
    : m_Buckets{KORVA_BUCKET, KORVA_BUCKET, KORVA_BUCKET, KORVA_BUCKET, KORVA_BUCKET, KORVA_BUCKET, KORVA_BUCKET,
                KORVA_BUCKET, KORVA_BUCKET, KORVA_BUCKET, KORVA_BUCKET, KORVA_BUCKET, KORVA_BUCKET, KORVA_BUCKET,
                KORVA_BUCKET, KORVA_BUCKET, KORVA_BUCKET, KORVA_BUCKET, KORVA_BUCKET}
{
    // The list above must be lengthened by hand when kBucketCount changes.
    static_assert(kBucketCount == 19, "one initialiser per bucket");
    using namespace Korva::CommonString;
    // Adding one to the length steps over the terminator to the next name. Stopping at
    // gLiteralEmpty keeps the buffer's final zero byte from being entered as a name.
    for (const char* s = BufferBegin; s < gLiteralEmpty; s += std::strlen(s) + 1)
    {
        Entry entry = {CommonStringHash(s), s};
        m_Buckets[entry.hash % kBucketCount].push_back(entry);
    }
}
#undef KORVA_BUCKET

const char* CommonStringTable::FindCommonString(const char* text) const
{
    if (text == nullptr)
        return nullptr;
    if (Korva::CommonString::IsInBuffer(text))
        return text;
    uint32_t hash = CommonStringHash(text);
    const dynamic_array<Entry>& bucket = m_Buckets[hash % kBucketCount];
    for (const Entry& entry : bucket)
    {
        // Comparing the full hash first avoids most string compares, since different hashes share
        // a bucket.
        if (entry.hash == hash && std::strcmp(entry.string, text) == 0)
            return entry.string;
    }
    return nullptr;
}

void CommonStringTable::StaticInitialize()
{
    if (s_CommonStringTable == nullptr)
        s_CommonStringTable = KORVA_NEW(CommonStringTable, kMemString)();
}

void CommonStringTable::StaticCleanup()
{
    KORVA_DELETE(s_CommonStringTable, kMemString);
}

CommonStringTable* GetCommonStringTable()
{
    return s_CommonStringTable;
}

const char* FindCommonString(const char* text)
{
    if (text == nullptr)
        return nullptr;
    // Tested before the table, so buffer pointers resolve even while no table exists.
    if (Korva::CommonString::IsInBuffer(text))
        return text;
    if (s_CommonStringTable == nullptr)
        return nullptr;
    return s_CommonStringTable->FindCommonString(text);
}
