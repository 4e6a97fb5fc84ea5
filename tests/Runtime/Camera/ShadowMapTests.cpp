// Shadow map rendering on the recording device: map size, format and budget, cascade splits and shader values,
// the caster lists and their sorted, batched draws, directional cascades in their atlas tiles, point-light cube
// faces and the screen-space collection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "RenderSetupSupport.h"
#include "LightTestSupport.h"
#include "LitObjectsSupport.h"
#include "CameraTestSupport.h"
#include "RenderLoops/RenderLoopTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Camera/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/GlobalCallbacks.h"

using rendertest::FakeRenderer;

namespace
{
// One sub-shader with a shadow caster pass whose positions are bound, as a program's pass would be.
std::unique_ptr<Vireshold::IntShader> MakeShadowCasterPasses()
{
    return lighttest::ParsedLightModePasses({{kPassShadowCaster}});
}

// Serves built-in vector parameters only, which live in the device's value table. A value set by
// name in the shared pass context needs a lookup like the one in ShadowProjectionParams.
Vector4f BuiltinVector4(const char* name)
{
    int index = -1;
    IsVectorBuiltinParam(name, &index);
    return GetGfxDevice().GetBuiltinParamValues().GetVectorParam(index);
}

// This vector is kept in the shared pass context's properties and not among the built-ins. If it
// was never set, the result is -1 in each component, which matches none of the values the tests
// expect.
Vector4f ShadowProjectionParams()
{
    Vireshold::FastPropertyName name;
    name.Init("_ShadowProjectionParams");
    const auto& vectors = Vireshold::g_SharedPassContext->m_Properties.GetVectorsMap();
    auto found = vectors.find(name);
    return found != vectors.end() ? found->second : Vector4f(-1, -1, -1, -1);
}

// Sets up everything a shadow map render reads from global state: capabilities, the texture pool,
// quality settings, a camera and a material with a caster pass. Tests add casters, call
// FinishCasters, then render with MakeCameraData and MakeActive. A map returned by
// RenderShadowMaps belongs to the pool, and the test that got it hands it back.
class ShadowMapTest : public LightTest
{
protected:
    void SetUp() override
    {
        LightTest::SetUp();
        // The capabilities are one global structure. Saving it here and restoring it in TearDown
        // lets a test change any field without affecting the next one.
        m_SavedCaps = gGraphicsCaps;
        rendersetup::UseShadowMapCaps(4096);
        // Point lights render into cube maps, which the shared capability set-up does not cover.
        gGraphicsCaps.hasRenderToCubemap = true;
        gGraphicsCaps.maxCubemapSize = 2048;
        RenderBufferManager::InitRenderBufferManager();

        m_Quality = rendersetup::InstallOneQualityLevel();
        // At level 1 a light asking for soft shadows is treated as hard; the tests that need soft
        // shadows raise this to 2.
        Level().shadows = 1;
        // The far border of the last cascade, which the cascade tests expect to find at 20.
        Level().shadowDistance = 20.0f;
        Level().shadowResolution = 2;

        m_Camera = &NewCamera("Main");
        m_Parsed = MakeShadowCasterPasses();
        m_Shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        // The shader gets a raw pointer to the parsed passes; m_Parsed stays their owner.
        m_Shader->SetParsedShaderForTests(m_Parsed.get(), "Test/ShadowCaster");
        m_Material = CreateObjectFromCode<Korva::Material>();
        m_Material->SetShader(m_Shader);
    }
    void TearDown() override
    {
        // Users go before what they use: renderers, then the material, then the shader, then the
        // parsed passes.
        for (auto& renderer : m_Renderers)
            renderer.reset();
        DestroySingleObject(m_Material);
        for (Korva::Material* material : m_ExtraMaterials)
            DestroySingleObject(material);
        // The shader has to let go of the passes before it is destroyed, because m_Parsed owns and
        // frees them.
        m_Shader->SetParsedShaderForTests(nullptr, "Test/ShadowCaster");
        DestroySingleObject(m_Shader);
        m_Parsed.reset();
        DestroyCamera(*m_Camera);
        // The slot is emptied first, so the context does not hold a pointer to a destroyed object.
        SetManagerPtrInContext(ManagerContext::kQualitySettings, nullptr);
        DestroySingleObject(m_Quality);
        if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
            pool->Cleanup();
        RenderBufferManager::CleanupRenderBufferManager();
        gGraphicsCaps = m_SavedCaps;
        LightTest::TearDown();
    }

    // Gives write access to the installed settings themselves, so a change is seen by the next
    // code that reads the current level, without installing anything again. The cast is valid
    // because the object was not created const.
    QualitySettings::QualitySetting& Level()
    {
        return const_cast<QualitySettings::QualitySetting&>(m_Quality->GetCurrent());
    }

    // A caster renderer with the bounds, its slots all on the caster material.
    FakeRenderer& AddCaster(const AABB& bounds, int slots = 1, uint8_t castMode = 1)
    {
        // Each renderer is a separate heap object, so the returned reference survives later calls.
        // Its position in this vector must match that of its box in m_Bounds, because
        // FinishCasters pairs them by index.
        m_Renderers.push_back(std::make_unique<FakeRenderer>());
        FakeRenderer& renderer = *m_Renderers.back();
        renderer.name = "caster" + std::to_string(m_Renderers.size() - 1);
        // All casters write to one log, which makes the draw order between renderers visible.
        renderer.log = &m_DrawLog;
        for (int i = 0; i < slots; ++i)
            renderer.materials.push_back(PPtr<Korva::Material>(m_Material));
        // Mode 1 is an ordinary caster; mode 2 is two-sided, which sorts later and is drawn with
        // culling off.
        renderer.SetCastShadows(castMode);
        m_Bounds.push_back(bounds);
        return renderer;
    }

    // The shadowed light's caster lists: every caster in the dynamic list, all visible.
    void FinishCasters()
    {
        // Call this after the last AddCaster. The culling data below borrows pointers into the
        // node, bounds and index vectors, and a further caster could reallocate m_Bounds and leave
        // a dangling pointer.
        m_Nodes.assign(m_Renderers.size(), SceneNode());
        m_Indices.clear();
        for (size_t i = 0; i < m_Renderers.size(); ++i)
        {
            m_Nodes[i].renderer = m_Renderers[i].get();
            m_Indices.push_back((int)i);
        }
        m_Shadowed.cullingParameters.renderers[kDynamicRenderers].nodes = m_Nodes.data();
        m_Shadowed.cullingParameters.renderers[kDynamicRenderers].bboxes = m_Bounds.data();
        m_Shadowed.cullingParameters.renderers[kDynamicRenderers].rendererCount = m_Nodes.size();
        // The list does not own its indices; m_Indices has to stay unchanged until rendering is
        // done.
        IndexList& list = m_Shadowed.visibleShadowCasters.visible[kDynamicRenderers];
        list.indices = m_Indices.data();
        list.size = (int)m_Indices.size();
        list.reservedSize = (int)m_Indices.size();
    }

    ActiveLight MakeActive(Light& light)
    {
        ActiveLight active;
        active.light = &light;
        active.lightType = light.GetType();
        active.shadowedLight = &m_Shadowed;
        // Half the view in each direction. For spot and point lights this rectangle decides the
        // size of the map.
        active.screenRect = Rectf(0.0f, 0.0f, 0.5f, 0.5f);
        return active;
    }

    // Takes the camera's position at the time of the call, so a test that moves the camera has to
    // build new data afterwards.
    ShadowCameraData MakeCameraData()
    {
        ShadowCullData cull;
        SetupShadowCullData(*m_Camera, m_Camera->GetPosition(), ShaderReplaceData(), nullptr, cull);
        return ShadowCameraData(cull);
    }

    std::vector<std::string> CallsNamed(const char* name) const
    {
        std::vector<std::string> out;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Arguments stay in the returned text, and calls keep their recorded order.
        for (const std::string& call : m_Device->Calls())
            if (call.rfind(name, 0) == 0)
                out.push_back(call);
        return out;
    }

    GraphicsCaps m_SavedCaps;
    QualitySettings* m_Quality = nullptr;
    Camera* m_Camera = nullptr;
    std::unique_ptr<Vireshold::IntShader> m_Parsed;
    Shader* m_Shader = nullptr;
    Korva::Material* m_Material = nullptr;
    std::vector<Korva::Material*> m_ExtraMaterials;
    std::vector<std::unique_ptr<FakeRenderer>> m_Renderers;
    std::vector<AABB> m_Bounds;
    std::vector<SceneNode> m_Nodes;
    std::vector<int> m_Indices;
    std::vector<std::string> m_DrawLog;
    ShadowedLight m_Shadowed;
};

// ----- size, format, budget -------------------------------------------------------------------------------------

TEST_F(ShadowMapTest, MapSizeFollowsTheLightsScreenSizeAndTheMemory)
{
    struct Case
    {
        const char* name;
        int type;
        Rectf rect;
        float viewWidth, viewHeight;
        // Each step halves the side before the minimum is applied.
        int shift;
        float memoryMB;
        int maxRenderTexture;
        int cascades;
        int width, height;
    };
    // A quarter of 1024 x 768 is 256 x 192 pixels. The first row expects 256 after one halving, so
    // the side before it is 512, twice the larger extent. The point row shows rounding: 0.5 x 800
    // = 400 pixels gives 512. The 480 MB rows sit exactly on the limit where the maximum doubles,
    // from 1024 to 2048 for spots and from 2048 to 4096 for directional lights, unless the largest
    // texture is smaller. Two cascades lie side by side, so 2048 x 1024 holds two tiles of 1024.
    const Case cases[] = {
        {"spot over a quarter of 1024 x 768, shift 1", kLightSpot, Rectf(0, 0, 0.25f, 0.25f), 1024, 768, 1, 256, 4096, 1, 256, 256},
        {"spot at its maximum", kLightSpot, Rectf(0, 0, 1, 1), 1024, 768, 0, 256, 4096, 1, 1024, 1024},
        {"spot maximum with 480 MB", kLightSpot, Rectf(0, 0, 1, 1), 1024, 768, 0, 480, 4096, 1, 2048, 2048},
        {"tiny spot: the minimum", kLightSpot, Rectf(0, 0, 0.001f, 0.001f), 1024, 768, 3, 256, 4096, 1, 16, 16},
        {"very high directional below 480 MB", kLightDirectional, Rectf(), 1136, 640, 0, 256, 8192, 1, 2048, 2048},
        {"very high directional at 480 MB", kLightDirectional, Rectf(), 1136, 640, 0, 480, 8192, 1, 4096, 4096},
        {"directional at 480 MB, smaller largest texture", kLightDirectional, Rectf(), 1136, 640, 0, 480, 1024, 1, 1024, 1024},
        {"directional minimum", kLightDirectional, Rectf(), 4, 4, 3, 256, 4096, 1, 32, 32},
        {"two cascades halve the height", kLightDirectional, Rectf(), 1136, 640, 0, 256, 8192, 2, 2048, 1024},
        {"point", kLightPoint, Rectf(0, 0, 0.25f, 0.5f), 1000, 800, 0, 256, 4096, 1, 512, 512},
        {"point, small", kLightPoint, Rectf(0, 0, 0.1f, 0.1f), 1000, 800, 1, 256, 4096, 1, 64, 64},
        {"point minimum", kLightPoint, Rectf(0, 0, 0.001f, 0.001f), 1000, 800, 0, 256, 4096, 1, 16, 16},
        {"area light", 3, Rectf(0, 0, 1, 1), 1000, 800, 0, 256, 4096, 1, 128, 128},
    };
    for (const Case& c : cases)
    {
        // The size is computed from these globals, so both have to be set again for each row.
        gGraphicsCaps.videoMemoryMB = c.memoryMB;
        gGraphicsCaps.maxRenderTextureSize = c.maxRenderTexture;
        int width = 0, height = 0;
        CalculateShadowMapSize(c.type, c.rect, c.viewWidth, c.viewHeight, c.shift, c.cascades, width, height);
        EXPECT_EQ(width, c.width) << c.name;
        EXPECT_EQ(height, c.height) << c.name;
    }
    // The cube limit caps point lights.
    gGraphicsCaps.maxCubemapSize = 128;
    int width = 0, height = 0;
    // A light filling a view 1000 pixels wide asks for far more than 128, and the largest render
    // texture is still 4096 here, so the result comes from the cube limit.
    CalculateShadowMapSize(kLightPoint, Rectf(0, 0, 1, 1), 1000, 800, 0, 1, width, height);
    EXPECT_EQ(width, 128);
}

TEST_F(ShadowMapTest, FormatAndFilterFollowTheDevice)
{
    // Each step below switches off the format chosen just before, so the next call reveals the
    // next choice. A result of -1 means that the light gets no map.
    gGraphicsCaps.hasPointLightShadows = false;
    EXPECT_EQ(ChooseShadowMapFormat(kLightPoint), -1) << "no point shadows at all";
    gGraphicsCaps.hasPointLightShadows = true;
    gGraphicsCaps.preferColorEncodedPointShadows = true;
    EXPECT_EQ(ChooseShadowMapFormat(kLightPoint), kRTFormatARGB32);
    // With colour encoding preferred there is no second choice: the float formats are still
    // supported here, yet the result is -1.
    gGraphicsCaps.supportsRenderTextureFormat[kRTFormatARGB32] = false;
    EXPECT_EQ(ChooseShadowMapFormat(kLightPoint), -1);
    gGraphicsCaps.preferColorEncodedPointShadows = false;
    // Without that preference the order is RFloat, RGFloat, RHalf.
    EXPECT_EQ(ChooseShadowMapFormat(kLightPoint), kRTFormatRFloat);
    gGraphicsCaps.supportsRenderTextureFormat[kRTFormatRFloat] = false;
    EXPECT_EQ(ChooseShadowMapFormat(kLightPoint), kRTFormatRGFloat);
    gGraphicsCaps.supportsRenderTextureFormat[kRTFormatRGFloat] = false;
    EXPECT_EQ(ChooseShadowMapFormat(kLightPoint), kRTFormatRHalf);
    gGraphicsCaps.supportsRenderTextureFormat[kRTFormatRHalf] = false;
    EXPECT_EQ(ChooseShadowMapFormat(kLightPoint), -1);

    EXPECT_EQ(ChooseShadowMapFormat(kLightSpot), kRTFormatShadowMap);
    // Spot and directional lights prefer the native shadow format and fall back to a plain depth
    // texture.
    gGraphicsCaps.hasNativeShadowMap = false;
    EXPECT_EQ(ChooseShadowMapFormat(kLightDirectional), kRTFormatDepth);

    struct FilterCase
    {
        int format;
        bool always, forbid, collector;
        int shadowType;
        int mode;
    };
    // Mode 1 is bilinear and 0 is point. A plain depth map stays at 0 even with the always flag
    // and the collector set. For the native format the always flag beats the forbid flag, the
    // forbid flag beats the rest, and otherwise either the collector or soft shadows is enough for
    // filtering.
    const FilterCase filters[] = {
        {kRTFormatDepth, true, false, true, kShadowSoft, 0},
        {kRTFormatShadowMap, true, true, false, kShadowHard, 1},
        {kRTFormatShadowMap, false, false, true, kShadowHard, 1},
        {kRTFormatShadowMap, false, false, false, kShadowSoft, 1},
        {kRTFormatShadowMap, false, false, false, kShadowHard, 0},
        {kRTFormatShadowMap, false, true, true, kShadowSoft, 0},
    };
    for (const FilterCase& f : filters)
    {
        gGraphicsCaps.alwaysFilterShadowMaps = f.always;
        gGraphicsCaps.forbidShadowMapFiltering = f.forbid;
        gGraphicsCaps.hasScreenSpaceShadowCollector = f.collector;
        EXPECT_EQ(ChooseShadowMapFilterMode(f.format, f.shadowType), f.mode)
            << f.format << " " << f.always << f.forbid << f.collector << " type " << f.shadowType;
    }
}

TEST_F(ShadowMapTest, SidesAreHalvedUntilTheMapFitsTheBudget)
{
    // Uses the engine's own estimate, so the checks compare the chosen size with the budget
    // without assuming how many bytes a texel takes.
    auto kilobytes = [](int width, int height) {
        return EstimateRenderTextureSize(width, height, 1, kRTFormatShadowMap, kDepthFormat16, kTexDim2D, false) / 1024;
    };
    // 1 MB of video memory: a budget of 307 KB.
    gGraphicsCaps.videoMemoryMB = 1.0f;
    int width = 1024, height = 1024;
    EXPECT_TRUE(FitShadowMapToMemoryBudget(width, height, kRTFormatShadowMap, false));
    EXPECT_EQ(width, height);
    // Together with the next check this pins the answer to a single power of two: the chosen size
    // is under the budget, 0.3 x 1024 KB = 307 KB, and twice its side is not.
    EXPECT_LT(kilobytes(width, height), 307);
    EXPECT_GE(kilobytes(2 * width, 2 * height), 307) << "halved no further than needed";
    const int fitted = width;

    // Memory in use counts against it: (1024 - 900) KB x 0.3 = 37 KB.
    m_Device->ChangeRenderTextureBytes(900 * 1024);
    width = height = 1024;
    EXPECT_TRUE(FitShadowMapToMemoryBudget(width, height, kRTFormatShadowMap, false));
    EXPECT_LT(width, fitted);
    EXPECT_LT(kilobytes(width, height), 37);
    EXPECT_GE(kilobytes(2 * width, 2 * height), 37);
    m_Device->ChangeRenderTextureBytes(-900 * 1024);

    // Nothing fits: a side below 10 is halved once more and the loop stops; below 5 there is no map.
    gGraphicsCaps.videoMemoryMB = 0.0f;
    width = height = 16;
    EXPECT_FALSE(FitShadowMapToMemoryBudget(width, height, kRTFormatShadowMap, false));
    EXPECT_EQ(width, 4) << "16, 8, then once more to 4";
}

// ----- cascade splits and shader values -----------------------------------------------------------------------

TEST_F(ShadowMapTest, PSSMDistancesUseTheLevelsSplits)
{
    Level().shadowCascade2Split = 0.25f;
    Level().shadowCascade4Split = Vector3f(0.1f, 0.3f, 0.6f);
    float distances[5] = {}, fractions[5] = {};
    // With one cascade the two borders are simply the near and far distances. The arrays have five
    // entries because four cascades need five borders.
    CalculatePSSMDistances(1.0f, 21.0f, 1, distances, fractions);
    EXPECT_FLOAT_EQ(distances[0], 1.0f);
    EXPECT_FLOAT_EQ(distances[1], 21.0f);
    EXPECT_FLOAT_EQ(fractions[1], 1.0f);
    // A fraction is a share of the range after the near distance: 1 + 0.25 x 20 = 6.
    CalculatePSSMDistances(1.0f, 21.0f, 2, distances, fractions);
    EXPECT_FLOAT_EQ(fractions[1], 0.25f);
    EXPECT_FLOAT_EQ(distances[1], 6.0f);
    EXPECT_FLOAT_EQ(distances[2], 21.0f);
    // The level's splits are cumulative, not widths: 1 + 0.1 x 20 = 3, 1 + 0.3 x 20 = 7 and 1 +
    // 0.6 x 20 = 13, with the last border at the far distance.
    CalculatePSSMDistances(1.0f, 21.0f, 4, distances, fractions);
    const float expected[5] = {1.0f, 3.0f, 7.0f, 13.0f, 21.0f};
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(distances[i], expected[i]) << i;
    EXPECT_FLOAT_EQ(fractions[2], 0.3f);
}

TEST_F(ShadowMapTest, CascadeShaderValues)
{
    ShadowCameraData data = MakeCameraData();
    data.splitCount = 2;
    // Two cascades use the first three borders. The other two continue at one percent steps, 20 x
    // 1.01 = 20.2 and 20.2 x 1.01 = 20.402, the same padding that a real render leaves behind.
    const float splits[5] = {0.3f, 5.0f, 20.0f, 20.2f, 20.402f};
    std::copy(splits, splits + 5, data.splitDistances);
    data.splitSphereCentersAndSquaredRadii[0] = Vector4f(1, 2, 3, 4);
    data.splitSphereCentersAndSquaredRadii[1] = Vector4f(5, 6, 7, 64);
    // The x scales are 1, 1/2, 1/3 and 1/4, so that each cascade has its own ratio to the first
    // one.
    Matrix4x4f matrices[4];
    for (int i = 0; i < 4; ++i)
        matrices[i].SetScale(Vector3f(1.0f / (float)(i + 1), 1.0f, 1.0f));
    Vireshold::ShaderPassContext& context = *Vireshold::g_SharedPassContext;
    // Switched on beforehand, so that finding it off later proves it was cleared and not just
    // never set.
    context.m_Keywords.Enable(kShadowsSingleCascadeKeyword);
    SetCascadedShadowShaderParams(matrices, data, context);

    const BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    EXPECT_TRUE(CompareApproximately(values.GetMatrixParam(kShaderMatWorld2Shadow + 2), matrices[2], 0.0f));
    // One row of five borders feeds both vectors: near takes entries 0 to 3, far takes entries 1
    // to 4, so cascade i lies between near[i] and far[i].
    EXPECT_EQ(BuiltinVector4("_LightSplitsNear"), Vector4f(0.3f, 5.0f, 20.0f, 20.2f));
    EXPECT_EQ(BuiltinVector4("_LightSplitsFar"), Vector4f(5.0f, 20.0f, 20.2f, 20.402f));
    EXPECT_EQ(BuiltinVector4("korva_ShadowSplitSpheres1"), Vector4f(5, 6, 7, 64));
    EXPECT_EQ(BuiltinVector4("korva_ShadowSplitSqRadii").y, 64.0f);
    const Vector4f scales = BuiltinVector4("korva_ShadowCascadeScales");
    EXPECT_FLOAT_EQ(scales.x, 1.0f);
    // The value is the first cascade's scale over this one's, with 1e-6 added to both sides of the
    // division: about 1 / 0.5 = 2 here and 1 / 0.25 = 4 for the fourth.
    EXPECT_NEAR(scales.y, (1.0f + 1e-6f) / (0.5f + 1e-6f), 1e-5f);
    EXPECT_NEAR(scales.w, (1.0f + 1e-6f) / (0.25f + 1e-6f), 1e-5f);
    EXPECT_FALSE(context.m_Keywords.IsEnabled(kShadowsSingleCascadeKeyword)) << "cleared at 2 cascades";
    data.splitCount = 1;
    SetCascadedShadowShaderParams(matrices, data, context);
    EXPECT_TRUE(context.m_Keywords.IsEnabled(kShadowsSingleCascadeKeyword));
    // The context is shared by all tests, so the keyword must not stay on.
    context.m_Keywords.Disable(kShadowsSingleCascadeKeyword);
}

// ----- the whole render -------------------------------------------------------------------------------------

TEST_F(ShadowMapTest, EmptyReceiversOrNoCastersGiveNoMap)
{
    // Turned 90 degrees about x, the light looks straight down from a height of 5.
    Light& light = NewLight(kLightSpot, Vector3f(0, 5, 0), Vector3f(90, 0, 0));
    ShadowSettings shadows = light.GetShadowSettings();
    shadows.m_Type = kShadowHard;
    light.SetShadowSettings(shadows);
    ShadowCameraData data = MakeCameraData();
    ActiveLight active = MakeActive(light);
    Matrix4x4f matrices[4];
    RenderBufferManager& pool = GetRenderBufferManager();

    // A default box contains no points, so there is nothing to receive a shadow and the render
    // gives up before it asks for a texture.
    EXPECT_EQ(RenderShadowMaps(data, active, MinMaxAABB(), *Vireshold::g_SharedPassContext, matrices), nullptr);
    EXPECT_EQ(pool.GetTempCounter(), 0) << "the pool was not asked";

    // Called without casters, this yields lists of length 0.
    FinishCasters();
    const MinMaxAABB receivers(Vector3f(-5, -0.1f, -5), Vector3f(5, 0.1f, 5));
    // With receivers present a texture is taken first and the missing casters are noticed later.
    // It therefore has to go back to the pool: none taken, one free.
    EXPECT_EQ(RenderShadowMaps(data, active, receivers, *Vireshold::g_SharedPassContext, matrices), nullptr);
    EXPECT_EQ(pool.GetTakenCount(), 0u) << "the texture went back";
    EXPECT_EQ(pool.GetFreeCount(), 1u);
}

TEST_F(ShadowMapTest, CasterPartsSkipSlotsWithoutACasterPassAndCallbacksSeeTheLists)
{
    static int s_CallbackCalls = 0;
    static int s_CallbackCasters = 0;
    // The callback captures nothing so that it can be registered as a plain function, which is why
    // the counters are static. They outlive the test and need a reset in case it is repeated in
    // one process.
    s_CallbackCalls = s_CallbackCasters = 0;
    auto callback = [](const IndexList* lists, const RendererCullData* renderers) {
        ++s_CallbackCalls;
        s_CallbackCasters = lists[kDynamicRenderers].size;
        EXPECT_NE(renderers[kDynamicRenderers].nodes, nullptr);
    };
    ASSERT_TRUE(GlobalCallbacks::Get().beforeShadowCasters.Register(callback));

    // A second material whose shader has no caster pass.
    rendertest::TestAssets assets;
    Shader* plain = assets.MakeShader({rendertest::SubShaderDesc{}});
    Korva::Material* plainMaterial = assets.MakeMaterial(plain);

    Light& light = NewLight(kLightSpot, Vector3f(0, 5, 0), Vector3f(90, 0, 0));
    FakeRenderer& both = AddCaster(AABB(Vector3f(0, 1, 0), Vector3f(0.5f, 0.5f, 0.5f)), 1);
    // This caster has one slot with a caster pass and one without, while the next caster has just
    // the plain material. Two casters are culled in, but a single slot can be drawn.
    both.materials.push_back(PPtr<Korva::Material>(plainMaterial));
    FakeRenderer& none = AddCaster(AABB(Vector3f(1, 1, 0), Vector3f(0.5f, 0.5f, 0.5f)), 0);
    none.materials.push_back(PPtr<Korva::Material>(plainMaterial));
    FinishCasters();
    ShadowCameraData data = MakeCameraData();
    ActiveLight active = MakeActive(light);
    Matrix4x4f matrices[4];
    const MinMaxAABB receivers(Vector3f(-5, -0.1f, -5), Vector3f(5, 0.1f, 5));
    RenderTexture* map = RenderShadowMaps(data, active, receivers, *Vireshold::g_SharedPassContext, matrices);
    // Done before the next ASSERT, which may leave the test and would keep the callback
    // registered.
    GlobalCallbacks::Get().beforeShadowCasters.Unregister(callback);
    ASSERT_NE(map, nullptr);
    EXPECT_STREQ(map->GetName(), "Shadowmap");
    EXPECT_EQ(s_CallbackCalls, 1);
    // The callback gets the culled lists as they are, before slots without a caster pass are
    // sorted out, so it still counts both.
    EXPECT_EQ(s_CallbackCasters, 2);
    EXPECT_EQ(m_DrawLog, (std::vector<std::string>{"caster0 Render(0)"})) << "only the caster slot is drawn";
    GetRenderBufferManager().ReleaseTempBuffer(map);
}

TEST_F(ShadowMapTest, SpotLightRendersOneFrustumWithItsBias)
{
    Light& light = NewLight(kLightSpot, Vector3f(0, 5, 0), Vector3f(90, 0, 0));
    light.SetRange(10.0f);
    ShadowSettings shadows = light.GetShadowSettings();
    shadows.m_Type = kShadowHard;
    shadows.m_Bias = 0.1f;
    light.SetShadowSettings(shadows);
    AddCaster(AABB(Vector3f(0, 1, 0), Vector3f(0.5f, 0.5f, 0.5f)));
    FinishCasters();
    ShadowCameraData data = MakeCameraData();
    ActiveLight active = MakeActive(light);
    Matrix4x4f matrices[4];
    const MinMaxAABB receivers(Vector3f(-5, -0.1f, -5), Vector3f(5, 0.1f, 5));
    // Drops the calls recorded so far, so the count of clears below belongs to this render alone.
    m_Device->ClearCalls();
    RenderTexture* map = RenderShadowMaps(data, active, receivers, *Vireshold::g_SharedPassContext, matrices);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetColorFormat(), kRTFormatShadowMap);
    EXPECT_EQ(map->GetFilterMode(), 0) << "hard shadows without collection: point filtering";
    // The shader gets twice the light's own bias: 0.1 becomes 0.2. The other components stay 0 for
    // a spot.
    EXPECT_EQ(BuiltinVector4("korva_LightShadowBias"), Vector4f(0.2f, 0, 0, 0));
    const Vector4f params = ShadowProjectionParams();
    // The y component is the near plane and z the far plane. Far equals the range of 10, and near
    // is 0.04 of it.
    EXPECT_FLOAT_EQ(params.y, 0.4f);
    EXPECT_FLOAT_EQ(params.z, 10.0f);
    // The caster below the light lands in the middle of the map, nearer than the far plane.
    const Vector4f p = matrices[0].MultiplyPoint4(Vector3f(0, 1, 0));
    EXPECT_NEAR(p.x / p.w, 0.5f, 1e-4f);
    EXPECT_NEAR(p.y / p.w, 0.5f, 1e-4f);
    EXPECT_GT(p.z / p.w, 0.0f);
    EXPECT_LT(p.z / p.w, 1.0f);
    EXPECT_EQ(CallsNamed("Clear").size(), 1u);
    EXPECT_EQ(CallsNamed("SetGlobalDepthBias").size(), 0u);
    EXPECT_EQ(m_Device->GetGlobalDepthBias(), 0.0f) << "depth bias back to 0 after the casters";
    GetRenderBufferManager().ReleaseTempBuffer(map);
}

// What a caster draw saw of the device.
struct ShadowCasterDrawState
{
    RectInt viewport;
    Matrix4x4f view;
    Matrix4x4f projection;
    float depthBias = 0.0f;
    Vector4f shadowBias;
};

// Adds a directional light and one caster that stretches through the whole shadow distance. Each
// draw of that caster stores a snapshot of the device, so m_Draws ends up with one entry for each
// rendered cascade, in order.
class ShadowCascadeTest : public ShadowMapTest
{
protected:
    void SetUp() override
    {
        ShadowMapTest::SetUp();
        // Collection in screen space changes what the cascade tests expect: the native map is
        // filtered even for hard shadows, and soft ones widen the normal bias.
        gGraphicsCaps.hasScreenSpaceShadowCollector = true;
        Level().shadowProjection = 1;
        m_Light = &NewLight(kLightDirectional, Vector3f(0, 10, 0), Vector3f(60, 20, 0));
        ShadowSettings shadows = m_Light->GetShadowSettings();
        shadows.m_Type = kShadowHard;
        m_Light->SetShadowSettings(shadows);
        // One long caster under the view reaches into every cascade.
        FakeRenderer& caster = AddCaster(AABB(Vector3f(0, -1, 10), Vector3f(6, 0.5f, 12)));
        // The state has to be read during the draw, because the depth bias is back at 0 once the
        // casters are done. The caster runs from -2 to 22 in z, past the shadow distance of 20, so
        // no slice can miss it.
        caster.onDraw = [this]() {
            ShadowCasterDrawState state;
            state.viewport = m_Device->GetViewport();
            state.view = m_Device->GetViewMatrix();
            state.projection = m_Device->GetProjectionMatrix();
            state.depthBias = m_Device->GetGlobalDepthBias();
            state.shadowBias = BuiltinVector4("korva_LightShadowBias");
            m_Draws.push_back(state);
        };
        FinishCasters();
    }

    // Renders with fixed receivers, a thin slab just below the caster reaching beyond the shadow
    // distance. The matrices array needs four entries, as unused cascade slots are filled too. The
    // caller releases the map, which may be null.
    RenderTexture* Render(ShadowCameraData& data, Matrix4x4f* matrices)
    {
        ActiveLight active = MakeActive(*m_Light);
        const MinMaxAABB receivers(Vector3f(-10, -2.1f, 0), Vector3f(10, -1.9f, 30));
        // Emptied before each render, so index i in m_Draws is the draw of cascade i of the latest
        // one.
        m_Draws.clear();
        return RenderShadowMaps(data, active, receivers, *Vireshold::g_SharedPassContext, matrices);
    }

    Light* m_Light = nullptr;
    std::vector<ShadowCasterDrawState> m_Draws;
};

TEST_F(ShadowCascadeTest, CascadesShareOneAtlasTileByTile)
{
    struct Case
    {
        int cascades;
        int columns, rows;
    };
    // Two cascades lie in one row, four in two rows of two.
    for (const Case& c : {Case{2, 2, 1}, Case{4, 2, 2}})
    {
        SCOPED_TRACE(c.cascades);
        Level().shadowCascades = c.cascades;
        // Built anew for each case, since the render writes the split count, borders and spheres
        // into it.
        ShadowCameraData data = MakeCameraData();
        Matrix4x4f matrices[4];
        RenderTexture* map = Render(data, matrices);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(data.splitCount, c.cascades);
        // With two cascades the map is twice as wide as high, with four it is square; the tiles
        // are square in both.
        EXPECT_EQ(map->GetWidth() / c.columns, map->GetHeight() / c.rows) << "square tiles";
        EXPECT_EQ(map->GetFilterMode(), 1) << "native map with screen-space collection: bilinear";
        const int tileWidth = map->GetWidth() / c.columns;
        const int tileHeight = map->GetHeight() / c.rows;
        ASSERT_EQ((int)m_Draws.size(), c.cascades);
        for (int i = 0; i < c.cascades; ++i)
        {
            // Tiles fill a row before starting the next: with two columns, cascade 3 is at column
            // 1, row 1.
            const int column = i % c.columns, row = i / c.columns;
            EXPECT_EQ(m_Draws[i].viewport, RectInt(column * tileWidth, row * tileHeight, tileWidth, tileHeight))
                << "cascade " << i;
            EXPECT_EQ(m_Draws[i].depthBias, 1.0f);
            // The cascade's sphere centre lands in the middle of its tile (within the snapping of a texel).
            const Vector4f& sphere = data.splitSphereCentersAndSquaredRadii[i];
            ASSERT_GT(sphere.w, 0.0f);
            // A directional light's projection is orthographic, so no division by w is needed
            // here.
            const Vector3f p = matrices[i].MultiplyPoint3(Vector3f(sphere.x, sphere.y, sphere.z));
            // The matrices already include the tile's place in the atlas. For cascade 3 of four
            // the expected x is (1 + 0.5) / 2 = 0.75.
            EXPECT_NEAR(p.x, (column + 0.5f) / c.columns, 1.5f / tileWidth) << "cascade " << i;
            EXPECT_NEAR(p.y, (row + 0.5f) / c.rows, 1.5f / tileHeight) << "cascade " << i;
            EXPECT_GT(p.z, 0.0f);
            EXPECT_LT(p.z, 1.0f);
            EXPECT_NEAR(sphere.w, data.splitSphereCentersAndSquaredRadii[i].w, 0.0f);
        }
        // Split borders: near clip, the level's splits of the shadow distance, the shadow distance.
        EXPECT_FLOAT_EQ(data.splitDistances[0], m_Camera->GetNear());
        EXPECT_FLOAT_EQ(data.splitDistances[c.cascades], 20.0f);
        // With two cascades this checks borders 3 and 4, 20.2 and 20.402; with four there is
        // nothing left to pad.
        for (int i = c.cascades + 1; i <= 4; ++i)
            EXPECT_FLOAT_EQ(data.splitDistances[i], data.splitDistances[i - 1] * 1.01f);
        // Unused slots repeat the first matrix, so a lookup with any of the four indices finds a
        // rendered one.
        for (int i = c.cascades; i < 4; ++i)
            EXPECT_TRUE(CompareApproximately(matrices[i], matrices[0], 0.0f)) << "unused slot " << i;
        EXPECT_EQ(m_Device->GetGlobalDepthBias(), 0.0f);
        GetRenderBufferManager().ReleaseTempBuffer(map);
    }
}

TEST_F(ShadowCascadeTest, OneCascadeInsetsItsViewportAndSetsBiasAndProjectionParams)
{
    Level().shadowCascades = 1;
    ShadowSettings shadows = m_Light->GetShadowSettings();
    shadows.m_Bias = 0.05f;
    shadows.m_NormalBias = 0.4f;
    m_Light->SetShadowSettings(shadows);
    ShadowCameraData data = MakeCameraData();
    Matrix4x4f matrices[4];
    RenderTexture* map = Render(data, matrices);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(m_Draws.size(), 1u);
    EXPECT_EQ(map->GetWidth(), map->GetHeight());
    // A single cascade leaves a frame one texel wide on each side, hence the 2 taken off each
    // length. With several cascades a viewport covers its whole tile.
    EXPECT_EQ(m_Draws[0].viewport, RectInt(1, 1, map->GetWidth() - 2, map->GetHeight() - 2));
    const Vector4f bias = m_Draws[0].shadowBias;
    // The bias given in world units is scaled by the depth scale of the projection this very draw
    // used, so the expected value is computed from the snapshot.
    EXPECT_NEAR(bias.x, -0.05f * m_Draws[0].projection.Get(2, 2), 1e-6f);
    // It is 1 for this directional light, where the spot test expects 0.
    EXPECT_EQ(bias.y, 1.0f);
    EXPECT_GT(bias.z, 0.0f);
    const Vector4f params = ShadowProjectionParams();
    EXPECT_EQ(params.x, 0.0f);
    // Dividing far by near cancels D, 2.2 / 0.1 = 22, so the check does not need to know its
    // value.
    EXPECT_NEAR(params.z / params.y, 22.0f, 1e-3f) << "light near 0.1 D, far 2.2 D";
    GetRenderBufferManager().ReleaseTempBuffer(map);
}

TEST_F(ShadowCascadeTest, SoftShadowsWithCollectionWidenTheNormalBias)
{
    Level().shadowCascades = 1;
    // Renders once with the given light and level settings and returns the normal bias the caster
    // draw saw. If nothing was drawn it returns 0, but the draw count check has then failed
    // already, so equal zeros cannot pass unnoticed.
    auto normalBiasFor = [this](int shadowType, int levelShadows) {
        Level().shadows = levelShadows;
        ShadowSettings shadows = m_Light->GetShadowSettings();
        shadows.m_Type = shadowType;
        m_Light->SetShadowSettings(shadows);
        ShadowCameraData data = MakeCameraData();
        Matrix4x4f matrices[4];
        RenderTexture* map = Render(data, matrices);
        EXPECT_EQ(m_Draws.size(), 1u);
        if (map != nullptr)
            GetRenderBufferManager().ReleaseTempBuffer(map);
        return m_Draws.empty() ? 0.0f : m_Draws[0].shadowBias.z;
    };
    // The hard result serves as the base, and the tolerance scales with it, so the checks test the
    // factor of 2.5 and not an absolute bias.
    const float hard = normalBiasFor(kShadowHard, 2);
    EXPECT_NEAR(normalBiasFor(kShadowSoft, 2), 2.5f * hard, 1e-4f * hard);
    EXPECT_NEAR(normalBiasFor(kShadowSoft, 1), hard, 1e-4f * hard) << "soft shadows off in the level";
}

TEST_F(ShadowCascadeTest, MovingTheCameraByPartOfATexelMovesTheMapByWholeTexels)
{
    Level().shadowCascades = 1;
    Transform& transform = *m_Camera->GetGameObject().QueryComponentTransform();
    Matrix4x4f first[4], second[4];
    ShadowCameraData data = MakeCameraData();
    RenderTexture* map = Render(data, first);
    ASSERT_NE(map, nullptr);
    const int size = map->GetWidth();
    // Returned before the second render, so that the pool can hand out the same texture again.
    GetRenderBufferManager().ReleaseTempBuffer(map);
    transform.SetPosition(Vector3f(0.013f, 0.0f, 0.0f));
    // The first data still describes the old camera position, so the second render needs its own.
    ShadowCameraData moved = MakeCameraData();
    map = Render(moved, second);
    ASSERT_NE(map, nullptr);
    GetRenderBufferManager().ReleaseTempBuffer(map);
    // A fixed world point moves across the map by a whole number of texels (the inset tile is size - 2 wide).
    const Vector3f point(1.0f, -2.0f, 8.0f);
    const Vector3f a = first[0].MultiplyPoint3(point);
    const Vector3f b = second[0].MultiplyPoint3(point);
    const float tile = (float)(size - 2);
    // If the map followed the camera smoothly, this distance would have a fraction and shadow
    // edges would crawl as the camera moves. No shift at all also counts as a whole number.
    for (float shift : {(b.x - a.x) * tile, (b.y - a.y) * tile})
        EXPECT_NEAR(shift, std::round(shift), 0.02f);
    transform.SetPosition(Vector3f::zero);
}

TEST_F(ShadowCascadeTest, ASliceMissingTheReceiversIsSkippedAndTakesTheLowestRenderedMatrix)
{
    // Projection 0 fits each slice's hull against the receivers: receivers only near the camera leave the far
    // cascades empty.
    Level().shadowProjection = 0;
    Level().shadowCascades = 4;
    ShadowCameraData data = MakeCameraData();
    Matrix4x4f matrices[4];
    // Built here instead of through Render, whose receivers reach to 30 in z and would touch every
    // slice.
    ActiveLight active = MakeActive(*m_Light);
    // These end at z = 3, well short of the shadow distance of 20.
    const MinMaxAABB receivers(Vector3f(-1, -0.5f, 1.0f), Vector3f(1, -0.3f, 3.0f));
    m_Draws.clear();
    RenderTexture* map = RenderShadowMaps(data, active, receivers, *Vireshold::g_SharedPassContext, matrices);
    ASSERT_NE(map, nullptr);
    ASSERT_GE(m_Draws.size(), 1u);
    EXPECT_LT(m_Draws.size(), 4u);
    // The slices that drop out are the far ones, so with n draws the cascades 0 to n - 1 were
    // rendered. The rest hold the lowest rendered matrix, which is the first.
    for (int i = (int)m_Draws.size(); i < 4; ++i)
        EXPECT_TRUE(CompareApproximately(matrices[i], matrices[0], 0.0f)) << "cascade " << i;
    GetRenderBufferManager().ReleaseTempBuffer(map);
}

// ----- caster draws -----------------------------------------------------------------------------------------

TEST_F(ShadowMapTest, CastersDrawInKeyOrderWithTheirCullingAndBias)
{
    // Key 2 (caster hash, then bit 31 for two-sided casters) before key 1 (depth, then mesh).
    CompactCasterSortData a, b, c, d;
    // The expected order is d, b, a, c. The large first key of d does not hold it back, because
    // the second key decides first; b and a tie there and are ordered 3 before 9. The keys must
    // compare as unsigned, or the top bit of c would make it negative and put it in front.
    a.key2 = 5; a.key1 = 9;
    b.key2 = 5; b.key1 = 3;
    c.key2 = 0x80000001u; c.key1 = 0;
    d.key2 = 2; d.key1 = 0xFFFF0000u;
    std::vector<CompactCasterSortData> keys = {a, b, c, d};
    std::sort(keys.begin(), keys.end(), CompactShadowCasterKeySorter());
    EXPECT_EQ(keys[0].key2, 2u);
    EXPECT_EQ(keys[1].key1, 3u);
    EXPECT_EQ(keys[2].key1, 9u);
    EXPECT_EQ(keys[3].key2, 0x80000001u);

    Light& light = NewLight(kLightSpot, Vector3f(0, 5, 0), Vector3f(90, 0, 0));
    (void)light;
    // The middle caster is the nearest at 5 but two-sided, so a sort by depth alone would draw it
    // first. The others are at 40 and behind the camera.
    AddCaster(AABB(Vector3f(0, 1, 40), Vector3f(0.5f, 0.5f, 0.5f)));
    AddCaster(AABB(Vector3f(0, 1, 5), Vector3f(0.5f, 0.5f, 0.5f)), 1, 2);
    AddCaster(AABB(Vector3f(0, 1, -50), Vector3f(0.5f, 0.5f, 0.5f)));
    for (auto& renderer : m_Renderers)
        renderer->allowsBatching = false;
    // Batching is off for all three, so each caster leaves its own line in the log and the order
    // can be read from it.
    FinishCasters();
    ShadowCameraData data = MakeCameraData();
    std::vector<ShadowCasterData> casters;
    std::vector<ShadowCasterPartData> parts;
    for (size_t i = 0; i < m_Renderers.size(); ++i)
    {
        ShadowCasterData caster;
        caster.node = &m_Nodes[i];
        caster.worldAABB = m_Bounds[i];
        // A caster owns the half-open range from partsBegin to partsEnd in the shared parts list;
        // with one part each, caster i has the range i to i + 1.
        caster.partsBegin = (int)parts.size();
        ShadowCasterPartData part;
        part.shader = m_Shader;
        part.material = m_Material;
        parts.push_back(part);
        caster.partsEnd = (int)parts.size();
        casters.push_back(caster);
    }
    m_Device->ClearCalls();
    RenderCasters(0, casters, parts, data, *Vireshold::g_SharedPassContext);
    // The nearer one-sided caster first, the one behind the camera (depth 0x3FFF) after it; the two-sided one
    // (bit 31) last, with culling off.
    EXPECT_EQ(m_DrawLog, (std::vector<std::string>{"caster0 Render(0)", "caster2 Render(0)", "caster1 Render(0)"}));
    // The mode changes when the two-sided caster starts and is put back afterwards. The one-sided
    // casters add no calls.
    EXPECT_EQ(CallsNamed("SetForceCullMode"),
              (std::vector<std::string>{"SetForceCullMode(0)", "SetForceCullMode(-1)"}));
    EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().shadowCasters, 3);

    // A cascade bit the casters lack draws nothing.
    m_DrawLog.clear();
    // The first argument picks the cascade. These casters were built by hand with the default
    // mask, which covers cascade 0 but not 1.
    RenderCasters(1, casters, parts, data, *Vireshold::g_SharedPassContext);
    EXPECT_TRUE(m_DrawLog.empty());
}

TEST_F(ShadowMapTest, LODFadeStepsBreakBatches)
{
    Light& light = NewLight(kLightSpot, Vector3f(0, 5, 0), Vector3f(90, 0, 0));
    (void)light;
    ShadowCameraData data = MakeCameraData();
    struct Case
    {
        const char* name;
        std::vector<float> fades;
        std::vector<std::string> draws;
    };
    // In the first case 0.5 x 16 = 8 and 0.52 x 16 = 8.32 share step 8, while 0.6 x 16 = 9.6 does
    // not. In the second the size is equal and the sign alone splits the batch. In the third the
    // first two differ by 0.0000001, below the limit of 1e-6. A batch is logged under its first
    // caster's name.
    const Case cases[] = {
        {"one sixteenth step", {0.5f, 0.52f, 0.6f},
         {"caster0 RenderMultiple(2)", "caster2 Render(0)"}},
        {"sign change", {0.5f, -0.5f}, {"caster0 Render(0)", "caster1 Render(0)"}},
        {"negative fades within 1e-6", {-0.5f, -0.5000001f, -0.6f},
         {"caster0 RenderMultiple(2)", "caster2 Render(0)"}},
    };
    for (const Case& c : cases)
    {
        // Renderers and bounds are emptied together to keep their indices paired. Names come from
        // the index, so each case starts at caster0 again.
        m_Renderers.clear();
        m_Bounds.clear();
        m_DrawLog.clear();
        for (size_t i = 0; i < c.fades.size(); ++i)
            AddCaster(AABB(Vector3f(0, 0, 5.0f + (float)i), Vector3f(0.5f, 0.5f, 0.5f)));
        // The casters stand one unit apart in depth, so sorting keeps them in the order of their
        // fades.
        FinishCasters();
        std::vector<ShadowCasterData> casters;
        std::vector<ShadowCasterPartData> parts;
        for (size_t i = 0; i < c.fades.size(); ++i)
        {
            ShadowCasterData caster;
            caster.node = &m_Nodes[i];
            caster.worldAABB = m_Bounds[i];
            caster.lodFade = c.fades[i];
            caster.partsBegin = (int)parts.size();
            ShadowCasterPartData part;
            part.shader = m_Shader;
            part.material = m_Material;
            parts.push_back(part);
            caster.partsEnd = (int)parts.size();
            casters.push_back(caster);
        }
        RenderCasters(0, casters, parts, data, *Vireshold::g_SharedPassContext);
        EXPECT_EQ(m_DrawLog, c.draws) << c.name;
    }
}

TEST_F(ShadowMapTest, ManyCasterPartsDrawLikeFew)
{
    Light& light = NewLight(kLightSpot, Vector3f(0, 5, 0), Vector3f(90, 0, 0));
    (void)light;
    ShadowCameraData data = MakeCameraData();
    // The counts 124 and 125 are neighbours and 300 is well beyond them; the number of draws must
    // follow the number of parts across that range.
    for (int count : {124, 125, 300})
    {
        SCOPED_TRACE(count);
        std::vector<SceneNode> nodes(1);
        FakeRenderer renderer;
        // All parts share one renderer and material, so without this they could be merged and the
        // draw count would not equal the part count.
        renderer.allowsBatching = false;
        int draws = 0;
        renderer.onDraw = [&draws]() { ++draws; };
        nodes[0].renderer = &renderer;
        std::vector<ShadowCasterData> casters(1);
        casters[0].node = &nodes[0];
        casters[0].worldAABB = AABB(Vector3f(0, 0, 5), Vector3f(1, 1, 1));
        std::vector<ShadowCasterPartData> parts(count);
        for (ShadowCasterPartData& part : parts)
        {
            part.shader = m_Shader;
            part.material = m_Material;
        }
        // The range starts at its default of 0, so this one caster owns the whole list.
        casters[0].partsEnd = count;
        RenderCasters(0, casters, parts, data, *Vireshold::g_SharedPassContext);
        EXPECT_EQ(draws, count);
    }
}

TEST_F(ShadowMapTest, PointLightDrawsSixClearedFacesAndRestoresBackFaces)
{
    // The shared capabilities leave this alone, and without it a point light gets no format and so
    // no map.
    gGraphicsCaps.hasPointLightShadows = true;
    Light& light = NewLight(kLightPoint, Vector3f(0, 3, 0));
    light.SetRange(10.0f);
    ShadowSettings shadows = light.GetShadowSettings();
    shadows.m_Type = kShadowHard;
    light.SetShadowSettings(shadows);
    // Below the light: only the -y face (3) sees it.
    FakeRenderer& caster = AddCaster(AABB(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f)));
    // Gets one entry for each draw. Since a single face sees the caster, exactly one projection is
    // expected.
    std::vector<Matrix4x4f> projections;
    caster.onDraw = [&]() { projections.push_back(m_Device->GetProjectionMatrix()); };
    FinishCasters();
    ShadowCameraData data = MakeCameraData();
    ActiveLight active = MakeActive(light);
    Matrix4x4f matrices[4];
    const MinMaxAABB receivers(Vector3f(-5, -0.1f, -5), Vector3f(5, 0.1f, 5));
    m_Device->ClearCalls();
    RenderTexture* map = RenderShadowMaps(data, active, receivers, *Vireshold::g_SharedPassContext, matrices);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetDimension(), kTexDimCUBE);
    EXPECT_EQ(map->GetColorFormat(), kRTFormatRFloat);
    // All six faces are cleared, even the five without a caster, as old contents there would show
    // up as shadows.
    EXPECT_EQ(CallsNamed("Clear").size(), 6u);
    // The mode is switched once around all the faces rather than for each one, and must be
    // switched back, or later drawing would cull the wrong sides.
    EXPECT_EQ(CallsNamed("SetUserBackfaceMode"),
              (std::vector<std::string>{"SetUserBackfaceMode(true)", "SetUserBackfaceMode(false)"}));
    ASSERT_EQ(projections.size(), 1u);
    Matrix4x4f expected;
    // A view of 90 degrees with aspect 1 lets six faces cover all directions without gaps. The far
    // plane lies slightly past the range of 10.
    expected.SetPerspective(90.0f, 1.0f, 0.01f, 10.1f);
    EXPECT_TRUE(CompareApproximately(projections[0], expected, 1e-5f));
    // The last component is one over the range: 1 / 10 = 0.1.
    EXPECT_EQ(BuiltinVector4("_LightPositionRange"), Vector4f(0, 3, 0, 0.1f));
    GetRenderBufferManager().ReleaseTempBuffer(map);
}

TEST_F(ShadowMapTest, ScreenSpaceCollectionDrawsIntoItsOwnTexture)
{
    rendertest::TestAssets assets;
    rendertest::SubShaderDesc hard, pcf;
    // Marks the second sub-shader as the one for soft filtering; the first has no such tag.
    pcf.tags["ShadowmapFilter"] = "PCF_5x5";
    // The collection finds its shader by this name through the script mapper, so the name has to
    // match exactly.
    Shader* collector = assets.MakeShader({hard, pcf}, "Hidden/Internal-PrePassCollectShadows");
    ScriptMapper* mapper =
        static_cast<ScriptMapper*>(Object::Produce(ClassID(ScriptMapper), 0, kMemBaseObject, kCreateObjectDefault));
    mapper->Reset();
    mapper->AddShader(collector);
    SetManagerPtrInContext(ManagerContext::kScriptMapper, mapper);

    // Taken straight from the pool in place of a rendered map, since the collection needs just a
    // texture to read.
    RenderTexture* shadowMap = GetRenderBufferManager().GetTempBuffer(256, 256, kDepthFormat16, kRTFormatShadowMap,
                                                                      0, kRTReadWriteLinear, 1);
    ASSERT_NE(shadowMap, nullptr);
    Vireshold::ShaderPassContext& context = *Vireshold::g_SharedPassContext;
    // Level 2 permits soft shadows, without which the soft keyword checked below would not be set.
    Level().shadows = 2;
    // The screen-space texture takes the current camera's size.
    GetRenderManager().SetCurrentCamera(m_Camera);
    m_Device->ClearCalls();
    RenderTexture* screen = ComputeScreenSpaceShadowMap(*m_Camera, shadowMap, kShadowSoft, context);
    GetRenderManager().SetCurrentCamera(nullptr);
    ASSERT_NE(screen, nullptr);
    EXPECT_STREQ(screen->GetName(), "Screenspace ShadowMap");
    EXPECT_EQ(screen->GetColorFormat(), kRTFormatARGB32);
    EXPECT_EQ(screen->GetWidth(), m_Camera->GetScreenViewportRectInt().width);
    EXPECT_EQ(CallsNamed("Clear"), (std::vector<std::string>{"Clear(1, (1,0,1,0), 1, 0)"}));
    // The collection itself released the shadow map and the one texture still taken is the
    // screen-space result, so the test must release that one and not the other.
    EXPECT_EQ(GetRenderBufferManager().GetTakenCount(), 1u) << "the shadow map went back to the pool";
    EXPECT_TRUE(context.m_Keywords.IsEnabled(kShadowsScreenKeyword));
    EXPECT_TRUE(context.m_Keywords.IsEnabled(kShadowsSoftKeyword));
    // The keywords live in the shared context and would otherwise carry over into the next test.
    SetNoShadowsKeywords(context);
    GetRenderBufferManager().ReleaseTempBuffer(screen);

    SetManagerPtrInContext(ManagerContext::kScriptMapper, nullptr);
    std::vector<Object*> materials;
    // The collection created a material for its shader that this test holds no pointer to, so it
    // is looked up by name. It has to be destroyed here, because the shader it uses goes away with
    // assets.
    Object::FindObjectsOfType(ClassID(Material), &materials, false);
    for (Object* material : materials)
        if (std::string(material->GetName()) == "Hidden/Internal-PrePassCollectShadows")
            DestroySingleObject(material);
    DestroySingleObject(mapper);
}
}
