/*
 * Sets up and repairs gradients, and bakes them into an integer lookup table. Baking merges the
 * colour and alpha key times, drops duplicates and sorts the rest, then samples both key lists at
 * each merged time so that an entry holds a complete packed colour. Sampling clamps the time to
 * the list, finds its segment and blends by a fraction of 256. Key times are expected in ascending
 * order, because nothing here sorts the gradient's own lists.
 */
#include "Runtime/Math/Gradient.h"

namespace
{
const uint32_t kWhite = 0x00FFFFFFu;
const uint32_t kOpaque = 255u;

// The first segment i (0 <= i <= count - 2) whose right key time is at or after t, or -1.
int FindSegment(const uint16_t* times, int count, uint32_t t)
{
    // With fewer than two keys the loop body never runs and the result is -1.
    for (int i = 0; i + 1 < count; ++i)
    {
        if (times[i + 1] >= t)
            return i;
    }
    return -1;
}

// t clamped to [times[0], times[count - 1]].
uint32_t ClampToKeys(const uint16_t* times, int count, uint32_t t)
{
    if (t < times[0])
        t = times[0];
    if (t > times[count - 1])
        t = times[count - 1];
    return t;
}

// The position of t in segment i on 0 ... 256 (a zero-width segment counts as width 1).
uint32_t SegmentFraction(const uint16_t* times, int i, uint32_t t)
{
    uint32_t width = uint32_t(times[i + 1]) - uint32_t(times[i]);
    if (width < 1)
        width = 1;
    // Needs t at or after the left key. The product fits 32 bits, being at most 65535 * 65536. For
    // keys at 0 and 65535, t = 32768 gives 32768 and returns 128; t = 65535 returns 256, which
    // selects the right key exactly.
    const uint32_t f = ((t - uint32_t(times[i])) * 65536u) / width;
    return f >> 8;
}
}

GradientNEW::GradientNEW() : m_NumColorKeys(2), m_NumAlphaKeys(2)
{
    // All eight slots are cleared because Transfer writes every slot, including those beyond the
    // key counts.
    for (int i = 0; i < kMaxNumKeys; ++i)
    {
        m_Keys[i] = ColorRGBA32(0, 0, 0, 0);
        m_ColorTimes[i] = 0;
        m_AlphaTimes[i] = 0;
    }
    m_Keys[0] = ColorRGBA32(255, 255, 255, 255);
    m_Keys[1] = ColorRGBA32(255, 255, 255, 255);
    m_ColorTimes[1] = 65535;
    m_AlphaTimes[1] = 65535;
}

void GradientNEW::ValidateKeyCounts()
{
    if (m_NumColorKeys < 2)
    {
        m_NumColorKeys = 2;
        // Colour and alpha keys share m_Keys, so each repair copies only its own channels and
        // leaves the other list intact.
        m_Keys[1].r = m_Keys[0].r;
        m_Keys[1].g = m_Keys[0].g;
        m_Keys[1].b = m_Keys[0].b;
        m_ColorTimes[0] = 0;
        m_ColorTimes[1] = 65535;
    }
    if (m_NumAlphaKeys < 2)
    {
        m_NumAlphaKeys = 2;
        m_Keys[1].a = m_Keys[0].a;
        m_AlphaTimes[0] = 0;
        m_AlphaTimes[1] = 65535;
    }
    // The key arrays hold eight entries.
    if (m_NumColorKeys > kMaxNumKeys)
        m_NumColorKeys = kMaxNumKeys;
    if (m_NumAlphaKeys > kMaxNumKeys)
        m_NumAlphaKeys = kMaxNumKeys;
}

void GradientNEW::InitializeOptimized(OptimizedGradient& gradient) const
{
    // At most eight times from each list keep the merged list within the sixteen entries of the
    // output arrays.
    const int colorCount = m_NumColorKeys < kMaxNumKeys ? m_NumColorKeys : kMaxNumKeys;
    const int alphaCount = m_NumAlphaKeys < kMaxNumKeys ? m_NumAlphaKeys : kMaxNumKeys;

    uint32_t* times = gradient.times;
    int count = 0;
    for (int i = 0; i < colorCount; ++i)
        times[count++] = m_ColorTimes[i];
    for (int i = 0; i < alphaCount; ++i)
        times[count++] = m_AlphaTimes[i];

    // Each later duplicate is replaced by the last entry, which is then examined in its place.
    for (int i = 0; i < count; ++i)
    {
        for (int j = i + 1; j < count;)
        {
            if (times[j] == times[i])
                times[j] = times[--count];
            else
                ++j;
        }
    }

    // Gnome sort: the lists are short.
    for (int pos = 0; pos < count;)
    {
        // For 0, 65535, 30000 the last two are swapped, pos steps back to 1, finds 30000 in order
        // after 0 and moves forward again.
        if (pos == 0 || times[pos] >= times[pos - 1])
            ++pos;
        else
        {
            const uint32_t swap = times[pos];
            times[pos] = times[pos - 1];
            times[pos - 1] = swap;
            --pos;
        }
    }

    for (int k = 0; k < count; ++k)
    {
        uint32_t color = kWhite;
        uint32_t alpha = kOpaque;
        if (colorCount >= 2)
        {
            const uint32_t t = ClampToKeys(m_ColorTimes, colorCount, times[k]);
            const int i = FindSegment(m_ColorTimes, colorCount, t);
            if (i >= 0)
            {
                const uint32_t f8 = SegmentFraction(m_ColorTimes, i, t);
                const uint32_t c0 = m_Keys[i].AsUInt32();
                const uint32_t c1 = m_Keys[i + 1].AsUInt32();
                // Red with blue and green with alpha are interpolated in one word each.
                const uint32_t rb0 = c0 & 0x00FF00FFu;
                // A falling channel makes the difference wrap, which is harmless: the mask drops
                // the excess bits. Red from 255 to 0 at f8 = 128 gives 127.
                const uint32_t rb = (rb0 + ((f8 * ((c1 & 0x00FF00FFu) - rb0)) >> 8)) & 0x00FF00FFu;
                const uint32_t ga0 = c0 & 0xFF00FF00u;
                const uint32_t ga = (((c1 >> 8) & 0x00FF00FFu) - (ga0 >> 8)) * f8 + ga0;
                color = (ga & 0x0000FF00u) | rb;
                // This alpha, blended at the colour key times, survives only when there are fewer
                // than two alpha keys.
                alpha = ga >> 24;
            }
        }
        if (alphaCount >= 2)
        {
            const uint32_t t = ClampToKeys(m_AlphaTimes, alphaCount, times[k]);
            const int i = FindSegment(m_AlphaTimes, alphaCount, t);
            if (i >= 0)
            {
                const uint32_t f8 = SegmentFraction(m_AlphaTimes, i, t);
                const uint32_t a0 = m_Keys[i].a;
                const uint32_t a1 = m_Keys[i + 1].a;
                alpha = (a0 + (((a1 - a0) * f8) >> 8)) & 0xFFu;
            }
            else
                alpha = kOpaque;
        }
        gradient.colors[k] = color | (alpha << 24);
    }

    gradient.keyCount = (uint32_t)count;
    for (int k = 1; k < count; ++k)
    {
        uint32_t width = times[k] - times[k - 1];
        if (width < 1)
            width = 1;
        // Adding one puts the reciprocal above the exact quotient, so width * rcp[k] never falls
        // short of 2^24: width 65535 gives 257. rcp[0] is left unwritten, as the first time has no
        // predecessor.
        gradient.rcp[k] = (1u << 24) / width + 1;
    }
}
