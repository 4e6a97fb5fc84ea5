// The game-service platform from a script in a whole player over the scripted game service: requests before and
// after login, and a leaderboard load, with results arriving one per frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/GameCenterData.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "KorvaEngine/SocialPlatforms.h"
#include "LogCapture.h"
#include "Platform/GameKit/GameKit.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Platform/UIKit/UIScreen.h"
#include "PlatformDependent/iPhonePlayer/GameCenter.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

namespace KE = KorvaEngine;

namespace
{
using KE::GameCenterPlatform;
using KE::SocialPlatforms::SocialInterfaces;
using KE::SocialPlatforms::Impl::Leaderboard;
using KE::SocialPlatforms::Impl::LocalUser;

// The same name goes to RegisterAssembly in SetUp and to BuildListedScript in BuildProbeScene; the
// scene's script and the class defined below meet through it, so both uses must keep sharing this
// constant.
const char kServiceProbeAssembly[] = "Assembly-ServiceProbe.dll";

// What the probe saw, in order, and the frame it is in.
std::vector<std::string> gServiceSeen;
// Counts the probe's Update calls. It is raised before the steps run, so the first Update is frame
// 1, and the expected lines in the tests use that numbering.
int gServiceFrame = 0;
bool gServiceInUpdate = false;
// Which run the probe plays: the login flow or the leaderboard.
bool gServiceLeaderboardRun = false;
// Handle values of 0 mean "not made yet". The platform and the board are used across several
// frames, so they are held through handles and fetched again at each use rather than kept as raw
// pointers.
uint32_t gServiceHandle = 0;
uint32_t gServiceBoardHandle = 0;

// Makes the platform on the first call and hands back the same object from then on. The login in
// one frame and the requests in later frames must go to one instance, because the logged-in state
// is read from its local user.
GameCenterPlatform* ServicePlatform()
{
    if (gServiceHandle == 0)
        gServiceHandle = brannoc_gchandle_new(GameCenterPlatform::New(), 0);
    return static_cast<GameCenterPlatform*>(brannoc_gchandle_get_target(gServiceHandle));
}

// A null string becomes "(null)", which keeps it apart from an empty one in the recorded lines.
std::string ServiceText(BrannocString* string)
{
    return string != nullptr ? brannoc::ToUTF8(string) : std::string("(null)");
}

// The tests compare these lines whole, so the prefix is part of what they check: a request
// answered on the spot in frame 1 reads "update 1: ...", one answered later in that frame reads
// "after update 1: ...".
void ServiceSee(const std::string& line)
{
    // Inside the probe's Update, or later in that frame (results arrive at the frame's end).
    gServiceSeen.push_back((gServiceInUpdate ? "update " : "after update ") + std::to_string(gServiceFrame) + ": " +
                           line);
}

// Filled in by RegisterServiceProbeAssembly and wrapped in delegates by ServiceProbeSteps, so the
// assembly has to be registered before the first Update.
BrannocMethod *gOnAuthenticated, *gOnReported, *gOnAchievements, *gOnBoard;

// A boolean argument arrives as a pointer to its byte, hence the read through uint8_t. The name
// and ID come from the platform's local user at the moment of the call, so the line also shows
// that the user was filled in before the callback ran.
BrannocObject* ServiceOnAuthenticated(BrannocObject*, void** args)
{
    LocalUser* user = ServicePlatform()->localUser();
    ServiceSee(std::string("authenticated ") + (*static_cast<uint8_t*>(args[0]) != 0 ? "true" : "false") + " " +
               ServiceText(user->m_UserName) + " " + ServiceText(user->m_ID));
    return nullptr;
}

// Serves both ReportScore and ReportProgress. The line doesn't say which one was answered; the
// frame number in it does, since the probe sends these requests in different frames.
BrannocObject* ServiceOnReported(BrannocObject*, void** args)
{
    ServiceSee(std::string("reported ") + (*static_cast<uint8_t*>(args[0]) != 0 ? "true" : "false"));
    return nullptr;
}

BrannocObject* ServiceOnAchievements(BrannocObject*, void** args)
{
    // Unlike the boolean callbacks, args[0] here is the array reference itself, not a pointer to
    // it. A null array is recorded as 0 achievements, the same as an empty one.
    BrannocArray* array = static_cast<BrannocArray*>(args[0]);
    std::string text = "achievements " + std::to_string(array != nullptr ? brannoc_array_length(array) : 0);
    // The null test comes first in the condition, so the length of a null array is not asked for.
    for (uintptr_t i = 0; array != nullptr && i < brannoc_array_length(array); ++i)
    {
        // The array holds references, so an element's address is that of a pointer-sized slot,
        // which takes one more dereference to reach the achievement.
        auto* achievement = *reinterpret_cast<KE::SocialPlatforms::Impl::Achievement**>(
            ScriptArrayElementAddress(array, sizeof(void*), i));
        // An achievement reported at 100 percent and marked completed comes out as "[50orBetter
        // 100 completed]"; without the mark the last word is left out.
        text += " [" + ServiceText(achievement->id) + " " + brannoc::FormatDouble(achievement->percentCompleted, "") +
                (achievement->m_Completed != 0 ? " completed" : "") + "]";
    }
    ServiceSee(text);
    return nullptr;
}

// The board as the callback finds it.
BrannocObject* ServiceOnBoard(BrannocObject*, void** args)
{
    // The callback receives just a success flag, so the board has to be found through the handle
    // that ServiceProbeSteps stored before it started the load.
    Leaderboard* board = static_cast<Leaderboard*>(brannoc_gchandle_get_target(gServiceBoardHandle));
    std::string text = std::string("board ") + (*static_cast<uint8_t*>(args[0]) != 0 ? "true" : "false") + " title " +
                       ServiceText(board->m_Title) + " max " + std::to_string(board->m_MaxRange) + " local " +
                       std::to_string(board->m_LocalUserScore->value) + " scores";
    // With no score array the line ends at the word "scores". With two scores of 100 and 200 it
    // ends in "scores 100 200", in array order.
    for (uintptr_t i = 0; board->m_Scores != nullptr && i < brannoc_array_length(board->m_Scores); ++i)
        text += " " + std::to_string((*reinterpret_cast<KE::SocialPlatforms::Impl::Score**>(
                                          ScriptArrayElementAddress(board->m_Scores, sizeof(void*), i)))
                                         ->value);
    ServiceSee(text);
    return nullptr;
}

BrannocDelegate* ServiceCallback(BrannocClass* type, BrannocMethod* method)
{
    // No target object is passed, which fits the callbacks: they are registered as static methods
    // and ignore their first parameter.
    return brannoc::NewDelegate(type, method);
}

void ServiceProbeSteps();

// The flag is up exactly while the steps run, so a callback that fires from inside a request is
// labelled "update" and one that fires after this method returns is labelled "after update".
BrannocObject* ServiceProbeUpdate(BrannocObject*, void**)
{
    ++gServiceFrame;
    gServiceInUpdate = true;
    ServiceProbeSteps();
    gServiceInUpdate = false;
    return nullptr;
}

// The steps are two frames apart. A result is expected at the end of the frame that asked for it,
// so what was requested in frame 1 has been answered when frame 3 builds on it.
void ServiceProbeSteps()
{
    GameCenterPlatform* platform = ServicePlatform();
    if (gServiceLeaderboardRun)
    {
        // The load in frame 3 needs a logged-in user, so this run logs in first and leaves frame 2
        // empty.
        if (gServiceFrame == 1)
            platform->Authenticate(platform->localUser(), ServiceCallback(SocialInterfaces::s_BoolCallback, gOnAuthenticated));
        if (gServiceFrame == 3)
        {
            Leaderboard* board = platform->CreateLeaderboard();
            // The handle must be stored before LoadScores is called, because ServiceOnBoard reads
            // the board through it.
            gServiceBoardHandle = brannoc_gchandle_new(board, 0);
            board->id = brannoc::NewString("board");
            board->range = KE::SocialPlatforms::Range{1, 10};
            platform->LoadScores(board, ServiceCallback(SocialInterfaces::s_BoolCallback, gOnBoard));
        }
        // Keeps the login-flow steps below out of the leaderboard run, whose test expects exactly
        // two lines.
        return;
    }
    if (gServiceFrame == 1)
    {
        // Both requests come before the login and are answered inside this Update: the load with
        // no achievements, the score with false.
        platform->LoadAchievements(ServiceCallback(SocialInterfaces::s_AchievementsCallback, gOnAchievements));
        platform->ReportScore(5000000000LL, brannoc::NewString("board"),
                              ServiceCallback(SocialInterfaces::s_BoolCallback, gOnReported));
        // Read after the two early requests and before Authenticate, so a size of 0 shows that
        // neither reached the service. Moving it below the login could count the login's own
        // entries.
        ServiceSee(std::string("journal ") + std::to_string(GKFakeService::TakeJournal().size()));
        platform->Authenticate(platform->localUser(), ServiceCallback(SocialInterfaces::s_BoolCallback, gOnAuthenticated));
    }
    // First request after the login. The achievement reported here is the one that frame 7 loads
    // back.
    if (gServiceFrame == 3)
        platform->ReportProgress(brannoc::NewString("50orBetter"), 100,
                                 ServiceCallback(SocialInterfaces::s_BoolCallback, gOnReported));
    // The same score that was refused in frame 1, now expected to succeed. The value does not fit
    // in 32 bits: cut to that width, 5000000000 would become 705032704, and the journal check at
    // the end of the test would not find it.
    if (gServiceFrame == 5)
        platform->ReportScore(5000000000LL, brannoc::NewString("board"),
                              ServiceCallback(SocialInterfaces::s_BoolCallback, gOnReported));
    // Expected to be answered within this Update, unlike the two reports, whose results come after
    // it.
    if (gServiceFrame == 7)
        platform->LoadAchievements(ServiceCallback(SocialInterfaces::s_AchievementsCallback, gOnAchievements));
}

// Defines the probe's class with its Update and the four callbacks, and stores the callbacks'
// methods for ServiceProbeSteps. The class takes its parent from the engine assembly, which
// therefore has to be registered first.
void RegisterServiceProbeAssembly(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* probe = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "ServiceProbe", .parent = KE::DizeVevozidez::s_Class});
    brannoc::AddMethod(probe, {.name = "Update", .thunk = &ServiceProbeUpdate});
    BrannocType* boolType = brannoc_class_get_type(core.Boolean);
    // The achievements argument is declared as a plain object; ServiceOnAchievements does the cast
    // to an array itself.
    BrannocType* objectType = brannoc_class_get_type(core.Object);
    const uint32_t kStatic = brannoc::kMethodStatic;
    gOnAuthenticated = brannoc::AddMethod(
        probe, {.name = "OnAuthenticated", .thunk = &ServiceOnAuthenticated, .parameters = {boolType}, .flags = kStatic});
    gOnReported = brannoc::AddMethod(
        probe, {.name = "OnReported", .thunk = &ServiceOnReported, .parameters = {boolType}, .flags = kStatic});
    gOnAchievements = brannoc::AddMethod(
        probe, {.name = "OnAchievements", .thunk = &ServiceOnAchievements, .parameters = {objectType}, .flags = kStatic});
    gOnBoard = brannoc::AddMethod(
        probe, {.name = "OnBoard", .thunk = &ServiceOnBoard, .parameters = {boolType}, .flags = kStatic});
}

class GameServicePlayerTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        // Sets local time to UTC whatever the machine's zone is; tzset makes the C library read
        // the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        PlayerFixture::SetUp();
        // The engine assembly comes before the probe's, which derives from one of its classes, and
        // both are registered before the scripting backend starts.
        RegisterKorvaEngineAssembly();
        brannoc::RegisterAssembly(kServiceProbeAssembly, &RegisterServiceProbeAssembly);
        InitializeScriptingBackend();
        // The fake service goes in before the test body runs, since the tests fill in its script
        // before they start the player.
        GKFakeService::Install(true);
        UIDevice::currentDevice()->setSystemVersion("8.2");
        GameCenter::ResetGameCenterForTests();
    }

    void TearDown() override
    {
        // Workers are waited for first, so none is still running when the fake is taken out and
        // the player is cleaned up.
        GKFakeService::WaitForWorkers();
        GKFakeService::Install(false);
        // A test that stopped before the runtime was initialised has no player to clean up. The
        // inherited flag below is set in both cases, before the base class's TearDown.
        if (IsRuntimeInitialized())
            PlayerCleanup(true);
        m_CleanedUp = true;
        PlayerFixture::TearDown();
    }

    // The scene holds a single object, "Probe", carrying the ServiceProbe script. It has to be
    // built before StartPlayer.
    void BuildProbeScene()
    {
        PrepareBuiltRuntimeWithFiles([](DataBuilder&, BuiltFile& mainData) {
            BrannocScript* script = builttest::BuildListedScript(mainData, "ServiceProbe", kServiceProbeAssembly);
            builttest::BuildScriptedObject(mainData, "Probe", script);
        });
    }

    // Frames until the probe has seen count lines, at most limit frames; the frames' log lines.
    std::vector<std::string> RunFrames(int frames)
    {
        // Runs exactly the given number of loop turns, with no early stop. The capture lives for
        // the whole loop, and its lines are copied out before it goes away.
        LogCapture log;
        for (int i = 0; i < frames; ++i)
        {
            PlayerLoop(false, true, nullptr);
            // Letting the workers finish after each turn means their results are ready before the
            // next one starts, so the frame a callback lands in does not hang on thread timing.
            GKFakeService::WaitForWorkers();
        }
        std::vector<std::string> lines;
        for (const LogCapture::Line& line : log.Lines())
            lines.push_back(line.text);
        return lines;
    }
};

TEST_F(GameServicePlayerTest, RequestsFailBeforeLoginAndReachTheServiceAfter)
{
    GKFakeService::Script& script = GKFakeService::GetScript();
    // These two values come back in the "authenticated true Runner G:42" line.
    script.alias = "Runner";
    script.playerID = "G:42";
    BuildProbeScene();
    ASSERT_TRUE(StartPlayer());
    // Drops what starting the player wrote to the journal, so that the probe's "journal 0" speaks
    // of its own two requests.
    GKFakeService::TakeJournal();
    // The last step is in frame 7; two more frames leave room for a late or unexpected line to
    // show up.
    const std::vector<std::string> log = RunFrames(9);

    int mustAuthenticate = 0;
    for (const std::string& line : log)
        if (line.find("Must authenticate first") != std::string::npos)
            ++mustAuthenticate;
    // One message for each request made before the login, LoadAchievements and ReportScore. A
    // third would mean that a later request was refused too.
    EXPECT_EQ(2, mustAuthenticate);
    EXPECT_EQ((std::vector<std::string>{
                  "update 1: achievements 0",
                  "update 1: reported false",
                  "update 1: journal 0",
                  "after update 1: authenticated true Runner G:42",
                  "after update 3: reported true",
                  "after update 5: reported true",
                  "update 7: achievements 1 [50orBetter 100 completed]",
              }),
              gServiceSeen);
    // The two reports are searched for rather than the whole journal compared, so other entries,
    // such as those of the login, do not matter.
    const std::vector<std::string> journal = GKFakeService::TakeJournal();
    EXPECT_NE(journal.end(), std::find(journal.begin(), journal.end(), "reportAchievement 50orBetter 100"));
    EXPECT_NE(journal.end(), std::find(journal.begin(), journal.end(), "reportScore board 5000000000"));
}

TEST_F(GameServicePlayerTest, ALeaderboardIsFilledBeforeItsCallback)
{
    // Must be set before the first Update, which already chooses its steps by it.
    gServiceLeaderboardRun = true;
    GKFakeService::Script& script = GKFakeService::GetScript();
    for (int rank = 1; rank <= 2; ++rank)
    {
        // Rank 1 gets value 100 for player G:1 and rank 2 gets 200 for G:2.
        auto score = std::make_shared<GKScore>();
        score->category = "board";
        score->value = 100 * rank;
        score->playerID = "G:" + std::to_string(rank);
        score->rank = rank;
        script.scores.push_back(score);
    }
    // The local player's score is the first of the two, which is where "local 100" in the expected
    // line comes from.
    script.localPlayerScore = script.scores[0];
    script.leaderboardTitle = "Best runs";
    script.maxRange = 40;
    BuildProbeScene();
    ASSERT_TRUE(StartPlayer());
    // The load starts in frame 3, so six frames leave three for its answer.
    RunFrames(6);
    ASSERT_EQ(2u, gServiceSeen.size());
    // This test sets neither an alias nor a player ID, so the fake's own values are expected here.
    EXPECT_EQ("after update 1: authenticated true Player G:1", gServiceSeen[0]);
    EXPECT_EQ("after update 3: board true title Best runs max 40 local 100 scores 100 200", gServiceSeen[1]);
}
}
