#pragma once

// Velocity over lifetime: adds a per-axis curve of the particle's normalised age to its animated velocity, in the
// system's local space or in world space; also the closed-form (procedural) path and its bounds.
#include <cstdint>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/ParticleSystem/ParticleSystemCurves.h"

class ParticleSystemParticles;
struct ParticleSystemReadOnlyState;
struct ParticleSystemState;

class VelocityModule : public ParticleSystemModule
{
public:
    // The seed change of the three random values (outputs 1 to 3 for x, y, z).
    static const uint32_t kRandomSeedOffset = 0u - 520366028u;

    VelocityModule() : ParticleSystemModule(false), inWorldSpace(false) {}

    // animatedVelocity[i] += the curves' value for fromIndex <= i < toIndex, in the simulation space.
    void Update(const ParticleSystemReadOnlyState& roState, const ParticleSystemState& state,
                ParticleSystemParticles& particles, unsigned long fromIndex, unsigned long toIndex,
                float dt = 0.0f) const;
    // Every particle's position and animated velocity from the start of its life, in closed form.
    void UpdateProcedural(const ParticleSystemReadOnlyState& roState, const ParticleSystemState& state,
                          ParticleSystemParticles& particles) const;
    // The box the displacement of a particle can reach over maxLifetime.
    void CalculateProceduralBounds(MinMaxAABB& bounds, const Matrix4x4f& matrix, float maxLifetime) const;

    static const char* GetTypeString() { return "VelocityModule"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        ParticleSystemModule::Transfer(transfer);
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        transfer.Transfer(inWorldSpace, "inWorldSpace");
        transfer.Align();
    }

    MinMaxCurve x, y, z;
    bool inWorldSpace;
};
