/*
 * Multiplies particle sizes by a curve looked up at each particle's speed. Update turns the speed
 * range into a scale and an offset, picks the curve evaluation mode once, and runs the loop
 * instantiated for that mode. The sizes are scaled in place, so the caller must have filled them
 * beforehand.
 */
#include "Runtime/ParticleSystem/Modules/SizeBySpeedModule.h"

#include "Runtime/ParticleSystem/Modules/ModuleCurveValues.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/Utilities/TestProbe.h"

namespace sizebyspeedmodule
{
template<ParticleSystemCurveEvalMode mode>
void UpdateTpl(const MinMaxCurve& curve, const ParticleSystemParticles& particles, float* sizes,
               const Vector2f& offsetScale, unsigned long fromIndex, unsigned long toIndex)
{
    for (unsigned long i = fromIndex; i < toIndex; ++i)
    {
        const float speed = Magnitude(particles.velocity[i] + particles.animatedVelocity[i]);
        // The scale sits in x and the offset in y: with 0.25 and -0.5, a speed of 3 gives 0.25,
        // while a speed of 10 gives 2 and is clamped to 1 below.
        float x = speed * offsetScale.x + offsetScale.y;
        if (x < 0.0f)
            x = 0.0f;
        if (x > 1.0f)
            x = 1.0f;
        float r = 0.0f;
        if constexpr (mode == kEMOptimizedMinMax || mode == kEMSlow)
            r = particlemodules::RandomFloat(particles.randomSeed[i], SizeBySpeedModule::kRandomSeedOffset);
        const float v = particlemodules::ModeValue<mode>(curve, x, r);
        sizes[i] *= v > 0.0f ? v : 0.0f;
    }
}
}

void SizeBySpeedModule::Update(const ParticleSystemParticles& particles, float* sizes, unsigned long fromIndex,
                               unsigned long toIndex) const
{
    testprobe::Trace("SizeBySpeedModule::Update");
    const Vector2f offsetScale = CalculateInverseLerpOffsetScale(range);
    switch (particlemodules::ChooseEvalMode(curve))
    {
    case kEMScalar:
        sizebyspeedmodule::UpdateTpl<kEMScalar>(curve, particles, sizes, offsetScale, fromIndex, toIndex);
        break;
    case kEMOptimized:
        sizebyspeedmodule::UpdateTpl<kEMOptimized>(curve, particles, sizes, offsetScale, fromIndex, toIndex);
        break;
    case kEMOptimizedMinMax:
        sizebyspeedmodule::UpdateTpl<kEMOptimizedMinMax>(curve, particles, sizes, offsetScale, fromIndex, toIndex);
        break;
    default:
        sizebyspeedmodule::UpdateTpl<kEMSlow>(curve, particles, sizes, offsetScale, fromIndex, toIndex);
        break;
    }
}

void SizeBySpeedModule::CheckConsistency()
{
    // Keeps the range from having zero width by lowering its minimum: (1, 1) becomes (0.999, 1).
    if (range.x > range.y - 0.001f)
        range.x = range.y - 0.001f;
}
