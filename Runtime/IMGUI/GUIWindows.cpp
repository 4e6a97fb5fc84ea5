/*
 * Runs the windows of an immediate-mode GUI: chooses the window that receives an event, draws and
 * lays windows out, and calls a script delegate for their contents. BeginWindows has to come
 * before EndWindows: it hands an input event to at most one window and, on layout, clears the used
 * marks that EndWindows later checks to delete stale windows. EndWindows also runs the listed
 * windows on repaint and layout, and RepaintModalWindow draws the modal one. The window list is
 * kept front to back, so hit testing walks it forwards and painting walks it backwards.
 * GUIWindowState owns the windows, while the script handles in them are released once a non-layout
 * event is over.
 */
#include "Runtime/IMGUI/GUIWindows.h"

#include <algorithm>
#include <cstring>

#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"

namespace guiwindows
{
const int kRepaint = 7;
const int kLayout = 8;

// Right and bottom edges are outside, so two windows that touch never both claim a point: with x
// 10 and width 20, 10 is inside and 30 is not. A rectangle of zero width or height contains
// nothing.
bool Contains(const Rectf& r, const Vector2f& p)
{
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// Zeroing the caller's handle makes a second call harmless, which matters because handles are
// released after events and again by the window's destructor.
void FreeHandle(int& handle)
{
    if (handle != 0)
        scripting_gchandle_free(handle);
    handle = 0;
}

ScriptingObject* HandleTarget(int handle)
{
    return handle != 0 ? scripting_gchandle_get_target(handle) : nullptr;
}

// The native style a script style owns in its first field.
GUIStyle* NativeStyle(ScriptingObject* style)
{
    if (style == nullptr)
        return nullptr;
    void* pointer = nullptr;
    // The field is copied as raw bytes at a fixed offset, so this is valid only for a script
    // object that keeps its native pointer there.
    std::memcpy(&pointer, reinterpret_cast<char*>(style) + kScriptIntPtrFieldOffset, sizeof(pointer));
    return static_cast<GUIStyle*>(pointer);
}

// What BeginWindows and EndWindows put back: the GUI matrix, the colours and the enabled flag.
struct SavedGUIState
{
    explicit SavedGUIState(GUIState& state)
        : matrix(state.m_CanvasGUIState.GetMatrix()), color(state.m_OnGUIState.m_Color),
          backgroundColor(state.m_OnGUIState.m_BackgroundColor), contentColor(state.m_OnGUIState.m_ContentColor),
          enabled(state.m_OnGUIState.m_Enabled)
    {
    }

    void Restore(GUIState& state) const
    {
        state.m_CanvasGUIState.SetMatrix(state.GetEvent(), matrix);
        state.m_OnGUIState.m_Color = color;
        state.m_OnGUIState.m_BackgroundColor = backgroundColor;
        state.m_OnGUIState.m_ContentColor = contentColor;
        state.m_OnGUIState.m_Enabled = enabled;
    }

    Matrix4x4f matrix;
    ColorRGBAf color, backgroundColor, contentColor;
    bool enabled;
};

// May be null, in which case the window functions do nothing or return an empty result.
IMGUI::GUIWindowState* Windows(GUIState& state)
{
    return state.m_MultiFrameGUIState.m_Windows;
}
}

namespace IMGUI
{
GUIWindow::GUIWindow()
    : m_ID(0), m_Position(0, 0, 0, 0), m_Depth(0), m_Used(false), m_Moved(false), m_ForceRect(false), m_Delegate(0),
      m_Skin(0), m_Style(0), m_Color(1, 1, 1, 1), m_BackgroundColor(1, 1, 1, 1), m_ContentColor(1, 1, 1, 1),
      m_Matrix(Matrix4x4f::identity), m_Enabled(true)
{
}

GUIWindow::~GUIWindow()
{
    ReleaseScriptingObjects();
}

void GUIWindow::ReleaseScriptingObjects()
{
    guiwindows::FreeHandle(m_Delegate);
    guiwindows::FreeHandle(m_Skin);
    guiwindows::FreeHandle(m_Style);
}

// Runs one window for the current event with the colours, matrix and enabled flag stored in it.
// These overwrite the GUI state and are not put back here; BeginWindows and EndWindows do that
// with SavedGUIState.
void GUIWindow::OnGUI(GUIState& state)
{
    GUIWindowState* windows = guiwindows::Windows(state);
    state.m_OnGUIState.m_Color = m_Color;
    state.m_OnGUIState.m_BackgroundColor = m_BackgroundColor;
    state.m_OnGUIState.m_ContentColor = m_ContentColor;
    state.m_OnGUIState.m_Enabled = m_Enabled;
    state.m_CanvasGUIState.SetMatrix(state.GetEvent(), m_Matrix);
    if (windows != nullptr)
        windows->m_CurrentWindow = this;
    const bool repaint = state.GetEvent().type == guiwindows::kRepaint;
    // Needs the window's matrix set above, and comes before the Push below because m_Position is
    // expressed in the space outside the window's own clip.
    const bool mouseInside = guiwindows::Contains(m_Position, state.GetEvent().mousePosition);
    if (repaint && mouseInside)
        state.m_MouseUsed = true;

    const bool focused = windows != nullptr && windows->m_FocusedWindow == m_ID;
    const bool keptShowKeyboardControl = state.m_OnGUIState.m_ShowKeyboardControl;
    state.m_OnGUIState.m_ShowKeyboardControl = keptShowKeyboardControl && focused;
    if (repaint)
    {
        // Focus is passed as the "on" argument, so a focused window uses the style's m_On states.
        // With the style handle released there is no native style and no background is drawn.
        if (GUIStyle* style = guiwindows::NativeStyle(guiwindows::HandleTarget(m_Style)))
            style->Draw(state, m_Position, m_Title, mouseInside, false, focused, false);
    }

    state.m_CanvasGUIState.Push(state.GetEvent(), m_Position, Vector2f(0, 0), Vector2f(0, 0), false);
    // Remembered because the window runs with its own object state; the caller's is put back after
    // EndOnGUI.
    ObjectGUIState* keptObjectState = state.m_ObjectGUIState;
    state.BeginOnGUI(m_ObjectGUIState);
    state.m_OnGUIState.m_ShowKeyboardControl = focused;

    const ScriptingMethod& callWindowDelegate = GetCommonScriptingClasses().callWindowDelegate;
    if (!callWindowDelegate.IsNull())
    {
        ScriptingInvocation invocation(callWindowDelegate);
        invocation.arguments.AddObject(guiwindows::HandleTarget(m_Delegate));
        invocation.arguments.AddInt(m_ID);
        invocation.arguments.AddObject(guiwindows::HandleTarget(m_Skin));
        invocation.arguments.AddInt(m_ForceRect ? 1 : 0);
        invocation.arguments.AddFloat(m_Position.width);
        invocation.arguments.AddFloat(m_Position.height);
        invocation.arguments.AddObject(guiwindows::HandleTarget(m_Style));
        // Logging is held back so that EndGUIFromException sees the exception first; it is logged
        // only if that method is absent or returns false. Either way control reaches EndOnGUI and
        // Pop below, which keeps the begin and end calls paired.
        invocation.logException = false;
        ScriptingException* exception = nullptr;
        invocation.Invoke(&exception);
        if (exception != nullptr)
        {
            ScriptingInvocation endFromException("KorvaEngine.dll", "KorvaEngine", "GUIUtility",
                                                 "EndGUIFromException");
            bool handled = false;
            if (!endFromException.method.IsNull())
            {
                endFromException.arguments.AddObject(ToScriptingObject(exception));
                handled = endFromException.Invoke<bool>();
            }
            if (!handled)
                Scripting::LogException(exception, 0, "");
        }
    }

    state.EndOnGUI();
    state.m_ObjectGUIState = keptObjectState;
    state.m_CanvasGUIState.Pop(state.GetEvent());
    if (windows != nullptr)
        windows->m_CurrentWindow = nullptr;
    state.m_OnGUIState.m_ShowKeyboardControl = keptShowKeyboardControl;
}

GUIWindowState::GUIWindowState()
    : m_FocusedWindow(-1), m_LayersChanged(false), m_CurrentWindow(nullptr), m_ModalWindow(nullptr)
{
}

// The modal window is deleted separately, so it must not also be in the list, or it would be
// deleted twice.
GUIWindowState::~GUIWindowState()
{
    for (GUIWindow* window : m_WindowList)
        delete window;
    delete m_ModalWindow;
}

// Orders by depth, smallest in front, then renumbers depths to match the indices. The sort is
// stable, so windows of equal depth keep their relative order.
void GUIWindowState::SortWindows()
{
    std::stable_sort(m_WindowList.begin(), m_WindowList.end(),
                     [](const GUIWindow* a, const GUIWindow* b) { return a->m_Depth < b->m_Depth; });
    for (size_t i = 0; i < m_WindowList.size(); ++i)
        m_WindowList[i]->m_Depth = (int)i;
    m_LayersChanged = false;
}

// Returns the frontmost hit, the modal window taking precedence over the list. Leaves the canvas
// matrix at that of the last window tested, so callers must restore it.
GUIWindow* GUIWindowState::FindWindowUnderMouse(GUIState& state)
{
    // Each window is tested under its own matrix; working on a copy keeps SetMatrix from altering
    // the real event while searching.
    InputEvent copy(state.GetEvent());
    if (m_ModalWindow != nullptr && guiwindows::Contains(m_ModalWindow->m_Position, copy.mousePosition))
        return m_ModalWindow;
    for (GUIWindow* window : m_WindowList)
    {
        state.m_CanvasGUIState.SetMatrix(copy, window->m_Matrix);
        if (guiwindows::Contains(window->m_Position, copy.mousePosition))
            return window;
    }
    return nullptr;
}

void GUIWindowState::ReleaseScriptingObjects()
{
    for (GUIWindow* window : m_WindowList)
        window->ReleaseScriptingObjects();
    if (m_ModalWindow != nullptr)
        m_ModalWindow->ReleaseScriptingObjects();
}

GUIWindow* GUIWindowState::GetWindow(int id)
{
    for (GUIWindow* window : m_WindowList)
        if (window->m_ID == id)
            return window;
    if (m_ModalWindow != nullptr && m_ModalWindow->m_ID == id)
        return m_ModalWindow;
    return nullptr;
}

// Routes an input event to one window. Repaint and layout only prepare flags here, and the windows
// themselves run in EndWindows.
void BeginWindows(GUIState& state, bool setupClipping, bool ignoreModal)
{
    GUIWindowState* windows = guiwindows::Windows(state);
    if (windows == nullptr)
        return;
    const guiwindows::SavedGUIState saved(state);
    InputEvent& event = state.GetEvent();
    if (setupClipping)
        state.m_CanvasGUIState.BeginOnGUI(event);
    if (windows->m_LayersChanged)
        windows->SortWindows();

    GUIWindow* modal = ignoreModal ? nullptr : windows->m_ModalWindow;
    GUIWindow* window = nullptr;
    bool run = true;
    const int type = event.type;
    switch (type)
    {
        case 0:
            // Cleared before the search, so an event that hits no window leaves nothing focused.
            windows->m_FocusedWindow = -1;
            window = modal != nullptr ? modal : windows->FindWindowUnderMouse(state);
            if (window != nullptr)
            {
                // Depth -1 sorts ahead of the renumbered depths, bringing the window to the front:
                // for depths 0, 1, 2 with the last one hit, the values become 0, 1, -1, and after
                // sorting that window has depth 0 and the others 1 and 2. A modal window is
                // outside the list, so the list order stays as it was.
                window->m_Depth = -1;
                windows->m_FocusedWindow = window->m_ID;
                windows->SortWindows();
            }
            break;
        case 1:
        case 2:
        case 3:
            // While a control is hot, the focused window keeps receiving these events even when
            // the mouse is no longer over it.
            if (modal != nullptr)
                window = modal;
            else if (state.GetHotControl() != 0)
                window = windows->GetWindow(windows->m_FocusedWindow);
            else
                window = windows->FindWindowUnderMouse(state);
            break;
        case 6:
        case 9:
        case 10:
        case 15: window = modal != nullptr ? modal : windows->FindWindowUnderMouse(state); break;
        case guiwindows::kRepaint:
            // Controls outside the windows may show hover only when no window covers the mouse,
            // and not at all under a modal window.
            state.m_EternalGUIState->m_AllowHover =
                modal == nullptr ? windows->FindWindowUnderMouse(state) == nullptr : false;
            run = false;
            break;
        case guiwindows::kLayout:
            // Windows still unmarked when EndWindows handles this layout event are deleted there.
            for (GUIWindow* each : windows->m_WindowList)
                each->m_Used = false;
            if (modal != nullptr)
                modal->m_Used = false;
            run = false;
            break;
        default: window = modal != nullptr ? modal : windows->GetWindow(windows->m_FocusedWindow); break;
    }

    // A window whose script handles were released has no delegate to call and is skipped.
    if (run && window != nullptr && window->m_Delegate != 0)
    {
        window->OnGUI(state);
        if (modal != nullptr)
        {
            // The type is read again because the delegate may have changed it. Types 0 and 6, and
            // 1 to 3 without a hot control, are then turned into ignored events so that the GUI
            // behind the modal window does not react to them.
            const int now = state.GetEvent().type;
            if (now == 0 || now == 6 || ((now >= 1 && now <= 3) && state.GetHotControl() == 0))
                state.GetEvent().type = InputEvent::kIgnore;
        }
    }

    saved.Restore(state);
    if (setupClipping)
        state.m_CanvasGUIState.EndOnGUI(state.GetEvent());
}

void EndWindows(GUIState& state, bool ignoreModal)
{
    GUIWindowState* windows = guiwindows::Windows(state);
    if (windows == nullptr)
        return;
    const guiwindows::SavedGUIState saved(state);
    GUIWindow* modal = ignoreModal ? nullptr : windows->m_ModalWindow;
    const int type = state.GetEvent().type;
    if (type == guiwindows::kRepaint)
    {
        GUIWindow* hovered = windows->m_ModalWindow != nullptr ? windows->m_ModalWindow
                                                               : windows->FindWindowUnderMouse(state);
        // Back to front, so that the window at index 0 is painted last and ends up on top. Only
        // the hovered window may show hover, and none may while a modal window exists.
        for (auto it = windows->m_WindowList.rbegin(); it != windows->m_WindowList.rend(); ++it)
        {
            state.m_EternalGUIState->m_AllowHover = *it == hovered && windows->m_ModalWindow == nullptr;
            (*it)->OnGUI(state);
        }
        state.m_EternalGUIState->m_AllowHover = modal == nullptr;
    }
    else if (type == guiwindows::kLayout)
    {
        // Walking down from the end keeps erasing from skipping entries: after removing index 1,
        // the next one visited is index 0, which has not shifted.
        for (size_t i = windows->m_WindowList.size(); i-- > 0;)
        {
            GUIWindow* window = windows->m_WindowList[i];
            if (window->m_Used)
                continue;
            delete window;
            windows->m_WindowList.erase(windows->m_WindowList.begin() + (ptrdiff_t)i);
            // Removal leaves a gap in the depths, which the sort below closes before any window is
            // laid out.
            windows->m_LayersChanged = true;
        }
        bool focusedExists = false;
        for (GUIWindow* window : windows->m_WindowList)
            focusedExists |= window->m_ID == windows->m_FocusedWindow;
        if (!focusedExists)
            windows->m_FocusedWindow = -1;
        if (modal != nullptr && !modal->m_Used)
        {
            delete modal;
            windows->m_ModalWindow = nullptr;
            // Cleared so that the deleted window is neither laid out below nor counted when
            // deciding on the release of handles.
            modal = nullptr;
        }
        if (windows->m_LayersChanged)
            windows->SortWindows();
        if (modal != nullptr)
            modal->OnGUI(state);
        for (size_t i = 0; i < windows->m_WindowList.size(); ++i)
            windows->m_WindowList[i]->OnGUI(state);
    }
    saved.Restore(state);
    // With a modal window the release is left to RepaintModalWindow, which still needs the
    // delegate, skin and style to draw it.
    if (state.GetEvent().type != guiwindows::kLayout && modal == nullptr)
        windows->ReleaseScriptingObjects();
}

// Must follow EndWindows for the modal window to cover the others. Also performs the handle
// release that EndWindows put off, whether or not anything was drawn.
void RepaintModalWindow(GUIState& state)
{
    GUIWindowState* windows = guiwindows::Windows(state);
    if (windows == nullptr)
        return;
    if (windows->m_ModalWindow != nullptr && state.GetEvent().type == guiwindows::kRepaint)
    {
        state.m_EternalGUIState->m_AllowHover = true;
        windows->m_ModalWindow->OnGUI(state);
    }
    if (state.GetEvent().type != guiwindows::kLayout)
        windows->ReleaseScriptingObjects();
}

GUIWindow* GetFocusedWindow(GUIState& state)
{
    GUIWindowState* windows = guiwindows::Windows(state);
    return windows != nullptr ? windows->GetWindow(windows->m_FocusedWindow) : nullptr;
}

// An unknown id or an unchanged rectangle does nothing, so m_Moved is set only by a real change of
// position or size.
void MoveWindowFromLayout(GUIState& state, int id, const Rectf& rect)
{
    GUIWindowState* windows = guiwindows::Windows(state);
    GUIWindow* window = windows != nullptr ? windows->GetWindow(id) : nullptr;
    if (window == nullptr || window->m_Position == rect)
        return;
    window->m_Position = rect;
    window->m_Moved = true;
}

// An unknown id gives an all-zero rectangle, which callers cannot tell from a window that really
// has that rectangle.
Rectf GetWindowRect(GUIState& state, int id)
{
    GUIWindowState* windows = guiwindows::Windows(state);
    GUIWindow* window = windows != nullptr ? windows->GetWindow(id) : nullptr;
    return window != nullptr ? window->m_Position : Rectf(0, 0, 0, 0);
}
}
