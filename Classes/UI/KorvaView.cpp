#include "Classes/UI/KorvaView.h"

#include "Classes/Korva/DisplayManager.h"
#include "Classes/Korva/KorvaInterface.h"
#include "Classes/Korva/KorvaShellInterface.h"
#include "Classes/KorvaAppController.h"
#include "Platform/UIKit/UIScreen.h"

namespace
{
int gLayerAPI = apiNone;
}

void KorvaRenderingView::InitializeForAPI(int api)
{
    gLayerAPI = api;
}

std::shared_ptr<CALayer> KorvaRenderingView::makeLayer() const
{
    if (gLayerAPI == apiOpenGLES2 || gLayerAPI == apiOpenGLES3)
        return std::make_shared<CAEAGLLayer>();
    return UIView::makeLayer();
}

KorvaView::KorvaView(const CGRect& frame, CGFloat scaleFactor) : KorvaRenderingView(frame)
{
    setMultipleTouchEnabled(true);
    setExclusiveTouch(true);
    setContentScaleFactor(scaleFactor);
    onUpdateSurfaceSize(frame.size);
}

std::shared_ptr<KorvaView> KorvaView::initFromMainScreen()
{
    UIScreen* screen = UIScreen::mainScreen();
    return std::make_shared<KorvaView>(screen->bounds(), KorvaScreenScaleFactor(screen));
}

void KorvaView::onUpdateSurfaceSize(const CGSize& size)
{
    _surfaceSize = size;
    const unsigned width = static_cast<unsigned>(size.width * contentScaleFactor());
    const unsigned height = static_cast<unsigned>(size.height * contentScaleFactor());
    _curOrientation = KorvaReportResizeView(width, height, _curOrientation);
}

void KorvaView::recreateGLESSurface()
{
    KorvaAppController* controller = GetAppController();
    if (_renderingInited && controller != nullptr && controller->mainDisplay() != nullptr)
    {
        RenderingSurfaceParams params;
        KorvaGetRenderingResolution(&params.renderWidth, &params.renderHeight);
        params.msaaSampleCount = KorvaGetDesiredMSAASampleCount(0);
        params.srgb = KorvaGetSRGBRequested();
        params.disableDepthAndStencil = KorvaDisableDepthAndStencilBuffers();
        params.useTextureCache = 0;
        controller->mainDisplay()->recreateSurface(params);

        // The new buffers are refilled without being shown.
        if (_korvaAppReady)
        {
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
