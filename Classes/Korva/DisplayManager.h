#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Classes/Korva/KorvaRenderingSurfaces.h"
#include "Platform/Foundation/CGGeometry.h"
#include "Platform/Foundation/NSObject.h"

class UIScreen;
class UIView;
class UIWindow;
struct NSNotification;

// One screen's window, view and display surface record.
class DisplayConnection : public NSObject
{
public:
    explicit DisplayConnection(UIScreen* screen);
    // Destroys the surface's buffers and engine handles, then the record, view and window.
    ~DisplayConnection() override;

    void createWithWindow(const std::shared_ptr<UIWindow>& window, const std::shared_ptr<UIView>& view);
    // Window and view of an external screen (a rendering view when rendering is true).
    void createView(bool rendering);
    void createView(bool rendering, bool showRightAway);
    void shouldShowWindow(bool show);
    // Makes the surface record once, with a context in the engine's data context's share group.
    void initRendering();
    // Rebuilds what the request changes.
    void recreateSurface(const RenderingSurfaceParams& params);
    // Applied after the next present.
    void requestRenderingResolution(const CGSize& size);
    void present();

    UIScreen* screen() const { return _screen; }
    UIWindow* window() const { return _window.get(); }
    UIView* view() const { return _view.get(); }
    CGSize screenSize() const { return _screenSize; }
    CGSize requestedRenderingSize() const { return _requestedRenderingSize; }
    bool needRecreateSurface() const { return _needRecreateSurface; }
    KorvaDisplaySurfaceBase* surface() const { return _surface.get(); }
    KorvaDisplaySurfaceGLES* surfaceGLES() const;
    KorvaDisplaySurfaceMTL* surfaceMTL() const;

private:
    bool _needRecreateSurface = false;
    CGSize _requestedRenderingSize;
    UIScreen* _screen;
    std::shared_ptr<UIWindow> _window;
    std::shared_ptr<UIView> _view;
    CGSize _screenSize;
    std::unique_ptr<KorvaDisplaySurfaceBase> _surface;
};

// Keeps one display connection per connected screen, in registration order; begins, tears down and presents
// frames on every display with a surface.
class DisplayManager : public NSObject
{
public:
    // Makes the single instance; a second call fails an assertion and keeps the first.
    static void Initialize();
    static DisplayManager* Instance();
    // Drops the instance (application host tear-down).
    static void Destroy();
    ~DisplayManager() override;

    DisplayConnection* mainDisplay() const { return _mainDisplay.get(); }
    const std::shared_ptr<DisplayConnection>& mainDisplayRef() const { return _mainDisplay; }
    size_t displayCount() const { return _displayConnection.size(); }

    void registerScreen(UIScreen* screen);
    // The key must be a screen ("DisplayManager allows only UIScreen as subscript").
    DisplayConnection* objectForKeyedSubscript(NSObject* key) const;
    DisplayConnection* display(UIScreen* screen) const;
    bool displayAvailable(UIScreen* screen) const { return display(screen) != nullptr; }

    void updateDisplayListInKorva();
    void enumerateDisplaysWithBlock(const std::function<void(DisplayConnection*)>& block) const;
    void prepareFrameRendering();
    void startFrameRendering();
    void teardownRendering();
    void present();

    void screenDidConnect(const NSNotification& notification);
    void screenDidDisconnect(const NSNotification& notification);

private:
    DisplayManager();

    std::vector<std::pair<UIScreen*, std::shared_ptr<DisplayConnection>>> _displayConnection;
    std::shared_ptr<DisplayConnection> _mainDisplay;
    uint64_t _connectObserver = 0;
    uint64_t _disconnectObserver = 0;
};

// The screen's native scale on system 8 and later, else its scale.
CGFloat KorvaScreenScaleFactor(UIScreen* screen);

// Flat functions for the engine; screens are opaque screen handles. An unknown screen does nothing.
extern "C" {
int KorvaDisplayManager_DisplayCount();
void KorvaDisplayManager_DisplaySystemResolution(void* screen, int* width, int* height);
void KorvaDisplayManager_DisplayRenderingBuffers(void* screen, KorvaRenderBuffer* color, KorvaRenderBuffer* depth);
void KorvaDisplayManager_SetRenderingResolution(void* screen, int width, int height);
void KorvaStartFrameRendering();
}
