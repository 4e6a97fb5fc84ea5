#pragma once

// Stand-in until sub-emitter dispatch is built: the records the particle system's state holds for it.
#include <cstdint>

#include "Runtime/Math/Vector3.h"
#include "Runtime/ParticleSystem/Modules/EmissionModule.h"

class ParticleSystem;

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
