#pragma once

// The precomputed realtime-GI data loaded for the current scene, keyed by the hash each piece was baked under.
#include <cstdint>
#include <map>

#include "Platform/GIKit/EnlightenData.h"
#include "Runtime/GI/GIDataFiles.h"
#include "Runtime/GI/SortedHashArray.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/KorvaStr.h"

// A system's normals, one 32-bit texel each ("rnt" files). In memory one 16-byte aligned block: this header, then
// the texels.
struct RadiosityNormalTexture
{
    int32_t width;
    int32_t height;
    uint32_t* texels; // 16 bytes past the block's start
};
static_assert(sizeof(RadiosityNormalTexture) == 16, "the header is 16 bytes");

// Width, height, then the texels; null on a short read, negative sizes or more texels than the stream holds.
RadiosityNormalTexture* ReadRadiosityNormalTexture(Geo::IGeoStream& stream);
void DeleteRadiosityNormalTexture(RadiosityNormalTexture* texture);
KorvaStr GetHashedDataExtension(const RadiosityNormalTexture*, int platform);
bool ReadHashedData(RadiosityNormalTexture*& out, const KorvaStr& folder, const Hash128& hash, int platform);

// A wanted cube map: its hash and an integer tag.
struct CubeMapHash
{
    Hash128 hash;
    int tag = 0;
};

// A probe set as the bake recorded it.
struct EnlightenBakeProbeSetData
{
    Hash128 hash;
};

struct SystemCoreData
{
    Enlighten::InputWorkspace* inputWorkspace = nullptr;
    Enlighten::PrecomputedVisibilityData* visibilityData = nullptr;
    Enlighten::RadSystemCore* radiosityCore = nullptr;
    Enlighten::TextureAlbedoWorkspaceMaterialData* albedoMaterialData = nullptr;
    RadiosityNormalTexture* normalTexture = nullptr;
    ChartMask* chartMask = nullptr;
    uint8_t* albedoTextureData = nullptr;   // albedo size × 4 bytes, 16-byte aligned, zeroed
    uint8_t* emissiveTextureData = nullptr; // the same

    // Null without a radiosity core.
    uint8_t* GetAlbedoTextureData();
    uint8_t* GetEmissiveTextureData();
    bool GetAlbedoSize(int& width, int& height) const;
    bool AllocateTextureData();
    void ReleaseTextureData();
    void ReleaseData();
};

struct ProbeSetCoreData
{
    Enlighten::RadProbeSetCore* probeSetCore = nullptr;
    void ReleaseData();
};

struct CubeMapCoreData
{
    Enlighten::RadCubeMapCore* cubeMapCore = nullptr;
    void ReleaseData();
};

class RadiosityDataManager
{
public:
    RadiosityDataManager();
    ~RadiosityDataManager();
    RadiosityDataManager(const RadiosityDataManager&) = delete;
    RadiosityDataManager& operator=(const RadiosityDataManager&) = delete;

    bool AddInputWorkspace(const KorvaStr& folder, const Hash128& hash);
    bool AddVisibilityData(const KorvaStr& folder, const Hash128& hash);
    bool AddAlbedoData(const KorvaStr& folder, const Hash128& hash);
    // The core, the normal texture and the chart mask; on success the system counts as loaded, else its whole entry
    // goes.
    bool AddRadiosityData(const KorvaStr& folder, const Hash128& hash);
    void RemoveSystemCoreData(const Hash128& hash);

    bool AddProbeSetData(const KorvaStr& folder, const Hash128& hash);
    void AppendPendingProbeSets();
    void RemoveCubeMapData(const Hash128& hash);

    const SystemCoreData* GetSystemData(const Hash128& hash) const;
    SystemCoreData* GetSystemData(const Hash128& hash);
    ProbeSetCoreData* GetProbeSetData(const Hash128& hash);
    CubeMapCoreData* GetCubeMapData(const Hash128& hash);

    void ReleaseTextureData();
    void ClearSystemData();
    void ClearProbeSetData();
    void ClearCubeMapData();
    void Clear();

    SortedHashArray<Hash128> m_SystemHashes;
    std::map<Hash128, SystemCoreData> m_Systems;
    SortedHashArray<Hash128> m_ProbeSetHashes;
    SortedHashArray<Hash128> m_PendingProbeSetHashes;
    SortedHashArray<EnlightenBakeProbeSetData> m_BakeProbeSets;
    std::map<Hash128, ProbeSetCoreData> m_ProbeSets;
    SortedHashArray<CubeMapHash> m_CubeMapHashes;
    std::map<Hash128, CubeMapCoreData> m_CubeMaps;

private:
    template<class T>
    bool AddSystemData(const KorvaStr& folder, const Hash128& hash, T* SystemCoreData::*member);
};
