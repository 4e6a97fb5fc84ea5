/*
 * Gives a test a fresh Metal device on top of recording doubles. SetUp resets the global doubles,
 * creates the device and wraps two textures as back buffer surfaces; a test then starts a frame,
 * draws and reads the log; TearDown takes it apart in reverse. Device, capabilities and selected
 * API are globals, so both ends have to restore them or one test would leak into the next.
 */
#pragma once

// The Metal device over the recording layer, with the shell's back buffer as external surfaces of 320 x 480.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Platform/Metal/Metal.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/Graphics/GraphicsHelper.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "fakes/ShellDeviceDouble.h"
#include "fakes/ShellGraphicsDouble.h"

namespace metaltest
{
// These do no more than return zero, which is enough for tests that read recorded calls.
inline const char* const kVertexText =
    "metal_vs vertex float4 xlatMtlMain(uint vid [[vertex_id]]) { return float4(0); }";
inline const char* const kFragmentText = "metal_fs fragment half4 xlatMtlMain() { return half4(0); }";

// A value of type T at a byte offset.
template <typename T>
T At(const uint8_t* bytes, int offset)
{
    // Copying the bytes allows an offset that is not aligned for T. T must be trivially copyable,
    // and offset + sizeof(T) must stay inside the buffer.
    T value;
    std::memcpy(&value, bytes + offset, sizeof(T));
    return value;
}

inline const float kRed[4] = { 1.0f, 0.0f, 0.0f, 1.0f };

inline std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

class MetalFrame : public ::testing::Test
{
protected:
    void SetUp() override
    {
        shelldouble::Reset();
        MTLSetSystemDeviceAvailable(true);
        shellgfx::State().selectedAPI = 4;
        gGraphicsCaps = GraphicsCaps();
        SetGfxDevice(nullptr);
        {
            // Captures the start-up messages and ends with the block, before a test opens its own
            // capture.
            LogCapture quiet;
            ASSERT_TRUE(InitializeGfxDevice());
        }
        // The cast gives null if some other device type was created, which the next line turns
        // into a fatal failure.
        m_Device = dynamic_cast<GfxDeviceMetal*>(&GetRealGfxDevice());
        ASSERT_NE(m_Device, nullptr);
        MTLDevice* device = metal::g_Device;
        ASSERT_NE(device, nullptr);
        const RenderSurfaceDesc desc = { 320, 480, 1, 1 };
        MTLTextureDescriptor textureDesc;
        textureDesc.width = 320;
        textureDesc.height = 480;
        textureDesc.pixelFormat = 80;
        m_ColorTexture = device->newTextureWithDescriptor(textureDesc);
        textureDesc.pixelFormat = 252;
        m_DepthTexture = device->newTextureWithDescriptor(textureDesc);
        m_Color = metal::CreateUpdateRenderSurface(nullptr, true, kTexDim2D, 0, 0, desc);
        m_Depth = metal::CreateUpdateRenderSurface(nullptr, false, kTexDim2D, 0, 0, desc);
        // The surfaces are handed raw pointers; the shared pointers in the fixture keep the
        // textures alive until the test object is gone.
        metal::SetSurfaceTextures(m_Color, m_ColorTexture.get(), nullptr);
        metal::SetSurfaceTextures(m_Depth, m_DepthTexture.get(), nullptr);
        // Device creation began a frame; each test starts without a command buffer.
        metal::PrepareEndFrame();
        MTLClearLog();
    }

    // Ends the open pass and frame first, then destroys the surfaces while m_Device still exists,
    // and deletes the device after them.
    void TearDown() override
    {
        metal::FinishCurrentRenderTarget();
        metal::PrepareEndFrame();
        for (RenderSurfaceHandle& handle : m_Surfaces)
            m_Device->DestroyRenderSurface(handle);
        metal::DestroyRenderSurface(m_Color);
        metal::DestroyRenderSurface(m_Depth);
        // InitializeGfxDevice made it the current device: nothing else frees it.
        SetGfxDevice(nullptr);
        KORVA_DELETE(m_Device, kMemGfxDevice);
        metal::g_BackBufferColorSurface.texture.reset();
        metal::g_BackBufferDepthSurface.texture.reset();
        MTLSetSystemDeviceAvailable(false);
        shellgfx::State().selectedAPI = 3;
        gGraphicsCaps = GraphicsCaps();
    }

    // The handle is stored in m_Surfaces and destroyed in TearDown, so the returned pointer is
    // borrowed and a test must not free it.
    RenderSurfaceMetal* Color(int width, int height, int samples, uint32_t flags, TextureDimension dim = kTexDim2D)
    {
        m_Surfaces.push_back(m_Device->CreateRenderColorSurface(1, width, height, samples, 0, dim, 0, flags));
        return static_cast<RenderSurfaceMetal*>(m_Surfaces.back().object);
    }
    RenderSurfaceMetal* Depth(int width, int height, int samples, int format)
    {
        m_Surfaces.push_back(m_Device->CreateRenderDepthSurface(0, width, height, samples, kTexDim2D, format, 0));
        return static_cast<RenderSurfaceMetal*>(m_Surfaces.back().object);
    }
    void Target(RenderSurfaceBase* color, RenderSurfaceBase* depth, int mip = 0)
    {
        GfxRenderTargetSetup setup;
        setup.color[0] = color;
        setup.colorCount = 1;
        setup.depth = depth;
        setup.mipLevel = mip;
        m_Device->SetRenderTargets(setup);
    }
    // The attachment part of the last pass begun.
    std::string LastPass() const
    {
        const std::vector<std::string> passes = MTLLogLinesWith("renderCommandEncoderWithDescriptor:");
        // Empty when no pass has begun since the log was last cleared.
        return passes.empty() ? std::string() : passes.back();
    }

    GfxDeviceMetal* m_Device = nullptr;
    std::shared_ptr<MTLTexture> m_ColorTexture;
    std::shared_ptr<MTLTexture> m_DepthTexture;
    RenderSurfaceBase* m_Color = nullptr;
    RenderSurfaceBase* m_Depth = nullptr;
    std::vector<RenderSurfaceHandle> m_Surfaces;
};
}
