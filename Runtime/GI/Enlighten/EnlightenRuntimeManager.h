#pragma once

// Realtime GI over the kit: loads a scene's precomputed GI data, gives the kit its systems, probe sets and cube
// maps, keeps lights, the emissive environment and materials in step every frame and runs the kit's update.
#include <cstring>
#include <map>

#include "Platform/GIKit/EnlightenSystem.h"
#include "Platform/GIKit/EnlightenUpdateManager.h"
#include "Runtime/GI/Enlighten/DynamicOutputTextures.h"
#include "Runtime/GI/Enlighten/KorvaGPUTexture.h"
#include "Runtime/GI/Enlighten/RadiosityDataManager.h"
#include "Runtime/GI/GISceneManagerClient.h"
#include "Runtime/GI/IEnlighten.h"
#include "Runtime/Camera/LightProbes.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/SphericalHarmonicsL2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Utilities/sorted_vector.h"

class Texture2D;

// Debug views of a system.
enum GITextureType
{
    kGITextureTypeDefault = 0, // shown as the irradiance output
    kGITextureTypeAlbedo = 1,
    kGITextureTypeEmissive = 2,
    kGITextureTypeIrradiance = 3,
    kGITextureTypeDirectionality = 4,
    kGITextureTypeBakedLightmap = 5,
    kGITextureTypeBakedDirectional = 6,
    kGITextureTypeLitPoints = 7
};

// A lit input point of a system.
struct EnlightenDebugPoint
{
    Vector3f position;
    Vector3f normal;
    ColorRGBAf color;
};

// A kit GUID and a Hash128 are the same 16 bytes.
Hash128 GuidToHash128(const Geo::GeoGuid& guid);
Geo::GeoGuid Hash128ToGuid(const Hash128& hash);

struct GISettings;
// The lightmap settings' GI settings, or the defaults without lightmap settings.
const GISettings& GetRuntimeGISettings();

// What has been given to the kit: the data hash, then the kit GUID as a hash.
struct LoadedSystemData
{
    Hash128 hash;
    Hash128 guid;
};
struct LoadedProbeSetData
{
    Hash128 hash;
    Hash128 guid;
};
struct LoadedCubeMapData
{
    Hash128 hash;
    Hash128 guid;
    int tag = 0;
};

struct CubeMapRuntimeData
{
    int faceWidth = 0;
    int textureInstanceID = 0;
    Hash128 hash;
};

class EnlightenRuntimeManager : public GISceneManagerClient, public IEnlighten
{
public:
    enum { kEnvironmentResolution = 8, kClientProcessingOrder = 3 };

    static void InitializeClass();
    static void CleanupClass();
    static bool IsAvailable() { return s_Instance != nullptr; }
    static EnlightenRuntimeManager* Get() { return s_Instance; }

    EnlightenRuntimeManager();
    ~EnlightenRuntimeManager() override;

    // The client's operations.
    int GetClientProcessingOrder() const override { return kClientProcessingOrder; }
    int GetCallbackFlags() override;
    void OnEnterPlayMode() override { UpdateAllMaterials(); }
    void OnLeavePlayMode() override { UpdateAllMaterials(); }
    void SceneLoadedRuntime(const KorvaStr& scenePath) override;
    bool IsDone() const override { return true; }
    void ClearIsDone() override {}
    bool BuildPlayerData(BuildTargetPlatform, const KorvaStr&, std::set<KorvaStr>&) override { return false; }
    void UpdateMaterials(JobArray<MaterialData, MaterialData>&, int) override {}
    void UpdateLights(JobArray<LightData, LightData>& changes, int lightCount) override;
    void UpdateEnvironmentLighting(const Hash128& hash) override;
    int GetLightsTypeFilter() const override;
    void PostUpdate() override;
    void ComputeMaterialHashes(std::map<int, UniqueMaterialData>&) const override {}
    void Clear() override;
    int GetLightmapType() const override { return 1; }
    void InvalidateMaterialHashes() override;
    Hash128 ComputeHashForEnvironmentLighting() const override;

    // IEnlighten.
    bool FastUpdateEmissive(Renderer* renderer, const ColorRGBAf& color) override;
    bool ScheduleMaterialUpdate(int rendererInstanceID) override;

    Enlighten::BaseUpdateManager* GetUpdateManager();
    bool Prepare();
    bool SetWorkerProperties(bool force);
    int ComputeThreadCount(int processors) const;
    void LoadRuntimeData(const KorvaStr& folder);
    void LoadSystemsData(const KorvaStr& folder, SortedHashArray<Hash128>& systems);
    void LoadProbeSetsData(const KorvaStr& folder, SortedHashArray<Hash128>& probeSets, int probeCount);
    void ReallocatePendingCoefficients(int count);
    void ClearHashes();
    Hash128 GetSystemHash(const Geo::GeoGuid& guid) const;

    // Synchronisation with the kit.
    void UpdateSystems();
    void UpdateProbeSets(const ProbeSetHashToIndexRangeMap& indexMap);
    void UpdateCubeMaps();
    void DetachAllProbeSetsFromUpdateManager();

    // Materials.
    bool UpdateMaterialsForSystem(const Geo::GeoGuid& guid);
    bool UpdateAllMaterials();
    bool UpdateMaterialsScheduled();
    bool ApplyAlbedoData(const Geo::GeoGuid& guid);

    // Atlases: where a system's output of a type starts in its atlas's pixels, taking one atlas reference; null and
    // a null record when the system has no atlas or does not fit inside it.
    void* GetSystemTexturePointer(const Geo::GeoGuid& system, DynamicOutputTextures*& record,
                                  Enlighten::OutputTextureType type);
    // The atlas row size in bytes, 0 without an atlas.
    int GetSystemTexturePitch(const Geo::GeoGuid& system) const;
    void MarkSystemTextureUpdate(const Geo::GeoGuid& system, Enlighten::OutputTextureType type);
    Texture2D* GetSystemTexture(const Hash128& inputSystemHash, DynamicTextureType index) const;
    // Hands the lightmap settings the three texture IDs of every system atlas of the scene mapping.
    void PatchLightmapsOnLightmapSettings();
    void FreeAllocatedAtlases();
    // After the kit's update: forgets unreferenced atlases, uploads dirty textures (raising the output version),
    // destroys unreferenced records, and hands the lightmap settings the atlas textures again when any were made or
    // destroyed since they last got them.
    void UpdateAtlasTextures();

    // Debug views of a system by its input-system hash.
    bool GetRuntimeTextureSize(const Hash128& hash, GITextureType type, int& width, int& height) const;
    bool GetRuntimeTextureData(const Hash128& hash, GITextureType type, ColorRGBA32* pixels, int count) const;
    // A new texture (hide flags 61), or null.
    Texture2D* CreateRuntimeTexture(const Hash128& hash, GITextureType type) const;
    Hash128 GetRuntimeTextureHash(const Hash128& hash, GITextureType type) const;
    // -1 without data.
    int GetNumLitDusterPoints(const Hash128& hash) const;
    bool GetLitDusterPoints(const Hash128& hash, dynamic_array<EnlightenDebugPoint>& points) const;

    RadiosityDataManager& GetRadiosityData() { return m_RadiosityData; }
    const dynamic_array<SphericalHarmonicsL1>& GetPendingCoefficients() const { return m_PendingCoefficients; }
    int GetThreadCount() const { return m_ThreadCount; }
    int GetProcessorCount() const { return m_ProcessorCount; }
    void SetProcessorCount(int count) { m_ProcessorCount = count; }
    const Enlighten::UpdateManagerWorkerProperties& GetWorkerProperties() const { return m_WorkerProperties; }
    const Geo::GeoGuid& GetEnvironmentGuid() const { return m_EnvironmentGuid; }
    const float* GetEnvironmentBuffer() const { return m_EnvironmentBuffer; }
    size_t GetEnvironmentBufferSize() const { return m_EnvironmentBufferSize; }
    uint64_t GetFrameCounter() const { return m_FrameCounter; }
    uint32_t GetAlbedoVersion() const { return m_AlbedoVersion; }
    uint32_t GetOutputVersion() const { return m_OutputVersion; }
    size_t GetNumScheduledMaterialUpdates() const { return m_ScheduledMaterialUpdates.size(); }
    size_t GetNumPendingAlbedo() const { return m_PendingAlbedo.size(); }
    const std::map<Geo::GeoGuid, Enlighten::BaseSystem*>& GetKitSystems() const { return m_KitSystems; }
    const std::map<Geo::GeoGuid, Enlighten::BaseProbeSet*>& GetKitProbeSets() const { return m_KitProbeSets; }
    const std::map<Geo::GeoGuid, Enlighten::BaseCubeMap*>& GetKitCubeMaps() const { return m_KitCubeMaps; }
    SortedHashArray<LoadedSystemData>& GetLoadedSystems() { return m_LoadedSystems; }
    SortedHashArray<LoadedProbeSetData>& GetLoadedProbeSets() { return m_LoadedProbeSets; }
    SortedHashArray<LoadedCubeMapData>& GetLoadedCubeMaps() { return m_LoadedCubeMaps; }
    const std::map<Hash128, CubeMapRuntimeData>& GetCubeMapRuntimeData() const { return m_CubeMapRuntimeData; }
    KorvaGPUTextureAllocator& GetGPUTextureAllocator() { return m_GPUTextureAllocator; }

    // Shared with the atlas and debug-view code and its tests.
    RadiosityDataManager m_RadiosityData;
    std::map<Geo::GeoGuid, Hash128> m_SystemHashByGuid;
    std::map<Geo::GeoGuid, Enlighten::BaseSystem*> m_KitSystems;
    dynamic_array<DynamicOutputTextures*> m_Atlases;
    std::map<Hash128, DynamicOutputTextures*> m_AtlasByHash;
    uint32_t m_AlbedoVersion = 0;
    uint32_t m_OutputVersion = 0;
    // Atlas textures were made or destroyed since the lightmap settings last got the IDs.
    bool m_AtlasTexturesChanged = false;

private:
    bool RepairSystemState(SortedHashArray<LoadedSystemData>& loaded, SortedHashArray<Hash128>& wanted, int& count);
    bool IssueSystemUpdates(JobArray<Hash128, LoadedSystemData>& job);
    bool RepairProbeSetState(SortedHashArray<LoadedProbeSetData>& loaded, SortedHashArray<Hash128>& wanted,
                             int& count, const ProbeSetHashToIndexRangeMap& indexMap);
    bool IssueProbeSetUpdates(JobArray<Hash128, LoadedProbeSetData>& job,
                              const ProbeSetHashToIndexRangeMap& indexMap);
    bool AllocateAndEnqueProbeSet(const Hash128& hash, ProbeSetCoreData& data,
                                  const ProbeSetHashToIndexRangeMap& indexMap);
    bool UpdateCubeMaps(JobArray<CubeMapHash, LoadedCubeMapData>& job);
    void RemoveKitSystem(const Geo::GeoGuid& guid);
    // The loaded data of a system by its input-system hash (the kit GUID's bytes).
    const SystemCoreData* FindSystemData(const Hash128& hash) const;
    bool GetSystemDataPixels(const Hash128& hash, GITextureType type, int width, int height,
                             dynamic_array<ColorRGBA32>& pixels) const;
    void ReleaseUpdateManager();
    void FreeEnvironmentBuffer();

    static EnlightenRuntimeManager* s_Instance;

    Enlighten::BaseUpdateManager* m_UpdateManager = nullptr;
    int m_ThreadCount = 1;
    int m_ProcessorCount = 1;
    Enlighten::UpdateManagerWorkerProperties m_WorkerProperties;
    KorvaGPUTextureAllocator m_GPUTextureAllocator;
    std::map<Geo::GeoGuid, Enlighten::BaseProbeSet*> m_KitProbeSets;
    std::map<Geo::GeoGuid, Enlighten::BaseCubeMap*> m_KitCubeMaps;
    SortedHashArray<LoadedSystemData> m_LoadedSystems;
    SortedHashArray<LoadedProbeSetData> m_LoadedProbeSets;
    SortedHashArray<LoadedCubeMapData> m_LoadedCubeMaps;
    std::map<Hash128, CubeMapRuntimeData> m_CubeMapRuntimeData;
    std::map<int, Hash128> m_CubeMapHashByTag;
    dynamic_array<SphericalHarmonicsL1> m_PendingCoefficients;
    sorted_vector<Geo::GeoGuid> m_ScheduledMaterialUpdates;
    sorted_vector<Geo::GeoGuid> m_PendingAlbedo;
    int m_EnvironmentResolution = kEnvironmentResolution;
    float* m_EnvironmentBuffer = nullptr;
    size_t m_EnvironmentBufferSize = 0;
    Geo::GeoGuid m_EnvironmentGuid;
    uint64_t m_FrameCounter = 0;
};
