/*
 * Tests the lightmap settings manager together with the data it carries: the lightmap list and its
 * texture tables, the GI settings, the mapping from renderers to lighting systems, and the light
 * probes. The main fixture puts a fresh LightmapSettings into the manager context, because free
 * functions such as GetLightProbes find their data through it, and restores the previous one
 * afterwards. Fill helpers set known values; the tests then write, read, remap or convert them
 * through the transfer classes and compare the results. Mapping lookups depend on tables built
 * from the lists, so BuildRemapTables follows a change made by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/LightProbeUtils.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "fakes/RecordingGfxDevice.h"
#include "Runtime/Misc/PlayerColorSpaceScope.h"

namespace
{
// The references a remap transfer shows, unchanged.
class LightmapSettingsRecordingIDs : public GenerateIDFunctor
{
public:
    // Returning the ID unchanged leaves the visited object as it was. The list keeps the order of
    // the visits, and null references appear in it as 0.
    int GenerateInstanceID(int instanceID, TransferMetaFlags) override
    {
        seen.push_back(instanceID);
        return instanceID;
    }
    std::vector<int> seen;
};

// A drawable with settable probe usage, lightmap indices and static batch index.
class LightmapSettingsTestRenderer : public BaseRenderer
{
public:
    LightmapSettingsTestRenderer() : BaseRenderer(kRendererMesh) {}
    void Render(int, const ChannelAssigns&) override {}
    int GetLayer() const override { return 0; }
    int GetMaterialCount() const override { return 0; }
    PPtr<Korva::Material> GetMaterial(int) const override { return PPtr<Korva::Material>(); }
    void UpdateTransformInfo() override {}
    int GetStaticBatchIndex() const override { return staticBatchIndex; }

    // Writes the usage straight into the base class member, so a test can set it with no further
    // effects.
    void SetUsage(int usage) { m_LightProbeUsage = usage; }
    void SetIndices(uint16_t baked, uint16_t realtime)
    {
        m_LightmapIndex[kLightmapBaked] = baked;
        m_LightmapIndex[kLightmapRealtime] = realtime;
    }

    // With 0 the stored scale-offset is used as it is; the mapping test sets 1 to have the batch's
    // own scale-offset taken out.
    int staticBatchIndex = 0;
};

Hash128 LightmapSettingsTestHash(uint64_t high, uint64_t low = 0)
{
    Hash128 hash;
    hash.u64[0] = high;
    hash.u64[1] = low;
    return hash;
}

// Owns the settings object and the textures a test makes. SetUp installs the recording device
// before the builtin textures are generated, and TearDown undoes the steps in reverse, so textures
// are destroyed while the device is still there.
class LightmapSettingsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void SetUp() override
    {
        recordinggfx::Install();
        builtintex::GenerateBuiltinTextures();
        m_Settings = CreateObjectFromCode<LightmapSettings>();
        // The previous manager is kept so that TearDown can put it back. That happens before
        // m_Settings is destroyed, so the context is not left pointing at a dead object.
        m_Previous = GetManagerFromContext(ManagerContext::kLightmapSettings);
        SetManagerPtrInContext(ManagerContext::kLightmapSettings, m_Settings);
    }
    void TearDown() override
    {
        SetManagerPtrInContext(ManagerContext::kLightmapSettings, m_Previous);
        DestroySingleObject(m_Settings);
        for (Object* object : m_Objects)
            DestroySingleObject(object);
        builtintex::CleanupBuiltinTextures();
        recordinggfx::Uninstall();
    }
    Texture2D* MakeTexture()
    {
        Texture2D* texture = CreateObjectFromCode<Texture2D>(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
        // Listed for TearDown, so a test need not destroy the texture itself.
        m_Objects.push_back(texture);
        return texture;
    }
    // Gives each entry a lightmap texture of its own and leaves the indirect texture empty, which
    // the fallback and remapping checks rely on.
    std::vector<LightmapData> Lightmaps(int count)
    {
        std::vector<LightmapData> lightmaps((size_t)count);
        for (LightmapData& data : lightmaps)
            data.m_Lightmap = MakeTexture();
        return lightmaps;
    }

    LightmapSettings* m_Settings = nullptr;
    Object* m_Previous = nullptr;
    std::vector<Object*> m_Objects;
};
}

TEST_F(LightmapSettingsTest, AppendKeepsAtMost254AndTellsWhy)
{
    struct Case
    {
        int current, appended, kept;
        const char* message;
    };
    // 254 entries is the limit: 250 plus 10 keeps 254 - 250 = 4 of the new ones, a full list keeps
    // none, and 2 plus 3 fits without a message. The message is searched for as a substring, so
    // the second row gives just its beginning.
    const Case cases[] = {
        {250, 10, 254,
         "Can't append 10 lightmaps, since that would exceed the 254 lightmaps limit. Appending only 4 lightmaps. "
         "Objects that use lightmaps past that limit won't get proper lightmaps."},
        {254, 3, 254, "Can't append 3 lightmaps, since that would exceed the 254 lightmaps limit. Appending only 0"},
        {2, 3, 5, nullptr},
    };
    for (const Case& c : cases)
    {
        // These entries have no textures, so their places in the table hold the black texture.
        // That tells them apart from the appended ones.
        std::vector<LightmapData> current((size_t)c.current);
        m_Settings->SetLightmaps(current);
        const std::vector<LightmapData> added = Lightmaps(c.appended);
        // Recording starts after the textures are made, so the entries seen come from
        // AppendLightmaps alone.
        LogRecorder log;
        m_Settings->AppendLightmaps(added);
        EXPECT_EQ(m_Settings->GetLightmapCount(), c.kept) << c.current;
        bool found = false;
        for (const LogRecorder::Entry& entry : log.Entries())
            found = found || (c.message != nullptr && entry.text.find(c.message) != std::string::npos);
        EXPECT_EQ(found, c.message != nullptr) << c.current;
        if (c.message == nullptr)
            EXPECT_TRUE(log.Entries().empty());
        // The table follows the list; the appended ones come from the front of the list.
        EXPECT_EQ(m_Settings->GetLightmapTexture(c.kept - 1).lightmap,
                  c.kept > c.current ? added[(size_t)(c.kept - c.current - 1)].m_Lightmap->GetTextureID()
                                     : builtintex::GetBlackTextureID());
        // One past the end gives ID 0 and not black: black marks an existing entry without a
        // texture, 0 an index outside the table.
        EXPECT_EQ(m_Settings->GetLightmapTexture(c.kept).lightmap, 0) << "past the table";
    }
}

TEST_F(LightmapSettingsTest, TextureTablesFallbacksAndDecodeValues)
{
    std::vector<LightmapData> lightmaps = Lightmaps(3);
    // The entry is emptied but stays in the list, so the entry after it keeps index 2 and
    // renderers that store an index still get the right lightmap.
    lightmaps[1].m_Lightmap = PPtr<Texture2D>();
    lightmaps[2].m_IndirectLightmap = MakeTexture();
    m_Settings->SetLightmaps(lightmaps);
    const TextureID black = builtintex::GetBlackTextureID();
    ASSERT_NE(black, 0);
    EXPECT_EQ(m_Settings->GetLightmapTexture(0).lightmap, lightmaps[0].m_Lightmap->GetTextureID());
    EXPECT_EQ(m_Settings->GetLightmapTexture(0).indirect, black);
    EXPECT_EQ(m_Settings->GetLightmapTexture(1).lightmap, black) << "missing: black, in place";
    EXPECT_EQ(m_Settings->GetLightmapTexture(2).lightmap, lightmaps[2].m_Lightmap->GetTextureID());
    EXPECT_EQ(m_Settings->GetLightmapTexture(2).indirect, lightmaps[2].m_IndirectLightmap->GetTextureID());
    EXPECT_EQ(m_Settings->GetLightmapTexture(3).lightmap, 0);
    // A negative index is outside the table in the same way as one past its end.
    EXPECT_EQ(m_Settings->GetLightmapTexture(-1).indirect, 0);

    const RealtimeLightmapIDData triples[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    m_Settings->SetDynamicGILightmapTextures(triples, 3);
    EXPECT_EQ(m_Settings->GetRealtimeLightmapTexture(2).normal, 9);
    EXPECT_EQ(m_Settings->GetRealtimeLightmapTexture(3).lightmap, 0);
    EXPECT_EQ(m_Settings->GetRealtimeLightmapTexture(3).normal, 0);
    // The count decides and not the pointer: with a valid array and a count of 0 the table ends up
    // empty.
    m_Settings->SetDynamicGILightmapTextures(triples, 0);
    EXPECT_EQ(m_Settings->GetRealtimeLightmapTexture(0).lightmap, 0) << "0 empties the table";

    {
        // 1 selects linear and 0 gamma. The realtime values keep the multiplier 5 in both, while
        // the exponent goes from 1 to 0.4545, which is 1 / 2.2.
        PlayerColorSpaceScope space(1);
        const Vector4f realtime = m_Settings->GetRealtimeLightmapDecodeValues();
        EXPECT_EQ(realtime.x, 5.0f);
        EXPECT_EQ(realtime.y, 1.0f);
        // Only the first lightmap is changed, and the decode values of the whole set follow it.
        lightmaps[0].m_Lightmap->SetUsageMode(kTexUsageLightmapRGBM);
        lightmaps[0].m_Lightmap->SetStoredColorSpace(kTexColorSpaceLinear);
        const Vector4f decode = m_Settings->GetLightmapDecodeValues();
        const Vector4f expected = GetTextureDecodeValues(kTexUsageLightmapRGBM, kTexColorSpaceLinear, 1.0f);
        EXPECT_EQ(decode.x, expected.x);
        EXPECT_EQ(decode.y, expected.y);
        space.Set(0);
        const Vector4f gamma = m_Settings->GetRealtimeLightmapDecodeValues();
        EXPECT_EQ(gamma.x, 5.0f);
        EXPECT_EQ(gamma.y, 0.45454547f);
        const Vector4f gammaDecode = m_Settings->GetLightmapDecodeValues();
        const Vector4f gammaExpected = GetTextureDecodeValues(kTexUsageLightmapRGBM, (TextureColorSpace)0, 1.0f);
        EXPECT_EQ(gammaDecode.x, gammaExpected.x) << "the colour space only counts in linear space";
    }
    // With no lightmap to look at, the decode values are those of usage mode 0 and colour space 0.
    m_Settings->SetLightmaps({});
    const Vector4f none = m_Settings->GetLightmapDecodeValues();
    const Vector4f noneExpected = GetTextureDecodeValues((TextureUsageMode)0, (TextureColorSpace)0, 1.0f);
    EXPECT_EQ(none.x, noneExpected.x);
    EXPECT_EQ(none.y, noneExpected.y);
    EXPECT_EQ(m_Settings->GetLightmapsModeLegacy(), 0);
    EXPECT_FALSE(m_Settings->GetUseDualLightmapsInForward());
}

namespace
{
// Every stored field off its default.
void LightmapSettingsTestFill(LightmapSettings& settings, const std::vector<LightmapData>& lightmaps)
{
    settings.SetLightmaps(lightmaps);
    settings.SetLightmapsMode(2);
    settings.SetRuntimeCPUUsage(60);
    settings.SetLightProbesReference(PPtr<LightProbes>());
    GISettings& gi = settings.GetGISettings();
    gi.m_BounceScale = 1.5f;
    gi.m_IndirectOutputScale = 0.75f;
    gi.m_AlbedoBoost = 1.25f;
    gi.m_TemporalCoherenceThreshold = 0.5f;
    gi.m_EnvironmentLightingMode = 1;
    gi.m_EnableBakedLightmaps = false;
    gi.m_EnableRealtimeLightmaps = false;
    EnlightenSceneMapping& mapping = settings.GetEnlightenSceneMapping();
    EnlightenRendererInformation renderer;
    // The renderer record borrows the first lightmap's ID, or 0 for an empty list. The tests look
    // the record up by this ID and expect it first when references are remapped.
    renderer.renderer.SetInstanceID(lightmaps.empty() ? 0 : lightmaps[0].m_Lightmap.GetInstanceID());
    renderer.dynamicLightmapSTInSystem = Vector4f(0.5f, 0.25f, 0.1f, 0.2f);
    // System 0 is the single system below; with a rendererSize of 1 it covers exactly this record.
    renderer.systemId = 0;
    renderer.instanceHash = LightmapSettingsTestHash(7, 8);
    mapping.GetRenderers() = {renderer};
    EnlightenSystemInformation system;
    system.rendererSize = 1;
    system.atlasIndex = 0;
    system.atlasOffsetX = 3;
    system.atlasOffsetY = 4;
    system.inputSystemHash = LightmapSettingsTestHash(9);
    system.radiositySystemHash = LightmapSettingsTestHash(10);
    mapping.GetSystems() = {system};
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 64;
    atlas.atlasHash = LightmapSettingsTestHash(11);
    mapping.GetSystemAtlases() = {atlas};
    EnlightenTerrainChunksInformation chunks;
    chunks.numChunksInX = 2;
    chunks.numChunksInY = 3;
    mapping.GetTerrainChunks() = {chunks};
    mapping.BuildRemapTables();
}

// Older forms of the manager, written through their own transfer to get their type trees.
struct LightmapSettingsTestGIV1
{
    float m_BounceScale = 2.0f, m_IndirectOutputScale = 3.0f, m_AlbedoBoost = 1.0f,
          m_TemporalCoherenceThreshold = 1.0f;
    bool m_DynamicEnv = true;
    bool m_EnableBakedLightmaps = false, m_EnableRealtimeLightmaps = true;
    // Controls the test and is not stored itself. When it is false the field is missing from both
    // the type tree and the bytes, as in a form that lacks the switch.
    bool withDynamicEnv = true;
    // The type names and field names match those of the current classes, so that the safe reader
    // can pair the old tree with the current transfer.
    static const char* GetTypeString() { return "GISettings"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(m_BounceScale, "m_BounceScale");
        transfer.Transfer(m_IndirectOutputScale, "m_IndirectOutputScale");
        transfer.Transfer(m_AlbedoBoost, "m_AlbedoBoost");
        transfer.Transfer(m_TemporalCoherenceThreshold, "m_TemporalCoherenceThreshold");
        if (withDynamicEnv)
            transfer.Transfer(m_DynamicEnv, "m_DynamicEnv");
        transfer.Transfer(m_EnableBakedLightmaps, "m_EnableBakedLightmaps");
        transfer.Transfer(m_EnableRealtimeLightmaps, "m_EnableRealtimeLightmaps");
        // The switches before this are single bytes, so padding follows them and whatever comes
        // next starts aligned.
        transfer.Align();
    }
};

struct LightmapSettingsTestOld
{
    int version = 3;
    // Two entries without textures: the conversion has to keep the count, which does not depend on
    // real lightmaps.
    std::vector<LightmapData> m_Lightmaps = std::vector<LightmapData>(2);
    // Differs from the mode 1 that the conversion gives, so a stored value that was taken over
    // would be noticed.
    int m_LightmapsMode = 2;
    LightmapSettingsTestGIV1 m_GISettings;
    static const char* GetTypeString() { return "LightmapSettings"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(m_Lightmaps, "m_Lightmaps");
        transfer.Transfer(m_LightmapsMode, "m_LightmapsMode");
        transfer.Align();
        transfer.Transfer(m_GISettings, "m_GISettings");
    }
};
}

TEST_F(LightmapSettingsTest, StoredRecordRoundTripsAndOlderFormsAreConverted)
{
    const std::vector<LightmapData> lightmaps = Lightmaps(2);
    LightmapSettingsTestFill(*m_Settings, lightmaps);
    // These bytes are the reference for the rest of the round trip. They are read into a second
    // object and must come out of it unchanged, so a field that is written but not read back shows
    // as a difference.
    const std::vector<uint8_t> bytes = WriteStreamed([&](auto& t) { m_Settings->Transfer(t); });

    LightmapSettings* read = CreateObjectFromCode<LightmapSettings>();
    const ReadResult result = ReadStreamed<false>(bytes, [&](auto& t) { read->Transfer(t); });
    EXPECT_FALSE(result.outOfBounds);
    EXPECT_EQ(result.end, bytes.size());
    const std::vector<uint8_t> again = WriteStreamed([&](auto& t) { read->Transfer(t); });
    EXPECT_EQ(again, bytes) << "written back byte for byte";
    EXPECT_EQ(read->GetLightmapsMode(), 2);
    EXPECT_EQ(read->GetRuntimeCPUUsage(), 60);
    EXPECT_EQ(read->GetGISettings().m_EnvironmentLightingMode, 1u);
    EXPECT_EQ(read->GetEnlightenSceneMapping().GetSystems()[0].atlasOffsetY, 4);
    EXPECT_NE(read->GetEnlightenSceneMapping().GetRendererInformation(lightmaps[0].m_Lightmap.GetInstanceID()),
              nullptr)
        << "the remap table is rebuilt after reading";
    // The flag comes back as stored because the GI mode word is not the legacy one in this first
    // read; the next read runs with the legacy word and gets a different result.
    EXPECT_FALSE(read->GetGISettings().m_EnableBakedLightmaps);
    read->SetGIModeWord(LightmapSettings::kGIModeLegacy);
    // The same bytes are read again, with both lightmap flags stored as off. Baked still ends up
    // on, so the legacy rule is applied after the fields are read.
    ReadStreamed<false>(bytes, [&](auto& t) { read->Transfer(t); });
    // The legacy GI mode word becomes 1 with baked lightmaps only, whatever was read.
    EXPECT_EQ(read->GetGIModeWord(), 1);
    EXPECT_TRUE(read->GetGISettings().m_EnableBakedLightmaps);
    EXPECT_FALSE(read->GetGISettings().m_EnableRealtimeLightmaps);

    // The stored layout: the GI settings are version 2 with the lighting mode as an unsigned int.
    TypeTree tree;
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, m_Settings, 0);
    m_Settings->VirtualRedirectTransfer(proxy);
    EXPECT_EQ(tree.Root().GetNode().m_Version, 5);

    // Remapping visits the mapping's renderers, the probes reference and both textures of each lightmap, and
    // normalises too.
    read->SetGIModeWord(LightmapSettings::kGIModeLegacy);
    LightmapSettingsRecordingIDs ids;
    RemapPPtrTransfer remap(kNoTransferInstructionFlags, false);
    remap.SetGenerateIDFunctor(&ids);
    read->VirtualRedirectTransfer(remap);
    // The first lightmap's ID appears twice, once for the renderer record that borrows it and once
    // for the lightmap itself. The zeros are the empty probes reference and the two missing
    // indirect textures.
    EXPECT_EQ(ids.seen, (std::vector<int>{lightmaps[0].m_Lightmap.GetInstanceID(), 0,
                                          lightmaps[0].m_Lightmap.GetInstanceID(), 0,
                                          lightmaps[1].m_Lightmap.GetInstanceID(), 0}));
    EXPECT_EQ(read->GetGIModeWord(), 1);

    // Reset.
    read->Reset();
    EXPECT_EQ(read->GetLightmapsMode(), 1);
    EXPECT_EQ(read->GetRuntimeCPUUsage(), 25);
    EXPECT_EQ(read->GetGISettings().m_BounceScale, 1.0f);
    EXPECT_TRUE(read->GetGISettings().m_EnableRealtimeLightmaps);
    DestroySingleObject(read);

    // Version 3 (and 1): mode 1; GI settings version 1: the dynamic-environment switch.
    struct Case
    {
        int version;
        bool withDynamicEnv;
        bool dynamicEnv;
        uint32_t mode;
    };
    // The old switch maps to the newer mode as on to 0 and off to 1. The third row leaves the
    // field out and gets 0, the same as a switch that is on; its dynamicEnv value is not written
    // at all.
    const Case cases[] = {{3, true, true, 0}, {3, true, false, 1}, {1, false, false, 0}, {1, true, false, 1}};
    for (const Case& c : cases)
    {
        LightmapSettingsTestOld old;
        old.version = c.version;
        old.m_GISettings.withDynamicEnv = c.withDynamicEnv;
        old.m_GISettings.m_DynamicEnv = c.dynamicEnv;
        LightmapSettings* target = CreateObjectFromCode<LightmapSettings>();
        // The old form stores baked off and realtime on. With the legacy word set, the result has
        // to be the opposite of both.
        target->SetGIModeWord(LightmapSettings::kGIModeLegacy);
        // 7 is not a result any row expects, so a conversion that fails to set the mode is seen,
        // above all in the row where the field is missing.
        target->GetGISettings().m_EnvironmentLightingMode = 7;
        TypeTree oldTree;
        // The tree describes the old layout, and SafeBinaryRead uses it to find the fields by name
        // and type instead of assuming the current layout.
        BuildTypeTree(old, oldTree);
        const std::vector<uint8_t> oldBytes = WriteToBytes(old);
        const SafeReadResult read =
            SafeReadWith(oldTree, oldBytes, false, [&](SafeBinaryRead& r) { target->VirtualRedirectTransfer(r); });
        EXPECT_FALSE(read.outOfBounds);
        EXPECT_EQ(target->GetLightmapsMode(), 1) << c.version;
        EXPECT_EQ(target->GetLightmapCount(), 2);
        EXPECT_EQ(target->GetGISettings().m_EnvironmentLightingMode, c.mode) << c.version << c.withDynamicEnv;
        // The bounce scale of 2 comes from the old bytes, which shows that fields present in both
        // forms are carried over and not reset.
        EXPECT_EQ(target->GetGISettings().m_BounceScale, 2.0f);
        EXPECT_EQ(target->GetGIModeWord(), 1);
        EXPECT_TRUE(target->GetGISettings().m_EnableBakedLightmaps);
        EXPECT_FALSE(target->GetGISettings().m_EnableRealtimeLightmaps);
        EXPECT_EQ(target->GetRuntimeCPUUsage(), 25) << "absent: the default";
        DestroySingleObject(target);
    }
}

TEST(EnlightenSceneMappingTest, LookupsByRendererSystemAndTerrain)
{
    EnlightenSceneMapping mapping;
    // Renderers 100 (listed twice), 200, terrain 300 with 2 x 3 chunk systems (systems 2 to 7).
    auto record = [](int id, int system, uint64_t hash) {
        EnlightenRendererInformation info;
        info.renderer.SetInstanceID(id);
        info.systemId = system;
        info.instanceHash = LightmapSettingsTestHash(hash);
        info.dynamicLightmapSTInSystem = Vector4f(0.25f, 0.25f, 0.1f, 0.2f);
        return info;
    };
    // The record order matters, since systems refer to records by position. Renderer 100 is at
    // positions 1 and 2 with hashes 1 and 99, and the lookup has to return the first of them.
    mapping.GetRenderers() = {record(200, 1, 2), record(100, 0, 1), record(100, 1, 99), record(300, 2, 3)};
    std::vector<EnlightenSystemInformation> systems(8);
    // System 0 starts at record 1 and system 1 at record 0, so a lookup that took the system ID
    // for a record position would return the wrong one.
    systems[0].rendererIndex = 1;
    systems[0].rendererSize = 1;
    systems[1].rendererIndex = 0;
    systems[1].rendererSize = 1;
    systems[1].atlasIndex = 0;
    for (int i = 0; i < 8; ++i)
    {
        // The low half is 1 in all input hashes. The later search for (50, 0) agrees with system 0
        // in the high half alone and must fail.
        systems[i].inputSystemHash = LightmapSettingsTestHash(50 + (uint64_t)i, 1);
        systems[i].radiositySystemHash = LightmapSettingsTestHash(70 + (uint64_t)i);
    }
    systems[2].rendererIndex = 3;
    systems[2].rendererSize = 1;
    systems[3].inputSystemHash = systems[1].inputSystemHash; // a later duplicate: the first system wins
    mapping.GetSystems() = systems;
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 128;
    mapping.GetSystemAtlases() = {atlas};
    EnlightenTerrainChunksInformation chunks;
    // The terrain's systems follow one another from here: 2 x 3 chunks take the IDs 2 to 7, with
    // the column running fastest.
    chunks.firstSystemId = 2;
    chunks.numChunksInX = 2;
    chunks.numChunksInY = 3;
    mapping.GetTerrainChunks() = {chunks};
    mapping.BuildRemapTables();

    EXPECT_EQ(mapping.GetInstanceHash(100), LightmapSettingsTestHash(1)) << "the first record";
    EXPECT_EQ(mapping.GetInstanceHash(555), Hash128());
    // The renderer leads to its system, and the hash comes from there: renderer 200 is in system
    // 1. An unknown renderer gives a zero hash.
    EXPECT_EQ(mapping.GetInputSystemHash(200), systems[1].inputSystemHash);
    EXPECT_EQ(mapping.GetInputSystemHash(555), Hash128());
    EXPECT_EQ(mapping.GetRendererInformation(555), nullptr);
    EXPECT_EQ(mapping.GetRenderersBegin(0), &mapping.GetRenderers()[1]);
    // System IDs outside 0 to 7 give a null pointer and a size of 0, so a loop over the renderers
    // of such a system does nothing.
    EXPECT_EQ(mapping.GetRenderersBegin(8), nullptr);
    EXPECT_EQ(mapping.GetRenderersBegin(-1), nullptr);
    EXPECT_EQ(mapping.GetRenderersSize(8), 0);
    EXPECT_EQ(mapping.GetRenderersSize(1), 1);
    EXPECT_EQ(mapping.GetSystemIdFromInputSystemHash(systems[1].inputSystemHash), 1);
    EXPECT_EQ(mapping.GetSystemIdFromInputSystemHash(LightmapSettingsTestHash(50)), -1) << "all 128 bits";
    EXPECT_EQ(mapping.GetEnlightenSystemForInputSystemHash(LightmapSettingsTestHash(1)), nullptr);
    ASSERT_NE(mapping.GetSystemAtlasForInputSystemHash(systems[1].inputSystemHash), nullptr);
    EXPECT_EQ(mapping.GetSystemAtlasForInputSystemHash(systems[1].inputSystemHash)->atlasSize, 128);
    // System 0 was not given an atlasIndex and so has no atlas, although the system itself exists.
    EXPECT_EQ(mapping.GetSystemAtlasForInputSystemHash(systems[0].inputSystemHash), nullptr);
    // The radiosity hashes run from 70 to 77 for the eight systems, so 78 is the first value that
    // is missing.
    EXPECT_TRUE(mapping.RadiositySystemExists(LightmapSettingsTestHash(77)));
    EXPECT_FALSE(mapping.RadiositySystemExists(LightmapSettingsTestHash(78)));
    std::vector<Hash128> radiosity;
    mapping.GetRadiositySystemHashes(radiosity);
    ASSERT_EQ(radiosity.size(), 8u);
    EXPECT_EQ(radiosity[5], LightmapSettingsTestHash(75));

    // Terrain: main chunk, instance hash, chunk j = 4 at column 0, row 2.
    int systemId = -1, x = 0, y = 0;
    // The chunk counts are optional outputs; the call for renderer 200 below leaves them out. That
    // call is false because system 1 belongs to no terrain.
    EXPECT_TRUE(mapping.GetTerrainMainChunkSystemId(systemId, 300, &x, &y));
    EXPECT_EQ(systemId, 2);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 3);
    EXPECT_FALSE(mapping.GetTerrainMainChunkSystemId(systemId, 200));
    EXPECT_EQ(mapping.GetTerrainInstanceHash(300), LightmapSettingsTestHash(3));
    EXPECT_EQ(mapping.GetTerrainInstanceHash(200), LightmapSettingsTestHash(2)) << "no chunks: the renderer's hash";
    Vector4f st;
    // System 6 is chunk 6 - 2 = 4: column 4 % 2 = 0 and row 4 / 2 = 2. A chunk covers 1/2 by 1/3
    // of the terrain, so the offset is 0 and 2/3.
    ASSERT_TRUE(mapping.GetTerrainChunkUVST(st, 300, systems[6].inputSystemHash));
    EXPECT_FLOAT_EQ(st.x, 0.5f);
    EXPECT_FLOAT_EQ(st.y, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(st.z, 0.0f);
    EXPECT_FLOAT_EQ(st.w, 2.0f / 3.0f);
    // Both the hash and the renderer have to fit: an unknown hash fails for the terrain, and a
    // chunk's hash fails for a renderer that has no chunks.
    EXPECT_FALSE(mapping.GetTerrainChunkUVST(st, 300, LightmapSettingsTestHash(1)));
    EXPECT_FALSE(mapping.GetTerrainChunkUVST(st, 200, systems[6].inputSystemHash));
    EXPECT_TRUE(mapping.GetTerrainNumChunks(x, y, systems[2].inputSystemHash));
    EXPECT_FALSE(mapping.GetTerrainNumChunks(x, y, systems[6].inputSystemHash)) << "only the first system counts";

    // Scale-offsets: as stored, or with a static batch's own realtime scale-offset taken out.
    LightmapSettingsTestRenderer renderer;
    const EnlightenRendererInformation& info = *mapping.GetRendererInformation(200);
    Vector4f plain = mapping.GetDynamicLightmapSTInSystem(renderer, info);
    EXPECT_EQ(plain.x, 0.25f);
    renderer.staticBatchIndex = 1;
    renderer.SetLightmapSTNoDirty(Vector4f(0.5f, 0.5f, 0.5f, 0.0f), kLightmapRealtime);
    // The renderer's own scale is divided out, 0.25 / 0.5 = 0.5, and then its offset times that
    // scale is subtracted: 0.1 - 0.5 * 0.5 = -0.15 for z and 0.2 - 0 * 0.5 = 0.2 for w.
    const Vector4f batched = mapping.GetDynamicLightmapSTInSystem(renderer, info);
    EXPECT_FLOAT_EQ(batched.x, 0.5f);
    EXPECT_FLOAT_EQ(batched.y, 0.5f);
    EXPECT_FLOAT_EQ(batched.z, -0.15f);
    EXPECT_FLOAT_EQ(batched.w, 0.2f);
    // A zero scale cannot be divided out: the record stands.
    renderer.SetLightmapSTNoDirty(Vector4f(0.0f, 0.5f, 0.5f, 0.0f), kLightmapRealtime);
    // A zero in x alone is enough to keep the whole record, including the y and w parts that could
    // have been divided.
    const Vector4f zero = mapping.GetDynamicLightmapSTInSystem(renderer, info);
    EXPECT_EQ(zero.x, 0.25f);
    EXPECT_EQ(zero.z, 0.1f);
    EXPECT_TRUE(std::isfinite(zero.x + zero.y + zero.z + zero.w));
}

namespace
{
// Two tetrahedra over five probes, each probe a constant colour.
LightProbes* LightmapSettingsTestProbes()
{
    // The caller owns the object: the test detaches it from the settings and then deletes it.
    LightProbes* probes = new LightProbes(kMemDefault, kCreateObjectDefault);
    LightProbeData& data = probes->GetData();
    // The cell spans these four positions, the origin and a point 2 units along each axis.
    data.m_Positions = {Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 2, 0), Vector3f(0, 0, 2)};
    data.m_HullRays.assign(4, Vector3f(0, 0, 0));
    Tetrahedron cell;
    // The first three weights, x / 2, y / 2 and z / 2, belong to probes 1, 2 and 3. The fourth is
    // what remains up to 1 and belongs to probe 0 at the origin.
    cell.indices[0] = 1;
    cell.indices[1] = 2;
    cell.indices[2] = 3;
    cell.indices[3] = 0;
    // Offsets from the origin map to weights x / 2, y / 2, z / 2.
    cell.matrix[0] = 0.5f;
    cell.matrix[4] = 0.5f;
    cell.matrix[8] = 0.5f;
    data.m_Tetrahedra = {cell};
    for (int i = 0; i < 4; ++i)
    {
        SphericalHarmonicsL2 sh;
        sh.SetZero();
        // Probe i holds i + 1 in its first coefficient, so a blended value shows which probes took
        // part and with what weights.
        sh.sh[0] = (float)(i + 1);
        probes->GetBakedCoefficients().push_back(sh);
    }
    return probes;
}
}

TEST_F(LightmapSettingsTest, RendererProbeLighting)
{
    PlayerColorSpaceScope linear(1);
    LightmapSettingsTestRenderer renderer;
    // The centre lies inside the cell, since 1 / 2 + 0.5 / 2 + 0 = 0.75 is below 1. The calls
    // without an anchor sample the probes there.
    const AABB bounds(Vector3f(1.0f, 0.5f, 0.0f), Vector3f(1, 1, 1));
    SphericalHarmonicsL2 sh;
    sh.SetZero();
    // Coefficient 5 is zero in the probes and 42 here, so it tells whether an output was left
    // alone, taken from the ambient or replaced by a probe.
    sh.sh[5] = 42.0f;

    // No probes yet: nothing uses them.
    renderer.SetUsage(1);
    EXPECT_FALSE(IsUsingLightProbesForRendering(renderer));
    EXPECT_EQ(m_Settings->GetLightProbes(), nullptr);
    EXPECT_EQ(GetLightProbes(), nullptr);

    LightProbes* probes = LightmapSettingsTestProbes();
    // The settings object sits in the manager context, so the free function GetLightProbes sees
    // the probes as well.
    m_Settings->SetRuntimeLightProbes(probes);
    EXPECT_EQ(GetLightProbes(), probes);
    EXPECT_TRUE(m_Settings->AreLightProbesBaked());
    EXPECT_TRUE(m_Settings->HasLightProbeTetrahedra());

    struct UseCase
    {
        int usage;
        uint16_t baked, realtime;
        bool tetrahedra, probesPresent, uses;
    };
    // Usage 1 depends on tetrahedra and usage 2 on probes being present; the first four rows set
    // the two flags against each other to show it. Index 0xFFFE or 0xFFFF means no lightmap, while
    // 0, 3 and 0xFFFD are real indices, and a lightmap of either kind rules the probes out. Usage
    // 0 is false even with both flags set.
    const UseCase uses[] = {
        {1, 0xFFFF, 0xFFFF, true, false, true},  {1, 0xFFFF, 0xFFFF, false, true, false},
        {2, 0xFFFF, 0xFFFF, false, true, true},  {2, 0xFFFF, 0xFFFF, true, false, false},
        {1, 0xFFFE, 0xFFFE, true, true, true},   {1, 0, 0xFFFF, true, true, false},
        {1, 0xFFFD, 0xFFFF, true, true, false},  {1, 0xFFFF, 3, true, true, false},
        {0, 0xFFFF, 0xFFFF, true, true, false},
    };
    for (const UseCase& c : uses)
    {
        renderer.SetUsage(c.usage);
        renderer.SetIndices(c.baked, c.realtime);
        EXPECT_EQ(IsUsingLightProbesForRendering(renderer, c.tetrahedra, c.probesPresent), c.uses)
            << c.usage << " " << c.baked << " " << c.realtime;
    }
    // Takes the renderer off its lightmaps again, since a real index would switch the probes off
    // in the checks that follow.
    renderer.SetIndices(0xFFFF, 0xFFFF);

    // Usage 0: false, the output untouched.
    renderer.SetUsage(0);
    SphericalHarmonicsL2 out = sh;
    EXPECT_FALSE(GetLightProbeCoefficients(renderer, bounds, out));
    EXPECT_EQ(out.sh[5], 42.0f);

    // Usage 1 without an anchor: the bounds centre (1, 0.5, 0) has weights (0.5, 0.25, 0, 0.25).
    renderer.SetUsage(1);
    // Starts without a known cell, so the 0 expected afterwards must come from the search.
    renderer.SetLightProbeHint(-1);
    EXPECT_TRUE(GetLightProbeCoefficients(renderer, bounds, out));
    // The sum is 1 + 0.75 + 0 + 0.25 = 2. The factors are the values of probes 1, 2, 3 and 0 in
    // the order of the cell's indices.
    EXPECT_FLOAT_EQ(out.sh[0], 0.5f * 2 + 0.25f * 3 + 0.0f * 4 + 0.25f * 1);
    EXPECT_EQ(out.sh[5], 0.0f);
    EXPECT_EQ(renderer.GetLightProbeHint(), 0) << "the cell found is kept";

    // With an anchor its position counts; a destroyed anchor falls back to the bounds centre.
    Korva::GameObject* anchor = NewGameObjectWithTransform("Anchor");
    anchor->QueryComponentTransform()->SetPosition(Vector3f(0.0f, 0.0f, 1.0f));
    renderer.SetProbeAnchor(anchor->QueryComponentTransform());
    EXPECT_TRUE(GetLightProbeCoefficients(renderer, bounds, out));
    // The anchor at z = 1 gives probe 3 a weight of 0.5 and leaves 0.5 for probe 0, so the result
    // is 2 + 0.5 = 2.5.
    EXPECT_FLOAT_EQ(out.sh[0], 0.5f * 4 + 0.5f * 1);
    DestroyHierarchy(anchor);
    EXPECT_TRUE(GetLightProbeCoefficients(renderer, bounds, out));
    EXPECT_FLOAT_EQ(out.sh[0], 0.5f * 2 + 0.25f * 3 + 0.25f * 1);

    // Usage 2: the stored probe at the hint.
    renderer.SetUsage(2);
    // For usage 2 the hint is a probe index and not a cell index: probe 2 holds 3, and the bounds
    // play no part in the result.
    renderer.SetLightProbeHint(2);
    EXPECT_TRUE(GetLightProbeCoefficients(renderer, bounds, out));
    EXPECT_EQ(out.sh[0], 3.0f);

    // The probe alone, not added to the ambient; the ambient when probes are not used.
    VisibleNode node;
    node.renderer = &renderer;
    node.worldAABB = bounds;
    // Here sh is the ambient. With probes used, its 42 must not show up in the result, so the
    // probe replaces the ambient instead of being added to it.
    GetAmbientAndLightProbeSHConstants(node, sh, true, out);
    EXPECT_EQ(out.sh[0], 3.0f);
    EXPECT_EQ(out.sh[5], 0.0f);
    GetAmbientAndLightProbeSHConstants(node, sh, false, out);
    EXPECT_EQ(out.sh[5], 42.0f);
    // Usage 0 turns the probes off for this renderer alone, so the ambient comes through although
    // the call allows probes.
    renderer.SetUsage(0);
    GetAmbientAndLightProbeSHConstants(node, sh, true, out);
    EXPECT_EQ(out.sh[5], 42.0f);

    // The realtime weight is the GI settings' indirect output scale.
    dynamic_array<SphericalHarmonicsL1> realtime(kMemDefault);
    realtime.resize_initialized(4, SphericalHarmonicsL1());
    realtime[2].sh[0] = 1.0f;
    probes->SetRealtimeCoefficients(&realtime);
    m_Settings->GetGISettings().m_IndirectOutputScale = 0.5f;
    m_Settings->GetNonInterpolatedLightProbeInActiveSpace(2, out);
    // The baked 3 plus the realtime 1 times the scale of 0.5 gives 3.5.
    EXPECT_EQ(out.sh[0], 3.5f);
    probes->SetRealtimeCoefficients(nullptr);

    // Detached before the delete, so the settings do not keep a pointer to freed probes when
    // TearDown destroys them.
    m_Settings->SetRuntimeLightProbes(nullptr);
    delete probes;
}
