#pragma once

// The script sides of the platform services (Platform/Services): static classes over the native stand-ins. Results
// come back as native-to-script messages to one hidden listener object, made on first use, which hands them to the
// registered callbacks on the main thread, never inside the call that caused them.
#include <cstdint>

#include "KorvaEngine/Camera.h"
#include "KorvaEngine/GameObject.h"

namespace Game
{
enum class RatePromptResult : int32_t
{
    Rated = 0,
    RemindLater = 1,
    Declined = 2
};

struct NativeServices
{
    // The delegate type of the rate prompt's completion: Invoke(RatePromptResult).
    static BrannocClass* s_RatePromptCallbackClass;
    static BrannocClass* s_RatePromptResultClass;

    static void SignIn();
    static bool IsSignedIn();
    // The leaderboard gets value x 100, rounded to the nearest integer.
    static void SubmitScore(const char* leaderboardID, double value);
    static void SubmitAchievement(const char* achievementID, float percent, bool showCompletionNotice);
    static void ShowLeaderboards();
    static void ShowAchievements();
    // Buttons "Rate app", "Later", "No, thanks"; "Rate app" opens the store's rating page of storeID. onClose
    // (may be null) gets the answer.
    static void ShowRatePrompt(const char* title, const char* message, const char* storeID, BrannocDelegate* onClose);
    // The texture's size and format are what the service is given of it.
    static void Share(const char* text, KorvaEngine::Texture* texture, const char* caption);
};

struct AdMediation
{
    // The delegate type of the display listeners: Invoke(string state, string tag).
    static BrannocClass* s_ListenerClass;

    static void Start(const char* publisherID, int32_t flags);
    // Registering a listener replaces the earlier one.
    static void SetBannerListener(BrannocDelegate* listener);
    static void ShowBanner(const char* position);
    static void HideBanner();
    static void DestroyBanner();
    static void FetchInterstitial(const char* tag);
    static void ShowInterstitial(const char* tag);
    static bool IsRewardedAvailable(const char* tag);
    static void FetchRewarded(const char* tag);
    static void SetRewardedListener(BrannocDelegate* listener);
    static void ShowRewarded(const char* tag);
    static void Pause();
    static void Resume();
};

// The listener object's component; the messages' receivers.
struct ServicesListener : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;
    // The listener object's name.
    static constexpr const char* kObjectName = "KorvaServicesListener";

    void OnPluginEvent(BrannocString* text);
    void OnAdEvent(BrannocString* text);
};

void RegisterServiceClientClasses(BrannocImage* image);
}
