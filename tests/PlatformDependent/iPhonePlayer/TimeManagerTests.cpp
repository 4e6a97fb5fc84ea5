/*
 * Runs the time manager on a virtual machine clock, so that frames last exactly as long as a test
 * says. The fixture makes a new manager for each test, and its frame helper plays one loop
 * iteration: advance the clock, update, then take fixed steps until none is due. On that basis the
 * tests cover nominal and clamped frames, fixed stepping, smoothing, pausing and level loads. The
 * later ones check the stored fields through the streamed and safe transfers, the clamping of
 * stored steps, and the start-up clock by itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "LogCapture.h"
#include "Platform/Foundation/MachTime.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TypeTree.h"

namespace
{
// The virtual machine clock, in nanoseconds; starts where the real clock stood.
uint64_t gTicks = 0;
// Time moves just when a test changes gTicks, so two readings within a frame are equal.
uint64_t VirtualClock()
{
    return gTicks;
}

void Advance(double seconds)
{
    // Rounds to the nearest nanosecond, as a product such as 0.0167 * 1e9 may land just below the
    // whole number and lose a tick if truncated.
    gTicks += (uint64_t)std::llround(seconds * 1e9);
}

const char* const kScaleError = "Time.timeScale is out of range. Needs to be between 0 and 100.";

// The virtual clock is installed once for the suite and keeps running from test to test, while the
// manager is made and destroyed around each one. Tests therefore compare differences or call
// ResetTime first, and do not rely on an absolute clock value.
class TimeManagerTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Read before the source is swapped, so the virtual clock goes on from the real one and
        // does not jump back.
        gTicks = mach_absolute_time();
        SetMachClockSource(&VirtualClock);
        GetTimeSinceStartup();
        static bool initialized = false;
        if (!initialized)
        {
            initialized = true;
            RegisterAllClasses();
            Object::InitializeAllClasses();
            Object::CallInitializeClass();
            ManagerContextInitializeClasses();
        }
    }
    // Suites that run later would otherwise read a clock that no longer moves.
    static void TearDownTestSuite() { SetMachClockSource(nullptr); }

    void SetUp() override
    {
        m_Time = static_cast<TimeManager*>(
            Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
        ASSERT_NE(m_Time, nullptr);
        m_Time->AwakeFromLoad(kDefaultAwakeFromLoad);
    }
    void TearDown() override { DestroySingleObject(m_Time); }

    // One player-loop frame after `seconds` of real time: the update, then the fixed-step loop. Gives the number
    // of fixed steps and checks that the frame clock is active again afterwards.
    int Frame(double seconds)
    {
        Advance(seconds);
        m_Time->Update();
        int steps = 0;
        // StepFixedTime returns true for a step that is due and leaves the manager on the fixed
        // clock. The call that returns false puts the frame clock back, so the loop must run to
        // its end before frame values are read.
        while (m_Time->StepFixedTime())
        {
            EXPECT_TRUE(m_Time->IsUsingFixedTimeStep());
            // Fixed time may catch up with frame time but not pass it. The 1e-9 allows for
            // rounding.
            EXPECT_LE(m_Time->GetFixedStepClockTime(), m_Time->GetFrameClockTime() + 1e-9);
            // Keeps a manager that never catches up from hanging the run. Leaving early also fails
            // the check below, because the fixed clock is then still active.
            if (++steps > 1000)
                break;
        }
        EXPECT_FALSE(m_Time->IsUsingFixedTimeStep());
        EXPECT_EQ(m_Time->GetCurTime(), m_Time->GetFrameClockTime());
        return steps;
    }

    // Resets as before the first level and runs the non-advancing first frame and the nominal second one.
    void StartPlaying()
    {
        // Afterwards the game time is 0.02 and the frame count 2: the first frame stays at 0, and
        // the second takes the nominal 0.02 in place of the 0.016 passed in.
        m_Time->ResetTime(true);
        Frame(0.0);
        Frame(0.016);
    }

    TimeManager* m_Time = nullptr;
};
}

TEST_F(TimeManagerTest, DefaultsAndResetWhileNotPlaying)
{
    EXPECT_FLOAT_EQ(m_Time->GetFixedDeltaTime(), 0.02F);
    EXPECT_FLOAT_EQ(m_Time->GetInvFixedDeltaTime(), 50.0F);
    EXPECT_FLOAT_EQ(m_Time->GetMaximumDeltaTime(), 1.0F / 3.0F);
    EXPECT_EQ(m_Time->GetTimeScale(), 1.0F);
    EXPECT_EQ(m_Time->GetDeltaTime(), 0.02F) << "the world is playing here";

    // Without a playing world the delta and its inverse are both 0.
    m_Time->ResetTime(false);
    EXPECT_EQ(m_Time->GetDeltaTime(), 0.0F);
    EXPECT_EQ(m_Time->GetInvDeltaTime(), 0.0F);
    EXPECT_EQ(m_Time->GetCurTime(), 0.0);
    EXPECT_EQ(m_Time->GetFrameCount(), 0);
    // The helper does not divide by tiny deltas: 0 and 1e-5 both give 1 where a plain reciprocal
    // would be infinite or 100000, while 0.5 gives 2.
    EXPECT_EQ(CalcInvDeltaTime(0.0F), 1.0F);
    EXPECT_EQ(CalcInvDeltaTime(1e-5F), 1.0F);
    EXPECT_FLOAT_EQ(CalcInvDeltaTime(0.5F), 2.0F);
}

TEST_F(TimeManagerTest, FirstFrameDoesNotAdvanceAndRunsOneFixedStepAtZero)
{
    m_Time->ResetTime(true);
    Advance(0.5);
    m_Time->Update();
    EXPECT_EQ(m_Time->GetFrameCount(), 1) << "the non-advancing frame counts";
    EXPECT_EQ(m_Time->GetRenderFrameCount(), 1);
    EXPECT_EQ(m_Time->GetCurTime(), 0.0);
    EXPECT_FLOAT_EQ(m_Time->GetDeltaTime(), 0.02F);
    EXPECT_FLOAT_EQ(m_Time->GetInvDeltaTime(), 50.0F);
    // Unscaled time and real time follow the clock even in the frame in which game time stands
    // still.
    EXPECT_NEAR(m_Time->GetUnscaledTime(), 0.5, 1e-9);
    EXPECT_NEAR(m_Time->GetRealtime(), 0.5, 1e-9);

    // Fixed time starts at 0, so a step is due although the frame clock shows 0 too. The next one
    // would lie at 0.02, beyond the frame time, and is refused.
    ASSERT_TRUE(m_Time->StepFixedTime());
    EXPECT_EQ(m_Time->GetCurTime(), 0.0) << "the first step runs at fixed time 0";
    EXPECT_FLOAT_EQ(m_Time->GetDeltaTime(), 0.02F) << "readers see the fixed step";
    EXPECT_FALSE(m_Time->StepFixedTime());

    // The second frame is nominal (0.02 s), whatever real time passed, and runs exactly one step.
    EXPECT_EQ(Frame(0.2), 1);
    EXPECT_FLOAT_EQ(m_Time->GetDeltaTime(), 0.02F);
    EXPECT_NEAR(m_Time->GetCurTime(), 0.02, 1e-7);
    EXPECT_EQ(m_Time->GetFrameCount(), 2);
}

TEST_F(TimeManagerTest, FrameDeltaIsClampedAndMeasuredFromTheClampedTime)
{
    // The real gap is held between 1e-5 and 1/3 s first and multiplied by the scale afterwards. A
    // 2 s stall at scale 0.5 thus gives 1/3 * 0.5 = 1/6, and an empty gap at scale 3 gives 3e-5.
    // The rows share one manager and depend on their order: the third shows that the time cut from
    // the stall before it is not made up later.
    struct Case
    {
        const char* what;
        float scale;
        double realSeconds;
        double expectedDelta;
    };
    const Case cases[] = {
        {"ordinary frame", 1.0F, 0.016, 0.016},
        {"2 s stall clamps to 1/3", 1.0F, 2.0, 1.0 / 3.0},
        {"frame after the stall measures from the clamped time", 1.0F, 0.016, 0.016},
        {"gap below 1e-5", 1.0F, 1e-6, 1e-5},
        {"scaled stall", 0.5F, 2.0, 0.5 / 3.0},
        {"scaled tiny gap", 3.0F, 0.0, 3e-5},
        {"scale 2", 2.0F, 0.0167, 0.0334},
    };
    // Uses up the standing and the nominal frame, which would ignore the real gap the rows are
    // about.
    StartPlaying();
    for (const Case& c : cases)
    {
        m_Time->SetTimeScale(c.scale);
        // Game time has to grow by the same amount the delta reports, so both are compared with
        // the expected value.
        const double before = m_Time->GetCurTime();
        Frame(c.realSeconds);
        EXPECT_NEAR(m_Time->GetDeltaTime(), c.expectedDelta, 1e-6) << c.what;
        EXPECT_NEAR(m_Time->GetCurTime() - before, c.expectedDelta, 1e-6) << c.what;
        EXPECT_FLOAT_EQ(m_Time->GetInvDeltaTime(), CalcInvDeltaTime(m_Time->GetDeltaTime())) << c.what;
    }
}

TEST_F(TimeManagerTest, FixedStepsFollowGameTimeInWholeSteps)
{
    StartPlaying();
    // 0.02 s frames with scale 1: one step each (up to float rounding of the boundary: never more than two).
    int total = 0;
    for (int i = 0; i < 50; ++i)
    {
        const int steps = Frame(0.02);
        EXPECT_LE(steps, 2);
        total += steps;
    }
    // The fixed clock trails the frame clock by one step at most. That is why 50 frames of one
    // step each may come out as 49 or 51 steps.
    EXPECT_NEAR(m_Time->GetFixedStepClockTime(), m_Time->GetFrameClockTime(), 0.02 + 1e-9);
    EXPECT_GE(total, 49);
    EXPECT_LE(total, 51);

    // Scale 2 with 60 Hz frames: the game advances ~0.0334 s per frame, so one or two steps.
    m_Time->SetTimeScale(2.0F);
    for (int i = 0; i < 20; ++i)
    {
        // 0.0334 s of game time holds 1.67 steps of 0.02 s, so the remainder carries over and some
        // frames run a second step.
        const int steps = Frame(0.0167);
        EXPECT_GE(steps, 1);
        EXPECT_LE(steps, 2);
    }

    // Scale 0: the game stands still; steps stop once fixed time has caught up.
    m_Time->SetTimeScale(0.0F);
    // The step count of this frame is not checked, as fixed time may still be one step behind from
    // the scale 2 frames.
    Frame(0.016);
    EXPECT_EQ(m_Time->GetDeltaTime(), 0.0F);
    // A delta of 0 in a running game gives the inverse 1, as CalcInvDeltaTime does, and not the 0
    // seen after a reset without a playing world.
    EXPECT_EQ(m_Time->GetInvDeltaTime(), 1.0F);
    const double stopped = m_Time->GetCurTime();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Frame(0.016), 0);
    EXPECT_EQ(m_Time->GetCurTime(), stopped);
}

TEST_F(TimeManagerTest, PauseMakesTheNextFrameNominalAndRestartsSmoothing)
{
    StartPlaying();
    for (int i = 0; i < 10; ++i)
        Frame(0.05);
    // Moving a fifth of the way per frame from the nominal 0.02 would still leave about 0.003
    // after ten frames (0.8^10 * 0.03). Coming within 1e-5 means the average began with the first
    // 0.05 frame.
    EXPECT_NEAR(m_Time->GetSmoothDeltaTime(), 0.05, 1e-5);

    m_Time->SetTimeScale(1.5F);
    // Pausing is enough to mark the next frame as nominal, and the frame runs without an unpause
    // in between.
    m_Time->SetPause(true);
    Frame(3.0);
    EXPECT_NEAR(m_Time->GetDeltaTime(), 0.02 * 1.5, 1e-6) << "nominal, not the 3 s paused";

    // The smoothing restarted: the next frame's smoothed delta is its own delta.
    Frame(0.01);
    EXPECT_NEAR(m_Time->GetDeltaTime(), 0.015, 1e-6);
    EXPECT_NEAR(m_Time->GetSmoothDeltaTime(), 0.015, 1e-6);
    // Then it moves by a fifth of the difference at most.
    Frame(0.02);
    // This frame's own delta is 0.02 * 1.5 = 0.03, so a smoothed value must lie strictly between
    // that and the previous 0.015.
    EXPECT_GT(m_Time->GetSmoothDeltaTime(), 0.015F);
    EXPECT_LT(m_Time->GetSmoothDeltaTime(), 0.03F);
}

TEST_F(TimeManagerTest, TimeSinceLevelLoadRestartsAfterALoad)
{
    StartPlaying();
    for (int i = 0; i < 5; ++i)
        Frame(0.1);
    EXPECT_GT(m_Time->GetTimeSinceLevelLoad(), 0.4);

    // A finished load repeats the start of play: one standing frame, one nominal frame, then
    // measured ones. The two 0.7 s gaps therefore add just 0.02, and the last frame brings the sum
    // to 0.12.
    m_Time->DidFinishLoadingLevel();
    const int count = m_Time->GetFrameCount();
    Frame(0.7);
    EXPECT_EQ(m_Time->GetTimeSinceLevelLoad(), 0.0) << "the frame after the load does not advance";
    EXPECT_EQ(m_Time->GetFrameCount(), count + 1);
    Frame(0.7);
    EXPECT_NEAR(m_Time->GetTimeSinceLevelLoad(), 0.02, 1e-6) << "then a nominal frame";
    Frame(0.1);
    EXPECT_NEAR(m_Time->GetTimeSinceLevelLoad(), 0.12, 1e-6);
}

TEST_F(TimeManagerTest, TimeScaleOutsideZeroToHundredIsRefused)
{
    LogCapture log;
    // The upper bound itself is valid. It is also the value that must survive the refused calls
    // below.
    m_Time->SetTimeScale(100.0F);
    EXPECT_EQ(m_Time->GetTimeScale(), 100.0F);
    EXPECT_FALSE(log.HasError(kScaleError));
    for (float bad : {100.001F, -0.1F, std::numeric_limits<float>::quiet_NaN()})
    {
        // A new capture for each value, so that the error of an earlier one cannot satisfy the
        // check.
        LogCapture refused;
        m_Time->SetTimeScale(bad);
        EXPECT_EQ(m_Time->GetTimeScale(), 100.0F) << bad;
        EXPECT_TRUE(refused.HasError(kScaleError)) << bad;
    }
    m_Time->SetTimeScale(0.0F);
    EXPECT_EQ(m_Time->GetTimeScale(), 0.0F);
}

namespace
{
// Lays the three floats out as the stream holds them: step at byte 0, maximum at 4, scale at 8, in
// the byte order of the host.
std::vector<uint8_t> StoredFields(float step, float maximum, float scale)
{
    std::vector<uint8_t> bytes(12);
    std::memcpy(&bytes[0], &step, 4);
    std::memcpy(&bytes[4], &maximum, 4);
    std::memcpy(&bytes[8], &scale, 4);
    return bytes;
}

bool ReadFields(TimeManager& time, const std::vector<uint8_t>& bytes)
{
    ReadResult result = ReadStreamed<false>(
        bytes, [&](StreamedBinaryRead<false>& transfer) { time.VirtualRedirectTransfer(transfer); });
    // The read must stop exactly at the last byte, so a manager that transferred one field too
    // many or too few fails here.
    return !result.outOfBounds && result.end == bytes.size();
}
}

TEST_F(TimeManagerTest, StoredFieldsInOrderWithTheirFlags)
{
    const std::vector<uint8_t> bytes =
        WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { m_Time->VirtualRedirectTransfer(transfer); });
    EXPECT_EQ(bytes, StoredFields(0.02F, 1.0F / 3.0F, 1.0F)) << "nothing but the three floats";

    TypeTree tree;
    // The proxy transfer records the fields in a type tree instead of moving data. The safe read
    // further down is given the same tree as its description of the stored bytes.
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, m_Time, (int)sizeof(TimeManager));
    m_Time->VirtualRedirectTransfer(proxy);
    EXPECT_STREQ(tree.Root().Type(), "TimeManager");
    const char* const names[] = {"Fixed Timestep", "Maximum Allowed Timestep", "m_TimeScale"};
    int index = 0;
    for (TypeTreeIterator field = tree.Root().Children(); !field.IsNull(); field = field.Next(), ++index)
    {
        // Keeps a fourth field from indexing past the names. Too few fields are caught by the
        // count after the loop.
        ASSERT_LT(index, 3);
        EXPECT_STREQ(field.Name(), names[index]);
        EXPECT_STREQ(field.Type(), "float");
        EXPECT_EQ(field.GetNode().m_MetaFlag & 0x800u, 0x800u) << names[index];
    }
    EXPECT_EQ(index, 3);

    // Streamed and safe reads give the values back; awake derives the fixed step's inverse.
    TimeManager* read = static_cast<TimeManager*>(
        Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_TRUE(ReadFields(*read, StoredFields(0.05F, 0.25F, 2.0F)));
    read->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(read->GetFixedDeltaTime(), 0.05F);
    EXPECT_FLOAT_EQ(read->GetInvFixedDeltaTime(), 20.0F);
    EXPECT_EQ(read->GetMaximumDeltaTime(), 0.25F);
    EXPECT_EQ(read->GetTimeScale(), 2.0F);

    // The safe read goes into the manager that already holds the streamed values, so its three
    // numbers all differ from those.
    dynamic_array<uint8_t> data;
    const std::vector<uint8_t> stored = StoredFields(0.04F, 0.5F, 0.5F);
    data.assign(stored.data(), stored.data() + stored.size());
    MemoryCacheReader source(data);
    SafeBinaryRead reader;
    CachedReader& cache = reader.Init(tree.Root(), 0, (int64_t)data.size(), kNoTransferInstructionFlags, kMemDefault);
    // The cache has to be given its source and range after Init and before the transfer reads from
    // it.
    cache.InitRead(source, 0, data.size());
    read->VirtualRedirectTransfer(reader);
    EXPECT_FALSE(cache.IsOutOfBounds());
    EXPECT_EQ(read->GetFixedDeltaTime(), 0.04F);
    EXPECT_EQ(read->GetMaximumDeltaTime(), 0.5F);
    EXPECT_EQ(read->GetTimeScale(), 0.5F);
    DestroySingleObject(read);
}

TEST_F(TimeManagerTest, ConsistencyClampsTheStoredStep)
{
    // The step is brought into 1e-4 to 10 first, and the maximum is then raised to the step if it
    // is smaller. A stored step of 20 with a maximum of 1/3 becomes 10 and 10. A NaN step ends at
    // the lower bound.
    struct Case
    {
        float step, maximum;
        float expectedStep, expectedMaximum;
    };
    const Case cases[] = {
        {5e-5F, 0.1F, 1e-4F, 0.1F},
        {20.0F, 1.0F / 3.0F, 10.0F, 10.0F},
        {0.5F, 0.1F, 0.5F, 0.5F},
        {0.02F, 1.0F / 3.0F, 0.02F, 1.0F / 3.0F},
        {0.0F, 0.0F, 1e-4F, 1e-4F},
        {std::numeric_limits<float>::quiet_NaN(), 0.1F, 1e-4F, 0.1F},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(ReadFields(*m_Time, StoredFields(c.step, c.maximum, 1.0F)));
        // There is no awake here, so the inverse checked below has to come from the consistency
        // check itself.
        m_Time->CheckConsistency();
        EXPECT_EQ(m_Time->GetFixedDeltaTime(), c.expectedStep) << c.step;
        EXPECT_EQ(m_Time->GetMaximumDeltaTime(), c.expectedMaximum) << c.step;
        EXPECT_FLOAT_EQ(m_Time->GetInvFixedDeltaTime(), 1.0F / c.expectedStep) << c.step;
    }
}

TEST(TimeSinceStartupTest, FollowsTheMachineClockSource)
{
    // Starts the virtual clock at the current reading, so that swapping the source causes no jump.
    const uint64_t start = mach_absolute_time();
    gTicks = start;
    SetMachClockSource(&VirtualClock);
    const double before = GetTimeSinceStartup();
    // 1.5e9 nanoseconds are the 1.5 s expected below.
    gTicks += 1500000000ull;
    EXPECT_NEAR(GetTimeSinceStartup() - before, 1.5, 1e-9);
    SetMachClockSource(nullptr);
}
