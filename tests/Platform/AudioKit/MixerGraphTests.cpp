// Gains through the group tree, unit chains, wet/dry connections and the mix written as a WAV file.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>

#include "KitTestSupport.h"

using namespace kittest;

namespace
{
std::string UnitName(FMOD::DSP* dsp)
{
    // FMOD fills a name of up to 32 characters, so the buffer must not be smaller.
    char name[32] = {};
    dsp->getInfo(name, nullptr, nullptr, nullptr, nullptr);
    return name;
}

// The mix equals the 1 kHz sine (from output frame `firstFrame` on) × gain + offset on every channel.
void ExpectScaledSine(const std::vector<float>& mix, int channels, float gain, float offset, const char* what,
                      size_t firstFrame = 0)
{
    const std::vector<float> sine = ManualKit::SineSamples(1000.0f, kRate);
    const size_t frames = mix.size() / channels;
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
        {
            // The reference is one second of whole cycles, so wrapping the index continues the
            // looped sine without a jump in phase.
            const float expected = sine[(firstFrame + f) % sine.size()] * gain + offset;
            if (std::fabs(mix[f * channels + c] - expected) > 1e-5f)
            {
                // Stops at the first mismatch, so that a wrong gain gives one failure and not one
                // for each sample.
                ADD_FAILURE() << what << ": frame " << f << " channel " << c << " is " << mix[f * channels + c]
                              << ", expected " << expected;
                return;
            }
        }
}

// One row of the gain table: setup changes the kit or the group before the first render, and
// expected is the gain the sine should then have at the output.
struct GainCase
{
    const char* name;
    float expected;
    // Probes live in a deque because units keep pointers to them: emplace_back leaves earlier
    // elements in place, and the atomics in UnitProbe rule out moving it.
    std::function<void(ManualKit&, FMOD::ChannelGroup*, std::deque<UnitProbe>&)> setup;
};
} // namespace

TEST(AudioMixerGraph, GroupsAndUnitsScaleTheSineAsExpected)
{
    const GainCase cases[] = {
        {"untouched group", 1.0f, [](ManualKit&, FMOD::ChannelGroup*, std::deque<UnitProbe>&) {}},
        {"group volume 0.5", 0.5f,
         [](ManualKit&, FMOD::ChannelGroup* g, std::deque<UnitProbe>&) { g->setVolume(0.5f); }},
        {"master volume reaches the child group", 0.25f,
         [](ManualKit& k, FMOD::ChannelGroup*, std::deque<UnitProbe>&) { k.master->setVolume(0.25f); }},
        {"muted group", 0.0f, [](ManualKit&, FMOD::ChannelGroup* g, std::deque<UnitProbe>&) { g->setMute(true); }},
        {"paused group", 0.0f,
         [](ManualKit&, FMOD::ChannelGroup* g, std::deque<UnitProbe>&) { g->setPaused(true); }},
        {"inactive head", 0.0f,
         [](ManualKit&, FMOD::ChannelGroup* g, std::deque<UnitProbe>&) {
             // The group's signal leaves through its head, so switching the head off silences
             // everything below it.
             FMOD::DSP* head = nullptr;
             g->getDSPHead(&head);
             head->setActive(false);
         }},
        {"unit at gain 0.25", 0.25f,
         [](ManualKit& k, FMOD::ChannelGroup* g, std::deque<UnitProbe>& probes) {
             probes.emplace_back().gain = 0.25f;
             g->addDSP(k.Probe(&probes.back()), nullptr);
         }},
        {"inactive unit", 0.0f,
         [](ManualKit& k, FMOD::ChannelGroup* g, std::deque<UnitProbe>& probes) {
             // An inactive unit gives silence, not its input: the result is 0, neither 0.25 nor 1.
             // Compare the bypassed unit in the next row.
             probes.emplace_back().gain = 0.25f;
             FMOD::DSP* unit = k.Probe(&probes.back());
             g->addDSP(unit, nullptr);
             unit->setActive(false);
         }},
        {"bypassed unit passes its input", 1.0f,
         [](ManualKit& k, FMOD::ChannelGroup* g, std::deque<UnitProbe>& probes) {
             probes.emplace_back().gain = 0.25f;
             FMOD::DSP* unit = k.Probe(&probes.back());
             g->addDSP(unit, nullptr);
             unit->setBypass(true);
         }},
        {"two child groups sum", 2.0f,
         [](ManualKit& k, FMOD::ChannelGroup*, std::deque<UnitProbe>&) {
             // A second sine from the same start is in phase with the first, so the sum is exactly
             // double. The result of 2 also shows that the float mix isn't clipped at 1.
             FMOD::ChannelGroup* other = nullptr;
             k.system->createChannelGroup("other", &other);
             k.Play(k.Sine(), other);
         }},
    };
    for (const GainCase& c : cases)
    {
        // A new kit for each row puts the sine back at frame 0 and keeps one row's settings out of
        // the next.
        ManualKit kit;
        FMOD::ChannelGroup* group = nullptr;
        ASSERT_EQ(FMOD_OK, kit.system->createChannelGroup("tone", &group));
        kit.Play(kit.Sine(), group);
        std::deque<UnitProbe> probes;
        c.setup(kit, group, probes);
        ExpectScaledSine(kit.Render(4), kit.channels, c.expected, 0.0f, c.name);
    }
}

TEST(AudioMixerGraph, AddDSPOrderIsProcessingOrderAndRemoveRestoresTheChain)
{
    ManualKit kit;
    FMOD::ChannelGroup* group = nullptr;
    kit.system->createChannelGroup("tone", &group);
    kit.Play(kit.Sine(), group);
    UnitProbe halve;
    halve.gain = 0.5f;
    UnitProbe lift;
    lift.offset = 0.25f;
    FMOD::DSP* a = kit.Probe(&halve, "A");
    FMOD::DSP* b = kit.Probe(&lift, "B");
    // Each added unit goes directly below the head, nearest the output, so the unit added first
    // processes first.
    ASSERT_EQ(FMOD_OK, group->addDSP(a, nullptr));
    ASSERT_EQ(FMOD_OK, group->addDSP(b, nullptr));

    // A first, then B: x/2 + 1/4 (B first would give x/2 + 1/8).
    ExpectScaledSine(kit.Render(2), kit.channels, 0.5f, 0.25f, "A then B");

    // Inputs are walked from the output side back towards the source, so the head's input 0 is the
    // unit that runs last, B.
    FMOD::DSP* head = nullptr;
    group->getDSPHead(&head);
    FMOD::DSP* below = nullptr;
    head->getInput(0, &below, nullptr);
    EXPECT_EQ(b, below);

    ASSERT_EQ(FMOD_OK, a->remove());
    // Two blocks of 1024 frames are already out, so the sine goes on from frame 2048. That is 32
    // frames into a 48-frame cycle, and comparing from frame 0 would fail on phase alone.
    ExpectScaledSine(kit.Render(2), kit.channels, 1.0f, 0.25f, "B alone", 2048);
    ASSERT_EQ(FMOD_OK, b->remove());
    ExpectScaledSine(kit.Render(2), kit.channels, 1.0f, 0.0f, "chain restored", 4096);

    // Removing both units must join the group's mix unit to the head again, as its single input
    // and with no stale connection left over.
    int inputs = 0;
    head->getNumInputs(&inputs);
    EXPECT_EQ(1, inputs);
    FMOD::DSP* mix = nullptr;
    head->getInput(0, &mix, nullptr);
    EXPECT_EQ("ChannelGroup mix", UnitName(mix));
}

TEST(AudioMixerGraph, OutputTakesTheMasterHeadAndTheSharedReverb)
{
    ManualKit kit;
    FMOD::DSP* head = nullptr;
    kit.master->getDSPHead(&head);
    FMOD::DSP* output = nullptr;
    // The unit fed by the master's head is the final output. Its inputs have a fixed order here:
    // the master first, then the reverb.
    ASSERT_EQ(FMOD_OK, head->getOutput(0, &output, nullptr));
    int inputs = 0;
    output->getNumInputs(&inputs);
    ASSERT_EQ(2, inputs);
    FMOD::DSP* first = nullptr;
    FMOD::DSP* second = nullptr;
    output->getInput(0, &first, nullptr);
    output->getInput(1, &second, nullptr);
    EXPECT_EQ(head, first);
    EXPECT_EQ("SFX Reverb", UnitName(second));

    // With a unit added to the master, head → input 0 → input 0 is the master's mix unit, where the reverb can be
    // moved (it then feeds the master's chain).
    UnitProbe probe;
    kit.master->addDSP(kit.Probe(&probe), nullptr);
    FMOD::DSP* unit = nullptr;
    FMOD::DSP* mix = nullptr;
    head->getInput(0, &unit, nullptr);
    unit->getInput(0, &mix, nullptr);
    EXPECT_EQ("ChannelGroup mix", UnitName(mix));
    // The arguments choose inputs and outputs in turn: only the reverb's outputs are cut, so
    // whatever feeds it stays connected.
    ASSERT_EQ(FMOD_OK, second->disconnectAll(false, true));
    ASSERT_EQ(FMOD_OK, mix->addInput(second, nullptr));
    output->getNumInputs(&inputs);
    EXPECT_EQ(1, inputs);
    FMOD::DSP* reverbOutput = nullptr;
    second->getOutput(0, &reverbOutput, nullptr);
    EXPECT_EQ(mix, reverbOutput);
    kit.Render(1);
    // No sound plays, yet the unit still runs, and exactly once for the one block, although the
    // mix unit below it now has the reverb as an input.
    EXPECT_EQ(1, probe.reads.load());
}

TEST(AudioMixerGraph, WetAndDryConnectionsMixAroundAUnitProcessedOncePerBlock)
{
    // With the effect at gain 0.25 the expected level is wet × 0.25 + dry, which gives 0.25, 1,
    // 0.625, 1.25 and 0.8125 for these pairs.
    const struct
    {
        float wet;
        float dry;
    } mixes[] = {{1.0f, 0.0f}, {0.0f, 1.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}, {0.25f, 0.75f}};
    for (const auto& m : mixes)
    {
        ManualKit kit;
        FMOD::ChannelGroup* group = nullptr;
        kit.system->createChannelGroup("fx", &group);
        kit.Play(kit.Sine(), group);
        UnitProbe counter;
        UnitProbe effect;
        effect.gain = 0.25f;
        // The counter keeps gain 1 and offset 0, so it leaves the signal alone and only counts
        // reads.
        FMOD::DSP* source = kit.Probe(&counter, "Counter");
        FMOD::DSP* unit = kit.Probe(&effect, "Effect");
        group->addDSP(source, nullptr);
        group->addDSP(unit, nullptr);

        FMOD::DSP* input = nullptr;
        FMOD::DSP* output = nullptr;
        FMOD::DSPConnection* wet = nullptr;
        FMOD::DSPConnection* dry = nullptr;
        ASSERT_EQ(FMOD_OK, unit->getInput(0, &input, nullptr));
        // Besides the neighbour, this returns the connection leading to it, whose mix sets the wet
        // level.
        ASSERT_EQ(FMOD_OK, unit->getOutput(0, &output, &wet));
        // Feeding the counter straight into the unit after the effect makes a dry path around it.
        // The counter now has two outputs.
        ASSERT_EQ(FMOD_OK, output->addInput(input, &dry));
        ASSERT_EQ(source, input);
        ASSERT_EQ(FMOD_OK, wet->setMix(m.wet));
        ASSERT_EQ(FMOD_OK, dry->setMix(m.dry));

        const char* name = "wet/dry";
        ExpectScaledSine(kit.Render(3), kit.channels, m.wet * 0.25f + m.dry, 0.0f, name);
        // Pulling both paths separately would run the counter 6 times in 3 blocks; 3 reads show
        // that its result is shared.
        EXPECT_EQ(3, counter.reads.load()) << "the unit feeding both paths runs once per block";
        EXPECT_EQ(3, effect.reads.load());
    }
}

TEST(AudioMixerGraph, ConnectionsRefuseLoops)
{
    ManualKit kit;
    UnitProbe pa, pb;
    FMOD::DSP* a = kit.Probe(&pa);
    FMOD::DSP* b = kit.Probe(&pb);
    // Once b feeds a, letting a feed b would close a loop, and so would a unit feeding itself.
    // Both have to be refused with an error.
    ASSERT_EQ(FMOD_OK, a->addInput(b, nullptr));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, b->addInput(a, nullptr));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, a->addInput(a, nullptr));

    FMOD::ChannelGroup* parent = nullptr;
    FMOD::ChannelGroup* child = nullptr;
    kit.system->createChannelGroup("parent", &parent);
    kit.system->createChannelGroup("child", &child);
    ASSERT_EQ(FMOD_OK, parent->addGroup(child));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, child->addGroup(parent));
    // The refused call must also leave the existing link untouched, so the child still has its
    // parent.
    FMOD::ChannelGroup* got = nullptr;
    child->getParentGroup(&got);
    EXPECT_EQ(parent, got);
}

namespace
{
// Writes 16-bit PCM behind a 44-byte header. Numbers go out in the machine's own byte order, which
// fits WAV on a little-endian host.
void WriteWav(const std::filesystem::path& path, const std::vector<float>& mix, int channels)
{
    std::ofstream file(path, std::ios::binary);
    auto put32 = [&](uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t dataBytes = static_cast<uint32_t>(mix.size() * 2);
    file.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
    put32(36 + dataBytes);
    file.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(static_cast<uint16_t>(channels));
    put32(kRate);
    // Bytes per second, then bytes per frame: stereo gives 48000 × 2 × 2 = 192000 and 4.
    put32(kRate * channels * 2);
    put16(static_cast<uint16_t>(channels * 2));
    put16(16);
    file.write("data", 4);
    put32(dataBytes);
    // Clamping comes before the conversion, because a sample above 1 would not fit in 16 bits. 1.0
    // becomes 32767 and -1.0 becomes -32767.
    for (float s : mix)
        put16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f))));
}
} // namespace

// A small scene for a person to listen to: two tones panned apart through a filtered music group, and a bell that
// starts half a second in through an echo, under a master at 0.8.
TEST(AudioMixerGraph, MixOfAGroupTreeIsWrittenAsWav)
{
    ManualKit kit;
    FMOD::ChannelGroup* music = nullptr;
    FMOD::ChannelGroup* sfx = nullptr;
    kit.system->createChannelGroup("music", &music);
    kit.system->createChannelGroup("sfx", &sfx);
    kit.master->setVolume(0.8f);
    music->setVolume(0.5f);
    FMOD::DSP* lowpass = nullptr;
    kit.system->createDSPByType(FMOD_DSP_TYPE_LOWPASS, &lowpass);
    lowpass->setParameter(FMOD_DSP_LOWPASS_CUTOFF, 2000.0f);
    music->addDSP(lowpass, nullptr);
    FMOD::DSP* echo = nullptr;
    kit.system->createDSPByType(FMOD_DSP_TYPE_ECHO, &echo);
    // A delay of 250 ms is 12000 frames. The bell lasts 9600, so its first repeat starts after the
    // bell itself has ended.
    echo->setParameter(FMOD_DSP_ECHO_DELAY, 250.0f);
    echo->setParameter(FMOD_DSP_ECHO_WETMIX, 0.5f);
    sfx->addDSP(echo, nullptr);

    FMOD::Channel* low = kit.Play(kit.Sine(440.0f), music);
    low->setPan(-1.0f);
    FMOD::Channel* high = kit.Play(kit.Sine(660.0f), music);
    high->setPan(1.0f);
    std::vector<float> bell = ManualKit::SineSamples(880.0f, kRate / 5, 0.6f);
    // A linear fade to almost zero lets the bell ring out without a click at its end.
    for (size_t i = 0; i < bell.size(); ++i)
        bell[i] *= 1.0f - static_cast<float>(i) / bell.size();
    // Held paused until the delay is set; otherwise it could start sounding at once.
    FMOD::Channel* ding = kit.Play(kit.Sound(bell, false), sfx, true);
    // The start is a time on the mixer's sample clock, given as high and low words: 0 and 24000,
    // half a second into a new kit.
    ding->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, 0, kRate / 2);
    ding->setPaused(false);

    // 141 × 1024 = 144384 frames, or 3.008 seconds at 48 kHz.
    const std::vector<float> mix = kit.Render(141); // about three seconds
    const std::filesystem::path folder = std::filesystem::current_path() / "audio_mixer_output";
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / "group_tree_mix.wav";
    WriteWav(path, mix, kit.channels);
    EXPECT_EQ(44u + mix.size() * 2, std::filesystem::file_size(path));

    // Before the bell: the left channel holds only the 440 Hz tone, the right only 660 Hz, each at 0.8 × 0.5.
    const size_t headFrames = kRate / 2 - 1024;
    // Ends one block before the bell, at frame 22976, to hold the two tones alone.
    const std::vector<float> head(mix.begin(), mix.begin() + headFrames * kit.channels);
    // Two crossings per cycle give about 421 on the left and 632 on the right. The tolerance
    // covers partial cycles at the ends and any shift from the filter.
    EXPECT_NEAR(440.0 * 2 * headFrames / kRate, ZeroCrossings(head, kit.channels, 0), 3);
    EXPECT_NEAR(660.0 * 2 * headFrames / kRate, ZeroCrossings(head, kit.channels, 1), 3);
    // The filter's 2000 Hz cutoff lies well above both tones, so their level should stay close to
    // 0.4.
    EXPECT_NEAR(0.4, Peak(head, kit.channels, 0), 0.02);
    EXPECT_NEAR(0.4, Peak(head, kit.channels, 1), 0.02);
    // The bell adds to both sides from frame 24000 on.
    const std::vector<float> withBell(mix.begin() + kRate / 2 * kit.channels,
                                      mix.begin() + (kRate / 2 + 4800) * kit.channels);
    // The tones alone peak near 0.4, so a peak above 0.6 shows the bell in the mix. The 4800
    // frames checked are the first, louder half of it.
    EXPECT_GT(Peak(withBell, kit.channels, 0), 0.6f);
}
