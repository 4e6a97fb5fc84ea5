/*
 * Reduces ray segments to axis-aligned boxes, one around a whole batch or one per segment, so that
 * they can be tested as boxes.
 */
#include "Runtime/Geometry/IRaycast.h"

#include "Runtime/Geometry/Intersection.h"

MinMaxAABB IRaycast::ComputeBatchAABB(const dynamic_array<BatchedRaycast>& rays)
{
    MinMaxAABB bounds;
    for (const BatchedRaycast& ray : rays)
    {
        bounds.Encapsulate(ray.start);
        bounds.Encapsulate(ray.end);
    }
    return bounds;
}

bool IRaycast::IntersectAny(const BatchedRaycast& ray, const AABB* boxes, int count)
{
    // A segment from x = 6 to x = 2 has half = -2 and centre 4; Abs keeps the extent positive.
    const Vector3f half = (ray.end - ray.start) / 2.0f;
    const AABB segment(ray.start + half, Abs(half));
    for (int i = 0; i < count; ++i)
        if (IntersectAABBAABBInclusive(segment, boxes[i]))
            return true;
    return false;
}
