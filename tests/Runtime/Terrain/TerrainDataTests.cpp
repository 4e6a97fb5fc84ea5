// The terrain asset built in code: its stored form through the streamed readers of both byte orders and the safe
// reader over its own type tree, the version-1 detail prototype, the dependency walk, users and notifications, the
// awake and clean-up orders, and the tree database's prototypes, instances and material copies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Runtime/Graphics/BillboardTestSupport.h"
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Serialize/SerializationCaching/ResourceImage.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"
#include "Runtime/Terrain/TerrainData.h"
#include "fakes/RecordingGfxDevice.h"
#include "TreeLODTestSupport.h"


namespace
{
// A detail prototype as version 1 stored it: no mesh flag.
struct DetailPrototypeV1
{
    // The fields mirror the current prototype without usePrototypeMesh; that gap is what the
    // version-1 test is about.
    PPtr<Korva::GameObject> prototype;
    PPtr<Texture2D> prototypeTexture;
    // The six values pair by position with the names listed in Transfer, so 10 is the noise spread
    // and the last 1 the bend factor.
    float values[6] = {1, 2, 1, 2, 10, 1};
    ColorRGBAf healthyColor, dryColor;
    float lightmapFactor = 1.0f;
    int renderMode = 2;

    // Reports the type name of the current prototype, so that the stored data looks like an older
    // DetailPrototype and not like an unrelated type.
    static const char* GetTypeString() { return "DetailPrototype"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The current prototype is at version 2; storing 1 here is what lets the reader tell old
        // data from new.
        transfer.SetVersion(1);
        transfer.Transfer(prototype, "prototype");
        transfer.Transfer(prototypeTexture, "prototypeTexture");
        // The safe reader finds fields by name, so these strings have to match the ones the
        // current prototype uses.
        const char* names[6] = {"minWidth", "maxWidth", "minHeight", "maxHeight", "noiseSpread", "bendFactor"};
        for (int i = 0; i < 6; ++i)
            transfer.Transfer(values[i], names[i]);
        transfer.Transfer(healthyColor, "healthyColor");
        transfer.Transfer(dryColor, "dryColor");
        transfer.Transfer(lightmapFactor, "lightmapFactor");
        transfer.Transfer(renderMode, "renderMode");
    }
};

// Owns what the tests create. MakeObject and Keep put things in two lists, and TearDown empties
// the world in a fixed order, so a test that stops at a failed assertion still leaves nothing for
// the next one.
class TerrainDataTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The suite's set-up can run again when tests are repeated in one process, and the classes
        // must not be registered a second time.
        static bool registered = false;
        if (!registered)
        {
            RegisterBillboardTestClasses();
            RegisterClass_TreeLODGroupHolder_ForTests();
            registered = true;
        }
        InitializeGameObjectTestClasses();
    }
    // The event list is shared by the whole program, so each test starts from an empty one.
    void SetUp() override { TestEvents().clear(); }
    // Game objects go first, because their components refer to the meshes, materials and terrains
    // in the asset list. The events are cleared last so that those caused by the destruction go
    // too.
    void TearDown() override
    {
        for (Korva::GameObject* gameObject : m_Objects)
            DestroyHierarchy(gameObject);
        for (Object* object : m_Assets)
            DestroySingleObject(object);
        TestEvents().clear();
    }

    // Hands an object to the fixture and returns it, so creation can be wrapped in the call. The
    // object must not be destroyed by the test as well, or TearDown would do it a second time.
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
    // The whole hierarchy is destroyed at the end, so children attached to the result need no
    // entry of their own.
    Korva::GameObject* MakeObject(const char* name)
    {
        Korva::GameObject* gameObject = NewGameObjectWithTransform(name);
        m_Objects.push_back(gameObject);
        return gameObject;
    }
    // The OnTerrainChanged flags each object received, in order of arrival.
    static std::vector<std::pair<int, int> > TerrainMessages()
    {
        // Goes through the shared event list and keeps the entries whose message ID is the terrain
        // one. Each pair is the instance ID of the receiving script, not of its game object, and
        // the change flags.
        std::vector<std::pair<int, int> > messages;
        for (const TestEvent& event : TestEvents())
            if (event.what == "script catch-all" && event.value == kTerrainChanged.messageID)
                messages.push_back({event.instanceID, (int)event.payload});
        return messages;
    }
    // A fixture with every stored part filled.
    TerrainData* MakeFilledData(Korva::GameObject* prefab)
    {
        // The prefab may be null, as in the round-trip test, while the dependency walk passes a
        // real one to find its ID in the output.
        TerrainData* data = MakeData("Filled");
        SplatDatabase& splats = data->GetSplatDatabase();
        for (int i = 0; i < 2; ++i)
        {
            SplatPrototype splat;
            splat.tileSize = Vector2f(5.0f + i, 6.0f);
            splat.tileOffset = Vector2f(0.5f, (float)i);
            splat.specularMetallic = Vector4f(0.1f, 0.2f, 0.3f, 0.4f * i);
            splat.smoothness = 0.25f * i;
            // No object stands behind 1000 and 1001. They are recognisable numbers for the
            // dependency walk, which reports IDs without needing the objects.
            splat.texture.SetInstanceID(1000 + i);
            splats.GetSplatPrototypes().push_back(splat);
        }
        // An empty reference still takes a place in the list, and the walk reports it as 0 unless
        // a test fills it in.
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
            // Three layers times 2 x 2 samples give 12 counts. Patch 1 is filled with 7 + 1 = 8,
            // the value the round-trip test looks up.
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
            // Both tree prototypes share the prefab, so its ID turns up twice in the dependency
            // walk.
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
            // The alpha byte carries the index of the tree, which lets a test tell by colour that
            // tree 3 came back in place 3.
            instance.color = ColorRGBA32(10, 20, 30, (uint8_t)i);
            instance.lightmapColor = ColorRGBA32(1, 2, 3, 4);
            instance.index = i % 2;
            trees.GetInstances().push_back(instance);
        }
        std::vector<int16_t> heights(33 * 33);
        for (size_t i = 0; i < heights.size(); ++i)
            heights[i] = (int16_t)(i * 7 % 3000);
        // Five patches, four at the finest level and one above, with one error and a minimum and
        // maximum for each: 5 and 10 floats.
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
    // These bytes are the yardstick for the whole test. Each reading route ends by writing its
    // object again and comparing, which also covers the fields that have no check of their own.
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
    // The writer stores the same object with its bytes swapped, and the reader's template argument
    // of true swaps them back.
    data->Transfer(swapped);
    TerrainData* big = MakeData();
    const ReadResult result =
        ReadStreamed<true>(swapped.bytes,
                           [&](StreamedBinaryRead<true>& reader) { big->VirtualRedirectTransfer(reader); });
    EXPECT_FALSE(result.outOfBounds);
    // Ending exactly at the last byte shows that no field was left unread, which the out-of-bounds
    // flag alone wouldn't tell.
    EXPECT_EQ(result.end, swapped.bytes.size());
    EXPECT_EQ(WriteObject(*big), bytes);

    // Its type tree: three nodes with meta flag 1, the tree data inside the detail node before the atlas list.
    TypeTree tree;
    {
        // The proxy records the names, types and flags that the transfer passes through, so the
        // tree describes the same calls that wrote the bytes.
        ProxyTransfer proxy(tree, kNoTransferInstructionFlags, data, (int)sizeof(TerrainData));
        data->VirtualRedirectTransfer(proxy);
    }
    EXPECT_STREQ(tree.Root().Type(), "TerrainData");
    std::vector<std::string> top, detail;
    // Node 0 is the root and was checked above, so the loops over the tree start at 1.
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (it.GetNode().m_Depth == 1)
        {
            top.push_back(std::string(it.Name()) + ":" + it.Type());
            // The name comes from the base class part and carries no demand on the flag; the three
            // terrain parts must have it.
            if (std::string(it.Name()) != "m_Name")
                EXPECT_EQ(it.GetNode().m_MetaFlag & 1, 1) << it.Name();
        }
    }
    EXPECT_EQ(top, (std::vector<std::string>{"m_Name:string", "m_SplatDatabase:SplatDatabase",
                                             "m_DetailDatabase:DetailDatabase", "m_Heightmap:Heightmap"}));
    // Nodes are stored depth first, so everything after a depth-1 node belongs to it until the
    // next one. Just the direct children at depth 2 are collected; deeper nodes change nothing.
    bool inDetail = false;
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (it.GetNode().m_Depth == 1)
            inDetail = std::string(it.Name()) == "m_DetailDatabase";
        else if (inDetail && it.GetNode().m_Depth == 2)
            detail.push_back(it.Name());
    }
    // Names and order are both part of the stored form. WavingGrassTint has no prefix, unlike its
    // neighbours, and renaming it to match would keep the safe reader from finding it.
    EXPECT_EQ(detail, (std::vector<std::string>{"m_Patches", "m_DetailPrototypes", "m_PatchCount", "m_PatchSamples",
                                                "m_RandomRotations", "WavingGrassTint", "m_WavingGrassStrength",
                                                "m_WavingGrassAmount", "m_WavingGrassSpeed", "m_TreeInstances",
                                                "m_TreePrototypes", "m_PreloadTextureAtlasData"}));
    // Instance colours: one "rgba" unsigned int under a version-2 "ColorRGBA"; detail prototypes at version 2.
    bool sawColor = false, sawDetailPrototype = false;
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (std::string(it.Name()) == "color")
        {
            sawColor = true;
            EXPECT_STREQ(it.Type(), "ColorRGBA");
            EXPECT_EQ(it.GetNode().m_Version, 2);
            // The first child directly follows its parent in the node list, so i + 1 is the packed
            // value.
            TypeTreeIterator child(&tree, i + 1);
            EXPECT_STREQ(child.Name(), "rgba");
            EXPECT_STREQ(child.Type(), "unsigned int");
        }
        if (std::string(it.Type()) == "DetailPrototype")
        {
            sawDetailPrototype = true;
            EXPECT_EQ(it.GetNode().m_Version, 2);
        }
    }
    // Without these two checks the loop would also pass on a tree that has no such nodes at all.
    EXPECT_TRUE(sawColor);
    EXPECT_TRUE(sawDetailPrototype);

    // The safe reader looks up each field through the type tree. With the object's own tree it
    // must reach the same result as the streamed readers.
    TerrainData* safe = MakeData();
    const SafeReadResult safeResult =
        SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) { safe->VirtualRedirectTransfer(reader); });
    EXPECT_FALSE(safeResult.outOfBounds);
    EXPECT_EQ(WriteObject(*safe), bytes);
}

// Reads the values straight from new objects. Changing a default affects more than this test,
// since a field absent from stored data may keep what the constructor gave it.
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
    // The file test expects this same healthy colour from a prototype it never coloured, so the
    // two places change together.
    EXPECT_EQ(detail.healthyColor, ColorRGBAf(67 / 255.0f, 249 / 255.0f, 42 / 255.0f, 1.0f));
    EXPECT_EQ(detail.dryColor, ColorRGBAf(205 / 255.0f, 188 / 255.0f, 26 / 255.0f, 1.0f));
    EXPECT_EQ(detail.renderMode, 2);
    EXPECT_EQ(detail.usePrototypeMesh, 0);
    EXPECT_EQ(TreePrototype().bendFactor, 1.0f);
}

// Old data has no mesh flag, so it is worked out after reading: 1 if the prototype refers to a
// prefab, 0 if not.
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
        // 7 is neither of the expected results, so a flag left untouched by the read can't pass
        // for a derived one, not even for the default of 0.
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
    // Gives one reference of each kind its own number, so the position of every kind shows in the
    // recorded list.
    data->GetSplatDatabase().GetSplatPrototypes()[0].normalMap.SetInstanceID(1100);
    data->GetSplatDatabase().GetAlphaTextures()[0].SetInstanceID(1200);
    data->GetDetailDatabase().GetDetailPrototypes()[1].prototypeTexture.SetInstanceID(1300);
    data->GetDetailDatabase().GetPreloadTextureAtlasData().push_back(PPtr<Texture2D>());
    data->GetDetailDatabase().GetPreloadTextureAtlasData().back().SetInstanceID(1400);
    // Takes the place of the ID generator and notes each reference in the order the transfer
    // reaches it.
    struct Recorder : GenerateIDFunctor
    {
        std::vector<int> ids;
        bool allFlagged = true;
        int GenerateInstanceID(int id, TransferMetaFlags flags) override
        {
            ids.push_back(id);
            allFlagged = allFlagged && (flags & 1) != 0;
            // Returning the ID unchanged means that the walk replaces each reference with itself
            // and leaves the terrain as it was.
            return id;
        }
    } recorder;
    RemapPPtrTransfer remap(kNoTransferInstructionFlags, false);
    remap.SetGenerateIDFunctor(&recorder);
    data->VirtualRedirectTransfer(remap);
    const int p = prefab->GetInstanceID();
    // In order: texture and normal map of both splats (1000, 1100, 1001, 0), the alpha map 1200,
    // prefab and texture of both details (0, 0, 0, 1300), the two tree prefabs, then the atlas
    // texture 1400. Empty references are reported as 0 and not left out.
    EXPECT_EQ(recorder.ids, (std::vector<int>{1000, 1100, 1001, 0, 1200, 0, 0, 0, 1300, p, p, 1400}));
    EXPECT_TRUE(recorder.allFlagged) << "meta flag 1 around each database";
}

TEST_F(TerrainDataTest, UsersAreASetAndHearOfChangesInInstanceIDOrder)
{
    TerrainData* data = MakeData();
    // Names and creation order are at odds on purpose of the check: the result below is worked out
    // from the actual IDs and assumes neither.
    Korva::GameObject* second = MakeObject("Second");
    Korva::GameObject* first = MakeObject("First");
    TestScript* firstScript = AddTestComponent<TestScript>(*first);
    TestScript* secondScript = AddTestComponent<TestScript>(*second);
    first->Activate();
    second->Activate();
    data->AddUser(second);
    data->AddUser(first);
    // The repeated call is the duplicate that the next check needs.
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
    // Takes the null entry out again, because the count of users at the end has to be 3.
    data->RemoveUser(nullptr);

    // A user that no longer resolves is skipped and kept.
    Korva::GameObject* gone = MakeObject("Gone");
    data->AddUser(gone);
    // The object was the last one made, so this removes exactly its entry, and TearDown won't
    // destroy it a second time. Another MakeObject call in between would break that.
    m_Objects.pop_back();
    DestroyHierarchy(gone);
    // The flag reaches the scripts as the 2 expected in both pairs below.
    data->NotifyUsers(TerrainData::kChangedTreeInstances);
    const int low = std::min(firstScript->GetInstanceID(), secondScript->GetInstanceID());
    const int high = std::max(firstScript->GetInstanceID(), secondScript->GetInstanceID());
    // Delivery follows the IDs of the game objects, but the events carry the IDs of the scripts.
    // So the lower object decides which script is expected first, and the other script is
    // whichever of low and high remains.
    const int lowObject = std::min(first->GetInstanceID(), second->GetInstanceID());
    const int expectedFirst = lowObject == first->GetInstanceID() ? firstScript->GetInstanceID()
                                                                  : secondScript->GetInstanceID();
    EXPECT_EQ(TerrainMessages(), (std::vector<std::pair<int, int> >{{expectedFirst, 2},
                                                                    {expectedFirst == low ? high : low, 2}}));
    // First, second and the destroyed one: notifying doesn't prune users that can't be found.
    EXPECT_EQ(data->GetUsers().c.size(), 3u);
    for (const TestEvent& event : TestEvents())
        if (event.value == kTerrainChanged.messageID)
            EXPECT_EQ(event.payloadType, 100000);
}

TEST_F(TerrainDataTest, AwakeNotifiesTwiceWithEightAndCleanUpWith256)
{
    // The splat database's awake uploads its base map; its clean-up destroys it.
    recordinggfx::Install();
    // A local object whose destructor removes the device, so that this happens on every way out of
    // the test, including a failed assertion.
    struct Uninstall
    {
        ~Uninstall() { recordinggfx::Uninstall(); }
    } uninstall;
    TerrainData* data = MakeData();
    Korva::GameObject* user = MakeObject("User");
    TestScript* script = AddTestComponent<TestScript>(*user);
    user->Activate();
    data->AddUser(user);
    // Awake on the default mode sends two separate messages with the same flag 8, so a listener
    // has to cope with hearing it twice.
    data->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(TerrainMessages(),
              (std::vector<std::pair<int, int> >{{script->GetInstanceID(), 8}, {script->GetInstanceID(), 8}}));
    // Drops the two awake messages, so the next check sees what clean-up sends and nothing else.
    TestEvents().clear();
    // Called here and not left to TearDown, because the base map has to be destroyed while the
    // recording device is still installed.
    data->MainThreadCleanup();
    EXPECT_EQ(TerrainMessages(), (std::vector<std::pair<int, int> >{{script->GetInstanceID(), 256}}));
}

TEST_F(TerrainDataTest, ValidateTreesClampsAndRemovesInvalidInstances)
{
    TerrainData* data = MakeData();
    TreeDatabase& trees = data->GetTreeDatabase();
    // Two prototypes make 0 and 1 the valid indices; their contents play no part in the check.
    trees.GetTreePrototypes().resize(2);
    // Tree 0 is outside the unit range on x and z, and trees 1, 3 and 4 have bad indices. So
    // (-0.5, 0.2, 1.7) becomes (0, 0.2, 1), tree 2 stays as it is, and the other three go.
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
    // The former tree 2 has moved to place 1, so the survivors keep their order and any index held
    // from before the check is out of date.
    EXPECT_EQ(trees.GetInstances()[1].position, Vector3f(0.2f, 0, 0));
    std::vector<std::string> errors;
    for (const LogCapture::Line& line : log.Lines())
        if (line.kind == LogType_Error)
            errors.push_back(line.text);
    // Three trees are removed but two errors logged: index 7 occurs twice and is reported once,
    // and -1 comes before it.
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
    // Builds a one-mesh tree prefab in which each failure can be switched on separately: not an
    // asset, no materials, or an empty last material slot.
    auto makePrefab = [&](const char* name, bool persistent, int materials, bool nullMaterial) {
        Korva::GameObject* prefab = MakeObject(name);
        MeshFilter* filter = AddTestComponent<MeshFilter>(*prefab);
        filter->SetSharedMesh(mesh);
        MeshRenderer* renderer = AddTestComponent<MeshRenderer>(*prefab);
        renderer->SetMaterialCount(materials);
        for (int i = 0; i < materials; ++i)
            renderer->SetMaterial(nullMaterial && i == materials - 1 ? nullptr : material, i);
        // The persistent flag is what makes a prefab count as an asset for Set; without it the
        // tree is turned down before its materials matter.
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
    // Each failing row has one fault, so the message can be tied to it. The last row logs a
    // complaint about the shader as well, yet succeeds: that message doesn't stop the tree from
    // being used.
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
        // Set takes the prefab, the bend factor and the terrain. It returns false for an unusable
        // prefab and leaves the prototype at kTreeInvalid.
        EXPECT_EQ(prototype.Set(c.prefab, 0.75f, *data), c.ok);
        bool logged = false;
        // Looks for the text anywhere in any line, so other output during the call doesn't matter.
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
        // The copy can be changed for drawing without touching the shared material, and the
        // prototype has to destroy it, which MainThreadCleanup does at the end of the loop.
        EXPECT_NE(prototype.m_Materials[0], material) << "an owned copy";
        EXPECT_EQ(prototype.m_Materials[0]->GetHideFlags(), 61);
        EXPECT_EQ(prototype.m_BillboardMaterials[1]->GetShaderPPtr(), material->GetShaderPPtr())
            << "the billboard copy keeps the source shader";
        EXPECT_EQ(prototype.m_BaseColors[0], ColorRGBAf(1, 1, 1, 1));
        EXPECT_EQ(prototype.m_HalfOverCutoff[0], 1.0f);
        // The mesh reaches from x = -3 to 1. The farther side counts, so the width is 3 x 1.9 =
        // 5.7 and not the 4 units between the sides.
        EXPECT_FLOAT_EQ(prototype.m_TreeWidth, 5.7f);
        EXPECT_FLOAT_EQ(prototype.m_TreeHeight, 4.0f);
        EXPECT_FLOAT_EQ(prototype.m_TreeTop, 4.0f);
        EXPECT_FLOAT_EQ(prototype.m_TreeAspect, 5.7f / 4.0f);
        EXPECT_EQ(prototype.m_BendFactor, 0.75f);

        // Rotation counts only for LOD trees; scale is (width, height, width).
        TreeInstance instance;
        instance.widthScale = 2.0f;
        instance.heightScale = 3.0f;
        // A quarter turn, chosen because it would move the width from the diagonal of the matrix
        // to its corners if it were applied.
        instance.rotation = 1.5707964f;
        Matrix4x4f matrix;
        prototype.GetTreeInstanceMatrix(matrix, Vector3f(5, 6, 7), instance);
        // The full width scale is still on the diagonal, so the rotation was left out for a mesh
        // tree.
        EXPECT_FLOAT_EQ(matrix.Get(0, 0), 2.0f);
        EXPECT_FLOAT_EQ(matrix.Get(1, 1), 3.0f);
        EXPECT_FLOAT_EQ(matrix.Get(0, 3), 5.0f);
        // Changes just the type, so the same instance shows the other branch: the cosine of a
        // quarter turn makes the diagonal 0 and the width 2 appears at row 0, column 2. Its sign
        // depends on the direction of the turn, hence the absolute value.
        prototype.m_Type = kTreeLOD;
        prototype.GetTreeInstanceMatrix(matrix, Vector3f(5, 6, 7), instance);
        EXPECT_NEAR(matrix.Get(0, 0), 0.0f, 1e-6f);
        EXPECT_NEAR(std::fabs(matrix.Get(0, 2)), 2.0f, 1e-6f);
        prototype.MainThreadCleanup();
        // Clean-up nulls the entries and keeps the array, so the element can still be read here.
        EXPECT_EQ(prototype.m_Materials[0], nullptr);
    }
    // The flag was set just to pass for assets and is taken back before the fixture destroys the
    // objects.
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
    // The second prototype has no prefab, which is the failure this test needs next to a good one.
    trees.GetTreePrototypes().resize(2);
    trees.GetTreePrototypes()[0].prefab = prefab;
    LogCapture log;
    trees.RefreshPrototypes();
    // The second call has to replace the first result. Appending would give four prototypes
    // instead of two.
    trees.RefreshPrototypes();
    ASSERT_EQ(trees.GetPrototypes().size(), 2u);
    EXPECT_EQ(trees.GetPrototypes()[0].m_Type, kTreeMesh);
    // A failed prototype keeps its place, because tree instances refer to prototypes by index. Its
    // height and aspect are 1 and not 0, while the bend factor is 0.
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

TEST_F(TerrainDataTest, PrototypesOfLODTrees)
{
    TerrainData* data = MakeData();
    Mesh* mesh = Keep(CreateObjectFromCode<Mesh>());
    mesh->SetBounds(AABB(Vector3f(0, 1, 0), Vector3f(1, 1, 1)));
    Korva::Material* material = Keep(CreateObjectFromCode<Korva::Material>());
    // The renderer to put in one place of a level; kMissing adds an empty reference.
    enum Kind
    {
        kMesh,
        kBillboard,
        kMissing
    };
    struct Case
    {
        const char* what;
        // The outer list holds the LOD levels from first to last, the inner one the renderers of
        // that level.
        std::vector<std::vector<Kind> > levels;
        bool withMeshFilter;
        TreePrototypeType type;
        const char* message;
    };
    // The last row has the same levels as the second one, which is invalid. The mesh filter on the
    // prefab makes the difference: the tree is built from its own mesh and the LOD group isn't
    // consulted.
    const Case cases[] = {
        {"billboard in the last level", {{kMesh, kMesh}, {kBillboard}}, false, kTreeLOD, nullptr},
        {"billboard in an earlier level", {{kBillboard}, {kMesh}}, false, kTreeInvalid,
         "billboard can only appear as the last LOD."},
        {"a missing renderer", {{kMesh, kMissing}}, false, kTreeInvalid,
         "one of its LODs contains renderer of type other than MeshRenderer and BillboardRenderer."},
        {"a mesh filter and a LOD group: a mesh tree", {{kBillboard}, {kMesh}}, true, kTreeMesh, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Korva::GameObject* prefab = MakeObject("Birch");
        TreeLODGroupHolder_ForTests* holder = AddTestComponent<TreeLODGroupHolder_ForTests>(*prefab);
        LODGroup& group = holder->GetLODGroup();
        // The group learns its game object by hand here, before any level is added.
        group.SetGameObject(prefab);
        if (c.withMeshFilter)
        {
            AddTestComponent<MeshFilter>(*prefab)->SetSharedMesh(mesh);
            MeshRenderer* own = AddTestComponent<MeshRenderer>(*prefab);
            own->SetMaterialCount(1);
            own->SetMaterial(material, 0);
        }
        std::vector<Korva::GameObject*> parts;
        Renderer* lastBillboard = nullptr;
        // Runs on across the levels, so each part stands 2 units beyond the last and the first row
        // puts parts at x = 0, 2 and 4.
        float x = 0.0f;
        for (const std::vector<Kind>& level : c.levels)
        {
            group.AddLOD(0.5f);
            for (Kind kind : level)
            {
                // A child of the prefab, so it's destroyed with it, and its position counts
                // relative to the pivot of the tree.
                Korva::GameObject* part = NewGameObjectWithTransform("Part", prefab);
                part->QueryComponentTransform()->SetLocalPosition(Vector3f(x, 0, 0));
                x += 2.0f;
                Renderer* renderer = nullptr;
                if (kind == kMesh)
                {
                    MeshRenderer* meshRenderer = AddTestComponent<MeshRenderer>(*part);
                    meshRenderer->SetSharedMesh(mesh);
                    meshRenderer->SetMaterialCount(1);
                    meshRenderer->SetMaterial(material, 0);
                    renderer = meshRenderer;
                }
                else if (kind == kBillboard)
                {
                    renderer = AddTestComponent<BillboardRenderer_ForTests>(*part);
                    // The billboard is 4 high against 2 for the meshes, so the height of the whole
                    // tree shows whether the last level was counted.
                    renderer->SetLocalAABB(AABB(Vector3f(0, 2, 0), Vector3f(0.5f, 2, 0.5f)));
                    lastBillboard = renderer;
                }
                // A null renderer is added like the others; that empty slot is what makes the
                // third row fail.
                group.GetLOD(group.GetLODCount() - 1).renderers.push_back(PPtr<Renderer>(renderer));
            }
        }
        prefab->Activate();
        prefab->SetIsPersistent(true);
        TreeDatabase::Prototype prototype;
        LogCapture log;
        EXPECT_EQ(prototype.Set(prefab, 1.0f, *data), c.type != kTreeInvalid);
        EXPECT_EQ(prototype.m_Type, c.type);
        if (c.message != nullptr)
        {
            bool logged = false;
            for (const LogCapture::Line& line : log.Lines())
                logged = logged || line.text.find(c.message) != std::string::npos;
            EXPECT_TRUE(logged);
        }
        if (c.type == kTreeLOD)
        {
            // The prototype points at the group inside the prefab's component and holds no copy,
            // so the prefab has to outlive it.
            EXPECT_EQ(prototype.m_LODGroup, &group);
            EXPECT_EQ(prototype.m_BillboardRenderer, lastBillboard);
            // A LOD tree makes no material copies of its own, unlike a mesh tree.
            EXPECT_TRUE(prototype.m_Materials.empty());
            // Meshes at x 0 and 2 (each 2 wide, 0..2 high), the billboard at x 4 (0..4 high).
            MinMaxAABB box;
            // The expected bounds come from a separate call over the same group, so they follow
            // the parts above without numbers written out.
            GetLODGroupAABB(box, group);
            EXPECT_EQ(prototype.m_Bounds.GetMin(), box.m_Min);
            EXPECT_EQ(prototype.m_Bounds.GetMax(), box.m_Max);
            EXPECT_FLOAT_EQ(prototype.m_TreeHeight, box.m_Max.y - box.m_Min.y);
            // The billboard at x = 4 is 0.5 wide to each side, so the farthest reach is 4.5; the
            // first mesh reaches just 1 the other way.
            EXPECT_FLOAT_EQ(prototype.m_TreeWidth, 1.9f * 4.5f);
        }
        prototype.MainThreadCleanup();
        prefab->SetIsPersistent(false);
    }
}

TEST_F(TerrainDataTest, HeightsReadFromAResourceImageOutliveTheImage)
{
    // 17 × 17 heights in a "resG" image; the stream holds their count and offset, the rest inline.
    char pattern[] = "/tmp/korva_terrain_image_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/level.resG";
    // 17 x 17 samples; the largest value, 288 x 11 = 3168, fits in 16 bits.
    std::vector<int16_t> heights(289);
    for (size_t i = 0; i < heights.size(); ++i)
        heights[i] = (int16_t)(i * 11);
    {
        FILE* file = fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(heights.data(), 2, heights.size(), file);
        fclose(file);
    }
    std::vector<uint8_t> stored;
    // Appends raw bytes in the machine's own order, which suits the reader below, as it swaps
    // nothing. The order of the calls has to follow the order in which the heightmap transfers its
    // fields.
    auto put = [&](const void* value, size_t size) {
        const uint8_t* bytes = static_cast<const uint8_t*>(value);
        stored.insert(stored.end(), bytes, bytes + size);
    };
    // The count of heights, their offset in the image, and the count of errors that follow inline.
    const int32_t words[] = {289, 0, 1};
    put(words, sizeof(words));
    const float error = 0.5f;
    put(&error, 4);
    const int32_t minMaxCount = 2;
    put(&minMaxCount, 4);
    // The maximum of 0.75 is a fraction of the full height and independent of the heights in the
    // image, which lets the last check tell where the bounds come from.
    const float minMax[2] = {0.0f, 0.75f};
    put(minMax, 8);
    const int32_t sizes[2] = {17, 17};
    put(sizes, 8);
    const float thickness = 1.0f;
    put(&thickness, 4);
    const int32_t levels = 0;
    put(&levels, 4);
    // A vertical scale of 32766 cancels the division that turns stored integers into fractions, so
    // the heights below can be compared with the stored integers directly.
    const float scale[3] = {1, 32766, 1};
    put(scale, 12);

    Heightmap& map = MakeData()->GetHeightmap();
    {
        ResourceImage* image = new ResourceImage(KorvaStr(path.c_str()), kResourceImageResG);
        // 289 samples of 2 bytes each.
        ASSERT_EQ(image->GetSize(), 578u);
        dynamic_array<uint8_t> data;
        data.assign(stored.data(), stored.data() + stored.size());
        MemoryCacheReader source(data);
        StreamedBinaryRead<false> transfer;
        CachedReader& reader = transfer.Init(kNoTransferInstructionFlags, kMemDefault);
        reader.InitRead(source, 0, data.size());
        ResourceImageGroup group;
        group.resourceImages[kResourceImageResG] = image;
        reader.InitResourceImages(group);
        // The stream gives an offset without naming an image, so the active one has to be set
        // before the transfer.
        reader.SetActiveResourceImage(kResourceImageResG);
        map.Transfer(transfer);
        EXPECT_FALSE(reader.IsOutOfBounds());
        // All stored bytes are used up and no more, so the heights themselves weren't looked for
        // in the stream.
        EXPECT_EQ(reader.End(), data.size());
        // The file's images go once it is read.
        delete image;
    }
    // rmdir removes an empty folder only, so the file has to go first.
    std::remove(path.c_str());
    rmdir(pattern);
    ASSERT_EQ(map.GetWidth(), 17);
    // The image is gone by now, so the array has to own its memory for the reads below to be
    // valid.
    EXPECT_TRUE(map.GetHeights().owns_data());
    // Samples are stored with y running fastest: (5, 3) is element 3 + 5 x 17 = 88, with the value
    // 968. The steps of 5 and 3 reach different rows and columns, so swapped axes would show.
    for (int x = 0; x < 17; x += 5)
        for (int y = 0; y < 17; y += 3)
            EXPECT_EQ(map.GetHeight(x, y), (float)(int16_t)((y + x * 17) * 11)) << x << ", " << y;
    // The extent is half the span from 0 to 0.75, so 0.375 times the scale.
    EXPECT_FLOAT_EQ(map.GetBounds().GetExtent().y, 0.375f * 32766.0f);
}

TEST_F(TerrainDataTest, MaterialCopiesTakeTheBillboardShaderAndTheTreeValues)
{
    // Shaders are parsed for a device.
    Vireshold::InitVireshold();
    RecordingGfxDevice device;
    device.SetTextureCombinersValid(true);
    SetGfxDevice(&device);
    // Declared after the device and so destroyed before it, which means the global pointer is
    // cleared before the device it refers to goes away.
    struct Uninstall
    {
        ~Uninstall() { SetGfxDevice(nullptr); }
    } uninstall;
    Shader* billboardShader = Keep(CreateObjectFromCode<Shader>());
    ASSERT_TRUE(billboardShader->SetScript(KorvaStr("Shader \"Test/TreeBillboard\" { SubShader { Pass { } } }")));
    Shader* treeShader = Keep(CreateObjectFromCode<Shader>());
    ASSERT_TRUE(treeShader->SetScript(KorvaStr(
        "Shader \"Test/Tree\" { Properties { _Color (\"Color\", Color) = (1, 1, 1, 1) "
        "_Cutoff (\"Cutoff\", Float) = 0.5 } SubShader { Pass { } } "
        "Dependency \"BillboardShader\" = \"Test/TreeBillboard\" }")));
    treeShader->SetShaderIsBaked(true);
    // The reference is entered by hand next to the name in the script; it's this link that leads
    // from the tree shader to the billboard shader.
    treeShader->GetDependencies().push_back(PPtr<Shader>(billboardShader));
    Shader* plainShader = Keep(CreateObjectFromCode<Shader>());
    ASSERT_TRUE(plainShader->SetScript(KorvaStr("Shader \"Test/Plain\" { SubShader { Pass { } } }")));

    const Vireshold::FastPropertyName color = [] {
        Vireshold::FastPropertyName n;
        n.Init("_Color");
        return n;
    }();
    const Vireshold::FastPropertyName cutoff = [] {
        Vireshold::FastPropertyName n;
        n.Init("_Cutoff");
        return n;
    }();
    // Both properties get values other than the shader's defaults of white and 0.5, so the checks
    // can tell that they were read from the material.
    Korva::Material* source = Keep(Korva::Material::CreateMaterial(*treeShader, 0));
    source->SetFloat(cutoff, 0.25f);
    source->SetColor(color, ColorRGBAf(0.5f, 0.25f, 1.0f, 1.0f));
    Korva::Material* plain = Keep(Korva::Material::CreateMaterial(*plainShader, 0));

    TreeDatabase::Prototype prototype;
    // SetMaterial writes into existing places and doesn't grow the arrays, so all four need the
    // same size beforehand. Here that is done by hand, without going through Set.
    prototype.m_Materials.resize_initialized(2, nullptr);
    prototype.m_BillboardMaterials.resize_initialized(2, nullptr);
    prototype.m_BaseColors.resize_initialized(2, ColorRGBAf());
    prototype.m_HalfOverCutoff.resize_initialized(2, 0.0f);
    EXPECT_TRUE(prototype.SetMaterial(5, source)) << "an index outside the arrays does nothing";
    ASSERT_TRUE(prototype.SetMaterial(0, source));
    // Half over the cutoff: 0.5 / 0.25 = 2.
    EXPECT_EQ(prototype.m_HalfOverCutoff[0], 2.0f);
    EXPECT_EQ(prototype.m_BaseColors[0], ColorRGBAf(0.5f, 0.25f, 1.0f, 1.0f));
    Korva::Material* billboard = prototype.m_BillboardMaterials[0];
    ASSERT_NE(billboard, nullptr);
    EXPECT_EQ(billboard->GetShader(), billboardShader);
    // The two copies differ in their shader: the one for the mesh keeps the tree shader and the
    // one for the billboard gets the dependency.
    EXPECT_EQ(prototype.m_Materials[0]->GetShader(), treeShader);
    Vireshold::FastPropertyName half;
    half.Init("_HalfOverCutoff");
    // The value is kept in the prototype and also set on the billboard copy, which is where the
    // shader reads it.
    EXPECT_EQ(billboard->GetFloat(half), 2.0f);
    EXPECT_EQ(billboard->GetColor(color), ColorRGBAf(0.5f, 0.25f, 1.0f, 1.0f));

    // Without the properties: white and 1; without the dependency: false, the source's shader kept.
    EXPECT_FALSE(prototype.SetMaterial(1, plain));
    EXPECT_EQ(prototype.m_HalfOverCutoff[1], 1.0f);
    EXPECT_EQ(prototype.m_BaseColors[1], ColorRGBAf(1, 1, 1, 1));
    EXPECT_EQ(prototype.m_BillboardMaterials[1]->GetShader(), plainShader);

    // Setting again replaces the copies; clean-up destroys every copy once.
    Korva::Material* firstCopy = prototype.m_Materials[0];
    // The ID is noted first, because the pointer can't be used once the copy is destroyed, while a
    // lookup by ID can still say that it's gone.
    const int firstCopyID = firstCopy->GetInstanceID();
    ASSERT_TRUE(prototype.SetMaterial(0, source));
    EXPECT_EQ(Object::IDToPointer(firstCopyID), nullptr);
    prototype.MainThreadCleanup();
    // Covers slot 1 as well, whose SetMaterial call returned false but still left copies to
    // destroy.
    for (Korva::Material* material : prototype.m_Materials)
        EXPECT_EQ(material, nullptr);
}
