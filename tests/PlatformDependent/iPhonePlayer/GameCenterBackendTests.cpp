// The game-service backend over the scripted GameKit layer: which script callbacks come, with what, and whether
// at once or through the frame queue.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "GameServiceTestRuntime.h"
#include "fakes/RecordingGfxDevice.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/GameKit/GameKit.h"
#include "Platform/UIKit/UIScreen.h"
#include "PlatformDependent/iPhonePlayer/GameCenter.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Scripting/Scripting.h"

namespace
{
using Names = std::vector<std::string>;

// Every byte is 200, so test images differ only in size, which is also what the recorded image
// text shows besides the format. The cast to size_t comes first so that the whole product is
// computed in that type.
std::shared_ptr<UIImage> GcTestPhoto(int width, int height)
{
    return UIImage::imageWithPixels(width, height, std::vector<uint8_t>(size_t(width) * height * 4, 200), 1);
}

// The title is built from the identifier, so "x" with 10 points is recorded as "x|Title x|10",
// followed by its index.
std::shared_ptr<GKAchievementDescription> GcTestDescription(const std::string& id, int points)
{
    auto description = std::make_shared<GKAchievementDescription>();
    description->identifier = id;
    description->title = "Title " + id;
    description->maximumPoints = points;
    return description;
}

// The value is 64 bits wide, so a score such as 5000000000, above the 32-bit limit of 4294967295,
// can check that both halves reach the script. The formatted text comes from the same number: 900
// gives "900 pts".
std::shared_ptr<GKScore> GcTestScore(const std::string& player, int64_t value, int rank)
{
    auto score = std::make_shared<GKScore>();
    score->category = "best";
    score->value = value;
    score->formattedValue = std::to_string(value) + " pts";
    score->playerID = player;
    score->rank = rank;
    return score;
}

// Each test starts from a fresh backend. Now() and Frames() take from the same record of calls, so
// a test has to call Now() first: otherwise the calls made at once would be counted with those of
// the first frame.
class GameCenterBackendTest : public ::testing::Test
{
protected:
    // Images are textures: a recording device takes their uploads.
    static void SetUpTestSuite()
    {
        StartGameServiceTestRuntime();
        recordinggfx::Install();
    }
    static void TearDownTestSuite() { recordinggfx::Uninstall(); }

    // On 8.2 the service is supported and photos are loaded, so a test that needs an older system
    // or no service calls Restart again itself.
    void SetUp() override { Restart(true, "8.2"); }
    void TearDown() override
    {
        // Workers have to end before the restart and the texture cleanup, or a late completion
        // could still queue a callback or make a texture for the next test.
        GKFakeService::WaitForWorkers();
        Restart(false, "8.2");
        // The user and achievement images are textures the scripts would own; none outlives its test.
        std::vector<Object*> textures;
        Object::FindObjectsOfType(ClassID(Texture2D), &textures, false);
        for (Object* texture : textures)
            DestroySingleObject(texture);
    }

    // The steps depend on their order: the layer and the system version are in place before the
    // backend is reset, and the recorded calls are dropped last because draining the queue records
    // calls too.
    static void Restart(bool installed, const char* systemVersion)
    {
        GKFakeService::Install(installed);
        UIDevice::currentDevice()->setSystemVersion(systemVersion);
        GameCenter::ResetGameCenterForTests();
        // One call runs at most one queued record, so it takes a loop to empty the queue.
        while (GameCenter::GetQueuedCallbackCount() > 0)
            GameCenter::ExecuteGameCenterCallbacks();
        TakeGcCalls();
    }

    // What ran at once (before any frame), then what each frame ran until the queue is empty.
    static Names Now() { return GcCallNames(TakeGcCalls()); }
    // Gives one entry per frame, so two queued callbacks make two entries of one name each. An
    // empty result means that nothing was queued.
    static std::vector<Names> Frames()
    {
        // Without this wait the loop could see an empty queue and stop while a worker was still
        // about to add its callback.
        GKFakeService::WaitForWorkers();
        std::vector<Names> frames;
        while (GameCenter::GetQueuedCallbackCount() > 0)
        {
            GameCenter::ExecuteGameCenterCallbacks();
            frames.push_back(GcCallNames(TakeGcCalls()));
        }
        return frames;
    }
    // Leaves a signed-in user and no trace of how it got there: queue, recorded calls and journal
    // are all emptied, so that a test sees only what it causes itself.
    static void SignIn()
    {
        GameCenter::GcLocalUser::GetInstance().Authenticate();
        GKFakeService::WaitForWorkers();
        Frames();
        // Frames() takes recorded calls only when something was queued; this also drops any that
        // were made at once.
        TakeGcCalls();
        GKFakeService::TakeJournal();
    }
};

// With no service, signing in is answered with 0 inside the call itself, while the two reports
// queue no answer and leave nothing in the journal of the scripted layer.
TEST_F(GameCenterBackendTest, WithoutTheServiceEverythingAnswersEmpty)
{
    Restart(false, "8.2");
    GameCenter::GcLocalUser& user = GameCenter::GcLocalUser::GetInstance();
    EXPECT_FALSE(user.IsSupported());
    user.Authenticate();
    EXPECT_EQ(Names{"AuthenticateCallbackWrapper 0"}, Now());
    EXPECT_EQ("", user.GetUserName());
    EXPECT_EQ("", user.GetUserID());
    EXPECT_FALSE(user.GetAuthenticated());
    EXPECT_FALSE(user.GetIsUnderage());
    GameCenter::GcAchievement::ReportProgress("a", 50);
    GameCenter::GcScore::ReportScore(5, "best");
    EXPECT_TRUE(Frames().empty());
    EXPECT_TRUE(GKFakeService::TakeJournal().empty());
}

// Support needs the framework, the local player class and at least system 4.1; a missing GKScore
// does not take it away. No row signs in, so LoadFriends answers 0 at once even in the supported
// rows.
TEST_F(GameCenterBackendTest, SupportTable)
{
    struct Case
    {
        const char* what;
        bool installed;
        const char* missingClass;
        const char* system;
        bool supported;
    };
    const Case cases[] = {{"framework absent", false, nullptr, "8.2", false},
                          {"local player class missing", true, "GKLocalPlayer", "8.2", false},
                          {"system 4.0", true, nullptr, "4.0", false},
                          {"system 4.1", true, nullptr, "4.1", true},
                          {"another class missing", true, "GKScore", "8.2", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Restart(c.installed, c.system);
        // Set after Restart, and not undone by the row. The 4.1 row expects support although an
        // earlier row removed GKLocalPlayer, so the table relies on Restart to bring the classes
        // back.
        if (c.missingClass != nullptr)
            GKFakeService::SetClassMissing(c.missingClass, true);
        EXPECT_EQ(c.supported, GameCenter::GcLocalUser::GetInstance().IsSupported());
        GameCenter::GcLocalUser::GetInstance().LoadFriends();
        EXPECT_EQ(Names{"FriendsCallbackWrapper 0"}, Now());
    }
}

// The first sign-in is answered through the queue whether it succeeds or not. The name and ID stay
// empty when it is refused, and the image is the scripted photo only for a signed-in user on 5.0.
TEST_F(GameCenterBackendTest, LocalUserTable)
{
    struct Case
    {
        const char* what;
        const char* system;
        bool signsIn;
        Names queued;
        std::string image;
    };
    const Case cases[] = {
        {"5.0 or later", "5.0", true, {"AuthenticateCallbackWrapper 1"}, "image 30x20 format 5"},
        {"4.x", "4.3", true, {"AuthenticateCallbackWrapper 1"}, "image 76x76 format 5"},
        {"refused", "8.2", false, {"AuthenticateCallbackWrapper 0"}, "image 76x76 format 5"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Restart(true, c.system);
        GKFakeService::GetScript().authenticates = c.signsIn;
        // The photo is scripted in every row, so a 76x76 image in the last two shows that it was
        // not used. Its size of 30x20 cannot be mistaken for that of the empty image.
        GKFakeService::GetScript().photos["G:1"] = GcTestPhoto(30, 20);
        GameCenter::GcLocalUser& user = GameCenter::GcLocalUser::GetInstance();
        user.Authenticate();
        EXPECT_TRUE(Now().empty());
        const std::vector<Names> frames = Frames();
        // An assertion that ends the test, because frames[0] is read next.
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ(c.queued, frames[0]);
        EXPECT_EQ(c.signsIn, user.GetAuthenticated());
        EXPECT_EQ(c.signsIn ? "Player" : "", user.GetUserName());
        EXPECT_EQ(c.signsIn ? "G:1" : "", user.GetUserID());
        // The backend hands out a script object; the native texture behind it is needed to read
        // size and format.
        Texture2D* texture =
            static_cast<Texture2D*>(Scripting::GetCachedPtrFromScriptingWrapper(user.GetUserImage()));
        ASSERT_NE(nullptr, texture);
        EXPECT_EQ(c.image, "image " + std::to_string(texture->GetDataWidth()) + "x" +
                               std::to_string(texture->GetDataHeight()) + " format " +
                               std::to_string(int(texture->GetTextureFormat())));
        if (c.signsIn)
        {
            // Now() runs no frame, so finding the answer here shows that a repeated sign-in skips
            // the queue.
            user.Authenticate();
            EXPECT_EQ(Names{"AuthenticateCallbackWrapper 1"}, Now()) << "already signed in: in the same call";
        }
    }
}

// Two steps lie between the report and the script: the run loop turn executes the completion,
// which queues the callback, and only a frame then runs it. Before the turn the queue must still
// be empty.
TEST_F(GameCenterBackendTest, CompletionsOnTheMainRunLoopWaitForItsTurn)
{
    GKFakeService::SetCompletionMode(GKFakeService::kCompleteOnMainRunLoop);
    GameCenter::GcScore::ReportScore(7, "best");
    EXPECT_EQ(0u, GameCenter::GetQueuedCallbackCount());
    NSRunLoop::mainRunLoop()->runOneTurn();
    EXPECT_EQ(std::vector<Names>{{"ScoreCallbackWrapper 1"}}, Frames());
}

// No Authenticate call comes before this, and the user image is still a real 76x76 texture instead
// of null, so a script can draw it without a check.
TEST_F(GameCenterBackendTest, ImageBeforeSignInIsAnEmptyImageThatIsKept)
{
    GameCenter::GcLocalUser& user = GameCenter::GcLocalUser::GetInstance();
    ScriptingObject* image = user.GetUserImage();
    Texture2D* texture = static_cast<Texture2D*>(Scripting::GetCachedPtrFromScriptingWrapper(image));
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(76, texture->GetDataWidth());
    EXPECT_EQ(76, texture->GetDataHeight());
    EXPECT_EQ(5, int(texture->GetTextureFormat()));
}

// A user load always ends in one queued trigger here. An empty list and an error give only that
// trigger; a successful load first clears the script's list to the new size and then fills it by
// index, all within the call.
TEST_F(GameCenterBackendTest, UsersTable)
{
    GKFakeService::GetScript().players = {{"a", "Ann"}, {"b", "Bob"}};
    GKFakeService::GetScript().photos["a"] = GcTestPhoto(4, 4);
    GameCenter::GcLocalUser& user = GameCenter::GcLocalUser::GetInstance();

    const std::vector<std::string> none;
    user.LoadUsers(&none);
    EXPECT_TRUE(Now().empty());
    EXPECT_EQ(std::vector<Names>{{"TriggerUsersCallbackWrapper"}}, Frames());

    const std::vector<std::string> two = {"a", "b"};
    user.LoadUsers(&two);
    // A user record reads name, ID, friend flag, image and index. The records go out with no
    // image, and the image follows in its own call with the same index. Bob has no scripted photo,
    // so index 1 gets the empty 76x76 image.
    EXPECT_EQ((Names{"ClearUsers 2", "SetUser Ann|a|0|no image 0", "SetUserImage image 4x4 format 5 0",
                     "SetUser Bob|b|0|no image 1", "SetUserImage image 76x76 format 5 1"}),
              Now());
    EXPECT_EQ(std::vector<Names>{{"TriggerUsersCallbackWrapper"}}, Frames());
    // The journal was not taken after the empty list, so a single loadPlayers entry also shows
    // that the empty list was never sent.
    EXPECT_EQ((Names{"loadPlayers a b", "loadPhoto a size 0", "loadPhoto b size 0"}), GKFakeService::TakeJournal());

    // The players stay scripted, so it is the error alone that keeps ClearUsers and the records
    // from being called.
    GKFakeService::GetScript().playersError = std::make_shared<NSError>(1, "offline");
    user.LoadUsers(&two);
    EXPECT_TRUE(Now().empty());
    EXPECT_EQ(std::vector<Names>{{"TriggerUsersCallbackWrapper"}}, Frames());
}

// On 4.3 the friend record already carries the empty image, so no separate image call follows as
// it does for users on 8.2. In "Fay|f|1" the 1 is the friend flag.
TEST_F(GameCenterBackendTest, FriendsBelowFiveGetEmptyImagesAndOneFinalCallback)
{
    Restart(true, "4.3");
    GKFakeService::GetScript().players = {{"f", "Fay"}};
    GKFakeService::GetScript().friends = {"f"};
    // Needed before LoadFriends, which otherwise answers 0 at once.
    SignIn();
    GameCenter::GcLocalUser::GetInstance().LoadFriends();
    EXPECT_EQ((Names{"ClearFriends 1", "SetFriends Fay|f|1|image 76x76 format 5 0"}), Now());
    EXPECT_EQ(std::vector<Names>{{"TriggerFriendsCallbackWrapper 1"}}, Frames());
}

// Two loads are under way together, and each must count its own images: the lists of three and two
// users give 3 + 2 = 5 image calls and two triggers. A shared count could end one load early or
// twice. The rounds give the threads many chances to interleave.
TEST_F(GameCenterBackendTest, ConcurrentUserLoadsEachEndOnceAfterTheirOwnImages)
{
    GKFakeService::SetCompletionMode(GKFakeService::kCompleteOnWorkerThread);
    GKFakeService::GetScript().players = {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}, {"e", "E"}};
    const std::vector<std::string> three = {"a", "b", "c"}, two = {"d", "e"};
    for (int round = 0; round < 20; ++round)
    {
        GameCenter::GcLocalUser::GetInstance().LoadUsers(&three);
        GameCenter::GcLocalUser::GetInstance().LoadUsers(&two);
        GKFakeService::WaitForWorkers();
        const std::vector<GcRecordedCall> calls = TakeGcCalls();
        int images = 0;
        std::set<std::string> indices;
        for (const GcRecordedCall& call : calls)
        {
            if (call.name == "SetUserImage")
            {
                ++images;
                // The index is the last character of the text, as in "image 76x76 format 5 2".
                // This holds only for indices below 10. Both loads use 0 and 1, so the set ends up
                // with three entries, not five.
                indices.insert(call.argument.substr(call.argument.size() - 1));
            }
        }
        EXPECT_EQ(5, images);
        EXPECT_EQ((std::set<std::string>{"0", "1", "2"}), indices);
        // Checked before Frames(), which empties the queue.
        EXPECT_EQ(2u, GameCenter::GetQueuedCallbackCount()) << "round " << round;
        Frames();
    }
}

// An empty list and a failed load look the same to the script but arrive differently: with success
// the count comes inside the call, with an error it waits in the queue ahead of the trigger.
TEST_F(GameCenterBackendTest, AchievementDescriptionsTable)
{
    // None: the count at once, the trigger queued.
    GameCenter::GcAchievementDescription::LoadAchievementDescriptions();
    EXPECT_EQ(Names{"ClearAchievementDescriptions 0"}, Now());
    EXPECT_EQ(std::vector<Names>{{"TriggerAchievementDescriptionCallback"}}, Frames());

    // An error: both queued.
    GKFakeService::GetScript().descriptionsError = std::make_shared<NSError>(1, "offline");
    GameCenter::GcAchievementDescription::LoadAchievementDescriptions();
    EXPECT_TRUE(Now().empty());
    // Only one queued callback runs per frame, so the trigger comes a frame after the clear and
    // finds the list already emptied.
    EXPECT_EQ((std::vector<Names>{{"ClearAchievementDescriptions 0"}, {"TriggerAchievementDescriptionCallback"}}),
              Frames());

    // Two: records and images at once, the trigger after the second image.
    GKFakeService::GetScript().descriptionsError = nullptr;
    GKFakeService::GetScript().descriptions = {GcTestDescription("x", 10), GcTestDescription("y", 20)};
    GKFakeService::GetScript().descriptionImages["x"] = GcTestPhoto(8, 8);
    GKFakeService::GetScript().descriptionImages["y"] = GcTestPhoto(2, 2);
    GameCenter::GcAchievementDescription::LoadAchievementDescriptions();
    // The last number of each line is the index that ties an image to its description; "x|Title
    // x|10 0" is identifier, title, points and index 0.
    EXPECT_EQ((Names{"ClearAchievementDescriptions 2", "SetAchievementDescription x|Title x|10 0",
                     "SetAchievementDescriptionImage image 8x8 format 5 0", "SetAchievementDescription y|Title y|20 1",
                     "SetAchievementDescriptionImage image 2x2 format 5 1"}),
              Now());
    EXPECT_EQ(std::vector<Names>{{"TriggerAchievementDescriptionCallback"}}, Frames());
}

// After a restart there is no cached list to compare with, so the first report has to load the
// achievements before it can send anything; the journal shows that order.
TEST_F(GameCenterBackendTest, ProgressReportsTable)
{
    // Unknown at 50 %: created, sent, 1; the same again: 0, not sent.
    GameCenter::GcAchievement::ReportProgress("gem", 50);
    EXPECT_EQ(std::vector<Names>{{"ProgressCallbackWrapper 1"}}, Frames());
    EXPECT_EQ((Names{"loadAchievements", "reportAchievement gem 50"}), GKFakeService::TakeJournal())
        << "the banner flag follows the stored setting (off)";
    GameCenter::GcAchievement::ReportProgress("gem", 50);
    EXPECT_EQ(std::vector<Names>{{"ProgressCallbackWrapper 0"}}, Frames());
    EXPECT_EQ(Names{"loadAchievements"}, GKFakeService::TakeJournal()) << "not sent again";
}

TEST_F(GameCenterBackendTest, ProgressReportsAnswerOncePerReport)
{
    // Has to come before the report, since the flag travels with it: the journal entry gains the
    // word "banner", which it lacks while the setting is off.
    GameCenter::GcAchievement::ShowDefaultAchievementBanner(true);
    GameCenter::GcAchievement::ReportProgress("gem", 50);
    EXPECT_EQ(std::vector<Names>{{"ProgressCallbackWrapper 1"}}, Frames());
    EXPECT_EQ((Names{"loadAchievements", "reportAchievement gem 50 banner"}), GKFakeService::TakeJournal());

    struct Case
    {
        const char* what;
        const char* id;
        double percent;
        int answer;
        bool sent;
    };
    // The rows build on each other and on the report of 50 above, so their order matters. 20 is
    // below the stored 50 and is not sent; 100 is higher and is. After that even 100.5 answers 0,
    // because the achievement is complete.
    const Case cases[] = {{"same percent again", "gem", 50, 0, false},
                          {"lower", "gem", 20, 0, false},
                          {"higher", "gem", 100, 1, true},
                          {"after 100 %", "gem", 100.5, 0, false},
                          {"another unknown", "tile", 10, 1, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        GameCenter::GcAchievement::ReportProgress(c.id, c.percent);
        EXPECT_TRUE(Now().empty());
        EXPECT_EQ(std::vector<Names>{{"ProgressCallbackWrapper " + std::to_string(c.answer)}}, Frames());
        // With the cache present the report goes first; the reload only follows.
        const Names journal = GKFakeService::TakeJournal();
        // A report that is sent adds its own entry to that of the reload, hence 2 or 1. The test
        // has to stop on a wrong size, as back() on an empty list is undefined.
        ASSERT_EQ(c.sent ? 2u : 1u, journal.size());
        EXPECT_EQ("loadAchievements", journal.back());
    }

    GameCenter::GcAchievement::ResetAllAchievements();
    EXPECT_EQ(std::vector<Names>{{"TriggerResetAchievementCallback 1"}}, Frames());
    GKFakeService::GetScript().resetError = std::make_shared<NSError>(1, "offline");
    GameCenter::GcAchievement::ResetAllAchievements();
    EXPECT_EQ(std::vector<Names>{{"TriggerResetAchievementCallback 0"}}, Frames());
}

// The cached count is -1 until a list has been loaded. In "[1] gem/100/1" the parts are the array
// length, identifier, percent and completed flag.
TEST_F(GameCenterBackendTest, LoadingAchievementsFillsRecordsAndTheCache)
{
    auto stored = std::make_shared<GKAchievement>("gem");
    stored->percentComplete = 100;
    GKFakeService::GetScript().achievements = {stored};
    EXPECT_EQ(-1, GameCenter::GcAchievement::GetCachedAchievementCount());
    GameCenter::GcAchievement::LoadAchievements();
    EXPECT_EQ(Names{"AchievementCallbackWrapper [1] gem/100/1"}, Now());
    EXPECT_EQ(1, GameCenter::GcAchievement::GetCachedAchievementCount());
    // This report is the proof that the load filled the cache: gem is already known at 100, so the
    // answer is 0.
    GameCenter::GcAchievement::ReportProgress("gem", 100);
    EXPECT_EQ(std::vector<Names>{{"ProgressCallbackWrapper 0"}}, Frames());

    // A failed load still answers at once, with an empty array and not through the queue, although
    // an achievement is scripted.
    GKFakeService::GetScript().achievementsError = std::make_shared<NSError>(1, "offline");
    GameCenter::GcAchievement::LoadAchievements();
    EXPECT_EQ(Names{"AchievementCallbackWrapper [0]"}, Now());
}

// Scores are loaded in two ways: the plain load hands one array to a static callback, while a
// leaderboard fills its script object setter by setter and then queues a final callback with the
// result.
TEST_F(GameCenterBackendTest, ScoresAndLeaderboards)
{
    GKFakeService::GetScript().scores = {GcTestScore("p1", 900, 1), GcTestScore("p2", 5000000000LL, 2)};
    GameCenter::GcScore::ReportScore(900, "best");
    EXPECT_EQ(std::vector<Names>{{"ScoreCallbackWrapper 1"}}, Frames());

    GameCenter::GcScore::LoadScores("best");
    // Two scores are scripted but the plain load asks for the range 1,1, so only the first
    // arrives.
    EXPECT_EQ(Names{"ScoreLoaderCallbackWrapper [1] best/900/900 pts/p1/1"}, Now());
    GKFakeService::GetScript().scoresError = std::make_shared<NSError>(1, "offline");
    GameCenter::GcScore::LoadScores("best");
    EXPECT_EQ(Names{"ScoreLoaderCallbackWrapper [0]"}, Now());
    EXPECT_EQ((Names{"reportScore best 900", "loadScores best time 2 players 0 range 1,1",
                     "loadScores best time 2 players 0 range 1,1"}),
              GKFakeService::TakeJournal());

    // A leaderboard for a user list: first rank 1, count 10, player scope 0.
    GKFakeService::GetScript().scoresError = nullptr;
    GKFakeService::GetScript().maxRange = 2;
    GKFakeService::GetScript().localPlayerScore = GcTestScore("p2", 5000000000LL, 2);
    ScriptingObject* object = NewTestLeaderboardObject();
    GameCenter::GcLeaderboard leaderboard;
    leaderboard.Create(std::vector<std::string>{"p1", "p2"});
    // The setters run on this script object, so it has to be registered before the load.
    leaderboard.RegisterManagedSelf(object);
    // The journal shows where the last four arguments go: 1 and 10 become "range 1,10", 0 becomes
    // "players 0" and 2 becomes "time 2". The user list from Create follows at the end.
    leaderboard.LoadScores("best", 1, 10, 0, 2);
    EXPECT_EQ((Names{"SetScores [2] best/900/900 pts/p1/1 best/5000000000/5000000000 pts/p2/2",
                     "SetLocalScore best/5000000000/5000000000 pts/p2/2", "SetMaxRange UInt32 2", "SetTitle Best"}),
              Now());
    EXPECT_EQ(std::vector<Names>{{"LeaderboardCallbackWrapper 1"}}, Frames());
    EXPECT_EQ(Names{"loadScores best time 2 players 0 range 1,10 p1 p2"}, GKFakeService::TakeJournal());

    // With no local score its setter is left out, not called with null.
    GKFakeService::GetScript().localPlayerScore = nullptr;
    leaderboard.LoadScores("best", 1, 10, 0, 2);
    EXPECT_EQ((Names{"SetScores [2] best/900/900 pts/p1/1 best/5000000000/5000000000 pts/p2/2",
                     "SetMaxRange UInt32 2", "SetTitle Best"}),
              Now());
    Frames();

    GKFakeService::GetScript().scoresError = std::make_shared<NSError>(1, "offline");
    // An error calls no setter at all; the script learns of it only through the queued 0.
    leaderboard.LoadScores("best", 1, 10, 0, 2);
    EXPECT_TRUE(Now().empty());
    EXPECT_EQ(std::vector<Names>{{"LeaderboardCallbackWrapper 0"}}, Frames());
}

// Each screen leaves three journal entries: it is presented, the player closes it, and it is
// dismissed. The leaderboard entry names its category only when one was passed.
TEST_F(GameCenterBackendTest, ScreensArePresentedOverTheRootControllerAndClosedByThePlayer)
{
    GameCenter::GcAchievementDescription::ShowAchievementsUI();
    EXPECT_EQ("achievements", GKFakeService::PresentedScreen());
    EXPECT_TRUE(GKFakeService::CloseScreen());
    EXPECT_EQ("", GKFakeService::PresentedScreen());
    GameCenter::GcLeaderboard::ShowLeaderboardUI("best", 1);
    EXPECT_TRUE(GKFakeService::CloseScreen());
    GameCenter::GcLeaderboard::ShowLeaderboardUI();
    EXPECT_TRUE(GKFakeService::CloseScreen());
    EXPECT_EQ((Names{"present achievements animated", "close achievements", "dismiss achievements animated",
                     "present leaderboard best animated", "close leaderboard", "dismiss leaderboard animated",
                     "present leaderboard animated", "close leaderboard", "dismiss leaderboard animated"}),
              GKFakeService::TakeJournal());
}

// Each report runs between two loads whose completions replace the cache on worker threads, so
// reading and replacing overlap. Whether a report answers 0 or 1 depends on timing, so only the
// number of answers is checked.
TEST_F(GameCenterBackendTest, ReportsOnTheMainThreadWhileWorkersReloadTheCache)
{
    GKFakeService::SetCompletionMode(GKFakeService::kCompleteOnWorkerThread);
    for (int round = 0; round < 50; ++round)
    {
        GameCenter::GcAchievement::LoadAchievements();
        GameCenter::GcAchievement::ReportProgress("gem", round + 1);
        GameCenter::GcAchievement::ShowDefaultAchievementBanner(round % 2 == 0);
        GameCenter::GcAchievement::LoadAchievements();
    }
    GKFakeService::WaitForWorkers();
    // The loads answer directly and not through the queue, so their calls are dropped here and the
    // 50 queued records belong to the reports alone.
    TakeGcCalls();
    EXPECT_EQ(50u, GameCenter::GetQueuedCallbackCount()) << "one answer per report";
    Frames();
}

// Goes through a whole session with completions on workers. The calls made at once then run on the
// worker itself, while queued ones wait for a frame.
TEST_F(GameCenterBackendTest, WorkerCompletionsOverFramesGiveTheDocumentedCalls)
{
    GKFakeService::SetCompletionMode(GKFakeService::kCompleteOnWorkerThread);
    GKFakeService::GetScript().descriptions = {GcTestDescription("gem", 5)};
    GKFakeService::GetScript().descriptionImages["gem"] = GcTestPhoto(2, 2);
    GKFakeService::GetScript().scores = {GcTestScore("G:1", 42, 1)};

    GameCenter::GcLocalUser::GetInstance().Authenticate();
    GKFakeService::WaitForWorkers();
    EXPECT_TRUE(Now().empty());
    EXPECT_EQ(std::vector<Names>{{"AuthenticateCallbackWrapper 1"}}, Frames());

    GameCenter::GcAchievementDescription::LoadAchievementDescriptions();
    GKFakeService::WaitForWorkers();
    const std::vector<GcRecordedCall> immediate = TakeGcCalls();
    EXPECT_EQ((Names{"ClearAchievementDescriptions 1", "SetAchievementDescription gem|Title gem|5 0",
                     "SetAchievementDescriptionImage image 2x2 format 5 0"}),
              GcCallNames(immediate));
    // Filling the description list happens on the completing thread, so the script side is entered
    // off the main thread here.
    for (const GcRecordedCall& call : immediate)
        EXPECT_FALSE(call.mainThread) << call.name;
    EXPECT_EQ(std::vector<Names>{{"TriggerAchievementDescriptionCallback"}}, Frames());

    GameCenter::GcAchievement::LoadAchievements();
    GKFakeService::WaitForWorkers();
    EXPECT_EQ(Names{"AchievementCallbackWrapper [0]"}, Now());

    GameCenter::GcAchievement::ReportProgress("gem", 50);
    // The wait after each step fixes the order of the queue. Without it the workers could queue
    // their answers in any order, and the second report might not yet find the first one's 50 in
    // the cache.
    GKFakeService::WaitForWorkers();
    GameCenter::GcAchievement::ReportProgress("gem", 50);
    GKFakeService::WaitForWorkers();
    GameCenter::GcScore::ReportScore(42, "best");
    GKFakeService::WaitForWorkers();
    ScriptingObject* object = NewTestLeaderboardObject();
    GameCenter::GcLeaderboard leaderboard;
    leaderboard.Create();
    leaderboard.RegisterManagedSelf(object);
    leaderboard.LoadScores("best", 1, 10, 0, 2);
    GKFakeService::WaitForWorkers();
    // No local score and no range are scripted, so SetLocalScore is missing and the range is 0.
    EXPECT_EQ((Names{"SetScores [1] best/42/42 pts/G:1/1", "SetMaxRange UInt32 0", "SetTitle Best"}), Now());
    // One queued callback a frame, in the order they were queued.
    EXPECT_EQ((std::vector<Names>{{"ProgressCallbackWrapper 1"},
                                  {"ProgressCallbackWrapper 0"},
                                  {"ScoreCallbackWrapper 1"},
                                  {"LeaderboardCallbackWrapper 1"}}),
              Frames());
}
} // namespace
