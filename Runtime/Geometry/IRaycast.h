#pragma once

#include <cstdint>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

// One segment of a batched ray cast.
struct BatchedRaycast
{
    int32_t index; // owned by the caller, not read by the ray-cast code
    Vector3f start;
    Vector3f end;

    BatchedRaycast() : index(0) {}
    BatchedRaycast(int32_t inIndex, const Vector3f& inStart, const Vector3f& inEnd)
        : index(inIndex), start(inStart), end(inEnd) {}
};

// The ray-cast interface of the physics module (registered through SetRaycastInterface). The module adds its
// virtual operations; the two helpers below need no module.
class IRaycast
{
public:
    virtual ~IRaycast() {}

    // The box around both end points of every ray; an empty batch gives min +inf and max -inf.
    static MinMaxAABB ComputeBatchAABB(const dynamic_array<BatchedRaycast>& rays);
    // Whether the box spanned by the ray's end points touches or overlaps any of the boxes, tested in order.
    static bool IntersectAny(const BatchedRaycast& ray, const AABB* boxes, int count);
};
