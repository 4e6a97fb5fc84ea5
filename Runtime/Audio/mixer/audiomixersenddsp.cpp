// The send: passes its input on and adds it, at the effect's wet level, to its target's side-chain buffer.
#include <algorithm>

#include "Runtime/Audio/mixer/audiomixerruntime.h"

namespace audio
{
namespace mixer
{
int AudioMixerSendProcessCallback(KorvaAudioEffectState* state, float* inbuffer, float* outbuffer, unsigned int length,
                                  int inchannels, int)
{
    const size_t n = static_cast<size_t>(length) * static_cast<size_t>(std::max(inchannels, 0));
    const AudioMixerEffectRecord* record = static_cast<const AudioMixerEffectRecord*>(state->effectdata);
    float* sideChain = state->sidechainbuffer;
    const float wet = record != nullptr ? record->wetLevel.load(std::memory_order_relaxed) : 0.0f;
    for (size_t i = 0; i < n; ++i)
    {
        const float x = inbuffer[i];
        outbuffer[i] = x;
        if (sideChain != nullptr)
            sideChain[i] += wet * x;
    }
    return 0;
}
} // namespace mixer
} // namespace audio
