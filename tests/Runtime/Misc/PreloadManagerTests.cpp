/*
 * Tests the preload queue, first with scripted operations and then with real loads of written
 * files. The scripted operations log their steps in a journal shared by the loading thread and the
 * main thread, while the tests call UpdatePreloading as a frame would and compare order, budgets
 * and reference counts. The later tests drive the time-slice queue directly, also against a second
 * thread. The fixture empties the journal and the recorded awake events before each test, and
 * releases the manager before it drops its own references to the operations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../Serialize/PersistentManager/PersistentTestSupport.h"
#include "Runtime/Misc/PreloadManager.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Misc/TimeSliceAwakeFromLoadQueue.h"
#include "Runtime/Serialize/LoadProgress.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// What the test operations did, in order, from both threads.
struct Journal
{
    // Perform logs from the loading thread while the main thread logs slices and final steps, so
    // each access to the lines takes this lock.
    std::mutex mutex;
    std::vector<std::string> lines;

    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    // The swap leaves the journal empty, so the next call returns just what was logged in between.
    // SetUp relies on this to discard the lines of earlier tests.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> result;
        result.swap(lines);
        return result;
    }
    int Count(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return (int)std::count(lines.begin(), lines.end(), line);
    }
};

Journal gJournal;

// A scripted operation: its public fields decide how many slices it needs, whether it may run in
// parallel and whether it must complete at once. Set the plain fields before queuing it, since the
// loading thread may use the operation afterwards.
class TestOperation : public PreloadManagerOperation
{
public:
    TestOperation(const std::string& name, int priority = 0) : m_Name(name) { m_Priority = priority; }

    void Perform() override { gJournal.Add("perform " + m_Name); }
    bool IntegrateTimeSliced(int budgetMs) override
    {
        // Kept so that a test can tell which priority's budget the manager passed in.
        m_LastBudget = budgetMs;
        ++m_Slices;
        gJournal.Add("slice " + m_Name);
        // Completion counts calls, not time: with m_SlicesNeeded at 3, the first two calls return
        // false and the third returns true.
        return m_Slices >= m_SlicesNeeded;
    }
    void IntegrateMainThread() override { gJournal.Add("final " + m_Name); }
    bool MustCompleteNextFrame() override { return m_MustComplete; }
    bool GetAllowParallelExecution() const override { return m_Parallel; }
    bool GetAllowSceneActivation() override { return m_AllowActivation.load(); }
    void SetAllowSceneActivation(bool allow) override { m_AllowActivation = allow; }

    std::string m_Name;
    int m_SlicesNeeded = 1;
    int m_Slices = 0;
    int m_LastBudget = -1;
    bool m_MustComplete = false;
    bool m_Parallel = true;
    // Atomic, unlike the other fields, because tests change it while the operation is already
    // queued.
    std::atomic<bool> m_AllowActivation{true};
};

// Calls and clean-ups are counted apart because a dropped operation, or one whose behaviour is
// gone, gets the clean-up without the call.
struct CoroutineRecord
{
    int calls = 0;
    int cleanups = 0;
};

void CoroutineCalled(Object*, void* userData)
{
    static_cast<CoroutineRecord*>(userData)->calls++;
}

void CoroutineCleanedUp(void* userData)
{
    static_cast<CoroutineRecord*>(userData)->cleanups++;
}

// Picks out the lines of one kind in their logged order. Comparing one kind at a time keeps a test
// independent of how the two threads interleave.
std::vector<std::string> Only(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> result;
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0)
            result.push_back(line);
    return result;
}

class PreloadManagerTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializePersistentTestClasses(); }
    void SetUp() override
    {
        gJournal.Take();
        TakeAwakeEvents();
    }
    void TearDown() override
    {
        // The manager goes first, so it no longer holds the operations when the fixture gives up
        // its references.
        ReleasePreloadManager();
        for (TestOperation* operation : m_Operations)
            operation->Release();
    }

    // The fixture keeps the creator's reference, so a test can still inspect an operation after
    // the manager has let go of it. Tests must not release these operations themselves; TearDown
    // does.
    TestOperation* Make(const std::string& name, int priority = 0)
    {
        TestOperation* operation = new TestOperation(name, priority);
        m_Operations.push_back(operation);
        return operation;
    }

    // Steps frames until the condition holds (bounded).
    template<class Condition>
    bool StepUntil(Condition condition, int maxSteps = 2000)
    {
        // The sleep gives the loading thread time to work between steps. With the default bound
        // the wait lasts at least about two seconds before it gives up.
        for (int i = 0; i < maxSteps; ++i)
        {
            if (condition())
                return true;
            GetPreloadManager().UpdatePreloading();
            Thread::Sleep(0.001);
        }
        // Asked once more, so a condition that became true in the last step still counts.
        return condition();
    }

    std::vector<TestOperation*> m_Operations;
};
}

TEST_F(PreloadManagerTest, BudgetFollowsTheLoadingThreadPriority)
{
    // Each row is a priority and its budget in milliseconds. Only 0, 2 and 4 differ from the
    // common 4 ms; the out-of-pattern values 3, 5 and 9 get that as well.
    const int expected[][2] = {{0, 2}, {1, 4}, {2, 10}, {3, 4}, {4, 50}, {5, 4}, {9, 4}};
    for (const auto& row : expected)
        EXPECT_EQ(row[1], PreloadManager::GetIntegrationBudget(row[0])) << row[0];
    EXPECT_EQ(kBelowNormalPriority, GetPreloadManager().GetThread().GetPriority());
    EXPECT_STREQ("KorvaPreload", GetPreloadManager().GetThread().GetName());
}

TEST_F(PreloadManagerTest, HigherPriorityRunsFirstAndTiesKeepQueueOrder)
{
    PreloadManager& manager = GetPreloadManager();
    manager.AddToQueue(Make("p0", 0));
    manager.AddToQueue(Make("p5a", 5));
    manager.AddToQueue(Make("p5b", 5));
    // The count can be checked without a race because nothing takes operations off the queue until
    // the wait below.
    EXPECT_EQ(3u, manager.GetWaitingCount()) << "queuing does not start the thread";
    manager.WaitForAllAsyncOperationsToComplete();
    const std::vector<std::string> lines = gJournal.Take();
    EXPECT_EQ((std::vector<std::string>{"perform p5a", "perform p5b", "perform p0"}), Only(lines, "perform"));
    EXPECT_EQ((std::vector<std::string>{"final p5a", "final p5b", "final p0"}), Only(lines, "final"));
    for (TestOperation* operation : m_Operations)
    {
        EXPECT_TRUE(operation->IsDone());
        EXPECT_EQ(1, operation->GetRefCount()) << "only the creator's reference is left";
    }
}

// A later operation gets no slice and no final step while the first awaits integration; one completion per step.
TEST_F(PreloadManagerTest, OperationsCompleteOneAtATimeInPickOrder)
{
    PreloadManager& manager = GetPreloadManager();
    TestOperation* first = Make("a");
    TestOperation* second = Make("b");
    first->m_SlicesNeeded = 5;
    manager.AddToQueue(first);
    manager.AddToQueue(second);
    // The loop is written out instead of using StepUntil because it compares the state before and
    // after each single step.
    int steps = 0;
    while (!second->IsDone() && steps < 2000)
    {
        const bool firstDoneBefore = first->IsDone();
        manager.UpdatePreloading();
        ++steps;
        if (!first->IsDone())
        {
            EXPECT_EQ(0, second->m_Slices);
        }
        if (!firstDoneBefore && first->IsDone())
        {
            EXPECT_FALSE(second->IsDone()) << "two completions in one step";
        }
        Thread::Sleep(0.001);
    }
    EXPECT_TRUE(second->IsDone());
    EXPECT_GE(first->m_Slices, 5);
    // This is the budget that belongs to the thread's usual below-normal priority.
    EXPECT_EQ(4, first->m_LastBudget);
    EXPECT_EQ((std::vector<std::string>{"final a", "final b"}), Only(gJournal.Take(), "final"));
}

TEST_F(PreloadManagerTest, DisallowedActivationHoldsTheQueueAndStopCompletesIt)
{
    PreloadManager& manager = GetPreloadManager();
    TestOperation* held = Make("held");
    TestOperation* behind = Make("behind");
    held->SetAllowSceneActivation(false);
    manager.AddToQueue(held);
    manager.AddToQueue(behind);
    // The second operation gets performed although the first is held: the hold stops integration,
    // not the work on the loading thread.
    ASSERT_TRUE(StepUntil([&]() { return behind->GetState() == PreloadManagerOperation::kPerformed; }));
    // Both operations are ready by now, so these frames give the second one ample chance to
    // overtake, which it must not do.
    for (int i = 0; i < 20; ++i)
        manager.UpdatePreloading();
    EXPECT_FALSE(held->IsDone());
    EXPECT_FALSE(behind->IsDone());
    EXPECT_EQ(0, behind->m_Slices);
    // Stop completes operations that are already performed, even with activation still disallowed.
    // Operations still waiting are dropped instead, as
    // StopDropsWaitingOperationsWithTheirCleanupOnce shows.
    manager.Stop();
    EXPECT_TRUE(held->IsDone());
    EXPECT_TRUE(behind->IsDone());
    EXPECT_FALSE(manager.GetThread().IsRunning());
}

TEST_F(PreloadManagerTest, MustCompleteNextFrameWaitsForEverythingAtTheHighBudget)
{
    PreloadManager& manager = GetPreloadManager();
    TestOperation* normal = Make("normal");
    TestOperation* sync = Make("sync");
    normal->m_SlicesNeeded = 3;
    sync->m_MustComplete = true;
    manager.AddToQueue(normal);
    manager.AddToQueue(sync);
    // One call has to finish everything: all three slices and the final step of the first
    // operation, then the second operation, which demanded the wait.
    manager.UpdatePreloading();
    EXPECT_TRUE(normal->IsDone());
    EXPECT_TRUE(sync->IsDone());
    EXPECT_FALSE(manager.IsLoadingOrQueued());
    // The first operation asked for no hurry itself, yet its last slice ran at 50 ms, the budget
    // of priority 4 in the table above.
    EXPECT_EQ(50, normal->m_LastBudget);
    EXPECT_EQ(50, sync->m_LastBudget);
    EXPECT_EQ(kBelowNormalPriority, manager.GetThread().GetPriority()) << "the previous priority is restored";
}

// A synchronous load behind a load held by its activation does not hang the main thread.
TEST_F(PreloadManagerTest, WaitReturnsWhenTheFirstOperationIsHeldByItsActivation)
{
    PreloadManager& manager = GetPreloadManager();
    TestOperation* held = Make("async");
    TestOperation* sync = Make("sync");
    held->SetAllowSceneActivation(false);
    sync->m_MustComplete = true;
    manager.AddToQueue(held);
    manager.AddToQueue(sync);
    LogRecorder log;
    // The second operation asks for a wait, but the one ahead of it can complete only after the
    // main thread allows its activation, so waiting here could not end.
    manager.UpdatePreloading();
    EXPECT_FALSE(held->IsDone());
    EXPECT_FALSE(sync->IsDone());
    manager.UpdatePreloading(); // returns again, without a second warning
    EXPECT_EQ(1u, log.Messages().size());
    EXPECT_EQ(1u, log.Count("scene activation"));
    held->SetAllowSceneActivation(true);
    // The second operation still demands completion, so this single call finishes both, in queue
    // order.
    manager.UpdatePreloading();
    EXPECT_TRUE(held->IsDone());
    EXPECT_TRUE(sync->IsDone());
    EXPECT_EQ((std::vector<std::string>{"final async", "final sync"}), Only(gJournal.Take(), "final"));
}

TEST_F(PreloadManagerTest, OperationThatForbidsParallelExecutionBlocksTheThreadUntilIntegrated)
{
    PreloadManager& manager = GetPreloadManager();
    TestOperation* exclusive = Make("exclusive");
    TestOperation* next = Make("next");
    exclusive->m_Parallel = false;
    // Holding the activation keeps the exclusive operation in the performed state, which leaves a
    // stable moment to look at the next one.
    exclusive->SetAllowSceneActivation(false);
    manager.AddToQueue(exclusive);
    manager.AddToQueue(next);
    ASSERT_TRUE(StepUntil([&]() { return exclusive->GetState() == PreloadManagerOperation::kPerformed; }));
    // Gives the loading thread 20 ms in which it could start the next operation, so the zero below
    // means something.
    Thread::Sleep(0.02);
    EXPECT_EQ(0, gJournal.Count("perform next"));
    exclusive->SetAllowSceneActivation(true);
    ASSERT_TRUE(StepUntil([&]() { return next->IsDone(); }));
    EXPECT_EQ((std::vector<std::string>{"perform exclusive", "perform next"}), Only(gJournal.Take(), "perform"));
}

TEST_F(PreloadManagerTest, StopDropsWaitingOperationsWithTheirCleanupOnce)
{
    PreloadManager& manager = GetPreloadManager();
    // The behaviour stays alive through the test, so the missing calls come from the drop and not
    // from a dead behaviour.
    Object* behaviour = MakeObject<LoadedThing>();
    CoroutineRecord records[2];
    for (int i = 0; i < 2; ++i)
    {
        TestOperation* operation = Make(i == 0 ? "w0" : "w1");
        operation->SetCoroutineCallback(CoroutineCalled, behaviour, &records[i], CoroutineCleanedUp);
        manager.AddToQueue(operation);
    }
    // Nothing has started the thread yet, so both operations are still waiting when the manager
    // stops. The second call checks that the clean-ups do not run again.
    StopPreloadManager();
    StopPreloadManager();
    for (const CoroutineRecord& record : records)
    {
        EXPECT_EQ(0, record.calls);
        EXPECT_EQ(1, record.cleanups);
    }
    EXPECT_TRUE(Only(gJournal.Take(), "perform").empty());
    for (TestOperation* operation : m_Operations)
    {
        // A dropped operation does not count as done, but the manager's reference to it is given
        // back all the same.
        EXPECT_FALSE(operation->IsDone());
        EXPECT_EQ(1, operation->GetRefCount());
    }
    DestroySingleObject(behaviour);
}

TEST_F(PreloadManagerTest, CoroutineResumesOnceAndNotAfterItsBehaviourIsDestroyed)
{
    PreloadManager& manager = GetPreloadManager();
    Object* alive = MakeObject<LoadedThing>();
    Object* doomed = MakeObject<LoadedThing>();
    CoroutineRecord aliveRecord, doomedRecord;
    TestOperation* first = Make("first");
    TestOperation* second = Make("second");
    first->SetCoroutineCallback(CoroutineCalled, alive, &aliveRecord, CoroutineCleanedUp);
    second->SetCoroutineCallback(CoroutineCalled, doomed, &doomedRecord, CoroutineCleanedUp);
    manager.AddToQueue(first);
    manager.AddToQueue(second);
    // Destroyed after queuing and before the operation runs. The operation still completes,
    // skipping the call but not the clean-up of the user data.
    DestroySingleObject(doomed);
    manager.WaitForAllAsyncOperationsToComplete();
    // The completion has already used up the callback, so invoking it again by hand must leave
    // both counts at 1.
    first->InvokeCoroutine();
    EXPECT_EQ(1, aliveRecord.calls);
    EXPECT_EQ(1, aliveRecord.cleanups);
    EXPECT_EQ(0, doomedRecord.calls);
    EXPECT_EQ(1, doomedRecord.cleanups);
    DestroySingleObject(alive);
}

// A load of a written file, one preload step per frame: read on the loading thread, awakened on the main thread.
TEST_F(PreloadManagerTest, LoadOperationReadsOnTheThreadAndAwakesOnTheMainThread)
{
    FixtureFolder folder;
    const std::string path = folder.Path("sharedassets3.assets");
    std::vector<std::pair<int64_t, Object*> > objects;
    for (int i = 1; i <= 40; ++i)
    {
        LoadedThing* thing = MakeObject<LoadedThing>();
        thing->m_Value = i;
        // The number paired with each object is its ID within the file. The loop below turns the
        // same numbers 1 to 40 into instance IDs.
        objects.push_back(std::make_pair((int64_t)i, (Object*)thing));
    }
    folder.Write(path, objects);
    PersistentManager& persistent = GetPersistentManager();
    // Not created through Make, so the test holds the creator's reference and releases it at the
    // end.
    LoadOperation* load = new LoadOperation();
    std::vector<int> ids;
    for (int i = 1; i <= 40; ++i)
    {
        ids.push_back(persistent.GetInstanceIDFromPathAndFileID(path.c_str(), i));
        load->GetInstanceIDs().push_back(ids.back());
    }
    CoroutineRecord record;
    Object* behaviour = MakeObject<LoadedThing>();
    load->SetCoroutineCallback(CoroutineCalled, behaviour, &record, CoroutineCleanedUp);
    GetPreloadManager().AddToQueue(load);

    int frames = 0;
    while (!load->IsDone() && frames < 2000)
    {
        GetPreloadManager().UpdatePreloading();
        ++frames;
        Thread::Sleep(0.001);
    }
    ASSERT_TRUE(load->IsDone());
    EXPECT_FLOAT_EQ(1.0f, load->GetProgress());
    EXPECT_EQ(1, record.calls);
    EXPECT_EQ(1, record.cleanups);
    EXPECT_EQ(0, load->GetTimeSliceQueue().GetBlockCount()) << "the final step frees the queue";
    const std::thread::id mainThread = std::this_thread::get_id();
    int awakes = 0;
    for (const AwakeEvent& event : TakeAwakeEvents())
        if (event.what == "awake")
        {
            ++awakes;
            EXPECT_EQ(mainThread, event.thread);
            // Both flags are expected: the object came from disk, and it was read through the
            // threaded path although it awakes on the main thread.
            EXPECT_EQ(kDidLoadFromDisk | kDidLoadThreaded, event.mode);
        }
    EXPECT_EQ(40, awakes);
    for (int id : ids)
    {
        // The cast gives null for an object of another type as well as for a missing one, so the
        // assertion covers both.
        LoadedThing* thing = dynamic_cast<LoadedThing*>(Object::IDToPointer(id));
        ASSERT_NE(nullptr, thing);
        DestroySingleObject(thing);
    }
    load->Release();
    DestroySingleObject(behaviour);
}

namespace
{
// One load seen from both threads: the progress as each object is read (loading thread), the frame and progress
// of each awakening (main thread).
struct LoadObservation
{
    LoadOperation* load = nullptr;
    int frame = 0;
    // Filled on the loading thread without a lock, so the test reads it only after the load is
    // done.
    std::vector<float> readProgress;
    std::vector<int> awakeFrames;
    std::vector<float> awakeProgress;
};
LoadObservation gObservation;

void ObserveRead(LoadedThing&)
{
    gObservation.readProgress.push_back(gObservation.load->GetProgress());
}

// Each awakening costs at least a millisecond, so a 4 ms slice awakens at most four objects.
void ObserveAwake(LoadedThing&)
{
    gObservation.awakeFrames.push_back(gObservation.frame);
    gObservation.awakeProgress.push_back(gObservation.load->GetProgress());
    Thread::Sleep(0.001);
}

// Installs the observers for one scope. The destructor also runs when an assertion returns early,
// so a later load does not call observers that use a released operation.
struct ObserverScope
{
    ObserverScope()
    {
        gObservation = LoadObservation();
        LoadedThing::s_ReadObserver = ObserveRead;
        LoadedThing::s_AwakeObserver = ObserveAwake;
    }
    ~ObserverScope()
    {
        LoadedThing::s_ReadObserver = nullptr;
        LoadedThing::s_AwakeObserver = nullptr;
    }
};

// Notes the load's state at the moment of the call, which shows whether the coroutine resumes
// after completion or before it.
struct LoadCoroutine
{
    LoadOperation* load = nullptr;
    int calls = 0;
    int cleanups = 0;
    bool doneWhenCalled = false;
    float progressWhenCalled = 0.0f;
};

void LoadCoroutineCalled(Object*, void* userData)
{
    LoadCoroutine* coroutine = static_cast<LoadCoroutine*>(userData);
    ++coroutine->calls;
    coroutine->doneWhenCalled = coroutine->load->IsDone();
    coroutine->progressWhenCalled = coroutine->load->GetProgress();
}

void LoadCoroutineCleanedUp(void* userData)
{
    static_cast<LoadCoroutine*>(userData)->cleanups++;
}
}

// One preload step per frame at the normal 4 ms budget: progress climbs to 0.9 while the objects are read, is 1.0
// once the read is performed, and the awakening is spread over frames.
TEST_F(PreloadManagerTest, LoadOperationCompletesOverSeveralFramesOfFourMillisecondSlices)
{
    const int kCount = 24;
    FixtureFolder folder;
    const std::string path = folder.Path("sharedassets5.assets");
    std::vector<std::pair<int64_t, Object*> > objects;
    for (int i = 1; i <= kCount; ++i)
        objects.push_back(std::make_pair((int64_t)i, (Object*)MakeObject<LoadedThing>()));
    folder.Write(path, objects);
    PersistentManager& persistent = GetPersistentManager();
    LoadOperation* load = new LoadOperation();
    std::vector<int> ids;
    for (int i = 1; i <= kCount; ++i)
    {
        ids.push_back(persistent.GetInstanceIDFromPathAndFileID(path.c_str(), i));
        load->GetInstanceIDs().push_back(ids.back());
    }
    Object* behaviour = MakeObject<LoadedThing>();
    LoadCoroutine coroutine;
    coroutine.load = load;
    load->SetCoroutineCallback(LoadCoroutineCalled, behaviour, &coroutine, LoadCoroutineCleanedUp);
    TakeAwakeEvents();

    ObserverScope observers;
    // Must come after the scope above, whose constructor clears the observation, and before the
    // load is queued, because both observers use this pointer.
    gObservation.load = load;
    PreloadManager& manager = GetPreloadManager();
    // Checks the premise of the limit of four objects per frame used further down.
    EXPECT_EQ(4, PreloadManager::GetIntegrationBudget(manager.GetThread().GetPriority()));
    manager.AddToQueue(load);

    std::vector<float> polled;
    for (int frame = 0; frame < 5000 && !load->IsDone(); ++frame)
    {
        // Set before the step, so that the awakenings inside it are recorded under this frame's
        // number.
        gObservation.frame = frame;
        manager.UpdatePreloading();
        // The state first: progress is final before the state says performed.
        const bool performed = load->GetState() != PreloadManagerOperation::kQueued;
        const float progress = load->GetProgress();
        if (performed)
        {
            EXPECT_FLOAT_EQ(1.0f, progress) << "frame " << frame;
        }
        // Progress may stand still between frames but must not fall.
        EXPECT_TRUE(polled.empty() || progress >= polled.back()) << "frame " << frame;
        polled.push_back(progress);
        Thread::Sleep(0.0005);
    }
    ASSERT_TRUE(load->IsDone());
    // Further frames after completion would expose a second call of the coroutine, which is
    // counted below.
    for (int i = 0; i < 3; ++i)
        manager.UpdatePreloading();

    ASSERT_EQ((size_t)kCount, gObservation.readProgress.size());
    // Reading fills the first nine tenths in equal steps: after object 12 of 24 progress is 0.45,
    // and after object 24 it is 0.9.
    for (int i = 0; i < kCount; ++i)
        EXPECT_NEAR(0.9f * (i + 1) / kCount, gObservation.readProgress[i], 1e-5f) << "object " << i + 1;
    EXPECT_NEAR(0.9f, gObservation.readProgress.back(), 1e-5f);
    EXPECT_FLOAT_EQ(1.0f, polled.back());

    ASSERT_EQ((size_t)kCount, gObservation.awakeFrames.size());
    std::vector<int> perFrame;
    for (size_t i = 0; i < gObservation.awakeFrames.size(); ++i)
    {
        EXPECT_GE(gObservation.awakeProgress[i], 0.9f - 1e-5f) << "awakened before its read ended";
        // Groups equal neighbouring frame numbers into counts: awakenings in frames 3, 3 and 4
        // give the counts 2 and 1. Frames without an awakening get no entry.
        if (i == 0 || gObservation.awakeFrames[i] != gObservation.awakeFrames[i - 1])
            perFrame.push_back(0);
        ++perFrame.back();
    }
    for (int count : perFrame)
        EXPECT_LE(count, 4);
    // With at most four awakenings in a frame, 24 objects need at least 6 frames.
    EXPECT_GE(perFrame.size(), (size_t)(kCount / 4)) << "the awakening is spread over frames";

    EXPECT_EQ(1, coroutine.calls);
    EXPECT_EQ(1, coroutine.cleanups);
    EXPECT_TRUE(coroutine.doneWhenCalled);
    EXPECT_FLOAT_EQ(1.0f, coroutine.progressWhenCalled);

    for (int id : ids)
    {
        LoadedThing* thing = dynamic_cast<LoadedThing*>(Object::IDToPointer(id));
        ASSERT_NE(nullptr, thing);
        DestroySingleObject(thing);
    }
    load->Release();
    DestroySingleObject(behaviour);
}

// ---------------------------------------------------------------------------------------------------------------
// Time-slice queue

TEST(TimeSliceAwakeFromLoadQueueTest, BlocksDoubleFromFourKilobytes)
{
    TimeSliceAwakeFromLoadQueue queue;
    EXPECT_EQ(1, queue.GetBlockCount());
    // 1025 four-byte values are 4100 bytes, just over the 4096 of the first block, so a second
    // block has to exist.
    for (int i = 0; i < 1025; ++i)
        ASSERT_TRUE(queue.Push(i + 1));
    ASSERT_EQ(2, queue.GetBlockCount());
    EXPECT_EQ(4096u, queue.GetBlockCapacity(0));
    EXPECT_EQ(4096u, queue.GetBlockCapacity(1));
    // Brings the total to 2048 values, or 8192 bytes. That equals the capacity of the first two
    // blocks together, and the third must exist by then.
    for (int i = 1025; i < 2048; ++i)
        ASSERT_TRUE(queue.Push(i + 1));
    ASSERT_EQ(3, queue.GetBlockCount());
    // The block sizes run 4096, 4096, 8192, so it is the total capacity that doubles with each new
    // block: 4096, 8192, 16384.
    EXPECT_EQ(8192u, queue.GetBlockCapacity(2));
    EXPECT_EQ(2048u * 4, queue.GetBytesInUse());
    int value = 0;
    // These pops cross the block boundaries, where the order of the values has to hold too.
    for (int i = 0; i < 2048; ++i)
    {
        ASSERT_TRUE(queue.Pop(value));
        ASSERT_EQ(i + 1, value);
    }
    EXPECT_FALSE(queue.Pop(value));
    EXPECT_EQ(1, queue.GetBlockCount()) << "drained blocks are freed";
}

TEST(TimeSliceAwakeFromLoadQueueTest, ProducerThreadLosesNoValues)
{
    TimeSliceAwakeFromLoadQueue queue;
    const int kCount = 100000;
    std::thread producer([&]() {
        for (int i = 0; i < kCount; ++i)
            queue.Push(i);
    });
    int expected = 0;
    bool inOrder = true;
    // An empty queue does not mean the producer has finished, so the loop ends by the number of
    // values popped. The variable serves both as that count and as the next value due.
    while (expected < kCount)
    {
        int value = 0;
        if (queue.Pop(value))
        {
            // Noted instead of asserted: an assertion would return while the producer is still
            // joinable, and destroying a joinable std::thread ends the process.
            inOrder = inOrder && value == expected;
            ++expected;
        }
        else
            std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(0u, queue.GetBytesInUse());
}

class TimeSliceIntegrationTest : public PreloadManagerTest
{
};

TEST_F(TimeSliceIntegrationTest, BudgetZeroAndCompletionOnTheCallAfterDraining)
{
    FixtureFolder folder;
    const std::string path = folder.Path("sharedassets4.assets");
    folder.Write(path, {{1, MakeObject<LoadedThing>()}, {2, MakeObject<LoadedThing>()}});
    PersistentManager& persistent = GetPersistentManager();
    int ids[2] = {persistent.GetInstanceIDFromPathAndFileID(path.c_str(), 1),
                  persistent.GetInstanceIDFromPathAndFileID(path.c_str(), 2)};
    LoadProgress progress;
    // Called directly, without the preload manager, so the objects are read but not yet integrated
    // when the slices begin.
    persistent.LoadObjectsThreaded(ids, 2, progress);
    TakeAwakeEvents();

    TimeSliceAwakeFromLoadQueue queue;
    persistent.ExtractTimeSliceAwakeFromLoadQueue(queue);
    queue.Push(ids[0]); // queued twice
    // Two IDs from the extraction and the repeated one, at four bytes each.
    EXPECT_EQ(12u, queue.GetBytesInUse());

    EXPECT_FALSE(queue.IntegrateTimeSliced(0));
    EXPECT_EQ(12u, queue.GetBytesInUse()) << "budget 0 integrates nothing";
    // Until it is integrated, a loaded object cannot be found by its ID.
    EXPECT_EQ(nullptr, Object::IDToPointer(ids[0]));

    EXPECT_FALSE(queue.IntegrateTimeSliced(1000)) << "the call that drains does not report completion";
    EXPECT_EQ(0u, queue.GetBytesInUse());
    EXPECT_TRUE(queue.IntegrateTimeSliced(1000));
    int awakes[2] = {0, 0};
    for (const AwakeEvent& event : TakeAwakeEvents())
        for (int i = 0; i < 2; ++i)
            if (event.what == "awake" && event.instanceID == ids[i])
                ++awakes[i];
    EXPECT_EQ(1, awakes[0]) << "an ID queued twice awakes once";
    EXPECT_EQ(1, awakes[1]);
    for (int id : ids)
    {
        ASSERT_NE(nullptr, Object::IDToPointer(id));
        DestroySingleObject(Object::IDToPointer(id));
    }
}

// While the main thread integrates in slices, a loader asking for the same objects gets the one object of each ID
// every time: from the activation queue before its integration, from the live objects after, never a second one
// made in between.
TEST_F(TimeSliceIntegrationTest, ALoaderAskingDuringTheIntegrationGetsTheSameObjects)
{
    const int kCount = 1500;
    FixtureFolder folder;
    const std::string path = folder.Path("sharedassets6.assets");
    std::vector<std::pair<int64_t, Object*> > objects;
    for (int i = 1; i <= kCount; ++i)
        objects.push_back(std::make_pair((int64_t)i, (Object*)MakeObject<LoadedThing>()));
    folder.Write(path, objects);
    PersistentManager& persistent = GetPersistentManager();
    std::vector<int> ids;
    for (int i = 1; i <= kCount; ++i)
        ids.push_back(persistent.GetInstanceIDFromPathAndFileID(path.c_str(), i));
    LoadProgress progress;
    persistent.LoadObjectsThreaded(ids.data(), kCount, progress);
    std::vector<Object*> queued;
    for (int id : ids)
    {
        // These pointers are the reference for the whole test: both the loader's answers and the
        // live objects at the end must match them.
        queued.push_back(persistent.GetFromActivationQueue(id));
        ASSERT_NE(nullptr, queued.back());
    }

    TimeSliceAwakeFromLoadQueue queue;
    persistent.ExtractTimeSliceAwakeFromLoadQueue(queue);
    std::atomic<bool> done{false};
    // The counters are atomic because both threads use them. The ID and pointer lists need no
    // lock, as they do not change once the loader runs.
    std::atomic<int> asked{0}, others{0};
    std::thread loader([&] {
        while (!done.load())
            for (int i = 0; i < kCount; ++i)
            {
                if (persistent.PreallocateObjectThreaded(ids[i]) != queued[i])
                    ++others;
                ++asked;
            }
    });
    // The loader runs through every ID once before the integration starts.
    while (asked.load() < kCount)
        std::this_thread::yield();
    // A slice gives up at once while the loader holds the lock; the bound is in time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The deadline also makes sure that the lines below are reached, so the loader is stopped and
    // joined even if the integration does not complete.
    while (!queue.IntegrateTimeSliced(1) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // The loader loops until it sees this flag, so it must be set before the join.
    done = true;
    loader.join();
    EXPECT_EQ(0, others.load()) << "a loader got another object for an ID";
    for (int i = 0; i < kCount; ++i)
    {
        // After the integration each ID has moved over completely: the live object is the one that
        // was queued, and the activation queue no longer knows the ID.
        EXPECT_EQ(queued[i], Object::IDToPointer(ids[i]));
        EXPECT_EQ(nullptr, persistent.GetFromActivationQueue(ids[i]));
    }
    TakeAwakeEvents();
    for (Object* object : queued)
        DestroySingleObject(object);
}
