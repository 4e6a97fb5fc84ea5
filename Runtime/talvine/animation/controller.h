#pragma once

#include <cstdint>

#include "Runtime/talvine/animation/animationset.h"
#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/animation/motionoutput.h"
#include "Runtime/talvine/generic/valuearray.h"
#include "Runtime/talvine/human/human.h"
#include "Runtime/talvine/memory.h"
#include "Runtime/talvine/statemachine/statemachine.h"

namespace talvine
{
namespace skeleton
{
struct SkeletonMaskElement
{
    uint32_t m_PathHash;
    float m_Weight;

    SkeletonMaskElement() : m_PathHash(0), m_Weight(0.0f) {}
};

// Transforms a layer writes; an empty mask selects everything.
struct SkeletonMask
{
    uint32_t m_Count;
    OffsetPtr<SkeletonMaskElement> m_Data;

    SkeletonMask() : m_Count(0) {}
};
} // namespace skeleton

namespace animation
{
enum LayerBlendingMode
{
    kLayerBlendingModeOverride = 0,
    kLayerBlendingModeAdditive = 1
};

struct LayerConstant
{
    uint32_t m_StateMachineIndex; // -1 for a layer without state machine
    uint32_t m_StateMachineMotionSetIndex;
    human::HumanPoseMask m_BodyMask;
    OffsetPtr<skeleton::SkeletonMask> m_SkeletonMask;
    uint32_t m_Binding;
    int32_t m_LayerBlendingMode;
    float m_DefaultWeight;
    bool m_IKPass;
    bool m_SyncedLayerAffectsTiming;

    LayerConstant()
        : m_StateMachineIndex(0xFFFFFFFFu), m_StateMachineMotionSetIndex(0), m_Binding(0),
          m_LayerBlendingMode(kLayerBlendingModeOverride), m_DefaultWeight(0.0f), m_IKPass(false),
          m_SyncedLayerAffectsTiming(false)
    {
    }
};

struct ControllerConstant
{
    uint32_t m_LayerCount;
    OffsetPtr<OffsetPtr<LayerConstant>> m_LayerArray;
    uint32_t m_StateMachineCount;
    OffsetPtr<OffsetPtr<statemachine::StateMachineConstant>> m_StateMachineArray;
    OffsetPtr<ValueArrayConstant> m_Values;
    OffsetPtr<ValueArray> m_DefaultValues;

    ControllerConstant() : m_LayerCount(0), m_StateMachineCount(0) {}

    // Older stored data name m_LayerCount and m_LayerArray "m_HumanLayerCount" and "m_HumanLayerArray".
    static void InitializeClass();
};

// One layer's result.
template<bool kClipBuffers>
struct BlendingState;

template<>
struct BlendingState<false>
{
    OffsetPtr<ValueArray> m_DynamicValuesBlending;
    OffsetPtr<ValueArrayMask> m_DynamicValuesBlendingMask;
    OffsetPtr<MotionOutput> m_MotionBlending;   // when the controller needs motion
    OffsetPtr<human::HumanPose> m_HumanPoseBlending; // for a humanoid
    float m_BlendFactor;

    BlendingState() : m_BlendFactor(0.0f) {}
};

// The sampled clips of one layer before they are blended, one slot each.
template<>
struct BlendingState<true>
{
    ValueArray** m_DynamicValuesBlendingArray;
    MotionOutput** m_MotionBlendingArray;
    human::HumanPose** m_HumanPoseBlendingArray;
    float* m_BlendFactorArray;
    uint32_t m_Size;

    BlendingState()
        : m_DynamicValuesBlendingArray(nullptr), m_MotionBlendingArray(nullptr), m_HumanPoseBlendingArray(nullptr),
          m_BlendFactorArray(nullptr), m_Size(0)
    {
    }
};

// One clip sampled in a frame, for the clip events.
struct BlendingClip
{
    int32_t m_ClipIndex;
    int32_t m_LayerIndex;
    float m_Weight;
    float m_PreviousClipTime;
    float m_ClipTime;
    float m_TimeScale;
    uint32_t m_StateFullPathID;
    bool m_FirstEvaluation;

    BlendingClip()
        : m_ClipIndex(-1), m_LayerIndex(-1), m_Weight(0.0f), m_PreviousClipTime(0.0f), m_ClipTime(0.0f),
          m_TimeScale(1.0f), m_StateFullPathID(0), m_FirstEvaluation(false)
    {
    }
};

struct ControllerMemory
{
    uint32_t m_StateMachineCount;
    OffsetPtr<OffsetPtr<statemachine::StateMachineMemory>> m_StateMachineMemory;
    uint32_t m_LayerCount;
    OffsetPtr<BlendingState<false>> m_InteruptedTransitionsBlendingStateArray;
    OffsetPtr<BlendingState<false>> m_BlendingStateArray;
    OffsetPtr<float> m_LayerWeights;
    OffsetPtr<ValueArray> m_Values;
    uint32_t m_FirstEval;

    ControllerMemory() : m_StateMachineCount(0), m_LayerCount(0), m_FirstEval(0) {}
};

struct ControllerWorkspace
{
    statemachine::StateMachineWorkspace** m_StateMachineWorkspaceArray;
    statemachine::StateMachineOutput** m_StateMachineOutputArray;
    uint32_t m_StateMachineCount;
    float* m_MotionSetTimingWeights;
    uint32_t m_MotionSetCount;
    BlendingState<true>* m_BlendingClipState;
    BlendingState<false> m_LayerBlendingState;
    uint32_t m_BlendingClipCount;
    BlendingClip* m_BlendingClipArray;
    uint32_t m_BlendingClipCapacity;
    ValueArray* m_StartValues;
    ValueArray* m_StopValues;
    ValueArrayMask* m_ClipValueMask;
    ValueArrayMask* m_LayerValueMask;
    ValueArrayMask* m_UnwrittenValueMask;
    bool* m_TriggerResetFlags;
    uint32_t m_TriggerResetFlagCount;
    bool m_AnimatorFlags[3]; // written by the Animator for its own steps

    ControllerWorkspace()
        : m_StateMachineWorkspaceArray(nullptr), m_StateMachineOutputArray(nullptr), m_StateMachineCount(0),
          m_MotionSetTimingWeights(nullptr), m_MotionSetCount(0), m_BlendingClipState(nullptr), m_BlendingClipCount(0),
          m_BlendingClipArray(nullptr), m_BlendingClipCapacity(0), m_StartValues(nullptr), m_StopValues(nullptr),
          m_ClipValueMask(nullptr), m_LayerValueMask(nullptr), m_UnwrittenValueMask(nullptr),
          m_TriggerResetFlags(nullptr), m_TriggerResetFlagCount(0), m_AnimatorFlags{false, false, false}
    {
    }
};

ControllerMemory* CreateControllerMemory(const ControllerConstant* controller, const AvatarConstant* avatar,
    const AnimationSet* set, const ValueArrayConstant* animatedValues, bool needsMotion, memory::Allocator& alloc);
void DestroyControllerMemory(ControllerMemory* memory, memory::Allocator& alloc);
ControllerWorkspace* CreateControllerWorkspace(const ControllerConstant* controller, const AvatarConstant* avatar,
    const AnimationSet* set, const ValueArrayConstant* animatedValues, bool needsMotion, memory::Allocator& alloc);
void DestroyControllerWorkspace(ControllerWorkspace* workspace, memory::Allocator& alloc);
BlendingState<true>* CreateBlendingState(uint32_t size, bool humanoid, bool needsMotion, memory::Allocator& alloc);
void DestroyBlendingState(BlendingState<true>* state, memory::Allocator& alloc);

// Structure of stored data: parameters and defaults present, every layer's state machine and motion set inside the
// controller, every state machine well formed, and every state's leaves inside the clip count. Stored controllers are
// checked with it at load; evaluation then trusts the controller.
bool IsValidControllerConstant(const ControllerConstant& controller, uint32_t clipCount);
} // namespace animation
} // namespace talvine
