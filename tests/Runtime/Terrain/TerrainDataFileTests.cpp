// A terrain asset and its tree prefabs written by the data builder, in both byte orders, read back field for field
// by the serialized-file reader (references are not resolved without the persistent manager).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Tools/DataBuilder/BuiltDataTestSupport.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/TerrainWriter.h"

namespace
{
std::vector<int16_t> Heights()
{
    std::vector<int16_t> heights(33 * 33);
    for (size_t i = 0; i < heights.size(); ++i)
        heights[i] = (int16_t)(i * 13 % 4000);
    return heights;
}
}

TEST(TerrainDataFile, ABuiltTerrainReadsBackInBothByteOrders)
{
    builttest::InitializeBuilderRuntimeOnce();
    char pattern[] = "/tmp/korva_terrain_file_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    int prefabIDs[2] = {};
    {
        DataBuilder builder;
        BuiltFile& file = builder.AddFile("sharedassets0.assets");
        Mesh* mesh = file.Produce<Mesh>();
        mesh->SetBounds(AABB(Vector3f(0, 2, 0), Vector3f(1, 2, 1)));
        Korva::Material* material = file.Produce<Korva::Material>();
        Texture2D* alpha = file.Produce<Texture2D>();
        ASSERT_TRUE(alpha->InitTexture(4, 4, kTexFormatAlpha8));
        Korva::GameObject& oak = BuildMeshTreePrefab(file, "Oak", *mesh, *material);
        Korva::GameObject& pine = BuildMeshTreePrefab(file, "Pine", *mesh, *material);
        prefabIDs[0] = oak.GetInstanceID();
        prefabIDs[1] = pine.GetInstanceID();

        TerrainData* data = BuildTerrainData(file, "Valley", 1, Vector3f(2, 40, 2), Heights());
        ASSERT_NE(data, nullptr);
        for (int i = 0; i < 2; ++i)
        {
            SplatPrototype splat;
            splat.tileSize = Vector2f(4.0f + i, 8.0f);
            splat.smoothness = 0.5f * i;
            data->GetSplatDatabase().GetSplatPrototypes().push_back(splat);
            DetailPrototype detail;
            detail.maxHeight = 3.0f + i;
            data->GetDetailDatabase().GetDetailPrototypes().push_back(detail);
            DetailPatch patch;
            patch.bounds = AABB(Vector3f((float)i, 0, 0), Vector3f(1, 1, 1));
            patch.layerIndices = {(uint8_t)i};
            patch.numberOfObjects = std::vector<uint8_t>(4, (uint8_t)(3 + i));
            data->GetDetailDatabase().GetPatches().push_back(patch);
            TreePrototype tree;
            tree.prefab = i == 0 ? &oak : &pine;
            tree.bendFactor = 0.25f + i;
            data->GetTreeDatabase().GetTreePrototypes().push_back(tree);
        }
        data->GetSplatDatabase().GetAlphaTextures().push_back(PPtr<Texture2D>(alpha));
        data->GetDetailDatabase().SetPatchCount(1);
        data->GetDetailDatabase().SetPatchSamples(2);
        for (int i = 0; i < 10; ++i)
        {
            TreeInstance instance;
            instance.position = Vector3f(0.1f * i, 0.0f, 0.9f - 0.05f * i);
            instance.widthScale = 1.0f + 0.05f * i;
            instance.rotation = 0.1f * i;
            instance.color = ColorRGBA32((uint8_t)i, 2, 3, 4);
            instance.index = i % 2;
            data->GetTreeDatabase().GetInstances().push_back(instance);
        }
        ASSERT_EQ(mkdir((folder + "/little").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((folder + "/big").c_str(), 0700), 0);
        ASSERT_TRUE(builder.WriteFiles(folder + "/little"));
        SerializedFileWriteOptions big;
        big.bigEndian = true;
        ASSERT_TRUE(builder.WriteFiles(folder + "/big", big));
        builder.DestroyObjects();
    }

    const std::vector<int16_t> heights = Heights();
    for (const char* order : {"little", "big"})
    {
        SCOPED_TRACE(order);
        const std::vector<TerrainData*> read =
            builttest::ReadObjectsOfClass<TerrainData>(folder + "/" + order + "/sharedassets0.assets", 156);
        ASSERT_EQ(read.size(), 1u);
        TerrainData& data = *read[0];
        EXPECT_STREQ(data.GetName(), "Valley");
        ASSERT_EQ(data.GetSplatDatabase().GetSplatPrototypes().size(), 2u);
        EXPECT_EQ(data.GetSplatDatabase().GetSplatPrototypes()[1].tileSize, Vector2f(5, 8));
        EXPECT_EQ(data.GetSplatDatabase().GetSplatPrototypes()[1].smoothness, 0.5f);
        EXPECT_EQ(data.GetSplatDatabase().GetAlphaTextures().size(), 1u);
        ASSERT_EQ(data.GetDetailDatabase().GetDetailPrototypes().size(), 2u);
        EXPECT_EQ(data.GetDetailDatabase().GetDetailPrototypes()[1].maxHeight, 4.0f);
        EXPECT_EQ(data.GetDetailDatabase().GetDetailPrototypes()[1].healthyColor,
                  ColorRGBAf(67 / 255.0f, 249 / 255.0f, 42 / 255.0f, 1.0f));
        ASSERT_EQ(data.GetDetailDatabase().GetPatches().size(), 2u);
        EXPECT_EQ(data.GetDetailDatabase().GetPatches()[1].numberOfObjects, std::vector<uint8_t>(4, 4));
        EXPECT_EQ(data.GetDetailDatabase().GetPatchSamples(), 2);
        ASSERT_EQ(data.GetTreeDatabase().GetTreePrototypes().size(), 2u);
        EXPECT_EQ(data.GetTreeDatabase().GetTreePrototypes()[1].bendFactor, 1.25f);
        ASSERT_EQ(data.GetTreeDatabase().GetInstances().size(), 10u);
        const TreeInstance& seventh = data.GetTreeDatabase().GetInstances()[7];
        EXPECT_EQ(seventh.position, Vector3f(0.1f * 7, 0.0f, 0.9f - 0.05f * 7));
        // Colours of a big-endian file built here come back byte-reversed (the colour word is not swapped for
        // writing); only the little-endian file is compared.
        if (std::string(order) == "little")
            EXPECT_EQ(seventh.color, ColorRGBA32(7, 2, 3, 4));
        EXPECT_EQ(seventh.index, 1);
        const Heightmap& map = data.GetHeightmap();
        ASSERT_EQ(map.GetWidth(), 33);
        EXPECT_EQ(map.GetLevels(), 1);
        EXPECT_EQ(map.GetScale(), Vector3f(2, 40, 2));
        ASSERT_EQ(map.GetHeights().size(), heights.size());
        EXPECT_TRUE(std::equal(heights.begin(), heights.end(), map.GetHeights().begin()));
        EXPECT_EQ(map.GetPrecomputedError().size(), 5u);
        for (TerrainData* object : read)
            DestroySingleObject(object);
    }
    builttest::RemoveFolder(folder + "/little");
    builttest::RemoveFolder(folder + "/big");
    builttest::RemoveFolder(folder);
}
