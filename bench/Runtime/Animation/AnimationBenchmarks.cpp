/*
 * Times an engine frame of animation and CPU skinning against a hand-written loop over comparable
 * data. main starts one scene and publishes it through gScene, which stays null if the player does
 * not start, and the benchmark then reports an error instead of running. Each iteration runs an
 * engine frame and then a bare frame, each between its own clock readings, and the totals become
 * counters. Both sides skin the same SkinSource, so a change to its layout affects the two alike.
 * Stop runs whether or not the start succeeded.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorManager.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Animation/AnimatorTestSupport.h"
#include "Runtime/talvine/TalvineClipBuilder.h"
#include "Runtime/talvine/TalvineStateMachineBuilder.h"
#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/crc32.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

// 100 Animators in a started player, each with a two-layer controller playing a looping clip on a two-bone chain and
// a skinned mesh of 1,000 vertices on those bones; one frame of evaluation (both halves of the frame list) and CPU
// skinning, against a bare loop that samples the same 14 curves per layer, blends the layers, builds the two bone
// matrices and skins the same vertices. The ratio is reported.
namespace
{
namespace animation = talvine::animation;
using namespace animatortest;

const int kAnimators = 100;
const int kVertices = 1000;
const float kLayerWeight = 0.5f;

// Builds a machine with one state, whose only blend tree has a single leaf. The two machines of a
// controller differ only in pathID.
talvine::statemachine::StateMachineConstant* OneStateMachine(talvine::memory::Allocator& alloc, uint32_t pathID)
{
    talvine_test::TestStateDescription state;
    state.fullPathID = pathID;
    state.trees = {talvine_test::MakeTestTree(alloc, {talvine_test::MakeTestLeaf(alloc, 7)})};
    state.treeIndices = {0};
    state.leafIDs = {{7}};
    state.indexOffsets = {0};
    return talvine_test::MakeTestStateMachine(alloc, {talvine_test::MakeTestState(alloc, state)}, {}, {}, 0, 1);
}

// Both layers play the clip from a state machine of their own; the upper one overrides with half weight.
AnimatorController* MakeTwoLayerController(AnimationClip* clip)
{
    AnimatorController* controller = MakeController({clip}, 2);
    talvine::memory::Allocator& alloc = controller->GetAllocator();
    // The asset is handed out as const but is edited in place here, which has to be finished
    // before AwakeFromLoad below.
    animation::ControllerConstant* constant = const_cast<animation::ControllerConstant*>(controller->GetAsset());
    talvine_test::SetTestPointerArray(
        alloc, constant->m_StateMachineCount, constant->m_StateMachineArray,
        std::vector<talvine::statemachine::StateMachineConstant*>{OneStateMachine(alloc, 77), OneStateMachine(alloc, 78)});
    for (uint32_t l = 0; l < 2; ++l)
    {
        animation::LayerConstant* layer = constant->m_LayerArray[l].Get();
        // Layer 0 uses machine 0 at full weight, layer 1 uses machine 1 at kLayerWeight. The bare
        // loop blends with the same constant, so both sides follow a change to it.
        layer->m_StateMachineIndex = l;
        layer->m_DefaultWeight = l == 0 ? 1.0f : kLayerWeight;
        // Sets each mask bit below kLastMaskIndex, so the body mask leaves nothing out of either
        // layer.
        for (uint32_t b = 0; b < talvine::human::kLastMaskIndex; ++b)
            layer->m_BodyMask.set(b);
    }
    // Called only after the machines, weights and masks are in place, so that the controller wakes
    // with its final layout.
    controller->AwakeFromLoad(kDefaultAwakeFromLoad);
    return controller;
}

// Vertices along the chain; the lower half on bone 0, the upper on bone 1, blended over the middle.
struct SkinSource
{
    std::vector<Vector3f> positions, normals;
    std::vector<BoneInfluence> skin;
};

SkinSource MakeSkinSource()
{
    SkinSource source;
    for (int i = 0; i < kVertices; ++i)
    {
        // Height runs from 0 to just under 2. Vertex 250 has y 0.5 and upper 0, vertex 500 has y 1
        // and upper 0.5, vertex 750 has y 1.5 and upper 1. The first quarter therefore follows
        // bone 0 alone and the last quarter bone 1 alone.
        const float y = 2.0f * (float)i / kVertices;
        const float upper = std::min(1.0f, std::max(0.0f, y - 0.5f));
        source.positions.push_back(Vector3f((float)(i % 7) * 0.1f, y, (float)(i % 3) * 0.1f));
        source.normals.push_back(Vector3f(0.0f, 0.0f, 1.0f));
        // The first two weights add up to 1 and the other two are zero, which is why the bare loop
        // can read just two influences.
        source.skin.push_back({{1.0f - upper, upper, 0.0f, 0.0f}, {0, 1, 0, 0}});
    }
    return source;
}

Mesh* MakeSkinnedMesh(const SkinSource& source)
{
    Mesh* mesh = CreateObjectFromCode<Mesh>();
    mesh->SetVertices(source.positions.data(), source.positions.size());
    mesh->SetNormals(source.normals.data(), source.normals.size());
    std::vector<uint16_t> indices;
    // Takes vertices in threes without sharing: 1,000 vertices give 333 triangles and leave the
    // last vertex unused. The count must stay within what a 16-bit index can address.
    for (int i = 0; i + 2 < kVertices; i += 3)
        indices.insert(indices.end(), {(uint16_t)i, (uint16_t)(i + 1), (uint16_t)(i + 2)});
    mesh->SetSubMeshCount(1);
    mesh->SetIndices(indices.data(), (uint32_t)indices.size(), 0, kPrimitiveTriangles);
    dynamic_array<BoneInfluence>& skin = mesh->GetSkinForWriting();
    skin.resize_uninitialized(source.skin.size());
    for (size_t i = 0; i < source.skin.size(); ++i)
        skin[i] = source.skin[i];
    // One bind pose per bone. With identity poses the bone matrices act directly on the mesh's
    // vertices, as they do in the bare loop, which applies no bind pose.
    mesh->GetBindPoseForWriting().resize_initialized(2, Matrix4x4f::identity);
    mesh->GetBoneNameHashesForWriting().clear();
    // One hash per bone, in the same order as the bind poses.
    mesh->GetBoneNameHashesForWriting().push_back(1000u);
    mesh->GetBoneNameHashesForWriting().push_back(1001u);
    return mesh;
}

// Uses a test fixture as a plain object. TestBody is empty because nothing runs it as a test, and
// Start and Stop call SetUp and TearDown by hand.
class AnimationScene : public PlayerFixture
{
public:
    void TestBody() override {}
    // Returns false if the player does not start. SetUp has run by then, so the caller must still
    // call Stop; the asset pointers are null and the lists empty in that case.
    bool Start()
    {
        SetUp();
        SetTestFrameSeconds(1.0 / 60);
        PrepareBuiltRuntimeWithFiles([](DataBuilder&, BuiltFile& mainData) { BuildLevelManagers(mainData, 0); });
        if (!StartPlayer())
            return false;
        clip = MakeChainClip();
        controller = MakeTwoLayerController(clip);
        mesh = MakeSkinnedMesh(source);
        for (int i = 0; i < kAnimators; ++i)
        {
            Korva::GameObject& root = MakeObject("Chain", nullptr);
            // Only the top-level objects are recorded for Stop. A hangs below the root and B below
            // A.
            roots.push_back(&root);
            Transform& a = TransformOf(MakeObject("A", &TransformOf(root)));
            Transform& b = TransformOf(MakeObject("B", &a));
            animators.push_back(AddAnimator(root, controller, nullptr));
            // The renderer stands apart from the Animator's hierarchy: its bones are the chain's transforms.
            Korva::GameObject& body = MakeObject("Body", nullptr);
            roots.push_back(&body);
            SkinnedMeshRenderer* renderer =
                KORVA_NEW(SkinnedMeshRenderer, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
            Object::AllocateAndAssignInstanceID(renderer);
            // Reset comes before the setters below, so that it cannot undo the mesh, quality and
            // bones.
            renderer->Reset();
            body.AddComponentInternal(renderer);
            renderer->SetMesh(PPtr<Mesh>(mesh));
            renderer->SetQuality(2);
            dynamic_array<PPtr<Transform> > bones(kMemTempAlloc);
            // The order matters: the influences refer to bones by index, so A has to be bone 0 and
            // B bone 1.
            bones.push_back(PPtr<Transform>(&a));
            bones.push_back(PPtr<Transform>(&b));
            renderer->SetBones(bones);
            renderers.push_back(renderer);
        }
        // Runs three whole player frames first, so that the work of the first frames stays out of
        // the timed loop.
        for (int i = 0; i < 3; ++i)
            PlayerLoop(false, true, nullptr);
        return true;
    }
    // One frame of the frame list's Animators and the skinning of every renderer.
    void Frame()
    {
        // Skinning reads the bone transforms, so both halves of the Animator update must come
        // before it.
        GetAnimatorManager()->UpdateFKMove();
        GetAnimatorManager()->UpdateRetargetIKWrite();
        SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateRendering, nullptr);
        GetGfxDevice().EndGeometryJobFrame();
    }

    // Destroys the scene objects before the assets they use, and the controller before the clip it
    // was made from. The null checks cover a start that failed before the assets existed.
    void Stop()
    {
        for (Korva::GameObject* root : roots)
            DestroyObjectHighLevel(root, false);
        for (Object* asset : std::initializer_list<Object*>{controller, clip, mesh})
            if (asset != nullptr)
                DestroySingleObject(asset);
        TearDown();
    }

    SkinSource source = MakeSkinSource();
    AnimationClip* clip = nullptr;
    AnimatorController* controller = nullptr;
    Mesh* mesh = nullptr;
    std::vector<Korva::GameObject*> roots;
    std::vector<Animator*> animators;
    std::vector<SkinnedMeshRenderer*> renderers;
};

// Does not own the scene, which lives on main's stack. Benchmark functions receive only the state,
// so this is how they reach it.
AnimationScene* gScene = nullptr;

// The bare side: per Animator a time, the two layers' samples blended, two bone matrices, the skinned vertices.
struct BareChain
{
    float time = 0.0f;
    Matrix4x4f bones[2];
    std::vector<Vector3f> positions, normals;
};

void SampleLayer(float time, float out[14])
{
    // Keeps the fractional part, so the clip loops each second: time 2.25 gives t 0.25, a quarter
    // of the way from frame 0 to frame 1.
    const float t = time - std::floor(time);
    for (int c = 0; c < 14; ++c)
        out[c] = kChainFrames[0][c] + (kChainFrames[1][c] - kChainFrames[0][c]) * t;
}

// Interpolating a quaternion component by component changes its length, so it is scaled back to 1
// before it becomes a rotation. The input must not be all zeros.
Quaternionf NormalizedQuaternion(const float* q)
{
    const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    return Quaternionf(q[0] / n, q[1] / n, q[2] / n, q[3] / n);
}

void BareFrame(std::vector<BareChain>& chains, const SkinSource& source, float delta)
{
    for (BareChain& chain : chains)
    {
        chain.time += delta;
        float base[14], upper[14];
        SampleLayer(chain.time, base);
        // Both layers sample the same time, so the blend below does not change the values. The
        // second sampling matters for its cost, not its result.
        SampleLayer(chain.time, upper);
        for (int c = 0; c < 14; ++c)
            base[c] += (upper[c] - base[c]) * kLayerWeight;
        Matrix4x4f local[2];
        // Each bone takes seven channels, three for position and four for rotation. Bone 1 reads
        // its position from 7 to 9 and its rotation from 10 to 13.
        for (int b = 0; b < 2; ++b)
            local[b].SetTR(Vector3f(base[b * 7], base[b * 7 + 1], base[b * 7 + 2]), NormalizedQuaternion(base + b * 7 + 3));
        chain.bones[0] = local[0];
        chain.bones[1] = local[0];
        // The second bone is the child of the first, so its local matrix is multiplied onto the
        // parent's.
        chain.bones[1] *= local[1];
        for (size_t v = 0; v < source.positions.size(); ++v)
        {
            const BoneInfluence& w = source.skin[v];
            // Both bones are applied to each vertex, even where a weight is zero, so the work per
            // vertex does not depend on the weights.
            const Vector3f p0 = chain.bones[0].MultiplyPoint3(source.positions[v]);
            const Vector3f p1 = chain.bones[1].MultiplyPoint3(source.positions[v]);
            const Vector3f n0 = chain.bones[0].MultiplyVector3(source.normals[v]);
            const Vector3f n1 = chain.bones[1].MultiplyVector3(source.normals[v]);
            chain.positions[v] = p0 * w.weight[0] + p1 * w.weight[1];
            chain.normals[v] = n0 * w.weight[0] + n1 * w.weight[1];
        }
    }
}

void BM_AnimatorsAndSkinningAgainstBareLoop(benchmark::State& state)
{
    if (gScene == nullptr)
    {
        state.SkipWithError("the player did not start");
        return;
    }
    std::vector<BareChain> bare((size_t)kAnimators);
    for (BareChain& chain : bare)
    {
        // BareFrame writes by index and never grows these arrays, so they need their full size
        // here.
        chain.positions.resize((size_t)kVertices);
        chain.normals.resize((size_t)kVertices);
    }
    double engineSeconds = 0.0, bareSeconds = 0.0;
    for (auto _ : state)
    {
        // The library's own time covers both sides together, so each side is clocked separately.
        auto start = std::chrono::steady_clock::now();
        gScene->Frame();
        auto middle = std::chrono::steady_clock::now();
        BareFrame(bare, gScene->source, 1.0f / 60.0f);
        benchmark::DoNotOptimize(bare.back().positions.data());
        auto end = std::chrono::steady_clock::now();
        engineSeconds += std::chrono::duration<double>(middle - start).count();
        bareSeconds += std::chrono::duration<double>(end - middle).count();
    }
    // These counts show whether the engine did the full work. Both should equal kAnimators; a
    // lower number means the ratio compares unequal loads.
    int skinned = 0;
    for (SkinnedMeshRenderer* renderer : gScene->renderers)
        skinned += renderer->IsSkinnedBufferWritten() ? 1 : 0;
    int initialized = 0;
    for (Animator* animator : gScene->animators)
        initialized += animator->IsInitialize() ? 1 : 0;
    state.counters["animators"] = benchmark::Counter((double)initialized);
    state.counters["skinned"] = benchmark::Counter((double)skinned);
    // Average microseconds per iteration: 0.5 seconds over 1,000 iterations gives 500.
    state.counters["engine_us"] = benchmark::Counter(engineSeconds * 1e6 / (double)state.iterations());
    state.counters["bare_us"] = benchmark::Counter(bareSeconds * 1e6 / (double)state.iterations());
    state.counters["ratio"] = benchmark::Counter(bareSeconds > 0.0 ? engineSeconds / bareSeconds : 0.0);
}
}

BENCHMARK(BM_AnimatorsAndSkinningAgainstBareLoop);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    AnimationScene scene;
    if (scene.Start())
        gScene = &scene;
    benchmark::RunSpecifiedBenchmarks();
    // Cleared before Stop, so that the pointer never refers to a scene that has been torn down.
    gScene = nullptr;
    scene.Stop();
    benchmark::Shutdown();
    return 0;
}
