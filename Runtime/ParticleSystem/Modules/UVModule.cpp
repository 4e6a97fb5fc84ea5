/*
 * Writes each particle's position on a tiled texture sheet as a fraction, with rows following one
 * another. The frame curve, read at the particle's age, is multiplied by cycles and wrapped; the
 * result spans either the whole sheet or one row, which is fixed or picked per particle. Update
 * overwrites sheetPositions and relies on the limits that CheckConsistency sets, such as tile
 * counts of at least 1.
 */
#include "Runtime/ParticleSystem/Modules/UVModule.h"

#include <cmath>

#include "Runtime/ParticleSystem/Modules/ModuleCurveValues.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/Utilities/TestProbe.h"

namespace uvmodule
{
inline float Frac(float v)
{
    // Rounding down keeps negative input in range too: -0.25 gives 0.75. A whole number gives 0,
    // so a frame value of 1 with one cycle wraps to the start.
    return v - std::floor(v);
}

// The frame value in a loop mode; state 3 always takes the first-key constants.
template<ParticleSystemCurveEvalMode mode>
inline float FrameValue(const MinMaxCurve& curve, float t, float r)
{
    // The first two modes ignore r; both remaining modes share the general evaluation.
    if constexpr (mode == kEMScalar)
        return curve.scalar;
    else if constexpr (mode == kEMOptimized)
        return curve.polyCurves.max.Evaluate(t);
    else
        return particlemodules::GeneralValue(curve, t, r);
}

inline float FrameRandom(const ParticleSystemParticles& particles, unsigned long i)
{
    return particlemodules::RandomFloat(particles.randomSeed[i], UVModule::kFrameSeedOffset);
}

inline float ParticleAge(const ParticleSystemParticles& particles, unsigned long i)
{
    return particlemodules::NormalizedAge(particles.startLifetime[i], particles.lifetime[i]);
}

template<ParticleSystemCurveEvalMode mode>
void UpdateWholeSheetTpl(float cycles, const MinMaxCurve& curve, const ParticleSystemParticles& particles,
                         float* sheetPositions, unsigned long fromIndex, unsigned long toIndex)
{
    for (unsigned long i = fromIndex; i < toIndex; ++i)
    {
        const float f = FrameValue<mode>(curve, ParticleAge(particles, i), FrameRandom(particles, i));
        sheetPositions[i] = Frac(cycles * f);
    }
}
}

void UVModule::Update(const ParticleSystemParticles& particles, float* sheetPositions, unsigned long fromIndex,
                      unsigned long toIndex) const
{
    testprobe::Trace("UVModule::Update");
    const MinMaxCurve& curve = frameOverTime;
    if (animationType == kSingleRow)
    {
        // Multiplied in float so that large tile counts cannot overflow.
        const float rows = (float)tilesY;
        // The height of one row as a fraction of the sheet, 1 / rows. With 4 by 4 tiles and
        // rowIndex 2, h is 0.25 and fixedStart is 0.25 * floor(4 * 0.5) = 0.5.
        const float h = (float)tilesX * (1.0f / ((float)tilesX * rows));
        const float fixedStart = h * std::floor(rows * (h * (float)rowIndex));
        for (unsigned long i = fromIndex; i < toIndex; ++i)
        {
            const float f =
                particlemodules::GeneralValue(curve, uvmodule::ParticleAge(particles, i), uvmodule::FrameRandom(particles, i));
            const float p = uvmodule::Frac(cycles * f);
            float s = fixedStart;
            if (randomRow)
            {
                // The row uses its own seed offset, apart from the one for the frame value. It
                // depends on the seed and not on age, so a particle stays in its row while its
                // seed is unchanged.
                const float q = particlemodules::RandomFloat(particles.randomSeed[i], kRowSeedOffset);
                // q can be exactly 1: keep the row on the sheet.
                float row = std::floor(rows * q);
                if (row > rows - 1.0f)
                    row = rows - 1.0f;
                s = h * row;
            }
            // Both forms blend from s to s + h by p, with the operands in a different order. For s
            // = 0.5, h = 0.25 and p = 0.5 the position is 0.625.
            sheetPositions[i] = randomRow ? s * (1.0f - p) + p * (h + s) : (s + h) * p + s * (1.0f - p);
        }
        return;
    }

    switch (particlemodules::ChooseEvalMode(curve))
    {
    case kEMScalar:
        uvmodule::UpdateWholeSheetTpl<kEMScalar>(cycles, curve, particles, sheetPositions, fromIndex, toIndex);
        break;
    case kEMOptimized:
        uvmodule::UpdateWholeSheetTpl<kEMOptimized>(cycles, curve, particles, sheetPositions, fromIndex, toIndex);
        break;
    case kEMOptimizedMinMax:
        uvmodule::UpdateWholeSheetTpl<kEMOptimizedMinMax>(cycles, curve, particles, sheetPositions, fromIndex,
                                                          toIndex);
        break;
    default:
        uvmodule::UpdateWholeSheetTpl<kEMSlow>(cycles, curve, particles, sheetPositions, fromIndex, toIndex);
        break;
    }
}

void UVModule::CheckConsistency()
{
    if (animationType < 0)
        animationType = 0;
    if (animationType > 1)
        animationType = 1;
    if (tilesX < 1)
        tilesX = 1;
    if (tilesY < 1)
        tilesY = 1;
    cycles = std::trunc(cycles);
    // The negated test also catches NaN. Cycles end up whole and at least 1: 2.9 becomes 2, while
    // 1.9 and -3 become 1.
    if (!(cycles >= 2.0f))
        cycles = 1.0f;
    // Needs tilesY already raised to at least 1, so that the upper limit is never below 0.
    if (rowIndex > tilesY - 1)
        rowIndex = tilesY - 1;
    if (rowIndex < 0)
        rowIndex = 0;
    float& scalar = frameOverTime.scalar;
    if (scalar < 0.0f)
        scalar = 0.0f;
    if (scalar > 1.0f)
        scalar = 1.0f;
    // Comes after the clamping, so that the rebuild starts from the limited scalar.
    frameOverTime.RebuildOptimizedCurves();
}
