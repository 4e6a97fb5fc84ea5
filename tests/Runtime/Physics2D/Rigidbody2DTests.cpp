/*
 * Checks the Rigidbody2D and ConstantForce2D components against the Box2D body behind them: mass
 * data, clamping, forces, root motion, stored form and lifetime. The tests change the component,
 * its transform or the raw body, run fixed steps with Step, and then read the body and the
 * transform to see which side won. Transform changes go to the body at once, while the body's pose
 * goes back to the transform during a step. A component on an inactive object has no body, which
 * the tests of stored values make use of.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Rigidbody2DWorld.h"
#include "Runtime/Animation/RootMotionData.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Physics2D/ConstantForce2D.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
const float kRigidbody2DPi = 3.14159265f;

// Quaternion of a turn about z, built from the half angle: for 90 degrees z and w are both about
// 0.7071.
Quaternionf RotationZ2DTest(float angle)
{
    return Quaternionf(0.0f, 0.0f, std::sin(angle * 0.5f), std::cos(angle * 0.5f));
}

// A turn about x tilts an object out of the 2D plane and adds nothing to its body angle.
Quaternionf RotationX2DTest(float angle)
{
    return Quaternionf(std::sin(angle * 0.5f), 0.0f, 0.0f, std::cos(angle * 0.5f));
}

// Box2D reports the inertia about the body origin, so the share of the offset centre, mass times
// squared distance, is taken off. With mass 5 and the centre at (1, 0) that is 25/3 - 5 = 10/3.
float CentralInertia2D(const b2Body& body)
{
    const b2Vec2 center = body.GetLocalCenter();
    return body.GetInertia() - body.GetMass() * b2Dot(center, center);
}

// Creates a body while the world steps: the guard refuses it.
class Rigidbody2DCreatingListener : public b2ContactListener
{
public:
    // Box2D calls this from inside its step, while the world is locked, which is the moment the
    // test needs.
    void BeginContact(b2Contact*) override
    {
        if (target != nullptr)
        {
            target->Create();
            created = target->GetBody() != nullptr;
        }
    }
    Rigidbody2D* target = nullptr;
    bool created = false;
};

class Rigidbody2DTest : public Rigidbody2DWorld
{
protected:
    // A dynamic body at (x, y) with a centred 2 x 2 box, no gravity.
    Rigidbody2D& FloatingBox(const char* name, float x = 0.0f, float y = 0.0f)
    {
        Korva::GameObject& object = NewObject(name);
        TransformOf(object).SetPosition(Vector3f(x, y, 0.0f));
        // The transform is placed first because the body takes its pose from it when it is made.
        Rigidbody2D& rigidbody = Add<Rigidbody2D>(object);
        AddBoxFixture(rigidbody, 1.0f, 1.0f);
        rigidbody.SetGravityScale(0.0f);
        // Adding a fixture makes Box2D compute the mass from the densities; this puts the
        // component's mass back.
        rigidbody.ApplyMassData();
        return rigidbody;
    }
};
}

// The component's mass overrides what the fixtures would give, and the inertia is scaled along
// with it. A 2 x 2 box of mass 5 has 5 · (4 + 4) / 12 = 10/3.
TEST_F(Rigidbody2DTest, MassDataFollowTheComponent)
{
    // Centred 2 x 2 box of mass 5: inertia 8/3 scaled by 5/4; a sensor counts for nothing.
    Rigidbody2D& box = FloatingBox("box");
    box.SetMass(5.0f);
    b2Body& body = *box.GetBody();
    EXPECT_FLOAT_EQ(5.0f, body.GetMass());
    EXPECT_FLOAT_EQ(10.0f / 3.0f, body.GetInertia());
    AddBoxFixture(box, 3.0f, 3.0f, b2Vec2(4.0f, 0.0f), true);
    box.ApplyMassData();
    EXPECT_FLOAT_EQ(5.0f, body.GetMass());
    EXPECT_FLOAT_EQ(10.0f / 3.0f, body.GetInertia());
    // If the sensor counted, the centre would have moved towards x 4.
    EXPECT_EQ(b2Vec2(0.0f, 0.0f), body.GetLocalCenter());

    // Fixed angle: no rotational inertia, torques do nothing.
    box.SetFixedAngle(true);
    EXPECT_EQ(0.0f, body.GetInertia());
    // Both modes are tried since they take different paths: an impulse changes the velocity at
    // once, a force waits for the step.
    box.AddTorque(100.0f, kForceMode2DImpulse);
    box.AddTorque(100.0f, kForceMode2DForce);
    Step();
    EXPECT_EQ(0.0f, body.GetAngularVelocity());
    box.SetFixedAngle(false);
    EXPECT_FLOAT_EQ(10.0f / 3.0f, body.GetInertia());

    // Off-centre box: the library shifts the inertia itself and accepts the central value.
    Rigidbody2D& offset = FloatingBox("offset", 10.0f);
    b2Body& offsetBody = *offset.GetBody();
    // Takes away the centred box that FloatingBox added, so that the new one alone decides the
    // centre.
    offsetBody.DestroyFixture(offsetBody.GetFixtureList());
    AddBoxFixture(offset, 1.0f, 1.0f, b2Vec2(1.0f, 0.0f));
    // Setting the mass also applies the mass data to the new fixture; no separate ApplyMassData is
    // needed.
    offset.SetMass(5.0f);
    EXPECT_EQ(b2Vec2(1.0f, 0.0f), offsetBody.GetLocalCenter());
    EXPECT_NEAR(10.0f / 3.0f, CentralInertia2D(offsetBody), 1e-5f);

    // No fixture: mass as stored, inertia 1.
    Rigidbody2D& bare = Add<Rigidbody2D>(NewObject("bare"));
    bare.SetMass(3.0f);
    EXPECT_FLOAT_EQ(3.0f, bare.GetBody()->GetMass());
    EXPECT_FLOAT_EQ(1.0f, bare.GetBody()->GetInertia());

    // Kinematic: no mass.
    box.SetIsKinematic(true);
    EXPECT_EQ(0.0f, body.GetMass());
    // Back to dynamic, the component has to supply mass and inertia again, since the kinematic
    // body held none.
    box.SetIsKinematic(false);
    EXPECT_FLOAT_EQ(5.0f, body.GetMass());
    EXPECT_FLOAT_EQ(10.0f / 3.0f, body.GetInertia());
}

// The library resets mass data when fixtures come and go; the component's come back before the next step.
TEST_F(Rigidbody2DTest, MassDataComeBackBeforeTheNextStep)
{
    Rigidbody2D& box = FloatingBox("box");
    box.SetMass(5.0f);
    b2Body& body = *box.GetBody();
    b2Fixture* extra = AddBoxFixture(box, 1.0f, 1.0f, b2Vec2(0.0f, 0.0f));
    // Box2D has just recomputed the mass from both fixtures, so the component's value is gone
    // until the next step.
    EXPECT_NE(5.0f, body.GetMass());
    Step();
    EXPECT_FLOAT_EQ(5.0f, body.GetMass());
    // The second box covers the first exactly, so the mass is spread as before and the inertia for
    // mass 5 is again 10/3.
    EXPECT_FLOAT_EQ(10.0f / 3.0f, body.GetInertia());
    body.DestroyFixture(extra);
    Step();
    EXPECT_FLOAT_EQ(5.0f, body.GetMass());
    EXPECT_FLOAT_EQ(10.0f / 3.0f, body.GetInertia());
    // A sensor resets the mass data as well, although it adds no mass.
    AddBoxFixture(box, 0.5f, 0.5f, b2Vec2(0.0f, 0.0f), true);
    Step();
    EXPECT_FLOAT_EQ(5.0f, body.GetMass());
    EXPECT_FLOAT_EQ(10.0f / 3.0f, body.GetInertia());
}

// Stored values can lie outside the ranges the setters allow, so the check after loading has to
// repair them to the same limits.
TEST_F(Rigidbody2DTest, CheckConsistencyAndSettersClamp)
{
    struct Case
    {
        const char* name;
        float Rigidbody2D::*field;
        float stored;
        float expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // On an inactive object there is no body, so this concerns the stored values alone.
    Rigidbody2D& rigidbody = Add<Rigidbody2D>(NewObject("stored", nullptr, false));
    struct Fields
    {
        float mass, linear, angular, gravity;
    };
    // Mass is kept in 0.0001 to 1e6, both drags in 0 to 1e6 and the gravity scale in -1e6 to 1e6.
    // Infinities go to the nearer limit, but NaN has no nearer limit and gives 1, 0, 0.05 and 1.
    const struct
    {
        const char* name;
        Fields stored;
        Fields expected;
    } cases[] = {
        {"in range", {2.0f, 0.5f, 0.25f, -3.0f}, {2.0f, 0.5f, 0.25f, -3.0f}},
        {"low", {0.0f, -1.0f, -1.0f, -2e6f}, {0.0001f, 0.0f, 0.0f, -1e6f}},
        {"high", {2e6f, 2e6f, 2e6f, 2e6f}, {1e6f, 1e6f, 1e6f, 1e6f}},
        {"infinite", {inf, inf, inf, -inf}, {1e6f, 1e6f, 1e6f, -1e6f}},
        {"not a number", {nan, nan, nan, nan}, {1.0f, 0.0f, 0.05f, 1.0f}},
    };
    (void)sizeof(Case);
    for (const auto& c : cases)
    {
        // Puts the fields back to their defaults, so that no case sees the values of the one
        // before.
        rigidbody.Reset();
        // The stored form carries the values; reading it back and checking repairs them.
        std::vector<uint8_t> bytes = WriteObjectBytes(rigidbody);
        const float values[] = {c.stored.mass, c.stored.linear, c.stored.angular, c.stored.gravity};
        // The last 24 bytes are the four floats, 16 bytes, followed by five one-byte fields and
        // three bytes of padding. Writing there goes round the setters, which would clamp. A new
        // stored field behind the floats would shift this offset.
        std::memcpy(&bytes[bytes.size() - 24], values, sizeof(values));
        ASSERT_TRUE(ReadObjectBytes(rigidbody, bytes));
        rigidbody.CheckConsistency();
        EXPECT_EQ(c.expected.mass, rigidbody.GetMass()) << c.name;
        EXPECT_EQ(c.expected.linear, rigidbody.GetLinearDrag()) << c.name;
        EXPECT_EQ(c.expected.angular, rigidbody.GetAngularDrag()) << c.name;
        EXPECT_EQ(c.expected.gravity, rigidbody.GetGravityScale()) << c.name;
    }

    // Selector bytes out of range.
    rigidbody.SetInterpolation(3);
    rigidbody.SetSleepMode((RigidbodySleepMode2D)3);
    rigidbody.SetCollisionDetection(2);
    // The fallback differs by field: interpolation and collision detection become 0, the sleep
    // mode becomes 1.
    rigidbody.CheckConsistency();
    EXPECT_EQ(0, rigidbody.GetInterpolation());
    EXPECT_EQ(1, rigidbody.GetSleepMode());
    EXPECT_EQ(0, rigidbody.GetCollisionDetection());

    // Setters clamp the same way.
    rigidbody.SetMass(0.0f);
    // The lower limit is above zero because Box2D replaces a mass of zero on a dynamic body by 1.
    EXPECT_EQ(0.0001f, rigidbody.GetMass());
    rigidbody.SetMass(2e6f);
    EXPECT_EQ(1e6f, rigidbody.GetMass());
    rigidbody.SetLinearDrag(-1.0f);
    EXPECT_EQ(0.0f, rigidbody.GetLinearDrag());
    rigidbody.SetAngularDrag(-1.0f);
    EXPECT_EQ(0.0f, rigidbody.GetAngularDrag());
    rigidbody.SetGravityScale(2e6f);
    EXPECT_EQ(1e6f, rigidbody.GetGravityScale());
    rigidbody.SetGravityScale(-2e6f);
    EXPECT_EQ(-1e6f, rigidbody.GetGravityScale());
}

// Which setters wake a sleeping body, and what switching to kinematic clears.
TEST_F(Rigidbody2DTest, SettersWakeAndStopAsTheyShould)
{
    Rigidbody2D& box = FloatingBox("box");
    b2Body& body = *box.GetBody();

    body.SetAwake(false);
    // FloatingBox has already set the scale to 0, so nothing changes and the body may sleep on.
    box.SetGravityScale(0.0f);
    EXPECT_FALSE(body.IsAwake());
    box.SetGravityScale(2.0f);
    EXPECT_TRUE(body.IsAwake());
    EXPECT_EQ(2.0f, body.GetGravityScale());

    body.SetAwake(false);
    box.SetSleepMode(kNeverSleep2D);
    EXPECT_TRUE(body.IsAwake());
    EXPECT_FALSE(body.IsSleepingAllowed());
    // On a living body this mode does not put it to sleep; it merely allows sleep again.
    box.SetSleepMode(kStartAsleep2D);
    EXPECT_TRUE(body.IsAwake());
    EXPECT_TRUE(body.IsSleepingAllowed());

    // Made kinematic it stops at once; during a move the saved velocities are cleared too.
    body.SetLinearVelocity(b2Vec2(3.0f, 4.0f));
    body.SetAngularVelocity(2.0f);
    box.SetIsKinematic(true);
    EXPECT_EQ(b2Vec2(0.0f, 0.0f), body.GetLinearVelocity());
    EXPECT_EQ(0.0f, body.GetAngularVelocity());
    EXPECT_EQ(b2_kinematicBody, body.GetType());
    box.SetIsKinematic(false);
    body.SetAngularVelocity(2.0f);
    // Starts an angular move: the body turns at a speed of its own while its former angular
    // velocity, 2, is saved to be put back after the step.
    box.GetMovementState().SetAngularMoveState(1.0f);
    EXPECT_EQ(2.0f, box.GetMovementState().savedAngularVelocity);
    // Clearing the body's velocity would not be enough here, because the end of the move would
    // bring the saved 2 back and the kinematic body would go on turning.
    box.SetIsKinematic(true);
    EXPECT_EQ(0.0f, box.GetMovementState().savedAngularVelocity);
    EXPECT_EQ(0.0f, body.GetAngularVelocity());
    Step();
    EXPECT_FALSE(box.GetMovementState().angularMoveActive);
    EXPECT_EQ(0.0f, body.GetAngularVelocity());
    EXPECT_EQ(b2Vec2(0.0f, 0.0f), body.GetPosition());
}

TEST_F(Rigidbody2DTest, ForcesActOnlyOnDynamicBodies)
{
    Rigidbody2D& box = FloatingBox("box");
    box.SetMass(2.0f);
    b2Body& body = *box.GetBody();
    // Taken from the body: with mass 2 it is 2 · 8 / 12 = 4/3, so the torque impulse of 3 below
    // gives 2.25 rad/s.
    const float inertia = body.GetInertia();

    // Impulses change the velocities at once.
    box.AddForce(Vector2f(4.0f, 0.0f), kForceMode2DImpulse);
    EXPECT_FLOAT_EQ(2.0f, body.GetLinearVelocity().x);
    // 7 is neither of the named modes and acts like an impulse.
    box.AddTorque(3.0f, 7);
    EXPECT_FLOAT_EQ(3.0f / inertia, body.GetAngularVelocity());
    // The component answers in degrees per second, the body in radians: 2.25 rad/s is about 128.9.
    EXPECT_FLOAT_EQ(3.0f / inertia * 57.29578f, box.GetAngularVelocity());
    EXPECT_EQ(Vector2f(2.0f, 0.0f), box.GetVelocity());

    // A force acts over the next step; a sleeping body is woken first.
    body.SetLinearVelocity(b2Vec2(0.0f, 0.0f));
    body.SetAngularVelocity(0.0f);
    body.SetAwake(false);
    box.AddForce(Vector2f(0.0f, 10.0f), kForceMode2DForce);
    EXPECT_TRUE(body.IsAwake());
    Step();
    // Force over mass times the step: 10 / 2 · 0.02 = 0.1.
    EXPECT_NEAR(10.0f / 2.0f * Dt(), body.GetLinearVelocity().y, 1e-5f);

    // A relative force is turned with the body.
    body.SetLinearVelocity(b2Vec2(0.0f, 0.0f));
    // Turned by 90 degrees, the body's x axis points along world y, so the impulse of 1 on mass 2
    // must give (0, 0.5).
    body.SetTransform(body.GetPosition(), kRigidbody2DPi / 2.0f);
    box.AddRelativeForce(Vector2f(1.0f, 0.0f), kForceMode2DImpulse);
    EXPECT_NEAR(0.0f, body.GetLinearVelocity().x, 1e-6f);
    EXPECT_NEAR(0.5f, body.GetLinearVelocity().y, 1e-6f);

    // Kinematic bodies take nothing.
    box.SetIsKinematic(true);
    // The switch to kinematic has just zeroed the velocities, so any change below would come from
    // these calls.
    box.AddForce(Vector2f(4.0f, 0.0f), kForceMode2DImpulse);
    box.AddTorque(4.0f, kForceMode2DImpulse);
    EXPECT_EQ(b2Vec2(0.0f, 0.0f), body.GetLinearVelocity());
    EXPECT_EQ(0.0f, body.GetAngularVelocity());

    // Without a body everything answers zero.
    Rigidbody2D& inactive = Add<Rigidbody2D>(NewObject("inactive", nullptr, false));
    EXPECT_EQ(nullptr, inactive.GetBody());
    // Must return without touching a body, since there is none.
    inactive.AddForce(Vector2f(1.0f, 1.0f), kForceMode2DImpulse);
    EXPECT_EQ(Vector2f::zero, inactive.GetVelocity());
    EXPECT_EQ(0.0f, inactive.GetAngularVelocity());
    EXPECT_FALSE(inactive.IsSleeping());
    EXPECT_FALSE(inactive.GetSimulated());
}

// A transform change made from outside moves the body, unless it is so small that it cannot be
// told from the pose the component wrote itself.
TEST_F(Rigidbody2DTest, TransformChangesMoveTheBody)
{
    // A rotation sets the body angle from the transform and wakes it.
    Rigidbody2D& box = FloatingBox("box", 1.0f, 2.0f);
    b2Body& body = *box.GetBody();
    EXPECT_EQ(b2Vec2(1.0f, 2.0f), body.GetPosition());
    // Put to sleep so that the wake-up by the rotation can be seen.
    body.SetAwake(false);
    const Quaternionf turned = RotationZ2DTest(0.75f);
    TransformOf(*box.GetGameObjectPtr()).SetRotation(turned);
    EXPECT_FLOAT_EQ(2.0f * std::atan2(turned.z, turned.w), body.GetAngle());
    EXPECT_TRUE(body.IsAwake());

    // On an interpolating body a position within 0.0001 of the written pose moves nothing.
    box.SetInterpolation(kInterpolate2D);
    // Interpolation needs the poses of two steps before its state is valid.
    Step();
    Step();
    RigidbodyMovementState2D& state = box.GetMovementState();
    ASSERT_TRUE(state.interpolationValid);
    // Moves the body away behind the transform's back. If the small change were passed on, the
    // body would jump from (5, 5) to the transform's position.
    body.SetTransform(b2Vec2(5.0f, 5.0f), body.GetAngle());
    // A copy, because both changes below are measured from the same written position.
    const Vector3f written = state.writtenPosition;
    TransformOf(*box.GetGameObjectPtr()).SetPosition(written + Vector3f(0.00005f, 0.0f, 0.0f));
    EXPECT_EQ(b2Vec2(5.0f, 5.0f), body.GetPosition());
    EXPECT_TRUE(state.interpolationValid);
    TransformOf(*box.GetGameObjectPtr()).SetPosition(written + Vector3f(0.001f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(written.x + 0.001f, body.GetPosition().x);
    // The larger change is a real move: the old step poses no longer apply, and blending with them
    // would pull the transform back.
    EXPECT_FALSE(state.interpolationValid);

    // A new parent moves the rigid body to the list of its new depth.
    Korva::GameObject& parent = NewObject("parent");
    // The lists are sorted by depth in the transform hierarchy; the box has no parent and stands
    // on list 0.
    EXPECT_EQ(&box.GetUpdateNode(), &*Manager().GetRigidbodyList(0).begin());
    TransformOf(*box.GetGameObjectPtr()).SetParent(&TransformOf(parent));
    ASSERT_FALSE(Manager().GetRigidbodyList(1).empty());
    EXPECT_EQ(&box, Manager().GetRigidbodyList(1).begin()->GetData());
    // The parent has no rigid body, so nothing is left at depth 0.
    EXPECT_TRUE(Manager().GetRigidbodyList(0).empty());
}

// During the manager's own write-back an awake dynamic body ignores its transform; sleeping and kinematic ones follow.
TEST_F(Rigidbody2DTest, WriteBackMessagesReachOnlyBodiesThatDoNotMoveThemselves)
{
    struct Case
    {
        const char* name;
        bool kinematic;
        bool asleep;
        bool follows;
    };
    // The awake dynamic body is the one that takes its pose from the simulation; the other two get
    // theirs from the transform, so they must follow it even when a parent's write-back moves
    // them.
    const Case cases[] = {
        {"awake dynamic", false, false, false},
        {"sleeping dynamic", false, true, true},
        {"kinematic", true, false, true},
    };
    for (const Case& c : cases)
    {
        Rigidbody2D& box = FloatingBox(c.name);
        box.SetIsKinematic(c.kinematic);
        if (c.asleep)
            box.GetBody()->SetAwake(false);
        // Puts the manager in the state it has during its write-back, so that the position set
        // next counts as its own write.
        Manager().SetTransformMessageEnabled(false);
        TransformOf(*box.GetGameObjectPtr()).SetPosition(Vector3f(3.0f, 0.0f, 0.0f));
        // Switched back on before the check, so a failing case cannot leave messages off for the
        // next one.
        Manager().SetTransformMessageEnabled(true);
        EXPECT_EQ(c.follows ? 3.0f : 0.0f, box.GetBody()->GetPosition().x) << c.name;
    }
}

TEST_F(Rigidbody2DTest, WriteBackKeepsTiltsAndGoesParentsFirst)
{
    // A tilted transform keeps its tilt and turns about the world z axis to the body angle.
    Rigidbody2D& box = FloatingBox("tilted");
    const float alpha = 0.4f;
    const float theta = 0.9f;
    TransformOf(*box.GetGameObjectPtr()).SetRotation(RotationX2DTest(alpha));
    // Sets the angle on the body alone; the transform learns of it during the step.
    box.GetBody()->SetTransform(b2Vec2(0.0f, 0.0f), theta);
    Step();
    // The z turn stands on the left, so it is about the world axis. The other way round it would
    // turn about the tilted axis.
    const Quaternionf expected = RotationZ2DTest(theta) * RotationX2DTest(alpha);
    const Quaternionf actual = TransformOf(*box.GetGameObjectPtr()).GetRotation();
    // q and -q are the same rotation, so the dot product may be 1 or -1.
    EXPECT_NEAR(1.0f, std::fabs(Dot(expected, actual)), 1e-5f);

    // Depth 70 goes on list 63; a NaN pose is put back at the origin before the write.
    Korva::GameObject* parent = nullptr;
    // The links take depths 0 to 69, which puts the object below them at 70.
    for (int depth = 0; depth < 70; ++depth)
        parent = &NewObject("link", parent);
    Korva::GameObject& deep = NewObject("deep", parent);
    Rigidbody2D& deepBody = Add<Rigidbody2D>(deep);
    deepBody.SetGravityScale(0.0f);
    // List 63 is the last one and takes the deeper bodies too.
    ASSERT_FALSE(Manager().GetRigidbodyList(63).empty());
    EXPECT_EQ(&deepBody, Manager().GetRigidbodyList(63).begin()->GetData());
    // x alone is not a number, yet the finite y and angle are reset with it, and the velocity is
    // cleared so that the body stays at the origin.
    deepBody.GetBody()->SetTransform(b2Vec2(std::numeric_limits<float>::quiet_NaN(), 1.0f), 0.5f);
    deepBody.GetBody()->SetLinearVelocity(b2Vec2(1.0f, 1.0f));
    Step();
    EXPECT_EQ(b2Vec2(0.0f, 0.0f), deepBody.GetBody()->GetPosition());
    EXPECT_EQ(0.0f, deepBody.GetBody()->GetAngle());
    EXPECT_EQ(b2Vec2(0.0f, 0.0f), deepBody.GetBody()->GetLinearVelocity());
    EXPECT_EQ(Vector3f(0.0f, 0.0f, 0.0f), TransformOf(deep).GetPosition());

    // A parent body's write moves the child's transform before the child's own write.
    Korva::GameObject& top = NewObject("top");
    Rigidbody2D& topBody = Add<Rigidbody2D>(top);
    topBody.SetGravityScale(0.0f);
    Korva::GameObject& child = NewObject("child", &top);
    TransformOf(child).SetLocalPosition(Vector3f(0.0f, 1.0f, 0.0f));
    Rigidbody2D& childBody = Add<Rigidbody2D>(child);
    childBody.SetGravityScale(0.0f);
    // 50 units per second for a step of 0.02 s moves the parent by 1, and the child's transform
    // along with it.
    topBody.GetBody()->SetLinearVelocity(b2Vec2(50.0f, 0.0f));
    childBody.GetBody()->SetLinearVelocity(b2Vec2(0.0f, 0.0f));
    Step();
    EXPECT_FLOAT_EQ(1.0f, TransformOf(top).GetPosition().x);
    // The child's body has stayed at x 0, and its own write comes second and puts the transform
    // back there. In the opposite order the child would end up at x 1.
    EXPECT_NEAR(0.0f, TransformOf(child).GetPosition().x, 1e-6f);

    // Sleeping bodies are not written.
    Rigidbody2D& sleeper = FloatingBox("sleeper", 30.0f);
    // Body and transform now differ, 37 against 30, so a write would show.
    sleeper.GetBody()->SetTransform(b2Vec2(37.0f, 0.0f), 0.0f);
    sleeper.GetBody()->SetAwake(false);
    Step();
    EXPECT_EQ(30.0f, TransformOf(*sleeper.GetGameObjectPtr()).GetPosition().x);
}

// Root motion sets the pose of a kinematic body directly but drives a dynamic one through
// velocities, so that the world step carries it to the target.
TEST_F(Rigidbody2DTest, RootMotionMovesKinematicAndDynamicBodies)
{
    // Kinematic: the body goes to the target pose at once.
    Rigidbody2D& kinematic = FloatingBox("kinematic", 1.0f, 1.0f);
    kinematic.SetIsKinematic(true);
    RootMotionData turn;
    // The z part has no place in a 2D body: from (1, 1) the body goes to (1.5, 0.75).
    turn.deltaPosition = Vector3f(0.5f, -0.25f, 3.0f);
    turn.targetRotation = RotationZ2DTest(kRigidbody2DPi / 2.0f);
    kinematic.ApplyRootMotionBuiltin(&turn);
    EXPECT_TRUE(turn.didApply);
    EXPECT_FLOAT_EQ(kRigidbody2DPi / 2.0f, kinematic.GetBody()->GetAngle());
    EXPECT_EQ(b2Vec2(1.5f, 0.75f), kinematic.GetBody()->GetPosition());

    // A done flag means another receiver applied it.
    RootMotionData done = turn;
    // The copy carries the flag set by the first call. Applied again, the delta would take the
    // body to (2, 0.5).
    kinematic.ApplyRootMotionBuiltin(&done);
    EXPECT_EQ(b2Vec2(1.5f, 0.75f), kinematic.GetBody()->GetPosition());

    // Dynamic: velocity from the delta; with gravity weight 1 the vertical velocity is kept, with 0 gravity is
    // cancelled by a force.
    const float k = GetTimeManager().GetInvDeltaTime();
    struct Case
    {
        float weight;
        float expectedY;
    };
    float x = 10.0f;
    // With weight 0 the vertical velocity comes from the delta, 0.5 times the inverse frame time;
    // with weight 1 the falling speed of -2 stays.
    for (const Case& c : {Case{0.0f, 0.5f * k}, Case{1.0f, -2.0f}})
    {
        // Boxes of earlier cases remain in the world, so the next one is placed 10 units further
        // along, out of their reach.
        x += 10.0f;
        Rigidbody2D& dynamic = FloatingBox("dynamic", x);
        dynamic.SetMass(2.0f);
        dynamic.SetGravityScale(1.0f);
        dynamic.SetAngularDrag(0.3f);
        b2Body& body = *dynamic.GetBody();
        body.SetLinearVelocity(b2Vec2(0.0f, -2.0f));
        body.SetAngularVelocity(0.25f);
        RootMotionData motion;
        motion.deltaPosition = Vector3f(0.25f, 0.5f, 0.0f);
        motion.targetRotation = RotationZ2DTest(0.2f);
        motion.gravityWeight = c.weight;
        dynamic.ApplyRootMotionBuiltin(&motion);
        EXPECT_TRUE(motion.didApply);
        EXPECT_FLOAT_EQ(0.25f * k, body.GetLinearVelocity().x) << c.weight;
        EXPECT_FLOAT_EQ(c.expectedY, body.GetLinearVelocity().y) << c.weight;
        EXPECT_TRUE(dynamic.GetMovementState().angularMoveActive);
        // The speed that covers the whole angle in one step: 0.2 / 0.02 = 10 rad/s. Damping is set
        // to zero meanwhile, as it would make the turn fall short.
        EXPECT_FLOAT_EQ(0.2f / Dt(), body.GetAngularVelocity());
        EXPECT_EQ(0.0f, body.GetAngularDamping());
        // During the move the component still answers with the saved velocity of 0.25 rad/s, here
        // in degrees, and not with the body's temporary one.
        EXPECT_FLOAT_EQ(0.25f * 57.29578f, dynamic.GetAngularVelocity());
        const float vyBefore = body.GetLinearVelocity().y;
        Step();
        // Gravity acts in full when the weight is 1, and is cancelled when it is 0.
        const float gravityStep = -9.81f * Dt();
        // Gravity adds -9.81 · 0.02, about -0.196, in one step if it is not cancelled.
        EXPECT_NEAR(vyBefore + (c.weight == 1.0f ? gravityStep : 0.0f), body.GetLinearVelocity().y, 1e-4f);
        EXPECT_NEAR(0.2f, body.GetAngle(), 1e-5f);
        EXPECT_FALSE(dynamic.GetMovementState().angularMoveActive);
        // The step has ended the move and put the saved velocity and damping back.
        EXPECT_FLOAT_EQ(0.25f, body.GetAngularVelocity());
        EXPECT_FLOAT_EQ(0.3f, body.GetAngularDamping());
        // This box stays in the world while the next case steps it, so no applied force may be
        // left over.
        GetPhysicsWorld2D()->ClearForces();
    }
}

// A constant force acts through FixedUpdate, once per call and per component, and takes its torque
// in degrees.
TEST_F(Rigidbody2DTest, ConstantForcesPushEveryStep)
{
    struct Case
    {
        const char* name;
        Vector2f force;
        Vector2f relative;
        float torque;
        bool kinematic;
        int components;
        Vector2f expectedVelocity;
        float expectedAngularVelocity;
    };
    // The expected velocities are for one second and are multiplied by the step length below. A
    // torque of 57.29578 degrees is 1 radian, and two components of force 2 add up to 4.
    const Case cases[] = {
        {"force", Vector2f(2.0f, 0.0f), Vector2f::zero, 0.0f, false, 1, Vector2f(2.0f, 0.0f), 0.0f},
        {"relative at 90 degrees", Vector2f::zero, Vector2f(1.0f, 0.0f), 0.0f, false, 1, Vector2f(0.0f, 1.0f), 0.0f},
        {"torque in degrees", Vector2f::zero, Vector2f::zero, 57.29578f, false, 1, Vector2f::zero, 1.0f},
        {"kinematic", Vector2f(2.0f, 0.0f), Vector2f::zero, 57.29578f, true, 1, Vector2f::zero, 0.0f},
        {"two components", Vector2f(2.0f, 0.0f), Vector2f::zero, 0.0f, false, 2, Vector2f(4.0f, 0.0f), 0.0f},
    };
    float x = 0.0f;
    for (const Case& c : cases)
    {
        x += 10.0f;
        Rigidbody2D& box = FloatingBox(c.name, x);
        // Mass and inertia of 1 make the acceleration equal to the force or torque, and without
        // drag nothing is lost.
        box.SetMass(1.0f);
        box.SetInertiaOverride(true, 1.0f);
        box.SetAngularDrag(0.0f);
        box.GetBody()->SetTransform(b2Vec2(x, 0.0f), kRigidbody2DPi / 2.0f);
        // Bodies without torque are held at 90 degrees. With torque the angle has to be free,
        // because a fixed angle leaves no inertia to turn.
        box.SetFixedAngle(c.torque == 0.0f);
        box.SetIsKinematic(c.kinematic);
        for (int i = 0; i < c.components; ++i)
        {
            ConstantForce2D& force = Add<ConstantForce2D>(*box.GetGameObjectPtr());
            force.m_Force = c.force;
            force.m_RelativeForce = c.relative;
            force.m_Torque = c.torque;
        }
        // One fixed step: the constant forces' FixedUpdate, then the world step.
        for (int i = 0; i < box.GetGameObjectPtr()->GetComponentCount(); ++i)
            if (box.GetGameObjectPtr()->GetComponentClassIDAtIndex(i) == ClassID(ConstantForce2D))
                static_cast<ConstantForce2D*>(box.GetGameObjectPtr()->GetComponentPtrAtIndex(i))->FixedUpdate();
        // The step has to follow the FixedUpdate calls, since the forces they add are turned into
        // velocity here: 2 · 0.02 = 0.04 in the first case.
        Step();
        const b2Vec2 velocity = box.GetBody()->GetLinearVelocity();
        EXPECT_NEAR(c.expectedVelocity.x * Dt(), velocity.x, 1e-5f) << c.name;
        EXPECT_NEAR(c.expectedVelocity.y * Dt(), velocity.y, 1e-5f) << c.name;
        EXPECT_NEAR(c.expectedAngularVelocity * Dt(), box.GetBody()->GetAngularVelocity(), 1e-5f) << c.name;
    }

    // Without a rigid body nothing happens; non-finite stored values are repaired.
    Korva::GameObject& lone = NewObject("lone");
    ConstantForce2D& lonely = Add<ConstantForce2D>(lone);
    lonely.m_Force = Vector2f(1.0f, 1.0f);
    lonely.FixedUpdate();
    // One bad component clears the whole vector: the valid 1 beside it goes to zero as well.
    lonely.m_Force = Vector2f(std::numeric_limits<float>::quiet_NaN(), 1.0f);
    lonely.m_RelativeForce = Vector2f(1.0f, std::numeric_limits<float>::infinity());
    lonely.m_Torque = -std::numeric_limits<float>::infinity();
    lonely.CheckConsistency();
    EXPECT_EQ(Vector2f::zero, lonely.m_Force);
    EXPECT_EQ(Vector2f::zero, lonely.m_RelativeForce);
    EXPECT_EQ(0.0f, lonely.m_Torque);
}

// Pins the names, the order and the byte layout of the stored form; a field added or moved changes
// what stored data mean.
TEST_F(Rigidbody2DTest, StoredFieldsComeInOrder)
{
    Rigidbody2D& rigidbody = Add<Rigidbody2D>(NewObject("stored", nullptr, false));
    TypeTree tree;
    // The proxy records the fields in the order in which the component transfers them, which
    // builds the type tree.
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, &rigidbody, (int)sizeof(Rigidbody2D));
    rigidbody.VirtualRedirectTransfer(proxy);
    std::vector<std::string> names;
    for (size_t i = 0; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (it.GetNode().m_Depth == 0)
            EXPECT_EQ(1, it.GetNode().m_Version);
        // Depth 0 is the component itself and depth 1 its own fields; the parts of compound fields
        // lie deeper and are passed over.
        if (it.GetNode().m_Depth == 1)
            names.push_back(it.Name());
    }
    const std::vector<std::string> expected = {"m_GameObject", "m_Mass", "m_LinearDrag", "m_AngularDrag",
                                               "m_GravityScale", "m_FixedAngle", "m_IsKinematic", "m_Interpolate",
                                               "m_SleepingMode", "m_CollisionDetection"};
    EXPECT_EQ(expected, names);

    rigidbody.SetMass(3.0f);
    rigidbody.SetGravityScale(-2.0f);
    rigidbody.SetInterpolation(kExtrapolate2D);
    rigidbody.SetSleepMode(kStartAsleep2D);
    rigidbody.SetCollisionDetection(1);
    rigidbody.SetFixedAngle(true);
    // The tail compared below reads fixed angle 1, kinematic 0, interpolation 2, sleep mode 2 and
    // collision detection 1, followed by three zero bytes.
    const std::vector<uint8_t> bytes = WriteObjectBytes(rigidbody);
    EXPECT_EQ(0u, bytes.size() % 4);
    // Five one-byte fields, then padding to four.
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 2, 2, 1, 0, 0, 0}), std::vector<uint8_t>(bytes.end() - 8, bytes.end()));
    Rigidbody2D& other = Add<Rigidbody2D>(NewObject("other", nullptr, false));
    ASSERT_TRUE(ReadObjectBytes(other, bytes));
    EXPECT_EQ(3.0f, other.GetMass());
    EXPECT_EQ(kStartAsleep2D, other.GetSleepMode());
    // Writing the copy again compares the fields that were not checked one by one.
    EXPECT_EQ(bytes, WriteObjectBytes(other));
}

// The world refuses changes while it steps: a body made from a contact callback is not made, and nothing aborts.
TEST_F(Rigidbody2DTest, NoBodyIsMadeWhileTheWorldSteps)
{
    // Inactive, so it has no body yet and the callback has something to make.
    Rigidbody2D& pending = Add<Rigidbody2D>(NewObject("pending", nullptr, false));
    Rigidbody2D& falling = FloatingBox("falling", 0.0f, 1.5f);
    // Drives the box down onto the ground so that a contact begins during the steps.
    falling.GetBody()->SetLinearVelocity(b2Vec2(0.0f, -5.0f));
    AddGround(5.0f, 0.5f, b2Vec2(0.0f, 0.0f));
    Rigidbody2DCreatingListener listener;
    listener.target = &pending;
    GetPhysicsWorld2D()->SetContactListener(&listener);
    {
        // The logged error shows that the callback really tried; without it the checks below would
        // also pass if no contact had begun.
        LogRecorder log;
        Step(10);
        EXPECT_TRUE(log.Contains("Rigidbody2D: a body cannot be made while the 2D world steps", kError));
    }
    // The listener is a local object, and the world must not keep a pointer to it after the test.
    GetPhysicsWorld2D()->SetContactListener(&GetPhysics2DState().listener);
    EXPECT_FALSE(listener.created);
    EXPECT_EQ(nullptr, pending.GetBody());
}

// Activation makes the body from the transform, deactivation destroys it, and the component
// outlives both.
TEST_F(Rigidbody2DTest, BodiesComeAndGoWithTheirGameObjects)
{
    Korva::GameObject& object = NewObject("object");
    TransformOf(object).SetPosition(Vector3f(2.0f, 3.0f, 4.0f));
    TransformOf(object).SetRotation(RotationZ2DTest(0.5f));
    Rigidbody2D& rigidbody = Add<Rigidbody2D>(object);
    ASSERT_NE(nullptr, rigidbody.GetBody());
    b2Body& body = *rigidbody.GetBody();
    EXPECT_EQ(b2_dynamicBody, body.GetType());
    EXPECT_EQ(b2Vec2(2.0f, 3.0f), body.GetPosition());
    EXPECT_FLOAT_EQ(0.5f, body.GetAngle());
    // The body points back to its component, which is how code holding just a b2Body can find it.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&rigidbody), body.GetUserData().pointer);
    EXPECT_FLOAT_EQ(0.05f, body.GetAngularDamping());
    EXPECT_TRUE(rigidbody.GetSimulated());
    EXPECT_EQ(&rigidbody, Rigidbody2D::FindRigidbody(&object, nullptr));

    Korva::GameObject& child = NewObject("child", &object);
    // The search goes up through the parents. The second argument is a component to pass over, so
    // with the only candidate excluded the answer below is null.
    EXPECT_EQ(&rigidbody, Rigidbody2D::FindRigidbody(&child, nullptr));
    EXPECT_EQ(nullptr, Rigidbody2D::FindRigidbody(&child, &rigidbody));

    // Destroys the body, so the reference taken above must not be used from here on.
    object.Deactivate(Korva::kNormalDeactivate);
    EXPECT_EQ(nullptr, rigidbody.GetBody());
    // The body still counted belongs to the world, not to this component.
    EXPECT_EQ(1, GetPhysicsWorld2D()->GetBodyCount());
    EXPECT_EQ(nullptr, Rigidbody2D::FindRigidbody(&child, nullptr));
    object.Activate();
    // Activation makes a new body, which has to be fetched again and takes its pose from the
    // transform.
    ASSERT_NE(nullptr, rigidbody.GetBody());
    EXPECT_EQ(b2Vec2(2.0f, 3.0f), rigidbody.GetBody()->GetPosition());
}
