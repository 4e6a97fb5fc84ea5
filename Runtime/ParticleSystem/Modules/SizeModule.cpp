/*
 * Scales sizes in place by a curve of each particle's normalised age. Update chooses the
 * evaluation mode once and hands the index range to the matching loop. The result builds on what
 * sizes already holds, so a second call over the same range would scale it again.
 */
#include "Runtime/ParticleSystem/Modules/SizeModule.h"

#include "Runtime/ParticleSystem/Modules/ModuleCurveValues.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/Utilities/TestProbe.h"

namespace sizemodule
{
template<ParticleSystemCurveEvalMode mode>
void UpdateTpl(const MinMaxCurve& curve, const ParticleSystemParticles& particles, float* sizes,
               unsigned long fromIndex, unsigned long toIndex)
{
    for (unsigned long i = fromIndex; i < toIndex; ++i)
    {
        const float t = particlemodules::NormalizedAge(particles.startLifetime[i], particles.lifetime[i]);
        float r = 0.0f;
        // The other two modes leave r at 0. Here it comes from the particle's own seed and a fixed
        // offset, with no generator carried through the loop.
        if constexpr (mode == kEMOptimizedMinMax || mode == kEMSlow)
            r = particlemodules::RandomFloat(particles.randomSeed[i], SizeModule::kRandomSeedOffset);
        const float v = particlemodules::ModeValue<mode>(curve, t, r);
        // Negative curve values and NaN become a factor of 0, so -0.5 gives size 0 and not a
        // negative size.
        sizes[i] *= v > 0.0f ? v : 0.0f;
    }
}
}

void SizeModule::Update(const ParticleSystemParticles& particles, float* sizes, unsigned long fromIndex,
                        unsigned long toIndex) const
{
    testprobe::Trace("SizeModule::Update");
    switch (particlemodules::ChooseEvalMode(curve))
    {
    case kEMScalar:
        sizemodule::UpdateTpl<kEMScalar>(curve, particles, sizes, fromIndex, toIndex);
        break;
    case kEMOptimized:
        sizemodule::UpdateTpl<kEMOptimized>(curve, particles, sizes, fromIndex, toIndex);
        break;
    case kEMOptimizedMinMax:
        sizemodule::UpdateTpl<kEMOptimizedMinMax>(curve, particles, sizes, fromIndex, toIndex);
        break;
    default:
        sizemodule::UpdateTpl<kEMSlow>(curve, particles, sizes, fromIndex, toIndex);
        break;
    }
}
