/*
 * Runs the 2D physics module inside a started player and checks its start-up and removal, its
 * saved settings, and how often the world steps. The first two tests change the settings object
 * inside the data builder's callback, so the values reach the engine by being written and loaded,
 * not by setters on the live object. The third starts without such a callback and drives frames by
 * hand. Each test ends in CleanUpPlayer, because the module, the world and the player-loop slots
 * are global state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <box2d/box2d.h>

#include "PlayerTestSupport.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/SaveAndLoadHelper.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Tools/DataBuilder/DataBuilder.h"

namespace
{
// Returns the builder's own object, not a copy, so a change made through the pointer inside the
// callback is a change to the data being built. Gives null when no object has the settings' class
// ID; callers must check that first.
Physics2DSettings* FindBuiltSettings2D(BuiltFile& mainData)
{
    for (const WrittenObject& written : mainData.GetObjects())
        if (written.object->GetClassID() == Physics2DSettings::GetClassIDStatic())
            return static_cast<Physics2DSettings*>(written.object);
    return nullptr;
}

class Physics2DPlayerTest : public PlayerFixture
{
protected:
    // Called from the test body rather than left to the fixture, so a test can still inspect the
    // globals after the engine is gone.
    void CleanUpPlayer()
    {
        PlayerCleanup(true);
        m_CleanedUp = true;
        RuntimeCleanup();
    }
};
}

// A started engine registers the module's manager, makes the world with the loaded settings' gravity and fills the
// two player-loop slots; the clean-up takes all of it back.
TEST_F(Physics2DPlayerTest, StartUpMakesTheWorldAndCleanupRemovesIt)
{
    EXPECT_EQ(nullptr, GetIPhysics2D());
    bool written = false;
    PrepareBuiltRuntime([&](BuiltFile& mainData) {
        Physics2DSettings* settings = FindBuiltSettings2D(mainData);
        ASSERT_NE(nullptr, settings);
        settings->m_Gravity = Vector2f(0.5f, -3.0f);
        written = true;
    });
    // An ASSERT inside the callback leaves only the lambda, not the test. This flag stops the test
    // here when the settings object was not found.
    ASSERT_TRUE(written);
    ASSERT_TRUE(StartPlayer());
    ASSERT_NE(nullptr, GetIPhysics2D());
    // The cast to the interface comes first so that both sides are compared as the same base
    // pointer.
    EXPECT_EQ(GetIPhysics2D(), static_cast<IPhysics2D*>(GetPhysicsManager2D()));
    ASSERT_NE(nullptr, GetPhysics2DSettingsPtr());
    EXPECT_EQ(Vector2f(0.5f, -3.0f), GetPhysics2DSettings().m_Gravity);
    ASSERT_NE(nullptr, GetPhysicsWorld2D());
    EXPECT_EQ(b2Vec2(0.5f, -3.0f), GetPhysicsWorld2D()->GetGravity());
    EXPECT_NE(nullptr, gPlayerLoopCallbacks.Physics2DFixedUpdate);
    EXPECT_NE(nullptr, gPlayerLoopCallbacks.Physics2DUpdate);

    CleanUpPlayer();
    EXPECT_EQ(nullptr, GetPhysicsWorld2D());
    EXPECT_EQ(nullptr, GetPhysicsGroundBody2D());
    EXPECT_EQ(nullptr, GetIPhysics2D());
    EXPECT_EQ(nullptr, gPlayerLoopCallbacks.Physics2DFixedUpdate);
    EXPECT_EQ(nullptr, gPlayerLoopCallbacks.Physics2DUpdate);
}

// Settings written by the data builder with every field off its default load with their values, set the world's
// gravity and the tuning record, and write the same bytes again.
TEST_F(Physics2DPlayerTest, BuiltSettingsLoadWithEveryField)
{
    std::vector<uint8_t> builtBytes;
    PrepareBuiltRuntime([&](BuiltFile& mainData) {
        Physics2DSettings* settings = FindBuiltSettings2D(mainData);
        ASSERT_NE(nullptr, settings);
        Physics2DSettings& s = *settings;
        s.m_Gravity = Vector2f(-1.0f, -4.0f);
        s.m_VelocityIterations = 12;
        s.m_PositionIterations = 6;
        s.m_VelocityThreshold = 2.5f;
        s.m_MaxLinearCorrection = 0.3f;
        s.m_MaxAngularCorrection = 10.0f;
        s.m_MaxTranslationSpeed = 40.0f;
        s.m_MaxRotationSpeed = 180.0f;
        s.m_MinPenetrationForPenalty = 0.03f;
        s.m_BaumgarteScale = 0.3f;
        s.m_BaumgarteTimeOfImpactScale = 0.5f;
        s.m_TimeToSleep = 1.25f;
        s.m_LinearSleepTolerance = 0.02f;
        s.m_AngularSleepTolerance = 3.0f;
        s.m_RaycastsHitTriggers = false;
        s.m_RaycastsStartInColliders = false;
        s.m_ChangeStopsCallbacks = true;
        // Row 2 keeps bits 0 to 15 and clears 16 to 31. A set bit means the pair collides, so
        // layer 2 ignores layer 16 but still meets layer 15, the two sides of the edge checked
        // after loading.
        s.m_LayerCollisionMatrix[2] = 0x0000FFFFu;
        // Taken after the last change, as the reference for the byte comparison at the end.
        builtBytes = WriteObjectBytes(s);
    });
    ASSERT_FALSE(builtBytes.empty());
    ASSERT_TRUE(StartPlayer());
    const Physics2DSettings& s = GetPhysics2DSettings();
    EXPECT_EQ(Vector2f(-1.0f, -4.0f), s.m_Gravity);
    EXPECT_EQ(12, s.m_VelocityIterations);
    EXPECT_EQ(6, s.m_PositionIterations);
    EXPECT_EQ(10.0f, s.m_MaxAngularCorrection);
    EXPECT_EQ(0.02f, s.m_LinearSleepTolerance);
    EXPECT_FALSE(s.m_RaycastsHitTriggers);
    EXPECT_FALSE(s.m_RaycastsStartInColliders);
    EXPECT_TRUE(s.m_ChangeStopsCallbacks);
    EXPECT_TRUE(s.GetIgnoreLayerCollision(2, 16));
    EXPECT_FALSE(s.GetIgnoreLayerCollision(2, 15));
    EXPECT_EQ(b2Vec2(-1.0f, -4.0f), GetPhysicsWorld2D()->GetGravity());
    const Physics2DTuning& tuning = GetPhysics2DTuning();
    EXPECT_EQ(0.03f, tuning.polygonRadius);
    EXPECT_EQ(2.5f, tuning.velocityThreshold);
    EXPECT_EQ(40.0f, tuning.maxTranslation);
    EXPECT_EQ(1.25f, tuning.timeToSleep);
    // The setting is in degrees and the tuning record in radians: 180 becomes about 3.14159.
    EXPECT_FLOAT_EQ(180.0f * 0.017453292f, tuning.maxRotation);
    // Covers the fields not compared one by one above, such as the Baumgarte scales: a value lost
    // on loading would change the bytes.
    EXPECT_EQ(builtBytes, WriteObjectBytes(const_cast<Physics2DSettings&>(s)));
    CleanUpPlayer();
}

// At 50 Hz each fixed step steps the world once with the fixed delta time: a body falls by g·dt²·n(n+1)/2.
TEST_F(Physics2DPlayerTest, EachFixedStepStepsTheWorldOnce)
{
    StartPlayerOrFail();
    const float dt = GetTimeManager().GetFixedDeltaTime();
    ASSERT_FLOAT_EQ(0.02f, dt);
    const float g = 9.81f;
    // The expected fall below is worked out from this gravity, so another default must stop the
    // test here.
    ASSERT_EQ(b2Vec2(0.0f, -g), GetPhysicsWorld2D()->GetGravity());

    b2BodyDef definition;
    definition.type = b2_dynamicBody;
    definition.position.Set(0.0f, 10.0f);
    b2Body* body = GetPhysicsWorld2D()->CreateBody(&definition);
    b2CircleShape circle;
    circle.m_radius = 0.5f;
    body->CreateFixture(&circle, 1.0f);

    int steps = 0;
    // Uneven frame lengths make the number of fixed steps differ between frames; 0.05 s, for one,
    // is no multiple of 0.02 s.
    for (double seconds : {0.0, 0.02, 0.02, 0.05, 0.02, 0.1, 0.02, 0.02})
    {
        SetTestFrameSeconds(seconds);
        PlayerLoop(false, false, nullptr);
        steps += GetFrameStats().fixedUpdateCount;
        const double n = steps;
        // Velocity is updated before position, so step k moves the body by g·dt²·k. One step falls
        // 0.003924, two fall 0.011772. The cast keeps the product in double, so its rounding stays
        // far below the tolerance.
        const double expected = 10.0 - (double)g * dt * dt * n * (n + 1.0) / 2.0;
        EXPECT_NEAR(expected, body->GetPosition().y, 1e-5) << "after " << steps << " steps";
    }
    // With no steps at all the body would rest at 10 and every check above would pass. The frames
    // add up to 0.25 s, or 12.5 steps' worth.
    EXPECT_GE(steps, 10);
    // The test made this body directly in the world, with no component owning it, so it removes it
    // while the world still exists.
    GetPhysicsWorld2D()->DestroyBody(body);
    CleanUpPlayer();
}
