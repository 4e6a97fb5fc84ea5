/*
 * Checks how acceleration samples are kept across frames and threads, and what the motion sensor
 * state holds. OnDidAccelerate adds a sample with its timestamp, InputProcess starts a new frame,
 * and the getters read the samples held at that moment. The fixture puts InputInit and
 * InputShutdown around each accelerometer test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PlatformDependent/iPhonePlayer/iPhoneInput.h"
#include "Runtime/Input/InputManager.h"
#include "fakes/ShellInputDouble.h"

namespace
{
class AccelerometerTest : public testing::Test
{
protected:
    void SetUp() override { InputInit(); }
    void TearDown() override { InputShutdown(); }
};
}

// The time step is the gap to the sample before, even across a frame: 10.75 - 10.25 = 0.5. These
// times are exact in binary, so plain equality works.
TEST_F(AccelerometerTest, SamplesOfAnEarlierFrameAreDropped)
{
    EXPECT_EQ(GetAccelerationCount(), 0u);
    iphone::OnDidAccelerate(Vector3f(1.0f, 0.0f, 0.0f), 10.0);
    iphone::OnDidAccelerate(Vector3f(0.0f, 2.0f, 0.0f), 10.25);
    ASSERT_EQ(GetAccelerationCount(), 2u);
    Acceleration sample;
    ASSERT_TRUE(GetAcceleration(0, sample));
    EXPECT_EQ(sample.deltaTime, 0.0f); // the first sample ever
    ASSERT_TRUE(GetAcceleration(1, sample));
    EXPECT_EQ(sample.deltaTime, 0.25f);
    EXPECT_EQ(sample.acc.y, 2.0f);

    InputProcess();
    EXPECT_EQ(GetAccelerationCount(), 2u); // kept until a sample of the new frame arrives
    iphone::OnDidAccelerate(Vector3f(0.0f, 0.0f, 3.0f), 10.75);
    ASSERT_EQ(GetAccelerationCount(), 1u);
    ASSERT_TRUE(GetAcceleration(0, sample));
    EXPECT_EQ(sample.deltaTime, 0.5f);
    EXPECT_EQ(GetAcceleration().z, 3.0f);
    // Only one sample is left, so index 1 is out of range and the call returns false.
    EXPECT_FALSE(GetAcceleration(1, sample));

    iphone::ResetAccelerations();
    EXPECT_EQ(GetAccelerationCount(), 0u);
    EXPECT_EQ(GetAcceleration().z, 0.0f);
}

TEST_F(AccelerometerTest, SamplesFromAnotherThreadWhileFramesRun)
{
    std::atomic<bool> done(false);
    std::atomic<int> frames(0);
    std::thread motion([&] {
        // Start once frames are running, so the two overlap.
        while (frames.load() == 0)
            std::this_thread::yield();
        // Later than any earlier run's samples, so every gap is positive.
        static double timestamp = 100.0;
        for (int i = 0; i < 5000; ++i)
        {
            timestamp += 0.001;
            iphone::OnDidAccelerate(Vector3f((float)i, 0.0f, 0.0f), timestamp);
        }
        done.store(true);
    });
    // Runs on until all samples are in and at least 20 frames have passed, so a quick thread
    // cannot end the test early.
    while (!done.load() || frames.load() < 20)
    {
        InputProcess();
        frames.fetch_add(1);
        Acceleration sample;
        const size_t count = GetAccelerationCount();
        // The other thread may replace the samples between the two calls, so the count can be out
        // of date and the result has to be checked.
        if (count > 0 && GetAcceleration(count - 1, sample))
        {
            EXPECT_GE(sample.deltaTime, 0.0f);
        }
    }
    motion.join();
    // Old samples go only when a newer one arrives, so the last one is still there.
    EXPECT_GE(GetAccelerationCount(), 1u);
}

TEST(MotionSensorTest, StartsWithIdentityAttitudeAndSettersOverwrite)
{
    const MotionSensorState start = GetMotionSensorState();
    EXPECT_EQ(start.attitude, Quaternionf(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(start.rotationRate.x, 0.0f);
    EXPECT_EQ(start.gravity.y, 0.0f);
    EXPECT_EQ(start.userAcceleration.z, 0.0f);

    // The plain and the unbiased rate get different values, which shows that each setter writes
    // its own field.
    SetGyroRotationRate(3, 1.0f, 2.0f, 3.0f);
    SetGyroRotationRateUnbiased(0, 4.0f, 5.0f, 6.0f);
    SetGravity(0, 0.0f, -1.0f, 0.0f);
    SetUserAcceleration(0, 0.5f, 0.0f, 0.0f);
    SetAttitude(0, 0.0f, 0.0f, 1.0f, 0.0f);
    const MotionSensorState state = GetMotionSensorState();
    EXPECT_EQ(state.rotationRate.z, 3.0f);
    EXPECT_EQ(state.rotationRateUnbiased.x, 4.0f);
    EXPECT_EQ(state.gravity.y, -1.0f);
    EXPECT_EQ(state.userAcceleration.x, 0.5f);
    EXPECT_EQ(state.attitude, Quaternionf(0.0f, 0.0f, 1.0f, 0.0f));
}
