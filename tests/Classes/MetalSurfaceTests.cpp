/*
 * Sets up a Metal display surface and checks which textures the engine is given to draw into for
 * each mix of render size and sample count. The fixture builds the window, view and display
 * connection by hand; a test then recreates the surface, runs prepare and present, and reads the
 * surface record, the Metal log and the engine double's call list. That list also holds calls from
 * the setup, so tests note its length first and look only at later entries. The last test launches
 * the application host instead and follows two repaints until their command buffers complete.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Classes/PluginBase/RenderPluginDelegate.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Metal/Metal.h"
#include "Platform/QuartzCore/CAMetalLayer.h"
#include "Runtime/GfxDevice/metal/RenderSurfaceMetal.h"
#include "SurfaceTestSupport.h"

namespace
{
// rfind with position 0 can match only at the start, so this is a starts-with count. A bare
// function name therefore also counts entries that carry arguments in brackets.
size_t CountOf(const std::vector<std::string>& calls, const std::string& prefix)
{
    return std::count_if(calls.begin(), calls.end(),
                         [&prefix](const std::string& call) { return call.rfind(prefix, 0) == 0; });
}

// The back buffer surfaces are globals that outlive a test and hold on to its textures. Without
// this the next test would begin with the previous one's colour and depth.
void ForgetEngineFrame()
{
    metal::ResetFrameState();
    metal::g_BackBufferColorSurface.texture.reset();
    metal::g_BackBufferColorSurface.secondTexture.reset();
    metal::g_BackBufferDepthSurface.texture.reset();
    metal::g_BackBufferDepthSurface.secondTexture.reset();
}

// A main-screen display under Metal: the layer on, the view's layer a CAMetalLayer of 8 x 6 points at scale 2
// (16 x 12 pixels).
class MetalSurfaceTest : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // The device has to be available before MTLCreateSystemDefaultDevice is asked for one a
        // few lines down.
        MTLSetSystemDeviceAvailable(true);
        gSelectedRenderingAPI = apiMetal;
        gMetalBundle = NSBundle::bundleWithPath(kMetalFrameworkPath);
        // A fatal failure in SetUp skips the test body but TearDown still runs, so TearDown has to
        // cope with a display that was never made.
        ASSERT_NE(gMetalBundle, nullptr);
        gMetalBundle->load();
        // The release function is passed as the deleter, so the device is given back when the last
        // owner lets go of it.
        gMetalDevice = std::shared_ptr<MTLDevice>(MTLCreateSystemDefaultDevice(), MTLReleaseDevice);
        // Comes before the view is constructed: the cast below needs the view's layer to be a
        // CAMetalLayer.
        KorvaRenderingView::InitializeForAPI(apiMetal);
        m_Window = std::make_shared<UIWindow>(CGRectMake(0, 0, 8, 6));
        m_View = std::make_shared<KorvaRenderingView>(CGRectMake(0, 0, 8, 6));
        m_View->setContentScaleFactor(2);
        m_Layer = dynamic_cast<CAMetalLayer*>(m_View->layer());
        ASSERT_NE(m_Layer, nullptr);
        m_Layer->setDrawableSize(CGSizeMake(16, 12));
        m_Display = std::make_shared<DisplayConnection>(UIScreen::mainScreen());
        m_Display->createWithWindow(m_Window, m_View);
        m_Display->initRendering();
        InitRenderingMTL();
        // Drops the lines logged by the setup, so a test counts only what it causes itself.
        MTLClearLog();
    }
    void TearDown() override
    {
        // The display goes first, while the view class is still set for Metal and the base fixture
        // is still up.
        m_Display.reset();
        // The drawable mode is a static setting of the layer class and would otherwise carry over
        // into the next test.
        CAMetalLayer::setDrawableModeForTesting(CAMetalLayer::kDrawableWithTexture);
        ForgetEngineFrame();
        _supportsMSAA = false;
        ShellTest::TearDown();
        KorvaRenderingView::InitializeForAPI(apiOpenGLES3);
    }

    KorvaDisplaySurfaceMTL* Surface() const { return m_Display->surfaceMTL(); }
    // As the rows below use them, a width and height of -1 ask for the system size and 0 samples
    // for no multisampling.
    static RenderingSurfaceParams Params(int samples, int width, int height, int srgb = 0, int disableDepth = 0)
    {
        RenderingSurfaceParams params;
        params.msaaSampleCount = samples;
        params.renderWidth = width;
        params.renderHeight = height;
        params.srgb = srgb;
        params.disableDepthAndStencil = disableDepth;
        return params;
    }
    // The cast is unchecked, so the handle must belong to a Metal surface. A null handle gives a
    // null texture, which lets a comparison fail instead of crashing.
    static MTLTexture* TextureOf(KorvaRenderBuffer surface)
    {
        return surface != nullptr ? static_cast<RenderSurfaceMetal*>(surface)->texture.get() : nullptr;
    }
    // The second slot holds the stencil texture in a depth surface, and the resolve target in a
    // multisampled colour surface that resolves into the drawable.
    static MTLTexture* SecondTextureOf(KorvaRenderBuffer surface)
    {
        return surface != nullptr ? static_cast<RenderSurfaceMetal*>(surface)->secondTexture.get() : nullptr;
    }

    std::shared_ptr<UIWindow> m_Window;
    std::shared_ptr<KorvaRenderingView> m_View;
    std::shared_ptr<DisplayConnection> m_Display;
    // Borrowed from m_View, which has to outlive its use.
    CAMetalLayer* m_Layer = nullptr;
};

// One row: the surface parameters to ask for, followed by two flags that are expected results, not
// inputs.
struct TargetCase
{
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    int samples, width, height, srgb, disableDepth;
    bool separateTarget; // targetColorRT and a copy into the drawable at present
    bool multisampled;   // targetAAColorRT
};

// Adds only the parameter interface, because MetalSurfaceTest already brings in the test base
// class.
class MetalTargets : public MetalSurfaceTest, public ::testing::WithParamInterface<TargetCase>
{
};
}

TEST_P(MetalTargets, TargetsDepthAndTheEnginesSurfacesFollowTheSizesAndSamples)
{
    const TargetCase& row = GetParam();
    m_Display->recreateSurface(Params(row.samples, row.width, row.height, row.srgb, row.disableDepth));
    KorvaDisplaySurfaceMTL* s = Surface();
    // The srgb setting alone decides the format: 1 gives 81 and 0 gives 80, and the layer, the
    // record, the colour targets and the drawable must all agree on it.
    const unsigned format = row.srgb ? 81u : 80u;

    // The layer and the record's formats.
    EXPECT_EQ(m_Layer->device(), gMetalDevice.get());
    EXPECT_EQ(m_Layer->pixelFormat(), (int)format);
    EXPECT_EQ(s->colorFormat, format);
    EXPECT_FALSE(m_Layer->framebufferOnly());
    EXPECT_FALSE(m_Layer->presentsWithTransaction());
    EXPECT_TRUE(m_Layer->drawsAsynchronously());
    EXPECT_EQ(m_Layer->backgroundColor()[3], 1.0);

    // These two are fatal because the blocks below dereference the targets. Comparing with the row
    // also catches a target that was made without need.
    ASSERT_EQ(s->targetColorRT != nullptr, row.separateTarget);
    ASSERT_EQ(s->targetAAColorRT != nullptr, row.multisampled);
    if (row.separateTarget)
    {
        EXPECT_EQ(s->targetColorRT->label(), "targetColorRT");
        EXPECT_EQ(s->targetColorRT->pixelFormat(), (int)format);
        EXPECT_EQ(s->targetColorRT->width(), (int)s->targetWidth);
        // Stays at one sample even in the row with 2 samples at 8 x 6, where the samples live in
        // targetAAColorRT.
        EXPECT_EQ(s->targetColorRT->sampleCount(), 1);
    }
    if (row.multisampled)
    {
        EXPECT_EQ(s->targetAAColorRT->label(), "targetAAColorRT");
        EXPECT_EQ(s->targetAAColorRT->textureType(), MTLTextureType2DMultisample);
        EXPECT_EQ(s->targetAAColorRT->sampleCount(), row.samples);
        EXPECT_EQ(s->targetAAColorRT->pixelFormat(), (int)format);
    }
    // Depth and stencil are made whatever the depth setting says.
    ASSERT_NE(s->depthTexture, nullptr);
    ASSERT_NE(s->stencilTexture, nullptr);
    EXPECT_EQ(s->depthTexture->pixelFormat(), 252);
    EXPECT_EQ(s->stencilTexture->pixelFormat(), 253);
    // Metal wants the attachments of one render pass to have equal sample counts, so depth follows
    // the colour target: 4 in the four-sample row, and 1 where the row asks for 0.
    EXPECT_EQ(s->depthTexture->sampleCount(), row.multisampled ? row.samples : 1);
    EXPECT_EQ(TextureOf(s->engineDepthBuffer), s->depthTexture.get());
    EXPECT_EQ(SecondTextureOf(s->engineDepthBuffer), s->stencilTexture.get());
    // The system pair serves the copy at present, so it exists only where there is a separate
    // target to copy from.
    EXPECT_EQ(s->systemColorBuffer != nullptr, row.separateTarget);
    EXPECT_EQ(s->systemDepthBuffer != nullptr, row.separateTarget);

    // A frame: the drawable's texture is where the engine's colour ends up.
    PrepareRenderingMTL(s);
    ASSERT_NE(s->drawableTexture, nullptr);
    // Still the layer's 16 pixels in the rows that render at 8 x 6, since the lower size applies
    // to the engine's targets and not to the drawable.
    EXPECT_EQ(s->drawableTexture->width(), 16);
    EXPECT_EQ(s->drawableTexture->pixelFormat(), (int)format);
    if (row.separateTarget)
    {
        EXPECT_EQ(TextureOf(s->systemColorBuffer), s->drawableTexture.get());
        EXPECT_EQ(TextureOf(s->engineColorBuffer), row.multisampled ? s->targetAAColorRT.get() : s->targetColorRT.get());
    }
    else if (row.multisampled)
    {
        EXPECT_EQ(TextureOf(s->engineColorBuffer), s->targetAAColorRT.get());
        EXPECT_EQ(SecondTextureOf(s->engineColorBuffer), s->drawableTexture.get()) << "resolves into the drawable";
    }
    else
    {
        EXPECT_EQ(TextureOf(s->engineColorBuffer), s->drawableTexture.get()) << "straight into the drawable";
    }
    // Preparing a frame also points the engine's global back buffer at the same texture, which is
    // why the teardown has to release it.
    EXPECT_EQ(TextureOf(&metal::g_BackBufferColorSurface), TextureOf(s->engineColorBuffer));
    EXPECT_EQ(s->engineColorBuffer->samples, row.multisampled ? row.samples : 1);

    const size_t mark = enginedouble::SurfaceCalls().size();
    PreparePresentMTL(s);
    const std::vector<std::string> calls(enginedouble::SurfaceCalls().begin() + mark, enginedouble::SurfaceCalls().end());
    // The row multisampled at system size expects no copy, because resolving already puts its
    // samples into the drawable.
    EXPECT_EQ(CountOf(calls, "KorvaBlitToSystemFBOMetal"), row.separateTarget ? 1u : 0u) << row.name;
    TeardownRenderingMTL(s);
    // Teardown lets go of both, so a later frame has to prepare again to get a drawable.
    EXPECT_EQ(s->drawable, nullptr);
    EXPECT_EQ(s->drawableTexture, nullptr);
}

// The last row expects the same targets as the first: switching depth off changes neither the
// colour path nor the depth and stencil checks.
INSTANTIATE_TEST_SUITE_P(
    Rows, MetalTargets,
    ::testing::Values(TargetCase{ "system_size", 0, -1, -1, 0, 0, false, false },
                      TargetCase{ "multisampled_at_system_size", 4, -1, -1, 0, 0, false, true },
                      TargetCase{ "lower_resolution", 0, 8, 6, 0, 0, true, false },
                      TargetCase{ "lower_multisampled", 2, 8, 6, 0, 0, true, true },
                      TargetCase{ "linear_colour_space", 0, 8, 6, 1, 0, true, false },
                      TargetCase{ "depth_switched_off", 0, -1, -1, 0, 1, false, false }),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

TEST_F(MetalSurfaceTest, TheDescriptorClassIsLookedUpOnce)
{
    // Two surfaces with different sample counts each need new textures. The bound is at most one,
    // not exactly one, because a lookup made before the log was cleared leaves none to count.
    m_Display->recreateSurface(Params(4, 8, 6));
    m_Display->recreateSurface(Params(2, 8, 6));
    EXPECT_LE(MTLLogLinesWith("classNamed: MTLTextureDescriptor").size(), 1u);
    EXPECT_NE(Surface()->targetAAColorRT, nullptr);
}

TEST_F(MetalSurfaceTest, AMissingDrawableSkipsTheDisplayAndOneWithoutTextureDisablesItsBuffers)
{
    m_Display->recreateSurface(Params(0, -1, -1));
    KorvaDisplaySurfaceMTL* s = Surface();

    CAMetalLayer::setDrawableModeForTesting(CAMetalLayer::kNoDrawable);
    size_t mark = enginedouble::SurfaceCalls().size();
    PrepareRenderingMTL(s);
    EXPECT_EQ(s->drawable, nullptr);
    EXPECT_EQ(enginedouble::SurfaceCalls().size(), mark) << "nothing is asked of the engine";
    // Presenting after a prepare that got no drawable must do nothing, so no present line may
    // appear.
    PresentMTL(s);
    EXPECT_TRUE(MTLLogLinesWith("presentDrawable:").empty());

    CAMetalLayer::setDrawableModeForTesting(CAMetalLayer::kDrawableWithoutTexture);
    mark = enginedouble::SurfaceCalls().size();
    PrepareRenderingMTL(s);
    EXPECT_NE(s->drawable, nullptr);
    EXPECT_EQ(s->drawableTexture, nullptr);
    const std::vector<std::string> calls(enginedouble::SurfaceCalls().begin() + mark, enginedouble::SurfaceCalls().end());
    // The whole list is compared, so disabling the buffers has to be the only request made of the
    // engine.
    EXPECT_EQ(calls, std::vector<std::string>{ "KorvaDisableRenderBuffers" });
}

TEST_F(MetalSurfaceTest, ASeparateTargetWithoutSystemHandlesFailsTheAssertionAndCopiesNothing)
{
    m_Display->recreateSurface(Params(0, 8, 6));
    KorvaDisplaySurfaceMTL* s = Surface();
    // Only the depth handle is taken away; the assertion needs both, so one missing is enough. The
    // pointer is cleared after the destroy so that nothing later uses the dead handle.
    KorvaDestroyExternalSurface(apiMetal, s->systemDepthBuffer);
    s->systemDepthBuffer = nullptr;
    const size_t mark = enginedouble::SurfaceCalls().size();
    ErrorLog errors;
    PreparePresentMTL(s);
    EXPECT_TRUE(errors.Contains("surface->systemColorBuffer != 0 && surface->systemDepthBuffer != 0"));
    const std::vector<std::string> calls(enginedouble::SurfaceCalls().begin() + mark, enginedouble::SurfaceCalls().end());
    EXPECT_EQ(CountOf(calls, "KorvaBlitToSystemFBOMetal"), 0u);
}

TEST_F(MetalSurfaceTest, AQueuedScreenshotIsTakenFromTheEnginesPair)
{
    m_Display->recreateSurface(Params(0, 8, 6));
    KorvaDisplaySurfaceMTL* s = Surface();
    s->allowScreenshot = 1;
    enginedouble::Config().screenshotRequested = 1;
    const size_t mark = enginedouble::SurfaceCalls().size();
    PreparePresentMTL(s);
    const std::vector<std::string> calls(enginedouble::SurfaceCalls().begin() + mark, enginedouble::SurfaceCalls().end());
    // Fatal, because the next two lines index into the list.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "KorvaSetFBOMetal");
    // The engine's buffers are bound first, then captured, and both come before the copy to the
    // drawable.
    EXPECT_EQ(calls[1], "KorvaCaptureScreenshot");
    // The prefix includes the texture's id and the closing bracket, so it checks the source of the
    // copy as well as the call.
    EXPECT_EQ(CountOf(calls, "KorvaBlitToSystemFBOMetal(" + s->targetColorRT->objectID() + ")"), 1u);
    // The request is used up, so it does not stay set for the next present.
    EXPECT_EQ(enginedouble::Config().screenshotRequested, 0);
}

// The whole shell over the engine double: Metal chosen on system 8, the view's layer and the main display's
// queue, and two frames bracketed with their numbers. A suite of its own: suite names decide how the folder's
// programs are merged.
class MetalShellTest : public ShellTest
{
};

TEST_F(MetalShellTest, MetalIsChosenOnSystemEightAndFramesAreNumberedCommittedAndPresented)
{
    // Set before the host starts, since the rendering API is chosen during the start.
    MTLSetSystemDeviceAvailable(true);
    KorvaAppController* controller = StartHost("8.0");
    UIApplicationHost::Launch();
    Turn();
    ASSERT_TRUE(_korvaAppReady);
    ASSERT_EQ(KorvaSelectedRenderingAPI(), apiMetal);
    KorvaDisplaySurfaceMTL* s = DisplayManager::Instance()->mainDisplay()->surfaceMTL();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->layer, nullptr);
    // The engine must submit to the very queue that the display's surface uses.
    EXPECT_EQ(KorvaGetMetalCommandQueue(), s->commandQueue.get());
    EXPECT_NE(s->depthTexture, nullptr);

    // Frames of the start are done; two more, each completed by the GPU after its commit.
    const int first = KorvaMetalFrameNumber() + 1;
    std::vector<std::shared_ptr<MTLCommandBuffer>> buffers;
    for (int frame = 0; frame < 2; ++frame)
    {
        // Cleared for each frame, so the single present and the single commit counted below belong
        // to this repaint.
        MTLClearLog();
        controller->repaint();
        buffers.push_back(enginedouble::EndedMetalCommandBuffer());
        ASSERT_NE(buffers.back(), nullptr);
        EXPECT_TRUE(buffers.back()->committed());
        const std::string id = buffers.back()->objectID();
        const std::vector<std::string> presents = MTLLogLinesWith(" presentDrawable: CAMetalDrawable#");
        ASSERT_EQ(presents.size(), 1u);
        // The space after the id keeps it from matching a longer id that begins with the same
        // characters.
        EXPECT_EQ(presents[0].rfind(id + " ", 0), 0u) << "presented by the frame's buffer: " << presents[0];
        EXPECT_EQ(MTLLogLinesWith(id + " commit").size(), 1u);
    }
    // If the number was 7 before the loop, first is 8 and the two repaints end at 9.
    EXPECT_EQ(KorvaMetalFrameNumber(), first + 1);
    EXPECT_TRUE(enginedouble::FinishedMetalFrames().empty()) << "nothing completes before the GPU is done";
    // Completed in reverse on purpose: the finished list must follow the order of completion, with
    // each buffer reporting its own number. With first at 8 that is 9, then 8.
    MTLCompleteCommandBuffer(buffers[1]);
    MTLCompleteCommandBuffer(buffers[0]);
    EXPECT_EQ(enginedouble::FinishedMetalFrames(), (std::vector<int>{ first + 1, first }));
    (void)controller;
    // This fixture has no teardown of its own to release the global back buffer.
    ForgetEngineFrame();
}
