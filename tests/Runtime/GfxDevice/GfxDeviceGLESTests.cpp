/*
 * Creates the OpenGL ES device over a headless context and checks its first frame. Each pass
 * selects an interface number in the shell double, calls InitializeGfxDevice and examines the
 * global device: 2 and 3 must give a renderer that clears and reads back a pixel, 1 and 5 must
 * leave no device set.
 */
#include <gtest/gtest.h>

#include "PlatformDependent/iPhonePlayer/EngineInterfaceSupport.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "fakes/ShellGraphicsDouble.h"

namespace
{
TEST(InitializeGfxDevice, MakesTheOpenGLESDeviceOverTheShellsContext)
{
    ASSERT_TRUE(enginetest::MakeHeadlessContext());
    for (int api : { 2, 3 })
    {
        shellgfx::State().selectedAPI = api;
        SetGfxDevice(nullptr);
        ASSERT_TRUE(InitializeGfxDevice()) << api;
        enginetest::UseHarnessFramebufferAsDefault();
        ASSERT_TRUE(IsGfxDevice());
        GfxDevice& device = GetGfxDevice();
        EXPECT_EQ(device.GetRenderer(), api == 2 ? kGfxRendererOpenGLES20 : kGfxRendererOpenGLES30);
        EXPECT_TRUE(device.IsThreadable());
        EXPECT_TRUE(device.IsValidState());
        EXPECT_EQ(device.GetPresentMode(), GfxDevice::kPresentAfterDraw);

        // A frame binds the shell's frame buffer; a clear fills it.
        device.BeginFrame();
        EXPECT_TRUE(device.GetInsideFrame());
        const float color[4] = { 0.19f, 0.55f, 0.71f, 1.0f };
        device.Clear(kGfxClearAll, color, 1.0f, 0);
        device.FinishRendering();
        // Red comes first and alpha last: 0.19 x 255 = 48.45 gives 0x30, 0.55 gives 0x8C, 0.71
        // gives 0xB5 and 1 gives 0xFF.
        EXPECT_EQ(enginetest::ReadPixel(), 0x308CB5FFu) << api;
        unsigned char rgba[4] = {};
        EXPECT_TRUE(device.CaptureScreenshot(0, 0, 1, 1, rgba));
        EXPECT_EQ(rgba[2], 0xB5);
        device.EndFrame();
        EXPECT_FALSE(device.GetInsideFrame());
    }
}

TEST(InitializeGfxDevice, UnknownInterfacesMakeNoDevice)
{
    ASSERT_TRUE(enginetest::MakeHeadlessContext());
    for (int api : { 1, 5 })
    {
        shellgfx::State().selectedAPI = api;
        EXPECT_FALSE(InitializeGfxDevice()) << api;
        EXPECT_FALSE(IsGfxDevice()) << api;
    }
}
}
