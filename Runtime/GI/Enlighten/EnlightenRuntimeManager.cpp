/*
 * Keeps a realtime GI kit in step with the loaded scene. A scene load compares the mapping's
 * hashes with the loaded ones and swaps the data if they differ. Light and environment changes are
 * then enqueued as they arrive, while material changes wait in GUID lists until PostUpdate turns
 * them into albedo commands and runs the kit's update. Prepare makes the kit manager on demand;
 * the maps and loaded lists mirror what it holds, so they must be dropped together with it.
 * Teardown stops the kit before freeing what it was handed.
 */
#include "Runtime/GI/Enlighten/EnlightenRuntimeManager.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/GI/AlbedoRenderer.h"
#include "Runtime/GI/Enlighten/AlbedoUpdates.h"
#include "Runtime/GI/Enlighten/HLRTManager.h"
#include "Runtime/GI/Enlighten/HLRTThreadGroup.h"
#include "Runtime/GI/GIEnvironmentData.h"
#include "Runtime/GI/GIInputLights.h"
#include "Runtime/GI/GISceneManager.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/TextUtilities.h"

EnlightenRuntimeManager* EnlightenRuntimeManager::s_Instance = nullptr;

// The bytes are carried over unchanged, so Hash128ToGuid gives back the same GUID.
Hash128 GuidToHash128(const Geo::GeoGuid& guid)
{
    Hash128 hash;
    static_assert(sizeof(hash) == sizeof(guid), "a GUID and a hash are the same 16 bytes");
    std::memcpy((void*)&hash, &guid, sizeof(hash));
    return hash;
}

Geo::GeoGuid Hash128ToGuid(const Hash128& hash)
{
    Geo::GeoGuid guid;
    std::memcpy((void*)&guid, &hash, sizeof(guid));
    return guid;
}

const GISettings& GetRuntimeGISettings()
{
    static const GISettings kDefaults;
    LightmapSettings* settings = GetLightmapSettingsPtr();
    return settings != nullptr ? settings->GetGISettings() : kDefaults;
}

namespace
{
Geo::AnsiAllocator* gKitAllocator = nullptr;

RegisterRuntimeInitializeAndCleanup s_EnlightenRuntimeManagerCallbacks(EnlightenRuntimeManager::InitializeClass,
                                                                       EnlightenRuntimeManager::CleanupClass, 0);

bool RealtimeLightmapsEnabled()
{
    return GetRuntimeGISettings().m_EnableRealtimeLightmaps;
}

bool BakedLightmapsEnabled()
{
    return GetRuntimeGISettings().m_EnableBakedLightmaps;
}

const EnlightenSceneMapping* GetSceneMapping()
{
    LightmapSettings* settings = GetLightmapSettingsPtr();
    return settings != nullptr ? &settings->GetEnlightenSceneMapping() : nullptr;
}

bool IsZero(const Hash128& hash)
{
    return hash == Hash128();
}

void LogError(const KorvaStr& message)
{
    DebugStringToFile(message.c_str(), 0, __FILE__, __LINE__, kError);
}

}

// ---- life cycle

void EnlightenRuntimeManager::InitializeClass()
{
    // A second call must stop here, or it would replace the allocator the kit is already using.
    if (s_Instance != nullptr)
        return;
    // The allocator is set before any kit object is made, and the scene manager has to exist
    // before the constructor below looks for it to attach itself.
    gKitAllocator = KORVA_NEW(Geo::AnsiAllocator, kMemGI)();
    Geo::SetMemoryAllocator(gKitAllocator);
    GISceneManager::InitializeClass();
    // The manager makes itself the instance.
    KORVA_NEW(EnlightenRuntimeManager, kMemGI)();
    SetIEnlighten(s_Instance);
}

void EnlightenRuntimeManager::CleanupClass()
{
    if (s_Instance == nullptr)
        return;
    if (GetIEnlighten() == s_Instance)
        SetIEnlighten(nullptr);
    // The destructor sets s_Instance to null, so a local keeps the pointer for the delete. The
    // scene manager goes afterwards because the destructor detaches from it, and the allocator
    // goes last because the kit's memory came from it.
    EnlightenRuntimeManager* instance = s_Instance;
    KORVA_DELETE(instance, kMemGI);
    GISceneManager::CleanupClass();
    Geo::SetMemoryAllocator(nullptr);
    KORVA_DELETE(gKitAllocator, kMemGI);
}

EnlightenRuntimeManager::EnlightenRuntimeManager()
    : m_PendingCoefficients(kMemGI), m_EnvironmentGuid(Geo::GeoGuid::Create(0, 0, kEnvironmentResolution, 0))
{
    // The first manager made is the one Get() answers until it goes.
    if (s_Instance == nullptr)
        s_Instance = this;
    if (GISceneManager* scene = GISceneManager::Get())
        scene->AttachRuntime(this);
    m_ProcessorCount = systeminfo::GetProcessorCount();
}

EnlightenRuntimeManager::~EnlightenRuntimeManager()
{
    if (GISceneManager* scene = GISceneManager::Get())
        scene->DetachRuntime(this);
    // The kit stops first, as its workers could otherwise still use the environment buffer and
    // atlases freed below.
    ReleaseUpdateManager();
    FreeEnvironmentBuffer();
    // The probes were given the address of m_PendingCoefficients, which dies with this object.
    if (LightProbes* probes = GetLightProbes())
        probes->SetRealtimeCoefficients(nullptr);
    m_AtlasByHash.clear();
    FreeAllocatedAtlases();
    if (s_Instance == this)
        s_Instance = nullptr;
}

// Does nothing without a kit manager, so Prepare can also call it the first time. Queued commands
// are flushed and the workers stopped before the release, so that no thread works on a released
// object.
void EnlightenRuntimeManager::ReleaseUpdateManager()
{
    if (m_UpdateManager == nullptr)
        return;
    m_UpdateManager->FlushCommands();
    m_UpdateManager->StopWorking();
    m_UpdateManager->Release();
    m_UpdateManager = nullptr;
}

void EnlightenRuntimeManager::FreeEnvironmentBuffer()
{
    if (m_EnvironmentBuffer != nullptr)
        KORVA_FREE(kMemGI, m_EnvironmentBuffer);
    m_EnvironmentBuffer = nullptr;
    m_EnvironmentBufferSize = 0;
}

// ---- preparing the kit

int EnlightenRuntimeManager::ComputeThreadCount(int processors) const
{
    LightmapSettings* settings = GetLightmapSettingsPtr();
    const int usage = settings != nullptr ? settings->GetRuntimeCPUUsage() : LightmapSettings::kDefaultRuntimeCPUUsage;
    // The usage is a percentage, held to 0 to 100. With 8 processors, 25 gives 2 threads; with 4
    // processors, 10 gives 0.4, which is cut to 0 and raised to 1.
    const float fraction = std::clamp(usage / 100.0f, 0.0f, 1.0f);
    int count = (int)(processors * fraction);
    count = std::min(count, processors);
    return std::max(count, 1);
}

// Builds a new kit manager and forgets what the old one held, since kept records would claim
// systems, lights and an environment that the new one never received. m_RadiosityData stays
// loaded. False means there is no kit manager, or that it did not accept its properties.
bool EnlightenRuntimeManager::Prepare()
{
    ReleaseUpdateManager();
    ClearHashes();
    m_EnvironmentHash.Reset();
    m_Lights.clear();

    Enlighten::UpdateManagerProperties properties;
    // The kit gets a pointer to a member, so the destructor has to release the kit manager in its
    // body, before the members go.
    properties.m_TextureAllocator = &m_GPUTextureAllocator;
    properties.m_UpdateFlags = 0;
    properties.m_SystemCommandPages = 6;
    properties.m_WorkerCommandPages = 6;
    properties.m_SolveIrradiance = 1;
    properties.m_SolveDirectional = 1;
    properties.m_ProbeOrder = 4;
    properties.m_Reserved0 = 0;
    properties.m_Reserved1 = 0;
    properties.m_Reserved2 = 0;
    m_ThreadCount = ComputeThreadCount(m_ProcessorCount);
    HLRTThreadGroup* group = HLRTThreadGroup::Create(m_ThreadCount);
    properties.m_ThreadGroup = group;
    properties.m_Reserved3 = 0;
    properties.m_Reserved4 = 0;
    properties.m_MaxSystems = -1;
    properties.m_MaxProbeSets = -1;
    properties.m_Reserved5 = 0;
    properties.m_Profile = false;

    m_UpdateManager = HLRTManager::Create(properties);
    if (m_UpdateManager == nullptr)
    {
        // The manager would have owned the group.
        group->Release();
        return false;
    }
    // Forced, because the cached values may equal the settings although this new kit manager has
    // received none.
    return SetWorkerProperties(true);
}

// Makes the kit manager on first use, so a call can empty the light records and the kit maps. The
// result is null if creating it failed.
Enlighten::BaseUpdateManager* EnlightenRuntimeManager::GetUpdateManager()
{
    if (m_UpdateManager == nullptr)
        Prepare();
    return m_UpdateManager;
}

// Sends the properties only when forced or when a setting differs from the last recorded value.
// Exact float comparison is enough because the recorded values are plain copies. Without lightmap
// settings all three are 1.
bool EnlightenRuntimeManager::SetWorkerProperties(bool force)
{
    float bounce = 1.0f, indirect = 1.0f, coherence = 1.0f;
    if (LightmapSettings* settings = GetLightmapSettingsPtr())
    {
        const GISettings& gi = settings->GetGISettings();
        bounce = gi.m_BounceScale;
        indirect = gi.m_IndirectOutputScale;
        coherence = gi.m_TemporalCoherenceThreshold;
    }
    if (!force && bounce == m_WorkerProperties.m_BounceScale && indirect == m_WorkerProperties.m_IndirectOutputScale &&
        coherence == m_WorkerProperties.m_TemporalCoherenceThreshold)
        return true;
    m_WorkerProperties.m_BounceScale = bounce;
    m_WorkerProperties.m_IndirectOutputScale = indirect;
    m_WorkerProperties.m_TemporalCoherenceThreshold = coherence;
    m_WorkerProperties.m_SolveTimeBudget = 0.2f;
    m_WorkerProperties.m_UseTemporalCoherence = 0;
    if (m_UpdateManager == nullptr || !m_UpdateManager->EnqueueSetWorkerProperties(m_WorkerProperties))
        return false;
    m_UpdateManager->EnqueueSetAllUpdateCounters(-1);
    return true;
}

// ---- the client's operations

int EnlightenRuntimeManager::GetCallbackFlags()
{
    if (!RealtimeLightmapsEnabled())
        return 0;
    return IsWorldPlaying() ? (kUpdateLights | kUpdateEnvironmentLighting | kPreUpdate | kPostUpdate)
                            : (4 | kUpdateLights | kUpdateEnvironmentLighting | kPreUpdate | kPostUpdate);
}

int EnlightenRuntimeManager::GetLightsTypeFilter() const
{
    if (!BakedLightmapsEnabled())
        return 7;
    return RealtimeLightmapsEnabled() ? 4 : 0;
}

void EnlightenRuntimeManager::SceneLoadedRuntime(const KorvaStr& scenePath)
{
    const KorvaStr folder =
        AppendPathName(AppendPathName(DeleteLastPathNameComponent(scenePath), GISceneManager::kPlayerDataFolder),
                       DeletePathNameExtension(GetLastPathNameComponent(scenePath)));
    LoadRuntimeData(folder);
}

// Reloads only if the system or probe set hashes differ from those loaded, so a scene with the
// same GI data keeps the kit's systems. The material update, environment hash reset and lightmap
// patching happen in either case.
void EnlightenRuntimeManager::LoadRuntimeData(const KorvaStr& folder)
{
    SortedHashArray<Hash128> systems(kMemTempAlloc);
    if (const EnlightenSceneMapping* mapping = GetSceneMapping())
    {
        std::vector<Hash128> hashes;
        mapping->GetRadiositySystemHashes(hashes);
        for (const Hash128& hash : hashes)
            systems.push_back(hash);
    }
    LightProbes* probes = GetLightProbes();
    SortedHashArray<Hash128> probeSets(kMemTempAlloc);
    if (probes != nullptr)
        for (const ProbeSetIndex& set : probes->GetData().m_ProbeSets)
            probeSets.push_back(set.m_Hash);

    const bool changed = systems.GetCombinedHash() != m_RadiosityData.m_SystemHashes.GetCombinedHash() ||
                         probeSets.GetCombinedHash() != m_RadiosityData.m_ProbeSetHashes.GetCombinedHash();
    if (changed && RealtimeLightmapsEnabled())
    {
        // Has to come before the loading, as it empties m_RadiosityData and removes the old
        // systems from the kit.
        Clear();
        LoadSystemsData(folder, systems);
        UpdateSystems();
        if (probes != nullptr)
        {
            probes->ApplyFromSceneLoad();
            // Resizes the coefficient array before UpdateProbeSets gives the kit probe sets that
            // write into it.
            LoadProbeSetsData(folder, probeSets, probes->GetNumProbes());
            m_RadiosityData.AppendPendingProbeSets();
            UpdateProbeSets(probes->GetPendingProbeSetMap());
            probes->SetRealtimeCoefficients(&m_PendingCoefficients);
        }
    }
    else if (probes != nullptr)
        probes->SetRealtimeCoefficients(&m_PendingCoefficients);
    m_EnvironmentHash.Reset();
    // Walks m_KitSystems, so it must follow UpdateSystems. The results wait in m_PendingAlbedo for
    // the next PostUpdate.
    UpdateAllMaterials();
    // The atlases are made when the kit takes the systems: let it take them before the settings get the textures.
    if (m_UpdateManager != nullptr)
        m_UpdateManager->FlushCommands();
    PatchLightmapsOnLightmapSettings();
}

void EnlightenRuntimeManager::LoadSystemsData(const KorvaStr& folder, SortedHashArray<Hash128>& systems)
{
    for (const Hash128& hash : systems)
    {
        // All four are attempted, so one message covers whatever is missing.
        bool ok = m_RadiosityData.AddInputWorkspace(folder, hash);
        ok &= m_RadiosityData.AddVisibilityData(folder, hash);
        ok &= m_RadiosityData.AddRadiosityData(folder, hash);
        ok &= m_RadiosityData.AddAlbedoData(folder, hash);
        if (!ok)
            LogError(Format("Failed loading system data for hash: 0x%s", Hash128ToString(hash).c_str()));
    }
}

void EnlightenRuntimeManager::LoadProbeSetsData(const KorvaStr& folder, SortedHashArray<Hash128>& probeSets,
                                                int probeCount)
{
    for (const Hash128& hash : probeSets)
        m_RadiosityData.AddProbeSetData(folder, hash);
    ReallocatePendingCoefficients(probeCount);
}

void EnlightenRuntimeManager::ReallocatePendingCoefficients(int count)
{
    // The kit's probe sets write into this array: detach them before it moves.
    if (m_UpdateManager != nullptr)
        DetachAllProbeSetsFromUpdateManager();
    m_PendingCoefficients.clear();
    m_PendingCoefficients.resize_initialized(std::max(count, 0), SphericalHarmonicsL1());
}

void EnlightenRuntimeManager::UpdateLights(JobArray<LightData, LightData>& changes, int)
{
    // Fetched before m_Lights is touched: if this call has to prepare a kit manager, it empties
    // the list and would lose entries recorded earlier.
    Enlighten::BaseUpdateManager* manager = GetUpdateManager();
    bool changed = false;
    for (const LightData& light : changes.removed)
    {
        if (manager != nullptr)
            manager->EnqueueRemoveLight(Hash128ToGuid(light.hash));
        m_Lights.remove(light.hash);
        changed = true;
    }
    for (const LightData& data : changes.added)
    {
        m_Lights.push_back(data);
        Light* light = GetLightFromInstanceId(data.instanceID);
        Enlighten::InputLight input;
        std::memset(&input, 0, sizeof(input));
        input.m_Type = 0xFFFFFFFFu;
        input.m_Enabled = 1;
        // A light that cannot be converted stays recorded, so it is tried again only when its hash changes.
        if (light == nullptr || manager == nullptr || !ConvertToDynamicLight(*light, input))
            continue;
        manager->EnqueueUpdateLight(Hash128ToGuid(data.hash), input, true, false, 0, 1);
        changed = true;
    }
    if (changed && manager != nullptr)
        manager->EnqueueSetAllUpdateCounters(-1);
}

// A zero hash makes UpdateEnvironmentLighting remove the environment from the kit. That happens
// when baked lightmaps are on and either the lighting mode is not 0 or realtime lightmaps are off.
// With baked lightmaps off, the computed hash is used whatever the other two say.
Hash128 EnlightenRuntimeManager::ComputeHashForEnvironmentLighting() const
{
    const GISettings& gi = GetRuntimeGISettings();
    if (gi.m_EnableBakedLightmaps && (gi.m_EnvironmentLightingMode != 0 || !gi.m_EnableRealtimeLightmaps))
        return Hash128();
    return ComputeEnvironmentLightingHash();
}

void EnlightenRuntimeManager::UpdateEnvironmentLighting(const Hash128& hash)
{
    Enlighten::BaseUpdateManager* manager = GetUpdateManager();
    if (manager != nullptr && !IsZero(hash))
    {
        // At the default resolution of 8 this is 8 * 8 * 96 = 6144 bytes. The buffer is reused
        // until the size changes.
        const size_t bytes = (size_t)m_EnvironmentResolution * (size_t)m_EnvironmentResolution * 96;
        if (m_EnvironmentBuffer == nullptr || m_EnvironmentBufferSize != bytes)
        {
            FreeEnvironmentBuffer();
            m_EnvironmentBuffer = (float*)KORVA_MALLOC_ALIGNED(kMemGI, bytes, 16);
            // A failed allocation leaves a null buffer and size 0, so the environment is removed
            // below and the next call tries to allocate again.
            m_EnvironmentBufferSize = m_EnvironmentBuffer != nullptr ? bytes : 0;
        }
        if (m_EnvironmentBuffer != nullptr && GenerateEnvironmentData(m_EnvironmentResolution, m_EnvironmentBuffer))
            manager->EnqueueUpdateEmissiveEnvironment(m_EnvironmentGuid, m_EnvironmentResolution, m_EnvironmentBuffer);
        else
            manager->EnqueueRemoveEmissiveEnvironment(m_EnvironmentGuid);
        manager->EnqueueSetDoFullSolveNextFrame();
        manager->EnqueueSetAllUpdateCounters(-1);
    }
    else if (manager != nullptr)
    {
        manager->EnqueueRemoveEmissiveEnvironment(m_EnvironmentGuid);
        manager->EnqueueSetDoFullSolveNextFrame();
    }
    GISceneManagerClient::UpdateEnvironmentLighting(hash);
}

void EnlightenRuntimeManager::InvalidateMaterialHashes()
{
    GISceneManagerClient::InvalidateMaterialHashes();
    m_RadiosityData.ReleaseTextureData();
}

// ---- materials

bool EnlightenRuntimeManager::UpdateMaterialsForSystem(const Geo::GeoGuid& guid)
{
    const bool ok = UpdateAlbedo(guid, RealtimeLightmapsEnabled(), !BakedLightmapsEnabled());
    // Only the GUID is queued here; PostUpdate hands the albedo to the kit. A failed update queues
    // nothing.
    if (ok)
        m_PendingAlbedo.insert_one(guid);
    return ok;
}

// One failing system does not stop the rest, because each call runs before its result is combined
// into ok. With no systems the answer is true.
bool EnlightenRuntimeManager::UpdateAllMaterials()
{
    bool ok = true;
    for (const auto& entry : m_KitSystems)
        ok &= UpdateMaterialsForSystem(entry.first);
    return ok;
}

bool EnlightenRuntimeManager::ScheduleMaterialUpdate(int rendererInstanceID)
{
    const EnlightenSceneMapping* mapping = GetSceneMapping();
    const Hash128 hash = mapping != nullptr ? mapping->GetInputSystemHash(rendererInstanceID) : Hash128();
    if (IsZero(hash))
        return false;
    m_ScheduledMaterialUpdates.insert_one(Hash128ToGuid(hash));
    return true;
}

bool EnlightenRuntimeManager::UpdateMaterialsScheduled()
{
    bool ok = true;
    for (const Geo::GeoGuid& guid : m_ScheduledMaterialUpdates)
        ok &= UpdateMaterialsForSystem(guid);
    // Systems that failed are dropped as well and must be scheduled again to be retried.
    m_ScheduledMaterialUpdates.c.clear();
    return ok;
}

// The GUID names the system in the kit, while its data is stored under a different hash, so
// GetSystemHash translates first. False means there is no data or no kit manager.
bool EnlightenRuntimeManager::ApplyAlbedoData(const Geo::GeoGuid& guid)
{
    SystemCoreData* data = m_RadiosityData.GetSystemData(GetSystemHash(guid));
    if (data == nullptr || m_UpdateManager == nullptr)
        return false;
    Enlighten::SystemAlbedoData albedo;
    albedo.m_Version = 0;
    albedo.m_AlbedoTexture = data->albedoTextureData;
    albedo.m_EmissiveTexture = data->emissiveTextureData;
    albedo.m_EmissiveScale = 97.0f;
    m_UpdateManager->EnqueueSetObjectParameter(guid, &Enlighten::BaseSystem::SetAlbedoData, albedo);
    return true;
}

// Changes one renderer's emissive without a full material update. The mapping gives two hashes for
// its system: radiositySystemHash finds the loaded data, and inputSystemHash is the GUID the kit
// knows, which is queued for PostUpdate.
bool EnlightenRuntimeManager::FastUpdateEmissive(Renderer* renderer, const ColorRGBAf& color)
{
    const EnlightenSceneMapping* mapping = GetSceneMapping();
    if (renderer == nullptr || mapping == nullptr)
        return false;
    const EnlightenRendererInformation* info = mapping->GetRendererInformation(renderer->GetInstanceID());
    if (info == nullptr || info->systemId < 0 || (size_t)info->systemId >= mapping->GetSystems().size())
        return false;
    const EnlightenSystemInformation& system = mapping->GetSystems()[info->systemId];
    // The leading :: picks the free function, as the plain name would find this member.
    if (!::FastUpdateEmissive(Hash128ToGuid(info->instanceHash), m_RadiosityData.GetSystemData(system.radiositySystemHash),
                              color))
        return false;
    m_PendingAlbedo.insert_one(Hash128ToGuid(system.inputSystemHash));
    return true;
}

// ---- per frame

void EnlightenRuntimeManager::PostUpdate()
{
    if (m_UpdateManager == nullptr && !Prepare())
        return;
    // The thread group gets its size when created, so a new CPU usage needs a new kit manager.
    // With 8 processors, going from 25 to 50 percent changes 2 threads to 4.
    if (ComputeThreadCount(m_ProcessorCount) != m_ThreadCount && !Prepare())
        return;
    if (m_UpdateManager == nullptr)
        return;
    // A newly prepared kit is empty, so its objects are synchronised before the albedo commands
    // that refer to them.
    UpdateSystems();
    if (LightProbes* probes = GetLightProbes())
        UpdateProbeSets(probes->GetPendingProbeSetMap());
    UpdateCubeMaps();
    // Must run before the m_PendingAlbedo loop, so that a scheduled material reaches the kit in
    // the same frame.
    UpdateMaterialsScheduled();
    if (!SetWorkerProperties(false))
        ErrorString("EnlightenRuntimeManager: Failed to set worker properties.\n");

    bool applied = false;
    for (const Geo::GeoGuid& guid : m_PendingAlbedo)
        applied |= ApplyAlbedoData(guid);
    if (!m_PendingAlbedo.empty())
    {
        // Raised once per frame, however many systems are pending.
        ++m_AlbedoVersion;
        m_PendingAlbedo.c.clear();
    }
    (void)applied;

    m_UpdateManager->Update();
    ++m_FrameCounter;

    UpdateAtlasTextures();
    for (const auto& entry : m_KitProbeSets)
        entry.second->GetAndClearUpdated();
}

// Empties the kit but keeps the kit manager, unlike Prepare. Without one, only the records and
// buffers are reset.
void EnlightenRuntimeManager::Clear()
{
    GISceneManagerClient::Clear();
    m_ScheduledMaterialUpdates.c.clear();
    m_PendingAlbedo.c.clear();
    m_AlbedoVersion = 0;
    m_OutputVersion = 0;
    if (m_UpdateManager != nullptr)
    {
        for (const LoadedSystemData& system : m_LoadedSystems)
            m_UpdateManager->EnqueueRemoveSystem(Hash128ToGuid(system.guid), 0);
        DetachAllProbeSetsFromUpdateManager();
        for (const LoadedCubeMapData& cubeMap : m_LoadedCubeMaps)
            m_UpdateManager->EnqueueRemoveCubeMap(Hash128ToGuid(cubeMap.guid), 0);
        // The removals must be carried out before the loaded data, atlases and environment buffer
        // are freed below, as the kit may use them until then.
        m_UpdateManager->FlushCommands();
        m_UpdateManager->Clear();
    }
    m_RadiosityData.Clear();
    m_WorkerProperties = Enlighten::UpdateManagerWorkerProperties();
    m_AtlasByHash.clear();
    FreeAllocatedAtlases();
    m_EnvironmentResolution = kEnvironmentResolution;
    FreeEnvironmentBuffer();
    m_EnvironmentGuid = Geo::GeoGuid::Invalid;
    m_FrameCounter = 0;
    // Comes last because the loops above read the loaded lists.
    ClearHashes();
}

// Forgets the records without releasing any kit object. Callers must first remove the objects from
// the kit or release the kit manager.
void EnlightenRuntimeManager::ClearHashes()
{
    m_SystemHashByGuid.clear();
    m_KitSystems.clear();
    m_KitProbeSets.clear();
    m_KitCubeMaps.clear();
    m_CubeMapHashByTag.clear();
    m_CubeMapRuntimeData.clear();
    m_LoadedSystems.clear();
    m_LoadedProbeSets.clear();
    m_LoadedCubeMaps.clear();
}

Hash128 EnlightenRuntimeManager::GetSystemHash(const Geo::GeoGuid& guid) const
{
    auto it = m_SystemHashByGuid.find(guid);
    return it != m_SystemHashByGuid.end() ? it->second : Hash128();
}

// Uses the same map as GetSystemHash, but an unknown system gives null without asking
// m_RadiosityData.
const SystemCoreData* EnlightenRuntimeManager::FindSystemData(const Hash128& hash) const
{
    auto it = m_SystemHashByGuid.find(Hash128ToGuid(hash));
    return it != m_SystemHashByGuid.end() ? m_RadiosityData.GetSystemData(it->second) : nullptr;
}
