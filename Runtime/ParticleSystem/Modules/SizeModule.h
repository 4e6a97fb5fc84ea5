#pragma once

// Size over lifetime: scales each particle's draw-time size by a curve of its normalised age.
#include <cstdint>

#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/ParticleSystem/ParticleSystemCurves.h"

class ParticleSystemParticles;

class SizeModule : public ParticleSystemModule
{
public:
    static const uint32_t kRandomSeedOffset = 0u - 1926462415u;

    SizeModule() : ParticleSystemModule(false) {}

    // sizes[i] for from <= i < to multiplied by max(0, curve value).
    void Update(const ParticleSystemParticles& particles, float* sizes, unsigned long fromIndex,
                unsigned long toIndex) const;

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
