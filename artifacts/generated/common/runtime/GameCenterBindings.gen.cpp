// Internal-call bindings of KorvaEngine.SocialPlatforms.GameCenter.GameCenterPlatform and GcLeaderboard, over the
// game-service backend.
#include <cstdint>
#include <string>

#include "PlatformDependent/iPhonePlayer/GameCenter.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"

namespace
{
// The user bindings below all go through this accessor, so they act on the one instance that
// GetInstance returns and script never holds a pointer to it.
GameCenter::GcLocalUser& GcBindingLocalUser()
{
    return GameCenter::GcLocalUser::GetInstance();
}

// The script GcLeaderboard's m_InternalLeaderboard.
using GcBindingBoard = ScriptingObjectWithIntPtrField<GameCenter::GcLeaderboard>;

// The pointer is cleared before the delete, so anything that reads the script object while the
// leaderboard is being destroyed finds null. An object without a request is left alone, which
// makes repeated calls harmless.
void GcBindingFree(GcBindingBoard self)
{
    GameCenter::GcLeaderboard* leaderboard = self.GetPtr();
    if (leaderboard == nullptr)
        return;
    self.SetPtr(nullptr);
    delete leaderboard;
}

// A new backend request in the script object (one left from an earlier load is freed first), created and bound to
// the script object for the results.
GameCenter::GcLeaderboard* GcBindingNewBoard(GcBindingBoard self)
{
    // SetPtr would overwrite the old pointer, so without this step a second load on the same
    // script object would leak the first request.
    GcBindingFree(self);
    GameCenter::GcLeaderboard* leaderboard = new GameCenter::GcLeaderboard();
    // The request is stored but not yet usable: the caller still has to run Create,
    // RegisterManagedSelf and LoadScores, in that order.
    self.SetPtr(leaderboard);
    return leaderboard;
}
}

void GameCenterPlatform_CUSTOM_Internal_Authenticate()
{
    // Nothing is returned about the outcome; script reads the state through
    // Internal_Authenticated.
    GcBindingLocalUser().Authenticate();
}

uint8_t GameCenterPlatform_CUSTOM_Internal_Authenticated()
{
    return GcBindingLocalUser().GetAuthenticated() ? 1 : 0;
}

ScriptingString* GameCenterPlatform_CUSTOM_Internal_UserName()
{
    // If GetUserName returns a temporary, it lasts until the end of this statement and so outlives
    // the creation of the script string. The same applies to the user ID.
    return scripting_string_new(GcBindingLocalUser().GetUserName().c_str());
}

ScriptingString* GameCenterPlatform_CUSTOM_Internal_UserID()
{
    return scripting_string_new(GcBindingLocalUser().GetUserID().c_str());
}

uint8_t GameCenterPlatform_CUSTOM_Internal_Underage()
{
    return GcBindingLocalUser().GetIsUnderage() ? 1 : 0;
}

ScriptingObject* GameCenterPlatform_CUSTOM_Internal_UserImage()
{
    // The image is already a script object, so no wrapper is looked up, in contrast to engine
    // objects such as textures.
    return GcBindingLocalUser().GetUserImage();
}

void GameCenterPlatform_CUSTOM_Internal_LoadFriends()
{
    GcBindingLocalUser().LoadFriends();
}

void GameCenterPlatform_CUSTOM_Internal_LoadUsers(ScriptingArray* userIds)
{
    // The script array is passed through unconverted, so reading the IDs is left to the backend.
    GcBindingLocalUser().LoadUsers(userIds);
}

void GameCenterPlatform_CUSTOM_Internal_LoadAchievementDescriptions()
{
    GameCenter::GcAchievementDescription::LoadAchievementDescriptions();
}

void GameCenterPlatform_CUSTOM_Internal_LoadAchievements()
{
    GameCenter::GcAchievement::LoadAchievements();
}

void GameCenterPlatform_CUSTOM_Internal_ReportProgress(ICallString id, double progress)
{
    // The UTF-8 copy of the ID is destroyed when this statement ends, so the callee may use the
    // pointer only during the call unless it copies the text. Progress is passed on without
    // scaling or clamping.
    GameCenter::GcAchievement::ReportProgress(id.AsUTF8().c_str(), progress);
}

void GameCenterPlatform_CUSTOM_Internal_ReportScore(int64_t score, ICallString category)
{
    // The score stays 64 bits wide all the way, so values above the 32-bit range are not cut off.
    GameCenter::GcScore::ReportScore(score, category.AsUTF8().c_str());
}

void GameCenterPlatform_CUSTOM_Internal_LoadScores(ICallString category)
{
    // This load is a static call without a leaderboard object. The GcLeaderboard version further
    // down creates a request tied to a script object.
    GameCenter::GcScore::LoadScores(category.AsUTF8().c_str());
}

void GameCenterPlatform_CUSTOM_Internal_ShowAchievementsUI()
{
    GameCenter::GcAchievementDescription::ShowAchievementsUI();
}

void GameCenterPlatform_CUSTOM_Internal_ShowLeaderboardUI()
{
    GameCenter::GcLeaderboard::ShowLeaderboardUI();
}

void GameCenterPlatform_CUSTOM_Internal_ShowSpecificLeaderboardUI(ICallString leaderboardID, int32_t timeScope)
{
    // This overload opens one leaderboard, and the time scope travels as a plain integer that is
    // not checked here.
    GameCenter::GcLeaderboard::ShowLeaderboardUI(leaderboardID.AsUTF8().c_str(), timeScope);
}

void GameCenterPlatform_CUSTOM_Internal_ResetAllAchievements()
{
    GameCenter::GcAchievement::ResetAllAchievements();
}

void GameCenterPlatform_CUSTOM_Internal_ShowDefaultAchievementBanner(uint8_t value)
{
    GameCenter::GcAchievement::ShowDefaultAchievementBanner(value != 0);
}

void GcLeaderboard_CUSTOM_Internal_LoadScores(ScriptingObject* self, ICallString category, int32_t from, int32_t count,
                                              int32_t userScope, int32_t timeScope)
{
    // The order matters: the request is first stored in the script object, then created, then told
    // which script object it serves. The load comes last, so the results have a destination by the
    // time it starts.
    GameCenter::GcLeaderboard* leaderboard = GcBindingNewBoard(GcBindingBoard{self});
    leaderboard->Create();
    leaderboard->RegisterManagedSelf(self);
    // The range and both scopes are passed on exactly as script gave them.
    leaderboard->LoadScores(category.AsUTF8().c_str(), from, count, userScope, timeScope);
}

void GcLeaderboard_CUSTOM_Internal_LoadScoresWithUsers(ScriptingObject* self, ICallString category, int32_t timeScope,
                                                       ScriptingArray* userIDs)
{
    GameCenter::GcLeaderboard* leaderboard = GcBindingNewBoard(GcBindingBoard{self});
    // The user list goes in at creation, where the plain load calls Create with no arguments.
    leaderboard->Create(userIDs);
    leaderboard->RegisterManagedSelf(self);
    // With explicit users the remaining arguments are fixed: from is 1, count is 10 and userScope
    // is 0, however many IDs the array holds. Only the category and time scope come from script.
    leaderboard->LoadScores(category.AsUTF8().c_str(), 1, 10, 0, timeScope);
}

uint8_t GcLeaderboard_CUSTOM_Loading(ScriptingObject* self)
{
    GameCenter::GcLeaderboard* leaderboard = GcBindingBoard{self}.GetPtr();
    // Before the first load and after Dispose there is no request, and the answer is 0.
    return leaderboard != nullptr && leaderboard->Loading() ? 1 : 0;
}

void GcLeaderboard_CUSTOM_Dispose(ScriptingObject* self)
{
    // The request is freed without asking whether it is still loading. Calling Dispose twice is
    // harmless, because the first call leaves a null pointer.
    GcBindingFree(GcBindingBoard{self});
}

// There is no function argument here, since the name is built from the other two: (GcLeaderboard,
// Dispose) registers GcLeaderboard_CUSTOM_Dispose. A binding that breaks the CLASS_CUSTOM_METHOD
// pattern will not compile in this list.
#define KORVA_REGISTER(CLASS, METHOD) \
    void Register_KorvaEngine_SocialPlatforms_GameCenter_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine.SocialPlatforms.GameCenter." #CLASS "::" #METHOD, \
                                    (const void*)&CLASS##_CUSTOM_##METHOD); \
    }

// Internal_LoadScores appears for both classes and maps to two different functions, kept apart by
// the class name.
KORVA_REGISTER(GameCenterPlatform, Internal_Authenticate)
KORVA_REGISTER(GameCenterPlatform, Internal_Authenticated)
KORVA_REGISTER(GameCenterPlatform, Internal_UserName)
KORVA_REGISTER(GameCenterPlatform, Internal_UserID)
KORVA_REGISTER(GameCenterPlatform, Internal_Underage)
KORVA_REGISTER(GameCenterPlatform, Internal_UserImage)
KORVA_REGISTER(GameCenterPlatform, Internal_LoadFriends)
KORVA_REGISTER(GameCenterPlatform, Internal_LoadUsers)
KORVA_REGISTER(GameCenterPlatform, Internal_LoadAchievementDescriptions)
KORVA_REGISTER(GameCenterPlatform, Internal_LoadAchievements)
KORVA_REGISTER(GameCenterPlatform, Internal_ReportProgress)
KORVA_REGISTER(GameCenterPlatform, Internal_ReportScore)
KORVA_REGISTER(GameCenterPlatform, Internal_LoadScores)
KORVA_REGISTER(GameCenterPlatform, Internal_ShowAchievementsUI)
KORVA_REGISTER(GameCenterPlatform, Internal_ShowLeaderboardUI)
KORVA_REGISTER(GameCenterPlatform, Internal_ShowSpecificLeaderboardUI)
KORVA_REGISTER(GameCenterPlatform, Internal_ResetAllAchievements)
KORVA_REGISTER(GameCenterPlatform, Internal_ShowDefaultAchievementBanner)
KORVA_REGISTER(GcLeaderboard, Internal_LoadScores)
KORVA_REGISTER(GcLeaderboard, Internal_LoadScoresWithUsers)
KORVA_REGISTER(GcLeaderboard, Loading)
KORVA_REGISTER(GcLeaderboard, Dispose)
#undef KORVA_REGISTER
