#pragma once

#include <cstdint>

#include "Runtime/talvine/animation/clip.h"
#include "Runtime/talvine/animation/motionoutput.h"
#include "Runtime/talvine/human/human.h"
#include "Runtime/talvine/math.h"
#include "Runtime/talvine/memory.h"

namespace talvine
{
namespace animation
{
// The 134 values a muscle clip can animate, by their position in m_IndexArray.
enum ClipMuscleDoF
{
    kMotionTDoF = 0,
    kMotionQDoF = 3,
    kRootTDoF = 7,
    kRootQDoF = 10,
    kGoalDoFStart = 14, // seven per goal: t.x, t.y, t.z, q.x, q.y, q.z, q.w
    kMuscleDoFStart = 42,
    kLeftFingerDoFStart = 94,
    kRightFingerDoFStart = 114,
    kClipMuscleCount = 134
};

const int32_t kClipMuscleNameLength = 128;

struct MuscleIndexId
{
    int32_t index;
    uint32_t id;
};

// Built once by InitializeMuscleClipTables: the value names (truncated at 127 characters) and the (index, name ID)
// pairs sorted by ascending ID.
extern char s_ClipMuscleNameArray[kClipMuscleCount][kClipMuscleNameLength];
extern MuscleIndexId s_ClipMuscleIndexIDArray[kClipMuscleCount];

// The value of a curve at the clip's start and stop times.
struct ValueDelta
{
    float m_Start;
    float m_Stop;

    ValueDelta() : m_Start(0.0f), m_Stop(0.0f) {}
};

// The evaluated form of an animation clip: its curves and its humanoid and root-motion settings, in stored order.
struct ClipMuscleConstant
{
    human::HumanPose m_DeltaPose;
    math::xform m_StartX;
    math::xform m_LeftFootStartX;
    math::xform m_RightFootStartX;
    math::float4 m_AverageSpeed;
    OffsetPtr<Clip> m_Clip;
    float m_StartTime;
    float m_StopTime;
    float m_OrientationOffsetY;
    float m_Level;
    float m_CycleOffset;
    float m_AverageAngularSpeed;
    int32_t m_IndexArray[kClipMuscleCount];
    uint32_t m_ValueArrayDeltaCount;
    OffsetPtr<ValueDelta> m_ValueArrayDelta;
    bool m_Mirror;
    bool m_LoopTime;
    bool m_LoopBlend;
    bool m_LoopBlendOrientation;
    bool m_LoopBlendPositionY;
    bool m_LoopBlendPositionXZ;
    bool m_KeepOriginalOrientation;
    bool m_KeepOriginalPositionY;
    bool m_KeepOriginalPositionXZ;
    bool m_HeightFromFeet;

    ClipMuscleConstant();
};

// One clip's evaluation input for one frame. Times are normalized state times (1 is one clip length).
struct ClipMuscleInput
{
    float m_Time;
    float m_PreviousTime;
    int32_t m_TargetIndex; // 0 root motion, 1 body, 2 left foot, 3 right foot, 4 left hand, 5 right hand
    float m_TargetTime;
    float m_Speed;
    bool m_Mirror;
    float m_CycleOffset;

    ClipMuscleInput()
        : m_Time(0.0f), m_PreviousTime(0.0f), m_TargetIndex(0), m_TargetTime(1.0f), m_Speed(1.0f), m_Mirror(false),
          m_CycleOffset(0.0f)
    {
    }
};

void InitializeMuscleClipTables();
int32_t FindMuscleIndex(uint32_t id);

uint32_t GetClipCurveCount(const ClipMuscleConstant& clip);
// The curve of clip-muscle value i, or -1 when the clip has none (an index outside the curves or the deltas counts as
// none: stored clips can carry anything).
int32_t ClipMuscleCurveIndex(const ClipMuscleConstant& clip, int32_t i);

// Clip time in seconds of a normalized time; writes the normalized clip time and the whole cycles.
float ComputeClipTime(float normalizedTime, float startTime, float stopTime, float cycleOffset, bool loop, bool reverse,
    float& normalizedClipTime, float& wholeCycles);

math::xform EvaluateMotion(const ClipMuscleConstant& clip, ClipMemory& memory, float time);
math::xform EvaluateRoot(const ClipMuscleConstant& clip, ClipMemory& memory, float time);
math::xform EvaluateGoal(const ClipMuscleConstant& clip, ClipMemory& memory, float time, int32_t goal);

void GetHumanPose(const ClipMuscleConstant& clip, const float* values, human::HumanPose& pose);
void GetHumanPose(const ClipMuscleConstant& clip, const ValueDelta* values, human::HumanPose& pose);
void GetHumanPose(const ClipMuscleConstant& clip, const ClipOutput& output, human::HumanPose& pose);

void EvaluateClipMusclePrevTime(const ClipMuscleConstant& clip, const ClipMuscleInput& input, MotionOutput& output,
    ClipMemory& memory);
// `values` holds the clip's curve values at the current clip time (EvaluateClip).
void EvaluateClipMuscle(const ClipMuscleConstant& clip, const ClipMuscleInput& input, const float* values,
    MotionOutput& output, human::HumanPose& pose, ClipMemory& memory);

// Root motion.
bool HasMotionCurves(const ClipMuscleConstant& clip);
bool HasRootCurves(const ClipMuscleConstant& clip);
math::xform GetMotionStartX(const ClipMuscleConstant& clip);
math::xform GetMotionStopX(const ClipMuscleConstant& clip);
math::xform GetRootStartX(const ClipMuscleConstant& clip);
math::xform GetRootStopX(const ClipMuscleConstant& clip);
// X composed with itself m times; the identity below 1.
math::xform xformPow(const math::xform& x, int32_t m);
// The motion from previous to current along a cycle from start to stop, crossing n boundaries.
math::xform GetDeltaX(const math::xform& current, const math::xform& previous, const math::xform& start,
    const math::xform& stop, int32_t n);
// Root motion alone, for generic avatars.
void EvaluateClipRootMotionDeltaX(const ClipMuscleConstant& clip, const ClipMuscleInput& input, MotionOutput& output,
    ClipMemory& memory);
} // namespace animation
} // namespace talvine
