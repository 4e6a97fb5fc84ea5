// GI albedo and emission of a quad drawn with the lit shader's meta pass on Mesa's real OpenGL ES context.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/GI/GIEnvironmentData.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/GI/AlbedoRenderer.h"
#include "Runtime/GI/Enlighten/AlbedoUpdates.h"
#include "Runtime/GI/Enlighten/EnlightenRuntimeManager.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Shaders/ColorSpaceConversion.h"
#include "Runtime/GI/GIDataFiles.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/LitShader.h"
#include "Tools/DataBuilder/MaterialWriter.h"
#include "Tools/DataBuilder/TerrainShaders.h"
#include "Tools/DataBuilder/TerrainWriter.h"

#include "BuiltDataTestSupport.h"
#include "LogCapture.h"
#include "GLESDrawSupport.h"
#include "../../Runtime/Terrain/RecordingTerrainManager.h"
#include "SixSidedSkyboxShader.h"

namespace
{
// Edge of the square device and of the rendered images, in texels. The checks of a single texel
// use kSize * 8 + column, which is row 8 of 16.
const int kSize = 16;


// Fixture whose device and red emissive material are shared by the whole suite and set up once,
// while the quads belong to the single test. A test that changes shared state, such as a manager
// or the default material, has to put it back itself.
class GIAlbedoDraw : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        builttest::InitializeBuilderRuntimeOnce();
        s_Folder = builttest::MakeTempFolder("korva_gi_albedo");
        ASSERT_FALSE(s_Folder.empty());
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
        // The caps from before the start are kept in s_SavedCaps, and TearDownTestSuite hands them
        // to StopDevice.
        s_Device = drawtest::StartDevice(kSize, kSize, s_SavedCaps);
        ASSERT_NE(s_Device, nullptr);
        // The manager is made only when there is none. s_OwnBuffers remembers that, so the
        // teardown does not clean up a manager that somebody else created.
        if (GetRenderBufferManagerPtr() == nullptr)
        {
            RenderBufferManager::InitRenderBufferManager();
            s_OwnBuffers = true;
        }
        {
            // The builder lives in its own block and its objects are destroyed before anything is
            // loaded, so the tests work with the material read from the file and not with the one
            // built here.
            DataBuilder builder;
            BuiltFile& file = builder.AddFile("gi");
            MaterialContent red;
            red.name = "Red";
            red.shader = BuildLitShader(file);
            ASSERT_NE(red.shader, nullptr);
            red.colors.emplace_back("_Color", ColorRGBAf(1.0f, 0.0f, 0.0f, 1.0f));
            red.lightmapFlags = 1; // realtime emissive
            red.colors.emplace_back("_EmissionColor", ColorRGBAf(0.0f, 0.5f, 1.0f, 1.0f));
            ASSERT_NE(BuildMaterial(file, red), nullptr);
            ASSERT_TRUE(builder.WriteFiles(s_Folder));
            builder.DestroyObjects();
        }
        s_Path = s_Folder + "/gi";
        // The material is the second object of the file: BuildLitShader runs before BuildMaterial.
        // This local ID depends on that order.
        s_Material = Load<Korva::Material>(2);
        ASSERT_NE(s_Material, nullptr);
    }

    static void TearDownTestSuite()
    {
        // The loaded objects, the render buffers and the default shader go while the device still
        // runs. The folder is removed last, after the loaded file has been unloaded.
        builttest::DestroyLoadedAndUnload(s_Loaded, s_Path);
        if (s_OwnBuffers)
            RenderBufferManager::CleanupRenderBufferManager();
        Shader::UnloadDefaultViresholdShader();
        drawtest::StopDevice(s_Device, s_SavedCaps);
        builttest::RemoveFolder(s_Folder);
    }

    // Turns a local ID of the built file into an object: the persistent manager maps path and ID
    // to an instance ID, and the PPtr resolves that to a pointer. The instance ID goes into
    // s_Loaded, from which TearDownTestSuite destroys what was loaded. s_Path must be set before
    // the call.
    template<class T>
    static T* Load(int64_t localID)
    {
        const int id = GetPersistentManager().GetInstanceIDFromPathAndFileID(s_Path.c_str(), localID);
        s_Loaded.push_back(id);
        PPtr<T> pointer;
        pointer.SetInstanceID(id);
        return pointer;
    }

    // A failed ASSERT leaves SetUpTestSuite early with s_Material still null. This check ends a
    // test before its body would dereference it.
    void SetUp() override { ASSERT_NE(s_Material, nullptr); }

    // Game objects go before the meshes, since their mesh filters refer to them.
    void TearDown() override
    {
        for (Korva::GameObject* gameObject : m_GameObjects)
            DestroyObjectHighLevel(gameObject);
        for (Mesh* mesh : m_Meshes)
            DestroySingleObject(mesh);
    }

    // A quad whose lightmap coordinates cover [0, right] × [0, 1].
    AlbedoRendererObject AddQuad(float right)
    {
        Mesh* mesh = CreateObjectFromCode<Mesh>();
        // Recorded right after creation, so TearDown destroys the mesh even when an ASSERT ends
        // the test early.
        m_Meshes.push_back(mesh);
        const Vector3f positions[4] = { Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 1, 0), Vector3f(0, 1, 0) };
        // The positions always span the unit square and only these coordinates depend on `right`.
        // With 0.5 the quad fills columns 0 to 7 of a 16 texel wide image, with 1 the whole image.
        const Vector2f uvs[4] = { Vector2f(0, 0), Vector2f(right, 0), Vector2f(right, 1), Vector2f(0, 1) };
        const Vector3f normals[4] = { Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1) };
        mesh->SetVertices(positions, 4);
        mesh->SetNormals(normals, 4);
        // Channel 1 holds the coordinates that the calls with kGIRenderStaticLightmapUVs unwrap
        // the quad by.
        mesh->SetUv(1, uvs, 4);
        const uint16_t indices[6] = { 0, 1, 2, 0, 2, 3 };
        mesh->SetSubMeshCount(1);
        mesh->SetIndices(indices, 6, 0, kPrimitiveTriangles);
        Korva::GameObject& gameObject =
            CreateGameObjectWithHideFlags("GI quad", true, 0, "Transform", "MeshFilter", "MeshRenderer", nullptr);
        m_GameObjects.push_back(&gameObject);
        gameObject.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh));
        MeshRenderer* renderer = gameObject.QueryComponent<MeshRenderer>();
        renderer->SetMaterialCount(1);
        renderer->SetMaterial(PPtr<Korva::Material>(s_Material), 0);
        AlbedoRendererObject object;
        object.instanceID = renderer->GetInstanceID();
        // Scale (1, 1) and offset (0, 0) leave the lightmap coordinates as they are.
        object.lightmapST = Vector4f(1, 1, 0, 0);
        return object;
    }

    static void Save(const std::vector<ColorRGBA32>& pixels, int width, int height, const char* name)
    {
        // ImageReference takes a pointer to writable bytes while `pixels` is const, hence the
        // copy. A row is width * 4 bytes without padding.
        std::vector<ColorRGBA32> copy = pixels;
        ImageReference image(width, height, width * 4, kTexFormatRGBA32, reinterpret_cast<uint8_t*>(copy.data()));
        EXPECT_TRUE(ConvertImageToPNGFile(image, KorvaStr((std::string(KORVA_TEST_OUTPUT_DIR) + "/" + name).c_str())));
    }

    static std::string s_Folder;
    static std::string s_Path;
    static std::vector<int> s_Loaded;
    static GraphicsCaps s_SavedCaps;
    static GfxDeviceGLES* s_Device;
    static Korva::Material* s_Material;
    static bool s_OwnBuffers;
    std::vector<Korva::GameObject*> m_GameObjects;
    std::vector<Mesh*> m_Meshes;
};

std::string GIAlbedoDraw::s_Folder;
std::string GIAlbedoDraw::s_Path;
std::vector<int> GIAlbedoDraw::s_Loaded;
GraphicsCaps GIAlbedoDraw::s_SavedCaps;
GfxDeviceGLES* GIAlbedoDraw::s_Device = nullptr;
Korva::Material* GIAlbedoDraw::s_Material = nullptr;
bool GIAlbedoDraw::s_OwnBuffers = false;
}

TEST_F(GIAlbedoDraw, MetaPassGivesAlbedoAndEmission)
{
    // The index is -1 for a material without a meta pass, and the quad would then be drawn with
    // the default material instead of this one.
    ASSERT_GE(GetMetaShaderPassIndex(*s_Material), 0);
    dynamic_array<AlbedoRendererObject> objects(kMemTempAlloc);
    objects.push_back(AddQuad(1.0f));
    std::vector<ColorRGBA32> albedo(kSize * kSize);
    // The two zeros after the output pointer are the numbers of dilations and of halvings, so the
    // image comes back at the size it is rendered at.
    ASSERT_TRUE(RenderAlbedo(kSize, kSize, objects, albedo.data(), 0, 0, kGIRenderStaticLightmapUVs, false, nullptr));
    Save(albedo, kSize, kSize, "gi_albedo.png");
    // Red, limited to the maximum output value 0.97.
    for (int i = 0; i < kSize * kSize; ++i)
    {
        // 0.97 x 255 = 247.35, so full red ends at 247 and not at 255.
        ASSERT_NEAR(247, albedo[i].r, 2) << i;
        ASSERT_NEAR(0, albedo[i].g, 2) << i;
        ASSERT_EQ(255, albedo[i].a) << i;
    }

    std::vector<ColorRGBA32> emission(kSize * kSize);
    // The material is flagged as realtime emissive, so the realtime bit has to be among the flags
    // for the quad to be drawn.
    ASSERT_TRUE(RenderEmissive(kSize, kSize, objects, emission.data(), 0, 0,
                               kGIRenderStaticLightmapUVs | kGIRenderRealtimeEmissive, false, nullptr));
    Save(emission, kSize, kSize, "gi_emission.png");
    EXPECT_NEAR(0, emission[kSize * 8 + 8].r, 2);
    // _EmissionColor is (0, 0.5, 1), and 0.5 x 255 = 127.5 gives 128. The blue of 255 shows that
    // the albedo limit of 0.97 does not apply to emission.
    EXPECT_NEAR(128, emission[kSize * 8 + 8].g, 3);
    EXPECT_NEAR(255, emission[kSize * 8 + 8].b, 2);

    // Neither emissive bit: nothing drawn.
    std::vector<ColorRGBA32> none(kSize * kSize, ColorRGBA32(9, 9, 9, 9));
    // The call still succeeds when nothing is drawn. The buffer starts filled with 9, so the zeros
    // below prove that the image was written and not left alone.
    ASSERT_TRUE(RenderEmissive(kSize, kSize, objects, none.data(), 0, 0, kGIRenderStaticLightmapUVs, false, nullptr));
    for (const ColorRGBA32& pixel : none)
        ASSERT_EQ(ColorRGBA32(0, 0, 0, 0), pixel);
}

TEST_F(GIAlbedoDraw, DilationGrowsAHalfQuadBeforeHalving)
{
    dynamic_array<AlbedoRendererObject> objects(kMemTempAlloc);
    objects.push_back(AddQuad(0.5f));
    // Rendered at 2w × 2h, dilated twice, halved once.
    std::vector<ColorRGBA32> plain(kSize * kSize);
    ASSERT_TRUE(RenderAlbedo(kSize, kSize, objects, plain.data(), 0, 0, kGIRenderStaticLightmapUVs, false, nullptr));
    int covered = 0;
    // One row is enough, since the quad spans the full height. Texel centres lie at (x + 0.5) /
    // 16, which is below 0.5 for x = 0 to 7.
    for (int x = 0; x < kSize; ++x)
        covered += plain[x].a != 0 ? 1 : 0;
    EXPECT_EQ(kSize / 2, covered);

    std::vector<ColorRGBA32> out(kSize * kSize / 4);
    // The size passed in is the one before halving: 16 x 16 is rendered and 8 x 8 texels come out,
    // so `out` holds a quarter of the texels.
    ASSERT_TRUE(RenderAlbedo(kSize, kSize, objects, out.data(), 2, 1, kGIRenderStaticLightmapUVs, true, nullptr));
    Save(out, kSize / 2, kSize / 2, "gi_albedo_dilated.png");
    // 8 + 2 columns lit before halving: 5 of 8 after.
    int grown = 0;
    for (int x = 0; x < kSize / 2; ++x)
        grown += out[x].a != 0 ? 1 : 0;
    // Columns 0 to 9 pair up into columns 0 to 4. Without dilation the count would be 4, and
    // dilating after the halving would give 4 + 2 = 6, so the number also proves the order.
    EXPECT_EQ(5, grown);
}

TEST_F(GIAlbedoDraw, SkyboxEnvironmentFacesFollowThePassMap)
{
    // The test installs render settings of its own, so the skybox and ambient values it sets do
    // not reach the previous ones, which are put back at the end.
    RenderSettings* settings =
        static_cast<RenderSettings*>(Object::Produce(ClassID(RenderSettings), 0, kMemBaseObject, kCreateObjectDefault));
    settings->Reset();
    Object* previous = GetManagerFromContext(ManagerContext::kRenderSettings);
    SetManagerPtrInContext(ManagerContext::kRenderSettings, settings);
    Shader* shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
    shader->SetScript(KorvaStr(kSixSidedShader));
    ASSERT_TRUE(shader->IsSupported());
    Korva::Material* skybox = Korva::Material::CreateMaterial(*shader, 0);
    settings->SetSkyboxMaterial(PPtr<Korva::Material>(skybox));
    settings->SetAmbientMode(0);
    settings->SetAmbientIntensity(1.0f);

    const int size = 8;
    // Six faces of 8 x 8 texels with four floats each. No expected value is negative, so a texel
    // that was never written fails the checks.
    std::vector<float> cube((size_t)6 * size * size * 4, -1.0f);
    EXPECT_TRUE(GenerateEnvironmentData(size, cube.data()));
    // Face i (+X, -X, +Y, -Y, +Z, -Z) is drawn with pass 2, 3, 4, 5, 0, 1.
    const float expected[6][3] = { { 0, 0, 1 }, { 1, 1, 0 }, { 0, 1, 1 }, { 1, 0, 1 }, { 1, 0, 0 }, { 0, 1, 0 } };
    for (int face = 0; face < 6; ++face)
    {
        // Texel (4, 4) of the face. For face 1 that is 64 + 4 * 8 + 4 = 100, so its red is at
        // float 400.
        const float* centre = &cube[((size_t)face * size * size + (size / 2) * size + size / 2) * 4];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(expected[face][c], centre[c], 0.01f) << "face " << face << " channel " << c;
        EXPECT_EQ(1.0f, centre[3]) << face;
    }
    // Generating the faces draws on the device, and the frame must be closed again when the call
    // returns.
    EXPECT_FALSE(GetGfxDevice().GetInsideFrame());

    // The skybox is detached and the previous settings are back in the context before the objects
    // are destroyed, so neither keeps a reference to a destroyed object.
    settings->SetSkyboxMaterial(PPtr<Korva::Material>());
    SetManagerPtrInContext(ManagerContext::kRenderSettings, previous);
    DestroySingleObject(settings);
    DestroySingleObject(skybox);
    DestroySingleObject(shader);
    // The generator keeps its vertex buffers beyond a single call. They are released here while
    // the suite's device is still running.
    SkyboxGenerator::ReleaseSkyboxVertexBuffers();
}

TEST_F(GIAlbedoDraw, ChartMaskStopsDilationAtTheChartBorder)
{
    // The left half quad is chart 0, the right half of the square chart 1: two dilations stay in chart 0.
    dynamic_array<AlbedoRendererObject> objects(kMemTempAlloc);
    objects.push_back(AddQuad(0.5f));
    ChartMask* mask = ChartMask::Create(kSize, kSize);
    ASSERT_NE(mask, nullptr);
    // The column is i mod 16: texel 23 is column 7 and gets chart 0, texel 24 is column 8 and gets
    // chart 1.
    for (int i = 0; i < kSize * kSize; ++i)
        mask->data[i] = (i % kSize) < kSize / 2 ? 0 : 1;
    std::vector<ColorRGBA32> out(kSize * kSize);
    // There is no halving here, so the output has the mask's resolution and its columns can be
    // compared with the charts directly.
    ASSERT_TRUE(RenderAlbedo(kSize, kSize, objects, out.data(), 2, 0, kGIRenderStaticLightmapUVs, true, mask));
    // The mask is given up through Release and is not needed after the rendering.
    mask->Release();
    Save(out, kSize, kSize, "gi_albedo_chart_mask.png");
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            // Without the mask two dilations would also fill columns 8 and 9, as in the half quad
            // test above. With it the colour ends exactly at column 7.
            if (x < kSize / 2)
                ASSERT_NEAR(247, out[y * kSize + x].r, 2) << x << ", " << y;
            else
                ASSERT_EQ(ColorRGBA32(0, 0, 0, 0), out[y * kSize + x]) << x << ", " << y;
        }
}

TEST_F(GIAlbedoDraw, MaterialWithoutMetaPassFallsBackToTheDefaultMaterial)
{
    // A material whose shader has no meta pass.
    Shader* plain = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
    plain->SetScript(KorvaStr("Shader \"Test/NoMeta\" { SubShader { Pass { Color (0, 0, 1, 1) } } }"));
    ASSERT_TRUE(plain->IsSupported());
    Korva::Material* noMeta = Korva::Material::CreateMaterial(*plain, 0);
    ASSERT_EQ(-1, GetMetaShaderPassIndex(*noMeta));
    dynamic_array<AlbedoRendererObject> objects(kMemTempAlloc);
    objects.push_back(AddQuad(1.0f));
    // AddQuad gave the renderer the suite's red material. The renderer is looked up again from the
    // instance ID to replace it.
    MeshRenderer* renderer = static_cast<MeshRenderer*>(GetRendererFromInstanceId(objects[0].instanceID));
    ASSERT_NE(renderer, nullptr);
    renderer->SetMaterial(PPtr<Korva::Material>(noMeta), 0);

    // The default material has no meta pass either (without a default shader it is made with the plain one): the
    // console line, and nothing drawn.
    Shader* previousDefault = Shader::GetDefault();
    // The default shader is set just for the creation of the default material and put back at
    // once, so that `plain` does not stay the default after it is destroyed.
    if (previousDefault == nullptr)
        Shader::SetDefault(plain);
    Korva::Material* fallback = Korva::Material::GetDefaultDiffuseMaterial();
    Shader::SetDefault(previousDefault);
    ASSERT_NE(fallback, nullptr);
    // Remembered because the shader of the default material is replaced below and has to be
    // restored.
    Shader* defaultShader = fallback->GetShader();
    ASSERT_EQ(-1, GetMetaShaderPassIndex(*fallback));
    std::vector<ColorRGBA32> out(kSize * kSize, ColorRGBA32(9, 9, 9, 9));
    {
        // The capture covers the one call, so the message found must come from this rendering.
        LogCapture log;
        ASSERT_TRUE(RenderAlbedo(kSize, kSize, objects, out.data(), 0, 0, kGIRenderStaticLightmapUVs, false, nullptr));
        bool printed = false;
        for (const LogCapture::Line& line : log.Lines())
            printed |= line.text.find("GI: material does not have Meta pass, and could not find default material. "
                                      "Object will not be affecting GI.") != std::string::npos;
        EXPECT_TRUE(printed);
    }
    EXPECT_EQ(ColorRGBA32(0, 0, 0, 0), out[kSize * 8 + 8]);

    // With a meta pass on the default material the quad takes the default material's colour.
    fallback->SetShader(s_Material->GetShader());
    Vireshold::FastPropertyName color;
    color.Init("_Color");
    fallback->SetColor(color, ColorRGBAf(0.0f, 1.0f, 0.0f, 1.0f));
    ASSERT_TRUE(RenderAlbedo(kSize, kSize, objects, out.data(), 0, 0, kGIRenderStaticLightmapUVs, false, nullptr));
    Save(out, kSize, kSize, "gi_albedo_fallback.png");
    EXPECT_NEAR(0, out[kSize * 8 + 8].r, 2);
    EXPECT_NEAR(247, out[kSize * 8 + 8].g, 2);
    EXPECT_EQ(255, out[kSize * 8 + 8].a);

    // If the default material was made with `plain`, it gets no shader back, because `plain` is
    // destroyed below and the material would otherwise point to it.
    fallback->SetShader(defaultShader != plain ? defaultShader : nullptr);
    // The renderer lets go of noMeta before that is destroyed, and the material goes before its
    // shader.
    renderer->SetMaterial(PPtr<Korva::Material>(s_Material), 0);
    DestroySingleObject(noMeta);
    DestroySingleObject(plain);
}

// A GI system whose one renderer is the red quad: its albedo image is rendered through the scene's GI mapping, its
// emissive image zeroed or, on a fast update, filled with the linear colour.
TEST_F(GIAlbedoDraw, UpdateAlbedoOfAMappedSystemAndFastEmissive)
{
    // A manager that exists already is used and left in place. One created here is cleaned up at
    // the end.
    const bool ownManager = !EnlightenRuntimeManager::IsAvailable();
    if (ownManager)
        EnlightenRuntimeManager::InitializeClass();
    EnlightenRuntimeManager& manager = *EnlightenRuntimeManager::Get();
    LightmapSettings* lightmaps = CreateObjectFromCode<LightmapSettings>();
    Object* previousLightmaps = GetManagerFromContext(ManagerContext::kLightmapSettings);
    SetManagerPtrInContext(ManagerContext::kLightmapSettings, lightmaps);

    const AlbedoRendererObject quad = AddQuad(1.0f);
    const Vector2f uvs[4] = { Vector2f(0, 0), Vector2f(1, 0), Vector2f(1, 1), Vector2f(0, 1) };
    // AddQuad fills channel 1 alone. Channel 2 gets the same full square, so the quad covers the
    // whole image whichever of the two is read.
    m_Meshes.back()->SetUv(2, uvs, 4);
    const Geo::GeoGuid guid = Geo::GeoGuid::Create(0x51, 0, 0, 1);
    Hash128 hash;
    hash.u64[0] = 0x5151;
    EnlightenSceneMapping& mapping = lightmaps->GetEnlightenSceneMapping();
    EnlightenRendererInformation info;
    info.renderer.SetInstanceID(quad.instanceID);
    // The index of the system in the list filled below, where this test's system is the first and
    // only entry.
    info.systemId = 0;
    mapping.GetRenderers().push_back(info);
    EnlightenSystemInformation system;
    system.rendererSize = 1;
    // A system carries two hashes: the input hash matches the GUID that UpdateAlbedo is called
    // with, the radiosity hash is the key of its data in the manager.
    system.inputSystemHash = GuidToHash128(guid);
    system.radiositySystemHash = hash;
    mapping.GetSystems().push_back(system);
    // Comes after both lists are filled, as the tables link their entries.
    mapping.BuildRemapTables();
    SystemCoreData& data = manager.m_RadiosityData.m_Systems[hash];
    data.radiosityCore = Enlighten::CreateRadSystemCore(1, 1);
    // The system's size sets the size of the image: half of kSize, so 8 x 8 texels.
    data.radiosityCore->m_AlbedoWidth = kSize / 2;
    data.radiosityCore->m_AlbedoHeight = kSize / 2;
    // UpdateAlbedo receives just the GUID. This entry leads from it to the hash, and the hash to
    // the data above.
    manager.m_SystemHashByGuid[guid] = hash;

    ASSERT_TRUE(UpdateAlbedo(guid, false, false));
    // Evaluated from left to right: 16 / 2 * 16 / 2 = 64 texels.
    const int texels = kSize / 2 * kSize / 2;
    std::vector<ColorRGBA32> albedo(texels);
    // A copy, because it is compared with the albedo again after the fast emissive update.
    std::memcpy(albedo.data(), data.GetAlbedoTextureData(), texels * 4);
    Save(albedo, kSize / 2, kSize / 2, "gi_update_albedo.png");
    for (int i = 0; i < texels; ++i)
    {
        ASSERT_NEAR(247, albedo[i].r, 2) << i;
        ASSERT_NEAR(0, albedo[i].g, 2) << i;
        ASSERT_EQ(255, albedo[i].a) << i;
    }
    // The quad's material has an emission colour of (0, 0.5, 1), so these zeros do not come from a
    // black material.
    for (int i = 0; i < texels * 4; ++i)
        ASSERT_EQ(0, data.GetEmissiveTextureData()[i]) << i;

    // Green in sRGB: only the emissive image changes, to linear green, where the material data has charts.
    data.albedoMaterialData = Enlighten::CreateTextureAlbedoWorkspaceMaterialData(kSize / 2, kSize / 2, 1);
    // Every texel is assigned to entry 0 of the one material, so the fast update has charts to
    // fill.
    for (int i = 0; i < texels; ++i)
        data.albedoMaterialData->m_TexelMaterials[i] = 0;
    ASSERT_TRUE(FastUpdateEmissive(guid, &data, ColorRGBAf(0.0f, 0.5f, 0.0f, 1.0f)));
    const uint8_t* emissive = data.GetEmissiveTextureData();
    EXPECT_EQ(0, emissive[0]);
    // sRGB 0.5 is about 0.214 in linear space, so the byte is near 55. Without the conversion it
    // would be 128.
    EXPECT_NEAR(GammaToLinearSpace(0.5f) * 255.0f, emissive[1], 1.0f);
    EXPECT_EQ(0, emissive[2]);
    EXPECT_EQ(0, std::memcmp(albedo.data(), data.GetAlbedoTextureData(), texels * 4));

    manager.m_SystemHashByGuid.erase(guid);
    // `data` and `emissive` refer to contents of the radiosity data and must not be used from here
    // on.
    manager.m_RadiosityData.Clear();
    SetManagerPtrInContext(ManagerContext::kLightmapSettings, previousLightmaps);
    DestroySingleObject(lightmaps);
    if (ownManager)
        EnlightenRuntimeManager::CleanupClass();
}

namespace
{
// Draws the proxy quad by its first coordinates and writes the base texture's scale and offset as its colour.
const char kTerrainMetaVertex[] =
    "attribute highp vec4 _glesVertex;\n"
    "attribute highp vec4 _glesMultiTexCoord0;\n"
    "uniform highp mat4 glstate_matrix_mvp;\n"
    "uniform highp vec4 korva_LightmapST;\n"
    "void main() {\n"
    "    gl_Position = glstate_matrix_mvp *\n"
    "        vec4(_glesMultiTexCoord0.xy * korva_LightmapST.xy + korva_LightmapST.zw, 0.0, 1.0);\n"
    "}\n";
// The scale lands in red and green and the x offset in blue, so the image itself tells which
// values were set during the draw.
const char kTerrainMetaFragment[] = "uniform highp vec4 _MainTex_ST;\n"
                                    "void main() { gl_FragColor = vec4(_MainTex_ST.xyz, 1.0); }\n";

// Builds a shader with the same program twice, for OpenGL ES 2 and ES 3. Each text holds both
// stages, separated by the VERTEX and FRAGMENT defines, so the "fp" programs are mere headers. The
// "Meta" light mode is what makes the pass the meta pass.
std::string TerrainMetaShaderText()
{
    std::string programs;
    for (bool es3 : {false, true})
    {
        programs += es3 ? "              SubProgram \"gles3 \" {\n" : "              SubProgram \"gles \" {\n";
        programs += "                Bind \"vertex\" Vertex\n                Bind \"texcoord\" TexCoord0\n";
        programs += es3 ? "\"!!GLES3" : "\"!!GLES";
        programs += "#ifdef VERTEX\n";
        // GLSL ES 3.00 has no `attribute` keyword, so the define maps it to `in` and the vertex
        // source can be shared.
        programs += es3 ? "#version 300 es\n#define attribute in\n" : "";
        programs += std::string(kTerrainMetaVertex) + "#endif\n#ifdef FRAGMENT\n";
        // gl_FragColor does not exist in GLSL ES 3.00 either. The define sends it to a declared
        // output, and #version is repeated because each stage is compiled on its own.
        if (es3)
            programs += "#version 300 es\nout lowp vec4 korva_FragColor;\n#define gl_FragColor korva_FragColor\n";
        programs += std::string(kTerrainMetaFragment) + "#endif\n\"\n              }\n";
    }
    return "Shader \"Test/TerrainMeta\" {\n"
           "    Properties { _MainTex (\"Base\", 2D) = \"white\" {} }\n"
           "    SubShader {\n        Pass {\n            Tags { \"LightMode\" = \"Meta\" }\n"
           "            Cull Off ZTest Always ZWrite Off\n"
           "            Program \"vp\" {\n" + programs + "            }\n"
           "            Program \"fp\" { SubProgram \"gles \" { \"!!GLES\" } SubProgram \"gles3 \" { \"!!GLES3\" } }\n"
           "        }\n    }\n}\n";
}

// Hands out one splat base material for every terrain.
class SplatBaseTerrainManager : public RecordingTerrainManager
{
public:
    // Not owned: the test creates and destroys the material. Null stands for a terrain without a
    // splat base material.
    Korva::Material* splatBase = nullptr;
    Korva::Material* TryGetSplatBaseMaterial(Terrain*) override { return splatBase; }
    // Names the texture property whose scale and offset are moved to the object's part during the
    // draw.
    Vireshold::FastPropertyName GetSplatBaseMaterialTextureName() const override
    {
        Vireshold::FastPropertyName name;
        name.Init("_MainTex");
        return name;
    }
};
}

// A terrain is drawn as its proxy quad with the splat base material, the base texture moved to the object's part
// while it draws and put back afterwards; without a splat base material or a terrain manager it draws nothing.
TEST_F(GIAlbedoDraw, TerrainDrawsItsProxyMeshWithTheSplatBaseMaterial)
{
    Shader* shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
    shader->SetScript(KorvaStr(TerrainMetaShaderText().c_str()));
    ASSERT_TRUE(shader->IsSupported());
    Korva::Material* splatBase = Korva::Material::CreateMaterial(*shader, 0);
    ASSERT_EQ(0, GetMetaShaderPassIndex(*splatBase));
    Terrain* terrain =
        static_cast<Terrain*>(Object::Produce(ClassID(Terrain), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(GetTerrainFromInstanceId(terrain->GetInstanceID()), nullptr);

    // `manager` is a local object, so the previous one has to be installed again before the test
    // returns.
    ITerrainManager* previous = GetITerrainManager();
    SplatBaseTerrainManager manager;
    manager.splatBase = splatBase;
    SetITerrainManager(&manager);

    dynamic_array<AlbedoRendererObject> objects(kMemTempAlloc);
    AlbedoRendererObject object;
    object.instanceID = terrain->GetInstanceID();
    // Scale 0.5 in x without an offset puts the proxy quad on the left half of the image, columns
    // 0 to 7.
    object.lightmapST = Vector4f(0.5f, 1.0f, 0.0f, 0.0f);
    object.splatScale[0] = 0.5f;
    object.splatScale[1] = 0.25f;
    object.splatOffset[0] = 0.75f;
    object.splatOffset[1] = 0.125f;
    objects.push_back(object);
    std::vector<ColorRGBA32> out(kSize * kSize, ColorRGBA32(9, 9, 9, 9));
    ASSERT_TRUE(RenderAlbedo(kSize, kSize, objects, out.data(), 0, 0, kGIRenderAlbedoBit, false, nullptr));
    Save(out, kSize, kSize, "gi_albedo_terrain.png");
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            // Scale (0.5, 0.25) and x offset 0.75 times 255 are 127.5, 63.75 and 191.25, hence
            // 128, 64 and 191.
            const ColorRGBA32 expected = x < kSize / 2 ? ColorRGBA32(128, 64, 191, 255) : ColorRGBA32(0, 0, 0, 0);
            const ColorRGBA32 texel = out[y * kSize + x];
            ASSERT_NEAR(expected.r, texel.r, 2) << x << ", " << y;
            ASSERT_NEAR(expected.g, texel.g, 2) << x << ", " << y;
            ASSERT_NEAR(expected.b, texel.b, 2) << x << ", " << y;
            ASSERT_EQ(expected.a, texel.a) << x << ", " << y;
        }
    Vireshold::FastPropertyName mainTex;
    mainTex.Init("_MainTex");
    const KorvaPropertySheet::KorvaTexEnv& env = splatBase->GetSavedProperties().m_TexEnvs[mainTex];
    // Scale 1 and offset 0 are the material's own values, so the ones used for the draw have not
    // stayed in the shared material.
    EXPECT_EQ(Vector2f(1.0f, 1.0f), env.m_Scale);
    EXPECT_EQ(Vector2f(0.0f, 0.0f), env.m_Offset);

    // The material has no emission: the emissive image stays empty.
    ASSERT_TRUE(RenderEmissive(kSize, kSize, objects, out.data(), 0, 0, kGIRenderRealtimeEmissive, false, nullptr));
    // Row 8, column 4 lies in the terrain's half and still held its colour from the albedo call,
    // so zero means that the image was cleared and not drawn to.
    EXPECT_EQ(ColorRGBA32(0, 0, 0, 0), out[kSize * 8 + 4]);

    manager.splatBase = nullptr;
    ASSERT_TRUE(RenderAlbedo(kSize, kSize, objects, out.data(), 0, 0, kGIRenderAlbedoBit, false, nullptr));
    EXPECT_EQ(ColorRGBA32(0, 0, 0, 0), out[kSize * 8 + 4]);
    SetITerrainManager(nullptr);
    // The material is available again, so the missing terrain manager is the one reason left for
    // the empty image.
    manager.splatBase = splatBase;
    ASSERT_TRUE(RenderAlbedo(kSize, kSize, objects, out.data(), 0, 0, kGIRenderAlbedoBit, false, nullptr));
    EXPECT_EQ(ColorRGBA32(0, 0, 0, 0), out[kSize * 8 + 4]);

    SetITerrainManager(previous);
    DestroySingleObject(terrain);
    DestroySingleObject(splatBase);
    DestroySingleObject(shader);
}

// A builder-written terrain of one solid layer, with the shipped terrain shaders and the real terrain manager: its
// splat base material's meta pass unwraps the proxy mesh over the object's part of the image in the base map's
// colour, with no console text.
TEST_F(GIAlbedoDraw, ShippedBaseMapShaderDrawsTheTerrainsBaseColour)
{
    const std::string path = s_Folder + "/gi_terrain";
    std::vector<int64_t> localIDs;
    int64_t dataID = 0;
    {
        DataBuilder builder;
        BuiltFile& file = builder.AddFile("gi_terrain");
        Texture2D* sand = BuildSolidTexture(file, "Sand", 200, 120, 40);
        // 65 x 65 heights of zero make a flat terrain.
        TerrainData* data = BuildTerrainData(file, "Dune", 2, Vector3f(1, 10, 1), std::vector<int16_t>(65 * 65, 0));
        ASSERT_NE(data, nullptr);
        data->GetSplatDatabase().SetAlphamapResolution(16);
        data->GetSplatDatabase().SetBaseMapResolution(64);
        SplatPrototype layer;
        layer.texture = sand;
        layer.tileSize = Vector2f(16, 16);
        data->GetSplatDatabase().GetSplatPrototypes() = {layer};
        const BuiltFile* owner = nullptr;
        // The local ID is fetched while the built object still exists. After DestroyObjects it is
        // the way to find the terrain data in the file.
        ASSERT_TRUE(builder.FindObject(data->GetInstanceID(), owner, dataID));
        for (const WrittenObject& object : file.GetObjects())
            localIDs.push_back(object.localID);
        ASSERT_TRUE(builder.WriteFiles(s_Folder));
        builder.DestroyObjects();
    }
    std::vector<int> loaded;
    // All objects of the file are listed, not just the terrain data, so that the cleanup at the
    // end also covers the texture and whatever else was written.
    for (int64_t id : localIDs)
        loaded.push_back(GetPersistentManager().GetInstanceIDFromPathAndFileID(path.c_str(), id));

    ScriptMapper* previousMapper = GetScriptMapperPtr();
    // A script mapper of the test's own holds the terrain shaders, so that the terrain manager can
    // find them by name and the previous mapper stays unchanged.
    ScriptMapper* mapper =
        static_cast<ScriptMapper*>(Object::Produce(ClassID(ScriptMapper), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kScriptMapper, mapper);
    std::vector<Shader*> shaders;
    for (int i = 0; i < kBuiltTerrainShaderCount; ++i)
    {
        Shader* shader = CreateObjectFromCode<Shader>();
        shaders.push_back(shader);
        ASSERT_TRUE(shader->SetScript(KorvaStr(GetTerrainShaderText(kBuiltTerrainShaderNames[i]))));
        mapper->AddShader(shader);
    }
    ITerrainManager* previous = GetITerrainManager();
    TerrainManager manager;
    SetITerrainManager(&manager);

    PPtr<TerrainData> data;
    data.SetInstanceID(GetPersistentManager().GetInstanceIDFromPathAndFileID(path.c_str(), dataID));
    ASSERT_NE((TerrainData*)data, nullptr);
    Korva::GameObject& gameObject =
        CreateGameObjectWithHideFlags("GI terrain", true, 0, "Transform", "Terrain", nullptr);
    Terrain* terrain = gameObject.QueryComponent<Terrain>();
    ASSERT_NE(terrain, nullptr);
    terrain->SetTerrainData(data);
    // Applies the pending changes of the new terrain data before the base material is requested.
    terrain->FlushDirty();
    Korva::Material* base = manager.TryGetSplatBaseMaterial(terrain);
    ASSERT_NE(base, nullptr);
    EXPECT_GE(GetMetaShaderPassIndex(*base), 0);

    dynamic_array<AlbedoRendererObject> objects(kMemTempAlloc);
    AlbedoRendererObject object;
    object.instanceID = terrain->GetInstanceID();
    // Scale 0.5 and offset 0.5 in x map the quad's 0 to 1 onto 0.5 to 1, which is columns 8 to 15.
    object.lightmapST = Vector4f(0.5f, 1.0f, 0.5f, 0.0f);
    objects.push_back(object);
    std::vector<ColorRGBA32> out(kSize * kSize, ColorRGBA32(9, 9, 9, 9));
    {
        LogCapture log;
        ASSERT_TRUE(RenderAlbedo(kSize, kSize, objects, out.data(), 0, 0, kGIRenderAlbedoBit, false, nullptr));
        // Any console line during the rendering is a failure and is reported with its text.
        for (const LogCapture::Line& line : log.Lines())
            ADD_FAILURE() << line.text;
    }
    Save(out, kSize, kSize, "gi_albedo_terrain_base_map.png");
    // The object's part is the right half of the image.
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            // The layer's solid colour comes through unchanged: its largest channel, 200 / 255 =
            // 0.78, is below the limit of 0.97.
            const ColorRGBA32 expected = x >= kSize / 2 ? ColorRGBA32(200, 120, 40, 255) : ColorRGBA32(0, 0, 0, 0);
            const ColorRGBA32 texel = out[y * kSize + x];
            ASSERT_NEAR(expected.r, texel.r, 2) << x << ", " << y;
            ASSERT_NEAR(expected.g, texel.g, 2) << x << ", " << y;
            ASSERT_NEAR(expected.b, texel.b, 2) << x << ", " << y;
            ASSERT_EQ(expected.a, texel.a) << x << ", " << y;
        }

    // The terrain goes while its manager is still installed, and the local manager is replaced
    // before it leaves scope.
    DestroyObjectHighLevel(&gameObject);
    SetITerrainManager(previous);
    // Has to run before the next call, which destroys the terrain data that owns the splat
    // database.
    data->GetSplatDatabase().MainThreadCleanup();
    builttest::DestroyLoadedAndUnload(loaded, path);
    // The previous mapper is back in the context before this one and its shaders are destroyed.
    SetManagerPtrInContext(ManagerContext::kScriptMapper, previousMapper);
    DestroySingleObject(mapper);
    for (Shader* shader : shaders)
        DestroySingleObject(shader);
}
