#pragma once

// Stand-in until the texture-sheet module is built: its tile counts and stored form.
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"

class UVModule : public ParticleSystemModule
{
public:
    UVModule() : ParticleSystemModule(false), tilesX(1), tilesY(1) {}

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
