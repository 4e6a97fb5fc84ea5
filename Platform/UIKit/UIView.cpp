#include "Platform/UIKit/UIView.h"

#include <algorithm>

#include "Platform/UIKit/UIScreen.h"

namespace
{
bool gAnimationsEnabled = true;
UIWindow* gKeyWindow = nullptr;
}

UIView::UIView(const CGRect& frame) : m_Frame(frame), m_Bounds(CGRectMake(0, 0, frame.size.width, frame.size.height))
{
}

UIView::~UIView()
{
    for (const std::shared_ptr<UIView>& view : m_Subviews)
        view->m_Superview = nullptr;
}

void UIView::setFrame(const CGRect& frame)
{
    m_Frame = frame;
    m_Bounds.size = frame.size;
    m_NeedsLayout = true;
    UpdateLayerGeometry();
}

void UIView::setBounds(const CGRect& bounds)
{
    m_Bounds = bounds;
    m_Frame.size = bounds.size;
    m_NeedsLayout = true;
    UpdateLayerGeometry();
}

CALayer* UIView::layer()
{
    if (m_Layer == nullptr)
    {
        m_Layer = makeLayer();
        if (m_Layer == nullptr)
            m_Layer = std::make_shared<CALayer>();
        UpdateLayerGeometry();
    }
    return m_Layer.get();
}

void UIView::setContentScaleFactor(CGFloat scale)
{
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
    if (view == nullptr || view.get() == this)
        return;
    // Keep the view alive while it moves from its old superview.
    const std::shared_ptr<UIView> keep = view;
    if (view->m_Superview != nullptr)
        view->removeFromSuperview();
    view->m_Superview = this;
    m_Subviews.push_back(keep);
}

void UIView::bringSubviewToFront(UIView* view)
{
    auto it = std::find_if(m_Subviews.begin(), m_Subviews.end(),
                           [&](const std::shared_ptr<UIView>& v) { return v.get() == view; });
    if (it == m_Subviews.end())
        return;
    std::shared_ptr<UIView> moved = *it;
    m_Subviews.erase(it);
    m_Subviews.push_back(std::move(moved));
}

void UIView::removeFromSuperview()
{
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
    return dynamic_cast<UIWindow*>(const_cast<UIView*>(view));
}

void UIView::layoutIfNeeded()
{
    if (!m_NeedsLayout)
        return;
    m_NeedsLayout = false;
    layoutSubviews();
}

UIView* UIView::hitTest(const CGPoint& point)
{
    if (m_Hidden || !CGRectContainsPoint(m_Bounds, point))
        return nullptr;
    for (auto it = m_Subviews.rbegin(); it != m_Subviews.rend(); ++it)
    {
        UIView* child = it->get();
        const CGPoint local = CGPointMake(point.x - child->m_Frame.origin.x + child->m_Bounds.origin.x,
                                          point.y - child->m_Frame.origin.y + child->m_Bounds.origin.y);
        if (UIView* hit = child->hitTest(local))
            return hit;
    }
    return this;
}

CGPoint UIView::convertPointFromWindow(const CGPoint& point) const
{
    if (m_Superview == nullptr)
        return point;
    const CGPoint inSuperview = m_Superview->convertPointFromWindow(point);
    return CGPointMake(inSuperview.x - m_Frame.origin.x + m_Bounds.origin.x,
                       inSuperview.y - m_Frame.origin.y + m_Bounds.origin.y);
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

bool UIWindow::isKeyWindow() const
{
    return gKeyWindow == this;
}

UIWindow* UIWindow::keyWindow()
{
    return gKeyWindow;
}
