#pragma once

// The start values of new particles (lifetime, speed, colour, size, rotation), gravity, inherited velocity and
// the particle limit. Always applied, whatever its flag says.
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Random.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/ParticleSystem/ParticleSystemCurves.h"
#include "Runtime/ParticleSystem/ParticleSystemGradients.h"

class ParticleSystem;
class ParticleSystemParticles;
struct ParticleSystemReadOnlyState;
struct ParticleSystemState;
struct ParticleSystemEmitReplay;

class InitialModule : public ParticleSystemModule
{
public:
    InitialModule();

    // Start values of particles fromIndex .. count − 1, emitted at cycle time t from the emission matrix.
    void Start(const ParticleSystemReadOnlyState& ro, const ParticleSystemState& state,
               ParticleSystemParticles& particles, const Matrix4x4f& emissionMatrix, unsigned long fromIndex,
               float t);
    // One step for [fromIndex, toIndex): gravity, and this step's module contributions reset.
    void Update(const ParticleSystemReadOnlyState& ro, const ParticleSystemState& state,
                ParticleSystemParticles& particles, unsigned long fromIndex, unsigned long toIndex,
                float dt) const;
    // Appends the particles of one emission record that are still alive.
    void GenerateProcedural(const ParticleSystemReadOnlyState& ro, const ParticleSystemState& state,
                            ParticleSystemParticles& particles, const ParticleSystemEmitReplay& replay);
    // The physics gravity times the modifier, in the simulation space; zero without physics.
    Vector3f GetGravity(const ParticleSystemReadOnlyState& ro, const ParticleSystemState& state) const;
    // The stored seed, or a new global one when it is 0.
    void ResetSeed(const ParticleSystemReadOnlyState& ro);
    void AwakeFromLoad(ParticleSystem* system, const ParticleSystemReadOnlyState& ro);
    // Start lifetime scalars from 0.05 up at most 100000; start size and particle limit not negative.
    void CheckConsistency();

    int GetMaxNumParticles() const { return maxNumParticles; }
    Rand& GetRandom() { return m_Random; }

    static const char* GetTypeString() { return "InitialModule"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Always stored as enabled; nothing reads the flag.
        enabled = true;
        ParticleSystemModule::Transfer(transfer);
        transfer.Transfer(startLifetime, "startLifetime");
        transfer.Transfer(startSpeed, "startSpeed");
        transfer.Transfer(startColor, "startColor");
        transfer.Transfer(startSize, "startSize");
        transfer.Transfer(startRotation, "startRotation");
        transfer.Transfer(gravityModifier, "gravityModifier");
        transfer.Transfer(inheritVelocity, "inheritVelocity");
        transfer.Transfer(maxNumParticles, "maxNumParticles");
    }

    MinMaxCurve startLifetime;
    MinMaxCurve startSpeed;
    MinMaxGradient startColor;
    MinMaxCurve startSize;
    MinMaxCurve startRotation;
    float gravityModifier;
    float inheritVelocity;
    int maxNumParticles;

private:
    // Start values of particle i from one draw; L is the lifetime.
    void InitParticle(ParticleSystemParticles& particles, size_t i, const Matrix4x4f& emissionMatrix, float t,
                      uint32_t draw, float L);

    Rand m_Random;
};
