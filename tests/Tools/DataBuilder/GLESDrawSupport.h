#pragma once

// The engine's OpenGL ES device on the process's headless context, for draw tests that read their frames back.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Classes/Korva/KorvaInterface.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Graphics/Image.h"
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

// The RGBA bytes at x and y of a read-back frame (bottom row first).
inline std::array<uint8_t, 4> PixelAt(const Image& image, int x, int y)
{
    const uint8_t* p = image.GetImageData() + y * image.GetRowBytes() + x * 4;
    return std::array<uint8_t, 4>{ p[0], p[1], p[2], p[3] };
}

}

// A draw test on the device: objects made or kept through the fixture are destroyed the last first.
class DeviceDrawTest : public ::testing::Test
{
protected:
    // Starts the device on a frame of the size; fails the test when it does not start.
    void StartDeviceFrame(int width, int height)
    {
        m_Device = drawtest::StartDevice(width, height, m_SavedCaps);
        ASSERT_NE(m_Device, nullptr);
    }

    void DestroyObjects()
    {
        for (auto object = m_Objects.rbegin(); object != m_Objects.rend(); ++object)
            DestroySingleObject(*object);
    }

    template<class T>
    T* Make()
    {
        T* object = CreateObjectFromCode<T>();
        m_Objects.push_back(object);
        return object;
    }

    GraphicsCaps m_SavedCaps;
    GfxDeviceGLES* m_Device = nullptr;
    std::vector<Object*> m_Objects;
};
