#pragma once

#include <cstdint>
#include <memory>

struct sockaddr;

// Network reachability flags (the subset this layer reports).
enum : uint32_t
{
    kSCNetworkReachabilityFlagsTransientConnection = 1u << 0,
    kSCNetworkReachabilityFlagsReachable = 1u << 1,
    kSCNetworkReachabilityFlagsConnectionRequired = 1u << 2,
    kSCNetworkReachabilityFlagsIsWWAN = 1u << 18
};

typedef uint32_t SCNetworkReachabilityFlags;
struct SCNetworkReachability;
typedef SCNetworkReachability* SCNetworkReachabilityRef;

// A reachability query for an address; release it with SCNetworkReachabilityRelease. Null for a null address.
SCNetworkReachabilityRef SCNetworkReachabilityCreateWithAddress(void* allocator, const sockaddr* address);
void SCNetworkReachabilityRelease(SCNetworkReachabilityRef target);
// The flags of the path to the query's address. Here: reachable when a network interface other than loopback is
// up with an address (never a cellular path). False when the state cannot be read.
bool SCNetworkReachabilityGetFlags(SCNetworkReachabilityRef target, SCNetworkReachabilityFlags* flags);

// Tests: answers every query with `flags`, or as unreadable when `readable` is false. Cleared with
// SCNetworkReachabilityClearOverride.
void SCNetworkReachabilityOverride(bool readable, SCNetworkReachabilityFlags flags);
void SCNetworkReachabilityClearOverride();
