#include "Runtime/BaseClasses/EventManager.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
EventManager* gEventManager = nullptr;

RegisterRuntimeInitializeAndCleanup s_EventManagerRegistration(EventManager::StaticInitialize,
                                                               EventManager::StaticDestroy);

const int kEventPoolBubbleSize = 4096;
const int kEventPoolAlignment = 16;
}

// Fixed-size blocks of one EventEntry carved from 4096-byte bubbles under kMemPoolAlloc; not synchronised.
// TODO(MemoryPool): this stands in for MemoryPool(false, "EventManager", sizeof(EventEntry), 4096, kMemPoolAlloc, 16)
// until the engine's pool lands; replace the class with it then.
class EventEntryPool
{
public:
    EventEntryPool() : m_Bubbles(nullptr), m_FreeList(nullptr) {}
    ~EventEntryPool()
    {
        while (m_Bubbles != nullptr)
        {
            void* next;
            std::memcpy(&next, m_Bubbles, sizeof(next));
            free_alloc_internal(m_Bubbles, kMemPoolAlloc);
            m_Bubbles = next;
        }
    }

    void* Allocate()
    {
        if (m_FreeList == nullptr && !AllocateBubble())
            return nullptr;
        void* block = m_FreeList;
        std::memcpy(&m_FreeList, block, sizeof(m_FreeList));
        return block;
    }

    void Deallocate(void* block)
    {
        std::memcpy(block, &m_FreeList, sizeof(m_FreeList));
        m_FreeList = block;
    }

private:
    enum { kBlockSize = sizeof(EventEntry) };

    // The first block of a bubble links the bubbles; the rest are handed out.
    bool AllocateBubble()
    {
        char* bubble = (char*)malloc_internal(kEventPoolBubbleSize, kEventPoolAlignment, kMemPoolAlloc,
                                              kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
        if (bubble == nullptr)
        {
            ErrorString("EventManager: out of memory");
            return false;
        }
        std::memcpy(bubble, &m_Bubbles, sizeof(m_Bubbles));
        m_Bubbles = bubble;
        for (size_t offset = kBlockSize; offset + kBlockSize <= (size_t)kEventPoolBubbleSize; offset += kBlockSize)
            Deallocate(bubble + offset);
        return true;
    }

    void* m_Bubbles;
    void* m_FreeList;
};

EventManager::EventManager() : m_EventPool(KORVA_NEW(EventEntryPool, kMemPoolAlloc)())
{
}

EventManager::~EventManager()
{
    KORVA_DELETE(m_EventPool, kMemPoolAlloc);
}

EventEntry* EventManager::AddEvent(EventCallback* callback, void* userData, EventEntry* head)
{
    EventEntry* entry = (EventEntry*)m_EventPool->Allocate();
    if (entry == nullptr)
        return head;
    entry->userData = userData;
    entry->next = head;
    entry->callback = callback;
    return entry;
}

EventEntry* EventManager::RemoveEvent(EventEntry* head, EventCallback* callback, void* userData)
{
    EventEntry** link = &head;
    for (EventEntry* entry = head; entry != nullptr; entry = entry->next)
    {
        if (entry->callback == callback && entry->userData == userData)
        {
            *link = entry->next;
            m_EventPool->Deallocate(entry);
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
    return *gEventManager;
}
