/*
 * Sets up, stores and controls a particle system, and decides whether and from what state it is
 * simulated. Transfer reads and clamps the settings, AwakeFromLoad prepares the matrices and may
 * call Play, and Play, Clear, KeepUpdating and Deactivate steer the system through three flags in
 * its state: isPlaying, emissionStopped and restartPending. The systems to update sit in the list
 * of gParticleSystemManager, where m_ManagerIndex is a system's own place. Jobs work on the same
 * state and particles, which is why Deactivate and the mesh handlers finish the jobs first.
 */
#include "Runtime/ParticleSystem/ParticleSystem.h"

#include <algorithm>
#include <atomic>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Jobs/Jobs.h"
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
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/ParticleSystem/ParticleSystemSubEmitters.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Awake modes with a meaning of their own here: 0 awakes the modules only, 16 never plays.
const int kAwakeModulesOnly = 0;
const int kAwakeWithoutPlaying = 16;

// Atomic, so calls from several threads at once still get different values.
std::atomic<uint32_t> gGlobalRandomSeed(4919);

void HandleDidDeleteMesh(void* receiver, int, MessageData&)
{
    // The tables are read by running update jobs.
    ParticleSystem::SyncJobs();
    // The receiver is cast through Object because a void pointer may only be turned back into the
    // type it was made from; the step down to ParticleSystem then applies any offset between the
    // two.
    ParticleSystem* system = static_cast<ParticleSystem*>(static_cast<Object*>(receiver));
    system->GetShapeModule().DidDeleteMesh(system);
}

void HandleDidModifyMesh(void* receiver, int, MessageData&)
{
    ParticleSystem::SyncJobs();
    static_cast<ParticleSystem*>(static_cast<Object*>(receiver))->GetShapeModule().DidModifyMeshData();
}

// Takes the pointer by reference and nulls it, so a second call does nothing. No destructors run
// here; elements that need them must be destroyed before.
template<class T>
void FreeTempBlock(T*& block)
{
    if (block != nullptr)
        free_alloc_internal(block, kMemTempAlloc);
    block = nullptr;
}
}

ParticleSystemManager gParticleSystemManager;

ParticleSystemManager::ParticleSystemManager() : systems(kMemDynamicArray), jobsScheduled(false)
{
    systems.reserve(32);
}

uint32_t GetGlobalRandomSeed()
{
    return ++gGlobalRandomSeed;
}

// ---------------------------------------------------------------------------------------------------------------
// Read-only state and state

ParticleSystemReadOnlyState::ParticleSystemReadOnlyState()
    : lengthInSec(5.0f), startDelay(0.0f), speed(1.0f), randomSeed(0), looping(true), prewarm(false),
      playOnAwake(true), moveWithTransform(true)
{
}

void ParticleSystemReadOnlyState::CheckConsistency()
{
    // The lower limit keeps the cycle from having no length: a stored 0 becomes 0.1.
    lengthInSec = std::min(std::max(lengthInSec, 0.1f), 100000.0f);
    startDelay = std::max(0.0f, startDelay);
    // A stored speed far past any real one would cut each frame into more steps than can ever run.
    speed = std::min(std::max(0.0f, speed), 100.0f);
}

ParticleSystemState::ParticleSystemState()
    : pendingTime(0.0f), remainingDelay(0.0f), isPlaying(false), restartPending(true), emissionStopped(false),
      rayBudget(0), nextRaycastParticle(0), isSubEmitter(false), deferSubEmits(false), proceduralSupported(true),
      proceduralBlocked(false), isCulled(false), culledAtTime(0.0), loopCount(0), localToWorld(Matrix4x4f::identity),
      worldToLocal(Matrix4x4f::identity), emitterVelocity(Vector3f::zero), emitterScale(Vector3f::one),
      bounds(Vector3f::zero, Vector3f::zero), minBoundsMargin(0.0f), cycleTime(0.0f), boundsStretch3D(false),
      boundsVelocityScale(0.0f), boundsLengthScale(0.0f), subEmittersBirth(nullptr),
      subEmittersCollision(nullptr), subEmittersDeath(nullptr), numSubEmittersBirth(0), numSubEmittersCollision(0),
      numSubEmittersDeath(0), cachedForces(nullptr), numCachedForces(0), cachedCollision(nullptr),
      numCachedCollision(0), subEmitterCommands(nullptr), numSubEmitterCommands(0), maxSubEmitterCommands(0),
      emitReplays(kMemDynamicArray)
{
}

ParticleSystemState::~ParticleSystemState()
{
    ClearSubEmitterCommandBuffer();
}

void ParticleSystemState::Tick(const ParticleSystemReadOnlyState& ro, float dt)
{
    cycleTime += dt;
    for (int i = 0; i < numSubEmitterCommands; ++i)
        subEmitterCommands[i].timeAlive += dt;
    if (ro.looping)
    {
        // With a length of 5, a cycleTime of 4.9 and a dt of 0.3, the time reaches 5.2 and wraps
        // to 0.2 with loopCount one higher. The remainder is kept, so loops do not drift. A time
        // exactly equal to the length does not wrap until the next step.
        if (cycleTime > ro.lengthInSec)
        {
            cycleTime -= ro.lengthInSec;
            loopCount += 1;
        }
    }
    else
        cycleTime = std::min(cycleTime, ro.lengthInSec);
}

void ParticleSystemState::ClearSubEmitterCommandBuffer()
{
    // The records own copies of their emission curves.
    for (int i = 0; i < numSubEmittersBirth && subEmittersBirth != nullptr; ++i)
        subEmittersBirth[i].~ParticleSystemSubEmitterData();
    // All destructor loops come before the blocks are freed and the counts are zeroed, since they
    // need both. Afterwards the pointers are null and the counts 0, so the destructor can call
    // this again without harm.
    for (int i = 0; i < numSubEmittersCollision && subEmittersCollision != nullptr; ++i)
        subEmittersCollision[i].~ParticleSystemSubEmitterData();
    for (int i = 0; i < numSubEmittersDeath && subEmittersDeath != nullptr; ++i)
        subEmittersDeath[i].~ParticleSystemSubEmitterData();
    FreeTempBlock(subEmittersBirth);
    FreeTempBlock(subEmittersCollision);
    FreeTempBlock(subEmittersDeath);
    numSubEmittersBirth = numSubEmittersCollision = numSubEmittersDeath = 0;
    FreeTempBlock(subEmitterCommands);
    numSubEmitterCommands = 0;
    maxSubEmitterCommands = 0;
}

// ---------------------------------------------------------------------------------------------------------------
// The component

IMPLEMENT_CLASS_WITH_CALLBACKS(ParticleSystem, &ParticleSystem::InitializeClass, nullptr, &ParticleSystem::CleanupClass)

ParticleSystem::ParticleSystem(MemLabelId label, ObjectCreationMode mode)
    : Korva::Component(label, mode), m_JobDeltaTime(1.0f), m_CollisionQuality(0), m_RaycastInterval(0),
      m_FramesUntilRaycast(0), m_JobRayBudget(0), m_ManagerIndex(-1)
{
    // Each block allocated here is deleted in ThreadedCleanup; a module added to one list must be
    // added to the other. The initial, shape and emission modules are plain members and need
    // neither.
    m_ReadOnlyState = KORVA_NEW(ParticleSystemReadOnlyState, kMemParticles)();
    m_State = KORVA_NEW(ParticleSystemState, kMemParticles)();
    m_SizeModule = KORVA_NEW(SizeModule, kMemParticles)();
    m_RotationModule = KORVA_NEW(RotationModule, kMemParticles)();
    m_ColorModule = KORVA_NEW(ColorModule, kMemParticles)();
    m_UVModule = KORVA_NEW(UVModule, kMemParticles)();
    m_VelocityModule = KORVA_NEW(VelocityModule, kMemParticles)();
    m_ForceModule = KORVA_NEW(ForceModule, kMemParticles)();
    m_ExternalForcesModule = KORVA_NEW(ExternalForcesModule, kMemParticles)();
    m_ClampVelocityModule = KORVA_NEW(ClampVelocityModule, kMemParticles)();
    m_SizeBySpeedModule = KORVA_NEW(SizeBySpeedModule, kMemParticles)();
    m_RotationBySpeedModule = KORVA_NEW(RotationBySpeedModule, kMemParticles)();
    m_ColorBySpeedModule = KORVA_NEW(ColorBySpeedModule, kMemParticles)();
    m_CollisionModule = KORVA_NEW(CollisionModule, kMemParticles)();
    m_SubModule = KORVA_NEW(SubModule, kMemParticles)();
}

ParticleSystem::~ParticleSystem()
{
    // A destroyed system must not stay in the update list, nor be touched by a job still running.
    if (m_ManagerIndex != -1 && gParticleSystemManager.jobsScheduled)
        CompleteFenceInternal(gParticleSystemManager.updateFence);
    RemoveFromManager();
    ThreadedCleanup();
}

void ParticleSystem::ThreadedCleanup()
{
    // Deleting the state also frees its sub-emitter records and command buffer through its
    // destructor.
    KORVA_DELETE(m_State, kMemParticles);
    KORVA_DELETE(m_ReadOnlyState, kMemParticles);
    KORVA_DELETE(m_SizeModule, kMemParticles);
    KORVA_DELETE(m_RotationModule, kMemParticles);
    KORVA_DELETE(m_ColorModule, kMemParticles);
    KORVA_DELETE(m_UVModule, kMemParticles);
    KORVA_DELETE(m_VelocityModule, kMemParticles);
    KORVA_DELETE(m_ForceModule, kMemParticles);
    KORVA_DELETE(m_ExternalForcesModule, kMemParticles);
    KORVA_DELETE(m_ClampVelocityModule, kMemParticles);
    KORVA_DELETE(m_SizeBySpeedModule, kMemParticles);
    KORVA_DELETE(m_RotationBySpeedModule, kMemParticles);
    KORVA_DELETE(m_ColorBySpeedModule, kMemParticles);
    KORVA_DELETE(m_CollisionModule, kMemParticles);
    KORVA_DELETE(m_SubModule, kMemParticles);
}

void ParticleSystem::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(ClassID(ParticleSystem), kDidDeleteMesh, &HandleDidDeleteMesh,
                                              ClassID(Mesh));
    Korva::GameObject::RegisterMessageHandler(ClassID(ParticleSystem), kDidModifyMesh, &HandleDidModifyMesh, 0);
}

template<class TransferFunction>
void ParticleSystem::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The settings inline, then every module record; each check right after its record.
    m_ReadOnlyState->Transfer(transfer);
    m_ReadOnlyState->CheckConsistency();
    transfer.Transfer(m_InitialModule, "InitialModule");
    m_InitialModule.CheckConsistency();
    transfer.Transfer(m_ShapeModule, "ShapeModule");
    m_ShapeModule.CheckConsistency();
    transfer.Transfer(m_EmissionModule, "EmissionModule");
    m_EmissionModule.CheckConsistency();
    transfer.Transfer(*m_SizeModule, "SizeModule");
    transfer.Transfer(*m_RotationModule, "RotationModule");
    transfer.Transfer(*m_ColorModule, "ColorModule");
    transfer.Transfer(*m_UVModule, "UVModule");
    m_UVModule->CheckConsistency();
    transfer.Transfer(*m_VelocityModule, "VelocityModule");
    transfer.Transfer(*m_ForceModule, "ForceModule");
    transfer.Transfer(*m_ExternalForcesModule, "ExternalForcesModule");
    transfer.Transfer(*m_ClampVelocityModule, "ClampVelocityModule");
    m_ClampVelocityModule->CheckConsistency();
    transfer.Transfer(*m_SizeBySpeedModule, "SizeBySpeedModule");
    m_SizeBySpeedModule->CheckConsistency();
    transfer.Transfer(*m_RotationBySpeedModule, "RotationBySpeedModule");
    m_RotationBySpeedModule->CheckConsistency();
    transfer.Transfer(*m_ColorBySpeedModule, "ColorBySpeedModule");
    m_ColorBySpeedModule->CheckConsistency();
    transfer.Transfer(*m_CollisionModule, "CollisionModule");
    m_CollisionModule->CheckConsistency();
    transfer.Transfer(*m_SubModule, "SubModule");
    // The closed-form test looks at the settings of the whole system, so it waits until the last
    // record is read and clamped. The procedural path then stays blocked until AwakeFromLoad gets
    // past its early return or Play restarts the cycle.
    if (transfer.IsReading())
    {
        m_State->proceduralSupported = DetermineSupportsProcedural(*this);
        m_State->proceduralBlocked = true;
    }
}

IMPLEMENT_OBJECT_SERIALIZE(ParticleSystem)

void ParticleSystem::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    m_InitialModule.AwakeFromLoad(this, *m_ReadOnlyState);
    m_ShapeModule.AwakeFromLoad(this, *m_ReadOnlyState);

    Korva::GameObject* gameObject = GetGameObjectPtr();
    // The modules are awake by now even when this returns; an inactive or detached system gets no
    // matrices, does not play and does not join the list.
    if (gameObject == nullptr || (int)mode == kAwakeModulesOnly || !gameObject->IsActive())
        return;

    ParticleSystemState& state = *m_State;
    Transform* transform = gameObject->QueryComponentTransform();
    // Both matrices are set before Play below, because Play may prewarm the system and so needs
    // its place in the world. The scale is left out, and worldToLocal is the inverse of this
    // unscaled matrix.
    state.localToWorld = transform != nullptr ? transform->GetLocalToWorldMatrixNoScale() : Matrix4x4f::identity;
    InvertMatrix4x4_General3D(state.localToWorld.GetPtr(), state.worldToLocal.GetPtr());
    state.minBoundsMargin = 0.0f;
    state.proceduralBlocked = false;

    if (IsWorldPlaying() && m_ReadOnlyState->playOnAwake && (int)mode != kAwakeWithoutPlaying)
        Play(true);
    // Living particles need updates even if the system was not told to play, for example in mode
    // 16. After a Play that has already listed the system, the call changes nothing.
    if (m_Particles.array_size() != 0 || state.isPlaying)
        AddToManager();
}

void ParticleSystem::Deactivate(Korva::DeactivateOperation operation)
{
    Super::Deactivate(operation);
    // The order matters: jobs must end before the particles go, and emissionStopped must be set
    // before Clear, which only then ends playing and takes the system off the list. With
    // restartPending set, the next Play begins a new cycle.
    SyncJobs();
    m_State->restartPending = true;
    m_State->emissionStopped = true;
    Clear(false);
    RemoveFromManager();
}

void ParticleSystem::SmartReset()
{
    Super::SmartReset();
    AddParticleSystemRenderer();
}

void ParticleSystem::AddParticleSystemRenderer()
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    // At most one renderer is added: an existing one is left as it is, with its material.
    if (gameObject == nullptr || gameObject->QueryComponentImplementation(ClassID(ParticleSystemRenderer)) != nullptr)
        return;
    KorvaStr error;
    Korva::Component* added = AddComponent(*gameObject, ClassID(ParticleSystemRenderer), nullptr, &error);
    if (!error.empty())
        DebugStringToFile(error.c_str(), 0, __FILE__, __LINE__, kLog);
    else if (ParticleSystemRenderer* renderer = ObjectCast<ParticleSystemRenderer>(added))
        renderer->SetMaterial(PPtr<Korva::Material>(), 0);
}

void ParticleSystem::MainThreadCleanup()
{
    m_ShapeModule.MainThreadCleanup();
    Super::MainThreadCleanup();
}

// ---------------------------------------------------------------------------------------------------------------
// Control

void ParticleSystem::Play(bool autoPrewarm)
{
    if (!IsActive())
        return;
    ParticleSystemState& state = *m_State;
    if (state.isSubEmitter)
    {
        // A sub-emitter is driven by its parent: it only joins the update list; its emission stays stopped.
        if (state.isPlaying)
            return;
        state.isPlaying = true;
        state.restartPending = true;
        AddToManager();
        return;
    }

    state.emissionStopped = false;
    state.isPlaying = true;
    // Only a pending restart resets the cycle. Otherwise Play resumes: cycleTime, loopCount and
    // the emission state carry on from where they were.
    if (state.restartPending)
    {
        // The start delay applies only without prewarm; a prewarmed system is meant to look as if
        // it had been running already.
        if (!m_ReadOnlyState->prewarm)
            state.remainingDelay = m_ReadOnlyState->startDelay;
        else if (autoPrewarm)
            AutoPrewarm();
        // Set again in case prewarming left the system paused. Particles made by the prewarm stay,
        // while the cycle time, loop count and emission state start from zero.
        state.isPlaying = true;
        state.cycleTime = 0.0f;
        state.loopCount = 0;
        state.proceduralBlocked = false;
        state.pendingTime = 0.0f;
        state.emission.Clear();
    }
    // A culled system that can be computed in closed form stays suspended instead of joining the
    // list. The test comes after the restart block because that block lifts proceduralBlocked,
    // which the test depends on.
    if (state.isCulled && CheckSupportsProcedural(*this))
    {
        Cull();
        return;
    }
    AddToManager();
}

void ParticleSystem::Clear(bool updateBounds)
{
    m_Particles.array_resize(0);
    m_ParticlesStaging.array_resize(0);
    // The emission records must go with the particles, or the procedural path would regenerate the
    // removed particles from them.
    m_State->emitReplays.clear();
    // While emission is not stopped, only the particles vanish and the system goes on emitting.
    if (m_State->emissionStopped)
    {
        m_State->isPlaying = false;
        RemoveFromManager();
    }
    if (updateBounds)
    {
        // UpdateBounds reads the renderer's settings from the state, so they are copied first. The
        // copy belongs on the main thread, and so does a call with updateBounds set.
        CopyRendererBoundsSettings(*this, *m_State);
        UpdateBounds(*this, m_Particles, *m_State);
        Update2(*this, *m_ReadOnlyState, *m_State, false);
    }
}

bool ParticleSystem::IsAlive() const
{
    // A system that is not playing and has no particles still counts as alive while no restart is
    // pending, that is, while it is paused in the middle of a cycle.
    return m_State->isPlaying || !m_State->restartPending || m_Particles.array_size() != 0;
}

void ParticleSystem::GetNumTiles(int& x, int& y) const
{
    if (m_UVModule->GetEnabled())
        m_UVModule->GetNumTiles(x, y);
    else
    {
        // Without the module the whole texture is a single frame, so the result is 1 × 1 whatever
        // tile counts are stored.
        x = 1;
        y = 1;
    }
}

void ParticleSystem::KeepUpdating()
{
    if (!IsActive())
        return;
    // The two flags together mean update but do not emit. On a system that is emitting, this call
    // would stop its emission until the next Play.
    m_State->isPlaying = true;
    m_State->emissionStopped = true;
    AddToManager();
}

void ParticleSystem::SetUsesRotationalSpeed()
{
    // Both buffers are switched, so that they hold the same set of arrays. The flag is tested per
    // buffer, and one that already has the array is left alone.
    if (!m_Particles.usesRotationalSpeed)
        m_Particles.SetUsesRotationalSpeed();
    if (!m_ParticlesStaging.usesRotationalSpeed)
        m_ParticlesStaging.SetUsesRotationalSpeed();
}

void ParticleSystem::SetUsesAxisOfRotation()
{
    if (!m_Particles.usesAxisOfRotation)
        m_Particles.SetUsesAxisOfRotation();
    if (!m_ParticlesStaging.usesAxisOfRotation)
        m_ParticlesStaging.SetUsesAxisOfRotation();
}

void ParticleSystem::AddToManager()
{
    if (m_ManagerIndex != -1)
        return;
    // The index is taken before the push: with three systems listed, the new one gets 3. The early
    // return above keeps a system from being listed twice.
    m_ManagerIndex = (int)gParticleSystemManager.systems.size();
    gParticleSystemManager.systems.push_back(this);
}

void ParticleSystem::RemoveFromManager()
{
    if (m_ManagerIndex == -1)
        return;
    dynamic_array<ParticleSystem*>& systems = gParticleSystemManager.systems;
    const int index = m_ManagerIndex;
    m_ManagerIndex = -1;
    ParticleSystem* last = systems.back();
    // The last system fills the gap, so removal takes constant time but does not keep the order.
    // Removing B from A, B, C, D gives A, D, C, and D's index becomes 1. A loop that removes
    // systems as it goes must expect another system in the freed slot.
    systems[(size_t)index] = last;
    // When this system is itself the last, its index has to stay at -1, the mark for not listed.
    if (last != this)
        last->m_ManagerIndex = index;
    systems.resize_uninitialized(systems.size() - 1);
}
