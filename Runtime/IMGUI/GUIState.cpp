/*
 * Holds the state behind the GUI calls: stable control IDs, keyboard focus, event filtering and
 * per-call settings. BeginOnGUI attaches an object's ID list and rewinds it, each control then
 * asks for an ID in call order, and EndOnGUI detaches the list. During key-down events the lists
 * also note the neighbours of the focused control, which CycleKeyboardFocus uses to move the
 * focus. Between events GUIKeyboardState keeps the focus, named controls and windows, lending them
 * to GUIState for one dispatch at a time.
 */
#include "Runtime/IMGUI/GUIState.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"

namespace guistate
{
const int kKeyDownEventType = 4;
const int kLayoutEventType = 8;
const int kUsedEventType = 12;
const Rectf kNoRect(-1, -1, -1, -1);
// Controls have no rectangle until a non-layout pass gives one.
const int kIDListInlineCapacity = 4;

GUIState* gGUIState = nullptr;
}

IDList::IDList()
    : m_TabSearchState(kLookingForPrevious), m_FirstKeyControl(-1), m_LastKeyControl(-1), m_PreviousKeyControl(-1),
      m_NextKeyControl(-1), m_HasKeyboardControl(false), m_Idx(0)
{
    m_IDs.reserve(guistate::kIDListInlineCapacity);
}

// Rewinds the search and forgets the Tab neighbours, but keeps m_IDs; that is what gives a control
// the same ID on the next pass.
void IDList::BeginOnGUI()
{
    m_Idx = 0;
    m_FirstKeyControl = -1;
    m_LastKeyControl = -1;
    m_PreviousKeyControl = -1;
    m_NextKeyControl = -1;
    m_HasKeyboardControl = false;
    m_TabSearchState = kLookingForPrevious;
}

// Searches forward from the last match for an entry with the same hint. With hints 5, 6, 7 stored,
// asking for 5 and then 7 skips 6 and still finds the old ID of 7, so a control that drops out
// does not disturb those after it.
int IDList::CalculateNextFromHintList(GUIState& state, int hint, bool canHaveKeyboardFocus)
{
    for (size_t i = (size_t)m_Idx; i < m_IDs.size(); ++i)
    {
        if (m_IDs[i].hint != hint)
            continue;
        m_Idx = (int)i + 1;
        if (m_IDs[i].controlID != 0)
            return m_IDs[i].controlID;
        break;
    }
    // With no match the entry goes to the end and m_Idx moves past it, so the controls that follow
    // in this pass get new entries too.
    const int id = state.m_EternalGUIState->GetNextUniqueID();
    m_IDs.push_back(ID{hint, id, canHaveKeyboardFocus, guistate::kNoRect});
    m_Idx = (int)m_IDs.size();
    return id;
}

int IDList::GetNext(GUIState& state, int hint, FocusType focusType)
{
    // Returns before m_Idx moves, so a used event neither consumes nor creates entries.
    if (state.GetEvent().type == guistate::kUsedEventType)
        return -1;
    const bool focusable = FocusTypeCanHaveKeyboardFocus(focusType);
    const int id = CalculateNextFromHintList(state, hint, focusable);
    // Builds the Tab order among enabled, focusable controls. For IDs 10, 11, 12 with focus on 11,
    // the pass yields first 10, previous 10, next 12 and last 12. Disabled controls are not
    // recorded and so are passed over.
    if (state.GetEvent().type == guistate::kKeyDownEventType && state.m_OnGUIState.m_Enabled && focusable)
    {
        if (m_TabSearchState == kFoundFocused)
        {
            // Only the first control after the focused one gets here; later ones just update the
            // last ID.
            m_NextKeyControl = id;
            m_TabSearchState = kDone;
        }
        else if (m_TabSearchState == kLookingForPrevious)
        {
            if (m_FirstKeyControl == -1)
                m_FirstKeyControl = id;
            if (id == state.GetKeyboardControl())
            {
                m_TabSearchState = kFoundFocused;
                m_HasKeyboardControl = true;
            }
            else
                m_PreviousKeyControl = id;
        }
        m_LastKeyControl = id;
    }
    return id;
}

void IDList::SetRectOfLastElement(const Rectf& rect)
{
    // m_Idx is one past the entry handed out last, and 0 before the first request, when there is
    // nothing to write to.
    if (m_Idx > 0 && (size_t)m_Idx <= m_IDs.size())
        m_IDs[(size_t)m_Idx - 1].rect = rect;
}

namespace IMGUI
{
void NamedKeyControlList::AddNamedControl(const std::string& name, int id, int windowID)
{
    // Keeps at most one name per ID by dropping the old name first. The loop must stop after the
    // erase, which invalidates the iterator.
    for (auto it = m_NamedControls.begin(); it != m_NamedControls.end(); ++it)
    {
        if (it->second.ID == id)
        {
            m_NamedControls.erase(it);
            break;
        }
    }
    // Reusing a name moves it to the new control.
    m_NamedControls[name] = NamedControl{id, windowID};
}

// The result points into the map and lasts only until that entry is removed; null means the name
// is unknown.
const NamedKeyControlList::NamedControl* NamedKeyControlList::GetControlNamed(const std::string& name) const
{
    auto it = m_NamedControls.find(name);
    return it != m_NamedControls.end() ? &it->second : nullptr;
}

// Scans the entries because the map is keyed by name; an empty result means the control has none.
std::string NamedKeyControlList::GetNameOfControl(int id) const
{
    for (const auto& entry : m_NamedControls)
        if (entry.second.ID == id)
            return entry.first;
    return std::string();
}

int GetEventType(const GUIState& state, const InputEvent& event)
{
    const int type = event.type;
    // A disabled GUI still lays out and draws, so repaint (7), layout (8) and used (12) pass while
    // other types become kIgnore.
    if (!state.m_OnGUIState.m_Enabled)
        return type == 7 || type == 8 || type == 12 ? type : InputEvent::kIgnore;
    if ((type == 0 || type == 1 || type == 9 || type == 10 || type == 16) &&
        !state.m_CanvasGUIState.GetMouseInsideClip())
        return InputEvent::kIgnore;
    return type;
}

// While some control is hot, it keeps getting types 0 to 3 even with the mouse outside the clip,
// where other controls see kIgnore. If control 12 is hot and type 3 arrives outside, 12 gets 3 and
// control 13 gets kIgnore.
int GetEventTypeForControl(const GUIState& state, const InputEvent& event, int controlID)
{
    if (state.GetHotControl() == 0)
        return GetEventType(state, event);
    const int type = event.type;
    const bool inside = state.m_CanvasGUIState.GetMouseInsideClip();
    if (type >= 0 && type <= 3)
    {
        if (!state.m_OnGUIState.m_Enabled)
            return InputEvent::kIgnore;
        return inside || controlID == state.GetHotControl() ? type : InputEvent::kIgnore;
    }
    // These types also reach the control with keyboard focus, wherever the mouse is.
    if (type >= 4 && type <= 6)
    {
        if (!state.m_OnGUIState.m_Enabled)
            return InputEvent::kIgnore;
        return inside || controlID == state.GetHotControl() || controlID == state.GetKeyboardControl()
                   ? type
                   : InputEvent::kIgnore;
    }
    return type;
}
}

MultiFrameGUIState::MultiFrameGUIState() : m_KeyboardControl(0), m_NamedKeyControlList(nullptr), m_Windows(nullptr)
{
}

MultiFrameGUIState::~MultiFrameGUIState()
{
    Reset();
}

// Nulling the pointers makes a second call harmless, such as the one from the destructor.
void MultiFrameGUIState::Reset()
{
    delete m_NamedKeyControlList;
    m_NamedKeyControlList = nullptr;
    delete m_Windows;
    m_Windows = nullptr;
}

void MultiFrameGUIState::AddNamedControl(const std::string& name, int id, int windowID)
{
    if (m_NamedKeyControlList == nullptr)
        m_NamedKeyControlList = new IMGUI::NamedKeyControlList();
    m_NamedKeyControlList->AddNamedControl(name, id, windowID);
}

OnGUIState::OnGUIState()
    : m_Color(1, 1, 1, 1), m_BackgroundColor(1, 1, 1, 1), m_ContentColor(1, 1, 1, 1), m_Enabled(true),
      m_Changed(false), m_Depth(0), m_ShowKeyboardControl(true), m_NameOfNextKeyboardControl(nullptr),
      m_MouseTooltip(nullptr), m_KeyTooltip(nullptr)
{
}

OnGUIState::~OnGUIState()
{
    EndOnGUI();
}

// Leaves m_ShowKeyboardControl alone, because GUIKeyboardState carries that value from one
// dispatch to the next.
void OnGUIState::BeginOnGUI()
{
    m_Color = m_BackgroundColor = m_ContentColor = ColorRGBAf(1, 1, 1, 1);
    m_Enabled = true;
    m_Changed = false;
    m_Depth = 1;
}

// Frees what the call left behind. The pointers become null because the destructor runs this
// again.
void OnGUIState::EndOnGUI()
{
    ClearNameOfNextKeyboardControl();
    delete m_MouseTooltip;
    m_MouseTooltip = nullptr;
    delete m_KeyTooltip;
    m_KeyTooltip = nullptr;
}

void OnGUIState::SetMouseTooltip(const UTF16String& tooltip)
{
    // The last tooltip set wins. The old copy is freed before the new one is made, so the argument
    // must not be the stored tooltip itself.
    delete m_MouseTooltip;
    m_MouseTooltip = new UTF16String(tooltip);
}

void OnGUIState::SetKeyTooltip(const UTF16String& tooltip)
{
    delete m_KeyTooltip;
    m_KeyTooltip = new UTF16String(tooltip);
}

void OnGUIState::SetNameOfNextKeyboardControl(const std::string& name)
{
    ClearNameOfNextKeyboardControl();
    m_NameOfNextKeyboardControl = new std::string(name);
}

void OnGUIState::ClearNameOfNextKeyboardControl()
{
    delete m_NameOfNextKeyboardControl;
    m_NameOfNextKeyboardControl = nullptr;
}

// One static instance serves each GUIState, so they draw new control IDs from the same source.
EternalGUIState* GetEternalGUIState()
{
    static EternalGUIState state;
    return &state;
}

GUIState::GUIState()
    : m_ObjectGUIState(nullptr), m_MouseUsed(false), m_EternalGUIState(GetEternalGUIState()),
      m_CurrentEvent(&m_OwnEvent), m_OnGUIDepth(0)
{
}

GUIState::~GUIState()
{
}

// The script method runs first because it may switch m_CurrentEvent through
// Internal_SetManagedEvent; the event is then copied into whichever target is current.
void GUIState::SetEvent(const InputEvent& event)
{
    const ScriptingMethod& makeCurrent = GetCommonScriptingClasses().makeMasterEventCurrent;
    if (!makeCurrent.IsNull())
    {
        ScriptingInvocation invocation(makeCurrent);
        invocation.Invoke();
    }
    // Skips copying the current event onto itself.
    if (m_CurrentEvent != &event)
        *m_CurrentEvent = event;
}

void GUIState::Internal_SetManagedEvent(void* event)
{
    // The pointer is kept, not copied, so the event must outlive its use here. Null falls back to
    // m_OwnEvent, which leaves m_CurrentEvent pointing at a real event.
    m_CurrentEvent = event != nullptr ? static_cast<InputEvent*>(event) : &m_OwnEvent;
}

void GUIState::BeginOnGUI(ObjectGUIState& objectState)
{
    // Borrowed until EndOnGUI; the object state must live that long.
    m_ObjectGUIState = &objectState;
    m_OnGUIState.BeginOnGUI();
    objectState.m_IDList.BeginOnGUI();
    ++m_OnGUIDepth;
}

void GUIState::EndOnGUI()
{
    m_OnGUIState.EndOnGUI();
    m_ObjectGUIState = nullptr;
    --m_OnGUIDepth;
}

int GUIState::GetControlID(int hint, FocusType focusType)
{
    return GetControlIDInternal(hint, focusType, guistate::kNoRect, false);
}

int GUIState::GetControlID(int hint, FocusType focusType, const Rectf& rect)
{
    return GetControlIDInternal(hint, focusType, rect, true);
}

int GUIState::GetControlIDInternal(int hint, FocusType focusType, const Rectf& rect, bool useRect)
{
    // Outside BeginOnGUI and EndOnGUI there is no list to remember the ID, so each request gets a
    // fresh one.
    if (m_ObjectGUIState == nullptr)
        return m_EternalGUIState->GetNextUniqueID();
    IDList& list = m_ObjectGUIState->m_IDList;
    const int id = list.GetNext(*this, hint, focusType);
    const int type = GetEvent().type;
    // Layout passes do not supply rectangles. On a used event GetNext did not advance, so writing
    // here would overwrite the rectangle of an earlier control.
    if (useRect && type != guistate::kLayoutEventType && type != guistate::kUsedEventType &&
        FocusTypeCanHaveKeyboardFocus(focusType))
        list.SetRectOfLastElement(rect);
    // A pending name goes to the next control that is not passive and is then cleared, so it names
    // just one. The window ID is -1 outside a window.
    if (focusType != FocusType::Passive && m_OnGUIState.m_NameOfNextKeyboardControl != nullptr)
    {
        IMGUI::GUIWindowState* windows = m_MultiFrameGUIState.m_Windows;
        const int windowID =
            windows != nullptr && windows->m_CurrentWindow != nullptr ? windows->m_CurrentWindow->m_ID : -1;
        m_MultiFrameGUIState.AddNamedControl(*m_OnGUIState.m_NameOfNextKeyboardControl, id, windowID);
        m_OnGUIState.ClearNameOfNextKeyboardControl();
    }
    return id;
}

// Steps within the focused list first, then on to the others with wrap-around. With lists 10, 11
// and 20, going forward from 11 gives 20, and from 20 gives 10. A result of 0 means no list
// recorded a focusable control.
int GUIState::GetNextKeyboardControlID(std::vector<IDList*>& lists, bool forward)
{
    const int count = (int)lists.size();
    if (count == 0)
        return 0;
    int focused = -1;
    for (int i = 0; i < count; ++i)
        if (lists[i]->HasKeyboardControl())
        {
            focused = i;
            break;
        }
    if (forward)
    {
        if (focused != -1 && lists[focused]->GetNextKeyControlID() != -1)
            return lists[focused]->GetNextKeyControlID();
        const int start = focused == -1 ? 0 : focused + 1;
        // Taking count steps from the list after the focused one reaches the focused list last, so
        // a single list wraps onto itself.
        for (int step = 0; step < count; ++step)
        {
            const IDList* list = lists[(start + step) % count];
            if (list->GetFirstKeyControlID() != -1)
                return list->GetFirstKeyControlID();
        }
        return 0;
    }
    if (focused != -1 && lists[focused]->GetPreviousKeyControlID() != -1)
        return lists[focused]->GetPreviousKeyControlID();
    const int start = focused == -1 ? count - 1 : focused - 1;
    for (int step = 0; step < count; ++step)
    {
        // The remainder of a negative number is negative or zero in C++, so count is added: with
        // two lists and start -1, the first step gives -1, then 1, the last list.
        const IDList* list = lists[((start - step) % count + count) % count];
        if (list->GetLastKeyControlID() != -1)
            return list->GetLastKeyControlID();
    }
    return 0;
}

void GUIState::CycleKeyboardFocus(std::vector<IDList*>& lists, bool forward)
{
    SetKeyboardControl(GetNextKeyboardControlID(lists, forward));
}

void InitGUIState()
{
    if (guistate::gGUIState == nullptr)
        guistate::gGUIState = new GUIState();
}

void CleanupGUIState()
{
    delete guistate::gGUIState;
    guistate::gGUIState = nullptr;
}

GUIState& GetGUIState()
{
    // Valid only between InitGUIState and CleanupGUIState; GetGUIStatePtr returns null outside
    // that span.
    return *guistate::gGUIState;
}

GUIState* GetGUIStatePtr()
{
    return guistate::gGUIState;
}

GUIKeyboardState::GUIKeyboardState()
    : m_KeyboardControl(0), m_ShowKeyboardControl(true), m_Windows(nullptr), m_NamedKeyControlList(nullptr)
{
}

GUIKeyboardState::~GUIKeyboardState()
{
    delete m_Windows;
    delete m_NamedKeyControlList;
}

// Lends the saved state for one dispatch. The window state moves over entirely, while the
// named-control map is then held by both sides, so SaveFromGUIState has to follow before either
// side is destroyed.
void GUIKeyboardState::LoadIntoGUIState(GUIState& state)
{
    MultiFrameGUIState& multi = state.m_MultiFrameGUIState;
    multi.m_KeyboardControl = m_KeyboardControl;
    state.m_OnGUIState.m_ShowKeyboardControl = m_ShowKeyboardControl;
    // The map is shared until SaveFromGUIState takes it back; whatever the state held of its own goes first.
    if (multi.m_NamedKeyControlList != m_NamedKeyControlList)
        delete multi.m_NamedKeyControlList;
    multi.m_NamedKeyControlList = m_NamedKeyControlList;
    if (multi.m_Windows != m_Windows)
        delete multi.m_Windows;
    multi.m_Windows = m_Windows;
    m_Windows = nullptr;
}

// Takes the state back and nulls the GUI state's pointers, so that each object has one owner
// again. The comparisons spare an object that came back unchanged, and free the old one if the
// dispatch replaced it.
void GUIKeyboardState::SaveFromGUIState(GUIState& state)
{
    MultiFrameGUIState& multi = state.m_MultiFrameGUIState;
    m_KeyboardControl = multi.m_KeyboardControl;
    m_ShowKeyboardControl = state.m_OnGUIState.m_ShowKeyboardControl;
    if (m_NamedKeyControlList != multi.m_NamedKeyControlList)
        delete m_NamedKeyControlList;
    m_NamedKeyControlList = multi.m_NamedKeyControlList;
    multi.m_NamedKeyControlList = nullptr;
    if (m_Windows != multi.m_Windows)
        delete m_Windows;
    m_Windows = multi.m_Windows;
    multi.m_Windows = nullptr;
}

void GUIKeyboardState::EndFrame()
{
    // Has to follow SaveFromGUIState, because m_Windows is null while it is lent out; it also
    // stays null if no window state was created.
    if (m_Windows != nullptr)
        m_Windows->ReleaseScriptingObjects();
}
