#pragma once

// Texture-sheet animation: writes each particle's position on a sheet of tilesX × tilesY frames, over the whole
// sheet or over one row of it.
#include <cstdint>

#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/ParticleSystem/ParticleSystemCurves.h"

class ParticleSystemParticles;

class UVModule : public ParticleSystemModule
{
public:
    static const uint32_t kFrameSeedOffset = 326370691u;
    static const uint32_t kRowSeedOffset = 0u - 1353703356u;

    enum
    {
        kWholeSheet = 0,
        kSingleRow = 1
    };

    UVModule()
        : ParticleSystemModule(false), tilesX(1), tilesY(1), animationType(kWholeSheet), rowIndex(0), cycles(1.0f),
          randomRow(true)
    {
    }

    // sheetPositions[i] for from <= i < to, each in [0, 1).
    void Update(const ParticleSystemParticles& particles, float* sheetPositions, unsigned long fromIndex,
                unsigned long toIndex) const;

    void GetNumTiles(int& x, int& y) const
    {
        x = tilesX;
        y = tilesY;
    }
    // Clamps the stored values into their ranges and rebuilds the curve with the clamped scalar.
    void CheckConsistency();

    static const char* GetTypeString() { return "UVModule"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        ParticleSystemModule::Transfer(transfer);
        transfer.Transfer(frameOverTime, "frameOverTime");
        transfer.Transfer(tilesX, "tilesX");
        transfer.Transfer(tilesY, "tilesY");
        transfer.Transfer(animationType, "animationType");
        transfer.Transfer(rowIndex, "rowIndex");
        transfer.Transfer(cycles, "cycles");
        transfer.Transfer(randomRow, "randomRow");
        transfer.Align();
    }

    MinMaxCurve frameOverTime;
    int tilesX, tilesY;
    int animationType;
    int rowIndex;
    float cycles;
    bool randomRow;
};
