#pragma once

#include <cstdint>

#include "Runtime/talvine/animation/animationset.h"
#include "Runtime/talvine/animation/avatarconstant.h"
#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/animation/controller.h"
#include "Runtime/talvine/animation/controllerbinding.h"
#include "Runtime/talvine/animation/motionoutput.h"
#include "Runtime/talvine/human/human.h"

namespace talvine
{
namespace animation
{
// One frame of a controller: the state machines advance, then the layers blend into the avatar output.
void EvaluateAvatarSM(const AvatarConstant* avatar, const AvatarInput* input, AvatarOutput* output,
    AvatarMemory* memory, AvatarWorkspace* workspace, const ControllerConstant* controller, const AnimationSet* set);
void EvaluateAvatarLayers(const ControllerBindingConstant* binding, const AvatarInput* input, AvatarOutput* output,
    AvatarMemory* memory, AvatarWorkspace* workspace, AnimationSetMemory* setMemory);

// Returns the slots used; `directOutput` tells that layer 0's single clip sits in the avatar output already.
uint32_t EvaluateOneLayer(const ControllerBindingConstant* binding, const AvatarInput* input, uint32_t layerIndex,
    BlendingState<false>* layerResult, AvatarMemory* memory, AvatarWorkspace* workspace, AvatarOutput* output,
    AnimationSetMemory* setMemory, bool& directOutput);
void EvaluateBlendNode(const ControllerBindingConstant* binding, const AvatarInput* input, uint32_t layerIndex,
    bool additive, bool currentState, uint32_t& clipCount, ControllerMemory* controllerMemory,
    AvatarWorkspace* workspace, AvatarOutput* output, AnimationSetMemory* setMemory, float* slotWeights,
    float sideWeight);

// Unbound entries take the default and the mask value `unboundMask`; bools are left alone.
void ValuesFromClip(const ValueArray* defaults, const ClipMuscleConstant& clip, const ClipOutput& clipOutput,
    const ClipBindings& bindings, int32_t integerStride, ValueArray* values, ValueArrayMask* mask, bool unboundMask);
void DeltasFromClip(const ClipMuscleConstant& clip, const ClipBindings& bindings, const ValueArrayMask* mask,
    ValueArray* start, ValueArray* stop);

bool BlendDynamicStates(const ValueArray* defaults, const ValueArrayMask* layerMask, ValueArray* const* slotValues,
    const float* weights, uint32_t count, ValueArray* result, ValueArray* memoryValues, ValueArrayMask* memoryMask,
    AvatarOutput* output, bool additive);
void BlendMotionStates(MotionOutput* const* slotMotions, const float* weights, uint32_t count, MotionOutput* result,
    MotionOutput* memoryResult, bool rootMotionOnly, bool humanoid, const human::HumanPoseMask& bodyMask);
void BlendHumanStates(human::HumanPose* const* slotPoses, const float* weights, uint32_t count,
    human::HumanPose* result, human::HumanPose* memoryResult);
void AddMotionLayer(const MotionOutput* layerMotion, uint32_t layerIndex, float weight, bool additive,
    MotionOutput* output, bool layerAffectsRoot, bool humanoid, const human::HumanPoseMask& bodyMask);
void AddHumanLayer(const human::Human* human, const human::HumanPose* layerPose, const human::HumanPoseMask& bodyMask,
    uint32_t layerIndex, float weight, bool additive, human::HumanPose* output, human::HumanPose* baseOutput);
void BlendingStateCopy(const BlendingState<false>* source, BlendingState<false>* destination, bool rootMotionOnly,
    bool humanoid, const human::HumanPoseMask& bodyMask);
void RestoreBlendNode(const BlendingState<false>* saved, const ControllerBindingConstant* binding,
    const AvatarInput* input, uint32_t layerIndex, uint32_t& clipCount, ControllerMemory* controllerMemory,
    AvatarWorkspace* workspace, AvatarOutput* output, float weight);

// Takes the motion off the root-motion bone in the start, stop and sampled values.
void ComputeRootMotion(const ControllerBindingConstant* binding, const MotionOutput& motion, ValueArray* values,
    AvatarWorkspace* workspace);
// The root-motion bone keeps its global placement, expressed under x.
void AdjustPoseForMotion(const ControllerBindingConstant* binding, const math::xform& x, ValueArray* values,
    skeleton::SkeletonPose* localPose, skeleton::SkeletonPose* globalPose);
} // namespace animation
} // namespace talvine
