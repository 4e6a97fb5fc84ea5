/*
 * Tests sound channel instances against a running FMOD system: properties set before a kit channel
 * exists are buffered, pushed once one is attached, and retried or dropped by later updates. The
 * fixture makes instances and kit channels separately, and attaching joins them. Global callbacks
 * record what reaches the kit, as call names and as positions, and play back scripted answers. A
 * channel's end is reported during a system update and that report deletes the instance, so tests
 * stop a channel, update, and only then expect its handles to be empty. The death test runs
 * outside the fixture and covers the main-thread check.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "AudioManagerTestSupport.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/sound/SoundChannel.h"
#include "Runtime/Utilities/CRC.h"

namespace
{
// Global because the trace callback is a plain function; SetUp empties it so that one test's calls
// do not show up in the next.
std::vector<std::string> gTrace;

void RecordCall(const char* call, void*)
{
    gTrace.push_back(call);
}

// A mono float sound of constant level, read through the user-sound callback.
const float kSoundLevel = 1.0f;
const int kSoundRate = 22050;

// The buffer size arrives in bytes, so it is divided by the sample size: 4096 bytes are 1024 mono
// float samples.
FMOD_RESULT F_CALLBACK ReadConstant(FMOD_SOUND*, void* data, unsigned int bytes)
{
    float* samples = static_cast<float*>(data);
    for (unsigned int i = 0; i < bytes / sizeof(float); ++i)
        samples[i] = kSoundLevel;
    return FMOD_OK;
}

// Answers for a generator unit's set-position callback, one per call (0 when none are left).
std::deque<FMOD_RESULT> gPositionAnswers;
// Holds the position of each call in order, so its size tells whether an update tried again and
// its last entry tells which position was sent.
std::vector<unsigned int> gPositionCalls;

FMOD_RESULT F_CALLBACK AnswerPosition(FMOD_DSP_STATE*, unsigned int position)
{
    // Recorded before the answer is chosen, so calls made after the answers run out are counted
    // too.
    gPositionCalls.push_back(position);
    if (gPositionAnswers.empty())
        return FMOD_OK;
    const FMOD_RESULT answer = gPositionAnswers.front();
    gPositionAnswers.pop_front();
    return answer;
}

// Counts log entries, not occurrences: an entry that holds the text twice still adds one.
int CountErrors(const LogRecorder& log, const std::string& text)
{
    int count = 0;
    for (const LogRecorder::Entry& entry : log.Entries())
        if (entry.text.find(text) != std::string::npos)
            ++count;
    return count;
}

// Owns what the tests create. An instance is deleted by the fixture while it is in m_Unattached;
// once attached, it is deleted by the end report of its kit channel. Kit channels, units and
// sounds are listed as they are made, so that TearDown can end and release them in order.
class SoundChannelTest : public AudioManagerFixture
{
protected:
    void SetUp() override
    {
        AudioManagerFixture::SetUp();
        gTrace.clear();
        gPositionAnswers.clear();
        gPositionCalls.clear();
        Load();
        // The helpers call through this pointer unchecked, so a test must not start without it.
        ASSERT_NE(nullptr, m_Manager->GetFMODSystem());
    }
    void TearDown() override
    {
        // Some tests end with the trace still on; switching it off first keeps the stops below out
        // of gTrace.
        System()->testTraceChannelCalls(nullptr, nullptr);
        // Instances that never got a kit channel belong to no one yet.
        for (SoundChannel& handle : m_Unattached)
            if (SoundChannelInstance* instance = handle.GetInstance())
                korva_delete(instance, kMemAudio);
        m_Unattached.clear();
        // Channels still playing end, and their instances go, in one more update.
        for (FMOD::Channel* channel : m_Channels)
            channel->stop();
        // Must run before the units and sounds are released and before the base class tears down,
        // because the end reports that delete the attached instances arrive in this update.
        System()->update();
        m_Channels.clear();
        for (FMOD::DSP* dsp : m_Units)
            dsp->release();
        for (FMOD::Sound* sound : m_Sounds)
            sound->release();
        AudioManagerFixture::TearDown();
    }

    FMOD::System* System() { return m_Manager->GetFMODSystem(); }

    // The length is given in bytes: 22050 frames of one float are 88200 bytes, one second at
    // kSoundRate. The looping mode keeps the sound from running out by itself while a test
    // renders.
    FMOD::Sound* ConstantSound(unsigned int frames)
    {
        FMOD_CREATESOUNDEXINFO info = {};
        // FMOD checks this size to know which layout of the structure it was given, so it has to
        // be set before createSound.
        info.cbsize = sizeof(info);
        info.length = frames * sizeof(float);
        info.numchannels = 1;
        info.defaultfrequency = kSoundRate;
        info.format = FMOD_SOUND_FORMAT_PCMFLOAT;
        info.pcmreadcallback = &ReadConstant;
        FMOD::Sound* sound = nullptr;
        EXPECT_EQ(FMOD_OK, System()->createSound(nullptr, FMOD_OPENUSER | FMOD_LOOP_NORMAL | FMOD_2D | FMOD_SOFTWARE,
                                                 &info, &sound));
        m_Sounds.push_back(sound);
        return sound;
    }

    // Starts paused, so nothing is heard before Attach has pushed the buffered properties; the
    // pause state buffered in the instance then decides whether it plays.
    FMOD::Channel* PlayPaused(FMOD::Sound* sound)
    {
        FMOD::Channel* channel = nullptr;
        EXPECT_EQ(FMOD_OK, System()->playSound(FMOD_CHANNEL_FREE, sound, true, &channel));
        m_Channels.push_back(channel);
        return channel;
    }

    // A channel playing a silent generator unit that answers set-position from gPositionAnswers.
    FMOD::Channel* PlayGenerator()
    {
        // No read callback is set, so the unit generates nothing; the set-position callback is the
        // only part the tests use.
        FMOD_DSP_DESCRIPTION description = {};
        std::strcpy(description.name, "Generator");
        description.setposition = &AnswerPosition;
        FMOD::DSP* dsp = nullptr;
        EXPECT_EQ(FMOD_OK, System()->createDSP(&description, &dsp));
        m_Units.push_back(dsp);
        FMOD::Channel* channel = nullptr;
        EXPECT_EQ(FMOD_OK, System()->playDSP(FMOD_CHANNEL_FREE, dsp, true, &channel));
        m_Channels.push_back(channel);
        return channel;
    }

    // A new instance without a kit channel; the fixture deletes it unless a kit channel is attached.
    SoundChannel NewChannel(bool paused)
    {
        SoundChannel handle = SoundChannel::Create(SoundHandle(), paused);
        m_Unattached.push_back(handle);
        return handle;
    }

    // Hands the instance over from the fixture to the kit channel. Left in m_Unattached, it would
    // be deleted by TearDown while the channel still pointed to it through its user data, and the
    // later end report would reach a dead instance.
    void Attach(SoundChannel& handle, FMOD::Channel* channel)
    {
        for (auto it = m_Unattached.begin(); it != m_Unattached.end(); ++it)
            if (*it == handle)
            {
                // The erase invalidates the iterator, so the loop has to end here.
                m_Unattached.erase(it);
                break;
            }
        // Sets the user data and the callback on the kit channel and applies the buffered
        // properties; a position that is not ready yet still counts as success.
        EXPECT_EQ(FMOD_OK, handle->SetFMODChannel(channel));
    }

    std::vector<SoundChannel> m_Unattached;
    std::vector<FMOD::Channel*> m_Channels;
    std::vector<FMOD::DSP*> m_Units;
    std::vector<FMOD::Sound*> m_Sounds;
};
}

// Buffers each property without a kit channel, attaches one, and compares the traced calls with a
// fixed order. It then applies again, reads the values back from the kit, and checks that later
// setters go straight through.
TEST_F(SoundChannelTest, BufferedPropertiesAreAppliedInOrderOnceWhenTheChannelArrives)
{
    SoundChannel channel = NewChannel(true);
    FMOD::ChannelGroup* group = m_Manager->GetChannelGroup_FX_UseVolume();
    const FMOD_VECTOR position = {1, 2, 3};
    const FMOD_VECTOR velocity = {0, 0, 1};
    const FMOD_VECTOR orientation = {0, 1, 0};
    const FMOD_REVERB_CHANNELPROPERTIES reverb = {-100, -200, 0, nullptr};
    // Set in another order than the one they are applied in.
    EXPECT_EQ(FMOD_OK, channel->set3DSpread(90.0f));
    EXPECT_EQ(FMOD_OK, channel->set3DPanLevel(0.5f));
    EXPECT_EQ(FMOD_OK, channel->set3DMinMaxDistance(2.0f, 50.0f));
    EXPECT_EQ(FMOD_OK, channel->set3DDopplerLevel(0.25f));
    EXPECT_EQ(FMOD_OK, channel->set3DConeSettings(30.0f, 60.0f, 0.5f));
    EXPECT_EQ(FMOD_OK, channel->set3DConeOrientation(&orientation));
    EXPECT_EQ(FMOD_OK, channel->set3DAttributes(&position, &velocity));
    EXPECT_EQ(FMOD_OK, channel->setPan(-0.5f));
    EXPECT_EQ(FMOD_OK, channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_PAUSE, 0, 900000));
    EXPECT_EQ(FMOD_OK, channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_END, 0, 800000));
    EXPECT_EQ(FMOD_OK, channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, 0, 700000));
    EXPECT_EQ(FMOD_OK, channel->setReverbProperties(&reverb));
    EXPECT_EQ(FMOD_OK, channel->setPriority(12));
    EXPECT_EQ(FMOD_OK, channel->setChannelGroup(group));
    // Milliseconds and PCM positions are buffered separately, which is why the expected trace
    // holds two setPosition calls.
    EXPECT_EQ(FMOD_OK, channel->SetPositionMS(10));
    EXPECT_EQ(FMOD_OK, channel->SetPositionPCM(100));
    EXPECT_EQ(FMOD_OK, channel->SetLoop(false));
    EXPECT_EQ(FMOD_OK, channel->setMute(false));
    // Setting a property twice keeps the last value and applies it once.
    EXPECT_EQ(FMOD_OK, channel->setPan(0.25f));
    // Pause requests do not add up: after true, false, true the kit channel gets a single
    // setPaused with the last state.
    channel->SetPaused(true);
    channel->SetPaused(false);
    channel->SetPaused(true);
    channel->SetPitch(2.0f);
    channel->SetVolume(0.5f);
    // The scale multiplies the volume when it is applied: 0.5 x 0.6 gives the 0.3 read back below.
    channel->SetVolumeScale(0.6f);
    channel->SetOneShot(true);
    bool playing = true;
    EXPECT_EQ(FMOD_OK, channel->isPlaying(&playing));
    EXPECT_FALSE(playing) << "no kit channel yet";
    EXPECT_EQ(FMOD_OK, channel->UpdateVolume()) << "nothing to do without a kit channel";

    FMOD::Channel* kitChannel = PlayPaused(ConstantSound(kSoundRate));
    // Switched on after the sound was started, so that the trace holds only the calls made by
    // attaching.
    System()->testTraceChannelCalls(&RecordCall, nullptr);
    Attach(channel, kitChannel);
    // The first three calls bind the channel to its instance and read its base rate, 22050 Hz,
    // from which pitch 2 makes 44100. Then come the buffered properties, with one setDelay for
    // each of the three clock types. Pause is last, so a channel that is to play starts with
    // everything else already set. Changing the order in the instance means changing this list.
    const std::vector<std::string> expected = {
        "setUserData", "setCallback", "getFrequency",
        "setMute", "setMode", "setPosition", "setPosition", "setChannelGroup", "setPriority", "setReverbProperties",
        "setDelay", "setDelay", "setDelay", "setPan", "set3DAttributes", "set3DConeOrientation", "set3DConeSettings",
        "set3DDopplerLevel", "set3DMinMaxDistance", "set3DPanLevel", "set3DSpread",
        "setVolume", "setFrequency", "setPaused"};
    EXPECT_EQ(expected, gTrace);
    // An empty mask means that no property is waiting, which is why the next apply sends none of
    // them again.
    EXPECT_EQ(0u, channel->GetParameterBuffer().pendingMask);

    // Applying again pushes only volume, pitch and pause.
    gTrace.clear();
    EXPECT_EQ(FMOD_OK, channel->ApplyBufferedParameters());
    EXPECT_EQ((std::vector<std::string>{"setVolume", "setFrequency", "setPaused"}), gTrace);
    System()->testTraceChannelCalls(nullptr, nullptr);

    // The kit channel has the values.
    float value = 0.0f;
    kitChannel->getFrequency(&value);
    EXPECT_FLOAT_EQ(44100.0f, value) << "pitch 2 on a 22050 Hz sound";
    kitChannel->getVolume(&value);
    EXPECT_FLOAT_EQ(0.3f, value) << "one-shot volume 0.5 at scale 0.6";
    bool paused = false;
    kitChannel->getPaused(&paused);
    EXPECT_TRUE(paused) << "the last requested pause state";
    kitChannel->getPan(&value);
    EXPECT_FLOAT_EQ(0.25f, value);
    int priority = 0;
    kitChannel->getPriority(&priority);
    EXPECT_EQ(12, priority);
    FMOD::ChannelGroup* kitGroup = nullptr;
    kitChannel->getChannelGroup(&kitGroup);
    EXPECT_EQ(group, kitGroup);
    FMOD_VECTOR kitPosition = {};
    kitChannel->get3DAttributes(&kitPosition, nullptr);
    EXPECT_EQ(3.0f, kitPosition.z);
    // Starts at a value other than the expected 0, so the check below proves that the call wrote
    // it.
    unsigned int hi = 1;
    unsigned int lo = 0;
    kitChannel->getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, &hi, &lo);
    EXPECT_EQ(0u, hi);
    EXPECT_EQ(700000u, lo);
    FMOD_REVERB_CHANNELPROPERTIES kitReverb = {};
    EXPECT_EQ(FMOD_OK, channel->getReverbProperties(&kitReverb));
    EXPECT_EQ(-200, kitReverb.Room);

    // getDelay answers the buffered words, not the kit's.
    kitChannel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, 0, 123);
    EXPECT_EQ(FMOD_OK, channel->getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, &hi, &lo));
    EXPECT_EQ(700000u, lo);
    // Types other than the three clock types are refused, here 7 when reading and 0 when writing.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, channel->getDelay(static_cast<FMOD_DELAYTYPE>(7), &hi, &lo));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, channel->setDelay(static_cast<FMOD_DELAYTYPE>(0), 0, 1));

    // With a kit channel, setters go through at once.
    System()->testTraceChannelCalls(&RecordCall, nullptr);
    gTrace.clear();
    EXPECT_EQ(FMOD_OK, channel->setPan(-1.0f));
    EXPECT_EQ((std::vector<std::string>{"setPan"}), gTrace);
    kitChannel->getPan(&value);
    EXPECT_FLOAT_EQ(-1.0f, value);
}

// Checks the buffered values by ear of the mixer: the rendered output has to show the delay, the
// volume and the group volume together.
TEST_F(SoundChannelTest, AChannelMadeBeforeItsKitChannelPlaysWithEverythingSetOnIt)
{
    const unsigned int block = BlockLength();
    unsigned int hi = 0;
    unsigned int lo = 0;
    System()->getDSPClock(&hi, &lo);
    // The clock comes as two 32-bit halves. The high half is widened before the shift, since
    // shifting a 32-bit value by 32 is undefined. With a clock of 1000 and a block of 1024 frames,
    // the start is 1000 + 2048 = 3048.
    const uint64_t start = ((static_cast<uint64_t>(hi) << 32) | lo) + 2 * block;

    FMOD::ChannelGroup* group = nullptr;
    ASSERT_EQ(FMOD_OK, System()->createChannelGroup("Channel test", &group));
    group->setVolume(0.5f);

    SoundChannel channel = NewChannel(true);
    const FMOD_VECTOR position = {0, 0, 4};
    channel->SetVolume(0.8f);
    channel->SetPitch(2.0f);
    // The instance was created paused and the kit channel is started paused, so this buffered
    // request is what lets the sound play after Attach.
    channel->SetPaused(false);
    EXPECT_EQ(FMOD_OK, channel->set3DAttributes(&position, nullptr));
    EXPECT_EQ(FMOD_OK, channel->setChannelGroup(group));
    // Splits the clock again: the shift gives the high half and the cast keeps the low 32 bits.
    EXPECT_EQ(FMOD_OK, channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, static_cast<unsigned int>(start >> 32),
                                         static_cast<unsigned int>(start)));
    FMOD::Channel* kitChannel = PlayPaused(ConstantSound(kSoundRate));
    Attach(channel, kitChannel);
    bool playing = false;
    EXPECT_EQ(FMOD_OK, channel->isPlaying(&playing));
    // The channel counts as playing although its start delay has not passed yet.
    EXPECT_TRUE(playing);

    const std::vector<float> out = Render(6);
    int channels = 0;
    System()->getSoftwareFormat(nullptr, nullptr, &channels, nullptr, nullptr, nullptr);
    EXPECT_FALSE(audiotest::WriteWav(AUDIO_MANAGER_OUTPUT, "buffered_channel.wav", out, channels, OutputRate()).empty());

    // Silent until the start delay, then the sound at volume x group volume.
    const float expected = kSoundLevel * 0.8f * 0.5f;
    for (int c = 0; c < channels; ++c)
    {
        SCOPED_TRACE(c);
        float before = 0.0f;
        // Samples are interleaved, so channel c of a frame is at frame * channels + c. The first
        // two blocks must be exactly zero.
        for (size_t frame = 0; frame < 2 * block; ++frame)
            before = std::max(before, std::fabs(out[frame * channels + c]));
        EXPECT_EQ(0.0f, before);
        // The third block, in which the sound starts, is not checked; from the fourth on, one
        // frame in 101 is enough to prove a steady level.
        for (size_t frame = 3 * block; frame < 6 * block; frame += 101)
            ASSERT_NEAR(expected, out[frame * channels + c], 1e-4f) << "frame " << frame;
    }
    float frequency = 0.0f;
    kitChannel->getFrequency(&frequency);
    EXPECT_FLOAT_EQ(2.0f * kSoundRate, frequency);
    FMOD_VECTOR kitPosition = {};
    kitChannel->get3DAttributes(&kitPosition, nullptr);
    EXPECT_EQ(4.0f, kitPosition.z);

    channel->Stop();
    System()->update();
    EXPECT_FALSE(channel.IsValid()) << "the end report deletes the instance";
    // The group was made by this test and is not in the fixture's lists, so it is released here,
    // after the channel playing in it has ended.
    group->release();
}

// Scripts the kit's answers to show which results keep a position pending. Not ready is hidden
// from the caller and retried once per update; success or another error ends the retries.
TEST_F(SoundChannelTest, AStartPositionTheKitIsNotReadyForIsRetriedByUpdates)
{
    LogRecorder log;
    SoundChannel channel = NewChannel(true);
    Attach(channel, PlayGenerator());

    // The first answer goes to SetPositionPCM itself and the next three to updates, so the fourth
    // call is the one that is accepted.
    gPositionAnswers = {FMOD_ERR_NOTREADY, FMOD_ERR_NOTREADY, FMOD_ERR_NOTREADY, FMOD_OK};
    EXPECT_EQ(FMOD_OK, channel->SetPositionPCM(300)) << "not ready is no failure";
    EXPECT_EQ(1u, gPositionCalls.size());
    EXPECT_EQ(FMOD_OK, channel->Update());
    EXPECT_EQ(FMOD_OK, channel->Update());
    EXPECT_EQ(3u, gPositionCalls.size());
    EXPECT_EQ(FMOD_OK, channel->Update()) << "accepted at the third update";
    EXPECT_EQ(4u, gPositionCalls.size());
    EXPECT_EQ(FMOD_OK, channel->Update());
    EXPECT_EQ(4u, gPositionCalls.size()) << "applied once";
    EXPECT_EQ(300u, gPositionCalls.back());
    EXPECT_EQ(0, CountErrors(log, "Error executing"));

    // Any other failure is logged once and dropped.
    gPositionAnswers = {FMOD_ERR_INVALID_PARAM};
    // This error does reach the caller, and the update after it makes no new call: the count goes
    // from 4 to 5 and stays there.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, channel->SetPositionPCM(400));
    EXPECT_EQ(FMOD_OK, channel->Update());
    EXPECT_EQ(5u, gPositionCalls.size());
    // The text searched for spells out the call with its member names, so it has to be changed
    // along with what the log prints for that call.
    EXPECT_EQ(1, CountErrors(log, "Error executing m_FMODChannel->setPosition(m_Buffer.positionPCM, "
                                  "FMOD_TIMEUNIT_PCM)"));

    // A position buffered before the channel arrives is tried when it is attached, and retried after.
    SoundChannel waiting = NewChannel(true);
    EXPECT_EQ(FMOD_OK, waiting->SetPositionPCM(50));
    gPositionAnswers = {FMOD_ERR_NOTREADY};
    // Attaching makes the sixth call, which is answered not ready. The answers are then used up,
    // so the seventh call, from the first update, succeeds by default and the second update makes
    // none.
    Attach(waiting, PlayGenerator());
    EXPECT_EQ(6u, gPositionCalls.size());
    EXPECT_EQ(FMOD_OK, waiting->Update());
    EXPECT_EQ(7u, gPositionCalls.size());
    EXPECT_EQ(FMOD_OK, waiting->Update());
    EXPECT_EQ(7u, gPositionCalls.size());
}

// Covers Stop on both sides of attaching: without a kit channel it only leaves a request, with one
// it reaches the kit at once.
TEST_F(SoundChannelTest, AStopRequestedBeforeTheKitChannelIsKept)
{
    SoundChannel channel = NewChannel(false);
    EXPECT_EQ(FMOD_OK, channel->Stop());
    EXPECT_TRUE(channel->IsStopRequested());
    EXPECT_FALSE(channel->GetPaused());

    // With a kit channel, Stop stops it; the instance lives until the end report.
    SoundChannel attached = NewChannel(false);
    Attach(attached, PlayGenerator());
    System()->testTraceChannelCalls(&RecordCall, nullptr);
    EXPECT_EQ(FMOD_OK, attached->Stop());
    EXPECT_EQ((std::vector<std::string>{"stop"}), gTrace);
    // Stop does not delete the instance itself, so the handle stays valid until the system update
    // delivers the end report.
    EXPECT_TRUE(attached.IsValid());
    System()->testTraceChannelCalls(nullptr, nullptr);
    System()->update();
    EXPECT_FALSE(attached.IsValid());
}

// Three handles share one instance, so deleting it must empty them together. Before the real end,
// the callback is called by hand with reports it has to ignore.
TEST_F(SoundChannelTest, TheEndOfItsChannelDeletesTheInstanceAndEmptiesEveryHandle)
{
    SoundChannel channel = NewChannel(false);
    channel->SetOwner(NewSource());
    SoundChannel copy = channel;
    SoundChannel assigned;
    assigned = copy;
    EXPECT_TRUE(assigned == channel);
    FMOD::Channel* kitChannel = PlayGenerator();
    Attach(channel, kitChannel);
    void* userData = nullptr;
    kitChannel->getUserData(&userData);
    ASSERT_NE(nullptr, userData);
    // The length 20 is that of the name without its terminating zero. The tag is read from the
    // start of the user data, so it has to stay the first member there.
    EXPECT_EQ(CRCDone(CRCFeed(CRCBegin(), "SoundChannelInstance", 20)),
              *static_cast<const uint32_t*>(userData)) << "the tag is the CRC-32 of the type's name";

    // Reports that are not a channel end, or not about a channel instance, change nothing.
    struct Foreign
    {
        // Follows the layout of the user data the callback reads, with the tag first, so that
        // these objects can stand in its place.
        uint32_t tag;
        void* data;
        const char* name;
    };
    // Carries the live instance under a wrong tag: if the callback skipped the tag check, the
    // instance would be deleted and the handle check below would fail.
    Foreign foreignTag = {0x12345678u, channel.GetInstance(), "Other"};
    // The opposite case, the right tag with a null instance, which must lead to no deletion.
    Foreign noInstance = {SoundUserDataGeneric<SoundChannelInstance>::GetTag(), nullptr, "SoundChannelInstance"};
    struct Report
    {
        const char* label;
        void* userData;
        FMOD_CHANNEL_CALLBACKTYPE type;
    };
    const Report reports[] = {{"cleared user data", nullptr, FMOD_CHANNEL_CALLBACKTYPE_END},
                              {"a foreign tag", &foreignTag, FMOD_CHANNEL_CALLBACKTYPE_END},
                              {"no instance", &noInstance, FMOD_CHANNEL_CALLBACKTYPE_END},
                              {"not an end", userData, static_cast<FMOD_CHANNEL_CALLBACKTYPE>(1)}};
    FMOD::Channel* other = PlayGenerator();
    for (const Report& report : reports)
    {
        SCOPED_TRACE(report.label);
        other->setUserData(report.userData);
        // The last report goes to the kit channel that really carries the instance, so only the
        // callback type keeps it from being deleted.
        FMOD::Channel* reported = report.userData == userData ? kitChannel : other;
        EXPECT_EQ(FMOD_OK, SoundChannelInstance::FMODChannelCallback(reinterpret_cast<FMOD_CHANNEL*>(reported),
                                                                    report.type, nullptr, nullptr));
        EXPECT_TRUE(channel.IsValid());
    }
    // The foreign objects are locals, so the channel must not keep a pointer to them until
    // TearDown stops it.
    other->setUserData(nullptr);

    // Stopped directly in the kit, not through the instance: the end report alone has to be enough
    // for the deletion.
    kitChannel->stop();
    System()->update();
    EXPECT_FALSE(channel.IsValid());
    EXPECT_FALSE(copy.IsValid());
    EXPECT_FALSE(assigned.IsValid());
    EXPECT_EQ(nullptr, channel.GetInstance());
}

// Operations on an empty handle go through an inert instance instead of a null pointer, so callers
// need no check before the arrow; the result code tells them that nothing was there.
TEST_F(SoundChannelTest, AnEmptyHandleAnswersEveryOperationWithInvalidHandle)
{
    SoundChannel empty;
    const FMOD_VECTOR vector = {0, 0, 0};
    FMOD_REVERB_CHANNELPROPERTIES reverb = {};
    unsigned int hi = 0;
    unsigned int lo = 0;
    bool playing = false;
    // Braced initializers run in order, so the index in a failure message counts from 0 down this
    // list: operation 3 is set3DDopplerLevel.
    const FMOD_RESULT results[] = {empty->set3DAttributes(&vector, &vector),
                                   empty->set3DConeOrientation(&vector),
                                   empty->set3DConeSettings(1, 2, 0.5f),
                                   empty->set3DDopplerLevel(1),
                                   empty->set3DMinMaxDistance(1, 2),
                                   empty->set3DPanLevel(1),
                                   empty->set3DSpread(1),
                                   empty->setChannelGroup(nullptr),
                                   empty->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, 0, 1),
                                   empty->setPan(0),
                                   empty->setPriority(1),
                                   empty->setReverbProperties(&reverb),
                                   empty->setMute(true),
                                   empty->SetLoop(true),
                                   empty->SetPositionPCM(1),
                                   empty->getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, &hi, &lo),
                                   empty->getReverbProperties(&reverb),
                                   empty->isPlaying(&playing),
                                   empty->UpdateVolume(),
                                   empty->UpdatePitch(),
                                   empty->UpdatePauseState(),
                                   empty->Stop(),
                                   empty->SetFMODChannel(nullptr),
                                   empty->ApplyBufferedParameters(),
                                   empty->Update()};
    for (size_t i = 0; i < sizeof(results) / sizeof(results[0]); ++i)
        EXPECT_EQ(FMOD_ERR_INVALID_HANDLE, results[i]) << "operation " << i;
    // These setters return nothing, so they are checked through the getters: the volume must still
    // read 1, not 0.25, and the pause state false.
    empty->SetVolume(0.25f);
    empty->SetPaused(true);
    EXPECT_EQ(0u, empty->GetParameterBuffer().pendingMask) << "nothing was buffered";
    EXPECT_EQ(1.0f, empty->GetVolume()) << "the inert instance keeps nothing";
    EXPECT_FALSE(empty->GetPaused());
    EXPECT_FALSE(empty.IsValid());
}

// An empty handle is enough here, because the thread check comes before the invalid-handle answer;
// no audio manager has to be set up.
TEST(SoundChannelDeathTest, AnOperationFromAnotherThreadStopsTheProcess)
{
    // This style runs the test binary anew for the child process instead of only forking, which
    // suits a statement that starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is matched against the child's standard error only, so dup2 points standard
    // output there too and the message is found on either stream. If the call returned, the thread
    // would be joined, the statement would finish, and the test would fail.
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            std::thread other([] {
                SoundChannel empty;
                empty->setPan(0.0f);
            });
            other.join();
        },
        "Function .* may only be called from main thread!");
}
