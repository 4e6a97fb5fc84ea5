/*
 * Loads precomputed GI data from hashed files and owns it, keyed by hash, for systems, probe sets
 * and cube maps. Each Add method reads one file and stores the resulting pointer in the record for
 * that hash; a system's record is filled piece by piece by several of them. The records do their
 * freeing in ReleaseData, so the manager calls it before it erases a record. Beside the maps it
 * keeps lists of hashes, which the Clear methods empty together with the maps.
 */
#include "Runtime/GI/Enlighten/RadiosityDataManager.h"

#include <cstring>

#include "Runtime/GI/Enlighten/KorvaGeoStream.h"

// ---- normal textures

RadiosityNormalTexture* ReadRadiosityNormalTexture(Geo::IGeoStream& stream)
{
    int32_t width = 0, height = 0;
    if (stream.Read(&width, 4, 1) != 1 || stream.Read(&height, 4, 1) != 1)
        return nullptr;
    // Sizes come from the file: nothing negative, and no more texels than the file still holds.
    if (width < 0 || height < 0)
        return nullptr;
    // Both factors are widened first, so the product cannot overflow. The test below divides the
    // remaining bytes instead of multiplying the texels: 64x32 gives 2048 texels and needs 8192
    // bytes left in the stream.
    const uint64_t texels = (uint64_t)width * (uint64_t)height;
    if (texels > GetRemainingStreamBytes(stream) / 4)
        return nullptr;
    // Header and texels share one block, with the texels right behind the header, so a single free
    // releases both. That is why DeleteRadiosityNormalTexture never frees the texels pointer
    // separately.
    void* block = Geo::AlignedMalloc((size_t)(texels * 4 + sizeof(RadiosityNormalTexture)), 16);
    if (block == nullptr)
        return nullptr;
    RadiosityNormalTexture* texture = static_cast<RadiosityNormalTexture*>(block);
    texture->width = width;
    texture->height = height;
    texture->texels = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(block) + sizeof(RadiosityNormalTexture));
    if (texels > 0 && stream.Read(texture->texels, 4, (size_t)texels) != texels)
    {
        Geo::AlignedFree(block);
        return nullptr;
    }
    return texture;
}

void DeleteRadiosityNormalTexture(RadiosityNormalTexture* texture)
{
    Geo::AlignedFree(texture);
}

// The pointer argument serves only to pick the overload by type; it is not read, and
// ReadHashedData passes null.
KorvaStr GetHashedDataExtension(const RadiosityNormalTexture*, int)
{
    return "rnt";
}

bool ReadHashedData(RadiosityNormalTexture*& out, const KorvaStr& folder, const Hash128& hash, int platform)
{
    out = nullptr;
    const KorvaStr relativePath =
        GetRelativeHashFilePath(hash, GetHashedDataExtension((const RadiosityNormalTexture*)nullptr, platform));
    return ReadHashedFile(folder, relativePath, [&out](Geo::IGeoStream& stream) {
        out = ReadRadiosityNormalTexture(stream);
        return out != nullptr;
    });
}

// ---- per-system data

bool SystemCoreData::GetAlbedoSize(int& width, int& height) const
{
    return Enlighten::GetTextureAlbedoSize(radiosityCore, width, height);
}

// Allocates both images together, zeroed, at 4 bytes per texel: 16x8 takes 512 bytes each. The
// size is fetched before the old images are released, so a failure there leaves them in place. If
// just one allocation fails, the result is false but the other image is kept.
bool SystemCoreData::AllocateTextureData()
{
    int width = 0, height = 0;
    if (!GetAlbedoSize(width, height))
        return false;
    ReleaseTextureData();
    const size_t bytes = (size_t)width * (size_t)height * 4;
    albedoTextureData = static_cast<uint8_t*>(Geo::AlignedMalloc(bytes, 16));
    emissiveTextureData = static_cast<uint8_t*>(Geo::AlignedMalloc(bytes, 16));
    if (albedoTextureData != nullptr)
        std::memset(albedoTextureData, 0, bytes);
    if (emissiveTextureData != nullptr)
        std::memset(emissiveTextureData, 0, bytes);
    return albedoTextureData != nullptr && emissiveTextureData != nullptr;
}

// The first call to either getter creates both images. The result is null when the size is unknown
// or the allocation fails, so callers must test it.
uint8_t* SystemCoreData::GetAlbedoTextureData()
{
    if (albedoTextureData == nullptr)
        AllocateTextureData();
    return albedoTextureData;
}

uint8_t* SystemCoreData::GetEmissiveTextureData()
{
    if (emissiveTextureData == nullptr)
        AllocateTextureData();
    return emissiveTextureData;
}

// Pointers obtained from the getters earlier are invalid after this. The next getter call
// allocates fresh, zeroed images.
void SystemCoreData::ReleaseTextureData()
{
    Geo::AlignedFree(albedoTextureData);
    Geo::AlignedFree(emissiveTextureData);
    albedoTextureData = nullptr;
    emissiveTextureData = nullptr;
}

// Frees whatever pieces were loaded, as a record may be only partly filled. The pointers are then
// set to null, so a second call does nothing.
void SystemCoreData::ReleaseData()
{
    if (inputWorkspace != nullptr)
        Enlighten::DeleteInputWorkspace(inputWorkspace);
    if (visibilityData != nullptr)
        Enlighten::DeletePrecomputedVisibilityData(visibilityData);
    if (radiosityCore != nullptr)
        Enlighten::DeleteRadSystemCore(radiosityCore);
    if (albedoMaterialData != nullptr)
        Enlighten::DeleteTextureAlbedoWorkspaceMaterialData(albedoMaterialData);
    if (normalTexture != nullptr)
        DeleteRadiosityNormalTexture(normalTexture);
    if (chartMask != nullptr)
        chartMask->Release();
    inputWorkspace = nullptr;
    visibilityData = nullptr;
    radiosityCore = nullptr;
    albedoMaterialData = nullptr;
    normalTexture = nullptr;
    chartMask = nullptr;
    ReleaseTextureData();
}

void ProbeSetCoreData::ReleaseData()
{
    if (probeSetCore != nullptr)
        Enlighten::DeleteRadProbeSetCore(probeSetCore);
    probeSetCore = nullptr;
}

void CubeMapCoreData::ReleaseData()
{
    if (cubeMapCore != nullptr)
        Enlighten::DeleteRadCubeMapCore(cubeMapCore);
    cubeMapCore = nullptr;
}

// ---- the manager

RadiosityDataManager::RadiosityDataManager() = default;

RadiosityDataManager::~RadiosityDataManager()
{
    Clear();
}

// The member pointer selects the field to fill, and its type T selects the ReadHashedData overload
// and with it the file extension. The record is created only after a successful read, so a failed
// one neither adds an empty record nor changes an existing one.
template<class T>
bool RadiosityDataManager::AddSystemData(const KorvaStr& folder, const Hash128& hash, T* SystemCoreData::*member)
{
    T* data = nullptr;
    if (!ReadHashedData(data, folder, hash, -1))
        return false;
    // An earlier pointer is overwritten, not released: the kit may still use it.
    m_Systems[hash].*member = data;
    return true;
}

bool RadiosityDataManager::AddInputWorkspace(const KorvaStr& folder, const Hash128& hash)
{
    return AddSystemData(folder, hash, &SystemCoreData::inputWorkspace);
}

bool RadiosityDataManager::AddVisibilityData(const KorvaStr& folder, const Hash128& hash)
{
    return AddSystemData(folder, hash, &SystemCoreData::visibilityData);
}

bool RadiosityDataManager::AddAlbedoData(const KorvaStr& folder, const Hash128& hash)
{
    return AddSystemData(folder, hash, &SystemCoreData::albedoMaterialData);
}

// A system counts as loaded only with its core, normal texture and chart mask, and only then is
// its hash listed. If the core cannot be read, nothing changes. If a later piece fails, the whole
// record goes, including a workspace, visibility or albedo data added before.
bool RadiosityDataManager::AddRadiosityData(const KorvaStr& folder, const Hash128& hash)
{
    if (!AddSystemData(folder, hash, &SystemCoreData::radiosityCore))
        return false;
    if (AddSystemData(folder, hash, &SystemCoreData::normalTexture) &&
        AddSystemData(folder, hash, &SystemCoreData::chartMask))
    {
        m_SystemHashes.push_back(hash);
        return true;
    }
    RemoveSystemCoreData(hash);
    return false;
}

void RadiosityDataManager::RemoveSystemCoreData(const Hash128& hash)
{
    std::map<Hash128, SystemCoreData>::iterator it = m_Systems.find(hash);
    if (it == m_Systems.end())
        return;
    // The pointers must be freed while the record still exists, as erasing it would lose them.
    it->second.ReleaseData();
    m_Systems.erase(it);
}

bool RadiosityDataManager::AddProbeSetData(const KorvaStr& folder, const Hash128& hash)
{
    Enlighten::RadProbeSetCore* core = nullptr;
    if (!ReadHashedData(core, folder, hash, -1))
        return false;
    m_ProbeSets[hash].probeSetCore = core;
    // The data can be found through GetProbeSetData at once, but the hash waits in the pending
    // list until AppendPendingProbeSets.
    m_PendingProbeSetHashes.push_back(hash);
    return true;
}

// Moves the pending hashes behind the listed ones in the order they were added. Clearing the
// pending list keeps a second call from listing them twice.
void RadiosityDataManager::AppendPendingProbeSets()
{
    for (const Hash128& hash : m_PendingProbeSetHashes)
        m_ProbeSetHashes.push_back(hash);
    m_PendingProbeSetHashes.clear();
}

void RadiosityDataManager::RemoveCubeMapData(const Hash128& hash)
{
    std::map<Hash128, CubeMapCoreData>::iterator it = m_CubeMaps.find(hash);
    if (it == m_CubeMaps.end())
        return;
    it->second.ReleaseData();
    m_CubeMaps.erase(it);
}

const SystemCoreData* RadiosityDataManager::GetSystemData(const Hash128& hash) const
{
    std::map<Hash128, SystemCoreData>::const_iterator it = m_Systems.find(hash);
    return it != m_Systems.end() ? &it->second : nullptr;
}

// The pointer refers to the record inside the map. Adding other systems does not move it, since
// std::map keeps its nodes in place, but removing this system or clearing the manager makes it
// dangle.
SystemCoreData* RadiosityDataManager::GetSystemData(const Hash128& hash)
{
    std::map<Hash128, SystemCoreData>::iterator it = m_Systems.find(hash);
    return it != m_Systems.end() ? &it->second : nullptr;
}

ProbeSetCoreData* RadiosityDataManager::GetProbeSetData(const Hash128& hash)
{
    std::map<Hash128, ProbeSetCoreData>::iterator it = m_ProbeSets.find(hash);
    return it != m_ProbeSets.end() ? &it->second : nullptr;
}

CubeMapCoreData* RadiosityDataManager::GetCubeMapData(const Hash128& hash)
{
    std::map<Hash128, CubeMapCoreData>::iterator it = m_CubeMaps.find(hash);
    return it != m_CubeMaps.end() ? &it->second : nullptr;
}

// Drops only the albedo and emissive images; the loaded cores and workspaces stay usable.
void RadiosityDataManager::ReleaseTextureData()
{
    for (auto& entry : m_Systems)
        entry.second.ReleaseTextureData();
}

void RadiosityDataManager::ClearSystemData()
{
    for (auto& entry : m_Systems)
        entry.second.ReleaseData();
    m_Systems.clear();
    m_SystemHashes.clear();
}

void RadiosityDataManager::ClearProbeSetData()
{
    for (auto& entry : m_ProbeSets)
        entry.second.ReleaseData();
    m_ProbeSets.clear();
    m_ProbeSetHashes.clear();
    // Pending hashes go too, or a later AppendPendingProbeSets would list probe sets whose data
    // has been freed.
    m_PendingProbeSetHashes.clear();
    m_BakeProbeSets.clear();
}

void RadiosityDataManager::ClearCubeMapData()
{
    for (auto& entry : m_CubeMaps)
        entry.second.ReleaseData();
    m_CubeMaps.clear();
    m_CubeMapHashes.clear();
}

// Also run by the destructor. The three parts hold separate records, and calling it on an empty
// manager does nothing.
void RadiosityDataManager::Clear()
{
    ClearSystemData();
    ClearProbeSetData();
    ClearCubeMapData();
}
