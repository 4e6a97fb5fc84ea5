/*
 * Supplies the view the engine renders into and keeps its pixel size, content orientation and
 * display surface in step with the platform view. The rendering interface is chosen first, through
 * a file-level layer function that makeLayer reads for views built afterwards. Layout reports the
 * size and marks the surface stale when the size differs; a later rotation or check rebuilds it
 * and clears the mark. A rebuild calls the plug-in's hooks around it and repaints with presenting
 * switched off. Touches pass straight through to the engine.
 */
#include "Classes/UI/KorvaView.h"

#include "Classes/Korva/DisplayManager.h"
#include "Classes/Korva/KorvaInterface.h"
#include "Classes/Korva/KorvaShellInterface.h"
#include "Classes/KorvaAppController.h"
#include "Classes/PluginBase/RenderPluginDelegate.h"
#include "Classes/UI/OrientationSupport.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/QuartzCore/CAMetalLayer.h"
#include "Platform/UIKit/UIScreen.h"

namespace
{
const char* const kQuartzCoreFrameworkPath = "/System/Library/Frameworks/QuartzCore.framework";

KorvaRenderingView::LayerClassFunction gLayerClass = nullptr;
CALayerFactory gMetalLayerClass = nullptr;

std::shared_ptr<CALayer> LayerClassGLES()
{
    return std::make_shared<CAEAGLLayer>();
}

std::shared_ptr<CALayer> LayerClassMTL()
{
    return gMetalLayerClass != nullptr ? gMetalLayerClass() : nullptr;
}
}

void KorvaRenderingView::InitializeForAPI(int api)
{
    if (api == apiOpenGLES2 || api == apiOpenGLES3)
        gLayerClass = LayerClassGLES;
    else if (api == apiMetal)
    {
        // The Metal layer class is found by name in QuartzCore at run time; where it is missing, none is set.
        if (std::shared_ptr<NSBundle> bundle = NSBundle::bundleWithPath(kQuartzCoreFrameworkPath))
            bundle->load();
        gMetalLayerClass = CALayerClassNamed("CAMetalLayer");
        // The Metal function is installed only after a layer class was found. Otherwise
        // gLayerClass keeps its earlier value, null at launch, and makeLayer uses UIView's layer.
        if (gMetalLayerClass != nullptr)
            gLayerClass = LayerClassMTL;
    }
}

KorvaRenderingView::LayerClassFunction KorvaRenderingView::layerClass()
{
    return gLayerClass;
}

// Falls back to UIView's layer both when no function is installed and when the installed one
// returns null.
std::shared_ptr<CALayer> KorvaRenderingView::makeLayer() const
{
    if (gLayerClass != nullptr)
        if (std::shared_ptr<CALayer> layer = gLayerClass())
            return layer;
    return UIView::makeLayer();
}

KorvaView::KorvaView(const CGRect& frame, CGFloat scaleFactor) : KorvaRenderingView(frame)
{
    initImpl(frame, scaleFactor);
}

void KorvaView::initImpl(const CGRect& frame, CGFloat scaleFactor)
{
    setMultipleTouchEnabled(true);
    setExclusiveTouch(true);
    // The scale must be set before onUpdateSurfaceSize, which multiplies by it to get pixels.
    setContentScaleFactor(scaleFactor);
    // No accessibility service here: the element and its direct-interaction trait have no one to tell.
    onUpdateSurfaceSize(frame.size);
    // A framebuffer-only Metal drawable cannot be sampled or read; clearing the flag permits that.
    // The cast gives null for other layers, which are left alone.
    if (CAMetalLayer* metalLayer = dynamic_cast<CAMetalLayer*>(layer()))
        metalLayer->setFramebufferOnly(false);
}

std::shared_ptr<KorvaView> KorvaView::initFromMainScreen()
{
    UIScreen* screen = UIScreen::mainScreen();
    return std::make_shared<KorvaView>(screen->bounds(), KorvaScreenScaleFactor(screen));
}

std::shared_ptr<KorvaView> KorvaView::initWithFrame(const CGRect& frame)
{
    return std::make_shared<KorvaView>(frame, 1);
}

// Turns points into pixels: 375 by 667 at scale 2 is reported as 750 by 1334, any fraction being
// cut off. The engine's answer becomes the content orientation, and a Metal layer gets the same
// pixel size for its drawables.
void KorvaView::onUpdateSurfaceSize(const CGSize& size)
{
    _surfaceSize = size;
    const unsigned width = static_cast<unsigned>(size.width * contentScaleFactor());
    const unsigned height = static_cast<unsigned>(size.height * contentScaleFactor());
    _curOrientation = KorvaReportResizeView(width, height, _curOrientation);
    if (CAMetalLayer* metalLayer = dynamic_cast<CAMetalLayer*>(layer()))
        metalLayer->setDrawableSize(CGSizeMake(width, height));
}

void KorvaView::layoutSubviews()
{
    const CGSize& size = bounds().size;
    // The comparison has to come before onUpdateSurfaceSize overwrites _surfaceSize. The flag is
    // raised here but not lowered, so a pending rebuild survives further layouts until
    // recreateGLESSurface runs.
    if (size.width != _surfaceSize.width || size.height != _surfaceSize.height)
        _recreateView = true;
    onUpdateSurfaceSize(size);
    UIView::layoutSubviews();
}

void KorvaView::willRotateToOrientation(int toOrientation, int fromOrientation)
{
    const int to = ConvertToKorvaScreenOrientation(toOrientation);
    const int from = ConvertToKorvaScreenOrientation(fromOrientation);
    // With no starting orientation there is no turn to apply, so the target is taken as it is.
    // Otherwise the content turns by the same angle as the interface: on a turn from 1 to 3,
    // content at 1 ends at 3 and content at 2 ends at 4.
    if (from == 0)
        _curOrientation = to;
    else
        _curOrientation = OrientationAfterTransform(_curOrientation, TransformBetweenOrientations(from, to));
}

void KorvaView::didRotate()
{
    if (!_recreateView)
        return;
    recreateGLESSurface();
    // The repaint inside the rebuild is not presented, so a second one is needed to put a frame on
    // the screen.
    if (_korvaAppReady && !KorvaIsPaused())
        KorvaRepaint();
}

void KorvaView::recreateGLESSurfaceIfNeeded()
{
    KorvaAppController* controller = GetAppController();
    DisplayConnection* display = controller != nullptr ? controller->mainDisplay() : nullptr;
    const KorvaDisplaySurfaceBase* surface = display != nullptr ? display->surface() : nullptr;

    int width = 0, height = 0;
    KorvaGetRenderingResolution(&width, &height);
    const int samples = KorvaGetDesiredMSAASampleCount(0);
    const int srgb = KorvaGetSRGBRequested();
    const int disableDepthAndStencil = KorvaDisableDepthAndStencilBuffers();

    // A pending size change or a missing surface forces the rebuild without comparing anything.
    bool same = !_recreateView && surface != nullptr;
    if (same)
    {
        // A side of 0 or less stands for the system size, as the rebuild reads it.
        const unsigned wantedWidth = width > 0 ? static_cast<unsigned>(width) : surface->systemWidth;
        const unsigned wantedHeight = height > 0 ? static_cast<unsigned>(height) : surface->systemHeight;
        // The two flags are compared as booleans, so different non-zero values count as equal. The
        // sample count matters only where multisampling is supported.
        same = wantedWidth == surface->targetWidth && wantedHeight == surface->targetHeight &&
               (surface->disableDepthAndStencil != 0) == (disableDepthAndStencil != 0) &&
               (!_supportsMSAA || samples == surface->msaaSampleCount) && (surface->srgb != 0) == (srgb != 0);
    }
    if (!same)
        recreateGLESSurface();
}

// Until rendering is initialised and a main display exists, this does no more than clear the
// pending mark.
void KorvaView::recreateGLESSurface()
{
    KorvaAppController* controller = GetAppController();
    DisplayConnection* display = controller != nullptr ? controller->mainDisplay() : nullptr;
    if (_renderingInited && display != nullptr)
    {
        RenderingSurfaceParams params;
        KorvaGetRenderingResolution(&params.renderWidth, &params.renderHeight);
        params.msaaSampleCount = KorvaGetDesiredMSAASampleCount(0);
        params.srgb = KorvaGetSRGBRequested();
        params.disableDepthAndStencil = KorvaDisableDepthAndStencilBuffers();
        params.useTextureCache = 0;

        RenderPluginDelegate* plugin = controller->renderDelegate();
        // The plug-in gets the parameters by pointer before they are used, so what it changes goes
        // into the new surface.
        if (plugin != nullptr && plugin->respondsTo(kRenderPluginOnBeforeMainDisplaySurfaceRecreate))
            plugin->onBeforeMainDisplaySurfaceRecreate(&params);

        display->recreateSurface(params);
        // The surface is fetched after the rebuild so that the engine receives the new buffers. It
        // must learn of them before the repaint below draws.
        if (KorvaDisplaySurfaceBase* surface = display->surface())
            KorvaReportBackbufferChange(surface->engineColorBuffer, surface->engineDepthBuffer);

        if (plugin != nullptr && plugin->respondsTo(kRenderPluginOnAfterMainDisplaySurfaceRecreate))
            plugin->onAfterMainDisplaySurfaceRecreate();

        // The new buffers are refilled without being shown.
        if (_korvaAppReady)
        {
            // Presenting is off for this one repaint and has to be restored afterwards, or later
            // frames would be held back too.
            _skipPresent = true;
            if (!KorvaIsPaused())
                KorvaRepaint();
            _skipPresent = false;
        }
    }
    _recreateView = false;
}

void KorvaView::touchesBegan(NSSet* touches, UIEvent* event)
{
    KorvaSendTouchesBegin(touches, event);
}

void KorvaView::touchesMoved(NSSet* touches, UIEvent* event)
{
    KorvaSendTouchesMoved(touches, event);
}

void KorvaView::touchesEnded(NSSet* touches, UIEvent* event)
{
    KorvaSendTouchesEnded(touches, event);
}

void KorvaView::touchesCancelled(NSSet* touches, UIEvent* event)
{
    KorvaSendTouchesCancelled(touches, event);
}
