/*
 * Builds small GI data files in a temporary folder, loads them through RadiosityDataManager and
 * checks the records, hash lists and releases that follow. The fixture makes kit objects in
 * memory, serialises them to files named by hash, and then runs the four adds that together fill
 * one SystemCoreData. Probe sets and cube maps are kept in records and hash lists of their own.
 * The tests compare the kit allocator's live count around loading and clearing, so a block left
 * behind by a failed or finished load shows up as a difference.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Platform/GIKit/ScopedKitAllocator.h"
#include "Runtime/GI/Enlighten/KorvaGeoStream.h"
#include "Runtime/GI/Enlighten/RadiosityDataManager.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/FileTestSupport.h"

// Names, not the namespace: the kit's TextureFormat would meet the engine's in a batch.
using Enlighten::ClearKitLog;
using Enlighten::CreateInputWorkspace;
using Enlighten::CreatePrecomputedVisibilityData;
using Enlighten::CreateRadCubeMapCore;
using Enlighten::CreateRadProbeSetCore;
using Enlighten::CreateRadSystemCore;
using Enlighten::CreateTextureAlbedoWorkspaceMaterialData;
using Enlighten::DeleteInputWorkspace;
using Enlighten::DeletePrecomputedVisibilityData;
using Enlighten::DeleteRadProbeSetCore;
using Enlighten::DeleteRadSystemCore;
using Enlighten::DeleteTextureAlbedoWorkspaceMaterialData;
using Enlighten::GeoGuid;
using Enlighten::GetKitLog;
using Enlighten::InputWorkspace;
using Enlighten::PrecomputedVisibilityData;
using Enlighten::RadProbeSetCore;
using Enlighten::RadSystemCore;
using Enlighten::TextureAlbedoWorkspaceMaterialData;
using Enlighten::WriteInputWorkspace;
using Enlighten::WritePrecomputedVisibilityData;
using Enlighten::WriteRadProbeSetCore;
using Enlighten::WriteRadSystemCore;
using Enlighten::WriteTextureAlbedoWorkspaceMaterialData;

namespace
{
// Repeatable hash from a small number: H(7) holds the words 7 and 21. Smaller numbers give smaller
// words in both halves, which the probe set test uses to predict the sorted order.
Hash128 H(uint64_t a)
{
    Hash128 hash;
    hash.u64[0] = a;
    hash.u64[1] = a * 3;
    return hash;
}

std::string Words(std::initializer_list<int32_t> values)
{
    std::string bytes;
    // The explicit length of 4 keeps zero bytes, at which a C string append would stop; the value
    // 4 alone holds three of them.
    for (int32_t value : values)
        bytes.append(reinterpret_cast<const char*>(&value), 4);
    return bytes;
}

}

// Members are destroyed in reverse order of declaration, so the manager goes first and the kit
// allocator last, after whatever still has to give memory back to it.
class RadiosityDataTest : public testing::Test
{
protected:
    // The file path comes from the hash and may lie in subfolders, so they are made first. A
    // failed assertion leaves this helper but not its caller, which runs on.
    void Write(const Hash128& hash, const char* extension, const std::string& bytes)
    {
        const std::string path = m_Folder / GetRelativeHashFilePath(hash, extension).c_str();
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(filetest::WriteText(path, bytes));
    }

    // Takes over the item: it is serialised into memory and then removed, so the caller must not
    // touch it afterwards.
    template<class T>
    void WriteKind(const Hash128& hash, const char* extension, T* item, bool (*write)(const T&, Geo::IGeoStream&),
                   void (*remove)(T*))
    {
        Geo::MemoryStream stream;
        ASSERT_TRUE(write(*item, stream));
        remove(item);
        Write(hash, extension, stream.Bytes());
    }

    // Every file of a system; `skip` names an extension left out.
    void WriteSystem(const Hash128& hash, uint32_t guid, const std::string& skip = "")
    {
        if (skip != "iws.neo")
        {
            InputWorkspace* workspace = CreateInputWorkspace(2);
            // The last GUID word differs by kind (1 for the core, 2 here, 4 for the albedo data),
            // so a comparison shows which object a GUID came from.
            workspace->m_Guid = GeoGuid::Create(guid, 0, 0, 2);
            WriteKind(hash, "iws.neo", workspace, WriteInputWorkspace, DeleteInputWorkspace);
        }
        if (skip != "vis")
        {
            PrecomputedVisibilityData* visibility = CreatePrecomputedVisibilityData(1);
            // A "vis" file starts with the block's length as a 32-bit word, so the block is
            // written to memory first to learn its size.
            Geo::MemoryStream block;
            WritePrecomputedVisibilityData(*visibility, block);
            DeletePrecomputedVisibilityData(visibility);
            Write(hash, "vis", Words({ (int32_t)block.Bytes().size() }) + block.Bytes());
        }
        if (skip != "rsc.neo")
        {
            RadSystemCore* core = CreateRadSystemCore(4, 2);
            core->m_Guid = GeoGuid::Create(guid, 0, 0, 1);
            core->m_EnvironmentResolution = 8;
            // The 3 x 5 albedo differs from the 4 x 2 output, so mixing up the two sizes would
            // fail the size checks. The albedo data below must be made with the same numbers.
            core->m_AlbedoWidth = 3;
            core->m_AlbedoHeight = 5;
            WriteKind(hash, "rsc.neo", core, WriteRadSystemCore, DeleteRadSystemCore);
        }
        if (skip != "taw")
        {
            TextureAlbedoWorkspaceMaterialData* albedo = CreateTextureAlbedoWorkspaceMaterialData(3, 5, 1);
            albedo->m_SystemGuid = GeoGuid::Create(guid, 0, 0, 4);
            WriteKind(hash, "taw", albedo, WriteTextureAlbedoWorkspaceMaterialData,
                      DeleteTextureAlbedoWorkspaceMaterialData);
        }
        if (skip != "rnt")
            Write(hash, "rnt", Words({ 4, 2, 1, 2, 3, 4, 5, 6, 7, 8 }));
        if (skip != "ecm")
            Write(hash, "ecm", Words({ 4, 2, 0, 0, 1, 1, 0, 0, 1, 1 }));
    }

    // Each result gets its own variable so that all four adds run; chaining the calls with &&
    // would stop at the first failure.
    bool LoadSystem(const Hash128& hash)
    {
        const KorvaStr folder(m_Folder.Path().c_str());
        const bool a = m_Manager.AddInputWorkspace(folder, hash);
        const bool b = m_Manager.AddVisibilityData(folder, hash);
        const bool c = m_Manager.AddRadiosityData(folder, hash);
        const bool d = m_Manager.AddAlbedoData(folder, hash);
        return a && b && c && d;
    }

    ScopedKitAllocator m_Kit;
    filetest::TempFolder m_Folder;
    RadiosityDataManager m_Manager;
};

// Each case goes through a real file and stream. A rejected block must give null and also leave no
// allocation behind.
TEST_F(RadiosityDataTest, NormalTextureBlocks)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool loads;
    };
    // The bad sizes aim at the size arithmetic: -4 x -4 has the positive product 16, 65536 x 65536
    // is 2^32 and wraps to 0 in 32 bits, and 0x7FFFFFFF squared wraps to 1, just the one texel
    // that file holds.
    const Case cases[] = {
        { "4 x 2", Words({ 4, 2, 1, 2, 3, 4, 5, 6, 7, 8 }), true },
        { "0 x 0", Words({ 0, 0 }), true },
        { "truncated texels", Words({ 4, 2, 1, 2, 3 }), false },
        { "truncated size", Words({ 4 }), false },
        { "negative", Words({ -4, -4, 1, 2, 3, 4 }), false },
        { "65536 x 65536 in 16 bytes", Words({ 65536, 65536, 1, 2 }), false },
        { "overflowing product", Words({ 0x7FFFFFFF, 0x7FFFFFFF, 1 }), false },
    };
    for (const Case& c : cases)
    {
        const std::string path = m_Folder / "normals.rnt";
        ASSERT_TRUE(filetest::WriteText(path, c.bytes));
        FileAccessor file;
        ASSERT_TRUE(file.Open(path.c_str(), kReadPermission));
        KorvaGeoStream stream(file);
        // Counted after the file and stream are set up, so the difference at the end of the loop
        // belongs to the texture.
        const int64_t live = m_Kit.m_Allocator.GetLiveCount();
        RadiosityNormalTexture* texture = ReadRadiosityNormalTexture(stream);
        EXPECT_EQ(c.loads, texture != nullptr) << c.name;
        // The 0 x 0 case loads as well but has no texels to look at.
        if (texture != nullptr && texture->width == 4)
        {
            EXPECT_EQ(2, texture->height);
            // Header and texels share one block: the texels start 16 bytes in, so a block aligned
            // to 16 aligns them too.
            EXPECT_EQ(reinterpret_cast<uint8_t*>(texture) + 16, reinterpret_cast<uint8_t*>(texture->texels));
            EXPECT_EQ(0u, (uintptr_t)texture % 16);
            EXPECT_EQ(8u, texture->texels[7]);
        }
        // Rejected cases pass null here, which the delete has to accept.
        DeleteRadiosityNormalTexture(texture);
        EXPECT_EQ(live, m_Kit.m_Allocator.GetLiveCount()) << c.name;
        file.Close();
    }
    DeleteRadiosityNormalTexture(nullptr);
}

// Follows the entry and the set of loaded hashes through a full load, a load that fails late, one
// that fails at the core, a removal and a clear.
TEST_F(RadiosityDataTest, SystemsLoadWholeOrNotAtAll)
{
    WriteSystem(H(1), 10);
    ASSERT_TRUE(LoadSystem(H(1)));
    EXPECT_EQ(1u, m_Manager.m_SystemHashes.size());
    const SystemCoreData* data = m_Manager.GetSystemData(H(1));
    ASSERT_NE(nullptr, data);
    EXPECT_NE(nullptr, data->inputWorkspace);
    EXPECT_NE(nullptr, data->visibilityData);
    EXPECT_EQ(GeoGuid::Create(10, 0, 0, 1), data->radiosityCore->m_Guid);
    EXPECT_NE(nullptr, data->albedoMaterialData);
    EXPECT_EQ(4, data->normalTexture->width);
    // The mask's texels were written as 0, 0, 1, 1 and so on, so index 2 is the first one set.
    EXPECT_EQ(1, data->chartMask->data[2]);
    EXPECT_EQ(nullptr, m_Manager.GetSystemData(H(99)));

    // A missing chart mask takes the pieces read before it with the entry.
    WriteSystem(H(2), 20, "ecm");
    {
        LogCapture log;
        const KorvaStr folder(m_Folder.Path().c_str());
        EXPECT_TRUE(m_Manager.AddInputWorkspace(folder, H(2)));
        EXPECT_TRUE(m_Manager.AddVisibilityData(folder, H(2)));
        EXPECT_FALSE(m_Manager.AddRadiosityData(folder, H(2)));
        EXPECT_TRUE(log.HasError("Failed opening GI file: '"));
    }
    // The workspace and visibility data had loaded, yet the failed radiosity step dropped the
    // whole entry, and the hash count stays at the one good system.
    EXPECT_EQ(nullptr, m_Manager.GetSystemData(H(2)));
    EXPECT_EQ(1u, m_Manager.m_SystemHashes.size());

    // A missing core: false, and nothing of it counts as loaded.
    WriteSystem(H(3), 30, "rsc.neo");
    {
        LogCapture log;
        EXPECT_FALSE(m_Manager.AddRadiosityData(KorvaStr(m_Folder.Path().c_str()), H(3)));
    }
    EXPECT_EQ(1u, m_Manager.m_SystemHashes.size());

    // Remove leaves the hash set alone.
    m_Manager.RemoveSystemCoreData(H(1));
    EXPECT_EQ(nullptr, m_Manager.GetSystemData(H(1)));
    EXPECT_EQ(1u, m_Manager.m_SystemHashes.size());
    // Clearing, unlike removing, empties the hash set too, and no kit allocation may be left.
    m_Manager.Clear();
    EXPECT_EQ(0u, m_Manager.m_SystemHashes.size());
    EXPECT_EQ(0, m_Kit.m_Allocator.GetLiveCount());
}

TEST_F(RadiosityDataTest, TextureImagesAndReleaseOrder)
{
    WriteSystem(H(1), 10);
    ASSERT_TRUE(LoadSystem(H(1)));
    SystemCoreData* data = m_Manager.GetSystemData(H(1));
    int width = 0, height = 0;
    ASSERT_TRUE(data->GetAlbedoSize(width, height));
    EXPECT_EQ(3, width);
    EXPECT_EQ(5, height);
    // The first request allocates the albedo and the emissive image together; asking again returns
    // the same pointer.
    uint8_t* albedo = data->GetAlbedoTextureData();
    ASSERT_NE(nullptr, albedo);
    EXPECT_EQ(0u, (uintptr_t)albedo % 16);
    for (int i = 0; i < 3 * 5 * 4; ++i)
        ASSERT_EQ(0, albedo[i]);
    EXPECT_NE(nullptr, data->emissiveTextureData);
    EXPECT_EQ(albedo, data->GetAlbedoTextureData());
    m_Manager.ReleaseTextureData();
    EXPECT_EQ(nullptr, data->albedoTextureData);
    EXPECT_EQ(nullptr, data->emissiveTextureData);

    // A record with nothing loaded has no albedo size, so there is nothing to allocate and the
    // getters report failure.
    SystemCoreData empty;
    EXPECT_EQ(nullptr, empty.GetEmissiveTextureData());
    EXPECT_FALSE(empty.GetAlbedoSize(width, height));
    EXPECT_FALSE(empty.AllocateTextureData());

    // Clearing here keeps earlier entries out, so the log holds what ReleaseData deletes, in its
    // order: workspace, visibility, core, albedo.
    ClearKitLog();
    data->ReleaseData();
    const std::vector<std::string> log = GetKitLog();
    ASSERT_EQ(4u, log.size());
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test; the rest of the entry may vary.
    EXPECT_EQ(0u, log[0].rfind("DeleteInputWorkspace", 0));
    EXPECT_EQ("DeletePrecomputedVisibilityData", log[1]);
    EXPECT_EQ(0u, log[2].rfind("DeleteRadSystemCore", 0));
    EXPECT_EQ(0u, log[3].rfind("DeleteTextureAlbedoWorkspaceMaterialData", 0));
    EXPECT_EQ(nullptr, data->normalTexture);
    EXPECT_EQ(nullptr, data->chartMask);
}

TEST_F(RadiosityDataTest, ProbeSetsArePendingUntilAppended)
{
    const KorvaStr folder(m_Folder.Path().c_str());
    // The larger key goes in first, so finding H(3) in front after the append shows that the list
    // was sorted.
    for (uint64_t key : { 7, 3 })
    {
        RadProbeSetCore* core = CreateRadProbeSetCore(1);
        core->m_Guid = GeoGuid::Create((uint32_t)key, 0, 0, 3);
        WriteKind(H(key), "rpc.neo", core, WriteRadProbeSetCore, DeleteRadProbeSetCore);
        EXPECT_TRUE(m_Manager.AddProbeSetData(folder, H(key)));
    }
    EXPECT_EQ(2u, m_Manager.m_PendingProbeSetHashes.size());
    EXPECT_EQ(0u, m_Manager.m_ProbeSetHashes.size());
    // The data can be fetched by hash while the set is still pending; appending moves the hashes,
    // not the records.
    ASSERT_NE(nullptr, m_Manager.GetProbeSetData(H(7)));
    EXPECT_EQ(GeoGuid::Create(7, 0, 0, 3), m_Manager.GetProbeSetData(H(7))->probeSetCore->m_Guid);
    m_Manager.AppendPendingProbeSets();
    EXPECT_EQ(0u, m_Manager.m_PendingProbeSetHashes.size());
    ASSERT_EQ(2u, m_Manager.m_ProbeSetHashes.size());
    EXPECT_EQ(H(3), m_Manager.m_ProbeSetHashes[0]);
    {
        LogCapture log;
        EXPECT_FALSE(m_Manager.AddProbeSetData(folder, H(5)));
    }

    // Pending again: 7 re-read would overwrite its pointer unreleased (the kit may hold it), so a new file.
    RadProbeSetCore* another = CreateRadProbeSetCore(2);
    WriteKind(H(11), "rpc.neo", another, WriteRadProbeSetCore, DeleteRadProbeSetCore);
    EXPECT_TRUE(m_Manager.AddProbeSetData(folder, H(11)));
    // A bake entry is added by hand so that the clear below has something to empty in each of the
    // three lists.
    EnlightenBakeProbeSetData bake;
    bake.hash = H(3);
    m_Manager.m_BakeProbeSets.push_back(bake);
    m_Manager.ClearProbeSetData();
    EXPECT_EQ(0u, m_Manager.m_PendingProbeSetHashes.size());
    EXPECT_EQ(0u, m_Manager.m_ProbeSetHashes.size());
    EXPECT_EQ(0u, m_Manager.m_BakeProbeSets.size());
    EXPECT_EQ(nullptr, m_Manager.GetProbeSetData(H(7)));

    // Cube maps come only from a host: added directly, removed by hash.
    CubeMapCoreData cube;
    cube.cubeMapCore = CreateRadCubeMapCore();
    m_Manager.m_CubeMaps[H(9)] = cube;
    CubeMapHash wanted;
    wanted.hash = H(9);
    m_Manager.m_CubeMapHashes.push_back(wanted);
    EXPECT_NE(nullptr, m_Manager.GetCubeMapData(H(9)));
    m_Manager.RemoveCubeMapData(H(9));
    EXPECT_EQ(nullptr, m_Manager.GetCubeMapData(H(9)));
    // Removing the record leaves its hash listed; the Clear below empties the list and releases
    // what the manager still holds.
    EXPECT_EQ(1u, m_Manager.m_CubeMapHashes.size());
    m_Manager.Clear();
    EXPECT_EQ(0u, m_Manager.m_CubeMapHashes.size());
    EXPECT_EQ(0, m_Kit.m_Allocator.GetLiveCount());
}
