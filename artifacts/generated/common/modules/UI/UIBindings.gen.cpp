// Internal-call bindings of KorvaEngine.Canvas, CanvasGroup, CanvasRenderer and RectTransformUtility.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Runtime/UI/RectTransformUtil.h"
#include "Runtime/UI/UIVertex.h"

namespace
{
typedef uint8_t ScriptingBool;

template<class T>
T* CanvasBindingCachedPtr(ScriptingObject* wrapper)
{
    return static_cast<T*>(static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(wrapper)));
}

// Vertices from element 0 of a script array of UIVertex, or null for an empty upload (the address is never formed
// for a null or empty array).
const UI::UIVertex* CanvasBindingVertices(ScriptingArray* array, int count)
{
    if (array == nullptr || count <= 0)
        return nullptr;
    return static_cast<const UI::UIVertex*>(scripting_array_element_ptr(array, 0, sizeof(UI::UIVertex)));
}
}

// KorvaEngine.Canvas

int Canvas_Get_Custom_PropRenderMode(ReadOnlyScriptingObjectOfType<UI::Canvas> self)
{
    return self.GetReference().GetRenderMode();
}

ScriptingBool Canvas_Get_Custom_PropIsRootCanvas(ReadOnlyScriptingObjectOfType<UI::Canvas> self)
{
    return self.GetReference().GetParentCanvas() == nullptr ? 1 : 0;
}

ScriptingObject* Canvas_Get_Custom_PropWorldCamera(ReadOnlyScriptingObjectOfType<UI::Canvas> self)
{
    return Scripting::ScriptingWrapperFor(self.GetReference().GetRootCanvas()->GetCamera());
}

float Canvas_Get_Custom_PropScaleFactor(ReadOnlyScriptingObjectOfType<UI::Canvas> self)
{
    return self.GetReference().GetScaleFactor();
}

void Canvas_Set_Custom_PropScaleFactor(ReadOnlyScriptingObjectOfType<UI::Canvas> self, float value)
{
    self.GetReference().SetScaleFactor(value);
}

float Canvas_Get_Custom_PropReferencePixelsPerUnit(ReadOnlyScriptingObjectOfType<UI::Canvas> self)
{
    return self.GetReference().GetReferencePixelsPerUnit();
}

void Canvas_Set_Custom_PropReferencePixelsPerUnit(ReadOnlyScriptingObjectOfType<UI::Canvas> self, float value)
{
    self.GetReference().SetReferencePixelsPerUnit(value);
}

ScriptingBool Canvas_Get_Custom_PropPixelPerfect(ReadOnlyScriptingObjectOfType<UI::Canvas> self)
{
    return self.GetReference().GetPixelPerfect() ? 1 : 0;
}

int Canvas_Get_Custom_PropRenderOrder(ReadOnlyScriptingObjectOfType<UI::Canvas> self)
{
    UI::Canvas& canvas = self.GetReference();
    UI::CanvasManager* manager = UI::GetCanvasManager();
    return manager != nullptr ? manager->GetRenderOrder(&canvas) : 0;
}

int Canvas_Get_Custom_PropSortingOrder(ReadOnlyScriptingObjectOfType<UI::Canvas> self)
{
    return (int)(int16_t)self.GetReference().GetSortingOrder();
}

int Canvas_Get_Custom_PropSortingLayerID(ReadOnlyScriptingObjectOfType<UI::Canvas> self)
{
    return self.GetReference().GetSortingLayerID();
}

ScriptingObject* Canvas_CUSTOM_GetDefaultCanvasMaterial()
{
    return Scripting::ScriptingWrapperFor(UI::GetDefaultUIMaterial());
}

ScriptingObject* Canvas_CUSTOM_GetDefaultCanvasTextMaterial()
{
    return Scripting::ScriptingWrapperFor(UI::GetDefaultUITextMaterial());
}

// KorvaEngine.CanvasGroup

ScriptingBool CanvasGroup_Get_Custom_PropInteractable(ReadOnlyScriptingObjectOfType<UI::CanvasGroup> self)
{
    return self.GetReference().GetInteractable() ? 1 : 0;
}

ScriptingBool CanvasGroup_Get_Custom_PropBlocksRaycasts(ReadOnlyScriptingObjectOfType<UI::CanvasGroup> self)
{
    return self.GetReference().GetBlocksRaycasts() ? 1 : 0;
}

ScriptingBool CanvasGroup_Get_Custom_PropIgnoreParentGroups(ReadOnlyScriptingObjectOfType<UI::CanvasGroup> self)
{
    return self.GetReference().GetIgnoreParentGroups() ? 1 : 0;
}

// KorvaEngine.CanvasRenderer

void CanvasRenderer_CUSTOM_INTERNAL_CALL_SetColor(ReadOnlyScriptingObjectOfType<UI::CanvasRenderer> self,
                                                  const ColorRGBAf* color)
{
    self.GetReference().SetColor(*color);
}

ColorRGBAf CanvasRenderer_CUSTOM_GetColor(ReadOnlyScriptingObjectOfType<UI::CanvasRenderer> self)
{
    return self.GetReference().GetColor();
}

void CanvasRenderer_Set_Custom_PropIsMask(ReadOnlyScriptingObjectOfType<UI::CanvasRenderer> self,
                                          ScriptingBool value)
{
    self.GetReference().SetIsMask(value != 0);
}

void CanvasRenderer_CUSTOM_SetMaterial(ReadOnlyScriptingObjectOfType<UI::CanvasRenderer> self,
                                       ReadOnlyScriptingObjectOfType<Korva::Material> material,
                                       ReadOnlyScriptingObjectOfType<Texture> texture)
{
    self.GetReference().SetMaterial(material.GetPtr(), texture.GetPtr());
}

void CanvasRenderer_CUSTOM_SetVerticesInternal(ReadOnlyScriptingObjectOfType<UI::CanvasRenderer> self,
                                               ScriptingObject* vertices)
{
    UI::CanvasRenderer& renderer = self.GetReference();
    if (vertices == nullptr)
    {
        renderer.SetVertices(nullptr, 0);
        return;
    }
    ScriptingClass* listClass = scripting_object_get_class(vertices);
    ScriptingField* itemsField = Scripting::BackingArrayFieldForListOfT(listClass);
    ScriptingField* sizeField = scripting_class_get_field_from_name(listClass, "_size");
    if (itemsField == nullptr || sizeField == nullptr)
    {
        renderer.SetVertices(nullptr, 0);
        return;
    }
    ScriptingArray* items = nullptr;
    int32_t count = 0;
    std::memcpy(&items, reinterpret_cast<char*>(vertices) + scripting_field_get_offset(itemsField), sizeof(items));
    std::memcpy(&count, reinterpret_cast<char*>(vertices) + scripting_field_get_offset(sizeField), sizeof(count));
    // A count the backing array cannot hold is never read past the array.
    const int length = items != nullptr ? (int)std::min<size_t>(scripting_array_length(items), 0x7fffffff) : 0;
    count = std::clamp(count, 0, length);
    renderer.SetVertices(CanvasBindingVertices(items, count), count);
}

void CanvasRenderer_CUSTOM_SetVerticesInternalArray(ReadOnlyScriptingObjectOfType<UI::CanvasRenderer> self,
                                                    ScriptingArray* vertices, int32_t size)
{
    UI::CanvasRenderer& renderer = self.GetReference();
    const int length = vertices != nullptr ? (int)std::min<size_t>(scripting_array_length(vertices), 0x7fffffff) : 0;
    // A negative size uploads nothing, as size 0 does.
    const int count = std::clamp(size, 0, length);
    renderer.SetVertices(CanvasBindingVertices(vertices, count), count);
}

void CanvasRenderer_CUSTOM_Clear(ReadOnlyScriptingObjectOfType<UI::CanvasRenderer> self)
{
    self.GetReference().Clear();
}

int CanvasRenderer_Get_Custom_PropAbsoluteDepth(ReadOnlyScriptingObjectOfType<UI::CanvasRenderer> self)
{
    UI::CanvasRenderer& renderer = self.GetReference();
    return renderer.GetPrimaryHandle().IsAttached() ? renderer.GetAbsoluteDepth() : -1;
}

// KorvaEngine.RectTransformUtility

ScriptingBool RectTransformUtility_CUSTOM_INTERNAL_CALL_RectangleContainsScreenPoint(ScriptingObject* rect,
                                                                                     const Vector2f* screenPoint,
                                                                                     ScriptingObject* cam)
{
    return UI::PointInRectangle(*screenPoint, CanvasBindingCachedPtr<UI::RectTransform>(rect),
                                CanvasBindingCachedPtr<Camera>(cam))
               ? 1
               : 0;
}

void RectTransformUtility_CUSTOM_INTERNAL_CALL_PixelAdjustPoint(const Vector2f* point, ScriptingObject* elementTransform,
                                                                ScriptingObject* canvas, Vector2f* output)
{
    *output = UI::PixelAdjustPoint(*point, CanvasBindingCachedPtr<Transform>(elementTransform),
                                   CanvasBindingCachedPtr<UI::Canvas>(canvas));
}

Rectf RectTransformUtility_CUSTOM_PixelAdjustRect(ScriptingObject* rectTransform, ScriptingObject* canvas)
{
    return UI::PixelAdjustRect(CanvasBindingCachedPtr<UI::RectTransform>(rectTransform),
                               CanvasBindingCachedPtr<UI::Canvas>(canvas));
}

#define KORVA_REGISTER(CLASS, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." #CLASS "::" #METHOD, (const void*)&FUNCTION); \
    }

KORVA_REGISTER(Canvas, get_renderMode, Canvas_Get_Custom_PropRenderMode)
KORVA_REGISTER(Canvas, get_isRootCanvas, Canvas_Get_Custom_PropIsRootCanvas)
KORVA_REGISTER(Canvas, get_worldCamera, Canvas_Get_Custom_PropWorldCamera)
KORVA_REGISTER(Canvas, get_scaleFactor, Canvas_Get_Custom_PropScaleFactor)
KORVA_REGISTER(Canvas, set_scaleFactor, Canvas_Set_Custom_PropScaleFactor)
KORVA_REGISTER(Canvas, get_referencePixelsPerUnit, Canvas_Get_Custom_PropReferencePixelsPerUnit)
KORVA_REGISTER(Canvas, set_referencePixelsPerUnit, Canvas_Set_Custom_PropReferencePixelsPerUnit)
KORVA_REGISTER(Canvas, get_pixelPerfect, Canvas_Get_Custom_PropPixelPerfect)
KORVA_REGISTER(Canvas, get_renderOrder, Canvas_Get_Custom_PropRenderOrder)
KORVA_REGISTER(Canvas, get_sortingOrder, Canvas_Get_Custom_PropSortingOrder)
KORVA_REGISTER(Canvas, get_sortingLayerID, Canvas_Get_Custom_PropSortingLayerID)
KORVA_REGISTER(Canvas, GetDefaultCanvasMaterial, Canvas_CUSTOM_GetDefaultCanvasMaterial)
KORVA_REGISTER(Canvas, GetDefaultCanvasTextMaterial, Canvas_CUSTOM_GetDefaultCanvasTextMaterial)
KORVA_REGISTER(CanvasGroup, get_interactable, CanvasGroup_Get_Custom_PropInteractable)
KORVA_REGISTER(CanvasGroup, get_blocksRaycasts, CanvasGroup_Get_Custom_PropBlocksRaycasts)
KORVA_REGISTER(CanvasGroup, get_ignoreParentGroups, CanvasGroup_Get_Custom_PropIgnoreParentGroups)
KORVA_REGISTER(CanvasRenderer, INTERNAL_CALL_SetColor, CanvasRenderer_CUSTOM_INTERNAL_CALL_SetColor)
KORVA_REGISTER(CanvasRenderer, GetColor, CanvasRenderer_CUSTOM_GetColor)
KORVA_REGISTER(CanvasRenderer, set_isMask, CanvasRenderer_Set_Custom_PropIsMask)
KORVA_REGISTER(CanvasRenderer, SetMaterial, CanvasRenderer_CUSTOM_SetMaterial)
KORVA_REGISTER(CanvasRenderer, SetVerticesInternal, CanvasRenderer_CUSTOM_SetVerticesInternal)
KORVA_REGISTER(CanvasRenderer, SetVerticesInternalArray, CanvasRenderer_CUSTOM_SetVerticesInternalArray)
KORVA_REGISTER(CanvasRenderer, Clear, CanvasRenderer_CUSTOM_Clear)
KORVA_REGISTER(CanvasRenderer, get_absoluteDepth, CanvasRenderer_Get_Custom_PropAbsoluteDepth)
KORVA_REGISTER(RectTransformUtility, INTERNAL_CALL_RectangleContainsScreenPoint,
               RectTransformUtility_CUSTOM_INTERNAL_CALL_RectangleContainsScreenPoint)
KORVA_REGISTER(RectTransformUtility, INTERNAL_CALL_PixelAdjustPoint,
               RectTransformUtility_CUSTOM_INTERNAL_CALL_PixelAdjustPoint)
KORVA_REGISTER(RectTransformUtility, PixelAdjustRect, RectTransformUtility_CUSTOM_PixelAdjustRect)
#undef KORVA_REGISTER
