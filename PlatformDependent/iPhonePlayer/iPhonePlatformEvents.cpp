#include "PlatformDependent/iPhonePlayer/iPhonePlatformEvents.h"

#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/TestProbe.h"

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

// The displays-changed event reaches scripts through Display.FireDisplaysUpdated of the script manager's common
// methods (a script exception is logged by the call). The banner and interstitial methods are not cached there
// yet: their flags are cleared in delivery order and nothing is invoked. The call is recorded for the player's
// stage-order trace.
void DeliverPlatformEvents()
{
    testprobe::Trace("iphone::DeliverPlatformEvents");
    if (_DisplaysUpdated == 1)
    {
        _DisplaysUpdated = 0;
        ScriptingMethod fire = GetCommonScriptingClasses().displayFireDisplaysUpdated;
        if (!fire.IsNull())
        {
            ScriptingInvocation invocation(fire);
            invocation.Invoke();
        }
    }
    uint8_t* const flags[] = { &_AdBannerClicked, &_AdBannerLoaded, &_AdInterstitialLoaded };
    for (uint8_t* flag : flags)
    {
        if (*flag == 1)
            *flag = 0;
    }
}
}
