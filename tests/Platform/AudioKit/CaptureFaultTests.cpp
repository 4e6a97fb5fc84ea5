// The recording of a loopback capture across restarts of the kit and when it cannot start: a system made after an
// earlier one released appends to what that one recorded (at another rate it keeps the file and reports the
// failure), and a loopback output that cannot open is reported and writes nothing. Each test runs in a process of
// its own: the recording's state is the process's.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "KitTestSupport.h"

using namespace kittest;

namespace
{
double gFaultNow = 0.0;
double FaultNow()
{
    return gFaultNow;
}

std::string FaultRecordingPath(const char* name)
{
    mkdir(AUDIO_CAPTURE_FILES, 0755);
    const std::string path = std::string(AUDIO_CAPTURE_FILES) + "/" + name;
    std::remove(path.c_str());
    return path;
}

std::vector<float> DecodeRecording(const std::string& path, int* channels)
{
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<float> samples(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    *channels = info.channels;
    return samples;
}

// A recording system at the rate, started at the current time; null when init fails.
FMOD::System* StartRecording(int rate, FMOD_SPEAKERMODE mode = FMOD_SPEAKERMODE_STEREO)
{
    FMOD::System* system = nullptr;
    EXPECT_EQ(FMOD_OK, FMOD_System_Create(&system));
    EXPECT_EQ(FMOD_OK, system->setOutput(FMOD_OUTPUTTYPE_LOOPBACK));
    EXPECT_EQ(FMOD_OK, system->setSpeakerMode(mode));
    EXPECT_EQ(FMOD_OK, system->setSoftwareFormat(rate, FMOD_SOUND_FORMAT_PCMFLOAT, 0, 0, FMOD_DSP_RESAMPLER_LINEAR));
    if (system->init(32, FMOD_INIT_NORMAL, nullptr) != FMOD_OK)
    {
        system->release();
        return nullptr;
    }
    return system;
}

// Plays a constant 0.5 for a second.
FMOD::Sound* PlayTone(FMOD::System* system, PcmSource& source)
{
    source.samples.assign(kRate, 0.5f);
    FMOD_CREATESOUNDEXINFO ex = PcmSoundInfo(source);
    FMOD::Sound* sound = nullptr;
    EXPECT_EQ(FMOD_OK, system->createSound(nullptr, FMOD_OPENUSER | FMOD_CREATESAMPLE, &ex, &sound));
    FMOD::Channel* channel = nullptr;
    EXPECT_EQ(FMOD_OK, system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel));
    return sound;
}

// Advances the clock by whole blocks and lets the system render them.
void RenderBlocks(FMOD::System* system, int blocks)
{
    gFaultNow += (double)blocks * kBlock / kRate + 1e-6;
    ASSERT_EQ(FMOD_OK, system->update());
}

struct Status
{
    bool recorded = false;
    bool failed = false;
};
Status CaptureStatus()
{
    Status status;
    EXPECT_EQ(FMOD_OK, FMOD_Korva_GetCaptureStatus(&status.recorded, &status.failed));
    return status;
}
}

TEST(AudioCaptureFaults, ARestartOfTheKitAppendsToTheRecording)
{
    const std::string path = FaultRecordingPath("restart.wav");
    gFaultNow = 50.0;
    ASSERT_EQ(FMOD_OK, FMOD_Korva_SetDefaultCapture(path.c_str(), FaultNow));

    FMOD::System* system = StartRecording(kRate);
    ASSERT_NE(nullptr, system);
    PcmSource source;
    FMOD::Sound* tone = PlayTone(system, source);
    RenderBlocks(system, 10);
    tone->release();

    // The engine's restart: the system closes and starts again, then records silence after the tone.
    ASSERT_EQ(FMOD_OK, system->close());
    ASSERT_EQ(FMOD_OK, system->init(32, FMOD_INIT_NORMAL, nullptr));
    RenderBlocks(system, 5);
    // A system made after this one released continues the same file.
    system->release();
    FMOD::System* next = StartRecording(kRate);
    ASSERT_NE(nullptr, next);
    RenderBlocks(next, 2);
    next->release();

    int channels = 0;
    const std::vector<float> written = DecodeRecording(path, &channels);
    ASSERT_EQ(2, channels);
    ASSERT_EQ(17u * kBlock * 2, written.size());
    const std::vector<float> toned(written.begin() + 2 * kBlock * 2, written.begin() + 10 * kBlock * 2);
    const std::vector<float> silent(written.begin() + 10 * kBlock * 2, written.end());
    EXPECT_GT(Rms(toned, 2, 0), 0.2);
    EXPECT_EQ(0.0f, Peak(silent, 2, 0));
    const Status status = CaptureStatus();
    EXPECT_TRUE(status.recorded);
    EXPECT_FALSE(status.failed);
    EXPECT_EQ(FMOD_OK, FMOD_Korva_SetDefaultCapture(nullptr, nullptr));
}

TEST(AudioCaptureFaults, ARestartAtAnotherRateKeepsWhatWasRecorded)
{
    const std::string path = FaultRecordingPath("rate.wav");
    gFaultNow = 50.0;
    ASSERT_EQ(FMOD_OK, FMOD_Korva_SetDefaultCapture(path.c_str(), FaultNow));
    FMOD::System* first = StartRecording(kRate);
    ASSERT_NE(nullptr, first);
    RenderBlocks(first, 4);
    first->release();

    // The second system plays, but the file cannot take another rate: it stays as it was.
    FMOD::System* second = StartRecording(44100);
    ASSERT_NE(nullptr, second);
    RenderBlocks(second, 3);
    second->release();

    int channels = 0;
    EXPECT_EQ(4u * kBlock * 2, DecodeRecording(path, &channels).size());
    const Status status = CaptureStatus();
    EXPECT_TRUE(status.recorded);
    EXPECT_TRUE(status.failed);
    EXPECT_EQ(FMOD_OK, FMOD_Korva_SetDefaultCapture(nullptr, nullptr));
}

TEST(AudioCaptureFaults, ALoopbackThatCannotOpenIsReportedAndWritesNothing)
{
    // The file as the option check leaves it: created empty.
    const std::string path = FaultRecordingPath("unopened.wav");
    std::ofstream(path).close();
    ASSERT_EQ(FMOD_OK, FMOD_Korva_SetDefaultCapture(path.c_str(), FaultNow));
    EXPECT_FALSE(CaptureStatus().failed);
    // The loopback device renders no five-speaker format.
    EXPECT_EQ(nullptr, StartRecording(kRate, FMOD_SPEAKERMODE_SURROUND));
    const Status status = CaptureStatus();
    EXPECT_FALSE(status.recorded);
    EXPECT_TRUE(status.failed);
    struct stat info;
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(0, info.st_size);
    EXPECT_EQ(FMOD_OK, FMOD_Korva_SetDefaultCapture(nullptr, nullptr));
}
