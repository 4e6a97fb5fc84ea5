/*
 * Forwards script calls for sign-in, scores, the rating prompt, sharing and ads to the platform
 * services, and carries their events back to script. Each forwarding function calls EnsureListener
 * first, so the command-line outcomes are applied and a listener object exists before the service
 * is asked for anything. The listener's two methods parse text events and invoke the stored
 * delegates. One delegate is kept per purpose, so setting another replaces the former.
 */
#include "Game/Kits/ServiceClients.h"

#include <string>

#include "KorvaEngine/Application.h"
#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/InternalCall.h"
#include "Platform/Services/Services.h"

namespace Game
{
using namespace KorvaEngine;

BrannocClass* NativeServices::s_RatePromptCallbackClass = nullptr;
BrannocClass* NativeServices::s_RatePromptResultClass = nullptr;
BrannocClass* AdMediation::s_ListenerClass = nullptr;
BrannocClass* ServicesListener::s_Class = nullptr;

namespace
{
// Static data, so that the collector sees the callbacks and the listener.
BrannocDelegate* gRatePromptCallback = nullptr;
BrannocDelegate* gBannerListener = nullptr;
BrannocDelegate* gRewardedListener = nullptr;
ServicesListener* gListener = nullptr;
// Kept from ShowRatePrompt until the answer arrives, because the answer's text carries no store
// ID.
std::string gPromptStoreID;

// The outcomes the game option "--services <items>" sets, read once.
void ApplyCommandLineOutcomes()
{
    static bool applied = false;
    if (applied)
        return;
    applied = true;
    const std::vector<std::string> args = brannoc::CommandLineArguments();
    // The bound i + 1 makes sure the option has a value after it; a trailing "--services" is
    // ignored. If the option is repeated, each value is parsed on top of the outcomes then in
    // force.
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--services")
        {
            Services::Outcomes outcomes = Services::GetOutcomes();
            // A value that does not parse leaves the current outcomes as they are.
            if (Services::ParseOutcomes(args[i + 1], &outcomes))
                Services::SetOutcomes(outcomes);
        }
}

void EnsureListener()
{
    ApplyCommandLineOutcomes();
    // The listener may have been destroyed while the pointer is still set; then a new object is
    // made and announced again.
    if (gListener != nullptr && Ref<ServicesListener>(gListener))
        return;
    Ref<GameObject> go = GameObject::New(ServicesListener::kObjectName);
    go->set_hideFlags(HideFlags::HideInHierarchy);
    Object::DontDestroyOnLoad(go.Get());
    gListener = go->AddComponent<ServicesListener>().Get();
    // Announced only after the component is in place, under the same name the object was created
    // with, so an event sent to that name finds its receiver.
    Services::SetListenerObject(ServicesListener::kObjectName);
}

// Script strings can be null, while the service calls are given an empty string in that case.
const char* Text(const char* text)
{
    return text != nullptr ? text : "";
}

// An int getter of the object's class (or a base), as the texture API provides it; 0 without one.
int32_t ReadInt(BrannocObject* object, const char* getter)
{
    // Searches from the object's own class upwards and uses the first getter found; an exception
    // it raises goes on to the caller instead of being read as 0.
    for (BrannocClass* klass = brannoc_object_get_class(object); klass != nullptr; klass = brannoc_class_get_parent(klass))
        if (BrannocMethod* method = brannoc_class_get_method_from_name(klass, getter, 0))
        {
            BrannocObject* exception = nullptr;
            BrannocObject* boxed = brannoc_runtime_invoke(method, object, nullptr, &exception);
            if (exception != nullptr)
                brannoc::Raise(reinterpret_cast<BrannocException*>(exception));
            return boxed != nullptr ? brannoc::Unbox<int32_t>(boxed) : 0;
        }
    return 0;
}
}

void NativeServices::SignIn()
{
    EnsureListener();
    Services::GameServiceSignIn();
}

bool NativeServices::IsSignedIn()
{
    EnsureListener();
    return Services::GameServiceIsSignedIn();
}

void NativeServices::SubmitScore(const char* leaderboardID, double value)
{
    EnsureListener();
    Services::SubmitScore(Text(leaderboardID), value);
}

void NativeServices::SubmitAchievement(const char* achievementID, float percent, bool showCompletionNotice)
{
    EnsureListener();
    Services::SubmitAchievement(Text(achievementID), percent, showCompletionNotice);
}

void NativeServices::ShowLeaderboards()
{
    EnsureListener();
    Services::ShowLeaderboards();
}

void NativeServices::ShowAchievements()
{
    EnsureListener();
    Services::ShowAchievements();
}

void NativeServices::ShowRatePrompt(const char* title, const char* message, const char* storeID,
                                    BrannocDelegate* onClose)
{
    EnsureListener();
    // The callback and store ID are stored before the prompt is shown, so an answer that comes
    // during the call already finds them. A second prompt replaces both.
    gRatePromptCallback = onClose;
    gPromptStoreID = Text(storeID);
    Services::ShowRatePrompt(Text(title), Text(message), Text(storeID));
}

void NativeServices::Share(const char* text, Texture* texture, const char* caption)
{
    EnsureListener();
    int32_t width = 0, height = 0, format = 0;
    // A null or destroyed texture is shared as width, height and format 0, and the text and
    // caption still go out.
    if (Ref<Texture>(texture))
    {
        width = Ref<Texture>(texture)->width();
        height = Ref<Texture>(texture)->height();
        format = ReadInt(texture, "get_format");
    }
    // Of the texture only its size and format are passed on, not the pixels.
    Services::Share(Text(text), width, height, format, Text(caption));
}

void AdMediation::Start(const char* publisherID, int32_t flags)
{
    EnsureListener();
    Services::AdsStart(Text(publisherID), flags);
}

void AdMediation::SetBannerListener(BrannocDelegate* listener)
{
    EnsureListener();
    // Stored before the service is told, so an event raised during that call reaches the new
    // listener. Null stops delivery, as OnAdEvent drops events without a listener.
    gBannerListener = listener;
    Services::AdsSetBannerListener();
}

void AdMediation::ShowBanner(const char* position)
{
    EnsureListener();
    Services::AdsShowBanner(Text(position));
}

void AdMediation::HideBanner()
{
    EnsureListener();
    Services::AdsHideBanner();
}

void AdMediation::DestroyBanner()
{
    EnsureListener();
    Services::AdsDestroyBanner();
}

void AdMediation::FetchInterstitial(const char* tag)
{
    EnsureListener();
    Services::AdsFetchInterstitial(Text(tag));
}

void AdMediation::ShowInterstitial(const char* tag)
{
    EnsureListener();
    Services::AdsShowInterstitial(Text(tag));
}

bool AdMediation::IsRewardedAvailable(const char* tag)
{
    EnsureListener();
    return Services::AdsIsRewardedAvailable(Text(tag));
}

void AdMediation::FetchRewarded(const char* tag)
{
    EnsureListener();
    Services::AdsFetchRewarded(Text(tag));
}

void AdMediation::SetRewardedListener(BrannocDelegate* listener)
{
    EnsureListener();
    // Separate from the banner listener; OnAdEvent picks between the two by the event's first
    // part.
    gRewardedListener = listener;
    Services::AdsSetRewardedListener();
}

void AdMediation::ShowRewarded(const char* tag)
{
    EnsureListener();
    Services::AdsShowRewarded(Text(tag));
}

void AdMediation::Pause()
{
    EnsureListener();
    Services::AdsPause();
}

void AdMediation::Resume()
{
    EnsureListener();
    Services::AdsResume();
}

void ServicesListener::OnPluginEvent(BrannocString* text)
{
    const std::string message = text != nullptr ? brannoc::ToUTF8(text) : std::string();
    // Needs no initial value: every branch that goes on sets it, and an unknown message returns.
    RatePromptResult result;
    if (message == "prompt|rated")
        result = RatePromptResult::Rated;
    else if (message == "prompt|remind-later")
        result = RatePromptResult::RemindLater;
    else if (message == "prompt|declined")
        result = RatePromptResult::Declined;
    else
        return;
    // The rating page opens whether or not a callback was given, and before the callback runs.
    if (result == RatePromptResult::Rated)
        Application::OpenURL(brannoc::NewString(Services::RatingPageURL(gPromptStoreID).c_str()));
    if (gRatePromptCallback != nullptr)
    {
        // The enum is registered with Int32 as its base, so the delegate is given the address of a
        // 32-bit value.
        int32_t value = static_cast<int32_t>(result);
        void* args[] = {&value};
        brannoc::InvokeDelegate(gRatePromptCallback, args);
    }
}

void ServicesListener::OnAdEvent(BrannocString* text)
{
    const std::string message = text != nullptr ? brannoc::ToUTF8(text) : std::string();
    // Events have the form kind|state|tag. In "banner|loaded|home" the separators are at 6 and 13,
    // so the state is the 6 characters from 7 and the tag starts at 14. Only the first two
    // separators split the text, so a tag may itself contain one.
    const size_t first = message.find('|');
    const size_t second = first == std::string::npos ? std::string::npos : message.find('|', first + 1);
    // Text with fewer than two separators is dropped without a call.
    if (second == std::string::npos)
        return;
    const std::string kind = message.substr(0, first);
    BrannocDelegate* listener = kind == "banner" ? gBannerListener : kind == "rewarded" ? gRewardedListener : nullptr;
    // Covers both an unknown kind and a known one for which no listener has been set.
    if (listener == nullptr)
        return;
    BrannocString* state = brannoc::NewString(message.substr(first + 1, second - first - 1).c_str());
    BrannocString* tag = brannoc::NewString(message.substr(second + 1).c_str());
    // Strings are references, so the pointers go in directly, unlike the rate prompt's value,
    // which is passed by address. The order, state then tag, is what listeners receive.
    void* args[] = {state, tag};
    brannoc::InvokeDelegate(listener, args);
}

namespace
{
BrannocObject* OnPluginEventThunk(BrannocObject* self, void** args)
{
    // The string argument arrives as the object pointer itself, so it is cast and not
    // dereferenced; it may be null, which the method treats as empty text.
    static_cast<ServicesListener*>(self)->OnPluginEvent(static_cast<BrannocString*>(args[0]));
    return nullptr;
}
BrannocObject* OnAdEventThunk(BrannocObject* self, void** args)
{
    static_cast<ServicesListener*>(self)->OnAdEvent(static_cast<BrannocString*>(args[0]));
    return nullptr;
}
}

void RegisterServiceClientClasses(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* stringType = brannoc_class_get_type(core.String);
    ServicesListener::s_Class = brannoc::DefineClass(
        image, {.name = "ServicesListener", .parent = DizeVevozidez::s_Class, .size = sizeof(ServicesListener)});
    // Both event methods are declared with exactly one string parameter, which the thunks rely on
    // when they read args[0].
    brannoc::AddMethod(ServicesListener::s_Class,
                       {.name = "OnPluginEvent", .thunk = &OnPluginEventThunk, .parameters = {stringType}});
    brannoc::AddMethod(ServicesListener::s_Class,
                       {.name = "OnAdEvent", .thunk = &OnAdEventThunk, .parameters = {stringType}});
    // The enum has to be defined before the callback's delegate class, whose signature is built
    // from its type.
    NativeServices::s_RatePromptResultClass = brannoc::DefineClass(
        image, {.name = "RatePromptResult",
                .flags = brannoc::kClassEnum | brannoc::kClassValueType,
                .enumBase = core.Int32});
    NativeServices::s_RatePromptCallbackClass =
        brannoc::DefineDelegateClass(image, "", "RatePromptCallback", nullptr,
                                     {brannoc_class_get_type(NativeServices::s_RatePromptResultClass)});
    // The two string parameters match the state and tag that OnAdEvent passes; banner and rewarded
    // listeners share this delegate type.
    AdMediation::s_ListenerClass =
        brannoc::DefineDelegateClass(image, "", "AdDisplayListener", nullptr, {stringType, stringType});
}
}
