/*
 * Registers init and cleanup functions under order numbers and checks when each of them runs.
 * Initialization goes from low to high and runs an entry once, so a later call picks up only
 * entries added since; cleanup goes from high to low over all of them. The functions push their
 * number into two global vectors, which the test reads after each call. A death test covers the
 * limit on the number of entries.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
std::vector<int> gInitialized;
std::vector<int> gCleaned;

// The number is a template argument because the registration takes plain function pointers, which
// cannot carry a value of their own.
template<int N> void Init() { gInitialized.push_back(N); }
template<int N> void Cleanup() { gCleaned.push_back(N); }

TEST(RuntimeInitialize, RunsByOrderOnceAndCleansUpInReverse)
{
    // Identified by their order, with 50 and 51 for the two of order 5.
    RegisterRuntimeInitializeAndCleanup a(Init<50>, Cleanup<50>, 5);
    RegisterRuntimeInitializeAndCleanup b(Init<0>, Cleanup<0>, 0);
    RegisterRuntimeInitializeAndCleanup c(Init<51>, Cleanup<51>, 5);
    RegisterRuntimeInitializeAndCleanup d(Init<-1>, Cleanup<-1>, -1);

    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    ASSERT_EQ(gInitialized.size(), 4u);
    EXPECT_EQ(gInitialized[0], -1);
    EXPECT_EQ(gInitialized[1], 0);
    // Entries of equal order have no promised sequence, so only the sum 50 + 51 is checked.
    EXPECT_EQ(gInitialized[2] + gInitialized[3], 101); // the two 5s, in either order

    // A second run only runs what was registered since.
    RegisterRuntimeInitializeAndCleanup late(Init<-10>, Cleanup<-10>, -10);
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    ASSERT_EQ(gInitialized.size(), 5u);
    EXPECT_EQ(gInitialized[4], -10);
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    EXPECT_EQ(gInitialized.size(), 5u);

    RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
    ASSERT_EQ(gCleaned.size(), 5u);
    EXPECT_EQ(gCleaned[0] + gCleaned[1], 101);
    EXPECT_EQ(gCleaned[2], 0);
    EXPECT_EQ(gCleaned[3], -1);
    // Cleanup follows the order number and not the time of initialization: -10 was initialized
    // last and is still cleaned up last.
    EXPECT_EQ(gCleaned[4], -10);
}

// Sends log text to stderr, where EXPECT_DEATH looks for the expected message.
bool InitConsoleToStderr(LogType, const char* format, va_list args)
{
    vfprintf(stderr, format, args);
    return false;
}

TEST(RuntimeInitializeDeathTest, HundredAndFirstRegistrationStopsTheProgram)
{
    // The block runs in a child process, so neither the handler nor the entries reach the other
    // tests. The loop includes kMaxEntries itself and so makes one registration more than fit.
    EXPECT_DEATH(
        {
            SetLogEntryHandler(InitConsoleToStderr);
            for (int i = 0; i <= RegisterRuntimeInitializeAndCleanup::kMaxEntries; ++i)
                RegisterRuntimeInitializeAndCleanup entry(nullptr, nullptr, i);
        },
        "Too many runtime initialize");
}
}
