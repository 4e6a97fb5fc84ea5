// The fader: applies a group's volume with a ramp over each block and, for the master, tracks the level and counts
// down the frames before the mixer may suspend.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Audio/mixer/audiomixerruntime.h"

namespace audio
{
namespace mixer
{
int AudioMixerFaderProcessCallback(KorvaAudioEffectState* state, float* inbuffer, float* outbuffer,
                                   unsigned int length, int, int outchannels)
{
    AudioMixerFaderRecord* fader = static_cast<AudioMixerFaderRecord*>(state->effectdata);
    const size_t channels = static_cast<size_t>(std::max(outchannels, 0));
    if (fader == nullptr)
    {
        if (inbuffer != outbuffer)
            std::memcpy(outbuffer, inbuffer, length * channels * sizeof(float));
        return 0;
    }
    const int flags = fader->flags.load(std::memory_order_relaxed);
    const float target = fader->targetGain.load(std::memory_order_relaxed);
    // A gain within 0.001 of 1 is treated as no change and takes the plain copy below.
    if ((flags & AudioMixerFaderRecord::kApplyGain) != 0 && std::fabs(target - 1.0f) >= 0.001f && length > 0)
    {
        float gain = fader->currentGain;
        // The ramp reaches the target only after the last frame. Going from 0 to 0.5 in 4 frames
        // uses 0, 0.125, 0.25 and 0.375, and the next block starts at the stored 0.5.
        const float step = (target - gain) / static_cast<float>(length);
        for (unsigned int f = 0; f < length; ++f)
        {
            for (size_t c = 0; c < channels; ++c)
                outbuffer[f * channels + c] = gain * inbuffer[f * channels + c];
            gain += step;
        }
        fader->currentGain = gain;
    }
    else if (inbuffer != outbuffer)
        std::memcpy(outbuffer, inbuffer, length * channels * sizeof(float));

    // Measured on the output, so the fader's own gain is included.
    if ((flags & AudioMixerFaderRecord::kTrackLevel) != 0)
    {
        float level = fader->level.load(std::memory_order_relaxed);
        for (unsigned int f = 0; f < length; ++f)
        {
            float peak = 0.0f;
            for (size_t c = 0; c < channels; ++c)
                peak = std::max(peak, std::fabs(outbuffer[f * channels + c]));
            // Follows the square of the loudest channel in the frame, so thresholds compared with
            // it must be powers too.
            level += fader->levelCoefficient * (peak * peak - level) + 1e-16f;
        }
        fader->level.store(level, std::memory_order_relaxed);
        const int countdown = fader->countdown.load(std::memory_order_relaxed);
        // Stops at exactly 0, the value UpdateAudioMixerMemory waits for; its -1 mark is left
        // alone. From 48000, a block of 1024 frames leaves 46976.
        if (countdown >= 1)
            fader->countdown.store(std::max(0, countdown - static_cast<int>(length)), std::memory_order_relaxed);
    }
    return 0;
}
} // namespace mixer
} // namespace audio
