#pragma once

// Stand-in until geometry jobs are built: the device's job tasks, whose scheduling and syncing do nothing.
#include <cstdint>

class GfxDevice;
struct GeometryJobInstruction;
typedef void (*GeometryJobFunc)(void* data);
typedef uint32_t GeometryJobFence;

class GeometryJobTasks
{
public:
    void ScheduleGeometryJobs(GfxDevice& device, GeometryJobFunc function, GeometryJobInstruction* instructions,
                              uint32_t count) {}
    void EndGeometryJobFrame(GfxDevice& device) {}
    void SyncGeometryJob(GfxDevice& device, GeometryJobFence fence) {}
};
