/*
 * Writes mesh renderers into data files with a DataBuilder, loads them back from a temporary
 * folder and compares both sides. The builder's own objects are the expected values, so they have
 * to outlive the comparison; the fixture destroys them in TearDown, while the tests destroy the
 * loaded copies themselves. Reading happens inside a BuiltFileReferenceScope for the file at hand.
 * One test sets known values on a single renderer, the other runs the whole game data through the
 * same round trip.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/DataBuilder/BuiltFileReferences.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"

#include "BuiltDataTestSupport.h"

namespace
{
// The object's bytes as a data file stores them.
std::vector<uint8_t> Stored(Object& object)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    // Both sides of a comparison are serialized by this one call with the same flags, so differing
    // bytes mean differing object data, not another way of writing.
    WriteObjectToVector(object, &bytes, kReadWriteFromSerializedFile);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

class RendererData : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        builttest::InitializeBuilderRuntimeOnce();
    }
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char name[] = "/tmp/korva_renderer_data_XXXXXX";
        const char* made = mkdtemp(name);
        ASSERT_NE(made, nullptr);
        m_Folder = made;
    }
    void TearDown() override
    {
        m_Builder.DestroyObjects();
        builttest::RemoveFolder(m_Folder);
    }

    // The mesh renderers of a written file, read back with the real transfer and written again.
    void ExpectRenderersReadBackEqual(const BuiltFile& file, int& count)
    {
        // Declared outside the block so that the loaded renderers are destroyed after the
        // reference scope has ended.
        std::vector<MeshRenderer*> loaded;
        {
            BuiltFileReferenceScope references(m_Builder, file);
            std::vector<std::vector<uint8_t> > written;
            // Renderers are collected in file order, because the comparison below pairs them with
            // the loaded ones by index.
            for (const WrittenObject& object : file.GetObjects())
                if (object.object->GetClassID() == ClassID(MeshRenderer))
                    written.push_back(Stored(*object.object));
            loaded = builttest::ReadObjectsOfClass<MeshRenderer>(m_Folder + "/" + file.GetName(),
                                                                  ClassID(MeshRenderer));
            ASSERT_EQ(loaded.size(), written.size());
            for (size_t i = 0; i < loaded.size(); ++i)
                EXPECT_EQ(Stored(*loaded[i]), written[i]) << file.GetName() << " renderer " << i;
        }
        for (MeshRenderer* renderer : loaded)
            DestroySingleObject(renderer);
        // Added up over the files, so the caller can tell that something was compared at all.
        count += (int)loaded.size();
    }

    DataBuilder m_Builder;
    std::string m_Folder;
};

TEST_F(RendererData, EveryFieldOfABuiltRendererReadsBack)
{
    BuiltFile& file = m_Builder.AddFile("rendererData");
    Korva::GameObject& drawn = BuildGameObject(file, "Drawn", nullptr);
    Korva::GameObject& anchor = BuildGameObject(file, "Anchor", nullptr);
    Korva::Material* material = file.Produce<Korva::Material>();
    ASSERT_NE(material, nullptr);
    MeshRenderer* renderer = file.Produce<MeshRenderer>();
    ASSERT_NE(renderer, nullptr);
    renderer->SmartReset();
    // Three slots with only the last one filled: index 2 is the highest valid one, and the count
    // must come back as 3 although slots 0 and 1 were given nothing.
    renderer->SetMaterialCount(3);
    renderer->SetMaterial(PPtr<Korva::Material>(material), 2);
    renderer->SetSubsetIndex(2, 4);
    renderer->SetStaticBatchRoot(PPtr<Transform>(anchor.QueryComponentTransform()));
    renderer->SetProbeAnchor(PPtr<Transform>(anchor.QueryComponentTransform()));
    renderer->SetCastShadows(0);
    renderer->SetReceiveShadows(false);
    renderer->SetLightmapIndexInt(7, kLightmapRealtime);
    renderer->SetLightmapSTNoDirty(Vector4f(0.5f, 0.25f, 0.125f, 1.0f), kLightmapBaked);
    renderer->SetLightProbeUsage(0);
    renderer->SetReflectionProbeUsage(2);
    renderer->SetSortingLayerID(12345);
    renderer->SetSortingOrder(-300);
    Korva::GameObject::AddComponentInternal(drawn, *renderer);
    ASSERT_TRUE(m_Builder.WriteFiles(m_Folder));

    BuiltFileReferenceScope references(m_Builder, file);
    std::vector<MeshRenderer*> loaded =
        builttest::ReadObjectsOfClass<MeshRenderer>(m_Folder + "/rendererData", ClassID(MeshRenderer));
    ASSERT_EQ(loaded.size(), 1u);
    const MeshRenderer& read = *loaded[0];
    // Equal bytes also cover fields without a getter below. The getters in turn catch a setter
    // that dropped its value, which would leave both sides equal.
    EXPECT_EQ(Stored(*loaded[0]), Stored(*renderer));
    EXPECT_EQ(read.GetMaterialCount(), 3);
    EXPECT_EQ(read.GetMaterial(2), PPtr<Korva::Material>(material));
    EXPECT_EQ(read.GetSubsetIndexCount(), 3u);
    EXPECT_EQ(read.GetSubsetIndex(2), 4);
    EXPECT_EQ(read.GetStaticBatchRoot(), PPtr<Transform>(anchor.QueryComponentTransform()));
    EXPECT_EQ(read.GetProbeAnchor(), PPtr<Transform>(anchor.QueryComponentTransform()));
    EXPECT_EQ(read.GetCastShadows(), 0);
    EXPECT_FALSE(read.GetReceiveShadows());
    // Only the realtime index was set to 7, so the baked one has to stay at -1; swapped slots
    // would show here.
    EXPECT_EQ(read.GetLightmapIndexInt(kLightmapBaked), -1);
    EXPECT_EQ(read.GetLightmapIndexInt(kLightmapRealtime), 7);
    EXPECT_EQ(read.GetLightmapST(kLightmapBaked), Vector4f(0.5f, 0.25f, 0.125f, 1.0f));
    EXPECT_EQ(read.GetLightProbeUsage(), 0);
    EXPECT_EQ(read.GetReflectionProbeUsage(), 2);
    EXPECT_EQ(read.GetSortingLayerID(), 12345);
    EXPECT_EQ(read.GetSortingOrder(), -300);
    DestroySingleObject(loaded[0]);
}

// The game's own data: every mesh renderer of every file reads back through the real transfer and writes the
// same bytes again.
TEST_F(RendererData, TheGameDataRenderersReadBackByteForByte)
{
    ASSERT_TRUE(BuildGameData(m_Builder));
    ASSERT_TRUE(m_Builder.WriteFiles(m_Folder));
    int count = 0;
    for (const std::unique_ptr<BuiltFile>& file : m_Builder.GetFiles())
        ExpectRenderersReadBackEqual(*file, count);
    // Without this, game data with no mesh renderer would pass without a single comparison.
    EXPECT_GT(count, 0);
}
}
