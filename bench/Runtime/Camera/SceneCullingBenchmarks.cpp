/*
 * Times the scene cull over generated sets of box renderers, with different worker counts and
 * optionally with the terrain calls a camera makes first. RunCullScene does the work for both
 * benchmarks: it creates the job queue, fills and finishes a BenchScene, then culls it repeatedly
 * into new results. The scene owns the renderers, while the culling parameters only point into its
 * arrays, so Finish must follow the last Add. The job queue and the terrain manager slot are
 * shared state, so both are reset at the end and the next run can choose its own.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/Scene.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

namespace
{
// Has no material and draws nothing. Its transform data is filled in once here and never updated,
// which is enough for culling.
class StaticBox : public BaseRenderer
{
public:
    explicit StaticBox(const AABB& box) : BaseRenderer(kRendererUnknown)
    {
        m_TransformInfo.worldAABB = box;
        m_TransformInfo.localAABB = AABB(Vector3f(0, 0, 0), box.GetExtent());
        m_TransformInfo.worldMatrix.SetTranslate(box.GetCenter());
        ClearTransformDirty();
    }
    void Render(int, const ChannelAssigns&) override {}
    int GetLayer() const override { return 0; }
    int GetMaterialCount() const override { return 1; }
    PPtr<Korva::Material> GetMaterial(int) const override { return PPtr<Korva::Material>(); }
    void UpdateTransformInfo() override {}
};

struct BenchScene
{
    // Held by pointer so that a renderer keeps its address when the vector grows, as the nodes
    // store raw pointers to them.
    std::vector<std::unique_ptr<StaticBox> > renderers;
    std::vector<SceneNode> nodes;
    std::vector<AABB> bounds;
    SceneCullingParameters parameters;

    void Add(const AABB& box)
    {
        renderers.push_back(std::make_unique<StaticBox>(box));
        SceneNode node;
        node.renderer = renderers.back().get();
        nodes.push_back(node);
        bounds.push_back(box);
    }

    void Finish()
    {
        parameters.cullingMask = 0xFFFFFFFFu;
        Matrix4x4f projection;
        projection.SetPerspective(60.0f, 0.5625f, 0.3f, 100.0f);
        Matrix4x4f view;
        // The inverse of the camera's placement, because a view matrix takes world positions into
        // camera space.
        view.SetTRInverse(Vector3f(-6, 10, 6), EulerToQuaternion(Vector3f(-0.6f, -0.785f, 0.0f)));
        // The view is multiplied on the right, so it acts on a point before the projection does.
        Matrix4x4f worldToClip = projection;
        worldToClip *= view;
        Plane planes[6];
        ExtractProjectionPlanes(worldToClip, planes);
        SetCullingPlanes(parameters, planes, 6);
        parameters.renderers[kDynamicRenderers].nodes = nodes.data();
        parameters.renderers[kDynamicRenderers].bboxes = bounds.data();
        parameters.renderers[kDynamicRenderers].rendererCount = nodes.size();
    }
};

// The game's scene: a winding path of unit tiles running away from the camera.
void MakeTilePath(BenchScene& scene, int tiles)
{
    Vector3f position(0, 0, 0);
    std::mt19937 random(7);
    for (int i = 0; i < tiles; ++i)
    {
        scene.Add(AABB(position, Vector3f(0.5f, 0.5f, 0.5f)));
        if (random() & 1)
            position.x += 1.0f;
        else
            position.z -= 1.0f;
    }
}

void MakeRandomBoxes(BenchScene& scene, int count)
{
    std::mt19937 random(11);
    // The height is scaled by 0.2 below, so centres span -100 to 100 in x and z but only -20 to 20
    // in y.
    std::uniform_real_distribution<float> spread(-100.0f, 100.0f);
    for (int i = 0; i < count; ++i)
        scene.Add(AABB(Vector3f(spread(random), spread(random) * 0.2f, spread(random)), Vector3f(0.5f, 0.5f, 0.5f)));
}

// range(0): renderers; range(1): worker threads (-1: one fewer than the cores the process may use). With the
// terrain module, its manager is in the slot (no terrain in the scene) and each cull first does what a camera asks
// of it: the cull of all terrains, the tree nodes and the LOD group managers.
void RunCullScene(benchmark::State& state, bool terrainModule)
{
    const int count = (int)state.range(0);
    int workers = (int)state.range(1);
    if (workers < 0)
        workers = GetJobQueueWorkerCountForCores(GetUsableCoreCount());
    CreateJobQueue(workers);
    BenchScene scene;
    // The count selects the scene: up to 60 gives the tile path, anything larger the random boxes.
    if (count <= 60)
        MakeTilePath(scene, count);
    else
        MakeRandomBoxes(scene, count);
    scene.Finish();
    TerrainManager manager;
    // The slot now points to a local object, so it must be cleared before this function returns.
    if (terrainModule)
        SetITerrainManager(&manager);
    LODGroupManager* managers[8] = {};
    size_t visible = 0;
    for (auto _ : state)
    {
        CullResults results;
        // Without the terrain module the slot is expected to be empty, and the cull starts
        // directly.
        if (ITerrainManager* terrains = GetITerrainManager())
        {
            terrains->CullAllTerrains((int)scene.parameters.cullingMask);
            terrains->CollectTreeRenderers(results.treeSceneNodes, results.treeBoundingBoxes);
            terrains->CollectLODGroupManagers(managers, 8);
        }
        results.Init(nullptr, scene.parameters.renderers);
        CullScene(scene.parameters, results);
        visible = results.nodes.size();
        benchmark::DoNotOptimize(visible);
    }
    SetITerrainManager(nullptr);
    state.counters["visible"] = (double)visible;
    state.counters["workers"] = workers;
    // One item is one renderer submitted, visible or not.
    state.SetItemsProcessed(state.iterations() * count);
    // Runs after the last cull, so that the next benchmark can create a queue with its own worker
    // count.
    DestroyJobQueue();
    Korva::Scene::CleanupClass();
}

void BM_CullScene(benchmark::State& state)
{
    RunCullScene(state, false);
}

// Compare with BM_CullScene at the same arguments.
void BM_CullSceneWithTerrainModule(benchmark::State& state)
{
    RunCullScene(state, true);
}
}

BENCHMARK(BM_CullScene)->Args({60, 0})->Args({60, -1})->Args({10000, 0})->Args({10000, -1});
BENCHMARK(BM_CullSceneWithTerrainModule)->Args({60, 0})->Args({60, -1});

BENCHMARK_MAIN();
