// The legacy particle emitter and the ellipsoid emitter in a started player: emission rules, emitter motion, the
// ellipsoid's points and draws, the frame step, the walk over the active emitters, the module's registration and
// the stored form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "PlayerTestSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/ParticlesLegacy/ParticleAnimator.h"
#include "Runtime/ParticlesLegacy/ParticleEmitter.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/ModuleManager.h"
#include "Runtime/Utilities/TestProbe.h"

// Runs the emitters in two ways: by calling TimedEmit, SetupParticle or CalcOffsets directly with
// a chosen delta, or by running PlayerLoop, which walks the list of active emitters. Direct calls
// age nothing, so counts and energies can be worked out by hand; whole frames show how emission,
// ageing and the list act together. Settings are written straight into an emitter's fields after
// it is created. Random numbers come from two global generators, one for the rate and one for the
// ellipsoid, which the tests re-seed and compare with a fresh generator advanced by hand.
// WalkProbeEmitter lets a test run code in the middle of a walk through one static action, which
// must be set before the frame starts.
void InitializeModule_ParticlesLegacy(void*);
void RegisterModuleICalls_ParticlesLegacy();
void CleanupModule_ParticlesLegacy();

namespace
{
// An emitter whose set-up runs a test's action (after placing its particles at the origin).
class WalkProbeEmitter : public ParticleEmitter
{
    REGISTER_DERIVED_CLASS_WITH_ID(WalkProbeEmitter, ParticleEmitter, 296)
public:
    WalkProbeEmitter(MemLabelId label, ObjectCreationMode mode) : ParticleEmitter(label, mode) {}
    // Called from inside an emission, so the action runs while the walk over the active emitters
    // stands at this emitter. It runs only if the frame yields at least one particle; that is why
    // the tests give the probe a rate of 600, which is 10 in a frame of 1/60 s.
    void SetupParticles(ParticleArray& particles, const Vector3f&, const Matrix3x3f&, int firstIndex) override
    {
        // Only the particles from firstIndex on are new; those before it belong to earlier
        // emissions and must keep their values.
        for (size_t i = (size_t)firstIndex; i < particles.size(); ++i)
            particles[i].size = 1.0f;
        // Taken out first: the action may set the next one.
        std::function<void()> action = std::move(s_OnSetup);
        // A moved-from std::function is valid but its content is unspecified, so it is emptied
        // explicitly. Without this the next emission could find the old action still set and run
        // it a second time.
        s_OnSetup = nullptr;
        if (action)
            action();
    }
    // Static, so it is shared by all probes and used up by the first one that emits. The actions
    // capture a test's locals by reference and must not outlive them.
    static std::function<void()> s_OnSetup;
};
std::function<void()> WalkProbeEmitter::s_OnSetup;
}

// Stands outside the unnamed namespace and pairs with the registration macro in the class. The
// three null pointers mean that the probe brings no class hooks of its own.
IMPLEMENT_CLASS_FULL(WalkProbeEmitter, WalkProbeEmitter, false, nullptr, nullptr, nullptr)

namespace
{
// Handed to the fixture as a plain function pointer; it makes the probe known by name, so that
// CreateGameObject can be asked for "WalkProbeEmitter".
void RegisterLegacyEmitterTestClasses()
{
    RegisterClass_WalkProbeEmitter();
}

class LegacyEmitterTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        // Assigned before the base set-up and the player's start, so that the hook is in place by
        // the time classes are registered.
        s_RegisterTestClasses = &RegisterLegacyEmitterTestClasses;
        PlayerFixture::SetUp();
        StartPlayerOrFail();
        // The fixed frame length behind the expected counts: a rate of 600 gives 600 / 60 = 10
        // particles per frame, and 150 gives 2.5, so 2 in the first frame with half a particle
        // carried over.
        SetTestFrameSeconds(1.0 / 60.0);
        // Two frames pass before a test's own code starts, so no test begins on the player's first
        // frame.
        PlayerLoop(false, true, nullptr);
        PlayerLoop(false, true, nullptr);
    }
    void TearDown() override
    {
        // Cleared before the player goes down: an action left over from a failed test would refer
        // to locals that no longer exist, and an emitter updated later could still call it.
        WalkProbeEmitter::s_OnSetup = nullptr;
        testprobe::TraceEnabled() = false;
        PlayerFixture::TearDown();
    }

    // An active object with a transform and an ellipsoid emitter that places particles exactly: a point emitter
    // with no velocity of its own.
    static EllipsoidParticleEmitter& MakeEmitter(const char* name, const char* extra = nullptr)
    {
        // The component names form a list that ends with nullptr. No setting is changed here, so
        // the tests start from the emitter's defaults and depend on them: "Continuous" needs a
        // rate of 50 and a maximum energy of 3, and "Volume" needs radii of 1 with an emitter
        // range of 0. The returned emitter belongs to its object and dies with it.
        Korva::GameObject& object = extra != nullptr
                                        ? CreateGameObject(name, "Transform", "EllipsoidParticleEmitter", extra, nullptr)
                                        : CreateGameObject(name, "Transform", "EllipsoidParticleEmitter", nullptr);
        return *object.QueryComponent<EllipsoidParticleEmitter>();
    }

    // The time manager's delta, not the one passed to TimedEmit. New particles get this one added
    // to their energy, so after TimedEmit(0.016f) the expected energy still uses the player's
    // frame length.
    static float FrameDelta() { return GetTimeManager().GetDeltaTime(); }
};

// Gives the state a generator has after a known number of draws. Comparing it with a global
// generator counts the draws made since the last re-seed: after two draws from seed 5 the global
// state must equal Advanced(5, 2).
Rand Advanced(uint32_t seed, int draws)
{
    Rand rand(seed);
    for (int i = 0; i < draws; ++i)
        rand.Get();
    return rand;
}

// Compares all four words of the state, so equality means that the whole sequence from here on is
// the same, not just the next number.
bool SameState(const Rand& a, const Rand& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

TEST_F(LegacyEmitterTest, TimedEmissionFollowsTheRateCapacityAndBurstRules)
{
    // Continuous 50 per second at 0.016 s: 0 then 1, carrying 0.8 then 0.6.
    {
        EllipsoidParticleEmitter& e = MakeEmitter("Continuous");
        // The delta is passed in by hand and no frame runs, so the counts below depend on the rate
        // and the carried fraction alone.
        e.TimedEmit(0.016f);
        EXPECT_EQ(0u, e.GetParticles().size());
        EXPECT_NEAR(0.8f, e.m_EmissionFrac, 1e-5f);
        e.TimedEmit(0.016f);
        EXPECT_EQ(1u, e.GetParticles().size());
        EXPECT_NEAR(0.6f, e.m_EmissionFrac, 1e-5f);
        // 50 × 3 wanted: the whole reservation at once.
        EXPECT_EQ(150u, e.GetParticles().capacity());
    }
    // One-shot 10: a burst of 10, then none while any lives, then the next burst.
    {
        EllipsoidParticleEmitter& e = MakeEmitter("Burst");
        // For a one-shot emitter the emission is a number of particles and not a rate: the delta
        // plays no part, since 10 × 0.016 would be 0.16 and give nothing.
        e.m_OneShot = true;
        e.m_MinEmission = e.m_MaxEmission = 10.0f;
        e.TimedEmit(0.016f);
        EXPECT_EQ(10u, e.GetParticles().size());
        // Stands in for nine deaths. One survivor is enough to hold back the next burst, so the
        // count must stay at 1.
        e.GetParticles().resize_uninitialized(1);
        e.TimedEmit(0.016f);
        EXPECT_EQ(1u, e.GetParticles().size());
        // With the array empty the condition for a burst holds again, and the full 10 come at
        // once.
        e.GetParticles().resize_uninitialized(0);
        e.TimedEmit(0.016f);
        EXPECT_EQ(10u, e.GetParticles().size());
    }
    // maxEmission × maxEnergy 100: 100 reserved; a rate draw of 120 lowered to 100 before the delta.
    {
        EllipsoidParticleEmitter& e = MakeEmitter("Capped");
        // Minimum above maximum on purpose: a draw between the two lies in 100 to 120, so whatever
        // the random number, the limit of 100 decides. Then 100 × 0.5 gives exactly 50; an
        // unlimited draw of 110 would give 55.
        e.m_MinEmission = 120.0f;
        e.m_MaxEmission = 100.0f;
        e.m_MaxEnergy = 1.0f;
        e.TimedEmit(0.5f);
        EXPECT_EQ(100u, e.GetParticles().capacity());
        EXPECT_EQ(50u, e.GetParticles().size());
        // Five more half seconds ask for 250 particles while only 50 places are left. The count
        // stops at the reservation and the array is not enlarged.
        for (int i = 0; i < 5; ++i)
            e.TimedEmit(0.5f);
        EXPECT_EQ(100u, e.GetParticles().size());
        EXPECT_EQ(100u, e.GetParticles().capacity());
    }
    // One-shot 20000: 16250 and never more.
    {
        EllipsoidParticleEmitter& e = MakeEmitter("Huge");
        e.m_OneShot = true;
        e.m_MinEmission = e.m_MaxEmission = 20000.0f;
        e.TimedEmit(0.016f);
        EXPECT_EQ(16250u, e.GetParticles().size());
        EXPECT_EQ(16250u, e.GetParticles().capacity());
        // A direct Emit obeys the same ceiling as the timed path: 100 more are asked of a full
        // array and none is added.
        e.Emit(100, 60.0f);
        EXPECT_EQ(16250u, e.GetParticles().size());
    }
    // minEnergy 5, maxEnergy −1: a negative draw gives 0, plus the frame's delta and 0.001.
    {
        EllipsoidParticleEmitter& e = MakeEmitter("Energy");
        // Energies are drawn between −1 and 5, so about one sixth of them, some 8 of 50, fall
        // below zero and reach the clamp. The one-shot setting brings them all in a single call.
        e.m_MinEnergy = 5.0f;
        e.m_MaxEnergy = -1.0f;
        e.m_MaxEmission = e.m_MinEmission = 50.0f;
        e.m_OneShot = true;
        e.TimedEmit(0.016f);
        int clamped = 0;
        for (const Particle& p : e.GetParticles())
        {
            ASSERT_GE(p.startEnergy, 0.0f);
            // The added delta lets a particle survive the ageing step of the frame it is born in,
            // and the extra 0.001 s keeps even one with a start energy of 0 above zero after it.
            EXPECT_FLOAT_EQ(p.startEnergy + FrameDelta() + 0.001f, p.energy);
            if (p.startEnergy == 0.0f)
                ++clamped;
        }
        // Shows that the clamp was met at all; without this the loop would also pass if no draw
        // had been negative.
        EXPECT_GT(clamped, 0);
    }
    // One rate draw per call, also for a one-shot emitter that emits nothing.
    {
        EllipsoidParticleEmitter& e = MakeEmitter("Draws");
        e.m_OneShot = true;
        // One living particle makes the one-shot emitter hold back, so the call emits nothing and
        // only its rate draw can move the generator.
        e.GetParticles().resize_initialized(1);
        // Puts gEmitterRand back to seed 5. The ellipsoid takes a particle's own numbers from
        // gEllipsoidEmitterRand, so the state here counts rate draws alone.
        ResetRandSeedForEmitter();
        e.TimedEmit(0.016f);
        EXPECT_TRUE(SameState(Advanced(5, 1), gEmitterRand));
        e.m_OneShot = false;
        e.TimedEmit(0.016f);
        EXPECT_TRUE(SameState(Advanced(5, 2), gEmitterRand));
    }
}

TEST_F(LegacyEmitterTest, ANonFiniteRateOrCapacityEmitsNothingAndKeepsTheFractionFinite)
{
    struct Case
    {
        const char* name;
        bool oneShot;
        float minEmission, maxEmission, maxEnergy;
    };
    // Each row spoils one value and leaves the others usable, in the rate or in the maximum energy
    // that sizes the reservation. The two burst rows take the one-shot path, which does not use
    // the delta.
    const Case cases[] = {
        {"MaxNaN", false, 50.0f, NAN, 3.0f},           {"MaxNaNBurst", true, 50.0f, NAN, 3.0f},
        {"MinNaN", false, NAN, 50.0f, 3.0f},           {"EnergyNaN", false, 50.0f, 50.0f, NAN},
        {"MinMinusInf", false, -INFINITY, 50.0f, 3.0f}, {"MaxMinusInfBurst", true, 50.0f, -INFINITY, 3.0f},
    };
    for (const Case& c : cases)
    {
        EllipsoidParticleEmitter& e = MakeEmitter(c.name);
        e.m_OneShot = c.oneShot;
        e.m_MinEmission = c.minEmission;
        e.m_MaxEmission = c.maxEmission;
        e.m_MaxEnergy = c.maxEnergy;
        // Three calls, because a spoiled fraction shows only later: NaN plus anything is NaN, so a
        // single bad carry would stop the emitter for good even after its settings were corrected.
        for (int i = 0; i < 3; ++i)
            e.TimedEmit(0.016f);
        EXPECT_EQ(0u, e.GetParticles().size()) << c.name;
        EXPECT_TRUE(std::isfinite(e.m_EmissionFrac)) << c.name;
    }
}

TEST_F(LegacyEmitterTest, NewParticlesInheritTheEmittersMotionOnlyInWorldSpace)
{
    struct Case
    {
        const char* name;
        bool worldSpace;
        Vector3f expected;
    };
    // Moved by (1, 0, 0) over 0.1 s with a scale of 1: a velocity of 10 along x in world space only.
    const Case cases[] = {{"World", true, Vector3f(10.0f, 0.0f, 0.0f)}, {"Local", false, Vector3f(0.0f, 0.0f, 0.0f)}};
    for (const Case& c : cases)
    {
        EllipsoidParticleEmitter& e = MakeEmitter(c.name);
        e.m_UseWorldSpace = c.worldSpace;
        // The full share of the emitter's motion: (3 − 2) / 0.1 s gives 10 along x for the second
        // emission.
        e.m_EmitterVelocityScale = 1.0f;
        // Zero radii take the random spread out of the position, leaving only the emitter's path
        // and the distance travelled since birth.
        e.m_Ellipsoid = Vector3f(0.0f, 0.0f, 0.0f);
        // At 0.1 s this is exactly 10 particles per call, so indices 0 to 9 come from the first
        // emission and 10 to 19 from the second.
        e.m_MinEmission = e.m_MaxEmission = 100.0f;
        Transform& transform = *e.GetGameObject().QueryComponentTransform();
        transform.SetPosition(Vector3f(2.0f, 0.0f, 0.0f));
        // The first emission inherits nothing, though the emitter was last seen at the origin.
        e.TimedEmit(0.1f);
        ASSERT_EQ(10u, e.GetParticles().size()) << c.name;
        for (const Particle& p : e.GetParticles())
            EXPECT_TRUE(CompareApproximately(Vector3f(0.0f, 0.0f, 0.0f), p.velocity, 1e-5f)) << c.name;
        transform.SetPosition(Vector3f(3.0f, 0.0f, 0.0f));
        e.TimedEmit(0.1f);
        ASSERT_EQ(20u, e.GetParticles().size()) << c.name;
        // Starts at 10 because the first ten were born without inherited speed and would fail the
        // comparison.
        for (size_t i = 10; i < 20; ++i)
        {
            // The upper bound of 4 in world space is the end of the path at 3 plus one frame at
            // the inherited speed, 10 × 0.1 = 1.
            const Particle& p = e.GetParticles()[i];
            EXPECT_TRUE(CompareApproximately(c.expected, p.velocity, 1e-3f)) << c.name << " " << i;
            // Spread along the path of the frame in world space; at the emitter's own origin in local space.
            if (c.worldSpace)
                EXPECT_TRUE(p.position.x >= 2.0f && p.position.x <= 3.0f + 1.0f + 1e-4f) << p.position.x;
            else
                EXPECT_TRUE(CompareApproximately(Vector3f(0.0f, 0.0f, 0.0f), p.position, 1e-6f));
        }
    }

    // emit set to its value resets nothing; switched on it resets the position, so no jump is inherited.
    EllipsoidParticleEmitter& e = MakeEmitter("Switch");
    Transform& transform = *e.GetGameObject().QueryComponentTransform();
    e.TimedEmit(0.016f);
    transform.SetPosition(Vector3f(5.0f, 0.0f, 0.0f));
    e.TimedEmit(0.016f);
    // Saved before the move to 9. Setting emit to true while it is already true must leave this
    // value untouched, which is why the comparison allows no tolerance.
    const Vector3f prev = e.m_PrevEmitterPos;
    transform.SetPosition(Vector3f(9.0f, 0.0f, 0.0f));
    e.SetEmit(true);
    EXPECT_TRUE(CompareApproximately(prev, e.m_PrevEmitterPos, 0.0f));
    // Off and on again is a real change: both positions become 9. If the previous one stayed
    // behind at 5, the next emission of 0.016 s would see a jump of 4 units as a speed of 250.
    e.SetEmit(false);
    e.SetEmit(true);
    EXPECT_TRUE(CompareApproximately(Vector3f(9.0f, 0.0f, 0.0f), e.m_EmitterPos, 1e-6f));
    EXPECT_TRUE(CompareApproximately(e.m_EmitterPos, e.m_PrevEmitterPos, 0.0f));

    // Local offsets: identity rotation, and the world velocity turned into the emitter's axes.
    e.m_UseWorldSpace = false;
    e.m_LocalVelocity = Vector3f(0.0f, 0.0f, 1.0f);
    e.m_WorldVelocity = Vector3f(1.0f, 0.0f, 0.0f);
    // A quarter turn about z. The emitter's x axis now points along world y, so world x seen from
    // the emitter is (0, −1, 0), and the offset becomes (0, 0, 1) + (0, −1, 0) = (0, −1, 1).
    transform.SetRotation(EulerToQuaternion(Vector3f(0.0f, 0.0f, 0.5f * kLegacyParticlePi)));
    Vector3f offset;
    Matrix3x3f rotation;
    e.CalcOffsets(&offset, &rotation, 60.0f);
    Matrix3x3f identity;
    identity.SetIdentity();
    // Compared exactly and not approximately: in local space the rotation has to be the identity
    // itself, not a product that merely comes close to it, although the transform is turned.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(identity[i], rotation[i]);
    const Vector3f turned = transform.InverseTransformDirection(Vector3f(1.0f, 0.0f, 0.0f));
    EXPECT_TRUE(CompareApproximately(Vector3f(0.0f, -1.0f, 0.0f), turned, 1e-5f)) << turned.x << " " << turned.y;
    EXPECT_TRUE(CompareApproximately(Vector3f(0.0f, 0.0f, 1.0f) + turned, offset, 1e-6f));
}

TEST_F(LegacyEmitterTest, TheEllipsoidPlacesParticlesOnItsShellAlongThePathOfTheFrame)
{
    // Range 1: on the surface; range 0: the volume filled (an eighth of the points within half the radius).
    {
        EllipsoidParticleEmitter& surface = MakeEmitter("Surface");
        surface.m_Ellipsoid = Vector3f(2.0f, 3.0f, 4.0f);
        // The range is the inner edge of the shell as a share of the radius, so 1 leaves no
        // thickness and puts every point on the surface.
        surface.m_MinEmitterRange = 1.0f;
        surface.m_OneShot = true;
        surface.m_MinEmission = surface.m_MaxEmission = 500.0f;
        surface.TimedEmit(0.016f);
        ASSERT_EQ(500u, surface.GetParticles().size());
        for (const Particle& p : surface.GetParticles())
        {
            // Dividing by the radii turns the ellipsoid into the unit sphere: a surface point such
            // as (0, 3, 0) becomes (0, 1, 0), with length 1. One test then serves all three radii.
            const Vector3f q(p.position.x / 2.0f, p.position.y / 3.0f, p.position.z / 4.0f);
            EXPECT_NEAR(1.0f, Magnitude(q), 1e-4f);
            EXPECT_EQ(255, p.color.r);
            EXPECT_EQ(255, p.color.a);
        }

        EllipsoidParticleEmitter& volume = MakeEmitter("Volume");
        volume.m_OneShot = true;
        volume.m_MinEmission = volume.m_MaxEmission = 8000.0f;
        volume.TimedEmit(0.016f);
        ASSERT_EQ(8000u, volume.GetParticles().size());
        // Half the radius holds 0.5³ = 1/8 of the volume, so 1000 of 8000 points are expected.
        // Chance moves that by about 30, so the tolerance of 120 is wide enough, while a radius
        // drawn evenly between 0 and 1 would put about 4000 inside and fail.
        int inner = 0;
        for (const Particle& p : volume.GetParticles())
        {
            EXPECT_LE(Magnitude(p.position), 1.0f + 1e-5f);
            if (Magnitude(p.position) < 0.5f)
                ++inner;
        }
        EXPECT_NEAR(1000, inner, 120);
        // The box holds every new position.
        const MinMaxAABB& box = volume.GetPrivateInfo().aabb;
        // The upper limits alone would also pass for a box that never grew; the check against 0.9
        // shows that the new positions really entered it.
        EXPECT_LE(box.m_Max.x, 1.0f + 1e-5f);
        EXPECT_GT(box.m_Max.x, 0.9f);
        EXPECT_GE(box.m_Min.y, -1.0f - 1e-5f);
    }
    // A zero ellipsoid: the points lie on the emitter's path of the frame.
    {
        EllipsoidParticleEmitter& line = MakeEmitter("Line");
        line.m_Ellipsoid = Vector3f(0.0f, 0.0f, 0.0f);
        // With no inherited speed the particles are not carried past the path, so their positions
        // show the spread along it and nothing else.
        line.m_EmitterVelocityScale = 0.0f;
        line.m_MinEmission = line.m_MaxEmission = 1000.0f;
        Transform& transform = *line.GetGameObject().QueryComponentTransform();
        // Fixes the start of the path at the origin. Without an earlier emission the emitter would
        // have no motion to spread the next particles over.
        line.TimedEmit(0.016f);
        transform.SetPosition(Vector3f(1.0f, 2.0f, 0.0f));
        // The 16 or so particles of the first call sit at the origin and are left out of the
        // checks.
        const size_t before = line.GetParticles().size();
        line.TimedEmit(0.1f);
        ASSERT_GT(line.GetParticles().size(), before + 50);
        float lowest = 1.0f, highest = 0.0f;
        for (size_t i = before; i < line.GetParticles().size(); ++i)
        {
            const Vector3f& p = line.GetParticles()[i].position;
            // The path runs from (0, 0, 0) to (1, 2, 0), so y is twice x at any point of it and z
            // stays 0.
            EXPECT_NEAR(p.x * 2.0f, p.y, 1e-5f);
            EXPECT_EQ(0.0f, p.z);
            lowest = std::min(lowest, p.x);
            highest = std::max(highest, p.x);
        }
        // About 100 points over a path of length 1 in x must reach near both ends. Particles
        // bunched at the old or the new position would fail one of these two limits.
        EXPECT_LT(lowest, 0.1f);
        EXPECT_GT(highest, 0.9f);
        EXPECT_LE(highest, 1.0f);
    }
}

TEST_F(LegacyEmitterTest, TangentVelocityAndTheNumberOfDraws)
{
    // A point on the Y axis: no share of T.x; T.y along (x, 0, −y) normalised; T.z outward.
    EllipsoidParticleEmitter& e = MakeEmitter("Axis");
    // Only the y radius differs from zero, so every point is (0, y, 0) and the tangent directions
    // can be given by hand.
    e.m_Ellipsoid = Vector3f(0.0f, 1.0f, 0.0f);
    e.m_MinEmitterRange = 1.0f;
    Matrix3x3f identity;
    identity.SetIdentity();
    struct Case
    {
        Vector3f tangent;
        int expectY;
        int expectZ;
    };
    // The expected numbers are for a point above the centre. For (0, 7, 0) the direction (x, 0,
    // −y) is (0, 0, −1), giving −7 along z; below the centre it turns round, which the sign in the
    // loop accounts for.
    const Case cases[] = {{Vector3f(5.0f, 0.0f, 0.0f), 0, 0}, {Vector3f(0.0f, 7.0f, 0.0f), 0, -7},
                          {Vector3f(0.0f, 0.0f, 3.0f), 3, 0}};
    for (const Case& c : cases)
    {
        e.m_TangentVelocity = c.tangent;
        for (int i = 0; i < 8; ++i)
        {
            Particle p;
            // Called directly with no offset and an identity rotation, so the velocity that comes
            // out is the tangent share alone.
            e.SetupParticle(p, Vector3f(0.0f, 0.0f, 0.0f), identity, 0.016f);
            // The height is the y part of a random direction and may come close to 0, where the
            // side of the centre is no longer clear, so such points are skipped.
            if (std::fabs(p.position.y) < 0.01f)
                continue;
            const float sign = p.position.y > 0.0f ? 1.0f : -1.0f;
            EXPECT_NEAR(0.0f, p.velocity.x, 1e-5f);
            EXPECT_NEAR(c.expectY * sign, p.velocity.y, 1e-4f);
            EXPECT_NEAR(c.expectZ * sign, p.velocity.z, 1e-4f);
        }
    }

    // 11 draws per particle, 12 with a random rotation; the particles that follow differ.
    e.m_TangentVelocity = Vector3f(0.0f, 0.0f, 0.0f);
    e.m_MinEnergy = 1.0f;
    e.m_MaxEnergy = 5.0f;
    Particle first[2], second[2];
    for (int rotation = 0; rotation < 2; ++rotation)
    {
        e.m_RndRotation = rotation == 1;
        // Both rounds start from the same state, so a difference between them comes from the
        // rotation setting and not from chance.
        ResetEllipsoidEmitterRand();
        e.SetupParticle(first[rotation], Vector3f(0.0f, 0.0f, 0.0f), identity, 0.016f);
        // The generator starts from seed 3 again, so its state gives the number of draws for this
        // one particle: 11 in the first round and 12 in the second.
        EXPECT_TRUE(SameState(Advanced(3, 11 + rotation), gEllipsoidEmitterRand)) << rotation;
        e.SetupParticle(second[rotation], Vector3f(0.0f, 0.0f, 0.0f), identity, 0.016f);
    }
    EXPECT_EQ(first[0].size, first[1].size);
    EXPECT_EQ(0.0f, first[0].rotation);
    EXPECT_NE(0.0f, first[1].rotation);
    // The second particle follows from the generator without a new seed. One extra draw for the
    // first shifts all its numbers by one place, so its energy differs.
    EXPECT_NE(second[0].startEnergy, second[1].startEnergy);
}

TEST_F(LegacyEmitterTest, TheFrameStepRefreshesTheRecordAndSkipsFrozenEmitters)
{
    // The animator comes first on the object; the emitter still emits before it ages the new particles, which
    // leave their first frame with their whole life and 0.001 s.
    Korva::GameObject& object =
        CreateGameObject("Stepped", "Transform", "ParticleAnimator", "EllipsoidParticleEmitter", nullptr);
    EllipsoidParticleEmitter& e = *object.QueryComponent<EllipsoidParticleEmitter>();
    e.m_MinEmission = e.m_MaxEmission = 150.0f;
    e.m_MaxSize = 0.4f;
    EllipsoidParticleEmitter& plain = MakeEmitter("Plain");
    plain.m_MinEmission = plain.m_MaxEmission = 150.0f;
    PlayerLoop(false, true, nullptr);
    // 150 per second gives 2.5 in this frame: two particles now and 0.5 carried.
    ASSERT_EQ(2u, e.GetParticles().size());
    // Born with the start energy plus the delta plus 0.001 and then aged by the same delta, so
    // only the 0.001 is left. Were the animator to run before the emitter, the whole delta would
    // still be there.
    for (const Particle& p : e.GetParticles())
        EXPECT_NEAR(p.startEnergy + 0.001f, p.energy, 1e-5f);
    EXPECT_EQ(3.0f, e.GetPrivateInfo().maxEnergy);
    EXPECT_EQ(0.4f, e.GetPrivateInfo().maxParticleSize);
    EXPECT_EQ(0.4f, e.GetPrivateInfo().maxEmitterParticleSize);
    EXPECT_TRUE(e.GetPrivateInfo().isEmitting);
    EXPECT_TRUE(e.GetPrivateInfo().hadEverEmitted);
    EXPECT_TRUE(e.GetPrivateInfo().useWorldSpace);
    // The record holds the maximum energy limited to the range from 0 to 1e20: −5 becomes 0, and
    // 1e30 becomes 1e20 below. The emitter's own field keeps the value it was given.
    e.m_MaxEnergy = -5.0f;
    PlayerLoop(false, true, nullptr);
    EXPECT_EQ(0.0f, e.GetPrivateInfo().maxEnergy);
    e.m_MaxEnergy = 1e30f;
    PlayerLoop(false, true, nullptr);
    EXPECT_EQ(1e20f, e.GetPrivateInfo().maxEnergy);
    e.m_MaxEnergy = 3.0f;
    // Without an animator nothing ages.
    for (const Particle& p : plain.GetParticles())
        EXPECT_EQ(p.startEnergy + FrameDelta() + 0.001f, p.energy);

    // Frozen: a delta below 0.0001, an emitter switched off, an inactive object.
    struct Case
    {
        const char* name;
        std::function<void()> freeze, thaw;
    };
    // The three ways to freeze must give the same result. The tiny delta is half of the 0.0001
    // limit. Each thaw undoes its freeze before the next case starts, or a later case would pass
    // for the wrong reason.
    const Case cases[] = {
        {"tiny delta", [] { SetTestFrameSeconds(0.00005); }, [] { SetTestFrameSeconds(1.0 / 60.0); }},
        {"disabled", [&] { e.m_Enabled = false; }, [&] { e.m_Enabled = true; }},
        {"inactive", [&] { object.Deactivate(Korva::kNormalDeactivate); }, [&] { object.Activate(); }},
    };
    for (const Case& c : cases)
    {
        c.freeze();
        // Taken after the freeze and before any frame, so the frames that follow have to leave
        // both values exactly alone.
        const size_t count = e.GetParticles().size();
        const float energy = e.GetParticles()[0].energy;
        // A marker: if a frozen emitter still refreshed its record, the 7 would show up there in
        // place of 0.4.
        e.m_MaxSize = 7.0f;
        for (int i = 0; i < 3; ++i)
            PlayerLoop(false, true, nullptr);
        EXPECT_EQ(count, e.GetParticles().size()) << c.name;
        EXPECT_EQ(energy, e.GetParticles()[0].energy) << c.name;
        EXPECT_EQ(0.4f, e.GetPrivateInfo().maxParticleSize) << c.name;
        // Put back before the thaw, so that the next case finds the setting and the record equal
        // again.
        e.m_MaxSize = 0.4f;
        c.thaw();
    }
    // Deactivation forgot that it had emitted; the next update remembers again.
    object.Deactivate(Korva::kNormalDeactivate);
    EXPECT_FALSE(e.GetPrivateInfo().hadEverEmitted);
    EXPECT_FALSE(e.IsInActiveList());
    object.Activate();
    EXPECT_TRUE(e.IsInActiveList());
    // Joining the list again is not enough for hadEverEmitted to return; it takes an update of the
    // emitter.
    PlayerLoop(false, true, nullptr);
    EXPECT_TRUE(e.GetPrivateInfo().hadEverEmitted);

    // Without an animator the box only grows: particles moved by hand do not shrink it.
    const MinMaxAABB box = plain.GetPrivateInfo().aabb;
    // A box worked out afresh would now shrink to the origin. The last check needs the minimum to
    // be below 0, since a box that had been at the origin all along would pass the two comparisons
    // too.
    for (Particle& p : plain.GetParticles())
        p.position = Vector3f(0.0f, 0.0f, 0.0f);
    PlayerLoop(false, true, nullptr);
    EXPECT_LE(plain.GetPrivateInfo().aabb.m_Min.x, box.m_Min.x);
    EXPECT_GE(plain.GetPrivateInfo().aabb.m_Max.x, box.m_Max.x);
    EXPECT_LT(plain.GetPrivateInfo().aabb.m_Min.x, 0.0f);
}

TEST_F(LegacyEmitterTest, TheWalkReachesEveryEmitterStillListedWhateverAnUpdateDoesToTheNext)
{
    struct Case
    {
        const char* name;
        bool destroy;
    };
    const Case cases[] = {{"deactivated", false}, {"destroyed", true}};
    for (const Case& c : cases)
    {
        // Created first, so it stands ahead of the others in the list, and its action changes the
        // part of the walk that is still to come.
        Korva::GameObject& probeObject = CreateGameObject("Probe", "Transform", "WalkProbeEmitter", nullptr);
        WalkProbeEmitter& probe = *probeObject.QueryComponent<WalkProbeEmitter>();
        probe.m_MinEmission = probe.m_MaxEmission = 600.0f;
        EllipsoidParticleEmitter& next = MakeEmitter("Next");
        EllipsoidParticleEmitter& later = MakeEmitter("Later");
        later.m_MinEmission = later.m_MaxEmission = 600.0f;
        Korva::GameObject& nextObject = next.GetGameObject();
        Korva::GameObject* appended = nullptr;
        // Runs inside the probe's update. Deactivating takes the next emitter off the list, and
        // the destroyed case also frees it, so a walk that had noted it as its next stop would
        // step onto dead memory. The captured locals live on until PlayerLoop returns.
        WalkProbeEmitter::s_OnSetup = [&] {
            nextObject.Deactivate(Korva::kNormalDeactivate);
            if (c.destroy)
                DestroyObjectHighLevel(&nextObject);
            // An emitter that joins during the walk is reached in the same walk.
            appended = &CreateGameObject("Appended", "Transform", "EllipsoidParticleEmitter", nullptr);
            appended->QueryComponent<EllipsoidParticleEmitter>()->m_MinEmission = 600.0f;
            appended->QueryComponent<EllipsoidParticleEmitter>()->m_MaxEmission = 600.0f;
        };
        PlayerLoop(false, true, nullptr);
        EXPECT_EQ(10u, probe.GetParticles().size()) << c.name;
        EXPECT_EQ(10u, later.GetParticles().size()) << c.name;
        ASSERT_NE(nullptr, appended);
        EXPECT_EQ(10u, appended->QueryComponent<EllipsoidParticleEmitter>()->GetParticles().size()) << c.name;
        // Each was updated once.
        PlayerLoop(false, true, nullptr);
        // Exactly 10 more after a second frame. An emitter skipped in the first would have 10
        // here, and one updated twice in a frame would have more than 20.
        EXPECT_EQ(20u, later.GetParticles().size()) << c.name;
        DestroyObjectHighLevel(&probeObject);
        DestroyObjectHighLevel(&later.GetGameObject());
        DestroyObjectHighLevel(appended);
        // In the destroyed case the reference no longer refers to a live object and must not be
        // used.
        if (!c.destroy)
            DestroyObjectHighLevel(&nextObject);
    }
    // With all objects of the loop gone, nobody may be left in the list; a node still linked would
    // show up here.
    EXPECT_TRUE(gActiveEmitters.empty());
}

// The emitter being updated leaves the list: the walk goes on from the one after it, past one that left and joined
// again at the end, and to one that joined while the emitter was the last.
TEST_F(LegacyEmitterTest, TheWalkGoesOnWhenTheUpdatedEmitterLeaves)
{
    struct Case
    {
        const char* name;
        bool nextRejoins; // the next emitter leaves and joins again (at the end)
        bool probeLast;   // the probe is the last emitter and adds one
    };
    const Case cases[] = {{"next untouched", false, false}, {"next joins again", true, false},
                          {"probe last, one joins", false, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Emitters by their place relative to the probe. List order is order of creation, so the
        // order of the calls below matters.
        std::vector<EllipsoidParticleEmitter*> before;
        if (c.probeLast)
            before.push_back(&MakeEmitter("Before"));
        Korva::GameObject& probeObject = CreateGameObject("Probe", "Transform", "WalkProbeEmitter", nullptr);
        WalkProbeEmitter& probe = *probeObject.QueryComponent<WalkProbeEmitter>();
        probe.m_MinEmission = probe.m_MaxEmission = 600.0f;
        std::vector<EllipsoidParticleEmitter*> after;
        if (!c.probeLast)
            for (const char* name : {"Next", "Later", "Last"})
                after.push_back(&MakeEmitter(name));
        for (EllipsoidParticleEmitter* emitter : before)
            emitter->m_MinEmission = emitter->m_MaxEmission = 600.0f;
        for (EllipsoidParticleEmitter* emitter : after)
            emitter->m_MinEmission = emitter->m_MaxEmission = 600.0f;
        Korva::GameObject* appended = nullptr;
        // The probe removes itself while it is being updated. If the next one also leaves and
        // joins again, the order becomes Later, Last, Next: a walk that had kept hold of Next
        // would go to the end and miss the two between.
        WalkProbeEmitter::s_OnSetup = [&] {
            probeObject.Deactivate(Korva::kNormalDeactivate);
            if (c.nextRejoins)
            {
                after[0]->GetGameObject().Deactivate(Korva::kNormalDeactivate);
                after[0]->GetGameObject().Activate();
            }
            // Here nothing follows the probe when its update starts, so a walk that had already
            // settled on the end of the list would miss the new emitter.
            if (c.probeLast)
            {
                appended = &CreateGameObject("Appended", "Transform", "EllipsoidParticleEmitter", nullptr);
                appended->QueryComponent<EllipsoidParticleEmitter>()->m_MinEmission = 600.0f;
                appended->QueryComponent<EllipsoidParticleEmitter>()->m_MaxEmission = 600.0f;
                // Added to the list of expected emitters from inside the action, so that the
                // checks and the clean-up after the frame include it.
                after.push_back(appended->QueryComponent<EllipsoidParticleEmitter>());
            }
        };
        PlayerLoop(false, true, nullptr);
        EXPECT_FALSE(probe.IsInActiveList());
        for (EllipsoidParticleEmitter* emitter : before)
            EXPECT_EQ(10u, emitter->GetParticles().size()) << emitter->GetGameObject().GetName();
        // 10 means reached exactly once: 0 would be a miss and 20 a second visit, which the
        // emitter that joined again at the end could otherwise get.
        for (EllipsoidParticleEmitter* emitter : after)
            EXPECT_EQ(10u, emitter->GetParticles().size()) << emitter->GetGameObject().GetName();
        DestroyObjectHighLevel(&probeObject);
        for (EllipsoidParticleEmitter* emitter : before)
            DestroyObjectHighLevel(&emitter->GetGameObject());
        for (EllipsoidParticleEmitter* emitter : after)
            DestroyObjectHighLevel(&emitter->GetGameObject());
    }
    EXPECT_TRUE(gActiveEmitters.empty());
}

TEST_F(LegacyEmitterTest, TheModuleAndClassesRegisterTheirHooks)
{
    ModuleManager& modules = ModuleManager::Get();
    EXPECT_TRUE(modules.initializeModule.IsRegistered(&InitializeModule_ParticlesLegacy));
    EXPECT_TRUE(modules.registerModuleICalls.IsRegistered(&RegisterModuleICalls_ParticlesLegacy));
    EXPECT_TRUE(modules.cleanupModule.IsRegistered(&CleanupModule_ParticlesLegacy));
    EXPECT_NE(nullptr, gPlayerLoopCallbacks.ParticlesLegacyUpdateAllParticleSystems);

    // Initialising again adds no second after-load update.
    GlobalCallbacks& callbacks = GlobalCallbacks::Get();
    // Counts the filled places of the after-load list. A hook registered twice would raise the
    // number, which IsRegistered alone could not show.
    auto used = [&] {
        int n = 0;
        for (int i = 0; i < CallbackArray<>::kMaxCallback; ++i)
            n += callbacks.cleanupAfterLoad.Get(i) != nullptr ? 1 : 0;
        return n;
    };
    const int before = used();
    InitializeModule_ParticlesLegacy(nullptr);
    EXPECT_EQ(before, used());

    // The seed resets sit in the level-loaded list while the classes are initialised, and re-seed there.
    EXPECT_TRUE(callbacks.didLoadLevel.IsRegistered(&ResetRandSeedForEmitter));
    EXPECT_TRUE(callbacks.didLoadLevel.IsRegistered(&ResetEllipsoidEmitterRand));
    // Both generators are moved off their seeds first; otherwise the checks after the invocation
    // could pass without any reset having happened.
    gEmitterRand.Get();
    gEllipsoidEmitterRand.Get();
    callbacks.didLoadLevel.Invoke();
    EXPECT_TRUE(SameState(Rand(5), gEmitterRand));
    EXPECT_TRUE(SameState(Rand(3), gEllipsoidEmitterRand));
    // The derived class is cleaned up before its base and initialised after it. Doing both here
    // puts the hooks back, so the player is left as the test found it.
    EllipsoidParticleEmitter::CleanupClass();
    ParticleEmitter::CleanupClass();
    EXPECT_FALSE(callbacks.didLoadLevel.IsRegistered(&ResetRandSeedForEmitter));
    EXPECT_FALSE(callbacks.didLoadLevel.IsRegistered(&ResetEllipsoidEmitterRand));
    ParticleEmitter::InitializeClass();
    EllipsoidParticleEmitter::InitializeClass();

    // The emitter class is abstract; the ellipsoid one is made.
    EXPECT_EQ(nullptr, Object::Produce(ClassID(ParticleEmitter), 0, kMemBaseObject, kCreateObjectDefault));
}

// An emitter on no game object, so that stored data read into it points nowhere.
EllipsoidParticleEmitter* MakeDetachedEmitter()
{
    // Made without CreateGameObject, so it joins no object and no active list, and nothing else
    // destroys it: the caller has to do so with DestroySingleObject.
    EllipsoidParticleEmitter* e = static_cast<EllipsoidParticleEmitter*>(
        Object::Produce(ClassID(EllipsoidParticleEmitter), 0, kMemBaseObject, kCreateObjectDefault));
    // Gives the settings their default values before a test writes to them or reads stored data
    // into them.
    e->Reset();
    return e;
}

TEST_F(LegacyEmitterTest, TheStoredFormListsTheSettingsInOrderAndConvertsVersionOne)
{
    EllipsoidParticleEmitter& e = *MakeDetachedEmitter();
    TypeTree tree;
    GenerateTypeTree(e, &tree);
    TypeTreeIterator root = tree.Root();
    EXPECT_STREQ("Base", root.Name());
    EXPECT_STREQ("EllipsoidParticleEmitter", root.Type());
    EXPECT_EQ(2, root.GetNode().m_Version);
    struct Field
    {
        const char* name;
        const char* type;
        uint32_t flags;
    };
    // The order of the rows is part of the check, as binary data is stored field after field. The
    // flags of the first row are not compared.
    const Field expected[] = {
        {"m_GameObject", "PPtr<GameObject>", 0}, {"m_Enabled", "bool", 1},
        {"m_Emit", "bool", 0x800 | 0x4000},      {"minSize", "float", 0x800},
        {"maxSize", "float", 0x800},             {"minEnergy", "float", 0x800},
        {"maxEnergy", "float", 0x800},           {"minEmission", "float", 0x800},
        {"maxEmission", "float", 0x800},         {"worldVelocity", "Vector3f", 0x800},
        {"localVelocity", "Vector3f", 0x800},    {"rndVelocity", "Vector3f", 0x800},
        {"emitterVelocityScale", "float", 0},    {"tangentVelocity", "Vector3f", 0},
        {"angularVelocity", "float", 0x800},     {"rndAngularVelocity", "float", 0x800},
        {"rndRotation", "bool", 0x800},          {"Simulate in Worldspace?", "bool", 0},
        {"m_OneShot", "bool", 0x4000},           {"m_Ellipsoid", "Vector3f", 0x800},
        {"m_MinEmitterRange", "float", 0},
    };
    size_t i = 0;
    for (TypeTreeIterator child = root.Children(); !child.IsNull(); child = child.Next(), ++i)
    {
        // Fatal, because a field too many would otherwise read past the end of the table; a field
        // too few is caught by the count after the loop.
        ASSERT_LT(i, sizeof(expected) / sizeof(expected[0])) << child.Name();
        EXPECT_STREQ(expected[i].name, child.Name());
        EXPECT_STREQ(expected[i].type, child.Type()) << expected[i].name;
        // The mask picks 0x8000, 0x4000, 0x800 and 1, and other flags are ignored. No row lists
        // 0x8000, so a field that carried it would fail.
        if (i > 0)
            EXPECT_EQ(expected[i].flags, child.GetNode().m_MetaFlag & 0xC801u) << expected[i].name;
    }
    EXPECT_EQ(sizeof(expected) / sizeof(expected[0]), i);

    // Version 1 data: the inherited share is divided by 40 by the type-tree reader only.
    e.m_EmitterVelocityScale = 2.0f;
    e.m_Ellipsoid = Vector3f(4.0f, 5.0f, 6.0f);
    // The same bytes serve both reads below. Only the version written in the tree differs, so any
    // difference in the results comes from the conversion.
    const std::vector<uint8_t> bytes =
        WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { e.VirtualRedirectTransfer(transfer); });
    EllipsoidParticleEmitter& current = *MakeDetachedEmitter();
    SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) { current.VirtualRedirectTransfer(reader); });
    EXPECT_EQ(2.0f, current.m_EmitterVelocityScale);
    EXPECT_EQ(6.0f, current.m_Ellipsoid.z);
    // Relabels the tree as version 1 and leaves the data alone: the stored 2 is read as 2 / 40 =
    // 0.05, while the ellipsoid comes through unchanged.
    tree.GetNode(tree.Root()).m_Version = 1;
    EllipsoidParticleEmitter& old = *MakeDetachedEmitter();
    SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) { old.VirtualRedirectTransfer(reader); });
    EXPECT_EQ(0.05f, old.m_EmitterVelocityScale);
    EXPECT_EQ(5.0f, old.m_Ellipsoid.y);

    for (EllipsoidParticleEmitter* detached : {&e, &current, &old})
    {
        EXPECT_FALSE(detached->IsInActiveList());
        DestroySingleObject(detached);
    }

    // A destroyed emitter leaves the list.
    EllipsoidParticleEmitter& listed = MakeEmitter("Listed");
    EXPECT_TRUE(listed.IsInActiveList());
    // Kept as an address only. After the destruction it refers to no live node, so it is compared
    // with the nodes still listed and never read through.
    const ListElement* node = &listed.m_EmittersListNode;
    DestroyObjectHighLevel(&listed.GetGameObject());
    for (ListNode<ParticleEmitter>& other : gActiveEmitters)
        EXPECT_NE(node, &other);
}
}
