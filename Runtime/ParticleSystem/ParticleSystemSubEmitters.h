#pragma once

// Sub-emitter dispatch: the per-frame copies of the sub-emitters' emission settings, the emission of one parent
// particle, the commands recorded while the parent runs as a job and their playback on the main thread.
#include <cstdint>

#include "Runtime/Math/Vector3.h"
#include "Runtime/ParticleSystem/Modules/EmissionModule.h"
#include "Runtime/ParticleSystem/Modules/SubModule.h"

class ParticleSystem;
class ParticleSystemParticles;
struct ParticleSystemReadOnlyState;
struct ParticleSystemState;

enum ParticleSystemEmitMode
{
    kParticleSystemEmitModeMain = 0,
    kParticleSystemEmitModeStaging = 1
};

// One sub-emitter of one event type, copied every frame.
struct ParticleSystemSubEmitterData
{
    ParticleSystemEmissionData emissionData;
    float startDelay;
    float duration; // the sub-emitter's length, or the largest float when it loops
    ParticleSystem* emitter;
};

// One emission recorded while the parent updates, played back on the main thread.
struct SubEmitterEmitCommand
{
    ParticleSystemEmissionState emissionState;
    Vector3f position; // world space
    Vector3f velocity; // world space, animated velocity included
    int32_t subEmitterType;
    int32_t subEmitterIndex;
    uint32_t particlesToEmit;
    uint32_t numContinuous;
    float deltaTime;
    float parentT;
    float timeAlive; // seconds waited since recorded
};

// Rebuilds the state's three record arrays from the sub module (nothing when it is disabled) and marks the
// sub-emitter systems; returns the number of records.
int SetupSubEmitters(ParticleSystem& system, ParticleSystemState& state);
// The emission of sub-emitter `subEmitterIndex` of `type` at particle `particleIndex` over t..t + dt of its
// timeline: recorded in the command buffer when the state defers sub-emits (dropped when full), else emitted into
// the sub-emitter's staging buffer at once.
void RecordEmit(ParticleSystemEmissionState& es, const ParticleSystemSubEmitterData& data,
                const ParticleSystemReadOnlyState& roState, ParticleSystemState& state,
                ParticleSystemParticles& particles, ParticleSystemSubType type, int subEmitterIndex,
                unsigned long particleIndex, float t, float dt, float length);
// World-space position and total velocity of particle i.
void CalculatePositionAndVelocity(Vector3f& position, Vector3f& velocity, const ParticleSystemReadOnlyState& roState,
                                  const ParticleSystemState& state, const ParticleSystemParticles& particles,
                                  unsigned long i);
// Emits every recorded command into the sub-emitters the sub module names now, then empties the buffer.
void PlaybackSubEmitterCommandBuffer(const ParticleSystem& system, ParticleSystemState& state, bool);
// A bound for the commands one sub-emitter may need in the coming frame of dt.
int CalculateMaximumSubEmitterEmitCount(ParticleSystem& system, ParticleSystemState& state, float dt,
                                        bool fixedTimeStep);
