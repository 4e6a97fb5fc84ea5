// Device state the engine asks the platform for: network reachability, the idle timer, the launch screen's name.
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

#include "Platform/Foundation/NSBundle.h"
#include "Platform/SystemConfiguration/SCNetworkReachability.h"
#include "Platform/UIKit/UIApplication.h"
#include "PlatformDependent/iPhonePlayer/iPhoneMisc.h"

NetworkReachability GetInternetReachability()
{
    // The all-zero address names no host, so the query asks whether there is a route to the
    // network at all.
    sockaddr_in zeroAddress;
    std::memset(&zeroAddress, 0, sizeof(zeroAddress));
    zeroAddress.sin_family = AF_INET;

    SCNetworkReachabilityRef query =
        SCNetworkReachabilityCreateWithAddress(nullptr, reinterpret_cast<const sockaddr*>(&zeroAddress));
    SCNetworkReachabilityFlags flags = 0;
    const bool readable = SCNetworkReachabilityGetFlags(query, &flags);
    // The flags are already copied out, so the query can go before they are tested; the Create
    // call made this function its owner.
    SCNetworkReachabilityRelease(query);

    if (!readable || (flags & kSCNetworkReachabilityFlagsReachable) == 0)
        return NotReachable;
    // Tested before the connection-required flag: a cellular link that must still be brought up
    // counts as reachable, a local one in that state does not.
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
// The bundle is read on the first call only, and a missing name is remembered too. The string is
// never freed, so the returned pointer holds for the whole run.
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
}
