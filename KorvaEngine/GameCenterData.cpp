/*
 * Bridges the Game Center backend and script code: requests leave through named internal calls,
 * and answers come back through static entry points registered as script methods. A request stores
 * its delegate in a static slot and then makes the call; the matching callback wrapper later
 * invokes that delegate. Friends, users and achievement descriptions arrive piecemeal, so an array
 * is sized first, then filled by index, then delivered by a trigger. Achievements and scores
 * arrive as whole arrays of plain records and are converted to script objects.
 * RegisterGameCenterData has to run first, since the allocations use the class pointers it sets.
 */
#include "KorvaEngine/GameCenterData.h"

#include <atomic>

#include "KorvaEngine/Debug.h"
#include "KorvaEngine/InternalCall.h"
#include "KorvaEngine/Sprite.h"

namespace KorvaEngine
{
namespace SocialImpl = SocialPlatforms::Impl;

// Set during registration and left alone by ResetStatics, which clears only the callbacks, arrays,
// local user and board list declared after them.
BrannocClass* GcUserProfileData::s_Class = nullptr;
BrannocClass* GcAchievementDescriptionData::s_Class = nullptr;
BrannocClass* GcAchievementData::s_Class = nullptr;
BrannocClass* GcScoreData::s_Class = nullptr;
BrannocClass* GameCenterPlatform::s_Class = nullptr;
BrannocClass* GcLeaderboard::s_Class = nullptr;
// One slot per kind of request, holding the delegate of the latest call. A second request of the
// same kind made before the first is answered replaces the delegate, and a slot keeps its value
// after its callback has run.
BrannocDelegate* GameCenterPlatform::s_AuthenticateCallback = nullptr;
BrannocDelegate* GameCenterPlatform::s_FriendsCallback = nullptr;
BrannocDelegate* GameCenterPlatform::s_AchievementDescriptionLoaderCallback = nullptr;
BrannocDelegate* GameCenterPlatform::s_AchievementLoaderCallback = nullptr;
BrannocDelegate* GameCenterPlatform::s_ProgressCallback = nullptr;
BrannocDelegate* GameCenterPlatform::s_ScoreCallback = nullptr;
BrannocDelegate* GameCenterPlatform::s_ScoreLoaderCallback = nullptr;
BrannocDelegate* GameCenterPlatform::s_LeaderboardCallback = nullptr;
BrannocDelegate* GameCenterPlatform::s_UsersCallback = nullptr;
// Delivery arrays, filled by index from the backend. They are null until a Clear call or
// GcEnsureStatics creates them, so the code that indexes them tests for null first.
BrannocArray* GameCenterPlatform::s_adCache = nullptr;
BrannocArray* GameCenterPlatform::s_friends = nullptr;
BrannocArray* GameCenterPlatform::s_users = nullptr;
BrannocDelegate* GameCenterPlatform::s_ResetAchievements = nullptr;
// Shared by all platform objects; created on first use by GetLocalUser or PopulateLocalUser,
// whichever runs first.
SocialPlatforms::Impl::LocalUser* GameCenterPlatform::m_LocalUser = nullptr;
// Script list of GcLeaderboard wrappers. The board overload of LoadScores appends to it and
// GetLoading searches it.
BrannocObject* GameCenterPlatform::m_GcBoards = nullptr;

namespace
{
const char kNamespace[] = "KorvaEngine.SocialPlatforms.GameCenter";

// Defines T as a script value type with the size and alignment of the C++ struct. The match
// matters because arrays of these records hold them inline and GcValueAt steps through them by
// sizeof(T).
template<class T>
BrannocClass* DefineRecord(BrannocImage* image, const char* name)
{
    T::s_Class = brannoc::DefineClass(image, {.nameSpace = kNamespace,
                                              .name = name,
                                              .flags = brannoc::kClassValueType,
                                              .size = sizeof(T),
                                              .alignment = alignof(T)});
    return T::s_Class;
}

// Takes the offset from the C++ member itself, so reordering the struct moves the script field
// with it. The type passed must still have the width of the member, because nothing here compares
// the two.
template<class T, class M>
void Field(BrannocClass* klass, const char* name, BrannocClass* type, M T::*member)
{
    brannoc::AddField(klass, {.name = name, .type = brannoc_class_get_type(type), .offset = brannoc::FieldOffset(member)});
}
}


namespace
{

void GcLog(const char* text)
{
    Debug::Log(brannoc::NewString(text));
}

// Converts Unix seconds to DateTime ticks of 100 ns, 10,000,000 to the second. One day, 86,400
// seconds, adds 864,000,000,000 to the 1970 base. The widening to int64 has to come before the
// multiplication: in 32 bits the product would already overflow at 215 seconds. Negative input
// gives a time before 1970.
int64_t GcDateTicks(int32_t secondsSince1970)
{
    return brannoc::kDateTimeTicks1970 + int64_t(secondsSince1970) * 10000000;
}

// The delivery arrays and the board list start empty.
void GcEnsureStatics()
{
    // Each static is tested on its own, so arrays already delivered by the backend are kept and
    // only the missing ones are created. The board overload of LoadScores and GetLoading call this
    // because they need m_GcBoards to exist.
    if (GameCenterPlatform::s_adCache == nullptr)
        GameCenterPlatform::s_adCache = brannoc_array_new(brannoc_domain_get(), SocialImpl::AchievementDescription::s_Class, 0);
    if (GameCenterPlatform::s_friends == nullptr)
        GameCenterPlatform::s_friends = SocialImpl::NewUserProfileArray(0);
    if (GameCenterPlatform::s_users == nullptr)
        GameCenterPlatform::s_users = SocialImpl::NewUserProfileArray(0);
    if (GameCenterPlatform::m_GcBoards == nullptr)
        GameCenterPlatform::m_GcBoards = brannoc::NewList(GcLeaderboard::s_Class);
}

// Value-type arguments go to a delegate as a pointer to the value, so the bool is first stored as
// one byte, 0 or 1, in a local that lives until the call returns.
void GcCallBool(BrannocDelegate* callback, bool value)
{
    uint8_t flag = value ? 1 : 0;
    void* args[] = {&flag};
    brannoc::InvokeDelegate(callback, args);
}

// Reference arguments go in as the object pointer itself, unlike the value in GcCallBool; taking
// the address of the variable here would hand the delegate the wrong thing.
void GcCallArray(BrannocDelegate* callback, BrannocArray* array)
{
    void* args[] = {array};
    brannoc::InvokeDelegate(callback, args);
}

// A length of 0 is valid and gives the empty array that callers receive when a request is refused.
// For reference element types the slots start null and the caller fills them.
BrannocArray* GcNewArray(BrannocClass* elementClass, size_t length)
{
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), elementClass, length);
    if (array == nullptr)
        brannoc::RaiseNew("System", "OutOfMemoryException", "");
    return array;
}

// For arrays of object references: the stride is the size of one reference, whatever T is. The
// result is a reference to the slot, so it can be read or assigned. There is no bounds check;
// callers compare the index with the length first.
template<class T>
T*& GcArraySlot(BrannocArray* array, size_t index)
{
    return *reinterpret_cast<T**>(ScriptArrayElementAddress(array, kScriptReferenceSize, index));
}

// For arrays of value-type records, which lie inline with a stride of sizeof(T). Using GcArraySlot
// on such an array would read record bytes as a pointer. The index is unchecked here too.
template<class T>
T& GcValueAt(BrannocArray* array, size_t index)
{
    return *reinterpret_cast<T*>(ScriptArrayElementAddress(array, sizeof(T), index));
}

// Counts a null array as empty, which lets callers loop or compare lengths without a separate
// test. Callers that must treat null as an error test for it before calling this.
size_t GcLength(BrannocArray* array)
{
    return array != nullptr ? brannoc_array_length(array) : 0;
}

// The internal calls of the platform.
template<class R, class... A>
R GcPlatformCall(std::atomic<void*>& slot, const char* name, A... args)
{
    // The function pointer type is built from R and the argument types as deduced, so the C++ type
    // of each argument fixes the native signature: an int passed where the backend takes a double
    // would call it wrongly. Each wrapper below pairs one static slot with one name, and a new
    // call needs its own pair.
    return CallInternal<R (*)(A...)>(slot, name, args...);
}

// Joins adjacent string literals, so NAME has to be a literal too: "Internal_UserName" becomes the
// class prefix followed by that name. The result must match the backend's registered name exactly.
#define KORVA_GC_CALL(NAME) "KorvaEngine.SocialPlatforms.GameCenter.GameCenterPlatform::" NAME

void Internal_Authenticate()
{
    static std::atomic<void*> slot{nullptr};
    GcPlatformCall<void>(slot, KORVA_GC_CALL("Internal_Authenticate"));
}

bool Internal_Authenticated()
{
    static std::atomic<void*> slot{nullptr};
    // The backend's boolean is received as one byte and compared with 0, so any nonzero byte
    // counts as true.
    return GcPlatformCall<uint8_t>(slot, KORVA_GC_CALL("Internal_Authenticated")) != 0;
}

BrannocString* Internal_UserName()
{
    static std::atomic<void*> slot{nullptr};
    return GcPlatformCall<BrannocString*>(slot, KORVA_GC_CALL("Internal_UserName"));
}

BrannocString* Internal_UserID()
{
    static std::atomic<void*> slot{nullptr};
    return GcPlatformCall<BrannocString*>(slot, KORVA_GC_CALL("Internal_UserID"));
}

bool Internal_Underage()
{
    static std::atomic<void*> slot{nullptr};
    return GcPlatformCall<uint8_t>(slot, KORVA_GC_CALL("Internal_Underage")) != 0;
}

Texture2D* Internal_UserImage()
{
    static std::atomic<void*> slot{nullptr};
    return GcPlatformCall<Texture2D*>(slot, KORVA_GC_CALL("Internal_UserImage"));
}

void Internal_LoadFriends()
{
    static std::atomic<void*> slot{nullptr};
    GcPlatformCall<void>(slot, KORVA_GC_CALL("Internal_LoadFriends"));
}

void Internal_LoadUsers(BrannocArray* userIds)
{
    static std::atomic<void*> slot{nullptr};
    GcPlatformCall<void>(slot, KORVA_GC_CALL("Internal_LoadUsers"), userIds);
}

void Internal_LoadAchievementDescriptions()
{
    static std::atomic<void*> slot{nullptr};
    GcPlatformCall<void>(slot, KORVA_GC_CALL("Internal_LoadAchievementDescriptions"));
}

void Internal_LoadAchievements()
{
    static std::atomic<void*> slot{nullptr};
    GcPlatformCall<void>(slot, KORVA_GC_CALL("Internal_LoadAchievements"));
}

void Internal_ReportProgress(BrannocString* id, double progress)
{
    static std::atomic<void*> slot{nullptr};
    GcPlatformCall<void>(slot, KORVA_GC_CALL("Internal_ReportProgress"), id, progress);
}

void Internal_ReportScore(int64_t score, BrannocString* category)
{
    static std::atomic<void*> slot{nullptr};
    GcPlatformCall<void>(slot, KORVA_GC_CALL("Internal_ReportScore"), score, category);
}

void Internal_LoadScores(BrannocString* category)
{
    static std::atomic<void*> slot{nullptr};
    GcPlatformCall<void>(slot, KORVA_GC_CALL("Internal_LoadScores"), category);
}

void Internal_ShowAchievementsUI()
{
    static std::atomic<void*> slot{nullptr};
    GcPlatformCall<void>(slot, KORVA_GC_CALL("Internal_ShowAchievementsUI"));
}

void Internal_ShowLeaderboardUI()
{
    static std::atomic<void*> slot{nullptr};
    GcPlatformCall<void>(slot, KORVA_GC_CALL("Internal_ShowLeaderboardUI"));
}

// The time scope crosses as a plain int32, the same form in which the registered script method
// reads its enum argument.
void Internal_ShowSpecificLeaderboardUI(BrannocString* leaderboardID, int32_t timeScope)
{
    static std::atomic<void*> slot{nullptr};
    GcPlatformCall<void>(slot, KORVA_GC_CALL("Internal_ShowSpecificLeaderboardUI"), leaderboardID, timeScope);
}

void Internal_ResetAllAchievements()
{
    static std::atomic<void*> slot{nullptr};
    GcPlatformCall<void>(slot, KORVA_GC_CALL("Internal_ResetAllAchievements"));
}

void Internal_ShowDefaultAchievementBanner(bool value)
{
    static std::atomic<void*> slot{nullptr};
    // Sent as a byte of exactly 0 or 1, so that the deduced native parameter is uint8_t, matching
    // how booleans are received above.
    GcPlatformCall<void>(slot, KORVA_GC_CALL("Internal_ShowDefaultAchievementBanner"), uint8_t(value ? 1 : 0));
}
#undef KORVA_GC_CALL

#define KORVA_GC_BOARD_CALL(NAME) "KorvaEngine.SocialPlatforms.GameCenter.GcLeaderboard::" NAME
} // namespace

// Records.

SocialImpl::UserProfile* GcUserProfileData::ToUserProfile() const
{
    // Only the value 1 marks a friend; any other number, including other nonzero ones, gives
    // false. The record has no field for presence, so every profile made here starts as Offline.
    return SocialImpl::UserProfile::New(userName, userID, isFriend == 1, SocialPlatforms::UserState::Offline, image);
}

// Stores the converted profile at the given index. A null array, a negative index or one at or
// past the length is logged and the record is dropped, so the array must have been sized
// beforehand. With length 3, indexes 0 to 2 are stored and 3 is logged. The sign is tested before
// the cast, which would turn -1 into a huge index.
void GcUserProfileData::AddToArray(BrannocArray*& array, int32_t number) const
{
    if (array != nullptr && number >= 0 && size_t(number) < brannoc_array_length(array))
        GcArraySlot<SocialImpl::UserProfile>(array, size_t(number)) = ToUserProfile();
    else
        GcLog("Index number out of bounds when setting user data");
}

SocialImpl::AchievementDescription* GcAchievementDescriptionData::ToAchievementDescription() const
{
    // Here any nonzero m_Hidden means hidden, unlike the comparison with 1 used for isFriend.
    return SocialImpl::AchievementDescription::New(m_Identifier, m_Title, m_Image, m_AchievedDescription, m_UnachievedDescription,
                                       m_Hidden != 0, m_Points);
}

SocialImpl::Achievement* GcAchievementData::ToAchievement() const
{
    // Both flags are true for any nonzero value. The date is in Unix seconds in the record and
    // becomes ticks on the way into the script object.
    return SocialImpl::Achievement::New(m_Identifier, m_PercentCompleted, m_Completed != 0, m_Hidden != 0,
                            GcDateTicks(m_LastReportedDate));
}

SocialImpl::Score* GcScoreData::ToScore() const
{
    // The order of arguments follows Score::New, not the record: the player comes before the date,
    // and the formatted text before the rank.
    return SocialImpl::Score::New(m_Category, Value(), m_PlayerID, GcDateTicks(m_Date), m_FormattedValue, m_Rank);
}

// GcLeaderboard

GcLeaderboard* GcLeaderboard::New(SocialImpl::Leaderboard* board)
{
    // Wraps a script leaderboard for one backend request. The board may be null here, which is why
    // the setters below test m_GenericLeaderboard before forwarding to it.
    GcLeaderboard* leaderboard = brannoc::New<GcLeaderboard>(s_Class);
    if (leaderboard == nullptr)
        brannoc::RaiseNew("System", "OutOfMemoryException", "");
    leaderboard->m_GenericLeaderboard = board;
    return leaderboard;
}

// Converts the backend's inline records into an array of Score objects and gives it to the wrapped
// board. A null result counts as length 0, so the board then receives an empty array instead of
// keeping its earlier scores. Without a board nothing is converted.
void GcLeaderboard::SetScores(BrannocArray* result)
{
    if (m_GenericLeaderboard == nullptr)
        return;
    const size_t count = GcLength(result);
    BrannocArray* scores = GcNewArray(SocialImpl::Score::s_Class, count);
    for (size_t i = 0; i < count; ++i)
        GcArraySlot<SocialImpl::Score>(scores, i) = GcValueAt<GcScoreData>(result, i).ToScore();
    m_GenericLeaderboard->SetScores(scores);
}

// Converts the single record only when there is a board to receive it.
void GcLeaderboard::SetLocalScore(const GcScoreData& score)
{
    if (m_GenericLeaderboard != nullptr)
        m_GenericLeaderboard->SetLocalUserScore(score.ToScore());
}

void GcLeaderboard::SetMaxRange(uint32_t maxRange)
{
    if (m_GenericLeaderboard != nullptr)
        m_GenericLeaderboard->SetMaxRange(maxRange);
}

void GcLeaderboard::SetTitle(BrannocString* title)
{
    if (m_GenericLeaderboard != nullptr)
        m_GenericLeaderboard->SetTitle(title);
}

// Requests scores by range. The wrapper itself goes first in the argument list, as instance
// internal calls take their object there; the remaining order is part of the native signature and
// must stay as it is.
void GcLeaderboard::Internal_LoadScores(BrannocString* category, int32_t from, int32_t count, int32_t userScope,
                                        int32_t timeScope)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(GcLeaderboard*, BrannocString*, int32_t, int32_t, int32_t, int32_t)>(
        slot, KORVA_GC_BOARD_CALL("Internal_LoadScores"), this, category, from, count, userScope, timeScope);
}

// Requests the scores of given users. Unlike the range form it takes no range and no user scope,
// and the time scope comes before the list of IDs.
void GcLeaderboard::Internal_LoadScoresWithUsers(BrannocString* category, int32_t timeScope, BrannocArray* userIDs)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(GcLeaderboard*, BrannocString*, int32_t, BrannocArray*)>(
        slot, KORVA_GC_BOARD_CALL("Internal_LoadScoresWithUsers"), this, category, timeScope, userIDs);
}

bool GcLeaderboard::Loading()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(GcLeaderboard*)>(slot, KORVA_GC_BOARD_CALL("Loading"), this) != 0;
}

// Reached both from script and from the finalizer, so a board that script has already disposed
// comes through here once more when it is collected.
void GcLeaderboard::Dispose()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(GcLeaderboard*)>(slot, KORVA_GC_BOARD_CALL("Dispose"), this);
}
#undef KORVA_GC_BOARD_CALL

// GameCenterPlatform

GameCenterPlatform* GameCenterPlatform::New()
{
    GameCenterPlatform* platform = brannoc::New<GameCenterPlatform>(s_Class);
    if (platform == nullptr)
        brannoc::RaiseNew("System", "OutOfMemoryException", "");
    return platform;
}

// Gate for the requests that need a signed-in user. It reads the flag cached on the local user,
// after GetLocalUser has had the chance to refresh it, and logs on failure. Callers then answer
// their callback at once with false or an empty array, so a refused request still gets a reply.
bool GameCenterPlatform::VerifyAuthentication()
{
    if (!GetLocalUser()->authenticated())
    {
        GcLog("Must authenticate first");
        return false;
    }
    return true;
}

// Copies the backend's current state into the one shared LocalUser. The object is updated in place
// rather than replaced, so script code that already holds it sees the new values. It is created
// here if needed because an authentication answer can arrive before anyone has asked for the local
// user.
void GameCenterPlatform::PopulateLocalUser()
{
    if (m_LocalUser == nullptr)
        m_LocalUser = SocialImpl::LocalUser::New();
    m_LocalUser->SetAuthenticated(Internal_Authenticated());
    m_LocalUser->SetUserName(Internal_UserName());
    m_LocalUser->SetUserID(Internal_UserID());
    m_LocalUser->SetUnderage(Internal_Underage());
    m_LocalUser->SetImage(Internal_UserImage());
}

// The user argument is ignored, as there is a single local user. The delegate is stored before the
// internal call so that it is already in place should the backend answer during that call; the
// other requests keep the same order.
void GameCenterPlatform::Authenticate(BrannocObject*, BrannocDelegate* callback)
{
    s_AuthenticateCallback = callback;
    Internal_Authenticate();
}

// Makes no authentication check of its own, unlike most requests below. The answer comes through
// TriggerFriendsCallbackWrapper.
void GameCenterPlatform::LoadFriends(BrannocObject*, BrannocDelegate* callback)
{
    s_FriendsCallback = callback;
    Internal_LoadFriends();
}

SocialImpl::LocalUser* GameCenterPlatform::localUser()
{
    return GetLocalUser();
}

// Returns the shared user, creating it on first use.
SocialImpl::LocalUser* GameCenterPlatform::GetLocalUser()
{
    if (m_LocalUser == nullptr)
        m_LocalUser = SocialImpl::LocalUser::New();
    // An ID of "0" marks a user not yet filled in. When the backend reports a sign-in and the ID
    // is still "0", the details are fetched now; once a different ID is stored, this path leaves
    // the cached values alone and only a new authentication answer refreshes them. Testing the
    // backend first avoids the string conversion while signed out.
    if (Internal_Authenticated() && brannoc::ToUTF8(m_LocalUser->m_ID) == "0")
        PopulateLocalUser();
    return m_LocalUser;
}

void GameCenterPlatform::LoadAchievementDescriptions(BrannocDelegate* callback)
{
    if (!VerifyAuthentication())
    {
        // The empty array has the element class that the success path delivers, so the callback
        // can treat both answers alike.
        GcCallArray(callback, GcNewArray(SocialImpl::AchievementDescription::s_Class, 0));
        return;
    }
    s_AchievementDescriptionLoaderCallback = callback;
    Internal_LoadAchievementDescriptions();
}

// On success the answer comes through ProgressCallbackWrapper. When refused, the callback gets
// false immediately, before this method returns, and the stored delegate of an earlier request is
// left untouched.
void GameCenterPlatform::ReportProgress(BrannocString* id, double progress, BrannocDelegate* callback)
{
    if (!VerifyAuthentication())
    {
        GcCallBool(callback, false);
        return;
    }
    s_ProgressCallback = callback;
    Internal_ReportProgress(id, progress);
}

// The answer arrives whole in AchievementCallbackWrapper, which converts the records before
// calling the delegate.
void GameCenterPlatform::LoadAchievements(BrannocDelegate* callback)
{
    if (!VerifyAuthentication())
    {
        GcCallArray(callback, GcNewArray(SocialImpl::Achievement::s_Class, 0));
        return;
    }
    s_AchievementLoaderCallback = callback;
    Internal_LoadAchievements();
}

// The score and board swap no places on the way to the backend, but the backend's name for the
// board is the category.
void GameCenterPlatform::ReportScore(int64_t score, BrannocString* board, BrannocDelegate* callback)
{
    if (!VerifyAuthentication())
    {
        GcCallBool(callback, false);
        return;
    }
    s_ScoreCallback = callback;
    Internal_ReportScore(score, board);
}

// Loads scores by category name. They go to the callback as an array through
// ScoreLoaderCallbackWrapper, whereas the overload below puts them into the board and reports only
// success or failure.
void GameCenterPlatform::LoadScores(BrannocString* category, BrannocDelegate* callback)
{
    if (!VerifyAuthentication())
    {
        GcCallArray(callback, GcNewArray(SocialImpl::Score::s_Class, 0));
        return;
    }
    s_ScoreLoaderCallback = callback;
    Internal_LoadScores(category);
}

// Loads scores into a given leaderboard. The board is wrapped in a GcLeaderboard, which the
// backend call receives and whose setters pass scores, title and range on to the board; the
// callback then gets just a bool through LeaderboardCallbackWrapper.
void GameCenterPlatform::LoadScores(BrannocObject* board, BrannocDelegate* callback)
{
    if (!VerifyAuthentication())
    {
        GcCallBool(callback, false);
        return;
    }
    s_LeaderboardCallback = callback;
    // The parameter is typed as an interface on the script side, so an object of another class
    // could be passed; the check makes the static_cast below valid. Null passes, as it does in a
    // managed cast, and is caught further down.
    if (board != nullptr && !brannoc_class_is_subclass_of(brannoc_object_get_class(board), SocialImpl::Leaderboard::s_Class, 0))
        brannoc::RaiseNew("System", "InvalidCastException", "Specified cast is not valid.");
    SocialImpl::Leaderboard* generic = static_cast<SocialImpl::Leaderboard*>(board);
    GcLeaderboard* leaderboard = GcLeaderboard::New(generic);
    // Has to come before ListAdd, because m_GcBoards is null until the first call and again after
    // ResetStatics.
    GcEnsureStatics();
    brannoc::ListAdd(m_GcBoards, leaderboard);
    // The next line dereferences the board, so this relies on RaiseNew leaving the function.
    if (generic == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "");
    // A non-empty user filter takes priority and the board's range and user scope are then not
    // sent. With a filter of two IDs the backend gets the ID, time scope and filter; with a null
    // or empty filter it gets the ID, from, count, user scope and time scope.
    BrannocArray* filter = generic->GetUserFilter();
    if (GcLength(filter) > 0)
        leaderboard->Internal_LoadScoresWithUsers(generic->id, generic->timeScope, filter);
    else
        leaderboard->Internal_LoadScores(generic->id, generic->range.from, generic->range.count, generic->userScope,
                                         generic->timeScope);
}

// Finds the wrapper made for this board by LoadScores and asks the backend about it. A board that
// was never loaded gives false, and so does a call without authentication, which also writes the
// log message each time.
bool GameCenterPlatform::GetLoading(BrannocObject* board)
{
    if (!VerifyAuthentication())
        return false;
    GcEnsureStatics();
    const int32_t count = brannoc::ListCount(m_GcBoards);
    for (int32_t i = 0; i < count; ++i)
    {
        GcLeaderboard* leaderboard = static_cast<GcLeaderboard*>(brannoc::ListItem(m_GcBoards, i));
        if (leaderboard != nullptr && leaderboard->Contains(static_cast<SocialImpl::Leaderboard*>(board)))
            return leaderboard->Loading();
    }
    return false;
}

// Goes straight to the backend with no authentication check, as do the other methods that show its
// interface.
void GameCenterPlatform::ShowAchievementsUI()
{
    Internal_ShowAchievementsUI();
}

void GameCenterPlatform::ShowLeaderboardUI()
{
    Internal_ShowLeaderboardUI();
}

// The profiles are collected in s_users and delivered by TriggerUsersCallbackWrapper.
void GameCenterPlatform::LoadUsers(BrannocArray* userIds, BrannocDelegate* callback)
{
    if (!VerifyAuthentication())
    {
        GcCallArray(callback, SocialImpl::NewUserProfileArray(0));
        return;
    }
    s_UsersCallback = callback;
    Internal_LoadUsers(userIds);
}

// Gives a plain script leaderboard with no backend object behind it; the GcLeaderboard wrapper
// appears only when its scores are loaded.
SocialImpl::Leaderboard* GameCenterPlatform::CreateLeaderboard()
{
    return SocialImpl::Leaderboard::New();
}

SocialImpl::Achievement* GameCenterPlatform::CreateAchievement()
{
    return SocialImpl::Achievement::New();
}

void GameCenterPlatform::ShowLeaderboardUI(BrannocString* leaderboardID, int32_t timeScope)
{
    Internal_ShowSpecificLeaderboardUI(leaderboardID, timeScope);
}

void GameCenterPlatform::ShowDefaultAchievementCompletionBanner(bool value)
{
    Internal_ShowDefaultAchievementBanner(value);
}

// Static and without an authentication check; the answer comes through
// TriggerResetAchievementCallback.
void GameCenterPlatform::ResetAllAchievements(BrannocDelegate* callback)
{
    s_ResetAchievements = callback;
    Internal_ResetAllAchievements();
}

// Entry points.

void GameCenterPlatform::AuthenticateCallbackWrapper(int32_t result)
{
    // Without a stored callback the local user is not refreshed here either; GetLocalUser can
    // still fill it in later.
    if (s_AuthenticateCallback == nullptr)
        return;
    // Runs before the callback, so that script code reading the local user inside it sees the new
    // sign-in state. It runs for failed results as well. Only a result of 1 is reported as
    // success.
    PopulateLocalUser();
    GcCallBool(s_AuthenticateCallback, result == 1);
}

// First step of a friends delivery: sizes the array that SetFriends and SetFriendImage then index.
void GameCenterPlatform::ClearFriends(int32_t size)
{
    SafeClearArray(s_friends, size);
}

void GameCenterPlatform::ClearUsers(int32_t size)
{
    SafeClearArray(s_users, size);
}

void GameCenterPlatform::SetFriends(const GcUserProfileData& data, int32_t number)
{
    data.AddToArray(s_friends, number);
}

void GameCenterPlatform::SetUser(const GcUserProfileData& data, int32_t number)
{
    data.AddToArray(s_users, number);
}

// Must follow SetFriends for the same index, because the image is set on the profile already in
// the slot.
void GameCenterPlatform::SetFriendImage(Texture2D* texture, int32_t number)
{
    SafeSetUserImage(s_friends, texture, number);
}

void GameCenterPlatform::SetUserImage(Texture2D* texture, int32_t number)
{
    SafeSetUserImage(s_users, texture, number);
}

// Last step of a friends delivery. The friends are put on the local user first, so the callback
// can read them there, and this happens whatever the result is and even when no callback is
// stored.
void GameCenterPlatform::TriggerFriendsCallbackWrapper(int32_t result)
{
    if (s_friends != nullptr)
        GetLocalUser()->SetFriends(s_friends);
    if (s_FriendsCallback != nullptr)
        GcCallBool(s_FriendsCallback, result == 1);
}

void GameCenterPlatform::FriendsCallbackWrapper(int32_t result)
{
    TriggerFriendsCallbackWrapper(result);
}

// The callback receives s_users as it stands, with no success flag; slots that SetUser did not
// fill remain null in it.
void GameCenterPlatform::TriggerUsersCallbackWrapper()
{
    if (s_UsersCallback != nullptr)
        GcCallArray(s_UsersCallback, s_users);
}

// Sizes the cache for the descriptions that follow. An array of the right length is kept with its
// old entries, which SetAchievementDescription then overwrites; any other length gets a new array
// of nulls. With 4 cached, size 4 keeps the array and size 6 replaces it. A negative size gives a
// new empty array.
void GameCenterPlatform::ClearAchievementDescriptions(int32_t size)
{
    if (s_adCache == nullptr || GcLength(s_adCache) != size_t(size < 0 ? 0 : size) || size < 0)
        s_adCache = GcNewArray(SocialImpl::AchievementDescription::s_Class, size_t(size < 0 ? 0 : size));
}

void GameCenterPlatform::SetAchievementDescription(const GcAchievementDescriptionData& data, int32_t number)
{
    // Raises on a bad index, where AddToArray for user profiles only logs, so an exception from
    // here means the cache was not sized to cover this number.
    if (s_adCache == nullptr || number < 0 || size_t(number) >= GcLength(s_adCache))
        brannoc::RaiseNew("System", "IndexOutOfRangeException", "Index was outside the bounds of the array.");
    GcArraySlot<SocialImpl::AchievementDescription>(s_adCache, size_t(number)) = data.ToAchievementDescription();
}

void GameCenterPlatform::SetAchievementDescriptionImage(Texture2D* texture, int32_t number)
{
    // A bad index is only logged, since a missing image leaves the description usable. An index in
    // range whose slot is still empty raises instead, so the description has to be set before its
    // image.
    if (s_adCache == nullptr || number < 0 || size_t(number) >= GcLength(s_adCache))
    {
        GcLog("Achievement description number out of bounds when setting image");
        return;
    }
    SocialImpl::AchievementDescription* description = GcArraySlot<SocialImpl::AchievementDescription>(s_adCache, size_t(number));
    if (description == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "");
    description->SetImage(texture);
}

// Last step of a descriptions delivery. An empty cache is logged but still delivered, so the
// requester gets an answer; with a null cache the callback is not called.
void GameCenterPlatform::TriggerAchievementDescriptionCallback()
{
    if (s_AchievementDescriptionLoaderCallback == nullptr || s_adCache == nullptr)
        return;
    if (GcLength(s_adCache) == 0)
        GcLog("No achivevement descriptions returned");
    GcCallArray(s_AchievementDescriptionLoaderCallback, s_adCache);
}

void GameCenterPlatform::AchievementCallbackWrapper(BrannocArray* result)
{
    // Comes before the null check, so a null result raises only when someone is waiting for it.
    if (s_AchievementLoaderCallback == nullptr)
        return;
    if (result == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "");
    const size_t count = GcLength(result);
    if (count == 0)
        GcLog("No achivevements returned");
    // A fresh array is built each time, so the callback's array is not shared with a later
    // delivery. An empty result is logged and still delivered as an empty array.
    BrannocArray* achievements = GcNewArray(SocialImpl::Achievement::s_Class, count);
    for (size_t i = 0; i < count; ++i)
        GcArraySlot<SocialImpl::Achievement>(achievements, i) = GcValueAt<GcAchievementData>(result, i).ToAchievement();
    GcCallArray(s_AchievementLoaderCallback, achievements);
}

void GameCenterPlatform::ProgressCallbackWrapper(bool success)
{
    if (s_ProgressCallback != nullptr)
        GcCallBool(s_ProgressCallback, success);
}

void GameCenterPlatform::ScoreCallbackWrapper(bool success)
{
    if (s_ScoreCallback != nullptr)
        GcCallBool(s_ScoreCallback, success);
}

// Same path as AchievementCallbackWrapper, with GcScoreData records becoming Score objects, but an
// empty result is delivered without a log message.
void GameCenterPlatform::ScoreLoaderCallbackWrapper(BrannocArray* result)
{
    if (s_ScoreLoaderCallback == nullptr)
        return;
    if (result == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "");
    const size_t count = GcLength(result);
    BrannocArray* scores = GcNewArray(SocialImpl::Score::s_Class, count);
    for (size_t i = 0; i < count; ++i)
        GcArraySlot<SocialImpl::Score>(scores, i) = GcValueAt<GcScoreData>(result, i).ToScore();
    GcCallArray(s_ScoreLoaderCallback, scores);
}

// Carries only the outcome of the board load; the scores reach the board separately through
// GcLeaderboard::SetScores.
void GameCenterPlatform::LeaderboardCallbackWrapper(bool success)
{
    if (s_LeaderboardCallback != nullptr)
        GcCallBool(s_LeaderboardCallback, success);
}

void GameCenterPlatform::TriggerResetAchievementCallback(bool result)
{
    if (s_ResetAchievements != nullptr)
        GcCallBool(s_ResetAchievements, result);
}

// Makes the array exactly the requested length. An array that already has it is kept, entries
// included, so despite the name old profiles stay until they are overwritten. With 5 profiles
// held, size 5 keeps the array, size 2 gives a new one with 2 null slots, and size -1 gives a new
// empty one. The array is taken by reference so the static itself is replaced.
void GameCenterPlatform::SafeClearArray(BrannocArray*& array, int32_t size)
{
    const size_t length = size_t(size < 0 ? 0 : size);
    if (array == nullptr || GcLength(array) != length || size < 0)
        array = SocialImpl::NewUserProfileArray(length);
}

// Sets the image on a profile already stored in the array. A bad index is logged and ignored; an
// index in range with an empty slot raises, since the profile has to be delivered before its
// image.
void GameCenterPlatform::SafeSetUserImage(BrannocArray*& array, Texture2D* texture, int32_t number)
{
    if (texture == nullptr)
    {
        GcLog("Invalid texture when setting user image");
        // A missing texture is replaced by a new 76 by 76 one, so the profile never gets a null
        // image from here. This precedes the index check, so the substitute is made even when the
        // index is then refused.
        texture = Texture2D::New(76, 76).Get();
    }
    if (array == nullptr || number < 0 || size_t(number) >= GcLength(array))
    {
        GcLog("User number out of bounds when setting image");
        return;
    }
    SocialImpl::UserProfile* profile = GcArraySlot<SocialImpl::UserProfile>(array, size_t(number));
    if (profile == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "");
    profile->SetImage(texture);
}

// Drops the session state so that a new session starts as on first use. Class pointers are kept,
// and the local user, arrays and board list are created again on demand. An answer to an earlier
// request that arrives afterwards finds no delegate and is ignored.
void GameCenterPlatform::ResetStatics()
{
    s_AuthenticateCallback = s_FriendsCallback = s_AchievementDescriptionLoaderCallback = nullptr;
    s_AchievementLoaderCallback = s_ProgressCallback = s_ScoreCallback = s_ScoreLoaderCallback = nullptr;
    s_LeaderboardCallback = s_UsersCallback = s_ResetAchievements = nullptr;
    s_adCache = s_friends = s_users = nullptr;
    m_LocalUser = nullptr;
    m_GcBoards = nullptr;
}

namespace
{
BrannocType* GcType(BrannocClass* klass)
{
    return brannoc_class_get_type(klass);
}

// Shared registration helper. A null return class stands for a method that returns nothing, which
// is why GcType is not called on it. The overrides are the interface methods this one implements,
// and the thunk unpacks the raw argument array.
void GcMethod(BrannocClass* klass, const char* name, brannoc::MethodThunk thunk, BrannocClass* returnClass,
              std::vector<BrannocType*> parameters, uint32_t flags = 0, std::vector<BrannocMethod*> overrides = {})
{
    brannoc::AddMethod(klass, {.name = name,
                               .thunk = thunk,
                               .returnType = returnClass != nullptr ? GcType(returnClass) : nullptr,
                               .parameters = std::move(parameters),
                               .flags = flags,
                               .overrides = std::move(overrides)});
}

// Gives a script static field the address of the C++ static, so both sides use the same storage
// and a write on either is seen by the other.
void GcStatic(BrannocClass* klass, const char* name, BrannocClass* type, void* address)
{
    brannoc::AddField(klass, {.name = name,
                              .type = GcType(type),
                              .attributes = BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_STATIC,
                              .staticAddress = address});
}

// Reads just the first byte of the argument, not the whole cell. Value-type arguments arrive as a
// pointer to the value.
bool GcArgBool(void* arg)
{
    return *static_cast<uint8_t*>(arg) != 0;
}

int32_t GcArgInt(void* arg)
{
    return *static_cast<int32_t*>(arg);
}

// Disposes the backend request of a dropped leaderboard (the base class has no finalizer of its own).
void GcLeaderboardFinalize(BrannocObject* self)
{
    static_cast<GcLeaderboard*>(self)->Dispose();
}

// Registers the leaderboard wrapper. It needs the classes of Leaderboard and GcScoreData to be set
// already, because both appear in the field and parameter types below.
void RegisterGcLeaderboard(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = kNamespace,
                                                       .name = "GcLeaderboard",
                                                       .size = sizeof(GcLeaderboard),
                                                       .finalizer = &GcLeaderboardFinalize});
    GcLeaderboard::s_Class = klass;
    brannoc::AddField(klass, {.name = "m_InternalLeaderboard",
                              .type = GcType(core.IntPtr),
                              .attributes = BRANNOC_FIELD_PRIVATE,
                              .offset = brannoc::FieldOffset(&GcLeaderboard::m_InternalLeaderboard)});
    brannoc::AddField(klass, {.name = "m_GenericLeaderboard",
                              .type = GcType(SocialImpl::Leaderboard::s_Class),
                              .attributes = BRANNOC_FIELD_PRIVATE,
                              .offset = brannoc::FieldOffset(&GcLeaderboard::m_GenericLeaderboard)});
    // Sets the same field as GcLeaderboard::New, so a wrapper made through the script constructor
    // ends up with the same board link.
    GcMethod(klass, ".ctor", [](BrannocObject* self, void** args) -> BrannocObject* {
        static_cast<GcLeaderboard*>(self)->m_GenericLeaderboard = static_cast<SocialImpl::Leaderboard*>(args[0]);
        return nullptr;
    }, nullptr, {GcType(SocialImpl::Leaderboard::s_Class)});
    GcMethod(klass, "Contains", [](BrannocObject* self, void** args) -> BrannocObject* {
        return brannoc::BoxBool(static_cast<GcLeaderboard*>(self)->Contains(static_cast<SocialImpl::Leaderboard*>(args[0])));
    }, core.Boolean, {GcType(SocialImpl::Leaderboard::s_Class)});
    GcMethod(klass, "SetScores", [](BrannocObject* self, void** args) -> BrannocObject* {
        static_cast<GcLeaderboard*>(self)->SetScores(static_cast<BrannocArray*>(args[0]));
        return nullptr;
    }, nullptr, {GcType(brannoc_array_class_get(GcScoreData::s_Class, 1))});
    // The parameter is by reference, so args[0] already points at the record and is dereferenced
    // without unboxing. SetScores above takes an array of the same records instead.
    GcMethod(klass, "SetLocalScore", [](BrannocObject* self, void** args) -> BrannocObject* {
        static_cast<GcLeaderboard*>(self)->SetLocalScore(*static_cast<GcScoreData*>(args[0]));
        return nullptr;
    }, nullptr, {brannoc_class_get_byref_type(GcScoreData::s_Class)});
    // The backend hands the value boxed.
    GcMethod(klass, "SetMaxRange", [](BrannocObject* self, void** args) -> BrannocObject* {
        // The declared type is a plain UInt32, yet the argument is handled as an object and
        // unboxed, unlike the value arguments elsewhere. A null object leaves the range unchanged.
        BrannocObject* boxed = static_cast<BrannocObject*>(args[0]);
        if (boxed != nullptr)
            static_cast<GcLeaderboard*>(self)->SetMaxRange(brannoc::Unbox<uint32_t>(boxed));
        return nullptr;
    }, nullptr, {GcType(core.UInt32)});
    GcMethod(klass, "SetTitle", [](BrannocObject* self, void** args) -> BrannocObject* {
        static_cast<GcLeaderboard*>(self)->SetTitle(static_cast<BrannocString*>(args[0]));
        return nullptr;
    }, nullptr, {GcType(core.String)});
    GcMethod(klass, "Loading", [](BrannocObject* self, void**) -> BrannocObject* {
        return brannoc::BoxBool(static_cast<GcLeaderboard*>(self)->Loading());
    }, core.Boolean, {});
    GcMethod(klass, "Dispose", [](BrannocObject* self, void**) -> BrannocObject* {
        static_cast<GcLeaderboard*>(self)->Dispose();
        return nullptr;
    }, nullptr, {});
}

// The interface's operation of a name and parameter count.
BrannocMethod* GcSlot(const char* name, int parameters)
{
    // Scans the interface by name and parameter count and returns the first match, or null if
    // there is none. The count separates overloads such as a ShowLeaderboardUI with none and with
    // two parameters, but not the two forms of LoadScores, which both take two.
    BrannocClass* platform = SocialPlatforms::SocialInterfaces::s_ISocialPlatform;
    for (void* iterator = nullptr; BrannocMethod* method = brannoc_class_get_methods(platform, &iterator);)
        if (std::string(brannoc_method_get_name(method)) == name && brannoc_method_get_param_count(method) == parameters)
            return method;
    return nullptr;
}

GameCenterPlatform* GcSelf(BrannocObject* self)
{
    return static_cast<GameCenterPlatform*>(self);
}

BrannocDelegate* GcCallbackArg(void* arg)
{
    return static_cast<BrannocDelegate*>(arg);
}

// Registers the platform class, its static fields and three groups of methods: the interface
// implementation, static methods for scripts, and static entry points for the backend. The
// interface, delegate and record classes used as types here must be registered beforehand.
void RegisterGameCenterPlatform(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = kNamespace,
                                                       .name = "GameCenterPlatform",
                                                       .interfaces = {SocialPlatforms::SocialInterfaces::s_ISocialPlatform},
                                                       .size = sizeof(GameCenterPlatform)});
    GameCenterPlatform::s_Class = klass;
    BrannocClass* boolCallback = SocialPlatforms::SocialInterfaces::s_BoolCallback;
    BrannocClass* userProfiles = brannoc_array_class_get(SocialImpl::UserProfile::s_Class, 1);
    // The field types have to agree with what the wrappers deliver: bool callbacks are invoked by
    // GcCallBool and the array callbacks by GcCallArray.
    GcStatic(klass, "s_AuthenticateCallback", boolCallback, &GameCenterPlatform::s_AuthenticateCallback);
    GcStatic(klass, "s_FriendsCallback", boolCallback, &GameCenterPlatform::s_FriendsCallback);
    GcStatic(klass, "s_AchievementDescriptionLoaderCallback", SocialPlatforms::SocialInterfaces::s_AchievementDescriptionsCallback,
             &GameCenterPlatform::s_AchievementDescriptionLoaderCallback);
    GcStatic(klass, "s_AchievementLoaderCallback", SocialPlatforms::SocialInterfaces::s_AchievementsCallback,
             &GameCenterPlatform::s_AchievementLoaderCallback);
    GcStatic(klass, "s_ProgressCallback", boolCallback, &GameCenterPlatform::s_ProgressCallback);
    GcStatic(klass, "s_ScoreCallback", boolCallback, &GameCenterPlatform::s_ScoreCallback);
    GcStatic(klass, "s_ScoreLoaderCallback", SocialPlatforms::SocialInterfaces::s_ScoresCallback, &GameCenterPlatform::s_ScoreLoaderCallback);
    GcStatic(klass, "s_LeaderboardCallback", boolCallback, &GameCenterPlatform::s_LeaderboardCallback);
    GcStatic(klass, "s_UsersCallback", SocialPlatforms::SocialInterfaces::s_UsersCallback, &GameCenterPlatform::s_UsersCallback);
    GcStatic(klass, "s_adCache", brannoc_array_class_get(SocialImpl::AchievementDescription::s_Class, 1), &GameCenterPlatform::s_adCache);
    GcStatic(klass, "s_friends", userProfiles, &GameCenterPlatform::s_friends);
    GcStatic(klass, "s_users", userProfiles, &GameCenterPlatform::s_users);
    GcStatic(klass, "s_ResetAchievements", boolCallback, &GameCenterPlatform::s_ResetAchievements);
    GcStatic(klass, "m_LocalUser", SocialImpl::LocalUser::s_Class, &GameCenterPlatform::m_LocalUser);
    // The list type is built from GcLeaderboard::s_Class, which is why the leaderboard is
    // registered before the platform.
    GcStatic(klass, "m_GcBoards", brannoc::GenericListClass(GcLeaderboard::s_Class), &GameCenterPlatform::m_GcBoards);

    BrannocType* boolCallbackType = GcType(boolCallback);
    BrannocType* localUserType = GcType(SocialPlatforms::SocialInterfaces::s_ILocalUser);
    BrannocType* boardType = GcType(SocialPlatforms::SocialInterfaces::s_ILeaderboard);
    BrannocType* stringType = GcType(core.String);
    BrannocType* intType = GcType(core.Int32);
    BrannocType* boolType = GcType(core.Boolean);
    const uint32_t kStatic = brannoc::kMethodStatic;
    const uint32_t kVirtual = brannoc::kMethodVirtual;

    // Nothing to initialise, as the platform's state is all in statics.
    GcMethod(klass, ".ctor", [](BrannocObject*, void**) -> BrannocObject* { return nullptr; }, nullptr, {});
    // The interface's operations, in its slot order.
    GcMethod(klass, "Authenticate", [](BrannocObject* self, void** args) -> BrannocObject* {
        GcSelf(self)->Authenticate(static_cast<BrannocObject*>(args[0]), GcCallbackArg(args[1]));
        return nullptr;
    }, nullptr, {localUserType, boolCallbackType}, kVirtual, {GcSlot("Authenticate", 2)});
    GcMethod(klass, "LoadFriends", [](BrannocObject* self, void** args) -> BrannocObject* {
        GcSelf(self)->LoadFriends(static_cast<BrannocObject*>(args[0]), GcCallbackArg(args[1]));
        return nullptr;
    }, nullptr, {localUserType, boolCallbackType}, kVirtual, {GcSlot("LoadFriends", 2)});
    GcMethod(klass, "get_localUser", [](BrannocObject* self, void**) -> BrannocObject* {
        return GcSelf(self)->localUser();
    }, SocialPlatforms::SocialInterfaces::s_ILocalUser, {}, kVirtual, {GcSlot("get_localUser", 0)});
    GcMethod(klass, "LoadAchievementDescriptions", [](BrannocObject* self, void** args) -> BrannocObject* {
        GcSelf(self)->LoadAchievementDescriptions(GcCallbackArg(args[0]));
        return nullptr;
    }, nullptr, {GcType(SocialPlatforms::SocialInterfaces::s_AchievementDescriptionsCallback)}, kVirtual,
       {GcSlot("LoadAchievementDescriptions", 1)});
    GcMethod(klass, "ReportProgress", [](BrannocObject* self, void** args) -> BrannocObject* {
        // Shows the argument convention of the thunks: the string and the delegate are object
        // pointers used as they are, while the double is reached through a pointer.
        GcSelf(self)->ReportProgress(static_cast<BrannocString*>(args[0]), *static_cast<double*>(args[1]),
                                     GcCallbackArg(args[2]));
        return nullptr;
    }, nullptr, {stringType, GcType(core.Double), boolCallbackType}, kVirtual, {GcSlot("ReportProgress", 3)});
    GcMethod(klass, "LoadAchievements", [](BrannocObject* self, void** args) -> BrannocObject* {
        GcSelf(self)->LoadAchievements(GcCallbackArg(args[0]));
        return nullptr;
    }, nullptr, {GcType(SocialPlatforms::SocialInterfaces::s_AchievementsCallback)}, kVirtual, {GcSlot("LoadAchievements", 1)});
    GcMethod(klass, "ReportScore", [](BrannocObject* self, void** args) -> BrannocObject* {
        GcSelf(self)->ReportScore(*static_cast<int64_t*>(args[0]), static_cast<BrannocString*>(args[1]),
                                  GcCallbackArg(args[2]));
        return nullptr;
    }, nullptr, {GcType(core.Int64), stringType, boolCallbackType}, kVirtual, {GcSlot("ReportScore", 3)});
    // Both LoadScores overloads have two parameters, so GcSlot cannot tell them apart. The type of
    // the first parameter decides: String selects the category form and anything else the board
    // form. Swapping the two would send a board object to code that treats it as a string.
    BrannocMethod* loadScoresByCategory = nullptr;
    BrannocMethod* loadScoresByBoard = nullptr;
    for (void* iterator = nullptr; BrannocMethod* method = brannoc_class_get_methods(SocialPlatforms::SocialInterfaces::s_ISocialPlatform, &iterator);)
        if (std::string(brannoc_method_get_name(method)) == "LoadScores")
            (brannoc_method_get_param(method, 0) == stringType ? loadScoresByCategory : loadScoresByBoard) = method;
    GcMethod(klass, "LoadScores", [](BrannocObject* self, void** args) -> BrannocObject* {
        GcSelf(self)->LoadScores(static_cast<BrannocString*>(args[0]), GcCallbackArg(args[1]));
        return nullptr;
    }, nullptr, {stringType, GcType(SocialPlatforms::SocialInterfaces::s_ScoresCallback)}, kVirtual, {loadScoresByCategory});
    // The object is passed on as it came; LoadScores itself checks that it is a Leaderboard.
    GcMethod(klass, "LoadScores", [](BrannocObject* self, void** args) -> BrannocObject* {
        GcSelf(self)->LoadScores(static_cast<BrannocObject*>(args[0]), GcCallbackArg(args[1]));
        return nullptr;
    }, nullptr, {boardType, boolCallbackType}, kVirtual, {loadScoresByBoard});
    GcMethod(klass, "GetLoading", [](BrannocObject* self, void** args) -> BrannocObject* {
        return brannoc::BoxBool(GcSelf(self)->GetLoading(static_cast<BrannocObject*>(args[0])));
    }, core.Boolean, {boardType}, kVirtual, {GcSlot("GetLoading", 1)});
    GcMethod(klass, "ShowAchievementsUI", [](BrannocObject* self, void**) -> BrannocObject* {
        GcSelf(self)->ShowAchievementsUI();
        return nullptr;
    }, nullptr, {}, kVirtual, {GcSlot("ShowAchievementsUI", 0)});
    GcMethod(klass, "ShowLeaderboardUI", [](BrannocObject* self, void**) -> BrannocObject* {
        GcSelf(self)->ShowLeaderboardUI();
        return nullptr;
    }, nullptr, {}, kVirtual, {GcSlot("ShowLeaderboardUI", 0)});
    GcMethod(klass, "LoadUsers", [](BrannocObject* self, void** args) -> BrannocObject* {
        GcSelf(self)->LoadUsers(static_cast<BrannocArray*>(args[0]), GcCallbackArg(args[1]));
        return nullptr;
    }, nullptr, {GcType(brannoc_array_class_get(core.String, 1)), GcType(SocialPlatforms::SocialInterfaces::s_UsersCallback)}, kVirtual,
       {GcSlot("LoadUsers", 2)});
    GcMethod(klass, "CreateLeaderboard", [](BrannocObject* self, void**) -> BrannocObject* {
        return GcSelf(self)->CreateLeaderboard();
    }, SocialPlatforms::SocialInterfaces::s_ILeaderboard, {}, kVirtual, {GcSlot("CreateLeaderboard", 0)});
    GcMethod(klass, "CreateAchievement", [](BrannocObject* self, void**) -> BrannocObject* {
        return GcSelf(self)->CreateAchievement();
    }, SocialPlatforms::SocialInterfaces::s_IAchievement, {}, kVirtual, {GcSlot("CreateAchievement", 0)});

    // Static overload beside the interface method of the same name. It overrides nothing, and the
    // TimeScope enum is read as an int32.
    GcMethod(klass, "ShowLeaderboardUI", [](BrannocObject*, void** args) -> BrannocObject* {
        GameCenterPlatform::ShowLeaderboardUI(static_cast<BrannocString*>(args[0]), GcArgInt(args[1]));
        return nullptr;
    }, nullptr, {stringType, GcType(SocialPlatforms::SocialInterfaces::s_TimeScope)}, kStatic);
    GcMethod(klass, "ShowDefaultAchievementCompletionBanner", [](BrannocObject*, void** args) -> BrannocObject* {
        GameCenterPlatform::ShowDefaultAchievementCompletionBanner(GcArgBool(args[0]));
        return nullptr;
    }, nullptr, {boolType}, kStatic);
    GcMethod(klass, "ResetAllAchievements", [](BrannocObject*, void** args) -> BrannocObject* {
        GameCenterPlatform::ResetAllAchievements(GcCallbackArg(args[0]));
        return nullptr;
    }, nullptr, {boolCallbackType}, kStatic);

    // The backend's entry points. Flags arrive as int32 cells; their low byte is the truth value.
    GcMethod(klass, "AuthenticateCallbackWrapper", [](BrannocObject*, void** args) -> BrannocObject* {
        GameCenterPlatform::AuthenticateCallbackWrapper(GcArgInt(args[0]));
        return nullptr;
    }, nullptr, {intType}, kStatic);
    GcMethod(klass, "ClearFriends", [](BrannocObject*, void** args) -> BrannocObject* {
        GameCenterPlatform::ClearFriends(GcArgInt(args[0]));
        return nullptr;
    }, nullptr, {intType}, kStatic);
    // The record comes by reference, so args[0] is its address, while the index comes as a pointer
    // to an int32. SetUser and SetAchievementDescription use the same layout.
    GcMethod(klass, "SetFriends", [](BrannocObject*, void** args) -> BrannocObject* {
        GameCenterPlatform::SetFriends(*static_cast<GcUserProfileData*>(args[0]), GcArgInt(args[1]));
        return nullptr;
    }, nullptr, {brannoc_class_get_byref_type(GcUserProfileData::s_Class), intType}, kStatic);
    GcMethod(klass, "SetFriendImage", [](BrannocObject*, void** args) -> BrannocObject* {
        GameCenterPlatform::SetFriendImage(static_cast<Texture2D*>(args[0]), GcArgInt(args[1]));
        return nullptr;
    }, nullptr, {GcType(Texture2D::s_Class), intType}, kStatic);
    GcMethod(klass, "TriggerFriendsCallbackWrapper", [](BrannocObject*, void** args) -> BrannocObject* {
        GameCenterPlatform::TriggerFriendsCallbackWrapper(GcArgInt(args[0]));
        return nullptr;
    }, nullptr, {intType}, kStatic);
    GcMethod(klass, "FriendsCallbackWrapper", [](BrannocObject*, void** args) -> BrannocObject* {
        GameCenterPlatform::FriendsCallbackWrapper(GcArgInt(args[0]));
        return nullptr;
    }, nullptr, {intType}, kStatic);
    GcMethod(klass, "ClearUsers", [](BrannocObject*, void** args) -> BrannocObject* {
        GameCenterPlatform::ClearUsers(GcArgInt(args[0]));
        return nullptr;
    }, nullptr, {intType}, kStatic);
    GcMethod(klass, "SetUser", [](BrannocObject*, void** args) -> BrannocObject* {
        GameCenterPlatform::SetUser(*static_cast<GcUserProfileData*>(args[0]), GcArgInt(args[1]));
        return nullptr;
    }, nullptr, {brannoc_class_get_byref_type(GcUserProfileData::s_Class), intType}, kStatic);
    GcMethod(klass, "SetUserImage", [](BrannocObject*, void** args) -> BrannocObject* {
        GameCenterPlatform::SetUserImage(static_cast<Texture2D*>(args[0]), GcArgInt(args[1]));
        return nullptr;
    }, nullptr, {GcType(Texture2D::s_Class), intType}, kStatic);
    GcMethod(klass, "TriggerUsersCallbackWrapper", [](BrannocObject*, void**) -> BrannocObject* {
        GameCenterPlatform::TriggerUsersCallbackWrapper();
        return nullptr;
    }, nullptr, {}, kStatic);
    GcMethod(klass, "ClearAchievementDescriptions", [](BrannocObject*, void** args) -> BrannocObject* {
        GameCenterPlatform::ClearAchievementDescriptions(GcArgInt(args[0]));
        return nullptr;
    }, nullptr, {intType}, kStatic);
    GcMethod(klass, "SetAchievementDescription", [](BrannocObject*, void** args) -> BrannocObject* {
        GameCenterPlatform::SetAchievementDescription(*static_cast<GcAchievementDescriptionData*>(args[0]),
                                                      GcArgInt(args[1]));
        return nullptr;
    }, nullptr, {brannoc_class_get_byref_type(GcAchievementDescriptionData::s_Class), intType}, kStatic);
    GcMethod(klass, "SetAchievementDescriptionImage", [](BrannocObject*, void** args) -> BrannocObject* {
        GameCenterPlatform::SetAchievementDescriptionImage(static_cast<Texture2D*>(args[0]), GcArgInt(args[1]));
        return nullptr;
    }, nullptr, {GcType(Texture2D::s_Class), intType}, kStatic);
    GcMethod(klass, "TriggerAchievementDescriptionCallback", [](BrannocObject*, void**) -> BrannocObject* {
        GameCenterPlatform::TriggerAchievementDescriptionCallback();
        return nullptr;
    }, nullptr, {}, kStatic);
    // The array type has the GcAchievementData value type as its element, which is what lets
    // AchievementCallbackWrapper read the records inline.
    GcMethod(klass, "AchievementCallbackWrapper", [](BrannocObject*, void** args) -> BrannocObject* {
        GameCenterPlatform::AchievementCallbackWrapper(static_cast<BrannocArray*>(args[0]));
        return nullptr;
    }, nullptr, {GcType(brannoc_array_class_get(GcAchievementData::s_Class, 1))}, kStatic);
    GcMethod(klass, "ProgressCallbackWrapper", [](BrannocObject*, void** args) -> BrannocObject* {
        GameCenterPlatform::ProgressCallbackWrapper(GcArgBool(args[0]));
        return nullptr;
    }, nullptr, {boolType}, kStatic);
    GcMethod(klass, "ScoreCallbackWrapper", [](BrannocObject*, void** args) -> BrannocObject* {
        GameCenterPlatform::ScoreCallbackWrapper(GcArgBool(args[0]));
        return nullptr;
    }, nullptr, {boolType}, kStatic);
    GcMethod(klass, "ScoreLoaderCallbackWrapper", [](BrannocObject*, void** args) -> BrannocObject* {
        GameCenterPlatform::ScoreLoaderCallbackWrapper(static_cast<BrannocArray*>(args[0]));
        return nullptr;
    }, nullptr, {GcType(brannoc_array_class_get(GcScoreData::s_Class, 1))}, kStatic);
    GcMethod(klass, "LeaderboardCallbackWrapper", [](BrannocObject*, void** args) -> BrannocObject* {
        GameCenterPlatform::LeaderboardCallbackWrapper(GcArgBool(args[0]));
        return nullptr;
    }, nullptr, {boolType}, kStatic);
    GcMethod(klass, "TriggerResetAchievementCallback", [](BrannocObject*, void** args) -> BrannocObject* {
        GameCenterPlatform::TriggerResetAchievementCallback(GcArgBool(args[0]));
        return nullptr;
    }, nullptr, {boolType}, kStatic);
}
}

// Registration order matters: the social classes come first because the others use them as types,
// then the four records, then the leaderboard that takes GcScoreData, and last the platform that
// uses all of these. Texture2D::s_Class must be set by the time the image fields are added.
void RegisterGameCenterData(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    SocialPlatforms::RegisterSocialPlatforms(image);
    BrannocClass* klass = DefineRecord<GcUserProfileData>(image, "GcUserProfileData");
    Field(klass, "userName", core.String, &GcUserProfileData::userName);
    Field(klass, "userID", core.String, &GcUserProfileData::userID);
    // Registered as Int32, not Boolean, because the record holds a 32-bit flag; the same goes for
    // the completed and hidden flags of the records below.
    Field(klass, "isFriend", core.Int32, &GcUserProfileData::isFriend);
    Field(klass, "image", Texture2D::s_Class, &GcUserProfileData::image);

    klass = DefineRecord<GcAchievementDescriptionData>(image, "GcAchievementDescriptionData");
    Field(klass, "m_Identifier", core.String, &GcAchievementDescriptionData::m_Identifier);
    Field(klass, "m_Title", core.String, &GcAchievementDescriptionData::m_Title);
    Field(klass, "m_Image", Texture2D::s_Class, &GcAchievementDescriptionData::m_Image);
    Field(klass, "m_AchievedDescription", core.String, &GcAchievementDescriptionData::m_AchievedDescription);
    Field(klass, "m_UnachievedDescription", core.String, &GcAchievementDescriptionData::m_UnachievedDescription);
    Field(klass, "m_Hidden", core.Int32, &GcAchievementDescriptionData::m_Hidden);
    Field(klass, "m_Points", core.Int32, &GcAchievementDescriptionData::m_Points);

    klass = DefineRecord<GcAchievementData>(image, "GcAchievementData");
    Field(klass, "m_Identifier", core.String, &GcAchievementData::m_Identifier);
    Field(klass, "m_PercentCompleted", core.Double, &GcAchievementData::m_PercentCompleted);
    Field(klass, "m_Completed", core.Int32, &GcAchievementData::m_Completed);
    Field(klass, "m_Hidden", core.Int32, &GcAchievementData::m_Hidden);
    Field(klass, "m_LastReportedDate", core.Int32, &GcAchievementData::m_LastReportedDate);

    klass = DefineRecord<GcScoreData>(image, "GcScoreData");
    Field(klass, "m_Category", core.String, &GcScoreData::m_Category);
    // The score value is held as two 32-bit fields, and ToScore obtains the whole through Value().
    Field(klass, "m_ValueLow", core.Int32, &GcScoreData::m_ValueLow);
    Field(klass, "m_ValueHigh", core.Int32, &GcScoreData::m_ValueHigh);
    // Unix seconds in 32 bits, turned into DateTime ticks by GcDateTicks when the Score is made.
    Field(klass, "m_Date", core.Int32, &GcScoreData::m_Date);
    Field(klass, "m_FormattedValue", core.String, &GcScoreData::m_FormattedValue);
    Field(klass, "m_PlayerID", core.String, &GcScoreData::m_PlayerID);
    Field(klass, "m_Rank", core.Int32, &GcScoreData::m_Rank);

    RegisterGcLeaderboard(image);
    RegisterGameCenterPlatform(image);
}
}
