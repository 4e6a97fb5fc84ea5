// Units: custom-unit callbacks, built-in types and their parameters, 3D and the reverbs.

#include <vector>

#include "KitTestSupport.h"

using namespace kittest;

namespace
{
// Filled by the callbacks below, which find it through the unit's user data or plugin data. It
// must outlive the unit that points to it.
struct CallbackLog
{
    int creates = 0;
    int releases = 0;
    int resets = 0;
    // Index and value of each setParameter call in order of arrival, so the test can check the
    // sequence as well as the values.
    std::vector<std::pair<int, float>> sets;
    unsigned int position = 0;
    int gets = 0;
    FMOD_DSP* instance = nullptr;
    // What LogCreate will answer; an error here makes creation fail after the callback has run.
    FMOD_RESULT createResult = FMOD_OK;
};

// Gets the log back from the description's user data. The C handle in the state and the C++ DSP
// pointer are the same address, so a cast is enough.
CallbackLog* LogOf(FMOD_DSP_STATE* state)
{
    void* user = nullptr;
    reinterpret_cast<FMOD::DSP*>(state->instance)->getUserData(&user);
    return static_cast<CallbackLog*>(user);
}

// Uses the user data and the instance, so both must be in place before create is called. The call
// is counted even when the answer is an error.
FMOD_RESULT F_CALLBACK LogCreate(FMOD_DSP_STATE* s)
{
    LogOf(s)->creates++;
    LogOf(s)->instance = s->instance;
    // Kept for LogRelease, which reads the log from here and not through getUserData.
    s->plugindata = LogOf(s);
    return LogOf(s)->createResult;
}
// Reaches the log through the pointer stored by LogCreate, so a correct count also shows that
// plugindata survives from create to release.
FMOD_RESULT F_CALLBACK LogRelease(FMOD_DSP_STATE* s)
{
    static_cast<CallbackLog*>(s->plugindata)->releases++;
    return FMOD_OK;
}
FMOD_RESULT F_CALLBACK LogReset(FMOD_DSP_STATE* s)
{
    LogOf(s)->resets++;
    return FMOD_OK;
}
FMOD_RESULT F_CALLBACK LogSetPosition(FMOD_DSP_STATE* s, unsigned int pos)
{
    LogOf(s)->position = pos;
    return FMOD_OK;
}
FMOD_RESULT F_CALLBACK LogSetParameter(FMOD_DSP_STATE* s, int index, float value)
{
    LogOf(s)->sets.emplace_back(index, value);
    return FMOD_OK;
}
FMOD_RESULT F_CALLBACK LogGetParameter(FMOD_DSP_STATE* s, int index, float* value, char* text)
{
    // The value written below includes the index, so the caller can tell which parameter was asked
    // for.
    LogOf(s)->gets++;
    *value = 42.0f + index;
    // The callback is not told the size of the buffer, so the text is kept short: seven bytes with
    // its terminator.
    std::strcpy(text, "answer");
    return FMOD_OK;
}

// Each row holds minimum, maximum, default, name, label and description. The array is global
// because the description keeps a pointer to it.
FMOD_DSP_PARAMETERDESC kLogParams[] = {
    {0.0f, 1.0f, 0.25f, "Amount", "%", "How much."},
    {-10.0f, 10.0f, -3.0f, "Shift", "dB", "How far."},
};

FMOD_DSP_DESCRIPTION LogDescription(CallbackLog* log)
{
    // Zeroed first, so callbacks not set below, read among them, stay null.
    FMOD_DSP_DESCRIPTION d = {};
    std::strcpy(d.name, "Logged");
    d.create = LogCreate;
    d.release = LogRelease;
    d.reset = LogReset;
    d.setposition = LogSetPosition;
    d.setparameter = LogSetParameter;
    d.getparameter = LogGetParameter;
    // Must match the number of rows in kLogParams, since nothing else gives the length of that
    // array.
    d.numparameters = 2;
    d.paramdesc = kLogParams;
    d.userdata = log;
    return d;
}

// Replaces the distance curve by a fixed gain, so a test can choose the attenuation apart from the
// position.
float gRolloffGain = 1.0f;
float F_CALLBACK FixedRolloff(FMOD_CHANNEL*, float) { return gRolloffGain; }
} // namespace

TEST(AudioMixerUnits, CustomUnitCallbacksReachTheDescription)
{
    ManualKit kit;
    CallbackLog log;
    FMOD_DSP_DESCRIPTION d = LogDescription(&log);
    FMOD::DSP* dsp = nullptr;
    ASSERT_EQ(FMOD_OK, kit.system->createDSP(&d, &dsp));
    EXPECT_EQ(1, log.creates);
    // The C and C++ handles of one unit are the same address under two types.
    EXPECT_EQ(reinterpret_cast<FMOD_DSP*>(dsp), log.instance);
    // The defaults are handed over after create.
    ASSERT_EQ(2u, log.sets.size());
    EXPECT_EQ(std::make_pair(0, 0.25f), log.sets[0]);
    EXPECT_EQ(std::make_pair(1, -3.0f), log.sets[1]);

    EXPECT_EQ(FMOD_OK, dsp->setParameter(1, 7.5f));
    // A value inside the range of -10 to 10 reaches the callback. The two calls that follow are
    // refused, for 11 above the maximum and for index 2 past the last parameter.
    EXPECT_EQ(std::make_pair(1, 7.5f), log.sets.back());
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, dsp->setParameter(1, 11.0f));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, dsp->setParameter(2, 0.0f));
    float value = 0.0f;
    char text[16] = {};
    EXPECT_EQ(FMOD_OK, dsp->getParameter(0, &value, text, sizeof(text)));
    // The answer comes from the callback, 42 + 0. The stored default of 0.25 would mean that the
    // unit had not been asked.
    EXPECT_EQ(42.0f, value);
    EXPECT_STREQ("answer", text);
    char name[16], label[16], description[32];
    float min = 0, max = 0;
    EXPECT_EQ(FMOD_OK, dsp->getParameterInfo(1, name, label, description, sizeof(description), &min, &max));
    EXPECT_STREQ("Shift", name);
    EXPECT_STREQ("dB", label);
    EXPECT_STREQ("How far.", description);
    EXPECT_EQ(-10.0f, min);

    EXPECT_EQ(FMOD_OK, dsp->reset());
    EXPECT_EQ(1, log.resets);
    FMOD::Channel* channel = nullptr;
    ASSERT_EQ(FMOD_OK, kit.system->playDSP(FMOD_CHANNEL_FREE, dsp, false, &channel));
    // Seeking a channel that plays a unit is passed on to the unit's own position callback.
    EXPECT_EQ(FMOD_OK, channel->setPosition(100, FMOD_TIMEUNIT_PCM));
    EXPECT_EQ(100u, log.position);

    // Releases the unit while a channel is still playing it. The release callback runs during this
    // call, and the test runs an update before it expects the channel handle to be invalid.
    EXPECT_EQ(FMOD_OK, dsp->release());
    EXPECT_EQ(1, log.releases);
    kit.system->update();
    bool playing = true;
    EXPECT_EQ(FMOD_ERR_INVALID_HANDLE, channel->isPlaying(&playing)) << "the channel playing it ended";

    // A failing create makes no unit and no release.
    CallbackLog failing;
    failing.createResult = FMOD_ERR_PLUGIN;
    FMOD_DSP_DESCRIPTION fd = LogDescription(&failing);
    // Any non-null value will do: the check for null below then shows that a failed create clears
    // the pointer.
    FMOD::DSP* none = reinterpret_cast<FMOD::DSP*>(16);
    EXPECT_EQ(FMOD_ERR_PLUGIN, kit.system->createDSP(&fd, &none));
    EXPECT_EQ(nullptr, none);
    // Closing gives a wrongly kept unit its chance to call release before the count is checked. It
    // also happens while the log is alive, since locals die in reverse order and the kit was made
    // first.
    kit.system->close();
    EXPECT_EQ(0, failing.releases);
}

TEST(AudioMixerUnits, ReadGetsTheBufferLengthAndTheOutputChannels)
{
    // Varies the speaker mode and the block length together; the last column is the channel count
    // that the mode gives.
    const struct
    {
        FMOD_SPEAKERMODE mode;
        unsigned int length;
        int channels;
    } cases[] = {{FMOD_SPEAKERMODE_STEREO, 1024, 2},
                 {FMOD_SPEAKERMODE_MONO, 256, 1},
                 {FMOD_SPEAKERMODE_5POINT1, 512, 6},
                 {FMOD_SPEAKERMODE_7POINT1, 1024, 8},
                 {FMOD_SPEAKERMODE_PROLOGIC, 1024, 2}};
    for (const auto& c : cases)
    {
        ManualKit kit(c.mode, 8, 8, c.length);
        UnitProbe probe;
        // On the master group the unit sees the final mix, so its channel count is that of the
        // output.
        kit.master->addDSP(kit.Probe(&probe), nullptr);
        kit.Play(kit.Sine());
        kit.Render(2);
        // Two rendered blocks make exactly two reads, with no extra call during set-up.
        EXPECT_EQ(2, probe.reads.load());
        EXPECT_EQ(c.length, probe.lastLength.load());
        EXPECT_EQ(c.channels, probe.lastInChannels.load());
        EXPECT_EQ(c.channels, probe.lastOutChannels.load());
        EXPECT_FALSE(probe.offMainThread.load()) << "the manual output mixes on the calling thread";
    }
}

TEST(AudioMixerUnits, BuiltinParametersRoundTripAtTheirIndices)
{
    ManualKit kit;
    // Each row names a unit type, its total number of parameters, one index and a value inside
    // that parameter's range. The count is the same in all rows of one type.
    const struct
    {
        FMOD_DSP_TYPE type;
        int count;
        int index;
        float value;
    } cases[] = {
        {FMOD_DSP_TYPE_LOWPASS, 2, FMOD_DSP_LOWPASS_CUTOFF, 500.0f},
        {FMOD_DSP_TYPE_LOWPASS, 2, FMOD_DSP_LOWPASS_RESONANCE, 3.0f},
        {FMOD_DSP_TYPE_HIGHPASS, 2, FMOD_DSP_HIGHPASS_CUTOFF, 22000.0f},
        {FMOD_DSP_TYPE_HIGHPASS, 2, FMOD_DSP_HIGHPASS_RESONANCE, 10.0f},
        {FMOD_DSP_TYPE_ECHO, 5, FMOD_DSP_ECHO_DELAY, 10.0f},
        {FMOD_DSP_TYPE_ECHO, 5, FMOD_DSP_ECHO_DECAYRATIO, 0.3f},
        {FMOD_DSP_TYPE_ECHO, 5, FMOD_DSP_ECHO_DRYMIX, 0.6f},
        {FMOD_DSP_TYPE_ECHO, 5, FMOD_DSP_ECHO_WETMIX, 0.7f},
        {FMOD_DSP_TYPE_DISTORTION, 1, FMOD_DSP_DISTORTION_LEVEL, 0.9f},
        {FMOD_DSP_TYPE_CHORUS, 7, FMOD_DSP_CHORUS_DRYMIX, 0.1f},
        {FMOD_DSP_TYPE_CHORUS, 7, FMOD_DSP_CHORUS_WETMIX3, 0.2f},
        {FMOD_DSP_TYPE_CHORUS, 7, FMOD_DSP_CHORUS_DELAY, 0.1f},
        {FMOD_DSP_TYPE_CHORUS, 7, FMOD_DSP_CHORUS_RATE, 20.0f},
        {FMOD_DSP_TYPE_CHORUS, 7, FMOD_DSP_CHORUS_DEPTH, 0.5f},
        {FMOD_DSP_TYPE_SFXREVERB, 14, FMOD_DSP_SFXREVERB_DRYLEVEL, -500.0f},
        {FMOD_DSP_TYPE_SFXREVERB, 14, FMOD_DSP_SFXREVERB_ROOM, -1000.0f},
        {FMOD_DSP_TYPE_SFXREVERB, 14, FMOD_DSP_SFXREVERB_DECAYTIME, 10.05f},
        {FMOD_DSP_TYPE_SFXREVERB, 14, FMOD_DSP_SFXREVERB_REFLECTIONSLEVEL, 1000.0f},
        {FMOD_DSP_TYPE_SFXREVERB, 14, FMOD_DSP_SFXREVERB_REVERBLEVEL, 2000.0f},
        {FMOD_DSP_TYPE_SFXREVERB, 14, FMOD_DSP_SFXREVERB_HFREFERENCE, 20000.0f},
        {FMOD_DSP_TYPE_SFXREVERB, 14, FMOD_DSP_SFXREVERB_LFREFERENCE, 250.0f},
    };
    for (const auto& c : cases)
    {
        FMOD::DSP* dsp = nullptr;
        // A new unit for each row keeps a value set by an earlier row from hiding a failure.
        ASSERT_EQ(FMOD_OK, kit.system->createDSPByType(c.type, &dsp));
        int count = 0;
        dsp->getNumParameters(&count);
        EXPECT_EQ(c.count, count) << c.type;
        ASSERT_EQ(FMOD_OK, dsp->setParameter(c.index, c.value)) << c.type << "/" << c.index;
        // No row uses -1, so a call that writes nothing is noticed.
        float got = -1.0f;
        ASSERT_EQ(FMOD_OK, dsp->getParameter(c.index, &got, nullptr, 0));
        // Compared exactly: the value must come back as it was given, not rounded or converted on
        // the way.
        EXPECT_EQ(c.value, got) << c.type << "/" << c.index;
        float min = 0, max = 0;
        dsp->getParameterInfo(c.index, nullptr, nullptr, nullptr, 0, &min, &max);
        // The limit is asked from the unit itself, so this stays just above the range whatever the
        // parameter. NaN needs its own check because it compares false against both limits.
        EXPECT_EQ(FMOD_ERR_INVALID_PARAM, dsp->setParameter(c.index, max + 1.0f));
        EXPECT_EQ(FMOD_ERR_INVALID_PARAM, dsp->setParameter(c.index, NAN));
        // Indices start at 0, so the count itself is the first invalid one.
        EXPECT_EQ(FMOD_ERR_INVALID_PARAM, dsp->setParameter(count, 0.0f));
        FMOD_DSP_TYPE type = FMOD_DSP_TYPE_UNKNOWN;
        dsp->getType(&type);
        EXPECT_EQ(c.type, type);
        dsp->release();
    }
    FMOD::DSP* none = nullptr;
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, kit.system->createDSPByType(static_cast<FMOD_DSP_TYPE>(2), &none));
    FMOD::DSP* mixer = nullptr;
    EXPECT_EQ(FMOD_OK, kit.system->createDSPByType(FMOD_DSP_TYPE_MIXER, &mixer));
}

TEST(AudioMixerUnits, LowpassAt500HzCutsA10kHzToneByMoreThan20dB)
{
    double levels[2];
    // The first pass has no filter and gives the reference level; the second adds the lowpass.
    // Each pass builds its own kit, so no sound or filter state carries over.
    for (int filtered = 0; filtered < 2; ++filtered)
    {
        ManualKit kit;
        FMOD::ChannelGroup* group = nullptr;
        kit.system->createChannelGroup("tone", &group);
        if (filtered)
        {
            FMOD::DSP* lowpass = nullptr;
            kit.system->createDSPByType(FMOD_DSP_TYPE_LOWPASS, &lowpass);
            // Set before the unit joins the group, so no block is mixed with the default cutoff.
            ASSERT_EQ(FMOD_OK, lowpass->setParameter(FMOD_DSP_LOWPASS_CUTOFF, 500.0f));
            group->addDSP(lowpass, nullptr);
        }
        kit.Play(kit.Sine(10000.0f), group);
        levels[filtered] = Rms(kit.Render(8), kit.channels, 0, 2048);
    }
    // Proves that the tone was really playing. A silent reference would make the ratio below
    // meaningless.
    EXPECT_GT(levels[0], 0.6);
    // Minus 20 dB is a tenth of the amplitude, so a reference of 0.7 requires a filtered level
    // below 0.07.
    EXPECT_LT(20.0 * std::log10(levels[1] / levels[0]), -20.0);
}

TEST(AudioMixerUnits, EchoOf100msRepeatsAnImpulse4800FramesLater)
{
    ManualKit kit;
    FMOD::ChannelGroup* group = nullptr;
    kit.system->createChannelGroup("echo", &group);
    FMOD::DSP* echo = nullptr;
    kit.system->createDSPByType(FMOD_DSP_TYPE_ECHO, &echo);
    // The delay is in milliseconds: at 48000 frames a second, 100 ms is 4800 frames.
    echo->setParameter(FMOD_DSP_ECHO_DELAY, 100.0f);
    echo->setParameter(FMOD_DSP_ECHO_DECAYRATIO, 0.5f);
    group->addDSP(echo, nullptr);
    // A single sample of 1 followed by zeros, so each output frame that is not silent marks one
    // arrival.
    std::vector<float> impulse(16, 0.0f);
    impulse[0] = 1.0f;
    kit.Play(kit.Sound(impulse, false), group);
    // Ten blocks of 1024 are 10240 frames. That takes in the repeat at 9600 but not the next one
    // at 14400, hence exactly three hits.
    const std::vector<float> mix = kit.Render(10);
    std::vector<long> hits;
    // Steps by whole frames and looks at the first channel alone, because the samples of all
    // channels are interleaved.
    for (size_t f = 0; f < mix.size() / kit.channels; ++f)
        if (std::fabs(mix[f * kit.channels]) > 1e-6f)
            hits.push_back(static_cast<long>(f));
    // The impulse, its repeat 100 ms later and the repeat's repeat at half the level.
    ASSERT_EQ(3u, hits.size());
    EXPECT_EQ(0, hits[0]);
    EXPECT_EQ(4800, hits[1]);
    EXPECT_EQ(9600, hits[2]);
    // The decay ratio applies from the second repeat on: the levels are 1, then 1, then 1 * 0.5.
    EXPECT_FLOAT_EQ(1.0f, mix[4800 * kit.channels]);
    EXPECT_FLOAT_EQ(1.0f, mix[4800 * kit.channels + 1]);
    EXPECT_FLOAT_EQ(0.5f, mix[9600 * kit.channels]);
}

TEST(AudioMixerUnits, ThreeDGainPanAndPanLevel)
{
    // Columns after the name are position, rolloff gain, pan level and the expected left and right
    // levels. For a source to the right, the left side falls by the sideways part of the
    // direction: at 45 degrees 1 - 0.7071 = 0.2929, while the right stays at 1.
    const struct
    {
        const char* name;
        FMOD_VECTOR position;
        float rolloff;
        float panLevel;
        float left;
        float right;
    } cases[] = {
        {"rolloff 0.5 halves", {0, 0, 5}, 0.5f, 1.0f, 0.5f, 0.5f},
        {"at the listener pans centre", {0, 0, 0}, 1.0f, 1.0f, 1.0f, 1.0f},
        {"to the right", {10, 0, 0}, 1.0f, 1.0f, 0.0f, 1.0f},
        {"to the left", {-10, 0, 0}, 1.0f, 1.0f, 1.0f, 0.0f},
        {"right and ahead", {10, 0, 10}, 1.0f, 1.0f, 0.29289323f, 1.0f},
        {"pan level 0 ignores 3D", {10, 0, 0}, 0.5f, 0.0f, 1.0f, 1.0f},
        {"pan level 0.5 blends", {10, 0, 0}, 0.5f, 0.5f, 0.375f, 0.75f},
    };
    // Gain and pan are blended towards 2D separately and then multiplied. In the last row the gain
    // is halfway from 1 to 0.5, so 0.75, and the left pan halfway from 1 to 0, so 0.5: left is
    // 0.375 and right is 0.75.
    for (const auto& c : cases)
    {
        ManualKit kit;
        gRolloffGain = c.rolloff;
        kit.system->set3DRolloffCallback(FixedRolloff);
        // Starts paused, so nothing is mixed before the mode, position and pan level are set.
        FMOD::Channel* channel = kit.Play(kit.Constant(1.0f, 48000, true), nullptr, true);
        channel->setMode(FMOD_3D);
        channel->set3DAttributes(&c.position, nullptr);
        channel->set3DPanLevel(c.panLevel);
        channel->setPaused(false);
        // The 3D settings turn into channel levels during update, so it has to come before the
        // render.
        kit.system->update();
        const std::vector<float> mix = kit.Render(1);
        // Stereo samples are interleaved, so frame 100 has its left sample at 200 and its right
        // one at 201.
        EXPECT_NEAR(c.left, mix[100 * 2], 1e-5f) << c.name;
        EXPECT_NEAR(c.right, mix[100 * 2 + 1], 1e-5f) << c.name;
    }
    // The gain is shared by the whole file, so it is put back for later users of FixedRolloff.
    gRolloffGain = 1.0f;
}

TEST(AudioMixerUnits, DefaultRolloffFallsInverselyFromTheMinimumDistance)
{
    ManualKit kit;
    FMOD::Channel* channel = kit.Play(kit.Constant(1.0f, 48000, true), nullptr, true);
    channel->setMode(FMOD_3D);
    channel->set3DMinMaxDistance(2.0f, 100.0f);
    channel->setPaused(false);
    // The gain is the minimum distance over the distance, with the distance held between 2 and
    // 100: 2 / 4 = 0.5 and 2 / 8 = 0.25. At 1 it is held at 2 / 2 = 1, and at 400 it stays at 2 /
    // 100 = 0.02.
    const struct
    {
        float distance;
        float gain;
    } cases[] = {{1.0f, 1.0f}, {2.0f, 1.0f}, {4.0f, 0.5f}, {8.0f, 0.25f}, {100.0f, 0.02f}, {400.0f, 0.02f}};
    for (const auto& c : cases)
    {
        // Straight ahead the pan is centred, so the first channel shows the distance gain alone.
        const FMOD_VECTOR ahead = {0, 0, c.distance};
        channel->set3DAttributes(&ahead, nullptr);
        kit.system->update();
        // Reads the very first sample after the move, so the new gain must hold from the start of
        // the block, without a ramp.
        EXPECT_NEAR(c.gain, kit.Render(1)[0], 1e-5f) << c.distance;
    }
}

TEST(AudioMixerUnits, ApproachingSourcePlaysHigher)
{
    int crossings[2];
    for (int moving = 0; moving < 2; ++moving)
    {
        ManualKit kit;
        FMOD::Channel* channel = kit.Play(kit.Sine(1000.0f), nullptr, true);
        channel->setMode(FMOD_3D);
        const FMOD_VECTOR position = {0, 0, 10};
        // The source is ahead of the listener on the positive z axis, so a negative z velocity
        // brings it closer. The position itself is not moved, which keeps the loudness out of the
        // comparison.
        const FMOD_VECTOR velocity = {0, 0, moving ? -50.0f : 0.0f};
        channel->set3DAttributes(&position, &velocity);
        channel->setPaused(false);
        kit.system->update();
        crossings[moving] = ZeroCrossings(kit.Render(24), kit.channels, 0);
    }
    // 24 blocks of 1024 frames last 0.512 s, which is 512 cycles at 1000 Hz with two zero
    // crossings each, 1024 in all.
    EXPECT_NEAR(1024, crossings[0], 4);
    // With sound at 340 units a second and a source approaching at 50, the pitch rises by 340 /
    // (340 - 50), about 1.172, which gives about 1201 crossings.
    EXPECT_NEAR(1024 * 340.0 / 290.0, crossings[1], 6);
}

TEST(AudioMixerUnits, ReverbSendFollowsTheChannelRoomLevelAnd3DReverbs)
{
    // The send level and the distance to the reverb are each switched off in one row, so either
    // one alone must be enough to remove the tail.
    const struct
    {
        const char* name;
        int room;
        bool reverbNear;
        bool tail;
    } cases[] = {
        {"room 0 near a reverb leaves a tail", 0, true, true},
        {"room -10000 sends nothing", -10000, true, false},
        {"no reverb in reach", 0, false, false},
    };
    for (const auto& c : cases)
    {
        ManualKit kit;
        FMOD::Reverb* reverb = nullptr;
        ASSERT_EQ(FMOD_OK, kit.system->createReverb(&reverb));
        FMOD_REVERB_PROPERTIES hall = {};
        hall.Environment = -1;
        hall.EnvDiffusion = 1.0f;
        hall.Room = -1000;
        hall.DecayTime = 2.0f;
        hall.DecayHFRatio = 0.8f;
        hall.DecayLFRatio = 1.0f;
        hall.Reflections = -1000;
        hall.ReflectionsDelay = 0.01f;
        hall.ReverbDelay = 0.02f;
        hall.Reverb = 0;
        hall.HFReference = 5000.0f;
        hall.LFReference = 250.0f;
        hall.Diffusion = 100.0f;
        hall.Density = 100.0f;
        reverb->setProperties(&hall);
        // The listener is at the origin. At 5 the reverb is inside its minimum distance of 10 and
        // acts in full; at 50 it is beyond its maximum of 20 and has no effect.
        const FMOD_VECTOR where = {0, 0, c.reverbNear ? 5.0f : 50.0f};
        reverb->set3DAttributes(&where, 10.0f, 20.0f);

        // The sound lasts 480 frames, or 10 ms, and does not loop, so the rest of the render holds
        // nothing but reverb.
        FMOD::Channel* channel = kit.Play(kit.Constant(0.5f, 480, false), nullptr, true);
        FMOD_REVERB_CHANNELPROPERTIES send = {};
        send.Room = c.room;
        channel->setReverbProperties(&send);
        channel->setPaused(false);
        kit.system->update();
        const std::vector<float> mix = kit.Render(10);
        // Frame 10 lies inside the direct sound and before the first reflection, which comes 10 ms
        // or 480 frames later, so it must have the plain level of 0.5 in all rows.
        EXPECT_FLOAT_EQ(0.5f, mix[10 * kit.channels]) << c.name << ": the direct sound is unchanged";
        // Cuts off the first 2048 frames, well past the end of the direct sound.
        const std::vector<float> after(mix.begin() + 2048 * kit.channels, mix.end());
        // Without a send the remainder must be exactly zero, not just quiet, so even a very small
        // leak into the reverb fails the test.
        if (c.tail)
            EXPECT_GT(Peak(after, kit.channels, 0), 1e-3f) << c.name;
        else
            EXPECT_EQ(0.0f, Peak(after, kit.channels, 0)) << c.name;
    }
}
