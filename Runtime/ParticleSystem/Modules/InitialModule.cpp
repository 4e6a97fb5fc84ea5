/*
 * Fills in the start values of new particles and applies gravity to living ones. Start does this
 * for a freshly emitted range, GenerateProcedural for the survivors of an emission record; both
 * take one draw per particle from m_Random and hand it to InitParticle, which takes a second. The
 * order of draws therefore decides how later particles look. Update also zeroes animatedVelocity
 * and rotationalSpeed, so it must run before the modules that add to them in the same step.
 */
#include "Runtime/ParticleSystem/Modules/InitialModule.h"

#include <algorithm>

#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"

namespace
{
// r of a draw: its low 23 bits on 0..1.
float RandomFraction(uint32_t draw)
{
    return (float)(draw & 0x7FFFFFu) / 8388607.0f;
}
}

InitialModule::InitialModule()
    : ParticleSystemModule(true), gravityModifier(0.0f), inheritVelocity(0.0f), maxNumParticles(1000), m_Random(0)
{
}

void InitialModule::InitParticle(ParticleSystemParticles& ps, size_t i, const Matrix4x4f& emissionMatrix, float t,
                                 uint32_t draw, float L)
{
    const float r = RandomFraction(draw);
    // Bits 15 to 22 are the top eight of the 23 bits behind r, so colour goes with size and
    // rotation: a draw with r near 1 also has f near 255.
    const uint32_t f = (draw >> 15) & 0xFFu;
    ps.color[i] = startColor.Evaluate(t, f);
    ps.size[i] = std::max(0.0f, startSize.Evaluate(t, r));
    ps.rotation[i] = startRotation.Evaluate(t, r);
    ps.position[i] = emissionMatrix.GetPosition();
    ps.velocity[i] = emissionMatrix.MultiplyVector3(Vector3f::zAxis);
    ps.animatedVelocity[i] = Vector3f::zero;
    ps.lifetime[i] = L;
    ps.startLifetime[i] = L;
    if (ps.usesRotationalSpeed)
        ps.rotationalSpeed[i] = 0.0f;
    // The second draw gives the particle its own seed, from which modules such as rotation
    // recompute their random factors instead of storing them.
    ps.randomSeed[i] = m_Random.Get();
    if (ps.usesAxisOfRotation)
        ps.axisOfRotation[i] = Vector3f::zAxis;
    for (int a = 0; a < ps.numEmitAccumulators; ++a)
        ps.emitAccumulator[a][i] = 0.0f;
}

void InitialModule::Start(const ParticleSystemReadOnlyState& ro, const ParticleSystemState&,
                          ParticleSystemParticles& particles, const Matrix4x4f& emissionMatrix,
                          unsigned long fromIndex, float t)
{
    const float normalizedT = t / ro.lengthInSec;
    const size_t count = particles.array_size();
    for (size_t i = fromIndex; i < count; ++i)
    {
        const uint32_t draw = m_Random.Get();
        // The floor keeps startLifetime above zero, so the division in NormalizedAge stays finite.
        const float L = std::max(0.00001f, startLifetime.Evaluate(normalizedT, RandomFraction(draw)));
        InitParticle(particles, i, emissionMatrix, normalizedT, draw, L);
    }
}

void InitialModule::Update(const ParticleSystemReadOnlyState& ro, const ParticleSystemState& state,
                           ParticleSystemParticles& particles, unsigned long fromIndex, unsigned long toIndex,
                           float dt) const
{
    const Vector3f deltaVelocity = GetGravity(ro, state) * dt;
    // Compares squared lengths to avoid a square root; a change of 0.0001 or less, as with zero
    // gravity, skips the loop.
    if (SqrMagnitude(deltaVelocity) > 0.0001f * 0.0001f)
    {
        for (unsigned long i = fromIndex; i < toIndex; ++i)
            particles.velocity[i] += deltaVelocity;
    }
    for (unsigned long i = fromIndex; i < toIndex; ++i)
        particles.animatedVelocity[i] = Vector3f::zero;
    if (particles.usesRotationalSpeed)
    {
        for (unsigned long i = fromIndex; i < toIndex; ++i)
            particles.rotationalSpeed[i] = 0.0f;
    }
}

void InitialModule::GenerateProcedural(const ParticleSystemReadOnlyState& ro, const ParticleSystemState& state,
                                       ParticleSystemParticles& particles, const ParticleSystemEmitReplay& replay)
{
    const float normalizedT = replay.time / ro.lengthInSec;
    const Matrix4x4f& emissionMatrix = ro.moveWithTransform ? Matrix4x4f::identity : state.localToWorld;
    for (uint32_t k = 0; k < replay.particlesToEmit; ++k)
    {
        const uint32_t draw = m_Random.Get();
        // Continuous particles are spread back in time, the rest share one moment. With
        // emissionOffset 0.5 and emissionGap 0.1, k = 2 gives 0.25; for L = 5 and aliveTime = 1,
        // 3.75 remains.
        const float offset = k < replay.numContinuous ? ((float)k + replay.emissionOffset) * replay.emissionGap : 0.0f;
        const float L = std::max(0.0f, startLifetime.Evaluate(normalizedT, RandomFraction(draw)));
        const float remaining = L - replay.aliveTime - offset;
        // Already dead: skipped without its second draw.
        if (!(remaining >= 0.0f))
            continue;
        const size_t i = particles.array_size();
        particles.array_resize(i + 1);
        InitParticle(particles, i, emissionMatrix, normalizedT, draw, L);
        // InitParticle stored the full L in both fields; only the remaining time changes, so
        // startLifetime still gives the right age.
        particles.lifetime[i] = remaining;
    }
}

Vector3f InitialModule::GetGravity(const ParticleSystemReadOnlyState& ro, const ParticleSystemState& state) const
{
    IPhysics* physics = GetIPhysics();
    if (physics == nullptr)
        return Vector3f::zero;
    Vector3f gravity = physics->GetGravity() * gravityModifier;
    if (ro.moveWithTransform)
    {
        // Physics gravity is in world axes, while particles that move with the transform are
        // simulated in the emitter's axes.
        Matrix4x4f worldToLocal;
        InvertMatrix4x4_General3D(state.localToWorld.GetPtr(), worldToLocal.GetPtr());
        gravity = worldToLocal.MultiplyVector3(gravity);
    }
    return gravity;
}

void InitialModule::ResetSeed(const ParticleSystemReadOnlyState& ro)
{
    m_Random.SetSeed(ro.randomSeed != 0 ? ro.randomSeed : GetGlobalRandomSeed());
}

void InitialModule::AwakeFromLoad(ParticleSystem*, const ParticleSystemReadOnlyState& ro)
{
    ResetSeed(ro);
}

void InitialModule::CheckConsistency()
{
    if (startLifetime.scalar >= 0.05f)
        startLifetime.scalar = std::min(startLifetime.scalar, 100000.0f);
    // Rebuilt after the clamp, because the polynomials are evaluated without multiplying by scalar
    // and must already contain its final value.
    startLifetime.RebuildOptimizedCurves();
    startSize.scalar = std::max(0.0f, startSize.scalar);
    startSize.RebuildOptimizedCurves();
    maxNumParticles = std::max(0, maxNumParticles);
}
