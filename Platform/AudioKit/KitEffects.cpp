// The built-in units: low-pass, high-pass, echo, distortion, chorus and the room reverb.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/AudioKit/KitInternal.h"

using namespace audiokit;

namespace
{
// Single-precision pi for the float arithmetic in RoomReverb::Compute. The double-precision code
// in Biquad and Chorus uses M_PI.
const float kPi = 3.14159265358979f;

// min, max, default, name, label, description
const FMOD_DSP_PARAMETERDESC kLowpass[] = {
    {10.0f, 22000.0f, 5000.0f, "Cutoff freq", "hz", "Cutoff frequency."},
    {1.0f, 10.0f, 1.0f, "Resonance", "", "Resonance (Q) of the cutoff."},
};
// The same two slots in the same order as kLowpass, because Biquad reads cutoff from index 0 and
// resonance from index 1 in both modes.
const FMOD_DSP_PARAMETERDESC kHighpass[] = {
    {10.0f, 22000.0f, 5000.0f, "Cutoff freq", "hz", "Cutoff frequency."},
    {1.0f, 10.0f, 1.0f, "Resonance", "", "Resonance (Q) of the cutoff."},
};
// Echo reads these slots through the FMOD_DSP_ECHO_* indices, so the row order has to match them.
// A row added or removed here also means changing the count in BuiltinParameters.
const FMOD_DSP_PARAMETERDESC kEcho[] = {
    {10.0f, 5000.0f, 500.0f, "Delay", "ms", "Time between repeats."},
    {0.0f, 1.0f, 0.5f, "Decay ratio", "", "Level of each repeat against the one before."},
    {0.0f, 16.0f, 0.0f, "Max channels", "channels", "Kept for callers; has no effect."},
    {0.0f, 1.0f, 1.0f, "Drymix", "", "Level of the input."},
    {0.0f, 1.0f, 1.0f, "Wetmix", "", "Level of the repeats."},
};
const FMOD_DSP_PARAMETERDESC kDistortion[] = {
    {0.0f, 1.0f, 0.5f, "Level", "", "Amount of distortion."},
};
const FMOD_DSP_PARAMETERDESC kChorus[] = {
    {0.0f, 1.0f, 0.5f, "Dry mix", "", "Level of the input."},
    {0.0f, 1.0f, 0.5f, "Wet mix tap 1", "", "Level of the first voice."},
    {0.0f, 1.0f, 0.5f, "Wet mix tap 2", "", "Level of the second voice."},
    {0.0f, 1.0f, 0.5f, "Wet mix tap 3", "", "Level of the third voice."},
    {0.1f, 100.0f, 40.0f, "Delay", "ms", "Delay of the voices."},
    {0.0f, 20.0f, 0.8f, "Rate", "hz", "Modulation rate."},
    {0.0f, 1.0f, 0.03f, "Depth", "", "Modulation depth, as a fraction of the delay."},
};
// Room scales the reflections and the late reverberation together, so with its default at the
// bottom of the range both stay at their lowest until a caller raises it. Dry Level is separate
// from it.
const FMOD_DSP_PARAMETERDESC kSfxReverb[] = {
    {-10000.0f, 0.0f, 0.0f, "Dry Level", "mB", "Level of the input."},
    {-10000.0f, 0.0f, -10000.0f, "Room", "mB", "Level of the room effect."},
    {-10000.0f, 0.0f, 0.0f, "Room HF", "mB", "Room level at high frequencies."},
    {0.1f, 20.0f, 1.0f, "Decay Time", "s", "Reverberation decay time."},
    {0.1f, 2.0f, 0.5f, "Decay HF Ratio", "", "High-frequency decay time against the decay time."},
    {-10000.0f, 1000.0f, -10000.0f, "Reflections", "mB", "Level of the early reflections."},
    {0.0f, 0.3f, 0.02f, "Reflect Delay", "s", "Delay of the early reflections."},
    {-10000.0f, 2000.0f, 0.0f, "Reverb", "mB", "Level of the late reverberation."},
    {0.0f, 0.1f, 0.04f, "Reverb Delay", "s", "Delay of the late reverberation after the reflections."},
    {0.0f, 100.0f, 100.0f, "Diffusion", "%", "Echo density of the late reverberation."},
    {0.0f, 100.0f, 100.0f, "Density", "%", "Modal density of the late reverberation."},
    {20.0f, 20000.0f, 5000.0f, "HF Reference", "Hz", "Reference for the high-frequency levels."},
    {-10000.0f, 0.0f, 0.0f, "Room LF", "mB", "Room level at low frequencies."},
    {20.0f, 10000.0f, 250.0f, "LF Reference", "Hz", "Reference for the low-frequency levels."},
};

float* AllocState(size_t floats) { return KitAllocFloats(floats, FMOD_MEMORY_NORMAL); }

// Second-order low- or high-pass, one state per channel.
class Biquad : public Effect
{
public:
    // Keeps the pointer to the parameter values, not a copy, so the array has to outlive the
    // effect. The other effects here do the same.
    Biquad(const float* params, int rate, bool highpass) : m_Params(params), m_Rate(rate), m_Highpass(highpass)
    {
        Compute();
    }
    // Recomputes all the coefficients whichever parameter changed. The sample history stays, so
    // the filter carries on from where it was.
    void ParameterChanged(int) override { Compute(); }
    void Reset() override { std::memset(m_State, 0, sizeof(m_State)); }
    // Runs the difference equation channel by channel over interleaved samples. The history holds
    // past inputs and outputs rather than coefficient-dependent values. The channel count must not
    // exceed kMaxChannels, the size of m_State.
    void Process(const float* in, float* out, unsigned int frames, int channels) override
    {
        for (int c = 0; c < channels; ++c)
        {
            double* z = m_State[c];
            for (unsigned int f = 0; f < frames; ++f)
            {
                const double x = in[f * channels + c];
                // z[0] and z[1] are the last two inputs, z[2] and z[3] the last two outputs. The
                // feedback terms are subtracted, which matches the signs Compute gives m_A1 and
                // m_A2.
                const double y = m_B0 * x + m_B1 * z[0] + m_B2 * z[1] - m_A1 * z[2] - m_A2 * z[3];
                // The older slot of each pair is filled before the newer one is overwritten; the
                // other way round both would hold the same sample.
                z[1] = z[0];
                z[0] = x;
                z[3] = z[2];
                z[2] = y;
                out[f * channels + c] = static_cast<float>(y);
            }
        }
    }

private:
    // Turns cutoff and resonance into coefficients already divided by a0, so Process needs no
    // division. For low-pass the gain at zero frequency is 1; for high-pass the three B terms sum
    // to zero there, which blocks a constant offset.
    void Compute()
    {
        // Holds the cutoff just under half the sample rate, where sin(w) is still positive and so
        // is alpha. At 22050 Hz a requested 22000 Hz becomes 10804.5 Hz.
        const double cutoff = std::min<double>(m_Params[0], 0.49 * m_Rate);
        // A resonance of 1 gives a Q of about 0.707, the flattest second-order response without a
        // peak. Larger values raise a peak at the cutoff.
        const double q = m_Params[1] * 0.70710678;
        const double w = 2.0 * M_PI * cutoff / m_Rate;
        const double cosw = std::cos(w);
        const double alpha = std::sin(w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        if (m_Highpass)
        {
            m_B0 = (1.0 + cosw) / 2.0 / a0;
            m_B1 = -(1.0 + cosw) / a0;
        }
        else
        {
            m_B0 = (1.0 - cosw) / 2.0 / a0;
            m_B1 = (1.0 - cosw) / a0;
        }
        // The first and third feed-forward terms are equal in both modes, so this has to come
        // after the branch that sets m_B0.
        m_B2 = m_B0;
        m_A1 = -2.0 * cosw / a0;
        m_A2 = (1.0 - alpha) / a0;
    }

    const float* m_Params;
    int m_Rate;
    bool m_Highpass;
    double m_B0 = 1, m_B1 = 0, m_B2 = 0, m_A1 = 0, m_A2 = 0;
    // Four doubles per channel: two past inputs, then two past outputs.
    double m_State[kMaxChannels][4] = {};
};

// Feedback delay on one circular line of interleaved frames. The line is exactly one delay long,
// so the slot about to be overwritten holds the sample from one delay ago, and a single position
// serves for both reading and writing.
class Echo : public Effect
{
public:
    Echo(const float* params, int rate, int channels) : m_Params(params), m_Rate(rate), m_Channels(channels)
    {
        Allocate();
    }
    ~Echo() override { KitFree(m_Line); }
    bool Valid() const { return m_Line != nullptr; }
    // Only the delay changes the size of the line. Decay, dry and wet are read afresh at the start
    // of each Process call and need no action here.
    void ParameterChanged(int index) override
    {
        if (index == FMOD_DSP_ECHO_DELAY)
            Allocate();
    }
    void Reset() override
    {
        if (m_Line)
            std::memset(m_Line, 0, sizeof(float) * m_Frames * m_Channels);
        m_Position = 0;
    }
    // Needs a line that was allocated, and a channel count no larger than the one given at
    // construction, because frames in the line are m_Channels apart.
    void Process(const float* in, float* out, unsigned int frames, int channels) override
    {
        const float decay = m_Params[FMOD_DSP_ECHO_DECAYRATIO];
        const float dry = m_Params[FMOD_DSP_ECHO_DRYMIX];
        const float wet = m_Params[FMOD_DSP_ECHO_WETMIX];
        for (unsigned int f = 0; f < frames; ++f)
        {
            float* slot = m_Line + static_cast<size_t>(m_Position) * m_Channels;
            for (int c = 0; c < channels; ++c)
            {
                const float x = in[f * channels + c];
                const float delayed = slot[c];
                out[f * channels + c] = dry * x + wet * delayed;
                // Feeds the decayed output back into the line. An impulse of 1 with decay 0.5 and
                // wet 1 comes back as 1, 0.5, 0.25 after one, two and three delays: the first
                // repeat is not decayed.
                slot[c] = x + delayed * decay;
            }
            if (++m_Position >= m_Frames)
                m_Position = 0;
        }
    }

private:
    // Sizes the line for the current delay and swaps it in only once the new memory is there.
    // Changing the length drops the old repeats and restarts at position 0.
    void Allocate()
    {
        // Milliseconds to whole frames, at least one so that the line is never empty. 500 ms at
        // 48000 Hz gives 24000 frames.
        const unsigned int frames =
            std::max(1u, static_cast<unsigned int>(std::lround(m_Params[FMOD_DSP_ECHO_DELAY] * 0.001 * m_Rate)));
        // A change too small to alter the frame count keeps the line, and with it the repeats
        // still sounding.
        if (frames == m_Frames && m_Line)
            return;
        float* line = AllocState(static_cast<size_t>(frames) * m_Channels);
        if (!line)
            return; // keeps the old delay
        // The old line is released only after the allocation succeeded, and m_Line and m_Frames
        // change together, since Process wraps by m_Frames.
        KitFree(m_Line);
        m_Line = line;
        m_Frames = frames;
        m_Position = 0;
    }

    const float* m_Params;
    int m_Rate;
    int m_Channels;
    float* m_Line = nullptr;
    unsigned int m_Frames = 0;
    unsigned int m_Position = 0;
};

// Memoryless waveshaper: each output sample depends only on its input sample and the level, so
// there is nothing to reset and nothing to allocate.
class Distortion : public Effect
{
public:
    explicit Distortion(const float* params) : m_Params(params) {}
    void Reset() override {}
    void Process(const float* in, float* out, unsigned int frames, int channels) override
    {
        // The cap keeps the divisor on the next line above zero when the level is 1.
        const float level = std::min(m_Params[0], 0.999f);
        const float k = 2.0f * level / (1.0f - level);
        const size_t n = static_cast<size_t>(frames) * channels;
        // Small samples are boosted by up to 1 + k while full scale stays at full scale. With
        // level 0.5, k is 2, so 0.5 becomes 1.5 / 2 = 0.75 and 1.0 stays 1.0.
        for (size_t i = 0; i < n; ++i)
            out[i] = (1.0f + k) * in[i] / (1.0f + k * std::fabs(in[i]));
    }

private:
    const float* m_Params;
};

// Three voices read from one delay line at modulated delays, a third of a cycle apart.
class Chorus : public Effect
{
public:
    Chorus(const float* params, int rate, int channels) : m_Params(params), m_Rate(rate), m_Channels(channels)
    {
        // The longest read is the 100 ms maximum delay doubled by a depth of 1, or 200 ms. The
        // 0.21 s line covers that, with room for the second interpolation sample. Raising either
        // maximum in kChorus means enlarging this too.
        m_Frames = static_cast<unsigned int>(0.21 * rate) + 2;
        m_Line = AllocState(static_cast<size_t>(m_Frames) * channels);
    }
    ~Chorus() override { KitFree(m_Line); }
    bool Valid() const { return m_Line != nullptr; }
    // Clears the line without testing it, so it relies on Valid() having held; CreateEffect
    // discards a chorus whose allocation failed.
    void Reset() override
    {
        std::memset(m_Line, 0, sizeof(float) * m_Frames * m_Channels);
        m_Write = 0;
        m_Phase = 0.0;
    }
    // Writes the input frame to the line, sets the output to the dry part, then adds the three
    // voices. Parameters are read once per call, so a change takes effect at the next block and
    // needs no ParameterChanged.
    void Process(const float* in, float* out, unsigned int frames, int channels) override
    {
        const float dry = m_Params[FMOD_DSP_CHORUS_DRYMIX];
        const float wet[3] = {m_Params[FMOD_DSP_CHORUS_WETMIX1], m_Params[FMOD_DSP_CHORUS_WETMIX2],
                              m_Params[FMOD_DSP_CHORUS_WETMIX3]};
        const double delay = m_Params[FMOD_DSP_CHORUS_DELAY] * 0.001 * m_Rate;
        const double depth = m_Params[FMOD_DSP_CHORUS_DEPTH];
        const double phaseStep = 2.0 * M_PI * m_Params[FMOD_DSP_CHORUS_RATE] / m_Rate;
        for (unsigned int f = 0; f < frames; ++f)
        {
            // The frame is stored before the voices read. With a delay under one frame, the
            // interpolation uses this very slot as its newer sample.
            float* slot = m_Line + static_cast<size_t>(m_Write) * m_Channels;
            for (int c = 0; c < channels; ++c)
                slot[c] = in[f * channels + c];
            for (int c = 0; c < channels; ++c)
                out[f * channels + c] = dry * in[f * channels + c];
            for (int t = 0; t < 3; ++t)
            {
                // Delay in frames, swinging around the set value. 40 ms at 48000 Hz with depth
                // 0.03 is 1920 frames, give or take 57.6. The t term sets the voices 120 degrees
                // apart.
                const double d = delay * (1.0 + depth * std::sin(m_Phase + t * 2.0 * M_PI / 3.0));
                double read = m_Write - d;
                // Brings a position before the start of the line back into it. In a line of 1000
                // frames, writing at 10 with d = 100.25 gives -90.25, then 909.75: frames 909 and
                // 910 are mixed with frac 0.75.
                while (read < 0.0)
                    read += m_Frames;
                // The modulo also covers a tiny negative position that rounds up to exactly
                // m_Frames after the addition.
                const unsigned int i0 = static_cast<unsigned int>(read) % m_Frames;
                const unsigned int i1 = (i0 + 1) % m_Frames;
                const float frac = static_cast<float>(read - std::floor(read));
                for (int c = 0; c < channels; ++c)
                {
                    const float a = m_Line[static_cast<size_t>(i0) * m_Channels + c];
                    const float b = m_Line[static_cast<size_t>(i1) * m_Channels + c];
                    out[f * channels + c] += wet[t] * (a + (b - a) * frac);
                }
            }
            m_Phase += phaseStep;
            // One subtraction is enough because at the 20 Hz maximum rate a step is a small part
            // of a cycle at audio sample rates.
            if (m_Phase > 2.0 * M_PI)
                m_Phase -= 2.0 * M_PI;
            if (++m_Write >= m_Frames)
                m_Write = 0;
        }
    }

private:
    const float* m_Params;
    int m_Rate;
    int m_Channels;
    float* m_Line = nullptr;
    unsigned int m_Frames = 0;
    unsigned int m_Write = 0;
    double m_Phase = 0.0;
};

// A room: early reflections from a pre-delay line, late reverberation from four damped combs and two all-passes
// per channel, with high and low shelves on the way in.
class RoomReverb : public Effect
{
public:
    RoomReverb(const float* params, int rate, int channels) : m_Params(params), m_Rate(rate), m_Channels(channels)
    {
        // These sizes are the most any parameter setting needs: 0.3 s plus 0.1 s of pre-delay,
        // about 44 ms of comb and 5 ms of all-pass. Memory is taken once here, so Compute only
        // moves lengths within it. They must be set before Compute, which clamps against them.
        m_PreFrames = static_cast<unsigned int>(0.41 * rate) + 2;
        m_CombFrames = static_cast<unsigned int>(0.05 * rate) + 2;
        m_AllpassFrames = static_cast<unsigned int>(0.006 * rate) + 2;
        const size_t perChannel = m_PreFrames + 4 * m_CombFrames + 2 * m_AllpassFrames;
        // One block holds all the lines, channel after channel: pre-delay, four combs, two
        // all-passes. Reset and Process repeat the same size formula, so the three have to change
        // together.
        m_Memory = AllocState(perChannel * channels);
        Compute();
    }
    ~RoomReverb() override { KitFree(m_Memory); }
    bool Valid() const { return m_Memory != nullptr; }
    void ParameterChanged(int) override { Compute(); }
    // Silences the tail by clearing both the lines and the per-channel positions and filter
    // memories. The values from Compute are kept.
    void Reset() override
    {
        const size_t perChannel = m_PreFrames + 4 * m_CombFrames + 2 * m_AllpassFrames;
        std::memset(m_Memory, 0, sizeof(float) * perChannel * m_Channels);
        std::memset(m_Channel, 0, sizeof(m_Channel));
    }
    // For each channel, the shelved input enters the pre-delay line, which is tapped twice: the
    // early tap goes straight to the output, the late tap feeds the combs in parallel and then the
    // all-passes in series. The dry part uses the unshelved input.
    void Process(const float* in, float* out, unsigned int frames, int channels) override
    {
        const size_t perChannel = m_PreFrames + 4 * m_CombFrames + 2 * m_AllpassFrames;
        for (int c = 0; c < channels; ++c)
        {
            ChannelState& st = m_Channel[c];
            float* pre = m_Memory + perChannel * c;
            float* comb[4];
            for (int k = 0; k < 4; ++k)
                comb[k] = pre + m_PreFrames + k * m_CombFrames;
            float* allpass[2] = {pre + m_PreFrames + 4 * m_CombFrames,
                                 pre + m_PreFrames + 4 * m_CombFrames + m_AllpassFrames};
            for (unsigned int f = 0; f < frames; ++f)
            {
                // Read into a local before the output is written, so the sample is still intact if
                // both pointers name the same buffer.
                const float x = in[f * channels + c];
                // Shelves: the part above the HF reference and below the LF reference take their own levels.
                st.high += m_HighCoefficient * (x - st.high);
                st.low += m_LowCoefficient * (x - st.low);
                // st.high is the input below the HF reference and x - st.high the rest. With both
                // room gains at 1 the sum reduces to x, so the shelves are neutral.
                const float shaped = st.high + (x - st.high) * m_RoomHF + st.low * (m_RoomLF - 1.0f);
                pre[st.pre] = shaped;
                // The write has just been made at st.pre, so the delay counts back from the
                // current sample. Adding m_PreFrames first keeps the unsigned subtraction from
                // wrapping below zero.
                const float early = pre[(st.pre + m_PreFrames - m_EarlyDelay) % m_PreFrames];
                const float lateIn = pre[(st.pre + m_PreFrames - m_LateDelay) % m_PreFrames];
                if (++st.pre >= m_PreFrames)
                    st.pre = 0;

                float late = 0.0f;
                for (int k = 0; k < 4; ++k)
                {
                    // Odd channels use the second set of lengths, so left and right of a stereo
                    // pair get different echo patterns.
                    const unsigned int length = m_CombLength[c % 2][k];
                    float& slot = comb[k][st.comb[k]];
                    const float y = slot;
                    // One-pole low-pass inside the comb's feedback path. High frequencies lose
                    // more on every round trip and so die away sooner, while the lowest keep the
                    // full m_Feedback.
                    st.damp[k] = y * (1.0f - m_Damping) + st.damp[k] * m_Damping;
                    slot = lateIn + st.damp[k] * m_Feedback[c % 2][k];
                    if (++st.comb[k] >= length)
                        st.comb[k] = 0;
                    late += y;
                }
                // Averages the four combs.
                late *= 0.25f;
                for (int k = 0; k < 2; ++k)
                {
                    float& slot = allpass[k][st.allpass[k]];
                    const float buffered = slot;
                    // All-pass step: it spreads echoes in time without colouring the steady
                    // spectrum. With m_Diffusion at 0 it becomes a plain delay.
                    const float y = buffered - m_Diffusion * late;
                    slot = late + m_Diffusion * y;
                    if (++st.allpass[k] >= m_AllpassLength[k])
                        st.allpass[k] = 0;
                    late = y;
                }
                out[f * channels + c] = m_Dry * x + m_EarlyGain * early + m_LateGain * late;
            }
        }
    }

private:
    // Positions in the lines and filter memories of one channel. Plain data, since Reset clears
    // the whole array with memset.
    struct ChannelState
    {
        unsigned int pre;
        unsigned int comb[4];
        unsigned int allpass[2];
        float damp[4];
        float high;
        float low;
    };

    // Derives all the gains, delays and lengths from the parameters. It does not touch m_Memory,
    // so the constructor can call it even when the allocation failed.
    void Compute()
    {
        const float* p = m_Params;
        m_Dry = MillibelsToGain(p[FMOD_DSP_SFXREVERB_DRYLEVEL]);
        // Room multiplies both wet gains, which is the same as adding the levels in millibels.
        const float room = MillibelsToGain(p[FMOD_DSP_SFXREVERB_ROOM]);
        m_EarlyGain = room * MillibelsToGain(p[FMOD_DSP_SFXREVERB_REFLECTIONSLEVEL]);
        m_LateGain = room * MillibelsToGain(p[FMOD_DSP_SFXREVERB_REVERBLEVEL]);
        m_RoomHF = MillibelsToGain(p[FMOD_DSP_SFXREVERB_ROOMHF]);
        m_RoomLF = MillibelsToGain(p[FMOD_DSP_SFXREVERB_ROOMLF]);
        // Coefficient of a one-pole low-pass at the reference frequency: 5000 Hz at 48000 Hz gives
        // about 0.48. The reference is held under half the sample rate.
        m_HighCoefficient = 1.0f - std::exp(-2.0f * kPi * std::min(p[FMOD_DSP_SFXREVERB_HFREFERENCE],
                                                                    0.45f * m_Rate) / m_Rate);
        m_LowCoefficient = 1.0f - std::exp(-2.0f * kPi * p[FMOD_DSP_SFXREVERB_LFREFERENCE] / m_Rate);
        const float reflections = p[FMOD_DSP_SFXREVERB_REFLECTIONSDELAY];
        // At least one frame, and at most one less than the line, so the tap never lands on the
        // slot just written by going all the way round.
        m_EarlyDelay = std::min(m_PreFrames - 1, static_cast<unsigned int>(reflections * m_Rate) + 1);
        m_LateDelay = std::min(m_PreFrames - 1,
                               static_cast<unsigned int>((reflections + p[FMOD_DSP_SFXREVERB_REVERBDELAY]) * m_Rate) + 1);
        // Density 0 halves the comb lengths and 100 keeps them whole, so the first comb runs from
        // 14.85 ms to 29.7 ms.
        const float scale = 0.5f + 0.5f * p[FMOD_DSP_SFXREVERB_DENSITY] / 100.0f;
        const float combMs[4] = {29.7f, 37.1f, 41.1f, 43.7f};
        const float decay = p[FMOD_DSP_SFXREVERB_DECAYTIME];
        for (int side = 0; side < 2; ++side)
            for (int k = 0; k < 4; ++k)
            {
                // The second side is 0.37 ms longer. At 48000 Hz and full density the first comb
                // has 1425 frames on side 0 and 1443 on side 1.
                const float seconds = (combMs[k] * scale + side * 0.37f) * 0.001f;
                m_CombLength[side][k] =
                    std::clamp(static_cast<unsigned int>(seconds * m_Rate), 1u, m_CombFrames);
                // Gain per round trip that brings the tail down by 60 dB after the decay time. A
                // 29.7 ms comb with a 1 s decay gets about 0.81. Shorter combs get a gain nearer
                // 1, so all four fade at the same pace.
                m_Feedback[side][k] = std::pow(10.0f, -3.0f * seconds / decay);
            }
        m_AllpassLength[0] = std::clamp(static_cast<unsigned int>(0.005f * m_Rate), 1u, m_AllpassFrames);
        m_AllpassLength[1] = std::clamp(static_cast<unsigned int>(0.0017f * m_Rate), 1u, m_AllpassFrames);
        // Full diffusion gives a coefficient of 0.7. It has to stay below 1 for the all-pass
        // feedback to die out.
        m_Diffusion = 0.7f * p[FMOD_DSP_SFXREVERB_DIFFUSION] / 100.0f;
        const float hfRatio = p[FMOD_DSP_SFXREVERB_DECAYHFRATIO];
        // A ratio of 0.5 gives a damping of 0.3. Ratios of 1 and above give none, so high
        // frequencies are never made to outlast the low ones.
        m_Damping = hfRatio < 1.0f ? std::clamp((1.0f - hfRatio) * 0.6f, 0.0f, 0.9f) : 0.0f;
        // Lengths may have shrunk, so positions are brought back inside them; Process indexes with
        // a position before it tests for wrapping. Side 0 lengths serve for odd channels too, as
        // side 1 is never shorter.
        for (ChannelState& st : m_Channel)
        {
            for (int k = 0; k < 4; ++k)
                st.comb[k] %= std::max(1u, m_CombLength[0][k]);
            st.allpass[0] %= m_AllpassLength[0];
            st.allpass[1] %= m_AllpassLength[1];
        }
    }

    const float* m_Params;
    int m_Rate;
    int m_Channels;
    float* m_Memory = nullptr;
    unsigned int m_PreFrames = 0, m_CombFrames = 0, m_AllpassFrames = 0;
    unsigned int m_EarlyDelay = 1, m_LateDelay = 1;
    unsigned int m_CombLength[2][4] = {};
    unsigned int m_AllpassLength[2] = {1, 1};
    float m_Feedback[2][4] = {};
    float m_Dry = 1, m_EarlyGain = 0, m_LateGain = 0, m_RoomHF = 1, m_RoomLF = 1;
    float m_HighCoefficient = 1, m_LowCoefficient = 0, m_Diffusion = 0, m_Damping = 0;
    ChannelState m_Channel[kMaxChannels] = {};
};

// Turns a half-built effect into null: if its buffer could not be allocated, the object is
// deleted. A null from KitNew passes through unchanged. T must have its own Valid(), which the
// units without a buffer lack.
template <class T>
Effect* Checked(T* effect)
{
    if (effect && !effect->Valid())
    {
        KitDelete(effect);
        return nullptr;
    }
    return effect;
}
} // namespace

namespace audiokit
{
// Gives the table for a unit type and its number of rows. The counts are written by hand and must
// match the tables. Types without parameters, and types not listed, give null with a count of 0.
const FMOD_DSP_PARAMETERDESC* BuiltinParameters(FMOD_DSP_TYPE type, int* count)
{
    *count = 0;
    switch (type)
    {
        case FMOD_DSP_TYPE_MIXER: return nullptr;
        case FMOD_DSP_TYPE_LOWPASS: *count = 2; return kLowpass;
        case FMOD_DSP_TYPE_HIGHPASS: *count = 2; return kHighpass;
        case FMOD_DSP_TYPE_ECHO: *count = 5; return kEcho;
        case FMOD_DSP_TYPE_DISTORTION: *count = 1; return kDistortion;
        case FMOD_DSP_TYPE_CHORUS: *count = 7; return kChorus;
        case FMOD_DSP_TYPE_SFXREVERB: *count = 14; return kSfxReverb;
        default: return nullptr;
    }
}

// Builds the processing object for a type, or returns null for a type with no effect here or when
// memory runs out. params must follow the order of the matching table and stay alive as long as
// the effect. A type added here usually needs its table in BuiltinParameters as well.
Effect* CreateEffect(FMOD_DSP_TYPE type, const float* params, int rate, int channels)
{
    switch (type)
    {
        case FMOD_DSP_TYPE_LOWPASS: return KitNew<Biquad>(FMOD_MEMORY_NORMAL, params, rate, false);
        case FMOD_DSP_TYPE_HIGHPASS: return KitNew<Biquad>(FMOD_MEMORY_NORMAL, params, rate, true);
        case FMOD_DSP_TYPE_ECHO: return Checked(KitNew<Echo>(FMOD_MEMORY_NORMAL, params, rate, channels));
        case FMOD_DSP_TYPE_DISTORTION: return KitNew<Distortion>(FMOD_MEMORY_NORMAL, params);
        case FMOD_DSP_TYPE_CHORUS: return Checked(KitNew<Chorus>(FMOD_MEMORY_NORMAL, params, rate, channels));
        case FMOD_DSP_TYPE_SFXREVERB: return Checked(KitNew<RoomReverb>(FMOD_MEMORY_NORMAL, params, rate, channels));
        default: return nullptr;
    }
}
} // namespace audiokit
