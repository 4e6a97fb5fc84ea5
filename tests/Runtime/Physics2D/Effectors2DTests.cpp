/*
 * Checks how 2D effectors push, damp or hold bodies in a running Box2D world, and how their fields
 * are clamped and read from older stored data. The helpers build a collider flagged for effector
 * use, add the effector to it and place dynamic unit boxes around it. The tests then advance the
 * world and compare velocities and positions with values worked out by hand. An effector acts on
 * contacts recorded earlier, so a contact found in one step first has an effect in the next; that
 * is why a step for the contacts to begin precedes the measured ones. Some tests also write logs
 * to the test output directory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <box2d/box2d.h>

#include "Rigidbody2DWorld.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Physics2D/ColliderShapes2D.h"
#include "Runtime/Physics2D/Effector2D.h"

namespace
{
// What no public operation sets: the used-by-effector flag.
struct Effectors2DColliderAccess : Collider2D
{
    // Deriving from Collider2D opens m_UsedByEffector to this function. The fixture's helpers call
    // it before they add the effector, so the collider is already flagged when the effector
    // arrives.
    static void SetUsedByEffector(Collider2D& collider, bool used)
    {
        static_cast<Effectors2DColliderAccess&>(collider).m_UsedByEffector = used;
    }
};

class Effectors2DTest : public Rigidbody2DWorld
{
protected:
    // An effector of the kind on a body-less trigger box of the size at (x, y).
    template<class T>
    T& Effector(const char* name, float x, float y, const Vector2f& size, float turn = 0.0f)
    {
        // Order matters for the reader of a test: the box is placed, sized, made a trigger and
        // flagged, and the effector comes last. As a trigger the box reports overlaps without
        // blocking, so bodies can sit inside it. The turn is in degrees about z.
        Korva::GameObject& object = NewObject(name);
        TransformOf(object).SetPosition(Vector3f(x, y, 0.0f));
        TransformOf(object).SetLocalEulerAngles(Vector3f(0.0f, 0.0f, turn));
        BoxCollider2D& box = Add<BoxCollider2D>(object);
        box.SetSize(size);
        box.SetIsTrigger(true);
        Effectors2DColliderAccess::SetUsedByEffector(box, true);
        // Only the effector is returned; a test that must remove the object reaches it through
        // GetGameObject().
        return Add<T>(object);
    }
    // A dynamic unit box (mass 1) without gravity.
    Korva::GameObject& Body(const char* name, float x, float y, int layer = 0)
    {
        // With gravity off, any velocity the body gains comes from an effector or from the test
        // itself, so the expected values need no gravity term.
        Korva::GameObject& object = NewObject(name);
        object.SetLayer(layer);
        TransformOf(object).SetPosition(Vector3f(x, y, 0.0f));
        Add<Rigidbody2D>(object).SetGravityScale(0.0f);
        Add<BoxCollider2D>(object);
        return object;
    }
    // The object must carry a Rigidbody2D, because the queried component is used directly.
    static b2Body* BodyOf(Korva::GameObject& object) { return object.QueryComponent<Rigidbody2D>()->GetBody(); }
    void WriteLog(const char* file, const std::vector<std::string>& lines)
    {
        std::ofstream out(std::string(KORVA_TEST_OUTPUT_DIR) + "/" + file);
        for (const std::string& line : lines)
            out << line << "\n";
    }
    static std::string Velocity(int step, const b2Body* body)
    {
        char text[96];
        std::snprintf(text, sizeof(text), "%d %.5f %.5f", step, body->GetLinearVelocity().x,
                      body->GetLinearVelocity().y);
        return text;
    }
};

TEST_F(Effectors2DTest, GeneratorStartsSeededWithZeroAndAdvancesPerStepWithContacts)
{
    // The area is 4 × 4 around the origin, where the body is placed later, so the overlap starts
    // with the first step after the body exists.
    AreaEffector2D& area = Effector<AreaEffector2D>("area", 0.0f, 0.0f, Vector2f(4.0f, 4.0f));
    const Rand& random = area.GetRandom();
    // A seed of 0 gives the four state words by one chain: the next word is the previous one ×
    // 1812433253 + 1, modulo 2^32. That yields 0, 1, 1812433254 and 1900727103.
    EXPECT_EQ(0u, random.x);
    EXPECT_EQ(1u, random.y);
    EXPECT_EQ(1812433254u, random.z);
    EXPECT_EQ(1900727103u, random.w);
    Step(3);
    EXPECT_EQ(0u, area.GetRandom().x) << "no contacts: no draw";
    // A second generator with the same seed serves as the model: it is advanced by hand once for
    // each step in which the effector had a contact.
    Rand expected(0);
    Body("body", 0.0f, 0.0f);
    Step();
    ASSERT_EQ(1u, area.GetContacts().size());
    Step(2);
    // The contact began in the first step: two per-step calls since.
    expected.Get();
    expected.Get();
    // The last state word matches only if the effector drew as often as the model, so this catches
    // a draw too many as well as one too few.
    EXPECT_EQ(expected.w, area.GetRandom().w);
}

TEST_F(Effectors2DTest, AreaPushesAlongItsAngle)
{
    struct Case
    {
        const char* name;
        float turn;
        // When set, the force angle is taken in world space and the object's turn is ignored;
        // otherwise the turn is added to it.
        bool global;
        int colliders;
        b2Vec2 velocity; // after 10 steps with contact
    };
    // The force angle stays at its default of 0 in these cases. Turned by 90°, the local angle
    // points along +y; read as a global angle it stays along +x. Two colliders make two contacts,
    // each pushed with 10, so the body gets 20 × 0.2 s / mass 1 = 4.
    const Case cases[] = {
        {"default", 0.0f, false, 1, b2Vec2(2.0f, 0.0f)},
        {"turned", 90.0f, false, 1, b2Vec2(0.0f, 2.0f)},
        {"turned, global angle", 90.0f, true, 1, b2Vec2(2.0f, 0.0f)},
        {"two colliders", 0.0f, false, 2, b2Vec2(4.0f, 0.0f)},
    };
    std::vector<std::string> log;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AreaEffector2D& area = Effector<AreaEffector2D>("area", 0.0f, 0.0f, Vector2f(100.0f, 100.0f), c.turn);
        area.m_UseGlobalAngle = c.global;
        Korva::GameObject& body = Body("body", 0.0f, 0.0f);
        if (c.colliders == 2)
        {
            // A second collider of the same mass on a child: the body's mass doubles, so mass 1 is set again.
            Korva::GameObject& child = NewObject("child", &body);
            Add<BoxCollider2D>(child);
            body.QueryComponent<Rigidbody2D>()->SetMass(1.0f);
        }
        Step(); // the contacts begin
        const b2Vec2 start = BodyOf(body)->GetLinearVelocity();
        // The step that finds the contact must not push yet, so the velocity is still exactly
        // zero. The ten steps below therefore start from rest.
        EXPECT_EQ(b2Vec2(0.0f, 0.0f), start);
        log.push_back(std::string("# ") + c.name);
        for (int i = 0; i < 10; ++i)
        {
            Step();
            log.push_back(Velocity(i, BodyOf(body)));
        }
        // 10 × mass 1 × 0.2 s.
        EXPECT_NEAR(c.velocity.x, BodyOf(body)->GetLinearVelocity().x, 1e-3f);
        EXPECT_NEAR(c.velocity.y, BodyOf(body)->GetLinearVelocity().y, 1e-3f);
        // Both objects go before the next case; an area left behind would push the next body as
        // well and spoil its expected velocity.
        DestroyObjectHighLevel(&body);
        DestroyObjectHighLevel(&area.GetGameObject());
    }
    WriteLog("area_velocities.txt", log);
}

TEST_F(Effectors2DTest, AreaTargetsAndVariation)
{
    // Force target collider: pushed at the centre of a collider off the body's centre of mass, the body turns.
    AreaEffector2D& area = Effector<AreaEffector2D>("area", 0.0f, 0.0f, Vector2f(100.0f, 100.0f));
    // At 90° the push is along +y, at right angles to the line from the body to its arm, which
    // gives it the longest lever.
    area.m_ForceAngle = 90.0f;
    area.m_ForceTarget = 1;
    area.m_ForceVariation = 4.0f;
    Korva::GameObject& body = Body("body", 0.0f, 0.0f);
    Korva::GameObject& arm = NewObject("arm", &body);
    TransformOf(arm).SetLocalPosition(Vector3f(2.0f, 0.0f, 0.0f));
    // Smaller than the body's own box: the centre of mass lies nearer the body's box, so equal pushes turn it.
    Add<BoxCollider2D>(arm).SetSize(Vector2f(0.5f, 0.5f));
    Step(); // the contacts begin
    ASSERT_EQ(2u, area.GetContacts().size());
    // This is a copy, so drawing from it leaves the effector's own generator alone. It is taken
    // before the step that pushes, and so predicts the very draw that step will make.
    Rand expected = area.GetRandom();
    const float r = expected.GetFloat();
    const b2Vec2 before = BodyOf(body)->GetLinearVelocity();
    Step();
    // Two contacts, each pushed with 10 + 4 × r (one draw for the step) along +y.
    const float mass = BodyOf(body)->GetMass();
    EXPECT_NEAR(before.y + 2.0f * (10.0f + 4.0f * r) * Dt() / mass, BodyOf(body)->GetLinearVelocity().y, 1e-4f);
    EXPECT_GT(BodyOf(body)->GetAngularVelocity(), 0.01f);
}

TEST_F(Effectors2DTest, AreaDragDampsMovingBodies)
{
    AreaEffector2D& area = Effector<AreaEffector2D>("area", 0.0f, 0.0f, Vector2f(100.0f, 100.0f));
    // Without a force, drag is the only thing that changes the velocities here.
    area.m_ForceMagnitude = 0.0f;
    area.m_Drag = 1.0f;
    Korva::GameObject& body = Body("body", 0.0f, 0.0f);
    Korva::GameObject& kinematic = Body("kinematic", 5.0f, 0.0f);
    kinematic.QueryComponent<Rigidbody2D>()->SetIsKinematic(true);
    // A kinematic body meets a body-less trigger only through a dynamic body: put the effector's box on one.
    Korva::GameObject& carrier = NewObject("carrier");
    Add<Rigidbody2D>(carrier).SetGravityScale(0.0f);
    BoxCollider2D& carried = Add<BoxCollider2D>(carrier);
    carried.SetSize(Vector2f(100.0f, 100.0f));
    carried.SetIsTrigger(true);
    Effectors2DColliderAccess::SetUsedByEffector(carried, true);
    AreaEffector2D& carriedArea = Add<AreaEffector2D>(carrier);
    carriedArea.m_ForceMagnitude = 0.0f;
    carriedArea.m_Drag = 1.0f;
    // The velocities are set before the contacts exist. The first step only begins the contacts,
    // and its result is the starting value for the measured step.
    BodyOf(body)->SetLinearVelocity(b2Vec2(1.0f, 0.0f));
    BodyOf(kinematic)->SetLinearVelocity(b2Vec2(0.0f, 1.0f));
    Step();
    const float v0 = BodyOf(body)->GetLinearVelocity().x;
    const float k0 = BodyOf(kinematic)->GetLinearVelocity().y;
    Step();
    // The body sits inside both effectors: damped twice per step.
    EXPECT_NEAR(v0 / (1.02f * 1.02f), BodyOf(body)->GetLinearVelocity().x, 1e-5f);
    // The kinematic body touches only the carrier's trigger, since Box2D makes no contact between
    // a static and a kinematic body. It is therefore damped once, not twice.
    EXPECT_NEAR(k0 / 1.02f, BodyOf(kinematic)->GetLinearVelocity().y, 1e-5f);
}

TEST_F(Effectors2DTest, PointPullsAndFallsOff)
{
    PointEffector2D& point = Effector<PointEffector2D>("point", 0.0f, 0.0f, Vector2f(20.0f, 20.0f));
    Korva::GameObject& body = Body("body", 3.0f, 0.0f);
    std::vector<std::string> log;
    Step(); // the contact begins
    // The second step is the first that pulls: 10 × 0.02 s on mass 1 gives a speed of 0.2,
    // negative because the body stands on the +x side.
    Step();
    log.push_back(Velocity(0, BodyOf(body)));
    // Default: a constant pull of 10 towards the effector.
    EXPECT_NEAR(-10.0f * Dt(), BodyOf(body)->GetLinearVelocity().x, 1e-4f);
    EXPECT_NEAR(0.0f, BodyOf(body)->GetLinearVelocity().y, 1e-6f);
    for (int i = 1; i < 60; ++i)
    {
        Step();
        log.push_back(Velocity(i, BodyOf(body)));
    }
    WriteLog("point_velocities.txt", log);

    struct Case
    {
        float distance;
        float expected;
    };
    // In mode 2 the force falls with the square of the distance. The magnitude is positive now, so
    // the body is pushed away along +x instead of being pulled in.
    point.m_ForceMode = 2;
    point.m_ForceMagnitude = 16.0f;
    // At distance 4 the force is 16 / 4² = 1. At 0.5 the plain formula would give 64, but 16 is
    // expected, the value for distance 1. At 0 there is no direction to push in, so the force is
    // 0.
    for (const Case& c : {Case{4.0f, 1.0f}, Case{0.5f, 16.0f}, Case{0.0f, 0.0f}})
    {
        SCOPED_TRACE(c.distance);
        // These positions lie well inside the 20 × 20 box, so the contact from before lasts and a
        // single step shows the force. Velocity and spin are cleared so that nothing carries over
        // from the previous case.
        BodyOf(body)->SetTransform(b2Vec2(c.distance, 0.0f), 0.0f);
        BodyOf(body)->SetLinearVelocity(b2Vec2(0.0f, 0.0f));
        BodyOf(body)->SetAngularVelocity(0.0f);
        Step();
        EXPECT_NEAR(c.expected * Dt(), BodyOf(body)->GetLinearVelocity().x, 1e-4f);
    }
}

TEST_F(Effectors2DTest, ColliderMaskAndDisabledEffector)
{
    AreaEffector2D& area = Effector<AreaEffector2D>("area", 0.0f, 0.0f, Vector2f(100.0f, 100.0f));
    // Bit 8 is cleared, so layer 8 is left out while the other layers still pass. The masked body
    // overlaps the area from the start but must get no contact.
    area.SetColliderMask(~(1u << 8));
    Korva::GameObject& masked = Body("masked", 0.0f, 0.0f, 8);
    Korva::GameObject& free = Body("free", 10.0f, 0.0f, 0);
    Step(3);
    ASSERT_EQ(1u, area.GetContacts().size());
    EXPECT_EQ(free.QueryComponent<Collider2D>(), area.GetContacts()[0].otherCollider);
    EXPECT_EQ(0.0f, BodyOf(masked)->GetLinearVelocity().x);

    // Disabled, the contact list stays current; enabled, it acts again without new begin events.
    area.SetEnabled(false);
    // The velocity while disabled is the base for the last comparison: one step after enabling
    // adds 10 × 0.02 = 0.2. No extra step is needed, because the contact was kept.
    const float before = BodyOf(free)->GetLinearVelocity().x;
    Step();
    EXPECT_EQ(before, BodyOf(free)->GetLinearVelocity().x);
    EXPECT_EQ(1u, area.GetContacts().size());
    area.SetEnabled(true);
    Step();
    EXPECT_NEAR(before + 10.0f * Dt(), BodyOf(free)->GetLinearVelocity().x, 1e-4f);

    // A used-by-effector collider without effector follows the layer matrix.
    Korva::GameObject& plain = NewObject("plain");
    BoxCollider2D& plainBox = Add<BoxCollider2D>(plain);
    plainBox.SetSize(Vector2f(100.0f, 100.0f));
    plainBox.SetIsTrigger(true);
    Effectors2DColliderAccess::SetUsedByEffector(plainBox, true);
    Step();
    bool touching = false;
    // The plain box may be either fixture of a contact, so both sides are compared. A contact in
    // the list need not overlap yet, hence the IsTouching() test.
    for (b2Contact* contact = GetPhysicsWorld2D()->GetContactList(); contact != nullptr; contact = contact->GetNext())
        if (contact->IsTouching() && (contact->GetFixtureA() == plainBox.GetFixtures()[0] ||
                                      contact->GetFixtureB() == plainBox.GetFixtures()[0]))
            touching = true;
    EXPECT_TRUE(touching);
}

TEST_F(Effectors2DTest, ClampsAndFallbacks)
{
    AreaEffector2D& area = Effector<AreaEffector2D>("area", 0.0f, 0.0f, Vector2f(1.0f, 1.0f));
    // An angle past the range stops just short of 360, a value that is not a number returns to the
    // default of 10, and negative drag becomes 0.
    area.m_ForceAngle = 400.0f;
    area.m_ForceMagnitude = std::numeric_limits<float>::quiet_NaN();
    area.m_Drag = -1.0f;
    area.m_ForceTarget = 5;
    area.CheckConsistency();
    EXPECT_EQ(359.9999f, area.m_ForceAngle);
    EXPECT_EQ(10.0f, area.m_ForceMagnitude);
    EXPECT_EQ(0.0f, area.m_Drag);
    EXPECT_EQ(0, area.m_ForceTarget);
    PointEffector2D& point = Effector<PointEffector2D>("point", 5.0f, 0.0f, Vector2f(1.0f, 1.0f));
    point.m_DistanceScale = 0.0f;
    // The two selectors treat values out of range differently: the source falls back to 0, while
    // the mode is held at its highest value, 2.
    point.m_ForceSource = 2;
    point.m_ForceMode = 7;
    point.CheckConsistency();
    // The scale is kept above zero, so it can still be used as a factor without wiping out the
    // distance.
    EXPECT_EQ(0.0001f, point.m_DistanceScale);
    EXPECT_EQ(0, point.m_ForceSource);
    EXPECT_EQ(2, point.m_ForceMode);
    // The default mask has its 32 bits set, so an effector that is left alone excludes no layer.
    EXPECT_TRUE(area.GetUseColliderMask());
    EXPECT_EQ(0xFFFFFFFFu, area.GetColliderMask());
}

// Adds solid effectors and boxes with gravity. Here the collider really blocks, so the effectors
// show in how a contact holds, slides or lets a body pass.
class Effectors2DSolidTest : public Effectors2DTest
{
protected:
    template<class T>
    T& SolidEffector(const char* name, float x, float y, const Vector2f& size, float turn = 0.0f)
    {
        // The same order as in Effector(), but the box is not made a trigger: bodies collide with
        // it and the solver applies its usual response.
        Korva::GameObject& object = NewObject(name);
        TransformOf(object).SetPosition(Vector3f(x, y, 0.0f));
        TransformOf(object).SetLocalEulerAngles(Vector3f(0.0f, 0.0f, turn));
        BoxCollider2D& box = Add<BoxCollider2D>(object);
        box.SetSize(size);
        Effectors2DColliderAccess::SetUsedByEffector(box, true);
        return Add<T>(object);
    }
    // A dynamic unit box with gravity.
    Korva::GameObject& Falling(const char* name, float x, float y, float gravityScale = 1.0f)
    {
        Korva::GameObject& object = NewObject(name);
        TransformOf(object).SetPosition(Vector3f(x, y, 0.0f));
        // A negative scale makes the box fall upwards, which the conveyor test uses to press it
        // against the underside of a surface.
        Add<Rigidbody2D>(object).SetGravityScale(gravityScale);
        Add<BoxCollider2D>(object);
        return object;
    }
};

TEST_F(Effectors2DSolidTest, OneWayPlatform)
{
    SolidEffector<PlatformEffector2D>("platform", 0.0f, 0.0f, Vector2f(6.0f, 0.2f));
    Korva::GameObject& jumper = Falling("jumper", 0.0f, -1.5f);
    // From −1.5 at speed 9 the box rises by about 9² / (2 × 9.81) = 4.1, far above the platform if
    // nothing stops it. It is back on top after roughly 1.6 s, well within the 200 steps (4 s).
    BodyOf(jumper)->SetLinearVelocity(b2Vec2(0.0f, 9.0f));
    std::vector<std::string> log;
    // Starts below any height the box can have, so the first step replaces it.
    float highest = -10.0f;
    for (int i = 0; i < 200; ++i)
    {
        Step();
        highest = std::max(highest, BodyOf(jumper)->GetPosition().y);
        char line[64];
        std::snprintf(line, sizeof(line), "%d %.4f %.4f", i, BodyOf(jumper)->GetPosition().y,
                      BodyOf(jumper)->GetLinearVelocity().y);
        log.push_back(line);
    }
    WriteLog("platform_jump.txt", log);
    // Through from below, then held on the top (half heights 0.1 and 0.5).
    EXPECT_GT(highest, 1.0f);
    EXPECT_NEAR(0.6f, BodyOf(jumper)->GetPosition().y, 0.02f);
    EXPECT_NEAR(0.0f, BodyOf(jumper)->GetLinearVelocity().y, 0.01f);
}

TEST_F(Effectors2DSolidTest, TurnedPlatformLetsBodiesDownThrough)
{
    // Turned by 180°, the platform's blocking side faces down. In 60 steps (1.2 s) free fall
    // covers about 7 units, so a box that is not held ends far below −1.
    SolidEffector<PlatformEffector2D>("platform", 0.0f, 0.0f, Vector2f(6.0f, 0.2f), 180.0f);
    Korva::GameObject& faller = Falling("faller", 0.0f, 2.0f);
    Step(60);
    EXPECT_LT(BodyOf(faller)->GetPosition().y, -1.0f);
}

TEST_F(Effectors2DSolidTest, PlatformSidesWithoutFriction)
{
    PlatformEffector2D& platform = SolidEffector<PlatformEffector2D>("platform", 0.0f, 0.0f, Vector2f(2.0f, 2.0f));
    // With one-way off, the platform blocks from the sides too, and both boxes get a contact whose
    // friction can be read.
    platform.m_UseOneWay = false;
    Korva::GameObject& top = Falling("top", 0.0f, 1.5f);
    // This box has no gravity and moves left against the platform's right side at x = 1; its own
    // half width of 0.5 puts it in touch at 1.5.
    Korva::GameObject& side = Falling("side", 1.5f, 0.0f, 0.0f);
    BodyOf(side)->SetLinearVelocity(b2Vec2(-1.0f, 0.0f));
    Step(3);
    for (b2Contact* contact = GetPhysicsWorld2D()->GetContactList(); contact != nullptr; contact = contact->GetNext())
    {
        if (!contact->IsTouching())
            continue;
        // The platform has no rigid body, so its fixture sits on the shared ground body. Whichever
        // fixture does not belong to that body is the test box.
        const b2Body* other = contact->GetFixtureA()->GetBody() == GetPhysicsGroundBody2D()
                                  ? contact->GetFixtureB()->GetBody()
                                  : contact->GetFixtureA()->GetBody();
        if (other == BodyOf(side))
            EXPECT_EQ(0.0f, contact->GetFriction());
        else if (other == BodyOf(top))
            EXPECT_FLOAT_EQ(0.4f, contact->GetFriction());
    }
    // The variance is held just under 90°, as the force angle is held just under 360°.
    platform.m_SideAngleVariance = 100.0f;
    platform.CheckConsistency();
    EXPECT_EQ(89.9999f, platform.m_SideAngleVariance);
}

TEST_F(Effectors2DSolidTest, SurfaceConveys)
{
    struct Case
    {
        const char* name;
        bool friction;
        bool ceiling;
        float expected; // x velocity after 300 steps
    };
    // Each step adds 0.1 × (1 − v), so without friction the speed closes in on 1 as 1 − 0.9^n and
    // has reached it after 300 steps. With friction it settles at 1 − 0.07848 / 0.1 = 0.2152.
    // Under the surface the direction along it is reversed, hence −1.
    const Case cases[] = {
        {"flat, no friction", false, false, 1.0f},
        // Friction 0.4 takes 0.4 × 9.81 × 0.02 from each step's pull of 0.1 × (1 − v): it settles where they match.
        {"default, friction against the pull", true, false, 1.0f - 0.4f * 9.81f * 0.02f / 0.1f},
        {"under a ceiling, no friction", false, true, -1.0f},
    };
    std::vector<std::string> log;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // In 300 steps at a speed of at most 1 the box travels no more than about 6 units, so it
        // cannot run off a surface 400 wide.
        SurfaceEffector2D& surface = SolidEffector<SurfaceEffector2D>("surface", 0.0f, 0.0f, Vector2f(400.0f, 1.0f));
        surface.m_UseFriction = c.friction;
        Korva::GameObject& box = Falling("box", 0.0f, c.ceiling ? -1.0f : 1.0f, c.ceiling ? -1.0f : 1.0f);
        Step(); // the contact begins
        ASSERT_EQ(1u, surface.GetContacts().size());
        Step();
        // The first impulse: 0.1 of the difference (before the world step, which adds no x motion here).
        const float first = c.friction ? 0.1f - 0.4f * 9.81f * 0.02f : 0.1f;
        EXPECT_NEAR(c.ceiling ? -first : first, BodyOf(box)->GetLinearVelocity().x, 1e-4f);
        log.push_back(std::string("# ") + c.name);
        for (int i = 0; i < 300; ++i)
        {
            Step();
            log.push_back(Velocity(i, BodyOf(box)));
        }
        EXPECT_NEAR(c.expected, BodyOf(box)->GetLinearVelocity().x, 1e-3f);
        // By default the push acts at the centre, so the box must glide without tipping or
        // spinning.
        EXPECT_NEAR(0.0f, BodyOf(box)->GetAngularVelocity(), 1e-4f);
        DestroyObjectHighLevel(&box);
        DestroyObjectHighLevel(&surface.GetGameObject());
    }
    WriteLog("surface_velocities.txt", log);
}

TEST_F(Effectors2DSolidTest, SurfaceFrictionAndContactForce)
{
    for (bool contactForce : {false, true})
    {
        SCOPED_TRACE(contactForce);
        SurfaceEffector2D& surface = SolidEffector<SurfaceEffector2D>("surface", 0.0f, 0.0f, Vector2f(40.0f, 1.0f));
        surface.m_UseFriction = false;
        surface.m_UseContactForce = contactForce;
        Korva::GameObject& box = Falling("box", 0.0f, 1.0f);
        Step();
        ASSERT_EQ(1u, surface.GetContacts().size());
        // No friction from the first touch.
        EXPECT_EQ(0.0f, surface.GetContacts()[0].contact->GetFriction());
        // The impulse alone (the world step's contacts would then hold the resting box flat): at a contact point
        // below the centre it turns the box, at the centre it does not.
        const float before = BodyOf(box)->GetAngularVelocity();
        // Called directly, without a world step, so that only the effector's impulse changes the
        // spin. The impulse of about 0.1 acts 0.5 below the centre, and with an inertia of 1/6
        // that gives about 0.3 rad/s, far above the threshold.
        surface.ContactUpdateCallback(Dt());
        const float turn = BodyOf(box)->GetAngularVelocity() - before;
        if (contactForce)
            EXPECT_GT(std::fabs(turn), 1e-3f);
        else
            EXPECT_NEAR(0.0f, turn, 1e-6f);
        DestroyObjectHighLevel(&box);
        DestroyObjectHighLevel(&surface.GetGameObject());
    }
}

// Stands in for an area effector stored at version 1, where the angle was called m_ForceDirection.
// The type name is that of the live class, so the data is read back as that class.
struct Effectors2DStoredArea
{
    float direction = 45.0f;
    static const char* GetTypeString() { return "AreaEffector2D"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(direction, "m_ForceDirection");
    }
};

// Stands in for a platform stored under the older names without "Use". One-way off and side
// friction on are the opposite of the live defaults, so a name that was not carried over would
// show.
struct Effectors2DStoredPlatform
{
    bool oneWay = false;
    bool sideFriction = true;
    bool sideBounce = true;
    static const char* GetTypeString() { return "PlatformEffector2D"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(oneWay, "m_OneWay");
        transfer.Transfer(sideFriction, "m_SideFriction");
        transfer.Transfer(sideBounce, "m_SideBounce");
        // Three single-byte flags leave the stream off a four-byte boundary; the alignment pads
        // it.
        transfer.Align();
    }
};

template<class T>
struct Effectors2DHolder
{
    // Not owned: the holder passes Transfer on to a live component, so reading fills that
    // component's own fields.
    T* effector;
    static const char* GetTypeString() { return T::GetClassStringStatic(); }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        effector->Transfer(transfer);
    }
};

TEST_F(Effectors2DTest, OlderStoredForms)
{
    AreaEffector2D& area = Effector<AreaEffector2D>("area", 0.0f, 0.0f, Vector2f(1.0f, 1.0f));
    area.SetEnabled(false);
    // Guards the check after the read: the flag can then be true only because the older form was
    // read. A stored direction was a world angle, so the read must switch the global angle on.
    ASSERT_FALSE(area.m_UseGlobalAngle);
    Effectors2DStoredArea storedArea;
    Effectors2DHolder<AreaEffector2D> areaHolder{&area};
    StoreAndSafeRead(storedArea, areaHolder, false);
    EXPECT_TRUE(area.m_UseGlobalAngle);
    EXPECT_EQ(45.0f, area.m_ForceAngle);

    PlatformEffector2D& platform = Effector<PlatformEffector2D>("platform", 5.0f, 0.0f, Vector2f(1.0f, 1.0f));
    platform.SetEnabled(false);
    Effectors2DStoredPlatform storedPlatform;
    Effectors2DHolder<PlatformEffector2D> platformHolder{&platform};
    StoreAndSafeRead(storedPlatform, platformHolder, false);
    EXPECT_FALSE(platform.m_UseOneWay);
    EXPECT_TRUE(platform.m_UseSideFriction);
    EXPECT_TRUE(platform.m_UseSideBounce);
}
}
