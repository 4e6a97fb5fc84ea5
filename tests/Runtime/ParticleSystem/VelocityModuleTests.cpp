/*
 * Checks that a velocity module adds its x, y and z curves to each particle's animated velocity,
 * converting between local and world axes when simulation and curve space differ. The helpers
 * build particles, curves and a rotated transform with values simple enough to work out by hand.
 * Each test sets the curves, runs the per-frame or procedural update over the particles, and
 * compares the arrays. The per-frame update accumulates, so a test needs fresh particles wherever
 * it expects the result of a single pass. The last test covers the serialized field layout and a
 * store and reload.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "CurveTestSupport.h"
#include "Runtime/Math/Random.h"
#include "Runtime/ParticleSystem/Modules/VelocityModule.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"

namespace
{
ParticleSystemParticles VelocityTestParticles(size_t n, float startLifetime, float age)
{
    ParticleSystemParticles ps;
    ps.array_resize(n);
    for (size_t i = 0; i < n; ++i)
    {
        ps.position[i] = Vector3f::zero;
        ps.velocity[i] = Vector3f::zero;
        ps.animatedVelocity[i] = Vector3f(0, 0, 0.5f);
        ps.rotation[i] = 0;
        ps.size[i] = 1;
        ps.color[i] = ColorRGBA32(255, 255, 255, 255);
        ps.randomSeed[i] = (uint32_t)i * 7919u + 3u;
        ps.startLifetime[i] = startLifetime;
        ps.lifetime[i] = startLifetime * (1 - age);
    }
    return ps;
}

// The max curve comes before the min, and both have the same type, so swapped arguments would
// still compile.
MinMaxCurve VelocityTestCurve(short state, FloatCurve max, FloatCurve min, float scalar)
{
    MinMaxCurve curve;
    curve.minMaxState = state;
    curve.scalar = scalar;
    curve.animationCurves.max = max;
    curve.animationCurves.min = min;
    // Rebuilding comes last so that it works from the keys, state and scalar just assigned.
    curve.RebuildOptimizedCurves();
    return curve;
}

MinMaxCurve VelocityConstant(float value)
{
    return VelocityTestCurve(kMMCScalar, MakeCurve({Key(0, 1), Key(1, 1)}), MakeCurve({Key(0, 0), Key(1, 0)}), value);
}

// 90 degrees about z, moved by (5, 0, 0): local x points along world y.
Matrix4x4f VelocityTestRotation()
{
    Matrix4x4f m = Matrix4x4f::identity;
    m.Get(0, 0) = 0;
    m.Get(1, 0) = 1;
    m.Get(0, 1) = -1;
    m.Get(1, 1) = 0;
    m.Get(0, 3) = 5;
    return m;
}

// Compares per component with a tolerance, since rotation and curve evaluation round.
void ExpectVelocityNear(const Vector3f& want, const Vector3f& got)
{
    EXPECT_NEAR(want.x, got.x, 1e-5f);
    EXPECT_NEAR(want.y, got.y, 1e-5f);
    EXPECT_NEAR(want.z, got.z, 1e-5f);
}
}

TEST(VelocityModuleTest, SpaceConversionPerPass)
{
    struct Case
    {
        bool moveWithTransform, inWorldSpace;
        Vector3f perPass;
    };
    const Case cases[] = {
        {false, false, Vector3f(0, 1, 0)},  // world simulation, local curves: the transform's x in world axes
        {true, true, Vector3f(0, -1, 0)},   // local simulation, world curves: the inverse rotation
        {true, false, Vector3f(1, 0, 0)},
        {false, true, Vector3f(1, 0, 0)},
    };
    for (const Case& c : cases)
    {
        ParticleSystemReadOnlyState ro;
        ro.moveWithTransform = c.moveWithTransform;
        ParticleSystemState state;
        // The translation of 5 must not leak into a velocity: treated as a point, local x would
        // give (5, 1, 0) instead of (0, 1, 0).
        state.localToWorld = VelocityTestRotation();
        VelocityModule module;
        module.x = VelocityConstant(1);
        module.y = VelocityConstant(0);
        module.z = VelocityConstant(0);
        module.inWorldSpace = c.inWorldSpace;
        ParticleSystemParticles ps = VelocityTestParticles(2, 2, 0.5f);
        module.Update(ro, state, ps, 0, 2);
        // The second pass covers index 0 alone, as the end index is exclusive. In the first case
        // particle 0 ends at (0, 2, 0.5) and particle 1 at (0, 1, 0.5), which shows both the
        // accumulation and the range limit.
        module.Update(ro, state, ps, 0, 1);
        ExpectVelocityNear(c.perPass * 2 + Vector3f(0, 0, 0.5f), ps.animatedVelocity[0]);
        ExpectVelocityNear(c.perPass + Vector3f(0, 0, 0.5f), ps.animatedVelocity[1]);
        ExpectVelocityNear(Vector3f::zero, ps.velocity[0]);
    }
}

TEST(VelocityModuleTest, MixedStatesTakeTheMaxCurveAlone)
{
    ParticleSystemReadOnlyState ro;
    ro.moveWithTransform = true;
    ParticleSystemState state;
    VelocityModule module;
    // x: two flat curves 4 and 2; y and z one curve each. All optimized, so mode 1 reads x's max curve only.
    module.x = VelocityTestCurve(kMMCTwoCurves, MakeCurve({Key(0, 4), Key(1, 4)}), MakeCurve({Key(0, 2), Key(1, 2)}), 1);
    module.y = VelocityTestCurve(kMMCCurve, MakeCurve({Key(0, 0, 1, 1), Key(1, 1, 1, 1)}), MakeCurve({Key(0, 0)}), 1);
    module.z = VelocityTestCurve(kMMCCurve, MakeCurve({Key(0, 3), Key(1, 3)}), MakeCurve({Key(0, 0)}), 1);
    // Stops the test here if a curve is not optimized, because the expected values below depend on
    // that path.
    ASSERT_TRUE(module.x.isOptimizedCurve && module.y.isOptimizedCurve && module.z.isOptimizedCurve);
    // At a quarter of the lifetime the y line from 0 to 1 gives 0.25, and z gives 3 plus the
    // preset 0.5.
    ParticleSystemParticles ps = VelocityTestParticles(3, 2, 0.25f);
    module.Update(ro, state, ps, 0, 3);
    for (size_t i = 0; i < 3; ++i)
        ExpectVelocityNear(Vector3f(4, 0.25f, 3.5f), ps.animatedVelocity[i]);

    // All in two-curve states: each axis blends by its own random value (outputs 1 to 3 of the velocity seed).
    module.y = module.x;
    module.z = module.x;
    // Fresh particles drop the velocity added by the first update, which would otherwise be
    // counted twice.
    ps = VelocityTestParticles(3, 2, 0.25f);
    module.Update(ro, state, ps, 0, 3);
    for (size_t i = 0; i < 3; ++i)
    {
        // The unsigned subtraction wraps for small seeds, which is well defined. The draws must
        // stay in x, y, z order, as each axis takes the next output of the same generator; a draw
        // r gives 2 + 2 * r, between min 2 and max 4.
        Rand rand(ps.randomSeed[i] - 520366028u);
        const float rx = rand.GetFloat(), ry = rand.GetFloat(), rz = rand.GetFloat();
        ExpectVelocityNear(Vector3f(2 + 2 * rx, 2 + 2 * ry, 2 + 2 * rz + 0.5f), ps.animatedVelocity[i]);
    }
}

TEST(VelocityModuleTest, ProceduralPositionsAndBounds)
{
    ParticleSystemReadOnlyState ro;
    ro.moveWithTransform = true;
    ParticleSystemState state;
    VelocityModule module;
    module.x = VelocityConstant(2);
    module.y = VelocityConstant(0);
    module.z = VelocityConstant(0);
    ParticleSystemParticles ps = VelocityTestParticles(1, 4, 0.5f);
    // Half of a lifetime of 4 is 2 seconds, so a speed of 2 puts the particle at x = 4. The preset
    // 0.5 stays in the animated velocity but does not move the position.
    module.UpdateProcedural(ro, state, ps);
    ExpectVelocityNear(Vector3f(4, 0, 0), ps.position[0]);
    ExpectVelocityNear(Vector3f(2, 0, 0.5f), ps.animatedVelocity[0]);

    // A particle born with no lifetime stays finite.
    ParticleSystemParticles none = VelocityTestParticles(1, 0, 0);
    // With both lifetimes zero, a plain age division would be 0 / 0 and spread NaN into the
    // position.
    module.UpdateProcedural(ro, state, none);
    EXPECT_TRUE(std::isfinite(none.position[0].x));
    EXPECT_TRUE(std::isfinite(none.animatedVelocity[0].x));

    module.y = VelocityConstant(-1);
    MinMaxAABB bounds;
    // Over a lifetime of 3 the speeds 2 and -1 reach x = 6 and y = -3, and the box also holds the
    // starting point at zero. With local curves the matrix leaves no trace in the result.
    module.CalculateProceduralBounds(bounds, VelocityTestRotation(), 3);
    ExpectVelocityNear(Vector3f(0, -3, 0), bounds.GetMin());
    ExpectVelocityNear(Vector3f(6, 0, 0), bounds.GetMax());

    // In world space: the box through the inverse rotation, without its translation.
    module.inWorldSpace = true;
    // The inverse rotation maps (x, y) to (y, -x), so x takes the old y range of -3 to 0 and y
    // becomes -6 to 0.
    module.CalculateProceduralBounds(bounds, VelocityTestRotation(), 3);
    ExpectVelocityNear(Vector3f(-3, -6, 0), bounds.GetMin());
    ExpectVelocityNear(Vector3f(0, 0, 0), bounds.GetMax());
}

TEST(VelocityModuleTest, TransferFieldsAndRoundTrip)
{
    VelocityModule stored;
    stored.enabled = true;
    stored.inWorldSpace = true;
    stored.y = VelocityConstant(3);
    TypeTree tree;
    BuildTypeTree(stored, tree);
    std::vector<std::string> fields;
    // Starts at 1 to skip the root node; the depth check then keeps direct fields and drops the
    // curves' nested ones. The comparison below is order-sensitive, so reordering the transferred
    // fields fails it.
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (it.GetNode().m_Depth == 1)
            fields.push_back(std::string(it.Name()) + ":" + it.Type());
    }
    EXPECT_EQ((std::vector<std::string>{"enabled:bool", "x:MinMaxCurve", "y:MinMaxCurve", "z:MinMaxCurve",
                                        "inWorldSpace:bool"}),
              fields);
    for (bool swap : {false, true})
    {
        // A new target per pass keeps values loaded in the first round from satisfying the second.
        VelocityModule loaded;
        EXPECT_FALSE(StoreAndSafeRead(stored, loaded, swap).outOfBounds);
        EXPECT_TRUE(loaded.enabled);
        EXPECT_TRUE(loaded.inWorldSpace);
        EXPECT_EQ(3.0f, loaded.y.scalar);
        EXPECT_EQ(kMMCScalar, loaded.y.minMaxState);
    }
}
