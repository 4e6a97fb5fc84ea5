#pragma once

// The per-event state of the immediate-mode GUI: current event, colours and flags of the running OnGUI, keyboard
// and hot control, control IDs matched between passes, tooltips and the clip stack.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/IMGUI/GUIClip.h"
#include "Runtime/IMGUI/UTF16String.h"
#include "Runtime/Input/InputEvent.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Utilities/dynamic_array.h"

class GUIState;
namespace IMGUI
{
struct GUIWindowState;
}

enum class FocusType : int
{
    Native = 0,
    Keyboard = 1,
    Passive = 2
};

// Focus types other than Native and Passive count as focusable.
inline bool FocusTypeCanHaveKeyboardFocus(FocusType type)
{
    return type != FocusType::Native && type != FocusType::Passive;
}

class IDList
{
public:
    enum TabSearchState
    {
        kLookingForPrevious = 1,
        kFoundFocused = 2,
        kDone = 3
    };

    struct ID
    {
        int hint;
        int controlID;
        bool canHaveKeyboardFocus;
        Rectf rect;
    };

    IDList();

    int GetNext(GUIState& state, int hint, FocusType focusType);
    void BeginOnGUI();
    // The recorded ID of the next entry with the hint, else a fresh one appended.
    int CalculateNextFromHintList(GUIState& state, int hint, bool canHaveKeyboardFocus);
    // Stores the rectangle in the entry just matched.
    void SetRectOfLastElement(const Rectf& rect);

    bool HasKeyboardControl() const { return m_HasKeyboardControl; }
    int GetFirstKeyControlID() const { return m_FirstKeyControl; }
    int GetLastKeyControlID() const { return m_LastKeyControl; }
    int GetPreviousKeyControlID() const { return m_PreviousKeyControl; }
    int GetNextKeyControlID() const { return m_NextKeyControl; }
    int GetTabSearchState() const { return m_TabSearchState; }
    const dynamic_array<ID>& GetIDs() const { return m_IDs; }

private:
    int m_TabSearchState;
    int m_FirstKeyControl;
    int m_LastKeyControl;
    int m_PreviousKeyControl;
    int m_NextKeyControl;
    bool m_HasKeyboardControl;
    dynamic_array<ID> m_IDs;
    int m_Idx;
};

// One per behaviour, made on first use.
class ObjectGUIState
{
public:
    IDList m_IDList;
};

namespace IMGUI
{
// Control names to (control ID, window ID; -1 outside a window).
class NamedKeyControlList
{
public:
    struct NamedControl
    {
        int ID;
        int windowID;
    };

    // An older entry of the same control ID goes first.
    void AddNamedControl(const std::string& name, int id, int windowID);
    // Null when the name is not known.
    const NamedControl* GetControlNamed(const std::string& name) const;
    // The name of the control ID, else "".
    std::string GetNameOfControl(int id) const;

    const std::map<std::string, NamedControl>& GetControls() const { return m_NamedControls; }

private:
    std::map<std::string, NamedControl> m_NamedControls;
};

// The type the event has for controls: hidden from a disabled GUI and, for mouse events, outside the top clip.
int GetEventType(const GUIState& state, const InputEvent& event);
// As GetEventType, except that the hot control (and for key events the keyboard control) keeps its events.
int GetEventTypeForControl(const GUIState& state, const InputEvent& event, int controlID);
}

// The part of the state that lives across frames (carried by the GUI manager's keyboard state between events).
class MultiFrameGUIState
{
public:
    MultiFrameGUIState();
    ~MultiFrameGUIState();
    MultiFrameGUIState(const MultiFrameGUIState&) = delete;
    MultiFrameGUIState& operator=(const MultiFrameGUIState&) = delete;

    void AddNamedControl(const std::string& name, int id, int windowID);
    // Frees the named controls and the windows this state holds.
    void Reset();

    int m_KeyboardControl;
    IMGUI::NamedKeyControlList* m_NamedKeyControlList;
    IMGUI::GUIWindowState* m_Windows;
};

// The part that lives for one OnGUI call.
class OnGUIState
{
public:
    OnGUIState();
    ~OnGUIState();
    OnGUIState(const OnGUIState&) = delete;
    OnGUIState& operator=(const OnGUIState&) = delete;

    void BeginOnGUI();
    // Frees the next-control name and both tooltips.
    void EndOnGUI();

    void SetMouseTooltip(const UTF16String& tooltip);
    void SetKeyTooltip(const UTF16String& tooltip);
    void SetNameOfNextKeyboardControl(const std::string& name);
    void ClearNameOfNextKeyboardControl();

    ColorRGBAf m_Color;
    ColorRGBAf m_BackgroundColor;
    ColorRGBAf m_ContentColor;
    bool m_Enabled;
    bool m_Changed;
    int m_Depth;
    bool m_ShowKeyboardControl;
    std::string* m_NameOfNextKeyboardControl;
    UTF16String* m_MouseTooltip;
    UTF16String* m_KeyTooltip;
};

// Created once per process; survives a re-initialisation of the GUI state.
class EternalGUIState
{
public:
    int GetNextUniqueID() { return m_UniqueID++; }

    int m_UniqueID = 1;
    int m_HotControl = 0;
    bool m_AllowHover = true;
};

EternalGUIState* GetEternalGUIState();

class GUIState
{
public:
    GUIState();
    ~GUIState();
    GUIState(const GUIState&) = delete;
    GUIState& operator=(const GUIState&) = delete;

    // Makes the script side's master event current (when it exists), then copies the event into the current one.
    void SetEvent(const InputEvent& event);
    // Points the current event at a record the script side owns; null goes back to the state's own record.
    void Internal_SetManagedEvent(void* event);
    InputEvent& GetEvent() { return *m_CurrentEvent; }
    const InputEvent& GetEvent() const { return *m_CurrentEvent; }

    void BeginFrame() {}
    void BeginOnGUI(ObjectGUIState& objectState);
    void EndOnGUI();

    int GetControlID(int hint, FocusType focusType);
    int GetControlID(int hint, FocusType focusType, const Rectf& rect);

    void CycleKeyboardFocus(std::vector<IDList*>& lists, bool forward);
    static int GetNextKeyboardControlID(std::vector<IDList*>& lists, bool forward);

    int GetHotControl() const { return m_EternalGUIState->m_HotControl; }
    void SetHotControl(int id) { m_EternalGUIState->m_HotControl = id; }
    int GetKeyboardControl() const { return m_MultiFrameGUIState.m_KeyboardControl; }
    void SetKeyboardControl(int id) { m_MultiFrameGUIState.m_KeyboardControl = id; }
    int GetOnGUIDepth() const { return m_OnGUIDepth; }

    MultiFrameGUIState m_MultiFrameGUIState;
    OnGUIState m_OnGUIState;
    ObjectGUIState* m_ObjectGUIState;
    GUIClipState m_CanvasGUIState;
    bool m_MouseUsed;
    EternalGUIState* m_EternalGUIState;

private:
    int GetControlIDInternal(int hint, FocusType focusType, const Rectf& rect, bool useRect);

    InputEvent m_OwnEvent;
    InputEvent* m_CurrentEvent;
    int m_OnGUIDepth;
};

void InitGUIState();
void CleanupGUIState();
GUIState& GetGUIState();
GUIState* GetGUIStatePtr();

// What the GUI manager keeps between events.
class GUIKeyboardState
{
public:
    GUIKeyboardState();
    ~GUIKeyboardState();
    GUIKeyboardState(const GUIKeyboardState&) = delete;
    GUIKeyboardState& operator=(const GUIKeyboardState&) = delete;

    // Copies keyboard control, show keyboard control and named controls into the state; moves the windows in.
    void LoadIntoGUIState(GUIState& state);
    // Copies them back and moves the named controls and the windows back: the state no longer holds them.
    void SaveFromGUIState(GUIState& state);
    // Releases the windows' script references.
    void EndFrame();

    int m_KeyboardControl;
    bool m_ShowKeyboardControl;
    IMGUI::GUIWindowState* m_Windows;
    IMGUI::NamedKeyControlList* m_NamedKeyControlList;
};
