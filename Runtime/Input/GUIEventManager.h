#pragma once

// Stand-in until the GUI event queue is built: the queue is always empty.
#include "Runtime/Utilities/StandInTrace.h"

class GUIEventManager
{
public:
    void ClearEvents() { standin::Trace("GUIEventManager::ClearEvents"); }
};

inline GUIEventManager& GetGUIEventManager()
{
    static GUIEventManager manager;
    return manager;
}
