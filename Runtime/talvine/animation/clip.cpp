/*
 * Samples the curves of a clip, which are held in three parts: streamed cubic keys, dense uniform
 * samples and constants. EvaluateClip fills one float array in that order, moving its output
 * pointer past each part and stopping at the value count stored in the ClipMemory. Only the
 * streamed part carries sampling state between calls: a cache with the latest key of each curve
 * and a byte cursor, both moved by SeekClip. A ClipMemory therefore has to be created for the clip
 * it is used with, and playing forward is cheaper than jumping back.
 */
#include "Runtime/talvine/animation/clip.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace talvine
{
namespace animation
{
namespace clip_detail
{
// The stream mixes floats and integers in one word array; copying the bytes avoids reading a word
// through a pointer of the wrong type.
inline float ReadFloat(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline uint32_t ReadWord(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Byte size of the streamed words, kept within the range of the memory's signed read offset.
inline uint64_t StreamedByteSize(const StreamedClip& clip)
{
    if (clip.data.IsNull())
        return 0;
    // Widened before the multiplication, since a word count of 2^30 or more would wrap in 32 bits.
    const uint64_t bytes = static_cast<uint64_t>(clip.dataSize) * 4u;
    // The largest int32 rounded down to a whole word, 2147483644, so SeekClip can store any
    // position it reaches in readByteOffset.
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) & ~uint64_t(3);
    return bytes < limit ? bytes : limit;
}

// A time before the first frame samples as that frame's time: every cache entry then holds the first keys.
inline float StreamedSampleTime(const StreamedClip& clip, float time)
{
    // Without room for one frame header there is no first frame to read, so the time passes
    // through unchanged.
    if (StreamedByteSize(clip) < kStreamedFrameHeaderBytes)
        return time;
    const float first = ReadFloat(reinterpret_cast<const uint8_t*>(clip.data.Get()));
    return time < first ? first : time;
}

// The time is taken relative to the curve's own last key, so curves keyed in different frames can
// be evaluated together. With coefficients 1, 2, 3, 4 and dt = 2 the steps give 4, 11 and 26.
inline float EvaluateCubic(const StreamedCurveCache& cache, float time)
{
    const float dt = time - cache.time;
    return ((cache.coeff[0] * dt + cache.coeff[1]) * dt + cache.coeff[2]) * dt + cache.coeff[3];
}

// Counts only the frames whose samples are really stored. With 10 samples, 4 curves and
// m_FrameCount 3 the division gives 2, so the incomplete third frame is never addressed. The zero
// test on m_CurveCount must stay ahead of the division.
inline int64_t DenseFrameCount(const DenseClip& clip)
{
    if (clip.m_CurveCount == 0 || clip.m_SampleArray.IsNull() || clip.m_FrameCount <= 0)
        return 0;
    const int64_t stored = clip.m_SampleArraySize / clip.m_CurveCount;
    return clip.m_FrameCount < stored ? clip.m_FrameCount : stored;
}

inline int64_t MinCount(int64_t a, int64_t b)
{
    return a < b ? a : b;
}
} // namespace clip_detail

// Negative infinity makes the first seek to a finite time a forward seek from byte 0.
StreamedClipMemory::StreamedClipMemory()
    : caches(nullptr), cacheCount(0), time(-std::numeric_limits<float>::infinity()), readByteOffset(0)
{
}

uint32_t GetClipCurveCount(const Clip& clip)
{
    return clip.m_StreamedClip.curveCount + clip.m_DenseClip.m_CurveCount + clip.m_ConstantClip.dataSize;
}

ClipMemory* CreateClipMemory(const Clip* clip, int32_t curveCount, memory::Allocator& alloc)
{
    ClipMemory* memory = alloc.Construct<ClipMemory>(alignof(ClipMemory));
    if (memory == nullptr)
        return nullptr;
    // This is the limit EvaluateClip obeys, so an output used with this memory needs room for at
    // least that many values.
    memory->m_ValueCount = curveCount > 0 ? curveCount : 0;
    if (clip == nullptr)
        return memory;
    // The animation set may ask for fewer curves than the streamed and dense parts hold: no constants then.
    const int64_t constants = static_cast<int64_t>(curveCount) - clip->m_StreamedClip.curveCount
        - clip->m_DenseClip.m_CurveCount;
    const int64_t stored = clip->m_ConstantClip.data.IsNull() ? 0 : clip->m_ConstantClip.dataSize;
    // The constants get what is left after the other two parts, within what is stored. For 10
    // requested curves with 4 streamed and 3 dense, 3 remain; for 5 requested the difference is -2
    // and becomes 0.
    memory->m_ConstantClipValueCount = static_cast<int32_t>(constants < 0 ? 0 : clip_detail::MinCount(constants, stored));
    CreateStreamedClipMemory(clip->m_StreamedClip, memory->m_StreamedClipCache, alloc);
    return memory;
}

// The cache array is freed first because its pointer lives inside the memory block. Null is
// accepted.
void DestroyClipMemory(ClipMemory* memory, memory::Allocator& alloc)
{
    if (memory == nullptr)
        return;
    DestroyStreamedClipMemory(memory->m_StreamedClipCache, alloc);
    alloc.Deallocate(memory);
}

// Overwrites the cache pointer without freeing it, so a memory that already owns an array must go
// through DestroyStreamedClipMemory first.
void CreateStreamedClipMemory(const StreamedClip& clip, StreamedClipMemory& memory, memory::Allocator& alloc)
{
    // Entries start zeroed: nothing reads an entry the stream has not written.
    memory.caches = clip.curveCount != 0 && clip.curveCount <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max())
        ? alloc.ConstructArray<StreamedCurveCache>(clip.curveCount, 4)
        : nullptr;
    // Stays 0 when no array was made. SeekClip and the samplers use this count as their bound, so
    // they then touch no entry.
    memory.cacheCount = memory.caches != nullptr ? static_cast<int32_t>(clip.curveCount) : 0;
    memory.time = -std::numeric_limits<float>::infinity();
    memory.readByteOffset = 0;
}

void DestroyStreamedClipMemory(StreamedClipMemory& memory, memory::Allocator& alloc)
{
    if (memory.caches != nullptr)
        alloc.Deallocate(memory.caches);
    // Clearing the pointer and count makes a second destroy do nothing.
    memory.caches = nullptr;
    memory.cacheCount = 0;
}

ClipOutput* CreateClipOutput(int32_t valueCount, memory::Allocator& alloc)
{
    ClipOutput* output = alloc.Construct<ClipOutput>(alignof(ClipOutput));
    if (output == nullptr)
        return nullptr;
    // With no values requested, or when this allocation fails, m_Values is null and EvaluateClip
    // returns without writing.
    output->m_Values = valueCount > 0 ? alloc.ConstructArray<float>(static_cast<size_t>(valueCount), 4) : nullptr;
    return output;
}

void DestroyClipOutput(ClipOutput* output, memory::Allocator& alloc)
{
    if (output == nullptr)
        return;
    if (output->m_Values != nullptr)
        alloc.Deallocate(output->m_Values);
    alloc.Deallocate(output);
}

// Applies each frame from the cursor up to the given time, so that a cache entry ends up with the
// latest key of its curve. Frames differ in length and can only be walked forward, which is why an
// earlier time restarts at byte 0.
void SeekClip(const StreamedClip& clip, StreamedClipMemory& memory, float time)
{
    if (std::isnan(time))
    {
        // No place in the stream: the cursor goes back to its reset state so the next seek starts from a known one.
        memory.time = -std::numeric_limits<float>::infinity();
        memory.readByteOffset = 0;
        return;
    }
    // Lets many single-curve samples at one time share a single walk through the stream.
    if (time == memory.time)
        return;
    uint64_t position;
    if (time < memory.time)
    {
        // The entries are not cleared; the replay from byte 0 overwrites those with keys up to the
        // new time.
        memory.time = -std::numeric_limits<float>::infinity();
        position = 0;
    }
    else
    {
        position = memory.readByteOffset > 0 ? static_cast<uint64_t>(memory.readByteOffset) : 0;
    }
    const uint64_t size = clip_detail::StreamedByteSize(clip);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(clip.data.Get());
    while (position + kStreamedFrameHeaderBytes <= size)
    {
        const uint8_t* frame = bytes + position;
        const float frameTime = clip_detail::ReadFloat(frame);
        // Written as a negation so that a NaN frame time also stops the walk.
        if (!(frameTime <= time))
            break; // later than the time, or unordered
        const uint32_t keyCount = clip_detail::ReadWord(frame + 4);
        // Computed in 64 bits so a huge key count cannot wrap. A frame with 3 keys takes 8 + 3 *
        // 20 = 68 bytes.
        const uint64_t frameBytes = kStreamedFrameHeaderBytes + static_cast<uint64_t>(keyCount) * kStreamedKeyBytes;
        if (frameBytes > size - position)
            break; // a frame whose keys run past the data is not read
        const uint8_t* key = frame + kStreamedFrameHeaderBytes;
        for (uint32_t k = 0; k < keyCount; ++k, key += kStreamedKeyBytes)
        {
            const uint32_t curve = clip_detail::ReadWord(key);
            // A key for a curve outside the cache is skipped, but the frame still counts towards
            // the cursor.
            if (curve >= static_cast<uint32_t>(memory.cacheCount))
                continue;
            StreamedCurveCache& cache = memory.caches[curve];
            cache.time = frameTime;
            std::memcpy(cache.coeff, key + 4, sizeof(cache.coeff));
        }
        position += frameBytes;
    }
    memory.time = time;
    // Points at the first frame not yet applied, where the next forward seek resumes.
    memory.readByteOffset = static_cast<int32_t>(position);
}

// Writes cacheCount values, so the output must have room for all streamed curves. The clamped time
// is used both for the seek and for the cubic, which keeps dt from going negative before the first
// frame.
void SampleClip(const StreamedClip& clip, StreamedClipMemory& memory, float time, float* output)
{
    time = clip_detail::StreamedSampleTime(clip, time);
    SeekClip(clip, memory, time);
    const int32_t count = memory.cacheCount;
    const StreamedCurveCache* caches = memory.caches;
    int32_t k = 0;
    // Four curves at a time; no fused operations, so the values equal the one-curve path bit for bit.
    const __m128 t4 = _mm_set1_ps(time);
    for (; k + 4 <= count; k += 4)
    {
        const StreamedCurveCache* c = caches + k;
        // Each lane subtracts its own key time, because neighbouring curves may have been keyed in
        // different frames.
        const __m128 dt = _mm_sub_ps(t4, _mm_setr_ps(c[0].time, c[1].time, c[2].time, c[3].time));
        const __m128 a = _mm_setr_ps(c[0].coeff[0], c[1].coeff[0], c[2].coeff[0], c[3].coeff[0]);
        const __m128 b = _mm_setr_ps(c[0].coeff[1], c[1].coeff[1], c[2].coeff[1], c[3].coeff[1]);
        const __m128 cc = _mm_setr_ps(c[0].coeff[2], c[1].coeff[2], c[2].coeff[2], c[3].coeff[2]);
        const __m128 d = _mm_setr_ps(c[0].coeff[3], c[1].coeff[3], c[2].coeff[3], c[3].coeff[3]);
        __m128 v = _mm_add_ps(_mm_mul_ps(a, dt), b);
        v = _mm_add_ps(_mm_mul_ps(v, dt), cc);
        v = _mm_add_ps(_mm_mul_ps(v, dt), d);
        _mm_storeu_ps(output + k, v);
    }
    // The remainder of the groups of four: with 10 curves, the last 2 are done here.
    for (; k < count; ++k)
        output[k] = clip_detail::EvaluateCubic(caches[k], time);
}

float SampleClipAtIndex(const StreamedClip& clip, StreamedClipMemory& memory, int32_t index, float time)
{
    time = clip_detail::StreamedSampleTime(clip, time);
    // The seek comes before the index test, so even a rejected index moves the cursor.
    SeekClip(clip, memory, time);
    if (index < 0 || index >= memory.cacheCount)
        return 0.0f;
    return clip_detail::EvaluateCubic(memory.caches[index], time);
}

void PrepareBlendValues(const DenseClip& clip, float time, const float*& left, const float*& right, float& blend)
{
    left = nullptr;
    right = nullptr;
    blend = 0.0f;
    const int64_t frames = clip_detail::DenseFrameCount(clip);
    if (frames <= 0)
        return;
    // Position in frames. With begin time 0, rate 30 and time 0.05 it is 1.5: frames 1 and 2 with
    // a blend of 0.5.
    const float x = (time - clip.m_BeginTime) * clip.m_SampleRate;
    float whole = 0.0f;
    const float fraction = modff(x, &whole);
    int64_t i;
    // Converting a NaN or out-of-range float to an integer is undefined, so those cases are
    // settled first. 2147483520 is the largest float below 2^31.
    if (std::isnan(whole))
        i = 0;
    else if (whole <= -2147483648.0f)
        i = std::numeric_limits<int32_t>::min();
    else if (whole >= 2147483520.0f)
        i = std::numeric_limits<int32_t>::max();
    else
        i = static_cast<int64_t>(whole);
    int64_t l = i > 0 ? i : 0;
    int64_t r = i + 1 > 0 ? i + 1 : 0;
    // Past the end both indices land on the last frame, so it is held whatever the fraction: with
    // 4 frames and position 5.25 both become 3.
    l = l < frames - 1 ? l : frames - 1;
    r = r < frames - 1 ? r : frames - 1;
    const float* samples = clip.m_SampleArray.Get();
    left = samples + l * clip.m_CurveCount;
    right = samples + r * clip.m_CurveCount;
    blend = fraction;
}

void SampleClip(const DenseClip& clip, float time, float* output)
{
    const float* left;
    const float* right;
    float blend;
    PrepareBlendValues(clip, time, left, right, blend);
    // A part without usable samples still writes a zero for each of its curves, so the output
    // holds no stale values.
    for (uint32_t c = 0; c < clip.m_CurveCount; ++c)
        output[c] = left != nullptr ? left[c] + blend * (right[c] - left[c]) : 0.0f;
}

float SampleClipAtIndex(const DenseClip& clip, int32_t index, float time)
{
    const float* left;
    const float* right;
    float blend;
    PrepareBlendValues(clip, time, left, right, blend);
    if (left == nullptr || index < 0 || static_cast<uint32_t>(index) >= clip.m_CurveCount)
        return 0.0f;
    return left[index] + blend * (right[index] - left[index]);
}

// Fills exactly count values: the stored constants first, then zeros if fewer are stored.
void SampleClip(const ConstantClip& clip, uint32_t count, float* output)
{
    const uint32_t stored = clip.data.IsNull() ? 0 : clip.dataSize;
    const uint32_t n = count < stored ? count : stored;
    if (n != 0)
        std::memcpy(output, clip.data.Get(), n * sizeof(float));
    for (uint32_t i = n; i < count; ++i)
        output[i] = 0.0f;
}

float SampleClipAtIndex(const ConstantClip& clip, int32_t index)
{
    if (clip.data.IsNull() || index < 0 || static_cast<uint32_t>(index) >= clip.dataSize)
        return 0.0f;
    return clip.data[static_cast<size_t>(index)];
}

void EvaluateClip(const Clip& clip, const ClipInput& input, ClipMemory& memory, ClipOutput& output)
{
    float* p = output.m_Values;
    if (p == nullptr)
        return;
    int64_t remaining = memory.m_ValueCount;
    const uint32_t streamed = clip.m_StreamedClip.curveCount;
    const uint32_t dense = clip.m_DenseClip.m_CurveCount;
    StreamedClipMemory& cache = memory.m_StreamedClipCache;
    if (streamed != 0 && remaining > 0)
    {
        const int64_t n = clip_detail::MinCount(streamed, remaining);
        // The whole-part sampler writes cacheCount values. It is used only when that equals the
        // number wanted here; otherwise it could run past the output or leave values unset.
        if (n == static_cast<int64_t>(streamed) && cache.cacheCount == static_cast<int32_t>(streamed))
        {
            SampleClip(clip.m_StreamedClip, cache, input.m_Time, p);
        }
        else
        {
            // All these calls share one time, so the first moves the cursor and the later ones
            // find it in place.
            for (int64_t k = 0; k < n; ++k)
                p[k] = SampleClipAtIndex(clip.m_StreamedClip, cache, static_cast<int32_t>(k), input.m_Time);
        }
        p += n;
        remaining -= n;
    }
    if (dense != 0 && remaining > 0)
    {
        // The dense part may be cut short: with 5 values in total and 3 streamed curves, only the
        // first 2 dense curves are written and nothing remains for constants.
        const int64_t n = clip_detail::MinCount(dense, remaining);
        if (n == static_cast<int64_t>(dense))
        {
            SampleClip(clip.m_DenseClip, input.m_Time, p);
        }
        else
        {
            for (int64_t k = 0; k < n; ++k)
                p[k] = SampleClipAtIndex(clip.m_DenseClip, static_cast<int32_t>(k), input.m_Time);
        }
        p += n;
        remaining -= n;
    }
    if (memory.m_ConstantClipValueCount > 0 && remaining > 0)
        SampleClip(clip.m_ConstantClip,
            static_cast<uint32_t>(clip_detail::MinCount(memory.m_ConstantClipValueCount, remaining)), p);
}

// Maps an index in output order to its part. With 3 streamed and 4 dense curves, index 8 is
// constant 1. The value count of the memory is not consulted, and only a streamed index moves the
// cursor.
float EvaluateClipAtIndex(const Clip& clip, const ClipInput& input, ClipMemory& memory, uint32_t index)
{
    const uint32_t streamed = clip.m_StreamedClip.curveCount;
    const uint32_t dense = clip.m_DenseClip.m_CurveCount;
    if (index < streamed)
        return SampleClipAtIndex(clip.m_StreamedClip, memory.m_StreamedClipCache, static_cast<int32_t>(index),
            input.m_Time);
    if (index - streamed < dense)
        return SampleClipAtIndex(clip.m_DenseClip, static_cast<int32_t>(index - streamed), input.m_Time);
    const uint64_t constant = static_cast<uint64_t>(index) - streamed - dense;
    // Tested before the narrowing to int32 below, and in 64 bits so that the sum of the part sizes
    // cannot wrap.
    if (constant >= clip.m_ConstantClip.dataSize)
        return 0.0f;
    return SampleClipAtIndex(clip.m_ConstantClip, static_cast<int32_t>(constant));
}
} // namespace animation
} // namespace talvine
