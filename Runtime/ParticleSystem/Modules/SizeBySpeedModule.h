#pragma once

// Stand-in until the size-by-speed module is built: its curve, speed range and stored form.
#include "Runtime/Math/Vector2.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/Utilities/StandInTrace.h"
#include "Runtime/ParticleSystem/ParticleSystemCurves.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"

class ParticleSystemParticles;

class SizeBySpeedModule : public ParticleSystemModule
{
public:
    SizeBySpeedModule() : ParticleSystemModule(false), range(0.0f, 1.0f) {}

    // Stand-in: records the call, changes nothing.
    void Update(const ParticleSystemParticles&, float*, unsigned long, unsigned long) const
    {
        standin::Trace("SizeBySpeedModule::Update");
    }

    const MinMaxCurve& GetCurve() const { return curve; }
    void CheckConsistency() {}

    static const char* GetTypeString() { return "SizeBySpeedModule"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        ParticleSystemModule::Transfer(transfer);
        transfer.Transfer(curve, "curve");
        transfer.Transfer(range, "range", kCompactNodeFlag);
    }

    MinMaxCurve curve;
    Vector2f range;
};
