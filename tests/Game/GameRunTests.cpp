// The whole game over the built data, twice in turn in separate processes sharing one home: a first run with a
// start tap, taps at the seeded path's turns up to the first gem and then none until the ball falls off; a second
// run that shows the first one's counters and ends without a turn.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "CryptoPrefsTestSupport.h"
#include "GameRunSupport.h"
#include "Platform/Foundation/NSUserDefaults.h"

using namespace gamerun;

namespace
{
// The key settings text of the build's settings asset "Settings/CryptoPlayerPrefs", read from the written
// resources file: the asset's name, then its text, each a 32-bit length and the bytes, the name padded to 4 bytes.
std::string BuiltKeySettings(const std::string& resourcesFile)
{
    std::ifstream in(resourcesFile, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = "CryptoPlayerPrefs";
    const std::string prefix = std::string("\x11\0\0\0", 4) + name;
    const size_t at = bytes.find(prefix);
    if (at == std::string::npos)
        return std::string();
    const size_t text = at + ((4 + name.size() + 3) & ~size_t(3));
    if (text + 4 > bytes.size())
        return std::string();
    const uint32_t length = (uint8_t)bytes[text] | (uint8_t)bytes[text + 1] << 8 | (uint8_t)bytes[text + 2] << 16 |
                            (uint32_t)(uint8_t)bytes[text + 3] << 24;
    if (text + 4 + length > bytes.size())
        return std::string();
    return bytes.substr(text + 4, length);
}

// The encrypted preferences store of this process reads the runs' preferences file.
class GameRun : public CryptoPrefsTest
{
protected:
    void SetUp() override
    {
        CryptoPrefsTest::SetUp();
        char name[] = "/tmp/korva_game_run_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        m_Home = name;
    }
    void TearDown() override
    {
        std::filesystem::remove_all(m_Home);
        CryptoPrefsTest::TearDown();
    }

    // The int the store keeps under the key in the runs' preferences file, read with the given key settings;
    // `fallback` when it is missing or cannot be read.
    int32_t StoredInt(const std::string& keySettings, const char* key, int32_t fallback)
    {
        std::string file;
        for (const auto& entry : std::filesystem::directory_iterator(m_Home + "/data/KorvaGame"))
            file = entry.path().string();
        s_Settings = keySettings.c_str();
        Game::CryptoPlayerPrefs::ResetForTests();
        NSUserDefaults::setStandardStorePath(file);
        const int32_t value = Game::CryptoPlayerPrefs::GetInt(S(key), fallback);
        NSUserDefaults::setStandardStorePath(m_Folder + "/UserDefaults.json");
        s_Settings = kSettings;
        Game::CryptoPlayerPrefs::ResetForTests();
        return value;
    }

    Result Run(const std::string& script, int frames)
    {
        const std::string scriptPath = m_Home + "/taps.txt";
        std::ofstream(scriptPath) << script;
        // Only the log is read: the frames are drawn at a pixel a point, a quarter of the pixels to fill.
        return RunCommand(GameCommand(KORVA_GAME_PATH, KORVA_BUILD_DIR, m_Home, scriptPath, frames, " --scale 1"));
    }

    std::string m_Home;
};
}

TEST_F(GameRun, TwoRunsInTurn)
{
    const std::vector<Step> path = SeededPath(kSeed);
    std::vector<int> scores;
    double lastTap = 0;
    const std::string script = FirstRunScript(path, scores, lastTap);
    // Enough frames for the fall after the last turn, the game-over sequence and a margin.
    const int frames = (int)((lastTap + 6.0) * 60.0);

    const Result first = Run(script, frames);
    ASSERT_EQ(0, first.status) << first.output;
    EXPECT_EQ(std::vector<std::string>(), Problems(first.output));
    const auto texts = Texts(first.output);
    const std::vector<std::string> score = TextsOf(texts, "Score");
    ASSERT_FALSE(score.empty()) << first.output;
    std::vector<std::string> expected = {"0"};
    for (int s : scores)
        expected.push_back(std::to_string(s));
    expected.push_back(std::to_string(scores.back() + 2));
    EXPECT_EQ(expected, score) << first.output;
    const std::vector<std::string> gameOverScore = TextsOf(texts, "ScoreValue");
    ASSERT_FALSE(gameOverScore.empty()) << first.output;
    EXPECT_EQ(expected.back(), gameOverScore.back());
    // The new best and the gem reach the game-over screen and the menu's gem count.
    ASSERT_FALSE(TextsOf(texts, "BestValue").empty());
    EXPECT_EQ(expected.back(), TextsOf(texts, "BestValue").back());
    EXPECT_EQ("1", TextsOf(texts, "GemCount").back());

    // Besides the language keys, only digests with Base64 values.
    const std::string prefs = m_Home + "/data/KorvaGame";
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(prefs))
    {
        std::ifstream in(entry.path());
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::regex pair("\"([^\"]*)\"\\s*:\\s*\"?([^\",}]*)\"?");
        for (std::sregex_iterator it(content.begin(), content.end(), pair), end; it != end; ++it)
        {
            const std::string key = (*it)[1], value = (*it)[2];
            if (key == "Tavrel_lastLanguage" || key == "LanguageCode")
                continue;
            found = true;
            EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{32}"))) << key;
            EXPECT_TRUE(std::regex_match(value, std::regex("[A-Za-z0-9+/]+=*"))) << key << " " << value;
        }
    }
    EXPECT_TRUE(found);

    // Run 2: the menu shows run 1's counters; a run without turns scores 0.
    std::ostringstream second;
    second << kStartTap << " began 0 " << kTapPoint << "\n" << kStartTap + kTapLength << " ended 0 " << kTapPoint << "\n";
    const Result again = Run(second.str(), (int)((kStartTap + 6.0) * 60.0));
    ASSERT_EQ(0, again.status) << again.output;
    EXPECT_EQ(std::vector<std::string>(), Problems(again.output));
    const auto texts2 = Texts(again.output);
    const std::vector<std::string> played = TextsOf(texts2, "GamesPlayed");
    ASSERT_FALSE(played.empty()) << again.output;
    EXPECT_EQ("Games played: 1", played.front());
    EXPECT_EQ("Games played: 2", played.back());
    const std::vector<std::string> best = TextsOf(texts2, "BestScore");
    ASSERT_FALSE(best.empty());
    EXPECT_EQ("Best score: " + expected.back(), best.front());
    EXPECT_EQ("Best score: " + expected.back(), best.back());
    EXPECT_EQ("0", TextsOf(texts2, "ScoreValue").back());

    // The store decodes the file with the key settings of the build's settings asset: two games, run 1's best
    // and its gem.
    const std::string keySettings = BuiltKeySettings(KORVA_BUILD_DIR "/Data/resources.assets");
    ASSERT_FALSE(keySettings.empty());
    EXPECT_EQ(2, StoredInt(keySettings, "GamesPlayed", -1));
    EXPECT_EQ(std::stoi(expected.back()), StoredInt(keySettings, "BestScore", -1));
    EXPECT_EQ(1, StoredInt(keySettings, "Gems", -1));
    // Other key settings do not read it.
    EXPECT_EQ(-1, StoredInt(kSettings, "GamesPlayed", -1));

    // Equal inputs give equal logs: run 1 once more from an empty home.
    std::filesystem::remove_all(m_Home + "/data");
    const Result repeat = Run(script, frames);
    ASSERT_EQ(0, repeat.status);
    EXPECT_EQ(texts, Texts(repeat.output));
}
