/*
 * Builds the GI data of small test scenes, on disk and in the lightmap settings. Each kit object
 * is created, filled, serialised by its own kit writer and deleted, and the bytes go to a file
 * whose path comes from the system's hash and an extension. WriteUpDownSystem makes the files of
 * one system, and MapSystems enters such systems into the scene mapping. Both must build the same
 * GUID (id, 0, 0, 1), or the mapping would name a system that no file describes.
 */
#include "GIKitDataWriters.h"

#include <filesystem>

#include "Runtime/GI/Enlighten/EnlightenRuntimeManager.h"
#include "Runtime/GI/GIDataFiles.h"
#include "Runtime/GI/GISceneHashing.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/VirtualFileSystem/FileTestSupport.h"

namespace gikit
{
// The second word is derived from the first, so two hashes differ in both halves: TestHash(1) is
// {1, 8}. TestHash(0) is {0, 1} and so still differs from the all-zero hash.
Hash128 TestHash(uint64_t a)
{
    Hash128 hash;
    hash.u64[0] = a;
    hash.u64[1] = a * 7 + 1;
    return hash;
}

std::string Words(std::initializer_list<int32_t> values)
{
    std::string bytes;
    // Four bytes per word in the host's byte order, so Words({ 2, 1 }) is 8 bytes long.
    for (int32_t value : values)
        bytes.append(reinterpret_cast<const char*>(&value), 4);
    return bytes;
}

void WriteHashFile(const std::string& folder, const Hash128& hash, const char* extension, const std::string& bytes)
{
    const std::string path = folder + "/" + GetRelativeHashFilePath(hash, extension).c_str();
    // The relative path can contain folders of its own, and these must exist before the write;
    // folders that are already there are accepted.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // A fatal assertion returns from this function alone, so the caller carries on after a failed
    // write.
    ASSERT_TRUE(filetest::WriteText(path, bytes));
}

void WriteUpDownSystem(const std::string& folder, const Hash128& hash, uint32_t id)
{
    const Geo::GeoGuid guid = Geo::GeoGuid::Create(id, 0, 0, 1);
    Enlighten::InputWorkspace* workspace = Enlighten::CreateInputWorkspace(2);
    workspace->m_Guid = guid;
    workspace->m_Points[0] = { { 0, 0, 0 }, { 0, 1, 0 } };
    workspace->m_Points[1] = { { 0, 0, 0 }, { 0, -1, 0 } };
    WriteKind(folder, hash, "iws.neo", workspace, Enlighten::WriteInputWorkspace, Enlighten::DeleteInputWorkspace);
    Enlighten::PrecomputedVisibilityData* visibility = Enlighten::CreatePrecomputedVisibilityData(1);
    Geo::MemoryStream block;
    Enlighten::WritePrecomputedVisibilityData(*visibility, block);
    Enlighten::DeletePrecomputedVisibilityData(visibility);
    // The visibility block is preceded by its length in bytes as one 32-bit word.
    WriteHashFile(folder, hash, "vis", Words({ (int32_t)block.Bytes().size() }) + block.Bytes());
    Enlighten::RadSystemCore* core = Enlighten::CreateRadSystemCore(2, 1);
    core->m_Guid = guid;
    core->m_EnvironmentResolution = 8;
    // Texel 0 takes the upward point and texel 1 the downward one, in the order of the input
    // workspace's points.
    core->m_TexelPoints[0] = 0;
    core->m_TexelPoints[1] = 1;
    WriteKind(folder, hash, "rsc.neo", core, Enlighten::WriteRadSystemCore, Enlighten::DeleteRadSystemCore);
    Enlighten::TextureAlbedoWorkspaceMaterialData* albedo = Enlighten::CreateTextureAlbedoWorkspaceMaterialData(0, 0, 0);
    WriteKind(folder, hash, "taw", albedo, Enlighten::WriteTextureAlbedoWorkspaceMaterialData,
              Enlighten::DeleteTextureAlbedoWorkspaceMaterialData);
    WriteHashFile(folder, hash, "rnt", Words({ 2, 1, 0, 0 }));
    WriteHashFile(folder, hash, "ecm", Words({ 2, 1, 0, 0 }));
}

void MapSystems(LightmapSettings& lightmaps, std::initializer_list<std::pair<Hash128, uint32_t>> systems)
{
    EnlightenSceneMapping& mapping = lightmaps.GetEnlightenSceneMapping();
    // Emptied first, so a second call replaces the earlier scene's systems instead of adding to
    // them.
    mapping.GetSystems().clear();
    mapping.GetSystemAtlases().clear();
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 8;
    atlas.atlasHash = TestHash(900);
    atlas.firstSystemId = 0;
    mapping.GetSystemAtlases().push_back(atlas);
    int row = 0;
    for (const auto& entry : systems)
    {
        EnlightenSystemInformation system;
        system.inputSystemHash = GuidToHash128(Geo::GeoGuid::Create(entry.second, 0, 0, 1));
        system.radiositySystemHash = entry.first;
        system.atlasIndex = 0;
        // The first system gets row 0, the next row 1, so eight one-row systems fit the atlas.
        system.atlasOffsetY = row++;
        mapping.GetSystems().push_back(system);
    }
    // Comes last, because the tables are derived from the lists filled above.
    mapping.BuildRemapTables();
}
}
