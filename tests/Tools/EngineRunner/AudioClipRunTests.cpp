// The runner over a data folder whose first level's shared assets hold four clips written by the clip writer: the
// audio module is published at start-up, the clips load blocking from the resource file beside the assets, the
// player loop drives the audio updates over the frames (a clip loaded in the background finishes loading), and the
// clean-up leaves nothing of the kit and no module behind, with nothing logged by audio.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "Runtime/Audio/AudioClip.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Misc/PreloadData.h"
#include "Tools/DataBuilder/ClipWriter.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/LoaderFixture.h"

#include "Tools/EngineRunner/RunnerTestSupport.h"

namespace
{
const GeneratedSound kFixtureSounds[] = {
    {"Tick", 1, 22050, 1102, 882.0f, 0.8f},
    {"Turn", 2, 44100, 6615, 330.0f, 0.5f},
    {"Gem", 1, 48000, 9600, 1200.0f, 0.6f},
    {"Fall", 2, 11025, 5512, 110.0f, 0.9f},
};

using runnertest::RunResult;

// The "  key: value" lines of each report, by title.
std::map<std::string, std::map<std::string, std::string> > ParseReports(const std::string& output)
{
    std::map<std::string, std::map<std::string, std::string> > reports;
    std::istringstream lines(output);
    std::string line;
    std::string title;
    while (std::getline(lines, line))
    {
        if (line.rfind("loaded level ", 0) == 0)
        {
            title = line;
            continue;
        }
        const size_t colon = line.find(": ");
        if (!title.empty() && line.rfind("  ", 0) == 0 && colon != std::string::npos)
            reports[title][line.substr(2, colon - 2)] = line.substr(colon + 2);
    }
    return reports;
}

class AudioClipRunTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Root = runnertest::MakeTemporaryRoot("korva_clip_run_");
        ASSERT_FALSE(m_Root.empty());
        m_DataFolder = m_Root + "/App/Data";
        std::filesystem::create_directories(m_DataFolder);
        InitializeDataBuilderRuntime();
    }

    void TearDown() override
    {
        runnertest::RemoveTemporaryRoot(m_Root);
    }

    // The loader fixture's data with the fixture clips (and one more that loads in the background) in level 0's shared assets.
    void WriteData()
    {
        DataBuilder builder;
        ASSERT_TRUE(BuildLoaderFixtureData(builder));
        BuiltFile* shared = builder.FindFile("sharedassets0.assets");
        ASSERT_NE(nullptr, shared);
        ClipWriter clips("sharedassets0.assets.resource");
        for (const GeneratedSound& sound : kFixtureSounds)
            ASSERT_NE(nullptr, clips.AddClip(*shared, sound));
        AudioClip* background = clips.AddClip(*shared, {"Music", 2, 22050, 22050, 220.0f, 0.3f});
        ASSERT_NE(nullptr, background);
        background->SetLoadInBackground(true);
        PreloadData* preload = nullptr;
        for (const WrittenObject& written : shared->GetObjects())
            if (written.object->GetClassID() == ClassID(PreloadData))
                preload = static_cast<PreloadData*>(written.object);
        ASSERT_NE(nullptr, preload);
        BuildPreloadData(*shared, *preload);
        ASSERT_TRUE(builder.WriteFiles(m_DataFolder));
        ASSERT_TRUE(clips.Write(m_DataFolder + "/" + clips.GetResourceName()));
        builder.DestroyObjects();
    }

    RunResult Run(const std::string& arguments)
    {
        const std::string command = "XDG_DATA_HOME='" + m_Root + "/home' '" KORVA_ENGINE_RUN_PROGRAM "' '" +
                                    m_DataFolder + "' " + arguments + " 2>&1";
        return runnertest::RunCommand(command);
    }

    std::string m_Root;
    std::string m_DataFolder;
};

TEST_F(AudioClipRunTest, SixtyFramesOverClipsInALevelsSharedAssets)
{
    WriteData();
    // Level 1 joins at frame 50, so that a second report shows the clips after the frames ran.
    const RunResult result = Run("60 --load 50:1:additive");
    ASSERT_EQ(0, result.status) << result.output;
    const auto reports = ParseReports(result.output);
    ASSERT_EQ(1u, reports.count("loaded level 0 (main data)")) << result.output;
    ASSERT_EQ(1u, reports.count("loaded level 1 (additive, sync)")) << result.output;
    // Blocking clips are loaded when the level is; the background one only once the player loop's audio updates
    // polled it.
    EXPECT_EQ("Fall (3), Gem (3), Music (1), Tick (3), Turn (3)",
              reports.at("loaded level 0 (main data)").at("audio clips"));
    EXPECT_EQ("Fall (3), Gem (3), Music (3), Tick (3), Turn (3)",
              reports.at("loaded level 1 (additive, sync)").at("audio clips"));
    // Nothing of audio in the output: no kit error, no clip message, nothing left after clean-up.
    for (const char* text : {"FMOD", "korva_engine_run:", "Error", "background loading", "Stuck in loop"})
        EXPECT_EQ(std::string::npos, result.output.find(text)) << text << "\n" << result.output;
}
}
