/*
 * Checks culling by mask, LOD, frustum planes and layer distance, first as lists of visible
 * indices and then through the whole CullResults path. A test fills a CullScene5, publishes its
 * arrays into the parameters, runs CullScene on the job queue and compares the outcome with
 * indices or nodes worked out separately. The job queue is global: it is created before a cull and
 * destroyed before one with another worker count is made, with the fixture's teardown removing a
 * queue that is left. The after-culling log and the slow-slice counter are globals too, so they
 * are reset before the culls they measure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/Scene.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Utilities/GlobalCallbacks.h"

namespace
{
// A renderer whose world bounds follow a centre the test moves.
class BoxRenderer : public BaseRenderer
{
public:
    BoxRenderer() : BaseRenderer(kRendererUnknown) {}
    void Render(int, const ChannelAssigns&) override {}
    int GetLayer() const override { return 0; }
    int GetMaterialCount() const override { return 0; }
    PPtr<Korva::Material> GetMaterial(int) const override { return PPtr<Korva::Material>(); }
    // Copies center into the stored transform, so a moved renderer keeps reporting its old
    // position until this runs. The tests use that gap, and the updates counter, to tell whether
    // culling refreshed a renderer.
    void UpdateTransformInfo() override
    {
        m_TransformInfo.worldMatrix.SetTranslate(center);
        m_TransformInfo.worldAABB = AABB(center, Vector3f(1, 1, 1));
        ++updates;
    }

    Vector3f center = Vector3f(0, 0, 0);
    int updates = 0;
};

// Five renderer lists built in code, with the parameters of one camera looking down -z from the origin.
struct CullScene5
{
    // nodes and bounds are parallel: entry i of a list describes the same renderer in both, and
    // the culled indices refer to that i. Add keeps them in step.
    std::vector<SceneNode> nodes[kVisibleListCount];
    std::vector<AABB> bounds[kVisibleListCount];
    // Owns the renderers that the nodes point to. Each is allocated on its own, so the raw
    // pointers in the nodes stay valid when this vector grows.
    std::vector<std::unique_ptr<BoxRenderer> > renderers;
    SceneCullingParameters parameters;

    // Lets all 32 layers through and uses the projection alone as the world-to-clip matrix, which
    // amounts to an identity view.
    CullScene5()
    {
        parameters.cullingMask = 0xFFFFFFFFu;
        Matrix4x4f projection;
        projection.SetPerspective(60.0f, 1.0f, 0.3f, 1000.0f);
        SetFrustum(projection);
    }

    // Sets the planes and the matrix together, because both describe the same frustum and would
    // contradict each other if only one changed.
    void SetFrustum(const Matrix4x4f& worldToClip)
    {
        Plane planes[6];
        ExtractProjectionPlanes(worldToClip, planes);
        SetCullingPlanes(parameters, planes, 6);
        parameters.worldToClipMatrix = worldToClip;
    }

    // The returned reference points into the list's vector, so the next Add to the same list may
    // invalidate it. The layer is stored in the node only; BoxRenderer::GetLayer still returns 0.
    SceneNode& Add(int list, const Vector3f& centre, int layer = 0)
    {
        renderers.push_back(std::make_unique<BoxRenderer>());
        renderers.back()->center = centre;
        SceneNode node;
        node.renderer = renderers.back().get();
        node.layer = layer;
        nodes[list].push_back(node);
        bounds[list].push_back(AABB(centre, Vector3f(1, 1, 1)));
        return nodes[list].back();
    }

    // In front of the camera: always inside the frustum.
    SceneNode& AddVisible(int list, int layer = 0) { return Add(list, Vector3f(0, 0, -10), layer); }

    // Hands raw pointers and counts to the parameters, so it has to run after the last Add; a
    // later one could move the arrays and would leave the counts stale. Editing an existing node
    // or box in place needs no new call.
    void Publish()
    {
        for (int i = 0; i < kVisibleListCount; ++i)
        {
            parameters.renderers[i].nodes = nodes[i].data();
            parameters.renderers[i].bboxes = bounds[i].data();
            parameters.renderers[i].rendererCount = nodes[i].size();
        }
    }
};

// Copies the indices out of the output's own memory, so call it before DestroyCullingOutput.
std::vector<int> Visible(const IndexList& list)
{
    return std::vector<int>(list.indices, list.indices + list.size);
}

// Half-open: Range(0, 3) gives 0, 1, 2, and equal bounds give an empty vector.
std::vector<int> Range(int begin, int end)
{
    std::vector<int> out;
    for (int i = begin; i < end; ++i)
        out.push_back(i);
    return out;
}

// Culls only the visibility lists and waits for them.
void CullVisibility(CullScene5& scene, CullingOutput& output)
{
    // Publishing comes first because CreateCullingOutput is given the renderer lists that it fills
    // in. The caller destroys the output afterwards.
    scene.Publish();
    CreateCullingOutput(scene.parameters.renderers, output);
    JobFence occlusion;
    JobFence culling;
    CullScene(occlusion, culling, scene.parameters, output);
    // The jobs write the lists, so sizes and indices can be read only once this fence is complete.
    CompleteFenceInternal(culling);
}

class SceneCullingTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // Tests that loop over worker counts destroy their own queue at the end of each pass, so
        // there may be none left here.
        if (GetJobQueue() != nullptr)
            DestroyJobQueue();
        Korva::Scene::CleanupClass();
    }
};

// Where the callback saw each job's slice start (relative to the list's output) and how long the slice was.
struct SliceLog
{
    // Slices of one list can be culled on several threads at once, and they share this log.
    std::mutex mutex;
    // Start of the whole list's index array. It has to be set before the jobs start, since
    // LogSlice subtracts it from each slice's pointer to get the slice's offset.
    const int* base = nullptr;
    std::vector<std::pair<int, int> > slices;
};

// Records the slice without changing it, so the cull's result stays the same as without a
// callback.
void LogSlice(const SceneNode*, const AABB*, IndexList& list, void* data)
{
    SliceLog& log = *static_cast<SliceLog*>(data);
    std::lock_guard<std::mutex> lock(log.mutex);
    log.slices.emplace_back((int)(list.indices - log.base), list.size);
}
}

// A list splits into equal slices (the last one taking the rest), as many as the workers and the 256-node minimum
// allow; the visible indices come back ascending and complete whatever the split.
TEST_F(SceneCullingTest, ListsSplitIntoJobRangesAndRecombineInOrder)
{
    // The expected slices are (offset, length) pairs in ascending order. They have to cover the
    // list without gaps.
    struct Case
    {
        int workers;
        int count;
        std::vector<std::pair<int, int> > slices;
    };
    // 300 nodes give two slices of 150, so the minimum of 256 rounds the number of slices up and
    // does not bound their length from below. 1000 / 256 rounds up to 4 slices of 250, and 1001
    // leaves its odd node to the last slice, 251 long. For 10000 nodes the three workers set the
    // limit instead, at 8 slices of 1250, and without workers the list stays whole.
    const Case cases[] = {
        {2, 1000, {{0, 250}, {250, 250}, {500, 250}, {750, 250}}},
        {0, 1000, {{0, 1000}}},
        {3, 10000, {{0, 1250}, {1250, 1250}, {2500, 1250}, {3750, 1250}, {5000, 1250}, {6250, 1250}, {7500, 1250},
                    {8750, 1250}}},
        {3, 300, {{0, 150}, {150, 150}}},
        {1, 255, {{0, 255}}},
        {2, 1001, {{0, 250}, {250, 250}, {500, 250}, {750, 251}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.count << " renderers");
        CreateJobQueue(c.workers);
        CullScene5 scene;
        for (int i = 0; i < c.count; ++i)
            scene.AddVisible(kDynamicRenderers);
        SliceLog log;
        scene.parameters.cullingCallback = &LogSlice;
        scene.parameters.cullingCallbackData = &log;
        scene.Publish();
        CullingOutput output;
        CreateCullingOutput(scene.parameters.renderers, output);
        // The output's memory exists only from here on and the jobs start just below, so this is
        // the one place to set the base. That is why the steps of CullVisibility are written out
        // here.
        log.base = output.visible[kDynamicRenderers].indices;
        JobFence occlusion, culling;
        CullScene(occlusion, culling, scene.parameters, output);
        CompleteFenceInternal(culling);

        // Jobs finish in no fixed order, so the log is sorted by offset before it is compared.
        std::sort(log.slices.begin(), log.slices.end());
        EXPECT_EQ(log.slices, c.slices);
        EXPECT_EQ(Visible(output.visible[kDynamicRenderers]), Range(0, c.count));
        DestroyCullingOutput(output);
        // The next case needs a queue with its own worker count.
        DestroyJobQueue();
    }
}

TEST_F(SceneCullingTest, EmptyListsScheduleNothing)
{
    CreateJobQueue(2);
    CullScene5 scene;
    SliceLog log;
    scene.parameters.cullingCallback = &LogSlice;
    scene.parameters.cullingCallbackData = &log;
    scene.Publish();
    CullingOutput output;
    CreateCullingOutput(scene.parameters.renderers, output);
    JobFence occlusion, culling;
    CullScene(occlusion, culling, scene.parameters, output);
    // With no job there is no group to wait for. This is also why the sizes below can be read
    // without completing the fence.
    EXPECT_FALSE(culling.HasGroup());
    EXPECT_TRUE(log.slices.empty());
    for (int i = 0; i < kVisibleListCount; ++i)
        EXPECT_EQ(output.visible[i].size, 0);
    DestroyCullingOutput(output);
}

// The combine step closes the gap a range that kept nothing leaves, and an empty first range too.
TEST_F(SceneCullingTest, CombineClosesGapsOfRangesThatKeptNothing)
{
    CreateJobQueue(2);
    struct Case
    {
        int hiddenBegin, hiddenEnd;
    };
    // With two workers, 1000 nodes split into four slices of 250. The first case empties exactly
    // the second slice, the second case the first, and the third the first three. The last keeps
    // 0..99 of the first slice and 900..999 of the fourth with two empty slices between, so 900
    // has to land at position 100 of the result.
    for (const Case c : {Case{250, 500}, Case{0, 250}, Case{0, 750}, Case{100, 900}})
    {
        SCOPED_TRACE(testing::Message() << "hidden " << c.hiddenBegin << ".." << c.hiddenEnd);
        CullScene5 scene;
        for (int i = 0; i < 1000; ++i)
            scene.AddVisible(kDynamicRenderers, i >= c.hiddenBegin && i < c.hiddenEnd ? 8 : 0);
        // Clears bit 8 only: nodes of layer 8 disappear and those of layer 0 stay.
        scene.parameters.cullingMask = ~(1u << 8);
        CullingOutput output;
        CullVisibility(scene, output);
        std::vector<int> expected = Range(0, c.hiddenBegin);
        for (int i = c.hiddenEnd; i < 1000; ++i)
            expected.push_back(i);
        EXPECT_EQ(Visible(output.visible[kDynamicRenderers]), expected);
        DestroyCullingOutput(output);
    }
}

// One node per case, culled through the whole job path.
TEST_F(SceneCullingTest, SingleNodeVisibility)
{
    CreateJobQueue(0);
    struct Case
    {
        const char* name;
        // Edits a scene that starts with one visible node at (0, 0, -10) with extents of 1, so a
        // case spells out only what differs from that.
        std::function<void(SceneNode&, AABB&, SceneCullingParameters&)> setup;
        bool visible;
    };
    static const uint8_t kSelected[2] = {0, 1}; // group 1 shows level 0
    static const float kFades[2] = {0, 0};
    // Static, so the lambdas can refer to it without a capture and the pointer they store in the
    // parameters stays valid during the cull.
    static const LODDataArray kLOD = {kSelected, kFades, 2};
    // A node of LOD group 1 with the mask.
    auto lodMask = [](uint32_t mask) {
        // A node shows when its mask shares a bit with its group's. Group 1 has mask 1, so 2 & 1 =
        // 0 hides the node and 3 & 1 = 1 shows it.
        return [mask](SceneNode& n, AABB&, SceneCullingParameters& p) {
            n.lodGroup = 1;
            n.lodIndexMask = mask;
            p.lodDataArrays = &kLOD;
            p.lodDataArrayCount = 1;
        };
    };
    // Layer 0 culled by distance in the mode.
    auto layerDistance = [](int mode, float distance) {
        return [mode, distance](SceneNode&, AABB&, SceneCullingParameters& p) {
            p.layerCull = mode;
            p.layerFarCullDistances[0] = distance;
        };
    };
    // The distance cases sit around a box that spans z from -9 to -11. Planar mode tests the whole
    // box: with distance 5 its nearest point is still 4 too far, with 20 it is well inside.
    // Spherical mode tests the centre alone: 10 * 10 reaches the squared distance 100 exactly and
    // passes, while 9.5 * 9.5 = 90.25 fails although part of the box is nearer than that.
    const Case cases[] = {
        {"plain node in front", [](SceneNode&, AABB&, SceneCullingParameters&) {}, true},
        {"layer 8 with mask bit 8 clear, box in front",
         [](SceneNode& n, AABB&, SceneCullingParameters& p) {
             n.layer = 8;
             p.cullingMask = ~(1u << 8);
         },
         false},
        {"layer 8 with mask bit 8 clear, box around the camera",
         [](SceneNode& n, AABB& b, SceneCullingParameters& p) {
             n.layer = 8;
             // The box contains the camera and reaches across the frustum planes, so only the
             // layer mask can hide this node.
             b = AABB(Vector3f(0, 0, 0), Vector3f(5000, 5000, 5000));
             p.cullingMask = ~(1u << 8);
         },
         false},
        {"null renderer", [](SceneNode& n, AABB&, SceneCullingParameters&) { n.renderer = nullptr; }, false},
        {"disabled node", [](SceneNode& n, AABB&, SceneCullingParameters&) { n.disable = true; }, false},
        {"LOD mask 2 while its group shows mask 1", lodMask(2), false},
        {"LOD mask 3 while its group shows mask 1", lodMask(3), true},
        {"behind the camera (outside the near plane)",
         [](SceneNode&, AABB& b, SceneCullingParameters&) { b = AABB(Vector3f(0, 0, 10), Vector3f(1, 1, 1)); },
         false},
        {"far to the left (outside one side plane)",
         [](SceneNode&, AABB& b, SceneCullingParameters&) { b = AABB(Vector3f(-100, 0, -10), Vector3f(1, 1, 1)); },
         false},
        {"planar layer distance beyond the box", layerDistance(kLayerCullPlanar, 20.0f), true},
        {"planar layer distance short of the box", layerDistance(kLayerCullPlanar, 5.0f), false},
        {"spherical distance 0 is off",
         [](SceneNode&, AABB& b, SceneCullingParameters& p) {
             // At 900 units the box is still in front of the far plane at 1000. Taken as a real
             // distance, 0 would hide it.
             b = AABB(Vector3f(0, 0, -900), Vector3f(1, 1, 1));
             p.layerCull = kLayerCullSpherical;
             p.layerFarCullDistances[0] = 0.0f;
         },
         true},
        {"spherical distance reaches the centre", layerDistance(kLayerCullSpherical, 10.0f), true},
        {"spherical distance short of the centre", layerDistance(kLayerCullSpherical, 9.5f), false},
        {"spherical distance measured from the cull centre",
         [](SceneNode&, AABB&, SceneCullingParameters& p) {
             // The box centre is 10 from the origin but only 0.5 from the cull centre, so a
             // distance of 1 shows the node only if it is measured from layerCullCenter.
             p.layerCull = kLayerCullSpherical;
             p.layerFarCullDistances[0] = 1.0f;
             p.layerCullCenter = Vector3f(0, 0, -10.5f);
         },
         true},
        {"mode 0 ignores the distances", layerDistance(kLayerCullNone, 1.0f), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CullScene5 scene;
        scene.AddVisible(kDynamicRenderers);
        // The edits are made in place before CullVisibility publishes the arrays, so the cull sees
        // them.
        c.setup(scene.nodes[kDynamicRenderers][0], scene.bounds[kDynamicRenderers][0], scene.parameters);
        CullingOutput output;
        CullVisibility(scene, output);
        EXPECT_EQ(output.visible[kDynamicRenderers].size, c.visible ? 1 : 0);
        DestroyCullingOutput(output);
    }
}

namespace
{
// The rules written out once more, plainly, for the random comparison.
bool ReferenceVisible(const SceneNode& node, const AABB& box, const SceneCullingParameters& p, const Plane* planes)
{
    // The shift binds tighter than the &, so this picks out the bit of the node's layer. Layers
    // have to lie in 0..31.
    if ((p.cullingMask >> node.layer & 1u) == 0 || node.renderer == nullptr || node.disable)
        return false;
    // A zero mask marks a node without LOD, which skips this test. Otherwise lodIndexDataIndex
    // chooses the LOD manager and lodGroup the entry in its masks; neither is range-checked, so
    // the scene has to supply valid ones.
    if (node.lodIndexMask != 0)
    {
        const LODDataArray& lod = p.lodDataArrays[node.lodIndexDataIndex];
        if ((lod.masks[node.lodGroup] & node.lodIndexMask) == 0)
            return false;
    }
    for (int k = 0; k < p.cullingPlaneCount; ++k)
    {
        const Plane& plane = planes[k];
        const Vector3f& c = box.GetCenter();
        const Vector3f& e = box.GetExtent();
        // distance is the centre's signed distance to the plane and radius is how far the box
        // reaches along the normal. The box is outside only if its furthest corner is behind the
        // plane: with normal (1, 0, 0) and d = 0, a centre at x = -3 with extent 1 gives -3 + 1 =
        // -2 and is hidden, while x = -0.5 gives 0.5 and stays. A box near a frustum corner can
        // pass all planes without touching the frustum, and it counts as visible.
        const float distance = plane.normal.x * c.x + plane.normal.y * c.y + plane.normal.z * c.z + plane.d;
        const float radius = std::fabs(plane.normal.x) * e.x + std::fabs(plane.normal.y) * e.y +
                             std::fabs(plane.normal.z) * e.z;
        if (distance + radius < 0.0f)
            return false;
    }
    const float d = p.layerFarCullDistances[node.layer];
    // Zero turns the spherical limit off. Since the distance is squared, a negative one acts like
    // its positive counterpart: -50 reaches as far as 50.
    if (p.layerCull == kLayerCullSpherical)
        return d == 0.0f || SqrMagnitude(box.GetCenter() - p.layerCullCenter) <= d * d;
    if (p.layerCull == kLayerCullPlanar)
    {
        // The layer distance takes the place of the far plane's own offset, so it is counted from
        // the world origin along the normal. With normal (0, 0, 1) and a box at z = -10 with
        // extent 1, a distance of 5 gives 5 - 10 + 1 = -4, hidden, and 20 gives 11, visible. Zero
        // is not an off switch in this mode.
        const Vector3f& n = planes[kCullingFarPlane].normal;
        const Vector3f& c = box.GetCenter();
        const Vector3f& e = box.GetExtent();
        const float distance = n.x * c.x + n.y * c.y + n.z * c.z + d;
        const float radius = std::fabs(n.x) * e.x + std::fabs(n.y) * e.y + std::fabs(n.z) * e.z;
        return distance + radius >= 0.0f;
    }
    return true;
}
}

// Random boxes, layers, LOD masks, masks, frustums and layer modes: every list gives exactly the brute-force
// visible indices, ascending, with 0, 1 and 3 workers.
TEST_F(SceneCullingTest, MatchesBruteForceOnRandomScenes)
{
    for (int workers : {0, 1, 3})
    {
        CreateJobQueue(workers);
        int seen = 0, hidden = 0;
        // A fixed seed for each worker count makes a failure repeatable. Adding, removing or
        // moving a random draw changes all the scenes after it.
        std::mt19937 random(1234u + (unsigned)workers);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        auto range = [&](float lo, float hi) { return lo + (hi - lo) * unit(random); };
        for (int round = 0; round < 12; ++round)
        {
            SCOPED_TRACE(testing::Message() << workers << " workers, round " << round);
            CullScene5 scene;
            // The first list is empty in every third round and the fourth in every even one, so
            // empty lists occur beside full ones. Three lists are longer than 256 nodes, which
            // makes them candidates for splitting.
            const int counts[kVisibleListCount] = {round % 3 == 0 ? 0 : 40, 1000, 300, round % 2 ? 7 : 0, 520};

            // Two LOD managers, each with groups that show random levels.
            std::vector<uint8_t> masks[2];
            std::vector<float> fades[2];
            LODDataArray lod[2];
            for (int m = 0; m < 2; ++m)
            {
                for (int g = 0; g < 6; ++g)
                {
                    // Three bits stand for three levels. Group 0 shows nothing and no node is put
                    // in it; a random mask may be 0 as well, which hides all nodes of that group.
                    masks[m].push_back(g == 0 ? 0 : (uint8_t)(random() & 7));
                    fades[m].push_back(0.0f);
                }
                // These pointers are taken after the vectors are full, because further push_backs
                // could move the data.
                lod[m].masks = masks[m].data();
                lod[m].fades = fades[m].data();
                lod[m].count = 6;
            }
            scene.parameters.lodDataArrays = lod;
            scene.parameters.lodDataArrayCount = (int)std::size(lod);

            for (int list = 0; list < kVisibleListCount; ++list)
            {
                for (int i = 0; i < counts[list]; ++i)
                {
                    SceneNode& node = scene.Add(list, Vector3f(range(-60, 60), range(-60, 60), range(-80, 40)),
                                                (int)(random() % 32));
                    // Replaces the unit box from Add with one of random size around the same
                    // centre.
                    scene.bounds[list].back() =
                        AABB(node.renderer != nullptr ? scene.renderers.back()->center : Vector3f(0, 0, 0),
                             Vector3f(range(0.1f, 6), range(0.1f, 6), range(0.1f, 6)));
                    // About one node in twenty loses its renderer and another one in twenty is
                    // disabled.
                    const unsigned roll = random() % 20;
                    if (roll == 0)
                        node.renderer = nullptr;
                    else if (roll == 1)
                        node.disable = true;
                    if (random() % 3 == 0)
                    {
                        node.lodIndexDataIndex = (uint16_t)(random() % 2);
                        node.lodGroup = (uint16_t)(1 + random() % 5);
                        // Gives 1..7 and never 0, since 0 would take the node out of the LOD test.
                        node.lodIndexMask = 1u + random() % 7;
                    }
                }
            }

            Matrix4x4f projection;
            if (round % 4 == 3)
                projection.SetOrtho(-30, 30, -20, 20, 0.5f, range(50, 200));
            else
                projection.SetPerspective(range(20, 100), range(0.5f, 2.0f), range(0.1f, 2.0f), range(30, 150));
            const Quaternionf rotation =
                EulerToQuaternion(Vector3f(range(-0.8f, 0.8f), range(-1.0f, 1.0f), range(-0.5f, 0.5f)));
            Matrix4x4f view;
            view.SetTRInverse(Vector3f(range(-10, 10), range(-10, 10), range(-10, 10)), rotation);
            // Multiplies projection by view in that order: view is the inverse of the camera's
            // transform, so a world point goes to camera space first and then to clip space.
            Matrix4x4f worldToClip = projection;
            worldToClip *= view;
            scene.SetFrustum(worldToClip);
            // The low 16 bits come from one draw and the high 16 from two draws combined, so
            // layers 16..31 are visible more often than layers 0..15.
            scene.parameters.cullingMask = (uint32_t)random() | (uint32_t)random() << 16;
            // Cycles through the mode values 0, 1 and 2, four rounds of each.
            scene.parameters.layerCull = round % 3;
            scene.parameters.layerCullCenter = Vector3f(range(-10, 10), range(-10, 10), range(-10, 10));
            for (int layer = 0; layer < 32; ++layer)
                scene.parameters.layerFarCullDistances[layer] = random() % 4 == 0 ? 0.0f : range(-50, 80);

            CullingOutput output;
            CullVisibility(scene, output);
            // Extracted from the same matrix that SetFrustum used, so the reference and the cull
            // work with the same planes.
            Plane planes[6];
            ExtractProjectionPlanes(worldToClip, planes);
            for (int list = 0; list < kVisibleListCount; ++list)
            {
                std::vector<int> expected;
                for (int i = 0; i < counts[list]; ++i)
                    if (ReferenceVisible(scene.nodes[list][i], scene.bounds[list][i], scene.parameters, planes))
                        expected.push_back(i);
                EXPECT_EQ(Visible(output.visible[list]), expected) << "list " << list;
                seen += (int)expected.size();
                hidden += counts[list] - (int)expected.size();
            }
            DestroyCullingOutput(output);
        }
        // Both outcomes are well represented.
        EXPECT_GT(seen, 500);
        EXPECT_GT(hidden, 1000);
        DestroyJobQueue();
    }
}

namespace
{
// The registered callback has no user-data argument, so it reports through a global of this type.
// The pointers are kept only to compare addresses; the sizes are copied at the time of the call.
struct AfterCullingLog
{
    int calls = 0;
    const IndexList* lists = nullptr;
    const RendererCullData* data = nullptr;
    std::vector<int> sizes;
};
AfterCullingLog gAfterCulling;

void RecordAfterCulling(const IndexList* lists, const RendererCullData* data)
{
    ++gAfterCulling.calls;
    gAfterCulling.lists = lists;
    gAfterCulling.data = data;
    gAfterCulling.sizes.clear();
    for (int i = 0; i < kVisibleListCount; ++i)
        gAfterCulling.sizes.push_back(lists[i].size);
}

// One LOD manager of three groups: group 1 shows level 0, group 2 fades between levels 0 and 1.
const uint8_t kLODMasks[3] = {0, 1, 3};
// Indexed by group, like the masks.
const float kLODFades[3] = {0, 0.25f, 0.75f};
const LODDataArray kThreeGroupLOD = {kLODMasks, kLODFades, 3};

// The parameters only store a pointer, which stays valid because the LOD data has static storage.
void UseThreeGroupLOD(CullScene5& scene)
{
    scene.parameters.lodDataArrays = &kThreeGroupLOD;
    scene.parameters.lodDataArrayCount = 1;
}

// Runs each test once per worker count in GetParam, with the queue running and the after-culling
// callback registered around it.
class CullResultsTest : public SceneCullingTest, public testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        CreateJobQueue(GetParam());
        gAfterCulling = AfterCullingLog();
        GlobalCallbacks::Get().afterCullingOutputReady.Register(&RecordAfterCulling);
    }
    void TearDown() override
    {
        // The callback list is global, so a callback left registered would also run in later
        // tests.
        GlobalCallbacks::Get().afterCullingOutputReady.Unregister(&RecordAfterCulling);
        SceneCullingTest::TearDown();
    }
};
}

// Visible nodes come list by list, index by index, each with its renderer's fresh transform data; only flagged
// nodes go to the will-render list; the after-culling callbacks see the five lists once.
TEST_P(CullResultsTest, VisibleNodesFollowListOrderWithFreshTransforms)
{
    CullScene5 scene;
    scene.AddVisible(kDynamicRenderers);                     // dynamic 0
    // Flagged and hidden at once: the node has to stay out of the will-render list as well as out
    // of the visible nodes.
    scene.AddVisible(kDynamicRenderers, 8).needsCullCallback = true; // dynamic 1, hidden by the mask
    scene.AddVisible(kDynamicRenderers).needsCullCallback = true;    // dynamic 2
    scene.AddVisible(kStaticRenderers);                      // static 0
    scene.AddVisible(kTreeRenderers).needsCullCallback = true;       // trees 0
    scene.AddVisible(kSceneIntermediate);                    // scene intermediate 0
    scene.parameters.cullingMask = ~(1u << 8);
    BoxRenderer* dynamic0 = static_cast<BoxRenderer*>(scene.nodes[kDynamicRenderers][0].renderer);
    // Moves the renderer but not its published box, so the new position can reach the result only
    // through a transform refresh. Marking it dirty below is what asks for that refresh.
    dynamic0->center = Vector3f(1, 2, -10);
    dynamic0->ClearTransformDirty();
    dynamic0->SetTransformDirty();
    scene.Publish();

    CullResults results;
    results.Init(nullptr, scene.parameters.renderers);
    CullScene(scene.parameters, results);

    // This is the order of the list constants, not the order in which the nodes were added: the
    // static node comes first although it was added fourth.
    const BaseRenderer* expected[] = {
        scene.nodes[kStaticRenderers][0].renderer, scene.nodes[kDynamicRenderers][0].renderer,
        scene.nodes[kDynamicRenderers][2].renderer, scene.nodes[kSceneIntermediate][0].renderer,
        scene.nodes[kTreeRenderers][0].renderer};
    // An assertion that stops the test, because the loop below indexes five nodes.
    ASSERT_EQ(results.nodes.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(results.nodes[i].renderer, expected[i]) << i;
        EXPECT_EQ(results.nodes[i].lodFade, 0.0f);
    }
    EXPECT_EQ(results.nodes[1].worldMatrix.GetPosition(), Vector3f(1, 2, -10));
    EXPECT_EQ(results.nodes[1].worldAABB.GetCenter(), Vector3f(1, 2, -10));
    EXPECT_FALSE(dynamic0->IsTransformDirty());
    EXPECT_EQ(dynamic0->updates, 1);

    ASSERT_EQ(results.needsCullCallback.size(), 2u);
    EXPECT_EQ(results.needsCullCallback[0], scene.nodes[kDynamicRenderers][2].renderer);
    EXPECT_EQ(results.needsCullCallback[1], scene.nodes[kTreeRenderers][0].renderer);

    EXPECT_EQ(gAfterCulling.calls, 1);
    // The callback gets the result's own arrays, not copies, so the addresses have to match.
    EXPECT_EQ(gAfterCulling.lists, results.sceneCullingOutput.visible);
    EXPECT_EQ(gAfterCulling.data, results.sceneCullParameters.renderers);
    EXPECT_EQ(gAfterCulling.sizes, (std::vector<int>{1, 2, 1, 0, 1}));
}

// Nothing visible, or nothing at all: the callbacks still run and every active-light count is 0.
TEST_P(CullResultsTest, CullWithoutVisibleNodesStillRunsCallbacks)
{
    for (bool anyRenderer : {true, false})
    {
        // SetUp runs once for both passes, so the log is cleared again here to keep the call count
        // at 1.
        gAfterCulling = AfterCullingLog();
        CullScene5 scene;
        if (anyRenderer)
            scene.Add(kDynamicRenderers, Vector3f(0, 0, 50));
        scene.parameters.cullLights = true;
        scene.Publish();
        CullResults results;
        results.Init(nullptr, scene.parameters.renderers);
        // A stale count that the cull has to overwrite with 0 even when it finds no visible node.
        results.activeLights.numDirLights = 3;
        CullScene(scene.parameters, results);
        EXPECT_EQ(gAfterCulling.calls, 1);
        EXPECT_EQ(gAfterCulling.sizes, (std::vector<int>{0, 0, 0, 0, 0}));
        EXPECT_TRUE(results.nodes.empty());
        EXPECT_EQ(results.activeLights.numDirLights, 0);
        EXPECT_EQ(results.activeLights.numSpotLights + results.activeLights.numPointLights, 0);
    }
}

// Visible nodes of LOD groups carry the fade their group's choice gives them.
TEST_P(CullResultsTest, VisibleNodesCarryTheirLODFade)
{
    CullScene5 scene;
    UseThreeGroupLOD(scene);
    SceneNode& single = scene.AddVisible(kDynamicRenderers);
    single.lodGroup = 1;
    single.lodIndexMask = 1;
    // This Add may move the list's vector, so single is finished with before it and not used
    // afterwards.
    SceneNode& banded = scene.AddVisible(kDynamicRenderers);
    banded.lodGroup = 2;
    banded.lodIndexMask = 2;
    scene.Publish();
    CullResults results;
    results.Init(nullptr, scene.parameters.renderers);
    CullScene(scene.parameters, results);
    ASSERT_EQ(results.nodes.size(), 2u);
    // Group 1 shows a single level and its 0.25 arrives negated. The second node belongs to level
    // 1 of the fading group 2 and gets 0.25, which is 1 - 0.75.
    EXPECT_FLOAT_EQ(results.nodes[0].lodFade, -0.25f);
    EXPECT_FLOAT_EQ(results.nodes[1].lodFade, 0.25f);
}

// Enough visible nodes in several lists for the nodes and their transform data to be built on jobs: the nodes,
// fades and will-render list come in list and index order as on one thread, every node with its renderer's fresh
// transform data; dirty renderers are refreshed once, clean ones never (a second cull has nothing dirty).
TEST_P(CullResultsTest, ManyVisibleNodesComeOutAsOnOneThread)
{
    CullScene5 scene;
    UseThreeGroupLOD(scene);
    scene.parameters.cullingMask = ~(1u << 8);
    struct Expected
    {
        const BoxRenderer* renderer;
        float fade;
    };
    std::vector<Expected> expected;
    std::vector<const BaseRenderer*> expectedCallbacks;
    std::vector<BoxRenderer*> dirty;
    // 1209 nodes in all, with one list left empty in the middle. n counts on across the lists, so
    // the patterns below do not restart with each list.
    const int counts[kVisibleListCount] = {300, 700, 0, 9, 200};
    int n = 0;
    for (int list = 0; list < kVisibleListCount; ++list)
    {
        for (int i = 0; i < counts[list]; ++i, ++n)
        {
            // Hides 110 of the nodes, which leaves 1099 visible and makes the visible indices
            // differ from the plain node indices.
            const bool hidden = n % 11 == 5;
            SceneNode& node =
                scene.Add(list, Vector3f(float(n % 7) - 3, float(n % 5) - 2, -20.0f - float(n % 13)), hidden ? 8 : 0);
            if (n % 3 == 0)
            {
                node.lodGroup = 2;
                node.lodIndexMask = 2;
            }
            node.needsCullCallback = n % 37 == 0;
            BoxRenderer* renderer = scene.renderers.back().get();
            // Stores the current position, marks the renderer clean and only then zeroes the
            // counter, so that updates counts nothing but the refreshes made by culling.
            renderer->UpdateTransformInfo();
            renderer->ClearTransformDirty();
            renderer->updates = 0;
            // Hidden renderers are left clean, because culling refreshes visible ones only and the
            // check after the cull expects no dirty renderer at all.
            if (n % 53 == 0 && !hidden)
            {
                // Moved after its transform was stored, so a missed refresh shows up as a wrong
                // position in the result.
                renderer->center.y += 0.5f;
                renderer->SetTransformDirty();
                dirty.push_back(renderer);
            }
            if (hidden)
                continue;
            expected.push_back({renderer, n % 3 == 0 ? 0.25f : 0.0f});
            if (node.needsCullCallback)
                expectedCallbacks.push_back(renderer);
        }
    }
    scene.Publish();
    // Confirms that the visible nodes really split into more than two ranges when there are
    // workers. With a larger minimum per job the test could otherwise pass without building nodes
    // on several jobs.
    BlockRange ranges[kMaxBlockRanges];
    if (GetParam() > 0)
        ASSERT_GT(ConfigureBlockRangesWithMinIndicesPerJob(ranges, (int)expected.size(), kMinimumPreparedNodesPerJob),
                  2);

    // The update counters are not reset between the two culls, so a total that stays at the number
    // of dirty renderers proves that the second cull refreshed none.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(testing::Message() << "cull " << round);
        CullResults results;
        results.Init(nullptr, scene.parameters.renderers);
        CullScene(scene.parameters, results);
        ASSERT_EQ(results.nodes.size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k)
        {
            const VisibleNode& node = results.nodes[k];
            ASSERT_EQ(node.renderer, expected[k].renderer) << k;
            EXPECT_EQ(node.lodFade, expected[k].fade) << k;
            EXPECT_FALSE(node.hasOffscreenLights);
            EXPECT_EQ(node.worldMatrix.GetPosition(), expected[k].renderer->center) << k;
            EXPECT_EQ(node.worldAABB.GetCenter(), expected[k].renderer->center) << k;
        }
        EXPECT_EQ(std::vector<const BaseRenderer*>(results.needsCullCallback.begin(), results.needsCullCallback.end()),
                  expectedCallbacks);
        int updates = 0;
        // Goes over all renderers, hidden ones included, so a needless refresh of a clean one
        // would raise the total too.
        for (const std::unique_ptr<BoxRenderer>& renderer : scene.renderers)
        {
            updates += renderer->updates;
            EXPECT_FALSE(renderer->IsTransformDirty());
        }
        EXPECT_EQ(updates, (int)dirty.size());
        for (BoxRenderer* renderer : dirty)
            EXPECT_EQ(renderer->updates, 1);
    }
}

namespace
{
// Atomic because slices on different threads add to it.
std::atomic<int> gSlowSlices{0};

// Sleeps first and counts last, so a slice still running when the results are gone would be
// missing from the total. It also cuts the slice's result to one entry at most.
void SlowSlice(const SceneNode*, const AABB*, IndexList& list, void*)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    list.size = list.size > 0 ? 1 : 0;
    gSlowSlices.fetch_add(1);
}
}

// Results destroyed while their culling jobs still run wait for every one of them first.
TEST_P(CullResultsTest, DestructionWaitsForRunningJobs)
{
    CullScene5 scene;
    for (int i = 0; i < 3000; ++i)
        scene.AddVisible(kDynamicRenderers);
    for (int i = 0; i < 600; ++i)
        scene.AddVisible(kTreeRenderers);
    scene.parameters.cullingCallback = &SlowSlice;
    scene.Publish();
    // The test runs once per worker count in the same process, so the count starts again from 0.
    gSlowSlices = 0;
    BlockRange ranges[kMaxBlockRanges];
    // Uses the same splitting function and minimum for the two filled lists; the empty ones
    // schedule no slices.
    const int expected = ConfigureBlockRangesWithMinIndicesPerJob(ranges, 3000, kMinimumCullingNodesPerJob) +
                         ConfigureBlockRangesWithMinIndicesPerJob(ranges, 600, kMinimumCullingNodesPerJob);
    {
        // The inner scope destroys the results while the scene, whose nodes and boxes the jobs
        // read, is still alive outside it.
        CullResults results;
        results.Init(nullptr, scene.parameters.renderers);
        results.sceneCullParameters = scene.parameters;
        // This overload returns with the fences still pending, and nothing here waits for them.
        // They are members of results, so its destructor is what has to complete them before the
        // output goes away.
        CullScene(results.occlusionBufferIsReady, results.sceneCullingOutputIsReady, results.sceneCullParameters,
                  results.sceneCullingOutput);
    }
    EXPECT_EQ(gSlowSlices.load(), expected);
}

INSTANTIATE_TEST_SUITE_P(Workers, CullResultsTest, testing::Values(0, 1, 3),
                         [](const testing::TestParamInfo<int>& info) {
                             // Gives suffixes such as 3Workers; googletest accepts only letters,
                             // digits and underscores here, and they have to be unique.
                             return std::to_string(info.param) + "Workers";
                         });
