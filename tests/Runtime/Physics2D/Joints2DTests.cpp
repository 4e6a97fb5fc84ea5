/*
 * Checks that 2D joint components create the right Box2D joints and that bodies held by them move
 * as expected. Most tests add a joint, disable it, set its fields and enable it again, because
 * enabling builds the Box2D joint from the fields as they then stand. GetJoint() gives that Box2D
 * joint, or null while there is none, and its limits, anchors and speeds are compared with the
 * component's fields. Longer runs write the pose of each step to the test output directory.
 * Further tests cover clamping, reading older stored forms, and values that are not finite.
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
#include "Runtime/Physics2D/Joint2D.h"

namespace
{
const float kJoints2DNaN = std::numeric_limits<float>::quiet_NaN();
// Infinity is tested apart from large finite numbers, because the two are handled differently:
// large values are clamped, infinite ones are reset.
const float kJoints2DInf = std::numeric_limits<float>::infinity();
const float kJoints2DPi = 3.14159265f;

class Joints2DTest : public Rigidbody2DWorld
{
protected:
    // A dynamic body with a unit box at (x, y).
    Korva::GameObject& Body(const char* name, float x, float y, float gravityScale = 1.0f)
    {
        // The position is set before the rigid body is added, so the body starts at the given
        // place.
        Korva::GameObject& object = NewObject(name);
        TransformOf(object).SetPosition(Vector3f(x, y, 0.0f));
        Rigidbody2D& body = Add<Rigidbody2D>(object);
        body.SetGravityScale(gravityScale);
        Add<BoxCollider2D>(object);
        return object;
    }
    static b2Body* BodyOf(Korva::GameObject& object) { return object.QueryComponent<Rigidbody2D>()->GetBody(); }
    // A joint added disabled, configured, then enabled (made once, from the set fields).
    template<class T>
    T& Joint(Korva::GameObject& object)
    {
        // Only the add happens here. The callers switch the joint off, set its fields and switch
        // it on again themselves.
        T& joint = Add<T>(object);
        return joint;
    }

    void WritePoses(const char* file, const std::vector<std::string>& lines)
    {
        std::ofstream out(std::string(KORVA_TEST_OUTPUT_DIR) + "/" + file);
        for (const std::string& line : lines)
            out << line << "\n";
    }
    static std::string Pose(int step, const b2Body* body)
    {
        // Position and angle in radians, as Box2D holds them, so a log can be compared with the
        // values the tests check.
        char text[128];
        std::snprintf(text, sizeof(text), "%d %.5f %.5f %.5f", step, body->GetPosition().x, body->GetPosition().y,
                      body->GetAngle());
        return text;
    }
};

// A box held 2 units from its pivot swings down from the horizontal under gravity until the
// hinge's limit stops it.
TEST_F(Joints2DTest, HingePendulumStopsAtItsLimits)
{
    Korva::GameObject& bob = Body("bob", 2.0f, 0.0f);
    HingeJoint2D& hinge = Joint<HingeJoint2D>(bob);
    hinge.SetEnabled(false);
    hinge.m_UseLimits = true;
    hinge.m_AngleLimits.m_LowerAngle = 30.0f; // given the wrong way round
    hinge.m_AngleLimits.m_UpperAngle = -30.0f;
    // The anchor is local to the bob: 2 units left of its centre at (2, 0) is the world origin.
    // The connected anchor names the same world point, so the joint starts without any error to
    // correct.
    hinge.SetAnchor(Vector2f(-2.0f, 0.0f));
    hinge.SetConnectedAnchor(Vector2f(0.0f, 0.0f));
    hinge.SetEnabled(true);
    ASSERT_NE(nullptr, hinge.GetJoint());
    b2RevoluteJoint* joint = static_cast<b2RevoluteJoint*>(hinge.GetJoint());
    // Component angles are in degrees, Box2D's in radians: 30° is 0.5236. The limits come out in
    // ascending order, although they were set the other way round.
    EXPECT_NEAR(-30.0f * 0.017453292f, joint->GetLowerLimit(), 1e-6f);
    EXPECT_NEAR(30.0f * 0.017453292f, joint->GetUpperLimit(), 1e-6f);
    std::vector<std::string> poses;
    float widest = 0.0f;
    for (int i = 0; i < 150; ++i)
    {
        Step();
        poses.push_back(Pose(i, BodyOf(bob)));
        // The absolute value makes the checks independent of the sign, which depends on which of
        // the two bodies Box2D counts as the first.
        widest = std::max(widest, std::fabs(joint->GetJointAngle()));
        // The library's limits are soft: a short overshoot at the impact.
        EXPECT_LT(std::fabs(joint->GetJointAngle()), 30.0f * 0.017453292f + 0.06f) << i;
        // The pivot stays at the world origin.
        const b2Vec2 pivot = BodyOf(bob)->GetWorldPoint(b2Vec2(-2.0f, 0.0f));
        EXPECT_NEAR(0.0f, pivot.Length(), 0.02f) << i;
    }
    WritePoses("hinge_pendulum.txt", poses);
    // Going past the limit, if only slightly, proves that the bob really struck it and did not
    // merely hang short of it.
    EXPECT_GT(widest, 30.0f * 0.017453292f);
    // It comes to rest against the limit.
    EXPECT_NEAR(30.0f * 0.017453292f, std::fabs(joint->GetJointAngle()), 0.01f);
}

TEST_F(Joints2DTest, MotorsDriveHingeSliderAndWheel)
{
    Korva::GameObject& spinner = Body("spinner", 0.0f, 0.0f, 0.0f);
    HingeJoint2D& hinge = Joint<HingeJoint2D>(spinner);
    hinge.SetEnabled(false);
    hinge.m_UseMotor = true;
    // Degrees per second: 90 becomes π/2 rad/s.
    hinge.m_Motor.m_MotorSpeed = 90.0f;
    hinge.SetEnabled(true);

    Korva::GameObject& sled = Body("sled", 5.0f, 0.0f, 0.0f);
    SliderJoint2D& slider = Joint<SliderJoint2D>(sled);
    slider.SetEnabled(false);
    slider.m_Angle = 90.0f;
    slider.m_UseMotor = true;
    // The slider's speed goes through the same conversion from degrees to radians, so 57.29578
    // stands for one unit per second along the axis.
    slider.m_Motor.m_MotorSpeed = 57.29578f;
    // Without a connected body this is a world point, here the sled's own position, so the slide
    // starts at zero translation.
    slider.SetConnectedAnchor(Vector2f(5.0f, 0.0f));
    slider.SetEnabled(true);

    Korva::GameObject& chassis = Body("chassis", 10.0f, 0.0f, 0.0f);
    Korva::GameObject& wheel = NewObject("wheel");
    TransformOf(wheel).SetPosition(Vector3f(10.0f, -1.0f, 0.0f));
    Add<Rigidbody2D>(wheel).SetGravityScale(0.0f);
    Add<CircleCollider2D>(wheel).SetRadius(0.4f);
    WheelJoint2D& axle = Joint<WheelJoint2D>(chassis);
    axle.SetEnabled(false);
    axle.SetConnectedRigidBody(wheel.QueryComponent<Rigidbody2D>());
    // One unit below the chassis's centre, which is exactly the centre of the wheel at (10, −1).
    axle.SetAnchor(Vector2f(0.0f, -1.0f));
    axle.m_UseMotor = true;
    axle.m_Motor.m_MotorSpeed = 180.0f;
    axle.SetEnabled(true);
    ASSERT_NE(nullptr, hinge.GetJoint());
    ASSERT_NE(nullptr, slider.GetJoint());
    ASSERT_NE(nullptr, axle.GetJoint());

    std::vector<std::string> poses;
    // 50 steps of 0.02 s make one second, so distances and speeds have the same number below.
    for (int i = 0; i < 50; ++i)
    {
        Step();
        poses.push_back(Pose(i, BodyOf(spinner)) + " | " + Pose(i, BodyOf(sled)) + " | " + Pose(i, BodyOf(wheel)));
    }
    WritePoses("motors.txt", poses);
    // Joint speed is the second body's spin minus the first's. With the ground as the still second
    // body, the spinner itself turns the opposite way.
    EXPECT_NEAR(kJoints2DPi / 2.0f, static_cast<b2RevoluteJoint*>(hinge.GetJoint())->GetJointSpeed(), 1e-3f);
    // The slide runs along y, so the x position must not move.
    EXPECT_NEAR(5.0f, BodyOf(sled)->GetPosition().x, 1e-3f);
    // The motor drives the ground (body B) up relative to the sled: the sled goes down at one unit a second.
    EXPECT_NEAR(-1.0f, BodyOf(sled)->GetLinearVelocity().y, 1e-3f);
    EXPECT_NEAR(-1.0f, BodyOf(sled)->GetPosition().y, 0.05f);
    const b2WheelJoint* wheelJoint = static_cast<b2WheelJoint*>(axle.GetJoint());
    // 180° per second is π rad/s. The chassis is free to turn as well, so the speed between the
    // two bodies is measured, not the wheel's own.
    EXPECT_NEAR(kJoints2DPi, wheelJoint->GetJointAngularSpeed(), 0.05f);
    float stiffness = 0.0f, damping = 0.0f;
    // Box2D takes stiffness and damping, not a frequency and a ratio. The expected pair is
    // computed from the default suspension of 2 Hz and 0.7 with the masses of these two bodies.
    b2LinearStiffness(stiffness, damping, 2.0f, 0.7f, BodyOf(chassis), BodyOf(wheel));
    EXPECT_FLOAT_EQ(stiffness, wheelJoint->GetStiffness());
    EXPECT_FLOAT_EQ(damping, wheelJoint->GetDamping());
    // The wheel's axis is the chassis's y axis: (cos 90°, sin 90°).
    EXPECT_NEAR(0.0f, wheelJoint->GetLocalAxisA().x, 1e-6f);
    EXPECT_NEAR(1.0f, wheelJoint->GetLocalAxisA().y, 1e-6f);
}

TEST_F(Joints2DTest, WheelSettlesOnItsSuspension)
{
    Korva::GameObject& ground = NewObject("ground");
    TransformOf(ground).SetPosition(Vector3f(0.0f, -3.0f, 0.0f));
    // A static floor whose top is at −3 + 0.5 = −2.5. A wheel of radius 0.5 therefore rests with
    // its centre at −2.
    Add<BoxCollider2D>(ground).SetSize(Vector2f(40.0f, 1.0f));
    Korva::GameObject& chassis = Body("chassis", 0.0f, 0.0f);
    Korva::GameObject& wheel = NewObject("wheel");
    TransformOf(wheel).SetPosition(Vector3f(0.0f, -1.5f, 0.0f));
    Add<Rigidbody2D>(wheel);
    Add<CircleCollider2D>(wheel).SetRadius(0.5f);
    WheelJoint2D& axle = Joint<WheelJoint2D>(chassis);
    axle.SetEnabled(false);
    axle.SetConnectedRigidBody(wheel.QueryComponent<Rigidbody2D>());
    // 1.5 below the chassis, at the wheel's centre, so the suspension starts unloaded with an
    // offset of 1.5.
    axle.SetAnchor(Vector2f(0.0f, -1.5f));
    axle.SetEnabled(true);
    ASSERT_NE(nullptr, axle.GetJoint());
    std::vector<std::string> poses;
    // Five seconds give the damped spring time to come to rest before the checks.
    for (int i = 0; i < 250; ++i)
    {
        Step();
        poses.push_back(Pose(i, BodyOf(chassis)) + " | " + Pose(i, BodyOf(wheel)));
    }
    WritePoses("wheel_suspension.txt", poses);
    // At rest on the ground, the suspension compressed by the chassis's weight.
    EXPECT_NEAR(0.0f, BodyOf(chassis)->GetLinearVelocity().y, 0.02f);
    EXPECT_NEAR(-2.0f, BodyOf(wheel)->GetPosition().y, 0.05f);
    const float offset = BodyOf(chassis)->GetPosition().y - BodyOf(wheel)->GetPosition().y;
    // The offset must be below the starting 1.5, or the spring carries nothing. At equal density,
    // masses of 1 and 0.785 at 2 Hz give a stiffness of about 69, so a weight of 9.81 presses it
    // in by about 0.14. The lower bound rules out a collapse.
    EXPECT_LT(offset, 1.5f);
    EXPECT_GT(offset, 0.5f);
}

TEST_F(Joints2DTest, DistanceSpringAndRope)
{
    // Rigid: the length is held.
    Korva::GameObject& rigid = Body("rigid", 2.0f, 0.0f);
    DistanceJoint2D& rod = Joint<DistanceJoint2D>(rigid);
    rod.SetEnabled(false);
    // Equal to the starting distance from the connected anchor at the world origin, so the rod
    // starts without a correction.
    rod.m_Distance = 2.0f;
    rod.SetEnabled(true);
    // Max-only: starts 0.5 below its anchor and falls until 2 away.
    Korva::GameObject& hanging = Body("hanging", 10.0f, -0.5f);
    DistanceJoint2D& rope = Joint<DistanceJoint2D>(hanging);
    rope.SetEnabled(false);
    rope.m_Distance = 2.0f;
    // Only the upper length is enforced: the body may come closer freely but not go beyond 2.
    rope.m_MaxDistanceOnly = true;
    rope.SetConnectedAnchor(Vector2f(10.0f, 0.0f));
    rope.SetEnabled(true);
    // A 1 Hz spring swinging along x without gravity.
    Korva::GameObject& mass = Body("mass", 21.5f, 0.0f, 0.0f);
    SpringJoint2D& spring = Joint<SpringJoint2D>(mass);
    spring.SetEnabled(false);
    // The spring's default rest length of 1 puts the balance point at x = 21. The mass starts at
    // 21.5 and so swings half a unit to either side.
    spring.SetConnectedAnchor(Vector2f(20.0f, 0.0f));
    spring.SetEnabled(true);
    ASSERT_TRUE(rod.GetJoint() && rope.GetJoint() && spring.GetJoint());
    const b2DistanceJoint* ropeJoint = static_cast<b2DistanceJoint*>(rope.GetJoint());
    // The slack form is still a Box2D distance joint, with its smallest length at the library's
    // slop and its greatest at the set distance. A distance joint of equal lengths would be rigid.
    EXPECT_FLOAT_EQ(b2_linearSlop, ropeJoint->GetMinLength());
    EXPECT_FLOAT_EQ(2.0f, ropeJoint->GetMaxLength());
    EXPECT_EQ(e_distanceJoint, rope.GetJoint()->GetType());

    std::vector<std::string> poses;
    std::vector<float> crossings;
    // Measured from the balance point, so a change of sign marks a passage through it.
    float previous = BodyOf(mass)->GetPosition().x - 21.0f;
    for (int i = 0; i < 150; ++i)
    {
        Step();
        poses.push_back(Pose(i, BodyOf(rigid)) + " | " + Pose(i, BodyOf(hanging)) + " | " + Pose(i, BodyOf(mass)));
        EXPECT_NEAR(2.0f, BodyOf(rigid)->GetPosition().Length(), 1e-3f) << i;
        EXPECT_LE(b2Distance(BodyOf(hanging)->GetPosition(), b2Vec2(10.0f, 0.0f)), 2.0f + 1e-2f) << i;
        const float now = BodyOf(mass)->GetPosition().x - 21.0f;
        // The values lie on different sides of zero here, so now − previous cannot be zero in the
        // division below.
        if ((previous > 0.0f) != (now > 0.0f))
            crossings.push_back((i + 1) * Dt() - Dt() * now / (now - previous));
        previous = now;
    }
    WritePoses("distance_spring_rope.txt", poses);
    EXPECT_NEAR(-2.0f, BodyOf(hanging)->GetPosition().y, 0.02f);
    ASSERT_GE(crossings.size(), 3u);
    // The mass passes the middle twice in each swing, so the first and third crossings are one
    // full period apart.
    const float period = crossings[2] - crossings[0];
    EXPECT_NEAR(1.0f, period, 0.1f);
}

TEST_F(Joints2DTest, AnchorsAndCreation)
{
    // No connected body: the connected anchor is a world point whatever the scale.
    Korva::GameObject& pinned = Body("pinned", 3.0f, 4.0f, 0.0f);
    // Box2D bodies have no scale, so the component's anchor must be multiplied by it: (1, 1)
    // becomes (2, 3). The z scale plays no part.
    TransformOf(pinned).SetLocalScale(Vector3f(2.0f, 3.0f, 5.0f));
    HingeJoint2D& pin = Joint<HingeJoint2D>(pinned);
    pin.SetEnabled(false);
    pin.SetAnchor(Vector2f(1.0f, 1.0f));
    pin.SetConnectedAnchor(Vector2f(3.0f, 4.0f));
    pin.SetEnabled(true);
    ASSERT_NE(nullptr, pin.GetJoint());
    b2RevoluteJoint* revolute = static_cast<b2RevoluteJoint*>(pin.GetJoint());
    EXPECT_EQ(b2Vec2(2.0f, 3.0f), revolute->GetLocalAnchorA());
    EXPECT_EQ(b2Vec2(3.0f, 4.0f), revolute->GetLocalAnchorB());
    EXPECT_EQ(GetPhysicsGroundBody2D(), revolute->GetBodyB());

    // A reference that resolves to nothing: the ground body.
    Korva::GameObject& lost = Body("lost", 30.0f, 0.0f, 0.0f);
    HingeJoint2D& lostHinge = Joint<HingeJoint2D>(lost);
    lostHinge.SetEnabled(false);
    // The reference holds an instance ID that belongs to no object, unlike an empty reference.
    PPtr<Rigidbody2D> missing;
    missing.SetInstanceID(987654321);
    lostHinge.SetConnectedRigidBody(missing);
    lostHinge.SetEnabled(true);
    ASSERT_NE(nullptr, lostHinge.GetJoint());
    EXPECT_EQ(GetPhysicsGroundBody2D(), lostHinge.GetJoint()->GetBodyB());

    // Connects to itself: the warning each attempt, no joint.
    Korva::GameObject& selfish = Body("selfish", 0.0f, 10.0f);
    HingeJoint2D& loop = Joint<HingeJoint2D>(selfish);
    {
        LogRecorder log;
        loop.SetEnabled(false);
        // Set while the joint is disabled, so this makes no attempt of its own; only the two
        // enables below do, hence two warnings.
        loop.SetConnectedRigidBody(selfish.QueryComponent<Rigidbody2D>());
        loop.SetEnabled(true);
        loop.SetEnabled(false);
        loop.SetEnabled(true);
        int warnings = 0;
        for (const LogRecorder::Entry& entry : log.Entries())
            if (entry.text.find("Cannot create 2D joint on 'selfish' as it connects to itself.") == 0)
            {
                ++warnings;
                EXPECT_EQ(512, entry.mode & 512);
                EXPECT_EQ(loop.GetInstanceID(), entry.instanceID);
            }
        EXPECT_EQ(2, warnings);
    }
    // Any joint made before the body was connected to itself must be gone too; a refused creation
    // leaves nothing behind.
    EXPECT_EQ(nullptr, loop.GetJoint());

    // A connected body on an inactive object: no joint, nothing logged; it comes when the joint is re-enabled.
    Korva::GameObject& sleeper = Body("sleeper", 5.0f, 10.0f);
    Korva::GameObject& holder = Body("holder", 7.0f, 10.0f);
    sleeper.Deactivate(Korva::kNormalDeactivate);
    DistanceJoint2D& link = Joint<DistanceJoint2D>(holder);
    {
        LogRecorder log;
        link.SetEnabled(false);
        link.SetConnectedRigidBody(sleeper.QueryComponent<Rigidbody2D>());
        link.SetEnabled(true);
        EXPECT_TRUE(log.Entries().empty());
    }
    EXPECT_EQ(nullptr, link.GetJoint());
    // Activating the connected body does not bring the joint back. Only the joint's own enabling
    // tries again.
    sleeper.Activate();
    EXPECT_EQ(nullptr, link.GetJoint());
    link.SetEnabled(false);
    link.SetEnabled(true);
    EXPECT_NE(nullptr, link.GetJoint());
    // Lost through the connected body's deactivation, it stays absent when that body returns.
    sleeper.Deactivate(Korva::kNormalDeactivate);
    EXPECT_EQ(nullptr, link.GetJoint());
    sleeper.Activate();
    EXPECT_EQ(nullptr, link.GetJoint());

    // Creation wakes both bodies.
    Korva::GameObject& a = Body("a", 20.0f, 0.0f, 0.0f);
    Korva::GameObject& b = Body("b", 22.0f, 0.0f, 0.0f);
    BodyOf(a)->SetAwake(false);
    BodyOf(b)->SetAwake(false);
    DistanceJoint2D& wake = Joint<DistanceJoint2D>(a);
    wake.SetEnabled(false);
    // The bodies stand exactly 2 apart, so the joint has no length error when it is made.
    wake.m_Distance = 2.0f;
    wake.SetConnectedRigidBody(b.QueryComponent<Rigidbody2D>());
    // Put to sleep again, because adding and disabling the joint may already have woken the
    // bodies. Only the enable below may be what wakes them.
    BodyOf(a)->SetAwake(false);
    BodyOf(b)->SetAwake(false);
    wake.SetEnabled(true);
    EXPECT_TRUE(BodyOf(a)->IsAwake());
    EXPECT_TRUE(BodyOf(b)->IsAwake());

    // Disabled: an anchor change makes nothing.
    wake.SetEnabled(false);
    EXPECT_EQ(nullptr, wake.GetJoint());
    // The setter changes the stored anchor only; the next enabling must build the joint with it.
    wake.SetAnchor(Vector2f(0.5f, 0.0f));
    EXPECT_EQ(nullptr, wake.GetJoint());
    wake.SetEnabled(true);
    ASSERT_NE(nullptr, wake.GetJoint());
    EXPECT_EQ(b2Vec2(0.5f, 0.0f), static_cast<b2DistanceJoint*>(wake.GetJoint())->GetLocalAnchorA());
}

TEST_F(Joints2DTest, CollideConnected)
{
    for (bool collide : {false, true})
    {
        SCOPED_TRACE(collide);
        Korva::GameObject& floor = Body("floor", 0.0f, 0.0f, 0.0f);
        floor.QueryComponent<Rigidbody2D>()->SetIsKinematic(true);
        Korva::GameObject& faller = Body("faller", 0.0f, 1.5f);
        DistanceJoint2D& rope = Joint<DistanceJoint2D>(faller);
        rope.SetEnabled(false);
        // A long, slack rope ties the two bodies together without holding the faller during the
        // part of the fall that matters.
        rope.m_Distance = 5.0f;
        rope.m_MaxDistanceOnly = true;
        // When false, Box2D skips collisions between the two bodies of the joint, and the faller
        // drops through the floor box.
        rope.SetEnableCollision(collide);
        rope.SetConnectedRigidBody(floor.QueryComponent<Rigidbody2D>());
        rope.SetEnabled(true);
        Step(60);
        if (collide)
            EXPECT_NEAR(1.0f, BodyOf(faller)->GetPosition().y, 0.05f);
        else
            EXPECT_LT(BodyOf(faller)->GetPosition().y, 0.0f);
        // Floors and fallers left over from one pass would collide with those of the next, which
        // start at the same places.
        DestroyObjectHighLevel(&faller);
        DestroyObjectHighLevel(&floor);
    }
}

TEST_F(Joints2DTest, ClampsDefaultsAndNonFiniteValues)
{
    Korva::GameObject& object = Body("holder", 0.0f, 0.0f);
    // The joints share one body. They are here for their fields, and CheckConsistency() is called
    // on them directly without any step.
    DistanceJoint2D& distance = Joint<DistanceJoint2D>(object);
    SpringJoint2D& spring = Joint<SpringJoint2D>(object);
    HingeJoint2D& hinge = Joint<HingeJoint2D>(object);
    SliderJoint2D& slider = Joint<SliderJoint2D>(object);
    WheelJoint2D& wheel = Joint<WheelJoint2D>(object);
    EXPECT_EQ(0.0f, hinge.m_AngleLimits.m_LowerAngle);
    EXPECT_EQ(359.0f, hinge.m_AngleLimits.m_UpperAngle);
    EXPECT_EQ(10000.0f, hinge.m_Motor.m_MaximumMotorForce);
    EXPECT_EQ(0.7f, wheel.m_Suspension.m_DampingRatio);
    EXPECT_EQ(2.0f, wheel.m_Suspension.m_Frequency);
    EXPECT_EQ(90.0f, wheel.m_Suspension.m_Angle);

    struct Case
    {
        float in;
        float distance, ratio, frequency, speed, force, angle;
    };
    // in → distance, spring ratio, spring frequency, motor speed, motor force, angle limit (hinge).
    const Case cases[] = {
        {0.001f, 0.005f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f},
        {2e6f, 1e6f, 1.0f, 1e6f, 1e6f, 1e6f, 1e6f},
        {-2e6f, 0.005f, 0.0f, 0.0f, -1e6f, 0.0f, -1e6f},
        {1.5f, 1.5f, 1.0f, 1.5f, 1.5f, 1.5f, 1.5f},
        {kJoints2DNaN, 1.0f, 0.0f, 1.0f, 0.0f, 10000.0f, 0.0f},
        {kJoints2DInf, 1.0f, 0.0f, 1.0f, 0.0f, 10000.0f, 0.0f},
        {-kJoints2DInf, 1.0f, 0.0f, 1.0f, 0.0f, 10000.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in);
        distance.m_Distance = spring.m_Distance = c.in;
        spring.m_DampingRatio = spring.m_Frequency = c.in;
        hinge.m_Motor.m_MotorSpeed = hinge.m_Motor.m_MaximumMotorForce = c.in;
        hinge.m_AngleLimits.m_LowerAngle = c.in;
        distance.CheckConsistency();
        spring.CheckConsistency();
        hinge.CheckConsistency();
        // Exact comparison is right here, because a clamped field takes the limit itself and not a
        // computed value.
        EXPECT_EQ(c.distance, distance.m_Distance);
        EXPECT_EQ(c.distance, spring.m_Distance);
        EXPECT_EQ(c.ratio, spring.m_DampingRatio);
        EXPECT_EQ(c.frequency, spring.m_Frequency);
        EXPECT_EQ(c.speed, hinge.m_Motor.m_MotorSpeed);
        EXPECT_EQ(c.force, hinge.m_Motor.m_MaximumMotorForce);
        EXPECT_EQ(c.angle, hinge.m_AngleLimits.m_LowerAngle);
    }

    // Non-finite slider, suspension and anchor values take their reset values.
    slider.m_Angle = kJoints2DNaN;
    slider.m_TranslationLimits.m_LowerTranslation = kJoints2DInf;
    slider.m_TranslationLimits.m_UpperTranslation = kJoints2DNaN;
    // One bad component resets the whole vector, so the valid 2 is dropped too and the anchor
    // becomes (0, 0).
    slider.SetAnchor(Vector2f(kJoints2DNaN, 2.0f));
    slider.SetConnectedAnchor(Vector2f(1.0f, kJoints2DInf));
    slider.CheckConsistency();
    EXPECT_EQ(0.0f, slider.m_Angle);
    EXPECT_EQ(0.0f, slider.m_TranslationLimits.m_LowerTranslation);
    EXPECT_EQ(0.0f, slider.m_TranslationLimits.m_UpperTranslation);
    EXPECT_EQ(Vector2f(0.0f, 0.0f), slider.GetAnchor());
    EXPECT_EQ(Vector2f(0.0f, 0.0f), slider.GetConnectedAnchor());
    // In the order damping ratio, frequency, angle; they return to the suspension's own defaults,
    // not to zero.
    wheel.m_Suspension = JointSuspension2D{kJoints2DNaN, -kJoints2DInf, kJoints2DNaN};
    wheel.CheckConsistency();
    EXPECT_EQ(0.7f, wheel.m_Suspension.m_DampingRatio);
    EXPECT_EQ(2.0f, wheel.m_Suspension.m_Frequency);
    EXPECT_EQ(90.0f, wheel.m_Suspension.m_Angle);

    // Slider limits 5 and -5: the check raises the upper one; unchecked, the creation swaps them.
    slider.m_TranslationLimits = JointTranslationLimits2D{5.0f, -5.0f};
    slider.CheckConsistency();
    EXPECT_EQ(5.0f, slider.m_TranslationLimits.m_UpperTranslation);
    slider.m_TranslationLimits = JointTranslationLimits2D{5.0f, -5.0f};
    slider.SetEnabled(false);
    slider.SetEnabled(true);
    ASSERT_NE(nullptr, slider.GetJoint());
    EXPECT_EQ(-5.0f, static_cast<b2PrismaticJoint*>(slider.GetJoint())->GetLowerLimit());
    EXPECT_EQ(5.0f, static_cast<b2PrismaticJoint*>(slider.GetJoint())->GetUpperLimit());

    // Older suspension axes.
    EXPECT_FLOAT_EQ(90.0f, JointSuspension2D::AngleFromLocalAxis(Vector2f(0, 1)));
    EXPECT_FLOAT_EQ(0.0f, JointSuspension2D::AngleFromLocalAxis(Vector2f(1, 0)));
    EXPECT_FLOAT_EQ(180.0f, JointSuspension2D::AngleFromLocalAxis(Vector2f(-1, 0)));
    EXPECT_FLOAT_EQ(90.0f, JointSuspension2D::AngleFromLocalAxis(Vector2f(kJoints2DNaN, 1)));
    EXPECT_FLOAT_EQ(0.0f, JointSuspension2D::AngleFromLocalAxis(Vector2f(0, 0)));
}

// A joint measures its zero angle from how the bodies stand when it is first made. Disabling keeps
// that zero, so the joint returns to the same rest position even if a body has turned in the
// meantime.
TEST_F(Joints2DTest, KeptReferenceAngle)
{
    Korva::GameObject& a = Body("a", 0.0f, 0.0f, 0.0f);
    Korva::GameObject& b = Body("b", 2.0f, 0.0f, 0.0f);
    HingeJoint2D& hinge = Joint<HingeJoint2D>(a);
    hinge.SetEnabled(false);
    hinge.SetConnectedRigidBody(b.QueryComponent<Rigidbody2D>());
    // Two units left of b's centre is a's centre, so both anchors meet at the origin and the hinge
    // starts without error.
    hinge.SetConnectedAnchor(Vector2f(-2.0f, 0.0f));
    hinge.SetEnabled(true);
    ASSERT_NE(nullptr, hinge.GetJoint());
    hinge.SetEnabled(false);
    EXPECT_TRUE(hinge.HasKeptReferenceAngle());
    // Turned while there is no joint. Had the zero been measured again, the next angle would be 0;
    // with the kept one it is π/4.
    BodyOf(b)->SetTransform(BodyOf(b)->GetPosition(), kJoints2DPi / 4.0f);
    hinge.SetEnabled(true);
    EXPECT_NEAR(kJoints2DPi / 4.0f, static_cast<b2RevoluteJoint*>(hinge.GetJoint())->GetJointAngle(), 1e-5f);
    // Forgotten by a destruction that will not bring the joint back: the next creation measures again.
    hinge.ReCreate(true);
    EXPECT_NEAR(0.0f, static_cast<b2RevoluteJoint*>(hinge.GetJoint())->GetJointAngle(), 1e-5f);

    SliderJoint2D& slider = Joint<SliderJoint2D>(b);
    slider.SetEnabled(false);
    slider.SetConnectedRigidBody(a.QueryComponent<Rigidbody2D>());
    slider.SetEnabled(true);
    ASSERT_NE(nullptr, slider.GetJoint());
    // Box2D's reference angle is the second body's angle minus the first's. Here that is a at 0
    // minus b at π/4, which is −π/4.
    const float first = static_cast<b2PrismaticJoint*>(slider.GetJoint())->GetReferenceAngle();
    slider.SetEnabled(false);
    // Back at 0, a new measurement would give 0 and not −π/4, so an equal value shows that the old
    // one was kept.
    BodyOf(b)->SetTransform(BodyOf(b)->GetPosition(), 0.0f);
    slider.SetEnabled(true);
    EXPECT_EQ(first, static_cast<b2PrismaticJoint*>(slider.GetJoint())->GetReferenceAngle());
    slider.ReCreate(true);
    EXPECT_NEAR(0.0f, static_cast<b2PrismaticJoint*>(slider.GetJoint())->GetReferenceAngle(), 1e-6f);
}

// Older stored forms.
struct Joints2DStoredSlider
{
    // Version 1 counted this angle differently: a stored 0 must be read as 90.
    float angle = 0.0f;
    static const char* GetTypeString() { return "SliderJoint2D"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(angle, "m_Angle");
    }
};

// The older suspension stored its direction as a vector, not as an angle. The ratio and frequency
// differ from the live defaults of 0.7 and 2, so a read that skipped them would show.
struct Joints2DStoredSuspension
{
    float dampingRatio = 0.5f;
    float frequency = 3.0f;
    Vector2f axis;
    // When false the axis is left out of the stored data altogether, to test a read that does not
    // find it.
    bool withAxis = true;
    static const char* GetTypeString() { return "JointSuspension2D"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(dampingRatio, "m_DampingRatio");
        transfer.Transfer(frequency, "m_Frequency");
        if (withAxis)
            transfer.Transfer(axis, "m_LocalAxis");
    }
};

// The suspension is stored inside a wheel joint, so the test reads it the way a whole component is
// read.
struct Joints2DStoredWheel
{
    Joints2DStoredSuspension suspension;
    static const char* GetTypeString() { return "WheelJoint2D"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(suspension, "m_Suspension");
    }
};

// Carries the collision flag under its older name, m_CollideConnected. It is true where the live
// default is false, so the read must change the component.
struct Joints2DStoredCollideConnected
{
    bool collide = true;
    static const char* GetTypeString() { return "DistanceJoint2D"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(collide, "m_CollideConnected");
        transfer.Align();
    }
};

template<class T>
struct Joints2DHolder
{
    // Not owned: reading through the holder writes straight into this live component.
    T* joint;
    static const char* GetTypeString() { return T::GetClassStringStatic(); }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        joint->Transfer(transfer);
    }
};

TEST_F(Joints2DTest, OlderStoredForms)
{
    Korva::GameObject& object = Body("holder", 0.0f, 0.0f);
    SliderJoint2D& slider = Joint<SliderJoint2D>(object);
    // The joint is off while its fields are read, so the read works on stored values and not on a
    // running joint.
    slider.SetEnabled(false);
    Joints2DStoredSlider storedSlider;
    Joints2DHolder<SliderJoint2D> sliderHolder{&slider};
    StoreAndSafeRead(storedSlider, sliderHolder, false);
    EXPECT_EQ(90.0f, slider.m_Angle);

    struct Case
    {
        Vector2f axis;
        bool present;
        float angle;
    };
    // In the last case no axis is stored. The angle must then be 0, as for an axis of zero length,
    // and not the default of 90.
    const Case cases[] = {{Vector2f(0, 1), true, 90.0f},         {Vector2f(1, 0), true, 0.0f},
                          {Vector2f(-1, 0), true, 180.0f},       {Vector2f(kJoints2DNaN, 1), true, 90.0f},
                          {Vector2f(0, 0), false, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.angle);
        // Each case gets a new wheel joint, so the angle of one case cannot pass for the result of
        // the next.
        WheelJoint2D& wheel = Joint<WheelJoint2D>(object);
        wheel.SetEnabled(false);
        Joints2DStoredWheel stored;
        stored.suspension.axis = c.axis;
        stored.suspension.withAxis = c.present;
        Joints2DHolder<WheelJoint2D> holder{&wheel};
        StoreAndSafeRead(stored, holder, false);
        EXPECT_FLOAT_EQ(c.angle, wheel.m_Suspension.m_Angle);
        EXPECT_EQ(0.5f, wheel.m_Suspension.m_DampingRatio);
        EXPECT_EQ(3.0f, wheel.m_Suspension.m_Frequency);
    }

    DistanceJoint2D& distance = Joint<DistanceJoint2D>(object);
    distance.SetEnabled(false);
    // Makes sure the flag starts out false, so the true below can only come from the older name.
    ASSERT_FALSE(distance.GetEnableCollision());
    Joints2DStoredCollideConnected stored;
    Joints2DHolder<DistanceJoint2D> holder{&distance};
    StoreAndSafeRead(stored, holder, false);
    EXPECT_TRUE(distance.GetEnableCollision());
}

TEST_F(Joints2DTest, NonFiniteFieldsNeverReachTheLibrary)
{
    // Set from code, past the consistency check: the body keeps a finite pose.
    Korva::GameObject& sled = Body("sled", 0.0f, 0.0f, 0.0f);
    SliderJoint2D& slider = Joint<SliderJoint2D>(sled);
    slider.SetEnabled(false);
    slider.m_Angle = kJoints2DNaN;
    slider.m_UseLimits = true;
    // CheckConsistency() is not called in this test, so creation itself must replace these values
    // before it hands them to Box2D.
    slider.m_TranslationLimits = JointTranslationLimits2D{kJoints2DInf, kJoints2DNaN};
    slider.m_UseMotor = true;
    slider.m_Motor = JointMotor2D{kJoints2DNaN, kJoints2DInf};
    slider.SetEnabled(true);
    // Bad fields must not prevent the joint; it is made with finite values in their place.
    ASSERT_NE(nullptr, slider.GetJoint());
    // A value that is not finite would spread into the body's pose through the solver and stay
    // there, so a few steps are enough to show it.
    Step(5);
    EXPECT_TRUE(std::isfinite(BodyOf(sled)->GetPosition().x) && std::isfinite(BodyOf(sled)->GetPosition().y));
    EXPECT_TRUE(std::isfinite(BodyOf(sled)->GetAngle()));
}
}
