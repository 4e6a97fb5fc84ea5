#pragma once

#include "Runtime/BaseClasses/BaseObject.h"

// One registered event callback; an object's list is linked newest first.
struct EventEntry
{
    void* userData;
    EventEntry* next;
    EventCallback* callback;
};

class MemoryPool;

// Stores the objects' event callbacks in entries from one pool. Main thread only.
class EventManager
{
public:
    enum EventKind
    {
        kRendererBecameVisible = 0,
        kRendererBecameInvisible = 1,
        kDidDestroyObject = 2,
        kAnimatorClearEvent = 3
    };

    EventManager();
    ~EventManager();

    // Each returns the list's new head.
    EventEntry* AddEvent(EventCallback* callback, void* userData, EventEntry* head);
    EventEntry* RemoveEvent(EventEntry* head, EventCallback* callback, void* userData);
    // Returns every entry of the list to the pool.
    void RemoveEvent(EventEntry* head);
    bool HasEvent(const EventEntry* head, EventCallback* callback, void* userData) const;
    // Each entry's next is read before its callback runs, so a callback may remove its own entry.
    void InvokeEvent(EventEntry* head, void* sender, int eventKind);

    static void StaticInitialize();
    static void StaticDestroy();

private:
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    MemoryPool* m_EventPool;
};

// Null before the runtime initialises and after it cleans up.
EventManager* GetEventManagerPtr();
EventManager& GetEventManager();
