/*
 * Tests the delayed-call manager: in which pass a scheduled call runs, how its due time is worked
 * out, and what happens to its user data. A test sets the clocks, schedules calls that carry a
 * Tag, then drives the manager with single passes or whole simulated frames. Each call that runs
 * adds a line to a shared log, and each cleanup raises a count under the tag's name, so a test can
 * check order, pass and cleanup together. The log, the pass name and the counts are globals, reset
 * before each test.
 */
#include <gtest/gtest.h>

#include <map>

#include "BehaviourTestSupport.h"
#include "Runtime/Allocator/MemoryPool.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace
{
typedef DelayedCallManager DCM;
typedef std::vector<std::string> Log;

// The user data of a recorded call: its name; the cleanup counts it.
struct Tag
{
    std::string name;
    // Optional extra step run inside the call. Tests set it after scheduling, which works because
    // the manager holds the same Tag pointer.
    std::function<void(Object*)> action;
};

// One entry per call that ran, as name@pass, in the order they ran.
Log gRuns;
// Stays empty until the first Pass, so a call run by ClearAll before that is logged with nothing
// after the @.
std::string gPass;
std::map<std::string, int> gCleanups;

// Logs before running the action, so the entry is there even when the action cancels or schedules
// calls. A tag "first" in pass "p1" gives "first@p1".
void RecordCall(Object* object, void* userData)
{
    Tag* tag = static_cast<Tag*>(userData);
    gRuns.push_back(tag->name + "@" + gPass);
    if (tag->action)
        tag->action(object);
}

// Does the same as RecordCall but is a different function, so the cancel tests can check that
// entries are matched by function as well as by target.
void OtherCall(Object* object, void* userData)
{
    RecordCall(object, userData);
}

// Frees the tag, so a Tag pointer kept by a test must not be used once its entry has been cleaned
// up. A count above 1 would mean a double delete.
void CountCleanup(void* userData)
{
    Tag* tag = static_cast<Tag*>(userData);
    ++gCleanups[tag->name];
    delete tag;
}

// Match callback for CancelCallDelayed: the first argument is an entry's user data, the second the
// std::string passed along with the cancel.
bool MatchName(void* userData, void* matchData)
{
    return static_cast<Tag*>(userData)->name == *static_cast<std::string*>(matchData);
}

// Each test gets its own world and target object, but the manager and the clocks are global, so
// SetUp and TearDown bring them back to a known state.
class DelayedCallTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeBehaviourTestClasses(); }
    void SetUp() override
    {
        gRuns.clear();
        gCleanups.clear();
        gPass.clear();
        SetClocks(0.0, 0.0, false, 0);
        target = world.NewGameObject("target", false);
    }
    void TearDown() override
    {
        // Empties the queue so that no entry reaches the next test. It runs before the world
        // member is destroyed, and it can itself run on-clear calls, which is why the log is
        // cleared after it.
        GetDelayedCallManager().ClearAll();
        gRuns.clear();
    }

    // Sets the time manager by hand. Call it before Schedule, because the due time and the
    // earliest frame are taken from these values at that moment.
    static void SetClocks(double fixed, double frame, bool inFixedStep, int frameCount)
    {
        TimeManager& time = GetTimeManager();
        time.SetFixedStepClockTime(fixed);
        time.SetFrameClockTime(frame);
        time.SetInFixedStep(inFixedStep);
        time.SetFrameCount(frameCount);
    }

    // Queues a call on the given object, or on target when object is null. The manager owns the
    // new tag until CountCleanup deletes it, so use the returned pointer only while the entry is
    // still queued.
    Tag* Schedule(const char* name, int mode, float delay, float repeatRate = 0.0F, Object* object = nullptr,
                  DCM::DelayedCall* call = RecordCall)
    {
        Tag* tag = new Tag{name, nullptr};
        CallDelayed(call, PPtr<Object>(object != nullptr ? object : target), delay, tag, repeatRate, CountCleanup,
                    mode);
        return tag;
    }

    // Runs one manager pass under a name that the log entries pick up. The mask says which kind of
    // pass it is.
    static void Pass(const std::string& name, int mask)
    {
        gPass = name;
        GetDelayedCallManager().Update(mask);
    }

    // One frame of the player loop's delayed-call passes: fixed steps of 0.25 s, frames of 0.375 s.
    static void Frame(int frame)
    {
        TimeManager& time = GetTimeManager();
        time.SetFrameCount(frame);
        time.SetFrameClockTime(0.375 * frame);
        time.SetInFixedStep(false);
        Pass(Format("%d:start", frame).c_str(), DCM::kCallAtFrameStart);
        // Catches the fixed clock up to the frame clock, which gives one or two steps a frame.
        // Starting from 0, frame 1 (0.375) steps to 0.25, and frame 2 (0.75) steps to 0.5 and
        // 0.75. These values are exact in binary, so the comparison has no rounding error.
        for (int step = 1; time.GetFixedStepClockTime() + 0.25 <= time.GetFrameClockTime(); ++step)
        {
            time.SetFixedStepClockTime(time.GetFixedStepClockTime() + 0.25);
            time.SetInFixedStep(true);
            Pass(Format("%d:fixed%d", frame, step).c_str(), DCM::kCallInFixedStep);
            time.SetInFixedStep(false);
        }
        Pass(Format("%d:update", frame).c_str(), DCM::kCallInFrame);
        Pass(Format("%d:late", frame).c_str(), DCM::kCallInFrame);
        Pass(Format("%d:end", frame).c_str(), DCM::kCallAtEndOfFrame);
    }

    // Returns the passes in which the named call ran, in order. The @ is part of the compared
    // prefix, so a name that merely begins with this one does not match.
    static Log Runs(const std::string& name)
    {
        Log runs;
        for (const std::string& run : gRuns)
            if (run.compare(0, name.size() + 1, name + "@") == 0)
                runs.push_back(run.substr(name.size() + 1));
        return runs;
    }

    // Due time of the first queued entry with this name, or -1 if there is none. It reads user
    // data as a Tag, so the entries it walks must come from Schedule.
    static double TimeOf(const std::string& name)
    {
        for (const DCM::Callback& callback : GetDelayedCallManager().GetCallObjects())
            if (static_cast<Tag*>(callback.userData)->name == name)
                return callback.time;
        return -1.0;
    }

    BehaviourWorld world;
    Korva::GameObject* target = nullptr;
};

TEST_F(DelayedCallTest, ManagerIsAGlobalManagerInSlotEight)
{
    EXPECT_EQ(ClassID(GlobalGameManager), Object::GetSuperClassID(ClassID(DelayedCallManager)));
    EXPECT_STREQ("DelayedCallManager", Object::ClassIDToString(ClassID(DelayedCallManager)));
    EXPECT_EQ(GetManagerFromContext(8), GetDelayedCallManagerPtr());
    // Keeps the node size constant and the pool's block size in step.
    EXPECT_EQ(kDelayedCallNodeSize, GetDelayedCallMemoryPool().GetBlockSize());
}

TEST_F(DelayedCallTest, CallerModesRunOnlyInThePassesTheyAllow)
{
    // Scheduled in frame 1 after its time update, before its first pass.
    SetClocks(0.0, 0.375, false, 1);
    struct Case
    {
        const char* name;
        // Bits as these tests use them: 1 fixed step, 2 frame, 4 frame start, 16 after load, 32
        // end of frame; 8 holds the call back until the next frame, and 0x40 also runs it on
        // ClearAll.
        int mode;
        float delay;
        // 0 runs the call once; the negative rate here repeats it once a frame.
        float repeatRate;
        Log runs;
    };
    // "invoke" counts from the fixed clock at 0, so it is due at 0.6: the step to 0.5 in frame 2
    // is too early and the step to 0.75 runs it. "seconds" counts from the frame clock at 0.375,
    // so it is due at 0.975, past frame 2 (0.75) and reached in frame 3 (1.125). "yield" is due by
    // time in frame 1 already, but bit 8 holds it until frame 2.
    const Case cases[] = {
        {"start", 7, -10.0F, 0.0F, {"1:start"}},
        {"invoke", 3, 0.6F, 0.0F, {"2:fixed2"}},
        {"seconds", 10, 0.6F, 0.0F, {"3:update"}},
        {"yield", 10, 0.0F, 0.0F, {"2:update"}},
        {"fixed", 1, 0.0F, 0.0F, {"1:fixed1"}},
        {"endOfFrame", 32, -1.0F, 0.0F, {"1:end"}},
        {"polling", 10, 0.0F, -1.0F, {"2:update", "3:update", "4:update"}},
        {"destroy", 0x43, 0.6F, 0.0F, {"2:fixed2"}},
        {"afterLoad", 16, -1.0F, 0.0F, {"load"}},
    };
    for (const Case& c : cases)
        Schedule(c.name, c.mode, c.delay, c.repeatRate);
    for (int frame = 1; frame <= 4; ++frame)
        Frame(frame);
    // The mode 16 entry has been due since frame 1, yet none of the frame's passes may run it.
    Pass("load", DCM::kCallAfterLoad);
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.runs, Runs(c.name)) << c.name;
        // The repeating entry is still queued here, so its tag has not been cleaned up yet.
        EXPECT_EQ(c.repeatRate != 0.0F ? 0 : 1, gCleanups[c.name]) << c.name;
    }
}

TEST_F(DelayedCallTest, BaseTimeAndEarliestFrameFollowTheMode)
{
    struct Case
    {
        int mode;
        double fixed, frame;
        bool inFixedStep;
        double time;
        int earliestFrame;
    };
    // Each time is a base clock plus 0.5. Mode 1 uses the fixed clock and modes 2 and 10 the frame
    // clock. Modes with both bits 1 and 2 use the smaller of the two: fixed 3 and frame 2 give
    // 2.5. Modes 4 and 32 use the fixed clock inside a fixed step, and mode 32 uses the frame
    // clock outside one. Only bit 8 sets an earliest frame: 7 + 1 = 8.
    const Case cases[] = {
        {1, 1.0, 2.0, false, 1.5, -1},    {1, 3.0, 2.0, true, 3.5, -1},    {3, 3.0, 2.0, true, 2.5, -1},
        {3, 1.0, 2.0, false, 1.5, -1},    {7, 3.0, 2.0, true, 2.5, -1},    {0x43, 3.0, 2.0, true, 2.5, -1},
        {2, 1.0, 2.0, false, 2.5, -1},    {10, 3.0, 2.0, true, 2.5, 8},    {4, 3.0, 2.0, true, 3.5, -1},
        {32, 1.0, 2.0, false, 2.5, -1},   {32, 3.0, 2.0, true, 3.5, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Format("mode %d fixed %g frame %g", c.mode, c.fixed, c.frame).c_str());
        SetClocks(c.fixed, c.frame, c.inFixedStep, 7);
        Schedule("x", c.mode, 0.5F);
        ASSERT_EQ(1u, GetDelayedCallManager().GetCallObjects().size());
        // The queue holds just this row's entry, because the loop clears it at the end of each
        // round. The reference is not valid after that.
        const DCM::Callback& callback = *GetDelayedCallManager().GetCallObjects().begin();
        EXPECT_DOUBLE_EQ(c.time, callback.time);
        EXPECT_EQ(c.earliestFrame, callback.frame);
        EXPECT_EQ(c.mode, callback.mode);
        EXPECT_FALSE(callback.repeat);
        GetDelayedCallManager().ClearAll();
    }
    gRuns.clear(); // the 0x43 entry ran on clearing

    // A negative delay is due at once.
    SetClocks(5.0, 5.0, false, 1);
    Schedule("late", 2, -3.0F);
    Pass("now", DCM::kCallInFrame);
    EXPECT_EQ((Log{"late@now"}), gRuns);
}

TEST_F(DelayedCallTest, CallsMadeDuringAPassWaitAndEqualTimesKeepTheirOrder)
{
    SetClocks(1.0, 1.0, false, 1);
    Tag* first = Schedule("first", 2, 0.0F);
    Schedule("second", 2, 0.0F);
    Schedule("third", 2, 0.0F);
    // From inside a call, a due call of a fitting mode waits for the next pass.
    first->action = [this](Object*) { Schedule("inner", 2, -1.0F); };
    Pass("p1", DCM::kCallInFrame);
    Pass("p2", DCM::kCallInFrame);
    EXPECT_EQ((Log{"first@p1", "second@p1", "third@p1", "inner@p2"}), gRuns);
}

TEST_F(DelayedCallTest, StartOfABehaviourMadeInUpdateRunsInTheNextFramePassOfTheSameFrame)
{
    SetClocks(0.0, 0.375, false, 1);
    Tag* maker = Schedule("maker", 10, 0.0F);
    // Mode 7 fits a frame pass, and the late pass is the next one after update, so the call need
    // not wait for the next frame's start pass.
    maker->action = [this](Object*) { Schedule("start", 7, -10.0F); };
    Frame(1);
    Frame(2);
    EXPECT_EQ((Log{"maker@2:update", "start@2:late"}), gRuns);
}

TEST_F(DelayedCallTest, MismatchedEntriesStayForALaterPass)
{
    SetClocks(1.0, 1.0, false, 1);
    // Due at 1.0, so the first two passes hold it back by mode alone and must leave it in the
    // queue.
    Schedule("end", 32, 0.0F);
    Pass("frame", DCM::kCallInFrame);
    Pass("fixed", DCM::kCallInFixedStep);
    EXPECT_TRUE(gRuns.empty());
    Pass("end", DCM::kCallAtEndOfFrame);
    EXPECT_EQ((Log{"end@end"}), gRuns);
}

TEST_F(DelayedCallTest, ARepeatStillDueRunsAgainOnlyWhenItLandsAfterTheNextEntry)
{
    struct Case
    {
        const char* what;
        float repeatRate;
        std::vector<float> otherDelays;
        Log runs;
    };
    // Due by 10 s: each run moves the repeat 2 s on, past the entry that followed it, until no entry follows.
    const Case cases[] = {
        {"lands after the next entry", 2.0F, {1.0F, 4.0F},
         {"repeat@p", "other@p", "repeat@p", "other@p", "repeat@p"}},
        {"lands before the next entry", 0.5F, {4.0F}, {"repeat@p", "other@p"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        gRuns.clear();
        SetClocks(0.0, 0.0, false, 1);
        // In the first case the repeat is due at 1 and the others at 1 and 4. It runs and moves to
        // 3, behind the first other, runs again and moves to 5, behind the second, then runs and
        // moves to 7. Nothing follows it there, so the pass ends although 7 is before 10. In the
        // second case it moves to 1.5, still ahead of the entry at 4, and waits for a later pass.
        Schedule("repeat", 2, 1.0F, c.repeatRate);
        for (float delay : c.otherDelays)
            Schedule("other", 2, delay);
        SetClocks(0.0, 10.0, false, 1);
        Pass("p", DCM::kCallInFrame);
        EXPECT_EQ(c.runs, gRuns);
        GetDelayedCallManager().ClearAll();
    }
}

TEST_F(DelayedCallTest, PollingRunsOncePerFrameUntilItCancelsItself)
{
    SetClocks(0.0, 0.375, false, 1);
    Tag* poll = Schedule("poll", 10, 0.0F, -1.0F);
    int polls = 0;
    Object* owner = target;
    poll->action = [&polls, owner](Object*) {
        // The third run is in frame 4, so frame 5 must add nothing. Without a match function the
        // cancel takes every RecordCall entry of the owner, here just this one.
        if (++polls == 3)
            GetDelayedCallManager().CancelCallDelayed(PPtr<Object>(owner), RecordCall, nullptr, nullptr);
    };
    for (int frame = 1; frame <= 5; ++frame)
        Frame(frame);
    EXPECT_EQ((Log{"2:update", "3:update", "4:update"}), Runs("poll"));
    EXPECT_EQ(1, gCleanups["poll"]);
    EXPECT_TRUE(GetDelayedCallManager().GetCallObjects().empty());
}

TEST_F(DelayedCallTest, CancellingFromInsideACallKeepsThePassValid)
{
    SetClocks(1.0, 1.0, false, 1);
    Korva::GameObject* other = world.NewGameObject("other", false);
    Tag* a = Schedule("a", 2, 0.0F);
    Schedule("b", 2, 0.0F, 0.0F, other);
    Schedule("c", 2, 0.0F);
    // a cancels b (the entry the walk looks at next), then c cancels itself.
    a->action = [other](Object*) {
        GetDelayedCallManager().CancelCallDelayed(PPtr<Object>(other), RecordCall, nullptr, nullptr);
    };
    Pass("p", DCM::kCallInFrame);
    EXPECT_EQ((Log{"a@p", "c@p"}), gRuns);
    EXPECT_EQ(1, gCleanups["a"]);
    // b never ran, so this one cleanup comes from the cancel.
    EXPECT_EQ(1, gCleanups["b"]);
    EXPECT_EQ(1, gCleanups["c"]);

    gRuns.clear();
    // A repeating entry that cancels itself while running: the pass must neither queue it again
    // nor clean it up a second time.
    Tag* self = Schedule("self", 2, 0.0F, 1.0F);
    Schedule("after", 2, 0.0F);
    Object* owner = target;
    // Static, so the lambda can use it without a capture. The name is needed because "after" has
    // the same target and function and must survive the cancel.
    static std::string selfName = "self";
    self->action = [owner](Object*) {
        GetDelayedCallManager().CancelCallDelayed(PPtr<Object>(owner), RecordCall, MatchName, &selfName);
    };
    Pass("q", DCM::kCallInFrame);
    EXPECT_EQ((Log{"self@q", "after@q"}), gRuns);
    EXPECT_EQ(1, gCleanups["self"]);
    EXPECT_TRUE(GetDelayedCallManager().GetCallObjects().empty());
}

TEST_F(DelayedCallTest, CancelRemovesMatchingEntriesAndCleansEachOnce)
{
    Korva::GameObject* other = world.NewGameObject("other", false);
    Schedule("x", 3, 5.0F);
    Schedule("y", 3, 5.0F);
    Schedule("z", 3, 5.0F, 0.0F, nullptr, OtherCall);
    Schedule("w", 3, 5.0F, 0.0F, other);

    std::string name = "y";
    // Target, function and name must all match, so x stays although it differs only in name.
    GetDelayedCallManager().CancelCallDelayed(PPtr<Object>(target), RecordCall, MatchName, &name);
    EXPECT_EQ((std::map<std::string, int>{{"y", 1}}), gCleanups);

    // Removes x only: z has another function and w another target.
    GetDelayedCallManager().CancelCallDelayed(PPtr<Object>(target), RecordCall, nullptr, nullptr);
    EXPECT_EQ((std::map<std::string, int>{{"x", 1}, {"y", 1}}), gCleanups);

    // Nothing scheduled: nothing happens.
    GetDelayedCallManager().CancelCallDelayed(PPtr<Object>(target), RecordCall, nullptr, nullptr);

    Schedule("v", 3, 5.0F);
    // Takes two functions and removes the target's entries with either one: v through RecordCall
    // and z through OtherCall.
    GetDelayedCallManager().CancelCallDelayed2(PPtr<Object>(target), RecordCall, OtherCall);
    EXPECT_EQ((std::map<std::string, int>{{"v", 1}, {"x", 1}, {"y", 1}, {"z", 1}}), gCleanups);
    ASSERT_EQ(1u, GetDelayedCallManager().GetCallObjects().size());
    EXPECT_EQ(5.0, TimeOf("w"));
}

TEST_F(DelayedCallTest, ADeadTargetDropsTheCallAndCleansOnce)
{
    Korva::GameObject* doomed = world.NewGameObject("doomed", false);
    Schedule("dead", 2, 1.0F, 0.0F, doomed);
    Schedule("deadRepeat", 2, 1.0F, 1.0F, doomed);
    // Destroyed while both calls are queued. The pass at 2.0 finds them due at 1.0 but with no
    // living target, and the repeating one must not be queued again.
    DestroySingleObject(doomed);
    SetClocks(0.0, 2.0, false, 1);
    Pass("p", DCM::kCallInFrame);
    EXPECT_TRUE(gRuns.empty());
    EXPECT_EQ(1, gCleanups["dead"]);
    EXPECT_EQ(1, gCleanups["deadRepeat"]);
    EXPECT_TRUE(GetDelayedCallManager().GetCallObjects().empty());
}

TEST_F(DelayedCallTest, DelayedDestructionWaitsForAFixedOrFramePassTwoSecondsLater)
{
    Korva::GameObject* doomed = world.NewGameObject("doomed", false);
    // Kept because the pointer cannot be used after the destruction; looking up the ID tells
    // whether the object still exists.
    const int id = doomed->GetInstanceID();
    SetClocks(1.0, 1.0, false, 1);
    // Due at 1.0 + 2.0 = 3.0, so the pass at 2.9 is too early, and at 3.0 the start and end passes
    // do not fit its mode.
    DestroyObjectDelayed(doomed, 2.0F);

    SetClocks(2.9, 2.9, false, 2);
    Pass("frame", DCM::kCallInFrame);
    EXPECT_NE(nullptr, Object::IDToPointer(id));
    SetClocks(3.0, 3.0, false, 3);
    Pass("start", DCM::kCallAtFrameStart);
    Pass("end", DCM::kCallAtEndOfFrame);
    EXPECT_NE(nullptr, Object::IDToPointer(id));
    SetClocks(3.0, 3.0, true, 3);
    Pass("fixed", DCM::kCallInFixedStep);
    EXPECT_EQ(nullptr, Object::IDToPointer(id));
}

TEST_F(DelayedCallTest, ClearAllRunsOnClearCallsOfLiveObjectsAndEveryCleanupOnce)
{
    Korva::GameObject* doomed = world.NewGameObject("doomed", false);
    Korva::GameObject* gone = world.NewGameObject("gone", false);
    Korva::GameObject* other = world.NewGameObject("other", false);
    const int doomedID = doomed->GetInstanceID();
    SetClocks(0.0, 0.0, false, 1);
    // Its 100 seconds are never reached; clearing the queue carries out the destruction at once.
    DestroyObjectDelayed(doomed, 100.0F);
    Tag* canceller = Schedule("canceller", 0x42, 1.0F);
    Schedule("plain", 2, 1.0F);
    // Has the on-clear bit, but its target is destroyed before the clear, so it is cleaned up
    // without being called.
    Schedule("goneOnClear", 0x42, 1.0F, 0.0F, gone);
    Schedule("victim1", 2, 50.0F, 0.0F, other);
    Schedule("victim2", 2, 60.0F, 0.0F, other);
    DestroySingleObject(gone);
    // An on-clear call cancelling entries still waiting in the walk.
    canceller->action = [other](Object*) {
        GetDelayedCallManager().CancelCallDelayed(PPtr<Object>(other), RecordCall, nullptr, nullptr);
    };

    GetDelayedCallManager().ClearAll();
    EXPECT_EQ((Log{"canceller@"}), gRuns);
    EXPECT_EQ(nullptr, Object::IDToPointer(doomedID));
    // The victims are removed by the cancel inside the clear, and a count of 1 shows that the
    // clear does not clean them up again.
    EXPECT_EQ((std::map<std::string, int>{
                  {"canceller", 1}, {"goneOnClear", 1}, {"plain", 1}, {"victim1", 1}, {"victim2", 1}}),
              gCleanups);
    EXPECT_TRUE(GetDelayedCallManager().GetCallObjects().empty());
}

// An on-clear call that schedules another on-clear call: the clear ends, the new entry is cleaned up, not called.
TEST_F(DelayedCallTest, ClearAllEndsWhenAnOnClearCallSchedulesAnother)
{
    // Static, so the lambda needs no capture for it. It is set to 0 separately because a static
    // keeps its value if the test runs again in the same process.
    static int s_Scheduled;
    s_Scheduled = 0;
    Tag* again = Schedule("again", 0x42, 1.0F);
    again->action = [this](Object*) {
        if (++s_Scheduled < 1000)
            Schedule("again", 0x42, 1.0F)->action = nullptr;
    };
    GetDelayedCallManager().ClearAll();
    EXPECT_EQ(1, s_Scheduled);
    EXPECT_EQ((Log{"again@"}), gRuns);
    // One cleanup for the outer entry and one for the entry it scheduled during the clear.
    EXPECT_EQ(2, gCleanups["again"]);
    EXPECT_TRUE(GetDelayedCallManager().GetCallObjects().empty());

    // After the clear, on-clear calls are called again.
    Schedule("later", 0x42, 1.0F);
    gRuns.clear();
    GetDelayedCallManager().ClearAll();
    EXPECT_EQ((Log{"later@"}), gRuns);
}

TEST_F(DelayedCallTest, MissingCallIsLoggedAndItsDataCleaned)
{
    LogRecorder log;
    Tag* tag = new Tag{"nothing", nullptr};
    // With no function to call nothing is queued, but the tag was already handed over, so
    // CallDelayed has to run the cleanup itself or the tag would leak.
    CallDelayed(nullptr, PPtr<Object>(target), 0.0F, tag, 0.0F, CountCleanup, 2);
    EXPECT_TRUE(GetDelayedCallManager().GetCallObjects().empty());
    EXPECT_EQ(1, gCleanups["nothing"]);
    EXPECT_FALSE(log.Entries().empty());
}
}
