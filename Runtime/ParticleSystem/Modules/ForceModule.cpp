#include "Runtime/ParticleSystem/Modules/ForceModule.h"

#include "Runtime/ParticleSystem/Modules/ModuleCurveValues.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/Utilities/TestProbe.h"

namespace forcemodule
{
struct AxisRandoms
{
    float x, y, z;
};

inline AxisRandoms RandomsOf(uint32_t seed)
{
    Rand rand(seed + ForceModule::kRandomSeedOffset);
    AxisRandoms r;
    r.x = rand.GetFloat();
    r.y = rand.GetFloat();
    r.z = rand.GetFloat();
    return r;
}

inline bool UsesMinMax(const MinMaxCurve& c)
{
    return c.minMaxState == kMMCTwoCurves || c.minMaxState == kMMCTwoConstants;
}

// One form for the three axes.
ParticleSystemCurveEvalMode ChooseForceMode(const MinMaxCurve& x, const MinMaxCurve& y, const MinMaxCurve& z)
{
    if (x.minMaxState == kMMCScalar && y.minMaxState == kMMCScalar && z.minMaxState == kMMCScalar)
        return kEMScalar;
    const bool optimized = x.isOptimizedCurve && y.isOptimizedCurve && z.isOptimizedCurve;
    if (optimized && UsesMinMax(x) && UsesMinMax(y) && UsesMinMax(z))
        return kEMOptimizedMinMax;
    if (!optimized)
        return kEMSlow;
    return kEMOptimized;
}

template<ParticleSystemCurveEvalMode mode>
void UpdateTpl(const MinMaxCurve& cx, const MinMaxCurve& cy, const MinMaxCurve& cz, bool transform,
               const Matrix4x4f& matrix, ParticleSystemParticles& particles, unsigned long fromIndex,
               unsigned long toIndex, float dt)
{
    for (unsigned long i = fromIndex; i < toIndex; ++i)
    {
        const float t = particlemodules::NormalizedAge(particles.startLifetime[i], particles.lifetime[i]);
        AxisRandoms r = {0.0f, 0.0f, 0.0f};
        if constexpr (mode == kEMOptimizedMinMax || mode == kEMSlow)
            r = RandomsOf(particles.randomSeed[i]);
        Vector3f f(particlemodules::ModeValue<mode>(cx, t, r.x), particlemodules::ModeValue<mode>(cy, t, r.y),
                   particlemodules::ModeValue<mode>(cz, t, r.z));
        if (transform)
            f = matrix.MultiplyVector3(f);
        particles.velocity[i] += f * dt;
    }
}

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
        dp *= life * life;
        dv *= life;
        if (transform)
        {
            dp = matrix.MultiplyVector3(dp);
            dv = matrix.MultiplyVector3(dv);
        }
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
    switch (forcemodule::ChooseForceMode(x, y, z))
    {
    case kEMScalar:
        forcemodule::UpdateTpl<kEMScalar>(x, y, z, transform, matrix, particles, fromIndex, toIndex, dt);
        break;
    case kEMOptimized:
        forcemodule::UpdateTpl<kEMOptimized>(x, y, z, transform, matrix, particles, fromIndex, toIndex, dt);
        break;
    case kEMOptimizedMinMax:
        forcemodule::UpdateTpl<kEMOptimizedMinMax>(x, y, z, transform, matrix, particles, fromIndex, toIndex, dt);
        break;
    default:
        forcemodule::UpdateTpl<kEMSlow>(x, y, z, transform, matrix, particles, fromIndex, toIndex, dt);
        break;
    }
}

void ForceModule::UpdateProcedural(const ParticleSystemReadOnlyState& roState, const ParticleSystemState& state,
                                   ParticleSystemParticles& particles) const
{
    Matrix4x4f matrix;
    const bool transform =
        GetTransformationMatrix(matrix, !roState.moveWithTransform, inWorldSpace, state.localToWorld);
    if (x.isOptimizedCurve && y.isOptimizedCurve && z.isOptimizedCurve)
    {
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
    bounds = MinMaxAABB(Vector3f(T * (T * ex.x), T * (T * ey.x), T * (T * ez.x)),
                        Vector3f(T * (T * ex.y), T * (T * ey.y), T * (T * ez.y)));
    if (inWorldSpace)
    {
        Matrix4x4f inverse;
        InvertMatrix4x4_General3D(localToWorld.GetPtr(), inverse.GetPtr());
        inverse.Get(0, 3) = 0.0f;
        inverse.Get(1, 3) = 0.0f;
        inverse.Get(2, 3) = 0.0f;
        AABB transformed;
        TransformAABBSlow(AABB(bounds), inverse, transformed);
        bounds = MinMaxAABB(transformed);
    }
}
