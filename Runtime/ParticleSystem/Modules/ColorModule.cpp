/*
 * Tints a range of colours in place according to how much of each particle's life has passed.
 * Update prepares the optimized gradient once and dispatches on its mode to one instantiation of
 * the loop, which reads the particles and writes only to colors.
 */
#include "Runtime/ParticleSystem/Modules/ColorModule.h"

#include "Runtime/ParticleSystem/ParticleSystemParticles.h"

namespace
{
template<MinMaxGradientEvalMode mode>
void UpdateTpl(const ParticleSystemParticles& particles, ColorRGBA32* colors, const MinMaxGradient& gradient,
               const OptimizedMinMaxGradient& optimized, unsigned long fromIndex, unsigned long toIndex)
{
    // lifetime is the time left, not the age: 5 at birth with 2 remaining gives t = 0.6.
    for (unsigned long i = fromIndex; i < toIndex; ++i)
    {
        // A particle born with no lifetime gives NaN here, which samples the gradient's start.
        const float t = (particles.startLifetime[i] - particles.lifetime[i]) / particles.startLifetime[i];
        // A single gradient needs no random number. Other modes derive one from the particle's
        // seed, so a particle keeps its pick from call to call instead of flickering.
        uint32_t f = 0;
        if (mode != kGEMGradient)
            f = RandomByteFromSeed(particles.randomSeed[i] + ColorModule::kRandomSeedOffset);
        colors[i] = TintColor(colors[i], EvaluateGradient<mode>(gradient, optimized, t, f));
    }
}
}

ColorModule::ColorModule() : ParticleSystemModule(false)
{
}

void ColorModule::Update(const ParticleSystemParticles& particles, ColorRGBA32* colors, unsigned long fromIndex,
                         unsigned long toIndex)
{
    OptimizedMinMaxGradient optimized;
    gradient.InitializeOptimized(optimized);
    switch (gradient.GetEvalMode())
    {
    case kGEMGradient:
        UpdateTpl<kGEMGradient>(particles, colors, gradient, optimized, fromIndex, toIndex);
        break;
    case kGEMGradientMinMax:
        UpdateTpl<kGEMGradientMinMax>(particles, colors, gradient, optimized, fromIndex, toIndex);
        break;
    default:
        UpdateTpl<kGEMSlow>(particles, colors, gradient, optimized, fromIndex, toIndex);
        break;
    }
}
