#pragma once

// Stand-in until the size-by-speed module is built: its curve, speed range and stored form.
#include "Runtime/Math/Vector2.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/ParticleSystem/ParticleSystemCurves.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"

class SizeBySpeedModule : public ParticleSystemModule
{
public:
    SizeBySpeedModule() : ParticleSystemModule(false), range(0.0f, 1.0f) {}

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
