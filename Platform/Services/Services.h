#pragma once

// Stand-ins for the platform services the game calls: the native-services plug-in (game service, rate prompt,
// sharing) and the advertisement-mediation client. Nothing goes over a network: each call is logged as one line
// and kept in a journal, and results come back as native-to-script messages (KorvaSendMessage) to the listener
// object the script side names, in the next message pass on the main thread. What the services answer (sign-in,
// prompt answer, banner error, rewarded video) is set by tests or by the game option "--services".
#include <cstdint>
#include <string>
#include <vector>

namespace Services
{
enum class PromptAnswer
{
    None, // the prompt stays up: no answer arrives
    Rated,
    RemindLater,
    Declined
};

enum class RewardedOutcome
{
    None, // no video available
    Complete,
    Incomplete
};

struct Outcomes
{
    bool signedIn = false;
    PromptAnswer promptAnswer = PromptAnswer::None;
    bool bannerError = false;
    RewardedOutcome rewarded = RewardedOutcome::None;
};

void SetOutcomes(const Outcomes& outcomes);
Outcomes GetOutcomes();
// Comma-separated items: "signed-in", "banner-error", "prompt=rated|later|declined",
// "rewarded=complete|incomplete". False (outcomes untouched) for an unknown item.
bool ParseOutcomes(const std::string& text, Outcomes* outcomes);

// The calls so far, one line each, oldest first.
std::vector<std::string> Journal();
void ClearJournal();
// Forgets the journal, the outcomes, the listener and the signed-in state.
void ResetServices();

// The game object whose scripts receive the results: "OnPluginEvent" (text "signin|true", "prompt|rated",
// "prompt|remind-later", "prompt|declined") and "OnAdEvent" (text "banner|state|tag" or "rewarded|state|tag").
void SetListenerObject(const char* objectName);

// Plug-in labels and results.
inline constexpr const char* kRateButton = "Rate app";
inline constexpr const char* kLaterButton = "Later";
inline constexpr const char* kDeclineButton = "No, thanks";
// The store's rating page of an application.
std::string RatingPageURL(const std::string& storeID);

// Native-services plug-in.
void GameServiceSignIn();
bool GameServiceIsSignedIn();
// Sends value x 100 rounded to the nearest integer and returns what was sent.
int64_t SubmitScore(const char* leaderboardID, double value);
void SubmitAchievement(const char* achievementID, float percent, bool showCompletionNotice);
void ShowLeaderboards();
void ShowAchievements();
void ShowRatePrompt(const char* title, const char* message, const char* storeID);
void Share(const char* text, int textureWidth, int textureHeight, int textureFormat, const char* caption);

// Advertisement-mediation client. The publisher identifier is a credential: only its length is logged.
void AdsStart(const char* publisherID, int flags);
void AdsSetBannerListener();
void AdsShowBanner(const char* position);
void AdsHideBanner();
void AdsDestroyBanner();
void AdsFetchInterstitial(const char* tag);
void AdsShowInterstitial(const char* tag);
bool AdsIsRewardedAvailable(const char* tag);
void AdsFetchRewarded(const char* tag);
void AdsSetRewardedListener();
void AdsShowRewarded(const char* tag);
void AdsPause();
void AdsResume();
}

// The engine's message queue; resolved when the program links the engine.
extern "C" void KorvaSendMessage(const char* objectName, const char* methodName, const char* message);
