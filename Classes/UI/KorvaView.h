#pragma once

#include <memory>

#include "Platform/UIKit/UIView.h"

class UIEvent;

// The view the engine draws into; every instance is made with the layer of the chosen rendering interface.
class KorvaRenderingView : public UIView
{
public:
    using UIView::UIView;

    // The class's layer-class function: none until InitializeForAPI sets one.
    typedef std::shared_ptr<CALayer> (*LayerClassFunction)();

    // Called once at launch: OpenGL ES interfaces (2, 3) get the OpenGL ES layer; Metal's layer class would be
    // looked up at run time, and Metal has none here; any other interface installs nothing.
    static void InitializeForAPI(int api);
    static LayerClassFunction layerClass();

protected:
    std::shared_ptr<CALayer> makeLayer() const override;
};

// Keeps the engine told of its pixel size and content orientation, rebuilds the main display's surface when
// that changes (with the render plug-in), and forwards touches to the engine.
class KorvaView : public KorvaRenderingView
{
public:
    KorvaView(const CGRect& frame, CGFloat scaleFactor);

    // The main screen's bounds and scale.
    static std::shared_ptr<KorvaView> initFromMainScreen();
    // Scale 1.
    static std::shared_ptr<KorvaView> initWithFrame(const CGRect& frame);

    void layoutSubviews() override;
    void onUpdateSurfaceSize(const CGSize& size);

    // Platform interface orientations; the content orientation is carried through the turn.
    void willRotateToOrientation(int toOrientation, int fromOrientation);
    void didRotate();

    void recreateGLESSurfaceIfNeeded();
    void recreateGLESSurface();

    int contentOrientation() const { return _curOrientation; }
    const CGSize& surfaceSize() const { return _surfaceSize; }
    bool recreateView() const { return _recreateView; }

    void touchesBegan(NSSet* touches, UIEvent* event) override;
    void touchesMoved(NSSet* touches, UIEvent* event) override;
    void touchesEnded(NSSet* touches, UIEvent* event) override;
    void touchesCancelled(NSSet* touches, UIEvent* event) override;

private:
    void initImpl(const CGRect& frame, CGFloat scaleFactor);

    CGSize _surfaceSize;
    int _curOrientation = 0;
    bool _recreateView = false;
};
