/*
 * Turns particles by adding to their angular speed step by step, or by adding the whole angle
 * since birth in closed form. The Update methods choose the curve's mode once and run a loop
 * compiled for it, so the choice isn't repeated for each particle. They accumulate into
 * rotationalSpeed, which InitialModule::Update must have zeroed earlier in the step. Random
 * factors are recomputed from the particle's seed plus a constant per module, so a particle keeps
 * the same blend between two curves for life.
 */
#include "Runtime/ParticleSystem/Modules/RotationModule.h"

#include <algorithm>

#include "Runtime/ParticleSystem/Modules/ModuleCurveValues.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/Utilities/TestProbe.h"

namespace rotationmodule
{
template<ParticleSystemCurveEvalMode mode>
void OverLifetimeTpl(const MinMaxCurve& curve, ParticleSystemParticles& particles, unsigned long fromIndex,
                     unsigned long toIndex)
{
    for (unsigned long i = fromIndex; i < toIndex; ++i)
    {
        const float t = particlemodules::NormalizedAge(particles.startLifetime[i], particles.lifetime[i]);
        float r = 0.0f;
        // The other modes ignore r, so the cost of seeding a generator is spared.
        if constexpr (mode == kEMOptimizedMinMax || mode == kEMSlow)
            r = particlemodules::RandomFloat(particles.randomSeed[i], RotationModule::kRandomSeedOffset);
        particles.rotationalSpeed[i] += particlemodules::ModeValue<mode>(curve, t, r);
    }
}

template<ParticleSystemCurveEvalMode mode>
void BySpeedTpl(const MinMaxCurve& curve, const Vector2f& scaleOffset, ParticleSystemParticles& particles,
                unsigned long fromIndex, unsigned long toIndex)
{
    for (unsigned long i = fromIndex; i < toIndex; ++i)
    {
        // Includes animatedVelocity, so whatever adds to it has to run before this for the speed
        // to count it.
        const float speed = Magnitude(particles.velocity[i] + particles.animatedVelocity[i]);
        // Speeds outside the range take the curve's end values: with range (2, 6), speed 10 maps
        // to 2 and is clamped to 1.
        const float u = std::min(std::max(speed * scaleOffset.x + scaleOffset.y, 0.0f), 1.0f);
        float r = 0.0f;
        if constexpr (mode == kEMOptimizedMinMax || mode == kEMSlow)
            r = particlemodules::RandomFloat(particles.randomSeed[i], RotationBySpeedModule::kRandomSeedOffset);
        particles.rotationalSpeed[i] += particlemodules::ModeValue<mode>(curve, u, r);
    }
}

template<class Curves>
void ProceduralTpl(const Curves& integrated, ParticleSystemParticles& particles)
{
    const size_t count = particles.array_size();
    for (size_t i = 0; i < count; ++i)
    {
        const float life = particles.startLifetime[i];
        const float t = particlemodules::NormalizedAge(life, particles.lifetime[i]);
        // The same offset as in OverLifetimeTpl, so both paths blend the two curves alike for a
        // given particle.
        const float r = particlemodules::RandomFloat(particles.randomSeed[i], RotationModule::kRandomSeedOffset);
        // The integral runs over normalised age, so multiplying by life turns it into seconds: a
        // constant 2 rad/s with life 4 at t = 0.5 integrates to 1 and gives 4 radians. This is the
        // whole angle since birth, so it must be added once to a fresh start rotation.
        particles.rotation[i] +=
            life * BlendMinMax(integrated.min.EvaluateIntegrated(t), integrated.max.EvaluateIntegrated(t), r);
    }
}
}

void RotationModule::Update(const ParticleSystemReadOnlyState&, const ParticleSystemState&,
                            ParticleSystemParticles& particles, unsigned long fromIndex, unsigned long toIndex,
                            float) const
{
    testprobe::Trace("RotationModule::Update");
    if (!particles.usesRotationalSpeed)
        return;
    switch (particlemodules::ChooseEvalMode(curve))
    {
    case kEMScalar:
        for (unsigned long i = fromIndex; i < toIndex; ++i)
            particles.rotationalSpeed[i] += curve.scalar;
        break;
    case kEMOptimized:
        rotationmodule::OverLifetimeTpl<kEMOptimized>(curve, particles, fromIndex, toIndex);
        break;
    case kEMOptimizedMinMax:
        rotationmodule::OverLifetimeTpl<kEMOptimizedMinMax>(curve, particles, fromIndex, toIndex);
        break;
    default:
        rotationmodule::OverLifetimeTpl<kEMSlow>(curve, particles, fromIndex, toIndex);
        break;
    }
}

void RotationModule::UpdateProcedural(const ParticleSystemState&, ParticleSystemParticles& particles) const
{
    if (curve.isOptimizedCurve)
    {
        // Integrate works in place, so it gets a copy; Update still needs the unintegrated
        // polynomials.
        MinMaxOptimizedPolyCurves integrated = curve.polyCurves;
        integrated.Integrate();
        rotationmodule::ProceduralTpl(integrated, particles);
    }
    else
    {
        // Keyframe curves are first turned into polynomials. The scalar goes in here because
        // ProceduralTpl doesn't multiply by it.
        MinMaxPolyCurves integrated;
        BuildCurves(integrated, curve.animationCurves, curve.scalar, curve.minMaxState);
        integrated.Integrate();
        rotationmodule::ProceduralTpl(integrated, particles);
    }
}

void RotationBySpeedModule::Update(const ParticleSystemReadOnlyState&, const ParticleSystemState&,
                                   ParticleSystemParticles& particles, unsigned long fromIndex,
                                   unsigned long toIndex, float) const
{
    testprobe::Trace("RotationBySpeedModule::Update");
    if (!particles.usesRotationalSpeed)
        return;
    // Divides by the width of the range, which CheckConsistency keeps at 0.001 or more.
    const Vector2f scaleOffset = CalculateInverseLerpOffsetScale(range);
    switch (particlemodules::ChooseEvalMode(curve))
    {
    case kEMScalar:
        for (unsigned long i = fromIndex; i < toIndex; ++i)
            particles.rotationalSpeed[i] += curve.scalar;
        break;
    case kEMOptimized:
        rotationmodule::BySpeedTpl<kEMOptimized>(curve, scaleOffset, particles, fromIndex, toIndex);
        break;
    case kEMOptimizedMinMax:
        rotationmodule::BySpeedTpl<kEMOptimizedMinMax>(curve, scaleOffset, particles, fromIndex, toIndex);
        break;
    default:
        rotationmodule::BySpeedTpl<kEMSlow>(curve, scaleOffset, particles, fromIndex, toIndex);
        break;
    }
}
