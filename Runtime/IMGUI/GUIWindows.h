#pragma once

// Immediate-mode GUI windows: floating panels whose contents a script function draws, kept front to back in the
// window state that the GUI manager's keyboard state carries between events.
#include <vector>

#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"

namespace IMGUI
{
struct GUIWindow
{
    GUIWindow();
    ~GUIWindow();
    GUIWindow(const GUIWindow&) = delete;
    GUIWindow& operator=(const GUIWindow&) = delete;

    // Runs the window: its style, its clip and the script's window function.
    void OnGUI(GUIState& state);
    // Frees the collector handles of the function, skin and style.
    void ReleaseScriptingObjects();

    int m_ID;
    ObjectGUIState m_ObjectGUIState;
    Rectf m_Position;
    int m_Depth;
    GUIContent m_Title;
    bool m_Used;
    bool m_Moved;
    bool m_ForceRect;
    // Collector handles (0: none).
    int m_Delegate;
    int m_Skin;
    int m_Style;
    ColorRGBAf m_Color;
    ColorRGBAf m_BackgroundColor;
    ColorRGBAf m_ContentColor;
    Matrix4x4f m_Matrix;
    bool m_Enabled;
};

struct GUIWindowState
{
    GUIWindowState();
    ~GUIWindowState();
    GUIWindowState(const GUIWindowState&) = delete;
    GUIWindowState& operator=(const GUIWindowState&) = delete;

    // Ascending by depth; then each depth becomes the window's index (0 = front).
    void SortWindows();
    // The modal window when the mouse is over it, else the front-most window containing the mouse; null if none.
    GUIWindow* FindWindowUnderMouse(GUIState& state);
    void ReleaseScriptingObjects();
    // By ID: the list first, then the modal window.
    GUIWindow* GetWindow(int id);

    std::vector<GUIWindow*> m_WindowList; // front first
    int m_FocusedWindow;
    bool m_LayersChanged; // needs sort
    GUIWindow* m_CurrentWindow;
    GUIWindow* m_ModalWindow;
};

// Around the scripts of one event; ignoreModal is true when no modal window exists.
void BeginWindows(GUIState& state, bool setupClipping, bool ignoreModal);
void EndWindows(GUIState& state, bool ignoreModal);
void RepaintModalWindow(GUIState& state);
GUIWindow* GetFocusedWindow(GUIState& state);
void MoveWindowFromLayout(GUIState& state, int id, const Rectf& rect);
Rectf GetWindowRect(GUIState& state, int id);
}
