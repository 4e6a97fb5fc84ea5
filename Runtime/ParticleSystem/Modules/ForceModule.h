#pragma once

// Force over lifetime: a per-axis acceleration over the particle's age, in the emitter's axes or in world axes,
// optionally with new random factors every update; also its closed form for the procedural path and its bounds.
#include <cstdint>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Random.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/ParticleSystem/ParticleSystemCurves.h"

class ParticleSystemParticles;
struct ParticleSystemReadOnlyState;
struct ParticleSystemState;

class ForceModule : public ParticleSystemModule
{
public:
    // The seed change of the three random values (x, y, z).
    static const uint32_t kRandomSeedOffset = 0x12460F3Bu;

    ForceModule() : ParticleSystemModule(false), inWorldSpace(false), randomizePerFrame(false), random(0) {}

    // velocity[i] += force × dt for fromIndex <= i < toIndex, in the simulation's axes. With randomizePerFrame
    // the module's own generator advances by three draws per particle.
    void Update(const ParticleSystemReadOnlyState& roState, const ParticleSystemState& state,
                ParticleSystemParticles& particles, unsigned long fromIndex, unsigned long toIndex, float dt);
    // Every particle's position and velocity from the start of its life, in closed form.
    void UpdateProcedural(const ParticleSystemReadOnlyState& roState, const ParticleSystemState& state,
                          ParticleSystemParticles& particles) const;
    // The box the displacement of a particle can reach over maxLifetime.
    void CalculateProceduralBounds(MinMaxAABB& bounds, const Matrix4x4f& localToWorld, float maxLifetime) const;

    static const char* GetTypeString() { return "ForceModule"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        ParticleSystemModule::Transfer(transfer);
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        transfer.Transfer(inWorldSpace, "inWorldSpace");
        transfer.Transfer(randomizePerFrame, "randomizePerFrame");
        transfer.Align();
    }

    MinMaxCurve x, y, z;
    bool inWorldSpace;
    bool randomizePerFrame;
    Rand random; // seeded once with 0; shared by no other module
};
