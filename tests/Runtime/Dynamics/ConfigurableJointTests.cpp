/*
 * Checks CharacterJoint and ConfigurableJoint down to the D6 joint that the physics kit holds for
 * them. The first tests set limits, motions and drives, then read the values back both from the
 * joint and through Kit, because what is stored and what is sent can differ. The next ones read
 * version 1 data into the current classes and compare the bytes of a version 2 round trip. The
 * last ones run the world with Step and measure the angles or positions that result. The usual
 * order is Reset, then the settings, then Create, and Kit is used after that.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DynamicsWorld.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/CapsuleCollider.h"
#include "Runtime/Dynamics/Dynamics3/CharacterJoint.h"
#include "Runtime/Dynamics/Dynamics3/ConfigurableJoint.h"
#include "Runtime/Dynamics/Dynamics3/HingeJoint.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
const float kD6Pi = 3.14159265358979323846f;

// The joints take their angular limits in degrees and the kit holds them in radians, so the checks
// convert with this pair of helpers.
float D6Degrees(float radians)
{
    return radians * 180.0f / kD6Pi;
}

float D6Radians(float degrees)
{
    return degrees / 180.0f * kD6Pi;
}

class ConfigurableJointTest : public DynamicsWorld
{
protected:
    // Places the object before its collider and Rigidbody are added. The default is a cube with
    // sides of 0.4, small enough that bodies a few units apart do not touch.
    Rigidbody& NewD6Body(const char* name, const Vector3f& position, const Vector3f& size = Vector3f(0.4f, 0.4f, 0.4f))
    {
        Korva::GameObject& object = NewObject(name);
        TransformOf(object).SetPosition(position);
        Add<BoxCollider>(object).SetSize(size);
        return Add<Rigidbody>(object);
    }
    // Gives the kit's side of a joint, so that a test can compare it with the joint's own getters.
    // The cast is unchecked and the pointer is dereferenced at once, so call it after Create and
    // with a joint that the kit holds as a D6 joint.
    static rbk::D6Joint& Kit(Korva::Joint& joint) { return *static_cast<rbk::D6Joint*>(joint.GetKitJoint()); }
    void Step(int count = 1)
    {
        for (int i = 0; i < count; ++i)
            m_Manager->FixedUpdate();
    }
    // Makes the output folder on demand; a folder that already exists is left as it is. The
    // simulation tests write their samples there for plotting or comparing by hand, and no check
    // reads them back.
    static std::string D6Output(const char* name)
    {
        const std::string folder = KORVA_TEST_OUTPUT_DIR;
        std::filesystem::create_directories(folder);
        return folder + "/" + name;
    }
};

// Follows limits from the setters to the kit: what Reset gives, how a twist pair in the wrong
// order is sorted, how angles are clamped, and which limit of a pair supplies the shared values.
// The steps build on each other, since one joint is used throughout and d6 is read again after
// each change.
TEST_F(ConfigurableJointTest, CharacterJointLimitsAtTheKit)
{
    Rigidbody& body = NewD6Body("character", Vector3f(0, 0, 0));
    CharacterJoint& joint = Add<CharacterJoint>(body.GetGameObject());
    joint.Reset();
    joint.Create();
    rbk::D6Joint& d6 = Kit(joint);
    // -0.349 radians is -20 degrees and 1.222 is 70, so Reset leaves a twist range of -20..70.
    // CharacterChainKeepsItsLimits relies on this range and on the swing limit of 40.
    EXPECT_NEAR(-0.349f, d6.getTwistLimit().lower, 1e-3f);
    EXPECT_NEAR(1.222f, d6.getTwistLimit().upper, 1e-3f);
    EXPECT_NEAR(D6Radians(40), d6.getSwingLimit().yAngle, 1e-5f);
    EXPECT_NEAR(D6Radians(40), d6.getSwingLimit().zAngle, 1e-5f);
    EXPECT_EQ(0.2f, d6.getTwistLimit().contactDistance);
    EXPECT_EQ(0.2f, d6.getSwingLimit().contactDistance);
    // The mask 6 picks the two projection bits, the same ones that SetupD6AppliesEveryField sees
    // set in projection mode 1. The tolerances below are sent even though projection is off; the
    // angular one is pi, which is 180 degrees.
    EXPECT_EQ(0u, d6.getConstraintFlags() & 6u);
    EXPECT_FLOAT_EQ(0.1f, d6.getProjectionLinearTolerance());
    EXPECT_FLOAT_EQ(kD6Pi, d6.getProjectionAngularTolerance());
    for (rbk::D6Axis axis : { rbk::D6Axis::eX, rbk::D6Axis::eY, rbk::D6Axis::eZ })
        EXPECT_EQ(rbk::D6Motion::eLOCKED, d6.getMotion(axis));
    EXPECT_EQ(rbk::D6Motion::eLIMITED, d6.getMotion(rbk::D6Axis::eTWIST));

    // Swapped twist limits, and the ends of the range.
    joint.SetLowTwistLimit(SoftJointLimit{ 50, 0, 0 });
    // A low limit of 50 is still below the high limit of 70 from Reset, so the pair gets out of
    // order only with this call. It is then sorted: low reads 30 and high reads 50.
    joint.SetHighTwistLimit(SoftJointLimit{ 30, 0, 0 });
    EXPECT_EQ(30.0f, joint.GetLowTwistLimit().limit);
    EXPECT_EQ(50.0f, joint.GetHighTwistLimit().limit);
    joint.SetLowTwistLimit(SoftJointLimit{ -179, 0.3f, 0 });
    joint.SetHighTwistLimit(SoftJointLimit{ 179, 0.6f, 0 });
    // 3.0892329 radians is 177 degrees, so the limits of -179 and 179 reach the kit pulled in to
    // -177 and 177.
    EXPECT_FLOAT_EQ(-3.0892329f, d6.getTwistLimit().lower);
    EXPECT_FLOAT_EQ(3.0892329f, d6.getTwistLimit().upper);
    // The pair holds the last setter's bounciness; a setter keeps what it does not touch.
    EXPECT_FLOAT_EQ(0.6f, d6.getTwistLimit().restitution);

    struct SwingCase
    {
        // A swing limit is clamped twice: to at most 180 where the joint stores it, then to 3..177
        // degrees for the kit. So 200 is stored as 180 and sent as 177, and 1 is stored as 1 but
        // sent as 3. A limit of 0 is also sent as 3, but there the axis is locked, so the angle at
        // the kit does not show the zero.
        float limit;
        float stored;
        float sentDegrees;
        bool locked;
    };
    for (const SwingCase& c : { SwingCase{ 0, 0, 3, true }, SwingCase{ 1, 1, 3, false },
                                SwingCase{ 200, 180, 177, false } })
    {
        joint.SetSwing1Limit(SoftJointLimit{ c.limit, 0, 0 });
        EXPECT_EQ(c.stored, joint.GetSwing1Limit().limit) << c.limit;
        EXPECT_NEAR(c.sentDegrees, D6Degrees(d6.getSwingLimit().yAngle), 1e-3f) << c.limit;
        EXPECT_EQ(c.locked ? rbk::D6Motion::eLOCKED : rbk::D6Motion::eLIMITED, d6.getMotion(rbk::D6Axis::eSWING1))
            << c.limit;
    }

    // After Create: the pair has the high limit's bounciness and the low limit's contact distance; the cone swing 2's.
    joint.SetLowTwistLimit(SoftJointLimit{ -20, 0.1f, 30 });
    // The limits of a pair get different bounciness and contact distances, so the value at the kit
    // shows its source: 0.7 can only be from the high twist limit, 30 degrees only from the low
    // one, and 0.4 with 25 degrees only from swing 2.
    joint.SetHighTwistLimit(SoftJointLimit{ 70, 0.7f, 5 });
    joint.SetSwing1Limit(SoftJointLimit{ 40, 0.2f, 20 });
    joint.SetSwing2Limit(SoftJointLimit{ 40, 0.4f, 25 });
    joint.Create();
    EXPECT_FLOAT_EQ(0.7f, d6.getTwistLimit().restitution);
    EXPECT_NEAR(D6Radians(30), d6.getTwistLimit().contactDistance, 1e-5f);
    EXPECT_FLOAT_EQ(0.4f, d6.getSwingLimit().restitution);
    EXPECT_NEAR(D6Radians(25), d6.getSwingLimit().contactDistance, 1e-5f);
}

// A negative spring splits the two sides: the joint stores 0 with the new damper of 2, while the
// kit keeps both values of the last good call, 50 and 5. The refusal therefore covers the pair,
// not just the negative half.
TEST_F(ConfigurableJointTest, NegativeLimitSpringsAreStoredAsZeroAndRefusedByTheKit)
{
    Rigidbody& body = NewD6Body("springs", Vector3f(0, 0, 0));
    CharacterJoint& joint = Add<CharacterJoint>(body.GetGameObject());
    joint.Reset();
    joint.Create();
    // A valid pair goes in first, so that the kit has known values to keep. The log recorder is
    // made after it, so the entry that is checked comes from the negative call.
    joint.SetTwistLimitSpring(SoftJointLimitSpring{ 50, 5 });
    LogRecorder log;
    joint.SetTwistLimitSpring(SoftJointLimitSpring{ -1, 2 });
    EXPECT_EQ(0.0f, joint.GetTwistLimitSpring().spring);
    EXPECT_EQ(2.0f, joint.GetTwistLimitSpring().damper);
    EXPECT_FALSE(log.Entries().empty());
    EXPECT_EQ(50.0f, Kit(joint).getTwistLimit().stiffness);
    EXPECT_EQ(5.0f, Kit(joint).getTwistLimit().damping);
}

// Works on public fields: write a field, call SetupD6, read the kit. Values stay in place from one
// step to the next, so a new step has to set whatever it depends on, and moving a step can change
// what a later one sees.
TEST_F(ConfigurableJointTest, SetupD6AppliesEveryField)
{
    Rigidbody& body = NewD6Body("configurable", Vector3f(0, 0, 0));
    ConfigurableJoint& joint = Add<ConfigurableJoint>(body.GetGameObject());
    joint.Reset();
    joint.Create();
    rbk::D6Joint& d6 = Kit(joint);
    // The kit's six axes are numbered from 0, three linear and three angular, so a cast loop index
    // reaches them all.
    for (int axis = 0; axis < 6; ++axis)
        EXPECT_EQ(rbk::D6Motion::eFREE, d6.getMotion((rbk::D6Axis)axis));

    // Linear limit 0 locks a limited axis; 0.5 with contact 0 gets contact 0.2; -1 is stored as 0.
    joint.m_XMotion = 1;
    joint.m_LinearLimit.limit = 0.0f;
    joint.SetupD6();
    EXPECT_EQ(rbk::D6Motion::eLOCKED, d6.getMotion(rbk::D6Axis::eX));
    joint.m_LinearLimit.limit = 0.5f;
    joint.SetupD6();
    EXPECT_EQ(rbk::D6Motion::eLIMITED, d6.getMotion(rbk::D6Axis::eX));
    EXPECT_EQ(0.5f, d6.getLinearLimit().value);
    EXPECT_EQ(0.2f, d6.getLinearLimit().contactDistance);
    // SetupD6 also corrects the joint's own field, not just the value it sends, so the field reads
    // 0 afterwards.
    joint.m_LinearLimit.limit = -1.0f;
    joint.SetupD6();
    EXPECT_EQ(0.0f, joint.m_LinearLimit.limit);

    // Swing 1 with limit 0: locked when limited, not when free.
    joint.m_AngularYMotion = 1;
    // Motion 1 means limited and 2 means free. The limit of 0 stays for both calls, so the change
    // from locked to free comes from the motion alone.
    joint.m_AngularYLimit.limit = 0.0f;
    joint.SetupD6();
    EXPECT_EQ(rbk::D6Motion::eLOCKED, d6.getMotion(rbk::D6Axis::eSWING1));
    joint.m_AngularYMotion = 2;
    joint.SetupD6();
    EXPECT_EQ(rbk::D6Motion::eFREE, d6.getMotion(rbk::D6Axis::eSWING1));
    // Equal twist limits with twist limited: locked.
    joint.m_AngularXMotion = 1;
    // A range of 15..15 leaves no room to turn, so the kit gets a locked axis in place of a
    // limited one.
    joint.m_LowAngularXLimit.limit = 15.0f;
    joint.m_HighAngularXLimit.limit = 15.0f;
    joint.SetupD6();
    EXPECT_EQ(rbk::D6Motion::eLOCKED, d6.getMotion(rbk::D6Axis::eTWIST));

    // Drive modes: (stiffness, damping).
    struct DriveCase
    {
        // The mode works like two bits: 1 lets the spring through as stiffness and 2 lets the
        // damper through as damping. With a spring of 30 and a damper of 4, mode 2 gives (0, 4)
        // and mode 3 gives (30, 4). The force limit of 77 is sent in all four modes, even in mode
        // 0.
        int mode;
        float stiffness, damping;
    };
    for (const DriveCase& c : { DriveCase{ 0, 0, 0 }, DriveCase{ 1, 30, 0 }, DriveCase{ 2, 0, 4 },
                                DriveCase{ 3, 30, 4 } })
    {
        joint.m_XDrive = JointDrive{ c.mode, 30.0f, 4.0f, 77.0f };
        joint.SetupD6();
        EXPECT_EQ(c.stiffness, d6.getDrive(rbk::D6Drive::eX).stiffness) << c.mode;
        EXPECT_EQ(c.damping, d6.getDrive(rbk::D6Drive::eX).damping) << c.mode;
        EXPECT_EQ(77.0f, d6.getDrive(rbk::D6Drive::eX).forceLimit) << c.mode;
    }

    // Rotation drive mode 0: twist and swing drives; 1: the slerp drive only, the others as they were.
    joint.m_AngularXDrive = JointDrive{ 1, 11.0f, 0.0f, 100.0f };
    // The stiffnesses 11, 12 and 13 differ so that a mix-up between the twist, swing and slerp
    // drives would show.
    joint.m_AngularYZDrive = JointDrive{ 1, 12.0f, 0.0f, 100.0f };
    joint.m_SlerpDrive = JointDrive{ 1, 13.0f, 0.0f, 100.0f };
    joint.SetupD6();
    EXPECT_EQ(11.0f, d6.getDrive(rbk::D6Drive::eTWIST).stiffness);
    EXPECT_EQ(12.0f, d6.getDrive(rbk::D6Drive::eSWING).stiffness);
    EXPECT_EQ(0.0f, d6.getDrive(rbk::D6Drive::eSLERP).stiffness);
    joint.m_RotationDriveMode = 1;
    // This spring of 99 must not arrive. In rotation drive mode 1 the twist drive is not written,
    // so the kit still has the 11 from the call before.
    joint.m_AngularXDrive.positionSpring = 99.0f;
    joint.SetupD6();
    EXPECT_EQ(13.0f, d6.getDrive(rbk::D6Drive::eSLERP).stiffness);
    EXPECT_EQ(11.0f, d6.getDrive(rbk::D6Drive::eTWIST).stiffness);

    // Projection only for mode 1.
    EXPECT_EQ(0u, d6.getConstraintFlags() & 6u);
    joint.m_ProjectionMode = 1;
    joint.SetupD6();
    EXPECT_EQ(6u, d6.getConstraintFlags() & 6u);
    // Mode 2 comes after mode 1 on purpose of the check: the bits are set by then, so reading 0
    // shows that SetupD6 clears them as well as setting them.
    joint.m_ProjectionMode = 2;
    joint.SetupD6();
    EXPECT_EQ(0u, d6.getConstraintFlags() & 6u);

    // A stored motion outside 0..2: refused by the kit, logged, the axis unchanged.
    joint.m_ZMotion = 7;
    // Made just before the call, so that an entry can only come from the motion of 7. Z was free
    // from Reset on, and a refused value leaves it free.
    LogRecorder log;
    joint.SetupD6();
    EXPECT_FALSE(log.Entries().empty());
    EXPECT_EQ(rbk::D6Motion::eFREE, d6.getMotion(rbk::D6Axis::eZ));
}

// Compares joint frames in world space, by putting a kit local pose through the pose of its actor.
// That way a frame can be checked whichever body it belongs to.
TEST_F(ConfigurableJointTest, FramesInWorldSpaceAndSwappedBodies)
{
    Korva::GameObject& turnedObject = NewObject("turned");
    // The quarter turn about Y separates the two readings of the axis: taken in body space, X
    // would point along world Z, while in world space it stays on (1, 0, 0).
    TransformOf(turnedObject).SetLocalEulerAngles(Vector3f(0, 90, 0));
    Add<BoxCollider>(turnedObject);
    Rigidbody& turned = Add<Rigidbody>(turnedObject);
    ConfigurableJoint& world = Add<ConfigurableJoint>(turnedObject);
    world.Reset();
    world.m_ConfiguredInWorldSpace = true;
    world.Create();
    world.SetupAxes(Korva::Joint::kSetupAll);
    const rbk::Pose frame = turned.GetActor()->getGlobalPose().transform(world.GetKitJoint()->getLocalPose(0));
    EXPECT_NEAR(0.0f, Magnitude(frame.rotate(Vector3f(1, 0, 0)) - Vector3f(1, 0, 0)), 1e-4f);

    // Swapped: the own body is actor 1 and each frame stays with its body (same world pose as unswapped).
    Rigidbody& own = NewD6Body("own", Vector3f(0, 0, 5));
    Rigidbody& other = NewD6Body("other", Vector3f(0, 2, 5));
    ConfigurableJoint& swapped = Add<ConfigurableJoint>(own.GetGameObject());
    swapped.Reset();
    // The anchor is 1 above the own body at (0, 0, 5), so the joint sits at (0, 1, 5) in the
    // world. For the other body at (0, 2, 5) that same point is 1 below its centre, so a frame
    // given to the wrong body would land elsewhere.
    swapped.SetAnchor(Vector3f(0, 1, 0));
    swapped.m_SwapBodies = true;
    swapped.SetConnectedBody(PPtr<Rigidbody>(&other));
    swapped.Create();
    rbk::RigidActor* a0;
    rbk::RigidActor* a1;
    swapped.GetKitJoint()->getActors(a0, a1);
    EXPECT_EQ(other.GetActor(), a0);
    EXPECT_EQ(own.GetActor(), a1);
    const rbk::Pose w0 = a0->getGlobalPose().transform(swapped.GetKitJoint()->getLocalPose(0));
    const rbk::Pose w1 = a1->getGlobalPose().transform(swapped.GetKitJoint()->getLocalPose(1));
    EXPECT_NEAR(0.0f, Magnitude(w0.p - Vector3f(0, 1, 5)), 1e-4f);
    EXPECT_NEAR(0.0f, Magnitude(w1.p - Vector3f(0, 1, 5)), 1e-4f);
}

// --- Version 1 ---

struct CharacterJointV1
{
    // The old limit holds four values in the order limit, bounciness, spring, damper. In each
    // twist and swing pair one limit has the larger spring and the other the larger damper, so the
    // result shows that the two are chosen separately.
    SoftJointLimitOld low{ -30, 0.1f, 5, 1 };
    SoftJointLimitOld high{ 60, 0, 8, 0.5f };
    SoftJointLimitOld swing1{ 20, 0.2f, 3, 7 };
    SoftJointLimitOld swing2{ 25, 0.3f, 4, 6 };
    // Carries the name of the current class, and Transfer below uses the current field names, so
    // that the reader matches this data to a real joint. Version 1 is what marks it as needing
    // conversion.
    static const char* GetTypeString() { return "CharacterJoint"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(low, "m_LowTwistLimit");
        transfer.Transfer(high, "m_HighTwistLimit");
        transfer.Transfer(swing1, "m_Swing1Limit");
        transfer.Transfer(swing2, "m_Swing2Limit");
    }
};

// The ConfigurableJoint counterpart of CharacterJointV1. Its linear limit stands alone, so its
// spring of 9 and damper of 2 carry over without a choice between two limits.
struct ConfigurableJointV1
{
    SoftJointLimitOld linear{ 0.5f, 0.1f, 9, 2 };
    SoftJointLimitOld lowX{ -30, 0.1f, 5, 1 };
    SoftJointLimitOld highX{ 60, 0, 8, 0.5f };
    SoftJointLimitOld y{ 20, 0.2f, 3, 7 };
    SoftJointLimitOld z{ 25, 0.3f, 4, 6 };
    static const char* GetTypeString() { return "ConfigurableJoint"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(linear, "m_LinearLimit");
        transfer.Transfer(lowX, "m_LowAngularXLimit");
        transfer.Transfer(highX, "m_HighAngularXLimit");
        transfer.Transfer(y, "m_AngularYLimit");
        transfer.Transfer(z, "m_AngularZLimit");
    }
};

// An old drive with a finite force of 40, so that a conversion that changes the maximum force can
// be told from one that keeps it.
struct JointDriveV1
{
    int mode;
    float positionSpring = 1.0f, positionDamper = 2.0f, maximumForce = 40.0f;
    static const char* GetTypeString() { return "JointDrive"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(mode, "mode");
        transfer.Transfer(positionSpring, "positionSpring");
        transfer.Transfer(positionDamper, "positionDamper");
        transfer.Transfer(maximumForce, "maximumForce");
    }
};

// Lets the stream helpers read into an existing joint: it reports the joint's class name and hands
// Transfer on to it. It does not own the joint, so the test destroys that itself.
template<class T>
struct D6JointHolder
{
    T* joint;
    static const char* GetTypeString() { return T::GetClassStringStatic(); }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { joint->Transfer(transfer); }
};

// Springs used to be part of each limit and are now shared by a pair, which takes the larger
// spring and the larger damper. Twist has (5, 1) and (8, 0.5), giving 8 and 1; swing has (3, 7)
// and (4, 6), giving 4 and 7.
TEST_F(ConfigurableJointTest, VersionOneLimitsAndDrivesConvert)
{
    CharacterJoint* character = CreateObjectFromCode<CharacterJoint>();
    CharacterJointV1 storedCharacter;
    D6JointHolder<CharacterJoint> characterHolder{ character };
    StoreAndSafeRead(storedCharacter, characterHolder, false);
    EXPECT_EQ(8.0f, character->GetTwistLimitSpring().spring);
    EXPECT_EQ(1.0f, character->GetTwistLimitSpring().damper);
    EXPECT_EQ(-30.0f, character->GetLowTwistLimit().limit);
    EXPECT_FLOAT_EQ(0.1f, character->GetLowTwistLimit().bounciness);
    // The old limit has no contact distance to read, so 0 is expected.
    EXPECT_EQ(0.0f, character->GetLowTwistLimit().contactDistance);
    EXPECT_EQ(60.0f, character->GetHighTwistLimit().limit);
    EXPECT_EQ(4.0f, character->GetSwingLimitSpring().spring);
    EXPECT_EQ(7.0f, character->GetSwingLimitSpring().damper);
    EXPECT_EQ(25.0f, character->GetSwing2Limit().limit);
    DestroySingleObject(character);

    ConfigurableJoint* configurable = CreateObjectFromCode<ConfigurableJoint>();
    ConfigurableJointV1 storedConfigurable;
    D6JointHolder<ConfigurableJoint> configurableHolder{ configurable };
    StoreAndSafeRead(storedConfigurable, configurableHolder, false);
    EXPECT_EQ(9.0f, configurable->m_LinearLimitSpring.spring);
    EXPECT_EQ(2.0f, configurable->m_LinearLimitSpring.damper);
    EXPECT_EQ(0.5f, configurable->m_LinearLimit.limit);
    EXPECT_EQ(8.0f, configurable->m_AngularXLimitSpring.spring);
    EXPECT_EQ(1.0f, configurable->m_AngularXLimitSpring.damper);
    EXPECT_EQ(4.0f, configurable->m_AngularYZLimitSpring.spring);
    EXPECT_EQ(7.0f, configurable->m_AngularYZLimitSpring.damper);
    DestroySingleObject(configurable);

    for (int mode : { 0, 1, 2, 3 })
    {
        // Only mode 1 changes the force: the stored 40 becomes the largest float, which in effect
        // removes the cap. Modes 0, 2 and 3 keep 40.
        JointDriveV1 stored{ mode };
        JointDrive drive;
        StoreAndSafeRead(stored, drive, false);
        EXPECT_EQ(mode, drive.mode);
        EXPECT_EQ(mode == 1 ? 3.40282347e38f : 40.0f, drive.maximumForce) << mode;
    }
}


// Version 2 written, read into a fresh object and written again: the same bytes.
TEST_F(ConfigurableJointTest, VersionTwoRoundTripsByteForByte)
{
    CharacterJoint* character = CreateObjectFromCode<CharacterJoint>();
    character->Reset();
    // Several fields get values of their own, so that data lost on reading would change the second
    // set of bytes. The comparison covers what Transfer writes; a field that it leaves out would
    // not be noticed here.
    character->SetSwingAxis(Vector3f(0, 0, 1));
    character->SetLowTwistLimit(SoftJointLimit{ -10, 0.2f, 3 });
    character->SetTwistLimitSpring(SoftJointLimitSpring{ 4, 5 });
    character->SetEnableProjection(true);
    ConfigurableJoint* configurable = CreateObjectFromCode<ConfigurableJoint>();
    configurable->Reset();
    configurable->m_XMotion = 1;
    configurable->m_LinearLimit = SoftJointLimit{ 0.7f, 0.1f, 0.3f };
    configurable->m_SlerpDrive = JointDrive{ 3, 8, 9, 10 };
    // Already of unit length, since 0.36 + 0.64 = 1.
    configurable->m_TargetRotation = Quaternionf(0, 0.6f, 0, 0.8f);
    configurable->m_SwapBodies = true;
    for (Object* object : { (Object*)character, (Object*)configurable })
    {
        const std::vector<uint8_t> written =
            WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { object->VirtualRedirectTransfer(transfer); });
        // Produced from the class ID, so one loop serves both joint types through their Object
        // base. The copy gets no Reset and takes its values from the stream.
        Object* copy = Object::Produce(object->GetClassID(), 0, kMemBaseObject, kCreateObjectDefault);
        ReadStreamed<false>(written,
                            [&](StreamedBinaryRead<false>& transfer) { copy->VirtualRedirectTransfer(transfer); });
        const std::vector<uint8_t> again =
            WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { copy->VirtualRedirectTransfer(transfer); });
        EXPECT_EQ(written, again) << object->GetClassName();
        DestroySingleObject(copy);
    }
    DestroySingleObject(character);
    DestroySingleObject(configurable);
}

// --- Simulation ---

// A diagonal swing meets the elliptical cone, not the corner of a box; a swing limit of 0 holds that swing at 0.
TEST_F(ConfigurableJointTest, SwingConeIsOneEllipse)
{
    struct Case
    {
        float swing1, swing2;
    };
    // Bodies from earlier cases stay in the world, so the next one is placed 5 further along X,
    // out of reach.
    float x = 0.0f;
    for (const Case& c : { Case{ 40, 20 }, Case{ 0, 30 } })
    {
        Rigidbody& body = NewD6Body("swinger", Vector3f(x, 0, 0), Vector3f(0.3f, 1.0f, 0.3f));
        x += 5.0f;
        body.SetUseGravity(false);
        CharacterJoint& joint = Add<CharacterJoint>(body.GetGameObject());
        joint.Reset();
        // The anchor is at the top end of the box, which is 1 tall. No body is connected, so the
        // box swings about a fixed point in the world. The twist axis runs along its length, which
        // makes leaning to either side a swing.
        joint.SetAnchor(Vector3f(0, 0.5f, 0));
        joint.SetAxis(Vector3f(0, 1, 0));
        joint.SetSwingAxis(Vector3f(1, 0, 0));
        joint.SetSwing1Limit(SoftJointLimit{ c.swing1, 0, 0 });
        joint.SetSwing2Limit(SoftJointLimit{ c.swing2, 0, 0 });
        joint.Create();
        // Turning about the swing axes' diagonal.
        body.SetAngularVelocity(Vector3f(3, 0, 3));
        float worst = 0.0f, worstLocked = 0.0f;
        for (int step = 0; step < 100; ++step)
        {
            Step();
            rbk::D6Joint& d6 = Kit(joint);
            rbk::RigidActor* a0;
            rbk::RigidActor* a1;
            d6.getActors(a0, a1);
            const rbk::Pose f0 = a0->getGlobalPose().transform(d6.getLocalPose(0));
            // Without a connected body actor 1 is null, and the local pose is then already a world
            // pose.
            const rbk::Pose f1 = a1 != nullptr ? a1->getGlobalPose().transform(d6.getLocalPose(1)) : d6.getLocalPose(1);
            const Quaternionf q = Conjugate(f0.q) * f1.q;
            // Splits the relative rotation into twist and swing. Keeping x and w and normalizing
            // gives the twist about X; taking it off q leaves a swing whose x is 0, so its y and z
            // give the direction of the lean.
            Quaternionf twist(q.x, 0, 0, q.w);
            twist = twist / Magnitude(twist);
            Quaternionf swing = q * Conjugate(twist);
            // q and -q are the same rotation. Choosing the one with w not negative keeps the angle
            // below within 180 degrees.
            if (swing.w < 0.0f)
                swing = swing * -1.0f;
            const float sine = std::sqrt(swing.y * swing.y + swing.z * swing.z);
            // With almost no swing there is no direction to divide by, and nothing that could be
            // past a limit.
            if (sine < 1e-6f)
                continue;
            const float angle = D6Degrees(2.0f * std::atan2(sine, swing.w));
            const float alongY = angle * swing.y / sine, alongZ = angle * swing.z / sine;
            if (c.swing1 > 0.0f)
            {
                // Each part is measured against its own limit, and the length of the two is 1 on
                // the ellipse. For limits 40 and 20, a lean of (20, 20) gives sqrt(0.25 + 1) =
                // 1.118, or 2.4 degrees past the edge after scaling by 20. The corner of a box,
                // (40, 20), would give 8.3 and fail the check for 3.
                const float ey = alongY / c.swing1, ez = alongZ / c.swing2;
                worst = std::max(worst, std::sqrt(ey * ey + ez * ez) * std::min(c.swing1, c.swing2) -
                                            std::min(c.swing1, c.swing2));
            }
            else
                worstLocked = std::max(worstLocked, std::fabs(alongY));
        }
        if (c.swing1 > 0.0f)
            EXPECT_LT(worst, 3.0f) << "outside the ellipse by degrees of its smaller axis";
        else
            EXPECT_LT(worstLocked, 1.0f);
    }
}

// Hangs three capsules from a fixed one, throws the lowest sideways and tracks how far the joints
// go past the limits from Reset.
TEST_F(ConfigurableJointTest, CharacterChainKeepsItsLimits)
{
    std::ofstream samples(D6Output("chain.txt"));
    std::vector<Rigidbody*> links;
    std::vector<CharacterJoint*> joints;
    for (int i = 0; i < 4; ++i)
    {
        Korva::GameObject& link = NewObject(("link" + std::to_string(i)).c_str());
        TransformOf(link).SetPosition(Vector3f(0, 5.0f - (float)i, 0));
        CapsuleCollider& capsule = Add<CapsuleCollider>(link);
        capsule.SetRadius(0.15f);
        capsule.SetHeight(1.0f);
        Rigidbody& body = Add<Rigidbody>(link);
        // The top link is kinematic and holds up the chain, so it gets no joint. The entries of
        // joints are therefore one behind links: joints[0] belongs to links[1].
        if (i == 0)
            body.SetIsKinematic(true);
        links.push_back(&body);
        if (i == 0)
            continue;
        CharacterJoint& joint = Add<CharacterJoint>(link);
        joint.Reset();
        joint.SetAxis(Vector3f(0, 1, 0));
        joint.SetSwingAxis(Vector3f(1, 0, 0));
        // The links are 1 tall and 1 apart, so the top end of a link meets the bottom end of the
        // one above, and the chain starts with its joints closed.
        joint.SetAnchor(Vector3f(0, 0.5f, 0));
        joint.SetConnectedBody(PPtr<Rigidbody>(links[i - 1]));
        joint.Create();
        joints.push_back(&joint);
    }
    links[3]->SetVelocity(Vector3f(4, 0, 3));
    // Overshoot in degrees. An angle within its limits gives a negative number, which max drops,
    // so both stay at 0 unless a limit is passed. A twist of 22 counts as 2 over, and one of -73
    // as 3.
    float worstTwist = 0.0f, worstSwing = 0.0f;
    for (int step = 0; step < 200; ++step)
    {
        Step();
        for (size_t j = 0; j < joints.size(); ++j)
        {
            rbk::D6Joint& d6 = Kit(*joints[j]);
            rbk::RigidActor* a0;
            rbk::RigidActor* a1;
            d6.getActors(a0, a1);
            const rbk::Pose f0 = a0->getGlobalPose().transform(d6.getLocalPose(0));
            const rbk::Pose f1 = a1->getGlobalPose().transform(d6.getLocalPose(1));
            const Quaternionf q = Conjugate(f0.q) * f1.q;
            // Twist about X and the swing that is left, as the kit measures them.
            Quaternionf twist(q.x, 0, 0, q.w);
            twist = twist / Magnitude(twist);
            const Quaternionf swing = q * Conjugate(twist);
            const float twistAngle = D6Degrees(2.0f * std::atan2(twist.x, twist.w));
            // The absolute value of w picks the shorter of the two equal rotations, so the swing
            // angle is within 0..180.
            const float swingAngle = D6Degrees(2.0f * std::atan2(std::sqrt(swing.y * swing.y + swing.z * swing.z),
                                                                 std::fabs(swing.w)));
            // The kit's twist is actor 1 relative to actor 0: limits -20..70 of the own body are -70..20 here.
            worstTwist = std::max(worstTwist, std::max(twistAngle - 20.0f, -70.0f - twistAngle));
            worstSwing = std::max(worstSwing, swingAngle - 40.0f);
            if (step % 10 == 0)
                samples << step << " " << j << " " << twistAngle << " " << swingAngle << "\n";
        }
    }
    EXPECT_LT(worstTwist, 3.0f);
    EXPECT_LT(worstSwing, 3.0f);
}

// Runs three joints side by side, one for each kind of drive. They are 5 apart, without gravity
// and tied to the world, so the drive alone moves each body.
TEST_F(ConfigurableJointTest, DrivesReachTheirTargets)
{
    std::ofstream samples(D6Output("drives.txt"));
    // An angular X drive towards 60 degrees about X.
    Rigidbody& twister = NewD6Body("twister", Vector3f(0, 0, 0));
    twister.SetUseGravity(false);
    ConfigurableJoint& twist = Add<ConfigurableJoint>(twister.GetGameObject());
    twist.Reset();
    // Motion 0 locks an axis. Only angular X is left as Reset made it, which is free, so the body
    // can do nothing but twist.
    twist.m_XMotion = twist.m_YMotion = twist.m_ZMotion = 0;
    twist.m_AngularYMotion = twist.m_AngularZMotion = 0;
    // Mode 3 uses both spring and damper; the damper is what lets the body settle. The maximum
    // force is the largest float, so it does not hold the drive back.
    twist.m_AngularXDrive = JointDrive{ 3, 500.0f, 20.0f, 3.40282347e38f };
    // A quaternion holds the sine and cosine of half the angle: 60 degrees gives (0.5, 0, 0,
    // 0.866).
    const float half = D6Radians(60) * 0.5f;
    twist.m_TargetRotation = Quaternionf(std::sin(half), 0, 0, std::cos(half));
    twist.Create();

    // The slerp drive towards 30 degrees about Y, angular Y free.
    Rigidbody& slerper = NewD6Body("slerper", Vector3f(5, 0, 0));
    slerper.SetUseGravity(false);
    ConfigurableJoint& slerp = Add<ConfigurableJoint>(slerper.GetGameObject());
    slerp.Reset();
    slerp.m_XMotion = slerp.m_YMotion = slerp.m_ZMotion = 0;
    slerp.m_AngularXMotion = slerp.m_AngularZMotion = 0;
    // The slerp drive takes effect only in rotation drive mode 1, so without this line its target
    // would be ignored.
    slerp.m_RotationDriveMode = 1;
    slerp.m_SlerpDrive = JointDrive{ 3, 500.0f, 20.0f, 3.40282347e38f };
    const float halfY = D6Radians(30) * 0.5f;
    slerp.m_TargetRotation = Quaternionf(0, std::sin(halfY), 0, std::cos(halfY));
    slerp.Create();

    // A linear X drive towards 0.5 on X limited to 1.
    Rigidbody& slider = NewD6Body("slider", Vector3f(10, 0, 0));
    slider.SetUseGravity(false);
    ConfigurableJoint& slide = Add<ConfigurableJoint>(slider.GetGameObject());
    slide.Reset();
    slide.m_XMotion = 1;
    slide.m_YMotion = slide.m_ZMotion = 0;
    slide.m_AngularXMotion = slide.m_AngularYMotion = slide.m_AngularZMotion = 0;
    // The target of 0.5 lies well inside the limit of 1, so the slider comes to rest by its drive
    // and not against the limit.
    slide.m_LinearLimit.limit = 1.0f;
    slide.m_XDrive = JointDrive{ 3, 500.0f, 20.0f, 3.40282347e38f };
    slide.m_TargetPosition = Vector3f(0.5f, 0, 0);
    slide.Create();

    // Reads the angle from one component and w, which is right only while the body turns about
    // that one axis; the locked axes see to that.
    auto angleAbout = [](const Quaternionf& q, int axis) { return D6Degrees(2.0f * std::atan2(q[axis], q.w)); };
    for (int step = 0; step < 200; ++step)
    {
        Step();
        samples << step << " " << angleAbout(twister.GetRotation(), 0) << " " << angleAbout(slerper.GetRotation(), 1)
                << " " << slider.GetPosition().x - 10.0f << "\n";
    }
    // The checks compare sizes, so they leave open which way the body turned or slid.
    EXPECT_NEAR(60.0f, std::fabs(angleAbout(twister.GetRotation(), 0)), 1.0f);
    EXPECT_NEAR(30.0f, std::fabs(angleAbout(slerper.GetRotation(), 1)), 1.0f);
    EXPECT_NEAR(0.5f, std::fabs(slider.GetPosition().x - 10.0f), 0.02f);
    // A low speed shows that the twister has come to rest at its target and is not just passing
    // through it.
    EXPECT_LT(Magnitude(twister.GetAngularVelocity()), 0.05f);
}
} // namespace
