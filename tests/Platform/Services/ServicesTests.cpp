// The service stand-ins: what they journal, what they answer and the messages they send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Services/Services.h"
#include "tests/LogCapture.h"

namespace
{
struct Sent
{
    std::string object, method, text;
    // The defaulted comparison lets whole lists of messages be checked with one EXPECT_EQ.
    bool operator==(const Sent&) const = default;
};
// Shared by the function below and all the tests here, so it has to be cleared before each use.
std::vector<Sent> gSent;
}

// Receives the messages the services send and records them in place of delivering them to a script
// object. The C linkage gives it the plain symbol name. A null message is stored as empty text,
// because a std::string cannot be built from null.
extern "C" void KorvaSendMessage(const char* objectName, const char* methodName, const char* message)
{
    gSent.push_back({objectName, methodName, message != nullptr ? message : ""});
}

namespace
{
using Lines = std::vector<std::string>;

class ServicesTest : public testing::Test
{
protected:
    // The services keep their journal, listener and outcomes between calls, so each test resets
    // them before it starts and again when it ends.
    void SetUp() override
    {
        Services::ResetServices();
        gSent.clear();
    }
    void TearDown() override { Services::ResetServices(); }
};

TEST_F(ServicesTest, EveryScoreIsSentAsTheIntegerTheGameMeant)
{
    // Dividing by 100 is rarely exact in binary: 29 / 100.0 * 100 comes out just below 29, so
    // truncating would send 28. Every score from 1 to 100000 must come back unchanged.
    for (int64_t s = 1; s <= 100000; ++s)
    {
        const int64_t sent = Services::SubmitScore("plivet_leaderBoard", static_cast<double>(s) / 100.0);
        if (sent != s)
        {
            // The loop stops at the first mismatch, so that one rounding fault does not report
            // thousands of failures.
            ADD_FAILURE() << s << " arrived as " << sent;
            break;
        }
    }
    EXPECT_EQ("GameService.SubmitScore plivet_leaderBoard 100000", Services::Journal().back());
    // Halves round away from zero.
    EXPECT_EQ(3, Services::SubmitScore("b", 0.025));
    // -0.025 scales to -2.5 and goes to -3, mirroring the positive case above, where 2.5 goes to
    // 3.
    EXPECT_EQ(-3, Services::SubmitScore("b", -0.025));
}

TEST_F(ServicesTest, CallsAreJournalledInOrderAndResultsGoToTheListener)
{
    Services::SetOutcomes({.signedIn = true});
    Services::GameServiceSignIn(); // no listener yet: nothing sent
    Services::SetListenerObject("L");
    // The sign-in took effect even though no listener was there to be told about it.
    EXPECT_TRUE(Services::GameServiceIsSignedIn());
    Services::SubmitAchievement("50orBetter", 100.0f, true);
    Services::ShowLeaderboards();
    Services::ShowAchievements();
    Services::Share("text", 64, 32, 4, "caption");
    Services::AdsStart("0123456789abcdef0123456789abcdef", 0);
    Services::AdsPause();
    Services::AdsResume();
    Services::AdsFetchInterstitial("default");
    Services::AdsShowInterstitial("default");
    Services::AdsDestroyBanner();
    // The journal is compared as a whole, so an extra, absent or reordered line fails. The
    // advertisement start records only the identifier's length, 32, and the share records the
    // texture's size and format.
    EXPECT_EQ((Lines{"GameService.SignIn", "GameService.IsSignedIn", "GameService.SubmitAchievement 50orBetter 100 notice",
                     "GameService.ShowLeaderboards", "GameService.ShowAchievements",
                     "Share \"text\" texture 64x32 format 4 \"caption\"", "Ads.Start publisher-id-length 32 flags 0",
                     "Ads.Pause", "Ads.Resume", "Ads.FetchInterstitial default", "Ads.ShowInterstitial default",
                     "Ads.DestroyBanner"}),
              Services::Journal());
    // The sign-in's message was dropped, not queued for the listener that was set afterwards. None
    // of the later calls, interstitials included, sends a message.
    EXPECT_TRUE(gSent.empty());
}

TEST_F(ServicesTest, SignInFollowsTheOutcome)
{
    Services::SetListenerObject("L");
    EXPECT_FALSE(Services::GameServiceIsSignedIn());
    Services::GameServiceSignIn();
    EXPECT_FALSE(Services::GameServiceIsSignedIn()) << "not signed in by default";
    // Changing the outcome only decides how the next sign-in ends, so the call has to be made
    // again before the state changes.
    Services::SetOutcomes({.signedIn = true});
    Services::GameServiceSignIn();
    EXPECT_TRUE(Services::GameServiceIsSignedIn());
    // Both attempts report to the listener, the failed one too, so a caller waiting for an answer
    // gets one either way.
    EXPECT_EQ((std::vector<Sent>{{"L", "OnPluginEvent", "signin|false"}, {"L", "OnPluginEvent", "signin|true"}}),
              gSent);
}

TEST_F(ServicesTest, RatePromptShowsItsButtonsAndSendsTheAnswer)
{
    struct Case
    {
        Services::PromptAnswer answer;
        const char* sent; // null: nothing
    };
    const Case cases[] = {
        {Services::PromptAnswer::None, nullptr},
        {Services::PromptAnswer::Rated, "prompt|rated"},
        {Services::PromptAnswer::RemindLater, "prompt|remind-later"},
        {Services::PromptAnswer::Declined, "prompt|declined"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sent != nullptr ? c.sent : "none");
        // The fixture resets once per test, not once per case. Without this the journal and
        // messages of earlier cases would add up and the exact comparisons below would fail.
        Services::ResetServices();
        gSent.clear();
        Services::SetListenerObject("L");
        Services::SetOutcomes({.promptAnswer = c.answer});
        Services::ShowRatePrompt("Title", "Message", "123");
        // The journal line is the same for every answer, since it records what was shown and not
        // what was chosen.
        EXPECT_EQ(Lines{"RatePrompt \"Title\" \"Message\" 123 [Rate app|Later|No, thanks]"}, Services::Journal());
        if (c.sent == nullptr)
            EXPECT_TRUE(gSent.empty());
        else
            EXPECT_EQ((std::vector<Sent>{{"L", "OnPluginEvent", c.sent}}), gSent);
    }
}

TEST_F(ServicesTest, AdvertisementStatesFollowTheOutcomes)
{
    struct Case
    {
        const char* name;
        Services::Outcomes outcomes;
        // The lambdas in the table capture nothing, so they convert to plain function pointers.
        void (*call)();
        Lines sent;
    };
    // Without a rewarded outcome, fetching and showing both report failure. With one, showing
    // sends three messages in a fixed order: show, the result, then hide. Complete and Incomplete
    // differ only in the middle one. The banner messages carry "default" even though the call was
    // given "bottom".
    const Case cases[] = {
        {"banner shown", {}, [] { Services::AdsShowBanner("bottom"); }, {"banner|show|default"}},
        {"banner error", {.bannerError = true}, [] { Services::AdsShowBanner("bottom"); }, {"banner|error|default"}},
        {"banner hidden", {}, [] { Services::AdsHideBanner(); }, {"banner|hide|default"}},
        {"nothing to fetch", {}, [] { Services::AdsFetchRewarded("default"); }, {"rewarded|fetched_failed|default"}},
        {"fetched", {.rewarded = Services::RewardedOutcome::Complete}, [] { Services::AdsFetchRewarded("default"); },
         {"rewarded|available|default"}},
        {"nothing to show", {}, [] { Services::AdsShowRewarded("default"); }, {"rewarded|failed|default"}},
        {"watched", {.rewarded = Services::RewardedOutcome::Complete}, [] { Services::AdsShowRewarded("default"); },
         {"rewarded|show|default", "rewarded|incentivized_result_complete|default", "rewarded|hide|default"}},
        {"skipped", {.rewarded = Services::RewardedOutcome::Incomplete}, [] { Services::AdsShowRewarded("default"); },
         {"rewarded|show|default", "rewarded|incentivized_result_incomplete|default", "rewarded|hide|default"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Services::ResetServices();
        gSent.clear();
        Services::SetListenerObject("L");
        Services::SetOutcomes(c.outcomes);
        c.call();
        Lines texts;
        // The object and method are the same for every message, so they are checked here and only
        // the texts are listed in the table.
        for (const Sent& sent : gSent)
        {
            EXPECT_EQ("L", sent.object);
            EXPECT_EQ("OnAdEvent", sent.method);
            texts.push_back(sent.text);
        }
        EXPECT_EQ(c.sent, texts);
    }
    // Availability depends on whether a rewarded outcome is set, not on how it ends: an
    // advertisement that will be skipped is still available.
    Services::SetOutcomes({});
    EXPECT_FALSE(Services::AdsIsRewardedAvailable("default"));
    Services::SetOutcomes({.rewarded = Services::RewardedOutcome::Incomplete});
    EXPECT_TRUE(Services::AdsIsRewardedAvailable("default"));
}

TEST_F(ServicesTest, ThePublisherIdentifierIsNeverWritten)
{
    const char* id = "0123456789abcdef0123456789abcdef";
    // The capture is set up before the call, so that it sees the lines the call logs.
    LogCapture log;
    Services::AdsStart(id, 0);
    // With no logged line the loop below would check nothing and pass, so at least one is required
    // first.
    ASSERT_FALSE(log.Lines().empty());
    for (const LogCapture::Line& line : log.Lines())
        EXPECT_EQ(std::string::npos, line.text.find(id)) << line.text;
    for (const std::string& line : Services::Journal())
        EXPECT_EQ(std::string::npos, line.find(id)) << line;
}

TEST_F(ServicesTest, OutcomeOptionParses)
{
    struct Case
    {
        const char* text;
        bool ok;
        bool signedIn;
        Services::PromptAnswer prompt;
        bool bannerError;
        Services::RewardedOutcome rewarded;
    };
    using P = Services::PromptAnswer;
    using R = Services::RewardedOutcome;
    // Items are separated by commas, and empty text is valid and gives the defaults. The last row
    // shows that parsing is all or nothing: signed-in is a good item, but the bad value after it
    // leaves every field at its default.
    const Case cases[] = {
        {"", true, false, P::None, false, R::None},
        {"signed-in,rewarded=complete", true, true, P::None, false, R::Complete},
        {"prompt=later,banner-error,rewarded=incomplete", true, false, P::RemindLater, true, R::Incomplete},
        {"prompt=rated", true, false, P::Rated, false, R::None},
        {"prompt=declined,signed-in", true, true, P::Declined, false, R::None},
        {"signed-in,rewarded=maybe", false, false, P::None, false, R::None},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Services::Outcomes outcomes;
        // Each case has its own capture, so an error logged for one cannot satisfy the check of
        // another.
        LogCapture log;
        EXPECT_EQ(c.ok, Services::ParseOutcomes(c.text, &outcomes));
        // The error must be logged exactly when parsing fails; a successful parse must not log it.
        EXPECT_EQ(!c.ok, log.HasError("unknown outcome"));
        EXPECT_EQ(c.signedIn, outcomes.signedIn);
        EXPECT_EQ(c.prompt, outcomes.promptAnswer);
        EXPECT_EQ(c.bannerError, outcomes.bannerError);
        EXPECT_EQ(c.rewarded, outcomes.rewarded);
    }
}
}
