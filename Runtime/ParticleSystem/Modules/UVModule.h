#pragma once

// Stand-in until the texture-sheet module is built: its tile counts and stored form.
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/Utilities/StandInTrace.h"


class ParticleSystemParticles;

class UVModule : public ParticleSystemModule
{
public:
    UVModule() : ParticleSystemModule(false), tilesX(1), tilesY(1) {}

    // Stand-in: records the call, changes nothing.
    void Update(const ParticleSystemParticles&, float*, unsigned long, unsigned long) const
    {
        standin::Trace("UVModule::Update");
    }

    void GetNumTiles(int& x, int& y) const
    {
        x = tilesX;
        y = tilesY;
    }
    void CheckConsistency() {}

    static const char* GetTypeString() { return "UVModule"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        ParticleSystemModule::Transfer(transfer);
        transfer.Transfer(tilesX, "tilesX");
        transfer.Transfer(tilesY, "tilesY");
    }

    int tilesX, tilesY;
};
