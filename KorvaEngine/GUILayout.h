#pragma once

// KorvaEngine.GUILayout: the layout options a window's fixed size needs. No option record exists yet: both give
// null (no option).
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct GUILayout
{
    static BrannocObject* Width(float width);
    static BrannocObject* Height(float height);
};
}
