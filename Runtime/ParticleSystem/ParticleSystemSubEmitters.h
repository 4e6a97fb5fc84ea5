#pragma once

// Stand-in until sub-emitter dispatch is built: the records the particle system's state holds for it.
#include <cstdint>

#include "Runtime/Math/Vector3.h"
#include <vector>

#include "Runtime/ParticleSystem/Modules/EmissionModule.h"
#include "Runtime/ParticleSystem/Modules/SubModule.h"

class ParticleSystem;
class ParticleSystemParticles;
struct ParticleSystemReadOnlyState;
struct ParticleSystemState;

// One sub-emitter of one event type, copied every frame.
struct ParticleSystemSubEmitterData
{
    ParticleSystemEmissionData emissionData;
    float startDelay;
    float duration;
    ParticleSystem* emitter;
};

// One emission recorded while the parent updates, played back on the main thread.
struct SubEmitterEmitCommand
{
    ParticleSystemEmissionState emissionState;
    Vector3f position;
    Vector3f velocity;
    int32_t subEmitterType;
    int32_t subEmitterIndex;
    uint32_t particlesToEmit;
    uint32_t numContinuous;
    float deltaTime;
    float parentT;
    float timeAlive;
};

// Stand-in until sub-emitter dispatch is built: records its arguments in RecordedSubEmits() and emits nothing.
void RecordEmit(ParticleSystemEmissionState& es, const ParticleSystemSubEmitterData& data,
                const ParticleSystemReadOnlyState& roState, ParticleSystemState& state,
                ParticleSystemParticles& particles, ParticleSystemSubType type, int subEmitterIndex,
                size_t particleIndex, float t, float dt, float length);

namespace standin
{
struct RecordedSubEmit
{
    float accumulator; // the emission state's accumulator as passed in
    const ParticleSystemSubEmitterData* data;
    ParticleSystemSubType type;
    int subEmitterIndex;
    size_t particleIndex;
    float t, dt, length;
};

// The calls of the RecordEmit stand-in, in order; tests clear it. Main thread only.
std::vector<RecordedSubEmit>& RecordedSubEmits();
// Added to the emission state's accumulator by each call, so that callers' write-back shows (0 by default).
float& RecordEmitAccumulatorStep();
}
