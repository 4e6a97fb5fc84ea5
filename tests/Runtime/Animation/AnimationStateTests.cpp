// Legacy animation states: wrapping, set-up, fades, updates with their events and the clip change notice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Runtime/Animation/LegacyStateTestSupport.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Brannoc/ScriptBehaviourTestSupport.h"

namespace
{
// Stop time of a state that never ends by itself. Infinity compares equal to itself, so plain
// EXPECT_EQ works on it, and its sign tells the direction of play.
const float kStateInf = std::numeric_limits<float>::infinity();

// Gives each test a fresh world with one owner object. An update of a state fires clip events at
// the owner's probe component; they show up as text in ScriptEvents(), and gLegacyProbeHook, when
// set, is called with the event's integer while the update is still running. That lets a test
// change the state from inside its own callback.
class AnimationStateTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeLegacyStateTests(); }
    void SetUp() override
    {
        AnimationState::InitializeClass();
        ScriptEvents().clear();
        // The event record and the hook are shared by all tests in the process, so both start
        // empty here.
        gLegacyProbeHook = nullptr;
        Korva::GameObject* gameObject = NewLegacyObject(m_World, "Legacy");
        m_Owner = m_World.Add(gameObject, LegacyProbeClass());
        // A fatal failure in SetUp makes the framework skip the test body, which matters because
        // the bodies dereference m_Owner without a check.
        ASSERT_NE(m_Owner, nullptr);
    }
    void TearDown() override
    {
        // Hooks capture locals of the test body by reference, and those are gone by now.
        gLegacyProbeHook = nullptr;
        // The states are locals of the test body, so they have already been destroyed and left
        // their clips. The clips go next, and the class clean-up comes last.
        for (AnimationClip* clip : m_Clips)
            DestroySingleObject(clip);
        AnimationState::CleanupClass();
    }

    // Events "Hit 0", "Hit 5", "Hit 10" at 0, 0.5 and 1 (or at the given times, id = time x 10).
    AnimationClip* NewClip(std::vector<float> times = {0.0f, 0.5f, 1.0f})
    {
        AnimationClip* clip = CreateObjectFromCode<AnimationClip>();
        // Recorded at once so that TearDown destroys the clip. A test that destroys a clip itself
        // must also take it out of this list.
        m_Clips.push_back(clip);
        for (float time : times)
        {
            AnimationEvent event;
            event.time = time;
            event.functionName = "Hit";
            // lround rather than a cast, so a product landing just under a whole number is not cut
            // to the one below. Halves go away from zero: 0.25 gives 2.5 and the id 3.
            event.intParameter = (int)std::lround(time * 10.0f);
            // Events are appended in the order given and not sorted here. The callers pass
            // ascending times, and the tests expect the clip range to run from the first time to
            // the last.
            clip->GetEvents().push_back(event);
        }
        return clip;
    }

    // Joins the events recorded since the last call in firing order, such as "Hit 10;Hit 0", and
    // empties the record. Each call therefore covers just the updates made since the previous one,
    // and "" means that nothing fired.
    std::string TakeEvents()
    {
        std::string text;
        for (const std::string& event : ScriptEvents())
            text += (text.empty() ? "" : ";") + event;
        ScriptEvents().clear();
        return text;
    }

    ScriptWorld m_World;
    Korva::Component* m_Owner = nullptr;
    std::vector<AnimationClip*> m_Clips;
};
} // namespace

// Modes 0 and 3 pass the time through, 1 and 8 clamp it, 2 loops and 4 goes back and forth. The
// end of the range differs: at 1.0 a loop is already back at 0, while ping-pong still stands on 1.
// A range that does not start at 0 wraps by its offset: 3.5 in 1..3 is 2.5 past the start, less
// one length of 2 leaves 0.5, so the result is 1.5.
TEST(AnimationStateWrapTest, WrapTimeByMode)
{
    const std::pair<float, float> unit(0.0f, 1.0f);
    const std::pair<float, float> pose(0.0f, 0.0f);
    const struct
    {
        std::pair<float, float> range;
        int mode;
        float t, expected;
    } cases[] = {
        {unit, 0, -0.5f, -0.5f}, {unit, 0, 1.0f, 1.0f},  {unit, 0, 1.5f, 1.5f},  {unit, 0, 0.25f, 0.25f},
        {unit, 1, -0.5f, 0.0f},  {unit, 1, 1.0f, 1.0f},  {unit, 1, 1.5f, 1.0f},  {unit, 8, -0.5f, 0.0f},
        {unit, 8, 1.0f, 1.0f},   {unit, 8, 7.0f, 1.0f},  {unit, 2, -0.25f, 0.75f}, {unit, 2, 1.0f, 0.0f},
        {unit, 2, 1.5f, 0.5f},   {unit, 4, -0.5f, 0.5f}, {unit, 4, 1.0f, 1.0f},  {unit, 4, 1.5f, 0.5f},
        {unit, 4, 2.0f, 0.0f},   {unit, 3, 2.5f, 2.5f},  {{1.0f, 3.0f}, 2, 3.5f, 1.5f},
        // A range of no length never divides: loop and ping-pong hold the start.
        {pose, 2, 0.0f, 0.0f},   {pose, 2, 0.5f, 0.0f},  {pose, 2, -0.5f, 0.0f}, {pose, 4, 0.0f, 0.0f},
        {pose, 4, 3.0f, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(c.expected, AnimationState::WrapTime(c.t, c.range, c.mode))
            << "mode " << c.mode << " t " << c.t << " range " << c.range.first << ".." << c.range.second;
}

TEST_F(AnimationStateTest, InitWithAndWithoutClip)
{
    AnimationClip* clip = NewClip({0.25f, 2.0f});
    AnimationState state;
    // Both bits start set, so a new state counts as changed before anything has been done to it.
    EXPECT_EQ(state.GetDirtyMask(), 3);
    state.Init("walk", clip, 4.5, 2, true);
    EXPECT_EQ(state.GetName(), "walk");
    EXPECT_EQ(state.GetClip(), clip);
    EXPECT_EQ(state.GetClipRange(), std::make_pair(0.25f, 2.0f));
    EXPECT_TRUE(state.HasEvents());
    EXPECT_TRUE(state.IsClone());
    EXPECT_EQ(state.GetLastGlobalTime(), 4.5);
    // The length is 1.75 and time 0 lies 0.25 before the start, so it wraps to 1.5 past the start:
    // 0.25 + 1.5 = 1.75. These values are exact in binary, hence the exact comparison.
    EXPECT_EQ(state.GetWrappedTime(), 1.75f); // 0 looped into (0.25, 2)
    EXPECT_EQ(state.GetEventIndex(), -1);
    // No event has been located yet; the index of -1 goes with this position, which leaves the
    // search to a later update.
    EXPECT_EQ(state.GetEventPosition(), AnimationState::kSearchEventIndex);
    EXPECT_FALSE(state.IsEnabled());
    EXPECT_EQ(state.GetStopTime(), kStateInf);
    // Init enters the state in the clip's own list, the one that change notices are sent through.
    EXPECT_EQ(clip->GetAnimationStateList().size_slow(), 1u);

    AnimationState empty;
    // Without a clip the name is dropped as well, and the range is 0..0. Mode 1 stops at the end
    // of the range, so the stop time is 0 and not infinity.
    empty.Init("ignored", nullptr, 0.0, 1, false);
    EXPECT_TRUE(empty.GetName().empty());
    EXPECT_EQ(empty.GetClipRange(), std::make_pair(0.0f, 0.0f));
    EXPECT_FALSE(empty.HasEvents());
    EXPECT_EQ(empty.GetStopTime(), 0.0f);
}

// Modes 0 and 1 stop at the range end when playing forward and at its start when playing backward.
// The other modes tested never stop, and a speed of 0 counts as forward.
TEST_F(AnimationStateTest, StopTimesByModeAndSpeedSign)
{
    AnimationClip* clip = NewClip({0.5f, 2.0f});
    const struct
    {
        int mode;
        float speed, stopTime;
    } cases[] = {{0, 1, 2.0f},         {0, -1, 0.5f},        {1, 1, 2.0f},         {1, -1, 0.5f},
                 {2, 1, kStateInf},    {2, -1, -kStateInf},  {4, 1, kStateInf},    {8, -1, -kStateInf},
                 {8, 0, kStateInf}};
    for (const auto& c : cases)
    {
        AnimationState state;
        state.Init("s", clip, 0.0, 0, false);
        // Init has already set a stop time for mode 0, so a row such as mode 2 with speed -1
        // passes only if the setters work it out again.
        state.SetSpeed(c.speed);
        state.SetWrapMode(c.mode);
        EXPECT_EQ(state.GetStopTime(), c.stopTime) << "mode " << c.mode << " speed " << c.speed;
    }
}

TEST_F(AnimationStateTest, EnableStampsTheTimeOnlyWhenDisabledAndStopMarksOnlyEnabledAutoCleanup)
{
    AnimationState state;
    state.Init("s", NewClip(), 123.0, 2, false);
    state.SetEnabled(true);
    // Enabling replaces the 123.0 given to Init with the current time, so time spent disabled is
    // not played back in the first update.
    EXPECT_EQ(state.GetLastGlobalTime(), GetTimeManager().GetCurTime());
    state.UpdateAnimationState(GetTimeManager().GetCurTime() + 0.25, *m_Owner);
    const double stamped = state.GetLastGlobalTime();
    // Enabling an enabled state must leave the stamp alone. Setting it back to the current time
    // would make the next update count the 0.25 seconds a second time.
    state.SetEnabled(true);
    EXPECT_EQ(state.GetLastGlobalTime(), stamped);

    state.Stop();
    EXPECT_FALSE(state.ShouldCleanup()) << "no auto clean-up";
    EXPECT_EQ(state.GetTime(), 0.0);
    EXPECT_EQ(state.GetWrappedTime(), 0.0f);
    state.SetAutoCleanup(true);
    // The state was disabled by the first Stop, so this one has nothing to end and does not mark
    // it, even with auto clean-up on.
    state.Stop();
    EXPECT_FALSE(state.ShouldCleanup()) << "not enabled";
    state.SetEnabled(true);
    // Puts a fade and its stop flag in place so that the checks below show Stop clearing both.
    state.SetWeightTarget(1.0f, 1.0f, true);
    state.Stop();
    EXPECT_TRUE(state.ShouldCleanup());
    EXPECT_FALSE(state.IsEnabled());
    EXPECT_FALSE(state.IsFading());
    EXPECT_FALSE(state.GetStopWhenFadedOut());
}

// The rate is the distance to the target divided by the length: 0 to 1 in 0.5 seconds gives 2 per
// second. A length of 0.001 or less uses the distance times 100000 instead, so 0.25 to 1 gives
// 75000. A second call with the same target keeps the faster of the two rates; with another target
// the new rate wins even when slower, as 0.5 over 2 seconds gives 0.25.
TEST_F(AnimationStateTest, WeightTargets)
{
    const struct
    {
        const char* what;
        float weight;
        float firstTarget, firstLength;
        float target, length;
        float delta;
    } cases[] = {
        {"short fade", 0.0f, -1, 0, 1.0f, 0.0005f, 100000.0f},
        {"length 0", 0.25f, -1, 0, 1.0f, 0.0f, 75000.0f},
        {"0.001f is above 0.001 in double", 0.0f, -1, 0, 1.0f, 0.001f, 1.0f / 0.001f},
        {"plain", 0.0f, -1, 0, 1.0f, 0.5f, 2.0f},
        {"repeat keeps the faster", 0.0f, 1.0f, 0.5f, 1.0f, 2.0f, 2.0f},
        {"repeat takes a faster one", 0.0f, 1.0f, 0.5f, 1.0f, 0.25f, 4.0f},
        {"other target takes the new rate", 0.0f, 1.0f, 0.5f, 0.5f, 2.0f, 0.25f},
        {"no change completes next update", 1.0f, -1, 0, 1.0f, 1.0f, 100000.0f},
    };
    for (const auto& c : cases)
    {
        AnimationState state;
        state.Init("s", nullptr, 0.0, 2, false);
        state.SetWeight(c.weight);
        // A negative first target means that the row has no earlier fade. No update runs between
        // the two calls, so the second still starts from c.weight.
        if (c.firstTarget >= 0.0f)
            state.SetWeightTarget(c.firstTarget, c.firstLength, false);
        state.SetWeightTarget(c.target, c.length, true);
        EXPECT_FLOAT_EQ(state.GetWeightDelta(), c.delta) << c.what;
        EXPECT_TRUE(state.IsFading()) << c.what;
        // The stop flag comes from the second call, even in the row where the faster rate of the
        // first call is kept.
        EXPECT_TRUE(state.GetStopWhenFadedOut()) << c.what;
        EXPECT_EQ(state.GetWeightTarget(), c.target) << c.what;
    }

    AnimationState immediate;
    immediate.Init("s", nullptr, 0.0, 2, false);
    immediate.SetWeightTarget(1.0f, 1.0f, true);
    // Sets the weight on the spot, ends the running fade and replaces the stop flag of the earlier
    // call.
    immediate.SetWeightTargetImmediate(0.5f, false);
    EXPECT_EQ(immediate.GetWeight(), 0.5f);
    EXPECT_FALSE(immediate.IsFading());
    EXPECT_FALSE(immediate.GetStopWhenFadedOut());
}

// The scripted run of several states: wrapped time, weight, stop result and fired events after every update,
// against values worked out by hand. The trace is kept as CSV.
TEST_F(AnimationStateTest, ScriptedUpdatesGiveTheHandComputedTrace)
{
    // One update: the global time passed in and what the state must show afterwards. The times are
    // absolute, so the step is the difference from the row before.
    struct Row
    {
        double globalTime;
        float wrapped, weight;
        bool stopped;
        const char* events;
    };
    struct Run
    {
        const char* name;
        int mode;
        float speed;
        float fadeOut;
        int hookOnEvent; // the callback sets the time to 0.25 on this event, once
        std::vector<Row> rows;
    };
    // In the loop, time 1.1 wraps to 0.1 and passes the seam, so the end event and the start event
    // both fire. Ping-pong fires the end event once at the turn. The backward loop starts on 0,
    // fires it and goes on down from the end. The fading run stops at 0.8, before the range end of
    // 1, because its weight has reached 0, and its time is rewound. In the last run the callback's
    // 0.25 stands and the rest of the step is dropped, so Hit 5 fires again on the next update.
    const std::vector<Run> runs = {
        {"loop", 2, 1.0f, 0.0f, -1,
         {{0.4, 0.4f, 1, false, "Hit 0"},
          {0.9, 0.9f, 1, false, "Hit 5"},
          {1.1, 0.1f, 1, false, "Hit 10;Hit 0"},
          {1.6, 0.6f, 1, false, "Hit 5"}}},
        {"ping-pong", 4, 1.0f, 0.0f, -1,
         {{0.9, 0.9f, 1, false, "Hit 0;Hit 5"}, {1.2, 0.8f, 1, false, "Hit 10"}, {2.1, 0.1f, 1, false, "Hit 5;Hit 0"}}},
        {"once with fade-out", 1, 1.0f, 0.3f, -1,
         {{0.5, 0.5f, 1, false, "Hit 0;Hit 5"}, {0.72, 0.72f, 0.2f, false, ""}, {0.8, 0.0f, 0, true, ""}}},
        {"clamp forever", 8, 1.0f, 0.0f, -1,
         {{0.5, 0.5f, 1, false, "Hit 0;Hit 5"}, {1.5, 1.0f, 1, false, "Hit 10"}, {3.0, 1.0f, 1, false, ""}}},
        {"loop backward", 2, -1.0f, 0.0f, -1,
         {{0.3, 0.7f, 1, false, "Hit 0;Hit 10"}, {0.8, 0.2f, 1, false, "Hit 5"}}},
        {"callback sets the time", 2, 1.0f, 0.0f, 5,
         {{0.6, 0.25f, 1, false, "Hit 0;Hit 5"}, {0.9, 0.55f, 1, false, "Hit 5"}}},
    };

    std::ostringstream csv;
    csv << "run,global time,wrapped time,weight,stopped,events\n";
    for (const Run& run : runs)
    {
        AnimationState state;
        // The state is left disabled on purpose of the clock: SetEnabled would stamp the real
        // current time, while the rows count from the 0.0 given here.
        state.Init(run.name, NewClip(), 0.0, run.mode, false);
        state.SetSpeed(run.speed);
        state.SetWrapMode(run.mode);
        state.SetWeightTargetImmediate(1.0f, false);
        state.SetupFadeout(run.fadeOut);
        bool hookUsed = false;
        gLegacyProbeHook = [&](int id) {
            // Fires once per run. Without hookUsed the second pass over Hit 5 would set the time
            // back again and the last row could not reach 0.55.
            if (id == run.hookOnEvent && !hookUsed)
            {
                hookUsed = true;
                state.SetTime(0.25f);
            }
        };
        for (const Row& row : run.rows)
        {
            const bool stopped = state.UpdateAnimationState(row.globalTime, *m_Owner);
            // Taken straight after the update, so the text belongs to this row alone.
            const std::string events = TakeEvents();
            csv << run.name << "," << row.globalTime << "," << state.GetWrappedTime() << "," << state.GetWeight()
                << "," << stopped << ",\"" << events << "\"\n";
            EXPECT_NEAR(state.GetWrappedTime(), row.wrapped, 1e-5) << run.name << " at " << row.globalTime;
            EXPECT_NEAR(state.GetWeight(), row.weight, 1e-5) << run.name << " at " << row.globalTime;
            EXPECT_EQ(stopped, row.stopped) << run.name << " at " << row.globalTime;
            EXPECT_EQ(events, row.events) << run.name << " at " << row.globalTime;
        }
        // The hook refers to state, run and hookUsed, which end with this pass of the loop.
        gLegacyProbeHook = nullptr;
    }
#ifdef KORVA_TEST_OUTPUT_DIR
    // EXPECT failures do not end the test, so the file holds the complete trace even when rows
    // differ. A file that cannot be opened is not reported.
    std::ofstream(std::string(KORVA_TEST_OUTPUT_DIR) + "/state-trace.csv") << csv.str();
#endif
}

TEST_F(AnimationStateTest, OnceFadeOutRecordsTheStopTimeAndTheUnstoppedPairRestores)
{
    AnimationState state;
    state.Init("once", NewClip({0.0f, 1.0f}), 0.0, 1, false);
    state.SetEnabled(true);
    state.UpdateAnimationState(state.GetLastGlobalTime(), *m_Owner); // align the clock
    // Enabling has replaced the 0.0 from Init with the current time, so the steps below are
    // measured from this origin.
    const double origin = state.GetLastGlobalTime();
    state.SetWeightTargetImmediate(1.0f, false);
    state.SetupFadeout(0.3f);
    EXPECT_FALSE(state.UpdateAnimationState(origin + 0.5, *m_Owner));
    EXPECT_FALSE(state.UpdateAnimationState(origin + 0.72, *m_Owner));
    EXPECT_TRUE(state.GetFadeOutStarted());
    EXPECT_LT(state.GetWeightDelta(), 0.0f);
    EXPECT_TRUE(state.UpdateAnimationState(origin + 0.8, *m_Owner));
    // Stopping rewinds the wrapped time to 0, so the place where the state stopped is kept
    // separately; the pair below depends on it.
    EXPECT_NEAR(state.GetStopWrappedTime(), 0.8f, 1e-5);
    EXPECT_FALSE(state.IsEnabled());
    EXPECT_EQ(state.GetWeight(), 0.0f);
    EXPECT_EQ(state.GetWrappedTime(), 0.0f);

    // Makes the stopped state count again for a moment: enabled, at its recorded stop position and
    // with a weight that is not zero. CleanupUnstoppedState must follow to put it back to stopped.
    state.SetupUnstoppedState();
    uint32_t bits;
    const float weight = state.GetWeight();
    // Comparing the bits pins the exact float with no tolerance, and memcpy reads them without
    // breaking the aliasing rules.
    std::memcpy(&bits, &weight, sizeof(bits));
    EXPECT_EQ(bits, 0x38D1ECC8u);
    EXPECT_TRUE(state.IsEnabled());
    EXPECT_NEAR(state.GetWrappedTime(), 0.8f, 1e-5);
    state.CleanupUnstoppedState();
    EXPECT_EQ(state.GetWeight(), 0.0f);
    EXPECT_FALSE(state.IsEnabled());
    EXPECT_EQ(state.GetWrappedTime(), 0.0f);
    // The recorded stop position outlives the pair; only enabled, weight and wrapped time go back.
    EXPECT_NEAR(state.GetStopWrappedTime(), 0.8f, 1e-5);
}

TEST_F(AnimationStateTest, FadeOutOfLengthZeroStopsAtTheEnd)
{
    AnimationState state;
    state.Init("once", NewClip({0.0f, 1.0f}), 0.0, 0, false);
    state.SetWeightTargetImmediate(1.0f, false);
    EXPECT_FALSE(state.UpdateAnimationState(0.75, *m_Owner));
    // 1.25 lies past the range end of 1, so this update stops the state and drops the weight from
    // 1 to 0 in one go. The update at 0.75 was still short of the end.
    EXPECT_TRUE(state.UpdateAnimationState(1.25, *m_Owner));
    EXPECT_EQ(state.GetWeight(), 0.0f);
    EXPECT_NEAR(state.GetStopWrappedTime(), 1.25f, 1e-5) << "mode 0 does not clamp";
}

TEST_F(AnimationStateTest, PingPongTurnsFireEdgeEventsOnce)
{
    // Forward into the end, back through the start, forward again.
    AnimationState state;
    state.Init("pp", NewClip(), 0.0, 4, false);
    // The wrapped times are 0.25, 0.9, 0.25, 0.2 and 0.9. The second step turns at the end and the
    // fourth at the start, and each edge event fires once although the play both arrives at it and
    // leaves from it.
    const struct
    {
        double time;
        const char* events;
    } steps[] = {{0.25, "Hit 0"}, {1.1, "Hit 5;Hit 10"}, {1.75, "Hit 5"}, {2.2, "Hit 0"}, {2.9, "Hit 5"}};
    for (const auto& step : steps)
    {
        state.UpdateAnimationState(step.time, *m_Owner);
        EXPECT_EQ(TakeEvents(), step.events) << step.time;
    }
    EXPECT_NEAR(state.GetWrappedTime(), 0.9f, 1e-5);
}

TEST_F(AnimationStateTest, StepZeroOnlyFadesAndUnknownModesLogEveryUpdate)
{
    AnimationState paused;
    paused.Init("p", NewClip(), 0.0, 2, false);
    paused.SetSpeed(0.0f);
    paused.SetWeightTarget(1.0f, 1.0f, false);
    paused.UpdateAnimationState(0.5, *m_Owner);
    EXPECT_EQ(paused.GetTime(), 0.0);
    // Fades run on global time and ignore the speed: 0.5 seconds at a rate of 1 per second gives
    // 0.5. The play time stays at 0, and not even the event at 0 fires.
    EXPECT_FLOAT_EQ(paused.GetWeight(), 0.5f);
    EXPECT_EQ(TakeEvents(), "");

    AnimationState odd;
    odd.Init("odd", NewClip(), 0.0, 3, false);
    // Created after Init, so the count covers the two updates alone.
    LogRecorder log;
    odd.UpdateAnimationState(0.75, *m_Owner);
    odd.UpdateAnimationState(1.5, *m_Owner);
    int errors = 0;
    for (const LogRecorder::Entry& entry : log.Entries())
        errors += entry.text.find("Unknown wrapMode") != std::string::npos ? 1 : 0;
    // One error for each update, not one for the life of the state.
    EXPECT_EQ(errors, 2);
    EXPECT_FLOAT_EQ(odd.GetWrappedTime(), 1.5f) << "advances without wrapping";
}

// The callback sets the time back to where the walk started and changes the speed's sign: the state is placed on
// the event; a speed of 0 leaves it stopped on the event.
TEST_F(AnimationStateTest, CallbackThatTurnsThePlayRepositionsOnTheEvent)
{
    // The walk runs from 0.2 to 0.7 and meets Hit 5 at 0.5. With speed 0 the index stays on that
    // event, 1. With speed -1 it moves to 0, the next event in the new direction.
    const struct
    {
        float newSpeed;
        int eventIndex, position;
    } cases[] = {{0.0f, 1, AnimationState::kStoppedOnEvent}, {-1.0f, 0, AnimationState::kEventIndexValid}};
    for (const auto& c : cases)
    {
        AnimationState state;
        state.Init("turn", NewClip(), 0.0, 2, false);
        state.UpdateAnimationState(0.2, *m_Owner);
        EXPECT_EQ(TakeEvents(), "Hit 0");
        gLegacyProbeHook = [&](int id) {
            if (id == 5)
            {
                state.SetSpeed(c.newSpeed);
                // Exactly the time at which this walk began. The state still ends up on the event
                // at 0.5, not at 0.2.
                state.SetTime(0.2f);
            }
        };
        state.UpdateAnimationState(0.7, *m_Owner);
        gLegacyProbeHook = nullptr;
        EXPECT_EQ(TakeEvents(), "Hit 5") << c.newSpeed;
        EXPECT_NEAR(state.GetTime(), 0.5, 1e-6) << c.newSpeed;
        EXPECT_FLOAT_EQ(state.GetWrappedTime(), 0.5f) << c.newSpeed;
        EXPECT_EQ(state.GetEventIndex(), c.eventIndex) << c.newSpeed;
        EXPECT_EQ(state.GetEventPosition(), c.position) << c.newSpeed;
    }
}

// A clip whose events all sit at one time has no length to loop over: nothing NaN, the event fires once.
TEST_F(AnimationStateTest, LoopAndPingPongOnAClipOfNoLength)
{
    for (int mode : {2, 4})
    {
        AnimationState state;
        state.Init("pose", NewClip({0.0f}), 0.0, mode, false);
        ASSERT_EQ(state.GetClipRange(), std::make_pair(0.0f, 0.0f));
        state.SetWeightTargetImmediate(1.0f, false);
        // Ten updates with the events read only afterwards, so a second firing in any of them
        // would show in the text.
        for (int i = 1; i <= 10; ++i)
        {
            state.UpdateAnimationState(0.1 * i, *m_Owner);
            EXPECT_EQ(state.GetWrappedTime(), 0.0f) << mode << " update " << i;
            EXPECT_FALSE(std::isnan(state.GetWeight()));
        }
        EXPECT_EQ(TakeEvents(), "Hit 0") << mode;
    }
}

TEST_F(AnimationStateTest, ClipChangesReachTheStates)
{
    AnimationClip* clip = NewClip({0.0f, 1.0f});
    AnimationState a, b;
    a.Init("a", clip, 0.0, 2, false);
    b.Init("b", clip, 0.0, 2, false);
    // Different masks show that the notice adds bit 1 and keeps what is there: 0 becomes 1 and 2
    // becomes 3.
    a.SetDirtyMask(0);
    b.SetDirtyMask(2);
    clip->GetEvents().clear();
    AnimationEvent late;
    late.time = 3.0f;
    clip->GetEvents().push_back(late);
    // Editing the event list does not by itself tell the states; this call passes the change on to
    // every state in the clip's list.
    AnimationState::DidModifyAnimationClip(clip, clip->GetAnimationStateList());
    EXPECT_EQ(a.GetDirtyMask(), 1);
    EXPECT_EQ(b.GetDirtyMask(), 3);
    EXPECT_TRUE(a.HasEvents());

    clip->GetEvents().clear();
    AnimationState::DidModifyAnimationClip(clip, clip->GetAnimationStateList());
    EXPECT_FALSE(a.HasEvents());
    // A clip left without events is still the state's clip; only HasEvents changes.
    EXPECT_EQ(a.GetClip(), clip);

    // Destroying the clip lets go of it through the installed callback.
    a.SetDirtyMask(0);
    DestroySingleObject(clip);
    // The clip is already destroyed, so TearDown must not destroy it again.
    m_Clips.clear();
    EXPECT_EQ(a.GetClip(), nullptr);
    EXPECT_EQ(b.GetClip(), nullptr);
    EXPECT_FALSE(a.HasEvents());
    EXPECT_EQ(a.GetDirtyMask(), 1);
}

TEST_F(AnimationStateTest, MixingTransforms)
{
    Korva::GameObject* root = NewLegacyObject(m_World, "Root");
    Korva::GameObject* arm = NewLegacyObject(m_World, "Arm");
    Korva::GameObject* hand = NewLegacyObject(m_World, "Hand");
    Korva::GameObject* other = NewLegacyObject(m_World, "Other");
    Transform& rootT = *root->QueryComponent<Transform>();
    Transform& armT = *arm->QueryComponent<Transform>();
    Transform& handT = *hand->QueryComponent<Transform>();
    Transform& otherT = *other->QueryComponent<Transform>();
    // Builds the chain Root, Arm, Hand; Other stays outside it.
    armT.SetParent(&rootT);
    handT.SetParent(&armT);

    AnimationState state;
    state.Init("m", nullptr, 0.0, 2, false);
    EXPECT_TRUE(state.ShouldMixTransform(handT)) << "empty set mixes all";
    // From the first entry on, only listed transforms mix. A non-recursive entry covers its own
    // transform, a recursive one also those below it, which is how Hand gets in through Arm.
    state.AddMixingTransform(rootT, false);
    EXPECT_TRUE(state.ShouldMixTransform(rootT));
    EXPECT_FALSE(state.ShouldMixTransform(armT)) << "not recursive";
    state.AddMixingTransform(armT, true);
    EXPECT_TRUE(state.ShouldMixTransform(handT));
    EXPECT_FALSE(state.ShouldMixTransform(otherT));

    // An entry whose transform is gone matches nothing below it any more.
    AnimationState gone;
    gone.Init("g", nullptr, 0.0, 2, false);
    Korva::GameObject* temporary = NewLegacyObject(m_World, "Temporary");
    gone.AddMixingTransform(*temporary->QueryComponent<Transform>(), true);
    DestroyObjectHighLevel(temporary);
    // The dead entry must not make the set count as empty, since an empty set mixes everything and
    // the answer would be true.
    EXPECT_FALSE(gone.ShouldMixTransform(handT));
}

TEST_F(AnimationStateTest, CurveTablesOwnedOrShared)
{
    // The clone is declared second and so destroyed first, while the table it shares still exists.
    AnimationState owner, clone;
    owner.AllocateCurves(3);
    ASSERT_NE(owner.GetCurves(), nullptr);
    EXPECT_TRUE(owner.OwnsCurves());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(owner.GetCurves()[i], nullptr);
    clone.SetClonedCurves(owner);
    EXPECT_EQ(clone.GetCurves(), owner.GetCurves());
    EXPECT_FALSE(clone.OwnsCurves());
    // A state that does not own its table only lets go of the pointer; the owner's table must
    // stay.
    clone.CleanupCurves();
    EXPECT_EQ(clone.GetCurves(), nullptr);
    EXPECT_NE(owner.GetCurves(), nullptr);
}
