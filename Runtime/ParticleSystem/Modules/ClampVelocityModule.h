#pragma once

// Stand-in until the limit-velocity module is built: its settings, check and stored form.
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/Utilities/StandInTrace.h"
#include "Runtime/ParticleSystem/ParticleSystemCurves.h"

class ParticleSystemParticles;
struct ParticleSystemReadOnlyState;
struct ParticleSystemState;

class ClampVelocityModule : public ParticleSystemModule
{
public:
    ClampVelocityModule() : ParticleSystemModule(false), inWorldSpace(false), separateAxis(false), dampen(1.0f) {}

    // Stand-in: records the call, changes nothing.
    void Update(const ParticleSystemReadOnlyState&, const ParticleSystemState&, ParticleSystemParticles&,
                unsigned long, unsigned long, float) const
    {
        standin::Trace("ClampVelocityModule::Update");
    }

    // dampen into 0..1; the four limits' scalars not negative, their polynomial forms rebuilt.
    void CheckConsistency();

    static const char* GetTypeString() { return "ClampVelocityModule"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        ParticleSystemModule::Transfer(transfer);
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        transfer.Transfer(magnitude, "magnitude");
        // Stored in the other order than declared.
        transfer.Transfer(separateAxis, "separateAxis");
        transfer.Transfer(inWorldSpace, "inWorldSpace");
        transfer.Align();
        transfer.Transfer(dampen, "dampen");
    }

    MinMaxCurve x, y, z, magnitude;
    bool inWorldSpace;
    bool separateAxis;
    float dampen;
};
