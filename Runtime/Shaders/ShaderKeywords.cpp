/*
 * Keeps one process-wide map from keyword text to a small index and converts between
 * space-separated text and 128-bit keyword sets. A name gets the next free index when it is first
 * seen, so turning text into a set can grow the registry. The way back looks each set bit up in
 * the map by index. Create and GetKeywordName build the registry on demand, so neither needs an
 * Initialize call first.
 */
#include "Runtime/Shaders/ShaderKeywords.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/FreeTempMemory.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace keywords
{
namespace
{
// Orders keys by their text, not their address, so a name in a caller's scratch buffer finds the
// stored copy.
struct smaller_cstring
{
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

typedef std::map<const char*, ShaderKeyword, smaller_cstring,
                 stl_allocator<std::pair<const char* const, ShaderKeyword>, 14 /* kMemShader */> > KeywordMap;

// Null until Initialize runs. The map owns its key strings, which Create allocates and Cleanup
// frees.
KeywordMap* s_KeywordMap = nullptr;

// The order fixes the indices, because Create numbers names by map size: SPOT is 0, DIRECTIONAL is
// 1, LOD_FADE_CROSSFADE is 27.
const char* const kBuiltinKeywords[kBuiltinShaderKeywordCount] = {
    "SPOT", "DIRECTIONAL", "DIRECTIONAL_COOKIE", "POINT", "POINT_COOKIE", "SHADOWS_OFF", "SHADOWS_DEPTH",
    "SHADOWS_SCREEN", "SHADOWS_CUBE", "SHADOWS_SOFT", "SHADOWS_SPLIT_SPHERES", "SHADOWS_NATIVE",
    "SHADOWS_SINGLE_CASCADE", "LIGHTMAP_OFF", "LIGHTMAP_ON", "DIRLIGHTMAP_OFF", "DIRLIGHTMAP_COMBINED",
    "DIRLIGHTMAP_SEPARATE", "DYNAMICLIGHTMAP_OFF", "DYNAMICLIGHTMAP_ON", "FOG_LINEAR", "FOG_EXP", "FOG_EXP2",
    "VERTEXLIGHT_ON", "SOFTPARTICLES_ON", "KORVA_HDR_ON", "LOD_FADE_PERCENTAGE", "LOD_FADE_CROSSFADE",
};

// Pieces of keyword text longer than this are split in a temporary block rather than on the stack.
const size_t kStackScratchLimit = 2000;

// The number of set words that registered keywords can occupy. Without a pass context all four are
// assumed, and the clamp keeps GetWord inside its array.
int KeywordWordCount()
{
    const int count = Vireshold::g_SharedPassContext != nullptr ? Vireshold::g_SharedPassContext->m_KeywordWordCount
                                                                : kShaderKeywordWords;
    return std::clamp(count, 0, (int)kShaderKeywordWords);
}
}

void Initialize()
{
    if (s_KeywordMap != nullptr)
        return;
    // The pointer must be set before the loop: Create calls Initialize again, which then returns
    // at once instead of recursing.
    s_KeywordMap = KORVA_NEW(KeywordMap, kMemShader)();
    for (const char* name : kBuiltinKeywords)
        Create(name);
}

void Cleanup()
{
    if (s_KeywordMap == nullptr)
        return;
    // The map holds bare pointers, so the key strings are freed here before the map itself goes.
    for (KeywordMap::iterator it = s_KeywordMap->begin(); it != s_KeywordMap->end(); ++it)
        KORVA_FREE(kMemShader, const_cast<char*>(it->first));
    KORVA_DELETE(s_KeywordMap, kMemShader);
}

ShaderKeyword Create(const char* name)
{
    Initialize();
    KeywordMap::const_iterator found = s_KeywordMap->find(name);
    if (found != s_KeywordMap->end())
        return found->second;

    if (s_KeywordMap->size() < kMaxShaderKeywords)
    {
        // Entries are not removed one by one, so the size is the next unused index.
        const ShaderKeyword index = (ShaderKeyword)s_KeywordMap->size();
        const size_t length = std::strlen(name);
        char* copy = (char*)KORVA_MALLOC(kMemShader, length + 1);
        std::memcpy(copy, name, length + 1);
        s_KeywordMap->insert(std::make_pair((const char*)copy, index));
        // Indices only grow, so the newest one gives the word count: 31 needs one word, 32 needs
        // two.
        if (Vireshold::g_SharedPassContext != nullptr)
            Vireshold::g_SharedPassContext->m_KeywordWordCount = index / 32 + 1;
        return index;
    }

    KorvaStr message = Format("Maximum number (%i) of shader keywords exceeded, keyword %s will be ignored.\n"
                              "You will have to delete some shaders or make them use less keywords.\n"
                              "Keywords used in project now:",
                              (int)kMaxShaderKeywords, name);
    for (KeywordMap::const_iterator it = s_KeywordMap->begin(); it != s_KeywordMap->end(); ++it)
    {
        message += ' ';
        message += it->first;
    }
    LogRepeatingStringWithFlags(message, 0x100);
    return kMaxShaderKeywords - 1;
}

// A linear search, as the map is ordered by name. The returned text belongs to the registry and
// lasts until Cleanup.
const char* GetKeywordName(ShaderKeyword index)
{
    Initialize();
    for (KeywordMap::const_iterator it = s_KeywordMap->begin(); it != s_KeywordMap->end(); ++it)
    {
        if (it->second == index)
            return it->first;
    }
    return "";
}

int GetKeywordCount()
{
    return s_KeywordMap != nullptr ? (int)s_KeywordMap->size() : 0;
}

void StringToKeywordSet(const KorvaStr& text, ShaderKeywordSet& out)
{
    out.Reset();
    // Room for the whole text, so the longest possible word and its terminator fit. A text of 1983
    // characters still uses the stack, one of 1984 reaches the limit and gets a block.
    const size_t scratchSize = text.size() + 16;
    char stackScratch[kStackScratchLimit];
    char* scratch = stackScratch;
    FreeTempMemory freeScratch;
    if (scratchSize >= kStackScratchLimit)
    {
        scratch = (char*)KORVA_MALLOC(kMemTempAlloc, scratchSize);
        freeScratch.m_Memory = scratch;
    }

    const char* cursor = text.c_str();
    const char* end = cursor + text.size();
    while (cursor < end)
    {
        if (*cursor == ' ')
        {
            ++cursor;
            continue;
        }
        const char* start = cursor;
        while (cursor < end && *cursor != ' ')
            ++cursor;
        const size_t length = (size_t)(cursor - start);
        std::memcpy(scratch, start, length);
        scratch[length] = '\0';
        out.Enable(Create(scratch));
    }
}

void KeywordSetToKeywordNames(const ShaderKeywordSet& set, KeywordNames& names)
{
    names.clear();
    size_t count = 0;
    const int words = KeywordWordCount();
    // The count only sizes the reservation; the loop below tests all 128 bits.
    for (int w = 0; w < words; ++w)
        count += (size_t)std::popcount(set.GetWord(w));
    names.reserve(count);
    for (ShaderKeyword i = 0; i < kMaxShaderKeywords; ++i)
    {
        if (set.IsEnabled(i))
            names.push_back(KorvaStr(GetKeywordName(i)));
    }
    std::sort(names.begin(), names.end(), [](const KorvaStr& a, const KorvaStr& b) {
        return std::strcmp(a.c_str(), b.c_str()) < 0;
    });
}

void KeywordSetToString(const ShaderKeywordSet& set, KorvaStr& out)
{
    KeywordNames names;
    KeywordSetToKeywordNames(set, names);
    out.clear();
    for (size_t i = 0; i < names.size(); ++i)
    {
        if (i != 0)
            out += ' ';
        out += names[i];
    }
}
}
