#pragma once

// One registered renderer as the scene and the culling jobs see it, and the lists culling hands back.
#include <cstddef>
#include <cstdint>

#include "Runtime/Geometry/AABB.h"

class BaseRenderer;

struct SceneNode
{
    BaseRenderer* renderer = nullptr; // null for a hole left by a removed static renderer
    int layer = 0;
    int umbraIndex = -1; // occlusion object index; -1 none
    uint16_t lodIndexDataIndex = 0;
    uint16_t lodGroup = 0;
    uint32_t lodIndexMask = 0;
    bool needsCullCallback = false; // its game object handles OnWillRenderObject
    bool dirtyAABB = false;         // queued in the dirty-bounds list
    bool disable = false;           // removal pending; never visible
};

// Indices of visible nodes, filled by culling.
struct IndexList
{
    int* indices = nullptr;
    int size = 0;
    int reservedSize = 0;
};

// The node and bounds arrays one culling pass walks.
struct RendererCullData
{
    const AABB* bboxes = nullptr;
    const SceneNode* nodes = nullptr;
    size_t rendererCount = 0;
};
