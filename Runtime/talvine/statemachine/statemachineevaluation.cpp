/*
 * Advances a state machine by one frame. The current state is evaluated first, because exit times
 * are tested against the span it has just played. Then a go-to request is taken up or the
 * transition lists are walked; if a transition is active, the blend moves on, the next state is
 * evaluated and, at full progress, it becomes the current one. A transition from a list hands its
 * start time to the next state through the request record and m_ActiveGotoState. Behaviour
 * callbacks fire in the midst of this and may disable the sender, so IsDisabled is asked again
 * after them and ends the frame.
 */
#include <cmath>
#include <limits>

#include "Runtime/Animation/StateMachineBehaviourPlayer.h"
#include "Runtime/talvine/statemachine/statemachine.h"

namespace talvine
{
namespace statemachine
{
namespace smeval_detail
{
// Also compared with the results of FindValueIndex and GetStateIndex, so it must stay equal to the
// value they return for "not found".
const uint32_t kNoState = 0xFFFFFFFFu;

// Passes over transition lists while the transition is active, by interruption source.
inline int32_t PassCount(const TransitionConstant* active)
{
    // With no active transition from a list there are two passes: the any-state list, then that of
    // the current state.
    if (active == nullptr)
        return 2;
    switch (active->m_InterruptionSource)
    {
        case kInterruptionNone: return 0;
        case kInterruptionSourceState:
        case kInterruptionDestinationState: return 2;
        case kInterruptionSourceThenDestination:
        case kInterruptionDestinationThenSource: return 3;
        default: return 0;
    }
}

enum PassList
{
    kAnyStateList,
    kCurrentList,
    kNextList
};

// The pass must be below PassCount. None has no passes at all, so the default branch serves only
// kInterruptionDestinationThenSource.
inline PassList ListOfPass(const TransitionConstant* active, int32_t pass)
{
    if (pass == 0)
        return kAnyStateList;
    if (active == nullptr)
        return kCurrentList;
    switch (active->m_InterruptionSource)
    {
        case kInterruptionSourceState: return kCurrentList;
        case kInterruptionDestinationState: return kNextList;
        case kInterruptionSourceThenDestination: return pass == 1 ? kCurrentList : kNextList;
        default: return pass == 1 ? kNextList : kCurrentList;
    }
}

// Triggers are read here too, as they share the bool slots. The return value says whether the slot
// exists, and only then is the result written.
bool BoolParameter(const ValueConstant& value, const ValueArray* values, bool& result)
{
    if (values == nullptr || value.m_Index >= values->m_BoolCount)
        return false;
    result = values->m_BoolValues[value.m_Index];
    return true;
}

// An integer or float parameter as a float.
bool NumberParameter(const ValueConstant& value, const ValueArray* values, bool integerOnly, float& result)
{
    if (values == nullptr)
        return false;
    if (value.m_Type == kInt32Type && value.m_Index < values->m_IntCount)
    {
        // Large integers lose exactness here: 16777217 becomes 16777216 as a float, and Equals
        // can't tell the two apart.
        result = float(values->m_IntValues[value.m_Index]);
        return true;
    }
    if (!integerOnly && value.m_Type == kFloatType && value.m_Index < values->m_FloatCount)
    {
        result = values->m_FloatValues[value.m_Index];
        return true;
    }
    return false;
}
} // namespace smeval_detail

// Finds the parameter by ID and compares it as the mode asks. Whatever can't be evaluated gives
// false, in the negated modes too: IfNot on a missing parameter does not pass.
bool EvaluateCondition(const ConditionConstant& condition, const ValueArrayConstant* constant, const ValueArray* values)
{
    const uint32_t index = FindValueIndex(constant, condition.m_EventID);
    if (index == smeval_detail::kNoState)
        return false;
    const ValueConstant& value = constant->m_ValueArray[index];
    const float threshold = condition.m_EventThreshold;
    switch (condition.m_ConditionMode)
    {
        case kConditionModeIf:
        case kConditionModeIfNot:
        {
            bool b = false;
            // The type must be checked before the slot is read, because m_Index counts within the
            // values of one type: slot 0 of the bools and slot 0 of the floats are different
            // parameters.
            if ((value.m_Type != kBoolType && value.m_Type != kTriggerType)
                || !smeval_detail::BoolParameter(value, values, b))
                return false;
            return condition.m_ConditionMode == kConditionModeIf ? b : !b;
        }
        case kConditionModeGreater:
        case kConditionModeLess:
        {
            float v = 0.0f;
            if (!smeval_detail::NumberParameter(value, values, false, v))
                return false;
            return condition.m_ConditionMode == kConditionModeGreater ? v > threshold : v < threshold;
        }
        case kConditionModeEquals:
        case kConditionModeNotEqual:
        {
            float v = 0.0f;
            // Passing true refuses floats, so a float parameter fails NotEqual as well as Equals.
            if (!smeval_detail::NumberParameter(value, values, true, v))
                return false;
            return condition.m_ConditionMode == kConditionModeEquals ? v == threshold : v != threshold;
        }
        default: return false;
    }
}

// Flags the triggers used by a transition that has passed. Nothing is cleared here, so the same
// trigger can still satisfy the conditions of selectors followed later in the frame.
void ResetTriggerConditions(const OffsetPtr<ConditionConstant>* conditions, uint32_t count,
    const ValueArrayConstant* constant, StateMachineWorkspace* workspace)
{
    if (workspace == nullptr || workspace->m_TriggerResetFlags == nullptr)
        return;
    for (uint32_t i = 0; i < count; ++i)
    {
        const ConditionConstant& condition = *conditions[i];
        // Only a condition that needed the trigger to be set uses it up. IfNot leaves it alone,
        // and the type test below leaves out plain bools.
        if (condition.m_ConditionMode != kConditionModeIf)
            continue;
        const uint32_t index = FindValueIndex(constant, condition.m_EventID);
        if (index == smeval_detail::kNoState || constant->m_ValueArray[index].m_Type != kTriggerType)
            continue;
        workspace->m_TriggerResetFlags[constant->m_ValueArray[index].m_Index] = true;
    }
}

bool EvaluateSelectorTransition(const SelectorTransitionConstant& transition, const ValueArrayConstant* constant,
    const ValueArray* values)
{
    for (uint32_t i = 0; i < transition.m_ConditionConstantCount; ++i)
        if (!EvaluateCondition(*transition.m_ConditionConstantArray[i], constant, values))
            return false;
    return true;
}

// Follows destinations until one is a plain state. For example, 30002 is selector 2; if its first
// passing transition leads to 5, the result is state 5. Callers index the state array with the
// result straight away, so even a walk that leads nowhere must return a number and not kNoState.
uint32_t EvaluateSelectors(const StateMachineConstant* constant, const ValueArrayConstant* valueConstant,
    const ValueArray* values, uint32_t destination, const StateMachineInput& input, StateMachineMemory* memory,
    StateMachineWorkspace* workspace)
{
    // A cycle of selector states in stored data ends after as many steps as there are selectors.
    for (uint32_t steps = 0;; ++steps)
    {
        if (IsDisabled(input) || destination == smeval_detail::kNoState)
            return 0;
        if (destination < kSelectorStateEncoding)
            return destination;
        const uint32_t k = destination - kSelectorStateEncoding;
        // With 3 selectors a fourth selector step is refused. A path through all 3 to a state
        // still succeeds, because the test for a plain state comes first.
        if (steps >= constant->m_SelectorStateConstantCount || k >= constant->m_SelectorStateConstantCount)
            return 0;
        const SelectorStateConstant& selector = *constant->m_SelectorStateConstantArray[k];
        // Adds to the 1 that EvaluateTransitions has set: a way through one exit and one entry
        // selector gives 1 | 4 | 2 = 7.
        memory->m_TransitionType |= selector.m_IsEntry ? 2u : 4u;
        if (input.m_BehaviourPlayer != nullptr)
        {
            input.m_BehaviourPlayer->FireStateMachineBehaviour(int(selector.m_FullPathID),
                selector.m_IsEntry ? kStateMachineEnter : kStateMachineExit);
            // The callback just fired may have disabled the sender; in that case no further
            // selector may be passed, as that would fire more callbacks.
            if (IsDisabled(input))
                return 0;
        }
        bool found = false;
        for (uint32_t t = 0; t < selector.m_TransitionConstantCount; ++t)
        {
            const SelectorTransitionConstant& transition = *selector.m_TransitionConstantArray[t];
            if (!EvaluateSelectorTransition(transition, valueConstant, values))
                continue;
            // Only the transition taken uses up its triggers; those tried before it and failed
            // keep theirs.
            ResetTriggerConditions(transition.m_ConditionConstantArray.Get(), transition.m_ConditionConstantCount,
                valueConstant, workspace);
            destination = transition.m_Destination;
            found = true;
            break;
        }
        if (!found)
            return 0;
    }
}

// Decides on one transition. An exit time must have been crossed within this very frame, and all
// conditions must hold in that same frame, so a condition that turns true between two crossings
// waits for the next one. Without an exit time at least one condition is needed.
void EvaluateTransition(const TransitionConstant& transition, const TransitionInput& transitionInput,
    TransitionOutput& transitionOutput, const TransitionMemory& transitionMemory, StateMachineWorkspace*)
{
    transitionOutput.m_DoTransition = transition.m_ConditionConstantCount > 0;
    transitionOutput.m_ExitTimeOvershoot = 0.0f;
    if (transition.m_HasExitTime)
    {
        transitionOutput.m_DoTransition = false;
        const float e = transition.m_ExitTime;
        const float p = transitionInput.m_PreviousNormalizedTime;
        const float t = transitionInput.m_CurrentNormalizedTime;
        bool crossed = false;
        float overshoot = 0.0f;
        if (e > 1.0f)
        {
            // Above 1 the times are compared whole, without wrapping. The strict test on one side
            // only makes a frame that lands exactly on the exit time count once: in the next frame
            // p equals e and no longer passes.
            if (p < e && t >= e)
            {
                crossed = true;
                overshoot = t - e;
            }
        }
        else
        {
            // Up to 1 only the fraction of the cycle matters. When the frame ran over the end of a
            // cycle, fp is greater than fc, and two views are needed: lp moves the previous time
            // back a cycle, for an exit time early in the new cycle, and hc moves the current time
            // forward, for one late in the old cycle.
            const float fp = p - std::trunc(p);
            const float fc = t - std::trunc(t);
            const float lp = fp > fc ? fp - 1.0f : fp;
            const float hc = fp > fc ? fc + 1.0f : fc;
            if (lp < e && fc >= e)
            {
                // With p = 0.95, t = 1.05 and e = 0.02, lp is -0.05 and fc is 0.05, so the
                // overshoot is 0.03.
                crossed = true;
                overshoot = fc - e;
            }
            else if (fp < e && hc >= e)
            {
                // With p = 0.85, t = 1.05 and e = 0.9, fp is 0.85 and hc is 1.05, so the overshoot
                // is 0.15. An exit time of exactly 1 can be met only in this branch, as fc stays
                // below 1.
                crossed = true;
                overshoot = hc - e;
            }
        }
        if (!crossed)
            return;
        transitionOutput.m_DoTransition = true;
        transitionOutput.m_ExitTimeOvershoot = overshoot;
    }
    else if (transition.m_ConditionConstantCount == 0)
        return;
    // Each condition overwrites the result and the first failure ends the loop. With no
    // conditions, the true set by the exit time stands.
    for (uint32_t i = 0; i < transition.m_ConditionConstantCount; ++i)
    {
        transitionOutput.m_DoTransition = EvaluateCondition(*transition.m_ConditionConstantArray[i],
            transitionMemory.m_ValueConstant, transitionInput.m_ParameterValues);
        if (!transitionOutput.m_DoTransition)
            break;
    }
}

// Tries the transitions in stored order, so the earlier one wins when several pass in the same
// frame. The winner is written into memory here, and EvaluateStateMachine then only has to advance
// it.
bool EvaluateTransitions(const OffsetPtr<TransitionConstant>* transitions, uint32_t count,
    const TransitionInput& transitionInput, TransitionOutput& transitionOutput, TransitionMemory& transitionMemory,
    const StateMachineConstant* constant, const StateMachineInput& input, StateMachineOutput* output,
    StateMachineMemory* memory, StateMachineWorkspace* workspace, int32_t ownerStateIndex)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const TransitionConstant& transition = *transitions[i];
        transitionMemory.m_InTransition = memory->m_InTransition;
        EvaluateTransition(transition, transitionInput, transitionOutput, transitionMemory, workspace);
        if (!transitionOutput.m_DoTransition)
            continue;
        // The stored destination is compared, not the resolved one, so a way back to the current
        // state through selectors is not held back. While a transition runs the test is skipped,
        // so an interruption may lead back to the current state.
        if (!transition.m_CanTransitionToSelf && !memory->m_InTransition
            && transition.m_DestinationState == memory->m_CurrentStateIndex)
        {
            transitionOutput.m_DoTransition = false;
            continue;
        }
        ResetTriggerConditions(transition.m_ConditionConstantArray.Get(), transition.m_ConditionConstantCount,
            transitionMemory.m_ValueConstant, workspace);
        // Must be read before the next line sets m_InTransition, or every transition would count
        // as an interruption.
        memory->m_InInterruptedTransition = memory->m_InTransition;
        memory->m_InTransition = true;
        // Reset before EvaluateSelectors, which adds its bits to it.
        memory->m_TransitionType = 1;
        memory->m_NextStateIndex = EvaluateSelectors(constant, transitionMemory.m_ValueConstant,
            transitionInput.m_ParameterValues, transition.m_DestinationState, input, memory, workspace);
        if (IsDisabled(input))
            return false;
        memory->m_TransitionIndex = int32_t(i);
        memory->m_TransitionSourceStateIndex = ownerStateIndex;
        memory->m_TransitionDuration = transition.m_TransitionDuration;
        memory->m_TransitionOffset = transition.m_TransitionOffset;
        memory->m_TransitionTime = 0.0f;
        memory->m_TransitionStartTime
            = transition.m_HasExitTime ? transition.m_ExitTime : transitionInput.m_CurrentNormalizedTime;
        // Makes EvaluateState take the start time from the request. Without it the next state
        // would step on from m_NextStatePreviousTime, which may have been left by a different
        // state.
        memory->m_ActiveGotoState = true;
        if (input.m_GotoStateRequest != nullptr)
        {
            GotoStateRequest& request = *input.m_GotoStateRequest;
            const float duration = memory->m_CurrentStateDuration;
            request.m_RequestedStateID = 0;
            request.m_RequestedNormalizedTime = memory->m_TransitionOffset;
            // Turns the overshoot into seconds: 0.15 of a 2 s cycle is 0.3 s, and a destination
            // lasting 1 s then starts 0.3 of a cycle past its offset. An infinite duration is
            // replaced by 0, because infinity times an overshoot of 0 would be NaN.
            request.m_StartTimeOffset = (duration == std::numeric_limits<float>::infinity() ? 0.0f : duration)
                * transitionOutput.m_ExitTimeOvershoot;
        }
        output->m_NextState.m_FullPathID = constant->m_StateConstantArray[memory->m_NextStateIndex]->m_FullPathID;
        // Set before the next state is evaluated; EvaluateState keeps messages that are already
        // chosen.
        output->m_NextState.m_Messages = kEnterMessages;
        return true;
    }
    return false;
}

// Evaluates the blend tree of each motion set, appends its leaves to the output and combines the
// tree durations into one for the state. It appends at m_Count, so the counts must be 0 on entry,
// which EvaluateState sees to.
float DoBlendTreeEvaluation(const StateConstant& state, StateOutput& output, StateWorkspace* workspace,
    const ValueArrayConstant* values, const StateMachineInput& input, int, float weightFactor,
    const animation::AnimationSet& animationSet)
{
    float sum = 0.0f;
    const uint32_t sets = state.m_MotionSetCount;
    auto timing = [&input](uint32_t i) {
        return input.m_MotionSetTimingWeights != nullptr ? input.m_MotionSetTimingWeights[i] : 1.0f;
    };
    auto hasTree = [&state](uint32_t i) {
        const int32_t t = state.m_BlendTreeConstantIndexArray[i];
        return t != -1 && !state.m_BlendTreeConstantArray[t].IsNull();
    };
    for (uint32_t i = 0; i < sets && i < workspace->m_MotionSetCount; ++i)
    {
        if (!hasTree(i))
            continue;
        const animation::BlendTreeConstant& tree = *state.m_BlendTreeConstantArray[state.m_BlendTreeConstantIndexArray[i]];
        const LeafInfoConstant& info = state.m_LeafInfoArray[i];
        animation::BlendTreeInput& treeInput = *workspace->m_BlendTreeInputArray[i];
        animation::BlendTreeOutput& treeOutput = *workspace->m_BlendTreeOutputArray[i];
        treeInput.m_ValueConstant = values;
        treeInput.m_ParameterValues = input.m_ParameterValues;
        animation::EvaluateBlendTree(tree, treeInput, treeOutput, *workspace->m_BlendTreeWorkspaceArray[i], animationSet,
            info.m_IndexOffset);

        MotionSetLeaves& leaves = output.m_EvaluatedState->m_Leaves[i];
        uint32_t search = 0;
        for (uint32_t k = 0; k < treeOutput.m_MaxBlendCount; ++k)
        {
            const animation::BlendTreeNodeOutput& node = treeOutput.m_NodeOutputArray[k];
            // An ID with all bits set ends the node list early.
            if (node.m_ClipID == 0xFFFFFFFFu)
                break;
            // The entry is filled before it is known whether the clip is listed. m_Count grows
            // only on a match, so the next node overwrites an entry that found none.
            const uint32_t at = leaves.m_Count;
            leaves.m_WeightArray[at] = node.m_Weight * weightFactor;
            leaves.m_TimeScaleArray[at] = node.m_TimeScale * state.m_Speed;
            // The comparison acts as an exclusive or: a mirrored leaf in a mirrored state plays
            // unmirrored.
            leaves.m_MirrorArray[at] = node.m_Mirror != state.m_Mirror;
            leaves.m_CycleOffsetArray[at] = node.m_CycleOffset + state.m_CycleOffset + (state.m_Mirror ? 0.5f : 0.0f);
            // The leaves come in tree order: the search goes on after the last match.
            while (search < info.m_IDCount && info.m_IDArray[search] != node.m_ClipID)
                ++search;
            // With listed IDs 5, 7, 7, 9 and nodes 7, 7, the positions found are 1 and 2, so both
            // uses of the clip get a leaf of their own.
            if (search < info.m_IDCount)
            {
                leaves.m_LeafIndexArray[at] = search + info.m_IndexOffset;
                ++leaves.m_Count;
                ++search;
            }
        }
        // Later sets with a tree take their part first. Durations of 2 s and 1 s with weights 1
        // and 0.25 give 2 * 1 * 0.75 + 1 * 0.25 = 1.75 s. If all weights are 1, only the last set
        // with a tree counts.
        float share = treeOutput.m_TreeDuration * timing(i);
        for (uint32_t j = i + 1; j < sets; ++j)
            if (hasTree(j))
                share *= 1.0f - timing(j);
        sum += share;
    }
    return sum;
}

// Evaluates one state, finds the span of time it plays in this frame and stores the time reached
// for the next frame. isCurrent chooses between the current and next fields of memory, both for
// reading and for writing.
void EvaluateState(const ValueArrayConstant* values, const StateConstant& state, const StateMachineInput& input,
    StateMachineMemory* memory, StateOutput& output, StateWorkspace* workspace, bool isCurrent,
    const animation::AnimationSet& animationSet, bool dynamicStart)
{
    EvaluatedState& evaluated = *output.m_EvaluatedState;
    for (uint32_t i = 0; i < state.m_MotionSetCount; ++i)
        evaluated.m_Leaves[i].m_Count = 0;
    evaluated.m_IKOnFeet = state.m_IKOnFeet;
    evaluated.m_WriteDefaultValues = state.m_WriteDefaultValues;

    // A state without motion lasts 0 whatever its speed (0 / 0 would stay NaN for good).
    const float treeDuration = DoBlendTreeEvaluation(state, output, workspace, values, input, 0, 1.0f, animationSet);
    // A tree of 2 s at speed 0.5 or -0.5 lasts 4 s. At speed 0 the result is infinite, so the step
    // below becomes 0 and the state stands still.
    const float duration = treeDuration == 0.0f ? 0.0f : treeDuration / std::fabs(state.m_Speed);
    output.m_StateDuration = duration;
    // A duration of 0 would divide by zero. With 1 in its place, a state without motion gains one
    // cycle per second, so its exit times still come due.
    const float d = duration == 0.0f ? 1.0f : duration;
    const float step = input.m_DeltaTime / d;

    float time, previous;
    GotoStateRequest* request = input.m_GotoStateRequest;
    // Applies a waiting start time once, then clears the flag so that later frames step on
    // normally. A request to go to another state has a nonzero ID, so it passes by here untouched
    // while the current state is evaluated.
    if (memory->m_ActiveGotoState && request != nullptr && request->m_RequestedStateID == 0)
    {
        time = request->m_RequestedNormalizedTime + request->m_StartTimeOffset / d;
        // Set back by one step even though the state has only just started, so that the span keeps
        // the length of the frame.
        previous = time - step;
        memory->m_ActiveGotoState = false;
        request->m_StartTimeOffset = 0.0f;
    }
    else if (dynamicStart)
    {
        // EvaluateStateMachine has just stored the requested time here, so it is taken as it is,
        // without adding a step.
        time = memory->m_NextStatePreviousTime;
        previous = time - step;
    }
    else
    {
        previous = isCurrent ? memory->m_CurrentStatePreviousTime : memory->m_NextStatePreviousTime;
        time = previous + step;
    }
    evaluated.m_Time = time;
    evaluated.m_PreviousTime = previous;
    if (isCurrent)
    {
        memory->m_CurrentStatePreviousTime = time;
        memory->m_CurrentStateDuration = duration;
    }
    else
    {
        memory->m_NextStatePreviousTime = time;
        memory->m_NextStateDuration = duration;
    }
    evaluated.m_FullPathID = state.m_FullPathID;
    // Messages chosen by a starting transition or request stay. On the first evaluation the state
    // gets enter messages instead of update ones, as no transition led into it.
    if ((evaluated.m_Messages & kMessageUndefined) != 0)
        evaluated.m_Messages = input.m_FirstEvaluation == 1 ? kEnterMessages : kUpdateMessages;
}

// The caller must have set m_ValueConstant in the workspace, and the current state index must lie
// inside the state array unless the machine has no states.
void EvaluateStateMachine(const StateMachineConstant* constant, const StateMachineInput& input,
    StateMachineOutput* output, StateMachineMemory* memory, StateMachineWorkspace* workspace,
    const animation::AnimationSet& animationSet)
{
    namespace d = smeval_detail;
    output->m_BlendFactor = 0.0f;
    output->m_TransitionInterrupted = false;
    // Cleared up front, so that a frame that returns early or has no transition reports no leaves
    // from the frame before.
    for (uint32_t i = 0; i < output->m_MotionSetCount; ++i)
    {
        output->m_CurrentState.m_Leaves[i].m_Count = 0;
        output->m_NextState.m_Leaves[i].m_Count = 0;
    }
    if (constant->m_StateConstantCount == 0)
    {
        for (uint32_t i = 0; i < memory->m_MotionSetCount; ++i)
            memory->m_MotionSetAutoWeightArray[i] = 0.0f;
        return;
    }
    output->m_CurrentState.m_Messages = kMessageUndefined;
    output->m_NextState.m_Messages = kMessageUndefined;

    const ValueArrayConstant* values = workspace->m_ValueConstant;
    StateOutput current;
    current.m_EvaluatedState = &output->m_CurrentState;
    EvaluateState(values, *constant->m_StateConstantArray[memory->m_CurrentStateIndex], input, memory, current,
        workspace->m_StateWorkspace, true, animationSet, false);

    TransitionInput transitionInput;
    transitionInput.m_ParameterValues = input.m_ParameterValues;
    transitionInput.m_CurrentStateTime = memory->m_CurrentStatePreviousTime;
    transitionInput.m_CurrentStateDuration = current.m_StateDuration;
    transitionInput.m_CurrentNormalizedTime = output->m_CurrentState.m_Time;
    transitionInput.m_PreviousNormalizedTime = output->m_CurrentState.m_PreviousTime;
    TransitionOutput transitionOutput;
    TransitionMemory transitionMemory;
    transitionMemory.m_ValueConstant = values;

    // Values for a frame without a transition; further down, only the sets with leaves on a single
    // side are changed.
    for (uint32_t i = 0; i < memory->m_MotionSetCount; ++i)
        memory->m_MotionSetAutoWeightArray[i] = output->m_CurrentState.m_Leaves[i].m_Count > 0 ? 1.0f : 0.0f;

    // A go-to-state request from outside.
    bool requestStarted = false;
    if (memory->m_ActiveGotoState && input.m_GotoStateRequest != nullptr)
    {
        const GotoStateRequest& request = *input.m_GotoStateRequest;
        const uint32_t index = GetStateIndex(constant, request.m_RequestedStateID);
        // A known state replaces even a running transition. An unknown ID changes nothing and
        // leaves m_ActiveGotoState set.
        if (index != d::kNoState)
        {
            const bool wasInTransition = memory->m_InTransition;
            memory->m_ActiveGotoState = false;
            memory->m_InTransition = true;
            memory->m_InDynamicTransition = true;
            memory->m_NextStateIndex = index;
            memory->m_TransitionIndex = -1;
            memory->m_TransitionSourceStateIndex = -1;
            memory->m_TransitionDuration = request.m_RequestedTransitionDuration;
            memory->m_TransitionOffset = request.m_RequestedNormalizedTime;
            memory->m_TransitionTime = request.m_RequestedTransitionTime;
            // A requested time of 0.2 with a transition time of 0.1 starts the state at 0.3.
            memory->m_NextStatePreviousTime = request.m_RequestedNormalizedTime + request.m_RequestedTransitionTime;
            memory->m_InInterruptedTransition = wasInTransition;
            output->m_TransitionInterrupted = wasInTransition;
            // The requested ID may be a name or a short path; EvaluateState puts the full path ID
            // in its place further down.
            output->m_NextState.m_FullPathID = request.m_RequestedStateID;
            output->m_NextState.m_Messages = kEnterMessages;
            requestStarted = true;
        }
    }

    // Transition lists: the any-state list first, then as the active transition's interruption source says.
    bool transitionStarted = false;
    const TransitionConstant* active = GetTransitionConstant(constant, memory);
    const int32_t passes = d::PassCount(active);
    // A request that started in this frame takes precedence, and skipping the lists also keeps its
    // m_TransitionInterrupted from being overwritten.
    if (passes != 0 && !requestStarted && !memory->m_InDynamicTransition)
    {
        int32_t holding = -1, ordered = -1;
        const bool orderedRule = active != nullptr && active->m_OrderedInterruption && memory->m_InTransition;
        // Here holding tells where the active transition came from: 0 the any-state list, 1 the
        // current state, 2 another state, which happens after an interruption from the next
        // state's list. In ordered stands the pass that visits that list, or -1 if none does.
        if (orderedRule)
        {
            const int32_t source = memory->m_TransitionSourceStateIndex;
            const bool own = source == int32_t(memory->m_CurrentStateIndex);
            holding = source == -1 ? 0 : (own ? 1 : 2);
            const int32_t code = active->m_InterruptionSource;
            if (code == kInterruptionNone || code > kInterruptionDestinationThenSource)
                ordered = -1;
            else if (source == -1)
                ordered = 0;
            else if (code == kInterruptionSourceState)
                ordered = own ? 1 : -1;
            else if (code == kInterruptionDestinationState)
                ordered = own ? -1 : 1;
            else if (code == kInterruptionSourceThenDestination)
                ordered = own ? 1 : 2;
            else
                ordered = own ? 2 : 1;
        }
        for (int32_t pass = 0; pass < passes; ++pass)
        {
            const d::PassList list = d::ListOfPass(active, pass);
            const OffsetPtr<TransitionConstant>* transitions;
            uint32_t count;
            int32_t owner;
            if (list == d::kAnyStateList)
            {
                transitions = constant->m_AnyStateTransitionConstantArray.Get();
                count = constant->m_AnyStateTransitionConstantCount;
                owner = -1;
            }
            else
            {
                owner = int32_t(list == d::kCurrentList ? memory->m_CurrentStateIndex : memory->m_NextStateIndex);
                const StateConstant& state = *constant->m_StateConstantArray[owner];
                transitions = state.m_TransitionConstantArray.Get();
                count = state.m_TransitionConstantCount;
            }
            // Example: the active transition is entry 2 of the current state and may be
            // interrupted by source, then destination. Then ordered is 1: the any-state list is
            // tried in full, the current state's list only for entries 0 and 1, and the next
            // state's list not at all.
            if (orderedRule)
            {
                // Unsigned: an ordered pass of -1 is never reached.
                if (uint32_t(pass) > uint32_t(ordered))
                    count = 0;
                else if (pass == ordered && holding != 2)
                    count = uint32_t(memory->m_TransitionIndex);
            }
            // Read before the call, because a transition that starts sets m_InTransition itself.
            const bool wasInTransition = memory->m_InTransition;
            const bool started = EvaluateTransitions(transitions, count, transitionInput, transitionOutput,
                transitionMemory, constant, input, output, memory, workspace, owner);
            if (IsDisabled(input))
                return;
            output->m_TransitionInterrupted = started ? wasInTransition : false;
            if (started)
            {
                transitionStarted = true;
                break;
            }
        }
    }
    if (!memory->m_InTransition)
        return;

    const float currentDuration = current.m_StateDuration;
    // Measured in cycles of the current state, like the transition duration. With a frame of 0.1 s
    // and a state of 2 s the step is 0.05, and a duration of 0.25 then gains 0.2 per frame and
    // completes after 5. On the frame a transition starts, only the time past its exit time
    // counts.
    const float step = transitionOutput.m_DoTransition
        ? 0.0f
        : input.m_DeltaTime / (currentDuration == 0.0f ? 1.0f : currentDuration);
    // A duration of 0 completes the transition in the frame it starts, without dividing by zero.
    const float increment = memory->m_TransitionDuration == 0.0f
        ? 1.0f
        : (step + transitionOutput.m_ExitTimeOvershoot) / memory->m_TransitionDuration;
    memory->m_TransitionTime += increment;
    const float blend = memory->m_TransitionTime;
    // Only the output is clamped; memory keeps the raw progress for the completion test below.
    output->m_BlendFactor = blend < 0.0f ? 0.0f : (blend > 1.0f ? 1.0f : blend);

    StateOutput next;
    next.m_EvaluatedState = &output->m_NextState;
    // True only on the frame a request starts; after that the next state steps on like any other.
    const bool dynamicStart = memory->m_InDynamicTransition && (requestStarted || transitionStarted);
    EvaluateState(values, *constant->m_StateConstantArray[memory->m_NextStateIndex], input, memory, next,
        workspace->m_StateWorkspace, false, animationSet, dynamicStart);

    for (uint32_t i = 0; i < memory->m_MotionSetCount; ++i)
    {
        // At a blend factor of 0.3, a set with leaves only in the current state gets 0.7 and one
        // with leaves only in the next state 0.3. Sets with leaves on both sides keep 1, and empty
        // ones keep 0.
        const bool hasCurrent = output->m_CurrentState.m_Leaves[i].m_Count > 0;
        const bool hasNext = output->m_NextState.m_Leaves[i].m_Count > 0;
        if (hasCurrent && !hasNext)
            memory->m_MotionSetAutoWeightArray[i] = 1.0f - output->m_BlendFactor;
        else if (!hasCurrent && hasNext)
            memory->m_MotionSetAutoWeightArray[i] = output->m_BlendFactor;
    }

    // Completes the transition in memory only. The two sides of the output are not swapped, so the
    // exit messages go with the state being left, and the new state is reported as current from
    // the next frame on.
    if (memory->m_TransitionTime >= 1.0f)
    {
        // The exit fields must be copied before the current ones are overwritten below.
        memory->m_ExitStateIndex = memory->m_CurrentStateIndex;
        memory->m_ExitStateDuration = memory->m_CurrentStateDuration;
        output->m_CurrentState.m_Messages = kExitMessages;
        memory->m_InTransition = false;
        memory->m_InInterruptedTransition = false;
        memory->m_InDynamicTransition = false;
        memory->m_TransitionTime = 0.0f;
        memory->m_TransitionOffset = 0.0f;
        memory->m_TransitionIndex = -1;
        memory->m_TransitionSourceStateIndex = -1;
        memory->m_CurrentStateIndex = memory->m_NextStateIndex;
        // Carries the time already reached over, so the new current state goes on from there and
        // does not start again at 0.
        memory->m_CurrentStatePreviousTime = memory->m_NextStatePreviousTime;
        memory->m_CurrentStateDuration = memory->m_NextStateDuration;
        output->m_BlendFactor = 1.0f;
    }
}
} // namespace statemachine
} // namespace talvine
