#include "PlatformDependent/iPhonePlayer/iPhonePlatformEvents.h"

#include "Runtime/Utilities/StandInTrace.h"

uint8_t _DisplaysUpdated = 0;
uint8_t _AdBannerClicked = 0;
uint8_t _AdBannerLoaded = 0;
uint8_t _AdInterstitialLoaded = 0;

namespace iphone
{
void ShouldFireDisplaysUpdated()
{
    _DisplaysUpdated = 1;
}

void ShouldFireAdBannerWasClicked()
{
    _AdBannerClicked = 1;
}

void ShouldFireAdBannerWasLoaded()
{
    _AdBannerLoaded = 1;
}

void ShouldFireAdInterstitialWasLoaded()
{
    _AdInterstitialLoaded = 1;
}

// The script methods (Display.FireDisplaysUpdated, ADBannerView.FireBannerWasClicked and FireBannerWasLoaded,
// ADInterstitialAd.FireInterstitialWasLoaded) come from the script manager's common methods; until they are cached
// there, the flags are cleared in delivery order, nothing is invoked, and the call is recorded for the player's
// stage-order trace.
void DeliverPlatformEvents()
{
    standin::Trace("iphone::DeliverPlatformEvents");
    uint8_t* const flags[] = { &_DisplaysUpdated, &_AdBannerClicked, &_AdBannerLoaded, &_AdInterstitialLoaded };
    for (uint8_t* flag : flags)
    {
        if (*flag == 1)
            *flag = 0;
    }
}
}
