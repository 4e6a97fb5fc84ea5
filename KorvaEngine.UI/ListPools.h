#pragma once

// KorvaEngine.UI.CanvasListPool and ComponentListPool: pools of lists of canvases and of components. A list
// taken is released on every exit path; a released list comes back cleared.
#include "KorvaEngine.UI/ObjectPool.h"
#include "KorvaEngine/ScriptList.h"

namespace KorvaEngine
{
namespace UI
{
struct CanvasListPool
{
    static BrannocClass* s_Class;
    // ObjectPool<List<Canvas>>, made on first use.
    static ObjectPool* s_CanvasListPool;
    static ScriptList* Get();
    static void Release(ScriptList* list);
};

struct ComponentListPool
{
    static BrannocClass* s_Class;
    // ObjectPool<List<Component>>, made on first use.
    static ObjectPool* s_ComponentListPool;
    static ScriptList* Get();
    static void Release(ScriptList* list);
};

void RegisterListPools(BrannocImage* image);
}
}
