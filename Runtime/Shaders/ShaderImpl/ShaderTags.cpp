/*
 * Gives each shader tag name a small integer by inserting it into a map ordered without regard to
 * ASCII case, and finds a name again by scanning that map for the id. Clearing the map restarts
 * the numbering and advances a generation counter, which makes CachedShaderTagID look its id up
 * again.
 */
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"

#include <map>

namespace Vireshold
{
namespace
{
struct InsensitiveLess
{
    bool operator()(const KorvaStr& a, const KorvaStr& b) const
    {
        const size_t count = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < count; ++i)
        {
            unsigned char x = (unsigned char)a[i];
            unsigned char y = (unsigned char)b[i];
            // Only A to Z are folded; other bytes compare by their unsigned value.
            if (x >= 'A' && x <= 'Z')
                x = (unsigned char)(x + 32);
            if (y >= 'A' && y <= 'Z')
                y = (unsigned char)(y + 32);
            if (x != y)
                return x < y;
        }
        return a.size() < b.size();
    }
};

typedef std::map<KorvaStr, int, InsensitiveLess> TagMap;

TagMap& Tags()
{
    static TagMap* s_ShaderTagIDs = new TagMap();
    return *s_ShaderTagIDs;
}
}

int GetShaderTagID(const KorvaStr& name)
{
    TagMap& tags = Tags();
    TagMap::iterator it = tags.find(name);
    if (it != tags.end())
        return it->second;
    // Taken before the insert: with two tags registered, the new one gets 2.
    const int id = (int)tags.size();
    tags.insert(std::make_pair(name, id));
    return id;
}

KorvaStr GetShaderTagName(int id)
{
    for (const TagMap::value_type& entry : Tags())
    {
        if (entry.second == id)
            return entry.first;
    }
    return KorvaStr("<unknown tag>");
}

unsigned& ShaderTagGeneration()
{
    static unsigned s_Generation = 0;
    return s_Generation;
}

void ClearShaderTags()
{
    Tags().clear();
    ++ShaderTagGeneration();
}

unsigned GetShaderTagGeneration()
{
    return ShaderTagGeneration();
}
}
