#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Runtime/talvine/animation/clipmuscle.h"
#include "Runtime/talvine/memory.h"

// Builds muscle clips from value functions for the muscle clip, root motion and controller tests.
namespace talvine_test
{
struct MuscleClipBuilderCurve
{
    int32_t value;                  // clip-muscle value 0-133
    std::function<float(float)> at; // its value at a clip time
};

struct MuscleClipBuilderDescription
{
    std::vector<MuscleClipBuilderCurve> curves;
    float startTime = 0.0f;
    float stopTime = 1.0f;
    int32_t frameCount = 61;
};

// A dense clip sampled from the functions over start..stop (curve i animates curves[i].value), the value deltas at
// start and stop, m_StartX and the feet at the start, and m_DeltaPose = the start pose relative to the stop pose.
// Everything else keeps the constant's defaults. All from `alloc` (a chained allocator frees it with its chain).
talvine::animation::ClipMuscleConstant* BuildTestMuscleClip(const MuscleClipBuilderDescription& description,
    talvine::memory::Allocator& alloc);

// Seven curves of a transform: translation x, y, z and rotation x, y, z, w of a function of time.
void AddTransformCurves(MuscleClipBuilderDescription& description, int32_t firstValue,
    const std::function<math::xform(float)>& at);

// The humanoid test clip for the synthetic humanoid: the body 0.95 above the ground moving `metresPerCycle` along +z
// and turning `yawPerCycle` radians about y over the clip, the feet stepping, some muscles and fingers moving.
talvine::animation::ClipMuscleConstant* BuildHumanoidTestClip(float metresPerCycle, float yawPerCycle,
    talvine::memory::Allocator& alloc);
} // namespace talvine_test
