// Fast-forward (Simulate, prewarm), the procedural path, visibility culling and the playback of sub-emitter
// commands into their systems.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Random.h"
#include "Runtime/ParticleSystem/Modules/ClampVelocityModule.h"
#include "Runtime/ParticleSystem/Modules/CollisionModule.h"
#include "Runtime/ParticleSystem/Modules/ExternalForcesModule.h"
#include "Runtime/ParticleSystem/Modules/ForceModule.h"
#include "Runtime/ParticleSystem/Modules/RotationModule.h"
#include "Runtime/ParticleSystem/Modules/SubModule.h"
#include "Runtime/ParticleSystem/Modules/VelocityModule.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace particlesimulate
{
// Serves twice in ComputePrewarmStartParameters: as slack in the emission loop's end tests, so
// rounding in the summed steps does not add one more step, and as a small amount added to the
// resulting accumulator.
const float kEmissionEpsilon = 0.0001f;
const float kMinCatchUpStep = 0.0001f;
const float kMinDirectionLength = 0.00001f;
// Added to a particle's own seed before its start speed is drawn. The draw depends on nothing
// else, so UpdateProcedural finds the same speed each time it rebuilds that particle.
const uint32_t kStartSpeedSeed = 2527743459u;

ParticleSystemRenderer* RendererOf(const ParticleSystem& system)
{
    Korva::GameObject* gameObject = system.GetGameObjectPtr();
    if (gameObject == nullptr)
        return nullptr;
    return static_cast<ParticleSystemRenderer*>(
        gameObject->QueryComponentImplementation(ClassID(ParticleSystemRenderer)));
}

// Gives 0 when there is no time manager, and both users allow for that: Emit skips its catch-up
// loop, and ComputePrewarmStartParameters returns false.
float FixedDeltaTime()
{
    TimeManager* timeManager = GetTimeManagerPtr();
    return timeManager != nullptr ? timeManager->GetFixedDeltaTime() : 0.0f;
}

double CurrentTime()
{
    TimeManager* timeManager = GetTimeManagerPtr();
    return timeManager != nullptr ? timeManager->GetCurTime() : 0.0;
}

bool CurvesProcedural(const MinMaxCurve& curve)
{
    return CurvesSupportProcedural(curve.animationCurves, curve.minMaxState);
}

// Each chain of sub-emitters visits a system once, so references that loop back end there.
float SubEmitterLifeOnChain(const ParticleSystem& system, float x, std::vector<const ParticleSystem*>& chain)
{
    // The chain holds just the systems between the root and this one. The pop at the end lets a
    // sibling branch visit the same system again, while a reference back to an ancestor is
    // skipped.
    chain.push_back(&system);
    ParticleSystem* subs[SubModule::kMaxSubEmitters];
    const int count = system.GetSubModule().GetSubEmitterPtrs(subs);
    float result = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        const ParticleSystem* sub = subs[i];
        if (sub == nullptr || std::find(chain.begin(), chain.end(), sub) != chain.end())
            continue;
        // x is the time at which the parent's last particle can die, so lifetimes add up along a
        // chain. With a parent at 2 s, a sub-emitter at 3 s and one below it at 1 s, a is 5, then
        // 6, and the result is 6. A system without sub-emitters returns 0, which the max with a
        // absorbs.
        const float a = x + sub->GetInitialModule().startLifetime.FindMinMax().y;
        result = std::max(result, std::max(a, SubEmitterLifeOnChain(*sub, a, chain)));
    }
    chain.pop_back();
    return result;
}
}

// ---------------------------------------------------------------------------------------------------------------
// Sub-emitter playback

void ParticleSystem::Emit(ParticleSystem& target, const SubEmitterEmitCommand& command, ParticleSystemEmitMode mode)
{
    // Starts a command's particles in the target system. Position and velocity arrive in world
    // space, as RecordEmit stores them, and are moved into the target's own space when its
    // particles follow the transform.
    if (command.particlesToEmit < 1)
        return;
    const ParticleSystemReadOnlyState& ro = *target.m_ReadOnlyState;
    ParticleSystemState& state = *target.m_State;

    // Looking along the parent's velocity, with z as up unless the velocity runs along z.
    Vector3f velocity = command.velocity;
    const float speed = Magnitude(velocity);
    const Vector3f direction = speed > particlesimulate::kMinDirectionLength ? velocity / speed : Vector3f::zero;
    // Blends the up vector by how far the direction leans along z, so the two do not become
    // parallel. Direction (1,0,0) gives a = 0 and up (0,0,1); direction (0,0,1) gives a = 1 and up
    // (0,1,0). A velocity too short to normalise gives a zero direction, and if no rotation can be
    // built the identity stays and the matrix only translates.
    const float a = std::fabs(Dot(direction, Vector3f(0, 0, 1)));
    const Vector3f up = Vector3f(0, 0, 1) * (1.0f - a) + Vector3f(0, 1, 0) * a;
    Matrix3x3f rotation;
    Matrix4x4f matrix = Matrix4x4f::identity;
    if (LookRotationToMatrix(direction, up, &rotation))
        matrix = Matrix4x4f(rotation);
    matrix.Get(0, 3) = command.position.x;
    matrix.Get(1, 3) = command.position.y;
    matrix.Get(2, 3) = command.position.z;
    if (ro.moveWithTransform)
    {
        Matrix4x4f local;
        MultiplyMatrices3x4(state.worldToLocal, matrix, local);
        matrix = local;
        velocity = state.worldToLocal.MultiplyVector3(velocity);
    }

    // The parent's time can exceed the target's length, so a looping target wraps it into its own
    // cycle: 7 s in a 3 s loop becomes 1 s.
    float t = command.parentT;
    if (ro.looping)
        t = std::fmod(t, ro.lengthInSec);

    ParticleSystemParticles& particles = mode == kParticleSystemEmitModeMain ? target.m_Particles
                                                                             : target.m_ParticlesStaging;
    const unsigned long count = particles.array_size();
    const unsigned long maxCount = (unsigned long)std::max(0, target.m_InitialModule.GetMaxNumParticles());
    // The particle limit cuts the request. With a limit of 100, 98 live particles and 5 requested,
    // newCount is 100, fromIndex is 98 and two particles start. In a full system the range from
    // fromIndex is empty.
    const unsigned long newCount = std::min(maxCount, count + (unsigned long)command.particlesToEmit);
    particles.array_resize(newCount);
    const unsigned long fromIndex = std::min(newCount, count);
    StartModules(target, ro, state, command.emissionState, velocity, matrix, particles, fromIndex,
                 command.deltaTime, t, command.numContinuous, 0.0f);
    // Index 0 means the buffer held no particles before this command, so the target may have
    // dropped out of updating and has to be kept in it.
    if (fromIndex == 0)
        target.KeepUpdating();

    // The new particles make up, in fixed steps, for the time the command waited.
    const float step = particlesimulate::FixedDeltaTime();
    // The lower bound on the step also guards the loop below, which would not end with a step of
    // 0. Only whole steps are made up: 0.05 s waited with a 0.02 s step gives two updates, and the
    // remaining 0.01 s is dropped. The updates start at fromIndex, so older particles are not
    // advanced twice.
    if (step > particlesimulate::kMinCatchUpStep)
    {
        float timeAlive = command.timeAlive;
        while (timeAlive >= step)
        {
            UpdateModulesIncremental(target, ro, state, particles, fromIndex, step);
            timeAlive -= step;
        }
    }
}

float ParticleSystem::CalculateSubEmitterMaximumLifeTime(float x) const
{
    std::vector<const ParticleSystem*> chain;
    return particlesimulate::SubEmitterLifeOnChain(*this, x, chain);
}

// ---------------------------------------------------------------------------------------------------------------
// Fast-forward

void ParticleSystem::Simulate(float t, bool restart)
{
    ParticleSystemState& state = *m_State;
    // Without restart the present particles are advanced by t from where they stand, with the
    // procedural argument off. isPlaying is raised just for the update; afterwards the system is
    // left paused and out of the manager, so time moves on only through another call or a new
    // play.
    if (!restart)
    {
        state.isPlaying = true;
        Update(*this, t, true, false, 0);
        state.isPlaying = false;
        state.restartPending = false;
        RemoveFromManager();
        return;
    }

    // A restart resets the seeds before anything is emitted, then clears and plays the system from
    // its beginning. The delay is read only after Play.
    m_InitialModule.ResetSeed(*m_ReadOnlyState);
    m_ShapeModule.ResetSeed(*m_ReadOnlyState);
    state.restartPending = true;
    state.emissionStopped = true;
    Clear(true);
    Play(false);
    if (state.remainingDelay > 0.0f)
    {
        // The start delay uses up the requested time first. With 3 s of delay, t = 2 leaves 1 s of
        // delay and simulates from t = 0; t = 5 leaves no delay and simulates 2 s.
        const float d = state.remainingDelay - t;
        t = d > 0.0f ? 0.0f : -d;
        state.remainingDelay = std::max(0.0f, d);
    }
    float simulateTime = 0.0f;
    // Instead of simulating from time 0, the system is placed at a later start and only the last
    // simulateTime seconds are run. On failure it is cleared and left stopped, ready for a
    // restart.
    if (!ComputePrewarmStartParameters(simulateTime, t))
    {
        state.restartPending = true;
        state.emissionStopped = true;
        Clear(true);
        return;
    }
    Update(*this, simulateTime, true, CheckSupportsProcedural(*this), 0);
    state.isPlaying = false;
    state.restartPending = false;
    RemoveFromManager();
}

bool ParticleSystem::ComputePrewarmStartParameters(float& simulateTime, float t)
{
    const ParticleSystemReadOnlyState& ro = *m_ReadOnlyState;
    ParticleSystemState& state = *m_State;
    const float F = particlesimulate::FixedDeltaTime();
    const float maxLifetime = m_InitialModule.startLifetime.FindMinMax().y;
    const float length = ro.lengthInSec;

    // A one-shot system has ended once its length and the longest lifetime have passed: with
    // length 5 and lifetime 2, t = 8 returns false.
    if (!ro.looping && maxLifetime + length < t)
        return false;
    const float subLife = m_SubModule->GetEnabled() ? CalculateSubEmitterMaximumLifeTime(maxLifetime) : 0.0f;
    const float life = std::max(maxLifetime, subLife);

    // Only particles born within the last life seconds can still be alive, so the run begins that
    // far back. The part of t that does not fill a fixed step goes into the simulated time, and
    // start + simulateTime stays equal to t. With t = 1.05, a step of 0.02 and life 0.5, tm is
    // 0.01, start is 0.54 and simulateTime is 0.51.
    const float tm = std::fmod(t, F);
    simulateTime = tm + life;
    float start = t - life - tm;
    float sign, skip;
    if (!ro.prewarm)
        simulateTime = std::min(simulateTime, t);
    // Without prewarm there is nothing before time 0: for t = 1 and life 5, start would be -4, so
    // it becomes 0 and simulateTime was already cut to 1. With prewarm a negative start stands for
    // earlier loops and is wrapped into the cycle instead.
    if (!ro.prewarm && start < 0.0f)
    {
        sign = 1.0f;
        skip = 0.0f;
        start = 0.0f;
    }
    else
    {
        sign = start < 0.0f ? -1.0f : 1.0f;
        skip = std::fabs(start);
        // Into the cycle at once: stepping by the length never ends once it no longer changes a far start.
        if (start < 0.0f && length > 0.0f)
        {
            start = std::fmod(start, length);
            if (start < 0.0f)
                start += length;
        }
    }
    state.cycleTime = std::fmod(start, length);
    // The skipped span keeps its full length but begins at the wrapped time. For a prewarmed loop
    // with t = 0, life 5 and length 2, start is -5 and skip is 5; start wraps to 1 and end is 6.
    // Five simulated seconds from cycle time 1 then finish on a loop boundary.
    const float end = skip + start;

    // Adding a step that no longer changes the time would never end the emission loop below.
    if (!(start + F > start) || !(end + F > end))
    {
        DebugStringToFile("Precision issue while prewarming particle system - 'Duration' or 'Start Lifetime' is likely "
                          "a too large value.",
                          0, __FILE__, __LINE__, kError, GetInstanceID());
        return false;
    }

    // The carry-over as if the skipped time had been emitted.
    ParticleSystemEmissionState es;
    const EmissionModule& emission = m_EmissionModule;
    if (start + particlesimulate::kEmissionEpsilon < end)
    {
        float u;
        do
        {
            // Only the carry-over in es matters here; the counts are thrown away and no particles
            // are made. The velocity is zero, so movement of the emitter adds nothing to the
            // skipped emission.
            u = start + F;
            if (emission.GetEnabled())
            {
                unsigned long amount = 0, numContinuous = 0;
                EmissionModule::Emit(es, amount, numContinuous, emission.GetEmissionDataRef(), Vector3f::zero,
                                     std::fmod(start, length), std::fmod(u, length), F, length);
            }
            start = u;
        } while (u + particlesimulate::kEmissionEpsilon < end);
    }
    float a = es.accumulator;
    // For a start before time 0 the span was counted forwards although it lies in the past, so the
    // carry is mirrored: 0.3 becomes 0.7.
    if (sign <= 0.0f)
        a = 1.0f - a;
    state.emission.accumulator = a + particlesimulate::kEmissionEpsilon;
    return true;
}

void ParticleSystem::AutoPrewarm()
{
    // A time of 0 is enough: with prewarm set, ComputePrewarmStartParameters puts the start one
    // full life before 0, and Simulate runs up to 0 from there.
    if (m_ReadOnlyState->prewarm && m_ReadOnlyState->looping)
        Simulate(0.0f, true);
}

// ---------------------------------------------------------------------------------------------------------------
// The procedural path

bool ParticleSystem::DetermineSupportsProcedural(const ParticleSystem& system)
{
    // The procedural path rebuilds particles from their age alone, so whatever depends on earlier
    // frames rules it out: world-space particles left behind by a moving transform, emission by
    // distance travelled, collisions, speed-dependent modules, forces randomised per frame. Curve
    // modules pass only if their curves support the procedural evaluation.
    const ParticleSystemReadOnlyState& ro = *system.m_ReadOnlyState;
    if (!ro.moveWithTransform)
        return false;
    const short lifetimeState = system.m_InitialModule.startLifetime.minMaxState;
    if (lifetimeState != kMMCScalar && lifetimeState != kMMCCurve)
        return false;
    if (system.m_EmissionModule.GetEmissionDataRef().type == kEmissionTypeDistance)
        return false;
    if (system.m_ExternalForcesModule->GetEnabled() || system.m_ClampVelocityModule->GetEnabled() ||
        system.m_RotationBySpeedModule->GetEnabled() || system.m_CollisionModule->GetEnabled() ||
        system.m_SubModule->GetEnabled())
        return false;
    if (system.m_RotationModule->GetEnabled() &&
        !particlesimulate::CurvesProcedural(system.m_RotationModule->curve))
        return false;
    const VelocityModule& velocity = *system.m_VelocityModule;
    if (velocity.GetEnabled() &&
        !(particlesimulate::CurvesProcedural(velocity.x) && particlesimulate::CurvesProcedural(velocity.y) &&
          particlesimulate::CurvesProcedural(velocity.z)))
        return false;
    const ForceModule& force = *system.m_ForceModule;
    if (force.GetEnabled() &&
        (force.randomizePerFrame ||
         !(particlesimulate::CurvesProcedural(force.x) && particlesimulate::CurvesProcedural(force.y) &&
           particlesimulate::CurvesProcedural(force.z))))
        return false;
    return true;
}

bool ParticleSystem::CheckSupportsProcedural(const ParticleSystem& system)
{
    // The render mode is read from the renderer on each call, so a changed mode counts at once.
    // proceduralBlocked is set for systems that are driven as sub-emitters.
    const ParticleSystemRenderer* renderer = particlesimulate::RendererOf(system);
    if (renderer != nullptr && renderer->m_Data.m_RenderMode == kPSRMStretch3D)
        return false;
    return system.m_State->proceduralSupported && !system.m_State->proceduralBlocked;
}

void ParticleSystem::StartParticlesProcedural(ParticleSystem& system, ParticleSystemParticles&, float, float t,
                                              float dt, unsigned long numContinuous, unsigned long amount, float)
{
    // No particles are created here, only a record from which UpdateProcedural can rebuild them. A
    // record counts with its full number against the particle limit until it is dropped: with a
    // limit of 100, 95 recorded and 10 requested, the new record gets 5.
    ParticleSystemState& state = *system.m_State;
    unsigned long total = 0;
    for (const ParticleSystemEmitReplay& replay : state.emitReplays)
        total += replay.particlesToEmit;
    const unsigned long maxCount = (unsigned long)std::max(0, system.m_InitialModule.GetMaxNumParticles());
    const unsigned long newTotal = std::min(maxCount, total + amount);
    if (newTotal == total)
        return;
    ParticleSystemEmitReplay replay;
    replay.time = t;
    replay.aliveTime = 0.0f;
    replay.emissionOffset = state.emission.accumulator;
    // Turns the spacing, a fraction of the step, into seconds. With spacing 0.25 and dt 0.02,
    // neighbouring particles of the continuous part are 0.005 s apart in age.
    replay.emissionGap = state.emission.spacing * dt;
    replay.particlesToEmit = (uint32_t)(newTotal - total);
    replay.numContinuous = (uint32_t)numContinuous;
    replay.randomSeed = 0;
    state.emitReplays.push_back(replay);
}

void ParticleSystem::UpdateProcedural(ParticleSystem& system, const ParticleSystemReadOnlyState& ro,
                                      ParticleSystemState& state, ParticleSystemParticles& particles)
{
    // The buffer is emptied and rebuilt from the replay records on each call, so changes made to
    // the particles between calls do not last.
    particles.array_resize(0);
    const Matrix4x4f& emissionMatrix = ro.moveWithTransform ? Matrix4x4f::identity : state.localToWorld;
    InitialModule& initial = system.m_InitialModule;
    dynamic_array<ParticleSystemEmitReplay>& replays = state.emitReplays;
    for (size_t j = 0; j < replays.size();)
    {
        const ParticleSystemEmitReplay& replay = replays[j];
        const size_t from = particles.array_size();
        initial.GenerateProcedural(ro, state, particles, replay);
        const size_t to = particles.array_size();
        if (to == from)
        {
            // Nothing of this record is alive any more.
            replays[j] = replays.back();
            replays.resize_uninitialized(replays.size() - 1);
            continue;
        }
        if (system.m_ShapeModule.GetEnabled())
            system.m_ShapeModule.Start(ro, state, particles, emissionMatrix, from, replay.time);

        const Vector3f gravity = initial.GetGravity(ro, state);
        // Start speed is evaluated at the cycle time of emission, not at the current time, so it
        // stays constant over a particle's life.
        const float normalizedT = replay.time / ro.lengthInSec;
        for (size_t i = from; i < to; ++i)
        {
            const size_t k = i - from;
            Rand random(particles.randomSeed[i] + particlesimulate::kStartSpeedSeed);
            const float r = (float)(random.Get() & 0x7FFFFFu) / 8388607.0f;
            particles.velocity[i] *= initial.startSpeed.Evaluate(normalizedT, r);
            // The first numContinuous particles were spread over the emitting step and differ in
            // age; the rest, the bursts, share aliveTime. With offset 0.4 and gap 0.005, particle
            // 2 is 0.012 s older than aliveTime.
            const float age = k < replay.numContinuous
                                  ? replay.aliveTime + ((float)k + replay.emissionOffset) * replay.emissionGap
                                  : replay.aliveTime;
            // The position must be computed before gravity is added to the velocity, or gravity
            // would count twice. With speed 4, gravity -10 and age 0.5 the move is 2 - 1.25 =
            // 0.75, and the velocity ends at -1.
            particles.position[i] += particles.velocity[i] * age + gravity * (0.5f * age * age);
            particles.velocity[i] += gravity * age;
        }
        ++j;
    }
    if (system.m_RotationModule->GetEnabled())
        system.m_RotationModule->UpdateProcedural(state, particles);
    if (system.m_VelocityModule->GetEnabled())
        system.m_VelocityModule->UpdateProcedural(ro, state, particles);
    if (system.m_ForceModule->GetEnabled())
        system.m_ForceModule->UpdateProcedural(ro, state, particles);
}

// ---------------------------------------------------------------------------------------------------------------
// Culling

void ParticleSystem::Cull()
{
    if (!IsWorldPlaying())
        return;
    ParticleSystemState& state = *m_State;
    state.isCulled = true;
    Clear(false);
    // The time of culling is what RendererBecameVisible later measures from to work out how much
    // the system missed.
    state.culledAtTime = particlesimulate::CurrentTime();
    RemoveFromManager();
}

void ParticleSystem::RendererBecameInvisible()
{
    const ParticleSystemRenderer* renderer = particlesimulate::RendererOf(*this);
    // A system that is already culled must not be culled again: that would overwrite culledAtTime
    // and lose the time hidden so far.
    if (renderer == nullptr || !renderer->IsInScene() || m_State->isCulled)
        return;
    if (CheckSupportsProcedural(*this))
        Cull();
}

void ParticleSystem::RendererBecameVisible()
{
    ParticleSystemState& state = *m_State;
    if (!state.isCulled)
        return;
    // Cleared before the early returns below, so a stopped or paused system does not remain marked
    // as culled.
    state.isCulled = false;
    if (state.emissionStopped || !state.isPlaying || !IsWorldPlaying() || !CheckSupportsProcedural(*this))
        return;
    const ParticleSystemReadOnlyState& ro = *m_ReadOnlyState;
    const double elapsed = particlesimulate::CurrentTime() - state.culledAtTime;
    // A one-shot system whose last particle would have died while hidden is ended instead of
    // replayed. With length 5, lifetime 2 and cycle time 1.5 at culling, 6 s hidden gives 7.5 > 7
    // and ends it; 4 s gives 5.5 and replays it.
    if (!ro.looping &&
        elapsed + (double)state.cycleTime > (double)ro.lengthInSec + (double)m_InitialModule.startLifetime.scalar)
    {
        state.restartPending = true;
        state.emissionStopped = true;
        Clear(true);
        return;
    }
    // Total play time since the start: culled at cycle time 1.5 in the third loop of 5 s
    // (loopCount 2) and hidden for 7 s, t is 7 + 1.5 + 10 = 18.5. Simulate leaves the system
    // paused and out of the manager, so Play has to follow.
    const double t = elapsed + (double)state.cycleTime + (double)state.loopCount * (double)ro.lengthInSec;
    Simulate((float)t, true);
    Play(true);
}
