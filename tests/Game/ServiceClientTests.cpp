// The script sides of the service stand-ins: results reach the callbacks in the next message pass on the main
// thread, never inside the call that caused them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Game/Kits/ServiceClients.h"
#include "KitTestSupport.h"
#include "Platform/Services/Services.h"
#include "PlatformDependent/iPhonePlayer/iPhoneWWW.h"

namespace
{
// Written by the static handlers below and read by the tests. Entries keep their order of arrival,
// so comparing the whole vector checks order and count as well as text.
std::vector<std::string> gHeard;

// A value argument arrives as a pointer to the value, so the enum is read through an int32_t
// pointer. The string arguments of the ad handlers are the object pointers themselves.
BrannocObject* OnPromptClosed(BrannocObject*, void** args)
{
    gHeard.push_back("prompt " + std::to_string(*static_cast<int32_t*>(args[0])));
    return nullptr;
}
// Writes the handler's letter, then both arguments in order, as in "A show default". OnAdB differs
// only in its letter, which lets a test tell which of two listeners was called.
BrannocObject* OnAdA(BrannocObject*, void** args)
{
    gHeard.push_back("A " + Utf8(static_cast<BrannocString*>(args[0])) + " " + Utf8(static_cast<BrannocString*>(args[1])));
    return nullptr;
}
BrannocObject* OnAdB(BrannocObject*, void** args)
{
    gHeard.push_back("B " + Utf8(static_cast<BrannocString*>(args[0])) + " " + Utf8(static_cast<BrannocString*>(args[1])));
    return nullptr;
}

// Set by RegisterServiceTestClasses, which has to run before Handler looks up a method on it.
BrannocClass* gSinkClass = nullptr;
}

namespace KitTests
{
// Gives the handlers a script class, so that delegates can be made from them like from any script
// method. RatePromptResult is looked up by name in the same image and so must already be defined
// there.
void RegisterServiceTestClasses(BrannocImage* image)
{
    gSinkClass = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "ServiceSink"});
    BrannocType* stringType = brannoc_class_get_type(brannoc::Core().String);
    BrannocType* resultType = brannoc_class_get_type(brannoc_class_from_name(image, "", "RatePromptResult"));
    brannoc::AddMethod(gSinkClass, {.name = "OnPromptClosed",
                                    .thunk = &OnPromptClosed,
                                    .parameters = {resultType},
                                    .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(gSinkClass, {.name = "OnAdA",
                                    .thunk = &OnAdA,
                                    .parameters = {stringType, stringType},
                                    .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(gSinkClass, {.name = "OnAdB",
                                    .thunk = &OnAdB,
                                    .parameters = {stringType, stringType},
                                    .flags = brannoc::kMethodStatic});
}
}

namespace
{
using Strings = std::vector<std::string>;

class ServiceClientTest : public KitTests::KitTest
{
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        Services::ResetServices();
        RecordRequestedURLs(true);
        gHeard.clear();
    }
    void TearDown() override
    {
        Services::ResetServices();
        RecordRequestedURLs(false);
        KitTest::TearDown();
    }
    // Finds the handler by name and parameter count, so the count must match its registration: 1
    // for OnPromptClosed, 2 for OnAdA and OnAdB. The methods are static, so the delegate is given
    // no target object.
    static BrannocDelegate* Handler(BrannocClass* delegateClass, const char* method, int parameters)
    {
        return brannoc::NewDelegate(delegateClass, brannoc_class_get_method_from_name(gSinkClass, method, parameters));
    }
};

TEST_F(ServiceClientTest, PromptAnswersArriveInTheNextPass)
{
    struct Case
    {
        Services::PromptAnswer answer;
        Game::RatePromptResult result;
        bool opensRatingPage;
    };
    const Case cases[] = {
        {Services::PromptAnswer::Rated, Game::RatePromptResult::Rated, true},
        {Services::PromptAnswer::RemindLater, Game::RatePromptResult::RemindLater, false},
        {Services::PromptAnswer::Declined, Game::RatePromptResult::Declined, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.result));
        gHeard.clear();
        // Cleared for each case, so that the page opened for Rated is not counted again for
        // RemindLater.
        ClearRequestedURLs();
        Services::SetOutcomes({.promptAnswer = c.answer});
        Game::NativeServices::ShowRatePrompt("Do you like Plivet?", "Please rate", "12345",
                                             Handler(Game::NativeServices::s_RatePromptCallbackClass,
                                                     "OnPromptClosed", 1));
        EXPECT_TRUE(gHeard.empty()) << "never inside the call";
        Step();
        // The handler logs the enum's number, so the expected text is built from the number of
        // c.result.
        EXPECT_EQ(Strings{"prompt " + std::to_string(static_cast<int>(c.result))}, gHeard);
        ASSERT_EQ(c.opensRatingPage ? 1u : 0u, GetRequestedURLs().size());
        if (c.opensRatingPage)
        {
            EXPECT_NE(std::string::npos, std::string(GetRequestedURLs()[0].c_str()).find("12345"));
        }
        // A second pass must add nothing: the answer is delivered once and not kept in the queue.
        Step();
        EXPECT_EQ(1u, gHeard.size());
    }
}

TEST_F(ServiceClientTest, GameServiceCallsReachTheJournalInOrder)
{
    // This query is journaled too, which is why IsSignedIn appears both before and after SignIn in
    // the expected list.
    EXPECT_FALSE(Game::NativeServices::IsSignedIn());
    Services::SetOutcomes({.signedIn = true});
    Game::NativeServices::SignIn();
    EXPECT_TRUE(Game::NativeServices::IsSignedIn());
    // The score goes in as 12.34 and is journaled as 1234, in hundredths.
    Game::NativeServices::SubmitScore("plivet_leaderBoard", 1234 / 100.0);
    Game::NativeServices::SubmitAchievement("1000Rounds", 100.0f, true);
    Game::NativeServices::ShowLeaderboards();
    // The null texture is journaled as size 0x0 with format 0.
    Game::NativeServices::Share("My score", nullptr, "caption");
    EXPECT_EQ((Strings{"GameService.IsSignedIn", "GameService.SignIn", "GameService.IsSignedIn",
                       "GameService.SubmitScore plivet_leaderBoard 1234",
                       "GameService.SubmitAchievement 1000Rounds 100 notice", "GameService.ShowLeaderboards",
                       "Share \"My score\" texture 0x0 format 0 \"caption\""}),
              Services::Journal());
    Step();
}

TEST_F(ServiceClientTest, BannerErrorReachesTheListenerOnce)
{
    Services::SetOutcomes({.bannerError = true});
    Game::AdMediation::Start("0123456789abcdef0123456789abcdef", 0);
    Game::AdMediation::SetBannerListener(Handler(Game::AdMediation::s_ListenerClass, "OnAdA", 2));
    Game::AdMediation::ShowBanner("bottom");
    EXPECT_TRUE(gHeard.empty());
    // Three passes but one expected entry, so an error repeated in a later pass would fail the
    // test. The entry carries the tag "default", not the position "bottom" given to ShowBanner.
    Steps(3);
    EXPECT_EQ(Strings{"A error default"}, gHeard);
}

TEST_F(ServiceClientTest, RewardedResultsReachTheListener)
{
    for (auto outcome : {Services::RewardedOutcome::Complete, Services::RewardedOutcome::Incomplete})
    {
        gHeard.clear();
        Services::SetOutcomes({.rewarded = outcome});
        Game::AdMediation::SetRewardedListener(Handler(Game::AdMediation::s_ListenerClass, "OnAdA", 2));
        ASSERT_TRUE(Game::AdMediation::IsRewardedAvailable("default"));
        Game::AdMediation::ShowRewarded("default");
        Step();
        const std::string result = outcome == Services::RewardedOutcome::Complete ? "incentivized_result_complete"
                                                                                  : "incentivized_result_incomplete";
        // A single pass delivers all three messages, with the result between show and hide.
        EXPECT_EQ((Strings{"A show default", "A " + result + " default", "A hide default"}), gHeard);
    }
}

TEST_F(ServiceClientTest, ARegisteredListenerReplacesTheEarlierOne)
{
    Game::AdMediation::SetRewardedListener(Handler(Game::AdMediation::s_ListenerClass, "OnAdA", 2));
    // The same handler is registered twice on purpose: if listeners added up, the one fetch below
    // would log two "A" lines.
    Game::AdMediation::SetRewardedListener(Handler(Game::AdMediation::s_ListenerClass, "OnAdA", 2));
    Game::AdMediation::FetchRewarded("default");
    Step();
    EXPECT_EQ(Strings{"A fetched_failed default"}, gHeard);
    gHeard.clear();
    // With a different handler, a single "B" line shows that the new listener is called and the
    // old one no longer is.
    Game::AdMediation::SetRewardedListener(Handler(Game::AdMediation::s_ListenerClass, "OnAdB", 2));
    Game::AdMediation::FetchRewarded("default");
    Step();
    EXPECT_EQ(Strings{"B fetched_failed default"}, gHeard);
}
}
