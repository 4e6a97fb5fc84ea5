// The render loop driver on the recording device over a culled view built in code: the records of the opaque and
// transparent lists, the phase order of every rendering path, depth textures, temporary buffers, and the
// render-queue helpers (sub-shader choice under a replacement shader, lightmap keywords and textures).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../CameraTestSupport.h"
#include "../../Graphics/CommandBuffer/CommandStreamWriter.h"
#include "RenderLoopTestSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Camera/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Camera/RenderLoops/RenderQueueHelpers.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/TestProbe.h"
#include "fakes/RecordingGfxDevice.h"

using rendertest::FakeRenderer;
using rendertest::SubShaderDesc;

namespace
{
// Runs the loop over a hand-built view: AddNode fills m_Results, Draw runs a rendering path over
// it, and the camera's loop keeps its object lists afterwards for the tests to read. The recording
// device, capabilities, manager slots, keywords and call log are shared with other tests, so
// TearDown puts them all back.
class RenderLoopTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedCaps = gGraphicsCaps;
        m_Device = &recordinggfx::Current();
        BindBackBuffer(*m_Device, m_BackColor, m_BackDepth, 1000, 800);
        m_Camera = &NewCamera("Main");
        m_Opaque = m_Assets.MakeShader({ SubShaderDesc{ { { "Queue", "Geometry" } } } }, "Test/Opaque");
        m_Transparent = m_Assets.MakeShader({ SubShaderDesc{ { { "Queue", "Transparent" } } } }, "Test/Transparent");
        // The call log is global, so it is emptied before the test as well as after it.
        ForwardShaderRenderLoopCalls().clear();
    }

    void TearDown() override
    {
        // An observer may hold references to locals of the test, which are gone by now, so it is
        // dropped before anything else can start a phase.
        testprobe::RenderPhaseObserver() = nullptr;
        ForwardShaderRenderLoopCalls().clear();
        DestroyCamera(*m_Camera);
        // The slots are emptied first because m_Made owns the managers and destroys them right
        // below; the context must not point at freed ones.
        for (ManagerContext::Slot slot :
             { ManagerContext::kPlayerSettings, ManagerContext::kRenderSettings, ManagerContext::kLightmapSettings,
               ManagerContext::kQualitySettings, ManagerContext::kScriptMapper })
            SetManagerPtrInContext(slot, nullptr);
        for (Object* object : m_Made)
            DestroySingleObject(object);
        // The pool exists only in tests where something asked for it. Its buffers are released
        // before the manager itself goes.
        if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
            pool->Cleanup();
        RenderBufferManager::CleanupRenderBufferManager();
        Vireshold::g_SharedPassContext->m_Keywords = ShaderKeywordSet();
        // The device outlives the fixture, but the two back buffer surfaces are members of it, so
        // the device must not keep pointers to them.
        m_Device->SetActiveRenderTexture(nullptr);
        m_Device->SetBackBufferColorSurface(nullptr);
        m_Device->SetBackBufferDepthSurface(nullptr);
        gGraphicsCaps = m_SavedCaps;
    }

    // Makes a manager with default values, registers it in the context and leaves it to m_Made to
    // destroy. The class ID has to be that of T, since the cast is unchecked.
    template<class T>
    T* MakeManager(ManagerContext::Slot slot, int classID)
    {
        T* manager = static_cast<T*>(Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault));
        manager->Reset();
        SetManagerPtrInContext(slot, manager);
        m_Made.push_back(manager);
        return manager;
    }

    // Reuses a registered PlayerSettings, so a test can switch the space several times without
    // leaving a second manager behind. The assertion at the end confirms that the space took
    // effect; if it fails it leaves this helper, not the calling test.
    void SetColorSpace(int space)
    {
        PlayerSettings* player = GetPlayerSettingsPtr();
        if (player == nullptr)
        {
            player = static_cast<PlayerSettings*>(
                Object::Produce(ClassID(PlayerSettings), 0, kMemBaseObject, kCreateObjectDefault));
            SetManagerPtrInContext(ManagerContext::kPlayerSettings, player);
            m_Made.push_back(player);
        }
        gGraphicsCaps.hasSRGBReadWrite = true;
        player->m_ActiveColorSpace = space;
        ASSERT_EQ(GetActiveColorSpace(), space);
    }

    // A visible node of the renderer with its bounds centred at `center`.
    void AddNode(FakeRenderer& renderer, const Vector3f& center, TransformType type = kNoScaleTransform)
    {
        // Placement new gives the node its default fields in the slot push_back returned. The list
        // may move as it grows, so take addresses of nodes after the last AddNode. The renderer is
        // kept by address and has to outlive the draws.
        VisibleNode& node = m_Results.nodes.push_back();
        new (&node) VisibleNode();
        node.renderer = &renderer;
        node.worldAABB = AABB(center, Vector3f(0.5f, 0.5f, 0.5f));
        node.transformType = type;
    }

    void Draw(int path)
    {
        DoRenderLoop(m_Camera->GetRenderLoop(), path, m_Results, m_Camera->GetShadowMapCache(), false);
    }

    RenderObjectDataContainer& Opaque() { return m_Camera->GetRenderLoop().m_Objects[RenderLoop::kOpaqueList]; }
    RenderObjectDataContainer& Transparent()
    {
        return m_Camera->GetRenderLoop().m_Objects[RenderLoop::kTransparentList];
    }

    // The phases and sRGB switches recorded since the last clear of the device's calls.
    // A command buffer on each camera event clears nothing with the event number as red: "Phase(event N)".
    std::vector<std::string> Phases() const
    {
        std::vector<std::string> phases;
        for (const std::string& call : m_Device->Calls())
        {
            // "Clear(0, (" is ten characters long, so the number starts at offset 10 and atoi
            // stops after its digits: "Clear(0, (14" becomes "Phase(event 14)". Clears with other
            // flags are real ones and are left out.
            if (call.rfind("Phase(", 0) == 0 || call.rfind("SetSRGBWrite(", 0) == 0)
                phases.push_back(call);
            else if (call.rfind("Clear(0, (", 0) == 0)
                phases.push_back("Phase(event " + std::to_string(std::atoi(call.c_str() + 10)) + ")");
        }
        return phases;
    }
    // Phases are recorded as device calls, which puts them in one ordered list with the sRGB
    // switches and the event markers.
    void ObservePhases()
    {
        testprobe::RenderPhaseObserver() = [this](const std::string& phase) { m_Device->Record("Phase", { phase }); };
        AttachEventMarkers();
    }
    void AttachEventMarkers()
    {
        RenderEventsContext& events = m_Camera->GetRenderEventsContext();
        for (int e = 0; e < kCameraEventCount; ++e)
        {
            // An event that already has a buffer is left alone, so a second call adds no second
            // marker.
            if (!events.GetCommandBuffers(e).empty())
                continue;
            // Flags of 0 clear no surface, so the marker leaves a trace in the call list without
            // touching the picture.
            const float color[4] = { (float)e, 0.0f, 0.0f, 0.0f };
            RenderingCommandBuffer* buffer = cmdstream::Writer().Clear(0, color, 1.0f, 0).Make("phase");
            cmdstream::Attach(events, e, buffer);
            // Drops the creating reference; the buffer still runs in later draws because the
            // events hold their own.
            buffer->Release();
        }
    }

    CameraFixture m_Fixture;
    RecordingGfxDevice* m_Device = nullptr;
    RenderSurfaceBase m_BackColor;
    RenderSurfaceBase m_BackDepth;
    GraphicsCaps m_SavedCaps;
    rendertest::TestAssets m_Assets;
    Camera* m_Camera = nullptr;
    Shader* m_Opaque = nullptr;
    Shader* m_Transparent = nullptr;
    CullResults m_Results;
    std::vector<Object*> m_Made;
};

// Four renderers cover the ways a slot becomes a record: three slots over both lists, a
// shadows-only renderer that must leave none, a plain transparent one, and an empty slot that
// falls back to the default material.
TEST_F(RenderLoopTest, RecordsSplitByQueueWithOneRecordPerSlot)
{
    Korva::Material* geometry = m_Assets.MakeMaterial(m_Opaque);
    Korva::Material* at2500 = m_Assets.MakeMaterial(m_Opaque, 2500);
    Korva::Material* at2501 = m_Assets.MakeMaterial(m_Opaque, 2501);
    Korva::Material* glass = m_Assets.MakeMaterial(m_Transparent);

    FakeRenderer three;
    three.materials = { geometry, at2500, at2501 };
    // The values differ from their defaults and from one another, so a field filled from the wrong
    // source shows up. With the offset of 10, slot 2 must come out as subset 12.
    three.subsetOffset = 10;
    three.staticBatchIndex = 4;
    three.sortPriority = 7;
    three.fudge = 1.5f;
    three.SetLightmapIndices(3, 0xFFFF);
    three.SetSortingKey(0x80058003u);
    FakeRenderer window;
    window.materials = { glass };
    FakeRenderer emptySlot;
    emptySlot.materials = { PPtr<Korva::Material>() };
    FakeRenderer shadowsOnly;
    shadowsOnly.materials = { geometry };
    shadowsOnly.SetCastShadows(3);

    // The order matters: the expected records below name their nodes by index, 0 for three, 1 for
    // shadowsOnly, 2 for window and 3 for emptySlot.
    AddNode(three, Vector3f(1.0f, 2.0f, 10.0f), kOddNegativeScaleTransform);
    AddNode(shadowsOnly, Vector3f(0.0f, 0.0f, 5.0f));
    AddNode(window, Vector3f(0.0f, 0.0f, 20.0f));
    AddNode(emptySlot, Vector3f(0.0f, 0.0f, 3.0f));
    Draw(kRenderPathForward);

    // Opaque: the slots with queue 2000 and 2500 of the first renderer, then the empty slot's default material.
    ASSERT_EQ(Opaque().size(), 3u);
    // 2500 is the last opaque queue and 2501 the first transparent one, so one renderer has slots
    // in both lists. The slot at 2501 and the glass at 3000 make the two here.
    ASSERT_EQ(Transparent().size(), 2u);
    struct Expected
    {
        const RenderObjectData* record;
        Korva::Material* material;
        int queue;
        int slot;
        VisibleNode* node;
    };
    const Expected expected[] = {
        { &Opaque()[0], geometry, 2000, 0, &m_Results.nodes[0] },
        { &Opaque()[1], at2500, 2500, 1, &m_Results.nodes[0] },
        { &Opaque()[2], Korva::Material::GetDefault(), 2000, 0, &m_Results.nodes[3] },
        { &Transparent()[0], at2501, 2501, 2, &m_Results.nodes[0] },
        { &Transparent()[1], glass, 3000, 0, &m_Results.nodes[2] },
    };
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.queue);
        EXPECT_EQ(e.record->material, e.material);
        EXPECT_EQ(e.record->queueIndex, e.queue);
        EXPECT_EQ(e.record->sourceMaterialIndex, e.slot);
        EXPECT_EQ(e.record->visibleNode, e.node);
        EXPECT_EQ(e.record->shader, e.material->GetShader());
        // No replacement shader chose one: the forward loop wrote its own choice back, the only sub-shader (none
        // for the default material, which has no shader here).
        EXPECT_EQ(e.record->GetSubShaderIndex(), e.record->shader != nullptr ? 0 : -1);
    }

    // The three slots share the node's values.
    const Vector3f cameraPos = m_Camera->GetPosition();
    // View space looks down negative z, so a point in front of the camera has a negative z here
    // and a positive distanceAlongView.
    const float viewZ = m_Camera->GetWorldToCameraMatrix().MultiplyPoint3(Vector3f(1.0f, 2.0f, 10.0f)).z;
    for (const RenderObjectData* record : { &Opaque()[0], &Opaque()[1], &Transparent()[0] })
    {
        EXPECT_EQ(record->subsetIndex, record->sourceMaterialIndex + 10);
        EXPECT_EQ(record->subShaderIndex, 0);
        EXPECT_EQ(record->oddNegativeScale, 1);
        EXPECT_EQ(record->lightmapIndices.baked, 3);
        EXPECT_EQ(record->lightmapIndices.realtime, 0xFFFF);
        EXPECT_EQ(record->staticBatchIndex, 4);
        EXPECT_EQ(record->distanceSortPriority, 7);
        EXPECT_EQ(record->globalLayeringData, 0x80058003u);
        // The sort distance is the negated squared distance, less the fudge. With the camera at
        // the origin that is -(1 + 4 + 100) - 1.5 = -106.5.
        EXPECT_FLOAT_EQ(record->distance, -SqrMagnitude(Vector3f(1.0f, 2.0f, 10.0f) - cameraPos) - 1.5f);
        EXPECT_FLOAT_EQ(record->distanceAlongView, -viewZ);
    }
    // The fourth node has a plain transform and a renderer without a sorting key of its own, so
    // these are the values a record has by default.
    EXPECT_EQ(Opaque()[2].oddNegativeScale, 0);
    EXPECT_EQ(Opaque()[2].globalLayeringData, 0x80008000u);
    // The default material lives for the run; the test frees the one it made come into being.
    DestroySingleObject(Korva::Material::GetDefault());
}

// Goes through the camera's real cull and render with real mesh renderers, where the other tests
// hand the loop a view made of fakes.
TEST_F(RenderLoopTest, ACameraFrameFillsTheListsFromItsCull)
{
    Mesh* mesh = CreateObjectFromCode<Mesh>();
    m_Made.push_back(mesh);
    const Vector3f quad[4] = { Vector3f(-1, -1, 0), Vector3f(1, -1, 0), Vector3f(1, 1, 0), Vector3f(-1, 1, 0) };
    mesh->SetVertices(quad, 4);
    const uint16_t indices[6] = { 0, 1, 2, 0, 2, 3 };
    // Two sub-meshes over the same quad, one for each material slot.
    mesh->SetSubMeshCount(2);
    ASSERT_TRUE(mesh->SetIndices(indices, 6, 0, kPrimitiveTriangles));
    ASSERT_TRUE(mesh->SetIndices(indices, 6, 1, kPrimitiveTriangles));
    Korva::Material* opaque = m_Assets.MakeMaterial(m_Opaque);
    Korva::Material* glass = m_Assets.MakeMaterial(m_Transparent);

    // One object in front of the camera with two slots, one behind it.
    std::vector<Korva::GameObject*> objects;
    // The object at z = -5 lies behind the camera and has to drop out in the cull, which is why a
    // single node is expected below.
    for (float z : { 5.0f, -5.0f })
    {
        Korva::GameObject& go =
            CreateGameObjectWithHideFlags("Tile", false, 0, "Transform", "MeshFilter", "MeshRenderer", nullptr);
        go.QueryComponentTransform()->SetPosition(Vector3f(0.0f, 0.0f, z));
        go.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh));
        MeshRenderer& renderer = *go.QueryComponent<MeshRenderer>();
        renderer.SetMaterialCount(2);
        renderer.SetMaterial(PPtr<Korva::Material>(opaque), 0);
        renderer.SetMaterial(PPtr<Korva::Material>(glass), 1);
        go.Activate();
        objects.push_back(&go);
    }
    // No player loop runs here, so the renderers' pending updates are made by hand before the cull
    // reads them.
    Renderer::UpdateAllRenderersInternal();
    // A solid colour means no skybox stage, so events 14 and 15, which the skybox tests expect,
    // are missing from the list below.
    m_Camera->SetClearFlags(Camera::kSolidColor);
    ObservePhases();
    // Cleared after the markers are attached, so the list holds just the calls of the cull and the
    // frame.
    m_Device->ClearCalls();
    {
        // Lives in this block alone, so it is gone before the objects it refers to are destroyed.
        CullResults results;
        m_Camera->Cull(results);
        ASSERT_EQ(results.nodes.size(), 1u);
        m_Camera->Render(results, *Vireshold::g_SharedPassContext, Camera::kRenderFlagSetRenderTarget);
    }
    // The camera's final image-filter stage follows the loop with its own events; the forward loop runs its own
    // around each phase.
    EXPECT_EQ(Phases(), (std::vector<std::string>{ "Phase(forward opaque)", "SetSRGBWrite(false)", "Phase(event 10)",
                                                   "SetSRGBWrite(false)", "Phase(event 11)", "SetSRGBWrite(false)",
                                                   "SetSRGBWrite(false)", "Phase(event 12)", "Phase(event 13)",
                                                   "Phase(forward transparent)", "SetSRGBWrite(false)",
                                                   "Phase(event 16)", "SetSRGBWrite(false)", "Phase(event 17)",
                                                   "Phase(event 18)", "Phase(event 19)", "Phase(event 20)" }));
    ASSERT_EQ(Opaque().size(), 1u);
    ASSERT_EQ(Transparent().size(), 1u);
    EXPECT_EQ(Opaque()[0].material, opaque);
    EXPECT_EQ(Transparent()[0].material, glass);
    EXPECT_EQ(Transparent()[0].subsetIndex, 1);
    // The squared distance to z = 5, negated; a mesh renderer has no fudge set here.
    EXPECT_FLOAT_EQ(Opaque()[0].distance, -25.0f);
    // The objects go before the mesh and materials they use, which TearDown destroys.
    for (Korva::GameObject* go : objects)
        DestroyObjectHighLevel(go);
}

// Checks which of two distances a record is sorted by. From the camera at (0, 1, -2) to the centre
// the offset is (3, 0, 8): the radial value is -(9 + 64) = -73 and the one along the view is -8,
// and the fudge of 0.25 makes them -73.25 and -8.25.
TEST_F(RenderLoopTest, DistanceIsAlongTheViewOrRadialBySortMode)
{
    Korva::Material* material = m_Assets.MakeMaterial(m_Opaque);
    FakeRenderer renderer;
    renderer.materials = { material };
    renderer.fudge = 0.25f;
    m_Camera->GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(0.0f, 1.0f, -2.0f));
    const Vector3f center(3.0f, 1.0f, 6.0f);
    AddNode(renderer, center);

    struct Case
    {
        int sortMode;
        bool orthographic;
        bool alongView;
    };
    // Mode 0 follows the projection. Modes 1 and 2 are each paired with the projection that would
    // choose the other distance, so the test shows that the mode wins over it.
    const Case cases[] = { { 0, false, false }, { 0, true, true }, { 1, true, false }, { 2, false, true } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "sort mode " << c.sortMode << " orthographic " << c.orthographic);
        m_Camera->SetTransparencySortMode(c.sortMode);
        m_Camera->SetOrthographic(c.orthographic);
        // Every draw fills the lists anew from the same node, so the count stays at one instead of
        // growing with the cases.
        Draw(kRenderPathForward);
        ASSERT_EQ(Opaque().size(), 1u);
        const float viewZ = m_Camera->GetWorldToCameraMatrix().MultiplyPoint3(center).z;
        const float radial = -SqrMagnitude(center - Vector3f(0.0f, 1.0f, -2.0f));
        EXPECT_EQ(m_Camera->GetRenderLoop().m_Context.m_SortOrthographic, c.alongView);
        EXPECT_FLOAT_EQ(Opaque()[0].distance, (c.alongView ? viewZ : radial) - 0.25f);
        // Stays the plain depth of 8 in all cases: neither the sort mode nor the fudge goes into
        // it.
        EXPECT_FLOAT_EQ(Opaque()[0].distanceAlongView, -viewZ);
    }
}

// With a replacement shader, a slot's sub-shader is the one whose RenderType value matches that of
// the slot's own shader, and a slot without a match makes no record.
TEST_F(RenderLoopTest, ReplacementShaderChoosesSubShadersAndQueues)
{
    Shader* replacement = m_Assets.MakeShader(
        { SubShaderDesc{ { { "RenderType", "Opaque" } } },
          SubShaderDesc{ { { "RenderType", "Transparent" }, { "Queue", "Transparent" } } } },
        "Test/Replacement");
    // Has no Queue tag, so the queue of 3000 expected for slot 0 can come only from the
    // replacement's second sub-shader.
    Shader* taggedTransparent = m_Assets.MakeShader({ SubShaderDesc{ { { "RenderType", "Transparent" } } } });
    Shader* taggedOther = m_Assets.MakeShader({ SubShaderDesc{ { { "RenderType", "Cutout" } } } });
    FakeRenderer renderer;
    // Slot 0 matches sub-shader 1, slot 1 has no RenderType tag, and slot 2 has a value that the
    // replacement lacks. Slot 3 matches like slot 0 but brings its own queue of 1000, which moves
    // it to the opaque list.
    renderer.materials = { m_Assets.MakeMaterial(taggedTransparent), m_Assets.MakeMaterial(m_Opaque),
                           m_Assets.MakeMaterial(taggedOther), m_Assets.MakeMaterial(taggedTransparent, 1000) };
    AddNode(renderer, Vector3f(0.0f, 0.0f, 4.0f), kOddNegativeScaleTransform);
    m_Results.shaderReplaceData.replacementShader = replacement;
    m_Results.shaderReplaceData.replacementTagID = Vireshold::GetShaderTagID("RenderType");
    Draw(kRenderPathForward);

    // The untagged slot and the one whose tag value no sub-shader has make no record; the queue is the chosen
    // sub-shader's unless the material has its own.
    EXPECT_TRUE(m_Camera->GetRenderLoop().m_Context.m_RenderingShaderReplace);
    ASSERT_EQ(Transparent().size(), 1u);
    ASSERT_EQ(Opaque().size(), 1u);
    for (const RenderObjectData* record : { &Transparent()[0], &Opaque()[0] })
    {
        EXPECT_EQ(record->GetSubShaderIndex(), 1);
        EXPECT_EQ(record->oddNegativeScale, 1);
        EXPECT_EQ(record->shader, replacement);
    }
    EXPECT_EQ(Transparent()[0].queueIndex, 3000);
    EXPECT_EQ(Transparent()[0].sourceMaterialIndex, 0);
    EXPECT_EQ(Opaque()[0].queueIndex, 1000);
    EXPECT_EQ(Opaque()[0].sourceMaterialIndex, 3);

    // The mirror bit stays apart from the sub-shader index.
    RenderObjectData record = Opaque()[0];
    // The index shares its storage with the mirror bit and has 15 bits. -1 is kept as 0x7fff, the
    // value for "none", which leaves 0x7ffe as the highest real index.
    record.SetSubShaderIndex(-1);
    EXPECT_EQ(record.subShaderIndex, 0x7fff);
    EXPECT_EQ(record.oddNegativeScale, 1);
    record.SetSubShaderIndex(0x7ffe);
    EXPECT_EQ(record.GetSubShaderIndex(), 0x7ffe);
    EXPECT_EQ(record.oddNegativeScale, 1);
}

// Calls the choice directly, without a draw: the object's shader, the replacement and the tag to
// match go in, and a sub-shader index or -1 comes out.
TEST_F(RenderLoopTest, SubShaderToUse)
{
    // The first sub-shader has no pass, so the second is the active one.
    Shader* twoSubShaders = m_Assets.MakeShader(
        { SubShaderDesc{ { { "RenderType", "Opaque" } }, 0 }, SubShaderDesc{ { { "RenderType", "Transparent" } } } });
    Shader* replacement = m_Assets.MakeShader(
        { SubShaderDesc{ { { "RenderType", "Opaque" } } }, SubShaderDesc{ { { "RenderType", "Transparent" } } } });
    const int renderType = Vireshold::GetShaderTagID("RenderType");
    // The cases below tell the object's active sub-shader, 1, from its first one, 0, so this has
    // to hold first.
    ASSERT_EQ(twoSubShaders->GetActiveSubShaderIndex(), 1);

    // Without a replacement the object's own active sub-shader is used, and the tag plays no part.
    EXPECT_EQ(CalculateSubShaderIndexToUse(twoSubShaders, nullptr, renderType), 1);
    // A tag of -1 asks for no matching, so the replacement is used with its own sub-shader 0
    // whatever the object's tags are.
    EXPECT_EQ(CalculateSubShaderIndexToUse(twoSubShaders, replacement, -1), 0);
    // The object's value is that of its first sub-shader that has the tag.
    EXPECT_EQ(CalculateSubShaderIndexToUse(twoSubShaders, replacement, renderType), 0);
    // The object has no RenderType tag, so there is no value to look for.
    EXPECT_EQ(CalculateSubShaderIndexToUse(m_Opaque, replacement, renderType), -1);
    // The other way round: here the object has the tag, but no sub-shader of the replacement does.
    EXPECT_EQ(CalculateSubShaderIndexToUse(m_Opaque, replacement, Vireshold::GetShaderTagID("Queue")), -1);
}

// Runs one view through all four paths and checks three things for each: the order of phases and
// events, the loop's context during and after the view, and the calls made to the forward loop.
TEST_F(RenderLoopTest, PhasesOfEachRenderingPath)
{
    RenderSettings* settings = MakeManager<RenderSettings>(ManagerContext::kRenderSettings, ClassID(RenderSettings));
    Shader* skyShader = m_Assets.MakeShader({ SubShaderDesc{} }, "Test/Sky");
    settings->SetSkyboxMaterial(m_Assets.MakeMaterial(skyShader));
    settings->SetUseFog(true);
    m_Camera->SetClearFlags(Camera::kSkybox);
    // In linear space the switches around the draws become SetSRGBWrite(true); the tests that
    // leave the colour space alone see false there.
    SetColorSpace(1);
    FakeRenderer renderer;
    // One slot for each list, so both the opaque and the transparent stage have one object on
    // every path.
    renderer.materials = { m_Assets.MakeMaterial(m_Opaque), m_Assets.MakeMaterial(m_Transparent) };
    AddNode(renderer, Vector3f(0.0f, 0.0f, 5.0f));

    // What follows the opaque stage on every path: the skybox between its events 14 and 15, then
    // events 12 and 13.
    const std::vector<std::string> afterOpaque = {
        "SetSRGBWrite(true)", "Phase(event 14)", "Phase(event 15)", "SetSRGBWrite(false)",
        "Phase(event 12)", "Phase(event 13)" };
    struct Case
    {
        int path;
        std::vector<std::string> opaque;
        std::string transparent;
    };
    const Case cases[] = {
        { kRenderPathVertex, { "Phase(vertex opaque)" }, "Phase(vertex transparent)" },
        { kRenderPathForward, { "Phase(forward opaque)" }, "Phase(forward transparent)" },
        // The pre-pass loop runs its events (4 to 9, sRGB writing around the final pass) and hands the object, which
        // has no pre-pass passes, to the forward loop; without a deferred material nothing is drawn or handed back.
        { kRenderPathPrePass,
          { "Phase(prepass)", "Phase(event 4)", "Phase(event 5)", "Phase(event 6)", "Phase(event 7)",
            "SetSRGBWrite(true)", "Phase(event 8)", "Phase(event 9)", "SetSRGBWrite(false)", "Phase(forward opaque)" },
          "Phase(forward transparent)" },
        { kRenderPathDeferred, { "Phase(deferred)" }, "Phase(forward transparent)" },
    };
    RenderLoop& loop = m_Camera->GetRenderLoop();
    // Attached once for all cases. ObservePhases is not used, because this test installs an
    // observer of its own.
    AttachEventMarkers();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        ForwardShaderRenderLoopCalls().clear();
        // A loop that leaves wireframe on does not leak it.
        m_Device->SetWireframe(false);
        bool contextSet = false;
        // Runs in the middle of the view, the one time the context's pointers are set. It also
        // turns wireframe on in each phase, so the check after the draw shows that the loop turns
        // it off again. It refers to locals of this iteration, and the next iteration replaces it.
        testprobe::RenderPhaseObserver() = [&](const std::string& phase) {
            m_Device->Record("Phase", { phase });
            contextSet = loop.m_Context.m_CullResults == &m_Results && loop.m_Context.m_ShadowMapCache != nullptr;
            m_Device->SetWireframe(true);
        };
        m_Device->ClearCalls();
        Draw(c.path);

        // The forward and vertex-lit loops switch sRGB writing on for their draws and run their camera events (10
        // and 11 around the opaque phase, 16 and 17 around the transparent one).
        auto forwardEvents = [](std::vector<std::string>& list, int before, int after) {
            list.insert(list.end(), { "SetSRGBWrite(true)", "Phase(event " + std::to_string(before) + ")",
                                      "SetSRGBWrite(false)", "Phase(event " + std::to_string(after) + ")" });
        };
        std::vector<std::string> expected = c.opaque;
        // The deferred path draws its opaque objects itself and hands none back here, so it has
        // neither the forward opaque events nor that call.
        const bool forwardOpaque = c.path != kRenderPathDeferred;
        if (forwardOpaque)
            forwardEvents(expected, 10, 11);
        expected.insert(expected.end(), afterOpaque.begin(), afterOpaque.end());
        expected.push_back(c.transparent);
        forwardEvents(expected, 16, 17);
        EXPECT_EQ(Phases(), expected);
        EXPECT_TRUE(contextSet);
        EXPECT_FALSE(m_Device->GetWireframe());
        // The results belong to the caller and may go after the view, so the loop must not keep
        // pointers to them.
        EXPECT_EQ(loop.m_Context.m_CullResults, nullptr);
        EXPECT_EQ(loop.m_Context.m_ShadowCullData, nullptr);
        EXPECT_EQ(loop.m_Context.m_ShadowMapCache, nullptr);
        // The window of the last stage stays behind. Windows leave out their end: 0 to 2501 takes
        // in queue 2500, and 2501 starts the transparent one.
        EXPECT_EQ(loop.m_Context.m_RenderQueueStart, 2501);
        EXPECT_EQ(loop.m_Context.m_RenderQueueEnd, 5000);

        // The forward loop's calls: objects, windows, batching, clearing, and fog only while the deferred path's
        // handed-back objects draw.
        const std::vector<ForwardShaderRenderLoopCall>& calls = ForwardShaderRenderLoopCalls();
        // The vertex path has a loop of its own, so nothing reaches the forward loop's log.
        if (c.path == kRenderPathVertex)
        {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        // The opaque call comes first where there is one, so the transparent call is the last in
        // either case.
        ASSERT_EQ(calls.size(), forwardOpaque ? 2u : 1u);
        const ForwardShaderRenderLoopCall& transparent = calls.back();
        EXPECT_FALSE(transparent.opaque);
        EXPECT_EQ(transparent.objects, &Transparent());
        EXPECT_EQ(transparent.objectCount, 1u);
        EXPECT_EQ(transparent.queueStart, 2501);
        EXPECT_EQ(transparent.queueEnd, 5000);
        EXPECT_FALSE(transparent.clearFirst);
        EXPECT_FALSE(transparent.disableDynamicBatching);
        EXPECT_TRUE(transparent.fog);
        EXPECT_TRUE(settings->GetUseFog());
        if (!forwardOpaque)
            continue;
        const ForwardShaderRenderLoopCall& opaque = calls[0];
        EXPECT_TRUE(opaque.opaque);
        EXPECT_EQ(opaque.objectCount, 1u);
        EXPECT_EQ(opaque.queueStart, 0);
        EXPECT_EQ(opaque.queueEnd, 2501);
        EXPECT_TRUE(opaque.linearLighting);
        // On the forward path this call is the whole opaque stage, so it clears and draws the
        // camera's own opaque list. On the pre-pass path it finishes what was handed over: no
        // clear, no dynamic batching and another container.
        EXPECT_EQ(opaque.clearFirst, c.path == kRenderPathForward);
        EXPECT_EQ(opaque.disableDynamicBatching, c.path != kRenderPathForward);
        EXPECT_EQ(opaque.objects == &Opaque(), c.path == kRenderPathForward);
        EXPECT_EQ(opaque.fog, c.path != kRenderPathDeferred);
    }
}

// An empty view must still clear the target and run the stages, since the skybox and the command
// buffers on camera events don't depend on visible objects.
TEST_F(RenderLoopTest, NoVisibleNodeStillClearsAndRunsTheStages)
{
    RenderSettings* settings = MakeManager<RenderSettings>(ManagerContext::kRenderSettings, ClassID(RenderSettings));
    settings->SetSkyboxMaterial(m_Assets.MakeMaterial(m_Assets.MakeShader({ SubShaderDesc{} }, "Test/Sky")));
    m_Camera->SetClearFlags(Camera::kSkybox);
    ObservePhases();
    m_Device->ClearCalls();
    Draw(kRenderPathForward);

    EXPECT_EQ(Phases(), (std::vector<std::string>{ "Phase(forward opaque)", "SetSRGBWrite(false)", "Phase(event 10)",
                                                   "SetSRGBWrite(false)", "Phase(event 11)", "SetSRGBWrite(false)",
                                                   "Phase(event 14)", "Phase(event 15)", "SetSRGBWrite(false)",
                                                   "Phase(event 12)", "Phase(event 13)", "Phase(forward transparent)",
                                                   "SetSRGBWrite(false)", "Phase(event 16)", "SetSRGBWrite(false)",
                                                   "Phase(event 17)" }));
    // The camera's own clear besides the event markers.
    EXPECT_EQ(m_Device->CountOf("Clear(") - m_Device->CountOf("Clear(0, ("), 1u);
    EXPECT_TRUE(Opaque().size() == 0 && Transparent().size() == 0);
}

// The lists are emptied and refilled for each view, and they have to keep their memory so that a
// steady scene doesn't allocate every frame.
TEST_F(RenderLoopTest, ObjectListsKeepTheirCapacity)
{
    FakeRenderer renderer;
    // 40 slots over one material give 40 opaque records from a single node.
    renderer.materials.assign(40, PPtr<Korva::Material>(m_Assets.MakeMaterial(m_Opaque)));
    AddNode(renderer, Vector3f(0.0f, 0.0f, 5.0f));
    Draw(kRenderPathForward);
    const size_t capacity = Opaque().capacity();
    // The address is compared as well as the capacity, because a list freed and allocated again
    // could end up with the same capacity.
    const RenderObjectData* storage = Opaque().data();
    ASSERT_GE(capacity, 40u);
    Draw(kRenderPathForward);
    EXPECT_EQ(Opaque().size(), 40u);
    EXPECT_EQ(Opaque().capacity(), capacity);
    EXPECT_EQ(Opaque().data(), storage);
}

// Calls the depth texture update directly. Each draw is recorded under the name of its target, so
// the phase list tells which passes ran and in what order.
TEST_F(RenderLoopTest, DepthTexturesAfterTheTransparentPhase)
{
    RenderTexture& depth = NewRenderTexture(64, 64);
    RenderTexture& normals = NewRenderTexture(64, 64);
    m_Made.push_back(&depth);
    m_Made.push_back(&normals);
    ScriptMapper* mapper = MakeManager<ScriptMapper>(ManagerContext::kScriptMapper, ClassID(ScriptMapper));
    // The depth-normals pass needs its shader registered under this name. Its RenderType value is
    // that of the casting shader below, so the object finds a matching sub-shader.
    mapper->AddShader(m_Assets.MakeShader({ SubShaderDesc{ { { "RenderType", "Opaque" } } } },
                                          "Hidden/Camera-DepthNormalTexture"));
    // One opaque object with a shadow-caster pass; its draws name the texture they land in.
    Shader* casting = m_Assets.MakeShader(
        { SubShaderDesc{ { { "RenderType", "Opaque" } }, 2, { { 1, { { "LightMode", "ShadowCaster" } } } } } });
    FakeRenderer renderer;
    renderer.materials.assign(1, PPtr<Korva::Material>(m_Assets.MakeMaterial(casting)));
    // The target is looked up at the time of the draw. A draw that lands in neither texture is
    // recorded as "other", which no case expects.
    renderer.onDraw = [&]() {
        RenderTexture* active = m_Device->GetActiveRenderTexture();
        m_Device->Record("Phase", { active == &depth ? "depth pass" : active == &normals ? "normals pass" : "other" });
    };
    // The record points to this node, so the node is declared before the list and outlives it.
    VisibleNode node;
    node.renderer = &renderer;
    RenderObjectDataContainer objects(kMemTempAlloc);
    objects.push_back(RenderObjectData());
    objects[0].visibleNode = &node;
    RenderObjectDataContainer none(kMemTempAlloc);
    ShaderReplaceData replace;
    ObservePhases();

    const std::string depthPass = "Phase(depth pass)";
    const std::string normalsPass = "Phase(normals pass)";
    struct Case
    {
        const char* what;
        RenderTexture* texture;
        RenderTexture* normalsTexture;
        RenderObjectDataContainer* list;
        int mode;
        bool remaining;
        bool nativeDepth;
        std::vector<std::string> phases;
    };
    // Mode 1 asks for depth, 2 for depth-normals and 3 for both. Without a depth texture neither
    // pass runs, even if a normals texture is given.
    const Case cases[] = {
        { "depth wanted", &depth, nullptr, &objects, 1, false, true, { depthPass } },
        { "both wanted", &depth, &normals, &objects, 3, false, true, { depthPass, normalsPass } },
        { "remaining objects: depth-normals only", &depth, &normals, &objects, 3, true, true, { normalsPass } },
        { "no texture", nullptr, &normals, &objects, 3, false, true, {} },
        { "no objects", &depth, &normals, &none, 3, false, true, {} },
        { "depth not wanted", &depth, nullptr, &objects, 2, false, true, {} },
        { "no depth textures on the device", &depth, nullptr, &objects, 1, false, false, {} },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Set for every case, since the last one turns it off; TearDown restores the saved
        // capabilities.
        gGraphicsCaps.hasNativeDepthTexture = c.nativeDepth;
        m_Camera->SetDepthTextureMode(c.mode);
        m_Device->ClearCalls();
        UpdateCameraDepthTextures(*m_Camera, c.texture, c.normalsTexture, *c.list, replace, false, c.remaining,
                                  c.remaining, *Vireshold::g_SharedPassContext);
        EXPECT_EQ(Phases(), c.phases);
        // The camera is set up again after each pass: its viewport comes back after it.
        int viewportsAfterPasses = 0;
        // Counts the first viewport after a pass and then waits for the next pass, so further
        // viewport calls don't raise the count. A case with both passes has to reach 2.
        bool afterPass = false;
        for (const std::string& call : m_Device->Calls())
        {
            if (call.rfind("Phase(", 0) == 0)
                afterPass = true;
            else if (afterPass && call.rfind("SetViewport(", 0) == 0)
            {
                ++viewportsAfterPasses;
                afterPass = false;
            }
        }
        EXPECT_EQ(viewportsAfterPasses, (int)c.phases.size());
    }
}

// A pass may name options in its RequireOptions tag, and it is drawn only while the quality level
// turns them on.
TEST_F(RenderLoopTest, PassesNeedTheQualityLevelsRenderOptions)
{
    Shader* shader = m_Assets.MakeShader({ SubShaderDesc{ {}, 2 } });
    Vireshold::Pass* needing = shader->GetParsedShader()->GetSubShader(0).GetPass(1);
    needing->GetTags()[Vireshold::GetShaderTagID("RequireOptions")] = Vireshold::GetShaderTagID("SoftVegetation");
    // MakeShader has already run PostLoad by the time the tag is added, so the pass has to read
    // its options from the tags again.
    needing->SetupPassOptions();
    ASSERT_TRUE(needing->GetRequiresSoftVegetation());
    Korva::Material* material = m_Assets.MakeMaterial(shader);

    // Without quality settings there are no options.
    EXPECT_EQ(GetCurrentRenderOptions(), 0u);
    EXPECT_TRUE(CheckShouldRenderPass(0, *material));
    EXPECT_FALSE(CheckShouldRenderPass(1, *material));

    QualitySettings* quality = MakeManager<QualitySettings>(ManagerContext::kQualitySettings, ClassID(QualitySettings));
    // A list with a single default level, chosen as the current one.
    quality->SetQualitySettings(QualitySettings::QualitySettingsList(1), 0);
    for (bool soft : { false, true })
    {
        SCOPED_TRACE(soft);
        // GetCurrent gives a const reference. Writing through it changes the stored level in
        // place, and the checks below read that same level.
        const_cast<QualitySettings::QualitySetting&>(quality->GetCurrent()).softVegetation = soft;
        EXPECT_EQ(GetCurrentRenderOptions(), soft ? 1u : 0u);
        EXPECT_TRUE(CheckShouldRenderPass(0, *material));
        EXPECT_EQ(CheckShouldRenderPass(1, *material), soft);
        // The shader has two passes, so index 2 is past the end and is refused whatever the
        // options are.
        EXPECT_FALSE(CheckShouldRenderPass(2, *material));
    }
}

// Follows two pooled buffers through the loop's slots: adding, looking up, a view, and the
// clean-up that returns them to the pool.
TEST_F(RenderLoopTest, TemporaryBufferSlots)
{
    RenderLoop& loop = m_Camera->GetRenderLoop();
    RenderBufferManager::InitRenderBufferManager();
    RenderBufferManager& pool = GetRenderBufferManager();
    RenderTexture& a = *pool.GetTempBuffer(8, 8, kDepthFormat24, kRTFormatARGB32, 0, 0, 1);
    // Has the same description as a. As a is still taken, the pool has to hand out a second
    // buffer.
    RenderTexture& b = *pool.GetTempBuffer(8, 8, kDepthFormat24, kRTFormatARGB32, 0, 0, 1);
    RenderTexture& active = NewRenderTexture(8, 8);
    // Only the active texture goes into m_Made; a and b belong to the pool, which frees them in
    // TearDown.
    m_Made.insert(m_Made.end(), { &active });

    AddRenderLoopTempBuffer(&loop, (BuiltinRenderTextureType)0, &a);
    AddRenderLoopTempBuffer(&loop, (BuiltinRenderTextureType)13, &b);
    AddRenderLoopTempBuffer(&loop, (BuiltinRenderTextureType)14, &b); // outside the slots: ignored
    m_Device->SetActiveRenderTexture(&active);
    EXPECT_EQ(GetRenderLoopTempBuffer(&loop, (BuiltinRenderTextureType)0), &a);
    EXPECT_EQ(GetRenderLoopTempBuffer(&loop, (BuiltinRenderTextureType)13), &b);
    EXPECT_EQ(GetRenderLoopTempBuffer(&loop, (BuiltinRenderTextureType)5), nullptr);
    EXPECT_EQ(GetRenderLoopTempBuffer(&loop, (BuiltinRenderTextureType)14), nullptr);
    // This type is no slot: it gives whatever texture the device has active at the moment.
    EXPECT_EQ(GetRenderLoopTempBuffer(&loop, kBuiltinRTActive), &active);
    EXPECT_EQ(m_Camera->GetBuiltinRenderTexture(13), &b);

    // Slots stay through a view, until the clean-up gives them back.
    Draw(kRenderPathForward);
    EXPECT_EQ(GetRenderLoopTempBuffer(&loop, (BuiltinRenderTextureType)0), nullptr);
    // After the draw the slots are empty, yet the pool still counts both buffers as taken, as the
    // check below shows. They are put back into their slots so that the clean-up can find them.
    AddRenderLoopTempBuffer(&loop, (BuiltinRenderTextureType)0, &a);
    AddRenderLoopTempBuffer(&loop, (BuiltinRenderTextureType)13, &b);
    ASSERT_EQ(pool.GetTakenCount(), 2u);
    CleanupAfterRenderLoop(loop);
    EXPECT_EQ(pool.GetTakenCount(), 0u);
    EXPECT_EQ(pool.GetFreeCount(), 2u);
    // Given back in slot order: a is the oldest.
    EXPECT_EQ(pool.GetTempBuffer(8, 8, kDepthFormat24, kRTFormatARGB32, 0, 0, 1), &a);
    for (int type = 0; type < kBuiltinRenderTextureTypeCount; ++type)
        EXPECT_EQ(loop.m_TempBuffers[type], nullptr) << type;
}

// ----- lightmaps --------------------------------------------------------------------------------------------------

class LightmapSetupTest : public RenderLoopTest
{
protected:
    // The base goes first: the managers and textures made here are kept in its m_Made, and the
    // device is its too.
    void SetUp() override
    {
        RenderLoopTest::SetUp();
        m_Settings = MakeManager<LightmapSettings>(ManagerContext::kLightmapSettings, ClassID(LightmapSettings));
        std::vector<LightmapData> lightmaps(4);
        // Every lightmap gets textures of its own, so a pair taken from the wrong index has
        // different IDs.
        for (LightmapData& data : lightmaps)
        {
            data.m_Lightmap = MakeTexture();
            data.m_IndirectLightmap = MakeTexture();
        }
        m_Settings->SetLightmaps(lightmaps);
        // Plain numbers with no textures behind them; the tests compare the IDs and sample
        // nothing. The table has two entries, so index 7 is past its end.
        const RealtimeLightmapIDData realtime[2] = { { 501, 502, 503 }, { 601, 602, 603 } };
        m_Settings->SetDynamicGILightmapTextures(realtime, 2);
    }

    Texture2D* MakeTexture()
    {
        Texture2D* texture =
            static_cast<Texture2D*>(Object::Produce(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
        m_Made.push_back(texture);
        return texture;
    }

    // Reads the shared pass context, the same keyword set that the lightmap setup writes to.
    static bool On(const char* keyword)
    {
        return Vireshold::g_SharedPassContext->m_Keywords.IsEnabled(keywords::Create(keyword));
    }
    // The enabled keywords of the three groups, in group order.
    static std::vector<std::string> Keywords()
    {
        std::vector<std::string> on;
        for (const char* k : { "DIRLIGHTMAP_OFF", "DIRLIGHTMAP_COMBINED", "DIRLIGHTMAP_SEPARATE", "LIGHTMAP_ON",
                               "LIGHTMAP_OFF", "DYNAMICLIGHTMAP_ON", "DYNAMICLIGHTMAP_OFF" })
            if (On(k))
                on.push_back(k);
        return on;
    }
    // The ID in a builtin texture slot: 10 and 11 hold the baked pair, 12 to 14 the realtime
    // triple.
    TextureID Bound(int texEnv) const
    {
        return m_Device->GetBuiltinParamValues().GetTexEnvParam(texEnv).GetTextureID();
    }

    LightmapSettings* m_Settings = nullptr;
};

// Runs the setup for single objects with valid, missing, reserved and out-of-range indices. An
// index past the end still turns its lightmap keyword on but binds IDs of zero, while 0xFFFF and
// 0xFFFE mean no lightmap and bind nothing.
TEST_F(LightmapSetupTest, KeywordsAndTexturesPerObject)
{
    struct Case
    {
        const char* what;
        uint16_t baked;
        uint16_t realtime;
        int directionality;
        std::vector<std::string> keywords;
        int pair; // -1: fallback pair (all zero); -2: not bound
        int triple;
    };
    const Case cases[] = {
        { "baked 3", 3, 0xFFFF, 1, { "DIRLIGHTMAP_COMBINED", "LIGHTMAP_ON", "DYNAMICLIGHTMAP_OFF" }, 3, -2 },
        { "baked past the list", 9, 0xFFFF, 0, { "DIRLIGHTMAP_OFF", "LIGHTMAP_ON", "DYNAMICLIGHTMAP_OFF" }, -1, -2 },
        { "reserved 0xFFFE", 0xFFFE, 0xFFFF, 1, { "DIRLIGHTMAP_OFF", "LIGHTMAP_OFF", "DYNAMICLIGHTMAP_OFF" }, -2, -2 },
        { "realtime 1 separate", 0xFFFF, 1, 2,
          { "DIRLIGHTMAP_SEPARATE", "LIGHTMAP_OFF", "DYNAMICLIGHTMAP_ON" }, -2, 1 },
        { "both, combined", 0, 0, 1, { "DIRLIGHTMAP_COMBINED", "LIGHTMAP_ON", "DYNAMICLIGHTMAP_ON" }, 0, 0 },
        { "realtime past the table", 0xFFFF, 7, 0, { "DIRLIGHTMAP_OFF", "LIGHTMAP_OFF", "DYNAMICLIGHTMAP_ON" }, -2, -1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Start from every keyword on and every texture slot marked.
        for (const char* k : { "DIRLIGHTMAP_OFF", "DIRLIGHTMAP_COMBINED", "DIRLIGHTMAP_SEPARATE", "LIGHTMAP_ON",
                               "LIGHTMAP_OFF", "DYNAMICLIGHTMAP_ON", "DYNAMICLIGHTMAP_OFF" })
            Vireshold::g_SharedPassContext->m_Keywords.Enable(keywords::Create(k));
        // 999 is no ID used here, so a slot the setup leaves alone can be told from one it sets to
        // zero. In the same way, a keyword that should have been switched off shows up because it
        // started on.
        for (int env = 10; env <= 14; ++env)
            m_Device->GetBuiltinParamValues().GetWritableTexEnvParam(env).SetTextureInfo(999, kTexDim2D, nullptr,
                                                                                          nullptr);
        m_Settings->SetLightmapsMode(c.directionality);
        LightmapIndices indices;
        indices.baked = c.baked;
        indices.realtime = c.realtime;
        SetupObjectLightmaps(*m_Settings, indices);

        EXPECT_EQ(Keywords(), c.keywords);
        // A pair of -1 compares with a default pair of zero IDs, and so does a triple of -1 below.
        const LightmapTextureIDs pair = c.pair >= 0 ? m_Settings->GetLightmapTexture(c.pair) : LightmapTextureIDs();
        EXPECT_EQ(Bound(10), c.pair == -2 ? 999 : pair.lightmap);
        EXPECT_EQ(Bound(11), c.pair == -2 ? 999 : pair.indirect);
        const RealtimeLightmapIDData triple =
            c.triple >= 0 ? m_Settings->GetRealtimeLightmapTexture(c.triple) : RealtimeLightmapIDData();
        EXPECT_EQ(Bound(12), c.triple == -2 ? 999 : triple.lightmap);
        // The directionality slot is bound in modes 1 and 2 and the normal slot in mode 2. In
        // "both, combined" slots 12 and 13 therefore get entry 0, and 14 keeps its 999.
        EXPECT_EQ(Bound(13), c.triple == -2 || c.directionality == 0 ? 999 : triple.directionality);
        EXPECT_EQ(Bound(14), c.triple == -2 || c.directionality != 2 ? 999 : triple.normal);
    }
    // The pairs are the textures' own IDs, in list order.
    EXPECT_NE(m_Settings->GetLightmapTexture(3).lightmap, 0);
    // The check for a non-zero ID above keeps this from passing on two empty ones.
    EXPECT_EQ(m_Settings->GetLightmapTexture(3).lightmap,
              ((Texture2D*)m_Settings->GetLightmaps()[3].m_Lightmap)->GetTextureID());
}

// With this GI mode the legacy setting decides. The current mode is set to 2, which would give the
// separate keyword, so neither expected result can come from it.
TEST_F(LightmapSetupTest, LegacyModeChoosesTheDirectionalKeyword)
{
    LightmapIndices baked;
    baked.baked = 0;
    m_Settings->SetGIModeWord(2);
    m_Settings->SetLightmapsMode(2);
    for (int legacy : { 0, 2 })
    {
        m_Settings->SetLightmapsModeLegacy(legacy);
        SetupObjectLightmaps(*m_Settings, baked);
        // The directional group is listed first, so element 0 is its keyword. The second round
        // also needs DIRLIGHTMAP_OFF from the first to be switched off, or it would still stand in
        // front.
        EXPECT_EQ(Keywords()[0], legacy == 2 ? "DIRLIGHTMAP_COMBINED" : "DIRLIGHTMAP_OFF") << legacy;
    }
}

// Covers the values set once from the settings, independent of any object, in both colour spaces.
TEST_F(LightmapSetupTest, DecodeValuesInGammaAndLinearSpace)
{
    for (int space : { 0, 1 })
    {
        SCOPED_TRACE(space);
        SetColorSpace(space);
        SetupLightmaps(*m_Settings);
        const BuiltinShaderParamValues& values = m_Device->GetBuiltinParamValues();
        // Only the second component depends on the colour space.
        EXPECT_EQ(values.GetVectorParam(139), space == 1 ? Vector4f(5.0f, 1.0f, 0.0f, 0.0f)
                                                         : Vector4f(5.0f, 0.45454547f, 0.0f, 0.0f));
        const Texture2D* first = m_Settings->GetLightmaps()[0].m_Lightmap;
        // The decode values follow the first lightmap of the list. In gamma space its stored
        // colour space is disregarded and 0 is passed in its place.
        EXPECT_EQ(values.GetVectorParam(137),
                  GetTextureDecodeValues(first->GetUsageMode(),
                                         space == 1 ? first->GetStoredColorSpace() : (TextureColorSpace)0, 1.0f));
    }
}
}
