/*
 * Picks the graphics API at launch and drives the frames that follow. The choice, and the objects
 * made while probing for it, live in process-wide globals that the extern "C" getters hand out as
 * raw pointers. Each display link tick queues a repaint on the main queue, which settles
 * orientation and surface before it runs an engine frame. Callbacks from the engine look up the
 * application controller and forward to it if there is one. selectRenderingAPI has to run before
 * renderingAPI.
 */
#include "Classes/KorvaAppController+Rendering.h"

#include <dlfcn.h>

#include "Classes/Korva/DisplayManager.h"
#include "Classes/Korva/KorvaInterface.h"
#include "Classes/Korva/KorvaRenderingSurfaces.h"
#include "Classes/Korva/TargetResolution.h"
#include "Classes/KorvaAppController.h"
#include "Classes/PluginBase/RenderPluginDelegate.h"
#include "Classes/UI/KorvaView.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Metal/Metal.h"
#include "Platform/QuartzCore/EAGLContext.h"

extern "C" {
bool _renderingInited = false;
}

int gSelectedRenderingAPI = apiNone;
std::shared_ptr<NSBundle> gMetalBundle;
std::shared_ptr<MTLDevice> gMetalDevice;
std::shared_ptr<EAGLContext> gDataContextEAGL;

namespace
{
// Metal is looked up at run time, so the program also runs where it is absent.
bool ProbeMetal(int api)
{
    gMetalBundle = NSBundle::bundleWithPath(kMetalFrameworkPath);
    if (gMetalBundle != nullptr)
    {
        gMetalBundle->load();
        typedef MTLDevice* (*CreateDevice)();
        CreateDevice create = nullptr;
        // The function is looked up by name through the running program's own handle, so a missing
        // symbol leaves create null and fails the probe instead of stopping the program from
        // starting.
        if (void* process = dlopen(nullptr, RTLD_LAZY | RTLD_LOCAL))
        {
            create = reinterpret_cast<CreateDevice>(dlsym(process, "MTLCreateSystemDefaultDevice"));
            dlclose(process);
        }
        // The shared pointer takes over the device and later gives it back through
        // MTLReleaseDevice. A null result fails the test below, and the search goes on to OpenGL
        // ES.
        if (create != nullptr)
            gMetalDevice = std::shared_ptr<MTLDevice>(create(), MTLReleaseDevice);
        if (gMetalDevice != nullptr)
            return true;
    }
    if (gMetalBundle != nullptr)
        gMetalBundle->unload();
    return false;
}

// The new context replaces the data context kept so far.
bool ProbeOpenGLES(int api)
{
    // The number is cast straight to the platform's enum, so apiOpenGLES2 and apiOpenGLES3 must
    // keep the values of EAGLRenderingAPI. A failed ES 3 probe leaves null here, which the ES 2
    // probe then overwrites.
    gDataContextEAGL = EAGLContext::initWithAPI(static_cast<EAGLRenderingAPI>(api));
    return gDataContextEAGL != nullptr;
}

struct RenderingCandidate
{
    int api;
    const bool* systemCondition; // null: always
    bool (*probe)(int api);
};
}

void KorvaAppController::selectRenderingAPI()
{
    NSAssert(gSelectedRenderingAPI == apiNone, "[KorvaAppController selectRenderingApi] called twice");
    // The choice holds for the life of the process.
    if (gSelectedRenderingAPI != apiNone)
        return;

    // The order is the preference, and the first row to pass all its tests wins. With
    // _ios80orNewer false and _ios70orNewer true, Metal is skipped and ES 3 is tried; ES 2 follows
    // only if ES 3 is unsupported or gives no context.
    const RenderingCandidate candidates[] = {
        { apiMetal, &_ios80orNewer, ProbeMetal },
        { apiOpenGLES3, &_ios70orNewer, ProbeOpenGLES },
        { apiOpenGLES2, nullptr, ProbeOpenGLES },
    };
    int selected = apiNone;
    for (const RenderingCandidate& candidate : candidates)
    {
        if (candidate.systemCondition != nullptr && !*candidate.systemCondition)
            continue;
        // Asked before the probe, so no bundle is loaded and no context made for an API the engine
        // cannot use.
        if (!KorvaIsRenderingAPISupported(candidate.api))
            continue;
        if (!candidate.probe(candidate.api))
            continue;
        selected = candidate.api;
        break;
    }
    gSelectedRenderingAPI = selected;
}

int KorvaAppController::renderingAPI() const
{
    NSAssert(gSelectedRenderingAPI != apiNone,
             "[KorvaAppController renderingAPI] called before [KorvaAppController selectRenderingApi]");
    return gSelectedRenderingAPI;
}

void KorvaAppController::createDisplayLink()
{
    const int targetFPS = KorvaGetTargetFPS();
    // The interval counts screen refreshes at 60 per second and is cut to a whole number: a target
    // of 30 gives 2, and 25 gives 2.4, so also 2.
    const float ratio = targetFPS > 0 ? 60.0f / static_cast<float>(targetFPS) : 0.0f;
    const int interval = static_cast<int>(ratio);
    NSAssert(interval >= 1, "animationFrameInterval >= 1");

    _displayLink = CADisplayLink::displayLinkWithTarget([this](CADisplayLink*) { repaintDisplayLink(); });
    _displayLink->setFrameInterval(interval);
    // The common modes keep the link firing while the run loop tracks touches, such as during
    // scrolling.
    _displayLink->addToRunLoop(NSRunLoop::currentRunLoop(), NSRunLoopCommonModes);
}

void KorvaAppController::callbackFramerateChange(int targetFPS)
{
    if (_displayLink == nullptr)
        return;
    // Targets below 1 are sorted out before the division. A target of 120 gives 0.5, cut to 0,
    // which the next check lifts to 1.
    int interval = targetFPS < 1 ? 1 : static_cast<int>(60.0f / static_cast<float>(targetFPS));
    if (interval < 1)
        interval = 1;
    _displayLink->setFrameInterval(interval);
}

void KorvaAppController::repaintDisplayLink()
{
    if (_displayLink == nullptr)
        return;
    // While the block waits the link cannot fire, so at most one repaint is queued.
    _displayLink->setPaused(true);
    // The block holds its own reference, so it re-arms the link it paused even if the member
    // changes meanwhile. It does so whether or not it repainted; otherwise the link would stay
    // silent.
    std::shared_ptr<CADisplayLink> link = _displayLink;
    dispatch_async(dispatch_get_main_queue(), [this, link]() {
        if (!_didResignActive)
            repaint();
        link->setPaused(false);
    });
}

void KorvaAppController::repaint()
{
    // This may swap the root controller and lay out the view, so it precedes the surface check.
    // Both run even while the engine is paused.
    checkOrientationRequest();
    if (_korvaView != nullptr)
        _korvaView->recreateGLESSurfaceIfNeeded();
    if (!KorvaIsPaused())
        KorvaRepaint();
}

void KorvaAppController::callbackGfxInited()
{
    if (gSelectedRenderingAPI == apiMetal)
        InitRenderingMTL();
    else
        InitRenderingGLES();
    _renderingInited = true;

    // Called before _renderDelegate is read, so a delegate set in this call still gets the message
    // below.
    shouldAttachRenderDelegate();
    if (_renderDelegate != nullptr && _renderDelegate->respondsTo(kRenderPluginMainDisplayInited))
        _renderDelegate->mainDisplayInited(_mainDisplay != nullptr ? _mainDisplay->surface() : nullptr);

    if (_korvaView != nullptr)
        _korvaView->recreateGLESSurface();
    if (_mainDisplay != nullptr && _mainDisplay->surface() != nullptr)
        _mainDisplay->surface()->allowScreenshot = 1;
}

void KorvaAppController::callbackPresent(const void* frameStats)
{
    // The engine still completes its frame; only showing it is dropped, either while inactive or
    // during the hidden first frame of showGameUI.
    if (_didResignActive || _skipPresent)
        return;
    DisplayManager::Instance()->present();
}

extern "C" void KorvaRepaint()
{
    // Declared first and so destroyed last: objects autoreleased anywhere in the frame live until
    // teardown is done.
    NSAutoreleasePool pool;
    KorvaInputProcess();
    DisplayManager::Instance()->prepareFrameRendering();
    KorvaPlayerLoop();
    DisplayManager::Instance()->teardownRendering();
}

extern "C" void KorvaGfxInitedCallback()
{
    if (KorvaAppController* controller = GetAppController())
        controller->callbackGfxInited();
}

extern "C" void KorvaPresentContextCallback(const void* frameStats)
{
    if (KorvaAppController* controller = GetAppController())
        controller->callbackPresent(frameStats);
}

extern "C" void KorvaFramerateChangeCallback(int targetFPS)
{
    if (KorvaAppController* controller = GetAppController())
        controller->callbackFramerateChange(targetFPS);
}

extern "C" void KorvaInitMainScreenRenderingCallback(int* width, int* height)
{
    int resolutionWidth = 0, resolutionHeight = 0;
    QueryTargetResolution(&resolutionWidth, &resolutionHeight);
    // The engine is told the size before the main display sets up its rendering, and the caller
    // gets the same size even when there is no controller.
    KorvaRequestRenderingResolution(resolutionWidth, resolutionHeight);

    KorvaAppController* controller = GetAppController();
    if (controller != nullptr && controller->mainDisplay() != nullptr)
        controller->mainDisplay()->initRendering();

    if (width != nullptr)
        *width = resolutionWidth;
    if (height != nullptr)
        *height = resolutionHeight;
}

extern "C" int KorvaSelectedRenderingAPI()
{
    return gSelectedRenderingAPI;
}

extern "C" void* KorvaGetMetalBundle()
{
    return gMetalBundle.get();
}

extern "C" void* KorvaGetMetalDevice()
{
    return gMetalDevice.get();
}

// The main display's queue; null before its surface exists.
extern "C" void* KorvaGetMetalCommandQueue()
{
    DisplayConnection* display = DisplayManager::Instance()->mainDisplay();
    if (display == nullptr || display->surface() == nullptr || display->surface()->api != apiMetal)
        return nullptr;
    return display->surfaceMTL()->commandQueue.get();
}

extern "C" void* KorvaGetDataContextEAGL()
{
    return gDataContextEAGL.get();
}
