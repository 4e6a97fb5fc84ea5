#pragma once

// KorvaEngine.UI.Shadow: a copy of the graphic's vertices moved and tinted behind it.
#include "KorvaEngine.UI/BaseVertexEffect.h"
#include "KorvaEngine/ScriptList.h"

namespace KorvaEngine
{
namespace UI
{
struct Shadow : BaseVertexEffect
{
    Color m_EffectColor;
    Vector2 m_EffectDistance;
    bool m_UseGraphicAlpha;

    static BrannocClass* s_Class;
    static constexpr float kMaxEffectDistance = 600.0f;
    static constexpr const char* kMenuPath = "UI/Effects/Shadow";

    void Construct();

    void set_effectColor(const Color& value);
    void set_effectDistance(const Vector2& value);
    void set_useGraphicAlpha(bool value);

    // Shadows the vertices start..end - 1 in place and appends their unshifted copies.
    void ApplyShadow(ScriptList* verts, const Color32& color, int32_t start, int32_t end, float x, float y);
    void ModifyVerticesShadow(ScriptList* verts);
};

}
}
