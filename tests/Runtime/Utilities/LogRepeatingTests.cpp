/*
 * Checks that log text passed to LogRepeatingStringWithFlags is let through once per combination
 * of text, mode and instance while the set of already logged messages exists, and on every call
 * while it does not. The fixture installs a handler that sorts the arriving texts into three
 * global counters, and the tests compare those counters after each group of calls. The counters
 * are atomic because two tests log from several threads at once. Each test starts without the set,
 * so a test that needs it must call InitializeRepeatingLogMessages first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "Runtime/Utilities/LogAssert.h"

namespace
{
std::atomic<int> gLoggedA{0};
std::atomic<int> gLoggedB{0};
std::atomic<int> gLoggedOther{0};

// Reads the first variadic argument as the text without looking at format, so this works only for
// log calls whose first argument is a C string.
bool CountingHandler(LogType, const char* format, va_list args)
{
    const char* text = va_arg(args, const char*);
    // The compared nine characters include the newline, which the logger adds. Without it "repeat
    // A, longer" would also match and be counted under gLoggedA instead of gLoggedOther.
    if (std::strncmp(text, "repeat A\n", 9) == 0)
        ++gLoggedA;
    else if (std::strncmp(text, "repeat B\n", 9) == 0)
        ++gLoggedB;
    else
        ++gLoggedOther;
    return false;
}

class LogRepeatingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A set left over from earlier code in the process would suppress the second call in
        // WithoutTheSetEveryCallLogs.
        DestroyRepeatingLogMessages();
        gLoggedA = 0;
        gLoggedB = 0;
        gLoggedOther = 0;
        SetLogEntryHandler(CountingHandler);
    }
    void TearDown() override
    {
        SetLogEntryHandler(nullptr);
        DestroyRepeatingLogMessages();
    }
};

TEST_F(LogRepeatingTest, WithoutTheSetEveryCallLogs)
{
    LogRepeatingStringWithFlags("repeat A", kError, 1);
    LogRepeatingStringWithFlags("repeat A", kError, 1);
    EXPECT_EQ(gLoggedA, 2);
}

TEST_F(LogRepeatingTest, EachTextModeAndInstanceIsLoggedOnce)
{
    InitializeRepeatingLogMessages();
    LogRepeatingStringWithFlags("repeat A", kError, 1);
    LogRepeatingStringWithFlags("repeat A", kError, 1);
    EXPECT_EQ(gLoggedA, 1);

    LogRepeatingStringWithFlags("repeat A", kError, 2);          // another instance
    LogRepeatingStringWithFlags("repeat A", kScriptingWarning, 1); // another mode
    LogRepeatingStringWithFlags("repeat A, longer", kError, 1);   // a longer text sharing the start
    EXPECT_EQ(gLoggedA, 3);
    EXPECT_EQ(gLoggedOther, 1);

    LogRepeatingStringWithFlags("repeat A", kError, 2);
    EXPECT_EQ(gLoggedA, 3);

    // Clearing forgets what was logged but keeps the set in place: the next call logs again,
    // taking the count from 3 to 4, and the one after it is suppressed.
    ClearRepeatingLogMessageState();
    LogRepeatingStringWithFlags("repeat A", kError, 1);
    LogRepeatingStringWithFlags("repeat A", kError, 1);
    EXPECT_EQ(gLoggedA, 4);
}

TEST_F(LogRepeatingTest, ConcurrentRepeatsAreLoggedOnce)
{
    InitializeRepeatingLogMessages();
    const int kThreads = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([t] {
            for (int i = 0; i < 300; ++i)
            {
                LogRepeatingStringWithFlags("repeat A", kError, 7);
                LogRepeatingStringWithFlags("repeat B", kError, 7);
                // The instance differs per thread, 100 to 107, so this text is logged once for
                // each of the 8 threads, while the two shared texts are logged once across all
                // 2400 calls each.
                LogRepeatingStringWithFlags("per thread", kError, 100 + t);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(gLoggedA, 1);
    EXPECT_EQ(gLoggedB, 1);
    EXPECT_EQ(gLoggedOther, kThreads);
}

TEST_F(LogRepeatingTest, ClearAndDestroyWhileOtherThreadsLog)
{
    InitializeRepeatingLogMessages();
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t)
    {
        // stop is captured by reference, so the threads have to be joined before the test returns.
        // t is copied because the loop variable changes while the threads run.
        loggers.emplace_back([&stop, t] {
            while (!stop)
                LogRepeatingStringWithFlags("repeat A", kError, t);
        });
    }
    while (gLoggedA < 4) // every logger has started
        std::this_thread::yield();
    for (int i = 0; i < 200; ++i)
    {
        ClearRepeatingLogMessageState();
        // True for i = 10, 30, up to 190, so the set is torn down and rebuilt ten times under
        // load. Calls that fall between the two steps log without the set, so the test asserts no
        // total for the loop.
        if (i % 20 == 10)
        {
            DestroyRepeatingLogMessages();
            InitializeRepeatingLogMessages();
        }
    }
    stop = true;
    for (std::thread& thread : loggers)
        thread.join();

    // The set still works afterwards.
    LogRepeatingStringWithFlags("repeat A", kError, 99);
    // Instance 99 is not used by the loggers. The count is read after its first call, so only a
    // wrongly logged repeat can change it.
    int before = gLoggedA;
    LogRepeatingStringWithFlags("repeat A", kError, 99);
    EXPECT_EQ(gLoggedA, before);
}
}
