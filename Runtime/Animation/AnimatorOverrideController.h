/*
 * Declares the clip replacement pair and the controller that applies such pairs to its base's
 * clips. Only the base reference and the pairs are serialised by this class; the bindings, the
 * link to the base and the clip cache are working state derived from them.
 */
#pragma once

// A controller that plays another controller's state machines with some of its clips replaced, and builds its own
// animation-set bindings from the resulting clip list.
#include "Runtime/Animation/RuntimeAnimatorController.h"
#include "Runtime/talvine/memory.h"

// Wherever the base's list holds m_OriginalClip, m_OverrideClip takes its place. If two pairs name
// the same original, the earlier one counts.
struct AnimationClipOverride
{
    PPtr<AnimationClip> m_OriginalClip;
    PPtr<AnimationClip> m_OverrideClip;

    static const char* GetTypeString() { return "AnimationClipOverride"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_OriginalClip, "m_OriginalClip");
        transfer.Transfer(m_OverrideClip, "m_OverrideClip");
    }
};

class AnimatorOverrideController : public RuntimeAnimatorController
{
    REGISTER_DERIVED_CLASS(AnimatorOverrideController, RuntimeAnimatorController)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef dynamic_array<AnimationClipOverride> AnimationClipOverrideVector;

    AnimatorOverrideController(MemLabelId label, ObjectCreationMode mode);
    ~AnimatorOverrideController() override;

    static void InitializeClass();

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    talvine::animation::ControllerConstant* GetAsset() override;
    KorvaEngine::Animation::AnimationSetBindings* GetAnimationSetBindings() override;
    const AnimationClipVector& GetAnimationClips() const override;
    KorvaStr StringFromID(uint32_t id) const override;
    const BehaviourVector& GetBehaviours() const override;
    const StateMachineBehaviourVectorDescription* GetStateMachineBehaviourVectorDescription() const override;
    bool HasMultiThreadedStateMachine() const override;
    talvine::animation::ControllerConstant* BuildCustomController(const AnimationClip& clip,
                                                                  talvine::memory::Allocator& allocator) const override;
    AnimationClipVector GetAnimationClipsToRegister() const override;
    // Drops the present bindings before making new ones, so pointers obtained from
    // GetAnimationSetBindings are invalid after this and after ClearAsset.
    void BuildAsset();
    void ClearAsset();

    PPtr<RuntimeAnimatorController> GetController() const { return m_Controller; }
    // Refuses (logs, keeps the old base) a base whose chain of bases leads back to this controller.
    void SetController(PPtr<RuntimeAnimatorController> controller);
    // Edits through this reference do not reach bindings that are already built; call ClearAsset
    // afterwards so that the next request uses the new pairs.
    AnimationClipOverrideVector& GetClips() { return m_Clips; }
    // Only looks, and does not start a build as GetAnimationSetBindings does.
    bool HasBindings() const { return m_AnimationSetBindings != nullptr; }

private:
    // Turns the stored reference into a pointer, which can be null, so users of the result have to
    // allow for that.
    RuntimeAnimatorController* GetBase() const { return m_Controller; }
    bool BaseChainReaches(const RuntimeAnimatorController* base) const;

    PPtr<RuntimeAnimatorController> m_Controller;
    AnimationClipOverrideVector m_Clips;
    // Owned by this controller and made with m_Allocator; null while not built.
    KorvaEngine::Animation::AnimationSetBindings* m_AnimationSetBindings;
    talvine::memory::TalvineAllocator m_Allocator;
    UserListNode m_BaseLink;
    // Mutable because the const GetAnimationClips refills it on each call.
    mutable AnimationClipVector m_ClipCache;
};

template<class TransferFunction>
void AnimatorOverrideController::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Controller, "m_Controller");
    transfer.Transfer(m_Clips, "m_Clips");
}

void RegisterClass_AnimatorOverrideController();
