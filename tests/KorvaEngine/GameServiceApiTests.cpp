// The social records and the game-service platform for scripts, over the real bindings and backend with the
// scripted game service; the backend's queued results are delivered here by hand, one per call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KorvaEngine/Debug.h"
#include "KorvaEngine/GameCenterData.h"
#include "KorvaEngine/SocialPlatforms.h"
#include "KorvaEngine/Sprite.h"
#include "LogCapture.h"
#include "ObjectModelTestSupport.h"
#include "Platform/GameKit/GameKit.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Platform/UIKit/UIScreen.h"
#include "PlatformDependent/iPhonePlayer/GameCenter.h"
#include "Runtime/Graphics/Texture2D.h"
#include "fakes/RecordingGfxDevice.h"

namespace KE = KorvaEngine;

namespace
{
using KE::GameCenterPlatform;
using KE::GcAchievementData;
using KE::GcAchievementDescriptionData;
using KE::GcLeaderboard;
using KE::GcScoreData;
using KE::GcUserProfileData;
using KE::SocialPlatforms::Range;
using KE::SocialPlatforms::SocialInterfaces;
using KE::SocialPlatforms::TimeScope;
using KE::SocialPlatforms::UserScope;
using KE::SocialPlatforms::UserState;
using KE::SocialPlatforms::Impl::Achievement;
using KE::SocialPlatforms::Impl::AchievementDescription;
using KE::SocialPlatforms::Impl::Leaderboard;
using KE::SocialPlatforms::Impl::LocalUser;
using KE::SocialPlatforms::Impl::NewUserProfileArray;
using KE::SocialPlatforms::Impl::Score;
using KE::SocialPlatforms::Impl::UserProfile;
using KE::SocialPlatforms::TimeScopeText;
using KE::SocialPlatforms::UserScopeText;
using KE::SocialPlatforms::UserStateText;

// What the callbacks received, in order.
std::vector<std::string>& GsSeen()
{
    // Built on first use and kept between tests, so what one test leaves behind stays here until
    // GsTake empties it.
    static std::vector<std::string> seen;
    return seen;
}

// A null script string becomes "(null)", which keeps it distinct from an empty one in the
// expectations below.
std::string GsText(BrannocString* string)
{
    return string != nullptr ? brannoc::ToUTF8(string) : std::string("(null)");
}

// The thunk of a static script method, so the first argument goes unused. A value-type argument
// arrives as a pointer to its storage: args[0] points at the byte that holds the bool, and it has
// to be dereferenced.
BrannocObject* GsOnBool(BrannocObject*, void** args)
{
    GsSeen().push_back(std::string("bool ") + (*static_cast<uint8_t*>(args[0]) != 0 ? "true" : "false"));
    return nullptr;
}

// "array N: first text; second text".
BrannocObject* GsOnArray(BrannocObject*, void** args)
{
    // Unlike the bool above, a reference argument is passed as the reference itself, so args[0] is
    // the array and not a pointer to it. A null array is written as "array 0:", the same as an
    // empty one.
    BrannocArray* array = static_cast<BrannocArray*>(args[0]);
    std::string text = "array " + std::to_string(array != nullptr ? brannoc_array_length(array) : 0) + ":";
    for (uintptr_t i = 0; array != nullptr && i < brannoc_array_length(array); ++i)
    {
        // The address is that of the slot, and the slot holds the reference, hence the cast to a
        // pointer to a pointer. An empty slot reads as null and is written as "null".
        BrannocObject* element = *reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(array, sizeof(void*), i));
        text += (i == 0 ? " " : "; ") + (element != nullptr ? brannoc::FormatObject(element, "") : "null");
    }
    GsSeen().push_back(text);
    return nullptr;
}

// These stay null until RegisterGameServiceTestClasses has run; the delegate helpers below pass
// the two methods on without a check.
BrannocMethod* gGsOnBool = nullptr;
BrannocMethod* gGsOnArray = nullptr;
BrannocClass* gGsOtherBoard = nullptr;

// Adds two classes to the test image. GsReceiver holds the static methods that the tests'
// delegates are bound to, and their descriptors are kept in the globals above.
void RegisterGameServiceTestClasses(BrannocImage* image)
{
    BrannocClass* receiver = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "GsReceiver"});
    gGsOnBool = brannoc::AddMethod(receiver, {.name = "OnBool",
                                              .thunk = &GsOnBool,
                                              .parameters = {brannoc_class_get_type(brannoc::Core().Boolean)},
                                              .flags = brannoc::kMethodStatic});
    // The parameter is declared as Object, not as one array type, so a single method can stand
    // behind the delegates for achievements, descriptions, scores and users.
    gGsOnArray = brannoc::AddMethod(receiver, {.name = "OnArray",
                                               .thunk = &GsOnArray,
                                               .parameters = {brannoc_class_get_type(brannoc::Core().Object)},
                                               .flags = brannoc::kMethodStatic});
    // Has no members and no tie to Leaderboard. The last test passes an instance of it to
    // LoadScores to make the cast there fail.
    gGsOtherBoard = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "OtherBoard"});
}

// The lambda is run for its side effect during static initialization, so the hook is in place
// before gtest starts a suite. The bool merely gives the initializer something to initialize.
const bool gGsRegistered = [] {
    gRegisterMoreGameClasses = &RegisterGameServiceTestClasses;
    return true;
}();

BrannocDelegate* GsBoolCallback()
{
    return brannoc::NewDelegate(SocialInterfaces::s_BoolCallback, gGsOnBool);
}

// The caller names the delegate class, because each kind of request takes its own callback type
// while the bound method stays the same.
BrannocDelegate* GsArrayCallback(BrannocClass* callbackClass)
{
    return brannoc::NewDelegate(callbackClass, gGsOnArray);
}

// Hands over what has arrived since the last call and empties the list, so an expectation never
// sees answers that an earlier step has already taken.
std::vector<std::string> GsTake()
{
    std::vector<std::string> seen = GsSeen();
    GsSeen().clear();
    return seen;
}

// Counts the lines that contain the text, not its occurrences: a line with the text twice still
// counts once.
int GsCount(const LogCapture& log, const std::string& text)
{
    int count = 0;
    for (const LogCapture::Line& line : log.Lines())
        if (line.text.find(text) != std::string::npos)
            ++count;
    return count;
}

// Packs both sides into one number so that a single comparison covers them: 32 x 32 gives 32032
// and 76 x 76 gives 76076. A missing texture gives -1, which no real size can produce.
int32_t GsTextureSize(KE::Texture2D* texture)
{
    return texture != nullptr ? texture->width() * 1000 + texture->height() : -1;
}

class GameServiceApiTest : public ObjectScriptTest
{
protected:
    static void SetUpTestSuite()
    {
        ObjectScriptTest::SetUpTestSuite();
        // Fixes the process's time zone so that a date converted through local time reads the same
        // on any machine; tzset makes the C library take up the new value. The expected texts
        // below, such as 01/02/1970 00:00:00, count on it.
        setenv("TZ", "UTC", 1);
        tzset();
        recordinggfx::Install();
    }
    static void TearDownTestSuite() { recordinggfx::Uninstall(); }

    void SetUp() override
    {
        ObjectScriptTest::SetUp();
        // The fake service goes in before the backend and the platform statics are reset, and the
        // base class has by then set up the script side. GsTake is called for its clearing alone;
        // the returned list is dropped.
        GKFakeService::Install(true);
        UIDevice::currentDevice()->setSystemVersion("8.2");
        GameCenter::ResetGameCenterForTests();
        GameCenterPlatform::ResetStatics();
        GsTake();
    }
    void TearDown() override
    {
        // Drains the queue while the fake service and the script callbacks still exist, so that no
        // late result reaches the next test. The base class is torn down last, after the statics
        // are reset and the textures destroyed.
        Deliver();
        GKFakeService::Install(false);
        GameCenter::ResetGameCenterForTests();
        GameCenterPlatform::ResetStatics();
        // The matches are gathered into a vector first, so destroying them does not disturb the
        // search. There is something to find even where a test makes no texture itself, since a
        // new UserProfile comes with a 32 x 32 image.
        std::vector<Object*> textures;
        Object::FindObjectsOfType(ClassID(Texture2D), &textures, false);
        for (Object* texture : textures)
            DestroySingleObject(texture);
        ObjectScriptTest::TearDown();
    }

    // Every queued backend result, one at a time, as the frames would.
    static void Deliver()
    {
        // Waiting comes first, because a worker still running could queue its result after the
        // loop had seen a count of zero. The count is read again on each pass, so a result queued
        // by a callback during delivery is delivered as well.
        GKFakeService::WaitForWorkers();
        while (GameCenter::GetQueuedCallbackCount() > 0)
            GameCenter::ExecuteGameCenterCallbacks();
    }
    // Logs in and runs the login through to its end, then throws away the callback's answer and
    // the service's journal. A test that starts from here can compare both lists exactly, without
    // the entries of the login.
    GameCenterPlatform* SignedIn()
    {
        GameCenterPlatform* platform = GameCenterPlatform::New();
        platform->Authenticate(nullptr, GsBoolCallback());
        Deliver();
        GsTake();
        GKFakeService::TakeJournal();
        return platform;
    }
};

TEST_F(GameServiceApiTest, FreshRecordsTakeTheirDefaultsAndTexts)
{
    UserProfile* profile = UserProfile::New();
    EXPECT_EQ("0 - Uninitialized - False - Offline", profile->ToString());
    EXPECT_EQ(32032, GsTextureSize(profile->m_Image));
    // The same text reached through the runtime's formatting of an object, as GsOnArray uses it,
    // and not by the direct call above.
    EXPECT_EQ("0 - Uninitialized - False - Offline", brannoc::FormatObject(profile, ""));

    LocalUser* user = LocalUser::New();
    // Having no friends is an empty array and not null, so callers can take its length without a
    // check.
    ASSERT_NE(nullptr, user->m_Friends);
    EXPECT_EQ(0u, brannoc_array_length(user->m_Friends));
    EXPECT_FALSE(user->authenticated());
    EXPECT_EQ(0, user->m_Underage);

    Achievement* achievement = Achievement::New();
    // A date of 0 stands for the first day of year 1, which is why the text ends in 01/01/0001.
    EXPECT_EQ("unknown - 0 - False - False - 01/01/0001 00:00:00", achievement->ToString());
    EXPECT_EQ(0u, achievement->m_LastReportedDate);

    Score* score = Score::New(brannoc::NewString("id"), 5);
    EXPECT_EQ(-1, score->m_Rank);
    EXPECT_EQ("0", GsText(score->m_UserID));
    EXPECT_EQ("", GsText(score->m_FormattedValue));
    // Finding the text at position 0 checks the beginning alone; the date that follows is not set
    // by this test.
    EXPECT_EQ(0u, score->ToString().find("Rank: '-1' Value: '5' Category: 'id' PlayerID: '0' Date: '"));

    EXPECT_EQ("ID: 'Invalid' Title: 'Invalid' Loading: 'False' Range: [1,10] MaxRange: '0' Scores: '0' UserScope: "
              "'Global' TimeScope: 'AllTime' UserFilter: '0",
              Leaderboard::New()->ToString());

    // The constructor takes hidden before points (true, 25), while the text puts the points first:
    // "25 - True".
    AchievementDescription* description =
        AchievementDescription::New(brannoc::NewString("a1"), brannoc::NewString("First"), nullptr,
                                    brannoc::NewString("done"), brannoc::NewString("to do"), true, 25);
    EXPECT_EQ("a1 - First - done - to do - 25 - True", description->ToString());

    // Enumerations keep their values and names.
    EXPECT_EQ(4, int(UserState::Playing));
    EXPECT_EQ("Playing", UserStateText(4));
    EXPECT_EQ("FriendsOnly", UserScopeText(1));
    EXPECT_EQ("Week", TimeScopeText(1));
}

TEST_F(GameServiceApiTest, RecordsConvertFromTheBackendsData)
{
    struct ScoreCase
    {
        int32_t high, low;
        int64_t value;
    };
    // The 64-bit value is high * 2^32 plus low read as unsigned. So {0, -1} gives 4294967295,
    // where a sign-extended low half would give -1, and {1, 0x80000000} gives 4294967296 +
    // 2147483648 = 6442450944. A high half of -1 makes the whole negative.
    const ScoreCase scores[] = {{0, 5, 5}, {1, 0, 4294967296LL}, {0, -1, 4294967295LL}, {-1, -1, -1},
                                {1, int32_t(0x80000000u), 6442450944LL}};
    for (const ScoreCase& c : scores)
    {
        SCOPED_TRACE(testing::Message() << c.high << "," << c.low);
        // Here the low half comes before the high one, the reverse of ScoreCase. The date is in
        // seconds since 1970: 86400 is exactly one day, hence January 2.
        GcScoreData data{brannoc::NewString("board"), c.low, c.high, 86400, brannoc::NewString("f"),
                         brannoc::NewString("G:7"), 3};
        Score* score = data.ToScore();
        EXPECT_EQ(c.value, score->value);
        EXPECT_EQ("01/02/1970 00:00:00", brannoc::DateTimeText(int64_t(score->m_Date)));
        EXPECT_EQ(3, score->m_Rank);
        EXPECT_EQ("G:7", GsText(score->m_UserID));
    }

    // The 2 is the completed flag and reads as True, so it is not compared with 1. The 0 after it
    // is the hidden flag.
    GcAchievementData achieved{brannoc::NewString("50orBetter"), 100.0, 2, 0, 86400};
    Achievement* achievement = achieved.ToAchievement();
    EXPECT_EQ("50orBetter - 100 - True - False - 01/02/1970 00:00:00", achievement->ToString());

    // Hidden is given as 3 and also reads as True.
    GcAchievementDescriptionData described{brannoc::NewString("d"), brannoc::NewString("T"), nullptr,
                                           brannoc::NewString("a"), brannoc::NewString("u"), 3, 10};
    EXPECT_EQ("d - T - a - u - 10 - True", described.ToAchievementDescription()->ToString());

    // The friend flag differs from the flags above: 1 alone means a friend, and 2 gives False just
    // as 0 does.
    for (int32_t isFriend : {1, 2, 0})
    {
        GcUserProfileData data{brannoc::NewString("Ann"), brannoc::NewString("G:2"), isFriend, nullptr};
        UserProfile* profile = data.ToUserProfile();
        EXPECT_EQ(isFriend == 1, profile->m_IsFriend != 0) << isFriend;
        EXPECT_EQ(int32_t(UserState::Offline), profile->m_State);
    }

    // Stored only inside the array.
    GcUserProfileData ann{brannoc::NewString("Ann"), brannoc::NewString("G:2"), 1, nullptr};
    BrannocArray* users = NewUserProfileArray(2);
    // One index below the range and one equal to the length, the two nearest values that must be
    // refused.
    for (int32_t number : {-1, 2})
    {
        LogCapture log;
        ann.AddToArray(users, number);
        EXPECT_EQ(1, GsCount(log, "Index number out of bounds when setting user data")) << number;
    }
    // The refused calls must have left both slots null, not just logged their message.
    for (uintptr_t i = 0; i < 2; ++i)
        EXPECT_EQ(nullptr, *reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(users, sizeof(void*), i)));
    ann.AddToArray(users, 1);
    UserProfile* stored = *reinterpret_cast<UserProfile**>(ScriptArrayElementAddress(users, sizeof(void*), 1));
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ("G:2 - Ann - True - Offline", stored->ToString());
}

// Goes through the requests that check for a login first. Each has to call back with a failure at
// once, an empty array or false, so that a script waiting for its answer is not left hanging.
TEST_F(GameServiceApiTest, EveryVerifiedRequestFailsAtOnceBeforeLogin)
{
    GameCenterPlatform* platform = GameCenterPlatform::New();
    Leaderboard* board = platform->CreateLeaderboard();
    struct Case
    {
        const char* name;
        std::function<void()> request;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"LoadAchievementDescriptions",
         [&] { platform->LoadAchievementDescriptions(GsArrayCallback(SocialInterfaces::s_AchievementDescriptionsCallback)); },
         "array 0:"},
        {"LoadAchievements", [&] { platform->LoadAchievements(GsArrayCallback(SocialInterfaces::s_AchievementsCallback)); },
         "array 0:"},
        {"ReportProgress", [&] { platform->ReportProgress(brannoc::NewString("a"), 50, GsBoolCallback()); }, "bool false"},
        {"ReportScore", [&] { platform->ReportScore(5, brannoc::NewString("board"), GsBoolCallback()); }, "bool false"},
        {"LoadScores by category",
         [&] { platform->LoadScores(brannoc::NewString("board"), GsArrayCallback(SocialInterfaces::s_ScoresCallback)); },
         "array 0:"},
        {"LoadScores by board", [&] { platform->LoadScores(board, GsBoolCallback()); }, "bool false"},
        {"LoadUsers", [&] { platform->LoadUsers(nullptr, GsArrayCallback(SocialInterfaces::s_UsersCallback)); },
         "array 0:"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        c.request();
        // Taken before Deliver, so the answer can only have come from inside the request call
        // itself and not through the backend's queue.
        EXPECT_EQ(std::vector<std::string>{c.answer}, GsTake());
        EXPECT_EQ(1, GsCount(log, "Must authenticate first"));
        // A second answer would show up here, and a request that had got as far as the service
        // would show up in the journal.
        Deliver();
        EXPECT_TRUE(GsTake().empty());
        EXPECT_TRUE(GKFakeService::TakeJournal().empty());
    }
    {
        LogCapture log;
        // The query has no callback to answer through, so it returns false and logs the same
        // message.
        EXPECT_FALSE(platform->GetLoading(board));
        EXPECT_EQ(1, GsCount(log, "Must authenticate first"));
    }

    // The local user before login: the defaults, the service's profile not asked for.
    LocalUser* user = platform->localUser();
    EXPECT_EQ("0", GsText(user->m_ID));
    EXPECT_EQ("Uninitialized", GsText(user->m_UserName));
    EXPECT_FALSE(user->authenticated());

    // Friends before login: the backend's unauthenticated answer reaches the callback with false.
    platform->LoadFriends(user, GsBoolCallback());
    Deliver();
    EXPECT_EQ(std::vector<std::string>{"bool false"}, GsTake());

    // The screens go through unchecked.
    platform->ShowAchievementsUI();
    EXPECT_EQ("achievements", GKFakeService::PresentedScreen());
    GKFakeService::CloseScreen();
    platform->ShowLeaderboardUI();
    EXPECT_EQ("leaderboard", GKFakeService::PresentedScreen());
    GKFakeService::CloseScreen();
    GameCenterPlatform::ResetAllAchievements(GsBoolCallback());
    Deliver();
    // Checks that exactly one answer came, whatever its value.
    EXPECT_EQ(1u, GsTake().size());
}

TEST_F(GameServiceApiTest, ResultsGoToTheLatestCallback)
{
    GKFakeService::Script& script = GKFakeService::GetScript();
    auto achievement = std::make_shared<GKAchievement>("50orBetter");
    achievement->percentComplete = 100;
    script.achievements = {achievement};
    GameCenterPlatform* platform = SignedIn();
    ASSERT_TRUE(platform->localUser()->authenticated());

    // Two requests before the answers: both answers reach the second callback.
    BrannocMethod* second = gGsOnArray;
    platform->LoadAchievements(GsArrayCallback(SocialInterfaces::s_AchievementsCallback));
    platform->LoadAchievements(brannoc::NewDelegate(SocialInterfaces::s_AchievementsCallback, second));
    Deliver();
    const std::vector<std::string> seen = GsTake();
    ASSERT_EQ(2u, seen.size());
    // Compared up to the date, which this test does not set.
    for (const std::string& line : seen)
        EXPECT_EQ(0u, line.find("array 1: 50orBetter - 100 - True - False - ")) << line;

    // An empty answer is logged before the callback.
    script.achievements.clear();
    {
        LogCapture log;
        platform->LoadAchievements(GsArrayCallback(SocialInterfaces::s_AchievementsCallback));
        Deliver();
        EXPECT_EQ(1, GsCount(log, "No achivevements returned"));
        EXPECT_EQ(std::vector<std::string>{"array 0:"}, GsTake());
    }

    // A result without a stored callback is dropped; the delivery arrays still fill.
    GameCenterPlatform::s_UsersCallback = nullptr;
    // Makes the array of two slots that SetUser then writes into, so the clearing has to come
    // first.
    GameCenterPlatform::ClearUsers(2);
    GcUserProfileData bob{brannoc::NewString("Bob"), brannoc::NewString("G:3"), 0, nullptr};
    GameCenterPlatform::SetUser(bob, 0);
    // With the callback set to null above, this must return without calling anything, although the
    // array now holds Bob.
    GameCenterPlatform::TriggerUsersCallbackWrapper();
    EXPECT_TRUE(GsTake().empty());
    UserProfile* first = *reinterpret_cast<UserProfile**>(ScriptArrayElementAddress(GameCenterPlatform::s_users, 8, 0));
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("Bob", GsText(first->m_UserName));

    // The local user read while the service is signed in but its ID is still "0" is populated.
    GameCenterPlatform::m_LocalUser = LocalUser::New();
    LocalUser* user = platform->localUser();
    EXPECT_EQ("Player", GsText(user->m_UserName));
    EXPECT_EQ("G:1", GsText(user->m_ID));
    EXPECT_TRUE(user->authenticated());
    EXPECT_NE(nullptr, user->m_Image);
}

TEST_F(GameServiceApiTest, DescriptionsAndUserImages)
{
    // The cache is replaced only when its size changes.
    GameCenterPlatform::ClearAchievementDescriptions(2);
    // The reference is kept to compare identity: the same length must give the very same array,
    // not an equal new one.
    BrannocArray* cache = GameCenterPlatform::s_adCache;
    GameCenterPlatform::ClearAchievementDescriptions(2);
    EXPECT_EQ(cache, GameCenterPlatform::s_adCache);
    GameCenterPlatform::ClearAchievementDescriptions(3);
    EXPECT_NE(cache, GameCenterPlatform::s_adCache);
    {
        LogCapture log;
        // The texture is a good one, so the message can only be about the index.
        GameCenterPlatform::SetAchievementDescriptionImage(KE::Texture2D::New(4, 4).Get(), -1);
        EXPECT_EQ(1, GsCount(log, "Achievement description number out of bounds when setting image"));
    }

    // None returned: logged, and the callback gets the empty cache.
    GameCenterPlatform* platform = SignedIn();
    {
        LogCapture log;
        platform->LoadAchievementDescriptions(GsArrayCallback(SocialInterfaces::s_AchievementDescriptionsCallback));
        Deliver();
        EXPECT_EQ(1, GsCount(log, "No achivevement descriptions returned"));
        // The cache had three slots at the start of this test; the count of 0 shows that they are
        // gone by the time the callback runs.
        EXPECT_EQ(std::vector<std::string>{"array 0:"}, GsTake());
    }

    // A null texture at a valid index stores a 76 x 76 one; at the length both messages.
    BrannocArray* users = NewUserProfileArray(1);
    GcUserProfileData ann{brannoc::NewString("Ann"), brannoc::NewString("G:2"), 1, nullptr};
    // The slot needs a profile before an image can be set on it, since the image is read back from
    // that profile below.
    ann.AddToArray(users, 0);
    {
        LogCapture log;
        GameCenterPlatform::SafeSetUserImage(users, nullptr, 0);
        EXPECT_EQ(1, GsCount(log, "Invalid texture when setting user image"));
        // Index 0 is valid, so the message about the number must not appear beside the one about
        // the texture.
        EXPECT_EQ(0, GsCount(log, "User number out of bounds when setting image"));
    }
    UserProfile* stored = *reinterpret_cast<UserProfile**>(ScriptArrayElementAddress(users, sizeof(void*), 0));
    EXPECT_EQ(76076, GsTextureSize(stored->m_Image));
    {
        LogCapture log;
        // The array has one slot, so index 1 is its length. The texture and the index are checked
        // independently, and both are reported.
        GameCenterPlatform::SafeSetUserImage(users, nullptr, 1);
        EXPECT_EQ(1, GsCount(log, "Invalid texture when setting user image"));
        EXPECT_EQ(1, GsCount(log, "User number out of bounds when setting image"));
    }
}

TEST_F(GameServiceApiTest, LeaderboardLoadsFillTheBoardAndDisposeOnce)
{
    GKFakeService::Script& script = GKFakeService::GetScript();
    for (int rank = 1; rank <= 3; ++rank)
    {
        auto score = std::make_shared<GKScore>();
        score->category = "board";
        // The values need more than 32 bits: 5000000001 is 1 * 4294967296 + 705032705, so a lost
        // high half would be noticed in the scores read back.
        score->value = 5000000000LL + rank;
        score->playerID = "G:" + std::to_string(rank);
        score->rank = rank;
        script.scores.push_back(score);
    }
    // This is the score of rank 2, which also comes first in the range asked for below; both
    // checks therefore expect 5000000002.
    script.localPlayerScore = script.scores[1];
    script.leaderboardTitle = "Best runs";
    script.maxRange = 77;
    GameCenterPlatform* platform = SignedIn();

    // Without a user filter: the board's own range and scopes.
    Leaderboard* board = platform->CreateLeaderboard();
    board->id = brannoc::NewString("board");
    // None of these are a new board's defaults, so the journal line can tell the board's own
    // settings from defaults: FriendsOnly appears there as "players 1" and Week as "time 1".
    board->range = Range{2, 5};
    board->userScope = int32_t(UserScope::FriendsOnly);
    board->timeScope = int32_t(TimeScope::Week);
    EXPECT_FALSE(platform->GetLoading(board));
    platform->LoadScores(board, GsBoolCallback());
    Deliver();
    EXPECT_EQ(std::vector<std::string>{"bool true"}, GsTake());
    // The service trims its scores to the range from rank 2.
    ASSERT_EQ(2u, brannoc_array_length(board->m_Scores));
    Score* firstScore = *reinterpret_cast<Score**>(ScriptArrayElementAddress(board->m_Scores, sizeof(void*), 0));
    EXPECT_EQ(5000000002LL, firstScore->value);
    EXPECT_EQ(5000000002LL, board->m_LocalUserScore->value);
    EXPECT_EQ(77u, board->m_MaxRange);
    EXPECT_EQ("Best runs", GsText(board->m_Title));
    EXPECT_FALSE(platform->GetLoading(board));
    EXPECT_EQ(std::vector<std::string>{"loadScores board time 1 players 1 range 2,5"}, GKFakeService::TakeJournal());

    // With a user filter: the first ten in the global scope for those users, with the board's time scope.
    Leaderboard* filtered = platform->CreateLeaderboard();
    filtered->id = brannoc::NewString("board");
    // A filter of one user ID; its presence is what makes LoadScores take the other path. The time
    // scope is left at AllTime, which the journal shows as "time 2".
    filtered->m_UserIDs = brannoc_array_new(brannoc_domain_get(), brannoc::Core().String, 1);
    *reinterpret_cast<BrannocString**>(ScriptArrayElementAddress(filtered->m_UserIDs, sizeof(void*), 0)) =
        brannoc::NewString("G:2");
    platform->LoadScores(filtered, GsBoolCallback());
    Deliver();
    EXPECT_EQ(std::vector<std::string>{"bool true"}, GsTake());
    EXPECT_EQ(std::vector<std::string>{"loadScores board time 2 players 0 range 1,10 G:2"},
              GKFakeService::TakeJournal());

    // Each load made a script GcLeaderboard with its backend request; disposing twice frees once.
    ASSERT_EQ(2, brannoc::ListCount(GameCenterPlatform::m_GcBoards));
    GcLeaderboard* loaded = static_cast<GcLeaderboard*>(brannoc::ListItem(GameCenterPlatform::m_GcBoards, 0));
    EXPECT_TRUE(loaded->Contains(board));
    EXPECT_FALSE(loaded->Contains(filtered));
    EXPECT_NE(nullptr, loaded->m_InternalLeaderboard);
    // Dispose releases the backend request and sets the pointer to null; the second call finds
    // null and has nothing left to free.
    loaded->Dispose();
    EXPECT_EQ(nullptr, loaded->m_InternalLeaderboard);
    loaded->Dispose();
    // The disposed entry is still in the list, so GetLoading has to cope with one that has no
    // backend request and answer false.
    EXPECT_FALSE(platform->GetLoading(board));
    static_cast<GcLeaderboard*>(brannoc::ListItem(GameCenterPlatform::m_GcBoards, 1))->Dispose();

    // A score above 2^31 reaches the service whole; a null category as the empty one; the banner flag as given.
    platform->ReportScore(5000000000LL, nullptr, GsBoolCallback());
    GameCenterPlatform::ShowDefaultAchievementCompletionBanner(true);
    platform->ReportProgress(brannoc::NewString("a"), 100, GsBoolCallback());
    Deliver();
    // The two spaces after reportScore surround the empty category. Reporting progress first loads
    // the achievements and then reports, so the journal has three entries while the callback is
    // called twice, once per request.
    EXPECT_EQ((std::vector<std::string>{"reportScore  5000000000", "loadAchievements", "reportAchievement a 100 banner"}),
              GKFakeService::TakeJournal());
    EXPECT_EQ((std::vector<std::string>{"bool true", "bool true"}), GsTake());

    // A board of another implementation cannot be loaded.
    ExpectRaises([&] { platform->LoadScores(brannoc::NewObject(gGsOtherBoard), GsBoolCallback()); },
                 "System.InvalidCastException", "Specified cast is not valid.");
}
}
