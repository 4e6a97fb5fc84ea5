/*
 * Keeps the distance falloff curve of the input lights: 16 unevenly spaced samples, given a
 * default shape on construction and read back by linear interpolation.
 */
#include "Platform/GIKit/EnlightenLights.h"

namespace Enlighten
{
// Denser near the light, where the falloff changes fastest.
const float InputLightFalloffTable::g_TableSampleIndices[kTableSize] = {
    0.0f, 0.02f, 0.05f, 0.1f, 0.15f, 0.2f, 0.25f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.95f, 1.0f,
};

InputLightFalloffTable::InputLightFalloffTable()
{
    // Inverse-square-like default; the engine overwrites entries 0 to 14.
    for (int i = 0; i < kTableSize; ++i)
    {
        const float d = g_TableSampleIndices[i];
        m_Table[i] = 1.0f / (1.0f + 25.0f * d * d);
    }
    // The formula would leave 1/26 here; zero makes the light end at its range without a step.
    m_Table[kTableSize - 1] = 0.0f;
}

float InputLightFalloffTable::Evaluate(float d) const
{
    // Written as a negation so that NaN also becomes 0.
    if (!(d >= 0.0f))
        d = 0.0f;
    if (d >= 1.0f)
        return m_Table[kTableSize - 1];
    // For d = 0.12 the loop stops at i = 4, and t = 0.02 / 0.05 = 0.4.
    for (int i = 1; i < kTableSize; ++i)
    {
        const float x1 = g_TableSampleIndices[i];
        if (d <= x1)
        {
            const float x0 = g_TableSampleIndices[i - 1];
            const float t = (d - x0) / (x1 - x0);
            return m_Table[i - 1] + (m_Table[i] - m_Table[i - 1]) * t;
        }
    }
    return m_Table[kTableSize - 1];
}
}
