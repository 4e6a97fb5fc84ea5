/*
 * Limits the sum of velocity and animated velocity, but writes back only velocity, so that the sum
 * is what meets the limit. Update either limits the length of the sum, with a loop compiled for
 * the curve's evaluation mode, or limits each axis in the module's space. Limits are read from the
 * curves at the particle's normalized age, with random values drawn from its own seed.
 */
#include "Runtime/ParticleSystem/Modules/ClampVelocityModule.h"

#include <cmath>

#include "Runtime/ParticleSystem/Modules/ModuleCurveValues.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/Utilities/TestProbe.h"

namespace clampvelocity
{
// Below this total speed a particle has no direction left.
const float kMinSpeed = 0.00001f;

template<ParticleSystemCurveEvalMode mode>
void MagnitudeTpl(const MinMaxCurve& magnitude, float dampen, ParticleSystemParticles& particles,
                  unsigned long fromIndex, unsigned long toIndex)
{
    for (unsigned long i = fromIndex; i < toIndex; ++i)
    {
        const float t = particlemodules::NormalizedAge(particles.startLifetime[i], particles.lifetime[i]);
        float r = 0.0f;
        // The other two modes need no random value, so the draw is compiled out of their loops.
        if constexpr (mode == kEMOptimizedMinMax || mode == kEMSlow)
            r = particlemodules::RandomFloat(particles.randomSeed[i], ClampVelocityModule::kRandomSeedOffset);
        const float limit = particlemodules::ModeValue<mode>(magnitude, t, r);
        const Vector3f v = particles.velocity[i] + particles.animatedVelocity[i];
        float speed = Magnitude(v);
        // A zero direction avoids dividing by almost nothing; the total then becomes zero and
        // velocity ends as the negated animated velocity.
        const Vector3f direction = speed > kMinSpeed ? v / speed : Vector3f::zero;
        // Only part of the excess goes in one update. With speed 10, limit 4 and dampen 0.25 the
        // result is 0.75 * 10 + 0.25 * 4 = 8.5, and 7.375 after the next one; dampen 1 reaches the
        // limit at once.
        if (speed > limit)
            speed = (1.0f - dampen) * speed + dampen * limit;
        particles.velocity[i] = direction * speed - particles.animatedVelocity[i];
    }
}

// Works on the absolute value and restores the sign: -10 with limit 4 and dampen 0.5 gives -7.
inline float LimitAxis(float value, float limit, float dampen)
{
    float a = std::fabs(value);
    if (a > limit)
        a = dampen * limit + (1.0f - dampen) * a;
    return value < 0.0f ? -a : a;
}
}

void ClampVelocityModule::CheckConsistency()
{
    dampen = dampen < 0.0f ? 0.0f : (dampen > 1.0f ? 1.0f : dampen);
    for (MinMaxCurve* curve : {&x, &y, &z, &magnitude})
    {
        // Written so that a NaN scalar becomes 0 too. It must come before BuildCurves, which takes
        // the scalar.
        curve->scalar = curve->scalar > 0.0f ? curve->scalar : 0.0f;
        // The optimized flag stays as the read left it.
        BuildCurves(curve->polyCurves, curve->animationCurves, curve->scalar, curve->minMaxState);
    }
}

void ClampVelocityModule::Update(const ParticleSystemReadOnlyState& roState, const ParticleSystemState& state,
                                 ParticleSystemParticles& particles, unsigned long fromIndex, unsigned long toIndex,
                                 float) const
{
    testprobe::Trace("ClampVelocityModule::Update");
    if (!separateAxis)
    {
        // The mode is chosen once per call, which keeps the branch out of the particle loop.
        switch (particlemodules::ChooseEvalMode(magnitude))
        {
        case kEMScalar:
            clampvelocity::MagnitudeTpl<kEMScalar>(magnitude, dampen, particles, fromIndex, toIndex);
            break;
        case kEMOptimized:
            clampvelocity::MagnitudeTpl<kEMOptimized>(magnitude, dampen, particles, fromIndex, toIndex);
            break;
        case kEMOptimizedMinMax:
            clampvelocity::MagnitudeTpl<kEMOptimizedMinMax>(magnitude, dampen, particles, fromIndex, toIndex);
            break;
        default:
            clampvelocity::MagnitudeTpl<kEMSlow>(magnitude, dampen, particles, fromIndex, toIndex);
            break;
        }
        return;
    }

    Matrix4x4f toSimulation, toModule;
    const bool transform = GetTransformationMatrices(toSimulation, toModule, !roState.moveWithTransform,
                                                     inWorldSpace, state.localToWorld);
    for (unsigned long i = fromIndex; i < toIndex; ++i)
    {
        const float t = particlemodules::NormalizedAge(particles.startLifetime[i], particles.lifetime[i]);
        // All three numbers are drawn in x, y, z order, whatever the curves need, so changing one
        // axis's curve mode leaves the other axes' limits alone.
        Rand rand(particles.randomSeed[i] + kRandomSeedOffset);
        const float rx = rand.GetFloat();
        const float ry = rand.GetFloat();
        const float rz = rand.GetFloat();
        const float lx = particlemodules::GeneralValue(x, t, rx);
        const float ly = particlemodules::GeneralValue(y, t, ry);
        const float lz = particlemodules::GeneralValue(z, t, rz);
        // The limits hold along the module's axes: the total velocity goes there and back by rotation alone.
        Vector3f v = particles.velocity[i] + particles.animatedVelocity[i];
        if (transform)
            v = toModule.MultiplyVector3(v);
        v.x = clampvelocity::LimitAxis(v.x, lx, dampen);
        v.y = clampvelocity::LimitAxis(v.y, ly, dampen);
        v.z = clampvelocity::LimitAxis(v.z, lz, dampen);
        if (transform)
            v = toSimulation.MultiplyVector3(v);
        particles.velocity[i] = v - particles.animatedVelocity[i];
    }
}
