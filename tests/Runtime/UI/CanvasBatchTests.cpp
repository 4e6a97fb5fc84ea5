/*
 * Checks the canvas batcher from depth assignment through sorting, batching and mesh contents, and
 * then the canvas manager that hands batches to cameras. The first tests build draw items in code
 * over a shared vertex pool and compare the results with values worked out by hand or by a simple
 * loop. Later ones use real game objects, canvases and cameras. The canvas manager, player
 * settings, graphics capabilities, window rectangle and graphics device are shared by the whole
 * process, so a test that changes one has to restore it before it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "CanvasTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/UI/BatchGenerator.h"
#include "Runtime/UI/BatchSorting.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/Scene.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// It does nothing when called. Its address is what matters, to take up the free places of the
// camera callback list.
void CanvasBatchFillerCallback(Camera&) {}

std::vector<uint16_t> CanvasBatchSubMeshIndices(const Mesh& mesh, uint32_t subMesh)
{
    const SubMesh& range = mesh.GetSubMesh(subMesh);
    // firstByte is an offset in bytes, while indexCount counts 16-bit indices, hence the factor of
    // 2 in the copy. An empty range skips the copy, as its data pointers may be null.
    std::vector<uint16_t> indices(range.indexCount);
    if (range.indexCount != 0)
        std::memcpy(indices.data(), mesh.GetIndexBuffer().data() + range.firstByte, 2u * range.indexCount);
    return indices;
}

// Quads of draw items made in code: a rectangle, a material and texture id, vertices shared from one pool.
class CanvasBatchTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    // Runs even when an ASSERT leaves a test early, so the meshes in the map are freed then too.
    void TearDown() override { UI::DestroyBatchOutput(m_Outputs); }

    UI::UIInstruction Item(float x, float y, float w, float h, int material, int texture, int vertexCount = 4)
    {
        UI::UIInstruction item;
        item.canvasRect = Rectf(x, y, w, h);
        item.material.SetInstanceID(material);
        item.texture = texture;
        item.vertexCount = vertexCount;
        item.vertices = vertexCount > 0 ? Pool(vertexCount) : nullptr;
        item.transform = Matrix4x4f::identity;
        return item;
    }
    // Items share the same vertices, which is enough where only counts and rectangles matter.
    // Asking for more than the pool holds rebuilds it and leaves pointers handed out earlier
    // dangling, so the largest item of a list has to be made first.
    const UI::UIVertex* Pool(int count)
    {
        if ((int)m_Pool.size() < count)
        {
            m_Pool.clear();
            // The pool grows by whole quads: a request for 6 vertices leaves 8 in it.
            while ((int)m_Pool.size() < count)
            {
                const std::vector<UI::UIVertex> quad = CanvasTestQuad((float)m_Pool.size(), 0, 1, 1);
                m_Pool.insert(m_Pool.end(), quad.begin(), quad.end());
            }
        }
        return m_Pool.data();
    }
    static std::vector<UI::DepthSortEntry> Depths(const std::vector<UI::UIInstruction>& items)
    {
        std::vector<UI::DepthSortEntry> entries(items.size());
        UI::PrepareDepthEntries(items.data(), (unsigned)items.size(), entries.data());
        return entries;
    }

    std::vector<UI::UIVertex> m_Pool;
    UI::BatchOutputMap m_Outputs;
};

TEST_F(CanvasBatchTest, DepthsAndSortOrder)
{
    struct Case
    {
        const char* what;
        std::vector<UI::UIInstruction> items;
        std::vector<int> depths;
        std::vector<int> order; // item indices after the sort
        int batches;
    };
    // In the case sorted by material the items have the pairs (9, 2), (5, 3), (9, 1) and (5, 3),
    // all at depth 0. They sort to 1, 3, 2, 0, and the two equal pairs merge, which leaves three
    // batches. In the last case the drawn quad gets depth 1 because it lies over the placeholder
    // at depth 0 and cannot join it.
    const std::vector<Case> cases = {
        {"overlap, same material and texture",
         {Item(0, 0, 10, 10, 5, 1), Item(5, 5, 10, 10, 5, 1)}, {0, 0}, {0, 1}, 1},
        {"overlap, other material",
         {Item(0, 0, 10, 10, 5, 1), Item(5, 5, 10, 10, 6, 1), Item(8, 8, 10, 10, 5, 1)}, {0, 1, 2}, {0, 1, 2}, 3},
        {"apart, other materials: by material, then texture",
         {Item(0, 0, 10, 10, 9, 2), Item(20, 0, 10, 10, 5, 3), Item(40, 0, 10, 10, 9, 1), Item(60, 0, 10, 10, 5, 3)},
         {0, 0, 0, 0}, {1, 3, 2, 0}, 3},
        {"touching edges overlap", {Item(0, 0, 10, 10, 5, 1), Item(10, 0, 10, 10, 6, 1)}, {0, 1}, {0, 1}, 2},
        {"no vertices or no material: dropped; a placeholder stays",
         {Item(0, 0, 10, 10, 5, 1, 0), Item(0, 0, 10, 10, 0, 1), Item(0, 0, 10, 10, 0, 0, 0), Item(0, 0, 10, 10, 5, 1)},
         {-1, -1, 0, 1}, {2, 3}, 2},
    };
    for (Case c : cases)
    {
        // Item() cannot mark a placeholder, so the case is found by the word in its name and its
        // third item is changed. Renaming the case would turn this off. The loop works on a copy
        // because the table is const.
        if (std::string(c.what).find("placeholder") != std::string::npos)
            c.items[2].isNestedCanvas = true;
        // The sort index equals the position in the list, so the order read back after the sort
        // can be compared directly with item indices.
        for (size_t i = 0; i < c.items.size(); ++i)
            c.items[i].sortIndex = (int)i;
        const std::vector<UI::DepthSortEntry> entries = Depths(c.items);
        std::vector<int> depths;
        for (const UI::DepthSortEntry& entry : entries)
            depths.push_back(entry.depth);
        EXPECT_EQ(depths, c.depths) << c.what;

        std::vector<UI::UIInstruction> sorted(c.items.size());
        const unsigned kept = UI::SortForBatching(c.items.data(), (unsigned)c.items.size(), sorted.data());
        std::vector<int> order;
        for (unsigned i = 0; i < kept; ++i)
            order.push_back(sorted[i].sortIndex);
        EXPECT_EQ(order, c.order) << c.what;
        dynamic_array<UI::BatchInstructions> batches(kMemTempAlloc);
        UI::PrepareBatches(sorted.data(), sorted.data() + kept, batches);
        EXPECT_EQ((int)batches.size(), c.batches) << c.what;
    }
}

// The groups of 16 only skip work: 200 random items get the depths of the plain search.
TEST_F(CanvasBatchTest, GroupSkipGivesThePlainDepths)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> place(0.0f, 400.0f);
    std::uniform_real_distribution<float> size(1.0f, 60.0f);
    std::uniform_int_distribution<int> material(1, 3);
    std::vector<UI::UIInstruction> items;
    // About one item in ten has no vertices, which leaves undrawn entries among the drawn ones
    // within a group.
    for (int i = 0; i < 200; ++i)
        items.push_back(Item(place(random), place(random), size(random), size(random), material(random),
                             material(random), random() % 10 == 0 ? 0 : 4));
    const std::vector<UI::DepthSortEntry> entries = Depths(items);
    std::vector<int> plain(items.size());
    for (size_t i = 0; i < items.size(); ++i)
    {
        if (items[i].vertexCount == 0)
        {
            plain[i] = -1;
            continue;
        }
        // The depth is the highest that any earlier overlapping item demands: its own depth if
        // material and texture match, one more if not. Over a match at depth 4 and a mismatch at
        // depth 2 the result is max(4, 3) = 4. Only earlier items count, so plain[j] is final by
        // the time it is read.
        int depth = 0;
        for (size_t j = 0; j < i; ++j)
        {
            if (plain[j] == -1 || !UI::CanvasRectanglesOverlap(items[j].canvasRect, items[i].canvasRect))
                continue;
            const bool same = items[j].material == items[i].material && items[j].texture == items[i].texture;
            depth = std::max(depth, same ? plain[j] : plain[j] + 1);
        }
        plain[i] = depth;
    }
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(entries[i].depth, plain[i]) << i;
}

TEST_F(CanvasBatchTest, OutputsSplitAt65536Vertices)
{
    struct Case
    {
        std::vector<int> vertexCounts; // one batch each (alternating materials, overlapping)
        std::vector<size_t> batchesPerOutput;
        bool logsError;
    };
    // An output holds at most 65535 vertices. 65532 + 8 = 65540 and 32768 + 32768 = 65536 both go
    // over, so the second batch opens a new output. A single item of 65536 fits nowhere: it logs
    // the error, leaves output 0 without a batch and lands in output 1.
    const Case cases[] = {
        {{65532, 8}, {1, 1}, false},
        {{65536}, {0, 1}, true},
        {{16384 * 2, 16384 * 2}, {1, 1}, false},
        {{6}, {1}, false},
    };
    for (const Case& c : cases)
    {
        std::vector<UI::UIInstruction> items;
        // The items share one rectangle but have different materials, so they stack and cannot
        // merge, and each makes its own batch.
        for (size_t i = 0; i < c.vertexCounts.size(); ++i)
            items.push_back(Item(0, 0, 10, 10, 5 + (int)i, 0, c.vertexCounts[i]));
        LogRecorder log;
        UI::CreateBatchOutput(items.data(), (unsigned)items.size(), 1.0f, m_Outputs);
        EXPECT_EQ(log.Contains("Canvas element contains more than 65535 vertices. This is not supported", kError),
                  c.logsError);
        ASSERT_EQ(m_Outputs.size(), c.batchesPerOutput.size());
        size_t index = 0;
        // The map is walked in key order, so this also shows that the outputs are numbered from 0
        // without gaps.
        for (const auto& entry : m_Outputs)
        {
            EXPECT_EQ(entry.first, index);
            EXPECT_EQ(entry.second.GetBatchCount(), c.batchesPerOutput[index]) << index;
            EXPECT_EQ(entry.second.nestedFlags.size(), c.batchesPerOutput[index]);
            ASSERT_NE(entry.second.mesh, nullptr);
            EXPECT_STREQ(entry.second.mesh->GetName(), "BatchedMesh");
            EXPECT_EQ(entry.second.mesh->GetHideFlags(), 61);
            ++index;
        }
        if (c.vertexCounts.size() == 1 && c.vertexCounts[0] == 6)
        {
            // Room for one quad only: six indices, v, v+1, v+2, v+2, v+3, v.
            const Mesh& mesh = *m_Outputs[0].mesh;
            ASSERT_EQ(mesh.GetSubMeshCount(), 1u);
            EXPECT_EQ(mesh.GetSubMesh(0).indexCount, 6u);
            EXPECT_EQ(CanvasBatchSubMeshIndices(mesh, 0), (std::vector<uint16_t>{0, 1, 2, 2, 3, 0}));
        }
        UI::DestroyBatchOutput(m_Outputs);
        // The next case checks the number of outputs, so no key of this case may remain.
        m_Outputs.clear();
    }

    // Alpha 0: the canvas passes no items; the output exists with no batch.
    UI::CreateBatchOutput(nullptr, 0, 0.0f, m_Outputs);
    ASSERT_EQ(m_Outputs.size(), 1u);
    EXPECT_EQ(m_Outputs[0].GetBatchCount(), 0u);
}

TEST_F(CanvasBatchTest, MeshContents)
{
    // Two batches: a quad of material 5 moved by (10, 20) and scaled 2, then a quad of material 6 above it.
    std::vector<UI::UIInstruction> items = {Item(0, 0, 10, 10, 5, 0), Item(0, 0, 10, 10, 6, 0)};
    // Scale comes before translation, so the corner (1, 1, 0) becomes (2, 2, 0) and then (12, 22,
    // 0). The second quad only moves, and the same corner ends at (101, 1, 0).
    items[0].transform.SetTRS(Vector3f(10, 20, 0), Quaternionf::identity(), Vector3f(2, 2, 2));
    items[1].transform.SetTranslate(Vector3f(100, 0, 0));
    const std::vector<UI::UIVertex> quad = CanvasTestQuad(0, 0, 1, 1);
    items[0].vertices = quad.data();
    items[1].vertices = quad.data();
    UI::CreateBatchOutput(items.data(), 2, 1.0f, m_Outputs);
    ASSERT_EQ(m_Outputs.size(), 1u);
    const Mesh& mesh = *m_Outputs[0].mesh;
    ASSERT_EQ(mesh.GetVertexCount(), 8u);
    EXPECT_EQ(mesh.GetAvailableChannels() & 0x9F, 0x9Fu);
    ASSERT_EQ(mesh.GetSubMeshCount(), 2u);
    StrideIterator<Vector3f> positions = mesh.GetChannelBegin<Vector3f>(kShaderChannelVertex, kChannelFormatFloat, 3);
    StrideIterator<Vector3f> normals = mesh.GetChannelBegin<Vector3f>(kShaderChannelNormal, kChannelFormatFloat, 3);
    EXPECT_EQ(positions[2], Vector3f(12, 22, 0));
    EXPECT_EQ(positions[6], Vector3f(101, 1, 0));
    // Normals lose the uniform scale.
    EXPECT_EQ(normals[0], Vector3f(0, 0, -1));
    // Indices count from the start of the shared vertex buffer, not from the batch, so the second
    // quad begins at 4.
    EXPECT_EQ(CanvasBatchSubMeshIndices(mesh, 1), (std::vector<uint16_t>{4, 5, 6, 6, 7, 4}));
    // The first quad covers 10 to 12 in x and 20 to 22 in y. The extent is half of that size,
    // hence 1 and not 2. The mesh bounds below join both quads, taking the lowest y from the
    // second and the highest from the first.
    EXPECT_EQ(mesh.GetSubMesh(0).localAABB.GetCenter(), Vector3f(11, 21, 0));
    EXPECT_EQ(mesh.GetSubMesh(0).localAABB.GetExtent(), Vector3f(1, 1, 0));
    const AABB bounds = m_Outputs[0].GetMeshBounds();
    EXPECT_EQ(bounds.GetMin(), Vector3f(10, 0, 0));
    EXPECT_EQ(bounds.GetMax(), Vector3f(101, 22, 0));
    EXPECT_EQ(m_Outputs[0].materials[1].GetInstanceID(), 6);
    EXPECT_EQ(m_Outputs[0].propertyBlocks[0], nullptr);
}

TEST_F(CanvasBatchTest, ColoursAndAlpha)
{
    const std::vector<UI::UIVertex> quad = CanvasTestQuad(0, 0, 1, 1);
    // Runs a single item through the whole batcher and returns the colour of its first vertex. The
    // vertices from Item() are replaced by the local quad, which outlives the calls.
    const auto firstColour = [&](const UI::UIInstruction& item, float alpha) {
        std::vector<UI::UIInstruction> items = {item};
        items[0].vertices = quad.data();
        UI::CreateBatchOutput(items.data(), 1, alpha, m_Outputs);
        return m_Outputs[0].mesh->GetChannelBegin<ColorRGBA32>(kShaderChannelColor, kChannelFormatColor, 4)[0];
    };
    struct AlphaCase
    {
        float alpha;
        int expected;
    };
    // The expected bytes are alpha times 255, rounded: 0.5 gives 127.5 and so 128, and 0.2 gives
    // 51.
    for (const AlphaCase& c : {AlphaCase{1.0f, 255}, AlphaCase{0.5f, 128}, AlphaCase{0.2f, 51}})
        EXPECT_EQ(firstColour(Item(0, 0, 1, 1, 5, 0), c.alpha).a, c.expected) << c.alpha;
    UI::UIInstruction inherited = Item(0, 0, 1, 1, 5, 0);
    inherited.inheritedAlpha = 0.5f;
    EXPECT_EQ(firstColour(inherited, 1.0f).a, 128);

    // Linear colour space converts red, green and blue, never alpha.
    PlayerSettings* settings = static_cast<PlayerSettings*>(
        Object::Produce(ClassID(PlayerSettings), 0, kMemBaseObject, kCreateObjectDefault));
    // The batcher takes the colour space from the settings in this context, so they have to be in
    // place before the next mesh is made.
    SetManagerPtrInContext(ManagerContext::kPlayerSettings, settings);
    const bool savedSRGB = gGraphicsCaps.hasSRGBReadWrite;
    gGraphicsCaps.hasSRGBReadWrite = true;
    settings->m_ActiveColorSpace = 1;
    UI::UIInstruction tinted = Item(0, 0, 1, 1, 5, 0);
    tinted.color = ColorRGBAf(0.04045f, 0.5f, 1.0f, 0.5f);
    const ColorRGBA32 linear = firstColour(tinted, 1.0f);
    // 0.04045 is the last input on the straight part of the sRGB curve, which gives 1 here. Green
    // takes the power part: 0.5 becomes about 0.214 and then 55, where the gamma space check below
    // expects 128.
    EXPECT_EQ(linear.r, (int)(0.04045f / 12.92f * 255.0f + 0.5f));
    EXPECT_EQ(linear.g, (int)(std::pow((0.5f + 0.055f) / 1.055f, 2.4f) * 255.0f + 0.5f));
    EXPECT_EQ(linear.b, 255);
    EXPECT_EQ(linear.a, 128);
    settings->m_ActiveColorSpace = 0;
    EXPECT_EQ(firstColour(tinted, 1.0f).g, 128);
    gGraphicsCaps.hasSRGBReadWrite = savedSRGB;
    SetManagerPtrInContext(ManagerContext::kPlayerSettings, nullptr);
    DestroySingleObject(settings);
}

// The manager's hooks fill the player loop's canvas slots and the on-demand camera list, and leave both when it goes.
TEST_F(CanvasBatchTest, ManagerHooks)
{
    ASSERT_NE(UI::GetCanvasManager(), nullptr);
    for (int slot = 15; slot <= 20; ++slot)
        EXPECT_NE(gPlayerLoopCallbacks.Entry(slot), nullptr) << slot;
    CallbackArray<Camera&>& cameraList = GlobalCallbacks::Get().beforeStandaloneCameraRender;
    EXPECT_TRUE(cameraList.IsRegistered(&UI::CanvasManager::EmitDataForCamera));

    // With no canvases the passes only set the depth-test mode.
    Vireshold::FastPropertyName zTest;
    zTest.Init("korva_GUIZTestMode");
    // Calling through the player loop's table, not the manager itself, shows that the slot leads
    // to the right pass.
    gPlayerLoopCallbacks.CanvasManagerEmitWorldGeometry();
    EXPECT_EQ(Vireshold::g_SharedPassContext->m_Properties.GetFloatsMap().at(zTest), 4.0f);

    UI::CleanupCanvasManager();
    EXPECT_EQ(UI::GetCanvasManager(), nullptr);
    for (int slot = 15; slot <= 20; ++slot)
        EXPECT_EQ(gPlayerLoopCallbacks.Entry(slot), nullptr) << slot;
    EXPECT_FALSE(cameraList.IsRegistered(&UI::CanvasManager::EmitDataForCamera));

    // A full list leaves the camera hook out.
    while (cameraList.Register(&CanvasBatchFillerCallback))
    {
    }
    UI::InitializeCanvasManager();
    EXPECT_FALSE(cameraList.IsRegistered(&UI::CanvasManager::EmitDataForCamera));
    UI::CleanupCanvasManager();
    cameraList.Unregister(&CanvasBatchFillerCallback);
    // Tests that follow use the global manager without creating it, so this one must end with the
    // manager alive and its camera hook back in the list.
    UI::InitializeCanvasManager();
    EXPECT_TRUE(cameraList.IsRegistered(&UI::CanvasManager::EmitDataForCamera));
}

TEST_F(CanvasBatchTest, SortingKeys)
{
    Korva::GameObject* gameObject = NewGameObjectWithTransform("Canvas");
    UI::Canvas* canvas = AddTestComponent<UI::Canvas>(*gameObject);
    for (int order : {-32768, 0, 32767})
    {
        canvas->SetSortingOrder(order);
        // No tag manager here: layer value 0.
        const uint32_t expected = (uint32_t)(order + 32768) - 0x80000000u;
        EXPECT_EQ(canvas->CalculateSortingKey(), expected) << order;
    }
    DestroyHierarchy(gameObject);
}
}

namespace
{
// A world-space canvas hands its batch to every camera, a camera canvas to its own camera, each as a one-frame
// renderer with the canvas's sorting key and the call's running counter; a disabled camera gets nothing.
TEST_F(CanvasBatchTest, EmissionToCameras)
{
    recordinggfx::Install();
    GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 640.0f, 480.0f));
    Korva::Material* material = CreateObjectFromCode<Korva::Material>();
    const std::vector<UI::UIVertex> quad = CanvasTestQuad(-10, -10, 20, 20);
    // Builds the smallest canvas that has something to draw: a root with the canvas and a child
    // whose renderer has one quad and the shared material. The child is parented to the root, so
    // destroying the root later removes both.
    const auto makeCanvas = [&](const char* name, int mode) {
        Korva::GameObject& root = CreateGameObjectWithHideFlags(name, true, 0, "RectTransform", "Canvas", nullptr);
        Korva::GameObject& child =
            CreateGameObjectWithHideFlags("Image", true, 0, "RectTransform", "CanvasRenderer", nullptr);
        child.QueryComponentTransform()->SetParent(root.QueryComponentTransform());
        UI::CanvasRenderer* renderer = child.QueryComponent<UI::CanvasRenderer>();
        renderer->SetVertices(quad.data(), 4);
        renderer->SetMaterial(material, nullptr);
        UI::Canvas* canvas = root.QueryComponent<UI::Canvas>();
        canvas->SetRenderMode(mode);
        return canvas;
    };
    Korva::GameObject& cameraObject = CreateGameObjectWithHideFlags("Camera", true, 0, "Transform", "Camera", nullptr);
    Camera* camera = cameraObject.QueryComponent<Camera>();
    UI::Canvas* world = makeCanvas("World", UI::Canvas::kRenderModeWorldSpace);
    world->SetSortingOrder(5);
    UI::Canvas* cameraCanvas = makeCanvas("CameraCanvas", UI::Canvas::kRenderModeScreenSpaceCamera);
    cameraCanvas->SetCamera(camera);
    cameraCanvas->SetSortingOrder(-3);

    IntermediateRenderers& scene = Korva::GetScene().GetIntermediateRenderers();
    IntermediateRenderers& own = camera->GetIntermediateRenderers();
    // The counts checked below are totals, so both lists must start out empty. They are cleared
    // again before each later emission for the same reason.
    scene.Clear(0);
    own.Clear(0);
    UI::CanvasManager& manager = *UI::GetCanvasManager();
    manager.EmitWorldGeometry();
    ASSERT_EQ(scene.size(), 1u);
    EXPECT_EQ(own.size(), 0u);
    const BaseRenderer* worldRenderer = scene.GetSceneNodes()[0].renderer;
    // Sorting order 5 gives 0x80008005, and the camera canvas with -3 gives 0x80007FFD, so the
    // camera canvas has the lower key.
    EXPECT_EQ(worldRenderer->GetSortingKey(), (uint32_t)(5 + 32768) - 0x80000000u);
    EXPECT_EQ(worldRenderer->GetDistanceSortPriority(), 1);
    EXPECT_EQ(worldRenderer->GetMaterial(0).GetInstanceID(), material->GetInstanceID());

    manager.EmitScreenSpaceCamerasGeometry();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own.GetSceneNodes()[0].renderer->GetSortingKey(), (uint32_t)(-3 + 32768) - 0x80000000u);
    // The priority is 1 again although another canvas was emitted before, because the counter
    // starts afresh with each call of the manager.
    EXPECT_EQ(own.GetSceneNodes()[0].renderer->GetDistanceSortPriority(), 1);

    // A camera draw: world and own camera canvases, one counter for both.
    own.Clear(0);
    scene.Clear(0);
    manager.EmitGeometryForCamera(camera);
    EXPECT_EQ(own.size() + scene.size(), 2u);

    // A disabled camera is aligned with, but gets no geometry.
    own.Clear(0);
    scene.Clear(0);
    camera->SetEnabled(false);
    cameraObject.QueryComponentTransform()->SetPosition(Vector3f(0, 0, -7));
    manager.AlignCanvasRectTransformWithCamera();
    // The canvas sits at the plane distance in front of the camera along z, measured from the
    // camera's new position of -7. Alignment therefore still follows a camera that is disabled.
    EXPECT_EQ(cameraCanvas->GetGameObject().QueryComponentTransform()->GetPosition(),
              Vector3f(0, 0, -7 + cameraCanvas->GetPlaneDistance()));
    manager.EmitScreenSpaceCamerasGeometry();
    EXPECT_EQ(own.size(), 0u);

    // The canvases go before the camera and the material they refer to. The recording device is
    // removed last, after the objects that may hold graphics resources are gone.
    DestroyObjectHighLevel(&world->GetGameObject());
    DestroyObjectHighLevel(&cameraCanvas->GetGameObject());
    DestroyObjectHighLevel(&cameraObject);
    DestroySingleObject(material);
    GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 128.0f, 128.0f));
    recordinggfx::Uninstall();
}
}
