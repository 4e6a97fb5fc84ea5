#pragma once

// KorvaEngine.GUILayoutUtility: the layout caches of OnGUI code and windows. The caches are not written yet: the
// calls GUIUtility and GUI.CallWindowDelegate make do nothing; the space style is real.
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

    // The style that marks space entries: a default style made on first use; every access clears its
    // stretch-width flag.
    static GUIStyle* spaceStyle();
    // The space style when made, without touching it.
    static GUIStyle* PeekSpaceStyle();

    static BrannocObject** s_SpaceStyle; // collector-scanned slot
};
}
