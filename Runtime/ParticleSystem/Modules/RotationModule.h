#pragma once

// Rotation over lifetime and rotation by speed: both add an angular speed (radians per second) to the particles'
// rotational speed, one over the particle's age, one over its speed mapped into a range.
#include <cstdint>

#include "Runtime/Math/Vector2.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/ParticleSystem/ParticleSystemCurves.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"

class ParticleSystemParticles;
struct ParticleSystemReadOnlyState;
struct ParticleSystemState;

class RotationModule : public ParticleSystemModule
{
public:
    static const uint32_t kRandomSeedOffset = 0x6AED452Eu;

    RotationModule() : ParticleSystemModule(false) {}

    // rotationalSpeed[i] += the curve's value, while the buffer uses rotational speed.
    void Update(const ParticleSystemReadOnlyState& roState, const ParticleSystemState& state,
                ParticleSystemParticles& particles, unsigned long fromIndex, unsigned long toIndex,
                float dt = 0.0f) const;
    // rotation += the angle turned since birth, for every particle.
    void UpdateProcedural(const ParticleSystemState& state, ParticleSystemParticles& particles) const;

    static const char* GetTypeString() { return "RotationModule"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        ParticleSystemModule::Transfer(transfer);
        transfer.Transfer(curve, "curve");
    }

    MinMaxCurve curve; // radians per second over the particle's age
};

class RotationBySpeedModule : public ParticleSystemModule
{
public:
    static const uint32_t kRandomSeedOffset = 0xDEC4AEA1u;

    RotationBySpeedModule() : ParticleSystemModule(false), range(0.0f, 1.0f) {}

    // rotationalSpeed[i] += the curve's value at the particle's speed mapped from range to 0..1, while the buffer
    // uses rotational speed.
    void Update(const ParticleSystemReadOnlyState& roState, const ParticleSystemState& state,
                ParticleSystemParticles& particles, unsigned long fromIndex, unsigned long toIndex,
                float dt = 0.0f) const;

    // The range stays at least 0.001 wide.
    void CheckConsistency()
    {
        if (!(range.y >= range.x + 0.001f))
            range.y = range.x + 0.001f;
    }

    static const char* GetTypeString() { return "RotationBySpeedModule"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        ParticleSystemModule::Transfer(transfer);
        transfer.Transfer(curve, "curve");
        transfer.Transfer(range, "range", kCompactNodeFlag);
    }

    MinMaxCurve curve; // radians per second over the normalised speed
    Vector2f range;
};
