/*
 * Advances a particle array by one time step and decides when an effect that has run out should
 * destroy its object. The emitter calls UpdateAnimator with its own particles and info; that
 * handles the empty and stopped cases, then UpdateParticles ages and moves the particles and
 * rebuilds the bounds. The colour helpers turn remaining energy into a pair of keys and a weight.
 */
#include "Runtime/ParticlesLegacy/ParticleAnimator.h"

#include <cmath>

#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/GlobalCallbacks.h"

Rand gParticleAnimRand(2);

void ResetRandSeed()
{
    gParticleAnimRand.SetSeed(2);
}

namespace legacyanimator
{
// t of the colour and texture-sheet rules: 4 × energy / startEnergy below 4, NaN counted as 0.
int ColorKeyOf(const Particle& p, int& weight)
{
    // Counts down with age: with startEnergy 4 and energy 2, t is 2, so k is 2 and the weight 0. A
    // startEnergy of 0 gives infinity, which the limit below catches.
    float t = 4.0f * p.energy / p.startEnergy;
    if (!(t == t))
        t = 0.0f;
    // A newborn can hold slightly more energy than startEnergy. Staying under 4 keeps k at 3 or
    // less, so the caller's index 3 - k is not negative.
    if (t > 4.0f - 0.00001f)
        t = 4.0f - 0.00001f;
    if (t < 0.0f)
        t = 0.0f;
    const int k = (int)t;
    weight = (int)((t - (float)k) * 255.0f + 0.5f);
    return k;
}

// Expects w from 0 to 255, which keeps the result between a and b. At w = 255, 180 to 10 reaches
// 10, but 10 to 180 stops at 179, because the divisor is 256.
uint8_t BlendChannel(int a, int b, int w)
{
    // Rounded toward minus infinity, also for a falling channel.
    const int d = (b - a) * w;
    const int q = d >= 0 ? d / 256 : -((-d + 255) / 256);
    return (uint8_t)(a + q);
}
}

IMPLEMENT_CLASS_WITH_CALLBACKS(ParticleAnimator, &ParticleAnimator::InitializeClass, nullptr,
                               &ParticleAnimator::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(ParticleAnimator)

ParticleAnimator::ParticleAnimator(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode)
{
    const uint8_t alphas[kColorKeys] = {10, 180, 255, 180, 10};
    for (int i = 0; i < kColorKeys; ++i)
        m_ColorAnimation[i] = ColorRGBA32(255, 255, 255, alphas[i]);
}

void ParticleAnimator::InitializeClass()
{
    GlobalCallbacks::Get().didLoadLevel.Register(&ResetRandSeed);
}

void ParticleAnimator::CleanupClass()
{
    GlobalCallbacks::Get().didLoadLevel.Unregister(&ResetRandSeed);
}

bool ParticleAnimator::WillAutoDestructIfNoParticles(const PrivateParticleInfo& info) const
{
    if (m_Autodestruct == kAutodestructOff || !IsWorldPlaying())
        return false;
    // Once particles have been seen, an empty array is enough, even while emission is on. Before
    // that, the emitter must have emitted and stopped.
    return m_Autodestruct == kAutodestructSeenParticles || (info.hadEverEmitted && !info.isEmitting);
}

void ParticleAnimator::UpdateAnimator(ParticleArray& particles, PrivateParticleInfo& info, float deltaTime)
{
    if (particles.empty())
    {
        if (WillAutoDestructIfNoParticles(info))
            DestroyObjectDelayed(GetGameObjectPtr(), -100.0f);
        return;
    }
    // Noted before the stop test, so a stopped animator still remembers that particles existed.
    if (m_Autodestruct == kAutodestructOn)
        m_Autodestruct = kAutodestructSeenParticles;
    if (m_StopSimulation)
        return;
    info.aabb.Init();
    UpdateParticles(particles, info, deltaTime);
    // An upper bound for the size at the end of the longest life: size 2, growth 0.5 and energy 2
    // give 2 * 1.5 * 1.5 = 4.5. Shrinking particles are largest at birth.
    if (m_SizeGrow >= 0.0f)
        info.maxParticleSize = info.maxEmitterParticleSize * std::pow(1.0f + m_SizeGrow, info.maxEnergy);
    else
        info.maxParticleSize = info.maxEmitterParticleSize;
}

void ParticleAnimator::UpdateParticles(ParticleArray& particles, PrivateParticleInfo& info, float deltaTime) const
{
    const Vector3f force = m_Force * deltaTime;
    const Vector3f rndForce = m_RndForce * deltaTime;
    // Powers of the step make growth and damping rates per unit of time, so two half steps give
    // the same factor as one whole step.
    const float growth = std::pow(1.0f + m_SizeGrow, deltaTime);
    const float damping = std::pow(m_Damping, deltaTime);
    Vector3f axis;
    Korva::GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    // The two axes are added in the space the particles live in, so the one given in the other
    // space is converted first.
    if (info.useWorldSpace)
        axis = m_WorldRotationAxis +
               (transform != nullptr ? transform->TransformDirection(m_LocalRotationAxis) : m_LocalRotationAxis);
    else
        axis = (transform != nullptr ? transform->InverseTransformDirection(m_WorldRotationAxis) : m_WorldRotationAxis) +
               m_LocalRotationAxis;
    const Vector3f turn = axis * deltaTime;

    size_t count = particles.size();
    size_t i = 0;
    while (i < count)
    {
        Particle& p = particles[i];
        p.energy -= deltaTime;
        // Not above 0 dies; NaN lives.
        if (p.energy <= 0.0f)
        {
            // The last particle fills the gap, so order is not kept. i stays put because the moved
            // particle has not been aged yet.
            p = particles[count - 1];
            --count;
            particles.resize_uninitialized(count);
            continue;
        }

        if (m_DoesAnimateColor)
        {
            int w = 0;
            const int k = legacyanimator::ColorKeyOf(p, w);
            // Keys run from birth to death while k runs down: k = 3 blends key 1 toward key 0, and
            // k = 0 blends key 4 toward key 3.
            const ColorRGBA32& a = m_ColorAnimation[4 - k];
            const ColorRGBA32& b = m_ColorAnimation[3 - k];
            p.color = ColorRGBA32(legacyanimator::BlendChannel(a.r, b.r, w), legacyanimator::BlendChannel(a.g, b.g, w),
                                  legacyanimator::BlendChannel(a.b, b.b, w), legacyanimator::BlendChannel(a.a, b.a, w));
        }

        const float rx = LegacyParticleRangedRandom(gParticleAnimRand, -rndForce.x, rndForce.x);
        const float ry = LegacyParticleRangedRandom(gParticleAnimRand, -rndForce.y, rndForce.y);
        const float rz = LegacyParticleRangedRandom(gParticleAnimRand, -rndForce.z, rndForce.z);
        p.velocity = p.velocity * damping + force + Vector3f(rx, ry, rz);
        // Turns the velocity after damping and forces, and the position then moves by this new
        // velocity.
        p.velocity += Cross(turn, p.velocity);
        p.position += p.velocity * deltaTime;
        p.size *= growth;
        info.aabb.Encapsulate(p.position);
        p.rotation += p.angularVelocity * deltaTime;
        ++i;
    }
}
