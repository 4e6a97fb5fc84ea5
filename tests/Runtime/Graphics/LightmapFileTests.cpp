// Lightmap settings in a scene file the data builder writes: every stored field off its default loads through the
// persistent manager and writes back the same bytes; the two fixture lightmaps come back as the table's textures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Serialize/PersistentManager/PersistentTestSupport.h"
#include "Runtime/Serialize/PersistentManager/FixtureFileTest.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// Turns the settings into bytes through the same virtual transfer for both objects compared below,
// so a difference in the bytes comes from the values they hold.
std::vector<uint8_t> LightmapFileWrite(LightmapSettings& settings)
{
    return WriteStreamed([&](StreamedBinaryWrite<false>& writer) { settings.VirtualRedirectTransfer(writer); });
}

// Fills both 64-bit halves with different values, 3 giving 3 and ~3, so a half that is lost or
// swapped in storage changes the hash.
Hash128 LightmapFileHash(uint64_t value)
{
    Hash128 hash;
    hash.u64[0] = value;
    hash.u64[1] = ~value;
    return hash;
}

class LightmapFileTest : public FixtureFileTest
{
protected:
    void SetUp() override { recordinggfx::Install(); }
    void TearDown() override
    {
        // Loaded objects go first, while the recording device they were loaded under is still
        // installed.
        DestroyLoaded();
        recordinggfx::Uninstall();
    }
};
}

TEST_F(LightmapFileTest, EveryFieldOffItsDefaultLoadsAndWritesBackTheSameBytes)
{
    DataBuilder builder;
    BuiltFile& file = builder.AddFile("lightmapped");
    // Render settings at 1, lightmap settings at 2, the lightmaps after them.
    LightmapSettings* settings = BuildLevelManagers(file, 0);
    ASSERT_NE(settings, nullptr);
    Texture2D* lightmaps[2] = {nullptr, nullptr};
    ASSERT_TRUE(BuildFixtureLightmaps(file, lightmaps));

    // The three entries cover both textures set, a lightmap without an indirect one, and an empty
    // entry. The empty one has to survive as well, since lightmap indices count places in this
    // list.
    std::vector<LightmapData> data(3);
    data[0].m_Lightmap = lightmaps[0];
    data[0].m_IndirectLightmap = lightmaps[1];
    data[1].m_Lightmap = lightmaps[1];
    settings->SetLightmaps(data);
    settings->SetLightmapsMode(2);
    settings->SetRuntimeCPUUsage(70);
    // A reference that is kept though it never resolves to probes.
    settings->SetLightProbesReference(PPtr<LightProbes>());
    GISettings& gi = settings->GetGISettings();
    gi.m_BounceScale = 2.0f;
    gi.m_IndirectOutputScale = 0.5f;
    gi.m_AlbedoBoost = 1.5f;
    gi.m_TemporalCoherenceThreshold = 0.25f;
    gi.m_EnvironmentLightingMode = 1;
    gi.m_EnableBakedLightmaps = false;
    gi.m_EnableRealtimeLightmaps = false;
    EnlightenSceneMapping& mapping = settings->GetEnlightenSceneMapping();
    EnlightenRendererInformation renderer;
    // The record needs a reference to an object stored in the same file; a lightmap serves,
    // because the field takes a reference to any Object. After loading, the record is looked up
    // under that texture's new instance ID.
    renderer.renderer = PPtr<Object>(lightmaps[0]);
    renderer.dynamicLightmapSTInSystem = Vector4f(0.5f, 0.25f, 0.125f, 0.75f);
    // System IDs are positions in the systems list, so 0 names the single system added below, and
    // its atlasIndex of 0 names the single atlas.
    renderer.systemId = 0;
    renderer.instanceHash = LightmapFileHash(3);
    mapping.GetRenderers() = {renderer};
    EnlightenSystemInformation system;
    system.rendererSize = 1;
    system.atlasIndex = 0;
    system.atlasOffsetX = 8;
    system.atlasOffsetY = 16;
    system.inputSystemHash = LightmapFileHash(4);
    system.radiositySystemHash = LightmapFileHash(5);
    mapping.GetSystems() = {system};
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 256;
    atlas.atlasHash = LightmapFileHash(6);
    mapping.GetSystemAtlases() = {atlas};
    EnlightenTerrainChunksInformation chunks;
    chunks.numChunksInX = 4;
    chunks.numChunksInY = 2;
    mapping.GetTerrainChunks() = {chunks};
    // The lookup tables are derived from the lists, so they are built after the lists are filled.
    mapping.BuildRemapTables();

    const std::string probe = m_Folder.Path("x");
    // Cutting the last two characters, the separator and "x", off the probe path leaves the folder
    // that the builder writes into.
    ASSERT_TRUE(builder.WriteFiles(probe.substr(0, probe.size() - 2)));
    m_Folder.Adopt(m_Folder.Path("lightmapped"));
    // The streamed form of the written object, references as instance IDs of the originals' loaded copies below.
    builder.DestroyObjects();

    // The builder's objects are gone by now, so settings and lightmaps must not be used again;
    // what follows can come only from the written file.
    const std::string path = m_Folder.Path("lightmapped");
    LightmapSettings* loaded = Load<LightmapSettings>(path, 2);
    ASSERT_NE(loaded, nullptr);
    // The scene's halo manager comes third.
    Texture2D* first = Load<Texture2D>(path, 4);
    Texture2D* second = Load<Texture2D>(path, 5);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(loaded->GetLightmapsMode(), 2);
    EXPECT_EQ(loaded->GetRuntimeCPUUsage(), 70);
    EXPECT_EQ(loaded->GetGISettings().m_EnvironmentLightingMode, 1u);
    EXPECT_FALSE(loaded->GetGISettings().m_EnableBakedLightmaps);
    EXPECT_EQ(loaded->GetGISettings().m_TemporalCoherenceThreshold, 0.25f);
    ASSERT_EQ(loaded->GetLightmapCount(), 3);
    // References are compared by instance ID with the separately loaded textures, which shows that
    // the IDs in the file were mapped to the loaded objects.
    EXPECT_EQ(loaded->GetLightmaps()[0].m_Lightmap.GetInstanceID(), first->GetInstanceID());
    EXPECT_EQ(loaded->GetLightmaps()[0].m_IndirectLightmap.GetInstanceID(), second->GetInstanceID());
    EXPECT_EQ(loaded->GetLightmapTexture(1).lightmap, second->GetTextureID());
    EXPECT_EQ(loaded->GetLightProbes(), nullptr);
    const EnlightenSceneMapping& read = loaded->GetEnlightenSceneMapping();
    // The lookup by instance ID finds the record without a call to BuildRemapTables here, so
    // loading has rebuilt the tables.
    ASSERT_NE(read.GetRendererInformation(first->GetInstanceID()), nullptr);
    EXPECT_EQ(read.GetRendererInformation(first->GetInstanceID())->instanceHash, LightmapFileHash(3));
    EXPECT_EQ(read.GetSystems()[0].atlasOffsetY, 16);
    EXPECT_EQ(read.GetSystemAtlases()[0].atlasHash, LightmapFileHash(6));
    EXPECT_EQ(read.GetTerrainChunks()[0].numChunksInX, 4);

    // Written back: the same bytes as a second load's, field for field.
    const std::vector<uint8_t> once = LightmapFileWrite(*loaded);
    // This second object is made directly and not through Load, so the test destroys it itself at
    // the end.
    LightmapSettings* again = static_cast<LightmapSettings*>(
        Object::Produce(ClassID(LightmapSettings), 0, kMemBaseObject, kCreateObjectDefault));
    const ReadResult result = ReadStreamed<false>(
        once, [&](StreamedBinaryRead<false>& reader) { again->VirtualRedirectTransfer(reader); });
    EXPECT_FALSE(result.outOfBounds);
    // The reader must stop exactly at the end: a field skipped or read with the wrong size would
    // leave bytes over or run past them.
    EXPECT_EQ(result.end, once.size());
    EXPECT_EQ(LightmapFileWrite(*again), once);
    DestroySingleObject(again);
}
