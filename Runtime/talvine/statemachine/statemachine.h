/*
 * Declares the stored constants, the per-instance memory and the per-frame records of an animation
 * state machine, with the functions that advance it by one frame. EvaluateStateMachine reads a
 * StateMachineConstant, moves the StateMachineMemory on and fills a StateMachineOutput with the
 * leaves of the current state and, during a transition, of the next one. State times are
 * normalized: 1 is one full cycle of the state and 1.5 the middle of its second cycle. Leaves are
 * grouped by motion set, so arrays with one entry per set run through the constants, the workspace
 * and the output.
 */
#pragma once

#include <cstdint>

#include "Runtime/talvine/animation/animationset.h"
#include "Runtime/talvine/animation/blendtree.h"
#include "Runtime/talvine/generic/valuearray.h"
#include "Runtime/talvine/memory.h"

class StateMachineBehaviourPlayer;

namespace talvine
{
namespace statemachine
{
// Bits naming the behaviour callbacks to fire.
enum StateMachineMessage
{
    kStateEnter = 1,
    kStateExit = 2,
    kStateUpdate = 4,
    kStateMove = 8,
    kStateIK = 16,
    kStateMachineEnter = 32,
    kStateMachineExit = 64,
    // Put in place before a state is evaluated. EvaluateState replaces it, unless a starting
    // transition has already chosen the enter messages.
    kMessageUndefined = 128,
    kEnterMessages = kStateEnter | kStateMove | kStateIK,   // 25
    kExitMessages = kStateExit | kStateMove | kStateIK,     // 26
    kUpdateMessages = kStateUpdate | kStateMove | kStateIK  // 28
};

// If and IfNot need a bool or trigger parameter, Greater and Less an integer or float, Equals and
// NotEqual an integer. A parameter of another type makes the condition false.
enum ConditionMode
{
    kConditionModeIf = 1,
    kConditionModeIfNot = 2,
    kConditionModeGreater = 3,
    kConditionModeLess = 4,
    kConditionModeExitTime = 5, // always false
    kConditionModeEquals = 6,
    kConditionModeNotEqual = 7
};

// Says whose transitions may cut off the active one. For the values other than None, the any-state
// list is tried before those of the states.
enum InterruptionSource
{
    kInterruptionNone = 0,
    kInterruptionSourceState = 1,
    kInterruptionDestinationState = 2,
    kInterruptionSourceThenDestination = 3,
    kInterruptionDestinationThenSource = 4
};

// Destinations below this are states; this plus n is selector state n; -1 is none.
const uint32_t kSelectorStateEncoding = 30000;

// Stored constants, read-only at evaluation.
struct ConditionConstant
{
    uint32_t m_ConditionMode;
    // ID of the parameter, looked up with FindValueIndex. An ID that is not found makes the
    // condition false in every mode.
    uint32_t m_EventID;
    float m_EventThreshold;
    float m_ExitTime;

    ConditionConstant() : m_ConditionMode(0), m_EventID(0), m_EventThreshold(0.0f), m_ExitTime(0.0f) {}
};

struct TransitionConstant
{
    // All conditions must hold in the same frame. With none, the transition can start only through
    // an exit time.
    uint32_t m_ConditionConstantCount;
    OffsetPtr<OffsetPtr<ConditionConstant>> m_ConditionConstantArray;
    // A state index or an encoded selector state; EvaluateSelectors resolves it when the
    // transition starts.
    uint32_t m_DestinationState;
    uint32_t m_FullPathID;
    uint32_t m_ID;
    uint32_t m_UserID;
    // Counted in cycles of the current state, not in seconds: 0.25 from a state lasting 2 s takes
    // 0.5 s.
    float m_TransitionDuration;
    // Normalized time at which the destination begins: 0.5 starts it halfway through its cycle.
    float m_TransitionOffset;
    // Up to 1 it can be met in every cycle, above 1 it is a single moment: 0.75 comes due at 0.75,
    // 1.75 and so on, but 2.5 only at 2.5.
    float m_ExitTime;
    bool m_HasExitTime;
    int32_t m_InterruptionSource;
    // While this transition is active, its place in its own list limits which others may interrupt
    // it, so the stored order carries meaning.
    bool m_OrderedInterruption;
    // Matters only when no other transition is running.
    bool m_CanTransitionToSelf;

    TransitionConstant()
        : m_ConditionConstantCount(0), m_DestinationState(0), m_FullPathID(0), m_ID(0), m_UserID(0),
          m_TransitionDuration(0.0f), m_TransitionOffset(0.0f), m_ExitTime(0.0f), m_HasExitTime(false),
          m_InterruptionSource(kInterruptionNone), m_OrderedInterruption(false), m_CanTransitionToSelf(false)
    {
    }
};

// Turns the clips of one motion set into leaf indexes: position in m_IDArray plus m_IndexOffset,
// so position 2 with offset 5 gives leaf 7. A clip used by two leaves needs two entries, because
// the search moves on after a match.
struct LeafInfoConstant
{
    uint32_t m_IDCount;
    OffsetPtr<uint32_t> m_IDArray;
    uint32_t m_IndexOffset;

    LeafInfoConstant() : m_IDCount(0), m_IndexOffset(0) {}
};

struct StateConstant
{
    uint32_t m_TransitionConstantCount;
    OffsetPtr<OffsetPtr<TransitionConstant>> m_TransitionConstantArray;
    // One entry per motion set in both arrays: the blend tree (-1 for none) and the leaves' clip IDs.
    uint32_t m_MotionSetCount;
    OffsetPtr<int32_t> m_BlendTreeConstantIndexArray;
    OffsetPtr<LeafInfoConstant> m_LeafInfoArray;
    uint32_t m_BlendTreeCount;
    // A null entry counts as no tree, just like an index of -1.
    OffsetPtr<OffsetPtr<animation::BlendTreeConstant>> m_BlendTreeConstantArray;
    uint32_t m_NameID;
    uint32_t m_PathID;
    uint32_t m_FullPathID;
    uint32_t m_TagID;
    // The duration is divided by its magnitude, so time runs forward at negative speeds too. The
    // sign reaches the leaves through their time scale.
    float m_Speed;
    float m_CycleOffset;
    bool m_IKOnFeet;
    bool m_WriteDefaultValues;
    bool m_Loop;
    // Flips the mirror flag of the leaves and also shifts them by half a cycle.
    bool m_Mirror;

    StateConstant()
        : m_TransitionConstantCount(0), m_MotionSetCount(0), m_BlendTreeCount(0), m_NameID(0), m_PathID(0),
          m_FullPathID(0), m_TagID(0), m_Speed(1.0f), m_CycleOffset(0.0f), m_IKOnFeet(false),
          m_WriteDefaultValues(true), m_Loop(false), m_Mirror(false)
    {
    }

    // Older stored data name m_PathID "m_ID".
    static void InitializeClass();
};

// One way out of a selector state. Without conditions it passes outright, and the first one that
// passes is taken, so a fallback belongs after the conditional ones.
struct SelectorTransitionConstant
{
    uint32_t m_Destination;
    uint32_t m_ConditionConstantCount;
    OffsetPtr<OffsetPtr<ConditionConstant>> m_ConditionConstantArray;

    SelectorTransitionConstant() : m_Destination(0xFFFFFFFFu), m_ConditionConstantCount(0) {}
};

struct SelectorStateConstant
{
    uint32_t m_TransitionConstantCount;
    OffsetPtr<OffsetPtr<SelectorTransitionConstant>> m_TransitionConstantArray;
    uint32_t m_FullPathID;
    // Picks the callback fired on the way through: kStateMachineEnter if true, kStateMachineExit
    // if false.
    bool m_IsEntry;

    SelectorStateConstant() : m_TransitionConstantCount(0), m_FullPathID(0), m_IsEntry(false) {}
};

struct StateMachineConstant
{
    uint32_t m_StateConstantCount;
    OffsetPtr<OffsetPtr<StateConstant>> m_StateConstantArray;
    uint32_t m_AnyStateTransitionConstantCount;
    OffsetPtr<OffsetPtr<TransitionConstant>> m_AnyStateTransitionConstantArray;
    uint32_t m_SelectorStateConstantCount;
    OffsetPtr<OffsetPtr<SelectorStateConstant>> m_SelectorStateConstantArray;
    uint32_t m_DefaultState;
    uint32_t m_MotionSetCount;

    StateMachineConstant()
        : m_StateConstantCount(0), m_AnyStateTransitionConstantCount(0), m_SelectorStateConstantCount(0),
          m_DefaultState(0), m_MotionSetCount(0)
    {
    }
};

// Per-instance records.
struct StateMachineMemory
{
    uint32_t m_MotionSetCount;
    // 1 for a set in which the current state has leaves, else 0. If only one side of a transition
    // has leaves in the set, the weight follows the blend instead.
    float* m_MotionSetAutoWeightArray;
    uint32_t m_CurrentStateIndex;
    uint32_t m_NextStateIndex;
    // The state last left, written together with its duration when a transition completes.
    uint32_t m_ExitStateIndex;
    // Position in the list the transition came from; -1 without a transition or when a request
    // started it.
    int32_t m_TransitionIndex;
    // The state whose list holds the transition. -1 stands for the any-state list as well as for
    // no list.
    int32_t m_TransitionSourceStateIndex;
    // Bits: 1 is the base, 2 is added for an entry selector on the way and 4 for any other
    // selector.
    uint32_t m_TransitionType;
    // Normalized time reached by the last evaluation, from which the next one steps on.
    float m_CurrentStatePreviousTime;
    float m_NextStatePreviousTime;
    // Seconds per cycle with the speed applied; infinite when a state with motion has speed 0.
    float m_CurrentStateDuration;
    float m_NextStateDuration;
    float m_ExitStateDuration;
    // Normalized time of the source state at the start. With an exit time it is that time itself,
    // not the slightly later time of the frame.
    float m_TransitionStartTime;
    // Progress as a fraction of the whole transition; at 1 or more it completes.
    float m_TransitionTime;
    float m_TransitionDuration;
    float m_TransitionOffset;
    bool m_InInterruptedTransition;
    bool m_InTransition;
    // Set by a go-to-state request. Until the transition completes the transition lists are not
    // evaluated, so only another request can replace it.
    bool m_InDynamicTransition;
    // Tells that the GotoStateRequest waits to be applied: as a state to go to if its ID is
    // nonzero, or as a start time for the next EvaluateState if the ID is 0.
    bool m_ActiveGotoState;

    StateMachineMemory()
        : m_MotionSetCount(0), m_MotionSetAutoWeightArray(nullptr), m_CurrentStateIndex(0), m_NextStateIndex(0),
          m_ExitStateIndex(0), m_TransitionIndex(-1), m_TransitionSourceStateIndex(-1), m_TransitionType(1),
          m_CurrentStatePreviousTime(0.0f), m_NextStatePreviousTime(0.0f), m_CurrentStateDuration(0.0f),
          m_NextStateDuration(0.0f), m_ExitStateDuration(0.0f), m_TransitionStartTime(0.0f), m_TransitionTime(0.0f),
          m_TransitionDuration(0.0f), m_TransitionOffset(0.0f), m_InInterruptedTransition(false), m_InTransition(false),
          m_InDynamicTransition(false), m_ActiveGotoState(false)
    {
    }
};

// Scratch space for blend trees, indexed by motion set. The current and the next state use the
// same one in turn, so results must be copied out in between.
struct StateWorkspace
{
    animation::BlendTreeInput** m_BlendTreeInputArray;
    animation::BlendTreeOutput** m_BlendTreeOutputArray;
    animation::BlendTreeWorkspace** m_BlendTreeWorkspaceArray;
    uint32_t m_MotionSetCount;

    StateWorkspace()
        : m_BlendTreeInputArray(nullptr), m_BlendTreeOutputArray(nullptr), m_BlendTreeWorkspaceArray(nullptr),
          m_MotionSetCount(0)
    {
    }
};

struct StateMachineWorkspace
{
    StateWorkspace* m_StateWorkspace;
    const ValueArrayConstant* m_ValueConstant; // set by the caller each frame
    bool* m_TriggerResetFlags;                 // one per bool/trigger slot of the parameters, set each frame

    StateMachineWorkspace() : m_StateWorkspace(nullptr), m_ValueConstant(nullptr), m_TriggerResetFlags(nullptr) {}
};

// Parallel arrays: entry k of each describes the same leaf, and only the first m_Count entries are
// valid.
struct MotionSetLeaves
{
    uint32_t m_Count;
    uint32_t* m_LeafIndexArray;
    float* m_WeightArray;
    float* m_TimeScaleArray;
    bool* m_MirrorArray;
    float* m_CycleOffsetArray;

    MotionSetLeaves()
        : m_Count(0), m_LeafIndexArray(nullptr), m_WeightArray(nullptr), m_TimeScaleArray(nullptr),
          m_MirrorArray(nullptr), m_CycleOffsetArray(nullptr)
    {
    }
};

struct EvaluatedState
{
    MotionSetLeaves* m_Leaves; // one per motion set
    float m_Time;
    // Together with m_Time this is the span played in the frame, which exit times are tested
    // against.
    float m_PreviousTime;
    uint32_t m_FullPathID;
    uint32_t m_Messages;
    bool m_IKOnFeet;
    bool m_WriteDefaultValues;

    EvaluatedState()
        : m_Leaves(nullptr), m_Time(0.0f), m_PreviousTime(0.0f), m_FullPathID(0), m_Messages(kMessageUndefined),
          m_IKOnFeet(false), m_WriteDefaultValues(true)
    {
    }
};

struct StateMachineOutput
{
    // Moves from 0, all m_CurrentState, to 1, all m_NextState. On the frame a transition completes
    // it is 1 while m_CurrentState still describes the state being left.
    float m_BlendFactor;
    EvaluatedState m_CurrentState;
    EvaluatedState m_NextState;
    uint32_t m_MotionSetCount;
    bool m_TransitionInterrupted;

    StateMachineOutput() : m_BlendFactor(0.0f), m_MotionSetCount(0), m_TransitionInterrupted(false) {}
};

// Transient records, built by the caller of each evaluation.
struct GotoStateRequest
{
    uint32_t m_RequestedStateID; // 0: no request
    float m_RequestedNormalizedTime;
    // In cycles of the current state, as for stored transitions.
    float m_RequestedTransitionDuration;
    // Fraction of the transition taken as already done; it is also added to the start time of the
    // destination.
    float m_RequestedTransitionTime;
    // In seconds, because it carries time from one state to another whose cycle may have a
    // different length.
    float m_StartTimeOffset;

    GotoStateRequest()
        : m_RequestedStateID(0), m_RequestedNormalizedTime(0.0f), m_RequestedTransitionDuration(0.0f),
          m_RequestedTransitionTime(0.0f), m_StartTimeOffset(0.0f)
    {
    }
};

struct StateMachineInput
{
    float m_DeltaTime;
    ValueArray* m_ParameterValues;
    // May be null, which gives every motion set a weight of 1.
    const float* m_MotionSetTimingWeights;
    // Evaluation also writes to it: a transition started from a list clears the ID and stores its
    // own start time.
    GotoStateRequest* m_GotoStateRequest;
    int m_FirstEvaluation; // 0 before, 1 during and 2 after the first evaluation with time
    StateMachineBehaviourPlayer* m_BehaviourPlayer;

    StateMachineInput()
        : m_DeltaTime(0.0f), m_ParameterValues(nullptr), m_MotionSetTimingWeights(nullptr),
          m_GotoStateRequest(nullptr), m_FirstEvaluation(0), m_BehaviourPlayer(nullptr)
    {
    }
};

struct StateOutput
{
    float m_StateDuration;
    EvaluatedState* m_EvaluatedState;

    StateOutput() : m_StateDuration(0.0f), m_EvaluatedState(nullptr) {}
};

struct TransitionInput
{
    const ValueArray* m_ParameterValues;
    float m_CurrentStateTime;
    float m_CurrentStateDuration;
    float m_CurrentNormalizedTime;
    float m_PreviousNormalizedTime;

    TransitionInput()
        : m_ParameterValues(nullptr), m_CurrentStateTime(0.0f), m_CurrentStateDuration(0.0f),
          m_CurrentNormalizedTime(0.0f), m_PreviousNormalizedTime(0.0f)
    {
    }
};

struct TransitionOutput
{
    bool m_DoTransition;
    // How far the frame went past the exit time, in cycles of the current state.
    float m_ExitTimeOvershoot;

    TransitionOutput() : m_DoTransition(false), m_ExitTimeOvershoot(0.0f) {}
};

struct TransitionMemory
{
    const ValueArrayConstant* m_ValueConstant;
    bool m_InTransition;

    TransitionMemory() : m_ValueConstant(nullptr), m_InTransition(false) {}
};

StateMachineMemory* CreateStateMachineMemory(const StateMachineConstant* constant, memory::Allocator& alloc);
void DestroyStateMachineMemory(StateMachineMemory* memory, memory::Allocator& alloc);
StateMachineWorkspace* CreateStateMachineWorkspace(const StateMachineConstant* constant, uint32_t maxBlendCount,
    memory::Allocator& alloc);
void DestroyStateMachineWorkspace(StateMachineWorkspace* workspace, memory::Allocator& alloc);
StateWorkspace* CreateStateWorkspace(uint32_t motionSetCount, uint32_t nodeCount, uint32_t blendCount,
    memory::Allocator& alloc);
void DestroyStateWorkspace(StateWorkspace* workspace, memory::Allocator& alloc);
StateMachineOutput* CreateStateMachineOutput(const StateMachineConstant* constant, uint32_t maxBlendCount,
    memory::Allocator& alloc);
void DestroyStateMachineOutput(StateMachineOutput* output, memory::Allocator& alloc);

// The first state named `id` by full path, path or name; -1 (all bits) for none.
uint32_t GetStateIndex(const StateMachineConstant* constant, uint32_t id);
// The active transition, or null.
const TransitionConstant* GetTransitionConstant(const StateMachineConstant* constant, const StateMachineMemory* memory);
// A behaviour player is present and its sender is disabled.
bool IsDisabled(const StateMachineInput& input);

// Evaluation of one frame.
void EvaluateStateMachine(const StateMachineConstant* constant, const StateMachineInput& input,
    StateMachineOutput* output, StateMachineMemory* memory, StateMachineWorkspace* workspace,
    const animation::AnimationSet& animationSet);
void EvaluateState(const ValueArrayConstant* values, const StateConstant& state, const StateMachineInput& input,
    StateMachineMemory* memory, StateOutput& output, StateWorkspace* workspace, bool isCurrent,
    const animation::AnimationSet& animationSet, bool dynamicStart);
// The leaves of every motion set of the state; the state's duration in seconds before its speed.
float DoBlendTreeEvaluation(const StateConstant& state, StateOutput& output, StateWorkspace* workspace,
    const ValueArrayConstant* values, const StateMachineInput& input, int unused, float weightFactor,
    const animation::AnimationSet& animationSet);
// Starts the first transition that passes. It also returns false when a callback has disabled the
// sender, so callers must ask IsDisabled afterwards.
bool EvaluateTransitions(const OffsetPtr<TransitionConstant>* transitions, uint32_t count,
    const TransitionInput& transitionInput, TransitionOutput& transitionOutput, TransitionMemory& transitionMemory,
    const StateMachineConstant* constant, const StateMachineInput& input, StateMachineOutput* output,
    StateMachineMemory* memory, StateMachineWorkspace* workspace, int32_t ownerStateIndex);
void EvaluateTransition(const TransitionConstant& transition, const TransitionInput& transitionInput,
    TransitionOutput& transitionOutput, const TransitionMemory& transitionMemory, StateMachineWorkspace* workspace);
bool EvaluateCondition(const ConditionConstant& condition, const ValueArrayConstant* constant, const ValueArray* values);
// The state a destination leads to through selector states; 0 when it leads nowhere.
uint32_t EvaluateSelectors(const StateMachineConstant* constant, const ValueArrayConstant* valueConstant,
    const ValueArray* values, uint32_t destination, const StateMachineInput& input, StateMachineMemory* memory,
    StateMachineWorkspace* workspace);
bool EvaluateSelectorTransition(const SelectorTransitionConstant& transition, const ValueArrayConstant* constant,
    const ValueArray* values);
void ResetTriggerConditions(const OffsetPtr<ConditionConstant>* conditions, uint32_t count,
    const ValueArrayConstant* constant, StateMachineWorkspace* workspace);

// Structure of stored data: states, transitions, conditions and selectors present, the default state, every
// destination and blend-tree index inside its array, no state with more motion sets than the machine, and every
// blend tree well formed. Stored controllers are checked with it at load; evaluation then trusts the machine.
bool IsValidStateMachineConstant(const StateMachineConstant& constant);
} // namespace statemachine
} // namespace talvine
