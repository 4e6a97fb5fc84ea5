#pragma once

#include <deque>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Input/InputEvent.h"

// The queue of input events waiting for the immediate-mode GUI, oldest first. Filled and drained within a frame
// and emptied at every frame end. Main thread only.
class GUIEventManager
{
public:
    // Appends a copy; events of type 11 (ignore) and 16 are dropped.
    void QueueEvent(const InputEvent& event);
    // False, leaving event untouched, when the queue is empty; else moves the oldest event into event.
    bool PopEvent(InputEvent& event);
    size_t GetEventCount() const { return m_Events.size(); }
    // Index below GetEventCount.
    const InputEvent& GetEventAtIndex(size_t index) const { return m_Events[index]; }
    // Index below GetEventCount; the other events keep their order.
    void RemoveEventAtIndex(size_t index);
    void ClearEvents();

private:
    enum { kDroppedEventType = 16 };
    typedef std::deque<InputEvent, stl_allocator<InputEvent, 31 /* Input */> > EventQueue;
    EventQueue m_Events;
};

// Null before the runtime starts and after it stops.
GUIEventManager& GetGUIEventManager();
GUIEventManager* GetGUIEventManagerPtr();

void InitGUIEventManager();
void CleanupGUIEventManager();
