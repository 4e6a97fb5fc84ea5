/*
 * Runs physics inside a whole started player instead of a hand-made world. One test follows the
 * kit's SDK, scene and materials from start-up to shutdown. The other drives the player loop and
 * compares the simulated time with the number of fixed updates, once per worker count.
 */
#include <gtest/gtest.h>

#include "PlayerTestSupport.h"
#include "fakes/RecordingGfxDevice.h"
#include "Platform/RigidBodyKit/KitTestHooks.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/SaveAndLoadHelper.h"

void SetTestFrameSeconds(double seconds);

namespace
{
class PhysicsPlayerTest : public PlayerFixture, public testing::WithParamInterface<int>
{
};
}

// The engine's start-up starts the kit with its scene and materials; shutdown gives everything back.
TEST_F(PhysicsPlayerTest, StartUpStartsTheKitAndShutdownReleasesIt)
{
    StartPlayerOrFail();
    ASSERT_NE(nullptr, GetDynamicsSDK());
    EXPECT_NE(nullptr, GetDynamicsScene());
    ASSERT_NE(nullptr, GetPhysicsManagerPtr());
    EXPECT_EQ(PhysicsManager::s_HoleMaterial, GetDefaultPxMaterial());
    EXPECT_NE(nullptr, PhysicsManager::s_WheelMaterial);
    EXPECT_EQ(GetPhysicsManagerPtr(), GetDynamicsScene()->getSimulationEventCallback());
    EXPECT_GT(rbk::testing::GetKitAllocatedBytes(), 0);

    PlayerCleanup(true);
    m_CleanedUp = true;
    EXPECT_EQ(nullptr, GetDynamicsSDK());
    EXPECT_EQ(nullptr, GetDynamicsScene());
    EXPECT_EQ(nullptr, PhysicsManager::s_HoleMaterial);
    // Zero bytes means that actors, materials, scene and SDK were all given back, not just that
    // the pointers were cleared.
    EXPECT_EQ(0, rbk::testing::GetKitAllocatedBytes());
    recordinggfx::Uninstall();
    RuntimeCleanup();
}

// Every fixed step of the player loop steps the kit once, as an engine job the main thread helps to run.
TEST_P(PhysicsPlayerTest, EachFixedStepStepsTheKitOnce)
{
    StartPlayerOrFail();
    // The queue is rebuilt with the worker count under test. With 0 workers the step can finish
    // only because the waiting main thread runs the job.
    DestroyJobQueue();
    CreateJobQueue(GetParam());
    PhysicsManager& manager = GetPhysicsManager();
    rbk::RigidDynamic* body = GetDynamicsSDK()->createRigidDynamic(rbk::Pose(Vector3f(0.0f, 10.0f, 0.0f)));
    body->createShape(rbk::SphereGeometry(0.5f), *GetDefaultPxMaterial());
    GetDynamicsScene()->addActor(*body);

    const double start = manager.GetTotalSimulationTime();
    int steps = 0;
    // Uneven frames give differing numbers of fixed steps; at 0.02 s the 0.101 s frame alone spans
    // five.
    for (double seconds : {0.0, 0.02, 0.101, 0.045})
    {
        SetTestFrameSeconds(seconds);
        PlayerLoop(false, false, nullptr);
        steps += GetFrameStats().fixedUpdateCount;
    }
    EXPECT_GE(steps, 5);
    const double dt = (double)GetTimeManager().GetFixedDeltaTime();
    // A step left out or run twice would put the total off by a whole dt, far beyond the
    // tolerance.
    EXPECT_NEAR(start + steps * dt, manager.GetTotalSimulationTime(), 1e-9);
    EXPECT_LT(body->getGlobalPose().p.y, 10.0f);

    GetDynamicsScene()->removeActor(*body);
    body->release();
}

INSTANTIATE_TEST_SUITE_P(Workers, PhysicsPlayerTest, testing::Values(0, 2));
