#pragma once

// Stand-in until the graphics device is built: only whether a device exists, which tests set.
namespace GfxDeviceStandIn
{
inline bool& DeviceExists()
{
    static bool exists = false;
    return exists;
}
}

inline bool IsGfxDevice()
{
    return GfxDeviceStandIn::DeviceExists();
}
