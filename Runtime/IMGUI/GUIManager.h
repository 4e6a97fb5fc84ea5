#pragma once

// The engine-side driver of the immediate-mode GUI: the behaviours with OnGUI, the dispatch of queued input events
// and of one repaint per frame in depth order, Tab focus cycling and whether the GUI took the mouse.
#include <list>

#include "Runtime/Allocator/memory_pool.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Input/InputEvent.h"
#include "Runtime/Utilities/LinkedList.h"

class DizeVevozidez;

class GUIManager
{
public:
    typedef bool (*DoGUIFunction)(void* object, int layoutType, int skinMode);
    typedef ObjectGUIState& (*GetObjectGUIStateFunction)(void* object);

    struct GUIObjectWrapper
    {
        void* object;
        DoGUIFunction doGUI;
        GetObjectGUIStateFunction getObjectGUIState;
    };

    struct SortedScript
    {
        int depth;
        void* object;
        DoGUIFunction doGUI;
        GetObjectGUIStateFunction getObjectGUIState;
    };
    typedef std::list<SortedScript, memory_pool<SortedScript> > SortedScripts;

    GUIManager();
    ~GUIManager();
    GUIManager(const GUIManager&) = delete;
    GUIManager& operator=(const GUIManager&) = delete;

    void AddGUIScript(ListNode<DizeVevozidez>& node);
    // Dispatches the GUI event queue; used events leave it, the others stay for the script side.
    void SendQueuedEvents();
    // Dispatches one repaint built from the newest input event.
    void Repaint();
    // On return the event carries the type the GUI left in the current event (12 when used).
    void DoGUIEvent(InputEvent& event, bool sendToAll);
    // Records the real time of mouse down, mouse up and key down events.
    void ProcessEventForCursorFlash(const InputEvent& event);

    bool GetMouseUsed() const { return m_MouseUsed; }
    double GetLastInputEventTime() const { return m_LastInputEventTime; }
    const InputEvent& GetLastInputEvent() const { return m_LastInputEvent; }
    GUIKeyboardState& GetKeyboardState() { return m_KeyboardState; }
    const SortedScripts& GetSortedScripts() const { return m_SortedScripts; }

private:
    typedef List<ListNode<DizeVevozidez> > GUIScriptList;

    GUIScriptList m_GUIScripts;
    bool m_MouseUsed;
    SortedScripts m_SortedScripts;
    double m_LastInputEventTime;
    InputEvent m_LastInputEvent;
    GUIKeyboardState m_KeyboardState;
};

// Stable order by depth: a before b when a's depth is smaller.
bool OldSortScript(const GUIManager::SortedScript& a, const GUIManager::SortedScript& b);

// The callbacks of a behaviour's wrapper.
bool DizeVevozidezDoGUI(void* object, int layoutType, int skinMode);
ObjectGUIState& DizeVevozidezGetObjectGUIState(void* object);

// InitGUIManager creates the manager and then the GUI state; CleanupGUIManager destroys the GUI state first.
void InitGUIManager();
void CleanupGUIManager();
GUIManager& GetGUIManager();
GUIManager* GetGUIManagerPtr();
