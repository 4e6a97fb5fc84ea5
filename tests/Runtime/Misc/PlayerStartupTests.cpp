/*
 * Takes the player through start, pause, focus changes and quit, and checks each by its return
 * value, its log lines and a global trace of engine calls. Most tests first build a data folder,
 * then either start the player in one go or run the stage without graphics followed by the one
 * with graphics, which lets a failure be pinned to its stage. The trace is switched on just before
 * the calls under test, so entries from the preparation stay out of the comparison.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "PlayerTestSupport.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/LevelLoading.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Tools/DataBuilder/DataBuilder.h"

namespace
{
// TEST_F takes the suite name from the fixture name as written, so the alias lists these tests
// under PlayerStartupTest while they use the shared fixture.
typedef PlayerFixture PlayerStartupTest;

// Matches the entire text of a line, so expected strings must include their trailing newline; a
// partial match does not count.
bool HasLine(const LogCapture& log, const std::string& text)
{
    for (const LogCapture::Line& line : log.Lines())
        if (line.text == text)
            return true;
    return false;
}

// Counts exact matches wherever they occur. It is used where only the number of calls matters,
// while tests that care about order compare the whole trace.
int CountInPlayerStartup(const std::vector<std::string>& trace, const std::string& line)
{
    int count = 0;
    for (const std::string& entry : trace)
        count += entry == line ? 1 : 0;
    return count;
}

TEST_F(PlayerStartupTest, SuccessfulStartRunsItsStagesInOrder)
{
    PrepareBuiltRuntime();
    testprobe::TraceEnabled() = true;
    LogCapture log;
    ASSERT_TRUE(StartPlayer());
    // Switched off before the lookups below, so that none of them can add entries to the trace.
    testprobe::TraceEnabled() = false;
    EXPECT_NE(nullptr, GetPersistentManagerPtr());
    // Quality settings appear twice, once before graphics and once when the main data completes.
    // The shader wake-ups after the wait add up to 3 times 2 + 3 + 3 + 3 + 8 + 3 + 2 only where
    // grouped: the canvas, cube-map, GI, terrain detail, terrain surface, tree and lighting
    // shaders give 2 + 3 + 3 + 3 + 8 + 3 + 2 = 24 entries, apart from the single one during
    // graphics start.
    const std::vector<std::string> expected = {
        "InitializeEngineNoGraphics", "QualitySettings::ApplySettings(-1, 0)", "InitializeEngineGraphics", "Vireshold::InitVireshold",
        "Shader::LoadDefaultShaders", "GraphicsSettings::WarmupPreloadedShaders",
        "Vireshold::UpdateGlobalShaderProperties",
        "TimeManager::ResetTime",
        "LoadLevelOperation::LoadLevel(mainData, sharedassets0.assets, 0, 2, 1)",
        "PreloadManager::WaitForAllAsyncOperationsToComplete",
        // The two canvas shaders, the three cube-map shaders, the three GI debug shaders, the three terrain detail
        // shaders, the eight terrain surface shaders and the three tree shaders the script mapper lists, and the
        // render paths' two lighting shaders the graphics settings name, wake with the main data.
        "Vireshold::InitVireshold", "Vireshold::InitVireshold", "Vireshold::InitVireshold", "Vireshold::InitVireshold",
        "Vireshold::InitVireshold", "Vireshold::InitVireshold", "Vireshold::InitVireshold", "Vireshold::InitVireshold",
        "Vireshold::InitVireshold", "Vireshold::InitVireshold", "Vireshold::InitVireshold", "Vireshold::InitVireshold",
        "Vireshold::InitVireshold", "Vireshold::InitVireshold", "Vireshold::InitVireshold", "Vireshold::InitVireshold",
        "Vireshold::InitVireshold", "Vireshold::InitVireshold", "Vireshold::InitVireshold", "Vireshold::InitVireshold",
        "Vireshold::InitVireshold", "Vireshold::InitVireshold", "Vireshold::InitVireshold", "Vireshold::InitVireshold",
        // The main-data completion, inside the wait.
        "ResetInput", "QualitySettings::ApplySettings(-1, 0)", "RenderManager::UpdateAllRenderers"};
    // Compares the complete sequence, so an extra, missing or moved call fails. A change to the
    // built-in shader lists changes the expected count as well.
    EXPECT_EQ(expected, testprobe::TraceLog());
    EXPECT_TRUE(HasLine(log, "Initialize engine version: 1.0.3 (4b6f72766131)\n"));

    PersistentManager& persistent = GetPersistentManager();
    // The two resource paths are remapped differently: the library one becomes a path inside the
    // application folder, the other stays relative and only its folder name changes case.
    EXPECT_STREQ((m_ApplicationFolder + "/Data/korva default resources").c_str(),
                 persistent.RemapToAbsolutePath("library/korva default resources").c_str());
    EXPECT_STREQ("Resources/korva_builtin_extra",
                 persistent.RemapToAbsolutePath("resources/korva_builtin_extra").c_str());

    EXPECT_EQ(0, PlayerGetLoadedLevel());
    EXPECT_NE(nullptr, GetInputManagerPtr());
    EXPECT_NE(nullptr, GetTimeManagerPtr());
    EXPECT_EQ(kPlayerRunning, GetPlayerPause());
}

// The settings of the time manager and the input axes come back from the main data file as the data builder wrote
// them, not from the managers' defaults.
TEST_F(PlayerStartupTest, StoredTimeAndInputSettingsAreReadBackAtStart)
{
    // The callback edits the managers that go into the main data file, before the player starts.
    // The values differ from the defaults, so finding them after the start shows that they came
    // from the file.
    PrepareBuiltRuntime([](BuiltFile& mainData) {
        for (const WrittenObject& written : mainData.GetObjects())
        {
            if (TimeManager* time = dynamic_cast<TimeManager*>(written.object))
            {
                // "Fixed Timestep", "Maximum Allowed Timestep", "m_TimeScale", as stored.
                const float stored[3] = {0.05F, 0.25F, 0.5F};
                // The values go in through the manager's own transfer, as three floats in stored
                // order.
                std::vector<uint8_t> bytes(sizeof(stored));
                std::memcpy(bytes.data(), stored, sizeof(stored));
                const ReadResult read = ReadStreamed<false>(
                    bytes, [&](StreamedBinaryRead<false>& transfer) { time->VirtualRedirectTransfer(transfer); });
                // Three floats are 12 bytes; ending exactly there shows that the manager reads
                // these fields and nothing more. The assertion leaves only the callback if it
                // fails.
                ASSERT_EQ(bytes.size(), read.end);
            }
            else if (InputManager* input = dynamic_cast<InputManager*>(written.object))
            {
                // The default axes are removed so that exactly the two added here can come back.
                input->GetAxes().clear();
                InputAxis tilt("Tilt");
                tilt.MakeJoystick(3);
                tilt.sensitivity = 2.5F;
                tilt.invert = true;
                input->GetAxes().push_back(tilt);
                input->GetAxes().push_back(InputAxis("Jump"));
            }
        }
    });
    ASSERT_TRUE(StartPlayer());

    TimeManager& time = GetTimeManager();
    // Compared exactly, because a stored float returns bit for bit. The inverse below is
    // calculated, 1 / 0.05 = 20, and so is allowed a rounding difference.
    EXPECT_EQ(0.05F, time.GetFixedDeltaTime());
    EXPECT_FLOAT_EQ(20.0F, time.GetInvFixedDeltaTime());
    EXPECT_EQ(0.25F, time.GetMaximumDeltaTime());
    EXPECT_EQ(0.5F, time.GetTimeScale());

    const InputManager::Axes& axes = GetInputManager().GetAxes();
    // Must stop the test on a mismatch, since the lines below index both axes.
    ASSERT_EQ(2u, axes.size());
    EXPECT_STREQ("Tilt", axes[0].GetName().c_str());
    EXPECT_EQ((int)InputAxis::kJoystickAxis, axes[0].type);
    EXPECT_EQ(3, axes[0].axis);
    EXPECT_EQ(2.5F, axes[0].sensitivity);
    EXPECT_TRUE(axes[0].invert);
    EXPECT_STREQ("Jump", axes[1].GetName().c_str());
}

TEST_F(PlayerStartupTest, FailuresStopTheStartWithTheirMessage)
{
    // Each case in a process of its own would be cleaner; the failing stages leave nothing that the next case
    // reads, since every failure is checked before the engine starts or through a fresh data folder.
    PrepareRuntimeWithoutMainData();
    // Capturing starts after the preparation, so only messages from the start attempt are
    // searched.
    LogCapture log;
    EXPECT_FALSE(PlayerInitEngineNoGraphics(m_DataFolder.c_str(), m_ApplicationFolder.c_str()));
    EXPECT_TRUE(HasLine(log, "No mainData file was found, quitting player!\n"));
}

TEST_F(PlayerStartupTest, AMissingSettingsManagerStopsTheStartWithoutGraphics)
{
    // The built data lacks the input manager here. The start has to fail already in the stage
    // without graphics, and the message carries the index 1 of the manager that could not be
    // loaded.
    PrepareBuiltRuntime(nullptr, ClassID(InputManager));
    LogCapture log;
    EXPECT_FALSE(PlayerInitEngineNoGraphics(m_DataFolder.c_str(), m_ApplicationFolder.c_str()));
    EXPECT_TRUE(HasLine(log, "PlayerInitEngineNoGraphics settings: Could..... not preload global game manager #1   i=1\n"));
}

TEST_F(PlayerStartupTest, AnUnsupportedGPUStopsTheStartWithGraphics)
{
    PrepareBuiltRuntime();
    // The override is global and is read when graphics start, so the first stage still succeeds.
    // It has to be cleared at the end, or later tests would be refused in the same way.
    GraphicsCapsUnsupportedReasonOverride() = "no shader model";
    LogCapture log;
    ASSERT_TRUE(PlayerInitEngineNoGraphics(m_DataFolder.c_str(), m_ApplicationFolder.c_str()));
    EXPECT_FALSE(PlayerInitEngineGraphics(false));
    EXPECT_TRUE(HasLine(log, "PlayerInitEngineGraphics: GPU not supported; no shader model\n"));
    GraphicsCapsUnsupportedReasonOverride().clear();
}

TEST_F(PlayerStartupTest, ADuplicateGlobalManagerStopsTheStartWithGraphics)
{
    PrepareBuiltRuntime();
    ASSERT_TRUE(PlayerInitEngineNoGraphics(m_DataFolder.c_str(), m_ApplicationFolder.c_str()));
    // Produced between the two stages: the first has already succeeded, and it is the second that
    // finds more than one instance and names the class.
    Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault);
    Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault);
    LogCapture log;
    EXPECT_FALSE(PlayerInitEngineGraphics(false));
    // The message ends in two newlines, and both are needed because HasLine compares whole lines.
    EXPECT_TRUE(HasLine(log, "PlayerInitEngineGraphics: PlayerLoadGlobalManagers:  Too many instances of TimeManager\n\n"));
}

// Initialization is a plain on or off state, not a count: after two initializations a single
// cleanup switches it off, and a further cleanup changes nothing.
TEST_F(PlayerStartupTest, RuntimeStartAndStopHappenOnce)
{
    RuntimeInitialize();
    RuntimeInitialize();
    EXPECT_TRUE(IsRuntimeInitialized());
    RuntimeCleanup();
    EXPECT_FALSE(IsRuntimeInitialized());
    RuntimeCleanup();
    EXPECT_FALSE(IsRuntimeInitialized());
    // Records that this test has already done the runtime cleanup itself.
    m_CleanedUp = true;
}

// The data is built but the player is not started. Both calls must then return without changing
// the pause state or leaving a single trace entry.
TEST_F(PlayerStartupTest, PauseAndFocusBeforeTheBuildSettingsExistDoNothing)
{
    PrepareBuiltRuntime();
    testprobe::TraceEnabled() = true;
    SetPlayerPause(kPlayerPaused);
    SetPlayerFocus(false);
    EXPECT_EQ(kPlayerRunning, GetPlayerPause());
    EXPECT_TRUE(testprobe::TraceLog().empty());
}

TEST_F(PlayerStartupTest, PauseStates)
{
    StartPlayerOrFail();
    testprobe::TraceEnabled() = true;
    SetPlayerPause(kPlayerPaused);
    SetPlayerPause(kPlayerPaused);
    testprobe::TraceEnabled() = false;
    EXPECT_EQ(1, CountInPlayerStartup(testprobe::TraceLog(), "TimeManager::SetPause")) << "pausing twice pauses time once";
    // Cleared so that the count after resuming starts from zero.
    testprobe::TraceLog().clear();
    EXPECT_FALSE(GetScreenManager().GetCursorInsideWindow());
    EXPECT_FALSE(GetScreenManager().GetAllowCursorLock());
    // Pausing is a request that has no effect once the player is paused; the state must not fall
    // back from paused to pausing.
    SetPlayerPause(kPlayerPausing);
    EXPECT_EQ(kPlayerPaused, GetPlayerPause()) << "1 while paused is ignored";
    testprobe::TraceEnabled() = true;
    SetPlayerPause(kPlayerRunning);
    EXPECT_EQ(kPlayerRunning, GetPlayerPause());
    EXPECT_EQ(1, CountInPlayerStartup(testprobe::TraceLog(), "ResetInputAfterPause"));
}

TEST_F(PlayerStartupTest, FocusMessagesOnlyForContentNewerThanTheFirstFocusVersion)
{
    StartPlayerOrFail();
    // A listening script is present, so the missing focus messages are due to the content version
    // and not to a lack of receivers.
    AddBehaviour("a");
    testprobe::TraceEnabled() = true;
    SetPlayerFocus(false);
    SetPlayerFocus(true);
    // The built content's version "1.0.3" is older: input is reset, no messages.
    const std::vector<std::string> expected = {"ResetInput"};
    EXPECT_EQ(expected, testprobe::TraceLog());
}

TEST_F(PlayerStartupTest, FocusMessagesReachScriptsOfNewerContent)
{
    StartPlayerOrFail();
    BuildSettings* buildSettings = GetBuildSettingsPtr();
    // The version is raised after the start, and awake is run on the settings again before any
    // focus change, so both focus calls see newer content.
    buildSettings->m_Version = "2.6.1f4";
    buildSettings->AwakeFromLoad(kDefaultAwakeFromLoad);
    AddBehaviour("a");
    testprobe::TraceEnabled() = true;
    SetPlayerFocus(false);
    SetPlayerFocus(true);
    // Losing focus resets input before the scripts are told; regaining it only sends the message.
    // That is why two focus changes give one reset.
    const std::vector<std::string> expected = {"ResetInput", "a:OnApplicationFocus:0", "a:OnApplicationFocus:1"};
    EXPECT_EQ(expected, testprobe::TraceLog());
}

// Scripts are asked in both cases. Without force a cancel makes the cleanup return false and
// leaves the player running with its engine intact; with force the same cancel is overruled.
TEST_F(PlayerStartupTest, AQuitCancelledByAScriptHoldsOnlyWithoutForce)
{
    StartPlayerOrFail();
    AddBehaviour("a");
    TracingBehaviour::s_CancelQuit = true;
    testprobe::TraceEnabled() = true;
    EXPECT_FALSE(PlayerCleanup(false));
    EXPECT_EQ(kPlayerRunning, GetPlayerPause());
    EXPECT_EQ(1, CountInPlayerStartup(testprobe::TraceLog(), "a:OnApplicationQuit:0"));
    EXPECT_EQ(0, CountInPlayerStartup(testprobe::TraceLog(), "CleanupEngine"));
    // What the test keeps is gone before the runtime stops.
    {
        // Drops the entries of the cancelled attempt, so the expected list describes the forced
        // quit alone.
        testprobe::TraceLog().clear();
        EXPECT_TRUE(PlayerCleanup(true));
        EXPECT_EQ(kPlayerPaused, GetPlayerPause());
        // Scripts hear of the quit first, while the engine still exists. The preload manager is
        // stopped and released before the engine is cleaned up, and input shuts down last.
        const std::vector<std::string> expected = {
            "a:OnApplicationQuit:0", "StopPreloadManager", "ReleasePreloadManager", "CleanupEngine",
            "GfxDevice::FinishRendering",
            "Vireshold::Pass::DidClearAllTempRenderTextures", "CleanupShaders", "CleanupGUIManager", "InputShutdown"};
        EXPECT_EQ(expected, testprobe::TraceLog());
        EXPECT_EQ(nullptr, GetPersistentManagerPtr());
        EXPECT_EQ(nullptr, GetRenderBufferManagerPtr());
    }
    // A static flag outlives the test, so it is reset here to keep it from cancelling quits
    // elsewhere.
    TracingBehaviour::s_CancelQuit = false;
    testprobe::TraceEnabled() = false;
    RuntimeCleanup();
    m_CleanedUp = true;
}
}
