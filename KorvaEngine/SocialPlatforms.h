#pragma once

// KorvaEngine.SocialPlatforms: the social API's enumerations, the platform interface and the records that carry
// users, achievements, scores and leaderboards (implementations in KorvaEngine.SocialPlatforms.Impl). Plain script
// objects, made and read on the main thread.
#include <cstdint>
#include <string>

#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct Texture2D;

namespace SocialPlatforms
{
enum class UserState : int32_t
{
    Online = 0,
    OnlineAndAway = 1,
    OnlineAndBusy = 2,
    Offline = 3,
    Playing = 4
};
enum class UserScope : int32_t
{
    Global = 0,
    FriendsOnly = 1
};
enum class TimeScope : int32_t
{
    Today = 0,
    Week = 1,
    AllTime = 2
};

struct Range
{
    int32_t from;
    int32_t count;
    static BrannocClass* s_Class;
};

// The interfaces; the platform's operations in slot order.
struct SocialInterfaces
{
    static BrannocClass *s_ISocialPlatform, *s_ILocalUser, *s_IUserProfile, *s_IAchievement,
        *s_IAchievementDescription, *s_IScore, *s_ILeaderboard;
    static BrannocClass *s_UserState, *s_UserScope, *s_TimeScope;
    // System.Action<T> of bool and of the record-interface arrays the callbacks take.
    static BrannocClass *s_BoolCallback, *s_AchievementDescriptionsCallback, *s_AchievementsCallback,
        *s_ScoresCallback, *s_UsersCallback;
};

// The standard texts of the enumerations.
std::string UserStateText(int32_t state);
std::string UserScopeText(int32_t scope);
std::string TimeScopeText(int32_t scope);

namespace Impl
{
struct UserProfile : BrannocObject
{
    BrannocString* m_UserName;
    BrannocString* m_ID;
    uint8_t m_IsFriend;
    int32_t m_State;
    Texture2D* m_Image;

    static BrannocClass* s_Class;
    // "Uninitialized", ID "0", no friend, Offline, a new 32 x 32 texture.
    static UserProfile* New();
    static UserProfile* New(BrannocString* name, BrannocString* id, bool isFriend, UserState state, Texture2D* image);
    static void Construct(UserProfile* self);
    void SetUserName(BrannocString* name) { m_UserName = name; }
    void SetUserID(BrannocString* id) { m_ID = id; }
    void SetImage(Texture2D* image) { m_Image = image; }
    // "id - userName - isFriend - state".
    std::string ToString() const;
};

struct LocalUser : UserProfile
{
    BrannocArray* m_Friends; // UserProfile[]
    uint8_t m_Authenticated;
    uint8_t m_Underage;

    static BrannocClass* s_Class;
    static LocalUser* New();
    void SetFriends(BrannocArray* friends) { m_Friends = friends; }
    void SetAuthenticated(bool value) { m_Authenticated = value ? 1 : 0; }
    void SetUnderage(bool value) { m_Underage = value ? 1 : 0; }
    bool authenticated() const { return m_Authenticated != 0; }
};

struct Achievement : BrannocObject
{
    uint8_t m_Completed;
    uint8_t m_Hidden;
    uint64_t m_LastReportedDate; // System.DateTime
    BrannocString* id;
    double percentCompleted;

    static BrannocClass* s_Class;
    static Achievement* New(BrannocString* id, double percentCompleted, bool completed, bool hidden,
                            int64_t lastReportedDateTicks);
    // Not completed, not hidden, the minimum date.
    static Achievement* New(BrannocString* id, double percent);
    // Achievement("unknown", 0).
    static Achievement* New();
    // "id - percentCompleted - completed - hidden - lastReportedDate".
    std::string ToString() const;
};

struct AchievementDescription : BrannocObject
{
    BrannocString* m_Title;
    Texture2D* m_Image;
    BrannocString* m_AchievedDescription;
    BrannocString* m_UnachievedDescription;
    uint8_t m_Hidden;
    int32_t m_Points;
    BrannocString* id;

    static BrannocClass* s_Class;
    static AchievementDescription* New(BrannocString* id, BrannocString* title, Texture2D* image,
                                       BrannocString* achievedDescription, BrannocString* unachievedDescription,
                                       bool hidden, int32_t points);
    void SetImage(Texture2D* image) { m_Image = image; }
    // "id - title - achievedDescription - unachievedDescription - points - hidden".
    std::string ToString() const;
};

struct Score : BrannocObject
{
    uint64_t m_Date; // System.DateTime
    BrannocString* m_FormattedValue;
    BrannocString* m_UserID;
    int32_t m_Rank;
    BrannocString* leaderboardID;
    int64_t value;

    static BrannocClass* s_Class;
    static Score* New(BrannocString* leaderboardID, int64_t value, BrannocString* userID, int64_t dateTicks,
                      BrannocString* formattedValue, int32_t rank);
    // User "0", the local time now, no formatted value, rank -1.
    static Score* New(BrannocString* leaderboardID, int64_t value);
    // "Rank: '…' Value: '…' Category: '…' PlayerID: '…' Date: '…".
    std::string ToString() const;
};

struct Leaderboard : BrannocObject
{
    uint8_t m_Loading;
    Score* m_LocalUserScore;
    uint32_t m_MaxRange;
    BrannocArray* m_Scores; // Score[]
    BrannocString* m_Title;
    BrannocArray* m_UserIDs; // string[]
    BrannocString* id;
    int32_t userScope;
    Range range;
    int32_t timeScope;

    static BrannocClass* s_Class;
    // ID and title "Invalid", range (1, 10), Global, AllTime, a Score("Invalid", 0), empty arrays.
    static Leaderboard* New();
    void SetLocalUserScore(Score* score) { m_LocalUserScore = score; }
    void SetMaxRange(uint32_t maxRange) { m_MaxRange = maxRange; }
    void SetScores(BrannocArray* scores) { m_Scores = scores; }
    void SetTitle(BrannocString* title) { m_Title = title; }
    BrannocArray* GetUserFilter() const { return m_UserIDs; }
    std::string ToString() const;
};

// Arrays of the records (null elements), as the platform and its callbacks hand them.
BrannocArray* NewUserProfileArray(size_t length);
} // namespace Impl

void RegisterSocialPlatforms(BrannocImage* image);
} // namespace SocialPlatforms
} // namespace KorvaEngine
