/*
 * Checks the audio mixer's runtime at three levels: the interpolation function alone, the unit
 * callbacks run directly on hand-built states, and whole mixers built from a description. For the
 * last, Make turns a plan into objects, EnsureValidRuntime or a starting source brings up the
 * runtime, and the tests then read its records and FMOD units or measure tones in rendered audio.
 * Snapshot and exposed values reach the units only when an update runs, so the tests update before
 * they read or render.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AudioManagerTestSupport.h"
#include "AudioSceneFixture.h"
#include "DuckingMixerPlan.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioMixer.h"
#include "Runtime/Audio/mixer/audiomixerruntime.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Misc/Plugins.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/ClipWriter.h"
#include "Tools/DataBuilder/MixerWriter.h"

namespace
{
using audio::mixer::AudioMixerFaderRecord;

const float kMixerRuntimeNaN = std::numeric_limits<float>::quiet_NaN();

// Level of one frequency in the left channel (Goertzel) over the last `frames` frames, in dB.
double MixerRuntimeToneDb(const std::vector<float>& mix, double hz, int rate, size_t frames)
{
    // Angle the tone advances per frame: 300 Hz at 48000 Hz gives about 0.0393 radians.
    const double w = 2.0 * M_PI * hz / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    // The mix is interleaved stereo, so it holds half as many frames as floats.
    const size_t total = mix.size() / 2;
    // Measuring only the tail leaves out ramps at the start. A mix shorter than asked is measured
    // whole.
    const size_t first = total > frames ? total - frames : 0;
    for (size_t f = first; f < total; ++f)
    {
        // One step of the recurrence. Index f * 2 picks the left sample of each frame.
        const double s = mix[f * 2] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The last two states give the squared magnitude without the phase. Rounding can take it
    // slightly below 0, which is why the next line clamps it before the square root.
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    // A sine of amplitude A over N frames sums to A * N / 2, so 2 / N brings A back: a full-scale
    // tone over 1000 frames gives 500, then 1.0, which is 0 dB. An empty mix divides by 1 instead
    // of 0.
    const double amplitude = 2.0 * std::sqrt(std::max(power, 0.0)) / std::max<size_t>(total - first, 1);
    // The floor of 1e-12 makes silence read -240 dB rather than minus infinity, so differences
    // between levels stay finite.
    return 20.0 * std::log10(std::max(amplitude, 1e-12));
}

float MixerRuntimeParameter(FMOD::DSP* dsp, int index)
{
    // Starts at a value no test expects, so a failed read cannot pass for a real parameter.
    float value = -12345.0f;
    EXPECT_EQ(FMOD_OK, dsp->getParameter(index, &value, nullptr, 0));
    return value;
}

bool MixerRuntimeBypass(FMOD::DSP* dsp)
{
    bool bypass = false;
    EXPECT_EQ(FMOD_OK, dsp->getBypass(&bypass));
    return bypass;
}

// A null unit gives an empty string, so comparing names reports a failed expectation instead of
// crashing on a missing unit.
std::string MixerRuntimeUnitName(FMOD::DSP* dsp)
{
    char name[32] = {};
    if (dsp != nullptr)
        dsp->getInfo(name, nullptr, nullptr, nullptr, nullptr);
    return name;
}

MixerDescription MixerRuntimeDucking()
{
    return audiotest::DuckingMixerPlan();
}

// Fixture for whole mixers. Mixers are listed apart from the other objects, so a test can take one
// out of m_Mixers and destroy it early.
class MixerRuntimeTest : public AudioSceneFixture
{
protected:
    static void SetUpTestSuite() { SetUpTestSuiteWithMessages(); }

    void SetUp() override { SetUpFolders("korva_mixer_runtime", AUDIO_MIXER_RUNTIME_OUTPUT); }

    BuiltMixer Make(const MixerDescription& plan)
    {
        BuiltMixer built;
        // The writer asks for each object by class ID through this callback. Reset runs before the
        // object is handed back, so its defaults cannot overwrite the data the writer puts in.
        EXPECT_TRUE(MakeMixer(plan,
                              [this](int classID) {
                                  Object* object = Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault);
                                  object->Reset();
                                  (classID == ClassID(AudioMixer) ? m_Mixers : m_Objects).push_back(object);
                                  return object;
                              },
                              built));
        // Stands in for a load from disk: the data is checked for consistency first, then the
        // mixer is woken with the flag for that kind of load.
        built.mixer->CheckConsistency();
        built.mixer->AwakeFromLoad(kDidLoadFromDisk);
        return built;
    }

    // Makes a source with its own sine clip, routed to the given group. It does not start the
    // source: the caller does that when the mixer should begin to run.
    AudioSource* Tone(const char* name, float hz, float seconds, AudioMixerGroup* group)
    {
        AudioClip* clip =
            static_cast<AudioClip*>(Object::Produce(ClassID(AudioClip), 0, kMemBaseObject, kCreateObjectDefault));
        m_Objects.push_back(clip);
        // The clip is written at 48000 samples a second whatever the output rate: 0.5 s gives
        // 24000 samples.
        WriteClip(clip, name, SineSamples(hz, static_cast<size_t>(48000 * seconds)));
        Korva::GameObject& object = CreateGameObject(name, "Transform", nullptr);
        m_GameObjects.push_back(&object);
        KorvaStr error;
        AudioSource* source = static_cast<AudioSource*>(AddComponent(object, "AudioSource", &error));
        // Off, so that the sound starts only where the test calls StartAndWait and the silence
        // before it is under control.
        source->SetPlayOnAwake(false);
        source->SetAudioClip(clip);
        source->SetOutputAudioMixerGroup(group);
        return source;
    }

    // Fetches the head unit of the first group's channel group, whose active flag shows whether
    // the mixer is suspended. The runtime must exist already, since it is dereferenced without a
    // check.
    static FMOD::DSP* Head(const BuiltMixer& built)
    {
        FMOD::DSP* head = nullptr;
        built.mixer->GetRuntime()->channelGroups[0]->getDSPHead(&head);
        return head;
    }
};
}

TEST(MixerRuntimeMath, InterpolationTypes)
{
    // Weight of each type at the halfway point: 0 and 1 are linear, 2 is 0.5 squared, 3 is the
    // square root of 0.5, 4 is already at the end and 5 still at the start. Type 2, for example,
    // gives 10 + 10 * 0.25 = 12.5.
    const std::pair<uint32_t, float> cases[] = {{0, 0.5f}, {1, 0.5f}, {2, 0.25f}, {3, 0.70710678f},
                                                {4, 1.0f}, {5, 0.0f}};
    for (const auto& [type, weight] : cases)
        EXPECT_NEAR(10.0f + 10.0f * weight, audio::mixer::InterpolateMixerValue(10.0f, 20.0f, 0.5f, type), 1e-4)
            << type;
    // Type 7 has no curve: the result is plain 0, which is neither the start nor the end value.
    EXPECT_EQ(0.0f, audio::mixer::InterpolateMixerValue(10.0f, 20.0f, 0.5f, 7));
    // The two jumping types still meet their ends exactly: type 5 arrives at progress 1, and type
    // 4 has not left at progress 0.
    EXPECT_EQ(20.0f, audio::mixer::InterpolateMixerValue(10.0f, 20.0f, 1.0f, 5));
    EXPECT_EQ(10.0f, audio::mixer::InterpolateMixerValue(10.0f, 20.0f, 0.0f, 4));
}

TEST(MixerRuntimeUnits, FaderRampsToItsTargetAndTracksTheMasterLevel)
{
    AudioMixerFaderRecord fader;
    fader.flags = AudioMixerFaderRecord::kApplyGain;
    // The callback finds its record through effectdata, so the fader can run here without FMOD or
    // a mixer.
    KorvaAudioEffectState state = {};
    state.effectdata = &fader;
    const unsigned int length = 256;
    // With an input of all ones, each output sample is the gain applied to it.
    std::vector<float> in(length * 2, 1.0f);
    std::vector<float> out(in.size(), 0.0f);

    // Made at -6 dB: fades in from 0 over the first block.
    fader.targetGain = audio::mixer::DecibelToGain(-6.0f);
    audio::mixer::AudioMixerFaderProcessCallback(&state, in.data(), out.data(), length, 2, 2);
    EXPECT_EQ(0.0f, out[0]);
    // The expected figure is what DecibelToGain yields for -6 dB. The exact power, 0.50119, would
    // miss this tolerance, so keep the constant and the function together; later tests use the
    // same number.
    EXPECT_NEAR(0.50106f, fader.currentGain, 1e-4);
    // The ramp moves 1/256 of the way per frame, so the last frame is one step short of the
    // target: 0.50106 * 255 / 256 = 0.4991. The target itself is first reached by the next block.
    EXPECT_NEAR(0.50106f * (length - 1) / length, out[out.size() - 1], 1e-4);

    // 0 dB passes blocks unchanged and keeps the gain; a later -12 dB ramps from it.
    fader.targetGain = 1.0f;
    audio::mixer::AudioMixerFaderProcessCallback(&state, in.data(), out.data(), length, 2, 2);
    EXPECT_EQ(in, out);
    EXPECT_NEAR(0.50106f, fader.currentGain, 1e-4);
    fader.targetGain = audio::mixer::DecibelToGain(-12.0f);
    audio::mixer::AudioMixerFaderProcessCallback(&state, in.data(), out.data(), length, 2, 2);
    // The ramp starts at the gain kept from before the 0 dB block. Had that block stored 1.0, the
    // first sample would be 1.0 and the level would jump.
    EXPECT_NEAR(0.50106f, out[0], 1e-4);
    EXPECT_NEAR(audio::mixer::DecibelToGain(-12.0f), fader.currentGain, 1e-4);

    // Level and countdown only with bit 2; the countdown never drops below 0.
    fader.levelCoefficient = 0.5f;
    // Each block takes off its 256 frames: once tracking is on, 300 becomes 44, and the next block
    // stops at 0 instead of -212.
    fader.countdown = 300;
    audio::mixer::AudioMixerFaderProcessCallback(&state, in.data(), out.data(), length, 2, 2);
    EXPECT_EQ(0.0f, fader.level.load());
    EXPECT_EQ(300, fader.countdown.load());
    fader.flags = AudioMixerFaderRecord::kApplyGain | AudioMixerFaderRecord::kTrackLevel;
    audio::mixer::AudioMixerFaderProcessCallback(&state, in.data(), out.data(), length, 2, 2);
    EXPECT_GT(fader.level.load(), 0.0f);
    EXPECT_EQ(44, fader.countdown.load());
    audio::mixer::AudioMixerFaderProcessCallback(&state, in.data(), out.data(), length, 2, 2);
    EXPECT_EQ(0, fader.countdown.load());
    // A negative countdown is not touched, neither lowered further nor raised to 0.
    fader.countdown = -1;
    audio::mixer::AudioMixerFaderProcessCallback(&state, in.data(), out.data(), length, 2, 2);
    EXPECT_EQ(-1, fader.countdown.load());
}

TEST(MixerRuntimeUnits, SendsFeedReceivesThroughTheSideChain)
{
    audio::mixer::AudioMixerEffectRecord sendRecord;
    sendRecord.wetLevel = 0.5f;
    // Room for 4 frames of 2 channels, the block size passed to the callbacks below.
    std::vector<float> sideChain(8, 0.0f);
    KorvaAudioEffectState send = {};
    send.effectdata = &sendRecord;
    send.sidechainbuffer = sideChain.data();
    const std::vector<float> in = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<float> out(8);
    // A send passes its input through unchanged and adds it, scaled by the wet level, to the
    // side-chain. Two runs at 0.5 therefore rebuild the input there: 0.5 + 0.5 for the first
    // sample, 4 + 4 for the last.
    audio::mixer::AudioMixerSendProcessCallback(&send, const_cast<float*>(in.data()), out.data(), 4, 2, 2);
    EXPECT_EQ(in, out);
    audio::mixer::AudioMixerSendProcessCallback(&send, const_cast<float*>(in.data()), out.data(), 4, 2, 2);
    EXPECT_EQ(8.0f, sideChain[7]) << "two sends of 8 at 0.5";

    KorvaAudioEffectState receive = {};
    // The receive is given the buffer the sends filled. Its own input is silent, so the output
    // must be the side-chain alone.
    receive.sidechainbuffer = sideChain.data();
    const std::vector<float> zeros(8, 0.0f);
    audio::mixer::AudioMixerReceiveProcessCallback(&receive, const_cast<float*>(zeros.data()), out.data(), 4, 2, 2);
    EXPECT_EQ(in, out);
}

TEST(MixerRuntimeUnits, DuckFollowsItsLawAndKeepsItsParametersInRange)
{
    KorvaAudioEffectState state = {};
    state.samplerate = 48000;
    ASSERT_EQ(0, audio::mixer::AudioMixerDuckingCreateCallback(&state));
    // Parameters in index order. The checks below rest on a threshold of -10 dB, a ratio of 2, no
    // attack or release time, no make-up gain and a knee reaching 10 dB to either side of the
    // threshold.
    const float defaults[] = {-10.0f, 2.0f, 0.0f, 0.0f, 0.0f, 10.0f, 1.0f};
    for (int i = 0; i < 7; ++i)
        audio::mixer::AudioMixerDuckingSetParameterCallback(&state, i, defaults[i]);
    // Indices 7 and -1 lie outside the seven parameters. The calls must leave the others alone, or
    // the gains measured below would no longer match.
    audio::mixer::AudioMixerDuckingSetParameterCallback(&state, 7, 99.0f);
    audio::mixer::AudioMixerDuckingSetParameterCallback(&state, -1, 99.0f);
    auto* duck = static_cast<audio::mixer::AudioMixerDuckState*>(state.effectdata);

    // Steady side-chain level in dB above the threshold → gain in dB (instant attack and release).
    auto gainAt = [&](float sideChainDb) {
        // Turns the level over the threshold into an amplitude: 30 dB over -10 dB is +20 dB, so
        // 10.0, and 20 dB under it is -30 dB, about 0.032.
        const float amplitude = std::pow(10.0f, (-10.0f + sideChainDb) / 20.0f);
        std::vector<float> sideChain(64, amplitude);
        std::vector<float> in(64, 0.25f);
        std::vector<float> out(64);
        state.sidechainbuffer = sideChain.data();
        audio::mixer::AudioMixerDuckingProcessCallback(&state, in.data(), out.data(), 32, 2, 2);
        // The input is a constant 0.25, so the last output sample divided by it is the gain
        // reached at the end of the block. With both times at 0, one block is enough to settle.
        return 20.0 * std::log10(out.back() / 0.25f);
    };
    // A ratio of 2 keeps half of the excess, so 30 dB over the threshold loses 30 * (1 - 1/2) = 15
    // dB.
    EXPECT_NEAR(-15.0, gainAt(30.0f), 0.05);
    EXPECT_NEAR(0.0, gainAt(-20.0f), 1e-3) << "below the knee: make-up only";
    EXPECT_NEAR(gainAt(-10.0f + 1e-3f), gainAt(-10.0f - 1e-3f), 0.01) << "continuous at the lower knee end";
    EXPECT_NEAR(gainAt(10.0f + 1e-3f), gainAt(10.0f - 1e-3f), 0.01) << "continuous at the upper knee end";
    // Make-up is added after the law: -15 + 6 = -9 dB.
    audio::mixer::AudioMixerDuckingSetParameterCallback(&state, 4, 6.0f);
    EXPECT_NEAR(-9.0, gainAt(30.0f), 0.05) << "plus make-up";

    float buffer[2] = {};
    audio::mixer::AudioMixerDuckingGetFloatBufferCallback(&state, "ignored", buffer, 2);
    // The detector holds a power, hence the factor 10, while the gain is an amplitude and takes
    // 20. The buffer name passed in plays no part.
    EXPECT_NEAR(10.0f * std::log10(duck->detectorLevel), buffer[0], 1e-4);
    EXPECT_NEAR(20.0f * std::log10(duck->currentGain), buffer[1], 1e-4);

    // Stored values stay in the table's range; NaN takes the default.
    audio::mixer::AudioMixerDuckingSetParameterCallback(&state, 1, 0.0f);
    EXPECT_EQ(0.2f, duck->parameters[1].load());
    audio::mixer::AudioMixerDuckingSetParameterCallback(&state, 0, kMixerRuntimeNaN);
    EXPECT_EQ(-10.0f, duck->parameters[0].load());
    // A NaN that got through as the threshold would spread into the gain, so a finite result shows
    // that processing uses the default.
    EXPECT_TRUE(std::isfinite(static_cast<float>(gainAt(30.0f))));
    audio::mixer::AudioMixerDuckingDestroyCallback(&state);
    // The destroy callback clears the state's pointer. The local duck pointer must not be read
    // from here on.
    EXPECT_EQ(nullptr, state.effectdata);
}

TEST_F(MixerRuntimeTest, UnitsAreMadeForTheirEffectTypes)
{
    Load();
    MixerDescription plan;
    plan.name = "Units";
    plan.groups = {{"Master", -1}, {"Other", 0}};
    // Without a third argument the send target is kNoIndex, meaning no target. A real target is an
    // index into the plan's effect list.
    auto effect = [](int type, uint32_t group, uint32_t sendTarget = audio::mixer::kNoIndex) {
        MixerEffectDescription e;
        e.type = type;
        e.group = group;
        e.sendTarget = sendTarget;
        return e;
    };
    // The checks below address units by their place in this list. Effect 2 sends to effect 1, the
    // receive; effect 3 is a send without a target; effect 4 is group 1's own fader; effect 7 has
    // type 0 and no plug-in name. The unknown plug-in becomes effect 8.
    plan.effects = {effect(-5, 0), effect(-4, 1), effect(-3, 1, 1), effect(-3, 1), effect(-2, 1), effect(-7, 0),
                    effect(3, 0), effect(0, 0)};
    MixerEffectDescription plugin = effect(0, 0);
    plugin.pluginName = "Nowhere";
    plan.effects.push_back(plugin);
    plan.snapshots = {{"S", {}}};
    BuiltMixer built = Make(plan);
    // Recording begins after the objects are built, so the count further down covers only what
    // bringing up the runtime logs.
    LogRecorder log;
    ASSERT_TRUE(built.mixer->EnsureValidRuntime());
    audio::mixer::AudioMixerMemory& runtime = *built.mixer->GetRuntime();
    EXPECT_EQ("Duck Volume", MixerRuntimeUnitName(runtime.effects[0].dsp));
    EXPECT_EQ("Receive", MixerRuntimeUnitName(runtime.effects[1].dsp));
    EXPECT_EQ("Send", MixerRuntimeUnitName(runtime.effects[2].dsp));
    EXPECT_EQ(nullptr, runtime.effects[3].dsp) << "a send without a target";
    EXPECT_EQ("EmbeddedFader", MixerRuntimeUnitName(runtime.effects[4].dsp));
    FMOD_DSP_TYPE type = FMOD_DSP_TYPE_UNKNOWN;
    ASSERT_NE(nullptr, runtime.effects[5].dsp);
    runtime.effects[5].dsp->getType(&type);
    // Type -7 becomes a unit of FMOD type 1, while effect type 3 below keeps its number as the
    // FMOD type.
    EXPECT_EQ(1, static_cast<int>(type));
    ASSERT_NE(nullptr, runtime.effects[6].dsp);
    runtime.effects[6].dsp->getType(&type);
    EXPECT_EQ(3, static_cast<int>(type));
    EXPECT_EQ(nullptr, runtime.effects[7].dsp) << "type 0 names no effect";
    EXPECT_EQ(nullptr, runtime.effects[8].dsp);
    EXPECT_TRUE(log.Contains("Audio effect Nowhere could not be found.", kError));
    // Effects 3, 7 and 8 all end up without a unit, but only the named plug-in is reported.
    EXPECT_EQ(1u, log.Entries().size()) << "no other message";

    // Side-chain slices in effect order; the send takes its target's.
    ASSERT_NE(nullptr, runtime.effects[0].sideChainBuffer);
    // The duck comes first in the list, so its slice begins the shared block and the receive's
    // lies after it.
    EXPECT_EQ(runtime.sideChainBlock, runtime.effects[0].sideChainBuffer);
    EXPECT_GT(runtime.effects[1].sideChainBuffer, runtime.effects[0].sideChainBuffer);
    EXPECT_EQ(runtime.effects[1].sideChainBuffer, runtime.effects[2].sideChainBuffer);

    // The embedded fader takes the VU fader's place; units are not left bypassed; the master tracks its level.
    EXPECT_EQ(nullptr, runtime.vuFaders[1]);
    ASSERT_NE(nullptr, runtime.vuFaders[0]);
    EXPECT_EQ("VUFader", MixerRuntimeUnitName(runtime.vuFaders[0]));
    EXPECT_FALSE(MixerRuntimeBypass(runtime.effects[0].dsp));
    EXPECT_FALSE(MixerRuntimeBypass(runtime.vuFaders[0]));
    EXPECT_NE(0, runtime.vuFaderRecords[0].flags.load() & AudioMixerFaderRecord::kTrackLevel);
    // Just one fader of a group may apply its gain. In group 1 that is the embedded one; if the VU
    // record did so too, a volume of -6 dB would come out as -12 dB.
    EXPECT_EQ(0, runtime.vuFaderRecords[1].flags.load() & AudioMixerFaderRecord::kApplyGain);
    EXPECT_NE(0, runtime.embeddedFaders[1].flags.load() & AudioMixerFaderRecord::kApplyGain);
    // Duck parameters arrive through the kit from the snapshot (the writer's defaults here).
    EXPECT_EQ(-10.0f, MixerRuntimeParameter(runtime.effects[0].dsp, 0));
}

namespace
{
// Copies length * outchannels floats, which relies on the input having as many channels as the
// output.
int MixerRuntimePassThrough(KorvaAudioEffectState*, float* in, float* out, unsigned int length, int, int outchannels)
{
    std::memcpy(out, in, static_cast<size_t>(length) * outchannels * sizeof(float));
    return 0;
}

KorvaAudioEffectDefinition gMixerRuntimePlugin;
// Counts release calls across mixers. The test compares it with a value taken just before a mixer
// is destroyed.
int gMixerRuntimePluginReleases = 0;

int MixerRuntimeCountRelease(KorvaAudioEffectState*)
{
    ++gMixerRuntimePluginReleases;
    return 0;
}
AudioEffectDefinition* gMixerRuntimeOffered[1] = {&gMixerRuntimePlugin};

// Hands out the definition array and returns its length, so the two must change together.
int MixerRuntimeOfferPlugin(AudioEffectDefinition*** definitions)
{
    *definitions = gMixerRuntimeOffered;
    return 1;
}
}

TEST_F(MixerRuntimeTest, PlugInSideChainTargetsTakeSlicesWhileThereAreAny)
{
    Load();
    // Zeroes the whole definition first: callbacks not set below stay null, and the name keeps its
    // terminator because the copy stops one byte short.
    std::memset(&gMixerRuntimePlugin, 0, sizeof(gMixerRuntimePlugin));
    gMixerRuntimePlugin.structsize = kKorvaAudioEffectDefinitionSize;
    gMixerRuntimePlugin.paramstructsize = kKorvaAudioEffectParameterSize;
    // This flag is what makes the plug-in ask for a slice of the side-chain block.
    gMixerRuntimePlugin.flags = kKorvaAudioEffectDefinitionFlag_IsSideChainTarget;
    std::strncpy(gMixerRuntimePlugin.name, "Sidechained", sizeof(gMixerRuntimePlugin.name) - 1);
    gMixerRuntimePlugin.process = &MixerRuntimePassThrough;
    gMixerRuntimePlugin.release = &MixerRuntimeCountRelease;
    gMixerRuntimePluginReleases = 0;
    // Registered only once the definition is filled in, before any mixer looks the plug-in up by
    // name.
    PluginsAddForTests({nullptr, nullptr, nullptr, &MixerRuntimeOfferPlugin});

    // Slices go out in effect order to the duck and two plug-ins. With one buffer the duck takes
    // it and both plug-ins get none; with two, the first plug-in gets the second slice and the
    // last one still gets none.
    for (int buffers : {1, 2})
    {
        MixerDescription plan;
        plan.name = "Plugins";
        // The second mixer's master is muted: its plug-in states carry the muted flag.
        plan.groups = {{"Master", -1, buffers == 2}};
        MixerEffectDescription duck;
        duck.type = -5;
        MixerEffectDescription plugin;
        plugin.pluginName = "Sidechained";
        plan.effects = {duck, plugin, plugin};
        plan.sideChainBuffers = buffers;
        plan.snapshots = {{"S", {}}};
        BuiltMixer built = Make(plan);
        ASSERT_TRUE(built.mixer->EnsureValidRuntime());
        const audio::mixer::AudioMixerMemory& runtime = *built.mixer->GetRuntime();
        ASSERT_NE(nullptr, runtime.effects[1].dsp) << "found by name";
        ASSERT_NE(nullptr, runtime.effects[2].dsp);
        EXPECT_EQ(runtime.sideChainBlock, runtime.effects[0].sideChainBuffer);
        if (buffers == 2)
            EXPECT_NE(nullptr, runtime.effects[1].sideChainBuffer);
        else
            EXPECT_EQ(nullptr, runtime.effects[1].sideChainBuffer) << "no slice past the block";
        EXPECT_EQ(nullptr, runtime.effects[2].sideChainBuffer);
        void* user = nullptr;
        // The unit's user data is the effect state passed to the plug-in's callbacks, so the muted
        // flag can be read straight from it.
        ASSERT_EQ(FMOD_OK, runtime.effects[1].dsp->getUserData(&user));
        ASSERT_NE(nullptr, user);
        EXPECT_EQ(buffers == 2, (static_cast<KorvaAudioEffectState*>(user)->flags & kKorvaAudioEffectStateFlag_IsMuted) != 0);
        // The units run over their buffers (a slice past the block would show under the address sanitizer).
        audio::mixer::SetSuspended(*built.mixer->GetRuntime(), false);
        // The mixer was woken by hand above, because with no source playing it is suspended and
        // its units would not process these blocks.
        Render(2);
        // Mixers release their units before the plug-in definitions go.
        m_Mixers.erase(std::find(m_Mixers.begin(), m_Mixers.end(), built.mixer));
        const int before = gMixerRuntimePluginReleases;
        // The mixer has already left the fixture's list, so it is not destroyed a second time at
        // teardown.
        DestroySingleObject(built.mixer);
        EXPECT_EQ(before + 2, gMixerRuntimePluginReleases) << "each plug-in unit's release reached its definition";
    }
    // Runs after the loop has destroyed each mixer that used the definition, and keeps the plug-in
    // from being found by later tests.
    CleanupAudioEffectDefinitions();
    PluginsClearForTests();
}

TEST_F(MixerRuntimeTest, BypassFollowsWetLevelGroupAndEffect)
{
    Load();
    struct Case
    {
        int type;
        float wetDb;
        bool groupBypass;
        bool effectBypass;
        bool bypassed;
    };
    // For type 3, a wet level of -100 dB, a bypassed group or a bypassed effect is each enough to
    // bypass the unit. Type -7 ignores the low wet level, and type -2 keeps running even with all
    // three set.
    const Case cases[] = {
        {3, 0.0f, false, false, false}, {3, -100.0f, false, false, true}, {3, 0.0f, true, false, true},
        {3, 0.0f, false, true, true},   {-7, -100.0f, false, false, false}, {-2, -100.0f, true, true, false},
    };
    for (const Case& c : cases)
    {
        MixerDescription plan;
        plan.name = "Bypass";
        plan.groups = {{"Master", -1, false, false, c.groupBypass}};
        MixerEffectDescription effect;
        effect.type = c.type;
        effect.hasWetLevel = true;
        effect.wetLevel = c.wetDb;
        effect.bypass = c.effectBypass;
        plan.effects = {effect};
        plan.snapshots = {{"S", {}}};
        BuiltMixer built = Make(plan);
        ASSERT_TRUE(built.mixer->EnsureValidRuntime());
        FMOD::DSP* dsp = built.mixer->GetRuntime()->effects[0].dsp;
        ASSERT_NE(nullptr, dsp) << c.type;
        EXPECT_EQ(c.bypassed, MixerRuntimeBypass(dsp)) << c.type << " " << c.wetDb;
    }
}

TEST_F(MixerRuntimeTest, UpdatesSendOnlyWhatChanged)
{
    Load();
    MixerDescription plan = MixerRuntimeDucking();
    // Interpolation type 5 holds the start value until the transition is complete.
    plan.snapshots[1].transitions = {{MixerPitchParameter(1), 5}};
    plan.snapshots[1].groupVolumes = {0.0f, -20.0f, 0.0f};
    BuiltMixer built = Make(plan);
    ASSERT_TRUE(built.mixer->EnsureValidRuntime());
    audio::mixer::AudioMixerMemory& runtime = *built.mixer->GetRuntime();
    FMOD::ChannelGroup* music = runtime.channelGroups[1];
    FMOD::DSP* duck = runtime.effects[0].dsp;

    // Behind the runtime's back: a frame without changes sends nothing.
    ASSERT_EQ(FMOD_OK, duck->setParameter(0, -40.0f));
    built.mixer->Update(0.02f);
    EXPECT_EQ(-40.0f, MixerRuntimeParameter(duck, 0));

    // A transition over 2 s at 50 updates a second is halfway after 50 updates: linear Music volume halfway,
    // the jump-at-end pitch still at its start.
    audio::mixer::TransitionToSnapshot(runtime, 1, 2.0f);
    for (int i = 0; i < 50; ++i)
        built.mixer->Update(0.02f);
    EXPECT_NEAR(0.5f, runtime.transitionProgress, 1e-4);
    EXPECT_NEAR(-10.0f, runtime.currentValues[MixerVolumeParameter(1)], 1e-3);
    EXPECT_NEAR(audio::mixer::DecibelToGain(-10.0f), runtime.vuFaderRecords[1].targetGain.load(), 1e-5);
    float factor = 0.0f;
    music->getAudibilityFactor(&factor);
    // The group reports -10 dB, a factor of about 0.316, as its audibility although its own volume
    // stays at 1. Setting that volume as well would apply the cut twice.
    EXPECT_NEAR(audio::mixer::DecibelToGain(-10.0f), factor, 1e-5);
    float volume = 0.0f;
    music->getVolume(&volume);
    EXPECT_EQ(1.0f, volume) << "the fader applies the volume, not the group";
    // Asking again for the snapshot in progress only changes the time; time 0 completes at the next update.
    audio::mixer::TransitionToSnapshot(runtime, 1, 0.0f);
    EXPECT_NEAR(0.5f, runtime.transitionProgress, 1e-4);
    built.mixer->Update(0.02f);
    EXPECT_EQ(-20.0f, runtime.currentValues[MixerVolumeParameter(1)]);
    EXPECT_EQ(-40.0f, MixerRuntimeParameter(duck, 0)) << "the duck's parameter never changed";

    // An exposed value holds Music under every snapshot until cleared; then the snapshot's value returns.
    ASSERT_TRUE(built.mixer->SetFloat("MusicVol", -6.0f));
    built.mixer->Update(0.02f);
    EXPECT_NEAR(0.50106f, runtime.vuFaderRecords[1].targetGain.load(), 1e-4);
    built.mixer->SetCurrentSnapshot(built.snapshots[0]);
    built.mixer->Update(0.02f);
    EXPECT_NEAR(0.50106f, runtime.vuFaderRecords[1].targetGain.load(), 1e-4);
    ASSERT_TRUE(built.mixer->ClearFloat("MusicVol"));
    built.mixer->Update(0.02f);
    EXPECT_EQ(1.0f, runtime.vuFaderRecords[1].targetGain.load());

    // Pitch goes to the channel group.
    runtime.lastApplied[MixerPitchParameter(2)] = 0.0f;
    built.mixer->Update(0.02f);
    float pitch = 0.0f;
    runtime.channelGroups[2]->getPitch(&pitch);
    EXPECT_EQ(1.0f, pitch);
}

TEST_F(MixerRuntimeTest, DuckLowersTheMusicWhileTheVoicePlays)
{
    Load();
    // The voice reaches the duck's side-chain 20 dB up: about 15 dB over the threshold, past the knee.
    MixerDescription plan = MixerRuntimeDucking();
    // Raises the send from the voice, which changes how hard the duck is driven and not how loud
    // the voice itself is.
    plan.effects[1].wetLevel = 20.0f;
    BuiltMixer built = Make(plan);
    // The tones lie two octaves apart, so measuring at 300 Hz follows the music with little of the
    // voice in it. Both clips outlast the stretch they are needed for: 3 s against 0.9 s rendered,
    // 0.5 s against 0.25 s.
    AudioSource* music = Tone("Music", 300.0f, 3.0f, built.groups[1]);
    AudioSource* voice = Tone("Voice", 1200.0f, 0.5f, built.groups[2]);
    StartAndWait(*music);
    const unsigned int block = BlockLength();
    const size_t blockFloats = static_cast<size_t>(block) * 2;
    std::vector<float> all;
    auto render = [&](double seconds) {
        // Rounds down to whole blocks, so slightly less than the asked time may be rendered.
        const unsigned int blocks = static_cast<unsigned int>(seconds * OutputRate() / block);
        std::vector<float> out = Render(blocks);
        all.insert(all.end(), out.begin(), out.end());
        // One manager update per rendered block, run after the whole stretch rather than between
        // blocks.
        for (unsigned int i = 0; i < blocks; ++i)
            m_Manager->Update();
        return out;
    };
    const std::vector<float> before = render(0.25);
    StartAndWait(*voice);
    const std::vector<float> during = render(0.25);
    voice->Stop(true);
    m_Manager->Update();
    // Longer than the other stretches, so the duck has time to let go before the tail is measured.
    const std::vector<float> after = render(0.4);
    audiotest::WriteWav(m_Output, "mixer_duck.wav", all, 2, OutputRate());

    // The last four blocks, in frames: blockFloats counts both channels, hence the division by 2.
    // Each stretch is judged by its end, after the gain has had time to move.
    const size_t frames = blockFloats * 4 / 2;
    const double musicDb = MixerRuntimeToneDb(before, 300.0, OutputRate(), frames);
    const double duckedDb = MixerRuntimeToneDb(during, 300.0, OutputRate(), frames);
    const double recoveredDb = MixerRuntimeToneDb(after, 300.0, OutputRate(), frames);
    // The side-chain's mean power is about 14.7 dB over the threshold (-3.7 dB by the law); the detector, quicker to
    // rise than to fall, follows the tone's peaks more than its mean, so the music drops further.
    EXPECT_LT(duckedDb, musicDb - 3.0) << "ducked while the voice plays";
    EXPECT_GT(duckedDb, musicDb - 9.0);
    EXPECT_NEAR(musicDb, recoveredDb, 0.5) << "the music recovers after the voice stops";
}

TEST_F(MixerRuntimeTest, SuspendsASecondAfterTheLastChannelAndResumesOnPlay)
{
    Load();
    BuiltMixer built = Make(MixerRuntimeDucking());
    ASSERT_TRUE(built.mixer->EnsureValidRuntime());
    bool active = true;
    Head(built)->getActive(&active);
    EXPECT_FALSE(active) << "nothing plays: suspended at once";

    AudioSource* music = Tone("Music", 300.0f, 0.2f, built.groups[1]);
    StartAndWait(*music);
    Head(built)->getActive(&active);
    EXPECT_TRUE(active) << "a source starting into the mixer resumes it";
    music->Stop(true);
    m_Manager->Update();
    const unsigned int block = BlockLength();
    // Stays -1 if the mixer never suspends, which the assertion after the loop turns into a
    // failure.
    int blocksUntilSuspended = -1;
    // Gives up after about 4 s of audio, so a mixer that keeps running cannot hang the test.
    for (int b = 0; b < 4 * OutputRate() / static_cast<int>(block); ++b)
    {
        // One block per update ties the count to audio time, and the wait is found to within one
        // block.
        Render(1);
        m_Manager->Update();
        Head(built)->getActive(&active);
        if (!active)
        {
            blocksUntilSuspended = b + 1;
            break;
        }
    }
    ASSERT_GT(blocksUntilSuspended, 0);
    // Blocks times block length over the rate gives seconds: 47 blocks of 1024 frames at 48000 Hz
    // are about 1.003 s.
    EXPECT_NEAR(1.0, static_cast<double>(blocksUntilSuspended) * block / OutputRate(), 0.1);
}

TEST_F(MixerRuntimeTest, TransitionsFollowEachParametersInterpolation)
{
    Load();
    MixerDescription plan;
    plan.name = "Transitions";
    plan.groups = {{"Master", -1}};
    for (int g = 1; g <= 8; ++g)
        plan.groups.push_back({"G" + std::to_string(g), 0});
    // Nine volumes: Master and the eight groups under it.
    MixerSnapshotDescription start{"Start", std::vector<float>(9, 0.0f)};
    MixerSnapshotDescription target{"Target", std::vector<float>(9, -20.0f)};
    // Group 8 has the same volume in both snapshots and no listed transition, so it must stay at
    // 0.
    target.groupVolumes[8] = 0.0f;
    // Type n goes to group n + 1, so types 0 to 5 land on groups 1 to 6. Group 7 then takes type
    // 7.
    for (uint32_t type = 0; type <= 5; ++type)
        target.transitions.push_back({MixerVolumeParameter(type + 1), type});
    target.transitions.push_back({MixerVolumeParameter(7), 7});
    plan.snapshots = {start, target};
    BuiltMixer built = Make(plan);
    ASSERT_TRUE(built.mixer->EnsureValidRuntime());
    audio::mixer::AudioMixerMemory& runtime = *built.mixer->GetRuntime();
    audio::mixer::TransitionToSnapshot(runtime, 1, 2.0f);
    for (int i = 0; i < 50; ++i)
        built.mixer->Update(0.02f);
    // Values for groups 1 to 8 halfway from 0 to -20 dB. Group 3 squares the progress, giving -20
    // * 0.25 = -5; group 5 has already jumped and group 6 has not yet. Group 7 reads 0 because
    // type 7 has no curve, and group 8 because nothing changes.
    const float expected[] = {-10.0f, -10.0f, -5.0f, -14.142136f, -20.0f, 0.0f, 0.0f, 0.0f};
    for (uint32_t g = 1; g <= 8; ++g)
        EXPECT_NEAR(expected[g - 1], runtime.currentValues[MixerVolumeParameter(g)], 1e-3) << "group " << g;
    EXPECT_NEAR(-10.0f, runtime.currentValues[MixerVolumeParameter(0)], 1e-3) << "linear when not listed";
}

TEST_F(MixerRuntimeTest, SnapshotsAndExposedValuesShapeTheRender)
{
    Load();
    BuiltMixer built = Make(MixerRuntimeDucking());
    AudioSource* music = Tone("Music", 300.0f, 3.0f, built.groups[1]);
    StartAndWait(*music);
    // Starting the source brought up the runtime, so this reference can only be taken after
    // StartAndWait.
    audio::mixer::AudioMixerMemory& runtime = *built.mixer->GetRuntime();
    // The first update after creation sent every parameter: the duck has the snapshot's attack time.
    EXPECT_NEAR(0.01f, MixerRuntimeParameter(runtime.effects[0].dsp, 2), 1e-6);
    const unsigned int block = BlockLength();
    std::vector<float> all;
    // The label only names the step at the call. Of the four blocks rendered, the last two are
    // measured.
    auto level = [&](const char*) {
        // The fader ramps within one block: measure the next.
        std::vector<float> out = Render(4);
        all.insert(all.end(), out.begin(), out.end());
        return MixerRuntimeToneDb(out, 300.0, OutputRate(), block * 2);
    };
    // Later levels are compared with this one, so fixed gains in the path cancel out and only the
    // change counts.
    const double normal = level("normal");
    // Over 1 s at 50 updates a second: halfway down the linear dB path after 25 updates.
    audio::mixer::TransitionToSnapshot(runtime, 1, 1.0f);
    for (int i = 0; i < 25; ++i)
        built.mixer->Update(0.02f);
    EXPECT_NEAR(normal - 10.0, level("half"), 0.5);
    for (int i = 0; i < 25; ++i)
        built.mixer->Update(0.02f);
    EXPECT_NEAR(normal - 20.0, level("quiet"), 0.5);
    // An exposed -6 dB holds under every snapshot until cleared.
    ASSERT_TRUE(built.mixer->SetFloat("MusicVol", -6.0f));
    built.mixer->Update(0.02f);
    // 20 * log10(0.50106) is about -6 dB. The exposed value replaces the snapshot's -20 dB instead
    // of adding to it, so the music gets louder here.
    EXPECT_NEAR(normal + 20.0 * std::log10(0.50106), level("exposed"), 0.3);
    built.mixer->SetCurrentSnapshot(built.snapshots[0]);
    built.mixer->Update(0.02f);
    EXPECT_NEAR(normal + 20.0 * std::log10(0.50106), level("exposed normal"), 0.3);
    ASSERT_TRUE(built.mixer->ClearFloat("MusicVol"));
    built.mixer->Update(0.02f);
    // Back at the first level: the snapshot set while the exposed value held now supplies the
    // volume.
    EXPECT_NEAR(normal, level("cleared"), 0.3);
    audiotest::WriteWav(m_Output, "mixer_snapshots.wav", all, 2, OutputRate());
}
