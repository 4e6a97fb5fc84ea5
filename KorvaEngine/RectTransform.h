#pragma once

// KorvaEngine.RectTransform: the rectangle layout of user-interface elements, its helpers computed in script code,
// and the driven-property types of the layout system.
#include <cstdint>

#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/Transform.h"

namespace KorvaEngine
{
enum class DrivenTransformProperties : int32_t
{
    None = 0,
    AnchoredPositionX = 1 << 1,
    AnchoredPositionY = 1 << 2,
    AnchoredPositionZ = 1 << 3,
    Rotation = 1 << 4,
    ScaleX = 1 << 5,
    ScaleY = 1 << 6,
    ScaleZ = 1 << 7,
    AnchorMinX = 1 << 8,
    AnchorMinY = 1 << 9,
    AnchorMaxX = 1 << 10,
    AnchorMaxY = 1 << 11,
    SizeDeltaX = 1 << 12,
    SizeDeltaY = 1 << 13,
    PivotX = 1 << 14,
    PivotY = 1 << 15,
    AnchoredPosition = AnchoredPositionX | AnchoredPositionY,
    AnchoredPosition3D = AnchoredPosition | AnchoredPositionZ,
    AnchorMin = AnchorMinX | AnchorMinY,
    AnchorMax = AnchorMaxX | AnchorMaxY,
    Anchors = AnchorMin | AnchorMax,
    SizeDelta = SizeDeltaX | SizeDeltaY,
    Pivot = PivotX | PivotY
};

struct RectTransform : Transform
{
    enum class Edge : int32_t
    {
        Left = 0,
        Right = 1,
        Top = 2,
        Bottom = 3
    };
    // The index into a Vector2: x for horizontal, y for vertical.
    enum class Axis : int32_t
    {
        Horizontal = 0,
        Vertical = 1
    };

    static BrannocClass* s_Class;
    // The delegate type ReapplyDrivenProperties(RectTransform driven), no result.
    static BrannocClass* s_ReapplyDrivenPropertiesClass;
    // The static event's delegate field.
    static BrannocDelegate* s_ReapplyDrivenProperties;

    // The event reapplyDrivenProperties: handlers run in the order they were added.
    static void add_reapplyDrivenProperties(BrannocDelegate* value);
    static void remove_reapplyDrivenProperties(BrannocDelegate* value);
    // Called by the engine when the layout-driven properties of driven must be applied again.
    static void SendReapplyDrivenProperties(RectTransform* driven);

    // In the transform's local space.
    Rect rect();
    Vector2 anchorMin();
    void set_anchorMin(const Vector2& value);
    Vector2 anchorMax();
    void set_anchorMax(const Vector2& value);
    Vector2 anchoredPosition();
    void set_anchoredPosition(const Vector2& value);
    Vector2 sizeDelta();
    void set_sizeDelta(const Vector2& value);
    Vector2 pivot();
    void set_pivot(const Vector2& value);

    // Fill elements 0..3 of an array of Vector3 (anything shorter or null: logged, left unchanged).
    void GetLocalCorners(BrannocArray* fourCornersArray);
    void GetWorldCorners(BrannocArray* fourCornersArray);
    void SetInsetAndSizeFromParentEdge(Edge edge, float inset, float size);
    void SetSizeWithCurrentAnchors(Axis axis, float size);
    // The size of the parent's rect, (0, 0) when the parent is no live rect transform.
    Vector2 GetParentSize();

    // The internal calls.
    void INTERNAL_get_rect(Rect* value);
    void INTERNAL_get_anchorMin(Vector2* value);
    void INTERNAL_set_anchorMin(Vector2* value);
    void INTERNAL_get_anchorMax(Vector2* value);
    void INTERNAL_set_anchorMax(Vector2* value);
    void INTERNAL_get_anchoredPosition(Vector2* value);
    void INTERNAL_set_anchoredPosition(Vector2* value);
    void INTERNAL_get_sizeDelta(Vector2* value);
    void INTERNAL_set_sizeDelta(Vector2* value);
    void INTERNAL_get_pivot(Vector2* value);
    void INTERNAL_set_pivot(Vector2* value);
};

// Kept by layout components; tracking is not done here.
struct DrivenRectTransformTracker
{
    static BrannocClass* s_Class;

    void Add(Object* driver, RectTransform* rectTransform, DrivenTransformProperties drivenProperties)
    {
        (void)driver;
        (void)rectTransform;
        (void)drivenProperties;
    }
    void Clear() {}
};

void RegisterRectTransform(BrannocImage* image);
}
