// Audio clips and the sound manager over the kit's manual output: clips written by the data builder's clip writer
// into a resource file of the test, opened blocking and in the background, played through their channels, and
// released through the disposed list. Rendered mixes go to audio_clips_output/ in this folder's build directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "AudioManagerTestSupport.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/ClipWriter.h"

namespace
{
// Name, channel count, sample rate and frame count come first. The lengths follow from them: 2205
// / 22050 = 0.1 s, 8820 / 44100 = 0.2 s and 4800 / 48000 = 0.1 s. The six-channel sound is there
// for the load mode, which depends on the channel count.
const GeneratedSound kShortMono = {"Short Mono", 1, 22050, 2205, 441.0f, 0.5f};
const GeneratedSound kStereo = {"Stereo", 2, 44100, 8820, 220.5f, 0.25f};
const GeneratedSound kSixChannels = {"Six Channels", 6, 48000, 4800, 100.0f, 0.2f};

// Counts the entries that contain the text. An entry holding it twice counts once.
size_t CountText(const LogRecorder& log, const std::string& text)
{
    size_t count = 0;
    for (const LogRecorder::Entry& entry : log.Entries())
        if (entry.text.find(text) != std::string::npos)
            ++count;
    return count;
}

// Gives the first matching entry, or null when there is none. The result points at the recorder's
// own entry, so it must not be used after the recorder is gone.
const LogRecorder::Entry* FindText(const LogRecorder& log, const std::string& text)
{
    for (const LogRecorder::Entry& entry : log.Entries())
        if (entry.text.find(text) != std::string::npos)
            return &entry;
    return nullptr;
}

// A clip goes through fixed steps: the writer describes it and assigns its slice, the resource
// file is written, then the clip awakes and may open its sound. Each test has its own temporary
// folder, so the files of one test cannot reach another.
class AudioClipTest : public AudioManagerFixture
{
protected:
    void SetUp() override
    {
        AudioManagerFixture::SetUp();
        char pattern[] = "/tmp/korva_clips_XXXXXX";
        // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable array and
        // not a pointer to a literal.
        const char* folder = mkdtemp(pattern);
        ASSERT_NE(nullptr, folder);
        m_Folder = folder;
        m_Writer = std::make_unique<ClipWriter>(m_Folder + "/clips.resource");
    }

    void TearDown() override
    {
        if (m_Manager != nullptr && System() != nullptr)
        {
            // A test that fails midway can leave the loader or the streams held. Both are let go
            // before the base fixture shuts the manager down, so that the shutdown does not meet
            // an open that cannot end.
            System()->testHoldLoader(false);
            System()->testHoldStreams(false);
        }
        AudioManagerFixture::TearDown();
        std::error_code error;
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::filesystem::remove_all(m_Folder, error);
    }

    FMOD::System* System() { return m_Manager->GetFMODSystem(); }
    // The sound manager is asked for at every call. Tests that restart the kit must not keep a
    // reference from before the restart.
    SoundManager& Sounds() { return *m_Manager->GetSoundManager(); }

    // A clip described by the writer (its slice is in the resource file once WriteResource ran), not yet awake.
    AudioClip* NewClip(const GeneratedSound& sound)
    {
        AudioClip* clip =
            static_cast<AudioClip*>(Object::Produce(ClassID(AudioClip), 0, kMemBaseObject, kCreateObjectDefault));
        m_Objects.push_back(clip);
        EXPECT_TRUE(m_Writer->Describe(*clip, sound.name, sound.channels, sound.frequency, GenerateSoundSamples(sound)));
        return clip;
    }

    void WriteResource() { ASSERT_TRUE(m_Writer->Write(m_Writer->GetResourceName())); }

    // A written clip, awake (which loads it when it is preloaded).
    AudioClip* LoadedClip(const GeneratedSound& sound, void (*adjust)(AudioClip&) = nullptr)
    {
        AudioClip* clip = NewClip(sound);
        // The adjustment comes before the awake, because the load type, background flag and
        // preload flag decide what the awake opens. It is a plain function pointer, so a lambda
        // passed here cannot capture anything.
        if (adjust != nullptr)
            adjust(*clip);
        WriteResource();
        clip->AwakeFromLoad(kDidLoadFromDisk);
        return clip;
    }

    // Waits (at most 5 s) until the kit's loader has opened the clip's sound.
    void WaitForKitOpen(const AudioClip& clip)
    {
        SoundHandle::Instance* instance = clip.GetSoundHandle().GetInstance();
        ASSERT_NE(nullptr, instance);
        // The bank sound is polled when there is one, otherwise the sound itself, since that is
        // the kit object whose open is running.
        FMOD::Sound* sound = instance->m_FSB != nullptr ? instance->m_FSB : instance->m_Sound;
        ASSERT_NE(nullptr, sound);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        FMOD_OPENSTATE state = FMOD_OPENSTATE_LOADING;
        // The loop ends on any state other than loading, an error included. The helper therefore
        // proves that the open is over, not that it succeeded; callers check the clip's load state
        // after an update.
        while (state == FMOD_OPENSTATE_LOADING && std::chrono::steady_clock::now() < until)
        {
            sound->getOpenState(&state, nullptr, nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_NE(FMOD_OPENSTATE_LOADING, state);
    }

    // The kit volume of a started channel.
    static float KitVolume(const SoundChannel& channel)
    {
        // -1 is no volume that a test sets, so it marks a channel that has no kit channel yet.
        float volume = -1.0f;
        if (channel.GetInstance() != nullptr && channel.GetInstance()->GetFMODChannel() != nullptr)
            channel.GetInstance()->GetFMODChannel()->getVolume(&volume);
        return volume;
    }

    // Runs sound-manager updates (at most 2 s) until every channel has its kit channel: a file stream plays once
    // the kit filled its buffer, and channels asked for before are deferred.
    void UpdateUntilStarted(std::initializer_list<const SoundChannel*> channels)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Takes the deferral warnings that the updates below can log while a stream is still
        // filling its buffer.
        LogRecorder quiet;
        for (;;)
        {
            // The update runs before the check, because it is the update that starts deferred
            // channels. At least one update has therefore run whenever this helper returns.
            Sounds().Update();
            bool started = true;
            for (const SoundChannel* channel : channels)
                started = started && channel->GetInstance() != nullptr &&
                          channel->GetInstance()->GetFMODChannel() != nullptr;
            if (started)
                return;
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "channels never started";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    int PlayingChannels()
    {
        int playing = 0;
        System()->getChannelsPlaying(&playing);
        return playing;
    }

    std::string m_Folder;
    std::unique_ptr<ClipWriter> m_Writer;
};

// "ogg" has a type but is not supported, so the two questions are separate and need separate
// answers. "mp" and "mp33" show that the whole extension has to match, not a prefix of it.
// Unknown, empty and null extensions all give type 0.
TEST(AudioClipFormats, ExtensionsMapToKitTypesWithoutRegardToCase)
{
    struct Case
    {
        const char* extension;
        int type;
        bool supported;
    };
    const Case cases[] = {
        {"MP3", 13, true}, {"Mp2", 13, true}, {"mp3", 13, true}, {"wav", 20, true}, {"WAV", 20, true},
        {"ogg", 14, false}, {"it", 10, true}, {"xm", 21, true},  {"s3m", 17, true}, {"mod", 12, true},
        {"aiff", 0, false}, {"flac", 0, false}, {"", 0, false},  {"mp", 0, false},  {"mp33", 0, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.type, AudioClip::GetFormatFromExtension(c.extension)) << c.extension;
        EXPECT_EQ(c.supported, AudioClip::IsFormatSupportedByPlatform(c.extension)) << c.extension;
    }
    EXPECT_EQ(0, AudioClip::GetFormatFromExtension(nullptr));
    EXPECT_FALSE(AudioClip::IsFormatSupportedByPlatform(nullptr));
}

// Pins the class chain 83 to 271 to 130 and the layout of the stored fields. Stored clips are laid
// out in this order, so a field moved, renamed or retyped here changes how they are read.
TEST_F(AudioClipTest, ClassesAndStoredFieldsInTheirOrder)
{
    const Object::RTTI* sample = Object::ClassIDToRTTI(271);
    const Object::RTTI* audio = Object::ClassIDToRTTI(83);
    ASSERT_NE(nullptr, sample);
    ASSERT_NE(nullptr, audio);
    EXPECT_STREQ("SampleClip", sample->className.c_str());
    EXPECT_STREQ("AudioClip", audio->className.c_str());
    EXPECT_EQ(sample, audio->base);
    EXPECT_EQ(Object::ClassIDToRTTI(130), sample->base);

    AudioClip* clip = NewClip(kShortMono);
    EXPECT_TRUE(clip->GetPreloadAudioData()) << "preloading is the default";
    TypeTree tree;
    // The proxy walks the clip's transfer function and records each field in the tree, so the
    // layout comes from the same code that reads and writes clips.
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, clip, sizeof(AudioClip));
    clip->VirtualRedirectTransfer(proxy);
    struct Field
    {
        const char* name;
        const char* type;
        bool aligned;
    };
    // The align flag pads the stream after a field. m_PreloadAudioData, m_LoadInBackground and
    // m_Legacy3D are written as three single bytes, and the flag on the last one pads them to
    // four. A flag on either of the first two would shift everything behind it.
    const Field expected[] = {
        {"m_Name", "string", false},           {"m_LoadType", "int", false},
        {"m_Channels", "int", false},          {"m_Frequency", "int", false},
        {"m_BitsPerSample", "int", false},     {"m_Length", "float", false},
        {"m_IsTrackerFormat", "bool", true},   {"m_SubsoundIndex", "int", false},
        {"m_PreloadAudioData", "bool", false}, {"m_LoadInBackground", "bool", false},
        {"m_Legacy3D", "bool", true},          {"m_Resource", "StreamedResource", false},
        {"m_CompressionFormat", "int", true},
    };
    std::vector<TypeTreeIterator> fields;
    for (size_t i = 0; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        // Depth 1 holds the clip's own fields. The root above them and the inner nodes of strings
        // and of the resource below them are left out.
        if (it.GetNode().m_Depth == 1)
            fields.push_back(it);
    }
    // Fatal, since the loop below indexes the expected table with the positions of the found
    // fields.
    ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), fields.size());
    for (size_t i = 0; i < fields.size(); ++i)
    {
        EXPECT_STREQ(expected[i].name, fields[i].Name()) << i;
        EXPECT_STREQ(expected[i].type, fields[i].Type()) << i;
        EXPECT_EQ(expected[i].aligned, (fields[i].GetNode().m_MetaFlag & kAlignBytesFlag) != 0) << expected[i].name;
    }
}

// Clip fields to the kit mode and instance flags of the sound the clip opens.
TEST_F(AudioClipTest, LoadModeFollowsTheClipsFields)
{
    Load();
    struct Case
    {
        const char* what;
        GeneratedSound sound;
        int loadType;
        int compression;
        bool background;
        bool tracker;
        // All bits of `required` must be set and none of `absent`; bits in neither are not
        // checked. The instance flags, by contrast, are compared as a whole.
        FMOD_MODE required;
        FMOD_MODE absent;
        uint32_t flags;
        int loadState;
        const char* error;
    };
    // Every case expects a 3D sound with looping on, whatever its load type. This is why the
    // render test has to turn looping off.
    const FMOD_MODE base = FMOD_3D | FMOD_LOOP_NORMAL;
    const char* trackerError = "At present background loading of tracked music files is not supported";
    // Six compressed channels are opened as a stream although the clip asks for memory, while six
    // channels of PCM stay in memory. A tracker clip that asks for background loading is opened
    // blocking and logs an error. State 3 is loaded and state 1 is still loading.
    const Case cases[] = {
        {"stereo compressed in memory", kStereo, 1, 1, false, false, base | FMOD_SOFTWARE | FMOD_CREATECOMPRESSEDSAMPLE,
         FMOD_CREATESTREAM | FMOD_NONBLOCKING, 0, 3, nullptr},
        {"six channels compressed in memory", kSixChannels, 1, 1, false, false, base | FMOD_CREATESTREAM,
         FMOD_CREATECOMPRESSEDSAMPLE, 2, 3, nullptr},
        {"six channels of PCM stay in memory", kSixChannels, 1, 0, false, false, base | FMOD_CREATECOMPRESSEDSAMPLE,
         FMOD_CREATESTREAM, 0, 3, nullptr},
        {"decompressed on load", kShortMono, 0, 0, false, false, base | FMOD_SOFTWARE | FMOD_CREATESAMPLE,
         FMOD_CREATESTREAM | FMOD_CREATECOMPRESSEDSAMPLE | FMOD_HARDWARE, 0, 3, nullptr},
        {"streamed", kShortMono, 2, 0, false, false, base | FMOD_CREATESTREAM, FMOD_NONBLOCKING, 2, 3, nullptr},
        {"hardware format", kShortMono, 0, 4, false, false, base | FMOD_HARDWARE, FMOD_SOFTWARE, 0, 3, nullptr},
        {"background", kShortMono, 0, 0, true, false, base | FMOD_NONBLOCKING | FMOD_CREATESAMPLE, 0, 0, 1, nullptr},
        {"tracker in background", kShortMono, 1, 0, true, true,
         base | FMOD_ACCURATETIME | FMOD_CREATECOMPRESSEDSAMPLE, FMOD_NONBLOCKING, 2, 3, trackerError},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        AudioClip* clip = NewClip(c.sound);
        clip->SetLoadType(c.loadType);
        clip->SetCompressionFormat(c.compression);
        clip->SetLoadInBackground(c.background);
        clip->SetTrackerFormat(c.tracker);
        WriteResource();
        LogRecorder log;
        // The loader is held before the awake, so the background open cannot finish before state 1
        // is checked. The tracker case is held as well and still reaches state 3, because it opens
        // without the nonblocking mode.
        if (c.background)
            System()->testHoldLoader(true);
        clip->AwakeFromLoad(kDidLoadFromDisk);
        SoundHandle::Instance* instance = clip->GetSoundHandle().GetInstance();
        ASSERT_NE(nullptr, instance);
        // Comparing with the mask itself, and not just with non-zero, makes the check fail when
        // even one of the required bits is absent.
        EXPECT_EQ(c.required, instance->m_Mode & c.required);
        EXPECT_EQ(0u, instance->m_Mode & c.absent);
        EXPECT_EQ(c.flags, instance->m_Flags);
        EXPECT_EQ(c.loadState, clip->GetLoadState());
        if (c.error != nullptr)
        {
            const LogRecorder::Entry* entry = FindText(log, c.error);
            ASSERT_NE(nullptr, entry);
            // The entry may carry further mode bits, so only the error bit is tested.
            EXPECT_EQ(kError, entry->mode & kError);
            EXPECT_EQ(clip->GetInstanceID(), entry->instanceID);
        }
        else
            EXPECT_TRUE(log.Entries().empty()) << log.Entries().front().text;
        if (c.background)
        {
            System()->testHoldLoader(false);
            WaitForKitOpen(*clip);
            Sounds().Update();
            EXPECT_EQ(3, clip->GetLoadState()) << "the update saw the background open end";
        }
    }
}

TEST_F(AudioClipTest, AClipWithoutAResourceFileLoadsAndPlaysNothing)
{
    Load();
    AudioClip* clip = NewClip(kShortMono);
    // An empty resource replaces the slice that the writer described. No file is written in this
    // test, as nothing should try to open one, and the absence of a file is no error either: the
    // log stays empty.
    clip->SetResource(StreamedResource());
    LogRecorder log;
    clip->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_TRUE(clip->GetSoundHandle().IsNull());
    EXPECT_EQ(0, clip->GetLoadState());
    EXPECT_FALSE(clip->AllocateChannel(false, 0).IsValid());
    EXPECT_TRUE(Sounds().GetLoadedSounds().empty());
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(AudioClipTest, BlockingOpenFallsBackFromTheSampleBankTypeToTheWavSlice)
{
    Load();
    AudioClip* first = NewClip(kShortMono);
    AudioClip* second = NewClip(kStereo);
    // Both clips are described before the single write, so the one file holds a slice for each.
    WriteResource();
    LogRecorder log;
    first->AwakeFromLoad(kDidLoadFromDisk);
    second->AwakeFromLoad(kDidLoadFromDisk);
    // The first attempt as a sample bank fails on WAV data, and that must stay silent: the
    // fallback is the normal way for these clips.
    EXPECT_TRUE(log.Entries().empty());
    ASSERT_EQ(3, first->GetLoadState());
    ASSERT_EQ(3, second->GetLoadState());

    // Each clip opened its own slice of the one file: the kit sound has the slice's format and length.
    for (const AudioClip* clip : {first, second})
    {
        FMOD::Sound* sound = clip->GetSoundHandle()->GetSound();
        ASSERT_NE(nullptr, sound);
        int channels = 0;
        FMOD_SOUND_TYPE type = FMOD_SOUND_TYPE_UNKNOWN;
        sound->getFormat(&type, nullptr, &channels, nullptr);
        EXPECT_EQ(FMOD_SOUND_TYPE_WAV, type);
        EXPECT_EQ(clip->GetChannels(), channels);
        unsigned int frames = 0;
        sound->getLength(&frames, FMOD_TIMEUNIT_PCM);
        // The length is a float in seconds, so length times rate can miss the whole number
        // slightly and is rounded: 0.1 * 22050 gives 2205 frames, 0.2 * 44100 gives 8820.
        EXPECT_EQ(static_cast<unsigned int>(std::lround(clip->GetLength() * clip->GetFrequency())), frames);
        EXPECT_NEAR(clip->GetLength() * 1000.0f, clip->GetSoundHandle()->GetLengthMS(), 1.0f);
        void* userData = nullptr;
        sound->getUserData(&userData);
        // The kit hands back a bare pointer. It must lead to the clip's own instance, since this
        // is the way from a kit sound back to the engine's object.
        EXPECT_EQ(clip->GetSoundHandle().GetInstance(), SoundUserDataGeneric<SoundHandle::Instance>::Get(userData));
    }
    EXPECT_EQ(2u, Sounds().GetLoadedSounds().size_slow()) << "clips share no sound";
}

TEST_F(AudioClipTest, ACorruptSliceLogsOnceAndLeavesTheClipSilent)
{
    Load();
    AudioClip* clip = NewClip(kShortMono);
    WriteResource();
    {
        // The slice's header is overwritten.
        FILE* file = std::fopen(m_Writer->GetResourceName().c_str(), "r+b");
        ASSERT_NE(nullptr, file);
        // The 15 characters and the closing zero make 16 bytes, which cover the start of the WAV
        // header. The file is opened for update and not truncated, so its size and the position of
        // the slice stay as written.
        const char garbage[16] = "not a wave file";
        std::fwrite(garbage, 1, sizeof(garbage), file);
        std::fclose(file);
    }
    LogRecorder log;
    clip->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_TRUE(clip->GetSoundHandle().IsNull());
    const std::string message = "Error: Cannot create FMOD::Sound instance for resource " + m_Writer->GetResourceName();
    EXPECT_EQ(1u, CountText(log, message));
    // One entry in all: the failed attempt as a sample bank adds no message of its own to the one
    // for the clip.
    EXPECT_EQ(1u, log.Entries().size());
    EXPECT_EQ(clip->GetInstanceID(), log.Entries().front().instanceID);
    EXPECT_FALSE(clip->AllocateChannel(false, 0).IsValid());
    EXPECT_EQ(0, PlayingChannels());
    EXPECT_TRUE(Sounds().GetLoadedSounds().empty());
}

TEST_F(AudioClipTest, BackgroundClipPlayedTwiceWhileLoadingStartsBothChannelsWhenReady)
{
    Load();
    // The kit's loader is held: the open waits until the test lets it go.
    System()->testHoldLoader(true);
    AudioClip* held = LoadedClip(kStereo, [](AudioClip& c) { c.SetLoadInBackground(true); });
    ASSERT_EQ(1, held->GetLoadState());
    // Both channels are handed out while the sound has no kit sound to play, so they are valid but
    // wait in the instance's list.
    SoundChannel first = held->AllocateChannel(false, 0);
    SoundChannel second = held->AllocateChannel(false, 0);
    ASSERT_TRUE(first.IsValid());
    ASSERT_TRUE(second.IsValid());
    // The settings are made before a kit channel exists. They have to be kept by the channel and
    // applied at its start, and the different volumes show that the two waiting channels do not
    // share them.
    first->SetVolume(0.25f);
    second->SetVolume(0.75f);
    second->setPan(-1.0f);
    SoundHandle::Instance* instance = held->GetSoundHandle().GetInstance();
    EXPECT_EQ(2u, instance->m_WaitingChannels.size_slow());

    Sounds().Update();
    EXPECT_EQ(nullptr, first->GetFMODChannel()) << "still loading";
    // One sound is polled, not one per waiting channel: two channels wait, yet the count is 1.
    EXPECT_EQ(1, Sounds().GetCounters().polledWhileLoading);

    System()->testHoldLoader(false);
    WaitForKitOpen(*held);
    Sounds().Update();
    ASSERT_NE(nullptr, first->GetFMODChannel());
    ASSERT_NE(nullptr, second->GetFMODChannel());
    EXPECT_TRUE(instance->m_WaitingChannels.empty());
    EXPECT_EQ(0.25f, KitVolume(first));
    EXPECT_EQ(0.75f, KitVolume(second));
    float pan = 0.0f;
    second->GetFMODChannel()->getPan(&pan);
    EXPECT_EQ(-1.0f, pan);
    // Starts as true, so a query that does not fill it in fails the check below.
    bool paused = true;
    first->GetFMODChannel()->getPaused(&paused);
    EXPECT_FALSE(paused) << "started as asked";
    EXPECT_EQ(2, PlayingChannels());
    EXPECT_TRUE(Sounds().GetLoadingSounds().empty());
    EXPECT_TRUE(held->GetSoundHandle().IsValid());
}

// Three situations in a row: one of two waiting channels is stopped and the sound survives for the
// other; all are stopped and the sound goes with them; a disposed sound is asked to play.
TEST_F(AudioClipTest, ChannelsStoppedWhileTheirSoundLoadsAreDropped)
{
    Load();
    System()->testHoldLoader(true);
    AudioClip* clip = LoadedClip(kShortMono, [](AudioClip& c) { c.SetLoadInBackground(true); });
    SoundChannel kept = clip->AllocateChannel(false, 0);
    SoundChannel stopped = clip->AllocateChannel(false, 0);
    // At this point there is no kit channel to stop. The request has to be remembered until the
    // update after the open, which drops the channel instead of starting it.
    stopped->Stop();
    System()->testHoldLoader(false);
    WaitForKitOpen(*clip);
    Sounds().Update();
    EXPECT_FALSE(stopped.IsValid()) << "dropped and freed";
    ASSERT_TRUE(kept.IsValid());
    EXPECT_NE(nullptr, kept->GetFMODChannel());
    EXPECT_EQ(1, PlayingChannels());

    // Every waiting channel stopped: the sound itself goes.
    System()->testHoldLoader(true);
    // A second clip is used, since the first one is loaded by now and would start its channels at
    // once.
    AudioClip* other = LoadedClip(kStereo, [](AudioClip& c) { c.SetLoadInBackground(true); });
    SoundChannel a = other->AllocateChannel(false, 0);
    SoundChannel b = other->AllocateChannel(false, 0);
    a->Stop();
    b->Stop();
    System()->testHoldLoader(false);
    WaitForKitOpen(*other);
    Sounds().Update();
    EXPECT_FALSE(a.IsValid());
    EXPECT_FALSE(b.IsValid());
    EXPECT_EQ(1, Sounds().GetCounters().disposedDestroyed) << "disposed and released in the same update";
    EXPECT_TRUE(other->GetSoundHandle().IsNull()) << "the handle turned empty with its sound";
    SoundChannel again = other->AllocateChannel(false, 0);
    EXPECT_TRUE(again.IsValid()) << "the next play opens the sound again";
    // Opened again in the background, as the clip's field still asks for it, so the new channel
    // waits as the earlier ones did.
    EXPECT_EQ(1, other->GetLoadState());

    // A sound disposed while a handle still reaches it refuses to play.
    Sounds().DisposeSound(other->GetSoundHandle().GetInstance());
    LogRecorder log;
    EXPECT_FALSE(other->AllocateChannel(false, 0).IsValid());
    // The refusal gives exactly one entry, and the comparison below includes the line break at its
    // end.
    ASSERT_EQ(1u, log.Entries().size());
    EXPECT_EQ("Error: Trying to play disposed sound!\n", log.Entries().front().text);
    EXPECT_EQ(other->GetInstanceID(), log.Entries().front().instanceID);
}

// A kit stream has a single read position and can play once at a time. A second channel therefore
// needs a second instance over the same resource, and the clip's handle moves on to that one.
TEST_F(AudioClipTest, StreamedClipPlaysEachChannelOnItsOwnInstanceOfTheResource)
{
    Load();
    AudioClip* clip = LoadedClip(kStereo, [](AudioClip& c) { c.SetLoadType(SampleClip::kStreaming); });
    ASSERT_EQ(3, clip->GetLoadState());
    // Kept before the second play, because afterwards the clip's handle no longer leads to this
    // instance.
    SoundHandle::Instance* firstInstance = clip->GetSoundHandle().GetInstance();
    SoundChannel first = clip->AllocateChannel(false, 0);
    ASSERT_TRUE(first.IsValid());
    SoundChannel second = clip->AllocateChannel(false, 0);
    ASSERT_TRUE(second.IsValid());
    SoundHandle::Instance* secondInstance = clip->GetSoundHandle().GetInstance();
    ASSERT_NE(firstInstance, secondInstance) << "the clip's handle moved to the new instance";
    EXPECT_EQ(firstInstance->m_Resource, secondInstance->m_Resource);
    // The instances of one resource form a ring. With two of them each is the other's next, so the
    // whole set can be reached from whichever one the clip holds.
    EXPECT_EQ(secondInstance, firstInstance->GetNextInRing());
    EXPECT_EQ(firstInstance, secondInstance->GetNextInRing());
    EXPECT_EQ(first->GetSoundHandle().GetInstance(), firstInstance);
    EXPECT_EQ(second->GetSoundHandle().GetInstance(), secondInstance);
    // The streams have to fill their buffers first. Without this wait the channels could still be
    // deferred, and the count of playing channels below would depend on timing.
    UpdateUntilStarted({&first, &second});
    System()->update();
    EXPECT_EQ(2, PlayingChannels()) << "both play at once";

    // Stopping both and releasing the clip's handle disposes both instances.
    first->Stop();
    second->Stop();
    // The kit is updated before the handles are checked, so that it can finish the stops.
    System()->update();
    EXPECT_FALSE(first.IsValid());
    // With the channels gone, the clip's handle is the last one on its instance. Cleanup lets go
    // of it, and the following update releases both sounds.
    clip->Cleanup();
    Sounds().Update();
    EXPECT_EQ(2, Sounds().GetCounters().disposedDestroyed);
    EXPECT_TRUE(Sounds().GetLoadedSounds().empty());
}

TEST_F(AudioClipTest, UnloadingAClipLoadedOnDemandDisposesEveryInstanceOfItsRing)
{
    Load();
    // Preloading is off, as UnloadAudioData refuses preloaded clips. Streaming makes each further
    // channel open an instance of its own.
    AudioClip* clip = LoadedClip(kShortMono, [](AudioClip& c) {
        c.SetPreloadAudioData(false);
        c.SetLoadType(SampleClip::kStreaming);
    });
    EXPECT_EQ(0, clip->GetLoadState()) << "not preloaded";
    EXPECT_TRUE(clip->LoadAudioData());
    EXPECT_FALSE(clip->LoadAudioData()) << "already loaded";
    // A clip loaded on demand is put on this list, which is how leaving play mode finds the clips
    // to unload. Unloading takes it off again.
    EXPECT_EQ(1u, Sounds().GetModifiedClips().size_slow());
    SoundChannel a = clip->AllocateChannel(false, 0);
    SoundChannel b = clip->AllocateChannel(false, 0);
    SoundChannel c = clip->AllocateChannel(false, 0);
    ASSERT_TRUE(c.IsValid());
    UpdateUntilStarted({&a, &b, &c});
    // Three channels of a streamed clip give three instances: the first uses the one from
    // LoadAudioData, the other two open their own.
    EXPECT_EQ(3u, Sounds().GetLoadedSounds().size_slow());

    LogRecorder log;
    // The clip holds a handle on one instance, yet all three must go, although their channels are
    // still playing. The ring is what makes the other two reachable.
    EXPECT_TRUE(clip->UnloadAudioData());
    EXPECT_TRUE(log.Entries().empty()) << "the sound had finished loading";
    EXPECT_EQ(3u, Sounds().GetDisposedSounds().size_slow());
    EXPECT_TRUE(Sounds().GetModifiedClips().empty());
    EXPECT_TRUE(clip->GetSoundHandle().IsNull());
    System()->update();
    Sounds().Update();
    EXPECT_EQ(3, Sounds().GetCounters().disposedDestroyed);
    EXPECT_FALSE(a.IsValid());
    EXPECT_EQ(0, PlayingChannels());
}

// A lack of channels and an internal failure give back an invalid channel. A kit that is not ready
// is different: the channel stays valid and the next update tries it again.
TEST_F(AudioClipTest, ChannelRefusalsOfTheKitAreReportedWithTheClip)
{
    Load();
    AudioClip* clip = LoadedClip(kShortMono);
    struct Case
    {
        FMOD_RESULT refusal;
        const char* message;
        int mode;
        bool channel;
    };
    const Case cases[] = {
        {FMOD_ERR_CHANNEL_ALLOC, "Ran out of virtual channels. Sound will not be played.", kScriptingWarning, false},
        {FMOD_ERR_NOTREADY, "Streaming system overload -- deferring playback. FMOD Error: ", kScriptingWarning, true},
        {FMOD_ERR_INTERNAL, "Sound could not be played. FMOD Error: ", kError, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        LogRecorder log;
        // The refusal applies to one play, so the retry by the update further down succeeds.
        System()->testFailNextPlay(c.refusal);
        SoundChannel channel = clip->AllocateChannel(false, 0);
        ASSERT_EQ(1u, log.Entries().size());
        // The message has to stand at the very start of the entry. It is not compared as a whole,
        // because two of the texts are followed by the kit's own error text.
        EXPECT_EQ(0u, log.Entries().front().text.find(c.message));
        EXPECT_EQ(c.mode, log.Entries().front().mode);
        EXPECT_EQ(clip->GetInstanceID(), log.Entries().front().instanceID);
        EXPECT_EQ(c.channel, channel.IsValid());
        EXPECT_EQ(0, PlayingChannels());
        if (c.channel)
        {
            // Deferred: the next update starts it.
            Sounds().Update();
            EXPECT_NE(nullptr, channel->GetFMODChannel());
            EXPECT_EQ(1, PlayingChannels());
            // Frees the kit channel again, since the next case expects that nothing is playing.
            channel->Stop();
            System()->update();
        }
    }
    EXPECT_TRUE(Sounds().GetLoadingSounds().empty());

    // A deferred channel stopped before its start is dropped; the clip keeps its loaded sound.
    System()->testFailNextPlay(FMOD_ERR_NOTREADY);
    LogRecorder quiet;
    SoundChannel deferred = clip->AllocateChannel(false, 0);
    ASSERT_TRUE(deferred.IsValid());
    deferred->Stop();
    Sounds().Update();
    EXPECT_FALSE(deferred.IsValid());
    EXPECT_EQ(0, Sounds().GetCounters().disposedDestroyed);
    EXPECT_EQ(3, clip->GetLoadState());
    EXPECT_EQ(1u, Sounds().GetLoadedSounds().size_slow());
}

TEST_F(AudioClipTest, RunningOutOfKitChannelsRefusesTheNextPlay)
{
    // Set before Load, so that the kit starts with a single virtual voice. The first channel takes
    // it and the second play finds none left.
    m_Manager->SetVirtualVoiceCount(1);
    Load();
    AudioClip* clip = LoadedClip(kShortMono);
    SoundChannel first = clip->AllocateChannel(false, 0);
    ASSERT_TRUE(first.IsValid());
    LogRecorder log;
    EXPECT_FALSE(clip->AllocateChannel(false, 0).IsValid());
    EXPECT_EQ(1u, CountText(log, "Ran out of virtual channels. Sound will not be played."));
}

// Covers the on-demand calls around a preloaded clip, an awake told to skip the sound, and the end
// of play mode. A refused call returns false and leaves the load state as it was.
TEST_F(AudioClipTest, ClipOperationsOnDemandAndTheirRefusals)
{
    Load();
    AudioClip* preloaded = LoadedClip(kShortMono);
    {
        LogRecorder log;
        EXPECT_FALSE(preloaded->UnloadAudioData());
        EXPECT_TRUE(log.Contains("Currently only clips that are not pre-loaded can be unloaded via UnloadAudioData().",
                                 kError));
        EXPECT_EQ(3, preloaded->GetLoadState()) << "nothing changed";
        EXPECT_FALSE(preloaded->LoadAudioData());
    }

    // Awake with the skip bit loads nothing; the stored length needs no sound.
    AudioClip* skipped = NewClip(kStereo);
    WriteResource();
    // The generated sound lasts 0.2 s, so reading back 9.5 proves that the length comes from the
    // stored field and not from an opened sound.
    skipped->SetLength(9.5f);
    skipped->AwakeFromLoad(static_cast<AwakeFromLoadMode>(kDidLoadFromDisk | AudioClip::kSkipLoadSoundAwakeMode));
    EXPECT_EQ(0, skipped->GetLoadState());
    EXPECT_EQ(9.5f, skipped->GetLengthSec());

    // Exit from play mode unloads what was loaded on demand.
    AudioClip* onDemand = LoadedClip(kStereo, [](AudioClip& c) { c.SetPreloadAudioData(false); });
    EXPECT_TRUE(onDemand->LoadAudioData());
    EXPECT_EQ(3, onDemand->GetLoadState());
    EXPECT_TRUE(GlobalCallbacks::Get().exitPlayMode.IsRegistered(&SoundManager::OnExitPlayMode));
    // Called directly after checking that it is registered, so the test covers both the hookup and
    // the effect without running the other callbacks of the event.
    SoundManager::OnExitPlayMode();
    EXPECT_FALSE(onDemand->IsLoadedOnDemand());
    EXPECT_EQ(0, onDemand->GetLoadState());
    EXPECT_TRUE(Sounds().GetModifiedClips().empty());
}

// The kit's open cannot be cut short, so a sound disposed too early stays on the disposed list.
// Updates skip it until the open has ended, and the next one then releases it.
TEST_F(AudioClipTest, UnloadingABackgroundClipBeforeItLoadedReleasesItOnceTheOpenEnds)
{
    Load();
    System()->testHoldLoader(true);
    AudioClip* clip = LoadedClip(kStereo, [](AudioClip& c) {
        c.SetPreloadAudioData(false);
        c.SetLoadInBackground(true);
    });
    EXPECT_TRUE(clip->LoadAudioData());
    EXPECT_EQ(1, clip->GetLoadState());
    {
        LogRecorder log;
        // The early unload is allowed and returns true; the message is a notice and not a refusal.
        EXPECT_TRUE(clip->UnloadAudioData());
        EXPECT_EQ(1u, CountText(log, "Dynamically unloading a sound that hasn't finished loading yet."));
    }
    Sounds().Update();
    EXPECT_EQ(1, Sounds().GetCounters().disposedSkipped) << "kept while its open runs";
    EXPECT_EQ(0, Sounds().GetCounters().disposedDestroyed);
    ASSERT_EQ(1u, Sounds().GetDisposedSounds().size_slow());
    // The clip gave up its handle with the unload, so WaitForKitOpen cannot be used. The instance
    // is taken from the disposed list, which still holds it.
    SoundHandle::Instance* instance = Sounds().GetDisposedSounds().front().GetData();

    System()->testHoldLoader(false);
    FMOD_OPENSTATE state = FMOD_OPENSTATE_LOADING;
    // At most 5000 rounds of at least 1 ms each, so about five seconds or somewhat more before the
    // test gives up waiting.
    for (int i = 0; i < 5000 && state == FMOD_OPENSTATE_LOADING; ++i)
    {
        instance->m_FSB->getOpenState(&state, nullptr, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Sounds().Update();
    EXPECT_EQ(1, Sounds().GetCounters().disposedDestroyed);
    EXPECT_TRUE(Sounds().GetDisposedSounds().empty());
}

TEST_F(AudioClipTest, FlushingWaitsForDisposedSoundsStillLoading)
{
    Load();
    System()->testHoldLoader(true);
    AudioClip* clip = LoadedClip(kStereo, [](AudioClip& c) {
        c.SetPreloadAudioData(false);
        c.SetLoadInBackground(true);
    });
    clip->LoadAudioData();
    clip->UnloadAudioData();
    // FlushDisposedSounds blocks this thread until the open has ended, so the hold has to be
    // lifted from another one. The 30 ms give the flush time to begin waiting first.
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        System()->testHoldLoader(false);
    });
    Sounds().FlushDisposedSounds();
    // A thread that is destroyed without a join ends the process. No fatal assertion may be put
    // between its start and this line, as it would return early.
    release.join();
    EXPECT_TRUE(Sounds().GetDisposedSounds().empty());
}

// Sounds are shared only between opens that ask for it with the shareable flag; forceNew always opens anew.
TEST_F(AudioClipTest, ShareableSoundsAreReusedForTheSameResourceSubsoundAndMode)
{
    Load();
    AudioClip* clip = NewClip(kShortMono);
    WriteResource();
    const StreamedResource& resource = clip->GetResource();
    const FMOD_MODE mode = FMOD_2D | FMOD_SOFTWARE | FMOD_CREATESAMPLE;
    // This handle is kept through all the cases, so the shareable sound stays alive and each open
    // has something it could reuse.
    SoundHandle shared = Sounds().GetHandle(resource, 0, mode, SoundHandle::kFlagShareable, clip, false);
    ASSERT_TRUE(shared.IsValid());
    struct Case
    {
        const char* what;
        int subsound;
        FMOD_MODE mode;
        uint32_t flags;
        bool forceNew;
        bool same;
    };
    // Every case after the first differs from the shared open in one respect, so a failure names
    // the condition that was not compared.
    const Case cases[] = {
        {"shareable again", 0, mode, SoundHandle::kFlagShareable, false, true},
        {"forced new", 0, mode, SoundHandle::kFlagShareable, true, false},
        {"other mode", 0, mode | FMOD_LOOP_NORMAL, SoundHandle::kFlagShareable, false, false},
        {"other subsound", 1, mode, SoundHandle::kFlagShareable, false, false},
    };
    for (const Case& c : cases)
    {
        SoundHandle handle = Sounds().GetHandle(resource, c.subsound, c.mode, c.flags, clip, c.forceNew);
        ASSERT_TRUE(handle.IsValid()) << c.what;
        EXPECT_EQ(c.same, handle == shared) << c.what;
    }
    // Once the shareable sound is gone, an instance that does not allow sharing is never handed out again.
    shared.Release();
    // The update releases the shareable sound before the next open, so it cannot be a candidate
    // for the handles requested below.
    Sounds().Update();
    SoundHandle own = Sounds().GetHandle(resource, 0, mode, 0, clip, false);
    // The second handle is a temporary and lets go at the end of this statement. Only `own` is
    // then left to release before the list is checked for being empty.
    EXPECT_NE(own, Sounds().GetHandle(resource, 0, mode, 0, clip, false));
    own.Release();
    Sounds().Update();
    EXPECT_TRUE(Sounds().GetLoadedSounds().empty()) << "every handle let go: every sound released";
}

// The kit calls this to fetch the samples of a sound made without a file. The size is in bytes,
// and zero bytes are silence in signed 16-bit PCM.
FMOD_RESULT F_CALLBACK ReadSilence(FMOD_SOUND*, void* data, unsigned int bytes)
{
    std::memset(data, 0, bytes);
    return FMOD_OK;
}

TEST_F(AudioClipTest, SoundsCreatedByNameCarryTheirInstancesUserData)
{
    Load();
    FMOD_CREATESOUNDEXINFO info = {};
    // The kit takes the length in bytes: 4096 frames of one 16-bit channel are 8192 bytes. At
    // 22050 Hz that lasts about 185.8 ms, which is checked below.
    info.length = 4096 * sizeof(int16_t);
    info.numchannels = 1;
    info.defaultfrequency = 22050;
    info.format = FMOD_SOUND_FORMAT_PCM16;
    info.pcmreadcallback = &ReadSilence;
    SoundHandle handle;
    ASSERT_EQ(FMOD_OK, Sounds().createSound("generated", FMOD_OPENUSER | FMOD_SOFTWARE | FMOD_CREATESAMPLE, &info,
                                            handle, 0, nullptr));
    ASSERT_TRUE(handle.IsValid());
    EXPECT_EQ(3, handle->GetLoadState());
    void* userData = nullptr;
    handle->GetSound()->getUserData(&userData);
    EXPECT_EQ(handle.GetInstance(), SoundUserDataGeneric<SoundHandle::Instance>::Get(userData));
    EXPECT_NEAR(4096.0f * 1000.0f / 22050.0f, handle->GetLengthMS(), 1.0f);

    // The kit's refusal comes back with an empty handle.
    info.numchannels = 0;
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, Sounds().createSound("generated", FMOD_OPENUSER | FMOD_CREATESAMPLE, &info,
                                                           handle, 0, nullptr));
    EXPECT_TRUE(handle.IsNull());
    EXPECT_EQ(1u, Sounds().GetDisposedSounds().size_slow()) << "the first sound lost its last handle";
}

// A kit restart (a changed setting) releases every clip's sound with the old kit and opens it again on the new one.
TEST_F(AudioClipTest, KitRestartReopensTheClipsSounds)
{
    Load();
    AudioClip* clip = LoadedClip(kStereo);
    SoundChannel channel = clip->AllocateChannel(false, 0);
    ASSERT_TRUE(channel.IsValid());
    LogRecorder log;
    m_Manager->SetDSPBufferSize(512);
    // The awake after a changed buffer size is what restarts the kit; the setter on its own is not
    // relied upon.
    m_Manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    // The text after the check is evaluated only on failure, so front() is not called on an empty
    // list.
    EXPECT_TRUE(log.Entries().empty()) << log.Entries().front().text;
    ASSERT_NE(nullptr, m_Manager->GetSoundManager());
    EXPECT_FALSE(channel.IsValid()) << "the old kit's channel is gone with its sound";
    EXPECT_EQ(3, clip->GetLoadState());
    // One sound, not two: the one from before the restart must not stay in the list next to the
    // reopened one.
    EXPECT_EQ(1u, Sounds().GetLoadedSounds().size_slow());
    EXPECT_TRUE(clip->AllocateChannel(false, 0).IsValid());
}

TEST_F(AudioClipTest, AStartTimeBecomesTheChannelsDSPClockStart)
{
    Load();
    AudioClip* clip = LoadedClip(kShortMono);
    // The kit takes the 64-bit clock as two 32-bit words. This start is 3 * 2^32 + 1234 =
    // 12884903122, so the high word must be 3 and the low word 1234; swapped or truncated words
    // would show.
    const uint64_t start = (uint64_t(3) << 32) | 1234u;
    SoundChannel channel = clip->AllocateChannel(true, start);
    ASSERT_TRUE(channel.IsValid());
    unsigned int hi = 0, lo = 0;
    ASSERT_EQ(FMOD_OK, channel->GetFMODChannel()->getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, &hi, &lo));
    EXPECT_EQ(3u, hi);
    EXPECT_EQ(1234u, lo);
}

TEST(SoundManagerWatchDogDeathTest, ALoopRunningLongerThanFifteenSecondsEndsTheProcess)
{
    // This style runs the test program anew for the child process instead of only forking it,
    // which matters in a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Static, so the clock lambda can read it without a capture. The watchdog starts at 100; at
    // 115 exactly 15 s have passed and it must hold still, at 115.5 the limit is exceeded and the
    // process ends with code 1.
    static double now = 100.0;
    EXPECT_EXIT(
        {
            // The console line goes to the standard error the death test reads.
            dup2(2, 1);
            SoundManagerWatchDog::SetClock([] { return now; });
            SoundManagerWatchDog watchDog("SoundManager.cpp", 42);
            now += 15.0;
            watchDog.Update();
            now += 0.5;
            watchDog.Update();
        },
        testing::ExitedWithCode(1), "Stuck in loop at SoundManager.cpp line 42");
    SoundManagerWatchDog::SetClock(nullptr);
}

// Each clip of the fixture played through its own channel at the clip's rate renders its PCM unchanged.
class AudioClipRenderTest : public AudioClipTest, public testing::WithParamInterface<GeneratedSound>
{
};

TEST_P(AudioClipRenderTest, AllocatedChannelRendersTheClipsSamplesAtUnitGain)
{
    const GeneratedSound& sound = GetParam();
    // The output runs at the clip's own rate, so no resampling takes place and the samples can be
    // compared one by one.
    m_Manager->SetSampleRate(sound.frequency);
    Load();
    ASSERT_EQ(sound.frequency, OutputRate());
    AudioClip* clip = LoadedClip(sound);
    ASSERT_EQ(3, clip->GetLoadState());
    // Allocated paused, so that the loop and pan settings are in place before the first sample is
    // rendered.
    SoundChannel channel = clip->AllocateChannel(true, 0);
    ASSERT_TRUE(channel.IsValid());
    // Clips open with looping on. Left that way, the clip would start over and the silence
    // expected after its end would not come.
    channel->SetLoop(false);
    // Level 0 takes the 3D position out of the mix, so distance and direction cannot change the
    // gain.
    channel->set3DPanLevel(0.0f);
    channel->SetPaused(false);
    channel->UpdatePauseState();

    // Rounds the frames up to whole blocks and adds one for the silence behind the clip. With
    // blocks of 1024 frames, 1102 frames would need (1102 + 1023) / 1024 = 2 blocks, plus 1 makes
    // 3.
    const unsigned int blocks = (sound.frames + BlockLength() - 1) / BlockLength() + 1;
    const std::vector<float> mix = Render(blocks);
    const std::string name = std::string(sound.name) + ".wav";
    // Written before the comparison, so the mix can be listened to when the samples do not match.
    EXPECT_FALSE(audiotest::WriteWav(AUDIO_CLIPS_OUTPUT, name, mix, 2, sound.frequency).empty());

    const std::vector<int16_t> samples = GenerateSoundSamples(sound);
    int mismatches = 0;
    for (int frame = 0; frame < sound.frames; ++frame)
        for (int out = 0; out < 2; ++out)
        {
            // A mono clip has to appear on both outputs at full level; a stereo clip maps channel
            // to channel. The parameters hold no clip with more than two channels.
            const int in = sound.channels == 1 ? 0 : out;
            // The 16-bit range is scaled to floats by 32768, so a sample of 16384 is expected as
            // 0.5.
            const float expected = samples[static_cast<size_t>(frame) * sound.channels + in] / 32768.0f;
            // The counter goes up only for a sample that is off, and the first four are printed.
            // The total is checked after the loop, so a clip that is wrong throughout does not
            // flood the log.
            if (std::fabs(mix[static_cast<size_t>(frame) * 2 + out] - expected) > 1e-6f && ++mismatches < 5)
                ADD_FAILURE() << "frame " << frame << " channel " << out << ": " << mix[frame * 2 + out] << " vs "
                              << expected;
        }
    EXPECT_EQ(0, mismatches);
    for (size_t i = static_cast<size_t>(sound.frames) * 2; i < mix.size(); ++i)
        ASSERT_EQ(0.0f, mix[i]) << "silence after the clip's end";
}

// One mono and one stereo clip at low and at high rates, each with a frame count of its own, so
// the end of the clip falls at different places within a block.
INSTANTIATE_TEST_SUITE_P(FixtureClips, AudioClipRenderTest,
                         testing::Values(GeneratedSound{"Tick", 1, 22050, 1102, 882.0f, 0.8f},
                                         GeneratedSound{"Turn", 2, 44100, 6615, 330.0f, 0.5f},
                                         GeneratedSound{"Gem", 1, 48000, 9600, 1200.0f, 0.6f},
                                         GeneratedSound{"Fall", 2, 11025, 5512, 110.0f, 0.9f}),
                         [](const testing::TestParamInfo<GeneratedSound>& info) {
                             // The name becomes part of the test's name, where only letters,
                             // digits and underscores are allowed. A sound added here therefore
                             // needs a name without spaces.
                             return std::string(info.param.name);
                         });
}
