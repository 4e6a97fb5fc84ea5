#pragma once

// A device's own index and vertex buffer records: made and entered into the device's list of live buffers,
// taken out of it and freed.
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"

inline void LinkDeviceBuffer(GfxDevice& device, IndexBuffer* buffer)
{
    device.OnCreateIndexBuffer(buffer);
}
inline void LinkDeviceBuffer(GfxDevice& device, VertexBuffer* buffer)
{
    device.OnCreateVertexBuffer(buffer);
}
inline void UnlinkDeviceBuffer(GfxDevice& device, IndexBuffer* buffer)
{
    device.OnDeleteIndexBuffer(buffer);
}
inline void UnlinkDeviceBuffer(GfxDevice& device, VertexBuffer* buffer)
{
    device.OnDeleteVertexBuffer(buffer);
}

template<class Record>
Record* NewDeviceBuffer(GfxDevice& device)
{
    Record* record = KORVA_NEW(Record, kMemGfxDevice)();
    LinkDeviceBuffer(device, record);
    return record;
}

// Nothing for null.
template<class Record, class Buffer>
void DeleteDeviceBuffer(GfxDevice& device, Buffer* buffer)
{
    if (buffer == nullptr)
        return;
    UnlinkDeviceBuffer(device, buffer);
    Record* record = static_cast<Record*>(buffer);
    KORVA_DELETE(record, kMemGfxDevice);
}
