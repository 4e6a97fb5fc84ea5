// What a player over the built data reaches on Mesa's OpenGL ES 3: the probe cube shaders through the script
// mapper, with no test registering them, and the same again on a second device in the same process.
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/ProbeRenderer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "PlayerFrameSupport.h"

namespace
{
const int kFaceSize = 16;

class PlayerReach : public PlayerFrameFixture
{
protected:
    void TearDown() override
    {
        CleanupProbeRendererMaterials();
        for (Object* object : m_Objects)
            DestroySingleObject(object);
        PlayerFrameFixture::TearDown();
    }

    RenderTexture* CubeTarget()
    {
        RenderTexture* texture = CreateObjectFromCode<RenderTexture>();
        m_Objects.push_back(texture);
        texture->SetWidth(kFaceSize);
        texture->SetHeight(kFaceSize);
        texture->SetDimension(kTexDimCUBE);
        texture->SetColorFormat(kRTFormatARGB32);
        texture->SetDepthFormat(kDepthFormatNone);
        texture->SetMipMap(true);
        texture->SetGenerateMips(false);
        EXPECT_TRUE(texture->Create());
        return texture;
    }

    Cubemap* UniformCube(const ColorRGBAf& colour)
    {
        Cubemap* cube = CreateObjectFromCode<Cubemap>();
        m_Objects.push_back(cube);
        EXPECT_TRUE(cube->InitTexture(kFaceSize, kFaceSize, kTexFormatARGB32, Texture2D::kMipmapMask));
        std::vector<ColorRGBAf> pixels((size_t)(kFaceSize * kFaceSize), colour);
        for (int face = 0; face < 6; ++face)
            cube->SetPixels(0, 0, kFaceSize, kFaceSize, (int)pixels.size(), pixels.data(), 0, face);
        cube->Apply(true, false);
        return cube;
    }

    // The player's device draws immediate triangles in one frame: each replaces the buffer of the one before,
    // which goes back to the device's pool.
    void StartAndDraw(int draws)
    {
        StartPlayerOverScene(16, 16, [](DataBuilder&, BuiltFile&) {});
        ASSERT_FALSE(HasFatalFailure());
        GfxDevice& device = GetGfxDevice();
        device.BeginFrame();
        for (int draw = 0; draw < draws; ++draw)
        {
            device.ImmediateBegin(kPrimitiveTriangles, nullptr);
            device.ImmediateVertex(0.0f, 0.0f, 0.0f);
            device.ImmediateVertex(1.0f, 0.0f, 0.0f);
            device.ImmediateVertex(0.0f, 1.0f, 0.0f);
            device.ImmediateEnd();
        }
        device.EndFrame();
    }

    // The probe utilities draw through the device's immediate mode with the mapper's shaders.
    void ConvolveAndBlend()
    {
        if (glestest::ProcessAPI() != 3)
            GTEST_SKIP() << "cube renders run on ES 3";
        ScriptMapper* mapper = GetScriptMapperPtr();
        ASSERT_NE(mapper, nullptr);
        for (const char* name : {"Hidden/CubeBlur", "Hidden/CubeCopy", "Hidden/CubeBlend"})
        {
            Shader* shader = mapper->FindShader(name);
            ASSERT_NE(shader, nullptr) << name;
            EXPECT_TRUE(shader->IsSupported()) << name;
        }
        Cubemap* source = UniformCube(ColorRGBAf(0.8f, 0.5f, 0.2f, 1.0f));
        RenderTexture* target = CubeTarget();
        RenderTexture* scratch = CubeTarget();
        EXPECT_TRUE(CubemapGPUBlend(source, source, 1.0f, target));
        EXPECT_EQ(1, CubemapGPUConvolution(target, scratch, false, 63, 1, 0xFFFFFFFFu, true));
    }

    std::vector<Object*> m_Objects;
};

TEST_F(PlayerReach, TheProbeCubeShadersComeWithTheData)
{
    StartAndDraw(2);
    ASSERT_FALSE(HasFatalFailure());
    ConvolveAndBlend();
}

// The process's second device (the first was the test above's) draws through a pool of its own.
TEST_F(PlayerReach, ASecondDeviceInTheProcessDrawsAsWell)
{
    // Enough replaced buffers for the pool's list to grow past what the first device left it.
    StartAndDraw(200);
    ASSERT_FALSE(HasFatalFailure());
    // The replaced buffers wait in the pool until the GPU is done with them.
    EXPECT_GE(GetBufferManagerGLES()->GetPendingCount(), 199u);
}
}
