#include "Runtime/ParticleSystem/Modules/EmissionModule.h"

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
    // Only four burst slots exist.
    if (m_EmissionData.burstCount > ParticleSystemEmissionData::kMaxNumBursts)
        m_EmissionData.burstCount = ParticleSystemEmissionData::kMaxNumBursts;
    for (int i = 0; i < m_EmissionData.burstCount; ++i)
        m_EmissionData.burstTime[i] = m_EmissionData.burstTime[i] > 0.0f ? m_EmissionData.burstTime[i] : 0.0f;
}
