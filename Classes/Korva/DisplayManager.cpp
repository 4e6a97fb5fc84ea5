#include "Classes/Korva/DisplayManager.h"

#include <cmath>

#include "Classes/Korva/KorvaInterface.h"
#include "Classes/Korva/KorvaShellInterface.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/QuartzCore/CALayer.h"
#include "Platform/QuartzCore/EAGLContext.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIView.h"

namespace
{
DisplayManager*& InstanceSlot()
{
    static DisplayManager* instance = nullptr;
    return instance;
}
}

CGFloat KorvaScreenScaleFactor(UIScreen* screen)
{
    if (screen == nullptr)
        return 1;
    return _ios80orNewer ? screen->nativeScale() : screen->scale();
}

DisplayConnection::DisplayConnection(UIScreen* screen) : _screen(screen)
{
    _requestedRenderingSize = CGSizeMake(-1, -1);
    if (_screen == nullptr)
        return;
    _screen->setCurrentMode(_screen->preferredMode());
    _screen->setOverscanCompensation(UIScreenOverscanCompensationNone);
    if (_screen->currentMode() != nullptr)
        _screenSize = _screen->currentMode()->size();
}

DisplayConnection::~DisplayConnection() = default;

void DisplayConnection::createWithWindow(const std::shared_ptr<UIWindow>& window, const std::shared_ptr<UIView>& view)
{
    _window = window;
    _view = view;
    if (_view != nullptr)
    {
        const CGSize size = _view->layer()->bounds().size;
        const CGFloat scale = _view->contentScaleFactor();
        _screenSize = CGSizeMake(std::round(size.width) * scale, std::round(size.height) * scale);
    }
}

KorvaDisplaySurfaceGLES* DisplayConnection::surfaceGLES() const
{
    NSAssert(_surface == nullptr || _surface->api != apiMetal, "_surface->api != apiMetal");
    if (_surface == nullptr || _surface->api == apiMetal)
        return nullptr;
    return static_cast<KorvaDisplaySurfaceGLES*>(_surface.get());
}

void DisplayConnection::initRendering()
{
    if (_surface != nullptr)
        return;
    const int api = KorvaSelectedRenderingAPI();
    if (api == apiMetal)
    {
        // Metal surfaces are not built: the record only names the interface.
        _surface.reset(new KorvaDisplaySurfaceBase());
        _surface->api = api;
        return;
    }
    auto surface = std::make_unique<KorvaDisplaySurfaceGLES>();
    surface->api = api;
    surface->layer = _view != nullptr ? dynamic_cast<CAEAGLLayer*>(_view->layer()) : nullptr;
    surface->context = KorvaCreateContextEAGL(static_cast<EAGLContext*>(KorvaGetDataContextGLES()), api);
    _surface = std::move(surface);
}

void DisplayConnection::recreateSurface(const RenderingSurfaceParams& params)
{
    initRendering();
    KorvaDisplaySurfaceGLES* surface = surfaceGLES();
    if (surface == nullptr || _view == nullptr)
        return;

    const CGSize bounds = _view->layer()->bounds().size;
    const CGFloat scale = KorvaScreenScaleFactor(_screen);
    _screenSize = CGSizeMake(bounds.width * scale, bounds.height * scale);
    const unsigned systemWidth = static_cast<unsigned>(_screenSize.width);
    const unsigned systemHeight = static_cast<unsigned>(_screenSize.height);
    const bool systemSizeChanged = surface->systemWidth != systemWidth || surface->systemHeight != systemHeight;
    const bool depthChanged = surface->disableDepthAndStencil != params.disableDepthAndStencil;

    surface->disableDepthAndStencil = params.disableDepthAndStencil;
    surface->systemWidth = systemWidth;
    surface->systemHeight = systemHeight;
    // The engine renders straight into the system buffers until separate render targets exist.
    surface->targetWidth = systemWidth;
    surface->targetHeight = systemHeight;
    surface->msaaSampleCount = 0;
    surface->useTextureCache = 0;
    surface->srgb = params.srgb;

    const bool rebuildSystem = systemSizeChanged || surface->systemFramebuffer == 0;
    if (rebuildSystem)
        CreateSystemRenderingSurfaceGLES(surface);
    if (rebuildSystem || depthChanged)
        CreateSharedDepthbufferGLES(surface);
}

void DisplayConnection::present()
{
    // Metal surfaces are not built: nothing to show.
    if (_surface == nullptr || _surface->api == apiMetal)
        return;
    PresentGLES(surfaceGLES());
}

DisplayManager::DisplayManager()
{
    for (UIScreen* screen : UIScreen::screens())
        _displayConnection.emplace_back(screen, std::make_shared<DisplayConnection>(screen));
    for (const auto& entry : _displayConnection)
        if (entry.first == UIScreen::mainScreen())
            _mainDisplay = entry.second;
}

void DisplayManager::Initialize()
{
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

DisplayConnection* DisplayManager::display(UIScreen* screen) const
{
    for (const auto& entry : _displayConnection)
        if (entry.first == screen)
            return entry.second.get();
    return nullptr;
}

void DisplayManager::updateDisplayListInKorva()
{
    KorvaUpdateDisplayList();
}

void DisplayManager::prepareFrameRendering()
{
    if (KorvaSelectedRenderingAPI() != apiMetal)
        PrepareFrameRenderingGLES();
}

void DisplayManager::startFrameRendering()
{
}

void DisplayManager::teardownRendering()
{
    if (KorvaSelectedRenderingAPI() != apiMetal)
        TeardownFrameRenderingGLES();
}

void DisplayManager::present()
{
    for (const auto& entry : _displayConnection)
        if (entry.second->surface() != nullptr)
            entry.second->present();
}

extern "C" int KorvaDisplayManager_DisplayAvailable(void* screen)
{
    return DisplayManager::Instance()->displayAvailable(static_cast<UIScreen*>(screen)) ? 1 : 0;
}

extern "C" void* KorvaGetMainScreenContextGLES()
{
    DisplayConnection* display = DisplayManager::Instance()->mainDisplay();
    KorvaDisplaySurfaceGLES* surface = display != nullptr ? display->surfaceGLES() : nullptr;
    return surface != nullptr ? surface->context.get() : nullptr;
}

extern "C" void* KorvaGetContextEAGL()
{
    return KorvaGetMainScreenContextGLES();
}

extern "C" void KorvaMakeCurrentContextEAGL(void* context)
{
    EAGLContext::setCurrentContext(static_cast<EAGLContext*>(context));
}
