/*
 * Tests Rigidbody, and the ConstantForce that pushes it, against the real kit. Most tests build
 * bodies in the DynamicsWorld scene, change them through the component, run fixed steps on the
 * manager by hand, and then compare three places that must agree: the component, the kit's actor
 * and the transform. Others write objects to bytes and read them back, including an older layout
 * made by editing the type tree. Neither clocks nor behaviours advance by themselves here, so a
 * test that needs them sets the time or updates the behaviours itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "DynamicsWorld.h"
#include "Runtime/Animation/RootMotionData.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/ConstantForce.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Dynamics/Dynamics3/SphereCollider.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Half of pi, in radians. Turned by this about y, a body's local +z points along world +x, which
// the relative-force tests rely on.
const float kQuarterTurn = 1.5707964f;

class RigidbodyTest : public DynamicsWorld
{
protected:
    // Calls the manager's fixed update directly. Transforms interpolated by Update() and forces
    // from ConstantForce do not happen unless the test asks for them.
    void Step(int count = 1)
    {
        for (int i = 0; i < count; ++i)
            m_Manager->FixedUpdate();
    }
    static float Dt() { return GetTimeManager().GetFixedDeltaTime(); }

    // A dynamic ball of mass 2 without gravity or damping, alone at x.
    Rigidbody& FloatingBall(float x)
    {
        Korva::GameObject& ball = NewObject("ball");
        // Tests with several balls place them 10 apart, so the spheres of radius 0.5 do not touch
        // and disturb the measured velocities.
        TransformOf(ball).SetPosition(Vector3f(x, 0.0f, 0.0f));
        Rigidbody& body = Add<Rigidbody>(ball);
        Add<SphereCollider>(ball);
        body.SetMass(2.0f);
        body.SetUseGravity(false);
        // Reset's default is 0.05, which would shrink a spin during the step; the linear drag is 0
        // by default and needs no call.
        body.SetAngularDrag(0.0f);
        return body;
    }
};
}

TEST_F(RigidbodyTest, MassIsClampedStoredAndApplied)
{
    Korva::GameObject& gameObject = NewObject("body");
    Rigidbody& body = Add<Rigidbody>(gameObject);
    // Pairs of input and expected mass. The allowed range is 1e-7 to 1e9: 0 and -5 are raised to
    // the minimum, 1e12 is cut to the maximum, 3.5 passes unchanged.
    const float cases[][2] = {{0.0f, 1e-7f}, {-5.0f, 1e-7f}, {1e12f, 1e9f}, {3.5f, 3.5f}};
    for (const auto& c : cases)
    {
        body.SetMass(c[0]);
        EXPECT_EQ(c[1], body.GetStoredMass()) << c[0];
        EXPECT_EQ(c[1], body.GetMass()) << c[0];
    }
    // A stored mass below the minimum is raised when checked.
    Rigidbody* loaded =
        static_cast<Rigidbody*>(Object::Produce(ClassID(Rigidbody), 0, kMemBaseObject, kCreateObjectDefault));
    // SetMass never stores a value below the minimum, so the bad mass is patched into the written
    // bytes instead.
    std::vector<uint8_t> bytes = WriteObjectBytes(*loaded);
    const float zero = 0.0f;
    std::memcpy(&bytes[12], &zero, 4); // m_Mass follows the 12-byte game-object reference
    ASSERT_TRUE(ReadObjectBytes(*loaded, bytes));
    // Reading keeps the 0 as it stands; the clamp comes with CheckConsistency, so a loaded body
    // needs that call before its mass can be relied on.
    EXPECT_EQ(0.0f, loaded->GetStoredMass());
    loaded->CheckConsistency();
    EXPECT_EQ(1e-7f, loaded->GetStoredMass());
    // Made with Object::Produce and attached to no game object, so the test has to destroy it
    // itself.
    DestroySingleObject(loaded);
}

TEST_F(RigidbodyTest, ForcesAndTorquesReachTheKitByMode)
{
    struct Case
    {
        const char* name;
        bool torque;
        bool relative;
        Vector3f value;
        int mode;
        Vector3f expectedChange; // of the linear or angular velocity after one step
    };
    const float dt = 0.02f;
    // The expected values are written for a step of 0.02 s; with another fixed step they would be
    // wrong.
    ASSERT_FLOAT_EQ(dt, Dt());
    // For mass 2 and a step of 0.02 s, a force of 1 gives 1 / 2 * 0.02 = 0.01, an impulse of 1
    // gives 0.5, and modes 5 and 2 ignore the mass, giving 0.02 and 1. Modes 3 and 4 act like a
    // plain force. The torque of 1 on inertia 0.2 gives 0.1 rad/s.
    const Case cases[] = {
        {"acceleration", false, false, Vector3f(0.0f, 1.0f, 0.0f), 5, Vector3f(0.0f, dt, 0.0f)},
        {"force", false, false, Vector3f(0.0f, 1.0f, 0.0f), 0, Vector3f(0.0f, dt / 2.0f, 0.0f)},
        {"impulse", false, false, Vector3f(0.0f, 1.0f, 0.0f), 1, Vector3f(0.0f, 0.5f, 0.0f)},
        {"velocity change", false, false, Vector3f(0.0f, 1.0f, 0.0f), 2, Vector3f(0.0f, 1.0f, 0.0f)},
        {"mode 3", false, false, Vector3f(0.0f, 1.0f, 0.0f), 3, Vector3f(0.0f, dt / 2.0f, 0.0f)},
        {"mode 4", false, false, Vector3f(0.0f, 1.0f, 0.0f), 4, Vector3f(0.0f, dt / 2.0f, 0.0f)},
        {"relative", false, true, Vector3f(0.0f, 0.0f, 1.0f), 2, Vector3f(1.0f, 0.0f, 0.0f)},
        // Sphere of radius 0.5 and mass 2: inertia 0.2 about every axis.
        {"torque", true, false, Vector3f(0.0f, 0.0f, 1.0f), 0, Vector3f(0.0f, 0.0f, dt / 0.2f)},
        {"angular acceleration", true, false, Vector3f(0.0f, 0.0f, 1.0f), 5, Vector3f(0.0f, 0.0f, dt)},
        {"relative torque", true, true, Vector3f(0.0f, 0.0f, 1.0f), 2, Vector3f(1.0f, 0.0f, 0.0f)},
    };
    std::vector<Rigidbody*> bodies;
    float x = 0.0f;
    for (const Case& c : cases)
    {
        Rigidbody& body = FloatingBall(x += 10.0f);
        // The turn separates world from local values: the relative cases must come out along +x.
        // The plain torques are unaffected, since a sphere's inertia is the same about every axis.
        TransformOf(body.GetGameObject()).SetRotation(EulerToQuaternion(Vector3f(0.0f, kQuarterTurn, 0.0f)));
        if (c.torque)
            c.relative ? body.AddRelativeTorque(c.value, c.mode) : body.AddTorque(c.value, c.mode);
        else
            c.relative ? body.AddRelativeForce(c.value, c.mode) : body.AddForce(c.value, c.mode);
        bodies.push_back(&body);
    }
    // One step serves all the bodies: the calls above only hand the forces over, and the
    // velocities are read after the kit has integrated them.
    Step();
    // One body was pushed per case, in order, so index i belongs to cases[i].
    for (size_t i = 0; i < bodies.size(); ++i)
    {
        const Case& c = cases[i];
        const Vector3f change = c.torque ? bodies[i]->GetAngularVelocity() : bodies[i]->GetVelocity();
        EXPECT_TRUE(CompareApproximately(c.expectedChange, change, 1e-5f))
            << c.name << ": " << change.x << " " << change.y << " " << change.z;
    }
}

TEST_F(RigidbodyTest, ForcesAreIgnoredOnKinematicOutOfSceneAndZero)
{
    Rigidbody& kinematic = FloatingBall(0.0f);
    kinematic.SetIsKinematic(true);
    Rigidbody& zero = FloatingBall(10.0f);
    Rigidbody& outside = FloatingBall(20.0f);
    // Deactivating takes the body out of the scene but keeps its actor, so the forces below cannot
    // be turned away merely for want of an actor.
    outside.GetGameObject().SetSelfActive(false);
    ASSERT_FALSE(outside.IsInScene());
    ASSERT_NE(nullptr, outside.GetActor());

    // Created after the set-up, so it holds what the force calls and the step write, and nothing
    // from building the bodies.
    LogRecorder log;
    for (Rigidbody* body : {&kinematic, &outside})
    {
        // Mode 2 ignores the mass, so a push that slipped through would show as a full 1 m/s.
        body->AddForce(Vector3f(0.0f, 1.0f, 0.0f), 2);
        body->AddTorque(Vector3f(0.0f, 1.0f, 0.0f), 2);
        body->AddRelativeForce(Vector3f(0.0f, 1.0f, 0.0f), 2);
    }
    // This ball could take a force; here it is the zero vector that must change nothing and log
    // nothing.
    zero.AddForce(Vector3f::zero, 2);
    zero.AddTorque(Vector3f::zero, 2);
    Step();
    EXPECT_TRUE(log.Entries().empty());
    for (Rigidbody* body : {&kinematic, &zero, &outside})
    {
        EXPECT_EQ(Vector3f::zero, body->GetVelocity());
        EXPECT_EQ(Vector3f::zero, body->GetAngularVelocity());
    }
}

TEST_F(RigidbodyTest, ConstraintsFreezeVelocitiesInertiaAndPosition)
{
    Rigidbody& body = FloatingBall(0.0f);
    body.SetConstraints(kFreezePositionY);
    body.SetVelocity(Vector3f(1.0f, 5.0f, 0.0f));
    // The setter drops the frozen component at once, without waiting for a step: (1, 5, 0) becomes
    // (1, 0, 0).
    EXPECT_EQ(Vector3f(1.0f, 0.0f, 0.0f), body.GetVelocity());

    // Frozen rotation: that inertia component and angular velocity go to zero.
    body.SetAngularVelocity(Vector3f(1.0f, 2.0f, 3.0f));
    body.SetConstraints(kFreezePositionY | kFreezeRotationX);
    // A zero inertia component marks the axis as one that torque cannot turn; y stays free and
    // keeps a positive value.
    EXPECT_EQ(0.0f, body.GetInertiaTensor().x);
    EXPECT_GT(body.GetInertiaTensor().y, 0.0f);
    EXPECT_TRUE(CompareApproximately(Vector3f(0.0f, 2.0f, 3.0f), body.GetAngularVelocity(), 1e-5f));
    body.SetAngularVelocity(Vector3f(4.0f, 0.0f, 0.0f));
    EXPECT_EQ(Vector3f::zero, body.GetAngularVelocity());

    // After a step with gravity the body keeps the transform's y and moves on in x.
    body.SetAngularVelocity(Vector3f::zero);
    body.SetUseGravity(true);
    // The new height comes from the transform, so the frozen y must hold 3, not the 0 at which the
    // body was made.
    TransformOf(body.GetGameObject()).SetPosition(Vector3f(0.0f, 3.0f, 0.0f));
    Step(5);
    EXPECT_FLOAT_EQ(3.0f, body.GetPosition().y);
    EXPECT_FLOAT_EQ(3.0f, TransformOf(body.GetGameObject()).GetPosition().y);
    // Five steps of 0.02 s at 1 m/s carry the body about 0.1 along x; 0.05 proves the motion
    // without asking for an exact figure.
    EXPECT_GT(body.GetPosition().x, 0.05f);

    // Clearing bits wakes a sleeping body.
    body.SetConstraints(kFreezePositionY | kFreezeRotationX | kFreezePositionZ);
    body.GetActor()->putToSleep();
    ASSERT_TRUE(body.IsSleeping());
    body.SetConstraints(kFreezePositionY);
    EXPECT_FALSE(body.IsSleeping());
}

TEST_F(RigidbodyTest, StoredLayoutAndTheOldFreezeRotationFlag)
{
    Rigidbody* written =
        static_cast<Rigidbody*>(Object::Produce(ClassID(Rigidbody), 0, kMemBaseObject, kCreateObjectDefault));
    // Starts from the defaults and then moves each stored field off its default, so a field that
    // is skipped or read into the wrong member cannot pass unnoticed.
    written->Reset();
    written->SetMass(4.0f);
    written->SetDrag(0.5f);
    written->SetAngularDrag(0.25f);
    written->SetUseGravity(false);
    written->SetIsKinematic(true);
    written->SetInterpolation(kExtrapolate);
    written->SetConstraints(kFreezePositionX | kFreezeRotationZ);
    written->SetCollisionDetectionMode(kContinuousDynamicCollisionDetection);
    const std::vector<uint8_t> bytes = WriteObjectBytes(*written);
    // Reference (12), three floats, three bytes and the align, two ints.
    ASSERT_EQ(12u + 12u + 4u + 8u, bytes.size());

    TypeTree tree;
    {
        // Runs the object's own transfer function to record a type tree, so the tree describes the
        // same fields that were written to the bytes.
        ProxyTransfer proxy(tree, kNoTransferInstructionFlags, written, 0);
        written->VirtualRedirectTransfer(proxy);
    }
    EXPECT_EQ(2, tree.GetNodes()[0].m_Version);
    std::vector<std::string> names;
    // Node 0 is the object itself. Depth 1 picks its direct fields and leaves out the parts of the
    // game-object reference.
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
        if (tree.GetNodes()[i].m_Depth == 1)
            names.push_back(TypeTreeIterator(&tree, i).Name());
    EXPECT_EQ((std::vector<std::string>{"m_GameObject", "m_Mass", "m_Drag", "m_AngularDrag", "m_UseGravity",
                                        "m_IsKinematic", "m_Interpolate", "m_Constraints", "m_CollisionDetection"}),
              names);

    Rigidbody* loaded =
        static_cast<Rigidbody*>(Object::Produce(ClassID(Rigidbody), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_TRUE(ReadObjectBytes(*loaded, bytes));
    // Writing the loaded object again compares the whole stored state at once, including fields
    // without a check of their own.
    EXPECT_EQ(bytes, WriteObjectBytes(*loaded));
    EXPECT_EQ(kFreezePositionX | kFreezeRotationZ, loaded->GetConstraints());
    EXPECT_EQ(kExtrapolate, loaded->GetInterpolation());

    // Version 1: a bool "m_FreezeRotation" where the constraints stand.
    for (size_t i = 0; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (std::strcmp(it.Name(), "m_Constraints") == 0)
        {
            tree.AssignNameString(it, "m_FreezeRotation");
            tree.AssignTypeString(it, "bool");
            tree.GetNode(it).m_ByteSize = 1;
        }
    }
    // With the renamed one-byte bool node and root version 1, the tree now describes the old
    // layout, and the reader has to convert from it.
    tree.GetNode(tree.Root()).m_Version = 1;
    // Both values go into the same object, true first, so the second pass shows that false clears
    // the constraints left by the first.
    for (const bool freeze : {true, false})
    {
        // Builds the old bytes: drop the last two ints, add the bool as one byte, then put back
        // the final int. That makes 36 - 8 + 1 + 4 = 33 bytes, with no padding after the bool.
        std::vector<uint8_t> old(bytes.begin(), bytes.end() - 8);
        old.push_back(freeze ? 1 : 0);
        old.insert(old.end(), bytes.end() - 4, bytes.end());
        dynamic_array<uint8_t> data;
        data.assign(old.data(), old.data() + old.size());
        MemoryCacheReader source(data);
        // SafeBinaryRead matches the stored fields to the current ones through the tree, where a
        // plain reader would take the bytes in the current order.
        SafeBinaryRead reader;
        CachedReader& cache =
            reader.Init(tree.Root(), 0, (int64_t)data.size(), kNoTransferInstructionFlags, kMemDefault);
        cache.InitRead(source, 0, data.size());
        loaded->VirtualRedirectTransfer(reader);
        EXPECT_FALSE(cache.IsOutOfBounds());
        // The old flag froze rotation as a whole, so true becomes the combined rotation bits and
        // false becomes no constraint.
        EXPECT_EQ(freeze ? kFreezeRotation : 0, loaded->GetConstraints()) << freeze;
        // This field follows the converted one. It comes out right only if the reader stepped over
        // a single byte, not four.
        EXPECT_EQ(kContinuousDynamicCollisionDetection, loaded->GetCollisionDetectionMode());
        EXPECT_EQ(4.0f, loaded->GetStoredMass());
    }
    DestroySingleObject(loaded);
    DestroySingleObject(written);
}

TEST_F(RigidbodyTest, ResetGivesTheDefaultsWithAndWithoutAnActor)
{
    // Has no game object and so no actor; the setters and Reset must then work on the stored
    // fields alone.
    Rigidbody* detached =
        static_cast<Rigidbody*>(Object::Produce(ClassID(Rigidbody), 0, kMemBaseObject, kCreateObjectDefault));
    Korva::GameObject& gameObject = NewObject("body");
    Rigidbody& live = Add<Rigidbody>(gameObject);
    for (Rigidbody* body : {detached, &live})
    {
        // Values away from the defaults, so that Reset has something to undo in both bodies.
        body->SetMass(5.0f);
        body->SetDrag(2.0f);
        body->SetAngularDrag(3.0f);
        body->SetConstraints(kFreezeRotation);
        body->SetIsKinematic(true);
        body->SetUseGravity(false);
        body->SetCollisionDetectionMode(1);
        body->SetInterpolation(kInterpolate);
        body->Reset();
        EXPECT_EQ(1.0f, body->GetStoredMass());
        EXPECT_EQ(0.0f, body->GetDrag());
        EXPECT_EQ(0.05f, body->GetAngularDrag());
        EXPECT_EQ(0, body->GetConstraints());
        EXPECT_FALSE(body->GetIsKinematic());
        EXPECT_TRUE(body->GetUseGravity());
        EXPECT_EQ(0, body->GetCollisionDetectionMode());
        EXPECT_TRUE(body->GetDetectCollisions());
        EXPECT_EQ(0, body->GetInterpolation());
    }
    // For the live body the stored fields are not enough: Reset must also pass its defaults to the
    // kit's actor.
    rbk::RigidDynamic& actor = *live.GetActor();
    EXPECT_EQ(0.05f, actor.getAngularDamping());
    EXPECT_EQ(0.0f, actor.getLinearDamping());
    EXPECT_EQ(0u, actor.getRigidBodyFlags() & rbk::eKINEMATIC);
    EXPECT_EQ(0u, actor.getActorFlags() & rbk::eDISABLE_GRAVITY);
    EXPECT_EQ(1.0f, actor.getMass());
    DestroySingleObject(detached);
}

TEST_F(RigidbodyTest, KinematicSwitchRecreatesTheHierarchysColliders)
{
    Korva::GameObject& parent = NewObject("parent");
    Rigidbody& body = Add<Rigidbody>(parent);
    body.SetMass(3.0f);
    body.SetInterpolation(kInterpolate);
    Korva::GameObject& child = NewObject("child", &parent);
    TestCollider& collider = Add<TestCollider>(child);
    // The list gains an entry whenever the collider's shape is made, holding the kinematic state
    // seen at that moment. It therefore shows both how often and when the shape was created.
    ASSERT_EQ(std::vector<bool>{false}, collider.m_KinematicAtCreate);
    TransformOf(parent).SetPosition(Vector3f(0.0f, 1.0f, 0.0f));

    body.SetIsKinematic(true);
    // The kit flag was set before the colliders were made again.
    EXPECT_EQ((std::vector<bool>{false, true}), collider.m_KinematicAtCreate);
    // The new shape must hang on the body's current actor, or the collider would no longer move
    // with it.
    EXPECT_EQ(body.GetActor(), collider.GetShape()->getActor());
    EXPECT_TRUE(body.GetIsKinematic());
    EXPECT_EQ(3.0f, body.GetActor()->getMass());
    // The switch itself does not count as a transform change; the flag is raised when a kinematic
    // body's transform is moved, as happens further down.
    EXPECT_FALSE(body.GetPoseFromTransform());
    EXPECT_NE(nullptr, body.GetInterpolationInfo());

    TransformOf(parent).SetPosition(Vector3f(0.0f, 2.0f, 0.0f));
    EXPECT_TRUE(body.GetPoseFromTransform());
    // Put to sleep first, so that the last check shows that becoming dynamic wakes the body.
    body.GetActor()->putToSleep();
    body.SetIsKinematic(false);
    // Turning off: the colliders first, while the kit flag still says kinematic.
    EXPECT_EQ((std::vector<bool>{false, true, true}), collider.m_KinematicAtCreate);
    EXPECT_FALSE(body.GetIsKinematic());
    EXPECT_FALSE(body.GetPoseFromTransform());
    EXPECT_FALSE(body.IsSleeping());
}

TEST_F(RigidbodyTest, TransformChangesMoveTheActorByMask)
{
    struct Case
    {
        int mask;
        bool setsPosition;
        bool setsRotation;
        bool setsGlobalPose; // kinematic only: 0x10 leaves the global pose to the target
    };
    // Read from the table: bit 1 carries the position, bit 2 the rotation, bit 8 both. Bits 4 and
    // 0x20 alone move nothing. Bit 16 added to a kinematic body's change leaves its global pose
    // where it is.
    const Case cases[] = {
        {1 | 2, true, true, true}, {8, true, true, true},  {2, false, true, true},
        {1, true, false, true},    {1 | 2 | 16, true, true, false}, {4, false, false, true},
        {0x20, false, false, true},
    };
    const Vector3f start(1.0f, 2.0f, 3.0f);
    const Vector3f moved(4.0f, 5.0f, 6.0f);
    const Quaternionf turned = EulerToQuaternion(Vector3f(0.0f, kQuarterTurn, 0.0f));
    for (const bool kinematic : {false, true})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "kinematic " << kinematic << " mask " << c.mask);
            Korva::GameObject& gameObject = NewObject("body");
            TransformOf(gameObject).SetPosition(start);
            Rigidbody& body = Add<Rigidbody>(gameObject);
            body.SetUseGravity(false);
            body.SetInterpolation(kInterpolate);
            body.SetIsKinematic(kinematic);
            // Cleared here so that the check at the end can see TransformChanged set it.
            body.GetInterpolationInfo()->disabled = false;
            // Moves the transform without notification, so the explicit call below is the only one
            // to reach the body and its mask is the one under test.
            TransformOf(gameObject).SetPositionAndRotationSafeWithoutNotification(moved, turned);

            body.TransformChanged(c.mask);
            const bool applies = c.setsPosition || c.setsRotation;
            // A dynamic body takes its pose straight from any change that applies; a kinematic one
            // does so unless bit 16 is set.
            const bool globalPose = applies && (!kinematic || c.setsGlobalPose);
            const rbk::Pose pose = body.GetActor()->getGlobalPose();
            // A part that the mask does not name keeps its old value: mask 2 turns the body but
            // leaves it at start.
            EXPECT_EQ(globalPose && c.setsPosition ? moved : start, pose.p);
            EXPECT_TRUE(CompareApproximately(globalPose && c.setsRotation ? turned : Quaternionf::identity(), pose.q));
            if (kinematic)
            {
                // For a kinematic body the change is remembered as coming from the transform, and
                // a target is set as well.
                EXPECT_EQ(applies, body.GetPoseFromTransform());
                rbk::Pose target;
                if (applies)
                {
                    ASSERT_TRUE(body.GetActor()->getKinematicTarget(target));
                    // The target takes the position even with bit 16, so the body still gets there
                    // through the next step.
                    EXPECT_EQ(c.setsPosition ? moved : start, target.p);
                }
            }
            else
                EXPECT_EQ(applies, body.GetInterpolationInfo()->disabled);
        }
}

TEST_F(RigidbodyTest, WriteBackLeavesTheBodysOwnChangesAlone)
{
    Rigidbody& body = FloatingBall(0.0f);
    // With transform messages off, a transform change does not move an awake body. This keeps the
    // manager's own write-back from being fed to the body as a new move.
    m_Manager->SetTransformMessageEnabled(false);
    TransformOf(body.GetGameObject()).SetPosition(Vector3f(0.0f, 9.0f, 0.0f));
    EXPECT_EQ(Vector3f::zero, body.GetPosition());
    // A sleeping body follows even then.
    body.GetActor()->putToSleep();
    TransformOf(body.GetGameObject()).SetPosition(Vector3f(0.0f, 7.0f, 0.0f));
    m_Manager->SetTransformMessageEnabled(true);
    // The body took over 7 while messages were still off; the earlier 9 never reached it.
    EXPECT_EQ(Vector3f(0.0f, 7.0f, 0.0f), body.GetPosition());
}

TEST_F(RigidbodyTest, ReCreationKeepsWhatScriptsGaveTheBody)
{
    Korva::GameObject& gameObject = NewObject("body");
    Rigidbody& body = Add<Rigidbody>(gameObject);
    Add<SphereCollider>(gameObject);
    // The values below go partly through the component and partly straight to the actor, so both
    // kinds have to be carried over.
    body.SetVelocity(Vector3f(1.0f, 2.0f, 3.0f));
    body.SetAngularVelocity(Vector3f(0.5f, 0.0f, 0.0f));
    body.SetCenterOfMass(Vector3f(0.0f, 0.25f, 0.0f));
    body.SetInertiaTensor(Vector3f(2.0f, 3.0f, 4.0f));
    body.GetActor()->setSolverIterationCounts(9, 4);
    body.GetActor()->setSleepThreshold(0.25f);
    // Explicit centre and inertia end the automatic distribution; without that, the sphere
    // collider would lead to them being computed again.
    EXPECT_FALSE(body.HasAutomaticMassDistribution());

    // Deactivating takes the body out of the scene and activating brings it back, and the values
    // must hold after either change.
    for (const bool active : {false, true})
    {
        gameObject.SetSelfActive(active);
        ASSERT_NE(nullptr, body.GetActor());
        EXPECT_EQ(active, body.IsInScene());
        EXPECT_EQ(active, body.GetActor()->getScene() != nullptr);
        EXPECT_EQ(Vector3f(1.0f, 2.0f, 3.0f), body.GetVelocity());
        EXPECT_EQ(Vector3f(0.5f, 0.0f, 0.0f), body.GetAngularVelocity());
        EXPECT_EQ(Vector3f(0.0f, 0.25f, 0.0f), body.GetCenterOfMass());
        EXPECT_EQ(Vector3f(2.0f, 3.0f, 4.0f), body.GetInertiaTensor());
        uint32_t position = 0, velocity = 0;
        body.GetActor()->getSolverIterationCounts(position, velocity);
        EXPECT_EQ(9u, position);
        // The position count of 9 is carried over, but the velocity count of 4 is not: it reads
        // back as 1.
        EXPECT_EQ(1u, velocity);
        EXPECT_EQ(0.25f, body.GetActor()->getSleepThreshold());
    }
    // The deactivated body leaves the depth lists; its return puts it back.
    EXPECT_FALSE(m_Manager->GetBodyList(0).empty());
}

TEST_F(RigidbodyTest, ExplicitMassPropertiesAndRefusedValues)
{
    Rigidbody& body = FloatingBall(0.0f);
    EXPECT_TRUE(body.HasAutomaticMassDistribution());
    // Setting the rotation of the inertia tensor alone already ends the automatic mass
    // distribution.
    body.SetInertiaTensorRotation(EulerToQuaternion(Vector3f(0.0f, kQuarterTurn, 0.0f)));
    EXPECT_FALSE(body.HasAutomaticMassDistribution());

    const Vector3f before = body.GetInertiaTensor();
    // One zero, one negative and one NaN component. Comparisons with NaN are false, so a test for
    // "less than or equal to zero" alone would let the last one in.
    for (const Vector3f& bad : {Vector3f(0.0f, 1.0f, 1.0f), Vector3f(1.0f, -1.0f, 1.0f),
                                Vector3f(1.0f, 1.0f, std::numeric_limits<float>::quiet_NaN())})
    {
        LogRecorder log;
        body.SetInertiaTensor(bad);
        // An ASSERT, because the next line reads the first log entry and must not do so when
        // nothing was logged.
        ASSERT_TRUE(log.Contains("Inertia tensor must be larger then zero in all coordinates.", kError));
        EXPECT_EQ(body.GetInstanceID(), log.Entries()[0].instanceID);
        EXPECT_EQ(before, body.GetInertiaTensor());
    }

    struct Case
    {
        Quaternionf rotation;
        bool accepted;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Quaternionf turned = EulerToQuaternion(Vector3f(0.0f, kQuarterTurn, 0.0f));
    // The unit-length check has some slack: a length off by 0.5 per cent passes in either
    // direction, one off by 2 per cent is refused, and so is NaN.
    const Case cases[] = {
        {turned * 1.02f, false},
        {Quaternionf(nan, 0.0f, 0.0f, 1.0f), false},
        {turned * 0.98f, false},
        {turned * 1.005f, true},
        {turned * 0.995f, true},
    };
    for (const Case& c : cases)
        for (const bool move : {false, true})
        {
            SCOPED_TRACE(testing::Message() << Magnitude(c.rotation) << (move ? " move" : " set"));
            // Back to a known rotation, so that a refused value is recognised by the body still
            // standing at identity.
            body.SetRotation(Quaternionf::identity());
            LogRecorder log;
            move ? body.MoveRotation(c.rotation) : body.SetRotation(c.rotation);
            EXPECT_EQ(!c.accepted, log.Contains("Rotation quaternions must be unit length.", kError));
            EXPECT_TRUE(CompareApproximately(c.accepted ? turned : Quaternionf::identity(), body.GetRotation(), 1e-4f));
            if (!c.accepted)
                EXPECT_EQ(body.GetInstanceID(), log.Entries()[0].instanceID);
        }
}

TEST_F(RigidbodyTest, DirectMovesOfKinematicAndDynamicBodies)
{
    Rigidbody& dynamic = FloatingBall(0.0f);
    dynamic.SetInterpolation(kInterpolate);
    dynamic.GetInterpolationInfo()->disabled = false;
    // On a dynamic body both calls act at once. They differ in the interpolation: MovePosition
    // leaves it running, while SetPosition treats the move as a jump and disables it.
    dynamic.MovePosition(Vector3f(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(Vector3f(1.0f, 0.0f, 0.0f), dynamic.GetPosition());
    EXPECT_FALSE(dynamic.GetInterpolationInfo()->disabled);
    dynamic.SetPosition(Vector3f(2.0f, 0.0f, 0.0f));
    EXPECT_EQ(Vector3f(2.0f, 0.0f, 0.0f), dynamic.GetPosition());
    EXPECT_TRUE(dynamic.GetInterpolationInfo()->disabled);

    Rigidbody& kinematic = FloatingBall(10.0f);
    kinematic.SetIsKinematic(true);
    // Raises the pose-from-transform flag, so that the test can see MovePosition take it back: the
    // latest order now comes from the script, not from the transform.
    TransformOf(kinematic.GetGameObject()).SetPosition(Vector3f(10.0f, 1.0f, 0.0f));
    ASSERT_TRUE(kinematic.GetPoseFromTransform());
    kinematic.MovePosition(Vector3f(12.0f, 1.0f, 0.0f));
    EXPECT_FALSE(kinematic.GetPoseFromTransform());
    // The move reaches the body in the next step, through its target.
    EXPECT_EQ(Vector3f(10.0f, 1.0f, 0.0f), kinematic.GetPosition());
    Step();
    EXPECT_TRUE(CompareApproximately(Vector3f(12.0f, 1.0f, 0.0f), kinematic.GetPosition()));
    // The transform follows as well; the earlier transform change to x = 10 no longer holds it
    // back.
    EXPECT_TRUE(CompareApproximately(Vector3f(12.0f, 1.0f, 0.0f), TransformOf(kinematic.GetGameObject()).GetPosition()));
}

TEST_F(RigidbodyTest, BodiesOrderedByDepthWithTheDeepestAt63)
{
    Korva::GameObject* parent = nullptr;
    std::vector<Korva::GameObject*> chain;
    // Makes 71 nested objects, so chain[n] lies at depth n and chain[70] is deeper than the last
    // list, 63.
    for (int depth = 0; depth <= 70; ++depth)
    {
        parent = &NewObject("link", parent);
        chain.push_back(parent);
    }
    Add<Rigidbody>(*chain[2]);
    // Started after the first body was added, so the message belongs to the deep one.
    LogRecorder log;
    Rigidbody& deep = Add<Rigidbody>(*chain[70]);
    EXPECT_TRUE(log.Contains("Too deep hierarchy to perform rigidbody ordering. Nested rigidbodies might look strange",
                             kError));
    // A body within the limit goes to the list of its own depth; one beyond it shares list 63 and
    // is still managed.
    EXPECT_EQ(1u, m_Manager->GetBodyList(2).size_slow());
    ASSERT_EQ(1u, m_Manager->GetBodyList(63).size_slow());
    EXPECT_EQ(&deep, m_Manager->GetBodyList(63).begin()->GetData());
}

TEST_F(RigidbodyTest, ParentsAreWrittenBackBeforeChildren)
{
    Korva::GameObject& parent = NewObject("parent");
    Rigidbody& parentBody = Add<Rigidbody>(parent);
    Add<SphereCollider>(parent);
    Korva::GameObject& child = NewObject("child", &parent);
    TransformOf(child).SetLocalPosition(Vector3f(5.0f, 0.0f, 0.0f));
    Rigidbody& childBody = Add<Rigidbody>(child);
    Add<SphereCollider>(child);
    // The child hangs still at x = 5 while its parent falls and moves 3 * 0.02 = 0.06 along z, so
    // the two bodies part in a single step.
    childBody.SetUseGravity(false);
    parentBody.SetVelocity(Vector3f(0.0f, 0.0f, 3.0f));
    Step();
    // Had the child been written first, the parent's move would have carried it off its body.
    EXPECT_TRUE(CompareApproximately(parentBody.GetPosition(), TransformOf(parent).GetPosition()));
    EXPECT_TRUE(CompareApproximately(childBody.GetPosition(), TransformOf(child).GetPosition()));
    // The child's body is simulated on its own and not dragged along by the parent's, although
    // their transforms are nested.
    EXPECT_TRUE(CompareApproximately(Vector3f(5.0f, 0.0f, 0.0f), childBody.GetPosition()));
    EXPECT_LT(parentBody.GetPosition().y, 0.0f);
}

TEST_F(RigidbodyTest, InterpolationAndExtrapolationBetweenSteps)
{
    TimeManager& time = GetTimeManager();
    Rigidbody& interpolated = FloatingBall(0.0f);
    interpolated.SetInterpolation(kInterpolate);
    interpolated.SetVelocity(Vector3f(1.0f, 0.0f, 0.0f));
    Rigidbody& extrapolated = FloatingBall(10.0f);
    extrapolated.SetInterpolation(kExtrapolate);
    extrapolated.SetVelocity(Vector3f(0.0f, 0.0f, 2.0f));
    Rigidbody& sleeping = FloatingBall(20.0f);
    sleeping.SetInterpolation(kInterpolate);

    // New bodies are skipped until a step has passed.
    time.SetFixedStepClockTime(1.0);
    time.SetFrameClockTime(1.01);
    m_Manager->Update();
    EXPECT_EQ(Vector3f::zero, TransformOf(interpolated.GetGameObject()).GetPosition());

    Step();
    sleeping.GetActor()->putToSleep();
    // A marker far away from the body, placed without notification. Should Update() write a
    // sleeping body's transform, the 99 would be lost.
    TransformOf(sleeping.GetGameObject()).SetPositionAndRotationSafeWithoutNotification(Vector3f(99.0f, 0.0f, 0.0f),
                                                                                        Quaternionf::identity());
    struct Case
    {
        double frame;
        float expectedX; // of the interpolated body: 0 before, 0.02 after the step
    };
    // The fraction is (frame - 1.0) / 0.02, held between 0 and 1, times the 0.02 moved in the
    // step. Frame 1.01 gives half, 0.01; 0.99 stays at 0 and 1.5 stops at 0.02.
    const Case cases[] = {{0.99, 0.0f}, {1.0, 0.0f}, {1.01, 0.01f}, {1.02, 0.02f}, {1.5, 0.02f}};
    for (const Case& c : cases)
    {
        time.SetFrameClockTime(c.frame);
        m_Manager->Update();
        EXPECT_NEAR(c.expectedX, TransformOf(interpolated.GetGameObject()).GetPosition().x, 1e-4f) << c.frame;
        // Extrapolation is not held to one step: the offset is the velocity times t, so frame 1.5
        // puts the transform 2 * 0.5 = 1 ahead of the body, and 0.99 puts it 0.02 behind.
        const float t = (float)c.frame - 1.0f;
        EXPECT_NEAR(extrapolated.GetPosition().z + 2.0f * t, TransformOf(extrapolated.GetGameObject()).GetPosition().z,
                    1e-4f)
            << c.frame;
        EXPECT_EQ(99.0f, TransformOf(sleeping.GetGameObject()).GetPosition().x);
        // No spin: the extrapolated rotation is the body's own.
        EXPECT_TRUE(CompareApproximately(extrapolated.GetRotation(), TransformOf(extrapolated.GetGameObject()).GetRotation()));
    }

    // The entry before each step puts awake interpolated bodies back on their pose, without notification.
    TransformOf(sleeping.GetGameObject()).SetPositionAndRotationSafeWithoutNotification(Vector3f(99.0f, 0.0f, 0.0f),
                                                                                        Quaternionf::identity());
    // The last Update() left the transforms ahead of or between poses. A step must start from the
    // bodies' true poses, so this puts them back.
    m_Manager->ResetInterpolatedTransformPosition();
    EXPECT_EQ(interpolated.GetPosition(), TransformOf(interpolated.GetGameObject()).GetPosition());
    EXPECT_EQ(extrapolated.GetPosition(), TransformOf(extrapolated.GetGameObject()).GetPosition());
    EXPECT_EQ(99.0f, TransformOf(sleeping.GetGameObject()).GetPosition().x);
}

TEST_F(RigidbodyTest, RootMotionMovesKinematicAndDynamicBodies)
{
    TimeManager& time = GetTimeManager();
    // Root motion is applied here as during a fixed step; the flag lives in the shared time
    // manager and is taken back at the end.
    time.SetInFixedStep(true);
    const float inverseDelta = time.GetInvDeltaTime();
    ASSERT_GT(inverseDelta, 0.0f);
    const Quaternionf turned = EulerToQuaternion(Vector3f(0.0f, kQuarterTurn, 0.0f));

    Rigidbody& kinematic = FloatingBall(0.0f);
    kinematic.SetIsKinematic(true);
    RootMotionData data;
    data.deltaPosition = Vector3f(0.0f, 0.0f, 1.0f);
    data.targetRotation = turned;
    MessageData message;
    message.SetPointer(&data, kMessageAnimatorRootMotion);
    // Sent as a message rather than called, which also checks that the body is registered as a
    // receiver of animator moves.
    kinematic.GetGameObject().SendMessageAny(kAnimatorMoveBuiltin, message);
    EXPECT_TRUE(data.didApply);
    rbk::Pose target;
    ASSERT_TRUE(kinematic.GetActor()->getKinematicTarget(target));
    // A kinematic body gets its new pose as a target: its position plus the delta, with the
    // rotation taken as given.
    EXPECT_EQ(Vector3f(0.0f, 0.0f, 1.0f), target.p);
    EXPECT_TRUE(CompareApproximately(turned, target.q));
    // Applied once only.
    kinematic.ApplyRootMotionBuiltin(&data);
    ASSERT_TRUE(kinematic.GetActor()->getKinematicTarget(target));
    EXPECT_EQ(Vector3f(0.0f, 0.0f, 1.0f), target.p);

    for (const float weight : {0.0f, 1.0f})
    {
        Rigidbody& dynamic = FloatingBall(10.0f + weight * 10.0f);
        dynamic.SetUseGravity(true);
        dynamic.SetVelocity(Vector3f(0.0f, -3.0f, 0.0f));
        RootMotionData motion;
        // Divided by the inverse delta, so that turning the distance back into a velocity gives
        // exactly (0, 0.5, 1).
        motion.deltaPosition = Vector3f(0.0f, 0.5f, 1.0f) / inverseDelta;
        motion.targetRotation = Quaternionf::identity();
        motion.gravityWeight = weight;
        dynamic.ApplyRootMotionBuiltin(&motion);
        EXPECT_TRUE(motion.didApply);
        // Weight 1 keeps the body's own fall; weight 0 takes the animation's and cancels gravity.
        EXPECT_TRUE(CompareApproximately(Vector3f(0.0f, weight == 1.0f ? -3.0f : 0.5f, 1.0f), dynamic.GetVelocity(),
                                         1e-4f))
            << weight;
        // The counter-force is the gravity vector itself, as a force on the 2 kg body.
        const float startY = dynamic.GetVelocity().y;
        Step();
        // For weight 0 the force of 9.81 on 2 kg takes back 4.905 of the 9.81, so y goes from 0.5
        // to 0.5 - 4.905 * 0.02 = 0.4019. For weight 1 nothing is taken back, and -3 becomes
        // -3.1962.
        const float expectedY = startY + (-9.81f + (1.0f - weight) * 9.81f / 2.0f) * Dt();
        EXPECT_NEAR(expectedY, dynamic.GetVelocity().y, 1e-4f) << weight;
    }
    time.SetInFixedStep(false);
}

TEST_F(RigidbodyTest, ConstantForcePushesItsOwnBodyEachFixedStep)
{
    Rigidbody& body = FloatingBall(0.0f);
    TransformOf(body.GetGameObject()).SetRotation(EulerToQuaternion(Vector3f(0.0f, kQuarterTurn, 0.0f)));
    ConstantForce& push = Add<ConstantForce>(body.GetGameObject());
    // A relative force along local z; the quarter turn of the body makes it act along world +x.
    push.m_RelativeForce = Vector3f(0.0f, 0.0f, 10.0f);

    Korva::GameObject& lonely = NewObject("lonely");
    // Has no Rigidbody beside it, so it has nothing to push and logs an error on each update.
    ConstantForce& orphan = Add<ConstantForce>(lonely);
    Rigidbody& kinematic = FloatingBall(10.0f);
    kinematic.SetIsKinematic(true);
    Add<ConstantForce>(kinematic.GetGameObject()).m_Force = Vector3f(0.0f, 5.0f, 0.0f);
    Rigidbody& disabled = FloatingBall(20.0f);
    ConstantForce& disabledPush = Add<ConstantForce>(disabled.GetGameObject());
    disabledPush.m_Force = Vector3f(0.0f, 5.0f, 0.0f);
    disabledPush.SetEnabled(false);
    // Also without a Rigidbody, but inactive: it must not be updated, and so must not log either.
    Korva::GameObject& inactive = NewObject("inactive", nullptr, false);
    Add<ConstantForce>(inactive);

    LogRecorder log;
    for (int step = 0; step < 2; ++step)
    {
        // Behaviours are updated before the step, as their forces have to be with the kit when it
        // integrates.
        GetFixedBehaviourManager().Update();
        Step();
    }
    // 10 N along world +x on 2 kg for two steps.
    EXPECT_TRUE(CompareApproximately(Vector3f(2.0f * 5.0f * Dt(), 0.0f, 0.0f), body.GetVelocity(), 1e-5f));
    EXPECT_EQ(Vector3f::zero, kinematic.GetVelocity());
    EXPECT_EQ(Vector3f::zero, disabled.GetVelocity());
    int messages = 0;
    for (const LogRecorder::Entry& entry : log.Entries())
    {
        EXPECT_EQ("ConstantForce requires a Rigidbody component, but non is present.", entry.text);
        EXPECT_EQ(orphan.GetInstanceID(), entry.instanceID);
        ++messages;
    }
    // One message from the orphan for each of the two updates; the kinematic, disabled and
    // inactive ones stay silent.
    EXPECT_EQ(2, messages);
}

TEST_F(RigidbodyTest, ConstantForceStoredFields)
{
    ConstantForce* written =
        static_cast<ConstantForce*>(Object::Produce(ClassID(ConstantForce), 0, kMemBaseObject, kCreateObjectDefault));
    written->Reset();
    // Twelve different numbers, so that two swapped vectors or components cannot go unnoticed.
    written->m_Force = Vector3f(1.0f, 2.0f, 3.0f);
    written->m_RelativeForce = Vector3f(4.0f, 5.0f, 6.0f);
    written->m_Torque = Vector3f(7.0f, 8.0f, 9.0f);
    written->m_RelativeTorque = Vector3f(10.0f, 11.0f, 12.0f);
    const std::vector<uint8_t> bytes = WriteObjectBytes(*written);
    ConstantForce* loaded =
        static_cast<ConstantForce*>(Object::Produce(ClassID(ConstantForce), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_TRUE(ReadObjectBytes(*loaded, bytes));
    EXPECT_EQ(Vector3f(10.0f, 11.0f, 12.0f), loaded->m_RelativeTorque);
    EXPECT_EQ(bytes, WriteObjectBytes(*loaded));
    float last[3];
    // The last 12 bytes are one vector. Finding 12 at their end shows that the relative torque is
    // stored last, with nothing after it.
    std::memcpy(last, &bytes[bytes.size() - 12], 12);
    EXPECT_EQ(12.0f, last[2]);
    DestroySingleObject(loaded);
    DestroySingleObject(written);
}
