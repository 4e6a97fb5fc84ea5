/*
 * Exercises loading, streaming, decoding, recording and device output of the audio kit on real
 * files and threads, while a global allocator hook counts the kit's memory by type. Tests write a
 * tone or raw samples to disk, open them through a system from MakeSystem, render blocks by hand
 * and compare the mix with known samples or another render. Loader and stream threads run beside
 * the test, so helpers poll until a sound is ready, and hold switches freeze those threads where a
 * state must be seen. The counters are shared by the whole process, so a test that leaves a system
 * unreleased upsets the zero-live checks of later ones.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "AudioFixtures.h"
#include "KitTestSupport.h"
#include "Platform/AudioKit/fmod.hpp"

using namespace kittest;
using kittest::Peak;

namespace
{
// Every kit allocation is counted by memory type, for the whole program.
std::mutex gCountLock;
std::map<FMOD_MEMORY_TYPE, long> gLive;     // live allocations by type
std::map<FMOD_MEMORY_TYPE, long> gSeen;     // allocations ever made by type
std::map<FMOD_MEMORY_TYPE, unsigned int> gLargest; // largest single allocation by type

// The lock is needed because the kit's own threads allocate too. The size is rounded up to a
// multiple of 16, which aligned_alloc expects for this alignment: 100 becomes 112.
void* F_CALLBACK CountingAlloc(unsigned int size, FMOD_MEMORY_TYPE type, const char*)
{
    std::lock_guard<std::mutex> lock(gCountLock);
    ++gLive[type];
    ++gSeen[type];
    gLargest[type] = std::max(gLargest[type], size);
    return std::aligned_alloc(16, (size + 15) / 16 * 16);
}
// Always answers null and touches no counter, so the counts cover only memory that came through
// CountingAlloc.
void* F_CALLBACK CountingRealloc(void*, unsigned int, FMOD_MEMORY_TYPE, const char*) { return nullptr; }
// The count is taken from the type given here. A free with another type than its allocation would
// leave the total right but push two types off by one in opposite directions.
void F_CALLBACK CountingFree(void* p, FMOD_MEMORY_TYPE type, const char*)
{
    std::lock_guard<std::mutex> lock(gCountLock);
    --gLive[type];
    std::free(p);
}

// Takes the lock itself, so it must not be called while gCountLock is held: std::mutex is not
// recursive.
long LiveTotal()
{
    std::lock_guard<std::mutex> lock(gCountLock);
    long total = 0;
    for (const auto& e : gLive)
        total += e.second;
    return total;
}

// Installs the counting hooks before the first test runs, so no system exists yet whose memory
// would escape the count.
class CountingEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_EQ(FMOD_OK, FMOD_Memory_Initialize(nullptr, 0, CountingAlloc, CountingRealloc, CountingFree,
                                                  FMOD_MEMORY_ALL));
    }
};
// Registered during static initialization, ahead of the test run; googletest takes ownership of
// the object and deletes it.
const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new CountingEnvironment);

std::string Dir()
{
    // The result is ignored because the directory usually exists already, and a real failure shows
    // when a file in it cannot be written.
    mkdir(AUDIO_IO_FILES, 0755);
    return AUDIO_IO_FILES;
}

// The tone is written at the output rate, so one file frame becomes one output frame and lengths
// can be compared directly.
std::string ToneFile(const char* name, unsigned int frames)
{
    const std::string path = Dir() + "/" + name;
    EXPECT_TRUE(Encode(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate, StereoTone(kRate, frames)));
    return path;
}

// Applies the output, speaker mode, buffer sizes and record file before init. The caller must
// release the system; a null record path leaves recording unset.
FMOD::System* MakeSystem(FMOD_OUTPUTTYPE output, FMOD_SPEAKERMODE mode = FMOD_SPEAKERMODE_STEREO,
                         const char* record = nullptr)
{
    FMOD::System* system = nullptr;
    EXPECT_EQ(FMOD_OK, FMOD_System_Create(&system));
    EXPECT_EQ(FMOD_OK, system->setOutput(output));
    EXPECT_EQ(FMOD_OK, system->setSpeakerMode(mode));
    EXPECT_EQ(FMOD_OK, system->setDSPBufferSize(kBlock, 4));
    // For the 16-bit stereo tone files this is 16000 frames, a third of a second, so longer
    // streams have to refill while they play.
    EXPECT_EQ(FMOD_OK, system->setStreamBufferSize(64000, FMOD_TIMEUNIT_RAWBYTES));
    if (record)
    {
        EXPECT_EQ(FMOD_OK, system->setRecordFile(record));
    }
    EXPECT_EQ(FMOD_OK, system->init(32, FMOD_INIT_NORMAL, nullptr));
    return system;
}

// Polls about every millisecond, up to 5000 times, then tries once more. It returns at the first
// success without calling the condition again, which matters because some conditions start a
// channel or move one.
template <class F>
bool WaitFor(F condition)
{
    for (int i = 0; i < 5000; ++i)
    {
        if (condition())
            return true;
        usleep(1000);
    }
    return condition();
}

FMOD_OPENSTATE OpenState(FMOD::Sound* sound)
{
    // Starts as an error so that a query that writes nothing cannot pass for loading or ready.
    FMOD_OPENSTATE state = FMOD_OPENSTATE_ERROR;
    sound->getOpenState(&state, nullptr, nullptr, nullptr);
    return state;
}

// Repeats playSound until the sound's data is ready. Only the successful try starts a channel, so
// one call never leaves two playing.
FMOD::Channel* PlayWhenReady(FMOD::System* system, FMOD::Sound* sound)
{
    FMOD::Channel* channel = nullptr;
    EXPECT_TRUE(WaitFor([&] { return system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel) == FMOD_OK; }));
    return channel;
}

uint64_t Clock(FMOD::System* system)
{
    unsigned int hi = 0, lo = 0;
    system->getDSPClock(&hi, &lo);
    return (static_cast<uint64_t>(hi) << 32) | lo;
}
} // namespace

// Holding the loader makes the loading state certain instead of a race against a fast open.
TEST(AudioLoader, NonBlockingOpenAndReleaseWhileHeld)
{
    const std::string path = ToneFile("loader.wav", 4800);
    FMOD::System* system = MakeSystem(FMOD_OUTPUTTYPE_MANUAL);
    system->testHoldLoader(true);
    FMOD::Sound* sound = nullptr;
    ASSERT_EQ(FMOD_OK, system->createSound(path.c_str(), FMOD_CREATESAMPLE | FMOD_NONBLOCKING, nullptr, &sound));
    EXPECT_EQ(FMOD_OPENSTATE_LOADING, OpenState(sound));
    FMOD::Channel* channel = nullptr;
    // Playing too early is refused with an error the caller can retry on, which is what
    // PlayWhenReady relies on.
    EXPECT_EQ(FMOD_ERR_NOTREADY, system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel));
    system->testHoldLoader(false);
    EXPECT_TRUE(WaitFor([&] { return OpenState(sound) == FMOD_OPENSTATE_READY; }));
    unsigned int frames = 0;
    EXPECT_EQ(FMOD_OK, sound->getLength(&frames, FMOD_TIMEUNIT_PCM));
    EXPECT_EQ(4800u, frames);
    sound->release();

    // A release during a held open waits for the loader and frees the sound.
    system->testHoldLoader(true);
    ASSERT_EQ(FMOD_OK, system->createSound(path.c_str(), FMOD_CREATESTREAM | FMOD_NONBLOCKING, nullptr, &sound));
    std::atomic<bool> released{false};
    // The release blocks until the loader has dealt with the held open, so it runs on its own
    // thread; called here, it would keep this thread from lifting the hold.
    std::thread releaser([&] {
        sound->release();
        released.store(true);
    });
    // Gives the other thread time to get into release while the hold is still on.
    usleep(20000);
    system->testHoldLoader(false);
    releaser.join();
    EXPECT_TRUE(released.load());
    system->release();
    // Checked only after the system's release, when its own buffers are gone as well as the
    // sounds.
    EXPECT_EQ(0, LiveTotal());
}

// A queued open of the caller's memory reads it on the loader and leaves the buffer to the caller.
TEST(AudioLoader, NonBlockingMemoryOpenKeepsTheCallersBuffer)
{
    const std::string path = ToneFile("loader_memory.wav", 4800);
    std::vector<char> bytes;
    {
        FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(nullptr, file);
        char buffer[4096];
        size_t read = 0;
        while ((read = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + read);
        std::fclose(file);
    }
    // A copy to compare with after everything is released, to show that the kit neither changed
    // nor freed the caller's bytes.
    const std::vector<char> original = bytes;
    FMOD::System* system = MakeSystem(FMOD_OUTPUTTYPE_MANUAL);
    FMOD_CREATESOUNDEXINFO ex = {};
    ex.cbsize = sizeof(ex);
    // Memory carries no size of its own, so the length has to be passed in.
    ex.length = static_cast<unsigned int>(bytes.size());
    FMOD::Sound* sound = nullptr;
    ASSERT_EQ(FMOD_OK, system->createSound(bytes.data(), FMOD_OPENMEMORY | FMOD_CREATESAMPLE | FMOD_NONBLOCKING, &ex,
                                           &sound));
    EXPECT_TRUE(WaitFor([&] { return OpenState(sound) == FMOD_OPENSTATE_READY; }));
    unsigned int frames = 0;
    EXPECT_EQ(FMOD_OK, sound->getLength(&frames, FMOD_TIMEUNIT_PCM));
    EXPECT_EQ(4800u, frames);
    sound->release();
    system->release();
    EXPECT_EQ(0, LiveTotal());
    EXPECT_EQ(original, bytes);
}

// Covers two rules of streams: a play or a move is refused until the ring has data, and a second
// play of the same stream takes it away from the first channel.
TEST(AudioStreams, HeldStreamsAnswerNotReadyAndOneChannelPlaysAStream)
{
    const std::string path = ToneFile("stream.wav", kRate);
    FMOD::System* system = MakeSystem(FMOD_OUTPUTTYPE_MANUAL);
    system->testHoldStreams(true);
    FMOD::Sound* sound = nullptr;
    ASSERT_EQ(FMOD_OK, system->createSound(path.c_str(), FMOD_CREATESTREAM, nullptr, &sound));
    FMOD::Channel* channel = nullptr;
    // The open itself succeeded; what is missing is the ring's first data, which the held stream
    // thread cannot deliver.
    EXPECT_EQ(FMOD_ERR_NOTREADY, system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel));
    system->testHoldStreams(false);
    FMOD::Channel* first = PlayWhenReady(system, sound);
    system->renderManual(2, nullptr);
    FMOD::Channel* second = PlayWhenReady(system, sound);
    system->renderManual(1, nullptr);
    // The update lets the kit retire the channel that the second play stopped.
    system->update();
    bool playing = true;
    // Passes either when the first handle is already invalid or when it still answers but reports
    // that it is not playing.
    EXPECT_NE(FMOD_OK, first->isPlaying(&playing) == FMOD_OK && playing ? FMOD_OK : FMOD_ERR_INVALID_HANDLE)
        << "the second play stops the first";
    EXPECT_EQ(FMOD_OK, second->isPlaying(&playing));
    EXPECT_TRUE(playing);

    // A move empties the ring: the next move waits until it is filled again.
    EXPECT_TRUE(WaitFor([&] { return second->setPosition(1000, FMOD_TIMEUNIT_PCM) == FMOD_OK; }));
    system->testHoldStreams(true);
    system->renderManual(1, nullptr);
    // With the stream thread held, the emptied ring cannot refill. The refusal is temporary: the
    // same move succeeds below once the hold is lifted.
    EXPECT_EQ(FMOD_ERR_NOTREADY, second->setPosition(2000, FMOD_TIMEUNIT_PCM));
    system->testHoldStreams(false);
    EXPECT_TRUE(WaitFor([&] { return second->setPosition(2000, FMOD_TIMEUNIT_PCM) == FMOD_OK; }));
    sound->release();
    system->release();
}

// Every channel of a compressed sample decodes on its own: two channels play the sound twice as loud.
TEST(AudioCompressed, ChannelsDecodeIndependently)
{
    // Half a second is 24000 frames, well beyond the 8192 rendered, so the tone never ends within
    // a comparison.
    const std::string path = ToneFile("compressed.wav", kRate / 2);
    FMOD::System* system = MakeSystem(FMOD_OUTPUTTYPE_MANUAL);
    FMOD::Sound* sound = nullptr;
    ASSERT_EQ(FMOD_OK, system->createSound(path.c_str(), FMOD_CREATECOMPRESSEDSAMPLE, nullptr, &sound));
    std::vector<float> once(8 * kBlock * 2);
    std::vector<float> twice(8 * kBlock * 2);
    FMOD::Channel* first = PlayWhenReady(system, sound);
    system->renderManual(8, once.data());
    first->stop();
    // Clears away the first channel so that only the two new ones are in the second mix.
    system->update();
    PlayWhenReady(system, sound);
    PlayWhenReady(system, sound);
    // Nothing was rendered between the two plays, so both channels begin at the same frame. With
    // one shared decoder they would split the data, and the sum would not be twice the single
    // render.
    system->renderManual(8, twice.data());
    float worst = 0.0f;
    for (size_t i = 0; i < once.size(); ++i)
        worst = std::max(worst, std::fabs(twice[i] - 2.0f * once[i]));
    EXPECT_LE(worst, 1e-6f);
    // Guards against a false pass: two silent renders would also satisfy the doubling check.
    EXPECT_GT(Peak(once, 2, 0), 0.4f);
    sound->release();
    system->release();
}

// A 10-s stream through a 64000-byte ring renders exactly what the sample renders.
TEST(AudioStreams, LongStreamMatchesSample)
{
    const std::string path = ToneFile("long.wav", 10 * kRate);
    FMOD::System* system = MakeSystem(FMOD_OUTPUTTYPE_MANUAL);
    // 480000 frames make 468 whole blocks, 479232 frames, so rendering stops 768 frames before the
    // end of the tone.
    const unsigned int blocks = 10 * kRate / kBlock;
    std::vector<float> rendered[2];
    int i = 0;
    // The order fixes the indices used below: 0 is the sample, 1 the stream.
    for (FMOD_MODE mode : {FMOD_CREATESAMPLE, FMOD_CREATESTREAM})
    {
        FMOD::Sound* sound = nullptr;
        ASSERT_EQ(FMOD_OK, system->createSound(path.c_str(), mode, nullptr, &sound));
        PlayWhenReady(system, sound);
        rendered[i].resize(static_cast<size_t>(blocks) * kBlock * 2);
        // One call asks for far more than the 16000 frames the ring holds, faster than real time.
        // A gap from a ring not refilled in time would show up as mismatches.
        ASSERT_EQ(FMOD_OK, system->renderManual(blocks, rendered[i].data()));
        system->update();
        sound->release();
        ++i;
    }
    size_t mismatches = 0;
    for (size_t k = 0; k < rendered[0].size(); ++k)
        mismatches += rendered[0][k] != rendered[1][k];
    // Equality is exact, with no tolerance, since both paths decode the same file at the same
    // rate.
    EXPECT_EQ(0u, mismatches);
    EXPECT_GT(Peak(rendered[1], 2, 0), 0.4f);
    system->release();
}

// Follows the kit's memory through opening, releasing, closing and starting again, and ends with a
// stream still playing when its system is released.
TEST(AudioMemory, KitAllocationsByType)
{
    const std::string path = ToneFile("memory.wav", kRate);
    {
        std::lock_guard<std::mutex> lock(gCountLock);
        gSeen.clear();
    }
    FMOD::System* system = MakeSystem(FMOD_OUTPUTTYPE_MANUAL);
    FMOD::Sound* sample = nullptr;
    FMOD::Sound* stream = nullptr;
    ASSERT_EQ(FMOD_OK, system->createSound(path.c_str(), FMOD_CREATESAMPLE, nullptr, &sample));
    ASSERT_EQ(FMOD_OK, system->createSound(path.c_str(), FMOD_CREATESTREAM, nullptr, &stream));
    {
        // The lock lives in its own scope because the releases that follow free memory through
        // CountingFree, which takes the same lock and would deadlock.
        std::lock_guard<std::mutex> lock(gCountLock);
        EXPECT_GT(gLive[FMOD_MEMORY_SAMPLEDATA], 0);
        EXPECT_GT(gLive[FMOD_MEMORY_STREAM_FILE], 0);
        EXPECT_GT(gLive[FMOD_MEMORY_STREAM_DECODE], 0);
        EXPECT_GT(gLive[FMOD_MEMORY_DSP_OUTPUTBUFFER], 0);
    }
    sample->release();
    stream->release();
    {
        std::lock_guard<std::mutex> lock(gCountLock);
        // Only memory belonging to the sounds must be gone here. The output buffer belongs to the
        // system, which is still open, so it is not checked.
        EXPECT_EQ(0, gLive[FMOD_MEMORY_SAMPLEDATA]);
        EXPECT_EQ(0, gLive[FMOD_MEMORY_STREAM_FILE]);
        EXPECT_EQ(0, gLive[FMOD_MEMORY_STREAM_DECODE]);
    }
    system->close();
    // The loader and stream threads start again after a close.
    ASSERT_EQ(FMOD_OK, system->init(32, FMOD_INIT_NORMAL, nullptr));
    // A non-blocking stream needs both threads: the loader opens the file and the stream thread
    // fills the ring.
    ASSERT_EQ(FMOD_OK, system->createSound(path.c_str(), FMOD_CREATESTREAM | FMOD_NONBLOCKING, nullptr, &stream));
    EXPECT_TRUE(WaitFor([&] { return OpenState(stream) == FMOD_OPENSTATE_READY; }));
    PlayWhenReady(system, stream);
    // The stream is neither stopped nor released first, so a zero count also shows that the system
    // frees the sounds it still has.
    system->release();
    EXPECT_EQ(0, LiveTotal());
}

// A file's header may claim far more frames than it holds: a sample takes memory for what really decodes.
TEST(AudioMemory, SampleOfAFileClaimingAHugeLengthTakesTheMemoryOfItsRealFrames)
{
    const std::string path = Dir() + "/claims_long.flac";
    ASSERT_TRUE(Encode(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, kRate, std::vector<float>(4800, 0.25f)));
    std::vector<unsigned char> bytes = ReadAll(path);
    // The stream information block: 20 bits of rate, 3 of channels, 5 of sample bits, then 36 of total frames.
    ASSERT_GT(bytes.size(), 26u);
    ASSERT_EQ(0, std::memcmp(bytes.data(), "fLaC", 4));
    // Eight bytes from offset 18 are read as one big-endian number. They follow the 4-byte marker,
    // the 4-byte block header and 10 bytes of block and frame sizes.
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i)
        word = (word << 8) | bytes[18 + i];
    // Nine hex digits cover the low 36 bits, so the mask clears just the frame count and keeps the
    // rate, channels and sample bits above it.
    word = (word & ~0xFFFFFFFFFull) | 0x0FFFFFFFull; // 268 million frames, a gigabyte of floats
    // Writes the lowest byte last in the file and shifts down after each one, which restores the
    // big-endian order.
    for (int i = 7; i >= 0; --i, word >>= 8)
        bytes[18 + i] = (unsigned char)(word & 0xFF);
    ASSERT_TRUE(WriteAll(path, bytes));

    {
        std::lock_guard<std::mutex> lock(gCountLock);
        // Earlier tests load bigger samples, so the maximum has to start again from here.
        gLargest.clear();
    }
    FMOD::System* system = MakeSystem(FMOD_OUTPUTTYPE_MANUAL);
    FMOD::Sound* sample = nullptr;
    ASSERT_EQ(FMOD_OK, system->createSound(path.c_str(), FMOD_CREATESAMPLE, nullptr, &sample));
    unsigned int frames = 0;
    EXPECT_EQ(FMOD_OK, sample->getLength(&frames, FMOD_TIMEUNIT_PCM));
    // The length reports the frames that decoded, not the header's claim.
    EXPECT_EQ(4800u, frames);
    {
        std::lock_guard<std::mutex> lock(gCountLock);
        // The real 4800 mono floats take 19200 bytes, so a limit of 1 MiB leaves room for growth
        // steps yet would catch a buffer sized from the header.
        EXPECT_LE(gLargest[FMOD_MEMORY_SAMPLEDATA], 1u << 20);
    }
    sample->release();
    system->release();
    EXPECT_EQ(0, LiveTotal());
}

// Raw PCM needs its format from the caller; every mode renders the same samples.
TEST(AudioRaw, RawPcmInEveryMode)
{
    std::vector<unsigned char> bytes;
    std::vector<float> expected;
    for (int i = 0; i < 4000; ++i)
    {
        // The values run from -10000 to 9999 and so fit 16 bits; i = 1000 gives 37000 mod 20000 -
        // 10000 = 7000.
        const int16_t v = static_cast<int16_t>((i * 37) % 20000 - 10000);
        // Low byte first, the little-endian order in which the raw file is read back.
        bytes.push_back(static_cast<unsigned char>(v & 0xff));
        bytes.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
        expected.push_back(v / 32768.0f);
    }
    const std::string path = Dir() + "/raw.pcm";
    ASSERT_TRUE(WriteAll(path, bytes));
    FMOD::System* system = MakeSystem(FMOD_OUTPUTTYPE_MANUAL);
    FMOD_CREATESOUNDEXINFO ex = {};
    ex.cbsize = sizeof(ex);
    ex.numchannels = 2;
    ex.defaultfrequency = kRate;
    ex.format = FMOD_SOUND_FORMAT_PCM16;
    FMOD::Sound* sound = nullptr;
    // Without the raw flag and a format description, nothing in the headerless bytes tells the kit
    // how to read them.
    EXPECT_EQ(FMOD_ERR_FORMAT, system->createSound(path.c_str(), FMOD_CREATESAMPLE, nullptr, &sound));
    for (FMOD_MODE mode : {FMOD_CREATESAMPLE, FMOD_CREATECOMPRESSEDSAMPLE, FMOD_CREATESTREAM})
    {
        SCOPED_TRACE(mode);
        ASSERT_EQ(FMOD_OK, system->createSound(path.c_str(), mode | FMOD_OPENRAW, &ex, &sound));
        unsigned int frames = 0;
        sound->getLength(&frames, FMOD_TIMEUNIT_PCM);
        // 4000 samples in two channels are 2000 frames.
        EXPECT_EQ(2000u, frames);
        PlayWhenReady(system, sound);
        // Two blocks hold 2048 frames, enough for the whole sound; the last 48 are not compared.
        std::vector<float> out(2 * kBlock * 2);
        system->renderManual(2, out.data());
        system->update();
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(expected[i], out[i]) << i;
        sound->release();
    }
    system->release();
}

namespace
{
// Plays a file as a sample and returns the interleaved mix. Nothing is rendered between the play
// and the render, so the tone starts at the first block and runs on different outputs line up
// frame for frame.
std::vector<float> RenderTone(FMOD::System* system, const std::string& path, unsigned int blocks, int channels)
{
    FMOD::Sound* sound = nullptr;
    EXPECT_EQ(FMOD_OK, system->createSound(path.c_str(), FMOD_CREATESAMPLE, nullptr, &sound));
    PlayWhenReady(system, sound);
    std::vector<float> out(static_cast<size_t>(blocks) * kBlock * channels);
    EXPECT_EQ(FMOD_OK, system->renderManual(blocks, out.data()));
    system->update();
    sound->release();
    return out;
}
} // namespace

// The loopback output renders the manual output's mix; the clip is also written as a WAV for a person to hear.
TEST(AudioLoopback, RendersTheManualMix)
{
    const std::string path = ToneFile("loopback_source.wav", kRate);
    const std::string recording = Dir() + "/loopback_clip.wav";
    // Removes the clip of an earlier run, so what is decoded below was written by this one.
    std::remove(recording.c_str());
    FMOD::System* manual = MakeSystem(FMOD_OUTPUTTYPE_MANUAL);
    // 48 blocks are 49152 frames against a 48000-frame tone, so the comparison also covers the
    // tone's end and the silence after it.
    const std::vector<float> expected = RenderTone(manual, path, 48, 2);
    manual->release();

    FMOD::System* loopback = MakeSystem(FMOD_OUTPUTTYPE_LOOPBACK, FMOD_SPEAKERMODE_STEREO, recording.c_str());
    FMOD_OUTPUTTYPE output = FMOD_OUTPUTTYPE_AUTODETECT;
    loopback->getOutput(&output);
    ASSERT_EQ(FMOD_OUTPUTTYPE_LOOPBACK, output);
    const std::vector<float> got = RenderTone(loopback, path, 48, 2);
    // Released before the recording is read back, so that the file is finished by then.
    loopback->release();
    ASSERT_EQ(expected.size(), got.size());
    float worst = 0.0f;
    for (size_t i = 0; i < got.size(); ++i)
        worst = std::max(worst, std::fabs(got[i] - expected[i]));
    EXPECT_LE(worst, 1e-6f);
    EXPECT_GT(Peak(got, 2, 0), 0.4f);

    int channels = 0;
    const std::vector<float> written = Decode(recording, &channels);
    EXPECT_EQ(2, channels);
    // The recording holds as many samples as were rendered: no block lost, none added.
    EXPECT_EQ(expected.size(), written.size());
    EXPECT_EQ(0, LiveTotal());
}

TEST(AudioLoopback, SurroundRendersSixChannels)
{
    const std::string path = ToneFile("loopback_surround.wav", kRate / 4);
    FMOD::System* system = MakeSystem(FMOD_OUTPUTTYPE_LOOPBACK, FMOD_SPEAKERMODE_5POINT1);
    int channels = 0;
    // The channel count comes from the kit after init, and the render buffer below must be sized
    // for it: 8 blocks of 1024 frames with six samples each.
    system->getSoftwareFormat(nullptr, nullptr, &channels, nullptr, nullptr, nullptr);
    ASSERT_EQ(6, channels);
    const std::vector<float> got = RenderTone(system, path, 8, 6);
    // The stereo sound reaches the front pair.
    EXPECT_GT(Peak(got, 6, 0), 0.1f);
    EXPECT_GT(Peak(got, 6, 1), 0.1f);
    system->release();
}

namespace
{
std::atomic<int> gDeviceCallbacks{0};
std::thread::id gCallbackThread;

// Counts lost-device reports, remembers the calling thread and answers by choosing driver 0 again,
// so the kit reopens output from inside the callback. Its result is handed back to the kit.
FMOD_RESULT F_CALLBACK DeviceCallback(FMOD_SYSTEM* system, FMOD_SYSTEM_CALLBACKTYPE type, void*, void*)
{
    if (type == FMOD_SYSTEM_CALLBACKTYPE_DEVICELISTCHANGED)
    {
        // Stored before the count is raised, so once the count reads 1 the thread id is already
        // set.
        gCallbackThread = std::this_thread::get_id();
        gDeviceCallbacks.fetch_add(1);
        return reinterpret_cast<FMOD::System*>(system)->setDriver(0);
    }
    return FMOD_OK;
}

// Matches only when the variable is exactly "null"; a list of several drivers does not count.
bool NullDriver()
{
    const char* drivers = std::getenv("ALSOFT_DRIVERS");
    return drivers && std::strcmp(drivers, "null") == 0;
}
} // namespace

// Runs on OpenAL Soft's null driver, which consumes audio at real pace without any hardware, so
// the clock's speed and a device loss can be tested on any machine.
TEST(AudioDevice, NullDriverOutput)
{
    if (!NullDriver())
        GTEST_SKIP() << "runs under ALSOFT_DRIVERS=null";
    FMOD::System* system = nullptr;
    ASSERT_EQ(FMOD_OK, FMOD_System_Create(&system));
    int drivers = 0;
    ASSERT_EQ(FMOD_OK, system->getNumDrivers(&drivers));
    ASSERT_EQ(1, drivers);
    char name[256] = {};
    system->getDriverInfo(0, name, sizeof(name), nullptr);
    EXPECT_STREQ("No Output", name);
    FMOD_SPEAKERMODE mode = FMOD_SPEAKERMODE_RAW;
    system->getDriverCaps(0, nullptr, nullptr, nullptr, &mode);
    EXPECT_EQ(FMOD_SPEAKERMODE_STEREO, mode);
    system->setCallback(DeviceCallback);
    // Taken before init, so the measured time is never shorter than the time the device has been
    // running, and the upper limit below holds.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(FMOD_OK, system->init(32, FMOD_INIT_NORMAL, nullptr));
    FMOD_OUTPUTTYPE output = FMOD_OUTPUTTYPE_AUTODETECT;
    system->getOutput(&output);
    EXPECT_EQ(FMOD_OUTPUTTYPE_OPENAL, output);
    unsigned int length = 0;
    system->getDSPBufferSize(&length, nullptr);
    // Eight buffers are more than the four queued at the start, so reaching them proves that the
    // device itself is consuming blocks.
    ASSERT_TRUE(WaitFor([&] { return Clock(system) >= 8 * length; }));
    // The clock is read before the time, so a delay between the two lines can only loosen the
    // limit.
    const uint64_t frames = Clock(system);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The four queued blocks are mixed at once; after them the device's pace.
    EXPECT_LE(static_cast<double>(frames), elapsed * kRate + 4 * length);

    // A lost device is reported inside the next update, on the calling thread; driver 0 reopens.
    ASSERT_EQ(FMOD_OK, system->testDisconnectDevice());
    // Losing the device calls nobody by itself; the report waits for the next update.
    EXPECT_EQ(0, gDeviceCallbacks.load());
    system->update();
    EXPECT_EQ(1, gDeviceCallbacks.load());
    EXPECT_EQ(std::this_thread::get_id(), gCallbackThread);
    system->update();
    EXPECT_EQ(1, gDeviceCallbacks.load()) << "reported once";
    const uint64_t before = Clock(system);
    // Going beyond four more blocks takes more than refilling the queue, so the reopened device
    // must be playing.
    EXPECT_TRUE(WaitFor([&] { return Clock(system) > before + 4 * length; })) << "the clock goes on";
    system->release();
    EXPECT_EQ(0, LiveTotal());
}

// Needs a machine where no sound device opens, and skips everywhere else.
TEST(AudioDevice, DefaultDeviceThatCannotOpenFailsInit)
{
    if (std::getenv("ALSOFT_DRIVERS"))
        GTEST_SKIP() << "needs OpenAL's own driver choice";
    FMOD::System* system = nullptr;
    ASSERT_EQ(FMOD_OK, FMOD_System_Create(&system));
    const FMOD_RESULT result = system->init(32, FMOD_INIT_NORMAL, nullptr);
    if (result == FMOD_OK)
    {
        // The system is released even when skipping, since its memory would otherwise count as
        // live in later tests.
        system->release();
        GTEST_SKIP() << "a sound device opened here";
    }
    // A failed init leaves the system unusable for updates, but it can still be given another
    // output and initialized again.
    EXPECT_NE(FMOD_OK, system->update());
    // The no-sound output still starts on the same system.
    EXPECT_EQ(FMOD_OK, system->setOutput(FMOD_OUTPUTTYPE_NOSOUND));
    EXPECT_EQ(FMOD_OK, system->init(32, FMOD_INIT_NORMAL, nullptr));
    system->release();
    EXPECT_EQ(0, LiveTotal());
}
