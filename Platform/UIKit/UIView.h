#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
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

class UIView;
class UIViewController;

class UIColor : public NSObject
{
public:
    UIColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) : m_Red(red), m_Green(green), m_Blue(blue), m_Alpha(alpha) {}
    static std::shared_ptr<UIColor> clearColor() { return std::make_shared<UIColor>(0, 0, 0, 0); }
    static std::shared_ptr<UIColor> blackColor() { return std::make_shared<UIColor>(0, 0, 0, 1); }
    CGFloat red() const { return m_Red; }
    CGFloat green() const { return m_Green; }
    CGFloat blue() const { return m_Blue; }
    CGFloat alpha() const { return m_Alpha; }

private:
    CGFloat m_Red, m_Green, m_Blue, m_Alpha;
};

// Gesture recognizers recognise nothing here; tests add them to views, and touches list those of their view and
// its ancestors.
class UIGestureRecognizer : public NSObject
{
public:
    bool isEnabled() const { return m_Enabled; }
    void setEnabled(bool enabled) { m_Enabled = enabled; }
    UIView* view() const { return m_View; }

private:
    friend class UIView;
    bool m_Enabled = true;
    UIView* m_View = nullptr;
};

class UIPinchGestureRecognizer : public UIGestureRecognizer
{
};

class UITapGestureRecognizer : public UIGestureRecognizer
{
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
    // The frame keeps its origin and takes the bounds' size.
    void setBounds(const CGRect& bounds);
    // The middle of the frame; setting it moves the frame.
    CGPoint center() const;
    void setCenter(const CGPoint& center);
    // The size the view would like within the given one (the given size itself unless a kind of view knows better).
    virtual CGSize sizeThatFits(const CGSize& size) const { return size; }
    UIColor* backgroundColor() const { return m_BackgroundColor.get(); }
    void setBackgroundColor(std::shared_ptr<UIColor> color) { m_BackgroundColor = std::move(color); }

    void addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer);
    const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const { return m_GestureRecognizers; }
    // The controller whose view this is (the next responder for touches the view does not handle).
    UIViewController* viewController() const { return m_ViewController; }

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
    const CGAffineTransform& transform() const { return m_Transform; }
    void setTransform(const CGAffineTransform& transform) { m_Transform = transform; }

    void addSubview(const std::shared_ptr<UIView>& view);
    void bringSubviewToFront(UIView* view);
    void removeFromSuperview();
    UIView* superview() const { return m_Superview; }
    const std::vector<std::shared_ptr<UIView>>& subviews() const { return m_Subviews; }
    UIWindow* window() const;

    void setNeedsLayout() { m_NeedsLayout = true; }
    // Lays out now when a layout is pending, then the subviews likewise.
    void layoutIfNeeded();
    virtual void layoutSubviews() {}

    // The deepest visible view under a point of this view's bounds; null when the point is outside.
    UIView* hitTest(const CGPoint& point);
    // A point of the window's coordinates in this view's.
    CGPoint convertPointFromWindow(const CGPoint& point) const;
    // A rectangle of the window's coordinates in this view's (views here are not rotated against each other).
    CGRect convertRectFromWindow(const CGRect& rect) const;

    // One view at a time is the first responder; a text input that becomes it raises the keyboard, and the
    // keyboard goes when no text input is first responder any more (Platform/UIKit/UIKeyboard.h).
    virtual bool canBecomeFirstResponder() const { return false; }
    bool becomeFirstResponder();
    bool resignFirstResponder();
    bool isFirstResponder() const;
    static UIView* currentFirstResponder();

    // Touches the view does not handle go on to its view controller.
    virtual void touchesBegan(NSSet* touches, UIEvent* event);
    virtual void touchesMoved(NSSet* touches, UIEvent* event);
    virtual void touchesEnded(NSSet* touches, UIEvent* event);
    virtual void touchesCancelled(NSSet* touches, UIEvent* event);

    static void setAnimationsEnabled(bool enabled);
    static bool areAnimationsEnabled();

    // Opacity, 1 by default. Inside an animation block the change is animated: the value is the end value at once,
    // and presentationAlpha follows the machine clock from the old value to it.
    CGFloat alpha() const { return m_Alpha; }
    void setAlpha(CGFloat alpha);
    CGFloat presentationAlpha() const;
    // Runs animations now, animating the alpha changes they make linearly over the duration; completion(finished)
    // runs on the main run loop once the duration has passed (on the next turn when animations are off or the
    // duration is not positive). Main thread only.
    static void animateWithDuration(double duration, const std::function<void()>& animations,
                                    std::function<void(bool)> completion = nullptr);

    // The first view controller up the chain of superviews (this view's own included); null when none.
    UIViewController* nearestViewController() const;

protected:
    // The layer class of the view.
    virtual std::shared_ptr<CALayer> makeLayer() const;

private:
    void UpdateLayerGeometry();

    // A size change moves the subviews that resize with this view (flexible width or height).
    void ResizeSubviews(const CGSize& oldSize);

    CGRect m_Frame;
    CGRect m_Bounds;
    CGAffineTransform m_Transform;
    CGFloat m_ContentScaleFactor = 1;
    std::shared_ptr<CALayer> m_Layer;
    UIView* m_Superview = nullptr;
    std::vector<std::shared_ptr<UIView>> m_Subviews;
    unsigned m_AutoresizingMask = UIViewAutoresizingNone;
    bool m_MultipleTouch = false;
    bool m_ExclusiveTouch = false;
    bool m_Hidden = false;
    bool m_NeedsLayout = true;
    std::shared_ptr<UIColor> m_BackgroundColor;
    std::vector<std::shared_ptr<UIGestureRecognizer>> m_GestureRecognizers;
    UIViewController* m_ViewController = nullptr;
    CGFloat m_Alpha = 1;
    // The running alpha animation: from, start (machine ticks) and duration (ticks); none when the duration is 0.
    CGFloat m_AlphaFrom = 1;
    uint64_t m_AlphaStart = 0;
    uint64_t m_AlphaDuration = 0;

    friend class UIViewController;
};

// View work belongs to the main thread (the thread that started the program). Off it, a call is logged and
// counted; tests check the count.
bool UIKitIsMainThread();
void UIKitCheckMainThread(const char* what);
unsigned UIKitOffMainThreadCalls();

// What a rotation's coordinator offers: the transform from the old interface to the new one, and animations run
// alongside (here at once), with completions run when the rotation has been delivered.
class UIViewControllerTransitionCoordinator
{
public:
    explicit UIViewControllerTransitionCoordinator(const CGAffineTransform& target) : m_TargetTransform(target) {}
    const CGAffineTransform& targetTransform() const { return m_TargetTransform; }
    bool animateAlongsideTransition(const std::function<void()>& animation, std::function<void()> completion);
    // Host side.
    void RunCompletions();

private:
    CGAffineTransform m_TargetTransform;
    std::vector<std::function<void()>> m_Completions;
};

// Rotation methods that may be set on a view-controller class at run time; a set method replaces the class's own
// (which stays reachable through the UIViewController:: qualified call).
typedef void (*UIWillRotateMethod)(UIViewController* self, int toOrientation, double duration);
typedef void (*UIDidRotateMethod)(UIViewController* self, int fromOrientation);
typedef void (*UIViewWillTransitionMethod)(UIViewController* self, const CGSize& size,
                                           UIViewControllerTransitionCoordinator* coordinator);
struct UIViewControllerRotationMethods
{
    UIWillRotateMethod willRotate = nullptr;
    UIDidRotateMethod didRotate = nullptr;
    UIViewWillTransitionMethod viewWillTransition = nullptr;
};

// Other instance methods set on a view-controller class at run time, by selector: each answers for self with a
// number (a boolean, a mask or a style).
typedef std::function<long(const UIViewController* self)> UIControllerMethod;
typedef std::map<std::string, UIControllerMethod> UIControllerMethodTable;

// How a presented controller covers its presenter: full screen (the presenter's view disappears) or over it (the
// presenter's view stays).
enum UIModalPresentationStyle
{
    UIModalPresentationFullScreen = 0,
    UIModalPresentationOverFullScreen = 5
};

class UIViewController : public NSObject
{
public:
    UIViewController() = default;
    ~UIViewController() override;

    const std::shared_ptr<UIView>& view() const { return m_View; }
    void setView(std::shared_ptr<UIView> view);
    // Portrait (1) until a rotation or the window gives it another.
    virtual int interfaceOrientation() const { return m_InterfaceOrientation; }
    bool wantsFullScreenLayout() const { return m_WantsFullScreenLayout; }
    void setWantsFullScreenLayout(bool wants) { m_WantsFullScreenLayout = wants; }

    virtual bool shouldAutorotate() const { return true; }
    // Mask of 1 << orientation; all four by default.
    virtual unsigned supportedInterfaceOrientations() const { return 30; }
    virtual bool prefersStatusBarHidden() const { return false; }
    virtual int preferredStatusBarStyle() const { return 0; }

    virtual void viewWillAppear(bool animated) {}
    virtual void viewDidAppear(bool animated) {}
    virtual void viewWillDisappear(bool animated) {}
    virtual void viewDidDisappear(bool animated) {}

    // Touches its view passed on (the platform's: nothing).
    virtual void touchesBegan(NSSet* touches, UIEvent* event) {}
    virtual void touchesMoved(NSSet* touches, UIEvent* event) {}
    virtual void touchesEnded(NSSet* touches, UIEvent* event) {}
    virtual void touchesCancelled(NSSet* touches, UIEvent* event) {}

    // Presenting, without animation: the presented controller's view goes over the presenter's window, and each
    // side hears its appearance calls before this returns (the presenter's only when the style covers it). A
    // controller presents one at a time; presenting another while one is up does nothing.
    int modalPresentationStyle() const { return m_ModalPresentationStyle; }
    void setModalPresentationStyle(int style) { m_ModalPresentationStyle = style; }
    void presentViewController(const std::shared_ptr<UIViewController>& controller);
    // Dismisses what this controller presented, or, when it presents nothing, this controller itself.
    void dismissViewController();
    UIViewController* presentedViewController() const { return m_Presented.get(); }
    UIViewController* presentingViewController() const { return m_Presenting; }

    // The interface queries as the class answers them: a method set at run time, else its own.
    bool sendShouldAutorotate() const;
    unsigned sendSupportedInterfaceOrientations() const;
    bool sendPrefersStatusBarHidden() const;
    int sendPreferredStatusBarStyle() const;
    // The implementation of a selector for this controller's class: set at run time, else, for the interface
    // queries, the class's own (called on this controller); null for anything else.
    UIControllerMethod instanceMethod(const std::string& selector) const;
    // Methods set at run time on a class, by class, like the rotation methods.
    template<class T> static UIControllerMethodTable& InstanceMethodsOfClass()
    {
        return InstanceMethodsOf(typeid(T), [](const UIViewController* c) { return dynamic_cast<const T*>(c) != nullptr; });
    }
    // Every controller class answers the interface queries; other selectors only once set at run time.
    static bool ClassAnswers(const UIControllerMethodTable& table, const std::string& selector);

    // The class's own rotation methods (the platform's: nothing).
    virtual void willRotateToInterfaceOrientation(int toOrientation, double duration) {}
    virtual void didRotateFromInterfaceOrientation(int fromOrientation) {}
    virtual void viewWillTransitionToSize(const CGSize& size, UIViewControllerTransitionCoordinator* coordinator) {}

    // Methods set on a class at run time, by class: a controller takes those of its own class, else those of the
    // most recently registered class it derives from.
    template<class T> static UIViewControllerRotationMethods& RotationMethodsOfClass()
    {
        return MethodsOfClass(typeid(T), [](const UIViewController* c) { return dynamic_cast<const T*>(c) != nullptr; });
    }
    UIViewControllerRotationMethods rotationMethods() const;

    // Calls what the controller's class answers: a method set at run time, else its own.
    void sendWillRotate(int toOrientation, double duration);
    void sendDidRotate(int fromOrientation);
    void sendViewWillTransition(const CGSize& size, UIViewControllerTransitionCoordinator* coordinator);
    // True when the class has a view-will-transition method set at run time or overrides its own.
    bool respondsToViewWillTransition() const;

    // No device orientation here: the interface stays as it is. Counts the requests.
    static void attemptRotationToDeviceOrientation();
    static unsigned attemptRotationCount();

    // Host side (no operating-system rotation here: tests and the window deliver them). Turns the controller's
    // interface to the orientation: on system 8 and later through view-will-transition when the class answers
    // it, else through will-rotate and did-rotate when the orientation is supported.
    void DeliverRotation(int toOrientation);
    void SetInterfaceOrientation(int orientation) { m_InterfaceOrientation = orientation; }

private:
    static UIViewControllerRotationMethods& MethodsOfClass(const std::type_info& type,
                                                          bool (*isKindOf)(const UIViewController*));
    static UIControllerMethodTable& InstanceMethodsOf(const std::type_info& type,
                                                      bool (*isKindOf)(const UIViewController*));
    // The run-time method of the controller's class for the selector, or null.
    UIControllerMethod RunTimeMethod(const std::string& selector) const;

    std::shared_ptr<UIView> m_View;
    int m_InterfaceOrientation = 1;
    bool m_WantsFullScreenLayout = false;
    int m_ModalPresentationStyle = UIModalPresentationFullScreen;
    std::shared_ptr<UIViewController> m_Presented;
    UIViewController* m_Presenting = nullptr;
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
    // The old root's view disappears and the new root's appears, with their controllers told around it. A new
    // root whose supported orientations exclude the window's interface orientation turns to the first one they
    // include.
    void setRootViewController(std::shared_ptr<UIViewController> controller);

    // Host side: the window takes a new size (a resized desktop window, or a test); its subviews follow their
    // autoresizing masks and lay out.
    void Resize(const CGSize& size);
    UIScreen* screen() const { return m_Screen; }
    void setScreen(UIScreen* screen) { m_Screen = screen; }

private:
    std::shared_ptr<UIViewController> m_RootViewController;
    UIScreen* m_Screen = nullptr;
};
