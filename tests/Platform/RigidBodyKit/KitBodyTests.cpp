/*
 * Checks how rigid bodies respond to forces, mass, damping, sleep, fast motion and contact
 * materials, using numbers that can be worked out by hand. Each test builds its own fixture,
 * places actors, sets velocities or forces, advances in steps of 0.02 s and compares the result.
 * Tables of rows drive the force, friction and restitution tests, so a new mode is covered by
 * adding a row. Calls with invalid arguments are expected to report an error and leave the body as
 * it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KitTestSupport.h"

using namespace kittest;

namespace
{
// A weightless box of mass 2 and inertia (0.5, 0.5, 0.5), no damping.
rbk::RigidDynamic* MakeTestBody(KitFixture& w)
{
    rbk::RigidDynamic* body = w.Dynamic(Vector3f(0, 5, 0), rbk::BoxGeometry(0.5f, 0.5f, 0.5f));
    body->setMass(2.0f);
    // Set by hand to keep the results round: a solid unit box of mass 2 would have 2 / 6, about
    // 0.333, on each axis.
    body->setMassSpaceInertiaTensor(Vector3f(0.5f, 0.5f, 0.5f));
    // Damping would shrink the velocities that the tables compare after one and two steps.
    body->setLinearDamping(0.0f);
    body->setAngularDamping(0.0f);
    body->setActorFlag(rbk::eDISABLE_GRAVITY, true);
    return body;
}

// With mass 2 and inertia 0.5, a force gives 10 / 2 * 0.02 = 0.1 and a torque 2 / 0.5 * 0.02 =
// 0.08. An impulse drops the time (5 and 4), an acceleration drops the mass (0.2 and 0.04), and a
// velocity change drops both (10 and 2).
struct ForceRow
{
    const char* name;
    rbk::ForceMode mode;
    float linear;   // velocity change of a force (0, 10, 0) in one 0.02 step
    float angular;  // angular velocity change of a torque (0, 0, 2)
};

// Empty on purpose: it ties the row type to the test, and the fixture proper is built inside the
// test body.
class KitForces : public testing::TestWithParam<ForceRow>
{
};

TEST_P(KitForces, ForceAndTorqueModesChangeVelocityOverOneStepAndAreCleared)
{
    const ForceRow& row = GetParam();
    KitFixture w;
    rbk::RigidDynamic* body = MakeTestBody(w);
    body->addForce(Vector3f(0, 10, 0), row.mode);
    body->addTorque(Vector3f(0, 0, 2), row.mode);
    EXPECT_EQ(0.0f, body->getLinearVelocity().y); // applied by the step
    w.Step();
    EXPECT_NEAR(row.linear, body->getLinearVelocity().y, row.linear * 1e-4f);
    EXPECT_NEAR(row.angular, body->getAngularVelocity().z, row.angular * 1e-4f);
    // With no gravity or damping, an unchanged velocity after a second step shows that the force
    // was used up by the first.
    w.Step();
    EXPECT_NEAR(row.linear, body->getLinearVelocity().y, row.linear * 1e-4f);
    EXPECT_NEAR(row.angular, body->getAngularVelocity().z, row.angular * 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(Table, KitForces,
                         testing::Values(ForceRow{ "Force", rbk::ForceMode::eFORCE, 0.1f, 0.08f },
                                         ForceRow{ "Impulse", rbk::ForceMode::eIMPULSE, 5.0f, 4.0f },
                                         ForceRow{ "VelocityChange", rbk::ForceMode::eVELOCITY_CHANGE, 10.0f, 2.0f },
                                         ForceRow{ "Acceleration", rbk::ForceMode::eACCELERATION, 0.2f, 0.04f }),
                         [](const testing::TestParamInfo<ForceRow>& info) { return std::string(info.param.name); });

TEST(KitBody, OffCentreChildMovesTheCentreOfMassAndTorqueSpinsAboutIt)
{
    KitFixture w;
    rbk::RigidDynamic* body = w.Dynamic(Vector3f(0, 5, 0), rbk::BoxGeometry(0.5f, 0.5f, 0.5f));
    w.AddShape(*body, rbk::BoxGeometry(0.5f, 0.5f, 0.5f), false, 0, 2, rbk::Pose(Vector3f(2, 0, 0)));
    // A trigger adds nothing to the mass.
    w.AddShape(*body, rbk::SphereGeometry(3.0f), true, 0, 2, rbk::Pose(Vector3f(-5, 0, 0)));
    // The total mass is shared by volume between the two equal boxes at x = 0 and x = 2, so each
    // gets 1 and the centre lies at x = 1.
    ASSERT_TRUE(rbk::RigidBodyExt::setMassAndUpdateInertia(*body, 2.0f));
    EXPECT_EQ(2.0f, body->getMass());
    EXPECT_NEAR(1.0f, body->getCMassLocalPose().p.x, 1e-5f);
    // Each unit box of mass 1: 1/6 about its centre, plus 1 about the common centre on the y and z axes.
    const Vector3f inertia = body->getMassSpaceInertiaTensor();
    // About x the two boxes simply add, 2 * 1/6 = 1/3; about y and z each is 1 away from the
    // common centre, 2 * (1/6 + 1) = 7/3.
    EXPECT_NEAR(1.0f / 3.0f, inertia.x, 1e-4f);
    EXPECT_NEAR(7.0f / 3.0f, inertia.y, 1e-4f);
    EXPECT_NEAR(7.0f / 3.0f, inertia.z, 1e-4f);
    body->setActorFlag(rbk::eDISABLE_GRAVITY, true);
    body->setAngularDamping(0.0f);
    // An impulse equal to the z inertia gives exactly 1 rad/s.
    body->addTorque(Vector3f(0, 0, 7.0f / 3.0f), rbk::ForceMode::eIMPULSE);
    w.Steps(10);
    EXPECT_NEAR(1.0f, body->getAngularVelocity().z, 1e-4f);
    const rbk::Pose pose = body->getGlobalPose();
    // The centre stays put; the actor's origin turns about it.
    const Vector3f centre = pose.transform(body->getCMassLocalPose().p);
    EXPECT_NEAR(1.0f, centre.x, 1e-4f);
    EXPECT_NEAR(5.0f, centre.y, 1e-4f);
    EXPECT_NEAR(1.0f, Magnitude(pose.p - centre), 1e-4f);
    // Ten steps turn the body by 0.2 rad. The origin, 1 to the left of the centre, drops to 5 -
    // sin(0.2), about 4.8.
    EXPECT_LT(pose.p.y, 5.0f - 0.1f);
}

TEST(KitBody, ZeroInertiaComponentLocksThatAxis)
{
    KitFixture w;
    rbk::RigidDynamic* body = MakeTestBody(w);
    body->setMassSpaceInertiaTensor(Vector3f(0.0f, 0.5f, 0.5f));
    // The torque also pushes about the locked x axis. Zero inertia must mean no rotation there,
    // not a division by zero, while z still gets 1 / 0.5 = 2.
    body->addTorque(Vector3f(3, 0, 1), rbk::ForceMode::eIMPULSE);
    w.Step();
    EXPECT_EQ(0.0f, body->getAngularVelocity().x);
    EXPECT_NEAR(2.0f, body->getAngularVelocity().z, 1e-4f);
}

TEST(KitBody, KinematicTargetPushesARestingBox)
{
    KitFixture w;
    w.Static(Vector3f(0, 0, 0), rbk::BoxGeometry(10, 0.5f, 10));
    // The floor's top is at 0.5 and the half height is 0.5, so at y = 1 the box starts exactly at
    // rest on it.
    rbk::RigidDynamic* box = w.Dynamic(Vector3f(0, 1.0f, 0), rbk::BoxGeometry(0.5f, 0.5f, 0.5f));
    rbk::RigidDynamic* pusher = w.Dynamic(Vector3f(-2, 1.0f, 0), rbk::BoxGeometry(0.5f, 0.5f, 0.5f), true);
    pusher->setMass(5.0f);
    w.Steps(5);
    for (int k = 1; k <= 30; ++k)
    {
        // The pusher's front face starts at -1.5 and moves 0.05 a step, so it meets the box's side
        // at -0.5 around step 20 and drives it from there.
        pusher->setKinematicTarget(rbk::Pose(Vector3f(-2.0f + 0.05f * (float)k, 1.0f, 0)));
        w.Step();
        // The implied velocity: 0.05 per 0.02 s.
        EXPECT_NEAR(2.5f, pusher->getLinearVelocity().x, 1e-3f) << k;
    }
    EXPECT_NEAR(-0.5f, pusher->getGlobalPose().p.x, 1e-5f);
    EXPECT_EQ(5.0f, pusher->getMass()); // kept while kinematic
    // The pusher's front face ends at x = 0, which puts the box's centre near 0.5; 0.4 leaves room
    // for contact tolerance.
    EXPECT_GT(box->getGlobalPose().p.x, 0.4f);
    w.Step(); // no new target: it stays
    EXPECT_NEAR(-0.5f, pusher->getGlobalPose().p.x, 1e-5f);
    EXPECT_NEAR(0.0f, pusher->getLinearVelocity().x, 1e-5f);
    // A target and a teleport to the same pose (a transform moved from outside): there, with no velocity.
    pusher->setKinematicTarget(rbk::Pose(Vector3f(-3, 1.0f, 0)));
    // The teleport takes effect at once, before a step. It must also cancel the motion implied by
    // the target, or the next step would report a large velocity.
    pusher->setGlobalPose(rbk::Pose(Vector3f(-3, 1.0f, 0)));
    EXPECT_EQ(-3.0f, pusher->getGlobalPose().p.x);
    w.Step();
    EXPECT_NEAR(-3.0f, pusher->getGlobalPose().p.x, 1e-5f);
    EXPECT_NEAR(0.0f, pusher->getLinearVelocity().x, 1e-5f);
}

TEST(KitBody, DisabledGravityAndDamping)
{
    KitFixture w;
    rbk::RigidDynamic* floating = MakeTestBody(w);
    rbk::RigidDynamic* falling = w.Dynamic(Vector3f(5, 5, 0), rbk::SphereGeometry(0.5f));
    rbk::RigidDynamic* light = MakeTestBody(w);
    rbk::RigidDynamic* heavy = MakeTestBody(w);
    // All test bodies are created at the same place, so these two are moved apart before the step
    // to keep them from colliding.
    light->setGlobalPose(rbk::Pose(Vector3f(10, 5, 0)));
    heavy->setGlobalPose(rbk::Pose(Vector3f(20, 5, 0)));
    light->setLinearDamping(1.0f);
    heavy->setLinearDamping(5.0f);
    light->setLinearVelocity(Vector3f(10, 0, 0));
    heavy->setLinearVelocity(Vector3f(10, 0, 0));
    w.Step();
    EXPECT_EQ(5.0f, floating->getGlobalPose().p.y);
    EXPECT_NEAR(-9.81f * 0.02f, falling->getLinearVelocity().y, 1e-4f);
    // Damping divides the velocity by 1 + damping * 0.02, which gives 1.02 for a damping of 1 and
    // 1.1 for 5.
    EXPECT_NEAR(10.0f / 1.02f, light->getLinearVelocity().x, 1e-4f);
    EXPECT_NEAR(10.0f / 1.1f, heavy->getLinearVelocity().x, 1e-4f);
    light->setLinearDamping(-1.0f);
    EXPECT_TRUE(w.m_Errors.Has(rbk::eINVALID_PARAMETER, "setLinearDamping"));
    EXPECT_EQ(1.0f, light->getLinearDamping());
}

TEST(KitBody, NonFiniteArgumentsAreRefusedAndLeaveTheBodyUnchanged)
{
    KitFixture w;
    rbk::RigidDynamic* body = MakeTestBody(w);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    body->addForce(Vector3f(nan, 0, 0));
    body->addTorque(Vector3f(0, inf, 0), rbk::ForceMode::eIMPULSE);
    body->setLinearVelocity(Vector3f(0, nan, 0));
    body->setAngularVelocity(Vector3f(inf, 0, 0));
    body->setMass(nan);
    body->setMass(-1.0f);
    body->setMassSpaceInertiaTensor(Vector3f(1, nan, 1));
    body->setGlobalPose(rbk::Pose(Vector3f(nan, 0, 0)));
    // The numbers are finite, but a quaternion of length 2 is no rotation, so this is refused too.
    body->setCMassLocalPose(rbk::Pose(Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 2)));
    EXPECT_EQ(nullptr, w.m_Physics->createRigidDynamic(rbk::Pose(Vector3f(0, inf, 0))));
    // Ten invalid calls were made, nine on the body and one on the factory, and each has to report
    // at least one error.
    EXPECT_GE(w.m_Errors.Count(), 10u);
    for (const auto& e : w.m_Errors.m_Errors)
        EXPECT_EQ(rbk::eINVALID_PARAMETER, e.first) << e.second;
    // Forces take effect in a step, so one that had been stored in spite of the error would show
    // up in the velocities now.
    w.Step();
    EXPECT_EQ(2.0f, body->getMass());
    EXPECT_EQ(Vector3f(0, 5, 0), body->getGlobalPose().p);
    EXPECT_EQ(Vector3f(0, 0, 0), body->getLinearVelocity());
    EXPECT_EQ(Vector3f(0, 0, 0), body->getAngularVelocity());
    EXPECT_EQ(Vector3f(0.5f, 0.5f, 0.5f), body->getMassSpaceInertiaTensor());
}

TEST(KitBody, WakingAndSleeping)
{
    KitFixture w;
    w.Static(Vector3f(0, 0, 0), rbk::BoxGeometry(5, 0.5f, 5));
    rbk::RigidDynamic* ball = w.Dynamic(Vector3f(0, 1.0f, 0), rbk::SphereGeometry(0.5f));
    ball->setActorFlag(rbk::eSEND_SLEEP_NOTIFIES, true);
    EXPECT_NEAR(0.39999998f, ball->getWakeCounter(), 0.0f);
    // 40 steps are 0.8 s, twice the starting wake counter of about 0.4, so a resting ball has time
    // to fall asleep.
    w.Steps(40);
    EXPECT_TRUE(ball->isSleeping());
    EXPECT_EQ(1, w.m_Recorder.m_Slept);
    // An impulse wakes the body immediately, before the next step runs.
    ball->addForce(Vector3f(0, 0, 50), rbk::ForceMode::eIMPULSE);
    EXPECT_FALSE(ball->isSleeping());
    w.Step();
    EXPECT_GT(ball->getLinearVelocity().z, 40.0f);
    EXPECT_EQ(1, w.m_Recorder.m_Woken);
    // A threshold of 0 never lets it sleep.
    ball->setSleepThreshold(0.0f);
    ball->setLinearVelocity(Vector3f(0, 0, 0));
    // 60 steps are 1.2 s, well beyond the time after which the ball slept before.
    w.Steps(60);
    EXPECT_FALSE(ball->isSleeping());
}

TEST(KitBody, CcdStopsAFastSphereAtAThinWall)
{
    // The pass without the flag is the control: it shows that the ball really does tunnel at this
    // speed, so the other pass proves something.
    for (int ccd = 0; ccd < 2; ++ccd)
    {
        KitFixture w;
        w.Static(Vector3f(0, 0, 0), rbk::BoxGeometry(0.05f, 5, 5));
        rbk::RigidDynamic* ball = w.Dynamic(Vector3f(-2, 0, 0), rbk::SphereGeometry(0.1f));
        ball->setActorFlag(rbk::eDISABLE_GRAVITY, true);
        ball->setRigidBodyFlag(rbk::eENABLE_CCD, ccd != 0);
        // 150 * 0.02 is 3 units per step: the first step alone would carry the ball from -2 to 1,
        // across a wall 0.1 thick.
        ball->setLinearVelocity(Vector3f(150, 0, 0));
        w.Steps(2);
        if (ccd)
            EXPECT_LT(ball->getGlobalPose().p.x, 0.0f);
        else
            EXPECT_GT(ball->getGlobalPose().p.x, 0.5f);
    }
}

// One material's value with its combine mode. Friction and restitution rows share the type, since
// both are combined in the same way.
struct MaterialSide
{
    float value;
    rbk::CombineMode mode;
};

// The expected field is the combined coefficient, not a speed; the test works out the speed from
// it.
struct FrictionRow
{
    const char* name;
    MaterialSide floor;
    MaterialSide body;
    bool disable;
    float expected;
};

class KitFriction : public testing::TestWithParam<FrictionRow>
{
};

// A box sliding at 5 m/s on a floor loses mu * g per second.
TEST_P(KitFriction, CombinedFrictionSlowsASlidingBox)
{
    const FrictionRow& row = GetParam();
    KitFixture w;
    rbk::RigidStatic* floor = w.Static(Vector3f(0, 0, 0), rbk::BoxGeometry(50, 0.5f, 50));
    rbk::RigidDynamic* box = w.Dynamic(Vector3f(0, 1.0f, 0), rbk::BoxGeometry(0.5f, 0.5f, 0.5f));
    rbk::Material* a = w.m_Physics->createMaterial(row.floor.value, row.floor.value, 0.0f);
    rbk::Material* b = w.m_Physics->createMaterial(row.body.value, row.body.value, 0.0f);
    a->setFrictionCombineMode(row.floor.mode);
    b->setFrictionCombineMode(row.body.mode);
    // Setting the flag on the box's material alone is enough to remove friction from the pair.
    b->setFlag(rbk::eDISABLE_FRICTION, row.disable);
    w.FirstShape(*floor)->setMaterials(&a, 1);
    w.FirstShape(*box)->setMaterials(&b, 1);
    // The shapes keep the materials they were given, so the creator's references can be dropped
    // before the simulation runs.
    a->release();
    b->release();
    box->setLinearVelocity(Vector3f(5, 0, 0));
    w.Steps(10);
    // Ten steps last 0.2 s. For a coefficient of 0.4 the speed falls by 0.4 * 9.81 * 0.2 = 0.785,
    // to about 4.215.
    EXPECT_NEAR(5.0f - row.expected * 9.81f * 0.2f, box->getLinearVelocity().x, 0.03f);
}

// When the two modes differ, one of them decides for the pair: minimum, multiply and maximum each
// win over average, and maximum wins over minimum.
INSTANTIATE_TEST_SUITE_P(
    Table, KitFriction,
    testing::Values(FrictionRow{ "Average", { 0.2f, rbk::eAVERAGE }, { 0.6f, rbk::eAVERAGE }, false, 0.4f },
                    FrictionRow{ "Minimum", { 0.2f, rbk::eMIN }, { 0.6f, rbk::eAVERAGE }, false, 0.2f },
                    FrictionRow{ "Multiply", { 0.5f, rbk::eAVERAGE }, { 0.6f, rbk::eMULTIPLY }, false, 0.3f },
                    FrictionRow{ "Maximum", { 0.2f, rbk::eMAX }, { 0.6f, rbk::eAVERAGE }, false, 0.6f },
                    FrictionRow{ "HigherModeWins", { 0.2f, rbk::eMIN }, { 0.6f, rbk::eMAX }, false, 0.6f },
                    FrictionRow{ "Disabled", { 0.6f, rbk::eAVERAGE }, { 0.6f, rbk::eAVERAGE }, true, 0.0f }),
    [](const testing::TestParamInfo<FrictionRow>& info) { return std::string(info.param.name); });

// The expected speed is the combined restitution times the impact speed, such as (0.2 + 0.8) / 2 *
// 5 = 2.5, or 0 below the scene's threshold.
struct BounceRow
{
    const char* name;
    MaterialSide floor;
    MaterialSide ball;
    float impact;
    float expected; // rebound speed
};

class KitBounce : public testing::TestWithParam<BounceRow>
{
};

TEST_P(KitBounce, CombinedRestitutionAboveTheThreshold)
{
    const BounceRow& row = GetParam();
    KitFixture w;
    rbk::RigidStatic* floor = w.Static(Vector3f(0, 0, 0), rbk::BoxGeometry(5, 0.5f, 5));
    // The gap to the floor is half of one step's travel: at impact speed 5 it is 0.05 while a step
    // moves 0.1, so the ball hits during the first step.
    rbk::RigidDynamic* ball = w.Dynamic(Vector3f(0, 1.0f + row.impact * 0.01f, 0), rbk::SphereGeometry(0.5f));
    rbk::Material* a = w.m_Physics->createMaterial(0.0f, 0.0f, row.floor.value);
    rbk::Material* b = w.m_Physics->createMaterial(0.0f, 0.0f, row.ball.value);
    a->setRestitutionCombineMode(row.floor.mode);
    b->setRestitutionCombineMode(row.ball.mode);
    w.FirstShape(*floor)->setMaterials(&a, 1);
    w.FirstShape(*ball)->setMaterials(&b, 1);
    a->release();
    b->release();
    // Without gravity the ball arrives at exactly the speed the row gives, and the rebound is not
    // slowed afterwards.
    ball->setActorFlag(rbk::eDISABLE_GRAVITY, true);
    ball->setLinearVelocity(Vector3f(0, -row.impact, 0));
    w.Steps(3);
    // Penetration recovery leaves a little upward speed of its own.
    EXPECT_NEAR(row.expected, ball->getLinearVelocity().y, 0.2f);
}

// The last row has full restitution but hits at 1.5, below the default threshold of 2, so it must
// not bounce.
INSTANTIATE_TEST_SUITE_P(
    Table, KitBounce,
    testing::Values(BounceRow{ "Average", { 0.2f, rbk::eAVERAGE }, { 0.8f, rbk::eAVERAGE }, 5.0f, 2.5f },
                    BounceRow{ "Minimum", { 0.2f, rbk::eAVERAGE }, { 0.8f, rbk::eMIN }, 5.0f, 1.0f },
                    BounceRow{ "Multiply", { 0.5f, rbk::eMULTIPLY }, { 0.8f, rbk::eAVERAGE }, 5.0f, 2.0f },
                    BounceRow{ "MaximumWinsOverMinimum", { 0.2f, rbk::eMAX }, { 0.8f, rbk::eMIN }, 5.0f, 4.0f },
                    BounceRow{ "BelowThresholdNoBounce", { 1.0f, rbk::eAVERAGE }, { 1.0f, rbk::eAVERAGE }, 1.5f,
                               0.0f }),
    [](const testing::TestParamInfo<BounceRow>& info) { return std::string(info.param.name); });

TEST(KitBody, BounceThresholdIsTheScenes)
{
    KitFixture w;
    EXPECT_EQ(2.0f, w.m_Scene->getBounceThresholdVelocity()); // 0.2 x speed 10
    rbk::RigidStatic* floor = w.Static(Vector3f(0, 0, 0), rbk::BoxGeometry(5, 0.5f, 5));
    rbk::RigidDynamic* ball = w.Dynamic(Vector3f(0, 1.015f, 0), rbk::SphereGeometry(0.5f));
    rbk::Material* bouncy = w.m_Physics->createMaterial(0.0f, 0.0f, 1.0f);
    w.FirstShape(*floor)->setMaterials(&bouncy, 1);
    w.FirstShape(*ball)->setMaterials(&bouncy, 1);
    bouncy->release();
    // The impact of 1.5 now lies above the threshold, so the same fall that gave no bounce in the
    // table returns at full speed.
    w.m_Scene->setBounceThresholdVelocity(1.0f);
    ball->setActorFlag(rbk::eDISABLE_GRAVITY, true);
    ball->setLinearVelocity(Vector3f(0, -1.5f, 0));
    w.Steps(3);
    EXPECT_NEAR(1.5f, ball->getLinearVelocity().y, 0.2f);
}
} // namespace
