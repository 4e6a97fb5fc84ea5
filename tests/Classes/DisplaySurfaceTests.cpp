/*
 * Checks the GLES surface of a display: which buffers recreateSurface makes for given parameters,
 * which it keeps when they change, and how a finished frame reaches the system framebuffer. The
 * engine draws into the multisampled, the target or the system framebuffer; PreparePresentGLES
 * then resolves, captures, tells the render plugin and copies as needed. GL object names are
 * compared before and after a rebuild, pixels are read back, and the engine double's log of
 * surface calls gives the order of steps. The last tests cover GL errors, context sharing and the
 * moment the plugin first hears of the display.
 */
#include <gtest/gtest.h>

#include "Classes/PluginBase/RenderPluginDelegate.h"
#include "SurfaceTestSupport.h"

namespace
{
// A snapshot of GL names. Comparing two of them shows which buffers were rebuilt, and a change to
// or from 0 means one was removed or added.
struct Names
{
    unsigned system, target, msaa, depth;
};

Names NamesOf(const KorvaDisplaySurfaceGLES* s)
{
    return { s->systemFramebuffer, s->targetFramebuffer, s->msaaFramebuffer, s->depthRenderbuffer };
}

// The three flags say which groups must get new names between the two parameter sets. The target
// flag covers the multisampled framebuffer too, so a change in either one counts.
struct RecreateCase
{
    const char* name;
    RenderingSurfaceParams first;
    RenderingSurfaceParams second;
    CGSize secondViewSize; // points; 0 keeps 8 × 6
    bool system, target, depth;
};

// Width and height are in pixels, and values of zero or less ask for the system size. P(4, -1,
// -1), for example, means four samples at full size with depth kept and no texture cache.
RenderingSurfaceParams P(int samples, int width, int height, int disableDepth = 0, int textureCache = 0)
{
    RenderingSurfaceParams params;
    params.msaaSampleCount = samples;
    params.renderWidth = width;
    params.renderHeight = height;
    params.disableDepthAndStencil = disableDepth;
    params.useTextureCache = textureCache;
    return params;
}

class RecreateTest : public SurfaceTest, public ::testing::WithParamInterface<RecreateCase>
{
};
}

// Mesa hands out ever larger names, so a rebuilt buffer has a new one.
TEST_P(RecreateTest, RebuildsOnlyWhatChanged)
{
    const RecreateCase& row = GetParam();
    SetUpDisplay(apiOpenGLES3);
    m_Display->recreateSurface(row.first);
    const Names before = NamesOf(Surface());
    const KorvaRenderBuffer colorHandle = Surface()->engineColorBuffer;
    // Taken after the first build, so the log grows past it only if the second recreateSurface
    // does something.
    const size_t mark = enginedouble::SurfaceCalls().size();
    // The view is sized in points at scale 2: the usual 8 x 6 gives a 16 x 12 system buffer, and
    // 10 x 6 gives 20 x 12.
    if (row.secondViewSize.width > 0)
        m_View->setBounds(CGRectMake(0, 0, row.secondViewSize.width, row.secondViewSize.height));
    m_Display->recreateSurface(row.second);
    const Names after = NamesOf(Surface());

    EXPECT_EQ(before.system != after.system, row.system) << row.name;
    EXPECT_EQ(before.target != after.target || before.msaa != after.msaa, row.target) << row.name;
    EXPECT_EQ(before.depth != after.depth, row.depth) << row.name;
    // The engine's handles must be set up again when some buffer changed and left alone when none
    // did, so the two "same" rows allow no surface call at all.
    const bool handlesRebuilt = enginedouble::SurfaceCalls().size() != mark;
    EXPECT_EQ(handlesRebuilt, row.system || row.target || row.depth) << row.name;
    // The handle objects are refilled in place, so a pointer the engine took before the rebuild
    // still refers to the current buffers.
    EXPECT_EQ(Surface()->engineColorBuffer, colorHandle) << "handles are reused: " << row.name;
    EXPECT_EQ(Status(Surface()->systemFramebuffer), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE)) << row.name;
}

// In "system size" the parameters stay equal and only the view grows, yet everything is rebuilt.
// In "samples" the depth buffer follows because the attachments of a framebuffer must have the
// same sample count. "back to system size" drops the 8 x 6 target texture, so its name turns to 0,
// and the depth buffer grows to 16 x 12.
INSTANTIATE_TEST_SUITE_P(
    Rows, RecreateTest,
    ::testing::Values(RecreateCase{ "same", P(0, -1, -1), P(0, -1, -1), CGSizeMake(0, 0), false, false, false },
                      RecreateCase{ "same lower", P(0, 8, 6), P(0, 8, 6), CGSizeMake(0, 0), false, false, false },
                      RecreateCase{ "system size", P(0, 8, 6), P(0, 8, 6), CGSizeMake(10, 6), true, true, true },
                      RecreateCase{ "samples", P(0, -1, -1), P(4, -1, -1), CGSizeMake(0, 0), false, true, true },
                      RecreateCase{ "depth flag", P(0, -1, -1), P(0, -1, -1, 1), CGSizeMake(0, 0), false, false, true },
                      RecreateCase{ "back to system size", P(0, 8, 6), P(0, 0, -3), CGSizeMake(0, 0), false, true,
                                    true }),
    [](const ::testing::TestParamInfo<RecreateCase>& info) {
        // Test names may hold only letters, digits and underscores, so the spaces of the readable
        // row names are replaced.
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

// The engine still expects a depth handle when depth is off, so it gets one flagged as a dummy
// with no render buffer behind it. The first build checks that the flag is absent while depth is
// on.
TEST_F(SurfaceTest, DepthSwitchedOffLeavesNoDepthInTheEnginesFramebufferAndAPlaceholderHandle)
{
    SetUpDisplay(apiOpenGLES3);
    m_Display->recreateSurface(P(0, 8, 6));
    ASSERT_EQ(Surface()->engineDepthBuffer->flags & kSurfaceCreateDummy, 0u);
    m_Display->recreateSurface(P(0, 8, 6, 1));
    EXPECT_EQ(Surface()->depthRenderbuffer, 0u);
    EXPECT_NE(Surface()->engineDepthBuffer->flags & kSurfaceCreateDummy, 0u);
    // Framebuffer objects are not shared between contexts, so this name refers to the target only
    // while the display's own context is current.
    glBindFramebuffer(GL_FRAMEBUFFER, Surface()->targetFramebuffer);
    GLint type = -1;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                          &type);
    EXPECT_EQ(type, GL_NONE);
}

TEST_F(SurfaceTest, SizeAtOrBelowZeroTakesTheSystemSizeAndAMissingSystemBufferIsAlwaysRebuilt)
{
    SetUpDisplay(apiOpenGLES3);
    m_Display->recreateSurface(P(0, 0, -1));
    EXPECT_EQ(Surface()->systemWidth, 16u);
    EXPECT_EQ(Surface()->systemHeight, 12u);
    EXPECT_EQ(Surface()->targetWidth, 16u);
    EXPECT_EQ(Surface()->targetHeight, 12u);

    // Destroying the buffer sets its name to 0. The parameters that follow are the same as before,
    // so only that missing name can trigger the rebuild.
    DestroySystemRenderingSurfaceGLES(Surface());
    ASSERT_EQ(Surface()->systemFramebuffer, 0u);
    m_Display->recreateSurface(P(0, 0, -1));
    EXPECT_NE(Surface()->systemFramebuffer, 0u);
    EXPECT_EQ(Status(Surface()->systemFramebuffer), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
}

TEST_F(SurfaceTest, RecordFieldsKeepTheirOrderAndFormats)
{
    SetUpDisplay(apiOpenGLES3);
    KorvaDisplaySurfaceGLES s;
    // The addresses must rise from entry to entry, so swapping two listed fields of the record
    // fails here. A new field placed between them does not, and has to be added to this list by
    // hand.
    const char* order[] = {
        reinterpret_cast<const char*>(&s.engineColorBuffer), reinterpret_cast<const char*>(&s.engineDepthBuffer),
        reinterpret_cast<const char*>(&s.systemColorBuffer), reinterpret_cast<const char*>(&s.systemDepthBuffer),
        reinterpret_cast<const char*>(&s.textureCache), reinterpret_cast<const char*>(&s.textureCacheTexture),
        reinterpret_cast<const char*>(&s.textureCachePixelBuffer), reinterpret_cast<const char*>(&s.targetWidth),
        reinterpret_cast<const char*>(&s.targetHeight), reinterpret_cast<const char*>(&s.systemWidth),
        reinterpret_cast<const char*>(&s.systemHeight), reinterpret_cast<const char*>(&s.msaaSampleCount),
        reinterpret_cast<const char*>(&s.useTextureCache), reinterpret_cast<const char*>(&s.srgb),
        reinterpret_cast<const char*>(&s.disableDepthAndStencil), reinterpret_cast<const char*>(&s.allowScreenshot),
        reinterpret_cast<const char*>(&s.api), reinterpret_cast<const char*>(&s.layer),
        reinterpret_cast<const char*>(&s.context), reinterpret_cast<const char*>(&s.systemFramebuffer),
        reinterpret_cast<const char*>(&s.systemColorRenderbuffer), reinterpret_cast<const char*>(&s.targetFramebuffer),
        reinterpret_cast<const char*>(&s.targetColorTexture), reinterpret_cast<const char*>(&s.msaaFramebuffer),
        reinterpret_cast<const char*>(&s.msaaColorRenderbuffer), reinterpret_cast<const char*>(&s.depthRenderbuffer),
        reinterpret_cast<const char*>(&s.colorFormat), reinterpret_cast<const char*>(&s.depthFormat),
    };
    for (size_t i = 1; i < sizeof(order) / sizeof(order[0]); ++i)
        EXPECT_LT(order[i - 1], order[i]) << "field " << i;
    EXPECT_EQ(sizeof(s.engineColorBuffer), sizeof(void*));

    m_Display->recreateSurface(P(0, 8, 6));
    EXPECT_EQ(Surface()->colorFormat, 0x8058u);
    EXPECT_EQ(Surface()->depthFormat, 0x88F0u);
    // The target texture is stretched when it is smaller than the screen, so it is sampled
    // linearly and clamped at its edges. GL's default minifying filter reads mipmaps and its
    // default wrap mode repeats.
    GLint filter = 0, wrap = 0;
    glBindTexture(GL_TEXTURE_2D, Surface()->targetColorTexture);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(filter, GL_LINEAR);
    EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
}

namespace
{
// Each row gives the parameters and the buffers they must lead to. The system handles exist just
// in the rows where the engine draws into something other than the system framebuffer.
struct HandlesCase
{
    const char* name;
    RenderingSurfaceParams params;
    bool separateTarget;   // a target texture (copied at present)
    bool multisampled;     // resolved at present
    bool systemHandles;    // systemColorBuffer / systemDepthBuffer exist
    bool depthBuffer;      // a depth render buffer exists
};

class HandlesTest : public SurfaceTest, public ::testing::WithParamInterface<HandlesCase>
{
};
}

TEST_P(HandlesTest, EngineDrawsWhereTheRecordSaysAndThePresentedBufferShowsIt)
{
    const HandlesCase& row = GetParam();
    SetUpDisplay(apiOpenGLES3);
    m_Display->recreateSurface(row.params);
    KorvaDisplaySurfaceGLES* s = Surface();

    EXPECT_EQ(s->targetColorTexture != 0, row.separateTarget) << row.name;
    EXPECT_EQ(s->msaaFramebuffer != 0, row.multisampled) << row.name;
    EXPECT_EQ(s->systemColorBuffer != nullptr && s->systemDepthBuffer != nullptr, row.systemHandles) << row.name;
    EXPECT_EQ(s->depthRenderbuffer != 0, row.depthBuffer) << row.name;
    // Multisampling wins over a separate target. In "msaa4_lower" both exist: the engine draws
    // into the multisampled framebuffer, which is resolved into the target and then copied to the
    // screen.
    const unsigned engineFramebuffer = row.multisampled    ? s->msaaFramebuffer
                                       : row.separateTarget ? s->targetFramebuffer
                                                            : s->systemFramebuffer;
    EXPECT_EQ(EngineFramebuffer(s->engineColorBuffer, s->engineDepthBuffer), engineFramebuffer) << row.name;
    EXPECT_EQ((s->engineDepthBuffer->flags & kSurfaceCreateDummy) != 0, !row.depthBuffer) << row.name;
    if (row.systemHandles)
    {
        // The system framebuffer only receives a finished picture, so its depth handle is a dummy
        // even where the engine's own depth buffer is real.
        EXPECT_NE(s->systemDepthBuffer->flags & kSurfaceCreateDummy, 0u) << row.name;
    }
    EXPECT_EQ(Status(engineFramebuffer), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE)) << row.name;

    // Building the surface has already logged calls, so the blits are counted from here.
    const size_t mark = enginedouble::SurfaceCalls().size();
    DrawEngineFrame(0, 1, 0);
    PreparePresentGLES(s);
    PresentGLES(s);
    const std::vector<std::string> calls = enginedouble::CallsSince(0);
    size_t blits = 0;
    for (size_t i = mark; i < enginedouble::SurfaceCalls().size(); ++i)
        blits += enginedouble::SurfaceCalls()[i] == "KorvaBlitToSystemFB" ? 1 : 0;
    // Only a separate target needs the copy. In "msaa4_equal" the samples are resolved straight
    // into the system framebuffer, so there is no blit.
    EXPECT_EQ(blits, row.separateTarget ? 1u : 0u) << row.name;
    // Green at two far corners of the 16 x 12 buffer shows that the picture fills it. An 8 x 6
    // target copied without stretching would not reach pixel (15, 11).
    EXPECT_EQ(SystemPixel(1, 1), (std::array<int, 4>{ 0, 255, 0, 255 })) << row.name;
    EXPECT_EQ(SystemPixel(15, 11), (std::array<int, 4>{ 0, 255, 0, 255 })) << row.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HandlesTest,
    ::testing::Values(HandlesCase{ "equal_no_msaa", P(0, -1, -1), false, false, false, true },
                      HandlesCase{ "lower_resolution", P(0, 8, 6), true, false, true, true },
                      HandlesCase{ "msaa4_equal", P(4, -1, -1), false, true, true, true },
                      HandlesCase{ "msaa4_lower", P(4, 8, 6), true, true, true, true },
                      HandlesCase{ "no_depth", P(0, -1, -1, 1), false, false, false, false },
                      // No texture cache can be made here: the readable target is a plain texture.
                      HandlesCase{ "texture_cache_requested", P(0, -1, -1, 0, 1), true, false, true, true }),
    [](const ::testing::TestParamInfo<HandlesCase>& info) { return std::string(info.param.name); });

namespace
{
// Writes into the same log as the engine double, so its place among the engine calls can be
// checked. With answers false, respondsTo turns the method down and the callback must not be made.
class RecordingPlugin : public RenderPluginDelegate
{
public:
    explicit RecordingPlugin(bool answers) : m_Answers(answers) {}
    bool respondsTo(RenderPluginMethod method) const override
    {
        return m_Answers && method == kRenderPluginOnFrameResolved;
    }
    void onFrameResolved() override { enginedouble::RecordSurfaceCall("onFrameResolved"); }

private:
    bool m_Answers;
};
}

TEST_F(SurfaceTest, PresentResolvesThenCapturesThenTellsThePluginThenCopiesAndKeepsTheColour)
{
    KorvaAppController* controller = StartEngine();
    KorvaDisplaySurfaceGLES* s = controller->mainDisplay()->surfaceGLES();
    ASSERT_NE(s, nullptr);
    s->allowScreenshot = 1;
    // Four samples at a size below the screen give both a multisampled and a target framebuffer,
    // so a single present goes through the resolve as well as the copy.
    controller->mainDisplay()->recreateSurface(P(4, 100, 150));
    ASSERT_NE(s->msaaFramebuffer, 0u);
    ASSERT_NE(s->targetColorTexture, 0u);

    for (bool answers : { true, false })
    {
        controller->setRenderDelegate(std::make_shared<RecordingPlugin>(answers));
        enginedouble::Config().screenshotRequested = 1;
        // The blue frame is drawn before the mark is taken, so this call does not show up in the
        // order compared below.
        KorvaSetAsDefaultFBO(s->engineColorBuffer, s->engineDepthBuffer);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        const size_t mark = enginedouble::SurfaceCalls().size();
        PreparePresentGLES(s);

        std::vector<std::string> order(enginedouble::SurfaceCalls().begin() + static_cast<long>(mark),
                                       enginedouble::SurfaceCalls().end());
        // Capture and plugin come before the copy, while the engine's resolved picture is still in
        // the target. The two framebuffer calls then set up the source and destination of the
        // blit.
        std::vector<std::string> expected = { "KorvaCaptureScreenshot", "onFrameResolved", "KorvaSetAsDefaultFBO",
                                              "KorvaSetFBO", "KorvaBlitToSystemFB" };
        // The plugin's entry is the second one; the remaining steps keep their order when it does
        // not answer.
        if (!answers)
            expected.erase(expected.begin() + 1);
        EXPECT_EQ(order, expected) << "answers " << answers;

        // The system framebuffer belongs to this context, so it has to be current for the read.
        // The previous context comes back at the end of each pass.
        EAGLContextSetCurrentAutoRestore current(s->context.get());
        glBindFramebuffer(GL_FRAMEBUFFER, s->systemFramebuffer);
        unsigned char pixel[4] = {};
        glReadPixels(320, 480, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        EXPECT_EQ(pixel[2], 255) << "colour kept after the discards";
        EXPECT_EQ(pixel[0], 0);
    }
    controller->setRenderDelegate(nullptr);
}

TEST_F(SurfaceTest, GLErrorIsPrintedAndTheCallerCarriesOn)
{
    SetUpDisplay(apiOpenGLES3);
    // An unknown capability makes GL record an invalid enum error, which is code 0x0500.
    glEnable(0x7FFF);
    ::testing::internal::CaptureStdout();
    CheckGLESError("Surface.cpp", 42);
    // The captured text is read from where stdout writes to, so anything still in the stdio buffer
    // has to be flushed first.
    std::fflush(stdout);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "OpenGLES error 0x0500 in Surface.cpp:42\n");
    ::testing::internal::CaptureStdout();
    // Reading a GL error clears it, so a second check right after the first must print nothing.
    CheckGLESError("Surface.cpp", 43);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(SurfaceTest, ContextsOfDisplaysShareTheEnginesObjectsAndRestoreTheCurrentOne)
{
    SetUpDisplay(apiOpenGLES3);
    EXPECT_EQ(Surface()->context->sharegroup(), gDataContextEAGL->sharegroup());
    EXPECT_EQ(Surface()->context->API(), kEAGLRenderingAPIOpenGLES3);
    // A different context is made current on purpose. recreateSurface has to switch to the
    // display's context to build the buffers and then bring this one back.
    EAGLContext::setCurrentContext(gDataContextEAGL.get());
    m_Display->recreateSurface(P(0, 8, 6));
    EXPECT_EQ(EAGLContext::currentContext(), gDataContextEAGL.get());
    // The target texture made in the display's context is a texture of the data context too.
    EXPECT_TRUE(glIsTexture(Surface()->targetColorTexture));
}

namespace
{
// The framebuffer name starts at 1, so a 0 found later proves that the callback ran and saw no
// buffer yet.
class InitedPlugin : public RenderPluginDelegate
{
public:
    bool respondsTo(RenderPluginMethod method) const override { return method == kRenderPluginMainDisplayInited; }
    void mainDisplayInited(KorvaDisplaySurfaceBase* surface) override
    {
        seen = surface;
        systemFramebufferThen = static_cast<KorvaDisplaySurfaceGLES*>(surface)->systemFramebuffer;
    }
    KorvaDisplaySurfaceBase* seen = nullptr;
    unsigned systemFramebufferThen = 1;
};

// The plugin is attached from within the controller's hook during launch, early enough to be told
// of the main display.
class PluginController : public KorvaAppController
{
public:
    void shouldAttachRenderDelegate() override
    {
        plugin = std::make_shared<InitedPlugin>();
        setRenderDelegate(plugin);
    }
    std::shared_ptr<InitedPlugin> plugin;
};
}

// At the time of the call the plugin gets the surface record that the display goes on using, but
// its framebuffer name is still 0. A plugin can keep the pointer there, but must not read buffer
// names from it until the surface is built.
TEST_F(SurfaceTest, RenderPluginHearsOfTheMainDisplayBeforeItsBuffersExist)
{
    PluginController* controller = StartHost<PluginController>();
    UIApplicationHost::Launch();
    Turn();
    ASSERT_NE(controller->plugin, nullptr);
    EXPECT_EQ(controller->plugin->seen, controller->mainDisplay()->surface());
    EXPECT_EQ(controller->plugin->systemFramebufferThen, 0u);
    EXPECT_NE(controller->mainDisplay()->surfaceGLES()->systemFramebuffer, 0u);
    EXPECT_EQ(controller->mainDisplay()->surface()->allowScreenshot, 1);
}
