/*
 * Tests vertex buffer ranges that are filled by jobs on worker threads. Scheduling maps each
 * instruction's range, puts the destination at the front of the job's data and starts the job; a
 * sync or the end of the frame waits for it, unmaps the range and retires the id. FillJob fills
 * its range with one byte value and reports through flags. The tests compare the recorded map and
 * unmap calls, the flags and the buffer's bytes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
struct Latch
{
    std::atomic<bool> open{ false };
    void Wait() const
    {
        while (!open.load())
            sched_yield();
    }
};

// Shared between the test thread and a worker, hence the atomic flags. They also make the struct
// uncopyable, so an array of it is built at full size, and the pointers handed to the jobs stay
// good.
struct FillJobData
{
    GeometryJobData output; // first: receives the mapped destination
    uint8_t value = 0;
    size_t size = 0;
    const Latch* latch = nullptr;
    std::atomic<bool> started{ false };
    std::atomic<bool> finished{ false };
    std::atomic<bool> sawNull{ false };
};

// Reports the start before waiting on the latch, so a test can tell that the job is running, and
// the finish after the write, so that whoever sees it also sees the bytes. A null destination is
// recorded and not written.
void FillJob(void* userData, unsigned)
{
    FillJobData* data = static_cast<FillJobData*>(userData);
    data->started = true;
    if (data->latch != nullptr)
        data->latch->Wait();
    if (data->output.outputVertexData == nullptr)
        data->sawNull = true;
    else
        std::memset(data->output.outputVertexData, data->value, data->size);
    data->finished = true;
}

// The job tests run on their own queue of three workers, whatever the machine's core count.
class GeometryJobsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CreateJobQueue(3);
        m_Device = new RecordingGfxDevice();
        SetGfxDevice(m_Device);
        m_Buffer = m_Device->CreateVertexBuffer();
        m_Device->UpdateVertexBuffer(m_Buffer, kGfxBufferModeDynamic, kGfxBufferLabelDefault, 1024, nullptr, 0);
        m_Device->ClearCalls();
    }
    void TearDown() override
    {
        // Running jobs write into the buffer, so they are settled before it is deleted; the queue,
        // made first, goes last.
        m_Device->EndGeometryJobFrame();
        m_Device->DeleteVertexBuffer(m_Buffer);
        SetGfxDevice(nullptr);
        delete m_Device;
        DestroyJobQueue();
    }

    // Gives the data and the instruction the same size, so the job's fill stays inside the mapped
    // range. The instruction keeps a pointer to data, which must outlive the job.
    GeometryJobInstruction Instruction(UniqueSmallID id, FillJobData& data, size_t offset, size_t size, uint8_t value)
    {
        data.size = size;
        data.value = value;
        GeometryJobInstruction instruction;
        instruction.jobID = id;
        instruction.data = &data;
        instruction.vertexBuffer = m_Buffer;
        instruction.offset = offset;
        instruction.size = size;
        return instruction;
    }

    std::vector<std::string> EndWrites() const
    {
        std::vector<std::string> out;
        // 16 is the length of the name, so the arguments are not compared; the calls stay in
        // recorded order.
        for (const std::string& call : m_Device->Calls())
            if (call.compare(0, 16, "EndWriteVertices") == 0)
                out.push_back(call);
        return out;
    }

    RecordingGfxDevice* m_Device = nullptr;
    VertexBuffer* m_Buffer = nullptr;
};

TEST_F(GeometryJobsTest, SyncWaitsUnmapsAndRetiresTheId)
{
    const UniqueSmallID id = m_Device->CreateGeometryJobID();
    FillJobData data;
    // Covers bytes 100 to 119; the neighbours 99 and 120 are checked to stay zero.
    GeometryJobInstruction instruction = Instruction(id, data, 100, 20, 7);
    m_Device->ScheduleGeometryJobsInternal(FillJob, &instruction, 1);
    EXPECT_EQ(m_Device->CountOf("BeginWriteVertices(ptr, 100, 20)"), 1u);

    m_Device->SyncGeometryJob(id);
    EXPECT_TRUE(data.finished);
    EXPECT_EQ(EndWrites(), std::vector<std::string>{ "EndWriteVertices(ptr, 20)" });
    EXPECT_FALSE(m_Device->IsGeometryJobLive(id));
    const std::vector<uint8_t>& bytes = RecordingGfxDevice::BufferBytes(m_Buffer);
    EXPECT_EQ(bytes[99], 0);
    EXPECT_EQ(bytes[100], 7);
    EXPECT_EQ(bytes[119], 7);
    EXPECT_EQ(bytes[120], 0);

    // Already synced, or never made: nothing.
    m_Device->SyncGeometryJob(id);
    m_Device->SyncGeometryJob(0x12345);
    EXPECT_EQ(EndWrites().size(), 1u);
}

TEST_F(GeometryJobsTest, EndOfFrameSyncsSlotsInOrderThenRetiresEveryId)
{
    UniqueSmallID ids[3];
    for (UniqueSmallID& id : ids)
        id = m_Device->CreateGeometryJobID();
    FillJobData data[3];
    // Scheduled last slot first; unmapped by slot.
    GeometryJobInstruction instructions[3];
    // Slots 0, 1 and 2 get 16, 32 and 48 bytes, so the size in each unmap call tells its slot. The
    // first instruction is slot 2: offset 128, 48 bytes.
    for (int i = 0; i < 3; ++i)
        instructions[i] = Instruction(ids[2 - i], data[2 - i], 64 * (2 - i), 16 * (3 - i), 1);
    m_Device->ScheduleGeometryJobsInternal(FillJob, instructions, 3);

    m_Device->EndGeometryJobFrame();
    std::vector<std::string> expected;
    for (int slot = 0; slot < 3; ++slot)
        expected.push_back("EndWriteVertices(ptr, " + std::to_string(16 * (slot + 1)) + ")");
    EXPECT_EQ(EndWrites(), expected);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(data[i].finished);
        EXPECT_FALSE(m_Device->IsGeometryJobLive(ids[i]));
        EXPECT_FALSE(m_Device->GetGeometryJobTasks().IsSlotMapped((uint32_t)i));
    }
}

TEST_F(GeometryJobsTest, SlotsGrowWithIdleSlotsBetween)
{
    // A table separate from the device's, so that ids with a chosen slot and generation can be
    // written by hand.
    GeometryJobTasks tasks;
    EXPECT_GE(tasks.GetReservedSlotCount(), 64u);
    FillJobData data;
    GeometryJobInstruction instruction = Instruction(0x03000005, data, 0, 8, 1); // generation 3, slot 5
    tasks.ScheduleGeometryJobs(*m_Device, FillJob, &instruction, 1, false);
    EXPECT_GE(tasks.GetReservedSlotCount(), 128u);
    // One more than the highest slot used; slots 0 to 4 exist but hold nothing.
    ASSERT_EQ(tasks.GetSlotCount(), 6u);
    for (uint32_t slot = 0; slot < 5; ++slot)
        EXPECT_FALSE(tasks.IsSlotMapped(slot));
    EXPECT_TRUE(tasks.IsSlotMapped(5));

    // Scheduling into a slot that still holds a job settles that job first.
    FillJobData again;
    GeometryJobInstruction second = Instruction(0x04000005, again, 8, 8, 2);
    m_Device->ClearCalls();
    tasks.ScheduleGeometryJobs(*m_Device, FillJob, &second, 1, false);
    EXPECT_TRUE(data.finished);
    ASSERT_GE(m_Device->Calls().size(), 2u);
    // The old range is unmapped before the new one is mapped.
    EXPECT_EQ(m_Device->Calls()[0], "EndWriteVertices(ptr, 8)");
    EXPECT_EQ(m_Device->Calls()[1], "BeginWriteVertices(ptr, 8, 8)");

    // An instruction without data is refused, not mapped.
    FillJobData unused;
    GeometryJobInstruction empty = Instruction(0x00000002, unused, 0, 8, 3);
    empty.data = nullptr;
    m_Device->ClearCalls();
    {
        LogRecorder log;
        tasks.ScheduleGeometryJobs(*m_Device, FillJob, &empty, 1, false);
        EXPECT_EQ(log.Count("Geometry job without data"), 1u);
    }
    EXPECT_EQ(m_Device->CountOf("BeginWriteVertices"), 0u);

    // TearDown only ends the device's own table, so this one is settled here, while the job data
    // above still exists.
    tasks.EndGeometryJobFrame(*m_Device);
    EXPECT_FALSE(tasks.IsSlotMapped(5));
    EXPECT_EQ(RecordingGfxDevice::BufferBytes(m_Buffer)[8], 2);
}

TEST_F(GeometryJobsTest, JobsOnWorkersWriteTheirOwnRanges)
{
    // 12 x 80 = 960 bytes fit the 1024-byte buffer, which leaves byte 960 to show a write past the
    // last range.
    const int kJobs = 12;
    const size_t kRange = 80;
    std::vector<UniqueSmallID> ids;
    std::vector<FillJobData> data(kJobs);
    std::vector<GeometryJobInstruction> instructions;
    for (int i = 0; i < kJobs; ++i)
    {
        ids.push_back(m_Device->CreateGeometryJobID());
        // Values start at 1, so a range that no job wrote, still zero, cannot match.
        instructions.push_back(Instruction(ids.back(), data[i], i * kRange, kRange, (uint8_t)(i + 1)));
    }
    m_Device->ScheduleGeometryJobsInternal(FillJob, instructions.data(), kJobs);
    m_Device->EndGeometryJobFrame();

    EXPECT_EQ(EndWrites().size(), (size_t)kJobs);
    const std::vector<uint8_t>& bytes = RecordingGfxDevice::BufferBytes(m_Buffer);
    for (int i = 0; i < kJobs; ++i)
    {
        EXPECT_FALSE(m_Device->GetGeometryJobTasks().IsSlotMapped((uint32_t)(ids[i] & kUniqueSmallIDIndexMask)));
        for (size_t b = 0; b < kRange; ++b)
            ASSERT_EQ(bytes[i * kRange + b], i + 1) << "job " << i << " byte " << b;
    }
    EXPECT_EQ(bytes[kJobs * kRange], 0);
}

// A job whose range could not be mapped gets a null destination and is not unmapped, but is still waited for: its
// caller may free the job's data once the sync returns.
TEST_F(GeometryJobsTest, AJobWithoutAMappingIsStillWaitedFor)
{
    for (bool endOfFrame : { false, true })
    {
        SCOPED_TRACE(endOfFrame ? "end of frame" : "sync");
        // Set before scheduling, because that is when the range is mapped.
        m_Device->SetVertexLockFails(true);
        m_Device->ClearCalls();
        Latch latch;
        FillJobData data;
        data.latch = &latch;
        const UniqueSmallID id = m_Device->CreateGeometryJobID();
        GeometryJobInstruction instruction = Instruction(id, data, 0, 16, 1);
        m_Device->ScheduleGeometryJobsInternal(FillJob, &instruction, 1);

        // Opens the latch from another thread, since this one is held in the sync until the job
        // ends. It waits for the start, so the job has begun before it is let go.
        std::thread opener([&] {
            while (!data.started)
                sched_yield();
            latch.open = true;
        });
        if (endOfFrame)
            m_Device->EndGeometryJobFrame();
        else
            m_Device->SyncGeometryJob(id);
        // Read before the join: once the sync has returned, the job must already be done.
        EXPECT_TRUE(data.finished);
        // The thread refers to latch and data, which end with this pass of the loop.
        opener.join();

        EXPECT_TRUE(data.sawNull);
        EXPECT_TRUE(EndWrites().empty());
        EXPECT_FALSE(m_Device->IsGeometryJobLive(id));
        m_Device->SetVertexLockFails(false);
    }
}
}
