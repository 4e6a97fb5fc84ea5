/*
 * Runs the real player loop frame by frame and checks which calls the GI scene manager makes to
 * its clients. The fixture starts the player, initialises the scene manager and then attaches a
 * recording client, which writes the name of each call into a log. Frame empties that log, runs
 * one loop and returns the calls of that frame alone. The last test looks instead at the runtime
 * manager that the player starts by itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GITestClient.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/GI/Enlighten/EnlightenRuntimeManager.h"
#include "Runtime/GI/Enlighten/HLRTThreadGroup.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

namespace
{
typedef std::vector<std::string> Log;
}

class GIPlayerLoopTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        StartPlayerOrFail();
        GISceneManager::InitializeClass();
        // The scene manager keeps using this client until TearDown. As a member of the fixture it
        // lives longer than that.
        GISceneManager::Get()->AttachRuntime(&m_Client);
    }

    void TearDown() override
    {
        // The scene manager goes first, while the player it was initialised in is still running.
        GISceneManager::CleanupClass();
        PlayerFixture::TearDown();
    }

    Light& AddLight(int type, const Vector3f& position)
    {
        // The component names form an open argument list, which the nullptr ends.
        Korva::GameObject& gameObject =
            CreateGameObjectWithHideFlags("Light", true, 0, "Transform", "Light", nullptr);
        gameObject.QueryComponentTransform()->SetPosition(position);
        Light& light = *gameObject.QueryComponent<Light>();
        light.SetType(type);
        light.SetLightmapping(Light::kLightmappingBakedAndRealtime);
        return light;
    }

    Log Frame()
    {
        // Drops what set-up or an earlier frame logged. The log is returned as a copy, so the next
        // call does not change a result already taken.
        m_Client.m_Log.clear();
        PlayerLoop(false, true, nullptr);
        return m_Client.m_Log;
    }

    RecordingGIClient m_Client;
};

TEST_F(GIPlayerLoopTest, SixFramesOfAStillSceneSendLightsAndEnvironmentOnce)
{
    AddLight(kLightPoint, Vector3f(1, 0, 0));
    AddLight(kLightPoint, Vector3f(0, 1, 0));
    AddLight(kLightDirectional, Vector3f(0, 0, 0));
    ASSERT_NE(nullptr, GetRenderSettingsPtr());
    GetRenderSettings().SetAmbientMode(3);
    GetRenderSettings().SetAmbientIntensity(1.0f);
    GetRenderSettings().SetAmbientSkyColor(ColorRGBAf(0.2f, 0.2f, 0.25f, 1.0f));

    // In the first frame the lights and the environment are new, so both are sent, between the two
    // framing calls and lights first.
    EXPECT_EQ(Log({ "PreUpdate", "UpdateLights", "UpdateEnvironmentLighting", "PostUpdate" }), Frame());
    ASSERT_EQ(1u, m_Client.m_LightCalls.size());
    EXPECT_EQ(3u, m_Client.m_LightCalls[0].added.size());
    EXPECT_EQ(3, m_Client.m_LightCalls[0].lightCount);
    // Nothing in the scene changes after frame 1, so the later frames keep just the framing calls.
    for (int frame = 2; frame <= 6; ++frame)
        EXPECT_EQ(Log({ "PreUpdate", "PostUpdate" }), Frame()) << frame;
}

TEST_F(GIPlayerLoopTest, LegacyModeCallsNothing)
{
    AddLight(kLightPoint, Vector3f(1, 0, 0));
    ASSERT_NE(nullptr, GetLightmapSettingsPtr());
    GetLightmapSettings().SetGIModeWord(LightmapSettings::kGIModeLegacy);
    for (int frame = 1; frame <= 6; ++frame)
        EXPECT_TRUE(Frame().empty()) << frame;
    // Clear is passed on even in legacy mode. The sixth Frame left the log empty, so it holds this
    // one entry.
    GISceneManager::Get()->Clear();
    EXPECT_EQ(Log({ "Clear" }), m_Client.m_Log);
}

// The player starts realtime GI by itself: the runtime manager is the module interface and a client of the scene
// manager, and with the default GI settings every frame runs the kit's update, which has nothing to solve.
TEST_F(GIPlayerLoopTest, RealtimeGIRunsEveryFrameWithNothingToSolve)
{
    ASSERT_TRUE(EnlightenRuntimeManager::IsAvailable());
    EnlightenRuntimeManager& manager = *EnlightenRuntimeManager::Get();
    // The cast gives the address of the IEnlighten part, which is what the module interface holds.
    EXPECT_EQ(static_cast<IEnlighten*>(&manager), GetIEnlighten());
    EXPECT_NE(nullptr, gPlayerLoopCallbacks.GISceneManagerUpdate);
    ASSERT_TRUE(GetGISettings().m_EnableRealtimeLightmaps);
    for (int frame = 0; frame < 3; ++frame)
        Frame();
    // One count per frame, starting from 0.
    EXPECT_EQ(3u, manager.GetFrameCounter());
    // The checked cast gives null if the update manager is of another kind, and the next line then
    // ends the test.
    auto* kit = dynamic_cast<Enlighten::CpuUpdateManagerCommon*>(manager.GetUpdateManager());
    ASSERT_NE(nullptr, kit);
    const HLRTThreadGroup* group = static_cast<const HLRTThreadGroup*>(kit->GetProperties().m_ThreadGroup);
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(manager.ComputeThreadCount(manager.GetProcessorCount()), group->GetNumThreads());
    EXPECT_EQ(0u, kit->GetPassCount());
    EXPECT_EQ(nullptr, group->GetThread(0)); // never started
}
