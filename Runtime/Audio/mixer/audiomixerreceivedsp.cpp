// The receive: its input plus what the sends of the block added to its side-chain buffer.
#include <algorithm>

#include "Runtime/Audio/mixer/audiomixerruntime.h"

namespace audio
{
namespace mixer
{
int AudioMixerReceiveProcessCallback(KorvaAudioEffectState* state, float* inbuffer, float* outbuffer,
                                     unsigned int length, int inchannels, int)
{
    const size_t n = static_cast<size_t>(length) * static_cast<size_t>(std::max(inchannels, 0));
    const float* sideChain = state->sidechainbuffer;
    for (size_t i = 0; i < n; ++i)
        outbuffer[i] = inbuffer[i] + (sideChain != nullptr ? sideChain[i] : 0.0f);
    return 0;
}
} // namespace mixer
} // namespace audio
