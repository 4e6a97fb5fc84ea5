/*
 * Checks how lights are shared out for one drawn object and what then reaches the shaders and the
 * device. The fixture builds a list of active lights and one visible node; Find turns a scored
 * list of indexes into a ForwardLightsBlock with a main light, additive lights, vertex lights and
 * a spherical harmonics (SH) remainder. Further tests cover the vertex-lit block, the folding of a
 * light into SH, and the Setup calls that upload colours, positions, attenuation and keywords.
 * Blocks live in m_Buffer and point into m_Active, so both must stay unchanged while a block is
 * being read.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LightTestSupport.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
// One synthetic active light: its light component is made to match.
struct LightSetup
{
    int type = kLightPoint;
    int renderMode = kLightRenderModeAuto;
    // MakeActiveLights copies this, lightmapMode and offscreen into the ActiveLight entry only;
    // the Light component receives just the type and the render mode.
    bool cookie = false;
    int lightmapMode = 0;
    bool offscreen = false;
};

// A culling entry: the position of a light in the setups and its score. The cases list entries
// from the highest score to the lowest.
struct Culled
{
    int index;
    float score;
};

// A light expected to be folded into the SH, with the share of its intensity that goes there; 1 is
// the whole light.
struct ShContribution
{
    int index;
    float weight;
};

const LightSetup kPoint;
const LightSetup kDirectional{kLightDirectional};
const LightSetup kForcePixel{kLightPoint, kLightRenderModeForcePixel};
const LightSetup kNotImportantDirectional{kLightDirectional, kLightRenderModeForceVertex};
const LightSetup kOffscreen{kLightPoint, kLightRenderModeAuto, false, 0, true};
const LightSetup kBakedDirectional{kLightDirectional, kLightRenderModeAuto, false, 1};

// For vectors that come out of a rotation, where exact equality would fail on rounding.
void ExpectNear(const Vector4f& actual, const Vector4f& expected)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6f) << i;
}

// The expected fade of the last light in a group, from the scores of the light before it, itself
// and the first light left out. It nears 1 when that last light stands well clear of the next one
// and is 0 when the two tie. The small constant keeps the divisor above zero when the scores are
// equal. Only the gaps count: Blend(11, 10, 9) and Blend(8, 7, 6) are both 1 / 2.001, about
// 0.49975.
float Blend(float previous, float current, float next)
{
    return (current - next) / (previous - next + 0.001f);
}

class LightManagerTest : public LightTest
{
protected:
    void SetUp() override
    {
        LightTest::SetUp();
        // Some tests lower or raise maxVertexLights in the global caps, so the whole struct is
        // saved here and put back in TearDown.
        m_SavedCaps = gGraphicsCaps;
        m_Node.renderer = &m_Renderer;
        m_Node.worldAABB = AABB(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
        m_Node.localAABB = AABB(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
        // Each coefficient gets a different value (0.01, 0.02 and so on), so ambient values that
        // are lost or end up in the wrong place show up in the comparison.
        for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
            m_Params.ambientSH.sh[i] = 0.01f * (float)(i + 1);
    }
    void TearDown() override
    {
        gGraphicsCaps = m_SavedCaps;
        LightTest::TearDown();
    }

    // Active lights for the setups, in order; the first is the main light when hasMainLight. Each light sits at
    // (2 + i, 0, 0) facing world +x, with its own colour.
    void MakeActiveLights(const std::vector<LightSetup>& setups, bool hasMainLight)
    {
        m_Active.lights.clear();
        m_Active.hasMainLight = hasMainLight;
        for (size_t i = 0; i < setups.size(); ++i)
        {
            const LightSetup& setup = setups[i];
            Light& light = NewLight(setup.type, Vector3f(2.0f + (float)i, 0, 0), Vector3f(0, 90, 0));
            // The colours differ by index, such as red 0.1 for light 0 and 0.2 for light 1, so an
            // upload that picks the wrong light is noticed.
            light.SetColor(ColorRGBAf(0.1f * (float)(i + 1), 0.5f, 1.0f - 0.05f * (float)i, 1.0f));
            light.SetRenderMode(setup.renderMode);
            ActiveLight active;
            active.light = &light;
            active.lightType = setup.type;
            active.renderMode = setup.renderMode;
            active.hasCookie = setup.cookie;
            active.lightmapMode = setup.lightmapMode;
            active.isOffscreen = setup.offscreen;
            active.visible = !setup.offscreen;
            active.cullingMask = 0xFFFFFFFFu;
            active.fade = 1.0f;
            // Growing the vector can move its elements, so pointers to them may be taken only
            // after this loop. Calling the method again makes blocks built earlier unusable.
            m_Active.lights.push_back(active);
        }
    }

    // Runs the light search for m_Node with the current m_Params. The result refers to the start
    // of m_Buffer, so it holds only until the next call.
    const ForwardLightsBlock& Find(const std::vector<Culled>& list)
    {
        m_Culled.clear();
        for (const Culled& c : list)
            m_Culled.push_back(CulledLight{(uint32_t)c.index, c.score});
        // The search appends to the buffer; clearing it puts the new block at offset 0, where the
        // cast below expects it.
        m_Buffer.clear();
        GetLightManager().FindForwardLightsForObject(m_Buffer, m_Culled.data(), (unsigned)m_Culled.size(), m_Active,
                                                     m_Node, m_Params);
        return *reinterpret_cast<const ForwardLightsBlock*>(m_Buffer.data());
    }

    // Turns a pointer from a block back into a setup index by its distance from the first element,
    // or -1 for null. It works only for pointers into m_Active.lights.
    int IndexOf(const ActiveLight* light) const { return light == nullptr ? -1 : (int)(light - m_Active.lights.data()); }
    const Light& LightAt(int index) const { return *m_Active.lights[index].light; }

    GraphicsCaps m_SavedCaps;
    LayerRenderer m_Renderer{4};
    VisibleNode m_Node;
    FindForwardLightsParams m_Params;
    ActiveLights m_Active;
    std::vector<CulledLight> m_Culled;
    dynamic_array<uint8_t> m_Buffer;
};
}

// Each row gives the lights, the scored list and the limits, then the exact split expected from
// them, with lights named by their index in the row.
TEST_F(LightManagerTest, ForwardLightsPerObject)
{
    struct Case
    {
        const char* what;
        std::vector<LightSetup> lights;
        // States whether light 0 is offered as the main light. It need not be in the culled list:
        // the fading directional row leaves it out and still expects it as main.
        bool hasMainLight;
        std::vector<Culled> list;
        uint8_t flags;
        // Limits the automatic additive lights. The main light does not use it up, and a
        // force-pixel light is additive even at 0.
        int pixelLightCount;
        bool nodeHasOffscreenLights;
        // -1 means the block has no main light, which also holds when the candidate has a cookie
        // or the vertex-lit fallback is on.
        int main;
        std::vector<int> additive;
        std::vector<int> vertex;
        // 1 means the last additive light is drawn in full; less means part of it is handed on to
        // a vertex light or to the SH.
        float addBlend;
        float vertexBlend;
        // Set when the last additive light is also listed as the first vertex light to carry the
        // rest of its intensity, as with additive {0, 1} and vertex {1, 2}.
        bool fadingIsFirstVertexLight;
        // The SH starts from zero instead of from the ambient coefficients.
        bool shZero;
        std::vector<ShContribution> sh;
    };
    const uint8_t kLightmapped = FindForwardLightsParams::kLightmapped;
    const uint8_t kVertexLit = FindForwardLightsParams::kVertexLitFallback;
    const uint8_t kNoAddPass = FindForwardLightsParams::kNoAdditivePass;
    // At most four vertex lights are expected outside the vertex-lit fallback; the next light goes
    // to SH. For scores 10, 9 and 8.5 with two pixel lights, the second gets (9 − 8.5) / (10 − 8.5
    // + 0.001) = 0.5 / 1.501, about 0.333. In the lightmapped row the main light's score of 20
    // serves as the previous score, giving 1 / 12.001, and the lights left over are dropped rather
    // than sent to vertex lights or SH.
    const Case cases[] = {
        {"pixel-light count 0: automatic lights to vertex lights then SH, force-pixel still additive",
         {kDirectional, kPoint, kForcePixel, kPoint, kPoint, kPoint, kPoint}, true,
         {{2, 1005}, {0, 20}, {1, 9}, {3, 8}, {4, 7}, {5, 6}, {6, 5}}, 0, 0, false,
         0, {2}, {1, 3, 4, 5}, 1.0f, Blend(8, 7, 6), false, false, {{6, 1.0f}}},
        {"no additive pass: a force-pixel light becomes a vertex light",
         {kForcePixel, kPoint}, false, {{0, 1009}, {1, 8}}, kNoAddPass, 2, false,
         -1, {}, {0, 1}, 1.0f, 1.0f, false, false, {}},
        {"lightmapped: main and additive lights only",
         {kBakedDirectional, kPoint, kPoint, kDirectional}, true, {{0, 20}, {1, 9}, {2, 8}, {3, 7}}, kLightmapped, 1,
         false, 0, {1}, {}, Blend(20, 9, 8), 1.0f, false, false, {}},
        {"five point lights, pixel-light count 0: four vertex lights and one SH",
         {kPoint, kPoint, kPoint, kPoint, kPoint}, false, {{0, 5}, {1, 4}, {2, 3}, {3, 2}, {4, 1}}, 0, 0, false,
         -1, {}, {0, 1, 2, 3}, 1.0f, Blend(3, 2, 1), false, false, {{4, 1.0f}}},
        {"scores 10, 9, 8.5 with count 2: the second fades into the first vertex light",
         {kPoint, kPoint, kPoint}, false, {{0, 10}, {1, 9}, {2, 8.5f}}, 0, 2, false,
         -1, {0, 1}, {1, 2}, 0.5f / 1.501f, 1.0f, true, false, {}},
        {"a fading directional light goes to SH with the rest of its intensity",
         {kDirectional, kPoint, kDirectional, kPoint}, true, {{1, 11}, {2, 10}, {3, 9}}, 0, 2, false,
         0, {1, 2}, {3}, Blend(11, 10, 9), 1.0f, false, false, {{2, 1.0f - Blend(11, 10, 9)}}},
        {"a not-important directional light is never the main light",
         {kNotImportantDirectional, kPoint}, false, {{1, 5}, {0, -995}}, 0, 0, false,
         -1, {}, {1}, 1.0f, 1.0f, false, false, {{0, 1.0f}}},
        {"a main light with a cookie is drawn as an additive light",
         {LightSetup{kLightDirectional, kLightRenderModeAuto, true}}, true, {{0, 5}}, 0, 1, false,
         -1, {0}, {}, 1.0f, 1.0f, false, false, {}},
        {"off-screen lights dropped when the node has some",
         {kPoint, kOffscreen, kPoint}, false, {{0, 3}, {1, 2}, {2, 1}}, 0, 0, true,
         -1, {}, {0, 2}, 1.0f, 1.0f, false, false, {}},
        {"off-screen lights kept when the node's flag is clear",
         {kPoint, kOffscreen, kPoint}, false, {{0, 3}, {1, 2}, {2, 1}}, 0, 0, false,
         -1, {}, {0, 1, 2}, 1.0f, 1.0f, false, false, {}},
        {"vertex-lit fallback: the first eight, no main light, zero SH",
         {kDirectional, kPoint, kPoint, kOffscreen, kPoint, kPoint, kPoint, kPoint, kPoint}, true,
         {{0, 20}, {1, 9}, {2, 8}, {3, 7}, {4, 6}, {5, 5}, {6, 4}, {7, 3}, {8, 2}}, kVertexLit, 4, true,
         -1, {}, {0, 1, 2, 3, 4, 5, 6, 7}, 1.0f, 1.0f, false, true, {}},
    };
    for (const Case& c : cases)
    {
        MakeActiveLights(c.lights, c.hasMainLight);
        m_Params.flags = c.flags;
        m_Params.pixelLightCount = c.pixelLightCount;
        m_Node.hasOffscreenLights = c.nodeHasOffscreenLights;
        const ForwardLightsBlock& block = Find(c.list);

        // The main light is part of the header, so only additive and vertex lights add a pointer
        // each. This is fatal because the loops below read that many pointers.
        ASSERT_EQ(m_Buffer.size(), kForwardLightsBlockHeaderSize + sizeof(void*) * block.GetLightCount()) << c.what;
        EXPECT_EQ(IndexOf(block.mainLight), c.main) << c.what;
        std::vector<int> additive, vertex;
        for (int i = 0; i < block.addLightCount; ++i)
            additive.push_back(IndexOf(block.GetLights()[i]));
        // Both groups share one array, additive lights first, so the vertex lights start at
        // addLightCount.
        for (int i = 0; i < block.vertexLightCount; ++i)
            vertex.push_back(IndexOf(block.GetLights()[block.addLightCount + i]));
        EXPECT_EQ(additive, c.additive) << c.what;
        EXPECT_EQ(vertex, c.vertex) << c.what;
        EXPECT_FLOAT_EQ(block.lastAddLightBlend, c.addBlend) << c.what;
        EXPECT_FLOAT_EQ(block.lastVertexLightBlend, c.vertexBlend) << c.what;
        EXPECT_EQ(block.fadingLightIsFirstVertexLight, c.fadingIsFirstVertexLight) << c.what;

        ForwardLightsBlock expected;
        if (c.shZero)
            expected.sh.SetZero();
        else
            expected.sh = m_Params.ambientSH;
        // Uses the same folding function as the manager, so this test checks which lights are
        // folded and with what weight; the formula itself is tested separately below.
        for (const ShContribution& contribution : c.sh)
            AddLightToSH(m_Node, LightAt(contribution.index), &expected, contribution.weight);
        for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
            EXPECT_FLOAT_EQ(block.sh.sh[i], expected.sh.sh[i]) << c.what << " sh " << i;
    }
}

// Two searches without a clear in between must leave two complete blocks, the second starting
// where the first ended.
TEST_F(LightManagerTest, BlocksFollowEachOtherInOneBuffer)
{
    MakeActiveLights({kPoint, kPoint, kPoint}, false);
    m_Params.pixelLightCount = 1;
    const std::vector<CulledLight> list = {{0, 3}, {1, 2}, {2, 1}};
    m_Buffer.clear();
    GetLightManager().FindForwardLightsForObject(m_Buffer, list.data(), 3, m_Active, m_Node, m_Params);
    const size_t second = m_Buffer.size();
    // The count of 1 hides the other two entries, so the second block differs from the first
    // although the list is the same.
    GetLightManager().FindForwardLightsForObject(m_Buffer, list.data(), 1, m_Active, m_Node, m_Params);
    // Both references are taken after the second search, since appending may move the buffer's
    // storage.
    const ForwardLightsBlock& first = *reinterpret_cast<const ForwardLightsBlock*>(m_Buffer.data());
    const ForwardLightsBlock& next = *reinterpret_cast<const ForwardLightsBlock*>(m_Buffer.data() + second);
    // One additive and two vertex lights. A light fading from one group into the other would be
    // listed twice and make it 4.
    EXPECT_EQ(first.GetLightCount(), 3);
    EXPECT_EQ(next.addLightCount, 1);
    EXPECT_EQ(next.vertexLightCount, 0);
    EXPECT_EQ(next.GetLights()[0], &m_Active.lights[0]);
    EXPECT_EQ(m_Buffer.size(), second + kForwardLightsBlockHeaderSize + sizeof(void*));
}

TEST_F(LightManagerTest, VertexLitBlocksTakeTheFrontOfTheList)
{
    std::vector<LightSetup> setups(12, kPoint);
    MakeActiveLights(setups, false);
    std::vector<CulledLight> list;
    // The list runs from light 11 down to light 0, so a position in the list is never mistaken for
    // a light index.
    for (int i = 11; i >= 0; --i)
        list.push_back(CulledLight{(uint32_t)i, (float)i});
    struct Case
    {
        int deviceLimit;
        unsigned count;
        int expected;
    };
    // The expected count is the smallest of the device limit, the list length and 8: a device
    // limit of 12 still gives 8. An empty list still writes a block, with a count of 0 and no
    // pointers.
    const Case cases[] = {{8, 12, 8}, {12, 12, 8}, {3, 12, 3}, {8, 2, 2}, {8, 0, 0}};
    for (const Case& c : cases)
    {
        gGraphicsCaps.maxVertexLights = c.deviceLimit;
        m_Buffer.clear();
        GetLightManager().FindVertexLightsForObject(m_Buffer, list.data(), c.count, m_Active, m_Node);
        const VertexLightsBlock& block = *reinterpret_cast<const VertexLightsBlock*>(m_Buffer.data());
        ASSERT_EQ(block.lightCount, c.expected) << c.deviceLimit << " " << c.count;
        EXPECT_EQ(m_Buffer.size(), sizeof(VertexLightsBlock) + sizeof(void*) * c.expected);
        for (int i = 0; i < c.expected; ++i)
            EXPECT_EQ(block.GetLights()[i], &m_Active.lights[11 - i]) << i;
    }
}

// A light becomes a directional contribution from the node towards the light. The expected
// attenuation is 1 / (1 + d² × 25 / range²), so range 10 gives the factor 0.25 and range 0.5 gives
// 100. The squared distance is not allowed below the squared extents of 1, which is why a light
// 0.5 away gets 1 / 1.25, as one at the centre does. A range smaller than the node scales the
// result by range² over squared extents, here 0.25.
TEST_F(LightManagerTest, LightsFoldIntoSphericalHarmonicsSeenFromTheNode)
{
    struct Case
    {
        const char* what;
        int type;
        Vector3f position;
        float range;
        Vector3f direction;
        float attenuation;
    };
    // Node at the origin with local extents (1, 0, 0): squared extents 1.
    const Case cases[] = {
        {"at the node's centre: no direction", kLightPoint, Vector3f(0, 0, 0), 10, Vector3f(0, 0, 0), 1 / 1.25f},
        {"three units away", kLightPoint, Vector3f(3, 0, 0), 10, Vector3f(1, 0, 0), 1 / (1 + 9 * 0.25f)},
        {"inside the node's extents", kLightPoint, Vector3f(0, 0.5f, 0), 10, Vector3f(0, 1, 0), 1 / 1.25f},
        {"range smaller than the node", kLightPoint, Vector3f(0, 2, 0), 0.5f, Vector3f(0, 1, 0),
         1 / (1 + 4 * 100.0f) * 0.25f},
        {"directional: against its forward axis", kLightDirectional, Vector3f(5, 5, 5), 10, Vector3f(-1, 0, 0), 1},
    };
    m_Node.localAABB = AABB(Vector3f(0, 0, 0), Vector3f(1, 0, 0));
    for (const Case& c : cases)
    {
        // The 90° turn matters only for the directional light: it faces +x, so the direction
        // towards it is -x, whatever its position.
        Light& light = NewLight(c.type, c.position, Vector3f(0, 90, 0));
        light.SetRange(c.range);
        light.SetColor(ColorRGBAf(0.5f, 1.0f, 0.25f, 1.0f));
        ForwardLightsBlock block;
        // Folding adds to what the block already holds, so it must start from zero to be compared
        // with a single contribution.
        block.sh.SetZero();
        AddLightToSH(m_Node, light, &block, 0.5f);

        SphericalHarmonicsL2 expected;
        expected.SetZero();
        // The weight multiplies the attenuation: three units away, 1 / 3.25 × 0.5 is about 0.154,
        // applied to all four colour channels.
        const float scale = c.attenuation * 0.5f;
        expected.AddDirectionalLight(c.direction, ColorRGBAf(0.5f * scale, 1.0f * scale, 0.25f * scale, scale));
        for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
            EXPECT_NEAR(block.sh.sh[i], expected.sh[i], 1e-6f) << c.what << " " << i;
    }
}

// Covers the upload of a block's main and vertex lights, first with vertex lights and no main
// light, then the other way round.
TEST_F(LightManagerTest, BaseLightUploads)
{
    BuiltinShaderParamValues& values = m_Device->GetBuiltinParamValues();
    ShaderKeywordSet& keywords = Vireshold::g_SharedPassContext->m_Keywords;
    const ShaderKeyword vertexLightOn = GetLightManager().GetVertexLightKeyword();
    EXPECT_STREQ(keywords::GetKeywordName(vertexLightOn), "VERTEXLIGHT_ON");

    // Scores 10, 9, 8.5 with two pixel lights: vertex lights 1 (faded) and 2.
    MakeActiveLights({kPoint, kPoint, kPoint}, false);
    // LightAt returns a const light, so the range is changed through the game object. A range of 5
    // gives light 1 an attenuation factor that differs from light 2's.
    LightAt(1).GetGameObject().QueryComponent<Light>()->SetRange(5.0f);
    m_Params.pixelLightCount = 2;
    const ForwardLightsBlock& block = Find({{0, 10}, {1, 9}, {2, 8.5f}});
    // A marker value, so the zeros checked below must have been written by the setup call.
    values.SetVectorParam(kShaderVecPixelLightColor0, Vector4f(9, 9, 9, 9));
    GetLightManager().SetupForwardBaseLights(block);

    // The vertex copy carries what the additive pass leaves: 1 − 0.333, about 0.667 of the colour.
    // Light 2 is not fading and keeps its full colour.
    const float fade = 1.0f - 0.5f / 1.501f;
    const ColorRGBAf& faded = LightAt(1).GetFinalColor();
    const ColorRGBAf& plain = LightAt(2).GetFinalColor();
    EXPECT_EQ(values.GetVectorParam(kShaderVecLightColor0),
              Vector4f(faded.r * fade, faded.g * fade, faded.b * fade, faded.a * fade));
    EXPECT_EQ(values.GetVectorParam(kShaderVecLightColor0 + 1), Vector4f(plain.r, plain.g, plain.b, plain.a));
    EXPECT_EQ(values.GetVectorParam(kShaderVecLightColor0 + 2), Vector4f(0, 0, 0, 0));
    EXPECT_EQ(values.GetVectorParam(kShaderVecLightColor0 + 3), Vector4f(0, 0, 0, 0));
    // Positions are stored by axis, one light per component: lights 1 and 2 sit at x = 3 and x =
    // 4, and unused slots stay 0.
    EXPECT_EQ(values.GetVectorParam(kShaderVec4LightPosX0), Vector4f(3, 4, 0, 0));
    EXPECT_EQ(values.GetVectorParam(kShaderVec4LightPosY0), Vector4f(0, 0, 0, 0));
    EXPECT_EQ(values.GetVectorParam(kShaderVec4LightPosZ0), Vector4f(0, 0, 0, 0));
    // Each component is 25 / range²: 25 / 25 = 1 for light 1, and 0.25 for light 2, whose range
    // was not changed. Unused slots hold 1.
    EXPECT_EQ(values.GetVectorParam(kShaderVec4LightAtten0), Vector4f(1.0f, 0.25f, 1, 1));
    EXPECT_TRUE(keywords.IsEnabled(vertexLightOn));
    EXPECT_EQ(values.GetVectorParam(kShaderVecPixelLightColor0), Vector4f(0, 0, 0, 0)) << "no main light";

    // Without vertex lights the keyword goes off and the arrays stay as they were.
    values.SetVectorParam(kShaderVec4LightPosX0, Vector4f(7, 7, 7, 7));
    values.SetVectorParam(kShaderVecLightColor0, Vector4f(6, 6, 6, 6));
    MakeActiveLights({kDirectional}, true);
    // This search reuses m_Buffer, so the earlier block must not be read from here on.
    const ForwardLightsBlock& mainOnly = Find({{0, 10}});
    ASSERT_EQ(mainOnly.vertexLightCount, 0);
    GetLightManager().SetupForwardBaseLights(mainOnly);
    EXPECT_FALSE(keywords.IsEnabled(vertexLightOn));
    EXPECT_EQ(values.GetVectorParam(kShaderVec4LightPosX0), Vector4f(7, 7, 7, 7));
    EXPECT_EQ(values.GetVectorParam(kShaderVecLightColor0), Vector4f(6, 6, 6, 6));
    // The main light: its direction (it faces world +x), colour and keyword.
    const ColorRGBAf& main = LightAt(0).GetFinalColor();
    // The vector points from the scene towards the light, opposite to its facing, and w = 0 marks
    // a direction rather than a position.
    ExpectNear(values.GetVectorParam(kShaderVecWorldSpaceLightPos0), Vector4f(-1, 0, 0, 0));
    EXPECT_EQ(values.GetVectorParam(kShaderVecPixelLightColor0), Vector4f(main.r, main.g, main.b, main.a));
    EXPECT_TRUE(keywords.IsEnabled(kLightKeywordDirectional));
}

// The complement of a fading pixel light must go to that light's own vertex copy, or to SH, and
// must never dim an unrelated vertex light.
TEST_F(LightManagerTest, AFadingDirectionalLightLeavesTheVertexLightUnscaled)
{
    // The fading pixel light (index 2) is directional in the first case, a point light in the second; the point
    // light 3 is a vertex light in both and is the last vertex light, with no fade of its own.
    struct Case
    {
        const char* what;
        LightSetup fading;
        float vertexLightFactor;
    };
    const float blend = Blend(11, 10, 9);
    const Case cases[] = {
        {"directional: its complement went to SH", kDirectional, 1.0f},
        {"point: it is the first vertex light", kPoint, 1.0f},
    };
    BuiltinShaderParamValues& values = m_Device->GetBuiltinParamValues();
    for (const Case& c : cases)
    {
        MakeActiveLights({kDirectional, kPoint, c.fading, kPoint}, true);
        m_Params.pixelLightCount = 2;
        const ForwardLightsBlock& block = Find({{1, 11}, {2, 10}, {3, 9}});
        GetLightManager().SetupForwardBaseLights(block);
        const ColorRGBAf& point = LightAt(3).GetFinalColor();
        // The last vertex slot holds light 3 in both cases: slot 0 when the fading light went to
        // SH, slot 1 when it takes slot 0 itself.
        const int slot = block.vertexLightCount - 1;
        EXPECT_EQ(values.GetVectorParam(kShaderVecLightColor0 + slot),
                  Vector4f(point.r * c.vertexLightFactor, point.g * c.vertexLightFactor,
                           point.b * c.vertexLightFactor, point.a * c.vertexLightFactor))
            << c.what;
        if (c.fading.type == kLightPoint)
        {
            const ColorRGBAf& fading = LightAt(2).GetFinalColor();
            // Scores 11, 10 and 9 give a blend of 1 / 2.001, so about 0.50025 of light 2 remains
            // for its vertex copy.
            const float factor = 1.0f - blend;
            EXPECT_EQ(values.GetVectorParam(kShaderVecLightColor0),
                      Vector4f(fading.r * factor, fading.g * factor, fading.b * factor, fading.a * factor))
                << c.what;
        }
    }
}

TEST_F(LightManagerTest, AdditiveLightUploads)
{
    BuiltinShaderParamValues& values = m_Device->GetBuiltinParamValues();
    Light& directional = NewLight(kLightDirectional, Vector3f(1, 2, 3), Vector3f(0, 90, 0));
    // The second argument scales the uploaded colour, alpha included, which is why all four
    // channels are expected to be 0.5.
    GetLightManager().SetupForwardAddLight(&directional, 0.5f);
    ExpectNear(values.GetVectorParam(kShaderVecWorldSpaceLightPos0), Vector4f(-1, 0, 0, 0));
    EXPECT_EQ(values.GetVectorParam(kShaderVecPixelLightColor0), Vector4f(0.5f, 0.5f, 0.5f, 0.5f));
    EXPECT_TRUE(Vireshold::g_SharedPassContext->m_Keywords.IsEnabled(kLightKeywordDirectional));

    Light& point = NewLight(kLightPoint, Vector3f(1, 2, 3));
    point.SetRange(4.0f);
    GetLightManager().SetupForwardAddLight(&point, 1.0f);
    // A point light uploads its position with w = 1, where the directional light above uploaded a
    // direction with w = 0.
    EXPECT_EQ(values.GetVectorParam(kShaderVecWorldSpaceLightPos0), Vector4f(1, 2, 3, 1));
    const Matrix4x4f& matrix = values.GetMatrixParam(kShaderMatLightMatrix);
    // The light matrix maps world space to light space divided by the range: (5, 2, 3) is 4 units
    // along x from the light at (1, 2, 3), and with a range of 4 it lands on x = 1.
    const Vector3f mapped = matrix.MultiplyPoint3(Vector3f(5, 2, 3));
    EXPECT_NEAR(mapped.x, 1.0f, 1e-6f);
    EXPECT_NEAR(mapped.y, 0.0f, 1e-6f);
    EXPECT_NEAR(mapped.z, 0.0f, 1e-6f);
    EXPECT_TRUE(Vireshold::g_SharedPassContext->m_Keywords.IsEnabled(kLightKeywordPoint));
    // The same keyword set is reused by the second setup, so choosing the point keyword must also
    // switch the directional one off.
    EXPECT_FALSE(Vireshold::g_SharedPassContext->m_Keywords.IsEnabled(kLightKeywordDirectional));
}

TEST_F(LightManagerTest, VertexLightsGoToTheDeviceUpToItsLimit)
{
    std::vector<LightSetup> setups(10, kPoint);
    MakeActiveLights(setups, false);
    for (size_t i = 0; i < m_Active.lights.size(); ++i)
        m_Active.lights[i].fade = 0.5f;
    std::vector<const ActiveLight*> pointers;
    // Pointers are collected after the list is complete, because they refer to the elements in
    // place.
    for (const ActiveLight& light : m_Active.lights)
        pointers.push_back(&light);
    struct Case
    {
        int deviceLimit;
        int count;
        int sent;
    };
    const Case cases[] = {{8, 10, 8}, {8, 3, 3}, {2, 3, 2}, {8, 0, 0}};
    for (const Case& c : cases)
    {
        gGraphicsCaps.maxVertexLights = c.deviceLimit;
        // Drops the calls of the previous row, so the count below belongs to this row alone.
        m_Device->ClearCalls();
        GetLightManager().SetupVertexLights(c.count, pointers.data());
        EXPECT_EQ(m_Device->CountOf("SetLight("), (size_t)c.sent) << c.deviceLimit << " " << c.count;
        ASSERT_FALSE(m_Device->Calls().empty());
        // The closing call passes the number of lights sent, which is the first unused slot. With
        // no lights it is still made, with 0.
        EXPECT_EQ(m_Device->Calls().back(), "DisableLights(" + std::to_string(c.sent) + ")");
    }
    const ColorRGBAf& first = m_Active.lights[0].light->GetFinalColor();
    // The last row sends no lights, so slot 0 is expected to still hold light 0 from an earlier
    // row. The fade of 0.5 scales red, green and blue, while alpha stays 1.
    EXPECT_EQ(m_Device->LightSlots().at(0).color, ColorRGBAf(first.r * 0.5f, first.g * 0.5f, first.b * 0.5f, 1.0f));
}
