/*
 * Adds the velocity curves to particles in one of two ways. Update samples the three curves at a
 * particle's normalised age and adds the value to its animated velocity. UpdateProcedural also
 * integrates the curves, so the whole displacement so far comes from one evaluation instead of
 * many steps. Both use the particle's own seed with the same offset and one matrix per call.
 * CalculateProceduralBounds uses the same kind of integral to bound the displacement.
 */
#include "Runtime/ParticleSystem/Modules/VelocityModule.h"

#include "Runtime/ParticleSystem/Modules/ModuleCurveValues.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/Utilities/TestProbe.h"

namespace velocitymodule
{
using particlemodules::AxisRandoms;

inline AxisRandoms RandomsOf(uint32_t seed)
{
    return particlemodules::AxisRandomsOf(seed, VelocityModule::kRandomSeedOffset);
}

// The evaluation mode is a template parameter, so it is chosen once before the loop and not per
// particle. The value is added, not assigned: whatever animatedVelocity already holds is kept.
template<ParticleSystemCurveEvalMode mode>
void UpdateTpl(const MinMaxCurve& cx, const MinMaxCurve& cy, const MinMaxCurve& cz, bool transform,
               const Matrix4x4f& matrix, ParticleSystemParticles& particles, unsigned long fromIndex,
               unsigned long toIndex)
{
    for (unsigned long i = fromIndex; i < toIndex; ++i)
    {
        const float t = particlemodules::NormalizedAge(particles.startLifetime[i], particles.lifetime[i]);
        Vector3f v = particlemodules::AxesModeValue<mode>(cx, cy, cz, t, particles.randomSeed[i],
                                                           VelocityModule::kRandomSeedOffset);
        if (transform)
            v = matrix.MultiplyVector3(v);
        particles.animatedVelocity[i] += v;
    }
}

template<class Curves>
void UpdateProceduralTpl(const Curves& cx, const Curves& cy, const Curves& cz, const MinMaxCurve& x,
                         const MinMaxCurve& y, const MinMaxCurve& z, bool transform, const Matrix4x4f& matrix,
                         ParticleSystemParticles& particles)
{
    const size_t count = particles.array_size();
    for (size_t i = 0; i < count; ++i)
    {
        const float life = particles.startLifetime[i];
        const float t = particlemodules::NormalizedAge(life, particles.lifetime[i]);
        const AxisRandoms r = RandomsOf(particles.randomSeed[i]);
        // The integral runs over normalised age, hence the factor life. A constant speed of 2 with
        // a lifetime of 4 s gives, at t = 0.5, an integral of 1 and a displacement of 4, the same
        // as 2 units/s over 2 s.
        Vector3f d(life * BlendMinMax(cx.min.EvaluateIntegrated(t), cx.max.EvaluateIntegrated(t), r.x),
                   life * BlendMinMax(cy.min.EvaluateIntegrated(t), cy.max.EvaluateIntegrated(t), r.y),
                   life * BlendMinMax(cz.min.EvaluateIntegrated(t), cz.max.EvaluateIntegrated(t), r.z));
        Vector3f v(particlemodules::GeneralValue(x, t, r.x), particlemodules::GeneralValue(y, t, r.y),
                   particlemodules::GeneralValue(z, t, r.z));
        if (transform)
        {
            d = matrix.MultiplyVector3(d);
            v = matrix.MultiplyVector3(v);
        }
        // This is the displacement since birth, so position must hold the particle's start
        // position; a second pass over the same positions would count it twice.
        particles.position[i] += d;
        particles.animatedVelocity[i] += v;
    }
}
}

void VelocityModule::Update(const ParticleSystemReadOnlyState& roState, const ParticleSystemState& state,
                            ParticleSystemParticles& particles, unsigned long fromIndex, unsigned long toIndex,
                            float) const
{
    testprobe::Trace("VelocityModule::Update");
    Matrix4x4f matrix;
    const bool transform = GetTransformationMatrix(matrix, !roState.moveWithTransform, inWorldSpace, state.localToWorld);
    particlemodules::WithEvalMode(particlemodules::ChooseAxesEvalMode(x, y, z), [&](auto mode) {
        velocitymodule::UpdateTpl<decltype(mode)::value>(x, y, z, transform, matrix, particles, fromIndex, toIndex);
    });
}

void VelocityModule::UpdateProcedural(const ParticleSystemReadOnlyState& roState, const ParticleSystemState& state,
                                      ParticleSystemParticles& particles) const
{
    Matrix4x4f matrix;
    const bool transform = GetTransformationMatrix(matrix, !roState.moveWithTransform, inWorldSpace, state.localToWorld);
    // One Curves type serves all three axes, so a single axis without an optimized curve sends all
    // three through the built curves.
    if (x.isOptimizedCurve && y.isOptimizedCurve && z.isOptimizedCurve)
    {
        // Integrate works in place, so it runs on copies; the loop still reads the plain x, y and
        // z for the velocity.
        MinMaxOptimizedPolyCurves cx = x.polyCurves, cy = y.polyCurves, cz = z.polyCurves;
        cx.Integrate();
        cy.Integrate();
        cz.Integrate();
        velocitymodule::UpdateProceduralTpl(cx, cy, cz, x, y, z, transform, matrix, particles);
    }
    else
    {
        MinMaxPolyCurves cx, cy, cz;
        BuildCurves(cx, x.animationCurves, x.scalar, x.minMaxState);
        BuildCurves(cy, y.animationCurves, y.scalar, y.minMaxState);
        BuildCurves(cz, z.animationCurves, z.scalar, z.minMaxState);
        cx.Integrate();
        cy.Integrate();
        cz.Integrate();
        velocitymodule::UpdateProceduralTpl(cx, cy, cz, x, y, z, transform, matrix, particles);
    }
}

void VelocityModule::CalculateProceduralBounds(MinMaxAABB& bounds, const Matrix4x4f& matrix, float maxLifetime) const
{
    // In each pair, x is the low end and y the high end: integrals from -1 to 3 with maxLifetime 2
    // span -2 to 6.
    const Vector2f ex = x.FindMinMaxIntegrated() * maxLifetime;
    const Vector2f ey = y.FindMinMaxIntegrated() * maxLifetime;
    const Vector2f ez = z.FindMinMaxIntegrated() * maxLifetime;
    bounds = MinMaxAABB(Vector3f(ex.x, ey.x, ez.x), Vector3f(ex.y, ey.y, ez.y));
    if (inWorldSpace)
        WorldOffsetBoundsToLocal(bounds, matrix);
}
