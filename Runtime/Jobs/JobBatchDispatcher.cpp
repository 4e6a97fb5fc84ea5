/*
 * Chains one-job groups through their queue nodes and passes the whole chain to the job queue when
 * the batch is full, on KickJobs or in the destructor. A job's fence is already filled in before
 * that handover.
 */
#include "Runtime/Jobs/JobBatchDispatcher.h"

#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Jobs/Jobs.h"

JobBatchDispatcher::JobBatchDispatcher(int priority, int batchSize)
    : m_FirstGroup(nullptr)
    , m_LastGroup(nullptr)
    , m_DefaultDependency(nullptr)
    , m_DefaultDependencyTag(0)
    , m_BatchSize(batchSize)
    , m_PendingJobCount(0)
{
    JobQueue* queue = GetJobQueue();
    if (queue != nullptr && !(priority & kJobBatchNoDefaultDependency))
    {
        m_DefaultDependency = queue->GetAlwaysCompleteGroup();
        m_DefaultDependencyTag = queue->GetAlwaysCompleteTag();
    }
    // Without workers the size becomes 1 and each job is handed over at once; the manual size
    // stays -1, which the pending count never reaches.
    if (m_BatchSize == kJobBatchSizeWorkerCount)
    {
        m_BatchSize = GetJobQueueThreadCount();
        if (m_BatchSize < 1)
            m_BatchSize = 1;
    }
}

JobBatchDispatcher::~JobBatchDispatcher()
{
    KickJobs();
}

void JobBatchDispatcher::ScheduleJobDependsInternal(JobFence& fence, JobFunc function, void* userData,
                                                    const JobFence& dependsOn)
{
    CompleteFenceInternal(fence);
    JobQueue* queue = GetJobQueue();
    if (queue == nullptr || function == nullptr)
    {
        ::ScheduleJobDependsInternal(fence, function, userData, dependsOn);
        return;
    }

    JobFence dependency = dependsOn;
    if (dependency.group == nullptr)
    {
        dependency.group = m_DefaultDependency;
        dependency.tag = m_DefaultDependencyTag;
    }
    JobGroup* group = queue->CreateQueuedGroup(function, userData, dependency.group, dependency.tag, fence);

    // A waiter may run a chained job before the handover: the queued mark from CreateQueuedGroup
    // keeps its group out of the pool until the node is dequeued, so the links hold.
    if (m_LastGroup != nullptr)
        m_LastGroup->m_Node->Link(group->m_Node);
    else
        m_FirstGroup = group;
    m_LastGroup = group;

    // With a batch size of 4, ten jobs go out at 4 and 8; the last 2 wait for a kick.
    if (++m_PendingJobCount == m_BatchSize)
        KickJobs();
}

void JobBatchDispatcher::KickJobs()
{
    if (m_FirstGroup == nullptr)
        return;
    JobQueue* queue = GetJobQueue();
    if (queue != nullptr)
        queue->ScheduleGroupChain(m_FirstGroup, m_LastGroup, m_PendingJobCount);
    // The queue may already have run and recycled these groups.
    m_FirstGroup = nullptr;
    m_LastGroup = nullptr;
    m_PendingJobCount = 0;
}
