/*
 * Builds, copies and maps skeletons and poses, converts poses between parent-relative and global
 * transforms, and turns joint rotations into degrees of freedom and back. The skeleton stores the
 * hierarchy as parent indices, with -1 for a root, and a pose stores transforms under the same
 * node indices. The chain functions follow one branch towards the root and can stop early, in
 * which case the global transform just above the stop must already be current. SkeletonGetDoF and
 * SkeletonSetDoF look up a node's axes and hand over to the two Axes functions, which apply the
 * joint's frames in opposite directions.
 */
#include "Runtime/talvine/skeleton/skeleton.h"

#include <cmath>

namespace talvine
{
namespace skeleton
{
namespace skeleton_detail
{
inline float DoFSign(const math::float4& sgn, int lane)
{
    // The sign bit is tested rather than the value, so a lane holding -0.0 mirrors as well.
    return math::signbit(sgn[lane]) ? -1.0f : 1.0f;
}

// Angle to value: ranges map onto -1..0 and 0..1; a lane on the wrong side passes the angle, a zero lane gives 0.
inline float LimitAngleToValue(float angle, float minimum, float maximum)
{
    // A range of -0.5 to 2 turns the angle -0.25 into -0.5 and the angle 1 into 0.5. Nothing is
    // clamped, so the angle 3 gives 1.5. The constructor limits of Limit, minimum 1 and maximum
    // -1, are on the wrong side in both branches and therefore leave radians as they are.
    if (angle < 0.0f)
        return minimum < 0.0f ? angle / -minimum : (minimum > 0.0f ? angle : 0.0f);
    return maximum > 0.0f ? angle / maximum : (maximum < 0.0f ? angle : 0.0f);
}

// Reverses LimitAngleToValue by multiplying with the same bound: with a range of -0.5 to 2 the
// value -0.5 becomes the angle -0.25 again. A zero bound cannot be reversed, because that side
// always maps to 0.
inline float LimitValueToAngle(float value, float minimum, float maximum)
{
    if (value < 0.0f)
        return minimum < 0.0f ? value * -minimum : (minimum > 0.0f ? value : 0.0f);
    return maximum > 0.0f ? value * maximum : (maximum < 0.0f ? value : 0.0f);
}

// Into [-pi, pi).
inline float WrapAngle(float angle)
{
    // The magnitude is shifted by pi before whole turns are removed: the angle 4 becomes 7.142,
    // then 0.858 without the full turn, and taking pi away again leaves -2.283, which is 4 minus
    // two pi.
    const float a = std::fabs(angle) + math::kPi;
    const float r = a - math::kTwoPi * std::trunc(a / math::kTwoPi);
    const float sign = angle > 0.0f ? 1.0f : (angle < 0.0f ? -1.0f : 0.0f);
    return sign * (r - math::kPi);
}

// Keeps the divisions by w finite for a half turn, where w is exactly zero. A non-zero component
// then gives a very large ratio, whose doubled arctangent is close to pi.
inline float NonZeroW(float w)
{
    return w == 0.0f ? 0.000001f : w;
}

math::xform ComposeLocal(const math::xform& parent, const math::xform& local)
{
    return math::xformMul(parent, local);
}

// Climbs by recursion first and composes on the way back, so a parent's global transform is ready
// before its child reads it. For the chain 0-1-2-3 with index 3 and stop 2, nodes 2 and 3 are
// rewritten and node 1 is read as it stands. The recursion is as deep as the chain is long.
void ComputeGlobalChain(const Skeleton* skeleton, const SkeletonPose* local, SkeletonPose* global, int32_t index,
    int32_t stopIndex)
{
    const int32_t parent = skeleton->m_Node[index].m_ParentId;
    if (parent == -1)
    {
        global->m_X[index] = local->m_X[index];
        return;
    }
    if (index != stopIndex)
        ComputeGlobalChain(skeleton, local, global, parent, stopIndex);
    global->m_X[index] = ComposeLocal(global->m_X[parent], local->m_X[index]);
}

// Same walk as ComputeGlobalChain for rotations alone; the rest of each global transform keeps its
// old value. Each product is renormalised so that rounding does not build up along the chain.
void ComputeGlobalChainQ(const Skeleton* skeleton, const SkeletonPose* local, SkeletonPose* global, int32_t index,
    int32_t stopIndex)
{
    const int32_t parent = skeleton->m_Node[index].m_ParentId;
    if (parent == -1)
    {
        global->m_X[index].q = local->m_X[index].q;
        return;
    }
    if (index != stopIndex)
        ComputeGlobalChainQ(skeleton, local, global, parent, stopIndex);
    global->m_X[index].q = math::normalize(math::qmul(global->m_X[parent].q, local->m_X[index].q));
}
} // namespace skeleton_detail

// Counts of zero or less leave the matching arrays unallocated. New nodes have no parent and no
// axes until the caller fills them in.
Skeleton* CreateSkeleton(int32_t nodeCount, int32_t axesCount, memory::Allocator& alloc)
{
    Skeleton* skeleton = alloc.Construct<Skeleton>(alignof(Skeleton));
    if (skeleton == nullptr)
        return nullptr;
    if (nodeCount > 0)
    {
        Node* nodes = alloc.ConstructArray<Node>(static_cast<size_t>(nodeCount), 4);
        uint32_t* ids = alloc.ConstructArray<uint32_t>(static_cast<size_t>(nodeCount), 4);
        skeleton->m_Node = nodes;
        skeleton->m_ID = ids;
        // Nodes and ids share one count, so it is set only when both arrays exist. A non-null
        // skeleton may therefore still have a count of 0 after a failed allocation, and callers
        // should check the count before writing nodes.
        skeleton->m_Count = nodes != nullptr && ids != nullptr ? static_cast<uint32_t>(nodeCount) : 0;
    }
    if (axesCount > 0)
    {
        math::Axes* axes = alloc.ConstructArray<math::Axes>(static_cast<size_t>(axesCount), 16);
        skeleton->m_AxesArray = axes;
        skeleton->m_AxesCount = axes != nullptr ? static_cast<uint32_t>(axesCount) : 0;
    }
    return skeleton;
}

SkeletonPose* CreateSkeletonPose(const Skeleton* skeleton, memory::Allocator& alloc)
{
    SkeletonPose* pose = alloc.Construct<SkeletonPose>(alignof(SkeletonPose));
    if (pose == nullptr)
        return nullptr;
    // A null skeleton yields a pose with no transforms rather than a failure.
    const uint32_t count = skeleton != nullptr ? skeleton->m_Count : 0;
    math::xform* transforms = alloc.ConstructArray<math::xform>(count, 16);
    pose->m_X = transforms;
    pose->m_Count = transforms != nullptr ? count : 0;
    return pose;
}

void DestroySkeletonPose(SkeletonPose* pose, memory::Allocator& alloc)
{
    if (pose == nullptr)
        return;
    // The transform array goes first, because the pointer to it lives inside the pose.
    if (!pose->m_X.IsNull())
        alloc.Deallocate(pose->m_X.Get());
    alloc.Deallocate(pose);
}

// The destination must already own node, id and axes arrays at least as large as the source's. The
// counts are overwritten without comparing them to the old ones.
void SkeletonCopy(const Skeleton* source, Skeleton* destination)
{
    destination->m_Count = source->m_Count;
    for (uint32_t i = 0; i < source->m_Count; ++i)
    {
        destination->m_Node[i] = source->m_Node[i];
        destination->m_ID[i] = source->m_ID[i];
    }
    destination->m_AxesCount = source->m_AxesCount;
    for (uint32_t i = 0; i < source->m_AxesCount; ++i)
        destination->m_AxesArray[i] = source->m_AxesArray[i];
}

void SkeletonPoseCopy(const SkeletonPose* source, SkeletonPose* destination)
{
    // The smaller count bounds the copy; surplus destination transforms keep their values.
    const uint32_t count = source->m_Count < destination->m_Count ? source->m_Count : destination->m_Count;
    for (uint32_t i = 0; i < count; ++i)
        destination->m_X[i] = source->m_X[i];
}

// Entries of index are used as they are, so the first count of them must be positions inside the
// destination; a -1 for a node without counterpart is not skipped here.
void SkeletonPoseCopy(const SkeletonPose* source, SkeletonPose* destination, uint32_t count, const int32_t* index)
{
    for (uint32_t i = 0; i < count; ++i)
        destination->m_X[index[i]] = source->m_X[i];
}

// Linear search that returns the first match when ids repeat, or -1 when the id is absent.
int32_t SkeletonFindNode(const Skeleton* skeleton, uint32_t id)
{
    for (uint32_t i = 0; i < skeleton->m_Count; ++i)
        if (skeleton->m_ID[i] == id)
            return static_cast<int32_t>(i);
    return -1;
}

// The index array needs one entry per source node. Source nodes whose id the destination lacks get
// -1.
void SkeletonBuildIndexArray(int32_t* index, const Skeleton* source, const Skeleton* destination)
{
    for (uint32_t i = 0; i < source->m_Count; ++i)
        index[i] = SkeletonFindNode(destination, source->m_ID[i]);
}

// Inverts the map made by SkeletonBuildIndexArray. With three destination nodes, index {1, -1, 2}
// gives {-1, 0, 2}. The fill with -1 has to come first, since the second loop writes only matched
// nodes; if two source nodes map to one destination, the later one wins.
void SkeletonBuildReverseIndexArray(int32_t* reverseIndex, const int32_t* index, const Skeleton* source,
    const Skeleton* destination)
{
    for (uint32_t i = 0; i < destination->m_Count; ++i)
        reverseIndex[i] = -1;
    for (uint32_t i = 0; i < source->m_Count; ++i)
        if (index[i] != -1)
            reverseIndex[index[i]] = static_cast<int32_t>(i);
}

void SkeletonPoseComputeGlobal(const Skeleton* skeleton, const SkeletonPose* local, SkeletonPose* global)
{
    if (skeleton->m_Count == 0)
        return;
    // Node 0 is copied without looking at its parent. A single forward pass is enough for the rest
    // only because a parent has a lower index than its children.
    global->m_X[0] = local->m_X[0];
    for (uint32_t i = 1; i < skeleton->m_Count; ++i)
        global->m_X[i] = skeleton_detail::ComposeLocal(global->m_X[skeleton->m_Node[i].m_ParentId], local->m_X[i]);
}

void SkeletonPoseComputeGlobal(const Skeleton* skeleton, const SkeletonPose* local, SkeletonPose* global,
    int32_t index, int32_t stopIndex)
{
    skeleton_detail::ComputeGlobalChain(skeleton, local, global, index, stopIndex);
}

void SkeletonPoseComputeGlobalQ(const Skeleton* skeleton, const SkeletonPose* local, SkeletonPose* global,
    int32_t index, int32_t stopIndex)
{
    skeleton_detail::ComputeGlobalChainQ(skeleton, local, global, index, stopIndex);
}

// Walks upwards and expresses each node relative to its parent's global transform. Going from
// child to parent means a parent is read before its own entry is written, which matters if both
// arguments are the same pose.
void SkeletonPoseComputeLocal(const Skeleton* skeleton, const SkeletonPose* global, SkeletonPose* local,
    int32_t index, int32_t stopIndex)
{
    int32_t i = index;
    for (;;)
    {
        const int32_t parent = skeleton->m_Node[i].m_ParentId;
        if (parent == -1)
        {
            local->m_X[i] = global->m_X[i];
            return;
        }
        local->m_X[i] = math::xformInvMul(global->m_X[parent], global->m_X[i]);
        // Tested after the write, so the stop node itself is converted too. Passing the same node
        // as index and stop converts that node alone.
        if (i == stopIndex)
            return;
        i = parent;
    }
}

void SkeletonPoseComputeLocalQ(const Skeleton* skeleton, const SkeletonPose* global, SkeletonPose* local,
    int32_t index, int32_t stopIndex)
{
    int32_t i = index;
    for (;;)
    {
        const int32_t parent = skeleton->m_Node[i].m_ParentId;
        if (parent == -1)
        {
            local->m_X[i].q = global->m_X[i].q;
            return;
        }
        // The conjugate serves as the inverse, which requires unit rotations in the global pose.
        local->m_X[i].q = math::normalize(math::qmul(math::qconj(global->m_X[parent].q), global->m_X[i].q));
        if (i == stopIndex)
            return;
        i = parent;
    }
}

// Moves the rotation into the joint's own frame, reads three angles according to the
// parametrisation and scales them by the range. Outside the Euler case the ratios to w are
// tangents of half angles, and the mirror sign, being its own inverse, is simply applied again.
math::float4 AxesRotationToDoF(const math::Axes& axes, const math::float4& q)
{
    using skeleton_detail::DoFSign;
    const math::float4 qa = math::normalize(math::qmul(math::qmul(math::qconj(axes.m_PreQ), q), axes.m_PostQ));
    const float w = skeleton_detail::NonZeroW(qa.w);
    const float a = qa.x / w;
    const float b = qa.y / w;
    const float c = qa.z / w;
    math::float4 angle;
    if (axes.m_Type == math::kZYRoll || axes.m_Type == math::kYZRoll)
    {
        const float d = 1.0f + a * a;
        // Solves the products built in AxesDoFToRotation for the swing terms. For kZYRoll,
        // tangents (1, 0.5, 0.25) give b = 0.75 and c = -0.25 with d = 2, so y is (0.75 + 0.25) /
        // 2 = 0.5 and z is (-0.25 + 0.75) / 2 = 0.25. The divisor is at least 1.
        const float y = axes.m_Type == math::kZYRoll ? (b - a * c) / d : (b + a * c) / d;
        const float z = axes.m_Type == math::kZYRoll ? (c + a * b) / d : (c - a * b) / d;
        angle = math::float4(2.0f * std::atan(DoFSign(axes.m_Sgn, 0) * a), 2.0f * std::atan(DoFSign(axes.m_Sgn, 1) * y),
            2.0f * std::atan(DoFSign(axes.m_Sgn, 2) * z), 0.0f);
    }
    else if (axes.m_Type == math::kEulerXYZ)
    {
        const float x = qa.x, y = qa.y, z = qa.z, qw = qa.w;
        const float m = x * z - qw * y;
        // Near a quarter turn about y the x and z turns share one axis and cannot be told apart,
        // so z is fixed at 0 and x takes the whole turn. In the remaining case the arcsine
        // argument stays strictly inside -1 to 1.
        if (m >= 0.499998987f)
            angle = math::float4(math::atan2Fast(qw * x - y * z, -(x * z + qw * y)), -math::kHalfPi, 0.0f, 0.0f);
        else if (m <= -0.499998987f)
            angle = math::float4(math::atan2Fast(x * y - qw * z, qw * qw + y * y - 0.5f), math::kHalfPi, 0.0f, 0.0f);
        else
            angle = math::float4(math::atan2Fast(qw * x + y * z, qw * qw + z * z - 0.5f),
                math::asinFast(2.0f * (qw * y - x * z)), math::atan2Fast(x * y + qw * z, qw * qw + x * x - 0.5f), 0.0f);
    }
    else
    {
        angle = math::float4(2.0f * std::atan(DoFSign(axes.m_Sgn, 0) * a), 2.0f * std::atan(DoFSign(axes.m_Sgn, 1) * b),
            2.0f * std::atan(DoFSign(axes.m_Sgn, 2) * c), 0.0f);
    }
    const math::Limit& limit = axes.m_Limit;
    return math::float4(skeleton_detail::LimitAngleToValue(angle.x, limit.m_Min.x, limit.m_Max.x),
        skeleton_detail::LimitAngleToValue(angle.y, limit.m_Min.y, limit.m_Max.y),
        skeleton_detail::LimitAngleToValue(angle.z, limit.m_Min.z, limit.m_Max.z), 0.0f);
}

math::float4 AxesDoFToRotation(const math::Axes& axes, const math::float4& values)
{
    math::float4 qa;
    if (axes.m_Type == math::kEulerXYZ)
    {
        // Rz(v.z) (x) Ry(v.y) (x) Rx(v.x), angles as they stand.
        const float hx = values.x * 0.5f, hy = values.y * 0.5f, hz = values.z * 0.5f;
        // The fast sine and cosine receive half angles, as a quaternion needs.
        const float sx = math::sinFast(hx), cx = math::cosFast(hx);
        const float sy = math::sinFast(hy), cy = math::cosFast(hy);
        const float sz = math::sinFast(hz), cz = math::cosFast(hz);
        qa = math::float4(cy * cz * sx - sy * cx * sz, cy * sx * sz + sy * cx * cz, cy * cx * sz - sy * cz * sx,
            cy * cx * cz + sy * sx * sz);
    }
    else
    {
        float t[3];
        for (int i = 0; i < 3; ++i)
        {
            float angle = skeleton_detail::LimitValueToAngle(values[i], axes.m_Limit.m_Min[i], axes.m_Limit.m_Max[i]);
            angle = skeleton_detail::WrapAngle(angle);
            float h = angle * 0.5f;
            // The limit lies just below pi / 2, which keeps the cosine in the tangent below from
            // reaching zero for a half turn.
            h = h < -1.57079542f ? -1.57079542f : (h > 1.57079542f ? 1.57079542f : h);
            t[i] = skeleton_detail::DoFSign(axes.m_Sgn, i) * (math::sinFast(h) / math::cosFast(h));
        }
        // This is the product of the swing (0, t1, t2, 1) and the twist (t0, 0, 0, 1); kYZRoll
        // swaps the two factors, which flips the signs of the mixed terms. The w part stays 1
        // because the two axes are perpendicular, so only the normalisation is left to do.
        if (axes.m_Type == math::kZYRoll)
            qa = math::normalize(math::float4(t[0], t[1] + t[0] * t[2], t[2] - t[0] * t[1], 1.0f));
        else if (axes.m_Type == math::kYZRoll)
            qa = math::normalize(math::float4(t[0], t[1] - t[0] * t[2], t[2] + t[0] * t[1], 1.0f));
        else
            qa = math::normalize(math::float4(t[0], t[1], t[2], 1.0f));
    }
    // Undoes the frame change of AxesRotationToDoF by putting the pre-rotation back in front and
    // the conjugated post-rotation behind.
    return math::normalize(math::qmul(math::qmul(axes.m_PreQ, qa), math::qconj(axes.m_PostQ)));
}

math::float4 SkeletonGetDoF(const Skeleton* skeleton, const SkeletonPose* pose, int32_t index)
{
    const math::float4 q = pose->m_X[index].q;
    const int32_t axesId = skeleton->m_Node[index].m_AxesId;
    if (axesId == -1)
    {
        // Without axes the values are the vector part over w: a quarter turn about z, (0, 0,
        // 0.707, 0.707), gives (0, 0, 1). SkeletonSetDoF restores it by normalising (0, 0, 1, 1).
        const float w = skeleton_detail::NonZeroW(q.w);
        return math::float4(q.x / w, q.y / w, q.z / w, 0.0f);
    }
    return AxesRotationToDoF(skeleton->m_AxesArray[axesId], q);
}

void SkeletonSetDoF(const Skeleton* skeleton, SkeletonPose* pose, const math::float4& values, int32_t index)
{
    const int32_t axesId = skeleton->m_Node[index].m_AxesId;
    if (axesId == -1)
    {
        pose->m_X[index].q = math::normalize(math::float4(values.x, values.y, values.z, 1.0f));
        return;
    }
    pose->m_X[index].q = AxesDoFToRotation(skeleton->m_AxesArray[axesId], values);
}
} // namespace skeleton
} // namespace talvine
