/*
 * Checks the geometry behind frusta and light volumes: frustum corners, clipping polygons by a
 * plane, bounds of a cut and projected hull, the hull that a light sweeps inside a scene box,
 * bounding spheres and spot light bounds. Small cases use hand-worked points. For the large hull,
 * Bipyramid supplies the faces and Bounds projects the expected points in double precision, so the
 * code under test is compared with separate arithmetic. Several cases preset the outputs to show
 * what a refused call writes or leaves alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/Geometry/BoundingUtils.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "tests/Runtime/Math/MathTestHelpers.h"

using namespace mathtest;

TEST(FrustumPoints, InverseOrthographicGivesTheBoxCorners)
{
    Matrix4x4f projection, clipToWorld;
    // x runs from -2 to 4 and y from -1 to 3; the near and far distances 1 and 11 become z = -1
    // and z = -11 in the corners.
    projection.SetOrtho(-2, 4, -1, 3, 1, 11);
    ASSERT_TRUE(InvertMatrix4x4_Full(projection.GetPtr(), clipToWorld.GetPtr()));
    Vector3f points[8];
    GetFrustumPoints(clipToWorld, points);

    // The camera looks down -z: clip z = -1 is the near plane at z = -1.
    const Vector3f expected[8] = {
        Vector3f(-2, -1, -1),  Vector3f(4, -1, -1),  Vector3f(4, 3, -1),  Vector3f(-2, 3, -1),
        Vector3f(-2, -1, -11), Vector3f(4, -1, -11), Vector3f(4, 3, -11), Vector3f(-2, 3, -11),
    };
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(CompareApproximately(points[i], expected[i], 1e-5f)) << "corner " << i;

    // A perspective frustum: corners divided by w.
    Matrix4x4f perspective, inverse;
    // With a 90 degree angle and an aspect of 1 the half-size equals the distance, so the near
    // corner is (-1, -1, -1) and the opposite far corner is (10, 10, -10).
    perspective.SetPerspective(90, 1, 1, 10);
    ASSERT_TRUE(InvertMatrix4x4_Full(perspective.GetPtr(), inverse.GetPtr()));
    GetFrustumPoints(inverse, points);
    EXPECT_TRUE(CompareApproximately(points[0], Vector3f(-1, -1, -1), 1e-5f));
    EXPECT_TRUE(CompareApproximately(points[6], Vector3f(10, 10, -10), 1e-4f));

    // w = 0 for every corner: all points are zero.
    Matrix4x4f flat = Matrix4x4f::identity;
    // The rest of the identity's last row is already zero, so clearing this element makes w zero
    // for any corner, and a plain division would give infinities or NaN.
    flat[15] = 0.0f;
    GetFrustumPoints(flat, points);
    for (const Vector3f& p : points)
        EXPECT_EQ(p, Vector3f::zero);

    Vector3f portion[8];
    // The portion is measured from near to far: halfway between z = -1 and z = -11 is -6, and an
    // end of 1 keeps the far corners exactly.
    GetFrustumPortion(expected, 0.5f, 1.0f, portion);
    EXPECT_TRUE(CompareApproximately(portion[0], Vector3f(-2, -1, -6), 1e-6f));
    EXPECT_EQ(portion[6], expected[6]);
}

TEST(ClipPolys, FrontCutAndBehind)
{
    const Plane plane(Vector3f(1, 0, 0), 0); // keeps x >= 0
    const Vector3f front[3] = { Vector3f(1, 0, 0), Vector3f(2, 0, 0), Vector3f(1, 1, 0) };
    // Room for twice the input points, since an edge can emit its crossing point as well as its
    // end point.
    Vector3f out[6], caps[8];
    uint8_t outCount = 0, capCount = 0;
    ASSERT_TRUE(ClipPolysByPlane(3, front, plane, &outCount, out, &capCount, caps));
    ASSERT_EQ(outCount, 3);
    EXPECT_EQ(capCount, 0);
    // Each edge emits its end point: starts from the second vertex.
    EXPECT_EQ(out[0], front[1]);
    EXPECT_EQ(out[1], front[2]);
    EXPECT_EQ(out[2], front[0]);

    // The first edge enters at (0, 0, 0) and emits its end, the second emits (1, 2, 0), and the
    // last leaves at (0, 1, 0). That makes four points, and the two crossings are also the cap
    // points.
    const Vector3f cut[3] = { Vector3f(-1, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 2, 0) };
    capCount = 1; // cap points append after what the caller has
    ASSERT_TRUE(ClipPolysByPlane(3, cut, plane, &outCount, out, &capCount, caps));
    EXPECT_EQ(capCount, 3);
    ASSERT_EQ(outCount, 4);
    const Vector3f expected[4] = { Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 2, 0), Vector3f(0, 1, 0) };
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(CompareApproximately(out[i], expected[i], 1e-6f)) << "point " << i;
    EXPECT_TRUE(CompareApproximately(caps[1], Vector3f(0, 0, 0), 1e-6f));
    EXPECT_TRUE(CompareApproximately(caps[2], Vector3f(0, 1, 0), 1e-6f));

    const Vector3f behind[3] = { Vector3f(-1, 0, 0), Vector3f(-2, 0, 0), Vector3f(-1, 1, 0) };
    capCount = 0;
    EXPECT_FALSE(ClipPolysByPlane(3, behind, plane, &outCount, out, &capCount, caps));
    EXPECT_EQ(outCount, 0);
    EXPECT_EQ(capCount, 0);

    // Two points are no polygon. The preset 9 shows that the refused call still writes a count of
    // zero.
    outCount = 9;
    EXPECT_FALSE(ClipPolysByPlane(2, front, plane, &outCount, out, &capCount, caps));
    EXPECT_EQ(outCount, 0);
}

TEST(ClipPolys, ByteCountsNeverWrap)
{
    const Vector3f zigzagTriangle[3] = { Vector3f(-1, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 2, 0) };
    // 200 points zig-zagging across the plane: 300 points would be emitted.
    std::vector<Vector3f> poly;
    // All 200 edges cross x = 0, the closing one included, and every second one ends in front.
    // That makes 200 crossings and 100 end points; 300 stored in a byte would read 44.
    for (int i = 0; i < 200; ++i)
        poly.push_back(Vector3f((i & 1) ? 1.0f : -1.0f, float(i), 0));
    std::vector<Vector3f> out(400), caps(255);
    uint8_t outCount = 7, capCount = 0;
    EXPECT_FALSE(ClipPolysByPlane(200, poly.data(), Plane(Vector3f(1, 0, 0), 0), &outCount, out.data(), &capCount,
                                  caps.data()));
    EXPECT_EQ(outCount, 0);

    // A convex 255-gon with one corner cut off keeps 256 points: more than a byte counts.
    poly.clear();
    for (int i = 0; i < 255; ++i)
    {
        const float a = 6.2831855f * i / 255;
        poly.push_back(Vector3f(std::cos(a), std::sin(a), 0));
    }
    out.assign(510, Vector3f());
    capCount = 0;
    outCount = 7;
    // Just the first point, at x = 1, lies beyond 0.9999; its neighbours are at about 0.9997.
    // Dropping it and adding two crossings gives 255 - 1 + 2 = 256, which a byte would store as 0.
    EXPECT_FALSE(ClipPolysByPlane(255, poly.data(), Plane(Vector3f(-1, 0, 0), 0.9999f), &outCount, out.data(),
                                  &capCount, caps.data()));
    EXPECT_EQ(outCount, 0);
    EXPECT_EQ(capCount, 0);

    // Cap points that would carry the caller's byte count past 255 are refused the same way.
    capCount = 254;
    // This triangle adds two cap points, and 254 + 2 no longer fits in a byte. The caller's count
    // must stay at 254, so the points it already has remain valid.
    EXPECT_FALSE(ClipPolysByPlane(3, zigzagTriangle, Plane(Vector3f(1, 0, 0), 0), &outCount, out.data(), &capCount,
                                  caps.data()));
    EXPECT_EQ(capCount, 254);
}

namespace
{
// A double cone over a 50-gon: 50 faces up to the top apex, then 50 down to bottom apexes (faces 50-99) that
// sink a little with each face, so the lowest point belongs to the last face only.
struct Bipyramid
{
    std::vector<Vector3f> points;
    std::vector<uint8_t> counts;
    // The ring and the apexes are kept apart from the face list so that a test can work out the
    // expected bounds without going through the faces.
    std::vector<Vector3f> ring;
    Vector3f top;
    std::vector<Vector3f> bottoms;

    Bipyramid(float radius, float z0, float topZ, float bottomZ) : top(0.1f, -0.05f, topZ)
    {
        const int kSides = 50;
        for (int i = 0; i < kSides; ++i)
        {
            const float a = 6.2831855f * i / kSides + 0.01f;
            ring.push_back(Vector3f(radius * std::cos(a), radius * std::sin(a), z0));
            // With a bottomZ of -0.9 the last apex lies at -0.9 - 0.002 * 49 = -0.998, so a hull
            // that lost its last face would have a visibly higher minimum.
            bottoms.push_back(Vector3f(-0.2f, 0.1f, bottomZ - 0.002f * i));
        }
        for (int i = 0; i < kSides; ++i)
            AddFace(ring[i], ring[(i + 1) % kSides], top);
        for (int i = 0; i < kSides; ++i)
            AddFace(ring[i], ring[(i + 1) % kSides], bottoms[i]);
    }

    // Faces share no vertices: each one stores its own run of three points, and counts tells the
    // reader where one run ends and the next begins.
    void AddFace(const Vector3f& a, const Vector3f& b, const Vector3f& c)
    {
        points.push_back(a);
        points.push_back(b);
        points.push_back(c);
        counts.push_back(3);
    }
};

// Projects each point in double precision, divides by w and grows a box that starts empty. It
// neither cuts nor clamps, so callers must pass points that are already cut and that stay within
// the clip square.
MinMaxAABB Bounds(const std::vector<Vector3f>& points, const Matrix4x4f& m)
{
    MinMaxAABB b;
    for (const Vector3f& p : points)
    {
        double clip[4];
        for (int r = 0; r < 4; ++r)
            clip[r] = double(m.Get(r, 0)) * p.x + double(m.Get(r, 1)) * p.y + double(m.Get(r, 2)) * p.z + m.Get(r, 3);
        b.Encapsulate(Vector3f(float(clip[0] / clip[3]), float(clip[1] / clip[3]), float(clip[2] / clip[3])));
    }
    return b;
}

void ExpectBoundsNear(const MinMaxAABB& a, const MinMaxAABB& b, float tolerance, const char* what)
{
    EXPECT_TRUE(CompareApproximately(a.m_Min, b.m_Min, tolerance)) << what << " min " << a.m_Min.x << "," << a.m_Min.y << "," << a.m_Min.z
                                                                  << " vs " << b.m_Min.x << "," << b.m_Min.y << "," << b.m_Min.z;
    EXPECT_TRUE(CompareApproximately(a.m_Max, b.m_Max, tolerance)) << what << " max " << a.m_Max.x << "," << a.m_Max.y << "," << a.m_Max.z
                                                                  << " vs " << b.m_Max.x << "," << b.m_Max.y << "," << b.m_Max.z;
}
}

TEST(HullBounds, ClampsXAndYOnly)
{
    // One quad larger than the clip square.
    const Vector3f quad[4] = { Vector3f(-3, -3, 5), Vector3f(3, -3, 5), Vector3f(3, 3, -7), Vector3f(-3, 3, -7) };
    const uint8_t counts[1] = { 4 };
    MinMaxAABB bounds;
    // The plane keeps z >= -100, so nothing is cut. x and y are clamped from 3 to 1, while z keeps
    // its full range from -7 to 5.
    CalcHullBounds(quad, counts, 1, Plane(Vector3f(0, 0, 1), 100), Matrix4x4f::identity, bounds);
    EXPECT_EQ(bounds.m_Min, Vector3f(-1, -1, -7));
    EXPECT_EQ(bounds.m_Max, Vector3f(1, 1, 5));

    // Everything behind the plane: the bounds do not grow.
    MinMaxAABB untouched;
    // The same normal with -100 asks for z >= 100, which no corner reaches.
    CalcHullBounds(quad, counts, 1, Plane(Vector3f(0, 0, 1), -100), Matrix4x4f::identity, untouched);
    EXPECT_FALSE(untouched.IsValid());
}

TEST(HullBounds, HundredFaceHullKeepsEveryFace)
{
    // 100 faces and 300 points: more than the 64 faces and 128 points kept locally.
    const Bipyramid hull(0.5f, 0.0f, 0.4f, -0.9f);
    ASSERT_EQ(hull.counts.size(), 100u);

    std::vector<Vector3f> all = hull.ring;
    all.push_back(hull.top);
    all.insert(all.end(), hull.bottoms.begin(), hull.bottoms.end());

    MinMaxAABB bounds;
    CalcHullBounds(hull.points.data(), hull.counts.data(), 100, Plane(Vector3f(0, 0, 1), 10), Matrix4x4f::identity,
                   bounds);
    // Nothing is cut and no x or y leaves the range -1 to 1, so under the identity the bounds must
    // match with no tolerance at all.
    ExpectBoundsNear(bounds, Bounds(all, Matrix4x4f::identity), 0.0f, "kept whole");

    // Cut at z = -0.45: the bottom apexes remain with the points where their edges cross the cut.
    const float cutZ = -0.45f;
    std::vector<Vector3f> keptBelow = hull.bottoms;
    for (size_t i = 0; i < hull.ring.size(); ++i)
    {
        const Vector3f& apex = hull.bottoms[i];
        // Bottom face i joins ring points i and i + 1 to its own apex, so two edges per face cross
        // the cut. The ring is at z = 0, so for the first apex at -0.9 the fraction is 0.45 / 0.9
        // = 0.5.
        for (const Vector3f& r : { hull.ring[i], hull.ring[(i + 1) % hull.ring.size()] })
            keptBelow.push_back(Lerp(r, apex, (r.z - cutZ) / (r.z - apex.z)));
    }
    // The flipped normal keeps points with -z - 0.45 >= 0, that is z <= -0.45. The ring and the
    // top apex are dropped.
    const Plane below(Vector3f(0, 0, -1), cutZ);
    MinMaxAABB cut;
    CalcHullBounds(hull.points.data(), hull.counts.data(), 100, below, Matrix4x4f::identity, cut);
    ExpectBoundsNear(cut, Bounds(keptBelow, Matrix4x4f::identity), 1e-6f, "cut");

    // Through a perspective projection, against a double-precision projection of the same points.
    Matrix4x4f projection, view, m;
    projection.SetPerspective(70, 1.3f, 0.5f, 20);
    // Moves the hull in front of the camera: the part that is kept lies at about z = -3.45 to -4,
    // between the near distance 0.5 and the far distance 20.
    view.SetTranslate(Vector3f(0.2f, -0.1f, -3));
    m = projection;
    m *= view;
    MinMaxAABB projected;
    // The plane is the same as before because the cut happens in the hull's own space, before the
    // matrix is applied.
    CalcHullBounds(hull.points.data(), hull.counts.data(), 100, below, m, projected);
    ExpectBoundsNear(projected, Bounds(keptBelow, m), 1e-5f, "projected");
}

TEST(LightHull, FrustumInsideTheSceneBox)
{
    const MinMaxAABB scene(Vector3f(-10, -10, -10), Vector3f(10, 10, 10));
    Vector3f frustum[8];
    MinMaxAABB(Vector3f(-1, -2, -3), Vector3f(1, 2, 3)).GetVertices(frustum);

    dynamic_array<Vector3f> hull;
    CalculateFocusedLightHull(frustum, Vector3f(0, 0, 1), scene, hull);
    // Six faces of four points, each followed by its projection onto the far side of the box.
    ASSERT_EQ(hull.size(), 48u);
    // Points come in pairs: the even index holds a corner of the frustum, the odd one that corner
    // carried against the light. With light along +z, this changes z to -10 and leaves x and y
    // alone.
    for (size_t i = 0; i < hull.size(); i += 2)
    {
        bool isCorner = false;
        for (const Vector3f& c : frustum)
            isCorner |= hull[i] == c;
        EXPECT_TRUE(isCorner) << "point " << i;
        EXPECT_EQ(hull[i + 1], Vector3f(hull[i].x, hull[i].y, -10)) << "point " << i + 1;
    }
}

TEST(LightHull, ClippedByTheSceneBox)
{
    const MinMaxAABB scene(Vector3f(-2, -2, -2), Vector3f(2, 2, 2));
    Vector3f frustum[8];
    // The top of this box, at y = 3, sticks out of the scene box, which ends at y = 2; its other
    // sides lie inside.
    MinMaxAABB(Vector3f(-1, -1, -1), Vector3f(1, 3, 1)).GetVertices(frustum);

    dynamic_array<Vector3f> hull;
    const Vector3f lightDir = Normalize(Vector3f(0.3f, -1, 0.2f));
    CalculateFocusedLightHull(frustum, lightDir, scene, hull);
    ASSERT_FALSE(hull.empty());
    MinMaxAABB bounds;
    for (const Vector3f& p : hull)
    {
        // Rounding can put a point just outside a face, so a squared distance under 1e-10, about
        // 1e-5 in length, is accepted as well.
        EXPECT_TRUE(AABB(scene).IsInside(p) || CalculateSqrDistance(p, AABB(scene)) < 1e-10f) << p.x << " " << p.y << " " << p.z;
        bounds.Encapsulate(p);
    }
    // The light shines down: each point is carried up, against the light, to the box; the frustum is cut at y = 2.
    EXPECT_FLOAT_EQ(bounds.m_Min.y, -1.0f);
    EXPECT_FLOAT_EQ(bounds.m_Max.y, 2.0f);

    // The cut at y = 2 adds its four points.
    int onCut = 0;
    for (const Vector3f& p : hull)
        onCut += std::fabs(p.y - 2.0f) < 1e-6f;
    // A lower limit and not an exact count, because points carried up to the top of the scene box
    // also lie at y = 2.
    EXPECT_GE(onCut, 4);

    // Entirely outside: nothing is added.
    dynamic_array<Vector3f> none;
    // A point that is already in the list shows that the list is not cleared in this case either.
    none.push_back(Vector3f(7, 7, 7));
    MinMaxAABB(Vector3f(5, 5, 5), Vector3f(6, 6, 6)).GetVertices(frustum);
    CalculateFocusedLightHull(frustum, lightDir, scene, none);
    EXPECT_EQ(none.size(), 1u);
}

TEST(LightHull, RaysParallelToAnAxis)
{
    const MinMaxAABB scene(Vector3f(-2, -2, -2), Vector3f(2, 2, 2));
    Vector3f frustum[8];
    MinMaxAABB(Vector3f(-1, -1, -1), Vector3f(1, 1, 1)).GetVertices(frustum);
    dynamic_array<Vector3f> hull;
    // The direction is zero in y and z, so a ray never reaches those faces and dividing by those
    // components would fail. x must become -2, the side the light comes from, with y and z
    // unchanged.
    CalculateFocusedLightHull(frustum, Vector3f(1, 0, 0), scene, hull);
    ASSERT_EQ(hull.size(), 48u);
    for (size_t i = 1; i < hull.size(); i += 2)
        EXPECT_EQ(hull[i], Vector3f(-2, hull[i - 1].y, hull[i - 1].z));
}

TEST(BoundingSphere, EachBranchContainsTheFourPoints)
{
    struct Case { const char* branch; Vector3f p0, p3, p5, p7, center; float radius; };
    // In the first two rows one diagonal is 20 * sqrt(2) long, and the sphere around its midpoint,
    // of radius sqrt(200), already holds the other two points. In the last row the points are
    // alternate corners of a cube, neither diagonal's sphere holds the other pair, and the sphere
    // has to pass through all four.
    const Case cases[] = {
        { "far diagonal", Vector3f(-0.1f, -0.1f, 0), Vector3f(-0.1f, 0.1f, 0), Vector3f(10, -10, 10), Vector3f(-10, 10, 10),
          Vector3f(0, 0, 10), std::sqrt(200.0f) },
        { "near diagonal", Vector3f(10, -10, 0), Vector3f(-10, 10, 0), Vector3f(0.1f, 0, 1), Vector3f(0, 0.1f, 1),
          Vector3f(0, 0, 0), std::sqrt(200.0f) },
        { "through four points", Vector3f(1, 1, 1), Vector3f(1, -1, -1), Vector3f(-1, 1, -1), Vector3f(-1, -1, 1),
          Vector3f(0, 0, 0), std::sqrt(3.0f) },
    };
    for (const Case& c : cases)
    {
        Vector3f points[8];
        // Just corners 0, 3, 5 and 7 are meant to count; reading another one would throw the
        // sphere far off.
        for (Vector3f& p : points)
            p = Vector3f(1000, 1000, 1000); // unused corners
        points[0] = c.p0;
        points[3] = c.p3;
        points[5] = c.p5;
        points[7] = c.p7;
        Vector3f center;
        float radius = 0;
        CalculateBoundingSphereFromFrustumPoints(points, center, radius);
        EXPECT_TRUE(CompareApproximately(center, c.center, 1e-5f)) << c.branch;
        EXPECT_NEAR(radius, c.radius, 1e-5f) << c.branch;
        for (int i : { 0, 3, 5, 7 })
            EXPECT_LE(Magnitude(points[i] - center), radius * (1 + 1e-6f)) << c.branch << " point " << i;
    }
}

TEST(BoundingSphere, FromFourPoints)
{
    Random rnd(43);
    for (int i = 0; i < 10; ++i)
    {
        const Vector3f center = rnd.Vector(-5, 5);
        const float radius = rnd.Range(0.5f, 4);
        Vector3f points[4];
        // Each point is placed at the chosen radius from a known centre, so the right answer is
        // known beforehand. The tolerance is loose because four points that are almost coplanar
        // fix a sphere poorly.
        for (Vector3f& p : points)
            p = center + Normalize(rnd.Vector(-1, 1)) * radius;
        Vector3f c;
        float r;
        CalculateSphereFrom4Points(points, c, r);
        EXPECT_TRUE(CompareApproximately(c, center, 1e-3f)) << "case " << i;
        EXPECT_NEAR(r, radius, 1e-3f) << "case " << i;
    }

    // Coplanar: no sphere through them; centred on the mean, reaching the farthest.
    const Vector3f flat[4] = { Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 2, 0), Vector3f(4, 4, 0) };
    Vector3f c;
    float r;
    CalculateSphereFrom4Points(flat, c, r);
    // The mean of x is (0 + 2 + 0 + 4) / 4 = 1.5, and y is the same. The farthest point, (4, 4,
    // 0), is 2.5 away in both, so the squared radius is 12.5.
    EXPECT_EQ(c, Vector3f(1.5f, 1.5f, 0));
    EXPECT_FLOAT_EQ(r, std::sqrt(12.5f));
    // Four equal points are coplanar as well; the result must be the point itself with radius 0,
    // not NaN.
    const Vector3f same[4] = { Vector3f(1, 1, 1), Vector3f(1, 1, 1), Vector3f(1, 1, 1), Vector3f(1, 1, 1) };
    CalculateSphereFrom4Points(same, c, r);
    EXPECT_EQ(c, Vector3f(1, 1, 1));
    EXPECT_EQ(r, 0.0f);
}

TEST(SpotLight, BoundsAndTriangleArea)
{
    SpotLightBounds bounds;
    // The tip is at the origin and the base is a square at z = 10 whose half-width is the first
    // argument divided by the second, 10 / 1. In the call further down, 4 / 2 gives 2.
    CalculateSpotLightBounds(10, 1, Matrix4x4f::identity, bounds);
    const Vector3f expected[5] = { Vector3f(0, 0, 0), Vector3f(-10, -10, 10), Vector3f(10, -10, 10), Vector3f(10, 10, 10),
                                   Vector3f(-10, 10, 10) };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(bounds.points[i], expected[i]) << "point " << i;

    Matrix4x4f m;
    m.SetTR(Vector3f(1, 2, 3), EulerToQuaternion(Vector3f(0, 1.5707964f, 0)));
    CalculateSpotLightBounds(4, 2, m, bounds);
    EXPECT_EQ(bounds.points[0], Vector3f(1, 2, 3));
    // Local (2, 2, 4) turned a quarter about y: (4, 2, -2).
    EXPECT_TRUE(CompareApproximately(bounds.points[3], Vector3f(5, 4, 1), 1e-5f));

    EXPECT_FLOAT_EQ(TriangleArea3D(Vector3f(0, 0, 0), Vector3f(3, 0, 0), Vector3f(0, 4, 0)), 6.0f);
    // Three points on one line enclose nothing, and the area must be exactly zero.
    EXPECT_EQ(TriangleArea3D(Vector3f(0, 0, 0), Vector3f(1, 1, 1), Vector3f(2, 2, 2)), 0.0f);
}
