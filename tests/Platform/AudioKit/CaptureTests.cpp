// A loopback capture paced by the caller's clock: each update renders the whole blocks the clock reached since
// init, a sound started between updates enters at the next block, and the recording holds exactly what was
// rendered, with nothing in it that differs between equal runs. Also the order of the device list.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/AudioKit/KitInternal.h"
#include "KitTestSupport.h"

using namespace kittest;

namespace
{
double gNow = 0.0;
double Now()
{
    return gNow;
}

std::string RecordingPath(const char* name)
{
    mkdir(AUDIO_CAPTURE_FILES, 0755);
    return std::string(AUDIO_CAPTURE_FILES) + "/" + name;
}

uint64_t Clock(FMOD::System* system)
{
    unsigned int hi = 0, lo = 0;
    system->getDSPClock(&hi, &lo);
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

std::vector<float> Decode(const std::string& path, int* channels)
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
} // namespace

TEST(AudioCapture, UpdatesRenderTheBlocksTheClockReached)
{
    const std::string path = RecordingPath("paced.wav");
    std::remove(path.c_str());
    // What a recording program sets before the kit starts: every later system records and is paced.
    gNow = 100.0;
    ASSERT_EQ(FMOD_OK, FMOD_Korva_SetDefaultCapture(path.c_str(), Now));
    FMOD::System* system = nullptr;
    ASSERT_EQ(FMOD_OK, FMOD_System_Create(&system));
    ASSERT_EQ(FMOD_OK, FMOD_Korva_SetDefaultCapture(nullptr, nullptr));
    ASSERT_EQ(FMOD_OK, system->setOutput(FMOD_OUTPUTTYPE_LOOPBACK));
    ASSERT_EQ(FMOD_OK, system->init(32, FMOD_INIT_NORMAL, nullptr));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, system->setCaptureClock(nullptr)) << "only before init";

    // The clock counts from init; a block is rendered only once the clock passed its end.
    struct Step
    {
        double now;
        uint64_t frames;
    };
    const Step steps[] = {{100.0, 0}, {100.02, 0}, {100.05, 2 * kBlock}, {100.05, 2 * kBlock}, {99.0, 2 * kBlock}};
    for (const Step& step : steps)
    {
        gNow = step.now;
        ASSERT_EQ(FMOD_OK, system->update());
        EXPECT_EQ(step.frames, Clock(system)) << step.now;
    }

    // A constant sound started now is heard from the next block on.
    PcmSource source;
    source.samples.assign(kRate, 0.5f);
    FMOD_CREATESOUNDEXINFO ex = PcmSoundInfo(source);
    FMOD::Sound* sound = nullptr;
    ASSERT_EQ(FMOD_OK, system->createSound(nullptr, FMOD_OPENUSER | FMOD_CREATESAMPLE, &ex, &sound));
    FMOD::Channel* channel = nullptr;
    ASSERT_EQ(FMOD_OK, system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel));
    gNow = 101.0;
    ASSERT_EQ(FMOD_OK, system->update());
    EXPECT_EQ(46u * kBlock, Clock(system)) << "48000 frames due: 46 whole blocks";
    sound->release();
    system->release();

    int channels = 0;
    const std::vector<float> written = Decode(path, &channels);
    ASSERT_EQ(2, channels);
    ASSERT_EQ(46u * kBlock * 2, written.size());
    std::vector<float> before(written.begin(), written.begin() + 2 * kBlock * 2);
    std::vector<float> after(written.begin() + 2 * kBlock * 2, written.end());
    EXPECT_EQ(0.0f, Peak(before, 2, 0));
    EXPECT_GT(Rms(after, 2, 0), 0.2);
    EXPECT_GT(Rms(after, 2, 1), 0.2);

    // No chunk that stamps the time of writing.
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::string::npos, bytes.find("PEAK"));
}

TEST(AudioCapture, LoopbackWithoutAClockRendersOnlyWhenAsked)
{
    gNow = 0.0;
    FMOD::System* system = nullptr;
    ASSERT_EQ(FMOD_OK, FMOD_System_Create(&system));
    ASSERT_EQ(FMOD_OK, system->setOutput(FMOD_OUTPUTTYPE_LOOPBACK));
    ASSERT_EQ(FMOD_OK, system->init(32, FMOD_INIT_NORMAL, nullptr));
    gNow = 10.0;
    ASSERT_EQ(FMOD_OK, system->update());
    EXPECT_EQ(0u, Clock(system));
    ASSERT_EQ(FMOD_OK, system->renderManual(3, nullptr));
    EXPECT_EQ(3u * kBlock, Clock(system));
    system->release();

    // A path longer than the kit keeps is refused, and the default stays unset.
    const std::string tooLong(600, 'a');
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, FMOD_Korva_SetDefaultCapture(tooLong.c_str(), Now));
}

TEST(AudioDevices, OpenALsDefaultDeviceIsListedFirst)
{
    struct Case
    {
        std::string list; // names each ended by a zero
        const char* defaultName;
        std::string expected;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"Speakers\0Headphones\0HDMI\0"s, "Headphones", "Headphones\0Speakers\0HDMI\0"s},
        {"Speakers\0Headphones\0"s, "Speakers", "Speakers\0Headphones\0"s},
        {"Speakers\0Headphones\0"s, "Elsewhere", "Speakers\0Headphones\0"s},
        {"Speakers\0Headphones\0"s, nullptr, "Speakers\0Headphones\0"s},
        {""s, "Speakers", ""s},
    };
    for (const Case& c : cases)
    {
        const std::string list = c.list + '\0';
        EXPECT_EQ(c.expected + '\0', audiokit::DefaultDeviceFirst(list.c_str(), c.defaultName))
            << (c.defaultName ? c.defaultName : "(none)");
    }
    EXPECT_EQ(std::string(1, '\0'), audiokit::DefaultDeviceFirst(nullptr, "Speakers"));
}
