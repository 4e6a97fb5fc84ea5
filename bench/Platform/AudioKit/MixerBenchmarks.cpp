// Mixer throughput: 32 mixed and 200 virtual channels in two groups, three units, 1024-frame blocks. Quote
// BM_MixBlock as a ratio to BM_BaselineSum32, the bare sum of 32 looping buffers into one stereo block, measured in
// the same run.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Platform/AudioKit/fmod.hpp"

namespace
{
// Times one 1024-frame block of a full mixer setup and, as a yardstick, a plain loop that sums 32
// buffers. The mixer side plays one generated tone on 232 channels through two groups with effects
// and pulls blocks by hand. Both sides count frames as items, so their rates compare directly.
const int kRate = 48000;
const unsigned int kBlock = 1024;

// Source of the sound, reached through its user data. The cursor keeps running across callbacks,
// so successive reads continue the wave.
struct Tone
{
    std::vector<float> samples;
    size_t cursor = 0;
};

FMOD_RESULT F_CALLBACK ReadTone(FMOD_SOUND* sound, void* data, unsigned int datalen)
{
    void* user = nullptr;
    reinterpret_cast<FMOD::Sound*>(sound)->getUserData(&user);
    Tone* tone = static_cast<Tone*>(user);
    float* out = static_cast<float*>(data);
    // datalen is in bytes: 4096 bytes are 1024 mono floats. The modulo wraps the cursor at the end
    // of the tone.
    for (size_t i = 0; i < datalen / sizeof(float); ++i)
        out[i] = tone->samples[tone->cursor++ % tone->samples.size()];
    return FMOD_OK;
}

FMOD_RESULT F_CALLBACK HalfGain(FMOD_DSP_STATE*, float* in, float* out, unsigned int length, int inchannels, int)
{
    // Samples are interleaved, so 1024 stereo frames are 2048 values. The output is written with
    // the input's channel count.
    for (unsigned int i = 0; i < length * inchannels; ++i)
        out[i] = in[i] * 0.5f;
    return FMOD_OK;
}

void BM_MixBlock(benchmark::State& state)
{
    FMOD::System* system = nullptr;
    FMOD_System_Create(&system);
    // With manual output no device sets the pace: a block is mixed when renderManual asks for it.
    system->setOutput(FMOD_OUTPUTTYPE_MANUAL);
    // 32 voices may be mixed at once out of the 256 channels given to init, so 232 playing sounds
    // leave 200 virtual.
    system->setSoftwareChannels(32);
    system->setDSPBufferSize(kBlock, 4);
    system->init(256, FMOD_INIT_NORMAL, nullptr);

    FMOD::ChannelGroup* master = nullptr;
    FMOD::ChannelGroup* music = nullptr;
    FMOD::ChannelGroup* sfx = nullptr;
    system->getMasterChannelGroup(&master);
    system->createChannelGroup("music", &music);
    system->createChannelGroup("sfx", &sfx);
    FMOD::DSP* lowpass = nullptr;
    FMOD::DSP* echo = nullptr;
    FMOD::DSP* gain = nullptr;
    system->createDSPByType(FMOD_DSP_TYPE_LOWPASS, &lowpass);
    system->createDSPByType(FMOD_DSP_TYPE_ECHO, &echo);
    FMOD_DSP_DESCRIPTION d = {};
    std::strcpy(d.name, "Half");
    d.read = HalfGain;
    system->createDSP(&d, &gain);
    music->addDSP(lowpass, nullptr);
    sfx->addDSP(echo, nullptr);
    master->addDSP(gain, nullptr);

    Tone tone;
    for (int i = 0; i < kRate; ++i)
        tone.samples.push_back(0.1f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / kRate)));
    FMOD_CREATESOUNDEXINFO ex = {};
    ex.cbsize = sizeof(ex);
    // Length in bytes: 48000 * 4 = 192000, one second of mono.
    ex.length = kRate * sizeof(float);
    ex.numchannels = 1;
    ex.defaultfrequency = kRate;
    ex.format = FMOD_SOUND_FORMAT_PCMFLOAT;
    ex.pcmreadcallback = ReadTone;
    ex.userdata = &tone;
    FMOD::Sound* sound = nullptr;
    system->createSound(nullptr, FMOD_OPENUSER | FMOD_CREATESAMPLE | FMOD_LOOP_NORMAL, &ex, &sound);

    for (int i = 0; i < 232; ++i)
    {
        FMOD::Channel* channel = nullptr;
        // Started paused, so group, priority and pitch are set before the channel is first mixed.
        system->playSound(FMOD_CHANNEL_FREE, sound, true, &channel);
        channel->setChannelGroup(i % 2 ? music : sfx);
        // In FMOD 0 is the most important, so the first 32 channels hold the real voices, 16 in
        // each group.
        channel->setPriority(i < 32 ? 0 : 200);
        channel->setFrequency(kRate * (1.0f + 0.01f * (i % 7))); // resampled, as most voices are
        channel->setPaused(false);
    }
    std::vector<float> out(kBlock * 2);
    for (auto _ : state)
    {
        system->renderManual(1, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    system->release();
}
BENCHMARK(BM_MixBlock);

void BM_BaselineSum32(benchmark::State& state)
{
    // Separate buffers make the sum read 32 different places in memory, as a mixer of distinct
    // sounds would.
    std::vector<std::vector<float>> sources(32, std::vector<float>(kRate));
    for (size_t s = 0; s < sources.size(); ++s)
        for (int i = 0; i < kRate; ++i)
            sources[s][i] = 0.1f * static_cast<float>(std::sin(2.0 * M_PI * (440.0 + s) * i / kRate));
    std::vector<float> out(kBlock * 2);
    size_t position = 0;
    for (auto _ : state)
    {
        // Part of the timed work, since the loop below adds into the block.
        std::memset(out.data(), 0, out.size() * sizeof(float));
        for (const std::vector<float>& source : sources)
            for (unsigned int f = 0; f < kBlock; ++f)
            {
                // The factor matches the gain of HalfGain on the mixer side.
                const float x = source[(position + f) % source.size()] * 0.5f;
                out[f * 2] += x;
                out[f * 2 + 1] += x;
            }
        position += kBlock;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_BaselineSum32);
} // namespace

BENCHMARK_MAIN();
