// The game program without a display records its sound with --wav: over a data folder whose scene plays a short
// clip on awake, the WAV holds the clip's energy where it plays and silence after it, equal runs write equal bytes,
// and a file that cannot be written stops the program before it starts, with exit status 1. The recording stays
// in the test's output folder for a person to listen to.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Camera/Camera.h"
#include "Tools/DataBuilder/ClipWriter.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"

namespace
{
const int kRate = 48000;
// A quarter of a second of 440 Hz at half level.
const GeneratedSound kChime = {"Chime", 1, kRate, kRate / 4, 440.0f, 0.5f};
const int kFrames = 60;

struct RunResult
{
    int status = -1;
    std::string output;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class GameRecording : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/korva-recording-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Root = pattern;
        m_Bundle = m_Root + "/App";
        std::filesystem::create_directories(m_Bundle + "/Data");
    }

    void TearDown() override
    {
        std::error_code error;
        std::filesystem::remove_all(m_Root, error);
    }

    // A camera that listens and, beside it, a source that plays the chime on awake.
    void WriteData()
    {
        InitializeDataBuilderRuntime();
        DataBuilder builder;
        BuiltFile& mainData = builder.AddFile(kMainDataFileName);
        BuildGlobalManagers(mainData);
        BuildLevelManagers(mainData, 0);
        ClipWriter clips("chime.resource");
        AudioClip* clip = clips.AddClip(mainData, kChime);
        ASSERT_NE(nullptr, clip);

        Korva::GameObject& listenerObject = BuildGameObject(mainData, "Camera", nullptr, Vector3f(0, 1, -10));
        Camera& camera = *mainData.Produce<Camera>();
        Korva::GameObject::AddComponentInternal(listenerObject, camera);
        Korva::GameObject::AddComponentInternal(listenerObject, *mainData.Produce<AudioListener>());

        Korva::GameObject& speaker = BuildGameObject(mainData, "Speaker", nullptr, Vector3f(0, 1, -10));
        AudioSource& source = *mainData.Produce<AudioSource>();
        source.SetAudioClip(clip);
        source.SetPlayOnAwake(true);
        Korva::GameObject::AddComponentInternal(speaker, source);

        ASSERT_TRUE(builder.WriteFiles(m_Bundle + "/Data"));
        ASSERT_TRUE(clips.Write(m_Bundle + "/Data/" + clips.GetResourceName()));
        builder.DestroyObjects();
    }

    RunResult RunGame(const std::string& arguments)
    {
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME='" + m_Root + "/home' '" +
                                    KORVA_GAME_PATH + "' --bundle '" + m_Bundle + "' " + arguments + " 2>&1";
        RunResult run;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return run;
        char buffer[4096];
        size_t read = 0;
        while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            run.output.append(buffer, read);
        const int status = pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    std::string m_Root;
    std::string m_Bundle;
};

double Rms(const std::vector<float>& samples, int channels, int channel, size_t first, size_t end)
{
    double sum = 0.0;
    for (size_t frame = first; frame < end; ++frame)
        sum += double(samples[frame * channels + channel]) * samples[frame * channels + channel];
    return end > first ? std::sqrt(sum / double(end - first)) : 0.0;
}
}

TEST_F(GameRecording, TheWavHoldsTheClipWhereItPlaysAndRepeatsExactly)
{
    WriteData();
    const std::string output = KORVA_TEST_OUTPUT_DIR;
    std::error_code error;
    std::filesystem::remove_all(output, error);
    std::filesystem::create_directories(output);
    const std::string first = output + "/chime.wav";
    const std::string second = m_Root + "/again.wav";
    const std::string frames = " --frames " + std::to_string(kFrames) + " --wav ";
    const RunResult run = RunGame(frames + "'" + first + "'");
    ASSERT_EQ(0, run.status) << run.output;
    ASSERT_EQ(0, RunGame(frames + "'" + second + "'").status);

    SF_INFO info = {};
    SNDFILE* file = sf_open(first.c_str(), SFM_READ, &info);
    ASSERT_NE(nullptr, file) << run.output;
    std::vector<float> samples(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    EXPECT_EQ(kRate, info.samplerate);
    ASSERT_EQ(2, info.channels);
    // The sound of the frames' time in whole mix blocks: 60 frames take at least 60 refreshes of 1/60 s.
    EXPECT_EQ(0, info.frames % 1024);
    EXPECT_GT(info.frames, kRate * kFrames / 60 - 1024);

    // Sound from the chime's first sample for the chime's length, then only silence to the end.
    size_t onset = 0;
    while (onset < size_t(info.frames) && samples[onset * 2] == 0.0f && samples[onset * 2 + 1] == 0.0f)
        ++onset;
    ASSERT_LT(onset, size_t(kRate / 10)) << "the clip plays on awake, within the first frames";
    size_t last = size_t(info.frames);
    while (last > onset && samples[(last - 1) * 2] == 0.0f && samples[(last - 1) * 2 + 1] == 0.0f)
        --last;
    EXPECT_NEAR(double(last - onset), double(kChime.frames), 64.0);
    // A centred sine of peak 0.5 (RMS 0.35, or 0.25 in each channel when spread over two): far above silence.
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_GT(Rms(samples, 2, channel, onset, onset + kChime.frames), 0.15) << channel;
    EXPECT_GT(size_t(info.frames) - last, size_t(kRate / 2)) << "half a second of silence after the chime";

    EXPECT_EQ(ReadFile(first), ReadFile(second)) << "two runs, two equal files";

    // Locked to the frames: half the frames, half the sound (to a mix block either way).
    const std::string half = m_Root + "/half.wav";
    ASSERT_EQ(0, RunGame(" --frames " + std::to_string(kFrames / 2) + " --wav '" + half + "'").status);
    SF_INFO halfInfo = {};
    SNDFILE* halfFile = sf_open(half.c_str(), SFM_READ, &halfInfo);
    ASSERT_NE(nullptr, halfFile);
    sf_close(halfFile);
    EXPECT_NEAR(double(info.frames), 2.0 * double(halfInfo.frames), 2048.0);
}

TEST_F(GameRecording, AFileThatCannotBeWrittenStopsTheRunWithStatusOne)
{
    for (const std::string& path : {m_Root + "/missing/sound.wav", m_Root})
    {
        const RunResult run = RunGame("--frames 5 --wav '" + path + "'");
        EXPECT_EQ(1, run.status) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("--wav: cannot write the file '" + path + "'")) << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("applicationDidFinishLaunching")) << run.output;
    }
}
