#pragma once

// Stand-in until the external-forces module is built: its multiplier and stored form.
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/Utilities/StandInTrace.h"

class ParticleSystemParticles;
struct ParticleSystemReadOnlyState;
struct ParticleSystemState;

class ExternalForcesModule : public ParticleSystemModule
{
public:
    ExternalForcesModule() : ParticleSystemModule(false), multiplier(1.0f) {}

    // Stand-in: records the call, changes nothing.
    void Update(const ParticleSystemReadOnlyState&, const ParticleSystemState&, ParticleSystemParticles&,
                unsigned long, unsigned long, float) const
    {
        standin::Trace("ExternalForcesModule::Update");
    }
    // Stand-in: no wind zones are gathered.
    void AllocateAndCache(const ParticleSystemReadOnlyState&, ParticleSystemState&) {}
    void FreeCache(ParticleSystemState&) {}

    static const char* GetTypeString() { return "ExternalForcesModule"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        ParticleSystemModule::Transfer(transfer);
        transfer.Transfer(multiplier, "multiplier");
    }

    float multiplier;
};
