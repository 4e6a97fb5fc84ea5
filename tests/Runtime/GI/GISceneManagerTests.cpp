/*
 * Runs a GISceneManager with a RecordingGIClient attached and compares the client's call log with
 * the sequence expected for each frame. A test edits lights, ambient settings, the GI mode or the
 * client's own fields, steps one update through Frame(), then reads the log and the data the
 * client kept. The manager sends differences, so what a frame produces depends on what earlier
 * frames sent, and the order of the Frame() calls within a test matters. The fixture attaches
 * m_Client before the test body starts; further clients are locals and have to be detached before
 * they go out of scope.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GISceneTestSupport.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/GI/GISceneHashing.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Utilities/GlobalCallbacks.h"

namespace
{
// One entry per client call in call order, so comparing two logs checks both which calls came and
// their sequence.
typedef std::vector<std::string> Log;

// What m_Client logs, with its default flags, when neither the lights nor the environment have
// changed.
const Log kQuietFrame = { "PreUpdate", "PostUpdate" };

// A client with no flags that only answers clear.
class ClearOnlyClient : public GISceneManagerClient
{
public:
    // Apart from these two overrides, a call on this client runs the base class's own version,
    // which is what the defaults check needs.
    bool IsDone() const override { return true; }
    void ClearIsDone() override {}
};
}

class GISceneManagerTest : public GISceneTest
{
protected:
    // Runs one manager update and returns only that update's calls, since the log is emptied
    // first. m_LightCalls and m_EnvironmentCalls are not emptied here, so a test that counts them
    // over several frames clears them itself.
    Log Frame()
    {
        m_Client.m_Log.clear();
        GISceneManager::Get()->Update();
        return m_Client.m_Log;
    }

    // SetUp leaves the ambient intensity at zero, so a colour alone would not give the scene an
    // environment; the intensity is raised here as well.
    void FlatAmbient(const ColorRGBAf& color)
    {
        Settings().SetAmbientMode(3);
        Settings().SetAmbientIntensity(1.0f);
        Settings().SetAmbientSkyColor(color);
    }
};

TEST_F(GISceneManagerTest, InitialisationRegistersTheForwardsAndCleanupClearsTheLoopSlot)
{
    EXPECT_TRUE(GISceneManager::IsAvailable());
    EXPECT_NE(nullptr, gPlayerLoopCallbacks.GISceneManagerUpdate);
    // Either of the first two slots will do, so the check holds whether or not one other callback
    // was registered earlier.
    EXPECT_TRUE(GlobalCallbacks::Get().enterPlayModePostStart.Get(0) != nullptr ||
                GlobalCallbacks::Get().enterPlayModePostStart.Get(1) != nullptr);

    // The test calls no manager method here, so the four log entries can only have come through
    // the registered forwards.
    GlobalCallbacks::Get().enterPlayModePostStart.Invoke();
    GlobalCallbacks::Get().exitPlayMode.Invoke();
    gPlayerLoopCallbacks.GISceneManagerUpdate();
    EXPECT_EQ(Log({ "OnEnterPlayMode", "OnLeavePlayMode", "PreUpdate", "PostUpdate" }), m_Client.m_Log);

    GISceneManager::CleanupClass();
    EXPECT_FALSE(GISceneManager::IsAvailable());
    EXPECT_EQ(nullptr, GISceneManager::Get());
    EXPECT_EQ(nullptr, gPlayerLoopCallbacks.GISceneManagerUpdate);
    // The forwards left in the global lists do nothing without a manager.
    GlobalCallbacks::Get().enterPlayModePostStart.Invoke();
    // Still the four entries from before the cleanup: the callback ran, but reached no client.
    EXPECT_EQ(4u, m_Client.m_Log.size());

    // Initialising again registers no second forward.
    GISceneManager::InitializeClass();
    // m_Client was attached to the earlier manager, so it has to be attached again to the new one.
    GISceneManager::Get()->AttachRuntime(&m_Client);
    m_Client.m_Log.clear();
    GlobalCallbacks::Get().enterPlayModePostStart.Invoke();
    // A duplicate forward would have logged the call twice.
    EXPECT_EQ(Log({ "OnEnterPlayMode" }), m_Client.m_Log);
}

// Nothing has been sent before the first frame, so its difference is the whole scene. After that
// an untouched scene gives only quiet frames.
TEST_F(GISceneManagerTest, FirstFrameSendsTheLightsAndEnvironmentLaterFramesNothing)
{
    Light& a = AddLight(kLightPoint, Vector3f(1, 2, 3));
    Light& b = AddLight(kLightPoint, Vector3f(-4, 0, 2));
    AddLight(kLightDirectional, Vector3f(0, 5, 0));
    FlatAmbient(ColorRGBAf(0.2f, 0.3f, 0.4f, 1.0f));

    EXPECT_EQ(Log({ "PreUpdate", "UpdateLights", "UpdateEnvironmentLighting", "PostUpdate" }), Frame());
    ASSERT_EQ(1u, m_Client.m_LightCalls.size());
    EXPECT_EQ(3u, m_Client.m_LightCalls[0].added.size());
    EXPECT_TRUE(m_Client.m_LightCalls[0].removed.empty());
    // lightCount is the total for the scene, not the size of the change. The two agree here
    // because all three lights are new.
    EXPECT_EQ(3, m_Client.m_LightCalls[0].lightCount);
    EXPECT_EQ(3u, m_Client.m_Lights.size());
    EXPECT_NE(m_Client.m_Lights.end(), m_Client.m_Lights.find(ComputeHashForLight(a)));
    EXPECT_EQ(b.GetInstanceID(), m_Client.m_Lights.find(ComputeHashForLight(b))->instanceID);
    EXPECT_EQ(ComputeEnvironmentLightingHash(), m_Client.m_EnvironmentHash);
    // A hash that varied from frame to frame without an edit would show up here as a resend.
    for (int frame = 2; frame <= 6; ++frame)
        EXPECT_EQ(kQuietFrame, Frame()) << frame;
}

// A change reaches the client only if it alters a hash. Each step makes one edit and checks which
// call, if any, follows from it.
TEST_F(GISceneManagerTest, OnlyChangesThatSurviveQuantisationReachTheClient)
{
    Light& point = AddLight(kLightPoint, Vector3f(1, 2, 3));
    Light& sun = AddLight(kLightDirectional, Vector3f(0, 5, 0));
    FlatAmbient(ColorRGBAf(0.2f, 0.3f, 0.4f, 1.0f));
    Frame();
    // Drops the first frame's call, so the size check below counts only what the edits cause.
    m_Client.m_LightCalls.clear();
    Transform& pointTransform = *point.GetGameObject().QueryComponentTransform();
    Transform& sunTransform = *sun.GetGameObject().QueryComponentTransform();

    // A move from 1 to 1.0004 leaves the light's hash as it was, while the later move to 1.01
    // changes it.
    pointTransform.SetPosition(Vector3f(1.0004f, 2, 3));
    EXPECT_EQ(kQuietFrame, Frame());

    // Taken before the move, because the hash comes from the light's current state and the old
    // value could not be computed afterwards.
    const Hash128 before = ComputeHashForLight(point);
    pointTransform.SetPosition(Vector3f(1.01f, 2, 3));
    EXPECT_EQ(Log({ "PreUpdate", "UpdateLights", "PostUpdate" }), Frame());
    ASSERT_EQ(1u, m_Client.m_LightCalls.size());
    // A changed light is sent as a removal under its old hash plus an addition under its new one.
    ASSERT_EQ(1u, m_Client.m_LightCalls[0].removed.size());
    ASSERT_EQ(1u, m_Client.m_LightCalls[0].added.size());
    EXPECT_EQ(before, m_Client.m_LightCalls[0].removed[0].hash);
    EXPECT_EQ(ComputeHashForLight(point), m_Client.m_LightCalls[0].added[0].hash);
    EXPECT_EQ(point.GetInstanceID(), m_Client.m_LightCalls[0].added[0].instanceID);
    EXPECT_EQ(2, m_Client.m_LightCalls[0].lightCount);

    // The position of a directional light does not count as a change, but its rotation does, as
    // the next edit shows.
    sunTransform.SetPosition(Vector3f(10, -3, 7));
    EXPECT_EQ(kQuietFrame, Frame());
    m_Client.m_LightCalls.clear();
    sunTransform.SetLocalEulerAngles(Vector3f(30, 0, 0));
    EXPECT_EQ(Log({ "PreUpdate", "UpdateLights", "PostUpdate" }), Frame());
    ASSERT_EQ(1u, m_Client.m_LightCalls.size());
    EXPECT_EQ(1u, m_Client.m_LightCalls[0].removed.size());
    EXPECT_EQ(1u, m_Client.m_LightCalls[0].added.size());

    // Only red changes, from 0.2 to 0.5, and the lights are not sent again along with the
    // environment.
    Settings().SetAmbientSkyColor(ColorRGBAf(0.5f, 0.3f, 0.4f, 1.0f));
    EXPECT_EQ(Log({ "PreUpdate", "UpdateEnvironmentLighting", "PostUpdate" }), Frame());
    // Back to zero is a change as well.
    Settings().SetAmbientIntensity(0.0f);
    EXPECT_EQ(Log({ "PreUpdate", "UpdateEnvironmentLighting", "PostUpdate" }), Frame());
    // At zero intensity the environment hash is the default Hash128, not a hash of the colour that
    // is still set.
    EXPECT_EQ(Hash128(), m_Client.m_EnvironmentCalls.back());
}

// The two lights are separate objects with the same settings. They make a single entry, and
// lightCount counts entries, so it is 1 and not 2.
TEST_F(GISceneManagerTest, TwoIdenticalLightsCountOnce)
{
    AddLight(kLightPoint, Vector3f(1, 2, 3));
    AddLight(kLightPoint, Vector3f(1, 2, 3));
    Frame();
    ASSERT_EQ(1u, m_Client.m_LightCalls.size());
    EXPECT_EQ(1u, m_Client.m_LightCalls[0].added.size());
    EXPECT_EQ(1, m_Client.m_LightCalls[0].lightCount);
}

// Shows which calls get through for each GI mode and active flag. Update depends on both. The play
// mode and scene calls ignore the active flag but stop in legacy mode, and Clear gets through in
// each row.
TEST_F(GISceneManagerTest, CycleRules)
{
    GISceneManager& manager = *GISceneManager::Get();
    // Both clients write to one log, because two separate logs could not show how their calls
    // interleave.
    Log shared;
    RecordingGIClient other;
    for (RecordingGIClient* client : { &m_Client, &other })
    {
        client->m_SharedLog = &shared;
        // Without the light and environment flags, the expected update rows need only the pre and
        // post calls.
        client->m_Flags = GISceneManagerClient::kPreUpdate | GISceneManagerClient::kPostUpdate;
    }
    m_Client.m_Name = "a";
    other.m_Name = "b";
    // m_Client keeps order 0, so a is called before b.
    other.m_Order = 1;
    manager.AttachRuntime(&other);

    struct Case
    {
        const char* name;
        int modeWord;
        bool aActive, bActive;
        Log update, forwards;
    };
    const Log allForwards = { "a:OnEnterPlayMode", "b:OnEnterPlayMode", "a:OnLeavePlayMode", "b:OnLeavePlayMode",
                              "a:SceneLoadedRuntime level1", "b:SceneLoadedRuntime level1", "a:Clear", "b:Clear" };
    // In the last row both clients get PreUpdate before either gets PostUpdate: the manager goes
    // through the clients once per phase, not once per client.
    const Case cases[] = {
        { "legacy mode", 2, true, true, {}, { "a:Clear", "b:Clear" } },
        { "both inactive", 1, false, false, {}, allForwards },
        { "b inactive", 1, true, false, { "a:PreUpdate", "a:PostUpdate" }, allForwards },
        { "both active", 1, true, true, { "a:PreUpdate", "b:PreUpdate", "a:PostUpdate", "b:PostUpdate" },
          allForwards },
    };
    for (const Case& c : cases)
    {
        m_Lightmaps->SetGIModeWord(c.modeWord);
        m_Client.m_Active = c.aActive;
        other.m_Active = c.bActive;
        shared.clear();
        manager.Update();
        EXPECT_EQ(c.update, shared) << c.name;
        shared.clear();
        manager.OnEnterPlayMode();
        manager.OnLeavePlayMode();
        manager.SceneLoadedRuntime("level1");
        manager.Clear();
        EXPECT_EQ(c.forwards, shared) << c.name;
    }
    // The manager lives on until TearDown, while this client is a local, so its pointer must leave
    // the list first.
    manager.DetachRuntime(&other);
}

TEST_F(GISceneManagerTest, LegacyModeSendsNothingButClearStillClears)
{
    AddLight(kLightPoint, Vector3f(1, 2, 3));
    FlatAmbient(ColorRGBAf(0.2f, 0.3f, 0.4f, 1.0f));
    Frame();
    ASSERT_EQ(1u, m_Client.m_Lights.size());
    m_Lightmaps->SetGIModeWord(LightmapSettings::kGIModeLegacy);
    AddLight(kLightPoint, Vector3f(5, 2, 3));
    // Not even the quiet pair is logged: PreUpdate and PostUpdate are held back as well.
    EXPECT_TRUE(Frame().empty());
    GISceneManager::Get()->Clear();
    EXPECT_TRUE(m_Client.m_Lights.empty());
    EXPECT_EQ(Hash128(), m_Client.m_EnvironmentHash);
    m_Lightmaps->SetGIModeWord(LightmapSettings::kGIModeNormal);
    Frame();
    // Both lights arrive, not just the one added in legacy mode, because Clear made the client
    // forget the first.
    EXPECT_EQ(2u, m_Client.m_Lights.size());
}

// The flags are read after PreUpdate has run, so a change made inside it counts for the same
// frame. No environment call appears because the ambient intensity is zero here.
TEST_F(GISceneManagerTest, AClientThatDropsTheLightFlagInPreUpdateGetsNoLightsThatFrame)
{
    AddLight(kLightPoint, Vector3f(1, 2, 3));
    m_Client.m_OnPreUpdate = [this]() { m_Client.m_Flags &= ~GISceneManagerClient::kUpdateLights; };
    EXPECT_EQ(kQuietFrame, Frame());
    // The light held back in the last frame was not counted as sent, so it goes out as soon as the
    // flag returns.
    m_Client.m_OnPreUpdate = [this]() { m_Client.m_Flags |= GISceneManagerClient::kUpdateLights; };
    EXPECT_EQ(Log({ "PreUpdate", "UpdateLights", "PostUpdate" }), Frame());
}

// Clients attached in the order 3, null, 1, 2 end up as 1, 2, 3, null, and a detach leaves the
// order of the others alone.
TEST_F(GISceneManagerTest, AttachSortsByProcessingOrderAndDetachKeepsTheRest)
{
    GISceneManager& manager = *GISceneManager::Get();
    manager.DetachRuntime(&m_Client);
    RecordingGIClient c3, c1, c2;
    c3.m_Order = 3;
    c1.m_Order = 1;
    c2.m_Order = 2;
    manager.AttachRuntime(&c3);
    // A null client is stored, not ignored, which is why three clients give four entries.
    manager.AttachRuntime(nullptr);
    manager.AttachRuntime(&c1);
    manager.AttachRuntime(&c2);
    // The later checks rely on this being the live list and not a copy.
    const GISceneManager::Clients& clients = manager.GetClients();
    ASSERT_EQ(4u, clients.size());
    EXPECT_EQ(&c1, clients[0]);
    EXPECT_EQ(&c2, clients[1]);
    EXPECT_EQ(&c3, clients[2]);
    EXPECT_EQ(nullptr, clients[3]);

    RecordingGIClient absent;
    manager.DetachRuntime(&absent);
    EXPECT_EQ(4u, clients.size());
    manager.DetachRuntime(&c2);
    ASSERT_EQ(3u, clients.size());
    EXPECT_EQ(&c1, clients[0]);
    EXPECT_EQ(&c3, clients[1]);
    // The null entry has to be detached like a client, or the list would not be empty below.
    manager.DetachRuntime(nullptr);
    manager.DetachRuntime(&c1);
    manager.DetachRuntime(&c3);
    EXPECT_TRUE(clients.empty());
    manager.Update(); // no client: nothing to call

    // The base client's defaults.
    ClearOnlyClient base;
    // The largest 32-bit int, so a client that names no order sorts behind those with a smaller
    // one.
    EXPECT_EQ(2147483647, base.GetClientProcessingOrder());
    EXPECT_EQ(0, base.GetCallbackFlags());
    EXPECT_EQ(3, base.GetLightsTypeFilter());
    EXPECT_EQ(-1, base.GetLightmapType());
    EXPECT_TRUE(base.GetActive());
    std::set<KorvaStr> files;
    EXPECT_TRUE(base.BuildPlayerData(kBuildNoTargetPlatform, "folder", files));
    manager.AttachRuntime(&base);
    manager.Update();
    EXPECT_TRUE(base.m_Lights.empty());
    manager.DetachRuntime(&base);
}
