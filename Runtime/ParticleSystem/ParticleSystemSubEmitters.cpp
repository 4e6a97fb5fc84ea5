/*
 * Turns events of a parent system's particles into emission in other systems. SetupSubEmitters
 * fills the state with one record per target for birth, collision and death, and marks the targets
 * as driven from outside. RecordEmit then works out how much a particle's event emits and either
 * starts the particles at once in the target's staging buffer or, when emission is deferred,
 * appends a command to the state's buffer. PlaybackSubEmitterCommandBuffer later runs those
 * commands into the targets' main buffers and empties the list. A command names its target by type
 * and index, so the sub-emitter lists must not change between recording and playback.
 */
#include "Runtime/ParticleSystem/ParticleSystemSubEmitters.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"

namespace subemitters
{
// Fills a temporary block of records for the systems; null when there are none.
ParticleSystemSubEmitterData* MakeRecords(ParticleSystem* const* systems, int count)
{
    if (count <= 0)
        return nullptr;
    ParticleSystemSubEmitterData* records = static_cast<ParticleSystemSubEmitterData*>(
        KORVA_MALLOC_ALIGNED(kMemTempAlloc, count * sizeof(ParticleSystemSubEmitterData), 16));
    // Nothing has been written to the targets yet, so a failed allocation leaves them unmarked.
    if (records == nullptr)
        return nullptr;
    for (int i = 0; i < count; ++i)
    {
        ParticleSystem& target = *systems[i];
        const ParticleSystemReadOnlyState& ro = target.GetReadOnlyState();
        ParticleSystemSubEmitterData* record = new (&records[i]) ParticleSystemSubEmitterData();
        record->emissionData = target.GetEmissionModule().GetEmissionDataRef();
        record->startDelay = ro.startDelay;
        // A looping target has no end, so its duration becomes the largest float.
        record->duration = ro.looping ? FLT_MAX : ro.lengthInSec;
        record->emitter = &target;
        // Driven by this system only: it never emits by itself.
        ParticleSystemState& targetState = target.GetState();
        targetState.emissionStopped = true;
        targetState.proceduralBlocked = true;
        targetState.isSubEmitter = true;
    }
    return records;
}
}

int SetupSubEmitters(ParticleSystem& system, ParticleSystemState& state)
{
    const SubModule& sub = system.GetSubModule();
    // With the module disabled the state's record pointers and counts are left as they were, and
    // only the return value reports 0.
    if (!sub.GetEnabled())
        return 0;
    ParticleSystem* systems[SubModule::kMaxSubEmittersPerType];
    int count = sub.GetSubEmitterPtrsBirth(systems);
    state.subEmittersBirth = subemitters::MakeRecords(systems, count);
    // The count is taken from the block, not from the list, so a failed allocation gives a count
    // of 0 and no loop runs over a null pointer. The systems array can be reused for the next type
    // because the records keep their own pointers to the targets.
    state.numSubEmittersBirth = state.subEmittersBirth != nullptr ? count : 0;
    count = sub.GetSubEmitterPtrsCollision(systems);
    state.subEmittersCollision = subemitters::MakeRecords(systems, count);
    state.numSubEmittersCollision = state.subEmittersCollision != nullptr ? count : 0;
    count = sub.GetSubEmitterPtrsDeath(systems);
    state.subEmittersDeath = subemitters::MakeRecords(systems, count);
    state.numSubEmittersDeath = state.subEmittersDeath != nullptr ? count : 0;
    return state.numSubEmittersBirth + state.numSubEmittersCollision + state.numSubEmittersDeath;
}

void CalculatePositionAndVelocity(Vector3f& position, Vector3f& velocity, const ParticleSystemReadOnlyState& roState,
                                  const ParticleSystemState& state, const ParticleSystemParticles& particles,
                                  unsigned long i)
{
    position = particles.position[i];
    // The animated velocity is held apart from the simulated one, and only their sum is the real
    // motion. The results are in world space in both cases, as the commands require.
    velocity = particles.velocity[i] + particles.animatedVelocity[i];
    if (roState.moveWithTransform)
    {
        position = state.localToWorld.MultiplyPoint3(position);
        velocity = state.localToWorld.MultiplyVector3(velocity);
    }
}

void RecordEmit(ParticleSystemEmissionState& es, const ParticleSystemSubEmitterData& data,
                const ParticleSystemReadOnlyState& roState, ParticleSystemState& state,
                ParticleSystemParticles& particles, ParticleSystemSubType type, int subEmitterIndex,
                unsigned long particleIndex, float t, float dt, float length)
{
    Vector3f position, velocity;
    CalculatePositionAndVelocity(position, velocity, roState, state, particles, particleIndex);
    // The interval must not run past length: t = 0.95 with dt = 0.1 and length 1 ends at 1.
    const float toT = std::min(t + dt, length);
    unsigned long amount = 0, numContinuous = 0;
    EmissionModule::Emit(es, amount, numContinuous, data.emissionData, velocity, t, toT, dt, length);
    // es has already been advanced at this point, so fractions of a particle add up over calls
    // that emit nothing.
    if (amount == 0)
        return;

    SubEmitterEmitCommand command;
    // Copied after the emission call, so the target starts its particles with the carry that
    // belongs to these counts.
    command.emissionState = es;
    command.position = position;
    command.velocity = velocity;
    command.subEmitterType = (int32_t)type;
    command.subEmitterIndex = subEmitterIndex;
    command.particlesToEmit = (uint32_t)amount;
    command.numContinuous = (uint32_t)numContinuous;
    command.deltaTime = dt;
    command.parentT = t;
    command.timeAlive = 0.0f;
    if (state.deferSubEmits)
    {
        // Commands beyond the buffer's capacity are dropped without a message, and since es has
        // advanced, their particles are not emitted later either.
        if (state.subEmitterCommands != nullptr && state.numSubEmitterCommands < state.maxSubEmitterCommands)
            state.subEmitterCommands[state.numSubEmitterCommands++] = command;
        return;
    }
    // Emission at once goes to the target's staging buffer, whereas played-back commands write to
    // its main buffer.
    if (data.emitter != nullptr)
        ParticleSystem::Emit(*data.emitter, command, kParticleSystemEmitModeStaging);
}

void PlaybackSubEmitterCommandBuffer(const ParticleSystem& system, ParticleSystemState& state, bool)
{
    const SubModule& sub = system.GetSubModule();
    ParticleSystem* systems[3][SubModule::kMaxSubEmittersPerType] = {};
    int counts[3];
    counts[kParticleSystemSubTypeBirth] = sub.GetSubEmitterPtrsBirth(systems[kParticleSystemSubTypeBirth]);
    counts[kParticleSystemSubTypeCollision] = sub.GetSubEmitterPtrsCollision(systems[kParticleSystemSubTypeCollision]);
    counts[kParticleSystemSubTypeDeath] = sub.GetSubEmitterPtrsDeath(systems[kParticleSystemSubTypeDeath]);
    for (int i = 0; i < state.numSubEmitterCommands; ++i)
    {
        const SubEmitterEmitCommand& command = state.subEmitterCommands[i];
        const int type = command.subEmitterType;
        // A command is skipped if its type or index does not fit the lists as they are now, which
        // covers a list that became shorter after recording. Empty slots are skipped below.
        if (type < 0 || type > 2 || command.subEmitterIndex < 0 || command.subEmitterIndex >= counts[type])
            continue;
        if (ParticleSystem* target = systems[type][command.subEmitterIndex])
            ParticleSystem::Emit(*target, command, kParticleSystemEmitModeMain);
    }
    // Only the count is reset: the buffer stays allocated for new commands, and a second playback
    // does not emit the old ones again.
    state.numSubEmitterCommands = 0;
}

int CalculateMaximumSubEmitterEmitCount(ParticleSystem& system, ParticleSystemState& state, float dt,
                                        bool fixedTimeStep)
{
    const ParticleSystemReadOnlyState& ro = system.GetReadOnlyState();
    const float step = ParticleSystem::GetTimeStep(dt, fixedTimeStep);
    unsigned long n = system.GetParticleCount();
    // No full step fits into dt, so the present particles plus a margin of 5 are enough.
    if (step > dt)
        return (int)std::min<unsigned long>(n + 5, 0x7FFFFFFF);
    // A step of no length would never end the loop.
    if (!(step > 0.0f))
        return (int)std::min<unsigned long>(n + 5, 0x7FFFFFFF);

    const EmissionModule& emission = system.GetEmissionModule();
    // A local emission state, so this forecast does not disturb the carry of the real emission.
    ParticleSystemEmissionState es;
    float prev = state.cycleTime;
    float remaining = dt;
    double total = 0.0;
    while (remaining >= step)
    {
        remaining -= step;
        float end = prev + (dt - remaining);
        float length;
        if (ro.looping)
        {
            end = std::fmod(end, ro.lengthInSec);
            length = step;
        }
        else
        {
            end = std::min(end, ro.lengthInSec);
            length = end - prev;
        }
        if (emission.GetEnabled())
        {
            unsigned long amount = 0, numContinuous = 0;
            EmissionModule::Emit(es, amount, numContinuous, emission.GetEmissionDataRef(), state.emitterVelocity,
                                 prev, end, length, ro.lengthInSec);
            n += amount;
        }
        // Each step may emit for each particle alive, so the running count is added once per step.
        // With 10 particles, no emission, dt = 0.05 and a step of 0.02, two steps give 20, and the
        // result is 20 + 5 + 10 = 35; the last 10 cover the remainder of dt. The sum is a double
        // so that it can be clamped to the int range at the end instead of overflowing.
        total += (double)n;
        prev = end;
    }
    const double result = total + 5.0 + (double)n;
    return result < 2147483647.0 ? (int)result : 0x7FFFFFFF;
}
