/*
 * Solves two-bone limbs such as a top, middle and end joint reaching for a goal, and supplies the
 * shortest-arc and fast power helpers this needs. The limb functions measure the limb in the
 * global pose, turn or stretch joints, and leave their result in the local pose. They do not
 * rebuild the global pose from the final local values, so the caller has to recompute it before
 * reading positions or calling the next limb function. Degenerate limbs, with zero-length bones,
 * are left as they were.
 */
#include <bit>
#include <cmath>
#include <cstdint>

#include "Runtime/talvine/skeleton/skeleton.h"

namespace talvine
{
namespace skeleton
{
namespace skeletonik_detail
{
math::float4 Vector3(const math::float4& v)
{
    return math::float4(v.x, v.y, v.z, 0.0f);
}

float Length3(const math::float4& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

float Dot3(const math::float4& a, const math::float4& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// A unit vector perpendicular to u, fixed by u alone: u crossed with the axis of u's smallest component.
math::float4 Perpendicular(const math::float4& u)
{
    const float ax = std::fabs(u.x), ay = std::fabs(u.y), az = std::fabs(u.z);
    math::float4 e(0.0f, 0.0f, 0.0f, 0.0f);
    if (ax <= ay && ax <= az)
        e.x = 1.0f;
    else if (ay <= az)
        e.y = 1.0f;
    else
        e.z = 1.0f;
    const math::float4 c = math::cross(u, e);
    const float l = Length3(c);
    // A zero vector has no perpendicular and falls back to the x axis.
    return l > 0.0f ? c * (1.0f / l) : math::float4(1.0f, 0.0f, 0.0f, 0.0f);
}

// The limb direction is the x axis of the frame behind the joint, so the post-rotation is applied
// before the axis is turned.
math::float4 LimbAxis(const math::Axes& axes, const math::float4& rotation)
{
    return math::rotate(math::normalize(math::qmul(rotation, axes.m_PostQ)), math::float4(1.0f, 0.0f, 0.0f, 0.0f));
}

float AcosFast(float x)
{
    return math::kHalfPi - math::asinFast(x);
}

// Rounding or an unreachable goal can push a cosine outside -1 to 1, which the arcsine cannot
// take. NaN passes through unchanged.
float Clamp1(float x)
{
    return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
}

bool Finite3(const math::float4& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Splits the float into its exponent and a mantissa fraction f in 0 to 1, and fits a cubic to the
// fraction. The cubic is 0 at f = 0 and about 1 at f = 1, so neighbouring powers of two join up.
// An input of 0.5 gives -1 and an input of 0 gives -127 instead of minus infinity.
float FastLog2(float x)
{
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const float e = float(int32_t((bits >> 23) & 0xFFu) - 127);
    const float f = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u) - 1.0f;
    return e + 1.4379071f * f + f * f * (0.194381133f * f - 0.632288218f);
}

// y at least -127: 2^i is built in the exponent bits, 2^-127 giving 0.
float FastExp2(float y)
{
    const float i = std::floor(y);
    const float g = y - i;
    const int32_t exponent = int32_t(i) + 127;
    const float p = exponent <= 0 ? 0.0f : std::bit_cast<float>(uint32_t(exponent) << 23);
    // The quadratic runs from 1 at g = 0 to about 2 at g = 1, so it meets the next power of two
    // without a jump.
    return p * (1.0f + 0.68227011f * g + 0.31772992f * g * g);
}
} // namespace skeletonik_detail

math::float4 SkeletonArc(const math::float4& u, const math::float4& v)
{
    using namespace skeletonik_detail;
    const float lu = Length3(u);
    const float lv = Length3(v);
    if (!(lu > 0.0f) || !(lv > 0.0f))
        return math::quatIdentity();
    const math::float4 c = math::cross(Vector3(u), Vector3(v));
    // The cross product with dot plus both lengths is an unscaled rotation by the angle between u
    // and v. For the x and y axes it is (0, 0, 1, 1), which normalises to a quarter turn about z.
    const math::float4 q(c.x, c.y, c.z, Dot3(u, v) + lu * lv);
    // Opposite vectors make both parts vanish, so there is nothing to normalise and the turn axis
    // has to be chosen separately. The negated comparison sends NaN this way too.
    if (!(math::dot(q, q) >= FLT_MIN) || (c.x == 0.0f && c.y == 0.0f && c.z == 0.0f && q.w <= 0.0f))
    {
        const math::float4 axis = Perpendicular(Vector3(u) * (1.0f / lu));
        return math::float4(axis.x, axis.y, axis.z, 0.0f);
    }
    return math::normalize(q);
}

float Skeleton2BoneIKPower(float weight)
{
    using namespace skeletonik_detail;
    float y = 4.0f * FastLog2(1.0f - weight);
    // A weight of 1 gives 4 * -127 = -508, below what FastExp2 accepts; raising it to -127 makes
    // the result exactly 0. For a weight of 0.5 the exponent is -4 and the result 0.0625.
    if (!(y >= -127.0f))
        y = -127.0f;
    return FastExp2(y);
}

void SkeletonAlign(const Skeleton* skeleton, const math::float4& reference, math::float4& rotation, int32_t index)
{
    const int32_t axesId = skeleton->m_Node[index].m_AxesId;
    if (axesId == -1)
        return;
    const math::Axes& axes = skeleton->m_AxesArray[axesId];
    const math::float4 va = skeletonik_detail::LimbAxis(axes, reference);
    const math::float4 vb = skeletonik_detail::LimbAxis(axes, rotation);
    // The arc is applied in front of the rotation, so it turns the current limb axis onto the
    // reference one by the shortest way. A node without axes has left above, unchanged.
    rotation = math::normalize(math::qmul(SkeletonArc(vb, va), rotation));
}

void Skeleton2BoneAdjustLength(const Skeleton* skeleton, int32_t top, int32_t middle, int32_t end,
    const math::float4& goal, const math::float1& allowance, SkeletonPose* local, SkeletonPose* global)
{
    (void)skeleton;
    using namespace skeletonik_detail;
    const math::float4 pa = global->m_X[top].t;
    const math::float4 pb = global->m_X[middle].t;
    const math::float4 pc = global->m_X[end].t;
    const float length = Length3(pb - pa) + Length3(pc - pb);
    if (!(length > 0.0f) || !std::isfinite(length))
        return; // no limb to stretch
    const float t = allowance.x;
    // Reach is measured as the goal distance over the summed bone lengths, so 1 means a fully
    // straight limb.
    const float r = Length3(goal - pa) / length;
    if (!(r > 1.0f - t))
        return;
    // Stretch fades in from r = 1 - t to r = 1 + t. With t = 0.05 and r = 1, u is 0.5 and the
    // factor 1 + 0.05 * 0.25 = 1.0125; from r = 1.05 on it stays at 1.05. Squaring u lets the
    // stretch start without a jerk. With t = 0 the division gives infinity, which clamps to 1 and
    // leaves the lengths alone.
    float u = (r - (1.0f - t)) / (2.0f * t);
    u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
    const float f = 1.0f + t * u * u;
    local->m_X[middle].t = local->m_X[middle].t * f;
    local->m_X[end].t = local->m_X[end].t * f;
}

void Skeleton2BoneIK(const Skeleton* skeleton, int32_t top, int32_t middle, int32_t end, const math::float4& goal,
    float weight, SkeletonPose* local, SkeletonPose* global)
{
    using namespace skeletonik_detail;
    const math::float4 pa = global->m_X[top].t;
    const math::float4 ab0 = Vector3(global->m_X[middle].t - pa);
    const math::float4 bc0 = Vector3(global->m_X[end].t - global->m_X[middle].t);
    if (!(Length3(ab0) * Length3(bc0) > 0.0f) || !Finite3(ab0) || !Finite3(bc0) || !Finite3(goal))
        return; // a bone without length has no bend

    // 1-3. Save, soften the middle joint's values, refresh the chain.
    const math::float4 oa = local->m_X[top].q;
    // The original rotations are kept for the blends in steps 5 and 8 and for backing out if the
    // bones lose their length.
    const math::float4 ob = local->m_X[middle].q;
    // Values (0.1, 0.2, 0.5) become (0.1, 0, 0.45): the second is dropped and the third shortened
    // by a tenth. The refresh below is needed so that the bend is measured on this changed pose.
    const math::float4 dof = SkeletonGetDoF(skeleton, local, middle) * math::float4(1.0f, 0.0f, 0.9f, 0.0f);
    SkeletonSetDoF(skeleton, local, dof, middle);
    SkeletonPoseComputeGlobal(skeleton, local, global, end, middle);

    // 4. Bend.
    const math::float4 pb = global->m_X[middle].t;
    const math::float4 pc = global->m_X[end].t;
    const math::float4 ab = Vector3(pb - pa);
    const math::float4 bc = Vector3(pc - pb);
    const math::float4 ac = Vector3(pc - pa);
    const math::float4 ag = Vector3(goal - pa);
    const float lab = Length3(ab);
    const float lbc = Length3(bc);
    const float product = lab * lbc;
    if (!(product > 0.0f))
    {
        local->m_X[top].q = oa;
        local->m_X[middle].q = ob;
        SkeletonPoseComputeGlobal(skeleton, local, global, end, middle);
        return;
    }
    const float sumSquares = lab * lab + lbc * lbc;
    // The law of cosines gives the angle at the middle joint. With two bones of length 1 and a
    // goal at distance 1 the cosine is 0.5, hence 60 degrees; at distance 3 it is -3.5, clamped to
    // -1, which straightens the limb.
    const float betaGoal = AcosFast(Clamp1((sumSquares - Dot3(ag, ag)) / product / 2.0f));
    const float betaNow = AcosFast(Clamp1((sumSquares - Dot3(ac, ac)) / product / 2.0f));
    math::float4 n = math::cross(ab, bc);
    const float ln = Length3(n);
    if (ln > 0.0f)
        n = n * (1.0f / ln);
    else
    {
        // A straight limb bends about the middle joint's own bend axis, the way its limit allows more.
        const int32_t axesId = skeleton->m_Node[middle].m_AxesId;
        if (axesId != -1)
        {
            const math::Axes& axes = skeleton->m_AxesArray[axesId];
            float sign = axes.m_Limit.m_Max.z >= -axes.m_Limit.m_Min.z ? 1.0f : -1.0f;
            sign *= axes.m_Sgn.z < 0.0f ? -1.0f : 1.0f;
            n = Vector3(math::rotate(math::normalize(math::qmul(global->m_X[middle].q, axes.m_PostQ)),
                math::float4(0.0f, 0.0f, sign, 0.0f)));
        }
        else
            n = Perpendicular(ab * (1.0f / lab));
    }
    // Half of the angle change, as the quaternion needs. Turning the lower bone about ab x bc by a
    // positive angle closes the joint: from straight, 180 degrees, to 60 the turn is 120.
    const float h = (betaNow - betaGoal) / 2.0f;
    const math::float4 r(n.x * math::sinFast(h), n.y * math::sinFast(h), n.z * math::sinFast(h), math::cosFast(h));
    global->m_X[middle].q = math::normalize(math::qmul(r, global->m_X[middle].q));
    SkeletonPoseComputeLocal(skeleton, global, local, middle, middle);

    // 5. Blend the middle joint.
    math::float4 nb = local->m_X[middle].q;
    // q and -q are the same rotation; flipping the sign makes the blend take the shorter way.
    if (math::dot(ob, nb) < 0.0f)
        nb = -nb;
    local->m_X[middle].q = math::normalize(ob + weight * (nb - ob));

    // 6-7. Aim the top joint.
    SkeletonPoseComputeGlobal(skeleton, local, global, end, middle);
    const math::float4 acAfter = Vector3(global->m_X[end].t - pa);
    global->m_X[top].q = math::normalize(math::qmul(SkeletonArc(acAfter, ag), global->m_X[top].q));
    SkeletonPoseComputeLocal(skeleton, global, local, top, top);

    // 8. Blend the top joint.
    const float k = Skeleton2BoneIKPower(weight);
    const math::float4 na = local->m_X[top].q;
    const math::float4 oaAligned = math::dot(oa, na) < 0.0f ? -oa : oa;
    local->m_X[top].q = math::normalize(na + k * (oaAligned - na));
}

void Skeleton2BoneAdjustHint(const Skeleton* skeleton, int32_t top, int32_t middle, int32_t end,
    const math::float4& hint, float weight, SkeletonPose* local, SkeletonPose* global, float threshold)
{
    using namespace skeletonik_detail;
    const math::float4 pa = global->m_X[top].t;
    const math::float4 pb = global->m_X[middle].t;
    const math::float4 pc = global->m_X[end].t;
    const math::float4 ac = Vector3(pc - pa);
    const float lac = Length3(ac);
    if (!(lac > 0.0f))
        return;
    const math::float4 u = ac * (1.0f / lac);
    const math::float4 ab = Vector3(pb - pa);
    const math::float4 ah = Vector3(hint - pa);
    // Removing the part along the top-to-end line leaves how far the joint and the hint stand off
    // it. Both offsets are perpendicular to that line, so turning one towards the other leaves the
    // end in place.
    const math::float4 bp = ab - u * Dot3(ab, u);
    const math::float4 hp = ah - u * Dot3(ah, u);
    const float lbp = Length3(bp);
    const float lhp = Length3(hp);
    if (!(lbp > 0.0f) || !(lhp > 0.0f))
        return;
    const float kl = threshold * (Length3(pb - pa) + Length3(pc - pb));
    if (!(lbp > kl))
        return;
    // Fades in between one and two times kl, so a nearly straight limb does not flip. With
    // threshold 0.1 and a limb length of 2, kl is 0.2 and an offset of 0.3 gives 0.5. A threshold
    // of 0 takes the first branch and never divides.
    float s = lbp > 2.0f * kl ? 1.0f : (lbp - kl) / kl;
    s *= weight;
    // Scaling only the vector part scales the tangent of the half angle, not the angle: at s = 0.5
    // a quarter turn becomes about 53 degrees.
    const math::float4 c = math::cross(bp, hp) * s;
    const math::float4 r = math::normalize(math::float4(c.x, c.y, c.z, Dot3(bp, hp) + lbp * lhp));
    global->m_X[top].q = math::normalize(math::qmul(r, global->m_X[top].q));
    SkeletonPoseComputeLocal(skeleton, global, local, top, top);
}
} // namespace skeleton
} // namespace talvine
