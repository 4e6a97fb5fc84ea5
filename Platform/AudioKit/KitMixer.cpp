// The mixer: one block of every voice into its group, then the graph pulled from the output unit.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/AudioKit/KitInternal.h"

using namespace audiokit;

namespace
{
// Turns the playing voices into one block of interleaved floats per MixBlock call. With the system
// lock held, it clears the group sums and the reverb send, ranks the voices that are due, and has
// each one add itself to the channel sum of its group's mix unit. It then pulls the graph from the
// output unit with the block's stamp and moves the DSP clock on. Voices ranked past
// softwareChannels take the same path without adding sound, so their positions and delays stay in
// step. Plain samples are read in place, while streams and compressed samples pass through the
// voice's cur and next frames.
struct Chain
{
    float volume = 1.0f;
    float pitch = 1.0f;
    float audibility = 1.0f;
    bool paused = false;
};

// What the voice's groups, up to the master, do to it.
Chain ChainOf(const Voice& v)
{
    Chain c;
    // Factors multiply on the way up: a group at 0.5 under a parent at 0.5 gives 0.25. One muted
    // group makes the volume 0, and one paused group pauses the voice.
    for (const GroupI* g = v.group; g; g = g->parent)
    {
        c.volume *= g->mute ? 0.0f : g->volume;
        c.pitch *= g->pitch;
        // Counts only for the ranking in MixBlock; RenderVoice leaves it out of the gain.
        c.audibility *= g->audibilityFactor;
        c.paused = c.paused || g->paused;
    }
    return c;
}

// The next frame of a user stream, from its start again at its end when looping.
void FetchFrame(Voice& v, float* frame)
{
    SoundI* snd = v.sound;
    if (snd->encoded)
    {
        // A compressed sample: this channel's own decoder.
        if (!DecodeCompressedFrame(snd, v, frame) && (v.mode & FMOD_LOOP_NORMAL))
        {
            // No frame came, which is taken as the end: go back to frame 0 and decode again at
            // once, so that the loop has no gap.
            SeekCompressed(snd, v, 0);
            DecodeCompressedFrame(snd, v, frame);
        }
        return;
    }
    if (snd->lengthFrames != 0xffffffffu && snd->streamFrame >= snd->lengthFrames)
    {
        if (!(v.mode & FMOD_LOOP_NORMAL))
        {
            // Silence past the end gives the last real frame something to interpolate towards.
            std::memset(frame, 0, sizeof(float) * snd->channels);
            return;
        }
        SeekStream(snd, 0);
    }
    ReadStreamFrame(snd, frame);
}

// Fills cur and next by seeking to framePosition and fetching two frames in order, since
// interpolation needs both from the first output frame. RenderVoice calls it whenever primed is
// false, so clearing primed makes the voice seek again in its next block.
void Prime(Voice& v)
{
    if (v.sound->encoded)
        SeekCompressed(v.sound, v, static_cast<unsigned int>(v.framePosition));
    else
        SeekStream(v.sound, static_cast<unsigned int>(v.framePosition));
    FetchFrame(v, v.cur);
    FetchFrame(v, v.next);
    v.primed = true;
}

// Works out which frames of the block the voice covers, folds volume, 3D and pan into gains, then
// adds to the group's sum and the reverb send in one of three ways: unit, sample in place, or
// stream. With `mixed` false it moves the playback on and writes nothing.
void RenderVoice(SystemI* s, Voice& v, uint64_t clock, bool mixed)
{
    const unsigned int length = s->bufferLength;
    const int channels = s->outputChannels;
    const uint64_t blockEnd = clock + length;

    // The frames of this block the voice plays, from its DSP-clock delays.
    unsigned int first = v.delay[FMOD_DELAYTYPE_DSPCLOCK_START] > clock
                             ? static_cast<unsigned int>(v.delay[FMOD_DELAYTYPE_DSPCLOCK_START] - clock)
                             : 0;
    // With a block of 1024 at clock 4096, a start at 4296 gives first = 200 and an end at 4596
    // gives last = 500, so 300 frames play. MixBlock has already skipped voices starting at or
    // after the block's end, so first stays below length.
    unsigned int last = length;
    bool endAfter = false;
    bool pauseAfter = false;
    const uint64_t end = v.delay[FMOD_DELAYTYPE_DSPCLOCK_END];
    // An end already past gives last = 0 and the voice ends unheard. An end exactly at blockEnd is
    // left to the next block, which does the same.
    if (end != 0 && end < blockEnd)
    {
        last = end > clock ? static_cast<unsigned int>(end - clock) : 0;
        endAfter = true;
    }
    const uint64_t pause = v.delay[FMOD_DELAYTYPE_DSPCLOCK_PAUSE];
    if (pause != 0 && pause < blockEnd)
    {
        const unsigned int at = pause > clock ? static_cast<unsigned int>(pause - clock) : 0;
        // A pause before the end wins and cancels the end for this block. The end delay stays set,
        // so it applies again once the voice is resumed.
        if (at < last)
        {
            last = at;
            pauseAfter = true;
            endAfter = false;
        }
    }
    // Both are unsigned: an end before the start would make last - first wrap to a huge count, so
    // the window is made empty instead.
    last = std::max(last, first);

    const Chain chain = ChainOf(v);
    const bool is3D = (v.mode & FMOD_3D) != 0;
    const float panLevel = is3D ? v.panLevel : 0.0f;
    // panLevel blends the 3D gain in: gain3D 0.2 at panLevel 0.5 gives 1 + (-0.8 × 0.5) = 0.6.
    const float base = v.mute ? 0.0f : v.volume * chain.volume * (1.0f + (v.gain3D - 1.0f) * panLevel);
    const float dry = base * MillibelsToGain(static_cast<float>(v.reverb.Direct));
    const float send = base * MillibelsToGain(static_cast<float>(v.reverb.Room));
    const float pan = (1.0f - panLevel) * v.pan + panLevel * v.pan3D;
    // A balance that only turns the far side down: pan 0.5 gives left 0.5 and right 1, and the
    // centre leaves both at 1.
    const float left = std::min(1.0f, 1.0f - pan);
    const float right = std::min(1.0f, 1.0f + pan);

    const int sourceChannels = v.sound ? v.sound->channels : channels;
    // Indexed by source channel, then output channel. A mono output averages the source channels
    // and ignores pan.
    float matrix[kMaxChannels][kMaxChannels] = {};
    if (channels == 1)
        for (int c = 0; c < sourceChannels; ++c)
            matrix[c][0] = 1.0f / sourceChannels;
    else if (sourceChannels == 1)
    {
        matrix[0][0] = left;
        matrix[0][1] = right;
    }
    else
    {
        // Source channels beyond the output wrap round: six into stereo puts 0, 2 and 4 on the
        // left and 1, 3 and 5 on the right.
        for (int c = 0; c < sourceChannels; ++c)
            matrix[c][c % channels] += 1.0f;
        for (int c = 0; c < sourceChannels; ++c)
        {
            // The balance touches the first two outputs only; the others keep their gain.
            matrix[c][0] *= left;
            matrix[c][1] *= right;
        }
    }

    float* sum = v.group->mix->channelSum;
    float* reverb = s->reverbSend;
    const bool audible = mixed && (dry != 0.0f || send != 0.0f);

    if (v.dsp)
    {
        // Pulled even when nothing is heard, with the stamp the final graph pull uses. The unit
        // gives a whole block, of which only the window is mixed.
        const float* src = v.dsp->Pull(s->blockStamp);
        if (audible)
            for (unsigned int f = first; f < last; ++f)
                for (int c = 0; c < channels; ++c)
                {
                    float x = 0.0f;
                    for (int i = 0; i < channels; ++i)
                        x += src[f * channels + i] * matrix[i][c];
                    sum[f * channels + c] += x * dry;
                    reverb[f * channels + c] += x * send;
                }
        v.framePosition += last - first;
    }
    else if (!v.sound->stream && !v.sound->encoded)
    {
        // A sample: read in place.
        const SoundI* snd = v.sound;
        // Hides the outer length: in this branch it is the sound's length in frames, not the
        // block's.
        const uint64_t length = snd->lengthFrames;
        const float* data = snd->data;
        const bool loop = (v.mode & FMOD_LOOP_NORMAL) != 0;
        const float doppler = is3D ? 1.0f + (v.doppler - 1.0f) * panLevel : 1.0f;
        // Source frames per output frame: 44100 Hz into a 48000 Hz mix gives 0.91875, and a group
        // pitch of 2 doubles that.
        const double step = static_cast<double>(v.frequency) * chain.pitch * doppler / s->sampleRate;
        if (!audible)
        {
            // With nothing to hear the position jumps in one go: fraction 0.5 and step 1.5 over
            // 1024 frames make 1536.5, so 1536 frames on with 0.5 left.
            const double total = v.fraction + step * (last - first);
            const double whole = std::floor(total);
            v.fraction = total - whole;
            uint64_t position = v.framePosition + static_cast<uint64_t>(whole);
            if (position >= length)
            {
                if (loop)
                    position %= length;
                else
                    v.ended = true;
            }
            v.framePosition = position;
        }
        else
        {
            float dryGain[kMaxChannels][kMaxChannels];
            float sendGain[kMaxChannels][kMaxChannels];
            for (int i = 0; i < sourceChannels; ++i)
                for (int c = 0; c < channels; ++c)
                {
                    dryGain[i][c] = matrix[i][c] * dry;
                    sendGain[i][c] = matrix[i][c] * send;
                }
            for (unsigned int f = first; f < last; ++f)
            {
                const uint64_t index = v.framePosition;
                uint64_t nextIndex = index + 1;
                bool hasNext = true;
                if (nextIndex >= length)
                {
                    // After the last frame a loop interpolates towards frame 0 and a one-shot
                    // towards silence. Index 0 also keeps b inside the data when its value is not
                    // used.
                    nextIndex = 0;
                    hasNext = loop;
                }
                const float t = static_cast<float>(v.fraction);
                const float* a = data + index * sourceChannels;
                const float* b = data + nextIndex * sourceChannels;
                float* mixOut = sum + f * channels;
                float* sendOut = reverb + f * channels;
                for (int i = 0; i < sourceChannels; ++i)
                {
                    const float value = a[i] + ((hasNext ? b[i] : 0.0f) - a[i]) * t;
                    for (int c = 0; c < channels; ++c)
                        mixOut[c] += value * dryGain[i][c];
                    if (send != 0.0f)
                        for (int c = 0; c < channels; ++c)
                            sendOut[c] += value * sendGain[i][c];
                }
                v.fraction += step;
                if (v.fraction >= 1.0)
                {
                    const double whole = std::floor(v.fraction);
                    v.fraction -= whole;
                    v.framePosition += static_cast<uint64_t>(whole);
                    if (v.framePosition >= length)
                    {
                        if (!loop)
                        {
                            v.ended = true;
                            break;
                        }
                        // A remainder rather than one subtraction, because a large step can pass a
                        // short loop more than once.
                        v.framePosition %= length;
                    }
                }
            }
        }
    }
    else
    {
        // A user stream: read in order, one frame ahead.
        SoundI* snd = v.sound;
        const bool loop = (v.mode & FMOD_LOOP_NORMAL) != 0;
        const float doppler = is3D ? 1.0f + (v.doppler - 1.0f) * panLevel : 1.0f;
        const double step = static_cast<double>(v.frequency) * chain.pitch * doppler / s->sampleRate;
        if (!v.primed)
            Prime(v);
        // A stream has to be read in order, so an inaudible voice still fetches every frame and
        // only the mixing is left out.
        for (unsigned int f = first; f < last && !v.ended; ++f)
        {
            if (audible)
            {
                const float t = static_cast<float>(v.fraction);
                for (int i = 0; i < sourceChannels; ++i)
                {
                    const float value = v.cur[i] + (v.next[i] - v.cur[i]) * t;
                    if (value == 0.0f)
                        continue;
                    for (int c = 0; c < channels; ++c)
                    {
                        const float x = value * matrix[i][c];
                        sum[f * channels + c] += x * dry;
                        reverb[f * channels + c] += x * send;
                    }
                }
            }
            v.fraction += step;
            // One source frame at a time, unlike the sample path, since each must be fetched: a
            // step of 2.5 takes two or three turns.
            while (v.fraction >= 1.0)
            {
                v.fraction -= 1.0;
                ++v.framePosition;
                std::memcpy(v.cur, v.next, sizeof(float) * sourceChannels);
                FetchFrame(v, v.next);
                // next runs one frame ahead of the position. In a loop of 100 frames, reaching 99
                // already fetches frame 0 as next; the following turn makes it cur, and position
                // 100 wraps to 0.
                if (snd->lengthFrames != 0xffffffffu && v.framePosition >= snd->lengthFrames)
                {
                    if (loop)
                        v.framePosition -= snd->lengthFrames;
                    else
                    {
                        v.ended = true;
                        break;
                    }
                }
            }
        }
    }
    if (endAfter)
        v.ended = true;
    if (pauseAfter)
    {
        v.paused = true;
        // Cleared because a pause time in the past would give an empty window and pause the voice
        // again as soon as it is resumed.
        v.delay[FMOD_DELAYTYPE_DSPCLOCK_PAUSE] = 0;
    }
}
} // namespace

void SystemI::MixBlock(float* dest)
{
    Mutex::AutoLock guard(lock);
    const size_t n = static_cast<size_t>(bufferLength) * outputChannels;
    if (!initialized)
    {
        if (dest)
            std::memset(dest, 0, n * sizeof(float));
        return;
    }
    const uint64_t clock = dspClock.load(std::memory_order_relaxed);
    // Raised before any voice runs, because voices that play a unit pull it with this stamp before
    // the output unit is pulled.
    ++blockStamp;
    // Voices only add to these sums, so a group without voices would otherwise repeat its last
    // block.
    for (GroupI* g : groups)
        std::memset(g->mix->channelSum, 0, n * sizeof(float));
    std::memset(reverbSend, 0, n * sizeof(float));

    // Voices that play in this block, most important first: priority, then audibility.
    int count = 0;
    for (int i = 0; i < maxChannels; ++i)
    {
        Voice& v = voices[i];
        v.isVirtual = false;
        if (!v.inUse || v.ended)
            continue;
        if (!v.sound && !v.dsp)
        {
            v.ended = true;
            continue;
        }
        const Chain chain = ChainOf(v);
        // Paused voices and those starting after this block are neither ranked nor advanced, so
        // they take up none of the softwareChannels places.
        if (v.paused || chain.paused || v.delay[FMOD_DELAYTYPE_DSPCLOCK_START] >= clock + bufferLength)
            continue;
        const float panLevel = (v.mode & FMOD_3D) ? v.panLevel : 0.0f;
        // The same volume as the base gain in RenderVoice, times the groups' audibility factor;
        // pan and reverb levels do not count.
        v.audibility = (v.mute ? 0.0f : v.volume) * chain.volume * chain.audibility *
                       (1.0f + (v.gain3D - 1.0f) * panLevel);
        order[count++] = i;
    }
    // A lower priority number comes first, however quiet: priority 0 at audibility 0.1 beats 128
    // at 1.0. The index settles ties, so equal voices do not trade places from block to block.
    std::sort(order, order + count, [this](int a, int b) {
        const Voice& va = voices[a];
        const Voice& vb = voices[b];
        if (va.priority != vb.priority)
            return va.priority < vb.priority;
        if (va.audibility != vb.audibility)
            return va.audibility > vb.audibility;
        return a < b;
    });
    for (int k = 0; k < count; ++k)
    {
        Voice& v = voices[order[k]];
        const bool mixed = k < softwareChannels;
        v.isVirtual = !mixed;
        RenderVoice(this, v, clock, mixed);
    }

    const float* out = output->Pull(blockStamp);
    if (dest)
        std::memcpy(dest, out, n * sizeof(float));
    // Moved on only when the block is complete, so every delay in it was measured from the block's
    // start.
    dspClock.store(clock + bufferLength, std::memory_order_release);
}
