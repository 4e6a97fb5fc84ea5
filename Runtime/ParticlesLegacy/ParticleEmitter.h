#pragma once

// The legacy particle components, as far as scripts reach them: the emitter's particle records and emit switch,
// and the animator's auto-destruct flag. Nothing emits, animates or draws yet.
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Math/Color.h"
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

class ParticleEmitter : public Korva::Component
{
    REGISTER_DERIVED_CLASS(ParticleEmitter, Korva::Component)
public:
    ParticleEmitter(MemLabelId label, ObjectCreationMode mode)
        : Korva::Component(label, mode), m_Particles(kMemParticles)
    {
    }

    void SetEmit(bool emit) { m_Emit = emit; }
    bool GetEmit() const { return m_Emit; }
    ParticleArray& GetParticles() { return m_Particles; }
    const ParticleArray& GetParticles() const { return m_Particles; }

    ParticleArray m_Particles;
    bool m_Emit = true;
};

class EllipsoidParticleEmitter : public ParticleEmitter
{
    REGISTER_DERIVED_CLASS(EllipsoidParticleEmitter, ParticleEmitter)
public:
    EllipsoidParticleEmitter(MemLabelId label, ObjectCreationMode mode) : ParticleEmitter(label, mode) {}
};

class ParticleAnimator : public Korva::Component
{
    REGISTER_DERIVED_CLASS(ParticleAnimator, Korva::Component)
public:
    ParticleAnimator(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}

    int32_t m_Autodestruct = 0;
};

void RegisterClass_ParticleEmitter();
void RegisterClass_EllipsoidParticleEmitter();
void RegisterClass_ParticleAnimator();
