// The terrain component over terrains built in code, with cameras on the recording device and a recording terrain
// manager: defaults and reset, the stored form, registration, per-camera renderer sets and their collection, change
// flags, lightmap assignment, bounds and the proxy mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "RecordingTerrainManager.h"
#include "TerrainTestContext.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/DetailRenderer.h"
#include "Runtime/Terrain/SplatMaterials.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// Fixture behind the tests below. It installs a recording manager in place of a real one and
// supplies terrain data, terrains and per-camera sets. Tests activate a terrain to register it,
// ask for its set through RendererFor, then check the component, its renderers and the manager's
// call list.
class TerrainComponentTest : public TerrainTestContext
{
protected:
    void SetUp() override
    {
        TerrainTestContext::SetUp();
        AddShaders(3);
        SetITerrainManager(&m_Manager);
    }
    void TearDown() override
    {
        // The order matters here. The current camera is cleared before the cameras are destroyed,
        // and the objects go while the manager is still set, so a terrain that is still registered
        // can be removed from it.
        GetRenderManager().SetCurrentCamera(nullptr);
        DestroyObjects();
        SetITerrainManager(nullptr);
        // Runs after the terrains are gone, so no renderer still uses a detail database, and
        // before the base class tears down the rest of the context.
        for (TerrainData* data : m_Data)
            data->GetDetailDatabase().MainThreadCleanup();
        TerrainTestContext::TearDown();
    }
    // A flat 100 × 100 terrain of 65 × 65 samples with 4 × 4 detail patches, each holding grass and lit quads.
    TerrainData* MakeData()
    {
        TerrainData* data = Keep(static_cast<TerrainData*>(
            Object::Produce(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault)));
        // Remembered apart from the kept assets, because the detail database needs its own cleanup
        // in TearDown. A test that destroys data itself must take it out of both lists.
        m_Data.push_back(data);
        std::vector<int16_t> heights(65 * 65, 0);
        // 21 is 16 + 4 + 1, one error for each patch of a quadtree with a 4 × 4 finest level, and
        // 42 gives each patch a minimum and a maximum.
        std::vector<float> errors(21, 0.5f), minMax(42, 0.0f);
        // 65 samples span 64 intervals, so a spacing of 100 / 64 makes the terrain 100 units wide.
        data->GetHeightmap().SetData(65, 65, 2, Vector3f(100.0f / 64, 10.0f, 100.0f / 64), heights.data(),
                                     errors.data(), minMax.data());
        Texture2D* texture = Keep(CreateObjectFromCode<Texture2D>());
        texture->InitTexture(4, 4, kTexFormatARGB32, 0, 1);
        DetailDatabase& details = data->GetDetailDatabase();
        DetailPrototype grass, lit;
        grass.prototypeTexture = lit.prototypeTexture = texture;
        // The two prototypes use different render modes, so each patch lands in two caches. The
        // tests count on that: 16 patches in 2 modes give 32 cached entries.
        grass.renderMode = kDetailMeshGrass;
        lit.renderMode = kDetailMeshLit;
        details.GetDetailPrototypes() = {grass, lit};
        details.SetPatchCount(4);
        details.SetPatchSamples(4);
        details.GetPatches().assign(16, DetailPatch());
        for (DetailPatch& patch : details.GetPatches())
        {
            patch.layerIndices = {0, 1};
            // The counts lie layer after layer: 2 layers of 4 × 4 samples make 32 values. One
            // object in each sample leaves no patch empty.
            patch.numberOfObjects.assign(2 * 16, 1);
        }
        return data;
    }
    Korva::Material* MakeMaterial()
    {
        return Keep(static_cast<Korva::Material*>(
            Object::Produce(ClassID(Material), 0, kMemBaseObject, kCreateObjectDefault)));
    }
    // A terrain on a new game object, made active when asked.
    Terrain& MakeTerrain(TerrainData* data, bool activate = true, const char* name = "Terrain")
    {
        Korva::GameObject& gameObject = CreateGameObjectWithHideFlags(name, false, 0, "Transform", "Terrain", nullptr);
        m_Objects.push_back(&gameObject);
        Terrain& terrain = *gameObject.QueryComponent<Terrain>();
        // Set before activation, when the component only stores the reference, so registration
        // finds the data already in place.
        terrain.SetTerrainData(PPtr<TerrainData>(data));
        if (activate)
            gameObject.Activate();
        return terrain;
    }
    // The terrain's set for the camera, as a cull of that camera asks for it.
    static Terrain::Renderer* RendererFor(Terrain& terrain, Camera& camera)
    {
        // GetRenderer takes its camera from the render manager, not from an argument. The camera
        // is cleared again afterwards so that one request cannot affect the next. The returned
        // pointer refers to the terrain's own entry, so writing through it changes what later
        // calls see; it is null when the camera gets no set.
        GetRenderManager().SetCurrentCamera(&camera);
        Terrain::Renderer* entry = terrain.GetRenderer();
        GetRenderManager().SetCurrentCamera(nullptr);
        return entry;
    }
    // Sums both render modes, so a patch with both layers counts twice.
    static size_t CachedPatches(const Terrain::Renderer& entry)
    {
        return entry.details->GetCache(kDetailMeshGrass).size() + entry.details->GetCache(kDetailMeshLit).size();
    }
    static void DrawDetails(Terrain::Renderer& entry, Camera& camera)
    {
        // Drawing is what fills the patch caches that the tests count. The renderers it queued on
        // the camera are not wanted, so they are cleared at once.
        entry.details->Render(&camera, 500.0f, 0, 1.0f, false);
        camera.GetIntermediateRenderers().Clear(0);
    }

    RecordingTerrainManager m_Manager;
    std::vector<TerrainData*> m_Data;
};

// Covers just what a reset restores. The data, the material template and the dirty flags are left
// out because they outlive a reset, which lets the same check serve a new terrain and a reset one.
void ExpectDefaultSettings(const Terrain& terrain)
{
    EXPECT_EQ(terrain.GetHeightmapPixelError(), 5.0f);
    EXPECT_EQ(terrain.GetHeightmapMaximumLOD(), 0);
    EXPECT_EQ(terrain.GetSplatMapDistance(), 1000.0f);
    EXPECT_EQ(terrain.GetTreeDistance(), 5000.0f);
    EXPECT_EQ(terrain.GetTreeBillboardDistance(), 50.0f);
    EXPECT_EQ(terrain.GetTreeCrossFadeLength(), 5.0f);
    EXPECT_EQ(terrain.GetTreeMaximumFullLODCount(), 50);
    EXPECT_EQ(terrain.GetDetailObjectDistance(), 80.0f);
    EXPECT_EQ(terrain.GetDetailObjectDensity(), 1.0f);
    EXPECT_TRUE(terrain.GetCastShadows());
    EXPECT_TRUE(terrain.GetDrawHeightmap());
    EXPECT_TRUE(terrain.GetDrawTreesAndFoliage());
    EXPECT_TRUE(terrain.GetReleaseUnusedDetailPatches());
    EXPECT_EQ(terrain.GetReflectionProbeUsage(), 1);
    EXPECT_EQ(terrain.GetMaterialType(), 0);
    EXPECT_EQ(terrain.GetLegacySpecular(), ColorRGBA32(127, 127, 127, 255));
    // 0.078125 is 5 / 64, which a float holds exactly, so comparing for equality is sound.
    EXPECT_EQ(terrain.GetLegacyShininess(), 0.078125f);
    for (Terrain::LightmapType type : {Terrain::kLightmapBaked, Terrain::kLightmapRealtime})
    {
        // 65535 is the largest 16-bit value and stands for no lightmap;
        // LightmapIndicesAreCheckedAndShifted shows how the setter treats it.
        EXPECT_EQ(terrain.GetLightmapIndex(type), 65535);
        EXPECT_EQ(terrain.GetLightmapST(type), Vector4f(1, 1, 0, 0));
    }
    EXPECT_EQ(terrain.GetDynamicUVST(), Vector4f(1, 1, 0, 0));
    EXPECT_EQ(terrain.GetChunkDynamicUVST(), Vector4f(1, 1, 0, 0));
    EXPECT_TRUE(terrain.GetBakeLightProbesForTrees());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(terrain.GetNeighbor(i).GetInstanceID(), 0);
    EXPECT_EQ(terrain.GetRenderFlags(), 7);
}

// Changes every stored setting away from its default.
void ChangeSettings(Terrain& terrain)
{
    terrain.SetTreeDistance(12.0f);
    terrain.SetDetailObjectDistance(33.0f);
    terrain.SetDetailObjectDensity(0.25f);
    terrain.SetDrawHeightmap(false);
    terrain.SetDrawTreesAndFoliage(false);
    // Neither this flag nor the render flags appear in the stored form, so they matter to the
    // reset test and not to the round trip.
    terrain.SetReleaseUnusedDetailPatches(false);
    terrain.SetMaterialType(2);
    terrain.SetLightmapIndex(4, Terrain::kLightmapBaked);
    terrain.SetLightmapIndex(9, Terrain::kLightmapRealtime);
    // A scale-offset holds the scale in x and y and the offset in z and w. Baked and realtime get
    // different values, so swapping the two would show.
    terrain.SetLightmapST(Vector4f(2, 3, 0.5f, 0.25f), Terrain::kLightmapBaked);
    terrain.SetLightmapST(Vector4f(0.5f, 0.5f, 0.1f, 0.2f), Terrain::kLightmapRealtime);
    terrain.SetDynamicUVST(Vector4f(2, 4, 0.25f, 0.5f));
    terrain.SetRenderFlags(1);
}
}

// A reset puts the settings back and destroys the proxy mesh, but it keeps the data, the template,
// the splat materials, the pending change flags and the renderer sets.
TEST_F(TerrainComponentTest, DefaultsAndResetKeepTheRunTimeState)
{
    TerrainData* data = MakeData();
    Korva::Material* material = MakeMaterial();
    Terrain& terrain = MakeTerrain(data);
    EXPECT_EQ(ClassID(Terrain), 218);
    EXPECT_STREQ(terrain.GetClassName(), "Terrain");
    EXPECT_TRUE(Object::IsDerivedFromClassID(ClassID(Terrain), ClassID(Behaviour)));
    ExpectDefaultSettings(terrain);
    EXPECT_EQ(terrain.GetCachedPosition(), Vector3f::zero);
    EXPECT_EQ(terrain.GetDirtyFlags(), 0);
    EXPECT_EQ(terrain.GetEnlightenProxyMeshDontCreate(), nullptr);

    terrain.SetMaterialTemplate(PPtr<Korva::Material>(material));
    Camera& camera = MakeCamera();
    ASSERT_NE(RendererFor(terrain, camera), nullptr);
    // This flag neither flushes nor reloads at once; it stays pending, which gives the reset
    // something to preserve.
    terrain.OnTerrainChanged(TerrainData::kChangedTreeInstances);
    // The terrain serves as its own neighbour simply to have a reference that is not null. The
    // reset has to clear it back to instance ID 0.
    terrain.SetNeighbor(2, PPtr<Terrain>(&terrain));
    ChangeSettings(terrain);
    SplatMaterials* splats = terrain.GetSplatMaterials();
    ASSERT_NE(splats, nullptr);
    // The ID is kept rather than the pointer, because the first reset destroys the mesh and only a
    // lookup by ID can be made after that.
    const int meshID = terrain.GetEnlightenProxyMesh()->GetInstanceID();

    for (bool smart : {false, true})
    {
        SCOPED_TRACE(smart ? "SmartReset" : "Reset");
        // Changed again on each pass, since the reset of the first pass has already restored the
        // defaults.
        ChangeSettings(terrain);
        // On the first pass this returns the existing mesh; on the second it builds a new one, so
        // both kinds of reset have a mesh to drop.
        terrain.GetEnlightenProxyMesh();
        if (smart)
            terrain.SmartReset();
        else
            terrain.Reset();
        ExpectDefaultSettings(terrain);
        EXPECT_EQ(terrain.GetTerrainData().GetInstanceID(), data->GetInstanceID());
        EXPECT_EQ(terrain.GetMaterialTemplate().GetInstanceID(), material->GetInstanceID());
        EXPECT_EQ(terrain.GetSplatMaterials(), splats);
        EXPECT_EQ(terrain.GetDirtyFlags(), (int)TerrainData::kChangedTreeInstances);
        EXPECT_EQ(terrain.GetRenderers().size(), 1u);
        EXPECT_EQ(terrain.GetEnlightenProxyMeshDontCreate(), nullptr);
    }
    EXPECT_EQ(Object::IDToPointer(meshID), nullptr);
}

TEST_F(TerrainComponentTest, StoredFieldsTheirFlagsAndAlignment)
{
    Terrain& terrain = MakeTerrain(nullptr, false);
    TypeTree tree;
    {
        // This transfer moves no values. It records each field the component names, with type and
        // flags, as a type tree.
        ProxyTransfer proxy(tree, kNoTransferInstructionFlags, &terrain, (int)sizeof(Terrain));
        terrain.VirtualRedirectTransfer(proxy);
    }
    EXPECT_STREQ(tree.Root().Type(), "Terrain");
    EXPECT_EQ(tree.Root().GetNode().m_Version, 3);
    std::vector<std::string> fields, lightmapFlagged, aligned;
    // Node 0 is the root, the terrain itself, so the walk starts at 1.
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        // Depth 1 holds the terrain's direct fields. Deeper nodes are the parts of those fields,
        // such as the components of a vector.
        if (it.GetNode().m_Depth != 1)
            continue;
        fields.push_back(std::string(it.Name()) + ":" + it.Type());
        // Both bits of the mask have to be set; a field with only one of them does not count.
        if ((it.GetNode().m_MetaFlag & 0x800001) == 0x800001)
            lightmapFlagged.push_back(it.Name());
        if (it.GetNode().m_MetaFlag & kAlignBytesFlag)
            aligned.push_back(it.Name());
    }
    // The order is part of the contract. A streamed read goes by position and not by name, so
    // moving, adding or removing a field makes existing data unreadable that way. The owner and
    // the enabled flag come from the base classes and lead the list.
    EXPECT_EQ(fields, (std::vector<std::string>{
                          "m_GameObject:PPtr<GameObject>", "m_Enabled:UInt8", "m_TerrainData:PPtr<TerrainData>",
                          "m_TreeDistance:float", "m_TreeBillboardDistance:float", "m_TreeCrossFadeLength:float",
                          "m_TreeMaximumFullLODCount:int", "m_DetailObjectDistance:float",
                          "m_DetailObjectDensity:float", "m_HeightmapPixelError:float", "m_SplatMapDistance:float",
                          "m_HeightmapMaximumLOD:int", "m_CastShadows:bool", "m_DrawHeightmap:bool",
                          "m_DrawTreesAndFoliage:bool", "m_ReflectionProbeUsage:int", "m_MaterialType:int",
                          "m_LegacySpecular:ColorRGBA", "m_LegacyShininess:float",
                          "m_MaterialTemplate:PPtr<Material>", "m_LightmapIndex:UInt16",
                          "m_LightmapIndexDynamic:UInt16", "m_LightmapTilingOffset:Vector4f",
                          "m_LightmapTilingOffsetDynamic:Vector4f", "m_BakeLightProbesForTrees:bool",
                          "m_DynamicUVST:Vector4f", "m_ChunkDynamicUVST:Vector4f"}));
    EXPECT_EQ(lightmapFlagged, (std::vector<std::string>{"m_LightmapIndex", "m_LightmapIndexDynamic",
                                                         "m_LightmapTilingOffset", "m_LightmapTilingOffsetDynamic",
                                                         "m_DynamicUVST", "m_ChunkDynamicUVST"}));
    // Each aligned field ends a run of one-byte values that a wider one follows: three bools come
    // before m_ReflectionProbeUsage, for instance. The two 16-bit lightmap indices fill four bytes
    // together and need no padding.
    EXPECT_EQ(aligned,
              (std::vector<std::string>{"m_Enabled", "m_DrawTreesAndFoliage", "m_BakeLightProbesForTrees"}));
}

// The stored form names the owner too, so each read goes back into the terrain that wrote it.
TEST_F(TerrainComponentTest, StoredFormRoundTripsAndReadsThroughTheSetters)
{
    TerrainData* data = MakeData();
    TerrainData* other = MakeData();
    Korva::Material* material = MakeMaterial();
    Terrain& terrain = MakeTerrain(data, false);
    Korva::GameObject& owner = terrain.GetGameObject();
    terrain.SetMaterialTemplate(PPtr<Korva::Material>(material));
    ChangeSettings(terrain);
    // Written while the terrain is inactive and its settings differ from the defaults, so a field
    // that a later read misses shows up as a difference.
    const std::vector<uint8_t> bytes = WriteStreamed([&](auto& t) { terrain.VirtualRedirectTransfer(t); });
    // Describes the same layout as the bytes. The safe reader further down needs it to find fields
    // by name.
    TypeTree tree;
    {
        ProxyTransfer proxy(tree, kNoTransferInstructionFlags, &terrain, (int)sizeof(Terrain));
        terrain.VirtualRedirectTransfer(proxy);
    }

    // Added, on other data, with a set: reading moves the user to the stored data and drops the set.
    terrain.SetTerrainData(PPtr<TerrainData>(other));
    // With other data, no template and default settings, the terrain now differs from the stored
    // state in what the read should bring back.
    terrain.SetMaterialTemplate(PPtr<Korva::Material>());
    terrain.Reset();
    owner.Activate();
    Camera& camera = MakeCamera();
    ASSERT_NE(RendererFor(terrain, camera), nullptr);
    // The terrain is registered during this read, so the new data has to go through the same steps
    // as a call to SetTerrainData.
    const ReadResult result =
        ReadStreamed<false>(bytes, [&](StreamedBinaryRead<false>& r) { terrain.VirtualRedirectTransfer(r); });
    EXPECT_FALSE(result.outOfBounds);
    // Ending exactly at the last byte shows that reading and writing agree on the layout; a field
    // of the wrong size would leave the reader short of the end or past it.
    EXPECT_EQ(result.end, bytes.size());
    // Writing again and comparing the bytes checks all the stored fields at once.
    EXPECT_EQ(WriteStreamed([&](auto& t) { terrain.VirtualRedirectTransfer(t); }), bytes);
    EXPECT_EQ(terrain.GetTerrainData().GetInstanceID(), data->GetInstanceID());
    EXPECT_EQ(terrain.GetMaterialTemplate().GetInstanceID(), material->GetInstanceID());
    // The set was built on the other data, so keeping it would go on drawing the wrong terrain.
    EXPECT_TRUE(terrain.GetRenderers().empty());
    EXPECT_TRUE(data->HasUser(&owner));
    EXPECT_FALSE(other->HasUser(&owner));
    EXPECT_EQ(terrain.GetSplatMaterials()->GetTerrainData().GetInstanceID(), data->GetInstanceID());

    // Not added: the safe reader over the type tree only stores.
    owner.Deactivate(Korva::kNormalDeactivate);
    ASSERT_FALSE(terrain.IsAddedToManagers());
    terrain.SetTerrainData(PPtr<TerrainData>(other));
    terrain.Reset();
    const SafeReadResult safeResult =
        SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& r) { terrain.VirtualRedirectTransfer(r); });
    EXPECT_FALSE(safeResult.outOfBounds);
    EXPECT_EQ(WriteStreamed([&](auto& t) { terrain.VirtualRedirectTransfer(t); }), bytes);
    // The tree carries version 3, so the stored type stands and is not derived from the template.
    EXPECT_EQ(terrain.GetMaterialType(), 2);
    EXPECT_EQ(terrain.GetTerrainData().GetInstanceID(), data->GetInstanceID());
    // Reading must not add a user while the terrain is unregistered; that waits for the next
    // activation.
    EXPECT_FALSE(data->HasUser(&owner));
    EXPECT_FALSE(other->HasUser(&owner));

    // A stored form without the template field leaves the template alone.
    TypeTree renamed = tree;
    // Renaming the node in a copy of the tree makes the safe reader find no m_MaterialTemplate,
    // while the bytes and the other fields stay as they were.
    for (size_t i = 1; i < renamed.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&renamed, i);
        if (std::string(it.Name()) == "m_MaterialTemplate")
            renamed.AssignNameString(it, "m_SomethingElse");
    }
    Korva::Material* kept = MakeMaterial();
    terrain.SetMaterialTemplate(PPtr<Korva::Material>(kept));
    SafeReadWith(renamed, bytes, false, [&](SafeBinaryRead& r) { terrain.VirtualRedirectTransfer(r); });
    // The template set just before the read survives, and the data reference, which the tree still
    // names, is read as usual.
    EXPECT_EQ(terrain.GetMaterialTemplate().GetInstanceID(), kept->GetInstanceID());
    EXPECT_EQ(terrain.GetTerrainData().GetInstanceID(), data->GetInstanceID());
}

TEST_F(TerrainComponentTest, OlderDataTakesItsMaterialTypeFromTheTemplate)
{
    Korva::Material* material = MakeMaterial();
    // Below version 3 the stored type is ignored: with a template the result is 3, without one it
    // is 1. The second row stores 2 under version 2 and reads back 1; the last stores 2 under
    // version 3 and keeps it although a template is set.
    struct Case
    {
        bool withTemplate;
        int storedType;
        int version;
        int expected;
    } cases[] = {{true, 0, 2, 3}, {false, 2, 2, 1}, {true, 1, 1, 3}, {true, 2, 3, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "template " << c.withTemplate << ", version " << c.version);
        Terrain& stored = MakeTerrain(nullptr, false, "Stored");
        if (c.withTemplate)
            stored.SetMaterialTemplate(PPtr<Korva::Material>(material));
        stored.SetMaterialType(c.storedType);
        TypeTree tree;
        {
            ProxyTransfer proxy(tree, kNoTransferInstructionFlags, &stored, (int)sizeof(Terrain));
            stored.VirtualRedirectTransfer(proxy);
        }
        // Only the version in the tree is lowered. The bytes keep the current layout, so the
        // version check alone decides the result.
        tree.GetNode(tree.Root()).m_Version = (int16_t)c.version;
        const std::vector<uint8_t> bytes = WriteStreamed([&](auto& t) { stored.VirtualRedirectTransfer(t); });
        // 7 is neither a stored nor an expected value, so a read that left the type untouched
        // would fail in every row.
        stored.SetMaterialType(7);
        SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& r) { stored.VirtualRedirectTransfer(r); });
        EXPECT_EQ(stored.GetMaterialType(), c.expected);
    }
}

TEST_F(TerrainComponentTest, TheDependencyWalkVisitsTheDataAndTheTemplate)
{
    TerrainData* data = MakeData();
    Korva::Material* material = MakeMaterial();
    Terrain& terrain = MakeTerrain(data, false);
    terrain.SetMaterialTemplate(PPtr<Korva::Material>(material));
    // Notes each ID in visiting order and returns it unchanged, so the walk observes the
    // references without remapping them.
    struct Recorder : GenerateIDFunctor
    {
        std::vector<int> ids;
        int GenerateInstanceID(int id, TransferMetaFlags) override
        {
            ids.push_back(id);
            return id;
        }
    } recorder;
    RemapPPtrTransfer remap(kNoTransferInstructionFlags, false);
    remap.SetGenerateIDFunctor(&recorder);
    terrain.VirtualRedirectTransfer(remap);
    // The owner, then the terrain's own two references.
    EXPECT_EQ(recorder.ids, (std::vector<int>{terrain.GetGameObject().GetInstanceID(), data->GetInstanceID(),
                                              material->GetInstanceID()}));
}

TEST_F(TerrainComponentTest, RegistrationHandsTheSplatMaterialsTheirShaders)
{
    // Each material type picks three shader names: the first pass, the add pass and the base. Type
    // 3 uses the names of type 1 but also hands over the template, and the unknown type 9 falls
    // back to type 1 without it.
    struct Case
    {
        int materialType;
        const char* names[3];
        bool templatePassed;
    } cases[] = {
        {0, {"Nature/Terrain/Standard", "Hidden/TerrainEngine/Splatmap/Standard-AddPass", "Diffuse"}, false},
        {1, {"Nature/Terrain/Diffuse", "Hidden/TerrainEngine/Splatmap/Diffuse-AddPass", "Diffuse"}, false},
        {2,
         {"Nature/Terrain/Specular", "Hidden/TerrainEngine/Splatmap/Specular-AddPass",
          "Hidden/TerrainEngine/Splatmap/Specular-Base"},
         false},
        {3, {"Nature/Terrain/Diffuse", "Hidden/TerrainEngine/Splatmap/Diffuse-AddPass", "Diffuse"}, true},
        {9, {"Nature/Terrain/Diffuse", "Hidden/TerrainEngine/Splatmap/Diffuse-AddPass", "Diffuse"}, false},
    };
    TerrainData* data = MakeData();
    Korva::Material* material = MakeMaterial();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "material type " << c.materialType);
        // The manager is shared by all rows, so its list is emptied to leave just the one call
        // that this activation makes.
        m_Manager.calls.clear();
        Terrain& terrain = MakeTerrain(data, false);
        terrain.SetMaterialType(c.materialType);
        // Set in every row, so the rows that expect no template show that the type decides, not
        // whether a material is present.
        terrain.SetMaterialTemplate(PPtr<Korva::Material>(material));
        // The splat materials exist only while the terrain is registered; activation creates them.
        EXPECT_EQ(terrain.GetSplatMaterials(), nullptr);
        terrain.GetGameObject().Activate();
        EXPECT_EQ(m_Manager.calls, (std::vector<std::string>{"add " + std::to_string(terrain.GetInstanceID())}));
        const SplatMaterials* splats = terrain.GetSplatMaterials();
        ASSERT_NE(splats, nullptr);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(splats->GetShaderName(i), c.names[i]) << i;
        EXPECT_EQ(splats->GetTemplateMaterial().GetInstanceID(), c.templatePassed ? material->GetInstanceID() : 0);
        EXPECT_EQ(splats->GetTerrainData().GetInstanceID(), data->GetInstanceID());
        EXPECT_EQ(splats->GetSpecularColor(), ColorRGBA32(127, 127, 127, 255));
        EXPECT_EQ(splats->GetShininess(), 0.078125f);
        EXPECT_TRUE(data->HasUser(&terrain.GetGameObject()));
        // Unregisters this terrain before the next row registers another on the same data.
        terrain.SetEnabled(false);
    }
}

TEST_F(TerrainComponentTest, DisablingAndChangingTheData)
{
    TerrainData* data = MakeData();
    TerrainData* other = MakeData();
    Camera& camera = MakeCamera();
    Terrain& terrain = MakeTerrain(data);
    const std::string id = std::to_string(terrain.GetInstanceID());
    ASSERT_EQ(m_Manager.active.size(), 1u);
    ASSERT_NE(RendererFor(terrain, camera), nullptr);

    // The same data again keeps the renderers.
    terrain.SetTerrainData(PPtr<TerrainData>(data));
    // Setting the same data must do no work: rebuilding the sets here would cost every camera its
    // renderers for nothing.
    EXPECT_EQ(terrain.GetRenderers().size(), 1u);

    // New data while added: the user moves, the splat materials follow, the renderers go.
    SplatMaterials* splats = terrain.GetSplatMaterials();
    terrain.SetTerrainData(PPtr<TerrainData>(other));
    EXPECT_FALSE(data->HasUser(&terrain.GetGameObject()));
    EXPECT_TRUE(other->HasUser(&terrain.GetGameObject()));
    // The splat materials object is kept and pointed at the new data, so a pointer to it stays
    // valid across the change.
    EXPECT_EQ(terrain.GetSplatMaterials(), splats);
    EXPECT_EQ(splats->GetTerrainData().GetInstanceID(), other->GetInstanceID());
    EXPECT_TRUE(terrain.GetRenderers().empty());

    // Disabled: out of the manager and the users, no splat materials, no renderers.
    ASSERT_NE(RendererFor(terrain, camera), nullptr);
    terrain.SetEnabled(false);
    // The list covers the whole test so far, which also shows that swapping the data neither
    // removed the terrain from the manager nor added it again.
    EXPECT_EQ(m_Manager.calls, (std::vector<std::string>{"add " + id, "remove " + id}));
    EXPECT_TRUE(m_Manager.active.empty());
    EXPECT_FALSE(other->HasUser(&terrain.GetGameObject()));
    EXPECT_EQ(terrain.GetSplatMaterials(), nullptr);
    EXPECT_TRUE(terrain.GetRenderers().empty());

    // Not added: new data is only stored.
    terrain.SetTerrainData(PPtr<TerrainData>(data));
    // The reference is stored without a user being added; enabling the terrain below does the
    // registration with the data it finds.
    EXPECT_FALSE(data->HasUser(&terrain.GetGameObject()));
    terrain.SetEnabled(true);
    EXPECT_TRUE(data->HasUser(&terrain.GetGameObject()));
    EXPECT_EQ(terrain.GetSplatMaterials()->GetTerrainData().GetInstanceID(), data->GetInstanceID());

    // Without a manager the component still registers its own parts.
    SetITerrainManager(nullptr);
    terrain.SetEnabled(false);
    terrain.SetEnabled(true);
    EXPECT_NE(terrain.GetSplatMaterials(), nullptr);
    // The three calls are add, remove and add from the steps above. Disabling and enabling with no
    // manager set added none.
    EXPECT_EQ(m_Manager.calls.size(), 3u);
    SetITerrainManager(&m_Manager);
}

TEST_F(TerrainComponentTest, EachCameraThatSeesTheLayerGetsOneSet)
{
    TerrainData* data = MakeData();
    Terrain& terrain = MakeTerrain(data);
    terrain.GetGameObject().SetLayer(4);
    // The lightmap values are set before any set exists, so creating a set has to copy them to its
    // renderers; later changes are pushed to the existing sets further down.
    terrain.SetLightmapIndex(3, Terrain::kLightmapBaked);
    terrain.SetLightmapIndex(5, Terrain::kLightmapRealtime);
    terrain.SetLightmapST(Vector4f(2, 2, 0.5f, 0.5f), Terrain::kLightmapBaked);
    terrain.SetLightmapST(Vector4f(0.5f, 0.5f, 0.1f, 0.2f), Terrain::kLightmapRealtime);
    terrain.SetDynamicUVST(Vector4f(2, 4, 0.25f, 0.5f));
    terrain.GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(7, 1, 3));
    Camera& seeing = MakeCamera();
    Camera& blind = MakeCamera();
    // Clears the bit of layer 4 alone, so this camera sees every layer but the terrain's.
    blind.SetCullingMask(~(1u << 4));

    m_Time->SetFrameCount(12);
    Terrain::Renderer* entry = RendererFor(terrain, seeing);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->camera.GetInstanceID(), seeing.GetInstanceID());
    EXPECT_EQ(entry->lastUsedFrame, 12);
    ASSERT_NE(entry->terrain, nullptr);
    ASSERT_NE(entry->trees, nullptr);
    ASSERT_NE(entry->details, nullptr);
    EXPECT_EQ(entry->trees->GetDatabase(), nullptr) << "no tree prototype has a type: the trees draw nothing";
    EXPECT_EQ(entry->trees->GetPosition(), Vector3f(7, 1, 3));
    // The dynamic rectangle is applied inside the lightmap rectangle. The scales multiply: 0.5 × 2
    // = 1 and 0.5 × 4 = 2. The dynamic offset is scaled before it is added: 0.1 + 0.5 × 0.25 =
    // 0.225 and 0.2 + 0.5 × 0.5 = 0.45.
    const Vector4f realtime(1, 2, 0.1f + 0.5f * 0.25f, 0.2f + 0.5f * 0.5f);
    EXPECT_EQ(terrain.GetLightmapSTConsideringDynamicUVRect(Terrain::kLightmapRealtime), realtime);
    // In the renderers, slot 0 is the baked lightmap and slot 1 the realtime one.
    EXPECT_EQ(entry->terrain->GetLightmapIndex(0), 3);
    EXPECT_EQ(entry->terrain->GetLightmapIndex(1), 5);
    EXPECT_EQ(entry->details->GetLightmapIndex(0), 3);
    EXPECT_EQ(entry->details->GetLightmapIndex(1), 5);
    EXPECT_EQ(entry->terrain->GetLightmapST(0), Vector4f(2, 2, 0.5f, 0.5f));
    EXPECT_EQ(entry->details->GetLightmapST(0), Vector4f(2, 2, 0.5f, 0.5f));
    EXPECT_EQ(entry->terrain->GetLightmapST(1), realtime);
    EXPECT_EQ(entry->details->GetLightmapST(1), realtime);

    // Asked again later: the same set, refreshed.
    m_Time->SetFrameCount(20);
    TerrainRenderer* first = entry->terrain;
    entry = RendererFor(terrain, seeing);
    ASSERT_NE(entry, nullptr);
    // An equal pointer shows that the set was reused. Only its frame stamp moves on, and that
    // stamp is what keeps it from being collected.
    EXPECT_EQ(entry->terrain, first);
    EXPECT_EQ(entry->lastUsedFrame, 20);
    EXPECT_EQ(terrain.GetRenderers().size(), 1u);

    // A camera that does not see the layer gets nothing and leaves the other set alone.
    EXPECT_EQ(RendererFor(terrain, blind), nullptr);
    GetRenderManager().SetCurrentCamera(&blind);
    EXPECT_EQ(terrain.GetTerrainRendererDontCreate(), nullptr);
    GetRenderManager().SetCurrentCamera(&seeing);
    EXPECT_EQ(terrain.GetTerrainRendererDontCreate(), first);
    GetRenderManager().SetCurrentCamera(nullptr);
    ASSERT_EQ(terrain.GetRenderers().size(), 1u);
    EXPECT_EQ(terrain.GetRenderers()[0].lastUsedFrame, 20);

    // Asking without creating makes nothing.
    blind.SetCullingMask(~0u);
    GetRenderManager().SetCurrentCamera(&blind);
    EXPECT_EQ(terrain.GetTerrainRendererDontCreate(), nullptr);
    GetRenderManager().SetCurrentCamera(nullptr);
    EXPECT_EQ(terrain.GetRenderers().size(), 1u);
    EXPECT_NE(RendererFor(terrain, blind), nullptr);
    EXPECT_EQ(terrain.GetRenderers().size(), 2u);

    // Lightmap changes reach every set.
    terrain.SetLightmapIndex(8, Terrain::kLightmapBaked);
    terrain.SetLightmapST(Vector4f(1, 1, 0.25f, 0), Terrain::kLightmapRealtime);
    for (const Terrain::Renderer& set : terrain.GetRenderers())
    {
        EXPECT_EQ(set.terrain->GetLightmapIndex(0), 8);
        EXPECT_EQ(set.details->GetLightmapIndex(0), 8);
        EXPECT_EQ(set.details->GetLightmapIndex(1), 5);
        // The dynamic rectangle set earlier still applies: scales 1 × 2 and 1 × 4, offsets 0.25 +
        // 1 × 0.25 = 0.5 and 0 + 1 × 0.5 = 0.5.
        EXPECT_EQ(set.terrain->GetLightmapST(1), Vector4f(2, 4, 0.5f, 0.5f));
        EXPECT_EQ(set.details->GetLightmapST(1), Vector4f(2, 4, 0.5f, 0.5f));
    }

    // Without data there is nothing to draw.
    Terrain& empty = MakeTerrain(nullptr, true, "Empty");
    EXPECT_EQ(RendererFor(empty, seeing), nullptr);
    EXPECT_TRUE(empty.GetRenderers().empty());
}

TEST_F(TerrainComponentTest, SetsUnusedForMoreThanAHundredFramesAreCollected)
{
    TerrainData* data = MakeData();
    Terrain& terrain = MakeTerrain(data);
    Camera& camera = MakeCamera();
    // A set goes once its age passes 100, so 100 is kept and 101 is not. The last two rows cross
    // the wrap of the frame counter: 0xFFFFFFF0 is 16 frames before zero, so at frame 10 the age
    // is 26 and at frame 90 it is 106.
    struct Case
    {
        int lastUsed;
        int now;
        bool kept;
    } cases[] = {{0, 100, true}, {0, 101, false}, {50, 60, true}, {(int)0xFFFFFFF0u, 10, true},
                 {(int)0xFFFFFFF0u, 90, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.lastUsed << " → " << c.now);
        Terrain::Renderer* entry = RendererFor(terrain, camera);
        ASSERT_NE(entry, nullptr);
        // Overwrites the stamp that RendererFor has just made, which gives the set the age the row
        // asks for.
        entry->lastUsedFrame = c.lastUsed;
        m_Time->SetFrameCount(c.now);
        terrain.GarbageCollectRenderers();
        EXPECT_EQ(terrain.GetRenderers().size(), c.kept ? 1u : 0u);
        // Drops a set that was kept, so each row starts with a new one.
        terrain.Flush();
    }

    // Of three cameras the destroyed one's set goes; the others keep their order.
    m_Time->SetFrameCount(5);
    Camera& second = MakeCamera();
    Camera& third = MakeCamera();
    for (Camera* c : {&camera, &second, &third})
        ASSERT_NE(RendererFor(terrain, *c), nullptr);
    // This test destroys the camera itself, so its object leaves the fixture's list first;
    // otherwise TearDown would reach an object that no longer exists.
    m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), &second.GetGameObject()));
    DestroyCamera(second);
    terrain.GarbageCollectRenderers();
    ASSERT_EQ(terrain.GetRenderers().size(), 2u);
    EXPECT_EQ(terrain.GetRenderers()[0].camera.GetInstanceID(), camera.GetInstanceID());
    EXPECT_EQ(terrain.GetRenderers()[1].camera.GetInstanceID(), third.GetInstanceID());
}

TEST_F(TerrainComponentTest, ChangeFlagsReloadFlushOrWait)
{
    // Flag 16 drops the dirty patches at once and stays pending. Flag 8 throws away the sets and
    // clears all the flags, also those that came with it. Flags 1 and 2 wait for FlushDirty. In
    // rows that flush, dirtyDropped is not looked at, since no cache is left.
    struct Case
    {
        int flags;
        bool dirtyDropped; // the dirty patch left every set's cache
        bool flushed;
        int dirtyAfter;
    } cases[] = {{16, true, false, 16}, {8, false, true, 0}, {8 | 16, true, true, 0}, {1 | 2, false, false, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags);
        TerrainData* data = MakeData();
        Terrain& terrain = MakeTerrain(data);
        Camera& a = MakeCamera();
        Camera& b = MakeCamera();
        size_t before = 0;
        // Two cameras give two sets with separate caches, so the change has to reach both.
        for (Camera* camera : {&a, &b})
        {
            Terrain::Renderer* entry = RendererFor(terrain, *camera);
            ASSERT_NE(entry, nullptr);
            DrawDetails(*entry, *camera);
            before = CachedPatches(*entry);
        }
        // 16 patches in 2 render modes. The rows rely on a full cache, since a patch that was
        // never cached could not be seen to leave it.
        ASSERT_EQ(before, 32u);
        data->GetDetailDatabase().SetPatchDirty(1, 2, true);
        std::vector<DetailRenderer*> details;
        for (const Terrain::Renderer& entry : terrain.GetRenderers())
            details.push_back(entry.details);
        // Through the data, as its users hear of changes.
        data->NotifyUsers((TerrainData::ChangedFlags)c.flags);
        EXPECT_EQ(terrain.GetDirtyFlags(), c.dirtyAfter);
        if (c.flushed)
        {
            EXPECT_TRUE(terrain.GetRenderers().empty());
            continue;
        }
        ASSERT_EQ(terrain.GetRenderers().size(), 2u);
        // One dirty patch accounts for two entries, its grass and its lit quads, so the count
        // falls from 32 to 30.
        for (const Terrain::Renderer& entry : terrain.GetRenderers())
            EXPECT_EQ(CachedPatches(entry), c.dirtyDropped ? before - 2 : before);
    }
}

TEST_F(TerrainComponentTest, FlushDirtyRunsTheReloadsOfTheFlags)
{
    // Flag 4 recomputes the patch errors and leaves the details alone, flag 1 does both, and flag
    // 2 does neither. In every row the flags end up cleared and the set itself remains.
    struct Case
    {
        int flags;
        bool errorReloaded;
        bool detailsReloaded;
    } cases[] = {{4, true, false}, {2, false, false}, {1, true, true}, {0, false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags);
        TerrainData* data = MakeData();
        Terrain& terrain = MakeTerrain(data);
        Camera& camera = MakeCamera();
        Terrain::Renderer* entry = RendererFor(terrain, camera);
        ASSERT_NE(entry, nullptr);
        DrawDetails(*entry, camera);
        QuadTreeNode* root = entry->terrain->GetRootNode();
        ASSERT_NE(root, nullptr);
        // A marker: if it is still there after FlushDirty, the errors were not recomputed.
        root->maxError = -7.0f;
        terrain.OnTerrainChanged((TerrainData::ChangedFlags)c.flags);
        terrain.FlushDirty();
        EXPECT_EQ(terrain.GetDirtyFlags(), 0);
        ASSERT_EQ(terrain.GetRenderers().size(), 1u);
        // Fetched again because a reload may replace the nodes, which would leave the earlier
        // pointer dangling.
        root = terrain.GetRenderers()[0].terrain->GetRootNode();
        EXPECT_EQ(root->maxError != -7.0f, c.errorReloaded);
        // Nothing draws between the reload and this check, so an empty cache means that the
        // details were reloaded.
        EXPECT_EQ(CachedPatches(terrain.GetRenderers()[0]) == 0, c.detailsReloaded);
    }

    // Data gone: the sets go.
    TerrainData* doomed = MakeData();
    Terrain& terrain = MakeTerrain(doomed);
    Camera& camera = MakeCamera();
    ASSERT_NE(RendererFor(terrain, camera), nullptr);
    // The data is destroyed by hand below, so it leaves both lists first; TearDown would otherwise
    // clean up and destroy it a second time.
    m_Data.erase(std::find(m_Data.begin(), m_Data.end(), doomed));
    m_Assets.erase(std::find(m_Assets.begin(), m_Assets.end(), doomed));
    doomed->GetDetailDatabase().MainThreadCleanup();
    DestroySingleObject(doomed);
    // No change flag is pending here. The missing data alone is the reason for dropping the sets.
    terrain.FlushDirty();
    EXPECT_TRUE(terrain.GetRenderers().empty());
}

TEST_F(TerrainComponentTest, LightmapIndicesAreCheckedAndShifted)
{
    Terrain& terrain = MakeTerrain(nullptr, false);
    const char* const kMessage = "Lightmap index must be less than 65535";
    // -1 is accepted silently as another way to write 65535. Other values outside 0 to 65535 are
    // stored as 65535, so they end up as no lightmap, and log the message.
    struct Case
    {
        int index;
        int stored;
        bool message;
    } cases[] = {{65535, 65535, false}, {0, 0, false},      {65536, 65535, true}, {-2, 65535, true},
                 {-1, 65535, false},    {1234, 1234, false}, {INT32_MIN, 65535, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        // Starts from a valid index, so a call that stored nothing would leave 7 and be noticed.
        terrain.SetLightmapIndex(7, Terrain::kLightmapRealtime);
        // Capturing starts after the setup call, so only the call under test can contribute lines.
        LogCapture log;
        terrain.SetLightmapIndex(c.index, Terrain::kLightmapRealtime);
        EXPECT_EQ(terrain.GetLightmapIndex(Terrain::kLightmapRealtime), c.stored);
        EXPECT_EQ(log.HasError(kMessage), c.message);
        EXPECT_EQ(log.Lines().size(), c.message ? 1u : 0u);
    }

    // A terrain without a lightmap stays without one, whatever the offset. 65534 + 3 = 65537 is
    // out of range, so it becomes 65535 with the message, and the last row adds an offset whose
    // sum no longer fits in a 32-bit int.
    struct Shift
    {
        int from;
        int offset;
        int to;
        bool message;
    } shifts[] = {{2, 3, 5, false},  {65535, 3, 65535, false},         {65534, 3, 65535, true},
                  {4, -4, 0, false}, {65534, INT32_MAX, 65535, true}};
    for (const Shift& s : shifts)
    {
        SCOPED_TRACE(testing::Message() << s.from << " + " << s.offset);
        terrain.SetLightmapIndex(s.from, Terrain::kLightmapBaked);
        LogCapture log;
        terrain.ShiftLightmapIndex(s.offset);
        EXPECT_EQ(terrain.GetLightmapIndex(Terrain::kLightmapBaked), s.to);
        EXPECT_EQ(log.HasError(kMessage), s.message);
    }

    // Equal scale-offsets change nothing in the sets.
    TerrainData* data = MakeData();
    terrain.SetTerrainData(PPtr<TerrainData>(data));
    terrain.GetGameObject().Activate();
    Camera& camera = MakeCamera();
    Terrain::Renderer* entry = RendererFor(terrain, camera);
    ASSERT_NE(entry, nullptr);
    // Written straight into the renderer, behind the component's back. If setting an equal value
    // still pushed it to the sets, the nines would be overwritten.
    entry->terrain->SetLightmapST(0, Vector4f(9, 9, 9, 9));
    terrain.SetLightmapST(terrain.GetLightmapST(Terrain::kLightmapBaked), Terrain::kLightmapBaked);
    EXPECT_EQ(entry->terrain->GetLightmapST(0), Vector4f(9, 9, 9, 9));
    terrain.SetLightmapST(Vector4f(1, 1, 0, 0.5f), Terrain::kLightmapBaked);
    EXPECT_EQ(entry->terrain->GetLightmapST(0), Vector4f(1, 1, 0, 0.5f));
}

TEST_F(TerrainComponentTest, BoundsAndTheProxyMesh)
{
    TerrainData* data = MakeData();
    Terrain& terrain = MakeTerrain(data);
    terrain.GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(10, 2, -5));
    EXPECT_EQ(terrain.GetPosition(), Vector3f(10, 2, -5));
    const AABB local = data->GetHeightmap().GetBounds();
    const AABB world = terrain.GetWorldAABB();
    // The position moves the centre and leaves the extent as it is; this test sets no rotation or
    // scale.
    EXPECT_EQ(world.m_Center, local.m_Center + Vector3f(10, 2, -5));
    EXPECT_EQ(world.m_Extent, local.m_Extent);
    EXPECT_EQ(m_Manager.GetWorldAABB(static_cast<Korva::Component*>(&terrain)).m_Center, world.m_Center);
    Terrain& empty = MakeTerrain(nullptr, true, "Empty");
    empty.GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(1, 2, 3));
    EXPECT_EQ(empty.GetWorldAABB().m_Center, Vector3f(1, 2, 3));
    // Without data the box shrinks to a point at the terrain's position, so callers still get a
    // usable place.
    EXPECT_EQ(empty.GetWorldAABB().m_Extent, Vector3f::zero);
    EXPECT_EQ(terrain.TryGetSplatBaseMaterial(), nullptr);

    Mesh* mesh = terrain.GetEnlightenProxyMesh();
    ASSERT_NE(mesh, nullptr);
    // The mesh is built on the first request and then kept, so repeated requests cost nothing and
    // return the same object.
    EXPECT_EQ(terrain.GetEnlightenProxyMesh(), mesh);
    EXPECT_EQ(mesh->GetHideFlags(), 61);
    ASSERT_EQ(mesh->GetVertexCount(), 4u);
    EXPECT_EQ(mesh->GetAvailableChannels(), 9u);
    Vector3f positions[4];
    mesh->ExtractVertexArray(positions);
    float uvs[8];
    mesh->ExtractUvArray(0, uvs, 2);
    // A unit square in the ground plane with y at 0. Each vertex's texture coordinates equal its x
    // and z, so one list of corners checks both.
    const Vector3f expected[4] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 1), Vector3f(1, 0, 1)};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(positions[i], expected[i]) << i;
        EXPECT_EQ(uvs[2 * i], expected[i].x) << i;
        EXPECT_EQ(uvs[2 * i + 1], expected[i].z) << i;
    }
    ASSERT_EQ(mesh->GetSubMeshCount(), 1u);
    Mesh::TemporaryIndexContainer indices(kMemTempAlloc);
    ASSERT_TRUE(mesh->AppendTriangles(indices, 0));
    // The two triangles share the edge between vertices 1 and 2 and wind the same way, so both
    // face the same side.
    EXPECT_EQ(std::vector<uint32_t>(indices.begin(), indices.end()), (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));

    // Taken before the cleanup, because the mesh pointer is no longer valid afterwards.
    const int meshID = mesh->GetInstanceID();
    terrain.MainThreadCleanup();
    EXPECT_EQ(Object::IDToPointer(meshID), nullptr);
    EXPECT_EQ(terrain.GetEnlightenProxyMeshDontCreate(), nullptr);
}
