/*
 * Runs made-up command lines through SetupArgv and checks switch lookup, the values after a switch
 * and the human-control answer, then checks that text set in the copy buffer reads back. The
 * arguments are shared state, so the first test ends by setting an empty list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/CopyPasteBuffer.h"

namespace
{
struct SwitchCase
{
    // Needs at least two entries, because the scoped trace reads argv[1].
    std::vector<const char*> argv;
    const char* name;
    std::vector<std::string> values;
    bool present;
    bool human;
};

std::vector<std::string> AsStrings(const std::vector<KorvaStr>& values)
{
    return std::vector<std::string>(values.begin(), values.end());
}
}

TEST(CommandLineTest, SwitchesAndValues)
{
    // Values stop at the next switch, so "-level 3 7 -x" gives 3 and 7. A repeated switch keeps
    // its first values, and "-batchmodeX" must not match "batchmode".
    const SwitchCase cases[] = {
        {{"app", "-BatchMode"}, "batchmode", {}, true, false},
        {{"app", "-automated"}, "AUTOMATED", {}, true, false},
        {{"app", "-level", "3", "7", "-x"}, "level", {"3", "7"}, true, true},
        {{"app", "-LEVEL", "3", "7"}, "level", {"3", "7"}, true, true},
        {{"app", "-level", "-x"}, "level", {}, true, true},
        {{"app", "-level", "1", "-level", "2"}, "level", {"1"}, true, true},
        {{"app", "level", "1"}, "level", {}, false, true},
        {{"app", "-x"}, "level", {}, false, true},
        {{"app", "-batchmodeX"}, "batchmode", {}, false, true},
    };
    for (const SwitchCase& c : cases)
    {
        // GetArgv must return this very pointer, so the copy has to live until the iteration's
        // last query.
        std::vector<const char*> argv = c.argv;
        SetupArgv((int)argv.size(), argv.data());
        SCOPED_TRACE(std::string(c.argv[1]) + " / " + c.name);
        EXPECT_EQ(GetArgc(), (int)argv.size());
        EXPECT_EQ(GetArgv(), argv.data());
        EXPECT_EQ(HasARGV(c.name), c.present);
        EXPECT_EQ(AsStrings(GetValuesForARGV(c.name)), c.values);
        EXPECT_EQ(std::string(GetFirstValueForARGV(c.name)), c.values.empty() ? "" : c.values[0]);
        EXPECT_EQ(IsHumanControllingUs(), c.human);
    }
    // The last iteration's vector is gone by now; an empty list replaces the pointer to it.
    SetupArgv(0, nullptr);
    EXPECT_FALSE(HasARGV("level"));
    EXPECT_TRUE(GetValuesForARGV("level").empty());
    EXPECT_TRUE(IsHumanControllingUs());
}

TEST(CommandLineTest, CopyBufferRoundTrip)
{
    EXPECT_EQ(std::string(GetCopyBuffer()), "");
    SetCopyBuffer("copied text");
    EXPECT_EQ(std::string(GetCopyBuffer()), "copied text");
    SetCopyBuffer("");
    EXPECT_EQ(std::string(GetCopyBuffer()), "");
}
