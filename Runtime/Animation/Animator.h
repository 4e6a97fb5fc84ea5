#pragma once

// The component that animates the hierarchy under its game object with a controller asset and, optionally, an
// avatar. It owns the per-instance evaluation records built from the two assets' constants and the bindings that
// carry evaluated values into the scene, and watches the renderers below it to skip work while nothing is seen.
#include <cstdint>
#include <type_traits>

#include "Runtime/Animation/AnimatorStateInfo.h"
#include "Runtime/Animation/StateMachineBehaviourPlayer.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/BaseClasses/UserList.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/talvine/memory.h"

class AnimationClip;
class Avatar;
class DizeVevozidez;
class Renderer;
class RuntimeAnimatorController;
class Transform;
namespace talvine
{
namespace animation
{
struct AvatarConstant;
struct AvatarInput;
struct AvatarOutput;
struct AvatarMemory;
struct AvatarWorkspace;
struct ControllerConstant;
struct AnimationSetMemory;
}
namespace skeleton
{
struct SkeletonPose;
}
}
namespace KorvaEngine
{
namespace Animation
{
struct AnimatorGenericBindingConstant;
struct AvatarBindingConstant;
struct AnimationSetBindings;
}
}

class Animator : public Behaviour, public IStateMachineBehaviourSender
{
    REGISTER_DERIVED_CLASS(Animator, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum CullingMode
    {
        kCullingAlwaysAnimate = 0,
        kCullingCullUpdateTransforms = 1, // also every value other than 0 and 2
        kCullingCullCompletely = 2
    };
    enum UpdateMode
    {
        kUpdateNormal = 0, // also every value other than 1 and 2
        kUpdateAnimatePhysics = 1,
        kUpdateUnscaledTime = 2
    };

    // The per-instance evaluation records; everything it owns comes from m_EvaluationAllocator.
    struct TalvineDataSet
    {
        const talvine::animation::AvatarConstant* m_AvatarConstant;
        talvine::animation::AvatarInput* m_AvatarInput;
        talvine::animation::AvatarOutput* m_AvatarOutput;
        talvine::animation::AvatarMemory* m_AvatarMemory;
        talvine::animation::AvatarWorkspace* m_AvatarWorkspace;
        const talvine::animation::ControllerConstant* m_ControllerConstant;
        talvine::animation::AnimationSetMemory* m_AnimationSetMemory;
        KorvaEngine::Animation::AnimatorGenericBindingConstant* m_GenericBindingConstant;
        KorvaEngine::Animation::AvatarBindingConstant* m_AvatarBindingConstant;
        const KorvaEngine::Animation::AnimationSetBindings* m_AnimationSetBindings;
        bool m_OwnsAvatarConstant;

        TalvineDataSet() { Reset(); }
        void Reset();
    };

    typedef dynamic_array<PPtr<DizeVevozidez> > StateMachineBehaviourVector;

    // The result of a parameter write.
    enum GetSetValueResult
    {
        kParameterWritten = 0,
        kParameterMismatchType = 1,
        kParameterDoesNotExist = 2,
        kAnimatorNotInitialized = 3,
        kParameterControlledByCurve = 4
    };
    // Which state of a layer a query reads.
    enum StateInfoIndex
    {
        kCurrentState = 0,
        kNextState = 1,
        kExitState = 2
    };

    Animator(MemLabelId label, ObjectCreationMode mode);
    ~Animator() override;

    static void InitializeClass();
    static void CleanupClass();

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    // The component-level consistency check is not run for an Animator.
    void CheckConsistency() override {}
    void Reset() override;
    void Deactivate(Korva::DeactivateOperation operation) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    virtual void TransformChanged(int mask);
    bool IsInitialize() const override;
    const StateMachineBehaviourVector& GetStateMachineBehaviours() const override;
    const StateMachineBehaviourVectorDescription* GetStateMachineBehaviourVectorDescription() const override;
    Object* GetObjectPointer() const override;

    // Joins or leaves the animator manager: wanted with a controller reference while added to the managers.
    void UpdateInManager();
    void CreateObject();
    void ClearObject();
    // Builds the data when missing; true when the Animator can be evaluated.
    bool Prepare();
    // True when the controller reference is set (not resolved).
    bool IsValid() const { return m_Controller.GetInstanceID() != 0; }
    RuntimeAnimatorController* GetRuntimeAnimatorController() const;
    Avatar* GetAvatar() const;
    const talvine::animation::AvatarConstant* GetAvatarConstant();
    bool IsHuman() const;
    Transform* GetAvatarRoot();
    void OnAddComponent(Korva::Component* component);

    void SetupAvatarTalvineDataSet(const talvine::animation::AvatarConstant* avatarConstant,
                                   talvine::memory::Allocator& allocator, TalvineDataSet& dataSet);
    void SetupControllerTalvineDataSet(const talvine::animation::ControllerConstant* controllerConstant,
                                       const KorvaEngine::Animation::AnimationSetBindings* bindings,
                                       talvine::memory::Allocator& allocator, TalvineDataSet& dataSet);
    void SetupStateMachineBehaviours();
    void CleanupStateMachineBehaviours();
    void SetupAnimationClipsCache();

    // Parameters and state queries.
    template<class T>
    GetSetValueResult SetValue(uint32_t id, T value);
    GetSetValueResult SetTrigger(int id);
    GetSetValueResult ResetTrigger(int id);
    // Called by the script-facing entry points with a non-zero result; reports nothing.
    void ValidateParameterString(GetSetValueResult result, const KorvaStr& name) const;
    bool ValidateLayerIndex(int layer) const;
    bool GetAnimatorStateInfo(int layer, StateInfoIndex which, AnimatorStateInfo& info) const;
    // The current, next or exit state whose full path is `fullPathID`.
    bool FindAnimatorStateInfo(int layer, int fullPathID, AnimatorStateInfo& info) const;

    // Visibility culling.
    void InitializeVisibilityCulling();
    void RecomputeContainedRenderersRecurse(Transform& transform);
    void ClearContainedRenderers();
    static void AnimatorVisibilityCallback(void* userData, void* renderer, int event);
    bool IsAnyRendererVisible() const;
    void SetVisibleRenderers(bool visible);

    // One half or both halves of an update for a batch of Animators.
    static void UpdateAvatars(Animator** animators, unsigned count, float deltaTime, bool doFKMove,
                              bool doRetargetIKWrite, float unscaledDeltaTime);
    // Batches scheduled by UpdateAvatars so far.
    static unsigned GetUpdateBatchCount();
    // Frees the lists UpdateAvatars keeps between frames.
    static void ReleaseUpdateLists();
    void InitStep(float deltaTime);
    void EvaluateSMInternal();

    // Evaluation steps; the static ones are the job entry points, one Animator each.
    static void FKStepStatic(Animator* animator);
    static void RetargetStepStatic(Animator* animator);
    static void AvatarIKAndEndStepStatic(Animator* animator);
    static void AvatarWriteStepStatic(Animator* animator);
    void FKStep();
    void AvatarIKAndEndStep();
    void AvatarWriteStep();
    void ApplyOnAnimatorIK(int layerIndex);
    // The evaluated pose in global space, or a temporary one from the default pose that *toFree names; null
    // without an output pose.
    talvine::skeleton::SkeletonPose* GetGlobalSpaceSkeletonPose(talvine::skeleton::SkeletonPose** toFree) const;
    void FreeGlobalSpaceSkeletonPose(talvine::skeleton::SkeletonPose* pose) const;
    void FireAnimationEvents();
    bool FireBehaviours(unsigned int messages);
    void ApplyOnAnimatorMove();
    void ApplyBuiltinRootMotion();

    // The controller workspace's flags of the retarget-IK-write half.
    enum WorkspaceFlag
    {
        kFirstIKPassFlag = 0,
        kIKPendingFlag = 1,
        kWritePendingFlag = 2
    };

    // Stored fields.
    PPtr<Avatar> GetAvatarReference() const { return m_Avatar; }
    void SetAvatar(PPtr<Avatar> avatar) { m_Avatar = avatar; }
    PPtr<RuntimeAnimatorController> GetControllerReference() const { return m_Controller; }
    void SetController(PPtr<RuntimeAnimatorController> controller) { m_Controller = controller; }
    int GetCullingMode() const { return m_CullingMode; }
    void SetCullingMode(int mode) { m_CullingMode = mode; }
    int GetUpdateMode() const { return m_UpdateMode; }
    void SetUpdateMode(int mode) { m_UpdateMode = mode; }
    bool GetApplyRootMotion() const { return m_ApplyRootMotion; }
    void SetApplyRootMotion(bool value) { m_ApplyRootMotion = value; }
    bool GetLinearVelocityBlending() const { return m_LinearVelocityBlending; }
    void SetLinearVelocityBlending(bool value) { m_LinearVelocityBlending = value; }
    bool GetHasTransformHierarchy() const { return m_HasTransformHierarchy; }
    void SetHasTransformHierarchy(bool value) { m_HasTransformHierarchy = value; }
    bool GetAllowConstantClipSamplingOptimization() const { return m_AllowConstantClipSamplingOptimization; }
    void SetAllowConstantClipSamplingOptimization(bool value) { m_AllowConstantClipSamplingOptimization = value; }

    // Run-time state.
    int GetUpdateListIndex() const { return m_UpdateListIndex; }
    void SetUpdateListIndex(int index) { m_UpdateListIndex = index; }
    int GetFixedUpdateListIndex() const { return m_FixedUpdateListIndex; }
    void SetFixedUpdateListIndex(int index) { m_FixedUpdateListIndex = index; }
    bool IsVisible() const { return m_Visible; }
    const TalvineDataSet& GetEvaluationData() const { return m_EvaluationData; }
    talvine::memory::TalvineAllocator& GetEvaluationAllocator() { return m_EvaluationAllocator; }
    JobFence& GetSkeletonPoseFence() { return m_SkeletonPoseFence; }
    const Vector3f& GetDeltaPosition() const { return m_DeltaPosition; }
    const dynamic_array<Renderer*>& GetContainedRenderers() const { return m_ContainedRenderers; }
    bool HasMultiThreadedStateMachine() const { return m_HasMultiThreadedStateMachine; }
    const dynamic_array<AnimationClip*>& GetAnimationClipsCache() const { return m_AnimationClips; }
    const UserListNode& GetAvatarUser() const { return m_AvatarUser; }
    const UserListNode& GetControllerUser() const { return m_ControllerUser; }

private:
    // CreateObject's work: clears, then builds what the references allow.
    void BuildObject();
    Transform* GetOwnTransform() const;

    int32_t m_UpdateListIndex;
    int32_t m_FixedUpdateListIndex;
    bool m_Visible;
    int32_t m_CullingMode;
    int32_t m_UpdateMode;
    PPtr<Avatar> m_Avatar;
    PPtr<RuntimeAnimatorController> m_Controller;
    talvine::memory::TalvineAllocator m_EvaluationAllocator;
    TalvineDataSet m_EvaluationData;
    JobFence m_SkeletonPoseFence;
    Vector3f m_DeltaPosition;
    bool m_ApplyRootMotion;
    bool m_LinearVelocityBlending;
    dynamic_array<Renderer*> m_ContainedRenderers;
    StateMachineBehaviourVector m_StateMachineBehaviours;
    // Counts set-ups and clean-ups of the behaviour list, so that a set-up sees one that ran inside its scripts.
    uint32_t m_BehaviourListSerial = 0;
    bool m_HasMultiThreadedStateMachine;
    UserListNode m_AvatarUser;
    UserListNode m_ControllerUser;
    bool m_AllowConstantClipSamplingOptimization;
    bool m_HasTransformHierarchy;
    dynamic_array<AnimationClip*> m_AnimationClips;
    // A build that left the Animator unusable, and the controller and avatar it saw: Prepare does not build again
    // until the data is cleared or either reference resolves to another object.
    bool m_BuildFailed = false;
    const Object* m_FailedController = nullptr;
    const Object* m_FailedAvatar = nullptr;
};

template<class TransferFunction>
void Animator::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    transfer.Transfer(m_Avatar, "m_Avatar");
    transfer.Transfer(m_Controller, "m_Controller");
    transfer.Transfer(m_CullingMode, "m_CullingMode");
    transfer.Transfer(m_UpdateMode, "m_UpdateMode");
    transfer.Transfer(m_ApplyRootMotion, "m_ApplyRootMotion", (TransferMetaFlags)0x800000);
    transfer.Transfer(m_LinearVelocityBlending, "m_LinearVelocityBlending", (TransferMetaFlags)0x800000);
    transfer.Align();
    // Stored ahead of the sampling flag, unlike the member order.
    transfer.Transfer(m_HasTransformHierarchy, "m_HasTransformHierarchy", (TransferMetaFlags)0x800000);
    transfer.Transfer(m_AllowConstantClipSamplingOptimization, "m_AllowConstantClipSamplingOptimization");
    transfer.Align();
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        if (transfer.IsVersionSmallerOrEqual(2))
        {
            bool animatePhysics = false;
            transfer.Transfer(animatePhysics, "m_AnimatePhysics");
            m_UpdateMode = animatePhysics ? kUpdateAnimatePhysics : kUpdateNormal;
        }
    }
}

template<>
Animator::GetSetValueResult Animator::SetValue<bool>(uint32_t id, bool value);

void RegisterClass_Animator();
