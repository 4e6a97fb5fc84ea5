/*
 * Declares an abstract manager interface, a CPU implementation that keeps objects, lights and
 * environments in maps keyed by GUID, and a thin subclass made by a static factory. A caller
 * allocates an object, hands it to the matching Enqueue call and from then on names it by GUID.
 * Enqueued work is stored as closures in one list, while the Has functions and the getters read
 * the stored state directly and do not look into that list. Per-pass data (tasks, processors and a
 * separate set of lights) is kept in members beside the long-lived state.
 */
#pragma once

// The kit's update manager: every change reaches it as a queued command, run in order at FlushCommands or at the
// start of Update; Update then solves every object on the host's thread group.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Platform/GIKit/EnlightenObjects.h"
#include "Platform/GIKit/EnlightenTasks.h"

namespace Enlighten
{
// Creation values of an update manager; the layer uses the texture allocator and the thread group, the rest is
// stored as given.
struct UpdateManagerProperties
{
    // A raw pointer: copies of this struct all refer to the same allocator.
    IGpuTextureAllocator* m_TextureAllocator = nullptr;
    s32 m_UpdateFlags = 0;
    s32 m_SystemCommandPages = 6;
    s32 m_WorkerCommandPages = 6;
    s32 m_SolveIrradiance = 1;
    s32 m_SolveDirectional = 1;
    s32 m_ProbeOrder = 4;
    s32 m_Reserved0 = 0;
    s32 m_Reserved1 = 0;
    s32 m_Reserved2 = 0;
    IThreadGroup* m_ThreadGroup = nullptr;
    s32 m_Reserved3 = 0;
    s32 m_Reserved4 = 0;
    s32 m_MaxSystems = -1;
    s32 m_MaxProbeSets = -1;
    s32 m_Reserved5 = 0;
    bool m_Profile = false;
};

// What the workers solve with.
struct UpdateManagerWorkerProperties
{
    s32 m_UpdateMode = 1;
    float m_IndirectOutputScale = 1.0f;
    float m_BounceScale = 0.9f;
    float m_ProbeBounceScale = 0.75f;
    float m_TemporalCoherenceThreshold = 1.0f;
    float m_SolveTimeBudget = 0.0625f;
    float m_EnvironmentScale = 1.0f;
    u8 m_UseTemporalCoherence = 0;
    u8 m_ForceFullSolve = 0;
    u8 m_SolveSystems = 1;
    u8 m_SolveProbeSets = 1;
    u8 m_SolveCubeMaps = 1;
    u8 m_Unused = 0;
};

// Failures tests can ask for (process-wide bits).
enum InjectedFailure
{
    kFailAllocateSystem = 1 << 0,
    kFailAllocateProbeSet = 1 << 1,
    kFailAllocateCubeMap = 1 << 2,
    kFailAddSystem = 1 << 3,
    kFailAddProbeSet = 1 << 4,
    kFailAddCubeMap = 1 << 5,
    kFailSetWorkerProperties = 1 << 6
};
// Takes a mask, so failures combine: kFailAllocateSystem | kFailAddSystem is 1 | 8 = 9.
void SetInjectedFailures(u32 failures);
u32 GetInjectedFailures();

class BaseUpdateManager
{
public:
    // Ends the manager's life in place of delete, because a manager made through the kit allocator
    // must have its memory returned there.
    virtual void Release() = 0;
    virtual ~BaseUpdateManager() {}
    virtual void Update() = 0;
    virtual void FlushCommands() = 0;
    virtual void StopWorking() = 0;
    virtual void Clear() = 0;

    // Allocation and addition are separate steps: the object returned here still has to be passed
    // to EnqueueAddSystem.
    virtual BaseSystem* AllocateSystem(const RadSystemCore* core, const InputWorkspace* workspace,
                                       const PrecomputedVisibilityData* visibility, s32 flags) = 0;
    virtual BaseProbeSet* AllocateProbeSet(const RadProbeSetCore* core, bool useTransform, const float* transform,
                                           s32 order, void* output) = 0;
    // The bound of 16 is not checked by the compiler, since the parameter is really a const float
    // pointer.
    virtual BaseCubeMap* AllocateCubeMap(const RadCubeMapCore* core, const void* workspace, s32 flags,
                                         const float transform[16]) = 0;

    // Adding takes the object itself, removing takes only a GUID, so a queued removal does not
    // depend on a pointer staying valid.
    virtual bool EnqueueAddSystem(BaseSystem* system) = 0;
    virtual bool EnqueueRemoveSystem(const GeoGuid& guid, s32 flags) = 0;
    virtual bool EnqueueAddProbeSet(BaseProbeSet* probeSet) = 0;
    virtual bool EnqueueRemoveProbeSet(const GeoGuid& guid, s32 flags) = 0;
    virtual bool EnqueueAddCubeMap(BaseCubeMap* cubeMap) = 0;
    virtual bool EnqueueRemoveCubeMap(const GeoGuid& guid, s32 flags) = 0;
    virtual bool HasSystem(const GeoGuid& guid) const = 0;
    virtual bool HasProbeSet(const GeoGuid& guid) const = 0;
    virtual bool HasCubeMap(const GeoGuid& guid) const = 0;

    virtual bool EnqueueUpdateLight(const GeoGuid& guid, const InputLight& light, bool enabled, bool isStatic,
                                    s32 layer, s32 updateCounter) = 0;
    virtual bool EnqueueRemoveLight(const GeoGuid& guid) = 0;
    virtual bool EnqueueUpdateEmissiveEnvironment(const GeoGuid& guid, s32 resolution, const float* texels) = 0;
    virtual bool EnqueueRemoveEmissiveEnvironment(const GeoGuid& guid) = 0;
    virtual bool EnqueueSetDoFullSolveNextFrame() = 0;
    virtual bool EnqueueSetAllUpdateCounters(s32 value) = 0;
    // Takes the whole struct. To change one value, start from a copy of the current properties; a
    // freshly constructed struct would send the defaults for all the other fields.
    virtual bool EnqueueSetWorkerProperties(const UpdateManagerWorkerProperties& properties) = 0;

    // A setter of the object with that GUID, run with a copy of the value.
    template<class Object, class Value>
    bool EnqueueSetObjectParameter(const GeoGuid& guid, void (Object::*setter)(const Value&), const Value& value)
    {
        // The GUID, the setter and the value are captured by copy, because the caller's variables
        // may be gone when the command runs. Value is deduced from both the setter and the
        // argument, so the two must agree exactly: an int literal for a setter taking const float&
        // does not compile.
        return EnqueueObjectCommand(guid, [guid, setter, value](BaseUpdateManager& manager) {
            // The object is looked up when the command runs, not when it is queued; if it is not
            // found then, the setter is skipped silently. The typed null pointer only selects the
            // FindObject overload. Object has to be BaseSystem, BaseProbeSet or BaseCubeMap
            // itself, since the result would not convert to a derived class.
            if (Object* object = manager.FindObject(guid, (Object*)nullptr))
                (object->*setter)(value);
        });
    }

    // The unnamed second parameter carries no data: its type alone decides which kind of object is
    // searched for.
    virtual BaseSystem* FindObject(const GeoGuid& guid, BaseSystem*) const = 0;
    virtual BaseProbeSet* FindObject(const GeoGuid& guid, BaseProbeSet*) const = 0;
    virtual BaseCubeMap* FindObject(const GeoGuid& guid, BaseCubeMap*) const = 0;

protected:
    // A template cannot be virtual, so EnqueueSetObjectParameter wraps its typed call in a
    // std::function and passes it through this hook. The command receives the manager as an
    // argument and need not capture it.
    virtual bool EnqueueObjectCommand(const GeoGuid& guid, std::function<void(BaseUpdateManager&)> command) = 0;
};

// The CPU update: state, the command list and the pass over every object. Without a thread group the pass runs
// on the calling thread.
class CpuUpdateManagerCommon : public BaseUpdateManager
{
public:
    explicit CpuUpdateManagerCommon(const UpdateManagerProperties& properties);
    ~CpuUpdateManagerCommon() override;

    void Release() override;
    void Update() override;
    void FlushCommands() override;
    void StopWorking() override;
    void Clear() override;

    BaseSystem* AllocateSystem(const RadSystemCore* core, const InputWorkspace* workspace,
                               const PrecomputedVisibilityData* visibility, s32 flags) override;
    BaseProbeSet* AllocateProbeSet(const RadProbeSetCore* core, bool useTransform, const float* transform, s32 order,
                                   void* output) override;
    BaseCubeMap* AllocateCubeMap(const RadCubeMapCore* core, const void* workspace, s32 flags,
                                 const float transform[16]) override;

    bool EnqueueAddSystem(BaseSystem* system) override;
    bool EnqueueRemoveSystem(const GeoGuid& guid, s32 flags) override;
    bool EnqueueAddProbeSet(BaseProbeSet* probeSet) override;
    bool EnqueueRemoveProbeSet(const GeoGuid& guid, s32 flags) override;
    bool EnqueueAddCubeMap(BaseCubeMap* cubeMap) override;
    bool EnqueueRemoveCubeMap(const GeoGuid& guid, s32 flags) override;
    // Reads m_Systems alone: a GUID found only in m_PendingSystems gives false. The probe set and
    // cube map versions work the same way.
    bool HasSystem(const GeoGuid& guid) const override { return m_Systems.count(guid) != 0; }
    bool HasProbeSet(const GeoGuid& guid) const override { return m_ProbeSets.count(guid) != 0; }
    bool HasCubeMap(const GeoGuid& guid) const override { return m_CubeMaps.count(guid) != 0; }

    bool EnqueueUpdateLight(const GeoGuid& guid, const InputLight& light, bool enabled, bool isStatic, s32 layer,
                            s32 updateCounter) override;
    bool EnqueueRemoveLight(const GeoGuid& guid) override;
    bool EnqueueUpdateEmissiveEnvironment(const GeoGuid& guid, s32 resolution, const float* texels) override;
    bool EnqueueRemoveEmissiveEnvironment(const GeoGuid& guid) override;
    bool EnqueueSetDoFullSolveNextFrame() override;
    bool EnqueueSetAllUpdateCounters(s32 value) override;
    bool EnqueueSetWorkerProperties(const UpdateManagerWorkerProperties& properties) override;

    BaseSystem* FindObject(const GeoGuid& guid, BaseSystem*) const override;
    BaseProbeSet* FindObject(const GeoGuid& guid, BaseProbeSet*) const override;
    BaseCubeMap* FindObject(const GeoGuid& guid, BaseCubeMap*) const override;

    // State after the executed commands, for hosts and tests.
    const UpdateManagerProperties& GetProperties() const { return m_Properties; }
    // A reference into the manager, so a later change to m_WorkerProperties shows through it; copy
    // the struct to keep a snapshot.
    const UpdateManagerWorkerProperties& GetWorkerProperties() const { return m_WorkerProperties; }
    s32 GetAllUpdateCounters() const { return m_UpdateCounter; }
    bool GetDoFullSolveNextFrame() const { return m_FullSolveNextFrame; }
    size_t GetNumLights() const { return m_Lights.size(); }
    // The live map, not a copy: do not hold iterators across a call that may remove an
    // environment.
    const std::map<GeoGuid, EmissiveEnvironment>& GetEnvironments() const { return m_Environments; }
    size_t GetNumPendingCommands() const { return m_Commands.size(); }
    // Passes run on the thread group so far.
    u64 GetPassCount() const { return m_PassCount; }

protected:
    // Makes the system object; the base makes a CpuSystem.
    virtual BaseSystem* AllocateSystemInternal(const RadSystemCore* core, const InputWorkspace* workspace,
                                               const PrecomputedVisibilityData* visibility, s32 flags);
    bool EnqueueObjectCommand(const GeoGuid& guid, std::function<void(BaseUpdateManager&)> command) override;

    // Held by value, so later edits to the struct given to the constructor do not reach the
    // manager, though the pointers inside still refer to the host's objects.
    UpdateManagerProperties m_Properties;

private:
    // One unit of work for RunTask. Three typed pointers, null until set, let a single array mix
    // systems, probe sets and cube maps.
    struct Task
    {
        CpuSystemCommon* system = nullptr;
        BaseProbeSet* probeSet = nullptr;
        BaseCubeMap* cubeMap = nullptr;
    };
    // Only declared here; being nested, it may use the private Task and the manager's private
    // members.
    class PassSource;

    void Enqueue(const std::string& name, const GeoGuid* guid, std::function<void()> command);
    void RunTask(const Task& task, TaskProcessor& processor);
    void ReleaseObjects();
    void ReleaseEnvironments();

    // These closures take no argument, so a command given to EnqueueObjectCommand has to be bound
    // to its manager before it can be stored here.
    std::vector<std::function<void()>> m_Commands;
    std::set<GeoGuid> m_PendingSystems, m_PendingProbeSets, m_PendingCubeMaps;
    // The three object maps hold raw pointers: erasing an entry or clearing a map does not destroy
    // the object, which needs its own release.
    std::map<GeoGuid, BaseSystem*> m_Systems;
    std::map<GeoGuid, BaseProbeSet*> m_ProbeSets;
    std::map<GeoGuid, BaseCubeMap*> m_CubeMaps;
    std::map<GeoGuid, InputLight> m_Lights;
    std::map<GeoGuid, EmissiveEnvironment> m_Environments;
    UpdateManagerWorkerProperties m_WorkerProperties;
    s32 m_UpdateCounter = 0;
    bool m_FullSolveNextFrame = false;
    u64 m_PassCount = 0;
    bool m_GroupStarted = false;
    LightingInputs m_PassInputs;
    // Lights by value in one contiguous array, apart from the node-based m_Lights map.
    std::vector<InputLight> m_PassLights;
    std::vector<Task> m_Tasks;
    std::vector<TaskProcessor> m_Processors;
};

// Solves on the thread group of its properties (Init-ed on first use, shut down by StopWorking, released with the
// manager). Made through the kit allocator; Release frees it.
class MultithreadCpuUpdateManager : public CpuUpdateManagerCommon
{
public:
    explicit MultithreadCpuUpdateManager(const UpdateManagerProperties& properties)
        : CpuUpdateManagerCommon(properties) {}
    // Pair the result with Release, not delete. A manager built on the stack or with plain new
    // would make Release return memory that the kit allocator never handed out.
    static MultithreadCpuUpdateManager* Create(const UpdateManagerProperties& properties);
};
}
