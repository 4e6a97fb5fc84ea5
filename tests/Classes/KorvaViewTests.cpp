/*
 * Checks how the game view keeps its rendering surface in step with its own size and with the
 * engine's wishes. A layout with a new size marks the view, the next repaint rebuilds the surface,
 * and the engine is then told of the new buffers. The tests follow this path through a record of
 * surface calls and through frame counts, once with a render plug-in hooked into the rebuild. Two
 * further tests cover the content orientation during rotations and touches played from a script.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

#include "Classes/Korva/KorvaRenderingSurfaces.h"
#include "Classes/PluginBase/RenderPluginDelegate.h"
#include "Classes/UI/KorvaView.h"
#include "Classes/UI/KorvaViewControllerBase.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "ShellTestSupport.h"

using enginedouble::Calls;
using enginedouble::CountOf;

namespace
{
// Counts exact matches in the whole record, so callers compare against a count taken before their
// action.
size_t SurfaceCount(const std::string& call)
{
    const std::vector<std::string>& calls = enginedouble::SurfaceCalls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

class ViewTest : public ShellTest
{
protected:
    KorvaView* View() { return GetAppController()->korvaView(); }
    KorvaDisplaySurfaceBase* Surface() { return GetAppController()->mainDisplay()->surface(); }
};

class SampleCountPlugin : public RenderPluginDelegate
{
public:
    bool respondsTo(RenderPluginMethod method) const override
    {
        return method == kRenderPluginOnBeforeMainDisplaySurfaceRecreate ||
               method == kRenderPluginOnAfterMainDisplaySurfaceRecreate;
    }
    void onBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams* params) override
    {
        // Copied before the change below, so the test can tell what the engine asked for (0
        // samples) from what the surface got (4).
        seen = *params;
        params->msaaSampleCount = 4;
        // Written to the same record as the engine's surface calls, which makes the order between
        // the two comparable.
        enginedouble::RecordSurfaceCall("before");
    }
    void onAfterMainDisplaySurfaceRecreate() override { enginedouble::RecordSurfaceCall("after"); }

    RenderingSurfaceParams seen;
};
}

TEST_F(ViewTest, LayoutReportsTheSizeAndMarksARebuildOnlyWhenItChanged)
{
    StartEngine();
    KorvaView* view = View();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->autoresizingMask(), 18u);

    const size_t mark = Calls().size();
    view->layoutSubviews();
    EXPECT_FALSE(view->recreateView());
    // The size is reported on each layout, even an unchanged one; just the rebuild depends on a
    // change.
    EXPECT_EQ(enginedouble::CallsSince(mark), std::vector<std::string>{ "KorvaReportResizeView(640x960,1)" });

    view->setBounds(CGRectMake(0, 0, 300, 400));
    view->layoutSubviews();
    EXPECT_TRUE(view->recreateView());
    // The bounds are in points and the report is in pixels: at two pixels per point, 300x400
    // becomes 600x800. The surfaceSize checked below stays in points.
    EXPECT_EQ(CountOf("KorvaReportResizeView(600x800,1)"), 1u);
    EXPECT_EQ(view->surfaceSize().width, 300);
}

TEST_F(ViewTest, WindowResizeRebuildsTheSurfaceAtTheNextRepaintWithoutShowingIt)
{
    KorvaAppController* app = StartEngine();
    ASSERT_EQ(Surface()->systemWidth, 640u);
    const size_t frames = Frames();
    const unsigned presented = UIApplicationHost::PresentedFrameCount();

    // The screen size is in points, so 480x320 arrives at the engine as 960x640. The resize itself
    // marks the view and reports; the surface keeps its old buffers until the repaint.
    UIApplicationHost::ResizeScreen(CGSizeMake(480, 320));
    EXPECT_TRUE(View()->recreateView());
    EXPECT_EQ(CountOf("KorvaReportResizeView(960x640,1)"), 1u);
    EXPECT_EQ(Frames(), frames) << "nothing renders before the repaint";

    const size_t reports = SurfaceCount("KorvaReportBackbufferChange");
    app->repaint();
    EXPECT_FALSE(View()->recreateView());
    EXPECT_EQ(Surface()->systemWidth, 960u);
    EXPECT_EQ(Surface()->systemHeight, 640u);
    EXPECT_EQ(SurfaceCount("KorvaReportBackbufferChange"), reports + 1);
    // The engine renders into the buffers it was last told about, so these must be the ones the
    // surface holds after the rebuild.
    EXPECT_EQ(enginedouble::ReportedBackbuffer().first, Surface()->engineColorBuffer);
    EXPECT_EQ(enginedouble::ReportedBackbuffer().second, Surface()->engineDepthBuffer);
    EXPECT_EQ(Frames(), frames + 2) << "the rebuilt frame, then the repaint's own";
    EXPECT_EQ(UIApplicationHost::PresentedFrameCount(), presented + 1) << "only the repaint's frame is shown";

    // Nothing changed since: the next repaint only renders.
    app->repaint();
    EXPECT_EQ(SurfaceCount("KorvaReportBackbufferChange"), reports + 1);
    EXPECT_EQ(Frames(), frames + 3);
}

TEST_F(ViewTest, RebuildBeforeRenderingSetUpOnlyClearsTheFlag)
{
    StartHost();
    // The view exists after the launch while rendering is not set up, which is the state this test
    // needs.
    UIApplicationHost::Launch(); // the start waits for the next turn
    ASSERT_FALSE(_renderingInited);
    View()->setBounds(CGRectMake(0, 0, 200, 200));
    View()->layoutSubviews();
    // Makes sure that the flag is set first; otherwise finding it cleared below would show
    // nothing.
    ASSERT_TRUE(View()->recreateView());
    View()->recreateGLESSurface();
    EXPECT_FALSE(View()->recreateView());
    EXPECT_EQ(SurfaceCount("KorvaReportBackbufferChange"), 0u);
    EXPECT_EQ(Frames(), 0u);
}

TEST_F(ViewTest, RebuildWhilePausedRendersNoFrame)
{
    StartEngine();
    KorvaPause(1);
    const size_t frames = Frames();
    const size_t reports = SurfaceCount("KorvaReportBackbufferChange");
    // Called directly, this rebuilds without a size change. The buffers are replaced and reported
    // even while paused; what falls away is the extra frame that a running engine renders
    // afterwards.
    View()->recreateGLESSurface();
    EXPECT_EQ(SurfaceCount("KorvaReportBackbufferChange"), reports + 1);
    EXPECT_EQ(Frames(), frames);
    // A flag left set would keep later frames off the screen.
    EXPECT_FALSE(_skipPresent);
}

TEST_F(ViewTest, PluginMayAskForMultisamplingAndParametersComeInQueryOrder)
{
    KorvaAppController* app = StartEngine();
    ASSERT_EQ(app->renderingAPI(), apiOpenGLES3);
    auto plugin = std::make_shared<SampleCountPlugin>();
    // Installed after the start, so the plug-in has not seen the first build of the surface and
    // both of its records stem from the rebuild below.
    app->setRenderDelegate(plugin);
    enginedouble::Config().disableDepthAndStencil = 1;
    enginedouble::Config().srgb = 1;

    // The start has already asked the engine these questions; this index separates its queries
    // from those of the rebuild.
    const size_t queries = enginedouble::Queries().size();
    const size_t surfaceMark = enginedouble::SurfaceCalls().size();
    View()->recreateGLESSurface();
    const std::vector<std::string> asked(enginedouble::Queries().begin() + static_cast<long>(queries),
                                         enginedouble::Queries().end());
    EXPECT_EQ(asked, (std::vector<std::string>{ "KorvaGetRenderingResolution", "KorvaGetDesiredMSAASampleCount",
                                                "KorvaGetSRGBRequested", "KorvaDisableDepthAndStencilBuffers" }));
    EXPECT_EQ(plugin->seen.msaaSampleCount, 0);
    EXPECT_EQ(plugin->seen.renderWidth, 640);
    EXPECT_EQ(plugin->seen.renderHeight, 960);
    EXPECT_EQ(plugin->seen.srgb, 1);
    EXPECT_EQ(plugin->seen.disableDepthAndStencil, 1);
    EXPECT_EQ(plugin->seen.useTextureCache, 0);
    EXPECT_EQ(Surface()->msaaSampleCount, 4) << "although the engine asked for none";

    // The plug-in is told before the rebuild and after the back buffer is reported.
    std::vector<std::string> order;
    // Picks out the three entries of interest, so other surface calls in between do not matter.
    for (size_t i = surfaceMark; i < enginedouble::SurfaceCalls().size(); ++i)
    {
        const std::string& call = enginedouble::SurfaceCalls()[i];
        if (call == "before" || call == "after" || call == "KorvaReportBackbufferChange")
            order.push_back(call);
    }
    EXPECT_EQ(order, (std::vector<std::string>{ "before", "KorvaReportBackbufferChange", "after" }));
}

TEST_F(ViewTest, RebuildIfNeededComparesTheEnginesWishesWithTheSurface)
{
    StartEngine();
    struct Row
    {
        const char* name;
        // Lambdas without captures convert to a plain function pointer, so a row can hold its
        // change directly.
        void (*change)();
        bool rebuild;
    };
    const Row rows[] = {
        { "nothing changed", [] {}, false },
        { "sample count", [] { enginedouble::Config().msaaSampleCount = 2; }, true },
        { "sRGB", [] { enginedouble::Config().srgb = 1; }, true },
        { "depth and stencil", [] { enginedouble::Config().disableDepthAndStencil = 1; }, true },
        { "resolution", [] { KorvaRequestRenderingResolution(320, 480); }, true },
    };
    // The changes add up, as no row undoes the one before. Each rebuild brings the surface level
    // with the wishes, so the difference in the next row is its own alone.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        row.change();
        const size_t reports = SurfaceCount("KorvaReportBackbufferChange");
        View()->recreateGLESSurfaceIfNeeded();
        EXPECT_EQ(SurfaceCount("KorvaReportBackbufferChange"), reports + (row.rebuild ? 1 : 0));
        // Once rebuilt, the same wishes need nothing more.
        View()->recreateGLESSurfaceIfNeeded();
        EXPECT_EQ(SurfaceCount("KorvaReportBackbufferChange"), reports + (row.rebuild ? 1 : 0));
    }
    // The size wished for in the last row has reached the surface, so the rebuild really took it
    // over.
    EXPECT_EQ(Surface()->targetWidth, 320u);
}

TEST_F(ViewTest, ContentOrientationIsCarriedThroughRotations)
{
    StartEngine();
    KorvaView* view = View();
    struct Step
    {
        int to, from;
        int content;
    };
    // From none the orientation is taken as it is; afterwards the content turns with the interface.
    const Step steps[] = { { 3, 0, 3 }, { 4, 3, 4 }, { 1, 4, 1 }, { 2, 1, 2 }, { 4, 0, 4 }, { 9, 4, 1 } };
    // The steps share one view, and each continues from the orientation left by the one before: 3,
    // 4, 1, 2. The fifth passes 0 as its origin and starts afresh at 4. The last asks for 9, a
    // value outside the 1 to 4 used elsewhere, and ends at 1.
    for (const Step& step : steps)
    {
        view->willRotateToOrientation(step.to, step.from);
        EXPECT_EQ(view->contentOrientation(), step.content) << step.from << " -> " << step.to;
    }
}

TEST_F(ViewTest, ScriptedTouchesReachTheEngineThroughAllFourHandlers)
{
    // An array and not a pointer to a literal, because mkstemp writes the generated name over the
    // X characters.
    char path[] = "/tmp/korva-view-touches-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string script = "0.10 began 0 100 200\n0.10 began 1 50 60\n0.20 moved 0 110 210\n"
                               "0.30 ended 0 110 210\n0.40 cancelled 1 50 60\n";
    ASSERT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    close(fd);

    UIDevice::currentDevice()->setSystemVersion("8.2");
    KorvaInitTrampoline();
    enginedouble::Reset();
    // The host is started by hand here, since the path of the touch script has to be in the launch
    // settings.
    UILaunchSettings settings;
    settings.headless = true;
    settings.touchScript = path;
    std::string error;
    const bool started = UIApplicationHost::Start(settings, std::make_shared<KorvaAppController>(), error);
    // Removed before the assertion, so the file disappears even when the start fails. This relies
    // on the script having been read by the time Start returns.
    unlink(path);
    ASSERT_TRUE(started) << error;
    UIApplicationHost::Launch();
    // Every turn moves the virtual clock to the next refresh or scripted event.
    for (int turn = 0; turn < 60 && enginedouble::TouchCalls().size() < 5; ++turn)
        Turn();

    const std::vector<enginedouble::TouchCall>& calls = enginedouble::TouchCalls();
    // The loop above gives up after 60 turns, so a lost touch fails here instead of hanging the
    // test. It also guards the indexing into the expected table.
    ASSERT_EQ(calls.size(), 5u);
    // The last column counts the touches an event carries. A touch that ends is still part of its
    // own event, hence 2 for "ended", and is gone from the next one, hence 1 for "cancelled".
    const struct
    {
        const char* phase;
        double x, y;
        size_t all;
    } expected[] = { { "began", 100, 200, 1 }, { "began", 50, 60, 2 }, { "moved", 110, 210, 2 },
                     { "ended", 110, 210, 2 }, { "cancelled", 50, 60, 1 } };
    for (size_t i = 0; i < calls.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].phase, expected[i].phase);
        // The two touches that begin at the same time arrive as two calls with one changed touch
        // each, not as one call with both.
        ASSERT_EQ(calls[i].changed.size(), 1u);
        EXPECT_EQ(calls[i].changed[0].first, expected[i].x);
        EXPECT_EQ(calls[i].changed[0].second, expected[i].y);
        EXPECT_EQ(calls[i].allTouches, expected[i].all) << "the event carries every touch down";
    }
}
