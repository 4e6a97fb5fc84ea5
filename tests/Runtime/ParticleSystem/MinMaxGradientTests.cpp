/*
 * Checks that a particle gradient gives the same colour whether it is sampled from its keys or
 * from the baked form used by particle loops, within a stated rounding error. The state picks a
 * colour or gradient, or a pair blended by f, and InitializeOptimized must run after the keys and
 * state are set and before a baked mode is evaluated. EveryPath gathers the results of the routes
 * that suit the current state. Further tests pin the packed colour blend against a per-channel
 * reference, sweep random gradients over all 65536 times, and check the stored bytes and their
 * readers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "GradientTestSupport.h"
#include "Runtime/ParticleSystem/ParticleSystemGradients.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"

namespace
{
const ColorRGBA32 kWhite(255, 255, 255, 255);
const ColorRGBA32 kBlack(0, 0, 0, 255);

// Used for failure messages. std::to_string turns each 8-bit channel into a number, where
// streaming it directly could print a character.
std::string Describe(ColorRGBA32 c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
           std::to_string(c.a) + ")";
}

// A gradient whose colour and alpha keys share the times given.
GradientNEW MakeGradient(const std::vector<std::pair<uint16_t, ColorRGBA32>>& keys)
{
    // The arrays hold kMaxNumKeys entries and the count is not checked here, so callers must pass
    // no more than that, in ascending order of time.
    GradientNEW gradient;
    gradient.m_NumColorKeys = (uint8_t)keys.size();
    gradient.m_NumAlphaKeys = (uint8_t)keys.size();
    for (size_t i = 0; i < keys.size(); ++i)
    {
        gradient.m_ColorTimes[i] = keys[i].first;
        gradient.m_AlphaTimes[i] = keys[i].first;
        // One entry serves two keys: its red, green and blue belong to m_ColorTimes[i] and its
        // alpha to m_AlphaTimes[i]. Tests can therefore change the two counts independently
        // afterwards.
        gradient.m_Keys[i] = keys[i].second;
    }
    return gradient;
}

// Every way a particle loop or the start colour may take for the gradient's current state.
std::vector<ColorRGBA32> EveryPath(const MinMaxGradient& gradient, float t, uint32_t f)
{
    // Baked afresh on each call, so the result matches the gradient's state and keys at this
    // moment.
    OptimizedMinMaxGradient optimized;
    gradient.InitializeOptimized(optimized);
    std::vector<ColorRGBA32> colors;
    colors.push_back(gradient.Evaluate(t, f));
    // The slow mode is valid in every state and so is always included; it must agree with the
    // single-value call above.
    colors.push_back(ColorRGBA32(EvaluateGradient<kGEMSlow>(gradient, optimized, t, f)));
    // A baked mode is evaluated only when the state selects it, because the baked min gradient is
    // not filled in for the other states.
    if (gradient.GetEvalMode() == kGEMGradient)
        colors.push_back(ColorRGBA32(EvaluateGradient<kGEMGradient>(gradient, optimized, t, f)));
    if (gradient.GetEvalMode() == kGEMGradientMinMax)
        colors.push_back(ColorRGBA32(EvaluateGradient<kGEMGradientMinMax>(gradient, optimized, t, f)));
    return colors;
}

TEST(MinMaxGradient, NewGradientIsOpaqueWhiteInEveryState)
{
    // Indexed by state. The two states that use plain colours have nothing to bake and stay on the
    // slow mode.
    const MinMaxGradientEvalMode modes[4] = {kGEMSlow, kGEMGradient, kGEMSlow, kGEMGradientMinMax};
    for (short state = kMMGColor; state <= kMMGRandomBetweenTwoGradients; ++state)
    {
        MinMaxGradient gradient;
        EXPECT_EQ(kMMGColor, gradient.minMaxState);
        gradient.minMaxState = state;
        EXPECT_EQ(modes[state], gradient.GetEvalMode()) << state;
        // Times outside 0 to 1 are included because callers may pass them; they must clamp rather
        // than run past the end keys.
        for (float t : {-1.0f, 0.0f, 0.3f, 1.0f, 2.0f})
        {
            for (uint32_t f : {0u, 100u, 255u})
            {
                // White survives any f because a blend of equal colours adds a difference of 0.
                // Blending from black to white at f 255 would stop at 254.
                for (ColorRGBA32 c : EveryPath(gradient, t, f))
                    EXPECT_EQ(kWhite, c) << "state " << state << " t " << t << " f " << f << ": " << Describe(c);
            }
        }
    }
}

TEST(MinMaxGradient, TimeOnTheSixteenBitScale)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float t;
        uint32_t t16;
    };
    // The time is clamped and rounded to the nearest step: 0.5 * 65535 = 32767.5 gives 32768, and
    // 0.99999 gives 65534.34, so 65534. Infinities and NaN have to be dealt with before the
    // conversion, since C++ leaves converting them to an integer undefined; NaN of either sign
    // counts as 0.
    const Case cases[] = {
        {0.0f, 0},       {-0.5f, 0},   {-inf, 0},         {nan, 0},     {-nan, 0},
        {1.0f, 65535},   {1.5f, 65535}, {inf, 65535},     {0.5f, 32768}, {0.25f, 16384},
        {1.0f / 65535.0f, 1},           {0.99999f, 65534}, {0.999999f, 65535},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.t16, GradientTime16(c.t)) << c.t;
}

TEST(MinMaxGradient, SamplesKeysClampsOutsideAndSurvivesKeysAtOneTime)
{
    const ColorRGBA32 red(255, 0, 0, 255), blue(0, 0, 255, 55), green(0, 255, 0, 255);
    // One colour key: red, green and blue stay white; two alpha keys still set alpha.
    GradientNEW oneColorKey = MakeGradient({{0, red}, {65535, ColorRGBA32(0, 0, 0, 0)}});
    // Only the colour count drops. The second entry still serves as an alpha key, so alpha runs
    // from 0 to 255 while the colour part falls back to white and the red of the first key is not
    // used.
    oneColorKey.m_NumColorKeys = 1;
    oneColorKey.m_Keys[0].a = 0;
    oneColorKey.m_Keys[1].a = 255;
    // One colour and one alpha key: white throughout.
    GradientNEW oneKeyEach = oneColorKey;
    oneKeyEach.m_NumAlphaKeys = 1;

    struct Case
    {
        const char* name;
        GradientNEW gradient;
        float t;
        ColorRGBA32 expected;
    };
    // Keys sharing one time form a segment of length 0, which must not be divided by; the left
    // key's colour is taken. With both keys at 30000, early and late times clamp to that point and
    // give red. For the case just below 1, 0.99998 * 65535 = 65533.7 rounds to 65534, the last red
    // key, whereas 1 reaches 65535 and blue.
    const Case cases[] = {
        {"one colour key, start", oneColorKey, 0.0f, ColorRGBA32(255, 255, 255, 0)},
        {"one colour key, middle", oneColorKey, 0.5f, ColorRGBA32(255, 255, 255, 127)},
        {"one colour key, end", oneColorKey, 1.0f, kWhite},
        {"one key each", oneKeyEach, 0.5f, kWhite},
        {"below 0: first key", MakeGradient({{16384, red}, {49151, blue}}), -0.5f, red},
        {"before the first key", MakeGradient({{16384, red}, {49151, blue}}), 0.1f, red},
        {"above 1: last key", MakeGradient({{16384, red}, {49151, blue}}), 1.5f, blue},
        {"1 is time 65535", MakeGradient({{0, red}, {65534, red}, {65535, blue}}), 1.0f, blue},
        {"just below 1", MakeGradient({{0, red}, {65534, red}, {65535, blue}}), 0.99998f, red},
        {"keys at one time", MakeGradient({{30000, red}, {30000, blue}}), 0.2f, red},
        {"keys at one time, after", MakeGradient({{30000, red}, {30000, blue}}), 0.9f, red},
        {"middle pair at one time, at it", MakeGradient({{0, red}, {32768, green}, {32768, blue}, {65535, kWhite}}),
         0.5f, green},
    };
    for (const Case& c : cases)
    {
        MinMaxGradient gradient;
        gradient.minMaxState = kMMGGradient;
        gradient.maxGradient = c.gradient;
        // f is 0 throughout because the single-gradient state does not blend by it.
        for (ColorRGBA32 color : EveryPath(gradient, c.t, 0))
            EXPECT_EQ(c.expected, color) << c.name << ": " << Describe(color);
    }

    // A step (two keys at one time) keeps one colour at that time once baked: after it, the unbaked gradient
    // runs from the right key and the baked one from the left.
    MinMaxGradient step;
    step.minMaxState = kMMGGradient;
    step.maxGradient = MakeGradient({{0, red}, {32768, green}, {32768, blue}, {65535, kWhite}});
    // Time 0.75 is 49151, which lies 16383 of 32767 steps after the blue key. That is just under
    // half, a weight of 127 in 256: red and green are 255 * 127 >> 8 = 126, and alpha is 55 + (200
    // * 127 >> 8) = 154.
    EXPECT_EQ(ColorRGBA32(126, 126, 255, 154), step.Evaluate(0.75f, 0));
    OptimizedMinMaxGradient optimized;
    step.InitializeOptimized(optimized);
    // Baking kept green as the one colour at 32768, so this segment runs from green to white:
    // green stays at 255 while red and blue are halfway up.
    EXPECT_EQ(ColorRGBA32(127, 255, 127, 255),
              ColorRGBA32(EvaluateGradient<kGEMGradient>(step, optimized, 0.75f, 0)));
}

TEST(MinMaxGradient, StatesPickColoursAndGradientsAndBlendByF)
{
    const ColorRGBA32 minColor(10, 20, 30, 40), maxColor(210, 120, 30, 240);
    MinMaxGradient gradient;
    gradient.minColor = minColor;
    gradient.maxColor = maxColor;
    // Each gradient has one colour throughout, so the time has no influence and a wrong result
    // points to the choice of state or the blend.
    gradient.minGradient = MakeGradient({{0, kBlack}, {65535, kBlack}});
    gradient.maxGradient = MakeGradient({{0, kWhite}, {65535, kWhite}});

    struct Case
    {
        short state;
        uint32_t f;
        ColorRGBA32 expected;
    };
    // f is used directly as a weight out of 256, so 128 is exactly half: 10 + (200 * 128 >> 8) =
    // 110. The largest f is 255 and falls just short of the max colour: 10 + (200 * 255 >> 8) =
    // 209 rather than 210.
    const Case cases[] = {
        {kMMGColor, 200, maxColor},
        {kMMGGradient, 200, kWhite},
        {kMMGRandomBetweenTwoColors, 0, minColor},
        {kMMGRandomBetweenTwoColors, 128, ColorRGBA32(110, 70, 30, 140)},
        {kMMGRandomBetweenTwoColors, 255, ColorRGBA32(209, 119, 30, 239)},
        // The min gradient comes first: f 0 is black.
        {kMMGRandomBetweenTwoGradients, 0, kBlack},
        {kMMGRandomBetweenTwoGradients, 255, ColorRGBA32(254, 254, 254, 255)},
    };
    for (const Case& c : cases)
    {
        gradient.minMaxState = c.state;
        for (ColorRGBA32 color : EveryPath(gradient, 0.4f, c.f))
            EXPECT_EQ(c.expected, color) << "state " << c.state << " f " << c.f << ": " << Describe(color);
    }
    EXPECT_EQ(ColorRGBA32(254, 254, 254, 255), EvaluateRandomGradient(gradient, 0.4f, 255));
}

// The max gradient is baked in every state, even those that use plain colours. The min gradient is
// written only for the random pair of gradients, so in the other states its baked form holds
// whatever the caller left there and must not be evaluated.
TEST(MinMaxGradient, BakingTheMinGradientOnlyInStateThree)
{
    MinMaxGradient gradient;
    gradient.minGradient = MakeGradient({{0, kBlack}, {65535, kBlack}});
    for (short state = kMMGColor; state <= kMMGRandomBetweenTwoGradients; ++state)
    {
        gradient.minMaxState = state;
        OptimizedMinMaxGradient optimized;
        optimized.min.keyCount = 77; // left as it was unless baked
        gradient.InitializeOptimized(optimized);
        EXPECT_EQ(2u, optimized.max.keyCount) << state;
        EXPECT_EQ(state == kMMGRandomBetweenTwoGradients ? 2u : 77u, optimized.min.keyCount) << state;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// The packed blend

// c0 + ((c1 − c0)·w >> 8) per channel, with the shift rounding towards minus infinity as the packed words do.
ColorRGBA32 ReferenceBlend(ColorRGBA32 c0, ColorRGBA32 c1, uint32_t w)
{
    // Rounding down matters when a channel falls: from 255 to 0 at weight 255 the change is
    // -254.004, which floors to -255 and gives 0, where cutting towards zero would give 1. The
    // double arithmetic is exact, as the product is a small integer divided by a power of two.
    auto channel = [w](int a, int b) { return (uint8_t)(a + (int)std::floor((b - a) * (double)w / 256.0)); };
    return ColorRGBA32(channel(c0.r, c1.r), channel(c0.g, c1.g), channel(c0.b, c1.b), channel(c0.a, c1.a));
}

// Weights run from 0 to 256 inclusive. The end 256 returns the second colour exactly, which 255
// cannot do, and neighbouring channels must not disturb each other although they are blended in
// packed words.
TEST(Lerp8x4, EndsFixedFractionsAndRandomPairsAgainstPerChannelReference)
{
    struct Case
    {
        ColorRGBA32 c0, c1;
        uint32_t w;
        ColorRGBA32 expected;
    };
    // The channels cover a fall, a rise, equal values and the full 0 to 255 span, so a borrow or
    // carry from one channel into its neighbour would be visible.
    const ColorRGBA32 a(200, 3, 77, 0), b(1, 250, 77, 255);
    const Case cases[] = {
        {a, b, 0, a},
        {a, b, 256, b},
        {b, a, 0, b},
        {b, a, 256, a},
        {kBlack, kWhite, 255, ColorRGBA32(254, 254, 254, 255)},
        {kWhite, kBlack, 255, ColorRGBA32(0, 0, 0, 255)},
        {kBlack, kWhite, 128, ColorRGBA32(127, 127, 127, 255)},
        {ColorRGBA32(0, 0, 0, 0), kWhite, 1, ColorRGBA32(0, 0, 0, 0)},
        {kWhite, ColorRGBA32(0, 0, 0, 0), 1, ColorRGBA32(254, 254, 254, 254)},
    };
    for (const Case& c : cases)
    {
        const ColorRGBA32 result = Lerp8x4(c.c0, c.c1, c.w);
        EXPECT_EQ(c.expected, result) << Describe(c.c0) << " to " << Describe(c.c1) << " by " << c.w << ": "
                                      << Describe(result);
    }

    // A fixed seed makes every run use the same pairs, so a failure can be repeated.
    Rand rand(12345);
    for (int i = 0; i < 20000; ++i)
    {
        const ColorRGBA32 c0(rand.Get()), c1(rand.Get());
        // The remainder by 257 keeps the end weight 256 among the values drawn.
        const uint32_t w = rand.Get() % 257;
        const ColorRGBA32 result = Lerp8x4(c0, c1, w);
        // Asserting stops at the first mismatch instead of printing up to 20000 of them.
        ASSERT_EQ(ReferenceBlend(c0, c1, w), result)
            << Describe(c0) << " to " << Describe(c1) << " by " << w << ": " << Describe(result);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Baked against unbaked

// Random keys at strictly ascending times (a step has no single baked colour); with sharedTimes the alpha keys sit
// at the colour keys' times.
GradientNEW RandomGradient(Rand& rand, bool sharedTimes)
{
    GradientNEW gradient;
    // Gives 2 to 8 keys. At least two are needed, as fillTimes may start with both end times and
    // would otherwise write more entries than the count.
    gradient.m_NumColorKeys = (uint8_t)(2 + rand.Get() % 7);
    gradient.m_NumAlphaKeys = sharedTimes ? gradient.m_NumColorKeys : (uint8_t)(2 + rand.Get() % 7);
    // All entries get a colour, not just the first m_NumColorKeys, because there may be more alpha
    // keys than colour keys and they read their alpha from the same array.
    for (int i = 0; i < GradientNEW::kMaxNumKeys; ++i)
        gradient.m_Keys[i] = ColorRGBA32(rand.Get());
    // The set drops repeated times and hands them back sorted, which gives the strictly ascending
    // order that gradient keys need.
    auto fillTimes = [&rand](uint16_t* times, int count) {
        // Sometimes spanning 0 to 65535, sometimes close together.
        std::set<uint16_t> values;
        if (rand.Get() % 2 == 0)
            values = {0, 65535};
        const uint32_t spread = rand.Get() % 2 == 0 ? 65536u : 64u;
        // Keeps base + spread - 1 within 16 bits: with a spread of 64 the base is at most 65472,
        // and 65472 + 63 = 65535. With the full spread the base is always 0.
        const uint32_t base = rand.Get() % (65536u - spread + 1u);
        // Repeated draws do not grow the set, so this loops until enough distinct times exist. It
        // can finish because even the narrow spread offers 64 values for at most 8 keys.
        while ((int)values.size() < count)
            values.insert((uint16_t)(base + rand.Get() % spread));
        int i = 0;
        for (uint16_t v : values)
            times[i++] = v;
    };
    fillTimes(gradient.m_ColorTimes, gradient.m_NumColorKeys);
    // Must come after the colour times are filled. The equal counts chosen above make the two sets
    // of keys coincide exactly.
    if (sharedTimes)
        std::copy(gradient.m_ColorTimes, gradient.m_ColorTimes + GradientNEW::kMaxNumKeys, gradient.m_AlphaTimes);
    else
        fillTimes(gradient.m_AlphaTimes, gradient.m_NumAlphaKeys);
    return gradient;
}

// Takes the worst of the four bytes, whatever channel each one holds, as long as both words use
// the same layout. The bytes are converted to int first so that a negative difference does not
// wrap round.
int LargestChannelDifference(uint32_t a, uint32_t b)
{
    int largest = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        const int d = std::abs((int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF));
        largest = d > largest ? d : largest;
    }
    return largest;
}

// The baked form interpolates between key colours that were themselves rounded. Where the colour and alpha keys
// share their times that is the only rounding, and the two agree within one unit; the alpha keys' times in between
// colour keys (and the other way round) add baked keys rounded once more, for at most two units.
TEST(MinMaxGradient, BakedAndUnbakedSamplingAgreeOverTheWholeTimeScale)
{
    Rand rand(2024);
    for (bool shared : {true, false})
    {
        const int allowed = shared ? 1 : 2;
        for (int g = 0; g < 40; ++g)
        {
            MinMaxGradient gradient;
            // This state has both gradients baked, so one setup serves the single-gradient
            // comparison and the random blend.
            gradient.minMaxState = kMMGRandomBetweenTwoGradients;
            gradient.minGradient = RandomGradient(rand, shared);
            gradient.maxGradient = RandomGradient(rand, shared);
            OptimizedMinMaxGradient optimized;
            gradient.InitializeOptimized(optimized);
            const uint32_t f = rand.Get() & 0xFF;
            int worstSingle = 0, worstRandom = 0;
            // The counter is wider than 16 bits on purpose: a 16-bit one would wrap from 65535 to
            // 0 and the loop would never end.
            for (uint32_t t16 = 0; t16 <= 65535; ++t16)
            {
                // Both samplers take the 16-bit time directly here, which leaves the conversion
                // from float out of this comparison.
                const int single = LargestChannelDifference(EvaluateOptimizedGradient(optimized.max, t16),
                                                            EvaluateGradientUnbaked(gradient.maxGradient, t16));
                worstSingle = single > worstSingle ? single : worstSingle;
                const float t = t16 / 65535.0f;
                // Confirms that dividing by 65535 and rounding back returns the same step, so the
                // random comparison below looks at the same time as the single one above.
                ASSERT_EQ(t16, GradientTime16(t));
                const int random =
                    LargestChannelDifference(EvaluateGradient<kGEMGradientMinMax>(gradient, optimized, t, f),
                                             EvaluateRandomGradient(gradient, t, f).AsUInt32());
                worstRandom = random > worstRandom ? random : worstRandom;
            }
            // The limits are checked once per gradient, on the largest difference found, so a
            // failing gradient reports its worst error rather than one message for each time.
            EXPECT_LE(worstSingle, allowed) << "gradient " << g << (shared ? " shared times" : "");
            EXPECT_LE(worstRandom, allowed) << "gradient " << g << " f " << f << (shared ? " shared times" : "");
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Stored form

MinMaxGradient SampleGradient()
{
    MinMaxGradient gradient;
    // The channels count up from 1 to 12, so a key or channel read into the wrong place changes
    // the comparison.
    gradient.maxGradient = MakeGradient({{0, ColorRGBA32(1, 2, 3, 4)}, {40000, ColorRGBA32(5, 6, 7, 8)},
                                         {65535, ColorRGBA32(9, 10, 11, 12)}});
    gradient.minGradient = MakeGradient({{100, ColorRGBA32(200, 0, 0, 255)}, {65000, ColorRGBA32(0, 0, 200, 0)}});
    gradient.minGradient.m_NumAlphaKeys = 2;
    // The eight bytes of the two colours all differ, which lets the byte test below reveal
    // exchanged colours as well as a changed channel order.
    gradient.minColor = ColorRGBA32(0x11, 0x22, 0x33, 0x44);
    gradient.maxColor = ColorRGBA32(0xA1, 0xB2, 0xC3, 0xD4);
    gradient.minMaxState = kMMGRandomBetweenTwoGradients;
    return gradient;
}

// Compares all kMaxNumKeys entries, including those beyond the counts, because the stored form
// writes the arrays in full: 8 * 4 + 8 * 2 + 8 * 2 + 2 = 66 bytes.
void ExpectSameGradient(const GradientNEW& expected, const GradientNEW& actual, const std::string& what)
{
    for (int i = 0; i < GradientNEW::kMaxNumKeys; ++i)
    {
        EXPECT_EQ(expected.m_Keys[i], actual.m_Keys[i]) << what << " key " << i;
        EXPECT_EQ(expected.m_ColorTimes[i], actual.m_ColorTimes[i]) << what << " colour time " << i;
        EXPECT_EQ(expected.m_AlphaTimes[i], actual.m_AlphaTimes[i]) << what << " alpha time " << i;
    }
    EXPECT_EQ(expected.m_NumColorKeys, actual.m_NumColorKeys) << what;
    EXPECT_EQ(expected.m_NumAlphaKeys, actual.m_NumAlphaKeys) << what;
}

TEST(MinMaxGradient, StoredFieldsInOrderWithColoursAsVersionTwoRgbaWords)
{
    MinMaxGradient gradient = SampleGradient();
    TypeTree tree;
    BuildTypeTree(gradient, tree);
    EXPECT_STREQ("MinMaxGradient", tree.Root().Type());
    std::vector<std::string> fields;
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (it.GetNode().m_Depth == 1)
            fields.push_back(std::string(it.Name()) + ":" + it.Type());
        // Depth 1 limits the check to the two plain colours; the keys inside the gradients lie
        // deeper in the tree.
        if (std::string(it.Type()) == "ColorRGBA" && it.GetNode().m_Depth == 1)
        {
            EXPECT_EQ(2, it.GetNode().m_Version) << it.Name();
            // A node's first child directly follows it in the list, so i + 1 is the single word
            // that holds all four channels.
            TypeTreeIterator child(&tree, i + 1);
            EXPECT_STREQ("rgba", child.Name());
            EXPECT_STREQ("unsigned int", child.Type());
            EXPECT_EQ(2, child.GetNode().m_Depth);
        }
    }
    const std::vector<std::string> expected = {"maxGradient:GradientNEW", "minGradient:GradientNEW",
                                               "minColor:ColorRGBA", "maxColor:ColorRGBA", "minMaxState:SInt16"};
    EXPECT_EQ(expected, fields);

    // Two gradients of 66 bytes aligned to 68, two colours, the state and padding.
    const std::vector<uint8_t> bytes = WriteToBytes(gradient);
    // 136 + 8 + 4 = 148 bytes.
    ASSERT_EQ(68u * 2 + 4 + 4 + 2 + 2, bytes.size());
    // Skips the two gradients, 2 * 68 = 136 bytes. The colours are stored min first, the reverse
    // of the gradients' order, and state 3 follows with its low byte first and two bytes of
    // padding.
    EXPECT_EQ((std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0xA1, 0xB2, 0xC3, 0xD4, 3, 0, 0, 0}),
              std::vector<uint8_t>(bytes.begin() + 136, bytes.end()));
}

TEST(MinMaxGradient, ReadsBackThroughEveryReader)
{
    MinMaxGradient source = SampleGradient();
    TypeTree tree;
    BuildTypeTree(source, tree);
    const char* const ways[] = {"streamed", "streamed, swapped", "safe", "safe, swapped"};
    for (int way = 0; way < 4; ++way)
    {
        const bool swap = (way & 1) != 0;
        // Written anew for each way, because the swap below alters the bytes in place and must not
        // carry over to the next round.
        std::vector<uint8_t> bytes = WriteToBytes(source);
        if (swap)
            SwapMinMaxGradientStream(bytes, 0);
        MinMaxGradient target;
        if (way < 2)
        {
            const ReadResult r = swap ? ReadFromBytes<true>(bytes, target, kSwapEndianess)
                                      : ReadFromBytes<false>(bytes, target);
            EXPECT_FALSE(r.outOfBounds) << ways[way];
            // The whole stream must be used up, padding included, so that data after the gradient
            // would start at the right offset.
            EXPECT_EQ(bytes.size(), r.end) << ways[way];
        }
        else
        {
            // This reader finds the fields through the type tree built from the source, so it also
            // shows that the tree describes the bytes actually written.
            const SafeReadResult r =
                SafeReadWith(tree, bytes, swap, [&](SafeBinaryRead& reader) { reader.Transfer(target, "Base"); });
            EXPECT_FALSE(r.outOfBounds) << ways[way];
        }
        ExpectSameGradient(source.maxGradient, target.maxGradient, std::string(ways[way]) + " max");
        ExpectSameGradient(source.minGradient, target.minGradient, std::string(ways[way]) + " min");
        EXPECT_EQ(source.minColor, target.minColor) << ways[way];
        EXPECT_EQ(source.maxColor, target.maxColor) << ways[way];
        // A new gradient starts as kMMGColor and the sample holds another state, so equality here
        // means the value really was read.
        EXPECT_EQ(source.minMaxState, target.minMaxState) << ways[way];
    }
}
}
