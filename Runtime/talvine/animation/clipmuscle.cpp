/*
 * Turns the curve values of a clip into a human pose and into the root movement of one frame.
 * Curves are found through the clip's index array, and a missing one falls back to a neutral
 * value. EvaluateClipMusclePrevTime first stores the previous transforms in the MotionOutput;
 * EvaluateClipMuscle then reads them, rewrites the feet and adds pose, target and delta.
 * EvaluateClipRootMotionDeltaX samples both times itself and yields movement without a pose. Both
 * routes describe movement by start, stop, previous and current references, from which a frame
 * that crosses loop ends is pieced together. InitializeMuscleClipTables must run before
 * FindMuscleIndex.
 */
#include "Runtime/talvine/animation/clipmuscle.h"

#include <initializer_list>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/talvine/crc32.h"
#include "Runtime/talvine/human/hand.h"

namespace talvine
{
namespace animation
{
// Indexed by muscle index, in the order in which InitializeMuscleClipTables writes the names.
char s_ClipMuscleNameArray[kClipMuscleCount][kClipMuscleNameLength];
// Ordered by id once initialized, so a position in this array is not a muscle index; the index
// member holds that.
MuscleIndexId s_ClipMuscleIndexIDArray[kClipMuscleCount];

namespace clipmuscle_detail
{
const float kNoW = 0.000001f;

// Copy and append into a 128-character slot, truncating at 127 characters.
void SlotAppend(char* slot, const char* text)
{
    // Appending starts at the terminator, so the slot must already hold a terminated string;
    // SlotSet ensures this by clearing the first character.
    size_t used = std::strlen(slot);
    while (*text != '\0' && used < size_t(kClipMuscleNameLength - 1))
        slot[used++] = *text++;
    slot[used] = '\0';
}

void SlotSet(int32_t index, const char* a, const char* b = "", const char* c = "", const char* d = "")
{
    char* slot = s_ClipMuscleNameArray[index];
    slot[0] = '\0';
    SlotAppend(slot, a);
    SlotAppend(slot, b);
    SlotAppend(slot, c);
    SlotAppend(slot, d);
}

inline math::xform Identity()
{
    return math::xform();
}

// Composes the inverse of x with the identity, which leaves the inverse alone.
inline math::xform Inverse(const math::xform& x)
{
    return math::xformInvMul(x, math::xform());
}

// a^-1 o b
inline math::xform InvMul(const math::xform& a, const math::xform& b)
{
    return math::xformInvMul(a, b);
}

// Keeps the part of the rotation about y by dropping x and z and restoring unit length.
inline math::float4 Yaw(const math::float4& q)
{
    return math::normalize(math::float4(0.0f, q.y, 0.0f, q.w));
}

inline math::float4 UnitScale()
{
    return math::float4(1.0f, 1.0f, 1.0f, 1.0f);
}

// A float whole part as a count: truncated, saturated, NaN as 0.
inline int32_t SaturatedCount(float v)
{
    // Only NaN differs from itself. The range tests that follow are needed because converting an
    // out-of-range float to int32 is undefined.
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0f)
        return 2147483647;
    if (v <= -2147483647.0f)
        return -2147483647;
    return int32_t(v);
}

inline float Clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// Transform of seven consecutive values (translation, then rotation) from a value reader; missing translations 0,
// missing rotation lanes of (0, 0, 0, 1).
template<class Reader>
math::xform SevenValues(const ClipMuscleConstant& clip, int32_t first, Reader read)
{
    float v[7];
    const float defaults[7] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    for (int32_t i = 0; i < 7; ++i)
    {
        const int32_t curve = ClipMuscleCurveIndex(clip, first + i);
        // Each lane falls back on its own, so a clip with only a height curve still gives a valid
        // transform with x and z at 0 and no rotation.
        v[i] = curve >= 0 ? read(curve) : defaults[i];
    }
    // The four rotation lanes are separate curves, and their sampled values need not form a unit
    // quaternion.
    return math::xform(math::float4(v[0], v[1], v[2], 0.0f), math::normalize(math::float4(v[3], v[4], v[5], v[6])),
        UnitScale());
}

// The reader supplies a value for a curve index, so plain values and value deltas share one
// mapping from muscles to pose members. It is called only with indices that ClipMuscleCurveIndex
// accepted.
template<class Reader>
void FillHumanPose(const ClipMuscleConstant& clip, Reader read, human::HumanPose& pose)
{
    pose.m_RootX = SevenValues(clip, kRootTDoF, read);
    for (int32_t g = 0; g < human::kLastGoal; ++g)
    {
        const math::xform x = SevenValues(clip, kGoalDoFStart + 7 * g, read);
        // Only translation and rotation are assigned; the scale already in the goal stays as it
        // is.
        pose.m_GoalArray[g].m_X.t = x.t;
        pose.m_GoalArray[g].m_X.q = x.q;
    }
    for (int32_t i = 0; i < human::kLastDoF; ++i)
    {
        const int32_t curve = ClipMuscleCurveIndex(clip, kMuscleDoFStart + i);
        pose.m_DoFArray[i] = curve >= 0 ? read(curve) : 0.0f;
    }
    for (int32_t j = 0; j < hand::kHandDoFCount; ++j)
    {
        const int32_t left = ClipMuscleCurveIndex(clip, kLeftFingerDoFStart + j);
        const int32_t right = ClipMuscleCurveIndex(clip, kRightFingerDoFStart + j);
        pose.m_LeftHandPose.m_DoFArray[j] = left >= 0 ? read(left) : 0.0f;
        pose.m_RightHandPose.m_DoFArray[j] = right >= 0 ? read(right) : 0.0f;
    }
}

// Samples one curve at a time from the clip. This moves the streamed cursor in memory, so sampling
// an earlier time afterwards makes the stream restart from its beginning.
math::xform SampledSeven(const ClipMuscleConstant& clip, ClipMemory& memory, float time, int32_t first)
{
    const Clip& curves = *clip.m_Clip;
    ClipInput input;
    input.m_Time = time;
    return SevenValues(clip, first, [&](int32_t curve) {
        return EvaluateClipAtIndex(curves, input, memory, uint32_t(curve));
    });
}

template<bool kStop>
math::xform DeltaSeven(const ClipMuscleConstant& clip, int32_t first)
{
    const ValueDelta* deltas = clip.m_ValueArrayDelta.Get();
    // The index was already checked against m_ValueArrayDeltaCount, so the array can be read
    // directly. kStop chooses between the value at the stop and the one at the start.
    return SevenValues(clip, first, [deltas](int32_t curve) { return kStop ? deltas[curve].m_Stop : deltas[curve].m_Start; });
}

// Normalized time of a state time: the fraction after the cycle offset when looping, else clamped; reversed for
// negative speed.
inline float NormalizedTime(float time, float fraction, bool loop, bool reverse)
{
    // At time 2.25 without an offset a looping clip gives 0.25 and a clamped one gives 1;
    // reversed, these become 0.75 and 0. The clamped case ignores the cycle offset.
    const float t = loop ? fraction : Clamp01(time);
    return reverse ? 1.0f - t : t;
}

inline float ClipTime(const ClipMuscleConstant& clip, float normalized)
{
    // With start 2, stop 4 and normalized time 0.25 the result is 2.5.
    return clip.m_StartTime + normalized * (clip.m_StopTime - clip.m_StartTime);
}

// The orientation offset about y: the wrapped angle, its half clamped inside a quarter turn, through the fast
// tangent.
math::float4 OrientationOffset(float degrees)
{
    const float a = degrees * 0.01745329f;
    // Shifting by pi before taking the remainder wraps the angle into half a turn either side of
    // zero. For 270 degrees: 450 leaves 90, minus 180 gives -90.
    const float x = std::fabs(a) + math::kPi;
    const float wrapped = (a > 0.0f ? 1.0f : (a < 0.0f ? -1.0f : 0.0f))
        * ((x - math::kTwoPi * std::trunc(x / math::kTwoPi)) - math::kPi);
    float h = wrapped * 0.5f;
    // Keeps the half angle just short of a quarter turn, where the tangent would grow without
    // bound.
    h = h < -1.5707954f ? -1.5707954f : (h > 1.5707954f ? 1.5707954f : h);
    // Normalizing (0, tan h, 0, 1) gives (0, sin h, 0, cos h), a rotation by twice h about y.
    return math::normalize(math::float4(0.0f, math::sinFast(h) / math::cosFast(h), 0.0f, 1.0f));
}

// Orientation offset, level, keep-original and bake applied to the references (the first is the start).
void ApplyRootOptions(const ClipMuscleConstant& clip, math::xform* const* refs, int32_t count)
{
    // Copied because the loop below changes the first reference while the offsets still describe
    // its original place.
    const math::xform start = *refs[0];
    math::float4 r = OrientationOffset(clip.m_OrientationOffsetY);
    math::float4 o(0.0f, clip.m_Level, 0.0f, 0.0f);
    // With this flag the start's own height is taken out, so the start lands on m_Level: height
    // 0.9 and level 0.1 give an offset of -0.8. Without it, m_Level is simply added.
    if (clip.m_KeepOriginalPositionY)
        o.y = clip.m_Level - start.t.y;
    if (clip.m_KeepOriginalPositionXZ)
    {
        o.x = -start.t.x;
        o.z = -start.t.z;
    }
    if (clip.m_KeepOriginalOrientation)
        r = math::normalize(math::qmul(r, math::qconj(start.q)));
    for (int32_t i = 0; i < count; ++i)
    {
        refs[i]->t += o;
        refs[i]->q = math::normalize(math::qmul(refs[i]->q, r));
    }
    // Taken after the offsets. Copying a component of it into all references removes that
    // component from the differences between them, so it no longer moves the root and stays in the
    // pose instead.
    const math::xform baked = *refs[0];
    for (int32_t i = 0; i < count; ++i)
    {
        if (clip.m_LoopBlendOrientation)
            refs[i]->q = baked.q;
        if (clip.m_LoopBlendPositionY)
            refs[i]->t.y = baked.t.y;
        if (clip.m_LoopBlendPositionXZ)
        {
            refs[i]->t.x = baked.t.x;
            refs[i]->t.z = baked.t.z;
        }
    }
}

// The frame's delta along the loop: boundary count from the whole parts, start and stop walked in the playback
// direction.
math::xform LoopDelta(const ClipMuscleConstant& clip, const ClipMuscleInput& input, float previousWhole,
    float currentWhole, const math::xform& current, const math::xform& previous, const math::xform& start,
    const math::xform& stop)
{
    // A clip that does not loop crosses no boundary. Equal times return an exact identity, free of
    // the rounding a composition would bring.
    if (!clip.m_LoopTime)
        return input.m_PreviousTime == input.m_Time ? Identity() : InvMul(previous, current);
    // Counts loop ends between the two times: from 0.9 to 2.1 the whole parts are 0 and 2, so two
    // were crossed.
    const float difference = currentWhole - previousWhole;
    const int32_t n = SaturatedCount(std::fabs(difference));
    // The clip is walked backwards when exactly one of time step and speed is negative. Each cycle
    // then runs from stop to start, so the two swap roles.
    if ((difference < 0.0f) != (input.m_Speed < 0.0f))
        return GetDeltaX(current, previous, stop, start, n);
    return GetDeltaX(current, previous, start, stop, n);
}

// w brought to 1, yaw only on the body path, baked components zeroed there, then normalized.
void ProcessDelta(const ClipMuscleConstant& clip, bool bodyPath, math::xform& delta)
{
    // A w of zero, a half turn, is replaced by a tiny value so the division stays finite.
    const float w = delta.q.w == 0.0f ? kNoW : delta.q.w;
    // Dividing by w also settles the sign: q and -q are the same rotation, and the result has a
    // positive w. For example (0, -0.6, 0, -0.8) becomes (0, 0.75, 0, 1), which normalizes to (0,
    // 0.6, 0, 0.8).
    math::float4 q(delta.q.x / w, delta.q.y / w, delta.q.z / w, 1.0f);
    if (bodyPath)
    {
        q.x = 0.0f;
        q.z = 0.0f;
        // Baked components should already match between references; setting them to zero removes
        // what rounding leaves.
        if (clip.m_LoopBlendPositionY)
            delta.t.y = 0.0f;
        if (clip.m_LoopBlendPositionXZ)
        {
            delta.t.x = 0.0f;
            delta.t.z = 0.0f;
        }
        if (clip.m_LoopBlendOrientation)
            q.y = 0.0f;
    }
    delta.q = math::normalize(q);
}

void SetDeltaTimeAndVelocities(const ClipMuscleConstant& clip, const ClipMuscleInput& input, const math::xform& delta,
    MotionOutput& output)
{
    // Converts the normalized step to seconds of play. A step of 0.1 in a clip 2 long at speed 2
    // gives 0.1; speed 0 gives 0 instead of a division by zero.
    output.m_DeltaTime = input.m_Speed == 0.0f
        ? 0.0f
        : (input.m_Time - input.m_PreviousTime) * (clip.m_StopTime - clip.m_StartTime) / std::fabs(input.m_Speed);
    MotionOutputSetDeltaPosition(&output, math::float4(delta.t.x, delta.t.y, delta.t.z, 0.0f));
    MotionOutputSetDeltaRotation(&output, delta.q);
}

// Left to right: x of the translation and y, z of the rotation change sign.
inline math::xform MirrorX(const math::xform& x)
{
    return math::xform(x.t * math::float4(-1.0f, 1.0f, 1.0f, 1.0f), x.q * math::float4(1.0f, -1.0f, -1.0f, 1.0f), x.s);
}

// Turns the transform half a turn about its own y axis, leaving the translation alone. It follows
// MirrorX for feet and goal targets.
inline math::xform HalfTurnY(const math::xform& x)
{
    return math::xform(x.t, math::normalize(math::qmul(x.q, math::float4(0.0f, 1.0f, 0.0f, 0.0f))), x.s);
}

// The least of the reference's height and its feet's heights.
inline void HeightFromFeet(math::xform& reference, const math::xform& leftFoot, const math::xform& rightFoot)
{
    // The feet are relative to the reference, so their heights depend on its full rotation; call
    // this before the rotation is reduced to yaw. Both are computed before the height changes. A
    // reference at 1.0 with feet at 0.05 and -0.02 ends at -0.02.
    const float left = math::xformMul(reference, leftFoot).t.y;
    const float right = math::xformMul(reference, rightFoot).t.y;
    reference.t.y = std::min(reference.t.y, std::min(left, right));
}

// The body at the stop and the feet at the stop, from the start transforms and the delta pose.
inline math::xform StopBody(const ClipMuscleConstant& clip)
{
    // The delta pose's root leads from the stop to the start, so composing the start with its
    // inverse gives the stop.
    return math::xformMul(clip.m_StartX, Inverse(clip.m_DeltaPose.m_RootX));
}
inline math::xform StopFoot(const ClipMuscleConstant& clip, int32_t goal)
{
    const math::xform& start = goal == 0 ? clip.m_LeftFootStartX : clip.m_RightFootStartX;
    return math::xformMul(start, Inverse(clip.m_DeltaPose.m_GoalArray[goal].m_X));
}

// Removes the yaw from the left, which leaves the tilt that remains when the heading is ignored.
inline math::float4 Yawless(const math::float4& q)
{
    return math::normalize(math::qmul(math::qconj(Yaw(q)), q));
}

// The loop-pose correction of the body at normalized time t.
struct LoopCorrection
{
    math::float4 rotation; // R
    math::float4 move;     // m, in world axes
    math::float4 stopInverse;

    math::xform At(float t) const
    {
        // Scaling only the vector part and normalizing turns the rotation from none at t = 0 to
        // all of it at t = 1. The world-axis move is turned into the axes of the stop body,
        // because callers compose this transform on the right of the body.
        return math::xform(math::rotate(stopInverse, move * t),
            math::normalize(math::float4(t * rotation.x, t * rotation.y, t * rotation.z, rotation.w)), UnitScale());
    }
};

LoopCorrection MakeLoopCorrection(const ClipMuscleConstant& clip, float startLow, float stopLow)
{
    const math::xform sb = clip.m_StartX;
    const math::xform eb = StopBody(clip);
    LoopCorrection l;
    // With baked orientation the whole rotation difference is closed within the pose. Otherwise
    // only the tilt is corrected, and the change of heading is left to the root movement.
    if (clip.m_LoopBlendOrientation)
        l.rotation = math::normalize(math::qmul(math::qconj(eb.q), sb.q));
    else
        l.rotation = math::normalize(math::qmul(math::qconj(Yawless(eb.q)), Yawless(sb.q)));
    const math::float4 d = sb.t - eb.t;
    // Only baked axes are corrected here; the others are carried by the frame's delta, and
    // correcting them too would count the movement twice.
    l.move = math::float4(clip.m_LoopBlendPositionXZ ? d.x : 0.0f, clip.m_LoopBlendPositionY ? d.y : 0.0f,
        clip.m_LoopBlendPositionXZ ? d.z : 0.0f, 0.0f);
    // Height from feet: an unbaked motion height follows the lowest of body and feet, so the loop carries the change
    // of the body's height above that lowest point.
    if (clip.m_HeightFromFeet && !clip.m_LoopBlendPositionY)
        l.move.y = (sb.t.y - startLow) - (eb.t.y - stopLow);
    l.stopInverse = math::qconj(eb.q);
    return l;
}
} // namespace clipmuscle_detail

ClipMuscleConstant::ClipMuscleConstant()
    : m_AverageSpeed(0.0f, 0.0f, 0.0f, 0.0f), m_StartTime(0.0f), m_StopTime(1.0f), m_OrientationOffsetY(0.0f),
      m_Level(0.0f), m_CycleOffset(0.0f), m_AverageAngularSpeed(0.0f), m_ValueArrayDeltaCount(0), m_Mirror(false),
      m_LoopTime(false), m_LoopBlend(false), m_LoopBlendOrientation(false), m_LoopBlendPositionY(false),
      m_LoopBlendPositionXZ(false), m_KeepOriginalOrientation(false), m_KeepOriginalPositionY(true),
      m_KeepOriginalPositionXZ(false), m_HeightFromFeet(false)
{
    // An index of -1 means that the clip has no curve for that muscle.
    for (int32_t i = 0; i < kClipMuscleCount; ++i)
        m_IndexArray[i] = -1;
}

// Writes the names in muscle-index order and then hashes them. The order of the loops has to match
// the start offsets used to read a pose, because i simply counts on from one group to the next.
void InitializeMuscleClipTables()
{
    using clipmuscle_detail::SlotSet;
    // The hash table has to exist before the ids are calculated further down.
    crc32::init_table();
    static const char* const kLanes[4] = {".x", ".y", ".z", ".w"};
    int32_t i = 0;
    for (const char* name : {"MotionT", "MotionQ", "RootT", "RootQ"})
    {
        // The last letter decides the lanes: a name ending in Q gets x, y, z and w, the others x,
        // y and z. MotionQ thus fills four slots, from MotionQ.x to MotionQ.w.
        const int32_t lanes = name[std::strlen(name) - 1] == 'Q' ? 4 : 3;
        for (int32_t l = 0; l < lanes; ++l)
            SlotSet(i++, name, kLanes[l]);
    }
    static const int32_t kGoalBones[human::kLastGoal] = {human::kLeftFoot, human::kRightFoot, human::kLeftHand,
        human::kRightHand};
    for (int32_t g = 0; g < human::kLastGoal; ++g)
    {
        for (int32_t l = 0; l < 3; ++l)
            SlotSet(i++, human::BoneName(uint32_t(kGoalBones[g])), "T", kLanes[l]);
        for (int32_t l = 0; l < 4; ++l)
            SlotSet(i++, human::BoneName(uint32_t(kGoalBones[g])), "Q", kLanes[l]);
    }
    for (int32_t m = 0; m < human::kLastDoF; ++m)
        SlotSet(i++, human::MuscleName(uint32_t(m)));
    for (const char* side : {"LeftHand.", "RightHand."})
        for (int32_t f = 0; f < hand::kLastFinger; ++f)
            for (int32_t d = 0; d < hand::kLastFingerDoF; ++d)
            {
                SlotSet(i, side, hand::FingerName(uint32_t(f)), ".");
                // SlotSet takes four pieces at most, and this name is finished by one more append.
                // The index advances only here, once the name is complete.
                clipmuscle_detail::SlotAppend(s_ClipMuscleNameArray[i++], hand::FingerDoFName(uint32_t(d)));
            }

    for (int32_t k = 0; k < kClipMuscleCount; ++k)
    {
        // Stored before the sort, so that an entry still knows its muscle after it has moved.
        s_ClipMuscleIndexIDArray[k].index = k;
        s_ClipMuscleIndexIDArray[k].id = crc32::calculate(s_ClipMuscleNameArray[k]);
    }
    // The stable sort keeps muscles with equal ids in index order, so FindMuscleIndex returns the
    // lowest index among them.
    std::stable_sort(s_ClipMuscleIndexIDArray, s_ClipMuscleIndexIDArray + kClipMuscleCount,
        [](const MuscleIndexId& a, const MuscleIndexId& b) { return a.id < b.id; });
}

// Returns the first entry with the id, or -1 when none has it. The scan is linear, so look an id
// up once and keep the index rather than searching in every frame.
int32_t FindMuscleIndex(uint32_t id)
{
    for (int32_t k = 0; k < kClipMuscleCount; ++k)
        if (s_ClipMuscleIndexIDArray[k].id == id)
            return s_ClipMuscleIndexIDArray[k].index;
    return -1;
}

uint32_t GetClipCurveCount(const ClipMuscleConstant& clip)
{
    // A count of 0 makes ClipMuscleCurveIndex report every muscle as missing.
    return clip.m_Clip.IsNull() ? 0u : GetClipCurveCount(*clip.m_Clip);
}

// Returns a curve index that is valid both in the clip and in the delta array, or -1. Callers rely
// on this to read either without a further test. The argument i is not checked and must lie below
// kClipMuscleCount.
int32_t ClipMuscleCurveIndex(const ClipMuscleConstant& clip, int32_t i)
{
    const int32_t curve = clip.m_IndexArray[i];
    if (curve < 0 || uint32_t(curve) >= GetClipCurveCount(clip) || uint32_t(curve) >= clip.m_ValueArrayDeltaCount
        || clip.m_ValueArrayDelta.IsNull())
        return -1;
    return curve;
}

float ComputeClipTime(float normalizedTime, float startTime, float stopTime, float cycleOffset, bool loop, bool reverse,
    float& normalizedClipTime, float& wholeCycles)
{
    float whole = 0.0f;
    const float fraction = modff(normalizedTime + cycleOffset, &whole);
    // Includes the cycle offset. A looping time of 1.75 with offset 0.5 gives 2 whole cycles and
    // fraction 0.25, which in a clip from 0 to 2 is time 0.5.
    wholeCycles = whole;
    const float t = clipmuscle_detail::NormalizedTime(normalizedTime, fraction, loop, reverse);
    normalizedClipTime = t;
    return startTime + t * (stopTime - startTime);
}

math::xform EvaluateMotion(const ClipMuscleConstant& clip, ClipMemory& memory, float time)
{
    return clipmuscle_detail::SampledSeven(clip, memory, time, kMotionTDoF);
}

math::xform EvaluateRoot(const ClipMuscleConstant& clip, ClipMemory& memory, float time)
{
    return clipmuscle_detail::SampledSeven(clip, memory, time, kRootTDoF);
}

math::xform EvaluateGoal(const ClipMuscleConstant& clip, ClipMemory& memory, float time, int32_t goal)
{
    return clipmuscle_detail::SampledSeven(clip, memory, time, kGoalDoFStart + 7 * goal);
}

// The values are in clip curve order, as EvaluateClip writes them, and the array must reach every
// curve the clip's index array refers to.
void GetHumanPose(const ClipMuscleConstant& clip, const float* values, human::HumanPose& pose)
{
    clipmuscle_detail::FillHumanPose(clip, [values](int32_t curve) { return values[curve]; }, pose);
}

void GetHumanPose(const ClipMuscleConstant& clip, const ValueDelta* values, human::HumanPose& pose)
{
    // Reads the start values, so this gives the pose at the clip's start without sampling.
    clipmuscle_detail::FillHumanPose(clip, [values](int32_t curve) { return values[curve].m_Start; }, pose);
}

void GetHumanPose(const ClipMuscleConstant& clip, const ClipOutput& output, human::HumanPose& pose)
{
    GetHumanPose(clip, output.m_Values, pose);
}

// Stores the raw transforms at the previous time. EvaluateClipMuscle moves the feet into another
// space in place, so this has to run again before each such call.
void EvaluateClipMusclePrevTime(const ClipMuscleConstant& clip, const ClipMuscleInput& input, MotionOutput& output,
    ClipMemory& memory)
{
    float normalized = 0.0f, whole = 0.0f;
    const float time = ComputeClipTime(input.m_PreviousTime, clip.m_StartTime, clip.m_StopTime,
        clip.m_CycleOffset + input.m_CycleOffset, clip.m_LoopTime, input.m_Speed < 0.0f, normalized, whole);
    output.m_PrevMotionX = EvaluateMotion(clip, memory, time);
    output.m_PrevRootX = EvaluateRoot(clip, memory, time);
    output.m_PrevLeftFootX = EvaluateGoal(clip, memory, time, human::kLeftFootGoal);
    output.m_PrevRightFootX = EvaluateGoal(clip, memory, time, human::kRightFootGoal);
}

void EvaluateClipMuscle(const ClipMuscleConstant& clip, const ClipMuscleInput& input, const float* values,
    MotionOutput& output, human::HumanPose& pose, ClipMemory& memory)
{
    namespace d = clipmuscle_detail;
    // 1-4: times, the sampled pose, mirroring.
    const float c = clip.m_CycleOffset + input.m_CycleOffset;
    float previousWhole = 0.0f, currentWhole = 0.0f;
    const float previousFraction = modff(input.m_PreviousTime + c, &previousWhole);
    const float currentFraction = modff(input.m_Time + c, &currentWhole);
    GetHumanPose(clip, values, pose);
    // Kept from before the loop pose changes the root; the references and the final root are both
    // built from this one.
    const math::xform body = pose.m_RootX;
    const bool reverse = input.m_Speed < 0.0f;
    const float nt = d::NormalizedTime(input.m_Time, currentFraction, clip.m_LoopTime, reverse);
    const float previousNt = d::NormalizedTime(input.m_PreviousTime, previousFraction, clip.m_LoopTime, reverse);
    const float clipTime = d::ClipTime(clip, nt);
    // The two flags cancel out: a mirrored clip played with mirroring comes out unmirrored.
    const bool mirror = input.m_Mirror != clip.m_Mirror;
    // Without any motion curve the movement is derived from the body itself, which is what the
    // root options apply to.
    const bool bodyPath = !HasMotionCurves(clip);

    // 5: references.
    math::xform start, stop, previous, current;
    float startLow = 0.0f, stopLow = 0.0f;
    if (!bodyPath)
    {
        start = GetMotionStartX(clip);
        stop = GetMotionStopX(clip);
        previous = output.m_PrevMotionX;
        current = EvaluateMotion(clip, memory, clipTime);
    }
    else
    {
        start = clip.m_StartX;
        stop = d::StopBody(clip);
        previous = output.m_PrevRootX;
        current = body;
        // All four references are lowered in the same way. Changing only some would put a false
        // height step into the delta.
        if (clip.m_HeightFromFeet)
        {
            d::HeightFromFeet(current, pose.m_GoalArray[human::kLeftFootGoal].m_X,
                pose.m_GoalArray[human::kRightFootGoal].m_X);
            d::HeightFromFeet(previous, output.m_PrevLeftFootX, output.m_PrevRightFootX);
            d::HeightFromFeet(start, clip.m_LeftFootStartX, clip.m_RightFootStartX);
            d::HeightFromFeet(stop, d::StopFoot(clip, 0), d::StopFoot(clip, 1));
        }
        // Saved before the root options shift the heights, because the loop correction compares
        // them with the unshifted body.
        startLow = start.t.y;
        stopLow = stop.t.y;
        for (math::xform* x : {&start, &stop, &previous, &current})
            x->q = d::Yaw(x->q);
    }

    // 6: the target. Exactly 1 is the clip's end: the stop references, nothing sampled.
    const bool targetAtEnd = input.m_TargetTime == 1.0f;
    float targetWhole = 0.0f;
    const float targetFraction = modff(input.m_TargetTime + c, &targetWhole);
    const float targetClipTime = targetAtEnd
        ? clip.m_StopTime
        : d::ClipTime(clip, d::NormalizedTime(input.m_TargetTime, targetFraction, clip.m_LoopTime, reverse));
    math::xform targetMotion;
    math::xform targetBody;
    if (targetAtEnd)
    {
        // With the target at the end, the motion target is the stop reference before root options;
        // on the body path it then receives them together with the others.
        targetMotion = stop;
        targetBody = d::StopBody(clip);
    }
    else
    {
        targetBody = EvaluateRoot(clip, memory, targetClipTime);
        if (!bodyPath)
            targetMotion = EvaluateMotion(clip, memory, targetClipTime);
        else
        {
            targetMotion = targetBody;
            // The same order as for the other references: feet first, with the full rotation, and
            // only then the reduction to yaw.
            if (clip.m_HeightFromFeet)
                d::HeightFromFeet(targetMotion, EvaluateGoal(clip, memory, targetClipTime, human::kLeftFootGoal),
                    EvaluateGoal(clip, memory, targetClipTime, human::kRightFootGoal));
            targetMotion.q = d::Yaw(targetMotion.q);
        }
    }

    // 7: root options, body path only.
    if (bodyPath)
    {
        // The start must come first, because ApplyRootOptions takes offsets and baked values from
        // it. The target goes along so that it stays comparable with current.
        math::xform* const refs[5] = {&start, &stop, &previous, &current, &targetMotion};
        d::ApplyRootOptions(clip, refs, 5);
        output.m_PivotXZWeight = clip.m_LoopBlendPositionXZ ? 0.0f : 1.0f;
    }

    const int32_t targetIndex = input.m_TargetIndex;
    math::xform target;
    if (targetIndex >= 2 && targetIndex <= 5)
    {
        static const int32_t kMirroredGoal[human::kLastGoal] = {1, 0, 3, 2};
        // Target indices 2 to 5 stand for goals 0 to 3. When mirroring, the opposite side is
        // sampled, since the reflection further down moves it across: index 2 samples goal 1.
        const int32_t goal = mirror ? kMirroredGoal[targetIndex - 2] : targetIndex - 2;
        // Goals are stored relative to the body, so the target's body is composed in front.
        target = math::xformMul(targetBody, EvaluateGoal(clip, memory, targetClipTime, goal));
    }
    else if (targetIndex == 1)
        target = targetBody;

    // 8: loop pose.
    const bool loopPose = clip.m_LoopTime && clip.m_LoopBlend;
    d::LoopCorrection loop;
    if (loopPose)
    {
        human::HumanPose rest;
        // The delta pose is weighted by the normalized time, so the correction grows through the
        // cycle and is largest at its end.
        human::HumanPoseWeight(&rest, &clip.m_DeltaPose, nt);
        human::HumanPoseAdd(&pose, &pose, &rest);
        loop = d::MakeLoopCorrection(clip, startLow, stopLow);
        // A target in a later cycle lies further along the path. With whole parts 2 and 0, two
        // full start-to-stop movements are added to it.
        const int32_t k = d::SaturatedCount(targetWhole - currentWhole);
        if (k >= 1)
            targetMotion = math::xformMul(targetMotion, xformPow(d::InvMul(start, stop), k));
    }
    // Assigned only now so that it includes the cycles added above. Any index outside 1 to 5 means
    // the motion target.
    if (targetIndex < 1 || targetIndex > 5)
        target = targetMotion;

    // 9: the previous feet in the previous motion frame.
    math::xform previousBody = d::InvMul(previous, output.m_PrevRootX);
    if (loopPose)
        previousBody = math::xformMul(previousBody, loop.At(previousNt));
    output.m_PrevLeftFootX = math::xformMul(previousBody, output.m_PrevLeftFootX);
    output.m_PrevRightFootX = math::xformMul(previousBody, output.m_PrevRightFootX);

    // 10: the pose in motion space; the root change of the loop pose's addition is not kept.
    math::xform root = d::InvMul(current, body);
    if (loopPose)
        root = math::xformMul(root, loop.At(nt));
    pose.m_RootX = root;
    for (int32_t g = 0; g < human::kLastGoal; ++g)
        pose.m_GoalArray[g].m_X = math::xformMul(root, pose.m_GoalArray[g].m_X);

    // 11-12: the frame's delta.
    math::xform delta = d::LoopDelta(clip, input, previousWhole, currentWhole, current, previous, start, stop);
    d::ProcessDelta(clip, bodyPath, delta);

    // 13: mirror.
    if (mirror)
    {
        human::HumanPoseMirror(&pose, &pose);
        delta = d::MirrorX(delta);
        // The left foot is saved because the next line overwrites it with the reflected right
        // foot.
        const math::xform left = output.m_PrevLeftFootX;
        output.m_PrevLeftFootX = d::HalfTurnY(d::MirrorX(output.m_PrevRightFootX));
        output.m_PrevRightFootX = d::HalfTurnY(d::MirrorX(left));
        target = d::MirrorX(target);
        if (targetIndex >= 2 && targetIndex <= 5)
            target = d::HalfTurnY(target);
    }

    // 14-15.
    output.m_TargetX = d::InvMul(current, target);
    output.m_MotionX = current;
    d::SetDeltaTimeAndVelocities(clip, input, delta, output);
}

// One usable lane out of the motion translation and rotation is enough to choose the motion path;
// the missing lanes then take their defaults.
bool HasMotionCurves(const ClipMuscleConstant& clip)
{
    for (int32_t i = kMotionTDoF; i < kRootTDoF; ++i)
        if (ClipMuscleCurveIndex(clip, i) != -1)
            return true;
    return false;
}

bool HasRootCurves(const ClipMuscleConstant& clip)
{
    for (int32_t i = kRootTDoF; i < kGoalDoFStart; ++i)
        if (ClipMuscleCurveIndex(clip, i) != -1)
            return true;
    return false;
}

math::xform GetMotionStartX(const ClipMuscleConstant& clip)
{
    // Read from the stored value deltas, so it costs no sampling and leaves the streamed cursor
    // where it is.
    return clipmuscle_detail::DeltaSeven<false>(clip, kMotionTDoF);
}

math::xform GetMotionStopX(const ClipMuscleConstant& clip)
{
    return clipmuscle_detail::DeltaSeven<true>(clip, kMotionTDoF);
}

math::xform GetRootStartX(const ClipMuscleConstant& clip)
{
    return clipmuscle_detail::DeltaSeven<false>(clip, kRootTDoF);
}

math::xform GetRootStopX(const ClipMuscleConstant& clip)
{
    return clipmuscle_detail::DeltaSeven<true>(clip, kRootTDoF);
}

math::xform xformPow(const math::xform& x, int32_t m)
{
    // Zero and negative exponents give the identity; no inverse is formed.
    if (m < 1)
        return math::xform();
    // By repeated squaring: a jump of many cycles costs a few dozen compositions, not one per cycle. Powers of one
    // transform commute, so the order of the factors does not matter.
    math::xform result = x;
    bool first = true;
    math::xform base = x;
    // The bits of the exponent select the factors. For m = 5, binary 101, the result is x composed
    // with the fourth power of x.
    uint32_t n = uint32_t(m);
    while (n != 0)
    {
        if ((n & 1u) != 0)
        {
            if (first)
                result = base;
            else
            {
                result = math::xformMul(result, base);
                // Reset after each composition so that scale cannot build up over many cycles.
                result.s = clipmuscle_detail::UnitScale();
            }
            first = false;
        }
        n >>= 1;
        // Skips the squaring after the last bit, whose result would not be used.
        if (n != 0)
        {
            base = math::xformMul(base, base);
            base.s = clipmuscle_detail::UnitScale();
        }
    }
    return result;
}

// The movement from previous to current across n loop ends, expressed in the frame of previous.
// The caller swaps start and stop when the clip is walked backwards.
math::xform GetDeltaX(const math::xform& current, const math::xform& previous, const math::xform& start,
    const math::xform& stop, int32_t n)
{
    namespace d = clipmuscle_detail;
    math::xform delta;
    if (n <= 0)
        delta = d::InvMul(previous, current);
    else
    {
        // The rest of the old cycle, the whole cycles in between, the start of the new one.
        const math::xform restart = d::InvMul(start, current);
        math::xform along = d::InvMul(previous, stop);
        // Two crossings enclose one full cycle and three enclose two, hence n - 1. For n = 1 the
        // old cycle's rest joins the new start directly.
        if (n >= 2)
            along = math::xformMul(along, xformPow(d::InvMul(start, stop), n - 1));
        delta = math::xformMul(along, restart);
    }
    delta.s = d::UnitScale();
    return delta;
}

void EvaluateClipRootMotionDeltaX(const ClipMuscleConstant& clip, const ClipMuscleInput& input, MotionOutput& output,
    ClipMemory& memory)
{
    namespace d = clipmuscle_detail;
    // Cleared first, so that a clip with neither motion nor root curves returns with no velocity
    // and an identity motion.
    output.m_Velocity = math::float4(0.0f, 0.0f, 0.0f, 0.0f);
    output.m_AngularVelocity = math::float4(0.0f, 0.0f, 0.0f, 0.0f);
    output.m_MotionX = math::xform();
    const bool motion = HasMotionCurves(clip);
    if (!motion && !HasRootCurves(clip))
        return;

    const float c = clip.m_CycleOffset + input.m_CycleOffset;
    float previousWhole = 0.0f, currentWhole = 0.0f;
    const float previousFraction = modff(input.m_PreviousTime + c, &previousWhole);
    const float currentFraction = modff(input.m_Time + c, &currentWhole);
    const bool reverse = input.m_Speed < 0.0f;
    const float previousTime
        = d::ClipTime(clip, d::NormalizedTime(input.m_PreviousTime, previousFraction, clip.m_LoopTime, reverse));
    const float currentTime
        = d::ClipTime(clip, d::NormalizedTime(input.m_Time, currentFraction, clip.m_LoopTime, reverse));

    math::xform start, stop, previous, current;
    if (motion)
    {
        start = GetMotionStartX(clip);
        stop = GetMotionStopX(clip);
        // Both times are sampled here, so this route does not depend on EvaluateClipMusclePrevTime
        // having filled the output.
        previous = EvaluateMotion(clip, memory, previousTime);
        current = EvaluateMotion(clip, memory, currentTime);
    }
    else
    {
        // Here the ends come from the stored value deltas, while EvaluateClipMuscle takes them
        // from m_StartX and the delta pose.
        start = GetRootStartX(clip);
        stop = GetRootStopX(clip);
        previous = EvaluateRoot(clip, memory, previousTime);
        current = EvaluateRoot(clip, memory, currentTime);
        math::xform* const refs[4] = {&start, &stop, &previous, &current};
        // Reduced to yaw before the root options, which need rotations about y alone.
        for (math::xform* x : refs)
            x->q = d::Yaw(x->q);
        d::ApplyRootOptions(clip, refs, 4);
    }

    math::xform delta = d::LoopDelta(clip, input, previousWhole, currentWhole, current, previous, start, stop);
    // Tilt and baked components are removed only when the movement came from the root curves;
    // explicit motion curves keep their full rotation.
    d::ProcessDelta(clip, !motion, delta);
    output.m_MotionX = current;
    output.m_MotionStartX = start;
    output.m_MotionStopX = stop;
    d::SetDeltaTimeAndVelocities(clip, input, delta, output);
}
} // namespace animation
} // namespace talvine
