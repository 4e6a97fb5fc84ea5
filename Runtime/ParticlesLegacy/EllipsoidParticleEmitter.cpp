/*
 * Gives newly emitted particles their energy, position, velocity, spin, colour and size for an
 * emitter shaped as an ellipsoidal shell. SetupParticles reads the frame time once, runs
 * SetupParticle on the particles from firstIndex on and grows the bounds by each position. The
 * random draws come from one shared generator that is reseeded when a level loads, so their number
 * and order decide what later particles get.
 */
#include <cmath>

#include "Runtime/Input/TimeManager.h"
#include "Runtime/ParticlesLegacy/ParticleEmitter.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/GlobalCallbacks.h"

Rand gEllipsoidEmitterRand(3);

void ResetEllipsoidEmitterRand()
{
    gEllipsoidEmitterRand.SetSeed(3);
}

namespace legacyellipsoid
{
// v over the length, or zero when the length is not above epsilon.
Vector3f DivideOrZero(const Vector3f& v, float length)
{
    if (length > Vector3f::epsilon)
        return v / length;
    return Vector3f(0.0f, 0.0f, 0.0f);
}
}

IMPLEMENT_CLASS_WITH_CALLBACKS(EllipsoidParticleEmitter, &EllipsoidParticleEmitter::InitializeClass, nullptr,
                               &EllipsoidParticleEmitter::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(EllipsoidParticleEmitter)

void EllipsoidParticleEmitter::InitializeClass()
{
    GlobalCallbacks::Get().didLoadLevel.Register(&ResetEllipsoidEmitterRand);
}

void EllipsoidParticleEmitter::CleanupClass()
{
    GlobalCallbacks::Get().didLoadLevel.Unregister(&ResetEllipsoidEmitterRand);
}

void EllipsoidParticleEmitter::SetupParticles(ParticleArray& particles, const Vector3f& velocityOffset,
                                              const Matrix3x3f& rotation, int firstIndex)
{
    TimeManager* time = GetTimeManagerPtr();
    const float deltaTime = time != nullptr ? time->GetDeltaTime() : 0.0f;
    for (size_t i = (size_t)firstIndex; i < particles.size(); ++i)
    {
        SetupParticle(particles[i], velocityOffset, rotation, deltaTime);
        m_PrivateInfo.aabb.Encapsulate(particles[i].position);
    }
}

void EllipsoidParticleEmitter::SetupParticle(Particle& p, const Vector3f& velocityOffset, const Matrix3x3f& rotation,
                                             float deltaTime)
{
    Rand& rand = gEllipsoidEmitterRand;
    const float twoPi = 2.0f * kLegacyParticlePi;

    InitParticleEnergy(rand, p, deltaTime);

    // Born somewhere in the frame and flown since, somewhere along the emitter's path of the frame.
    const float spawnTime = LegacyParticleRangedRandom(rand, 0.0f, deltaTime);
    // Two independent draws: one for how long the particle has already moved at velocityOffset,
    // one for where between the previous and current emitter position it started.
    p.position = m_PrevEmitterPos + velocityOffset * spawnTime;
    const float sweep = LegacyParticleRandom01(rand);
    p.position += (m_EmitterPos - m_PrevEmitterPos) * sweep;

    // A point in the shell.
    const float z = LegacyParticleRangedRandom(rand, -1.0f, 1.0f);
    const float theta = LegacyParticleRangedRandom(rand, 0.0f, twoPi);
    // The cube root spreads points evenly by volume instead of crowding them at the centre.
    // m_MinEmitterRange is therefore a volume fraction: 0.125 starts the shell at half the radius.
    // It must not be negative, or pow gives NaN.
    const float k = std::pow(LegacyParticleRangedRandom(rand, m_MinEmitterRange, 1.0f), 1.0f / 3.0f);
    const float s = std::sqrt(1.0f - z * z);
    const Vector3f local =
        k * Vector3f(m_Ellipsoid.x * s * std::cos(theta), m_Ellipsoid.y * s * std::sin(theta), m_Ellipsoid.z * z);
    p.position += rotation.MultiplyVector3(local);

    // A point in the unit ball, stretched per axis.
    p.velocity = velocityOffset;
    const float rz = LegacyParticleRangedRandom(rand, -1.0f, 1.0f);
    const float rtheta = LegacyParticleRangedRandom(rand, 0.0f, twoPi);
    const float rk = std::pow(LegacyParticleRandom01(rand), 1.0f / 3.0f);
    const float rs = std::sqrt(1.0f - rz * rz);
    p.velocity += rotation.MultiplyVector3(rk * Vector3f(m_RndVelocity.x * rs * std::cos(rtheta),
                                                         m_RndVelocity.y * rs * std::sin(rtheta),
                                                         m_RndVelocity.z * rz));

    // Without m_RndRotation no number is drawn, so the flag also shifts the random sequence for
    // everything after it.
    p.rotation = m_RndRotation ? LegacyParticleRangedRandom(rand, 0.0f, twoPi) : 0.0f;
    const float angular =
        m_AngularVelocity + LegacyParticleRangedRandom(rand, -m_RndAngularVelocity, m_RndAngularVelocity);
    // Degrees to radians: 90 becomes 90 / 360 · 2π, about 1.57.
    p.angularVelocity = angular / 360.0f * 2.0f * kLegacyParticlePi;

    // Around the Y axis, (x, 0, −y) normalised, and outward.
    const float x = local.x, y = local.y, lz = local.z;
    // Directions are built from the unrotated offset and rotated when added. An offset with x = 3
    // and z = 4 gives (0.8, 0, -0.6), at right angles to it in the XZ plane; on the Y axis the
    // length is 0 and the term vanishes.
    const Vector3f around = legacyellipsoid::DivideOrZero(Vector3f(lz, 0.0f, -x), std::sqrt(x * x + lz * lz));
    const Vector3f second = legacyellipsoid::DivideOrZero(Vector3f(x, 0.0f, -y), std::sqrt(x * x + y * y));
    const Vector3f outward = legacyellipsoid::DivideOrZero(local, Magnitude(local));
    p.velocity += rotation.MultiplyVector3(around * m_TangentVelocity.x) +
                  rotation.MultiplyVector3(second * m_TangentVelocity.y) +
                  rotation.MultiplyVector3(outward * m_TangentVelocity.z);

    p.color = ColorRGBA32(255, 255, 255, 255);
    p.size = LegacyParticleRangedRandom(rand, m_MinSize, m_MaxSize);
}
