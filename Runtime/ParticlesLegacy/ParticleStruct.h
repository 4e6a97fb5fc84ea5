#pragma once

// What the legacy particle components share: the particle record, the emitter's information record, the
// generators and the way numbers are drawn from them.
#include <cstdint>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Random.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

// One particle of a legacy emitter (48 bytes).
struct Particle
{
    Vector3f position;
    Vector3f velocity;
    float size;
    float rotation;
    float angularVelocity;
    float energy;
    float startEnergy;
    ColorRGBA32 color;
};
static_assert(sizeof(Particle) == 48, "the legacy particle record is 48 bytes");

typedef dynamic_array<Particle, 16> ParticleArray;

// An emitter never holds more particles than this.
enum
{
    kMaxNumParticlesPerEmitter = 16250
};

// Written by the emitter each frame and read (partly written) by the animator, the collider and the renderer.
struct PrivateParticleInfo
{
    MinMaxAABB aabb;
    float maxEmitterParticleSize = 0.0f;
    float maxParticleSize = 0.0f;
    float maxEnergy = 0.0f;
    bool useWorldSpace = false;
    bool hadEverEmitted = false;
    bool isEmitting = false;
};

// The emitter's and the ellipsoid emitter's generators (seeds 5 and 3), re-seeded after every level load.
extern Rand gEmitterRand;
extern Rand gEllipsoidEmitterRand;
void ResetRandSeedForEmitter();
void ResetEllipsoidEmitterRand();

// u in [0, 1]: the low 23 bits of the next output over 8388607.
inline float LegacyParticleRandom01(Rand& rand)
{
    return rand.GetFloat();
}

// A draw between a and b: a·u + b·(1 − u).
inline float LegacyParticleRangedRandom(Rand& rand, float a, float b)
{
    const float u = LegacyParticleRandom01(rand);
    return a * u + b * (1.0f - u);
}

const float kLegacyParticlePi = 3.14159265358979323846f;
