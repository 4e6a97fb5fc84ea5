/*
 * Schedules banners, interstitials and rewarded videos through AdMediation. CheckAndShowAds works
 * from gameCounter and firstGameOver, while the CheckVideoAds coroutine polls for a rewarded video
 * and reveals the offer button. Results come back through script delegates to OnBannerState and
 * OnRewardedState, which retry a banner or pay out gems. The delegates need the method handles
 * that RegisterAdScriptMembers stores, so registration must come before any banner or video is
 * requested.
 */
#include "Game/Play/AdScript.h"

#include <string>

#include "Game/Kits/ServiceClients.h"
#include "Game/Play/GameController.h"
#include "Game/Play/SoundController.h"
#include "Game/Play/MethodThunks.h"
#include "KorvaEngine/Time.h"
#include "KorvaEngine/YieldInstructions.h"
#include "Platform/ScriptRuntime/ScriptCoroutine.h"

namespace Game
{
using namespace KorvaEngine;

BrannocClass* AdScript::s_Class = nullptr;

namespace
{
// Filled by RegisterAdScriptMembers and null until then; each listener delegate is built from one
// of these.
BrannocMethod* gOnBannerState = nullptr;
BrannocMethod* gOnRewardedState = nullptr;
BrannocMethod* gIgnoreState = nullptr;

const char kTag[] = "default";
const char kBannerPosition[] = "bottom";

std::string Text(BrannocString* text)
{
    // A null state becomes empty text, which matches none of the states compared below, so it is
    // ignored.
    return text != nullptr ? brannoc::ToUTF8(text) : std::string();
}

brannoc::ScriptIterator StartAdClient(AdScript* self)
{
    co_yield WaitForSeconds::New(0.2f);
    // The converted text is a temporary that lasts to the end of this statement, so its pointer
    // must not be kept in a variable for a later call.
    AdMediation::Start(self->publisherID != nullptr ? brannoc::ToUTF8(self->publisherID).c_str() : "", 0);
}

brannoc::ScriptIterator CheckVideoAds(AdScript* self)
{
    // The draw happens once per start of the coroutine, not per poll: 2.0 goes on to the loop, 7.0
    // ends it at once. About one start in four makes an offer.
    if (Random::Range(0.0f, 10.0f) > AdScript::kOfferThreshold)
        co_return;
    for (;;)
    {
        // Asks every 3 seconds and requests a video while none is ready. The loop has no exit of
        // its own; ShowVideoAdForCoins stops it by name.
        if (AdMediation::IsRewardedAvailable(kTag))
            Ref<GameObject>(Ref<GameController>(self->gameC)->videoAdButton)->SetActive(true);
        else
            self->FetchIncentivizedAd();
        co_yield WaitForSeconds::New(3.0f);
    }
}
}

void AdScript::Start()
{
    gameC = GameObject::FindGameObjectWithTag("GameController")->GetComponent<GameController>().Get();
    // Started by name, so the string must match the name registered below.
    StartCoroutine("StartAdClient");
}

void AdScript::CheckAndShowAds()
{
    if (firstGameOver)
    {
        firstGameOver = false;
        LoadBanners();
    }
    // If the counter rises by one per run, the request goes out at 3 and the ad is shown at 5,
    // leaving two runs for it to load.
    if (gameCounter == 3)
        AdMediation::FetchInterstitial(kTag);
    if (gameCounter > 4)
    {
        gameCounter = 0;
        // The old banner goes before a new one is requested. LoadBanners also puts OnBannerState
        // back as the listener, so the new banner gets its own retry.
        DestroyBanners();
        LoadBanners();
        AdMediation::ShowInterstitial(kTag);
    }
}

void AdScript::LoadBanners()
{
    // The listener is set before the request so that a state reported during the call is not
    // missed.
    AdMediation::SetBannerListener(brannoc::NewDelegate(AdMediation::s_ListenerClass, gOnBannerState, this));
    AdMediation::ShowBanner(kBannerPosition);
}

void AdScript::LoadBannersAgain()
{
    // The retry after an error listens with a method that does nothing. With OnBannerState here, a
    // banner that keeps failing would request itself again without end.
    AdMediation::SetBannerListener(brannoc::NewDelegate(AdMediation::s_ListenerClass, gIgnoreState, this));
    AdMediation::ShowBanner(kBannerPosition);
}

void AdScript::DestroyBanners()
{
    AdMediation::DestroyBanner();
}

void AdScript::HideBanners()
{
    AdMediation::HideBanner();
}

void AdScript::ShowBanner(bool)
{
}

void AdScript::FetchIncentivizedAd()
{
    AdMediation::FetchRewarded(kTag);
}

void AdScript::ShowVideoAdForCoins()
{
    Ref<GameController> controller(gameC);
    Ref<SoundController>(controller->soundC)->PlaySound("menuClick");
    Ref<GameObject>(controller->videoAdButton)->SetActive(false);
    // Stopped before the video is shown, otherwise the next poll could switch the offer button on
    // again.
    StopCoroutine("CheckVideoAds");
    AdMediation::SetRewardedListener(brannoc::NewDelegate(AdMediation::s_ListenerClass, gOnRewardedState, this));
    AdMediation::ShowRewarded(kTag);
}

void AdScript::OnBannerState(BrannocString* state, BrannocString*)
{
    if (Text(state) == "error")
        LoadBannersAgain();
}

void AdScript::OnRewardedState(BrannocString* state, BrannocString*)
{
    const std::string text = Text(state);
    if (text == "incentivized_result_complete")
    {
        // Only a completed video pays: 20 gems and the purchase sound. The next video is requested
        // straight away, and the counter restarts from 0, which puts the next interstitial off by
        // a full round. An incomplete video only requests the next one.
        Ref<GameController> controller(gameC);
        controller->AddIncentivizedGems(20);
        Ref<SoundController>(controller->soundC)->PlaySound("purchase");
        AdMediation::FetchRewarded(kTag);
        gameCounter = 0;
    }
    else if (text == "incentivized_result_incomplete")
        AdMediation::FetchRewarded(kTag);
}

namespace
{
BrannocObject* Ctor(BrannocObject* self, void**)
{
    AdScript* ads = static_cast<AdScript*>(self);
    // Starting at 2 rather than 0 makes the first round shorter: three steps reach 5, against five
    // after a reset.
    ads->gameCounter = 2;
    ads->firstGameOver = true;
    return nullptr;
}
BrannocObject* ShowBannerThunk(BrannocObject* self, void** args)
{
    // Value arguments arrive as a pointer to the value, here one byte for the boolean, whereas the
    // string arguments in the thunks below are the object pointers themselves.
    static_cast<AdScript*>(self)->ShowBanner(*static_cast<uint8_t*>(args[0]) != 0);
    return nullptr;
}
BrannocObject* BannerStateThunk(BrannocObject* self, void** args)
{
    static_cast<AdScript*>(self)->OnBannerState(static_cast<BrannocString*>(args[0]), static_cast<BrannocString*>(args[1]));
    return nullptr;
}
BrannocObject* RewardedStateThunk(BrannocObject* self, void** args)
{
    static_cast<AdScript*>(self)->OnRewardedState(static_cast<BrannocString*>(args[0]),
                                                  static_cast<BrannocString*>(args[1]));
    return nullptr;
}
BrannocObject* IgnoreStateThunk(BrannocObject*, void**)
{
    return nullptr;
}
}

void DefineAdScript(BrannocImage* image)
{
    // Only creates the class. Members are added separately because the gameC field needs
    // GameController's class, which must be defined by then.
    AdScript::s_Class = brannoc::DefineClass(
        image, {.name = "AdScript", .parent = DizeVevozidez::s_Class, .size = sizeof(AdScript)});
}

void RegisterAdScriptMembers()
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* k = AdScript::s_Class;
    brannoc::AddField(k, {.name = "gameCounter",
                          .type = brannoc_class_get_type(core.Int32),
                          .offset = brannoc::FieldOffset(&AdScript::gameCounter)});
    brannoc::AddField(k, {.name = "firstGameOver",
                          .type = brannoc_class_get_type(core.Boolean),
                          .offset = brannoc::FieldOffset(&AdScript::firstGameOver)});
    brannoc::AddField(k, {.name = "gameC",
                          .type = brannoc_class_get_type(GameController::s_Class),
                          .offset = brannoc::FieldOffset(&AdScript::gameC)});
    brannoc::AddField(k, {.name = "publisherID",
                          .type = brannoc_class_get_type(core.String),
                          .offset = brannoc::FieldOffset(&AdScript::publisherID)});
    BrannocType* enumerator = brannoc_class_get_type(core.IEnumerator);
    BrannocType* stringType = brannoc_class_get_type(core.String);
    brannoc::AddMethod(k, {.name = ".ctor", .thunk = &Ctor});
    brannoc::AddMethod(k, {.name = "Start", .thunk = &Thunk<&AdScript::Start>});
    // The coroutines are free functions, registered as methods returning an enumerator so that
    // StartCoroutine and StopCoroutine find them by name.
    brannoc::AddMethod(k, {.name = "StartAdClient", .thunk = &CoroutineThunk<&StartAdClient>, .returnType = enumerator});
    brannoc::AddMethod(k, {.name = "CheckVideoAds", .thunk = &CoroutineThunk<&CheckVideoAds>, .returnType = enumerator});
    brannoc::AddMethod(k, {.name = "CheckAndShowAds", .thunk = &Thunk<&AdScript::CheckAndShowAds>});
    brannoc::AddMethod(k, {.name = "LoadBanners", .thunk = &Thunk<&AdScript::LoadBanners>});
    brannoc::AddMethod(k, {.name = "LoadBannersAgain", .thunk = &Thunk<&AdScript::LoadBannersAgain>});
    brannoc::AddMethod(k, {.name = "DestroyBanners", .thunk = &Thunk<&AdScript::DestroyBanners>});
    brannoc::AddMethod(k, {.name = "HideBanners", .thunk = &Thunk<&AdScript::HideBanners>});
    brannoc::AddMethod(k, {.name = "ShowBanner",
                           .thunk = &ShowBannerThunk,
                           .parameters = {brannoc_class_get_type(core.Boolean)}});
    brannoc::AddMethod(k, {.name = "FetchIncentivizedAd", .thunk = &Thunk<&AdScript::FetchIncentivizedAd>});
    brannoc::AddMethod(k, {.name = "ShowVideoAdForCoins", .thunk = &Thunk<&AdScript::ShowVideoAdForCoins>});
    // The handles are kept because the delegates are made from them; both parameters are strings
    // to match the two arguments the thunks read.
    gOnBannerState = brannoc::AddMethod(
        k, {.name = "OnBannerState", .thunk = &BannerStateThunk, .parameters = {stringType, stringType}});
    gIgnoreState = brannoc::AddMethod(
        k, {.name = "IgnoreBannerState", .thunk = &IgnoreStateThunk, .parameters = {stringType, stringType}});
    gOnRewardedState = brannoc::AddMethod(
        k, {.name = "OnRewardedState", .thunk = &RewardedStateThunk, .parameters = {stringType, stringType}});
}
}
