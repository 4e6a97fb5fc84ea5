// A terrain asset and its tree prefabs written by the data builder, in both byte orders, read back field for field
// by the serialized-file reader (references are not resolved without the persistent manager).
#include <gtest/gtest.h>

#include "LogCapture.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Tools/DataBuilder/BuiltDataTestSupport.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/TerrainWriter.h"
#include "Runtime/Graphics/BillboardTestSupport.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "fakes/RecordingGfxDevice.h"

// A stored LOD group component on a class ID of the tests.
class TreeLODGroupHolder_ForFiles : public TreeLODGroupHolder
{
    // The prefab tests below pass 297 as the holder class to BuildLODTreePrefab, so this ID and
    // those arguments have to change together.
    REGISTER_DERIVED_CLASS_WITH_ID(TreeLODGroupHolder_ForFiles, Korva::Component, 297)
    DECLARE_OBJECT_SERIALIZE()
public:
    TreeLODGroupHolder_ForFiles(MemLabelId label, ObjectCreationMode mode) : TreeLODGroupHolder(label, mode) {}
};

// One function serves both writing and reading, so the order of its calls is the stored layout of
// the component.
template<class TransferFunction>
void TreeLODGroupHolder_ForFiles::Transfer(TransferFunction& transfer)
{
    // The base part goes first and the LOD group follows it, so moving either call changes where
    // the group sits in the file.
    Super::Transfer(transfer);
    TransferLODGroup(transfer);
}
IMPLEMENT_CLASS_FULL(TreeLODGroupHolder_ForFiles, TreeLODGroupHolder_ForFiles, false, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(TreeLODGroupHolder_ForFiles)

namespace
{
// Gives 33 x 33 = 1089 heights that can be computed again after the source objects are gone. The
// values climb by 13 and wrap below 4000: sample 307 is 3991 and sample 308 is 4004 % 4000 = 4, so
// a shifted or truncated array shows up, and each value fits in 16 bits.
std::vector<int16_t> Heights()
{
    std::vector<int16_t> heights(33 * 33);
    for (size_t i = 0; i < heights.size(); ++i)
        heights[i] = (int16_t)(i * 13 % 4000);
    return heights;
}
}

static void InitializeFileTestRuntime()
{
    // Both tests call this function in one process, and the flag keeps the class registration to a
    // single run whichever test comes first.
    static bool registered = false;
    if (!registered)
    {
        RegisterBillboardTestClasses();
        RegisterClass_TreeLODGroupHolder_ForFiles();
        registered = true;
    }
    // This runs after the registration above, so the extra classes are known by the time the
    // builder's runtime is set up.
    builttest::InitializeBuilderRuntimeOnce();
}

TEST(TerrainDataFile, ABuiltTerrainReadsBackInBothByteOrders)
{
    InitializeFileTestRuntime();
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array, and
    // it holds the real folder name afterwards.
    char pattern[] = "/tmp/korva_terrain_file_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    int prefabIDs[2] = {};
    {
        DataBuilder builder;
        BuiltFile& file = builder.AddFile("sharedassets0.assets");
        Mesh* mesh = file.Produce<Mesh>();
        // Centre and extent, so the mesh spans y from 0 to 4 and x and z from -1 to 1.
        mesh->SetBounds(AABB(Vector3f(0, 2, 0), Vector3f(1, 2, 1)));
        Korva::Material* material = file.Produce<Korva::Material>();
        Texture2D* alpha = file.Produce<Texture2D>();
        ASSERT_TRUE(alpha->InitTexture(4, 4, kTexFormatAlpha8));
        Korva::GameObject& oak = BuildMeshTreePrefab(file, "Oak", *mesh, *material);
        Korva::GameObject& pine = BuildMeshTreePrefab(file, "Pine", *mesh, *material);
        prefabIDs[0] = oak.GetInstanceID();
        prefabIDs[1] = pine.GetInstanceID();

        // The 1 is the number of levels above the finest and goes with 33 samples a side; the
        // reading half checks both values.
        TerrainData* data = BuildTerrainData(file, "Valley", 1, Vector3f(2, 40, 2), Heights());
        ASSERT_NE(data, nullptr);
        // The two entries of each list differ by i, and the reading half looks at entry 1, so a
        // reader that repeated or skipped an element would be noticed.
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
            // Four counts are one layer times the 2 x 2 samples set further down, so the two
            // places have to agree.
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
        // Each tree differs in position, width, rotation, colour and prototype. Tree 7, the one
        // checked later, has a red byte of 7 and prototype 7 % 2 = 1.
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
        // One builder writes the same file name twice, so each byte order needs a folder of its
        // own.
        ASSERT_EQ(mkdir((folder + "/little").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((folder + "/big").c_str(), 0700), 0);
        ASSERT_TRUE(builder.WriteFiles(folder + "/little"));
        SerializedFileWriteOptions big;
        big.bigEndian = true;
        ASSERT_TRUE(builder.WriteFiles(folder + "/big", big));
        // The source objects have to outlive both writes; they go before reading starts, so the
        // checks below can't be looking at them.
        builder.DestroyObjects();
    }

    const std::vector<int16_t> heights = Heights();
    for (const char* order : {"little", "big"})
    {
        SCOPED_TRACE(order);
        const std::vector<TerrainData*> read =
            builttest::ReadObjectsOfClass<TerrainData>(folder + "/" + order + "/sharedassets0.assets", 156);
        // Stops the pass here if the terrain is absent, since the next line takes the first
        // element.
        ASSERT_EQ(read.size(), 1u);
        TerrainData& data = *read[0];
        EXPECT_STREQ(data.GetName(), "Valley");
        ASSERT_EQ(data.GetSplatDatabase().GetSplatPrototypes().size(), 2u);
        // Entry 1 was written as 4 + 1 by 8.
        EXPECT_EQ(data.GetSplatDatabase().GetSplatPrototypes()[1].tileSize, Vector2f(5, 8));
        EXPECT_EQ(data.GetSplatDatabase().GetSplatPrototypes()[1].smoothness, 0.5f);
        EXPECT_EQ(data.GetSplatDatabase().GetAlphaTextures().size(), 1u);
        ASSERT_EQ(data.GetDetailDatabase().GetDetailPrototypes().size(), 2u);
        EXPECT_EQ(data.GetDetailDatabase().GetDetailPrototypes()[1].maxHeight, 4.0f);
        // The builder half never sets this colour, so the value expected is the constructor's
        // default after a trip through the file.
        EXPECT_EQ(data.GetDetailDatabase().GetDetailPrototypes()[1].healthyColor,
                  ColorRGBAf(67 / 255.0f, 249 / 255.0f, 42 / 255.0f, 1.0f));
        ASSERT_EQ(data.GetDetailDatabase().GetPatches().size(), 2u);
        EXPECT_EQ(data.GetDetailDatabase().GetPatches()[1].numberOfObjects, std::vector<uint8_t>(4, 4));
        EXPECT_EQ(data.GetDetailDatabase().GetPatchSamples(), 2);
        ASSERT_EQ(data.GetTreeDatabase().GetTreePrototypes().size(), 2u);
        EXPECT_EQ(data.GetTreeDatabase().GetTreePrototypes()[1].bendFactor, 1.25f);
        ASSERT_EQ(data.GetTreeDatabase().GetInstances().size(), 10u);
        const TreeInstance& seventh = data.GetTreeDatabase().GetInstances()[7];
        // The position is computed with the same expressions as when it was written, so no rounded
        // literal enters the comparison.
        EXPECT_EQ(seventh.position, Vector3f(0.1f * 7, 0.0f, 0.9f - 0.05f * 7));
        // The packed colour keeps its byte order r, g, b, a in both files.
        EXPECT_EQ(seventh.color, ColorRGBA32(7, 2, 3, 4));
        EXPECT_EQ(seventh.index, 1);
        const Heightmap& map = data.GetHeightmap();
        ASSERT_EQ(map.GetWidth(), 33);
        EXPECT_EQ(map.GetLevels(), 1);
        EXPECT_EQ(map.GetScale(), Vector3f(2, 40, 2));
        // std::equal below takes its length from the first range alone, so a shorter array read
        // from the file has to stop the test here.
        ASSERT_EQ(map.GetHeights().size(), heights.size());
        EXPECT_TRUE(std::equal(heights.begin(), heights.end(), map.GetHeights().begin()));
        // Two levels of patches: 2 x 2 at the finest and one above them make 5 errors.
        EXPECT_EQ(map.GetPrecomputedError().size(), 5u);
        // The objects read belong to this test and are destroyed before the other byte order is
        // read.
        for (TerrainData* object : read)
            DestroySingleObject(object);
    }
    // The two inner folders go before the one that holds them.
    builttest::RemoveFolder(folder + "/little");
    builttest::RemoveFolder(folder + "/big");
    builttest::RemoveFolder(folder);
}

// Tree prefabs written by the builder and loaded with the asset through the persistent manager: its awake sets up a
// mesh tree and LOD trees from the loaded prefabs.
TEST(TerrainDataFile, BuiltTreePrefabsLoadAsMeshAndLODTrees)
{
    InitializeFileTestRuntime();
    // Awake uploads the terrain's base map.
    recordinggfx::Install();
    const std::string folder = builttest::MakeTempFolder("korva_tree_prefabs");
    ASSERT_FALSE(folder.empty());
    // These IDs are collected while the builder's objects exist, because after DestroyObjects they
    // are the only link to what the file contains.
    std::vector<int64_t> localIDs;
    int64_t dataID = 0;
    {
        DataBuilder builder;
        BuiltFile& file = builder.AddFile("sharedassets1.assets");
        Mesh* mesh = file.Produce<Mesh>();
        mesh->SetBounds(AABB(Vector3f(0, 2, 0), Vector3f(1, 2, 1)));
        Korva::Material* material = file.Produce<Korva::Material>();
        Korva::GameObject& oak = BuildMeshTreePrefab(file, "Oak", *mesh, *material);
        // Parts at x = 0, 2, 4 over two levels; the other ends in a billboard.
        Korva::GameObject* birch = BuildLODTreePrefab(file, "Birch", 297, 227, {{0.6f, 2, false}, {0.2f, 1, false}},
                                                      *mesh, *material, 2.0f);
        // The last level has no mesh part and just a billboard, which is the arrangement the check
        // of the third prototype depends on.
        Korva::GameObject* pine = BuildLODTreePrefab(file, "Pine", 297, 227, {{0.5f, 1, false}, {0.1f, 0, true}},
                                                     *mesh, *material, 2.0f);
        ASSERT_NE(birch, nullptr);
        ASSERT_NE(pine, nullptr);
        {
            LogCapture log;
            // Mesh is a registered class but not a LOD group holder, so the call has to return
            // null and log an error instead of writing a prefab.
            EXPECT_EQ(BuildLODTreePrefab(file, "Elm", ClassID(Mesh), 227, {{0.5f, 1, false}}, *mesh, *material, 1.0f), nullptr);
            EXPECT_TRUE(log.HasError("A LOD tree needs a registered LOD group holder class."));
        }
        TerrainData* data = BuildTerrainData(file, "Grove", 1, Vector3f(1, 10, 1), Heights());
        ASSERT_NE(data, nullptr);
        // The order of this list fixes the prototype indices checked after loading: 0 is the mesh
        // tree, 1 the LOD tree, 2 the LOD tree with a billboard.
        for (Korva::GameObject* prefab : {&oak, birch, pine})
        {
            TreePrototype tree;
            tree.prefab = prefab;
            data->GetTreeDatabase().GetTreePrototypes().push_back(tree);
        }
        // Gathered once every prefab and the terrain are in the file, so that the clean-up at the
        // end covers them all.
        for (const WrittenObject& object : file.GetObjects())
            localIDs.push_back(object.localID);
        const BuiltFile* owner = nullptr;
        // The terrain's local ID is what finds it again in the written file; its instance ID from
        // the builder means nothing once the object is destroyed.
        ASSERT_TRUE(builder.FindObject(data->GetInstanceID(), owner, dataID));
        ASSERT_TRUE(builder.WriteFiles(folder));
        builder.DestroyObjects();
    }
    const std::string path = folder + "/sharedassets1.assets";
    std::vector<int> loaded;
    for (int64_t id : localIDs)
        loaded.push_back(GetPersistentManager().GetInstanceIDFromPathAndFileID(path.c_str(), id));
    PPtr<TerrainData> reference;
    reference.SetInstanceID(GetPersistentManager().GetInstanceIDFromPathAndFileID(path.c_str(), dataID));
    // Converting the reference to a pointer makes the persistent manager load the terrain, and its
    // awake builds the prototypes examined below.
    TerrainData* data = reference;
    ASSERT_NE(data, nullptr);
    const std::vector<TreeDatabase::Prototype>& prototypes = data->GetTreeDatabase().GetPrototypes();
    ASSERT_EQ(prototypes.size(), 3u);
    // The mesh tree: bounds (0, 2, 0) +- (1, 2, 1).
    EXPECT_EQ(prototypes[0].m_Type, kTreeMesh);
    EXPECT_FLOAT_EQ(prototypes[0].m_TreeHeight, 4.0f);
    EXPECT_FLOAT_EQ(prototypes[0].m_TreeTop, 4.0f);
    // The width is the farthest horizontal reach from the pivot, here 1, times 1.9.
    EXPECT_FLOAT_EQ(prototypes[0].m_TreeWidth, 1.9f);
    // The LOD tree: every level's parts, x from -1 to 5; width 1.9 x 5.
    EXPECT_EQ(prototypes[1].m_Type, kTreeLOD);
    ASSERT_NE(prototypes[1].m_LODGroup, nullptr);
    EXPECT_EQ(prototypes[1].m_LODGroup->GetLODCount(), 2);
    EXPECT_FLOAT_EQ(prototypes[1].m_LODGroup->GetLOD(0).screenRelativeHeight, 0.6f);
    EXPECT_EQ(prototypes[1].m_LODGroup->GetLOD(0).renderers.size(), 2u);
    EXPECT_EQ(prototypes[1].m_BillboardRenderer, nullptr);
    EXPECT_FLOAT_EQ(prototypes[1].m_TreeHeight, 4.0f);
    EXPECT_FLOAT_EQ(prototypes[1].m_TreeTop, 4.0f);
    EXPECT_FLOAT_EQ(prototypes[1].m_TreeWidth, 9.5f);
    // Aspect is width over height: 9.5 / 4 = 2.375.
    EXPECT_FLOAT_EQ(prototypes[1].m_TreeAspect, 9.5f / 4.0f);
    // The billboard in the last level is kept.
    EXPECT_EQ(prototypes[2].m_Type, kTreeLOD);
    ASSERT_NE(prototypes[2].m_BillboardRenderer, nullptr);
    EXPECT_EQ((Renderer*)prototypes[2].m_BillboardRenderer,
              (Renderer*)prototypes[2].m_LODGroup->GetLOD(1).renderers[0]);

    // The tree database owns copies of the mesh tree's materials and the splat database its base
    // map, so both are released while the terrain and the recording device still exist.
    data->GetTreeDatabase().MainThreadCleanup();
    data->GetSplatDatabase().MainThreadCleanup();
    // Loaded objects go before their file is removed, and the device is taken away last.
    builttest::DestroyLoadedAndUnload(loaded, path);
    builttest::RemoveFolder(folder);
    recordinggfx::Uninstall();
}
