#include <gtest/gtest.h>

#include <cstdlib>

#include "SurfaceTestSupport.h"

namespace
{
// Before any EGL display exists: the driver then makes real OpenGL ES 2.0 contexts.
const bool gES2 = setenv("MESA_GLES_VERSION_OVERRIDE", "2.0", 1) == 0;
}

TEST_F(SurfaceTest, ES2FlagsComeFromTheExtensionList)
{
    ASSERT_TRUE(gES2);
    SetUpDisplay(apiOpenGLES2);
    EXPECT_TRUE(_supportsDiscard);
    EXPECT_FALSE(_supportsMSAA);
    EXPECT_TRUE(_supportsPackedStencil);

    // Rows without multisampling: a lower resolution is copied, then back to the system size.
    m_Display->recreateSurface(Params(4, 8, 6));
    EXPECT_EQ(Surface()->msaaSampleCount, 0);
    EXPECT_EQ(Surface()->msaaFramebuffer, 0u);
    EXPECT_EQ(Surface()->depthFormat, 0x88F0u);
    EXPECT_EQ(Status(Surface()->targetFramebuffer), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    DrawEngineFrame(1, 0, 0);
    PreparePresentGLES(Surface());
    EXPECT_EQ(SystemPixel(15, 11), (std::array<int, 4>{ 255, 0, 0, 255 }));

    const unsigned depth = Surface()->depthRenderbuffer;
    m_Display->recreateSurface(Params(0, -1, -1));
    EXPECT_EQ(Surface()->targetFramebuffer, 0u);
    EXPECT_NE(Surface()->depthRenderbuffer, depth);
    DrawEngineFrame(0, 0, 1);
    PreparePresentGLES(Surface());
    EXPECT_EQ(SystemPixel(0, 0), (std::array<int, 4>{ 0, 0, 255, 255 }));
}

TEST_F(SurfaceTest, ES2WithoutPackedStencilHasAPlainDepthBuffer)
{
    SetUpDisplay(apiOpenGLES2);
    _supportsPackedStencil = false;
    m_Display->recreateSurface(Params(0, -1, -1));
    EXPECT_EQ(Surface()->depthFormat, 0x81A6u);
    EXPECT_EQ(Status(Surface()->systemFramebuffer), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
}

// Multisampling offered without discard: no storage could be made, so no multisampled buffer is used at all and
// the engine draws into a complete frame buffer.
TEST_F(SurfaceTest, ES2MultisamplingWithoutDiscardFallsBackToNoMultisampling)
{
    SetUpDisplay(apiOpenGLES2);
    _supportsMSAA = true;
    _supportsDiscard = false;
    m_Display->recreateSurface(Params(4, -1, -1));
    EXPECT_EQ(Surface()->msaaFramebuffer, 0u);
    EXPECT_EQ(Surface()->msaaColorRenderbuffer, 0u);
    const unsigned framebuffer = EngineFramebuffer(Surface()->engineColorBuffer, Surface()->engineDepthBuffer);
    EXPECT_EQ(framebuffer, Surface()->systemFramebuffer);
    // Single-sampled: the record's count is capped by the device's maximum, 0 without multisampling.
    EXPECT_LE(Surface()->engineColorBuffer->samples, 1);
    EXPECT_EQ(Status(framebuffer), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    DrawEngineFrame(0, 1, 0);
    PreparePresentGLES(Surface());
    EXPECT_EQ(SystemPixel(3, 3), (std::array<int, 4>{ 0, 255, 0, 255 }));
}
