/*
 * Checks two batch raycast helpers: the box that encloses all segments of a batch, and the test of
 * one segment's bounding box against a list of boxes.
 */
#include <gtest/gtest.h>

#include "Runtime/Geometry/IRaycast.h"

TEST(RaycastHelpers, BatchBounds)
{
    dynamic_array<BatchedRaycast> rays;
    // With no rays the box stays inverted, its minimum above its maximum, so callers must handle
    // an empty batch before using it as a volume.
    const MinMaxAABB empty = IRaycast::ComputeBatchAABB(rays);
    EXPECT_EQ(empty.m_Min, Vector3f::infinityVec);
    EXPECT_EQ(empty.m_Max, -Vector3f::infinityVec);

    rays.push_back(BatchedRaycast(0, Vector3f(1, 5, -2), Vector3f(0, 0, 0)));
    // The second vector is an end point and not a direction: the largest z is 4, not 1 + 4.
    rays.push_back(BatchedRaycast(1, Vector3f(-3, 1, 1), Vector3f(2, 2, 4)));
    const MinMaxAABB bounds = IRaycast::ComputeBatchAABB(rays);
    EXPECT_EQ(bounds.m_Min, Vector3f(-3, 0, -2));
    EXPECT_EQ(bounds.m_Max, Vector3f(2, 5, 4));
}

TEST(RaycastHelpers, IntersectAnyUsesTheInclusiveTest)
{
    // The segment's box spans x in [0, 4], y in [-1, 1], z = 0.
    const BatchedRaycast ray(7, Vector3f(4, 1, 0), Vector3f(0, -1, 0));
    const AABB far(Vector3f(10, 0, 0), Vector3f(1, 1, 1));
    const AABB touching(Vector3f(5, 0, 0), Vector3f(1, 1, 1)); // face at x = 4
    const AABB overlapping(Vector3f(2, 0, 0.5f), Vector3f(0.1f, 0.1f, 1));

    struct Case { AABB boxes[2]; int count; bool expected; const char* what; };
    // Only the first count boxes are looked at, and a shared face is enough.
    const Case cases[] = {
        { { far, far }, 2, false, "all apart" },
        { { far, touching }, 2, true, "touching box" },
        { { overlapping, far }, 2, true, "first box" },
        { { far, overlapping }, 1, false, "hit past count" },
        { { overlapping, far }, 0, false, "no boxes" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(IRaycast::IntersectAny(ray, c.boxes, c.count), c.expected) << c.what;
}
