// The forward loop's pieces that stand alone: pass choice, the pass word, both sort orders, the state cache's
// equality and the gathering of additional shadow maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include "LightTestSupport.h"
#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/RenderLoops/ForwardShaderRenderLoop.h"

namespace
{
TEST(ForwardPasses, SuitabilityByPassTypeAndObject)
{
    const struct
    {
        ShaderPassType type;
        bool lightmapped, vertexLitFallback, hasAddLights;
        bool suitable;
    } cases[] = {
        // Vertex-lit fallback: only the first four types.
        {kPassAlways, false, true, false, true},
        {kPassVertex, false, true, false, true},
        {kPassVertex, true, true, false, false},
        {kPassVertexLM, true, true, false, true},
        {kPassVertexLM, false, true, false, false},
        // The RGBM flag is off: never the RGBM lightmapped pass.
        {kPassVertexLMRGBM, true, true, false, false},
        {kPassForwardBase, false, true, true, false},
        {kPassForwardAdd, false, true, true, false},
        // Forward objects.
        {kPassAlways, false, false, false, true},
        {kPassForwardBase, true, false, false, true},
        {kPassForwardAdd, false, false, false, false},
        {kPassForwardAdd, false, false, true, true},
        {kPassVertex, false, false, false, false},
        {kPassVertexLM, true, false, false, false},
        {kPassShadowCaster, false, false, true, false},
        {kPassPrePassBase, false, false, true, false},
        {kPassMeta, false, false, true, false},
    };
    for (const auto& each : cases)
        EXPECT_EQ(each.suitable, IsPassSuitable(0, 0, each.type, each.lightmapped, false, each.vertexLitFallback,
                                                each.hasAddLights))
            << each.type << " lightmapped " << each.lightmapped << " fallback " << each.vertexLitFallback
            << " add " << each.hasAddLights;

    // With the flag on, the RGBM pass replaces the plain lightmapped one.
    EXPECT_TRUE(IsPassSuitable(0, 0, kPassVertexLMRGBM, true, true, true, false));
    EXPECT_FALSE(IsPassSuitable(0, 0, kPassVertexLM, true, true, true, false));

    // A pass needing an option the quality level does not give is refused whatever its type.
    EXPECT_FALSE(IsPassSuitable(0, 1, kPassForwardBase, false, false, false, false));
    EXPECT_FALSE(IsPassSuitable(2, 1, kPassAlways, false, false, true, false));
    EXPECT_TRUE(IsPassSuitable(3, 1, kPassForwardBase, false, false, false, false));
}

TEST(ForwardPasses, PassWordPacksIndexTypeAndFlags)
{
    RenderPassData pass{7, RenderPassData::Pack(3, kPassForwardAdd, true, true)};
    EXPECT_EQ(0x03000503u, pass.data);
    EXPECT_EQ(3, pass.GetPassIndex());
    EXPECT_EQ(kPassForwardAdd, pass.GetPassType());
    EXPECT_TRUE(pass.IsFirstPass());
    EXPECT_TRUE(pass.IsMultiPass());
    pass.data = RenderPassData::Pack(255, kPassMeta, false, false);
    EXPECT_EQ(0x00000BFFu, pass.data);
    EXPECT_FALSE(pass.IsFirstPass());
    EXPECT_FALSE(pass.IsMultiPass());
}

// Records that differ from a base one in a single key, sorted with both sorters.
class SorterTest : public testing::Test
{
protected:
    RenderObjectData& Add(float distance = -10.0f, int queue = 2000)
    {
        RenderObjectData object;
        object.queueIndex = (int16_t)queue;
        object.distance = distance;
        m_Objects.push_back(object);
        return m_Objects.back();
    }
    void Pass(int roIndex, int passIndex = 0, bool first = true)
    {
        m_Passes.push_back(RenderPassData{roIndex, RenderPassData::Pack(passIndex, kPassForwardBase, first, false)});
    }
    // Every record once, first pass, in list order.
    void PassEach()
    {
        for (size_t i = 0; i < m_Objects.size(); ++i)
            Pass((int)i);
    }
    template<bool kOpaque>
    std::vector<int> Sorted()
    {
        std::vector<RenderPassData> passes = m_Passes;
        std::sort(passes.begin(), passes.end(), RenderObjectSorter<kOpaque>(m_Objects));
        std::vector<int> order;
        for (const RenderPassData& pass : passes)
            order.push_back(pass.roIndex * 10 + pass.GetPassIndex());
        return order;
    }

    RenderObjectDataContainer m_Objects{kMemTempAlloc};
    std::vector<RenderPassData> m_Passes;
};

TEST_F(SorterTest, OpaqueByQueueBeforeDistanceAndNearerFirstWithinABucket)
{
    Add(-1.0f, 2450);   // near, later queue
    Add(-400.0f, 2000); // far, earlier queue
    Add(-2.0f, 2000);   // same bucket as the next, farther
    Add(-2.5f, 2000);
    Add(-1.5f, 2000);
    PassEach();
    // -2 and -2.5 share their top eight bits (sign and high exponent bits): nearer first within them. -1.5 sits in
    // a nearer bucket, -400 in a farther one; queue 2450 comes after all of queue 2000.
    EXPECT_EQ((std::vector<int>{40, 20, 30, 10, 0}), Sorted<true>());
}

TEST_F(SorterTest, TransparentBackToFrontAndEqualKeysKeepListOrder)
{
    Add(-1.0f, 3000);
    Add(-9.0f, 3000);
    Add(-5.0f, 3000);
    Add(-5.0f, 3000);
    Add(-100.0f, 2600);
    PassEach();
    EXPECT_EQ((std::vector<int>{40, 10, 20, 30, 0}), Sorted<false>());
    // Reversed input: the list index still decides among equals.
    std::reverse(m_Passes.begin(), m_Passes.end());
    EXPECT_EQ((std::vector<int>{40, 10, 20, 30, 0}), Sorted<false>());
}

TEST_F(SorterTest, LayeringFirstThenFirstPassesThenStateKeys)
{
    RenderObjectData& layered = Add();
    layered.globalLayeringData = 0x80008001u; // order +1
    Add().globalLayeringData = 0x80008000u;
    RenderObjectData& lower = Add();
    lower.globalLayeringData = 0x80007FFFu; // order -1, even ahead of queue
    lower.queueIndex = 2400;
    Pass(0);
    Pass(1, 1, false);
    Pass(1, 0, true);
    Pass(2);
    // Opaque: layering, then the object's first pass ahead of its second.
    EXPECT_EQ((std::vector<int>{20, 10, 11, 0}), Sorted<true>());
}

TEST_F(SorterTest, OpaqueStateKeysInOrder)
{
    // Each pair differs in one key; the record expected first is added second so that the list index cannot be
    // what orders it.
    struct Key
    {
        const char* name;
        void (*set)(RenderObjectData& later, RenderObjectData& earlier);
    };
    const Key keys[] = {
        {"lightmap indices lower first",
         [](RenderObjectData& a, RenderObjectData& b) {
             a.lightmapIndices.baked = 2;
             b.lightmapIndices.baked = 1;
         }},
        {"static batch higher first",
         [](RenderObjectData& a, RenderObjectData& b) {
             a.staticBatchIndex = 1;
             b.staticBatchIndex = 5;
         }},
        {"distance nearer first",
         [](RenderObjectData& a, RenderObjectData& b) {
             a.distance = -3.0f;
             b.distance = -2.5f;
         }},
        {"priority higher first",
         [](RenderObjectData& a, RenderObjectData& b) {
             a.distanceSortPriority = 1;
             b.distanceSortPriority = 2;
         }},
    };
    for (const Key& key : keys)
    {
        m_Objects.clear();
        m_Passes.clear();
        Add(-2.0f);
        Add(-2.0f);
        key.set(m_Objects[0], m_Objects[1]);
        PassEach();
        EXPECT_EQ((std::vector<int>{10, 0}), Sorted<true>()) << key.name;
    }
    // Pass index: lower first among passes of equal objects.
    m_Objects.clear();
    m_Passes.clear();
    Add();
    Add();
    Pass(0, 2, false);
    Pass(1, 1, false);
    EXPECT_EQ((std::vector<int>{11, 2}), Sorted<true>());
}

TEST(ForwardState, LODFadesMatchBySignAndSixteenths)
{
    const struct
    {
        float a, b;
        bool equal;
    } cases[] = {
        {0.0f, 0.0f, true},          {0.5f, 0.55f, true},     {0.5f, 0.5625f, false},
        {0.0f, 0.0624f, true},       {0.0f, 0.0625f, false},  {-0.5f, -0.5000005f, true},
        {-0.5f, -0.50001f, false},   {-0.01f, 0.01f, false},  {0.9999f, 0.95f, true},
    };
    for (const auto& each : cases)
    {
        EXPECT_EQ(each.equal, LODFadesEqual(each.a, each.b)) << each.a << " " << each.b;
        EXPECT_EQ(each.equal, LODFadesEqual(each.b, each.a)) << each.b << " " << each.a;
    }
}

class ForwardStateTest : public LightTest
{
protected:
    // A light block in the buffer: main light, add and vertex lights, blends.
    const ForwardLightsBlock* Block(const ActiveLight* main, std::vector<const ActiveLight*> lights, int addCount,
                                    float addBlend = 1.0f, float vertexBlend = 1.0f)
    {
        auto buffer = std::make_unique<std::vector<uint8_t>>(kForwardLightsBlockHeaderSize +
                                                             lights.size() * sizeof(const ActiveLight*));
        ForwardLightsBlock& block = *new (buffer->data()) ForwardLightsBlock();
        block.mainLight = main;
        block.addLightCount = addCount;
        block.vertexLightCount = (int)lights.size() - addCount;
        block.lastAddLightBlend = addBlend;
        block.lastVertexLightBlend = vertexBlend;
        std::memcpy(buffer->data() + kForwardLightsBlockHeaderSize, lights.data(),
                    lights.size() * sizeof(const ActiveLight*));
        m_Buffers.push_back(std::move(buffer));
        return reinterpret_cast<const ForwardLightsBlock*>(m_Buffers.back()->data());
    }

    ForwardShaderRenderState State(const ForwardLightsBlock* lights)
    {
        ForwardShaderRenderState state;
        state.passType = kPassForwardBase;
        state.lights = lights;
        state.valid = true;
        return state;
    }

    std::vector<std::unique_ptr<std::vector<uint8_t>>> m_Buffers;
    ActiveLight m_Lights[3];
};

TEST_F(ForwardStateTest, EqualStatesNeedEqualObjectsLightsAndPass)
{
    const ForwardLightsBlock* base = Block(&m_Lights[0], {&m_Lights[1], &m_Lights[2]}, 1);
    ForwardShaderRenderState a = State(base);
    // The same lights in another block are equal.
    ForwardShaderRenderState b = State(Block(&m_Lights[0], {&m_Lights[1], &m_Lights[2]}, 1));
    EXPECT_TRUE(a.Equals(b));
    EXPECT_TRUE(a.Equals(a));

    const struct
    {
        const char* name;
        const ForwardLightsBlock* lights;
    } blocks[] = {
        {"main light", Block(&m_Lights[1], {&m_Lights[1], &m_Lights[2]}, 1)},
        {"add count", Block(&m_Lights[0], {&m_Lights[1], &m_Lights[2]}, 2)},
        {"a light", Block(&m_Lights[0], {&m_Lights[2], &m_Lights[2]}, 1)},
        {"add blend", Block(&m_Lights[0], {&m_Lights[1], &m_Lights[2]}, 1, 0.5f)},
        {"vertex blend", Block(&m_Lights[0], {&m_Lights[1], &m_Lights[2]}, 1, 1.0f, 0.5f)},
        {"no block", nullptr},
    };
    for (const auto& each : blocks)
        EXPECT_FALSE(a.Equals(State(each.lights))) << each.name;
    // Blends within 1e-6 still match.
    EXPECT_TRUE(a.Equals(State(Block(&m_Lights[0], {&m_Lights[1], &m_Lights[2]}, 1, 1.0f - 5e-7f))));

    ForwardShaderRenderState other = b;
    other.passIndex = 1;
    EXPECT_FALSE(a.Equals(other));
    other = b;
    other.receiveShadows = true;
    EXPECT_FALSE(a.Equals(other));
    other = b;
    other.basic.subShaderIndex = 1;
    EXPECT_FALSE(a.Equals(other));
    other = b;
    other.basic.lodFade = 0.3f;
    EXPECT_FALSE(a.Equals(other));
    other = b;
    other.basic.lightmapIndices.realtime = 0;
    EXPECT_FALSE(a.Equals(other));
    other = b;
    other.basic.propertiesHash = 9;
    EXPECT_FALSE(a.Equals(other));
    other = b;
    other.basic.oddNegativeScale = true;
    EXPECT_FALSE(a.Equals(other));

    // An invalidated cache matches nothing, itself included.
    b.Invalidate();
    EXPECT_FALSE(a.Equals(b));
    EXPECT_FALSE(b.Equals(b));
}

TEST_F(ForwardStateTest, AdditionalShadowMapsGrowOrSkipFarLights)
{
    Light& point = NewLight(kLightPoint, Vector3f(0.0f, 0.0f, 30.0f));
    point.SetRange(5.0f);
    Light& directional = NewLight(kLightDirectional, Vector3f(0.0f, 0.0f, 500.0f));
    m_Lights[0].light = &point;
    m_Lights[1].light = &directional;
    // Camera at the origin looking down +z: world-to-camera flips z.
    Matrix4x4f worldToCamera;
    worldToCamera.SetScale(Vector3f(1.0f, 1.0f, -1.0f));

    dynamic_array<ForwardShadowMap> maps(kMemTempAlloc);
    const AABB first(Vector3f(0, 0, 10), Vector3f(1, 1, 1));
    const AABB second(Vector3f(4, 0, 10), Vector3f(1, 2, 1));
    // Depth 30 minus range 5 is 25, beyond a shadow distance of 20: ignored.
    PutAdditionalShadowLight(first, m_Lights[0], worldToCamera, 20.0f, maps);
    EXPECT_EQ(0u, maps.size());
    // Within 25: a map with the bounds, then grown by the next receiver.
    PutAdditionalShadowLight(first, m_Lights[0], worldToCamera, 25.0f, maps);
    PutAdditionalShadowLight(second, m_Lights[0], worldToCamera, 25.0f, maps);
    ASSERT_EQ(1u, maps.size());
    EXPECT_EQ(&m_Lights[0], maps[0].light);
    EXPECT_EQ(nullptr, maps[0].texture);
    EXPECT_EQ(Vector3f(-1, -2, 9), maps[0].receiverBounds.GetMin());
    EXPECT_EQ(Vector3f(5, 2, 11), maps[0].receiverBounds.GetMax());
    // Directional lights are never too far.
    PutAdditionalShadowLight(first, m_Lights[1], worldToCamera, 1.0f, maps);
    EXPECT_EQ(2u, maps.size());
}
}
