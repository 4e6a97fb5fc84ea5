/*
 * Turns scheduling calls into job groups on the process-wide queue and returns fences to wait on.
 * Scheduling completes the output fence, creates a group, fills its job records, then hands it
 * over and stores the fence that names it. Without a queue the work runs on the calling thread and
 * the fence stays empty. A job set borrows the fence itself: until EndJobSet it carries a pointer
 * to a heap record, told apart by its tag, and is then replaced by the fence of one job that waits
 * for the recorded groups.
 */
#include "Runtime/Jobs/Jobs.h"

#include <cstdio>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// A fence holding a job set between BeginJobSet and EndJobSet carries this tag; group fences are always even.
const int kJobSetFenceTag = -1;

// One heap block whose fences array runs past its declared single entry. WaitForJobSet frees it
// after waiting, ClearFenceWithoutSync without waiting.
struct JobSet
{
    int capacity;
    int count;
    int ended;
    JobFence fences[1]; // capacity entries
};

// The tag alone decides how fence.group is read, so a fence that may hold a set has to pass this
// test before its pointer is used as a JobGroup.
inline JobSet* FenceJobSet(const JobFence& fence)
{
    return fence.tag == kJobSetFenceTag ? reinterpret_cast<JobSet*>(fence.group) : nullptr;
}

void WaitForJobSet(JobSet* set)
{
    for (int i = 0; i < set->count; ++i)
        CompleteFenceInternal(set->fences[i]);
    KORVA_FREE(kMemTempJobAlloc, set);
}

void WaitForJobSetJob(void* userData, unsigned)
{
    WaitForJobSet(static_cast<JobSet*>(userData));
}

// Without a queue (before start-up or after shutdown) work runs on the calling thread.
void RunInline(JobFunc function, void* userData, int count, JobCompletionFunc completion)
{
    for (int i = 0; i < count; ++i)
        function(userData, (unsigned)i);
    if (completion != nullptr)
        completion(userData);
}

// The output fence is completed first, so even a rejected call leaves it empty. When fence and
// dependsOn are the same object, that wait also settles the dependency and the group is created
// without one.
void ScheduleForEach(JobFence& fence, JobFunc function, void* userData, int count, JobCompletionFunc completion,
                     const JobFence& dependsOn, int priority)
{
    CompleteFenceInternal(fence);
    if (function == nullptr || count < 0)
    {
        ErrorString("Scheduling jobs without a function or with a negative count");
        return;
    }
    if (count == 0)
    {
        // Nothing to run: every job has finished already.
        if (completion != nullptr)
            completion(userData);
        return;
    }
    JobQueue* queue = GetJobQueue();
    if (queue == nullptr)
    {
        JobFence dependency = dependsOn;
        CompleteFenceInternal(dependency);
        RunInline(function, userData, count, completion);
        return;
    }
    JobGroup* group = queue->CreateGroup(count, dependsOn);
    unsigned index = 0;
    // Every record must be filled before ScheduleGroup, since a worker may take jobs as soon as
    // the group is handed over. List order gives the indices: a count of 3 yields 0, 1, 2.
    for (JobInfo* job = queue->FirstJob(group); job != nullptr; job = static_cast<JobInfo*>(job->Next()))
        job->Set(function, userData, index++, group);
    group->m_CompletionFunction = completion;
    group->m_CompletionUserData = userData;
    // The group may have finished and been recycled by the time this returns, so from here on only
    // the fence may be used.
    fence = queue->ScheduleGroup(group, priority);
}

// A for-each of one range is a set too small to split: with its dependency complete it runs here and now, which
// costs less than handing it to a worker and waiting for it.
void ScheduleForEachOrRunSmall(JobFence& fence, JobFunc function, void* userData, int count,
                               JobCompletionFunc completion, const JobFence& dependsOn, int priority)
{
    // The queue test leaves the case without a queue to ScheduleForEach, which also completes the
    // dependency. After running here the fence stays empty, and job sets rely on that to skip
    // recording it.
    if (count == 1 && function != nullptr && GetJobQueue() != nullptr &&
        GetJobFenceState(dependsOn) == kJobFenceComplete)
    {
        CompleteFenceInternal(fence);
        RunInline(function, userData, count, completion);
        return;
    }
    ScheduleForEach(fence, function, userData, count, completion, dependsOn, priority);
}
}

void ScheduleJobInternal(JobFence& fence, JobFunc function, void* userData, int priority)
{
    ScheduleForEach(fence, function, userData, 1, nullptr, JobFence(), priority);
}

void ScheduleJobDependsInternal(JobFence& fence, JobFunc function, void* userData, const JobFence& dependsOn,
                                int priority)
{
    ScheduleForEach(fence, function, userData, 1, nullptr, dependsOn, priority);
}

void ScheduleJobForEachInternal(JobFence& fence, JobFunc function, void* userData, int count,
                                JobCompletionFunc completion, int priority)
{
    ScheduleForEachOrRunSmall(fence, function, userData, count, completion, JobFence(), priority);
}

void ScheduleJobForEachDependsInternal(JobFence& fence, JobFunc function, void* userData, int count,
                                      JobCompletionFunc completion, const JobFence& dependsOn, int priority)
{
    ScheduleForEachOrRunSmall(fence, function, userData, count, completion, dependsOn, priority);
}

// Input is checked before the output fence is completed, so a rejected call leaves the fence
// untouched and no group half filled. Each job receives index 0.
void ScheduleDifferentJobsConcurrentDepends(JobFence& fence, const Job* jobs, int count, const JobFence& dependsOn,
                                            int priority)
{
    if (count <= 0 || jobs == nullptr)
        return;
    for (int i = 0; i < count; ++i)
    {
        if (jobs[i].jobFunction == nullptr)
        {
            ErrorString("ScheduleDifferentJobsConcurrent: a job without a function");
            return;
        }
    }
    CompleteFenceInternal(fence);
    JobQueue* queue = GetJobQueue();
    if (queue == nullptr)
    {
        JobFence dependency = dependsOn;
        CompleteFenceInternal(dependency);
        for (int i = 0; i < count; ++i)
            jobs[i].jobFunction(jobs[i].userData, 0);
        return;
    }
    JobGroup* group = queue->CreateGroup(count, dependsOn);
    int i = 0;
    for (JobInfo* job = queue->FirstJob(group); job != nullptr; job = static_cast<JobInfo*>(job->Next()), ++i)
        job->Set(jobs[i].jobFunction, jobs[i].userData, 0, group);
    fence = queue->ScheduleGroup(group, priority);
}

void ScheduleDifferentJobsConcurrent(JobFence& fence, const Job* jobs, int count, int priority)
{
    ScheduleDifferentJobsConcurrentDepends(fence, jobs, count, JobFence(), priority);
}

void CompleteFenceInternal(JobFence& fence)
{
    if (JobSet* set = FenceJobSet(fence))
    {
        // A set that was never ended: wait for what it holds.
        ErrorString("Completing a job set fence before EndJobSet");
        fence = JobFence();
        WaitForJobSet(set);
        return;
    }
    if (fence.group == nullptr)
        return;
    JobQueue* queue = GetJobQueue();
    if (queue != nullptr)
        queue->WaitForJobGroup(fence.group, fence.tag);
    fence = JobFence();
}

// For a plain group this only forgets the name: its jobs still run, but the caller can no longer
// wait for them through this fence.
void ClearFenceWithoutSync(JobFence& fence)
{
    // The groups of a set that is never ended go on without it.
    if (JobSet* set = FenceJobSet(fence))
        KORVA_FREE(kMemTempJobAlloc, set);
    fence = JobFence();
}

JobFenceState GetJobFenceState(const JobFence& fence)
{
    if (FenceJobSet(fence) != nullptr)
        return kJobFenceNotStarted;
    return JobQueue::GetFenceState(fence);
}

void BeginJobSet(JobFence& fence, int capacity)
{
    CompleteFenceInternal(fence);
    if (capacity < 0)
        capacity = 0;
    // JobSet already contains one fence, so a capacity of 4 adds 3 more, while 0 and 1 add none.
    size_t size = sizeof(JobSet) + sizeof(JobFence) * (capacity > 0 ? capacity - 1 : 0);
    JobSet* set = static_cast<JobSet*>(KORVA_MALLOC_ALIGNED(kMemTempJobAlloc, size, 16));
    if (set == nullptr)
        return;
    set->capacity = capacity;
    set->count = 0;
    set->ended = 0;
    for (int i = 0; i < capacity; ++i)
        new (&set->fences[i]) JobFence();
    fence.group = reinterpret_cast<JobGroup*>(set);
    fence.tag = kJobSetFenceTag;
}

void ScheduleJobForEachJobSetInternal(JobFence& setFence, JobFunc function, void* userData, int count,
                                      const JobFence& dependsOn, JobCompletionFunc completion, int priority)
{
    JobSet* set = FenceJobSet(setFence);
    if (set == nullptr || set->ended)
    {
        ErrorString("Scheduling into a fence that holds no open job set");
        return;
    }
    JobFence fence;
    ScheduleForEachOrRunSmall(fence, function, userData, count, completion, dependsOn, priority);
    // An empty fence means the work already ran here, had no jobs or was rejected, so it takes no
    // slot in the set.
    if (fence.group == nullptr)
        return;
    if (set->count < set->capacity)
    {
        set->fences[set->count++] = fence;
        return;
    }
    // The set cannot record it, so it must be finished before the set's fence can report completion.
    char message[128];
    std::snprintf(message, sizeof(message), "Job set is full (capacity %d): the group is completed at once",
                  set->capacity);
    ErrorString(message);
    CompleteFenceInternal(fence);
}

void EndJobSet(JobFence& fence, int priority)
{
    JobSet* set = FenceJobSet(fence);
    if (set == nullptr)
    {
        ErrorString("EndJobSet on a fence that holds no job set");
        return;
    }
    set->ended = 1;
    // Must be cleared before ScheduleJobInternal, which completes its output fence first and would
    // otherwise report the set as never ended, wait for it here and free it before the job gets
    // it.
    fence = JobFence();
    // A set whose groups all ran on this thread is complete already.
    if (set->count == 0)
    {
        WaitForJobSet(set);
        return;
    }
    ScheduleJobInternal(fence, WaitForJobSetJob, set, priority);
}

// The ranges are equal except that the last takes the remainder: 10 over 4 gives sizes 2, 2, 2 and
// 4, the last starting at 6. With fewer indices than ranges, such as 3 over 4, the first three are
// empty and the last holds all 3.
void ConfigureBlockRanges(BlockRange* ranges, int count, int rangeCount)
{
    if (ranges == nullptr || rangeCount <= 0 || count < 0)
    {
        ErrorString("ConfigureBlockRanges: invalid range count");
        return;
    }
    unsigned perRange = (unsigned)count / (unsigned)rangeCount;
    for (int i = 0; i < rangeCount; ++i)
    {
        ranges[i].startIndex = (unsigned)i * perRange;
        ranges[i].rangeSize = perRange;
        ranges[i].rangesTotal = (unsigned)rangeCount;
    }
    ranges[rangeCount - 1].rangeSize = (unsigned)count - ranges[rangeCount - 1].startIndex;
}

// Without workers everything stays in one range. Otherwise the count starts at two per worker plus
// two and is lowered for small inputs: 3 workers give 8, which 1000 indices at a minimum of 100
// keep, while 250 indices lower it to 3.
int ConfigureBlockRangesWithMinIndicesPerJob(BlockRange* ranges, int count, int minIndicesPerJob)
{
    int workers = GetJobQueueThreadCount();
    int rangeCount = 1;
    if (workers > 0)
    {
        if (minIndicesPerJob < 1)
            minIndicesPerJob = 1;
        if (count < 0)
            count = 0;
        rangeCount = 2 * workers + 2;
        if (count / minIndicesPerJob + 1 < rangeCount)
            rangeCount = count / minIndicesPerJob + 1;
        // Callers size the array to kMaxBlockRanges, so this cap keeps the writes inside it: 10
        // workers ask for 22 ranges and get 16.
        if (rangeCount > kMaxBlockRanges)
            rangeCount = kMaxBlockRanges;
    }
    ConfigureBlockRanges(ranges, count, rangeCount);
    return rangeCount;
}
