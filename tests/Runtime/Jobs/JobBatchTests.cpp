/*
 * Checks when jobs given to a JobBatchDispatcher reach the shared queue: when a batch fills, on
 * KickJobs, when a fence is waited for, or when the dispatcher is destroyed. The jobs bump an
 * atomic counter or record an ordering flag on the test's stack, and the tests compare these with
 * the pending count and with what draining the queue finds. The fixtures own the queue, so the
 * jobs must have finished with those stack objects before a test body returns.
 */
#include "JobTestSupport.h"

#include <vector>

#include "Runtime/Jobs/JobBatchDispatcher.h"

namespace
{
void CountJobInJobBatch(void* userData, unsigned)
{
    static_cast<std::atomic<int>*>(userData)->fetch_add(1);
}

// Runs queued jobs on the calling thread until the queue has none to give, and returns how many it
// ran. The count is exact only without workers, which would take jobs as well.
int DrainQueue()
{
    int ran = 0;
    while (ExecuteOneJobQueueJob())
        ++ran;
    return ran;
}
}

TEST_P(JobQueueTest, DispatcherBatchSizes)
{
    struct Case { int requested; int expected; };
    const Case cases[] = {
        { 4, 4 },
        { kJobBatchSizeManual, kJobBatchSizeManual },
        { kJobBatchSizeWorkerCount, HasWorkers() ? GetParam() : 1 },
    };
    for (const Case& c : cases)
    {
        JobBatchDispatcher dispatcher(kNormalJobPriority, c.requested);
        EXPECT_EQ(dispatcher.GetBatchSize(), c.expected);
    }
}

// Hand-over is observed through the queue, which workers would empty.
TEST_F(JobQueueNoWorkersTest, DispatcherHandsOverEveryBatchAndTheRestAtDestruction)
{
    std::atomic<int> runs{ 0 };
    std::vector<JobFence> fences(6);
    {
        JobBatchDispatcher dispatcher(kNormalJobPriority, 4);
        for (int i = 0; i < 3; ++i)
            dispatcher.ScheduleJobDependsInternal(fences[i], CountJobInJobBatch, &runs, JobFence());
        EXPECT_EQ(DrainQueue(), 0);
        EXPECT_EQ(dispatcher.GetPendingJobCount(), 3);

        // The fourth job fills the batch of 4, so this call hands the whole batch over: the
        // pending count drops to 0 and draining finds exactly 4.
        dispatcher.ScheduleJobDependsInternal(fences[3], CountJobInJobBatch, &runs, JobFence());
        EXPECT_EQ(dispatcher.GetPendingJobCount(), 0);
        EXPECT_EQ(DrainQueue(), 4);
        EXPECT_EQ(runs.load(), 4);

        dispatcher.ScheduleJobDependsInternal(fences[4], CountJobInJobBatch, &runs, JobFence());
        dispatcher.ScheduleJobDependsInternal(fences[5], CountJobInJobBatch, &runs, JobFence());
        EXPECT_EQ(DrainQueue(), 0);
    }
    // Leaving the scope destroyed the dispatcher, which handed over its partial batch of 2, so the
    // total is 4 + 2 = 6.
    EXPECT_EQ(DrainQueue(), 2);
    EXPECT_EQ(runs.load(), 6);
    for (JobFence& f : fences)
    {
        EXPECT_EQ(GetJobFenceState(f), kJobFenceComplete);
        CompleteFenceInternal(f);
    }
}

TEST_P(JobQueueTest, ManualDispatcherRunsOnlyWhenKickedOrWaitedFor)
{
    std::atomic<int> runs{ 0 };
    JobFence waited, kicked;
    JobBatchDispatcher dispatcher(kNormalJobPriority, kJobBatchSizeManual);
    for (int i = 0; i < 5; ++i)
    {
        JobFence f;
        dispatcher.ScheduleJobDependsInternal(f, CountJobInJobBatch, &runs, JobFence());
        // Two fences are kept: that of job 0, and in kicked the last one written, that of job 4.
        if (i == 0)
            waited = f;
        else
            kicked = f;
    }
    EXPECT_EQ(dispatcher.GetPendingJobCount(), 5);

    // Waiting on a pending job runs it on this thread; its queue entry is cleared later.
    CompleteFenceInternal(waited);
    EXPECT_GE(runs.load(), 1);

    dispatcher.KickJobs();
    EXPECT_EQ(dispatcher.GetPendingJobCount(), 0);
    CompleteFenceInternal(kicked);
    // Jobs 1 to 3 have no fence left to wait on. Without workers this thread must run them itself,
    // and in both cases the loop below keeps runs alive until all five have used it.
    if (!HasWorkers())
        DrainQueue();
    while (runs.load() != 5)
        sched_yield();
}

namespace
{
struct OrderingInJobBatch
{
    Latch latch;
    std::atomic<bool> firstDone{ false };
    std::atomic<bool> secondSawFirstDone{ false };
};

void HeldBackInJobBatch(void* userData, unsigned)
{
    OrderingInJobBatch* o = static_cast<OrderingInJobBatch*>(userData);
    o->latch.Wait();
    o->firstDone = true;
}

void DependentInJobBatch(void* userData, unsigned)
{
    OrderingInJobBatch* o = static_cast<OrderingInJobBatch*>(userData);
    o->secondSawFirstDone = o->firstDone.load();
}
}

TEST_P(JobQueueTest, DependentGroupTakenFirstStillWaits)
{
    // The dependency sits in a dispatcher, so only the dependent group is in the queue for a worker to take.
    OrderingInJobBatch o;
    JobFence first, second;
    {
        JobBatchDispatcher held(kNormalJobPriority, kJobBatchSizeManual);
        held.ScheduleJobDependsInternal(first, HeldBackInJobBatch, &o, JobFence());
        ScheduleJobDependsInternal(second, DependentInJobBatch, &o, first);
        if (HasWorkers())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Opened before the wait, because this thread may run the held job itself and would then
        // spin on the latch forever.
        o.latch.open = true;
        CompleteFenceInternal(second);
        EXPECT_TRUE(o.secondSawFirstDone);
    }
    CompleteFenceInternal(first);
    EXPECT_TRUE(o.firstDone);
}

TEST_P(JobQueueTest, DispatcherWithoutDefaultDependency)
{
    std::atomic<int> runs{ 0 };
    JobFence a, b;
    {
        JobBatchDispatcher dispatcher(kJobBatchNoDefaultDependency, 2);
        dispatcher.ScheduleJobDependsInternal(a, CountJobInJobBatch, &runs, JobFence());
        dispatcher.ScheduleJobDependsInternal(b, CountJobInJobBatch, &runs, a);
    }
    CompleteFenceInternal(b);
    CompleteFenceInternal(a);
    EXPECT_EQ(runs.load(), 2);
}
