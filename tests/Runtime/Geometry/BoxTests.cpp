/*
 * Checks the two box types, one stored as centre and extent and the other as minimum and maximum:
 * corner order, growth, closest points, union, transforms, containment and overlap. Hand-worked
 * boxes are compared exactly, while random boxes are put through the fast transforms and compared,
 * within a tolerance, with the version that transforms corner by corner.
 */
#include <gtest/gtest.h>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "tests/Runtime/Math/MathTestHelpers.h"

using namespace mathtest;

namespace
{
void ExpectBoxNear(const AABB& a, const AABB& b, float tolerance, const char* what)
{
    EXPECT_TRUE(CompareApproximately(a.m_Center, b.m_Center, tolerance)) << what;
    EXPECT_TRUE(CompareApproximately(a.m_Extent, b.m_Extent, tolerance)) << what;
}
}

TEST(Boxes, CornerOrders)
{
    const AABB box(Vector3f(10, 20, 30), Vector3f(1, 2, 3));
    Vector3f v[8];
    box.GetVertices(v);
    // x changes fastest, then y, then z. The first corner is 10 - 1, 20 - 2, 30 - 3.
    const Vector3f expected[8] = {
        Vector3f(9, 18, 27), Vector3f(11, 18, 27), Vector3f(9, 22, 27), Vector3f(11, 22, 27),
        Vector3f(9, 18, 33), Vector3f(11, 18, 33), Vector3f(9, 22, 33), Vector3f(11, 22, 33),
    };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(v[i], expected[i]) << "AABB corner " << i;

    const MinMaxAABB mm(Vector3f(0, 0, 0), Vector3f(1, 2, 3));
    mm.GetVertices(v);
    // This type walks around each z face, so indices 2 and 3 are swapped compared with the AABB
    // order, and so are 6 and 7. Code that indexes corners must know which type filled the array.
    const Vector3f expectedMinMax[8] = {
        Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 2, 0), Vector3f(0, 2, 0),
        Vector3f(0, 0, 3), Vector3f(1, 0, 3), Vector3f(1, 2, 3), Vector3f(0, 2, 3),
    };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(v[i], expectedMinMax[i]) << "MinMaxAABB corner " << i;
}

TEST(Boxes, InsideEncapsulateAndClosestPoint)
{
    AABB box(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    EXPECT_TRUE(box.IsInside(Vector3f(1, -1, 0.5f))); // faces included
    EXPECT_FALSE(box.IsInside(Vector3f(1.0001f, 0, 0)));

    // x ran from -1 to 1 and now has to reach 3, so the centre moves to 1 and the extent becomes
    // 2; y and z stay as they were.
    box.Encapsulate(Vector3f(3, 0, 0));
    EXPECT_EQ(box.m_Center, Vector3f(1, 0, 0));
    EXPECT_EQ(box.m_Extent, Vector3f(2, 1, 1));
    box.Encapsulate(Vector3f(0, 0, 0)); // already inside
    EXPECT_EQ(box.m_Extent, Vector3f(2, 1, 1));

    struct Case { Vector3f p, closest; float sqrDistance; };
    const AABB unit(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    // The closest point clamps each component to the box. For (2, -3, 1) the excess is 1 in x and
    // 2 in y, so the squared distance is 1 + 4 = 5.
    const Case cases[] = {
        { Vector3f(0.5f, -0.25f, 0), Vector3f(0.5f, -0.25f, 0), 0 }, // inside: p itself
        { Vector3f(3, 0, 0), Vector3f(1, 0, 0), 4 },
        { Vector3f(2, -3, 1), Vector3f(1, -1, 1), 5 },
        { Vector3f(-2, 2, -2), Vector3f(-1, 1, -1), 3 },
    };
    for (const Case& c : cases)
    {
        Vector3f closest;
        // No squared distance is negative, so the 0 expected for the inside point must really have
        // been written.
        float sqrDistance = -1;
        CalculateClosestPoint(c.p, unit, closest, sqrDistance);
        EXPECT_EQ(closest, c.closest);
        EXPECT_EQ(sqrDistance, c.sqrDistance);
        EXPECT_EQ(CalculateSqrDistance(c.p, unit), c.sqrDistance);
    }
}

TEST(Boxes, AddAABBIgnoresEmptyBoxes)
{
    // A default-constructed box is the empty one, which IsValid rejects; it must not affect a
    // union from either side.
    const MinMaxAABB empty;
    const MinMaxAABB a(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), b(Vector3f(-2, 0.5f, 0), Vector3f(0, 3, 0.5f));
    // Infinite in one component only: not empty.
    const MinMaxAABB partial(Vector3f(INFINITY, 0, 0), Vector3f(-INFINITY, 1, 1));

    struct Case { MinMaxAABB a, b, expected; const char* what; };
    const Case cases[] = {
        { empty, b, b, "empty + b" },
        { a, empty, a, "a + empty" },
        { empty, empty, empty, "empty + empty" },
        { a, b, MinMaxAABB(Vector3f(-2, 0, 0), Vector3f(1, 3, 1)), "a + b" },
        { partial, a, MinMaxAABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), "partially infinite box" },
    };
    for (const Case& c : cases)
    {
        const MinMaxAABB sum = AddAABB(c.a, c.b);
        EXPECT_EQ(sum.m_Min, c.expected.m_Min) << c.what;
        EXPECT_EQ(sum.m_Max, c.expected.m_Max) << c.what;
    }
    EXPECT_FALSE(AddAABB(empty, empty).IsValid());
}

TEST(Boxes, TransformsAgreeWithCornerByCornerTransforms)
{
    Random rnd(31);
    for (int i = 0; i < 20; ++i)
    {
        // The extent is drawn from 0 upwards, since a box with a negative extent would be inside
        // out.
        const AABB box(rnd.Vector(-5, 5), rnd.Vector(0, 3));
        const Vector3f position = rnd.Vector(-10, 10);
        const Quaternionf rotation = rnd.Rotation();

        Matrix4x4f m;
        // The scale ranges over negative values too, so mirrored axes are covered; the resulting
        // extents must still come out positive.
        m.SetTRS(position, rotation, rnd.Vector(-3, 3));
        AABB fast, slow;
        TransformAABB(box, m, fast);
        TransformAABBSlow(box, m, slow);
        ExpectBoxNear(fast, slow, 1e-4f, "matrix");

        Matrix4x4f tr;
        // Built without scale because the overload under test takes just a position and a
        // rotation.
        tr.SetTR(position, rotation);
        AABB byRotation, byMatrix;
        TransformAABB(box, position, rotation, byRotation);
        TransformAABBSlow(box, tr, byMatrix);
        ExpectBoxNear(byRotation, byMatrix, 1e-4f, "position and rotation");

        Matrix4x4f inverse;
        inverse.SetTRInverse(position, rotation);
        AABB inverseFast, inverseSlow;
        InverseTransformAABB(box, position, rotation, inverseFast);
        TransformAABBSlow(box, inverse, inverseSlow);
        ExpectBoxNear(inverseFast, inverseSlow, 1e-4f, "inverse");
    }
}

TEST(Boxes, ContainmentAndFaceSharing)
{
    const MinMaxAABB outer(Vector3f(0, 0, 0), Vector3f(2, 2, 2));
    // Containment includes the faces, so a box contains itself, while sticking out by 0.001 at
    // either end is enough to fail.
    EXPECT_TRUE(IsContainedInAABB(outer, outer));
    EXPECT_TRUE(IsContainedInAABB(MinMaxAABB(Vector3f(1, 0, 1), Vector3f(2, 1, 2)), outer));
    EXPECT_FALSE(IsContainedInAABB(MinMaxAABB(Vector3f(1, 0, 1), Vector3f(2.001f, 1, 2)), outer));
    EXPECT_FALSE(IsContainedInAABB(MinMaxAABB(Vector3f(-0.001f, 0, 0), Vector3f(1, 1, 1)), outer));

    // Sharing the face x = 1.
    const AABB left(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), right(Vector3f(2, 0.5f, 0), Vector3f(1, 1, 1));
    EXPECT_FALSE(IntersectAABBAABB(left, right));
    EXPECT_TRUE(IntersectAABBAABBInclusive(left, right));
    const AABB apart(Vector3f(2.001f, 0, 0), Vector3f(1, 1, 1));
    EXPECT_FALSE(IntersectAABBAABBInclusive(left, apart));
    EXPECT_TRUE(IntersectAABBAABB(left, AABB(Vector3f(1.5f, 0, 0), Vector3f(1, 1, 1))));

    MinMaxAABB overlap(Vector3f(9, 9, 9), Vector3f(9, 9, 9));
    // Unlike the AABB overload above, this one counts touching boxes as overlapping. In y the
    // boxes span -1 to 1 and -0.5 to 1.5, which leaves -0.5 to 1.
    EXPECT_TRUE(IntersectAABBAABB(MinMaxAABB(left), MinMaxAABB(right), &overlap));
    EXPECT_EQ(overlap.m_Min, Vector3f(1, -0.5f, -1));
    EXPECT_EQ(overlap.m_Max, Vector3f(1, 1, 1)); // flat in x
    // The output box is optional; null asks for the yes or no answer alone.
    EXPECT_TRUE(IntersectAABBAABB(MinMaxAABB(left), MinMaxAABB(right), nullptr));
    EXPECT_FALSE(IntersectAABBAABB(MinMaxAABB(left), MinMaxAABB(apart), &overlap));
}
