#pragma once

#include "Runtime/Utilities/KorvaStr.h"

// Device and system queries; the device layer defines them.
namespace systeminfo
{
int GetProcessorCount();
int GetNumberOfCores();
// Megabytes (2^20 bytes) of physical memory; 0 when unknown.
int GetPhysicalMemoryMB();
// The local processor architecture, or "UNKNOWN".
KorvaStr GetProcessorType();
KorvaStr GetDeviceModel();
KorvaStr GetDeviceUniqueIdentifier();
KorvaStr GetDeviceName();
KorvaStr GetDeviceSystemName();
KorvaStr GetDeviceSystemVersion();
// System name and version joined by one space.
KorvaStr GetOperatingSystem();
// The engine's system-language number (42 unknown).
int GetSystemLanguage();
// The runtime platform number scripts see: this player reports the phone player's.
enum { kRuntimePlatformIPhonePlayer = 8 };
int GetRuntimePlatform();
// Makes GetRuntimePlatform answer another platform number, for tests of other platforms' paths only.
void SetRuntimePlatformForTesting(int platform);
// Platform numbers 3 to 5 are web players.
bool IsPlatformWebPlayer(int platform);
bool SupportsVibration();
// Every device of this platform has both.
bool SupportsAccelerometer();
bool SupportsLocationService();
// The application's caches folder as the app shell reports it; empty when there is none.
KorvaStr GetTemporaryCachePath();
}

// The application-information record: one instance for the life of the runtime, created zero-filled by a runtime
// initialiser and destroyed by its clean-up. Nothing reads it yet.
struct ApplicationInfo
{
    KorvaStr m_First;
    KorvaStr m_Second;

    static ApplicationInfo* s_Instance;
    static void StaticInitialize();
    static void StaticDestroy();
};
