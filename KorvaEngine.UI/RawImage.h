#pragma once

// KorvaEngine.UI.RawImage: a maskable graphic drawing a texture, or a part of it, as one quad over its rect.
#include "KorvaEngine.UI/MaskableGraphic.h"

namespace KorvaEngine
{
namespace UI
{
struct RawImage : MaskableGraphic
{
    Texture* m_Texture;
    Rect m_UVRect;

    static BrannocClass* s_Class;
    static constexpr const char* kMenuPath = "UI/Raw Image";

    void Construct();

    Ref<Texture> texture() { return Ref<Texture>(m_Texture); }
    void set_texture(Texture* value);
    Rect uvRect() const { return m_UVRect; }
    void set_uvRect(const Rect& value);

    // The overridden virtuals.
    Ref<Texture> mainTextureRaw();
    void SetNativeSizeRaw();
    void OnFillVBORaw(ScriptList* vbo);
};

void RegisterRawImage(BrannocImage* image);
}
}
