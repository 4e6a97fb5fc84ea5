/*
 * Answers platform-service calls from configured outcomes instead of a real service. Service calls
 * add a line to the journal, and some then post a result to the listener object, often one chosen
 * from the outcomes. Journal, outcomes, listener and signed-in flag share one state object behind
 * one mutex. That mutex is not recursive, so helpers that lock it must be called while it is free.
 * Set the outcomes and the listener first: both are read at call time.
 */
#include "Platform/Services/Services.h"

#include <cmath>
#include <mutex>
#include <sstream>

#include "Runtime/Utilities/LogAssert.h"

namespace Services
{
namespace
{
struct ServiceState
{
    std::mutex mutex;
    Outcomes outcomes;
    std::vector<std::string> journal;
    std::string listener;
    bool signedIn = false;
};

// Created on first use and never deleted, so calls made while static objects are being destroyed
// still find a live mutex and journal.
ServiceState& State()
{
    static ServiceState* state = new ServiceState();
    return *state;
}

// Takes the mutex itself, so a caller must not hold it. The lock ends before the console is
// written, which keeps slow output from blocking other threads.
void Record(const std::string& line)
{
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        State().journal.push_back(line);
    }
    printf_console("Services: %s\n", line.c_str());
}

// Constructing a std::string from a null pointer is undefined, so null becomes empty text here.
std::string Text(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

std::string Quoted(const char* text)
{
    return "\"" + Text(text) + "\"";
}

Outcomes CurrentOutcomes()
{
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().outcomes;
}

// Copies the listener name under the lock and posts after releasing it, so code reached from
// KorvaSendMessage can call back into these functions without deadlock. With no listener set the
// message is dropped, not queued for a later one.
void Send(const char* method, const std::string& text)
{
    std::string listener;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        listener = State().listener;
    }
    if (!listener.empty())
        KorvaSendMessage(listener.c_str(), method, text.c_str());
}

// Joins the three fields with bars, for example "banner|show|default". A null tag leaves the last
// field empty, as in "rewarded|failed|"; kind and state must not be null.
void SendAd(const char* kind, const char* state, const char* tag)
{
    Send("OnAdEvent", std::string(kind) + "|" + state + "|" + Text(tag));
}

const char* kDefaultTag = "default";
}

void SetOutcomes(const Outcomes& outcomes)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().outcomes = outcomes;
}

Outcomes GetOutcomes()
{
    return CurrentOutcomes();
}

// Starts from the caller's current values, so items that are not named keep their setting, and a
// repeated key takes the last one: "prompt=later,prompt=rated" gives Rated. The two flags can only
// be switched on here. Matching is exact, so a space after a comma makes the item unknown.
bool ParseOutcomes(const std::string& text, Outcomes* outcomes)
{
    Outcomes parsed = *outcomes;
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ','))
    {
        // Empty items are skipped, so empty text or a doubled comma still succeeds.
        if (item.empty())
            continue;
        if (item == "signed-in")
            parsed.signedIn = true;
        else if (item == "banner-error")
            parsed.bannerError = true;
        else if (item == "prompt=rated")
            parsed.promptAnswer = PromptAnswer::Rated;
        else if (item == "prompt=later")
            parsed.promptAnswer = PromptAnswer::RemindLater;
        else if (item == "prompt=declined")
            parsed.promptAnswer = PromptAnswer::Declined;
        else if (item == "rewarded=complete")
            parsed.rewarded = RewardedOutcome::Complete;
        else if (item == "rewarded=incomplete")
            parsed.rewarded = RewardedOutcome::Incomplete;
        else
        {
            ErrorString(("Services: unknown outcome \"" + item + "\" in \"" + text + "\".").c_str());
            return false;
        }
    }
    *outcomes = parsed;
    return true;
}

std::vector<std::string> Journal()
{
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().journal;
}

void ClearJournal()
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().journal.clear();
}

// Everything is reset under one lock, so no other thread sees a new journal beside old outcomes.
void ResetServices()
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().journal.clear();
    State().outcomes = Outcomes();
    State().listener.clear();
    State().signedIn = false;
}

// Null or empty text removes the listener, which silences all later messages.
void SetListenerObject(const char* objectName)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().listener = Text(objectName);
}

std::string RatingPageURL(const std::string& storeID)
{
    return "store-review://app/id" + storeID;
}

// Copies the configured outcome into the signed-in state. Until this runs, GameServiceIsSignedIn
// keeps its former answer even if SetOutcomes has changed signedIn.
void GameServiceSignIn()
{
    Record("GameService.SignIn");
    const bool signedIn = CurrentOutcomes().signedIn;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        State().signedIn = signedIn;
    }
    Send("OnPluginEvent", signedIn ? "signin|true" : "signin|false");
}

bool GameServiceIsSignedIn()
{
    // Must come before the lock below: Record locks the same mutex, and taking it twice on one
    // thread would hang.
    Record("GameService.IsSignedIn");
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().signedIn;
}

int64_t SubmitScore(const char* leaderboardID, double value)
{
    // Halves round away from zero: 0.125 becomes 12.5 and is sent as 13, and -0.125 as -13.
    const int64_t sent = std::llround(value * 100.0);
    Record("GameService.SubmitScore " + Text(leaderboardID) + " " + std::to_string(sent));
    return sent;
}

void SubmitAchievement(const char* achievementID, float percent, bool showCompletionNotice)
{
    // A stream prints 50 as "50", where std::to_string would journal "50.000000".
    std::ostringstream line;
    line << "GameService.SubmitAchievement " << Text(achievementID) << " " << percent << " "
         << (showCompletionNotice ? "notice" : "silent");
    Record(line.str());
}

void ShowLeaderboards()
{
    Record("GameService.ShowLeaderboards");
}

void ShowAchievements()
{
    Record("GameService.ShowAchievements");
}

void ShowRatePrompt(const char* title, const char* message, const char* storeID)
{
    Record("RatePrompt " + Quoted(title) + " " + Quoted(message) + " " + Text(storeID) + " [" + kRateButton + "|" +
           kLaterButton + "|" + kDeclineButton + "]");
    // The answer is posted during this call, after the journal line. None posts nothing, so script
    // code must cope with a prompt that gets no reply.
    switch (CurrentOutcomes().promptAnswer)
    {
    case PromptAnswer::None:
        break;
    case PromptAnswer::Rated:
        Send("OnPluginEvent", "prompt|rated");
        break;
    case PromptAnswer::RemindLater:
        Send("OnPluginEvent", "prompt|remind-later");
        break;
    case PromptAnswer::Declined:
        Send("OnPluginEvent", "prompt|declined");
        break;
    }
}

void Share(const char* text, int textureWidth, int textureHeight, int textureFormat, const char* caption)
{
    Record("Share " + Quoted(text) + " texture " + std::to_string(textureWidth) + "x" + std::to_string(textureHeight) +
           " format " + std::to_string(textureFormat) + " " + Quoted(caption));
}

void AdsStart(const char* publisherID, int flags)
{
    // A null identifier is logged as length 0.
    Record("Ads.Start publisher-id-length " + std::to_string(Text(publisherID).size()) + " flags " +
           std::to_string(flags));
}

void AdsSetBannerListener()
{
    Record("Ads.SetBannerListener");
}

void AdsShowBanner(const char* position)
{
    Record("Ads.ShowBanner " + Text(position));
    // A configured error replaces the "show" event; the two are not both sent.
    SendAd("banner", CurrentOutcomes().bannerError ? "error" : "show", kDefaultTag);
}

void AdsHideBanner()
{
    Record("Ads.HideBanner");
    SendAd("banner", "hide", kDefaultTag);
}

void AdsDestroyBanner()
{
    Record("Ads.DestroyBanner");
}

void AdsFetchInterstitial(const char* tag)
{
    Record("Ads.FetchInterstitial " + Text(tag));
}

void AdsShowInterstitial(const char* tag)
{
    Record("Ads.ShowInterstitial " + Text(tag));
}

// Uses the same test as AdsFetchRewarded, so both agree while the outcomes stay unchanged. No
// earlier fetch is required.
bool AdsIsRewardedAvailable(const char* tag)
{
    Record("Ads.IsRewardedAvailable " + Text(tag));
    return CurrentOutcomes().rewarded != RewardedOutcome::None;
}

void AdsFetchRewarded(const char* tag)
{
    Record("Ads.FetchRewarded " + Text(tag));
    SendAd("rewarded", CurrentOutcomes().rewarded != RewardedOutcome::None ? "available" : "fetched_failed", tag);
}

void AdsSetRewardedListener()
{
    Record("Ads.SetRewardedListener");
}

void AdsShowRewarded(const char* tag)
{
    Record("Ads.ShowRewarded " + Text(tag));
    // Read once, so a change of outcomes on another thread cannot mix two results in one sequence.
    const RewardedOutcome outcome = CurrentOutcomes().rewarded;
    if (outcome == RewardedOutcome::None)
    {
        SendAd("rewarded", "failed", tag);
        return;
    }
    // The order is fixed: show, then the result, then hide. A failed video sends "failed" alone,
    // so hide cannot be relied on to end every attempt.
    SendAd("rewarded", "show", tag);
    SendAd("rewarded",
           outcome == RewardedOutcome::Complete ? "incentivized_result_complete" : "incentivized_result_incomplete",
           tag);
    SendAd("rewarded", "hide", tag);
}

void AdsPause()
{
    Record("Ads.Pause");
}

void AdsResume()
{
    Record("Ads.Resume");
}
}
