/*
 * Drives the GUI scripts for queued input and for the repaint. DoGUIEvent lends the saved keyboard
 * state to the GUI state, runs behaviours without automatic layout at once, gives the others a
 * layout pass that also yields their depth, and sorts them by it. Input then goes from the lowest
 * depth up until something uses it, while repaint goes from the highest depth down, so low depths
 * end up on top. Afterwards the keyboard state is taken back and the event's final type is
 * returned to the caller.
 */
#include "Runtime/IMGUI/GUIManager.h"

#include <vector>

#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/Input/GUIEventManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/UserAuthorizationManager.h"
#include "Runtime/Utilities/TestProbe.h"

namespace guimanager
{
const int kNoLayout = 0;
const int kAutoLayout = 1;
const uint16_t kTabCharacter = 9;
const uint16_t kBackTabCharacter = 25;
const float kLockedMousePosition = -10000.0f;

GUIManager* gGUIManager = nullptr;

// A behaviour the dispatch may still call: not destroyed since it was collected, and still registered (the
// dialog need not be).
struct Callee
{
    void* object;
    // Stored at collection time, because it could not be read from the object once that is
    // destroyed.
    int instanceID;
    bool mustBeListed;

    bool IsCallable() const
    {
        // The ID lookup has to come first: IsInGUIList dereferences the object, which is only
        // allowed once the ID still leads to this same address.
        if (Object::IDToPointer(instanceID) != object)
            return false;
        return !mustBeListed || static_cast<DizeVevozidez*>(object)->IsInGUIList();
    }
};
}

bool OldSortScript(const GUIManager::SortedScript& a, const GUIManager::SortedScript& b)
{
    return a.depth < b.depth;
}

bool DizeVevozidezDoGUI(void* object, int layoutType, int skinMode)
{
    return static_cast<DizeVevozidez*>(object)->DoGUI(layoutType, skinMode);
}

ObjectGUIState& DizeVevozidezGetObjectGUIState(void* object)
{
    return *static_cast<DizeVevozidez*>(object)->GetObjectGUIState();
}

GUIManager::GUIManager() : m_MouseUsed(false), m_LastInputEventTime(0.0)
{
}

GUIManager::~GUIManager()
{
    m_GUIScripts.clear();
}

void GUIManager::AddGUIScript(ListNode<DizeVevozidez>& node)
{
    m_GUIScripts.push_back(node);
}

void GUIManager::ProcessEventForCursorFlash(const InputEvent& event)
{
    if (event.type != InputEvent::kMouseDown && event.type != InputEvent::kMouseUp &&
        event.type != InputEvent::kKeyDown)
        return;
    if (TimeManager* time = GetTimeManagerPtr())
        m_LastInputEventTime = time->GetRealtime();
}

void GUIManager::SendQueuedEvents()
{
    testprobe::Trace("GUIManager::SendQueuedEvents");
    GUIEventManager* queue = GetGUIEventManagerPtr();
    if (queue == nullptr)
        return;
    // Taken before the dispatch, because used events are removed from the queue below. Mouse moves
    // count here although the loop skips them, so Repaint gets the newest mouse position.
    if (queue->GetEventCount() > 0)
        m_LastInputEvent = queue->GetEventAtIndex(queue->GetEventCount() - 1);
    std::vector<size_t> used;
    // The count is read again before each event: a script may queue or pop events.
    for (size_t i = 0; i < queue->GetEventCount(); ++i)
    {
        // A working copy: the kUsed mark lands here, and the queued event stays as it was until it
        // is removed.
        InputEvent event(queue->GetEventAtIndex(i));
        if (event.type == InputEvent::kMouseMove)
            continue;
        ProcessEventForCursorFlash(event);
        DoGUIEvent(event, true);
        if (event.type == InputEvent::kUsed)
            used.push_back(i);
    }
    // Removal runs from the back so that the remaining indices stay right: with 1 and 3 used,
    // taking out 3 first leaves event 1 in its place. The bounds test covers a queue that scripts
    // have shortened meanwhile.
    for (size_t k = used.size(); k-- > 0;)
        if (used[k] < queue->GetEventCount())
            queue->RemoveEventAtIndex(used[k]);
}

void GUIManager::Repaint()
{
    testprobe::Trace("GUIManager::Repaint");
    // Cleared before the scripts run, so a value set during this repaint survives and an older one
    // does not.
    if (InputManager* input = GetInputManagerPtr())
        input->SetTextFieldInput(false);
    InputEvent event(m_LastInputEvent);
    event.type = InputEvent::kRepaint;
    DoGUIEvent(event, false);
}

void GUIManager::DoGUIEvent(InputEvent& eventIn, bool sendToAll)
{
    GUIState* statePointer = GetGUIStatePtr();
    if (statePointer == nullptr)
    {
        m_MouseUsed = false;
        return;
    }
    GUIState& state = *statePointer;
    // From here on the passes work on the state's current event; eventIn only gets the final type
    // back at the end.
    state.SetEvent(eventIn);
    // Asked before the keyboard state is lent out, so that an event with nobody to run leaves it untouched.
    DizeVevozidez* dialog = GetUserAuthorizationManager().GetAuthorizationDialog();
    if (m_GUIScripts.empty() && dialog == nullptr)
    {
        m_MouseUsed = false;
        return;
    }
    m_KeyboardState.LoadIntoGUIState(state);

    if (ScreenManager* screen = GetScreenManagerPtr())
        if (screen->GetLockCursor() == kCursorLocked)
            state.GetEvent().mousePosition = Vector2f(guimanager::kLockedMousePosition, guimanager::kLockedMousePosition);

    // Remembered because the layout pass overwrites the type of the current event, which is
    // restored from this afterwards.
    const int entryType = state.GetEvent().type;
    int tabDirection = 0;
    // Either character marks the key as Tab, but Shift alone decides the direction: -1 with it, 1
    // without.
    if (entryType == InputEvent::kKeyDown && (state.GetEvent().character == guimanager::kTabCharacter ||
                                              state.GetEvent().character == guimanager::kBackTabCharacter))
        tabDirection = (state.GetEvent().modifiers & InputEvent::kShift) != 0 ? -1 : 1;

    // Behaviours with automatic layout wait for the sorted passes; the others run at once.
    std::vector<GUIObjectWrapper> wrappers;
    // Filled together with wrappers, so index i means the same behaviour in both.
    std::vector<guimanager::Callee> callees;
    bool eventUsed = false;
    auto collect = [&](DizeVevozidez* behaviour, bool mustBeListed) {
        if (behaviour->GetUseGUILayout())
        {
            wrappers.push_back(GUIObjectWrapper{behaviour, &DizeVevozidezDoGUI, &DizeVevozidezGetObjectGUIState});
            callees.push_back(guimanager::Callee{behaviour, behaviour->GetInstanceID(), mustBeListed});
        }
        else if (!eventUsed)
            eventUsed = DizeVevozidezDoGUI(behaviour, guimanager::kNoLayout, 0);
    };
    if (dialog != nullptr)
        collect(dialog, false);
    else
    {
        // Behaviours without automatic layout run during this walk, and their scripts may change
        // the list under it.
        SafeIterator<GUIScriptList> walk(m_GUIScripts);
        while (ListNode<DizeVevozidez>* node = walk.Next())
            collect(node->GetData(), true);
    }

    IMGUI::GUIWindowState* windows = state.m_MultiFrameGUIState.m_Windows;
    // True when there is no modal window. Fixed before any sorted pass, so the matching
    // BeginWindows and EndWindows calls get the same value even if a script opens a modal window
    // midway.
    const bool ignoreModal = windows == nullptr || windows->m_ModalWindow == nullptr;
    m_SortedScripts.clear();
    // Callees in sorted order, beside the sorted scripts.
    std::vector<guimanager::Callee> sortedCallees;
    if (!wrappers.empty())
    {
        state.GetEvent().type = InputEvent::kLayout;
        IMGUI::BeginWindows(state, true, ignoreModal);
        for (size_t i = 0; i < wrappers.size(); ++i)
        {
            // An earlier script in this same loop may have destroyed or unregistered this one.
            if (!callees[i].IsCallable())
                continue;
            wrappers[i].doGUI(wrappers[i].object, guimanager::kAutoLayout, 0);
            // The depth is read right after the call, while it still holds what this script left
            // there; the next script's run may change it.
            m_SortedScripts.push_back(SortedScript{state.m_OnGUIState.m_Depth, wrappers[i].object, wrappers[i].doGUI,
                                                   wrappers[i].getObjectGUIState});
        }
        state.m_CanvasGUIState.BeginOnGUI(state.GetEvent());
        IMGUI::EndWindows(state, ignoreModal);
        state.m_CanvasGUIState.EndOnGUI(state.GetEvent());
        m_SortedScripts.sort(&OldSortScript);
        state.GetEvent().type = entryType;
        // The sort moved the scripts away from the order of callees, so the list is rebuilt by
        // object pointer. Each sorted script came from a wrapper with a callee, hence both
        // sequences have the same length and order.
        for (const SortedScript& script : m_SortedScripts)
            for (const guimanager::Callee& callee : callees)
                if (callee.object == script.object)
                {
                    sortedCallees.push_back(callee);
                    break;
                }
    }

    const int count = (int)m_SortedScripts.size();
    if (sendToAll)
    {
        // Carries mouse use over from the earlier input events; the next repaint clears it.
        state.m_MouseUsed = m_MouseUsed;
        if (!eventUsed)
        {
            bool windowsBegun = false;
            int position = 0;
            for (SortedScripts::iterator it = m_SortedScripts.begin(); it != m_SortedScripts.end(); ++it)
            {
                const guimanager::Callee& callee = sortedCallees[(size_t)position];
                ++position;
                bool begunHere = false;
                // Windows get the event once, together with the first script of depth 1 or more,
                // with the first script at all if a modal window exists, or with the last script.
                // For depths 0, 1, 2 the depth 0 script is asked before the windows open around
                // the depth 1 script. Position is already incremented, so it equals count at the
                // last script.
                if (!windowsBegun && (it->depth >= 1 || !ignoreModal || position == count))
                {
                    IMGUI::BeginWindows(state, true, ignoreModal);
                    windowsBegun = begunHere = true;
                }
                if (callee.IsCallable())
                    eventUsed = it->doGUI(it->object, guimanager::kAutoLayout, 0);
                // Runs even when the callee was skipped, so that BeginWindows keeps its partner.
                if (begunHere)
                    IMGUI::EndWindows(state, ignoreModal);
                if (eventUsed)
                    break;
            }
        }
        // A press that nobody wanted takes the keyboard focus away from the control that had it.
        if (entryType == InputEvent::kMouseDown && !eventUsed)
            state.SetKeyboardControl(0);
        // Only ever turns the flag on: a used press followed by an unused release still counts as
        // mouse use.
        if (entryType == InputEvent::kMouseDown || entryType == InputEvent::kMouseUp)
            state.m_MouseUsed = state.m_MouseUsed || eventUsed;
    }
    else
    {
        state.m_MouseUsed = false;
        m_MouseUsed = false;
        IMGUI::BeginWindows(state, true, ignoreModal);
        bool windowsDrawn = false;
        int position = count;
        for (SortedScripts::reverse_iterator it = m_SortedScripts.rbegin(); it != m_SortedScripts.rend(); ++it)
        {
            --position;
            if (sortedCallees[(size_t)position].IsCallable())
                it->doGUI(it->object, guimanager::kAutoLayout, 0);
            SortedScripts::reverse_iterator next = it;
            ++next;
            const bool last = next == m_SortedScripts.rend();
            // Mirrors the input order: windows are drawn once, after the last script with a
            // positive depth, or after the final script. Sorted depths 0, 1, 2 are walked as 2, 1,
            // 0, and the windows come between 1 and 0.
            if (!windowsDrawn && (last || next->depth <= 0))
            {
                state.m_CanvasGUIState.BeginOnGUI(state.GetEvent());
                IMGUI::EndWindows(state, ignoreModal);
                state.m_CanvasGUIState.EndOnGUI(state.GetEvent());
                windowsDrawn = true;
            }
        }
        // Painted after the scripts and other windows, so the modal window lies on top of them.
        if (!ignoreModal)
        {
            state.m_CanvasGUIState.BeginOnGUI(state.GetEvent());
            IMGUI::RepaintModalWindow(state);
            state.m_CanvasGUIState.EndOnGUI(state.GetEvent());
        }
    }

    // A script that uses the Tab key itself keeps it. Otherwise the ID lists already hold the
    // neighbours that the key-down pass recorded.
    if (tabDirection != 0 && !eventUsed && !m_SortedScripts.empty())
    {
        std::vector<IDList*> lists;
        // With a focused window, Tab stays among that window's controls instead of visiting the
        // scripts.
        if (IMGUI::GUIWindow* focused = IMGUI::GetFocusedWindow(state))
            lists.push_back(&focused->m_ObjectGUIState.m_IDList);
        else
        {
            size_t index = 0;
            for (const SortedScript& script : m_SortedScripts)
                if (sortedCallees[index++].IsCallable())
                    lists.push_back(&script.getObjectGUIState(script.object).m_IDList);
        }
        state.CycleKeyboardFocus(lists, tabDirection == 1);
    }

    // Ends the loan begun by LoadIntoGUIState; the early returns above lie before that call and so
    // need no save.
    m_KeyboardState.SaveFromGUIState(state);
    m_KeyboardState.EndFrame();
    m_MouseUsed = state.m_MouseUsed;
    eventIn.type = state.GetEvent().type;
}

void InitGUIManager()
{
    testprobe::Trace("InitGUIManager");
    // A repeated call keeps the existing manager.
    if (guimanager::gGUIManager == nullptr)
        guimanager::gGUIManager = new GUIManager();
    InitGUIState();
}

void CleanupGUIManager()
{
    testprobe::Trace("CleanupGUIManager");
    CleanupGUIState();
    delete guimanager::gGUIManager;
    // Reset to null so that GetGUIManagerPtr reports the absence and InitGUIManager can create a
    // new one.
    guimanager::gGUIManager = nullptr;
}

GUIManager& GetGUIManager()
{
    // Needs a prior InitGUIManager; code that may run outside that span uses GetGUIManagerPtr and
    // tests for null.
    return *guimanager::gGUIManager;
}

GUIManager* GetGUIManagerPtr()
{
    return guimanager::gGUIManager;
}
