#include "Runtime/Jobs/JobQueue.h"

#include <chrono>
#include <new>
#include <sched.h>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"

AtomicStack* JobQueue::g_GroupPool = nullptr;
AtomicStack* JobQueue::g_JobPool = nullptr;

static JobQueue* g_Queue = nullptr;

namespace
{
const size_t kJobRecordAlignment = 16;

inline uint32_t AtomicAdd(uint32_t* value, uint32_t amount)
{
    return __atomic_add_fetch(value, amount, __ATOMIC_ACQ_REL);
}

inline uint32_t AtomicSub(uint32_t* value, uint32_t amount)
{
    return __atomic_sub_fetch(value, amount, __ATOMIC_ACQ_REL);
}

inline uint32_t AtomicLoad(const uint32_t* value)
{
    return __atomic_load_n(value, __ATOMIC_ACQUIRE);
}

inline JobGroup* GroupOfNode(AtomicNode* node)
{
    return static_cast<JobGroup*>(node->GetData(0));
}

// Fence tags and group tags compare in 32 bits.
inline uint32_t Tag32(uintptr_t tag)
{
    return (uint32_t)tag;
}

inline void Yield()
{
    sched_yield();
}

// A worker out of work looks for more before it sleeps on the semaphore (a wake-up through the kernel costs more
// than the short jobs): the first one this long, to catch the next burst of a frame; the others only as long as the
// next step of a chain of groups takes to come (a cull's visibility, nodes and transforms), so that a wide group
// finds them all awake without their burning cores between bursts. A thread waiting for a group pauses this many
// times before it yields its core.
const int kWorkerSpinMicroseconds = 100;
const int kOtherWorkersSpinMicroseconds = 20;
const int kJobSpinCount = 4096;

inline void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}
}

void JobQueue::CreatePools()
{
    if (g_GroupPool == nullptr)
        g_GroupPool = CreateAtomicStack();
    if (g_JobPool == nullptr)
        g_JobPool = CreateAtomicStack();
}

void JobQueue::DestroyPools()
{
    if (g_GroupPool != nullptr)
    {
        while (AtomicNode* node = g_GroupPool->Pop())
        {
            JobGroup* group = GroupOfNode(node);
            if (group != nullptr)
            {
                group->~JobGroup();
                KORVA_FREE(kMemThread, group);
            }
            KORVA_FREE(kMemThread, node);
        }
        DestroyAtomicStack(g_GroupPool);
        g_GroupPool = nullptr;
    }
    if (g_JobPool != nullptr)
    {
        while (AtomicNode* node = g_JobPool->Pop())
            KORVA_FREE(kMemThread, node);
        DestroyAtomicStack(g_JobPool);
        g_JobPool = nullptr;
    }
}

JobQueue::JobQueue(int workerCount, int processorStart, int flags, const char* threadName)
    : m_AlwaysCompleteGroup(nullptr)
    , m_AlwaysCompleteTag(0)
    , m_ThreadCount(workerCount < 0 ? 0 : workerCount)
    , m_Threads(nullptr)
    , m_Flags(flags & 2)
    , m_Quit(false)
    , m_SpinningWorkers(0)
{
    m_Stack = CreateAtomicStack();
    m_Queue = CreateAtomicQueue();
    m_Semaphore = KORVA_NEW(CappedSemaphore, kMemThread)(m_ThreadCount);

    // Depending on this group means depending on nothing.
    m_AlwaysCompleteGroup = CreateGroup(0, nullptr, 0);
    m_AlwaysCompleteTag = (int)Tag32(m_AlwaysCompleteGroup->m_List.Tag());

    if (m_ThreadCount > 0)
    {
        m_Threads = static_cast<Thread*>(KORVA_MALLOC(kMemThread, sizeof(Thread) * m_ThreadCount));
        for (int i = 0; i < m_ThreadCount; ++i)
            new (&m_Threads[i]) Thread();
        for (int i = 0; i < m_ThreadCount; ++i)
        {
            m_Threads[i].SetName(threadName);
            m_Threads[i].Run(WorkLoop, this, 0, processorStart < 0 ? -1 : processorStart + i);
        }
    }
}

JobQueue::~JobQueue()
{
    __atomic_store_n(&m_Quit, true, __ATOMIC_SEQ_CST);
    for (int i = 0; i < m_ThreadCount; ++i)
        m_Semaphore->Signal();
    for (int i = 0; i < m_ThreadCount; ++i)
        m_Threads[i].WaitForExit(true);
    for (int i = 0; i < m_ThreadCount; ++i)
        m_Threads[i].~Thread();
    KORVA_FREE(kMemThread, m_Threads);
    m_Threads = nullptr;

    // Work still waiting runs here, so every group and job record ends up back in its pool.
    while (ExecuteOneJob())
    {
    }

    RecycleGroup(m_AlwaysCompleteGroup);
    m_AlwaysCompleteGroup = nullptr;

    DestroyAtomicQueue(m_Queue);
    DestroyAtomicStack(m_Stack);
    KORVA_DELETE(m_Semaphore, kMemThread);
}

JobInfo* JobQueue::AllocateJob()
{
    if (AtomicNode* node = g_JobPool->Pop())
        return static_cast<JobInfo*>(node);
    void* memory = KORVA_MALLOC_ALIGNED(kMemThread, sizeof(JobInfo), kJobRecordAlignment);
    return new (memory) JobInfo();
}

JobGroup* JobQueue::CreateGroup(int jobCount, JobGroup* dependency, int dependencyTag)
{
    JobGroup* group;
    AtomicNode* node = g_GroupPool->Pop();
    if (node != nullptr)
    {
        group = GroupOfNode(node);
    }
    else
    {
        // The node travels on its own through the queue (a dequeue hands back another node), so the group and
        // its node are separate records.
        void* groupMemory = KORVA_MALLOC_ALIGNED(kMemThread, sizeof(JobGroup), alignof(JobGroup));
        group = new (groupMemory) JobGroup();
        group->m_List.Init();
        void* nodeMemory = KORVA_MALLOC_ALIGNED(kMemThread, sizeof(AtomicNode), kJobRecordAlignment);
        node = new (nodeMemory) AtomicNode();
        node->SetData(0, group);
        node->SetData(1, nullptr);
        node->SetData(2, nullptr);
    }
    group->m_Node = node;
    node->Link(nullptr);
    group->m_DependencyGroup = dependency;
    group->m_DependencyTag = dependencyTag;
    group->m_CompletionFunction = nullptr;
    group->m_CompletionUserData = nullptr;

    uintptr_t tag = group->m_List.Tag();
    if (jobCount <= 0)
    {
        group->m_LastJob = nullptr;
        __atomic_store_n(&group->m_Count, 0u, __ATOMIC_RELEASE);
        group->m_List.Reset(nullptr, tag);
        return group;
    }

    JobInfo* first = nullptr;
    JobInfo* previous = nullptr;
    for (int i = 0; i < jobCount; ++i)
    {
        JobInfo* job = AllocateJob();
        job->group = group;
        job->Link(nullptr);
        if (previous != nullptr)
            previous->Link(job);
        else
            first = job;
        previous = job;
    }
    group->m_LastJob = previous;
    __atomic_store_n(&group->m_Count, (uint32_t)jobCount, __ATOMIC_RELEASE);
    group->m_List.Reset(first, tag);
    return group;
}

JobGroup* JobQueue::CreateGroup(int jobCount, const JobFence& dependsOn)
{
    if (dependsOn.group != nullptr)
        return CreateGroup(jobCount, dependsOn.group, dependsOn.tag);
    return CreateGroup(jobCount, m_AlwaysCompleteGroup, m_AlwaysCompleteTag);
}

void JobQueue::WakeWorkers(int count)
{
    if (count > m_ThreadCount)
        count = m_ThreadCount;
    for (int i = 0; i < count; ++i)
        m_Semaphore->Signal();
}

JobFence JobQueue::ScheduleGroup(JobGroup* group, int priority)
{
    JobFence fence;
    uint32_t jobCount = AtomicLoad(&group->m_Count);
    if (jobCount == 0)
    {
        RecycleGroup(group);
        return fence;
    }

    uintptr_t tag;
    AtomicNode* head = group->m_List.Load(tag);
    fence.group = group;
    fence.tag = (int)Tag32(tag + 2);

    if (priority & kHighJobPriority)
    {
        // Nobody else knows the group yet, so taking the chain cannot fail.
        group->m_List.Clear(head, tag);
        m_Stack->PushAll(head, group->m_LastJob);
    }
    else
    {
        __atomic_or_fetch(&group->m_Count, kJobGroupQueuedMark, __ATOMIC_ACQ_REL);
        m_Queue->Enqueue(group->m_Node);
    }
    WakeWorkers((int)jobCount);
    return fence;
}

JobGroup* JobQueue::CreateQueuedGroup(JobFunc function, void* userData, JobGroup* dependency, int dependencyTag,
                                      JobFence& fence)
{
    JobGroup* group = CreateGroup(1, dependency, dependencyTag);
    FirstJob(group)->Set(function, userData, 0, group);
    __atomic_or_fetch(&group->m_Count, kJobGroupQueuedMark, __ATOMIC_ACQ_REL);
    fence.group = group;
    fence.tag = (int)Tag32(group->m_List.Tag() + 2);
    return group;
}

void JobQueue::ScheduleGroupChain(JobGroup* first, JobGroup* last, int jobCount)
{
    if (first == nullptr)
        return;
    m_Queue->EnqueueAll(first->m_Node, last->m_Node);
    WakeWorkers(jobCount);
}

void JobQueue::RecycleGroup(JobGroup* group)
{
    g_GroupPool->Push(group->m_Node);
}

void JobQueue::ClearQueuedMark(JobGroup* group)
{
    if (AtomicAdd(&group->m_Count, kJobGroupQueuedMark) != 0)
        return;
    // The thread that finished the last job may not have marked the group complete yet.
    while (group->m_List.Tag() & 1)
        Yield();
    RecycleGroup(group);
}

bool JobQueue::RunJob(JobInfo* job, uint32_t completionTag, uint32_t decrement)
{
    JobGroup* group = job->group;
    JobFunc function = job->GetFunction();
    void* userData = job->GetUserData();
    uint32_t index = job->GetIndex() & ~kJobIndexMarker;

    if (group->m_DependencyGroup != nullptr && group->m_DependencyGroup != m_AlwaysCompleteGroup)
        WaitForJobGroup(group->m_DependencyGroup, group->m_DependencyTag);

    function(userData, index);
    g_JobPool->Push(job);

    uint32_t remaining = AtomicSub(&group->m_Count, decrement);
    if ((remaining & kJobGroupJobCountMask) != 0)
        return false;

    if (group->m_CompletionFunction != nullptr)
        group->m_CompletionFunction(group->m_CompletionUserData);
    // Once complete, a group still marked queued belongs to the thread that clears the mark.
    group->m_List.Touch(completionTag);
    if (remaining == 0)
        RecycleGroup(group);
    return true;
}

int JobQueue::StealJobs(JobGroup* group, AtomicNode* head, uintptr_t tag, uint32_t decrement)
{
    if (head == nullptr || group->m_List.Clear(head, tag) == nullptr)
    {
        if (decrement & kJobGroupQueuedMark)
            ClearQueuedMark(group);
        return 0;
    }

    JobInfo* first = static_cast<JobInfo*>(head);
    AtomicNode* rest = first->Next();
    bool single = rest == nullptr;
    if (!single)
    {
        m_Stack->PushAll(rest, group->m_LastJob);
        WakeWorkers((int)(AtomicLoad(&group->m_Count) & kJobGroupJobCountMask) - 1);
    }
    RunJob(first, Tag32(tag + 2), decrement);
    return single ? 1 : -1;
}

bool JobQueue::ExecuteJobFromHighPriorityStack()
{
    AtomicNode* node = m_Stack->Pop();
    if (node == nullptr)
        return false;
    JobInfo* job = static_cast<JobInfo*>(node);
    // The group is in flight (T + 1) until its last job finishes.
    RunJob(job, Tag32(job->group->m_List.Tag() + 1), 1);
    return true;
}

bool JobQueue::ExecuteJobFromQueue()
{
    AtomicNode* node = m_Queue->Dequeue();
    if (node == nullptr)
        return false;
    JobGroup* group = GroupOfNode(node);
    // The queue hands back its previous dummy carrying the group's payload: the group adopts it.
    group->m_Node = node;
    uintptr_t tag;
    AtomicNode* head = group->m_List.Load(tag);
    if (head != nullptr)
        StealJobs(group, head, tag, kJobGroupQueuedMark + 1);
    else
        ClearQueuedMark(group);
    return true;
}

bool JobQueue::ExecuteOneJob()
{
    if (ExecuteJobFromHighPriorityStack())
        return true;
    return ExecuteJobFromQueue();
}

void JobQueue::MoveOneQueuedGroupToStack()
{
    AtomicNode* node = m_Queue->Dequeue();
    if (node == nullptr)
        return;
    JobGroup* group = GroupOfNode(node);
    group->m_Node = node;
    uintptr_t tag;
    AtomicNode* head = group->m_List.Load(tag);
    if (head != nullptr && group->m_List.Clear(head, tag) != nullptr)
        m_Stack->PushAll(head, group->m_LastJob);
    ClearQueuedMark(group);
}

void JobQueue::HelpWithGroup(JobGroup* group, uint32_t fenceTag)
{
    const uint32_t inFlightTag = fenceTag - 1;
    int idle = 0;
    for (;;)
    {
        // Jobs of started groups, this one's or others' (the group may wait on them): run here, not waited for.
        // The stack and the tag are polled with plain reads; only a seen job or a seen change is confirmed with the
        // compare-and-swap read, which writes the line the other threads poll and finish jobs on.
        AtomicNode* node = m_Stack->PollHead() != nullptr ? m_Stack->Pop() : nullptr;
        if (node != nullptr)
        {
            idle = 0;
            JobInfo* job = static_cast<JobInfo*>(node);
            if (job->group == group)
            {
                if (RunJob(job, fenceTag, 1))
                    return;
            }
            else
            {
                RunJob(job, Tag32(job->group->m_List.Tag() + 1), 1);
            }
        }
        else if (idle < kJobSpinCount)
        {
            // The last jobs are running on other threads: they finish soon.
            ++idle;
            Pause();
        }
        else
        {
            Yield();
        }
        if (Tag32(group->m_List.PollTag()) != inFlightTag && Tag32(group->m_List.Tag()) != inFlightTag)
            return;
    }
}

void JobQueue::WaitForJobGroup(JobGroup* group, int fenceTag)
{
    if (group != nullptr)
    {
        const uint32_t fence = (uint32_t)fenceTag;
        uintptr_t tag;
        AtomicNode* head = group->m_List.Load(tag);
        bool done = false;
        if (fence == Tag32(tag + 2))
        {
            // Not started: take the whole group.
            done = StealJobs(group, head, tag, 1) > 0;
            if (!done)
                tag = group->m_List.Tag();
        }
        if (!done && fence == Tag32(tag + 1))
            HelpWithGroup(group, fence);
    }

    // Without workers, queued work only moves when somebody waits.
    if (m_ThreadCount == 0)
        MoveOneQueuedGroupToStack();
}

JobFenceState JobQueue::GetFenceState(const JobFence& fence)
{
    if (fence.group == nullptr)
        return kJobFenceComplete;
    uint32_t tag = Tag32(fence.group->m_List.Tag());
    uint32_t f = (uint32_t)fence.tag;
    if (f == tag + 2)
        return kJobFenceNotStarted;
    if (f == tag + 1)
        return kJobFenceInFlight;
    return kJobFenceComplete;
}

void* JobQueue::WorkLoop(void* data)
{
    JobQueue* queue = static_cast<JobQueue*>(data);
    while (!__atomic_load_n(&queue->m_Quit, __ATOMIC_ACQUIRE))
    {
        if (queue->ExecuteJobFromHighPriorityStack())
            continue;
        if (queue->ExecuteJobFromQueue())
            continue;
        const bool first = __atomic_add_fetch(&queue->m_SpinningWorkers, 1, __ATOMIC_ACQ_REL) == 1;
        const bool found = queue->SpinForWork(first ? kWorkerSpinMicroseconds : kOtherWorkersSpinMicroseconds);
        __atomic_sub_fetch(&queue->m_SpinningWorkers, 1, __ATOMIC_ACQ_REL);
        if (found)
            continue;
        queue->m_Semaphore->WaitForSignal();
    }
    return nullptr;
}

bool JobQueue::SpinForWork(int microseconds)
{
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::microseconds spinTime(microseconds);
    for (int i = 1;; ++i)
    {
        if (m_Stack->PollHead() != nullptr || m_Queue->PollDummy()->Next() != nullptr ||
            __atomic_load_n(&m_Quit, __ATOMIC_ACQUIRE))
            return true;
        Pause();
        if (i % 64 == 0 && std::chrono::steady_clock::now() - start > spinTime)
            return false;
    }
}

int GetUsableCoreCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
    {
        const int cores = CPU_COUNT(&set);
        if (cores > 0)
            return cores;
    }
    return systeminfo::GetNumberOfCores();
}

int GetJobQueueWorkerCountForCores(int cores)
{
    int workers = cores - 1;
    if (workers > kMaxJobWorkerThreads)
        workers = kMaxJobWorkerThreads;
    return workers < 0 ? 0 : workers;
}

void CreateJobQueue(int workerCount, int processorStart, int flags, const char* threadName)
{
    if (g_Queue != nullptr)
    {
        ErrorString("The job queue already exists");
        return;
    }
    JobQueue::CreatePools();
    g_Queue = KORVA_NEW(JobQueue, kMemThread)(workerCount, processorStart, flags, threadName);
}

void DestroyJobQueue()
{
    if (g_Queue == nullptr)
        return;
    KORVA_DELETE(g_Queue, kMemThread);
    JobQueue::DestroyPools();
}

void CreateJobSystem()
{
    CreateJobQueue(GetJobQueueWorkerCountForCores(GetUsableCoreCount()), -1, 3, "KorvaWorker");
}

void DestroyJobSystem()
{
    DestroyJobQueue();
}

JobQueue* GetJobQueue()
{
    return g_Queue;
}

int GetJobQueueThreadCount()
{
    return g_Queue != nullptr ? g_Queue->GetThreadCount() : 0;
}

bool ExecuteOneJobQueueJob()
{
    return g_Queue != nullptr && g_Queue->ExecuteOneJob();
}
