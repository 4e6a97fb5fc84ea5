#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include "Runtime/GfxDevice/GfxDevice.h"

GfxDevice* CreateClientGfxDevice(GfxDeviceRenderer renderer, uint32_t flags)
{
    if (flags & kClientDeviceCreateReal)
        return CreateRealGfxDevice(renderer, (flags & kClientDeviceForceRef) != 0);
    return nullptr;
}
