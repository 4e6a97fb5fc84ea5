#pragma once

// The game-service backend for scripts: results of the platform's game service become calls of static methods
// of the script class GameCenterPlatform, at once or through a queue the player loop drains one entry a frame.
#include <cstdint>
#include <memory>
#include <string>

#include <vector>

#include "Runtime/Scripting/Backend/ScriptingTypes.h"

namespace GameCenter
{
// The argument value that stands for "no argument".
constexpr int kGcNoArgument = -1000;

// A queued callback: the static method's name (a constant string, not copied) and its argument.
struct GcCallback
{
    const char* name;
    int value;
};

// Any thread: queues a callback for the main thread.
void TriggerCallbackOnMainThread(const char* name, int value = kGcNoArgument);
// Player loop, once a frame: runs at most one queued callback (a record without a name is dropped).
void ExecuteGameCenterCallbacks();
// Number of queued callbacks (for tests).
size_t GetQueuedCallbackCount();

// Calls the GameCenterPlatform method now, on the calling thread (attached to the script runtime off the main
// thread). Script exceptions are logged.
void InvokeGameCenterCallback(const char* name);
void InvokeGameCenterCallback(const char* name, int value);
void InvokeGameCenterCallback(const char* name, ScriptingArray* array);
void InvokeGameCenterCallback(const char* name, void* record, int value);
void InvokeGameCenterCallbackWithObject(const char* name, ScriptingObject* object, int value);

// The domain callbacks attach other threads to; remembered when the local user is first made.
void RememberScriptingDomain();
ScriptingDomain* GetRememberedScriptingDomain();

// True unless the device's system version compares numerically below version.
bool VerifyOSVersion(const char* version);

// Looks the framework's classes up, once.
void InitGCClasses();
// Supported when the local-player class exists and the system is 4.1 or later.
bool SetGameCenterSupported();
// Forgets the class lookup, the local user, the achievement cache and the banner setting (tests switch the
// service on and off within one process).
void ResetGameCenterForTests();

// Images for scripts: Texture2D script objects (format 5) made from code.
ScriptingObject* GCImageToTexture2D(const void* image);
ScriptingObject* CreateEmptyUserImage();
ScriptingObject* CreateUserImage(const void* image, const void* error);
// A platform array (NSArray of NSString) of a script string array.
std::shared_ptr<void> ScriptingArrayToNSArray(ScriptingArray* array);

class GcLocalUser
{
public:
    static GcLocalUser& GetInstance();

    void Authenticate();
    bool GetAuthenticated() const;
    std::string GetUserName() const;
    std::string GetUserID() const;
    bool GetIsUnderage() const;
    ScriptingObject* GetUserImage();
    void LoadFriends();
    void LoadUsers(ScriptingArray* ids);
    // The same with identifiers at hand (null: none given).
    void LoadUsers(const std::vector<std::string>* ids);

    bool IsSupported() const { return m_Supported; }
    void SetImage(ScriptingObject* image);

private:
    GcLocalUser();
    bool m_Supported = false;
    int m_ImageHandle = 0;
};

namespace GcAchievementDescription
{
void LoadAchievementDescriptions();
void ShowAchievementsUI();
}

namespace GcAchievement
{
void LoadAchievements();
void ReportProgress(const char* identifier, double percent);
void ResetAllAchievements();
void ShowDefaultAchievementBanner(bool show);
// Number of cached achievements, -1 without a cache (for tests).
int GetCachedAchievementCount();
}

namespace GcScore
{
void ReportScore(int64_t value, const char* leaderboardID);
void LoadScores(const char* leaderboardID);
}

class GcLeaderboard
{
public:
    GcLeaderboard();
    ~GcLeaderboard();
    GcLeaderboard(const GcLeaderboard&) = delete;
    GcLeaderboard& operator=(const GcLeaderboard&) = delete;

    void Create();
    void Create(ScriptingArray* playerIDs);
    void Create(const std::vector<std::string>& playerIDs);
    void RegisterManagedSelf(ScriptingObject* object);
    void LoadScores(const char* leaderboardID, int firstRank, int count, int playerScope, int timeScope);
    bool Loading() const;
    static void ShowLeaderboardUI();
    static void ShowLeaderboardUI(const char* leaderboardID, int timeScope);

private:
    std::shared_ptr<void> m_Leaderboard;
    std::shared_ptr<void> m_Target;
};
}
