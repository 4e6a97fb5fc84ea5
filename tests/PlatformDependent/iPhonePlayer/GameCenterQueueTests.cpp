// The game-service callback queue: filled from any thread, drained one record a frame on the main thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "GameServiceTestRuntime.h"
#include "Platform/UIKit/UIScreen.h"
#include "PlatformDependent/iPhonePlayer/GameCenter.h"

namespace
{
using Names = std::vector<std::string>;

// The queue and the recorded calls outlive a single test, so each test first empties both. The
// calls are dropped last, because draining the queue records new ones.
class GameCenterQueueTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { StartGameServiceTestRuntime(); }
    void SetUp() override
    {
        while (GameCenter::GetQueuedCallbackCount() > 0)
            GameCenter::ExecuteGameCenterCallbacks();
        TakeGcCalls();
    }
};

// Nothing may run while the callbacks are being queued. Three frames then run one each, and a
// fourth frame on the empty queue has to do nothing.
TEST_F(GameCenterQueueTest, OneQueuedCallbackRunsPerFrameInOrder)
{
    GameCenter::TriggerCallbackOnMainThread("ProgressCallbackWrapper", 1);
    GameCenter::TriggerCallbackOnMainThread("TriggerUsersCallbackWrapper");
    GameCenter::TriggerCallbackOnMainThread("ScoreCallbackWrapper", 0);
    EXPECT_TRUE(TakeGcCalls().empty());

    const Names expected = {"ProgressCallbackWrapper 1", "TriggerUsersCallbackWrapper", "ScoreCallbackWrapper 0"};
    for (const std::string& name : expected)
    {
        GameCenter::ExecuteGameCenterCallbacks();
        EXPECT_EQ(Names{name}, GcCallNames(TakeGcCalls()));
    }
    GameCenter::ExecuteGameCenterCallbacks();
    EXPECT_TRUE(TakeGcCalls().empty());
}

// The null record counts like any other: the first frame removes it without a call and leaves 1 in
// the queue, and the second runs the score callback.
TEST_F(GameCenterQueueTest, NullNameIsDroppedWithoutACallAndTakesItsFrame)
{
    GameCenter::TriggerCallbackOnMainThread(nullptr, 1);
    GameCenter::TriggerCallbackOnMainThread("ScoreCallbackWrapper", 1);
    GameCenter::ExecuteGameCenterCallbacks();
    EXPECT_TRUE(TakeGcCalls().empty());
    EXPECT_EQ(1u, GameCenter::GetQueuedCallbackCount());
    GameCenter::ExecuteGameCenterCallbacks();
    EXPECT_EQ(Names{"ScoreCallbackWrapper 1"}, GcCallNames(TakeGcCalls()));
}

// Four workers queue 25 records each, 100 in all. How they interleave is open, so the test checks
// the number and the thread but not the order.
TEST_F(GameCenterQueueTest, CallbacksQueuedFromWorkersAllArriveOnTheMainThread)
{
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([] {
            for (int i = 0; i < 25; ++i)
                GameCenter::TriggerCallbackOnMainThread("ProgressCallbackWrapper", i);
        });
    for (std::thread& worker : workers)
        worker.join();
    // Exact only because all workers have been joined.
    ASSERT_EQ(100u, GameCenter::GetQueuedCallbackCount());
    for (int i = 0; i < 100; ++i)
        GameCenter::ExecuteGameCenterCallbacks();
    const std::vector<GcRecordedCall> calls = TakeGcCalls();
    ASSERT_EQ(100u, calls.size());
    for (const GcRecordedCall& call : calls)
        EXPECT_TRUE(call.mainThread);
}

// This call skips the queue and runs on the calling thread, which the test itself never attached
// to the script runtime. The join makes sure that the record is there before it is taken.
TEST_F(GameCenterQueueTest, ImmediateCallFromAWorkerAttachesIt)
{
    std::thread worker([] { GameCenter::InvokeGameCenterCallback("AuthenticateCallbackWrapper", 1); });
    worker.join();
    const std::vector<GcRecordedCall> calls = TakeGcCalls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("AuthenticateCallbackWrapper", calls[0].name);
    EXPECT_EQ("1", calls[0].argument);
    EXPECT_FALSE(calls[0].mainThread);
}

// Compared as text, "10.0" would sort before "5.0"; as numbers 10 is greater than 5. Equal
// versions count as reached.
TEST(GameCenterVersionTest, VersionsCompareNumerically)
{
    struct Case
    {
        const char* system;
        const char* wanted;
        bool expected;
    };
    const Case cases[] = {{"5.0", "5.0", true}, {"10.0", "5.0", true}, {"4.3", "5.0", false},
                          {"4.0", "4.1", false}, {"8.2", "4.1", true}};
    UIDevice* device = UIDevice::currentDevice();
    // The device object is shared by the whole process, so its version is put back for the tests
    // that follow.
    const std::string saved = device->systemVersion();
    for (const Case& c : cases)
    {
        device->setSystemVersion(c.system);
        EXPECT_EQ(c.expected, GameCenter::VerifyOSVersion(c.wanted)) << c.system << " >= " << c.wanted;
    }
    device->setSystemVersion(saved);
}
} // namespace
