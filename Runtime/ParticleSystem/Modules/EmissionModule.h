#pragma once

// How many particles an emitter owes for an interval of its cycle: a rate over time or distance, plus up to four
// bursts, with the fraction of a particle carried from one interval to the next.
#include <cstdint>

#include "Runtime/Math/Vector3.h"

#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/ParticleSystem/ParticleSystemCurves.h"

enum ParticleSystemEmissionType
{
    kEmissionTypeTime = 0,
    kEmissionTypeDistance = 1
};

// The part of the emission settings that sub-emitters copy.
struct ParticleSystemEmissionData
{
    enum
    {
        kMaxNumBursts = 4
    };

    int type;
    MinMaxCurve rate;
    float burstTime[kMaxNumBursts];
    uint16_t burstParticleCount[kMaxNumBursts];
    uint8_t burstCount;
};

// The fraction of a particle an emitter carries from one interval to the next.
struct ParticleSystemEmissionState
{
    float spacing;
    float accumulator;

    ParticleSystemEmissionState() : spacing(0.0f), accumulator(0.0f) {}
    void Clear()
    {
        spacing = 0.0f;
        accumulator = 0.0f;
    }
};

class EmissionModule : public ParticleSystemModule
{
public:
    EmissionModule();

    // A negative rate scalar becomes 0 (curves rebuilt); the bursts in use start at time 0 or later.
    void CheckConsistency();

    // Particles owed for the cycle interval fromT..toT lasting dt; amount includes the bursts, numContinuous does
    // not. The carry-over in es is updated.
    static void Emit(ParticleSystemEmissionState& es, unsigned long& amount, unsigned long& numContinuous,
                     const ParticleSystemEmissionData& data, Vector3f velocity, float fromT, float toT, float dt,
                     float length);

    const ParticleSystemEmissionData& GetEmissionDataRef() const { return m_EmissionData; }
    ParticleSystemEmissionData& GetEmissionData() { return m_EmissionData; }

    static const char* GetTypeString() { return "EmissionModule"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kCountNames[] = {"cnt0", "cnt1", "cnt2", "cnt3"};
        static const char* const kTimeNames[] = {"time0", "time1", "time2", "time3"};
        ParticleSystemModule::Transfer(transfer);
        transfer.Transfer(m_EmissionData.type, "m_Type");
        transfer.Transfer(m_EmissionData.rate, "rate");
        for (int i = 0; i < ParticleSystemEmissionData::kMaxNumBursts; ++i)
            transfer.Transfer(m_EmissionData.burstParticleCount[i], kCountNames[i]);
        for (int i = 0; i < ParticleSystemEmissionData::kMaxNumBursts; ++i)
            transfer.Transfer(m_EmissionData.burstTime[i], kTimeNames[i]);
        transfer.Transfer(m_EmissionData.burstCount, "m_BurstCount");
        transfer.Align();
        // Only four burst slots exist.
        if (transfer.IsReading() && m_EmissionData.burstCount > ParticleSystemEmissionData::kMaxNumBursts)
            m_EmissionData.burstCount = ParticleSystemEmissionData::kMaxNumBursts;
    }

private:
    ParticleSystemEmissionData m_EmissionData;
};
