// The vertex-lit loop over a view built in code, on the recording device: which passes it picks, lightmapped
// objects, the light blocks and batching, and both sorters.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LightTestSupport.h"
#include "CameraTestSupport.h"
#include "LitObjectsSupport.h"
#include "RenderLoops/RenderLoopTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/RenderLoops/ForwardVertexRenderLoop.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"

using rendertest::FakeRenderer;

namespace
{
// Holds the input of one loop run. A test sets up shader, lightmaps and lights first, then calls
// AddObjects, which reads all of them into m_Results and m_Objects, and then runs the loop over
// m_Context and m_Objects. MakeLights has to come before AddObjects, because an object without a
// light list takes whatever lights are active at that moment.
class VertexLitLoopTest : public LightTest
{
protected:
    void SetUp() override
    {
        LightTest::SetUp();
        // The caps are a global that other tests read, so the whole struct is saved here and put
        // back in TearDown. The limit of 8 leaves room for every light the tests make.
        m_SavedCaps = gGraphicsCaps;
        gGraphicsCaps.maxVertexLights = 8;
        m_Camera = &NewCamera("Vertex Lit");
        m_Camera->SetOrthographic(true);
        m_Parsed = lighttest::ParsedLightModePasses({{kPassVertex, kPassVertexLM, kPassVertexLMRGBM}});
        m_Shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        m_Shader->SetParsedShaderForTests(m_Parsed.get(), "Test/VertexLit");
        m_Material = CreateObjectFromCode<Korva::Material>();
        m_Material->SetShader(m_Shader);
        lighttest::SetLoopContext(m_Context, *m_Camera, m_Results);
    }
    void TearDown() override
    {
        // The nodes were made from renderers that are locals of the test body and are gone by now,
        // and from the material destroyed below, so they are dropped first.
        m_Results.nodes.clear();
        if (m_Lightmaps != nullptr)
        {
            // Taken out of the manager context before it is destroyed, so no lookup can reach a
            // dead object. Tests that never call UseOneLightmap skip this.
            SetManagerPtrInContext(ManagerContext::kLightmapSettings, nullptr);
            DestroySingleObject(m_Lightmaps);
        }
        DestroySingleObject(m_Material);
        // The shader only borrows the parsed shader, so it is detached before m_Parsed is reset.
        m_Shader->SetParsedShaderForTests(nullptr, "Test/VertexLit");
        DestroySingleObject(m_Shader);
        m_Parsed.reset();
        DestroyCamera(*m_Camera);
        gGraphicsCaps = m_SavedCaps;
        LightTest::TearDown();
    }

    void UseShader(std::unique_ptr<Vireshold::IntShader> parsed)
    {
        // The order matters: the assignment to m_Parsed deletes the previous parsed shader, so the
        // shader must already point at the new one.
        m_Shader->SetParsedShaderForTests(parsed.get(), "Test/VertexLit");
        m_Parsed = std::move(parsed);
    }

    // Point lights, all visible to everything.
    void MakeLights(int count)
    {
        m_Results.activeLights.lights.clear();
        for (int i = 0; i < count; ++i)
        {
            m_Results.activeLights.lights.push_back(
                lighttest::VisiblePointLight(NewLight(kLightPoint, Vector3f(1.0f + i, 1.0f, -1.0f))));
        }
        // The count is stored apart from the list and has to agree with it.
        m_Results.activeLights.numPointLights = count;
    }

    // One record per renderer; `lights[i]` lists the active lights lighting renderer i (all of them when empty).
    void AddObjects(std::vector<FakeRenderer*> renderers, std::vector<std::vector<int>> lights = {})
    {
        lighttest::SetVisibleNodes(m_Results, renderers, m_Material);
        m_Objects.clear();
        for (size_t i = 0; i < renderers.size(); ++i)
        {
            // The start of this object's run in culledLights; the run ends where the next one
            // starts. From empty lists, the light sets {0, 1}, {0, 1}, {1} give culled lights 0,
            // 1, 0, 1, 1 and offsets 0, 2, 4, 5.
            m_Results.perObjectLightOffsets.push_back((uint32_t)m_Results.culledLights.size());
            // An empty list stands for all active lights, so an object without any light can only
            // be had when no light is active.
            std::vector<int> lit = i < lights.size() ? lights[i] : std::vector<int>();
            if (lit.empty())
                for (size_t l = 0; l < m_Results.activeLights.lights.size(); ++l)
                    lit.push_back((int)l);
            for (int l : lit)
            {
                CulledLight culled;
                culled.lightIndex = (uint32_t)l;
                // Equal for every light, so the sort value favours none of them.
                culled.sortValue = 1.0f;
                m_Results.culledLights.push_back(culled);
            }
            RenderObjectData object = lighttest::NodeObject(m_Results, i, m_Material, m_Shader);
            // Copied at this point, so a test must call SetLightmapIndices before AddObjects for
            // it to count.
            object.lightmapIndices = renderers[i]->GetLightmapIndices();
            m_Objects.push_back(object);
        }
        // The closing offset, one more than there are objects; without it the last object's run
        // would have no end.
        m_Results.perObjectLightOffsets.push_back((uint32_t)m_Results.culledLights.size());
    }

    // Lightmap settings whose list holds one entry with a texture.
    void UseOneLightmap()
    {
        m_Lightmaps = static_cast<LightmapSettings*>(
            Object::Produce(ClassID(LightmapSettings), 0, kMemBaseObject, kCreateObjectDefault));
        m_Lightmaps->Reset();
        LightmapData data;
        // One entry in the list makes index 0 the only one that resolves to a lightmap.
        data.m_Lightmap = &NewTexture(4, 4);
        m_Lightmaps->SetLightmaps({data});
        SetManagerPtrInContext(ManagerContext::kLightmapSettings, m_Lightmaps);
    }

    // The light modes of the passes the loop chose for one object, in the order of its pass list.
    // They are looked up in m_Parsed, so that must still be the shader the loop ran with.
    std::vector<int> PassModes(const ForwardVertexRenderLoop& loop, int roIndex) const
    {
        std::vector<int> modes;
        const Vireshold::SubShader& subShader = m_Parsed->GetSubShader(m_Objects[roIndex].GetSubShaderIndex());
        for (const RPDataVLit& pass : loop.GetPasses())
            if (pass.roIndex == roIndex)
                modes.push_back(subShader.GetPass(pass.GetPassIndex())->GetState().m_LightMode);
        return modes;
    }

    GraphicsCaps m_SavedCaps;
    Camera* m_Camera = nullptr;
    // Owned here; m_Shader holds a plain pointer to it.
    std::unique_ptr<Vireshold::IntShader> m_Parsed;
    Shader* m_Shader = nullptr;
    Korva::Material* m_Material = nullptr;
    LightmapSettings* m_Lightmaps = nullptr;
    CameraFixture m_Fixture;
    CullResults m_Results;
    RenderLoopContext m_Context;
    RenderObjectDataContainer m_Objects{kMemTempAlloc};
};

TEST(VertexLitPassSuitability, TypesAndLightmapsPickThePass)
{
    struct Case
    {
        ShaderPassType type;
        bool lightmapped;
        bool rgbm;
        bool suitable;
    };
    // An always pass suits every object. A vertex pass needs an object without a lightmap, and the
    // two lightmap passes need one with it, where the RGBM flag decides between them. Forward,
    // pre-pass and shadow caster passes are never taken.
    const Case cases[] = {
        {kPassAlways, false, false, true},        {kPassAlways, true, true, true},
        {kPassVertex, false, false, true},        {kPassVertex, true, false, false},
        {kPassVertexLM, true, false, true},       {kPassVertexLM, false, false, false},
        {kPassVertexLM, true, true, false},       {kPassVertexLMRGBM, true, true, true},
        {kPassVertexLMRGBM, true, false, false},  {kPassVertexLMRGBM, false, true, false},
        {kPassForwardBase, false, false, false},  {kPassForwardAdd, false, false, false},
        {kPassPrePassBase, false, false, false},  {kPassShadowCaster, false, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPassSuitable(1u, 0u, c.type, c.lightmapped, c.rgbm), c.suitable)
            << c.type << " lightmapped " << c.lightmapped << " rgbm " << c.rgbm;
    EXPECT_FALSE(IsPassSuitable(0u, 1u, kPassVertex, false, false)) << "a required option that is off";
    // The first mask holds the options that are on, the second those the pass requires. 3 contains
    // the required bit 1, and the extra bit does no harm.
    EXPECT_TRUE(IsPassSuitable(3u, 1u, kPassVertex, false, false));
}

TEST_F(VertexLitLoopTest, LightmappedObjectsTakeTheLightmappedPassAndOthersThePlainOne)
{
    UseOneLightmap();
    MakeLights(2);
    FakeRenderer plain, lightmapped, pastTheList;
    lightmapped.SetLightmapIndices(0, 0xFFFF);
    pastTheList.SetLightmapIndices(5, 0xFFFF);
    // No light lists are given, so each of the three objects is lit by both lights.
    AddObjects({&plain, &lightmapped, &pastTheList});
    ForwardVertexRenderLoop loop(m_Context, m_Objects);
    loop.Run(true, m_Results.activeLights, false, false);

    // No RGBM capability here: "VERTEXLM", never "VERTEXLMRGBM"; an index past the list counts as unlightmapped.
    EXPECT_EQ(PassModes(loop, 0), std::vector<int>{kPassVertex});
    EXPECT_EQ(PassModes(loop, 1), std::vector<int>{kPassVertexLM});
    EXPECT_EQ(PassModes(loop, 2), std::vector<int>{kPassVertex});
    // One suitable pass per object makes it the first and the only one, hence no multi-pass flag.
    for (const RPDataVLit& pass : loop.GetPasses())
    {
        EXPECT_TRUE(pass.IsFirstPass());
        EXPECT_FALSE(pass.IsMultiPass());
    }
    EXPECT_EQ(loop.GetLights(1).lightCount, 2);
    // One draw call per object. A batch of two would be recorded on one renderer only and bring
    // the sum down to 2.
    EXPECT_EQ(plain.draws.size() + lightmapped.draws.size() + pastTheList.draws.size(), 3u);
}

TEST_F(VertexLitLoopTest, ObjectsWithoutAVertexLitSubShaderAreNotDrawn)
{
    // A forward-only shader, then one whose always pass comes before a vertex pass.
    UseShader(lighttest::ParsedLightModePasses({{kPassForwardBase, kPassForwardAdd}}));
    MakeLights(1);
    FakeRenderer forwardOnly;
    AddObjects({&forwardOnly});
    {
        // The inner scope ends this loop before UseShader frees the parsed shader and AddObjects
        // refills m_Objects, both of which it ran over.
        ForwardVertexRenderLoop loop(m_Context, m_Objects);
        loop.Run(true, m_Results.activeLights, false, false);
        EXPECT_TRUE(loop.GetPasses().empty());
    }
    EXPECT_TRUE(forwardOnly.draws.empty());

    UseShader(lighttest::ParsedLightModePasses({{kPassAlways, kPassVertex, kPassVertexLM}}));
    // Not lightmapped, so the always pass and the vertex pass suit it and the lightmap pass drops
    // out, which leaves two passes.
    FakeRenderer twoPasses;
    AddObjects({&twoPasses});
    ForwardVertexRenderLoop loop(m_Context, m_Objects);
    loop.Run(true, m_Results.activeLights, false, false);
    // An assertion that stops the test, as the lines below index both passes.
    ASSERT_EQ(loop.GetPasses().size(), 2u);
    EXPECT_TRUE(loop.GetPasses()[0].IsFirstPass());
    EXPECT_FALSE(loop.GetPasses()[1].IsFirstPass());
    EXPECT_TRUE(loop.GetPasses()[0].IsMultiPass());
    EXPECT_TRUE(loop.GetPasses()[1].IsMultiPass());
    // One call for each pass. Both entries read the same, so the number in them does not tell the
    // passes apart.
    EXPECT_EQ(twoPasses.draws, (std::vector<std::string>{"Render(0)", "Render(0)"}));
}

TEST_F(VertexLitLoopTest, EqualLightsBatchAndAnotherLightSetBreaksTheBatch)
{
    MakeLights(2);
    FakeRenderer a, b, c;
    AddObjects({&a, &b, &c}, {{0, 1}, {0, 1}, {1}});
    // The counter runs on through the frame, so only the difference across the loop says anything.
    const int setPasses = GetGfxDevice().GetFrameStats().GetDrawStats().setPassCalls;
    m_Device->ClearCalls();
    DoForwardVertexRenderLoop(m_Context, m_Objects, true, m_Results.activeLights, false, false);
    // a and b share state and lights: one batch after one pass; c has another light set: a pass of its own.
    EXPECT_EQ(GetGfxDevice().GetFrameStats().GetDrawStats().setPassCalls - setPasses, 2);
    EXPECT_EQ(a.draws, std::vector<std::string>{"RenderMultiple(2)"});
    // The batch is recorded on its first renderer, with both renderers in list order; b itself is
    // never asked to draw.
    EXPECT_EQ(a.multipleRenderers, (std::vector<BaseRenderer*>{&a, &b}));
    EXPECT_TRUE(b.draws.empty());
    EXPECT_EQ(c.draws, std::vector<std::string>{"Render(0)"});
    // The vertex lights went to the device per pass set: two lights, then one.
    EXPECT_EQ(m_Device->CountOf("SetLight(0"), 2u);
    // The number is the slot in the light block, not the index of the active light: c is lit by
    // active light 1 alone, which goes into slot 0. Slot 1 is therefore set only for the batch of
    // a and b.
    EXPECT_EQ(m_Device->CountOf("SetLight(1"), 1u);
}

TEST(VertexLitSorters, KeysInOrder)
{
    // Shared by every record, so that two records differ only in what a case edits.
    VisibleNode node;
    RenderObjectDataContainer objects(kMemTempAlloc);
    // Appends a record with queue 2000 and distance 4, then applies the edit, which may override
    // both. The result is the record's index in the list, which the sorter falls back on when all
    // other keys tie.
    auto make = [&](const std::function<void(RenderObjectData&)>& edit) {
        RenderObjectData object;
        object.visibleNode = &node;
        object.queueIndex = 2000;
        object.distance = 4.0f;
        edit(object);
        objects.push_back(object);
        return (int)objects.size() - 1;
    };
    // In each case the record made by first must sort ahead of the one made by second.
    struct Case
    {
        const char* key;
        std::function<void(RenderObjectData&)> first, second;
        uint32_t firstData, secondData;
        bool opaque;
    };
    // A pass that is not the first one of its object; firstPass below differs in that flag alone.
    const uint32_t plain = RPDataVLit::Pack(0, false, false);
    const uint32_t firstPass = RPDataVLit::Pack(0, true, false);
    auto none = [](RenderObjectData&) {};
    // The opaque and transparent sorters run opposite ways on some keys: opaque puts the greater
    // distance and the higher priority in front, transparent the smaller and the lower. The coarse
    // distance ranks before that and puts the nearer record first, as 1 against 100 shows, while 4
    // and 4.5 tie on it. In the transparent priority and source material rows the second record is
    // the first pass, which alone would win, so those keys must rank above that flag.
    const Case cases[] = {
        {"layering", [](RenderObjectData& o) { o.globalLayeringData = 1; }, [](RenderObjectData& o) { o.globalLayeringData = 2; }, plain, plain, true},
        {"queue", [](RenderObjectData& o) { o.queueIndex = 1000; }, none, plain, plain, true},
        {"first pass", none, none, firstPass, plain, true},
        {"coarse distance", [](RenderObjectData& o) { o.distance = 1.0f; }, [](RenderObjectData& o) { o.distance = 100.0f; }, plain, plain, true},
        {"lightmap", [](RenderObjectData& o) { o.lightmapIndices.baked = 1; }, [](RenderObjectData& o) { o.lightmapIndices.baked = 2; }, plain, plain, true},
        {"static batch", [](RenderObjectData& o) { o.staticBatchIndex = 1; }, [](RenderObjectData& o) { o.staticBatchIndex = 2; }, plain, plain, true},
        {"pass index", none, none, RPDataVLit::Pack(0, false, false), RPDataVLit::Pack(1, false, false), true},
        {"greater distance", [](RenderObjectData& o) { o.distance = 4.5f; }, none, plain, plain, true},
        {"higher priority", [](RenderObjectData& o) { o.distanceSortPriority = 3; }, none, plain, plain, true},
        {"list index", none, none, plain, plain, true},
        {"transparent: queue", [](RenderObjectData& o) { o.queueIndex = 1000; }, none, plain, plain, false},
        {"transparent: smaller distance", [](RenderObjectData& o) { o.distance = 1.0f; }, [](RenderObjectData& o) { o.distance = 2.0f; }, firstPass, plain, false},
        {"transparent: lower priority", [](RenderObjectData& o) { o.distanceSortPriority = 1; }, [](RenderObjectData& o) { o.distanceSortPriority = 2; }, plain, firstPass, false},
        {"transparent: source material", [](RenderObjectData& o) { o.sourceMaterialIndex = 0; }, [](RenderObjectData& o) { o.sourceMaterialIndex = 1; }, plain, firstPass, false},
        {"transparent: first pass", none, none, firstPass, plain, false},
        {"transparent: static batch", [](RenderObjectData& o) { o.staticBatchIndex = 1; }, [](RenderObjectData& o) { o.staticBatchIndex = 2; }, plain, plain, false},
        {"transparent: list index", none, none, plain, plain, false},
    };
    for (const Case& c : cases)
    {
        // Starting from an empty list gives the first record index 0 and the second index 1, which
        // is all that decides the list index rows.
        objects.clear();
        const RPDataVLit a{make(c.first), c.firstData};
        const RPDataVLit b{make(c.second), c.secondData};
        if (c.opaque)
        {
            ForwardVertexRenderLoop::RenderObjectSorter<true> sorter(objects);
            EXPECT_TRUE(sorter(a, b)) << c.key;
            // The reverse question must be answered with no: std::sort needs a strict order, and a
            // comparison that is true both ways would break it.
            EXPECT_FALSE(sorter(b, a)) << c.key;
        }
        else
        {
            ForwardVertexRenderLoop::RenderObjectSorter<false> sorter(objects);
            EXPECT_TRUE(sorter(a, b)) << c.key;
            EXPECT_FALSE(sorter(b, a)) << c.key;
        }
    }
}
}
