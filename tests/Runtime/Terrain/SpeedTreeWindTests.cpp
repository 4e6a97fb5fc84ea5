// Tree wind evaluation: curve sampling, easing of direction and strength, the shader table, gusts from the shared
// generator, the hashes, and the wind asset's stored form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Terrain/SpeedTreeWind.h"
#include "Runtime/Terrain/SpeedTreeWindAsset.h"

namespace
{
// The shared generator's sequence, kept apart from the engine's copy.
struct SpeedTreeWindTestRandom
{
    // A fixed seed, so a fresh object replays the draws the engine makes after
    // ResetRandomGenerator. The match holds only while both sides draw the same number of times in
    // the same order.
    uint32_t x = 0, y = 1, z = 0x6C078966u, w = 0x714ACB3Fu;
    float Next()
    {
        const uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        // Keeps the low 23 bits and scales them by about 2^-23, so the result runs from 0 up to 1;
        // the largest value rounds to 1.
        return (float)(w & 0x7FFFFFu) * 1.1920930e-7f;
    }
    float Between(float a, float b)
    {
        const float r = Next();
        // The draw weighs a, not b, so the blend runs backwards from the usual form: a draw of 0
        // returns b, and Between(0.5, 1) with a draw of 0.25 gives 0.125 + 0.75 = 0.875. Swapping
        // the arguments changes the result.
        return a * r + b * (1.0f - r);
    }
};

double SpeedTreeWindTestSigmoid(double f)
{
    // The curve does not quite reach its ends: f = 0 gives about 0.0025, f = 0.5 exactly 0.5 and f
    // = 1 about 0.9975. The gust checks below depend on this.
    return 1.0 / (1.0 + std::exp(-(12.0 * f - 6.0)));
}

SpeedTreeWindCurve SpeedTreeWindTestRamp(float first, float step)
{
    // A straight line over the ten points, so a sample at s should be first + step * 9 * s. At
    // strength 1/3 that is first + 3 * step, which keeps the expected values easy to work out.
    SpeedTreeWindCurve curve;
    for (int i = 0; i < 10; ++i)
        curve[i] = first + step * (float)i;
    return curve;
}

TEST(SpeedTreeWindCurveSampling, ClampsAndInterpolates)
{
    // The points are 1, 3, 5 up to 19. A sample at 0.5 lies at position 4.5, halfway between 9 and
    // 11, so 10 is expected. Positions outside 0 to 1 take the nearest end point, and NaN takes
    // point 0.
    const SpeedTreeWindCurve curve = SpeedTreeWindTestRamp(1.0f, 2.0f);
    const struct
    {
        float s;
        float expected;
    } cases[] = {{1.0f, curve[9]},  {0.5f, (curve[4] + curve[5]) * 0.5f}, {-0.2f, curve[0]}, {1.3f, curve[9]},
                 {0.0f, curve[0]},  {NAN, curve[0]},                      {1.0f / 9.0f, curve[1]}};
    for (const auto& c : cases)
        EXPECT_NEAR(curve.Sample(c.s), c.expected, 1e-5f) << c.s;
    // Compared exactly, because s = 1 has no point after it to blend with, and the tolerance above
    // would let a small blending error through.
    EXPECT_EQ(curve.Sample(1.0f), curve[9]) << "exactly point 9";
}

TEST(SpeedTreeWindEasing, OppositeDirectionAndStrengthRamp)
{
    SpeedTreeWind wind;
    // The first call only sets the time base. Its elapsed time is 0 although the clock reads 10,
    // and the direction change requested next starts from that 10.
    wind.Advance(true, 10.0);
    EXPECT_EQ(wind.m_ElapsedTime, 0.0) << "the first advance";
    EXPECT_FALSE(wind.InTransition());

    // The exact opposite takes the whole direction response; the halfway direction is zero.
    wind.SetDirectionAndStrength(Vector4f(-1, 0, 0, 0));
    EXPECT_EQ(wind.m_DirectionChangeEnd, 10.0 + wind.m_Params.m_DirectionResponse);
    EXPECT_TRUE(wind.InTransition());
    const struct
    {
        double t;
        Vector3f direction;
    } steps[] = {{10.5, Vector3f(1, 0, 0)}, {11.2, Vector3f(1, 0, 0)}, {11.25, Vector3f(0, 0, 0)},
                 {11.3, Vector3f(-1, 0, 0)}, {12.5, Vector3f(-1, 0, 0)}};
    for (const auto& step : steps)
    {
        wind.Advance(true, step.t);
        EXPECT_EQ(wind.m_Direction, step.direction) << step.t;
    }
    EXPECT_FALSE(wind.InTransition());
    // The elapsed time is the gap between the last two calls, here 1.2, not the total since the
    // first one.
    EXPECT_EQ(wind.m_ElapsedTime, 12.5 - 11.3);

    // A quarter turn takes three quarters of the response.
    wind.SetDirectionAndStrength(Vector4f(0, 0, 1, 0));
    EXPECT_NEAR(wind.m_DirectionChangeEnd - wind.m_DirectionChangeStart, 0.75 * 2.5, 1e-6);

    // Strength 0 to 1 with a response of 5.
    SpeedTreeWind strong;
    strong.Advance(true, 0.0);
    // The vector carries the direction in xyz and the strength in w. The direction equals the
    // current one, so only the strength has to ease, linearly: 2.5 of 5 seconds gives 0.5.
    strong.SetDirectionAndStrength(Vector4f(1, 0, 0, 1));
    strong.Advance(true, 2.5);
    EXPECT_FLOAT_EQ(strong.m_Strength, 0.5f);
    EXPECT_TRUE(strong.InTransition());
    // The same target restarts nothing.
    strong.SetDirectionAndStrength(Vector4f(1, 0, 0, 1));
    // Start and end stay at 0 and 5 although the call came at 2.5. If a repeated target restarted
    // the ramp, a caller that sets its wind every frame would keep pushing the end away.
    EXPECT_EQ(strong.m_StrengthChangeStart, 0.0);
    EXPECT_EQ(strong.m_StrengthChangeEnd, 5.0);
    strong.Advance(true, 5.0);
    EXPECT_EQ(strong.m_Strength, 1.0f);
    EXPECT_FALSE(strong.InTransition());
    EXPECT_EQ(strong.GetShaderTable()[SpeedTreeWind::kWindVector], Vector4f(1, 0, 0, 1));
}

TEST(SpeedTreeWindShaderTable, CalmValuesKeepUnnamedComponents)
{
    SpeedTreeWind wind;
    // Fills the table with a marker. A 7 in the expected rows is a component that Advance must
    // leave alone; a 0 there would mean the calm path wrote too much.
    for (Vector4f& value : wind.m_ShaderTable)
        value = Vector4f(7, 7, 7, 7);
    wind.Advance(false, 3.0);
    const Vector4f expected[SpeedTreeWind::kNumShaderValues] = {
        {1, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 7, 7}, {0, 0, 0, 7}, {0, 0, 0, 7}, {0, 0, 7, 7},
        {0, 0, 1, 7}, {0, 0, 0, 0}, {0, 0, 0, 7}, {0, 0, 1, 7}, {0, 0, 0, 0}, {0, 0, 0, 7}, {0, 0, 0, 1}};
    for (int i = 0; i < SpeedTreeWind::kNumShaderValues; ++i)
        EXPECT_EQ(wind.GetShaderTable()[i], expected[i]) << SpeedTreeWind::kShaderValueNames[i];
}

// Sets up curves whose samples are simple numbers, holds the strength at 1/3, advances by half a
// second and checks the table entries against values worked out from those curves.
TEST(SpeedTreeWindShaderTable, ValuesFollowTheEffectiveStrength)
{
    SpeedTreeWind wind;
    SpeedTreeWind::SParams& p = wind.m_Params;
    // Each oscillator gets its own start value, so reading the wrong one shows up. At strength 1/3
    // oscillator n has the frequency n + 1.5.
    for (int n = 0; n < SpeedTreeWind::kNumOscillators; ++n)
        p.m_Frequencies[n] = SpeedTreeWindTestRamp((float)n, 0.5f);
    p.m_Frequencies[5] = SpeedTreeWindCurve(); // oscillator 5 still: twitch 1 is 0
    p.m_GlobalReach = 0.0f;
    p.m_GlobalDistanceCurve = SpeedTreeWindTestRamp(0.0f, 1.0f);
    p.m_GlobalAdherenceCurve = SpeedTreeWindTestRamp(1.0f, 1.0f);
    p.m_Branch[0].m_AdherenceCurve = SpeedTreeWindTestRamp(2.0f, 0.0f);
    p.m_Branch[1].m_AdherenceCurve = SpeedTreeWindTestRamp(3.0f, 0.0f);
    p.m_Leaf[1].m_TwitchScale = 4.0f;
    wind.m_AnchorLength = 2.0f;
    wind.m_AnchorBase = Vector3f(0, 3, 0);
    wind.m_Options[3] = true;

    // Strength 1/3 held from the start (sampled between points 3 and 4).
    wind.m_Strength = wind.m_TargetStrength = wind.m_StrengthAtChangeStart = 1.0f / 3.0f;
    wind.m_Direction = wind.m_TargetDirection = Vector3f(0, 0, 1);
    // The first call sets the time base and the second gives an elapsed time of 0.5, which the
    // checks below use as a factor.
    wind.Advance(true, 1.0);
    wind.Advance(true, 1.5);
    const float s = 1.0f / 3.0f;
    float times[SpeedTreeWind::kNumOscillators] = {};
    for (int n = 0; n < SpeedTreeWind::kNumOscillators; ++n)
    {
        EXPECT_NEAR(wind.m_OscillationDeltas[n], 0.5f * p.m_Frequencies[n].Sample(s), 1e-6f) << n;
        times[n] = 1.0f;
    }
    // Adds the deltas of the last Advance to times the caller holds. Oscillator 2 goes from 1 to 1
    // + 0.5 * 3.5 = 2.75.
    wind.ComputeOscillationTimes(times);
    EXPECT_FLOAT_EQ(times[2], 1.0f + 0.5f * (2.0f + 0.5f * 3.0f));

    const Vector4f* v = wind.GetShaderTable();
    EXPECT_EQ(v[SpeedTreeWind::kWindVector], Vector4f(0, 0, 1, s));
    EXPECT_FLOAT_EQ(v[SpeedTreeWind::kWindGlobal].y, 3.0f);
    EXPECT_EQ(v[SpeedTreeWind::kWindGlobal].z, 1.0f) << "reach 0";
    EXPECT_EQ(v[SpeedTreeWind::kWindGlobal].w, 2.0f);
    // Twitch divides by the oscillator's frequency, as the next check shows with 10 * 4 / 9.5, so
    // a frequency of 0 needs its own result of 0 instead of an infinity.
    EXPECT_EQ(v[SpeedTreeWind::kWindLeaf1Twitch].y, 0.0f) << "frequency 0";
    EXPECT_FLOAT_EQ(v[SpeedTreeWind::kWindLeaf2Twitch].y, 10.0f * 4.0f / (8.0f + 0.5f * 3.0f));
    // Option 3 scales level 1's adherence by the anchor length; option 9 is off.
    EXPECT_FLOAT_EQ(v[SpeedTreeWind::kWindBranchAdherences].x, 4.0f);
    EXPECT_FLOAT_EQ(v[SpeedTreeWind::kWindBranchAdherences].y, 4.0f);
    EXPECT_FLOAT_EQ(v[SpeedTreeWind::kWindBranchAdherences].z, 3.0f);
    // Anchor (0, 3, 0) + 1 x (0, 0, 1) x 2 = (0, 3, 2).
    const float anchorLength = std::sqrt(13.0f);
    const Vector4f anchor = v[SpeedTreeWind::kWindBranchAnchor];
    EXPECT_FLOAT_EQ(anchor.y, 3.0f / anchorLength);
    EXPECT_FLOAT_EQ(anchor.z, 2.0f / anchorLength);
    EXPECT_FLOAT_EQ(anchor.w, anchorLength);
    EXPECT_EQ(v[SpeedTreeWind::kWindBranchTwitch], Vector4f(0.75f, 0.3f, 0.75f, 0.3f));
    EXPECT_EQ(v[SpeedTreeWind::kWindFrondRipple].z, 10.0f);
    EXPECT_FLOAT_EQ(v[SpeedTreeWind::kWindFrondRipple].x, 0.5f * (9.0f + 0.5f * 3.0f));

    // A zero anchor gives all zero.
    wind.m_AnchorBase = Vector3f(0, 0, 0);
    // The length has to be zero as well. Left at 2, the wind would still move the anchor to (0, 0,
    // 2) and the zero-length case, where normalising would divide by 0, would not be reached.
    wind.m_AnchorLength = 0.0f;
    wind.Advance(true, 2.0);
    EXPECT_EQ(wind.GetShaderTable()[SpeedTreeWind::kWindBranchAnchor], Vector4f(0, 0, 0, 0));
}

TEST(SpeedTreeWindGusts, NeverWithoutFrequencyAndOneGustWorkedByHand)
{
    // The generator is shared by the whole process, so without a reset the draws would depend on
    // which tests ran before.
    SpeedTreeWind::ResetRandomGenerator();
    SpeedTreeWind calm;
    calm.m_GustingEnabled = true;
    for (int i = 0; i <= 50; ++i)
        calm.Advance(true, i * 0.5);
    EXPECT_EQ(calm.m_GustStrength, 0.0f);
    EXPECT_EQ(calm.m_GustStart, 0.0);

    SpeedTreeWind::ResetRandomGenerator();
    SpeedTreeWindTestRandom random;
    SpeedTreeWind wind;
    wind.m_GustingEnabled = true;
    wind.m_Params.m_GustFrequency = 100.0f;
    wind.m_Strength = wind.m_TargetStrength = wind.m_StrengthAtChangeStart = 0.8f;
    // At time 0 no gust may begin yet (nothing is drawn).
    wind.Advance(true, 0.0);
    EXPECT_EQ(wind.m_GustStart, 0.0);

    wind.Advance(true, 1.0);
    // From here each statement makes exactly one draw, in the engine's order: begin, strength,
    // rise, hold, fall. Reordering or merging them breaks the comparisons below.
    const float begin = random.Between(0.0f, 1.0f);
    // Everything below assumes that this draw started a gust. Next can round up to 1, so that case
    // stops the test here.
    ASSERT_LT((double)begin, 1.0);
    const float drawn = random.Between(0.5f, 1.0f);
    EXPECT_GT(drawn, 0.2f);
    const double target = 1.0 - 0.8f; // lowered to 1 - strength
    const float u0 = (float)std::fabs(target - 0.8f);
    // The change is |0.2 - 0.8| = 0.6, so u = 0.6 * 5 + 0.4 * 2.5 = 4 seconds. The rise then lasts
    // 4 to 8 seconds, the hold 1 to 4 and the fall 8 to 12.
    const float u = u0 * 5.0f + (1.0f - u0) * 5.0f * 0.5f;
    const double riseEnd = 1.0 + 1.0f * random.Between(u, 2.0f * u);
    const double fallStart = riseEnd + random.Between(1.0f, 4.0f);
    const double fallEnd = fallStart + 1.0f * random.Between(2.0f * u, 3.0f * u);
    // These times are compared exactly, so the mix of float and double in the lines above has to
    // match the engine's. Changing a literal's type can break equality.
    EXPECT_EQ(wind.m_GustStart, 1.0);
    EXPECT_EQ(wind.m_GustStartStrength, 0.0);
    EXPECT_EQ(wind.m_GustTarget, target);
    EXPECT_EQ(wind.m_GustRiseEnd, riseEnd);
    EXPECT_EQ(wind.m_GustFallStart, fallStart);
    EXPECT_EQ(wind.m_GustFallEnd, fallEnd);
    EXPECT_NEAR(wind.m_GustStrength, target * SpeedTreeWindTestSigmoid(0.0), 1e-7);

    // No new gust while rising; halfway up the sigmoid gives half the target.
    wind.m_Params.m_GustFrequency = 0.0f;
    const double middle = 1.0 + (riseEnd - 1.0) * 0.5;
    wind.Advance(true, middle);
    EXPECT_NEAR(wind.m_GustStrength, target * 0.5, 1e-6);
    EXPECT_NEAR(wind.m_EffectiveStrength, 0.9f, 1e-6);
    // Holding.
    wind.Advance(true, riseEnd + 0.01);
    const float held = wind.m_GustStrength;
    wind.Advance(true, (riseEnd + fallStart) * 0.5);
    EXPECT_EQ(wind.m_GustStrength, held);
    // Falling: q = 0.5 f + 0.5 sigma(f).
    const double f = 0.25;
    // With f = 0.25 the sigmoid is about 0.047, so q is about 0.149 and roughly 85% of the target
    // remains.
    wind.Advance(true, fallStart + f * (fallEnd - fallStart));
    EXPECT_NEAR(wind.m_GustStrength, target * (1.0 - (0.5 * f + 0.5 * SpeedTreeWindTestSigmoid(f))), 1e-6);
    // Past the fall's end the blend overshoots and is clamped to 0.
    wind.Advance(true, fallEnd + 2.0);
    EXPECT_EQ(wind.m_GustStrength, 0.0f);
    EXPECT_NEAR(wind.m_EffectiveStrength, 0.8f, 1e-7);
}

// Each row changes a default wind in one way and says which of the two hashes must react. The
// global hash covers a smaller set of fields, and fields named unused still count in the full
// hash.
TEST(SpeedTreeWindHashes, FollowTheirFieldsOnly)
{
    const SpeedTreeWind base;
    const uint32_t hash = base.ComputeHash();
    const uint32_t global = base.ComputeGlobalWindHash();
    const struct
    {
        const char* what;
        std::function<void(SpeedTreeWind&)> change;
        bool changesHash;
        bool changesGlobal;
    } cases[] = {
        {"global reach", [](SpeedTreeWind& w) { w.m_Params.m_GlobalReach = 49.0f; }, true, true},
        {"option 1", [](SpeedTreeWind& w) { w.m_Options[1] = true; }, true, true},
        {"frequency 0 point 9", [](SpeedTreeWind& w) { w.m_Params.m_Frequencies[0][9] = 1.0f; }, true, true},
        {"frequency 1", [](SpeedTreeWind& w) { w.m_Params.m_Frequencies[1][0] = 1.0f; }, true, false},
        {"branch 2 twitch B", [](SpeedTreeWind& w) { w.m_Params.m_Branch[1].m_TwitchB = 0.5f; }, true, false},
        {"option 2", [](SpeedTreeWind& w) { w.m_Options[2] = true; }, true, false},
        {"option 27", [](SpeedTreeWind& w) { w.m_Options[27] = true; }, true, false},
        {"leaf 2 unread float", [](SpeedTreeWind& w) { w.m_Params.m_Leaf[1].m_Unused[3] = 0.0f; }, true, false},
        {"unread setting 9", [](SpeedTreeWind& w) { w.m_Params.m_Unused[9] = 0.0f; }, true, false},
        {"gust fall scalar", [](SpeedTreeWind& w) { w.m_Params.m_GustFallScalar = 2.0f; }, true, false},
        {"anchor base z", [](SpeedTreeWind& w) { w.m_AnchorBase.z = 1.0f; }, true, false},
        {"anchor length", [](SpeedTreeWind& w) { w.m_AnchorLength = 1.0f; }, true, false},
        {"state", [](SpeedTreeWind& w) {
             // Run-time state stays out of both hashes: the strength, the gusting switch, the
             // oscillator times and whatever Advance updates.
             w.m_Strength = 0.5f;
             w.m_GustingEnabled = true;
             w.m_OscillationTimes[3] = 2.0f;
             w.Advance(true, 4.0);
         }, false, false},
    };
    for (const auto& c : cases)
    {
        SpeedTreeWind changed;
        c.change(changed);
        EXPECT_EQ(changed.ComputeHash() != hash, c.changesHash) << c.what;
        EXPECT_EQ(changed.ComputeGlobalWindHash() != global, c.changesGlobal) << c.what;
    }

    // Copying settings takes the hashed fields and no state.
    SpeedTreeWind source;
    source.m_Params.m_GlobalExponent = 3.0f;
    source.m_AnchorLength = 2.0f;
    source.m_Options[5] = true;
    source.m_Strength = 0.25f;
    source.m_LastTime = 9.0;
    SpeedTreeWind copy;
    copy.CopySettingsFrom(source);
    EXPECT_EQ(copy.ComputeHash(), source.ComputeHash());
    EXPECT_EQ(copy.m_Strength, 0.0f);
    EXPECT_EQ(copy.m_LastTime, -1.0);
}

TEST(SpeedTreeWindAssetStore, RoundTripsAndMarksDirty)
{
    InitializeGameObjectTestClasses();
    auto newAsset = [] {
        SpeedTreeWindAsset* made = static_cast<SpeedTreeWindAsset*>(
            Object::Produce(ClassID(SpeedTreeWindAsset), 0, kMemBaseObject, kCreateObjectDefault));
        made->Reset();
        return made;
    };
    SpeedTreeWindAsset* asset = newAsset();
    SpeedTreeWind& wind = asset->GetWind();
    wind.m_Params.m_Frequencies[3][7] = 0.5f;
    wind.m_Params.m_Leaf[1].m_RippleScale = 2.5f;
    wind.m_Params.m_GustFallScalar = 1.25f;
    wind.m_AnchorBase = Vector3f(1, 2, 3);
    wind.m_AnchorLength = 4.0f;
    wind.m_Options[0] = wind.m_Options[27] = true;
    // Computing the hash leaves the asset not dirty, which the IsDirty check below relies on.
    const uint32_t hash = asset->ComputeHash();
    EXPECT_EQ(hash, wind.ComputeHash());
    EXPECT_FALSE(asset->IsDirty());
    EXPECT_EQ(asset->GetGlobalWindHash(), wind.ComputeGlobalWindHash());

    const std::vector<uint8_t> bytes = WriteObject(*asset);
    // Empty name, 333 settings floats, anchor base and length, 28 option bytes.
    ASSERT_EQ(bytes.size(), 4u + 337u * 4u + 28u);
    EXPECT_EQ(bytes[bytes.size() - 28], 1);
    EXPECT_EQ(bytes[bytes.size() - 1], 1);

    SpeedTreeWindAsset* read = newAsset();
    // Hashes the still empty asset first, so the dirty flag seen after the read must come from the
    // read itself.
    read->ComputeHash();
    ASSERT_TRUE(ReadObject(*read, bytes));
    EXPECT_TRUE(read->IsDirty());
    EXPECT_EQ(read->ComputeHash(), hash);
    EXPECT_EQ(WriteObject(*read), bytes);

    std::vector<uint8_t> swapped = bytes;
    // Everything before the last 28 bytes is made of 4-byte values, so reversing each group gives
    // the other byte order. The option bytes have no order and stay as they are.
    for (size_t at = 0; at + 28 < swapped.size(); at += 4)
        std::reverse(swapped.begin() + at, swapped.begin() + at + 4);
    SpeedTreeWindAsset* big = newAsset();
    const ReadResult result = ReadStreamed<true>(
        swapped, [&](StreamedBinaryRead<true>& reader) { big->VirtualRedirectTransfer(reader); });
    EXPECT_EQ(result.end, swapped.size());
    EXPECT_EQ(big->ComputeHash(), hash);

    TypeTree tree;
    {
        // Records the field layout as a type tree, which the safe reader below uses to find its
        // way through the same bytes. The inner scope ends the proxy before the tree is used.
        ProxyTransfer proxy(tree, kNoTransferInstructionFlags, asset, (int)sizeof(SpeedTreeWindAsset));
        asset->VirtualRedirectTransfer(proxy);
    }
    EXPECT_STREQ(tree.Root().Type(), "SpeedTreeWindAsset");
    EXPECT_EQ(tree.Root().GetNode().m_Version, 1);
    SpeedTreeWindAsset* safe = newAsset();
    const SafeReadResult safeResult =
        SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) { safe->VirtualRedirectTransfer(reader); });
    EXPECT_FALSE(safeResult.outOfBounds);
    EXPECT_TRUE(safe->IsDirty());
    EXPECT_EQ(safe->ComputeHash(), hash);
    EXPECT_EQ(WriteObject(*safe), bytes);
    for (SpeedTreeWindAsset* made : {asset, read, big, safe})
        DestroySingleObject(made);
}

TEST(SpeedTreeWindInstance, StartsAtZero)
{
    const LightweightSTWindInstance instance;
    EXPECT_EQ(instance.m_LastTickTime, 0.0f);
    for (float time : instance.m_OscillationTimes)
        EXPECT_EQ(time, 0.0f);
}
}
