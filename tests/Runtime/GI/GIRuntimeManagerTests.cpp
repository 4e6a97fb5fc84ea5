/*
 * Tests the Enlighten runtime manager against the kit's update manager, whose log records each
 * command it carries out. GIRuntimeTest fills the radiosity data and the scene mapping by hand,
 * calls a manager method, flushes the queued commands and compares the log. Clearing the log first
 * drops the commands that preparing the kit produces. GIRuntimeSceneTest instead writes a GI
 * folder, loads it by scene path and runs the scene manager's update. Injected failures and the
 * log are global to the kit, so the fixture resets both around each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "GIKitDataWriters.h"
#include "GISceneTestSupport.h"
#include "LogCapture.h"
#include "Platform/GIKit/EnlightenUpdateManager.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/GI/Enlighten/EnlightenRuntimeManager.h"
#include "Runtime/GI/Enlighten/HLRTManager.h"
#include "Runtime/GI/GISceneHashing.h"
#include "Runtime/GI/GIDataFiles.h"
#include "Runtime/GI/GISceneManager.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/VirtualFileSystem/FileTestSupport.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

namespace
{
Hash128 RH(uint64_t a)
{
    return gikit::TestHash(a);
}

std::string GuidText(const Geo::GeoGuid& guid)
{
    return Geo::GuidToString(guid);
}

// The kit log without the data kinds' own lines.
std::vector<std::string> Commands()
{
    // Searching backwards from position 0 can match nowhere but at the start, so rfind works as a
    // prefix test. Lines such as "RemoveSystem" stay in.
    std::vector<std::string> lines;
    for (const std::string& line : Enlighten::GetKitLog())
        if (line.rfind("Delete", 0) != 0 && line.rfind("Read", 0) != 0 && line.rfind("Solved", 0) != 0)
            lines.push_back(line);
    return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Counts lines and not occurrences: the condition is a bool that adds 1 for an error line
// containing the text, however often it appears there.
size_t CountErrors(const LogCapture& log, const std::string& text)
{
    size_t n = 0;
    for (const LogCapture::Line& line : log.Lines())
        n += line.kind == LogType_Error && line.text.find(text) != std::string::npos;
    return n;
}
}

class GIRuntimeTest : public GISceneTest
{
protected:
    void SetUp() override
    {
        GISceneTest::SetUp();
        Enlighten::SetInjectedFailures(0);
        EnlightenRuntimeManager::InitializeClass();
        // Start-up may already have logged commands, so a test begins with an empty log.
        Enlighten::ClearKitLog();
    }
    void TearDown() override
    {
        EnlightenRuntimeManager::CleanupClass();
        Enlighten::SetInjectedFailures(0);
        // Cleared after the manager is gone, so whatever its shutdown logged does not reach the
        // next test.
        Enlighten::ClearKitLog();
        GISceneTest::TearDown();
    }

    EnlightenRuntimeManager& Manager() { return *EnlightenRuntimeManager::Get(); }
    Enlighten::CpuUpdateManagerCommon& Kit()
    {
        // The cast is unchecked and relies on the manager using the CPU update manager.
        return *static_cast<Enlighten::CpuUpdateManagerCommon*>(Manager().GetUpdateManager());
    }
    GISettings& GI() { return m_Lightmaps->GetGISettings(); }

    // A loaded system whose kit GUID is (id, 0, 0, 1); mapped systems are in the scene's GI mapping.
    Geo::GeoGuid AddSystemData(const Hash128& hash, uint32_t id, bool mapped = true, int resolution = 8,
                               bool withCore = true)
    {
        // Indexing creates the entry if it is not there, so with withCore false the system is
        // known but has no core, which is the "no core" failure case.
        SystemCoreData& data = Manager().GetRadiosityData().m_Systems[hash];
        const Geo::GeoGuid guid = Geo::GeoGuid::Create(id, 0, 0, 1);
        if (withCore)
        {
            // Nothing here deletes the core; it stays with the radiosity data.
            data.radiosityCore = Enlighten::CreateRadSystemCore(2, 1);
            data.radiosityCore->m_Guid = guid;
            data.radiosityCore->m_EnvironmentResolution = resolution;
            // -1 instead of a point index, as these systems come without an input workspace to
            // take points from.
            data.radiosityCore->m_TexelPoints[0] = data.radiosityCore->m_TexelPoints[1] = -1;
        }
        // The hash list says which systems are wanted and the map above holds their data, so a
        // test system needs both.
        Manager().GetRadiosityData().m_SystemHashes.push_back(hash);
        // An unmapped system has its data loaded but is not part of the scene, and the manager
        // must not give it to the kit.
        if (mapped)
        {
            EnlightenSystemInformation system;
            system.inputSystemHash = GuidToHash128(guid);
            system.radiositySystemHash = hash;
            m_Lightmaps->GetEnlightenSceneMapping().GetSystems().push_back(system);
            m_Lightmaps->GetEnlightenSceneMapping().BuildRemapTables();
        }
        return guid;
    }
};

TEST_F(GIRuntimeTest, StartUpRegistersTheManager)
{
    ASSERT_TRUE(EnlightenRuntimeManager::IsAvailable());
    EXPECT_EQ(static_cast<IEnlighten*>(&Manager()), GetIEnlighten());
    const GISceneManager::Clients& clients = GISceneManager::Get()->GetClients();
    EXPECT_NE(clients.end(), std::find(clients.begin(), clients.end(), &Manager()));
    EXPECT_EQ(3, Manager().GetClientProcessingOrder());
    EXPECT_EQ(1, Manager().GetLightmapType());
    EXPECT_TRUE(Manager().IsDone());
    // These are the values before the GI settings are applied; preparing the kit replaces some of
    // them, such as the bounce scale of 0.9.
    const Enlighten::UpdateManagerWorkerProperties& worker = Manager().GetWorkerProperties();
    EXPECT_EQ(1, worker.m_UpdateMode);
    EXPECT_EQ(1.0f, worker.m_IndirectOutputScale);
    EXPECT_EQ(0.9f, worker.m_BounceScale);
    EXPECT_EQ(0.75f, worker.m_ProbeBounceScale);
    EXPECT_EQ(1.0f, worker.m_TemporalCoherenceThreshold);
    EXPECT_EQ(0.0625f, worker.m_SolveTimeBudget);
    EXPECT_EQ(1.0f, worker.m_EnvironmentScale);
    // The flags are compared as one vector, so a mismatch prints them all together.
    EXPECT_EQ((std::vector<int>{ 0, 0, 1, 1, 1, 0 }),
              (std::vector<int>{ worker.m_UseTemporalCoherence, worker.m_ForceFullSolve, worker.m_SolveSystems,
                                 worker.m_SolveProbeSets, worker.m_SolveCubeMaps, worker.m_Unused }));
    EXPECT_EQ(Geo::GeoGuid::Create(0, 0, 8, 0), Manager().GetEnvironmentGuid());
    EXPECT_EQ(1, Manager().GetThreadCount());

    // Shutting down also removes the scene manager, and starting again brings it back.
    EnlightenRuntimeManager::CleanupClass();
    EXPECT_EQ(nullptr, GetIEnlighten());
    EXPECT_FALSE(GISceneManager::IsAvailable());
    // Leaves a manager in place for the CleanupClass in TearDown.
    EnlightenRuntimeManager::InitializeClass();
    EXPECT_TRUE(GISceneManager::IsAvailable());
}

TEST_F(GIRuntimeTest, SettingsDecideFlagsFiltersAndTheEnvironmentHash)
{
    struct Case
    {
        bool baked, realtime;
        uint32_t mode;
        int flags, filter;
        bool zeroEnvironment;
    };
    // The player's world is always playing: 120, never 124.
    const Case cases[] = {
        { true, true, 0, 120, 4, false },  { true, false, 0, 0, 0, true }, { false, true, 0, 120, 7, false },
        { false, false, 0, 0, 7, false },  { true, true, 1, 120, 4, true }, { false, true, 1, 120, 7, false },
    };
    Settings().SetAmbientIntensity(1.0f);
    for (const Case& c : cases)
    {
        GI().m_EnableBakedLightmaps = c.baked;
        GI().m_EnableRealtimeLightmaps = c.realtime;
        GI().m_EnvironmentLightingMode = c.mode;
        EXPECT_EQ(c.flags, Manager().GetCallbackFlags()) << c.baked << c.realtime << c.mode;
        EXPECT_EQ(c.filter, Manager().GetLightsTypeFilter()) << c.baked << c.realtime << c.mode;
        EXPECT_EQ(c.zeroEnvironment, Manager().ComputeHashForEnvironmentLighting() == Hash128())
            << c.baked << c.realtime << c.mode;
    }
}

TEST_F(GIRuntimeTest, ThreadCountFollowsTheCpuUsage)
{
    struct Case
    {
        int usage, expected;
    };
    // The usage is a percentage of the processors, limited at both ends: 50 % of 4 is 2, 150 %
    // stays at 4, and 0 or a negative value still gives one thread.
    const Case cases[] = { { 25, 1 }, { 50, 2 }, { 100, 4 }, { 150, 4 }, { 0, 1 }, { -10, 1 } };
    for (const Case& c : cases)
    {
        m_Lightmaps->SetRuntimeCPUUsage(c.usage);
        EXPECT_EQ(c.expected, Manager().ComputeThreadCount(4)) << c.usage;
    }
    EXPECT_EQ(1, Manager().ComputeThreadCount(1));
    // With no lightmap settings in the context a default share applies, and a quarter of 8
    // processors is 2.
    SetManagerPtrInContext(ManagerContext::kLightmapSettings, nullptr);
    EXPECT_EQ(2, Manager().ComputeThreadCount(8)); // 25 %
    // Put back at once, because the steps below and the tear-down use the settings again.
    SetManagerPtrInContext(ManagerContext::kLightmapSettings, m_Lightmaps);

    // A changed usage re-prepares on the next update: a new group, lights and environment sent again.
    Manager().SetProcessorCount(4);
    m_Lightmaps->SetRuntimeCPUUsage(25);
    Manager().PostUpdate();
    EXPECT_EQ(1, Manager().GetThreadCount());
    Enlighten::BaseUpdateManager* first = Manager().GetUpdateManager();
    // Any non-zero hash will do. Preparing again must reset it to zero, so that the environment
    // counts as changed and is sent to the new kit manager.
    Manager().m_EnvironmentHash = RH(5);
    m_Lightmaps->SetRuntimeCPUUsage(50);
    Enlighten::ClearKitLog();
    Manager().PostUpdate();
    EXPECT_EQ(2, Manager().GetThreadCount());
    EXPECT_EQ(2, Kit().GetProperties().m_ThreadGroup->GetNumThreads());
    EXPECT_EQ(Hash128(), Manager().m_EnvironmentHash);
    // Read without a flush, so PostUpdate must itself have carried out the queued commands.
    EXPECT_TRUE(Contains(Commands(), "SetWorkerProperties"));
    (void)first;
}

TEST_F(GIRuntimeTest, PrepareAndWorkerProperties)
{
    ASSERT_TRUE(Manager().Prepare());
    const Enlighten::UpdateManagerProperties& p = Kit().GetProperties();
    // Compares addresses: the kit has to use the manager's own allocator and not another instance.
    EXPECT_EQ(&Manager().GetGPUTextureAllocator(), p.m_TextureAllocator);
    // Gathered into one vector, so a failure shows all the fields side by side in the order of
    // this list.
    const std::vector<int> values = { p.m_UpdateFlags, p.m_SystemCommandPages, p.m_WorkerCommandPages,
                                      p.m_SolveIrradiance, p.m_SolveDirectional, p.m_ProbeOrder, p.m_Reserved0,
                                      p.m_Reserved1, p.m_Reserved2, p.m_Reserved3, p.m_Reserved4, p.m_MaxSystems,
                                      p.m_MaxProbeSets, p.m_Reserved5, (int)p.m_Profile };
    EXPECT_EQ((std::vector<int>{ 0, 6, 6, 1, 1, 4, 0, 0, 0, 0, 0, -1, -1, 0, 0 }), values);
    ASSERT_NE(nullptr, p.m_ThreadGroup);
    EXPECT_EQ(Manager().GetThreadCount(), p.m_ThreadGroup->GetNumThreads());

    // Forced on preparing: sent with the fixed sixth field and first byte.
    Kit().FlushCommands();
    EXPECT_EQ((std::vector<std::string>{ "SetWorkerProperties", "SetAllUpdateCounters -1" }), Commands());
    // The value that reaches the kit is 0.2, not the 0.0625 a new manager starts with.
    EXPECT_EQ(0.2f, Kit().GetWorkerProperties().m_SolveTimeBudget);
    EXPECT_EQ(0, Kit().GetWorkerProperties().m_UseTemporalCoherence);
    EXPECT_EQ(1.0f, Kit().GetWorkerProperties().m_BounceScale);

    // Unchanged: nothing sent; a changed setting: sent.
    Enlighten::ClearKitLog();
    // Returns true although nothing is sent, so the result means that nothing failed and not that
    // a command was issued.
    EXPECT_TRUE(Manager().SetWorkerProperties(false));
    Kit().FlushCommands();
    EXPECT_TRUE(Commands().empty());
    GI().m_BounceScale = 2.0f;
    EXPECT_TRUE(Manager().SetWorkerProperties(false));
    Kit().FlushCommands();
    EXPECT_EQ(2.0f, Kit().GetWorkerProperties().m_BounceScale);

    // A failing send is logged by the update.
    LogCapture log;
    // Changed once more on purpose: unchanged properties are not sent, and then the injected
    // failure would not be met.
    GI().m_BounceScale = 3.0f;
    Enlighten::SetInjectedFailures(Enlighten::kFailSetWorkerProperties);
    Manager().PostUpdate();
    EXPECT_TRUE(log.HasError("EnlightenRuntimeManager: Failed to set worker properties.\n"));
    // The update still ran (and raised the frame counter).
    EXPECT_EQ(1u, Manager().GetFrameCounter());
}

TEST_F(GIRuntimeTest, LightsAreSentRemovedOrOnlyRecorded)
{
    Light& sun = AddLight(kLightDirectional, Vector3f(0, 0, 0));
    Light& area = AddLight(kLightArea, Vector3f(0, 0, 0));
    // Gets the kit manager, then flushes and forgets the commands of its preparation, so the log
    // compared below holds the light commands alone.
    Manager().GetUpdateManager();
    Kit().FlushCommands();
    Enlighten::ClearKitLog();

    JobArray<LightData, LightData> changes;
    // The hash identifies the light for the kit, where it becomes the GUID, and the instance ID
    // finds the object in the scene.
    changes.added.push_back({ RH(1), sun.GetInstanceID() });
    changes.added.push_back({ RH(2), area.GetInstanceID() });
    Manager().UpdateLights(changes, 2);
    Kit().FlushCommands();
    // The sun is sent and the area light is not, as it has no counterpart in the kit. One counter
    // reset follows the whole batch.
    EXPECT_EQ((std::vector<std::string>{ "UpdateLight " + GuidText(Hash128ToGuid(RH(1))), "SetAllUpdateCounters -1" }),
              Commands());
    // Both are known, so neither comes again while its hash stays.
    EXPECT_EQ(2u, Manager().m_Lights.size());
    EXPECT_EQ(1u, Kit().GetNumLights());

    Enlighten::ClearKitLog();
    JobArray<LightData, LightData> removal;
    // The removal repeats the hash the light was added with, as the kit's GUID is built from it.
    removal.removed.push_back({ RH(1), sun.GetInstanceID() });
    Manager().UpdateLights(removal, 1);
    Kit().FlushCommands();
    EXPECT_EQ((std::vector<std::string>{ "RemoveLight " + GuidText(Hash128ToGuid(RH(1))), "SetAllUpdateCounters -1" }),
              Commands());
    EXPECT_EQ(0u, Kit().GetNumLights());

    // Only an unconvertible light: recorded, nothing sent.
    Enlighten::ClearKitLog();
    JobArray<LightData, LightData> again;
    again.added.push_back({ RH(3), area.GetInstanceID() });
    Manager().UpdateLights(again, 1);
    Kit().FlushCommands();
    // Even the counter reset is left out, since nothing changed for the kit.
    EXPECT_TRUE(Commands().empty());
}

TEST_F(GIRuntimeTest, EnvironmentAndClear)
{
    Settings().SetAmbientIntensity(1.0f);
    Settings().SetAmbientMode(2);
    Manager().GetUpdateManager();
    Kit().FlushCommands();
    Enlighten::ClearKitLog();
    const std::string environment = GuidText(Geo::GeoGuid::Create(0, 0, 8, 0));
    Manager().UpdateEnvironmentLighting(RH(9));
    Kit().FlushCommands();
    // Six cube faces of 8 × 8 texels with four floats each: 6 × 64 × 16 = 6144 bytes.
    EXPECT_EQ(6144u, Manager().GetEnvironmentBufferSize());
    EXPECT_EQ((std::vector<std::string>{ "UpdateEmissiveEnvironment " + environment, "SetDoFullSolveNextFrame",
                                         "SetAllUpdateCounters -1" }),
              Commands());
    // The hash is stored with the update, so the same environment need not be sent again.
    EXPECT_EQ(RH(9), Manager().m_EnvironmentHash);
    const float* buffer = Manager().GetEnvironmentBuffer();
    Manager().UpdateEnvironmentLighting(RH(10));
    EXPECT_EQ(buffer, Manager().GetEnvironmentBuffer()); // same size: kept

    // Clears the log but not the queue. The update for RH(10) has not been flushed yet, so its
    // three commands come out first below. The two of the removal for the zero hash follow,
    // without a counter reset.
    Enlighten::ClearKitLog();
    Manager().UpdateEnvironmentLighting(Hash128());
    Kit().FlushCommands();
    EXPECT_EQ((std::vector<std::string>{ "UpdateEmissiveEnvironment " + environment, "SetDoFullSolveNextFrame",
                                         "SetAllUpdateCounters -1", "RemoveEmissiveEnvironment " + environment,
                                         "SetDoFullSolveNextFrame" }),
              Commands());
    EXPECT_TRUE(Kit().GetEnvironments().empty());

    // Raises the frame counter to 1, so that the reset by Clear can be seen.
    Manager().PostUpdate();
    EXPECT_EQ(1u, Manager().GetFrameCounter());
    // Moves the bounce scale away from its start value for the same reason.
    GI().m_BounceScale = 4.0f;
    Manager().SetWorkerProperties(false);
    Manager().Clear();
    EXPECT_EQ(Geo::GeoGuid::Invalid, Manager().GetEnvironmentGuid());
    EXPECT_EQ(0u, Manager().GetFrameCounter());
    EXPECT_EQ(nullptr, Manager().GetEnvironmentBuffer());
    // Clear returns to the start-up value 0.9, although the GI settings still ask for 4.
    EXPECT_EQ(0.9f, Manager().GetWorkerProperties().m_BounceScale);
    EXPECT_EQ(Hash128(), Manager().m_EnvironmentHash);
    EXPECT_TRUE(Manager().GetKitSystems().empty());
}

TEST_F(GIRuntimeTest, SystemSynchronisation)
{
    LogCapture log;
    const Geo::GeoGuid a = AddSystemData(RH(1), 1);
    const Geo::GeoGuid unmapped = AddSystemData(RH(2), 2, false);
    Manager().GetUpdateManager();
    Kit().FlushCommands();
    Enlighten::ClearKitLog();
    Manager().UpdateSystems();
    Kit().FlushCommands();
    // The system is added before its parameters are set, and the counters are reset once at the
    // end. The unmapped system does not appear.
    EXPECT_EQ((std::vector<std::string>{ "AddSystem " + GuidText(a), "SetObjectParameter " + GuidText(a),
                                         "SetAllUpdateCounters -1" }),
              Commands());
    EXPECT_TRUE(Kit().HasSystem(a));
    EXPECT_FALSE(Kit().HasSystem(unmapped));
    EXPECT_EQ(RH(1), Manager().GetSystemHash(a));
    // A zero hash is the answer for a GUID that the kit was not given.
    EXPECT_EQ(Hash128(), Manager().GetSystemHash(unmapped));
    // The unmapped system counts as loaded too. That keeps it equal to the wanted set, so the next
    // update does not try it again.
    EXPECT_EQ(2u, Manager().GetLoadedSystems().size());
    // The null pointer carries just a type, which picks the overload that looks for systems. A new
    // system is given the manager's environment GUID straight away.
    EXPECT_EQ(Geo::GeoGuid::Create(0, 0, 8, 0), Kit().FindObject(a, (Enlighten::BaseSystem*)nullptr)->GetEmissiveEnvironment());

    // Equal sets: nothing issued; the unmapped system is not retried.
    Enlighten::ClearKitLog();
    Manager().UpdateSystems();
    Kit().FlushCommands();
    EXPECT_TRUE(Commands().empty());
    EXPECT_TRUE(log.Lines().empty());

    // Realtime off: every system goes.
    GI().m_EnableRealtimeLightmaps = false;
    Manager().UpdateSystems();
    Kit().FlushCommands();
    EXPECT_FALSE(Kit().HasSystem(a));
    EXPECT_EQ(0u, Manager().GetLoadedSystems().size());
    EXPECT_TRUE(Contains(Commands(), "RemoveSystem " + GuidText(a)));
}

TEST_F(GIRuntimeTest, SystemFailuresAreLoggedAndRetried)
{
    struct Case
    {
        const char* name;
        int resolution;
        bool withCore;
        uint32_t failure;
        const char* error;
        bool removal;
    };
    // The rows follow the stages of adding a system: data present, resolution equal to the
    // environment's 8, allocation, and handing it to the kit. Just the last row expects a
    // RemoveSystem, because the system already exists by then and has to be withdrawn.
    const Case cases[] = {
        { "no core", 8, false, 0, "Error adding system: No precomputed data present.", false },
        { "resolution", 4, true, 0, "Error adding system: Environment resolution is not matching.", false },
        { "allocation", 8, true, Enlighten::kFailAllocateSystem, "Error adding system: Failed to allocate system.",
          false },
        { "add", 8, true, Enlighten::kFailAddSystem, "Error adding system: Failed to add system to manager.", true },
    };
    for (const Case& c : cases)
    {
        // Drops the state of the row before, since all rows reuse the hash RH(20).
        Manager().Clear();
        const Geo::GeoGuid guid = AddSystemData(RH(20), 20, true, c.resolution, c.withCore);
        Manager().GetUpdateManager();
        Kit().FlushCommands();
        Enlighten::ClearKitLog();
        // Set after the flush, so the failure meets the update under test and not the preparation.
        Enlighten::SetInjectedFailures(c.failure);
        LogCapture log;
        Manager().UpdateSystems();
        // Runs a second time on purpose: a system that failed is not recorded as loaded, so the
        // update tries again and each message is logged twice.
        Manager().UpdateSystems();
        Kit().FlushCommands();
        EXPECT_EQ(2u, CountErrors(log, c.error)) << c.name;
        EXPECT_EQ(2u, CountErrors(log, "EnlightenRuntimeManager::RepairSystemState - Failed to update GI systems."))
            << c.name;
        EXPECT_FALSE(Kit().HasSystem(guid)) << c.name;
        EXPECT_EQ(0u, Manager().GetLoadedSystems().size()) << c.name;
        EXPECT_EQ(c.removal, Contains(Commands(), "RemoveSystem " + GuidText(guid))) << c.name;
        Enlighten::SetInjectedFailures(0);
        // AddSystemData appends a mapping entry in each round, so the list is emptied for the next
        // one.
        m_Lightmaps->GetEnlightenSceneMapping().GetSystems().clear();
    }
}

TEST_F(GIRuntimeTest, ProbeSetsNeedTheirPlaceInTheIndexMap)
{
    RadiosityDataManager& data = Manager().GetRadiosityData();
    ProbeSetCoreData& probes = data.m_ProbeSets[RH(30)];
    probes.probeSetCore = Enlighten::CreateRadProbeSetCore(2);
    probes.probeSetCore->m_Guid = Geo::GeoGuid::Create(30, 0, 0, 0);
    probes.probeSetCore->m_EnvironmentResolution = 8;
    data.m_ProbeSetHashes.push_back(RH(30));
    // Room for three coefficients, one per probe, into which a probe set has to fit with its
    // offset and size.
    Manager().ReallocatePendingCoefficients(3);
    Manager().GetUpdateManager();
    Kit().FlushCommands();
    Enlighten::ClearKitLog();

    // With an empty map the probe set has no place, so it is neither sent nor counted as loaded.
    ProbeSetHashToIndexRangeMap map;
    Manager().UpdateProbeSets(map);
    Kit().FlushCommands();
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(0u, Manager().GetLoadedProbeSets().size());

    // At offset 2 two probes do not fit into three coefficients.
    LogCapture log;
    ProbeSetIndex index;
    index.m_Hash = RH(30);
    // 2 + 2 = 4 goes past the three coefficients.
    index.m_Offset = 2;
    index.m_Size = 2;
    map.push_back({ RH(30), index });
    Manager().UpdateProbeSets(map);
    EXPECT_TRUE(log.HasError("Error adding probe set: Failed to allocate probe set."));
    EXPECT_TRUE(log.HasError("EnlightenRuntimeManager::RepairProbeSetState - Failed to update light probes."));

    // 1 + 2 = 3 fits exactly, and the set that failed before is taken now without being loaded
    // again.
    map[0].second.m_Offset = 1;
    Kit().FlushCommands();
    Enlighten::ClearKitLog();
    Manager().UpdateProbeSets(map);
    Kit().FlushCommands();
    const std::string guid = GuidText(probes.probeSetCore->m_Guid);
    EXPECT_EQ((std::vector<std::string>{ "AddProbeSet " + guid, "SetObjectParameter " + guid,
                                         "SetAllUpdateCounters -1" }),
              Commands());
    EXPECT_EQ(1u, Manager().GetKitProbeSets().size());

    // Reallocating the coefficients detaches every probe set first.
    Enlighten::ClearKitLog();
    Manager().ReallocatePendingCoefficients(5);
    // Read without a flush: the removal must have been carried out by the time the call returns,
    // not merely queued.
    EXPECT_EQ((std::vector<std::string>{ "RemoveProbeSet " + guid }), Commands());
    EXPECT_EQ(5u, Manager().GetPendingCoefficients().size());
    EXPECT_TRUE(Manager().GetKitProbeSets().empty());
}

TEST_F(GIRuntimeTest, CubeMapSynchronisation)
{
    RadiosityDataManager& data = Manager().GetRadiosityData();
    // Stores the core under its hash and also puts the hash on the wanted list, as both are needed
    // for the update to add it. The returned GUID is how the kit knows the cube map.
    auto addCube = [&](const Hash128& hash, uint32_t id, int faceWidth, int tag) {
        CubeMapCoreData& cube = data.m_CubeMaps[hash];
        cube.cubeMapCore = Enlighten::CreateRadCubeMapCore();
        cube.cubeMapCore->m_Guid = Geo::GeoGuid::Create(id, 0, 0, 3);
        cube.cubeMapCore->m_FaceWidth = faceWidth;
        cube.cubeMapCore->m_EnvironmentResolution = 8;
        CubeMapHash wanted;
        wanted.hash = hash;
        wanted.tag = tag;
        data.m_CubeMapHashes.push_back(wanted);
        return cube.cubeMapCore->m_Guid;
    };
    const Geo::GeoGuid good = addCube(RH(40), 40, 8, 5);
    // No texture can be made for a face width of 3. The kit still gets the cube map, but it has no
    // runtime data and an error names its hash.
    const Geo::GeoGuid textureless = addCube(RH(41), 41, 3, 6);
    Manager().GetUpdateManager();
    Kit().FlushCommands();
    LogCapture log;
    Manager().UpdateCubeMaps();
    Kit().FlushCommands();
    EXPECT_TRUE(Kit().HasCubeMap(good));
    EXPECT_TRUE(Kit().HasCubeMap(textureless));
    // Fatal, because at() on the next line would throw for a missing key.
    ASSERT_EQ(1u, Manager().GetCubeMapRuntimeData().count(RH(40)));
    EXPECT_NE(0, Manager().GetCubeMapRuntimeData().at(RH(40)).textureInstanceID);
    EXPECT_EQ(0u, Manager().GetCubeMapRuntimeData().count(RH(41)));
    EXPECT_TRUE(log.HasError("Failed to allocate texture for cube map: 0x" + std::string(Hash128ToString(RH(41)).c_str())));
    EXPECT_EQ(2u, Manager().GetLoadedCubeMaps().size());

    // The same cube map wanted again under a new hash while the kit has its GUID: removed first, with a message.
    data.m_CubeMapHashes.remove(RH(41));
    CubeMapCoreData& copy = data.m_CubeMaps[RH(42)];
    copy.cubeMapCore = Enlighten::CreateRadCubeMapCore();
    // The same GUID as the cube map under RH(40), so for the kit the two are one object.
    copy.cubeMapCore->m_Guid = good;
    copy.cubeMapCore->m_FaceWidth = 8;
    copy.cubeMapCore->m_EnvironmentResolution = 8;
    CubeMapHash wanted;
    wanted.hash = RH(42);
    data.m_CubeMapHashes.push_back(wanted);
    // RH(42) is now the sole wanted hash. One update has to drop RH(40) and RH(41) and add RH(42),
    // whose GUID the kit still holds from RH(40).
    data.m_CubeMapHashes.remove(RH(40));
    Manager().UpdateCubeMaps();
    Kit().FlushCommands();
    // If the old entry were removed after the new one was added, the shared GUID would be missing
    // here.
    EXPECT_TRUE(Kit().HasCubeMap(good));
    EXPECT_FALSE(Kit().HasCubeMap(textureless));
    EXPECT_EQ(1u, Manager().GetLoadedCubeMaps().size());
}

TEST_F(GIRuntimeTest, MaterialsAndFastEmissiveThroughTheModuleInterface)
{
    // No renderer in the mapping has this ID, so nothing is scheduled.
    EXPECT_FALSE(Manager().ScheduleMaterialUpdate(12345));
    EXPECT_EQ(0u, Manager().GetNumScheduledMaterialUpdates());
    EXPECT_FALSE(GetIEnlighten()->FastUpdateEmissive(nullptr, ColorRGBAf(1, 0, 0, 1)));

    // A mapped renderer: scheduling works, the emissive update needs the system's data.
    const Geo::GeoGuid guid = AddSystemData(RH(50), 50);
    EnlightenSceneMapping& mapping = m_Lightmaps->GetEnlightenSceneMapping();
    // A light is enough as the renderer, since the mapping looks at the instance ID alone.
    Light& holder = AddLight(kLightPoint, Vector3f(0, 0, 0));
    EnlightenRendererInformation info;
    info.renderer.SetInstanceID(holder.GetInstanceID());
    // Index 0 is the system that AddSystemData has just put into the mapping. The lines below link
    // it back to this one renderer record.
    info.systemId = 0;
    info.instanceHash = RH(51);
    mapping.GetRenderers().push_back(info);
    mapping.GetSystems()[0].rendererIndex = 0;
    mapping.GetSystems()[0].rendererSize = 1;
    // Built again, because the tables made by AddSystemData do not know the renderer yet.
    mapping.BuildRemapTables();
    EXPECT_TRUE(Manager().ScheduleMaterialUpdate(holder.GetInstanceID()));
    EXPECT_EQ(1u, Manager().GetNumScheduledMaterialUpdates());
    // The update works off the scheduled materials and empties the list.
    Manager().PostUpdate();
    EXPECT_EQ(0u, Manager().GetNumScheduledMaterialUpdates());

    // Albedo data reaches the kit system in the order {0, albedo, emissive, 97}.
    SystemCoreData* data = Manager().GetRadiosityData().GetSystemData(RH(50));
    ASSERT_NE(nullptr, data);
    ASSERT_TRUE(Manager().ApplyAlbedoData(guid));
    Kit().FlushCommands();
    const Enlighten::SystemAlbedoData& albedo = Kit().FindObject(guid, (Enlighten::BaseSystem*)nullptr)->GetAlbedoData();
    EXPECT_EQ(0, albedo.m_Version);
    EXPECT_EQ(data->albedoTextureData, albedo.m_AlbedoTexture);
    EXPECT_EQ(data->emissiveTextureData, albedo.m_EmissiveTexture);
    EXPECT_EQ(97.0f, albedo.m_EmissiveScale);
    // A GUID that belongs to no system is refused.
    EXPECT_FALSE(Manager().ApplyAlbedoData(Geo::GeoGuid::Create(77, 0, 0, 0)));
}

// ---- scenes loaded from their GI folders

class GIRuntimeSceneTest : public GIRuntimeTest
{
protected:
    void TearDown() override
    {
        if (m_Probes != nullptr)
        {
            // Detached first, so the lightmap settings do not keep a pointer to the deleted probes
            // during the rest of the tear-down.
            m_Lightmaps->SetRuntimeLightProbes(nullptr);
            delete m_Probes;
        }
        GIRuntimeTest::TearDown();
    }

    void WriteSystem(const std::string& folder, const Hash128& hash, uint32_t id)
    {
        gikit::WriteUpDownSystem(folder, hash, id);
    }
    void MapSystems(std::initializer_list<std::pair<Hash128, uint32_t>> systems)
    {
        gikit::MapSystems(*m_Lightmaps, systems);
    }
    // Two probes, one above the other, as one probe set.
    void WriteProbes(const std::string& folder, const Hash128& hash)
    {
        Enlighten::RadProbeSetCore* core = Enlighten::CreateRadProbeSetCore(2);
        core->m_Guid = Geo::GeoGuid::Create(60, 0, 0, 2);
        core->m_EnvironmentResolution = 8;
        // x, y and z of each probe in a row. They must agree with the positions given to the
        // LightProbes object below.
        const float positions[6] = { 0, 0, 0, 0, 1, 0 };
        std::memcpy(core->m_Positions, positions, sizeof(positions));
        // Writes the core and deletes it, so it must not be used after this line.
        gikit::WriteKind(folder, hash, "rpc.neo", core, Enlighten::WriteRadProbeSetCore, Enlighten::DeleteRadProbeSetCore);
        m_Probes = new LightProbes(kMemDefault, kCreateObjectDefault);
        m_Probes->GetData().m_Positions = { Vector3f(0, 0, 0), Vector3f(0, 1, 0) };
        ProbeSetIndex set;
        set.m_Hash = hash;
        // The two probes take coefficients 0 and 1 of the pending buffer.
        set.m_Offset = 0;
        set.m_Size = 2;
        m_Probes->GetData().m_ProbeSets = { set };
        // The settings receive a plain pointer and the fixture deletes the object. It keeps just
        // one, so a test should call this once.
        m_Lightmaps->SetRuntimeLightProbes(m_Probes);
    }
    // For "level1" the data goes to Levels/GI/level1 while the scene path is Levels/level1.dat.
    // The manager has to find the first from the second. No scene file is written by these tests.
    std::string SceneFolder(const char* scene) { return m_Folder / (std::string("Levels/GI/") + scene); }
    KorvaStr ScenePath(const char* scene) { return KorvaStr((m_Folder / (std::string("Levels/") + scene + ".dat")).c_str()); }
    void Cycle() { GISceneManager::Get()->Update(); }

    filetest::TempFolder m_Folder;
    LightProbes* m_Probes = nullptr;
};

TEST_F(GIRuntimeSceneTest, LoadingSendsTheSceneThenLightsEnvironmentAndPasses)
{
    WriteSystem(SceneFolder("level1"), RH(1), 1);
    WriteProbes(SceneFolder("level1"), RH(2));
    MapSystems({ { RH(1), 1 } });
    // With baked and realtime lightmaps on, the runtime takes the realtime-only lights.
    AddLight(kLightDirectional, Vector3f(0, 0, 0), Light::kLightmappingRealtimeOnly)
        .GetGameObject()
        .QueryComponentTransform()
        ->SetLocalEulerAngles(Vector3f(90, 0, 0));
    Settings().SetAmbientMode(2);
    Settings().SetAmbientIntensity(1.0f);
    Settings().SetAmbientSkyColor(ColorRGBAf(0.1f, 0.1f, 0.1f, 1.0f));

    LogCapture log;
    // The load brings in the systems and probe sets; the lights, the environment and the solve
    // follow with the scene manager's update in Cycle.
    Manager().SceneLoadedRuntime(ScenePath("level1"));
    Cycle();
    const std::vector<std::string> commands = Commands();
    const std::string system = GuidText(Geo::GeoGuid::Create(1, 0, 0, 1));
    const std::string probes = GuidText(Geo::GeoGuid::Create(60, 0, 0, 2));
    // Gives the position of a line, or commands.size() if it is absent. A single comparison would
    // accept an absent right-hand line, but the comparisons below form a chain that ends at the
    // pass, which must be the last line. A missing line anywhere in the chain therefore fails.
    auto at = [&](const std::string& line) {
        return std::find(commands.begin(), commands.end(), line) - commands.begin();
    };
    ASSERT_TRUE(Contains(commands, "AddSystem " + system)) << testing::PrintToString(commands);
    EXPECT_LT(at("AddSystem " + system), at("SetObjectParameter " + system));
    EXPECT_LT(at("SetObjectParameter " + system), at("AddProbeSet " + probes));
    EXPECT_LT(at("AddProbeSet " + probes), at("SetObjectParameter " + probes));
    // The light's GUID comes from a hash the test does not know, so the first line with the prefix
    // is taken. The size of the list stands for not found.
    size_t lightLine = commands.size();
    for (size_t i = 0; i < commands.size(); ++i)
        if (commands[i].rfind("UpdateLight ", 0) == 0 && lightLine == commands.size())
            lightLine = i;
    ASSERT_LT(lightLine, commands.size());
    EXPECT_LT(at("SetObjectParameter " + probes), (long)lightLine);
    const std::string environment = "UpdateEmissiveEnvironment " + GuidText(Manager().GetEnvironmentGuid());
    EXPECT_LT((long)lightLine, at(environment));
    EXPECT_LT(at(environment), at("Pass 1 objects 2"));
    // Nothing may follow the solving pass. Its two objects are the one system and the one probe
    // set.
    EXPECT_EQ(commands.size() - 1, (size_t)at("Pass 1 objects 2"));
    for (const LogCapture::Line& line : log.Lines())
        EXPECT_NE(LogType_Error, line.kind) << line.text;

    // The probes see the sun from above: band 1's y term is positive in every channel and the upper side brighter.
    ASSERT_EQ(2u, Manager().GetPendingCoefficients().size());
    // Compares addresses: the probes read the manager's buffer itself, not a copy of it.
    EXPECT_EQ(&Manager().GetPendingCoefficients(), m_Probes->GetRealtimeCoefficients());
    const SphericalHarmonicsL1& probe = Manager().GetPendingCoefficients()[0];
    for (int channel = 0; channel < 3; ++channel)
    {
        // Each channel has four coefficients in a row, so the y terms are at 2, 6 and 10 and the
        // constant terms at 0, 4 and 8.
        EXPECT_GT(probe.sh[channel * 4 + 2], 0.0f) << channel;
        EXPECT_GT(probe.sh[channel * 4], 0.0f) << channel;
    }
    // The atlas the system writes into reaches the lightmap settings.
    Texture2D* atlas = Manager().GetSystemTexture(GuidToHash128(Geo::GeoGuid::Create(1, 0, 0, 1)), (DynamicTextureType)0);
    ASSERT_NE(nullptr, atlas);
    EXPECT_EQ(atlas->GetTextureID(), m_Lightmaps->GetRealtimeLightmapTexture(0).lightmap);

    // The system's upward texel is lit, the downward one only by the environment.
    Enlighten::BaseSystem* kitSystem = Kit().FindObject(Geo::GeoGuid::Create(1, 0, 0, 1), (Enlighten::BaseSystem*)nullptr);
    ASSERT_NE(nullptr, kitSystem);
    const uint8_t* output = (const uint8_t*)kitSystem->GetOutputPointer(Enlighten::ENLIGHTEN_OUTPUT_IRRADIANCE);
    ASSERT_NE(nullptr, output);
    // Four bytes per texel, so texel 0 starts at 0 and texel 1 at 4. The fourth byte scales the
    // colour, so the first byte is multiplied by it before comparing. The products are computed as
    // int and cannot overflow.
    EXPECT_GT(output[0] * output[3], output[4] * output[7]);
}

TEST_F(GIRuntimeSceneTest, ReloadingAndSwappingASystem)
{
    WriteSystem(SceneFolder("level1"), RH(1), 1);
    WriteSystem(SceneFolder("level1"), RH(3), 3);
    MapSystems({ { RH(1), 1 }, { RH(3), 3 } });
    Settings().SetAmbientMode(2);
    Settings().SetAmbientIntensity(1.0f);
    Settings().SetAmbientSkyColor(ColorRGBAf(0.3f, 0.3f, 0.3f, 1.0f));
    Manager().SceneLoadedRuntime(ScenePath("level1"));
    Cycle();

    // The same scene again: only materials and the environment.
    Enlighten::ClearKitLog();
    Manager().SceneLoadedRuntime(ScenePath("level1"));
    Cycle();
    for (const std::string& line : Commands())
    {
        // With its trailing space the text matches both AddSystem and RemoveSystem, and the next
        // line does the same for probe sets.
        EXPECT_EQ(std::string::npos, line.find("System ")) << line;
        EXPECT_EQ(std::string::npos, line.find("ProbeSet ")) << line;
    }
    EXPECT_TRUE(Contains(Commands(), "UpdateEmissiveEnvironment " + GuidText(Manager().GetEnvironmentGuid())))
        << testing::PrintToString(Commands());

    // Another scene with system 3 swapped for system 4: 3's removal before 4's addition.
    WriteSystem(SceneFolder("level2"), RH(1), 1);
    WriteSystem(SceneFolder("level2"), RH(4), 4);
    // Replaces the mapping of the first scene, so system 3 is no longer named by it.
    MapSystems({ { RH(1), 1 }, { RH(4), 4 } });
    Enlighten::ClearKitLog();
    Manager().SceneLoadedRuntime(ScenePath("level2"));
    // Flushes instead of running a cycle, so the list holds the commands of the load itself.
    Kit().FlushCommands();
    const std::vector<std::string> commands = Commands();
    auto at = [&](const std::string& line) {
        return std::find(commands.begin(), commands.end(), line) - commands.begin();
    };
    const std::string removed = "RemoveSystem " + GuidText(Geo::GeoGuid::Create(3, 0, 0, 1));
    const std::string added = "AddSystem " + GuidText(Geo::GeoGuid::Create(4, 0, 0, 1));
    // Fatal, as the order check below would accept a missing addition.
    ASSERT_TRUE(Contains(commands, removed)) << testing::PrintToString(commands);
    ASSERT_TRUE(Contains(commands, added));
    EXPECT_LT(at(removed), at(added));
    EXPECT_EQ(2u, Manager().GetKitSystems().size());
    EXPECT_TRUE(Kit().HasSystem(Geo::GeoGuid::Create(4, 0, 0, 1)));
    EXPECT_FALSE(Kit().HasSystem(Geo::GeoGuid::Create(3, 0, 0, 1)));
}

TEST_F(GIRuntimeSceneTest, MissingFilesAreReportedByHash)
{
    // The mapping names a system for which no file has been written.
    MapSystems({ { RH(7), 7 } });
    LogCapture log;
    Manager().SceneLoadedRuntime(ScenePath("empty"));
    EXPECT_TRUE(log.HasError("Failed loading system data for hash: 0x" + std::string(Hash128ToString(RH(7)).c_str())));
    // A system whose data cannot be read must not reach the kit.
    EXPECT_TRUE(Manager().GetKitSystems().empty());

    // Realtime lightmaps off: no reload at all.
    GI().m_EnableRealtimeLightmaps = false;
    LogCapture quiet;
    Manager().SceneLoadedRuntime(ScenePath("empty"));
    EXPECT_FALSE(quiet.HasError("Failed loading system data"));
}
