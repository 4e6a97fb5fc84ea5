#pragma once

// The engine's OpenGL ES device on the process's headless context, for draw tests that read their frames back.
#include "Classes/Korva/KorvaInterface.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "fakes/ShellGraphicsDouble.h"

namespace drawtest
{
// Keeps the capabilities in savedCaps, makes the context with a system frame buffer of the size, starts the device
// on it with fresh capabilities and sets the render manager's window to the whole frame. Null when it fails.
inline GfxDeviceGLES* StartDevice(int width, int height, GraphicsCaps& savedCaps)
{
    savedCaps = gGraphicsCaps;
    if (!glestest::MakeContext(width, height))
        return nullptr;
    gGraphicsCaps = GraphicsCaps();
    shellgfx::State().selectedAPI = glestest::ProcessAPI();
    if (!InitializeGfxDevice())
        return nullptr;
    KorvaSetAsDefaultFBO(glestest::System().color, glestest::System().depth);
    GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, (float)width, (float)height));
    return static_cast<GfxDeviceGLES*>(&GetGfxDevice());
}

// Deletes the device, lets the buffer pool prune every free buffer, binds the system frame buffer again and puts
// the capabilities back.
inline void StopDevice(GfxDeviceGLES*& device, const GraphicsCaps& savedCaps)
{
    if (device != nullptr)
    {
        GfxDevice* deleted = device;
        SetGfxDevice(nullptr);
        KORVA_DELETE(deleted, kMemGfxDevice);
        device = nullptr;
        for (int i = 0; i < 70; ++i)
            GetBufferManagerGLES()->AdvanceFrame();
        glestest::BindSystemFramebuffer();
    }
    gGraphicsCaps = savedCaps;
}
}
