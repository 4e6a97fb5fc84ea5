/*
 * Checks clip sampling against values worked out independently, and checks that damaged clips stay
 * within their buffers. A clip's values come in a fixed order, streamed curves first, then dense
 * curves, then constants, and both the expected values and the index checks rely on it. Most tests
 * fill a description, turn it into a clip with the shared builder, create a memory that holds the
 * streamed read position, then sample at chosen times. That memory carries over from one sample to
 * the next, so the order of the times is part of what is tested: forward, repeated and backward
 * seeks must give what a fresh memory gives. The last test swaps the plain allocator for a guarded
 * one and feeds in inconsistent counts and cut streams.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "Runtime/talvine/animation/clip.h"
#include "TalvineClipBuilder.h"

namespace
{
using talvine::animation::Clip;
using talvine::animation::ClipInput;
using talvine::animation::ClipMemory;
using talvine::animation::ClipOutput;
using talvine_test::ClipBuilderDescription;
using talvine_test::ClipBuilderFrame;

// Five streamed curves keyed at 0 (all), 0.5 (1 and 3) and 1.0 (0, 2 and 4), closed by a frame at 2.0; two dense
// curves of four frames at 4 per second from 0.25 s; three constants.
ClipBuilderDescription ClipSamplingReference()
{
    ClipBuilderDescription d;
    d.streamedCurveCount = 5;
    // Each key reads {curve, a, b, c, d}, the cubic a*dt^3 + b*dt^2 + c*dt + d with dt counted
    // from its own frame's time. The first frame keys all five curves, so every curve has a value
    // from the start. Later frames list just the curves that change, and the others keep running
    // on their older key.
    d.frames = {
        {0.0f, {{0, 1.0f, -2.0f, 0.5f, 3.0f}, {1, 0.0f, 0.0f, 1.0f, 0.0f}, {2, 0.5f, 0.25f, -1.0f, 2.0f},
                   {3, 0.0f, 0.0f, 0.0f, 4.0f}, {4, -1.0f, 1.0f, 1.0f, -1.0f}}},
        {0.5f, {{1, 2.0f, 0.0f, -1.0f, 0.5f}, {3, 0.0f, 1.5f, 0.0f, 4.0f}}},
        {1.0f, {{0, 0.0f, 0.0f, 2.0f, 1.0f}, {2, 1.0f, 1.0f, 1.0f, 1.0f}, {4, 0.0f, 0.0f, 0.0f, 6.0f}}},
        {2.0f, {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {3, 0, 0, 0, 0}, {4, 0, 0, 0, 0}}},
    };
    d.denseFrameCount = 4;
    d.denseCurveCount = 2;
    d.sampleRate = 4.0f;
    d.beginTime = 0.25f;
    // Stored frame by frame, two curves per frame: (0, 10), (1, 8), (4, 6), (9, -2), at 0.25, 0.5,
    // 0.75 and 1.0 s.
    d.denseSamples = {0.0f, 10.0f, 1.0f, 8.0f, 4.0f, 6.0f, 9.0f, -2.0f};
    d.constants = {7.0f, 8.0f, 9.0f};
    return d;
}

// The value of each curve by hand: the latest key at or before t (the first frame's keys before it), in double.
std::vector<double> ClipSamplingExpected(const ClipBuilderDescription& d, float t)
{
    std::vector<double> values;
    // Times before the first frame are raised to it, so dt is 0 and the result is each key's d.
    // The frame list must not be empty.
    const float ts = t < d.frames.front().time ? d.frames.front().time : t;
    for (uint32_t curve = 0; curve < d.streamedCurveCount; ++curve)
    {
        double value = 0.0;
        for (const ClipBuilderFrame& frame : d.frames)
        {
            // Relies on frames sorted by time. A frame exactly at ts still counts, because the
            // test is strictly greater.
            if (frame.time > ts)
                break;
            for (const auto& key : frame.keys)
            {
                if (key.curve != curve)
                    continue;
                const double dt = double(ts) - frame.time;
                // Each later key overwrites the value, so the last one at or before ts wins. Curve
                // 1 at t = 0.75 uses its key at 0.5: dt = 0.25 gives 2 * 0.015625 - 0.25 + 0.5 =
                // 0.28125.
                value = key.a * dt * dt * dt + key.b * dt * dt + key.c * dt + key.d;
            }
        }
        values.push_back(value);
    }
    const double x = (double(t) - d.beginTime) * d.sampleRate;
    // Truncation goes toward zero, unlike floor, and this decides the result just before the dense
    // start. At t = 0.2, x is -0.2, so whole is 0 and f is -0.2, and the line through frames 0 and
    // 1 is extended backward. At t = 0, x is -1 and f is 0.
    const double whole = std::trunc(x);
    const double f = x - whole;
    const int i = int(whole);
    const int last = d.denseFrameCount - 1;
    // Both neighbours are clamped separately. Past the end they are the same frame, so R - L is 0
    // and the last sample holds whatever f is.
    const int l = std::min(std::max(i, 0), last);
    const int r = std::min(std::max(i + 1, 0), last);
    for (uint32_t c = 0; c < d.denseCurveCount; ++c)
    {
        const double L = d.denseSamples[l * d.denseCurveCount + c];
        const double R = d.denseSamples[r * d.denseCurveCount + c];
        values.push_back(L + f * (R - L));
    }
    for (float c : d.constants)
        values.push_back(c);
    return values;
}

// Gives each test its own allocator, since GoogleTest builds a new fixture object for every test.
class ClipSamplingTest : public ::testing::Test
{
protected:
    ClipSamplingTest() : alloc(4096) {}

    talvine::memory::ChainedAllocator alloc;
};

TEST_F(ClipSamplingTest, ForwardBackwardAndRepeatedTimesMatchTheHandValues)
{
    const ClipBuilderDescription d = ClipSamplingReference();
    Clip* clip = talvine_test::BuildTestClip(d, alloc);
    const uint32_t total = talvine::animation::GetClipCurveCount(*clip);
    // Five streamed, two dense and three constants. This is an ASSERT because the loops below
    // index the ten expected values by this count.
    ASSERT_EQ(total, 10u);
    ClipMemory* memory = talvine::animation::CreateClipMemory(clip, int32_t(total), alloc);
    ClipOutput* output = talvine::animation::CreateClipOutput(int32_t(total), alloc);

    // Goes forward, repeats 0.75, steps back from 1.5 to 1.0 and 0.2, moves on again and ends with
    // a long jump back to 0. All times stay below the closing frame at 2.0, whose zero keys would
    // replace the curves.
    const float times[] = {0.0f, 0.2f, 0.3f, 0.5f, 0.75f, 0.75f, 1.0f, 1.2f, 1.5f, 1.0f, 0.2f, 0.45f, 1.99f, 0.0f};
    const std::filesystem::path folder = CLIP_SAMPLING_OUTPUT;
    std::filesystem::create_directories(folder);
    std::ofstream csv(folder / "sampled_clip.csv");
    csv << "time";
    for (uint32_t c = 0; c < total; ++c)
        csv << ",curve" << c;
    csv << "\n";
    for (float t : times)
    {
        ClipInput input;
        input.m_Time = t;
        talvine::animation::EvaluateClip(*clip, input, *memory, *output);
        const std::vector<double> expected = ClipSamplingExpected(d, t);
        csv << t;
        for (uint32_t c = 0; c < total; ++c)
        {
            EXPECT_NEAR(output->m_Values[c], expected[c], 1e-6) << "t " << t << " curve " << c;
            // The single-curve call uses the same memory at the same time and must match exactly,
            // not just within the tolerance.
            EXPECT_EQ(talvine::animation::EvaluateClipAtIndex(*clip, input, *memory, c), output->m_Values[c]);
            csv << "," << output->m_Values[c];
        }
        csv << "\n";
    }
    // Stream errors are sticky, so one check at the end also catches a file that failed to open or
    // an earlier failed write.
    EXPECT_TRUE(csv.good());
}

TEST_F(ClipSamplingTest, StreamedSeekTable)
{
    const ClipBuilderDescription d = ClipSamplingReference();
    Clip* clip = talvine_test::BuildTestClip(d, alloc);
    const talvine::animation::StreamedClip& streamed = clip->m_StreamedClip;
    float a[5], b[5];

    // The same time twice: nothing moves.
    talvine::animation::StreamedClipMemory m1;
    talvine::animation::CreateStreamedClipMemory(streamed, m1, alloc);
    talvine::animation::SampleClip(streamed, m1, 0.7f, a);
    const float time = m1.time;
    const int32_t offset = m1.readByteOffset;
    // A frame takes 8 bytes for its time and key count plus 20 per key. At 0.7 the frames at 0 and
    // 0.5 have been consumed, 108 + 48 = 156 bytes, and the position rests at the start of the
    // frame at 1.0.
    EXPECT_EQ(offset, 8 + 5 * 20 + 8 + 2 * 20);
    talvine::animation::SampleClip(streamed, m1, 0.7f, b);
    EXPECT_EQ(m1.time, time);
    EXPECT_EQ(m1.readByteOffset, offset);
    EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0);

    // 0.5 then 0.2 equals a fresh memory at 0.2.
    talvine::animation::StreamedClipMemory m2, fresh;
    talvine::animation::CreateStreamedClipMemory(streamed, m2, alloc);
    talvine::animation::CreateStreamedClipMemory(streamed, fresh, alloc);
    talvine::animation::SampleClip(streamed, m2, 0.5f, a);
    talvine::animation::SampleClip(streamed, m2, 0.2f, a);
    talvine::animation::SampleClip(streamed, fresh, 0.2f, b);
    EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0);
    // Equal values alone could hide a wrong read position that would only show at a later seek, so
    // the position is compared too.
    EXPECT_EQ(m2.readByteOffset, fresh.readByteOffset);

    // A frame at exactly t applies with dt 0: the keys' constant terms.
    talvine::animation::SampleClip(streamed, m2, 1.0f, a);
    // Curves 0, 2 and 4 are the ones keyed at 1.0. Curves 1 and 3 still run on their keys from
    // 0.5, so they are left out here.
    EXPECT_EQ(a[0], 1.0f);
    EXPECT_EQ(a[2], 1.0f);
    EXPECT_EQ(a[4], 6.0f);

    // Before the first frame: as at the first frame, after a later seek as well as fresh.
    talvine::animation::StreamedClipMemory m3, fresh2;
    talvine::animation::CreateStreamedClipMemory(streamed, m3, alloc);
    talvine::animation::CreateStreamedClipMemory(streamed, fresh2, alloc);
    talvine::animation::SampleClip(streamed, m3, 0.5f, a);
    talvine::animation::SampleClip(streamed, m3, -0.1f, a);
    talvine::animation::SampleClip(streamed, fresh2, -0.1f, b);
    EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0);
    // The d terms of the first frame's five keys. The byte comparison also tells 0.0 from -0.0.
    const float firstFrame[5] = {3.0f, 0.0f, 2.0f, 4.0f, -1.0f};
    EXPECT_EQ(std::memcmp(a, firstFrame, sizeof(a)), 0);

    for (auto* m : {&m1, &m2, &fresh, &m3, &fresh2})
        talvine::animation::DestroyStreamedClipMemory(*m, alloc);
}

TEST_F(ClipSamplingTest, FourWidePathEqualsOneCurveBitForBit)
{
    // Over groups of four, these counts leave 1, 3 and 0 curves, so full groups and leftovers are
    // both covered.
    for (uint32_t curves : {5u, 7u, 8u})
    {
        ClipBuilderDescription d;
        d.streamedCurveCount = curves;
        ClipBuilderFrame first{0.0f, {}};
        ClipBuilderFrame second{0.3f, {}};
        for (uint32_t c = 0; c < curves; ++c)
        {
            first.keys.push_back({c, 0.37f * float(c) - 1.1f, 0.013f * float(c * c), -0.7f + 0.21f * float(c),
                1.0f / float(c + 3)});
            // Only odd curves get a second key, so from 0.3 on neighbouring curves have different
            // start times and dt. A group that shared one dt among its curves would fail here.
            if (c % 2 == 1)
                second.keys.push_back({c, 1.7f, -0.3f * float(c), 0.11f, 2.0f / float(c + 1)});
        }
        // The closing frame at 10 has no keys and lies after every sampled time, so it changes no
        // value.
        d.frames = {first, second, ClipBuilderFrame{10.0f, {}}};
        Clip* clip = talvine_test::BuildTestClip(d, alloc);
        talvine::animation::StreamedClipMemory m;
        talvine::animation::CreateStreamedClipMemory(clip->m_StreamedClip, m, alloc);
        for (float t : {0.0f, 0.1234f, 0.3f, 0.91f, 3.3333f})
        {
            float all[8];
            talvine::animation::SampleClip(clip->m_StreamedClip, m, t, all);
            for (uint32_t c = 0; c < curves; ++c)
            {
                const float one = talvine::animation::SampleClipAtIndex(clip->m_StreamedClip, m, int32_t(c), t);
                uint32_t x, y;
                // Comparing the raw bits is stricter than comparing floats: 0.0 and -0.0 differ,
                // and even a last-bit rounding difference fails.
                std::memcpy(&x, &all[c], 4);
                std::memcpy(&y, &one, 4);
                EXPECT_EQ(x, y) << curves << " curves, t " << t << ", curve " << c;
            }
        }
        talvine::animation::DestroyStreamedClipMemory(m, alloc);
    }
}

TEST_F(ClipSamplingTest, DenseTable)
{
    const ClipBuilderDescription d = ClipSamplingReference();
    Clip* clip = talvine_test::BuildTestClip(d, alloc);
    const talvine::animation::DenseClip& dense = clip->m_DenseClip;
    struct Case
    {
        float time;
        float expect0;
        float expect1;
    };
    // With x = (time - 0.25) * 4, the time 0.375 gives x = 0.5, hence 0.5 and 9. The time 0.2
    // gives x = -0.2, hence 0 - 0.2 * 1 = -0.2 and 10 - 0.2 * (-2) = 10.4.
    const Case cases[] = {
        {0.25f, 0.0f, 10.0f},           // frame 0
        {0.25f - 0.05f, -0.2f, 10.4f},  // less than a frame early: extrapolated below frame 0
        {0.0f, 0.0f, 10.0f},            // a whole frame early: frame 0 exactly
        {-3.0f, 0.0f, 10.0f},
        {0.375f, 0.5f, 9.0f},           // halfway between frames 0 and 1
        {1.0f, 9.0f, -2.0f},            // the last frame
        {7.0f, 9.0f, -2.0f},            // after it
    };
    for (const Case& c : cases)
    {
        float out[2];
        talvine::animation::SampleClip(dense, c.time, out);
        EXPECT_NEAR(out[0], c.expect0, 1e-6f) << c.time;
        EXPECT_NEAR(out[1], c.expect1, 1e-6f) << c.time;
        EXPECT_EQ(talvine::animation::SampleClipAtIndex(dense, 0, c.time), out[0]);
        EXPECT_EQ(talvine::animation::SampleClipAtIndex(dense, 1, c.time), out[1]);
    }
    float exact[2];
    talvine::animation::SampleClip(dense, 0.0f, exact);
    // Exact equality, since both neighbours clamp to the same frame and no interpolation error can
    // enter. The same holds below at 1.2, where x is about 3.8 and both neighbours are frame 3.
    EXPECT_EQ(exact[0], 0.0f);
    talvine::animation::SampleClip(dense, 1.2f, exact);
    EXPECT_EQ(exact[1], -2.0f);

    // With a single frame both neighbours are frame 0, so every time must return the stored
    // samples unchanged.
    ClipBuilderDescription single;
    single.denseFrameCount = 1;
    single.denseCurveCount = 2;
    single.sampleRate = 30.0f;
    single.denseSamples = {3.5f, -1.5f};
    Clip* one = talvine_test::BuildTestClip(single, alloc);
    for (float t : {-1.0f, 0.0f, 0.01f, 0.5f, 100.0f})
    {
        float out[2];
        talvine::animation::SampleClip(one->m_DenseClip, t, out);
        EXPECT_EQ(out[0], 3.5f);
        EXPECT_EQ(out[1], -1.5f);
    }
}

TEST_F(ClipSamplingTest, AssemblyOfTheThreeParts)
{
    const ClipBuilderDescription d = ClipSamplingReference();
    Clip* clip = talvine_test::BuildTestClip(d, alloc);
    ClipInput input;
    input.m_Time = 0.6f;

    // Seven values cover the five streamed and two dense curves and leave no room for the
    // constants, so their count must be 0.
    ClipMemory* partial = talvine::animation::CreateClipMemory(clip, 7, alloc);
    EXPECT_EQ(partial->m_ConstantClipValueCount, 0);
    ClipOutput* out = talvine::animation::CreateClipOutput(10, alloc);
    // Marks every slot with a number the clip does not produce at 0.6, so an untouched slot can be
    // told from a written one. Slot 6, the last dense curve, should become about 7.2, while 7 and
    // 9 must keep the mark.
    for (int i = 0; i < 10; ++i)
        out->m_Values[i] = -100.0f;
    talvine::animation::EvaluateClip(*clip, input, *partial, *out);
    EXPECT_NE(out->m_Values[6], -100.0f);
    EXPECT_EQ(out->m_Values[7], -100.0f);
    EXPECT_EQ(out->m_Values[9], -100.0f);
    // The index lookup must still find the constant although this memory was created without room
    // for it.
    EXPECT_EQ(talvine::animation::EvaluateClipAtIndex(*clip, input, *partial, 7), 7.0f) << "the first constant";

    ClipMemory* full = talvine::animation::CreateClipMemory(clip, 10, alloc);
    EXPECT_EQ(full->m_ConstantClipValueCount, 3);
    talvine::animation::EvaluateClip(*clip, input, *full, *out);
    EXPECT_EQ(out->m_Values[7], 7.0f);
    EXPECT_EQ(out->m_Values[9], 9.0f);

    ClipOutput* empty = talvine::animation::CreateClipOutput(0, alloc);
    // Zero values means no array at all, and destroying such an output, or a null pointer, must be
    // accepted.
    EXPECT_EQ(empty->m_Values, nullptr);
    talvine::animation::DestroyClipOutput(nullptr, alloc);
    talvine::animation::DestroyClipMemory(nullptr, alloc);
    talvine::animation::DestroyClipOutput(empty, alloc);
    talvine::animation::DestroyClipMemory(full, alloc);
}

// Malformed clips: each is built in guarded blocks, evaluated forward and backward, and the guards checked.
TEST(ClipSamplingMalformed, NeitherReadsNorWritesOutsideTheBuffers)
{
    struct Case
    {
        const char* name;
        ClipBuilderDescription clip;
        int32_t memoryCount; // -1: the clip's full count
    };
    std::vector<Case> cases;
    {
        ClipBuilderDescription d = ClipSamplingReference();
        // Index 5 is the first one past the five streamed curves, and 0xFFFFFFFF below is the
        // extreme case, which becomes -1 if read as signed. The 1e9 coefficients are large enough
        // to break the 1e6 bound if they reach an output.
        d.frames[1].keys.push_back({5, 1e9f, 1e9f, 1e9f, 1e9f}); // a key for curve `curveCount`
        d.frames[2].keys.push_back({0xFFFFFFFFu, 1, 1, 1, 1});
        cases.push_back({"key past the curves", d, -1});
    }
    {
        ClipBuilderDescription d = ClipSamplingReference();
        std::vector<uint32_t> words = talvine_test::PackStreamedFrames(d.frames);
        // The second frame claims more keys than the data holds.
        words[2 + 5 * 5 + 1] = 1000;
        d.rawStreamedWords = words;
        cases.push_back({"keys run past the data", d, -1});
    }
    {
        ClipBuilderDescription d = ClipSamplingReference();
        std::vector<uint32_t> words = talvine_test::PackStreamedFrames(d.frames);
        // 0x0CCCCCCD is 214748365, and times 20 that is 2^32 + 4, which leaves 4 in 32 bits. A
        // size check done in 32 bits would therefore accept the frame.
        words[2 + 5 * 5 + 1] = 0x0CCCCCCDu; // 20 x count wraps in 32 bits
        d.rawStreamedWords = words;
        cases.push_back({"key count wrapping the byte size", d, -1});
    }
    {
        ClipBuilderDescription d = ClipSamplingReference();
        // Without it the last frame is at 1.0, so the later times below run into the end of the
        // data with no further frame to stop at.
        d.frames.pop_back();
        cases.push_back({"no closing frame", d, -1});
    }
    {
        ClipBuilderDescription d = ClipSamplingReference();
        std::vector<uint32_t> words = talvine_test::PackStreamedFrames(d.frames);
        words.resize(words.size() - 3); // the closing frame cut in its keys
        // Three words removed and one added leaves the stream two words short: the frame still
        // claims five keys, but its fifth has three of its five words.
        words.push_back(0);
        d.rawStreamedWords = words;
        cases.push_back({"truncated stream", d, -1});
    }
    {
        ClipBuilderDescription d = ClipSamplingReference();
        d.denseFrameCount = 0;
        cases.push_back({"dense part without frames", d, -1});
    }
    {
        ClipBuilderDescription d = ClipSamplingReference();
        // Forty frames of two curves would need 80 samples and there are 8. Already at t = 1.4, x
        // is about 4.6, so frames 4 and 5 would be read past the end unless the real sample count
        // limits them.
        d.denseFrameCount = 40; // more frames than the samples hold
        cases.push_back({"dense frame count past the samples", d, -1});
    }
    {
        ClipBuilderDescription d = ClipSamplingReference();
        // One less than the 5 + 2 streamed and dense curves, so the dense part does not fit whole.
        cases.push_back({"memory for S + D - 1 curves", d, 6});
    }
    {
        ClipBuilderDescription d = ClipSamplingReference();
        d.streamedCurveCount = 0; // streamed words without streamed curves
        cases.push_back({"streamed words, no streamed curves", d, -1});
    }

    for (const Case& c : cases)
    {
        // A new allocator for each case, so a damaged guard points to the case that caused it.
        talvine_test::TalvineGuardAllocator guarded;
        Clip* clip = talvine_test::BuildTestClip(c.clip, guarded);
        const uint32_t total = talvine::animation::GetClipCurveCount(*clip);
        const int32_t count = c.memoryCount < 0 ? int32_t(total) : c.memoryCount;
        ClipMemory* memory = talvine::animation::CreateClipMemory(clip, count, guarded);
        ClipOutput* output = talvine::animation::CreateClipOutput(count, guarded);
        // Covers times past the closing frame, a jump back from 3.0 to 0.2, a time before the
        // first frame and a second run past the end, all on one memory.
        for (float t : {0.0f, 0.6f, 1.4f, 3.0f, 0.2f, -0.5f, 2.5f})
        {
            ClipInput input;
            input.m_Time = t;
            talvine::animation::EvaluateClip(*clip, input, *memory, *output);
            // An ASSERT ends the test at once, as results after damaged memory would mean nothing.
            // The guards are checked again after the index lookups to tell the two paths apart.
            ASSERT_TRUE(guarded.GuardsIntact()) << c.name << " at " << t;
            for (int32_t i = 0; i < count; ++i)
            {
                EXPECT_TRUE(std::isfinite(output->m_Values[i])) << c.name << " at " << t << " value " << i;
                // The valid keys and samples give small numbers at these times, so a value near
                // 1e6 points to data that should not have been used.
                EXPECT_LT(std::fabs(output->m_Values[i]), 1e6f) << c.name << " at " << t << " value " << i;
            }
            // The first and last valid index, then the first one past the end and two further out.
            // Every case keeps its three constants, so total - 1 does not wrap.
            for (uint32_t i : {0u, total - 1, total, total + 5, 0xFFFFFFFFu})
            {
                const float v = talvine::animation::EvaluateClipAtIndex(*clip, input, *memory, i);
                EXPECT_TRUE(std::isfinite(v)) << c.name;
                if (i >= total)
                {
                    EXPECT_EQ(v, 0.0f) << c.name << " index past every curve";
                }
            }
            ASSERT_TRUE(guarded.GuardsIntact()) << c.name << " at " << t;
        }
        talvine::animation::DestroyClipOutput(output, guarded);
        talvine::animation::DestroyClipMemory(memory, guarded);
    }
}
} // namespace
