// The duck: a compressor whose detector listens to the side-chain (mixed with its own input), lowering its input by
// the ratio above the threshold with a soft knee.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/mixer/audiomixerruntime.h"

namespace audio
{
namespace mixer
{
namespace
{
// The row order is the parameter index that the set callback and the process callback use, so rows
// can't be moved on their own. The lower bound of 0.2 for the ratio also keeps 1 / ratio finite in
// the process callback.
const KorvaAudioEffectParameter kDuckParameters[7] = {
    {"Threshold", "dB", "Sidechain threshold above which ducking is applied", -80.0f, 0.0f, -10.0f, 1.0f, 1.0f},
    {"Ratio", "%", "Ducking ratio", 0.2f, 10.0f, 2.0f, 1.0f, 1.0f},
    {"Attack Time", "s", "Attack time for sidechain level detector", 0.0f, 10.0f, 0.1f, 1.0f, 3.0f},
    {"Release Time", "s", "Release time for sidechain level detector", 0.0f, 10.0f, 0.3f, 1.0f, 3.0f},
    {"Make-up Gain", "dB", "Make-up gain", -80.0f, 40.0f, 0.0f, 1.0f, 1.0f},
    {"Knee", "dB", "Sharpness of compression curve knee", 0.0f, 50.0f, 10.0f, 1.0f, 1.0f},
    {"Sidechain Mix", "%",
     "Sidechain/source mix. If set to 100% the compressor detects level entirely from sidechain signal.", 0.0f, 1.0f,
     1.0f, 100.0f, 1.0f},
};

float DuckStoredConstant()
{
    const uint32_t bits = 0x3C23D700u;
    float value;
    // Copying the bytes gives the float with exactly this bit pattern without breaking the
    // aliasing rules.
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Gives the share of the remaining distance the detector covers per step, chosen so that after the
// given time the stored constant's fraction of a constant gap is left. The channel count is a
// factor because the detector steps once per interleaved sample: 0.1 s at 48000 Hz in stereo is
// 9600 steps. A time of 0 gives 1, so the level follows at once.
float DuckCoefficient(float seconds, float rate, int channels)
{
    const float samples = seconds * rate * static_cast<float>(channels);
    return samples > 0.0f ? 1.0f - std::pow(DuckStoredConstant(), 1.0f / samples) : 1.0f;
}
}

const KorvaAudioEffectParameter* GetDuckParameters()
{
    return kDuckParameters;
}

int AudioMixerDuckingCreateCallback(KorvaAudioEffectState* state)
{
    // The memory arrives raw, so the fields are set by hand and the atomics are constructed in
    // place. A result of 1 reports the failed allocation.
    AudioMixerDuckState* duck = static_cast<AudioMixerDuckState*>(KORVA_MALLOC(kMemAudio, sizeof(AudioMixerDuckState)));
    if (duck == nullptr)
        return 1;
    duck->detectorLevel = 0.0f;
    duck->currentGain = 0.0f;
    for (std::atomic<float>& parameter : duck->parameters)
        new (&parameter) std::atomic<float>(0.0f);
    state->effectdata = duck;
    return 0;
}

int AudioMixerDuckingDestroyCallback(KorvaAudioEffectState* state)
{
    if (state->effectdata != nullptr)
        KORVA_FREE(kMemAudio, state->effectdata);
    state->effectdata = nullptr;
    return 0;
}

int AudioMixerDuckingSetParameterCallback(KorvaAudioEffectState* state, int index, float value)
{
    AudioMixerDuckState* duck = static_cast<AudioMixerDuckState*>(state->effectdata);
    if (duck == nullptr || index < 0 || index > 6)
        return 0;
    // Snapshot and exposed values reach here unchecked: a value outside the parameter's range would break the
    // curve (a ratio of 0) or the detector (NaN) for good.
    const KorvaAudioEffectParameter& parameter = kDuckParameters[index];
    // NaN is tested on its own because comparisons with it are false, so the clamp would hand it
    // through.
    const float stored = std::isnan(value) ? parameter.defaultval : std::clamp(value, parameter.min, parameter.max);
    duck->parameters[index].store(stored, std::memory_order_relaxed);
    return 0;
}

int AudioMixerDuckingGetFloatBufferCallback(KorvaAudioEffectState* state, const char*, float* buffer, int numsamples)
{
    const AudioMixerDuckState* duck = static_cast<const AudioMixerDuckState*>(state->effectdata);
    if (duck == nullptr || buffer == nullptr || numsamples < 2)
        return 0;
    // The detector holds a power, hence the factor 10, while the gain is an amplitude and takes
    // 20: a level of 0.01 reads as -20 dB and a gain of 0.5 as about -6 dB.
    buffer[0] = 10.0f * std::log10(duck->detectorLevel);
    buffer[1] = 20.0f * std::log10(duck->currentGain);
    return 0;
}

int AudioMixerDuckingProcessCallback(KorvaAudioEffectState* state, float* inbuffer, float* outbuffer,
                                     unsigned int length, int inchannels, int)
{
    AudioMixerDuckState* duck = static_cast<AudioMixerDuckState*>(state->effectdata);
    const size_t n = static_cast<size_t>(length) * static_cast<size_t>(std::max(inchannels, 0));
    if (duck == nullptr)
    {
        if (inbuffer != outbuffer)
            std::memcpy(outbuffer, inbuffer, n * sizeof(float));
        return 0;
    }
    // Each setting is loaded once, so a change made during the block takes effect with the next
    // one.
    const float threshold = duck->parameters[0].load(std::memory_order_relaxed);
    const float ratio = duck->parameters[1].load(std::memory_order_relaxed);
    const float attackTime = duck->parameters[2].load(std::memory_order_relaxed);
    const float releaseTime = duck->parameters[3].load(std::memory_order_relaxed);
    const float makeUpGain = duck->parameters[4].load(std::memory_order_relaxed);
    const float knee = duck->parameters[5].load(std::memory_order_relaxed);
    const float mix = duck->parameters[6].load(std::memory_order_relaxed);

    const float rate = static_cast<float>(state->samplerate);
    const float attack = DuckCoefficient(attackTime, rate, inchannels);
    const float release = DuckCoefficient(releaseTime, rate, inchannels);
    const float makeUp = std::pow(10.0f, makeUpGain * 0.05f);
    // Scales the level so that the threshold lies at 1: for -10 dB the factor is 10, and a power
    // of 0.1 becomes 1.
    const float inverseThreshold = std::pow(10.0f, -threshold * 0.1f);
    // Exponent of the gain above the knee. Ratio 2 gives -0.25, so a scaled level of 100, 20 dB
    // over the threshold, gets a gain of about 0.316, or -10 dB: half of the excess is taken off.
    const float slope = (1.0f / ratio - 1.0f) * 0.5f;
    const float kneeLow = std::pow(10.0f, -knee * 0.1f);
    const float kneeHigh = 1.0f / kneeLow;
    // Makes the knee meet the straight part: at its upper end e is twice the knee, and for knee 10
    // and slope -0.25 both branches give 10 to the power -0.25. With knee 0 both bounds are 1 and
    // the middle branch can't be reached, so the 1 only avoids dividing by zero.
    const float kneeFactor = slope * 0.025f / (knee > 0.0f ? knee : 1.0f);

    const float* sideChain = state->sidechainbuffer;
    float level = duck->detectorLevel;
    float gain = duck->currentGain;
    for (size_t i = 0; i < n; ++i)
    {
        const float x = inbuffer[i];
        const float v = sideChain != nullptr ? x + (sideChain[i] - x) * mix : x;
        // The small offset keeps the level well above the denormal range during silence.
        const float p = v * v + 1e-11f;
        const float coefficient = p > level ? attack : release;
        level += (p - level) * coefficient + 1e-16f;
        const float scaled = level * inverseThreshold;
        if (scaled < kneeLow)
            gain = makeUp;
        else if (scaled < kneeHigh)
        {
            const float e = 10.0f * std::log10(scaled) + knee;
            gain = makeUp * std::pow(10.0f, e * e * kneeFactor);
        }
        else
            gain = makeUp * std::pow(scaled, slope);
        // The gain comes from the mixed detector signal but is applied to the input alone; the
        // side-chain itself is not heard here.
        outbuffer[i] = gain * x;
    }
    duck->detectorLevel = level;
    duck->currentGain = gain;
    return 0;
}
} // namespace mixer
} // namespace audio
