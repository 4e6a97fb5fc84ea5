#pragma once

// Vertex data produced on worker threads straight into mapped device buffers. The device maps each job's range,
// hands the pointer to the job through the first word of its data and runs it; syncing a job (or the end of the
// frame) waits for it and unmaps.
#include <cstddef>
#include <cstdint>

#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Utilities/UniqueIDGenerator.h"
#include "Runtime/Utilities/dynamic_array.h"

class GfxDevice;
class VertexBuffer;

typedef JobFunc GeometryJobFunc;

// The leading part of every geometry job's data: the mapped destination, or null when it could not be mapped
// (the job must then do nothing).
struct GeometryJobData
{
    void* outputVertexData;
};

struct GeometryJobInstruction
{
    UniqueSmallID jobID; // its low 24 bits are the slot
    void* data;          // starts with a GeometryJobData
    VertexBuffer* vertexBuffer;
    size_t offset;
    size_t size;
};

struct GeometryJobTask
{
    VertexBuffer* mappedVertexBuffer = nullptr; // null: the slot holds no mapping
    size_t mappedSize = 0;
    JobFence fence;
};

class GeometryJobTasks
{
public:
    GeometryJobTasks();
    ~GeometryJobTasks();

    void ScheduleGeometryJobs(GfxDevice& device, GeometryJobFunc function, const GeometryJobInstruction* instructions,
                              uint32_t count, bool useIndirectBuffer);
    // Waits for the slot's job and unmaps its buffer; nothing for a slot out of range or idle.
    void SyncGeometryJob(GfxDevice& device, uint32_t slot);
    // Syncs every slot in order.
    void EndGeometryJobFrame(GfxDevice& device);

    size_t GetSlotCount() const { return m_Tasks.size(); }
    size_t GetReservedSlotCount() const { return m_Tasks.capacity(); }
    bool IsSlotMapped(uint32_t slot) const { return slot < m_Tasks.size() && m_Tasks[slot].mappedVertexBuffer; }

private:
    dynamic_array<GeometryJobTask> m_Tasks;
};
