#include "Platform/Metal/Metal.h"

#include <atomic>

#include "Platform/Foundation/NSBundle.h"

const char* const kMetalFrameworkPath = "/System/Library/Frameworks/Metal.framework";

namespace
{
std::atomic<bool> gDeviceAvailable{ false };
std::atomic<int> gCreatedDevices{ 0 };

bool FrameworkAvailable()
{
    return gDeviceAvailable.load();
}

struct RegisterFramework
{
    RegisterFramework() { NSBundle::registerSystemFramework(kMetalFrameworkPath, FrameworkAvailable); }
} gRegisterFramework;
}

extern "C" __attribute__((visibility("default"), used)) MTLDevice* MTLCreateSystemDefaultDevice()
{
    if (!gDeviceAvailable.load())
        return nullptr;
    ++gCreatedDevices;
    return new MTLDevice("Korva recording device");
}

void MTLReleaseDevice(MTLDevice* device)
{
    delete device;
}

void MTLSetSystemDeviceAvailable(bool available)
{
    gDeviceAvailable.store(available);
}

bool MTLIsSystemDeviceAvailable()
{
    return gDeviceAvailable.load();
}

int MTLCreatedDeviceCount()
{
    return gCreatedDevices.load();
}
