/*
 * Checks hinge, fixed and spring joints from the component's settings down to the kit joint and on
 * to the simulated motion. A test typically makes bodies with boxes, adds a joint, sets it up and
 * calls AwakeFromLoad or Create, which turns the settings into a kit joint; only then can
 * GetKitJoint be inspected. Tests of motion and messages then advance the world through Step and
 * read positions or the static TestReceiver::Log. Three of the motion tests also write their
 * samples to text files, which no check reads. The last test compares the order and flags of the
 * serialized fields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "DynamicsWorld.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/FixedJoint.h"
#include "Runtime/Dynamics/Dynamics3/HingeJoint.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Dynamics/Dynamics3/SpringJoint.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TypeTree.h"

namespace
{
const float kJointTestPi = 3.14159265358979323846f;
// The largest finite float, which the kit holds where a force or torque is unlimited.
const float kLargest = 3.40282347e38f;

float Degrees(float radians)
{
    return radians * 180.0f / kJointTestPi;
}

// Settings made after Add are followed by AwakeFromLoad or Create in most tests, because Add has
// already awakened the joint with its reset values.
class JointTest : public DynamicsWorld
{
protected:
    // A body with a box of the size and mass at the position.
    Rigidbody& NewBody(const char* name, const Vector3f& position, float mass = 1.0f,
                       const Vector3f& size = Vector3f(0.2f, 0.2f, 0.2f), Korva::GameObject** out = nullptr)
    {
        Korva::GameObject& object = NewObject(name);
        // The position is set before the components are added, as adding awakes them: the box and
        // the body then start at their final place.
        TransformOf(object).SetPosition(position);
        Add<BoxCollider>(object).SetSize(size);
        Rigidbody& body = Add<Rigidbody>(object);
        body.SetMass(mass);
        if (out != nullptr)
            *out = &object;
        return body;
    }
    // Adds a joint and awakes it a second time once the connected body is set, so the kit joint is
    // made from the complete settings. Without a connected body the joint holds to the world.
    template<class T>
    T& AddJoint(Rigidbody& body, Rigidbody* connected = nullptr)
    {
        T& joint = Add<T>(body.GetGameObject());
        joint.SetConnectedBody(PPtr<Rigidbody>(connected));
        joint.AwakeFromLoad(kDefaultAwakeFromLoad);
        return joint;
    }
    // Runs whole physics steps. The recorded reports are processed after each update, so the
    // messages of a step are in TestReceiver::Log() when Step returns.
    void Step(int count = 1)
    {
        for (int i = 0; i < count; ++i)
        {
            m_Manager->FixedUpdate();
            m_Manager->ProcessRecordedReports();
        }
    }
    static std::string OutputFile(const char* name)
    {
        const std::string folder = KORVA_TEST_OUTPUT_DIR;
        // An ofstream does not make missing folders, so the folder has to exist before the caller
        // opens the file.
        std::filesystem::create_directories(folder);
        return folder + "/" + name;
    }
};

// --- Frames ---

TEST_F(JointTest, FramesFollowAxisAnchorAndTransform)
{
    struct Case
    {
        const char* name;
        Vector3f axis;
        Vector3f anchor;
        Vector3f expectedAxis; // frame 0's X in the own body's space
    };
    // A zero axis falls back to X, and (0, 0, 2) must come out with length 1. In the last case the
    // anchor is parallel to the axis and so cannot supply a second direction, yet the frame still
    // has to be complete.
    const Case cases[] = {
        { "zero axis", Vector3f(0, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 0, 0) },
        { "zero anchor", Vector3f(0, 0, 2), Vector3f(0, 0, 0), Vector3f(0, 0, 1) },
        { "anchor along the axis", Vector3f(0, 1, 0), Vector3f(0, 3, 0), Vector3f(0, 1, 0) },
    };
    for (const Case& c : cases)
    {
        Rigidbody& body = NewBody(c.name, Vector3f(0, 0, 0));
        HingeJoint& hinge = Add<HingeJoint>(body.GetGameObject());
        hinge.SetAxis(c.axis);
        hinge.SetAnchor(c.anchor);
        hinge.AwakeFromLoad(kDefaultAwakeFromLoad);
        ASSERT_NE(nullptr, hinge.GetKitJoint()) << c.name;
        const rbk::Pose frame = hinge.GetKitJoint()->getLocalPose(0);
        // The frame's X is the hinge axis. Together with the checks on Y below this shows a proper
        // rotation: Y at right angles to X and of length 1, so no degenerate input leaks through.
        const Vector3f x = frame.rotate(Vector3f(1, 0, 0));
        const Vector3f y = frame.rotate(Vector3f(0, 1, 0));
        EXPECT_NEAR(0.0f, Magnitude(x - c.expectedAxis), 1e-5f) << c.name;
        EXPECT_NEAR(0.0f, Dot(x, y), 1e-5f) << c.name;
        EXPECT_NEAR(1.0f, Magnitude(y), 1e-5f) << c.name;
    }

    // A turned, scaled body: the position without scale, X along the world axis.
    Korva::GameObject* object = nullptr;
    Rigidbody& turned = NewBody("turned", Vector3f(1, 2, 3), 1.0f, Vector3f(0.2f, 0.2f, 0.2f), &object);
    // A quarter turn about Y takes X to -Z and Z to X, which gives the expected values below.
    TransformOf(*object).SetLocalEulerAngles(Vector3f(0, 90, 0));
    TransformOf(*object).SetLocalScale(Vector3f(2, 2, 2));
    HingeJoint& hinge = Add<HingeJoint>(*object);
    hinge.SetAxis(Vector3f(1, 0, 0));
    hinge.SetAnchor(Vector3f(0, 0, 1));
    hinge.AwakeFromLoad(kDefaultAwakeFromLoad);
    ASSERT_NE(nullptr, hinge.GetKitJoint());
    const rbk::Pose frame0 = hinge.GetKitJoint()->getLocalPose(0);
    // The scale of 2 is multiplied into the anchor, (0, 0, 1) becoming (0, 0, 2), because the
    // kit's pose has a rotation and a position but no scale.
    EXPECT_NEAR(0.0f, Magnitude(frame0.p - Vector3f(0, 0, 2)), 1e-4f);
    const rbk::Pose world0 = turned.GetActor()->getGlobalPose().transform(frame0);
    EXPECT_NEAR(0.0f, Magnitude(world0.rotate(Vector3f(1, 0, 0)) - Vector3f(0, 0, -1)), 1e-4f);
    // Without a connected body the connected anchor is the anchor's world point, frame 1 a world frame.
    EXPECT_NEAR(0.0f, Magnitude(hinge.GetConnectedAnchor() - Vector3f(3, 2, 3)), 1e-4f);
    // The turn takes (0, 0, 2) to (2, 0, 0); added to the body's position (1, 2, 3) this is (3, 2,
    // 3).
    EXPECT_NEAR(0.0f, Magnitude(hinge.GetKitJoint()->getLocalPose(1).p - Vector3f(3, 2, 3)), 1e-4f);
}

TEST_F(JointTest, ConnectedAnchorFollowsAutoConfiguration)
{
    Rigidbody& own = NewBody("own", Vector3f(0, 0, 0));
    Rigidbody& other = NewBody("other", Vector3f(0, 5, 0));
    HingeJoint& joint = Add<HingeJoint>(own.GetGameObject());
    joint.SetAnchor(Vector3f(0, 1, 0));
    joint.SetConnectedBody(PPtr<Rigidbody>(&other));
    joint.AwakeFromLoad(kDefaultAwakeFromLoad);
    // The anchor is the world point (0, 1, 0). Seen from the other body at y = 5 that is 1 - 5 =
    // -4.
    EXPECT_NEAR(0.0f, Magnitude(joint.GetConnectedAnchor() - Vector3f(0, -4, 0)), 1e-5f);
    EXPECT_NEAR(0.0f, Magnitude(joint.GetKitJoint()->getLocalPose(1).p - Vector3f(0, -4, 0)), 1e-5f);
    rbk::RigidActor* a0;
    rbk::RigidActor* a1;
    joint.GetKitJoint()->getActors(a0, a1);
    EXPECT_EQ(own.GetActor(), a0);
    EXPECT_EQ(other.GetActor(), a1);

    // Off, without a connected body: the connected anchor is a world point as given.
    Rigidbody& alone = NewBody("alone", Vector3f(10, 0, 0));
    HingeJoint& free = Add<HingeJoint>(alone.GetGameObject());
    // Switched off before the awake, since creation would otherwise replace the given point with
    // the world point of the joint's own anchor.
    free.SetAutoConfigureConnectedAnchor(false);
    free.SetConnectedAnchor(Vector3f(7, 7, 7));
    free.AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(Vector3f(7, 7, 7), free.GetConnectedAnchor());
    EXPECT_NEAR(0.0f, Magnitude(free.GetKitJoint()->getLocalPose(1).p - Vector3f(7, 7, 7)), 1e-5f);
}

TEST_F(JointTest, ActorsFollowTheBodiesAndCleanupWakesThem)
{
    Rigidbody& own = NewBody("own", Vector3f(0, 0, 0));
    Korva::GameObject* otherObject = nullptr;
    Rigidbody& other = NewBody("other", Vector3f(0, 5, 0), 1.0f, Vector3f(0.2f, 0.2f, 0.2f), &otherObject);
    HingeJoint& joint = AddJoint<HingeJoint>(own, &other);

    // A self-connection is undone.
    joint.SetConnectedBody(PPtr<Rigidbody>(&own));
    // The self-reference is cleared by CheckConsistency, which leaves a null reference with
    // instance ID 0. The other body has to be set again afterwards for the rest of the test.
    joint.CheckConsistency();
    EXPECT_EQ(0, joint.GetConnectedBody().GetInstanceID());
    joint.SetConnectedBody(PPtr<Rigidbody>(&other));

    // Connected body inactive: the joint holds to the world, frame 1 still in that body's space.
    otherObject->Deactivate(Korva::kNormalDeactivate);
    // Creates again over the live joint, so that it takes up the connected body's inactive state.
    joint.Create();
    rbk::RigidActor* a0;
    rbk::RigidActor* a1;
    joint.GetKitJoint()->getActors(a0, a1);
    EXPECT_EQ(own.GetActor(), a0);
    EXPECT_EQ(nullptr, a1);
    // The joint's point is the origin, which lies 5 below the other body. The body's transform
    // still serves as the reference although its actor is no longer used.
    EXPECT_NEAR(0.0f, Magnitude(joint.GetKitJoint()->getLocalPose(1).p - Vector3f(0, -5, 0)), 1e-5f);

    // Cleanup wakes the body.
    Step(2);
    // Put to sleep by hand, so that the check below can only pass if Cleanup wakes it. A body left
    // asleep would hang in the air after losing its joint.
    own.GetActor()->putToSleep();
    joint.Cleanup();
    EXPECT_EQ(nullptr, joint.GetKitJoint());
    EXPECT_FALSE(own.GetActor()->isSleeping());
}

TEST_F(JointTest, BreakValuesPreprocessingAndCollisionReachTheKit)
{
    // The boxes are 0.2 high and their centres 0.15 apart, so they overlap by 0.05. Gravity is off
    // for both, which leaves the overlap to the joint and the collision setting.
    Rigidbody& own = NewBody("own", Vector3f(0, 0.15f, 0));
    Rigidbody& other = NewBody("other", Vector3f(0, 0, 0));
    own.SetUseGravity(false);
    other.SetUseGravity(false);
    FixedJoint& joint = AddJoint<FixedJoint>(own, &other);
    float force, torque;
    joint.GetKitJoint()->getBreakForce(force, torque);
    EXPECT_EQ(kLargest, force);
    EXPECT_EQ(kLargest, torque);
    // The kit's flag is the inverse of the component's setting: clear while preprocessing is on,
    // set once it is off. The response threshold changes along with it, from 0 to 1e-8.
    EXPECT_EQ(0u, joint.GetKitJoint()->getConstraintFlags() & rbk::eCONSTRAINT_DISABLE_PREPROCESSING);
    EXPECT_EQ(0.0f, joint.GetKitJoint()->getMinResponseThreshold());
    joint.SetEnablePreprocessing(false);
    EXPECT_NE(0u, joint.GetKitJoint()->getConstraintFlags() & rbk::eCONSTRAINT_DISABLE_PREPROCESSING);
    EXPECT_EQ(1e-8f, joint.GetKitJoint()->getMinResponseThreshold());

    // The two overlapping boxes touch only while collision is on.
    Add<TestReceiver>(own.GetGameObject()).SetMask(Korva::kSupportsCollisionEnterExit);
    Step(2);
    // The overlapping boxes have been stepped without a message, which shows that the jointed pair
    // is filtered out by default.
    EXPECT_TRUE(TestReceiver::Log().empty());
    // The setter has to reach the live joint: neither Create nor an awake follows before the
    // contact is expected.
    joint.SetEnableCollision(true);
    EXPECT_NE(0u, joint.GetKitJoint()->getConstraintFlags() & rbk::eCONSTRAINT_COLLISION_ENABLED);
    Step(2);
    ASSERT_FALSE(TestReceiver::Log().empty());
    EXPECT_EQ("OnCollisionEnter", TestReceiver::Log()[0].message);
    joint.SetEnableCollision(false);
    Step(2);
    // The weld still holds the boxes in place, so the exit comes from the pair being filtered
    // again, not from the boxes moving apart.
    EXPECT_EQ("OnCollisionExit", TestReceiver::Log().back().message);
}

// --- Hinge ---

TEST_F(JointTest, HingeLimitsMotorAndSpringAtTheKit)
{
    struct LimitCase
    {
        float min, max, contact;
        float lower, upper, expectedContact; // degrees, except the contact in radians
    };
    // The limits are negated and swapped, so -30 to 60 gives -60 to 30, and a range of 200 either
    // way is cut to 177. Contact distances of 0 and 0.5 degrees both come out as 0.2 radians,
    // while 20 degrees is converted to about 0.349.
    const LimitCase cases[] = {
        { -30, 60, 0, -60, 30, 0.2f },
        { -200, 200, 0, -177, 177, 0.2f },
        { -30, 60, 0.5f, -60, 30, 0.2f },
        { -30, 60, 20, -60, 30, 20.0f / 180.0f * kJointTestPi },
    };
    for (const LimitCase& c : cases)
    {
        JointLimits limits{ c.min, 0.0f, c.max, 0.0f, c.contact };
        const rbk::JointAngularLimitPair pair = HingeLimitPair(limits);
        EXPECT_NEAR(c.lower, Degrees(pair.lower), 1e-3f) << c.min << " " << c.max;
        EXPECT_NEAR(c.upper, Degrees(pair.upper), 1e-3f);
        EXPECT_NEAR(c.expectedContact, pair.contactDistance, 1e-5f);
        EXPECT_EQ(0.0f, pair.restitution);
    }

    Rigidbody& body = NewBody("hinge", Vector3f(0, 0, 0));
    HingeJoint& hinge = Add<HingeJoint>(body.GetGameObject());
    hinge.SetUseMotor(true);
    hinge.SetMotor(JointMotor{ 360.0f, 100.0f, 1 });
    hinge.AwakeFromLoad(kDefaultAwakeFromLoad);
    ASSERT_NE(nullptr, hinge.GetKitJoint());
    ASSERT_EQ(rbk::JointType::eREVOLUTE, hinge.GetKitJoint()->getType());
    rbk::RevoluteJoint* revolute = static_cast<rbk::RevoluteJoint*>(hinge.GetKitJoint());
    // 360 degrees a second is one full turn, 2 pi radians.
    EXPECT_NEAR(2.0f * kJointTestPi, revolute->getDriveVelocity(), 1e-5f);
    EXPECT_EQ(100.0f, revolute->getDriveForceLimit());
    // The 1 in the motor's last field turns on free spin. The flags are compared as a whole, so a
    // limit flag would fail here as well.
    EXPECT_EQ((uint32_t)(rbk::eREVOLUTE_DRIVE_ENABLED | rbk::eREVOLUTE_DRIVE_FREESPIN),
              revolute->getRevoluteJointFlags());

    // Motor and spring together: no kit joint; switching one off leaves none until the next creation.
    hinge.SetUseSpring(true);
    EXPECT_EQ(nullptr, hinge.GetKitJoint());
    // The spring is still on, but this setter does not bring a joint back by itself; Create does
    // so below.
    hinge.SetUseMotor(false);
    EXPECT_EQ(nullptr, hinge.GetKitJoint());
    hinge.Create();
    ASSERT_NE(nullptr, hinge.GetKitJoint());
    ASSERT_EQ(rbk::JointType::eD6, hinge.GetKitJoint()->getType());
    rbk::D6Joint* d6 = static_cast<rbk::D6Joint*>(hinge.GetKitJoint());
    // Without limits the twist, which is the hinge's own angle, is free, while the checked swing
    // axis is locked.
    EXPECT_EQ(rbk::D6Motion::eFREE, d6->getMotion(rbk::D6Axis::eTWIST));
    EXPECT_EQ(rbk::D6Motion::eLOCKED, d6->getMotion(rbk::D6Axis::eSWING1));
    // Set on the live joint; the drive is read below without another Create.
    hinge.SetSpring(JointSpring{ 1000.0f, 50.0f, 90.0f });
    EXPECT_EQ(1000.0f, d6->getDrive(rbk::D6Drive::eTWIST).stiffness);
    EXPECT_EQ(kLargest, d6->getDrive(rbk::D6Drive::eTWIST).forceLimit);
    // The drive's target is a rotation about X, so its angle is 2 * atan2(x, w). For 90 degrees x
    // and w are both about 0.707, which gives pi / 2.
    EXPECT_NEAR(kJointTestPi * 0.5f, d6->getTwist() * 0.0f + 2.0f * std::atan2(d6->getDrivePosition().q.x,
                                                                                 d6->getDrivePosition().q.w),
                1e-5f);
    // Equal limits lock the twist of the spring hinge.
    hinge.SetUseLimits(true);
    hinge.SetLimits(JointLimits{ 10, 0, 10, 0, 0 });
    EXPECT_EQ(rbk::D6Motion::eLOCKED, d6->getMotion(rbk::D6Axis::eTWIST));
    // Off again: back to a revolute joint.
    hinge.SetUseSpring(false);
    // Here a kit joint was live, so the setter replaces it at once, unlike the switch above that
    // found none. The d6 pointer belongs to the former joint and must not be used from here on.
    ASSERT_NE(nullptr, hinge.GetKitJoint());
    EXPECT_EQ(rbk::JointType::eREVOLUTE, hinge.GetKitJoint()->getType());

    JointSpring far{ 1, 1, 270 };
    hinge.SetSpring(far);
    hinge.CheckConsistency();
    // CheckConsistency cuts the target of 270 degrees down to 180.
    EXPECT_EQ(180.0f, hinge.GetSpring().targetPosition);
}

TEST_F(JointTest, HingesSwingWithinLimitsDriveAndSpring)
{
    // Samples for plotting or reading by eye; the checks work on the bodies directly. The three
    // bodies stand 10 apart so that they do not disturb each other.
    std::ofstream samples(OutputFile("hinges.txt"));
    // A pendulum created at rest horizontally, limits -30 and 60 degrees about Z.
    Korva::GameObject* bobObject = nullptr;
    Rigidbody& bob = NewBody("bob", Vector3f(1, 0, 0), 1.0f, Vector3f(0.2f, 0.2f, 0.2f), &bobObject);
    HingeJoint& pendulum = Add<HingeJoint>(*bobObject);
    pendulum.SetAxis(Vector3f(0, 0, 1));
    // The bob sits at x = 1, so this anchor puts the pivot at the world origin. That is why the
    // angle below can be taken straight from the bob's position.
    pendulum.SetAnchor(Vector3f(-1, 0, 0));
    pendulum.SetUseLimits(true);
    // The bob starts at 0 degrees. Gravity pulls it towards -90, so the lower limit of -30 has to
    // stop it.
    pendulum.SetLimits(JointLimits{ -30, 0, 60, 0, 0 });
    pendulum.AwakeFromLoad(kDefaultAwakeFromLoad);

    // Without gravity: a motor of 360 degrees a second, and a spring towards 45 degrees.
    Rigidbody& wheel = NewBody("wheel", Vector3f(10, 0, 0), 1.0f, Vector3f(0.5f, 0.5f, 0.5f));
    wheel.SetUseGravity(false);
    HingeJoint& motor = Add<HingeJoint>(wheel.GetGameObject());
    motor.SetAxis(Vector3f(0, 1, 0));
    motor.SetUseMotor(true);
    motor.SetMotor(JointMotor{ 360.0f, 100.0f, 0 });
    motor.AwakeFromLoad(kDefaultAwakeFromLoad);

    Rigidbody& dial = NewBody("dial", Vector3f(20, 0, 0), 1.0f, Vector3f(0.5f, 0.5f, 0.5f));
    dial.SetUseGravity(false);
    HingeJoint& spring = Add<HingeJoint>(dial.GetGameObject());
    spring.SetAxis(Vector3f(0, 1, 0));
    spring.SetUseSpring(true);
    spring.SetSpring(JointSpring{ 1000.0f, 50.0f, 45.0f });
    spring.AwakeFromLoad(kDefaultAwakeFromLoad);

    // Both start at 0, the pendulum's angle at creation.
    float lowest = 0.0f, highest = 0.0f;
    samples << "step pendulum wheel.w dial\n";
    for (int step = 1; step <= 200; ++step)
    {
        Step();
        const Vector3f p = bob.GetPosition() - Vector3f(0, 0, 0);
        const float angle = Degrees(std::atan2(p.y, p.x));
        lowest = std::min(lowest, angle);
        highest = std::max(highest, angle);
        // For a turn about Y the quaternion is (0, sin(a/2), 0, cos(a/2)), so twice the atan2 of y
        // and w gives the angle.
        const float dialAngle = Degrees(2.0f * std::atan2(dial.GetRotation().y, dial.GetRotation().w));
        samples << step << " " << angle << " " << wheel.GetAngularVelocity().y << " " << dialAngle << "\n";
    }
    // Two degrees of overshoot are allowed at a limit. The check that follows asks for at least 25
    // degrees of swing, as a pendulum that did not move would also stay inside the limits.
    EXPECT_GE(lowest, -32.0f);
    EXPECT_LE(lowest, -25.0f) << "the pendulum swings down to its limit";
    EXPECT_LE(highest, 62.0f);
    EXPECT_NEAR(2.0f * kJointTestPi, wheel.GetAngularVelocity().y, 0.05f);
    // The absolute value leaves open which way the dial turns; the spring has to settle within one
    // degree of its target.
    EXPECT_NEAR(45.0f, std::fabs(Degrees(2.0f * std::atan2(dial.GetRotation().y, dial.GetRotation().w))), 1.0f);
}

// --- Fixed and spring joints ---

TEST_F(JointTest, FixedJointsMoveAsOne)
{
    Korva::GameObject* object = nullptr;
    Rigidbody& a = NewBody("a", Vector3f(0, 0, 0), 1.0f, Vector3f(0.5f, 0.5f, 0.5f), &object);
    Rigidbody& b = NewBody("b", Vector3f(0.6f, 0.3f, 0), 2.0f, Vector3f(0.5f, 0.5f, 0.5f));
    a.SetUseGravity(false);
    b.SetUseGravity(false);
    // Turned before the weld is made, so the relative pose to be kept includes a rotation as well
    // as an offset.
    TransformOf(*object).SetLocalEulerAngles(Vector3f(0, 0, 20));
    FixedJoint& weld = Add<FixedJoint>(*object);
    weld.Reset();
    EXPECT_EQ(Vector3f(0, 0, 0), weld.GetAnchor());
    weld.SetAxis(Vector3f(0, 1, 0)); // no effect on a fixed joint
    weld.SetConnectedBody(PPtr<Rigidbody>(&b));
    weld.AwakeFromLoad(kDefaultAwakeFromLoad);
    // The pose of b in the space of a, taken before the first step. Since both bodies travel, only
    // this relative pose can show whether the weld held.
    const rbk::Pose before = a.GetActor()->getGlobalPose().getInverse().transform(b.GetActor()->getGlobalPose());
    std::ofstream samples(OutputFile("fixed.txt"));
    for (int step = 0; step < 100; ++step)
    {
        // The kit uses up a force in a single step, so it is applied anew each time. It acts on b
        // alone; a can move along Z only through the weld.
        b.GetActor()->addForce(Vector3f(0, 0, 3), rbk::ForceMode::eFORCE);
        Step();
        samples << step << " " << a.GetPosition().z << " " << b.GetPosition().z << "\n";
    }
    EXPECT_GT(a.GetPosition().z, 0.5f);
    const rbk::Pose after = a.GetActor()->getGlobalPose().getInverse().transform(b.GetActor()->getGlobalPose());
    EXPECT_LT(Magnitude(after.p - before.p), 1e-2f);
    // A quaternion and its negative are the same rotation, hence the absolute value. Rounding can
    // lift the dot product slightly above 1, where acos is undefined, hence the min below.
    const float dot = std::fabs(Dot(after.q, before.q));
    EXPECT_LT(Degrees(2.0f * std::acos(std::min(1.0f, dot))), 1.0f);
}

TEST_F(JointTest, SpringJointDistancesAndResetValues)
{
    Rigidbody& body = NewBody("spring", Vector3f(0, 0, 0));
    SpringJoint& spring = Add<SpringJoint>(body.GetGameObject());
    spring.Reset();
    EXPECT_EQ(0.0f, spring.GetMinDistance());
    EXPECT_EQ(0.0f, spring.GetMaxDistance());
    EXPECT_EQ(10.0f, spring.GetSpring());
    EXPECT_EQ(0.2f, spring.GetDamper());

    struct Case
    {
        float min, max, kitMin, kitMax;
    };
    // Distances given in the wrong order are swapped for the kit: 2 and 0 become 0 to 2, and 5 and
    // 3 become 3 to 5. The pair 1 and 4 is already in order and stays.
    for (const Case& c : { Case{ 2, 0, 0, 2 }, Case{ 5, 3, 3, 5 }, Case{ 1, 4, 1, 4 } })
    {
        // Removes the kit joint of the previous case, so that Create below makes a new one from
        // the new distances.
        spring.Cleanup();
        spring.SetMinDistance(c.min);
        spring.SetMaxDistance(c.max);
        spring.Create();
        rbk::DistanceJoint* kit = static_cast<rbk::DistanceJoint*>(spring.GetKitJoint());
        ASSERT_NE(nullptr, kit);
        EXPECT_EQ(c.kitMin, kit->getMinDistance()) << c.min << "/" << c.max;
        EXPECT_EQ(c.kitMax, kit->getMaxDistance()) << c.min << "/" << c.max;
        EXPECT_EQ(0xEu, kit->getDistanceJointFlags());
        EXPECT_EQ(10.0f, kit->getStiffness());
        // On the live joint too.
        spring.Create();
        // Read through the pointer taken before the second Create, so the test also relies on
        // Create updating the live kit joint instead of replacing it.
        EXPECT_EQ(c.kitMin, kit->getMinDistance());
        EXPECT_EQ(c.kitMax, kit->getMaxDistance());
    }
}

TEST_F(JointTest, HangingSpringBouncesAndSettlesInItsRange)
{
    Korva::GameObject& ceiling = NewObject("ceiling");
    // The ceiling has a transform but no body and is not connected to the joint. The spring hangs
    // on the world point set below, which has the same coordinates.
    TransformOf(ceiling).SetPosition(Vector3f(0, 5, 0));
    Rigidbody& weight = NewBody("weight", Vector3f(0, 4.5f, 0));
    SpringJoint& spring = Add<SpringJoint>(weight.GetGameObject());
    spring.Reset();
    // Otherwise the awake would move the connected anchor to the weight's own anchor point, and
    // the spring would not hang from y = 5.
    spring.SetAutoConfigureConnectedAnchor(false);
    spring.SetConnectedAnchor(Vector3f(0, 5, 0));
    spring.SetMinDistance(1.0f);
    // A range of 1 to 2 below y = 5 lets the weight move freely between y = 4 and y = 3. It starts
    // at 4.5, closer than the minimum.
    spring.SetMaxDistance(2.0f);
    spring.SetSpring(1000.0f);
    // Critical damping for mass 1 and stiffness 1000 would be 2 * sqrt(1000), about 63. At 10 the
    // weight overshoots and bounces before it settles.
    spring.SetDamper(10.0f);
    spring.AwakeFromLoad(kDefaultAwakeFromLoad);
    std::ofstream samples(OutputFile("spring.txt"));
    // Starts above the weight's height of 4.5, so the first sample replaces it.
    float lowest = 10.0f;
    for (int step = 0; step < 250; ++step)
    {
        Step();
        lowest = std::min(lowest, weight.GetPosition().y);
        samples << step << " " << weight.GetPosition().y << "\n";
    }
    // It fell past its range once, was pulled back and rests at the far end of the range.
    EXPECT_LT(lowest, 2.98f);
    // At rest the spring is stretched by weight over stiffness, 9.81 / 1000 or about 0.01, so the
    // weight hangs near 2.99. That is above the 2.98 asked for before, which therefore needs a
    // real overshoot.
    EXPECT_NEAR(3.0f, weight.GetPosition().y, 0.03f);
    EXPECT_LT(Magnitude(weight.GetVelocity()), 0.05f);
}

// --- Breaks ---

TEST_F(JointTest, JointsBreakByForceOrTorqueOnce)
{
    struct Case
    {
        const char* name;
        float breakForce;
        float breakTorque;
        Vector3f anchor; // relative to the body
        bool breaks;
    };
    const float infinity = std::numeric_limits<float>::infinity();
    // The body weighs 2 * 9.81, about 19.6. Held at its centre this exceeds the break force of 5;
    // held 1 to the side it makes a torque of about 19.6, above the break torque of 5. The last
    // case bears the same load without a bound.
    const Case cases[] = {
        { "force", 5.0f, infinity, Vector3f(0, 0, 0), true },
        { "torque", infinity, 5.0f, Vector3f(-1, 0, 0), true },
        { "unbreakable", infinity, infinity, Vector3f(-1, 0, 0), false },
    };
    float x = 0.0f;
    for (const Case& c : cases)
    {
        // The log is static and shared by the cases, so it is emptied to make the counts below
        // belong to this case.
        TestReceiver::Log().clear();
        Rigidbody& body = NewBody(c.name, Vector3f(x, 0, 0), 2.0f);
        x += 10.0f;
        // No mask is set here: the break message has to arrive even though the receiver reports a
        // mask of 0.
        Add<TestReceiver>(body.GetGameObject());
        FixedJoint& joint = Add<FixedJoint>(body.GetGameObject());
        joint.SetAnchor(c.anchor);
        joint.SetBreakForce(c.breakForce);
        joint.SetBreakTorque(c.breakTorque);
        joint.AwakeFromLoad(kDefaultAwakeFromLoad);
        // Kept because a broken joint is destroyed, after which the reference may no longer be
        // used. The ID can still be looked up and yields null.
        const int id = joint.GetInstanceID();
        Step(10);
        if (!c.breaks)
        {
            EXPECT_TRUE(TestReceiver::Log().empty()) << c.name;
            EXPECT_NE(nullptr, Object::IDToPointer(id)) << c.name;
            continue;
        }
        ASSERT_EQ(1u, TestReceiver::Log().size()) << c.name;
        EXPECT_EQ("OnJointBreak", TestReceiver::Log()[0].message);
        // The force's length: about the body's weight when it gave way by force.
        if (c.breakForce == 5.0f)
            EXPECT_NEAR(19.6f, TestReceiver::Log()[0].value, 3.0f) << c.name;
        else
            EXPECT_GT(TestReceiver::Log()[0].value, 0.0f) << c.name;
        EXPECT_EQ(nullptr, Object::IDToPointer(id)) << c.name;
        // Further steps must not report the same break again.
        Step(2);
        EXPECT_EQ(1u, TestReceiver::Log().size()) << c.name;
    }
}

TEST_F(JointTest, DestroyingTheConnectedBodyLeavesTheJointSafe)
{
    Rigidbody& own = NewBody("own", Vector3f(0, 0, 0));
    Korva::GameObject* otherObject = nullptr;
    Rigidbody& other = NewBody("other", Vector3f(0, 2, 0), 1.0f, Vector3f(0.2f, 0.2f, 0.2f), &otherObject);
    HingeJoint& hinge = AddJoint<HingeJoint>(own, &other);
    Step(2);
    // From here on the reference other is dangling; the checks below use own and the hinge.
    DestroyObjectHighLevel(otherObject);
    Step(5);
    // Creating again with the connected body gone must fall back to the world, which shows as a
    // null second actor.
    hinge.Create();
    rbk::RigidActor* a0;
    rbk::RigidActor* a1;
    ASSERT_NE(nullptr, hinge.GetKitJoint());
    hinge.GetKitJoint()->getActors(a0, a1);
    EXPECT_EQ(own.GetActor(), a0);
    EXPECT_EQ(nullptr, a1);
    Step(2);
}

// --- Stored layout ---

TEST_F(JointTest, StoredLayoutsAndMetaFlags)
{
    struct Field
    {
        std::string name;
        uint32_t flags;
    };
    // Builds the object's type tree by running its transfer through a proxy, then collects the
    // name and flags of the nodes at depth 1, its direct fields. Node 0 is the root and is
    // skipped; deeper nodes are the parts of a field.
    auto fields = [](Object& object) {
        TypeTree tree;
        ProxyTransfer proxy(tree, kNoTransferInstructionFlags, &object, 0);
        object.VirtualRedirectTransfer(proxy);
        std::vector<Field> out;
        for (size_t i = 1; i < tree.GetNodes().size(); ++i)
            if (tree.GetNodes()[i].m_Depth == 1)
            {
                TypeTreeIterator it(&tree, i);
                // Keeps three flag bits, 0x200000, 0x800 and 0x100. No expected value below
                // contains 0x100, so a field that carries it fails.
                out.push_back(Field{ std::string(it.Name()), tree.GetNodes()[i].m_MetaFlag & 0x200900u });
            }
        return out;
    };
    Rigidbody& body = NewBody("layout", Vector3f(0, 0, 0));
    // The fields a hinge stores ahead of its own. The order matters, because the lists are
    // compared index by index.
    const std::vector<std::string> pre = { "m_GameObject", "m_ConnectedBody", "m_Anchor", "m_Axis",
                                           "m_AutoConfigureConnectedAnchor", "m_ConnectedAnchor" };
    // The fields that close the layout of all three joint kinds.
    const std::vector<std::string> post = { "m_BreakForce", "m_BreakTorque", "m_EnableCollision",
                                            "m_EnablePreprocessing" };
    struct Case
    {
        Object* object;
        std::vector<std::string> names;
    };
    std::vector<std::string> hinge = pre;
    for (const char* n : { "m_UseSpring", "m_Spring", "m_UseMotor", "m_Motor", "m_UseLimits", "m_Limits" })
        hinge.push_back(n);
    hinge.insert(hinge.end(), post.begin(), post.end());
    // A fixed joint stores neither anchors nor an axis.
    std::vector<std::string> fixed = { "m_GameObject", "m_ConnectedBody" };
    fixed.insert(fixed.end(), post.begin(), post.end());
    // A spring joint has the anchors but no axis.
    std::vector<std::string> spring = { "m_GameObject", "m_ConnectedBody", "m_Anchor",
                                        "m_AutoConfigureConnectedAnchor", "m_ConnectedAnchor", "m_Spring",
                                        "m_Damper", "m_MinDistance", "m_MaxDistance" };
    spring.insert(spring.end(), post.begin(), post.end());
    const Case cases[] = { { &Add<HingeJoint>(body.GetGameObject()), hinge },
                           { &Add<FixedJoint>(body.GetGameObject()), fixed },
                           { &Add<SpringJoint>(body.GetGameObject()), spring } };
    for (const Case& c : cases)
    {
        const std::vector<Field> found = fields(*c.object);
        // Asserted before the loop, which indexes both lists by the same counter.
        ASSERT_EQ(c.names.size(), found.size()) << c.object->GetClassName();
        for (size_t i = 0; i < found.size(); ++i)
        {
            EXPECT_EQ(c.names[i], found[i].name);
            uint32_t expected = 0;
            if (found[i].name == "m_Anchor" || found[i].name == "m_Axis" || found[i].name == "m_ConnectedAnchor")
                expected = 0x200800;
            else if (found[i].name == "m_ConnectedBody" || found[i].name == "m_AutoConfigureConnectedAnchor")
                expected = 0x800;
            if (std::find(post.begin(), post.end(), found[i].name) != post.end())
                expected = 0;
            // For the settings of a particular joint kind just the name and the order are checked,
            // not the flags. The rfind at position 0 tests for a leading m_Use, and Distance
            // matches both the minimum and the maximum.
            if (found[i].name.rfind("m_Use", 0) == 0 || found[i].name == "m_Spring" || found[i].name == "m_Motor" ||
                found[i].name == "m_Limits" || found[i].name == "m_Damper" || found[i].name.find("Distance") !=
                                                                                    std::string::npos)
                continue;
            EXPECT_EQ(expected, found[i].flags) << c.object->GetClassName() << " " << found[i].name;
        }
    }
}
} // namespace
