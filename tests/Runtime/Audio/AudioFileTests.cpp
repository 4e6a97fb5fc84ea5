/*
 * Checks how the kit reads audio through the engine's file callbacks, first by calling them
 * directly and then by letting the kit decode through them. Make encodes a tone, embeds it in a
 * larger file and decodes the standalone copy as the reference. EngineKit opens the embedded slice
 * by path, offset and length and renders it on manual output, so the result can be compared sample
 * by sample. Corrupt slices must fail with a format error, at once or through the open state. A
 * second pair of callbacks records the byte range read, which must stay within the slice.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AudioFixtures.h"
#include "Platform/AudioKit/fmod.hpp"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

using namespace kittest;

namespace
{
const int kRate = 48000;
const unsigned int kBlock = 1024;
const unsigned int kToneFrames = 24000;

// A folder per process: ctest runs this program's tests in parallel processes that write files of the same names.
std::string Dir()
{
    // mkdir makes one level at a time, so the parent comes first. The results are ignored because
    // Dir is called many times and an existing folder makes mkdir fail harmlessly.
    mkdir(AUDIO_IO_FILES, 0755);
    const std::string dir = std::string(AUDIO_IO_FILES) + "/process-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0755);
    return dir;
}

// Removes this process's folder when the program ends.
struct ProcessFolderCleanup
{
    ~ProcessFolderCleanup()
    {
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would end the program. The path is built here because Dir would create the
        // folder again.
        std::error_code error;
        std::filesystem::remove_all(std::string(AUDIO_IO_FILES) + "/process-" + std::to_string(getpid()), error);
    }
} gProcessFolderCleanup;

// The kit on its manual output, reading through the engine's file callbacks.
struct EngineKit
{
    FMOD::System* system = nullptr;
    EngineKit()
    {
        EXPECT_EQ(FMOD_OK, FMOD_System_Create(&system));
        EXPECT_EQ(FMOD_OK, system->setFileSystem(FMOD_FILE_Open, FMOD_FILE_Close, FMOD_FILE_Read, FMOD_FILE_Seek,
                                                 nullptr, nullptr, -1));
        EXPECT_EQ(FMOD_OK, system->setOutput(FMOD_OUTPUTTYPE_MANUAL));
        // Render sizes its buffer as kBlock frames for each block, so this length must stay
        // kBlock. FMOD takes it only before init.
        EXPECT_EQ(FMOD_OK, system->setDSPBufferSize(kBlock, 4));
        EXPECT_EQ(FMOD_OK, system->setStreamBufferSize(64000, FMOD_TIMEUNIT_RAWBYTES));
        EXPECT_EQ(FMOD_OK, system->init(32, FMOD_INIT_NORMAL, nullptr));
    }
    ~EngineKit() { system->release(); }

    FMOD_RESULT Open(const Slice& slice, FMOD_MODE mode, FMOD::Sound** sound,
                     FMOD_SOUND_TYPE type = FMOD_SOUND_TYPE_UNKNOWN)
    {
        FMOD_CREATESOUNDEXINFO ex = {};
        ex.cbsize = sizeof(ex);
        ex.fileoffset = slice.offset;
        ex.length = slice.length;
        ex.decodebuffersize = 16384;
        ex.suggestedsoundtype = type;
        return system->createSound(slice.path.c_str(), mode | FMOD_SOFTWARE | FMOD_LOOP_OFF, &ex, sound);
    }

    // Plays the sound alone and renders `frames` frames of stereo.
    std::vector<float> Render(FMOD::Sound* sound, unsigned int frames)
    {
        // A stream plays once its ring is filled.
        FMOD::Channel* channel = nullptr;
        // Tries again only while the kit answers not ready, with 1 ms between tries and at most
        // 5000 waits, about 5 s; another error ends the loop and fails the check below.
        FMOD_RESULT result;
        for (int i = 0; (result = system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel)) == FMOD_ERR_NOTREADY &&
                        i < 5000;
             ++i)
            usleep(1000);
        EXPECT_EQ(FMOD_OK, result);
        // Rounds up to whole blocks, then trims: 25024 frames need 25 blocks, or 25600 frames and
        // 51200 floats, and resize cuts them to 50048.
        const unsigned int blocks = (frames + kBlock - 1) / kBlock;
        std::vector<float> out(static_cast<size_t>(blocks) * kBlock * 2);
        EXPECT_EQ(FMOD_OK, system->renderManual(blocks, out.data()));
        out.resize(static_cast<size_t>(frames) * 2);
        system->update();
        return out;
    }
};

struct Made
{
    std::string encoded;
    Slice slice;
    std::vector<float> reference; // what the decoder gives
};

Made Make(const Fixture& f)
{
    Made m;
    m.encoded = Dir() + "/tone." + f.name;
    // gtest's ASSERT macros return without a value, so they cannot be used in a function that
    // returns Made; a failure here is recorded and the code runs on.
    EXPECT_TRUE(Encode(m.encoded, f.format, 2, kRate, StereoTone(kRate, kToneFrames))) << f.name;
    m.slice = Embed(m.encoded, Dir() + "/embedded_" + f.name + ".bin");
    // Decoded from the standalone file, so the reference does not depend on the slice's offset
    // being handled correctly.
    m.reference = Decode(m.encoded);
    return m;
}

double Rms(const std::vector<float>& v)
{
    double sum = 0.0;
    for (float x : v)
        sum += static_cast<double>(x) * x;
    return v.empty() ? 0.0 : std::sqrt(sum / v.size());
}
} // namespace

TEST(AudioFileCallbacks, ResultCodes)
{
    const std::string path = Dir() + "/callbacks.bin";
    ASSERT_TRUE(WriteAll(path, std::vector<unsigned char>(100, 7)));

    unsigned int size = 0;
    // A non-null start value lets the check below prove that a failed open clears the handle.
    void* handle = reinterpret_cast<void*>(1);
    EXPECT_EQ(FMOD_ERR_FILE_NOTFOUND, FMOD_FILE_Open((Dir() + "/missing.bin").c_str(), 0, &size, &handle, nullptr));
    EXPECT_EQ(nullptr, handle);

    unsigned char buffer[64];
    unsigned int read = 99;
    EXPECT_EQ(FMOD_ERR_INTERNAL, FMOD_FILE_Read(nullptr, buffer, 10, &read, nullptr));
    EXPECT_EQ(FMOD_ERR_INTERNAL, FMOD_FILE_Seek(nullptr, 0, nullptr));
    EXPECT_EQ(FMOD_ERR_FILE_BAD, FMOD_FILE_Close(nullptr, nullptr));

    ASSERT_EQ(FMOD_OK, FMOD_FILE_Open(path.c_str(), 0, &size, &handle, nullptr));
    EXPECT_EQ(100u, size);
    // Reads move the position: 60 of the 100 bytes leave 40, so the second read of 60 delivers 40
    // and answers end of file. A short read therefore still has valid bytes, counted in read.
    EXPECT_EQ(FMOD_OK, FMOD_FILE_Read(handle, buffer, 60, &read, nullptr));
    EXPECT_EQ(60u, read);
    EXPECT_EQ(FMOD_ERR_FILE_EOF, FMOD_FILE_Read(handle, buffer, 60, &read, nullptr)) << "a short read";
    EXPECT_EQ(40u, read);
    // The position is absolute: from 90, a request for 20 can give only 10.
    EXPECT_EQ(FMOD_OK, FMOD_FILE_Seek(handle, 90, nullptr));
    EXPECT_EQ(FMOD_ERR_FILE_EOF, FMOD_FILE_Read(handle, buffer, 20, &read, nullptr));
    EXPECT_EQ(10u, read);
    EXPECT_EQ(FMOD_OK, FMOD_FILE_Close(handle, nullptr));

    // An accessor that can no longer seek or read.
    ASSERT_EQ(FMOD_OK, FMOD_FILE_Open(path.c_str(), 0, &size, &handle, nullptr));
    // Closing the accessor underneath leaves the handle non-null, so the codes below come from the
    // failing seek and read, not from the null checks above.
    static_cast<FileAccessor*>(handle)->Close();
    EXPECT_EQ(FMOD_ERR_FILE_BAD, FMOD_FILE_Seek(handle, 10, nullptr));
    EXPECT_EQ(FMOD_ERR_FILE_BAD, FMOD_FILE_Read(handle, buffer, 10, &read, nullptr));
    EXPECT_EQ(0u, read);
    FMOD_FILE_Close(handle, nullptr);
}

// Every format in every mode: slices inside a larger file open through the engine's callbacks and render the
// decoder's samples; lossless ones equal the source to 16-bit precision, lossy ones come close to it.
TEST(AudioSlices, FormatsAndModesRenderTheDecodedSamples)
{
    const struct
    {
        const char* name;
        FMOD_MODE mode;
    } modes[] = {{"sample", FMOD_CREATESAMPLE}, {"compressed", FMOD_CREATECOMPRESSEDSAMPLE},
                 {"stream", FMOD_CREATESTREAM}};
    const std::vector<float> source = StereoTone(kRate, kToneFrames);
    EngineKit kit;
    for (const Fixture& f : Fixtures())
    {
        const Made m = Make(f);
        ASSERT_FALSE(m.reference.empty()) << f.name;
        const unsigned int frames = static_cast<unsigned int>(m.reference.size() / 2);
        for (const auto& mode : modes)
        {
            SCOPED_TRACE(std::string(f.name) + " " + mode.name);
            FMOD::Sound* sound = nullptr;
            ASSERT_EQ(FMOD_OK, kit.Open(m.slice, mode.mode, &sound));
            unsigned int ms = 0;
            EXPECT_EQ(FMOD_OK, sound->getLength(&ms, FMOD_TIMEUNIT_MS));
            EXPECT_EQ(frames * 1000u / kRate, ms);
            int subsounds = -1;
            sound->getNumSubSounds(&subsounds);
            EXPECT_EQ(0, subsounds);
            // One extra block reaches past the end, so the loop below can check that silence
            // follows.
            const std::vector<float> out = kit.Render(sound, frames + kBlock);
            size_t mismatches = 0;
            for (size_t i = 0; i < m.reference.size(); ++i)
                if (out[i] != m.reference[i])
                    ++mismatches;
            EXPECT_EQ(0u, mismatches);
            for (size_t i = m.reference.size(); i < out.size(); ++i)
                ASSERT_EQ(0.0f, out[i]) << "silence after the end, at " << i;
            if (f.lossless)
            {
                // 1/16384 is two steps of 16-bit audio, which leaves room for rounding on the way
                // in and out.
                float worst = 0.0f;
                for (size_t i = 0; i < source.size(); ++i)
                    worst = std::max(worst, std::fabs(out[i] - source[i]));
                EXPECT_LT(worst, 1.0f / 16384);
            }
            else
            {
                // A lossy codec does not keep each sample, so only the overall level is compared,
                // within 10 percent.
                const std::vector<float> rendered(out.begin(), out.begin() + m.reference.size());
                EXPECT_NEAR(Rms(source), Rms(rendered), 0.1 * Rms(source));
            }
            EXPECT_EQ(FMOD_OK, sound->release());
        }
    }
}

TEST(AudioSlices, CorruptSlicesAndSampleBanks)
{
    EngineKit kit;
    const Made m = Make(Fixtures()[0]);

    // A sample bank is not read here; the retry without a type opens the slice.
    FMOD::Sound* sound = nullptr;
    EXPECT_EQ(FMOD_ERR_FORMAT, kit.Open(m.slice, FMOD_CREATESAMPLE, &sound, FMOD_SOUND_TYPE_FSB));
    EXPECT_EQ(nullptr, sound);
    ASSERT_EQ(FMOD_OK, kit.Open(m.slice, FMOD_CREATESAMPLE, &sound));
    sound->release();

    // A slice that starts one byte late, noise, and a truncated header.
    std::vector<unsigned char> bytes = ReadAll(m.encoded);
    std::vector<unsigned char> truncated(bytes.begin(), bytes.begin() + 30);
    ASSERT_TRUE(WriteAll(Dir() + "/truncated.wav", truncated));
    const Slice bad[] = {{m.slice.path, m.slice.offset + 1, m.slice.length - 1},
                         {m.slice.path, 0, m.slice.offset},
                         {Dir() + "/truncated.wav", 0, 30}};
    for (const Slice& slice : bad)
    {
        SCOPED_TRACE(slice.offset);
        EXPECT_EQ(FMOD_ERR_FORMAT, kit.Open(slice, FMOD_CREATESAMPLE, &sound));
        // A non-blocking open succeeds at once and fails later through the open state, so the
        // state is polled for up to 2000 waits of 1 ms.
        ASSERT_EQ(FMOD_OK, kit.Open(slice, FMOD_CREATESAMPLE | FMOD_NONBLOCKING, &sound));
        FMOD_OPENSTATE state = FMOD_OPENSTATE_LOADING;
        for (int i = 0; i < 2000 && state == FMOD_OPENSTATE_LOADING; ++i)
        {
            sound->getOpenState(&state, nullptr, nullptr, nullptr);
            usleep(1000);
        }
        EXPECT_EQ(FMOD_OPENSTATE_ERROR, state);
        FMOD::Channel* channel = nullptr;
        EXPECT_NE(FMOD_OK, kit.system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel));
        EXPECT_EQ(FMOD_OK, sound->release());
    }
    // Missing files answer the callbacks' code.
    EXPECT_EQ(FMOD_ERR_FILE_NOTFOUND, kit.Open({Dir() + "/missing.wav", 0, 0}, FMOD_CREATESAMPLE, &sound));
}

namespace
{
// File callbacks that record the widest byte range the kit read.
unsigned int gPosition = 0;
unsigned int gLowest = ~0u;
unsigned int gHighest = 0;

FMOD_RESULT F_CALLBACK TrackingSeek(void* handle, unsigned int pos, void* user)
{
    gPosition = pos;
    return FMOD_FILE_Seek(handle, pos, user);
}

FMOD_RESULT F_CALLBACK TrackingRead(void* handle, void* buffer, unsigned int size, unsigned int* read, void* user)
{
    // The real read comes first, since the range is known only from the count it delivers. A read
    // of 60 bytes at 100 records 100 to 160 and moves the position to 160; an empty read leaves
    // the range alone.
    const FMOD_RESULT r = FMOD_FILE_Read(handle, buffer, size, read, user);
    if (*read)
    {
        gLowest = std::min(gLowest, gPosition);
        gHighest = std::max(gHighest, gPosition + *read);
    }
    gPosition += *read;
    return r;
}
} // namespace

TEST(AudioSlices, NoiseAroundTheSliceIsNeverRead)
{
    FMOD::System* system = nullptr;
    ASSERT_EQ(FMOD_OK, FMOD_System_Create(&system));
    system->setFileSystem(FMOD_FILE_Open, FMOD_FILE_Close, TrackingRead, TrackingSeek, nullptr, nullptr, -1);
    system->setOutput(FMOD_OUTPUTTYPE_MANUAL);
    ASSERT_EQ(FMOD_OK, system->init(32, FMOD_INIT_NORMAL, nullptr));
    for (const Fixture& f : Fixtures())
    {
        SCOPED_TRACE(f.name);
        const Made m = Make(f);
        for (FMOD_MODE mode : {FMOD_CREATESAMPLE, FMOD_CREATESTREAM})
        {
            // Reset before each open, while no sound is open: a new handle starts at position 0,
            // and a range left from an earlier sound would spoil the checks.
            gPosition = 0;
            gLowest = ~0u;
            gHighest = 0;
            FMOD_CREATESOUNDEXINFO ex = {};
            ex.cbsize = sizeof(ex);
            ex.fileoffset = m.slice.offset;
            ex.length = m.slice.length;
            FMOD::Sound* sound = nullptr;
            ASSERT_EQ(FMOD_OK, system->createSound(m.slice.path.c_str(), mode, &ex, &sound));
            FMOD::Channel* channel = nullptr;
            for (int i = 0; i < 1000 && system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel) != FMOD_OK; ++i)
                usleep(1000);
            // The output is thrown away; rendering is what makes a stream read on through its
            // data.
            system->renderManual(30, nullptr);
            sound->release();
            // gHighest is one past the last byte read, so it may equal the slice's end. Releasing
            // the sound first ensures that its reads are over.
            EXPECT_GE(gLowest, m.slice.offset);
            EXPECT_LE(gHighest, m.slice.offset + m.slice.length);
        }
    }
    system->release();
}
