#pragma once

// The particle system component: stored settings, modules, run-time state and the two particle buffers.
#include <cstdint>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/ParticleSystem/Modules/ColorBySpeedModule.h"
#include "Runtime/ParticleSystem/Modules/ColorModule.h"
#include "Runtime/ParticleSystem/Modules/EmissionModule.h"
#include "Runtime/ParticleSystem/Modules/InitialModule.h"
#include "Runtime/ParticleSystem/Modules/ShapeModule.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/ParticleSystem/ParticleSystemSubEmitters.h"
#include "Runtime/Utilities/dynamic_array.h"

class SizeModule;
class RotationModule;
class UVModule;
class VelocityModule;
class ForceModule;
class ExternalForcesModule;
class ClampVelocityModule;
class SizeBySpeedModule;
class RotationBySpeedModule;
class CollisionModule;
class SubModule;
struct CachedWindZone;
class Plane;
struct ParticleSystemParticlesTempData;

// The stored settings of the system as a whole.
struct ParticleSystemReadOnlyState
{
    float lengthInSec;
    float startDelay;
    float speed;
    uint32_t randomSeed; // 0: a new global seed at every reseed
    bool looping;
    bool prewarm;
    bool playOnAwake;
    bool moveWithTransform; // particles live in the emitter's space

    ParticleSystemReadOnlyState();

    // lengthInSec into 0.1 .. 100000; startDelay not negative; speed into 0 .. 100.
    void CheckConsistency();

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(lengthInSec, "lengthInSec");
        transfer.Transfer(startDelay, "startDelay");
        transfer.Transfer(speed, "speed");
        transfer.Transfer(randomSeed, "randomSeed");
        transfer.Transfer(looping, "looping");
        transfer.Transfer(prewarm, "prewarm");
        transfer.Transfer(playOnAwake, "playOnAwake");
        transfer.Transfer(moveWithTransform, "moveWithTransform");
    }
};

// One emission interval of a procedurally simulated system.
struct ParticleSystemEmitReplay
{
    float time;
    float aliveTime;
    float emissionOffset;
    float emissionGap;
    uint32_t particlesToEmit;
    uint32_t numContinuous;
    uint32_t randomSeed;
};

// The run-time state; never stored.
struct ParticleSystemState
{
    float pendingTime;
    float remainingDelay;
    bool isPlaying;
    bool restartPending;
    bool emissionStopped;
    uint32_t rayBudget;
    uint32_t nextRaycastParticle;
    bool isSubEmitter;
    bool deferSubEmits;
    bool proceduralSupported;
    bool proceduralBlocked;
    bool isCulled;
    double culledAtTime;
    int loopCount;
    Matrix4x4f localToWorld;
    Matrix4x4f worldToLocal;
    Vector3f emitterVelocity;
    Vector3f emitterScale;
    MinMaxAABB bounds;
    float minBoundsMargin;
    float cycleTime;
    // The renderer's stretch settings as the main thread last copied them: the update job reads these, never the
    // renderer, which scripts may change or remove while the job runs.
    bool boundsStretch3D;
    float boundsVelocityScale;
    float boundsLengthScale;

    // Rebuilt every update; blocks from the temporary allocator.
    ParticleSystemSubEmitterData* subEmittersBirth;
    ParticleSystemSubEmitterData* subEmittersCollision;
    ParticleSystemSubEmitterData* subEmittersDeath;
    int numSubEmittersBirth;
    int numSubEmittersCollision;
    int numSubEmittersDeath;

    // Filled and freed by the external-forces and collision modules every update.
    CachedWindZone* cachedForces;
    int numCachedForces;
    Plane* cachedCollision;
    int numCachedCollision;

    SubEmitterEmitCommand* subEmitterCommands;
    int numSubEmitterCommands;
    int maxSubEmitterCommands;

    dynamic_array<ParticleSystemEmitReplay> emitReplays;
    ParticleSystemEmissionState emission;

    ParticleSystemState();
    ~ParticleSystemState();

    // Advances the cycle time (wrapping once when looping, stopping at the end otherwise) and ages the recorded
    // sub-emitter commands.
    void Tick(const ParticleSystemReadOnlyState& ro, float dt);
    // Destroys and frees the sub-emitter records and the command buffer.
    void ClearSubEmitterCommandBuffer();

    ParticleSystemState(const ParticleSystemState&) = delete;
    ParticleSystemState& operator=(const ParticleSystemState&) = delete;
};

class ParticleSystem : public Korva::Component
{
    REGISTER_DERIVED_CLASS(ParticleSystem, Korva::Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    ParticleSystem(MemLabelId label, ObjectCreationMode mode);
    ~ParticleSystem() override;

    static void InitializeClass();
    static void CleanupClass() {}

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Deactivate(Korva::DeactivateOperation operation) override;
    void SmartReset() override;
    void MainThreadCleanup() override;

    // Starts, or restarts the cycle of, the system.
    void Play(bool autoPrewarm = true);
    // Removes all particles; a finishing system stops.
    void Clear(bool updateBounds = true);
    bool IsAlive() const;
    float GetStartDelay() const { return m_ReadOnlyState->startDelay; }
    size_t GetParticleCount() const { return m_Particles.array_size(); }
    ParticleSystemParticles& GetParticles(int = 0) { return m_Particles; }
    ParticleSystemParticles& GetStagingParticles() { return m_ParticlesStaging; }
    void GetNumTiles(int& x, int& y) const;
    // Keeps a system that is not playing updated (particles arrived from elsewhere), emitting nothing.
    void KeepUpdating();
    void SetUsesRotationalSpeed();
    void SetUsesAxisOfRotation();

    // The update list.
    void AddToManager();
    void RemoveFromManager();
    int GetManagerIndex() const { return m_ManagerIndex; }

    // Fast-forwards by t seconds (from a restart of the cycle when restart is set) on the fixed time step and
    // leaves the system paused until the next Play.
    void Simulate(float t, bool restart);
    // The cycle time to start from (set in the state) and the time to simulate so that the system looks as if it
    // had run for t seconds; false when a non-looping system would have finished or on a precision problem.
    bool ComputePrewarmStartParameters(float& simulateTime, float t);
    // Prewarms a looping system that asks for it.
    void AutoPrewarm();
    // Suspends the updates of a system while its renderer is invisible (only while the world plays).
    void Cull();
    void RendererBecameVisible();
    void RendererBecameInvisible();
    // Whether the procedural path may run now: not under a stretched renderer, supported and not blocked.
    static bool CheckSupportsProcedural(const ParticleSystem& system);
    // Whether the settings have a closed form (evaluated when the settings are read).
    static bool DetermineSupportsProcedural(const ParticleSystem& system);
    // The longest life of a chain of sub-emitters started x seconds into this system's particles' lives; each
    // chain visits a system once.
    float CalculateSubEmitterMaximumLifeTime(float x) const;

    // Emits a sub-emitter command's particles into target's main or staging buffer.
    static void Emit(ParticleSystem& target, const SubEmitterEmitCommand& command, ParticleSystemEmitMode mode);
    // Records an emission of the procedural path (the first float and frameOffset are not used).
    static void StartParticlesProcedural(ParticleSystem& system, ParticleSystemParticles& particles, float, float t,
                                         float dt, unsigned long numContinuous, unsigned long amount,
                                         float frameOffset);
    // Regenerates the living particles from the emission records in closed form.
    static void UpdateProcedural(ParticleSystem& system, const ParticleSystemReadOnlyState& ro,
                                 ParticleSystemState& state, ParticleSystemParticles& particles);

    // The frame's update of every listed system: preparation and jobs, the finish, messages and removal.
    static void BeginUpdateAll();
    static void SyncJobs();
    static void EndUpdateAll();
    // The job of one system.
    static void UpdateFunction(ParticleSystem* system);
    // A whole update on this thread, without jobs.
    static void Update(ParticleSystem& system, float dt, bool fixedTimeStep, bool procedural, int rayBudget = 0);
    static void Update0(ParticleSystem& system, const ParticleSystemReadOnlyState& ro, ParticleSystemState& state,
                        float dt, bool fixedTimeStep);
    static void Update1(ParticleSystem& system, ParticleSystemParticles& particles, float dt, bool fixedTimeStep,
                        bool procedural, int rayBudget);
    static void Update1Incremental(ParticleSystem& system, const ParticleSystemReadOnlyState& ro,
                                   ParticleSystemState& state, ParticleSystemParticles& particles,
                                   unsigned long fromIndex, float step, bool procedural);
    static void Update2(ParticleSystem& system, const ParticleSystemReadOnlyState& ro, ParticleSystemState& state,
                        bool);
    static void UpdateModulesPreSimulationIncremental(const ParticleSystem& system,
                                                      const ParticleSystemReadOnlyState& ro,
                                                      ParticleSystemState& state, ParticleSystemParticles& particles,
                                                      unsigned long fromIndex, unsigned long toIndex, float dt);
    static void UpdateModulesPostSimulationIncremental(const ParticleSystem& system,
                                                       const ParticleSystemReadOnlyState& ro,
                                                       ParticleSystemState& state,
                                                       ParticleSystemParticles& particles, unsigned long fromIndex,
                                                       float dt);
    static void UpdateModulesIncremental(const ParticleSystem& system, const ParticleSystemReadOnlyState& ro,
                                         ParticleSystemState& state, ParticleSystemParticles& particles,
                                         unsigned long fromIndex, float dt);
    static void UpdateModulesNonIncremental(const ParticleSystem& system, const ParticleSystemParticles& particles,
                                            ParticleSystemParticlesTempData& temp, unsigned long fromIndex,
                                            unsigned long toIndex);
    static void SimulateParticles(const ParticleSystemReadOnlyState& ro, ParticleSystemState& state,
                                  ParticleSystemParticles& particles, unsigned long fromIndex, float dt);
    static void KillParticle(const ParticleSystemReadOnlyState& ro, ParticleSystemState& state,
                             ParticleSystemParticles& particles, unsigned long index, unsigned long& count);
    static void UpdateBounds(const ParticleSystem& system, const ParticleSystemParticles& particles,
                             ParticleSystemState& state);
    // Main thread: copies the renderer's stretch settings into the state for UpdateBounds.
    static void CopyRendererBoundsSettings(const ParticleSystem& system, ParticleSystemState& state);
    static float GetTimeStep(float dt, bool fixedTimeStep);
    static void AddStagingBuffer(ParticleSystem& system);

    // World-collision ray budgets of the listed systems for this frame.
    static void AssignRayBudgets();
    static bool SystemWannaRayCast(const ParticleSystem& system);

    // Emission: particles owed for an interval, then appended and started.
    static unsigned long EmitFromData(ParticleSystemEmissionState& es, unsigned long& numContinuous,
                                      const ParticleSystemEmissionData& data, const Vector3f& velocity, float fromT,
                                      float toT, float dt, float length);
    static void StartParticles(ParticleSystem& system, ParticleSystemParticles& particles, float, float t, float dt,
                               unsigned long numContinuous, unsigned long amount, float frameOffset);
    static void StartModules(ParticleSystem& system, const ParticleSystemReadOnlyState& ro,
                             ParticleSystemState& state, const ParticleSystemEmissionState& emissionState,
                             Vector3f emitterVelocity, const Matrix4x4f& emissionMatrix,
                             ParticleSystemParticles& particles, unsigned long fromIndex, float dt, float t,
                             unsigned long numContinuous, float frameOffset);

    ParticleSystemReadOnlyState& GetReadOnlyState() { return *m_ReadOnlyState; }
    ParticleSystemState& GetState() { return *m_State; }
    InitialModule& GetInitialModule() { return m_InitialModule; }
    ShapeModule& GetShapeModule() { return m_ShapeModule; }
    EmissionModule& GetEmissionModule() { return m_EmissionModule; }
    SizeModule& GetSizeModule() { return *m_SizeModule; }
    RotationModule& GetRotationModule() { return *m_RotationModule; }
    ColorModule& GetColorModule() { return *m_ColorModule; }
    UVModule& GetUVModule() { return *m_UVModule; }
    VelocityModule& GetVelocityModule() { return *m_VelocityModule; }
    ForceModule& GetForceModule() { return *m_ForceModule; }
    ExternalForcesModule& GetExternalForcesModule() { return *m_ExternalForcesModule; }
    ClampVelocityModule& GetClampVelocityModule() { return *m_ClampVelocityModule; }
    SizeBySpeedModule& GetSizeBySpeedModule() { return *m_SizeBySpeedModule; }
    RotationBySpeedModule& GetRotationBySpeedModule() { return *m_RotationBySpeedModule; }
    ColorBySpeedModule& GetColorBySpeedModule() { return *m_ColorBySpeedModule; }
    CollisionModule& GetCollisionModule() { return *m_CollisionModule; }
    SubModule& GetSubModule() { return *m_SubModule; }
    const SubModule& GetSubModule() const { return *m_SubModule; }
    const InitialModule& GetInitialModule() const { return m_InitialModule; }

    // Per-frame job fields of the update list.
    float m_JobDeltaTime;
    int m_CollisionQuality;
    int m_RaycastInterval;
    int m_FramesUntilRaycast;
    int m_JobRayBudget;

private:
    // The box a procedurally simulated system's particles can reach, before the size margin.
    static void CalculateProceduralBounds(const ParticleSystem& system, const ParticleSystemState& state,
                                          MinMaxAABB& box);
    void AddParticleSystemRenderer();
    void ThreadedCleanup();

    ParticleSystemParticles m_Particles;
    ParticleSystemParticles m_ParticlesStaging;
    ParticleSystemReadOnlyState* m_ReadOnlyState;
    ParticleSystemState* m_State;
    InitialModule m_InitialModule;
    ShapeModule m_ShapeModule;
    EmissionModule m_EmissionModule;
    SizeModule* m_SizeModule;
    RotationModule* m_RotationModule;
    ColorModule* m_ColorModule;
    UVModule* m_UVModule;
    VelocityModule* m_VelocityModule;
    ForceModule* m_ForceModule;
    ExternalForcesModule* m_ExternalForcesModule;
    ClampVelocityModule* m_ClampVelocityModule;
    SizeBySpeedModule* m_SizeBySpeedModule;
    RotationBySpeedModule* m_RotationBySpeedModule;
    ColorBySpeedModule* m_ColorBySpeedModule;
    CollisionModule* m_CollisionModule;
    SubModule* m_SubModule;
    int m_ManagerIndex;
};

// The systems updated every frame, each knowing its index in the list, and the fences of their jobs.
struct ParticleSystemManager
{
    dynamic_array<ParticleSystem*> systems;
    JobFence worldCollisionFence; // systems with the collision module enabled
    JobFence updateFence;         // all others
    bool jobsScheduled;

    ParticleSystemManager();
};
extern ParticleSystemManager gParticleSystemManager;

// A process-wide counter: 4920 first, then one more at every call.
uint32_t GetGlobalRandomSeed();

void RegisterClass_ParticleSystem();
