/*
 * Accelerates particles by a force given as one curve per axis, in two ways. Update steps a range
 * of particles by dt and changes only velocity, drawing its random blend either from each
 * particle's seed or anew on each call. UpdateProcedural has no time step: it integrates the
 * curves and adds the whole displacement and velocity gained since birth, for all particles at
 * once. CalculateProceduralBounds applies the same double integration to bound that displacement.
 */
#include "Runtime/ParticleSystem/Modules/ForceModule.h"

#include "Runtime/ParticleSystem/Modules/ModuleCurveValues.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/Utilities/TestProbe.h"

namespace forcemodule
{
using particlemodules::AxisRandoms;

// Uses the same seed offset as the stepped loop below, so a particle's random numbers do not
// depend on which path asks for them.
inline AxisRandoms RandomsOf(uint32_t seed)
{
    return particlemodules::AxisRandomsOf(seed, ForceModule::kRandomSeedOffset);
}


template<ParticleSystemCurveEvalMode mode>
void UpdateTpl(const MinMaxCurve& cx, const MinMaxCurve& cy, const MinMaxCurve& cz, bool transform,
               const Matrix4x4f& matrix, ParticleSystemParticles& particles, unsigned long fromIndex,
               unsigned long toIndex, float dt)
{
    for (unsigned long i = fromIndex; i < toIndex; ++i)
    {
        const float t = particlemodules::NormalizedAge(particles.startLifetime[i], particles.lifetime[i]);
        Vector3f f = particlemodules::AxesModeValue<mode>(cx, cy, cz, t, particles.randomSeed[i],
                                                           ForceModule::kRandomSeedOffset);
        // The matrix is read only when the force's space differs from the simulation space. It is
        // applied as a vector, so translation plays no part.
        if (transform)
            f = matrix.MultiplyVector3(f);
        particles.velocity[i] += f * dt;
    }
}

// The single curves must already be integrated once and the double curves twice. Both sets share
// one type, so optimized and general curves each get their own instantiation.
template<class Curves>
void UpdateProceduralTpl(const Curves& singleX, const Curves& singleY, const Curves& singleZ,
                         const Curves& doubleX, const Curves& doubleY, const Curves& doubleZ, bool transform,
                         const Matrix4x4f& matrix, ParticleSystemParticles& particles)
{
    const size_t count = particles.array_size();
    for (size_t i = 0; i < count; ++i)
    {
        const float life = particles.startLifetime[i];
        const float t = particlemodules::NormalizedAge(life, particles.lifetime[i]);
        const AxisRandoms r = RandomsOf(particles.randomSeed[i]);
        Vector3f dp(BlendMinMax(doubleX.min.EvaluateDoubleIntegrated(t), doubleX.max.EvaluateDoubleIntegrated(t), r.x),
                    BlendMinMax(doubleY.min.EvaluateDoubleIntegrated(t), doubleY.max.EvaluateDoubleIntegrated(t), r.y),
                    BlendMinMax(doubleZ.min.EvaluateDoubleIntegrated(t), doubleZ.max.EvaluateDoubleIntegrated(t), r.z));
        Vector3f dv(BlendMinMax(singleX.min.EvaluateIntegrated(t), singleX.max.EvaluateIntegrated(t), r.x),
                    BlendMinMax(singleY.min.EvaluateIntegrated(t), singleY.max.EvaluateIntegrated(t), r.y),
                    BlendMinMax(singleZ.min.EvaluateIntegrated(t), singleZ.max.EvaluateIntegrated(t), r.z));
        // The curves are integrated over normalised age, so each integration owes one factor of
        // the lifetime. A constant force of 2 at half of a lifetime of 3 integrates to 1 and 0.25;
        // scaled, that is a velocity of 3 and a displacement of 2.25, matching 2 * 1.5 and 0.5 * 2
        // * 1.5 * 1.5.
        dp *= life * life;
        dv *= life;
        if (transform)
        {
            dp = matrix.MultiplyVector3(dp);
            dv = matrix.MultiplyVector3(dv);
        }
        // Added to what the arrays already hold, so position and velocity must be set afresh
        // before each evaluation; a repeat on the same data would count the force twice.
        particles.position[i] += dp;
        particles.velocity[i] += dv;
    }
}
}

void ForceModule::Update(const ParticleSystemReadOnlyState& roState, const ParticleSystemState& state,
                         ParticleSystemParticles& particles, unsigned long fromIndex, unsigned long toIndex, float dt)
{
    testprobe::Trace("ForceModule::Update");
    Matrix4x4f matrix;
    const bool transform =
        GetTransformationMatrix(matrix, !roState.moveWithTransform, inWorldSpace, state.localToWorld);
    if (randomizePerFrame)
    {
        for (unsigned long i = fromIndex; i < toIndex; ++i)
        {
            const float t = particlemodules::NormalizedAge(particles.startLifetime[i], particles.lifetime[i]);
            // Three separate statements fix the draw order as x, y, z. The generator is a member
            // that advances with each particle, so results depend on the order in which ranges are
            // processed.
            const float rx = random.GetFloat();
            const float ry = random.GetFloat();
            const float rz = random.GetFloat();
            Vector3f f(particlemodules::GeneralValue(x, t, rx), particlemodules::GeneralValue(y, t, ry),
                       particlemodules::GeneralValue(z, t, rz));
            if (transform)
                f = matrix.MultiplyVector3(f);
            particles.velocity[i] += f * dt;
        }
        return;
    }
    // The mode reaches the lambda as a type, so its value can serve as a template argument and the
    // loop is compiled once per mode.
    particlemodules::WithEvalMode(particlemodules::ChooseAxesEvalMode(x, y, z), [&](auto mode) {
        forcemodule::UpdateTpl<decltype(mode)::value>(x, y, z, transform, matrix, particles, fromIndex, toIndex, dt);
    });
}

void ForceModule::UpdateProcedural(const ParticleSystemReadOnlyState& roState, const ParticleSystemState& state,
                                   ParticleSystemParticles& particles) const
{
    Matrix4x4f matrix;
    const bool transform =
        GetTransformationMatrix(matrix, !roState.moveWithTransform, inWorldSpace, state.localToWorld);
    // One axis that is not optimized sends all three down the general path, because the loop takes
    // a single curve type.
    if (x.isOptimizedCurve && y.isOptimizedCurve && z.isOptimizedCurve)
    {
        // Integration rewrites the coefficients, so it works on copies and the module's own curves
        // stay usable by Update.
        MinMaxOptimizedPolyCurves sx = x.polyCurves, sy = y.polyCurves, sz = z.polyCurves;
        MinMaxOptimizedPolyCurves dx = x.polyCurves, dy = y.polyCurves, dz = z.polyCurves;
        sx.Integrate();
        sy.Integrate();
        sz.Integrate();
        dx.DoubleIntegrate();
        dy.DoubleIntegrate();
        dz.DoubleIntegrate();
        forcemodule::UpdateProceduralTpl(sx, sy, sz, dx, dy, dz, transform, matrix, particles);
    }
    else
    {
        MinMaxPolyCurves sx, sy, sz;
        BuildCurves(sx, x.animationCurves, x.scalar, x.minMaxState);
        BuildCurves(sy, y.animationCurves, y.scalar, y.minMaxState);
        BuildCurves(sz, z.animationCurves, z.scalar, z.minMaxState);
        // These copies must be taken before sx, sy and sz are integrated; taken later, they would
        // be integrated three times.
        MinMaxPolyCurves dx = sx, dy = sy, dz = sz;
        sx.Integrate();
        sy.Integrate();
        sz.Integrate();
        dx.DoubleIntegrate();
        dy.DoubleIntegrate();
        dz.DoubleIntegrate();
        forcemodule::UpdateProceduralTpl(sx, sy, sz, dx, dy, dz, transform, matrix, particles);
    }
}

void ForceModule::CalculateProceduralBounds(MinMaxAABB& bounds, const Matrix4x4f& localToWorld,
                                            float maxLifetime) const
{
    const float T = maxLifetime;
    const Vector2f ex = x.FindMinMaxDoubleIntegrated();
    const Vector2f ey = y.FindMinMaxDoubleIntegrated();
    const Vector2f ez = z.FindMinMaxDoubleIntegrated();
    // Replaces whatever bounds held. The scaling is the lifetime squared, as in the procedural
    // loop: extremes of -1 and 2 with a lifetime of 3 give -9 to 18.
    bounds = MinMaxAABB(Vector3f(T * (T * ex.x), T * (T * ey.x), T * (T * ez.x)),
                        Vector3f(T * (T * ex.y), T * (T * ey.y), T * (T * ez.y)));
    // World-space forces give a world-space offset box, which is brought into local space so that
    // the result is local either way.
    if (inWorldSpace)
        WorldOffsetBoundsToLocal(bounds, localToWorld);
}
