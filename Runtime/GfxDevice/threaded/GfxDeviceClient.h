#pragma once

// Stand-in until the threaded device is built: with bit 2 of the flags the real device is made directly (always
// the case here); the recording client is not built yet, so without it there is no device.
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxDevice;

enum
{
    kClientDeviceThreaded = 1 << 0,
    kClientDeviceForceRef = 1 << 1,
    kClientDeviceCreateReal = 1 << 2
};

GfxDevice* CreateClientGfxDevice(GfxDeviceRenderer renderer, uint32_t flags);
