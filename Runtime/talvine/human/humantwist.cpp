/*
 * Moves twist between neighbouring limb bones by editing local rotations, while the lower bone of
 * each pair keeps its orientation. That orientation is recorded in the work pose, the upper bone
 * is changed, and the lower bone's local rotation is solved back from the record. Bone indices and
 * axes ids are used unchecked, so callers must pass mapped bones with axes.
 */
#include <cmath>

#include "Runtime/talvine/human/human.h"
#include "Runtime/talvine/skeleton/skeleton.h"

namespace talvine
{
namespace human
{
void HumanFixTwist(const Human* human, skeleton::SkeletonPose* local, skeleton::SkeletonPose* work, int32_t boneA,
    int32_t boneB, const math::float1& t)
{
    const skeleton::Skeleton* s = human->m_Skeleton.Get();
    const int32_t a = human->m_HumanBoneIndex[boneA];
    const int32_t b = human->m_HumanBoneIndex[boneB];
    const math::Axes& axes = s->m_AxesArray[s->m_Node[a].m_AxesId];

    const int32_t parent = s->m_Node[a].m_ParentId;
    // The parent does not move here, so orientations relative to it are enough and no real global
    // pose is needed.
    if (parent != -1)
        work->m_X[parent].q = math::quatIdentity();
    skeleton::SkeletonPoseComputeGlobalQ(s, local, work, b, a);

    const math::float4 oa = local->m_X[a].q;
    const math::float4 gb = work->m_X[b].q;
    math::float4 values = skeleton::AxesRotationToDoF(axes, oa);
    // Lane x is the twist: with t = 0.25 a value of 0.8 becomes 0.2, and the other lanes stay.
    values.x *= t.x;
    local->m_X[a].q = skeleton::AxesDoFToRotation(axes, values);
    skeleton::SkeletonAlign(s, oa, local->m_X[a].q, a);

    skeleton::SkeletonPoseComputeGlobalQ(s, local, work, b, a);
    // Restoring b's recorded orientation makes its new local rotation absorb what a lost;
    // otherwise the next call would just return b's old one.
    work->m_X[b].q = gb;
    skeleton::SkeletonPoseComputeLocalQ(s, work, local, b, b);
}

void TwistSolve(const Human* human, skeleton::SkeletonPose* local, skeleton::SkeletonPose* work)
{
    const math::float1 foreArm(human->m_ForeArmTwist);
    const math::float1 arm(human->m_ArmTwist);
    const math::float1 leg(human->m_LegTwist);
    const math::float1 upperLeg(human->m_UpperLegTwist);
    // The lower pair goes first, so the hand shares only the forearm's own twist. Reversed, the
    // forearm would pass on part of what it had just taken from the upper arm.
    HumanFixTwist(human, local, work, kLeftLowerArm, kLeftHand, foreArm);
    HumanFixTwist(human, local, work, kLeftUpperArm, kLeftLowerArm, arm);
    HumanFixTwist(human, local, work, kRightLowerArm, kRightHand, foreArm);
    HumanFixTwist(human, local, work, kRightUpperArm, kRightLowerArm, arm);
    HumanFixTwist(human, local, work, kLeftLowerLeg, kLeftFoot, leg);
    HumanFixTwist(human, local, work, kLeftUpperLeg, kLeftLowerLeg, upperLeg);
    HumanFixTwist(human, local, work, kRightLowerLeg, kRightFoot, leg);
    HumanFixTwist(human, local, work, kRightUpperLeg, kRightLowerLeg, upperLeg);
}

void HumanFixEndDoF(const Human* human, skeleton::SkeletonPose* local, skeleton::SkeletonPose* work,
    int32_t middleBone, int32_t endBone, float threshold, int32_t passes)
{
    const skeleton::Skeleton* s = human->m_Skeleton.Get();
    const int32_t m = human->m_HumanBoneIndex[middleBone];
    const int32_t e = human->m_HumanBoneIndex[endBone];
    const math::Axes& am = s->m_AxesArray[s->m_Node[m].m_AxesId];
    const math::Axes& ae = s->m_AxesArray[s->m_Node[e].m_AxesId];

    const int32_t parent = s->m_Node[m].m_ParentId;
    if (parent != -1)
        work->m_X[parent].q = math::quatIdentity();
    skeleton::SkeletonPoseComputeGlobalQ(s, local, work, e, m);
    const math::float4 m0 = local->m_X[m].q;
    const math::float4 target = work->m_X[e].q;
    const math::float4 restM = math::normalize(math::qmul(am.m_PreQ, math::qconj(am.m_PostQ)));
    const math::float4 restE = math::normalize(math::qmul(ae.m_PreQ, math::qconj(ae.m_PostQ)));
    const float kDegrees = 57.29578f;

    for (int32_t pass = 0; pass < passes; ++pass)
    {
        const math::float4 q =
            math::normalize(math::qmul(math::qmul(math::qconj(ae.m_PreQ), local->m_X[e].q), ae.m_PostQ));
        // A zero w is a half turn: q.x = 1 then gives a = 1000000 and a twist near 180 degrees.
        const float w = q.w == 0.0f ? 0.000001f : q.w;
        const float a = q.x / w;
        const float b = q.y / w;
        const float c = q.z / w;
        // Splits q into a twist (a, 0, 0, 1) followed by a swing (0, y, z, 1), both unnormalised.
        // The angle is 2 atan(a), so a = 1 reads as 90 degrees.
        const float y = (b - a * c) / (1.0f + a * a);
        const float z = (c + a * b) / (1.0f + a * a);
        const float twist = std::fabs(2.0f * std::atan(a) * kDegrees);
        if (twist < threshold)
            break;

        // The first pass restarts both bones from rest; later ones keep the middle bone and strip
        // only the end bone's twist, so just the end bone's global needs recomputing.
        if (pass == 0)
        {
            local->m_X[m].q = restM;
            local->m_X[e].q = restE;
            skeleton::SkeletonPoseComputeGlobalQ(s, local, work, e, m);
        }
        else
        {
            local->m_X[e].q = math::normalize(math::qmul(
                math::qmul(ae.m_PreQ, math::normalize(math::float4(0.0f, y, z, 1.0f))), math::qconj(ae.m_PostQ)));
            skeleton::SkeletonPoseComputeGlobalQ(s, local, work, e, e);
        }
        const math::float4 n = work->m_X[e].q;
        // Multiplying on the left works because the middle bone's parent is the identity in the
        // work pose.
        local->m_X[m].q = math::normalize(math::qmul(math::qmul(target, math::qconj(n)), local->m_X[m].q));
        skeleton::SkeletonAlign(s, m0, local->m_X[m].q, m);
        skeleton::SkeletonPoseComputeGlobalQ(s, local, work, e, m);
        // Whatever rotation the middle bone ended with, the end bone is solved to meet the target
        // again.
        work->m_X[e].q = target;
        skeleton::SkeletonPoseComputeLocalQ(s, work, local, e, e);
    }
}
} // namespace human
} // namespace talvine
