/*
 * Tests the GI debug overlay, from the pure helpers for view size, colours and shader values up to
 * drawing and the overlay manager's cycling. GIOverlayTest puts a ScriptMapper of its own into the
 * manager context, so the overlay finds exactly the shaders a test has added and returns null
 * materials before that. Drawing is checked through recording devices, and the manager's private
 * state through TestAccess. Tests that use the overlay manager create it with InitializeClass and
 * remove it with CleanupClass at their end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GISceneTestSupport.h"
#include "../Terrain/RecordingTerrainManager.h"
#include "LogCapture.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GI/Enlighten/EnlightenRuntimeManager.h"
#include "Runtime/GI/OverlayManager.h"
#include "Runtime/GI/RenderOverlay.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"

// As a nested struct of OverlayManager it may touch the private members. The functions that return
// references let a test set the state as well as read it; the ones that return values are for
// checking defaults.
struct OverlayManager::TestAccess
{
    static int& CycleIndex(OverlayManager& m) { return m.m_CycleIndex; }
    static PPtr<Object>& Selected(OverlayManager& m) { return m.m_SelectedObject; }
    static Hash128& SystemHash(OverlayManager& m) { return m.m_SystemHash; }
    static int TextureType(OverlayManager& m) { return m.m_TextureType; }
    static float Interval(OverlayManager& m) { return m.m_CycleInterval; }
    static bool& Cycle(OverlayManager& m) { return m.m_CycleInstances; }
    static double& NextCycleTime(OverlayManager& m) { return m.m_NextCycleTime; }
    static Texture*& Cached(OverlayManager& m) { return m.m_CachedTexture; }
};

namespace
{
Vireshold::FastPropertyName Name(const char* text)
{
    Vireshold::FastPropertyName property;
    property.Init(text);
    return property;
}

// Records immediate primitives: kind, vertices and the world matrix while drawing.
class ImmediateRecorder : public RecordingGfxDevice
{
public:
    struct Primitive
    {
        GfxPrimitiveType kind;
        std::vector<Vector3f> vertices;
    };
    // Starts a new entry that the following vertices are appended to. ImmediateVertex uses back(),
    // so it must not be called before the first ImmediateBegin.
    void ImmediateBegin(GfxPrimitiveType type, const ChannelAssigns*) override { primitives.push_back({ type, {} }); }
    void ImmediateVertex(float x, float y, float z) override { primitives.back().vertices.push_back(Vector3f(x, y, z)); }
    void ImmediateEnd() override {}
    std::vector<Primitive> primitives;
};
}

class GIOverlayTest : public GISceneTest
{
protected:
    void SetUp() override
    {
        GISceneTest::SetUp();
        m_Mapper = static_cast<ScriptMapper*>(Object::Produce(ClassID(ScriptMapper), 0, kMemBaseObject,
                                                              kCreateObjectDefault));
        // Remembered before it is replaced, so that TearDown can put the same mapper back.
        m_PreviousMapper = GetManagerFromContext(ManagerContext::kScriptMapper);
        SetManagerPtrInContext(ManagerContext::kScriptMapper, m_Mapper);
    }
    void TearDown() override
    {
        // The debug materials outlive a test; the next one makes them again from its own shaders.
        for (const char* name : { "Hidden/GIDebug/TextureUV", "Unlit/Color", "Hidden/GIDebug/UV1sAsPositions" })
            if (Korva::Material* material = GetMaterial(name))
                DestroySingleObject(material);
        // The earlier mapper returns to the context before this one is destroyed, so the context
        // does not keep a pointer to a deleted object.
        SetManagerPtrInContext(ManagerContext::kScriptMapper, m_PreviousMapper);
        DestroySingleObject(m_Mapper);
        // The shaders go last, after the materials made from them and the mapper they were
        // registered with.
        for (Shader* shader : m_Shaders)
            DestroySingleObject(shader);
        GISceneTest::TearDown();
    }
    // A shader of the name with one fixed-function pass: materials take its properties.
    void AddShader(const char* name, const char* properties, const char* programs = nullptr)
    {
        Shader* shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        // Without programs from the caller a minimal GLES pair is used: the vertex part passes the
        // position through and the fragment part writes white.
        const std::string program = programs != nullptr ? std::string(programs) :
            "Program \"vp\" { SubProgram \"gles \" { Bind \"vertex\" Vertex \"!!GLES#ifdef VERTEX\n"
            "attribute highp vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex; }\n#endif\n"
            "#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n\" } } "
            "Program \"fp\" { SubProgram \"gles \" { \"!!GLES\" } }";
        // The name, properties and programs are joined into one shader source with a single pass,
        // so the arguments must be valid shader text with their quotes escaped.
        shader->SetScript(KorvaStr((std::string("Shader \"") + name + "\" { Properties { " + properties +
                                    " } SubShader { Pass { " + program + " } } }").c_str()));
        // The script, which carries the name, is set before the mapper receives the shader. The
        // list beside it is what TearDown destroys.
        m_Mapper->AddShader(shader);
        m_Shaders.push_back(shader);
    }
    // These are the three names whose materials TearDown destroys. A shader added here under a
    // further name needs an entry there too, or its material would survive into the next test.
    void AddDebugShaders()
    {
        AddShader("Hidden/GIDebug/TextureUV", "_MainTex (\"\", 2D) = \"white\" {} _StaticUV1 (\"\", Float) = 0 "
                                              "_Decode_HDR (\"\", Vector) = (0,0,0,0) _ConvertToLinearSpace (\"\", Float) = 0");
        AddShader("Unlit/Color", "_Color (\"\", Color) = (1,1,1,1)");
        AddShader("Hidden/GIDebug/UV1sAsPositions", "_Color (\"\", Color) = (1,1,1,1) _StaticUV1 (\"\", Float) = 0");
    }

    ScriptMapper* m_Mapper = nullptr;
    Object* m_PreviousMapper = nullptr;
    std::vector<Shader*> m_Shaders;
};

TEST(GIOverlaySizeTest, ViewSizeFitsTheGameView)
{
    struct Case
    {
        int textureWidth, textureHeight;
        float size;
        int width, height;
    };
    // Window 256 × 192: at most 182 high (192 − 10 + 0.5) and 246 wide.
    const Case cases[] = {
        { 64, 64, 1.0f, 182, 182 },  // square: limited by the height
        { 128, 32, 1.0f, 244, 61 },  // wide: limited by the width
        { 32, 128, 1.0f, 45, 182 },  // tall: limited by the height
        { 64, 64, 0.5f, 91, 91 },
        { 40, 30, 0.0f, 40, 30 },    // pixel for pixel
        { 40, 30, -1.0f, 40, 30 },
    };
    // The ratio is kept in whole pixels. For 128 × 32 the width limits: 246 / 4 = 61.5 gives 61
    // high, and 61 × 4 = 244 wide. For 32 × 128 the height limits: 182 / 4 = 45.5 gives 45 wide. A
    // size of 0.5 halves the 182 of the square to 91.
    for (const Case& c : cases)
    {
        int width = 0, height = 0;
        GetUVOverlaySize(c.textureWidth, c.textureHeight, c.size, 256.0f, 192.0f, width, height);
        EXPECT_EQ(c.width, width) << c.textureWidth << "x" << c.textureHeight << " " << c.size;
        EXPECT_EQ(c.height, height) << c.textureWidth << "x" << c.textureHeight << " " << c.size;
        // The pixel-for-pixel cases pass these bounds because 40 × 30 is smaller anyway; they do
        // not tell whether a larger unscaled texture would be clamped.
        EXPECT_LE(width, 246);
        EXPECT_LE(height, 182);
    }
}

TEST(GIOverlayColoursTest, Colours)
{
    EXPECT_FLOAT_EQ(125.0f / 255.0f, kUVColor.r);
    EXPECT_FLOAT_EQ(176.0f / 255.0f, kUVColor.g);
    EXPECT_FLOAT_EQ(250.0f / 255.0f, kUVColor.b);
    EXPECT_FLOAT_EQ(95.0f / 255.0f, kUVColor.a);
    // With components of at most 1, the product is exactly 1 just when all four are 1, which is
    // opaque white.
    EXPECT_EQ(1.0f, kBoxColor.r * kBoxColor.g * kBoxColor.b * kBoxColor.a);
    EXPECT_FLOAT_EQ(242.0f / 255.0f, kPixelPerfectBoxColor.r);
    EXPECT_FLOAT_EQ(184.0f / 255.0f, kPixelPerfectBoxColor.g);
    EXPECT_FLOAT_EQ(68.0f / 255.0f, kPixelPerfectBoxColor.b);
    EXPECT_EQ(1.0f, kPixelPerfectBoxColor.a);
}

TEST(GIOverlayShaderTest, TextureViewValuesByTypeAndColourSpace)
{
    struct Case
    {
        int type;
        float staticUV, decode;
        bool convertsInGamma;
    };
    // Types 5 and 6 take the static UV1. Types 2, 3 and 5 have a positive decode factor, the
    // others -1. Types 2 and 3 ask for the conversion to linear, while 5 does not although it
    // shares the factor 5 with type 3.
    const Case cases[] = { { 0, 0, -1, false }, { 1, 0, -1, false }, { 2, 0, 97, true }, { 3, 0, 5, true },
                           { 4, 0, -1, false }, { 5, 1, 5, false },  { 6, 1, -1, false }, { 7, 0, -1, false } };
    for (int colourSpace : { 0, 1 })
        for (const Case& c : cases)
        {
            const TextureUVShaderValues values = GetTextureUVShaderValues(c.type, colourSpace);
            EXPECT_EQ(c.staticUV, values.staticUV1) << c.type;
            EXPECT_EQ(c.decode, values.decodeHDR.x) << c.type;
            EXPECT_EQ(1.0f, values.decodeHDR.y) << c.type;
            EXPECT_EQ(0.0f, values.decodeHDR.z + values.decodeHDR.w) << c.type;
            // The condition covers the whole && expression, so 1 is expected when both parts hold:
            // type 2 gives 1 in colour space 0 and 0 in colour space 1.
            EXPECT_EQ(c.convertsInGamma && colourSpace == 0 ? 1.0f : 0.0f, values.convertToLinearSpace)
                << c.type << " " << colourSpace;
        }
}

TEST_F(GIOverlayTest, MaterialsAndBuiltInVectors)
{
    // No shader is registered yet, so both calls must return null. The failure must not be
    // remembered either, since the same name has to succeed once the shaders are added.
    EXPECT_EQ(nullptr, GetMaterial("Hidden/GIDebug/TextureUV"));
    EXPECT_EQ(nullptr, ApplyColoredShader(kUVColor));
    AddDebugShaders();
    Korva::Material* material = GetMaterial("Hidden/GIDebug/TextureUV");
    ASSERT_NE(nullptr, material);
    EXPECT_EQ(61, material->GetHideFlags());
    EXPECT_EQ(material, GetMaterial("Hidden/GIDebug/TextureUV")); // kept
    // Made again once the engine object is gone.
    DestroySingleObject(material);
    Korva::Material* again = GetMaterial("Hidden/GIDebug/TextureUV");
    // The new pointer is not compared with the old one, because the new material may be placed at
    // the address just freed.
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(again, GetMaterial("Hidden/GIDebug/TextureUV"));

    const Vector4f st(0.5f, 0.25f, 0.125f, 0.0625f);
    // The texture may be null; the scale and offset still have to reach both built-in lightmap
    // vectors, of which one component each is checked.
    ApplyTextureUVShader(nullptr, kGITextureTypeIrradiance, st);
    const BuiltinShaderParamValues& values = m_Device->GetBuiltinParamValues();
    EXPECT_EQ(st.x, values.GetVectorParam(kShaderVecLightmapST).x);
    EXPECT_EQ(st.w, values.GetVectorParam(kShaderVecLightmapST + 1).w);
    // Type -1 means no lightmap, and then no material is applied.
    EXPECT_EQ(nullptr, ApplyUVsAsPositionsShader(kUVColor, st, -1));
    // Differs from st in every component, so the values read back cannot be left over from the
    // earlier call.
    const Vector4f other(2, 3, 4, 5);
    ApplyUVsAsPositionsShader(kUVColor, other, kLightmapBaked);
    EXPECT_EQ(other.z, values.GetVectorParam(kShaderVecLightmapST).z);
    EXPECT_EQ(other.y, values.GetVectorParam(kShaderVecLightmapST + 1).y);
}

TEST_F(GIOverlayTest, BoundingBoxSegments)
{
    ImmediateRecorder device;
    // Centre (1, 2, 3) and half sizes (1, 2, 4). The box is drawn one percent larger, so its
    // corners lie 1.01, 2.02 and 4.04 from the centre. The tolerance of 0.02 for x covers the 0.01
    // of growth.
    const AABB box(Vector3f(1, 2, 3), Vector3f(1, 2, 4));
    RenderBoundingBox(device, box);
    // Fatal, because the entries are indexed below.
    ASSERT_EQ(5u, device.primitives.size());
    size_t segments = 0;
    for (const ImmediateRecorder::Primitive& primitive : device.primitives)
    {
        EXPECT_EQ(kPrimitiveLines, primitive.kind);
        // Two vertices make a line: 16 / 2 = 8 edges in the first primitive and 1 in each of the
        // other four, 12 in all.
        segments += primitive.vertices.size() / 2;
        for (const Vector3f& v : primitive.vertices)
        {
            EXPECT_NEAR(1.0f, std::fabs(v.x - 1.0f), 0.02f);
            EXPECT_NEAR(2.02f, std::fabs(v.y - 2.0f), 1e-4f);
            EXPECT_NEAR(4.04f, std::fabs(v.z - 3.0f), 1e-4f);
        }
    }
    EXPECT_EQ(12u, segments);
    // Bottom then top in the first, one vertical each after.
    EXPECT_EQ(16u, device.primitives[0].vertices.size());
    // Vertex 0 lies on the bottom at y = -0.02, and vertex 8, the first of the second ring, on the
    // top at y = 4.02.
    EXPECT_NEAR(2.0f - 2.02f, device.primitives[0].vertices[0].y, 1e-4f);
    EXPECT_NEAR(2.0f + 2.02f, device.primitives[0].vertices[8].y, 1e-4f);
    for (size_t i = 1; i < 5; ++i)
    {
        ASSERT_EQ(2u, device.primitives[i].vertices.size());
        // Equal x and z at both ends make the line vertical.
        EXPECT_EQ(device.primitives[i].vertices[0].x, device.primitives[i].vertices[1].x);
        EXPECT_EQ(device.primitives[i].vertices[0].z, device.primitives[i].vertices[1].z);
    }

    // The world matrix comes back after a box.
    AddDebugShaders();
    Matrix4x4f world;
    world.SetTranslate(Vector3f(5, 6, 7));
    m_Device->SetWorldMatrix(world);
    DoRenderBoundingBox(box);
    // Element 12 holds the x translation, 5 here, which would be lost if the box left its own
    // matrix on the device.
    EXPECT_EQ(world.m_Data[12], m_Device->GetWorldMatrix().m_Data[12]);
}

TEST_F(GIOverlayTest, UVOverlayRestoresTheDeviceState)
{
    AddDebugShaders();
    Texture2D* texture = CreateObjectFromCode<Texture2D>();
    texture->InitTexture(8, 4, kTexFormatRGBA32);
    // Four different values, so a viewport reset to a full window or to zero cannot pass for a
    // restored one.
    m_Device->SetViewport(RectInt(1, 2, 30, 40));
    Matrix4x4f view;
    view.SetTranslate(Vector3f(1, 1, 1));
    m_Device->SetViewMatrix(view);
    for (int colourSpace : { 0, 1 })
    {
        UseColorSpace(colourSpace);
        // Switched off before each draw, so an overlay that turns sRGB writing on and leaves it on
        // is caught in either colour space.
        m_Device->SetSRGBWrite(false);
        DoRenderUVOverlay(texture, kLightmapRealtime, nullptr, kGITextureTypeIrradiance, 1.0f);
        EXPECT_FALSE(m_Device->GetSRGBWrite());
        const RectInt viewport = m_Device->GetViewport();
        EXPECT_EQ(1, viewport.x);
        EXPECT_EQ(40, viewport.height);
        EXPECT_EQ(1.0f, m_Device->GetViewMatrix().m_Data[12]);
    }
    // Nothing without a texture.
    DoRenderUVOverlay(nullptr, kLightmapRealtime, nullptr, kGITextureTypeIrradiance, 1.0f);
    DestroySingleObject(texture);
}

TEST_F(GIOverlayTest, CyclingSteps)
{
    OverlayManager::InitializeClass();
    OverlayManager& manager = *OverlayManager::Get();
    // The defaults of a newly made manager, read before any call could change them.
    EXPECT_EQ(3, OverlayManager::TestAccess::TextureType(manager));
    EXPECT_EQ(2.0f, OverlayManager::TestAccess::Interval(manager));

    // An empty mapping leaves the selection.
    manager.DoCycleSkipInstances(1);
    EXPECT_EQ(nullptr, (Object*)OverlayManager::TestAccess::Selected(manager));

    EnlightenSceneMapping& mapping = m_Lightmaps->GetEnlightenSceneMapping();
    std::vector<Light*> holders;
    // Lights serve as the renderers, since the mapping needs no more than an instance ID. System i
    // covers the one renderer record i, and its hash word 100 + i lets the test recognise which
    // system was selected.
    for (int i = 0; i < 5; ++i)
    {
        holders.push_back(&AddLight(kLightPoint, Vector3f(0, 0, 0)));
        EnlightenRendererInformation info;
        info.renderer.SetInstanceID(holders.back()->GetInstanceID());
        info.systemId = i;
        mapping.GetRenderers().push_back(info);
        EnlightenSystemInformation system;
        system.rendererIndex = i;
        system.rendererSize = 1;
        system.inputSystemHash.u64[0] = 100 + i;
        mapping.GetSystems().push_back(system);
    }
    // Needed after changes to the renderers or systems, so that the lookup tables match the lists.
    mapping.BuildRemapTables();
    ASSERT_EQ(5u, manager.GetInstances().size());
    struct Case
    {
        int from, step, to;
    };
    // The index wraps around the five instances in both directions: 4 + 1 becomes 0, 0 + 12
    // becomes 2, and 3 - 7 = -4 becomes 1, where a plain C++ remainder would stay at -4. A step of
    // 0 selects the current instance again.
    const Case cases[] = { { 4, 1, 0 }, { 0, -1, 4 }, { 0, 12, 2 }, { 2, 0, 2 }, { 3, -7, 1 } };
    for (const Case& c : cases)
    {
        // Set anew for each row, so no case depends on where the one before it stopped.
        OverlayManager::TestAccess::CycleIndex(manager) = c.from;
        manager.DoCycleSkipInstances(c.step);
        EXPECT_EQ(c.to, OverlayManager::TestAccess::CycleIndex(manager)) << c.from << " " << c.step;
        EXPECT_EQ(holders[c.to], (Object*)OverlayManager::TestAccess::Selected(manager));
        EXPECT_EQ(100u + c.to, OverlayManager::TestAccess::SystemHash(manager).u64[0]);
    }

    // A terrain of two chunk systems is listed once: only its main chunk's first record.
    EnlightenTerrainChunksInformation chunks;
    // Systems 3 and 4 become the two chunks of one 2 × 1 terrain.
    chunks.firstSystemId = 3;
    chunks.numChunksInX = 2;
    chunks.numChunksInY = 1;
    // Record 4 now names the same object as record 3, as both chunks belong to one terrain. The
    // five instances become four.
    mapping.GetRenderers()[4].renderer.SetInstanceID(holders[3]->GetInstanceID());
    mapping.GetTerrainChunks().push_back(chunks);
    mapping.BuildRemapTables();
    EXPECT_EQ(4u, manager.GetInstances().size());
    OverlayManager::CleanupClass();
}

TEST_F(GIOverlayTest, RenderOverlaysNeedsTheRuntimeManagerAndASelection)
{
    OverlayManager::InitializeClass();
    OverlayManager& manager = *OverlayManager::Get();
    // Without the runtime manager nothing is done, not even a cycle step.
    EnlightenRuntimeManager::CleanupClass();
    // With cycling on and the next time still 0, the first RenderOverlays that gets to work must
    // set a later time. A value that stays 0 therefore shows the early return.
    OverlayManager::TestAccess::Cycle(manager) = true;
    manager.RenderOverlays();
    EXPECT_EQ(0.0, OverlayManager::TestAccess::NextCycleTime(manager));
    EnlightenRuntimeManager::InitializeClass();
    // Now the cycle step runs, but the mapping is empty, so it finds nothing to select.
    manager.RenderOverlays();
    EXPECT_GT(OverlayManager::TestAccess::NextCycleTime(manager), 0.0);
    // Nothing selected: no texture made.
    EXPECT_EQ(nullptr, OverlayManager::TestAccess::Cached(manager));
    EnlightenRuntimeManager::CleanupClass();
    OverlayManager::CleanupClass();
}

namespace
{
// Hands out one proxy mesh for every terrain.
class ProxyTerrainManager : public RecordingTerrainManager
{
public:
    // Borrowed: the test that sets the mesh also destroys it.
    Mesh* proxy = nullptr;
    Mesh* GetEnlightenProxyMesh(Terrain*) override { return proxy; }
};
}

TEST_F(GIOverlayTest, TerrainUVOverlayDrawsSubsetZeroOfTheProxyMesh)
{
    // A UV shader whose programs the recording device takes, so its pass gives channels.
    m_Device->ScriptGpuProgram("vsrc", RecordingGfxDevice::ScriptedGpuProgram::kSupported);
    m_Device->ScriptGpuProgram("fsrc", RecordingGfxDevice::ScriptedGpuProgram::kSupported);
    m_Device->SetTextureCombinersValid(true);
    AddShader("Hidden/GIDebug/UV1sAsPositions", "_Color (\"\", Color) = (1,1,1,1) _StaticUV1 (\"\", Float) = 0",
              "Program \"vp\" { SubProgram { \"vsrc\" } } Program \"fp\" { SubProgram { \"fsrc\" } }");
    ProxyTerrainManager terrains;
    Mesh* mesh = CreateObjectFromCode<Mesh>();
    const Vector3f positions[] = { Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 1), Vector3f(1, 0, 1) };
    mesh->SetVertices(positions, 4);
    mesh->SetSubMeshCount(2);
    // Sub-mesh 0 has three indices and sub-mesh 1 six, so the number drawn tells which of them was
    // used: 3 for the first, 6 for the second and 9 for both.
    const uint16_t first[] = { 0, 1, 2 };
    const uint16_t second[] = { 1, 3, 2, 0, 1, 3 };
    ASSERT_TRUE(mesh->SetIndices(first, 3, 0, kPrimitiveTriangles));
    ASSERT_TRUE(mesh->SetIndices(second, 6, 1, kPrimitiveTriangles));
    terrains.proxy = mesh;
    Terrain* terrain = static_cast<Terrain*>(Object::Produce(ClassID(Terrain), 0, kMemBaseObject, kCreateObjectDefault));
    // Three different vectors, so the one found on the device tells its source: the terrain's
    // baked value, its own realtime value, or the renderer record in the scene mapping.
    const Vector4f baked(0.5f, 0.5f, 0.25f, 0.0f), own(2.0f, 2.0f, 0.0f, 0.0f), record(0.25f, 0.125f, 0.5f, 0.75f);
    terrain->SetLightmapST(baked, Terrain::kLightmapBaked);
    terrain->SetLightmapST(own, Terrain::kLightmapRealtime);
    const BuiltinShaderParamValues& values = m_Device->GetBuiltinParamValues();

    // No terrain manager: nothing drawn.
    SetITerrainManager(nullptr);
    m_Device->ClearDraws();
    DoRenderTerrainUVOverlay(kLightmapRealtime, terrain);
    EXPECT_TRUE(m_Device->Draws().empty());
    SetITerrainManager(&terrains);

    struct Case
    {
        const char* what;
        int type;
        bool withRecord;
        Vector4f st;
        size_t draws;
    };
    // A baked view ignores the record even though it is present. A realtime view prefers the
    // record and falls back to the terrain's own vector. Type -1 draws nothing and leaves the
    // vector as it was.
    const Case cases[] = {
        { "baked", kLightmapBaked, true, baked, 1 },
        { "realtime without a record", kLightmapRealtime, false, own, 1 },
        { "realtime with a record", kLightmapRealtime, true, record, 1 },
        { "no lightmap", -1, true, Vector4f(9, 9, 9, 9), 0 },
    };
    EnlightenSceneMapping& mapping = m_Lightmaps->GetEnlightenSceneMapping();
    for (const Case& c : cases)
    {
        // Removes the record of the case before, so that a row without a record really has none.
        mapping.GetRenderers().clear();
        if (c.withRecord)
        {
            EnlightenRendererInformation info;
            info.renderer.SetInstanceID(terrain->GetInstanceID());
            info.dynamicLightmapSTInSystem = record;
            mapping.GetRenderers().push_back(info);
        }
        mapping.BuildRemapTables();
        // A marker that no source uses: the drawing cases must overwrite it, and the case without
        // a lightmap must leave it in place.
        SetStaticAndDynamicLightmapScaleAndOffset(Vector4f(9, 9, 9, 9));
        m_Device->ClearDraws();
        DoRenderTerrainUVOverlay(c.type, terrain);
        ASSERT_EQ(c.draws, m_Device->Draws().size()) << c.what;
        const Vector4f st = values.GetVectorParam(kShaderVecLightmapST);
        EXPECT_EQ(c.st.x, st.x) << c.what;
        EXPECT_EQ(c.st.y, st.y) << c.what;
        EXPECT_EQ(c.st.w, st.w) << c.what;
        // The device must not be left in wireframe mode, whether or not anything was drawn.
        EXPECT_FALSE(m_Device->GetWireframe()) << c.what;
        if (c.draws == 0)
            continue;
        // Sub-mesh 0 only: its three indices.
        size_t indices = 0;
        // A draw may hold several index ranges, so their sizes are added up.
        for (const std::vector<uint16_t>& range : m_Device->Draws()[0].indices)
            indices += range.size();
        EXPECT_EQ(3u, indices) << c.what;
    }

    // Through the UV overlay: a terrain selection draws its proxy, one that is neither renderer nor terrain only
    // the texture view.
    Texture2D* texture = CreateObjectFromCode<Texture2D>();
    texture->InitTexture(8, 4, kTexFormatRGBA32);
    m_Device->ClearDraws();
    // The texture view adds no entry to Draws(), as the selection of a light below shows, so the
    // single draw here is the terrain's proxy mesh.
    DoRenderUVOverlay(texture, kLightmapRealtime, terrain, kGITextureTypeIrradiance, 1.0f);
    EXPECT_EQ(1u, m_Device->Draws().size());
    m_Device->ClearDraws();
    DoRenderUVOverlay(texture, kLightmapRealtime, &AddLight(kLightPoint, Vector3f(0, 0, 0)), kGITextureTypeIrradiance,
                      1.0f);
    EXPECT_TRUE(m_Device->Draws().empty());

    // The terrain manager is a local variable, so the global pointer is cleared before it goes out
    // of scope.
    SetITerrainManager(nullptr);
    DestroySingleObject(texture);
    DestroySingleObject(terrain);
    DestroySingleObject(mesh);
}
