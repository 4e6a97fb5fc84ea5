/*
 * Adjusts a humanoid pose so that it looks at a target and its feet and hands reach their goals.
 * FullBodySolve first limits the look-at target, then turns spine, chest, neck, head and eyes
 * towards it, and afterwards solves the limbs and the goal rotations, because the torso turns
 * carry the limbs along. Each look-at turn comes from GetLookAtDeltaQ and is applied by TurnBone,
 * which updates one bone in both the local and the global pose. Bones below it keep their old
 * globals until SkeletonPoseComputeGlobal runs, so the order of those calls matters.
 */
#include <bit>
#include <initializer_list>
#include <cmath>

#include "Runtime/talvine/human/human.h"
#include "Runtime/talvine/skeleton/skeleton.h"

namespace talvine
{
namespace human
{
// Rows are indexed by goal number, so their order must match the goal enum. FullBodySolve also
// relies on the two legs coming first when it picks the stretch limit with g < 2.
const HumanGoalInfo s_HumanGoalInfo[kLastGoal] = {
    {kLeftFoot, kLeftUpperLeg, kLeftLowerLeg, kLeftFoot},
    {kRightFoot, kRightUpperLeg, kRightLowerLeg, kRightFoot},
    {kLeftHand, kLeftUpperArm, kLeftLowerArm, kLeftHand},
    {kRightHand, kRightUpperArm, kRightLowerArm, kRightHand},
};

namespace fullbody_detail
{
// NaN fails both comparisons and is returned unchanged; the later tests for a weight above 0 then
// skip that stage.
float Clamp01(float x)
{
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

// Clears w so that it adds nothing to later four-component products.
math::float4 Cross3(const math::float4& a, const math::float4& b)
{
    const math::float4 c = math::cross(a, b);
    return math::float4(c.x, c.y, c.z, 0.0f);
}

// The shortest turn from v to u; false when either has no length.
bool TurnBetween(const math::float4& v, const math::float4& u, math::float4& q)
{
    const float uu = math::dot(u, u);
    const float vv = math::dot(v, v);
    const math::float4 c = Cross3(v, u);
    // Adding the product of the lengths to the dot product gives a quaternion for the full angle
    // without trigonometry. For v = (1,0,0) and u = (0,1,0), raw is (0,0,1,1), which normalizes to
    // a 90 degree turn about z. The w part is never negative apart from rounding.
    const math::float4 raw(c.x, c.y, c.z, math::dot(u, v) + std::sqrt(uu * vv));
    const float d = math::dot(raw, raw);
    // Exactly opposite vectors also end here, since raw is then zero and gives no axis. The
    // negated comparisons catch NaN as well, and q stays unwritten on failure.
    if (!(uu > 0.0f) || !(vv > 0.0f) || !(d >= FLT_MIN) || !std::isfinite(d))
        return false;
    q = raw * (1.0f / std::sqrt(d));
    return true;
}

// Global rotation of the node's axes frame, which is the frame the look axes are given in. A node
// without axes uses its plain global rotation.
math::float4 AxesRotation(const skeleton::Skeleton* s, const skeleton::SkeletonPose* global, int32_t node)
{
    const int32_t axesId = s->m_Node[node].m_AxesId;
    const math::float4 post = axesId != -1 ? s->m_AxesArray[axesId].m_PostQ : math::quatIdentity();
    return math::normalize(math::qmul(global->m_X[node].q, post));
}

// The midpoint is read from the reference pose and treated as an offset in head space, so turns of
// the eyes themselves do not move it. If either eye is unmapped, the head position stands in.
math::float4 EyeCentre(const Human* human, const skeleton::SkeletonPose* global)
{
    const int32_t head = human->m_HumanBoneIndex[kHead];
    const int32_t left = human->m_HumanBoneIndex[kLeftEye];
    const int32_t right = human->m_HumanBoneIndex[kRightEye];
    const math::xform& h = global->m_X[head];
    if (left == -1 || right == -1)
        return h.t;
    const skeleton::SkeletonPose* reference = human->m_SkeletonPose.Get();
    const math::float4 mid = (reference->m_X[left].t + reference->m_X[right].t) * 0.5f;
    return h.t + math::rotate(h.q, mid * h.s);
}

// dq is a turn in global space, hence the multiplication from the left. The local rotation is then
// derived from the new global one, which needs the parent's global to be current.
void TurnBone(const Human* human, skeleton::SkeletonPose* local, skeleton::SkeletonPose* global, int32_t node,
    const math::float4& dq)
{
    global->m_X[node].q = math::normalize(math::qmul(dq, global->m_X[node].q));
    skeleton::SkeletonPoseComputeLocalQ(human->m_Skeleton.Get(), global, local, node, node);
}
} // namespace fullbody_detail

math::float4 GetLookAtDeltaQ(const math::float4& pivot, const math::float4& position, const math::float4& rotation,
    const math::float4& axis, const math::float4& target, const math::float1& weight)
{
    const math::float4 toTarget = target - position;
    const float dd = math::dot(toTarget, toTarget);
    const float d = dd > 0.0f ? std::sqrt(dd) : 0.0f;
    // Picks the point on the gaze line as far from position as the target is. The gaze runs along
    // the negative axis, hence the subtraction. Measuring from pivot gives the turn of the pivot
    // bone that carries this point towards the target.
    const math::float4 v = (position - math::rotate(rotation, axis * d)) - pivot;
    const math::float4 u = target - pivot;
    math::float4 q;
    if (!fullbody_detail::TurnBetween(v, u, q))
        return math::quatIdentity();
    // Scaling only x, y and z scales the tangent of the half angle, not the angle itself. A 90
    // degree turn at weight 0.5 becomes about 53 degrees; weights 0 and 1 give no turn and the
    // full turn.
    return math::normalize(math::float4(q.x * weight.x, q.y * weight.x, q.z * weight.x, q.w));
}

// r is the wanted global rotation of the goal bone. It is made relative to the parent, so the
// parent's global must be up to date. Only local receives the result; the bone's entry in global
// keeps its earlier value.
void ReachGoalRotation(const Human* human, const math::float4& r, int32_t goal, skeleton::SkeletonPose* local,
    skeleton::SkeletonPose* global, skeleton::SkeletonPose* work)
{
    const skeleton::Skeleton* s = human->m_Skeleton.Get();
    const HumanGoalInfo& info = s_HumanGoalInfo[goal];
    const int32_t e = human->m_HumanBoneIndex[info.m_GoalBone];
    const int32_t p = s->m_Node[e].m_ParentId;
    const math::float4 parent = p != -1 ? global->m_X[p].q : math::quatIdentity();
    local->m_X[e].q = math::normalize(math::qmul(math::qconj(parent), r));
    HumanFixEndDoF(human, local, work, info.m_MiddleBone, info.m_EndBone, 0.05f, 1);
}

math::float4 HumanGetGoalOrientationOffset(int32_t goal)
{
    // Giving the bits fixes the float exactly, with no decimal conversion.
    const float h = std::bit_cast<float>(0x3F3504F7u);
    switch (goal)
    {
        case kLeftFootGoal:
        case kRightFootGoal: return math::float4(0.5f, -0.5f, 0.5f, 0.5f);
        case kLeftHandGoal: return math::float4(h, 0.0f, h, 0.0f);
        case kRightHandGoal: return math::float4(0.0f, h, 0.0f, h);
        default: return math::quatIdentity();
    }
}

// Gives the knee or elbow position in the space of the pose passed in. The goal must be a valid
// table index and the middle bone must be mapped, as neither is checked.
math::float4 HumanGetHintPosition(const Human* human, const skeleton::SkeletonPose* pose, int32_t goal)
{
    return pose->m_X[human->m_HumanBoneIndex[s_HumanGoalInfo[goal].m_MiddleBone]].t;
}

void FullBodySolve(const Human* human, const HumanPose* pose, skeleton::SkeletonPose* local,
    skeleton::SkeletonPose* global, skeleton::SkeletonPose* work)
{
    using fullbody_detail::AxesRotation;
    using fullbody_detail::Clamp01;
    using fullbody_detail::EyeCentre;
    using fullbody_detail::TurnBone;
    const skeleton::Skeleton* s = human->m_Skeleton.Get();
    const int32_t* bone = human->m_HumanBoneIndex;
    // Hips, spine and head are used as indices without a test for -1, while chest and neck are
    // optional.
    const int32_t hips = bone[kHips];
    const int32_t spine = bone[kSpine];
    const int32_t chest = bone[kChest];
    const int32_t neck = bone[kNeck];
    const int32_t head = bone[kHead];
    const math::float4 lookAxis(0.0f, 1.0f, 0.0f, 0.0f);
    math::float4 target = pose->m_LookAtPosition;
    const float clamp = Clamp01(pose->m_LookAtWeight.x);
    const float body = Clamp01(pose->m_LookAtWeight.y);
    const float headWeight = Clamp01(pose->m_LookAtWeight.z);
    const float eyes = Clamp01(pose->m_LookAtWeight.w);

    // 1. Clamp the target to the cone around the gaze.
    if (clamp > 0.0f)
    {
        const math::float4 e = EyeCentre(human, global);
        const math::float4 h = AxesRotation(s, global, head);
        const math::float4 toTarget = target - e;
        const float d = std::sqrt(math::dot(toTarget, toTarget));
        // The present gaze, stretched to the target's distance, so that turning it by the full q
        // lands on the target.
        math::float4 v = math::rotate(h, math::float4(0.0f, -d, 0.0f, 0.0f));
        v.w = 0.0f;
        math::float4 q;
        if (fullbody_detail::TurnBetween(v, toTarget, q))
        {
            q = math::normalize(q);
            // Both signs mean the same rotation, but w has to be the cosine of the half angle, not
            // its negative, for the comparison with c.
            if (q.w < 0.0f)
                q = -q;
            // The largest turn allowed is (1 - clamp) * 180 degrees, and c is the cosine of half
            // of it. A clamp of 0.5 allows 90 degrees, so c is about 0.707.
            const float c = math::cosFast((1.0f - clamp) * 180.0f * 0.0174532924f * 0.5f);
            if (c > q.w)
            {
                // k grows from 0 at the limit towards 1 straight behind, so the turn eases back to
                // the front instead of sticking at the edge. With c = 0.707 and a 120 degree turn,
                // q.w is 0.5 and k is 0.293, which leaves about 75 degrees. Since c exceeds a
                // non-negative q.w here, the division is never by zero.
                const float k = (c - q.w) / c;
                q = math::float4(q.x * (1.0f - k), q.y * (1.0f - k), q.z * (1.0f - k), c + (1.0f - c) * k);
            }
            target = e + math::rotate(q, v);
        }
    }

    // 2. Body.
    if (body > 0.0f)
    {
        // With a chest, the spine takes half the weight and the chest then applies the full weight
        // to what remains. A body weight of 0.8 gives 0.4 and then 0.8.
        const float ws = chest != -1 ? 0.5f * body : body;
        math::float4 dq = GetLookAtDeltaQ(global->m_X[spine].t, global->m_X[head].t, AxesRotation(s, global, head),
            lookAxis, target, math::float1(ws));
        TurnBone(human, local, global, spine, dq);
        if (chest != -1)
        {
            // The spine turn moved the chest and head, and the next delta is measured from their
            // new globals.
            skeleton::SkeletonPoseComputeGlobal(s, local, global, head, spine);
            dq = GetLookAtDeltaQ(global->m_X[chest].t, global->m_X[head].t, AxesRotation(s, global, head), lookAxis,
                target, math::float1(body));
            TurnBone(human, local, global, chest, dq);
        }
    }

    // 3. Head.
    if (headWeight > 0.0f)
    {
        // Brings in the body turns, since TurnBone leaves the bones below the turned one
        // untouched.
        skeleton::SkeletonPoseComputeGlobal(s, local, global, head, spine);
        if (neck != -1)
        {
            const math::float4 dq = GetLookAtDeltaQ(global->m_X[neck].t, EyeCentre(human, global),
                AxesRotation(s, global, head), lookAxis, target, math::float1(0.5f * headWeight));
            TurnBone(human, local, global, neck, dq);
        }
        // Turning the head also moves the eye centre, so one turn does not settle the aim and each
        // pass measures again. The squared weight keeps a pass small: 0.5 gives 0.25 per pass.
        for (int pass = 0; pass < 3; ++pass)
        {
            const math::float4 dq = GetLookAtDeltaQ(global->m_X[head].t, EyeCentre(human, global),
                AxesRotation(s, global, head), lookAxis, target, math::float1(headWeight * headWeight));
            TurnBone(human, local, global, head, dq);
            skeleton::SkeletonPoseComputeGlobal(s, local, global, head, head);
        }
    }

    // 4. Eyes.
    if (eyes > 0.0f)
    {
        for (int32_t eyeBone : {int32_t(kLeftEye), int32_t(kRightEye)})
        {
            const int32_t eye = bone[eyeBone];
            if (eye == -1)
                continue;
            skeleton::SkeletonPoseComputeGlobal(s, local, global, eye, spine);
            // Pivot and position are the same point, so this simply lines up the gaze. The eye
            // gaze runs along +X of its axes, whereas the head's runs along -Y.
            const math::float4 dq = GetLookAtDeltaQ(global->m_X[eye].t, global->m_X[eye].t,
                AxesRotation(s, global, eye), math::float4(-1.0f, 0.0f, 0.0f, 0.0f), target, math::float1(eyes));
            TurnBone(human, local, global, eye, dq);
        }
    }

    // 5. Limbs.
    for (int32_t g = 0; g < kLastGoal; ++g)
    {
        const HumanGoalInfo& info = s_HumanGoalInfo[g];
        const HumanGoal& goal = pose->m_GoalArray[g];
        const int32_t top = bone[info.m_TopBone];
        const int32_t middle = bone[info.m_MiddleBone];
        const int32_t end = bone[info.m_EndBone];
        if (goal.m_WeightT > 0.0f)
        {
            // Starts at the hips because the spine and chest turns have moved the arms.
            skeleton::SkeletonPoseComputeGlobal(s, local, global, end, hips);
            const float wt = Clamp01(goal.m_WeightT);
            // The length step gets a target already blended by the weight, and a limit scaled by
            // it too. The IK call below takes the raw goal with the weight as a separate argument.
            const math::float4 stretchTarget = global->m_X[end].t + (goal.m_X.t - global->m_X[end].t) * wt;
            const float threshold = wt * (g < 2 ? human->m_LegStretch : human->m_ArmStretch);
            skeleton::Skeleton2BoneAdjustLength(s, top, middle, end, stretchTarget, math::float1(threshold), local,
                global);
            // The IK must measure the limb after the length step has changed it.
            skeleton::SkeletonPoseComputeGlobal(s, local, global, end, top);
            skeleton::Skeleton2BoneIK(s, top, middle, end, goal.m_X.t, wt, local, global);
        }
        // Runs after the IK and depends on its own weight, so a hint can act without a position
        // goal.
        if (goal.m_HintWeightT > 0.0f)
        {
            skeleton::SkeletonPoseComputeGlobal(s, local, global, end, top);
            skeleton::Skeleton2BoneAdjustHint(s, top, middle, end, goal.m_HintT, Clamp01(goal.m_HintWeightT), local,
                global, 0.05f);
        }
    }

    // 6. Goal rotations.
    for (int32_t g = 0; g < kLastGoal; ++g)
    {
        const HumanGoal& goal = pose->m_GoalArray[g];
        if (!(goal.m_WeightR > 0.0f))
            continue;
        const HumanGoalInfo& info = s_HumanGoalInfo[g];
        const int32_t end = bone[info.m_EndBone];
        // ReachGoalRotation divides out the parent's global rotation, which the limb step may have
        // changed.
        skeleton::SkeletonPoseComputeGlobal(s, local, global, end, hips);
        const int32_t b = bone[info.m_GoalBone];
        const int32_t axesId = s->m_Node[b].m_AxesId;
        const math::float4 post = axesId != -1 ? s->m_AxesArray[axesId].m_PostQ : math::quatIdentity();
        const math::float4 cur = math::normalize(math::qmul(global->m_X[b].q, post));
        math::float4 gq = goal.m_X.q;
        // Takes the shorter way round and keeps the blend below from cancelling out between
        // opposite signs.
        if (math::dot(cur, gq) < 0.0f)
            gq = -gq;
        const math::float4 q = math::normalize(cur + (gq - cur) * Clamp01(goal.m_WeightR));
        // The blend was done in the axes frame; removing post gives the bone's own global
        // rotation.
        const math::float4 r = math::normalize(math::qmul(q, math::qconj(post)));
        ReachGoalRotation(human, r, g, local, global, work);
    }
}
} // namespace human
} // namespace talvine
