// The runner over the loader fixture's data folder with level loads queued: start-up, the first level, level 1 loaded
// singly and synchronously, then additively and asynchronously, clean-up. Each load's report tells what is loaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Tools/EngineRunner/RunnerTestSupport.h"

namespace
{
using runnertest::RunResult;

// One report: its title line and its "key: value" lines.
struct LoadReport
{
    std::string title;
    std::map<std::string, std::string> values;
};

std::vector<LoadReport> ParseReports(const std::string& output)
{
    std::vector<LoadReport> reports;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.rfind("loaded level ", 0) == 0)
        {
            reports.push_back(LoadReport{line, {}});
            continue;
        }
        const size_t colon = line.find(": ");
        if (reports.empty() || line.rfind("  ", 0) != 0 || colon == std::string::npos)
            continue;
        reports.back().values[line.substr(2, colon - 2)] = line.substr(colon + 2);
    }
    return reports;
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class SceneLoadRunTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Root = runnertest::MakeTemporaryRoot("korva_scene_run_");
        ASSERT_FALSE(m_Root.empty());
    }

    void TearDown() override
    {
        runnertest::RemoveTemporaryRoot(m_Root);
    }

    // The program over the fixture data folder; the user data folder (where clean-up saves the preferences) is a
    // temporary one.
    RunResult Run(const std::string& arguments)
    {
        const std::string command = "XDG_DATA_HOME='" + m_Root + "/home' '" KORVA_ENGINE_RUN_PROGRAM "' '" KORVA_LOADER_FIXTURE_DIR
                                    "' " + arguments + " 2>&1";
        return runnertest::RunCommand(command);
    }

    std::string m_Root;
};

TEST_F(SceneLoadRunTest, FirstLevelThenASynchronousSingleLoadThenAnAsynchronousAdditiveLoadCleanUpWithoutLeaks)
{
    const RunResult result = Run("12 --load 3:1:single:sync --load 6:1:additive:async");
    ASSERT_EQ(0, result.status) << result.output;
    EXPECT_EQ(std::string::npos, result.output.find("korva_engine_run:")) << result.output;

    const std::vector<LoadReport> reports = ParseReports(result.output);
    ASSERT_EQ(3u, reports.size()) << result.output;

    EXPECT_EQ("loaded level 0 (main data)", reports[0].title);
    EXPECT_EQ("Ball, Directional Light, Floor, GameController, Main Camera, Tile, Tile, Tile, Tile, Trail",
              reports[0].values.at("game objects"));
    EXPECT_EQ("RenderSettings, HaloManager, LightmapSettings", reports[0].values.at("level managers"));
    EXPECT_EQ("1", reports[0].values.at("lightmaps"));
    EXPECT_EQ("(none)", reports[0].values.at("baked lightmap indices"));
    EXPECT_EQ("Ball Skins, Strings, Tile Colours", reports[0].values.at("text assets"));

    // The first scene is gone, level 1's is loaded; the unused-asset unload queued behind the load ran in the same
    // frame and took every text asset, which nothing references.
    EXPECT_EQ("loaded level 1 (single, sync)", reports[1].title);
    EXPECT_EQ("Level, Marker", reports[1].values.at("game objects"));
    EXPECT_EQ("RenderSettings, HaloManager, LightmapSettings", reports[1].values.at("level managers"));
    EXPECT_EQ("1", reports[1].values.at("lightmaps"));
    EXPECT_EQ("Marker 0", reports[1].values.at("baked lightmap indices"));
    EXPECT_EQ("(none)", reports[1].values.at("text assets"));

    // Level 1 again, beside itself, with the assets its preload data lists read again from their file. Its
    // lightmap is appended to the current settings, which stay the manager, and the added renderer's baked index
    // moves past the current lightmaps.
    EXPECT_EQ("loaded level 1 (additive, async)", reports[2].title);
    EXPECT_EQ("Level, Level, Marker, Marker", reports[2].values.at("game objects"));
    EXPECT_EQ("RenderSettings, HaloManager, LightmapSettings", reports[2].values.at("level managers"));
    EXPECT_EQ("2", reports[2].values.at("lightmaps"));
    EXPECT_EQ("Marker 0, Marker 1", reports[2].values.at("baked lightmap indices"));
    EXPECT_EQ("Second Layout, Second Strings", reports[2].values.at("text assets"));

    // Only the single load unloads a scene.
    EXPECT_EQ(1u, CountOf(result.output, "UnloadTime: ")) << result.output;
}

// An additive load joins the first scene; a single load after it unloads both, the added objects too.
TEST_F(SceneLoadRunTest, AnAdditiveLoadJoinsTheFirstSceneAndASingleLoadReplacesBoth)
{
    const RunResult result = Run("6 --load 1:1:additive --load 3:1:single:async");
    ASSERT_EQ(0, result.status) << result.output;
    const std::vector<LoadReport> reports = ParseReports(result.output);
    ASSERT_EQ(3u, reports.size()) << result.output;
    EXPECT_EQ("loaded level 1 (additive, sync)", reports[1].title);
    EXPECT_EQ("Ball, Directional Light, Floor, GameController, Level, Main Camera, Marker, Tile, Tile, Tile, Tile, "
              "Trail",
              reports[1].values.at("game objects"));
    EXPECT_EQ("Ball Skins, Second Layout, Second Strings, Strings, Tile Colours", reports[1].values.at("text assets"));
    EXPECT_EQ("2", reports[1].values.at("lightmaps"));
    EXPECT_EQ("Marker 1", reports[1].values.at("baked lightmap indices"));
    EXPECT_EQ("loaded level 1 (single, async)", reports[2].title);
    EXPECT_EQ("Level, Marker", reports[2].values.at("game objects"));
    EXPECT_EQ("1", reports[2].values.at("lightmaps"));
    EXPECT_EQ("Marker 0", reports[2].values.at("baked lightmap indices"));
    EXPECT_EQ(1u, CountOf(result.output, "UnloadTime: ")) << result.output;
}

TEST_F(SceneLoadRunTest, BadLoadRequestsEndWithTheirMessage)
{
    struct Case
    {
        const char* arguments;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"5 --load 1:1", 2, "korva_engine_run: invalid level load '1:1'"},
        {"5 --load 1:1:sideways", 2, "korva_engine_run: invalid level load '1:1:sideways'"},
        {"5 --load 1:1:single:later", 2, "korva_engine_run: invalid level load '1:1:single:later'"},
        {"5 --load x:1:single", 2, "korva_engine_run: invalid level load 'x:1:single'"},
        {"5 --load", 2, "korva_engine_run: invalid level load ''"},
        {"5 --load 1:7:single", 1, "Level '' (7) couldn't be loaded because it has not been added to the build settings."},
        {"5 --load 9:1:single", 1, "korva_engine_run: the load of level 1 at frame 9 was never queued (5 frames ran)"},
    };
    for (const Case& c : cases)
    {
        const RunResult result = Run(c.arguments);
        EXPECT_EQ(c.status, result.status) << c.arguments << "\n" << result.output;
        EXPECT_NE(std::string::npos, result.output.find(c.message)) << c.arguments << "\n" << result.output;
        // A failed load still cleans up without leaving objects behind.
        EXPECT_EQ(std::string::npos, result.output.find("after clean-up")) << c.arguments << "\n" << result.output;
    }
}
}
