/*
 * Tests the worker side of GI: a thread group that runs task processors, managers that allocate
 * systems through the kit, an update manager that queues commands and solves in passes, and the
 * material update of albedo textures. Queued commands take effect at FlushCommands or at the start
 * of an Update, so most checks compare the state before and after one of these. The kit log, the
 * injected failures and the kit allocator are shared by the whole process, so tests that touch
 * them put them back. Cores and workspaces belong to the tests and have to outlive the systems
 * made from them.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Platform/GIKit/EnlightenUpdateManager.h"
#include "Platform/GIKit/ScopedKitAllocator.h"
#include "Runtime/GI/Enlighten/HLRTManager.h"
#include "Runtime/GI/Enlighten/HLRTThreadGroup.h"
#include "Runtime/Threads/Thread.h"

// Inside the kit's namespace rather than a using-directive: the kit's names must not reach other test files.
namespace Enlighten
{
namespace
{
// Returns the captured lines that begin with prefix, in order. A search with rfind from position 0
// can match only at the start, so it works as a starts-with test.
std::vector<std::string> ConsoleLines(const LogCapture& log, const std::string& prefix)
{
    std::vector<std::string> lines;
    for (const LogCapture::Line& line : log.Lines())
        if (line.text.rfind(prefix, 0) == 0)
            lines.push_back(line.text);
    return lines;
}

// The same filter over the kit's own log, which keeps growing until ClearKitLog; clear it before
// the step to be examined.
std::vector<std::string> KitLines(const std::string& prefix)
{
    std::vector<std::string> lines;
    for (const std::string& line : GetKitLog())
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    return lines;
}

// What a processor saw on its worker.
struct ProcessorRecord
{
    // Set by the test before a pass; the fields below are results.
    double sleepSeconds = 0.0;
    // Written last by the worker. The store is atomic, so a thread that reads true here also sees
    // the fields written before it.
    std::atomic<bool> done{ false };
    Thread::ThreadID thread{};
    // Linux limits a thread name to 16 bytes with its terminator, and the 15 letters of
    // EnlightenWorker just fit.
    char name[16] = {};
    std::chrono::steady_clock::time_point finished;
};

// Runs on a worker thread and leaves the checking to the test, which reads the record once Run has
// returned.
void RecordingProcessor(TaskProcessor&, void* userData)
{
    ProcessorRecord* record = static_cast<ProcessorRecord*>(userData);
    record->thread = Thread::GetCurrentThreadID();
    pthread_getname_np(pthread_self(), record->name, sizeof(record->name));
    // Sleeping before the time is taken makes finished mark the end of the work, so it can be
    // compared with the moment Run returned.
    Thread::Sleep(record->sleepSeconds);
    record->finished = std::chrono::steady_clock::now();
    record->done = true;
}

// A kit allocator that fails blocks with one tag and remembers what it was asked.
class TagFailingAllocator : public Geo::AnsiAllocator
{
public:
    // The request is recorded before it is refused, so a failed allocation shows up in the lists
    // too. A null tag is recorded as well but never refused.
    void* AllocateTagged(size_t size, size_t alignment, const char* tag) override
    {
        tags.push_back(tag != nullptr ? tag : "");
        alignments.push_back(alignment);
        if (tag != nullptr && failTag == tag)
            return nullptr;
        return Allocate(size, alignment);
    }
    // Compared with the whole tag, not with a prefix of it.
    std::string failTag;
    // Grows in step with alignments, so one index means the same request in both lists.
    std::vector<std::string> tags;
    std::vector<size_t> alignments;
};
}

TEST(HLRTThreadGroupTest, RunWaitsForTheSlowestWorkerAndEachProcessorRunsOnItsOwnWorker)
{
    LogCapture log;
    HLRTThreadGroup* group = HLRTThreadGroup::Create(3);
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(3, group->GetNumThreads());
    // Create only fixes the number of workers; the threads come with Init.
    EXPECT_EQ(nullptr, group->GetThread(0));
    group->Init();

    ProcessorRecord records[3];
    records[0].sleepSeconds = 0.001;
    records[1].sleepSeconds = 0.005;
    records[2].sleepSeconds = 0.020;
    TaskProcessor processors[3] = { TaskProcessor(RecordingProcessor, &records[0], 0),
                                    TaskProcessor(RecordingProcessor, &records[1], 1),
                                    TaskProcessor(RecordingProcessor, &records[2], 2) };
    const auto start = std::chrono::steady_clock::now();
    group->Run(processors, L"ignored");
    const auto returned = std::chrono::steady_clock::now();
    for (ProcessorRecord& record : records)
    {
        ASSERT_TRUE(record.done);
        // Run may not return before a worker is done, so no finish time can lie after it.
        EXPECT_LE(record.finished, returned);
        EXPECT_STREQ("EnlightenWorker", record.name);
        // The calling thread only waits and takes none of the processors itself.
        EXPECT_FALSE(Thread::EqualsCurrentThreadID(record.thread));
    }
    // The longest sleep is 0.020 s, so a shorter time would mean that Run had not waited for that
    // worker.
    EXPECT_GE(returned - start, std::chrono::milliseconds(20));
    EXPECT_FALSE(pthread_equal(records[0].thread, records[1].thread));
    EXPECT_FALSE(pthread_equal(records[1].thread, records[2].thread));
    // The first two comparisons do not rule out that the first and last processor shared a thread.
    EXPECT_FALSE(pthread_equal(records[0].thread, records[2].thread));
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_NE(nullptr, group->GetThread(i));
        EXPECT_STREQ("EnlightenWorker", group->GetThread(i)->GetName());
        EXPECT_EQ(1, (int)group->GetThread(i)->GetPriority());
        EXPECT_EQ(1, processors[i].GetTasksRun());
    }

    // A second pass on the same threads.
    for (ProcessorRecord& record : records)
    {
        record.done = false;
        record.sleepSeconds = 0.0;
    }
    // Copied, because the second pass overwrites the record.
    Thread::ThreadID first = records[0].thread;
    group->Run(processors, nullptr);
    EXPECT_TRUE(records[0].done && records[1].done && records[2].done);
    // Processor 0 lands on the same thread as before, so the threads outlive a pass and are used
    // again.
    EXPECT_TRUE(pthread_equal(first, records[0].thread));

    const std::vector<std::string> setup = ConsoleLines(log, "Setting up");
    // One setup line for two passes: the threads are started in Init, not in Run.
    ASSERT_EQ(1u, setup.size());
    EXPECT_EQ("Setting up 3 worker threads for Enlighten.\n", setup[0]);
    const std::vector<std::string> priorities = ConsoleLines(log, "  Thread -> id: ");
    ASSERT_EQ(3u, priorities.size());
    for (const std::string& line : priorities)
        EXPECT_NE(std::string::npos, line.find(" -> priority: 1 \n")) << line;
    group->Release();
}

// The group is never given a pass here, so its workers have to stop while they are still waiting
// for their first work.
TEST(HLRTThreadGroupTest, ShutdownOfAnIdleGroupAndInitOnARunningGroup)
{
    LogCapture log;
    HLRTThreadGroup* group = HLRTThreadGroup::Create(2);
    group->Init();
    const Thread* before = group->GetThread(0);
    ASSERT_NE(nullptr, before);
    // Init on a running group stops the old threads first, then starts new ones.
    group->Init();
    // One setup line for each of the two Init calls, which shows that the second really started
    // new threads.
    EXPECT_EQ(2u, ConsoleLines(log, "Setting up 2 worker threads").size());
    ASSERT_NE(nullptr, group->GetThread(1));

    ProcessorRecord records[2];
    TaskProcessor processors[2] = { TaskProcessor(RecordingProcessor, &records[0], 0),
                                    TaskProcessor(RecordingProcessor, &records[1], 1) };
    group->Shutdown();
    EXPECT_EQ(nullptr, group->GetThread(0));
    EXPECT_EQ(nullptr, group->GetThread(1));
    EXPECT_FALSE(records[0].done || records[1].done);
    EXPECT_EQ(0, processors[0].GetTasksRun());
    // Shutdown twice and releasing a stopped group are both fine.
    group->Shutdown();
    group->Release();
}

// A refused block comes back to the caller as a null pointer, from Create as well as from
// AllocateSystem, and the live count at the end shows that nothing was left allocated on either
// path.
TEST(HLRTManagerTest, AllocationThroughTheKitAllocator)
{
    TagFailingAllocator allocator;
    // The allocator is a local, so it has to be taken out again before the test ends, or later kit
    // calls would use a destroyed object.
    Geo::SetMemoryAllocator(&allocator);
    UpdateManagerProperties properties;
    allocator.failTag = "HLRTManager (properties)";
    EXPECT_EQ(nullptr, HLRTManager::Create(properties));
    ASSERT_FALSE(allocator.tags.empty());
    // The refused block is also the last one asked for, so Create stops there.
    EXPECT_EQ("HLRTManager (properties)", allocator.tags.back());
    EXPECT_EQ(4u, allocator.alignments.back());

    allocator.failTag.clear();
    HLRTManager* manager = HLRTManager::Create(properties);
    ASSERT_NE(nullptr, manager);
    RadSystemCore* core = CreateRadSystemCore(2, 2);
    // Marks the next request, so tags[before] is the first block AllocateSystem asks for, however
    // many Create needed.
    const size_t before = allocator.tags.size();
    BaseSystem* system = manager->AllocateSystem(core, nullptr, nullptr, 1);
    ASSERT_NE(nullptr, system);
    ASSERT_GT(allocator.tags.size(), before);
    // The tag is learned from a call that succeeds and then used to make the same call fail.
    const std::string systemTag = allocator.tags[before];
    EXPECT_EQ(4u, allocator.alignments[before]);
    DeleteKitObject(system);
    allocator.failTag = systemTag;
    EXPECT_EQ(nullptr, manager->AllocateSystem(core, nullptr, nullptr, 1));
    // The manager and the core were made while this allocator was set, so both are freed before it
    // is taken out.
    manager->Release();
    DeleteRadSystemCore(core);
    Geo::SetMemoryAllocator(nullptr);
    EXPECT_EQ(0, allocator.GetLiveCount());
}

// ---- the update manager

class UpdateManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Log lines or failures left by an earlier test would otherwise change the results of this
        // one.
        ClearKitLog();
        SetInjectedFailures(0);
    }
    void TearDown() override
    {
        // The manager goes first, because its systems were made from the cores and workspaces
        // freed below.
        if (m_Manager != nullptr)
            m_Manager->Release();
        for (RadSystemCore* core : m_Cores)
            DeleteRadSystemCore(core);
        for (InputWorkspace* workspace : m_Workspaces)
            DeleteInputWorkspace(workspace);
        for (RadProbeSetCore* core : m_ProbeCores)
            DeleteRadProbeSetCore(core);
        SetInjectedFailures(0);
        ClearKitLog();
    }

    // Call this once per test and before NewSystem, which allocates through m_Manager. TearDown
    // releases only the manager made last.
    MultithreadCpuUpdateManager& Manager(IThreadGroup* group = nullptr)
    {
        UpdateManagerProperties properties;
        properties.m_ThreadGroup = group;
        m_Manager = MultithreadCpuUpdateManager::Create(properties);
        return *m_Manager;
    }

    // A 2 × 1 system: texel 0 shows an upward point at the origin, texel 1 a downward one.
    BaseSystem* NewSystem(u32 id)
    {
        RadSystemCore* core = CreateRadSystemCore(2, 1);
        // The id becomes part of the GUID, so two systems in one test need different ids, or the
        // second add is refused.
        core->m_Guid = GeoGuid::Create(id, 0, 0, 1);
        core->m_EnvironmentResolution = 8;
        core->m_TexelPoints[0] = 0;
        core->m_TexelPoints[1] = 1;
        InputWorkspace* workspace = CreateInputWorkspace(2);
        workspace->m_Points[0] = { { 0, 0, 0 }, { 0, 1, 0 } };
        workspace->m_Points[1] = { { 0, 0, 0 }, { 0, -1, 0 } };
        // Both are recorded before the system is allocated, so TearDown frees them even if that
        // fails.
        m_Cores.push_back(core);
        m_Workspaces.push_back(workspace);
        return m_Manager->AllocateSystem(core, workspace, nullptr, 1);
    }

    InputLight DownwardSun(float intensity = 1.0f)
    {
        InputLight light;
        // Fields that are not set below are zero, not left with whatever the stack held.
        std::memset(&light, 0, sizeof(light));
        light.m_Type = kInputLightDirectional;
        light.m_Enabled = 1;
        // Light travelling down the y axis reaches a surface with normal +y in full and one with
        // normal -y not at all.
        light.m_Direction[1] = -1.0f;
        light.m_Color[0] = light.m_Color[1] = light.m_Color[2] = intensity;
        return light;
    }

    MultithreadCpuUpdateManager* m_Manager = nullptr;
    std::vector<RadSystemCore*> m_Cores;
    std::vector<InputWorkspace*> m_Workspaces;
    std::vector<RadProbeSetCore*> m_ProbeCores;
};

// Queueing six commands must have no visible effect: no log line, and no system found. After the
// flush the log lists them in the order they were queued.
TEST_F(UpdateManagerTest, CommandsRunInOrderAtFlushAndHasAnswersFromTheExecutedState)
{
    MultithreadCpuUpdateManager& manager = Manager();
    BaseSystem* a = NewSystem(1);
    const GeoGuid guidA = a->GetId();
    const GeoGuid unknown = GeoGuid::Create(99, 0, 0, 0);
    const GeoGuid environment = GeoGuid::Create(0, 0, 8, 0);
    const GeoGuid light = GeoGuid::Create(7, 7, 7, 7);
    ASSERT_TRUE(manager.EnqueueAddSystem(a));
    // Names the system by GUID while its add is still pending, which works because the add runs
    // first.
    ASSERT_TRUE(manager.EnqueueSetObjectParameter(guidA, &BaseSystem::SetEmissiveEnvironment, environment));
    // The manager does not hold this GUID. The command is accepted and logged all the same, and
    // those behind it still run.
    ASSERT_TRUE(manager.EnqueueRemoveSystem(unknown, 0));
    ASSERT_TRUE(manager.EnqueueUpdateLight(light, DownwardSun(), true, false, 0, 1));
    ASSERT_TRUE(manager.EnqueueSetAllUpdateCounters(-1));
    ASSERT_TRUE(manager.EnqueueSetDoFullSolveNextFrame());
    EXPECT_FALSE(manager.HasSystem(guidA));
    EXPECT_TRUE(GetKitLog().empty());
    EXPECT_EQ(6u, manager.GetNumPendingCommands());

    manager.FlushCommands();
    const std::vector<std::string> expected = {
        "AddSystem " + Geo::GuidToString(guidA),
        "SetObjectParameter " + Geo::GuidToString(guidA),
        "RemoveSystem " + Geo::GuidToString(unknown),
        "UpdateLight " + Geo::GuidToString(light),
        "SetAllUpdateCounters -1",
        "SetDoFullSolveNextFrame",
    };
    EXPECT_EQ(expected, GetKitLog());
    EXPECT_TRUE(manager.HasSystem(guidA));
    EXPECT_EQ(environment, a->GetEmissiveEnvironment());
    EXPECT_EQ(-1, manager.GetAllUpdateCounters());
    EXPECT_TRUE(manager.GetDoFullSolveNextFrame());
    EXPECT_EQ(1u, manager.GetNumLights());
    EXPECT_EQ(0u, manager.GetNumPendingCommands());
}

TEST_F(UpdateManagerTest, AddsAndRemovals)
{
    MultithreadCpuUpdateManager& manager = Manager();
    // Null is refused when it is queued, so the caller learns of it from the return value without
    // a flush.
    EXPECT_FALSE(manager.EnqueueAddSystem(nullptr));
    EXPECT_FALSE(manager.EnqueueAddProbeSet(nullptr));
    EXPECT_FALSE(manager.EnqueueAddCubeMap(nullptr));

    BaseSystem* first = NewSystem(5);
    const GeoGuid guid = first->GetId();
    ASSERT_TRUE(manager.EnqueueAddSystem(first));
    // A second object with the GUID: refused while the first add is pending and once it ran.
    BaseSystem* twin = m_Manager->AllocateSystem(m_Cores.back(), m_Workspaces.back(), nullptr, 1);
    // The refusal leaves twin with the test, which is why it can be offered again later.
    EXPECT_FALSE(manager.EnqueueAddSystem(twin));
    manager.FlushCommands();
    EXPECT_FALSE(manager.EnqueueAddSystem(twin));

    // Remove, flush, add again: the same GUID in one frame.
    ClearKitLog();
    manager.EnqueueRemoveSystem(guid, 0);
    manager.FlushCommands();
    EXPECT_FALSE(manager.HasSystem(guid));
    EXPECT_TRUE(manager.EnqueueAddSystem(twin));
    manager.FlushCommands();
    EXPECT_TRUE(manager.HasSystem(guid));
    // The GUID now leads to the new object and no longer to the first.
    EXPECT_EQ(twin, manager.FindObject(guid, (BaseSystem*)nullptr));
    const std::vector<std::string> expected = { "RemoveSystem " + Geo::GuidToString(guid),
                                                "AddSystem " + Geo::GuidToString(guid) };
    EXPECT_EQ(expected, GetKitLog());

    // Without a flush a remove and an add of a present GUID: the add is refused.
    manager.EnqueueRemoveSystem(guid, 0);
    BaseSystem* third = m_Manager->AllocateSystem(m_Cores.back(), m_Workspaces.back(), nullptr, 1);
    // The GUID counts as present until the queued removal has run. The removal stays queued and
    // takes twin out at the flush below.
    EXPECT_FALSE(manager.EnqueueAddSystem(third));
    // The manager did not take the refused system, so the test deletes it.
    DeleteKitObject(third);
    manager.FlushCommands();
    EXPECT_FALSE(manager.HasSystem(guid));
}

TEST_F(UpdateManagerTest, InjectedFailuresAndWorkerProperties)
{
    MultithreadCpuUpdateManager& manager = Manager();
    RadSystemCore* core = CreateRadSystemCore(1, 1);
    m_Cores.push_back(core);
    RadProbeSetCore* probeCore = CreateRadProbeSetCore(1);
    m_ProbeCores.push_back(probeCore);
    float coefficients[12] = {};

    EXPECT_EQ(nullptr, manager.AllocateSystem(nullptr, nullptr, nullptr, 1));
    EXPECT_EQ(nullptr, manager.AllocateProbeSet(nullptr, false, nullptr, 4, coefficients));
    struct Case
    {
        u32 failure;
        // The expected results, in the order in which the loop makes the calls.
        bool systemAllocates, systemAdds, probeAllocates, probeAdds, propertiesSend;
    };
    // A failed allocation makes the add fail too, since the loop then queues null. That is why the
    // kFailAllocateSystem row has false in both system columns, while kFailAddSystem has it only
    // in the second.
    const Case cases[] = {
        { 0, true, true, true, true, true },
        { kFailAllocateSystem, false, false, true, true, true },
        { kFailAddSystem, true, false, true, true, true },
        { kFailAllocateProbeSet, true, true, false, false, true },
        { kFailAddProbeSet, true, true, true, false, true },
        { kFailSetWorkerProperties, true, true, true, true, false },
    };
    UpdateManagerWorkerProperties properties;
    properties.m_BounceScale = 0.5f;
    properties.m_SolveTimeBudget = 0.2f;
    for (const Case& c : cases)
    {
        SetInjectedFailures(c.failure);
        BaseSystem* system = manager.AllocateSystem(core, nullptr, nullptr, 1);
        EXPECT_EQ(c.systemAllocates, system != nullptr) << c.failure;
        EXPECT_EQ(c.systemAdds, manager.EnqueueAddSystem(system)) << c.failure;
        BaseProbeSet* probeSet = manager.AllocateProbeSet(probeCore, false, nullptr, 4, coefficients);
        EXPECT_EQ(c.probeAllocates, probeSet != nullptr) << c.failure;
        EXPECT_EQ(c.probeAdds, manager.EnqueueAddProbeSet(probeSet)) << c.failure;
        EXPECT_EQ(c.propertiesSend, manager.EnqueueSetWorkerProperties(properties)) << c.failure;
        // The rows share one core and one probe core, and so the same GUIDs. Without these
        // removals the next row's adds would be refused as duplicates.
        manager.EnqueueRemoveSystem(core->m_Guid, 0);
        manager.EnqueueRemoveProbeSet(probeCore->m_Guid, 0);
        manager.FlushCommands();
        // An object that was made but not accepted still belongs to the test. One that was
        // accepted is left to the manager and must not be freed here.
        if (system != nullptr && !c.systemAdds)
            DeleteKitObject(system);
        if (probeSet != nullptr && !c.probeAdds)
            probeSet->Release();
    }
    SetInjectedFailures(0);
    // The last row's send was refused, so the values read back come from the rows before it.
    EXPECT_EQ(0.5f, manager.GetWorkerProperties().m_BounceScale);
    EXPECT_EQ(0.2f, manager.GetWorkerProperties().m_SolveTimeBudget);
}

TEST_F(UpdateManagerTest, PassesSolveOnTheWorkersAndNothingRunsWithoutObjects)
{
    // Not initialised here: the manager starts the group itself when a pass first needs it.
    HLRTThreadGroup* group = HLRTThreadGroup::Create(3);
    MultithreadCpuUpdateManager& manager = Manager(group);
    manager.Update();
    EXPECT_EQ(0u, manager.GetPassCount());
    // The group is started on the first pass only.
    EXPECT_EQ(nullptr, group->GetThread(0));

    BaseSystem* a = NewSystem(1);
    BaseSystem* b = NewSystem(2);
    RadProbeSetCore* probeCore = CreateRadProbeSetCore(1);
    probeCore->m_Guid = GeoGuid::Create(3, 0, 0, 0);
    m_ProbeCores.push_back(probeCore);
    float coefficients[12] = {};
    BaseProbeSet* probeSet = manager.AllocateProbeSet(probeCore, false, nullptr, 4, coefficients);
    ASSERT_TRUE(manager.EnqueueAddSystem(a));
    ASSERT_TRUE(manager.EnqueueAddSystem(b));
    ASSERT_TRUE(manager.EnqueueAddProbeSet(probeSet));
    manager.EnqueueUpdateLight(GeoGuid::Create(9, 0, 0, 0), DownwardSun(2.0f), true, false, 0, 1);
    ClearKitLog();
    // There is no FlushCommands before this. Update runs the four queued commands itself, so the
    // pass already sees both systems, the probe set and the light.
    manager.Update();
    EXPECT_EQ(1u, manager.GetPassCount());
    EXPECT_EQ(1u, KitLines("Pass 1 objects 3").size());
    const std::vector<std::string> solved = KitLines("Solved ");
    ASSERT_EQ(3u, solved.size());
    char mainThread[32];
    // Writes this thread's ID in the form used by the log lines, so that finding it in one would
    // mean a solve ran on the calling thread.
    std::snprintf(mainThread, sizeof(mainThread), "thread %lx", (unsigned long)pthread_self());
    for (const std::string& line : solved)
        EXPECT_EQ(std::string::npos, line.find(mainThread)) << line;
    ASSERT_NE(nullptr, group->GetThread(2));

    // Texel 0 faces the sun (irradiance 2, RGBM at range 5), texel 1 faces away.
    const u8* output = (const u8*)a->GetOutputPointer(ENLIGHTEN_OUTPUT_IRRADIANCE);
    ASSERT_NE(nullptr, output);
    // Each byte is scaled to the range 0 to 1, and colour times multiplier times the range gives
    // the value back. For 2.0 at range 5, red times alpha has to be close to 0.4; the tolerance
    // below allows for the rounding to bytes.
    const float lit = output[0] / 255.0f * output[3] / 255.0f * kOutputRgbmRange;
    EXPECT_NEAR(2.0f, lit, 0.05f);
    // Texel 1 starts at byte 4, so its red is output[4] and its multiplier output[7]. The product
    // is zero if either of them is.
    EXPECT_EQ(0, output[4] * output[7]);
    // Uploaded on this thread: the update flags are cleared again.
    EXPECT_FALSE(static_cast<CpuSystem*>(a)->IsMarkedUpdated(ENLIGHTEN_OUTPUT_IRRADIANCE));
    // The probe's band-1 y coefficient points at the sun.
    EXPECT_TRUE(probeSet->GetAndClearUpdated());
    // The call above has already cleared the flag, and no pass has run since.
    EXPECT_FALSE(probeSet->GetAndClearUpdated());
    EXPECT_GT(coefficients[2], 0.0f);
    EXPECT_GT(coefficients[0], 0.0f);

    manager.StopWorking();
    EXPECT_EQ(nullptr, group->GetThread(0));
    // Another pass starts the group again.
    manager.Update();
    // Stopping the workers left the objects in the manager, so this Update had something to solve
    // and made a second pass.
    EXPECT_EQ(2u, manager.GetPassCount());
    EXPECT_NE(nullptr, group->GetThread(0));
}

TEST(KitMaterialTest, UpdateMaterialInAlbedoTextures)
{
    ScopedKitAllocator kit;
    TextureAlbedoWorkspaceMaterialData* data = CreateTextureAlbedoWorkspaceMaterialData(2, 2, 2);
    data->m_MaterialGuids[0] = GeoGuid::Create(1, 0, 0, 0);
    data->m_MaterialGuids[1] = GeoGuid::Create(2, 0, 0, 0);
    // Texels 0 and 3 of the 2 by 2 image use material 0, texel 1 uses material 1, and texel 2,
    // with -1, belongs to none.
    const s32 charts[4] = { 0, 1, -1, 0 };
    std::memcpy(data->m_TexelMaterials, charts, sizeof(charts));
    // Four texels of four bytes each. The fill values 7 and 9 differ from the 0 and 255 that green
    // turns into, so untouched bytes stand out.
    std::vector<u8> emissive(16, 7), albedo(16, 9);
    std::vector<u8> workspace(CalcMaterialGuidsLookupWorkspaceSize(data));
    ASSERT_GE(workspace.size(), 2u);
    const float value[4] = { 97, 97, 97, 97 };
    const float green[4] = { 0, 1, 0, 1 };
    // Refused because there is no material data; the next call is refused because its width of 3
    // does not match data made for 2 by 2.
    EXPECT_FALSE(UpdateMaterialInAlbedoTextures(nullptr, nullptr, emissive.data(), value, 2, 2, GeoGuid(),
                                                GeoGuid::Invalid, GeoGuid::Invalid, green, workspace.data()));
    EXPECT_FALSE(UpdateMaterialInAlbedoTextures(data, nullptr, emissive.data(), value, 3, 2, GeoGuid(),
                                                GeoGuid::Invalid, GeoGuid::Invalid, green, workspace.data()));
    // One material: only its texels.
    ASSERT_TRUE(UpdateMaterialInAlbedoTextures(data, albedo.data(), emissive.data(), value, 2, 2, GeoGuid(),
                                               data->m_MaterialGuids[1], GeoGuid::Invalid, green, workspace.data()));
    // Texel 1 covers bytes 4 to 7 and takes green as 0, 255, 0, 255, while the other twelve bytes
    // keep their 7.
    EXPECT_EQ((std::vector<u8>{ 7, 7, 7, 7, 0, 255, 0, 255, 7, 7, 7, 7, 7, 7, 7, 7 }), emissive);
    EXPECT_EQ(0, albedo[4]);
    // The invalid GUID: every charted texel; the albedo image left alone when not given.
    std::fill(albedo.begin(), albedo.end(), 9);
    ASSERT_TRUE(UpdateMaterialInAlbedoTextures(data, nullptr, emissive.data(), value, 2, 2, GeoGuid(),
                                               GeoGuid::Invalid, GeoGuid::Invalid, green, workspace.data()));
    // Texels 0, 1 and 3 are green now. Texel 2, at bytes 8 to 11, has no material and keeps its 7
    // even when all materials are meant.
    EXPECT_EQ((std::vector<u8>{ 0, 255, 0, 255, 0, 255, 0, 255, 7, 7, 7, 7, 0, 255, 0, 255 }), emissive);
    EXPECT_EQ(std::vector<u8>(16, 9), albedo);
    DeleteTextureAlbedoWorkspaceMaterialData(data);
}
}
