#pragma once

// Stand-in until the rotation modules are built: their curves, range, check and stored forms; rotational speeds
// are not changed yet.
#include "Runtime/Math/Vector2.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/Utilities/StandInTrace.h"
#include "Runtime/ParticleSystem/ParticleSystemCurves.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"

class ParticleSystemParticles;
struct ParticleSystemReadOnlyState;
struct ParticleSystemState;

class RotationModule : public ParticleSystemModule
{
public:
    RotationModule() : ParticleSystemModule(false) {}

    // Stand-in: records the call, changes nothing.
    void Update(const ParticleSystemReadOnlyState&, const ParticleSystemState&, ParticleSystemParticles&,
                unsigned long, unsigned long, float) const
    {
        standin::Trace("RotationModule::Update");
    }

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
    RotationBySpeedModule() : ParticleSystemModule(false), range(0.0f, 1.0f) {}

    // Stand-in: records the call, changes nothing.
    void Update(const ParticleSystemReadOnlyState&, const ParticleSystemState&, ParticleSystemParticles&,
                unsigned long, unsigned long, float) const
    {
        standin::Trace("RotationBySpeedModule::Update");
    }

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
