/*
 * Keeps a touch's latest and previous points in window coordinates and converts them to a view's
 * coordinates only when asked.
 */
#include "Platform/UIKit/UITouch.h"

#include "Platform/UIKit/UIView.h"

void UITouch::update(UITouchPhase phase, const CGPoint& windowLocation, unsigned tapCount, double timestamp)
{
    // Must read m_Location before it is overwritten. A first report has no earlier point, so both
    // become the same and the movement is zero.
    m_PreviousLocation = m_HasLocation ? m_Location : windowLocation;
    m_Location = windowLocation;
    m_HasLocation = true;
    m_Phase = phase;
    m_TapCount = tapCount;
    m_Timestamp = timestamp;
}

CGPoint UITouch::locationInView(const UIView* view) const
{
    return view != nullptr ? view->convertPointFromWindow(m_Location) : m_Location;
}

CGPoint UITouch::previousLocationInView(const UIView* view) const
{
    return view != nullptr ? view->convertPointFromWindow(m_PreviousLocation) : m_PreviousLocation;
}

std::vector<std::shared_ptr<UIGestureRecognizer>> UITouch::gestureRecognizers() const
{
    std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers;
    // Recognizers of the touched view come first, those of its outermost ancestor last.
    for (const UIView* view = m_View; view != nullptr; view = view->superview())
        recognizers.insert(recognizers.end(), view->gestureRecognizers().begin(), view->gestureRecognizers().end());
    return recognizers;
}
