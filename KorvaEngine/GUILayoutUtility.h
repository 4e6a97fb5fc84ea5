#pragma once

// KorvaEngine.GUILayoutUtility: the layout caches of OnGUI code and windows. Automatic layout is not written yet:
// these calls exist for GUIUtility and GUI.CallWindowDelegate and do nothing.
#include <cstdint>

#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct GUIStyle;

struct GUILayoutUtility
{
    static void SelectIDList(int32_t instanceID, bool isWindow);
    static void Begin(int32_t instanceID);
    // options: a GUILayoutOption[] or null.
    static void BeginWindow(int32_t windowID, GUIStyle* style, BrannocArray* options);
    static void Layout();
    static void LayoutFromEditorWindow();
};
}
