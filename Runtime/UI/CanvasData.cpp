#include "Runtime/UI/CanvasData.h"

namespace UI
{
void AddCanvasRendererToCanvas(CanvasHandle* handle, CanvasData& data)
{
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
