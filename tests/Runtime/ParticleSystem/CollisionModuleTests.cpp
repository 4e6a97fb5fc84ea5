// The collision module on hand-made particle buffers: its stored form, the plane list, plane and world collisions
// against the real rigid-body kit, the plane cache and ray budget, sub-emits and events, and jobs on workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../Dynamics/DynamicsWorld.h"
#include "../Serialize/TypeTreeTestSupport.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Geometry/IRaycast.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/ParticleSystem/Modules/CollisionModule.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/ParticleSystem/ParticleSystemSubEmitters.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

namespace
{
// At this step a speed of 6 covers 0.1 per update. The world tests rely on it: a particle now at y
// = -0.05 was at 0.05 before and so has just crossed a surface at 0.
const float kCollisionTestDt = 1.0f / 60.0f;

// velocity leaves out animatedVelocity; the movement the module reacts to is their sum. lifetime
// is the time remaining, and startLifetime is the base from which the energy loss is taken.
struct CollisionTestParticle
{
    Vector3f position;
    Vector3f velocity;
    Vector3f animatedVelocity;
    float lifetime;
    float startLifetime;
};

ParticleSystemParticles CollisionTestBuffer(const std::vector<CollisionTestParticle>& list)
{
    ParticleSystemParticles ps;
    ps.array_resize(list.size());
    for (size_t i = 0; i < list.size(); ++i)
    {
        ps.position[i] = list[i].position;
        ps.velocity[i] = list[i].velocity;
        ps.animatedVelocity[i] = list[i].animatedVelocity;
        ps.rotation[i] = 0.0f;
        ps.size[i] = 1.0f;
        ps.color[i] = ColorRGBA32(255, 255, 255, 255);
        // The index serves as the seed, so equal input lists give equal buffers from run to run.
        ps.randomSeed[i] = (uint32_t)i;
        ps.lifetime[i] = list[i].lifetime;
        ps.startLifetime[i] = list[i].startLifetime;
    }
    return ps;
}

CollisionTestParticle CollisionTestMoving(const Vector3f& position, const Vector3f& velocity)
{
    // The remaining life of 4 out of 5 matters to the energy-loss cases, which subtract a share of
    // 5 from the 4 that is left.
    return CollisionTestParticle{position, velocity, Vector3f::zero, 4.0f, 5.0f};
}

void ExpectCollisionNear(const Vector3f& expected, const Vector3f& actual, float tolerance, const std::string& what)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance) << what;
    EXPECT_NEAR(expected.y, actual.y, tolerance) << what;
    EXPECT_NEAR(expected.z, actual.z, tolerance) << what;
}

// The response the module must give, from its formula.
void CollisionTestResponse(const Vector3f& p, const Vector3f& v, const Vector3f& h, const Vector3f& n, float bounce,
                           float dampen, Vector3f& position, Vector3f& velocity)
{
    // Both vectors are mirrored in the plane, scaled by f, and then lose the share b of their
    // normal part. For v = (1, -3, 0), n = (0, 1, 0), bounce 0.5 and dampen 0.5, b and f are 0.5:
    // w is (0.5, 1.5, 0) and the result (0.5, 0.75, 0). A bounce of 2 makes b = -1, which doubles
    // the normal part.
    const float b = 1.0f - bounce, f = 1.0f - dampen;
    const Vector3f d = p - h;
    // d is the stretch travelled past the contact point h. It gets the same treatment as the
    // velocity, so the particle ends up on the outgoing path that starts at h.
    const Vector3f r = (d - n * (2.0f * Dot(d, n))) * f;
    position = h + r - n * (b * Dot(n, r));
    const Vector3f w = (v - n * (2.0f * Dot(v, n))) * f;
    velocity = w - n * (b * Dot(n, w));
}

// ---------------------------------------------------------------------------------------------------------------
// Stored form

TEST(CollisionModuleStoredForm, ConsistencyClampsAndTheCellSize)
{
    // The pointer to member lets one loop drive every float field. Each case changes a single
    // field of a fresh module, so a wrong clamp can't hide behind another.
    struct Case
    {
        const char* what;
        float CollisionModule::*field;
        float stored;
        float expected;
    };
    // NaN compares false with every number, so this case proves that the fallback to 0.5 also
    // catches a value that is neither below nor above a limit.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"bounce 3", &CollisionModule::bounce, 3.0f, 2.0f},
        {"bounce -1", &CollisionModule::bounce, -1.0f, 0.0f},
        {"bounce 1.5 kept", &CollisionModule::bounce, 1.5f, 1.5f},
        {"dampen 1.5", &CollisionModule::dampen, 1.5f, 1.0f},
        {"dampen -2", &CollisionModule::dampen, -2.0f, 0.0f},
        {"energy loss -0.5", &CollisionModule::energyLossOnCollision, -0.5f, 0.0f},
        {"energy loss 7", &CollisionModule::energyLossOnCollision, 7.0f, 1.0f},
        {"particleRadius 0", &CollisionModule::particleRadius, 0.0f, 0.01f},
        {"particleRadius 0.3 kept", &CollisionModule::particleRadius, 0.3f, 0.3f},
        {"minKillSpeed kept", &CollisionModule::minKillSpeed, -4.0f, -4.0f},
        {"voxelSize 0", &CollisionModule::voxelSize, 0.0f, 0.5f},
        {"voxelSize -1", &CollisionModule::voxelSize, -1.0f, 0.5f},
        {"voxelSize NaN", &CollisionModule::voxelSize, nan, 0.5f},
        {"voxelSize 2 kept", &CollisionModule::voxelSize, 2.0f, 2.0f},
    };
    for (const Case& c : cases)
    {
        CollisionModule module;
        module.*c.field = c.stored;
        module.CheckConsistency();
        EXPECT_EQ(c.expected, module.*c.field) << c.what;
    }
}

TEST(CollisionModuleStoredForm, FieldsAlignsAndRoundTrips)
{
    // Bounce and voxelSize are given values out of range on purpose. They are written as they
    // stand, and only the CheckConsistency call after reading brings them to 2 and 0.5.
    CollisionModule stored;
    stored.enabled = true;
    stored.type = kCollisionTypeWorld;
    stored.plane0.SetInstanceID(10);
    stored.plane5.SetInstanceID(60);
    stored.dampen = 0.25f;
    stored.bounce = 3.0f; // clamped after each read
    stored.energyLossOnCollision = 0.5f;
    stored.minKillSpeed = 2.0f;
    stored.particleRadius = 0.2f;
    stored.collidesWith = BitField(0x0000F00Fu);
    stored.quality = 1;
    stored.voxelSize = 0.0f; // back to 0.5 after each read
    stored.collisionMessages = true;

    TypeTree tree;
    BuildTypeTree(stored, tree);
    std::vector<std::string> fields;
    // Node 0 is the module itself. Its direct fields sit at depth 1 and their inner parts at depth
    // 2, so the list holds just the module's own fields in stored order.
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        const TypeTreeNode& node = it.GetNode();
        if (node.m_Depth == 1)
        {
            std::string entry = std::string(it.Name()) + ":" + it.Type();
            // The flag asks for padding after the field. It is part of the layout a reader has to
            // follow, so the expected list spells it out along with name and type.
            if ((node.m_MetaFlag & kAlignBytesFlag) != 0)
                entry += "|align";
            fields.push_back(entry);
            if (std::string(it.Name()) == "collidesWith")
            {
                EXPECT_EQ(2, node.m_Version);
            }
        }
        if (node.m_Depth == 2 && std::string(it.Name()) == "m_Bits")
        {
            EXPECT_EQ(std::string("unsigned int"), it.Type());
        }
    }
    const std::vector<std::string> expected = {
        "enabled:bool|align",          "type:int",           "plane0:PPtr<Transform>", "plane1:PPtr<Transform>",
        "plane2:PPtr<Transform>",      "plane3:PPtr<Transform>", "plane4:PPtr<Transform>",
        "plane5:PPtr<Transform>",      "dampen:float",       "bounce:float",
        "energyLossOnCollision:float", "minKillSpeed:float", "particleRadius:float|align",
        "collidesWith:BitField",       "quality:int|align",  "voxelSize:float",
        "collisionMessages:bool"};
    EXPECT_EQ(expected, fields);

    // Shared by all the ways of reading, with how naming the one that failed. It repairs the
    // loaded values first, then compares them; plane3 was left unset and must come back as 0.
    auto check = [](CollisionModule& loaded, const char* how) {
        loaded.CheckConsistency();
        EXPECT_TRUE(loaded.enabled) << how;
        EXPECT_EQ(kCollisionTypeWorld, loaded.type) << how;
        EXPECT_EQ(10, loaded.plane0.GetInstanceID()) << how;
        EXPECT_EQ(0, loaded.plane3.GetInstanceID()) << how;
        EXPECT_EQ(60, loaded.plane5.GetInstanceID()) << how;
        EXPECT_EQ(0.25f, loaded.dampen) << how;
        EXPECT_EQ(2.0f, loaded.bounce) << how;
        EXPECT_EQ(0.5f, loaded.energyLossOnCollision) << how;
        EXPECT_EQ(2.0f, loaded.minKillSpeed) << how;
        EXPECT_EQ(0.2f, loaded.particleRadius) << how;
        EXPECT_EQ(0x0000F00Fu, loaded.collidesWith.m_Bits) << how;
        EXPECT_EQ(1, loaded.quality) << how;
        EXPECT_EQ(0.5f, loaded.voxelSize) << how;
        EXPECT_TRUE(loaded.collisionMessages) << how;
    };

    // The first bool takes one byte and is padded to four. The last bool has no align flag, so it
    // adds a single byte and the total is not a multiple of four.
    const std::vector<uint8_t> bytes = WriteToBytes(stored);
    // 4 + 4 + 6 references of 12 + 5 x 4 + 4 + 4 + 4 + 1.
    EXPECT_EQ(113u, bytes.size());
    {
        CollisionModule loaded;
        // An end position equal to the size shows that the reader used up the data exactly,
        // neither stopping early nor running past it.
        EXPECT_EQ(bytes.size(), ReadFromBytes<false>(bytes, loaded).end);
        check(loaded, "streamed");
    }
    for (bool swap : {false, true})
    {
        CollisionModule loaded;
        const std::vector<uint8_t> data = WriteInByteOrder(stored, swap);
        if (swap)
        {
            // The streaming reader follows the data blindly, so byte order has to be picked
            // through its template argument. Native order was covered above, which leaves just the
            // swapped one here.
            CollisionModule swapped;
            EXPECT_EQ(data.size(), ReadFromBytes<true>(data, swapped, kSwapEndianess).end);
            check(swapped, "streamed, swapped");
        }
        // This reader gets the type tree alongside the bytes and matches fields through it, so it
        // runs for both byte orders.
        EXPECT_FALSE(SafeReadWith(tree, data, swap, [&](SafeBinaryRead& r) { r.Transfer(loaded, "Base"); })
                         .outOfBounds);
        check(loaded, swap ? "safe, swapped" : "safe");
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Plane collisions on hand-made buffers

class CollisionModulePlanes : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Ro.moveWithTransform = false;
        m_Module.enabled = true;
        m_Module.type = kCollisionTypePlanes;
    }
    void TearDown() override
    {
        // In these tests the list is borrowed from m_Planes, a fixture member. It is detached
        // here, not passed to FreeCache as the world fixture does with lists that AllocateAndCache
        // made.
        m_State.cachedCollision = nullptr;
        m_State.numCachedCollision = 0;
    }

    // The floor y = 0, facing up.
    void UseFloor()
    {
        // A point p lies at distance Dot(normal, p) + d from the plane, so with this normal and d
        // = 0 the distance is simply p.y.
        m_Planes[0] = Plane(Vector3f(0, 1, 0), 0.0f);
        m_State.cachedCollision = m_Planes;
        m_State.numCachedCollision = 1;
    }

    void Run(ParticleSystemParticles& ps) { m_Module.Update(m_Ro, m_State, ps, 0, kCollisionTestDt); }

    ParticleSystemReadOnlyState m_Ro;
    ParticleSystemState m_State;
    CollisionModule m_Module;
    Plane m_Planes[CollisionModule::kMaxNumPlanes];
};

TEST_F(CollisionModulePlanes, ResponseTable)
{
    UseFloor();
    struct Case
    {
        const char* what;
        float bounce, dampen, radius;
        CollisionTestParticle particle;
        bool collides;
    };
    // The fall of 3 is the normal part and the 1 along x is the tangential part, so the table
    // shows separately what bounce and dampen do: bounce touches y alone, dampen both.
    const Vector3f down(1.0f, -3.0f, 0.0f);
    const Case cases[] = {
        {"mirror", 1.0f, 0.0f, 0.01f, CollisionTestMoving(Vector3f(0, -0.02f, 0), down), true},
        {"no normal part left", 0.0f, 0.0f, 0.01f, CollisionTestMoving(Vector3f(0, -0.02f, 0), down), true},
        {"half dampened, bounce 0.5", 0.5f, 0.5f, 0.01f, CollisionTestMoving(Vector3f(0, -0.02f, 0), down), true},
        {"exactly at the radius", 1.0f, 0.0f, 0.25f, CollisionTestMoving(Vector3f(0, 0.25f, 0), down), true},
        {"above the radius", 1.0f, 0.0f, 0.25f, CollisionTestMoving(Vector3f(0, 0.2501f, 0), down), false},
        {"parallel inside the radius", 1.0f, 0.0f, 0.25f,
         CollisionTestMoving(Vector3f(0, 0.1f, 0), Vector3f(2, 0, 1)), false},
        {"animated velocity kept", 1.0f, 0.0f, 0.01f,
         CollisionTestParticle{Vector3f(0, -0.02f, 0), Vector3f(0, -1, 0), Vector3f(0.5f, -2, 0), 4.0f, 5.0f}, true},
    };
    for (const Case& c : cases)
    {
        m_Module.bounce = c.bounce;
        m_Module.dampen = c.dampen;
        m_Module.particleRadius = c.radius;
        ParticleSystemParticles ps = CollisionTestBuffer({c.particle});
        Run(ps);
        ASSERT_EQ(1u, ps.array_size()) << c.what;
        const Vector3f p = c.particle.position;
        // The response works on the total movement. In the animated case that is (0, -1, 0) +
        // (0.5, -2, 0) = (0.5, -3, 0).
        const Vector3f v = c.particle.velocity + c.particle.animatedVelocity;
        if (!c.collides)
        {
            // Update does not advance particles, so a miss must leave the values bit for bit the
            // same. The parallel case is a miss although 0.1 is inside the radius of 0.25: its
            // velocity has no part towards the floor.
            EXPECT_EQ(p, ps.position[0]) << c.what;
            EXPECT_EQ(c.particle.velocity, ps.velocity[0]) << c.what;
            continue;
        }
        // The contact point is where the movement reaches the radius.
        const Vector3f n(0, 1, 0);
        // With p.y = -0.02, radius 0.01 and v = (1, -3, 0), the factor is 0.03 / -3 = -0.01. The
        // particle is taken back by 0.01 s to h = (-0.01, 0.01, 0), exactly one radius above the
        // floor.
        const float e = p.y;
        const Vector3f h = p + v * (-(e - c.radius) / Dot(n, v));
        Vector3f position, velocity;
        CollisionTestResponse(p, v, h, n, c.bounce, c.dampen, position, velocity);
        ExpectCollisionNear(position, ps.position[0], 1e-5f, c.what);
        // The buffer keeps its own velocity apart from the animated one, so the latter is taken
        // off again. The total (0.5, -3, 0) mirrors to (0.5, 3, 0), and minus (0.5, -2, 0) the
        // stored value is (0, 5, 0).
        ExpectCollisionNear(velocity - c.particle.animatedVelocity, ps.velocity[0], 1e-5f, c.what);
        EXPECT_EQ(c.particle.animatedVelocity, ps.animatedVelocity[0]) << c.what;
        EXPECT_GE(ps.position[0].y, c.radius - 1e-5f) << c.what;
    }
    // The mirror and the flattened bounce in numbers.
    m_Module.bounce = 1.0f;
    m_Module.dampen = 0.0f;
    m_Module.particleRadius = 0.01f;
    ParticleSystemParticles mirror = CollisionTestBuffer({CollisionTestMoving(Vector3f(0, 0, 0), down)});
    Run(mirror);
    EXPECT_EQ(Vector3f(1, 3, 0), mirror.velocity[0]);
    // With bounce 0 the factor b is 1, so the whole normal part is removed and only the slide
    // along x remains.
    m_Module.bounce = 0.0f;
    ParticleSystemParticles flat = CollisionTestBuffer({CollisionTestMoving(Vector3f(0, 0, 0), down)});
    Run(flat);
    EXPECT_EQ(Vector3f(1, 0, 0), flat.velocity[0]);
}

TEST_F(CollisionModulePlanes, KillingBySpeedAndEnergy)
{
    UseFloor();
    struct Case
    {
        const char* what;
        float dampen, minKillSpeed, energyLoss;
        float lifetime, startLifetime;
        bool survives;
        float lifetimeAfter;
    };
    // The energy loss takes its share of startLifetime: 4 - 0.25 * 5 = 2.75. Both limits are
    // strict. A speed of 0 survives a kill speed of 0 but not one of 0.1, and a lifetime of 5 - 5
    // = 0 survives while 4 - 5 = -1 does not.
    const Case cases[] = {
        {"dampen 1 stops", 1.0f, 0.0f, 0.0f, 4.0f, 5.0f, true, 4.0f},
        {"dampen 1 with a kill speed", 1.0f, 0.1f, 0.0f, 4.0f, 5.0f, false, 0.0f},
        {"fast enough", 0.0f, 2.9f, 0.0f, 4.0f, 5.0f, true, 4.0f},
        {"energy loss 1 kills", 0.0f, 0.0f, 1.0f, 4.0f, 5.0f, false, 0.0f},
        {"energy loss 1 at full life reaches 0", 0.0f, 0.0f, 1.0f, 5.0f, 5.0f, true, 0.0f},
        {"energy loss 0.25", 0.0f, 0.0f, 0.25f, 4.0f, 5.0f, true, 2.75f},
    };
    for (const Case& c : cases)
    {
        m_Module.dampen = c.dampen;
        m_Module.minKillSpeed = c.minKillSpeed;
        m_Module.energyLossOnCollision = c.energyLoss;
        CollisionTestParticle particle = CollisionTestMoving(Vector3f(0, 0, 0), Vector3f(0, -3, 0));
        particle.lifetime = c.lifetime;
        particle.startLifetime = c.startLifetime;
        ParticleSystemParticles ps = CollisionTestBuffer({particle});
        Run(ps);
        // The assertion ends the test on a wrong count, so the lifetime below is read only when
        // slot 0 exists.
        ASSERT_EQ(c.survives ? 1u : 0u, ps.array_size()) << c.what;
        if (c.survives)
        {
            EXPECT_EQ(c.lifetimeAfter, ps.lifetime[0]) << c.what;
        }
    }
}

TEST_F(CollisionModulePlanes, AKilledSlotTakesTheLastParticleAndItsRecord)
{
    UseFloor();
    m_Module.minKillSpeed = 1.0f;
    m_Module.dampen = 1.0f; // every colliding particle stops and dies
    // 0 and 3 collide, 1 is far above; 3 moves into slot 0 with its record and dies there too, then 2 (above)
    // moves in.
    ParticleSystemParticles ps = CollisionTestBuffer({
        CollisionTestMoving(Vector3f(0, 0, 0), Vector3f(0, -1, 0)),
        CollisionTestMoving(Vector3f(1, 5, 0), Vector3f(0, -1, 0)),
        CollisionTestMoving(Vector3f(2, 6, 0), Vector3f(0, -1, 0)),
        CollisionTestMoving(Vector3f(3, 0, 0), Vector3f(0, -1, 0)),
    });
    Run(ps);
    ASSERT_EQ(2u, ps.array_size());
    // Removal fills the hole from the end and does not keep the order, which is why the particle
    // that was third now comes before the second. Code that holds an index across an update can't
    // count on it.
    EXPECT_EQ(Vector3f(2, 6, 0), ps.position[0]);
    EXPECT_EQ(Vector3f(1, 5, 0), ps.position[1]);
}

TEST_F(CollisionModulePlanes, TheFirstPlaneWithinTheRadiusAndNoEvents)
{
    // A wall x = 2 facing -x, then the floor; a particle near both takes the wall.
    m_Planes[0] = Plane(Vector3f(-1, 0, 0), 2.0f);
    // The particle at (2, 0, 0) has distance 0 to both planes, so only the order of the list
    // decides. Taking the wall flips x and leaves y at -1; the floor would have flipped y instead.
    m_Planes[1] = Plane(Vector3f(0, 1, 0), 0.0f);
    m_State.cachedCollision = m_Planes;
    m_State.numCachedCollision = 2;
    m_Module.collisionMessages = true;
    ParticleSystemParticles ps = CollisionTestBuffer({CollisionTestMoving(Vector3f(2.0f, 0.0f, 0), Vector3f(1, -1, 0))});
    Run(ps);
    EXPECT_EQ(Vector3f(-1, -1, 0), ps.velocity[0]);
    // With collisionMessages on, the buffer is marked as using events, yet plane collisions add
    // none: a plane has no collider to report.
    EXPECT_TRUE(ps.GetUsesCollisionEvents());
    EXPECT_TRUE(ps.collisionEvents.collisionEvents[ps.collisionEvents.currentArray].empty());
}

TEST_F(CollisionModulePlanes, CollisionSubEmittersRecordOneEmissionEach)
{
    UseFloor();
    // Two sub-emitters with a burst of 3 at time 0 and a rate too small for the 0.0001 s interval.
    ParticleSystemSubEmitterData data[2];
    for (ParticleSystemSubEmitterData& record : data)
    {
        record.emissionData.type = kEmissionTypeTime;
        record.emissionData.rate.minMaxState = kMMCScalar;
        // 100 per second over 0.0001 s gives 0.01 particles. That is below one, so nothing
        // continuous is emitted and the fraction stays in the accumulator checked at the end.
        record.emissionData.rate.scalar = 100.0f;
        record.emissionData.rate.RebuildOptimizedCurves();
        record.emissionData.burstCount = 1;
        record.emissionData.burstTime[0] = 0.0f;
        record.emissionData.burstParticleCount[0] = 3;
        record.startDelay = 0.0f;
        record.duration = 1.0f;
        record.emitter = nullptr;
    }
    SubEmitterEmitCommand commands[4];
    m_State.subEmittersCollision = data;
    m_State.numSubEmittersCollision = 2;
    // Emissions are written to the commands array instead of being carried out, so the records can
    // do with a null emitter.
    m_State.deferSubEmits = true;
    m_State.subEmitterCommands = commands;
    m_State.maxSubEmitterCommands = 4;
    ParticleSystemParticles ps = CollisionTestBuffer({
        CollisionTestMoving(Vector3f(0, 5, 0), Vector3f(0, -1, 0)),
        CollisionTestMoving(Vector3f(2, 0, 0), Vector3f(0, -1, 0)),
    });
    Run(ps);
    const int recorded = m_State.numSubEmitterCommands;
    // The state points at arrays local to this test. They are detached, after the count has been
    // saved, before the first ASSERT, because a failing ASSERT leaves the function at once and the
    // fixture's state outlives it.
    m_State.subEmittersCollision = nullptr;
    m_State.numSubEmittersCollision = 0;
    m_State.subEmitterCommands = nullptr;
    m_State.maxSubEmitterCommands = 0;
    m_State.numSubEmitterCommands = 0;
    ASSERT_EQ(2, recorded);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(kParticleSystemSubTypeCollision, commands[i].subEmitterType);
        EXPECT_EQ(i, commands[i].subEmitterIndex);
        EXPECT_EQ(3u, commands[i].particlesToEmit) << "the burst, no continuous particle";
        EXPECT_EQ(0u, commands[i].numContinuous);
        EXPECT_EQ(0.0f, commands[i].parentT);
        EXPECT_EQ(0.0001f, commands[i].deltaTime);
        // After the response: the particle's new position and velocity.
        EXPECT_EQ(ps.position[1], commands[i].position);
        // Only the second particle touches the floor, so both commands, one for each sub-emitter,
        // carry the data of index 1.
        EXPECT_EQ(ps.velocity[1], commands[i].velocity);
        EXPECT_NEAR(0.01f, commands[i].emissionState.accumulator, 1e-6f) << "a fresh state";
    }
}

// An exact hit whose surface runs along the motion gives no crossing point: left alone, finite.
TEST_F(CollisionModulePlanes, AnExactGrazingHitIsNotResolved)
{
    ParticleSystemParticles ps = CollisionTestBuffer({CollisionTestMoving(Vector3f(1, 0, 0), Vector3f(3, 0, 0))});
    // The hit is built by hand and passed straight to PerformPlaneCollisions, since a ray along
    // the surface would not reliably produce one.
    ColliderInfo record;
    record.m_Plane = Plane(Vector3f(0, 1, 0), 0.0f);
    record.m_Exact = true;
    record.m_ColliderInstanceID = 5;
    record.m_RigidBodyOrColliderInstanceID = 5;
    CollisionInfo info = {1, 0, 0, &record};
    ParticleSystemCollisionParameters params = {};
    // Full dampening would stop the particle if the hit were resolved, so an unchanged velocity of
    // 3 proves that it was skipped. Finding the crossing would divide by Dot(n, v) = 0, with a
    // numerator of 0 as well, and give NaN.
    params.dampen = 1.0f;
    CollisionModule::PerformPlaneCollisions(true, m_Ro, m_State, ps, params, info, 0, kCollisionTestDt);
    ASSERT_EQ(1u, ps.array_size());
    EXPECT_EQ(Vector3f(1, 0, 0), ps.position[0]);
    EXPECT_EQ(Vector3f(3, 0, 0), ps.velocity[0]);
    EXPECT_TRUE(std::isfinite(ps.position[0].y));
}

// ---------------------------------------------------------------------------------------------------------------
// The plane list and world collisions, over the real kit

// Forwards to the kit's ray casts and records the particle index of every ray and the rays' lengths.
class CollisionRecordingRaycast : public IRaycast
{
public:
    // Holds a reference only, so the wrapped interface has to outlive the recorder.
    explicit CollisionRecordingRaycast(IRaycast& inner) : m_Inner(inner) {}
    int BatchIntersect(const dynamic_array<BatchedRaycast>& rays, dynamic_array<BatchedRaycastResult>& results,
                       int layerMask, bool staticOnly) const override
    {
        // A batch is recorded even when it has no rays, so an empty entry means that the module
        // called without casting anything.
        m_Batches.push_back(std::vector<int>());
        for (const BatchedRaycast& ray : rays)
        {
            m_Batches.back().push_back(ray.index);
            m_Lengths.push_back(Magnitude(ray.end - ray.start));
            m_Rays.push_back(ray);
        }
        m_StaticOnly.push_back(staticOnly);
        return m_Inner.BatchIntersect(rays, results, layerMask, staticOnly);
    }
    bool Raycast(const Ray& ray, float maxDistance, int layerMask, RaycastHit& hit) override
    {
        return m_Inner.Raycast(ray, maxDistance, layerMask, hit);
    }
    void RaycastAll(const Ray& ray, float maxDistance, int layerMask, dynamic_array<RaycastHit>& hits) override
    {
        m_Inner.RaycastAll(ray, maxDistance, layerMask, hits);
    }
    Korva::GameObject* GetGameObjectForRaycastHit(const RaycastHit& hit) override
    {
        return m_Inner.GetGameObjectForRaycastHit(hit);
    }

    IRaycast& m_Inner;
    // These are mutable because BatchIntersect is const. m_Batches and m_StaticOnly get one entry
    // per call, while m_Lengths and m_Rays run on through all the batches.
    mutable std::vector<std::vector<int> > m_Batches;
    mutable std::vector<float> m_Lengths;
    mutable std::vector<BatchedRaycast> m_Rays;
    mutable std::vector<bool> m_StaticOnly;
};

class CollisionModuleWorld : public DynamicsWorld
{
protected:
    void SetUp() override
    {
        DynamicsWorld::SetUp();
        m_Ro.moveWithTransform = false;
        m_Module.enabled = true;
        m_Module.type = kCollisionTypeWorld;
        m_Module.quality = 0;
        m_Module.collisionMessages = true;
        // The kit's own interface is remembered here because tests put a recorder or null in its
        // place.
        m_Kit = GetRaycastInterface();
        ASSERT_NE(nullptr, m_Kit);
    }
    void TearDown() override
    {
        // A recorder is a local of the test body and is gone by now, so the global interface must
        // stop pointing at it before anything else is torn down.
        SetRaycastInterface(m_Kit);
        CollisionModule::FreeCache(m_State);
        DynamicsWorld::TearDown();
    }

    // A static box of edge 2 whose top face is y = top.
    BoxCollider& Floor(const char* name, float top, float x = 0.0f)
    {
        Korva::GameObject& gameObject = NewObject(name);
        // The half edge is 1, so a centre at top - 1 puts the upper face at top. The box covers x
        // - 1 to x + 1, and particles outside that range fall past it.
        TransformOf(gameObject).SetPosition(Vector3f(x, top - 1.0f, 0.0f));
        BoxCollider& box = Add<BoxCollider>(gameObject);
        box.SetSize(Vector3f(2, 2, 2));
        return box;
    }

    void Run(ParticleSystemParticles& ps, uint32_t rayBudget)
    {
        // Update reduces the budget by the rays it casts, so it has to be set again before each
        // step.
        m_State.rayBudget = rayBudget;
        m_Module.Update(m_Ro, m_State, ps, 0, kCollisionTestDt);
    }

    const dynamic_array<ParticleCollisionEvent>& Events(const ParticleSystemParticles& ps) const
    {
        return ps.collisionEvents.collisionEvents[ps.collisionEvents.currentArray];
    }

    ParticleSystemReadOnlyState m_Ro;
    ParticleSystemState m_State;
    CollisionModule m_Module;
    IRaycast* m_Kit = nullptr;
};

TEST_F(CollisionModuleWorld, PlaneListFromTransforms)
{
    Korva::GameObject& tilted = NewObject("Tilted");
    TransformOf(tilted).SetPosition(Vector3f(3, 0, 0));
    // The plane's normal is the transform's up axis and d = -Dot(normal, position). Here that
    // gives (-1, 0, 0) and d = 3; for the raised one it gives (0, 1, 0) and d = -2.
    TransformOf(tilted).SetLocalRotation(EulerToQuaternion(Vector3f(0, 0, 1.5707964f))); // up turns to -x
    Korva::GameObject& raised = NewObject("Raised");
    TransformOf(raised).SetPosition(Vector3f(0, 2, 0));
    Korva::GameObject& gone = NewObject("Gone");
    const int goneID = TransformOf(gone).GetInstanceID();
    // The object goes but its ID is kept, which makes plane2 a reference that is set and no longer
    // resolves.
    DestroyObjectHighLevel(&gone);

    CollisionModule& module = m_Module;
    module.type = kCollisionTypePlanes;
    module.plane1 = &TransformOf(tilted);
    module.plane2.SetInstanceID(goneID);
    module.plane4 = &TransformOf(raised);
    module.AllocateAndCache(m_Ro, m_State);
    // Unset and unresolved slots are left out and the rest close up in slot order, so plane1 and
    // plane4 land at indices 0 and 1.
    ASSERT_EQ(2, m_State.numCachedCollision);
    ExpectCollisionNear(Vector3f(-1, 0, 0), m_State.cachedCollision[0].normal, 1e-5f, "tilted");
    EXPECT_NEAR(3.0f, m_State.cachedCollision[0].d, 1e-5f);
    ExpectCollisionNear(Vector3f(0, 1, 0), m_State.cachedCollision[1].normal, 1e-6f, "raised");
    EXPECT_NEAR(-2.0f, m_State.cachedCollision[1].d, 1e-6f);

    // A local-space system whose world-to-local scales by 0.5 and moves by (0, 1, 0): the plane y = 2 becomes
    // y = 2 in its space, with a unit normal.
    m_Ro.moveWithTransform = true;
    m_State.worldToLocal = Matrix4x4f::identity;
    // A point is halved and then raised by 1 in y. The raised plane's height 2 maps to 2 * 0.5 + 1
    // = 2, so d stays -2. The tilted plane's x = 3 maps to 1.5, so d drops from 3 to 1.5.
    for (int i = 0; i < 3; ++i)
        m_State.worldToLocal.Get(i, i) = 0.5f;
    m_State.worldToLocal.Get(1, 3) = 1.0f;
    module.AllocateAndCache(m_Ro, m_State);
    ASSERT_EQ(2, m_State.numCachedCollision);
    ExpectCollisionNear(Vector3f(0, 1, 0), m_State.cachedCollision[1].normal, 1e-6f, "local");
    EXPECT_NEAR(-2.0f, m_State.cachedCollision[1].d, 1e-6f);
    EXPECT_NEAR(1.5f, m_State.cachedCollision[0].d, 1e-5f);

    CollisionModule::FreeCache(m_State);
    EXPECT_EQ(nullptr, m_State.cachedCollision);
    EXPECT_EQ(0, m_State.numCachedCollision);

    // No resolving reference: no list.
    module.plane1.SetInstanceID(0);
    module.plane4.SetInstanceID(0);
    module.AllocateAndCache(m_Ro, m_State);
    EXPECT_EQ(nullptr, m_State.cachedCollision);
}

TEST_F(CollisionModuleWorld, QualityZeroHitsStaticAndMovingColliders)
{
    BoxCollider& floor = Floor("Floor", 0.0f);
    Korva::GameObject& bodyObject = NewObject("Body");
    TransformOf(bodyObject).SetPosition(Vector3f(10, -1, 0));
    Rigidbody& body = Add<Rigidbody>(bodyObject);
    body.SetUseGravity(false);
    BoxCollider& bodyBox = Add<BoxCollider>(bodyObject);
    bodyBox.SetSize(Vector3f(2, 2, 2));
    CollisionRecordingRaycast recorder(*m_Kit);
    // From here on the module's batch casts pass through the recorder and still get the kit's real
    // hits.
    SetRaycastInterface(&recorder);

    m_Module.bounce = 0.5f;
    m_Module.dampen = 0.25f;
    // In one step this moves the particle by (0.01, -0.1, 0), so the ray runs from the previous
    // position, 0.05 above the face, to the current one, 0.05 below it.
    const Vector3f v(0.6f, -6.0f, 0.0f);
    // Each crosses its top face during this step: previous y 0.05, now y -0.05.
    ParticleSystemParticles ps = CollisionTestBuffer({
        CollisionTestMoving(Vector3f(0.0f, -0.05f, 0.0f), v),
        CollisionTestMoving(Vector3f(10.0f, -0.05f, 0.0f), v),
        CollisionTestMoving(Vector3f(20.0f, -0.05f, 0.0f), v), // nothing below
    });
    Run(ps, 3);
    ASSERT_EQ(1u, recorder.m_Batches.size());
    EXPECT_EQ((std::vector<int>{0, 1, 2}), recorder.m_Batches[0]);
    EXPECT_FALSE(recorder.m_StaticOnly[0]);
    ExpectCollisionNear(Vector3f(0.0f, -0.05f, 0.0f) - v * kCollisionTestDt, recorder.m_Rays[0].start, 1e-6f, "start");
    ExpectCollisionNear(Vector3f(0.0f, -0.05f, 0.0f), recorder.m_Rays[0].end, 1e-6f, "end");
    ASSERT_EQ(3u, ps.array_size());
    for (int i = 0; i < 2; ++i)
    {
        const Vector3f p = Vector3f(10.0f * i, -0.05f, 0.0f);
        const Vector3f n(0, 1, 0);
        const Vector3f s = v * kCollisionTestDt;
        const Vector3f q = p - s;
        // For the first particle q.y = 0.05 and s.y = -0.1, so t = 0.5 and the face is met at x =
        // -0.005. The point is then lifted by 0.00001 along the normal to keep it off the surface;
        // particleRadius plays no part. The velocity becomes (0.45, 2.25, 0): 0.75 of the mirrored
        // vector, then half of its normal part.
        const float t = -Dot(n, q) / Dot(n, s);
        const Vector3f h = q + s * t + n * 0.00001f;
        Vector3f position, velocity;
        CollisionTestResponse(p, v, h, n, 0.5f, 0.25f, position, velocity);
        ExpectCollisionNear(position, ps.position[i], 1e-4f, "position");
        ExpectCollisionNear(velocity, ps.velocity[i], 1e-4f, "velocity");
        EXPECT_GT(ps.position[i].y, 0.0f);
    }
    EXPECT_EQ(v, ps.velocity[2]);

    const dynamic_array<ParticleCollisionEvent>& events = Events(ps);
    ASSERT_EQ(2u, events.size());
    // Sorted by the hit object: the floor's collider and the body.
    std::vector<int> others = {events[0].otherObjectID, events[1].otherObjectID};
    // Which of the two IDs is smaller is not known beforehand, so the expected pair is sorted
    // while the events are taken in the order the module left them.
    std::vector<int> expected = {floor.GetInstanceID(), body.GetInstanceID()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, others);
    for (const ParticleCollisionEvent& event : events)
    {
        // An event carries the velocity from before the response, so a listener sees the speed of
        // the impact and not that of the rebound.
        EXPECT_EQ(v, event.velocity);
        ExpectCollisionNear(Vector3f(0, 1, 0), event.normal, 1e-5f, "normal");
        EXPECT_NEAR(0.00001f, event.point.y, 1e-5f);
        // A collider without a body is reported as itself, while a hit on the box that belongs to
        // a body is reported under the body's ID.
        EXPECT_EQ(event.colliderID == floor.GetInstanceID() ? floor.GetInstanceID() : body.GetInstanceID(),
                  event.otherObjectID);
    }
    EXPECT_EQ(3u, m_State.nextRaycastParticle) << "first index 0 plus the budget of all three";

    // Without the kit's interface nothing collides.
    SetRaycastInterface(nullptr);
    ParticleSystemParticles again = CollisionTestBuffer({CollisionTestMoving(Vector3f(0.0f, -0.05f, 0.0f), v)});
    Run(again, 1);
    EXPECT_EQ(v, again.velocity[0]);
    EXPECT_EQ(Vector3f(0.0f, -0.05f, 0.0f), again.position[0]);
}

TEST_F(CollisionModuleWorld, ALocalSpaceSystemCollidesInItsOwnSpace)
{
    Floor("Floor", 0.0f);
    // The system's space: turned 90 degrees about z and moved up by 1, so its local +x is world up and a particle
    // falling in the world moves along local -x.
    m_Ro.moveWithTransform = true;
    // With this matrix world y = local x + 1, so local x = -1.05 is world y = -0.05, just below
    // the floor.
    Matrix4x4f rotation;
    QuaternionToMatrix(EulerToQuaternion(Vector3f(0, 0, 1.5707964f)), rotation);
    m_State.localToWorld = rotation;
    m_State.localToWorld.Get(1, 3) = 1.0f;
    // The inverse is computed from the first matrix, because the particle goes to world space
    // through one and the result comes back through the other; a mismatch would shift the
    // response.
    InvertMatrix4x4_General3D(m_State.localToWorld.GetPtr(), m_State.worldToLocal.GetPtr());
    // World position (0, -0.05, 0) is local (-1.05, 0, 0); world velocity (0, -6, 0) is local (-6, 0, 0).
    const Vector3f localP(-1.05f, 0.0f, 0.0f), localV(-6.0f, 0.0f, 0.0f);
    ParticleSystemParticles ps = CollisionTestBuffer({CollisionTestMoving(localP, localV)});
    // The ray budget is 0 and the particle must still collide: at quality 0 the budget does not
    // hold rays back.
    Run(ps, 0);
    // Mirrored in local space along local +x (world up).
    ExpectCollisionNear(Vector3f(6.0f, 0.0f, 0.0f), ps.velocity[0], 1e-4f, "local velocity");
    // Local x above -1 means world y above 0, so the particle is back over the floor.
    EXPECT_GT(ps.position[0].x, -1.0f);
    const dynamic_array<ParticleCollisionEvent>& events = Events(ps);
    ASSERT_EQ(1u, events.size());
    // Events are given in world space even though the buffer stays local, so normal, velocity and
    // point are compared with world values here.
    ExpectCollisionNear(Vector3f(0, 1, 0), events[0].normal, 1e-4f, "world normal");
    ExpectCollisionNear(Vector3f(0, -6, 0), events[0].velocity, 1e-4f, "world velocity");
    EXPECT_NEAR(0.0f, events[0].point.y, 1e-4f);
    EXPECT_NEAR(0.0f, events[0].point.x, 1e-4f);
}

TEST_F(CollisionModuleWorld, QualityOneBudgetsRaysAndServesTheRestFromTheCache)
{
    Floor("Floor", 0.0f);
    Korva::GameObject& bodyObject = NewObject("Body");
    TransformOf(bodyObject).SetPosition(Vector3f(30, -1, 0));
    Add<Rigidbody>(bodyObject).SetUseGravity(false);
    Add<BoxCollider>(bodyObject).SetSize(Vector3f(2, 2, 2));
    CollisionRecordingRaycast recorder(*m_Kit);
    SetRaycastInterface(&recorder);
    m_Module.quality = 1;
    m_Module.voxelSize = 0.5f;

    // Ten slow particles high above everything: nothing collides, but the rays show the budget.
    std::vector<CollisionTestParticle> list;
    for (int i = 0; i < 10; ++i)
        list.push_back(CollisionTestMoving(Vector3f((float)i, 50.0f, 0.0f), Vector3f(0, -0.5f, 0)));
    ParticleSystemParticles ps = CollisionTestBuffer(list);
    // With ten particles and a budget of 4, each frame goes on where the last one stopped. The
    // third reaches the end with only 8 and 9 and does not wrap within the frame; the fourth
    // starts again at 0.
    for (int frame = 0; frame < 4; ++frame)
        Run(ps, 4);
    ASSERT_EQ(4u, recorder.m_Batches.size());
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), recorder.m_Batches[0]);
    EXPECT_EQ((std::vector<int>{4, 5, 6, 7}), recorder.m_Batches[1]);
    EXPECT_EQ((std::vector<int>{8, 9}), recorder.m_Batches[2]);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), recorder.m_Batches[3]);
    EXPECT_TRUE(recorder.m_StaticOnly[0]);
    // The particles move less than 0.01 per frame, so the length of 2 comes from 4 * 0.5, the
    // voxel size, and not from the distance travelled.
    for (float length : recorder.m_Lengths)
        EXPECT_NEAR(2.0f, length, 1e-5f);
    EXPECT_EQ(0u, m_State.rayBudget) << "the budget shrinks by the rays cast";

    // Rays of 4 x voxelSize: a slow particle 1 above the floor stores the floor's plane without colliding yet.
    // A second one in the same cell, moving the same way, then collides from the cache alone; one in the
    // neighbouring cell finds nothing. The moving body is not hit (static colliders only).
    recorder.m_Batches.clear();
    // The cursor is left over from the frames above. Starting at 0 makes the budget of 2 below
    // cover exactly these two particles.
    m_State.nextRaycastParticle = 0;
    const Vector3f slow(0, -0.5f, 0);
    ParticleSystemParticles first = CollisionTestBuffer({
        CollisionTestMoving(Vector3f(0.1f, 1.0f, 0.1f), slow),
        CollisionTestMoving(Vector3f(30.1f, 1.0f, 0.1f), slow),
    });
    Run(first, 2);
    EXPECT_EQ(first.velocity[0], slow);
    // Both rays reach a box 1 below them, but only the floor is static. One entry therefore means
    // that the moving body was left out of the cache.
    EXPECT_EQ(1u, m_Module.GetPlaneColliderCache().size());

    // Key of the cached ray: cell (0, floor(1.00833 / 2) = 0, 0), moving down.
    recorder.m_Batches.clear();
    const Vector3f fast(0, -6.0f, 0);
    // Across the motion the cells are 0.5 wide. x = 0.2 shares cell 0 with the cached ray at 0.1,
    // while x = 0.7 falls in cell 1, where nothing is stored.
    ParticleSystemParticles later = CollisionTestBuffer({
        CollisionTestMoving(Vector3f(0.2f, -0.05f, 0.2f), fast), // previous y 0.05: same cell
        CollisionTestMoving(Vector3f(0.7f, -0.05f, 0.2f), fast), // the next cell along x
    });
    m_State.nextRaycastParticle = 0;
    // No rays are allowed in this step, so a bounce can come only from the stored plane.
    Run(later, 0);
    EXPECT_TRUE(recorder.m_Batches.empty() || recorder.m_Batches[0].empty());
    EXPECT_GT(later.velocity[0].y, 0.0f) << "bounced off the cached plane";
    EXPECT_EQ(fast, later.velocity[1]);
    const dynamic_array<ParticleCollisionEvent>& events = Events(later);
    // A hit served from the cache raises an event just as a cast one does, and the particle that
    // found nothing raises none.
    ASSERT_EQ(1u, events.size());
}

// Two systems' collision jobs at once on three workers, each with its own cache and buffers.
struct CollisionTestJob
{
    // Each job owns its state, module with cache, and buffer, so two jobs can run at the same time
    // without a lock; all they share is the scene they cast against.
    ParticleSystemReadOnlyState ro;
    ParticleSystemState state;
    CollisionModule module;
    ParticleSystemParticles particles;
};

void CollisionTestJobFunction(void* userData, unsigned)
{
    CollisionTestJob& job = *static_cast<CollisionTestJob*>(userData);
    // Eight rays for sixteen particles matter only to the job with quality 1; the exact one casts
    // for all of them.
    job.state.rayBudget = 8;
    job.module.Update(job.ro, job.state, job.particles, 0, kCollisionTestDt);
}

TEST_F(CollisionModuleWorld, TwoSystemsCollideOnWorkersAtOnce)
{
    Floor("Floor", 0.0f);
    CreateJobQueue(3);
    for (int round = 0; round < 4; ++round)
    {
        // The jobs live on the stack of this round and the workers hold pointers to them, so the
        // fence below must be completed before the scope ends.
        CollisionTestJob jobs[2];
        for (int s = 0; s < 2; ++s)
        {
            CollisionTestJob& job = jobs[s];
            job.ro.moveWithTransform = false;
            job.module.enabled = true;
            job.module.type = kCollisionTypeWorld;
            job.module.quality = s; // one exact, one with budget and cache
            job.module.collisionMessages = true;
            std::vector<CollisionTestParticle> list;
            // x runs from -0.8 to 0.7, inside the floor's -1 to 1, so each particle has the box
            // under it and crossed its top in this step.
            for (int i = 0; i < 16; ++i)
                list.push_back(CollisionTestMoving(Vector3f(0.1f * i - 0.8f, -0.05f, 0.0f), Vector3f(0, -6, 0)));
            job.particles = CollisionTestBuffer(list);
        }
        Job array[2];
        for (int s = 0; s < 2; ++s)
        {
            array[s].jobFunction = &CollisionTestJobFunction;
            array[s].userData = &jobs[s];
        }
        JobFence fence;
        ScheduleDifferentJobsConcurrent(fence, array, 2, kHighJobPriority);
        // Waits for both jobs; only after this may the test read the buffers and caches they
        // wrote.
        CompleteFenceInternal(fence);
        // The exact system bounced every particle; the budgeted one the eight it cast.
        for (size_t i = 0; i < 16; ++i)
        {
            EXPECT_NEAR(6.0f, jobs[0].particles.velocity[i].y, 1e-4f) << i;
            // Particles 8 to 15 got no ray of their own in the budgeted system and depend on what
            // the cache holds, so nothing is asked of them.
            if (i < 8)
            {
                EXPECT_NEAR(6.0f, jobs[1].particles.velocity[i].y, 1e-4f) << i;
            }
        }
        const CollisionEvents& events = jobs[0].particles.collisionEvents;
        // One event per bounce: sixteen particles, each hitting the floor once.
        EXPECT_EQ(16u, events.collisionEvents[events.currentArray].size());
        EXPECT_LT(0u, jobs[1].module.GetPlaneColliderCache().size());
    }
    // The loop uses EXPECT only, which carries on after a failure, so the queue is taken down even
    // when a check fails.
    DestroyJobQueue();
}
}
