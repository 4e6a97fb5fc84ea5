#pragma once

#include <memory>
#include <vector>

#include "Platform/Foundation/CGGeometry.h"
#include "Platform/Foundation/NSCollections.h"
#include "Platform/QuartzCore/CALayer.h"

class UIEvent;
class UIWindow;

enum UIViewAutoresizing
{
    UIViewAutoresizingNone = 0,
    UIViewAutoresizingFlexibleWidth = 1 << 1,
    UIViewAutoresizingFlexibleHeight = 1 << 4
};

class UIView : public NSObject, public std::enable_shared_from_this<UIView>
{
public:
    explicit UIView(const CGRect& frame);
    ~UIView() override;

    const CGRect& frame() const { return m_Frame; }
    // The bounds keep their origin and take the frame's size.
    void setFrame(const CGRect& frame);
    const CGRect& bounds() const { return m_Bounds; }
    void setBounds(const CGRect& bounds);

    // Made on first use, of the kind makeLayer gives (the view's layer class).
    CALayer* layer();
    CGFloat contentScaleFactor() const { return m_ContentScaleFactor; }
    void setContentScaleFactor(CGFloat scale);

    bool isMultipleTouchEnabled() const { return m_MultipleTouch; }
    void setMultipleTouchEnabled(bool enabled) { m_MultipleTouch = enabled; }
    bool isExclusiveTouch() const { return m_ExclusiveTouch; }
    void setExclusiveTouch(bool exclusive) { m_ExclusiveTouch = exclusive; }
    unsigned autoresizingMask() const { return m_AutoresizingMask; }
    void setAutoresizingMask(unsigned mask) { m_AutoresizingMask = mask; }
    bool isHidden() const { return m_Hidden; }
    void setHidden(bool hidden) { m_Hidden = hidden; }

    void addSubview(const std::shared_ptr<UIView>& view);
    void bringSubviewToFront(UIView* view);
    void removeFromSuperview();
    UIView* superview() const { return m_Superview; }
    const std::vector<std::shared_ptr<UIView>>& subviews() const { return m_Subviews; }
    UIWindow* window() const;

    void setNeedsLayout() { m_NeedsLayout = true; }
    // Lays out now when a layout is pending.
    void layoutIfNeeded();
    virtual void layoutSubviews() {}

    // The deepest visible view under a point of this view's bounds; null when the point is outside.
    UIView* hitTest(const CGPoint& point);
    // A point of the window's coordinates in this view's.
    CGPoint convertPointFromWindow(const CGPoint& point) const;

    virtual void touchesBegan(NSSet* touches, UIEvent* event) {}
    virtual void touchesMoved(NSSet* touches, UIEvent* event) {}
    virtual void touchesEnded(NSSet* touches, UIEvent* event) {}
    virtual void touchesCancelled(NSSet* touches, UIEvent* event) {}

    static void setAnimationsEnabled(bool enabled);
    static bool areAnimationsEnabled();

protected:
    // The layer class of the view.
    virtual std::shared_ptr<CALayer> makeLayer() const;

private:
    void UpdateLayerGeometry();

    CGRect m_Frame;
    CGRect m_Bounds;
    CGFloat m_ContentScaleFactor = 1;
    std::shared_ptr<CALayer> m_Layer;
    UIView* m_Superview = nullptr;
    std::vector<std::shared_ptr<UIView>> m_Subviews;
    unsigned m_AutoresizingMask = UIViewAutoresizingNone;
    bool m_MultipleTouch = false;
    bool m_ExclusiveTouch = false;
    bool m_Hidden = false;
    bool m_NeedsLayout = true;
};

class UIViewController : public NSObject
{
public:
    UIViewController() = default;

    const std::shared_ptr<UIView>& view() const { return m_View; }
    void setView(std::shared_ptr<UIView> view) { m_View = std::move(view); }
    // Portrait (1) here: the host has one fixed orientation.
    virtual int interfaceOrientation() const { return 1; }
    bool wantsFullScreenLayout() const { return m_WantsFullScreenLayout; }
    void setWantsFullScreenLayout(bool wants) { m_WantsFullScreenLayout = wants; }

private:
    std::shared_ptr<UIView> m_View;
    bool m_WantsFullScreenLayout = false;
};

class UIScreen;

class UIWindow : public UIView
{
public:
    explicit UIWindow(const CGRect& frame);
    ~UIWindow() override;

    // The window becomes the application's key window and is shown.
    void makeKeyAndVisible();
    bool isKeyWindow() const;
    static UIWindow* keyWindow();

    const std::shared_ptr<UIViewController>& rootViewController() const { return m_RootViewController; }
    void setRootViewController(std::shared_ptr<UIViewController> controller)
    {
        m_RootViewController = std::move(controller);
    }
    UIScreen* screen() const { return m_Screen; }
    void setScreen(UIScreen* screen) { m_Screen = screen; }

private:
    std::shared_ptr<UIViewController> m_RootViewController;
    UIScreen* m_Screen = nullptr;
};
