#pragma once

// Stand-in until the immediate-mode GUI is built: no GUI scripts; the mouse-used flag is set by tests.
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Utilities/StandInTrace.h"

class GUIManager
{
public:
    void SendQueuedEvents() { standin::Trace("GUIManager::SendQueuedEvents"); }
    void Repaint() { standin::Trace("GUIManager::Repaint"); }
    bool GetMouseUsed() const { return m_MouseUsed; }
    void SetMouseUsed(bool used) { m_MouseUsed = used; }

private:
    bool m_MouseUsed = false;
};

inline void InitGUIManager()
{
    standin::Trace("InitGUIManager");
    InitGUIState();
}

inline void CleanupGUIManager()
{
    standin::Trace("CleanupGUIManager");
    CleanupGUIState();
}

inline GUIManager& GetGUIManager()
{
    static GUIManager manager;
    return manager;
}
