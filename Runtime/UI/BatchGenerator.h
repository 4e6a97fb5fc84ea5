#pragma once

// The batch outputs a canvas keeps. UI batching (building the meshes) is not here yet: an output holds nothing, and
// its mesh bounds are the zero box.
#include <map>

#include "Runtime/Geometry/AABB.h"

namespace UI
{
struct BatchOutput
{
    AABB GetMeshBounds() const { return AABB::zero; }
};

typedef std::map<unsigned, BatchOutput> BatchOutputMap;

// Frees what the outputs hold; the map entries stay.
inline void DestroyBatchOutput(BatchOutputMap&) {}
}
