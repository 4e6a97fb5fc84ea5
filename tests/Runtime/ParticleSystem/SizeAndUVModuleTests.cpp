/*
 * Checks how the size, size-by-speed and UV modules turn a batch of particles into sizes or sheet
 * positions, and how their settings are clamped and serialized. Most tests build particles at a
 * chosen age, set a curve on a module, run one update over the whole batch and compare the output
 * with a value worked out by hand. Random results are recomputed from the particle's seed plus the
 * module's offset, so they depend on exact generator output. A curve has to be rebuilt after its
 * keys or scalar change and before a module reads it. The transfer tests compare field names in
 * order, then load a stored module and run its consistency check before looking at the values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "CurveTestSupport.h"
#include "Runtime/Math/Random.h"
#include "Runtime/ParticleSystem/Modules/SizeBySpeedModule.h"
#include "Runtime/ParticleSystem/Modules/SizeModule.h"
#include "Runtime/ParticleSystem/Modules/UVModule.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"

namespace
{
// n particles with the given age fraction (start lifetime 2), at rest, size 1, seeds seed0, seed0 + 1, ...
ParticleSystemParticles SizeUVParticles(size_t n, float age, uint32_t seed0 = 1)
{
    ParticleSystemParticles ps;
    ps.array_resize(n);
    for (size_t i = 0; i < n; ++i)
    {
        ps.position[i] = Vector3f::zero;
        ps.velocity[i] = Vector3f::zero;
        ps.animatedVelocity[i] = Vector3f::zero;
        ps.rotation[i] = 0;
        ps.size[i] = 1;
        ps.color[i] = ColorRGBA32(255, 255, 255, 255);
        ps.randomSeed[i] = seed0 + (uint32_t)i;
        ps.startLifetime[i] = 2;
        // The lifetime field holds the time left, not the time lived: age 0.25 gives 2 - 0.5 = 1.5
        // s left of 2.
        ps.lifetime[i] = 2 - 2 * age;
    }
    return ps;
}

MinMaxCurve SizeUVCurve(short state, FloatCurve max, FloatCurve min, float scalar = 1.0f)
{
    MinMaxCurve curve;
    curve.minMaxState = state;
    curve.scalar = scalar;
    curve.animationCurves.max = max;
    curve.animationCurves.min = min;
    // Comes last because the optimized form is made from the state, scalar and keys set above; a
    // change made after it would not be in that form.
    curve.RebuildOptimizedCurves();
    return curve;
}

// The first float of a fresh generator. The tests pass a particle's seed plus a module's offset to
// get the same blend factor the module uses.
float SizeUVFirstRandom(uint32_t seed)
{
    Rand rand(seed);
    return rand.GetFloat();
}

std::vector<std::string> SizeUVTopFields(const TypeTree& tree)
{
    std::vector<std::string> fields;
    // Node 0 is the root, so the walk starts at 1. Taking depth 1 alone leaves out nested nodes,
    // such as the fields inside a curve, and keeps the stored order.
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (it.GetNode().m_Depth == 1)
            fields.push_back(it.Name());
    }
    return fields;
}

// Runs the module on a copy of the sizes, so the particles stay unchanged and a second call starts
// from the same input.
template<class Module>
std::vector<float> SizesAfter(const Module& module, const ParticleSystemParticles& ps)
{
    std::vector<float> sizes(ps.size.begin(), ps.size.end());
    module.Update(ps, sizes.data(), 0, sizes.size());
    return sizes;
}

std::vector<float> SheetPositions(const UVModule& module, const ParticleSystemParticles& ps)
{
    // Filled with -1, which lies outside the 0 to 1 range of sheet positions, so an entry the
    // update did not write shows up as a failure.
    std::vector<float> positions(ps.array_size(), -1.0f);
    module.Update(ps, positions.data(), 0, positions.size());
    return positions;
}
}

TEST(SizeModuleTest, SeedOffsetsWrapIn32Bits)
{
    // Seed 0 makes the subtractions wrap below zero, and 0xFFFFFFFF makes the addition wrap past
    // the top. Both forms have to agree modulo 2^32.
    const uint32_t seeds[] = {0u, 1u, 0xFFFFFFFFu};
    for (uint32_t seed : seeds)
    {
        EXPECT_EQ(seed - 1926462415u, seed + SizeModule::kRandomSeedOffset);
        EXPECT_EQ(seed - 209354897u, seed + SizeBySpeedModule::kRandomSeedOffset);
        EXPECT_EQ(seed + 326370691u, seed + UVModule::kFrameSeedOffset);
        EXPECT_EQ(seed - 1353703356u, seed + UVModule::kRowSeedOffset);
    }
}

TEST(SizeModuleTest, ModeValuesAndClampAtZero)
{
    const ParticleSystemParticles ps = SizeUVParticles(3, 0.25f);
    SizeModule module;
    module.enabled = true;

    // A negative constant zeroes every size.
    module.curve = SizeUVCurve(kMMCScalar, MakeCurve({Key(0, 1)}), MakeCurve({Key(0, 0)}), -2.0f);
    for (float s : SizesAfter(module, ps))
        EXPECT_EQ(0.0f, s);

    // One linear curve 0 → 2: the max polynomial at t.
    module.curve = SizeUVCurve(kMMCCurve, MakeCurve({Key(0, 0, 2, 2), Key(1, 2, 2, 2)}), MakeCurve({Key(0, 0)}));
    // Makes sure the polynomial path is the one under test. At age 0.25 the line with slope 2
    // gives 2 × 0.25 = 0.5, multiplied by the starting size 1.
    ASSERT_TRUE(module.curve.isOptimizedCurve);
    for (float s : SizesAfter(module, ps))
        EXPECT_NEAR(0.5f, s, 1e-5f);

    // Two curves (flat 4 and flat 2): r × max + (1 − r) × min with r from the size seed.
    module.curve = SizeUVCurve(kMMCTwoCurves, MakeCurve({Key(0, 4), Key(1, 4)}), MakeCurve({Key(0, 2), Key(1, 2)}));
    const std::vector<float> sizes = SizesAfter(module, ps);
    for (size_t i = 0; i < sizes.size(); ++i)
    {
        // Each particle has its own seed, so each gets its own blend: r = 0 would give 2, r = 1
        // would give 4.
        const float r = SizeUVFirstRandom(ps.randomSeed[i] - 1926462415u);
        EXPECT_NEAR(r * 4 + (1 - r) * 2, sizes[i], 1e-5f) << i;
    }
    // The same particle keeps its value in a later frame at the same age.
    EXPECT_EQ(sizes, SizesAfter(module, ps));
}

TEST(SizeModuleTest, NoLifetimeGivesFiniteSizes)
{
    // Both the start lifetime and the time left are 0, so a plain age fraction would be 0 / 0. The
    // size has to come out as the curve's value at t = 0, which is 3, and not as NaN.
    ParticleSystemParticles ps = SizeUVParticles(1, 0.0f);
    ps.startLifetime[0] = 0;
    ps.lifetime[0] = 0;
    SizeModule module;
    module.curve = SizeUVCurve(kMMCCurve, MakeCurve({Key(0, 3, 1, 1), Key(1, 4, 1, 1)}), MakeCurve({Key(0, 0)}));
    EXPECT_NEAR(3.0f, SizesAfter(module, ps)[0], 1e-5f);
}

TEST(SizeBySpeedModuleTest, SpeedMapsIntoRange)
{
    SizeBySpeedModule module;
    module.range = Vector2f(2, 4);
    // Curve value = 1 + x, so the size tells where it was read.
    module.curve = SizeUVCurve(kMMCCurve, MakeCurve({Key(0, 1, 1, 1), Key(1, 2, 1, 1)}), MakeCurve({Key(0, 0)}));
    // The speed is the length of velocity plus animated velocity: 1, 1 + 2 = 3 and 10. Over the
    // range 2 to 4 these map to x = 0 (clamped), 0.5 and 1 (clamped), which gives sizes 1, 1.5 and
    // 2.
    ParticleSystemParticles ps = SizeUVParticles(3, 0.5f);
    ps.velocity[0] = Vector3f(1, 0, 0);
    ps.velocity[1] = Vector3f(0, 1, 0);
    ps.animatedVelocity[1] = Vector3f(0, 2, 0);
    ps.animatedVelocity[2] = Vector3f(0, 0, 10);
    const std::vector<float> sizes = SizesAfter(module, ps);
    EXPECT_NEAR(1.0f, sizes[0], 1e-5f);
    EXPECT_NEAR(1.5f, sizes[1], 1e-5f);
    EXPECT_NEAR(2.0f, sizes[2], 1e-5f);

    // An inverted range has its lower end pulled to 0.001 below the upper one, 2 - 0.001 = 1.999,
    // so the width used as a divisor is not zero.
    module.range = Vector2f(3, 2);
    module.CheckConsistency();
    EXPECT_FLOAT_EQ(1.999f, module.range.x);
    EXPECT_FLOAT_EQ(2.0f, module.range.y);
}

TEST(SizeModuleTest, TransfersRoundTripWithNamesInOrder)
{
    SizeBySpeedModule stored;
    stored.enabled = true;
    // Stored inverted on purpose: the consistency check after the load has to give the same 1.999
    // as a range set in code.
    stored.range = Vector2f(3, 2);
    stored.curve = SizeUVCurve(kMMCTwoConstants, MakeCurve({Key(0, 5)}), MakeCurve({Key(0, 1)}), 2.0f);
    TypeTree tree;
    BuildTypeTree(stored, tree);
    const std::vector<std::string> names = SizeUVTopFields(tree);
    EXPECT_EQ((std::vector<std::string>{"enabled", "curve", "range"}), names);

    for (bool swap : {false, true})
    {
        SizeBySpeedModule loaded;
        const SafeReadResult result = StoreAndSafeRead(stored, loaded, swap);
        EXPECT_FALSE(result.outOfBounds);
        loaded.CheckConsistency();
        EXPECT_TRUE(loaded.enabled);
        EXPECT_FLOAT_EQ(1.999f, loaded.range.x);
        EXPECT_EQ(kMMCTwoConstants, loaded.curve.minMaxState);
        // The maximum constant is the first key of the max curve times the scalar: 5 × 2 = 10.
        EXPECT_FLOAT_EQ(10.0f, loaded.curve.GetMaxConstant());
    }
}

TEST(UVModuleTest, ConsistencyTable)
{
    struct Case
    {
        float cycles;
        int rowIndex, tilesY, animationType, tilesX;
        float scalar;
        float wantCycles;
        int wantRow, wantTilesY, wantType, wantTilesX;
        float wantScalar;
    };
    // Cycles drop to a whole number of at least 1 (2.7 to 2, 0.5 to 1), tile counts are at least
    // 1, the row stays within 0 to tilesY - 1 (7 of 4 becomes 3), the animation type within 0 to 1
    // and the curve scalar within 0 to 1.
    const Case cases[] = {
        {2.7f, 0, 1, 0, 1, 1.0f, 2.0f, 0, 1, 0, 1, 1.0f},  {0.5f, 0, 1, 0, 1, 1.0f, 1.0f, 0, 1, 0, 1, 1.0f},
        {1.0f, 7, 4, 0, 1, 1.0f, 1.0f, 3, 4, 0, 1, 1.0f},  {1.0f, -1, 4, 0, 1, 1.0f, 1.0f, 0, 4, 0, 1, 1.0f},
        {1.0f, 0, 1, 5, 1, 1.0f, 1.0f, 0, 1, 1, 1, 1.0f},  {1.0f, 0, 0, -3, 0, 1.0f, 1.0f, 0, 1, 0, 1, 1.0f},
        {1.0f, 0, 1, 0, 1, 1.5f, 1.0f, 0, 1, 0, 1, 1.0f},  {1.0f, 0, 1, 0, 1, -0.5f, 1.0f, 0, 1, 0, 1, 0.0f},
    };
    for (const Case& c : cases)
    {
        UVModule m;
        m.cycles = c.cycles;
        m.rowIndex = c.rowIndex;
        m.tilesY = c.tilesY;
        m.tilesX = c.tilesX;
        m.animationType = c.animationType;
        m.frameOverTime = SizeUVCurve(kMMCCurve, MakeCurve({Key(0, 0, 1, 1), Key(1, 1, 1, 1)}), MakeCurve({Key(0, 0)}),
                                      c.scalar);
        m.CheckConsistency();
        SCOPED_TRACE(c.cycles);
        EXPECT_EQ(c.wantCycles, m.cycles);
        EXPECT_EQ(c.wantRow, m.rowIndex);
        EXPECT_EQ(c.wantTilesY, m.tilesY);
        EXPECT_EQ(c.wantTilesX, m.tilesX);
        EXPECT_EQ(c.wantType, m.animationType);
        EXPECT_EQ(c.wantScalar, m.frameOverTime.scalar);
        // The polynomial form carries the clamped scalar: at t = 1 the value is the scalar.
        EXPECT_NEAR(c.wantScalar, m.frameOverTime.polyCurves.max.Evaluate(1.0f), 1e-5f);
    }
}

TEST(UVModuleTest, WholeSheetPositions)
{
    UVModule m;
    // Linear 0 → 1 at age 0.3 with two cycles: frac(0.6).
    m.frameOverTime = SizeUVCurve(kMMCCurve, MakeCurve({Key(0, 0, 1, 1), Key(1, 1, 1, 1)}), MakeCurve({Key(0, 0)}));
    m.cycles = 2;
    for (float p : SheetPositions(m, SizeUVParticles(2, 0.3f)))
        EXPECT_NEAR(0.6f, p, 1e-5f);

    // A frame value of exactly 1 with one cycle wraps to 0.
    m.frameOverTime = SizeUVCurve(kMMCScalar, MakeCurve({Key(0, 1)}), MakeCurve({Key(0, 0)}), 1.0f);
    m.cycles = 1;
    EXPECT_EQ(0.0f, SheetPositions(m, SizeUVParticles(1, 0.5f))[0]);

    // Two constants: the first keys blended by the frame random value.
    m.frameOverTime = SizeUVCurve(kMMCTwoConstants, MakeCurve({Key(0, 0.75f)}), MakeCurve({Key(0, 0.25f)}));
    const ParticleSystemParticles ps = SizeUVParticles(4, 0.5f);
    const std::vector<float> positions = SheetPositions(m, ps);
    for (size_t i = 0; i < positions.size(); ++i)
    {
        // With one cycle, the blend of 0.25 and 0.75 stays below 1, so the wrap leaves it alone
        // and the expected value needs no fraction step.
        const float r = SizeUVFirstRandom(ps.randomSeed[i] + 326370691u);
        EXPECT_NEAR((1 - r) * 0.25f + r * 0.75f, positions[i], 1e-5f);
    }
}

TEST(UVModuleTest, SingleRowPositions)
{
    UVModule m;
    m.animationType = UVModule::kSingleRow;
    m.tilesX = 3;
    m.tilesY = 4;
    m.frameOverTime = SizeUVCurve(kMMCCurve, MakeCurve({Key(0, 0, 1, 1), Key(1, 1, 1, 1)}), MakeCurve({Key(0, 0)}));
    m.randomRow = false;
    // Row 2 of 4 covers 2/4 to 3/4 of the sheet. The frame value may move a position only inside
    // that band, even at age 0.99.
    m.rowIndex = 2;
    for (float age : {0.0f, 0.4f, 0.99f})
        for (float p : SheetPositions(m, SizeUVParticles(8, age)))
        {
            EXPECT_GE(p, 0.5f);
            EXPECT_LT(p, 0.75f);
        }

    // Random rows: every row is reached, and a row choice of exactly 1 stays on the last row.
    m.randomRow = true;
    std::set<int> rows;
    // 400 consecutive seeds starting at 1000 are enough to reach all four rows, and as the seeds
    // are fixed the outcome is the same on each run.
    for (float p : SheetPositions(m, SizeUVParticles(400, 0.1f, 1000)))
    {
        ASSERT_GE(p, 0.0f);
        ASSERT_LT(p, 1.0f);
        // With 4 rows, p × 4 rounded down is the row: p = 0.6 gives 2.
        rows.insert((int)std::floor(p * 4));
    }
    EXPECT_EQ(4u, rows.size());

    // Checks that this seed really draws exactly 1. Unclamped, 1 × 4 would choose row 4, one past
    // the last; the clamp keeps it on row 3, which covers 0.75 to 1.
    ASSERT_EQ(1.0f, SizeUVFirstRandom(148879u - 1353703356u));
    const float last = SheetPositions(m, SizeUVParticles(1, 0.5f, 148879u))[0];
    EXPECT_GE(last, 0.75f);
    EXPECT_LT(last, 1.0f);

    // A particle born with no lifetime reads the curve's start.
    ParticleSystemParticles none = SizeUVParticles(1, 0.0f);
    none.startLifetime[0] = 0;
    none.lifetime[0] = 0;
    m.randomRow = false;
    // The curve starts at 0, so the position is the left edge of row 2: 2 / 4 = 0.5.
    EXPECT_NEAR(0.5f, SheetPositions(m, none)[0], 1e-6f);
}

TEST(UVModuleTest, TransferFieldsAndRoundTrip)
{
    UVModule stored;
    stored.tilesX = 2;
    stored.tilesY = 5;
    stored.animationType = 1;
    // Row 9 is outside the 5 rows and 3.5 is not a whole number of cycles, so the check after the
    // load has to turn them into 4 and 3.
    stored.rowIndex = 9;
    stored.cycles = 3.5f;
    stored.randomRow = false;
    TypeTree tree;
    BuildTypeTree(stored, tree);
    const std::vector<std::string> names = SizeUVTopFields(tree);
    EXPECT_EQ((std::vector<std::string>{"enabled", "frameOverTime", "tilesX", "tilesY", "animationType", "rowIndex",
                                        "cycles", "randomRow"}),
              names);
    for (bool swap : {false, true})
    {
        UVModule loaded;
        EXPECT_FALSE(StoreAndSafeRead(stored, loaded, swap).outOfBounds);
        loaded.CheckConsistency();
        EXPECT_EQ(2, loaded.tilesX);
        EXPECT_EQ(5, loaded.tilesY);
        EXPECT_EQ(1, loaded.animationType);
        EXPECT_EQ(4, loaded.rowIndex);
        EXPECT_EQ(3.0f, loaded.cycles);
        EXPECT_FALSE(loaded.randomRow);
    }
}
