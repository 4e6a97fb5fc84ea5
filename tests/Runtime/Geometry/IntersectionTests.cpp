/*
 * Checks the ray, segment, box, sphere and frustum-plane intersection functions. Hand-worked
 * tables cover the exact boundary rules. Transformed boxes and packed planes are instead compared,
 * over random input, with a point-sampling estimate and with the plain plane loop. Those random
 * tests draw from a seeded Random, so adding or moving a draw changes the cases after it. They
 * also count both outcomes, so a function that gives the same answer for all input cannot pass.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "tests/Runtime/Math/MathTestHelpers.h"

using namespace mathtest;

TEST(RayAABB, SlabTest)
{
    const AABB box(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    struct Case { Ray ray; bool hit; float enter, exit; const char* what; };
    // enter and exit count in lengths of the direction vector, not in world units: from x = -5
    // with direction 2, the faces at -1 and 1 are met at 4 / 2 = 2 and 6 / 2 = 3. The corner row
    // has x slab [4, 6] and y slab [2, 4], which share only t = 4 and still hit. Starting at y =
    // -2 gives [1, 3] for y, which no longer meets [4, 6].
    const Case cases[] = {
        { Ray(Vector3f(0, 0, 0), Vector3f(1, 0, 0)), true, -1, 1, "from inside" },
        { Ray(Vector3f(-5, 0, 0), Vector3f(1, 0, 0)), true, 4, 6, "from outside" },
        { Ray(Vector3f(-5, 0.5f, 0.5f), Vector3f(2, 0, 0)), true, 2, 3, "unnormalised direction" },
        { Ray(Vector3f(5, 0, 0), Vector3f(1, 0, 0)), false, 0, 0, "box behind" },
        { Ray(Vector3f(-5, 2, 0), Vector3f(1, 0, 0)), false, 0, 0, "parallel outside the y slab" },
        { Ray(Vector3f(-5, -5, 0), Vector3f(1, 1, 0)), true, 4, 6, "diagonal" },
        { Ray(Vector3f(-5, -3, 0), Vector3f(1, 1, 0)), true, 4, 4, "diagonal through a corner" },
        { Ray(Vector3f(-5, -2, 0), Vector3f(1, 1, 0)), false, 0, 0, "diagonal miss" },
    };
    for (const Case& c : cases)
    {
        float enter = 99, exit = 99;
        EXPECT_EQ(IntersectRayAABB(c.ray, box, &enter, &exit), c.hit) << c.what;
        if (c.hit)
        {
            EXPECT_FLOAT_EQ(enter, c.enter) << c.what;
            EXPECT_FLOAT_EQ(exit, c.exit) << c.what;
            // The exit pointer is optional, and leaving it out must not change the entry distance.
            float enterOnly = 99;
            EXPECT_TRUE(IntersectRayAABB(c.ray, box, &enterOnly));
            EXPECT_EQ(enterOnly, enter);
        }
    }
}

TEST(RayPlane, ParallelBehindAndSegments)
{
    const Plane plane(Vector3f(0, 1, 0), -2); // y = 2

    float t = 99;
    // A parallel ray returns before writing t, so the 99 stays.
    EXPECT_FALSE(IntersectRayPlane(Ray(Vector3f(0, 0, 0), Vector3f(1, 0, 0)), plane, &t));
    EXPECT_EQ(t, 99.0f);
    // Here t is written although the result is false: (2 - 5) / 1 = -3. A caller must go by the
    // return value and not by whether t changed.
    EXPECT_FALSE(IntersectRayPlane(Ray(Vector3f(0, 5, 0), Vector3f(0, 1, 0)), plane, &t)); // plane behind
    EXPECT_FLOAT_EQ(t, -3.0f);
    EXPECT_TRUE(IntersectRayPlane(Ray(Vector3f(0, 0, 0), Vector3f(0, 2, 0)), plane, &t));
    EXPECT_FLOAT_EQ(t, 1.0f);

    struct Case { Vector3f p0, p1; bool hit; Vector3f at; const char* what; };
    // Both ends of the segment belong to it, so t = 0 and t = 1 are hits. The row that stops at y
    // = 1.5 would need t = 2 / 1.5, which is past 1.
    const Case cases[] = {
        { Vector3f(0, 0, 0), Vector3f(4, 2, 0), true, Vector3f(4, 2, 0), "plane exactly at p1 (t = 1)" },
        { Vector3f(1, 2, 3), Vector3f(0, 0, 0), true, Vector3f(1, 2, 3), "plane exactly at p0 (t = 0)" },
        { Vector3f(0, -1, 0), Vector3f(0, 3, 0), true, Vector3f(0, 2, 0), "crossing" },
        { Vector3f(0, 0, 0), Vector3f(0, 1.5f, 0), false, Vector3f(), "short of the plane" },
        { Vector3f(0, 0, 0), Vector3f(5, 0, 0), false, Vector3f(), "parallel" },
    };
    for (const Case& c : cases)
    {
        Vector3f hit(99, 99, 99);
        EXPECT_EQ(IntersectSegmentPlane(c.p0, c.p1, plane, &hit), c.hit) << c.what;
        if (c.hit)
        {
            EXPECT_TRUE(CompareApproximately(hit, c.at, 1e-6f)) << c.what;
        }
    }
}

TEST(RayTriangle, HitsEdgesAndMisses)
{
    const Vector3f a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    const Vector3f down(0, 0, -1);
    struct Case { Ray ray; bool hit; float t; const char* what; };
    // Edges and vertices count as hits. With these corners a point's x and y are its weights for b
    // and c: (0.6, 0.6) sums to 1.2, past edge bc, and x = -0.1 is a negative weight, past edge
    // ca. A ray lying in the triangle's own plane is a miss even though it crosses the triangle.
    const Case cases[] = {
        { Ray(Vector3f(0.25f, 0.25f, 1), down), true, 1, "inside" },
        { Ray(Vector3f(0.25f, 0.25f, 0), down), true, 0, "origin on the triangle (t = 0)" },
        { Ray(Vector3f(0.5f, 0.0f, 2), down), true, 2, "edge ab" },
        { Ray(Vector3f(0.5f, 0.5f, 2), down), true, 2, "edge bc (u + v = 1)" },
        { Ray(Vector3f(0, 0, 3), down), true, 3, "vertex a" },
        { Ray(Vector3f(0.6f, 0.6f, 1), down), false, 0, "beyond bc" },
        { Ray(Vector3f(-0.1f, 0.5f, 1), down), false, 0, "beyond ca" },
        { Ray(Vector3f(0.25f, 0.25f, -1), down), false, 0, "triangle behind" },
        { Ray(Vector3f(-1, 0.25f, 0), Vector3f(1, 0, 0)), false, 0, "parallel in the plane" },
    };
    for (const Case& k : cases)
    {
        // The start value is negative because t = 0 is a valid hit in this table.
        float t = -99;
        EXPECT_EQ(IntersectRayTriangle(k.ray, a, b, c, &t), k.hit) << k.what;
        EXPECT_EQ(IntersectRayTriangle(k.ray, a, b, c), k.hit) << k.what;
        if (k.hit)
        {
            EXPECT_FLOAT_EQ(t, k.t) << k.what;
        }
    }
}

TEST(BoxSphere, PlainAndTransformed)
{
    const AABB box(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    // The nearest box point is on the face x = 1, so the distance is 1.9 against a radius of 2.
    // Moving the centre to 3 makes both equal to 2, and the comparison is strict. A small sphere
    // wholly inside the box also counts.
    EXPECT_TRUE(IntersectAABBSphere(box, Sphere(Vector3f(2.9f, 0, 0), 2)));
    EXPECT_FALSE(IntersectAABBSphere(box, Sphere(Vector3f(3, 0, 0), 2))); // touching is not enough
    EXPECT_TRUE(IntersectAABBSphere(box, Sphere(Vector3f(0, 0, 0), 0.1f)));
}

// Compares each result with an 11 x 11 x 11 grid of box points moved to world space. The true
// distance from the sphere centre to the box lies between nearest - spacing and nearest, so only
// results outside that band can be judged, and the cases between are left unasserted.
TEST(BoxSphere, TransformedAgainstPointSampling)
{
    enum Kind { kRigid, kUniform, kNonUniform, kSkewed };
    Random rnd(37);
    for (int kind = kRigid; kind <= kSkewed; ++kind)
    {
        int hits = 0, misses = 0;
        for (int i = 0; i < 60; ++i)
        {
            const Vector3f position = rnd.Vector(-2, 2);
            const Quaternionf rotation = rnd.Rotation();
            Matrix4x4f m;
            // The non-uniform and the skewed kinds both keep this type; the other two replace it
            // in the switch.
            TransformType type = kNonUniformScaleTransform;
            switch (kind)
            {
                case kRigid: m.SetTR(position, rotation); type = kNoScaleTransform; break;
                case kUniform:
                {
                    const float s = rnd.Range(0.3f, 3);
                    m.SetTRS(position, rotation, Vector3f(s, s, s));
                    type = kUniformScaleTransform;
                    break;
                }
                case kNonUniform: m.SetTRS(position, rotation, rnd.Vector(0.3f, 3)); break;
                case kSkewed:
                {
                    m.SetTRS(position, rotation, Vector3f(rnd.Range(0.3f, 3), rnd.Range(0.3f, 3), rnd.Range(0.3f, 3)));
                    Matrix4x4f second;
                    // Rotating before a scale with unequal factors leaves the box axes no longer
                    // at right angles, which SetTRS alone cannot produce.
                    second.SetTR(Vector3f::zero, rnd.Rotation());
                    m *= second;
                    break;
                }
            }
            const AABB box(rnd.Vector(-1, 1), rnd.Vector(0.1f, 1.5f));
            const Sphere sphere(rnd.Vector(-4, 4), rnd.Range(0.2f, 3));
            const bool result = IntersectTransformedAABBSphere(box, m, type, sphere);
            (result ? hits : misses)++;

            // Nearest sampled box point to the sphere centre, in double.
            const int kSteps = 10;
            double nearest = 1e30;
            for (int x = 0; x <= kSteps; ++x)
                for (int y = 0; y <= kSteps; ++y)
                    for (int z = 0; z <= kSteps; ++z)
                    {
                        const Vector3f local = box.m_Center + Scale(box.m_Extent, Vector3f(-1 + 2.0f * x / kSteps, -1 + 2.0f * y / kSteps,
                                                                                              -1 + 2.0f * z / kSteps));
                        double d2 = 0;
                        for (int r = 0; r < 3; ++r)
                        {
                            // Starting from the translation relative to the sphere centre makes w
                            // the offset between centre and sample along this axis.
                            double w = m.Get(r, 3) - sphere.m_Center[r];
                            for (int c = 0; c < 3; ++c)
                                w += double(m.Get(r, c)) * local[c];
                            d2 += w * w;
                        }
                        nearest = std::fmin(nearest, std::sqrt(d2));
                    }
            // Any box point lies within this distance of a sample.
            double spacing = 0;
            // Samples are 2 * extent / kSteps apart along an axis, so a box point is at most half
            // of that, extent / kSteps, from one. Scaling by the length of the matrix column and
            // adding the three axes bounds the distance in world space, even when the axes are
            // skewed.
            for (int c = 0; c < 3; ++c)
                spacing += Magnitude(Vector3f(m.Get(0, c), m.Get(1, c), m.Get(2, c))) * box.m_Extent[c] / kSteps;

            if (nearest < sphere.m_Radius - 1e-4)
            {
                EXPECT_TRUE(result) << "kind " << kind << " case " << i << ": a box point lies inside the sphere";
            }
            // For a skewed box a reported hit with a clear sphere is tolerated here; only the
            // missed overlap above is an error. The fixed case after the loop sets how much
            // rejection is still required.
            if (kind != kSkewed && nearest - spacing > sphere.m_Radius + 1e-4)
            {
                EXPECT_FALSE(result) << "kind " << kind << " case " << i << ": the sphere is clear of the box";
            }
        }
        EXPECT_GT(hits, 5) << "kind " << kind;
        EXPECT_GT(misses, 5) << "kind " << kind;
    }

    // Skewed: a sphere beyond a face, along its normal, is rejected.
    Matrix4x4f skew = Matrix4x4f::identity;
    skew.Get(0, 1) = 1.0f; // the y axis leans into x
    const AABB unit(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    // The y axis is (1, 1, 0) and z is (0, 0, 1), so this normal is (0.707, -0.707, 0) and not the
    // x axis. The face lies 0.707 along it. A unit sphere 1.5 beyond the face leaves a gap of 0.5,
    // while one 0.5 beyond it overlaps.
    const Vector3f faceNormal = Normalize(Cross(skew.GetAxisY(), skew.GetAxisZ()));
    const float halfWidth = Dot(skew.GetAxisX(), faceNormal);
    EXPECT_FALSE(IntersectTransformedAABBSphere(unit, skew, kNonUniformScaleTransform,
                                                Sphere(faceNormal * (halfWidth + 1.5f), 1.0f)));
    EXPECT_TRUE(IntersectTransformedAABBSphere(unit, skew, kNonUniformScaleTransform,
                                               Sphere(faceNormal * (halfWidth + 0.5f), 1.0f)));
}

namespace
{
Plane RandomPlane(Random& rnd)
{
    // With a unit normal, d is a true distance, which keeps the planes within 4 of the origin and
    // among the boxes tested against them.
    const Vector3f n = Normalize(rnd.Vector(-1, 1));
    return Plane(n, rnd.Range(-4, 4));
}
}

TEST(Frustum, PlaneMasksAndCounts)
{
    // A box at x in [4, 6]: behind plane 1 (x <= 3) only.
    const Plane planes[3] = { Plane(1, 0, 0, 0), Plane(-1, 0, 0, 3), Plane(0, 1, 0, 10) };
    const AABB box(Vector3f(5, 0, 0), Vector3f(1, 1, 1));
    struct Case { uint32_t mask; bool expected; };
    // Bit i of the mask switches on plane i. Only masks 2 and 7 contain bit 1, the plane the box
    // is behind; 5 selects planes 0 and 2, and 0 selects none, which accepts the box.
    const Case cases[] = { { 0, true }, { 1, true }, { 2, false }, { 5, true }, { 7, false } };
    for (const Case& c : cases)
        EXPECT_EQ(IntersectAABBFrustum(box, planes, c.mask), c.expected) << "mask " << c.mask;

    EXPECT_TRUE(IntersectAABBPlaneBounds(box, planes, 0));
    EXPECT_TRUE(IntersectAABBPlaneBounds(box, planes, 1));
    EXPECT_FALSE(IntersectAABBPlaneBounds(box, planes, 3));
    // Touching the plane from behind still counts as inside.
    EXPECT_TRUE(IntersectAABBPlaneBounds(AABB(Vector3f(4, 0, 0), Vector3f(1, 1, 1)), &planes[1], 1));

    // The one rejecting plane is last, so the full test has to reach the sixth plane.
    const Plane six[6] = { planes[0], planes[2], planes[0], planes[2], planes[0], planes[1] };
    EXPECT_FALSE(IntersectAABBFrustumFull(box, six));
}

TEST(Frustum, OptimizedPlanesRepeatTheLastPlaneAndAgree)
{
    Random rnd(41);
    Plane planes[6];
    for (Plane& p : planes)
        p = RandomPlane(rnd);

    // Each group of four float4 holds the x, y, z and d of four planes, one plane per slot. Six
    // planes round up to eight lanes and so fill all eight elements.
    float4 packed[8];
    ASSERT_EQ(PrepareOptimizedPlanes(planes, 6, packed), 8);
    for (int lane = 0; lane < 8; ++lane)
    {
        const int group = lane / 4, slot = lane % 4;
        // Lanes 6 and 7 repeat plane 5. A repeated plane cannot change the verdict, whereas
        // leftover values in a lane could.
        const Plane& expected = planes[lane < 6 ? lane : 5];
        EXPECT_EQ(packed[group * 4 + 0][slot], expected.normal.x) << "lane " << lane;
        EXPECT_EQ(packed[group * 4 + 1][slot], expected.normal.y) << "lane " << lane;
        EXPECT_EQ(packed[group * 4 + 2][slot], expected.normal.z) << "lane " << lane;
        EXPECT_EQ(packed[group * 4 + 3][slot], expected.d) << "lane " << lane;
    }
    EXPECT_EQ(PrepareOptimizedPlanes(planes, 0, packed), 0);
    EXPECT_EQ(PrepareOptimizedPlanes(planes, 4, packed), 4);
    EXPECT_TRUE(IntersectAABBPlaneBoundsOptimized(AABB(), packed, 0));

    // The counts give a partly filled group, a full one, and a full one followed by a partial one.
    for (int count : { 1, 3, 4, 6 })
    {
        Plane set[6];
        for (int k = 0; k < count; ++k)
            set[k] = RandomPlane(rnd);
        const int lanes = PrepareOptimizedPlanes(set, count, packed);
        int inside = 0, outside = 0;
        for (int i = 0; i < 300; ++i)
        {
            const AABB box(rnd.Vector(-6, 6), rnd.Vector(0, 2));
            const bool plain = IntersectAABBPlaneBounds(box, set, count);
            EXPECT_EQ(IntersectAABBPlaneBoundsOptimized(box, packed, lanes), plain) << "count " << count << " case " << i;
            // Passing the real plane count instead of the padded one must give the same answer.
            EXPECT_EQ(IntersectAABBPlaneBoundsOptimized(box, packed, count), plain) << "count " << count << " case " << i;
            (plain ? inside : outside)++;
        }
        EXPECT_GT(inside, 0);
        EXPECT_GT(outside, 0);
    }
}

TEST(Frustum, PointDistance)
{
    const Plane planes[3] = { Plane(1, 0, 0, 0), Plane(-1, 0, 0, 3), Plane(0, 1, 0, 0) }; // 0 <= x <= 3, y >= 0
    struct Case { Vector4f p; float distance; };
    // Signed distances at (5, -0.5) are 3 - 5 = -2 and -0.5. The result is the smaller depth, 0.5,
    // so it is not the Euclidean distance to the volume.
    const Case cases[] = {
        { Vector4f(1, 1, 0, 1), 0 },      // inside all
        { Vector4f(5, 1, 0, 1), 2 },      // behind one plane
        { Vector4f(5, -0.5f, 0, 1), 0.5f }, // behind two: the one closest to zero
        { Vector4f(3, 0, 0, 1), 0 },      // on the planes
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(PointDistanceToFrustum(c.p, planes, 3), c.distance) << c.p.x << " " << c.p.y;
    EXPECT_EQ(PointDistanceToFrustum(Vector4f(5, -1, 0, 1), planes, 0), 0.0f);
}
