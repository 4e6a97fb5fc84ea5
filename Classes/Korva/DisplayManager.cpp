/*
 * Keeps a connection for each registered screen and drives its window, view and GLES or Metal
 * surface through every frame. A process-wide manager registers the screens it finds at
 * construction and then follows the connect and disconnect notifications. A connection starts
 * without a surface, and frame work skips it until recreateSurface has run, which the flat
 * functions for the engine trigger on first use of a screen. Each frame goes through prepare,
 * start, teardown and present, choosing the GLES or Metal helper from the surface's api field.
 * Resolution requests for a connection are only recorded, then applied after its next present.
 */
#include "Classes/Korva/DisplayManager.h"

#include <algorithm>
#include <cmath>

#include "Classes/Korva/KorvaInterface.h"
#include "Classes/Korva/KorvaShellInterface.h"
#include "Classes/UI/KorvaView.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Metal/Metal.h"
#include "Platform/QuartzCore/CALayer.h"
#include "Platform/QuartzCore/CAMetalLayer.h"
#include "Platform/QuartzCore/EAGLContext.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIView.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
DisplayManager*& InstanceSlot()
{
    // A plain pointer, so nothing deletes the manager at process exit; only Destroy() does, and
    // the next Instance() call then builds a new one.
    static DisplayManager* instance = nullptr;
    return instance;
}

// Brings a display to the point where it has buffers, and does nothing more once it has them. The
// flat functions call this before they read or resize a surface.
void EnsureDisplayIsInited(DisplayConnection* connection)
{
    if (connection == nullptr)
        return;
    if (connection->view() == nullptr)
        connection->createView(true);

    KorvaDisplaySurfaceBase* surface = connection->surface();
    if (surface != nullptr)
    {
        // The sign of a finished surface depends on the API: a layer for Metal, a system
        // framebuffer for GLES. The api field has to be tested first because it decides which cast
        // is valid.
        if (surface->api == apiMetal ? static_cast<KorvaDisplaySurfaceMTL*>(surface)->layer != nullptr
                                     : static_cast<KorvaDisplaySurfaceGLES*>(surface)->systemFramebuffer != 0)
            return;
    }

    RenderingSurfaceParams params;
    params.msaaSampleCount = 0;
    // Sizes of -1 make the target follow the system size, so a first setup renders at the screen's
    // own pixel size.
    params.renderWidth = -1;
    params.renderHeight = -1;
    params.srgb = 0;
    params.disableDepthAndStencil = KorvaDisableDepthAndStencilBuffers();
    params.useTextureCache = 0;
    connection->recreateSurface(params);

    // Setting up another display must not leave it as the one being drawn to, so the main display
    // is prepared again last, with its GLES context made current first.
    DisplayConnection* main = DisplayManager::Instance()->mainDisplay();
    if (main == nullptr || main->surface() == nullptr)
        return;
    if (main->surface()->api == apiMetal)
        return PrepareRenderingMTL(main->surfaceMTL());
    KorvaDisplaySurfaceGLES* mainSurface = main->surfaceGLES();
    KorvaMakeCurrentContextEAGL(mainSurface->context.get());
    PrepareRenderingGLES(mainSurface);
}

DisplayConnection* ConnectionOf(void* screen)
{
    return DisplayManager::Instance()->display(static_cast<UIScreen*>(screen));
}
}

CGFloat KorvaScreenScaleFactor(UIScreen* screen)
{
    // A factor of 1 keeps size calculations in plain points when there is no screen.
    if (screen == nullptr)
        return 1;
    return _ios80orNewer ? screen->nativeScale() : screen->scale();
}

DisplayConnection::DisplayConnection(UIScreen* screen) : _screen(screen)
{
    // A request of -1 by -1 stands for the system size until a caller asks for something else.
    _requestedRenderingSize = CGSizeMake(-1, -1);
    if (_screen == nullptr)
        return;
    // The preferred mode is set before the size is read, so _screenSize describes the mode that
    // will be in use. A screen without a current mode counts as 0 by 0 until a view supplies its
    // size.
    _screen->setCurrentMode(_screen->preferredMode());
    _screen->setOverscanCompensation(UIScreenOverscanCompensationNone);
    _screenSize = _screen->currentMode() != nullptr ? _screen->currentMode()->size() : CGSizeMake(0, 0);
}

DisplayConnection::~DisplayConnection()
{
    // Buffers and engine handles go first, while the context or the command queue they belong to
    // still exists. The record goes before the view because its layer is a raw pointer to the
    // view's layer.
    if (_surface != nullptr && _surface->api == apiMetal)
    {
        KorvaDisplaySurfaceMTL* surface = static_cast<KorvaDisplaySurfaceMTL*>(_surface.get());
        DestroySystemRenderingSurfaceMTL(surface);
        DestroyRenderingSurfaceMTL(surface);
        DestroySharedDepthbufferMTL(surface);
        DestroyKorvaRenderBuffersMTL(surface);
        surface->commandQueue.reset();
        surface->device = nullptr;
        surface->layer = nullptr;
    }
    else if (_surface != nullptr)
    {
        KorvaDisplaySurfaceGLES* surface = static_cast<KorvaDisplaySurfaceGLES*>(_surface.get());
        DestroySystemRenderingSurfaceGLES(surface);
        DestroyRenderingSurfaceGLES(surface);
        DestroySharedDepthbufferGLES(surface);
        DestroyKorvaRenderBuffersGLES(surface);
        surface->context.reset();
        surface->layer = nullptr;
    }
    _surface.reset();
    _view.reset();
    _window.reset();
}

void DisplayConnection::createWithWindow(const std::shared_ptr<UIWindow>& window, const std::shared_ptr<UIView>& view)
{
    _window = window;
    _view = view;
    if (_view != nullptr)
    {
        // Points are rounded before scaling, so the result is a whole number of points times the
        // scale: a width of 320.4 at scale 2 gives 640, not 640.8.
        const CGSize size = _view->layer()->bounds().size;
        const CGFloat scale = _view->contentScaleFactor();
        _screenSize = CGSizeMake(std::round(size.width) * scale, std::round(size.height) * scale);
    }
}

void DisplayConnection::createView(bool rendering)
{
    createView(rendering, true);
}

void DisplayConnection::createView(bool rendering, bool showRightAway)
{
    // The main screen's window and view are handed in through createWithWindow. A repeated call
    // returns below without replacing the existing view.
    NSAssert(_screen != UIScreen::mainScreen(),
             "DisplayConnection for mainScreen should be created with createWithWindow:andView:");
    if (_screen == UIScreen::mainScreen() || _view != nullptr || _screen == nullptr)
        return;

    auto window = std::make_shared<UIWindow>(_screen->bounds());
    window->setScreen(_screen);
    // The rendering flag picks the view class, and with it the layer that initRendering later
    // casts to the layer type of the selected API.
    std::shared_ptr<UIView> view = rendering ? std::make_shared<KorvaRenderingView>(_screen->bounds())
                                             : std::make_shared<UIView>(_screen->bounds());
    view->setContentScaleFactor(KorvaScreenScaleFactor(_screen));
    createWithWindow(window, view);
    // Without showRightAway the window and view are stored but not joined, and the window is not
    // made key.
    if (showRightAway)
    {
        window->addSubview(view);
        window->makeKeyAndVisible();
    }
}

void DisplayConnection::shouldShowWindow(bool show)
{
    if (_window == nullptr)
        return;
    _window->setHidden(!show);
    // Hiding also detaches the window from its screen. The connection keeps _screen, so a later
    // show can attach it again.
    _window->setScreen(show ? _screen : nullptr);
}

KorvaDisplaySurfaceGLES* DisplayConnection::surfaceGLES() const
{
    // A missing surface passes the assertion and gives null; only a surface of the other API trips
    // it. Callers must therefore check for null or know that a surface exists.
    NSAssert(_surface == nullptr || _surface->api != apiMetal, "_surface->api != apiMetal");
    if (_surface == nullptr || _surface->api == apiMetal)
        return nullptr;
    return static_cast<KorvaDisplaySurfaceGLES*>(_surface.get());
}

KorvaDisplaySurfaceMTL* DisplayConnection::surfaceMTL() const
{
    NSAssert(_surface == nullptr || _surface->api == apiMetal, "_surface->api == apiMetal");
    if (_surface == nullptr || _surface->api != apiMetal)
        return nullptr;
    return static_cast<KorvaDisplaySurfaceMTL*>(_surface.get());
}

void DisplayConnection::initRendering()
{
    // The record is made once and later changed in place, so pointers to it stay valid across
    // recreateSurface, which present() relies on.
    if (_surface != nullptr)
        return;
    const int api = KorvaSelectedRenderingAPI();
    if (api == apiMetal)
    {
        auto surface = std::make_unique<KorvaDisplaySurfaceMTL>();
        surface->api = api;
        // The layer is null when there is no view or when the view's layer is of another class.
        surface->layer = _view != nullptr ? dynamic_cast<CAMetalLayer*>(_view->layer()) : nullptr;
        surface->device = static_cast<MTLDevice*>(KorvaGetMetalDevice());
        if (surface->device != nullptr)
            surface->commandQueue = surface->device->newCommandQueue();
        _surface = std::move(surface);
        return;
    }
    auto surface = std::make_unique<KorvaDisplaySurfaceGLES>();
    surface->api = api;
    surface->layer = _view != nullptr ? dynamic_cast<CAEAGLLayer*>(_view->layer()) : nullptr;
    // The context is created from the engine's data context, so that both can share GL objects.
    surface->context = KorvaCreateContextEAGL(static_cast<EAGLContext*>(KorvaGetDataContextGLES()), api);
    _surface = std::move(surface);
}

// Compares the request with the stored record, stores the new values, then rebuilds only the parts
// affected. The comparisons have to come before the assignments, or each change would be hidden by
// its own new value.
void DisplayConnection::recreateSurface(const RenderingSurfaceParams& params)
{
    initRendering();
    KorvaDisplaySurfaceBase* surface = _surface.get();
    const bool metal = surface->api == apiMetal;
    KorvaDisplaySurfaceMTL* surfaceMTL = metal ? static_cast<KorvaDisplaySurfaceMTL*>(surface) : nullptr;
    KorvaDisplaySurfaceGLES* surfaceGLES = metal ? nullptr : static_cast<KorvaDisplaySurfaceGLES*>(surface);

    if (_view != nullptr)
    {
        const CGSize bounds = _view->layer()->bounds().size;
        const CGFloat scale = KorvaScreenScaleFactor(_screen);
        // The size is read again from the layer on each call, so a resized view shows up as a
        // changed system size.
        _screenSize = CGSizeMake(bounds.width * scale, bounds.height * scale);
    }

    const unsigned screenWidth = static_cast<unsigned>(_screenSize.width);
    const unsigned screenHeight = static_cast<unsigned>(_screenSize.height);
    const bool systemSizeChanged = surface->systemWidth != screenWidth || surface->systemHeight != screenHeight;
    // Without MSAA support the stored count is forced to 0 below, and a request for samples never
    // counts as a change.
    const bool msaaChanged = _supportsMSAA && surface->msaaSampleCount != params.msaaSampleCount;

    // Sizes of 1 or more are explicit requests; 0 and below mean the system size. With a system
    // width of 1920 and a target of 1280, asking for 1280 changes nothing, while asking for -1
    // sets widthBackToSystem and the target returns to 1920.
    const bool renderWidthChanged = params.renderWidth >= 1 && static_cast<unsigned>(params.renderWidth) != surface->targetWidth;
    const bool renderHeightChanged =
        params.renderHeight >= 1 && static_cast<unsigned>(params.renderHeight) != surface->targetHeight;
    const bool widthBackToSystem = params.renderWidth <= 0 && surface->targetWidth != surface->systemWidth;
    const bool heightBackToSystem = params.renderHeight <= 0 && surface->targetHeight != surface->systemHeight;
    const bool everythingChanged =
        renderWidthChanged || renderHeightChanged || widthBackToSystem || systemSizeChanged || heightBackToSystem;
    // A texture cache change affects only the colour target, and the depth switch only the depth
    // buffer. Comparing against 0 first makes any two nonzero flags equal.
    const bool recreateTarget =
        everythingChanged || msaaChanged || (surface->useTextureCache != 0) != (params.useTextureCache != 0);
    const bool recreateDepth = everythingChanged || msaaChanged ||
                               (surface->disableDepthAndStencil != 0) != (params.disableDepthAndStencil != 0);

    surface->disableDepthAndStencil = params.disableDepthAndStencil;
    surface->systemWidth = screenWidth;
    surface->systemHeight = screenHeight;
    surface->targetWidth = params.renderWidth > 0 ? static_cast<unsigned>(params.renderWidth) : surface->systemWidth;
    surface->targetHeight = params.renderHeight > 0 ? static_cast<unsigned>(params.renderHeight) : surface->systemHeight;
    surface->msaaSampleCount = _supportsMSAA ? params.msaaSampleCount : 0;
    surface->useTextureCache = params.useTextureCache;
    surface->srgb = params.srgb;

    // Outside a frame a Metal surface has no drawable texture: its layer is configured on every rebuild.
    const bool recreateSystem =
        systemSizeChanged || (metal ? surfaceMTL->drawableTexture == nullptr : surfaceGLES->systemFramebuffer == 0);
    // The order matters: the system surface, the target and the depth buffer come first, and the
    // engine's handles last, since they refer to what was just created.
    if (recreateSystem)
        metal ? CreateSystemRenderingSurfaceMTL(surfaceMTL) : CreateSystemRenderingSurfaceGLES(surfaceGLES);
    if (recreateTarget)
        metal ? CreateRenderingSurfaceMTL(surfaceMTL) : CreateRenderingSurfaceGLES(surfaceGLES);
    if (recreateDepth)
        metal ? CreateSharedDepthbufferMTL(surfaceMTL) : CreateSharedDepthbufferGLES(surfaceGLES);
    // A new depth buffer needs new handles as well: the engine's depth surface would name the deleted one.
    if (recreateTarget || recreateSystem || recreateDepth)
        metal ? CreateKorvaRenderBuffersMTL(surfaceMTL) : CreateKorvaRenderBuffersGLES(surfaceGLES);
}

void DisplayConnection::requestRenderingResolution(const CGSize& size)
{
    // Nothing is rebuilt here. Several requests before one present collapse into the last.
    _requestedRenderingSize = size;
    _needRecreateSurface = true;
}

void DisplayConnection::present()
{
    if (_surface == nullptr)
        return;
    KorvaDisplaySurfaceBase* surface = _surface.get();
    if (surface->api == apiMetal)
    {
        PreparePresentMTL(surfaceMTL());
        PresentMTL(surfaceMTL());
    }
    else
    {
        PreparePresentGLES(surfaceGLES());
        PresentGLES(surfaceGLES());
    }

    // The rebuild waits until the frame has been presented, so its buffers are not replaced while
    // in use. All settings except the size are carried over from the current surface.
    if (_needRecreateSurface)
    {
        RenderingSurfaceParams params;
        params.msaaSampleCount = surface->msaaSampleCount;
        params.renderWidth = static_cast<int>(_requestedRenderingSize.width);
        params.renderHeight = static_cast<int>(_requestedRenderingSize.height);
        params.srgb = surface->srgb;
        params.disableDepthAndStencil = surface->disableDepthAndStencil;
        params.useTextureCache = surface->textureCache != nullptr ? 1 : 0;
        recreateSurface(params);
        _needRecreateSurface = false;
        // The pending request is replaced by the size actually chosen: after a request of -1 by -1
        // this holds the system size in pixels.
        _requestedRenderingSize = CGSizeMake(surface->targetWidth, surface->targetHeight);
    }
}

DisplayManager::DisplayManager()
{
    NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
    // The handlers capture this, so the destructor has to remove both observers before the manager
    // goes away.
    _connectObserver = center->addObserver(UIScreenDidConnectNotification, nullptr,
                                           [this](const NSNotification& notification) { screenDidConnect(notification); });
    _disconnectObserver = center->addObserver(
        UIScreenDidDisconnectNotification, nullptr,
        [this](const NSNotification& notification) { screenDidDisconnect(notification); });
    for (UIScreen* screen : UIScreen::screens())
        registerScreen(screen);
    // The main display shares ownership with the list, so its connection outlives removal of its
    // list entry. It stays null if the main screen was not among the registered screens.
    for (const auto& entry : _displayConnection)
        if (entry.first == UIScreen::mainScreen())
            _mainDisplay = entry.second;
}

DisplayManager::~DisplayManager()
{
    NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
    center->removeObserver(_connectObserver);
    center->removeObserver(_disconnectObserver);
}

void DisplayManager::Initialize()
{
    // An earlier Instance() call also creates the manager, so Initialize() has to come before any
    // use of it.
    NSAssert(InstanceSlot() == nullptr, "[DisplayManager Initialize] called after creating handler");
    if (InstanceSlot() == nullptr)
        InstanceSlot() = new DisplayManager();
}

DisplayManager* DisplayManager::Instance()
{
    if (InstanceSlot() == nullptr)
        InstanceSlot() = new DisplayManager();
    return InstanceSlot();
}

void DisplayManager::Destroy()
{
    delete InstanceSlot();
    InstanceSlot() = nullptr;
}

void DisplayManager::registerScreen(UIScreen* screen)
{
    // Null arrives here when a connect notification carries an object that is not a screen.
    if (screen == nullptr)
        return;
    _displayConnection.emplace_back(screen, std::make_shared<DisplayConnection>(screen));
}

DisplayConnection* DisplayManager::objectForKeyedSubscript(NSObject* key) const
{
    UIScreen* screen = dynamic_cast<UIScreen*>(key);
    // A null key is allowed and yields null; an object of another class fails the assertion.
    NSAssert(key == nullptr || screen != nullptr, "DisplayManager allows only UIScreen as subscript");
    return display(screen);
}

DisplayConnection* DisplayManager::display(UIScreen* screen) const
{
    if (screen == nullptr)
        return nullptr;
    for (const auto& entry : _displayConnection)
        if (entry.first == screen)
            return entry.second.get();
    return nullptr;
}

void DisplayManager::updateDisplayListInKorva()
{
    KorvaUpdateDisplayList();
}

void DisplayManager::enumerateDisplaysWithBlock(const std::function<void(DisplayConnection*)>& block) const
{
    // A copy: a block may change the map.
    const auto connections = _displayConnection;
    // The copied shared pointers keep a connection alive even if the block removes it from the
    // list. Connections without a surface are skipped, so blocks can use surface() without a null
    // check.
    for (const auto& entry : connections)
        if (entry.second->surface() != nullptr)
            block(entry.second.get());
}

void DisplayManager::prepareFrameRendering()
{
    // Frame-wide work runs once and follows the selected API, unlike the per-display steps, which
    // follow each surface's own.
    if (KorvaSelectedRenderingAPI() == apiMetal)
        return PrepareFrameRenderingMTL();
    PrepareFrameRenderingGLES();
}

void DisplayManager::startFrameRendering()
{
    enumerateDisplaysWithBlock([](DisplayConnection* connection) {
        if (connection->surface()->api == apiMetal)
            return PrepareRenderingMTL(connection->surfaceMTL());
        PrepareRenderingGLES(connection->surfaceGLES());
    });
}

void DisplayManager::teardownRendering()
{
    // Starts from the selected API and switches to Metal if any surface uses it, so the single
    // frame-wide teardown after the loop matches what was rendered.
    bool metal = KorvaSelectedRenderingAPI() == apiMetal;
    enumerateDisplaysWithBlock([&metal](DisplayConnection* connection) {
        if (connection->surface()->api == apiMetal)
        {
            metal = true;
            TeardownRenderingMTL(connection->surfaceMTL());
        }
        else
            TeardownRenderingGLES(connection->surfaceGLES());
    });
    if (metal)
        return TeardownFrameRenderingMTL();
    TeardownFrameRenderingGLES();
}

void DisplayManager::present()
{
    enumerateDisplaysWithBlock([](DisplayConnection* connection) { connection->present(); });
}

void DisplayManager::screenDidConnect(const NSNotification& notification)
{
    registerScreen(dynamic_cast<UIScreen*>(notification.object));
    updateDisplayListInKorva();
}

void DisplayManager::screenDidDisconnect(const NSNotification& notification)
{
    UIScreen* screen = dynamic_cast<UIScreen*>(notification.object);
    auto found = std::find_if(_displayConnection.begin(), _displayConnection.end(),
                              [screen](const auto& entry) { return entry.first == screen; });
    // Null screens are never registered, so a notification without a screen object ends here as
    // well, and the engine's display list is left alone.
    if (found == _displayConnection.end())
        return;
    // The engine's cameras lose these targets before the buffers go away.
    if (KorvaDisplaySurfaceBase* surface = found->second->surface())
        KorvaDisableRenderBuffers(surface->engineColorBuffer, surface->engineDepthBuffer);
    // Dropping the entry destroys the connection and its buffers, unless someone else still holds
    // a reference, as _mainDisplay does for the main screen.
    _displayConnection.erase(found);
    updateDisplayListInKorva();
}

extern "C" int KorvaDisplayManager_DisplayCount()
{
    // Counts registered screens, including those that have no surface yet.
    return static_cast<int>(DisplayManager::Instance()->displayCount());
}

extern "C" int KorvaDisplayManager_DisplayAvailable(void* screen)
{
    return DisplayManager::Instance()->displayAvailable(static_cast<UIScreen*>(screen)) ? 1 : 0;
}

namespace
{
// The screen's surface, its display set up first; null for an unknown screen or one without a surface.
KorvaDisplaySurfaceBase* InitedSurfaceOf(void* screen)
{
    DisplayConnection* connection = ConnectionOf(screen);
    if (connection == nullptr)
        return nullptr;
    // A mere query can therefore create the window, view and surface of an external screen.
    EnsureDisplayIsInited(connection);
    return connection->surface();
}
}

extern "C" void KorvaDisplayManager_DisplaySystemResolution(void* screen, int* width, int* height)
{
    KorvaDisplaySurfaceBase* surface = InitedSurfaceOf(screen);
    // The outputs are left untouched here, so callers should initialise them before the call.
    // Either pointer may also be null when only one value is wanted.
    if (surface == nullptr)
        return;
    if (width != nullptr)
        *width = static_cast<int>(surface->systemWidth);
    if (height != nullptr)
        *height = static_cast<int>(surface->systemHeight);
}

extern "C" void KorvaDisplayManager_DisplayRenderingBuffers(void* screen, KorvaRenderBuffer* color,
                                                            KorvaRenderBuffer* depth)
{
    KorvaDisplaySurfaceBase* surface = InitedSurfaceOf(screen);
    if (surface == nullptr)
        return;
    if (color != nullptr)
        *color = surface->engineColorBuffer;
    if (depth != nullptr)
        *depth = surface->engineDepthBuffer;
}

extern "C" void KorvaDisplayManager_SetRenderingResolution(void* screen, int width, int height)
{
    DisplayConnection* connection = ConnectionOf(screen);
    if (connection == nullptr)
        return;
    // The surface has to exist first: present() returns early without one and would never apply
    // the request.
    EnsureDisplayIsInited(connection);
    // The main screen's resolution is requested through the engine, while other screens keep the
    // request in their own connection until their next present.
    if (connection->screen() == UIScreen::mainScreen())
        KorvaRequestRenderingResolution(width, height);
    else
        connection->requestRenderingResolution(CGSizeMake(width, height));
}

extern "C" void KorvaStartFrameRendering()
{
    DisplayManager::Instance()->startFrameRendering();
}

extern "C" void* KorvaGetMainScreenContextGLES()
{
    DisplayConnection* display = DisplayManager::Instance()->mainDisplay();
    // Null means there is no GLES context to give: no main display, no surface on it yet, or a
    // Metal surface. The api test also keeps surfaceGLES() from failing its assertion.
    if (display == nullptr || display->surface() == nullptr || display->surface()->api == apiMetal)
        return nullptr;
    return display->surfaceGLES()->context.get();
}

extern "C" void* KorvaGetContextEAGL()
{
    return KorvaGetMainScreenContextGLES();
}
