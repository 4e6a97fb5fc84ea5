#pragma once

// Colour by speed: tints the per-draw colours by the gradient at each particle's speed mapped through a range.
#include "Runtime/Math/Vector2.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/ParticleSystem/ParticleSystemGradients.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"

class ParticleSystemParticles;

class ColorBySpeedModule : public ParticleSystemModule
{
public:
    static const uint32_t kRandomSeedOffset = 1089181156u;

    ColorBySpeedModule();

    void Update(const ParticleSystemParticles& particles, ColorRGBA32* colors, unsigned long fromIndex,
                unsigned long toIndex);
    // Keeps range.x at least 0.001 below range.y.
    void CheckConsistency();

    static const char* GetTypeString() { return "ColorBySpeedModule"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        ParticleSystemModule::Transfer(transfer);
        transfer.Transfer(gradient, "gradient");
        transfer.Transfer(range, "range", kCompactNodeFlag);
    }

    MinMaxGradient gradient;
    Vector2f range; // speeds, in units per second, that map to gradient times 0 and 1
};
