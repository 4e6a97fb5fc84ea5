#pragma once

#include <cstdint>

// Stand-in until the graphics device is built: whether a device exists (tests set it), and the two operations the
// screenshot capture and the app shell use, over the current OpenGL ES context.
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

class GfxDevice
{
public:
    virtual ~GfxDevice() = default;

    // Reads a rectangle of the bound frame buffer as RGBA rows, bottom row first. False on a GL error.
    virtual bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32);
    // Waits until the submitted rendering is done.
    virtual void FinishRendering();
};

GfxDevice& GetGfxDevice();
// Tests put a device of their own in place; null puts the default one back.
void SetGfxDevice(GfxDevice* device);
