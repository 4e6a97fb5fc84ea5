// 2D physics faults found in review: material values past their limits, contacts of multi-piece colliders told
// from either side, and bodies, colliders and joints cleaned up while the world steps.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <box2d/box2d.h>

#include "Rigidbody2DWorld.h"
#include "Runtime/Allocator/AllocationCalls.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/ColliderShapes2D.h"
#include "Runtime/Physics2D/CollisionListener2D.h"
#include "Runtime/Physics2D/Joint2D.h"
#include "Runtime/Physics2D/Physics2DMaterial.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
const float kNaN2D = std::numeric_limits<float>::quiet_NaN();
const float kInf2D = std::numeric_limits<float>::infinity();

class Physics2DReviewFaults : public Rigidbody2DWorld
{
protected:
    static CollisionListener2D& Listener() { return GetPhysics2DState().listener; }

    Korva::GameObject& Box(const char* name, const Vector2f& position, const Vector2f& size, bool body)
    {
        Korva::GameObject& object = NewObject(name);
        TransformOf(object).SetPosition(Vector3f(position.x, position.y, 0.0f));
        if (body)
            Add<Rigidbody2D>(object);
        Add<BoxCollider2D>(object).SetSize(size);
        return object;
    }

    // A polygon collider on a game object at height y, on a body when asked.
    PolygonCollider2D& Polygon(const char* name, float y, bool body)
    {
        Korva::GameObject& object = NewObject(name);
        TransformOf(object).SetPosition(Vector3f(0.0f, y, 0.0f));
        if (body)
            Add<Rigidbody2D>(object);
        return Add<PolygonCollider2D>(object);
    }
    // One square path (side 1) per centre.
    static void SetSquares(PolygonCollider2D& polygon, const std::vector<Vector2f>& centres)
    {
        polygon.GetPoly().SetPathCount(centres.size());
        for (size_t i = 0; i < centres.size(); ++i)
        {
            Polygon2DPath path;
            const Vector2f c = centres[i];
            for (const Vector2f& p : {Vector2f(c.x - 0.5f, c.y - 0.5f), Vector2f(c.x + 0.5f, c.y - 0.5f),
                                      Vector2f(c.x + 0.5f, c.y + 0.5f), Vector2f(c.x - 0.5f, c.y + 0.5f)})
                path.push_back(p);
            polygon.GetPoly().SetPath(i, path);
        }
        polygon.RefreshPoly();
    }
};

// Forwards to the engine's listener; the first contact that begins runs the test's action inside the step.
class StepActionListener : public b2ContactListener
{
public:
    explicit StepActionListener(std::function<void()> action) : m_Action(std::move(action)) {}
    void BeginContact(b2Contact* contact) override
    {
        GetPhysics2DState().listener.BeginContact(contact);
        if (m_Action)
        {
            std::function<void()> action = std::move(m_Action);
            m_Action = nullptr;
            ASSERT_TRUE(GetPhysicsWorld2D()->IsLocked());
            action();
        }
    }
    void EndContact(b2Contact* contact) override { GetPhysics2DState().listener.EndContact(contact); }
    void PreSolve(b2Contact* contact, const b2Manifold* oldManifold) override
    {
        GetPhysics2DState().listener.PreSolve(contact, oldManifold);
    }

private:
    std::function<void()> m_Action;
};

int FixtureCount(b2Body& body)
{
    int count = 0;
    for (b2Fixture* fixture = body.GetFixtureList(); fixture != nullptr; fixture = fixture->GetNext())
        ++count;
    return count;
}

// No body, fixture or joint of the world names one of the given (freed) components.
void ExpectNoneNamed(const std::vector<const void*>& gone)
{
    auto named = [&gone](uintptr_t owner) {
        for (const void* component : gone)
            if (owner == reinterpret_cast<uintptr_t>(component))
                return true;
        return false;
    };
    for (b2Body* body = GetPhysicsWorld2D()->GetBodyList(); body != nullptr; body = body->GetNext())
    {
        EXPECT_FALSE(named(body->GetUserData().pointer)) << "a body outlived its rigid body";
        for (b2Fixture* fixture = body->GetFixtureList(); fixture != nullptr; fixture = fixture->GetNext())
            EXPECT_FALSE(named(fixture->GetUserData().pointer)) << "a fixture outlived its collider";
    }
    for (b2Joint* joint = GetPhysicsWorld2D()->GetJointList(); joint != nullptr; joint = joint->GetNext())
        EXPECT_FALSE(named(joint->GetUserData().pointer)) << "a joint outlived its component";
}
}

TEST_F(Physics2DReviewFaults, MaterialSettersKeepTheStoredLimits)
{
    PhysicsMaterial2D* material = static_cast<PhysicsMaterial2D*>(
        Object::Produce(ClassID(PhysicsMaterial2D), 0, kMemBaseObject, kCreateObjectDefault));
    struct Case
    {
        float given, kept;
    };
    const Case cases[] = {{0.6f, 0.6f}, {-1.0f, 0.0f}, {200000.0f, 100000.0f}, {kNaN2D, 0.0f},
                          {kInf2D, 100000.0f}, {-kInf2D, 0.0f}};
    for (const Case& c : cases)
    {
        material->SetFriction(c.given);
        material->SetBounciness(c.given);
        EXPECT_EQ(c.kept, material->GetFriction()) << c.given;
        EXPECT_EQ(c.kept, material->GetBounciness()) << c.given;
    }
    DestroySingleObject(material);
}

// A plank of three pieces on a floor of three pieces: the library orders each contact's fixtures by its own ids, so
// the pieces' contacts come in both orders; every one must be told from the record's collider.
TEST_F(Physics2DReviewFaults, MultiPieceContactsKeepOneSide)
{
    // The plank's first piece takes the lowest id; made again after the floor, its pieces take ids below and above
    // the floor's.
    const std::vector<Vector2f> three = {Vector2f(-1.1f, 0), Vector2f(0, 0), Vector2f(1.1f, 0)};
    PolygonCollider2D& plank = Polygon("Plank", 1.05f, true);
    SetSquares(plank, {Vector2f(0, 0)});
    PolygonCollider2D& floor = Polygon("Floor", 0.0f, false);
    SetSquares(floor, three);
    SetSquares(plank, three);
    ASSERT_EQ(3u, floor.GetFixtures().size());
    ASSERT_EQ(3u, plank.GetFixtures().size());

    bool floorFirst = false, plankFirst = false;
    for (int step = 0; step < 30; ++step)
    {
        Step();
        for (b2Contact* c = GetPhysicsWorld2D()->GetContactList(); c != nullptr; c = c->GetNext())
        {
            if (!c->IsTouching())
                continue;
            const bool aIsFloor = c->GetFixtureA()->GetUserData().pointer == reinterpret_cast<uintptr_t>(&floor);
            (aIsFloor ? floorFirst : plankFirst) = true;
        }
        ASSERT_LE(Listener().GetRecords().size(), 1u);
        if (Listener().GetRecords().empty())
            continue;
        const Collision2D& record = Listener().GetRecords().begin()->second;
        if (record.m_ContactCount == 0)
            continue;
        // From the record's collider towards the other: up from the floor, down from the plank.
        const float expected = record.m_Collider == &floor ? 1.0f : -1.0f;
        EXPECT_NEAR(expected, record.m_Normal.y, 1e-3f) << "step " << step;
        // The plank falls onto the floor: it moves down seen from the floor.
        if (std::fabs(record.m_RelativeVelocity.y) > 1e-3f)
        {
            EXPECT_LT(record.m_RelativeVelocity.y * expected, 0.0f) << "step " << step;
        }
    }
    ASSERT_TRUE(floorFirst && plankFirst) << "the scene no longer makes contacts of both fixture orders";
}

// Destroying game objects from inside the step (the world is locked): the library objects go when the step has
// ended, none of them names a freed component meanwhile, and the remaining colliders are made again.
TEST_F(Physics2DReviewFaults, CleanupDuringTheStepWaitsForItsEnd)
{
    struct Case
    {
        const char* name;
        bool destroyBody; // the body alone, the collider staying (made again on the ground)
    };
    for (const Case& c : {Case{"game object", false}, Case{"rigid body only", true}})
    {
        SCOPED_TRACE(c.name);
        Korva::GameObject& floor = Box("Floor", Vector2f(0, 0), Vector2f(10, 1), false);
        Korva::GameObject& crate = Box("Crate", Vector2f(0, 0.9f), Vector2f(1, 1), true);
        Korva::GameObject& anchor = Box("Anchor", Vector2f(3, 3), Vector2f(1, 1), true);
        // The anchor hangs on the crate: its joint goes with the crate's body.
        HingeJoint2D& hinge = Add<HingeJoint2D>(anchor);
        hinge.SetConnectedRigidBody(PPtr<Rigidbody2D>(crate.QueryComponent<Rigidbody2D>()));
        hinge.ReCreate(false);
        ASSERT_NE(nullptr, hinge.GetJoint());
        ASSERT_EQ(1, GetPhysicsWorld2D()->GetJointCount());
        const int before = GetPhysicsWorld2D()->GetBodyCount();
        Rigidbody2D* body = crate.QueryComponent<Rigidbody2D>();
        const std::vector<const void*> gone =
            c.destroyBody ? std::vector<const void*>{body}
                          : std::vector<const void*>{body, crate.QueryComponent<BoxCollider2D>()};

        LogRecorder log;
        StepActionListener action([&] {
            DestroyObjectHighLevel(c.destroyBody ? static_cast<Object*>(body) : static_cast<Object*>(&crate));
            ExpectNoneNamed(gone);
        });
        GetPhysicsWorld2D()->SetContactListener(&action);
        Step();
        GetPhysicsWorld2D()->SetContactListener(&GetPhysics2DState().listener);
        for (const LogRecorder::Entry& entry : log.Entries())
            ADD_FAILURE() << entry.text;

        EXPECT_EQ(before - 1, GetPhysicsWorld2D()->GetBodyCount());
        EXPECT_EQ(0, GetPhysicsWorld2D()->GetJointCount());
        EXPECT_EQ(nullptr, hinge.GetJoint());
        if (c.destroyBody)
        {
            // The crate's collider stays, now on the ground body.
            BoxCollider2D* box = crate.QueryComponent<BoxCollider2D>();
            ASSERT_EQ(1u, box->GetFixtures().size());
            EXPECT_EQ(GetPhysicsGroundBody2D(), box->GetFixtures()[0]->GetBody());
        }
        Step(3);
        for (Korva::GameObject* object : {&floor, &anchor})
            DestroyObjectHighLevel(object);
        if (c.destroyBody)
            DestroyObjectHighLevel(&crate);
        EXPECT_EQ(1, GetPhysicsWorld2D()->GetBodyCount());
    }
}

// Mass data the library refuses or resets while the world steps (a mass set in a contact callback, a collider
// destroyed there) are given at the start of the next step; a body nobody touched keeps its own.
TEST_F(Physics2DReviewFaults, MassDataChangedDuringTheStepApplyAtTheNextOne)
{
    struct Case
    {
        const char* name;
        bool destroyChildCollider; // else the mass is set to 7
    };
    for (const Case& c : {Case{"mass set", false}, Case{"collider destroyed", true}})
    {
        SCOPED_TRACE(c.name);
        Korva::GameObject& floor = Box("Floor", Vector2f(0, 0), Vector2f(10, 1), false);
        Korva::GameObject& crate = Box("Crate", Vector2f(0, 0.9f), Vector2f(1, 1), true);
        Korva::GameObject& part = NewObject("Part", &crate);
        Add<BoxCollider2D>(part).SetSize(Vector2f(1, 1));
        Korva::GameObject& other = Box("Other", Vector2f(4, 0.9f), Vector2f(1, 1), true);
        Rigidbody2D& body = *crate.QueryComponent<Rigidbody2D>();
        Rigidbody2D& untouched = *other.QueryComponent<Rigidbody2D>();
        body.SetMass(5.0f);
        untouched.SetMass(5.0f);
        ASSERT_EQ(2, FixtureCount(*body.GetBody()));
        const float otherInertia = untouched.GetBody()->GetInertia();

        StepActionListener action([&] {
            if (c.destroyChildCollider)
                DestroyObjectHighLevel(part.QueryComponent<BoxCollider2D>());
            else
                body.SetMass(7.0f);
        });
        GetPhysicsWorld2D()->SetContactListener(&action);
        Step();
        GetPhysicsWorld2D()->SetContactListener(&GetPhysics2DState().listener);
        Step();
        const float mass = c.destroyChildCollider ? 5.0f : 7.0f;
        EXPECT_FLOAT_EQ(mass, body.GetBody()->GetMass());
        EXPECT_FALSE(body.IsMassDataPending());
        if (c.destroyChildCollider)
        {
            ASSERT_EQ(1, FixtureCount(*body.GetBody()));
            // One centred 1 x 1 box of mass 5, as the other crate.
            EXPECT_NEAR(otherInertia, body.GetBody()->GetInertia(), 1e-4f);
        }
        EXPECT_FLOAT_EQ(5.0f, untouched.GetBody()->GetMass());
        EXPECT_FLOAT_EQ(otherInertia, untouched.GetBody()->GetInertia());
        for (Korva::GameObject* object : {&floor, &crate, &other})
            DestroyObjectHighLevel(object);
    }
}

// Boxes resting and falling on a floor: once contacts are made, a step through the manager (write-back, contact
// reports, mass data) asks the memory manager for nothing.
TEST_F(Physics2DReviewFaults, ASteadyStepAllocatesNothing)
{
    std::vector<Korva::GameObject*> objects;
    objects.push_back(&Box("Floor", Vector2f(0, 0), Vector2f(20, 1), false));
    for (int i = 0; i < 6; ++i)
        objects.push_back(&Box("Crate", Vector2f(-6.0f + 2.0f * (float)i, 0.9f + (float)(i % 2)), Vector2f(1, 1), true));
    Step(30);
    const size_t before = GetThreadAllocationCalls();
    Step();
    EXPECT_EQ(GetThreadAllocationCalls() - before, 0u);
    for (Korva::GameObject* object : objects)
        DestroyObjectHighLevel(object);
}
