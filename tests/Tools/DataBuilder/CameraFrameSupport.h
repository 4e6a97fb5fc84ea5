#pragma once

// A camera's frame drawn on the OpenGL ES device the way the player loop draws it, read back and kept as a PNG file.
#include <gtest/gtest.h>

#include <string>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace drawtest
{
// Renderers whose state changed join the scene, then the camera culls and renders; the width x height frame is read
// back (bottom row first) and kept as <folder>/es<API>_<name>.png.
inline void DrawCameraFrame(GfxDeviceGLES& device, Camera& camera, int width, int height, const char* folder,
                            const char* name, Image& image)
{
    device.BeginFrame();
    GetRenderManager().UpdateAllRenderers();
    CullResults results;
    camera.Cull(results);
    camera.Render(results, *Vireshold::g_SharedPassContext, Camera::kRenderFlagSetRenderTarget);
    device.EndFrame();
    image.SetImage(width, height, kTexFormatRGBA32, false);
    ASSERT_TRUE(device.ReadbackImage(image, 0, 0, width, height, 0, 0));
    const std::string path =
        std::string(folder) + "/es" + std::to_string(glestest::ProcessAPI()) + "_" + name + ".png";
    EXPECT_TRUE(ConvertImageToPNGFile(image, KorvaStr(path.c_str())));
}
}
