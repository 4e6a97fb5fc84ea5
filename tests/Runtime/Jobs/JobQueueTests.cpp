/*
 * Exercises the job queue from scheduling to completion: fences, for-each groups, dependencies,
 * priorities, job sets, block ranges, nested waits and the start of the worker threads. Jobs get a
 * pointer to a record on the test's stack and update it, and the test reads it after waiting on
 * the fence, which also keeps the record alive while jobs use it. With 0 workers, queued work runs
 * only when a thread waits or drains the queue, so checks of the state in between are mostly
 * limited to that case. The tests share one global queue, so each must destroy what it created.
 */
#include "JobTestSupport.h"
#include "LogCapture.h"

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Misc/SystemInfo.h"

namespace
{
void CountJob(void* userData, unsigned)
{
    static_cast<std::atomic<int>*>(userData)->fetch_add(1);
}

// Lets a job read the state of its own fence. A worker can start the job before the scheduling
// call has returned the fence, so the job spins on fenceReady before it touches fence. seenInside
// is a plain field because the test reads it after the wait.
struct StateProbe
{
    std::atomic<bool> fenceReady{ false };
    JobFence fence;
    JobFenceState seenInside = kJobFenceNotStarted;
};

void ProbeOwnFence(void* userData, unsigned)
{
    StateProbe* probe = static_cast<StateProbe*>(userData);
    while (!probe->fenceReady.load())
        sched_yield();
    probe->seenInside = GetJobFenceState(probe->fence);
}
}

TEST_P(JobQueueTest, FenceStatesThroughTheGroupLife)
{
    JobFence empty;
    EXPECT_EQ(GetJobFenceState(empty), kJobFenceComplete);
    CompleteFenceInternal(empty); // returns at once
    EXPECT_FALSE(empty.HasGroup());

    StateProbe probe;
    JobFence fence;
    ScheduleJobInternal(fence, ProbeOwnFence, &probe);
    ASSERT_TRUE(fence.HasGroup());
    EXPECT_EQ(fence.tag % 2, 0);
    // With workers, one of them may already have started the job, so the state is certain only
    // without them.
    if (!HasWorkers())
    {
        EXPECT_EQ(GetJobFenceState(fence), kJobFenceNotStarted);
    }
    probe.fence = fence;
    // Set after the fence is stored, since this releases the job, which then reads probe.fence. It
    // must also come before the wait below, where this thread may run the job itself.
    probe.fenceReady = true;

    // CompleteFenceInternal clears the fence it is given, so a copy is needed to ask about the
    // finished group later.
    JobFence copy = fence;
    CompleteFenceInternal(fence);
    EXPECT_FALSE(fence.HasGroup());
    EXPECT_EQ(probe.seenInside, kJobFenceInFlight);
    EXPECT_EQ(GetJobFenceState(copy), kJobFenceComplete);

    // Give the record back to the pool, then reuse it for new work: the old fence still reads complete.
    while (ExecuteOneJobQueueJob())
    {
    }
    std::atomic<int> runs{ 0 };
    JobFence next;
    ScheduleJobInternal(next, CountJob, &runs);
    if (!HasWorkers())
    {
        // Both fences now point to the same group record, yet one reads not started and the other
        // complete. The pointer alone therefore cannot decide the state of a fence.
        ASSERT_EQ(next.group, copy.group);
        EXPECT_EQ(GetJobFenceState(next), kJobFenceNotStarted);
    }
    EXPECT_EQ(GetJobFenceState(copy), kJobFenceComplete);
    CompleteFenceInternal(next);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(GetJobFenceState(copy), kJobFenceComplete);
}

namespace
{
struct ForEachRecord
{
    std::atomic<int> calls[3];
    std::atomic<int> completions{ 0 };
    std::atomic<bool> completedAfterAll{ false };
    std::atomic<int> badIndex{ 0 };
    // Before C++20 a default-constructed atomic holds no defined value, so the array is set to
    // zero by hand.
    ForEachRecord() { for (auto& c : calls) c = 0; }
};

void RecordIndex(void* userData, unsigned index)
{
    ForEachRecord* r = static_cast<ForEachRecord*>(userData);
    // An index outside the group is counted apart, as using it on calls would write past the
    // array.
    if (index < 3)
        r->calls[index].fetch_add(1);
    else
        r->badIndex.fetch_add(1);
}

void RecordCompletion(void* userData)
{
    ForEachRecord* r = static_cast<ForEachRecord*>(userData);
    // The counts are sampled inside the completion, so the test can tell that it ran after all
    // three indices and not between them. A check made after the wait could not show that.
    r->completedAfterAll = r->calls[0] == 1 && r->calls[1] == 1 && r->calls[2] == 1;
    r->completions.fetch_add(1);
}
}

TEST_P(JobQueueTest, ForEachRunsEveryIndexOnceThenTheCompletion)
{
    for (int priority : { kNormalJobPriority, kHighJobPriority })
    {
        ForEachRecord record;
        JobFence fence;
        ScheduleJobForEachInternal(fence, RecordIndex, &record, 3, RecordCompletion, priority);
        if (!HasWorkers())
        {
            EXPECT_EQ(record.calls[0] + record.calls[1] + record.calls[2], 0);
        }
        CompleteFenceInternal(fence);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(record.calls[i].load(), 1) << "index " << i << " priority " << priority;
        EXPECT_EQ(record.badIndex.load(), 0);
        EXPECT_EQ(record.completions.load(), 1);
        EXPECT_TRUE(record.completedAfterAll);
    }
}

namespace
{
struct Checksum
{
    std::atomic<uint64_t> sum{ 0 };
    std::atomic<int> completions{ 0 };
};

void AddIndex(void* userData, unsigned index)
{
    // Adding index + 1 makes index 0 count too, so leaving out any single index changes the sum.
    static_cast<Checksum*>(userData)->sum.fetch_add(index + 1);
}

void CountCompletion(void* userData)
{
    static_cast<Checksum*>(userData)->completions.fetch_add(1);
}
}

TEST_P(JobQueueTest, ManySmallForEachGroupsAddUp)
{
    const int kRounds = 20, kGroups = 64, kIndices = 17;
    Checksum checksum;
    uint64_t expected = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        std::vector<JobFence> fences(kGroups);
        for (int g = 0; g < kGroups; ++g)
        {
            ScheduleJobForEachInternal(fences[g], AddIndex, &checksum, kIndices, CountCompletion,
                                       (g % 5 == 0) ? kHighJobPriority : kNormalJobPriority);
            // One group adds 1 + 2 + ... + 17 = 17 * 18 / 2 = 153, so 20 rounds of 64 groups give
            // 195840 from 1280 groups.
            expected += (uint64_t)kIndices * (kIndices + 1) / 2;
        }
        // Complete in a mixed order: some waits find their group already running or done.
        for (int g = kGroups - 1; g >= 0; g -= 2)
            CompleteFenceInternal(fences[g]);
        // The loop above takes the odd fences from 63 down to 1 and this one the even ones from 0
        // up to 62. Together they cover every fence only while kGroups is even; with an odd count
        // both would walk the even ones and leave the odd ones without a wait.
        for (int g = 0; g < kGroups; g += 2)
            CompleteFenceInternal(fences[g]);
    }
    EXPECT_EQ(checksum.sum.load(), expected);
    EXPECT_EQ(checksum.completions.load(), kRounds * kGroups);
}

namespace
{
// Shared by a group held on the latch, a group that depends on it and an unrelated one. The flags
// are written by the jobs and show the order in which they ran.
struct Ordering
{
    Latch latch;
    std::atomic<bool> firstDone{ false };
    std::atomic<bool> secondRan{ false };
    std::atomic<bool> secondSawFirstDone{ false };
    std::atomic<int> otherRuns{ 0 };
};

void HeldBack(void* userData, unsigned)
{
    Ordering* o = static_cast<Ordering*>(userData);
    o->latch.Wait();
    o->firstDone = true;
}

void Dependent(void* userData, unsigned)
{
    Ordering* o = static_cast<Ordering*>(userData);
    // The flag is sampled while the dependent job runs. Looking at firstDone after the wait would
    // find it true whatever the order had been.
    o->secondSawFirstDone = o->firstDone.load();
    o->secondRan = true;
}

void Other(void* userData, unsigned)
{
    static_cast<Ordering*>(userData)->otherRuns.fetch_add(1);
}
}

TEST_P(JobQueueTest, DependentGroupWaitsForItsDependency)
{
    Ordering o;
    JobFence first, second;
    ScheduleJobInternal(first, HeldBack, &o);
    ScheduleJobDependsInternal(second, Dependent, &o, first);
    if (HasWorkers())
    {
        // Let a worker pick up the dependent group while the first is held.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The latch is still closed, so the first group cannot have finished and the dependent one
        // must not have run, even if a worker has already taken it from the queue.
        EXPECT_FALSE(o.secondRan);
    }
    // Must come before the wait: this thread may pick up HeldBack while waiting, and no one else
    // would open the latch.
    o.latch.open = true;
    CompleteFenceInternal(second);
    EXPECT_TRUE(o.secondRan);
    EXPECT_TRUE(o.secondSawFirstDone);
    EXPECT_TRUE(o.firstDone);
    CompleteFenceInternal(first);
}

TEST_F(JobQueueNoWorkersTest, JobsRunOnlyWhenCompleted)
{
    Ordering o;
    // Open from the start, because this thread runs HeldBack itself and would otherwise spin on
    // the latch forever.
    o.latch.open = true;
    JobFence first, second, other;
    ScheduleJobInternal(first, HeldBack, &o);
    ScheduleJobDependsInternal(second, Dependent, &o, first);
    ScheduleJobForEachInternal(other, Other, &o, 4, nullptr);
    EXPECT_FALSE(o.firstDone);
    EXPECT_FALSE(o.secondRan);
    EXPECT_EQ(o.otherRuns.load(), 0);

    // Waiting for second also runs first, on which it depends, but leaves the unrelated group
    // alone: its four indices run once its own fence is waited for.
    CompleteFenceInternal(second);
    EXPECT_TRUE(o.secondSawFirstDone);
    EXPECT_EQ(o.otherRuns.load(), 0);
    CompleteFenceInternal(other);
    EXPECT_EQ(o.otherRuns.load(), 4);
    CompleteFenceInternal(first);
}

TEST_F(JobQueueNoWorkersTest, HighPriorityJobsRunFirst)
{
    std::vector<int> order;
    struct Entry { std::vector<int>* order; int id; } normal{ &order, 1 }, high{ &order, 2 };
    // The lambda captures nothing, so it converts to a plain job function and gets its data
    // through userData. The vector needs no lock, since without workers both jobs run on this
    // thread.
    auto record = [](void* userData, unsigned) {
        Entry* e = static_cast<Entry*>(userData);
        e->order->push_back(e->id);
    };
    JobFence a, b;
    ScheduleJobInternal(a, record, &normal);
    ScheduleJobInternal(b, record, &high, kHighJobPriority);
    EXPECT_TRUE(ExecuteOneJobQueueJob());
    EXPECT_TRUE(ExecuteOneJobQueueJob());
    EXPECT_FALSE(ExecuteOneJobQueueJob());
    // The normal job was scheduled first and the high one second, so the order 2, 1 comes from the
    // priority and not from the order of scheduling.
    EXPECT_EQ(order, (std::vector<int>{ 2, 1 }));
    EXPECT_EQ(GetJobFenceState(a), kJobFenceComplete);
    EXPECT_EQ(GetJobFenceState(b), kJobFenceComplete);
    CompleteFenceInternal(a);
    CompleteFenceInternal(b);
}

TEST_P(JobQueueTest, DifferentJobs)
{
    std::atomic<int> a{ 0 }, b{ 0 };
    // Two entries share counter a and one uses b. The final counts 2 and 1 show that the entries
    // ran once, each with its own userData.
    Job jobs[3] = { { CountJob, &a }, { CountJob, &b }, { CountJob, &a } };

    JobFence fence;
    ScheduleDifferentJobsConcurrent(fence, jobs, 3);
    JobFence before = fence;
    // Nothing to schedule: the fence is left as it was, not even completed.
    ScheduleDifferentJobsConcurrent(fence, jobs, 0);
    EXPECT_EQ(fence.group, before.group);
    EXPECT_EQ(fence.tag, before.tag);
    if (!HasWorkers())
    {
        EXPECT_EQ(a.load() + b.load(), 0);
    }

    CompleteFenceInternal(fence);
    EXPECT_EQ(a.load(), 2);
    EXPECT_EQ(b.load(), 1);
}

namespace
{
struct SetRecord
{
    std::atomic<int> indices{ 0 };
    std::atomic<int> completions{ 0 };
};

void SetIndex(void* userData, unsigned)
{
    static_cast<SetRecord*>(userData)->indices.fetch_add(1);
}

void SetCompletion(void* userData)
{
    static_cast<SetRecord*>(userData)->completions.fetch_add(1);
}
}

TEST_P(JobQueueTest, JobSetFenceCoversEveryGroup)
{
    SetRecord records[3];
    JobFence set;
    // The set is opened with room for 3 groups, takes the groups through the same fence, and is
    // closed by EndJobSet before anyone waits on it.
    BeginJobSet(set, 3);
    // The groups have 5, 6 and 7 indices and a record each, so an index that went to the wrong
    // group would show in two counts.
    for (int i = 0; i < 3; ++i)
        ScheduleJobForEachJobSetInternal(set, SetIndex, &records[i], 5 + i, JobFence(), SetCompletion);
    EndJobSet(set);
    ASSERT_TRUE(set.HasGroup());
    CompleteFenceInternal(set);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(records[i].indices.load(), 5 + i);
        EXPECT_EQ(records[i].completions.load(), 1);
    }
}

TEST_P(JobQueueTest, BlockRanges)
{
    struct Case { int count; int minPerJob; int workers; std::vector<unsigned> sizes; };
    // The last range takes what an even split leaves over. 100 indices in 8 ranges give 12 each
    // with 4 left, so the last has 16; 15 in 2 ranges give 7 and 8. Without workers everything
    // stays in one range.
    const Case cases[] = {
        { 100, 10, 3, { 12, 12, 12, 12, 12, 12, 12, 16 } },
        { 100, 10, 0, { 100 } },
        { 15, 10, 3, { 7, 8 } },    // count / minPerJob + 1 = 2
        { 1000, 1, 3, { 125, 125, 125, 125, 125, 125, 125, 125 } },
    };
    for (const Case& c : cases)
    {
        // The split depends on the worker count of the live queue, so a case runs only under the
        // matching parameter. With 1 or 8 workers no case matches and the fixed split below is
        // what gets checked.
        if (c.workers != GetParam())
            continue;
        BlockRange ranges[kMaxBlockRanges];
        int n = ConfigureBlockRangesWithMinIndicesPerJob(ranges, c.count, c.minPerJob);
        // A fatal check, because the loop below uses n to index c.sizes and the two lengths have
        // to agree.
        ASSERT_EQ(n, (int)c.sizes.size()) << c.count << "/" << c.minPerJob;
        // Carries the end of the previous range, so the ranges must follow each other without gap
        // or overlap. After the loop it must equal the whole count.
        unsigned start = 0;
        for (int i = 0; i < n; ++i)
        {
            EXPECT_EQ(ranges[i].startIndex, start);
            EXPECT_EQ(ranges[i].rangeSize, c.sizes[i]);
            EXPECT_EQ(ranges[i].rangesTotal, (unsigned)n);
            start += ranges[i].rangeSize;
        }
        EXPECT_EQ(start, (unsigned)c.count);
    }

    BlockRange three[3];
    // 10 / 3 = 3 with 1 left over, so the last range starts at 6 and has 4 indices.
    ConfigureBlockRanges(three, 10, 3);
    EXPECT_EQ(three[0].rangeSize, 3u);
    EXPECT_EQ(three[1].rangeSize, 3u);
    EXPECT_EQ(three[2].rangeSize, 4u);
    EXPECT_EQ(three[2].startIndex, 6u);
}

namespace
{
// ranOn is not atomic: the test reads it just where the job ran on the reading thread itself.
struct ThreadRecord
{
    std::atomic<int> runs{ 0 };
    std::atomic<int> completions{ 0 };
    std::thread::id ranOn;
};

void RecordThreadJob(void* userData, unsigned)
{
    ThreadRecord* record = static_cast<ThreadRecord*>(userData);
    record->ranOn = std::this_thread::get_id();
    record->runs.fetch_add(1);
}

void RecordThreadCompletion(void* userData)
{
    static_cast<ThreadRecord*>(userData)->completions.fetch_add(1);
}
}

// A for-each of one range with nothing to wait for runs before the call returns, on the calling thread; in a job
// set too, whose fence is then complete at once. With a dependency still pending it is scheduled as before.
TEST_P(JobQueueTest, SingleRangeForEachRunsOnTheCallingThread)
{
    ThreadRecord record;
    JobFence fence;
    ScheduleJobForEachInternal(fence, RecordThreadJob, &record, 1, RecordThreadCompletion);
    EXPECT_FALSE(fence.HasGroup());
    EXPECT_EQ(record.runs.load(), 1);
    EXPECT_EQ(record.completions.load(), 1);
    EXPECT_EQ(record.ranOn, std::this_thread::get_id());

    ThreadRecord records[3];
    JobFence set;
    BeginJobSet(set, 3);
    for (ThreadRecord& r : records)
        ScheduleJobForEachJobSetInternal(set, RecordThreadJob, &r, 1, JobFence(), RecordThreadCompletion);
    EndJobSet(set);
    EXPECT_FALSE(set.HasGroup());
    // Packs both counts into one number: 11 means one run and one completion, while two runs
    // without a completion would give 20.
    for (ThreadRecord& r : records)
        EXPECT_EQ(r.runs.load() * 10 + r.completions.load(), 11);

    // The first job spins on this latch, so the dependency is sure to be pending when second is
    // scheduled. Had it already finished, the single range could run on the spot and the fence
    // would stay empty.
    Latch latch;
    JobFence first;
    ScheduleJobInternal(first, [](void* data, unsigned) { static_cast<Latch*>(data)->Wait(); }, &latch);
    ThreadRecord later;
    JobFence second;
    ScheduleJobForEachDependsInternal(second, RecordThreadJob, &later, 1, RecordThreadCompletion, first);
    EXPECT_TRUE(second.HasGroup());
    EXPECT_EQ(later.runs.load(), 0);
    latch.open = true;
    CompleteFenceInternal(second);
    EXPECT_EQ(later.runs.load() * 10 + later.completions.load(), 11);
    CompleteFenceInternal(first);
}

namespace
{
struct NestedWork
{
    std::atomic<int> inner{ 0 };
    std::atomic<int> outer{ 0 };
};

void InnerJob(void* userData, unsigned)
{
    static_cast<NestedWork*>(userData)->inner.fetch_add(1);
}

// Schedules a group of its own and waits for it inside the job.
void OuterJob(void* userData, unsigned)
{
    NestedWork* work = static_cast<NestedWork*>(userData);
    JobFence fence;
    ScheduleJobForEachInternal(fence, InnerJob, work, 40, nullptr);
    // With 0 workers this wait is nested inside the wait of the test on the same thread, so
    // waiting has to run the inner jobs instead of just blocking.
    CompleteFenceInternal(fence);
    work->outer.fetch_add(1);
}
}

// Groups waited for inside jobs while the scheduling thread waits for the outer group: every job runs once, on
// whichever thread is free.
TEST_P(JobQueueTest, NestedWaitsAddUp)
{
    NestedWork work;
    JobFence fence;
    ScheduleJobForEachInternal(fence, OuterJob, &work, 12, nullptr);
    CompleteFenceInternal(fence);
    EXPECT_EQ(work.outer.load(), 12);
    EXPECT_EQ(work.inner.load(), 12 * 40);
}

namespace
{
// Each job waits until as many jobs as there are workers run at the same time (or gives up after two seconds).
struct Rendezvous
{
    std::atomic<int> arrived{0};
    std::atomic<int> met{0};
    // Set before the group is scheduled and only read by the jobs, so it need not be atomic.
    int expected = 0;
};

void MeetJob(void* userData, unsigned)
{
    Rendezvous& rendezvous = *static_cast<Rendezvous*>(userData);
    rendezvous.arrived.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (rendezvous.arrived.load() < rendezvous.expected && std::chrono::steady_clock::now() < deadline)
        sched_yield();
    // Checked again because the loop may have ended on the deadline. arrived never goes down, so a
    // job that saw the others arrive counts as met even if some of them have already left.
    if (rendezvous.arrived.load() >= rendezvous.expected)
        rendezvous.met.fetch_add(1);
}
}

// A group as wide as the workers runs on all of them at once while the scheduling thread does not help, group after
// group (the workers still looking for work) and on a new queue.
TEST_P(JobQueueTest, AWideGroupWakesEveryWorker)
{
    if (!HasWorkers())
        return;
    for (int round = 0; round < 6; ++round)
    {
        SCOPED_TRACE(testing::Message() << "round " << round);
        Rendezvous rendezvous;
        rendezvous.expected = GetParam();
        JobFence fence;
        ScheduleJobForEachInternal(fence, MeetJob, &rendezvous, GetParam(), nullptr);
        // Five seconds outlast the two seconds a job waits for the others, so if workers stay
        // asleep the jobs normally give up first and the met count shows it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Polls the state instead of waiting on the fence. A wait could run MeetJob on this
        // thread, which would then stand in for a worker that never woke up.
        while (GetJobFenceState(fence) != kJobFenceComplete && std::chrono::steady_clock::now() < deadline)
            sched_yield();
        CompleteFenceInternal(fence);
        EXPECT_EQ(rendezvous.met.load(), GetParam());
        // After the third round the queue is replaced, so rounds 3 to 5 use newly created workers.
        // The fence has been completed by then, and the new queue is the one TearDown destroys.
        if (round == 2)
        {
            DestroyJobQueue();
            CreateJobQueue(GetParam());
        }
    }
}

// BlockRanges has cases for 0 and 3 workers, so dropping either value here would silently skip
// them.
INSTANTIATE_TEST_SUITE_P(Workers, JobQueueTest, testing::Values(0, 1, 3, 8), WorkerCountName);

TEST(JobSystem, WorkerCountFollowsTheCores)
{
    struct Case { int cores; int workers; };
    // The rule is one worker fewer than cores, kept between 0 and 128: 4 cores give 3, 300 give
    // 128 instead of 299, and 0 give 0 instead of -1.
    for (Case c : { Case{ 1, 0 }, Case{ 2, 1 }, Case{ 4, 3 }, Case{ 129, 128 }, Case{ 300, 128 }, Case{ 0, 0 } })
        EXPECT_EQ(GetJobQueueWorkerCountForCores(c.cores), c.workers) << c.cores;

    // The cores come from the affinity mask: a thread held to one core counts one.
    cpu_set_t mask;
    ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
    EXPECT_EQ(GetUsableCoreCount(), CPU_COUNT(&mask));
    EXPECT_LE(GetUsableCoreCount(), systeminfo::GetNumberOfCores());
    int held = 0;
    // Runs on a thread of its own because sched_setaffinity with 0 changes the calling thread, and
    // the test thread must keep its full mask for the steps below. The join makes it safe to read
    // held without an atomic.
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        // Picks the first core of the mask read above, since a core outside it might be refused
        // and held would stay 0.
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &mask))
            {
                CPU_SET(cpu, &one);
                break;
            }
        if (sched_setaffinity(0, sizeof(one), &one) == 0)
            held = GetUsableCoreCount();
    }).join();
    EXPECT_EQ(held, 1);

    CreateJobSystem();
    int workers = GetJobQueueWorkerCountForCores(GetUsableCoreCount());
    EXPECT_EQ(GetJobQueueThreadCount(), workers);

    // Threads name themselves as they start.
    int named = 0;
    // Polls up to 200 times with 5 ms between tries, so about one second. The count starts from
    // zero in each attempt, and with 0 workers the loop is not entered at all.
    for (int attempt = 0; attempt < 200 && named != workers; ++attempt)
    {
        named = 0;
        if (DIR* dir = opendir("/proc/self/task"))
        {
            while (dirent* entry = readdir(dir))
            {
                // On Linux each thread has a directory here whose comm file holds its name. If the
                // file cannot be opened, as for the entry "." or a thread that has just ended,
                // getline fails and the entry is skipped.
                std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
                std::string name;
                if (std::getline(comm, name) && name == "KorvaWorker")
                    ++named;
            }
            closedir(dir);
        }
        if (named != workers)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(named, workers);

    std::atomic<int> runs{ 0 };
    JobFence fence;
    ScheduleJobForEachInternal(fence, CountJob, &runs, 10, nullptr);
    CompleteFenceInternal(fence);
    EXPECT_EQ(runs.load(), 10);
    DestroyJobSystem();
    EXPECT_EQ(GetJobQueue(), nullptr);
    EXPECT_EQ(GetJobQueueThreadCount(), 0);
}

TEST(JobSystem, WithoutAQueueWorkRunsOnTheCallingThread)
{
    // Relies on the tests that ran before having destroyed their queues. This test uses no
    // fixture, so it creates none.
    ASSERT_EQ(GetJobQueue(), nullptr);
    std::atomic<int> runs{ 0 };
    JobFence fence;
    // Without a queue the three indices run inside this call and the fence stays empty, so there
    // is nothing to wait for before reading runs.
    ScheduleJobForEachInternal(fence, CountJob, &runs, 3, nullptr);
    EXPECT_EQ(runs.load(), 3);
    EXPECT_FALSE(fence.HasGroup());
    EXPECT_FALSE(ExecuteOneJobQueueJob());
}

namespace
{
// Adds 100 where a job adds 1, so one counter tells them apart: 100 means one completion and no
// job.
void CountCompletionOnly(void* userData)
{
    static_cast<std::atomic<int>*>(userData)->fetch_add(100);
}
}

TEST_P(JobQueueTest, EmptyAndInvalidRequests)
{
    std::atomic<int> runs{ 0 };
    JobFence fence;

    // No indices: nothing is queued and the completion runs at once.
    ScheduleJobForEachInternal(fence, CountJob, &runs, 0, CountCompletionOnly);
    EXPECT_FALSE(fence.HasGroup());
    EXPECT_EQ(runs.load(), 100);

    LogCapture log;
    ScheduleJobInternal(fence, nullptr, &runs);
    ScheduleJobForEachInternal(fence, CountJob, &runs, -1, CountCompletionOnly);
    Job broken[2] = { { CountJob, &runs }, { nullptr, &runs } };
    ScheduleDifferentJobsConcurrent(fence, broken, 2);
    EndJobSet(fence);
    EXPECT_FALSE(fence.HasGroup());
    // One line for each of the four refused calls: the null function, the count of -1, the array
    // with a null entry and EndJobSet on a fence without a set.
    EXPECT_EQ(log.Lines().size(), 4u);
    EXPECT_TRUE(log.HasError("without a function"));
    EXPECT_TRUE(log.HasError("EndJobSet on a fence that holds no job set"));
    // Still 100 from the empty request. A count of -1 does not run the completion as 0 does, and
    // one null entry rejects the whole array, including its valid first job.
    EXPECT_EQ(runs.load(), 100);
}

TEST_P(JobQueueTest, FullJobSetStillCoversEveryGroup)
{
    std::atomic<int> runs{ 0 };
    JobFence set;
    BeginJobSet(set, 1);
    {
        LogCapture log;
        ScheduleJobForEachJobSetInternal(set, CountJob, &runs, 4, JobFence(), nullptr);
        ScheduleJobForEachJobSetInternal(set, CountJob, &runs, 3, JobFence(), nullptr);
        EXPECT_TRUE(log.HasError("Job set is full"));
    }
    EndJobSet(set);
    CompleteFenceInternal(set);
    // 4 + 3 = 7: the second group still ran, and was covered by the wait on the set, although the
    // set had room for one.
    EXPECT_EQ(runs.load(), 7);
}
