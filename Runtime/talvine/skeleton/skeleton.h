#pragma once

#include <cstdint>

#include "Runtime/talvine/math.h"
#include "Runtime/talvine/memory.h"

namespace math
{
// Angle range per degree of freedom, radians. The defaults pass angles through unscaled.
struct Limit
{
    float4 m_Min;
    float4 m_Max;

    Limit() : m_Min(1.0f, 1.0f, 1.0f, 1.0f), m_Max(-1.0f, -1.0f, -1.0f, -1.0f) {}
};

// Limb axes of a joint: the frames before and after it, a mirror sign and a range per value, the parametrisation.
struct Axes
{
    float4 m_PreQ;
    float4 m_PostQ;
    float4 m_Sgn;
    Limit m_Limit;
    float m_Length;
    uint32_t m_Type;

    Axes()
        : m_PreQ(0.0f, 0.0f, 0.0f, 1.0f), m_PostQ(0.0f, 0.0f, 0.0f, 1.0f), m_Sgn(1.0f, 1.0f, 1.0f, 1.0f), m_Length(1.0f),
          m_Type(3)
    {
    }
};

// Parametrisations of Axes::m_Type; any other value converts without decomposition.
enum AxesType
{
    kZYRoll = 1,  // twist first, then swing
    kYZRoll = 2,  // swing first, then twist
    kEulerXYZ = 3 // about x, then y, then z
};
} // namespace math

namespace talvine
{
namespace skeleton
{
struct Node
{
    int32_t m_ParentId;
    int32_t m_AxesId;

    Node() : m_ParentId(-1), m_AxesId(-1) {}
};

struct Skeleton
{
    uint32_t m_Count;
    OffsetPtr<Node> m_Node;
    OffsetPtr<uint32_t> m_ID;
    uint32_t m_AxesCount;
    OffsetPtr<math::Axes> m_AxesArray;

    Skeleton() : m_Count(0), m_AxesCount(0) {}
};

struct SkeletonPose
{
    uint32_t m_Count;
    OffsetPtr<math::xform> m_X;

    SkeletonPose() : m_Count(0) {}
};

Skeleton* CreateSkeleton(int32_t nodeCount, int32_t axesCount, memory::Allocator& alloc);
SkeletonPose* CreateSkeletonPose(const Skeleton* skeleton, memory::Allocator& alloc);
void DestroySkeletonPose(SkeletonPose* pose, memory::Allocator& alloc);

void SkeletonCopy(const Skeleton* source, Skeleton* destination);
void SkeletonPoseCopy(const SkeletonPose* source, SkeletonPose* destination);
// Source transform i goes to destination transform index[i].
void SkeletonPoseCopy(const SkeletonPose* source, SkeletonPose* destination, uint32_t count, const int32_t* index);

int32_t SkeletonFindNode(const Skeleton* skeleton, uint32_t id);
void SkeletonBuildIndexArray(int32_t* index, const Skeleton* source, const Skeleton* destination);
void SkeletonBuildReverseIndexArray(int32_t* reverseIndex, const int32_t* index, const Skeleton* source,
    const Skeleton* destination);

// Local to global for the whole skeleton (node 0 is the root, parents come before children).
void SkeletonPoseComputeGlobal(const Skeleton* skeleton, const SkeletonPose* local, SkeletonPose* global);
// Along the chain from `index` up to and including `stopIndex` (to the root when the stop is not on the chain).
void SkeletonPoseComputeGlobal(const Skeleton* skeleton, const SkeletonPose* local, SkeletonPose* global,
    int32_t index, int32_t stopIndex);
void SkeletonPoseComputeGlobalQ(const Skeleton* skeleton, const SkeletonPose* local, SkeletonPose* global,
    int32_t index, int32_t stopIndex);
void SkeletonPoseComputeLocal(const Skeleton* skeleton, const SkeletonPose* global, SkeletonPose* local,
    int32_t index, int32_t stopIndex);
void SkeletonPoseComputeLocalQ(const Skeleton* skeleton, const SkeletonPose* global, SkeletonPose* local,
    int32_t index, int32_t stopIndex);

// Degrees of freedom of a node's local rotation: three values and 0.
math::float4 SkeletonGetDoF(const Skeleton* skeleton, const SkeletonPose* pose, int32_t index);
void SkeletonSetDoF(const Skeleton* skeleton, SkeletonPose* pose, const math::float4& values, int32_t index);
math::float4 AxesRotationToDoF(const math::Axes& axes, const math::float4& q);
math::float4 AxesDoFToRotation(const math::Axes& axes, const math::float4& values);

// Limb tools. Top, middle and end are nodes a, b, c of a limb (b under a, c under b); the global pose must be current
// for them and their ancestors.
// Turns `rotation` so that the node's limb axis points as it does for `reference`.
void SkeletonAlign(const Skeleton* skeleton, const math::float4& reference, math::float4& rotation, int32_t index);
// Lengthens both bones a little (local translations of middle and end) when the goal is near or past full reach.
void Skeleton2BoneAdjustLength(const Skeleton* skeleton, int32_t top, int32_t middle, int32_t end,
    const math::float4& goal, const math::float1& allowance, SkeletonPose* local, SkeletonPose* global);
// Bends the middle joint and aims the top joint so that the end reaches the goal, blended by the weight.
void Skeleton2BoneIK(const Skeleton* skeleton, int32_t top, int32_t middle, int32_t end, const math::float4& goal,
    float weight, SkeletonPose* local, SkeletonPose* global);
// Swings the limb about the top-to-end line so that the middle joint moves towards the hint.
void Skeleton2BoneAdjustHint(const Skeleton* skeleton, int32_t top, int32_t middle, int32_t end,
    const math::float4& hint, float weight, SkeletonPose* local, SkeletonPose* global, float threshold);
// (1 - w)^4 through the fast base-2 logarithm and power.
float Skeleton2BoneIKPower(float weight);
// Shortest arc from u to v; identity when either has no length, a half turn about a fixed perpendicular when they
// are opposite.
math::float4 SkeletonArc(const math::float4& u, const math::float4& v);

} // namespace skeleton
} // namespace talvine
