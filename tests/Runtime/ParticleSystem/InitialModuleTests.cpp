/*
 * Checks how InitialModule gives new particles their start values, applies gravity on each step,
 * rebuilds particles from an emit record, and stores and clamps its settings. Where random numbers
 * matter, a test seeds its own Rand like the module and draws from it in step, so the expected
 * values depend on the exact number and order of draws. Gravity comes from a globally registered
 * physics interface, which the tests put in place only for a scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "CurveTestSupport.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/ParticleSystem/Modules/InitialModule.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "fakes/NullPhysics.h"

namespace
{
class FixedGravityPhysics : public NullPhysics
{
public:
    explicit FixedGravityPhysics(const Vector3f& gravity) : m_Gravity(gravity) {}
    Vector3f GetGravity() override { return m_Gravity; }
    Vector3f m_Gravity;
};

// Registers a physics interface for the scope.
struct ScopedPhysics
{
    // The registered pointer refers to this object's own member, so the destructor has to clear
    // it. It clears to null and does not restore an earlier interface, so two of these must not be
    // nested, and a copy would unregister the original when destroyed.
    explicit ScopedPhysics(const Vector3f& gravity) : physics(gravity) { SetIPhysics(&physics); }
    ~ScopedPhysics() { SetIPhysics(nullptr); }
    FixedGravityPhysics physics;
};

// A constant curve; two-constant states read its first key.
FloatCurve Line(float from, float to)
{
    // The keys lie one unit of time apart, so to - from is the slope of the straight line between
    // them. Line(2, 2) has zero slopes and stays at 2.
    return MakeCurve({Key(0.0f, from, 0.0f, to - from), Key(1.0f, to, to - from, 0.0f)});
}

// Start values spread by the particle's random number r: lifetime 1 + r, size 2r, rotation 3r.
InitialModule RandomStartModule()
{
    InitialModule module;
    // With two constants the value is min + (max - min) * r. For r = 0.25 the lifetime is 1.25,
    // the size 0.5 and the rotation 0.75.
    module.startLifetime.minMaxState = kMMCTwoConstants;
    module.startLifetime.animationCurves.min = Line(1, 1);
    module.startLifetime.animationCurves.max = Line(2, 2);
    module.startSize.minMaxState = kMMCTwoConstants;
    module.startSize.animationCurves.min = Line(0, 0);
    module.startSize.animationCurves.max = Line(2, 2);
    module.startRotation.minMaxState = kMMCTwoConstants;
    module.startRotation.animationCurves.min = Line(0, 0);
    module.startRotation.animationCurves.max = Line(3, 3);
    // The keys were assigned directly, so the optimized forms are rebuilt from them before the
    // module is used.
    for (MinMaxCurve* curve : {&module.startLifetime, &module.startSize, &module.startRotation})
        curve->RebuildOptimizedCurves();
    module.startColor.minMaxState = kMMGRandomBetweenTwoColors;
    module.startColor.minColor = ColorRGBA32(0, 0, 0, 255);
    module.startColor.maxColor = ColorRGBA32(255, 255, 255, 255);
    return module;
}

// Appends count particles and starts only those: the old array size is passed as the first index,
// so particles already present keep their values.
void StartParticles(InitialModule& module, const ParticleSystemReadOnlyState& ro, const ParticleSystemState& state,
                    ParticleSystemParticles& particles, size_t count, const Matrix4x4f& emission, float t = 0)
{
    const size_t old = particles.array_size();
    particles.array_resize(old + count);
    module.Start(ro, state, particles, emission, old, t);
}

TEST(InitialModule, DefaultsAndStoredLayoutAlwaysEnabled)
{
    InitialModule module;
    EXPECT_TRUE(module.enabled);
    EXPECT_EQ(0.0f, module.gravityModifier);
    EXPECT_EQ(0.0f, module.inheritVelocity);
    EXPECT_EQ(1000, module.maxNumParticles);
    EXPECT_EQ(1.0f, module.startLifetime.Evaluate(0.5f, 0.5f));
    EXPECT_EQ(1.0f, module.startRotation.Evaluate(0.5f, 0.5f));
    EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), module.startColor.Evaluate(0.5f, 7));

    // Node 0 is the root, and depth 1 keeps only its direct children, so the inner fields of the
    // curves and the gradient stay out of the list. The comparison fixes names, types and order
    // together.
    TypeTree tree;
    BuildTypeTree(module, tree);
    std::vector<std::string> fields;
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (it.GetNode().m_Depth == 1)
            fields.push_back(std::string(it.Name()) + ":" + it.Type());
    }
    const std::vector<std::string> expected = {
        "enabled:bool",           "startLifetime:MinMaxCurve", "startSpeed:MinMaxCurve",
        "startColor:MinMaxGradient", "startSize:MinMaxCurve",   "startRotation:MinMaxCurve",
        "gravityModifier:float",  "inheritVelocity:float",     "maxNumParticles:int"};
    EXPECT_EQ(expected, fields);

    // The first stored byte is the enabled flag, and it is written as 1 even though the module was
    // switched off here.
    module.enabled = false;
    module.maxNumParticles = 12;
    const std::vector<uint8_t> bytes = WriteToBytes(module);
    EXPECT_EQ(1, bytes[0]);
    InitialModule read;
    // Set away from the default of 1000 so that the 12 checked below can only have come from the
    // stream.
    read.maxNumParticles = 0;
    ReadFromBytes<false>(bytes, read);
    EXPECT_EQ(12, read.maxNumParticles);
    EXPECT_TRUE(read.enabled);
}

TEST(InitialModule, CheckConsistencyTable)
{
    struct Case
    {
        float lifetime, size;
        int maxParticles;
        float expectedLifetime, expectedSize;
        int expectedMax;
    };
    // Inputs come first, then the expected results. Lifetime is capped at 100000 but has no lower
    // limit here, so -3 stays; size and particle count are raised to 0 when negative, as -1 and -5
    // are in the second row.
    const Case cases[] = {
        {0.01f, 1, 10, 0.01f, 1, 10},       {2e5f, -1, -5, 100000.0f, 0, 0},
        {0.05f, 0.5f, 0, 0.05f, 0.5f, 0},   {-3, 2, 1, -3, 2, 1},
    };
    for (const Case& c : cases)
    {
        InitialModule module;
        module.startLifetime.scalar = c.lifetime;
        module.startSize.scalar = c.size;
        module.maxNumParticles = c.maxParticles;
        module.CheckConsistency();
        EXPECT_EQ(c.expectedLifetime, module.startLifetime.scalar) << c.lifetime;
        EXPECT_EQ(c.expectedSize, module.startSize.scalar) << c.size;
        EXPECT_EQ(c.expectedMax, module.maxNumParticles) << c.maxParticles;
        // The optimized forms follow the new scalars.
        EXPECT_EQ(c.expectedLifetime, module.startLifetime.Evaluate(0.3f, 0.5f)) << c.lifetime;
    }
}

TEST(InitialModule, StartDrawsOneValueForStartValuesAndASecondForTheSeed)
{
    ParticleSystemReadOnlyState ro;
    ro.randomSeed = 1234;
    ParticleSystemState state;
    InitialModule module = RandomStartModule();
    module.ResetSeed(ro);

    ParticleSystemParticles particles;
    // The optional arrays are enabled before particles are added, because the loop below reads
    // rotationalSpeed, axisOfRotation and both emitAccumulator arrays for each particle.
    particles.SetUsesRotationalSpeed();
    particles.SetUsesAxisOfRotation();
    particles.SetUsesEmitAccumulator(2);
    // The matrix has unit scale, so its z axis has length 1 and the default start speed gives
    // velocities of length 1. The rotation turns that axis away from world z, so a velocity that
    // ignored the matrix would show.
    Matrix4x4f emission;
    emission.SetTRS(Vector3f(4, 5, 6), EulerToQuaternion(Vector3f(0.3f, 1.2f, -0.4f)), Vector3f::one);
    StartParticles(module, ro, state, particles, 6, emission);

    Rand reference(1234);
    for (size_t i = 0; i < 6; ++i)
    {
        // This one draw yields lifetime, size, rotation and colour alike. The second draw,
        // compared with randomSeed below, must stay after it in each pass, or all later particles
        // are compared with the wrong numbers.
        const uint32_t draw = reference.Get();
        const float r = Rand::GetFloatFromInt(draw);
        // Bits 15 to 22 of the draw form a blend fraction from 0 to 255. The division by 256
        // rounds down: 128 gives grey 127, and 255 gives 254, so full white is not reached.
        const uint32_t f = (draw >> 15) & 0xFF;
        const uint8_t grey = (uint8_t)(f * 255 / 256);
        EXPECT_EQ(ColorRGBA32(grey, grey, grey, 255), particles.color[i]) << i;
        EXPECT_NEAR(1 + r, particles.lifetime[i], 1e-5) << i;
        EXPECT_EQ(particles.lifetime[i], particles.startLifetime[i]) << i;
        EXPECT_NEAR(2 * r, particles.size[i], 1e-5) << i;
        EXPECT_NEAR(3 * r, particles.rotation[i], 1e-5) << i;
        EXPECT_EQ(reference.Get(), particles.randomSeed[i]) << i;
        EXPECT_EQ(Vector3f(4, 5, 6), particles.position[i]) << i;
        EXPECT_TRUE(CompareApproximately(emission.GetAxisZ(), particles.velocity[i])) << i;
        EXPECT_NEAR(1.0f, Magnitude(particles.velocity[i]), 1e-5) << i;
        EXPECT_EQ(Vector3f::zero, particles.animatedVelocity[i]) << i;
        EXPECT_EQ(0.0f, particles.rotationalSpeed[i]) << i;
        EXPECT_EQ(Vector3f::zAxis, particles.axisOfRotation[i]) << i;
        EXPECT_EQ(0.0f, particles.emitAccumulator[0][i]) << i;
        EXPECT_EQ(0.0f, particles.emitAccumulator[1][i]) << i;
    }

    // A reseed with the fixed seed repeats the values; starting from fromIndex leaves earlier particles alone.
    module.ResetSeed(ro);
    ParticleSystemParticles again;
    StartParticles(module, ro, state, again, 6, emission);
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(particles.color[i], again.color[i]);
        EXPECT_EQ(particles.randomSeed[i], again.randomSeed[i]);
    }
    const uint32_t firstSeed = again.randomSeed[0];
    // The two new particles land at indices 6 and 7, so the seed at index 0 must be unchanged and
    // the size must be 8.
    StartParticles(module, ro, state, again, 2, emission);
    EXPECT_EQ(firstSeed, again.randomSeed[0]);
    EXPECT_EQ(8u, again.array_size());
}

TEST(InitialModule, EqualFractionsGiveEqualColoursAndZeroLifetimeIsFloored)
{
    ParticleSystemReadOnlyState ro;
    ParticleSystemState state;
    InitialModule module;
    module.startColor.minMaxState = kMMGRandomBetweenTwoColors;
    module.startColor.minColor = ColorRGBA32(10, 200, 30, 0);
    module.startColor.maxColor = ColorRGBA32(250, 0, 90, 255);
    // CheckConsistency is not called, so these values reach Start as they are. Start itself lifts
    // the lifetime to 0.00001 and the size to 0.
    module.startLifetime.scalar = 0.0f;
    module.startSize.scalar = -2.0f;
    // Seeded directly because ResetSeed with a default state would take its seed from the global
    // counter, and the reference below could not follow it.
    module.GetRandom().SetSeed(99);

    ParticleSystemParticles particles;
    StartParticles(module, ro, state, particles, 200, Matrix4x4f::identity);
    Rand reference(99);
    // Indexed by the 8-bit fraction. It remembers the colour last seen for a fraction, so that a
    // later particle with the same fraction can be compared with it.
    std::vector<ColorRGBA32> byFraction(256);
    std::vector<bool> seen(256, false);
    for (size_t i = 0; i < 200; ++i)
    {
        const uint32_t f = (reference.Get() >> 15) & 0xFF;
        // Drops the draw that became the particle's own seed, which keeps the reference in step
        // with the module.
        reference.Get();
        EXPECT_EQ(Lerp8x4(module.startColor.minColor, module.startColor.maxColor, f), particles.color[i]);
        if (seen[f])
        {
            EXPECT_EQ(byFraction[f], particles.color[i]);
        }
        seen[f] = true;
        byFraction[f] = particles.color[i];
        EXPECT_EQ(0.00001f, particles.lifetime[i]);
        EXPECT_EQ(0.0f, particles.size[i]);
    }
}

TEST(InitialModule, UpdateAppliesGravityAboveTheThresholdAndResetsThisStepsValues)
{
    ParticleSystemReadOnlyState ro;
    ro.moveWithTransform = false;
    ParticleSystemState state;
    InitialModule module;
    ParticleSystemParticles particles;
    particles.SetUsesRotationalSpeed();
    StartParticles(module, ro, state, particles, 3, Matrix4x4f::identity);
    // Puts the same nonzero values back before each case, so that the reset to zero in Update is
    // visible and no velocity carries over from the case before.
    auto dirty = [&particles]() {
        for (size_t i = 0; i < 3; ++i)
        {
            particles.velocity[i] = Vector3f(1, 2, 3);
            particles.animatedVelocity[i] = Vector3f(5, 5, 5);
            particles.rotationalSpeed[i] = 7;
        }
    };

    struct Case
    {
        const char* name;
        bool physics;
        float modifier, dt;
        Vector3f expected;
    };
    // The velocity change is gravity times modifier times dt: -10 * 1 * 0.5 = -5 for half a
    // second. The last two rows would change it by 0.00005, which is ignored, and by 0.0003, which
    // is applied, so the threshold lies between them.
    const Case cases[] = {
        {"no physics", false, 1, 0.5f, Vector3f(1, 2, 3)},
        {"modifier 0", true, 0, 0.5f, Vector3f(1, 2, 3)},
        {"half a second", true, 1, 0.5f, Vector3f(1, 2 - 5, 3)},
        {"step below the threshold", true, 1, 0.000005f, Vector3f(1, 2, 3)},
        {"step just above", true, 1, 0.00003f, Vector3f(1, 2 - 0.0003f, 3)},
    };
    for (const Case& c : cases)
    {
        dirty();
        module.gravityModifier = c.modifier;
        {
            // Held by pointer so that physics is registered only for the cases that ask for it. It
            // is destroyed at the end of this inner block, after Update, so the next case starts
            // with none registered.
            std::unique_ptr<ScopedPhysics> physics;
            if (c.physics)
                physics.reset(new ScopedPhysics(Vector3f(0, -10, 0)));
            if (!c.physics)
            {
                EXPECT_EQ(Vector3f::zero, module.GetGravity(ro, state)) << c.name;
            }
            // The range is half open: particles 1 and 2 are updated, and particle 0 must keep the
            // values set by dirty.
            module.Update(ro, state, particles, 1, 3, c.dt);
        }
        // Particle 0 is outside the range.
        EXPECT_EQ(Vector3f(1, 2, 3), particles.velocity[0]) << c.name;
        EXPECT_EQ(Vector3f(5, 5, 5), particles.animatedVelocity[0]) << c.name;
        EXPECT_EQ(7.0f, particles.rotationalSpeed[0]) << c.name;
        for (size_t i = 1; i < 3; ++i)
        {
            EXPECT_TRUE(CompareApproximately(c.expected, particles.velocity[i], 1e-6f)) << c.name;
            EXPECT_EQ(Vector3f::zero, particles.animatedVelocity[i]) << c.name;
            EXPECT_EQ(0.0f, particles.rotationalSpeed[i]) << c.name;
        }
    }
}

TEST(InitialModule, LocalSpaceTurnsWorldGravityIntoTheEmittersAxes)
{
    ScopedPhysics physics(Vector3f(0, -9.81f, 0));
    ParticleSystemReadOnlyState ro;
    ParticleSystemState state;
    // A quarter turn about x makes the emitter's z axis vertical, so world gravity falls wholly on
    // local z. The translation must have no effect, since gravity is a direction. The sign
    // expected below is read from the matrix, not assumed.
    state.localToWorld.SetTR(Vector3f(3, 4, 5), EulerToQuaternion(Vector3f(1.5707964f, 0, 0)));
    InitialModule module;
    module.gravityModifier = 1.0f;
    // Gravity acts along the emitter's axis that points down in the world.
    const Vector3f down = state.localToWorld.GetAxisZ().y < 0 ? Vector3f(0, 0, 9.81f) : Vector3f(0, 0, -9.81f);
    const Vector3f local = module.GetGravity(ro, state);
    EXPECT_TRUE(CompareApproximately(down, local, 1e-4f));
    EXPECT_TRUE(CompareApproximately(Vector3f(0, -9.81f, 0), state.localToWorld.MultiplyVector3(local), 1e-4f));
    // Particles that do not move with the transform are simulated in world space, so gravity comes
    // back unrotated, scaled only by the modifier: 0.5 gives -4.905.
    ro.moveWithTransform = false;
    EXPECT_EQ(Vector3f(0, -9.81f, 0), module.GetGravity(ro, state));
    module.gravityModifier = 0.5f;
    EXPECT_EQ(Vector3f(0, -9.81f * 0.5f, 0), module.GetGravity(ro, state));
}

TEST(InitialModule, GenerateProceduralKeepsTheLivingParticlesOfARecord)
{
    ParticleSystemReadOnlyState ro;
    ro.lengthInSec = 2.0f;
    ro.randomSeed = 5;
    ParticleSystemState state;
    InitialModule module;
    module.startLifetime.minMaxState = kMMCTwoConstants;
    module.startLifetime.animationCurves.min = Line(1, 1);
    module.startLifetime.animationCurves.max = Line(3, 3);
    module.startLifetime.RebuildOptimizedCurves();
    module.ResetSeed(ro);

    // Of the 12 particles, the first 8 were emitted continuously and the last 4 as a burst.
    // Continuous particle k has aged a further (k + 0.5) * 0.25 beyond aliveTime, which is 0.125
    // for k = 0 and 1.875 for k = 7.
    ParticleSystemEmitReplay replay = {};
    replay.time = 1.0f;
    replay.aliveTime = 1.5f;
    replay.emissionOffset = 0.5f;
    replay.emissionGap = 0.25f;
    replay.particlesToEmit = 12;
    replay.numContinuous = 8;

    ParticleSystemParticles particles;
    module.GenerateProcedural(ro, state, particles, replay);

    // The same draws by hand: one per particle, a second only for those still alive.
    Rand reference(5);
    size_t alive = 0;
    for (uint32_t k = 0; k < 12; ++k)
    {
        const float r = Rand::GetFloatFromInt(reference.Get());
        const float L = 1 + 2 * r;
        const float offset = k < 8 ? (k + 0.5f) * 0.25f : 0.0f;
        // For k = 3 the extra age is 0.875, so the particle survives only with a lifetime of at
        // least 2.375, that is r of at least 0.6875.
        const float remaining = L - 1.5f - offset;
        if (remaining < 0)
            continue;
        // Survivors are packed without gaps, so they are indexed by alive and not by k. The
        // assertion stops the test before it reads past the end.
        ASSERT_LT(alive, particles.array_size());
        EXPECT_NEAR(remaining, particles.lifetime[alive], 1e-5) << k;
        EXPECT_NEAR(L, particles.startLifetime[alive], 1e-5) << k;
        EXPECT_EQ(reference.Get(), particles.randomSeed[alive]) << k;
        ++alive;
    }
    EXPECT_EQ(alive, particles.array_size());
    EXPECT_GT(alive, 0u);
    // Particles 6 and 7 would need lifetimes of 3.125 and 3.375, above the maximum of 3, so they
    // die whatever is drawn.
    EXPECT_LT(alive, 12u);

    // A lifetime of 0 counts as 0: only particles born at the record's end, not yet aged, survive.
    InitialModule zero;
    zero.startLifetime.scalar = 0.0f;
    // With no time passed, the continuous particles are still at least 0.125 old and drop out,
    // while the burst has exactly 0 left, which counts as alive. The floor of 0.00001 seen in
    // Start is not applied here.
    replay.aliveTime = 0.0f;
    ParticleSystemParticles born;
    zero.GenerateProcedural(ro, state, born, replay);
    EXPECT_EQ(4u, born.array_size()); // the burst particles
    for (size_t i = 0; i < born.array_size(); ++i)
    {
        EXPECT_EQ(0.0f, born.lifetime[i]);
        EXPECT_EQ(0.0f, born.startLifetime[i]);
    }
}

TEST(InitialModule, ZeroSeedReseedsFromTheGlobalCounter)
{
    ParticleSystemReadOnlyState ro;
    InitialModule a, b;
    a.ResetSeed(ro);
    // The counter rises by one per call, so the seed that a took is next - 1. Nothing else may
    // draw a global seed between the two calls.
    const uint32_t next = GetGlobalRandomSeed();
    b.GetRandom().SetSeed(next - 1);
    EXPECT_EQ(b.GetRandom().Get(), a.GetRandom().Get());
}
}
