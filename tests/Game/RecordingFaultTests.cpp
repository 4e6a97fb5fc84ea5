// KorvaGame --wav when the sound cannot be recorded: the run fails with a message and status 1 instead of
// leaving an empty recording behind as success; a run that records exits 0 with the sound in the file.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "GameRunSupport.h"

using namespace gamerun;

namespace
{
class RecordingFault : public testing::Test
{
protected:
    void SetUp() override
    {
        char name[] = "/tmp/korva-recording-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        m_Home = name;
        m_Script = m_Home + "/taps.txt";
        std::ofstream(m_Script) << "";
    }
    void TearDown() override { std::filesystem::remove_all(m_Home); }

    Result Run(const std::string& wav)
    {
        return RunCommand(GameCommand(KORVA_GAME_PATH, KORVA_BUILD_DIR, m_Home, m_Script, 30, " --wav '" + wav + "'"));
    }

    std::string m_Home;
    std::string m_Script;
};

const char kFailure[] = "--wav: the sound could not be recorded to";
}

TEST_F(RecordingFault, AFileThatCannotBeWrittenFailsTheRun)
{
    // The option check can open it, but no recording fits.
    const Result run = Run("/dev/full");
    EXPECT_EQ(1, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find(kFailure)) << run.output;
}

TEST_F(RecordingFault, ARecordedRunSucceedsWithTheSoundInTheFile)
{
    const std::string wav = m_Home + "/run.wav";
    const Result run = Run(wav);
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find(kFailure));
    SF_INFO info = {};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(nullptr, file);
    // 30 frames of the 60-per-second virtual clock: about half a second, in whole blocks.
    EXPECT_GT(info.frames, info.samplerate / 4);
    sf_close(file);
}
