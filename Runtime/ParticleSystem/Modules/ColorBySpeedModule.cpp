/*
 * Multiplies each colour in an index range by a gradient sample chosen from the particle's speed.
 * Update does the work shared by the range once, then picks the loop compiled for the gradient's
 * mode. Results overwrite the input colours, so a second call tints them again.
 */
#include "Runtime/ParticleSystem/Modules/ColorBySpeedModule.h"

#include "Runtime/ParticleSystem/ParticleSystemParticles.h"

namespace
{
template<MinMaxGradientEvalMode mode>
void UpdateTpl(const ParticleSystemParticles& particles, ColorRGBA32* colors, const MinMaxGradient& gradient,
               const OptimizedMinMaxGradient& optimized, const Vector2f& offsetScale, unsigned long fromIndex,
               unsigned long toIndex)
{
    for (unsigned long i = fromIndex; i < toIndex; ++i)
    {
        const float speed = Magnitude(particles.velocity[i] + particles.animatedVelocity[i]);
        // A range of 2 to 6 gives scale 0.25 and offset -0.5, so speed 3 lands at 0.25; the clamps
        // below hold speeds outside the range at the gradient's ends.
        float t = speed * offsetScale.x + offsetScale.y;
        if (t < 0.0f)
            t = 0.0f;
        if (t > 1.0f)
            t = 1.0f;
        uint32_t f = 0;
        if (mode != kGEMGradient)
            f = RandomByteFromSeed(particles.randomSeed[i] + ColorBySpeedModule::kRandomSeedOffset);
        colors[i] = TintColor(colors[i], EvaluateGradient<mode>(gradient, optimized, t, f));
    }
}
}

ColorBySpeedModule::ColorBySpeedModule() : ParticleSystemModule(false), range(0.0f, 1.0f)
{
}

void ColorBySpeedModule::Update(const ParticleSystemParticles& particles, ColorRGBA32* colors,
                                unsigned long fromIndex, unsigned long toIndex)
{
    OptimizedMinMaxGradient optimized;
    gradient.InitializeOptimized(optimized);
    const Vector2f offsetScale = CalculateInverseLerpOffsetScale(range);
    switch (gradient.GetEvalMode())
    {
    case kGEMGradient:
        UpdateTpl<kGEMGradient>(particles, colors, gradient, optimized, offsetScale, fromIndex, toIndex);
        break;
    case kGEMGradientMinMax:
        UpdateTpl<kGEMGradientMinMax>(particles, colors, gradient, optimized, offsetScale, fromIndex, toIndex);
        break;
    default:
        UpdateTpl<kGEMSlow>(particles, colors, gradient, optimized, offsetScale, fromIndex, toIndex);
        break;
    }
}

void ColorBySpeedModule::CheckConsistency()
{
    // The upper speed stays and the lower one moves: 5 to 5 becomes 4.999 to 5, which leaves the
    // inverse lerp a non-zero width.
    if (range.x > range.y - 0.001f)
        range.x = range.y - 0.001f;
}
