#pragma once

#include <map>
#include <memory>

#include "Platform/Foundation/CGGeometry.h"
#include "Platform/UIKit/UITouch.h"

class UIView;

// Turns finger reports of a backend into touches of the key window's views: a touch goes to the view under it
// when it begins and stays with that view until it ends.
class UITouchDispatcher
{
public:
    // Points are the window's. Reports of a finger that is not down (other than began) are dropped.
    void Deliver(int finger, UITouchPhase phase, const CGPoint& point, unsigned tapCount, double timestamp);
    void CancelAll(double timestamp);
    bool IsDown(int finger) const { return m_Touches.count(finger) != 0; }
    size_t ActiveTouchCount() const { return m_Touches.size(); }

private:
    struct Active
    {
        std::shared_ptr<UITouch> touch;
        std::weak_ptr<UIView> view;
        uint64_t order;
    };
    std::shared_ptr<NSSet> AllTouches() const;

    std::map<int, Active> m_Touches;
    uint64_t m_NextOrder = 0;
};
