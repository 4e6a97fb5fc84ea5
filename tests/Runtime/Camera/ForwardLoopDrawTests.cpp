// The forward loop over a view built in code, on the recording device: an orthographic camera, a shader with the
// lit shader's passes (a base and an additive pass, built in code: the recording device compiles no programs), a
// directional light and point lights, renderers that record what they are asked to draw.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RenderSetupSupport.h"
#include "LightTestSupport.h"
#include "RenderLoops/RenderLoopTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/Renderable.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "CameraTestSupport.h"
#include "LitObjectsSupport.h"

using rendertest::FakeRenderer;

namespace
{
// One sub-shader with a base and an additive pass, and a shadow caster pass when asked for.
std::unique_ptr<Vireshold::IntShader> MakeLitPasses(bool withCaster = false)
{
    // The inner braces put the whole list into one sub-shader. The caster goes last, so the other
    // two passes keep their places with or without it.
    std::vector<int> modes = {kPassForwardBase, kPassForwardAdd};
    if (withCaster)
        modes.push_back(kPassShadowCaster);
    return lighttest::ParsedLightModePasses({modes});
}

// SetUp prepares the camera, quality level, shader and context, but no lights or objects. A test
// calls MakeLights first and AddObjects second, because AddObjects builds its light lists from the
// active lights, and then runs the loop.
class ForwardLoopDrawTest : public LightTest
{
protected:
    void SetUp() override
    {
        LightTest::SetUp();
        // The caps are global and tests overwrite them, so TearDown puts this copy back.
        m_SavedCaps = gGraphicsCaps;
        m_Camera = &NewCamera("Main");
        m_Camera->SetOrthographic(true);
        m_Quality = rendersetup::InstallOneQualityLevel();
        // GetCurrent gives a const level, and the cast edits it in place. A limit of 2 means that
        // with three point lights one has to be drawn per vertex.
        const_cast<QualitySettings::QualitySetting&>(m_Quality->GetCurrent()).pixelLightCount = 2;

        m_Parsed = MakeLitPasses();
        m_Shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        // The shader gets a plain pointer while m_Parsed keeps the ownership, so the passes must
        // stay alive until the shader is given another form or null.
        m_Shader->SetParsedShaderForTests(m_Parsed.get(), "Test/LitPasses");
        m_Material = CreateObjectFromCode<Korva::Material>();
        m_Material->SetShader(m_Shader);
        m_Cache = CreateShadowMapCache();

        lighttest::SetLoopContext(m_Context, *m_Camera, m_Results);
        // The loop reaches the cache through the context, and the shadow tests look into the same
        // cache afterwards.
        m_Context.m_ShadowMapCache = m_Cache;
    }
    void TearDown() override
    {
        // Nodes hold plain pointers to renderers, and those declared in a test body are already
        // gone here.
        m_Results.nodes.clear();
        DestroyShadowMapCache(m_Cache);
        DestroySingleObject(m_Material);
        // Detached before the shader is destroyed and before m_Parsed is reset, so the passes have
        // one owner and the shader never points at freed ones.
        m_Shader->SetParsedShaderForTests(nullptr, "Test/LitPasses");
        DestroySingleObject(m_Shader);
        m_Parsed.reset();
        // The global pointer is cleared first, so nobody can reach the quality settings once they
        // are destroyed.
        SetManagerPtrInContext(ManagerContext::kQualitySettings, nullptr);
        DestroySingleObject(m_Quality);
        DestroyCamera(*m_Camera);
        // The pool may be absent: the plain loop tests do not create it, and one shadow test takes
        // it down itself.
        if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
            pool->Cleanup();
        RenderBufferManager::CleanupRenderBufferManager();
        gGraphicsCaps = m_SavedCaps;
        LightTest::TearDown();
    }

    // The first active light is the main directional light; the others are point lights, in importance order.
    void MakeLights(int pointCount)
    {
        // A further call replaces the lights instead of adding to them. It also drops whatever was
        // set on the old entries, such as shadowedLight.
        m_Results.activeLights.lights.clear();
        ActiveLight directional;
        directional.light = &NewLight(kLightDirectional, Vector3f::zero, Vector3f(50.0f, 0.0f, 0.0f));
        directional.lightType = kLightDirectional;
        // All 32 bits are set, so the mask excludes no layer.
        directional.cullingMask = 0xFFFFFFFFu;
        directional.visible = true;
        m_Results.activeLights.lights.push_back(directional);
        m_Results.activeLights.hasMainLight = true;
        m_Results.activeLights.numDirLights = 1;
        for (int i = 0; i < pointCount; ++i)
        {
            ActiveLight point = lighttest::VisiblePointLight(NewLight(kLightPoint, Vector3f(1.0f + i, 1.0f, -1.0f)));
            // Covers the middle of the view, from 0.25 to 0.75 both ways. A rectangle smaller than
            // the view is what gives each additive light a scissor of its own.
            point.screenRect = Rectf(0.25f, 0.25f, 0.5f, 0.5f);
            m_Results.activeLights.lights.push_back(point);
        }
        // The counts must agree with the list, which holds the directional light first and the
        // point lights after it.
        m_Results.activeLights.numPointLights = pointCount;
    }

    // One record per renderer, every renderer lit by every active light (brightest first).
    void AddObjects(std::vector<FakeRenderer*> renderers)
    {
        lighttest::SetVisibleNodes(m_Results, renderers, m_Material);
        m_Objects.clear();
        for (size_t i = 0; i < renderers.size(); ++i)
        {
            // The lights of object i lie in culledLights from offset i up to offset i + 1. Two
            // objects with four lights each give the offsets 0, 4 and 8.
            m_Results.perObjectLightOffsets.push_back((uint32_t)m_Results.culledLights.size());
            const size_t lightCount = m_Results.activeLights.lights.size();
            for (size_t l = 0; l < lightCount; ++l)
            {
                CulledLight culled;
                culled.lightIndex = (uint32_t)l;
                // Falls as the index rises: four lights get 4, 3, 2 and 1, so brightest first is
                // also the order of the active lights.
                culled.sortValue = (float)(lightCount - l);
                m_Results.culledLights.push_back(culled);
            }
            m_Objects.push_back(lighttest::NodeObject(m_Results, i, m_Material, m_Shader));
        }
        // One offset more than there are objects, so the last object's range has an end too.
        m_Results.perObjectLightOffsets.push_back((uint32_t)m_Results.culledLights.size());
    }

    GraphicsCaps m_SavedCaps;
    Camera* m_Camera = nullptr;
    QualitySettings* m_Quality = nullptr;
    // Owner of the passes that m_Shader merely points to. Replacing it frees the old passes, so
    // the shader has to be detached first.
    std::unique_ptr<Vireshold::IntShader> m_Parsed;
    Shader* m_Shader = nullptr;
    Korva::Material* m_Material = nullptr;
    ShadowMapCache* m_Cache = nullptr;
    CameraFixture m_Fixture;
    CullResults m_Results;
    RenderLoopContext m_Context;
    RenderObjectDataContainer m_Objects{kMemTempAlloc};
};

int SetPassCalls()
{
    // A running count, so tests read it before and after the loop and check the difference.
    return GetGfxDevice().GetFrameStats().GetDrawStats().setPassCalls;
}

TEST_F(ForwardLoopDrawTest, OneBasePassAndOneAdditivePassLoopingOverTheAddLights)
{
    ASSERT_TRUE(m_Parsed->GetSubShader(0).GetHasForwardAddPass());
    MakeLights(3);
    FakeRenderer cube;
    AddObjects({&cube});
    m_Device->ClearCalls();
    const int setPasses = SetPassCalls();
    // The class is used directly here, not through DoForwardShaderRenderLoop, because the test
    // reads the passes and light blocks that the loop object still holds after Run.
    ForwardShaderRenderLoop loop(m_Context, m_Objects);
    loop.Run(true, false, m_Results.activeLights, false, false);

    // Two suitable passes: the base pass first, both marked as one object's several passes.
    const dynamic_array<RenderPassData>& passes = loop.GetPasses();
    ASSERT_EQ(2u, passes.size());
    EXPECT_EQ(kPassForwardBase, passes[0].GetPassType());
    EXPECT_TRUE(passes[0].IsFirstPass());
    EXPECT_TRUE(passes[0].IsMultiPass());
    EXPECT_EQ(kPassForwardAdd, passes[1].GetPassType());
    EXPECT_FALSE(passes[1].IsFirstPass());
    EXPECT_TRUE(passes[1].IsMultiPass());
    EXPECT_EQ(0, m_Objects[0].GetSubShaderIndex());

    // Pixel-light count 2: two additive lights, the third point light per vertex (after the fading last pixel
    // light); the main light is the directional one.
    const ForwardLightsBlock& lights = loop.GetLights(0);
    // Addresses are compared, not values: the block points into the active light list, which
    // therefore must not be refilled while the loop is in use.
    EXPECT_EQ(&m_Results.activeLights.lights[0], lights.mainLight);
    ASSERT_EQ(2, lights.addLightCount);
    // Three point lights make four entries: the first and second are additive, then the second
    // appears again as the fading one, followed by the third.
    EXPECT_EQ(2, lights.vertexLightCount);
    EXPECT_TRUE(lights.fadingLightIsFirstVertexLight);

    // The base pass once, then one draw per additive light, each under its own scissor which is put back after.
    EXPECT_EQ((std::vector<std::string>{"Render(0)", "Render(0)", "Render(0)"}), cube.draws);
    // The additive pass is set again for each of its lights: 1 base + 2 additive = 3.
    EXPECT_EQ(3, SetPassCalls() - setPasses);
    EXPECT_EQ(2u, m_Device->CountOf("SetScissorRect"));
    EXPECT_FALSE(m_Device->IsScissorEnabled());
    // The last additive light went out at the block's fading blend.
    const ColorRGBAf& last = lights.GetLights()[1]->light->GetFinalColor();
    // The device keeps the last value written, so after the loop this is the colour of the second
    // and last additive light.
    const Vector4f color = GetGfxDevice().GetBuiltinParamValues().GetVectorParam(kShaderVecPixelLightColor0);
    EXPECT_FLOAT_EQ(last.r * lights.lastAddLightBlend, color.x);
    // With a blend of exactly 1 the comparison above would also hold for an unfaded colour, so
    // this shows that fading took place.
    EXPECT_LT(lights.lastAddLightBlend, 1.0f);
    // No shadows here: only "SHADOWS_OFF" is left.
    EXPECT_TRUE(Vireshold::g_SharedPassContext->m_Keywords.IsEnabled(kShadowsOffKeyword));
    EXPECT_FALSE(Vireshold::g_SharedPassContext->m_Keywords.IsEnabled(kShadowsDepthKeyword));
}

TEST_F(ForwardLoopDrawTest, WithTheDirectionalLightAloneTwoCubesShareOnePassAndOneBatch)
{
    // Without point lights there is no additive work, and each cube needs just the base pass. That
    // is what lets the two share it.
    MakeLights(0);
    FakeRenderer first, second;
    AddObjects({&first, &second});
    int setPasses = SetPassCalls();
    DoForwardShaderRenderLoop(m_Context, m_Objects, true, false, m_Results.activeLights, false, false);

    EXPECT_EQ(1, SetPassCalls() - setPasses);
    // A batch is recorded by one of its renderers. Joining both lists leaves open which one, yet
    // still catches an extra single draw by the other.
    const std::vector<std::string> all = [&] {
        std::vector<std::string> draws = first.draws;
        draws.insert(draws.end(), second.draws.begin(), second.draws.end());
        return draws;
    }();
    EXPECT_EQ((std::vector<std::string>{"RenderMultiple(2)"}), all);

    // Dynamic batching off: each draws on its own, still after one pass.
    first.draws.clear();
    second.draws.clear();
    setPasses = SetPassCalls();
    DoForwardShaderRenderLoop(m_Context, m_Objects, true, true, m_Results.activeLights, false, false);
    // Batching merges draws, not passes, so turning it off adds a draw but no further pass.
    EXPECT_EQ(1, SetPassCalls() - setPasses);
    EXPECT_EQ(std::vector<std::string>{"Render(0)"}, first.draws);
    EXPECT_EQ(std::vector<std::string>{"Render(0)"}, second.draws);
}
}

namespace
{
// Shadows of a directional light: the cube both casts and receives.
class ForwardShadowsTest : public ForwardLoopDrawTest
{
protected:
    void SetUp() override
    {
        ForwardLoopDrawTest::SetUp();
        // The lit passes with a shadow caster pass.
        m_Shader->SetParsedShaderForTests(nullptr, "Test/LitPasses");
        // The assignment frees the earlier passes, which is why the shader was detached on the
        // line before.
        m_Parsed = MakeLitPasses(true);
        m_Shader->SetParsedShaderForTests(m_Parsed.get(), "Test/LitPasses");
        // Fixed caps make the outcome predictable on any machine: this limit gives a 512 by 512
        // map, and native shadow maps give the kRTFormatShadowMap format. The base SetUp has
        // already saved the real caps, so these must not be set before it.
        gGraphicsCaps.maxRenderTextureSize = 512;
        gGraphicsCaps.videoMemoryMB = 256.0f;
        gGraphicsCaps.hasRenderToTexture = true;
        gGraphicsCaps.supportsRenderTextureFormat[kRTFormatDepth] = true;
        gGraphicsCaps.supportsRenderTextureFormat[kRTFormatShadowMap] = true;
        gGraphicsCaps.hasNativeShadowMap = true;
        gGraphicsCaps.npotRenderTextures = 2;
        gGraphicsCaps.hasScreenSpaceShadowCollector = false;
        QualitySettings::QualitySetting& level = const_cast<QualitySettings::QualitySetting&>(m_Quality->GetCurrent());
        level.shadows = 1;
        level.shadowDistance = 50.0f;
        SetupShadowCullData(*m_Camera, m_Camera->GetPosition(), ShaderReplaceData(), nullptr, m_ShadowCullData);
        m_ShadowCullData.useSphereCulling = true;
        m_ShadowCullData.shadowCullRadius = 100.0f;
        // The radius and its square are separate fields and must agree: 100 * 100 = 10000.
        m_ShadowCullData.shadowCullSquareRadius = 10000.0f;
        m_Context.m_ShadowCullData = &m_ShadowCullData;
        // Width and height differ, so offsets that mixed them up would show: half a texel is 0.5 /
        // 512 one way and 0.5 / 256 the other.
        m_ShadowMap = &NewRenderTexture(512, 256);
        // The loop takes its shadow map from this pool, so the pool has to exist before a test
        // runs the loop.
        RenderBufferManager::InitRenderBufferManager();
        MakeLights(0);
        ShadowSettings hard;
        hard.m_Type = kShadowHard;
        // The active light holds its light as const, hence the cast. It needs the entry that
        // MakeLights has just made.
        const_cast<Light*>(m_Results.activeLights.lights[0].light)->SetShadowSettings(hard);
        AddObjects({&m_Cube});
        // The light's caster list: the cube.
        m_CasterNode.renderer = &m_Cube;
        // There is a first node only after AddObjects has filled the list.
        m_CasterBounds = m_Results.nodes[0].worldAABB;
        m_CasterIndex = 0;
        // The culling parameters hold plain pointers, so the node, its bounds and its index are
        // fixture members that outlive each run, not locals of SetUp.
        m_Shadowed.cullingParameters.renderers[kDynamicRenderers].nodes = &m_CasterNode;
        m_Shadowed.cullingParameters.renderers[kDynamicRenderers].bboxes = &m_CasterBounds;
        m_Shadowed.cullingParameters.renderers[kDynamicRenderers].rendererCount = 1;
        IndexList& casters = m_Shadowed.visibleShadowCasters.visible[kDynamicRenderers];
        casters.indices = &m_CasterIndex;
        // Both sizes match the single index that the list points to.
        casters.size = casters.reservedSize = 1;
        // Comes last, as another MakeLights call would replace this entry and lose the link.
        m_Results.activeLights.lights[0].shadowedLight = &m_Shadowed;
    }
    void TearDown() override
    {
        // The shadow map goes: nothing global keeps it.
        Vireshold::FastPropertyName name;
        name.Init("_ShadowMapTexture");
        // The shared pass context outlives the test and would otherwise still refer to a texture
        // that is about to be destroyed.
        Vireshold::g_SharedPassContext->m_Properties.SetTexture(name, nullptr);
        // The cache is emptied while the pool its maps came from still exists; the base TearDown
        // removes that pool.
        ClearShadowMapCache(m_Cache);
        DestroySingleObject(m_ShadowMap);
        ForwardLoopDrawTest::TearDown();
    }

    // Looks up the index for the name, then reads what the device holds at that moment, which may
    // stem from an earlier run. The name has to be that of a built-in vector parameter.
    static Vector4f Builtin(const char* name)
    {
        int index = -1;
        IsVectorBuiltinParam(name, &index);
        return GetGfxDevice().GetBuiltinParamValues().GetVectorParam(index);
    }

    // The context keeps a pointer to this, so it has to live as long as the fixture.
    ShadowCullData m_ShadowCullData;
    RenderTexture* m_ShadowMap = nullptr;
    FakeRenderer m_Cube;
    SceneNode m_CasterNode;
    AABB m_CasterBounds;
    int m_CasterIndex = 0;
    ShadowedLight m_Shadowed;
};

TEST_F(ForwardShadowsTest, TheMainLightsMapIsRenderedOnceCachedAndReused)
{
    ASSERT_TRUE(m_Camera->CalculateCanDoShadows());
    RenderTexture* map = nullptr;
    {
        // This loop ends with the block, before the pool and the cache are checked. The map found
        // there is therefore kept by the cache and not by the loop.
        ForwardShaderRenderLoop loop(m_Context, m_Objects);
        loop.Run(true, false, m_Results.activeLights, false, false);
        const ForwardShadowMap& main = loop.GetMainShadowMap();
        EXPECT_EQ(&m_Results.activeLights.lights[0], main.light);
        map = main.texture;
        ASSERT_NE(nullptr, map);
        EXPECT_EQ(kRTFormatShadowMap, map->GetColorFormat());
        // The receiver's bounds, grown by 0.01 before the render.
        EXPECT_NEAR(-0.51f, main.receiverBounds.GetMin().x, 1e-6f);
        // The cube reaches 0.5 from its centre, so the grown bounds end at 0.5 + 0.01 = 0.51.
        EXPECT_NEAR(0.51f, main.receiverBounds.GetMax().y, 1e-6f);
    }
    // One texture is still out although the loop is gone: the one in the cache.
    EXPECT_EQ(1, GetRenderBufferManager().GetTempCounter());
    const ShadowMapInfo* cached = FindShadowMapInCache(m_Cache, m_Results.activeLights.lights[0].light);
    ASSERT_NE(nullptr, cached);
    EXPECT_EQ(map, cached->shadowMap);
    // The base pass read the map: half-texel offsets of the 512 × 512 map (the largest render texture).
    EXPECT_EQ(512, map->GetWidth());
    EXPECT_FLOAT_EQ(-0.5f / 512.0f, Builtin("_ShadowOffsets0").x);
    // Offsets 0 and 3 are opposite corners, so their signs differ.
    EXPECT_FLOAT_EQ(0.5f / 512.0f, Builtin("_ShadowOffsets3").y);
    // The cube was drawn into the map, then as the receiver.
    EXPECT_EQ((std::vector<std::string>{"Render(0)", "Render(0)"}), m_Cube.draws);
    // The keywords are back to unshadowed after the loop, so a later draw does not inherit the
    // shadowed state.
    EXPECT_TRUE(Vireshold::g_SharedPassContext->m_Keywords.IsEnabled(kShadowsOffKeyword));

    // The same camera drawing opaque objects again takes the cached map and matrix: nothing is rendered.
    ForwardShaderRenderLoop again(m_Context, m_Objects);
    again.Run(true, false, m_Results.activeLights, false, false);
    EXPECT_EQ(map, again.GetMainShadowMap().texture);
    // A byte comparison leaves no room for rounding, and a matrix copied from the cache meets it.
    EXPECT_EQ(0, std::memcmp(cached->shadowMatrices[0].m_Data, again.GetMainShadowMap().shadowMatrix.m_Data,
                             sizeof(Matrix4x4f)));
    // Both counts stay at 1, so the second run took no further texture from the pool.
    EXPECT_EQ(1, GetRenderBufferManager().GetTempCounter());
    EXPECT_EQ(1u, GetRenderBufferManager().GetTakenCount());
}

TEST_F(ForwardShadowsTest, NoMapsInTheTransparentPhaseAndNoTextureMeansUnshadowed)
{
    m_Context.m_RenderQueueStart = 2501;
    m_Context.m_RenderQueueEnd = 5000;
    ForwardShaderRenderLoop transparent(m_Context, m_Objects);
    transparent.Run(false, false, m_Results.activeLights, false, false);
    // A null light means that the phase did not gather it at all. In the opaque run below the
    // light is set and just the texture is missing.
    EXPECT_EQ(nullptr, transparent.GetMainShadowMap().light);
    EXPECT_EQ(0, GetRenderBufferManager().GetTempCounter());

    // No pool gives nothing: the light is gathered, gets no texture and draws without shadows.
    RenderBufferManager::CleanupRenderBufferManager();
    m_Context.m_RenderQueueStart = 0;
    m_Context.m_RenderQueueEnd = 2501;
    // A marker in the slot that is read back below as _ShadowOffsets0. Half-texel offsets are far
    // smaller than 7, so a write by the loop could not go unnoticed.
    GetGfxDevice().GetBuiltinParamValues().SetVectorParam(43, Vector4f(7.0f, 7.0f, 7.0f, 7.0f));
    ForwardShaderRenderLoop opaque(m_Context, m_Objects);
    opaque.Run(true, false, m_Results.activeLights, false, false);
    EXPECT_EQ(&m_Results.activeLights.lights[0], opaque.GetMainShadowMap().light);
    EXPECT_EQ(nullptr, opaque.GetMainShadowMap().texture);
    EXPECT_EQ(Vector4f(7.0f, 7.0f, 7.0f, 7.0f), Builtin("_ShadowOffsets0")) << "no shadow values were set";
    // A light that got no texture leaves no entry behind, so a later lookup cannot return an empty
    // map.
    EXPECT_TRUE(m_Cache->empty());
    // Drawn in both phases all the same.
    EXPECT_EQ((std::vector<std::string>{"Render(0)", "Render(0)"}), m_Cube.draws);
}
}

namespace
{
TEST_F(ForwardShadowsTest, LightShadowPropsForAPointLightWithDualLightmaps)
{
    Light& point = NewLight(kLightPoint, Vector3f(1.0f, 2.0f, 3.0f));
    point.SetRange(4.0f);
    Matrix4x4f matrix;
    matrix.SetTranslate(Vector3f(5.0f, 6.0f, 7.0f));
    ForwardShaderRenderLoop loop(m_Context, m_Objects);
    // Called directly, without Run, so the values come from these arguments alone. The 512 by 256
    // map sets the offsets, and the fourth argument turns on the dual lightmap case.
    loop.SetLightShadowProps(point, m_ShadowMap, matrix, true, *Vireshold::g_SharedPassContext);

    const BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    EXPECT_EQ(0, std::memcmp(matrix.m_Data, values.GetMatrixParam(kShaderMatWorld2Shadow).m_Data, sizeof(matrix)));
    // The last component is one over the range: 1 / 4 = 0.25.
    EXPECT_EQ(Vector4f(1.0f, 2.0f, 3.0f, 0.25f), Builtin("_LightPositionRange"));
    // With dual lightmaps the shadow data loses its fade terms; the lightmap fade keeps them.
    const Vector4f fade = Builtin("korva_LightmapFade");
    const Vector4f data = Builtin("_LightShadowData");
    // The first two components are the same in both vectors, and just z and w are zeroed.
    EXPECT_EQ(fade.x, data.x);
    EXPECT_EQ(fade.y, data.y);
    EXPECT_EQ(0.0f, data.z);
    EXPECT_EQ(0.0f, data.w);
    // The offsets run through the corners around a texel: x changes sign first, then y.
    EXPECT_EQ(Vector4f(-0.5f / 512.0f, -0.5f / 256.0f, 0.0f, 0.0f), Builtin("_ShadowOffsets0"));
    EXPECT_EQ(Vector4f(0.5f / 512.0f, -0.5f / 256.0f, 0.0f, 0.0f), Builtin("_ShadowOffsets1"));
    EXPECT_EQ(Vector4f(-0.5f / 512.0f, 0.5f / 256.0f, 0.0f, 0.0f), Builtin("_ShadowOffsets2"));
    Vireshold::FastPropertyName name;
    name.Init("_ShadowMapTexture");
    // This shows that a texture is bound under the name, not which one. TearDown takes the binding
    // away.
    EXPECT_EQ(1u, Vireshold::g_SharedPassContext->m_Properties.GetTexEnvsMap().count(name));
}
}

namespace
{
// Records into the device's call list when drawn.
class ProbeRenderable : public Renderable
{
public:
    explicit ProbeRenderable(const char* name) : m_Name(name) {}
    void RenderRenderable(const CullResults&, Vireshold::ShaderPassContext&) override
    {
        // The cast holds because the fixture's device is the recording one. The entry reads like
        // Renderable(1000), in the same list as the other device calls.
        static_cast<RecordingGfxDevice&>(GetGfxDevice()).Record("Renderable", {m_Name});
    }

private:
    std::string m_Name;
};

TEST_F(ForwardLoopDrawTest, RenderablesDrawOnceBetweenQueuesAndTheRestAfterTheLastPass)
{
    MakeLights(0);
    FakeRenderer early, late;
    early.name = "early";
    late.name = "late";
    std::vector<std::string> log;
    // Each renderer has its own list of draws, so a shared log is needed to see the order between
    // them.
    early.log = late.log = &log;
    // Puts the draws into the device's list as well, where they can be ordered against the
    // renderables.
    early.onDraw = late.onDraw = [&] { m_Device->Record("Draw", {}); };
    AddObjects({&early, &late});
    // Queue 2400 places the second object between the renderables at 2200 and 2450; the first
    // keeps the queue it was given, which falls between 1000 and 2200.
    m_Objects[1].queueIndex = 2400;
    ProbeRenderable before("1000"), between("2200"), after("2450"), outside("3000");
    RenderManager& manager = GetRenderManager();
    // Each queue tests a different spot: 1000 lies before the first object, 2200 between the two,
    // 2450 after the last, and 3000 must not be drawn by this loop.
    manager.AddCameraRenderable(&before, 1000);
    manager.AddCameraRenderable(&between, 2200);
    manager.AddCameraRenderable(&after, 2450);
    manager.AddCameraRenderable(&outside, 3000);
    m_Device->ClearCalls();
    DoForwardShaderRenderLoop(m_Context, m_Objects, true, false, m_Results.activeLights, false, false);

    std::vector<std::string> order;
    for (const std::string& call : m_Device->Calls())
        if (call.rfind("Renderable(", 0) == 0 || call.rfind("Draw(", 0) == 0)
            order.push_back(call);
    EXPECT_EQ((std::vector<std::string>{"Renderable(1000)", "Draw()", "Renderable(2200)", "Draw()",
                                        "Renderable(2450)"}),
              order);
    // The Draw() entries carry no name; this log shows which renderer came first.
    EXPECT_EQ((std::vector<std::string>{"early Render(0)", "late Render(0)"}), log);

    // Without renderables for this view, none is drawn.
    m_Context.m_DontRenderRenderables = true;
    m_Device->ClearCalls();
    DoForwardShaderRenderLoop(m_Context, m_Objects, true, false, m_Results.activeLights, false, false);
    EXPECT_EQ(0u, m_Device->CountOf("Renderable("));
    // The manager still has the addresses of these locals, so they are removed before they go out
    // of scope.
    for (Renderable* renderable : std::vector<Renderable*>{&before, &between, &after, &outside})
        manager.RemoveCameraRenderable(renderable);
}

TEST_F(ForwardLoopDrawTest, VertexLitFallbackDrawsTheLightmappedOrThePlainVertexPass)
{
    // A shader without forward passes: a vertex pass and a lightmapped vertex pass.
    auto parsed = std::make_unique<Vireshold::IntShader>();
    Vireshold::SubShader* subShader = KORVA_NEW(Vireshold::SubShader, kMemShader)();
    for (int lightMode : {kPassVertex, kPassVertexLM})
    {
        Vireshold::Pass* pass = KORVA_NEW(Vireshold::Pass, kMemShader)();
        pass->GetState().m_LightMode = lightMode;
        pass->GetChannels().Bind(kShaderChannelVertex, kVertexCompVertex);
        subShader->AddPass(pass);
    }
    parsed->AddSubShader(subShader);
    parsed->PostLoad();
    // The shader now points at a local object, which obliges the test to put the fixture's passes
    // back before it returns.
    m_Shader->SetParsedShaderForTests(parsed.get(), "Test/VertexLit");
    // Below the six lights made next, one directional and five point lights, so the limit really
    // cuts the list.
    gGraphicsCaps.maxVertexLights = 3;

    MakeLights(5);
    FakeRenderer plain, lightmapped;
    lightmapped.SetLightmapIndices(0, 0xFFFF);
    AddObjects({&plain, &lightmapped});
    // The loop is handed object records, so the record has to carry the lightmap index as well as
    // the renderer.
    m_Objects[1].lightmapIndices.baked = 0;
    m_Device->ClearCalls();
    ForwardShaderRenderLoop loop(m_Context, m_Objects);
    loop.Run(true, false, m_Results.activeLights, false, false);

    // No ASSERT here: the shader must get its own parsed form back below.
    EXPECT_EQ(2u, loop.GetPasses().size());
    // The index in the pass tells which object it belongs to, so the check does not depend on the
    // order of the passes.
    for (const RenderPassData& pass : loop.GetPasses())
    {
        EXPECT_EQ(pass.roIndex == 0 ? kPassVertex : kPassVertexLM, pass.GetPassType()) << pass.roIndex;
        // Each object has a single pass, which is its first and not one of several.
        EXPECT_TRUE(pass.IsFirstPass());
        EXPECT_FALSE(pass.IsMultiPass());
    }
    // Every light of the object as a vertex light, up to the device's limit of 3: lights 0 to 2 for each object.
    EXPECT_EQ(3, loop.GetLights(0).vertexLightCount);
    EXPECT_EQ(0, loop.GetLights(0).addLightCount);
    // The prefixes stop after the light index and so match any further arguments. Three lights for
    // each of two objects make 6.
    EXPECT_EQ(6u, m_Device->CountOf("SetLight(0") + m_Device->CountOf("SetLight(1") + m_Device->CountOf("SetLight(2"));
    // After the lights in use, the rest are switched off from index 3 on, once for each object, so
    // no light stays on from earlier.
    EXPECT_EQ(2u, m_Device->CountOf("DisableLights(3)"));
    EXPECT_EQ(0u, m_Device->CountOf("SetLight(3"));
    // Has to run before the local passes are freed at the end of the test, or the shader would be
    // left pointing at them.
    m_Shader->SetParsedShaderForTests(m_Parsed.get(), "Test/LitPasses");
}
}
