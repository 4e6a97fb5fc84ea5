#pragma once

#include <memory>
#include <vector>

#include "Platform/Foundation/CGGeometry.h"
#include "Platform/Foundation/NSCollections.h"

class UIGestureRecognizer;
class UIView;
class UIWindow;

enum UITouchPhase
{
    UITouchPhaseBegan = 0,
    UITouchPhaseMoved = 1,
    UITouchPhaseStationary = 2,
    UITouchPhaseEnded = 3,
    UITouchPhaseCancelled = 4
};

// One finger on the screen, from its first contact until it lifts or is cancelled.
class UITouch : public NSObject
{
public:
    UITouch(UIWindow* window, UIView* view) : m_Window(window), m_View(view) {}

    UITouchPhase phase() const { return m_Phase; }
    // Locations in a view's coordinates; a null view means the window's.
    CGPoint locationInView(const UIView* view) const;
    CGPoint previousLocationInView(const UIView* view) const;
    unsigned tapCount() const { return m_TapCount; }
    // Media time of the last change.
    double timestamp() const { return m_Timestamp; }
    UIView* view() const { return m_View; }
    UIWindow* window() const { return m_Window; }
    // The recognizers of the touch's view and of the views above it.
    std::vector<std::shared_ptr<UIGestureRecognizer>> gestureRecognizers() const;

    // Host side.
    void update(UITouchPhase phase, const CGPoint& windowLocation, unsigned tapCount, double timestamp);

private:
    UIWindow* m_Window;
    UIView* m_View;
    UITouchPhase m_Phase = UITouchPhaseBegan;
    CGPoint m_Location;
    CGPoint m_PreviousLocation;
    unsigned m_TapCount = 1;
    double m_Timestamp = 0;
    bool m_HasLocation = false;
};

class UIEvent : public NSObject
{
public:
    UIEvent(std::shared_ptr<NSSet> allTouches, double timestamp)
        : m_AllTouches(std::move(allTouches)), m_Timestamp(timestamp) {}

    // Every touch of the screen at the time of the event, changed or not.
    NSSet* allTouches() const { return m_AllTouches.get(); }
    double timestamp() const { return m_Timestamp; }

private:
    std::shared_ptr<NSSet> m_AllTouches;
    double m_Timestamp;
};
