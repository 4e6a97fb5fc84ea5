// Render surfaces and frame buffers over recording slots: what reaches "OpenGL" is what the fake records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "GLESCallText.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
typedef std::vector<std::string> Trace;

// Expected calls are built as text in the same form as the recorded ones, so a test compares plain
// strings and a failure prints readable calls.
std::string C(const char* name, std::initializer_list<uintptr_t> args)
{
    return glescall::Text(name, args);
}

using glescall::Bits;

// Each test runs the real frame buffer code against a fake driver that records calls. The device
// state, the caps and the frame buffer map are globals, so SetUp and TearDown must leave nothing
// behind for the next test.
class FrameBuffers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedCaps = gGraphicsCaps;
        // The recorders go in before anything below that may call OpenGL, since those calls land
        // in the fake's slots.
        m_Fake.InstallStateRecorders();
        m_Fake.InstallTextureRecorders();
        // Generated names start at 100, well apart from the small texture and render buffer names
        // used here, so a mix-up shows in the trace. The first frame buffer is 100, the next 101.
        m_Fake.nextFramebufferName = 100;
        g_GraphicsCapsGLES = &gGraphicsCaps.gles;
        gGraphicsCaps.gles.hasRenderToMipLevel = true;
        gGraphicsCaps.gles.maxSamples = 4;
        gGraphicsCaps.hasStencilInDepthBuffer = true;
        gGraphicsCaps.hasStencil = true;
        m_State = new DeviceStateGLES();
        g_DeviceStateGLES = m_State;
        gles::Invalidate(*m_State);
        gles::InitBackbuffer(nullptr, nullptr);
        // Drops the calls made by the set-up itself, so each test counts from zero.
        m_Fake.calls.clear();
    }
    void TearDown() override
    {
        // The map's keys hold surface pointers, so it is emptied before the surfaces are deleted.
        // The second clear drops whatever InitBackbuffer may have added in between.
        gles::ClearFBOMap();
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

    // A surface record over a texture name (or a render buffer when the name is 0), without OpenGL calls.
    RenderSurfaceGLES* Surface(bool color, GLuint texture, GLuint renderbuffer, int width = 8, int height = 4,
                               TextureDimension dim = kTexDim2D)
    {
        RenderSurfaceGLES* surface = new RenderSurfaceGLES();
        surface->colorSurface = color;
        surface->width = width;
        surface->height = height;
        surface->dim = dim;
        // The depth format also carries stencil, which is why one depth surface shows up at both
        // the depth and the stencil attachment.
        surface->format = color ? GL_RGBA8 : GL_DEPTH24_STENCIL8;
        surface->buffer = renderbuffer;
        if (texture != 0)
        {
            // The list grows with each surface, textured or not, so its size gives a fresh ID:
            // 9000 for the first, 9001 for the second. The OpenGL name is found through
            // TextureIdMap under that ID.
            surface->textureID = 9000 + (TextureID)m_Surfaces.size();
            TextureIdMap::UpdateTexture(surface->textureID, texture);
        }
        // The fixture owns the record until TearDown, so a test can still compare the pointer
        // after telling the device that the surface is gone.
        m_Surfaces.push_back(surface);
        return surface;
    }

    static GfxRenderTargetSetup Setup(RenderSurfaceBase* color, RenderSurfaceBase* depth)
    {
        GfxRenderTargetSetup setup;
        gles::FillFBOAttachments(&setup, color, depth);
        return setup;
    }

    // Returns the calls since the last Take and forgets them, so a later Count covers only what
    // came after. Count itself removes nothing.
    Trace Take()
    {
        Trace trace = m_Fake.Trace();
        m_Fake.calls.clear();
        return trace;
    }
    int Count(const std::string& name) const { return m_Fake.CallCount(name); }

    glestest::FakeDriver m_Fake;
    GraphicsCaps m_SavedCaps;
    DeviceStateGLES* m_State = nullptr;
    std::vector<RenderSurfaceGLES*> m_Surfaces;
};

TEST_F(FrameBuffers, SetupsDifferingOnlyInActionsShareOneFrameBuffer)
{
    RenderSurfaceGLES* color = Surface(true, 11, 0);
    RenderSurfaceGLES* depth = Surface(false, 0, 12);
    GfxRenderTargetSetup a = Setup(color, depth);
    GfxRenderTargetSetup b = a;
    // Load and store actions and flags say how a target is used, not what is attached, so they
    // must stay out of the map's key. Otherwise each combination would create its own frame
    // buffer.
    b.colorLoadAction[0] = 2;
    b.colorStoreAction[0] = 1;
    b.depthLoadAction = 2;
    b.flags = 5;
    gles::SetActiveFBO(a);
    gles::SetActiveFBO(b);
    EXPECT_EQ(Count("glGenFramebuffers"), 1);
    EXPECT_EQ(gles::g_KorvaFBOSetup, 100u);

    // The attachments of the new frame buffer, made with the previous binding kept.
    const Trace trace = m_Fake.Trace();
    EXPECT_NE(std::find(trace.begin(), trace.end(), C("glFramebufferTexture2D", { GL_FRAMEBUFFER,
                                                                                  GL_COLOR_ATTACHMENT0,
                                                                                  GL_TEXTURE_2D, 11, 0 })),
              trace.end());
    EXPECT_NE(std::find(trace.begin(), trace.end(),
                        C("glFramebufferRenderbuffer", { GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 12 })),
              trace.end());

    // Another level or face is another frame buffer.
    GfxRenderTargetSetup c = a;
    c.mipLevel = 1;
    EXPECT_EQ(gles::GetFBOFromAttachments(c), 101u);
    GfxRenderTargetSetup d = a;
    d.cubemapFace = 2;
    EXPECT_EQ(gles::GetFBOFromAttachments(d), 102u);
    // The first entry is still found after two more were added, and through b, whose actions
    // differ from those it was made with.
    EXPECT_EQ(gles::GetFBOFromAttachments(b), 100u);
}

TEST_F(FrameBuffers, ViewportIsIssuedLazilyAndOnlyWhenItChanges)
{
    RenderSurfaceGLES* color = Surface(true, 11, 0, 8, 4);
    gles::SetActiveFBO(Setup(color, nullptr));
    Take();
    gles::SetActiveViewport(RectInt(1, 1, 2, 2));
    EXPECT_EQ(Count("glViewport"), 0) << "nothing before the first draw";
    // SetActiveFBO and SetActiveViewport only note what is wanted; this call brings OpenGL up to
    // date, binding the frame buffer before it sets the viewport and scissor.
    gles::PrepareDrawIntoActiveFBO();
    EXPECT_EQ(Count("glViewport"), 1);
    EXPECT_EQ(Count("glScissor"), 1);
    EXPECT_EQ(m_Fake.Trace()[0], C("glBindFramebuffer", { GL_FRAMEBUFFER, 100 }));
    Take();
    gles::PrepareDrawIntoActiveFBO();
    gles::SetActiveViewport(RectInt(1, 1, 2, 2));
    EXPECT_TRUE(Take().empty()) << "same rectangle, already prepared";
    // Once the target is prepared, a changed rectangle goes out at once, without another prepare,
    // and the scissor is not sent again.
    gles::SetActiveViewport(RectInt(0, 0, 8, 4));
    EXPECT_EQ(Take(), (Trace{ C("glViewport", { 0, 0, 8, 4 }) }));

    // A second target change with the same rectangle as issued: the bind, no viewport.
    gles::SetActiveFBO(Setup(color, nullptr));
    gles::PrepareDrawIntoActiveFBO();
    EXPECT_EQ(Count("glViewport"), 0);
    EXPECT_EQ(Count("glBindFramebuffer"), 1);
}

TEST_F(FrameBuffers, ContentsNotNeededAreClearedBeforeTheFirstDrawAndTheActionsReset)
{
    gGraphicsCaps.gles.useClearToAvoidRestore = true;
    RenderSurfaceGLES* color = Surface(true, 11, 0);
    RenderSurfaceGLES* depth = Surface(false, 0, 12);
    // Load actions live both on the surfaces and in the setup, so the test marks both; the checks
    // below expect both to be reset.
    color->loadAction = depth->loadAction = kLoadActionDontCare;
    GfxRenderTargetSetup setup = Setup(color, depth);
    setup.colorLoadAction[0] = kLoadActionDontCare;
    setup.depthLoadAction = kLoadActionDontCare;
    gles::SetActiveFBO(setup);
    Take();
    gles::PrepareDrawIntoActiveFBO();
    Trace clears;
    for (const std::string& line : Take())
    {
        // Keeps the lines that start with glClear, which takes in glClearColor, glClearDepthf and
        // glClearStencil, and leaves out the binds and mask changes around them.
        if (line.rfind("glClear", 0) == 0)
            clears.push_back(line);
    }
    // One glClear covers all three buffers, after its values are set. Float arguments are recorded
    // as bit patterns, hence Bits.
    EXPECT_EQ(clears, (Trace{ C("glClearColor", { Bits(0), Bits(0), Bits(0), Bits(1) }),
                              C("glClearDepthf", { Bits(1) }), C("glClearStencil", { 0 }),
                              C("glClear", { GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT }) }));
    // The reset makes the clear happen once: if the action stayed, the next prepare would wipe
    // what had been drawn since.
    EXPECT_EQ(gles::g_GlesFBO.colorLoadAction[0], 0);
    EXPECT_EQ(gles::g_GlesFBO.depthLoadAction, 0);
    EXPECT_EQ(color->loadAction, kLoadActionLoad);
    EXPECT_EQ(depth->loadAction, kLoadActionLoad);
    // Write masks forced on for the clear.
    EXPECT_EQ(m_State->blendState->sourceState.renderTargetWriteMask, 15u);
    // glClear obeys the write masks, so a mask left off would keep old contents. The cached state
    // has to show the forced values too, or later state changes would be compared with the wrong
    // ones.
    EXPECT_EQ(m_State->depthState->sourceState.depthWrite, 1);
    EXPECT_EQ(m_State->stencilState->sourceState.writeMask, 255);
}

TEST_F(FrameBuffers, DeletingASurfaceDeletesEveryFrameBufferUsingIt)
{
    RenderSurfaceGLES* color = Surface(true, 11, 0);
    RenderSurfaceGLES* depth = Surface(false, 0, 12);
    RenderSurfaceGLES* other = Surface(false, 0, 13);
    gles::GetFBOFromAttachments(Setup(color, depth));
    gles::GetFBOFromAttachments(Setup(color, other));
    gles::GetFBOFromAttachments(Setup(color, nullptr));
    // The one setup without the colour surface. It shares its depth surface with a deleted frame
    // buffer, yet must keep its own name.
    const GLuint kept = gles::GetFBOFromAttachments(Setup(nullptr, other));
    Take();
    gles::HandleRenderSurfaceDelete(color);
    EXPECT_EQ(Count("glDeleteFramebuffers"), 3);
    EXPECT_EQ(gles::GetFBOFromAttachments(Setup(nullptr, other)), kept);
    // A key left behind would hold a dangling pointer, and a new surface allocated at the same
    // address would then match a stale frame buffer.
    for (const auto& entry : gles::internal::_FBMap)
        EXPECT_NE(entry.first.color[0], color);
}

TEST_F(FrameBuffers, DeletingTheActiveSurfaceFallsBackToTheBackBuffer)
{
    RenderSurfaceGLES* color = Surface(true, 11, 0);
    gles::SetActiveFBO(Setup(color, nullptr));
    gles::PrepareDrawIntoActiveFBO();
    // The capture starts before the deletion because the warning is printed during it.
    glestest::ConsoleCapture console;
    gles::HandleRenderSurfaceDelete(color);
    EXPECT_TRUE(console.Contains("RenderTexture warning: Destroying active render texture. Switching to main context."));
    EXPECT_EQ(gles::g_KorvaFBO.color[0], &gles::g_BackBufferColorSurface);
    EXPECT_EQ(gles::g_KorvaFBO.depth, &gles::g_BackBufferDepthSurface);
    EXPECT_NE(gles::g_GlesFBO.color[0], color) << "the bound setup keeps no freed surface";
}

TEST_F(FrameBuffers, CubeFacesMipLevelsAndMultisampledAttachments)
{
    RenderSurfaceGLES* cube = Surface(true, 21, 0, 8, 8, kTexDimCUBE);
    struct Case
    {
        int face;
        int level;
        GLenum target;
    };
    // Faces outside 0 to 5 are clamped: -1 becomes face 0, positive X, and 7 becomes face 5,
    // negative Z. Face 3 is in range and counts on from positive X to negative Y.
    for (const Case& c : { Case{ -1, 0, GL_TEXTURE_CUBE_MAP_POSITIVE_X }, Case{ 7, 0, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z },
                           Case{ 3, 2, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y } })
    {
        GfxRenderTargetSetup setup = Setup(cube, nullptr);
        setup.cubemapFace = c.face;
        setup.mipLevel = c.level;
        Take();
        gles::GetFBOFromAttachments(setup);
        const Trace trace = Take();
        EXPECT_NE(std::find(trace.begin(), trace.end(),
                            C("glFramebufferTexture2D", { GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, c.target, 21,
                                                          (uintptr_t)c.level })),
                  trace.end())
            << c.face;
    }

    // Without mip-level rendering: the warning and level 0.
    gGraphicsCaps.gles.hasRenderToMipLevel = false;
    RenderSurfaceGLES* plain = Surface(true, 22, 0);
    GfxRenderTargetSetup setup = Setup(plain, nullptr);
    setup.mipLevel = 3;
    {
        glestest::ConsoleCapture console;
        gles::GetFBOFromAttachments(setup);
        EXPECT_TRUE(console.Contains("Warning: Rendering to mipmap levels other than zero is not supported on this "
                                     "device."));
    }
    // Making a frame buffer has to bind it, so the last call puts back the earlier binding, here
    // 0.
    EXPECT_EQ(Take().back(), C("glBindFramebuffer", { GL_FRAMEBUFFER, 0 }));

    // Four samples with multisampled render-to-texture; the record keeps at most the device's maximum.
    gGraphicsCaps.gles.hasMSAAToTexture = true;
    gGraphicsCaps.gles.maxSamples = 2;
    const RenderSurfaceDesc desc = { 8, 8, 4, 0 };
    // The description asks for 4 samples, but the maximum was just set to 2, so the record keeps
    // 2.
    RenderSurfaceGLES* capped = gles::CreateUpdateRenderSurface(nullptr, true, kTexDim2D, 0, 5, GL_RGBA8, 0, desc);
    EXPECT_EQ(capped->samples, 2);
    // This record was not made by Surface, so TearDown would not free it.
    gles::DeallocRenderSurface(capped);
    RenderSurfaceGLES* msaa = Surface(true, 23, 0);
    // Set directly on the record, past the cap applied at creation, so 4 reaches the attach call
    // even with a maximum of 2.
    msaa->samples = 4;
    gles::GetFBOFromAttachments(Setup(msaa, nullptr));
    ASSERT_EQ(Count("glFramebufferTexture2DMultisample"), 1);
    for (const auto& call : m_Fake.calls)
    {
        if (call.name == "glFramebufferTexture2DMultisample")
            EXPECT_EQ(call.args.back(), 4u);
    }
}

TEST_F(FrameBuffers, DiscardNamesTheAttachmentsOfTheBoundFrameBuffer)
{
    gGraphicsCaps.gles.hasDiscardFramebuffer = true;
    RenderSurfaceGLES* color0 = Surface(true, 11, 0);
    RenderSurfaceGLES* color1 = Surface(true, 12, 0);
    RenderSurfaceGLES* depth = Surface(false, 0, 13);
    GfxRenderTargetSetup setup = Setup(color0, depth);
    // Setup fills in one colour surface, so the second one and the count are added by hand.
    setup.color[1] = color1;
    setup.colorCount = 2;
    setup.colorStoreAction[0] = setup.colorStoreAction[1] = 1;
    setup.depthStoreAction = 1;
    gles::SetActiveFBO(setup);
    gles::PrepareDrawIntoActiveFBO();
    Take();
    gles::InvalidateCurrentFramebuffer();
    // The 4 is the number of attachments: two colours, then depth and stencil, which the single
    // packed depth surface provides together.
    EXPECT_EQ(Take(), (Trace{ C("glInvalidateFramebuffer", { GL_FRAMEBUFFER, 4, GL_COLOR_ATTACHMENT0,
                                                              GL_COLOR_ATTACHMENT0 + 1, GL_DEPTH_ATTACHMENT,
                                                              GL_STENCIL_ATTACHMENT }) }));

    // The default frame buffer (name 0) takes the EXT names.
    GfxRenderTargetSetup back = gles::g_DefaultFBO;
    back.colorStoreAction[0] = 1;
    back.depthStoreAction = 1;
    gles::SetActiveFBO(back); // discards what the previous setup marked
    gles::PrepareDrawIntoActiveFBO();
    Take();
    gles::InvalidateCurrentFramebuffer();
    EXPECT_EQ(Take(), (Trace{ C("glInvalidateFramebuffer", { GL_FRAMEBUFFER, 3, 0x1800, 0x1801, 0x1802 }) }));

    // The shell may have bound its own frame buffer since (the state was reset, as between frames): the record may
    // describe another one, so nothing is discarded, without asking OpenGL, until the device binds its setup again.
    gles::InvalidateActiveFramebufferState();
    // A name the device did not bind stands for the shell's own frame buffer; discarding now would
    // throw away that one's contents.
    m_Fake.integers[GL_FRAMEBUFFER_BINDING] = 15;
    gles::InvalidateCurrentFramebuffer();
    EXPECT_EQ(Take(), Trace{});
    m_Fake.integers[GL_FRAMEBUFFER_BINDING] = 0;
    // Binding the setup again makes the record match OpenGL, so the same marks lead to a discard
    // once more.
    gles::PrepareDrawIntoActiveFBO();
    Take();
    gles::InvalidateCurrentFramebuffer();
    EXPECT_EQ(Take(), (Trace{ C("glInvalidateFramebuffer", { GL_FRAMEBUFFER, 3, 0x1800, 0x1801, 0x1802 }) }));

    // Nothing marked, or no discard support: nothing.
    gGraphicsCaps.gles.hasDiscardFramebuffer = false;
    // The attachments are still marked from the previous step, so only the missing capability
    // holds the discard back.
    gles::InvalidateCurrentFramebuffer();
    EXPECT_TRUE(Take().empty());
}

TEST_F(FrameBuffers, TheShellsFrameBufferBecomesTheDefaultOne)
{
    RenderSurfaceGLES* color = Surface(true, 0, 31);
    RenderSurfaceGLES* depth = Surface(false, 0, 32);
    color->backBuffer = depth->backBuffer = true;
    // Registering the existing name 42 under these surfaces comes first, so that later lookups
    // find it and no frame buffer is generated.
    gles::RegisterFBOForAttachments(color, depth, 42);
    gles::SetAsDefaultFBO(color, depth);
    EXPECT_EQ(Count("glGenFramebuffers"), 0);
    gles::SetActiveFBO(gles::g_DefaultFBO);
    gles::PrepareDrawIntoActiveFBO();
    EXPECT_EQ(Take()[0], C("glBindFramebuffer", { GL_FRAMEBUFFER, 42 }));

    // Colour format of the active target: the back buffer's bits, a dummy 0.
    struct Row
    {
        GLint r, g, b, a;
        RenderTextureFormat format;
    };
    // The last row shows that 10-bit colour with 2 bits of alpha also reports as ARGB32 and has no
    // format of its own here.
    for (const Row& row : { Row{ 8, 8, 8, 8, kRTFormatARGB32 }, Row{ 5, 6, 5, 0, kRTFormatRGB565 },
                            Row{ 4, 4, 4, 4, kRTFormatARGB4444 }, Row{ 5, 5, 5, 1, kRTFormatARGB1555 },
                            Row{ 10, 10, 10, 2, kRTFormatARGB32 } })
    {
        // The fake answers integer queries from this table, so each row plays a back buffer with
        // those channel sizes.
        m_Fake.integers[GL_RED_BITS] = row.r;
        m_Fake.integers[GL_GREEN_BITS] = row.g;
        m_Fake.integers[GL_BLUE_BITS] = row.b;
        m_Fake.integers[GL_ALPHA_BITS] = row.a;
        EXPECT_EQ(GetCurrentFBColorFormatGLES(), row.format) << row.r << row.g << row.b << row.a;
    }
    const RenderSurfaceDesc desc = { 8, 4, 1, 1 };
    RenderSurfaceGLES* dummy = gles::CreateDummySurface(true, desc);
    gles::SetActiveFBO(Setup(dummy, nullptr));
    EXPECT_EQ(GetCurrentFBColorFormatGLES(), kRTFormatARGB32);
    RenderSurfaceGLES* half = Surface(true, 33, 0);
    // For a texture-backed surface the answer follows the record's own format and not the bit
    // counts still set in the fake.
    half->format = GL_RGBA16F;
    gles::SetActiveFBO(Setup(half, nullptr));
    EXPECT_EQ(GetCurrentFBColorFormatGLES(), kRTFormatARGBHalf);

    // A shell record freed while active: the back buffer again, and no frame buffer keyed by it.
    gles::SetActiveFBO(Setup(dummy, nullptr));
    gles::DeallocRenderSurface(dummy);
    EXPECT_EQ(gles::g_KorvaFBO.color[0], &gles::g_BackBufferColorSurface);
    // The fallback lands on the registered name 42, so the shell's frame buffer is still the
    // default after the dummy is freed.
    EXPECT_EQ(gles::g_KorvaFBOSetup, 42u);
    for (const auto& entry : gles::internal::_FBMap)
        EXPECT_NE(entry.first.color[0], (RenderSurfaceBase*)dummy);
}
}
