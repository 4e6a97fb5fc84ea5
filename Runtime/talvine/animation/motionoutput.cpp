/*
 * Copies, blends and layers root motion results, and converts between velocities and the
 * displacement of one time step. Copy, blend and override first turn the root motion flag, the
 * human flag and the pose mask into a MotionSelection, then walk one shared list of transforms, so
 * the three use the same rule for what is taken from a source. They leave m_PrevMotionX and
 * m_DeltaTime alone. The delta getters multiply the velocities by m_DeltaTime and the setters
 * divide by it, so that field has to be filled in before either is used.
 */
#include "Runtime/talvine/animation/motionoutput.h"

#include <cmath>

namespace talvine
{
namespace animation
{
namespace motion_detail
{
// Which parts of a motion output copy, blend and override touch.
struct MotionSelection
{
    bool velocity;  // velocities and gravity weight
    bool motion;    // motion, motion start and motion stop transforms
    bool root;      // previous root and target transforms
    bool leftFoot;
    bool rightFoot;
    bool pivot;     // horizontal pivot weight
};

// Either root motion or a human with the root bit selects the velocities. With hasRootMotion
// false, isHuman true and the root bit clear, what remains is the pivot weight and whichever foot
// goals the mask names.
MotionSelection SelectMotionParts(bool hasRootMotion, bool isHuman, const human::HumanPoseMask& mask)
{
    const bool rootBit = mask.test(human::kMaskRootIndex);
    MotionSelection s;
    s.velocity = hasRootMotion || (isHuman && rootBit);
    s.motion = hasRootMotion;
    s.root = isHuman && rootBit;
    s.leftFoot = isHuman && human::MaskHasLeftFootGoal(mask);
    s.rightFoot = isHuman && human::MaskHasRightFootGoal(mask);
    s.pivot = isHuman;
    return s;
}

// Length of the parallel lists in ListMotionTransforms and SourceTransform. Adding a transform
// means extending this count and all of those lists together.
const int kMotionTransformCount = 7;

// The blended transforms with whether the selection takes each.
struct MotionTransformSlots
{
    math::xform* slot[kMotionTransformCount];
    bool selected[kMotionTransformCount];
};

void ListMotionTransforms(MotionOutput* o, const MotionSelection& s, MotionTransformSlots& out)
{
    // The order must match the list in SourceTransform, because index i pairs a destination with
    // its source. Swapping two entries in one list would still compile and write one transform
    // into another.
    math::xform* slots[kMotionTransformCount] = {&o->m_MotionX, &o->m_MotionStartX, &o->m_MotionStopX, &o->m_PrevRootX,
        &o->m_TargetX, &o->m_PrevLeftFootX, &o->m_PrevRightFootX};
    const bool selected[kMotionTransformCount] = {s.motion, s.motion, s.motion, s.root, s.root, s.leftFoot, s.rightFoot};
    for (int i = 0; i < kMotionTransformCount; ++i)
    {
        out.slot[i] = slots[i];
        out.selected[i] = selected[i];
    }
}

inline const math::xform& SourceTransform(const MotionOutput* source, int i)
{
    const math::xform* slots[kMotionTransformCount] = {&source->m_MotionX, &source->m_MotionStartX,
        &source->m_MotionStopX, &source->m_PrevRootX, &source->m_TargetX, &source->m_PrevLeftFootX,
        &source->m_PrevRightFootX};
    return *slots[i];
}

inline math::float4 Lerp4(const math::float4& a, const math::float4& b, float w)
{
    return a + w * (b - a);
}

inline float Lerp1(float a, float b, float w)
{
    return a + w * (b - a);
}

} // namespace motion_detail

MotionOutput::MotionOutput()
    : m_DeltaTime(0.0f), m_Velocity(0.0f, 0.0f, 0.0f, 0.0f), m_AngularVelocity(0.0f, 0.0f, 0.0f, 0.0f),
      m_GravityWeight(0.0f), m_PivotXZWeight(0.0f)
{
}

void MotionOutputClear(MotionOutput* output)
{
    // Saved first because the assignment overwrites the whole struct. m_DeltaTime goes back to 0
    // with the rest, so it has to be set again before the delta functions yield anything but zero
    // motion.
    const math::xform previous = output->m_PrevMotionX;
    *output = MotionOutput();
    output->m_PrevMotionX = previous;
}

// Parts outside the selection keep the values the destination already had.
void MotionOutputCopy(MotionOutput* destination, const MotionOutput* source, bool hasRootMotion, bool isHuman,
    const human::HumanPoseMask& mask)
{
    const motion_detail::MotionSelection s = motion_detail::SelectMotionParts(hasRootMotion, isHuman, mask);
    if (s.velocity)
    {
        destination->m_Velocity = source->m_Velocity;
        destination->m_AngularVelocity = source->m_AngularVelocity;
        destination->m_GravityWeight = source->m_GravityWeight;
    }
    motion_detail::MotionTransformSlots slots;
    motion_detail::ListMotionTransforms(destination, s, slots);
    for (int i = 0; i < motion_detail::kMotionTransformCount; ++i)
        if (slots.selected[i])
            *slots.slot[i] = motion_detail::SourceTransform(source, i);
    if (s.pivot)
        destination->m_PivotXZWeight = source->m_PivotXZWeight;
}

// Accumulates weighted sources into a destination that is reset first, so the destination must not
// be one of the sources. Velocities and translations stay plain weighted sums, which makes missing
// weight count as no motion: speeds 4 and 8 at weights 0.5 and 0.25 give 4. Gravity and pivot
// weights are turned into averages at the end.
void MotionOutputBlend(MotionOutput* destination, MotionOutput* const* sources, const float* weights, uint32_t count,
    bool hasRootMotion, bool isHuman, const human::HumanPoseMask& mask)
{
    const motion_detail::MotionSelection s = motion_detail::SelectMotionParts(hasRootMotion, isHuman, mask);
    motion_detail::MotionTransformSlots slots;
    motion_detail::ListMotionTransforms(destination, s, slots);

    destination->m_Velocity = math::float4(0.0f, 0.0f, 0.0f, 0.0f);
    destination->m_AngularVelocity = math::float4(0.0f, 0.0f, 0.0f, 0.0f);
    for (int i = 0; i < motion_detail::kMotionTransformCount; ++i)
    {
        // Zero is the neutral start for the sums. Scale is not accumulated below and so stays 1
        // whatever the sources hold.
        slots.slot[i]->t = math::float4(0.0f, 0.0f, 0.0f, 0.0f);
        slots.slot[i]->q = math::float4(0.0f, 0.0f, 0.0f, 0.0f);
        slots.slot[i]->s = math::float4(1.0f, 1.0f, 1.0f, 1.0f);
    }
    destination->m_GravityWeight = 0.0f;
    destination->m_PivotXZWeight = 0.0f;

    float sum = 0.0f;
    for (uint32_t k = 0; k < count; ++k)
    {
        const float w = weights[k];
        const MotionOutput* source = sources[k];
        sum += w;
        if (s.velocity)
        {
            destination->m_Velocity += w * source->m_Velocity;
            destination->m_AngularVelocity += w * source->m_AngularVelocity;
            destination->m_GravityWeight += w * source->m_GravityWeight;
        }
        for (int i = 0; i < motion_detail::kMotionTransformCount; ++i)
        {
            if (!slots.selected[i])
                continue;
            const math::xform& from = motion_detail::SourceTransform(source, i);
            slots.slot[i]->t += w * from.t;
            // The running sum is handed to align as the reference, because q and -q are the same
            // rotation and opposite signs would cancel when added.
            slots.slot[i]->q += w * math::align(from.q, slots.slot[i]->q);
        }
        if (s.pivot)
            destination->m_PivotXZWeight += w * source->m_PivotXZWeight;
    }
    // Gravity weights 1 and 0 at source weights 0.5 and 0.25 add up to 0.5, and dividing by 0.75
    // gives about 0.667. The test avoids a division by zero when there are no sources or no
    // weight.
    if (sum > 0.0f)
    {
        if (s.velocity)
            destination->m_GravityWeight /= sum;
        if (s.pivot)
            destination->m_PivotXZWeight /= sum;
    }
    // What the sources do not cover is filled by the identity.
    float rest = 1.0f - sum;
    // A sum of 0.75 leaves 0.25 for the identity's w component; a sum of 1.2 would leave -0.2 and
    // is clamped to 0. With no sources the rest is 1 and the selected rotations become the
    // identity.
    rest = rest < 0.0f ? 0.0f : (rest > 1.0f ? 1.0f : rest);
    for (int i = 0; i < motion_detail::kMotionTransformCount; ++i)
        if (slots.selected[i])
            slots.slot[i]->q = math::normalize(slots.slot[i]->q + math::float4(0.0f, 0.0f, 0.0f, rest));
}

// The destination must already hold the result of the layers below, since it is the starting point
// of every interpolation here.
void MotionAddOverrideLayer(MotionOutput* destination, const MotionOutput* source, float weight, bool hasRootMotion,
    bool isHuman, const human::HumanPoseMask& mask)
{
    // Full weight takes the copy path, which yields the source's exact values and keeps weights
    // above 1 from extrapolating.
    if (weight >= 1.0f)
    {
        MotionOutputCopy(destination, source, hasRootMotion, isHuman, mask);
        return;
    }
    const motion_detail::MotionSelection s = motion_detail::SelectMotionParts(hasRootMotion, isHuman, mask);
    if (s.velocity)
    {
        destination->m_Velocity = motion_detail::Lerp4(destination->m_Velocity, source->m_Velocity, weight);
        destination->m_AngularVelocity =
            motion_detail::Lerp4(destination->m_AngularVelocity, source->m_AngularVelocity, weight);
        destination->m_GravityWeight = motion_detail::Lerp1(destination->m_GravityWeight, source->m_GravityWeight, weight);
    }
    motion_detail::MotionTransformSlots slots;
    motion_detail::ListMotionTransforms(destination, s, slots);
    for (int i = 0; i < motion_detail::kMotionTransformCount; ++i)
    {
        if (!slots.selected[i])
            continue;
        const math::xform& from = motion_detail::SourceTransform(source, i);
        math::xform& to = *slots.slot[i];
        to.t = motion_detail::Lerp4(to.t, from.t, weight);
        to.q = math::nlerp(to.q, from.q, weight);
        // Scale takes part here, unlike in MotionOutputBlend.
        to.s = motion_detail::Lerp4(to.s, from.s, weight);
    }
    if (s.pivot)
        destination->m_PivotXZWeight = motion_detail::Lerp1(destination->m_PivotXZWeight, source->m_PivotXZWeight, weight);
}

math::float4 MotionOutputGetDeltaPosition(const MotionOutput* output)
{
    return output->m_Velocity * output->m_DeltaTime;
}

math::float4 MotionOutputGetDeltaRotation(const MotionOutput* output)
{
    // The angular velocity is an axis scaled by the turning rate, so the length of this product is
    // the turn angle. For (0, 2, 0) and a step of 0.5, a is (0, 1, 0), the angle is 1 and the
    // quaternion is about (0, 0.479, 0, 0.878).
    const math::float4 a = output->m_AngularVelocity * output->m_DeltaTime;
    const float angle = math::length(a);
    // Without a turn there is no axis, and the divisions by angle below would be 0/0.
    if (angle == 0.0f)
        return math::quatIdentity();
    const float half = angle * 0.5f;
    const float s = math::sinFast(half);
    return math::float4(a.x / angle * s, a.y / angle * s, a.z / angle * s, math::cosFast(half));
}

math::xform MotionOutputGetDeltaTransform(const MotionOutput* output)
{
    return math::xform(MotionOutputGetDeltaPosition(output), MotionOutputGetDeltaRotation(output),
        math::float4(1.0f, 1.0f, 1.0f, 1.0f));
}

// Undoes MotionOutputGetDeltaPosition for a non-zero step: a delta of 0.1 over 0.02 is stored as a
// velocity of 5. With a zero step the delta is dropped and the velocity becomes zero instead of
// infinite.
void MotionOutputSetDeltaPosition(MotionOutput* output, const math::float4& delta)
{
    const float dt = output->m_DeltaTime;
    output->m_Velocity = dt != 0.0f ? math::float4(delta.x / dt, delta.y / dt, delta.z / dt, delta.w / dt)
                                    : math::float4(0.0f, 0.0f, 0.0f, 0.0f);
}

void MotionOutputSetDeltaRotation(MotionOutput* output, const math::float4& rotation)
{
    const math::float4 q = math::normalize(rotation);
    // The length of the vector part is the sine of half the turn angle.
    float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    // The approximate normalisation can leave l an ulp above 1 near a half turn.
    l = l > 1.0f ? 1.0f : l;
    const float dt = output->m_DeltaTime;
    if (l == 0.0f || dt == 0.0f)
    {
        output->m_AngularVelocity = math::float4(0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    // Polynomial approximation of asin(l). For a 60 degree turn l is 0.5, asinL comes to about
    // 0.5233 and the angle to about 1.0466 radians, against an exact 1.0472. The square root is
    // the reason l must not exceed 1.
    const float asinL = 1.5704600f + (-0.0472596f * l * l + 0.2027550f * l - 1.5704600f) * std::sqrt(1.0f - l);
    const float angle = 2.0f * asinL;
    output->m_AngularVelocity = math::float4(q.x / l * angle / dt, q.y / l * angle / dt, q.z / l * angle / dt, 0.0f);
}

// The scale in delta is ignored; MotionOutputGetDeltaTransform correspondingly returns a scale of
// 1.
void MotionOutputSetDeltaTransform(MotionOutput* output, const math::xform& delta)
{
    MotionOutputSetDeltaPosition(output, delta.t);
    MotionOutputSetDeltaRotation(output, delta.q);
}
} // namespace animation
} // namespace talvine
