/*
 * Declares a drawable element whose overridable behaviour goes through a method table instead of
 * C++ virtual functions. Callers use the plain names such as SetVerticesDirty or Rebuild, which
 * dispatch through the graphic's class so that a derived override is reached; the versions ending
 * in Base are what this class itself supplies for those slots. Each instance holds its own dirty
 * flags, callbacks and tween runner, while the class pointer, default material, white texture and
 * vertex list pool are static and shared by all graphics.
 */
#pragma once

// KorvaEngine.UI.Graphic: the abstract base of drawable UI elements. A change marks the graphic dirty and queues
// it in the canvas update registry; its PreRender rebuild hands vertices and material to the canvas renderer on
// its object.
#include <cstdint>

#include "KorvaEngine.UI/CanvasUpdate.h"
#include "KorvaEngine.UI/ObjectPool.h"
#include "KorvaEngine.UI/TweenRunner.h"
#include "KorvaEngine.UI/UIBehaviour.h"
#include "KorvaEngine/Canvas.h"
#include "KorvaEngine/ScriptList.h"
#include "KorvaEngine/Shader.h"
#include "KorvaEngine/Sprite.h"

namespace KorvaEngine
{
namespace UI
{
struct Graphic : EventSystems::UIBehaviour
{
    Material* m_Material;
    Color m_Color;
    RectTransform* m_RectTransform;
    CanvasRenderer* m_CanvasRender;
    Canvas* m_Canvas;
    // Separate from m_MaterialDirty, so geometry and material can be pending independently of each
    // other.
    bool m_VertsDirty;
    bool m_MaterialDirty;
    // Layout has a callback but, unlike vertices and material, no dirty flag in this struct.
    BrannocDelegate* m_OnDirtyLayoutCallback; // KorvaAction
    BrannocDelegate* m_OnDirtyVertsCallback;
    BrannocDelegate* m_OnDirtyMaterialCallback;
    CoroutineTween::TweenRunner* m_ColorTweenRunner;

    static BrannocClass* s_Class;
    static Material* s_DefaultUI;
    static Texture2D* s_WhiteTexture;
    static ObjectPool* s_VboPool; // of List<UIVertex>
    // Vertex lists handed out by the pool hold at least this many vertices.
    static constexpr int32_t kVboCapacity = 300;

    // The virtual methods after those of UIBehaviour, in order.
    enum Slot
    {
        // Slots count up from 0 here to 16 for kRaycast, which makes kSlotCount 17. The order has
        // to match the class's virtual method order, so inserting or moving an entry shifts every
        // slot after it.
        kRebuild,
        kTransform,
        kIsDestroyed,
        kSetAllDirty,
        kSetLayoutDirty,
        kSetVerticesDirty,
        kSetMaterialDirty,
        kDefaultMaterial,
        kGetMaterial,
        kSetMaterial,
        kMaterialForRendering,
        kMainTexture,
        kUpdateGeometry,
        kUpdateMaterial,
        kOnFillVBO,
        kSetNativeSize,
        kRaycast,
        kSlotCount
    };
    // Indexed by Slot; an entry added before kSlotCount enlarges the array by itself.
    static BrannocMethod* s_Slots[kSlotCount];

    void Construct();

    // Properties.
    static Ref<Material> defaultGraphicMaterial();
    Color color() const { return m_Color; }
    void set_color(const Color& value);
    Ref<RectTransform> rectTransform();
    Ref<Canvas> canvas();
    Ref<CanvasRenderer> canvasRenderer();
    int32_t depth();
    static ObjectPool* VboPool();

    // Virtual calls through the graphic's class.
    void SetAllDirty();
    void SetLayoutDirty();
    void SetVerticesDirty();
    void SetMaterialDirty();
    Ref<Material> defaultMaterial();
    Ref<Material> material();
    void set_material(Material* value);
    Ref<Material> materialForRendering();
    Ref<Texture> mainTexture();
    void Rebuild(CanvasUpdate update);
    void UpdateGeometry();
    void UpdateMaterial();
    void OnFillVBO(ScriptList* vbo);
    void SetNativeSize();
    bool Raycast(const Vector2& sp, Camera* eventCamera);

    // Graphic's own versions of them.
    void SetAllDirtyBase();
    // Calling a Base version directly bypasses any derived override; use the plain name unless
    // that is the intent.
    void SetLayoutDirtyBase();
    void SetVerticesDirtyBase();
    void SetMaterialDirtyBase();
    Ref<Material> materialBase();
    void set_materialBase(Material* value);
    Ref<Material> materialForRenderingBase();
    void RebuildBase(CanvasUpdate update);
    void UpdateGeometryBase();
    void UpdateMaterialBase();
    void OnFillVBOBase(ScriptList* vbo);
    bool RaycastBase(const Vector2& sp, Camera* eventCamera);

    void CacheCanvas();
    Vector2 PixelAdjustPoint(const Vector2& point);
    Rect GetPixelAdjustedRect();
    // Forwards with useRGB set to true, so passing useAlpha as false still leaves the red, green
    // and blue channels selected.
    void CrossFadeColor(const Color& targetColor, float duration, bool ignoreTimeScale, bool useAlpha)
    {
        CrossFadeColor(targetColor, duration, ignoreTimeScale, useAlpha, true);
    }
    void CrossFadeColor(const Color& targetColor, float duration, bool ignoreTimeScale, bool useAlpha, bool useRGB);
    void CrossFadeAlpha(float alpha, float duration, bool ignoreTimeScale);
    // CreateColorFromAlpha(0.5f) gives (0, 0, 0, 0.5). The zero channels are black, not
    // "unchanged", so only the alpha of the result is meaningful as a fade target.
    static Color CreateColorFromAlpha(float alpha) { return Color(0.0f, 0.0f, 0.0f, alpha); }
    void RegisterDirtyLayoutCallback(BrannocDelegate* action);
    void UnregisterDirtyLayoutCallback(BrannocDelegate* action);
    void RegisterDirtyVerticesCallback(BrannocDelegate* action);
    void UnregisterDirtyVerticesCallback(BrannocDelegate* action);
    void RegisterDirtyMaterialCallback(BrannocDelegate* action);
    void UnregisterDirtyMaterialCallback(BrannocDelegate* action);

    // The overridden UIBehaviour hooks.
    void OnEnable();
    // These hooks occupy slots inherited from UIBehaviour, which is why Slot has no entries for
    // them.
    void OnDisable();
    void OnRectTransformDimensionsChange();
    void OnBeforeTransformParentChanged();
    void OnTransformParentChanged();
    void OnDidApplyAnimationProperties();

private:
    void NotifySiblings();
};
}
}
