// The animator manager's slots and the update batches in a started player: generic chains played by a looping clip
// on 0, 2 and 4 workers, the frame and fixed lists, unscaled time, the humanoid IK passes with their callbacks and
// batch counts, an Animator without hierarchy and its global pose, and Animators destroyed from a callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "AnimatorStateSupport.h"
#include "AnimatorTestSupport.h"
#include "Runtime/Allocator/AllocationCalls.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorManager.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/talvine/TalvineClipBuilder.h"
#include "Runtime/talvine/TalvineHumanoid.h"
#include "Runtime/talvine/TalvineStateMachineBuilder.h"
#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/crc32.h"
#include "Runtime/talvine/generic/valuearray.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

// Answers OnAnimatorIK: records the layer with its name and runs the test's action.
class IKProbe : public Behaviour
{
    REGISTER_DERIVED_CLASS_WITH_ID(IKProbe, Behaviour, 295)
public:
    IKProbe(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    int CalculateSupportedMessages() override { return Korva::kSupportsOnAnimatorIK; }
    void AddToManager() override {}
    void RemoveFromManager() override {}
    static void InitializeClass();

    std::string m_Name;
    std::function<void(int)> m_OnIK;
    static std::vector<std::string> s_Calls;
};

std::vector<std::string> IKProbe::s_Calls;

namespace
{
void IKProbeReceive(void* receiver, int, MessageData& data)
{
    IKProbe& probe = *static_cast<IKProbe*>(static_cast<Object*>(receiver));
    IKProbe::s_Calls.push_back(probe.m_Name + ":" + std::to_string(data.GetInt()));
    if (probe.m_OnIK)
        probe.m_OnIK(data.GetInt());
}
}

void IKProbe::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(GetClassIDStatic(), kAnimatorIK, &IKProbeReceive, kMessageInt);
}

IMPLEMENT_CLASS_FULL(IKProbe, IKProbe, false, &IKProbe::InitializeClass, nullptr, nullptr)

namespace
{
using namespace animatortest;
namespace animation = talvine::animation;

// The looping clip of the chains: over one second, "A" moves by (1, 2, -1) and turns 60 degrees about y, "A/B"
// moves by (-2, 0, 3) and turns 90 degrees about x (dense frames at 0 and 1 s, sampled linearly).
const float kChainAngleA = 1.0471976f;
const float kChainAngleB = 1.5707964f;

struct ChainSample
{
    Vector3f positionA, positionB;
    Quaternionf rotationA, rotationB;
};

Quaternionf ChainLerpRotation(float t, float angle, int axis)
{
    float v[3] = {0.0f, 0.0f, 0.0f};
    v[axis] = t * std::sin(angle * 0.5f);
    const float w = 1.0f - t + t * std::cos(angle * 0.5f);
    const float n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + w * w);
    return Quaternionf(v[0] / n, v[1] / n, v[2] / n, w / n);
}

ChainSample SampleChainClip(double time)
{
    const float t = (float)(time - std::floor(time));
    ChainSample s;
    s.positionA = Vector3f(t, 2.0f * t, -t);
    s.positionB = Vector3f(1.0f - 2.0f * t, 0.5f, 3.0f * t);
    s.rotationA = ChainLerpRotation(t, kChainAngleA, 1);
    s.rotationB = ChainLerpRotation(t, kChainAngleB, 0);
    return s;
}

bool ChainClose(const Vector3f& a, const Vector3f& b, float tolerance)
{
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// The same rotation up to sign.
bool ChainClose(const Quaternionf& a, const Quaternionf& b, float tolerance)
{
    const float sign = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0.0f ? -1.0f : 1.0f;
    return std::fabs(a.x - sign * b.x) <= tolerance && std::fabs(a.y - sign * b.y) <= tolerance &&
           std::fabs(a.z - sign * b.z) <= tolerance && std::fabs(a.w - sign * b.w) <= tolerance;
}

int TempAllocations()
{
    return GetMemoryManager().GetAllocator(kMemTempAlloc)->GetNumberOfAllocations();
}

void RegisterAnimatorUpdateTestClasses()
{
    RegisterClass_IKProbe();
}

class AnimatorUpdateTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        s_RegisterTestClasses = &RegisterAnimatorUpdateTestClasses;
        IKProbe::s_Calls.clear();
    }
    void TearDown() override
    {
        for (size_t i = 0; i < m_Roots.size(); ++i)
            if (Object::IDToPointer(m_RootIDs[i]) == m_Roots[i])
                DestroyObjectHighLevel(m_Roots[i], false);
        for (Object* asset : m_Assets)
            DestroySingleObject(asset);
        s_RegisterTestClasses = nullptr;
        PlayerFixture::TearDown();
    }
    void StartEmptyPlayer()
    {
        SetTestFrameSeconds(1.0 / 60);
        PrepareBuiltRuntimeWithFiles([](DataBuilder&, BuiltFile& mainData) { BuildLevelManagers(mainData, 0); });
        StartPlayerOrFail();
    }
    template<class T>
    T* Keep(T* asset)
    {
        m_Assets.insert(m_Assets.begin(), asset);
        return asset;
    }
    Korva::GameObject& Root(const char* name)
    {
        Korva::GameObject& root = MakeObject(name, nullptr);
        m_Roots.push_back(&root);
        m_RootIDs.push_back(root.GetInstanceID());
        return root;
    }
    // Root, "A" under it, "B" under "A".
    Korva::GameObject& Chain(Transform*& a, Transform*& b)
    {
        Korva::GameObject& root = Root("Chain");
        a = &TransformOf(MakeObject("A", &TransformOf(root)));
        b = &TransformOf(MakeObject("B", a));
        return root;
    }
    AnimatorController* ChainController(int layers)
    {
        AnimationClip* clip = Keep(MakeChainClip());
        AnimatorController* controller = Keep(MakeController({clip}, layers));
        animatortest::GiveBaseLayerOneState(*controller, 77);
        return controller;
    }
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            PlayerLoop(false, true, nullptr);
    }

    std::vector<Korva::GameObject*> m_Roots;
    std::vector<int> m_RootIDs;
    std::vector<Object*> m_Assets;
};

// One chain of the big run: its transforms and the time its clip has played.
struct ChainRun
{
    Animator* animator;
    Transform* a;
    Transform* b;
    float time;
};

// At a whole number of seconds the loop may stand on either side of its end.
bool ChainMatches(const ChainRun& run, float time)
{
    const ChainSample expected = SampleChainClip(time);
    return ChainClose(run.a->GetLocalPosition(), expected.positionA, 1e-5f) &&
           ChainClose(run.b->GetLocalPosition(), expected.positionB, 1e-5f) &&
           ChainClose(run.a->GetLocalRotation(), expected.rotationA, 1e-5f) &&
           ChainClose(run.b->GetLocalRotation(), expected.rotationB, 1e-5f);
}

// 300 chains, a third in the fixed list and a third in unscaled mode, under time scale 0.5, 120 frames on 0, 2 and 4
// workers: every child equals the clip at its Animator's time, and the three runs agree exactly.
TEST_F(AnimatorUpdateTest, GenericChainsFollowTheClipOnAnyWorkerCount)
{
    StartEmptyPlayer();
    AnimatorController* controller = ChainController(1);
    GetTimeManager().SetTimeScale(0.5f);
    // The first frames after start-up take the nominal time; every run starts after them.
    Frames(3);
    std::vector<std::vector<float> > results;
    for (int workers : {0, 2, 4})
    {
        DestroyJobQueue();
        CreateJobQueue(workers);
        std::vector<ChainRun> chains;
        for (int i = 0; i < 300; ++i)
        {
            ChainRun run;
            Korva::GameObject& root = Chain(run.a, run.b);
            run.animator = AddAnimator(root, controller, nullptr, 0, i % 3);
            run.time = 0.0f;
            ASSERT_TRUE(run.animator->IsInitialize());
            chains.push_back(run);
        }
        // Each chain's time: what its list's slot hands it.
        TracingBehaviour* clock = AddBehaviour("Clock");
        clock->m_OnFixedUpdate = [&chains]() {
            for (ChainRun& run : chains)
                if (run.animator->GetUpdateMode() == Animator::kUpdateAnimatePhysics)
                    run.time += GetTimeManager().GetFixedDeltaTime();
        };
        clock->m_OnUpdate = [&chains]() {
            for (ChainRun& run : chains)
                if (run.animator->GetUpdateMode() == Animator::kUpdateNormal)
                    run.time += GetTimeManager().GetDeltaTime();
                else if (run.animator->GetUpdateMode() == Animator::kUpdateUnscaledTime)
                    run.time += (float)GetTimeManager().GetUnscaledDeltaTime();
        };
        std::vector<float> values;
        int mismatches = 0;
        for (int frame = 0; frame < 120; ++frame)
        {
            PlayerLoop(false, true, nullptr);
            for (const ChainRun& run : chains)
            {
                const bool close = ChainMatches(run, run.time) ||
                                   (std::fabs(run.time - std::round(run.time)) < 1e-5f &&
                                    (ChainMatches(run, run.time - 2e-5f) || ChainMatches(run, run.time + 2e-5f)));
                if (!close && mismatches++ < 3)
                    ADD_FAILURE() << workers << " workers, frame " << frame << ", mode "
                                  << run.animator->GetUpdateMode() << ", time " << run.time << ": A at "
                                  << run.a->GetLocalPosition().x << " want " << SampleChainClip(run.time).positionA.x;
                // The fixed clock's phase differs between the runs; the frame lists' times do not.
                if (run.animator->GetUpdateMode() != Animator::kUpdateAnimatePhysics)
                {
                    values.push_back(run.a->GetLocalPosition().x);
                    values.push_back(run.b->GetLocalRotation().x);
                    values.push_back(run.time);
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << workers << " workers";
        EXPECT_GT(chains[1].time, 0.9f) << "the fixed chains ran";
        results.push_back(values);
        for (ChainRun& run : chains)
            DestroyObjectHighLevel(&run.animator->GetGameObject(), false);
        DestroyObjectHighLevel(&clock->GetGameObject(), false);
    }
    for (size_t i = 0; i < results[0].size() && i < results[1].size(); ++i)
        if (results[0][i] != results[1][i])
        {
            ADD_FAILURE() << "first difference at " << i << ": " << results[0][i] << " " << results[1][i];
            break;
        }
    EXPECT_TRUE(results[0] == results[1]) << "0 and 2 workers";
    EXPECT_TRUE(results[0] == results[2]) << "0 and 4 workers";
}

// The frame test and the slots' arguments: the time each list's Animators receive.
TEST_F(AnimatorUpdateTest, SlotsHandEachListItsTime)
{
    StartEmptyPlayer();
    ASSERT_NE(gPlayerLoopCallbacks.AnimatorUpdateFKMove, nullptr);
    EXPECT_EQ(gPlayerLoopCallbacks.Entry(2), &AnimatorFixedUpdateRetargetIKWrite::Forward);
    EXPECT_EQ(gPlayerLoopCallbacks.Entry(3), &AnimatorUpdateRetargetIKWrite::Forward);
    EXPECT_EQ(gPlayerLoopCallbacks.Entry(4), &AnimatorUpdateFKMove::Forward);
    EXPECT_EQ(gPlayerLoopCallbacks.Entry(5), &AnimatorFixedUpdateFKMove::Forward);

    // Empty lists: no batch.
    const unsigned before = Animator::GetUpdateBatchCount();
    Frames(3);
    EXPECT_EQ(Animator::GetUpdateBatchCount(), before);

    struct
    {
        double frameSeconds;
        float scale;
        bool update;
    } cases[] = {{1.0 / 60, 1.0f, true}, {1.0 / 60, 0.0f, true}, {1.0 / 60, 1e-7f, true},
                 {0.0, 0.0f, false}};
    // (The clock gives every frame at least its minimum time, so dt 0 under scale 1 does not occur here.)
    for (const auto& c : cases)
    {
        SetTestFrameSeconds(c.frameSeconds);
        GetTimeManager().SetTimeScale(c.scale);
        Frames(2);
        EXPECT_EQ(AnimatorManager::ShouldUpdateAnimator(), c.update) << c.frameSeconds << " " << c.scale;
    }
    SetTestFrameSeconds(1.0 / 60);

    // Under time scale 0 a normal Animator gets 0, an unscaled one the real time, a fixed one nothing.
    AnimatorController* controller = ChainController(1);
    Transform *a0, *b0, *a2, *b2, *a1, *b1;
    Animator* normal = AddAnimator(Chain(a0, b0), controller, nullptr, 0, 0);
    Animator* unscaled = AddAnimator(Chain(a2, b2), controller, nullptr, 0, 2);
    Animator* fixed = AddAnimator(Chain(a1, b1), controller, nullptr, 0, 1);
    ASSERT_TRUE(normal->IsInitialize() && unscaled->IsInitialize() && fixed->IsInitialize());
    GetTimeManager().SetTimeScale(0.0f);
    Frames(1);
    const unsigned afterOne = Animator::GetUpdateBatchCount();
    Frames(30);
    EXPECT_EQ(normal->GetEvaluationData().m_AvatarInput->m_DeltaTime, 0.0f);
    EXPECT_NEAR(unscaled->GetEvaluationData().m_AvatarInput->m_DeltaTime, 1.0f / 60, 1e-6f);
    EXPECT_NEAR(a2->GetLocalPosition().x, SampleChainClip(31.0 / 60).positionA.x, 2e-3f) << "unscaled plays on";
    EXPECT_GT(Animator::GetUpdateBatchCount(), afterOne);
    EXPECT_EQ(fixed->GetEvaluationData().m_AvatarInput->m_DeltaTime, 0.0f) << "no fixed step under scale 0";

    // Scale 1: the fixed list receives the fixed time.
    GetTimeManager().SetTimeScale(1.0f);
    Frames(4);
    EXPECT_FLOAT_EQ(fixed->GetEvaluationData().m_AvatarInput->m_DeltaTime, GetTimeManager().GetFixedDeltaTime());
    EXPECT_NEAR(normal->GetEvaluationData().m_AvatarInput->m_DeltaTime, 1.0f / 60, 1e-6f);
}

// The batch update called directly: 120 and 130 Animators (either side of the job array's stack room) give the same
// poses; the forward half's flags and the controller memory's first-evaluation steps.
TEST_F(AnimatorUpdateTest, BatchSizesAndForwardHalf)
{
    StartEmptyPlayer();
    AnimatorController* controller = ChainController(1);
    std::vector<Animator*> small, large;
    std::vector<Transform*> smallB, largeB;
    for (int i = 0; i < 250; ++i)
    {
        Transform *a, *b;
        Animator* animator = AddAnimator(Chain(a, b), controller, nullptr);
        animator->RemoveFromManager();
        (i < 120 ? small : large).push_back(animator);
        (i < 120 ? smallB : largeB).push_back(b);
    }
    ASSERT_EQ(large.size(), 130u);
    const int temps = TempAllocations();
    for (int frame = 0; frame < 5; ++frame)
    {
        Animator::UpdateAvatars(small.data(), (unsigned)small.size(), 0.1f, true, true, 0.0f);
        Animator::UpdateAvatars(large.data(), (unsigned)large.size(), 0.1f, true, true, 0.0f);
    }
    EXPECT_EQ(TempAllocations(), temps) << "lists and job arrays are returned";
    for (size_t i = 0; i < small.size(); ++i)
    {
        EXPECT_EQ(smallB[i]->GetLocalRotation(), largeB[i]->GetLocalRotation()) << i;
        EXPECT_EQ(smallB[i]->GetLocalPosition(), largeB[i]->GetLocalPosition()) << i;
    }

    // m_FirstEval: 0 → 1 only with time, 1 → 2 after the forward half; the avatar's flag stays only for dt 0.
    Transform *a, *b;
    Animator* fresh = AddAnimator(Chain(a, b), controller, nullptr);
    fresh->RemoveFromManager();
    const animation::ControllerMemory* memory = fresh->GetEvaluationData().m_AvatarMemory->m_ControllerMemory.Get();
    Animator* one[] = {fresh};
    Animator::UpdateAvatars(one, 1, 0.0f, true, true, 0.0f);
    EXPECT_EQ(memory->m_FirstEval, 0u);
    EXPECT_TRUE(fresh->GetEvaluationData().m_AvatarMemory->m_FirstEval) << "dt 0 keeps it";
    fresh->InitStep(0.25f);
    EXPECT_EQ(memory->m_FirstEval, 1u);
    EXPECT_EQ(fresh->GetEvaluationData().m_AvatarInput->m_DeltaTime, 0.25f);
    Animator::UpdateAvatars(one, 1, 0.25f, true, false, 0.0f);
    EXPECT_EQ(memory->m_FirstEval, 2u);
    EXPECT_TRUE(fresh->GetEvaluationData().m_AvatarMemory->m_FirstEval) << "only the write half clears it";
    Animator::UpdateAvatars(one, 1, 0.25f, false, true, 0.0f);
    EXPECT_FALSE(fresh->GetEvaluationData().m_AvatarMemory->m_FirstEval);

    // Culling: mode 2 invisible runs nothing unless m_FirstEval; mode 1 invisible runs the forward half only.
    struct
    {
        int cullingMode;
        bool firstEval;
        bool forward;
    } cases[] = {{2, false, false}, {2, true, true}, {1, false, true}, {0, false, true}};
    for (const auto& c : cases)
    {
        Animator* animator = AddAnimator(Chain(a, b), controller, nullptr, c.cullingMode);
        animator->RemoveFromManager();
        ASSERT_EQ(animator->IsVisible(), c.cullingMode == 0);
        const_cast<animation::AvatarMemory*>(animator->GetEvaluationData().m_AvatarMemory)->m_FirstEval = c.firstEval;
        Animator* list[] = {animator};
        const Vector3f before = a->GetLocalPosition();
        Animator::UpdateAvatars(list, 1, 0.25f, true, true, 0.0f);
        // Only a forward half with time takes the controller's first-evaluation count to 2.
        EXPECT_EQ(animator->GetEvaluationData().m_AvatarMemory->m_ControllerMemory->m_FirstEval, c.forward ? 2u : 0u)
            << c.cullingMode << " " << c.firstEval;
        EXPECT_EQ(a->GetLocalPosition() != before, c.cullingMode == 0) << "only a visible Animator writes";
    }

    // A failing Prepare() leaves the Animator out.
    Animator* broken = AddAnimator(Chain(a, b), Keep(CreateObjectFromCode<AnimatorController>()), nullptr);
    broken->RemoveFromManager();
    Animator* list[] = {broken};
    const unsigned batches = Animator::GetUpdateBatchCount();
    Animator::UpdateAvatars(list, 1, 0.25f, true, true, 0.0f);
    EXPECT_FALSE(broken->IsInitialize());
    EXPECT_EQ(Animator::GetUpdateBatchCount(), batches + 5) << "the batches run empty";
}

// Without hierarchy: the pose of the write step, or before it a temporary default pose placed at m_AvatarX.
TEST_F(AnimatorUpdateTest, FlattenedWriteAndGlobalPose)
{
    StartEmptyPlayer();
    AnimatorController* controller = ChainController(1);
    Avatar* avatar = Keep(MakeAvatar(false));
    Korva::GameObject& root = Root("Flat");
    MakeObject("Child", &TransformOf(root));
    TransformOf(root).SetPosition(Vector3f(3.0f, 0.0f, 0.0f));
    Animator* animator = AddAnimator(root, controller, avatar, 0, 0, false);
    animator->RemoveFromManager();
    ASSERT_TRUE(animator->IsInitialize());
    ASSERT_NE(animator->GetEvaluationData().m_AvatarOutput->m_SkeletonPoseOutput, nullptr);

    talvine::skeleton::SkeletonPose* toFree = reinterpret_cast<talvine::skeleton::SkeletonPose*>(1);
    const int temps = TempAllocations();
    talvine::skeleton::SkeletonPose* pose = animator->GetGlobalSpaceSkeletonPose(&toFree);
    ASSERT_NE(pose, nullptr);
    EXPECT_EQ(toFree, pose) << "a temporary pose before the write";
    EXPECT_NE(pose, animator->GetEvaluationData().m_AvatarOutput->m_SkeletonPoseOutput);
    EXPECT_FLOAT_EQ(pose->m_X[0].t.x, 3.0f) << "rooted at m_AvatarX";
    EXPECT_FLOAT_EQ(pose->m_X[1].t.x, 3.0f) << "the default pose, in global space";
    EXPECT_GT(TempAllocations(), temps);
    animator->FreeGlobalSpaceSkeletonPose(toFree);
    EXPECT_EQ(TempAllocations(), temps);

    Animator* list[] = {animator};
    Animator::UpdateAvatars(list, 1, 0.25f, true, true, 0.0f);
    EXPECT_TRUE(animator->GetEvaluationData().m_AvatarMemory->m_SkeletonPoseOutputReady);
    pose = animator->GetGlobalSpaceSkeletonPose(&toFree);
    EXPECT_EQ(pose, animator->GetEvaluationData().m_AvatarOutput->m_SkeletonPoseOutput);
    EXPECT_EQ(toFree, nullptr) << "nothing to free after the write";
    EXPECT_FLOAT_EQ(pose->m_X[0].t.x, 3.0f);
    EXPECT_FALSE(animator->GetEvaluationData().m_AvatarMemory->m_FirstEval);

    // The next forward half clears the ready flag; the default avatar has no pose at all.
    Animator::UpdateAvatars(list, 1, 0.25f, true, false, 0.0f);
    EXPECT_FALSE(animator->GetEvaluationData().m_AvatarMemory->m_SkeletonPoseOutputReady);
    Animator* plain = AddAnimator(Root("Plain"), controller, nullptr, 0, 0, false);
    plain->RemoveFromManager();
    Animator* plainList[] = {plain};
    Animator::UpdateAvatars(plainList, 1, 0.25f, true, true, 0.0f);
    EXPECT_EQ(plain->GetGlobalSpaceSkeletonPose(&toFree), nullptr);
    EXPECT_EQ(toFree, nullptr);
    EXPECT_FALSE(plain->GetEvaluationData().m_AvatarMemory->m_SkeletonPoseOutputReady) << "no node: the step stops";
}

// The synthetic humanoid as an avatar.
Avatar* MakeHumanoidAvatar()
{
    Avatar* avatar = CreateObjectFromCode<Avatar>();
    talvine::memory::Allocator& allocator = avatar->GetAllocator();
    talvine::human::Human* human = talvine_test::CreateTestHumanoid(talvine_test::TestHumanoidOptions(), allocator);
    talvine::skeleton::Skeleton* skeleton = const_cast<talvine::skeleton::Skeleton*>(human->m_Skeleton.Get());
    talvine::skeleton::SkeletonPose* pose = const_cast<talvine::skeleton::SkeletonPose*>(human->m_SkeletonPose.Get());
    animation::AvatarConstant* constant =
        animation::CreateAvatarConstant(skeleton, pose, pose, human, nullptr, -1, math::xform(), allocator);
    avatar->SetAsset(constant, 1 << 16);
    return avatar;
}

// Layers 0 and 2 with IK passes: OnAnimatorIK(0) then (2) each frame, 1 + 4 + 2 × 3 batches; a script destroying its
// own game object and one disabling its Animator from the callback.
TEST_F(AnimatorUpdateTest, HumanoidIKPassesAndCallbacks)
{
    StartEmptyPlayer();
    AnimatorController* controller = ChainController(3);
    animation::ControllerConstant* constant = const_cast<animation::ControllerConstant*>(controller->GetAsset());
    constant->m_LayerArray[0]->m_IKPass = true;
    constant->m_LayerArray[2]->m_IKPass = true;
    Avatar* avatar = Keep(MakeHumanoidAvatar());
    ASSERT_TRUE(avatar->IsHuman());

    auto addProbe = [](Korva::GameObject& gameObject, const char* name) {
        IKProbe* probe = KORVA_NEW(IKProbe, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndAssignInstanceID(probe);
        probe->Reset();
        probe->m_Name = name;
        gameObject.AddComponentInternal(probe);
        return probe;
    };
    Korva::GameObject& keeper = Root("Keeper");
    Animator* kept = AddAnimator(keeper, controller, avatar);
    addProbe(keeper, "kept");
    ASSERT_TRUE(kept->IsInitialize());
    ASSERT_TRUE(kept->IsHuman());

    Frames(1);
    IKProbe::s_Calls.clear();
    const unsigned before = Animator::GetUpdateBatchCount();
    Frames(1);
    EXPECT_EQ(Animator::GetUpdateBatchCount() - before, 1u + 4u + 2u * 3u);
    EXPECT_EQ(IKProbe::s_Calls, (std::vector<std::string>{"kept:0", "kept:2"}));

    // Layer 1 has no pass: its flags are cleared.
    const bool* flags = kept->GetEvaluationData().m_AvatarWorkspace->m_ControllerWorkspace->m_AnimatorFlags;
    EXPECT_FALSE(flags[Animator::kFirstIKPassFlag]);
    EXPECT_TRUE(flags[Animator::kIKPendingFlag]) << "the IK step leaves it; layer 2 set it last";
    EXPECT_FALSE(flags[Animator::kWritePendingFlag]);

    // The IK pass without a handler leaves the destruction flag as it found it.
    Korva::GameObject& silent = Root("Silent");
    Animator* quiet = AddAnimator(silent, controller, avatar);
    SetDisableImmediateDestruction(false);
    quiet->ApplyOnAnimatorIK(1);
    EXPECT_FALSE(GetDisableImmediateDestruction()) << "restored";

    // One destroys its own game object at once, another disables its Animator.
    Korva::GameObject& doomed = Root("Doomed");
    const int doomedID = doomed.GetInstanceID();
    Animator* doomedAnimator = AddAnimator(doomed, controller, avatar);
    const int doomedAnimatorID = doomedAnimator->GetInstanceID();
    addProbe(doomed, "doomed")->m_OnIK = [&doomed](int) { DestroyObjectHighLevel(&doomed, false); };
    Korva::GameObject& disabled = Root("Disabled");
    Animator* disabledAnimator = AddAnimator(disabled, controller, avatar);
    addProbe(disabled, "disabled")->m_OnIK = [disabledAnimator](int) { disabledAnimator->SetEnabled(false); };
    IKProbe::s_Calls.clear();
    Frames(1);
    std::vector<std::string> calls = IKProbe::s_Calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "kept:2"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "doomed:0"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "doomed:2"), 0) << "later steps skip it";
    EXPECT_EQ(Object::IDToPointer(doomedID), nullptr) << "gone after the frame";
    EXPECT_EQ(Object::IDToPointer(doomedAnimatorID), nullptr);
    // Disabling leaves the manager and frees the data, so this frame's later passes skip it too.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "disabled:0"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "disabled:2"), 0) << "later steps skip it";
    EXPECT_EQ(disabledAnimator->GetUpdateListIndex(), -1);
    EXPECT_FALSE(disabledAnimator->IsInitialize());
    IKProbe::s_Calls.clear();
    Frames(2);
    EXPECT_EQ(IKProbe::s_Calls, (std::vector<std::string>{"kept:0", "kept:2", "kept:0", "kept:2"}));
}

// One scene holding a screen canvas with renderers, a particle system emitting as fast as particles die, a 2D world of
// crates falling onto a floor and two-layer Animators: once warm, a whole frame asks the memory manager for nothing
// on the main thread.
TEST_F(AnimatorUpdateTest, ASceneOfEverySteadyPathFramesWithoutAllocating)
{
    StartEmptyPlayer();
    Korva::GameObject& canvasRoot = CreateGameObjectWithHideFlags("Overlay", false, 0, "RectTransform", "Canvas", nullptr);
    UI::Canvas* canvas = canvasRoot.QueryComponent<UI::Canvas>();
    canvas->SetRenderMode(UI::Canvas::kRenderModeScreenSpaceOverlay);
    for (int i = 0; i < 4; ++i)
        TransformOf(CreateGameObject("Item", "RectTransform", "CanvasRenderer", nullptr)).SetParent(&TransformOf(canvasRoot));
    canvasRoot.Activate();
    m_Roots.push_back(&canvasRoot);
    m_RootIDs.push_back(canvasRoot.GetInstanceID());

    Korva::GameObject& particles = Root("Particles");
    ParticleSystem* system = static_cast<ParticleSystem*>(AddComponent(particles, "ParticleSystem", nullptr));
    ASSERT_NE(system, nullptr);
    system->GetInitialModule().startLifetime.scalar = 0.5f;
    system->GetInitialModule().maxNumParticles = 200;
    system->GetEmissionModule().GetEmissionData().rate.scalar = 600.0f;
    system->GetEmissionModule().GetEmissionData().rate.RebuildOptimizedCurves();
    system->Play();

    Korva::GameObject& floor = Root("Floor");
    ASSERT_NE(AddComponent(floor, "BoxCollider2D", nullptr), nullptr);
    TransformOf(floor).SetLocalScale(Vector3f(20.0f, 1.0f, 1.0f));
    Transform* raised = nullptr;
    for (int i = 0; i < 6; ++i)
    {
        Korva::GameObject& crate = Root("Crate");
        if (i == 1)
            raised = &TransformOf(crate);
        TransformOf(crate).SetLocalPosition(Vector3f(-6.0f + 2.0f * (float)i, 1.0f + (float)(i % 2), 0.0f));
        ASSERT_NE(AddComponent(crate, "Rigidbody2D", nullptr), nullptr);
        ASSERT_NE(AddComponent(crate, "BoxCollider2D", nullptr), nullptr);
    }

    AnimatorController* controller = ChainController(2);
    std::vector<Transform*> animated;
    for (int i = 0; i < 4; ++i)
    {
        Transform *a = nullptr, *b = nullptr;
        Animator* animator = AddAnimator(Chain(a, b), controller, nullptr);
        ASSERT_TRUE(animator->IsInitialize());
        animated.push_back(b);
    }

    Frames(90);
    ASSERT_EQ(UI::GetCanvasManager()->GetCanvasList().size(), 1u);
    ASSERT_GT(system->GetParticleCount(), 50u);
    const Vector3f before = animated[0]->GetLocalPosition();
    const size_t calls = GetThreadAllocationCalls();
    Frames(1);
    EXPECT_EQ(GetThreadAllocationCalls() - calls, 0u);
    EXPECT_FALSE(animated[0]->GetLocalPosition() == before) << "the Animators played";
    EXPECT_LT(raised->GetLocalPosition().y, 1.9f) << "the crates fell";
}
} // namespace
