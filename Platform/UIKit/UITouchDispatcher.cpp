/*
 * Tracks the fingers that are down and passes their reports to views. A began report hit-tests the
 * key window and stores a record; later reports of that finger go to the recorded view, wherever
 * the point is. The record holds its view weakly, so a view freed in mid-touch gets no more calls
 * while the finger is still tracked.
 */
#include "Platform/UIKit/UITouchDispatcher.h"

#include <algorithm>
#include <vector>

#include "Platform/UIKit/UIView.h"

std::shared_ptr<NSSet> UITouchDispatcher::AllTouches() const
{
    std::vector<const Active*> ordered;
    for (const auto& entry : m_Touches)
        ordered.push_back(&entry.second);
    // The map is sorted by finger number; this restores the order of contact, so finger 5 comes
    // before finger 2 if it landed first.
    std::sort(ordered.begin(), ordered.end(), [](const Active* a, const Active* b) { return a->order < b->order; });
    auto all = std::make_shared<NSSet>();
    for (const Active* active : ordered)
        all->addObject(active->touch);
    return all;
}

void UITouchDispatcher::Deliver(int finger, UITouchPhase phase, const CGPoint& point, unsigned tapCount,
                                double timestamp)
{
    auto it = m_Touches.find(finger);
    if (phase == UITouchPhaseBegan)
    {
        // A second began for a finger that is down is dropped, so the touch keeps its view.
        if (it != m_Touches.end())
            return;
        UIWindow* window = UIWindow::keyWindow();
        if (window == nullptr)
            return;
        UIView* hit = window->hitTest(point);
        if (hit == nullptr)
            return;
        Active active;
        active.touch = std::make_shared<UITouch>(window, hit);
        // A view that no shared reference holds gets no touches.
        active.view = hit->weak_from_this();
        active.order = m_NextOrder++;
        it = m_Touches.emplace(finger, std::move(active)).first;
    }
    else if (it == m_Touches.end())
        return;

    // These shared copies outlast the record, which may be erased below, and keep the view alive
    // during its handler.
    const std::shared_ptr<UITouch> touch = it->second.touch;
    const std::shared_ptr<UIView> view = it->second.view.lock();
    touch->update(phase, point, tapCount, timestamp);
    // Taken before the erase, so the event of a lifted finger still includes its touch.
    const std::shared_ptr<NSSet> all = AllTouches();
    if (phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled)
        m_Touches.erase(it);
    if (view == nullptr)
        return;

    auto changed = std::make_shared<NSSet>();
    changed->addObject(touch);
    auto event = std::make_shared<UIEvent>(all, timestamp);
    switch (phase)
    {
        case UITouchPhaseBegan:
            view->touchesBegan(changed.get(), event.get());
            break;
        case UITouchPhaseMoved:
        case UITouchPhaseStationary:
            view->touchesMoved(changed.get(), event.get());
            break;
        case UITouchPhaseEnded:
            view->touchesEnded(changed.get(), event.get());
            break;
        case UITouchPhaseCancelled:
            view->touchesCancelled(changed.get(), event.get());
            break;
    }
}

void UITouchDispatcher::CancelAll(double timestamp)
{
    // Deliver erases records, which would break a loop over the map itself, so the fingers are
    // copied first.
    std::vector<std::shared_ptr<UITouch>> down;
    std::vector<int> fingers;
    for (const auto& entry : m_Touches)
    {
        fingers.push_back(entry.first);
        down.push_back(entry.second.touch);
    }
    for (size_t i = 0; i < fingers.size(); ++i)
        Deliver(fingers[i], UITouchPhaseCancelled, down[i]->locationInView(nullptr), down[i]->tapCount(), timestamp);
}
