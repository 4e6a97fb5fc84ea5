/*
 * Runs 2D colliders in a live Box2D world and checks the bodies they choose, the shapes they
 * build, their contacts, materials and stored forms. Tests place objects with the fixture's
 * helpers and read fixtures back at once, but contacts change only as the world steps, so pair
 * checks follow Step. Rebuilds are detected by marking the density of existing fixtures and
 * looking for the mark later. Older layouts are imitated by small structs that are stored and then
 * read into a live collider. One test uses the tessellator alone, without a world.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Rigidbody2DWorld.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Geometry/Tessellator.h"
#include "Runtime/Physics2D/ColliderShapes2D.h"
#include "Runtime/Physics2D/Physics2DMaterial.h"

namespace
{
// With a density of 1 the mass Box2D computes is the shape's area.
float Collider2DTestArea(const b2Fixture& fixture)
{
    b2MassData mass;
    fixture.GetShape()->ComputeMass(&mass, 1.0f);
    return mass.mass;
}

// Each pair of successive edges must turn left by a strictly positive cross product: for the unit
// square (1, 0) x (0, 1) = 1. A clockwise shape and one with a corner on a straight line both
// fail.
bool Collider2DTestIsConvexCCW(const b2PolygonShape& shape)
{
    for (int i = 0; i < shape.m_count; ++i)
    {
        const b2Vec2& a = shape.m_vertices[i];
        const b2Vec2& b = shape.m_vertices[(i + 1) % shape.m_count];
        const b2Vec2& c = shape.m_vertices[(i + 2) % shape.m_count];
        if (b2Cross(b - a, c - b) <= 0.0f)
            return false;
    }
    return true;
}

Polygon2DPath Collider2DTestPath(std::initializer_list<Vector2f> points)
{
    Polygon2DPath path;
    for (const Vector2f& point : points)
        path.push_back(point);
    return path;
}

// Destroys the component alone; its game object lives on, so the tests can watch the remaining
// components react.
void DestroySingleComponent2D(Korva::Component& component)
{
    DestroyObjectHighLevel(&component);
}

// Fixtures come from the library's block allocator, which hands a freed block out again: a rebuild is told by a
// mark on the old fixtures (colliders make theirs with density 1).
void MarkFixtures2D(const Collider2D& collider)
{
    for (b2Fixture* fixture : collider.GetFixtures())
        fixture->SetDensity(7.0f);
}

// False for a collider without fixtures, so a shape that vanished does not count as rebuilt.
// Looking at the first fixture is enough, as marking covers the whole set.
bool WasRebuilt2D(const Collider2D& collider)
{
    return !collider.GetFixtures().empty() && collider.GetFixtures()[0]->GetDensity() == 1.0f;
}

// Adds object placement, polygon set-up and a contact query to the rigid body fixture, which
// provides the world, the settings and stepping.
class Collider2DTest : public Rigidbody2DWorld
{
protected:
    // The position is in world space even with a parent, because the parent is set first: a child
    // placed at (3, 2) under a parent at (1, 2) is 2 to its right.
    Korva::GameObject& Placed(const char* name, float x, float y, Korva::GameObject* parent = nullptr)
    {
        Korva::GameObject& object = NewObject(name, parent);
        TransformOf(object).SetPosition(Vector3f(x, y, 0.0f));
        return object;
    }

    // The paths are written straight into the stored polygon, behind the collider's back.
    // RefreshPoly must follow, or the fixtures would still show the shape the collider started
    // with.
    PolygonCollider2D& Polygon(Korva::GameObject& object, const std::vector<Polygon2DPath>& paths)
    {
        PolygonCollider2D& polygon = Add<PolygonCollider2D>(object);
        polygon.GetPoly().SetPathCount(paths.size());
        for (size_t i = 0; i < paths.size(); ++i)
            polygon.GetPoly().SetPath(i, paths[i]);
        polygon.RefreshPoly();
        return polygon;
    }

    // Each fixture's user data holds its collider. Box2D chooses which fixture is A, so both
    // orders are tried. A listed contact may merely mean overlapping bounds, hence IsTouching, and
    // the search goes on after a miss because colliders may have several fixtures.
    static bool Touching(const Collider2D& a, const Collider2D& b)
    {
        for (b2Contact* contact = GetPhysicsWorld2D()->GetContactList(); contact != nullptr;
             contact = contact->GetNext())
        {
            const Collider2D* first = reinterpret_cast<Collider2D*>(contact->GetFixtureA()->GetUserData().pointer);
            const Collider2D* second = reinterpret_cast<Collider2D*>(contact->GetFixtureB()->GetUserData().pointer);
            if (((first == &a && second == &b) || (first == &b && second == &a)) && contact->IsTouching())
                return true;
        }
        return false;
    }
};
}

// A small scene built in code: everything falls and rests on what lies below it.
TEST_F(Collider2DTest, ShapesFallAndRestOnTheGroundAndOnAnEdge)
{
    // Centre -0.5 and height 1 put the top face at y = 0, the level the resting heights below are
    // measured from.
    Korva::GameObject& ground = Placed("ground", 0.0f, -0.5f);
    Add<BoxCollider2D>(ground).SetSize(Vector2f(30.0f, 1.0f));
    Korva::GameObject& line = Placed("line", 12.0f, 2.0f);
    const Vector2f linePoints[] = {Vector2f(-2.0f, 0.0f), Vector2f(0.0f, 0.0f), Vector2f(2.0f, 0.0f)};
    Add<EdgeCollider2D>(line).SetPoints(linePoints, 3);

    Korva::GameObject& box = Placed("box", -6.0f, 3.0f);
    Add<Rigidbody2D>(box);
    Add<BoxCollider2D>(box);
    Korva::GameObject& ball = Placed("ball", -2.0f, 3.0f);
    Add<Rigidbody2D>(ball);
    Add<CircleCollider2D>(ball);
    Korva::GameObject& ell = Placed("ell", 2.0f, 3.0f);
    Add<Rigidbody2D>(ell);
    // The L is a 2 x 1 bar with a 1 x 1 block on it, area 3. Its origin is the bottom left corner,
    // so it rests with its position at y = 0.
    PolygonCollider2D& ellShape = Polygon(ell, {Collider2DTestPath({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}})});
    Korva::GameObject& ring = Placed("ring", 6.0f, 3.0f);
    Add<Rigidbody2D>(ring);
    // The second path lies inside the first and cuts a hole: 2 * 2 - 1 * 1 = 3.
    PolygonCollider2D& ringShape =
        Polygon(ring, {Collider2DTestPath({{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}),
                       Collider2DTestPath({{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}})});
    Korva::GameObject& onEdge = Placed("on edge", 12.0f, 4.0f);
    Add<Rigidbody2D>(onEdge);
    Add<CircleCollider2D>(onEdge);

    // The L: convex pieces of at most 8 vertices whose areas add up to the L's.
    ASSERT_GE(ellShape.GetFixtures().size(), 2u);
    float ellArea = 0.0f;
    for (const b2Fixture* fixture : ellShape.GetFixtures())
    {
        const b2PolygonShape& shape = *static_cast<const b2PolygonShape*>(fixture->GetShape());
        EXPECT_LE(shape.m_count, 8);
        EXPECT_TRUE(Collider2DTestIsConvexCCW(shape));
        ellArea += Collider2DTestArea(*fixture);
    }
    EXPECT_NEAR(3.0f, ellArea, 1e-4f);
    // The ring: no fixture over the hole.
    float ringArea = 0.0f;
    for (const b2Fixture* fixture : ringShape.GetFixtures())
        ringArea += Collider2DTestArea(*fixture);
    EXPECT_NEAR(3.0f, ringArea, 1e-4f);
    // Asked before the first step, while the ring is still at (6, 3). Its centre is in the hole,
    // and 0.75 to the right lies between the hole's edge at 0.5 and the rim at 1.
    EXPECT_FALSE(ringShape.OverlapPoint(Vector2f(6.0f, 3.0f)));
    EXPECT_TRUE(ringShape.OverlapPoint(Vector2f(6.75f, 3.0f)));

    // One step is 0.02 seconds, as the last part of
    // TransformMessagesAreSwitchedForTheShapeClassesOnly shows, so this is 5 seconds, time enough
    // to fall and settle.
    Step(250);
    // Resting heights follow from the shapes: half a unit box, the ball's radius 0.5, the L's
    // origin at its foot, half the ring's height, and the edge at y = 2 plus a radius of 0.5.
    const struct
    {
        Korva::GameObject* object;
        float restingY;
    } resting[] = {{&box, 0.5f}, {&ball, 0.5f}, {&ell, 0.0f}, {&ring, 1.0f}, {&onEdge, 2.5f}};
    // The poses and shapes are written out for looking at; the test does not read them back, and
    // the checks below do not depend on the file.
    std::ofstream poses(std::string(KORVA_TEST_OUTPUT_DIR) + "/colliders_scene.txt");
    for (const auto& entry : resting)
    {
        const Vector3f position = TransformOf(*entry.object).GetPosition();
        const Rigidbody2D& rigidbody =
            *static_cast<Rigidbody2D*>(entry.object->QueryComponentExactTypeImplementation(ClassID(Rigidbody2D)));
        poses << entry.object->GetName() << " pose " << position.x << " " << position.y << " angle "
              << rigidbody.GetBody()->GetAngle() << "\n";
        // Asks by the base class, so the same line finds a box, a circle or a polygon.
        const Collider2D& collider =
            *static_cast<Collider2D*>(entry.object->QueryComponentImplementation(ClassID(Collider2D)));
        for (const b2Fixture* fixture : collider.GetFixtures())
        {
            poses << "  fixture";
            if (fixture->GetType() == b2Shape::e_polygon)
            {
                const b2PolygonShape& shape = *static_cast<const b2PolygonShape*>(fixture->GetShape());
                for (int i = 0; i < shape.m_count; ++i)
                    poses << " (" << shape.m_vertices[i].x << ", " << shape.m_vertices[i].y << ")";
            }
            else if (fixture->GetType() == b2Shape::e_circle)
                poses << " circle r " << fixture->GetShape()->m_radius;
            poses << "\n";
        }
        EXPECT_NEAR(entry.restingY, position.y, 0.05f) << entry.object->GetName();
        // The square is compared to avoid the sign: below 0.01 means slower than 0.1 either way.
        EXPECT_LT(rigidbody.GetVelocity().y * rigidbody.GetVelocity().y, 0.01f) << entry.object->GetName();
    }
}

// Follows one child collider as rigid bodies come and go above it. After each change the same
// world points are probed, since moving to another body must not move the shape in the world.
TEST_F(Collider2DTest, CollidersLieOnTheNearestRigidBody)
{
    // No rigid body: the ground body, with the full transform in the shape.
    Korva::GameObject& parent = Placed("parent", 1.0f, 2.0f);
    Korva::GameObject& child = Placed("child", 3.0f, 2.0f, &parent);
    BoxCollider2D& childBox = Add<BoxCollider2D>(child);
    EXPECT_EQ(GetPhysicsGroundBody2D(), childBox.GetBody());
    EXPECT_EQ(nullptr, childBox.GetRigidbody());
    EXPECT_TRUE(childBox.OverlapPoint(Vector2f(3.0f, 2.0f)));

    // A rigid body on the parent takes the child's fixtures.
    Rigidbody2D& parentBody = Add<Rigidbody2D>(parent);
    // Without gravity the body stays where it is put, so the probe points hold.
    parentBody.SetGravityScale(0.0f);
    ASSERT_EQ(&parentBody, childBox.GetRigidbody());
    EXPECT_EQ(parentBody.GetBody(), childBox.GetBody());
    EXPECT_TRUE(childBox.OverlapPoint(Vector2f(3.0f, 2.0f)));
    // Marked only after the move to the parent's body, as that move makes new fixtures and would
    // lose the mark.
    MarkFixtures2D(childBox);

    // Moving the parent moves the body and rebuilds nothing; moving the child rebuilds at the new place.
    TransformOf(parent).SetPosition(Vector3f(1.0f, 5.0f, 0.0f));
    // The child's place relative to the body has not changed, so the old fixtures still fit. They
    // travel with the body from y = 2 to 5.
    EXPECT_FALSE(WasRebuilt2D(childBox));
    EXPECT_TRUE(childBox.OverlapPoint(Vector2f(3.0f, 5.0f)));
    // Now the child moves against its body, so the position held in the shape is out of date and
    // the fixtures must be made anew.
    TransformOf(child).SetPosition(Vector3f(6.0f, 5.0f, 0.0f));
    EXPECT_TRUE(WasRebuilt2D(childBox));
    EXPECT_TRUE(childBox.OverlapPoint(Vector2f(6.0f, 5.0f)));
    EXPECT_FALSE(childBox.OverlapPoint(Vector2f(3.0f, 5.0f)));

    // Its own rigid body wins; removing it moves the fixtures to the next body up.
    Rigidbody2D& childBody = Add<Rigidbody2D>(child);
    EXPECT_EQ(&childBody, childBox.GetRigidbody());
    DestroySingleComponent2D(childBody);
    EXPECT_EQ(&parentBody, childBox.GetRigidbody());
    // With the last rigid body gone the shape has to carry the whole world placement again, and
    // the point (6, 5) must still hit.
    DestroySingleComponent2D(parentBody);
    EXPECT_EQ(GetPhysicsGroundBody2D(), childBox.GetBody());
    EXPECT_TRUE(childBox.OverlapPoint(Vector2f(6.0f, 5.0f)));

    // An inactive ancestor's rigid body is passed over.
    Korva::GameObject& sleeping = Placed("inactive holder", 0.0f, 0.0f);
    Add<Rigidbody2D>(sleeping);
    sleeping.Deactivate(Korva::kNormalDeactivate);
    EXPECT_EQ(nullptr, Rigidbody2D::FindRigidbody(&sleeping, nullptr));

    // Tilt and scale squash the shape; the rotation about z stays on the body.
    Korva::GameObject& turned = Placed("turned", 20.0f, 0.0f);
    // A quaternion holds half the angle: 0.3926991 is pi / 8, which gives a turn of pi / 4 =
    // 0.7853982 about z.
    TransformOf(turned).SetRotation(Quaternionf(0.0f, 0.0f, std::sin(0.3926991f), std::cos(0.3926991f)));
    TransformOf(turned).SetLocalScale(Vector3f(2.0f, 1.0f, 1.0f));
    Rigidbody2D& turnedBody = Add<Rigidbody2D>(turned);
    BoxCollider2D& turnedBox = Add<BoxCollider2D>(turned);
    EXPECT_NEAR(0.7853982f, turnedBody.GetBody()->GetAngle(), 1e-5f);
    const b2PolygonShape& shape = *static_cast<const b2PolygonShape*>(turnedBox.GetFixtures()[0]->GetShape());
    // Scale (2, 1) on the unit box gives half sizes 1 and 0.5. Absolute values are used because
    // the test does not rely on which corner comes first.
    EXPECT_NEAR(1.0f, std::fabs(shape.m_vertices[0].x), 1e-5f);
    EXPECT_NEAR(0.5f, std::fabs(shape.m_vertices[0].y), 1e-5f);
}

// Compares the filter with a table and then changes layers, ignored pairs and the enabled state on
// one overlapping pair. In the table a pair touches exactly when one side is dynamic; a trigger
// touches by the same rule.
TEST_F(Collider2DTest, TheContactFilterDecidesWhichPairsTouch)
{
    enum Kind
    {
        kNoBody,
        kKinematic,
        kDynamic
    };
    struct Case
    {
        const char* name;
        Kind a;
        bool triggerA;
        Kind b;
        bool triggerB;
        bool touch;
    };
    const Case cases[] = {
        {"two without bodies", kNoBody, false, kNoBody, false, false},
        {"two triggers without bodies", kNoBody, true, kNoBody, true, false},
        {"two kinematic solids", kKinematic, false, kKinematic, false, false},
        {"dynamic on static", kDynamic, false, kNoBody, false, true},
        {"dynamic in a trigger", kDynamic, false, kNoBody, true, true},
        {"dynamic on kinematic", kDynamic, false, kKinematic, false, true},
        {"trigger without body and kinematic", kNoBody, true, kKinematic, false, false},
    };
    float x = 0.0f;
    for (const Case& c : cases)
    {
        // Cases stand 10 apart so that they cannot meet, while the two unit boxes of a case are
        // 0.5 apart and overlap.
        x += 10.0f;
        BoxCollider2D* boxes[2] = {nullptr, nullptr};
        const Kind kinds[2] = {c.a, c.b};
        const bool triggers[2] = {c.triggerA, c.triggerB};
        for (int i = 0; i < 2; ++i)
        {
            Korva::GameObject& object = Placed(c.name, x + 0.5f * (float)i, 0.0f);
            if (kinds[i] != kNoBody)
            {
                Rigidbody2D& body = Add<Rigidbody2D>(object);
                // Gravity is off so that a dynamic box does not fall out of the overlap before it
                // is checked.
                body.SetGravityScale(0.0f);
                body.SetIsKinematic(kinds[i] == kKinematic);
            }
            boxes[i] = &Add<BoxCollider2D>(object);
            boxes[i]->SetIsTrigger(triggers[i]);
        }
        // One step is enough for new fixtures, as Box2D looks for their pairs at the start of the
        // step. Pairs that come back after a filter change need two, as below.
        Step();
        EXPECT_EQ(c.touch, Touching(*boxes[0], *boxes[1])) << c.name;
    }

    // Layers, the enabled state and ignored pairs, either way round; a layer change re-filters at the next step.
    Korva::GameObject& floor = Placed("floor", 200.0f, 0.0f);
    BoxCollider2D& floorBox = Add<BoxCollider2D>(floor);
    Korva::GameObject& crate = Placed("crate", 200.0f, 0.5f);
    Add<Rigidbody2D>(crate).SetGravityScale(0.0f);
    BoxCollider2D& crateBox = Add<BoxCollider2D>(crate);
    Step();
    ASSERT_TRUE(Touching(floorBox, crateBox));
    // The matrix is stored in both directions, so row 5 bit 0 and row 0 bit 5 are cleared together
    // to keep it symmetric.
    m_Settings->m_LayerCollisionMatrix[5] &= ~(1u << 0);
    m_Settings->m_LayerCollisionMatrix[0] &= ~(1u << 5);
    crate.SetLayer(5);
    Step();
    EXPECT_FALSE(Touching(floorBox, crateBox));
    // A new pair is found at the end of a step and touches from the next one.
    crate.SetLayer(0);
    Step(2);
    EXPECT_TRUE(Touching(floorBox, crateBox));
    m_Settings->m_LayerCollisionMatrix[5] = 0xFFFFFFFFu;
    m_Settings->m_LayerCollisionMatrix[0] = 0xFFFFFFFFu;
    for (int order = 0; order < 2; ++order)
    {
        Physics2DManager::IgnoreSet& ignored = Manager().GetIgnoreSet();
        // The key is made from the pair in either order, and both queries below must find it. This
        // loop runs once for each order.
        ignored[Physics2DManager::MakeColliderPair(order == 0 ? &floorBox : &crateBox,
                                                   order == 0 ? &crateBox : &floorBox)] = 1;
        EXPECT_TRUE(Manager().GetIgnoreCollision(&crateBox, &floorBox));
        EXPECT_TRUE(Manager().GetIgnoreCollision(&floorBox, &crateBox));
        // The set was edited directly, so the existing contact knows nothing of it until the
        // collider asks for filtering again.
        crateBox.RecalculateContacts();
        Step();
        EXPECT_FALSE(Touching(floorBox, crateBox)) << order;
        // Removes the entries that name this collider, whichever place it has in the pair. The
        // reference taken above shows the live set, so it must now be empty.
        Manager().DestroyColliderIgnoreCollisions(order == 0 ? &floorBox : &crateBox);
        EXPECT_TRUE(ignored.empty());
        crateBox.RecalculateContacts();
        Step(2);
        EXPECT_TRUE(Touching(floorBox, crateBox)) << order;
    }
    // A collider paired with itself or with null counts as not ignored, and the query accepts
    // both.
    EXPECT_FALSE(Manager().GetIgnoreCollision(&crateBox, &crateBox));
    EXPECT_FALSE(Manager().GetIgnoreCollision(nullptr, &crateBox));
    crateBox.SetEnabled(false);
    // Disabling removes the fixtures at once, before the next step.
    EXPECT_TRUE(crateBox.GetFixtures().empty());
    Step();
    EXPECT_FALSE(Touching(floorBox, crateBox));
}

// Checks the order in which a fixture finds its material: the collider's own, then the default in
// the settings, then fixed values. It also shows that fixtures take the values when they are made,
// so changes are brought in by forcing a rebuild.
TEST_F(Collider2DTest, MaterialsGiveFrictionAndBounciness)
{
    PhysicsMaterial2D* odd = static_cast<PhysicsMaterial2D*>(
        Object::Produce(ClassID(PhysicsMaterial2D), 0, kMemBaseObject, kCreateObjectDefault));
    odd->SetFriction(-1.0f);
    odd->SetBounciness(200000.0f);
    // Brings the values into range: -1 becomes 0 and 200000 becomes 100000.
    odd->CheckConsistency();
    EXPECT_EQ(0.0f, odd->GetFriction());
    EXPECT_EQ(100000.0f, odd->GetBounciness());

    PhysicsMaterial2D* rough = static_cast<PhysicsMaterial2D*>(
        Object::Produce(ClassID(PhysicsMaterial2D), 0, kMemBaseObject, kCreateObjectDefault));
    rough->SetFriction(0.9f);
    rough->SetBounciness(0.8f);
    PhysicsMaterial2D* fallback = static_cast<PhysicsMaterial2D*>(
        Object::Produce(ClassID(PhysicsMaterial2D), 0, kMemBaseObject, kCreateObjectDefault));
    fallback->SetFriction(0.25f);
    fallback->SetBounciness(0.5f);

    // No material and no default: 0.4 and 0; the settings' default; the collider's own.
    Korva::GameObject& plain = Placed("plain", 0.0f, 0.0f);
    BoxCollider2D& plainBox = Add<BoxCollider2D>(plain);
    EXPECT_FLOAT_EQ(0.4f, plainBox.GetFixtures()[0]->GetFriction());
    EXPECT_EQ(0.0f, plainBox.GetFixtures()[0]->GetRestitution());
    m_Settings->m_DefaultMaterial = PPtr<PhysicsMaterial2D>(fallback);
    // The offset is changed to have the fixture made again; setting the default alone does not
    // reach one that exists.
    plainBox.SetOffset(Vector2f(0.5f, 0.0f));
    EXPECT_FLOAT_EQ(0.25f, plainBox.GetFixtures()[0]->GetFriction());
    EXPECT_FLOAT_EQ(0.5f, plainBox.GetFixtures()[0]->GetRestitution());
    // Cleared so that the crate below, which has no material, gets 0.4 and 0 for the mixing check.
    m_Settings->m_DefaultMaterial = PPtr<PhysicsMaterial2D>();

    // A changed material reaches the fixtures only when they are made again.
    plainBox.SetMaterial(PPtr<PhysicsMaterial2D>(rough));
    EXPECT_FLOAT_EQ(0.25f, plainBox.GetFixtures()[0]->GetFriction());
    plainBox.SetOffset(Vector2f(0.0f, 0.0f));
    EXPECT_FLOAT_EQ(0.9f, plainBox.GetFixtures()[0]->GetFriction());
    EXPECT_FLOAT_EQ(0.8f, plainBox.GetFixtures()[0]->GetRestitution());

    // Touching fixtures mix: friction sqrt(0.4 * 0.9) = 0.6, restitution max(0, 0.8).
    Korva::GameObject& crate = Placed("crate", 0.0f, 0.99f);
    Add<Rigidbody2D>(crate);
    Add<BoxCollider2D>(crate);
    Step();
    // These two boxes are the only fixtures in the world, so the head of the list is their
    // contact.
    b2Contact* contact = GetPhysicsWorld2D()->GetContactList();
    ASSERT_NE(nullptr, contact);
    EXPECT_FLOAT_EQ(0.6f, contact->GetFriction());
    EXPECT_FLOAT_EQ(0.8f, contact->GetRestitution());

    // Produced directly and attached to no game object, so the test has to destroy them itself.
    for (PhysicsMaterial2D* material : {odd, rough, fallback})
        DestroySingleObject(material);
}

// Feeds shapes that Box2D would reject or assert on. The collider is expected to end with no
// fixtures or fewer of them and to report why through GetShapeState.
TEST_F(Collider2DTest, ShapesAreCheckedBeforeTheLibrarySeesThem)
{
    // A tiny box welds to fewer than 3 points.
    BoxCollider2D& tiny = Add<BoxCollider2D>(Placed("tiny", 0.0f, 0.0f));
    tiny.SetSize(Vector2f(0.0001f, 0.0001f));
    EXPECT_TRUE(tiny.GetFixtures().empty());
    EXPECT_EQ(Collider2D::kShapeInvalid, tiny.GetShapeState());

    // A unit box turned 45 degrees on its own body: an axis-aligned square, the turn on the body.
    Korva::GameObject& turned = Placed("turned", 10.0f, 0.0f);
    TransformOf(turned).SetRotation(Quaternionf(0.0f, 0.0f, std::sin(0.3926991f), std::cos(0.3926991f)));
    Rigidbody2D& turnedBody = Add<Rigidbody2D>(turned);
    BoxCollider2D& turnedBox = Add<BoxCollider2D>(turned);
    // The box is built in the body's frame, so the corners stay at 0.5 on each axis; a turn
    // applied to the shape as well would put them at 0 and 0.7071.
    const b2PolygonShape& square = *static_cast<const b2PolygonShape*>(turnedBox.GetFixtures()[0]->GetShape());
    for (int i = 0; i < square.m_count; ++i)
    {
        EXPECT_NEAR(0.5f, std::fabs(square.m_vertices[i].x), 1e-5f);
        EXPECT_NEAR(0.5f, std::fabs(square.m_vertices[i].y), 1e-5f);
    }
    EXPECT_NEAR(0.7853982f, turnedBody.GetBody()->GetAngle(), 1e-5f);

    // A circle takes the larger absolute scale.
    Korva::GameObject& scaled = Placed("scaled", 20.0f, 0.0f);
    TransformOf(scaled).SetLocalScale(Vector3f(2.0f, -3.0f, 1.0f));
    CircleCollider2D& circle = Add<CircleCollider2D>(scaled);
    // The scale is (2, -3), the larger absolute value is 3, and 3 times the default radius 0.5
    // gives 1.5.
    EXPECT_FLOAT_EQ(1.5f, circle.GetFixtures()[0]->GetShape()->m_radius);

    // Edge points closer than the weld are dropped.
    EdgeCollider2D& edge = Add<EdgeCollider2D>(Placed("edge", 30.0f, 0.0f));
    const Vector2f welded[] = {Vector2f(0.0f, 0.0f), Vector2f(0.001f, 0.0f), Vector2f(1.0f, 0.0f)};
    // The second point is 0.001 from the first and is merged with it, which leaves one segment and
    // so one fixture.
    ASSERT_TRUE(edge.SetPoints(welded, 3));
    EXPECT_EQ(1u, edge.GetFixtures().size());
    const Vector2f one[] = {Vector2f(5.0f, 5.0f)};
    // A refused call changes nothing. The stored list still has three points, so welding affects
    // the fixtures and not the stored data.
    EXPECT_FALSE(edge.SetPoints(one, 1));
    EXPECT_EQ(3u, edge.GetPoints().size());

    // Polygons: collinear points, a first path of two points, a far point, a refused piece.
    Korva::GameObject& shapes = Placed("polygons", 40.0f, 0.0f);
    PolygonCollider2D& collinear = Polygon(shapes, {Collider2DTestPath({{0, 0}, {1, 0}, {2, 0}})});
    EXPECT_TRUE(collinear.GetFixtures().empty());
    EXPECT_EQ(Collider2D::kShapeInvalid, collinear.GetShapeState());
    // A first path with too few points leaves the whole collider empty, even though the second
    // path is a good triangle.
    PolygonCollider2D& shortFirst =
        Polygon(Placed("short first", 50.0f, 0.0f), {Collider2DTestPath({{0, 0}, {1, 0}}),
                                                     Collider2DTestPath({{0, 0}, {1, 0}, {0, 1}})});
    EXPECT_TRUE(shortFirst.GetFixtures().empty());
    PolygonCollider2D& far =
        Polygon(Placed("far", 60.0f, 0.0f), {Collider2DTestPath({{0, 0}, {1, 0}, {0, 1}}),
                                             Collider2DTestPath({{1e7f, 0}, {1e7f + 1, 0}, {1e7f, 1}})});
    // The path at 1e7 adds no fixture, while the triangle beside it survives with its area of 0.5.
    ASSERT_EQ(1u, far.GetFixtures().size());
    EXPECT_NEAR(0.5f, Collider2DTestArea(*far.GetFixtures()[0]), 1e-5f);
    // A piece whose points the validator welds beside a good triangle: that piece is refused.
    PolygonCollider2D& sliver =
        Polygon(Placed("sliver", 70.0f, 0.0f), {Collider2DTestPath({{0, 0}, {1, 0}, {0, 1}}),
                                                Collider2DTestPath({{3, 0}, {3.04f, 0}, {3, 1}})});
    // The points at 3 and 3.04 are 0.04 apart and merge, leaving two, which is no polygon. The
    // good triangle remains, so the state says that pieces were dropped rather than that the shape
    // is invalid.
    EXPECT_EQ(1u, sliver.GetFixtures().size());
    EXPECT_EQ(Collider2D::kShapePiecesDropped, sliver.GetShapeState());

    // The same size keeps the fixtures.
    MarkFixtures2D(turnedBox);
    // A new box already has size 1 x 1, so setting it again must leave the marked fixtures in
    // place.
    turnedBox.SetSize(Vector2f(1.0f, 1.0f));
    EXPECT_FALSE(WasRebuilt2D(turnedBox));
}

// The validator has to be at least as strict as Box2D, whose Set asserts on bad input. First come
// fixed cases at the limits, then random sets passed on to the library.
TEST_F(Collider2DTest, PolygonValidationAcceptsOnlyWhatTheLibraryCanBuild)
{
    struct Case
    {
        const char* name;
        std::vector<b2Vec2> points;
        bool accepted;
    };
    // Three to eight points can be accepted. The weld distance lies between the two close cases:
    // 0.04 merges two points, 0.06 keeps them apart. Collinear and nearly flat sets have too
    // little area. Order does not matter, since the hull is taken from the points.
    const Case cases[] = {
        {"triangle", {{0, 0}, {1, 0}, {0, 1}}, true},
        {"two points", {{0, 0}, {1, 0}}, false},
        {"nine points", {{0, 0}, {1, 0}, {2, 1}, {2, 2}, {1, 3}, {0, 3}, {-1, 2}, {-1, 1}, {-0.5f, 0.2f}}, false},
        {"welded to two", {{0, 0}, {1, 0}, {0.04f, 0.0f}}, false},
        {"just apart", {{0, 0}, {1, 0}, {0, 0.06f}}, true},
        {"collinear", {{0, 0}, {1, 0}, {2, 0}}, false},
        {"tiny area", {{0, 0}, {1, 0}, {0.5f, 0.0000001f}}, false},
        {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true},
        {"square, any order", {{1, 1}, {0, 0}, {0, 1}, {1, 0}}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.accepted, PolygonCollider2D::ValidatePolygonShape(c.points.data(), (int)c.points.size()))
            << c.name;

    // Every accepted random set goes through the library's own hull under its live assertions.
    std::mt19937 random(172);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    std::uniform_int_distribution<int> size(3, 8);
    int accepted = 0;
    for (int run = 0; run < 3000; ++run)
    {
        b2Vec2 points[8];
        const int count = size(random);
        // Every third run shrinks the points to 0.05 and every fifth flattens y to a hundredth, so
        // that sets near the weld distance and nearly collinear ones turn up often. Runs divisible
        // by 15 get both.
        const float scale = run % 3 == 0 ? 0.05f : 1.0f;
        for (int i = 0; i < count; ++i)
            points[i].Set(coordinate(random) * scale, coordinate(random) * scale * (run % 5 == 0 ? 0.01f : 1.0f));
        if (!PolygonCollider2D::ValidatePolygonShape(points, count))
            continue;
        b2PolygonShape shape;
        shape.Set(points, count);
        ++accepted;
    }
    // Without this, a validator that refused everything would pass, as the loop would never reach
    // the library.
    EXPECT_GT(accepted, 1000);
}

// Shoots balls from above and below at an edge drawn in both directions. An edge that collided on
// one side only would let one ball of each pair through.
TEST_F(Collider2DTest, AnEdgeStopsBallsFromEitherSide)
{
    m_Settings->m_Gravity = Vector2f(0.0f, 0.0f);
    // The setting alone does not change the running world; this call hands the new gravity to
    // Box2D.
    m_Settings->UpdateBox2DGravity();
    for (int reversed = 0; reversed < 2; ++reversed)
    {
        const float x = 100.0f * (float)(reversed + 1);
        EdgeCollider2D& edge = Add<EdgeCollider2D>(Placed("edge", x, 0.0f));
        const Vector2f points[2] = {Vector2f(reversed ? 5.0f : -5.0f, 0.0f), Vector2f(reversed ? -5.0f : 5.0f, 0.0f)};
        edge.SetPoints(points, 2);
        for (float side : {1.0f, -1.0f})
        {
            // The two balls are kept at x - 2 and x + 2, both over the edge's 10 units but clear
            // of each other, because the first one is still there when the second is launched.
            Korva::GameObject& ball = Placed("ball", x + side * 2.0f, side * 2.0f);
            Rigidbody2D& body = Add<Rigidbody2D>(ball);
            Add<CircleCollider2D>(ball);
            body.GetBody()->SetLinearVelocity(b2Vec2(0.0f, -side * 5.0f));
            // 50 steps of 0.02 seconds at speed 5 would carry the ball 5 units, from 2 well past
            // the line. It must stop at its radius, 0.5, on the side it came from.
            Step(50);
            EXPECT_NEAR(side * 0.5f, TransformOf(ball).GetPosition().y, 0.05f) << reversed << " " << side;
        }
    }
}

// Separates changes that need new fixtures from those that do not, and shows that fixtures already
// made keep the global settings of their time.
TEST_F(Collider2DTest, RebuildsHappenOnlyForRealChanges)
{
    Korva::GameObject& object = Placed("object", 0.0f, 0.0f);
    BoxCollider2D& box = Add<BoxCollider2D>(object);
    MarkFixtures2D(box);
    // A shift of 0.000001 is below what counts as a change, so noise in the offset does not cost a
    // rebuild.
    box.SetOffset(Vector2f(0.000001f, 0.0f));
    EXPECT_FALSE(WasRebuilt2D(box));
    box.SetOffset(Vector2f(0.1f, 0.0f));
    EXPECT_TRUE(WasRebuilt2D(box));
    // The rebuild brought the density back to 1, so the mark must be set again before the next
    // check.
    MarkFixtures2D(box);
    TransformOf(object).SetLocalScale(Vector3f(2.0f, 2.0f, 1.0f));
    EXPECT_TRUE(WasRebuilt2D(box));

    // Shapes take the skin radius and the velocity threshold current at their creation.
    const float oldRadius = box.GetFixtures()[0]->GetShape()->m_radius;
    m_Settings->m_MinPenetrationForPenalty = 0.05f;
    m_Settings->m_VelocityThreshold = 3.0f;
    // Passes the changed settings on to Box2D. Colliders made after this call take the new values,
    // while the first box keeps its old radius until something rebuilds it.
    m_Settings->UpdateBox2DProperties();
    BoxCollider2D& later = Add<BoxCollider2D>(Placed("later", 10.0f, 0.0f));
    EXPECT_FLOAT_EQ(0.05f, later.GetFixtures()[0]->GetShape()->m_radius);
    EXPECT_FLOAT_EQ(3.0f, later.GetFixtures()[0]->GetRestitutionThreshold());
    EXPECT_EQ(oldRadius, box.GetFixtures()[0]->GetShape()->m_radius);
    m_Settings->Reset();
}

namespace
{
// Older stored boxes: version 1 with "m_Center" after the size.
struct StoredVersion1Box2D
{
    Vector2f size{2.0f, 3.0f};
    Vector2f center{2.0f, 3.0f};
    static const char* GetTypeString() { return "BoxCollider2D"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(size, "m_Size");
        transfer.Transfer(center, "m_Center");
    }
};

// Holds the polygon alone and sets no version, so the reader has to fill a collider from a stream
// without the base fields.
struct StoredOldPolygon2D
{
    Polygon2D poly;
    static const char* GetTypeString() { return "PolygonCollider2D"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(poly, "m_Poly");
    }
};

// Lets the store-and-read helper fill a live component: the read goes straight to the collider's
// own Transfer under its class name. The collider is borrowed and must outlive the holder.
template<class T>
struct Collider2DHolder
{
    T* collider;
    static const char* GetTypeString() { return T::GetClassStringStatic(); }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        collider->Transfer(transfer);
    }
};
}

// Reads old layouts into current colliders, then checks the repairs of bad values and the shape of
// the default polygon. For boxes the old "m_Center" must arrive as the offset.
TEST_F(Collider2DTest, OlderStoredFormsLoad)
{
    struct Case
    {
        Vector2f center;
        Vector2f expected;
    };
    // In the second case one NaN component discards the whole centre: the offset becomes (0, 0)
    // and the good 3 is not kept.
    for (const Case& c : {Case{Vector2f(2.0f, 3.0f), Vector2f(2.0f, 3.0f)},
                          Case{Vector2f(std::numeric_limits<float>::quiet_NaN(), 3.0f), Vector2f(0.0f, 0.0f)}})
    {
        StoredVersion1Box2D stored;
        stored.center = c.center;
        BoxCollider2D& box = Add<BoxCollider2D>(Placed("old box", 0.0f, 0.0f, nullptr));
        Collider2DHolder<BoxCollider2D> holder{&box};
        StoreAndSafeRead(stored, holder, false);
        EXPECT_EQ(c.expected, box.GetOffset());
        EXPECT_EQ(Vector2f(2.0f, 3.0f), box.GetSize());
    }

    StoredOldPolygon2D stored;
    const Vector2f triangle[] = {Vector2f(0, 0), Vector2f(3, 0), Vector2f(0, 3)};
    stored.poly.SetPoints(triangle, 3);
    PolygonCollider2D& polygon = Add<PolygonCollider2D>(Placed("old polygon", 0.0f, 0.0f));
    Collider2DHolder<PolygonCollider2D> holder{&polygon};
    StoreAndSafeRead(stored, holder, false);
    // The stored triangle replaces the path the new collider started with; it is not added to it.
    ASSERT_EQ(1u, polygon.GetPoly().GetPathCount());
    EXPECT_EQ(Vector2f(3, 0), polygon.GetPoly().GetPath(0)[1]);

    // Repairs: a box size that is not finite, a circle radius out of range.
    BoxCollider2D& box = Add<BoxCollider2D>(Placed("repaired", 0.0f, 0.0f));
    box.SetSize(Vector2f(std::numeric_limits<float>::infinity(), 2.0f));
    box.CheckConsistency();
    // One bad component resets both, so the valid height 2 also goes back to 1.
    EXPECT_EQ(Vector2f(1.0f, 1.0f), box.GetSize());
    CircleCollider2D& circle = Add<CircleCollider2D>(Placed("circle", 0.0f, 0.0f));
    circle.SetRadius(2e6f);
    // The setter limits the radius by itself, without a call to CheckConsistency: 2e6 becomes 1e6.
    EXPECT_EQ(1000000.0f, circle.GetRadius());

    // The default pentagon: first point straight above the offset, clockwise.
    PolygonCollider2D& pentagon = Add<PolygonCollider2D>(Placed("pentagon", 0.0f, 0.0f));
    // The size (2, 2) acts as a radius around the offset (1, 1), so the first point is at (1, 1 +
    // 2) = (1, 3). The next one lies to its right, which makes the path clockwise.
    pentagon.CreatePrimitive(5, Vector2f(2.0f, 2.0f), Vector2f(1.0f, 1.0f), true);
    const Polygon2DPath& path = pentagon.GetPoly().GetPath(0);
    ASSERT_EQ(5u, path.size());
    EXPECT_FLOAT_EQ(1.0f, path[0].x);
    EXPECT_FLOAT_EQ(3.0f, path[0].y);
    EXPECT_GT(path[1].x, 1.0f);
    EXPECT_FALSE(pentagon.GetFixtures().empty());
}

// The manager's own write-back switches the shape classes' transform messages off, and only theirs.
TEST_F(Collider2DTest, TransformMessagesAreSwitchedForTheShapeClassesOnly)
{
    MessageHandler& handler = *Korva::GameObject::GetMessageHandler();
    const int shapes[] = {ClassID(CircleCollider2D), ClassID(PolygonCollider2D), ClassID(BoxCollider2D),
                          ClassID(EdgeCollider2D)};
    for (int classID : shapes)
        EXPECT_TRUE(handler.HasMessageCallback(classID, kTransformChanged.messageID)) << classID;
    Manager().SetTransformMessageEnabled(false);
    for (int classID : shapes)
        EXPECT_FALSE(handler.HasMessageCallback(classID, kTransformChanged.messageID)) << classID;
    EXPECT_TRUE(handler.HasMessageCallback(ClassID(Rigidbody2D), kTransformChanged.messageID));
    // The handler is shared by all game objects, so leaving the messages off would also stop shape
    // updates in whatever runs later.
    Manager().SetTransformMessageEnabled(true);
    for (int classID : shapes)
        EXPECT_TRUE(handler.HasMessageCallback(classID, kTransformChanged.messageID)) << classID;

    // During a step a child collider moved by its parent's write-back is not rebuilt.
    Korva::GameObject& parent = Placed("parent", 0.0f, 0.0f);
    Rigidbody2D& body = Add<Rigidbody2D>(parent);
    // Gravity is off so that the set velocity alone decides how far the parent goes.
    body.SetGravityScale(0.0f);
    Korva::GameObject& child = Placed("child", 0.0f, 1.0f, &parent);
    BoxCollider2D& box = Add<BoxCollider2D>(child);
    MarkFixtures2D(box);
    body.GetBody()->SetLinearVelocity(b2Vec2(10.0f, 0.0f));
    Step(3);
    EXPECT_FALSE(WasRebuilt2D(box));
    // 3 steps of 0.02 seconds at speed 10 make 0.6. The child has followed its parent in the
    // world, yet its fixtures are the old ones, since its place on the body is the same.
    EXPECT_NEAR(0.6f, TransformOf(child).GetPosition().x, 1e-5f);
}

// The odd rule cuts a hole with an inner contour of either winding; pieces are convex, counter-clockwise and within
// the vertex limit.
TEST(Collider2DTessellatorTest, OddRuleGivesConvexPiecesWithinTheLimit)
{
    struct Case
    {
        const char* name;
        bool innerReversed;
        int maxVertices;
    };
    // The third case limits pieces to three corners, which leaves no room for joining triangles.
    for (const Case& c : {Case{"same winding", false, 8}, Case{"reversed", true, 8}, Case{"triangles", false, 3}})
    {
        Tessellator tessellator;
        const Vector2f outer[] = {Vector2f(-2, -2), Vector2f(2, -2), Vector2f(2, 2), Vector2f(-2, 2)};
        std::vector<Vector2f> inner = {Vector2f(-1, -1), Vector2f(1, -1), Vector2f(1, 1), Vector2f(-1, 1)};
        if (c.innerReversed)
            std::reverse(inner.begin(), inner.end());
        tessellator.AddContour(outer, sizeof(Vector2f), 4);
        tessellator.AddContour(inner.data(), sizeof(Vector2f), inner.size());
        ASSERT_TRUE(tessellator.TessellateOddConvex(c.maxVertices)) << c.name;
        const std::vector<Vector2f>& v = tessellator.GetVertices();
        double area = 0.0;
        for (const std::vector<int>& piece : tessellator.GetPolygons())
        {
            EXPECT_LE((int)piece.size(), c.maxVertices) << c.name;
            EXPECT_GE(piece.size(), 3u) << c.name;
            double pieceArea = 0.0;
            for (size_t i = 0; i < piece.size(); ++i)
            {
                const Vector2f& a = v[piece[i]];
                const Vector2f& b = v[piece[(i + 1) % piece.size()]];
                const Vector2f& d = v[piece[(i + 2) % piece.size()]];
                // Signed area by the shoelace formula, in doubles to suit the tolerance of 1e-6. A
                // clockwise piece would count as negative and pull the sum below 16 - 4 = 12.
                pieceArea += 0.5 * ((double)a.x * b.y - (double)b.x * a.y);
                // Strictly positive at each corner, so a piece with three points in a line fails
                // as well as one that turns inward.
                EXPECT_GT((b.x - a.x) * (d.y - b.y) - (b.y - a.y) * (d.x - b.x), 0.0f) << c.name;
            }
            area += pieceArea;
        }
        EXPECT_NEAR(12.0, area, 1e-6) << c.name;
        // With a limit of three each polygon is one triangle. With eight, some triangles must have
        // been joined, so there are fewer polygons than triangles.
        if (c.maxVertices == 3)
            EXPECT_EQ(tessellator.GetTriangles().size() / 3, tessellator.GetPolygons().size());
        else
            EXPECT_LT(tessellator.GetPolygons().size(), tessellator.GetTriangles().size() / 3) << c.name;
    }
}

// Without renderer bounds a smart reset keeps the box, circle and edge as they are; the polygon takes the default
// pentagon.
TEST_F(Collider2DTest, SmartResetWithoutBoundsKeepsTheShapes)
{
    // The object has no renderer, so there are no bounds to fit. The four colliders can share it
    // because each reset is checked on its own shape.
    Korva::GameObject& object = Placed("bare", 0.0f, 0.0f);
    BoxCollider2D& box = Add<BoxCollider2D>(object);
    box.SetSize(Vector2f(3.0f, 4.0f));
    box.SmartReset();
    EXPECT_EQ(Vector2f(3.0f, 4.0f), box.GetSize());
    CircleCollider2D& circle = Add<CircleCollider2D>(object);
    circle.SetRadius(2.0f);
    circle.SmartReset();
    EXPECT_EQ(2.0f, circle.GetRadius());
    EdgeCollider2D& edge = Add<EdgeCollider2D>(object);
    edge.SmartReset();
    EXPECT_EQ(Vector2f(-0.5f, 0.0f), edge.GetPoints()[0]);
    // Starts from a triangle, so the five points found after the reset can only come from the
    // reset and not from the shape a new collider has.
    PolygonCollider2D& polygon = Polygon(object, {Collider2DTestPath({{0, 0}, {1, 0}, {0, 1}})});
    polygon.SmartReset();
    ASSERT_EQ(1u, polygon.GetPoly().GetPathCount());
    ASSERT_EQ(5u, polygon.GetPoly().GetPath(0).size());
    EXPECT_FLOAT_EQ(0.0f, polygon.GetPoly().GetPath(0)[0].x);
    // The default pentagon has radius 1 around the origin, with its first point at the top, (0,
    // 1).
    EXPECT_FLOAT_EQ(1.0f, polygon.GetPoly().GetPath(0)[0].y);
}
