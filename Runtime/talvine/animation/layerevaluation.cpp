/*
 * Advances a controller's state machines and turns the states they report into one avatar pose
 * with root motion. EvaluateAvatarSM steps the machines and leaves their outputs in the controller
 * workspace; EvaluateAvatarLayers reads those outputs, so it needs them filled first. For each
 * layer, EvaluateOneLayer samples the clips of the current and next state into workspace slots,
 * blends the slots, and stores the blend in controller memory for later frames. The layer result
 * is then merged over the layers below it, with value masks recording what has been written. One
 * set of slots, masks and scratch poses serves all layers, so a layer must be merged before the
 * next one is evaluated.
 */
#include "Runtime/talvine/animation/layerevaluation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/talvine/animation/clip.h"
#include "Runtime/talvine/statemachine/statemachine.h"

namespace talvine
{
namespace animation
{
namespace layereval_detail
{
// Which kinds of output an avatar needs. The three flags are derived together so that sampling,
// restoring and merging a layer agree on which buffers take part.
struct LayerEvalFlags
{
    bool humanoid;
    bool needsMotion;
    bool rootMotionOnly;
};

// A humanoid needs motion in every case. Another avatar needs it when it has a root-motion bone or
// when bit 0 of the set's flags is set. rootMotionOnly marks that second group, so it is never
// true together with humanoid. A null avatar or set is tolerated here.
LayerEvalFlags GetLayerEvalFlags(const AvatarConstant* avatar, const AnimationSet* set)
{
    LayerEvalFlags flags;
    flags.humanoid = IsHumanAvatar(avatar);
    flags.needsMotion = flags.humanoid || (avatar != nullptr && avatar->m_RootMotionBoneIndex != -1)
        || (set != nullptr && (set->m_Flags & 1u) != 0);
    flags.rootMotionOnly = flags.needsMotion && !flags.humanoid;
    return flags;
}

const LayerConstant* GetLayer(const ControllerConstant* controller, uint32_t layerIndex)
{
    if (controller == nullptr || layerIndex >= controller->m_LayerCount)
        return nullptr;
    return controller->m_LayerArray[layerIndex].Get();
}

// True when one slot carries the whole weight, within 0.000001. The blend functions then copy the
// slot instead of running a weighted blend, so a weight such as 0.9999999 from float rounding
// still takes the short path.
bool SingleFullSlot(uint32_t count, const float* weights)
{
    return count == 1 && std::fabs(weights[0] - 1.0f) <= 0.000001f;
}

const int32_t kUnboundCurve = -1;

// The curve index of value i, or -1.
int32_t BoundCurve(const int16_t* indices, uint32_t i)
{
    // A missing index table and any negative entry both come out as kUnboundCurve, so callers need
    // only one comparison.
    const int32_t k = indices != nullptr ? int32_t(indices[i]) : kUnboundCurve;
    return k >= 0 ? k : kUnboundCurve;
}

// Integer value of a curve through the bindings' table: the curve holds an entry number; anything that is not one
// (negative, not finite, outside the table) counts as unbound.
bool IntegerFromCurve(float curveValue, const ClipBindings& bindings, int32_t stride, int32_t& value)
{
    // These range checks must come before the cast: converting a NaN, a negative value below -1 or
    // a value of 2^32 and above to uint32_t is undefined in C++.
    if (!std::isfinite(curveValue) || curveValue < 0.0f || curveValue >= 4294967296.0f || stride <= 0
        || bindings.m_IntegerRemap == nullptr)
        return false;
    // The product is taken in 64 bits so a large entry number cannot wrap back into the table.
    // With stride 4, a curve value of 3.0 gives offset 12 and needs a table of at least 16 bytes.
    // The memcpy avoids any alignment demand on the table.
    const uint64_t offset = uint64_t(uint32_t(curveValue)) * uint64_t(stride);
    if (offset + sizeof(int32_t) > bindings.m_IntegerRemapSize)
        return false;
    std::memcpy(&value, bindings.m_IntegerRemap + offset, sizeof(int32_t));
    return true;
}

// A missing mask array or an index past the mask's count reads as false, so a mask shorter than
// its value array leaves the extra values out.
bool MaskEntry(const OffsetPtr<bool>& mask, uint32_t count, uint32_t i)
{
    return !mask.IsNull() && i < count && mask[i];
}
} // namespace layereval_detail

// Steps each state machine once for all the layers that share it, then clears the triggers the
// machines consumed. Layers are matched to a machine by index, and each contributes a timing
// weight for its motion set. The machine outputs stay in the workspace for EvaluateAvatarLayers.
void EvaluateAvatarSM(const AvatarConstant* avatar, const AvatarInput* input, AvatarOutput* output,
    AvatarMemory* memory, AvatarWorkspace* workspace, const ControllerConstant* controller, const AnimationSet* set)
{
    (void)avatar;
    (void)output;
    if (controller == nullptr || input == nullptr || memory == nullptr || workspace == nullptr || set == nullptr)
        return;
    ControllerMemory* controllerMemory = memory->m_ControllerMemory.Get();
    ControllerWorkspace* controllerWorkspace = workspace->m_ControllerWorkspace;
    if (controllerMemory == nullptr || controllerWorkspace == nullptr)
        return;

    workspace->m_IKOnFeet = false;
    // The flags collect trigger use across all machines of this pass, so they are cleared once
    // here and not inside the machine loop.
    for (uint32_t i = 0; i < controllerWorkspace->m_TriggerResetFlagCount; ++i)
        controllerWorkspace->m_TriggerResetFlags[i] = false;

    const uint32_t machineCount = std::min(controller->m_StateMachineCount,
        std::min(controllerMemory->m_StateMachineCount, controllerWorkspace->m_StateMachineCount));
    for (uint32_t i = 0; i < machineCount; ++i)
    {
        statemachine::StateMachineInput machineInput;
        // The timing weights live in one array shared by all machines. Clearing it for each
        // machine keeps the previous machine's layers from influencing this one, and a motion set
        // without a layer stays at 0.
        for (uint32_t m = 0; m < controllerWorkspace->m_MotionSetCount; ++m)
            controllerWorkspace->m_MotionSetTimingWeights[m] = 0.0f;
        for (uint32_t l = 0; l < controller->m_LayerCount; ++l)
        {
            const LayerConstant* layer = controller->m_LayerArray[l].Get();
            if (layer == nullptr || layer->m_StateMachineIndex != i)
                continue;
            const uint32_t motionSet = layer->m_StateMachineMotionSetIndex;
            if (motionSet >= controllerWorkspace->m_MotionSetCount)
                continue;
            if (motionSet == 0)
            {
                // Motion set 0 has full timing weight whatever its layer weight is. Its layer also
                // supplies the requested state change, since requests are stored per layer while
                // the machine takes one.
                controllerWorkspace->m_MotionSetTimingWeights[0] = 1.0f;
                if (input->m_GotoStateRequests != nullptr)
                    machineInput.m_GotoStateRequest = &input->m_GotoStateRequests[l];
            }
            else
            {
                // A synced layer pulls on the state's timing only if it is marked to do so, and
                // then in proportion to its current layer weight. At weight 0.3 its motion set
                // counts 0.3 against the 1.0 of set 0.
                controllerWorkspace->m_MotionSetTimingWeights[motionSet] =
                    layer->m_SyncedLayerAffectsTiming ? controllerMemory->m_LayerWeights[l] : 0.0f;
            }
        }
        machineInput.m_DeltaTime = input->m_DeltaTime;
        machineInput.m_ParameterValues = controllerMemory->m_Values.Get();
        machineInput.m_MotionSetTimingWeights = controllerWorkspace->m_MotionSetTimingWeights;
        machineInput.m_FirstEvaluation = int(controllerMemory->m_FirstEval);
        machineInput.m_BehaviourPlayer = input->m_BehaviourPlayer;

        statemachine::StateMachineWorkspace* machineWorkspace = controllerWorkspace->m_StateMachineWorkspaceArray[i];
        machineWorkspace->m_ValueConstant = controller->m_Values.Get();
        machineWorkspace->m_TriggerResetFlags = controllerWorkspace->m_TriggerResetFlags;
        statemachine::StateMachineOutput* machineOutput = controllerWorkspace->m_StateMachineOutputArray[i];
        statemachine::EvaluateStateMachine(controller->m_StateMachineArray[i].Get(), machineInput, machineOutput,
            controllerMemory->m_StateMachineMemory[i].Get(), machineWorkspace, *set);

        // This check comes after the machine has run. When it holds, the whole pass ends here:
        // later machines are not stepped and the trigger reset below is skipped.
        if (statemachine::IsDisabled(machineInput))
            return;
        if (machineOutput->m_CurrentState.m_IKOnFeet || machineOutput->m_NextState.m_IKOnFeet)
            workspace->m_IKOnFeet = true;
    }

    ValueArray* parameters = controllerMemory->m_Values.Get();
    if (parameters == nullptr || parameters->m_BoolValues.IsNull())
        return;
    // Flags and bool parameters share one index. The reset happens after the last machine, so a
    // trigger flagged by one machine is not cleared by this function while others are still to
    // run.
    const uint32_t resetCount = std::min(controllerWorkspace->m_TriggerResetFlagCount, parameters->m_BoolCount);
    for (uint32_t i = 0; i < resetCount; ++i)
        if (controllerWorkspace->m_TriggerResetFlags[i])
            parameters->m_BoolValues[i] = false;
}

// Spreads the flat curve output over typed values. Each value's binding gives the index of its
// first curve: a position with index 6 reads curves 6, 7 and 8. Unbound values take the given
// defaults, and unboundMask decides whether those count as written. The caller passes true when
// the defaults are the layer's last result, so that held values survive the merge.
void ValuesFromClip(const ValueArray* defaults, const ClipMuscleConstant& clip, const ClipOutput& clipOutput,
    const ClipBindings& bindings, int32_t integerStride, ValueArray* values, ValueArrayMask* mask, bool unboundMask)
{
    (void)clip;
    using layereval_detail::BoundCurve;
    if (defaults == nullptr || values == nullptr || mask == nullptr || clipOutput.m_Values == nullptr)
        return;
    const float* c = clipOutput.m_Values;

    for (uint32_t i = 0; i < values->m_PositionCount; ++i)
    {
        const int32_t k = BoundCurve(bindings.m_PositionIndex, i);
        const bool bound = k != layereval_detail::kUnboundCurve;
        // The fourth component is not animated for positions and scales. It is set to 0 here and
        // to 1 for scales below, and DeltasFromClip uses the same constants so that the sets can
        // be subtracted.
        values->m_PositionValues[i] =
            bound ? math::float4(c[k], c[k + 1], c[k + 2], 0.0f) : defaults->m_PositionValues[i];
        mask->m_PositionValues[i] = bound ? true : unboundMask;
    }
    for (uint32_t i = 0; i < values->m_QuaternionCount; ++i)
    {
        const int32_t k = BoundCurve(bindings.m_QuaternionIndex, i);
        const bool bound = k != layereval_detail::kUnboundCurve;
        values->m_QuaternionValues[i] =
            bound ? math::float4(c[k], c[k + 1], c[k + 2], c[k + 3]) : defaults->m_QuaternionValues[i];
        mask->m_QuaternionValues[i] = bound ? true : unboundMask;
    }
    for (uint32_t i = 0; i < values->m_ScaleCount; ++i)
    {
        const int32_t k = BoundCurve(bindings.m_ScaleIndex, i);
        const bool bound = k != layereval_detail::kUnboundCurve;
        values->m_ScaleValues[i] = bound ? math::float4(c[k], c[k + 1], c[k + 2], 1.0f) : defaults->m_ScaleValues[i];
        mask->m_ScaleValues[i] = bound ? true : unboundMask;
    }
    for (uint32_t i = 0; i < values->m_FloatCount; ++i)
    {
        const int32_t k = BoundCurve(bindings.m_FloatIndex, i);
        const bool bound = k != layereval_detail::kUnboundCurve;
        values->m_FloatValues[i] = bound ? c[k] : defaults->m_FloatValues[i];
        mask->m_FloatValues[i] = bound ? true : unboundMask;
    }
    for (uint32_t i = 0; i < values->m_IntCount; ++i)
    {
        const int32_t k = BoundCurve(bindings.m_IntIndex, i);
        int32_t value = 0;
        // An integer is bound only if its curve also yields a valid table entry. Otherwise it
        // falls back to the default like a value without a curve.
        const bool bound = k != layereval_detail::kUnboundCurve
            && layereval_detail::IntegerFromCurve(c[k], bindings, integerStride, value);
        values->m_IntValues[i] = bound ? value : defaults->m_IntValues[i];
        mask->m_IntValues[i] = bound ? true : unboundMask;
    }
}

// Fetches the clip's first and last values for the entries the mask selects, using the same
// bindings as ValuesFromClip. It has to run after ValuesFromClip, which fills that mask. The
// results serve as additive reference and as the two ends for loop blending.
void DeltasFromClip(const ClipMuscleConstant& clip, const ClipBindings& bindings, const ValueArrayMask* mask,
    ValueArray* start, ValueArray* stop)
{
    using layereval_detail::BoundCurve;
    using layereval_detail::MaskEntry;
    const ValueDelta* d = clip.m_ValueArrayDelta.Get();
    if (mask == nullptr || start == nullptr || stop == nullptr || d == nullptr)
        return;
    // Held in 64 bits so that the sum of index and run length in the check below cannot overflow.
    // With 10 deltas, a position at index 7 uses 7 to 9 and fits, while a quaternion there would
    // need index 10 and is skipped.
    const int64_t deltaCount = clip.m_ValueArrayDeltaCount;
    // A curve run that does not fit the stored deltas is skipped.
    auto fits = [deltaCount](int32_t k, int32_t n) { return k >= 0 && int64_t(k) + n <= deltaCount; };

    for (uint32_t i = 0; i < start->m_PositionCount; ++i)
    {
        const int32_t k = BoundCurve(bindings.m_PositionIndex, i);
        if (!MaskEntry(mask->m_PositionValues, mask->m_PositionCount, i) || !fits(k, 3))
            continue;
        start->m_PositionValues[i] = math::float4(d[k].m_Start, d[k + 1].m_Start, d[k + 2].m_Start, 0.0f);
        stop->m_PositionValues[i] = math::float4(d[k].m_Stop, d[k + 1].m_Stop, d[k + 2].m_Stop, 0.0f);
    }
    for (uint32_t i = 0; i < start->m_QuaternionCount; ++i)
    {
        const int32_t k = BoundCurve(bindings.m_QuaternionIndex, i);
        if (!MaskEntry(mask->m_QuaternionValues, mask->m_QuaternionCount, i) || !fits(k, 4))
            continue;
        start->m_QuaternionValues[i] =
            math::float4(d[k].m_Start, d[k + 1].m_Start, d[k + 2].m_Start, d[k + 3].m_Start);
        stop->m_QuaternionValues[i] = math::float4(d[k].m_Stop, d[k + 1].m_Stop, d[k + 2].m_Stop, d[k + 3].m_Stop);
    }
    for (uint32_t i = 0; i < start->m_ScaleCount; ++i)
    {
        const int32_t k = BoundCurve(bindings.m_ScaleIndex, i);
        if (!MaskEntry(mask->m_ScaleValues, mask->m_ScaleCount, i) || !fits(k, 3))
            continue;
        start->m_ScaleValues[i] = math::float4(d[k].m_Start, d[k + 1].m_Start, d[k + 2].m_Start, 1.0f);
        stop->m_ScaleValues[i] = math::float4(d[k].m_Stop, d[k + 1].m_Stop, d[k + 2].m_Stop, 1.0f);
    }
    for (uint32_t i = 0; i < start->m_FloatCount; ++i)
    {
        const int32_t k = BoundCurve(bindings.m_FloatIndex, i);
        if (!MaskEntry(mask->m_FloatValues, mask->m_FloatCount, i) || !fits(k, 1))
            continue;
        start->m_FloatValues[i] = d[k].m_Start;
        stop->m_FloatValues[i] = d[k].m_Stop;
    }
}

// Blends a layer's sampled values and refreshes the layer's remembered result. The return value
// tells the caller where the result is: true means it already sits in the avatar output and was
// not copied to result.
bool BlendDynamicStates(const ValueArray* defaults, const ValueArrayMask* layerMask, ValueArray* const* slotValues,
    const float* weights, uint32_t count, ValueArray* result, ValueArray* memoryValues, ValueArrayMask* memoryMask,
    AvatarOutput* output, bool additive)
{
    bool inOutput = false;
    if (layereval_detail::SingleFullSlot(count, weights))
    {
        // With an output given, slot 0 was sampled straight into the output's values, so the
        // single-clip case needs no copy at all.
        if (output != nullptr)
            inOutput = true;
        else
            ValueArrayCopy(slotValues[0], result, layerMask);
    }
    else if (count > 0)
    {
        // Slots of an additive layer hold differences from a reference, so no defaults are handed
        // to the blend for them.
        ValueArrayBlend(additive ? nullptr : defaults, result, slotValues, weights, count, layerMask);
    }
    else
    {
        ValueArrayCopy(defaults, result, layerMask);
    }

    if (memoryValues != nullptr)
    {
        // The two copies complement each other: entries outside the layer mask get defaults,
        // entries inside it get this frame's result. The remembered array is therefore complete,
        // which is why its mask can be set to true throughout. A later restore then treats each of
        // its values as written.
        ValueArrayCopyInverseMask(defaults, memoryValues, layerMask);
        ValueArrayCopy(inOutput ? output->m_DynamicValuesOutput : result, memoryValues, layerMask);
        if (memoryMask != nullptr)
            SetValueMask(memoryMask, true);
    }
    return inOutput;
}

// Same scheme as BlendDynamicStates for root motion: copy a single full slot, otherwise blend by
// weight, then keep a copy in controller memory. That copy is what RestoreBlendNode reads when a
// state holds its last result or a transition was interrupted.
void BlendMotionStates(MotionOutput* const* slotMotions, const float* weights, uint32_t count, MotionOutput* result,
    MotionOutput* memoryResult, bool rootMotionOnly, bool humanoid, const human::HumanPoseMask& bodyMask)
{
    if (result == nullptr)
        return;
    if (layereval_detail::SingleFullSlot(count, weights))
        MotionOutputCopy(result, slotMotions[0], rootMotionOnly, humanoid, bodyMask);
    else if (count > 0)
        MotionOutputBlend(result, slotMotions, weights, count, rootMotionOnly, humanoid, bodyMask);
    if (memoryResult != nullptr)
        MotionOutputCopy(memoryResult, result, rootMotionOnly, humanoid, bodyMask);
}

// The human-pose counterpart of BlendMotionStates. The weights are the same slot weights, so
// values, motion and pose of a layer stay in step.
void BlendHumanStates(human::HumanPose* const* slotPoses, const float* weights, uint32_t count,
    human::HumanPose* result, human::HumanPose* memoryResult)
{
    if (result == nullptr)
        return;
    if (layereval_detail::SingleFullSlot(count, weights))
        human::HumanPoseCopy(result, slotPoses[0], false);
    else if (count > 0)
        human::HumanPoseBlend(result, slotPoses, weights, count);
    if (memoryResult != nullptr)
        human::HumanPoseCopy(memoryResult, result, false);
}

// Layer 0 replaces the accumulated motion outright, without regard to weight or mask. Higher
// layers contribute only as override layers with positive weight; additive layers leave the
// avatar's motion unchanged.
void AddMotionLayer(const MotionOutput* layerMotion, uint32_t layerIndex, float weight, bool additive,
    MotionOutput* output, bool layerAffectsRoot, bool humanoid, const human::HumanPoseMask& bodyMask)
{
    if (layerMotion == nullptr || output == nullptr)
        return;
    if (layerIndex == 0)
        *output = *layerMotion;
    else if (weight > 0.0f && !additive)
        MotionAddOverrideLayer(output, layerMotion, weight, layerAffectsRoot, humanoid, bodyMask);
}

// Maintains two poses. The output receives each layer, while the base output receives layer 0 and,
// above it, only layers whose mask includes the root.
void AddHumanLayer(const human::Human* human, const human::HumanPose* layerPose, const human::HumanPoseMask& bodyMask,
    uint32_t layerIndex, float weight, bool additive, human::HumanPose* output, human::HumanPose* baseOutput)
{
    if (layerPose == nullptr || output == nullptr || baseOutput == nullptr)
        return;
    if (layerIndex == 0)
    {
        human::HumanPoseCopy(baseOutput, layerPose, bodyMask);
        human::HumanPoseCopy(output, layerPose, bodyMask);
        return;
    }
    // Written as a negated comparison so that a NaN weight is rejected along with zero and
    // negative ones.
    if (!(weight > 0.0f))
        return;
    human::HumanPoseMask mask = bodyMask; // the layer's constant stays as stored
    // A humanoid without a mapped hand drops that hand from the mask, so the layer cannot write to
    // it. With no human description both hands are dropped.
    if (human == nullptr || !human->m_HasLeftHand)
        mask.set(human::kMaskLeftHand, false);
    if (human == nullptr || !human->m_HasRightHand)
        mask.set(human::kMaskRightHand, false);
    if (additive)
        human::HumanPoseAddAdditiveLayer(output, layerPose, weight, mask);
    else
        human::HumanPoseAddOverrideLayer(output, layerPose, weight, mask);
    if (mask.test(human::kMaskRootIndex))
    {
        if (additive)
            human::HumanPoseAddAdditiveLayer(baseOutput, layerPose, weight, mask);
        else
            human::HumanPoseAddOverrideLayer(baseOutput, layerPose, weight, mask);
    }
}

// Copies a whole layer result, used to freeze the last blend when a transition is interrupted.
// Mind the argument order: ValueArrayCopy takes the source first, while CopyValueMask,
// MotionOutputCopy and HumanPoseCopy take the destination first.
void BlendingStateCopy(const BlendingState<false>* source, BlendingState<false>* destination, bool rootMotionOnly,
    bool humanoid, const human::HumanPoseMask& bodyMask)
{
    if (source == nullptr || destination == nullptr)
        return;
    ValueArrayCopy(source->m_DynamicValuesBlending.Get(), destination->m_DynamicValuesBlending.Get());
    CopyValueMask(destination->m_DynamicValuesBlendingMask.Get(), source->m_DynamicValuesBlendingMask.Get());
    if (!source->m_MotionBlending.IsNull() && !destination->m_MotionBlending.IsNull())
        MotionOutputCopy(destination->m_MotionBlending.Get(), source->m_MotionBlending.Get(), rootMotionOnly, humanoid,
            bodyMask);
    if (humanoid && !source->m_HumanPoseBlending.IsNull() && !destination->m_HumanPoseBlending.IsNull())
        human::HumanPoseCopy(destination->m_HumanPoseBlending.Get(), source->m_HumanPoseBlending.Get(), false);
}

// Feeds a stored layer result into the slots as if it were one more sampled clip, so the ordinary
// blend can mix it with real clips. It takes the next free slot and advances clipCount; with no
// slot left it does nothing. The layer must exist, which both calling functions check beforehand.
void RestoreBlendNode(const BlendingState<false>* saved, const ControllerBindingConstant* binding,
    const AvatarInput* input, uint32_t layerIndex, uint32_t& clipCount, ControllerMemory* controllerMemory,
    AvatarWorkspace* workspace, AvatarOutput* output, float weight)
{
    (void)input;
    (void)controllerMemory;
    ControllerWorkspace* cws = workspace->m_ControllerWorkspace;
    BlendingState<true>* slots = cws->m_BlendingClipState;
    if (saved == nullptr || slots == nullptr || clipCount >= slots->m_Size)
        return;
    const layereval_detail::LayerEvalFlags flags =
        layereval_detail::GetLayerEvalFlags(binding->m_Avatar, binding->m_AnimationSet);
    const LayerConstant* layer = layereval_detail::GetLayer(binding->m_Controller, layerIndex);

    // Slot 0 of layer 0 is written to the avatar output, as in EvaluateBlendNode. EvaluateOneLayer
    // relies on both functions making the same choice when it blends.
    ValueArray* target = (output != nullptr && clipCount == 0) ? output->m_DynamicValuesOutput
                                                               : slots->m_DynamicValuesBlendingArray[clipCount];
    ValueArrayCopy(saved->m_DynamicValuesBlending.Get(), target);
    CopyValueMask(cws->m_ClipValueMask, saved->m_DynamicValuesBlendingMask.Get());
    if (flags.needsMotion && slots->m_MotionBlendingArray != nullptr && !saved->m_MotionBlending.IsNull())
        MotionOutputCopy(slots->m_MotionBlendingArray[clipCount], saved->m_MotionBlending.Get(), flags.rootMotionOnly,
            flags.humanoid, layer->m_BodyMask);
    if (flags.humanoid && slots->m_HumanPoseBlendingArray != nullptr && !saved->m_HumanPoseBlending.IsNull())
        human::HumanPoseCopy(slots->m_HumanPoseBlendingArray[clipCount], saved->m_HumanPoseBlending.Get(), false);
    // The layer mask grows by union, so a value counts as written if at least one slot of the
    // layer supplied it.
    OrValueMask(cws->m_LayerValueMask, cws->m_ClipValueMask);
    slots->m_BlendFactorArray[clipCount] = weight;
    ++clipCount;
}

// Moves root motion out of the root bone's values. The top node is set to the motion transform x,
// the bone is re-expressed under it so that its global placement stays put, and then the top node
// returns to identity. With translations only, top node at 0, bone at 5 and x at 3, the bone ends
// up at 2 and the remaining 3 is carried by the avatar's motion.
void AdjustPoseForMotion(const ControllerBindingConstant* binding, const math::xform& x, ValueArray* values,
    skeleton::SkeletonPose* localPose, skeleton::SkeletonPose* globalPose)
{
    const AvatarConstant* avatar = binding->m_Avatar;
    const skeleton::Skeleton* chain = avatar->m_RootMotionSkeleton.Get();
    if (chain == nullptr || chain->m_Count == 0 || localPose == nullptr || globalPose == nullptr || values == nullptr)
        return;
    const int32_t* index = avatar->m_RootMotionSkeletonIndexArray.Get();
    // The root-motion bone is the last node of this chain, and the index array maps chain nodes to
    // avatar nodes.
    const int32_t bone = int32_t(chain->m_Count) - 1;

    SkeletonPoseFromValue(chain, avatar->m_AvatarSkeletonPose.Get(), values, binding->m_SkeletonTQSMap, index,
        localPose, bone, 0);
    // Captures the bone's global transform as the clip placed it. This has to happen before x goes
    // into the top node.
    skeleton::SkeletonPoseComputeGlobal(chain, localPose, globalPose);
    localPose->m_X[0] = x;
    // Recomputes only the nodes above the bone, so its own global entry keeps the captured value.
    // For bone index 0 there is nothing above it, and bone - 1 would not be a usable range.
    if (avatar->m_RootMotionBoneIndex > 0)
        skeleton::SkeletonPoseComputeGlobal(chain, localPose, globalPose, bone - 1, 0);
    skeleton::SkeletonPoseComputeLocal(chain, globalPose, localPose, bone, bone);
    // The top node must be identity before the values are written back; otherwise the motion would
    // appear both in the pose and in the avatar's movement.
    localPose->m_X[0] = math::xform();
    ValueFromSkeletonPose(chain, localPose, binding->m_SkeletonTQSMap, index, values, bone, 0);
}

// Applies the same extraction to the clip's first, last and current values, each with its own
// motion transform. Loop blending compares these three sets, so they must be expressed in the same
// space. The two skeleton poses are scratch memory reused by each call.
void ComputeRootMotion(const ControllerBindingConstant* binding, const MotionOutput& motion, ValueArray* values,
    AvatarWorkspace* workspace)
{
    ControllerWorkspace* cws = workspace->m_ControllerWorkspace;
    skeleton::SkeletonPose* local = workspace->m_RootMotionSkeletonPoseLocal;
    skeleton::SkeletonPose* global = workspace->m_RootMotionSkeletonPoseGlobal;
    AdjustPoseForMotion(binding, motion.m_MotionStartX, cws->m_StartValues, local, global);
    AdjustPoseForMotion(binding, motion.m_MotionStopX, cws->m_StopValues, local, global);
    AdjustPoseForMotion(binding, motion.m_MotionX, values, local, global);
}

// Samples the clips of one side of a transition into consecutive slots, starting at clipCount and
// advancing it. The current and next state go through separate calls that share the counter, so
// the next state's clips follow the current one's. sideWeight scales the leaf weights; slotWeights
// is the slots' own blend-factor array, which RestoreBlendNode also writes.
void EvaluateBlendNode(const ControllerBindingConstant* binding, const AvatarInput* input, uint32_t layerIndex,
    bool additive, bool currentState, uint32_t& clipCount, ControllerMemory* controllerMemory,
    AvatarWorkspace* workspace, AvatarOutput* output, AnimationSetMemory* setMemory, float* slotWeights,
    float sideWeight)
{
    const LayerConstant* layer = layereval_detail::GetLayer(binding->m_Controller, layerIndex);
    if (layer == nullptr || layer->m_StateMachineIndex == 0xFFFFFFFFu)
        return;
    const AvatarConstant* avatar = binding->m_Avatar;
    const AnimationSet* set = binding->m_AnimationSet;
    const layereval_detail::LayerEvalFlags flags = layereval_detail::GetLayerEvalFlags(avatar, set);
    ControllerWorkspace* cws = workspace->m_ControllerWorkspace;
    BlendingState<true>* slots = cws->m_BlendingClipState;
    const uint32_t machineIndex = layer->m_StateMachineIndex;
    const statemachine::StateMachineOutput* machineOutput = cws->m_StateMachineOutputArray[machineIndex];
    const statemachine::StateMachineMemory* machineMemory = controllerMemory->m_StateMachineMemory[machineIndex].Get();
    const statemachine::EvaluatedState& state =
        currentState ? machineOutput->m_CurrentState : machineOutput->m_NextState;
    const uint32_t motionSet = layer->m_StateMachineMotionSetIndex;
    const statemachine::MotionSetLeaves* leaves =
        (state.m_Leaves != nullptr && motionSet < machineOutput->m_MotionSetCount) ? &state.m_Leaves[motionSet]
                                                                                    : nullptr;
    // A state without leaves for this layer's motion set is empty for this layer, even if another
    // motion set of the same state has clips.
    const uint32_t leafCount = leaves != nullptr ? leaves->m_Count : 0;
    const BlendingState<false>& lastResult = controllerMemory->m_BlendingStateArray[layerIndex];

    for (uint32_t k = 0; k < leafCount; ++k)
    {
        const uint32_t slotIndex = leaves->m_LeafIndexArray[k];
        // A leaf without a usable clip is passed over without taking a slot, so the slots stay
        // contiguous. Its weight is not handed to the other leaves.
        if (slotIndex >= set->m_ClipCount || set->m_ClipArray[slotIndex].m_ClipConstant == nullptr)
            continue;
        if (clipCount >= slots->m_Size)
            break;
        const AnimationSet::Clip& slot = set->m_ClipArray[slotIndex];
        const ClipMuscleConstant& clip = *slot.m_ClipConstant;
        ClipMemory* clipMemory = setMemory->m_ClipMemoryArray[slotIndex];
        if (clipMemory == nullptr || clip.m_Clip.IsNull())
            continue;
        const float timeScale = leaves->m_TimeScaleArray[k];
        const float leafCycleOffset = leaves->m_CycleOffsetArray[k];
        MotionOutput* slotMotion = slots->m_MotionBlendingArray != nullptr ? slots->m_MotionBlendingArray[clipCount]
                                                                            : nullptr;
        human::HumanPose* slotPose =
            slots->m_HumanPoseBlendingArray != nullptr ? slots->m_HumanPoseBlendingArray[clipCount] : nullptr;

        // 1. root motion between the previous and the current time
        ClipMuscleInput muscleInput;
        muscleInput.m_Time = state.m_Time;
        muscleInput.m_PreviousTime = state.m_PreviousTime;
        // Neutral target values for the motion step. The caller's real target index and time are
        // filled in later, just before the full muscle evaluation.
        muscleInput.m_TargetIndex = 0;
        muscleInput.m_TargetTime = 1.0f;
        muscleInput.m_Speed = timeScale;
        muscleInput.m_Mirror = leaves->m_MirrorArray[k];
        muscleInput.m_CycleOffset = leafCycleOffset;
        if (flags.needsMotion && slotMotion != nullptr)
        {
            if (flags.humanoid)
                EvaluateClipMusclePrevTime(clip, muscleInput, *slotMotion, *clipMemory);
            else
                EvaluateClipRootMotionDeltaX(clip, muscleInput, *slotMotion, *clipMemory);
        }

        // 2-4. sample into the target values
        ValueArray* target = (output != nullptr && clipCount == 0) ? output->m_DynamicValuesOutput
                                                                   : slots->m_DynamicValuesBlendingArray[clipCount];
        const bool reverse = timeScale < 0.0f;
        // The clip's own offset and the leaf's offset add up. The sum is also used for the
        // previous time in the event record, so both times refer to the same phase of the clip.
        const float cycleOffset = clip.m_CycleOffset + leafCycleOffset;
        float normalizedClipTime = 0.0f;
        float cycles = 0.0f;
        const float clipTime = ComputeClipTime(state.m_Time, clip.m_StartTime, clip.m_StopTime, cycleOffset,
            clip.m_LoopTime, reverse, normalizedClipTime, cycles);
        ClipInput clipInput;
        clipInput.m_Time = clipTime;
        EvaluateClip(*clip.m_Clip, clipInput, *clipMemory, *setMemory->m_ClipOutput);
        // A state that writes defaults fills its unbound values from the binding's defaults.
        // Otherwise they come from the layer's last result, which still holds the previous
        // evaluation because EvaluateOneLayer overwrites it only after all slots are sampled.
        const ValueArray* defaults =
            state.m_WriteDefaultValues ? binding->m_DynamicValuesDefault : lastResult.m_DynamicValuesBlending.Get();
        ValuesFromClip(defaults, clip, *setMemory->m_ClipOutput, slot.m_Bindings, set->m_IntegerStride, target,
            cws->m_ClipValueMask, !state.m_WriteDefaultValues);
        OrValueMask(cws->m_LayerValueMask, cws->m_ClipValueMask);

        // 5. first and last values
        const bool loopBlend = clip.m_LoopTime && clip.m_LoopBlend;
        // First and last values are needed only as additive reference or for closing a loop, so
        // other clips skip the lookup.
        if (additive || loopBlend)
            DeltasFromClip(clip, slot.m_Bindings, cws->m_ClipValueMask, cws->m_StartValues, cws->m_StopValues);

        // 6. motion and human pose
        if (flags.needsMotion && slotMotion != nullptr)
        {
            if (flags.humanoid && slotPose != nullptr)
            {
                // Limits the requested target to the range 0 to 5, so a request of -1 becomes 0
                // and one of 9 becomes 5.
                muscleInput.m_TargetIndex = std::clamp(input->m_TargetIndex, int32_t(0), int32_t(5));
                muscleInput.m_TargetTime = input->m_TargetTime;
                EvaluateClipMuscle(clip, muscleInput, setMemory->m_ClipOutput->m_Values, *slotMotion, *slotPose,
                    *clipMemory);
                if (additive && workspace->m_HumanPoseWorkspace != nullptr)
                {
                    // One scratch pose serves each additive clip in turn. It receives the clip's
                    // reference pose, mirrored if the clip is, so that both sides of the
                    // subtraction have the same handedness.
                    human::HumanPose* reference = workspace->m_HumanPoseWorkspace;
                    GetHumanPose(clip, clip.m_ValueArrayDelta.Get(), *reference);
                    if (clip.m_Mirror)
                        human::HumanPoseMirror(reference, reference);
                    // Root motion is folded back into the pose's root before the subtraction, so
                    // it becomes part of the additive difference. This must precede the clearing
                    // of slotMotion below, which would discard m_MotionX.
                    slotPose->m_RootX = math::xformMul(slotMotion->m_MotionX, slotPose->m_RootX);
                    human::HumanPoseSub(slotPose, slotPose, reference);
                    // The goals are reset after the subtraction, since HumanPoseSub writes to the
                    // same pose.
                    for (uint32_t g = 0; g < human::kLastGoal; ++g)
                        slotPose->m_GoalArray[g].m_X = math::xform();
                    MotionOutputClear(slotMotion);
                }
            }
            else if (!flags.humanoid && avatar->m_RootMotionBoneIndex != -1)
            {
                if (additive)
                    MotionOutputClear(slotMotion);
                else
                    ComputeRootMotion(binding, *slotMotion, target, workspace);
            }

            // An animated gravity weight takes priority, including one held from the last result,
            // since its mask entry is then true. Without it, a humanoid or an avatar with a
            // root-motion bone uses 1 if the clip blends its vertical position into the loop and 0
            // if not; other avatars use 1. It is read before step 7 changes the target values, and
            // set after any clearing of the slot's motion.
            const int32_t gravityIndex = set->m_GravityWeightIndex;
            if (gravityIndex != -1 && uint32_t(gravityIndex) < target->m_FloatCount
                && layereval_detail::MaskEntry(cws->m_ClipValueMask->m_FloatValues, cws->m_ClipValueMask->m_FloatCount,
                    uint32_t(gravityIndex)))
                slotMotion->m_GravityWeight = target->m_FloatValues[gravityIndex];
            else if (flags.humanoid || avatar->m_RootMotionBoneIndex != -1)
                slotMotion->m_GravityWeight = clip.m_LoopBlendPositionY ? 1.0f : 0.0f;
            else
                slotMotion->m_GravityWeight = 1.0f;

            // Without linear velocity blending, slots are blended as distance covered rather than
            // as speed. A velocity of 3 over 0.02 seconds becomes 0.06 here, and
            // EvaluateAvatarLayers divides the blended sum by the frame's delta time at the end.
            if (!input->m_LinearVelocityBlending)
            {
                slotMotion->m_Velocity = slotMotion->m_Velocity * slotMotion->m_DeltaTime;
                slotMotion->m_AngularVelocity = slotMotion->m_AngularVelocity * slotMotion->m_DeltaTime;
            }
        }

        // 7. additive reference and loop blending
        if (additive)
            ValueArraySub(cws->m_StartValues, target, cws->m_ClipValueMask);
        // Relies on ComputeRootMotion having already treated the start, stop and target values
        // alike. The normalized time tells the blend how far through the loop the clip is.
        if (loopBlend)
            ValueArrayLoop(cws->m_StartValues, cws->m_StopValues, target, normalizedClipTime, cws->m_ClipValueMask);

        // 8. slot weight
        const float weight = leaves->m_WeightArray[k] * sideWeight;
        // Leaf weights of 0.6 and 0.4 on a side with weight 0.25 become slot weights of 0.15 and
        // 0.1.
        slotWeights[clipCount] = weight;

        // 9. the clip's record for events
        if (cws->m_BlendingClipArray != nullptr && cws->m_BlendingClipCount < cws->m_BlendingClipCapacity)
        {
            BlendingClip& record = cws->m_BlendingClipArray[cws->m_BlendingClipCount];
            record.m_ClipIndex = slot.m_ClipIndex;
            record.m_LayerIndex = int32_t(layerIndex);
            record.m_Weight = weight;
            record.m_StateFullPathID = state.m_FullPathID;
            record.m_FirstEvaluation = controllerMemory->m_FirstEval == 1;
            record.m_ClipTime = clipTime;
            record.m_TimeScale = timeScale;
            float previousNormalized = 0.0f;
            float previousCycles = 0.0f;
            record.m_PreviousClipTime = ComputeClipTime(state.m_PreviousTime, clip.m_StartTime, clip.m_StopTime,
                cycleOffset, clip.m_LoopTime, reverse, previousNormalized, previousCycles);
            // A non-looping clip that has just been entered at time 0 would otherwise report an
            // empty time span. A clip of zero length gets a slightly negative previous time; a
            // longer one has its previous time computed as if it looped.
            if ((state.m_Messages & statemachine::kStateEnter) != 0 && !clip.m_LoopTime && clipTime == 0.0f)
            {
                if (clip.m_StopTime == 0.0f)
                    record.m_PreviousClipTime = -0.02f;
                else
                    record.m_PreviousClipTime = ComputeClipTime(state.m_PreviousTime, clip.m_StartTime,
                        clip.m_StopTime, cycleOffset, true, reverse, previousNormalized, previousCycles);
            }
            else if ((state.m_Messages & statemachine::kStateExit) != 0 && clip.m_LoopTime)
            {
                // Time the clip reaches when the transition ends, counted from its start time
                // without wrapping. If the transition began at 0.7 and lasts 0.2, t is 0.9. With a
                // stop time of 1.0 the record then ends at 0.9 instead of at a wrapped time. At a
                // duration of 0.5, t would be 1.2, past the stop time, and the record keeps its
                // ordinary times.
                const float t = ComputeClipTime(machineMemory->m_TransitionStartTime, clip.m_StartTime,
                                    clip.m_StopTime, cycleOffset, true, reverse, previousNormalized, previousCycles)
                    + machineMemory->m_TransitionDuration;
                if (t <= clip.m_StopTime)
                {
                    record.m_ClipTime = t;
                    // Keeps the span ordered: the previous time may not lie beyond the shortened
                    // end.
                    record.m_PreviousClipTime = std::min(record.m_PreviousClipTime, t);
                }
            }
            ++cws->m_BlendingClipCount;
        }
        ++clipCount;
    }

    // An empty state that does not write defaults holds the layer's last result. The weight test
    // keeps a side that plays no part from taking a slot, which would also stop a lone clip from
    // using the single-slot copy.
    if (!state.m_WriteDefaultValues && leafCount == 0 && sideWeight > 0.0f)
        RestoreBlendNode(&lastResult, binding, input, layerIndex, clipCount, controllerMemory, workspace, output,
            sideWeight);
}

// Evaluates a layer into layerResult and returns the number of slots used. The order matters: the
// interrupted blend is saved first, then both sides are sampled while the last result is still the
// previous one, and only the final blend replaces it. directOutput reports that the values were
// left in the avatar output instead of in layerResult.
uint32_t EvaluateOneLayer(const ControllerBindingConstant* binding, const AvatarInput* input, uint32_t layerIndex,
    BlendingState<false>* layerResult, AvatarMemory* memory, AvatarWorkspace* workspace, AvatarOutput* output,
    AnimationSetMemory* setMemory, bool& directOutput)
{
    directOutput = false;
    const LayerConstant* layer = layereval_detail::GetLayer(binding->m_Controller, layerIndex);
    ControllerMemory* controllerMemory = memory->m_ControllerMemory.Get();
    ControllerWorkspace* cws = workspace->m_ControllerWorkspace;
    // Compared as unsigned, so the value that marks a layer without state machine, 0xFFFFFFFF, is
    // rejected by the same test.
    if (layer == nullptr || layer->m_StateMachineIndex >= cws->m_StateMachineCount)
        return 0;
    const layereval_detail::LayerEvalFlags flags =
        layereval_detail::GetLayerEvalFlags(binding->m_Avatar, binding->m_AnimationSet);
    const bool additive = layer->m_LayerBlendingMode == kLayerBlendingModeAdditive;
    BlendingState<true>* slots = cws->m_BlendingClipState;

    SetValueMask(cws->m_LayerValueMask, false);
    const uint32_t machineIndex = layer->m_StateMachineIndex;
    const statemachine::StateMachineOutput* machineOutput = cws->m_StateMachineOutputArray[machineIndex];
    const statemachine::StateMachineMemory* machineMemory = controllerMemory->m_StateMachineMemory[machineIndex].Get();
    BlendingState<false>& lastResult = controllerMemory->m_BlendingStateArray[layerIndex];
    BlendingState<false>& interrupted = controllerMemory->m_InteruptedTransitionsBlendingStateArray[layerIndex];

    // At this point the last result still holds the blend shown before the interruption. It is
    // frozen here because the blend at the end of this function overwrites it.
    if (machineOutput->m_TransitionInterrupted)
        BlendingStateCopy(&lastResult, &interrupted, flags.rootMotionOnly, flags.humanoid, layer->m_BodyMask);

    const uint32_t motionSet = layer->m_StateMachineMotionSetIndex;
    auto leafCount = [&](const statemachine::EvaluatedState& state) -> uint32_t {
        if (state.m_Leaves == nullptr || motionSet >= machineOutput->m_MotionSetCount)
            return 0;
        return state.m_Leaves[motionSet].m_Count;
    };
    const float blendFactor = machineOutput->m_BlendFactor;
    const statemachine::EvaluatedState& current = machineOutput->m_CurrentState;
    const statemachine::EvaluatedState& next = machineOutput->m_NextState;

    uint32_t clipCount = 0;
    // After an interruption the frozen blend stands in for the current state, so the new
    // transition starts from the pose that was visible and not from one clip of the old
    // transition.
    if (machineMemory->m_InInterruptedTransition)
    {
        RestoreBlendNode(&interrupted, binding, input, layerIndex, clipCount, controllerMemory, workspace, output,
            1.0f - blendFactor);
    }
    else
    {
        // Normally the sides split the weight: a blend factor of 0.25 gives 0.75 and 0.25. An
        // empty next state that writes defaults adds no slot, so the current side then takes the
        // full weight.
        const float currentWeight = (next.m_WriteDefaultValues && leafCount(next) == 0) ? 1.0f : 1.0f - blendFactor;
        EvaluateBlendNode(binding, input, layerIndex, additive, true, clipCount, controllerMemory, workspace, output,
            setMemory, slots->m_BlendFactorArray, currentWeight);
    }
    // The mirror case for an empty current state. It does not apply after an interruption, because
    // the frozen blend then occupies a slot with weight 1 - blendFactor.
    const float nextWeight =
        (current.m_WriteDefaultValues && leafCount(current) == 0 && !machineMemory->m_InInterruptedTransition)
        ? 1.0f
        : blendFactor;
    EvaluateBlendNode(binding, input, layerIndex, additive, false, clipCount, controllerMemory, workspace, output,
        setMemory, slots->m_BlendFactorArray, nextWeight);

    // Slot 0 of layer 0 may sit in the avatar output.
    ValueArray* savedSlot0 = slots->m_DynamicValuesBlendingArray[0];
    // The first sample for layer 0 went to the avatar output, so slot 0 is pointed there for the
    // blend. Without this the blend would read the workspace array, which was not filled this
    // time.
    if (output != nullptr && clipCount > 0)
        slots->m_DynamicValuesBlendingArray[0] = output->m_DynamicValuesOutput;
    directOutput = BlendDynamicStates(binding->m_DynamicValuesDefault, cws->m_LayerValueMask,
        slots->m_DynamicValuesBlendingArray, slots->m_BlendFactorArray, clipCount,
        layerResult->m_DynamicValuesBlending.Get(), lastResult.m_DynamicValuesBlending.Get(),
        lastResult.m_DynamicValuesBlendingMask.Get(), output, additive);
    // The slot pointer is put back because the workspace array would otherwise be lost and later
    // layers would sample over the avatar output.
    slots->m_DynamicValuesBlendingArray[0] = savedSlot0;

    if (flags.needsMotion && slots->m_MotionBlendingArray != nullptr)
        BlendMotionStates(slots->m_MotionBlendingArray, slots->m_BlendFactorArray, clipCount,
            layerResult->m_MotionBlending.Get(), lastResult.m_MotionBlending.Get(), flags.rootMotionOnly,
            flags.humanoid, layer->m_BodyMask);
    if (flags.humanoid && slots->m_HumanPoseBlendingArray != nullptr)
        BlendHumanStates(slots->m_HumanPoseBlendingArray, slots->m_BlendFactorArray, clipCount,
            layerResult->m_HumanPoseBlending.Get(), lastResult.m_HumanPoseBlending.Get());
    return clipCount;
}

// Merges all layers into the avatar output, fills what no layer wrote, and then derives frame
// velocities, foot pivot and the next avatar transform. When controller data is missing, the layer
// loop is skipped but the motion is still cleared and the final steps still run.
void EvaluateAvatarLayers(const ControllerBindingConstant* binding, const AvatarInput* input, AvatarOutput* output,
    AvatarMemory* memory, AvatarWorkspace* workspace, AnimationSetMemory* setMemory)
{
    if (binding == nullptr || binding->m_Avatar == nullptr || input == nullptr || output == nullptr
        || memory == nullptr || workspace == nullptr)
        return;
    const AvatarConstant* avatar = binding->m_Avatar;
    const ControllerConstant* controller = binding->m_Controller;
    const AnimationSet* set = binding->m_AnimationSet;
    const layereval_detail::LayerEvalFlags flags = layereval_detail::GetLayerEvalFlags(avatar, set);
    ControllerMemory* controllerMemory = memory->m_ControllerMemory.Get();
    ControllerWorkspace* cws = workspace->m_ControllerWorkspace;
    MotionOutput* motion = flags.needsMotion ? output->m_MotionOutput : nullptr;
    const human::Human* human = flags.humanoid ? avatar->m_Human.Get() : nullptr;

    // 1.
    if (cws != nullptr)
    {
        // Starts with each value marked unwritten. Merging layers clears entries, and those left
        // at the end receive defaults.
        SetValueMask(cws->m_UnwrittenValueMask, true);
        cws->m_BlendingClipCount = 0;
    }
    if (motion != nullptr)
        MotionOutputClear(motion);
    if (flags.humanoid)
        workspace->m_ReservedAccumulator = math::float4(0.0f, 0.0f, 0.0f, 0.0f);

    // 2-3.
    const bool evaluate = controller != nullptr && set != nullptr && controllerMemory != nullptr && cws != nullptr
        && !controllerMemory->m_StateMachineMemory.IsNull() && setMemory != nullptr;
    if (evaluate)
    {
        ValueArray* values = output->m_DynamicValuesOutput;
        for (uint32_t l = 0; l < controller->m_LayerCount; ++l)
        {
            const LayerConstant* layer = controller->m_LayerArray[l].Get();
            if (layer == nullptr || layer->m_StateMachineIndex == 0xFFFFFFFFu
                || layer->m_StateMachineIndex >= cws->m_StateMachineCount)
                continue;
            float weight = 1.0f;
            if (l > 0)
            {
                const statemachine::StateMachineMemory* machineMemory =
                    controllerMemory->m_StateMachineMemory[layer->m_StateMachineIndex].Get();
                const float autoWeight = layer->m_StateMachineMotionSetIndex < machineMemory->m_MotionSetCount
                    ? machineMemory->m_MotionSetAutoWeightArray[layer->m_StateMachineMotionSetIndex]
                    : 0.0f;
                // The layer weight is scaled by the machine's automatic weight for this motion
                // set, so 0.8 with an automatic weight of 0.5 gives 0.4. Layer 0 ignores both and
                // stays at 1.
                weight = controllerMemory->m_LayerWeights[l] * autoWeight;
            }
            const bool additive = layer->m_LayerBlendingMode == kLayerBlendingModeAdditive;
            bool directOutput = false;
            // Only layer 0 is offered the output for direct sampling, since higher layers must not
            // overwrite what lies below them.
            const uint32_t slotCount = EvaluateOneLayer(binding, input, l, &cws->m_LayerBlendingState, memory,
                workspace, l == 0 ? output : nullptr, setMemory, directOutput);
            // Applied after the layer has stored its last result, so the layer's mask limits what
            // reaches the avatar but not what the layer remembers.
            if (set->m_LayerMaskArray != nullptr && l < set->m_LayerCount && set->m_LayerMaskArray[l] != nullptr)
                AndValueMask(cws->m_LayerValueMask, set->m_LayerMaskArray[l]);

            if (directOutput)
            {
                // The values are already in place. Entries outside the mask may hold samples that
                // the layer is not meant to write, so they are marked unwritten and the fill after
                // the loop replaces them with defaults.
                CopyValueMask(cws->m_UnwrittenValueMask, cws->m_LayerValueMask);
                InvertValueMask(cws->m_UnwrittenValueMask);
            }
            else
            {
                ValueArrayAdd(binding->m_DynamicValuesDefault, cws->m_LayerBlendingState.m_DynamicValuesBlending.Get(),
                    cws->m_LayerValueMask, weight, additive, values, cws->m_UnwrittenValueMask);
            }

            if (motion != nullptr)
            {
                // With no slots, layer 0 has no fresh motion, and the shared blending state may
                // still hold that of another layer or frame. The output is cleared instead of
                // copied from it.
                if (l == 0 && slotCount == 0)
                    MotionOutputClear(motion);
                else
                {
                    // Only avatars with motion but no humanoid rig use the per-layer root flag; a
                    // humanoid is governed by the layer's body mask.
                    const bool affectsRoot = flags.rootMotionOnly && binding->m_RootMotionLayerMask != nullptr
                        && binding->m_RootMotionLayerMask[l];
                    AddMotionLayer(cws->m_LayerBlendingState.m_MotionBlending.Get(), l, weight, additive, motion,
                        affectsRoot, flags.humanoid, layer->m_BodyMask);
                }
            }
            if (flags.humanoid && output->m_HumanPoseOutput != nullptr && output->m_HumanPoseBaseOutput != nullptr)
            {
                if (l == 0 && slotCount == 0)
                {
                    human::HumanPoseClear(output->m_HumanPoseOutput);
                    human::HumanPoseClear(output->m_HumanPoseBaseOutput);
                }
                else
                {
                    AddHumanLayer(human, cws->m_LayerBlendingState.m_HumanPoseBlending.Get(), layer->m_BodyMask, l,
                        weight, additive, output->m_HumanPoseOutput, output->m_HumanPoseBaseOutput);
                }
            }
        }

        // Must follow the last layer, as each layer may still claim entries.
        ValueArrayCopy(binding->m_DynamicValuesDefault, values, cws->m_UnwrittenValueMask);
        // Copies animated values that have a matching controller parameter into the parameter
        // array, source before destination as in the other overload. It runs after the default
        // fill so that unwritten curves pass on defaults. The next EvaluateAvatarSM reads the
        // parameters from there.
        if (set->m_ValueIndexArray != nullptr && controllerMemory->m_Values.Get() != nullptr)
            ValueArrayCopy(binding->m_DynamicValuesConstant, values, controller->m_Values.Get(),
                controllerMemory->m_Values.Get(), set->m_ValueIndexArray);
    }

    // 4.
    if (motion != nullptr)
    {
        motion->m_DeltaTime = input->m_DeltaTime;
        // Undoes the scaling done per slot in EvaluateBlendNode, turning blended distances back
        // into speeds. Both places must test the same input flag.
        if (!input->m_LinearVelocityBlending)
        {
            // A zero time step has no meaningful speed, so the velocities become zero instead of
            // the result of a division by zero.
            if (input->m_DeltaTime != 0.0f)
            {
                motion->m_Velocity = motion->m_Velocity * (1.0f / input->m_DeltaTime);
                motion->m_AngularVelocity = motion->m_AngularVelocity * (1.0f / input->m_DeltaTime);
            }
            else
            {
                motion->m_Velocity = math::float4(0.0f, 0.0f, 0.0f, 0.0f);
                motion->m_AngularVelocity = math::float4(0.0f, 0.0f, 0.0f, 0.0f);
            }
        }
    }

    // 5. feet pivot and next avatar transform
    if (flags.humanoid && motion != nullptr && output->m_HumanPoseOutput != nullptr)
    {
        math::xform delta = MotionOutputGetDeltaTransform(motion);
        const math::float4 leftGoal = output->m_HumanPoseOutput->m_GoalArray[human::kLeftFootGoal].m_X.t;
        const math::float4 rightGoal = output->m_HumanPoseOutput->m_GoalArray[human::kRightFootGoal].m_X.t;
        // This maps a point through the frame's movement. The lambda holds delta by reference, so
        // its result changes once delta.t is assigned below.
        auto moved = [&delta](const math::float4& p) { return delta.t + math::rotate(delta.q, delta.s * p); };
        auto local = [](const math::xform& frame, const math::float4& p) {
            return math::rotate(math::qconj(frame.q), p - frame.t) / frame.s;
        };
        auto length3 = [](const math::float4& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); };
        // Carries the foot goal through this frame's movement and expresses it in the frame of the
        // previous foot. The length of the result is how far the foot really travelled, so a
        // planted foot gives nearly zero.
        const math::float4 leftStep = local(motion->m_PrevLeftFootX, moved(leftGoal));
        const math::float4 rightStep = local(motion->m_PrevRightFootX, moved(rightGoal));
        float leftSpeed = 0.0f;
        float rightSpeed = 0.0f;
        if (motion->m_DeltaTime != 0.0f)
        {
            leftSpeed = length3(leftStep) / motion->m_DeltaTime;
            rightSpeed = length3(rightStep) / motion->m_DeltaTime;
        }

        // The first evaluation has no stored pivot to hold on to, so the correction starts with
        // the second one.
        if (!memory->m_FirstEval)
        {
            const math::float4 prevLeft = motion->m_PrevLeftFootX.t;
            const math::float4 prevRight = motion->m_PrevRightFootX.t;
            // The point between the previous feet at last frame's weight. It uses the stored
            // weight, which is why the new weight may only be saved after this block.
            const math::float4 p = prevLeft + (prevRight - prevLeft) * memory->m_PivotWeight;
            // The drift between the stored pivot and where this frame's data places it. Adding it
            // to the movement keeps the pivot from sliding.
            math::float4 c = memory->m_Pivot - p;
            const float xz = input->m_PivotCorrectionWeight * motion->m_PivotXZWeight;
            // The correction is horizontal only and scaled by both weights; vertical movement
            // stays as animated.
            c = math::float4(c.x * xz, 0.0f, c.z * xz, c.w);
            const math::float4 deltaPosition = moved(c);
            MotionOutputSetDeltaPosition(motion, deltaPosition);
            delta.t = deltaPosition;
        }

        float centred = 0.0f; // r - 0.5
        // The left foot's share of the total speed, centred on zero. If neither foot moves, or the
        // time step is zero, it stays 0 and the pivot lies midway.
        if (leftSpeed + rightSpeed > 0.0f)
            centred = std::clamp(leftSpeed / (leftSpeed + rightSpeed), 0.0f, 1.0f) - 0.5f;
        // A weight of 0 is the left foot and 1 the right, so the pivot leans toward the slower
        // one. With left speed 3, right speed 1 and a pivot weight of 1, the share is 0.75 and the
        // pivot lies three quarters of the way to the right foot.
        const float w = 0.5f + centred * motion->m_PivotXZWeight;
        memory->m_PivotWeight = w;
        memory->m_Pivot = leftGoal + (rightGoal - leftGoal) * w;

        math::xform scaled = delta;
        // Only the translation is multiplied by the human's scale; rotation and scale of the delta
        // are kept.
        scaled.t = delta.t * human->m_Scale;
        // The new transform goes to the workspace. The avatar transform in memory is read but not
        // advanced here.
        workspace->m_NextAvatarX = math::xformMul(memory->m_AvatarX, scaled);
    }
}
} // namespace animation
} // namespace talvine
