// The "-random-seed N" switch of the command line: the script random generator starts from N, so runs repeat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "Runtime/Math/Random.h"
#include "Runtime/Utilities/Argv.h"

namespace
{
struct RandomSeedSwitchTest : testing::Test
{
    // The command line is shared by the whole process, so it is emptied even when a test stops
    // early.
    void TearDown() override { SetupArgv(0, nullptr); }
};

TEST_F(RandomSeedSwitchTest, AWholeNumberSeedsTheScriptRandomAndAnythingElseIsReported)
{
    // The generator is seeded with this before each case. A case that expects it back shows that
    // the switch left the generator alone.
    const uint32_t kUntouched = 0xDEADBEEF;
    // The switch is matched without regard to case. The accepted range ends at 4294967295, the
    // largest 32-bit value, and one more is refused instead of wrapping to 0. Signs, trailing
    // characters and a missing number are reported; a command line without the switch is not.
    const struct
    {
        std::vector<const char*> argv;
        uint32_t x;
        bool error;
    } cases[] = {
        {{"game", "-random-seed", "12345"}, 12345, false},
        {{"game", "--headless", "-RANDOM-SEED", "0", "-log-texts"}, 0, false},
        {{"game", "-random-seed", "4294967295"}, 4294967295u, false},
        {{"game"}, kUntouched, false},
        {{"game", "-random-seed"}, kUntouched, true},
        {{"game", "-random-seed", "-5"}, kUntouched, true},
        {{"game", "-random-seed", "12x"}, kUntouched, true},
        {{"game", "-random-seed", "+7"}, kUntouched, true},
        {{"game", "-random-seed", "4294967296"}, kUntouched, true},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(entry.argv.begin(), entry.argv.end())));
        // Has to come before SetupArgv, which applies the switch; the other way round it would
        // overwrite the seed under test.
        GetScriptingRand()->SetSeed(kUntouched);
        LogCapture log;
        SetupArgv((int)entry.argv.size(), const_cast<const char**>(entry.argv.data()));
        // A generator built from the expected seed supplies all four state words, so the test need
        // not know how they are derived from it.
        Rand expected(entry.x);
        const Rand& rand = *GetScriptingRand();
        EXPECT_EQ(expected.x, rand.x);
        EXPECT_EQ(expected.y, rand.y);
        EXPECT_EQ(expected.z, rand.z);
        EXPECT_EQ(expected.w, rand.w);
        EXPECT_EQ(entry.error, log.HasError("-random-seed takes a whole number from 0 to 4294967295"));
        SetupArgv(0, nullptr);
    }
}

TEST_F(RandomSeedSwitchTest, EqualSeedsGiveEqualSequences)
{
    const char* argv[] = {"game", "-random-seed", "77"};
    std::vector<uint32_t> runs[2];
    for (std::vector<uint32_t>& run : runs)
    {
        // Moves the generator off the previous run's state, so the two runs can only agree if the
        // switch reseeds it.
        GetScriptingRand()->SetSeed(1);
        SetupArgv(3, argv);
        for (int i = 0; i < 8; ++i)
            run.push_back(GetScriptingRand()->Get());
    }
    EXPECT_EQ(runs[0], runs[1]);
    Rand other(78);
    // Guards against a generator that ignores its seed, which would pass the comparison above.
    EXPECT_NE(runs[0][0], other.Get());
}
}
