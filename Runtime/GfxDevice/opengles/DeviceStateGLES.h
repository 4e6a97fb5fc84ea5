#pragma once

// Stand-in until the OpenGL ES state shadow is built: the part of the device state the call filters touch.
#include <cstdint>

struct DeviceStateGLES
{
    // Bit 0 world, bit 1 view, bit 2 projection changed.
    uint32_t transformDirtyFlags = 0;
};

// The device's state; null while no OpenGL ES device exists.
extern DeviceStateGLES* g_DeviceStateGLES;
