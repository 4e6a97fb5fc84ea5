// Render textures as targets on Mesa's real contexts: the lazy bind's clear read back through the device, a
// failed read, and (OpenGL ES 3) multisampled surfaces resolved into textures.
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTextureSupport.h"
#include "Runtime/GfxDevice/opengles/ReadbackGLES.h"
#include "Runtime/Graphics/Image.h"

namespace
{
// Drives the device's render target path on a real context with 8 by 8 surfaces and judges it by
// the pixels that come out. The fixture creates surfaces through the device and keeps their
// handles. A test joins them into a setup, binds it, clears it, and then reads either through the
// device or straight from the GL texture. Binding is lazy: a load action takes effect when
// something first uses the target, so the order of binding, using and switching away is what the
// tests are about.
const int kSizeInMesaFrameBufferGLES = 8;

class MesaFrameBuffers : public glestest::MesaGLESTest
{
protected:
    void SetUp() override
    {
        SetUpContext(kSizeInMesaFrameBufferGLES, kSizeInMesaFrameBufferGLES);
        // The device was made after the shell's frame buffer was registered: it becomes the default one again.
        KorvaSetAsDefaultFBO(glestest::System().color, glestest::System().depth);
    }
    // Surfaces are destroyed only after the default target is active again, so none of them goes
    // while it is the current target. The base teardown comes last because the loop still needs
    // m_Device. Without a ready context there is nothing to undo here.
    void TearDown() override
    {
        if (m_ContextReady)
        {
            gles::SetActiveFBO(gles::g_DefaultFBO);
            for (RenderSurfaceHandle& surface : m_Surfaces)
                m_Device->DestroyRenderSurface(surface);
        }
        MesaGLESTest::TearDown();
    }

    // With texture false the surface gets texture id 0, which asks for one without a texture. The
    // returned pointer is the handle's object, not an address inside m_Surfaces, so it stays valid
    // when the vector grows. The caller must not destroy it.
    RenderSurfaceBase* Color(int samples = 1, bool texture = true)
    {
        const TextureID id = texture ? m_Device->CreateTextureID() : 0;
        m_Surfaces.push_back(
            m_Device->CreateRenderColorSurface(id, kSizeInMesaFrameBufferGLES, kSizeInMesaFrameBufferGLES, samples, 0, kTexDim2D, kRTFormatARGB32, 0));
        return m_Surfaces.back().object;
    }
    // Has the same size as the colour surface, since OpenGL ES 2.0 calls a frame buffer with
    // attachments of different sizes incomplete.
    RenderSurfaceBase* Depth()
    {
        m_Surfaces.push_back(m_Device->CreateRenderDepthSurface(0, kSizeInMesaFrameBufferGLES, kSizeInMesaFrameBufferGLES, 1, kTexDim2D, kDepthFormat24, 0));
        return m_Surfaces.back().object;
    }
    // Gives colour and depth the same load action. Depth may be null for a colour-only target.
    static GfxRenderTargetSetup Setup(RenderSurfaceBase* color, RenderSurfaceBase* depth, uint8_t loadAction)
    {
        GfxRenderTargetSetup setup;
        gles::FillFBOAttachments(&setup, color, depth);
        setup.colorLoadAction[0] = setup.depthLoadAction = loadAction;
        return setup;
    }
    static GLuint TextureName(RenderSurfaceBase* surface)
    {
        return (GLuint)TextureIdMap::QueryNativeTexture(surface->textureID);
    }
    // The prepare call carries out the pending bind. Without it the clear could land in whatever
    // frame buffer GL still had bound.
    void ClearActive(float r, float g, float b, float a)
    {
        gles::PrepareDrawIntoActiveFBO();
        const float rgba[4] = { r, g, b, a };
        gles::ClearCurrentFramebuffer(true, true, true, rgba, 1.0f, 0);
    }

    std::vector<RenderSurfaceHandle> m_Surfaces;
};

TEST_F(MesaFrameBuffers, TheLazyBindClearsContentsNotNeededAndReadbackSeesIt)
{
    gGraphicsCaps.gles.useClearToAvoidRestore = true;
    RenderSurfaceBase* color = Color();
    RenderSurfaceBase* depth = Depth();
    m_Device->SetRenderTargets(Setup(color, depth, kLoadActionLoad));
    // Red is written first so that the black expected later can only come from the clear: a kept
    // pixel would read 255, 0, 0, 255.
    ClearActive(1, 0, 0, 1);
    m_Device->SetRenderTargets(gles::g_DefaultFBO);

    // Contents not needed: the first use clears to opaque black.
    m_Device->SetRenderTargets(Setup(color, depth, kLoadActionDontCare));
    Image image(kSizeInMesaFrameBufferGLES, kSizeInMesaFrameBufferGLES, kTexFormatRGBA32);
    // Nothing draws between the bind and this read, so the read itself is the first use that has
    // to trigger the clear.
    ASSERT_TRUE(m_Device->ReadbackImage(image, 0, 0, kSizeInMesaFrameBufferGLES, kSizeInMesaFrameBufferGLES, 0, 0));
    for (int i = 0; i < kSizeInMesaFrameBufferGLES * kSizeInMesaFrameBufferGLES; ++i)
        ASSERT_EQ(std::vector<uint8_t>(image.GetImageData() + i * 4, image.GetImageData() + i * 4 + 4),
                  (std::vector<uint8_t>{ 0, 0, 0, 255 }))
            << i;

    // Kept contents, read as ARGB32 into a larger image at an offset.
    ClearActive(0.0f, 1.0f, 0.0f, 1.0f);
    Image argb(kSizeInMesaFrameBufferGLES + 2, 3, kTexFormatARGB32);
    // The value 7 marks bytes that the read must leave alone.
    std::fill(argb.GetImageData(), argb.GetImageData() + (kSizeInMesaFrameBufferGLES + 2) * 3 * 4, 7);
    ASSERT_TRUE(m_Device->ReadbackImage(argb, 0, 0, 2, 1, 3, 1));
    const uint8_t* row = argb.GetRowPtr(1);
    // Bytes 8 to 23 are pixels 2 to 5 of the row. The two pixels copied to x = 3 take bytes 12 to
    // 19 as alpha, red, green, blue, with one untouched pixel on either side.
    EXPECT_EQ(std::vector<uint8_t>(row + 8, row + 24),
              (std::vector<uint8_t>{ 7, 7, 7, 7, 255, 0, 255, 0, 255, 0, 255, 0, 7, 7, 7, 7 }));
    EXPECT_EQ(gl().glGetError(), (GLenum)GL_NO_ERROR);

    // Contents marked as not stored are discarded when the target changes (glInvalidateFramebuffer on ES 3,
    // glDiscardFramebufferEXT on ES 2.0).
    ASSERT_TRUE(gGraphicsCaps.gles.hasDiscardFramebuffer);
    GfxRenderTargetSetup discarded = Setup(color, depth, kLoadActionLoad);
    discarded.colorStoreAction[0] = discarded.depthStoreAction = 1;
    m_Device->SetRenderTargets(discarded);
    // Makes the lazy bind happen, so that the next change of target leaves a frame buffer that was
    // really in use.
    gles::PrepareDrawIntoActiveFBO();
    m_Device->SetRenderTargets(gles::g_DefaultFBO);
    EXPECT_EQ(gl().glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(MesaFrameBuffers, ReadingAnIncompleteFrameBufferFails)
{
    // A dummy carries a size and nothing to read from.
    const RenderSurfaceDesc desc = { kSizeInMesaFrameBufferGLES, kSizeInMesaFrameBufferGLES, 1, 0 };
    // The dummy is not in m_Surfaces, so the test has to delete and free it itself, after making
    // another target active.
    RenderSurfaceGLES* dummy = gles::CreateDummySurface(true, desc);
    m_Device->SetRenderTargets(Setup(dummy, nullptr, kLoadActionLoad));
    Image image(kSizeInMesaFrameBufferGLES, kSizeInMesaFrameBufferGLES, kTexFormatRGBA32);
    EXPECT_FALSE(m_Device->ReadbackImage(image, 0, 0, kSizeInMesaFrameBufferGLES, kSizeInMesaFrameBufferGLES, 0, 0));
    gles::SetActiveFBO(gles::g_DefaultFBO);
    gles::HandleRenderSurfaceDelete(dummy);
    gles::DeallocRenderSurface(dummy);
    // The same read works on the default target, so the failure left nothing behind that blocks
    // later reads.
    EXPECT_TRUE(m_Device->ReadbackImage(image, 0, 0, kSizeInMesaFrameBufferGLES, kSizeInMesaFrameBufferGLES, 0, 0));
}

TEST_F(MesaFrameBuffers, MultisampledSurfacesResolveIntoTextures)
{
    if (glestest::ProcessAPI() != 3 || gGraphicsCaps.gles.maxSamples < 4)
        GTEST_SKIP() << "no multisampling on this context";
    gGraphicsCaps.hasMultisampleRenderTextures = true;
    RenderSurfaceBase* msaa = Color(4, false);
    ASSERT_EQ(msaa->samples, 4);
    RenderSurfaceBase* whole = Color();
    RenderSurfaceBase* part = Color();
    // Blue goes in first so that pixels outside the partial copy can be told from copied green
    // ones.
    m_Device->SetRenderTargets(Setup(part, nullptr, kLoadActionLoad));
    ClearActive(0, 0, 1, 1);

    m_Device->SetRenderTargets(Setup(msaa, nullptr, kLoadActionLoad));
    ClearActive(0, 1, 0, 1);
    // Taken before the copies, so that a texture id left over from a resolve shows up as a larger
    // map.
    const size_t textures = TextureIdMap::s_Textures.size();
    m_Device->GrabIntoRenderTexture({ msaa }, { whole }, 0, 0, kSizeInMesaFrameBufferGLES, kSizeInMesaFrameBufferGLES);
    // Takes the 4 by 4 area at 2, 2 of the source. It lands at 0, 0 of the texture, which is why
    // only x and y below 4 are expected to be green.
    m_Device->GrabIntoRenderTexture({ msaa }, { part }, 2, 2, 4, 4);
    EXPECT_EQ(gl().glGetError(), (GLenum)GL_NO_ERROR);
    EXPECT_EQ(TextureIdMap::s_Textures.size(), textures) << "the temporary surface's texture is gone";

    const std::vector<uint8_t> green = { 0, 255, 0, 255 };
    const std::vector<uint8_t> blue = { 0, 0, 255, 255 };
    const std::vector<uint8_t> wholePixels = ReadTextureLevel(TextureName(whole), 0, kSizeInMesaFrameBufferGLES, kSizeInMesaFrameBufferGLES);
    const std::vector<uint8_t> partPixels = ReadTextureLevel(TextureName(part), 0, kSizeInMesaFrameBufferGLES, kSizeInMesaFrameBufferGLES);
    for (int y = 0; y < kSizeInMesaFrameBufferGLES; ++y)
    {
        for (int x = 0; x < kSizeInMesaFrameBufferGLES; ++x)
        {
            // Four bytes a pixel in tightly packed rows: x = 1, y = 2 gives (2 * 8 + 1) * 4 = 68.
            const size_t at = (size_t)(y * kSizeInMesaFrameBufferGLES + x) * 4;
            EXPECT_EQ(std::vector<uint8_t>(wholePixels.begin() + (long)at, wholePixels.begin() + (long)at + 4), green);
            const bool copied = x < 4 && y < 4;
            EXPECT_EQ(std::vector<uint8_t>(partPixels.begin() + (long)at, partPixels.begin() + (long)at + 4),
                      copied ? green : blue)
                << x << "," << y;
        }
    }
}
}
