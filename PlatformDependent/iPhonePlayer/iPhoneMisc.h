#pragma once

#include <cstdint>

namespace iphone
{
// The engine's system-language numbers; 40 and 41 are never produced here.
enum SystemLanguage
{
    kSystemLanguageAfrikaans = 0,
    kSystemLanguageChineseSimplified = 40,
    kSystemLanguageChineseTraditional = 41,
    kSystemLanguageUnknown = 42
};

struct LanguageMapEntry
{
    const char* code; // two letters
    int language;
};
extern const LanguageMapEntry gLanguageMap[];
extern const int gLanguageMapCount;

// From the shell's language text, computed on the first call and kept: the first table entry whose code equals
// the text's first two characters, else 42 (also for no text).
int GetSystemLanguage();
// True when the device model begins with "iPhone"; decided once.
bool SupportsVibration();
int GetDeviceGeneration();
// The shell's null-terminated list of system font folders.
const char* const* GetFontDirs();
// Sets or clears the do-not-back-up attribute when `mask` touches it (bits 1 or 8); true without effect otherwise.
bool SetFileFlags(const char* path, uint32_t mask, uint32_t flags);
// The bundle's "UILaunchStoryboardName", read once; null when absent.
const char* GetLaunchScreenXib();

// Platform events reported between frames, delivered once by the next DeliverPlatformEvents.
void ShouldFireDisplaysUpdated();
void ShouldFireAdBannerWasClicked();
void ShouldFireAdBannerWasLoaded();
void ShouldFireAdInterstitialWasLoaded();
void DeliverPlatformEvents();
}

// The pending platform-event flags (1 pending, 0 not), in delivery order.
extern uint8_t _DisplaysUpdated;
extern uint8_t _AdBannerClicked;
extern uint8_t _AdBannerLoaded;
extern uint8_t _AdInterstitialLoaded;

// Network reachability: 0 not reachable, 1 through the carrier's data network, 2 through a local network.
enum NetworkReachability
{
    NotReachable = 0,
    ReachableViaCarrierDataNetwork = 1,
    ReachableViaLocalAreaNetwork = 2
};
NetworkReachability GetInternetReachability();

bool IsIdleTimerEnabled();
void SetIdleTimerEnabled(bool enabled);
