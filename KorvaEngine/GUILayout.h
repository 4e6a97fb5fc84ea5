#pragma once

// KorvaEngine.GUILayout: the layout options a window's fixed size needs.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct GUILayoutOption;

struct GUILayout
{
    // Options of type fixedWidth and fixedHeight with the boxed size.
    static GUILayoutOption* Width(float width);
    static GUILayoutOption* Height(float height);
};
}
