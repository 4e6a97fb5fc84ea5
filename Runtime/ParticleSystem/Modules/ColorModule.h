#pragma once

// Colour over lifetime: tints the per-draw colours by the gradient at each particle's normalised age.
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/ParticleSystem/ParticleSystemGradients.h"

class ParticleSystemParticles;

class ColorModule : public ParticleSystemModule
{
public:
    // Added to a particle's seed for its random fraction, so that each module draws its own.
    static const uint32_t kRandomSeedOffset = 1494990940u;

    ColorModule();

    // colors[i] for fromIndex <= i < toIndex multiplied by the module's colour; the particles are not changed.
    void Update(const ParticleSystemParticles& particles, ColorRGBA32* colors, unsigned long fromIndex,
                unsigned long toIndex);

    static const char* GetTypeString() { return "ColorModule"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        ParticleSystemModule::Transfer(transfer);
        transfer.Transfer(gradient, "gradient");
    }

    MinMaxGradient gradient;
};
