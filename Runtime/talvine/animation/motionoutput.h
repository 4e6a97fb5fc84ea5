/*
 * Declares the record that carries root motion through one evaluation, and the functions that
 * copy, blend, layer and convert it. Motion is held as rates from which displacements are derived,
 * so the time step is part of the record's state.
 */
#pragma once

#include <cstdint>

#include "Runtime/talvine/human/human.h"
#include "Runtime/talvine/math.h"

namespace talvine
{
namespace animation
{
// The root motion of one evaluation.
struct MotionOutput
{
    // Time step that the delta functions multiply or divide by; at 0 they yield no motion.
    float m_DeltaTime;
    math::float4 m_Velocity;
    // Rotation axis scaled by radians per unit of m_DeltaTime.
    math::float4 m_AngularVelocity;
    // Left unchanged by clear, copy, blend and override.
    math::xform m_PrevMotionX;
    math::xform m_MotionX;
    math::xform m_MotionStartX;
    math::xform m_MotionStopX;
    math::xform m_PrevRootX;
    math::xform m_PrevLeftFootX;
    math::xform m_PrevRightFootX;
    math::xform m_TargetX;
    float m_GravityWeight;
    float m_PivotXZWeight;

    MotionOutput();
};

// As the constructor, except that m_PrevMotionX is kept.
void MotionOutputClear(MotionOutput* output);
void MotionOutputCopy(MotionOutput* destination, const MotionOutput* source, bool hasRootMotion, bool isHuman,
    const human::HumanPoseMask& mask);
void MotionOutputBlend(MotionOutput* destination, MotionOutput* const* sources, const float* weights, uint32_t count,
    bool hasRootMotion, bool isHuman, const human::HumanPoseMask& mask);
// A weight of 1 or more replaces the selected parts with the source's.
void MotionAddOverrideLayer(MotionOutput* destination, const MotionOutput* source, float weight, bool hasRootMotion,
    bool isHuman, const human::HumanPoseMask& mask);

math::float4 MotionOutputGetDeltaPosition(const MotionOutput* output);
math::float4 MotionOutputGetDeltaRotation(const MotionOutput* output);
math::xform MotionOutputGetDeltaTransform(const MotionOutput* output);
// The setters need m_DeltaTime first.
void MotionOutputSetDeltaPosition(MotionOutput* output, const math::float4& delta);
void MotionOutputSetDeltaRotation(MotionOutput* output, const math::float4& rotation);
void MotionOutputSetDeltaTransform(MotionOutput* output, const math::xform& delta);
} // namespace animation
} // namespace talvine
