/*
 * Runs jobs that fill mapped vertex buffers, keeping one task slot per job index. Scheduling maps
 * the range, passes the pointer through the job's data and starts the job; syncing waits on the
 * slot's fence and then unmaps. Slots are reused, and a range stays mapped until its slot is
 * synced, by the slot's next job or at the end of the frame at the latest.
 */
#include "Runtime/GfxDevice/GeometryJobs.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Jobs/JobBatchDispatcher.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
const size_t kInitialSlots = 64;
const size_t kSlotsPerSchedule = 128;
const int kGeometryJobBatchSize = 64;
}

GeometryJobTasks::GeometryJobTasks()
    : m_Tasks(kMemGfxDevice)
{
    m_Tasks.reserve(kInitialSlots);
}

GeometryJobTasks::~GeometryJobTasks()
{
}

void GeometryJobTasks::ScheduleGeometryJobs(GfxDevice& device, GeometryJobFunc function,
                                            const GeometryJobInstruction* instructions, uint32_t count,
                                            bool useIndirectBuffer)
{
    if (m_Tasks.capacity() < kSlotsPerSchedule)
        m_Tasks.reserve(kSlotsPerSchedule);

    JobBatchDispatcher dispatcher(0, kGeometryJobBatchSize);
    for (uint32_t i = 0; i < count; ++i)
    {
        const GeometryJobInstruction& instruction = instructions[i];
        if (instruction.data == nullptr)
        {
            ErrorString("Geometry job without data");
            continue;
        }
        // IDs that differ only above the low 24 bits share a slot: 0x02000005 and 0x01000005 both
        // give 5.
        const uint32_t slot = instruction.jobID & kUniqueSmallIDIndexMask;
        if (slot >= m_Tasks.size())
            m_Tasks.resize_initialized(slot + 1, GeometryJobTask());
        // A slot still holding an earlier job is settled first, so that job is never left running unwaited.
        SyncGeometryJob(device, slot);

        // Taken after the resize above, since growing can move the array.
        GeometryJobTask& task = m_Tasks[slot];
        void* mapped = device.BeginWriteVertices(instruction.vertexBuffer, instruction.offset, instruction.size);
        if (mapped != nullptr)
        {
            task.mappedVertexBuffer = instruction.vertexBuffer;
            task.mappedSize = instruction.size;
        }
        // Set before scheduling, as the job may start at once. A null pointer is passed on too,
        // and the job still runs.
        static_cast<GeometryJobData*>(instruction.data)->outputVertexData = mapped;
        dispatcher.ScheduleJobDependsInternal(task.fence, function, instruction.data, JobFence());
    }
}

void GeometryJobTasks::SyncGeometryJob(GfxDevice& device, uint32_t slot)
{
    if (slot >= m_Tasks.size())
        return;
    GeometryJobTask& task = m_Tasks[slot];
    // The fence is waited for even when nothing was mapped: the job still runs and reads its data.
    if (task.fence.HasGroup())
        CompleteFenceInternal(task.fence);
    if (task.mappedVertexBuffer == nullptr)
        return;
    // Unmapping has to follow the wait, because the job writes into this memory. Clearing the
    // fields then keeps a repeated sync from unmapping twice.
    device.EndWriteVertices(task.mappedVertexBuffer, task.mappedSize);
    task.mappedVertexBuffer = nullptr;
    task.mappedSize = 0;
}

void GeometryJobTasks::EndGeometryJobFrame(GfxDevice& device)
{
    for (size_t slot = 0; slot < m_Tasks.size(); ++slot)
        SyncGeometryJob(device, (uint32_t)slot);
}
