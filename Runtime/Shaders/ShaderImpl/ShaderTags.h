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
}
