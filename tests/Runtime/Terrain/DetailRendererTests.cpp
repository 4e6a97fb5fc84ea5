// The detail renderer over a terrain built in code, with a camera on the recording device: the patch range and the
// caches, releasing patches, the one-frame renderers and their properties, and degenerate cameras and terrains.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "LogCapture.h"
#include "TerrainTestContext.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Terrain/DetailRenderer.h"
#include "Runtime/Terrain/TerrainData.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// Initialises a fresh key from the property text, so the same lookup works on materials and on
// property blocks.
Vireshold::FastPropertyName DetailPropertyID(const char* text)
{
    Vireshold::FastPropertyName id;
    id.Init(text);
    return id;
}

// Holds one terrain and one renderer at a time. MakeTerrain has to run before MakeRenderer, since
// the renderer is built over whatever m_Data points at; the tests then drive Render with a camera
// and read back the per-mode caches or the camera's own intermediate renderers.
class DetailRendererTest : public TerrainTestContext
{
protected:
    // The renderer goes first, while the terrain data it was built over still exists, then the
    // detail database is cleaned up, and only then are the objects destroyed. The null check
    // covers a test that never made a terrain.
    void TearDown() override
    {
        m_Renderer.reset();
        if (m_Data != nullptr)
            m_Data->GetDetailDatabase().MainThreadCleanup();
        DestroyObjects();
        TerrainTestContext::TearDown();
    }
    // P x P patches over a flat terrain of the size, each with one waving-grass and one vertex-lit quad layer.
    TerrainData& MakeTerrain(int P, float size, uint8_t count = 2)
    {
        m_Data = Keep(static_cast<TerrainData*>(
            Object::Produce(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault)));
        // 65 samples a side are 16 × 2² + 1, which has to agree with the 2 levels handed to
        // SetData.
        const int samples = 65;
        std::vector<int16_t> heights((size_t)samples * samples, 0);
        // Two levels give 16 + 4 + 1 = 21 patches, with one error and a min/max pair for each.
        std::vector<float> errors(21, 0.0f), minMax(42, 0.0f);
        // 65 samples have 64 intervals between them, so a spacing of size / 64 makes the terrain
        // exactly size wide: 100 gives 1.5625 per interval.
        m_Data->GetHeightmap().SetData(samples, samples, 2, Vector3f(size / 64, 10.0f, size / 64), heights.data(),
                                       errors.data(), minMax.data());
        Texture2D* texture = Keep(CreateObjectFromCode<Texture2D>());
        texture->InitTexture(4, 4, kTexFormatARGB32, 0, 1);
        DetailDatabase& db = m_Data->GetDetailDatabase();
        DetailPrototype grass, lit, billboard;
        grass.prototypeTexture = lit.prototypeTexture = billboard.prototypeTexture = texture;
        grass.renderMode = kDetailMeshGrass;
        lit.renderMode = kDetailMeshLit;
        billboard.renderMode = kDetailBillboard;
        // The order matters: the layerIndices of each patch below are positions in this list, one
        // prototype per render mode.
        db.GetDetailPrototypes() = {grass, lit, billboard};
        db.SetPatchCount(P);
        db.SetPatchSamples(4);
        // The patch array is filled directly, so its length has to match the patch count squared.
        db.GetPatches().assign((size_t)P * P, DetailPatch());
        for (DetailPatch& patch : db.GetPatches())
        {
            patch.layerIndices = {0, 1, 2};
            // One count per sample and layer: 3 layers of 4 × 4 samples make 48 entries, in step
            // with SetPatchSamples(4) and the three layer indices.
            patch.numberOfObjects.assign(3 * 16, count);
        }
        // The 0.25 and the 2.0 come back, scaled, in the _WaveAndDistance checks, so changing them
        // here changes those expectations.
        db.SetWavingGrass(0.5f, 0.25f, 2.0f);
        return *m_Data;
    }
    DetailRenderer& MakeRenderer(const Vector3f& position = Vector3f(0, 0, 0))
    {
        // The new renderer is constructed before the assignment destroys the old one, so a
        // reference returned by an earlier call is dead after this line.
        m_Renderer = std::make_unique<DetailRenderer>(PPtr<TerrainData>(m_Data), position);
        return *m_Renderer;
    }
    // Reduces a mode's cache to its patch coordinates. A set makes the comparison with Square
    // independent of the cache's order.
    static std::set<std::pair<int, int> > Patches(const DetailRenderer& renderer, int mode)
    {
        std::set<std::pair<int, int> > out;
        for (const auto& item : renderer.GetCache(mode))
            out.insert({item.second.x, item.second.y});
        return out;
    }
    // Both ends are inclusive: Square(0, 3) holds 16 pairs.
    static std::set<std::pair<int, int> > Square(int from, int to)
    {
        std::set<std::pair<int, int> > out;
        for (int y = from; y <= to; ++y)
            for (int x = from; x <= to; ++x)
                out.insert({x, y});
        return out;
    }

    // Null until MakeTerrain runs; a repeated call repoints it at the newest terrain, so TearDown
    // cleans the database of that one only.
    TerrainData* m_Data = nullptr;
    std::unique_ptr<DetailRenderer> m_Renderer;
};

TEST_F(DetailRendererTest, MaterialsPerModeAndTheMissingShaderError)
{
    AddShaders(4);
    MakeTerrain(4, 100.0f);
    {
        // The inner scope ends this capture before the second one starts, so the later line count
        // belongs to the fallback renderer alone.
        LogCapture log;
        DetailRenderer& renderer = MakeRenderer();
        EXPECT_TRUE(log.Lines().empty());
        for (int mode = 0; mode < 3; ++mode)
        {
            Korva::Material* material = renderer.GetMaterial(mode);
            ASSERT_NE(material, nullptr);
            EXPECT_STREQ(material->GetShader()->GetName(), kDetailTestShaderNames[mode]);
            EXPECT_EQ(material->GetHideFlags(), 61);
            EXPECT_FLOAT_EQ(material->GetFloat(DetailPropertyID("_Cutoff")), 0.375f);
        }
    }
    // Only "Diffuse" left: every mode falls back to it, one error.
    m_Mapper->GetShaders().Clear();
    Shader* diffuse = Keep(CreateObjectFromCode<Shader>());
    ASSERT_TRUE(diffuse->SetScript(KorvaStr("Shader \"Diffuse\" { SubShader { Pass { } } }")));
    // The mapper has to be in its final state before MakeRenderer, because the materials are
    // already there to inspect once the renderer is constructed.
    m_Mapper->AddShader(diffuse);
    LogCapture log;
    DetailRenderer& fallback = MakeRenderer();
    EXPECT_EQ(fallback.GetMaterial(1)->GetShader(), diffuse);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.HasError("Unable to find shaders used for the terrain engine. Please include "
                             "Nature/Terrain/Diffuse shader in Graphics settings."));
}

TEST_F(DetailRendererTest, PatchRangeReleaseAndCaching)
{
    AddShaders(3);
    // A patch is 1000 / 16 = 62.5 wide. The 80 units of view distance used below touch only
    // patches 0 and 1 along an axis, so the range that is kept is wider than the view itself.
    MakeTerrain(16, 1000.0f);
    DetailRenderer& renderer = MakeRenderer();
    Camera& camera = MakeCamera(Vector3f(0, 0, 0));

    // At the origin with distance 80: ix = iy = 0, range 3, so patches 0..3 each way.
    renderer.Render(&camera, 80.0f, 0, 1.0f, true);
    // A range of 3 around patch 0 would also reach -3 to -1; the exact set comparison shows that
    // those are cut off at the terrain's edge.
    for (int mode = 0; mode < 3; ++mode)
        EXPECT_EQ(Patches(renderer, mode), Square(0, 3)) << mode;
    EXPECT_EQ(renderer.GetTerrainSize(), Vector3f(1000, 10, 1000));
    // Mesh pointers are kept in cache order. Equal pointers after the second Render show that the
    // entries were reused, which equal patch coordinates alone would not.
    std::vector<Mesh*> meshes;
    for (const auto& item : renderer.GetCache(kDetailMeshGrass))
        meshes.push_back(item.second.mesh);

    // The next frame builds nothing new.
    renderer.Render(&camera, 80.0f, 0, 1.0f, true);
    std::vector<Mesh*> again;
    for (const auto& item : renderer.GetCache(kDetailMeshGrass))
        again.push_back(item.second.mesh);
    EXPECT_EQ(meshes, again);

    // Moved to the far corner: the near patches are gone in that frame.
    camera.GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(999, 0, 999));
    // 999 / 62.5 is 15.98, so the camera stands over patch 15; three patches back is 12, and the
    // upper end stops at the last patch.
    renderer.Render(&camera, 80.0f, 0, 1.0f, true);
    EXPECT_EQ(Patches(renderer, kDetailMeshGrass), Square(12, 15));

    // Without release every patch is built on the first frame and kept.
    DetailRenderer& keeping = MakeRenderer();
    keeping.Render(&camera, 80.0f, 0, 1.0f, false);
    // All 16 × 16 patches are present although the camera stands in the far corner, so without
    // release the view range does not limit what is built.
    EXPECT_EQ(keeping.GetCache(kDetailMeshGrass).size(), 256u);
    camera.GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(0, 0, 0));
    keeping.Render(&camera, 80.0f, 0, 1.0f, false);
    EXPECT_EQ(keeping.GetCache(kDetailMeshGrass).size(), 256u);

    // Reloads drop all, or only the dirty patches.
    m_Data->GetDetailDatabase().SetPatchDirty(1, 2, true);
    // No Render follows before the check, so the count shows the drop itself: the one dirty patch
    // leaves 256 - 1 = 255 entries.
    keeping.ReloadDirtyDetails();
    EXPECT_EQ(keeping.GetCache(kDetailMeshLit).size(), 255u);
    keeping.ReloadAllDetails();
    EXPECT_TRUE(keeping.GetCache(kDetailMeshLit).empty());
}

TEST_F(DetailRendererTest, AnUnsupportedBillboardShaderLeavesOnlyTheMeshModes)
{
    AddShaders(3);
    MakeTerrain(4, 100.0f);
    DetailRenderer& renderer = MakeRenderer();
    Camera& camera = MakeCamera(Vector3f(0, 0, 0));
    // The billboard shader fails on this device after the materials were made: it falls back to no form.
    Shader* billboard = renderer.GetMaterial(kDetailBillboard)->GetShader();
    // Checked first so that the later unsupported state can only come from the marking.
    ASSERT_TRUE(billboard->IsSupported());
    Shader::MarkShaderHasErrors(billboard);
    // Marking alone is not relied on: the errors are handled here, and only then is the shader
    // expected to report itself unsupported.
    Shader::HandleShadersWithErrors();
    ASSERT_FALSE(billboard->IsSupported());
    IntermediateRenderers& own = camera.GetIntermediateRenderers();
    // Empties the camera's queue so that each node counted below comes from this one Render call.
    own.Clear(0);
    renderer.Render(&camera, 80.0f, 0, 1.0f, true);
    EXPECT_TRUE(renderer.GetCache(kDetailBillboard).empty());
    EXPECT_EQ(Patches(renderer, kDetailMeshGrass), Square(0, 3));
    EXPECT_EQ(Patches(renderer, kDetailMeshLit), Square(0, 3));
    // Without this guard the loop below would pass on an empty queue and prove nothing.
    ASSERT_GT(own.size(), 0u);
    for (size_t i = 0; i < own.size(); ++i)
        EXPECT_NE(own.GetSceneNodes()[i].renderer->GetMaterial(0).GetInstanceID(),
                  renderer.GetMaterial(kDetailBillboard)->GetInstanceID());
    own.Clear(0);
}

TEST_F(DetailRendererTest, DensityIsClampedAndNoPatchesBuildNothing)
{
    AddShaders(3);
    MakeTerrain(2, 100.0f, 3);
    Camera& camera = MakeCamera(Vector3f(10, 20, -10));
    struct Case
    {
        // The density handed to Render, next to the one the mesh should be built with: 2 is held
        // to 1, -1 is raised to 0, and 0.5 passes unchanged.
        float density;
        float used;
    } cases[] = {{2.0f, 1.0f}, {-1.0f, 0.0f}, {0.5f, 0.5f}};
    for (const Case& c : cases)
    {
        // A new renderer for each case starts with empty caches; a reused one could answer with
        // meshes built at the previous density.
        DetailRenderer& renderer = MakeRenderer();
        renderer.Render(&camera, 500.0f, 0, c.density, true);
        const DetailPatchRender& entry = renderer.GetCache(kDetailMeshGrass).at(0);
        // The reference mesh is built straight from the database for patch (0, 0). Its size
        // argument has to equal the terrain's 100 × 10 × 100, or the two meshes would not be
        // comparable.
        Mesh* expected = m_Data->GetDetailDatabase().BuildMesh(0, 0, Vector3f(100, 10, 100), kDetailMeshGrass, c.used);
        // A density that yields no mesh still leaves a cache entry, flagged by isMeshNull, so the
        // patch is remembered as empty.
        EXPECT_EQ(entry.isMeshNull, expected == nullptr) << c.density;
        if (expected != nullptr)
        {
            EXPECT_EQ(entry.mesh->GetVertexCount(), expected->GetVertexCount()) << c.density;
            // The directly built mesh is in no cache, so the test has to destroy it itself.
            DestroySingleObject(expected);
        }
    }

    m_Data->GetDetailDatabase().SetPatchCount(0);
    DetailRenderer& none = MakeRenderer();
    // The distance of 500 reaches over the whole 100-unit terrain, so the empty caches come from
    // the patch count and not from the range.
    none.Render(&camera, 500.0f, 0, 1.0f, true);
    for (int mode = 0; mode < 3; ++mode)
        EXPECT_TRUE(none.GetCache(mode).empty());
}

TEST_F(DetailRendererTest, VisiblePatchesBecomeOneFrameRenderersWithTheirProperties)
{
    AddShaders(3);
    MakeTerrain(4, 100.0f);
    DetailRenderer& renderer = MakeRenderer(Vector3f(5, 0, 5));
    // 0xFFFF stands for no lightmap and reads back as -1 below, while index 3 in the second slot
    // comes back unchanged.
    renderer.SetLightmapIndex(0, 0xFFFF);
    renderer.SetLightmapIndex(1, 3);
    renderer.SetLightmapST(1, Vector4f(0.5f, 0.5f, 0.25f, 0));
    Camera& camera = MakeCamera(Vector3f(30, 20, 0));
    IntermediateRenderers& own = camera.GetIntermediateRenderers();
    own.Clear(0);
    // The frame clock is set before wave0 is read, so that the wave time is compared from a fixed
    // starting point.
    m_Time->SetFrameClockTime(0.0);
    const float wave0 = renderer.GetWaveTime();
    renderer.Render(&camera, 60.0f, 7, 1.0f, true);
    EXPECT_GE(renderer.GetWaveTime(), wave0);
    ASSERT_GT(own.size(), 0u);

    std::set<int> modes;
    for (size_t i = 0; i < own.size(); ++i)
    {
        const BaseRenderer& drawn = *own.GetSceneNodes()[i].renderer;
        EXPECT_EQ(own.GetSceneNodes()[i].layer, 7);
        int mode = -1;
        // The mode is recovered by matching the drawn material's instance ID against the three
        // mode materials; -1 means that no mode owns it.
        for (int m = 0; m < 3; ++m)
            if (drawn.GetMaterial(0).GetInstanceID() == renderer.GetMaterial(m)->GetInstanceID())
                mode = m;
        ASSERT_NE(mode, -1);
        modes.insert(mode);
        EXPECT_EQ(drawn.GetLightmapIndexInt(kLightmapBaked), -1);
        EXPECT_EQ(drawn.GetLightmapIndexInt(kLightmapRealtime), 3);
        EXPECT_EQ(drawn.GetLightmapST(kLightmapRealtime), Vector4f(0.5f, 0.5f, 0.25f, 0));
        EXPECT_EQ(drawn.GetCastShadows(), 0);
        EXPECT_TRUE(drawn.GetReceiveShadows());
        const MaterialPropertyBlock& block = *drawn.GetCustomProperties();
        // The view distance of 60 arrives squared, as 60 × 60 = 3600.
        EXPECT_EQ(*block.FindFloat(DetailPropertyID("_maxDistanceSqr")), 3600.0f);
        const float* wave = block.FindVector(DetailPropertyID("_WaveAndDistance"));
        ASSERT_NE(wave, nullptr);
        EXPECT_EQ(wave[0], renderer.GetWaveTime());
        EXPECT_FLOAT_EQ(wave[1], 2.0f * 0.4f);
        // The waving-grass value 0.25 becomes 1.5 for grass and billboards, while the vertex-lit
        // mode gets 0 in this component.
        EXPECT_FLOAT_EQ(wave[2], mode == kDetailMeshLit ? 0.0f : 0.25f * 6.0f);
        EXPECT_EQ(wave[3], 3600.0f);
        const float* position = block.FindVector(DetailPropertyID("_CameraPosition"));
        // The camera position is relative to the renderer's own position: (30, 20, 0) - (5, 0, 5)
        // = (25, 20, -5).
        EXPECT_EQ(Vector3f(position[0], position[1], position[2]), Vector3f(25, 20, -5));
        EXPECT_FLOAT_EQ(position[3], 1.0f / 3600.0f);
        const float* tint = block.FindVector(DetailPropertyID("_WavingTint"));
        EXPECT_FLOAT_EQ(tint[0], 0.7f);
        const float* right = block.FindVector(DetailPropertyID("_CameraRight"));
        const float* up = block.FindVector(DetailPropertyID("_CameraUp"));
        // Pitched about x: right stays along x, up is a unit vector across it.
        EXPECT_NEAR(std::fabs(right[0]), 1.0f, 1e-5f);
        EXPECT_NEAR(up[0] * up[0] + up[1] * up[1] + up[2] * up[2], 1.0f, 1e-5f);
        EXPECT_NEAR(up[0], 0.0f, 1e-5f);
        EXPECT_EQ(right[3], 0.0f);
    }
    // The loop accepts any known mode, so the set is what proves that all three of them drew
    // something.
    EXPECT_EQ(modes, (std::set<int>{0, 1, 2}));
    // The atlas is the materials' main texture.
    EXPECT_EQ(renderer.GetMaterial(2)->GetTexture(DetailPropertyID("_MainTex")), m_Data->GetDetailDatabase().GetAtlasTexture());
    // The queue is emptied before TearDown destroys the renderer whose materials its nodes use.
    own.Clear(0);
}

TEST_F(DetailRendererTest, DegenerateCamerasAndTerrainsDrawNothingSafely)
{
    AddShaders(3);
    struct Case
    {
        const char* what;
        Vector3f camera;
        float size;
        float distance;
    } cases[] = {
        {"camera at 1e30", Vector3f(1e30f, 1e30f, -1e30f), 100.0f, 80.0f},
        {"infinite distance", Vector3f(0, 0, 0), 100.0f, INFINITY},
        {"NaN distance", Vector3f(0, 0, 0), 100.0f, NAN},
        {"terrain of size 0", Vector3f(0, 0, 0), 0.0f, 80.0f},
    };
    for (const Case& c : cases)
    {
        // Each case gets its own terrain, because the size is fixed when the heightmap is filled.
        MakeTerrain(4, c.size);
        DetailRenderer& renderer = MakeRenderer();
        Camera& camera = MakeCamera(c.camera);
        camera.GetIntermediateRenderers().Clear(0);
        renderer.Render(&camera, c.distance, 0, 1.0f, true);
        if (c.size == 0.0f)
            EXPECT_TRUE(renderer.GetCache(kDetailMeshGrass).empty()) << c.what;
        // Four patches a side put the ceiling at 16 entries, whatever range an infinite or NaN
        // distance leads to. Only the terrain of size 0 has to stay entirely empty.
        EXPECT_LE(renderer.GetCache(kDetailMeshGrass).size(), 16u) << c.what;
        camera.GetIntermediateRenderers().Clear(0);
        m_Renderer.reset();
        // The next pass repoints m_Data, so this terrain has to be cleaned now, after its renderer
        // is gone. TearDown repeats the cleanup on the last terrain, so it has to tolerate a
        // second call.
        m_Data->GetDetailDatabase().MainThreadCleanup();
    }
}
}  // namespace
