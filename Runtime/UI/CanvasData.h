#pragma once

// The draw items of one canvas and the handles by which canvas renderers find theirs.
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/UI/UIVertex.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace Korva
{
class Material;
}

namespace UI
{
struct CanvasData;

// How an item is drawn: plainly, as a stencil mask, or as the item that closes a mask.
enum MaskMode
{
    kMaskModeNone = 0,
    kMaskModeMask = 1,
    kMaskModeUnmask = 2
};

// One draw item. The vertices belong to the renderer.
struct UIInstruction
{
    PPtr<Korva::Material> material;
    int texture = 0;
    int32_t sortIndex = 0;
    Matrix4x4f transform;
    MinMaxAABB localBounds;
    Rectf canvasRect;
    ColorRGBAf color = ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f);
    float inheritedAlpha = 1.0f;
    const UIVertex* vertices = nullptr;
    int32_t vertexCount = 0;
    int32_t maskMode = kMaskModeNone;
    bool isNestedCanvas = false;
};

// Where a renderer's item lives; detached: (null, -1, -1, -1).
struct CanvasHandle
{
    CanvasData* data = nullptr;
    int32_t itemIndex = -1;
    int32_t slotIndex = -1;
    int32_t eventIndex = -1;

    bool IsAttached() const { return data != nullptr; }
    void Reset()
    {
        data = nullptr;
        itemIndex = -1;
        slotIndex = -1;
        eventIndex = -1;
    }
};

// Owned by each canvas: the items in draw order and one handle slot per attached handle (null once removed).
struct CanvasData
{
    Matrix4x4f rootWorldToLocal = Matrix4x4f::identity;
    dynamic_array<CanvasHandle*> handles;
    dynamic_array<UIInstruction> instructions;
    bool batchDirty = false;
    bool orderDirty = false;
};

// The rectangle on the root canvas's plane of local bounds placed by an item transform; a NaN corner (as the empty
// box gives) puts that corner's x and y at 0.
Rectf ProjectCanvasItemBounds(const MinMaxAABB& bounds, const Matrix4x4f& transform);

// Appends an item with its initial values for the handle and marks the data dirty.
void AddCanvasRendererToCanvas(CanvasHandle* handle, CanvasData& data);
// Empties the handle's slot (the slot stays) and resets the handle; marks the data dirty in any case.
void RemoveCanvasRendererFromCanvas(CanvasHandle* handle, CanvasData& data);
// Resets the handles that point here and empties both lists, keeping their storage.
void ClearCanvasData(CanvasData& data);
// ClearCanvasData, then frees both lists.
void DestroyCanvasData(CanvasData& data);
}
