#pragma once

// The kit's input lights and their shared distance falloff table.
#include "Platform/GIKit/GeoBase.h"

namespace Enlighten
{
// 16 samples of the light's falloff over the normalised distance.
class InputLightFalloffTable
{
public:
    enum { kTableSize = 16 };

    // Normalised distances of the samples (entry i stands for the distance g_TableSampleIndices[i]).
    static const float g_TableSampleIndices[kTableSize];

    InputLightFalloffTable();

    // The falloff at a normalised distance in [0, 1]: linear between the samples, 0 beyond the last.
    float Evaluate(float normalisedDistance) const;

    float m_Table[kTableSize];
};

// Kit light types.
enum { kInputLightSpot = 0, kInputLightPoint = 1, kInputLightDirectional = 2 };

// One input light; zero-initialisable. Fields in the order the engine writes them.
struct InputLight
{
    Geo::u32 m_Type;           // kInputLight*, all bits set for none
    Geo::u8 m_Enabled;         // the byte after the type word
    Geo::u8 m_Padding[3];
    float m_Position[4];       // x, y, z, 1
    float m_Direction[4];      // the light's forward axis, w 0
    float m_Color[4];          // linear r, g, b; alpha × intensity × bounce
    Geo::u32 m_Reserved;       // zero
    float m_Range;
    float m_SpotOuterAngle;    // radians
    float m_SpotInnerAngle;    // radians
    const InputLightFalloffTable* m_FalloffTable;
};
}
