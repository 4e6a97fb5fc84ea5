#include "Runtime/ParticleSystem/Modules/EmissionModule.h"

#include <algorithm>
#include <cmath>

namespace
{
// Amounts saturate here: far above any particle limit, and count + amount cannot overflow.
const unsigned long kMaxEmitAmount = 0xFFFFFFFFul;
// Every float below this converts to an integer of at most kMaxEmitAmount.
const float kMaxConvertibleSum = 4294967296.0f;

// The rate at normalised time x with the random number fixed at 1, never negative (NaN stays NaN).
float PositiveRate(const MinMaxCurve& rate, float x)
{
    const float value = rate.Evaluate(x, 1.0f);
    return value < 0.0f ? 0.0f : value;
}
}

EmissionModule::EmissionModule() : ParticleSystemModule(true)
{
    m_EmissionData.type = kEmissionTypeTime;
    for (int i = 0; i < ParticleSystemEmissionData::kMaxNumBursts; ++i)
    {
        m_EmissionData.burstTime[i] = 0.0f;
        m_EmissionData.burstParticleCount[i] = 30;
    }
    m_EmissionData.burstCount = 0;
}

void EmissionModule::CheckConsistency()
{
    MinMaxCurve& rate = m_EmissionData.rate;
    rate.scalar = rate.scalar > 0.0f ? rate.scalar : 0.0f;
    BuildCurves(rate.polyCurves, rate.animationCurves, rate.scalar, rate.minMaxState);
    const int burstCount = std::min<int>(m_EmissionData.burstCount, ParticleSystemEmissionData::kMaxNumBursts);
    for (int i = 0; i < burstCount; ++i)
        m_EmissionData.burstTime[i] = m_EmissionData.burstTime[i] > 0.0f ? m_EmissionData.burstTime[i] : 0.0f;
}

void EmissionModule::Emit(ParticleSystemEmissionState& es, unsigned long& amount, unsigned long& numContinuous,
                          const ParticleSystemEmissionData& data, Vector3f velocity, float fromT, float toT, float dt,
                          float length)
{
    const bool timeEmission = data.type == kEmissionTypeTime;
    float h = std::max(toT, 0.0f);
    const float c = std::max(fromT, 0.0f);
    const bool wrapped = timeEmission && h < c;

    float e;
    if (!timeEmission)
        e = Magnitude(velocity) * (PositiveRate(data.rate, toT / length) * dt);
    else if (wrapped)
        e = h * PositiveRate(data.rate, h / length) + (length - c) * PositiveRate(data.rate, 1.0f);
    else
        e = (h - c) * PositiveRate(data.rate, h / length);
    // A NaN rate owes nothing.
    if (!(e >= 0.0f))
        e = 0.0f;

    es.spacing = e >= 0.0001f ? 1.0f / e : 1.0f;
    const float sum = e + es.accumulator;
    if (sum < kMaxConvertibleSum)
    {
        amount = (unsigned long)sum;
        es.accumulator = sum - (float)amount;
    }
    else
    {
        // Past the integer range the conversion saturates; only the fraction is carried.
        amount = kMaxEmitAmount;
        es.accumulator = std::isfinite(sum) ? sum - std::floor(sum) : 0.0f;
    }
    numContinuous = amount;

    if (!timeEmission)
        return;
    const int burstCount = std::min<int>(data.burstCount, ParticleSystemEmissionData::kMaxNumBursts);
    if (wrapped)
    {
        for (int i = 0; i < burstCount; ++i)
            if (data.burstTime[i] >= 0.0f && data.burstTime[i] < h)
                amount += data.burstParticleCount[i];
        h = length + 0.0001f;
    }
    for (int i = 0; i < burstCount; ++i)
        if (data.burstTime[i] >= c && data.burstTime[i] < h)
            amount += data.burstParticleCount[i];
}
