#pragma once

// Devices over Mesa's headless OpenGL ES context for the client tests: the context and the shell as the device
// expects them, and a device made through the client factory (flags as CreateClientGfxDevice takes them).
#include <gtest/gtest.h>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "fakes/ShellDeviceDouble.h"
#include "fakes/ShellGraphicsDouble.h"

namespace clientgles
{
// The context of size × size current, default caps; the caps before are kept in `saved`.
inline bool PrepareContext(int size, GraphicsCaps& saved)
{
    if (!glestest::MakeContext(size, size))
        return false;
    saved = gGraphicsCaps;
    gGraphicsCaps = GraphicsCaps();
    shellgfx::State().selectedAPI = glestest::ProcessAPI();
    shelldouble::Config().makeContextsCurrent = true;
    return true;
}

inline void RestoreContext(const GraphicsCaps& saved)
{
    shelldouble::Config().makeContextsCurrent = false;
    gGraphicsCaps = saved;
    glestest::BindSystemFramebuffer();
}

// The device, current, with the caps finished and the default frame buffer set as the shell does once the
// device exists. The frame buffer calls need the context, which a threaded client's worker holds.
inline GfxDevice* CreateDevice(uint32_t flags)
{
    GfxDevice* device = CreateClientGfxDevice(glestest::ProcessRenderer(), flags);
    if (device == nullptr)
        return nullptr;
    SetGfxDevice(device);
    GfxDeviceClient* client = dynamic_cast<GfxDeviceClient*>(device);
    if (client != nullptr)
        client->AcquireThreadOwnership();
    gGraphicsCaps.SharedCapsPostInitialize();
    KorvaSetAsDefaultFBO(glestest::System().color, glestest::System().depth);
    if (client != nullptr)
        client->ReleaseThreadOwnership();
    return device;
}

inline void DestroyDevice(GfxDevice*& device)
{
    if (device == nullptr)
        return;
    SetGfxDevice(nullptr);
    KORVA_DELETE(device, kMemGfxDevice);
    SetGfxThreadingMode(kGfxThreadingModeDirect);
}
}
