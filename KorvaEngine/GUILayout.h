#pragma once

// KorvaEngine.GUILayout: controls placed by the automatic layout, and the size options. Each control takes its
// rectangle from GUILayoutUtility (recorded in the layout event, handed back in the others) and draws through GUI.
#include "KorvaEngine/Geometry.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct GUIContent;
struct GUILayoutOption;
struct GUIStyle;

struct GUILayout
{
    // Options: fixedWidth, fixedHeight and maxWidth with the boxed size.
    static GUILayoutOption* Width(float width);
    static GUILayoutOption* Height(float height);
    static GUILayoutOption* MaxWidth(float maxWidth);

    // options: a GUILayoutOption[] or null. Label and Button use the current skin's styles.
    static void Label(BrannocString* text, BrannocArray* options);
    static void DoLabel(GUIContent* content, GUIStyle* style, BrannocArray* options);
    static bool Button(BrannocString* text, BrannocArray* options);
    static bool DoButton(GUIContent* content, GUIStyle* style, BrannocArray* options);
    // Height(pixels) in a vertical group, Width(pixels) in a horizontal one, with the space style.
    static void Space(float pixels);

    static void BeginHorizontal(BrannocArray* options);
    // A box is drawn for a style other than the empty style or a content other than the empty content.
    static void BeginHorizontal(GUIContent* content, GUIStyle* style, BrannocArray* options);
    static void EndHorizontal();
    static void BeginVertical(BrannocArray* options);
    static void BeginVertical(GUIStyle* style, BrannocArray* options);
    // A box is drawn only for a style other than the empty style.
    static void BeginVertical(GUIContent* content, GUIStyle* style, BrannocArray* options);
    static void EndVertical();

    // A free group at the screen rectangle, clipped, its inside starting at (0, 0).
    static void BeginArea(const Rect& screenRect);
    static void BeginArea(const Rect& screenRect, GUIContent* content, GUIStyle* style);
    static void EndArea();
};

void RegisterGUILayout(BrannocImage* image);
}
