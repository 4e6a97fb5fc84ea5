// Bringing the kit's systems, probe sets and cube maps in line with the loaded data: removals first (each
// flushed, so a GUID can be added again at once), then allocations and additions.
#include "Runtime/GI/Enlighten/EnlightenRuntimeManager.h"

#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace
{
// Compares what is loaded with what m_RadiosityData wants, separately for systems, probe sets and
// cube maps, and issues the differences to the kit's update manager. Each kind starts with a cheap
// test of combined hashes; only if they differ does CompareHashes fill a job of removed and added
// entries. The loaded lists hold what was dealt with, the m_Kit maps hold the live kit objects by
// GUID, and m_SystemHashByGuid, shared by all three kinds, tells which data a GUID currently
// stands for. An entry that fails to be added stays out of its loaded list, so it still counts as
// a difference on the next update.
void LogError(const char* message)
{
    // The file and line are those of this helper, so the message text has to say which step
    // failed.
    DebugStringToFile(message, 0, __FILE__, __LINE__, kError);
}

// Also false when there are no lightmap settings. IssueSystemUpdates then records a system as
// loaded without giving it to the kit.
bool SceneHasRadiositySystem(const Hash128& hash)
{
    LightmapSettings* settings = GetLightmapSettingsPtr();
    return settings != nullptr && settings->GetEnlightenSceneMapping().RadiositySystemExists(hash);
}

// Compares the hashes one by one, so it makes no demand on the order of the map.
bool IndexMapHas(const ProbeSetHashToIndexRangeMap& map, const Hash128& hash)
{
    for (const auto& entry : map)
        if (entry.first == hash)
            return true;
    return false;
}

// The 4 x 4 identity matrix passed along when a cube map is allocated.
const float kIdentity[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
}

// Needs m_UpdateManager to exist, which callers check first. It leaves m_LoadedSystems alone; the
// caller keeps that list in step.
void EnlightenRuntimeManager::RemoveKitSystem(const Geo::GeoGuid& guid)
{
    m_UpdateManager->EnqueueRemoveSystem(guid, 0);
    m_UpdateManager->FlushCommands();
    m_SystemHashByGuid.erase(guid);
    m_KitSystems.erase(guid);
}

// ---- systems

void EnlightenRuntimeManager::UpdateSystems()
{
    SortedHashArray<Hash128> none(kMemTempAlloc);
    // With realtime lightmaps switched off the wanted list is empty, so the same comparison turns
    // all loaded systems into removals.
    SortedHashArray<Hash128>& wanted = GetRuntimeGISettings().m_EnableRealtimeLightmaps ? m_RadiosityData.m_SystemHashes : none;
    // Has to start at zero, because RepairSystemState returns without writing it when the hashes
    // agree.
    int count = 0;
    RepairSystemState(m_LoadedSystems, wanted, count);
    if (count > 0 && m_UpdateManager != nullptr)
        m_UpdateManager->EnqueueSetAllUpdateCounters(-1);
}

bool EnlightenRuntimeManager::RepairSystemState(SortedHashArray<LoadedSystemData>& loaded,
                                                SortedHashArray<Hash128>& wanted, int& count)
{
    if (loaded.GetCombinedHash() == wanted.GetCombinedHash())
        return true;
    JobArray<Hash128, LoadedSystemData> job;
    const int differences = CompareHashes(loaded, wanted, job);
    bool ok = true;
    if (differences > 0 && !IssueSystemUpdates(job))
    {
        LogError("EnlightenRuntimeManager::RepairSystemState - Failed to update GI systems.");
        ok = false;
    }
    // Set even if some updates failed, since others may have gone through and UpdateSystems must
    // then still reset the update counters.
    count = differences;
    return ok;
}

// Carries on past a failed entry, so one bad system doesn't hold back the others; the result is
// false if any addition failed.
bool EnlightenRuntimeManager::IssueSystemUpdates(JobArray<Hash128, LoadedSystemData>& job)
{
    Enlighten::BaseUpdateManager* manager = GetUpdateManager();
    if (manager == nullptr)
        return false;
    bool result = true;
    for (const LoadedSystemData& removed : job.removed)
    {
        const Geo::GeoGuid guid = Hash128ToGuid(removed.guid);
        if (SceneHasRadiositySystem(removed.hash))
        {
            auto it = m_SystemHashByGuid.find(guid);
            // The GUID may by now stand for other data with a different hash. Removing by GUID
            // alone would then take out the wrong system.
            if (it != m_SystemHashByGuid.end() && it->second == removed.hash)
                RemoveKitSystem(guid);
        }
        m_LoadedSystems.remove(removed.hash);
    }
    for (const Hash128& hash : job.added)
    {
        SystemCoreData* data = m_RadiosityData.GetSystemData(hash);
        if (data == nullptr || data->radiosityCore == nullptr)
        {
            LogError("Error adding system: No precomputed data present.");
            result = false;
            continue;
        }
        const Geo::GeoGuid guid = data->radiosityCore->m_Guid;
        if (!SceneHasRadiositySystem(hash))
        {
            // Listed as loaded although the kit gets nothing, so that the loaded and wanted lists
            // agree and the system isn't tried again on each update. It has no entry in
            // m_KitSystems.
            m_LoadedSystems.push_back({ hash, GuidToHash128(guid) });
            continue;
        }
        // Tested before the allocation, so there is nothing to give back on this path, unlike for
        // probe sets and cube maps.
        if (data->radiosityCore->m_EnvironmentResolution != kEnvironmentResolution)
        {
            LogError("Error adding system: Environment resolution is not matching.");
            result = false;
            continue;
        }
        // Different data can carry the same GUID, and the kit finds its objects by GUID, so the
        // old system has to go before the new one is added.
        if (manager->HasSystem(guid))
            RemoveKitSystem(guid);
        Enlighten::BaseSystem* system =
            manager->AllocateSystem(data->radiosityCore, data->inputWorkspace, data->visibilityData, 1);
        if (system == nullptr)
        {
            LogError("Error adding system: Failed to allocate system.");
            result = false;
            continue;
        }
        if (!manager->EnqueueAddSystem(system))
        {
            manager->EnqueueRemoveSystem(guid, 0);
            // The kit did not take it.
            Enlighten::DeleteKitObject(system);
            LogError("Error adding system: Failed to add system to manager.");
            result = false;
            continue;
        }
        manager->EnqueueSetObjectParameter(guid, &Enlighten::BaseSystem::SetEmissiveEnvironment, m_EnvironmentGuid);
        // The records are written only once the kit has accepted the system, so a failure above
        // leaves no entry that points at a deleted object.
        m_LoadedSystems.push_back({ hash, GuidToHash128(guid) });
        m_KitSystems[guid] = system;
        m_SystemHashByGuid[guid] = hash;
        UpdateMaterialsForSystem(guid);
    }
    return result;
}

// ---- probe sets

void EnlightenRuntimeManager::UpdateProbeSets(const ProbeSetHashToIndexRangeMap& indexMap)
{
    int count = 0;
    RepairProbeSetState(m_LoadedProbeSets, m_RadiosityData.m_ProbeSetHashes, count, indexMap);
    if (count > 0 && m_UpdateManager != nullptr)
        m_UpdateManager->EnqueueSetAllUpdateCounters(-1);
}

// True means no failure, not that the sets are up to date: it also returns true with count zero
// when it has to wait for the index map.
bool EnlightenRuntimeManager::RepairProbeSetState(SortedHashArray<LoadedProbeSetData>& loaded,
                                                  SortedHashArray<Hash128>& wanted, int& count,
                                                  const ProbeSetHashToIndexRangeMap& indexMap)
{
    count = 0;
    if (loaded.GetCombinedHash() == wanted.GetCombinedHash())
        return true;
    JobArray<Hash128, LoadedProbeSetData> job;
    const int differences = CompareHashes(loaded, wanted, job);
    if (differences == 0)
        return true;
    // The coefficients of every wanted set must have a place first.
    for (const Hash128& hash : wanted)
        if (!IndexMapHas(indexMap, hash))
            return true;
    bool ok = true;
    if (!IssueProbeSetUpdates(job, indexMap))
    {
        LogError("EnlightenRuntimeManager::RepairProbeSetState - Failed to update light probes.");
        ok = false;
    }
    count = differences;
    return ok;
}

bool EnlightenRuntimeManager::IssueProbeSetUpdates(JobArray<Hash128, LoadedProbeSetData>& job,
                                                   const ProbeSetHashToIndexRangeMap& indexMap)
{
    Enlighten::BaseUpdateManager* manager = GetUpdateManager();
    if (manager == nullptr)
        return false;
    bool result = true;
    for (const LoadedProbeSetData& removed : job.removed)
    {
        const Geo::GeoGuid guid = Hash128ToGuid(removed.guid);
        auto it = m_SystemHashByGuid.find(guid);
        // As with systems, a GUID that has passed to other data is left in the kit and only the
        // old list entry goes.
        if (it != m_SystemHashByGuid.end() && it->second == removed.hash)
        {
            manager->EnqueueRemoveProbeSet(guid, 0);
            manager->FlushCommands();
            m_SystemHashByGuid.erase(guid);
            m_KitProbeSets.erase(guid);
        }
        m_LoadedProbeSets.remove(removed.hash);
    }
    for (const Hash128& hash : job.added)
    {
        ProbeSetCoreData* data = m_RadiosityData.GetProbeSetData(hash);
        if (data == nullptr || data->probeSetCore == nullptr)
        {
            LogError("Error adding probeSet: No precomputed data present.");
            result = false;
            continue;
        }
        const Geo::GeoGuid guid = data->probeSetCore->m_Guid;
        if (manager->HasProbeSet(guid))
        {
            manager->EnqueueRemoveProbeSet(guid, 0);
            manager->FlushCommands();
        }
        // Recorded only on success, so a set that could not be placed or allocated is tried again
        // on the next update.
        if (AllocateAndEnqueProbeSet(hash, *data, indexMap))
            m_LoadedProbeSets.push_back({ hash, GuidToHash128(guid) });
        else
            result = false;
    }
    return result;
}

// Expects m_UpdateManager to exist and the GUID to be free in the kit; IssueProbeSetUpdates sees
// to both. The set stays this method's to release until EnqueueAddProbeSet accepts it.
bool EnlightenRuntimeManager::AllocateAndEnqueProbeSet(const Hash128& hash, ProbeSetCoreData& data,
                                                       const ProbeSetHashToIndexRangeMap& indexMap)
{
    Enlighten::BaseUpdateManager* manager = m_UpdateManager;
    const Enlighten::RadProbeSetCore* core = data.probeSetCore;
    const int offset = LightProbes::GetPendingCoefficientsOffset(indexMap, hash);
    // The kit writes every probe of the set from the offset on: all of them must lie inside the array.
    const bool fits = offset >= 0 && (uint64_t)offset + core->m_NumProbes <= m_PendingCoefficients.size();
    // The kit gets a raw address inside m_PendingCoefficients. If the array were reallocated while
    // the set is attached, the kit would write to freed memory, so sets have to be detached before
    // it grows.
    Enlighten::BaseProbeSet* probeSet =
        fits ? manager->AllocateProbeSet(core, false, nullptr, 4, m_PendingCoefficients.data() + offset) : nullptr;
    if (probeSet == nullptr)
    {
        LogError("Error adding probe set: Failed to allocate probe set.");
        return false;
    }
    if (core->m_EnvironmentResolution != kEnvironmentResolution)
    {
        probeSet->Release();
        LogError("Error adding probe set: Environment resolution is not matching.");
        return false;
    }
    if (!manager->EnqueueAddProbeSet(probeSet))
    {
        probeSet->Release();
        LogError("Error adding probe set: Failed to add probe set to manager.");
        return false;
    }
    const Geo::GeoGuid guid = core->m_Guid;
    manager->EnqueueSetObjectParameter(guid, &Enlighten::BaseProbeSet::SetEmissiveEnvironment, m_EnvironmentGuid);
    m_KitProbeSets[guid] = probeSet;
    m_SystemHashByGuid[guid] = hash;
    return true;
}

// Queues all the removals and flushes once, so after the call the kit no longer writes through the
// coefficient addresses of these sets. m_LoadedProbeSets itself is not changed here, and
// RepairProbeSetState goes on comparing against it.
void EnlightenRuntimeManager::DetachAllProbeSetsFromUpdateManager()
{
    if (m_UpdateManager == nullptr)
        return;
    for (const LoadedProbeSetData& probeSet : m_LoadedProbeSets)
    {
        const Geo::GeoGuid guid = Hash128ToGuid(probeSet.guid);
        m_UpdateManager->EnqueueRemoveProbeSet(guid, 0);
        m_SystemHashByGuid.erase(guid);
        m_KitProbeSets.erase(guid);
    }
    m_UpdateManager->FlushCommands();
}

// ---- cube maps

void EnlightenRuntimeManager::UpdateCubeMaps()
{
    if (m_LoadedCubeMaps.GetCombinedHash() == m_RadiosityData.m_CubeMapHashes.GetCombinedHash())
        return;
    JobArray<CubeMapHash, LoadedCubeMapData> job;
    if (CompareHashes(m_LoadedCubeMaps, m_RadiosityData.m_CubeMapHashes, job) == 0)
        return;
    // Unlike systems and probe sets, the counters are reset only if the whole job succeeded; a
    // partial success just logs the error.
    if (UpdateCubeMaps(job))
    {
        if (m_UpdateManager != nullptr)
            m_UpdateManager->EnqueueSetAllUpdateCounters(-1);
    }
    else
        LogError("EnlightenRuntimeManager::UpdateCubeMaps - Failed to update cube maps.");
}

bool EnlightenRuntimeManager::UpdateCubeMaps(JobArray<CubeMapHash, LoadedCubeMapData>& job)
{
    Enlighten::BaseUpdateManager* manager = GetUpdateManager();
    if (manager == nullptr)
        return false;
    bool result = true;
    for (const LoadedCubeMapData& removed : job.removed)
    {
        const Geo::GeoGuid guid = Hash128ToGuid(removed.guid);
        if (manager->HasCubeMap(guid))
        {
            manager->EnqueueRemoveCubeMap(guid, 0);
            manager->FlushCommands();
        }
        // The stored data goes as well, and only after the flush above has taken the cube map
        // built from it out of the kit.
        m_RadiosityData.RemoveCubeMapData(removed.hash);
        m_KitCubeMaps.erase(guid);
        m_LoadedCubeMaps.remove(removed.hash);
        m_CubeMapRuntimeData.erase(removed.hash);
        auto tag = m_CubeMapHashByTag.find(removed.tag);
        // Another cube map may have taken over the tag, so the entry goes only if it still names
        // the removed hash.
        if (tag != m_CubeMapHashByTag.end() && tag->second == removed.hash)
            m_CubeMapHashByTag.erase(tag);
    }
    for (const CubeMapHash& wanted : job.added)
    {
        CubeMapCoreData* data = m_RadiosityData.GetCubeMapData(wanted.hash);
        if (data == nullptr || data->cubeMapCore == nullptr)
        {
            LogError("Error adding cubeMap: No precomputed data present.");
            result = false;
            continue;
        }
        const Enlighten::RadCubeMapCore* core = data->cubeMapCore;
        const Geo::GeoGuid guid = core->m_Guid;
        // Clears the GUID of an older cube map, for instance when the data changed under the same
        // GUID. The old m_KitCubeMaps entry is overwritten further down once the new one is
        // accepted.
        if (manager->HasCubeMap(guid))
        {
            manager->EnqueueRemoveCubeMap(guid, 0);
            manager->FlushCommands();
            DebugStringToFile(Format("EnlightenRuntimeManager: Cube map already present, removing Guid: %s\n",
                                     Geo::GuidToString(guid).c_str()).c_str(),
                              0, __FILE__, __LINE__, kLog);
        }
        Enlighten::BaseCubeMap* cubeMap = manager->AllocateCubeMap(core, nullptr, 1, kIdentity);
        if (cubeMap == nullptr)
        {
            LogError("Error adding cube map: Failed to allocate cube map.");
            result = false;
            continue;
        }
        if (core->m_EnvironmentResolution != kEnvironmentResolution)
        {
            // Until the manager accepts the cube map it belongs to this method, so both failure
            // paths from here on must release it.
            cubeMap->Release();
            LogError("Error adding cube map: Environment resolution is not matching.");
            result = false;
            continue;
        }
        if (!manager->EnqueueAddCubeMap(cubeMap))
        {
            cubeMap->Release();
            LogError("Error adding cube map: Failed to add cube map to manager.");
            result = false;
            continue;
        }
        manager->EnqueueSetObjectParameter(guid, &Enlighten::BaseCubeMap::SetEmissiveEnvironment, m_EnvironmentGuid);
        LoadedCubeMapData loaded;
        loaded.hash = wanted.hash;
        loaded.guid = GuidToHash128(guid);
        loaded.tag = wanted.tag;
        m_LoadedCubeMaps.push_back(loaded);
        m_KitCubeMaps[guid] = cubeMap;
        KorvaGPUTexture* texture = static_cast<KorvaGPUTexture*>(cubeMap->GetGpuTexture());
        // The engine's cubemap is reached through the kit's texture and its updater. The static
        // casts rely on the kit's textures being of the engine's own classes.
        KorvaGPUCubeMapTextureUpdater* updater =
            texture != nullptr ? static_cast<KorvaGPUCubeMapTextureUpdater*>(texture->GetUpdater()) : nullptr;
        Cubemap* cubemap = updater != nullptr ? updater->GetCubemap() : nullptr;
        // Without a cubemap the entry still counts as loaded and the result stays true. It just
        // gets no runtime data and no tag, so lookups by tag won't find it.
        if (cubemap != nullptr)
        {
            CubeMapRuntimeData runtime;
            runtime.faceWidth = core->m_FaceWidth;
            runtime.textureInstanceID = cubemap->GetInstanceID();
            runtime.hash = wanted.hash;
            m_CubeMapRuntimeData[wanted.hash] = runtime;
            m_CubeMapHashByTag[wanted.tag] = wanted.hash;
        }
        else
            LogError(Format("Failed to allocate texture for cube map: 0x%s", Hash128ToString(wanted.hash).c_str()).c_str());
        m_SystemHashByGuid[guid] = wanted.hash;
    }
    return result;
}
