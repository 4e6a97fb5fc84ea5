#pragma once

// Moves procedural materials through linking, generation and upload: a loading queue of materials still to be
// linked, a processing queue of generations (each with the input changes to apply first), and an integration queue
// of finished images uploaded on the main thread, a bounded number per frame. A worker thread generates.
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <vector>

#include "Runtime/Graphics/SubstanceTypes.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Semaphore.h"
#include "Runtime/Threads/Thread.h"

class ProceduralMaterial;
class ProceduralTexture;
struct LoadProgress;

class SubstanceSystem
{
public:
    // One queued item, owned by the queue that holds it.
    struct Substance
    {
        ProceduralMaterial* material = nullptr;
        std::map<KorvaStr, SubstanceValue> inputs;
        std::map<ProceduralTexture*, SubstanceTexture_> updatedTextures;
    };
    typedef std::map<ProceduralTexture*, SubstanceTexture_> Outputs;

    // The kit behind the system: its context, linking and generation.
    class Kit
    {
    public:
        virtual ~Kit() {}
        virtual void* CreateContext() = 0;
        virtual void ReleaseContext(void* context) = 0;
        // Links the materials, giving each one that succeeds a hold on a shared record; failures mark broken.
        virtual void Link(std::vector<ProceduralMaterial*>& materials) = 0;
        // Generates the material's outputs from its current inputs; buffers under kMemSubstance.
        virtual bool Generate(ProceduralMaterial& material, Outputs& outputs) = 0;
        virtual void ReleaseHandle(SubstanceHandle* handle) = 0;
    };

    // Uploads per Update, plus one.
    static int s_maximumSubstancePerFrame;

    // The instance with its kit context and, when asked, the worker thread. The kit stays the caller's.
    static SubstanceSystem* Create(Kit& kit, bool startWorker = true);
    static void Destroy();

    void Update(bool stopping);
    bool AreIntegratingQueuesEmpty();
    void WaitFinished(LoadProgress* progress);
    void QueueSubstance(ProceduralMaterial* material);
    void QueueLoading(ProceduralMaterial* material);
    void QueueInput(ProceduralMaterial* material, const KorvaStr& name, SubstanceValue& value);
    void NotifySubstanceCreation(ProceduralMaterial* material);
    void NotifySubstanceDestruction(ProceduralMaterial* material);
    void NotifyTextureDestruction(ProceduralTexture* texture);

    // A starting load operation: its materials are the ones AreIntegratingQueuesEmpty waits for.
    void IncrementLoadCounter() { __atomic_add_fetch(&m_LoadGeneration, 1, __ATOMIC_SEQ_CST); }
    int GetLoadGeneration() const { return __atomic_load_n(&m_LoadGeneration, __ATOMIC_SEQ_CST); }

    Kit& GetKit() { return m_Kit; }
    void* GetContext() const { return m_Context; }

    // The worker's whole pass: links waiting materials, then generates every processing item.
    void ProcessQueues();

    // Counts for tests and the wake state.
    size_t GetLoadingCount();
    size_t GetPendingCount();
    size_t GetProcessingCount();
    size_t GetIntegrationCount();
    int GetWakeFlag() const { return m_WakeFlag.load(); }
    int GetWakeCount() const { return m_WakeCount.load(); }
    // Nestings against the fixed lock order seen so far (checked in debug builds only).
    static int GetLockOrderViolations();
    // Appends a finished item as the worker does.
    void PushIntegrated(Substance* item);

    // Ranks of the system's mutexes: a thread takes them only in rising rank.
    enum LockRank
    {
        kRankAnimated,
        kRankDestruction,
        kRankPendingInputs,
        kRankProcessingQueue,
        kRankCurrentSubstance,
        kRankLoadingQueue,
        kRankIntegrationQueue,
        kRankActiveMaterial,
        kRankCount
    };

    // A system mutex taken at its rank; debug builds count nestings against the order.
    class Lock
    {
    public:
        Lock(Mutex& mutex, LockRank rank);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        void Unlock();

    private:
        Mutex& m_Mutex;
        LockRank m_Rank;
        bool m_Locked;
        bool m_Nested;
    };

    ~SubstanceSystem();

private:
    explicit SubstanceSystem(Kit& kit);

    static void* WorkerEntry(void* system);
    void WorkerLoop();
    void LinkWaitingMaterials();
    bool GenerateNext();
    static void DestroySubstance(Substance* item, bool freeBuffers);
    static void FreeOutputs(Substance& item);
    Substance* FindItem(std::list<Substance*>& queue, ProceduralMaterial* material);
    static void DestroyItemsOf(std::list<Substance*>& queue, ProceduralMaterial* material);
    bool ItemOfGeneration(std::list<Substance*>& queue, Mutex& mutex, LockRank rank, int generation);

    Kit& m_Kit;
    void* m_Context;
    int32_t m_LoadGeneration;
    std::list<Substance*> m_PendingInputs;
    std::list<Substance*> m_ProcessingQueue;
    std::list<Substance*> m_IntegrationQueue;
    std::vector<ProceduralMaterial*> m_LoadingQueue;
    Substance* m_CurrentSubstance;
    ProceduralMaterial* m_ActiveMaterial;
    std::vector<ProceduralMaterial*> m_AnimatedSubstances;
    Mutex m_PendingInputsMutex;
    Mutex m_ProcessingQueueMutex;
    Mutex m_IntegrationQueueMutex;
    Mutex m_LoadingQueueMutex;
    Mutex m_CurrentSubstanceMutex;
    Mutex m_ActiveMaterialMutex;
    Mutex m_AnimatedSubstancesMutex;
    Mutex m_DestructionMutex;
    std::atomic<bool> m_IsWaiting;
    Semaphore m_WorkerSemaphore;
    std::atomic<int32_t> m_WakeFlag;
    std::atomic<int> m_WakeCount;
    Thread m_Worker;
    bool m_WorkerStarted;
};

SubstanceSystem* GetSubstanceSystem();
SubstanceSystem* GetSubstanceSystemPtr();
