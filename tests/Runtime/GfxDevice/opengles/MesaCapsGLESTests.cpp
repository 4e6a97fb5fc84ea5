// The capability block on Mesa's real contexts: ES 3 by default, ES 2.0 in the entries run under the override.
#include <gtest/gtest.h>

#include <string>

#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
// Each test gets a full run of the capability probes: SetUp fills gGraphicsCaps and keeps the
// printed lines, and the tests then only read. m_ES3 picks the expected values, so the same tests
// serve both kinds of process.
class MesaCaps : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(glestest::MakeContext());
        m_ES3 = glestest::ProcessAPI() == 3;
        glestest::ConsoleCapture console;
        gGraphicsCaps = GraphicsCaps();
        gles::InitApi(glestest::ProcessRenderer(), gGraphicsCaps);
        if (m_ES3)
            gGraphicsCaps.InitGLES30();
        else
            gGraphicsCaps.InitGLES20();
        // The capture ends with SetUp, so its lines are copied for the tests.
        m_Console = console.Lines();
        glestest::BindSystemFramebuffer();
    }

    bool Printed(const std::string& text) const
    {
        for (const std::string& line : m_Console)
        {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    bool m_ES3 = true;
    std::vector<std::string> m_Console;
};

TEST_F(MesaCaps, PrintsTheDriverAndItsExtensions)
{
    EXPECT_TRUE(Printed("Renderer: "));
    EXPECT_TRUE(Printed("Vendor:   "));
    EXPECT_TRUE(Printed("Version:  OpenGL ES "));
    // The line break ends the number, so 3 can't match a longer one such as 30.
    EXPECT_TRUE(Printed(m_ES3 ? "GLES:     3\n" : "GLES:     2\n"));
    EXPECT_TRUE(Printed("GL_EXT_texture_format_BGRA8888"));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(MesaCaps, CapabilityBlockMatchesTheContext)
{
    const GraphicsCaps& caps = gGraphicsCaps;
    const GraphicsCapsGLES& gles = caps.gles;
    // The pointer has to refer to the block inside gGraphicsCaps; a pointer to a copy would miss
    // later changes.
    EXPECT_EQ(g_GraphicsCapsGLES, &gGraphicsCaps.gles);
    EXPECT_TRUE(gles.isPvrGpu);
    EXPECT_TRUE(gles.useClearToAvoidRestore);
    EXPECT_FALSE(gles.useDiscardToAvoidRestore);
    EXPECT_EQ(caps.maxTextureImageUnits, 32);
    if (m_ES3)
    {
        EXPECT_EQ(gles.majorVersion, 3);
        EXPECT_EQ(gles.maxAttributes, 11);
        EXPECT_EQ(gles.maxSamples, 4);
        EXPECT_EQ(caps.maxRenderTargets, 8);
        EXPECT_TRUE(gles.hasUniformBuffers);
        EXPECT_TRUE(gles.hasTexStorage);
        EXPECT_TRUE(gles.hasSRGB);
        EXPECT_TRUE(gles.hasBlitFramebuffer);
        EXPECT_FALSE(gles.hasMSAAToTexture);
        EXPECT_EQ(gles.featureLevel, 300);
        // ES 2.0's half-float extension uses another enum value for the same type, so the block
        // stores which one to pass.
        EXPECT_EQ(gles.halfFloatType, (uint32_t)GL_HALF_FLOAT);
        EXPECT_GT(gles.maxUniformBufferSize, 0);
        EXPECT_NE(gCoreFuncGLES->glBindVertexArray, nullptr);
    }
    else
    {
        EXPECT_EQ(gles.majorVersion, 2);
        EXPECT_EQ(gles.maxAttributes, 16);
        // Core ES 2.0 has one colour attachment; the eight render targets expected below depend on
        // the draw-buffers extension.
        EXPECT_TRUE(gles.hasDrawBuffers);
        EXPECT_EQ(caps.maxRenderTargets, 8);
        EXPECT_TRUE(gles.hasDiscardFramebuffer);
        EXPECT_TRUE(gles.hasDepth24);
        EXPECT_FALSE(gles.hasSRGB);
        EXPECT_FALSE(gles.hasTexStorage);
        EXPECT_FALSE(caps.hasMultisampleRenderTextures);
        EXPECT_FALSE(gles.hasBlitFramebuffer);
        EXPECT_FALSE(caps.hasNativeShadowMap);
        EXPECT_EQ(gles.featureLevel, 200);
        EXPECT_EQ(gles.maxUniformBufferSize, 0);
        // Vertex array objects are core from ES 3.0, so the core slot is expected to be null here,
        // while buffer mapping has its OES extension entry.
        EXPECT_EQ(gCoreFuncGLES->glBindVertexArray, nullptr);
        EXPECT_NE(gCoreFuncGLES->glMapBufferOES, nullptr);
    }
}

TEST_F(MesaCaps, TextureFormatSupport)
{
    // Indexed by the engine's texture format number; the number is streamed so that a failure in a
    // loop names its format.
    const bool* formats = gGraphicsCaps.supportsTextureFormat;
    for (int format = 30; format <= 33; ++format)
        EXPECT_FALSE(formats[format]) << format;
    EXPECT_FALSE(formats[35]);
    EXPECT_FALSE(formats[36]);
    for (int format : { 10, 11, 12, 34 })
        EXPECT_TRUE(formats[format]) << format;
    for (int format = 48; format <= 59; ++format)
        EXPECT_TRUE(formats[format]) << format;
    for (int format = 15; format <= 20; ++format)
        EXPECT_TRUE(formats[format]) << format;
    // Comparing with m_ES3 checks both ways: these formats must be there on ES 3 and missing on ES
    // 2.0.
    for (int format = 41; format <= 47; ++format)
        EXPECT_EQ(formats[format], m_ES3) << format;
    // BGRA32 samples only where its sized format is accepted.
    EXPECT_EQ(formats[14], !m_ES3);
    for (int format : { 2, 5, 6, 8, 9 })
        EXPECT_FALSE(formats[format]) << format;
}

TEST_F(MesaCaps, RenderTextureFormatSupport)
{
    const bool* formats = gGraphicsCaps.supportsRenderTextureFormat;
    // All 20 formats are checked on both versions. Format 3, for example, is expected on ES 3
    // alone, and 10 on neither; ES 2.0 has 11 of them.
    for (int format = 0; format <= 19; ++format)
    {
        bool expected;
        if (m_ES3)
            expected = format != 10;
        else
            expected = format == 0 || format == 1 || format == 2 || (format >= 4 && format <= 7) || format == 9 ||
                       format == 13 || format == 15 || format == 16;
        EXPECT_EQ(formats[format], expected) << format;
    }
    // The probes leave no error and no binding behind.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}
}
