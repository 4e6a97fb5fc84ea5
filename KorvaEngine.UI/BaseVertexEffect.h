#pragma once

// KorvaEngine.UI.BaseVertexEffect: a component rewriting its graphic's vertices after they are made.
#include "KorvaEngine.UI/Graphic.h"
#include "KorvaEngine.UI/UIBehaviour.h"

namespace KorvaEngine
{
namespace UI
{
struct BaseVertexEffect : EventSystems::UIBehaviour
{
    Graphic* m_Graphic;

    static BrannocClass* s_Class;
    // ModifyVertices, abstract here, the virtual after those of UIBehaviour.
    static BrannocMethod* s_ModifyVertices;

    Ref<Graphic> graphic();
    void OnEnable();
    void OnDisable();
    // The graphic's vertices marked dirty when there is a graphic.
    void MarkGraphicVertices();
};

void RegisterVertexEffects(BrannocImage* image);
}
}
