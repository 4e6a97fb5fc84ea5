/*
 * Keeps one queue of input events: QueueEvent appends at the back and PopEvent takes from the
 * front, so events leave in arrival order unless removed by index. The registered init and cleanup
 * functions create and delete the queue object.
 */
#include "Runtime/Input/GUIEventManager.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/TestProbe.h"

namespace
{
GUIEventManager* s_GUIEventManager = nullptr;
}

RegisterRuntimeInitializeAndCleanup s_GUIEventManagerRegistration(InitGUIEventManager, CleanupGUIEventManager, 0);

void GUIEventManager::QueueEvent(const InputEvent& event)
{
    if (event.type == InputEvent::kIgnore || event.type == kDroppedEventType)
        return;
    m_Events.push_back(event);
}

bool GUIEventManager::PopEvent(InputEvent& event)
{
    if (m_Events.empty())
        return false;
    // The assignment duplicates the command string, so event stays valid after pop_front destroys
    // the queued one.
    event = m_Events.front();
    m_Events.pop_front();
    return true;
}

void GUIEventManager::RemoveEventAtIndex(size_t index)
{
    if (index >= m_Events.size())
        return;
    m_Events.erase(m_Events.begin() + index);
}

void GUIEventManager::ClearEvents()
{
    // The player loop's stage-order tests record the frame end.
    testprobe::Trace("GUIEventManager::ClearEvents");
    m_Events.clear();
}

GUIEventManager& GetGUIEventManager()
{
    // Callable only between InitGUIEventManager and CleanupGUIEventManager; other callers need the
    // pointer version and a null check.
    return *s_GUIEventManager;
}

GUIEventManager* GetGUIEventManagerPtr()
{
    return s_GUIEventManager;
}

void InitGUIEventManager()
{
    if (s_GUIEventManager == nullptr)
        s_GUIEventManager = KORVA_NEW(GUIEventManager, kMemInput)();
}

void CleanupGUIEventManager()
{
    KORVA_DELETE(s_GUIEventManager, kMemInput);
}
