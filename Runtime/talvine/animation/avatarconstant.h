#pragma once

#include <cstdint>

#include "Runtime/talvine/generic/valuearray.h"
#include "Runtime/talvine/human/human.h"
#include "Runtime/talvine/math.h"
#include "Runtime/talvine/memory.h"
#include "Runtime/talvine/skeleton/skeleton.h"

class StateMachineBehaviourPlayer;

namespace talvine
{
namespace statemachine
{
struct GotoStateRequest;
}

namespace animation
{
struct ControllerMemory;
struct ControllerWorkspace;
struct MotionOutput;

// The transform hierarchy an animated object drives: skeleton and rest pose, an optional human mapped onto it, an
// optional root-motion bone.
struct AvatarConstant
{
    OffsetPtr<skeleton::Skeleton> m_AvatarSkeleton;
    OffsetPtr<skeleton::SkeletonPose> m_AvatarSkeletonPose;
    OffsetPtr<skeleton::SkeletonPose> m_DefaultPose;
    uint32_t m_SkeletonNameIDCount;
    OffsetPtr<uint32_t> m_SkeletonNameIDArray;
    OffsetPtr<human::Human> m_Human; // null for a non-humanoid avatar
    uint32_t m_HumanSkeletonIndexCount;
    OffsetPtr<int32_t> m_HumanSkeletonIndexArray;
    uint32_t m_HumanSkeletonReverseIndexCount;
    OffsetPtr<int32_t> m_HumanSkeletonReverseIndexArray;
    int32_t m_RootMotionBoneIndex;
    math::xform m_RootMotionBoneX;
    OffsetPtr<skeleton::Skeleton> m_RootMotionSkeleton;
    OffsetPtr<skeleton::SkeletonPose> m_RootMotionSkeletonPose;
    uint32_t m_RootMotionSkeletonIndexCount;
    OffsetPtr<int32_t> m_RootMotionSkeletonIndexArray;

    AvatarConstant()
        : m_SkeletonNameIDCount(0), m_HumanSkeletonIndexCount(0), m_HumanSkeletonReverseIndexCount(0),
          m_RootMotionBoneIndex(-1), m_RootMotionSkeletonIndexCount(0)
    {
    }

    // Older stored data name the skeleton and its pose "m_Skeleton" and "m_SkeletonPose".
    static void InitializeClass();
};

// Humanoid: a human whose skeleton has at least one node.
inline bool IsHumanAvatar(const AvatarConstant* avatar)
{
    return avatar != nullptr && !avatar->m_Human.IsNull() && !avatar->m_Human->m_Skeleton.IsNull()
        && avatar->m_Human->m_Skeleton->m_Count > 0;
}

// Filled by the Animator each frame.
struct AvatarInput
{
    statemachine::GotoStateRequest* m_GotoStateRequests; // one per controller layer
    float m_DeltaTime;
    int32_t m_TargetIndex;
    float m_TargetTime;
    float m_PivotCorrectionWeight;
    bool m_ReservedFlag0; // no caller sets these two
    bool m_ReservedFlag1;
    bool m_LinearVelocityBlending;
    StateMachineBehaviourPlayer* m_BehaviourPlayer;

    AvatarInput()
        : m_GotoStateRequests(nullptr), m_DeltaTime(0.0f), m_TargetIndex(-1), m_TargetTime(1.0f),
          m_PivotCorrectionWeight(1.0f), m_ReservedFlag0(false), m_ReservedFlag1(false),
          m_LinearVelocityBlending(false), m_BehaviourPlayer(nullptr)
    {
    }
};

// Kept between frames.
struct alignas(16) AvatarMemory
{
    OffsetPtr<ControllerMemory> m_ControllerMemory;
    math::xform m_AvatarX;
    math::xform m_LeftFootX;
    math::xform m_RightFootX;
    math::float4 m_Pivot;
    float m_PivotWeight;
    bool m_FirstEval;
    bool m_SkeletonPoseOutputReady;

    AvatarMemory()
        : m_Pivot(0.0f, 0.0f, 0.0f, 0.0f), m_PivotWeight(0.5f), m_FirstEval(true), m_SkeletonPoseOutputReady(false)
    {
    }
};

// Scratch of one animated object.
struct alignas(16) AvatarWorkspace
{
    skeleton::SkeletonPose* m_BodySkeletonPoseLocal;
    skeleton::SkeletonPose* m_BodySkeletonPoseGlobal;
    skeleton::SkeletonPose* m_BodySkeletonPoseWorkspace;
    skeleton::SkeletonPose* m_RootMotionSkeletonPoseLocal;
    skeleton::SkeletonPose* m_RootMotionSkeletonPoseGlobal;
    human::HumanPose* m_HumanPoseWorkspace;
    ControllerWorkspace* m_ControllerWorkspace; // set by the Animator
    math::xform m_NextAvatarX;
    math::float4 m_ReservedAccumulator; // zeroed each frame for humanoids, not otherwise used
    bool m_IKOnFeet;

    AvatarWorkspace()
        : m_BodySkeletonPoseLocal(nullptr), m_BodySkeletonPoseGlobal(nullptr), m_BodySkeletonPoseWorkspace(nullptr),
          m_RootMotionSkeletonPoseLocal(nullptr), m_RootMotionSkeletonPoseGlobal(nullptr),
          m_HumanPoseWorkspace(nullptr), m_ControllerWorkspace(nullptr), m_ReservedAccumulator(0.0f, 0.0f, 0.0f, 0.0f),
          m_IKOnFeet(false)
    {
    }
};

struct AvatarOutput
{
    ValueArray* m_DynamicValuesOutput;     // created by the Animator
    skeleton::SkeletonPose* m_SkeletonPoseOutput;
    MotionOutput* m_MotionOutput;          // created by the Animator when motion is needed
    human::HumanPose* m_HumanPoseBaseOutput; // layers whose body mask has bit 0
    human::HumanPose* m_HumanPoseOutput;   // all layers

    AvatarOutput()
        : m_DynamicValuesOutput(nullptr), m_SkeletonPoseOutput(nullptr), m_MotionOutput(nullptr),
          m_HumanPoseBaseOutput(nullptr), m_HumanPoseOutput(nullptr)
    {
    }
};

// Value indices of one avatar node's position, rotation and scale; -1 for a component no value drives.
struct SkeletonTQSMap
{
    int32_t m_TIndex;
    int32_t m_QIndex;
    int32_t m_SIndex;

    SkeletonTQSMap() : m_TIndex(-1), m_QIndex(-1), m_SIndex(-1) {}
};

AvatarConstant* CreateAvatarConstant(skeleton::Skeleton* skeleton, skeleton::SkeletonPose* pose,
    skeleton::SkeletonPose* defaultPose, human::Human* human, skeleton::Skeleton* rootMotionSkeleton,
    int32_t rootMotionBoneIndex, const math::xform& rootMotionBoneX, memory::Allocator& alloc);
void DestroyAvatarConstant(AvatarConstant* constant, memory::Allocator& alloc);
AvatarInput* CreateAvatarInput(const AvatarConstant* constant, memory::Allocator& alloc);
void DestroyAvatarInput(AvatarInput* input, memory::Allocator& alloc);
AvatarMemory* CreateAvatarMemory(const AvatarConstant* constant, memory::Allocator& alloc);
void DestroyAvatarMemory(AvatarMemory* memory, memory::Allocator& alloc);
AvatarWorkspace* CreateAvatarWorkspace(const AvatarConstant* constant, memory::Allocator& alloc);
void DestroyAvatarWorkspace(AvatarWorkspace* workspace, memory::Allocator& alloc);
AvatarOutput* CreateAvatarOutput(const AvatarConstant* constant, bool skipSkeletonPose, memory::Allocator& alloc);
void DestroyAvatarOutput(AvatarOutput* output, memory::Allocator& alloc);

// Nodes from values (from node 1 with skipRoot; nodes whose skipMapped entry is not -1 are left alone); components
// no value drives come from the default pose.
void SkeletonPoseFromValue(const skeleton::Skeleton* skeleton, const skeleton::SkeletonPose* defaultPose,
    const ValueArray* values, const SkeletonTQSMap* map, skeleton::SkeletonPose* pose, const int32_t* skipMapped,
    bool skipRoot);
// One chain, parents first, from `node` up to (not including) `stopNode`; the map and default pose are indexed by the
// avatar node the index array gives for each chain node.
void SkeletonPoseFromValue(const skeleton::Skeleton* skeleton, const skeleton::SkeletonPose* defaultPose,
    const ValueArray* values, const SkeletonTQSMap* map, const int32_t* index, skeleton::SkeletonPose* pose,
    int32_t node, int32_t stopNode);
void ValueFromSkeletonPose(const skeleton::Skeleton* skeleton, const skeleton::SkeletonPose* pose,
    const SkeletonTQSMap* map, ValueArray* values);
void ValueFromSkeletonPose(const skeleton::Skeleton* skeleton, const skeleton::SkeletonPose* pose,
    const SkeletonTQSMap* map, const int32_t* index, ValueArray* values, int32_t node, int32_t stopNode);

struct ControllerConstant;

// The avatar steps that follow the layers, in this order: root motion into m_AvatarX, retargeting, IK (once per IK
// pass), the final skeleton pose. Retargeting and IK need a humanoid and a controller; the end step a humanoid.
void EvaluateAvatarX(const AvatarConstant* constant, const AvatarInput* input, AvatarOutput* output,
    AvatarMemory* memory, AvatarWorkspace* workspace);
void EvaluateAvatarRetarget(const AvatarConstant* constant, const AvatarInput* input, AvatarOutput* output,
    AvatarMemory* memory, AvatarWorkspace* workspace, const ControllerConstant* controller);
void EvaluateAvatarIK(const AvatarConstant* constant, const AvatarInput* input, AvatarOutput* output,
    AvatarMemory* memory, AvatarWorkspace* workspace, const ControllerConstant* controller, bool computeHints);
void EvaluateAvatarEnd(const AvatarConstant* constant, const AvatarInput* input, AvatarOutput* output,
    AvatarMemory* memory, AvatarWorkspace* workspace, const ControllerConstant* controller);
// Full weights for one foot goal and the feet spacing along the goal's horizontal z axis.
void SetIKOnFeet(bool left, const AvatarConstant* constant, const AvatarInput* input, const AvatarMemory* memory,
    AvatarWorkspace* workspace, AvatarOutput* output);
// Structure of an avatar from outside: a humanoid maps its human root and every bone the steps use onto in-range
// nodes (limb bones with axes), with index arrays of the right lengths; a root-motion chain has nodes and in-range
// indices. Loaders reject avatars that fail; evaluation then trusts them.
bool IsValidAvatarConstant(const AvatarConstant& constant);

} // namespace animation
} // namespace talvine
