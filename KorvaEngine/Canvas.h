#pragma once

// The canvas user interface as scripts see it: the UIVertex record, the Canvas, CanvasGroup and CanvasRenderer
// wrappers, the per-frame willRenderCanvases event, and RectTransformUtility's screen-point helpers.
#include <cstdint>

#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/Color.h"
#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/MathTypes.h"
#include "KorvaEngine/RectTransform.h"
#include "KorvaEngine/Shader.h"

namespace KorvaEngine
{
// One vertex of user-interface geometry (60 bytes, the engine's layout).
struct UIVertex
{
    static BrannocClass* s_Class;

    Vector3 position;
    Vector3 normal;
    Color32 color;
    Vector2 uv0;
    Vector2 uv1;
    Vector4 tangent;

    static Color32 s_DefaultColor;
    static Vector4 s_DefaultTangent;
    static UIVertex simpleVert;
    // Sets the three statics in the order they are declared.
    static void StaticConstructor();
};
static_assert(sizeof(UIVertex) == 60, "UIVertex is the 60-byte record");

// A List<UIVertex> in the runtime's layout.
struct UIVertexList : BrannocObject
{
    BrannocArray* _items;
    int32_t _size;
    int32_t _version;

    static UIVertexList* New();
    int32_t Count() const { return _size; }
    void Add(const UIVertex& vertex);
    void Clear();
    UIVertex& At(int32_t index);
};

struct Canvas : Behaviour
{
    enum class RenderMode : int32_t
    {
        ScreenSpaceOverlay = 0,
        ScreenSpaceCamera = 1,
        WorldSpace = 2
    };

    static BrannocClass* s_Class;
    // Canvas.WillRenderCanvases: Invoke(), no result.
    static BrannocClass* s_WillRenderCanvasesClass;
    static BrannocDelegate* willRenderCanvases;

    static void add_willRenderCanvases(BrannocDelegate* value);
    static void remove_willRenderCanvases(BrannocDelegate* value);
    // Called by the engine once per frame before canvases are batched.
    static void SendWillRenderCanvases();
    static void ForceUpdateCanvases();

    RenderMode renderMode();
    bool isRootCanvas();
    Ref<Camera> worldCamera();
    float scaleFactor();
    void set_scaleFactor(float value);
    float referencePixelsPerUnit();
    void set_referencePixelsPerUnit(float value);
    bool pixelPerfect();
    int32_t renderOrder();
    int32_t sortingOrder();
    int32_t sortingLayerID();
    static Ref<Material> GetDefaultCanvasMaterial();
    static Ref<Material> GetDefaultCanvasTextMaterial();
};

// The interface of components that filter where a raycast may hit an element.
struct ICanvasRaycastFilter
{
    static BrannocClass* s_Class;
    // IsRaycastLocationValid(Vector2 sp, Camera eventCamera) -> bool.
    static BrannocMethod* s_IsRaycastLocationValid;
    // Calls the filter's own implementation.
    static bool IsRaycastLocationValid(BrannocObject* filter, const Vector2& sp, Camera* eventCamera);
};

struct CanvasGroup : Behaviour
{
    static BrannocClass* s_Class;

    bool interactable();
    bool blocksRaycasts();
    bool ignoreParentGroups();
    // blocksRaycasts, whatever the point and camera.
    bool IsRaycastLocationValid(const Vector2& sp, Camera* eventCamera);
};

struct CanvasRenderer : Component
{
    static BrannocClass* s_Class;

    void SetColor(const Color& color);
    static void INTERNAL_CALL_SetColor(CanvasRenderer* self, Color* color);
    Color GetColor();
    void set_isMask(bool value);
    // Either may be null.
    void SetMaterial(Material* material, Texture* texture);
    // A list above 65535 entries is logged and cleared before the upload.
    void SetVertices(UIVertexList* vertices);
    // A size above 65535 is logged and uploads nothing; at most the array's length is uploaded.
    void SetVertices(BrannocArray* vertices, int32_t size);
    void SetVerticesInternal(BrannocObject* vertices);
    void SetVerticesInternalArray(BrannocArray* vertices, int32_t size);
    void Clear();
    // -1 when the renderer belongs to no canvas.
    int32_t absoluteDepth();
};

struct RectTransformUtility
{
    static BrannocClass* s_Class;
    // Four Vector3 made by the static constructor.
    static BrannocArray* s_Corners;
    static void StaticConstructor();

    static bool RectangleContainsScreenPoint(RectTransform* rect, const Vector2& screenPoint, Camera* cam);
    static bool INTERNAL_CALL_RectangleContainsScreenPoint(RectTransform* rect, Vector2* screenPoint, Camera* cam);
    static Vector2 PixelAdjustPoint(const Vector2& point, Transform* elementTransform, Canvas* canvas);
    static void PixelAdjustPoint(const Vector2& point, Transform* elementTransform, Canvas* canvas, Vector2& output);
    static void INTERNAL_CALL_PixelAdjustPoint(Vector2* point, Transform* elementTransform, Canvas* canvas,
                                               Vector2* output);
    static Rect PixelAdjustRect(RectTransform* rectTransform, Canvas* canvas);
    static Ray ScreenPointToRay(Camera* cam, const Vector2& screenPos);
    static bool ScreenPointToWorldPointInRectangle(RectTransform* rect, const Vector2& screenPoint, Camera* cam,
                                                   Vector3& worldPoint);
    static bool ScreenPointToLocalPointInRectangle(RectTransform* rect, const Vector2& screenPoint, Camera* cam,
                                                   Vector2& localPoint);
    static void FlipLayoutOnAxis(RectTransform* rect, int32_t axis, bool keepPositioning, bool recursive);
    static void FlipLayoutAxes(RectTransform* rect, bool keepPositioning, bool recursive);
    static Vector2 GetTransposed(const Vector2& input) { return Vector2(input.y, input.x); }
};

void RegisterCanvas(BrannocImage* image);
}
