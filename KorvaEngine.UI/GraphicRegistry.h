#pragma once

// KorvaEngine.UI.GraphicRegistry: which graphics belong to which canvas.
#include "KorvaEngine.UI/IndexedSet.h"
#include "KorvaEngine/Canvas.h"

namespace KorvaEngine
{
namespace UI
{
struct Graphic;

struct GraphicRegistry : BrannocObject
{
    BrannocObject* m_Graphics; // Dictionary<Canvas, IndexedSet<Graphic>>

    static BrannocClass* s_Class;
    static GraphicRegistry* s_Instance;
    static ScriptList* s_EmptyList; // List<Graphic>, always empty

    static GraphicRegistry* instance();
    // Nothing for a null or destroyed canvas.
    static void RegisterGraphicForCanvas(Canvas* c, Graphic* graphic);
    // Nothing for a null or destroyed canvas; an emptied set stays.
    static void UnregisterGraphicForCanvas(Canvas* c, Graphic* graphic);
    // The canvas's IndexedSet<Graphic>, or the shared empty List<Graphic>.
    static BrannocObject* GetGraphicsForCanvas(Canvas* canvas);
    // The canvas's set; null when it has none.
    static Collections::IndexedSet* GraphicsOf(Canvas* canvas);
};
}
}
