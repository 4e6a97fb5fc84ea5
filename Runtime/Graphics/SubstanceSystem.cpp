/*
 * Carries materials from the loading queue through linking into the processing queue, and finished
 * items from there to the integration queue for upload. Update runs on the main thread: it wakes
 * the worker, drops unclaimed inputs, advances animation and uploads, while the worker links and
 * generates. Each queue has its own mutex, and nested locks must follow the rising ranks of
 * LockRank. An item belongs to whichever queue or thread holds it, so a move between queues also
 * moves the duty to destroy it. A dying material must pass through NotifySubstanceDestruction,
 * which clears it from each stage in the order items travel.
 */
#include "Runtime/Graphics/SubstanceSystem.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/Graphics/ProceduralMaterial.h"
#include "Runtime/Graphics/ProceduralTexture.h"
#include "Runtime/Graphics/SubstanceArchive.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Serialize/LoadProgress.h"

int SubstanceSystem::s_maximumSubstancePerFrame = 40;

namespace
{
const double kPollSleepSeconds = 0.001;

#ifndef NDEBUG
// Ranks this thread holds, by rank; the order check of the system's locks.
thread_local int tHeldRanks[SubstanceSystem::kRankCount];
std::atomic<int> gLockOrderViolations{0};
#endif
}

SubstanceSystem* GetSubstanceSystem()
{
    return SubstanceArchive::g_SubstanceSystem;
}

SubstanceSystem* GetSubstanceSystemPtr()
{
    return SubstanceArchive::g_SubstanceSystem;
}

// ---------------------------------------------------------------------------------------------------------------
// Lock order

SubstanceSystem::Lock::Lock(Mutex& mutex, LockRank rank) : m_Mutex(mutex), m_Rank(rank), m_Locked(true), m_Nested(false)
{
#ifndef NDEBUG
    // Taking the same mutex again is allowed (recursive); a held higher rank is not.
    m_Nested = tHeldRanks[rank] > 0;
    // The check runs before the mutex is taken, so a wrong nesting is counted even if the thread
    // then blocks. Holding kRankProcessingQueue (3) while taking kRankPendingInputs (2) adds one,
    // and the opposite nesting adds none.
    if (!m_Nested)
        for (int r = rank + 1; r < kRankCount; ++r)
            if (tHeldRanks[r] > 0)
                gLockOrderViolations.fetch_add(1);
    ++tHeldRanks[rank];
#endif
    m_Mutex.Lock();
}

SubstanceSystem::Lock::~Lock()
{
    Unlock();
}

void SubstanceSystem::Lock::Unlock()
{
    // Lets a caller release early, as the wait loop in NotifySubstanceDestruction does before it
    // sleeps; the destructor then finds nothing left to do.
    if (!m_Locked)
        return;
    m_Locked = false;
    m_Mutex.Unlock();
#ifndef NDEBUG
    --tHeldRanks[m_Rank];
#endif
}

int SubstanceSystem::GetLockOrderViolations()
{
#ifndef NDEBUG
    return gLockOrderViolations.load();
#else
    return 0;
#endif
}

// ---------------------------------------------------------------------------------------------------------------
// Life

SubstanceSystem::SubstanceSystem(Kit& kit)
    : m_Kit(kit), m_Context(nullptr), m_LoadGeneration(0), m_CurrentSubstance(nullptr), m_ActiveMaterial(nullptr),
      m_IsWaiting(false), m_WakeFlag(0), m_WakeCount(0), m_WorkerStarted(false)
{
    m_Context = m_Kit.CreateContext();
}

// Takes no locks, because Destroy has already joined the worker. The loading queue needs no
// cleanup: it only refers to materials and does not own them.
SubstanceSystem::~SubstanceSystem()
{
    for (Substance* item : m_PendingInputs)
        DestroySubstance(item, true);
    for (Substance* item : m_ProcessingQueue)
        DestroySubstance(item, true);
    for (Substance* item : m_IntegrationQueue)
        DestroySubstance(item, true);
    m_Kit.ReleaseContext(m_Context);
}

SubstanceSystem* SubstanceSystem::Create(Kit& kit, bool startWorker)
{
    // A second call returns the existing instance and ignores both arguments, so a different kit
    // is not taken up.
    if (SubstanceArchive::g_SubstanceSystem != nullptr)
        return SubstanceArchive::g_SubstanceSystem;
    SubstanceSystem* system = KORVA_NEW(SubstanceSystem, kMemSubstance)(kit);
    // Set before the thread starts, so the worker does not run while the global is still null.
    SubstanceArchive::g_SubstanceSystem = system;
    if (startWorker)
    {
        // The platform keeps 15 characters of a thread's name.
        system->m_Worker.SetName("SubstanceWorker");
        system->m_WorkerStarted = system->m_Worker.Run(&SubstanceSystem::WorkerEntry, system);
    }
    return system;
}

void SubstanceSystem::Destroy()
{
    SubstanceSystem* system = SubstanceArchive::g_SubstanceSystem;
    if (system == nullptr)
        return;
    if (system->m_WorkerStarted)
    {
        // Quit is flagged before the semaphore is signalled. In the other order the worker could
        // wake, see no quit and go back to waiting, and WaitForExit would not return.
        system->m_Worker.SignalQuit();
        system->m_WorkerSemaphore.Signal();
        system->m_Worker.WaitForExit();
    }
    SubstanceArchive::g_SubstanceSystem = nullptr;
    KORVA_DELETE(system, kMemSubstance);
}

void SubstanceSystem::FreeOutputs(Substance& item)
{
    // The map entries stay but their pointers are cleared, so a second call on the same item frees
    // nothing twice.
    for (auto& entry : item.updatedTextures)
    {
        if (entry.second.buffer != nullptr)
            KORVA_FREE(kMemSubstance, entry.second.buffer);
        entry.second.buffer = nullptr;
    }
}

void SubstanceSystem::DestroySubstance(Substance* item, bool freeBuffers)
{
    if (freeBuffers)
        FreeOutputs(*item);
    KORVA_DELETE(item, kMemSubstance);
}

// Destroys the items of one material in a queue. The caller must hold that queue's lock; erase
// supplies the next valid iterator.
void SubstanceSystem::DestroyItemsOf(std::list<Substance*>& queue, ProceduralMaterial* material)
{
    for (auto it = queue.begin(); it != queue.end();)
    {
        if ((*it)->material == material)
        {
            DestroySubstance(*it, true);
            it = queue.erase(it);
        }
        else
            ++it;
    }
}

// Returns the first item of the material, or null. The result is only good while the caller keeps
// the queue's lock, since the other thread may remove the item afterwards.
SubstanceSystem::Substance* SubstanceSystem::FindItem(std::list<Substance*>& queue, ProceduralMaterial* material)
{
    for (Substance* item : queue)
        if (item->material == material)
            return item;
    return nullptr;
}

size_t SubstanceSystem::GetLoadingCount()
{
    Lock lock(m_LoadingQueueMutex, kRankLoadingQueue);
    return m_LoadingQueue.size();
}

size_t SubstanceSystem::GetPendingCount()
{
    Lock lock(m_PendingInputsMutex, kRankPendingInputs);
    return m_PendingInputs.size();
}

size_t SubstanceSystem::GetProcessingCount()
{
    Lock lock(m_ProcessingQueueMutex, kRankProcessingQueue);
    return m_ProcessingQueue.size();
}

size_t SubstanceSystem::GetIntegrationCount()
{
    Lock lock(m_IntegrationQueueMutex, kRankIntegrationQueue);
    return m_IntegrationQueue.size();
}

// Ownership passes to the queue; Update destroys the item after its upload.
void SubstanceSystem::PushIntegrated(Substance* item)
{
    Lock lock(m_IntegrationQueueMutex, kRankIntegrationQueue);
    m_IntegrationQueue.push_back(item);
}

// ---------------------------------------------------------------------------------------------------------------
// Main thread

void SubstanceSystem::Update(bool stopping)
{
    // Emptiness is read under each queue's lock: the worker changes the queues meanwhile.
    bool work = GetLoadingCount() != 0 || GetPendingCount() != 0 || GetProcessingCount() != 0 ||
                GetIntegrationCount() != 0;
    if (!work)
    {
        // An item being generated is in none of the queues, so it has to be looked for separately.
        Lock lock(m_CurrentSubstanceMutex, kRankCurrentSubstance);
        work = m_CurrentSubstance != nullptr;
    }
    if (work)
    {
        int32_t expected = 0;
        // Only the change from 0 to 1 signals, so many Updates during one worker pass raise a
        // single wake-up. WorkerLoop resets the flag before it waits again, and the next Update
        // that still finds work signals anew.
        if (m_WakeFlag.compare_exchange_strong(expected, 1, std::memory_order_seq_cst))
        {
            m_WakeCount.fetch_add(1);
            m_WorkerSemaphore.Signal();
        }
    }

    {
        // Inputs that no QueueSubstance call has claimed by now are discarded. To take effect, a
        // change to a linked material must be followed by QueueSubstance before the next Update.
        Lock lock(m_PendingInputsMutex, kRankPendingInputs);
        while (!m_PendingInputs.empty())
        {
            DestroySubstance(m_PendingInputs.back(), true);
            m_PendingInputs.pop_back();
        }
    }

    // Animation stands still while WaitFinished is polling through Update, and during shutdown.
    if (!m_IsWaiting.load() && !stopping)
    {
        float time = 0.0f;
        if (TimeManager* timeManager = GetTimeManagerPtr())
            time = (float)timeManager->GetCurTime();
        Lock lock(m_AnimatedSubstancesMutex, kRankAnimated);
        for (size_t i = 0; i < m_AnimatedSubstances.size(); ++i)
            m_AnimatedSubstances[i]->UpdateAnimation(time);
    }

    if (GetIntegrationCount() != 0)
    {
        int budget = s_maximumSubstancePerFrame;
        for (;;)
        {
            Substance* item = nullptr;
            {
                // The lock covers only the removal, so the worker can append finished items while
                // this one uploads.
                Lock lock(m_IntegrationQueueMutex, kRankIntegrationQueue);
                if (m_IntegrationQueue.empty())
                    break;
                item = m_IntegrationQueue.front();
                m_IntegrationQueue.pop_front();
            }
            for (auto& entry : item->updatedTextures)
                entry.first->UploadSubstanceTexture(entry.second);
            DestroySubstance(item, true);
            // The budget is tested after the upload, which gives one more than its value: with 40,
            // the first 40 uploads count it down to 0 and the 41st ends the loop.
            if (budget == 0)
                break;
            --budget;
            if (GetIntegrationCount() == 0)
                break;
        }
    }

    // When stopping, generations not yet started are thrown away; an item the worker has already
    // taken out is not in this queue and runs on.
    if (stopping)
    {
        Lock lock(m_ProcessingQueueMutex, kRankProcessingQueue);
        for (Substance* item : m_ProcessingQueue)
            DestroySubstance(item, true);
        m_ProcessingQueue.clear();
    }
}

bool SubstanceSystem::ItemOfGeneration(std::list<Substance*>& queue, Mutex& mutex, LockRank rank, int generation)
{
    Lock lock(mutex, rank);
    for (Substance* item : queue)
        if (item->material->GetLoadGeneration() == generation)
            return true;
    return false;
}

// Only materials stamped with the current load generation count, so work left from earlier loads
// does not hold up a wait. From the processing queue on, stages are checked in the direction items
// move, so an item that advances during the check is met at a later stage.
bool SubstanceSystem::AreIntegratingQueuesEmpty()
{
    const int generation = GetLoadGeneration();
    {
        Lock lock(m_LoadingQueueMutex, kRankLoadingQueue);
        for (ProceduralMaterial* material : m_LoadingQueue)
            if (material->GetLoadGeneration() == generation)
                return false;
    }
    if (ItemOfGeneration(m_PendingInputs, m_PendingInputsMutex, kRankPendingInputs, generation))
        return false;
    if (ItemOfGeneration(m_ProcessingQueue, m_ProcessingQueueMutex, kRankProcessingQueue, generation))
        return false;
    {
        Lock lock(m_CurrentSubstanceMutex, kRankCurrentSubstance);
        if (m_CurrentSubstance != nullptr && m_CurrentSubstance->material->GetLoadGeneration() == generation)
            return false;
    }
    return !ItemOfGeneration(m_IntegrationQueue, m_IntegrationQueueMutex, kRankIntegrationQueue, generation);
}

// Polls until the current generation has left all stages. On the main thread it must call Update
// itself, since nothing else would wake the worker or upload; on other threads it only sleeps and
// relies on the main thread's Updates.
void SubstanceSystem::WaitFinished(LoadProgress* progress)
{
    m_IsWaiting.store(true);
    size_t waiting = GetLoadingCount();
    if (progress != nullptr)
        progress->totalItems += (float)waiting;
    while (!AreIntegratingQueuesEmpty())
    {
        if (Thread::CurrentThreadIsMainThread())
            Update(false);
        if (progress != nullptr)
        {
            size_t now = GetLoadingCount();
            // Only a shrinking loading queue counts as progress: from 5 waiting to 3 adds 2, while
            // growth from 3 to 4 adds 0 instead of wrapping the unsigned difference.
            size_t left = waiting > now ? waiting - now : 0;
            progress->itemsDone = std::min(progress->itemsDone + (float)left, progress->totalItems);
            if (progress->progress != nullptr)
            {
                // With 5 items in total, 2 done and a maxProgress of 0.5, the value is 0.2. A
                // total of zero would divide by zero, so it reports 1.
                float value = progress->totalItems == 0.0f
                                  ? 1.0f
                                  : progress->itemsDone * progress->maxProgress / progress->totalItems;
                // The atomic store keeps a reader on another thread from seeing a half-written
                // float.
                __atomic_store(progress->progress, &value, __ATOMIC_RELAXED);
            }
            waiting = now;
        }
        Thread::Sleep(kPollSleepSeconds);
    }
    m_IsWaiting.store(false);
}

// Asks for a new generation. A linked material gets at most one item in the processing queue, with
// its pending inputs folded in; an unlinked one goes to the loading queue, and a broken one is
// ignored.
void SubstanceSystem::QueueSubstance(ProceduralMaterial* material)
{
    if (material->IsFlagSet(kSubstanceBroken))
        return;
    if (material->GetSubstanceHandle() != nullptr)
    {
        // Both queues are judged at once: the worker queues a material it has just linked, and pending inputs
        // set meanwhile join that item instead of waiting for the next Update to discard them.
        Lock pending(m_PendingInputsMutex, kRankPendingInputs);
        Lock processing(m_ProcessingQueueMutex, kRankProcessingQueue);
        Substance* queued = FindItem(m_ProcessingQueue, material);
        Substance* waiting = FindItem(m_PendingInputs, material);
        if (waiting != nullptr)
            m_PendingInputs.remove(waiting);
        if (queued != nullptr)
        {
            if (waiting != nullptr)
            {
                // Pending values replace queued ones of the same name and other names are kept:
                // queued {a=1, b=2} with pending {b=3} becomes {a=1, b=3}.
                for (auto& input : waiting->inputs)
                    queued->inputs[input.first] = input.second;
                DestroySubstance(waiting, true);
            }
            return;
        }
        if (waiting == nullptr)
        {
            waiting = KORVA_NEW(Substance, kMemSubstance)();
            waiting->material = material;
        }
        // The pending item itself moves over, inputs included, so nothing is copied or freed here.
        m_ProcessingQueue.push_back(waiting);
        return;
    }
    int behavior = material->GetLoadingBehavior();
    // These two behaviors are normally linked without being generated. The flag records that a
    // generation was requested, and LinkWaitingMaterials checks it after the link.
    if (IsWorldPlaying() && (behavior == kSubstanceDoNothing || behavior == kSubstanceDoNothingAndCache))
        material->EnableFlag(kSubstanceGenerateRequested);
    QueueLoading(material);
}

void SubstanceSystem::QueueLoading(ProceduralMaterial* material)
{
    if (material->IsFlagSet(kSubstanceBroken) || material->GetSubstanceHandle() != nullptr)
        return;
    // The pending item leaves its queue under the lock; its inputs are applied after it, since setting an input
    // takes the material's own lock, which a setter holds while it queues (the other order).
    Substance* pending = nullptr;
    {
        Lock lock(m_PendingInputsMutex, kRankPendingInputs);
        if ((pending = FindItem(m_PendingInputs, material)) != nullptr)
            m_PendingInputs.remove(pending);
    }
    if (pending != nullptr)
    {
        for (auto& input : pending->inputs)
            material->Callback_SetSubstanceInput(input.first, input.second);
        DestroySubstance(pending, true);
    }
    Lock lock(m_LoadingQueueMutex, kRankLoadingQueue);
    // A material is listed once however often it is queued, so it is not linked twice in a pass.
    if (std::find(m_LoadingQueue.begin(), m_LoadingQueue.end(), material) == m_LoadingQueue.end())
        m_LoadingQueue.push_back(material);
}

// Stores an input change where the next generation will find it. An unlinked material takes the
// value directly; for a linked one the value joins its existing item, as its inputs must not
// change during a run. Setting the same name twice before the run leaves only the last value.
void SubstanceSystem::QueueInput(ProceduralMaterial* material, const KorvaStr& name, SubstanceValue& value)
{
    if (material->IsFlagSet(kSubstanceBroken))
        return;
    if (material->GetSubstanceHandle() == nullptr)
    {
        material->Callback_SetSubstanceInput(name, value);
        return;
    }
    {
        Lock lock(m_ProcessingQueueMutex, kRankProcessingQueue);
        if (Substance* item = FindItem(m_ProcessingQueue, material))
        {
            item->inputs[name] = value;
            return;
        }
    }
    {
        Lock lock(m_PendingInputsMutex, kRankPendingInputs);
        if (Substance* item = FindItem(m_PendingInputs, material))
        {
            item->inputs[name] = value;
            return;
        }
    }
    {
        Lock lock(m_LoadingQueueMutex, kRankLoadingQueue);
        // A material can have its handle and still be listed here, between the link and the
        // removal from the queue; its generation has not been queued yet, so the value can be set
        // directly.
        if (std::find(m_LoadingQueue.begin(), m_LoadingQueue.end(), material) != m_LoadingQueue.end())
        {
            material->Callback_SetSubstanceInput(name, value);
            return;
        }
    }
    // This item only holds inputs and starts no generation; QueueSubstance has to pick it up.
    Substance* item = KORVA_NEW(Substance, kMemSubstance)();
    item->material = material;
    item->inputs[name] = value;
    Lock lock(m_PendingInputsMutex, kRankPendingInputs);
    m_PendingInputs.push_back(item);
}

void SubstanceSystem::NotifySubstanceCreation(ProceduralMaterial* material)
{
    if (!material->IsFlagSet(kSubstanceAnimated))
        return;
    Lock lock(m_AnimatedSubstancesMutex, kRankAnimated);
    if (std::find(m_AnimatedSubstances.begin(), m_AnimatedSubstances.end(), material) == m_AnimatedSubstances.end())
        m_AnimatedSubstances.push_back(material);
}

// Removes the material from each stage, and returns only when the worker is no longer generating
// it or a material with the same linked data. The order follows the flow of work, so an item that
// moves on meanwhile is caught at a later step. It must not be called with a lock the worker needs
// to finish.
void SubstanceSystem::NotifySubstanceDestruction(ProceduralMaterial* material)
{
    // Makes repeated calls harmless, for example when several textures of one owner are destroyed
    // in turn.
    if (material->IsFlagSet(kSubstanceDestructionNotified))
        return;
    if (material->IsFlagSet(kSubstanceAnimated))
    {
        Lock lock(m_AnimatedSubstancesMutex, kRankAnimated);
        m_AnimatedSubstances.erase(std::remove(m_AnimatedSubstances.begin(), m_AnimatedSubstances.end(), material),
                                   m_AnimatedSubstances.end());
    }
    {
        Lock animated(m_AnimatedSubstancesMutex, kRankAnimated);
        // The worker holds this mutex for its whole linking pass, including the queueing after the
        // link. Waiting for it here means that an item queued by that pass is already in the
        // processing queue when that is cleared below.
        Lock destruction(m_DestructionMutex, kRankDestruction);
        Lock loading(m_LoadingQueueMutex, kRankLoadingQueue);
        m_LoadingQueue.erase(std::remove(m_LoadingQueue.begin(), m_LoadingQueue.end(), material), m_LoadingQueue.end());
    }
    {
        // Pending inputs go too: their item would outlive the material until the next Update.
        Lock lock(m_PendingInputsMutex, kRankPendingInputs);
        DestroyItemsOf(m_PendingInputs, material);
    }
    {
        Lock lock(m_ProcessingQueueMutex, kRankProcessingQueue);
        DestroyItemsOf(m_ProcessingQueue, material);
    }
    for (;;)
    {
        Lock lock(m_CurrentSubstanceMutex, kRankCurrentSubstance);
        if (m_CurrentSubstance == nullptr)
            break;
        ProceduralMaterial* running = m_CurrentSubstance->material;
        // The running material may differ and still share this one's linked data, which has to
        // stay intact until that run ends. A null record matches nothing, so two unlinked
        // materials do not wait for each other.
        SubstanceLinkedData* shared = material->GetSubstanceData();
        if (running != material && (shared == nullptr || running->GetSubstanceData() != shared))
            break;
        // Released before sleeping, because the worker needs this mutex to clear
        // m_CurrentSubstance.
        lock.Unlock();
        Thread::Sleep(kPollSleepSeconds);
    }
    {
        // Cleared after the wait, since a run that was still going may have put its result here.
        Lock lock(m_IntegrationQueueMutex, kRankIntegrationQueue);
        DestroyItemsOf(m_IntegrationQueue, material);
    }
    {
        Lock lock(m_ActiveMaterialMutex, kRankActiveMaterial);
        if (m_ActiveMaterial == material)
            m_ActiveMaterial = nullptr;
    }
    material->EnableFlag(kSubstanceDestructionNotified);
}

// Queued outputs use texture pointers as keys, so losing one texture withdraws all work of its
// owner. A texture without an owner has nothing queued through it.
void SubstanceSystem::NotifyTextureDestruction(ProceduralTexture* texture)
{
    if (ProceduralMaterial* owner = texture->GetOwner())
        NotifySubstanceDestruction(owner);
}

// ---------------------------------------------------------------------------------------------------------------
// Worker

void* SubstanceSystem::WorkerEntry(void* system)
{
    static_cast<SubstanceSystem*>(system)->WorkerLoop();
    return nullptr;
}

void SubstanceSystem::WorkerLoop()
{
    while (!m_Worker.IsQuitSignaled())
    {
        // A wake-up asked for from now on signals again.
        m_WakeFlag.store(0, std::memory_order_seq_cst);
        // A signal sent after the flag was reset but before this wait is kept by the semaphore, so
        // the wait returns at once.
        m_WorkerSemaphore.WaitForSignal();
        // Destroy uses the same semaphore, so a wake-up may mean quit instead of work.
        if (m_Worker.IsQuitSignaled())
            break;
        ProcessQueues();
    }
}

// Linking goes first so that materials linked in this pass can also be generated in it.
void SubstanceSystem::ProcessQueues()
{
    LinkWaitingMaterials();
    while (GenerateNext())
    {
    }
}

void SubstanceSystem::LinkWaitingMaterials()
{
    // Held while linking, so that a dying material waits until it has left the loading queue linked or not.
    Lock destruction(m_DestructionMutex, kRankDestruction);
    std::vector<ProceduralMaterial*> materials;
    {
        Lock loading(m_LoadingQueueMutex, kRankLoadingQueue);
        // Works on a copy so that the queue's lock is free during the link. Materials queued after
        // this point are not in the copy and stay for a later pass.
        materials = m_LoadingQueue;
    }
    if (materials.empty())
        return;
    std::vector<ProceduralMaterial*> toLink;
    for (ProceduralMaterial* material : materials)
        if (!material->IsFlagSet(kSubstanceBroken) && material->GetSubstanceHandle() == nullptr)
            toLink.push_back(material);
    if (!toLink.empty())
        m_Kit.Link(toLink);
    {
        Lock loading(m_LoadingQueueMutex, kRankLoadingQueue);
        for (ProceduralMaterial* material : materials)
            m_LoadingQueue.erase(std::remove(m_LoadingQueue.begin(), m_LoadingQueue.end(), material),
                                 m_LoadingQueue.end());
    }
    for (ProceduralMaterial* material : materials)
    {
        if (material->IsFlagSet(kSubstanceBroken) || material->GetSubstanceHandle() == nullptr)
            continue;
        int behavior = material->GetLoadingBehavior();
        bool deferred = behavior == kSubstanceDoNothing || behavior == kSubstanceDoNothingAndCache;
        // Linked, but not generated by this pass.
        if (behavior == kSubstanceBakeAndKeep)
            continue;
        if (deferred && !material->IsFlagSet(kSubstanceGenerateRequested))
            continue;
        // The request is used up here, so a later link needs a new one.
        material->EnableFlag(kSubstanceGenerateRequested, false);
        QueueSubstance(material);
    }
}

bool SubstanceSystem::GenerateNext()
{
    Substance* item = nullptr;
    {
        Lock processing(m_ProcessingQueueMutex, kRankProcessingQueue);
        if (m_ProcessingQueue.empty())
            return false;
        item = m_ProcessingQueue.front();
        m_ProcessingQueue.pop_front();
        // Published before the queue lock goes: a dying material finds its item in one place or the other.
        Lock current(m_CurrentSubstanceMutex, kRankCurrentSubstance);
        m_CurrentSubstance = item;
    }
    // Kept in a local because the item may be destroyed below, while the material is still
    // compared afterwards.
    ProceduralMaterial* material = item->material;
    {
        Lock lock(m_ActiveMaterialMutex, kRankActiveMaterial);
        m_ActiveMaterial = material;
    }
    // Inputs are applied on the worker just before generation, so changes merged into the item
    // while it was queued are included.
    for (auto& input : item->inputs)
        material->Callback_SetSubstanceInput(input.first, input.second);
    bool generated = !material->IsFlagSet(kSubstanceBroken) && material->GetSubstanceHandle() != nullptr &&
                     m_Kit.Generate(*material, item->updatedTextures);
    if (generated)
    {
        // Appended before m_CurrentSubstance is cleared. A dying material waits for that clearing
        // and then searches this queue, so the reverse order could let the result slip past it.
        Lock lock(m_IntegrationQueueMutex, kRankIntegrationQueue);
        m_IntegrationQueue.push_back(item);
    }
    else
        DestroySubstance(item, true);
    {
        Lock lock(m_ActiveMaterialMutex, kRankActiveMaterial);
        if (m_ActiveMaterial == material)
            m_ActiveMaterial = nullptr;
    }
    Lock current(m_CurrentSubstanceMutex, kRankCurrentSubstance);
    m_CurrentSubstance = nullptr;
    // True means an item was taken, even if its generation failed, so one failure does not stop
    // the rest of the queue.
    return true;
}
