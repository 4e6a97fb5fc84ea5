/*
 * Keeps linked lists of callbacks whose entries come from one shared memory pool. The manager
 * stores no list heads: a caller passes its head in and must keep the one that AddEvent or
 * RemoveEvent returns. InvokeEvent walks such a list in link order. The registered initialise and
 * clean-up pair creates and deletes the single instance, so events can be used only in between.
 */
#include "Runtime/BaseClasses/EventManager.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryPool.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
EventManager* gEventManager = nullptr;

RegisterRuntimeInitializeAndCleanup s_EventManagerRegistration(EventManager::StaticInitialize,
                                                               EventManager::StaticDestroy);

const int kEventPoolBubbleSize = 4096;
const int kEventPoolAlignment = 16;
}

// One entry per block; not thread-safe.
EventManager::EventManager()
    : m_EventPool(KORVA_NEW(MemoryPool, kMemPoolAlloc)(false, "EventManager", (int)sizeof(EventEntry),
                                                        kEventPoolBubbleSize, kMemPoolAlloc, kEventPoolAlignment))
{
}

EventManager::~EventManager()
{
    KORVA_DELETE(m_EventPool, kMemPoolAlloc);
}

EventEntry* EventManager::AddEvent(EventCallback* callback, void* userData, EventEntry* head)
{
    EventEntry* entry = (EventEntry*)m_EventPool->Allocate();
    // Without a new entry the old head is returned, so the existing list is not lost.
    if (entry == nullptr)
        return head;
    entry->userData = userData;
    entry->next = head;
    entry->callback = callback;
    return entry;
}

EventEntry* EventManager::RemoveEvent(EventEntry* head, EventCallback* callback, void* userData)
{
    // Points at the link that leads to the current entry, at first the head itself, so the first
    // entry needs no special case: removing A from A, B, C makes B the head.
    EventEntry** link = &head;
    for (EventEntry* entry = head; entry != nullptr; entry = entry->next)
    {
        if (entry->callback == callback && entry->userData == userData)
        {
            *link = entry->next;
            m_EventPool->Deallocate(entry);
            // Stops at the first match: a pair added twice needs two removals, and the loop must
            // not read the freed entry.
            break;
        }
        link = &entry->next;
    }
    return head;
}

void EventManager::RemoveEvent(EventEntry* head)
{
    while (head != nullptr)
    {
        EventEntry* next = head->next;
        m_EventPool->Deallocate(head);
        head = next;
    }
}

bool EventManager::HasEvent(const EventEntry* head, EventCallback* callback, void* userData) const
{
    for (const EventEntry* entry = head; entry != nullptr; entry = entry->next)
        if (entry->callback == callback && entry->userData == userData)
            return true;
    return false;
}

void EventManager::InvokeEvent(EventEntry* head, void* sender, int eventKind)
{
    EventEntry* entry = head;
    while (entry != nullptr)
    {
        EventEntry* next = entry->next;
        entry->callback(entry->userData, sender, eventKind);
        entry = next;
    }
}

void EventManager::StaticInitialize()
{
    if (gEventManager == nullptr)
        gEventManager = KORVA_NEW(EventManager, kMemPoolAlloc)();
}

void EventManager::StaticDestroy()
{
    KORVA_DELETE(gEventManager, kMemPoolAlloc);
}

EventManager* GetEventManagerPtr()
{
    return gEventManager;
}

EventManager& GetEventManager()
{
    // Requires StaticInitialize to have run, as the pointer is not checked.
    return *gEventManager;
}
