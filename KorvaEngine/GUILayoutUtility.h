#pragma once

// KorvaEngine.GUILayoutUtility: the automatic layout's caches. In the layout event the GUI code of a script or a
// window records its entries and groups into a new tree, which Layout solves; in every other event the same code
// takes the solved rectangles back in recording order. One cache per script instance ID and one per window ID,
// kept for the process.
#include <cstdint>

#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/MathTypes.h"
#include "KorvaEngine/Attributes.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct GUIContent;
struct GUIStyle;
struct GUILayoutGroup;

struct GUILayoutUtility
{
    // GUILayoutUtility.LayoutCache: the group receiving entries, the open groups (a GenericStack, the root at the
    // bottom; popping it empty raises the stack's error) and the free groups (areas).
    struct LayoutCache : BrannocObject
    {
        GUILayoutGroup* topLevel;
        GenericStack* layoutGroups; // KorvaEngineInternal.GenericStack
        GUILayoutGroup* windows;

        static BrannocClass* s_Class;
        // A new root, a stack with it pushed, an empty free-group list.
        static LayoutCache* New();
    };

    static Rect kDummyRect; // (0, 0, 1, 1), handed out while recording

    // The cache of the ID (made when missing), in the window map or the script map; current takes its fields.
    static LayoutCache* SelectIDList(int32_t instanceID, bool isWindow);
    static void Begin(int32_t instanceID);
    // options: a GUILayoutOption[] or null.
    static void BeginWindow(int32_t windowID, GUIStyle* style, BrannocArray* options);
    static void EndGroup(BrannocString* groupName);
    static void Layout();
    static void LayoutFromEditorWindow();
    static void LayoutFreeGroup(GUILayoutGroup* toplevel);
    static void LayoutSingleGroup(GUILayoutGroup* group);
    static Rect Internal_GetWindowRect(int32_t windowID);
    static void Internal_MoveWindow(int32_t windowID, const Rect& r);
    // A new group of the class (GUILayoutGroup or derived), else ArgumentException.
    static GUILayoutGroup* CreateGUILayoutGroupInstanceOfType(BrannocClass* layoutType);
    static GUILayoutGroup* BeginLayoutGroup(GUIStyle* style, BrannocArray* options, BrannocClass* layoutType);
    static void EndLayoutGroup();
    static GUILayoutGroup* BeginLayoutArea(GUIStyle* style, BrannocClass* layoutType);
    static Rect GetRect(GUIContent* content, GUIStyle* style, BrannocArray* options);
    static Rect GetRect(float width, float height, GUIStyle* style, BrannocArray* options);
    static Rect DoGetRect(GUIContent* content, GUIStyle* style, BrannocArray* options);
    static Rect DoGetRect(float minWidth, float maxWidth, float minHeight, float maxHeight, GUIStyle* style,
                          BrannocArray* options);

    // The style that marks space entries: a default style made on first use; every access clears its
    // stretch-width flag.
    static GUIStyle* spaceStyle();
    // The space style when made, without touching it.
    static GUIStyle* PeekSpaceStyle();

    // The cache in use (its fields rebound by SelectIDList and Begin), made on first use.
    static LayoutCache* current();
    // The caches by ID; null for none.
    static LayoutCache* StoredCache(int32_t id, bool isWindow);

    static BrannocObject** s_SpaceStyle; // collector-scanned slots
    static BrannocObject** s_Current;
};

void RegisterGUILayoutUtility(BrannocImage* image);
}
