#pragma once

#include <cstdint>

#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Threads/AtomicQueue.h"
#include "Runtime/Threads/CappedSemaphore.h"

class Thread;

// Bit 31 of a group's job count: the group also waits in the FIFO queue.
const uint32_t kJobGroupQueuedMark = 0x80000000u;
const uint32_t kJobGroupJobCountMask = 0x7FFFFFFFu;
// Bit 31 of a job index is a marker the job function never sees.
const uint32_t kJobIndexMarker = 0x80000000u;

// A job record: next, function, user data, index, group (five pointer-sized words).
struct JobInfo : public AtomicNode
{
    JobGroup* group;

    JobFunc GetFunction() const { return reinterpret_cast<JobFunc>(GetData(0)); }
    void* GetUserData() const { return GetData(1); }
    uint32_t GetIndex() const { return (uint32_t)(uintptr_t)GetData(2); }
    void Set(JobFunc function, void* userData, uint32_t index, JobGroup* owner)
    {
        SetData(0, reinterpret_cast<void*>(function));
        SetData(1, userData);
        SetData(2, (void*)(uintptr_t)index);
        group = owner;
    }
};

// A group of jobs behind one fence. Records are recycled through the group pool and freed only with the queue.
// Tags at rest are even; T + 1 while the jobs are taken for running; T + 2 once the last job has finished.
class alignas(16) JobGroup
{
public:
    AtomicList m_List;         // chain of jobs not yet taken, and the generation tag
    uint32_t m_Count;          // jobs not finished, | kJobGroupQueuedMark while also in the FIFO queue
    JobInfo* m_LastJob;
    JobCompletionFunc m_CompletionFunction;
    void* m_CompletionUserData;
    AtomicNode* m_Node;        // represents the group in the queue and the pool; data[0] points back here
    JobGroup* m_DependencyGroup;
    int m_DependencyTag;
};

class JobQueue
{
public:
    // workerCount threads named threadName; processorStart -1 binds none.
    JobQueue(int workerCount, int processorStart, int flags, const char* threadName);
    ~JobQueue();

    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    int GetThreadCount() const { return m_ThreadCount; }

    JobGroup* CreateGroup(int jobCount, JobGroup* dependency, int dependencyTag);
    // A fence without a group depends on nothing (the always-complete group).
    JobGroup* CreateGroup(int jobCount, const JobFence& dependsOn);
    JobInfo* FirstJob(JobGroup* group) { return static_cast<JobInfo*>(group->m_List.Peek()); }
    // Hands the group over to run; the fence names it (empty for a group without jobs).
    JobFence ScheduleGroup(JobGroup* group, int priority);
    // Puts a pending chain of groups (linked through their nodes, each marked queued) into the FIFO at once.
    void ScheduleGroupChain(JobGroup* first, JobGroup* last, int jobCount);
    // A group with one job, marked queued, not yet handed over: for batching.
    JobGroup* CreateQueuedGroup(JobFunc function, void* userData, JobGroup* dependency, int dependencyTag,
                                JobFence& fence);

    void WaitForJobGroup(JobGroup* group, int fenceTag);
    static JobFenceState GetFenceState(const JobFence& fence);

    // Runs one job from the high-priority stack, else takes one group from the queue; true when something ran.
    bool ExecuteOneJob();

    JobGroup* GetAlwaysCompleteGroup() const { return m_AlwaysCompleteGroup; }
    int GetAlwaysCompleteTag() const { return m_AlwaysCompleteTag; }
    void WakeWorkers(int count);

    // Recycled group nodes and job records, shared by every queue of the process.
    static AtomicStack* g_GroupPool;
    static AtomicStack* g_JobPool;

    static void CreatePools();
    static void DestroyPools();

private:
    static void* WorkLoop(void* queue);
    // Spins at most this long; true as soon as work shows up or the queue quits, false to sleep.
    bool SpinForWork(int microseconds);

    JobInfo* AllocateJob();
    bool ExecuteJobFromHighPriorityStack();
    bool ExecuteJobFromQueue();
    // 1: the group was a single job and is done; -1: more jobs went to the stack; 0: another thread had them.
    int StealJobs(JobGroup* group, AtomicNode* head, uintptr_t tag, uint32_t decrement);
    // True when this job completed its group.
    bool RunJob(JobInfo* job, uint32_t completionTag, uint32_t decrement);
    void ClearQueuedMark(JobGroup* group);
    void RecycleGroup(JobGroup* group);
    void HelpWithGroup(JobGroup* group, uint32_t fenceTag);
    void MoveOneQueuedGroupToStack();

    AtomicStack* m_Stack;
    AtomicQueue* m_Queue;
    JobGroup* m_AlwaysCompleteGroup;
    int m_AlwaysCompleteTag;
    int m_ThreadCount;
    Thread* m_Threads;
    CappedSemaphore* m_Semaphore;
    int m_Flags;
    volatile bool m_Quit;
    // Workers looking for work before they sleep; the first of them looks longest.
    int m_SpinningWorkers;
};

// Worker count for a number of cores: one core stays with the thread that schedules.
const int kMaxJobWorkerThreads = 128;
int GetJobQueueWorkerCountForCores(int cores);
// The cores this process may run on (its affinity mask), not the machine's.
int GetUsableCoreCount();

// The process-wide queue.
void CreateJobSystem();
void DestroyJobSystem();
// A queue with an explicit worker count (CreateJobSystem derives it from the cores).
void CreateJobQueue(int workerCount, int processorStart = -1, int flags = 3, const char* threadName = "KorvaWorker");
void DestroyJobQueue();

// Null before CreateJobSystem and after DestroyJobSystem.
JobQueue* GetJobQueue();
int GetJobQueueThreadCount();
bool ExecuteOneJobQueueJob();
