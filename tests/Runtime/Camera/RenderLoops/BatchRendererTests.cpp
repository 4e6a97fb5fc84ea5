// The batch renderer and the per-object built-in value caches on a recording device that keeps every property
// block it is sent, with renderers that log their draws in one shared order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../CameraTestSupport.h"
#include "RenderLoopTestSupport.h"
#include "Runtime/Camera/RenderLoops/BatchRenderer.h"
#include "Runtime/Camera/RenderLoops/BuiltinParamCaches.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "fakes/RecordingGfxDevice.h"

using rendertest::FakeRenderer;

namespace
{
// One property block the device was sent: the property names and their floats.
struct SentBlock
{
    std::vector<uint32_t> names;
    // Parallel to names: values[i] holds the floats of the property names[i].
    std::vector<std::vector<float> > values;

    // Returns the first match, or null if the name was not sent. A block can hold the same name
    // twice, as the lightmap test shows, so later duplicates have to be read by index. The pointer
    // is good only as long as the block is not changed.
    const std::vector<float>* Find(uint32_t name) const
    {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return &values[i];
        return nullptr;
    }
};

// Records a copy of each property block and marks the moment in the shared log, then lets the base
// device apply it, so tests can look at both what was sent and what is in effect.
class BlockDevice : public RecordingGfxDevice
{
public:
    void SetMaterialProperties(const MaterialPropertyBlock& block) override
    {
        SentBlock sent;
        for (const MaterialPropertyBlock::Property& p : block.GetProperties())
        {
            sent.names.push_back((uint32_t)p.nameIndex.index);
            const float* first = block.GetBufferBegin() + p.offset;
            // The offset counts floats from the start of the buffer. The floats are copied because
            // the sender empties its block after a flush, so pointers into it would not last.
            sent.values.emplace_back(first, first + p.rows * p.cols * p.arraySize);
        }
        blocks.push_back(sent);
        if (log != nullptr)
            log->push_back("properties");
        // The base call is needed for the built-in values that Builtin() reads back.
        RecordingGfxDevice::SetMaterialProperties(block);
    }

    std::vector<SentBlock> blocks;
    // Not owned and null by default; the fixture points it at the log its renderers write to,
    // which puts sends and draws in one order.
    std::vector<std::string>* log = nullptr;
};

// The top bits tell the kind of a built-in property and the low bits hold its parameter index:
// vector 61 is sent under the name 0x4000003D.
const uint32_t kVector = 0x40000000u;
const uint32_t kTexture = 0xC0000000u;

// Fixture around one recording device and one log shared with all renderers. The three channel
// records differ only in what they bind: position, position with UV, and UV without position,
// which are the cases that decide whether draws may be batched.
class BatchRendererTest : public testing::Test
{
protected:
    void SetUp() override
    {
        InitializeCameraTestClasses();
        m_Device.log = &m_Log;
        SetGfxDevice(&m_Device);
        m_Position.Bind(kShaderChannelVertex, kVertexCompVertex);
        m_PositionUV.Bind(kShaderChannelVertex, kVertexCompVertex);
        m_PositionUV.Bind(kShaderChannelTexCoord0, kVertexCompTexCoord0);
        m_NoPosition.Bind(kShaderChannelTexCoord0, kVertexCompTexCoord0);
    }
    void TearDown() override
    {
        // The pass context is shared between tests, so the keywords switched on by the LOD fade
        // test are cleared here.
        Vireshold::g_SharedPassContext->m_Keywords = ShaderKeywordSet();
        // The device is a member of the fixture and dies with it, so the global pointer is taken
        // back first.
        SetGfxDevice(nullptr);
    }

    FakeRenderer& Renderer(const char* name, RendererType type = kRendererMesh)
    {
        // Renderers are held by pointer so that the references handed out, and the ones a batch
        // collects, survive growth of the vector.
        m_Renderers.push_back(std::make_unique<FakeRenderer>(type));
        FakeRenderer& renderer = *m_Renderers.back();
        renderer.name = name;
        renderer.log = &m_Log;
        return renderer;
    }
    static BaseRenderer::TransformInfo At(float x)
    {
        // Only the translation is set; its x value serves as a tag that shows which instance's
        // matrix reached the device.
        BaseRenderer::TransformInfo info;
        info.worldMatrix.SetTranslate(Vector3f(x, 0.0f, 0.0f));
        return info;
    }
    Vector4f Builtin(int index) const { return m_Device.GetBuiltinParamValues().GetVectorParam(index); }

    BlockDevice m_Device;
    std::vector<std::string> m_Log;
    std::vector<std::unique_ptr<FakeRenderer> > m_Renderers;
    RenderLoopStats m_Stats;
    ChannelAssigns m_Position;
    ChannelAssigns m_PositionUV;
    ChannelAssigns m_NoPosition;
};

TEST_F(BatchRendererTest, ConsecutiveCompatibleDrawsBatch)
{
    BatchRenderer batch(m_Stats);
    EXPECT_EQ(batch.GetCapacity(), 128u);
    FakeRenderer& a = Renderer("a");
    FakeRenderer& b = Renderer("b");
    // A copy at another address: channels are compared by content, so separate but equal records
    // still share a batch.
    ChannelAssigns samePosition = m_Position; // equal channels in another record
    batch.Add(a, At(1.0f), 0, &m_Position);
    // The differing numbers 0 and 3 do not split the batch either.
    batch.Add(b, At(2.0f), 3, &samePosition);
    EXPECT_TRUE(m_Log.empty());
    batch.Flush();
    // The first collected renderer draws for the whole batch and is handed the list of both, in
    // the order they were added.
    EXPECT_EQ(m_Log, (std::vector<std::string>{ "a RenderMultiple(2)" }));
    EXPECT_EQ(a.multipleRenderers, (std::vector<BaseRenderer*>{ &a, &b }));
    // Emptied, capacity kept; a second flush draws nothing.
    EXPECT_EQ(batch.GetCollectedCount(), 0u);
    EXPECT_EQ(batch.GetCapacity(), 128u);
    batch.Flush();
    EXPECT_EQ(m_Log.size(), 1u);
}

TEST_F(BatchRendererTest, WhatBreaksABatch)
{
    struct Case
    {
        const char* what;
        RendererType secondType;
        bool secondAllowsBatching;
        int secondChannels; // 0 same, 1 other, 2 without position
        std::vector<std::string> log;
    };
    // In each case a and b form a batch and the third draw differs from them in exactly one
    // respect. The log is the same for all four: the collected pair goes out first, then c alone,
    // so the draw order is kept whichever rule broke the batch.
    const Case cases[] = {
        { "another renderer type", (RendererType)5, true, 0,
          { "a RenderMultiple(2)", "c Render(0)" } },
        { "other channels", kRendererMesh, true, 1, { "a RenderMultiple(2)", "c Render(0)" } },
        { "no batching allowed", kRendererMesh, false, 0, { "a RenderMultiple(2)", "c Render(0)" } },
        { "no position channel", kRendererMesh, true, 2, { "a RenderMultiple(2)", "c Render(0)" } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_Log.clear();
        BatchRenderer batch(m_Stats);
        FakeRenderer& a = Renderer("a");
        FakeRenderer& b = Renderer("b");
        FakeRenderer& third = Renderer("c", c.secondType);
        third.allowsBatching = c.secondAllowsBatching;
        // Indexed by secondChannels, so this order must match the numbers explained at that field.
        const ChannelAssigns* channels[] = { &m_Position, &m_PositionUV, &m_NoPosition };
        batch.Add(a, At(1.0f), 0, &m_Position);
        batch.Add(b, At(2.0f), 0, &m_Position);
        batch.Add(third, At(3.0f), 0, channels[c.secondChannels]);
        batch.Flush();
        EXPECT_EQ(m_Log, c.log);
    }
}

TEST_F(BatchRendererTest, SingleDrawsGetTheirMatrix)
{
    BatchRenderer batch(m_Stats);
    FakeRenderer& a = Renderer("a");
    FakeRenderer& alone = Renderer("alone");
    FakeRenderer& unbatched = Renderer("unbatched");
    unbatched.allowsBatching = false;
    std::vector<float> seenX;
    // The hook reads the device's world matrix at the moment of the draw, so seenX gets one value
    // per draw call, not per instance.
    for (FakeRenderer* r : { &a, &alone, &unbatched })
        r->onDraw = [&] { seenX.push_back(m_Device.GetWorldMatrix().Get(0, 3)); };

    // One collected instance is drawn with Render and its own matrix.
    batch.Add(a, At(4.0f), 2, &m_Position);
    batch.Flush();
    // A draw that cannot batch goes out at once; RenderSingle leaves the collected batch alone.
    batch.Add(unbatched, At(5.0f), 0, &m_Position);
    batch.Add(a, At(6.0f), 0, &m_Position);
    batch.Add(a, At(6.5f), 0, &m_Position);
    // Two instances are waiting at this point. RenderSingle draws past them without flushing,
    // which is why "alone" comes before them in the log.
    batch.RenderSingle(alone, At(7.0f), 1, &m_Position);
    batch.Flush();
    EXPECT_EQ(m_Log, (std::vector<std::string>{ "a Render(2)", "unbatched Render(0)", "alone Render(1)",
                                                "a RenderMultiple(2)" }));
    // The last value is 7 again because RenderMultiple sets no world matrix on the device: it
    // still holds the one left by RenderSingle. The collected 6 and 6.5 therefore do not appear.
    EXPECT_EQ(seenX, (std::vector<float>{ 4.0f, 5.0f, 7.0f, 7.0f }));
}

TEST_F(BatchRendererTest, CapacityGrowsOnlyPastItsStart)
{
    BatchRenderer batch(m_Stats);
    FakeRenderer& a = Renderer("a");
    for (int i = 0; i < 128; ++i)
        batch.Add(a, At((float)i), 0, &m_Position);
    EXPECT_EQ(batch.GetCapacity(), 128u);
    // The 129th instance does not force a flush; the storage grows and all of them still go out in
    // one call.
    batch.Add(a, At(200.0f), 0, &m_Position);
    batch.Flush();
    EXPECT_EQ(m_Log, (std::vector<std::string>{ "a RenderMultiple(129)" }));
    // Only a lower bound is checked, so the size of the growth step stays free.
    EXPECT_GE(batch.GetCapacity(), 129u);
}

TEST_F(BatchRendererTest, SettingSHDrawsTheCollectedOnesFirstWithTheOldValues)
{
    BatchRenderer batch(m_Stats);
    // The cache is given the batch so that it can flush it before values change. It is declared
    // after the batch and so is destroyed before it.
    SHConstantCache cache(batch, m_Stats);
    FakeRenderer& a = Renderer("a");
    FakeRenderer& b = Renderer("b");
    FakeRenderer& c = Renderer("c");
    std::vector<Vector4f> shcAtDraw;
    // Vector 67 is the last of the seven SH constants. Only a and c carry the hook, because a
    // draws on behalf of the batch that contains b.
    a.onDraw = [&] { shcAtDraw.push_back(Builtin(67)); };
    c.onDraw = a.onDraw;

    SphericalHarmonicsL2 red;
    red.SetZero();
    // Coefficient 8 of the red channel ends up as x of vector 67, which makes the change visible
    // as 0 against 0.5.
    red.sh[8] = 0.5f;
    // Drops whatever building the cache may have logged, so the comparison below covers only the
    // draws.
    m_Log.clear();
    batch.Add(a, At(1.0f), 0, &m_Position);
    batch.Add(b, At(2.0f), 0, &m_Position);
    cache.Apply(red);
    cache.Apply(red); // unchanged: nothing more
    batch.Add(c, At(3.0f), 0, &m_Position);
    batch.Flush();
    // The construction's zero SH went out with the first draw's properties; the two collected draw before the new
    // values reach the device, which get sent ahead of the next draw.
    EXPECT_EQ(m_Log, (std::vector<std::string>{ "properties", "a RenderMultiple(2)", "properties", "c Render(0)" }));
    // The w component is the constant 1 even for a zero SH, so the first draw sees (0, 0, 0, 1)
    // rather than all zeros.
    EXPECT_EQ(shcAtDraw, (std::vector<Vector4f>{ Vector4f(0.0f, 0.0f, 0.0f, 1.0f), Vector4f(0.5f, 0.0f, 0.0f, 1.0f) }));
}

TEST_F(BatchRendererTest, SHOfAWhiteDirectionalLight)
{
    SphericalHarmonicsL2 sh;
    sh.SetZero();
    sh.AddDirectionalLight(Normalize(Vector3f(0.3f, -0.8f, 0.5f)), ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f));
    ApplyBuiltinInstanceProperty properties;
    properties.Init(m_Device);
    // This only queues the seven vectors in the block; the flush on the next line sends them as
    // one.
    SetSHConstants(properties, sh);
    properties.PerformFlushMaterialProperties();

    ASSERT_EQ(m_Device.blocks.size(), 1u);
    const SentBlock& block = m_Device.blocks[0];
    // SHAr, SHAg, SHAb, SHBr, SHBg, SHBb, SHC in order, as built-in vector properties.
    EXPECT_EQ(block.names, (std::vector<uint32_t>{ kVector | 61, kVector | 62, kVector | 63, kVector | 64,
                                                   kVector | 65, kVector | 66, kVector | 67 }));
    for (int ch = 0; ch < 3; ++ch)
    {
        SCOPED_TRACE(ch);
        auto c = [&](int i) { return sh.GetCoefficient(ch, i); };
        // The last term of the second band has the form c6 * (3z² - 1). Its constant part -c6 is
        // folded into w here, and the 3 * c6 for z² goes into the z component of shB below.
        const Vector4f shA(c(3), c(1), c(2), c(0) - c(6));
        const Vector4f shB(c(4), c(5), 3.0f * c(6), c(7));
        EXPECT_EQ(Builtin(61 + ch), shA);
        EXPECT_EQ(Builtin(64 + ch), shB);
        // In the block, entries 0 to 2 are the A vectors by channel, 3 to 5 the B vectors and 6
        // the shared C vector.
        EXPECT_EQ(block.values[ch], (std::vector<float>{ shA.x, shA.y, shA.z, shA.w }));
        EXPECT_EQ(block.values[3 + ch], (std::vector<float>{ shB.x, shB.y, shB.z, shB.w }));
    }
    const Vector4f shC = Builtin(67);
    EXPECT_EQ(shC, Vector4f(sh.GetCoefficient(0, 8), sh.GetCoefficient(1, 8), sh.GetCoefficient(2, 8), 1.0f));
    // Keeps the comparison above from passing with zeros on both sides: this direction gives a
    // real value for coefficient 8.
    EXPECT_NE(shC.x, 0.0f);
    EXPECT_EQ(block.values[6][3], 1.0f);
    // After a flush the block is empty again with the zero hash.
    EXPECT_FALSE(properties.HasQueuedProperties());
    // The hash has to return to its start value together with the contents, or an empty block
    // would look different from a fresh one.
    EXPECT_EQ(properties.GetHash(), MaterialPropertyBlock::s_ZeroHash);
}

TEST_F(BatchRendererTest, LightmapScaleOffsets)
{
    BatchRenderer batch(m_Stats);
    LightmapSTCache cache(batch, m_Stats);
    FakeRenderer& first = Renderer("first");
    FakeRenderer& second = Renderer("second");
    FakeRenderer& staticBatched = Renderer("static");
    FakeRenderer& unlit = Renderer("unlit");
    for (FakeRenderer* r : { &first, &second, &staticBatched })
        r->SetLightmapIndices(2, 0xFFFF);
    // The first renderer gets no realtime value, and the identity is what the checks below expect
    // in its place.
    first.SetLightmapSTNoDirty(Vector4f(0.5f, 0.5f, 0.0f, 0.0f), kLightmapBaked);
    second.SetLightmapSTNoDirty(Vector4f(0.5f, 0.5f, 0.5f, 0.0f), kLightmapBaked);
    second.SetLightmapSTNoDirty(Vector4f(0.25f, 0.25f, 0.0f, 0.5f), kLightmapRealtime);
    staticBatched.SetLightmapSTNoDirty(Vector4f(0.1f, 0.1f, 0.1f, 0.1f), kLightmapBaked);
    const std::vector<float> identity{ 1.0f, 1.0f, 0.0f, 0.0f };

    // Same lightmap, other scale-offsets: never one batch.
    cache.Apply(first, 0);
    // Apply comes before each Add: it flushes what was collected under the old values and queues
    // the new ones for the draw that follows.
    batch.Add(first, At(1.0f), 0, &m_Position);
    cache.Apply(second, 0);
    batch.Add(second, At(2.0f), 0, &m_Position);
    batch.Flush();
    EXPECT_EQ(m_Log, (std::vector<std::string>{ "properties", "first Render(0)", "properties", "second Render(0)" }));
    ASSERT_EQ(m_Device.blocks.size(), 2u);
    // The construction's identity and the first renderer's values go out in one block before its draw.
    EXPECT_EQ(m_Device.blocks[0].names, (std::vector<uint32_t>{ kVector | 59, kVector | 60, kVector | 59, kVector | 60 }));
    // The same two names appear twice in this block, first the identity pair and then the
    // renderer's pair. The later entries win, so the order of the queue matters.
    EXPECT_EQ(m_Device.blocks[0].values,
              (std::vector<std::vector<float> >{ identity, identity, { 0.5f, 0.5f, 0.0f, 0.0f }, identity }));
    EXPECT_EQ(m_Device.blocks[1].values, (std::vector<std::vector<float> >{ { 0.5f, 0.5f, 0.5f, 0.0f },
                                                                           { 0.25f, 0.25f, 0.0f, 0.5f } }));
    EXPECT_EQ(Builtin(59), Vector4f(0.5f, 0.5f, 0.5f, 0.0f));

    // A statically batched lightmapped renderer gets the identity, sent once for it and the unlit one after it.
    m_Log.clear();
    m_Device.blocks.clear();
    // The non-zero second argument marks the renderer as statically batched, so its own 0.1 values
    // are ignored in favour of the identity.
    cache.Apply(staticBatched, 1);
    batch.Add(staticBatched, At(3.0f), 0, &m_Position);
    cache.Apply(unlit, 0);
    // The unlit renderer also needs the identity, which is already set. Nothing is flushed or
    // sent, and both end up in one batch.
    batch.Add(unlit, At(4.0f), 0, &m_Position);
    batch.Flush();
    EXPECT_EQ(m_Log, (std::vector<std::string>{ "properties", "static RenderMultiple(2)" }));
    ASSERT_EQ(m_Device.blocks.size(), 1u);
    EXPECT_EQ(m_Device.blocks[0].names, (std::vector<uint32_t>{ kVector | 59, kVector | 60 }));
    EXPECT_EQ(m_Device.blocks[0].values, (std::vector<std::vector<float> >{ identity, identity }));

    // The fixed-function form.
    cache.ApplyFixedFunction(second, m_Device, 0);
    // This form writes to the given device at once, so the value can be read back without a batch,
    // a draw or a flush. The choice follows the same rules: a static batch index of 2 or a
    // renderer without a lightmap yields the identity.
    EXPECT_EQ(Builtin(59), Vector4f(0.5f, 0.5f, 0.5f, 0.0f));
    cache.ApplyFixedFunction(second, m_Device, 2);
    EXPECT_EQ(Builtin(59), Vector4f(1.0f, 1.0f, 0.0f, 0.0f));
    cache.ApplyFixedFunction(first, m_Device, 0);
    EXPECT_EQ(Builtin(59), Vector4f(0.5f, 0.5f, 0.0f, 0.0f));
    cache.ApplyFixedFunction(unlit, m_Device, 0);
    EXPECT_EQ(Builtin(59), Vector4f(1.0f, 1.0f, 0.0f, 0.0f));
}

TEST_F(BatchRendererTest, ReflectionSamples)
{
    BatchRenderer batch(m_Stats);
    ReflectionProbeCache cache(batch, m_Stats);
    FakeRenderer& a = Renderer("a");
    batch.Add(a, At(0.0f), 0, &m_Position);
    batch.Flush();
    ASSERT_EQ(m_Device.blocks.size(), 1u); // the empty sample
    // Each of the two entries takes one texture and four vectors: texture 19 with 147 to 150, and
    // texture 20 with 151 to 154.
    EXPECT_EQ(m_Device.blocks[0].names,
              (std::vector<uint32_t>{ kTexture | 19, kVector | 147, kVector | 148, kVector | 149, kVector | 150,
                                      kTexture | 20, kVector | 151, kVector | 152, kVector | 153, kVector | 154 }));

    ReflectionSample sample;
    const float center[2][3] = { { 1, 2, 3 }, { -1, 0, 5 } };
    const float extents[2][3] = { { 0.5f, 1, 2 }, { 4, 4, 4 } };
    for (int p = 0; p < 2; ++p)
    {
        std::memcpy(sample.probes[p].boxCenter, center[p], sizeof(center[p]));
        std::memcpy(sample.probes[p].boxExtents, extents[p], sizeof(extents[p]));
        sample.probes[p].textureID = 40 + p;
        sample.probes[p].hdr[0] = 2.0f + p;
        sample.probes[p].position[0] = 9.0f;
        sample.probes[p].position[3] = 1.0f;
    }
    sample.blendFactor = 0.25f;

    m_Device.blocks.clear();
    cache.Apply(sample);
    // The second Apply passes an identical sample and must queue nothing, so the draw is preceded
    // by a single block.
    cache.Apply(sample);
    batch.Add(a, At(0.0f), 0, &m_Position);
    batch.Flush();
    ASSERT_EQ(m_Device.blocks.size(), 1u);
    const SentBlock& block = m_Device.blocks[0];
    // The centre and extents are turned into corners. For entry 0 the upper corner is (1 + 0.5, 2
    // + 1, 3 + 2) = (1.5, 3, 5) and the lower one (0.5, 1, 1), whose w carries the blend factor.
    // Entry 1 gives (3, 4, 9) and (-5, -4, 1), with w 1 in both.
    EXPECT_EQ(Builtin(148), Vector4f(1.5f, 3.0f, 5.0f, 1.0f));
    EXPECT_EQ(Builtin(149), Vector4f(0.5f, 1.0f, 1.0f, 0.25f));
    EXPECT_EQ(Builtin(152), Vector4f(3.0f, 4.0f, 9.0f, 1.0f));
    EXPECT_EQ(Builtin(153), Vector4f(-5.0f, -4.0f, 1.0f, 1.0f));
    EXPECT_EQ(Builtin(147).x, 2.0f);
    EXPECT_EQ(Builtin(151).x, 3.0f);
    EXPECT_EQ(Builtin(150), Vector4f(9.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(m_Device.GetBuiltinParamValues().GetTexEnvParam(19).GetTextureID(), 40);
    EXPECT_EQ(m_Device.GetBuiltinParamValues().GetTexEnvParam(20).GetTexDim(), kTexDimCUBE);
    EXPECT_EQ((*block.Find(kVector | 149))[3], 0.25f);

    // Any byte that differs sends it again.
    m_Device.blocks.clear();
    // Only a position component of the second entry changes, so a comparison limited to textures,
    // boxes or the first entry would miss it.
    sample.probes[1].position[2] = 0.5f;
    cache.Apply(sample);
    batch.Add(a, At(0.0f), 0, &m_Position);
    batch.Flush();
    EXPECT_EQ(m_Device.blocks.size(), 1u);
}

TEST_F(BatchRendererTest, LODFadeKeywordsBySign)
{
    const ShaderKeyword percentage = keywords::Create("LOD_FADE_PERCENTAGE");
    const ShaderKeyword crossfade = keywords::Create("LOD_FADE_CROSSFADE");
    struct Case
    {
        float fade;
        bool percentage;
        bool crossfade;
        float value;
    };
    // The sign picks the keyword and the shader gets the magnitude: 0.5 selects crossfade, -0.25
    // selects percentage with the value 0.25, and 0 selects neither.
    const Case cases[] = { { 0.5f, false, true, 0.5f }, { -0.25f, true, false, 0.25f }, { 0.0f, false, false, 0.0f } };
    Vireshold::ShaderPassContext& context = *Vireshold::g_SharedPassContext;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fade);
        // Both keywords start enabled so that the call has to switch off the one that does not
        // apply, not merely switch on the other.
        context.m_Keywords.Enable(percentage);
        context.m_Keywords.Enable(crossfade);
        SetupLODFade(m_Device, context, c.fade);
        EXPECT_EQ(context.m_Keywords.IsEnabled(percentage), c.percentage);
        EXPECT_EQ(context.m_Keywords.IsEnabled(crossfade), c.crossfade);
        EXPECT_EQ(Builtin(kShaderVecLODFade).x, c.value);
    }
}
}
