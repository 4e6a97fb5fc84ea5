// The game service's platform classes, the local player, friends and other players.
#include <atomic>
#include <mutex>

#include "KorvaEngine/GameCenterData.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/GameKit/GameKit.h"
#include "PlatformDependent/iPhonePlayer/AppleHelpers.h"
#include "PlatformDependent/iPhonePlayer/GameCenter.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScopedThreadAttach.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"

namespace GameCenter
{
namespace
{
// The framework's classes by name, null where missing.
struct GcClasses
{
    // Null until InitGCClasses has filled it, and still null afterwards if the bundle cannot be
    // loaded, so callers test an accessor's result before they use the service.
    const void* leaderboardViewController = nullptr;
    const void* score = nullptr;
    const void* achievement = nullptr;
    const void* achievementDescription = nullptr;
    const void* leaderboard = nullptr;
    const void* player = nullptr;
    const void* achievementViewController = nullptr;
    const void* localPlayer = nullptr;
};

// Guards the class table and the looked-up flag together; the local user below is not covered by
// it.
std::mutex gGcClassesMutex;
GcClasses gGcClasses;
// Records that a lookup was tried, not that it succeeded.
bool gGcClassesLookedUp = false;
// Made by GetInstance on first use and deleted only by ResetGameCenterForTests.
GcLocalUser* gGcLocalUser = nullptr;

// The callback queue keeps the pointer and not a copy, so a name passed to it must live as long as
// the program, as a literal does.
const char* const kGcAuthenticateCallback = "AuthenticateCallbackWrapper";

// Makes a script object, so the calling thread must be attached to the script runtime. Text after
// an embedded zero byte is lost, because only the C string is passed on.
ScriptingString* GcString(const std::string& text)
{
    return scripting_string_new(text.c_str());
}
} // namespace

void InitGCClasses()
{
    // Held through the whole lookup: a second thread waits here and then finds a complete table
    // instead of a half-filled one.
    std::lock_guard<std::mutex> lock(gGcClassesMutex);
    if (gGcClassesLookedUp)
        return;
    // Set before the outcome is known, so a failed load is not tried again until
    // ResetGameCenterForTests clears the flag.
    gGcClassesLookedUp = true;
    std::shared_ptr<NSBundle> bundle = NSBundle::bundleWithPath(kGameKitFrameworkPath);
    if (bundle == nullptr || !bundle->load())
        return;
    gGcClasses.leaderboardViewController = GKClassFromString("GKLeaderboardViewController");
    gGcClasses.score = GKClassFromString("GKScore");
    gGcClasses.achievement = GKClassFromString("GKAchievement");
    gGcClasses.achievementDescription = GKClassFromString("GKAchievementDescription");
    gGcClasses.leaderboard = GKClassFromString("GKLeaderboard");
    gGcClasses.player = GKClassFromString("GKPlayer");
    gGcClasses.achievementViewController = GKClassFromString("GKAchievementViewController");
    gGcClasses.localPlayer = GKClassFromString("GKLocalPlayer");
}

// Each accessor looks the classes up on first need.
#define GC_CLASS_ACCESSOR(function, member)                                                                            \
    const void* function()                                                                                             \
    {                                                                                                                  \
        InitGCClasses();                                                                                               \
        std::lock_guard<std::mutex> lock(gGcClassesMutex);                                                             \
        return gGcClasses.member;                                                                                      \
    }
// InitGCClasses has released the mutex by the time an accessor locks it again. The mutex is not
// recursive, so holding it across that call would deadlock.
GC_CLASS_ACCESSOR(GcLeaderboardViewControllerClass, leaderboardViewController)
GC_CLASS_ACCESSOR(GcScoreClass, score)
GC_CLASS_ACCESSOR(GcAchievementClass, achievement)
GC_CLASS_ACCESSOR(GcAchievementDescriptionClass, achievementDescription)
GC_CLASS_ACCESSOR(GcLeaderboardClass, leaderboard)
GC_CLASS_ACCESSOR(GcPlayerClass, player)
GC_CLASS_ACCESSOR(GcAchievementViewControllerClass, achievementViewController)
GC_CLASS_ACCESSOR(GcLocalPlayerClass, localPlayer)
#undef GC_CLASS_ACCESSOR

bool SetGameCenterSupported()
{
    // The versions are compared as numbers: 10.0 passes here, while a text comparison would place
    // it below 4.1.
    return GcLocalPlayerClass() != nullptr && VerifyOSVersion("4.1");
}

// The next GetInstance call builds a new local user, which works out its support flag again from a
// fresh class lookup. References to the old user dangle after this.
void ResetGameCenterForTests()
{
    {
        std::lock_guard<std::mutex> lock(gGcClassesMutex);
        gGcClasses = GcClasses();
        gGcClassesLookedUp = false;
    }
    if (gGcLocalUser != nullptr)
    {
        // Frees the image handle. GcLocalUser has no destructor that would do it, so deleting
        // alone would leave the handle allocated.
        gGcLocalUser->SetImage(nullptr);
        delete gGcLocalUser;
        gGcLocalUser = nullptr;
    }
    // Declared here because the function is defined in GameCenterAchievements.cpp and GameCenter.h
    // does not list it.
    void ResetGcAchievementState();
    ResetGcAchievementState();
}

// Images

namespace
{
// Completions on several platform threads make images at once: one at a time.
std::mutex gGcImageMutex;
}

// Returns a script wrapper even for a null image: the texture is then initialised with size 0 by 0
// and no pixels are loaded.
ScriptingObject* GCImageToTexture2D(const void* platformImage)
{
    std::lock_guard<std::mutex> lock(gGcImageMutex);
    const UIImage* image = static_cast<const UIImage*>(platformImage);
    Texture2D* texture = CreateObjectFromCode<Texture2D>(static_cast<AwakeFromLoadMode>(4), kMemBaseObject);
    const CGSize size = image != nullptr ? image->size() : CGSize{};
    // InitTexture comes first in the condition so that it also runs without an image. The casts
    // cut fractions off, so a width of 57.5 becomes 57.
    if (texture->InitTexture(static_cast<int>(size.width), static_cast<int>(size.height), static_cast<TextureFormat>(5),
                             0, 1) &&
        image != nullptr)
    {
        // The pixels travel as PNG data: the platform image is encoded and the engine's image
        // loader decodes the bytes into the texture. If encoding gives nothing, the texture stays
        // as InitTexture left it.
        std::shared_ptr<NSData> png = UIImagePNGRepresentation(image);
        if (png != nullptr)
            LoadMemoryBufferIntoTexture(*texture, png->bytes(), png->length(), 0, false);
    }
    return Scripting::ScriptingWrapperFor(texture);
}

// Stands in for a photo that is not there or not loaded yet.
ScriptingObject* CreateEmptyUserImage()
{
    std::lock_guard<std::mutex> lock(gGcImageMutex);
    Texture2D* texture = CreateObjectFromCode<Texture2D>(static_cast<AwakeFromLoadMode>(4), kMemBaseObject);
    texture->InitTexture(76, 76, static_cast<TextureFormat>(5), 0, 1);
    return Scripting::ScriptingWrapperFor(texture);
}

// Takes no lock itself, because both functions it calls lock the same non-recursive image mutex.
// An error alone does not bring the placeholder: an image delivered together with an error is
// still converted.
ScriptingObject* CreateUserImage(const void* image, const void* error)
{
    if (error == nullptr || image != nullptr)
        return GCImageToTexture2D(image);
    return CreateEmptyUserImage();
}

// A null script array gives an empty platform array and not null, so callers can dereference the
// result without a test.
std::shared_ptr<void> ScriptingArrayToNSArray(ScriptingArray* array)
{
    auto result = std::make_shared<NSArray>();
    const size_t count = array != nullptr ? scripting_array_length(array) : 0;
    for (size_t i = 0; i < count; ++i)
    {
        ScriptingString* text = Scripting::GetScriptingArrayStringElementNoRefImpl(array, i);
        result->addObject(MakeNSString(text != nullptr ? scripting_cpp_string_for(text).c_str() : nullptr));
    }
    return result;
}

namespace
{
// The result can be shorter than the array, because elements that are not strings fail the cast
// and are skipped.
std::vector<std::string> GcStringsOf(const NSArray& array)
{
    std::vector<std::string> strings;
    for (const NSObjectRef& object : array.objects())
    {
        if (const NSString* text = dynamic_cast<const NSString*>(object.get()))
            strings.push_back(text->string());
    }
    return strings;
}

// The final callback of a friends or users request.
void FinishGcUserRequest(bool friends)
{
    // The friends callback carries the value 1; the users callback is queued with the default
    // kGcNoArgument.
    if (friends)
        TriggerCallbackOnMainThread("TriggerFriendsCallbackWrapper", 1);
    else
        TriggerCallbackOnMainThread("TriggerUsersCallbackWrapper");
}

// Hands n players to scripts, then their photos; the request's own counter ends it once all photos are in.
void ProcessGcUsers(const std::vector<std::shared_ptr<GKPlayer>>& players, bool friends)
{
    // Must outlive the loop below, which makes script strings and calls scripts. If attaching
    // fails, the request is still ended through the queue, which needs no script access here.
    ScopedThreadAttach attach(GetRememberedScriptingDomain());
    if (!attach.CanCallScripts())
    {
        FinishGcUserRequest(friends);
        return;
    }
    const int count = static_cast<int>(players.size());
    // Has to run before the per-player calls and tells the script how many entries follow.
    InvokeGameCenterCallback(friends ? "ClearFriends" : "ClearUsers", count);
    const bool photos = VerifyOSVersion("5.0");
    // Shared because the photo completions can run after this function has returned, and atomic
    // because they may come on several threads.
    auto finished = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < count; ++i)
    {
        const std::shared_ptr<GKPlayer>& player = players[i];
        KorvaEngine::GcUserProfileData record{};
        record.userName = reinterpret_cast<BrannocString*>(GcString(player->alias()));
        record.userID = reinterpret_cast<BrannocString*>(GcString(player->playerID()));
        // The condition groups as (friends or isFriend) ? 1 : 0, so everyone in a friends request
        // is marked as a friend.
        record.isFriend = friends || player->isFriend() ? 1 : 0;
        // From 5.0 on the image starts out null and is set by the photo completion; on older
        // systems the placeholder is final.
        record.image = photos ? nullptr : reinterpret_cast<KorvaEngine::Texture2D*>(CreateEmptyUserImage());
        InvokeGameCenterCallback(friends ? "SetFriends" : "SetUser", &record, i);
        if (!photos)
            continue;
        // The index is captured by value, so a photo reaches its own entry whatever the order of
        // arrival.
        player->loadPhotoForSize(0, [friends, i, count, finished](const std::shared_ptr<UIImage>& photo,
                                                                   const std::shared_ptr<NSError>& error) {
            {
                ScopedThreadAttach attach(GetRememberedScriptingDomain());
                if (attach.CanCallScripts())
                    InvokeGameCenterCallbackWithObject(friends ? "SetFriendImage" : "SetUserImage",
                                                       CreateUserImage(photo.get(), error.get()), i);
            }
            // fetch_add returns the old value. With three players the completions get 0, 1 and 2,
            // and only the one that got 2 ends the request. Failed photos count too, or the end
            // would never come.
            if (finished->fetch_add(1) + 1 == count)
                FinishGcUserRequest(friends);
        });
    }
    // No photo completion will come in these cases, so the request must be ended here; otherwise
    // the last completion does it.
    if (count == 0 || !photos)
        FinishGcUserRequest(friends);
}

// Every early exit queues the final callback, so the script is not left waiting.
void LoadGcPlayers(const std::vector<std::string>* ids, bool friends)
{
    if (ids == nullptr || ids->empty())
    {
        FinishGcUserRequest(friends);
        return;
    }
    // Without the player class nothing can be loaded; the waiting script still gets its (empty) answer.
    if (GcPlayerClass() == nullptr)
    {
        FinishGcUserRequest(friends);
        return;
    }
    GKPlayer::loadPlayersForIdentifiers(
        *ids, [friends](const std::shared_ptr<std::vector<std::shared_ptr<GKPlayer>>>& players,
                        const std::shared_ptr<NSError>& error) {
            // An error ends the request even if some players came with it.
            if (error != nullptr || players == nullptr)
                FinishGcUserRequest(friends);
            else
                ProcessGcUsers(*players, friends);
        });
}
} // namespace

// The local user

GcLocalUser::GcLocalUser()
{
    // Completions on other threads attach to the domain remembered here, so this must precede the
    // first request.
    RememberScriptingDomain();
    // Worked out once; the methods below test this member before they touch GKLocalPlayer.
    m_Supported = SetGameCenterSupported();
}

GcLocalUser& GcLocalUser::GetInstance()
{
    if (gGcLocalUser == nullptr)
        gGcLocalUser = new GcLocalUser();
    return *gGcLocalUser;
}

// Owns the handle, which keeps the image object from being collected. The old handle is freed
// first, and null just clears it.
void GcLocalUser::SetImage(ScriptingObject* image)
{
    if (m_ImageHandle != 0)
        scripting_gchandle_free(m_ImageHandle);
    m_ImageHandle = image != nullptr ? scripting_gchandle_new(image) : 0;
}

// Answers at once on the calling thread if the service is unsupported or the player is already
// signed in; otherwise the answer comes later through the queue.
void GcLocalUser::Authenticate()
{
    if (!m_Supported)
    {
        InvokeGameCenterCallback(kGcAuthenticateCallback, 0);
        return;
    }
    GKLocalPlayer* player = GKLocalPlayer::localPlayer();
    if (player->isAuthenticated())
    {
        InvokeGameCenterCallback(kGcAuthenticateCallback, 1);
        return;
    }
    // The error is ignored: the outcome is read from the player's own state.
    player->authenticateWithCompletionHandler([player](const std::shared_ptr<NSError>&) {
        if (!player->isAuthenticated())
        {
            TriggerCallbackOnMainThread(kGcAuthenticateCallback, 0);
            return;
        }
        if (VerifyOSVersion("5.0"))
        {
            // Success is reported only after the photo has been stored, so a script that asks for
            // the image in its callback finds it. A failed photo does not turn the sign-in into a
            // failure.
            player->loadPhotoForSize(0, [](const std::shared_ptr<UIImage>& photo, const std::shared_ptr<NSError>& error) {
                {
                    ScopedThreadAttach attach(GetRememberedScriptingDomain());
                    if (attach.CanCallScripts())
                        GcLocalUser::GetInstance().SetImage(CreateUserImage(photo.get(), error.get()));
                }
                TriggerCallbackOnMainThread(kGcAuthenticateCallback, 1);
            });
            return;
        }
        {
            ScopedThreadAttach attach(GetRememberedScriptingDomain());
            if (attach.CanCallScripts())
                GcLocalUser::GetInstance().SetImage(CreateEmptyUserImage());
        }
        TriggerCallbackOnMainThread(kGcAuthenticateCallback, 1);
    });
}

bool GcLocalUser::GetAuthenticated() const
{
    return m_Supported && GKLocalPlayer::localPlayer()->isAuthenticated();
}

std::string GcLocalUser::GetUserName() const
{
    if (!m_Supported || !GKLocalPlayer::localPlayer()->isAuthenticated())
        return std::string();
    return GKLocalPlayer::localPlayer()->alias();
}

std::string GcLocalUser::GetUserID() const
{
    if (!m_Supported || !GKLocalPlayer::localPlayer()->isAuthenticated())
        return std::string();
    return GKLocalPlayer::localPlayer()->playerID();
}

// Needs support only, not a signed-in player, unlike the name and identifier getters.
bool GcLocalUser::GetIsUnderage() const
{
    return m_Supported && GKLocalPlayer::localPlayer()->isUnderage();
}

// The stored image is returned only while the player is signed in. Otherwise each call makes a new
// placeholder and stores it over the old image.
ScriptingObject* GcLocalUser::GetUserImage()
{
    ScriptingObject* image = m_ImageHandle != 0 ? scripting_gchandle_get_target(m_ImageHandle) : nullptr;
    if (GetAuthenticated() && image != nullptr)
        return image;
    image = CreateEmptyUserImage();
    SetImage(image);
    return image;
}

void GcLocalUser::LoadFriends()
{
    if (!GetAuthenticated())
    {
        InvokeGameCenterCallback("FriendsCallbackWrapper", 0);
        return;
    }
    GKLocalPlayer::localPlayer()->loadFriendsWithCompletionHandler(
        [](const std::vector<std::string>& identifiers, const std::shared_ptr<NSError>&) {
            // The error is not looked at; an empty identifier list simply ends the request in
            // LoadGcPlayers.
            LoadGcPlayers(&identifiers, true);
        });
}

void GcLocalUser::LoadUsers(ScriptingArray* ids)
{
    if (ids == nullptr)
    {
        // The cast picks the other overload; a bare nullptr would fit both pointer types and not
        // compile.
        LoadUsers(static_cast<const std::vector<std::string>*>(nullptr));
        return;
    }
    std::shared_ptr<void> array = ScriptingArrayToNSArray(ids);
    const std::vector<std::string> strings = GcStringsOf(*static_cast<NSArray*>(array.get()));
    LoadUsers(&strings);
}

void GcLocalUser::LoadUsers(const std::vector<std::string>* ids)
{
    LoadGcPlayers(ids, false);
}
} // namespace GameCenter
