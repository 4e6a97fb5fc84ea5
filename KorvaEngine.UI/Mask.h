#pragma once

// KorvaEngine.UI.Mask: flags its graphic's renderer as a mask, clips raycasts to its rect and can hide its own
// graphic's colour.
#include "KorvaEngine.UI/Graphic.h"
#include "KorvaEngine.UI/UIBehaviour.h"

namespace KorvaEngine
{
namespace UI
{
struct Mask : EventSystems::UIBehaviour
{
    bool m_ShowMaskGraphic;
    Material* m_RenderMaterial;
    Graphic* m_Graphic;
    RectTransform* m_RectTransform;

    static BrannocClass* s_Class;
    static constexpr const char* kMenuPath = "UI/Mask";

    void Construct() { m_ShowMaskGraphic = true; }

    Ref<Graphic> graphic();
    Ref<RectTransform> rectTransform();
    bool showMaskGraphic() const { return m_ShowMaskGraphic; }
    void set_showMaskGraphic(bool value);
    bool MaskEnabled();
    void OnSiblingGraphicEnabledDisabled() { NotifyMaskStateChanged(); }
    bool IsRaycastLocationValid(const Vector2& sp, Camera* eventCamera);
    Ref<Material> GetModifiedMaterial(Material* baseMaterial);
    void NotifyMaskStateChanged();
    void ClearCachedMaterial();

    void OnEnable();
    void OnDisable();
};

void RegisterMask(BrannocImage* image);
}
}
