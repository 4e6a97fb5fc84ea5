#pragma once

// External forces: the scene's wind zones push the particles, directional zones along their axis, spherical zones
// towards their centre with a falloff. The zones are copied on the main thread before the job.
#include <cstdint>

#include "Runtime/Math/Vector3.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"

class ParticleSystemParticles;
struct ParticleSystemReadOnlyState;
struct ParticleSystemState;

// One wind zone as the update job sees it.
struct CachedWindZone
{
    Vector3f position;  // world position of the zone
    Vector3f direction; // the zone's local +z in world space, scale included
    int32_t mode;       // WindZone::WindZoneMode
    float radius;
    float strength;     // main strength with the pulse applied
};

class ExternalForcesModule : public ParticleSystemModule
{
public:
    ExternalForcesModule() : ParticleSystemModule(false), multiplier(1.0f) {}

    // Main thread: one record per listed wind zone, in list order (none without a wind manager).
    static void AllocateAndCache(const ParticleSystemReadOnlyState& roState, ParticleSystemState& state);
    static void FreeCache(ParticleSystemState& state);
    // Applies every cached zone to fromIndex <= i < toIndex.
    void Update(const ParticleSystemReadOnlyState& roState, const ParticleSystemState& state,
                ParticleSystemParticles& particles, unsigned long fromIndex, unsigned long toIndex, float dt) const;

    // velocity += force × dt.
    static void ApplyDirectionalForce(ParticleSystemParticles& particles, unsigned long fromIndex,
                                      unsigned long toIndex, const Vector3f& force, float dt);
    // Towards the centre with strength × (1 - f²), f the distance over the radius kept in 0..1.
    static void ApplyRadialForce(ParticleSystemParticles& particles, unsigned long fromIndex, unsigned long toIndex,
                                 const Vector3f& center, float radius, float strength, float dt);

    static const char* GetTypeString() { return "ExternalForcesModule"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        ParticleSystemModule::Transfer(transfer);
        transfer.Transfer(multiplier, "multiplier");
    }

    float multiplier;
};
