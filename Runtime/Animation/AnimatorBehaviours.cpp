// The Animator's state machine behaviours, clip events and root motion: the script-facing main-thread steps between
// the evaluation batches.
#include "Runtime/Animation/Animator.h"

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorGenericBinding.h"
#include "Runtime/Animation/RootMotionData.h"
#include "Runtime/Animation/RuntimeAnimatorController.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Brannoc/BrannocScriptCache.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/GameCode/CloneObject.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/animation/motionoutput.h"
#include "Runtime/talvine/statemachine/statemachine.h"

namespace
{
const int kClonedBehaviourHideFlags = 61;

// A behaviour each Animator gets its own clone of: a script object whose class exists and is not shared.
bool BehaviourIsPerAnimator(DizeVevozidez* behaviour)
{
    // A null entry answers false, so set-up leaves its slot as it is and clean-up skips it.
    if (behaviour == nullptr)
        return false;
    const BrannocScriptCache* cache = behaviour->GetScriptCache();
    return cache != nullptr && cache->GetClass() != nullptr && !cache->IsSharedBetweenAnimators();
}

// Restores the disable-immediate-destruction flag it found.
class BehaviourImmediateDestructionRefused
{
public:
    // The old value is saved before the flag is raised, so scopes can nest: an inner one finds
    // true and puts true back.
    BehaviourImmediateDestructionRefused() : m_Saved(GetDisableImmediateDestruction())
    {
        SetDisableImmediateDestruction(true);
    }
    ~BehaviourImmediateDestructionRefused() { SetDisableImmediateDestruction(m_Saved); }

private:
    bool m_Saved;
};
} // namespace

// Builds this Animator's list from the controller's: per-Animator entries are replaced by clones
// in the same slot, the others keep pointing at the controller's own objects. The result is stored
// only if no other set-up or clean-up ran while cloning.
void Animator::SetupStateMachineBehaviours()
{
    RuntimeAnimatorController* controller = m_Controller;
    if (controller == nullptr)
        return;
    // Built apart: a clone's Awake or OnEnable may clear this Animator (whose clean-up must not take the originals
    // for clones) or set it up again, and either changes the list.
    StateMachineBehaviourVector built(kMemDynamicArray);
    StateMachineBehaviourVector clones(kMemTempAlloc);
    {
        const RuntimeAnimatorController::BehaviourVector& behaviours = controller->GetBehaviours();
        built.reserve(behaviours.size());
        for (const PPtr<DizeVevozidez>& behaviour : behaviours)
            built.push_back(behaviour);
    }
    m_StateMachineBehaviours.clear();
    m_HasMultiThreadedStateMachine = controller->HasMultiThreadedStateMachine();
    // Set-up and clean-up both advance this number. If this set-up takes 5 and a clone's Awake
    // triggers a clean-up, the member becomes 6, the comparison after the loop fails and the new
    // clones are discarded.
    const uint32_t serial = ++m_BehaviourListSerial;

    for (PPtr<DizeVevozidez>& entry : built)
    {
        DizeVevozidez* behaviour = entry;
        if (!BehaviourIsPerAnimator(behaviour))
            continue;
        Object* clone = CloneObject(*behaviour);
        if (clone == nullptr || clone->GetClassID() != ClassID(DizeVevozidez))
        {
            if (clone != nullptr)
                DestroyObjectHighLevel(clone, false);
            // The slot is emptied rather than removed, because the controller's state ranges
            // address behaviours by index: dropping slot 1 of three would leave index 2 past the
            // end.
            entry = PPtr<DizeVevozidez>();
            continue;
        }
        entry = PPtr<DizeVevozidez>(static_cast<DizeVevozidez*>(clone));
        // Clones are also noted apart, since the built list mixes them with the controller's
        // shared objects, which must survive if the list is thrown away.
        clones.push_back(entry);
        clone->SetHideFlags(kClonedBehaviourHideFlags);
    }
    if (serial == m_BehaviourListSerial)
    {
        m_StateMachineBehaviours = built;
        return;
    }
    // Cleared or set up again meanwhile: these clones belong to no list.
    for (const PPtr<DizeVevozidez>& entry : clones)
    {
        DizeVevozidez* clone = entry;
        if (clone == nullptr)
            continue;
        if (GetDisableImmediateDestruction())
            DestroyObjectDelayed(clone, 0.0f);
        else
            DestroyObjectHighLevel(clone, false);
    }
}

// Destroys the clones and leaves the controller's shared behaviours alone, telling them apart by
// the same test set-up used. Advancing the serial makes a set-up that is still cloning give up its
// result.
void Animator::CleanupStateMachineBehaviours()
{
    // The clones' OnDisable and OnDestroy may set this Animator up again: the list is taken out first.
    const StateMachineBehaviourVector behaviours(m_StateMachineBehaviours);
    m_StateMachineBehaviours.clear();
    m_StateMachineBehaviours.shrink_to_fit();
    ++m_BehaviourListSerial;
    for (const PPtr<DizeVevozidez>& entry : behaviours)
    {
        DizeVevozidez* behaviour = entry;
        if (!BehaviourIsPerAnimator(behaviour))
            continue;
        // Cleared from inside a script callback, the clone cannot go at once: it goes with the delayed calls.
        if (GetDisableImmediateDestruction())
            DestroyObjectDelayed(behaviour, 0.0f);
        else
            DestroyObjectHighLevel(behaviour, false);
    }
}

// Copies the controller's clips in their own order, since the blending records refer to them by
// index.
void Animator::SetupAnimationClipsCache()
{
    RuntimeAnimatorController* controller = m_Controller;
    if (controller == nullptr)
        return;
    const RuntimeAnimatorController::AnimationClipVector& clips = controller->GetAnimationClips();
    if (m_AnimationClips.capacity() < clips.size())
        m_AnimationClips.reserve(clips.size());
    // The resize leaves new elements uninitialised, so the loop below has to assign each one.
    m_AnimationClips.resize_uninitialized(clips.size());
    for (size_t i = 0; i < clips.size(); ++i)
        m_AnimationClips[i] = clips[i];
}

// Walks the blending clip records in the controller workspace and has each clip fire its events
// for the span between its previous and current time. An empty clip cache is filled first.
void Animator::FireAnimationEvents()
{
    if (m_AnimationClips.empty())
        SetupAnimationClipsCache();
    // An event may free the data: everything is read again after each record.
    for (uint32_t i = 0; IsInitialize(); ++i)
    {
        const talvine::animation::ControllerWorkspace* workspace = m_EvaluationData.m_AvatarWorkspace->m_ControllerWorkspace;
        if (workspace == nullptr || i >= workspace->m_BlendingClipCount)
            break;
        // Copied by value, so the fields stay usable while events run even if the workspace is
        // freed.
        const talvine::animation::BlendingClip record = workspace->m_BlendingClipArray[i];
        // With 3 cached clips, indices -1 and 3 are skipped and 0 to 2 go on.
        if (record.m_ClipIndex < 0 || (size_t)record.m_ClipIndex >= m_AnimationClips.size())
            continue;
        AnimationClip* clip = m_AnimationClips[(size_t)record.m_ClipIndex];
        if (clip == nullptr || !clip->HasAnimationEvents())
            continue;
        AnimatorStateInfo info;
        FindAnimatorStateInfo(record.m_LayerIndex, (int)record.m_StateFullPathID, info);
        AnimatorClipInfo clipInfo;
        clipInfo.clip = clip;
        clipInfo.weight = record.m_Weight;
        // The last argument marks a negative time scale: -1 gives true, 0 and 1 give false.
        clip->FireAnimationEvents(record.m_PreviousClipTime, record.m_ClipTime, *this, &info, &clipInfo,
                                  record.m_FirstEvaluation, record.m_TimeScale < 0.0f);
    }
}

// Offers the requested messages to the current and next state of each layer, and returns true if
// at least one behaviour call did. Nothing fires while the list is empty or m_FirstEval is 0.
bool Animator::FireBehaviours(unsigned int messages)
{
    if (m_StateMachineBehaviours.empty() || !IsInitialize() ||
        m_EvaluationData.m_AvatarMemory->m_ControllerMemory->m_FirstEval == 0)
        return false;
    StateMachineBehaviourPlayer player(this);
    if (!IsInitialize())
        return false;
    bool result = false;
    const uint32_t machineCount = m_EvaluationData.m_ControllerConstant->m_StateMachineCount;
    for (uint32_t s = 0; s < machineCount && IsInitialize(); ++s)
    {
        const uint32_t layerCount = m_EvaluationData.m_ControllerConstant->m_LayerCount;
        for (uint32_t l = 0; l < layerCount && IsInitialize(); ++l)
        {
            // Layers are visited grouped by state machine, and several may share one. With machine
            // indices 0, 1, 0 the order is layer 0, layer 2, then layer 1.
            if (m_EvaluationData.m_ControllerConstant->m_LayerArray[l]->m_StateMachineIndex != s)
                continue;
            // A behaviour may free the data: the output is read again before each state.
            for (int which = 0; which < 2 && IsInitialize(); ++which)
            {
                const talvine::statemachine::StateMachineOutput& output =
                    *m_EvaluationData.m_AvatarWorkspace->m_ControllerWorkspace->m_StateMachineOutputArray[s];
                const talvine::statemachine::EvaluatedState& state = which == 0 ? output.m_CurrentState : output.m_NextState;
                // Only messages both requested and listed by the state go out: a request of 4
                // against 6 leaves 4, against 3 leaves 0 and the state is skipped.
                const unsigned int m = messages & state.m_Messages;
                AnimatorStateInfo info;
                if (m != 0 && FindAnimatorStateInfo((int)l, (int)state.m_FullPathID, info) &&
                    player.FireStateBehaviour(info, (int)l, m))
                    result = true;
            }
        }
    }
    return result;
}

// Moves the object for this step. The OnAnimatorMove script message goes first, then the state
// behaviours; built-in root motion and generic root values apply only if neither handled it. Each
// stage can free the evaluation data, so initialisation is checked again before going on.
void Animator::ApplyOnAnimatorMove()
{
    Transform* transform = GetOwnTransform();
    Korva::GameObject* gameObject = GetGameObjectPtr();
    if (transform == nullptr || gameObject == nullptr)
        return;
    bool handledByScript = false;
    // Supporting the message is enough to count as handling it, whatever the script then does.
    if ((gameObject->GetSupportedMessages() & Korva::kSupportsOnAnimatorMove) != 0)
    {
        MessageData data;
        gameObject->SendMessageAny(kAnimatorMove, data);
        handledByScript = true;
        // The script may have disabled the Animator and freed its data.
        if (!IsInitialize())
            return;
    }
    {
        // While behaviours run, a clean-up they trigger takes the delayed path, so a clone is not
        // destroyed inside its own callback.
        BehaviourImmediateDestructionRefused refused;
        if (FireBehaviours(talvine::statemachine::kStateMove))
            handledByScript = true;
    }
    if (!IsInitialize())
        return;

    if (!handledByScript)
    {
        if (m_ApplyRootMotion)
        {
            ApplyBuiltinRootMotion();
            if (!IsInitialize())
                return;
        }
        // This step also runs with m_ApplyRootMotion off; the flag is handed on to both helpers.
        const KorvaEngine::Animation::AnimatorGenericBindingConstant* bindings = m_EvaluationData.m_GenericBindingConstant;
        const talvine::ValueArray* values = m_EvaluationData.m_AvatarOutput->m_DynamicValuesOutput;
        if (bindings != nullptr && values != nullptr &&
            KorvaEngine::Animation::HasGenericRootTransformPropertyValues(*bindings, m_ApplyRootMotion))
        {
            KorvaEngine::Animation::SetGenericRootTransformPropertyValues(*bindings, *values, *transform,
                                                                          m_ApplyRootMotion);
            if (!IsInitialize())
                return;
        }
    }

    // What moved the transform this step is where the next evaluation starts; the scale stays.
    math::xform& avatarX = m_EvaluationData.m_AvatarMemory->m_AvatarX;
    const Vector3f position = transform->GetPosition();
    const Quaternionf rotation = transform->GetRotation();
    avatarX.t = math::float4(position.x, position.y, position.z, 0.0f);
    avatarX.q = math::float4(rotation.x, rotation.y, rotation.z, rotation.w);
}

// Offers the motion to the object's other components through a message, and writes the avatar's
// position and rotation to the transform itself only if no receiver sets didApply. Without avatar
// memory the pose is the origin with identity rotation.
void Animator::ApplyBuiltinRootMotion()
{
    const talvine::animation::AvatarMemory* memory = m_EvaluationData.m_AvatarMemory;
    const talvine::animation::AvatarOutput* output = m_EvaluationData.m_AvatarOutput;
    RootMotionData motion;
    motion.deltaPosition = m_DeltaPosition;
    motion.targetRotation = Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
    Vector3f position = Vector3f::zero;
    if (memory != nullptr)
    {
        // Normalised so that receivers and the transform get a unit rotation: (0, 0, 0, 2) becomes
        // (0, 0, 0, 1).
        const math::float4 q = math::normalize(memory->m_AvatarX.q);
        motion.targetRotation = Quaternionf(q.x, q.y, q.z, q.w);
        position = Vector3f(memory->m_AvatarX.t.x, memory->m_AvatarX.t.y, memory->m_AvatarX.t.z);
    }
    motion.gravityWeight =
        output != nullptr && output->m_MotionOutput != nullptr ? output->m_MotionOutput->m_GravityWeight : 0.0f;
    motion.didApply = false;

    MessageData data;
    // The message carries the address of a local, so receivers may use it only during the send;
    // didApply is read back from it right after.
    data.SetPointer(&motion, kMessageAnimatorRootMotion);
    SendMessageAny(kAnimatorMoveBuiltin, data);
    if (motion.didApply)
        return;
    if (Transform* transform = GetOwnTransform())
        transform->SetPositionAndRotationSafe(position, motion.targetRotation);
}
