// The Animators' update batches and their evaluation steps: the forward-kinematics-and-move half and the
// retarget-IK-write half, each step run as one job per Animator with the main-thread steps between the batches.
#include <algorithm>
#include <cstdio>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorGenericBinding.h"
#include "Runtime/Animation/AnimatorManager.h"
#include "Runtime/Animation/AnimationSetBinding.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/talvine/animation/animationset.h"
#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/animation/controllerbinding.h"
#include "Runtime/talvine/animation/layerevaluation.h"
#include "Runtime/talvine/animation/motionoutput.h"
#include "Runtime/talvine/skeleton/skeleton.h"

namespace
{
// The job array stays on the stack while it needs fewer bytes than this.
const size_t kAnimatorJobStackBytes = 2000;

// Goes up by one per RunAnimatorBatch call, even when no Animator of the list could be evaluated
// and no job was scheduled.
unsigned gAnimatorUpdateBatchCount = 0;

// Step is a template argument, so each evaluation step yields a plain function that fits JobFunc.
// The userData must be the Animator pointer that RunAnimatorBatch stores in the job.
template<void (*Step)(Animator*)>
void AnimatorStepJob(void* userData, unsigned)
{
    Step(static_cast<Animator*>(userData));
}

// An Animator destroyed during the batch is held by the deletion hold with instance ID 0.
bool AnimatorStillExists(const Animator* animator)
{
    return animator->GetInstanceID() != 0;
}

// An index of -1 means the Animator is absent from that list. Being in either the normal or the
// fixed list is enough.
bool IsListed(const Animator& animator)
{
    return animator.GetUpdateListIndex() != -1 || animator.GetFixedUpdateListIndex() != -1;
}

// An Animator of a batch, and whether one of the manager's lists held it when the batch began.
struct BatchEntry
{
    Animator* animator;
    // Taken before any Prepare() of the batch runs, so a later false from IsListed means the
    // Animator was removed meanwhile.
    bool listed;

    // Not destroyed, and not taken out of its list by a script of the batch (a batch may also hold Animators that
    // were never listed).
    bool StillBatched() const { return AnimatorStillExists(animator) && (!listed || IsListed(*animator)); }
};

// The batch copy and the phase lists of the outermost UpdateAvatars call keep their room between frames (a call from
// inside a batch uses lists of its own).
struct UpdateLists
{
    dynamic_array<BatchEntry> batch{kMemAnimation};
    dynamic_array<Animator*> active{kMemAnimation};
    dynamic_array<Animator*> visible{kMemAnimation};
    dynamic_array<Animator*> humans{kMemAnimation};
};
// Created by the first outermost call that finds a manager, then reused by later outermost calls
// until ReleaseUpdateLists.
UpdateLists* gKeptUpdateLists = nullptr;
// The number of UpdateAvatars calls in progress. The constructor below tests the value before its
// own increment, so 0 marks the outermost call and a nested call sees 1 or more.
int gUpdateAvatarsDepth = 0;

class UpdateListsInUse
{
public:
    // Kept only while the manager exists (its clean-up frees them).
    UpdateListsInUse() : m_Local(gUpdateAvatarsDepth++ != 0 || GetAnimatorManager() == nullptr)
    {
        if (!m_Local && gKeptUpdateLists == nullptr)
            gKeptUpdateLists = KORVA_NEW(UpdateLists, kMemAnimation)();
    }
    ~UpdateListsInUse() { --gUpdateAvatarsDepth; }
    UpdateLists& Get() { return m_Local ? m_Own : *gKeptUpdateLists; }

private:
    bool m_Local;
    // Filled only when m_Local is set. A nested call must not touch the kept lists, because the
    // outer call is still iterating over them.
    UpdateLists m_Own;
};

// One job per Animator of the list that can be evaluated now, all scheduled together; waits for them.
void RunAnimatorBatch(Job* jobs, const dynamic_array<Animator*>& animators, JobFunc step)
{
    // Skipped Animators leave no gaps: with three Animators and the second uninitialized, jobs 0
    // and 1 are filled and count is 2. The array needs room for the whole list, which holds
    // because UpdateAvatars sizes it for its full batch and the phase lists are subsets of that.
    int count = 0;
    for (size_t i = 0; i < animators.size(); ++i)
        if (animators[i]->IsInitialize())
        {
            jobs[count].jobFunction = step;
            jobs[count].userData = animators[i];
            ++count;
        }
    JobFence fence;
    ScheduleDifferentJobsConcurrent(fence, jobs, count, 1);
    // With nothing scheduled the fence may have no group to wait for. Waiting here lets the next
    // batch refill the same job array and lets the main thread touch the Animators' data again.
    if (fence.HasGroup())
        CompleteFenceInternal(fence);
    ++gAnimatorUpdateBatchCount;
}

bool* AnimatorWorkspaceFlags(const Animator::TalvineDataSet& data)
{
    return data.m_AvatarWorkspace->m_ControllerWorkspace->m_AnimatorFlags;
}

talvine::animation::ControllerMemory* AnimatorControllerMemory(const Animator::TalvineDataSet& data)
{
    return data.m_AvatarMemory->m_ControllerMemory.Get();
}

// Restores the disable-immediate-destruction flag it found.
class AnimatorImmediateDestructionRefused
{
public:
    // Saving the old value lets these scopes nest: an inner one that found the flag already set
    // leaves it set when it ends.
    AnimatorImmediateDestructionRefused() : m_Saved(GetDisableImmediateDestruction())
    {
        SetDisableImmediateDestruction(true);
    }
    ~AnimatorImmediateDestructionRefused() { SetDisableImmediateDestruction(m_Saved); }

private:
    bool m_Saved;
};
} // namespace

// Uses the same label the lists were allocated with. It must not run while an UpdateAvatars call
// is still walking the kept lists.
void Animator::ReleaseUpdateLists()
{
    KORVA_DELETE(gKeptUpdateLists, kMemAnimation);
}

unsigned Animator::GetUpdateBatchCount()
{
    return gAnimatorUpdateBatchCount;
}

// Runs either half or both for a set of Animators on the main thread, handing the heavy steps to
// jobs. Scripts can run between the batches and free an Animator's data, so the phases test
// IsInitialize() again after points where that may have happened. Keep such a test whenever a step
// is added after a callback.
void Animator::UpdateAvatars(Animator** animators, unsigned count, float deltaTime, bool doFKMove,
                             bool doRetargetIKWrite, float unscaledDeltaTime)
{
    // Leaves before the deletion hold begins, so the begin and end calls stay paired.
    if (animators == nullptr || count == 0)
        return;
    // Animators destroyed by script callbacks of the batch stay readable until the outermost call returns.
    BeginObjectDeletionHold(ClassID(Animator));
    // The list is usually the manager's own, which the scripts that Prepare() wakes (cloned state machine
    // behaviours) can grow, shrink or move by enabling, spawning or disabling Animators: the batch walks a copy, and
    // an Animator taken out of its list meanwhile is left out.
    UpdateListsInUse lists;
    dynamic_array<BatchEntry>& batch = lists.Get().batch;
    // The entries are uninitialized after the resize; the loop below writes each of them before
    // anything reads the list.
    batch.resize_uninitialized(count);
    for (unsigned i = 0; i < count; ++i)
        batch[i] = BatchEntry{animators[i], IsListed(*animators[i])};

    alignas(16) unsigned char stackJobs[kAnimatorJobStackBytes];
    const size_t jobBytes = count * sizeof(Job);
    // The comparison is strict: 1999 bytes would still use the stack, 2000 go to the heap. Both
    // places give 16-byte alignment, and the one array serves every batch of the call in turn.
    Job* jobs = jobBytes < kAnimatorJobStackBytes
                    ? reinterpret_cast<Job*>(stackJobs)
                    : static_cast<Job*>(KORVA_MALLOC_ALIGNED(kMemTempAlloc, jobBytes, 16));

    if (doFKMove)
    {
        // 1. Active Animators.
        dynamic_array<Animator*>& active = lists.Get().active;
        // The kept list still holds the pointers of an earlier call, so it is emptied before it is
        // filled.
        active.resize_uninitialized(0);
        active.reserve(count);
        for (const BatchEntry& entry : batch)
        {
            Animator* animator = entry.animator;
            // StillBatched() has to come first: the Prepare() of an earlier entry may have run a
            // script that destroyed or unlisted this one, and then Prepare() must not be called on
            // it.
            if (!entry.StillBatched() || !animator->Prepare())
                continue;
            // Only an Animator that is set to cull completely, has been evaluated before and is
            // out of view is left out. A first evaluation therefore runs even when nothing is
            // visible.
            if (animator->m_CullingMode != kCullingCullCompletely || animator->m_EvaluationData.m_AvatarMemory->m_FirstEval ||
                animator->m_Visible)
                active.push_back(animator);
        }

        // 2. Per-Animator preparation.
        const bool playing = IsWorldPlaying();
        for (Animator* animator : active)
        {
            // With deltaTime 0 and unscaledDeltaTime 0.02, an Animator in unscaled mode advances
            // by 0.02 while the world plays. Outside play, or in another mode, it gets 0.
            const float animatorDeltaTime =
                animator->m_UpdateMode == kUpdateUnscaledTime && playing ? unscaledDeltaTime : deltaTime;
            animator->InitStep(animatorDeltaTime);
            // Work still pending on the pose has to finish before the flag below is cleared and
            // the FK batch starts to change the evaluation data.
            if (animator->m_SkeletonPoseFence.HasGroup())
                CompleteFenceInternal(animator->m_SkeletonPoseFence);
            // From here until AvatarWriteStep sets the flag again, GetGlobalSpaceSkeletonPose
            // builds a temporary pose instead of handing out the stored one.
            animator->m_EvaluationData.m_AvatarMemory->m_SkeletonPoseOutputReady = false;
        }

        // 3. State machines that must run on the main thread.
        for (Animator* animator : active)
            if (!animator->m_HasMultiThreadedStateMachine && animator->IsInitialize())
                animator->EvaluateSMInternal();

        // 4. Forward kinematics.
        RunAnimatorBatch(jobs, active, &AnimatorStepJob<&Animator::FKStepStatic>);

        // 5. Events and behaviours.
        {
            // The block ends the refusal before step 6, so the move callbacks run under the flag
            // value found on entry.
            AnimatorImmediateDestructionRefused refused;
            for (Animator* animator : active)
            {
                if (animator->IsInitialize())
                    animator->FireAnimationEvents();
                // Tested again because an animation event may have freed the data that the
                // behaviours need.
                if (animator->IsInitialize())
                    animator->FireBehaviours(7);
            }
        }

        // 6. Root motion.
        for (Animator* animator : active)
        {
            if (!animator->IsInitialize())
                continue;
            animator->ApplyOnAnimatorMove();
            if (!animator->IsInitialize())
                continue;
            // Fetched after the second test, since the move callback may have freed the memory
            // this pointer leads to.
            talvine::animation::ControllerMemory* controllerMemory = AnimatorControllerMemory(animator->m_EvaluationData);
            // Completes the count that InitStep starts: 0 before any step with time, 1 during the
            // first such step, 2 afterwards. A step with deltaTime 0 leaves it at 0, so the
            // following one can still be the first.
            if (controllerMemory->m_FirstEval == 1)
                controllerMemory->m_FirstEval = 2;
        }
    }

    if (doRetargetIKWrite)
    {
        // 7. Visible Animators and the humans among them.
        dynamic_array<Animator*>& visible = lists.Get().visible;
        dynamic_array<Animator*>& humans = lists.Get().humans;
        visible.resize_uninitialized(0);
        humans.resize_uninitialized(0);
        visible.reserve(count);
        humans.reserve(count);
        uint32_t layerCount = 0;
        for (const BatchEntry& entry : batch)
        {
            Animator* animator = entry.animator;
            // Checked and prepared anew, because this half can run without the first one, and the
            // callbacks of the first half may have removed the Animator or freed its data.
            if (!entry.StillBatched() || !animator->Prepare() || !animator->m_Visible)
                continue;
            visible.push_back(animator);
            if (animator->IsHuman())
                humans.push_back(animator);
        }
        // A pass of its own, after the last Prepare(): scripts woken by a later entry may have
        // freed the data of one already listed. The result is the highest layer count among the
        // visible Animators. With counts 2 and 4 the layer loop runs four times.
        for (Animator* animator : visible)
            if (animator->IsInitialize() && animator->m_EvaluationData.m_ControllerConstant != nullptr)
                layerCount = std::max(layerCount, animator->m_EvaluationData.m_ControllerConstant->m_LayerCount);
        for (Animator* animator : humans)
            if (animator->IsInitialize())
            {
                // Asks for an IK pass for each human whatever its layers say. The first-pass flag
                // is handed on to EvaluateAvatarIK, which the layer loop later calls with false.
                bool* flags = AnimatorWorkspaceFlags(animator->m_EvaluationData);
                flags[kFirstIKPassFlag] = true;
                flags[kIKPendingFlag] = true;
            }
        // Humans lose this flag in the write batch just below. For the other Animators it stays
        // set until step 12, which is how they get their single write.
        for (Animator* animator : visible)
            if (animator->IsInitialize())
                AnimatorWorkspaceFlags(animator->m_EvaluationData)[kWritePendingFlag] = true;

        // 8-10. Retargeting, the first IK pass and its write, for the humans.
        RunAnimatorBatch(jobs, humans, &AnimatorStepJob<&Animator::RetargetStepStatic>);
        // Each batch ends before the next begins, so IK sees finished retargeting and the write
        // sees finished IK.
        RunAnimatorBatch(jobs, humans, &AnimatorStepJob<&Animator::AvatarIKAndEndStepStatic>);
        RunAnimatorBatch(jobs, humans, &AnimatorStepJob<&Animator::AvatarWriteStepStatic>);

        // 11. One IK pass per layer, with the scripts' IK callbacks before it.
        for (uint32_t layer = 0; layer < layerCount; ++layer)
        {
            for (Animator* animator : humans)
            {
                if (!animator->IsInitialize())
                    continue;
                const talvine::animation::ControllerConstant* controller = animator->m_EvaluationData.m_ControllerConstant;
                // The bound is tested before the array is read, because the loop runs to the
                // highest count of the visible set. A human with 2 layers is simply not pending at
                // layers 2 and 3.
                const bool pending = layer < controller->m_LayerCount && controller->m_LayerArray[layer]->m_IKPass;
                if (pending)
                {
                    animator->ApplyOnAnimatorIK((int)layer);
                    // The callback may have freed the data.
                    if (!animator->IsInitialize())
                        continue;
                }
                bool* flags = AnimatorWorkspaceFlags(animator->m_EvaluationData);
                // All three flags are set anew for each layer. If layer 0 has an IK pass and layer
                // 1 has none, layer 0 is solved and written, while at layer 1 both jobs return at
                // once and the written result stands.
                flags[kFirstIKPassFlag] = false;
                flags[kIKPendingFlag] = pending;
                flags[kWritePendingFlag] = pending;
            }
            RunAnimatorBatch(jobs, humans, &AnimatorStepJob<&Animator::AvatarIKAndEndStepStatic>);
            RunAnimatorBatch(jobs, humans, &AnimatorStepJob<&Animator::AvatarWriteStepStatic>);
        }

        // 12. Everything not written yet.
        RunAnimatorBatch(jobs, visible, &AnimatorStepJob<&Animator::AvatarWriteStepStatic>);

        // 13. Main-thread writes.
        {
            AnimatorImmediateDestructionRefused refused;
            for (Animator* animator : visible)
            {
                if (!animator->IsInitialize())
                    continue;
                Korva::GameObject* gameObject = animator->GetGameObjectPtr();
                // An Animator skipped here gets no main-thread writes and also keeps its
                // m_FirstEval, which is cleared only at the end of this loop body and only after a
                // step with time.
                if (gameObject == nullptr || !gameObject->IsActive())
                    continue;
                const TalvineDataSet& data = animator->m_EvaluationData;
                const KorvaEngine::Animation::AnimatorGenericBindingConstant* generic = data.m_GenericBindingConstant;
                const talvine::ValueArray* values = data.m_AvatarOutput->m_DynamicValuesOutput;
                if (generic != nullptr && values != nullptr)
                {
                    KorvaEngine::Animation::SetGenericFloatPropertyValues(*generic, *values);
                    KorvaEngine::Animation::SetGenericPPtrPropertyValues(*generic, *values);
                }
                // With a transform hierarchy the write job has already set the transforms, and
                // only the main-thread part of applying them remains. Without one the job merely
                // computed a global pose, which is copied to the transforms here.
                if (animator->m_HasTransformHierarchy)
                {
                    if (Transform* own = gameObject->QueryComponentTransform())
                        KorvaEngine::Animation::SetTransformPropertyApplyMainThread(*own);
                }
                else
                {
                    talvine::skeleton::SkeletonPose* toFree = nullptr;
                    // The pose may be the Animator's own or a temporary one. Only a temporary one
                    // is also stored in toFree, so toFree and not pose goes to the free call.
                    talvine::skeleton::SkeletonPose* pose = animator->GetGlobalSpaceSkeletonPose(&toFree);
                    if (pose != nullptr && data.m_AvatarConstant != nullptr && data.m_AvatarBindingConstant != nullptr)
                        KorvaEngine::Animation::SetFlattenedSkeletonTransformsMainThread(*data.m_AvatarBindingConstant,
                                                                                         *pose, data.m_AvatarConstant);
                    animator->FreeGlobalSpaceSkeletonPose(toFree);
                }
                // The transform messages may have reached scripts.
                if (animator->IsInitialize() && deltaTime != 0.0f)
                    animator->m_EvaluationData.m_AvatarMemory->m_FirstEval = false;
            }
        }
    }

    // The address tells which of the two places was chosen above; only the heap array is freed.
    if (jobs != reinterpret_cast<Job*>(stackJobs))
        KORVA_FREE(kMemTempAlloc, jobs);
    // Comes after the last use of any Animator pointer of the batch, since destroyed ones may go
    // away once the outermost hold ends.
    EndObjectDeletionHold();
}

// Hands the frame's settings to the evaluation through m_AvatarInput. The evaluation data must
// exist: it is used without a test.
void Animator::InitStep(float deltaTime)
{
    TalvineDataSet& data = m_EvaluationData;
    data.m_AvatarInput->m_DeltaTime = deltaTime;
    talvine::animation::ControllerMemory* controllerMemory = AnimatorControllerMemory(data);
    // Only a step with time starts the first evaluation. A call with 0 leaves the value at 0, one
    // with 0.02 turns it into 1, and step 6 of UpdateAvatars then makes it 2.
    if (controllerMemory->m_FirstEval == 0 && deltaTime != 0.0f)
        controllerMemory->m_FirstEval = 1;
    data.m_AvatarInput->m_LinearVelocityBlending = m_LinearVelocityBlending;
}

// The main-thread route for the state machine. The player lives on this stack frame and is
// reachable through the input only during the call. Animators with m_HasMultiThreadedStateMachine
// run the same evaluation inside FKStep, without a player set up there.
void Animator::EvaluateSMInternal()
{
    StateMachineBehaviourPlayer player(this);
    TalvineDataSet& data = m_EvaluationData;
    data.m_AvatarInput->m_BehaviourPlayer = &player;
    talvine::animation::EvaluateAvatarSM(data.m_AvatarConstant, data.m_AvatarInput, data.m_AvatarOutput,
                                         data.m_AvatarMemory, data.m_AvatarWorkspace, data.m_ControllerConstant,
                                         data.m_AnimationSetBindings->animationSet);
    // The player goes with this call; a behaviour may have freed the data meanwhile.
    if (m_EvaluationData.m_AvatarInput != nullptr)
        m_EvaluationData.m_AvatarInput->m_BehaviourPlayer = nullptr;
}

// The static forms give each step the void(Animator*) shape that AnimatorStepJob takes as its
// template argument.
void Animator::FKStepStatic(Animator* animator)
{
    animator->FKStep();
}

void Animator::RetargetStepStatic(Animator* animator)
{
    const TalvineDataSet& data = animator->m_EvaluationData;
    talvine::animation::EvaluateAvatarRetarget(data.m_AvatarConstant, data.m_AvatarInput, data.m_AvatarOutput,
                                               data.m_AvatarMemory, data.m_AvatarWorkspace, data.m_ControllerConstant);
}

void Animator::AvatarIKAndEndStepStatic(Animator* animator)
{
    animator->AvatarIKAndEndStep();
}

void Animator::AvatarWriteStepStatic(Animator* animator)
{
    animator->AvatarWriteStep();
}

// Runs as a job, one per Animator. The order matters: state machine, then layers, then root
// motion, each working on the output or memory of the one before. A state machine that needs the
// main thread has already been evaluated in step 3.
void Animator::FKStep()
{
    namespace animation = talvine::animation;
    const TalvineDataSet& data = m_EvaluationData;
    const animation::AnimationSet* set = data.m_AnimationSetBindings->animationSet;
    // Cleared first, so the early return below leaves no movement from an earlier frame behind.
    m_DeltaPosition = Vector3f::zero;
    if (m_HasMultiThreadedStateMachine)
        animation::EvaluateAvatarSM(data.m_AvatarConstant, data.m_AvatarInput, data.m_AvatarOutput, data.m_AvatarMemory,
                                    data.m_AvatarWorkspace, data.m_ControllerConstant, set);
    animation::EvaluateAvatarLayers(data.m_GenericBindingConstant->controllerBindingConstant, data.m_AvatarInput,
                                    data.m_AvatarOutput, data.m_AvatarMemory, data.m_AvatarWorkspace,
                                    data.m_AnimationSetMemory);

    const animation::AvatarConstant* avatar = data.m_AvatarConstant;
    const bool humanoid = animation::IsHumanAvatar(avatar);
    // Root motion applies to a human, to an avatar with a root-motion bone (-1 means none), or to
    // an animation set with any flag set.
    const bool motion = humanoid || avatar->m_RootMotionBoneIndex != -1 || (set != nullptr && set->m_Flags != 0);
    if (!motion)
        return;
    if (data.m_AvatarOutput->m_MotionOutput != nullptr)
    {
        // The delta is scaled, then turned into world space: a delta of (0, 0, 0.1) with a uniform
        // avatar scale of 2 and a human scale of 0.9 becomes (0, 0, 0.18) before the rotation.
        // This is a reference into the avatar memory that EvaluateAvatarX receives below, so the
        // delta has to be worked out before that call.
        const math::xform& avatarX = data.m_AvatarMemory->m_AvatarX;
        math::float4 delta = animation::MotionOutputGetDeltaPosition(data.m_AvatarOutput->m_MotionOutput) * avatarX.s;
        if (humanoid)
            delta = delta * avatar->m_Human->m_Scale;
        // Normalized first, because a quaternion that is not of unit length would not give a pure
        // rotation.
        const math::float4 world = math::rotate(math::normalize(avatarX.q), delta);
        m_DeltaPosition = Vector3f(world.x, world.y, world.z);
    }
    animation::EvaluateAvatarX(avatar, data.m_AvatarInput, data.m_AvatarOutput, data.m_AvatarMemory,
                               data.m_AvatarWorkspace);
}

void Animator::AvatarIKAndEndStep()
{
    const TalvineDataSet& data = m_EvaluationData;
    const bool* flags = AnimatorWorkspaceFlags(data);
    // The flag is read but not cleared; the layer loop of UpdateAvatars writes it again before
    // each later batch.
    if (!flags[kIKPendingFlag])
        return;
    talvine::animation::EvaluateAvatarIK(data.m_AvatarConstant, data.m_AvatarInput, data.m_AvatarOutput,
                                         data.m_AvatarMemory, data.m_AvatarWorkspace, data.m_ControllerConstant,
                                         flags[kFirstIKPassFlag]);
    talvine::animation::EvaluateAvatarEnd(data.m_AvatarConstant, data.m_AvatarInput, data.m_AvatarOutput,
                                          data.m_AvatarMemory, data.m_AvatarWorkspace, data.m_ControllerConstant);
}

void Animator::AvatarWriteStep()
{
    namespace animation = talvine::animation;
    const TalvineDataSet& data = m_EvaluationData;
    bool* flags = AnimatorWorkspaceFlags(data);
    if (!flags[kWritePendingFlag])
        return;
    // Cleared as soon as it is taken, so the final batch over all visible Animators does not write
    // a human a second time.
    flags[kWritePendingFlag] = false;

    const animation::AvatarConstant* avatar = data.m_AvatarConstant;
    const animation::AvatarOutput* output = data.m_AvatarOutput;
    const bool humanoid = animation::IsHumanAvatar(avatar);
    if (m_HasTransformHierarchy)
    {
        if (humanoid && data.m_AvatarBindingConstant != nullptr && output->m_SkeletonPoseOutput != nullptr)
            KorvaEngine::Animation::SetHumanTransformPropertyValues(*data.m_AvatarBindingConstant,
                                                                    *output->m_SkeletonPoseOutput);
        if (output->m_DynamicValuesOutput != nullptr)
            KorvaEngine::Animation::SetGenericTransformPropertyValues(*data.m_GenericBindingConstant,
                                                                      *output->m_DynamicValuesOutput,
                                                                      GetOwnTransform());
        // This route leaves m_SkeletonPoseOutputReady alone, since the results went to the
        // transforms and no global pose was computed.
        return;
    }

    const talvine::skeleton::Skeleton* skeleton = avatar->m_AvatarSkeleton.Get();
    talvine::skeleton::SkeletonPose* pose = output->m_SkeletonPoseOutput;
    if (skeleton == nullptr || skeleton->m_Count == 0 || pose == nullptr)
        return;
    // Stays null for an avatar that is not human, which has no human skeleton to map to.
    const int32_t* humanReverseIndex = humanoid ? avatar->m_HumanSkeletonReverseIndexArray.Get() : nullptr;
    animation::SkeletonPoseFromValue(skeleton, avatar->m_AvatarSkeletonPose.Get(), output->m_DynamicValuesOutput,
                                     data.m_GenericBindingConstant->controllerBindingConstant->m_SkeletonTQSMap, pose,
                                     humanReverseIndex, true);
    // Has to happen before the global pass: the nodes below the root are composed from it, so a
    // later change would not reach them.
    if (!humanoid)
        pose->m_X[0] = data.m_AvatarMemory->m_AvatarX;
    // Source and target are the same pose. Each parent comes before its children in node order, so
    // it is already global when a child is composed with it.
    talvine::skeleton::SkeletonPoseComputeGlobal(skeleton, pose, pose);
    data.m_AvatarMemory->m_SkeletonPoseOutputReady = true;
}

// Sends the layer index to the scripts first and fires the state machine behaviours second. On
// return the evaluation data may be gone, and the caller has to test for that.
void Animator::ApplyOnAnimatorIK(int layerIndex)
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    if (gameObject != nullptr && (gameObject->GetSupportedMessages() & Korva::kSupportsOnAnimatorIK) != 0)
    {
        MessageData data;
        data.SetInt(layerIndex);
        gameObject->SendMessageAny(kAnimatorIK, data);
        // The script may have disabled the Animator and freed its data.
        if (!IsInitialize())
            return;
    }
    // Covers the behaviours only; the message above is sent under the flag as the caller left it.
    AnimatorImmediateDestructionRefused refused;
    FireBehaviours(16);
}

// Returns null when there is no output pose or the temporary one cannot be created. Otherwise the
// caller must pass toFree, not the returned pointer, to FreeGlobalSpaceSkeletonPose: it is null
// when the pose belongs to the Animator.
talvine::skeleton::SkeletonPose* Animator::GetGlobalSpaceSkeletonPose(talvine::skeleton::SkeletonPose** toFree) const
{
    namespace skeleton = talvine::skeleton;
    *toFree = nullptr;
    const TalvineDataSet& data = m_EvaluationData;
    if (data.m_AvatarOutput == nullptr || data.m_AvatarOutput->m_SkeletonPoseOutput == nullptr)
        return nullptr;
    if (data.m_AvatarMemory->m_SkeletonPoseOutputReady)
        return data.m_AvatarOutput->m_SkeletonPoseOutput;

    // No finished pose is at hand, so one is built from the avatar's default pose, with its root
    // at the current avatar transform. It shows where the avatar stands, not its last animated
    // posture.
    const talvine::animation::AvatarConstant* avatar = data.m_AvatarConstant;
    const skeleton::Skeleton* avatarSkeleton = avatar->m_AvatarSkeleton.Get();
    talvine::memory::TalvineAllocator allocator(kMemTempAlloc);
    skeleton::SkeletonPose* pose = skeleton::CreateSkeletonPose(avatarSkeleton, allocator);
    if (pose == nullptr)
        return nullptr;
    if (!avatar->m_DefaultPose.IsNull())
        skeleton::SkeletonPoseCopy(avatar->m_DefaultPose.Get(), pose);
    pose->m_X[0] = data.m_AvatarMemory->m_AvatarX;
    skeleton::SkeletonPoseComputeGlobal(avatarSkeleton, pose, pose);
    *toFree = pose;
    return pose;
}

// Accepts null, so callers can pass on toFree without a test. The allocator uses the same label as
// the one that created the pose.
void Animator::FreeGlobalSpaceSkeletonPose(talvine::skeleton::SkeletonPose* pose) const
{
    if (pose == nullptr)
        return;
    talvine::memory::TalvineAllocator allocator(kMemTempAlloc);
    talvine::skeleton::DestroySkeletonPose(pose, allocator);
}
