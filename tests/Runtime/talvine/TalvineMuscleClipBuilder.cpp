/*
 * Turns functions of time into complete muscle clips for tests. Each function is sampled at evenly
 * spaced frames into a dense clip, and its values at the start and stop are kept as deltas. The
 * start and stop poses are then read back through the runtime's own pose function to fill the
 * root, foot and delta pose fields. The humanoid clip is built on top of this from transform,
 * muscle and finger curves.
 */
#include "TalvineMuscleClipBuilder.h"

#include <cmath>

#include "TalvineClipBuilder.h"

namespace talvine_test
{
namespace animation = talvine::animation;
namespace human = talvine::human;

// Needs at least two frames and a stop time after the start, because both frames - 1 and the
// length are divisors. The defaults, 61 frames over 0 to 1, give a sample rate of 60.
animation::ClipMuscleConstant* BuildTestMuscleClip(const MuscleClipBuilderDescription& description,
    talvine::memory::Allocator& alloc)
{
    const int32_t curves = int32_t(description.curves.size());
    const int32_t frames = description.frameCount;
    const float length = description.stopTime - description.startTime;
    ClipBuilderDescription dense;
    dense.denseFrameCount = frames;
    dense.denseCurveCount = uint32_t(curves);
    dense.sampleRate = float(frames - 1) / length;
    dense.beginTime = description.startTime;
    for (int32_t f = 0; f < frames; ++f)
    {
        // Divides by frames - 1 so that the last frame falls on the stop time. Samples are stored
        // frame by frame, with all curves of one frame side by side.
        const float time = description.startTime + length * float(f) / float(frames - 1);
        for (const MuscleClipBuilderCurve& curve : description.curves)
            dense.denseSamples.push_back(curve.at(time));
    }

    animation::ClipMuscleConstant* clip = alloc.Construct<animation::ClipMuscleConstant>(16);
    clip->m_Clip = BuildTestClip(dense, alloc);
    clip->m_StartTime = description.startTime;
    clip->m_StopTime = description.stopTime;
    animation::ValueDelta* deltas = alloc.ConstructArray<animation::ValueDelta>(size_t(curves > 0 ? curves : 0), 4);
    std::vector<float> stopValues;
    for (int32_t i = 0; i < curves; ++i)
    {
        deltas[i].m_Start = description.curves[size_t(i)].at(description.startTime);
        deltas[i].m_Stop = description.curves[size_t(i)].at(description.stopTime);
        stopValues.push_back(deltas[i].m_Stop);
        // Links the value number to its curve. If two curves name the same value, the later one
        // wins.
        clip->m_IndexArray[description.curves[size_t(i)].value] = i;
    }
    clip->m_ValueArrayDelta = deltas;
    clip->m_ValueArrayDeltaCount = uint32_t(curves);

    human::HumanPose start, stop;
    // Comes after the loop, since the index array and the deltas must be filled before a pose can
    // be read from them.
    animation::GetHumanPose(*clip, deltas, start);
    // Without curves there are no stop values to read, and the stop pose keeps its defaults.
    if (curves > 0)
        animation::GetHumanPose(*clip, stopValues.data(), stop);
    clip->m_StartX = start.m_RootX;
    clip->m_LeftFootStartX = start.m_GoalArray[human::kLeftFootGoal].m_X;
    clip->m_RightFootStartX = start.m_GoalArray[human::kRightFootGoal].m_X;
    human::HumanPoseSub(&clip->m_DeltaPose, &start, &stop);
    return clip;
}

void AddTransformCurves(MuscleClipBuilderDescription& description, int32_t firstValue,
    const std::function<math::xform(float)>& at)
{
    // Lanes 0 to 2 are the translation and 3 to 6 the rotation, so lane 6 reads q[3]. Each curve
    // keeps its own copy of the function and calls it for every sample, so the function should
    // depend on time alone.
    for (int32_t lane = 0; lane < 7; ++lane)
        description.curves.push_back({firstValue + lane, [at, lane](float time) {
                                          const math::xform x = at(time);
                                          return lane < 3 ? x.t[lane] : x.q[lane - 3];
                                      }});
}

animation::ClipMuscleConstant* BuildHumanoidTestClip(float metresPerCycle, float yawPerCycle,
    talvine::memory::Allocator& alloc)
{
    MuscleClipBuilderDescription d;
    AddTransformCurves(d, animation::kRootTDoF, [=](float t) {
        // A quaternion holds half the angle: a yaw of pi gives (0, 1, 0, 0) at t = 1.
        const float half = 0.5f * yawPerCycle * t;
        return math::xform(math::position(0.0f, 0.95f + 0.02f * std::sin(6.2831853f * t), metresPerCycle * t),
            math::float4(0.0f, std::sin(half), 0.0f, std::cos(half)), math::scale(1, 1, 1));
    });
    // Feet relative to the body, stepping back and forth.
    AddTransformCurves(d, animation::kGoalDoFStart, [](float t) {
        return math::xform(math::position(-0.1f, -0.85f + 0.05f * std::sin(6.2831853f * t), 0.2f * std::cos(6.2831853f * t)),
            math::float4(0.0f, 0.0f, 0.0f, 1.0f), math::scale(1, 1, 1));
    });
    // Seven values further on, past the first goal's transform. The signs are flipped, so the feet
    // move in opposite phase: at t = 0 one is at z = 0.2, the other at -0.2.
    AddTransformCurves(d, animation::kGoalDoFStart + 7, [](float t) {
        return math::xform(math::position(0.1f, -0.85f - 0.05f * std::sin(6.2831853f * t), -0.2f * std::cos(6.2831853f * t)),
            math::float4(0.0f, 0.0f, 0.0f, 1.0f), math::scale(1, 1, 1));
    });
    // The muscle number serves as the phase, so the curves differ from each other while each still
    // completes one cycle over the clip.
    for (int32_t m : {0, 9, 18, 21, 26, 29, 36, 45})
        d.curves.push_back({animation::kMuscleDoFStart + m, [m](float t) { return 0.3f * std::sin(6.2831853f * t + float(m)); }});
    // These do not loop: finger value 5 runs from 0.05 to 0.25, so its start and stop differ.
    for (int32_t f : {0, 5, 20, 25})
        d.curves.push_back({animation::kLeftFingerDoFStart + f, [f](float t) { return 0.2f * t + 0.01f * float(f); }});
    return BuildTestMuscleClip(d, alloc);
}
} // namespace talvine_test
