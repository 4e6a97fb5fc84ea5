// The mesh particle emitter and the world particle collider in a started player with a Bullet floor: spawn modes,
// draws, mesh decisions, bounces, messages and what their handlers may do, the stored forms, and a falling stream
// bouncing off the floor frame by frame. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "PlayerTestSupport.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/ParticlesLegacy/MeshParticleEmitter.h"
#include "Runtime/ParticlesLegacy/ParticleAnimator.h"
#include "Runtime/ParticlesLegacy/WorldParticleCollider.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTree.h"

namespace
{
// Records every collision message it receives: "<receiver>:<argument>".
class CollisionProbe : public Korva::Component
{
    // A component, so it can be named in CreateGameObject and put on the emitter's object, on the
    // floor or on both.
    REGISTER_DERIVED_CLASS_WITH_ID(CollisionProbe, Korva::Component, 297)
public:
    CollisionProbe(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
    static void InitializeClass();
    // One log for all probes, so the order between different receivers is kept. Tests clear it
    // between their steps.
    static std::vector<std::string> s_Log;
    // One action for all probes, used up by the first message that arrives, whichever side
    // receives it.
    static std::function<void()> s_OnMessage;
};
std::vector<std::string> CollisionProbe::s_Log;
std::function<void()> CollisionProbe::s_OnMessage;

// The cast is valid because the handler is registered for this class alone. The entry is written
// before the action runs, so it stands whatever the action does to the objects. If the emitter's
// object "First" is told about the floor, the entry is "First:Floor"; a null argument is written
// as "-".
void CollisionProbeReceive(void* receiver, int, MessageData& data)
{
    CollisionProbe* probe = static_cast<CollisionProbe*>(receiver);
    Korva::GameObject* other = data.GetPointer<Korva::GameObject>();
    CollisionProbe::s_Log.push_back(std::string(probe->GetName()) + ":" + (other != nullptr ? other->GetName() : "-"));
    // Taken out first: an action runs once.
    std::function<void()> action = std::move(CollisionProbe::s_OnMessage);
    // Emptied before the call, so that a further message, even one sent while the action runs,
    // does not start it again.
    CollisionProbe::s_OnMessage = nullptr;
    if (action)
        action();
}

void CollisionProbe::InitializeClass()
{
    // Ties the particle collision message to the handler and states a game object as its argument
    // type, which has to match the pointer type the handler asks for.
    Korva::GameObject::RegisterMessageHandler(GetClassIDStatic(), kParticleCollisionEvent, &CollisionProbeReceive,
                                              ClassID(GameObject));
}
}

// The first of the three pointers is the initialise hook. Without it no handler would be
// registered and the log would stay empty.
IMPLEMENT_CLASS_FULL(CollisionProbe, CollisionProbe, false, &CollisionProbe::InitializeClass, nullptr, nullptr)

namespace
{
void RegisterLegacyMeshColliderTestClasses()
{
    RegisterClass_CollisionProbe();
}

class LegacyMeshColliderTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        // Set before the base set-up and the player's start, so that the probe class can be
        // registered along with the others.
        s_RegisterTestClasses = &RegisterLegacyMeshColliderTestClasses;
        PlayerFixture::SetUp();
        StartPlayerOrFail();
        // With this frame length a speed of 10 covers 10 / 60, about 0.167, per frame, a figure
        // that the bounce tests build on.
        SetTestFrameSeconds(1.0 / 60.0);
        PlayerLoop(false, true, nullptr);
        PlayerLoop(false, true, nullptr);
    }
    void TearDown() override
    {
        // Both statics outlive the test object. The log would carry entries over, and the action
        // would hold references to locals that have ended.
        CollisionProbe::s_Log.clear();
        CollisionProbe::s_OnMessage = nullptr;
        PlayerFixture::TearDown();
    }

    // A unit quad in the XZ plane at the origin (normals up), as a triangle list, or with the given indices.
    static Mesh* MakeQuadMesh(bool normals = true)
    {
        // The vertices run round the square, and the two triangles 0, 1, 2 and 0, 2, 3 share its
        // diagonal. Tests that expect certain corners repeat this order. Leaving the normals out
        // gives a mesh on which a normal speed has nothing to act on.
        Mesh* mesh = CreateObjectFromCode<Mesh>();
        const Vector3f vertices[4] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 0, 1), Vector3f(0, 0, 1)};
        const Vector3f up[4] = {Vector3f(0, 1, 0), Vector3f(0, 1, 0), Vector3f(0, 1, 0), Vector3f(0, 1, 0)};
        mesh->SetVertices(vertices, 4);
        if (normals)
            mesh->SetNormals(up, 4);
        const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
        mesh->SetIndices(indices, 6, 0, kPrimitiveTriangles);
        return mesh;
    }

    // Indices stored as they are, unchecked.
    static void SetRawIndices(Mesh& mesh, const std::vector<uint16_t>& indices, GfxPrimitiveType topology)
    {
        // Only the size and the topology are set by this call, with no index data; the values are
        // then written straight into the mesh's buffer. In this way a mesh of four vertices can
        // hold an index such as 9.
        mesh.SetIndicesComplex(nullptr, (uint32_t)indices.size(), 0, topology,
                               kIndicesAre16Bit | kIndicesOnlySizeRange | kIndicesDontUpdateBounds);
        uint16_t* stored = mesh.GetSubMeshBuffer16(0);
        // A fatal assertion leaves only this helper and not the test that called it, so the test
        // would go on with indices that were never written.
        ASSERT_NE(nullptr, stored);
        for (size_t i = 0; i < indices.size(); ++i)
            stored[i] = indices[i];
    }

    // A still, world-space mesh emitter (no emission of its own: the test calls Emit).
    static MeshParticleEmitter& MakeMeshEmitter(const char* name, Mesh* mesh)
    {
        Korva::GameObject& object = CreateGameObject(name, "Transform", "MeshParticleEmitter", nullptr);
        MeshParticleEmitter& emitter = *object.QueryComponent<MeshParticleEmitter>();
        // Emission is off, so frames add no particles, and the generator moves only with the
        // test's own calls to Emit.
        emitter.m_Emit = false;
        emitter.m_Mesh = PPtr<Mesh>(mesh);
        // Minimum and maximum differ, so the energy draw has a visible effect; the draw-order test
        // uses exactly these two values.
        emitter.m_MinEnergy = 1.0f;
        emitter.m_MaxEnergy = 2.0f;
        return emitter;
    }

    // A static box whose top face is y = 0.
    static Korva::GameObject& MakeFloor()
    {
        Korva::GameObject& floor = CreateGameObject("Floor", "Transform", "BoxCollider", "CollisionProbe", nullptr);
        // The box is 1 high and centred at −0.5, so it reaches from −1 to 0. Its 20 by 20 area
        // covers the particles the tests drop near the origin.
        floor.QueryComponentTransform()->SetPosition(Vector3f(0.0f, -0.5f, 0.0f));
        BoxCollider* box = floor.QueryComponent<BoxCollider>();
        box->SetSize(Vector3f(20.0f, 1.0f, 20.0f));
        return floor;
    }

    static Particle Falling(float y, float size = 1.0f)
    {
        Particle p;
        // Fields that are not set below, such as the rotation and the colour, are zero and not
        // left to chance.
        std::memset((void*)&p, 0, sizeof(p));
        p.position = Vector3f(0.0f, y, 0.0f);
        p.velocity = Vector3f(0.0f, -10.0f, 0.0f);
        p.size = size;
        // 5 seconds of life is the amount that the energy losses in the tests are chosen against:
        // a loss of 5 or more kills at the first collision.
        p.energy = p.startEnergy = 5.0f;
        return p;
    }
};

// The mesh emitter's generator as it stands after the given number of draws from its seed 4.
Rand LegacyMeshRand(int draws)
{
    Rand rand(4);
    for (int i = 0; i < draws; ++i)
        rand.Get();
    return rand;
}

TEST_F(LegacyMeshColliderTest, SpawnModesPickVerticesAndTriangles)
{
    Mesh* mesh = MakeQuadMesh();
    const Vector3f corners[4] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 0, 1), Vector3f(0, 0, 1)};
    // Systematic: 0, 1, 2, then 3, 0, 1.
    {
        MeshParticleEmitter& e = MakeMeshEmitter("Systematic", mesh);
        // Both modes are on, and the expected corners show that the systematic one wins. The
        // position in the vertex order is kept between calls and wraps at 4, so the second call
        // goes on with 3.
        e.m_Systematic = true;
        e.m_InterpolateTriangles = true;
        e.Emit(3, 60.0f);
        e.Emit(3, 60.0f);
        ASSERT_EQ(6u, e.GetParticles().size());
        const int expected[6] = {0, 1, 2, 3, 0, 1};
        for (int i = 0; i < 6; ++i)
            EXPECT_TRUE(CompareApproximately(corners[expected[i]], e.GetParticles()[(size_t)i].position, 1e-6f)) << i;
    }
    // Random: the raw output modulo the vertex count, drawn before the particle's own draws.
    {
        MeshParticleEmitter& e = MakeMeshEmitter("Random", mesh);
        ResetRandSeedForMeshParticleEmitter();
        e.Emit(1, 60.0f);
        // A second generator with the same seed repeats the emitter's draws. Its first output
        // modulo 4 names the corner.
        Rand rand(4);
        EXPECT_TRUE(CompareApproximately(corners[rand.Get() % 4], e.GetParticles()[0].position, 1e-6f));
        // One draw for the vertex and nine for the particle itself make ten. Systematic emission
        // does without the first.
        EXPECT_EQ(LegacyMeshRand(1 + 9).w, gMeshEmitterRand.w);
    }
    // Triangle list: energy, then the triangle, then a and b, folded when their sum passes 1.
    {
        MeshParticleEmitter& e = MakeMeshEmitter("Triangles", mesh);
        e.m_InterpolateTriangles = true;
        for (int n = 0; n < 20; ++n)
        {
            // A copy of the live generator, taken before Emit, so the prediction uses the same
            // numbers without moving the original.
            Rand rand = gMeshEmitterRand;
            // Passes over the energy draw, which comes before the choice of the triangle.
            rand.Get();
            const uint32_t t = rand.Get() % 2;
            float a = rand.GetFloat(), b = rand.GetFloat();
            // Folding keeps the point inside the triangle: a = 0.7 and b = 0.6 become 0.3 and 0.4,
            // leaving 0.3 for the third corner. Without it the third weight would be −0.3 and the
            // point would lie outside.
            if (a + b > 1.0f)
            {
                a = 1.0f - a;
                b = 1.0f - b;
            }
            const uint16_t tri[2][3] = {{0, 1, 2}, {0, 2, 3}};
            const Vector3f expected =
                corners[tri[t][0]] * a + corners[tri[t][1]] * b + corners[tri[t][2]] * (1.0f - a - b);
            e.Emit(1, 60.0f);
            // Earlier particles stay in the array, so the one just emitted has index n.
            const Vector3f& p = e.GetParticles()[(size_t)n].position;
            EXPECT_TRUE(CompareApproximately(expected, p, 1e-5f)) << n;
            EXPECT_TRUE(p.x >= -1e-6f && p.x <= 1.0f + 1e-6f && p.z >= -1e-6f && p.z <= 1.0f + 1e-6f);
        }
    }
    // Interpolation on lines: the new particles stay zero-filled.
    {
        Mesh* lines = MakeQuadMesh();
        SetRawIndices(*lines, {0, 1, 2, 3}, kPrimitiveLines);
        MeshParticleEmitter& e = MakeMeshEmitter("Lines", lines);
        e.m_InterpolateTriangles = true;
        // The array still grows by two, so callers find particles with a size and an energy of 0,
        // not a shorter array.
        e.Emit(2, 60.0f);
        ASSERT_EQ(2u, e.GetParticles().size());
        EXPECT_EQ(0.0f, e.GetParticles()[1].size);
        EXPECT_EQ(0.0f, e.GetParticles()[1].energy);
    }
    // A strip whose joints are degenerate: every particle lies on a proper triangle, none on the lifted vertex 4
    // that only degenerate triangles use.
    {
        Mesh* strip = MakeQuadMesh();
        const Vector3f vertices[5] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 1), Vector3f(1, 0, 1),
                                      Vector3f(0, 5, 0)};
        strip->SetVertices(vertices, 5);
        // Seven indices make five triangles: 0 1 2, 1 2 3, 2 3 3, 3 3 4 and 3 4 4. Only the first
        // two have an area. A point on either of the last two would leave y = 0, as vertex 4 lies
        // at height 5.
        SetRawIndices(*strip, {0, 1, 2, 3, 3, 4, 4}, kPrimitiveTriangleStrip);
        MeshParticleEmitter& e = MakeMeshEmitter("Strip", strip);
        e.m_InterpolateTriangles = true;
        // Enough particles that a wrong choice, open to two of the five triangles, could hardly
        // stay hidden.
        e.Emit(200, 60.0f);
        ASSERT_EQ(200u, e.GetParticles().size());
        for (const Particle& p : e.GetParticles())
            ASSERT_NEAR(0.0f, p.position.y, 1e-6f);
    }
}

TEST_F(LegacyMeshColliderTest, TheFirstParticleFollowsTheDrawOrderAndTheNormals)
{
    Mesh* mesh = MakeQuadMesh();
    MeshParticleEmitter& e = MakeMeshEmitter("Order", mesh);
    // Picks vertex 0 without a draw, so all nine numbers below belong to the particle.
    e.m_Systematic = true;
    e.m_MinNormalVelocity = 2.0f;
    e.m_MaxNormalVelocity = 4.0f;
    e.m_RndVelocity = Vector3f(1.0f, 2.0f, 3.0f);
    e.m_AngularVelocity = 90.0f;
    e.m_RndAngularVelocity = 30.0f;
    e.m_MinSize = 0.5f;
    e.m_MaxSize = 1.5f;
    // Large values that must have no effect: the velocity worked out below contains no tangent
    // share, so any use of them would be obvious.
    e.m_TangentVelocity = Vector3f(100.0f, 100.0f, 100.0f);
    e.m_LocalVelocity = Vector3f(0.0f, 0.0f, 1.0f);
    e.GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(3.0f, 0.0f, 0.0f));
    ResetRandSeedForMeshParticleEmitter();
    e.Emit(1, 60.0f);

    // The numbers are used in this order: 0 energy, 1 position along the offset, 3 normal speed, 4
    // to 6 random velocity, 7 angular velocity, 8 size. Number 2 is drawn but enters no expected
    // value, and leaving it out would shift all that follow.
    Rand rand(4);
    float u[9];
    for (float& value : u)
        value = rand.GetFloat();
    // The travel since birth uses the time manager's delta; the 60 passed to Emit does not appear
    // in the expected position.
    const float dt = GetTimeManager().GetDeltaTime();
    // A draw of u gives min × u + max × (1 − u), so a small u lies near the maximum: 0.25 gives
    // 0.25 + 1.5 = 1.75. The ranges below follow the same rule.
    const float energy = 1.0f * u[0] + 2.0f * (1.0f - u[0]);
    const Vector3f offset(0.0f, 0.0f, 1.0f);
    const Vector3f position = Vector3f(3.0f, 0.0f, 0.0f) + offset * (dt * (1.0f - u[1]));
    const float normalSpeed = 2.0f * u[3] + 4.0f * (1.0f - u[3]);
    // A height from −1 to 1 and an angle give an even direction on the unit sphere. The cube root
    // of the third number then fills the ball evenly, as half the radius holds only an eighth of
    // the volume.
    const float z = -u[4] + (1.0f - u[4]);
    const float theta = 2.0f * 3.14159265f * (1.0f - u[5]);
    const float k = std::cbrt(u[6]);
    const float s = std::sqrt(1.0f - z * z);
    // The emitter's offset, the normal speed along the quad's upward normal, and the random part
    // stretched by the range of each axis, 1, 2 and 3.
    const Vector3f velocity =
        offset + Vector3f(0.0f, normalSpeed, 0.0f) + k * Vector3f(s * std::cos(theta), 2.0f * s * std::sin(theta), 3.0f * z);
    const float angular = 90.0f + (-30.0f * u[7] + 30.0f * (1.0f - u[7]));
    const float size = 0.5f * u[8] + 1.5f * (1.0f - u[8]);
    const Particle& p = e.GetParticles()[0];
    EXPECT_FLOAT_EQ(energy, p.startEnergy);
    EXPECT_TRUE(CompareApproximately(position, p.position, 1e-5f));
    EXPECT_TRUE(CompareApproximately(velocity, p.velocity, 1e-4f))
        << p.velocity.x << " " << p.velocity.y << " " << p.velocity.z;
    // Set in degrees per second and stored in radians: 90 becomes about 1.571.
    EXPECT_NEAR(angular / 360.0f * 2.0f * 3.14159265f, p.angularVelocity, 1e-6f);
    EXPECT_FLOAT_EQ(size, p.size);
    EXPECT_EQ(0.0f, p.rotation);
    EXPECT_EQ(255, p.color.a);

    // No normals: no normal speed whatever the range.
    MeshParticleEmitter& flat = MakeMeshEmitter("NoNormals", MakeQuadMesh(false));
    // A fixed speed of 5 that must not show up. With no normals there is no direction for it, and
    // the particles stay at rest.
    flat.m_MinNormalVelocity = flat.m_MaxNormalVelocity = 5.0f;
    flat.Emit(5, 60.0f);
    for (const Particle& q : flat.GetParticles())
        EXPECT_TRUE(CompareApproximately(Vector3f::zero, q.velocity, 1e-6f));

    // A stretched emitter: points scaled, normals perpendicular to the stretched surface. A slope x = y, scaled
    // by 2 along x, has the surface normal of x = 2y: (1, −2, 0) normalised.
    Mesh* slope = CreateObjectFromCode<Mesh>();
    const Vector3f vertices[3] = {Vector3f(0, 0, 0), Vector3f(1, 1, 0), Vector3f(0, 0, 1)};
    // The slope runs along (1, 1, 0), so its normal is (1, −1, 0) scaled to length 1.
    const Vector3f n = Normalize(Vector3f(1.0f, -1.0f, 0.0f));
    const Vector3f normals[3] = {n, n, n};
    slope->SetVertices(vertices, 3);
    slope->SetNormals(normals, 3);
    const uint16_t indices[3] = {0, 1, 2};
    slope->SetIndices(indices, 3, 0, kPrimitiveTriangles);
    MeshParticleEmitter& scaled = MakeMeshEmitter("Scaled", slope);
    scaled.m_Systematic = true;
    // Equal limits of 1 make the velocity equal to the unit normal itself, so it can be compared
    // directly.
    scaled.m_MinNormalVelocity = scaled.m_MaxNormalVelocity = 1.0f;
    // Normals go the opposite way to points: x is halved, so (1, −1, 0) becomes (0.5, −1, 0), the
    // direction of (1, −2, 0), which is perpendicular to the stretched edge (2, 1, 0). Scaled like
    // a point it would be (2, −1, 0) and no longer perpendicular.
    scaled.GetGameObject().QueryComponentTransform()->SetLocalScale(Vector3f(2.0f, 1.0f, 1.0f));
    // Systematic emission takes vertex 0 and then vertex 1, so the particle with index 1 is the
    // stretched corner that is checked.
    scaled.Emit(2, 60.0f);
    EXPECT_TRUE(CompareApproximately(Vector3f(2.0f, 1.0f, 0.0f), scaled.GetParticles()[1].position, 1e-5f));
    const Vector3f expectedNormal = Normalize(Vector3f(1.0f, -2.0f, 0.0f));
    EXPECT_TRUE(CompareApproximately(expectedNormal, scaled.GetParticles()[1].velocity, 1e-5f))
        << scaled.GetParticles()[1].velocity.x << " " << scaled.GetParticles()[1].velocity.y;
}

TEST_F(LegacyMeshColliderTest, MeshesThatCannotBeReadEmitAtTheEmitter)
{
    struct Case
    {
        const char* name;
        std::function<Mesh*()> make;
    };
    const Case cases[] = {
        {"no mesh", [] { return (Mesh*)nullptr; }},
        {"two indices",
         [] {
             Mesh* m = MakeQuadMesh();
             // A triangle needs three indices, so this strip contains none.
             SetRawIndices(*m, {0, 1}, kPrimitiveTriangleStrip);
             return m;
         }},
        {"all-degenerate strip",
         [] {
             Mesh* m = MakeQuadMesh();
             // All four triangles, 0 0 1, 0 1 1, 1 1 2 and 1 2 2, repeat a corner and have no area
             // to place a point on.
             SetRawIndices(*m, {0, 0, 1, 1, 2, 2}, kPrimitiveTriangleStrip);
             return m;
         }},
        {"index past the vertices",
         [] {
             Mesh* m = MakeQuadMesh();
             // The mesh has vertices 0 to 3, so following index 9 would read past their end.
             SetRawIndices(*m, {0, 1, 9}, kPrimitiveTriangles);
             return m;
         }},
        {"two-float positions",
         [] {
             Mesh* m = MakeQuadMesh();
             // The vertex channel is made again with two floats per position where three are
             // expected.
             m->CreateCustomFormatChannel(kShaderChannelVertex, kChannelFormatFloat, 2);
             return m;
         }},
    };
    for (const Case& c : cases)
    {
        // Mode 0 picks a random vertex, 1 goes through them in turn and 2 interpolates over the
        // triangles. The same fallback must hold in all three, also in those that would not look
        // at a triangle.
        for (int mode = 0; mode < 3; ++mode)
        {
            MeshParticleEmitter& e = MakeMeshEmitter(c.name, c.make());
            e.m_Systematic = mode == 1;
            e.m_InterpolateTriangles = mode == 2;
            // A particle that still came from the mesh would leave at speed 3 along its normal, so
            // a velocity of zero proves the fallback even where a vertex coincides with the
            // emitter.
            e.m_MinNormalVelocity = e.m_MaxNormalVelocity = 3.0f;
            e.GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(5.0f, 6.0f, 7.0f));
            e.Emit(4, 60.0f);
            ASSERT_EQ(4u, e.GetParticles().size()) << c.name;
            for (const Particle& p : e.GetParticles())
            {
                EXPECT_TRUE(CompareApproximately(Vector3f(5.0f, 6.0f, 7.0f), p.position, 1e-5f)) << c.name << mode;
                EXPECT_TRUE(CompareApproximately(Vector3f::zero, p.velocity, 1e-6f)) << c.name << mode;
                // These particles are fully set up, unlike the zero-filled ones that interpolation
                // on lines leaves.
                EXPECT_GT(p.size, 0.0f);
            }
            DestroyObjectHighLevel(&e.GetGameObject());
        }
    }
}

// The walk over the mesh's indices is made once per mesh and edit, not on every emitting frame; an edit of the
// mesh (through any of its writable forms) or another mesh is checked again before the next particles.
TEST_F(LegacyMeshColliderTest, TheMeshCheckIsKeptUntilTheMeshChanges)
{
    Mesh* mesh = MakeQuadMesh();
    MeshParticleEmitter& e = MakeMeshEmitter("Checked", mesh);
    e.m_MinNormalVelocity = e.m_MaxNormalVelocity = 3.0f;
    // On the mesh the particles leave along its normal; at the emitter they have no speed.
    auto emitsFromTheMesh = [&e] {
        // Emptied first, so the loop judges only the three new particles. The size check matters:
        // with no particles the flag would stay true and look like a success.
        e.ClearParticles();
        e.Emit(3, 60.0f);
        EXPECT_EQ(3u, e.GetParticles().size());
        bool onMesh = true;
        for (const Particle& p : e.GetParticles())
            onMesh = onMesh && CompareApproximately(Vector3f(0.0f, 3.0f, 0.0f), p.velocity, 1e-5f);
        return onMesh;
    };

    e.m_Emit = true;
    // Two particles per frame over ten frames, so the emitter has ample occasion to check the mesh
    // more than once.
    e.m_MinEmission = e.m_MaxEmission = 120.0f;
    for (int frame = 0; frame < 10; ++frame)
        PlayerLoop(false, true, nullptr);
    e.m_Emit = false;
    EXPECT_GE(e.GetParticles().size(), 10u);
    // Many emitting frames and a single check. The direct calls that follow use the kept result
    // too.
    EXPECT_EQ(1, e.GetMeshCheckCount());
    EXPECT_TRUE(emitsFromTheMesh());
    EXPECT_EQ(1, e.GetMeshCheckCount());

    Mesh* broken = MakeQuadMesh();
    SetRawIndices(*broken, {0, 1, 9}, kPrimitiveTriangles);
    const uint16_t quad[6] = {0, 1, 2, 0, 2, 3};
    const Vector3f corners[4] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 0, 1), Vector3f(0, 0, 1)};
    const Vector3f up[4] = {Vector3f(0, 1, 0), Vector3f(0, 1, 0), Vector3f(0, 1, 0), Vector3f(0, 1, 0)};
    struct Edit
    {
        const char* name;
        std::function<void()> run;
        bool usable;
    };
    // The edits build on each other and their order matters: each starts from the mesh the
    // previous one left, and most of them either break it or repair it. Cutting the vertices to 3
    // leaves index 3 past the end, and setting four vertices again makes the same indices valid.
    const Edit edits[] = {
        {"index past the vertices written in place", [&] { mesh->GetSubMeshBuffer16(0)[2] = 9; }, false},
        {"indices set again", [&] { mesh->SetIndices(quad, 6, 0, kPrimitiveTriangles); }, true},
        {"vertices cut below the indices", [&] { mesh->ResizeVertices(3, mesh->GetAvailableChannels()); }, false},
        {"vertices set again",
         [&] {
             mesh->SetVertices(corners, 4);
             mesh->SetNormals(up, 4);
         },
         true},
        {"degenerate strip", [&] { SetRawIndices(*mesh, {0, 0, 1, 1, 2, 2}, kPrimitiveTriangleStrip); }, false},
        {"sub-mesh made a list", [&] { mesh->GetSubMeshForWriting(0).topology = kPrimitiveTriangles; }, true},
        {"another mesh", [&] { e.m_Mesh = PPtr<Mesh>(broken); }, false},
        {"the first mesh again", [&] { e.m_Mesh = PPtr<Mesh>(mesh); }, true},
    };
    for (const Edit& edit : edits)
    {
        SCOPED_TRACE(edit.name);
        // The count before the edit; the edit must cost exactly one further check.
        const int before = e.GetMeshCheckCount();
        edit.run();
        EXPECT_EQ(edit.usable, emitsFromTheMesh());
        // The second emission must give the same answer from the kept result; the count below
        // would otherwise rise by 2. Returning to the first mesh costs a check as well, since only
        // the result for the latest mesh is kept.
        EXPECT_EQ(edit.usable, emitsFromTheMesh());
        EXPECT_EQ(before + 1, e.GetMeshCheckCount());
    }
}

TEST_F(LegacyMeshColliderTest, BouncesOffTheWorld)
{
    MakeFloor();
    PlayerLoop(false, true, nullptr);
    Korva::GameObject& object = CreateGameObject("Bouncer", "Transform", "EllipsoidParticleEmitter",
                                                 "WorldParticleCollider", nullptr);
    EllipsoidParticleEmitter& emitter = *object.QueryComponent<EllipsoidParticleEmitter>();
    // Particles are put in by hand and the collider is called directly, so the cases run without
    // emission, ageing or frames.
    emitter.m_Emit = false;
    WorldParticleCollider& collider = *object.QueryComponent<WorldParticleCollider>();
    PrivateParticleInfo& info = emitter.GetPrivateInfo();
    // Set by hand, because the frame step that would refresh this record from the emitter's
    // setting is not run between here and the calls.
    info.useWorldSpace = true;
    ParticleArray& particles = emitter.GetParticles();

    struct Case
    {
        const char* name;
        float y;
        Vector3f velocity;
        float bounce, energyLoss, minKill;
        uint32_t mask;
        bool survives;
        Vector3f expectedVelocity;
        float expectedY;
    };
    // The stored position is where the step ended. At 10 downward for 0.1 s a particle at 0.3 came
    // from 1.3 and met the floor on the way; it is set to 0.51 times its size above it, and −10
    // with a factor of 0.5 turns into +5. The row that ended below went from 0.3 to −0.7 and gets
    // the same result. A particle at rest has no path, so it stays inside the box.
    const Case cases[] = {
        {"example", 0.3f, Vector3f(0, -10, 0), 0.5f, 0.0f, 0.0f, ~0u, true, Vector3f(0, 5, 0), 0.51f},
        {"ended below", -0.7f, Vector3f(0, -10, 0), 0.5f, 0.0f, 0.0f, ~0u, true, Vector3f(0, 5, 0), 0.51f},
        {"no bounce", 0.3f, Vector3f(0, -10, 0), 0.0f, 0.0f, 0.0f, ~0u, true, Vector3f(0, 0, 0), 0.51f},
        {"no bounce, kill speed", 0.3f, Vector3f(0, -10, 0), 0.0f, 0.0f, 0.1f, ~0u, false, Vector3f::zero, 0.0f},
        {"energy lost", 0.3f, Vector3f(0, -10, 0), 0.5f, 5.0f, 0.0f, ~0u, false, Vector3f::zero, 0.0f},
        {"at rest inside", -0.2f, Vector3f(0, 0, 0), 0.5f, 0.0f, 0.0f, ~0u, true, Vector3f(0, 0, 0), -0.2f},
        {"mask 0", 0.3f, Vector3f(0, -10, 0), 0.5f, 0.0f, 0.0f, 0u, true, Vector3f(0, -10, 0), 0.3f},
    };
    for (const Case& c : cases)
    {
        particles.clear();
        Particle p = Falling(c.y);
        p.velocity = c.velocity;
        particles.push_back(p);
        collider.m_BounceFactor = c.bounce;
        collider.m_CollisionEnergyLoss = c.energyLoss;
        collider.m_MinKillVelocity = c.minKill;
        collider.m_CollidesWith = BitField(c.mask);
        // Starts each case with an inverted, infinite box, so its upper edge is −infinity until a
        // bounced position is added.
        info.aabb.Init();
        collider.UpdateParticleCollider(particles, info, 0.1f);
        ASSERT_EQ(c.survives ? 1u : 0u, particles.size()) << c.name;
        // A killed particle is taken out of the array, so there is no element 0 left to compare.
        if (!c.survives)
            continue;
        EXPECT_TRUE(CompareApproximately(c.expectedVelocity, particles[0].velocity, 1e-4f)) << c.name;
        EXPECT_NEAR(c.expectedY, particles[0].position.y, 1e-4f) << c.name;
        // The box grows by each bounced position only.
        if (c.expectedY == c.y)
        {
            EXPECT_EQ(-INFINITY, info.aabb.m_Max.y) << c.name;
        }
        else
        {
            EXPECT_NEAR(c.expectedY, info.aabb.m_Max.y, 1e-4f) << c.name;
        }
    }

    // Local simulation, the emitter turned 90° about z: its local −x is world down; the bounce reverses local x.
    collider.m_CollidesWith = BitField(~0u);
    collider.m_BounceFactor = 0.5f;
    object.QueryComponentTransform()->SetPosition(Vector3f(0.0f, 1.0f, 0.0f));
    object.QueryComponentTransform()->SetRotation(EulerToQuaternion(Vector3f(0.0f, 0.0f, 0.5f * kLegacyParticlePi)));
    info.useWorldSpace = false;
    info.aabb.Init();
    particles.clear();
    Particle p = Falling(0.0f);
    // Turned by 90° and raised by 1, local x = −1.3 is world height −0.3, and the particle came
    // from 0.7. The bounce puts it at world height 0.51, which is −0.49 in local x, and the speed
    // of −10 returns as +5.
    p.position = Vector3f(-1.3f, 0.0f, 0.0f);
    p.velocity = Vector3f(-10.0f, 0.0f, 0.0f);
    particles.push_back(p);
    collider.UpdateParticleCollider(particles, info, 0.1f);
    ASSERT_EQ(1u, particles.size());
    EXPECT_TRUE(CompareApproximately(Vector3f(5.0f, 0.0f, 0.0f), particles[0].velocity, 1e-4f))
        << particles[0].velocity.x << " " << particles[0].velocity.y;
    EXPECT_NEAR(-0.49f, particles[0].position.x, 1e-4f);
    EXPECT_NEAR(-0.49f, info.aabb.m_Min.x, 1e-4f);
}

TEST_F(LegacyMeshColliderTest, MessagesGoToBothSidesAndTheirHandlersCannotBreakTheWalk)
{
    Korva::GameObject& floor = MakeFloor();
    PlayerLoop(false, true, nullptr);
    auto makeBouncer = [](const char* name) -> EllipsoidParticleEmitter& {
        Korva::GameObject& object = CreateGameObject(name, "Transform", "EllipsoidParticleEmitter",
                                                     "WorldParticleCollider", "CollisionProbe", nullptr);
        EllipsoidParticleEmitter& emitter = *object.QueryComponent<EllipsoidParticleEmitter>();
        emitter.m_Emit = false;
        object.QueryComponent<WorldParticleCollider>()->m_SendCollisionMessage = true;
        // More than the 5 seconds a particle has, so its first collision kills it. An empty array
        // afterwards therefore means that the collider got to all of them.
        object.QueryComponent<WorldParticleCollider>()->m_CollisionEnergyLoss = 10.0f;
        return emitter;
    };
    auto fill = [&](EllipsoidParticleEmitter& emitter, int count) {
        emitter.GetParticles().clear();
        for (int i = 0; i < count; ++i)
        {
            // With a size of 0.2 the particle touches at height 0.1. At 0.05 it has passed that,
            // having come from about 0.217 at the start of the frame, so it collides at once.
            // There is no animator here to move it.
            Particle p = Falling(0.05f, 0.2f);
            // Spaced one unit apart and still well within the floor.
            p.position.x = (float)i;
            emitter.GetParticles().push_back(p);
        }
    };

    // Collider side first, then the hit side, also for a particle that dies in the collision (energy loss 10).
    EllipsoidParticleEmitter& first = makeBouncer("First");
    fill(first, 1);
    PlayerLoop(false, true, nullptr);
    EXPECT_EQ((std::vector<std::string>{"First:Floor", "Floor:First"}), CollisionProbe::s_Log);
    EXPECT_TRUE(first.GetParticles().empty());
    // None when off.
    CollisionProbe::s_Log.clear();
    first.GetGameObject().QueryComponent<WorldParticleCollider>()->m_SendCollisionMessage = false;
    fill(first, 1);
    PlayerLoop(false, true, nullptr);
    EXPECT_TRUE(CollisionProbe::s_Log.empty());
    // Gone before the cases begin, so that its probe and collider take no part in them.
    DestroyObjectHighLevel(&first.GetGameObject());

    // A handler destroying the emitter's object at once is refused; one deactivating it ends that walk; one
    // deactivating the next emitter's object leaves the later emitters updated in the same frame.
    struct Case
    {
        const char* name;
        int action;
    };
    const Case cases[] = {{"destroy now", 0}, {"deactivate own", 1}, {"deactivate next", 2}};
    for (const Case& c : cases)
    {
        EllipsoidParticleEmitter& a = makeBouncer("A");
        EllipsoidParticleEmitter& b = makeBouncer("B");
        EllipsoidParticleEmitter& later = makeBouncer("Later");
        fill(a, 3);
        fill(b, 2);
        fill(later, 2);
        // The id is kept, not the pointer, because the handler and the checks must be able to ask
        // whether the object still exists.
        const int aID = a.GetGameObject().GetInstanceID();
        Korva::GameObject* bObject = &b.GetGameObject();
        CollisionProbe::s_Log.clear();
        // Runs on the very first message, which A causes as the emitter created first. The other
        // emitters' updates are then still to come, and A has particles left.
        CollisionProbe::s_OnMessage = [&, aID] {
            Object* aObject = Object::IDToPointer(aID);
            if (c.action == 0)
                DestroyObjectHighLevel(aObject);
            else if (c.action == 1)
                static_cast<Korva::GameObject*>(aObject)->Deactivate(Korva::kNormalDeactivate);
            else
                bObject->Deactivate(Korva::kNormalDeactivate);
        };
        PlayerLoop(false, true, nullptr);
        // Holds in all three cases: whatever happens to A or B, the emitter behind them is still
        // updated in this frame.
        EXPECT_TRUE(later.GetParticles().empty()) << c.name;
        if (c.action == 0)
        {
            // Refused while the messages go out; the walk went on over A's particles.
            EXPECT_NE(nullptr, Object::IDToPointer(aID)) << c.name;
            EXPECT_TRUE(a.GetParticles().empty()) << c.name;
        }
        if (c.action == 1)
        {
            // All three remain, including the one whose collision sent the message: once the
            // object is inactive the walk leaves the array alone.
            EXPECT_EQ(3u, a.GetParticles().size()) << c.name;
        }
        if (c.action == 2)
        {
            // B left the list before its turn, so its particles were never tested against the
            // floor.
            EXPECT_EQ(2u, b.GetParticles().size()) << c.name;
        }
        for (Korva::GameObject* object : {&a.GetGameObject(), bObject, &later.GetGameObject()})
            DestroyObjectHighLevel(object);
    }
    (void)floor;
}

TEST_F(LegacyMeshColliderTest, StoredFormsAndDefaults)
{
    Korva::GameObject& object =
        CreateGameObject("Stored", "Transform", "MeshParticleEmitter", "WorldParticleCollider", nullptr);
    MeshParticleEmitter& emitter = *object.QueryComponent<MeshParticleEmitter>();
    WorldParticleCollider& collider = *object.QueryComponent<WorldParticleCollider>();
    // Describes the last n stored fields as "name:type:flags", which lets the fields a component
    // adds be checked without listing those before them.
    auto tail = [](Object& o, size_t n) {
        TypeTree tree;
        GenerateTypeTree(o, &tree);
        std::vector<std::string> fields;
        for (TypeTreeIterator child = tree.Root().Children(); !child.IsNull(); child = child.Next())
        {
            // Only the flags 0x4000, 0x800 and 1 are kept, so 16384 in the expected text is 0x4000
            // alone.
            std::string line = std::string(child.Name()) + ":" + child.Type() + ":" +
                               std::to_string(child.GetNode().m_MetaFlag & 0x4801u);
            // A bit field has an inner field and a version of its own, so both are added: 4194305
            // is 0x400000 plus 1.
            if (std::string(child.Type()) == "BitField")
                line += ":" + std::string(child.Children().Name()) + ":" +
                        std::to_string(child.Children().GetNode().m_MetaFlag & 0x400001u) + ":v" +
                        std::to_string(child.GetNode().m_Version);
            fields.push_back(line);
        }
        EXPECT_STREQ("Base", tree.Root().Name());
        // Taking no more than the fields there are keeps the start of the range from falling
        // before the vector's first element.
        return std::vector<std::string>(fields.end() - (long)std::min(n, fields.size()), fields.end());
    };
    EXPECT_EQ((std::vector<std::string>{"m_OneShot:bool:0", "m_InterpolateTriangles:bool:0",
                                        "m_Systematic:bool:16384", "m_MinNormalVelocity:float:0",
                                        "m_MaxNormalVelocity:float:0", "m_Mesh:PPtr<Mesh>:0"}),
              tail(emitter, 6));
    EXPECT_EQ((std::vector<std::string>{"m_GameObject:PPtr<GameObject>:1", "m_BounceFactor:float:0",
                                        "m_CollisionEnergyLoss:float:0",
                                        "m_CollidesWith:BitField:0:m_Bits:4194305:v2",
                                        "m_SendCollisionMessage:bool:16384", "m_MinKillVelocity:float:0"}),
              tail(collider, 6));

    // Remapping visits the component part and the mesh: the owner, then the mesh; the collider only its owner.
    Mesh* mesh = MakeQuadMesh();
    emitter.m_Mesh = PPtr<Mesh>(mesh);
    // Notes each id it is asked for and hands it back unchanged, so the remapping alters no
    // reference and shows only what is visited and in which order.
    struct Visits : GenerateIDFunctor
    {
        std::vector<int> ids;
        int GenerateInstanceID(int oldInstanceID, TransferMetaFlags) override
        {
            ids.push_back(oldInstanceID);
            return oldInstanceID;
        }
    };
    Visits visits;
    RemapPPtrTransfer remap(kNoTransferInstructionFlags, false);
    remap.SetGenerateIDFunctor(&visits);
    emitter.VirtualRedirectTransfer(remap);
    EXPECT_EQ((std::vector<int>{object.GetInstanceID(), mesh->GetInstanceID()}), visits.ids);
    // The functor is used again for the collider, so the emitter's ids must go first.
    visits.ids.clear();
    collider.VirtualRedirectTransfer(remap);
    EXPECT_EQ((std::vector<int>{object.GetInstanceID()}), visits.ids);

    // Defaults.
    emitter.m_Systematic = collider.m_SendCollisionMessage = true;
    collider.m_CollidesWith = BitField(0);
    emitter.Reset();
    collider.Reset();
    EXPECT_FALSE(emitter.m_Systematic);
    EXPECT_EQ(0.5f, collider.m_BounceFactor);
    // All 32 bits set: by default the particles collide with every layer.
    EXPECT_EQ(0xFFFFFFFFu, collider.m_CollidesWith.m_Bits);
    EXPECT_FALSE(collider.m_SendCollisionMessage);
}

TEST_F(LegacyMeshColliderTest, AStreamFromAMeshBouncesOffTheFloorEveryFrame)
{
    Korva::GameObject& floor = MakeFloor();
    (void)floor;
    // The components in reverse order: the emitter still runs first, then the animator, then the collider.
    Korva::GameObject& object = CreateGameObject("Fountain", "Transform", "CollisionProbe", "WorldParticleCollider",
                                                 "ParticleAnimator", "MeshParticleEmitter", nullptr);
    // Shifts the quad so that its middle lies above the floor's centre, at a height of 2.
    object.QueryComponentTransform()->SetPosition(Vector3f(-0.5f, 2.0f, -0.5f));
    MeshParticleEmitter& emitter = *object.QueryComponent<MeshParticleEmitter>();
    emitter.m_Mesh = PPtr<Mesh>(MakeQuadMesh());
    emitter.m_InterpolateTriangles = true;
    // Without gravity in play the speed stays at 10, so a particle covers the 2 units in about 0.2
    // s, or 12 frames. The 40 frames leave time for many of them to bounce.
    emitter.m_LocalVelocity = Vector3f(0.0f, -10.0f, 0.0f);
    // One particle per frame.
    emitter.m_MinEmission = emitter.m_MaxEmission = 60.0f;
    emitter.m_MinSize = 0.1f;
    emitter.m_MaxSize = 0.3f;
    WorldParticleCollider& collider = *object.QueryComponent<WorldParticleCollider>();
    collider.m_SendCollisionMessage = true;
    int bounced = 0;
    for (int frame = 0; frame < 40; ++frame)
    {
        PlayerLoop(false, true, nullptr);
        for (const Particle& p : emitter.GetParticles())
        {
            EXPECT_GT(p.position.y, 0.0f) << frame;
            // Still on its way down, so there is no bounce to check yet.
            if (p.velocity.y <= 0.0f)
                continue;
            EXPECT_TRUE(CompareApproximately(Vector3f(0.0f, 5.0f, 0.0f), p.velocity, 1e-4f)) << frame;
            // Exactly 0.51 times its size above the floor means that it bounced in this very
            // frame. By the next one it has risen 5 / 60, about 0.083, so no bounce is counted
            // twice.
            if (std::fabs(p.position.y - 0.51f * p.size) < 1e-4f)
                ++bounced;
        }
    }
    EXPECT_GT(bounced, 10);
    ASSERT_GE(CollisionProbe::s_Log.size(), 2u);
    // Messages come in pairs, the emitter's side first, so the log is read two entries at a time.
    for (size_t i = 0; i + 1 < CollisionProbe::s_Log.size(); i += 2)
    {
        EXPECT_EQ("Fountain:Floor", CollisionProbe::s_Log[i]);
        EXPECT_EQ("Floor:Fountain", CollisionProbe::s_Log[i + 1]);
    }
    // Ties the two independent counts together: each bounce seen in the positions sent exactly two
    // messages, with none missing and none extra.
    EXPECT_EQ((size_t)bounced * 2, CollisionProbe::s_Log.size());
}
}
