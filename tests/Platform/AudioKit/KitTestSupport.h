/*
 * Sets up an FMOD system with manual output, feeds it generated samples and measures the
 * interleaved floats that come back. A test makes a kit, creates sounds, routes them with Play and
 * calls Render to pull whole blocks. Samples flow from a PcmSource through ReadPcm into a sound,
 * while a UnitProbe placed in the graph as a custom DSP alters the signal and records its calls.
 * Sounds and units reach both through raw userdata pointers, so lifetimes matter.
 */
#pragma once

// A manual-output kit and generated sounds for the mixer tests.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/AudioKit/fmod.hpp"

namespace kittest
{
const int kRate = 48000;
const unsigned int kBlock = 1024;

// Samples handed to a user sound through its read callback.
struct PcmSource
{
    std::vector<float> samples;
    // ReadPcm only moves this forward, so a source plays out once and reads past its end give
    // silence.
    size_t cursor = 0;
};

inline FMOD_RESULT F_CALLBACK ReadPcm(FMOD_SOUND* sound, void* data, unsigned int datalen)
{
    void* user = nullptr;
    reinterpret_cast<FMOD::Sound*>(sound)->getUserData(&user);
    PcmSource* source = static_cast<PcmSource*>(user);
    float* out = static_cast<float*>(data);
    const size_t count = datalen / sizeof(float);
    for (size_t i = 0; i < count; ++i)
        out[i] = source->cursor < source->samples.size() ? source->samples[source->cursor++] : 0.0f;
    return FMOD_OK;
}

// A mono 32-bit float user sound at kRate that reads the source's samples; `length` in bytes (all the samples when
// 0, 0xffffffff for a stream of no set length).
inline FMOD_CREATESOUNDEXINFO PcmSoundInfo(PcmSource& source, unsigned int length = 0)
{
    FMOD_CREATESOUNDEXINFO ex = {};
    ex.cbsize = sizeof(ex);
    ex.length = length != 0 ? length : static_cast<unsigned int>(source.samples.size() * sizeof(float));
    ex.numchannels = 1;
    ex.defaultfrequency = kRate;
    ex.format = FMOD_SOUND_FORMAT_PCMFLOAT;
    ex.pcmreadcallback = ReadPcm;
    // The sound holds a raw pointer, so the source must outlive it and stay at the same address.
    ex.userdata = &source;
    return ex;
}

// A custom unit: out = in × gain + offset, counting its calls and remembering what it was given.
struct UnitProbe
{
    // Plain floats, unlike the fields below: set them before the mixer can run the unit on another
    // thread.
    float gain = 1.0f;
    float offset = 0.0f;
    std::atomic<int> reads{0};
    std::atomic<unsigned int> lastLength{0};
    std::atomic<int> lastInChannels{0};
    std::atomic<int> lastOutChannels{0};
    std::atomic<bool> offMainThread{false};
    std::atomic<int> sleepMicroseconds{0};
    std::atomic<bool> inRead{false};
};

FMOD_RESULT F_CALLBACK ProbeRead(FMOD_DSP_STATE* state, float* in, float* out, unsigned int length, int inchannels,
                                 int outchannels);

inline FMOD_DSP_DESCRIPTION ProbeDescription(UnitProbe* probe, const char* name = "Probe")
{
    FMOD_DSP_DESCRIPTION d = {};
    // The zeroed struct and the size minus one leave a terminating null even when the name is too
    // long.
    std::strncpy(d.name, name, sizeof(d.name) - 1);
    d.read = ProbeRead;
    d.userdata = probe;
    return d;
}

class ManualKit
{
public:
    explicit ManualKit(FMOD_SPEAKERMODE mode = FMOD_SPEAKERMODE_STEREO, int virtualVoices = 64,
                       int softwareVoices = 32, unsigned int bufferLength = kBlock)
    {
        EXPECT_EQ(FMOD_OK, FMOD_System_Create(&system));
        // Output, speaker mode, voices and buffer size have to be set before init.
        EXPECT_EQ(FMOD_OK, system->setOutput(FMOD_OUTPUTTYPE_MANUAL));
        EXPECT_EQ(FMOD_OK, system->setSpeakerMode(mode));
        EXPECT_EQ(FMOD_OK, system->setSoftwareChannels(softwareVoices));
        EXPECT_EQ(FMOD_OK, system->setDSPBufferSize(bufferLength, 4));
        EXPECT_EQ(FMOD_OK, system->init(virtualVoices, FMOD_INIT_NORMAL, nullptr));
        system->getMasterChannelGroup(&master);
        // Reads back the channel count that the speaker mode gave, since Render sizes its buffer
        // by it.
        system->getSoftwareFormat(nullptr, nullptr, &channels, nullptr, nullptr, nullptr);
        length = bufferLength;
    }
    // This body runs before m_Sources is destroyed, so the sources outlive the system that reads
    // them.
    ~ManualKit() { system->release(); }
    ManualKit(const ManualKit&) = delete;
    ManualKit& operator=(const ManualKit&) = delete;

    std::vector<float> Render(unsigned int blocks)
    {
        // Interleaved floats: 4 blocks of 1024 frames in stereo make 8192.
        std::vector<float> out(static_cast<size_t>(blocks) * length * channels);
        EXPECT_EQ(FMOD_OK, system->renderManual(blocks, out.data()));
        return out;
    }

    // A mono 48 kHz sound of the samples (kept alive by the kit).
    FMOD::Sound* Sound(std::vector<float> samples, bool loop, FMOD_MODE extra = 0)
    {
        // On the heap, so the address given as userdata still holds when the source moves into
        // m_Sources and when that vector grows.
        auto source = std::make_unique<PcmSource>();
        source->samples = std::move(samples);
        FMOD_CREATESOUNDEXINFO ex = {};
        ex.cbsize = sizeof(ex);
        ex.length = static_cast<unsigned int>(source->samples.size() * sizeof(float));
        ex.numchannels = 1;
        ex.defaultfrequency = kRate;
        ex.format = FMOD_SOUND_FORMAT_PCMFLOAT;
        ex.pcmreadcallback = ReadPcm;
        ex.userdata = source.get();
        FMOD::Sound* sound = nullptr;
        EXPECT_EQ(FMOD_OK, system->createSound(nullptr,
                                               FMOD_OPENUSER | FMOD_CREATESAMPLE | FMOD_SOFTWARE |
                                                   (loop ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF) | extra,
                                               &ex, &sound));
        m_Sources.push_back(std::move(source));
        return sound;
    }

    static std::vector<float> SineSamples(float hz, unsigned int frames, float amplitude = 1.0f)
    {
        std::vector<float> s(frames);
        for (unsigned int i = 0; i < frames; ++i)
            s[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * i / kRate));
        return s;
    }

    // One second of a looping 1 kHz sine (whole cycles, so the loop is seamless).
    FMOD::Sound* Sine(float hz = 1000.0f) { return Sound(SineSamples(hz, kRate), true); }
    FMOD::Sound* Constant(float value, unsigned int frames, bool loop)
    {
        return Sound(std::vector<float>(frames, value), loop);
    }

    FMOD::Channel* Play(FMOD::Sound* sound, FMOD::ChannelGroup* group = nullptr, bool paused = false)
    {
        FMOD::Channel* channel = nullptr;
        // Starts paused so that the group is set before any frame is mixed. A caller who passes
        // paused can set a delay or pan before the first frame too.
        EXPECT_EQ(FMOD_OK, system->playSound(FMOD_CHANNEL_FREE, sound, true, &channel));
        if (group)
        {
            EXPECT_EQ(FMOD_OK, channel->setChannelGroup(group));
        }
        EXPECT_EQ(FMOD_OK, channel->setPaused(paused));
        return channel;
    }

    // The unit gets only a pointer, so the probe must outlive every render that runs it. It is in
    // no chain until the caller adds it.
    FMOD::DSP* Probe(UnitProbe* probe, const char* name = "Probe")
    {
        FMOD_DSP_DESCRIPTION d = ProbeDescription(probe, name);
        FMOD::DSP* dsp = nullptr;
        EXPECT_EQ(FMOD_OK, system->createDSP(&d, &dsp));
        return dsp;
    }

    FMOD::System* system = nullptr;
    FMOD::ChannelGroup* master = nullptr;
    int channels = 2;
    unsigned int length = kBlock;

private:
    std::vector<std::unique_ptr<PcmSource>> m_Sources;
};

// Largest absolute sample of one output channel.
inline float Peak(const std::vector<float>& mix, int channels, int channel)
{
    float peak = 0.0f;
    // Steps over whole frames: channel 1 of stereo reads indexes 1, 3, 5 and so on.
    for (size_t i = channel; i < mix.size(); i += channels)
        peak = std::max(peak, std::fabs(mix[i]));
    return peak;
}

inline double Rms(const std::vector<float>& mix, int channels, int channel, size_t firstFrame = 0)
{
    double sum = 0.0;
    size_t n = 0;
    // Frame 10 of stereo channel 1 starts at index 21. When no frame is left, n stays 0 and the
    // result is 0.
    for (size_t i = firstFrame * channels + channel; i < mix.size(); i += channels, ++n)
        sum += static_cast<double>(mix[i]) * mix[i];
    return n ? std::sqrt(sum / n) : 0.0;
}

inline int ZeroCrossings(const std::vector<float>& mix, int channels, int channel)
{
    int count = 0;
    // Compares each sample with the one a frame earlier. Zero counts as positive, so -0.1, 0, 0.1
    // is one crossing, and a sine gives two per cycle.
    for (size_t i = channel + channels; i < mix.size(); i += channels)
        if ((mix[i - channels] < 0.0f) != (mix[i] < 0.0f))
            ++count;
    return count;
}
} // namespace kittest
