#pragma once

// KorvaEngine.UI.MaskableGraphic: a graphic that draws with a stencil copy of its material below enabled masks.
#include <cstdint>

#include "KorvaEngine.UI/Graphic.h"

namespace KorvaEngine
{
namespace UI
{
struct MaskableGraphic : Graphic
{
    bool m_Maskable;
    Material* m_MaskMaterial;
    bool m_IncludeForMasking;
    int32_t m_StencilValue;
    bool m_ShouldRecalculate;

    static BrannocClass* s_Class;
    // ParentMaskStateChanged, the virtual after those of Graphic.
    static BrannocMethod* s_ParentMaskStateChanged;
    // At most this many enabled masks count.
    static constexpr int32_t kMaxStencilDepth = 8;

    void Construct();

    bool maskable() const { return m_Maskable; }
    void set_maskable(bool value);
    void ParentMaskStateChanged();
    void ClearMaskMaterial();

    // MaskableGraphic's own versions of the virtuals it overrides.
    Ref<Material> materialMaskable();
    void SetMaterialDirtyMaskable();
    void ParentMaskStateChangedBase();
    void OnEnableMaskable();
    void OnDisableMaskable();
    void OnTransformParentChangedMaskable();

    // Number of levels above the graphic holding an enabled mask, at most 8.
    int32_t GetStencilForGraphic();
    void UpdateInternalState();
};

void RegisterMaskableGraphic(BrannocImage* image);
}
}
