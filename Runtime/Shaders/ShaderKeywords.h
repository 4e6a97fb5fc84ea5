#pragma once

// Shader keywords: names registered process-wide in order of first use, each a bit of a 128-bit set. The first
// 28 are built in at fixed indices.
#include <cstdint>
#include <vector>

#include "Runtime/Utilities/KorvaStr.h"

typedef int ShaderKeyword;

enum
{
    kMaxShaderKeywords = 128,
    kShaderKeywordWords = 4,
    kBuiltinShaderKeywordCount = 28
};

class ShaderKeywordSet
{
public:
    ShaderKeywordSet() : m_Bits{ 0, 0, 0, 0 } {}

    void Enable(ShaderKeyword key) { m_Bits[key >> 5] |= 1u << (key & 31); }
    void Disable(ShaderKeyword key) { m_Bits[key >> 5] &= ~(1u << (key & 31)); }
    bool IsEnabled(ShaderKeyword key) const { return (m_Bits[key >> 5] & (1u << (key & 31))) != 0; }
    void Reset() { m_Bits[0] = m_Bits[1] = m_Bits[2] = m_Bits[3] = 0; }
    bool IsEmpty() const { return (m_Bits[0] | m_Bits[1] | m_Bits[2] | m_Bits[3]) == 0; }

    uint32_t GetWord(int index) const { return m_Bits[index]; }
    void SetWord(int index, uint32_t bits) { m_Bits[index] = bits; }

    bool operator==(const ShaderKeywordSet& o) const
    {
        return m_Bits[0] == o.m_Bits[0] && m_Bits[1] == o.m_Bits[1] && m_Bits[2] == o.m_Bits[2] &&
               m_Bits[3] == o.m_Bits[3];
    }
    bool operator!=(const ShaderKeywordSet& o) const { return !(*this == o); }

private:
    uint32_t m_Bits[kShaderKeywordWords];
};
static_assert(sizeof(ShaderKeywordSet) == 16, "a keyword set is a 16-byte value");

namespace keywords
{
typedef std::vector<KorvaStr> KeywordNames;

// Creates the registry with the built-in keywords; the first Create or GetKeywordName calls it.
void Initialize();
// Frees the registry (shut-down).
void Cleanup();

// The index of `name`, registering it when new; at the limit, logs once per name and returns 127.
ShaderKeyword Create(const char* name);
// "" for an index no keyword has.
const char* GetKeywordName(ShaderKeyword index);
// The number of registered keywords (0 before the registry exists).
int GetKeywordCount();

// Splits at spaces only, registering unknown names.
void StringToKeywordSet(const KorvaStr& text, ShaderKeywordSet& out);
// The names of the set's keywords, sorted byte-wise.
void KeywordSetToKeywordNames(const ShaderKeywordSet& set, KeywordNames& names);
// Those names joined by single spaces.
void KeywordSetToString(const ShaderKeywordSet& set, KorvaStr& out);
}
