#pragma once

// The node and bounds arrays one culling pass walks, and the visible indices it hands back.
#include <cstddef>

#include "Runtime/Allocator/MemoryMacros.h"

class AABB;
struct SceneNode;

// Indices of visible nodes, filled by culling.
struct IndexList
{
    int* indices = nullptr;
    int size = 0;
    int reservedSize = 0;

    int& operator[](int i) { return indices[i]; }
    const int& operator[](int i) const { return indices[i]; }
};

// Room for n indices (frame temporary memory), size 0.
void InitIndexList(IndexList& list, int n);
void DestroyIndexList(IndexList& list);

struct RendererCullData
{
    const AABB* bboxes = nullptr;
    const SceneNode* nodes = nullptr;
    size_t rendererCount = 0;
};
