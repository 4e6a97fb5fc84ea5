/*
 * Keeps a canvas's draw items and handle slots in step while renderers attach and detach, and
 * projects item boxes to rectangles. Attaching appends to both lists, while detaching only empties
 * the slot, so the indices in other handles stay valid. Only clearing the whole canvas shortens
 * the lists.
 */
#include "Runtime/UI/CanvasData.h"

#include <cmath>

namespace UI
{
Rectf ProjectCanvasItemBounds(const MinMaxAABB& bounds, const Matrix4x4f& transform)
{
    AABB transformed;
    TransformAABB(AABB(bounds), transform, transformed);
    Vector3f low = transformed.GetMin();
    Vector3f high = transformed.GetMax();
    // A NaN in z alone also zeroes that corner's x and y. Corners (2, 3) and (10, 7) give a
    // rectangle at (2, 3) of size 8 by 4.
    if (std::isnan(low.x) || std::isnan(low.y) || std::isnan(low.z))
        low.x = low.y = 0.0f;
    if (std::isnan(high.x) || std::isnan(high.y) || std::isnan(high.z))
        high.x = high.y = 0.0f;
    return Rectf(low.x, low.y, high.x - low.x, high.y - low.y);
}

void AddCanvasRendererToCanvas(CanvasHandle* handle, CanvasData& data)
{
    // Both sizes are read before the pushes, so they are the indices of the new entries.
    handle->slotIndex = (int32_t)data.handles.size();
    handle->itemIndex = (int32_t)data.instructions.size();
    handle->data = &data;
    data.instructions.push_back(UIInstruction());
    data.handles.push_back(handle);
    data.batchDirty = true;
    data.orderDirty = true;
}

void RemoveCanvasRendererFromCanvas(CanvasHandle* handle, CanvasData& data)
{
    if (handle->IsAttached())
    {
        const int32_t slot = handle->slotIndex;
        if (slot >= 0 && (size_t)slot < data.handles.size() && data.handles[slot] == handle)
            data.handles[slot] = nullptr;
        handle->Reset();
    }
    data.batchDirty = true;
    data.orderDirty = true;
}

void ClearCanvasData(CanvasData& data)
{
    for (size_t i = 0; i < data.handles.size(); ++i)
    {
        CanvasHandle* handle = data.handles[i];
        // A handle that has since been attached to other data keeps its state.
        if (handle != nullptr && handle->data == &data)
            handle->Reset();
    }
    data.handles.resize_uninitialized(0);
    data.instructions.resize_uninitialized(0);
}

void DestroyCanvasData(CanvasData& data)
{
    ClearCanvasData(data);
    data.handles.clear();
    data.instructions.clear();
}
}
