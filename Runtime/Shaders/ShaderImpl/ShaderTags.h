#pragma once

// Shader tag names and values interned into one process-wide registry; names differing only in letter case share
// an id. Ids are never stored, only the names are.
#include "Runtime/Utilities/KorvaStr.h"

namespace Vireshold
{
// The id of `name`; a name not seen before gets the next id (0, 1, 2, ...).
int GetShaderTagID(const KorvaStr& name);
// The spelling first registered for `id`, or "<unknown tag>".
KorvaStr GetShaderTagName(int id);
// Empties the registry (shut-down).
void ClearShaderTags();
// Changes with every clear: ids looked up before it may name other tags after it.
unsigned GetShaderTagGeneration();

// A tag id looked up once per registry generation, for callers that keep it (a later start in the same process
// registers tags anew, in another order).
class CachedShaderTagID
{
public:
    explicit CachedShaderTagID(const char* name) : m_Name(name) {}
    int Get() const
    {
        if (m_Generation != GetShaderTagGeneration())
        {
            m_ID = GetShaderTagID(m_Name);
            m_Generation = GetShaderTagGeneration();
        }
        return m_ID;
    }

private:
    const char* m_Name;
    mutable int m_ID = -1;
    mutable unsigned m_Generation = ~0u;
};
}
