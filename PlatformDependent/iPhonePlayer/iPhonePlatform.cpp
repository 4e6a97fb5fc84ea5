// Device state the engine asks the platform for: network reachability, the idle timer, the launch screen's name,
// and the platform events delivered to scripts once a frame.
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

#include "Platform/Foundation/NSBundle.h"
#include "Platform/SystemConfiguration/SCNetworkReachability.h"
#include "Platform/UIKit/UIApplication.h"
#include "PlatformDependent/iPhonePlayer/iPhoneMisc.h"

uint8_t _DisplaysUpdated = 0;
uint8_t _AdBannerClicked = 0;
uint8_t _AdBannerLoaded = 0;
uint8_t _AdInterstitialLoaded = 0;

NetworkReachability GetInternetReachability()
{
    sockaddr_in zeroAddress;
    std::memset(&zeroAddress, 0, sizeof(zeroAddress));
    zeroAddress.sin_family = AF_INET;

    SCNetworkReachabilityRef query =
        SCNetworkReachabilityCreateWithAddress(nullptr, reinterpret_cast<const sockaddr*>(&zeroAddress));
    SCNetworkReachabilityFlags flags = 0;
    const bool readable = SCNetworkReachabilityGetFlags(query, &flags);
    SCNetworkReachabilityRelease(query);

    if (!readable || (flags & kSCNetworkReachabilityFlagsReachable) == 0)
        return NotReachable;
    if ((flags & kSCNetworkReachabilityFlagsIsWWAN) != 0)
        return ReachableViaCarrierDataNetwork;
    if ((flags & kSCNetworkReachabilityFlagsConnectionRequired) != 0)
        return NotReachable;
    return ReachableViaLocalAreaNetwork;
}

bool IsIdleTimerEnabled()
{
    return !UIApplication::idleTimerDisabled();
}

void SetIdleTimerEnabled(bool enabled)
{
    UIApplication::setIdleTimerDisabled(!enabled);
}

namespace iphone
{
const char* GetLaunchScreenXib()
{
    static bool read = false;
    static std::string* name = nullptr;
    if (!read)
    {
        read = true;
        const NSString* value =
            NSBundle::mainBundle()->infoDictionary()->objectOfClassForKey<NSString>("UILaunchStoryboardName");
        if (value != nullptr)
            name = new std::string(value->string());
    }
    return name != nullptr ? name->c_str() : nullptr;
}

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
// there, the flags are cleared in delivery order and nothing is invoked.
void DeliverPlatformEvents()
{
    uint8_t* const flags[] = { &_DisplaysUpdated, &_AdBannerClicked, &_AdBannerLoaded, &_AdInterstitialLoaded };
    for (uint8_t* flag : flags)
    {
        if (*flag == 1)
            *flag = 0;
    }
}
}
