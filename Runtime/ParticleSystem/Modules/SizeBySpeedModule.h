#pragma once

// Size by speed: scales each particle's draw-time size by a curve of its speed mapped into a range.
#include <cstdint>

#include "Runtime/Math/Vector2.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/ParticleSystem/ParticleSystemCurves.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"

class ParticleSystemParticles;

class SizeBySpeedModule : public ParticleSystemModule
{
public:
    static const uint32_t kRandomSeedOffset = 0u - 209354897u;

    SizeBySpeedModule() : ParticleSystemModule(false), range(0.0f, 1.0f) {}

    // sizes[i] for from <= i < to multiplied by max(0, curve value at the particle's mapped speed).
    void Update(const ParticleSystemParticles& particles, float* sizes, unsigned long fromIndex,
                unsigned long toIndex) const;

    const MinMaxCurve& GetCurve() const { return curve; }
    // range.x at most range.y − 0.001.
    void CheckConsistency();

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
