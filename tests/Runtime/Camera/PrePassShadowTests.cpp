// Shadows through the light pre-pass and deferred lighting on the recording device: a light's map rendered or taken
// from the camera's cache, a directional map collected in screen space and given back after the light on a device
// without screen-space collection, a spot map cached for the camera, and the lights that get no shadow at all.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RenderSetupSupport.h"
#include "LightTestSupport.h"
#include "CameraTestSupport.h"
#include "RenderLoops/RenderLoopTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Camera/RenderLoops/DeferredRenderLoop.h"
#include "Runtime/Camera/RenderLoops/PrePassRenderLoop.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Shaders/ShaderPassContext.h"

using rendertest::FakeRenderer;

namespace
{
// Reads a named vector parameter back from the device, so a test sees the value the shadow step
// left for shaders. The name must be a built-in vector, because the index starts at -1 and is used
// as it comes back.
Vector4f PrePassShadowVector(const char* name)
{
    int index = -1;
    IsVectorBuiltinParam(name, &index);
    return GetGfxDevice().GetBuiltinParamValues().GetVectorParam(index);
}

// Sets up one camera, one caster, an empty shadow-map cache and a loop context that points at
// them. A test makes a light with MakeShadowedLight, passes it through Setup, checks the returned
// map, the keywords and the parameters, then calls FinishPrePassLightShadow.
class PrePassShadowTest : public LightTest
{
protected:
    void SetUp() override
    {
        LightTest::SetUp();
        // The caps are global and some tests change them further, so they are saved before the
        // first change and put back at the end of TearDown.
        m_SavedCaps = gGraphicsCaps;
        rendersetup::UseShadowMapCaps(1024);
        RenderBufferManager::InitRenderBufferManager();

        m_Quality = rendersetup::InstallOneQualityLevel();
        // Tests change this level in place: quality 1 for the spot map, and 0 in one row of
        // LightsWithoutAShadow.
        Level().shadows = 2;
        Level().shadowDistance = 20.0f;

        // The casters' shader, the screen-space collector and a two-pass lighting shader.
        rendertest::SubShaderDesc caster;
        // The tag marks this pass as the one that draws into shadow maps; the draws counted on
        // m_Caster depend on it.
        caster.passTags[0] = {{"LightMode", "ShadowCaster"}};
        m_CasterMaterial = m_Assets.MakeMaterial(m_Assets.MakeShader({caster}, "Test/Caster"));
        rendertest::SubShaderDesc hard;
        m_Mapper = static_cast<ScriptMapper*>(
            Object::Produce(ClassID(ScriptMapper), 0, kMemBaseObject, kCreateObjectDefault));
        m_Mapper->Reset();
        // The collector shader is found by name through the script mapper, so the mapper must be
        // installed as a manager before the first directional light is set up.
        m_Mapper->AddShader(m_Assets.MakeShader({hard}, "Hidden/Internal-PrePassCollectShadows"));
        SetManagerPtrInContext(ManagerContext::kScriptMapper, m_Mapper);
        rendertest::SubShaderDesc lighting;
        lighting.passCount = 2;
        m_LightingShader = m_Assets.MakeShader({lighting}, "Test/Lighting");
        m_LightMaterial = m_Assets.MakeMaterial(m_LightingShader);

        m_Camera = &NewCamera("Pre-pass");
        GetRenderManager().SetCurrentCamera(m_Camera);
        // The cull data is filled from the camera, so the camera has to exist first. The context
        // below only holds pointers to the camera, this data and the cache, which must all outlive
        // any loop built from it.
        SetupShadowCullData(*m_Camera, m_Camera->GetPosition(), ShaderReplaceData(), nullptr, m_CullData);
        m_Cache = CreateShadowMapCache();
        m_Context.m_Camera = m_Camera;
        m_Context.m_ShadowCullData = &m_CullData;
        m_Context.m_ShadowMapCache = m_Cache;
        m_Context.m_CurCameraMatrix = m_Camera->GetWorldToCameraMatrix();

        // One caster in front of the camera, receivers around it.
        m_Caster.materials = {PPtr<Korva::Material>(m_CasterMaterial)};
        m_Caster.SetCastShadows(1);
        m_CasterNode.renderer = &m_Caster;
        m_CasterBounds = AABB(Vector3f(0.0f, 0.0f, 5.0f), Vector3f(0.5f, 0.5f, 0.5f));
        // The culling record points straight at fixture members instead of arrays. One node, one
        // box and the index 0 are the whole scene, so each map rendered adds one entry to
        // m_Caster.draws.
        m_Shadowed.cullingParameters.renderers[kDynamicRenderers].nodes = &m_CasterNode;
        m_Shadowed.cullingParameters.renderers[kDynamicRenderers].bboxes = &m_CasterBounds;
        m_Shadowed.cullingParameters.renderers[kDynamicRenderers].rendererCount = 1;
        IndexList& casters = m_Shadowed.visibleShadowCasters.visible[kDynamicRenderers];
        casters.indices = &m_CasterIndex;
        casters.size = casters.reservedSize = 1;
        // The box runs from -3 to 3 in x, -1 to 1 in y and 2 to 8 in z, which puts the caster's
        // center (0, 0, 5) exactly in its middle.
        m_Receivers = MinMaxAABB(Vector3f(-3.0f, -1.0f, 2.0f), Vector3f(3.0f, 1.0f, 8.0f));
    }
    // Whatever still refers to a shadow map is unbound before the cache is cleared, and the render
    // buffer manager is cleaned up after the cache, because the cached maps are temporary buffers
    // of that manager.
    void TearDown() override
    {
        Vireshold::FastPropertyName name;
        name.Init("_ShadowMapTexture");
        // The shared pass context outlives the test, so a texture left here would reach the next
        // test as a pointer to a map that is gone.
        Vireshold::g_SharedPassContext->m_Properties.SetTexture(name, nullptr);
        SetNoShadowsKeywords(*Vireshold::g_SharedPassContext);
        RenderTexture::SetActive(nullptr);
        ClearShadowMapCache(m_Cache);
        DestroyShadowMapCache(m_Cache);
        GetRenderManager().SetCurrentCamera(nullptr);
        DestroyCamera(*m_Camera);
        // The loops' own lighting materials, made from the graphics settings.
        std::vector<Object*> materials;
        Object::FindObjectsOfType(ClassID(Material), &materials, false);
        for (Object* object : materials)
        {
            Korva::Material* material = static_cast<Korva::Material*>(object);
            // m_LightMaterial uses the same shader but came from m_Assets, so it is left out by
            // pointer. The collector's material has another shader and is recognised by its name.
            if (material != m_LightMaterial && material->GetShader() == m_LightingShader)
                DestroySingleObject(material);
            else if (std::string(material->GetName()) == "Hidden/Internal-PrePassCollectShadows")
                DestroySingleObject(material);
        }
        // Only a test that called UseGraphicsSettings has settings to remove. The manager slot is
        // emptied first so that it never points at a destroyed object.
        if (m_Settings != nullptr)
        {
            SetManagerPtrInContext(ManagerContext::kGraphicsSettings, nullptr);
            DestroySingleObject(m_Settings);
        }
        SetManagerPtrInContext(ManagerContext::kScriptMapper, nullptr);
        DestroySingleObject(m_Mapper);
        SetManagerPtrInContext(ManagerContext::kQualitySettings, nullptr);
        DestroySingleObject(m_Quality);
        // The light buffer and the G-buffer targets are not given back one by one in the tests;
        // they are still taken when this cleanup runs.
        GetRenderBufferManager().Cleanup();
        RenderBufferManager::CleanupRenderBufferManager();
        gGraphicsCaps = m_SavedCaps;
        LightTest::TearDown();
    }

    // The cast lets a test edit the installed level in place. Setup reads the shadow quality from
    // it on each call, so a change counts from the next light on.
    QualitySettings::QualitySetting& Level() { return const_cast<QualitySettings::QualitySetting&>(m_Quality->GetCurrent()); }

    // A shadowed active light of the type, strength 0.75.
    ActiveLight MakeShadowedLight(int type, int shadowType = kShadowHard)
    {
        // The directional light is tilted by 50 degrees. The spot light stands at (0, 4, 5) and is
        // turned by 90 degrees to face down at the caster 4 units below, well inside the range of
        // 10.
        Light& light = type == kLightDirectional ? NewLight(type, Vector3f(0.0f, 5.0f, 0.0f), Vector3f(50.0f, 0.0f, 0.0f))
                                                 : NewLight(type, Vector3f(0.0f, 4.0f, 5.0f), Vector3f(90.0f, 0.0f, 0.0f));
        light.SetRange(10.0f);
        // The settings are edited in a local copy, so they have to be set on the light again to
        // take effect.
        ShadowSettings settings = light.GetShadowSettings();
        settings.m_Type = shadowType;
        // Shaders get one minus the strength: 0.75 here becomes the 0.25 that the tests expect in
        // the x component of _LightShadowData.
        settings.m_Strength = 0.75f;
        light.SetShadowSettings(settings);
        ActiveLight active;
        active.light = &light;
        active.lightType = type;
        active.visible = true;
        // Each light made here shares the one culling record and therefore the same caster. A test
        // that wants no record clears this pointer afterwards.
        active.shadowedLight = &m_Shadowed;
        active.screenRect = Rectf(0.25f, 0.25f, 0.5f, 0.5f);
        return active;
    }

    // The light buffer the shadow step binds again.
    void EnsureLightBuffer()
    {
        // The buffer is taken once per test, so later calls leave the manager's taken count alone.
        if (m_LightBuffer != nullptr)
            return;
        m_LightBuffer = GetRenderBufferManager().GetTempBuffer(64, 64, kDepthFormatNone, kRTFormatARGB32, 0,
                                                               kRTReadWriteLinear, 1);
        m_LightBuffer->Create();
    }

    // Runs the shadow step for one light with a single color target and an empty depth handle.
    // Pass each result to FinishPrePassLightShadow, which gives back the map in `release`, if
    // there is one, and turns the keywords to shadows off.
    PrePassLightShadow Setup(const ActiveLight& active, const MinMaxAABB& receivers)
    {
        EnsureLightBuffer();
        const RenderSurfaceHandle color = m_LightBuffer->GetColorSurfaceHandle();
        return SetupPrePassLightShadow(m_Context, active, receivers, Level().shadows, m_LightMaterial, 1, &color,
                                       RenderSurfaceHandle(), m_LightBuffer);
    }

    // The texture the material's built sheet binds for the shadow map.
    static Texture* MaterialShadowMap(Korva::Material* material)
    {
        Vireshold::FastPropertyName name;
        name.Init("_ShadowMapTexture");
        const Vireshold::PropertySheet& sheet = material->GetPropertiesBuilt();
        // A property the sheet lacks and one without a texture environment both come back as null.
        auto found = sheet.GetTexEnvsMap().find(name);
        return found != sheet.GetTexEnvsMap().end() && found->second.texEnv != nullptr ? found->second.texEnv->GetTexture()
                                                                                        : nullptr;
    }

    // Looks at the shared pass context, the same keyword state that the shadow step switches on
    // and the finish step resets.
    static bool Keyword(int keyword) { return Vireshold::g_SharedPassContext->m_Keywords.IsEnabled(keyword); }

    // Call this before a loop asks for its lighting material. Both deferred paths get
    // m_LightingShader, which is also how TearDown finds the materials the loops made from it.
    void UseGraphicsSettings()
    {
        m_Settings = static_cast<GraphicsSettings*>(
            Object::Produce(ClassID(GraphicsSettings), 0, kMemBaseObject, kCreateObjectDefault));
        m_Settings->Reset();
        m_Settings->GetLegacyDeferred().m_Shader = PPtr<Shader>(m_LightingShader);
        m_Settings->GetDeferred().m_Shader = PPtr<Shader>(m_LightingShader);
        SetManagerPtrInContext(ManagerContext::kGraphicsSettings, m_Settings);
    }

    GraphicsCaps m_SavedCaps;
    QualitySettings* m_Quality = nullptr;
    ScriptMapper* m_Mapper = nullptr;
    GraphicsSettings* m_Settings = nullptr;
    rendertest::TestAssets m_Assets;
    Korva::Material* m_CasterMaterial = nullptr;
    Shader* m_LightingShader = nullptr;
    Korva::Material* m_LightMaterial = nullptr;
    Camera* m_Camera = nullptr;
    ShadowCullData m_CullData;
    ShadowMapCache* m_Cache = nullptr;
    RenderLoopContext m_Context;
    FakeRenderer m_Caster;
    SceneNode m_CasterNode;
    AABB m_CasterBounds;
    // Index into the nodes and boxes of the dynamic renderers; with a single caster it stays 0.
    int m_CasterIndex = 0;
    ShadowedLight m_Shadowed;
    MinMaxAABB m_Receivers;
    // Null until EnsureLightBuffer first runs. It counts as one taken buffer in the expectations
    // on GetTakenCount.
    RenderTexture* m_LightBuffer = nullptr;
};

// Two textures are involved. The caster is drawn into a shadow map, which is collected into a
// screen-space map and given back at once; the second one travels in `release` until the finish
// step.
TEST_F(PrePassShadowTest, ADirectionalMapIsCollectedInScreenSpaceAndGivenBackAfterTheLight)
{
    const ActiveLight active = MakeShadowedLight(kLightDirectional);
    m_Device->ClearCalls();
    PrePassLightShadow shadow = Setup(active, m_Receivers);
    ASSERT_NE(shadow.map, nullptr);
    EXPECT_STREQ(shadow.map->GetName(), "Screenspace ShadowMap");
    EXPECT_EQ(shadow.release, shadow.map) << "a screen-space map is not cached without screen-space collection";
    EXPECT_TRUE(m_Cache->empty());
    EXPECT_EQ(MaterialShadowMap(m_LightMaterial), shadow.map);
    EXPECT_EQ(m_Caster.draws.size(), 1u) << "the caster went into the map";
    EXPECT_TRUE(Keyword(kShadowsScreenKeyword));
    EXPECT_FALSE(Keyword(kShadowsOffKeyword));
    EXPECT_FLOAT_EQ(PrePassShadowVector("_LightShadowData").x, 0.25f);
    EXPECT_FLOAT_EQ(shadow.strength, 0.75f);
    // The light buffer is the target again.
    EXPECT_EQ(RenderTexture::GetActive(), m_LightBuffer);
    // The map itself went back when collected; the light buffer and the screen-space map are out.
    EXPECT_EQ(GetRenderBufferManager().GetTakenCount(), 2u);

    FinishPrePassLightShadow(shadow);
    EXPECT_EQ(GetRenderBufferManager().GetTakenCount(), 1u);
    EXPECT_TRUE(Keyword(kShadowsOffKeyword));
    EXPECT_FALSE(Keyword(kShadowsScreenKeyword));
}

TEST_F(PrePassShadowTest, WithScreenSpaceCollectionTheDirectionalMapIsCachedAndReused)
{
    // The shadow step has to see this cap, so it is set before the first Setup.
    gGraphicsCaps.hasScreenSpaceShadowCollector = true;
    const ActiveLight active = MakeShadowedLight(kLightDirectional);
    PrePassLightShadow first = Setup(active, m_Receivers);
    ASSERT_NE(first.map, nullptr);
    EXPECT_EQ(first.release, nullptr);
    const ShadowMapInfo* cached = FindShadowMapInCache(m_Cache, active.light);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->shadowMap, first.map);
    FinishPrePassLightShadow(first);

    // The counter is read between the two calls. If it has not moved after the second one, no
    // temporary buffer was asked for and the map came from the cache.
    const int made = GetRenderBufferManager().GetTempCounter();
    PrePassLightShadow second = Setup(active, m_Receivers);
    EXPECT_EQ(second.map, cached->shadowMap);
    EXPECT_EQ(GetRenderBufferManager().GetTempCounter(), made) << "nothing rendered again";
    EXPECT_EQ(m_Caster.draws.size(), 1u);
    // A cache hit skips the drawing but still has to set the keywords, since finishing the first
    // light turned them off.
    EXPECT_TRUE(Keyword(kShadowsScreenKeyword));
    FinishPrePassLightShadow(second);
}

// Quality 1 draws a soft light's shadow hard.
TEST_F(PrePassShadowTest, ASpotMapIsCachedForTheCamera)
{
    Level().shadows = 1;
    const ActiveLight active = MakeShadowedLight(kLightSpot, kShadowSoft);
    PrePassLightShadow shadow = Setup(active, m_Receivers);
    ASSERT_NE(shadow.map, nullptr);
    EXPECT_EQ(shadow.map->GetColorFormat(), kRTFormatShadowMap);
    EXPECT_EQ(shadow.release, nullptr);
    const ShadowMapInfo* cached = FindShadowMapInCache(m_Cache, active.light);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->shadowMap, shadow.map);
    EXPECT_EQ(MaterialShadowMap(m_LightMaterial), shadow.map);
    const Matrix4x4f& world2Shadow = GetGfxDevice().GetBuiltinParamValues().GetMatrixParam(kShaderMatWorld2Shadow);
    // The comparison is byte for byte, so the matrix given to shaders must be the cached one
    // itself and not a recomputed one that is merely close.
    EXPECT_EQ(0, std::memcmp(world2Shadow.m_Data, cached->shadowMatrices[0].m_Data, sizeof(Matrix4x4f)));
    EXPECT_TRUE(Keyword(kShadowsDepthKeyword));
    EXPECT_TRUE(Keyword(kShadowsNativeKeyword));
    EXPECT_FALSE(Keyword(kShadowsSoftKeyword));
    // Half a texel of the map: a width of 1024 would give 0.5 / 1024, about 0.00049. The first
    // offset lies that far to the left and the last one as far to the right.
    const float d = 0.5f / (float)shadow.map->GetDataWidth();
    EXPECT_FLOAT_EQ(PrePassShadowVector("_ShadowOffsets0").x, -d);
    EXPECT_FLOAT_EQ(PrePassShadowVector("_ShadowOffsets3").x, d);
    FinishPrePassLightShadow(shadow);
    EXPECT_EQ(GetRenderBufferManager().GetTakenCount(), 2u) << "the cache keeps the map";
}

TEST_F(PrePassShadowTest, LightsWithoutAShadow)
{
    // Each row takes away exactly one condition for a shadow and keeps the others, so a failure
    // points at the check that let the light through.
    struct Case
    {
        const char* name;
        bool record;
        bool receivers;
        int quality;
        int shadowType;
        bool samplers;
    };
    const Case cases[] = {
        {"no shadowed-light record", false, true, 2, kShadowHard, true},
        {"no receivers", true, false, 2, kShadowHard, true},
        {"shadows off in the quality level", true, true, 0, kShadowHard, true},
        {"a light without shadows", true, true, 2, kShadowNone, true},
        {"a device without shadow samplers", true, true, 2, kShadowHard, false},
    };
    for (const Case& c : cases)
    {
        // The rows share one fixture, so the level and the cap are written in each round and
        // nothing carries over from the row before.
        Level().shadows = c.quality;
        gGraphicsCaps.hasNativeShadowMap = c.samplers;
        ActiveLight active = MakeShadowedLight(kLightSpot, c.shadowType);
        if (!c.record)
            active.shadowedLight = nullptr;
        // The light buffer is taken before counting; otherwise the first Setup would take it and
        // the count would differ by one without any map.
        EnsureLightBuffer();
        const size_t taken = GetRenderBufferManager().GetTakenCount();
        // A default-made box stands for no receivers.
        PrePassLightShadow shadow = Setup(active, c.receivers ? m_Receivers : MinMaxAABB());
        EXPECT_EQ(shadow.map, nullptr) << c.name;
        EXPECT_FLOAT_EQ(shadow.strength, 1.0f) << c.name;
        EXPECT_TRUE(Keyword(kShadowsOffKeyword)) << c.name;
        EXPECT_EQ(GetRenderBufferManager().GetTakenCount(), taken) << c.name;
        EXPECT_TRUE(m_Caster.draws.empty()) << c.name;
        // Finishing must also accept a result that has no map.
        FinishPrePassLightShadow(shadow);
    }
    EXPECT_TRUE(m_Cache->empty());
}

// Through the loops' lighting: the pre-pass caches its spot light's map, the deferred loop collects its directional
// light and gives the map back.
TEST_F(PrePassShadowTest, TheLoopsLightsTakeTheirShadows)
{
    UseGraphicsSettings();
    RenderLoop* renderLoop = CreateRenderLoop(*m_Camera);
    renderLoop->PrepareFrame(true, false);
    // Both loops below are built from this context, so the render loop has to be in place first.
    m_Context.m_RenderLoop = renderLoop;
    // Left empty, so neither loop has objects to draw and the draws counted come from shadow maps
    // alone.
    RenderObjectDataContainer objects(kMemTempAlloc);

    ActiveLights lights;
    lights.lights.push_back(MakeShadowedLight(kLightSpot));
    {
        PrePassRenderLoop loop(m_Context, objects);
        RenderTexture* lightBuffer = nullptr;
        // Passing a copy lets the deferred half below start from the same box, whatever the call
        // does to this one.
        MinMaxAABB receivers = m_Receivers;
        loop.RenderLighting(lights, nullptr, 0, nullptr, lightBuffer, Vector4f(0, 0, 0, 0), LightingLayers(0),
                            receivers, false);
        ASSERT_NE(lightBuffer, nullptr);
        EXPECT_STREQ(lightBuffer->GetName(), "Light Buffer");
        const ShadowMapInfo* cached = FindShadowMapInCache(m_Cache, lights.lights[0].light);
        ASSERT_NE(cached, nullptr);
        EXPECT_EQ(cached->shadowMap->GetColorFormat(), kRTFormatShadowMap);
        // The passes read the strength; the keywords are cleared after the lights.
        EXPECT_FLOAT_EQ(PrePassShadowVector("_LightShadowData").x, 0.25f);
        EXPECT_TRUE(Keyword(kShadowsOffKeyword));
    }
    EXPECT_EQ(m_Caster.draws.size(), 1u);

    lights.lights.clear();
    lights.lights.push_back(MakeShadowedLight(kLightDirectional));
    lights.hasMainLight = true;
    {
        Korva::Material* material = GetDeferredShadingMaterial();
        ASSERT_NE(material, nullptr);
        DeferredRenderLoop loop(m_Context, objects, material);
        RenderTexture* gbuffer[kDeferredGBufferCount] = {};
        // The loop variable is a reference to the pointer, so each assignment fills the array
        // itself.
        for (RenderTexture*& texture : gbuffer)
        {
            texture = GetRenderBufferManager().GetTempBuffer(64, 64, kDepthFormatNone, kRTFormatARGB32, 0,
                                                             kRTReadWriteLinear, 1);
            texture->Create();
        }
        // Counted after the four targets are taken, so an equal count later means the lighting
        // gave back every buffer it took.
        const size_t taken = GetRenderBufferManager().GetTakenCount();
        MinMaxAABB receivers = m_Receivers;
        loop.RenderLighting(lights, nullptr, 0, gbuffer, kDeferredGBufferCount, Vector4f(0, 0, 0, 0),
                            LightingLayers(0), receivers, false);
        // One draw came from the spot light's map above and the second from this light.
        EXPECT_EQ(m_Caster.draws.size(), 2u) << "the directional light's map was rendered";
        EXPECT_EQ(FindShadowMapInCache(m_Cache, lights.lights[0].light), nullptr);
        // The material still refers to the map after it has gone back, which lets its name show
        // which map the light read.
        Texture* read = MaterialShadowMap(material);
        ASSERT_NE(read, nullptr);
        EXPECT_STREQ(read->GetName(), "Screenspace ShadowMap");
        EXPECT_EQ(GetRenderBufferManager().GetTakenCount(), taken) << "the screen-space map went back";
        EXPECT_EQ(RenderTexture::GetActive(), gbuffer[3]) << "lights draw into the emission target";
    }
    // The loop is cleaned up while the camera and the buffer manager still exist; TearDown removes
    // both.
    CleanupAfterRenderLoop(*renderLoop);
    DeleteRenderLoop(renderLoop);
}
}
