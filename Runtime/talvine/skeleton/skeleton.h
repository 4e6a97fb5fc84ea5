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
} // namespace skeleton
} // namespace talvine
