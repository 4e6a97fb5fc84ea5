#pragma once

#include <memory>

#include "Platform/UIKit/UIView.h"

class UIEvent;

// The view the engine draws into; its layer is the one of the chosen rendering interface.
class KorvaRenderingView : public UIView
{
public:
    using UIView::UIView;

    // Called once at launch: OpenGL ES interfaces (2, 3) get an OpenGL ES layer.
    static void InitializeForAPI(int api);

protected:
    std::shared_ptr<CALayer> makeLayer() const override;
};

// Reports its size to the engine and forwards touches. Surface rebuilds on the engine's request come with the
// full view; until then only the rebuild at set-up and first show happens.
class KorvaView : public KorvaRenderingView
{
public:
    KorvaView(const CGRect& frame, CGFloat scaleFactor);

    // The main screen's bounds and scale.
    static std::shared_ptr<KorvaView> initFromMainScreen();

    void onUpdateSurfaceSize(const CGSize& size);
    void recreateGLESSurfaceIfNeeded() {}
    void recreateGLESSurface();
    int contentOrientation() const { return _curOrientation; }

    void touchesBegan(NSSet* touches, UIEvent* event) override;
    void touchesMoved(NSSet* touches, UIEvent* event) override;
    void touchesEnded(NSSet* touches, UIEvent* event) override;
    void touchesCancelled(NSSet* touches, UIEvent* event) override;

private:
    CGSize _surfaceSize;
    int _curOrientation = 0;
    bool _recreateView = false;
};
