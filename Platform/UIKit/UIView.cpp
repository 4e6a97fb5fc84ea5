/*
 * Implements a small retained view tree with its windows and view controllers, driven directly by
 * its callers. A parent owns its subviews through shared pointers, while links back up (superview,
 * controller, presenter) are raw and are cleared when either side goes. Geometry changes run from
 * a view's frame or bounds into its layer and on to its resizable subviews; layout itself waits
 * for layoutIfNeeded. Controller queries and rotation calls look first in per-class tables filled
 * at run time, then fall back to the virtual methods. The key window, first responder and
 * animation state are plain globals, so this work belongs on the main thread.
 */
#include "Platform/UIKit/UIView.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <thread>
#include <typeindex>

#include "Platform/Foundation/MachTime.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/UIKit/UIKeyboard.h"
#include "Platform/UIKit/UIScreen.h"

namespace
{
bool gAnimationsEnabled = true;
// The program's main thread: static data is initialised on it.
const std::thread::id gUIKitMainThread = std::this_thread::get_id();
// Atomic because the threads that increment it are by definition not the main one.
std::atomic<unsigned> gUIKitOffMainThreadCalls{0};
// The duration of the animation block being run (main thread only), negative outside one.
double gUIViewAnimationDuration = -1;
// Not owned; the window's destructor clears it.
UIWindow* gKeyWindow = nullptr;
UIView* gFirstResponder = nullptr;
unsigned gAttemptRotationCount = 0;

// One entry per registered class. A type_index can only test for the exact class, so isKindOf
// carries the dynamic_cast that recognises derived controllers.
struct ControllerClassMethods
{
    std::type_index type;
    bool (*isKindOf)(const UIViewController*);
    UIViewControllerRotationMethods methods;
};

struct ControllerClassInstanceMethods
{
    std::type_index type;
    bool (*isKindOf)(const UIViewController*);
    UIControllerMethodTable methods;
};

// Built on first use, so classes can register during static initialisation in any order, and never
// deleted, so lookups still work while the program exits.
std::vector<ControllerClassInstanceMethods>& ControllerInstanceMethodClasses()
{
    static std::vector<ControllerClassInstanceMethods>* classes = new std::vector<ControllerClassInstanceMethods>();
    return *classes;
}

// Selectors every controller class answers. Keep this list in step with the branches in
// instanceMethod, which supply the class's own answers.
const char* const kUIControllerQuerySelectors[] = { "shouldAutorotate", "supportedInterfaceOrientations",
                                                    "prefersStatusBarHidden", "preferredStatusBarStyle" };

std::vector<ControllerClassMethods>& ControllerClasses()
{
    static std::vector<ControllerClassMethods>* classes = new std::vector<ControllerClassMethods>();
    return *classes;
}

// The angle the interface is turned by in an orientation (1 portrait, 2 upside down, 3 and 4 landscape).
CGFloat OrientationAngle(int orientation)
{
    // Angles are in radians. Orientations 3 and 4 are quarter turns in opposite directions, so
    // going from one to the other is a half turn.
    switch (orientation)
    {
        case 2:
            return M_PI;
        case 3:
            return M_PI_2;
        case 4:
            return -M_PI_2;
        default:
            return 0;
    }
}

bool SystemIs8OrNewer()
{
    // atof reads only the leading number: "7.1.2" gives 7.1 and "10.0" gives 10. Text that does
    // not start with a number gives 0 and so counts as older than 8.
    return std::atof(UIDevice::currentDevice()->systemVersion().c_str()) >= 8.0;
}
}

UIView::UIView(const CGRect& frame) : m_Frame(frame), m_Bounds(CGRectMake(0, 0, frame.size.width, frame.size.height))
{
}

UIView::~UIView()
{
    // Recognizers and subviews are shared and may outlive this view, so their raw pointers to it
    // must be cleared here.
    for (const std::shared_ptr<UIGestureRecognizer>& recognizer : m_GestureRecognizers)
        recognizer->m_View = nullptr;
    if (gFirstResponder == this)
        gFirstResponder = nullptr;
    for (const std::shared_ptr<UIView>& view : m_Subviews)
        view->m_Superview = nullptr;
}

void UIView::setFrame(const CGRect& frame)
{
    // Taken before the bounds change, because ResizeSubviews works out the difference between this
    // and the new bounds.
    const CGSize oldSize = m_Bounds.size;
    m_Frame = frame;
    m_Bounds.size = frame.size;
    m_NeedsLayout = true;
    UpdateLayerGeometry();
    ResizeSubviews(oldSize);
}

void UIView::setBounds(const CGRect& bounds)
{
    const CGSize oldSize = m_Bounds.size;
    m_Bounds = bounds;
    m_Frame.size = bounds.size;
    m_NeedsLayout = true;
    UpdateLayerGeometry();
    ResizeSubviews(oldSize);
}

// Adds the parent's change in size to each flexible dimension and leaves origins alone. When the
// parent goes from 320 to 480 wide, a flexible child of 300 becomes 460. Sizes stop at 0, so a
// child of 40 shrunk by 100 becomes 0, and growing back by 100 makes it 100, not 40.
void UIView::ResizeSubviews(const CGSize& oldSize)
{
    const CGFloat dw = m_Bounds.size.width - oldSize.width;
    const CGFloat dh = m_Bounds.size.height - oldSize.height;
    // A bounds change that moves only the origin ends here.
    if (dw == 0 && dh == 0)
        return;
    for (const std::shared_ptr<UIView>& view : m_Subviews)
    {
        CGRect frame = view->m_Frame;
        if ((view->m_AutoresizingMask & UIViewAutoresizingFlexibleWidth) != 0)
            frame.size.width = std::max<CGFloat>(0, frame.size.width + dw);
        if ((view->m_AutoresizingMask & UIViewAutoresizingFlexibleHeight) != 0)
            frame.size.height = std::max<CGFloat>(0, frame.size.height + dh);
        // setFrame carries the change down to the child's own subviews and marks the child for
        // layout, so it is skipped when the size stays the same.
        if (frame.size.width != view->m_Frame.size.width || frame.size.height != view->m_Frame.size.height)
            view->setFrame(frame);
    }
}

CALayer* UIView::layer()
{
    if (m_Layer == nullptr)
    {
        m_Layer = makeLayer();
        if (m_Layer == nullptr)
            m_Layer = std::make_shared<CALayer>();
        // Must follow the assignment of m_Layer: geometry set before the layer existed was not
        // passed on, and this call delivers it.
        UpdateLayerGeometry();
    }
    return m_Layer.get();
}

void UIView::setContentScaleFactor(CGFloat scale)
{
    // Written as a negation so that NaN is rejected along with zero and negative scales.
    if (!(scale > 0))
        return;
    m_ContentScaleFactor = scale;
    UpdateLayerGeometry();
}

void UIView::UpdateLayerGeometry()
{
    if (m_Layer == nullptr)
        return;
    m_Layer->setBounds(m_Bounds);
    m_Layer->setContentsScale(m_ContentScaleFactor);
}

std::shared_ptr<CALayer> UIView::makeLayer() const
{
    return std::make_shared<CALayer>();
}

void UIView::addSubview(const std::shared_ptr<UIView>& view)
{
    UIKitCheckMainThread("addSubview");
    if (view == nullptr || view.get() == this)
        return;
    // Keep the view alive while it moves from its old superview.
    const std::shared_ptr<UIView> keep = view;
    // This also applies when the view is already a child of this one: it leaves its place and is
    // appended again, which brings it to the front.
    if (view->m_Superview != nullptr)
        view->removeFromSuperview();
    view->m_Superview = this;
    m_Subviews.push_back(keep);
}

void UIView::bringSubviewToFront(UIView* view)
{
    // The end of the list is the front, as hitTest searches from the back. A null view or one that
    // is not a child matches nothing and changes nothing.
    auto it = std::find_if(m_Subviews.begin(), m_Subviews.end(),
                           [&](const std::shared_ptr<UIView>& v) { return v.get() == view; });
    if (it == m_Subviews.end())
        return;
    // Holds a reference across the erase, which might otherwise destroy the view.
    std::shared_ptr<UIView> moved = *it;
    m_Subviews.erase(it);
    m_Subviews.push_back(std::move(moved));
}

void UIView::removeFromSuperview()
{
    UIKitCheckMainThread("removeFromSuperview");
    // Kept in a local because m_Superview is cleared before the parent's list is searched.
    UIView* parent = m_Superview;
    if (parent == nullptr)
        return;
    m_Superview = nullptr;
    auto it = std::find_if(parent->m_Subviews.begin(), parent->m_Subviews.end(),
                           [&](const std::shared_ptr<UIView>& v) { return v.get() == this; });
    if (it != parent->m_Subviews.end())
    {
        // Erasing may drop the last reference to this view: nothing of it is used afterwards.
        std::shared_ptr<UIView> removed = *it;
        parent->m_Subviews.erase(it);
    }
}

UIWindow* UIView::window() const
{
    const UIView* view = this;
    while (view->m_Superview != nullptr)
        view = view->m_Superview;
    // The topmost ancestor need not be a window; the cast gives null for a detached tree. A window
    // without a superview returns itself.
    return dynamic_cast<UIWindow*>(const_cast<UIView*>(view));
}

void UIView::layoutIfNeeded()
{
    if (m_NeedsLayout)
    {
        // Cleared before the call, so that a layout request made inside layoutSubviews stays
        // pending for the next pass instead of being wiped.
        m_NeedsLayout = false;
        layoutSubviews();
    }
    // Layout may change the list: walk a copy.
    const std::vector<std::shared_ptr<UIView>> subviews = m_Subviews;
    for (const std::shared_ptr<UIView>& view : subviews)
        view->layoutIfNeeded();
}

// Searches subviews from front to back and returns the first hit, or this view when none is hit.
// Hiding a view excludes its whole subtree, and a child's part outside its parent's bounds cannot
// be hit because the parent is tested first. Alpha plays no part.
UIView* UIView::hitTest(const CGPoint& point)
{
    if (m_Hidden || !CGRectContainsPoint(m_Bounds, point))
        return nullptr;
    for (auto it = m_Subviews.rbegin(); it != m_Subviews.rend(); ++it)
    {
        UIView* child = it->get();
        // Moves the point into the child's coordinates. With point (50, 60), a child frame origin
        // of (40, 40) and a bounds origin of (0, 5), the local point is (10, 25).
        const CGPoint local = CGPointMake(point.x - child->m_Frame.origin.x + child->m_Bounds.origin.x,
                                          point.y - child->m_Frame.origin.y + child->m_Bounds.origin.y);
        if (UIView* hit = child->hitTest(local))
            return hit;
    }
    return this;
}

// Recurses to the root first, then applies one offset per level on the way back. For a view at
// (10, 20) in a container at (100, 0), both with zero bounds origins, window point (150, 50)
// becomes (50, 50) and then (40, 30). The root's own frame origin is not subtracted.
CGPoint UIView::convertPointFromWindow(const CGPoint& point) const
{
    if (m_Superview == nullptr)
        return point;
    const CGPoint inSuperview = m_Superview->convertPointFromWindow(point);
    return CGPointMake(inSuperview.x - m_Frame.origin.x + m_Bounds.origin.x,
                       inSuperview.y - m_Frame.origin.y + m_Bounds.origin.y);
}

CGPoint UIView::center() const
{
    return CGPointMake(m_Frame.origin.x + m_Frame.size.width / 2, m_Frame.origin.y + m_Frame.size.height / 2);
}

void UIView::setCenter(const CGPoint& center)
{
    // Only the origin moves, so there is no layout to request and no subview to resize.
    m_Frame.origin = CGPointMake(center.x - m_Frame.size.width / 2, center.y - m_Frame.size.height / 2);
    UpdateLayerGeometry();
}

void UIView::addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer)
{
    if (recognizer == nullptr)
        return;
    recognizer->m_View = this;
    m_GestureRecognizers.push_back(recognizer);
}

void UIView::touchesBegan(NSSet* touches, UIEvent* event)
{
    // Touches go only to the controller that has this view as its own; without one they stop here
    // and do not climb to the superview.
    if (m_ViewController != nullptr)
        m_ViewController->touchesBegan(touches, event);
}

void UIView::touchesMoved(NSSet* touches, UIEvent* event)
{
    if (m_ViewController != nullptr)
        m_ViewController->touchesMoved(touches, event);
}

void UIView::touchesEnded(NSSet* touches, UIEvent* event)
{
    if (m_ViewController != nullptr)
        m_ViewController->touchesEnded(touches, event);
}

void UIView::touchesCancelled(NSSet* touches, UIEvent* event)
{
    if (m_ViewController != nullptr)
        m_ViewController->touchesCancelled(touches, event);
}

CGRect UIView::convertRectFromWindow(const CGRect& rect) const
{
    CGRect result = rect;
    // Converting only shifts points, so the size carries over unchanged.
    result.origin = convertPointFromWindow(rect.origin);
    return result;
}

bool UIView::becomeFirstResponder()
{
    if (!canBecomeFirstResponder())
        return false;
    if (gFirstResponder == this)
        return true;
    UIView* previous = gFirstResponder;
    // Set before the keyboard host is told, so code it runs already sees the new responder. The
    // previous view's resignFirstResponder is not called; the host receives both views instead.
    gFirstResponder = this;
    UIKeyboardHost::FirstResponderChanged(previous, this);
    return true;
}

bool UIView::resignFirstResponder()
{
    // A view that is not first responder reports success, and the keyboard host is not told.
    if (gFirstResponder != this)
        return true;
    gFirstResponder = nullptr;
    UIKeyboardHost::FirstResponderChanged(this, nullptr);
    return true;
}

bool UIView::isFirstResponder() const
{
    return gFirstResponder == this;
}

UIView* UIView::currentFirstResponder()
{
    return gFirstResponder;
}

void UIView::setAnimationsEnabled(bool enabled)
{
    gAnimationsEnabled = enabled;
}

bool UIView::areAnimationsEnabled()
{
    return gAnimationsEnabled;
}

UIWindow::UIWindow(const CGRect& frame) : UIView(frame), m_Screen(UIScreen::mainScreen())
{
    // Windows start hidden, unlike other views, until makeKeyAndVisible or setHidden shows them.
    setHidden(true);
}

UIWindow::~UIWindow()
{
    if (gKeyWindow == this)
        gKeyWindow = nullptr;
}

void UIWindow::makeKeyAndVisible()
{
    gKeyWindow = this;
    setHidden(false);
}

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller)
{
    // This reference keeps the old controller alive through its disappearance calls, after
    // m_RootViewController has let go of it.
    std::shared_ptr<UIViewController> old = m_RootViewController;
    if (old == controller)
        return;
    // The new root inherits the old one's orientation, or portrait when there was none.
    const int orientation = old != nullptr ? old->interfaceOrientation() : 1;
    if (old != nullptr)
        old->viewWillDisappear(false);
    if (controller != nullptr)
    {
        const unsigned supported = controller->sendSupportedInterfaceOrientations();
        int turned = orientation;
        // Bit n of the mask stands for orientation n. With mask 24 and orientation 1, 24 & 2 is 0,
        // so the loop picks 3, the lowest bit set. If none of bits 1 to 4 is set, the orientation
        // is kept.
        if ((supported & (1u << orientation)) == 0)
            for (int o = 1; o <= 4; ++o)
                if ((supported & (1u << o)) != 0)
                {
                    turned = o;
                    break;
                }
        controller->SetInterfaceOrientation(turned);
        controller->viewWillAppear(false);
    }

    // A view shared by both controllers stays in the window rather than being removed and added
    // again.
    if (old != nullptr && old->view() != nullptr && old->view()->superview() == this &&
        (controller == nullptr || old->view() != controller->view()))
        old->view()->removeFromSuperview();
    m_RootViewController = controller;
    if (controller != nullptr && controller->view() != nullptr && controller->view()->superview() != this)
        addSubview(controller->view());

    if (old != nullptr)
        old->viewDidDisappear(false);
    if (controller != nullptr)
        controller->viewDidAppear(false);
}

void UIWindow::Resize(const CGSize& size)
{
    CGRect frame = this->frame();
    frame.size = size;
    setFrame(frame);
    // setFrame has just marked the window for layout, so its layoutSubviews runs here even when
    // the size is unchanged.
    layoutIfNeeded();
}

bool UIWindow::isKeyWindow() const
{
    return gKeyWindow == this;
}

UIWindow* UIWindow::keyWindow()
{
    return gKeyWindow;
}

bool UIViewControllerTransitionCoordinator::animateAlongsideTransition(const std::function<void()>& animation,
                                                                       std::function<void()> completion)
{
    // Runs inside the view-will-transition call, so during DeliverRotation it sees
    // m_InterfaceOrientation before the turn, while completions run after it.
    if (animation)
        animation();
    if (completion)
        m_Completions.push_back(std::move(completion));
    return true;
}

void UIViewControllerTransitionCoordinator::RunCompletions()
{
    std::vector<std::function<void()>> completions;
    // The list is emptied before anything runs, so a completion can queue another without
    // disturbing this loop. The new one waits for the next RunCompletions.
    completions.swap(m_Completions);
    for (const std::function<void()>& completion : completions)
        completion();
}

UIViewControllerRotationMethods& UIViewController::MethodsOfClass(const std::type_info& type,
                                                                 bool (*isKindOf)(const UIViewController*))
{
    std::vector<ControllerClassMethods>& classes = ControllerClasses();
    for (ControllerClassMethods& entry : classes)
        if (entry.type == std::type_index(type))
            return entry.methods;
    // Appending can move the entries, so a reference returned earlier for another class must not
    // be kept across a new registration. The same holds for InstanceMethodsOf.
    classes.push_back(ControllerClassMethods{ std::type_index(type), isKindOf, UIViewControllerRotationMethods() });
    return classes.back().methods;
}

UIViewController::~UIViewController()
{
    // The view may since have been given to another controller; the check keeps that newer link
    // intact.
    if (m_View != nullptr && m_View->m_ViewController == this)
        m_View->m_ViewController = nullptr;
    if (m_Presented != nullptr && m_Presented->m_Presenting == this)
        m_Presented->m_Presenting = nullptr;
}

void UIViewController::setView(std::shared_ptr<UIView> view)
{
    if (m_View != nullptr && m_View->m_ViewController == this)
        m_View->m_ViewController = nullptr;
    m_View = std::move(view);
    if (m_View != nullptr)
        m_View->m_ViewController = this;
}

void UIViewController::presentViewController(const std::shared_ptr<UIViewController>& controller)
{
    // Both links must be free: this controller presents nothing yet, and the other is not already
    // presented elsewhere.
    if (controller == nullptr || m_Presented != nullptr || controller->m_Presenting != nullptr)
        return;
    // Any style other than over-full-screen counts as covering.
    const bool covers = controller->m_ModalPresentationStyle != UIModalPresentationOverFullScreen;
    // The presented controller takes an orientation it supports, the presenter's when it can.
    const unsigned supported = controller->sendSupportedInterfaceOrientations();
    int orientation = interfaceOrientation();
    if ((supported & (1u << orientation)) == 0)
        for (int o = 1; o <= 4; ++o)
            if ((supported & (1u << o)) != 0)
            {
                orientation = o;
                break;
            }
    controller->SetInterfaceOrientation(orientation);

    // Both links are set before any appearance call, so those calls can already see who presents
    // whom.
    m_Presented = controller;
    controller->m_Presenting = this;
    if (covers)
        viewWillDisappear(false);
    controller->viewWillAppear(false);
    // Falls back to the key window when this controller's view is not in one. With neither, the
    // view is not shown, but the appearance calls are still made.
    UIWindow* window = m_View != nullptr ? m_View->window() : nullptr;
    if (window == nullptr)
        window = UIWindow::keyWindow();
    if (window != nullptr && controller->view() != nullptr)
    {
        controller->view()->setFrame(window->bounds());
        window->addSubview(controller->view());
    }
    if (covers)
        viewDidDisappear(false);
    controller->viewDidAppear(false);
}

void UIViewController::dismissViewController()
{
    if (m_Presented == nullptr)
    {
        // A presented controller passes the request to its presenter. If A presents B and B
        // presents C, calling this on B or on C dismisses C; calling it on A dismisses B.
        if (m_Presenting != nullptr)
            m_Presenting->dismissViewController();
        return;
    }
    // Both sides stay alive through their calls.
    const std::shared_ptr<UIViewController> presented = m_Presented;
    const bool covers = presented->m_ModalPresentationStyle != UIModalPresentationOverFullScreen;
    presented->viewWillDisappear(false);
    if (covers)
        viewWillAppear(false);
    if (presented->view() != nullptr)
        presented->view()->removeFromSuperview();
    // Both links are dropped before the did-calls, so a controller may present again from within
    // them.
    m_Presented.reset();
    presented->m_Presenting = nullptr;
    presented->viewDidDisappear(false);
    if (covers)
        viewDidAppear(false);
}

UIControllerMethodTable& UIViewController::InstanceMethodsOf(const std::type_info& type,
                                                             bool (*isKindOf)(const UIViewController*))
{
    std::vector<ControllerClassInstanceMethods>& classes = ControllerInstanceMethodClasses();
    for (ControllerClassInstanceMethods& entry : classes)
        if (entry.type == std::type_index(type))
            return entry.methods;
    classes.push_back(ControllerClassInstanceMethods{ std::type_index(type), isKindOf, UIControllerMethodTable() });
    return classes.back().methods;
}

// Looks in the exact class's table first, then through the classes it derives from, newest
// registration first. A table without the selector does not end the search, so a method set on a
// base class is still found when the own class has only other selectors.
UIControllerMethod UIViewController::RunTimeMethod(const std::string& selector) const
{
    const std::vector<ControllerClassInstanceMethods>& classes = ControllerInstanceMethodClasses();
    const std::type_index own(typeid(*this));
    for (const ControllerClassInstanceMethods& entry : classes)
        if (entry.type == own)
        {
            auto it = entry.methods.find(selector);
            if (it != entry.methods.end())
                return it->second;
        }
    for (auto entry = classes.rbegin(); entry != classes.rend(); ++entry)
        if (entry->type != own && entry->isKindOf(this))
        {
            auto it = entry->methods.find(selector);
            if (it != entry->methods.end())
                return it->second;
        }
    return nullptr;
}

bool UIViewController::ClassAnswers(const UIControllerMethodTable& table, const std::string& selector)
{
    for (const char* query : kUIControllerQuerySelectors)
        if (selector == query)
            return true;
    return table.count(selector) != 0;
}

UIControllerMethod UIViewController::instanceMethod(const std::string& selector) const
{
    // A stored but empty function counts as not set, and the class's own query answers.
    if (UIControllerMethod method = RunTimeMethod(selector))
        return method;
    // The class's own query, answered by this controller.
    if (selector == "shouldAutorotate")
        return [this](const UIViewController*) { return static_cast<long>(shouldAutorotate()); };
    if (selector == "supportedInterfaceOrientations")
        return [this](const UIViewController*) { return static_cast<long>(supportedInterfaceOrientations()); };
    if (selector == "prefersStatusBarHidden")
        return [this](const UIViewController*) { return static_cast<long>(prefersStatusBarHidden()); };
    if (selector == "preferredStatusBarStyle")
        return [this](const UIViewController*) { return static_cast<long>(preferredStatusBarStyle()); };
    return nullptr;
}

bool UIViewController::sendShouldAutorotate() const
{
    // Run-time methods return a long; any nonzero value means true.
    if (UIControllerMethod method = RunTimeMethod("shouldAutorotate"))
        return method(this) != 0;
    return shouldAutorotate();
}

unsigned UIViewController::sendSupportedInterfaceOrientations() const
{
    if (UIControllerMethod method = RunTimeMethod("supportedInterfaceOrientations"))
        return static_cast<unsigned>(method(this));
    return supportedInterfaceOrientations();
}

bool UIViewController::sendPrefersStatusBarHidden() const
{
    if (UIControllerMethod method = RunTimeMethod("prefersStatusBarHidden"))
        return method(this) != 0;
    return prefersStatusBarHidden();
}

int UIViewController::sendPreferredStatusBarStyle() const
{
    if (UIControllerMethod method = RunTimeMethod("preferredStatusBarStyle"))
        return static_cast<int>(method(this));
    return preferredStatusBarStyle();
}

UIViewControllerRotationMethods UIViewController::rotationMethods() const
{
    UIViewControllerRotationMethods result;
    const std::vector<ControllerClassMethods>& classes = ControllerClasses();
    const std::type_index own(typeid(*this));
    // The exact class's entry is taken whole, even with null members, and hides entries of base
    // classes. Merely asking for RotationMethodsOfClass creates such an entry. The send methods
    // then use the virtual method for each null member.
    for (const ControllerClassMethods& entry : classes)
        if (entry.type == own)
            return entry.methods;
    for (auto it = classes.rbegin(); it != classes.rend(); ++it)
        if (it->isKindOf(this))
            return it->methods;
    return result;
}

void UIViewController::sendWillRotate(int toOrientation, double duration)
{
    if (UIWillRotateMethod method = rotationMethods().willRotate)
        method(this, toOrientation, duration);
    else
        willRotateToInterfaceOrientation(toOrientation, duration);
}

void UIViewController::sendDidRotate(int fromOrientation)
{
    if (UIDidRotateMethod method = rotationMethods().didRotate)
        method(this, fromOrientation);
    else
        didRotateFromInterfaceOrientation(fromOrientation);
}

void UIViewController::sendViewWillTransition(const CGSize& size, UIViewControllerTransitionCoordinator* coordinator)
{
    if (UIViewWillTransitionMethod method = rotationMethods().viewWillTransition)
        method(this, size, coordinator);
    else
        viewWillTransitionToSize(size, coordinator);
}

namespace
{
// The address a virtual member function has in the object's class. Itanium ABI: a pointer to a virtual member
// function holds 1 + the byte offset of its vtable slot.
template<class F>
const void* VirtualImplementation(const UIViewController* object, F function)
{
    // The first word is the encoded slot and the second the adjustment to this, which is not
    // needed here. With 8-byte pointers, slot 3 is stored as 25, and (25 - 1) / 8 gives 3 back.
    ptrdiff_t words[2];
    static_assert(sizeof(F) == sizeof(words), "a member function pointer is two words");
    std::memcpy(words, &function, sizeof(words));
    // The object's first word points to its class's vtable.
    const void* const* vtable = *reinterpret_cast<const void* const* const*>(object);
    return vtable[(words[0] - 1) / (ptrdiff_t)sizeof(void*)];
}
}

bool UIViewController::respondsToViewWillTransition() const
{
    if (rotationMethods().viewWillTransition != nullptr)
        return true;
    // One plain controller, kept for good, supplies the base entry to compare with. A class that
    // does not override the method has the same address in that slot.
    static UIViewController* const base = new UIViewController();
    return VirtualImplementation(this, &UIViewController::viewWillTransitionToSize) !=
           VirtualImplementation(base, &UIViewController::viewWillTransitionToSize);
}

void UIViewController::attemptRotationToDeviceOrientation()
{
    ++gAttemptRotationCount;
}

unsigned UIViewController::attemptRotationCount()
{
    return gAttemptRotationCount;
}

void UIViewController::DeliverRotation(int toOrientation)
{
    const int from = interfaceOrientation();
    // The range check comes before the shift below, which needs an orientation from 1 to 4.
    // Turning to the current orientation sends nothing.
    if (toOrientation < 1 || toOrientation > 4 || toOrientation == from)
        return;
    const bool supported = (sendSupportedInterfaceOrientations() & (1u << toOrientation)) != 0;
    if (SystemIs8OrNewer() && respondsToViewWillTransition())
    {
        // Undoes the old rotation, then applies the new one: from 1 to 3 gives a quarter turn,
        // from 3 to 4 a half turn.
        const CGAffineTransform target = CGAffineTransformConcat(
            CGAffineTransformInvert(CGAffineTransformMakeRotation(OrientationAngle(from))),
            CGAffineTransformMakeRotation(OrientationAngle(toOrientation)));
        UIViewControllerTransitionCoordinator coordinator(target);
        CGSize size = m_View != nullptr ? m_View->bounds().size : CGSize();
        // Width and height swap only between portrait (1, 2) and landscape (3, 4): 320 by 480
        // going from 1 to 3 is announced as 480 by 320, while 1 to 2 keeps its size. The view
        // itself is not resized here.
        if ((from <= 2) != (toOrientation <= 2))
            std::swap(size.width, size.height);
        // Sent whether or not the mask includes the orientation; the mask decides only whether the
        // stored orientation changes.
        sendViewWillTransition(size, &coordinator);
        if (supported)
            m_InterfaceOrientation = toOrientation;
        coordinator.RunCompletions();
        return;
    }
    if (!supported)
        return;
    // will-rotate runs while the old orientation is still stored, did-rotate once the new one is.
    sendWillRotate(toOrientation, 0.0);
    m_InterfaceOrientation = toOrientation;
    sendDidRotate(from);
}

bool UIKitIsMainThread()
{
    return std::this_thread::get_id() == gUIKitMainThread;
}

void UIKitCheckMainThread(const char* what)
{
    if (UIKitIsMainThread())
        return;
    // The call is only counted and logged; the caller then carries on with its work.
    ++gUIKitOffMainThreadCalls;
    NSLog("UIKit: %s called off the main thread\n", what);
}

unsigned UIKitOffMainThreadCalls()
{
    return gUIKitOffMainThreadCalls.load();
}

void UIView::setAlpha(CGFloat alpha)
{
    UIKitCheckMainThread("setAlpha");
    // Without a positive block duration, or with animations off, the duration is set to 0, which
    // also ends an animation already running.
    if (gUIViewAnimationDuration > 0 && gAnimationsEnabled)
    {
        // Read before the fields it depends on are overwritten, so a new animation starts from the
        // value on show: interrupting a fade from 1 to 0 halfway starts at 0.5.
        m_AlphaFrom = presentationAlpha();
        m_AlphaStart = mach_absolute_time();
        // Seconds become clock ticks at one per nanosecond: 0.25 gives 250000000.
        m_AlphaDuration = (uint64_t)(gUIViewAnimationDuration * 1e9);
    }
    else
        m_AlphaDuration = 0;
    m_Alpha = alpha;
}

CGFloat UIView::presentationAlpha() const
{
    if (m_AlphaDuration == 0)
        return m_Alpha;
    const uint64_t now = mach_absolute_time();
    if (now >= m_AlphaStart + m_AlphaDuration)
        return m_Alpha;
    // The comparison keeps the unsigned subtraction from wrapping. A quarter of the way through a
    // fade from 1 to 0, t is 0.25 and the result is 0.75.
    const double t = now <= m_AlphaStart ? 0.0 : double(now - m_AlphaStart) / double(m_AlphaDuration);
    return m_AlphaFrom + (m_Alpha - m_AlphaFrom) * t;
}

void UIView::animateWithDuration(double duration, const std::function<void()>& animations,
                                 std::function<void(bool)> completion)
{
    UIKitCheckMainThread("animateWithDuration");
    // Saved so that nested blocks work: an inner block uses its own duration, and the outer one
    // resumes afterwards.
    const double outer = gUIViewAnimationDuration;
    gUIViewAnimationDuration = duration;
    if (animations)
        animations();
    gUIViewAnimationDuration = outer;
    if (!completion)
        return;
    // Read after the block has run, so a block that switches animations off also removes the
    // delay. The completion is told true in either case.
    const double delay = gAnimationsEnabled && duration > 0 ? duration : 0;
    NSRunLoop::mainRunLoop()->performAfterDelay([completion = std::move(completion)] { completion(true); }, delay);
}

UIViewController* UIView::nearestViewController() const
{
    // The search starts at this view, so with nested controllers the innermost one is returned.
    for (const UIView* view = this; view != nullptr; view = view->m_Superview)
        if (view->m_ViewController != nullptr)
            return view->m_ViewController;
    return nullptr;
}
