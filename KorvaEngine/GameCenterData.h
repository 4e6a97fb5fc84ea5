#pragma once

// The game-service records the native side hands to scripts (namespace KorvaEngine.SocialPlatforms.GameCenter):
// flat value records, fields in this order; and the platform class that receives them.
#include <cstdint>

#include "KorvaEngine/SocialPlatforms.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct Texture2D;

struct GcUserProfileData
{
    static BrannocClass* s_Class;
    BrannocString* userName;
    BrannocString* userID;
    int32_t isFriend;
    Texture2D* image;

    // Friend when isFriend is 1; state Offline.
    SocialPlatforms::Impl::UserProfile* ToUserProfile() const;
    // Stores ToUserProfile() at number when 0 <= number < length; else logs the bounds message, stores nothing.
    void AddToArray(BrannocArray*& array, int32_t number) const;
};

struct GcAchievementDescriptionData
{
    static BrannocClass* s_Class;
    BrannocString* m_Identifier;
    BrannocString* m_Title;
    Texture2D* m_Image;
    BrannocString* m_AchievedDescription;
    BrannocString* m_UnachievedDescription;
    int32_t m_Hidden;
    int32_t m_Points;

    SocialPlatforms::Impl::AchievementDescription* ToAchievementDescription() const;
};

struct GcAchievementData
{
    static BrannocClass* s_Class;
    BrannocString* m_Identifier;
    double m_PercentCompleted;
    int32_t m_Completed;
    int32_t m_Hidden;
    // Seconds since 1970-01-01 00:00:00.
    int32_t m_LastReportedDate;

    SocialPlatforms::Impl::Achievement* ToAchievement() const;
};

struct GcScoreData
{
    static BrannocClass* s_Class;
    BrannocString* m_Category;
    // The 64-bit value in two words.
    int32_t m_ValueLow;
    int32_t m_ValueHigh;
    int32_t m_Date;
    BrannocString* m_FormattedValue;
    BrannocString* m_PlayerID;
    int32_t m_Rank;

    // The value is the high word times 2^32 plus the low word taken unsigned.
    int64_t Value() const { return int64_t(uint64_t(uint32_t(m_ValueHigh)) << 32 | uint64_t(uint32_t(m_ValueLow))); }
    SocialPlatforms::Impl::Score* ToScore() const;
};

// The script side of one leaderboard load: the backend's request and the script's leaderboard it fills.
struct GcLeaderboard : BrannocObject
{
    void* m_InternalLeaderboard;
    SocialPlatforms::Impl::Leaderboard* m_GenericLeaderboard;

    static BrannocClass* s_Class;
    static GcLeaderboard* New(SocialPlatforms::Impl::Leaderboard* board);
    // By reference.
    bool Contains(SocialPlatforms::Impl::Leaderboard* board) const { return m_GenericLeaderboard == board; }
    // The backend's deliveries.
    void SetScores(BrannocArray* result);
    void SetLocalScore(const GcScoreData& score);
    void SetMaxRange(uint32_t maxRange);
    void SetTitle(BrannocString* title);
    // Internal calls.
    void Internal_LoadScores(BrannocString* category, int32_t from, int32_t count, int32_t userScope,
                             int32_t timeScope);
    void Internal_LoadScoresWithUsers(BrannocString* category, int32_t timeScope, BrannocArray* userIDs);
    bool Loading();
    void Dispose();
};

// The social platform over the game-service backend. Requests remember the script's callback in a static slot and
// start the backend's work; the backend delivers results through the static entry points below, by name.
struct GameCenterPlatform : BrannocObject
{
    static BrannocClass* s_Class;

    // Statics, in their script order.
    static BrannocDelegate* s_AuthenticateCallback;
    static BrannocDelegate* s_FriendsCallback;
    static BrannocDelegate* s_AchievementDescriptionLoaderCallback;
    static BrannocDelegate* s_AchievementLoaderCallback;
    static BrannocDelegate* s_ProgressCallback;
    static BrannocDelegate* s_ScoreCallback;
    static BrannocDelegate* s_ScoreLoaderCallback;
    static BrannocDelegate* s_LeaderboardCallback;
    static BrannocDelegate* s_UsersCallback;
    static BrannocArray* s_adCache;
    static BrannocArray* s_friends;
    static BrannocArray* s_users;
    static BrannocDelegate* s_ResetAchievements;
    static SocialPlatforms::Impl::LocalUser* m_LocalUser;
    static BrannocObject* m_GcBoards;

    static GameCenterPlatform* New();

    // The social-platform operations.
    void Authenticate(BrannocObject* user, BrannocDelegate* callback);
    void LoadFriends(BrannocObject* user, BrannocDelegate* callback);
    SocialPlatforms::Impl::LocalUser* localUser();
    void LoadAchievementDescriptions(BrannocDelegate* callback);
    void ReportProgress(BrannocString* id, double progress, BrannocDelegate* callback);
    void LoadAchievements(BrannocDelegate* callback);
    void ReportScore(int64_t score, BrannocString* board, BrannocDelegate* callback);
    void LoadScores(BrannocString* category, BrannocDelegate* callback);
    // A board of another implementation raises InvalidCastException.
    void LoadScores(BrannocObject* board, BrannocDelegate* callback);
    bool GetLoading(BrannocObject* board);
    void ShowAchievementsUI();
    void ShowLeaderboardUI();
    void LoadUsers(BrannocArray* userIds, BrannocDelegate* callback);
    SocialPlatforms::Impl::Leaderboard* CreateLeaderboard();
    SocialPlatforms::Impl::Achievement* CreateAchievement();
    static void ShowLeaderboardUI(BrannocString* leaderboardID, int32_t timeScope);
    static void ShowDefaultAchievementCompletionBanner(bool value);
    static void ResetAllAchievements(BrannocDelegate* callback);

    // The backend's entry points.
    static void AuthenticateCallbackWrapper(int32_t result);
    static void ClearFriends(int32_t size);
    static void SetFriends(const GcUserProfileData& data, int32_t number);
    static void SetFriendImage(Texture2D* texture, int32_t number);
    static void TriggerFriendsCallbackWrapper(int32_t result);
    // The same; the backend's unauthenticated friends answer calls it by this name.
    static void FriendsCallbackWrapper(int32_t result);
    static void ClearUsers(int32_t size);
    static void SetUser(const GcUserProfileData& data, int32_t number);
    static void SetUserImage(Texture2D* texture, int32_t number);
    static void TriggerUsersCallbackWrapper();
    static void ClearAchievementDescriptions(int32_t size);
    static void SetAchievementDescription(const GcAchievementDescriptionData& data, int32_t number);
    static void SetAchievementDescriptionImage(Texture2D* texture, int32_t number);
    static void TriggerAchievementDescriptionCallback();
    static void AchievementCallbackWrapper(BrannocArray* result);
    static void ProgressCallbackWrapper(bool success);
    static void ScoreCallbackWrapper(bool success);
    static void ScoreLoaderCallbackWrapper(BrannocArray* result);
    static void LeaderboardCallbackWrapper(bool success);
    static void TriggerResetAchievementCallback(bool result);

    // Helpers.
    // The local user, made on first use and populated at the first read while the service reports authenticated.
    static SocialPlatforms::Impl::LocalUser* GetLocalUser();
    static bool VerifyAuthentication();
    static void PopulateLocalUser();
    static void SafeClearArray(BrannocArray*& array, int32_t size);
    static void SafeSetUserImage(BrannocArray*& array, Texture2D* texture, int32_t number);
    // Forgets every static (tests run several players in one process).
    static void ResetStatics();
};

void RegisterGameCenterData(BrannocImage* image);
}
