/*
 * Exercises the 2D physics queries (rays, lines, points and 3D rays against flat colliders) on
 * small scenes of box and polygon colliders. The fixture builds the scene, the tests call the
 * manager or the physics interface, and the returned hits are compared by name, order and
 * fraction. The expected numbers follow from the positions of the box faces, so moving a box in
 * the scene changes the tables as well. The trigger and start-in switches live in the shared
 * settings object and must be set before the query that depends on them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Rigidbody2DWorld.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/ColliderShapes2D.h"

namespace
{
// Serves as "no limit" both for the ray distance and for the two ends of the depth range.
const float kQueries2DInf = std::numeric_limits<float>::infinity();
const float kQueries2DNaN = std::numeric_limits<float>::quiet_NaN();

class Queries2DTest : public Rigidbody2DWorld
{
protected:
    // A box collider without body centred at (x, y) and depth z.
    BoxCollider2D& Box(const char* name, float x, float y, float z, const Vector2f& size, int layer = 0,
                       bool trigger = false)
    {
        // The transform is placed before the collider is added, so the collider starts out at its
        // final pose.
        Korva::GameObject& object = NewObject(name);
        object.SetLayer(layer);
        TransformOf(object).SetPosition(Vector3f(x, y, z));
        BoxCollider2D& box = Add<BoxCollider2D>(object);
        box.SetSize(size);
        box.SetIsTrigger(trigger);
        return box;
    }

    // Boxes along the x axis: A's face at 4, the trigger's at 6.5, B's at 9, and a box on layer 5 at 12.
    void Row()
    {
        // The near face is the centre minus half the width: 5 - 1 = 4, 7 - 0.5 = 6.5, 10 - 1 = 9,
        // 13 - 1 = 12. The boxes leave gaps between them, so a ray along the axis meets them one
        // at a time.
        m_A = &Box("A", 5.0f, 0.0f, 0.0f, Vector2f(2.0f, 2.0f));
        m_Trigger = &Box("T", 7.0f, 0.0f, 0.0f, Vector2f(1.0f, 1.0f), 0, true);
        m_B = &Box("B", 10.0f, 0.0f, 0.0f, Vector2f(2.0f, 2.0f));
        m_Layer5 = &Box("L", 13.0f, 0.0f, 0.0f, Vector2f(2.0f, 2.0f), 5);
    }

    // Joins the names in hit order, so one string comparison checks both which colliders were hit
    // and how they were sorted.
    static std::string Names(const dynamic_array<RaycastHit2D>& hits)
    {
        std::string names;
        for (const RaycastHit2D& hit : hits)
            names += hit.collider->GetGameObject().GetName();
        return names;
    }

    // Null until Row has run; a test that compares against them has to call it first.
    BoxCollider2D* m_A = nullptr;
    BoxCollider2D* m_Trigger = nullptr;
    BoxCollider2D* m_B = nullptr;
    BoxCollider2D* m_Layer5 = nullptr;
};

TEST_F(Queries2DTest, RaysReturnHitsByFraction)
{
    Row();
    // One query with its settings and the hits it should give. A fraction is the hit distance
    // divided by the ray distance, 6.5 / 20 = 0.325 for the trigger; with an infinite distance it
    // is the plain distance, 6.5.
    struct Case
    {
        const char* name;
        Vector2f origin;
        float distance;
        int mask;
        float minDepth, maxDepth;
        bool hitTriggers, startIn;
        const char* expected;
        std::vector<float> fractions;
    };
    // From an origin at x 5, inside A, the fractions are 0 for A, (6.5 - 5) / 20 = 0.075, (9 - 5)
    // / 20 = 0.2 and (12 - 5) / 20 = 0.35. A depth range given as 5 to -5 still finds the boxes at
    // depth 0, so the order of its ends does not matter, while 1 to 5 leaves them out.
    const Case cases[] = {
        {"infinite distance measures along the ray", Vector2f(0, 0), kQueries2DInf, -1, -kQueries2DInf,
         kQueries2DInf, true, true, "ATBL", {4.0f, 6.5f, 9.0f, 12.0f}},
        {"finite distance", Vector2f(0, 0), 20.0f, -1, -kQueries2DInf, kQueries2DInf, true, true, "ATBL",
         {0.2f, 0.325f, 0.45f, 0.6f}},
        {"short ray", Vector2f(0, 0), 7.0f, -1, -kQueries2DInf, kQueries2DInf, true, true, "AT", {4.0f / 7.0f, 6.5f / 7.0f}},
        {"triggers skipped", Vector2f(0, 0), 20.0f, -1, -kQueries2DInf, kQueries2DInf, false, true, "ABL",
         {0.2f, 0.45f, 0.6f}},
        {"layer mask", Vector2f(0, 0), 20.0f, 1 << 5, -kQueries2DInf, kQueries2DInf, true, true, "L", {0.6f}},
        {"empty mask", Vector2f(0, 0), 20.0f, 0, -kQueries2DInf, kQueries2DInf, true, true, "", {}},
        {"depth range swapped", Vector2f(0, 0), 20.0f, -1, 5.0f, -5.0f, true, true, "ATBL",
         {0.2f, 0.325f, 0.45f, 0.6f}},
        {"depth range misses", Vector2f(0, 0), 20.0f, -1, 1.0f, 5.0f, true, true, "", {}},
        {"start inside", Vector2f(5, 0), 20.0f, -1, -kQueries2DInf, kQueries2DInf, true, true, "ATBL",
         {0.0f, 0.075f, 0.2f, 0.35f}},
        {"start inside, start-in off", Vector2f(5, 0), 20.0f, -1, -kQueries2DInf, kQueries2DInf, true, false, "TBL",
         {0.075f, 0.2f, 0.35f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Settings->m_RaycastsHitTriggers = c.hitTriggers;
        m_Settings->m_RaycastsStartInColliders = c.startIn;
        dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
        // The direction has length 3 on purpose: its length must not count. A is expected at 4 /
        // 20 = 0.2 and not at 4 / 60.
        const int count =
            Manager().RaycastAll(c.origin, Vector2f(3.0f, 0.0f), c.distance, c.mask, c.minDepth, c.maxDepth, hits);
        EXPECT_EQ((int)hits.size(), count);
        EXPECT_EQ(std::string(c.expected), Names(hits));
        // Must stop the test on a mismatch, because the loop below indexes both lists with the
        // same counter.
        ASSERT_EQ(c.fractions.size(), hits.size());
        for (size_t i = 0; i < hits.size(); ++i)
        {
            EXPECT_NEAR(c.fractions[i], hits[i].fraction, 1e-4f) << i;
            // A ray has no width, so the centre of the cast shape and the contact point coincide.
            EXPECT_EQ(hits[i].point, hits[i].centroid);
        }
    }
    // The table ends with start-in off; the queries below count on both switches being on.
    m_Settings->m_RaycastsHitTriggers = true;
    m_Settings->m_RaycastsStartInColliders = true;

    // The start-in hit: distance 0 and the normal back along the ray; the next one crosses B's face.
    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
    Manager().RaycastAll(Vector2f(5, 0), Vector2f(1, 0), 20.0f, -1, -kQueries2DInf, kQueries2DInf, hits);
    ASSERT_EQ(4u, hits.size());
    EXPECT_EQ(Vector2f(5, 0), hits[0].point);
    EXPECT_EQ(0.0f, hits[0].distance);
    EXPECT_EQ(Vector2f(-1, 0), hits[0].normal);
    // Index 2 is B, after A and the trigger. Its face at 9 lies 4 units from the origin at 5.
    EXPECT_NEAR(4.0f, hits[2].distance, 1e-4f);
    EXPECT_NEAR(9.0f, hits[2].point.x, 1e-4f);
    EXPECT_NEAR(-1.0f, hits[2].normal.x, 1e-4f);

    // The buffered form: capacity 0 gives nothing, capacity 2 the nearest two.
    RaycastHit2D buffer[2];
    EXPECT_EQ(0, Manager().Raycast(Vector2f(0, 0), Vector2f(1, 0), 20.0f, -1, -kQueries2DInf, kQueries2DInf,
                                   buffer, 0));
    ASSERT_EQ(2, Manager().Raycast(Vector2f(0, 0), Vector2f(1, 0), 20.0f, -1, -kQueries2DInf, kQueries2DInf,
                                   buffer, 2));
    EXPECT_EQ(m_A, buffer[0].collider);
    EXPECT_EQ(m_Trigger, buffer[1].collider);

    // A line cast from end to start meets the far faces.
    dynamic_array<RaycastHit2D> line(kMemTempAlloc);
    // Mask 1 is layer 0 alone. Going left from 11.5, the line enters B at 11 and the trigger at
    // 7.5; it ends at 6.8, before A's far face at 6.
    EXPECT_EQ(2, Manager().LinecastAll(Vector2f(11.5f, 0), Vector2f(6.8f, 0), 1, -kQueries2DInf, kQueries2DInf,
                                       line));
    EXPECT_EQ("BT", Names(line));
}

// Two separate paths of one polygon collider give two fixtures, and the ray crosses both, at x 2
// and x 4. The collider must still be reported once, with the nearer crossing. The nearer square
// is stored as the second path, so taking the first fixture's result would give 4.
TEST_F(Queries2DTest, PiecesOfOnePolygonAreOneHitAtTheNearestCrossing)
{
    Korva::GameObject& object = NewObject("P");
    PolygonCollider2D& polygon = Add<PolygonCollider2D>(object);
    polygon.GetPoly().SetPathCount(2);
    Polygon2DPath first, second;
    for (const Vector2f& p : {Vector2f(4, -1), Vector2f(5, -1), Vector2f(5, 1), Vector2f(4, 1)})
        first.push_back(p);
    for (const Vector2f& p : {Vector2f(2, -1), Vector2f(3, -1), Vector2f(3, 1), Vector2f(2, 1)})
        second.push_back(p);
    polygon.GetPoly().SetPath(0, first);
    polygon.GetPoly().SetPath(1, second);
    // The paths were changed directly on the polygon data, so the fixtures have to be rebuilt
    // before the query.
    polygon.RefreshPoly();
    // With a single fixture the test would say nothing about merging pieces.
    ASSERT_EQ(2u, polygon.GetFixtures().size());
    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
    ASSERT_EQ(1, Manager().RaycastAll(Vector2f(0, 0), Vector2f(1, 0), 10.0f, -1, -kQueries2DInf, kQueries2DInf,
                                      hits));
    EXPECT_NEAR(2.0f, hits[0].point.x, 1e-4f);
    // 2 units along a ray of 10.
    EXPECT_NEAR(0.2f, hits[0].fraction, 1e-5f);
}

// Rays without a usable direction, length or origin cannot cross a face, but the collider around a
// finite origin is still reported.
TEST_F(Queries2DTest, DegenerateRaysGiveAtMostTheStartInHits)
{
    Row();
    struct Case
    {
        const char* name;
        Vector2f origin;
        Vector2f direction;
        float distance;
        int expected;
    };
    // The origin (5, 0) is the centre of A, hence one hit; (0, 0) lies in none of the boxes, hence
    // none. With a NaN or infinite origin there is no point to test, so the result is empty too.
    const Case cases[] = {
        {"zero direction outside", Vector2f(0, 0), Vector2f(0, 0), 10.0f, 0},
        {"zero direction inside", Vector2f(5, 0), Vector2f(0, 0), 10.0f, 1},
        {"zero distance inside", Vector2f(5, 0), Vector2f(1, 0), 0.0f, 1},
        {"zero distance outside", Vector2f(0, 0), Vector2f(1, 0), 0.0f, 0},
        {"NaN direction inside", Vector2f(5, 0), Vector2f(kQueries2DNaN, 0), 10.0f, 1},
        {"NaN origin", Vector2f(kQueries2DNaN, 0), Vector2f(1, 0), 10.0f, 0},
        {"infinite origin", Vector2f(kQueries2DInf, 0), Vector2f(1, 0), 10.0f, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
        EXPECT_EQ(c.expected, Manager().RaycastAll(c.origin, c.direction, c.distance, -1, -kQueries2DInf,
                                                   kQueries2DInf, hits));
        for (const RaycastHit2D& hit : hits)
        {
            EXPECT_EQ(m_A, hit.collider);
            // The normal is zero even for the case that has a direction but no distance, unlike
            // the start-in hit of a ray with length, whose normal points back along the ray.
            EXPECT_EQ(Vector2f(0, 0), hit.normal);
        }
    }
    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
    // Equal end points make a line of length zero, and (1, 1) lies outside the boxes.
    EXPECT_EQ(0, Manager().LinecastAll(Vector2f(1, 1), Vector2f(1, 1), -1, -kQueries2DInf, kQueries2DInf, hits));
}

// Where colliders overlap at a point, the one with the lowest z comes first, and the list form is
// sorted by rising z.
TEST_F(Queries2DTest, PointsByDepth)
{
    BoxCollider2D& front = Box("front", 0, 0, 1.0f, Vector2f(2, 2));
    // Shifted by 0.5, it covers x from -0.5 to 1.5. The point at x -0.8 further down therefore
    // misses it and lies in the front box, which covers -1 to 1.
    BoxCollider2D& back = Box("back", 0.5f, 0, -1.0f, Vector2f(2, 2));
    BoxCollider2D& trigger = Box("trigger", 0, 0, -3.0f, Vector2f(2, 2), 0, true);
    EXPECT_EQ(&trigger, Manager().OverlapPoint(Vector2f(0, 0), -1, -kQueries2DInf, kQueries2DInf));
    // Triggers are ignored from here on, so the box at depth -3 drops out and the one at -1 is the
    // lowest.
    m_Settings->m_RaycastsHitTriggers = false;
    EXPECT_EQ(&back, Manager().OverlapPoint(Vector2f(0, 0), -1, -kQueries2DInf, kQueries2DInf));
    dynamic_array<Collider2D*> all(kMemTempAlloc);
    // The depth range is passed with its ends swapped and still covers both boxes.
    ASSERT_EQ(2, Manager().OverlapPointAll(Vector2f(0, 0), -1, kQueries2DInf, -kQueries2DInf, all));
    EXPECT_EQ(&back, all[0]);
    EXPECT_EQ(&front, all[1]);
    // The range 0 to 5 shuts out the lower box at -1.
    EXPECT_EQ(&front, Manager().OverlapPoint(Vector2f(0, 0), -1, 0.0f, 5.0f));
    EXPECT_EQ(&front, Manager().OverlapPoint(Vector2f(-0.8f, 0), -1, -kQueries2DInf, kQueries2DInf));
    EXPECT_EQ(nullptr, Manager().OverlapPoint(Vector2f(0, 5), -1, -kQueries2DInf, kQueries2DInf));
    EXPECT_EQ(nullptr, Manager().OverlapPoint(Vector2f(kQueries2DNaN, 0), -1, -kQueries2DInf, kQueries2DInf));
}

// A 3D ray meets a collider where it crosses the plane at the collider's depth, so both the order
// and the distances are taken along the ray and not within the 2D plane.
TEST_F(Queries2DTest, ThreeDimensionalRays)
{
    // A collider on a child of a kinematic body at depth 2 and one at (3, 2) without body at depth -4.
    Korva::GameObject& holder = NewObject("holder");
    TransformOf(holder).SetPosition(Vector3f(0, 0, 2.0f));
    Add<Rigidbody2D>(holder).SetIsKinematic(true);
    Korva::GameObject& child = NewObject("child", &holder);
    // A world position, set after parenting: the child ends up at depth 2 like its body.
    TransformOf(child).SetPosition(Vector3f(3, 2, 2.0f));
    Add<BoxCollider2D>(child);
    Box("far", 0, 0, -4.0f, Vector2f(1, 1));

    // A camera at z -10 looking at (3, 2) on the plane z 2.
    const Vector3f eye(0, 0, -10);
    // The vector is (3, 2, 12). Halfway along, at z -4, the ray passes (1.5, 1), outside the box
    // "far" which reaches 0.5 from the origin, so the child is the first hit.
    const Vector3f towards = Vector3f(3, 2, 2) - eye;
    const Ray ray(eye, towards / Magnitude(towards));
    RaycastHit2D hit;
    ASSERT_TRUE(GetIPhysics2D()->Raycast(ray, kQueries2DInf, -1, hit));
    EXPECT_EQ(child.QueryComponent<Collider2D>(), hit.collider);
    EXPECT_NEAR(3.0f, hit.point.x, 1e-4f);
    EXPECT_NEAR(2.0f, hit.point.y, 1e-4f);
    EXPECT_NEAR(Magnitude(towards), hit.distance, 1e-3f);
    EXPECT_EQ(hit.distance, hit.fraction);
    // The hit names the child's collider, but the game object for it is the one that carries the
    // rigid body.
    EXPECT_EQ(&holder, GetIPhysics2D()->GetGameObjectForRaycastHit(hit));
    RaycastHit2D none;
    EXPECT_EQ(nullptr, GetIPhysics2D()->GetGameObjectForRaycastHit(none));

    // Parallel to the plane: nothing.
    EXPECT_FALSE(GetIPhysics2D()->Raycast(Ray(Vector3f(-5, 2, 2), Vector3f(1, 0, 0)), kQueries2DInf, -1, hit));

    // Two colliders over one point, met along z in either direction; a finite distance scales t.
    Box("upper", 0, 0, 1.0f, Vector2f(1, 1));
    Box("lower", 0, 0, -1.0f, Vector2f(1, 1));
    struct Case
    {
        Vector3f origin, direction;
        float distance;
        const char* expected;
        std::vector<float> fractions;
    };
    // From z -10 with distance 20 the depths -4, -1 and 1 are 6, 9 and 11 away: 0.3, 0.45 and
    // 0.55. From z 10 with distance 10 the lower box is 11 away and out of reach. From z 0
    // downwards the upper box lies behind the origin.
    const Case cases[] = {
        {Vector3f(0, 0, -10), Vector3f(0, 0, 1), 20.0f, "farlowerupper", {0.3f, 0.45f, 0.55f}},
        {Vector3f(0, 0, 10), Vector3f(0, 0, -1), kQueries2DInf, "upperlowerfar", {9.0f, 11.0f, 14.0f}},
        {Vector3f(0, 0, 10), Vector3f(0, 0, -1), 10.0f, "upper", {0.9f}},
        {Vector3f(0, 0, 0), Vector3f(0, 0, -1), 10.0f, "lowerfar", {0.1f, 0.4f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
        Manager().GetRayIntersectionAll(c.origin, c.direction, c.distance, -1, hits);
        std::string names;
        for (const RaycastHit2D& h : hits)
            names += h.collider->GetGameObject().GetName();
        EXPECT_EQ(std::string(c.expected), names);
        ASSERT_EQ(c.fractions.size(), hits.size());
        for (size_t i = 0; i < hits.size(); ++i)
        {
            EXPECT_NEAR(c.fractions[i], hits[i].fraction, 1e-4f);
            // For these rays both fields hold the same value, even with a finite distance: 0.3 for
            // the first hit of the first case, not 6.
            EXPECT_EQ(hits[i].fraction, hits[i].distance);
        }
    }
}
}
