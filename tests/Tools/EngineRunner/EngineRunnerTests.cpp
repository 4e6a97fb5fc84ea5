// The runner over main data variants written with the data builder's library: one settings manager left out, a
// duplicated global manager, no main data at all. The game's own data folder is run by a CTest command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"

#include "Tools/EngineRunner/RunnerTestSupport.h"

namespace
{
using runnertest::RunResult;

class EngineRunnerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Root = runnertest::MakeTemporaryRoot("korva_runner_");
        ASSERT_FALSE(m_Root.empty());
        m_DataFolder = m_Root + "/App/Data";
        std::filesystem::create_directories(m_DataFolder);
        InitializeDataBuilderRuntime();
    }

    void TearDown() override
    {
        runnertest::RemoveTemporaryRoot(m_Root);
    }

    // "mainData" with every registered global manager except `leftOut`, `duplicated` twice.
    void WriteMainData(int leftOut, int duplicated)
    {
        DataBuilder builder;
        BuiltFile& mainData = builder.AddFile(kMainDataFileName);
        for (int slot = 0; slot < ManagerContext::kGlobalManagerCount; ++slot)
        {
            const int classID = Object::StringToClassID(ManagerContext::GetSlotClassName(slot));
            const Object::RTTI* rtti = classID >= 0 ? Object::ClassIDToRTTI(classID) : nullptr;
            if (rtti == nullptr || rtti->factory == nullptr || rtti->isAbstract || classID == leftOut)
                continue;
            for (int copy = 0; copy < (classID == duplicated ? 2 : 1); ++copy)
                ASSERT_NE(nullptr, mainData.Produce(classID)) << classID;
        }
        ASSERT_TRUE(builder.WriteFiles(m_DataFolder));
        builder.DestroyObjects();
    }

    RunResult Run(const std::string& dataFolder, int frames)
    {
        const std::string command = "XDG_DATA_HOME='" + m_Root + "/home' '" KORVA_ENGINE_RUN_PROGRAM "' '" +
                                    dataFolder + "' " + std::to_string(frames) + " 2>&1";
        return runnertest::RunCommand(command);
    }

    std::string m_Root;
    std::string m_DataFolder;
};

TEST_F(EngineRunnerTest, StartFailuresEndWithTheirMessageAndStatusOne)
{
    struct Case
    {
        int leftOut;
        const char* message;
    };
    const Case cases[] = {
        {ClassID(InputManager), "PlayerInitEngineNoGraphics settings: Could..... not preload global game manager #1   i=1\n"},
        {ClassID(RuntimeInitializeOnLoadManager),
         "PlayerInitEngineNoGraphics settings: Could..... not preload global game manager #17   i=5\n"},
    };
    for (const Case& c : cases)
    {
        WriteMainData(c.leftOut, -1);
        const RunResult result = Run(m_DataFolder, 5);
        EXPECT_EQ(1, result.status) << c.message;
        EXPECT_NE(std::string::npos, result.output.find(c.message)) << result.output;
    }
}

// Start-up takes one manager per class from the file's table; only the loaded managers are counted, so a second
// stored copy is not an error until the scene's objects are loaded.
TEST_F(EngineRunnerTest, ADuplicatedGlobalManagerInTheFileStillStarts)
{
    WriteMainData(-1, ClassID(TimeManager));
    const RunResult result = Run(m_DataFolder, 5);
    EXPECT_EQ(0, result.status) << result.output;
    EXPECT_EQ(std::string::npos, result.output.find("Too many instances")) << result.output;
}

TEST_F(EngineRunnerTest, AFolderWithoutMainDataQuits)
{
    const RunResult result = Run(m_DataFolder, 5);
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("No mainData file was found, quitting player!\n", result.output);
}
}
