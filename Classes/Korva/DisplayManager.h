#pragma once

#include <memory>
#include <vector>

#include "Classes/Korva/KorvaRenderingSurfaces.h"
#include "Platform/Foundation/CGGeometry.h"
#include "Platform/Foundation/NSObject.h"

class UIScreen;
class UIView;
class UIWindow;

// One screen's window, view and surface record. Only the main screen exists here.
class DisplayConnection : public NSObject
{
public:
    explicit DisplayConnection(UIScreen* screen);
    ~DisplayConnection() override;

    void createWithWindow(const std::shared_ptr<UIWindow>& window, const std::shared_ptr<UIView>& view);
    // Makes the surface record once: the layer and a context in the engine's data context's share group.
    void initRendering();
    // Rebuilds the system buffers when the screen size changed or they are missing.
    void recreateSurface(const RenderingSurfaceParams& params);
    void present();

    UIScreen* screen() const { return _screen; }
    UIWindow* window() const { return _window.get(); }
    UIView* view() const { return _view.get(); }
    CGSize screenSize() const { return _screenSize; }
    KorvaDisplaySurfaceBase* surface() const { return _surface.get(); }
    KorvaDisplaySurfaceGLES* surfaceGLES() const;

private:
    bool _needRecreateSurface = false;
    CGSize _requestedRenderingSize;
    UIScreen* _screen;
    std::shared_ptr<UIWindow> _window;
    std::shared_ptr<UIView> _view;
    CGSize _screenSize;
    std::unique_ptr<KorvaDisplaySurfaceBase> _surface;
};

// Keeps the display connections; frames are begun, torn down and presented on every display with a surface.
class DisplayManager : public NSObject
{
public:
    // Makes the single instance; a second call fails an assertion and keeps the first.
    static void Initialize();
    static DisplayManager* Instance();
    // Drops the instance (application host tear-down).
    static void Destroy();

    DisplayConnection* mainDisplay() const { return _mainDisplay.get(); }
    const std::shared_ptr<DisplayConnection>& mainDisplayRef() const { return _mainDisplay; }
    size_t displayCount() const { return _displayConnection.size(); }
    DisplayConnection* display(UIScreen* screen) const;
    bool displayAvailable(UIScreen* screen) const { return display(screen) != nullptr; }

    void updateDisplayListInKorva();
    void prepareFrameRendering();
    void startFrameRendering();
    void teardownRendering();
    void present();

private:
    DisplayManager();

    std::vector<std::pair<UIScreen*, std::shared_ptr<DisplayConnection>>> _displayConnection;
    std::shared_ptr<DisplayConnection> _mainDisplay;
};

// The screen's native scale on system 8 and later, else its scale.
CGFloat KorvaScreenScaleFactor(UIScreen* screen);
