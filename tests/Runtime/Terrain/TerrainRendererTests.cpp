// The terrain renderer over hand-built heightmaps on the recording device: level of detail, transitions between
// neighbours (also across terrains), lookups, node renderers and the device buffer traffic over frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "Runtime/Allocator/MemoryPool.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainIndexGenerator.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "LogCapture.h"
#include "TerrainRendererTestSupport.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
const float kInf = std::numeric_limits<float>::infinity();
// Errors that always split (short of the finest level) or never do.
const float kSplit = 1e9f;
const float kKeep = 0.0f;

// Gives the error stored for patch (x, y) of a level; Fill asks once per patch.
typedef std::function<float(int x, int y, int level)> ErrorFunction;

// Holds one camera and any number of terrain renderers, which Frame takes through the three render
// steps together. The tests then read the nodes, the camera's queue and the calls recorded by the
// device.
class TerrainRendererTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The index strips and the pool of node renderers are static and have to exist before the
        // first frame; tear-down drops them last.
        TerrainIndexGenerator::InitializeIndexStripCache();
        QuadTreeNodeRenderer::StaticInitialize();
        m_Device = &recordinggfx::Current();
        m_Camera = &NewCamera("Main");
        m_Materials[0] = CreateObjectFromCode<Korva::Material>();
        m_Materials[1] = CreateObjectFromCode<Korva::Material>();
        m_BaseMap = CreateObjectFromCode<Korva::Material>();
        m_Channels.Bind(kShaderChannelVertex, kVertexCompVertex);
        m_Channels.Bind(kShaderChannelNormal, kVertexCompNormal);
        m_Channels.Bind(kShaderChannelTexCoord0, kVertexCompTexCoord0);
    }
    void TearDown() override
    {
        // Queued node renderers go first, as they point at the terrain renderers; those go before
        // the data they read, and the pool goes after its last user.
        m_Camera->GetIntermediateRenderers().Clear();
        m_Renderers.clear();
        DestroyCamera(*m_Camera);
        for (TerrainData* data : m_Data)
            DestroySingleObject(data);
        DestroySingleObject(m_Materials[0]);
        DestroySingleObject(m_Materials[1]);
        DestroySingleObject(m_BaseMap);
        QuadTreeNodeRenderer::StaticDestroy();
        TerrainIndexGenerator::CleanupIndexStripCache();
    }

    // A (16·2^levels + 1)² map of scale (1, 10, 1), heights slope·x (normalized), errors per patch.
    TerrainData* MakeData(int levels, const ErrorFunction& error, float slope = 0.0f)
    {
        TerrainData* data = static_cast<TerrainData*>(
            Object::Produce(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault));
        m_Data.push_back(data);
        Fill(data->GetHeightmap(), levels, error, slope);
        return data;
    }
    static void Fill(Heightmap& map, int levels, const ErrorFunction& error, float slope)
    {
        // Two levels give 16 × 4 + 1 = 65 samples a side: neighbouring patches share their edge
        // samples, and the last one closes the map.
        const int size = 16 * (1 << levels) + 1;
        // The sum 1 + 4 + 16 + … over all levels: for two levels (64 - 1) / 3 = 21.
        const size_t patches = (size_t)((std::pow(4.0, levels + 1) - 1) / 3);
        std::vector<int16_t> heights((size_t)size * size);
        // Samples of one x lie together, with y running fastest. The last x has the highest value,
        // for slope 0.5 that is 16383.
        for (int x = 0; x < size; ++x)
            for (int y = 0; y < size; ++y)
                heights[(size_t)y + (size_t)x * size] = (int16_t)(slope * (float)x / (float)(size - 1) * 32766.0f);
        std::vector<float> errors(patches, 0.0f), minMax(2 * patches, 0.0f);
        // The first call only gives the map its size and levels, because GetPatchIndex needs them
        // to place each value in the loops below. The second call stores the finished errors and
        // bounds.
        map.SetData(size, size, levels, Vector3f(1, 10, 1), heights.data(), errors.data(), minMax.data());
        for (int level = 0; level <= levels; ++level)
            for (int x = 0; x < (1 << (levels - level)); ++x)
                for (int y = 0; y < (1 << (levels - level)); ++y)
                {
                    const size_t i = (size_t)map.GetPatchIndex(x, y, level);
                    errors[i] = error(x, y, level);
                    // The width of a patch as a part of the map: level 1 of a 65-sample map gives
                    // 32 / 64 = 0.5, so patch x = 1 spans 0.5 to 1. As heights grow with x alone,
                    // its minimum and maximum are the slope times those two ends.
                    const float step = (float)(16 << level) / (float)(size - 1);
                    minMax[2 * i] = slope * step * (float)x;
                    minMax[2 * i + 1] = slope * step * (float)(x + 1);
                }
        map.SetData(size, size, levels, Vector3f(1, 10, 1), heights.data(), errors.data(), minMax.data());
    }
    // The renderers are held by pointer, so the references given out here, and the neighbour links
    // between renderers, stay valid when the vector grows.
    TerrainRenderer& MakeRenderer(TerrainData* data, const Vector3f& position = Vector3f::zero)
    {
        m_Renderers.push_back(std::make_unique<TerrainRenderer>(data, position));
        return *m_Renderers.back();
    }
    void PlaceCamera(const Vector3f& position)
    {
        m_Camera->GetGameObject().QueryComponentTransform()->SetPosition(position);
    }

    // The manager's order over every renderer, then each node renderer drawn; the camera's list is kept until the
    // next frame or EndFrame.
    void Frame(int maxLod = 0, float baseMapDistance = 1000.0f, bool draw = true)
    {
        // Gives back the node renderers of the frame before, so the camera's list holds this frame
        // alone.
        EndFrame();
        // Each step runs over all renderers before the next begins. Step 2 can split a patch of a
        // neighbouring terrain, so every terrain must have chosen its levels by then, and step 3
        // must see the final states when it fills buffers and queues patches.
        for (auto& renderer : m_Renderers)
            renderer->RenderStep1(m_Camera, maxLod, 5.0f, baseMapDistance);
        for (auto& renderer : m_Renderers)
            renderer->RenderStep2();
        for (auto& renderer : m_Renderers)
            renderer->RenderStep3(m_Camera, 3, m_CastShadows, kReflectionProbesBlend, nullptr, m_Materials, 2,
                                  m_BaseMap);
        if (draw)
            for (QuadTreeNodeRenderer* renderer : NodeRenderers())
                renderer->Render(0, m_Channels);
    }
    void EndFrame() { m_Camera->GetIntermediateRenderers().Clear(); }
    // The cast is unchecked; it holds because the terrain's step 3 is the only thing in these
    // tests that queues on this camera. The pointers end with the next Frame or EndFrame.
    std::vector<QuadTreeNodeRenderer*> NodeRenderers()
    {
        std::vector<QuadTreeNodeRenderer*> result;
        IntermediateRenderers& list = m_Camera->GetIntermediateRenderers();
        for (size_t i = 0; i < list.size(); ++i)
            result.push_back(static_cast<QuadTreeNodeRenderer*>(list.GetSceneNodes()[i].renderer));
        return result;
    }
    static std::vector<const QuadTreeNode*> Drawn(const TerrainRenderer& renderer)
    {
        return terraintest::Drawn(renderer);
    }
    void ExpectTransitionsWithinOneLevel() { terraintest::ExpectTransitionsWithinOneLevel(m_Renderers); }

    RecordingGfxDevice* m_Device = nullptr;
    CameraFixture m_Fixture;
    Camera* m_Camera = nullptr;
    Korva::Material* m_Materials[2] = {};
    Korva::Material* m_BaseMap = nullptr;
    ChannelAssigns m_Channels;
    bool m_CastShadows = false;
    std::vector<TerrainData*> m_Data;
    std::vector<std::unique_ptr<TerrainRenderer>> m_Renderers;
};

// With one error for all patches, the level chosen depends on the camera's distance and the
// maximum alone.
ErrorFunction Uniform(float error)
{
    return [error](int, int, int) { return error; };
}
}

TEST_F(TerrainRendererTest, NodesMirrorThePatchTree)
{
    // The formula gives each patch a value that shows where it came from: the root 100 × 2 = 200,
    // patch (3, 1) of level 0 gives 10 × 3 + 1 = 31.
    TerrainRenderer& renderer = MakeRenderer(MakeData(2, [](int x, int y, int level) {
                                                 return (float)(100 * level + 10 * x + y);
                                             }),
                                             Vector3f(5, 1, 7));
    ASSERT_EQ(renderer.GetNodes().size(), 21u);
    // The root is the last node, after the 16 of level 0 and the 4 of level 1.
    const QuadTreeNode& root = renderer.GetNodes().back();
    EXPECT_EQ(root.level, 2);
    EXPECT_EQ(root.maxError, 200.0f);
    // A real mask lies in 0 to 15, so -1 shows that none has been worked out yet.
    EXPECT_EQ(root.edgeMask, -1);
    EXPECT_EQ(root.state, QuadTreeNode::kNotDrawn);
    const Heightmap& map = m_Data[0]->GetHeightmap();
    const QuadTreeNode& node = renderer.GetNodes()[(size_t)map.GetPatchIndex(3, 1, 0)];
    EXPECT_EQ(node.x, 3);
    EXPECT_EQ(node.y, 1);
    EXPECT_EQ(node.maxError, 31.0f);
    // Node bounds are in world space: the heightmap's own bounds moved by the renderer's position.
    EXPECT_EQ(node.worldBounds.GetCenter(), map.GetBounds(3, 1, 0).GetCenter() + Vector3f(5, 1, 7));

    // Patch layout: one stream, position 0, normal 12, both uv channels at 24, stride 32.
    const ChannelInfo* channels = renderer.GetVertexChannels();
    // Three floats of position, three of normal and two of uv: 12 + 12 + 8 = 32 bytes. The second
    // uv channel adds nothing, as it reads the same bytes as the first.
    EXPECT_EQ(renderer.GetVertexStride(), 32);
    EXPECT_EQ(channels[kShaderChannelVertex].offset, 0);
    EXPECT_EQ(channels[kShaderChannelVertex].dimension, 3);
    EXPECT_EQ(channels[kShaderChannelNormal].offset, 12);
    EXPECT_EQ(channels[kShaderChannelTexCoord0].offset, 24);
    EXPECT_EQ(channels[kShaderChannelTexCoord1].offset, 24);
    EXPECT_EQ(channels[kShaderChannelTexCoord1].dimension, 2);
    EXPECT_FALSE(channels[kShaderChannelColor].IsValid());
    EXPECT_FALSE(channels[kShaderChannelTangent].IsValid());
    // 27 is 11011 in binary, four bits for the four valid channels above.
    EXPECT_EQ(renderer.GetPatchMeshVertexFormat()->GetAvailableChannels(), 27u);
}

TEST_F(TerrainRendererTest, LevelOfDetailCases)
{
    struct Case
    {
        const char* what;
        int maxLod;
        float error;
        Vector3f camera;
        float baseMapDistance;
        int drawnLevel; // every drawn patch is at this level
        size_t drawnCount;
        bool nearFlag;
    };
    // The map is 64 units wide, with 16 patches at level 0, 4 at level 1 and 1 at level 2. The
    // maximum is brought into 0 to 2 first: 7 acts as 2 and -3 as 0. The camera at (32, 0, 32)
    // stands inside the bounds, the one at -100 well outside.
    const Case cases[] = {
        {"maximum above the levels: the root", 7, kSplit, Vector3f(32, 0, 32), 1000.0f, 2, 1, true},
        {"negative maximum: finest level 0", -3, kSplit, Vector3f(32, 0, 32), 1000.0f, 0, 16, true},
        {"maximum 1 stops there", 1, kSplit, Vector3f(-100, 0, -100), 1000.0f, 1, 4, true},
        {"small error far away: the root", 0, kKeep, Vector3f(-100, 0, -100), 1000.0f, 2, 1, true},
        {"camera inside the bounds splits even with error 0", 0, kKeep, Vector3f(32, 0, 32), 1000.0f, 0, 16,
         true},
        {"infinite error: finest level", 0, kInf, Vector3f(-100, 0, -100), 1000.0f, 0, 16, true},
        {"base-map distance 0: every patch far", 0, kSplit, Vector3f(32, 0, 32), 0.0f, 0, 16, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_Renderers.clear();
        TerrainRenderer& renderer = MakeRenderer(MakeData(2, Uniform(c.error)));
        PlaceCamera(c.camera);
        // Step 1 alone is enough: with a uniform level there is no transition for step 2 to force.
        renderer.RenderStep1(m_Camera, c.maxLod, 5.0f, c.baseMapDistance);
        const std::vector<const QuadTreeNode*> drawn = Drawn(renderer);
        EXPECT_EQ(drawn.size(), c.drawnCount);
        for (const QuadTreeNode* node : drawn)
        {
            EXPECT_EQ(node->level, c.drawnLevel);
            EXPECT_EQ((node->flags & QuadTreeNode::kNear) != 0, c.nearFlag);
        }
        // Together with the count this shows a full cover without overlap: everything above the
        // drawn level is split and everything below it is hidden.
        for (const QuadTreeNode& node : renderer.GetNodes())
            if (node.level > c.drawnLevel)
                EXPECT_EQ(node.state, QuadTreeNode::kSplit);
            else if (node.level < c.drawnLevel)
                EXPECT_EQ(node.state, QuadTreeNode::kNotDrawn);
    }
}

TEST_F(TerrainRendererTest, ErrorFactorAndBaseMapBoundary)
{
    m_Camera->SetFov(60.0f);
    m_Camera->SetNear(0.3f);
    m_Camera->SetNormalizedViewportRect(Rectf(0, 0, 1, 0.75f)); // 600 of the 800 pixels
    ASSERT_FLOAT_EQ(m_Camera->GetCameraRect(true).height, 600.0f);
    TerrainRenderer& renderer = MakeRenderer(MakeData(0, Uniform(kKeep)));
    // The single patch spans x 0..16 and y 0..0.0001 around 0; the camera 10 units beyond its far x edge.
    PlaceCamera(Vector3f(26, 0, 8));
    renderer.RenderStep1(m_Camera, 0, 5.0f, 10.0f);
    // The viewport height over twice the tangent of half the field of view, divided by the pixel
    // error of 5: 600 / (2 × 0.57735) = 519.615, and 519.615 / 5 = 103.923.
    EXPECT_NEAR(renderer.GetErrorFactor(), 103.923f, 1e-3f);
    ASSERT_EQ(Drawn(renderer).size(), 1u);
    EXPECT_EQ(Drawn(renderer)[0]->flags & QuadTreeNode::kNear, 0u) << "exactly at the distance is far";
    // The distance to the bounds is 26 - 16 = 10, and near means strictly less than the limit, so
    // 10.01 is just enough.
    renderer.RenderStep1(m_Camera, 0, 5.0f, 10.01f);
    EXPECT_NE(Drawn(renderer)[0]->flags & QuadTreeNode::kNear, 0u);
}

TEST_F(TerrainRendererTest, TransitionsKeepNeighboursWithinOneLevel)
{
    // Levels 3: the root, (0,0,L2) and (1,0,L1) split, so L0 patch (3,0) touches the L2 patch (1,0).
    PlaceCamera(Vector3f(-500, 0, -500));
    TerrainRenderer& renderer = MakeRenderer(MakeData(3, [](int x, int y, int level) {
        const bool split = level == 3 || (level == 2 && x == 0 && y == 0) || (level == 1 && x == 1 && y == 0);
        return split ? kSplit : kKeep;
    }));
    renderer.RenderStep1(m_Camera, 0, 5.0f, 1000.0f);
    // Step 1 looks at each patch by itself and leaves the gap of two levels standing; closing it
    // is the work of step 2.
    ASSERT_EQ(renderer.GetNode(1, 0, 2)->state, QuadTreeNode::kDrawn);
    renderer.RenderStep2();
    EXPECT_EQ(renderer.GetNode(1, 0, 2)->state, QuadTreeNode::kSplit) << "forced split";
    EXPECT_EQ(renderer.GetNode(2, 0, 1)->state, QuadTreeNode::kDrawn);
    EXPECT_EQ(renderer.GetNode(1, 1, 2)->state, QuadTreeNode::kDrawn) << "only one level apart: kept";
    ExpectTransitionsWithinOneLevel();

    // Edge masks: the L0 patch (3,0) meets L1 (2,0) on +x now: equal-level neighbour (4,0) has state 0.
    EXPECT_EQ(renderer.CalculateEdgeMask(*renderer.GetNode(3, 0, 0)), 15 & ~2);
    // Here one neighbour is finer, two are equal and one side is the map's border. All of these
    // keep their bits: the finer patch is the one that adapts.
    EXPECT_EQ(renderer.CalculateEdgeMask(*renderer.GetNode(2, 0, 1)), 15);
}

TEST_F(TerrainRendererTest, TransitionsCrossTerrainBorders)
{
    struct Case
    {
        const char* what;
        bool joined;
        int rightRootState;
        int edgeMask; // of the left terrain's L0 patch (3, 0)
    };
    const Case cases[] = {{"joined: the coarse neighbour is split", true, QuadTreeNode::kSplit, 15 & ~2},
                          {"apart: nothing forced, the border keeps its bit", false, QuadTreeNode::kDrawn, 15}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_Renderers.clear();
        PlaceCamera(Vector3f(-500, 0, -500));
        // Left: root and (1,0,L1) split, so L0 patches reach x = 3 at the shared edge. Right: only its root.
        TerrainRenderer& left = MakeRenderer(MakeData(2, [](int x, int y, int level) {
            return level == 2 || (level == 1 && x == 1 && y == 0) ? kSplit : kKeep;
        }));
        // Placed at x = 64, where the left map of 64 units ends. The position does not join the
        // two; only SetNeighbors does.
        TerrainRenderer& right = MakeRenderer(MakeData(2, Uniform(kKeep)), Vector3f(64, 0, 0));
        left.RenderStep1(m_Camera, 0, 5.0f, 1000.0f);
        right.RenderStep1(m_Camera, 0, 5.0f, 1000.0f);
        if (c.joined)
        {
            // The arguments are left, top, right, bottom. Each side has to be told of the other,
            // since a link runs one way.
            left.SetNeighbors(nullptr, nullptr, &right, nullptr);
            right.SetNeighbors(&left, nullptr, nullptr, nullptr);
        }
        // The left terrain's step 2 reaches over the border and splits the right root, from level
        // 2 to level 1, one above the level 0 patch that touches it.
        left.RenderStep2();
        right.RenderStep2();
        EXPECT_EQ(right.GetRootNode()->state, c.rightRootState);
        ExpectTransitionsWithinOneLevel();
        EXPECT_EQ(left.CalculateEdgeMask(*left.GetNode(3, 0, 0)), c.edgeMask);
    }
    m_Renderers.clear();
    TerrainRenderer& lone = MakeRenderer(MakeData(2, Uniform(kKeep)));
    lone.RenderStep1(m_Camera, 0, 5.0f, 1000.0f);
    // Missing neighbours count as equal, so a terrain standing alone keeps all four bits.
    EXPECT_EQ(lone.CalculateEdgeMask(*lone.GetRootNode()), 15);
}

TEST_F(TerrainRendererTest, LookupsAcrossBorders)
{
    // C at the bottom right, L to its left, T above it, LT above L.
    TerrainRenderer& c = MakeRenderer(MakeData(1, Uniform(kKeep)));
    TerrainRenderer& l = MakeRenderer(MakeData(1, Uniform(kKeep)));
    TerrainRenderer& t = MakeRenderer(MakeData(1, Uniform(kKeep)));
    TerrainRenderer& lt = MakeRenderer(MakeData(1, Uniform(kKeep)));
    // Only these links exist. The top renderer is not told of its left neighbour, so the corner
    // has to be reached through the left one.
    c.SetNeighbors(&l, &t, nullptr, nullptr);
    l.SetNeighbors(nullptr, &lt, &c, nullptr);
    EXPECT_EQ(c.GetNeighbor(TerrainRenderer::kNeighborTop), &t);
    EXPECT_EQ(c.GetNeighbor(TerrainRenderer::kNeighborLeft), &l);

    // Each level 0 has 2 × 2 patches. Going left turns x -1 into 1, then going up from there turns
    // y 2 into 0, which is patch (1, 0) of the renderer above the left one.
    EXPECT_EQ(c.GetNode(-1, 2, 0), lt.GetNode(1, 0, 0)) << "two borders for a corner";
    EXPECT_EQ(c.GetNode(0, 2, 0), t.GetNode(0, 0, 0));
    EXPECT_EQ(c.GetNode(2, 0, 0), nullptr) << "no right neighbour";
    EXPECT_EQ(c.GetNode(0, -1, 0), nullptr) << "no bottom neighbour";
    EXPECT_EQ(c.GetNode(-2, 0, 0), nullptr) << "two patches beyond";
    EXPECT_EQ(c.GetNode(0, 0, -1), nullptr);
    EXPECT_EQ(c.GetNode(0, 0, 2), nullptr);
    EXPECT_EQ(c.GetNode(0, 0, 1), c.GetRootNode());

    TerrainRenderer* owner = nullptr;
    // The owner comes back with the node, as the node's indices mean nothing without the renderer
    // they count in.
    EXPECT_EQ(c.GetNodeAndRenderer(-1, 1, 0, owner), l.GetNode(1, 1, 0));
    EXPECT_EQ(owner, &l);
    EXPECT_EQ(c.GetNodeAndRenderer(1, 1, 0, owner), c.GetNode(1, 1, 0));
    EXPECT_EQ(owner, &c);
    EXPECT_EQ(c.GetNodeAndRenderer(2, 1, 0, owner), nullptr);
    // A failed lookup resets the owner to null, so the result of the call before does not linger.
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(c.GetNodeAndRenderer(0, 0, 3, owner), nullptr);

    const QuadTreeNode& root = *c.GetRootNode();
    // Bit 0 of the child index steps in x and bit 1 in y, so child 2 is (0, 1).
    EXPECT_EQ(c.FindChild(root, 0), c.GetNode(0, 0, 0));
    EXPECT_EQ(c.FindChild(root, 1), c.GetNode(1, 0, 0));
    EXPECT_EQ(c.FindChild(root, 2), c.GetNode(0, 1, 0));
    EXPECT_EQ(c.FindChild(root, 3), c.GetNode(1, 1, 0));
    // Patch (0, 1) lies at the left and top borders, so its four directions, -x, +x, +y and -y in
    // that order, cover two crossings and two lookups inside the terrain.
    const QuadTreeNode& corner = *c.GetNode(0, 1, 0);
    EXPECT_EQ(c.FindNeighbor(corner, 0), l.GetNode(1, 1, 0));
    EXPECT_EQ(c.FindNeighbor(corner, 1), c.GetNode(1, 1, 0));
    EXPECT_EQ(c.FindNeighbor(corner, 2), t.GetNode(0, 0, 0));
    EXPECT_EQ(c.FindNeighbor(corner, 3), c.GetNode(0, 0, 0));
}

TEST_F(TerrainRendererTest, NodeRenderersPerMaterial)
{
    TerrainRenderer& renderer = MakeRenderer(MakeData(1, Uniform(kSplit)), Vector3f(3, 4, 5));
    renderer.SetLightmapIndex(0, 7);
    renderer.SetLightmapIndex(1, 9);
    renderer.SetLightmapST(0, Vector4f(2, 3, 4, 5));
    renderer.SetLightmapST(1, Vector4f(6, 7, 8, 9));
    PlaceCamera(Vector3f(3 + 8, 4, 5 + 8)); // inside patch (0, 0)
    struct Case
    {
        const char* what;
        float baseMapDistance;
        bool castShadows;
    };
    const Case cases[] = {{"near: one per splat material", 1000.0f, true}, {"far: the base map", 0.0f, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_CastShadows = c.castShadows;
        // Drawing is left out, as only the setup of the queued renderers is looked at.
        Frame(0, c.baseMapDistance, false);
        const std::vector<QuadTreeNodeRenderer*> made = NodeRenderers();
        const bool isNear = c.baseMapDistance > 0.0f;
        // Four patches with two splat materials make 8 when near; far patches use the single base
        // map and make 4.
        ASSERT_EQ(made.size(), isNear ? 8u : 4u);
        for (size_t i = 0; i < made.size(); ++i)
        {
            QuadTreeNodeRenderer& r = *made[i];
            EXPECT_EQ(r.GetTerrainRenderer(), &renderer);
            EXPECT_EQ(r.GetMaterial(0), PPtr<Korva::Material>(isNear ? m_Materials[i % 2] : m_BaseMap));
            // The renderers come in pairs, one pair per patch, so i - i % 2 is the first of the
            // pair: for i = 5 that is 4.
            if (isNear)
                EXPECT_EQ(r.GetNode(), made[i - i % 2]->GetNode()) << "materials of one patch in array order";
            EXPECT_EQ(r.GetLayer(), 3);
            EXPECT_EQ(r.GetCastShadows(), c.castShadows ? 2 : 0);
            EXPECT_TRUE(r.GetReceiveShadows());
            EXPECT_EQ(r.GetReflectionProbeUsage(), kReflectionProbesBlend);
            EXPECT_EQ(r.GetProbeAnchor().GetInstanceID(), 0);
            // Slot 0 set above is the baked lightmap and slot 1 the realtime one.
            EXPECT_EQ(r.GetLightmapIndexRaw(kLightmapBaked), 7);
            EXPECT_EQ(r.GetLightmapIndexRaw(kLightmapRealtime), 9);
            EXPECT_EQ(r.GetLightmapST(kLightmapBaked), Vector4f(2, 3, 4, 5));
            EXPECT_EQ(r.GetLightmapST(kLightmapRealtime), Vector4f(6, 7, 8, 9));
            EXPECT_EQ(r.GetTransformInfo().worldMatrix.GetPosition(), Vector3f(3, 4, 5));
            // The local bounds stay in heightmap space; the terrain's position is in the matrix
            // alone and must not be added twice.
            EXPECT_EQ(r.GetTransformInfo().localAABB.GetCenter(),
                      m_Data[0]->GetHeightmap().GetBounds(r.GetNode()->x, r.GetNode()->y, 0).GetCenter());
        }
    }
}

TEST_F(TerrainRendererTest, DrawingAPatch)
{
    // A slope of 0.5 lifts the far x edge to 0.5 × 10 = 5 units. With error 0 and a distant camera
    // only the root is drawn, and base-map distance 0 gives it a single material.
    TerrainRenderer& renderer = MakeRenderer(MakeData(1, Uniform(kKeep), 0.5f));
    PlaceCamera(Vector3f(-100, 0, -100));
    Frame(0, 0.0f, false);
    std::vector<QuadTreeNodeRenderer*> made = NodeRenderers();
    ASSERT_EQ(made.size(), 1u);
    Vireshold::FastPropertyName name;
    name.Init("_TerrainTest");
    made[0]->GetPropertyBlock().AddPropertyFloat(name, 1.0f);
    // Cleared after the frame was prepared, so what is recorded from here on comes from this one
    // Render.
    m_Device->ClearCalls();
    m_Device->ClearDraws();
    made[0]->Render(0, m_Channels);

    ASSERT_EQ(m_Device->Draws().size(), 1u);
    const RecordingGfxDevice::Draw& draw = m_Device->Draws()[0];
    ASSERT_EQ(draw.ranges.size(), 1u);
    uint32_t expectedIndices = 0;
    // The expected count comes from the index generator itself, for a patch with no coarser
    // neighbour. The returned buffer belongs to the caller and is freed here.
    KORVA_FREE(kMemVertexData, TerrainIndexGenerator::GetIndexBuffer(15, expectedIndices));
    // A patch has 17 × 17 = 289 vertices at any level.
    EXPECT_EQ(draw.ranges[0].vertexCount, 289u);
    EXPECT_EQ(draw.ranges[0].indexCount, expectedIndices);
    EXPECT_EQ(draw.ranges[0].firstVertex, 0u);
    EXPECT_EQ(draw.ranges[0].firstIndexByte, 0u);
    EXPECT_EQ(draw.ranges[0].topology, kPrimitiveTriangles);
    ASSERT_GE(draw.streams.size(), 1u);
    EXPECT_EQ(draw.streams[0].stride, 32u);
    EXPECT_EQ(draw.indexBuffer, renderer.GetCachedIndexBuffer(15));
    // The vertex bytes are the heightmap's own vertices.
    const std::vector<uint8_t>& bytes = RecordingGfxDevice::BufferBytes(draw.streams[0].buffer);
    ASSERT_EQ(bytes.size(), 289u * 32u);
    float last[3];
    // The last of the 289 vertices is the far corner of the 33-sample map: x and z at 32, the
    // height at 5.
    std::memcpy(last, &bytes[288 * 32], sizeof(last));
    EXPECT_EQ(last[0], 32.0f);
    EXPECT_NEAR(last[1], 5.0f, 1e-3f);
    EXPECT_EQ(last[2], 32.0f);
    EXPECT_EQ(RecordingGfxDevice::BufferMode(draw.streams[0].buffer), 1);
    EXPECT_EQ(RecordingGfxDevice::BufferMode(draw.indexBuffer), 0);

    // Custom properties reach the device before the draw.
    const std::vector<std::string>& calls = m_Device->Calls();
    // The size of the list stands for not found. The first property call is kept and the last draw
    // call, so the check also fails if no properties were set.
    size_t properties = calls.size(), drawCall = calls.size();
    for (size_t i = 0; i < calls.size(); ++i)
    {
        if (calls[i].rfind("SetMaterialProperties", 0) == 0 && properties == calls.size())
            properties = i;
        if (calls[i].rfind("DrawBuffers", 0) == 0)
            drawCall = i;
    }
    EXPECT_LT(properties, drawCall);

    // A node renderer that was never set up draws nothing.
    QuadTreeNodeRenderer* lone = QuadTreeNodeRenderer::Create();
    m_Device->ClearDraws();
    lone->Render(0, m_Channels);
    EXPECT_TRUE(m_Device->Draws().empty());
    delete lone;
}

TEST_F(TerrainRendererTest, BufferTrafficOverFrames)
{
    // Levels 2 and a camera over patch (0, 0): the finest patches near it, coarser ones further away.
    TerrainRenderer& renderer = MakeRenderer(MakeData(2, Uniform(0.2f)));
    PlaceCamera(Vector3f(2, 0, 2));
    m_Device->ClearCalls();
    Frame();
    const size_t drawnFirst = Drawn(renderer).size();
    ASSERT_EQ(drawnFirst, 7u) << "four finest patches around the camera, three of level 1";
    // Each drawn patch gets a vertex buffer of its own, filled once.
    EXPECT_EQ(m_Device->CountOf("CreateVertexBuffer"), drawnFirst);
    EXPECT_EQ(m_Device->CountOf("UpdateVertexBuffer"), drawnFirst);
    // Index buffers are shared by all patches with the same edge mask, so at most 16 exist. The
    // cache shows which were needed, and each was created and filled once.
    size_t masks = 0;
    for (int mask = 0; mask < 16; ++mask)
        masks += renderer.GetCachedIndexBuffer(mask) != nullptr ? 1 : 0;
    EXPECT_EQ(m_Device->CountOf("CreateIndexBuffer"), masks);
    EXPECT_EQ(m_Device->CountOf("UpdateIndexBuffer"), masks);

    // A still frame uploads nothing.
    m_Device->ClearCalls();
    Frame();
    EXPECT_EQ(m_Device->CountOf("CreateVertexBuffer") + m_Device->CountOf("UpdateVertexBuffer") +
                  m_Device->CountOf("CreateIndexBuffer") + m_Device->CountOf("UpdateIndexBuffer"),
              0u);

    // Far away only the root is drawn: every other buffer goes to the free list, and the root takes the first.
    // Freed in walk order: the level-0 children of (0, 0, 1) first.
    VertexBuffer* firstFreed = renderer.GetNode(0, 0, 0)->vertexStream.buffer;
    VertexBuffer* secondFreed = renderer.GetNode(1, 0, 0)->vertexStream.buffer;
    PlaceCamera(Vector3f(-1000, 0, -1000));
    m_Device->ClearCalls();
    Frame();
    ASSERT_EQ(Drawn(renderer).size(), 1u);
    EXPECT_EQ(m_Device->CountOf("CreateVertexBuffer"), 0u);
    // The root reuses a buffer that held another patch, so it needs an upload but no new buffer.
    // Of the seven freed, six stay on the list.
    EXPECT_EQ(m_Device->CountOf("UpdateVertexBuffer"), 1u);
    EXPECT_EQ(renderer.GetFreeVertexBufferCount(), drawnFirst - 1);
    EXPECT_EQ(renderer.GetRootNode()->vertexStream.buffer, firstFreed) << "first in, first out";
    EXPECT_EQ(renderer.GetFreeVertexBuffer(0), secondFreed);

    // New errors: each drawn patch refilled once.
    renderer.ReloadPrecomputedError();
    m_Device->ClearCalls();
    Frame();
    EXPECT_EQ(m_Device->CountOf("UpdateVertexBuffer"), 1u);
    m_Device->ClearCalls();
    // The request to refill is used up by one frame; the second uploads nothing.
    Frame();
    EXPECT_EQ(m_Device->CountOf("UpdateVertexBuffer"), 0u);

    // Unloading deletes everything; the next frame creates exactly what it draws.
    size_t liveMasks = 0;
    for (int mask = 0; mask < 16; ++mask)
        liveMasks += renderer.GetCachedIndexBuffer(mask) != nullptr ? 1 : 0;
    m_Device->ClearCalls();
    renderer.UnloadFromGfxDevice();
    // Seven in all: six from the free list and the one the root holds.
    EXPECT_EQ(m_Device->CountOf("DeleteVertexBuffer"), drawnFirst);
    EXPECT_EQ(m_Device->CountOf("DeleteIndexBuffer"), liveMasks);
    EXPECT_EQ(renderer.GetCachedIndexBuffer(15), nullptr);
    EXPECT_EQ(renderer.GetFreeVertexBufferCount(), 0u);
    m_Device->ClearCalls();
    Frame();
    EXPECT_EQ(m_Device->CountOf("CreateVertexBuffer"), 1u);
    EXPECT_EQ(m_Device->CountOf("UpdateVertexBuffer"), 1u);
    EXPECT_EQ(m_Device->CountOf("CreateIndexBuffer"), 1u);
    EXPECT_EQ(m_Device->CountOf("DeleteVertexBuffer"), 0u);
}

TEST_F(TerrainRendererTest, InfiniteErrorRefillsEveryFrame)
{
    TerrainRenderer& renderer = MakeRenderer(MakeData(1, Uniform(kInf)));
    PlaceCamera(Vector3f(-100, 0, -100));
    // The maximum of 1 stops the infinite error from splitting the root of this one-level map, so
    // one patch is drawn.
    Frame(1);
    ASSERT_EQ(Drawn(renderer).size(), 1u) << "finest allowed level 1";
    for (int frame = 0; frame < 3; ++frame)
    {
        // An infinite error marks a patch as changing all the time: its vertices are uploaded each
        // frame, but into the buffer it already has.
        m_Device->ClearCalls();
        Frame(1);
        EXPECT_EQ(m_Device->CountOf("UpdateVertexBuffer"), 1u);
        EXPECT_EQ(m_Device->CountOf("CreateVertexBuffer"), 0u);
    }
}

TEST_F(TerrainRendererTest, ReloadAllAndDestructionFreeEverything)
{
    TerrainData* data = MakeData(1, Uniform(kSplit));
    PlaceCamera(Vector3f(8, 0, 8));
    {
        TerrainRenderer& renderer = MakeRenderer(data);
        Frame();
        ASSERT_EQ(Drawn(renderer).size(), 4u);
        // Empties the camera's queue before the nodes it points at are rebuilt.
        EndFrame();
        // Grows the map from one level to two under a live renderer, which goes on using its old
        // nodes until ReloadAll.
        Fill(data->GetHeightmap(), 2, Uniform(kSplit), 0.0f);
        renderer.ReloadAll();
        EXPECT_EQ(renderer.GetNodes().size(), 21u);
        EXPECT_EQ(renderer.GetLevels(), 2);
        // The four buffers of the old nodes are kept for reuse, not deleted.
        EXPECT_EQ(renderer.GetFreeVertexBufferCount(), 4u);
        Frame();
        EXPECT_EQ(Drawn(renderer).size(), 16u);
        EndFrame();
        m_Renderers.clear();
    }
    // The calls are not cleared in this test, so the counts cover everything from the first frame
    // to the renderer's end.
    EXPECT_EQ(m_Device->CountOf("CreateVertexBuffer"), m_Device->CountOf("DeleteVertexBuffer"));
    EXPECT_EQ(m_Device->CountOf("CreateIndexBuffer"), m_Device->CountOf("DeleteIndexBuffer"));
    // The second frame draws 16 patches: 4 take the kept buffers and 12 are new, so 4 + 12 = 16
    // were created in all.
    EXPECT_EQ(m_Device->CountOf("CreateVertexBuffer"), 16u);
}

TEST_F(TerrainRendererTest, NodeRenderersComeFromTheirPool)
{
    ASSERT_NE(QuadTreeNodeRenderer::GetPool(), nullptr);
    // Two pages of 4096 bytes are the least that hold 6200.
    EXPECT_EQ(QuadTreeNodeRenderer::GetPool()->GetBubbleSize(), 8192) << "6200 rounded to pages";
    EXPECT_EQ(QuadTreeNodeRenderer::GetPool()->GetBlockSize(), (int)sizeof(QuadTreeNodeRenderer));
    MakeRenderer(MakeData(1, Uniform(kSplit)));
    PlaceCamera(Vector3f(8, 0, 8));
    const int before = QuadTreeNodeRenderer::GetLiveCount();
    Frame(0, 1000.0f, false);
    // Four patches with two materials take eight blocks when they are queued, before anything is
    // drawn.
    EXPECT_EQ(QuadTreeNodeRenderer::GetLiveCount(), before + 8);
    EndFrame();
    // Clearing the camera's list is what returns the blocks to the pool.
    EXPECT_EQ(QuadTreeNodeRenderer::GetLiveCount(), before);
}

TEST_F(TerrainRendererTest, EmptiedHeightmapDrawsNothing)
{
    TerrainData* data = static_cast<TerrainData*>(
        Object::Produce(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault));
    m_Data.push_back(data);
    const int16_t heights[4] = {};
    const float errors[1] = {}, minMax[2] = {};
    {
        LogCapture log;
        // A map of level 0 needs 16 + 1 = 17 samples a side, so 2 × 2 is refused and the heightmap
        // is left empty.
        data->GetHeightmap().SetData(2, 2, 0, Vector3f(1, 1, 1), heights, errors, minMax); // fails its checks
    }
    TerrainRenderer& renderer = MakeRenderer(data);
    EXPECT_TRUE(renderer.GetNodes().empty());
    EXPECT_EQ(renderer.GetRootNode(), nullptr);
    EXPECT_EQ(renderer.GetNode(0, 0, 0), nullptr);
    m_Device->ClearCalls();
    // All three steps run on a renderer without a root and have to pass over it without queueing
    // or uploading anything.
    Frame();
    EXPECT_TRUE(NodeRenderers().empty());
    EXPECT_EQ(m_Device->CountOf("CreateVertexBuffer"), 0u);
}

// Patch renderers queued on the camera may outlive the nodes they point at (a reload) or their terrain renderer
// (a terrain moved or flushed between its cull and the camera's render): they then draw nothing.
TEST_F(TerrainRendererTest, QueuedNodeRenderersOutliveTheirNodesAndTerrainRenderer)
{
    const int live = QuadTreeNodeRenderer::GetLiveCount();
    TerrainData* data = MakeData(1, Uniform(kSplit));
    PlaceCamera(Vector3f(8, 0, 8));
    TerrainRenderer& renderer = MakeRenderer(data);
    struct Case { const char* name; std::function<void()> between; };
    // The destroyed case has to come last: it ends the renderer that the loop and the reload case
    // refer to.
    const Case cases[] = {
        {"reload", [&] { renderer.ReloadAll(); }},
        {"destroyed", [&] { m_Renderers.clear(); }},
    };
    for (const Case& c : cases)
    {
        Frame(0, 1000.0f, false);
        // These pointers stay valid after the nodes or the terrain renderer are gone, because the
        // camera's list holds the node renderers until EndFrame.
        const std::vector<QuadTreeNodeRenderer*> queued = NodeRenderers();
        ASSERT_EQ(queued.size(), 8u) << c.name << ": four patches, two materials";
        ASSERT_EQ(renderer.GetQueuedNodeRendererCount(), queued.size()) << c.name;
        c.between();
        m_Device->ClearDraws();
        for (QuadTreeNodeRenderer* node : queued)
        {
            // The terrain renderer keeps track of what it has queued and clears both pointers in
            // each before its nodes go. Render sees the null pointers and returns without a draw.
            EXPECT_EQ(node->GetTerrainRenderer(), nullptr) << c.name;
            EXPECT_EQ(node->GetNode(), nullptr) << c.name;
            node->Render(0, m_Channels);
        }
        EXPECT_TRUE(m_Device->Draws().empty()) << c.name;
        EndFrame();
    }

    // A frame drawn to its end gives every queued renderer back; the next one draws as usual.
    TerrainRenderer& fresh = MakeRenderer(data);
    Frame();
    EXPECT_EQ(m_Device->Draws().size(), 8u);
    EndFrame();
    // Released node renderers also leave the terrain renderer's own list, so it holds no pointers
    // to blocks that went back to the pool.
    EXPECT_EQ(fresh.GetQueuedNodeRendererCount(), 0u);
    EXPECT_EQ(QuadTreeNodeRenderer::GetLiveCount(), live);
}
