// The per-frame update of the listed particle systems: main-thread preparation, one job per system, main-thread
// finish; time stepping, the module order of every step, emission and spawning, death and bounds.
#include <algorithm>
#include <cmath>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Math/Random.h"
#include "Runtime/ParticleSystem/Modules/ClampVelocityModule.h"
#include "Runtime/ParticleSystem/Modules/CollisionModule.h"
#include "Runtime/ParticleSystem/Modules/ExternalForcesModule.h"
#include "Runtime/ParticleSystem/Modules/ForceModule.h"
#include "Runtime/ParticleSystem/Modules/RotationModule.h"
#include "Runtime/ParticleSystem/Modules/SizeBySpeedModule.h"
#include "Runtime/ParticleSystem/Modules/SizeModule.h"
#include "Runtime/ParticleSystem/Modules/SubModule.h"
#include "Runtime/ParticleSystem/Modules/UVModule.h"
#include "Runtime/ParticleSystem/Modules/VelocityModule.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"

namespace
{
// BeginUpdateAll starts no work below this frame time and SyncJobs leaves its finish pending.
// Update0 compares against it as well before dividing by dt, so a tiny frame cannot blow up the
// emitter velocity.
const float kMinFrameDeltaTime = 0.0001f;
// Update1 does nothing for a shorter step. The step is also the divisor and the decrement of the
// loop in Update1Incremental, which needs it above zero to end.
const float kMinStep = 0.00001f;
// Cap on a variable step. A scaled frame of 0.1 s is split by GetTimeStep into ceil(0.1 / 0.03) =
// 4 steps of 0.025 s.
const float kMaxStep = 0.03f;
const float kBoundsMarginFactor = 0.71f;
// Added to the particle's seed before the start speed is drawn, so the draw can be repeated from
// the seed alone.
const uint32_t kStartSpeedSeedOffset = 2527743459u;
// Upper limit of the deferred sub-emitter commands of one system in one frame, whatever the
// estimate says.
const int kMaxSubEmitterCommands = 1024;
// Death sub-emitters emit their burst at once, as for a particle of length 1.
const float kDeathEmitDt = 0.0001f;
// Job arrays below this size stay on the stack.
const size_t kMaxStackJobBytes = 2000;

// Without a time manager the result is 0, which the callers treat as a skipped frame.
float CurrentDeltaTime()
{
    TimeManager* timeManager = GetTimeManagerPtr();
    return timeManager != nullptr ? timeManager->GetDeltaTime() : 0.0f;
}

// The result may be null, for a system without a game object among others, so callers check it
// before use.
ParticleSystemRenderer* GetRenderer(const ParticleSystem& system)
{
    Korva::GameObject* gameObject = system.GetGameObjectPtr();
    if (gameObject == nullptr)
        return nullptr;
    return static_cast<ParticleSystemRenderer*>(
        gameObject->QueryComponentImplementation(ClassID(ParticleSystemRenderer)));
}

// Adapts UpdateFunction to the job signature. The system pointer is the whole payload, so
// everything else the job needs must be stored in the system beforehand.
void UpdateFunctionJob(void* userData, unsigned)
{
    ParticleSystem::UpdateFunction(static_cast<ParticleSystem*>(userData));
}

// An array of count jobs: the stack buffer when small enough, else a temporary block.
struct JobArray
{
    // If a Job took 16 bytes this would hold 125 of them. A capacity of 125 already reaches 2000
    // bytes and goes to the temporary block, so the stack buffer is not overrun.
    Job stackJobs[kMaxStackJobBytes / sizeof(Job)];
    Job* jobs;
    int count;

    // The capacity is fixed here and Add does not check it, so it has to cover the largest number
    // of jobs that may be added.
    explicit JobArray(size_t capacity) : jobs(stackJobs), count(0)
    {
        if (capacity * sizeof(Job) >= kMaxStackJobBytes)
            jobs = static_cast<Job*>(KORVA_MALLOC_ALIGNED(kMemTempAlloc, capacity * sizeof(Job), 16));
    }
    // The pointer itself tells the two cases apart: a block is freed only if the constructor
    // replaced the stack buffer.
    ~JobArray()
    {
        if (jobs != stackJobs)
            KORVA_FREE(kMemTempAlloc, jobs);
    }
    void Add(ParticleSystem* system)
    {
        jobs[count].jobFunction = &UpdateFunctionJob;
        jobs[count].userData = system;
        ++count;
    }
    // A copy would keep a pointer into the other object's stack buffer, or free the same block
    // twice.
    JobArray(const JobArray&) = delete;
    JobArray& operator=(const JobArray&) = delete;
};
}

// ---------------------------------------------------------------------------------------------------------------
// The frame

void ParticleSystem::BeginUpdateAll()
{
    // Works in passes over the list: prepare each system with Update0, share out the rays, then
    // schedule. The preparation is finished for the whole list before the first job starts,
    // because setting up sub-emitters also marks other systems, which must not be running yet.
    const float dt = CurrentDeltaTime();
    if (dt < kMinFrameDeltaTime)
        return;

    ParticleSystemManager& manager = gParticleSystemManager;
    dynamic_array<ParticleSystem*>& systems = manager.systems;
    for (size_t i = 0; i < systems.size();)
    {
        ParticleSystem& system = *systems[i];
        Korva::GameObject* gameObject = system.GetGameObjectPtr();
        if (gameObject == nullptr || !gameObject->IsActive())
        {
            // The last system moves into this slot and is visited next.
            system.RemoveFromManager();
            continue;
        }
        // A job must not write into another system while that one may be running its own job.
        // RecordEmit therefore stores commands, and Update2 plays them back on the main thread.
        system.m_State->deferSubEmits = true;
        Update0(system, *system.m_ReadOnlyState, *system.m_State, dt, false);
        ++i;
    }
    // Tells SyncJobs that a finish is owed. It is set even when the list is empty, in which case
    // the finish has nothing to visit.
    manager.jobsScheduled = true;

    // Must come after Update0, which merges staged particles into the counts used here, and before
    // scheduling, since the jobs read m_JobRayBudget.
    AssignRayBudgets();

    // Each system lands in exactly one of the two arrays, but the split is not known yet, so both
    // get room for the full list.
    JobArray collisionJobs(systems.size());
    JobArray updateJobs(systems.size());
    for (ParticleSystem* system : systems)
    {
        // The job receives just the system pointer, so the frame time travels in this field.
        system->m_JobDeltaTime = dt;
        if (system->m_CollisionModule->GetEnabled())
            collisionJobs.Add(system);
        else
            updateJobs.Add(system);
    }
    // Systems with collision form their own group at high priority because this method waits for
    // them before it returns.
    ScheduleDifferentJobsConcurrent(manager.worldCollisionFence, collisionJobs.jobs, collisionJobs.count,
                                    kHighJobPriority);
    // These jobs may still run after the method returns. Their particles and state belong to the
    // jobs until SyncJobs has waited for the fence.
    ScheduleDifferentJobsConcurrent(manager.updateFence, updateJobs.jobs, updateJobs.count, kNormalJobPriority);
    // Collision queries run now, not while scripts change the scene.
    if (manager.worldCollisionFence.HasGroup())
        CompleteFenceInternal(manager.worldCollisionFence);
}

void ParticleSystem::SyncJobs()
{
    // Waits for the jobs and runs Update2 once per scheduled frame. It can be called repeatedly:
    // after a finish the flag stays false until BeginUpdateAll schedules again, and further calls
    // return at once.
    ParticleSystemManager& manager = gParticleSystemManager;
    if (!manager.jobsScheduled)
        return;
    // Update2 reads the recorded commands and frees the caches the jobs use, so the jobs have to
    // be complete first. The collision group was already waited for in BeginUpdateAll.
    if (manager.updateFence.HasGroup())
        CompleteFenceInternal(manager.updateFence);
    // A skipped frame leaves the finish to the next sync.
    if (CurrentDeltaTime() < kMinFrameDeltaTime)
        return;
    // Playing back sub-emitter commands can list their targets (the list grows): the systems listed now are
    // finished, by index, since the array may move.
    const size_t listed = manager.systems.size();
    // The second condition covers a list that has become shorter during the loop.
    for (size_t i = 0; i < listed && i < manager.systems.size(); ++i)
    {
        ParticleSystem& system = *manager.systems[i];
        Update2(system, *system.m_ReadOnlyState, *system.m_State, false);
    }
    manager.jobsScheduled = false;
}

void ParticleSystem::EndUpdateAll()
{
    // The events and the particle counts below are only final once the jobs are complete and
    // Update2 has run.
    SyncJobs();
    dynamic_array<ParticleSystem*>& systems = gParticleSystemManager.systems;
    // OnParticleCollision scripts may add, remove or destroy systems: walk a copy of the list by instance ID and
    // skip the systems that are gone or have left the list meanwhile.
    // Without such a system (the usual frame) there is nothing to send and no copy to make.
    auto sendsEvents = [](const ParticleSystem& system) {
        const CollisionModule& collision = *system.m_CollisionModule;
        return system.IsActive() && collision.GetEnabled() && collision.collisionMessages;
    };
    const bool anyEvents = std::any_of(systems.begin(), systems.end(),
                                       [&](const ParticleSystem* system) { return sendsEvents(*system); });
    dynamic_array<int> listed(kMemTempAlloc);
    if (anyEvents)
    {
        listed.reserve(systems.size());
        for (ParticleSystem* system : systems)
            listed.push_back(system->GetInstanceID());
    }
    for (int instanceID : listed)
    {
        ParticleSystem* system = static_cast<ParticleSystem*>(Object::IDToPointer(instanceID));
        // The ID lookup finds a destroyed system as null; a manager index of -1 marks one that
        // still exists but has left the list.
        if (system == nullptr || system->m_ManagerIndex == -1)
            continue;
        // Asked again although the list was built with the same test in mind: the copy holds all
        // listed systems, and a script called for an earlier one may have switched this one off.
        if (sendsEvents(*system))
        {
            system->m_Particles.collisionEvents.SwapCollisionEventArrays();
            system->m_Particles.collisionEvents.SendCollisionEvents(*system);
        }
    }
    // Retires systems that have stopped emitting and whose last particle is gone. The index stays
    // put after a removal, because another system then occupies the slot.
    for (size_t i = 0; i < systems.size();)
    {
        ParticleSystem& system = *systems[i];
        ParticleSystemState& state = *system.m_State;
        if (system.m_Particles.array_size() == 0 && state.isPlaying && state.emissionStopped)
        {
            state.isPlaying = false;
            system.RemoveFromManager();
        }
        else
            ++i;
    }
}

void ParticleSystem::UpdateFunction(ParticleSystem* system)
{
    // Entry point of the job. It reads the frame time and ray budget the main thread stored, and
    // uses variable steps without the procedural path.
    Update1(*system, system->m_Particles, system->m_JobDeltaTime, false, false, system->m_JobRayBudget);
}

void ParticleSystem::Update(ParticleSystem& system, float dt, bool fixedTimeStep, bool procedural, int rayBudget)
{
    // The immediate path: all three stages run back to back on the calling thread. No other system
    // is being updated by this call, so sub-emissions go directly into the staging buffers instead
    // of through commands.
    system.m_State->deferSubEmits = false;
    Update0(system, *system.m_ReadOnlyState, *system.m_State, dt, fixedTimeStep);
    Update1(system, system.m_Particles, dt, fixedTimeStep, procedural, rayBudget);
    Update2(system, *system.m_ReadOnlyState, *system.m_State, false);
}

// ---------------------------------------------------------------------------------------------------------------
// The three stages

void ParticleSystem::Update0(ParticleSystem& system, const ParticleSystemReadOnlyState& ro,
                             ParticleSystemState& state, float dt, bool fixedTimeStep)
{
    // Has to be read before the matrix is replaced below, since the emitter velocity comes from
    // the difference of the two positions.
    const Vector3f previousPosition = state.localToWorld.GetPosition();
    Transform* transform = system.GetGameObjectPtr() != nullptr
                               ? system.GetGameObject().QueryComponentTransform()
                               : nullptr;
    if (transform != nullptr)
    {
        // The matrix carries no scale; the scale is kept separately in emitterScale. The inverse
        // is renewed together with the matrix so that the two stay a pair.
        state.localToWorld = transform->GetLocalToWorldMatrixNoScale();
        InvertMatrix4x4_General3D(state.localToWorld.GetPtr(), state.worldToLocal.GetPtr());
        state.emitterScale = transform->GetWorldScaleLossy();
    }
    // An emitter that went from x = 1 to x = 1.5 in 0.02 s gets 25 units per second. With
    // moveWithTransform the particles follow the transform anyway, so the velocity is zero. While
    // not playing, the previous value is kept.
    if (state.isPlaying && dt > kMinFrameDeltaTime)
    {
        state.emitterVelocity = ro.moveWithTransform
                                    ? Vector3f::zero
                                    : (state.localToWorld.GetPosition() - previousPosition) / dt;
    }

    // Particles staged since the last merge join now, so that they are simulated in this frame and
    // count for the ray budget.
    AddStagingBuffer(system);

    ParticleSystemRenderer* renderer = GetRenderer(system);
    CopyRendererBoundsSettings(system, state);
    if (renderer != nullptr && renderer->m_Data.m_RenderMode == kPSRMMesh)
        ParticleSystemRenderer::SetUsesAxisOfRotationRec(system, true);
    // Rotation is integrated in SimulateParticles and StartModules only if the particles carry a
    // rotational speed, so the arrays must be requested before either runs.
    if (system.m_RotationModule->GetEnabled() || system.m_RotationBySpeedModule->GetEnabled())
        system.SetUsesRotationalSpeed();
    const int birthSubEmitters = system.m_SubModule->GetSubEmitterTypeCount(kParticleSystemSubTypeBirth);
    if (system.m_SubModule->GetEnabled() && birthSubEmitters > 0)
    {
        // Both buffers get the accumulators, because AddStagingBuffer merges them from staging
        // into the main particles whenever the main particles use them.
        system.m_Particles.SetUsesEmitAccumulator(birthSubEmitters);
        system.m_ParticlesStaging.SetUsesEmitAccumulator(birthSubEmitters);
    }
    // Anything a finish did not free is dropped before the frame's records are made.
    state.ClearSubEmitterCommandBuffer();
    const int subEmitters = SetupSubEmitters(system, state);
    // Room is reserved here so that the job need not allocate. An estimate of 50 for 3
    // sub-emitters gives 150 commands, while 400 for 3 gives 1200 and is cut to 1024. The product
    // is formed in 64 bits so that it cannot overflow before the cap.
    if (state.deferSubEmits && subEmitters > 0)
    {
        const int64_t estimate = CalculateMaximumSubEmitterEmitCount(system, state, dt, fixedTimeStep);
        const int capacity = (int)std::min<int64_t>(estimate * subEmitters, kMaxSubEmitterCommands);
        if (capacity > 0)
        {
            state.subEmitterCommands = static_cast<SubEmitterEmitCommand*>(
                KORVA_MALLOC_ALIGNED(kMemTempAlloc, capacity * sizeof(SubEmitterEmitCommand), 16));
            // After a failed allocation the capacity is 0, so the buffer counts as full and
            // commands are dropped instead of written through null.
            state.maxSubEmitterCommands = state.subEmitterCommands != nullptr ? capacity : 0;
        }
        state.numSubEmitterCommands = 0;
    }

    // Whatever these modules cache for the step updates is made here on the main thread and
    // released in Update2.
    if (system.m_CollisionModule->GetEnabled())
        system.m_CollisionModule->AllocateAndCache(ro, state);
    if (system.m_ExternalForcesModule->GetEnabled())
        system.m_ExternalForcesModule->AllocateAndCache(ro, state);
}

void ParticleSystem::Update1(ParticleSystem& system, ParticleSystemParticles& particles, float dt,
                             bool fixedTimeStep, bool procedural, int rayBudget)
{
    const ParticleSystemReadOnlyState& ro = *system.m_ReadOnlyState;
    ParticleSystemState& state = *system.m_State;
    // The state holds an unsigned count, in which a negative budget would turn into a huge one.
    state.rayBudget = (uint32_t)std::max(rayBudget, 0);

    // A negative speed counts as 0, so time can stand still but not run backwards.
    const float scaledDt = std::max(0.0f, ro.speed) * dt;
    const float step = GetTimeStep(scaledDt, fixedTimeStep);
    // Written as a negation so that a NaN step is refused too. The bounds keep their last value in
    // that case.
    if (!(step >= kMinStep))
        return;

    if (state.isPlaying)
    {
        // Time that does not fill a step is carried over. With a fixed step of 0.02 and 0.05 s
        // added to an empty balance, two steps run and about 0.01 s waits for the next call.
        state.pendingTime += scaledDt;
        const EmissionModule& emission = system.m_EmissionModule;
        // Emission by distance is done once for the whole frame instead of per step, because it
        // depends on emitterVelocity, which is known only per frame.
        if (emission.GetEmissionDataRef().type == kEmissionTypeDistance && !state.emissionStopped &&
            emission.GetEnabled())
        {
            const float fromT = state.cycleTime;
            float toT = state.cycleTime + state.pendingTime;
            // With a length of 5, a cycle time of 4.9 and 0.3 s pending, a looping system ends at
            // 0.2, and a system without looping is held at 5.
            toT = ro.looping ? std::fmod(toT, ro.lengthInSec) : std::min(toT, ro.lengthInSec);
            unsigned long numContinuous = 0;
            const unsigned long amount =
                EmitFromData(state.emission, numContinuous, emission.GetEmissionDataRef(), state.emitterVelocity,
                             fromT, toT, scaledDt, ro.lengthInSec);
            StartParticles(system, particles, 0.0f, toT, scaledDt, numContinuous, amount, 0.0f);
        }
        Update1Incremental(system, ro, state, particles, 0, step, procedural);
        if (procedural)
            UpdateProcedural(system, ro, state, particles);
    }
    // Also reached when the system is not playing, as it may still hold particles.
    UpdateBounds(system, particles, state);
}

void ParticleSystem::Update1Incremental(ParticleSystem& system, const ParticleSystemReadOnlyState& ro,
                                        ParticleSystemState& state, ParticleSystemParticles& particles,
                                        unsigned long fromIndex, float step, bool procedural)
{
    // The delay swallows time before the cycle starts.
    if (state.remainingDelay > 0.0f)
    {
        // With a delay of 0.5 and 0.75 s pending, d is -0.25: the delay is used up and 0.25 s
        // remains to simulate. With 0.2 s pending, d is 0.3: no time remains and the delay drops
        // to 0.3.
        const float d = state.remainingDelay - state.pendingTime;
        state.pendingTime = std::max(0.0f, -d);
        state.remainingDelay = std::max(0.0f, d);
    }
    if (!(step <= state.pendingTime))
        return;

    const EmissionModule& emission = system.m_EmissionModule;
    // Serves only to number the steps for stepsLeft. The loop itself ends when the pending time no
    // longer holds a full step.
    const int stepCount = (int)(state.pendingTime / step);
    for (int i = 0; step <= state.pendingTime; ++i)
    {
        const float timeBefore = state.cycleTime;
        state.Tick(ro, step);
        const float timeAfter = state.cycleTime;
        // Passed on as the frame offset, by which StartModules moves new particles back along the
        // emitter's path. In a frame of 4 steps of 0.025 s at 10 units per second, a particle born
        // at the end of the first step has 3 steps left and starts 0.75 units behind the emitter's
        // final position.
        const int stepsLeft = stepCount - 1 - i;
        // Set before the emission below, so the step that reaches the end emits nothing more.
        // Living particles carry on, and EndUpdateAll takes the system off the list when they are
        // gone.
        if (!ro.looping && timeAfter >= ro.lengthInSec)
        {
            state.restartPending = true;
            state.emissionStopped = true;
        }

        // Existing particles are stepped before new ones are created. Particles born in this step
        // thus skip the full step and are advanced in StartModules by their own share of it.
        if (procedural)
        {
            for (ParticleSystemEmitReplay& replay : state.emitReplays)
                replay.aliveTime += step;
        }
        else
            UpdateModulesIncremental(system, ro, state, particles, fromIndex, step);

        if (emission.GetEmissionDataRef().type != kEmissionTypeDistance && !state.emissionStopped &&
            emission.GetEnabled())
        {
            unsigned long numContinuous = 0;
            // Distance emission was handled in Update1 and is excluded here, so no velocity is
            // needed.
            const unsigned long amount = EmitFromData(state.emission, numContinuous, emission.GetEmissionDataRef(),
                                                      Vector3f::zero, timeBefore, timeAfter, step, ro.lengthInSec);
            if (procedural)
                StartParticlesProcedural(system, particles, 0.0f, timeAfter, step, numContinuous, amount,
                                         (float)stepsLeft);
            else
                StartParticles(system, particles, 0.0f, timeAfter, step, numContinuous, amount, (float)stepsLeft);
        }

        state.pendingTime -= step;
        // Whatever was staged for this system during the step takes part from the next step on.
        AddStagingBuffer(system);
        // The wind query of the next step uses the bounds.
        if (!procedural && step <= state.pendingTime && system.m_ExternalForcesModule->GetEnabled())
            UpdateBounds(system, particles, state);
    }
}

void ParticleSystem::Update2(ParticleSystem& system, const ParticleSystemReadOnlyState&, ParticleSystemState& state,
                             bool)
{
    // Runs on the main thread because playback emits into other systems. The commands must be
    // played before the buffer is released on the next line.
    if (state.numSubEmitterCommands > 0)
        PlaybackSubEmitterCommandBuffer(system, state, false);
    state.ClearSubEmitterCommandBuffer();
    // Both caches are released without asking whether the module is enabled, since it may have
    // been switched off after Update0 filled them.
    system.m_CollisionModule->FreeCache(state);
    system.m_ExternalForcesModule->FreeCache(state);
    // Playback may have staged particles for this system. What a system later in the list stages
    // for it waits for the next Update0.
    AddStagingBuffer(system);

    if (ParticleSystemRenderer* renderer = GetRenderer(system))
    {
        MinMaxAABB box;
        ParticleSystemRenderer::CombineBoundsRec(system, box, true);
        renderer->Update(AABB(box.GetCenter(), box.GetExtent()));
    }
}

// ---------------------------------------------------------------------------------------------------------------
// One step of the modules

void ParticleSystem::UpdateModulesPreSimulationIncremental(const ParticleSystem& system,
                                                           const ParticleSystemReadOnlyState& ro,
                                                           ParticleSystemState& state,
                                                           ParticleSystemParticles& particles,
                                                           unsigned long fromIndex, unsigned long toIndex, float dt)
{
    // The order matters: the clamp follows velocity, force and external forces so that it limits
    // their combined result, and rotation by speed comes last to work from the clamped speed. The
    // index range lets StartModules run the same sequence for a single particle with its own
    // partial time.
    system.m_InitialModule.Update(ro, state, particles, fromIndex, toIndex, dt);
    if (system.m_RotationModule->GetEnabled())
        system.m_RotationModule->Update(ro, state, particles, fromIndex, toIndex, dt);
    if (system.m_VelocityModule->GetEnabled())
        system.m_VelocityModule->Update(ro, state, particles, fromIndex, toIndex, dt);
    if (system.m_ForceModule->GetEnabled())
        system.m_ForceModule->Update(ro, state, particles, fromIndex, toIndex, dt);
    if (system.m_ExternalForcesModule->GetEnabled())
        system.m_ExternalForcesModule->Update(ro, state, particles, fromIndex, toIndex, dt);
    if (system.m_ClampVelocityModule->GetEnabled())
        system.m_ClampVelocityModule->Update(ro, state, particles, fromIndex, toIndex, dt);
    if (system.m_RotationBySpeedModule->GetEnabled())
        system.m_RotationBySpeedModule->Update(ro, state, particles, fromIndex, toIndex, dt);
}

void ParticleSystem::UpdateModulesPostSimulationIncremental(const ParticleSystem& system,
                                                            const ParticleSystemReadOnlyState& ro,
                                                            ParticleSystemState& state,
                                                            ParticleSystemParticles& particles,
                                                            unsigned long fromIndex, float dt)
{
    // The size is read afresh because SimulateParticles may have removed particles. Both modules
    // therefore see the survivors at their new positions.
    if (system.m_SubModule->GetEnabled())
        system.m_SubModule->Update(ro, state, particles, fromIndex, particles.array_size(), dt);
    if (system.m_CollisionModule->GetEnabled())
        system.m_CollisionModule->Update(ro, state, particles, fromIndex, dt);
}

void ParticleSystem::UpdateModulesIncremental(const ParticleSystem& system, const ParticleSystemReadOnlyState& ro,
                                              ParticleSystemState& state, ParticleSystemParticles& particles,
                                              unsigned long fromIndex, float dt)
{
    // One step: the modules settle the velocities, the simulation ages and moves the particles,
    // then sub-emission and collision work with the result.
    UpdateModulesPreSimulationIncremental(system, ro, state, particles, fromIndex, particles.array_size(), dt);
    SimulateParticles(ro, state, particles, fromIndex, dt);
    UpdateModulesPostSimulationIncremental(system, ro, state, particles, fromIndex, dt);
}

void ParticleSystem::SimulateParticles(const ParticleSystemReadOnlyState& ro, ParticleSystemState& state,
                                       ParticleSystemParticles& particles, unsigned long fromIndex, float dt)
{
    // The count falls with each death while the arrays keep their length, since KillParticle still
    // needs the last living slot to fill the gap.
    unsigned long count = particles.array_size();
    for (unsigned long i = fromIndex; i < count;)
    {
        // Lifetime is the time left. With 0.03 left and steps of 0.02 a particle survives the
        // first step with 0.01 and dies in the second; exactly 0 still survives.
        particles.lifetime[i] -= dt;
        // The particle moved into slot i is processed next.
        if (particles.lifetime[i] < 0.0f)
            KillParticle(ro, state, particles, i, count);
        else
            ++i;
    }
    // Cuts off the freed slots at the end in one go, before movement, so dead particles are not
    // moved.
    particles.array_resize(count);

    for (unsigned long i = fromIndex; i < count; ++i)
        particles.position[i] += (particles.velocity[i] + particles.animatedVelocity[i]) * dt;
    if (particles.usesRotationalSpeed)
    {
        for (unsigned long i = fromIndex; i < count; ++i)
            particles.rotation[i] += particles.rotationalSpeed[i] * dt;
    }
}

void ParticleSystem::KillParticle(const ParticleSystemReadOnlyState& ro, ParticleSystemState& state,
                                  ParticleSystemParticles& particles, unsigned long index, unsigned long& count)
{
    // The death emissions must be recorded first, while the slot still holds the dying particle.
    // Each gets a fresh emission state, so nothing carries over from one death to another.
    for (int k = 0; k < state.numSubEmittersDeath; ++k)
    {
        ParticleSystemEmissionState emissionState;
        RecordEmit(emissionState, state.subEmittersDeath[k], ro, state, particles, kParticleSystemSubTypeDeath, k,
                   index, 0.0f, kDeathEmitDt, 1.0f);
    }
    // Fills the gap with the last particle: killing index 1 of 5 copies slot 4 into slot 1 and
    // leaves 4. The order of particles is not kept, and the caller must resize the arrays to the
    // returned count.
    particles.element_assign(index, count - 1);
    count -= 1;
}

void ParticleSystem::UpdateBounds(const ParticleSystem& system, const ParticleSystemParticles& particles,
                                  ParticleSystemState& state)
{
    const size_t count = particles.array_size();
    if (count == 0)
    {
        state.bounds = MinMaxAABB(Vector3f::zero, Vector3f::zero);
        return;
    }
    // The job never reads the renderer: its stretch mode comes from the state's copy.
    const bool analytic = !state.boundsStretch3D && state.proceduralSupported && !state.proceduralBlocked;
    // The box comes either from the extremes of the module settings, at a cost independent of the
    // particle count, or from a pass over the positions. Stretched particles rule out the first
    // way because the loop below extends the box by each one's tail.
    MinMaxAABB box;
    if (analytic)
        CalculateProceduralBounds(system, state, box);
    else
    {
        for (size_t i = 0; i < count; ++i)
            box.Encapsulate(particles.position[i]);
    }

    if (state.boundsStretch3D)
    {
        for (size_t i = 0; i < count; ++i)
        {
            // Nearly still particles are left out, as the division by the speed below would
            // otherwise explode.
            const float sqrSpeed = SqrMagnitude(particles.velocity[i] + particles.animatedVelocity[i]);
            if (sqrSpeed > 0.00001f)
            {
                // With a velocity scale of 0, a length scale of 2, a size of 0.5 and a speed of 4,
                // this is 0.25. If none of the velocity is animated, the tail then ends 4 * 0.25 =
                // 1 unit behind the particle, which is length scale times size.
                const float stretch =
                    state.boundsVelocityScale + state.boundsLengthScale * particles.size[i] / std::sqrt(sqrSpeed);
                box.Encapsulate(particles.position[i] - particles.velocity[i] * stretch);
            }
        }
    }

    // Positions are points, so the box is widened by the largest size possible under the settings.
    // A largest start size of 2 and a size curve peaking at 1.5 give 2 * 0.71 * 1.5 = 2.13.
    float sizeBound = system.m_InitialModule.startSize.FindMinMax().y * kBoundsMarginFactor;
    if (system.m_SizeModule->GetEnabled())
        sizeBound *= system.m_SizeModule->GetCurve().FindMinMax().y;
    if (system.m_SizeBySpeedModule->GetEnabled())
        sizeBound *= system.m_SizeBySpeedModule->GetCurve().FindMinMax().y;
    // Keeps a minimum margin when the sizes are very small or zero.
    const float margin = std::max(sizeBound, state.minBoundsMargin);
    const Vector3f marginVector(margin, margin, margin);
    state.bounds = MinMaxAABB(box.m_Min - marginVector, box.m_Max + marginVector);
}

void ParticleSystem::CalculateProceduralBounds(const ParticleSystem& system, const ParticleSystemState& state,
                                               MinMaxAABB& box)
{
    // Bounds the paths of a whole lifetime from the largest and smallest settings, without looking
    // at a particle. Each influence is bounded on its own and added to the box.
    const InitialModule& initial = system.m_InitialModule;
    const float maxLifetime = initial.startLifetime.FindMinMax().y;
    const Vector2f speeds = initial.startSpeed.FindMinMax();
    const float d0 = maxLifetime * speeds.x;
    const float d1 = maxLifetime * speeds.y;
    box = MinMaxAABB(Vector3f::zero, Vector3f::zero);
    // Without a shape the particles travel along z. A longest lifetime of 5 and speeds from -1 to
    // 3 span z from -5 to 15, and the origin is included from the line above.
    box.Encapsulate(Vector3f(0.0f, 0.0f, d0));
    box.Encapsulate(Vector3f(0.0f, 0.0f, d1));
    if (system.m_ShapeModule.GetEnabled())
        system.m_ShapeModule.CalculateProceduralBounds(box, state.emitterScale, Vector2f(d0, d1));
    // The distance fallen from rest, half of g times t squared. Gravity of -10 and a lifetime of 2
    // give -20.
    const Vector3f g = initial.GetGravity(*system.m_ReadOnlyState, state) * (0.5f * maxLifetime * maxLifetime);
    // On each axis the box grows just on the side gravity pulls to; the particles at the start of
    // their life still need the other side.
    box.m_Max += Vector3f(std::max(g.x, 0.0f), std::max(g.y, 0.0f), std::max(g.z, 0.0f));
    box.m_Min += Vector3f(std::min(g.x, 0.0f), std::min(g.y, 0.0f), std::min(g.z, 0.0f));
    if (system.m_VelocityModule->GetEnabled())
    {
        // The displacement is bounded from zero and then added side by side, so the result covers
        // each start path combined with each displacement. The force module below is treated
        // likewise.
        MinMaxAABB moved(Vector3f::zero, Vector3f::zero);
        system.m_VelocityModule->CalculateProceduralBounds(moved, state.localToWorld, maxLifetime);
        box.m_Min += moved.m_Min;
        box.m_Max += moved.m_Max;
    }
    if (system.m_ForceModule->GetEnabled())
    {
        MinMaxAABB moved(Vector3f::zero, Vector3f::zero);
        system.m_ForceModule->CalculateProceduralBounds(moved, state.localToWorld, maxLifetime);
        box.m_Min += moved.m_Min;
        box.m_Max += moved.m_Max;
    }
}

void ParticleSystem::CopyRendererBoundsSettings(const ParticleSystem& system, ParticleSystemState& state)
{
    // Taken on the main thread in Update0 for UpdateBounds to use in the job. Without a renderer
    // the values are neutral: no stretching and zero scales.
    const ParticleSystemRenderer* renderer = GetRenderer(system);
    state.boundsStretch3D = renderer != nullptr && renderer->m_Data.m_RenderMode == kPSRMStretch3D;
    state.boundsVelocityScale = renderer != nullptr ? renderer->m_Data.m_VelocityScale : 0.0f;
    state.boundsLengthScale = renderer != nullptr ? renderer->m_Data.m_LengthScale : 0.0f;
}

void ParticleSystem::UpdateModulesNonIncremental(const ParticleSystem& system,
                                                 const ParticleSystemParticles& particles,
                                                 ParticleSystemParticlesTempData& temp, unsigned long fromIndex,
                                                 unsigned long toIndex)
{
    // Colour and size over life are applied to copies. Written back into the particles, they would
    // be applied again on top of themselves at each call.
    for (unsigned long i = fromIndex; i < toIndex; ++i)
    {
        temp.color[i] = particles.color[i];
        temp.size[i] = particles.size[i];
    }
    if (system.m_ColorModule->GetEnabled())
        system.m_ColorModule->Update(particles, temp.color, fromIndex, toIndex);
    if (system.m_ColorBySpeedModule->GetEnabled())
        system.m_ColorBySpeedModule->Update(particles, temp.color, fromIndex, toIndex);
    if (system.m_SizeModule->GetEnabled())
        system.m_SizeModule->Update(particles, temp.size, fromIndex, toIndex);
    if (system.m_SizeBySpeedModule->GetEnabled())
        system.m_SizeBySpeedModule->Update(particles, temp.size, fromIndex, toIndex);
    if (system.m_UVModule->GetEnabled())
    {
        // The array is made for all particles although this call covers a range. With 100
        // particles and a range from 40 to 60, slots 0 to 39 are zeroed here, the module handles
        // 40 to 59, and the rest is left to later calls.
        if (temp.sheetIndex == nullptr)
        {
            // Owned by the caller from here on.
            temp.sheetIndex = static_cast<float*>(
                KORVA_MALLOC_ALIGNED(kMemTempAlloc, std::max<size_t>(temp.particleCount, 1) * sizeof(float), 16));
            std::fill(temp.sheetIndex, temp.sheetIndex + fromIndex, 0.0f);
        }
        system.m_UVModule->Update(particles, temp.sheetIndex, fromIndex, toIndex);
    }
    else if (temp.sheetIndex != nullptr)
        std::fill(temp.sheetIndex + fromIndex, temp.sheetIndex + toIndex, 0.0f);
}

float ParticleSystem::GetTimeStep(float dt, bool fixedTimeStep)
{
    if (fixedTimeStep)
    {
        // The length of the frame plays no part in a fixed step. Without a time manager the step
        // is 0 and Update1 returns without simulating.
        TimeManager* timeManager = GetTimeManagerPtr();
        return timeManager != nullptr ? timeManager->GetFixedDeltaTime() : 0.0f;
    }
    if (dt <= kMaxStep)
        return dt;
    // Equal steps, none above the cap.
    return dt / std::ceil(dt / kMaxStep);
}

void ParticleSystem::AddStagingBuffer(ParticleSystem& system)
{
    ParticleSystemParticles& staging = system.m_ParticlesStaging;
    // Appends the staged particles to the main ones and empties the staging buffer, so a second
    // call right after does nothing.
    const size_t stagingCount = staging.array_size();
    if (stagingCount == 0)
        return;
    ParticleSystemParticles& particles = system.m_Particles;
    const size_t at = particles.array_size();
    // The merge writes into slots that must exist already: 10 particles and 3 staged ones give
    // slots 10 to 12.
    particles.array_resize(at + stagingCount);
    particles.array_merge_preallocated(staging, (int)at, particles.usesAxisOfRotation,
                                       particles.numEmitAccumulators > 0);
    staging.array_resize(0);
}

// ---------------------------------------------------------------------------------------------------------------
// Ray budgets

bool ParticleSystem::SystemWannaRayCast(const ParticleSystem& system)
{
    const CollisionModule& collision = *system.m_CollisionModule;
    // Rays are for world collision only, and only in a frame where the system's countdown has
    // reached 0.
    return system.IsActive() && collision.GetEnabled() && collision.type == kCollisionTypeWorld &&
           system.m_FramesUntilRaycast == 0;
}

void ParticleSystem::AssignRayBudgets()
{
    dynamic_array<ParticleSystem*>& systems = gParticleSystemManager.systems;
    dynamic_array<ParticleSystem*> budgeted(kMemTempAlloc);
    for (ParticleSystem* system : systems)
    {
        const int quality = system->m_CollisionModule->quality;
        if (quality != system->m_CollisionQuality)
        {
            // With quality 2 the countdown runs 4, 3, 2, 1 and the system casts at 0, hence in
            // each fifth frame. Other qualities stay at 0 and may cast in every frame.
            system->m_RaycastInterval = system->m_FramesUntilRaycast = quality == 2 ? 4 : 0;
            system->m_CollisionQuality = quality;
        }
        // Clears last frame's budget, so a system whose turn it is not casts no new rays.
        system->m_JobRayBudget = 0;
        if (SystemWannaRayCast(*system))
        {
            // At this quality there is one ray per particle, outside the shared budget.
            if (quality <= 0)
                system->m_JobRayBudget = (int)system->m_Particles.array_size();
            else
                budgeted.push_back(system);
        }
    }

    // The counters count down in every frame, with or without budgeted systems.
    if (!budgeted.empty())
    {
        const QualitySettings* qualitySettings = GetQualitySettingsPtr();
        // Without quality settings the shared budget is 0, and so is that of each system drawing
        // on it.
        int total = qualitySettings != nullptr ? qualitySettings->GetCurrent().particleRaycastBudget : 0;
        // Equal shares first, leftovers second. With 100 rays for systems of 10, 50 and 200
        // particles the share is 33: they get 10, 33 and 33, and 24 remain.
        const int share = total / (int)budgeted.size();
        for (ParticleSystem* system : budgeted)
        {
            system->m_JobRayBudget = std::min(std::max(share, 0), (int)system->m_Particles.array_size());
            total = std::max(total - system->m_JobRayBudget, 0);
        }
        for (ParticleSystem* system : budgeted)
        {
            // Hands out the rest in list order, up to one ray per particle. In the example the
            // second system gets 17 more and reaches 50, and the third takes the last 7 and
            // reaches 40.
            const int extra = std::min((int)system->m_Particles.array_size() - system->m_JobRayBudget, total);
            system->m_JobRayBudget += extra;
            total -= extra;
        }
    }
    for (ParticleSystem* system : systems)
    {
        if (system->m_FramesUntilRaycast == 0)
            system->m_FramesUntilRaycast = system->m_RaycastInterval;
        else
            system->m_FramesUntilRaycast -= 1;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Emission and spawning

unsigned long ParticleSystem::EmitFromData(ParticleSystemEmissionState& es, unsigned long& numContinuous,
                                           const ParticleSystemEmissionData& data, const Vector3f& velocity,
                                           float fromT, float toT, float dt, float length)
{
    // Returns the total to emit, with the continuous part of it in numContinuous. The emission
    // state is updated by the call and later supplies StartModules with the accumulator and
    // spacing for the birth times.
    unsigned long amount = 0;
    EmissionModule::Emit(es, amount, numContinuous, data, velocity, fromT, toT, dt, length);
    return amount;
}

void ParticleSystem::StartParticles(ParticleSystem& system, ParticleSystemParticles& particles, float, float t,
                                    float dt, unsigned long numContinuous, unsigned long amount, float frameOffset)
{
    if (amount == 0)
        return;
    const ParticleSystemReadOnlyState& ro = *system.m_ReadOnlyState;
    ParticleSystemState& state = *system.m_State;
    const unsigned long count = particles.array_size();
    // A negative maximum counts as 0, since the cast would turn it into a huge number.
    const unsigned long maxCount = (unsigned long)std::max(0, system.m_InitialModule.GetMaxNumParticles());
    // Beyond the maximum nothing is created, and nothing is owed later.
    const unsigned long newCount = std::min(maxCount, count + amount);
    // With 95 particles, 10 to emit and a maximum of 100, 5 are created. If the maximum has
    // dropped below the current count, the surplus is cut off here, and fromIndex then equals the
    // new count, so nothing is started.
    particles.array_resize(newCount);
    const unsigned long fromIndex = std::min(newCount, count);
    // With moveWithTransform particles are stored relative to the transform, so they start without
    // its matrix.
    const Matrix4x4f& emissionMatrix = ro.moveWithTransform ? Matrix4x4f::identity : state.localToWorld;
    StartModules(system, ro, state, state.emission, state.emitterVelocity, emissionMatrix, particles, fromIndex, dt,
                 t, numContinuous, frameOffset);
}

void ParticleSystem::StartModules(ParticleSystem& system, const ParticleSystemReadOnlyState& ro,
                                  ParticleSystemState& state, const ParticleSystemEmissionState& emissionState,
                                  Vector3f emitterVelocity, const Matrix4x4f& emissionMatrix,
                                  ParticleSystemParticles& particles, unsigned long fromIndex, float dt, float t,
                                  unsigned long numContinuous, float frameOffset)
{
    InitialModule& initial = system.m_InitialModule;
    // The order counts: the initial module fills the new slots, the shape then places them, and
    // the loop below multiplies the velocity left by both with the start speed.
    initial.Start(ro, state, particles, emissionMatrix, fromIndex, t);
    if (system.m_ShapeModule.GetEnabled())
        system.m_ShapeModule.Start(ro, state, particles, emissionMatrix, fromIndex, t);

    unsigned long count = particles.array_size();
    const float normalizedT = t / ro.lengthInSec;
    const Vector3f inherited = emitterVelocity * initial.inheritVelocity;
    for (unsigned long i = fromIndex; i < count; ++i)
    {
        Rand random(particles.randomSeed[i] + kStartSpeedSeedOffset);
        // The low 23 bits divided by their largest value give a number from 0 to 1, both ends
        // included.
        const float r = (float)(random.Get() & 0x7FFFFFu) / 8388607.0f;
        const float speed = initial.startSpeed.Evaluate(normalizedT, r);
        // The inherited velocity is added after the scaling so that the start speed does not
        // multiply it.
        particles.velocity[i] = particles.velocity[i] * speed + inherited;
    }

    // Each continuously emitted particle is advanced by the part of the interval since its birth.
    for (unsigned long i = fromIndex; i < count;)
    {
        const unsigned long k = i - fromIndex;
        float f = 0.0f;
        // The share of the interval the particle has already lived. With an accumulator of 0.25
        // and a spacing of 0.2 the first three get 0.05, 0.25 and 0.45. Particles past
        // numContinuous keep 0 and begin at the end of the interval.
        if (k < numContinuous)
            f = std::min(std::max(((float)k + emissionState.accumulator) * emissionState.spacing, 0.0f), 1.0f);
        const float partialDt = f * dt;

        // Run for one particle at a time, because each has its own partial time.
        UpdateModulesPreSimulationIncremental(system, ro, state, particles, i, i + 1, partialDt);
        // Puts the particle back to where the emitter was at its birth. At 10 units per second, dt
        // 0.02 and f 0.5 that is 0.1 units, and with 3 further steps to come in the frame 0.7.
        particles.position[i] -= emitterVelocity * ((f + frameOffset) * dt);
        particles.lifetime[i] -= partialDt;
        if (particles.lifetime[i] < 0.0f)
        {
            // Slot i now holds another new particle, started with the same k.
            KillParticle(ro, state, particles, i, count);
            continue;
        }
        particles.position[i] += (particles.velocity[i] + particles.animatedVelocity[i]) * (f * dt);
        if (particles.usesRotationalSpeed)
            particles.rotation[i] += particles.rotationalSpeed[i] * (f * dt);
        // Lets the new particle's sub-emitters cover the time since its birth; later steps
        // continue from there.
        if (system.m_SubModule->GetEnabled())
            system.m_SubModule->Update(ro, state, particles, i, i + 1, partialDt);
        ++i;
    }
    // Drops the slots freed by particles that died within their first interval.
    particles.array_resize(count);
}
