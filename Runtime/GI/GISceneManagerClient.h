/*
 * Defines what a GI client can override, with defaults that do nothing or keep the stored state
 * current. The manager compares fresh hashes with m_Lights and m_EnvironmentHash, then calls the
 * matching update, whose default stores the new state as the next baseline. A client is driven per
 * frame when it is active and its callback flags name the stage.
 */
#pragma once

// The interface of a GI client: what the scene manager's per-frame cycle and the scene loaders call on it.
#include <map>
#include <set>

#include "Runtime/GI/SortedHashArray.h"
#include "Runtime/Utilities/KorvaStr.h"

// A light the client has been given: its content hash and instance ID.
struct LightData
{
    Hash128 hash;
    int instanceID = 0;
};

// Named by client slots that this player's cycle never calls.
struct GeometryData
{
    Hash128 hash;
};
struct InstanceData
{
    Hash128 hash;
};
struct MaterialData
{
    Hash128 hash;
};
struct UniqueMaterialData
{
    Hash128 hash;
};
enum BuildTargetPlatform
{
    kBuildNoTargetPlatform = -2
};

// Declared here so the inline default below can call it without the hashing header.
Hash128 ComputeEnvironmentLightingHash();

class GISceneManagerClient
{
public:
    // Single bits to be combined with OR. Their numeric order is not the order in which the stages
    // run.
    enum GICallbackFlags
    {
        kPreUpdate = 32,
        kUpdateLights = 8,
        kUpdateEnvironmentLighting = 16,
        kPostUpdate = 64
    };

    virtual ~GISceneManagerClient() {}

    // The largest int, so a client that does not override this runs after those with a lower
    // order.
    virtual int GetClientProcessingOrder() const { return 2147483647; }
    // With the default of 0 a client gets no per-frame stage, even while it is active.
    virtual int GetCallbackFlags() { return 0; }
    virtual void OnEnterPlayMode() {}
    virtual void OnLeavePlayMode() {}
    virtual void SceneLoadedEditor() {}
    virtual void SceneLoadedRuntime(const KorvaStr& scenePath) {}
    virtual bool IsDone() const = 0;
    virtual void ClearIsDone() = 0;
    virtual bool BuildPlayerData(BuildTargetPlatform platform, const KorvaStr& folder, std::set<KorvaStr>& files)
    {
        return true;
    }
    virtual void PreUpdate() {}
    virtual void UpdateGeometries(JobArray<GeometryData, Hash128>& changes, int count) {}
    virtual void UpdateInstances(JobArray<InstanceData, Hash128>& changes, int count) {}
    virtual void UpdateMaterials(JobArray<MaterialData, MaterialData>& changes, int count) {}
    // An override has to apply the changes to m_Lights as well, or call this one, because the next
    // comparison uses that list.
    virtual void UpdateLights(JobArray<LightData, LightData>& changes, int lightCount)
    {
        ApplyJobArray(changes, m_Lights);
    }
    virtual void UpdateEnvironmentLighting(const Hash128& hash) { m_EnvironmentHash = hash; }
    virtual void OnGeometriesUpToDate() {}
    virtual void OnInstancesUpToDate() {}
    // 3 admits lights whose bake lightmapping value uses no bits but the lowest two.
    virtual int GetLightsTypeFilter() const { return 3; }
    virtual void PostUpdate() {}
    virtual void ComputeMaterialHashes(std::map<int, UniqueMaterialData>& materials) const {}
    virtual void Cancel() {}
    // Dropping the baseline makes the next cycle compare against an empty list, so the lights
    // present then are reported anew. Overrides should keep this step.
    virtual void Clear()
    {
        m_Lights.clear();
        m_EnvironmentHash.Reset();
    }
    virtual void GetHashes(dynamic_array<Hash128>& hashes) const {}
    virtual int GetLightmapType() const { return -1; }
    virtual void InvalidateMaterialHashes() {}
    virtual Hash128 ComputeHashForEnvironmentLighting() const { return ComputeEnvironmentLightingHash(); }
    virtual bool GetActive() const { return true; }

    // The state last accepted by the client; the manager reads both fields directly.
    SortedHashArray<LightData, DefaultHashFunctor> m_Lights;
    Hash128 m_EnvironmentHash;
};
