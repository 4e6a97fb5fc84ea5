/*
 * Looks up the systems referenced as sub-emitters and lets particles emit through the birth ones.
 * The lookup methods list their references in stored order and share one helper that packs those
 * that resolve into the caller's buffer. Update pairs birth sub-emitters with particles and hands
 * each pair inside its emission window to RecordEmit, along with that pair's accumulator.
 */
#include "Runtime/ParticleSystem/Modules/SubModule.h"

#include <algorithm>

#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/ParticleSystem/ParticleSystemSubEmitters.h"
#include "Runtime/Utilities/TestProbe.h"

namespace
{
int CollectSet(const PPtr<ParticleSystem>* references, int count, ParticleSystem** out)
{
    int found = 0;
    for (int i = 0; i < count; ++i)
    {
        // References that resolve to null leave no gap, so a position in out is not a slot number:
        // with only the second of two set, it lands in out[0] and the result is 1.
        if (ParticleSystem* system = references[i].Resolve())
            out[found++] = system;
    }
    return found;
}
}

int SubModule::GetSubEmitterPtrsBirth(ParticleSystem** out) const
{
    const PPtr<ParticleSystem> references[] = {subEmitterBirth, subEmitterBirth1};
    return CollectSet(references, 2, out);
}

int SubModule::GetSubEmitterPtrsCollision(ParticleSystem** out) const
{
    const PPtr<ParticleSystem> references[] = {subEmitterCollision, subEmitterCollision1};
    return CollectSet(references, 2, out);
}

int SubModule::GetSubEmitterPtrsDeath(ParticleSystem** out) const
{
    const PPtr<ParticleSystem> references[] = {subEmitterDeath, subEmitterDeath1};
    return CollectSet(references, 2, out);
}

int SubModule::GetSubEmitterPtrs(ParticleSystem** out) const
{
    const PPtr<ParticleSystem> references[] = {subEmitterBirth,     subEmitterBirth1, subEmitterCollision,
                                               subEmitterCollision1, subEmitterDeath,  subEmitterDeath1};
    // CollectSet writes only the entries it finds, so the rest of the buffer has to be nulled
    // first.
    std::fill(out, out + kMaxSubEmitters, nullptr);
    return CollectSet(references, 6, out);
}

int SubModule::GetSubEmitterTypeCount(ParticleSystemSubType type) const
{
    ParticleSystem* systems[kMaxSubEmittersPerType];
    switch (type)
    {
    case kParticleSystemSubTypeBirth:
        return GetSubEmitterPtrsBirth(systems);
    case kParticleSystemSubTypeCollision:
        return GetSubEmitterPtrsCollision(systems);
    case kParticleSystemSubTypeDeath:
        return GetSubEmitterPtrsDeath(systems);
    default:
        return 0;
    }
}

void SubModule::Update(const ParticleSystemReadOnlyState& roState, ParticleSystemState& state,
                       ParticleSystemParticles& particles, unsigned long fromIndex, unsigned long toIndex,
                       float dt) const
{
    testprobe::Trace("SubModule::Update");
    // Each birth sub-emitter owns one accumulator column of the particles.
    const int count = std::min(state.numSubEmittersBirth, particles.numEmitAccumulators);
    for (int i = 0; i < count; ++i)
    {
        const ParticleSystemSubEmitterData& data = state.subEmittersBirth[i];
        for (unsigned long j = fromIndex; j < toIndex; ++j)
        {
            // The age one step back, at least 0, less the start delay. Start lifetime 5, lifetime
            // 3, dt 0.5 and delay 1 give 0.5. The window below is half open: a equal to the
            // duration emits nothing.
            const float a = std::max(particles.startLifetime[j] - particles.lifetime[j] - dt, 0.0f) - data.startDelay;
            if (a >= 0.0f && a < data.duration)
            {
                ParticleSystemEmissionState es;
                es.accumulator = particles.emitAccumulator[i][j];
                RecordEmit(es, data, roState, state, particles, kParticleSystemSubTypeBirth, i, j, a, dt,
                           data.duration);
                // Stored per pair, so that the next step resumes from the value left here; the
                // rest of es starts anew each time.
                particles.emitAccumulator[i][j] = es.accumulator;
            }
        }
    }
}
