// The command line's recording options and the headless pacing they decide: a run a person watches waits for real
// time, a run that counts frames, follows a script or records keeps the virtual clock that does not wait.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/UIKit/UIApplicationHost.h"

namespace
{
bool Parse(std::vector<std::string> words, UILaunchSettings& settings, std::string& error)
{
    words.insert(words.begin(), "KorvaGame");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    return UIParseLaunchSettings(static_cast<int>(argv.size()), argv.data(), settings, error);
}

class RecordingOptions : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/korva-recording-options-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Folder = pattern;
    }
    void TearDown() override
    {
        std::remove((m_Folder + "/sound.wav").c_str());
        std::remove((m_Folder + "/kept.wav").c_str());
        rmdir((m_Folder + "/frames").c_str());
        rmdir(m_Folder.c_str());
    }

    std::string m_Folder;
};
}

TEST_F(RecordingOptions, OnlyARunThatNeitherCountsFramesNorFollowsAScriptNorRecordsWaitsForRealTime)
{
    struct Case
    {
        std::vector<std::string> words;
        bool realTime;
    };
    const Case cases[] = {
        { {}, true },
        { { "--headless", "--size", "100x200", "-batchmode" }, true },
        { { "--frames", "5" }, false },
        { { "--touch-script", "taps.txt" }, false },
        { { "--png-dir", m_Folder + "/frames" }, false },
        { { "--wav", m_Folder + "/sound.wav" }, false },
        { { "--headless", "--wav=" + m_Folder + "/sound.wav" }, false },
    };
    for (const Case& c : cases)
    {
        UILaunchSettings settings;
        std::string error;
        ASSERT_TRUE(Parse(c.words, settings, error)) << error;
        EXPECT_EQ(c.realTime, settings.realTime) << (c.words.empty() ? "(no options)" : c.words[0]);
        EXPECT_EQ(c.realTime, UIHeadlessPacesAtRealTime(settings));
    }
    // Settings made in code (hosts started by tests) keep the clock that does not wait.
    EXPECT_FALSE(UILaunchSettings().realTime);
}

TEST_F(RecordingOptions, WavNeedsAFileItCanWrite)
{
    // A file that exists is taken as it is: the recording replaces it only once the sound starts.
    const std::string kept = m_Folder + "/kept.wav";
    std::ofstream(kept) << "old";
    UILaunchSettings settings;
    std::string error;
    ASSERT_TRUE(Parse({ "--wav", kept }, settings, error)) << error;
    EXPECT_EQ(kept, settings.wavFile);
    std::ifstream in(kept);
    std::string text;
    in >> text;
    EXPECT_EQ("old", text);

    // A new file is made at once, so that a bad place is known before the run.
    const std::string fresh = m_Folder + "/sound.wav";
    ASSERT_TRUE(Parse({ "--wav", fresh }, settings, error)) << error;
    EXPECT_EQ(0, access(fresh.c_str(), W_OK));

    struct Case
    {
        std::vector<std::string> words;
        std::string error;
    };
    const Case cases[] = {
        { { "--wav" }, "--wav needs a value" },
        { { "--wav=" }, "--wav: cannot write the file '': no file name" },
        { { "--wav", m_Folder }, "--wav: cannot write the file '" + m_Folder + "': it is a folder" },
        { { "--wav", m_Folder + "/missing/sound.wav" },
          "--wav: cannot write the file '" + m_Folder + "/missing/sound.wav': No such file or directory" },
    };
    for (const Case& c : cases)
    {
        UILaunchSettings refused;
        std::string reason;
        EXPECT_FALSE(Parse(c.words, refused, reason)) << c.error;
        EXPECT_EQ(c.error, reason);
        EXPECT_TRUE(refused.wavFile.empty());
    }
}
