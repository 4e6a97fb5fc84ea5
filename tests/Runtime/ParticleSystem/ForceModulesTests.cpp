// The force, external-forces, limit-velocity and rotation modules on hand-made particle buffers; the wind cache over
// real wind zones; their stored forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../Dynamics/DynamicsWorld.h"
#include "../Serialize/TypeTreeTestSupport.h"
#include "CurveTestSupport.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Random.h"
#include "Runtime/ParticleSystem/Modules/ClampVelocityModule.h"
#include "Runtime/ParticleSystem/Modules/ExternalForcesModule.h"
#include "Runtime/ParticleSystem/Modules/ForceModule.h"
#include "Runtime/ParticleSystem/Modules/RotationModule.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/Terrain/WindManager.h"
#include "Runtime/Terrain/WindZone.h"

namespace
{
// Time step in seconds for the updates that scale by time, so a force of 1 adds 0.02 to the
// velocity.
const float kForcesDt = 0.02f;

// n particles at rest at the origin, of start lifetime 4 and the given age (0..1), seeds 7919·i + 3.
ParticleSystemParticles ForcesBuffer(size_t n, float age = 0.25f, float startLifetime = 4.0f)
{
    // Lifetime counts down, so an age of 0.25 with start lifetime 4 is stored as 3 left. A start
    // lifetime of 0 is allowed and gives 0 left of 0. The rotational-speed column is not filled
    // here; tests that need it call SetUsesRotationalSpeed first.
    ParticleSystemParticles ps;
    ps.array_resize(n);
    for (size_t i = 0; i < n; ++i)
    {
        ps.position[i] = Vector3f::zero;
        ps.velocity[i] = Vector3f::zero;
        ps.animatedVelocity[i] = Vector3f::zero;
        ps.rotation[i] = 0.0f;
        ps.size[i] = 1.0f;
        ps.color[i] = ColorRGBA32(255, 255, 255, 255);
        ps.randomSeed[i] = (uint32_t)i * 7919u + 3u;
        ps.startLifetime[i] = startLifetime;
        ps.lifetime[i] = startLifetime * (1.0f - age);
    }
    return ps;
}

MinMaxCurve ForcesConstant(float value)
{
    // The rebuild comes last because it works from the state and the values set before it. The
    // other curve helpers keep to the same order.
    MinMaxCurve curve;
    curve.minMaxState = kMMCScalar;
    curve.scalar = value;
    curve.RebuildOptimizedCurves();
    return curve;
}

MinMaxCurve ForcesTwoConstants(float lo, float hi)
{
    MinMaxCurve curve;
    curve.minMaxState = kMMCTwoConstants;
    curve.scalar = 1.0f;
    // Each bound is a flat curve of two equal keys with slope 0, so the time has no influence and
    // only the random factor picks a value between lo and hi.
    curve.animationCurves.min = MakeCurve({Key(0, lo), Key(1, lo)});
    curve.animationCurves.max = MakeCurve({Key(0, hi), Key(1, hi)});
    curve.RebuildOptimizedCurves();
    return curve;
}

// Flat curves lo (min) and hi (max) in state 2.
MinMaxCurve ForcesTwoCurves(float lo, float hi)
{
    MinMaxCurve curve = ForcesTwoConstants(lo, hi);
    curve.minMaxState = kMMCTwoCurves;
    // A second rebuild is needed, since the first one, inside ForcesTwoConstants, ran under the
    // other state.
    curve.RebuildOptimizedCurves();
    return curve;
}

// A curve rising linearly from 0 to 1 over 0..1 (state 1).
MinMaxCurve ForcesRamp()
{
    MinMaxCurve curve;
    curve.minMaxState = kMMCCurve;
    curve.scalar = 1.0f;
    // With slope 1 at both keys the cubic between them becomes a straight line, so the value
    // equals the time: 0.25 at age 0.25. Slopes of 0 would bend it into an S shape.
    curve.animationCurves.max = MakeCurve({Key(0, 0, 1, 1), Key(1, 1, 1, 1)});
    curve.RebuildOptimizedCurves();
    return curve;
}

float ForcesRandom(uint32_t seed, uint32_t offset, int draw)
{
    // Repeats a module's own draws for one particle: the generator starts at seed plus offset, and
    // draw counts from 0, so draw 2 is the third number. The earlier ones have to be drawn and
    // dropped to reach it.
    Rand rand(seed + offset);
    float r = 0.0f;
    for (int i = 0; i <= draw; ++i)
        r = rand.GetFloat();
    return r;
}

void ExpectForcesNear(const Vector3f& expected, const Vector3f& actual, float tolerance, const std::string& what)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance) << what;
    EXPECT_NEAR(expected.y, actual.y, tolerance) << what;
    EXPECT_NEAR(expected.z, actual.z, tolerance) << what;
}

// 90 degrees about z: local x points along world y, local y along world -x.
Matrix4x4f ForcesTurnedAboutZ(const Vector3f& position = Vector3f::zero)
{
    Matrix4x4f m;
    // The rotation is written first, then the position goes into the fourth column. Forces are
    // directions, so tests pass a position on purpose to show that it does not leak into the
    // result.
    QuaternionToMatrix(EulerToQuaternion(Vector3f(0, 0, 1.5707964f)), m);
    m.Get(0, 3) = position.x;
    m.Get(1, 3) = position.y;
    m.Get(2, 3) = position.z;
    return m;
}

// ---------------------------------------------------------------------------------------------------------------
// Force

TEST(ForceModuleTest, SpacesAndEvaluationForms)
{
    ParticleSystemReadOnlyState ro;
    ro.moveWithTransform = false; // world simulation
    ParticleSystemState state;
    state.localToWorld = ForcesTurnedAboutZ(Vector3f(5, 0, 0));

    // Local force (0, -9.8, 0) on a world-space system turned 90 degrees about z: along world +x.
    ForceModule local;
    // Local -y becomes world +x under this turn, so each particle gains 9.8 * 0.02 = 0.196 along
    // x. The offset of 5 in the matrix must not appear in the velocity.
    local.y = ForcesConstant(-9.8f);
    local.x = ForcesConstant(0.0f);
    local.z = ForcesConstant(0.0f);
    ParticleSystemParticles ps = ForcesBuffer(3);
    local.Update(ro, state, ps, 0, 3, kForcesDt);
    for (size_t i = 0; i < 3; ++i)
        ExpectForcesNear(Vector3f(9.8f * kForcesDt, 0, 0), ps.velocity[i], 1e-5f, "local force");
    // In world axes, nothing turns; only the range [1, 3) moves.
    local.inWorldSpace = true;
    // Starting the update at index 1 leaves particle 0 untouched, which shows that the range is
    // respected in world axes as well.
    ParticleSystemParticles world = ForcesBuffer(3);
    local.Update(ro, state, world, 1, 3, kForcesDt);
    EXPECT_EQ(Vector3f::zero, world.velocity[0]);
    ExpectForcesNear(Vector3f(0, -9.8f * kForcesDt, 0), world.velocity[2], 1e-6f, "world force");

    struct Case
    {
        const char* what;
        MinMaxCurve x, y, z;
        bool ownBlend; // x differs per particle by its factor
    };
    // All steps here last 1 s, so the velocity gained equals the force. In the mixed case x takes
    // its maximum of 4 and the ramps give 0.25 at age 0.25. In the random case x is 0 + 4 * rx, y
    // is 1 + 1 * ry and z is rz.
    const Case cases[] = {
        // x in state 2, y and z in state 1, all optimized: x from its max curve alone.
        {"mixed states", ForcesTwoCurves(0.0f, 4.0f), ForcesRamp(), ForcesRamp(), false},
        {"all random", ForcesTwoCurves(0.0f, 4.0f), ForcesTwoConstants(1.0f, 2.0f), ForcesTwoConstants(0.0f, 1.0f),
         true},
    };
    for (const Case& c : cases)
    {
        ForceModule module;
        module.x = c.x;
        module.y = c.y;
        module.z = c.z;
        ParticleSystemParticles buffer = ForcesBuffer(4);
        // A default state is used, so the axes are not turned and the expected values can be
        // written directly.
        ParticleSystemState plain;
        module.Update(ro, plain, buffer, 0, 4, 1.0f);
        for (size_t i = 0; i < 4; ++i)
        {
            const uint32_t seed = buffer.randomSeed[i];
            // One generator per particle supplies three numbers in the order x, y, z. Drawing them
            // in another order would change the look of stored effects, so the order is pinned
            // here.
            const float rx = ForcesRandom(seed, ForceModule::kRandomSeedOffset, 0);
            const float ry = ForcesRandom(seed, ForceModule::kRandomSeedOffset, 1);
            const float rz = ForcesRandom(seed, ForceModule::kRandomSeedOffset, 2);
            if (c.ownBlend)
            {
                ExpectForcesNear(Vector3f(4.0f * rx, 1.0f + ry, rz), buffer.velocity[i], 1e-4f, c.what);
            }
            else
            {
                ExpectForcesNear(Vector3f(4.0f, 0.25f, 0.25f), buffer.velocity[i], 1e-4f, c.what);
            }
        }
    }
}

TEST(ForceModuleTest, RandomizePerFrameDrawsFromTheModulesOwnSequence)
{
    ParticleSystemReadOnlyState ro;
    ParticleSystemState state;
    ForceModule a, b;
    for (ForceModule* module : {&a, &b})
    {
        // Two modules are set up alike, so their sequences must match number for number.
        module->randomizePerFrame = true;
        module->x = ForcesTwoConstants(-1.0f, 1.0f);
        module->y = ForcesConstant(0.0f);
        module->z = ForcesConstant(0.0f);
    }
    // Stands in for a module's own generator, which starts from seed 0 rather than from a
    // particle's seed.
    Rand expected(0);
    std::vector<float> forces;
    for (int update = 0; update < 5; ++update)
    {
        // The second buffer has another age but the same seeds; in this mode neither may matter.
        ParticleSystemParticles pa = ForcesBuffer(1), pb = ForcesBuffer(1, 0.75f);
        a.Update(ro, state, pa, 0, 1, 1.0f);
        b.Update(ro, state, pb, 0, 1, 1.0f);
        // Each update uses three draws, one per axis, even though y and z are constant here. The
        // two spare draws are dropped to stay in step with the module.
        const float r = expected.GetFloat();
        expected.GetFloat();
        expected.GetFloat();
        // Both systems take the same draws, whatever their particles.
        EXPECT_NEAR(2.0f * r - 1.0f, pa.velocity[0].x, 1e-6f) << update;
        EXPECT_EQ(pa.velocity[0].x, pb.velocity[0].x) << update;
        EXPECT_GE(pa.velocity[0].x, -1.0f);
        EXPECT_LE(pa.velocity[0].x, 1.0f);
        forces.push_back(pa.velocity[0].x);
    }
    // A fresh draw per update means that the force changes from frame to frame.
    EXPECT_NE(forces[0], forces[1]);
}

TEST(ForceModuleTest, ProceduralPathAndBounds)
{
    ParticleSystemReadOnlyState ro;
    ro.moveWithTransform = true;
    ParticleSystemState state;
    ForceModule module;
    module.x = ForcesConstant(3.0f);
    module.y = ForcesConstant(-2.0f);
    module.z = ForcesConstant(0.0f);
    // Capital T is the start lifetime in seconds and small t the age from 0 to 1, so the time
    // lived is t * T = 1 s.
    const float T = 4.0f, t = 0.25f;
    ParticleSystemParticles ps = ForcesBuffer(2, t, T);
    module.UpdateProcedural(ro, state, ps);
    for (size_t i = 0; i < 2; ++i)
    {
        // The procedural path works out the whole movement at once instead of in steps: position
        // gains force * time² / 2 = (1.5, -1, 0), and velocity gains force * time = (3, -2, 0).
        ExpectForcesNear(Vector3f(3.0f, -2.0f, 0) * (t * T * t * T / 2.0f), ps.position[i], 1e-4f, "moved");
        ExpectForcesNear(Vector3f(3.0f, -2.0f, 0) * (t * T), ps.velocity[i], 1e-4f, "gained");
    }

    MinMaxAABB bounds;
    // The box covers the path over the full lifetime, start included: 4² / 2 = 8 seconds squared,
    // times (3, -2, 0), reaches (24, -16, 0). Each axis then runs between 0 and that value.
    module.CalculateProceduralBounds(bounds, state.localToWorld, T);
    ExpectForcesNear(Vector3f(0, -16.0f, 0), bounds.m_Min, 1e-3f, "bounds min");
    ExpectForcesNear(Vector3f(24.0f, 0, 0), bounds.m_Max, 1e-3f, "bounds max");
    // In world axes the box turns back through the inverse, without the translation.
    module.inWorldSpace = true;
    // The inverse turn takes world x to local -y and world y to local x, so (24, -16, 0) becomes
    // (-16, -24, 0). The offset of 100 would be obvious if the translation took part.
    module.CalculateProceduralBounds(bounds, ForcesTurnedAboutZ(Vector3f(100, 100, 0)), T);
    ExpectForcesNear(Vector3f(-16.0f, -24.0f, 0), bounds.m_Min, 1e-3f, "turned min");
    ExpectForcesNear(Vector3f(0, 0, 0), bounds.m_Max, 1e-3f, "turned max");
}

// ---------------------------------------------------------------------------------------------------------------
// External forces on hand-made caches

class ExternalForcesCacheTest : public testing::Test
{
protected:
    // The state only borrows the memory of m_Zones. Members are destroyed in reverse order, so the
    // vector goes before the state, and the pointer has to be cleared while it is still valid.
    void TearDown() override
    {
        m_State.cachedForces = nullptr;
        m_State.numCachedForces = 0;
    }
    void Use(const std::vector<CachedWindZone>& zones)
    {
        // The zones are copied into the fixture because callers pass a temporary. The pointer and
        // count are taken after the assignment, as it may move the vector's storage.
        m_Zones = zones;
        m_State.cachedForces = m_Zones.data();
        m_State.numCachedForces = (int)m_Zones.size();
    }
    static CachedWindZone Zone(int mode, const Vector3f& position, const Vector3f& direction, float radius,
                               float strength)
    {
        CachedWindZone zone;
        zone.position = position;
        zone.direction = direction;
        // Mode 0 is a directional zone and mode 1 a spherical one.
        zone.mode = mode;
        zone.radius = radius;
        zone.strength = strength;
        return zone;
    }

    ParticleSystemReadOnlyState m_Ro;
    ParticleSystemState m_State;
    ExternalForcesModule m_Module;
    std::vector<CachedWindZone> m_Zones;
};

TEST_F(ExternalForcesCacheTest, DirectionalZones)
{
    struct Case
    {
        const char* what;
        Vector3f direction;
        float multiplier;
        bool local;
        Vector3f expected; // per second
    };
    // The push per second is direction * strength * multiplier, with strength 2 throughout. The
    // direction is used at its full length, so (0, 0, 2) gives 4 rather than 2.
    const Case cases[] = {
        {"unit +x", Vector3f(1, 0, 0), 1.0f, false, Vector3f(2, 0, 0)},
        {"scaled 2 along z", Vector3f(0, 0, 2), 1.0f, false, Vector3f(0, 0, 4)},
        {"multiplier 0", Vector3f(1, 0, 0), 0.0f, false, Vector3f(0, 0, 0)},
        {"multiplier -1", Vector3f(1, 0, 0), -1.0f, false, Vector3f(-2, 0, 0)},
        // A local simulation turned 90 degrees about z sees world +x as its own -y.
        {"local simulation", Vector3f(1, 0, 0), 1.0f, true, Vector3f(0, -2, 0)},
    };
    for (const Case& c : cases)
    {
        m_Ro.moveWithTransform = c.local;
        m_State.localToWorld = ForcesTurnedAboutZ(Vector3f(3, 0, 0));
        m_Module.multiplier = c.multiplier;
        // The distant position and the radius of 0 must not matter, since a directional zone
        // reaches everywhere.
        Use({Zone(0, Vector3f(50, 50, 50), c.direction, 0.0f, 2.0f)});
        ParticleSystemParticles ps = ForcesBuffer(2);
        m_Module.Update(m_Ro, m_State, ps, 0, 2, kForcesDt);
        ExpectForcesNear(c.expected * kForcesDt, ps.velocity[1], 1e-6f, c.what);
    }
}

TEST_F(ExternalForcesCacheTest, SphericalZones)
{
    m_Ro.moveWithTransform = false;
    // The bounds have to touch the sphere, or the zone is skipped as a whole; they also enclose
    // the four particles placed on the x axis below.
    m_State.bounds = MinMaxAABB(Vector3f(-1, -1, -1), Vector3f(5, 1, 1));
    const float M = 3.0f;
    Use({Zone(1, Vector3f(0, 0, 0), Vector3f(0, 0, 1), 4.0f, M)});
    ParticleSystemParticles ps = ForcesBuffer(4);
    const float distances[4] = {0.0f, 1.0f, 2.0f, 4.0f};
    // The falloff is 1 - (distance / radius)²: at distance 2 of 4 it is 1 - 0.25 = 0.75, and at
    // the rim it is 0. In the centre there is no direction to push along, so the result is 0 there
    // too.
    const float falloff[4] = {0.0f, 15.0f / 16.0f, 0.75f, 0.0f};
    for (size_t i = 0; i < 4; ++i)
        ps.position[i] = Vector3f(distances[i], 0, 0);
    m_Module.Update(m_Ro, m_State, ps, 0, 4, kForcesDt);
    for (size_t i = 0; i < 4; ++i)
        ExpectForcesNear(Vector3f(-falloff[i] * M * kForcesDt, 0, 0), ps.velocity[i], 1e-6f,
                         "distance " + std::to_string(distances[i]));

    // A sphere that misses the bounds changes nothing, even for a particle inside it.
    m_State.bounds = MinMaxAABB(Vector3f(10, 10, 10), Vector3f(11, 11, 11));
    ParticleSystemParticles missed = ForcesBuffer(1);
    missed.position[0] = Vector3f(1, 0, 0);
    m_Module.Update(m_Ro, m_State, missed, 0, 1, kForcesDt);
    EXPECT_EQ(Vector3f::zero, missed.velocity[0]);

    // A zone of radius 0 (or NaN) pushes nothing, also on a particle at its very centre.
    m_State.bounds = MinMaxAABB(Vector3f(-1, -1, -1), Vector3f(1, 1, 1));
    for (float radius : {0.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        // With radius 0 the particle at the centre has distance / radius = 0/0, and a single NaN
        // would spoil its velocity for good, so the result must be exactly zero.
        Use({Zone(1, Vector3f(0, 0, 0), Vector3f(0, 0, 1), radius, M)});
        ParticleSystemParticles centre = ForcesBuffer(1);
        m_Module.Update(m_Ro, m_State, centre, 0, 1, kForcesDt);
        EXPECT_EQ(Vector3f::zero, centre.velocity[0]) << radius;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// The wind cache over real zones

class ExternalForcesZoneTest : public DynamicsWorld
{
protected:
    void SetUp() override
    {
        DynamicsWorld::SetUp();
        // The manager is a global that can outlive a single test, so it is created only if there
        // is none yet.
        if (WindManager::GetInstance() == nullptr)
            WindManager::StaticInitialize();
    }
    void TearDown() override
    {
        // The cache is released before the world goes. This also runs when a test has already
        // freed it or never built one, so FreeCache has to accept a state without a cache.
        ExternalForcesModule::FreeCache(m_State);
        DynamicsWorld::TearDown();
    }

    WindZone& NewZone(const char* name, const Vector3f& position)
    {
        Korva::GameObject& gameObject = NewObject(name);
        // The position is set before the wind component is added. The order of NewZone calls fixes
        // the order in the manager's list, which the test below relies on.
        TransformOf(gameObject).SetPosition(position);
        return Add<WindZone>(gameObject);
    }

    ParticleSystemReadOnlyState m_Ro;
    ParticleSystemState m_State;
};

TEST_F(ExternalForcesZoneTest, OneRecordPerZoneInListOrder)
{
    WindZone& a = NewZone("A", Vector3f(1, 2, 3));
    // A z scale of 2 makes the forward axis twice as long, and the cached direction must keep that
    // length.
    TransformOf(a.GetGameObject()).SetLocalScale(Vector3f(1, 1, 2));
    a.SetWindMain(2.0f);
    a.SetWindPulseMagnitude(0.5f);
    a.SetWindPulseFrequency(0.25f);
    WindZone& b = NewZone("B", Vector3f(-4, 0, 0));
    // A quarter turn about y takes the forward axis from +z to +x.
    TransformOf(b.GetGameObject()).SetLocalRotation(EulerToQuaternion(Vector3f(0, 1.5707964f, 0)));
    b.SetMode(WindZone::kWindSpherical);
    b.SetRadius(6.0f);
    b.SetWindMain(1.0f);
    // Without a pulse the strength is just the main wind, which allows an exact comparison for B.
    b.SetWindPulseMagnitude(0.0f);

    ExternalForcesModule::AllocateAndCache(m_Ro, m_State);
    ASSERT_EQ(2, m_State.numCachedForces);
    ASSERT_NE(nullptr, m_State.cachedForces);
    // The records must start on a 16-byte boundary.
    EXPECT_EQ(0u, (uintptr_t)m_State.cachedForces % 16);
    // The list is in the order the zones were enabled.
    const CachedWindZone& first = m_State.cachedForces[0];
    const CachedWindZone& second = m_State.cachedForces[1];
    ExpectForcesNear(Vector3f(1, 2, 3), first.position, 1e-6f, "A position");
    ExpectForcesNear(Vector3f(0, 0, 2), first.direction, 1e-6f, "A direction, not normalised");
    EXPECT_EQ(0, first.mode);
    // Repeats the pulse for the same moment as the cache, so the clock must not advance between
    // building the cache and this line. The strength is main * (magnitude * pulse + 1); at time 0
    // all three cosines are 1, the pulse is 0.999 and the strength is 2 * 1.4995 = 2.999.
    const float time = (float)GetTimeManager().GetTimeSinceLevelLoad();
    const float angle = time * 3.1415927f * 0.25f;
    const float pulse = (std::cos(angle) + std::cos(0.375f * angle) + std::cos(0.05f * angle)) * 0.333f;
    EXPECT_FLOAT_EQ(2.0f * (0.5f * pulse + 1.0f), first.strength);
    ExpectForcesNear(Vector3f(-4, 0, 0), second.position, 1e-6f, "B position");
    ExpectForcesNear(Vector3f(1, 0, 0), second.direction, 1e-6f, "B direction");
    EXPECT_EQ(1, second.mode);
    EXPECT_EQ(6.0f, second.radius);
    EXPECT_EQ(1.0f, second.strength);

    // Freeing resets both the pointer and the count, so that a later update does not walk over
    // released records.
    ExternalForcesModule::FreeCache(m_State);
    EXPECT_EQ(nullptr, m_State.cachedForces);
    EXPECT_EQ(0, m_State.numCachedForces);

    // Moved and added zones are seen by the next cache; a disabled one is gone.
    TransformOf(b.GetGameObject()).SetPosition(Vector3f(7, 0, 0));
    // With A disabled, B moves up to the first place and C, added last, follows it.
    a.SetEnabled(false);
    NewZone("C", Vector3f(0, 9, 0));
    ExternalForcesModule::AllocateAndCache(m_Ro, m_State);
    ASSERT_EQ(2, m_State.numCachedForces);
    ExpectForcesNear(Vector3f(7, 0, 0), m_State.cachedForces[0].position, 1e-6f, "B moved");
    ExpectForcesNear(Vector3f(0, 9, 0), m_State.cachedForces[1].position, 1e-6f, "C");
    ExternalForcesModule::FreeCache(m_State);

    // Without the wind manager there are no zones.
    WindManager::StaticDestroy();
    ExternalForcesModule::AllocateAndCache(m_Ro, m_State);
    EXPECT_EQ(nullptr, m_State.cachedForces);
    EXPECT_EQ(0, m_State.numCachedForces);
    // Put back so that the rest of the run, this fixture's teardown included, has a manager again.
    WindManager::StaticInitialize();
}

// A whole update: the cache is built before the step, pushes the particles, and is gone after the finish.
TEST_F(ExternalForcesZoneTest, AnUpdateBuildsUsesAndFreesTheCache)
{
    WindZone& zone = NewZone("Wind", Vector3f(0, 0, 0));
    zone.SetWindPulseMagnitude(0.0f);
    Korva::GameObject& gameObject = NewObject("Particles");
    ParticleSystem& system = Add<ParticleSystem>(gameObject);
    // Start speed 0 and no shape leave the particles without any velocity of their own, so
    // whatever they have at the end comes from the wind.
    system.GetInitialModule().startSpeed = ForcesConstant(0.0f);
    system.GetShapeModule().SetEnabled(false);
    ParticleSystemEmissionData& emission = system.GetEmissionModule().GetEmissionData();
    // No continuous emission and one burst of 2 at time 0 give an exact particle count to check.
    emission.rate = ForcesConstant(0.0f);
    emission.burstCount = 1;
    emission.burstTime[0] = 0.0f;
    emission.burstParticleCount[0] = 2;
    system.GetExternalForcesModule().enabled = true;
    system.Play();
    // Several frames are run so that the particles, once born, go through at least one step with
    // the wind acting on them.
    for (int frame = 0; frame < 3; ++frame)
        ParticleSystem::Update(system, kForcesDt, false, false);
    ASSERT_EQ(2u, system.GetParticleCount());
    // The zone was not turned, so it blows along +z. The amount depends on default settings, and
    // therefore only the sign is checked.
    EXPECT_GT(system.GetParticles().velocity[0].z, 0.0f);
    EXPECT_EQ(nullptr, system.GetState().cachedForces);
    EXPECT_EQ(0, system.GetState().numCachedForces);
}

// ---------------------------------------------------------------------------------------------------------------
// Limit velocity

TEST(ClampVelocityModuleTest, SpeedLimit)
{
    ParticleSystemReadOnlyState ro;
    ParticleSystemState state;
    struct Case
    {
        const char* what;
        float dampen, limit;
        Vector3f velocity, animated;
        std::vector<float> speeds; // after each update
    };
    // Each update removes the share dampen of the excess over the limit. With 0.5 and limit 5,
    // speed 9 has an excess of 4 and drops to 7, then to 6 and 5.5, so it nears the limit without
    // reaching it. With 1 the whole excess goes at once.
    const Case cases[] = {
        {"clamped at once", 1.0f, 5.0f, Vector3f(0, 8, 0), Vector3f::zero, {5.0f}},
        {"below the limit", 1.0f, 5.0f, Vector3f(0, 0, 3), Vector3f::zero, {3.0f}},
        {"half the excess per update", 0.5f, 5.0f, Vector3f(9, 0, 0), Vector3f::zero, {7.0f, 6.0f, 5.5f}},
    };
    for (const Case& c : cases)
    {
        ClampVelocityModule module;
        module.dampen = c.dampen;
        module.magnitude = ForcesConstant(c.limit);
        ParticleSystemParticles ps = ForcesBuffer(1);
        ps.velocity[0] = c.velocity;
        // Taken before the loop, because the limit may change only the length of the velocity and
        // not its direction. The cases lie along single axes, so exact comparison works.
        const Vector3f direction = Normalize(c.velocity);
        for (float speed : c.speeds)
        {
            module.Update(ro, state, ps, 0, 1);
            EXPECT_EQ(direction * speed, ps.velocity[0]) << c.what;
        }
    }

    // The animated part stays where it is: (7, 0, 0) + (3, 0, 0) limited to 5 leaves (2, 0, 0).
    ClampVelocityModule module;
    // Dampen is left at its default, which takes off the whole excess in one update.
    module.magnitude = ForcesConstant(5.0f);
    ParticleSystemParticles ps = ForcesBuffer(2);
    ps.velocity[0] = Vector3f(7, 0, 0);
    ps.animatedVelocity[0] = Vector3f(3, 0, 0);
    // Next to no speed: the total becomes exactly zero.
    ps.velocity[1] = Vector3f(0.000004f, 0, 0);
    ps.animatedVelocity[1] = Vector3f(0, 0.000005f, 0);
    // For the first particle the total of 10 is cut to 5 and the animated 3 is taken off again.
    // For the second, velocity must become the exact opposite of the animated part, as normalising
    // so short a vector would give no usable direction.
    module.Update(ro, state, ps, 0, 2);
    EXPECT_EQ(Vector3f(2, 0, 0), ps.velocity[0]);
    EXPECT_EQ(Vector3f::zero, ps.velocity[1] + ps.animatedVelocity[1]);
}

TEST(ClampVelocityModuleTest, PerAxisLimitAndSpaces)
{
    ParticleSystemReadOnlyState ro;
    ro.moveWithTransform = false;
    ParticleSystemState state;
    state.localToWorld = ForcesTurnedAboutZ(Vector3f(3, 3, 3));
    ClampVelocityModule module;
    module.separateAxis = true;
    module.inWorldSpace = true; // world limits on a world simulation: no turn
    module.x = ForcesConstant(1.0f);
    module.y = ForcesConstant(100.0f);
    module.z = ForcesConstant(100.0f);
    ParticleSystemParticles ps = ForcesBuffer(1);
    // The limits apply to the total, (-3, 2, 0). Only x exceeds its limit and is cut to -1 with
    // its sign kept; taking off the animated part then leaves (-1, 1, 0).
    ps.velocity[0] = Vector3f(-3, 1, 0);
    ps.animatedVelocity[0] = Vector3f(0, 1, 0);
    module.Update(ro, state, ps, 0, 1);
    EXPECT_EQ(Vector3f(-1, 1, 0), ps.velocity[0]);

    // World limits on a local simulation turned 90 degrees about z: V = (-3, 5, 0) in local axes is (-5, -3, 0) in
    // world axes; x limited to 1 gives (-1, -3, 0), back in local axes (-3, 1, 0); the animated part comes off in
    // local axes.
    ro.moveWithTransform = true;
    ParticleSystemParticles turned = ForcesBuffer(1);
    turned.velocity[0] = Vector3f(-3, 4, 0);
    turned.animatedVelocity[0] = Vector3f(0, 1, 0);
    module.Update(ro, state, turned, 0, 1);
    // The limited total (-3, 1, 0) minus the animated (0, 1, 0). Two turns are involved, so a
    // small tolerance replaces the exact comparison.
    ExpectForcesNear(Vector3f(-3, 0, 0), turned.velocity[0], 1e-5f, "world limits on a local system");

    // A stored negative limit loads as 0 and stops the particle.
    ClampVelocityModule negative;
    negative.magnitude = ForcesConstant(-2.0f);
    // The check raises a negative limit to 0. It has to run before Update, which here gets a limit
    // of 0 and takes away all speed.
    negative.CheckConsistency();
    EXPECT_EQ(0.0f, negative.magnitude.scalar);
    ParticleSystemParticles stopped = ForcesBuffer(1);
    stopped.velocity[0] = Vector3f(1, 2, 3);
    negative.Update(ro, state, stopped, 0, 1);
    EXPECT_EQ(Vector3f::zero, stopped.velocity[0]);
}

// ---------------------------------------------------------------------------------------------------------------
// Rotation

TEST(RotationModulesTest, OverLifetimeAndBySpeed)
{
    ParticleSystemReadOnlyState ro;
    ParticleSystemState state;
    RotationModule rotation;
    rotation.curve = ForcesConstant(3.14159f);
    ParticleSystemParticles ps = ForcesBuffer(3);
    // Creates the column that rotation modules write to; without it they do nothing, as shown
    // further down.
    ps.SetUsesRotationalSpeed();
    for (float age : {0.0f, 0.5f, 0.99f})
    {
        ps.lifetime[0] = 4.0f * (1.0f - age);
        // Modules add to the rotational speed instead of setting it, so it has to be cleared
        // before each update or the values would pile up.
        ps.rotationalSpeed[0] = 0.0f;
        rotation.Update(ro, state, ps, 0, 1);
        EXPECT_EQ(3.14159f, ps.rotationalSpeed[0]) << age;
    }

    // Two constants: each particle one speed for life.
    rotation.curve = ForcesTwoConstants(-1.0f, 1.0f);
    for (float age : {0.1f, 0.6f})
    {
        for (size_t i = 0; i < 3; ++i)
        {
            ps.lifetime[i] = 4.0f * (1.0f - age);
            ps.rotationalSpeed[i] = 0.0f;
        }
        rotation.Update(ro, state, ps, 0, 3);
        for (size_t i = 0; i < 3; ++i)
        {
            // The random factor comes from the particle's seed alone, so both ages must give the
            // same speed: -1 + 2 * r.
            const float r = ForcesRandom(ps.randomSeed[i], RotationModule::kRandomSeedOffset, 0);
            EXPECT_NEAR(2.0f * r - 1.0f, ps.rotationalSpeed[i], 1e-6f) << i;
        }
    }

    // By speed, range (2, 4), a ramp 0..1: speeds 3, 1, 10 give 0.5, 0, 1; both modules add.
    RotationBySpeedModule bySpeed;
    bySpeed.range = Vector2f(2.0f, 4.0f);
    bySpeed.curve = ForcesRamp();
    rotation.curve = ForcesConstant(0.25f);
    // The time is (speed - 2) / (4 - 2), held to 0..1: speed 3 gives 0.5, speed 1 is below the
    // range and gives 0, and speed 10 is above it and gives 1.
    const float speeds[3] = {3.0f, 1.0f, 10.0f};
    const float expected[3] = {0.5f, 0.0f, 1.0f};
    for (size_t i = 0; i < 3; ++i)
    {
        // The speed is split between the two velocity parts, so the result is right only if the
        // module adds them up before taking the length.
        ps.velocity[i] = Vector3f(0, 0, speeds[i] - 0.5f);
        ps.animatedVelocity[i] = Vector3f(0, 0, 0.5f);
        ps.rotationalSpeed[i] = 0.0f;
    }
    // The order of the two updates does not matter, since each adds its share: for speed 3 the sum
    // is 0.25 + 0.5 = 0.75.
    rotation.Update(ro, state, ps, 0, 3);
    bySpeed.Update(ro, state, ps, 0, 3);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(0.25f + expected[i], ps.rotationalSpeed[i], 1e-5f) << speeds[i];

    // Without the rotational-speed column nothing changes (and nothing is touched).
    ParticleSystemParticles off = ForcesBuffer(2);
    rotation.Update(ro, state, off, 0, 2);
    bySpeed.Update(ro, state, off, 0, 2);
    // The modules must notice the empty column before they index it, and must not fall back on
    // changing the angle directly.
    EXPECT_TRUE(off.rotationalSpeed.empty());
    EXPECT_EQ(0.0f, off.rotation[0]);

    // A stored range (5, 1) loads as (5, 5.001).
    bySpeed.range = Vector2f(5.0f, 1.0f);
    bySpeed.CheckConsistency();
    EXPECT_EQ(Vector2f(5.0f, 5.001f), bySpeed.range);
}

TEST(RotationModulesTest, ProceduralAngleIsTheIntegralOverTheAge)
{
    ParticleSystemState state;
    RotationModule rotation;
    rotation.curve = ForcesRamp(); // speed t at age t: the angle is T·t²/2
    const float T = 4.0f;
    for (float age : {0.0f, 0.5f, 1.0f})
    {
        ParticleSystemParticles ps = ForcesBuffer(1, age, T);
        // Starting at 1 shows that the angle is added to the particle's own rotation. At age 0.5
        // the ramp adds 4 * 0.25 / 2 = 0.5, at age 1 it adds 2. The procedural path writes the
        // angle itself and so needs no rotational-speed column.
        ps.rotation[0] = 1.0f;
        rotation.UpdateProcedural(state, ps);
        EXPECT_NEAR(1.0f + T * age * age / 2.0f, ps.rotation[0], 1e-4f) << age;
    }
    rotation.curve = ForcesConstant(3.14159f);
    ParticleSystemParticles constant = ForcesBuffer(1, 0.5f, T);
    rotation.UpdateProcedural(state, constant);
    // A constant speed over half of 4 s, that is 2 s.
    EXPECT_NEAR(3.14159f * 2.0f, constant.rotation[0], 1e-4f);
}

// A particle of start lifetime 0 has the age 0/0: every module treats it as age 0 and leaves finite values.
TEST(ForceModulesMend, AParticleWithoutLifetimeStaysFinite)
{
    ParticleSystemReadOnlyState ro;
    ParticleSystemState state;
    ForceModule force;
    // Ramps make the result depend on the age, so a NaN age would come through; constants would
    // hide it.
    force.x = ForcesRamp();
    force.y = ForcesRamp();
    force.z = ForcesRamp();
    ClampVelocityModule clamp;
    clamp.magnitude = ForcesRamp();
    ClampVelocityModule axes;
    axes.separateAxis = true;
    axes.x = ForcesRamp();
    RotationModule rotation;
    rotation.curve = ForcesRamp();
    ParticleSystemParticles ps = ForcesBuffer(1, 0.0f, 0.0f);
    ps.SetUsesRotationalSpeed();
    ps.velocity[0] = Vector3f(1, 1, 1);
    // All modules work on the same buffer, one after another, stepped and procedural paths alike.
    // The values are checked once at the end.
    force.Update(ro, state, ps, 0, 1, kForcesDt);
    force.UpdateProcedural(ro, state, ps);
    clamp.Update(ro, state, ps, 0, 1);
    axes.Update(ro, state, ps, 0, 1);
    rotation.Update(ro, state, ps, 0, 1);
    rotation.UpdateProcedural(state, ps);
    // Covers the columns that these modules write: position, velocity, angle and rotational speed.
    for (float value : {ps.position[0].x, ps.position[0].y, ps.velocity[0].x, ps.velocity[0].y, ps.velocity[0].z,
                        ps.rotation[0], ps.rotationalSpeed[0]})
        EXPECT_TRUE(std::isfinite(value));
}

// ---------------------------------------------------------------------------------------------------------------
// Stored forms

template<class Module>
std::vector<std::string> ForcesFields(Module& module, std::vector<std::string>* flagged = nullptr)
{
    // Returns the direct members as "name:type" in stored order, with "|align" added where padding
    // follows the member. Names whose node carries the extra flag bit go into flagged when the
    // caller passes a list.
    TypeTree tree;
    BuildTypeTree(module, tree);
    std::vector<std::string> fields;
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        const TypeTreeNode& node = it.GetNode();
        if (node.m_Depth != 1)
            continue;
        std::string entry = std::string(it.Name()) + ":" + it.Type();
        if ((node.m_MetaFlag & kAlignBytesFlag) != 0)
            entry += "|align";
        fields.push_back(entry);
        if (flagged != nullptr && (node.m_MetaFlag & 0x200000u) != 0)
            flagged->push_back(it.Name());
    }
    // The root node's version is checked here, so each module that passes through this helper is
    // covered.
    EXPECT_EQ(1, TypeTreeIterator(&tree, 0).GetNode().m_Version);
    return fields;
}

// Through the streamed reader in both byte orders and the safe reader, each followed by the check.
template<class Module, class Check>
void ForcesRoundTrips(Module& stored, Check check)
{
    // The tree describes the fields and not the byte order, so one tree is enough for both passes.
    TypeTree tree;
    BuildTypeTree(stored, tree);
    for (bool swap : {false, true})
    {
        const std::vector<uint8_t> bytes = WriteInByteOrder(stored, swap);
        // Each reader gets a newly made module, so a value that passes the check must have come
        // from the bytes.
        Module streamed;
        // The template argument and the swap flag have to agree, which is why the two calls are
        // written out. The end position must equal the size, so that no byte is left over or read
        // twice.
        const ReadResult read = swap ? ReadFromBytes<true>(bytes, streamed, kSwapEndianess)
                                     : ReadFromBytes<false>(bytes, streamed);
        EXPECT_EQ(bytes.size(), read.end);
        check(streamed, swap ? "streamed, swapped" : "streamed");
        Module safe;
        EXPECT_FALSE(SafeReadWith(tree, bytes, swap, [&](SafeBinaryRead& r) { r.Transfer(safe, "Base"); }).outOfBounds);
        check(safe, swap ? "safe, swapped" : "safe");
    }
}

TEST(ForceModulesStoredForm, LayoutsAndRoundTrips)
{
    ForceModule force;
    // Two neighbouring bools are packed together and only the second one carries the alignment, so
    // the padding comes after the pair. Reordering the members, or aligning the first one, would
    // shift the fields behind them in stored data.
    EXPECT_EQ((std::vector<std::string>{"enabled:bool|align", "x:MinMaxCurve", "y:MinMaxCurve", "z:MinMaxCurve",
                                        "inWorldSpace:bool", "randomizePerFrame:bool|align"}),
              ForcesFields(force));
    ExternalForcesModule external;
    EXPECT_EQ((std::vector<std::string>{"enabled:bool|align", "multiplier:float"}), ForcesFields(external));
    ClampVelocityModule clamp;
    EXPECT_EQ((std::vector<std::string>{"enabled:bool|align", "x:MinMaxCurve", "y:MinMaxCurve", "z:MinMaxCurve",
                                        "magnitude:MinMaxCurve", "separateAxis:bool", "inWorldSpace:bool|align",
                                        "dampen:float"}),
              ForcesFields(clamp));
    RotationModule rotation;
    EXPECT_EQ((std::vector<std::string>{"enabled:bool|align", "curve:MinMaxCurve"}), ForcesFields(rotation));
    RotationBySpeedModule bySpeed;
    std::vector<std::string> flagged;
    EXPECT_EQ((std::vector<std::string>{"enabled:bool|align", "curve:MinMaxCurve", "range:Vector2f"}),
              ForcesFields(bySpeed, &flagged));
    // Of the direct members only the range carries the extra flag, as in ColorBySpeedModule.
    EXPECT_EQ(std::vector<std::string>{"range"}, flagged);

    force.enabled = true;
    force.y = ForcesTwoConstants(-1.0f, 2.0f);
    // The two bools are given opposite values, so reading them in the wrong order would be
    // noticed.
    force.inWorldSpace = false;
    force.randomizePerFrame = true;
    ForcesRoundTrips(force, [](ForceModule& m, const char* how) {
        EXPECT_TRUE(m.enabled) << how;
        EXPECT_EQ(kMMCTwoConstants, m.y.minMaxState) << how;
        EXPECT_EQ(2.0f, m.y.GetMaxConstant()) << how;
        EXPECT_FALSE(m.inWorldSpace) << how;
        EXPECT_TRUE(m.randomizePerFrame) << how;
    });
    external.multiplier = -0.5f;
    ForcesRoundTrips(external, [](ExternalForcesModule& m, const char* how) { EXPECT_EQ(-0.5f, m.multiplier) << how; });
    // The two flags apart: separateAxis set, inWorldSpace not; dampen and a negative limit clamped on read.
    clamp.separateAxis = true;
    clamp.inWorldSpace = false;
    // Values outside the allowed limits are written as they are. CheckConsistency in the check
    // below brings 3 down to 1 and raises -4 to 0.
    clamp.dampen = 3.0f;
    clamp.x = ForcesConstant(-4.0f);
    ForcesRoundTrips(clamp, [](ClampVelocityModule& m, const char* how) {
        m.CheckConsistency();
        EXPECT_TRUE(m.separateAxis) << how;
        EXPECT_FALSE(m.inWorldSpace) << how;
        EXPECT_EQ(1.0f, m.dampen) << how;
        EXPECT_EQ(0.0f, m.x.scalar) << how;
    });
    rotation.curve = ForcesConstant(3.14159f);
    ForcesRoundTrips(rotation, [](RotationModule& m, const char* how) { EXPECT_EQ(3.14159f, m.curve.scalar) << how; });
    // The inverted range is stored unchanged, and only the check after reading turns it into (5,
    // 5.001).
    bySpeed.range = Vector2f(5.0f, 1.0f);
    ForcesRoundTrips(bySpeed, [](RotationBySpeedModule& m, const char* how) {
        m.CheckConsistency();
        EXPECT_EQ(Vector2f(5.0f, 5.001f), m.range) << how;
    });
}
}
