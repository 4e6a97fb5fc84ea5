// Readback paths over recording slots: which reads are direct, which go through a temporary image or a
// temporary resolved surface, and what reaches the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/GfxDevice/opengles/ReadbackGLES.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
// Every test starts from a fake driver that records OpenGL calls, a fresh device state and an
// empty call list, and the global capabilities are put back afterwards. A test switches
// capabilities through gGraphicsCaps and then identifies the path taken by the recorded entry
// points and their arguments.
class Readback : public ::testing::Test
{
protected:
    // The recorders go in before Invalidate and InitBackbuffer run. Whatever those two record is
    // dropped by the last line, so a test counts only its own calls.
    void SetUp() override
    {
        m_SavedCaps = gGraphicsCaps;
        m_Fake.InstallStateRecorders();
        m_Fake.InstallTextureRecorders();
        // The tests hand out 50, 60, 70 and 71 as texture and renderbuffer names, so framebuffer
        // names from 100 up stay distinguishable in a trace.
        m_Fake.nextFramebufferName = 100;
        m_Fake.integers[GL_IMPLEMENTATION_COLOR_READ_FORMAT] = GL_RGBA;
        m_Fake.integers[GL_IMPLEMENTATION_COLOR_READ_TYPE] = GL_UNSIGNED_BYTE;
        // Points into the global record, so a test that sets gGraphicsCaps.gles.hasBlitFramebuffer
        // changes what is seen through this pointer too.
        g_GraphicsCapsGLES = &gGraphicsCaps.gles;
        m_State = new DeviceStateGLES();
        g_DeviceStateGLES = m_State;
        gles::Invalidate(*m_State);
        gles::InitBackbuffer(nullptr, nullptr);
        m_Fake.calls.clear();
    }
    void TearDown() override
    {
        // The frame buffer map is emptied while the surfaces and the device state still exist;
        // both are deleted only below.
        gles::InitBackbuffer(nullptr, nullptr);
        gles::ClearFBOMap();
        for (RenderSurfaceGLES* surface : m_Surfaces)
        {
            TextureIdMap::RemoveTexture(surface->textureID);
            delete surface;
        }
        g_DeviceStateGLES = nullptr;
        delete m_State;
        gGraphicsCaps = m_SavedCaps;
    }

    // Makes an 8 x 4 color surface that the fixture owns until TearDown. A texture gets its id
    // from the surface's position in the list, so ids do not collide within a test: a texture
    // surface made second gets 9101. With texture 0 nothing is registered and the id stays as
    // constructed.
    RenderSurfaceGLES* Surface(GLuint texture, GLuint renderbuffer, int samples)
    {
        RenderSurfaceGLES* surface = new RenderSurfaceGLES();
        surface->colorSurface = true;
        surface->width = 8;
        surface->height = 4;
        surface->samples = samples;
        surface->dim = kTexDim2D;
        surface->format = GL_RGBA8;
        surface->buffer = renderbuffer;
        if (texture != 0)
        {
            surface->textureID = 9100 + (TextureID)m_Surfaces.size();
            TextureIdMap::UpdateTexture(surface->textureID, texture);
        }
        m_Surfaces.push_back(surface);
        return surface;
    }

    // Returns the first call of that name, or null. The pointer refers into m_Fake.calls, so it
    // must not be used once the list is cleared or has grown.
    const glestest::FakeDriver::Call* Find(const std::string& name) const
    {
        for (const auto& call : m_Fake.calls)
        {
            if (call.name == name)
                return &call;
        }
        return nullptr;
    }

    glestest::FakeDriver m_Fake;
    GraphicsCaps m_SavedCaps;
    DeviceStateGLES* m_State = nullptr;
    std::vector<RenderSurfaceGLES*> m_Surfaces;
};

TEST_F(Readback, ImageFormatsReadDirectlyOrThroughATemporaryImage)
{
    struct Case
    {
        const char* name;
        TextureFormat format;
        int width; // of the read; the image is 4 x 2
        bool result;
        // True when glReadPixels is handed the image's own pixels, false when it writes to some
        // other memory first.
        bool direct;
        GLenum readType;
    };
    // A direct read needs both the RGBA32 byte order and full rows. With pack alignment 1, a read
    // 3 pixels wide packs 12 bytes per row, so its second row would start at byte 12 while the
    // image's starts at byte 16.
    const Case cases[] = {
        { "RGBA32 full width", kTexFormatRGBA32, 4, true, true, GL_UNSIGNED_BYTE },
        { "RGBA32 part", kTexFormatRGBA32, 3, true, false, GL_UNSIGNED_BYTE },
        { "ARGB32 full width", kTexFormatARGB32, 4, true, false, GL_UNSIGNED_BYTE },
        { "RGB24", kTexFormatRGB24, 4, true, false, GL_UNSIGNED_BYTE },
        { "Alpha8", kTexFormatAlpha8, 4, true, false, GL_UNSIGNED_BYTE },
        { "RGB565", kTexFormatRGB565, 4, true, false, GL_UNSIGNED_BYTE },
        { "DXT1", kTexFormatDXT1, 4, false, false, 0 },
        { "BGRA32", kTexFormatBGRA32, 4, false, false, 0 },
    };
    for (const Case& c : cases)
    {
        m_Fake.calls.clear();
        Image image(4, 2, c.format);
        const bool result = gles::ReadbackImage(image, 0, 0, c.width, 2, 0, 0);
        EXPECT_EQ(result, c.result) << c.name;
        const auto* read = Find("glReadPixels");
        if (!c.result)
        {
            // A refused format must be turned down before the driver is asked for pixels.
            EXPECT_EQ(read, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(read, nullptr) << c.name;
        // Argument 6 of glReadPixels is the destination pointer and argument 5 the component type.
        EXPECT_EQ(read->args[6] == (uintptr_t)image.GetImageData(), c.direct) << c.name;
        EXPECT_EQ(read->args[5], (uintptr_t)c.readType) << c.name;
        ASSERT_NE(Find("glPixelStorei"), nullptr);
        EXPECT_EQ(Find("glPixelStorei")->args, (std::vector<uintptr_t>{ GL_PACK_ALIGNMENT, 1 }));
    }
}

TEST_F(Readback, ConvertedReadsLandAtTheDestinationOffset)
{
    // ARGB32 through the RGBA32 image: the fake reads bytes 1, 2, 3, ... as RGBA.
    Image image(4, 3, kTexFormatARGB32);
    // The filler makes each byte that the read did not write recognizable.
    std::fill(image.GetImageData(), image.GetImageData() + 4 * 3 * 4, 0xEE);
    ASSERT_TRUE(gles::ReadbackImage(image, 5, 6, 2, 1, 1, 2));
    EXPECT_EQ(Find("glReadPixels")->args[0], 5u);
    EXPECT_EQ(Find("glReadPixels")->args[1], 6u);
    const uint8_t* row = image.GetRowPtr(2);
    // Two pixels from (5, 6) land in columns 1 and 2 of row 2. The first is read as R 1, G 2, B 3,
    // A 4 and stored alpha first as 4, 1, 2, 3; columns 0 and 3 keep the filler.
    EXPECT_EQ(std::vector<uint8_t>(row, row + 16),
              (std::vector<uint8_t>{ 0xEE, 0xEE, 0xEE, 0xEE, 4, 1, 2, 3, 8, 5, 6, 7, 0xEE, 0xEE, 0xEE, 0xEE }));
    // Byte 4 is column 1 of the row before, which catches a result written one row off.
    EXPECT_EQ(image.GetRowPtr(1)[4], 0xEE);

    // A full-width rectangle that would run past the image is clipped, not read directly past its end.
    m_Fake.calls.clear();
    Image small(2, 2, kTexFormatRGBA32);
    // Two rows are asked for from row 1 of a two-row image. Read in place, 16 bytes would start at
    // byte 8 of a 16-byte image, so only the first row read may be kept.
    ASSERT_TRUE(gles::ReadbackImage(small, 0, 0, 2, 2, 0, 1));
    EXPECT_NE(Find("glReadPixels")->args[6], (uintptr_t)small.GetImageData());
    EXPECT_EQ(small.GetRowPtr(1)[0], 1);
}

TEST_F(Readback, AFailedReadIsReportedAndStaleErrorsAreNot)
{
    Image image(2, 2, kTexFormatRGBA32);
    // This error is queued before the read starts, so it must not be charged to the read that
    // follows.
    m_Fake.errors = { GL_INVALID_ENUM };
    EXPECT_TRUE(gles::ReadbackImage(image, 0, 0, 2, 2, 0, 0));
    m_Fake.failReadPixels = true;
    EXPECT_FALSE(gles::ReadbackImage(image, 0, 0, 2, 2, 0, 0));
}

TEST_F(Readback, MultisampledSourcesResolveThroughTheBlit)
{
    gGraphicsCaps.gles.hasBlitFramebuffer = true;
    // A renderbuffer with 4 samples as source and a single-sampled texture as destination: the
    // pair that calls for a resolve.
    RenderSurfaceGLES* source = Surface(0, 50, 4);
    RenderSurfaceGLES* destination = Surface(60, 0, 1);
    GfxRenderTargetSetup setup;
    gles::FillFBOAttachments(&setup, source, nullptr);
    gles::SetActiveFBO(setup);
    // The setup has to be active and prepared before g_GlesFBOSetup is taken as the source's
    // framebuffer name.
    gles::PrepareDrawIntoActiveFBO();
    const GLuint sourceFramebuffer = gles::g_GlesFBOSetup;
    // Counted with the source's frame buffer already set up, so later growth comes from the grabs
    // alone.
    const size_t mapped = gles::internal::_FBMap.size();
    m_Fake.calls.clear();

    // The whole source: resolved straight into the destination's frame buffer.
    gles::GrabIntoRenderTexture(destination, source, 0, 0, 8, 4);
    const std::vector<std::string> trace = m_Fake.Trace();
    EXPECT_NE(std::find(trace.begin(), trace.end(), "glBindFramebuffer(36008, " + std::to_string(sourceFramebuffer) + ")"),
              trace.end());
    // Both rectangles are 8 x 4, since a multisample resolve cannot scale.
    EXPECT_NE(std::find(trace.begin(), trace.end(), "glBlitFramebuffer(8, 4, 8, 4, 16384, 9728)"), trace.end());
    EXPECT_EQ(m_Fake.CallCount("glCopyTexSubImage2D"), 0);
    // The one new entry is the destination's frame buffer, which stays in the map for reuse.
    EXPECT_EQ(gles::internal::_FBMap.size(), mapped + 1);

    // A part: through a temporary single-sampled surface, destroyed afterwards.
    m_Fake.calls.clear();
    gles::GrabIntoRenderTexture(destination, source, 1, 1, 2, 2);
    ASSERT_EQ(m_Fake.CallCount("glGenTextures"), 1);
    // The fake records the generated name itself here, so it can be compared with the name deleted
    // later.
    const GLuint temporary = (GLuint)Find("glGenTextures")->args[1];
    EXPECT_EQ(m_Fake.CallCount("glBlitFramebuffer"), 1);
    ASSERT_NE(Find("glCopyTexSubImage2D"), nullptr);
    EXPECT_EQ(Find("glCopyTexSubImage2D")->args, (std::vector<uintptr_t>{ GL_TEXTURE_2D, 0, 1, 1, 2, 2 }));
    ASSERT_NE(Find("glDeleteTextures"), nullptr);
    EXPECT_EQ(Find("glDeleteTextures")->args[1], temporary);
    // Only the temporary surface's frame buffer goes; the map count below shows that the
    // destination's entry survives.
    EXPECT_EQ(m_Fake.CallCount("glDeleteFramebuffers"), 1);
    EXPECT_EQ(gles::internal::_FBMap.size(), mapped + 1);

    // Single-sampled: a plain copy.
    m_Fake.calls.clear();
    // The choice follows the surface's sample count at the time of the call. The blit capability
    // is still on, yet no blit is issued.
    source->samples = 1;
    gles::GrabIntoRenderTexture(destination, source, 0, 0, 8, 4);
    EXPECT_EQ(m_Fake.CallCount("glBlitFramebuffer"), 0);
    EXPECT_EQ(m_Fake.CallCount("glCopyTexSubImage2D"), 1);
}

TEST_F(Readback, DepthCopiesBlitIntoTheDepthSurfacesFrameBufferAndRebind)
{
    RenderSurfaceGLES* color = Surface(70, 0, 1);
    RenderSurfaceGLES* depth = Surface(0, 71, 1);
    depth->colorSurface = false;
    depth->format = GL_DEPTH24_STENCIL8;
    GfxRenderTargetSetup setup;
    // Only the color surface is attached, so the depth surface must get a frame buffer of its own
    // as the blit target.
    gles::FillFBOAttachments(&setup, color, nullptr);
    gles::SetActiveFBO(setup);
    gles::PrepareDrawIntoActiveFBO();
    const GLuint bound = gles::g_GlesFBOSetup;
    m_Fake.calls.clear();

    gles::ReadbackDepthIntoRenderTexture(depth);
    EXPECT_TRUE(m_Fake.calls.empty()) << "no blit, no copy";

    gGraphicsCaps.gles.hasBlitFramebuffer = true;
    gles::ReadbackDepthIntoRenderTexture(depth);
    const std::vector<std::string> trace = m_Fake.Trace();
    // Looked up after the trace was copied, so the lookup cannot add lines to it.
    const GLuint target = gles::GetFBOFromDepthAttachment(depth);
    // Gives the position of a line, or trace.size() if it is absent. Once the blit is known to be
    // present, the "less than" checks below also fail for a missing line.
    auto at = [&](const std::string& line) { return std::find(trace.begin(), trace.end(), line) - trace.begin(); };
    const long read = at("glBindFramebuffer(36008, " + std::to_string(bound) + ")");
    const long draw = at("glBindFramebuffer(36009, " + std::to_string(target) + ")");
    const long blit = at("glBlitFramebuffer(8, 4, 8, 4, 256, 9728)");
    ASSERT_LT(blit, (long)trace.size());
    EXPECT_LT(read, blit);
    EXPECT_LT(draw, blit);
    // The color read buffer is switched off before the depth blit and restored straight after it.
    EXPECT_LT(at("glReadBuffer(0)"), blit);
    // The source's read buffer back, then the bound setup bound again.
    EXPECT_EQ(at("glReadBuffer(36064)"), blit + 1);
    EXPECT_EQ(trace[(size_t)blit + 2], "glBindFramebuffer(36160, " + std::to_string(bound) + ")");
}
}
