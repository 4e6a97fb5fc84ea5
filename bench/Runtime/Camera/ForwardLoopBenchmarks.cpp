// Cull and forward loop of the game's 60-tile path on the recording device: the scene cull, one record per visible
// tile, then the forward loop with a directional light (one shared pass, dynamic batches).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Camera/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Camera/Scene.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// A renderer with empty draw methods and one material, so the measurement covers culling and the
// render loop but no mesh drawing by the tiles.
class Tile : public BaseRenderer
{
public:
    explicit Tile(const AABB& box) : BaseRenderer(kRendererMesh)
    {
        // The three values have to agree: the local box has the same extents around the origin,
        // and the matrix only moves it to the centre of the world box.
        m_TransformInfo.worldAABB = box;
        m_TransformInfo.localAABB = AABB(Vector3f(0, 0, 0), box.GetExtent());
        m_TransformInfo.worldMatrix.SetTranslate(box.GetCenter());
        // The transform data is complete at this point and UpdateTransformInfo does nothing, so a
        // tile keeps these values for life.
        ClearTransformDirty();
    }
    void Render(int, const ChannelAssigns&) override {}
    void RenderMultiple(const RenderMultipleMeshData&, const ChannelAssigns&) override {}
    int GetLayer() const override { return 0; }
    int GetMaterialCount() const override { return 1; }
    PPtr<Korva::Material> GetMaterial(int) const override { return material; }
    void UpdateTransformInfo() override {}

    PPtr<Korva::Material> material;
};

// The library may call a benchmark function several times while it settles on an iteration count,
// but this setup must happen once per process.
void InitializeEngineOnce()
{
    static bool initialized = false;
    if (initialized)
        return;
    initialized = true;
    // The player's start: the memory manager, the runtime's initialisers, then the classes.
    if (!GetMemoryManager().IsActive())
        MemoryManager::StaticInitialize();
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    // Classes have to be registered before the calls below can initialize them, and before the
    // benchmark produces a Shader by class ID.
    RegisterAllClasses();
    Object::InitializeAllClasses();
    Korva::GameObject::InitializeMessageIdentifiers();
    Object::CallInitializeClass();
    Object::CallPostInitializeClass();
    Korva::GameObject::InitializeMessageHandlers();
    ManagerContextInitializeClasses();
}

void BM_CullAndForwardLoop(benchmark::State& state)
{
    InitializeEngineOnce();
    // Stands in for a real graphics device. It keeps a log of calls, which the loop empties after
    // each frame.
    RecordingGfxDevice& device = recordinggfx::Install();

    // A base and an additive pass, as the build's lit shader has; positions bound so that tiles batch.
    auto parsed = std::make_unique<Vireshold::IntShader>();
    Vireshold::SubShader* subShader = KORVA_NEW(Vireshold::SubShader, kMemShader)();
    // Both passes bind only the vertex position and differ in light mode alone.
    for (int lightMode : {kPassForwardBase, kPassForwardAdd})
    {
        Vireshold::Pass* pass = KORVA_NEW(Vireshold::Pass, kMemShader)();
        pass->GetState().m_LightMode = lightMode;
        pass->GetChannels().Bind(kShaderChannelVertex, kVertexCompVertex);
        subShader->AddPass(pass);
    }
    parsed->AddSubShader(subShader);
    // Runs once the subshader and both its passes are attached.
    parsed->PostLoad();
    Shader* shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
    // The shader borrows the parsed data, while the unique_ptr stays the owner. That is why it is
    // detached again before the shader is destroyed.
    shader->SetParsedShaderForTests(parsed.get(), "Bench/Lit");
    Korva::Material* material = Korva::Material::CreateMaterial(*shader, 0);

    Korva::GameObject& cameraObject = CreateGameObjectWithHideFlags("Camera", false, 0, "Transform", "Camera", nullptr);
    // The distance calculation in the timed loop repeats this position as a literal, so the two
    // must be changed together.
    cameraObject.QueryComponentTransform()->SetPosition(Vector3f(-6, 10, 6));
    cameraObject.QueryComponentTransform()->SetLocalEulerAngles(Vector3f(35, 135, 0));
    cameraObject.Activate();
    Camera& camera = *cameraObject.QueryComponent<Camera>();
    Korva::GameObject& lightObject = CreateGameObjectWithHideFlags("Light", false, 0, "Transform", "Light", nullptr);
    lightObject.QueryComponentTransform()->SetLocalEulerAngles(Vector3f(50, -30, 0));
    lightObject.Activate();
    Light& light = *lightObject.QueryComponent<Light>();
    light.SetType(kLightDirectional);

    // The game's path: unit tiles winding away from the camera.
    std::vector<std::unique_ptr<Tile> > tiles;
    // The tiles, nodes and bounds are parallel arrays: index i is the same tile in each, and the
    // cull returns such indices.
    std::vector<SceneNode> sceneNodes;
    std::vector<AABB> bounds;
    Vector3f position(0, 0, 0);
    // A fixed seed, so each run builds the same path.
    std::mt19937 random(7);
    for (int i = 0; i < 60; ++i)
    {
        // Extents of 0.5 make a cube of side 1. Each step moves one unit along x or z, so
        // neighbouring tiles touch.
        tiles.push_back(std::make_unique<Tile>(AABB(position, Vector3f(0.5f, 0.5f, 0.5f))));
        tiles.back()->material = material;
        SceneNode node;
        node.renderer = tiles.back().get();
        sceneNodes.push_back(node);
        bounds.push_back(tiles.back()->GetTransformInfo().worldAABB);
        if (random() & 1)
            position.x += 1.0f;
        else
            position.z -= 1.0f;
    }
    SceneCullingParameters parameters;
    parameters.cullingMask = 0xFFFFFFFFu;
    Plane planes[6];
    // Extracted once, as the camera does not move during the run.
    ExtractProjectionPlanes(camera.GetWorldToClipMatrix(), planes);
    SetCullingPlanes(parameters, planes, 6);
    // These are pointers into the vectors, which must therefore not grow or go away while the
    // parameters are in use.
    parameters.renderers[kDynamicRenderers].nodes = sceneNodes.data();
    parameters.renderers[kDynamicRenderers].bboxes = bounds.data();
    parameters.renderers[kDynamicRenderers].rendererCount = sceneNodes.size();

    ShadowMapCache* cache = CreateShadowMapCache();
    size_t visible = 0;
    for (auto _ : state)
    {
        // New for each iteration, so no visible list or light is left from the previous frame. Its
        // setup is part of the measured time.
        CullResults results;
        results.Init(nullptr, parameters.renderers);
        CullScene(parameters, results);
        const IndexList& list = results.sceneCullingOutput.visible[kDynamicRenderers];
        // The light is entered by hand, with no light cull, and is the only one in the list,
        // marked as the main light.
        ActiveLight main;
        main.light = &light;
        main.lightType = kLightDirectional;
        main.cullingMask = 0xFFFFFFFFu;
        results.activeLights.lights.push_back(main);
        results.activeLights.hasMainLight = true;
        // Takes its final size before the loop, because each render object keeps a pointer to its
        // node and a later growth could move them. The storage is raw, hence the construction in
        // place below.
        results.nodes.resize_uninitialized(list.size);
        RenderObjectDataContainer objects(kMemTempAlloc);
        objects.reserve(list.size);
        for (int i = 0; i < list.size; ++i)
        {
            VisibleNode& node = results.nodes[i];
            new (&node) VisibleNode();
            // Copies only the transform part of the node, so the renderer pointer has to be set
            // separately.
            static_cast<BaseRenderer::TransformInfo&>(node) = tiles[list[i]]->GetTransformInfo();
            node.renderer = tiles[list[i]].get();
            RenderObjectData& object = objects.push_back();
            new (&object) RenderObjectData();
            object.material = material;
            object.shader = shader;
            // Lies below the context's m_RenderQueueEnd of 2501, which keeps the objects inside
            // the range being rendered.
            object.queueIndex = 2000;
            object.visibleNode = &node;
            // Negated squared distance, so nearer tiles get larger values. A tile at the origin
            // gets -(36 + 100 + 36) = -172.
            object.distance = -SqrMagnitude(node.worldAABB.GetCenter() - Vector3f(-6, 10, 6));
        }
        RenderLoopContext context;
        context.m_Camera = &camera;
        context.m_CullResults = &results;
        context.m_ShadowMapCache = cache;
        context.m_CurCameraMatrix = camera.GetWorldToCameraMatrix();
        context.m_RenderQueueEnd = 2501;
        DoForwardShaderRenderLoop(context, objects, true, false, results.activeLights, false, false);
        visible = objects.size();
        // Without this the log of recorded calls would grow with each iteration.
        device.ClearCalls();
    }
    state.counters["visible"] = (double)visible;
    // Counts the 60 tiles handed to the cull, not the visible ones, so the rate does not depend on
    // what the camera sees.
    state.SetItemsProcessed(state.iterations() * 60);

    DestroyShadowMapCache(cache);
    DestroyObjectHighLevel(&lightObject);
    DestroyObjectHighLevel(&cameraObject);
    // The material goes before the shader it was created from, and the shader gives up the parsed
    // data before it is destroyed.
    DestroySingleObject(material);
    shader->SetParsedShaderForTests(nullptr, "Bench/Lit");
    DestroySingleObject(shader);
    Korva::Scene::CleanupClass();
}
}

BENCHMARK(BM_CullAndForwardLoop);

BENCHMARK_MAIN();
