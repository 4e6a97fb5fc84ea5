#pragma once

// Stand-in until the size module is built: its curve and stored form; sizes are not changed yet.
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/Utilities/StandInTrace.h"
#include "Runtime/ParticleSystem/ParticleSystemCurves.h"

class ParticleSystemParticles;

class SizeModule : public ParticleSystemModule
{
public:
    SizeModule() : ParticleSystemModule(false) {}

    // Stand-in: records the call, changes nothing.
    void Update(const ParticleSystemParticles&, float*, unsigned long, unsigned long) const
    {
        standin::Trace("SizeModule::Update");
    }

    const MinMaxCurve& GetCurve() const { return curve; }

    static const char* GetTypeString() { return "SizeModule"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        ParticleSystemModule::Transfer(transfer);
        transfer.Transfer(curve, "curve");
    }

    MinMaxCurve curve;
};
