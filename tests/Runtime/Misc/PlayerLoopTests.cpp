/*
 * Runs the player's frame function and its helpers and checks which stages run, in what order, and
 * how a frame copes with a lost device, a nested call or replaced managers. Callbacks, a hook, an
 * audio module and a behaviour add lines to a shared trace, next to the lines from the engine's
 * own stages. Many tests compare that trace with kFullFrame, or with kFullFrame less the stages
 * their case must skip. The others read clocks, present counts and global flags.
 * PrepareTracedFrame must run before RunTracedFrame if the callbacks, audio and delayed calls are
 * to show up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "PlayerTestSupport.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Audio/IAudio.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "fakes/RecordingGfxDevice.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/PlayerLoop.h"

namespace
{
typedef std::vector<std::string> Trace;

// A callback slot holds a function without arguments, so the slot number is a template argument
// and each slot gets a function of its own.
template<int kIndex>
void TraceEntry()
{
    testprobe::Trace("entry " + std::to_string(kIndex));
}

// The fold over the comma operator makes one assignment per index, so the sequence 0 to kCount - 1
// fills every slot with the function that traces its own number.
template<int... kIndices>
void FillEntries(std::integer_sequence<int, kIndices...>)
{
    ((gPlayerLoopCallbacks.Entry(kIndices) = &TraceEntry<kIndices>), ...);
}

class TracingHook : public IHookEvent
{
public:
    // The frame calls the hook at two points, so kFullFrame holds this line twice.
    void Execute() override { testprobe::Trace("hook"); }
};

// Every call only leaves a trace line. The creating methods return null and the format query
// returns false, so no audio object comes into being, and a call that a stage should not make
// appears as an extra line in the comparison.
class TracingAudio : public IAudio
{
public:
    void SetListenerPause(bool pause) override { testprobe::Trace("audio:SetListenerPause"); }
    void SetApplicationPause(bool pause) override { testprobe::Trace("audio:SetApplicationPause"); }
    void FixedUpdate() override { testprobe::Trace("audio:FixedUpdate"); }
    void Update() override { testprobe::Trace("audio:Update"); }
    void StopVideoTextures() override { testprobe::Trace("audio:StopVideoTextures"); }
    void UpdateVideoTextures() override { testprobe::Trace("audio:UpdateVideoTextures"); }
    void PauseVideoTextures() override { testprobe::Trace("audio:PauseVideoTextures"); }
    void SuspendVideoTextures() override { testprobe::Trace("audio:SuspendVideoTextures"); }
    void ResumeVideoTextures() override { testprobe::Trace("audio:ResumeVideoTextures"); }
    AudioClip* CreateAudioClipFromWWW(WWW&, bool, bool, int) override
    {
        testprobe::Trace("audio:CreateAudioClipFromWWW");
        return nullptr;
    }
    bool IsFormatSupportedByPlatform(const char*) override
    {
        testprobe::Trace("audio:IsFormatSupportedByPlatform");
        return false;
    }
    FMOD::DSP* GetOrCreateDSPFromCustomFilter(AudioCustomFilter*) override
    {
        testprobe::Trace("audio:GetOrCreateDSPFromCustomFilter");
        return nullptr;
    }
    AudioCustomFilter* CreateAudioCustomFilter(DizeVevozidez*) override
    {
        testprobe::Trace("audio:CreateAudioCustomFilter");
        return nullptr;
    }
    void DeleteAudioCustomFilter(AudioCustomFilter*) override { testprobe::Trace("audio:DeleteAudioCustomFilter"); }
    FMOD::DSP* GetDSPFromAudioCustomFilter(AudioCustomFilter*) override
    {
        testprobe::Trace("audio:GetDSPFromAudioCustomFilter");
        return nullptr;
    }
    void SetBypassOnDSP(FMOD::DSP*, bool) override { testprobe::Trace("audio:SetBypassOnDSP"); }
    void AudioManagerAwakeFromLoad(AwakeFromLoadMode) override { testprobe::Trace("audio:AudioManagerAwakeFromLoad"); }
};

// The user data is the mode number itself cast to a pointer, not an address, so there is nothing
// to read through it or to free.
void TraceDelayedCall(Object*, void* userData)
{
    testprobe::Trace("delayed:" + std::to_string((int)(intptr_t)userData));
}

// One delayed call of each mode the frame runs, on the object.
void ScheduleDelayedCalls(Object& object)
{
    // The mode is passed as the user data too, so the trace tells the calls apart: 4 at the
    // frame's start, 1 in the fixed step, 2 after the behaviours' update and 32 at the end of the
    // frame.
    for (int mode : {DelayedCallManager::kCallAtFrameStart, DelayedCallManager::kCallInFixedStep,
                     DelayedCallManager::kCallInFrame, DelayedCallManager::kCallAtEndOfFrame})
        CallDelayed(TraceDelayedCall, PPtr<Object>(&object), 0.0f, (void*)(intptr_t)mode, 0.0f, nullptr, mode);
}

// A frame's trace: the first frame after start-up, which takes one fixed step.
const Trace kFullFrame = {
    "TimeManager::Update", "entry 22", "entry 21", "KorvaWebStream::UpdateAllKorvaWebStreams",
    "PreloadManager::UpdatePreloading", "Scene::NotifyInvisible",
    "entry 23", "entry 18", "InputManager::ProcessInput", "delayed:4", "iphone::DeliverPlatformEvents",
    // The fixed step.
    "entry 10", "audio:FixedUpdate", "t:FixedUpdate", "entry 5", "entry 13", "entry 6", "entry 12", "entry 2",
    "delayed:1",
    "entry 7", "entry 11", "GUIManager::SendQueuedEvents", "DoSendMouseEvents(0, 1)", "entry 0", "entry 27",
    "t:Update", "delayed:2", "entry 1", "entry 4", "entry 14", "entry 3", "entry 24", "t:LateUpdate",
    "audio:Update", "entry 26", "entry 9", "entry 25", "RenderManager::UpdateAllRenderers", "entry 28", "hook",
    "SkinnedMeshRenderer::UpdateAllSkinnedMeshes", "WebScripting::ProcessSendMessages", "hook",
    "audio:UpdateVideoTextures", "entry 19", "entry 20", "entry 15", "entry 16",
    // PlayerRender, end-of-frame calls, present.
    "RenderManager::RenderOffscreenCameras", "RenderManager::RenderCameras", "GfxDevice::BeginFrame", "entry 17",
    "GUIManager::Repaint", "GfxDevice::EndGeometryJobFrame", "delayed:32", "GfxDevice::EndFrame",
    "GfxDevice::PresentFrame",
    // Housekeeping.
    "ScreenManager::SetRequestedResolution", "InputManager::InputEndFrame",
    "GUIEventManager::ClearEvents", "Shader::HandleShadersWithErrors", "GameCenter::ExecuteGameCenterCallbacks",
    "GfxDevice::ResetFrameStats"};

// Drops every occurrence of a removed line and keeps the rest in order, so a line that occurs
// twice, such as "hook", cannot be removed in one place only.
Trace Without(const Trace& trace, const Trace& removed)
{
    Trace result;
    for (const std::string& line : trace)
        if (std::find(removed.begin(), removed.end(), line) == removed.end())
            result.push_back(line);
    return result;
}

// Counts whole lines, so "entry 1" does not also count "entry 10".
int Count(const Trace& trace, const std::string& line)
{
    return (int)std::count(trace.begin(), trace.end(), line);
}

class PlayerLoopTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        StartPlayerOrFail();
        recordinggfx::Install();
    }

    void TearDown() override
    {
        // The engine's own audio module, when the program links it, goes back in its place for the clean-up.
        if (GetIAudio() == &m_Audio)
            SetIAudio(m_EngineAudio);
        PlayerFixture::TearDown();
    }

    // Every entry, the hook, audio, a behaviour "t" with its delayed calls and mouse events.
    TracingBehaviour* PrepareTracedFrame()
    {
        FillEntries(std::make_integer_sequence<int, PlayerLoopCallbacks::kCount>());
        // The module is saved before it is replaced. Call this once per test: a second call would
        // save m_Audio as the engine's module, and TearDown would put the wrong one back.
        m_EngineAudio = GetIAudio();
        SetIAudio(&m_Audio);
        GetBuildSettingsPtr()->usesOnMouseEvents = true;
        TracingBehaviour* behaviour = AddBehaviour("t");
        ScheduleDelayedCalls(*behaviour);
        return behaviour;
    }

    // Runs one frame with the hook and returns only what that frame traced: the log is emptied
    // first, and tracing is on just for the call, so preparation and later checks leave no lines.
    Trace RunTracedFrame(bool batchMode, bool performRendering)
    {
        testprobe::TraceLog().clear();
        testprobe::TraceEnabled() = true;
        PlayerLoop(batchMode, performRendering, &m_Hook);
        testprobe::TraceEnabled() = false;
        return testprobe::TraceLog();
    }

    TracingHook m_Hook;
    TracingAudio m_Audio;
    // Null until PrepareTracedFrame runs. TearDown writes it back only while m_Audio is installed,
    // so tests without that preparation keep their module.
    IAudio* m_EngineAudio = nullptr;
};

// Entry 8 has a callback as well but is not in kFullFrame, so this test also shows that it stays
// quiet at normal time scale. The time-scale-zero test covers the frames that run it.
TEST_F(PlayerLoopTest, StageOrderOfAFullFrame)
{
    PrepareTracedFrame();
    ASSERT_NE(nullptr, GetRenderBufferManagerPtr());
    const int poolFrame = GetRenderBufferManager().GetCurrentFrame();
    EXPECT_EQ(kFullFrame, RunTracedFrame(false, true));
    EXPECT_EQ(poolFrame + 1, GetRenderBufferManager().GetCurrentFrame()) << "the pool collects once a frame";
    EXPECT_FALSE(s_InsidePlayerLoop);
    EXPECT_EQ(0, GetFrameStats().fixedUpdateCount) << "present zeroes the statistics";
}

TEST_F(PlayerLoopTest, BatchModeSkipsTheMouseTestRenderingAndPresent)
{
    PrepareTracedFrame();
    // An x of -1 is outside the window while the flag says inside. If the mouse test ran it would
    // clear the flag, so a flag that is still set proves the test was skipped.
    GetInputManager().SetMousePosition(Vector2f(-1.0f, 0.0f));
    GetScreenManager().SetCursorInsideWindow(true);
    const Trace expected =
        Without(kFullFrame, {"RenderManager::RenderOffscreenCameras", "RenderManager::RenderCameras",
                             "GfxDevice::BeginFrame", "entry 17", "GUIManager::Repaint",
                             "GfxDevice::EndGeometryJobFrame", "GfxDevice::EndFrame", "GfxDevice::PresentFrame"});
    // Rendering is asked for here, yet batch mode wins. The end-of-frame delayed calls,
    // "delayed:32", still run, which they do not when rendering is switched off.
    EXPECT_EQ(expected, RunTracedFrame(true, true));
    EXPECT_TRUE(GetScreenManager().GetCursorInsideWindow()) << "no mouse-in-window test in batch mode";
}

TEST_F(PlayerLoopTest, WithoutRenderingNoVisibilityClothSkinningVideoOrRenderingBlock)
{
    PrepareTracedFrame();
    // More goes than in batch mode: besides drawing and present, the stages that only prepare a
    // picture and the end-of-frame delayed calls drop out. The housekeeping at the end stays.
    const Trace expected = Without(
        kFullFrame, {"Scene::NotifyInvisible", "entry 9", "SkinnedMeshRenderer::UpdateAllSkinnedMeshes",
                     "audio:UpdateVideoTextures", "RenderManager::RenderOffscreenCameras",
                     "RenderManager::RenderCameras", "GfxDevice::BeginFrame", "entry 17", "GUIManager::Repaint",
                     "GfxDevice::EndGeometryJobFrame", "delayed:32", "GfxDevice::EndFrame",
                     "GfxDevice::PresentFrame"});
    EXPECT_EQ(expected, RunTracedFrame(false, false));
}

TEST_F(PlayerLoopTest, ALostDeviceThatCannotBeRestoredEndsTheFrameAfterTheDeviceCheck)
{
    PrepareTracedFrame();
    // The device is invalid and cannot be restored, so the frame makes one attempt and stops
    // there. Only the clock update and entries 22 and 21 have run by then.
    recordinggfx::Current().SetValidState(false);
    recordinggfx::Current().SetRestorable(false);
    LogCapture log;
    const Trace expected = {"TimeManager::Update", "entry 22", "entry 21", "GfxDevice::HandleInvalidState"};
    EXPECT_EQ(expected, RunTracedFrame(false, true));
    // The early exit has to lower this flag too, just as a full frame does.
    EXPECT_FALSE(s_InsidePlayerLoop);
    ASSERT_EQ(1u, log.Lines().size());
    EXPECT_EQ(LogType_Log, log.Lines()[0].kind);
    EXPECT_NE(std::string::npos,
              log.Lines()[0].text.find("Skipped frame because GfxDevice is in invalid state (device lost)"));

    // A device that can be restored lets the frame run.
    recordinggfx::Current().SetRestorable(true);
    // The device is still invalid when this frame begins. The restore now succeeds within the
    // frame, which carries on as far as present.
    const Trace restored = RunTracedFrame(false, true);
    EXPECT_EQ(1, Count(restored, "GfxDevice::PresentFrame"));
}

TEST_F(PlayerLoopTest, WithNoEntriesSetTheBuiltInStepsStillRun)
{
    AddBehaviour("t");
    // A search with rfind at position 0 matches only at the start of a line, so this is a prefix
    // test. It takes out whatever the callbacks, the audio module, the hook and the delayed calls
    // would have written, since this test sets up none of them, and keeps the lines of behaviour
    // "t".
    Trace expected;
    for (const std::string& line : kFullFrame)
        if (line.rfind("entry ", 0) != 0 && line.rfind("audio:", 0) != 0 && line != "hook" &&
            line.rfind("delayed:", 0) != 0)
            expected.push_back(line);
    testprobe::TraceLog().clear();
    testprobe::TraceEnabled() = true;
    PlayerLoop(false, true, nullptr);
    testprobe::TraceEnabled() = false;
    EXPECT_EQ(expected, testprobe::TraceLog());
}

TEST_F(PlayerLoopTest, AFrameFiveFixedStepsLong)
{
    PrepareTracedFrame();
    PlayerLoop(false, true, nullptr); // the first frame after the reset takes its one step
    PlayerLoop(false, true, nullptr); // the next one lasts the nominal 0.02 s: one step
    // With steps of 0.02 s, 0.101 s holds 5.05 of them, so five run. At exactly 0.1 s, rounding in
    // the clocks could decide between four and five.
    SetTestFrameSeconds(0.101);
    const Trace trace = RunTracedFrame(false, false);
    // Entry 10 belongs to the frame's fixed phase as a whole and runs once, while entries 6 and 12
    // and the behaviour's FixedUpdate run once per step.
    EXPECT_EQ(1, Count(trace, "entry 10"));
    EXPECT_EQ(5, Count(trace, "t:FixedUpdate"));
    EXPECT_EQ(5, Count(trace, "entry 6"));
    EXPECT_EQ(5, Count(trace, "entry 12"));
    EXPECT_EQ(5, GetFrameStats().fixedUpdateCount) << "no present without rendering";
    // Entry 10 comes before the first step only.
    EXPECT_LT(std::find(trace.begin(), trace.end(), "entry 10"), std::find(trace.begin(), trace.end(), "t:FixedUpdate"));
}

TEST_F(PlayerLoopTest, TimeScaleZeroRefreshesPhysicsEveryFrameAndStopsFixedUpdates)
{
    PrepareTracedFrame();
    GetTimeManager().SetTimeScale(0.0f);
    SetTestFrameSeconds(0.1);
    // The first frame after start-up takes its one fixed step even at time scale zero. The frames
    // after it add no game time and so take none, but Update and entry 8 still run in each.
    const Trace first = RunTracedFrame(false, true);
    EXPECT_EQ(1, Count(first, "entry 8"));
    EXPECT_EQ(1, Count(first, "t:FixedUpdate"));
    for (int frame = 0; frame < 3; ++frame)
    {
        const Trace later = RunTracedFrame(false, true);
        EXPECT_EQ(1, Count(later, "entry 8"));
        EXPECT_EQ(0, Count(later, "t:FixedUpdate"));
        EXPECT_EQ(1, Count(later, "t:Update"));
    }
    // Entry 8 sits between the frame-start delayed calls and the platform events.
    GetTimeManager().SetTimeScale(1.0f);
    EXPECT_EQ(0, Count(RunTracedFrame(false, true), "entry 8"));
}

TEST_F(PlayerLoopTest, ARecursiveFrameIsRefusedBeforeItTouchesTheClocks)
{
    TracingBehaviour* behaviour = AddBehaviour("t");
    SetTestFrameSeconds(0.05);
    PlayerLoop(false, true, nullptr);
    PlayerLoop(false, true, nullptr); // past the non-advancing and the nominal frame
    // Taken before the frame whose Update calls PlayerLoop again. If the nested call reached the
    // clocks, the count would rise by 2 and the time by 0.1 s instead of 1 and 0.05 s.
    const int framesBefore = GetTimeManager().GetFrameCount();
    const double timeBefore = GetTimeManager().GetFrameClockTime();

    behaviour->m_RunPlayerLoopInUpdate = true;
    LogCapture log;
    PlayerLoop(false, true, nullptr);
    // Switched off so that the frame at the end of the test is a plain one and not nested again.
    behaviour->m_RunPlayerLoopInUpdate = false;

    int errors = 0;
    for (const LogCapture::Line& line : log.Lines())
        if (line.kind == LogType_Error && line.text.find("PlayerLoop called recursively!") != std::string::npos)
            ++errors;
    EXPECT_EQ(1, errors);
    EXPECT_EQ(framesBefore + 1, GetTimeManager().GetFrameCount());
    EXPECT_NEAR(timeBefore + 0.05, GetTimeManager().GetFrameClockTime(), 1e-9);
    EXPECT_FALSE(s_InsidePlayerLoop);

    // The next frame runs normally.
    PlayerLoop(false, true, nullptr);
    EXPECT_EQ(framesBefore + 2, GetTimeManager().GetFrameCount());
}

TEST_F(PlayerLoopTest, ActualTargetFrameRate)
{
    struct Case
    {
        int target;
        int vSyncCount;
        int refreshRate;
        float expected;
    };
    // Without vertical sync the target counts: -1 and 0 mean no limit and give 1000, and 5000 is
    // cut to 1000. With vertical sync it is the refresh rate divided by the count, so 60 / 2 = 30.
    // A refresh rate of 0 is taken as 60, which again gives 30 for a count of 2.
    const Case cases[] = {{-1, 0, 60, 1000.0f}, {30, 0, 60, 30.0f},   {0, 0, 60, 1000.0f},
                          {5000, 0, 60, 1000.0f}, {-1, 2, 60, 30.0f}, {-1, 1, 0, 60.0f},
                          {-1, 2, 0, 30.0f},    {-1, 1, 120, 120.0f}};
    for (const Case& c : cases)
    {
        gTargetFrameRate = c.target;
        GetScreenManager().SetScreen(640, 480, c.refreshRate);
        EXPECT_FLOAT_EQ(c.expected, GetActualTargetFrameRate(c.vSyncCount))
            << c.target << " " << c.vSyncCount << " " << c.refreshRate;
    }
    // The getter returns the stored value, -1, and not the 1000 that the effective rate works out
    // to.
    EXPECT_EQ(-1, (gTargetFrameRate = -1, GetTargetFrameRate()));
    SetTargetFrameRate(30);
    EXPECT_EQ(30, GetTargetFrameRate());
    // The loop above writes the global directly and leaves no record; only the call to
    // SetTargetFrameRate is reported as a change.
    EXPECT_EQ(std::vector<int>{30}, FramerateChanges());
}

TEST_F(PlayerLoopTest, TimeUpdateWritesTheVSyncFrameRate)
{
    GetScreenManager().SetScreen(640, 480, 60);
    QualitySettings::QualitySettingsList levels(1);
    levels[0].vSyncCount = 2;
    GetQualitySettingsPtr()->SetQualitySettings(levels, 0);
    PlayerUpdateTime();
    // 60 Hz with a count of 2 gives 30. Further down the count is 0 and the result is 0 although a
    // target of 45 is set, so the time manager receives the vertical sync rate only, not the
    // target.
    EXPECT_EQ(30, GetTimeManager().GetVSyncFrameRate());
    levels[0].vSyncCount = 0;
    GetQualitySettingsPtr()->SetQualitySettings(levels, 0);
    SetTargetFrameRate(45);
    PlayerUpdateTime();
    EXPECT_EQ(0, GetTimeManager().GetVSyncFrameRate());
}

// The present mode is left as the device comes. Each frame is shown before PlayerLoop returns, so
// the count equals the frame number and no frame is left waiting.
TEST_F(PlayerLoopTest, PresentModeOnePresentsEveryFrame)
{
    for (int frame = 1; frame <= 3; ++frame)
    {
        PlayerLoop(false, true, nullptr);
        EXPECT_EQ(frame, recordinggfx::Current().GetPresentCount());
        EXPECT_FALSE(gHasFrameToPresent);
    }
    EXPECT_EQ(0, GetFrameStats().fixedUpdateCount);
    EXPECT_EQ(0u, GetFrameStats().behaviourTime);
}

TEST_F(PlayerLoopTest, PresentModeZeroPresentsAtTheStartOfTheNextFrame)
{
    // After the five frames the present count reads 1, 1, 2, 3, 3. The second frame is drawn but
    // left waiting, which gHasFrameToPresent records, and the third brings it to the screen.
    RecordingGfxDevice& device = recordinggfx::Current();
    device.SetPresentMode(GfxDevice::kPresentBeforeUpdate);
    PlayerLoop(false, true, nullptr);
    EXPECT_EQ(1, device.GetPresentCount()) << "the first frame is presented at once";
    PlayerLoop(false, true, nullptr);
    EXPECT_EQ(1, device.GetPresentCount());
    EXPECT_TRUE(gHasFrameToPresent);

    // The next frame presents the waiting one in its step 8; a resolution change there makes the frame after it
    // present straight after drawing.
    GetScreenManager().RequestResolution(320, 240);
    PlayerLoop(false, true, nullptr);
    EXPECT_EQ(2, device.GetPresentCount());
    EXPECT_FALSE(gHasFrameToPresent);
    EXPECT_FALSE(gIsFirstFrame);
    // A requested width of -1 stands for no pending request.
    EXPECT_EQ(-1, GetScreenManager().GetRequestedWidth()) << "the request was applied";
    PlayerLoop(false, true, nullptr);
    EXPECT_EQ(3, device.GetPresentCount());
    PlayerLoop(false, true, nullptr);
    EXPECT_EQ(3, device.GetPresentCount());
}

TEST_F(PlayerLoopTest, RenderingPresentsAtOnceOnlyWhenAsked)
{
    testprobe::TraceEnabled() = true;
    PlayerRender(true);
    const Trace expected = {"RenderManager::RenderOffscreenCameras", "RenderManager::RenderCameras",
                            "GfxDevice::BeginFrame", "GUIManager::Repaint", "GfxDevice::EndGeometryJobFrame",
                            "GfxDevice::EndFrame", "GfxDevice::PresentFrame"};
    EXPECT_EQ(expected, testprobe::TraceLog());
    EXPECT_FALSE(gHasFrameToPresent);

    testprobe::TraceLog().clear();
    PlayerRender(false);
    // The last two lines of the list are EndFrame and PresentFrame. Without the request to
    // present, rendering stops before them and leaves the frame open, with gHasFrameToPresent set
    // for whoever presents it later.
    EXPECT_EQ(Trace(expected.begin(), expected.end() - 2), testprobe::TraceLog()) << "inside the frame already";
    EXPECT_TRUE(gHasFrameToPresent);
}

TEST_F(PlayerLoopTest, RenderingIsSkippedOnALostDeviceAndRetriedOnARestoredOne)
{
    RecordingGfxDevice& device = recordinggfx::Current();
    device.SetValidState(false);
    device.SetRestorable(false);
    LogCapture log;
    testprobe::TraceEnabled() = true;
    PlayerRender(false);
    EXPECT_EQ(Trace{"GfxDevice::HandleInvalidState"}, testprobe::TraceLog());
    EXPECT_FALSE(gHasFrameToPresent);
    ASSERT_EQ(1u, log.Lines().size());
    EXPECT_EQ(LogType_Log, log.Lines()[0].kind);
    EXPECT_NE(std::string::npos, log.Lines()[0].text.find(
                                     "Skipped rendering frame because GfxDevice is in invalid state (device lost)"));

    device.SetRestorable(true);
    testprobe::TraceLog().clear();
    // One call is enough: the device is restored and the rendering then goes ahead in the same
    // call, leaving a frame to present.
    PlayerRender(false);
    EXPECT_EQ(1, Count(testprobe::TraceLog(), "GfxDevice::HandleInvalidState"));
    EXPECT_TRUE(gHasFrameToPresent);
}

// A device that keeps reporting a successful restore while staying invalid gets a bounded number of tries.
TEST_F(PlayerLoopTest, RenderingGivesUpOnADeviceThatNeverBecomesValid)
{
    RecordingGfxDevice& device = recordinggfx::Current();
    device.SetValidState(false);
    // Handling the invalid state now reports success but changes nothing, so a loop that simply
    // retried after each success would never end.
    device.SetRestoreTakesEffect(false);
    LogCapture log;
    testprobe::TraceEnabled() = true;
    PlayerRender(false);
    // Rendering stops after eight tries, draws nothing and logs the skipped frame once, not once
    // per try.
    EXPECT_EQ(8, Count(testprobe::TraceLog(), "GfxDevice::HandleInvalidState"));
    EXPECT_EQ(0, Count(testprobe::TraceLog(), "RenderManager::RenderCameras"));
    EXPECT_FALSE(gHasFrameToPresent);
    ASSERT_EQ(1u, log.Lines().size());
    EXPECT_NE(std::string::npos, log.Lines()[0].text.find(
                                     "Skipped rendering frame because GfxDevice is in invalid state (device lost)"));
    // The frame around it goes on.
    testprobe::TraceLog().clear();
    PlayerLoop(false, true, nullptr);
    EXPECT_EQ(1, Count(testprobe::TraceLog(), "TimeManager::Update"));
}

// Scripts may destroy the input and time managers and put new ones in their slots during a frame: the rest of
// the frame works on the new ones.
TEST_F(PlayerLoopTest, ManagersReplacedDuringTheFrameAreTheOnesUsedAfterwards)
{
    TracingBehaviour* behaviour = AddBehaviour("t");
    const int kKey = 97;
    InputManager* newInput = nullptr;
    TimeManager* newTime = nullptr;
    behaviour->m_OnFixedUpdate = [&] {
        // FixedUpdate runs a second time in this frame, on the new clock, so the swap has to be
        // limited to the first call.
        if (newTime != nullptr)
            return;
        TimeManager* old = GetTimeManagerPtr();
        newTime = static_cast<TimeManager*>(
            Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
        newTime->AwakeFromLoad(kDefaultAwakeFromLoad);
        // The new manager goes into the slot before the old one is destroyed, so the context does
        // not point to a dead object in between. The input manager below is swapped in the same
        // order.
        SetManagerPtrInContext(ManagerContext::kTimeManager, newTime);
        DestroySingleObject(old);
    };
    behaviour->m_OnUpdate = [&] {
        if (newInput != nullptr)
            return;
        InputManager* old = GetInputManagerPtr();
        newInput = static_cast<InputManager*>(
            Object::Produce(ClassID(InputManager), 0, kMemBaseObject, kCreateObjectDefault));
        newInput->Reset();
        newInput->AwakeFromLoad(kDefaultAwakeFromLoad);
        SetManagerPtrInContext(ManagerContext::kInputManager, newInput);
        DestroySingleObject(old);
        // Pressed on the new manager during Update, so only an end-of-frame step that looks the
        // manager up again can turn the press into a held key.
        newInput->SetKeyState(kKey, true);
    };

    testprobe::TraceLog().clear();
    testprobe::TraceEnabled() = true;
    PlayerLoop(false, true, nullptr);
    testprobe::TraceEnabled() = false;
    ASSERT_NE(nullptr, newTime);
    ASSERT_NE(nullptr, newInput);
    // One fixed step on the old clock, then the new clock's first step, which does not advance.
    EXPECT_EQ(2, Count(testprobe::TraceLog(), "t:FixedUpdate"));
    // The fixed phase began on the old manager. That the new one is not left in fixed-step mode
    // shows that the phase was closed on the manager now in the slot.
    EXPECT_FALSE(newTime->IsUsingFixedTimeStep());
    EXPECT_EQ(0.0, newTime->GetFixedStepClockTime());
    // The new input manager's frame was ended: the key is held, no longer pressed this frame.
    EXPECT_TRUE(newInput->GetKey(kKey));
    EXPECT_FALSE(newInput->GetKeyDown(kKey));
    // The callbacks refer to local variables of this test, while the behaviour lives on until the
    // clean-up, so they are removed before those variables go away.
    behaviour->m_OnUpdate = nullptr;
    behaviour->m_OnFixedUpdate = nullptr;
}

TEST_F(PlayerLoopTest, MousePositionDecidesWhetherTheCursorIsInsideTheWindow)
{
    struct Case
    {
        float x;
        float y;
        bool inside;
    };
    GetScreenManager().SetScreen(640, 480, 60);
    // The edges count as inside on both ends: (0, 0) and (640, 480) are in for a 640 by 480
    // screen, while 641, 481 and -0.5 are out.
    const Case cases[] = {{-1.0f, 10.0f, false}, {0.0f, 0.0f, true},    {640.0f, 480.0f, true},
                          {641.0f, 10.0f, false}, {10.0f, -0.5f, false}, {10.0f, 481.0f, false}};
    for (const Case& c : cases)
    {
        GetInputManager().SetMousePosition(Vector2f(c.x, c.y));
        ProcessMouseInWindow();
        EXPECT_EQ(c.inside, GetScreenManager().GetCursorInsideWindow()) << c.x << "," << c.y;
    }
}

TEST_F(PlayerLoopTest, TextFieldTakingInputResetsTheAxesAtTheEndOfTheFrame)
{
    TracingBehaviour* behaviour = AddBehaviour("t");
    // Input arrives during the frame: set after the GUI's repaint (which clears the flag before the text fields
    // draw), from the end-of-frame pass of delayed calls.
    CallDelayed([](Object*, void*) { GetInputManager().SetTextFieldInput(true); }, PPtr<Object>(behaviour), 0.0f,
                nullptr, 0.0f, nullptr, DelayedCallManager::kCallAtEndOfFrame);
    testprobe::TraceEnabled() = true;
    PlayerLoop(false, true, nullptr);
    // The axes are reset once, in the frame where the text field begins to take input. The second
    // frame starts with the flag already set and does not reset them again.
    EXPECT_EQ(1, Count(testprobe::TraceLog(), "InputManager::ResetInputAxes"));
    testprobe::TraceLog().clear();
    PlayerLoop(false, true, nullptr);
    EXPECT_EQ(0, Count(testprobe::TraceLog(), "InputManager::ResetInputAxes")) << "input held since before the frame";
}
}
