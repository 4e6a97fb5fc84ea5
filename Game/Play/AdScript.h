#pragma once

// The advertisement schedule, on the controller's object: a banner from the first game over on, an interstitial
// every fifth run, and now and then the offer of a rewarded video worth 20 gems.
#include <cstdint>

#include "KorvaEngine/Behaviour.h"

namespace Game
{
struct GameController;

struct AdScript : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    // Serialized fields, in declaration order.
    int32_t gameCounter;
    bool firstGameOver;
    GameController* gameC;
    // The mediation client's publisher identifier, from scene data; never logged.
    BrannocString* publisherID;

    void Start();
    void CheckAndShowAds();
    void LoadBanners();
    void LoadBannersAgain();
    void DestroyBanners();
    void HideBanners();
    // No effect on this platform.
    void ShowBanner(bool doShow);
    void FetchIncentivizedAd();
    void ShowVideoAdForCoins();

    void OnBannerState(BrannocString* state, BrannocString* tag);
    void OnRewardedState(BrannocString* state, BrannocString* tag);

    // The rewarded-video offer draws from 0 to 10 and offers at this value or below.
    static constexpr float kOfferThreshold = 2.5f;
};

void DefineAdScript(BrannocImage* image);
void RegisterAdScriptMembers();
}
