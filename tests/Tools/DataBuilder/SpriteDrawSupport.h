#pragma once
// One sprite renderer drawn straight through the OpenGL ES device and read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Tools/DataBuilder/BuiltDataTestSupport.h"
#include "Tools/DataBuilder/BuiltinResourcesSupport.h"

namespace drawtest
{
// Clears a size x size frame to black, draws the renderer with its first material's pass and reads the frame back.
// A console line of the context fails the test.
inline void DrawSprite(GfxDeviceGLES& device, SpriteRenderer& renderer, int size, Image& image)
{
    Korva::Material* material = renderer.GetMaterial(0);
    ASSERT_NE(material, nullptr);
    device.BeginFrame();
    device.SetViewport(RectInt(0, 0, size, size));
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    device.Clear(kGfxClearColor | kGfxClearDepth, black, 1.0f, 0);
    glestest::ConsoleCapture console;
    const ChannelAssigns* channels = material->SetPass(0, *Vireshold::g_SharedPassContext);
    ASSERT_NE(channels, nullptr);
    renderer.Render(0, *channels);
    device.EndFrame();
    for (const std::string& line : console.Lines())
        ADD_FAILURE() << line;
    image.SetImage(size, size, kTexFormatRGBA32, false);
    ASSERT_TRUE(device.ReadbackImage(image, 0, 0, size, size, 0, 0));
}
}

// A suite of sprite draws over one device and one built-in resources file: each test starts from identity matrices,
// and the objects it makes are destroyed the last made first.
template<class Suite>
class SpriteDrawSuite : public BuiltinResourcesSuite<Suite>
{
protected:
    using BuiltinResourcesSuite<Suite>::s_Device;

    void SetUp() override
    {
        ASSERT_NE(s_Device, nullptr);
        s_Device->SetViewMatrix(Matrix4x4f::identity);
        s_Device->SetProjectionMatrix(Matrix4x4f::identity);
        s_Device->SetWorldMatrix(Matrix4x4f::identity);
    }

    void TearDown() override
    {
        for (Object* object : m_Objects)
            DestroySingleObject(object);
    }

    template<class T>
    T* Make()
    {
        T* object = CreateObjectFromCode<T>();
        m_Objects.insert(m_Objects.begin(), object);
        return object;
    }

    std::vector<Object*> m_Objects;
};
