// Channels: the DSP clock and delays, positions, the end of a channel, and voice selection.

#include <vector>

#include "KitTestSupport.h"

using namespace kittest;

namespace
{
// First and last output frames (left channel) that are not silent; -1 when all are.
std::pair<long, long> AudibleSpan(const std::vector<float>& mix, int channels)
{
    long first = -1, last = -1;
    for (size_t f = 0; f < mix.size() / channels; ++f)
        if (mix[f * channels] != 0.0f)
        {
            // The first nonzero frame is kept while the last is overwritten by each later one, so
            // a silent gap inside the span goes unseen. Only the left sample of a frame is looked
            // at.
            if (first < 0)
                first = static_cast<long>(f);
            last = static_cast<long>(f);
        }
    return {first, last};
}

// What the end callback saw. A test points gEnd at one of these before the update that may deliver
// the end, then reads it afterwards.
struct EndRecord
{
    int calls = 0;
    bool duringUpdate = false;
    bool onMainThread = true;
    FMOD::Channel* channel = nullptr;
};
// While this is null, OnChannelEnd ignores every call, so a test clears it before its record goes
// away.
EndRecord* gEnd = nullptr;
// True only while the Update helper is inside system->update(); a direct call to the system's own
// update leaves it false.
bool gInUpdate = false;

// Counts end callbacks in the current record and notes whether each came from inside Update. Other
// callback types are answered with FMOD_OK and leave no trace.
FMOD_RESULT F_CALLBACK OnChannelEnd(FMOD_CHANNEL* channel, FMOD_CHANNEL_CALLBACKTYPE type, void*, void*)
{
    if (type != FMOD_CHANNEL_CALLBACKTYPE_END || !gEnd)
        return FMOD_OK;
    ++gEnd->calls;
    gEnd->duringUpdate = gInUpdate;
    gEnd->channel = reinterpret_cast<FMOD::Channel*>(channel);
    // The handle is still valid inside its end callback.
    void* user = reinterpret_cast<void*>(1);
    EXPECT_EQ(FMOD_OK, reinterpret_cast<FMOD::Channel*>(channel)->getUserData(&user));
    return FMOD_OK;
}

// Tests that check duringUpdate must go through this wrapper, because the flag it raises is the
// callback's only sign that an update is running.
void Update(FMOD::System* system)
{
    gInUpdate = true;
    system->update();
    gInUpdate = false;
}
} // namespace

// Each case sets one delay on a looping 0.5 constant and renders four blocks, 4096 frames. The
// loop never runs dry, so any silence at either end of the span comes from the delay alone.
TEST(AudioMixerChannels, DelaysStartEndAndPauseOnTheDSPClock)
{
    const struct
    {
        const char* name;
        FMOD_DELAYTYPE type;
        unsigned int at;
        // First and last audible frames are both inclusive: an end at clock 1500 leaves frame 1499
        // as the last one heard.
        long first;
        long last;
    } cases[] = {
        {"start at 480", FMOD_DELAYTYPE_DSPCLOCK_START, 480, 480, 4 * 1024 - 1},
        {"start in the second block", FMOD_DELAYTYPE_DSPCLOCK_START, 1124, 1124, 4 * 1024 - 1},
        {"end at 1500", FMOD_DELAYTYPE_DSPCLOCK_END, 1500, 0, 1499},
        {"pause at 2000", FMOD_DELAYTYPE_DSPCLOCK_PAUSE, 2000, 0, 1999},
    };
    for (const auto& c : cases)
    {
        // A new kit for each case starts the DSP clock at zero, which is what lets a delay of 480
        // be compared directly with frame 480 of the mix.
        ManualKit kit;
        // Playing paused keeps the channel from being mixed before its delay is set.
        FMOD::Channel* channel = kit.Play(kit.Constant(0.5f, 48000, true), nullptr, true);
        ASSERT_EQ(FMOD_OK, channel->setDelay(c.type, 0, c.at));
        channel->setPaused(false);
        const auto span = AudibleSpan(kit.Render(4), kit.channels);
        EXPECT_EQ(c.first, span.first) << c.name;
        EXPECT_EQ(c.last, span.second) << c.name;
        // The high word starts at 9 so that the zero expected below can only come from getDelay
        // writing it.
        unsigned int hi = 9, lo = 0;
        channel->getDelay(c.type, &hi, &lo);
        // A pause delay leaves the channel alive but paused. It began at clock 0 and moved one
        // source frame per output frame, so its position stops at exactly 2000.
        if (c.type == FMOD_DELAYTYPE_DSPCLOCK_PAUSE)
        {
            bool paused = false;
            channel->getPaused(&paused);
            EXPECT_TRUE(paused) << c.name;
            unsigned int position = 0;
            channel->getPosition(&position, FMOD_TIMEUNIT_PCM);
            EXPECT_EQ(2000u, position) << c.name;
        }
        else
        {
            EXPECT_EQ(0u, hi);
            EXPECT_EQ(c.at, lo) << c.name;
        }
        if (c.type == FMOD_DELAYTYPE_DSPCLOCK_END)
        {
            // The end was reached during rendering, but the handle turns invalid only once an
            // update has run.
            kit.system->update();
            bool playing = true;
            EXPECT_EQ(FMOD_ERR_INVALID_HANDLE, channel->isPlaying(&playing)) << c.name;
        }
    }
}

TEST(AudioMixerChannels, DSPClockCountsOutputFramesAndCarriesIntoTheHighWord)
{
    {
        ManualKit kit;
        // Both words start at 1, so reading zeros shows that the call wrote them.
        unsigned int hi = 1, lo = 1;
        kit.system->getDSPClock(&hi, &lo);
        EXPECT_EQ(0u, hi);
        EXPECT_EQ(0u, lo);
        unsigned int previous = 0;
        for (int b = 1; b <= 5; ++b)
        {
            kit.Render(1);
            kit.system->getDSPClock(&hi, &lo);
            EXPECT_EQ(b * kBlock, lo);
            EXPECT_GE(lo, previous);
            previous = lo;
        }
    }

    // Started 512 frames below 2^32; a start delay at exactly 2^32 lands on frame 512 of the first block.
    FMOD::System* system = nullptr;
    // Made by hand rather than through ManualKit, because the start clock has to be set between
    // creation and init.
    ASSERT_EQ(FMOD_OK, FMOD_System_Create(&system));
    system->setOutput(FMOD_OUTPUTTYPE_MANUAL);
    // 0xFFFFFE00 is 2^32 - 512, so the low word overflows halfway through the first block of 1024
    // frames.
    ASSERT_EQ(FMOD_OK, system->setStartDSPClock(0, 0xFFFFFE00u));
    ASSERT_EQ(FMOD_OK, system->init(8, FMOD_INIT_NORMAL, nullptr));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, system->setStartDSPClock(0, 0)); // only before init
    unsigned int hi = 0, lo = 0;
    system->getDSPClock(&hi, &lo);
    EXPECT_EQ(0u, hi);
    EXPECT_EQ(0xFFFFFE00u, lo);

    std::vector<float> ones(4800, 1.0f);
    PcmSource source;
    source.samples = ones;
    FMOD_CREATESOUNDEXINFO ex = PcmSoundInfo(source);
    FMOD::Sound* sound = nullptr;
    ASSERT_EQ(FMOD_OK, system->createSound(nullptr, FMOD_OPENUSER | FMOD_CREATESAMPLE, &ex, &sound));
    FMOD::Channel* channel = nullptr;
    system->playSound(FMOD_CHANNEL_FREE, sound, true, &channel);
    // High word 1 and low word 0 stand for 2^32. The delay is set while the channel is still
    // paused, before anything is rendered.
    channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, 1, 0);
    channel->setPaused(false);

    std::vector<float> mix(2 * kBlock);
    system->renderManual(1, mix.data());
    system->getDSPClock(&hi, &lo);
    // The clock ends at 2^32 - 512 + 1024 = 2^32 + 512, which splits into high word 1 and low word
    // 512.
    EXPECT_EQ(1u, hi);
    EXPECT_EQ(512u, lo);
    EXPECT_EQ(512, AudibleSpan(mix, 2).first);
    system->release();
}

TEST(AudioMixerChannels, PositionsInPCMAndMillisecondsAndLoops)
{
    ManualKit kit;
    FMOD::Channel* once = kit.Play(kit.Constant(0.25f, 48000, false));
    FMOD::Channel* looping = kit.Play(kit.Constant(0.25f, 1000, true));
    kit.Render(5); // 5120 frames
    unsigned int pcm = 0, ms = 0;
    once->getPosition(&pcm, FMOD_TIMEUNIT_PCM);
    once->getPosition(&ms, FMOD_TIMEUNIT_MS);
    EXPECT_EQ(5120u, pcm);
    // 5120 frames at 48000 a second are 106.67 ms; the fraction is dropped, not rounded.
    EXPECT_EQ(106u, ms);
    looping->getPosition(&pcm, FMOD_TIMEUNIT_PCM);
    // Positions of a looping channel wrap at the sound's length: 5120 mod 1000 is 120.
    EXPECT_EQ(120u, pcm);

    ASSERT_EQ(FMOD_OK, once->setPosition(250, FMOD_TIMEUNIT_MS));
    once->getPosition(&pcm, FMOD_TIMEUNIT_PCM);
    // 250 ms at 48 frames per millisecond is frame 12000, readable at once without rendering
    // another block.
    EXPECT_EQ(12000u, pcm);
    // A position equal to the length is already out of range; the last one a 48000-frame sound
    // accepts is 47999.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, once->setPosition(48000, FMOD_TIMEUNIT_PCM));

    // A looping channel never ends; loop off lets it end at the sound's end.
    gEnd = new EndRecord();
    looping->setCallback(OnChannelEnd);
    // Twenty blocks are 20480 frames, so the 1000-frame loop wraps about twenty times without one
    // end being reported.
    for (int i = 0; i < 20; ++i)
    {
        kit.Render(1);
        Update(kit.system);
    }
    EXPECT_EQ(0, gEnd->calls);
    bool playing = false;
    EXPECT_EQ(FMOD_OK, looping->isPlaying(&playing));
    EXPECT_TRUE(playing);
    // After 25 blocks the loop stands at 25600 mod 1000 = 600. With looping off, 400 frames
    // remain, so the next block runs past the end and the update after it reports that once.
    ASSERT_EQ(FMOD_OK, looping->setMode(FMOD_LOOP_OFF));
    kit.Render(1);
    Update(kit.system);
    EXPECT_EQ(1, gEnd->calls);
    delete gEnd;
    gEnd = nullptr;
}

// Runs the same checks for a sound that runs out and for one that is stopped. In both, the channel
// passes through a middle state: it has ended, its handle still answers, and the next update
// delivers the callback and retires the handle.
TEST(AudioMixerChannels, EndCallbackArrivesOnlyInsideUpdateAndTheHandleThenAnswers36)
{
    for (bool stopped : {false, true})
    {
        ManualKit kit;
        EndRecord record;
        gEnd = &record;
        // The sound that runs out has 1500 frames, so it survives the first block of 1024 and ends
        // in the second. The stopped one loops and could not end by itself.
        FMOD::Channel* channel = kit.Play(kit.Constant(0.5f, stopped ? 48000 : 1500, stopped), nullptr, true);
        channel->setCallback(OnChannelEnd);
        channel->setPaused(false);
        kit.Render(1);
        if (stopped)
        {
            ASSERT_EQ(FMOD_OK, channel->stop());
        }
        kit.Render(2); // the sound ends (or was stopped) here, yet no callback outside update
        EXPECT_EQ(0, record.calls);
        bool playing = true;
        // Until the update, a finished channel answers FMOD_OK with playing false; the invalid
        // handle error comes only afterwards.
        EXPECT_EQ(FMOD_OK, channel->isPlaying(&playing));
        EXPECT_FALSE(playing);
        Update(kit.system);
        EXPECT_EQ(1, record.calls);
        EXPECT_TRUE(record.duringUpdate);
        EXPECT_EQ(channel, record.channel);
        EXPECT_EQ(FMOD_ERR_INVALID_HANDLE, channel->isPlaying(&playing));
        EXPECT_EQ(FMOD_ERR_INVALID_HANDLE, channel->setVolume(0.5f));
        // A second update must not report the same end again.
        Update(kit.system);
        EXPECT_EQ(1, record.calls);
        // The freed voice plays again under a new handle; the old one stays invalid.
        FMOD::Channel* next = kit.Play(kit.Constant(0.5f, 100, false));
        EXPECT_NE(channel, next);
        EXPECT_EQ(FMOD_ERR_INVALID_HANDLE, channel->setVolume(0.5f));
        EXPECT_EQ(FMOD_OK, next->setVolume(0.5f));
        // The record is destroyed before the kit, so the pointer is cleared first and no callback
        // during the kit's teardown can reach a dead record.
        gEnd = nullptr;
    }
}

// Three channels compete for two mixed voices. Since every sound is a constant 1.0, the left
// sample equals the sum of the volumes that were mixed, and the missing amount tells which channel
// was left out.
TEST(AudioMixerChannels, MixedVoicesGoByPriorityThenAudibility)
{
    const struct
    {
        const char* name;
        float volumes[3];
        // A lower number wins: in the second case priority 0 keeps the 0.25 channel and 200 loses
        // the 0.5 one, giving 1.0 + 0.25 = 1.25.
        int priorities[3];
        float expected;
        int silent;
    } cases[] = {
        {"quietest is silent", {1.0f, 0.5f, 0.25f}, {128, 128, 128}, 1.5f, 2},
        {"priority beats audibility", {1.0f, 0.5f, 0.25f}, {128, 200, 0}, 1.25f, 1},
        {"group audibility factor", {1.0f, 0.5f, 0.25f}, {128, 128, 128}, 0.75f, 0},
    };
    for (int index = 0; index < 3; ++index)
    {
        const auto& c = cases[index];
        ManualKit kit(FMOD_SPEAKERMODE_STEREO, 8, 2);
        FMOD::Channel* channels[3];
        FMOD::ChannelGroup* quiet = nullptr;
        kit.system->createChannelGroup("quiet", &quiet);
        for (int i = 0; i < 3; ++i)
        {
            channels[i] = kit.Play(kit.Constant(1.0f, 48000, true), nullptr, true);
            channels[i]->setVolume(c.volumes[i]);
            channels[i]->setPriority(c.priorities[i]);
            channels[i]->setPaused(false);
        }
        // The group step is tied to the third row by its index, so reordering the table would
        // apply it to the wrong case.
        if (index == 2)
        {
            // The loudest channel counts as the least audible through its group (its sound is unchanged).
            channels[0]->setChannelGroup(quiet);
            // Channel 0 now ranks at 1.0 * 0.1 = 0.1, below 0.25, so the other two are mixed and
            // give 0.5 + 0.25 = 0.75.
            quiet->setAudibilityFactor(0.1f);
        }
        const std::vector<float> mix = kit.Render(2);
        EXPECT_FLOAT_EQ(c.expected, mix[100 * kit.channels]) << c.name;
        for (int i = 0; i < 3; ++i)
        {
            bool isVirtual = false;
            channels[i]->isVirtual(&isVirtual);
            EXPECT_EQ(i == c.silent, isVirtual) << c.name << " channel " << i;
            unsigned int position = 0;
            channels[i]->getPosition(&position, FMOD_TIMEUNIT_PCM);
            // A virtual channel is silent but keeps its place in time, so it can later be heard
            // from the right position.
            EXPECT_EQ(2 * kBlock, position) << c.name << ": every channel advances";
        }
    }
}

// The kit allows four channels and mixes two of them, so the third and fourth still start, and
// only the fifth is refused.
TEST(AudioMixerChannels, PlaySoundBeyondTheVirtualVoicesAnswersChannelAlloc)
{
    ManualKit kit(FMOD_SPEAKERMODE_STEREO, 4, 2);
    FMOD::Sound* sound = kit.Constant(0.1f, 4800, true);
    for (int i = 0; i < 4; ++i)
    {
        FMOD::Channel* channel = nullptr;
        EXPECT_EQ(FMOD_OK, kit.system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel));
    }
    // A made-up non-null value, never dereferenced, so the null check shows that a failed
    // playSound clears the caller's pointer.
    FMOD::Channel* fifth = reinterpret_cast<FMOD::Channel*>(16);
    EXPECT_EQ(FMOD_ERR_CHANNEL_ALLOC, kit.system->playSound(FMOD_CHANNEL_FREE, sound, false, &fifth));
    EXPECT_EQ(nullptr, fifth);
    int playing = 0;
    kit.system->getChannelsPlaying(&playing);
    EXPECT_EQ(4, playing);
}

TEST(AudioMixerChannels, PitchFrequencyAndStreamsResample)
{
    ManualKit kit;
    // A 24 kHz sound at double frequency plays at the output rate.
    FMOD::ChannelGroup* group = nullptr;
    kit.system->createChannelGroup("pitch", &group);
    FMOD::Channel* channel = kit.Play(kit.Sine(1000.0f), group, true);
    channel->setFrequency(kRate * 0.5f);
    group->setPitch(2.0f);
    channel->setPaused(false);
    const std::vector<float> mix = kit.Render(4);
    // Half the rate times a group pitch of 2 cancels out. A 1000 Hz sine crosses zero twice a
    // cycle, so 4096 frames hold about 170 crossings.
    EXPECT_NEAR(1000 * 2 * 4096 / kRate, ZeroCrossings(mix, kit.channels, 0), 2);

    // A user stream reads through its callback on the mixer's side, block by block.
    PcmSource source;
    source.samples = ManualKit::SineSamples(500.0f, kRate);
    FMOD_CREATESOUNDEXINFO ex = {};
    ex.cbsize = sizeof(ex);
    // The largest unsigned value marks a stream without a known end, and getLength hands it back
    // unchanged.
    ex.length = 0xffffffffu;
    ex.numchannels = 1;
    ex.defaultfrequency = kRate;
    ex.format = FMOD_SOUND_FORMAT_PCMFLOAT;
    ex.decodebuffersize = 256;
    ex.pcmreadcallback = ReadPcm;
    ex.userdata = &source;
    FMOD::Sound* stream = nullptr;
    ASSERT_EQ(FMOD_OK, kit.system->createStream(nullptr, FMOD_OPENUSER | FMOD_LOOP_NORMAL, &ex, &stream));
    unsigned int length = 0;
    stream->getLength(&length, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(0xffffffffu, length);
    // Silences the sine so that the next mix holds the stream alone and can be compared sample by
    // sample.
    channel->stop();
    kit.Play(stream);
    const std::vector<float> streamed = kit.Render(2);
    EXPECT_NEAR(source.samples[1000], streamed[1000 * kit.channels], 1e-6f);
    // 2048 frames played, read ahead by at most one read of 256.
    EXPECT_GE(source.cursor, 2048u);
    // With the whole-read check below, the cursor can only be 2048, 2304 or 2560.
    EXPECT_LE(source.cursor, 2048u + 2 * 256u);
    EXPECT_EQ(0u, source.cursor % 256u);
}
