/*
 * Queues changes to the kit's scene as logged commands and applies them at the start of Update, so
 * that the maps of objects, lights and environments hold still while a pass solves them. Update
 * then lists the objects as tasks, and the processors, on the host's threads or on the calling
 * one, draw them from one shared PassSource. Workers read lights, environments and scales through
 * m_PassInputs. Output space for systems is made when their add command runs, and uploads follow
 * the pass, both outside the workers.
 */
#include "Platform/GIKit/EnlightenUpdateManager.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace Enlighten
{
namespace
{
std::atomic<u32> gInjectedFailures{ 0 };

bool Injected(u32 failure)
{
    return (gInjectedFailures.load(std::memory_order_relaxed) & failure) != 0;
}

std::string Describe(const char* name, const GeoGuid& guid)
{
    return std::string(name) + " " + Geo::GuidToString(guid);
}

void ReleaseObject(BaseSystem* system)
{
    DeleteKitObject(system);
}
void ReleaseObject(BaseProbeSet* probeSet)
{
    probeSet->Release();
}
void ReleaseObject(BaseCubeMap* cubeMap)
{
    cubeMap->Release();
}

template<class T>
void ReleaseAll(std::map<GeoGuid, T*>& objects)
{
    for (auto& entry : objects)
        ReleaseObject(entry.second);
    objects.clear();
}

// An add takes the object's id unless there is no object, a failure is injected, or the id is known or pending.
template<class T>
bool ClaimNewId(T* object, u32 failure, const std::map<GeoGuid, T*>& objects, std::set<GeoGuid>& pending,
                GeoGuid& guid)
{
    if (object == nullptr || Injected(failure))
        return false;
    guid = object->GetId();
    // A true result reserves the id until the next flush. Two adds of one id before an Update give
    // true, then false, because the second insert finds a duplicate. An id whose remove is still
    // queued is refused too, as it is still in the map.
    return objects.count(guid) == 0 && pending.insert(guid).second;
}

// The command of a remove: releases and forgets the object of that id, if any.
template<class T>
std::function<void()> RemoveCommand(std::map<GeoGuid, T*>& objects, const GeoGuid& guid)
{
    // The map is captured by reference and must outlive the command, which holds for the manager's
    // own members. The lookup waits until the command runs, so an object added earlier in the same
    // queue is found.
    return [&objects, guid]() {
        auto it = objects.find(guid);
        if (it == objects.end())
            return;
        ReleaseObject(it->second);
        objects.erase(it);
    };
}
}

void SetInjectedFailures(u32 failures)
{
    gInjectedFailures.store(failures, std::memory_order_relaxed);
}

u32 GetInjectedFailures()
{
    return gInjectedFailures.load(std::memory_order_relaxed);
}

// Hands the pass's tasks out one at a time to whichever processor asks next.
class CpuUpdateManagerCommon::PassSource : public TaskSource
{
public:
    PassSource(CpuUpdateManagerCommon& manager) : m_Manager(manager) {}
    bool RunNextTask(TaskProcessor& processor) override
    {
        // The atomic step gives each index to one processor. With 6 tasks and 4 processors,
        // indices 0 to 5 run and each processor then ends on one of 6 to 9. Relaxed order is
        // enough for a unique index, but the task list must not change during the pass.
        const size_t index = m_Next.fetch_add(1, std::memory_order_relaxed);
        if (index >= m_Manager.m_Tasks.size())
            return false;
        m_Manager.RunTask(m_Manager.m_Tasks[index], processor);
        return true;
    }

private:
    CpuUpdateManagerCommon& m_Manager;
    std::atomic<size_t> m_Next{ 0 };
};

CpuUpdateManagerCommon::CpuUpdateManagerCommon(const UpdateManagerProperties& properties) : m_Properties(properties) {}

CpuUpdateManagerCommon::~CpuUpdateManagerCommon()
{
    // Pending adds own their objects: run them so that everything is released below.
    FlushCommands();
    ReleaseObjects();
    ReleaseEnvironments();
    if (m_Properties.m_ThreadGroup != nullptr)
        m_Properties.m_ThreadGroup->Release();
}

void CpuUpdateManagerCommon::Release()
{
    DeleteKitObject<CpuUpdateManagerCommon>(this);
}

MultithreadCpuUpdateManager* MultithreadCpuUpdateManager::Create(const UpdateManagerProperties& properties)
{
    return NewKitObject<MultithreadCpuUpdateManager>(16, "MultithreadCpuUpdateManager", properties);
}

void CpuUpdateManagerCommon::ReleaseObjects()
{
    ReleaseAll(m_Systems);
    ReleaseAll(m_ProbeSets);
    ReleaseAll(m_CubeMaps);
}

void CpuUpdateManagerCommon::ReleaseEnvironments()
{
    for (auto& entry : m_Environments)
        Geo::AlignedFree(entry.second.m_Texels);
    m_Environments.clear();
}

void CpuUpdateManagerCommon::Enqueue(const std::string& name, const GeoGuid* guid, std::function<void()> command)
{
    // The line is built now, so the guid pointer need only be valid during this call. It is logged
    // when the command runs, so the log shows the order of execution.
    std::string line = guid != nullptr ? Describe(name.c_str(), *guid) : name;
    m_Commands.push_back([line, command]() {
        KitLog(line);
        command();
    });
}

void CpuUpdateManagerCommon::FlushCommands()
{
    // A command may not enqueue another; run what is there now, in order.
    for (size_t i = 0; i < m_Commands.size(); ++i)
        m_Commands[i]();
    // The pending ids go only after the commands ran: by then the added objects are in the maps,
    // which take over the duplicate check.
    m_Commands.clear();
    m_PendingSystems.clear();
    m_PendingProbeSets.clear();
    m_PendingCubeMaps.clear();
}

void CpuUpdateManagerCommon::StopWorking()
{
    if (m_Properties.m_ThreadGroup != nullptr && m_GroupStarted)
        m_Properties.m_ThreadGroup->Shutdown();
    // With the flag reset, the next pass calls Init again before it uses the group.
    m_GroupStarted = false;
}

void CpuUpdateManagerCommon::Clear()
{
    FlushCommands();
    ReleaseObjects();
    ReleaseEnvironments();
    m_Lights.clear();
    KitLog("Clear");
}

// ---- objects

BaseSystem* CpuUpdateManagerCommon::AllocateSystem(const RadSystemCore* core, const InputWorkspace* workspace,
                                                   const PrecomputedVisibilityData* visibility, s32 flags)
{
    if (core == nullptr || Injected(kFailAllocateSystem))
        return nullptr;
    return AllocateSystemInternal(core, workspace, visibility, flags);
}

BaseSystem* CpuUpdateManagerCommon::AllocateSystemInternal(const RadSystemCore* core, const InputWorkspace* workspace,
                                                           const PrecomputedVisibilityData* visibility, s32)
{
    return NewKitObject<CpuSystem>(16, "CpuSystem", core, workspace, visibility);
}

BaseProbeSet* CpuUpdateManagerCommon::AllocateProbeSet(const RadProbeSetCore* core, bool, const float*, s32 order,
                                                       void* output)
{
    if (core == nullptr || Injected(kFailAllocateProbeSet))
        return nullptr;
    return NewKitObject<BaseProbeSet>(16, "BaseProbeSet", core, static_cast<float*>(output), order);
}

BaseCubeMap* CpuUpdateManagerCommon::AllocateCubeMap(const RadCubeMapCore* core, const void*, s32, const float*)
{
    if (core == nullptr || Injected(kFailAllocateCubeMap))
        return nullptr;
    IGpuTexture* texture = m_Properties.m_TextureAllocator != nullptr
                               ? m_Properties.m_TextureAllocator->CreateCubeMap(core->m_FaceWidth, TextureFormat_A8R8G8B8)
                               : nullptr;
    BaseCubeMap* cubeMap = NewKitObject<BaseCubeMap>(16, "BaseCubeMap", core, texture);
    if (cubeMap == nullptr)
    {
        // Without a cube map to take it, the texture has no other owner and must be released here.
        if (texture != nullptr)
            texture->Release();
        return nullptr;
    }
    // Every face gets written once, so the texture never shows uninitialised memory.
    cubeMap->Solve(LightingInputs());
    cubeMap->Upload();
    return cubeMap;
}

// On true the manager owns the system and releases it on removal, Clear or destruction; on false
// it stays the caller's. The queue holds the raw pointer until the flush, so the caller must not
// delete it meanwhile. Probe sets and cube maps follow the same rule.
bool CpuUpdateManagerCommon::EnqueueAddSystem(BaseSystem* system)
{
    GeoGuid guid;
    if (!ClaimNewId(system, kFailAddSystem, m_Systems, m_PendingSystems, guid))
        return false;
    Enqueue("AddSystem", &guid, [this, guid, system]() {
        m_Systems[guid] = system;
        // A system may make textures for its output: here, on this thread, not on a worker.
        if (CpuSystemCommon* cpu = dynamic_cast<CpuSystemCommon*>(system))
            PrepareSolutionSpace(*cpu);
    });
    return true;
}

// True says only that the command was queued; whether the id exists is decided at the flush.
bool CpuUpdateManagerCommon::EnqueueRemoveSystem(const GeoGuid& guid, s32)
{
    Enqueue("RemoveSystem", &guid, RemoveCommand(m_Systems, guid));
    return true;
}

bool CpuUpdateManagerCommon::EnqueueAddProbeSet(BaseProbeSet* probeSet)
{
    GeoGuid guid;
    if (!ClaimNewId(probeSet, kFailAddProbeSet, m_ProbeSets, m_PendingProbeSets, guid))
        return false;
    Enqueue("AddProbeSet", &guid, [this, guid, probeSet]() { m_ProbeSets[guid] = probeSet; });
    return true;
}

bool CpuUpdateManagerCommon::EnqueueRemoveProbeSet(const GeoGuid& guid, s32)
{
    Enqueue("RemoveProbeSet", &guid, RemoveCommand(m_ProbeSets, guid));
    return true;
}

bool CpuUpdateManagerCommon::EnqueueAddCubeMap(BaseCubeMap* cubeMap)
{
    GeoGuid guid;
    if (!ClaimNewId(cubeMap, kFailAddCubeMap, m_CubeMaps, m_PendingCubeMaps, guid))
        return false;
    Enqueue("AddCubeMap", &guid, [this, guid, cubeMap]() { m_CubeMaps[guid] = cubeMap; });
    return true;
}

bool CpuUpdateManagerCommon::EnqueueRemoveCubeMap(const GeoGuid& guid, s32)
{
    Enqueue("RemoveCubeMap", &guid, RemoveCommand(m_CubeMaps, guid));
    return true;
}

// The unnamed pointer only selects the overload by its type. Objects whose add is still queued are
// not found, since the map is filled at the flush.
BaseSystem* CpuUpdateManagerCommon::FindObject(const GeoGuid& guid, BaseSystem*) const
{
    auto it = m_Systems.find(guid);
    return it != m_Systems.end() ? it->second : nullptr;
}

BaseProbeSet* CpuUpdateManagerCommon::FindObject(const GeoGuid& guid, BaseProbeSet*) const
{
    auto it = m_ProbeSets.find(guid);
    return it != m_ProbeSets.end() ? it->second : nullptr;
}

BaseCubeMap* CpuUpdateManagerCommon::FindObject(const GeoGuid& guid, BaseCubeMap*) const
{
    auto it = m_CubeMaps.find(guid);
    return it != m_CubeMaps.end() ? it->second : nullptr;
}

bool CpuUpdateManagerCommon::EnqueueObjectCommand(const GeoGuid& guid, std::function<void(BaseUpdateManager&)> command)
{
    // The guid serves the log line alone. The command gets the manager so that it can look its
    // object up when it runs, as an earlier command may have removed it.
    Enqueue("SetObjectParameter", &guid, [this, command]() { command(*this); });
    return true;
}

// ---- lighting

bool CpuUpdateManagerCommon::EnqueueUpdateLight(const GeoGuid& guid, const InputLight& light, bool, bool, s32, s32)
{
    Enqueue("UpdateLight", &guid, [this, guid, light]() { m_Lights[guid] = light; });
    return true;
}

bool CpuUpdateManagerCommon::EnqueueRemoveLight(const GeoGuid& guid)
{
    Enqueue("RemoveLight", &guid, [this, guid]() { m_Lights.erase(guid); });
    return true;
}

bool CpuUpdateManagerCommon::EnqueueUpdateEmissiveEnvironment(const GeoGuid& guid, s32 resolution, const float* texels)
{
    if (resolution <= 0 || texels == nullptr)
        return false;
    // Six faces of four floats a texel: resolution 16 gives 16 × 16 × 6 × 4 = 6144 floats, 24576
    // bytes. The casts come before the product so that it is computed in size_t and not in s32.
    const size_t floats = (size_t)resolution * (size_t)resolution * 6 * 4;
    float* copy = (float*)Geo::AlignedMalloc(floats * sizeof(float), 16);
    if (copy == nullptr)
        return false;
    std::memcpy(copy, texels, floats * sizeof(float));
    EmissiveEnvironment environment;
    environment.m_Resolution = resolution;
    environment.m_Texels = copy;
    Enqueue("UpdateEmissiveEnvironment", &guid, [this, guid, environment]() {
        // The captured struct carries only a pointer to the copied texels, and the map takes
        // ownership of them here, freeing the block it replaces. No worker is reading that block,
        // because Update flushes before it starts the pass.
        auto it = m_Environments.find(guid);
        if (it != m_Environments.end())
            Geo::AlignedFree(it->second.m_Texels);
        m_Environments[guid] = environment;
    });
    return true;
}

bool CpuUpdateManagerCommon::EnqueueRemoveEmissiveEnvironment(const GeoGuid& guid)
{
    Enqueue("RemoveEmissiveEnvironment", &guid, [this, guid]() {
        auto it = m_Environments.find(guid);
        if (it == m_Environments.end())
            return;
        Geo::AlignedFree(it->second.m_Texels);
        m_Environments.erase(it);
    });
    return true;
}

bool CpuUpdateManagerCommon::EnqueueSetDoFullSolveNextFrame()
{
    Enqueue("SetDoFullSolveNextFrame", nullptr, [this]() { m_FullSolveNextFrame = true; });
    return true;
}

bool CpuUpdateManagerCommon::EnqueueSetAllUpdateCounters(s32 value)
{
    Enqueue("SetAllUpdateCounters " + std::to_string(value), nullptr, [this, value]() { m_UpdateCounter = value; });
    return true;
}

bool CpuUpdateManagerCommon::EnqueueSetWorkerProperties(const UpdateManagerWorkerProperties& properties)
{
    if (Injected(kFailSetWorkerProperties))
        return false;
    Enqueue("SetWorkerProperties", nullptr, [this, properties]() { m_WorkerProperties = properties; });
    return true;
}

// ---- the pass

void CpuUpdateManagerCommon::RunTask(const Task& task, TaskProcessor& processor)
{
    GeoGuid guid;
    const char* kind = "";
    // Each task built by Update has one of the three pointers set, and the branch taken also
    // supplies the id and kind for the log line. This may run on a worker, so it must not change
    // m_PassInputs or the manager's maps, which other workers share.
    if (task.system != nullptr)
    {
        SolveSystem(*task.system, m_PassInputs.GetSolveParameters(task.system->GetEmissiveEnvironment()));
        guid = task.system->GetId();
        kind = "system";
    }
    else if (task.probeSet != nullptr)
    {
        task.probeSet->Solve(m_PassInputs);
        guid = task.probeSet->GetId();
        kind = "probeset";
    }
    else if (task.cubeMap != nullptr)
    {
        task.cubeMap->Solve(m_PassInputs);
        guid = task.cubeMap->GetId();
        kind = "cubemap";
    }
    char thread[32];
    std::snprintf(thread, sizeof(thread), "%lx", (unsigned long)pthread_self());
    KitLog(std::string("Solved ") + kind + " " + Geo::GuidToString(guid) + " processor " +
           std::to_string(processor.GetIndex()) + " thread " + thread);
}

void CpuUpdateManagerCommon::Update()
{
    // Commands come first because they change the maps the task list is built from; a removal
    // after that would leave a task pointing at a released object.
    FlushCommands();
    m_Tasks.clear();
    // A system that is not a CpuSystemCommon gets no task, yet UpdateGpuTexture is still called on
    // it after the pass.
    for (auto& entry : m_Systems)
        if (CpuSystemCommon* system = dynamic_cast<CpuSystemCommon*>(entry.second))
            m_Tasks.push_back({ system, nullptr, nullptr });
    for (auto& entry : m_ProbeSets)
        m_Tasks.push_back({ nullptr, entry.second, nullptr });
    for (auto& entry : m_CubeMaps)
        m_Tasks.push_back({ nullptr, nullptr, entry.second });
    if (m_Tasks.empty())
        return;

    // The lights are copied from the map into one contiguous array. m_PassInputs keeps pointers to
    // that array and to m_Environments, so neither may change until the workers are done.
    m_PassLights.clear();
    for (const auto& entry : m_Lights)
        m_PassLights.push_back(entry.second);
    m_PassInputs.m_Lights = &m_PassLights;
    m_PassInputs.m_Environments = &m_Environments;
    m_PassInputs.m_IndirectOutputScale = m_WorkerProperties.m_IndirectOutputScale;
    m_PassInputs.m_BounceScale = m_WorkerProperties.m_BounceScale;
    // The source lives on this stack frame and every processor points to it, which works because
    // Run blocks until all workers have finished.
    PassSource source(*this);
    IThreadGroup* group = m_Properties.m_ThreadGroup;
    // One processor per worker, as Run gives processors[i] to worker i: 4 threads make indices 0
    // to 3, no group makes one.
    const int count = group != nullptr && group->GetNumThreads() > 0 ? group->GetNumThreads() : 1;
    m_Processors.clear();
    for (int i = 0; i < count; ++i)
        m_Processors.push_back(TaskProcessor(&source, i));
    ++m_PassCount;
    KitLog("Pass " + std::to_string(m_PassCount) + " objects " + std::to_string(m_Tasks.size()));
    if (group != nullptr)
    {
        if (!m_GroupStarted)
        {
            group->Init();
            m_GroupStarted = true;
        }
        group->Run(m_Processors.data(), L"EnlightenUpdate");
    }
    else
    {
        // With no group the single processor runs here and takes all the tasks itself.
        for (TaskProcessor& processor : m_Processors)
            processor.Execute();
    }
    m_FullSolveNextFrame = false;

    // Uploads stay on this thread.
    for (auto& entry : m_Systems)
        entry.second->UpdateGpuTexture();
    for (auto& entry : m_CubeMaps)
        entry.second->Upload();
}
}
