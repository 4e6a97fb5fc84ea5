// The runner over the game's data folder starts at the quality level saved in the preferences store, or at the
// data's current level when none is saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Tools/EngineRunner/RunnerTestSupport.h"

namespace
{
class QualityRunTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Root = runnertest::MakeTemporaryRoot("korva_quality_run_");
        ASSERT_FALSE(m_Root.empty());
    }
    void TearDown() override { runnertest::RemoveTemporaryRoot(m_Root); }

    // The preferences store the runner reads: one file per program under the user data folder.
    void SavePreferences(const std::string& json)
    {
        const std::string folder = m_Root + "/home/" + std::filesystem::path(KORVA_ENGINE_RUN_PROGRAM).filename().string();
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/UserDefaults.json") << json;
    }

    runnertest::RunResult Run()
    {
        const std::string command = "XDG_DATA_HOME='" + m_Root + "/home' '" KORVA_ENGINE_RUN_PROGRAM "' '" KORVA_DATA_DIR
                                    "' 2 2>&1";
        return runnertest::RunCommand(command);
    }

    std::string m_Root;
};

TEST_F(QualityRunTest, SavedLevelOrTheStoredCurrentOne)
{
    struct Case
    {
        const char* saved;
        const char* expected;
    };
    const Case cases[] = {
        {"{\"KorvaGraphicsQuality\": {\"type\": \"i\", \"value\": 0}}", "quality level: Fastest (master texture limit 1)\n"},
        // Above the last level: the last one.
        {"{\"KorvaGraphicsQuality\": {\"type\": \"i\", \"value\": 9}}", "quality level: Fantastic (master texture limit 0)\n"},
        {nullptr, "quality level: Fantastic (master texture limit 0)\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.saved != nullptr ? c.saved : "nothing saved");
        runnertest::RemoveTemporaryRoot(m_Root + "/home");
        if (c.saved != nullptr)
            SavePreferences(c.saved);
        const runnertest::RunResult result = Run();
        ASSERT_EQ(0, result.status) << result.output;
        EXPECT_NE(std::string::npos, result.output.find(c.expected)) << result.output;
    }
}
}
