#pragma once

// One registered renderer as the scene and the culling jobs see it.
#include <cstddef>
#include <cstdint>

#include "Runtime/Camera/Culling/IndexList.h"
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
