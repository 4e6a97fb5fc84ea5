/*
 * Answers reachability queries from the machine's network interfaces, or from a test override when
 * one is active. The override is one process-wide object, so it affects every query whatever its
 * target. Its mutex keeps the three values consistent between the setter and a running query.
 */
#include "Platform/SystemConfiguration/SCNetworkReachability.h"

#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <sys/socket.h>

struct SCNetworkReachability
{
    int family;
};

namespace
{
struct Override
{
    std::mutex mutex;
    bool active = false;
    bool readable = true;
    SCNetworkReachabilityFlags flags = 0;
};

Override& TestOverride()
{
    static Override* value = new Override();
    return *value;
}
}

// The caller owns the result. Only the address family is copied, so the address need not outlive
// this call.
SCNetworkReachabilityRef SCNetworkReachabilityCreateWithAddress(void*, const sockaddr* address)
{
    if (address == nullptr)
        return nullptr;
    return new SCNetworkReachability{ address->sa_family };
}

void SCNetworkReachabilityRelease(SCNetworkReachabilityRef target)
{
    delete target;
}

bool SCNetworkReachabilityGetFlags(SCNetworkReachabilityRef target, SCNetworkReachabilityFlags* flags)
{
    if (target == nullptr || flags == nullptr)
        return false;
    {
        Override& test = TestOverride();
        std::lock_guard<std::mutex> lock(test.mutex);
        if (test.active)
        {
            // An unreadable override returns false and leaves the caller's flags untouched.
            if (test.readable)
                *flags = test.flags;
            return test.readable;
        }
    }

    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return false;
    bool reachable = false;
    for (ifaddrs* entry = interfaces; entry != nullptr && !reachable; entry = entry->ifa_next)
    {
        // getifaddrs may list an interface without an address, so the null test must come before
        // the family is read. Loopback is skipped because it is up even on a machine with no
        // network.
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        const int family = entry->ifa_addr->sa_family;
        // Other families, such as link-layer entries, do not count. The first match ends the loop.
        reachable = family == AF_INET || family == AF_INET6;
    }
    freeifaddrs(interfaces);
    *flags = reachable ? (SCNetworkReachabilityFlags)kSCNetworkReachabilityFlagsReachable : 0u;
    // No usable interface is still a successful read: the result is true with flags 0.
    return true;
}

void SCNetworkReachabilityOverride(bool readable, SCNetworkReachabilityFlags flags)
{
    Override& test = TestOverride();
    std::lock_guard<std::mutex> lock(test.mutex);
    test.active = true;
    test.readable = readable;
    test.flags = flags;
}

void SCNetworkReachabilityClearOverride()
{
    Override& test = TestOverride();
    std::lock_guard<std::mutex> lock(test.mutex);
    // The old values can stay, since the next override writes all of them before its lock is
    // released.
    test.active = false;
}
