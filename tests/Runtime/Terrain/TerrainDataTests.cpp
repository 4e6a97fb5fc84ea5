// The terrain asset built in code: its stored form through the streamed readers of both byte orders and the safe
// reader over its own type tree, the version-1 detail prototype, the dependency walk, users and notifications, the
// awake and clean-up orders, and the tree database's prototypes, instances and material copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/TerrainData.h"

namespace
{
// A detail prototype as version 1 stored it: no mesh flag.
struct DetailPrototypeV1
{
    PPtr<Korva::GameObject> prototype;
    PPtr<Texture2D> prototypeTexture;
    float values[6] = {1, 2, 1, 2, 10, 1};
    ColorRGBAf healthyColor, dryColor;
    float lightmapFactor = 1.0f;
    int renderMode = 2;

    static const char* GetTypeString() { return "DetailPrototype"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(prototype, "prototype");
        transfer.Transfer(prototypeTexture, "prototypeTexture");
        const char* names[6] = {"minWidth", "maxWidth", "minHeight", "maxHeight", "noiseSpread", "bendFactor"};
        for (int i = 0; i < 6; ++i)
            transfer.Transfer(values[i], names[i]);
        transfer.Transfer(healthyColor, "healthyColor");
        transfer.Transfer(dryColor, "dryColor");
        transfer.Transfer(lightmapFactor, "lightmapFactor");
        transfer.Transfer(renderMode, "renderMode");
    }
};

class TerrainDataTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void SetUp() override { TestEvents().clear(); }
    void TearDown() override
    {
        for (Korva::GameObject* gameObject : m_Objects)
            DestroyHierarchy(gameObject);
        for (Object* object : m_Assets)
            DestroySingleObject(object);
        TestEvents().clear();
    }

    template<class T>
    T* Keep(T* object)
    {
        m_Assets.push_back(object);
        return object;
    }
    TerrainData* MakeData(const char* name = "Hills")
    {
        TerrainData* data = Keep(static_cast<TerrainData*>(
            Object::Produce(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault)));
        data->SetName(name);
        return data;
    }
    Korva::GameObject* MakeObject(const char* name)
    {
        Korva::GameObject* gameObject = NewGameObjectWithTransform(name);
        m_Objects.push_back(gameObject);
        return gameObject;
    }
    // The OnTerrainChanged flags each object received, in order of arrival.
    static std::vector<std::pair<int, int> > TerrainMessages()
    {
        std::vector<std::pair<int, int> > messages;
        for (const TestEvent& event : TestEvents())
            if (event.what == "script catch-all" && event.value == kTerrainChanged.messageID)
                messages.push_back({event.instanceID, (int)event.payload});
        return messages;
    }
    // A fixture with every stored part filled.
    TerrainData* MakeFilledData(Korva::GameObject* prefab)
    {
        TerrainData* data = MakeData("Filled");
        SplatDatabase& splats = data->GetSplatDatabase();
        for (int i = 0; i < 2; ++i)
        {
            SplatPrototype splat;
            splat.tileSize = Vector2f(5.0f + i, 6.0f);
            splat.tileOffset = Vector2f(0.5f, (float)i);
            splat.specularMetallic = Vector4f(0.1f, 0.2f, 0.3f, 0.4f * i);
            splat.smoothness = 0.25f * i;
            splat.texture.SetInstanceID(1000 + i);
            splats.GetSplatPrototypes().push_back(splat);
        }
        splats.GetAlphaTextures().push_back(PPtr<Texture2D>());
        splats.SetAlphamapResolution(256);
        DetailDatabase& details = data->GetDetailDatabase();
        for (int i = 0; i < 2; ++i)
        {
            DetailPrototype prototype;
            prototype.minWidth = 0.5f + i;
            prototype.renderMode = i;
            prototype.usePrototypeMesh = i;
            details.GetDetailPrototypes().push_back(prototype);
            DetailPatch patch;
            patch.bounds = AABB(Vector3f(1.0f * i, 2, 3), Vector3f(4, 5, 6));
            patch.layerIndices = {(uint8_t)i, 1, 0};
            patch.numberOfObjects = std::vector<uint8_t>(3 * 4, (uint8_t)(7 + i));
            details.GetPatches().push_back(patch);
        }
        details.SetPatchCount(1);
        details.SetPatchSamples(2);
        details.GetRandomRotations().push_back(Vector3f(0.1f, 0.2f, 0.3f));
        details.SetWavingGrassTint(ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f));
        details.SetWavingGrass(0.25f, 0.75f, 1.5f);
        TreeDatabase& trees = data->GetTreeDatabase();
        for (int i = 0; i < 2; ++i)
        {
            TreePrototype prototype;
            prototype.prefab = prefab;
            prototype.bendFactor = 0.5f * (i + 1);
            trees.GetTreePrototypes().push_back(prototype);
        }
        for (int i = 0; i < 10; ++i)
        {
            TreeInstance instance;
            instance.position = Vector3f(0.1f * i, 0.0f, 0.05f * i);
            instance.widthScale = 1.0f + 0.1f * i;
            instance.heightScale = 2.0f;
            instance.rotation = 0.3f * i;
            instance.color = ColorRGBA32(10, 20, 30, (uint8_t)i);
            instance.lightmapColor = ColorRGBA32(1, 2, 3, 4);
            instance.index = i % 2;
            trees.GetInstances().push_back(instance);
        }
        std::vector<int16_t> heights(33 * 33);
        for (size_t i = 0; i < heights.size(); ++i)
            heights[i] = (int16_t)(i * 7 % 3000);
        std::vector<float> errors(5, 0.5f), minMax(10, 0.25f);
        data->GetHeightmap().SetData(33, 33, 1, Vector3f(2, 50, 2), heights.data(), errors.data(), minMax.data());
        return data;
    }

    std::vector<Korva::GameObject*> m_Objects;
    std::vector<Object*> m_Assets;
};
}

TEST_F(TerrainDataTest, StoredFormReadsBackInBothByteOrdersAndThroughItsTypeTree)
{
    TerrainData* data = MakeFilledData(nullptr);
    const std::vector<uint8_t> bytes = WriteObject(*data);

    TerrainData* read = MakeData();
    ASSERT_TRUE(ReadObject(*read, bytes));
    EXPECT_EQ(WriteObject(*read), bytes);
    EXPECT_EQ(read->GetTreeDatabase().GetInstances().size(), 10u);
    EXPECT_EQ(read->GetTreeDatabase().GetInstances()[3].color.a, 3);
    EXPECT_EQ(read->GetDetailDatabase().GetPatches()[1].numberOfObjects[5], 8);
    EXPECT_EQ(read->GetSplatDatabase().GetAlphamapResolution(), 256);
    EXPECT_EQ(read->GetHeightmap().GetWidth(), 33);

    // The other byte order.
    SwappingTestWriter swapped;
    data->Transfer(swapped);
    TerrainData* big = MakeData();
    const ReadResult result =
        ReadStreamed<true>(swapped.bytes, [&](StreamedBinaryRead<true>& reader) { big->VirtualRedirectTransfer(reader); });
    EXPECT_FALSE(result.outOfBounds);
    EXPECT_EQ(result.end, swapped.bytes.size());
    EXPECT_EQ(WriteObject(*big), bytes);

    // Its type tree: three nodes with meta flag 1, the tree data inside the detail node before the atlas list.
    TypeTree tree;
    {
        ProxyTransfer proxy(tree, kNoTransferInstructionFlags, data, (int)sizeof(TerrainData));
        data->VirtualRedirectTransfer(proxy);
    }
    EXPECT_STREQ(tree.Root().Type(), "TerrainData");
    std::vector<std::string> top, detail;
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (it.GetNode().m_Depth == 1)
        {
            top.push_back(std::string(it.Name()) + ":" + it.Type());
            if (std::string(it.Name()) != "m_Name")
                EXPECT_EQ(it.GetNode().m_MetaFlag & 1, 1) << it.Name();
        }
    }
    EXPECT_EQ(top, (std::vector<std::string>{"m_Name:string", "m_SplatDatabase:SplatDatabase",
                                             "m_DetailDatabase:DetailDatabase", "m_Heightmap:Heightmap"}));
    bool inDetail = false;
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (it.GetNode().m_Depth == 1)
            inDetail = std::string(it.Name()) == "m_DetailDatabase";
        else if (inDetail && it.GetNode().m_Depth == 2)
            detail.push_back(it.Name());
    }
    EXPECT_EQ(detail, (std::vector<std::string>{"m_Patches", "m_DetailPrototypes", "m_PatchCount", "m_PatchSamples",
                                                "m_RandomRotations", "WavingGrassTint", "m_WavingGrassStrength",
                                                "m_WavingGrassAmount", "m_WavingGrassSpeed", "m_TreeInstances",
                                                "m_TreePrototypes", "m_PreloadTextureAtlasData"}));
    TerrainData* safe = MakeData();
    const SafeReadResult safeResult =
        SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) { safe->VirtualRedirectTransfer(reader); });
    EXPECT_FALSE(safeResult.outOfBounds);
    EXPECT_EQ(WriteObject(*safe), bytes);
}

TEST_F(TerrainDataTest, NewPartsHaveTheirDefaults)
{
    TerrainData* data = MakeData();
    EXPECT_EQ(data->GetSplatDatabase().GetAlphamapResolution(), 512);
    EXPECT_EQ(data->GetSplatDatabase().GetBaseMapResolution(), 512);
    EXPECT_EQ(data->GetSplatDatabase().GetColorSpace(), -1);
    EXPECT_TRUE(data->GetSplatDatabase().GetMaterialRequiresMetallic());
    EXPECT_TRUE(data->GetSplatDatabase().GetMaterialRequiresSmoothness());
    const SplatPrototype splat;
    EXPECT_EQ(splat.tileSize, Vector2f(15, 15));
    DetailDatabase& details = data->GetDetailDatabase();
    EXPECT_EQ(details.GetPatchSamples(), 8);
    EXPECT_EQ(details.GetWavingGrassTint(), ColorRGBAf(0.7f, 0.6f, 0.5f, 0.0f));
    EXPECT_EQ(details.GetWavingGrassStrength(), 0.5f);
    const DetailPrototype detail;
    EXPECT_EQ(detail.healthyColor, ColorRGBAf(67 / 255.0f, 249 / 255.0f, 42 / 255.0f, 1.0f));
    EXPECT_EQ(detail.dryColor, ColorRGBAf(205 / 255.0f, 188 / 255.0f, 26 / 255.0f, 1.0f));
    EXPECT_EQ(detail.renderMode, 2);
    EXPECT_EQ(detail.usePrototypeMesh, 0);
    EXPECT_EQ(TreePrototype().bendFactor, 1.0f);
}

TEST_F(TerrainDataTest, AVersionOneDetailPrototypeUsesItsMeshWhenItHasAPrefab)
{
    Korva::GameObject* prefab = MakeObject("Grass");
    struct Case
    {
        bool withPrefab;
        int expected;
    };
    for (const Case& c : {Case{true, 1}, Case{false, 0}})
    {
        DetailPrototypeV1 stored;
        if (c.withPrefab)
            stored.prototype = prefab;
        DetailPrototype read;
        read.usePrototypeMesh = 7;
        const SafeReadResult result = StoreAndSafeRead(stored, read, false);
        EXPECT_FALSE(result.outOfBounds);
        EXPECT_EQ(read.usePrototypeMesh, c.expected) << "with prefab " << c.withPrefab;
        EXPECT_EQ(read.renderMode, 2);
    }
}

TEST_F(TerrainDataTest, TheDependencyWalkVisitsTheAssetsReferences)
{
    Korva::GameObject* prefab = MakeObject("Tree");
    TerrainData* data = MakeFilledData(prefab);
    data->GetSplatDatabase().GetSplatPrototypes()[0].normalMap.SetInstanceID(1100);
    data->GetSplatDatabase().GetAlphaTextures()[0].SetInstanceID(1200);
    data->GetDetailDatabase().GetDetailPrototypes()[1].prototypeTexture.SetInstanceID(1300);
    data->GetDetailDatabase().GetPreloadTextureAtlasData().push_back(PPtr<Texture2D>());
    data->GetDetailDatabase().GetPreloadTextureAtlasData().back().SetInstanceID(1400);
    struct Recorder : GenerateIDFunctor
    {
        std::vector<int> ids;
        bool allFlagged = true;
        int GenerateInstanceID(int id, TransferMetaFlags flags) override
        {
            ids.push_back(id);
            allFlagged = allFlagged && (flags & 1) != 0;
            return id;
        }
    } recorder;
    RemapPPtrTransfer remap(kNoTransferInstructionFlags, false);
    remap.SetGenerateIDFunctor(&recorder);
    data->VirtualRedirectTransfer(remap);
    const int p = prefab->GetInstanceID();
    EXPECT_EQ(recorder.ids, (std::vector<int>{1000, 1100, 1001, 0, 1200, 0, 0, 0, 1300, p, p, 1400}));
    EXPECT_TRUE(recorder.allFlagged) << "meta flag 1 around each database";
}

TEST_F(TerrainDataTest, UsersAreASetAndHearOfChangesInInstanceIDOrder)
{
    TerrainData* data = MakeData();
    Korva::GameObject* second = MakeObject("Second");
    Korva::GameObject* first = MakeObject("First");
    TestScript* firstScript = AddTestComponent<TestScript>(*first);
    TestScript* secondScript = AddTestComponent<TestScript>(*second);
    first->Activate();
    second->Activate();
    data->AddUser(second);
    data->AddUser(first);
    data->AddUser(first);
    EXPECT_EQ(data->GetUsers().c.size(), 2u) << "adding twice keeps one";
    EXPECT_TRUE(data->HasUser(first));
    Korva::GameObject* stranger = MakeObject("Stranger");
    EXPECT_FALSE(data->HasUser(stranger));
    data->RemoveUser(stranger);
    EXPECT_EQ(data->GetUsers().c.size(), 2u) << "removing an absent one changes nothing";
    EXPECT_FALSE(data->HasUser(nullptr));
    data->AddUser(nullptr);
    EXPECT_TRUE(data->HasUser(nullptr)) << "a null game object counts as instance ID 0";
    data->RemoveUser(nullptr);

    // A user that no longer resolves is skipped and kept.
    Korva::GameObject* gone = MakeObject("Gone");
    data->AddUser(gone);
    m_Objects.pop_back();
    DestroyHierarchy(gone);
    data->NotifyUsers(TerrainData::kChangedTreeInstances);
    const int low = std::min(firstScript->GetInstanceID(), secondScript->GetInstanceID());
    const int high = std::max(firstScript->GetInstanceID(), secondScript->GetInstanceID());
    const int lowObject = std::min(first->GetInstanceID(), second->GetInstanceID());
    const int expectedFirst = lowObject == first->GetInstanceID() ? firstScript->GetInstanceID()
                                                                  : secondScript->GetInstanceID();
    EXPECT_EQ(TerrainMessages(), (std::vector<std::pair<int, int> >{{expectedFirst, 2},
                                                                    {expectedFirst == low ? high : low, 2}}));
    EXPECT_EQ(data->GetUsers().c.size(), 3u);
    for (const TestEvent& event : TestEvents())
        if (event.value == kTerrainChanged.messageID)
            EXPECT_EQ(event.payloadType, 100000);
}

TEST_F(TerrainDataTest, AwakeNotifiesTwiceWithEightAndCleanUpWith256)
{
    TerrainData* data = MakeData();
    Korva::GameObject* user = MakeObject("User");
    TestScript* script = AddTestComponent<TestScript>(*user);
    user->Activate();
    data->AddUser(user);
    data->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(TerrainMessages(),
              (std::vector<std::pair<int, int> >{{script->GetInstanceID(), 8}, {script->GetInstanceID(), 8}}));
    TestEvents().clear();
    data->MainThreadCleanup();
    EXPECT_EQ(TerrainMessages(), (std::vector<std::pair<int, int> >{{script->GetInstanceID(), 256}}));
}

TEST_F(TerrainDataTest, ValidateTreesClampsAndRemovesInvalidInstances)
{
    TerrainData* data = MakeData();
    TreeDatabase& trees = data->GetTreeDatabase();
    trees.GetTreePrototypes().resize(2);
    const float positions[5][3] = {{-0.5f, 0.2f, 1.7f}, {0.1f, 0.1f, 0.1f}, {0.2f, 0, 0}, {0.3f, 0, 0}, {2, 2, 2}};
    const int indices[5] = {0, 7, 1, 7, -1};
    for (int i = 0; i < 5; ++i)
    {
        TreeInstance instance;
        instance.position = Vector3f(positions[i][0], positions[i][1], positions[i][2]);
        instance.index = indices[i];
        trees.GetInstances().push_back(instance);
    }
    LogCapture log;
    data->CheckConsistency();
    ASSERT_EQ(trees.GetInstances().size(), 2u);
    EXPECT_EQ(trees.GetInstances()[0].position, Vector3f(0, 0.2f, 1));
    EXPECT_EQ(trees.GetInstances()[1].position, Vector3f(0.2f, 0, 0));
    std::vector<std::string> errors;
    for (const LogCapture::Line& line : log.Lines())
        if (line.kind == LogType_Error)
            errors.push_back(line.text);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("Tree removed: invalid prototype -1"), std::string::npos);
    EXPECT_NE(errors[1].find("Tree removed: invalid prototype 7"), std::string::npos);
}

TEST_F(TerrainDataTest, PrototypesOfMeshTreesAndTheirFailures)
{
    TerrainData* data = MakeData();
    Mesh* mesh = Keep(CreateObjectFromCode<Mesh>());
    // 3 to the left of the pivot, 1 to the right; from 0 to 4 high.
    mesh->SetBounds(AABB(Vector3f(-1, 2, 0), Vector3f(2, 2, 0.5f)));
    Korva::Material* material = Keep(CreateObjectFromCode<Korva::Material>());
    auto makePrefab = [&](const char* name, bool persistent, int materials, bool nullMaterial) {
        Korva::GameObject* prefab = MakeObject(name);
        MeshFilter* filter = AddTestComponent<MeshFilter>(*prefab);
        filter->SetSharedMesh(mesh);
        MeshRenderer* renderer = AddTestComponent<MeshRenderer>(*prefab);
        renderer->SetMaterialCount(materials);
        for (int i = 0; i < materials; ++i)
            renderer->SetMaterial(nullMaterial && i == materials - 1 ? nullptr : material, i);
        prefab->SetIsPersistent(persistent);
        return prefab;
    };
    struct Case
    {
        const char* what;
        Korva::GameObject* prefab;
        bool ok;
        const char* message;
    };
    const Case cases[] = {
        {"null prefab", nullptr, false, "A tree couldn't be loaded because the prefab is missing."},
        {"made in code", makePrefab("Loose", false, 1, false), false,
         "Tree 'Loose' couldn't be selected because it is not an asset."},
        {"no material", makePrefab("Bare", true, 0, false), false,
         "The tree Bare couldn't be instanced because it has no material."},
        {"a null material", makePrefab("Holey", true, 2, true), false,
         "The tree Holey couldn't be instanced because one of the materials is missing."},
        {"a mesh tree without a billboard shader", makePrefab("Oak", true, 2, false), true,
         "The tree Oak must use the Nature/Soft Occlusion shader."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TreeDatabase::Prototype prototype;
        LogCapture log;
        EXPECT_EQ(prototype.Set(c.prefab, 0.75f, *data), c.ok);
        bool logged = false;
        for (const LogCapture::Line& line : log.Lines())
            logged = logged || line.text.find(c.message) != std::string::npos;
        EXPECT_TRUE(logged);
        if (!c.ok)
        {
            EXPECT_EQ(prototype.m_Type, kTreeInvalid);
            continue;
        }
        EXPECT_EQ(prototype.m_Type, kTreeMesh);
        EXPECT_EQ(prototype.m_Mesh.GetInstanceID(), mesh->GetInstanceID());
        ASSERT_EQ(prototype.m_Materials.size(), 2u);
        EXPECT_NE(prototype.m_Materials[0], material) << "an owned copy";
        EXPECT_EQ(prototype.m_Materials[0]->GetHideFlags(), 61);
        EXPECT_EQ(prototype.m_BillboardMaterials[1]->GetShaderPPtr(), material->GetShaderPPtr())
            << "the billboard copy keeps the source shader";
        EXPECT_EQ(prototype.m_BaseColors[0], ColorRGBAf(1, 1, 1, 1));
        EXPECT_EQ(prototype.m_HalfOverCutoff[0], 1.0f);
        EXPECT_FLOAT_EQ(prototype.m_TreeWidth, 5.7f);
        EXPECT_FLOAT_EQ(prototype.m_TreeHeight, 4.0f);
        EXPECT_FLOAT_EQ(prototype.m_TreeTop, 4.0f);
        EXPECT_FLOAT_EQ(prototype.m_TreeAspect, 5.7f / 4.0f);
        EXPECT_EQ(prototype.m_BendFactor, 0.75f);

        // Rotation counts only for LOD trees; scale is (width, height, width).
        TreeInstance instance;
        instance.widthScale = 2.0f;
        instance.heightScale = 3.0f;
        instance.rotation = 1.5707964f;
        Matrix4x4f matrix;
        prototype.GetTreeInstanceMatrix(matrix, Vector3f(5, 6, 7), instance);
        EXPECT_FLOAT_EQ(matrix.Get(0, 0), 2.0f);
        EXPECT_FLOAT_EQ(matrix.Get(1, 1), 3.0f);
        EXPECT_FLOAT_EQ(matrix.Get(0, 3), 5.0f);
        prototype.m_Type = kTreeLOD;
        prototype.GetTreeInstanceMatrix(matrix, Vector3f(5, 6, 7), instance);
        EXPECT_NEAR(matrix.Get(0, 0), 0.0f, 1e-6f);
        EXPECT_NEAR(std::fabs(matrix.Get(0, 2)), 2.0f, 1e-6f);
        prototype.MainThreadCleanup();
        EXPECT_EQ(prototype.m_Materials[0], nullptr);
    }
    for (Korva::GameObject* gameObject : m_Objects)
        gameObject->SetIsPersistent(false);
}

TEST_F(TerrainDataTest, RefreshingBuildsEveryPrototypeAndEmptiesFailures)
{
    TerrainData* data = MakeData();
    Mesh* mesh = Keep(CreateObjectFromCode<Mesh>());
    mesh->SetBounds(AABB(Vector3f(0, 1, 0), Vector3f(1, 1, 1)));
    Korva::Material* material = Keep(CreateObjectFromCode<Korva::Material>());
    Korva::GameObject* prefab = MakeObject("Pine");
    AddTestComponent<MeshFilter>(*prefab)->SetSharedMesh(mesh);
    MeshRenderer* renderer = AddTestComponent<MeshRenderer>(*prefab);
    renderer->SetMaterialCount(1);
    renderer->SetMaterial(material, 0);
    prefab->SetIsPersistent(true);
    TreeDatabase& trees = data->GetTreeDatabase();
    trees.GetTreePrototypes().resize(2);
    trees.GetTreePrototypes()[0].prefab = prefab;
    LogCapture log;
    trees.RefreshPrototypes();
    trees.RefreshPrototypes();
    ASSERT_EQ(trees.GetPrototypes().size(), 2u);
    EXPECT_EQ(trees.GetPrototypes()[0].m_Type, kTreeMesh);
    const TreeDatabase::Prototype& empty = trees.GetPrototypes()[1];
    EXPECT_EQ(empty.m_Type, kTreeInvalid);
    EXPECT_EQ(empty.m_BendFactor, 0.0f);
    EXPECT_EQ(empty.m_TreeHeight, 1.0f);
    EXPECT_EQ(empty.m_TreeAspect, 1.0f);
    EXPECT_TRUE(empty.m_Materials.empty());
    data->MainThreadCleanup();
    EXPECT_EQ(trees.GetPrototypes()[0].m_Materials[0], nullptr) << "destroyed once, by clean-up";
    prefab->SetIsPersistent(false);
}
