#pragma once

#include "Runtime/Jobs/JobTypes.h"

// Priority bit of a dispatcher: jobs scheduled without a dependency get none (not the always-complete group).
const int kJobBatchNoDefaultDependency = 2;
// Batch sizes: hand over after as many jobs as there are workers (at least 1), or only when kicked.
const int kJobBatchSizeWorkerCount = -2;
const int kJobBatchSizeManual = -1;

// Collects one-job groups and hands them to the queue in one step every batch-size jobs; the destructor hands
// over what is pending.
class JobBatchDispatcher
{
public:
    explicit JobBatchDispatcher(int priority = kNormalJobPriority, int batchSize = kJobBatchSizeWorkerCount);
    ~JobBatchDispatcher();

    JobBatchDispatcher(const JobBatchDispatcher&) = delete;
    JobBatchDispatcher& operator=(const JobBatchDispatcher&) = delete;

    void ScheduleJobDependsInternal(JobFence& fence, JobFunc function, void* userData, const JobFence& dependsOn);
    void KickJobs();

    int GetBatchSize() const { return m_BatchSize; }
    int GetPendingJobCount() const { return m_PendingJobCount; }

private:
    JobGroup* m_FirstGroup;
    JobGroup* m_LastGroup;
    JobGroup* m_DefaultDependency;
    int m_DefaultDependencyTag;
    int m_BatchSize;
    int m_PendingJobCount;
};
