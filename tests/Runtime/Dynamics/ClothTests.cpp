#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "DynamicsWorld.h"
#include "Platform/RigidBodyKit/RigidBodyKit.h"
#include "Runtime/Dynamics/Dynamics3/CapsuleCollider.h"
#include "Runtime/Dynamics/Dynamics3/Cloth.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsModule.h"
#include "Runtime/Dynamics/Dynamics3/SphereCollider.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Utilities/LogAssert.h"
#include "fakes/RecordingGfxDevice.h"

// The cloth's blend target and request flags, which only the frame step and loading set.
struct ClothTestAccess
{
    static void SetBlend(Korva::Cloth& cloth, float current, float target, float time)
    {
        cloth.m_CurrentBlendWeight = current;
        cloth.m_TargetBlendWeight = target;
        cloth.m_BlendTime = time;
    }
    static void RequestWake(Korva::Cloth& cloth) { cloth.m_WakeRequest = true; }
    static bool WakeRequested(const Korva::Cloth& cloth) { return cloth.m_WakeRequest; }
};

namespace
{
const float kClothTestFree = 3.40282347e38f;

class ClothTest : public DynamicsWorld
{
protected:
    void TearDown() override
    {
        for (Korva::GameObject* owner : m_Owners)
            if (Korva::Cloth* cloth = owner->QueryComponent<Korva::Cloth>())
                cloth->Cleanup();
        DynamicsWorld::TearDown();
        for (Mesh* mesh : m_Meshes)
            DestroySingleObject(mesh);
    }

    // An n x n grid `size` metres wide in the x-z plane (row 0 at z = 0), two triangles per cell, normals up
    // when asked for.
    Mesh* NewGridMesh(int n, float size, bool degenerate = false, bool withNormals = false)
    {
        Mesh* mesh = CreateObjectFromCode<Mesh>();
        std::vector<Vector3f> positions;
        for (int row = 0; row < n; ++row)
            for (int column = 0; column < n; ++column)
                positions.push_back(Vector3f(size * column / float(n - 1), 0.0f, size * row / float(n - 1)));
        mesh->SetVertices(positions.data(), positions.size());
        if (withNormals)
        {
            const std::vector<Vector3f> normals(positions.size(), Vector3f(0.0f, 1.0f, 0.0f));
            mesh->SetNormals(normals.data(), normals.size());
        }
        std::vector<uint16_t> indices;
        for (int row = 0; row + 1 < n; ++row)
            for (int column = 0; column + 1 < n; ++column)
            {
                const uint16_t a = uint16_t(row * n + column), b = uint16_t(a + 1), c = uint16_t(a + n),
                               d = uint16_t(c + 1);
                indices.insert(indices.end(), {a, c, b, b, c, d});
            }
        if (degenerate)
            indices.insert(indices.end(), {0, 0, 1});
        mesh->SetSubMeshCount(1);
        mesh->SetIndices(indices.data(), uint32_t(indices.size()), 0, kPrimitiveTriangles);
        m_Meshes.push_back(mesh);
        return mesh;
    }

    SkinnedMeshRenderer& AddRenderer(Korva::GameObject& owner, Mesh* mesh)
    {
        SkinnedMeshRenderer* renderer =
            KORVA_NEW(SkinnedMeshRenderer, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndAssignInstanceID(renderer);
        renderer->Reset();
        owner.AddComponentInternal(renderer);
        renderer->SetMesh(PPtr<Mesh>(mesh));
        return *renderer;
    }

    // A game object with a renderer of the mesh (none for null) and a cloth.
    Korva::Cloth& NewCloth(Mesh* mesh, bool withRenderer = true)
    {
        Korva::GameObject& owner = NewObject("Cloth");
        m_Owners.push_back(&owner);
        if (withRenderer)
            AddRenderer(owner, mesh);
        return Add<Korva::Cloth>(owner);
    }

    std::vector<Mesh*> m_Meshes;
    std::vector<Korva::GameObject*> m_Owners;
};

TEST_F(ClothTest, CreationCases)
{
    {
        LogRecorder log;
        Korva::Cloth& cloth = NewCloth(nullptr, false);
        EXPECT_EQ(nullptr, cloth.GetKitCloth());
        EXPECT_TRUE(log.Contains("Cannot initialize Cloth: Missing SkinnedMeshRenderer component", kError));
    }
    {
        LogRecorder log;
        Korva::Cloth& cloth = NewCloth(nullptr);
        EXPECT_EQ(nullptr, cloth.GetKitCloth());
        EXPECT_TRUE(log.Entries().empty());
    }
    {
        // Empty coefficients on a new mesh: every particle free, no fixed particle, no tether stiffness.
        LogRecorder log;
        Korva::Cloth& cloth = NewCloth(NewGridMesh(3, 1.0f, true));
        ASSERT_NE(nullptr, cloth.GetKitCloth());
        EXPECT_EQ(9u, cloth.GetParticleCount());
        EXPECT_EQ(9u, cloth.GetVertexCount());
        EXPECT_EQ(8u * 3u, cloth.GetTriangles().size()); // the degenerate triangle is gone
        ASSERT_EQ(9u, cloth.m_Coefficients.size());
        for (const ClothConstrainCoefficients& c : cloth.m_Coefficients)
        {
            EXPECT_EQ(kClothTestFree, c.maxDistance);
            EXPECT_EQ(kClothTestFree, c.collisionSphereDistance);
        }
        EXPECT_FALSE(cloth.HasFixedParticles());
        EXPECT_EQ(0.0f, cloth.GetKitCloth()->getTetherConfig().stiffness);
        EXPECT_EQ(8u, cloth.GetKitCloth()->getNbVirtualParticles());
        EXPECT_EQ(&cloth, cloth.GetKitCloth()->userData);
        ASSERT_NE(nullptr, PhysicsManager::GetExistingClothingScene());
        EXPECT_EQ(1u, PhysicsManager::GetExistingClothingScene()->getNbCloths());
        EXPECT_TRUE(log.Entries().empty());
    }
    {
        LogRecorder log;
        Korva::Cloth& cloth = NewCloth(NewGridMesh(2, 1.0f));
        cloth.m_Coefficients.resize_initialized(4, ClothConstrainCoefficients{0.0f, 0.0f});
        for (ClothConstrainCoefficients& c : cloth.m_Coefficients)
            c.maxDistance = 0.0f;
        cloth.Create();
        EXPECT_EQ(nullptr, cloth.GetKitCloth());
        EXPECT_TRUE(log.Contains("All cloth particles are fixed so the Cloth component is not initialized", kLog));
    }
}

TEST_F(ClothTest, SettersClampLogAndReachTheKit)
{
    Korva::Cloth& cloth = NewCloth(NewGridMesh(3, 1.0f));
    rbk::Cloth* kit = cloth.GetKitCloth();
    ASSERT_NE(nullptr, kit);
    LogRecorder log;
    cloth.SetStretchingStiffness(0.5f);
    cloth.SetStretchingStiffness(0.0f);
    EXPECT_TRUE(log.Contains("value must be greater than 0", kError));
    EXPECT_EQ(0.5f, cloth.m_StretchingStiffness);
    EXPECT_EQ(0.5f, kit->getStretchConfig(rbk::ClothFabricPhaseType::eVERTICAL).stiffness);
    cloth.SetStretchingStiffness(2.0f);
    EXPECT_EQ(1.0f, kit->getStretchConfig(rbk::ClothFabricPhaseType::eHORIZONTAL).stiffness);
    cloth.SetBendingStiffness(-1.0f);
    EXPECT_TRUE(log.Contains("value must be greater than or equal to 0", kError));
    EXPECT_EQ(0.0f, kit->getStretchConfig(rbk::ClothFabricPhaseType::eBENDING).stiffness);
    cloth.SetDamping(2.0f);
    EXPECT_TRUE(log.Contains("value must be smaller than or equal to 1", kError));
    EXPECT_EQ(1.0f, kit->getDampingCoefficient().x);
    EXPECT_EQ(1.0f, kit->getDampingCoefficient().z);
    cloth.SetCollisionMassScale(-1.0f);
    EXPECT_EQ(0.0f, kit->getCollisionMassScale());
    cloth.SetSolverFrequency(0);
    EXPECT_TRUE(log.Contains("value must be greater than or equal to 1", kError));
    EXPECT_EQ(1u, cloth.m_SolverFrequency);
    EXPECT_EQ(1.0f, kit->getSolverFrequency());
    cloth.SetSleepThreshold(-1.0f);
    EXPECT_EQ(0.0f, kit->getSleepLinearVelocity());
    cloth.SetUseVirtualParticles(false);
    EXPECT_EQ(0u, kit->getNbVirtualParticles());
    EXPECT_EQ(1u, kit->getNbVirtualParticleWeights());
    cloth.m_UseGravity = false;
    cloth.m_UseContinuousCollision = false;
    cloth.ApplyConfiguration();
    EXPECT_EQ(rbk::kClothActorDisableGravity, kit->getActorFlags());
    EXPECT_EQ(0u, kit->getClothFlags() & rbk::eCLOTH_SWEPT_CONTACT);

    // Without a kit cloth the settings are only stored.
    Korva::Cloth& bare = NewCloth(nullptr);
    bare.SetDamping(0.25f);
    EXPECT_EQ(0.25f, bare.m_Damping);
}

TEST_F(ClothTest, ColliderSpheresAndCapsules)
{
    Korva::GameObject& a = NewObject("A");
    TransformOf(a).SetPosition(Vector3f(0.0f, -1.0f, 0.0f));
    SphereCollider& sphereA = Add<SphereCollider>(a);
    Korva::GameObject& b = NewObject("B");
    TransformOf(b).SetPosition(Vector3f(1.0f, -1.0f, 0.0f));
    SphereCollider& sphereB = Add<SphereCollider>(b);
    Korva::GameObject& c = NewObject("C");
    TransformOf(c).SetPosition(Vector3f(0.0f, 2.0f, 0.0f));
    CapsuleCollider& capsule = Add<CapsuleCollider>(c);
    capsule.SetDirection(0);
    capsule.SetHeight(2.0f);
    capsule.SetRadius(0.25f);

    const struct
    {
        std::vector<std::pair<SphereCollider*, SphereCollider*> > pairs;
        bool withCapsule;
        size_t spheres;
        std::vector<uint32_t> capsules;
    } cases[] = {
        {{{&sphereA, &sphereA}}, false, 1, {}},
        {{{&sphereA, &sphereB}}, false, 2, {0, 1}},
        {{{&sphereA, &sphereB}, {&sphereB, &sphereA}, {&sphereA, &sphereA}}, false, 2, {0, 1, 1, 0}},
        {{}, true, 2, {0, 1}},
    };
    for (const auto& k : cases)
    {
        Korva::Cloth& cloth = NewCloth(NewGridMesh(2, 1.0f));
        for (const auto& pair : k.pairs)
            cloth.m_SphereColliders.push_back(Korva::Cloth::SphereColliderPair(pair.first, pair.second));
        if (k.withCapsule)
            cloth.m_CapsuleColliders.push_back(PPtr<CapsuleCollider>(&capsule));
        cloth.SetupColliders();
        ASSERT_EQ(k.spheres, cloth.GetCollisionSpheres().size());
        EXPECT_EQ(k.capsules, std::vector<uint32_t>(cloth.GetCapsuleIndices().begin(), cloth.GetCapsuleIndices().end()));
        EXPECT_EQ(k.spheres, cloth.GetKitCloth()->getNbCollisionSpheres());
        EXPECT_EQ(k.capsules.size() / 2, cloth.GetKitCloth()->getNbCollisionCapsules());
        if (k.withCapsule)
        {
            // Two spheres at plus and minus half the cylinder height along the capsule's axis, in root-bone space.
            const Vector4f& first = cloth.GetCollisionSpheres()[0];
            const Vector4f& second = cloth.GetCollisionSpheres()[1];
            EXPECT_NEAR(2.0f, first.y, 1e-5f);
            EXPECT_NEAR(std::fabs(first.x - second.x), 1.5f, 1e-5f);
            EXPECT_NEAR(0.25f, first.w, 1e-5f);
        }
        else
        {
            EXPECT_NEAR(-1.0f, cloth.GetCollisionSpheres()[0].y, 1e-5f);
        }
    }

    // A listed sphere collider goes away: the set-up runs again, the capsule stays on the capsule collider's two
    // spheres and no capsule names a sphere past the array.
    Korva::Cloth& cloth = NewCloth(NewGridMesh(2, 1.0f));
    cloth.m_SphereColliders.push_back(Korva::Cloth::SphereColliderPair(&sphereA, &sphereB));
    cloth.m_CapsuleColliders.push_back(PPtr<CapsuleCollider>(&capsule));
    cloth.SetupColliders();
    ASSERT_EQ(4u, cloth.GetCollisionSpheres().size());
    DestroyObjectHighLevel(&sphereA);
    cloth.UpdateColliders();
    ASSERT_EQ(3u, cloth.GetCollisionSpheres().size());
    const std::vector<uint32_t> capsules(cloth.GetCapsuleIndices().begin(), cloth.GetCapsuleIndices().end());
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), capsules);
    EXPECT_NEAR(2.0f, cloth.GetCollisionSpheres()[1].y, 1e-5f);
    EXPECT_NEAR(2.0f, cloth.GetCollisionSpheres()[2].y, 1e-5f);
}

TEST_F(ClothTest, LateUpdateRandomStreamAndBlend)
{
    Korva::Cloth& cloth = NewCloth(NewGridMesh(2, 1.0f));
    ASSERT_NE(nullptr, cloth.GetKitCloth());
    GetTimeManager().SetDeltaTime(1.0f / 60.0f);
    Rand expected = gClothRand;
    cloth.m_ExternalAcceleration = Vector3f(1.0f, 2.0f, 3.0f);
    cloth.LateUpdate();
    for (int i = 0; i < 3; ++i)
        expected.Get();
    EXPECT_EQ(expected.x, gClothRand.x);
    EXPECT_EQ(expected.w, gClothRand.w);
    EXPECT_EQ(Vector3f(1.0f, 2.0f, 3.0f), cloth.GetKitCloth()->getExternalAcceleration());
    // The blend reaches 1 within 0.1 seconds of frames.
    for (int frame = 0; frame < 6; ++frame)
        cloth.LateUpdate();
    EXPECT_EQ(1.0f, cloth.GetBlendWeight());
}

TEST_F(ClothTest, LifeSuspensionScaleAndMeshSwap)
{
    Mesh* mesh = NewGridMesh(3, 1.0f);
    Korva::Cloth& cloth = NewCloth(mesh);
    ASSERT_NE(nullptr, cloth.GetKitCloth());
    SkinnedMeshRenderer* renderer = cloth.GetGameObject().QueryComponent<SkinnedMeshRenderer>();
    ASSERT_NE(nullptr, renderer);
    EXPECT_EQ(&cloth, renderer->GetCloth());

    // Disabling suspends (the kit cloth sleeps) and unlinks the renderer; enabling wakes, re-links and restarts the
    // blend from the skinned pose.
    cloth.SetEnabled(false);
    EXPECT_EQ(1, cloth.GetSuspendCount());
    EXPECT_TRUE(cloth.GetKitCloth()->isSleeping());
    EXPECT_EQ(nullptr, renderer->GetCloth());
    cloth.SetEnabled(true);
    EXPECT_EQ(0, cloth.GetSuspendCount());
    EXPECT_FALSE(cloth.GetKitCloth()->isSleeping());
    EXPECT_EQ(&cloth, renderer->GetCloth());
    EXPECT_EQ(0.0f, cloth.GetBlendWeight());

    // Particles are the mesh positions times the root bone's world scale.
    TransformOf(cloth.GetGameObject()).SetLocalScale(Vector3f(2.0f, 1.0f, 3.0f));
    cloth.Create();
    ASSERT_NE(nullptr, cloth.GetKitCloth());
    const rbk::ClothParticle* particles = cloth.GetKitCloth()->lockParticleData();
    EXPECT_NEAR(2.0f, particles[8].x, 1e-5f);
    EXPECT_NEAR(3.0f, particles[8].z, 1e-5f);

    // Another mesh with another vertex count: the next skinned set-up builds the cloth again, coefficients emptied.
    cloth.m_Coefficients[0].maxDistance = 0.5f;
    renderer->SetMesh(PPtr<Mesh>(NewGridMesh(4, 1.0f)));
    std::vector<Vector3f> buffer(16, Vector3f(0.0f, 0.0f, 0.0f));
    cloth.SetUpSkinnedBuffers(buffer.data(), nullptr, nullptr, sizeof(Vector3f));
    EXPECT_EQ(16u, cloth.GetParticleCount());
    ASSERT_EQ(16u, cloth.m_Coefficients.size());
    EXPECT_EQ(kClothTestFree, cloth.m_Coefficients[0].maxDistance);

    // Deactivation releases the kit cloth and unlinks the renderer.
    cloth.Deactivate(Korva::kNormalDeactivate);
    EXPECT_EQ(nullptr, cloth.GetKitCloth());
    EXPECT_EQ(nullptr, renderer->GetCloth());
}

TEST(ClothRandom, StartsFromTheSeedOneState)
{
    const Rand fresh(1);
    EXPECT_EQ(1u, fresh.x);
    EXPECT_EQ(1812433254u, fresh.y);
    EXPECT_EQ(1900727103u, fresh.z);
    EXPECT_EQ(3690981084u, fresh.w);
}

// A 10 x 10 strip, 1 m square, hangs from its pinned first row for two seconds at 60 frames a second; a sphere
// collider below it keeps every particle out. The sampled positions are written to the test's output folder.
TEST_F(ClothTest, PinnedStripHangsThroughTheFrameStep)
{
    for (bool withSphere : {false, true})
    {
        Mesh* mesh = NewGridMesh(10, 1.0f);
        Korva::Cloth& cloth = NewCloth(mesh);
        for (uint32_t i = 0; i < 10; ++i)
            cloth.m_Coefficients[i].maxDistance = 0.0f;
        cloth.SetDamping(0.05f);
        Korva::GameObject& ball = NewObject("Ball");
        TransformOf(ball).SetPosition(Vector3f(0.5f, -0.45f, 0.25f));
        SphereCollider& sphere = Add<SphereCollider>(ball);
        sphere.SetRadius(0.2f);
        if (withSphere)
            cloth.m_SphereColliders.push_back(Korva::Cloth::SphereColliderPair(&sphere, &sphere));
        cloth.Create();
        ASSERT_NE(nullptr, cloth.GetKitCloth());
        rbk::Scene* scene = PhysicsManager::GetExistingClothingScene();
        ASSERT_NE(nullptr, scene);

        std::vector<Vector3f> rest(100);
        for (int i = 0; i < 100; ++i)
            rest[i] = Vector3f(float(i % 10) / 9.0f, 0.0f, float(i / 10) / 9.0f);
        std::vector<Vector3f> buffer;
        GetTimeManager().SetDeltaTime(1.0f / 60.0f);
        for (int frame = 0; frame < 120; ++frame)
        {
            buffer = rest; // the skinned pose of this frame
            cloth.LateUpdate();
            cloth.SetUpSkinnedBuffers(buffer.data(), nullptr, nullptr, sizeof(Vector3f));
            m_Manager->SimulateClothingScene(*scene);
        }
        float lowest = 0.0f;
        for (int i = 0; i < 100; ++i)
        {
            lowest = std::min(lowest, buffer[i].y);
            if (i < 10)
            {
                EXPECT_NEAR(rest[i].x, buffer[i].x, 1e-4f) << i;
                EXPECT_NEAR(0.0f, buffer[i].y, 1e-4f) << i;
                EXPECT_NEAR(0.0f, buffer[i].z, 1e-4f) << i;
            }
            if (withSphere)
            {
                EXPECT_GE(Magnitude(buffer[i] - Vector3f(0.5f, -0.45f, 0.25f)), 0.2f - 1e-2f) << i;
            }
            const AABB& bounds = cloth.GetWorldBoundingBox();
            for (int axis = 0; axis < 3; ++axis)
                EXPECT_LE(std::fabs(buffer[i][axis] - bounds.GetCenter()[axis]), bounds.GetExtent()[axis] + 1e-4f);
        }
        if (!withSphere)
        {
            EXPECT_NEAR(-1.0f, lowest, 0.1f);
            std::ofstream out(std::string(KORVA_CLOTH_TEST_OUTPUT_DIR) + "/hanging_strip.csv");
            out << "vertex,x,y,z\n";
            for (int i = 0; i < 100; ++i)
                out << i << "," << buffer[i].x << "," << buffer[i].y << "," << buffer[i].z << "\n";
        }
        cloth.Cleanup();
    }
    // The last cloth gone, the next cloth step releases the scene.
    m_Manager->UpdateCloths();
    EXPECT_EQ(nullptr, PhysicsManager::GetExistingClothingScene());
}

// Interleaved skinned records as the renderer hands them over: position, then normal.
struct ClothTestVertex
{
    Vector3f position;
    Vector3f normal;
};

std::vector<ClothTestVertex> ClothTestRecords(int n, float size, const Vector3f& offset)
{
    std::vector<ClothTestVertex> records;
    for (int i = 0; i < n * n; ++i)
    {
        const Vector3f rest(size * float(i % n) / float(n - 1), 0.0f, size * float(i / n) / float(n - 1));
        records.push_back({rest + offset, Vector3f(0.0f, 1.0f, 0.0f)});
    }
    return records;
}

// Back-stop spheres come only with a normal buffer and some finite collision distance; motion constraints only
// while some radius is scaled or the blend runs.
TEST_F(ClothTest, SeparationAndMotionConstraintsOfTheSkinnedSetUp)
{
    const struct
    {
        bool normals;
        bool constrained; // particle 4 gets maxDistance 0.1 and collisionSphereDistance 0.05
    } cases[] = {{true, true}, {false, true}, {true, false}};
    for (const auto& k : cases)
    {
        Mesh* mesh = NewGridMesh(3, 1.0f, false, true);
        Korva::Cloth& cloth = NewCloth(mesh);
        TransformOf(cloth.GetGameObject()).SetLocalScale(Vector3f(2.0f, 2.0f, 2.0f));
        if (k.constrained)
            cloth.m_Coefficients[4] = ClothConstrainCoefficients{0.1f, 0.05f};
        cloth.Create();
        rbk::Cloth* kit = cloth.GetKitCloth();
        ASSERT_NE(nullptr, kit);
        std::vector<ClothTestVertex> records = ClothTestRecords(3, 2.0f, Vector3f(0.0f, 0.0f, 0.0f));
        cloth.SetUpSkinnedBuffers(&records[0].position, k.normals ? &records[0].normal : nullptr, nullptr,
                                  sizeof(ClothTestVertex));

        // Blend weight 0 after creation: the motion constraints go to the kit in any case.
        ASSERT_EQ(9u, kit->getNbMotionConstraints());
        std::vector<rbk::ClothParticleMotionConstraint> motion(9);
        kit->getMotionConstraints(motion.data());
        EXPECT_EQ(kClothTestFree, motion[0].radius);
        EXPECT_NEAR(k.constrained ? 0.2f : kClothTestFree, motion[4].radius, 1e-6f);
        EXPECT_NEAR(records[4].position.x, motion[4].x, 1e-6f);

        const bool expectSeparation = k.normals && k.constrained;
        ASSERT_EQ(expectSeparation ? 9u : 0u, kit->getNbSeparationConstraints());
        if (expectSeparation)
        {
            std::vector<rbk::ClothParticleSeparationConstraint> separation(9);
            kit->getSeparationConstraints(separation.data());
            // F = min(2 x 0.1, e) = 0.2, H = 0.05 + F: centre H behind the surface, radius s x F.
            EXPECT_NEAR(records[4].position.x, separation[4].x, 1e-6f);
            EXPECT_NEAR(-0.25f, separation[4].y, 1e-6f);
            EXPECT_NEAR(0.4f, separation[4].radius, 1e-6f);
            // A free particle: F = e and H does not stay below the largest float, so the radius is unscaled.
            EXPECT_NEAR(Magnitude(mesh->GetLocalAABB().GetExtent()), separation[0].radius, 1e-6f);
        }

        // At blend weight 1 with every particle free, the kit's motion constraints are removed.
        if (!k.constrained)
        {
            GetTimeManager().SetDeltaTime(0.1f);
            cloth.LateUpdate();
            ASSERT_EQ(1.0f, cloth.GetBlendWeight());
            cloth.SetUpSkinnedBuffers(&records[0].position, &records[0].normal, nullptr, sizeof(ClothTestVertex));
            EXPECT_EQ(0u, kit->getNbMotionConstraints());
            EXPECT_EQ(0u, kit->getNbSeparationConstraints());
        }
        cloth.Cleanup();
    }
}

// While blending, the read-back mixes the motion-constraint centres (this frame's skinned pose) with the simulated
// particles; the normals are recomputed over the new positions; the bounds follow the kit's particles.
TEST_F(ClothTest, ReadBackBlendsNormalsAndBounds)
{
    const struct
    {
        float dt;     // of the late update before the second frame, from blend weight 0
        float weight; // the blend weight it gives
    } cases[] = {{0.05f, 0.5f}, {0.1f, 1.0f}};
    for (const auto& k : cases)
    {
        Korva::Cloth& cloth = NewCloth(NewGridMesh(3, 1.0f, false, true));
        ASSERT_NE(nullptr, cloth.GetKitCloth());
        // First frame: the reset puts the particles on the skinned pose.
        std::vector<ClothTestVertex> records = ClothTestRecords(3, 1.0f, Vector3f(0.0f, 0.0f, 0.0f));
        cloth.SetUpSkinnedBuffers(&records[0].position, &records[0].normal, nullptr, sizeof(ClothTestVertex));
        GetTimeManager().SetDeltaTime(k.dt);
        cloth.LateUpdate();
        ASSERT_EQ(k.weight, cloth.GetBlendWeight());
        // Second frame: the skinned pose one metre up, tilted normals to be overwritten; no step in between.
        records = ClothTestRecords(3, 1.0f, Vector3f(0.0f, 1.0f, 0.0f));
        for (ClothTestVertex& record : records)
            record.normal = Vector3f(1.0f, 0.0f, 0.0f);
        cloth.SetUpSkinnedBuffers(&records[0].position, &records[0].normal, nullptr, sizeof(ClothTestVertex));
        cloth.ReadBackSkinnedBuffers();
        const float expectedY = 1.0f - k.weight;
        for (int i = 0; i < 9; ++i)
        {
            EXPECT_NEAR(expectedY, records[i].position.y, 1e-5f) << i;
            EXPECT_NEAR(expectedY, cloth.GetParticlePositions()[i].y, 1e-5f) << i;
            EXPECT_NEAR(0.0f, records[i].normal.x, 1e-5f) << i;
            EXPECT_NEAR(1.0f, std::fabs(records[i].normal.y), 1e-5f) << i;
            EXPECT_EQ(records[0].normal.y, records[i].normal.y) << i;
        }
        // The bounds are the kit particles' (still on the first pose), inflation 1.
        const rbk::Bounds3 kitBounds = cloth.GetKitCloth()->getWorldBounds(1.0f);
        EXPECT_EQ(kitBounds.getCenter(), cloth.GetWorldBoundingBox().GetCenter());
        EXPECT_EQ(kitBounds.getExtents(), cloth.GetWorldBoundingBox().GetExtent());
        EXPECT_NEAR(0.0f, cloth.GetWorldBoundingBox().GetCenter().y, 1e-5f);
        cloth.Cleanup();
    }
}

// The drag term against the root bone's motion needs a pinned particle; both blend weights at 0 switch the cloth
// off; a wake request does not wake a cloth that suspension put to sleep.
TEST_F(ClothTest, LateUpdateDragSelfDisableAndWake)
{
    for (bool pinned : {false, true})
    {
        Korva::Cloth& cloth = NewCloth(NewGridMesh(2, 1.0f));
        if (pinned)
            cloth.m_Coefficients[0].maxDistance = 0.0f;
        cloth.Create();
        ASSERT_NE(nullptr, cloth.GetKitCloth());
        ASSERT_EQ(pinned, cloth.HasFixedParticles());
        GetTimeManager().ResetTime(true); // 0.02 s frames, inverse 50
        ASSERT_EQ(50.0f, GetTimeManager().GetInvDeltaTime());
        cloth.LateUpdate();
        TransformOf(cloth.GetGameObject()).SetPosition(Vector3f(0.1f, 0.0f, 0.0f));
        cloth.LateUpdate();
        // v = -0.1 m x 50 = -5 m/s; 0.5 x v x |v| = -12.5 along x.
        const Vector3f a = cloth.GetKitCloth()->getExternalAcceleration();
        EXPECT_NEAR(pinned ? -12.5f : 0.0f, a.x, 1e-4f) << pinned;
        EXPECT_EQ(0.0f, a.y);
        cloth.Cleanup();
    }

    const struct
    {
        float current, blendTime, dt;
        bool enabledAfter;
    } blends[] = {{0.5f, 0.1f, 0.05f, false}, {0.5f, 0.0f, 0.01f, false}, {0.5f, 0.1f, 0.01f, true}};
    for (const auto& k : blends)
    {
        Korva::Cloth& cloth = NewCloth(NewGridMesh(2, 1.0f));
        ClothTestAccess::SetBlend(cloth, k.current, 0.0f, k.blendTime);
        GetTimeManager().SetDeltaTime(k.dt);
        cloth.LateUpdate();
        EXPECT_EQ(k.enabledAfter, cloth.GetEnabled()) << k.blendTime << " " << k.dt;
        EXPECT_NEAR(k.enabledAfter ? 0.4f : 0.0f, cloth.GetBlendWeight(), 1e-6f);
        EXPECT_EQ(!k.enabledAfter, cloth.GetKitCloth()->isSleeping());
    }

    for (bool suspended : {false, true})
    {
        Korva::Cloth& cloth = NewCloth(NewGridMesh(2, 1.0f));
        rbk::Cloth* kit = cloth.GetKitCloth();
        if (suspended)
            cloth.SetEnabled(false);
        else
            kit->putToSleep();
        ASSERT_TRUE(kit->isSleeping());
        ClothTestAccess::RequestWake(cloth);
        cloth.LateUpdate();
        EXPECT_EQ(suspended, kit->isSleeping()) << suspended;
        EXPECT_FALSE(ClothTestAccess::WakeRequested(cloth));
    }
}

// The cloth scene's step runs as an engine job, with and without workers, while the main thread runs jobs.
class ClothWorkersTest : public ClothTest, public ::testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        ClothTest::SetUp();
        CreateJobQueue(GetParam());
    }
    void TearDown() override
    {
        ClothTest::TearDown();
        DestroyJobQueue();
    }
};

TEST_P(ClothWorkersTest, PinnedStripStepsAsAJob)
{
    Korva::Cloth& cloth = NewCloth(NewGridMesh(5, 1.0f));
    for (uint32_t i = 0; i < 5; ++i)
        cloth.m_Coefficients[i].maxDistance = 0.0f;
    cloth.Create();
    ASSERT_NE(nullptr, cloth.GetKitCloth());
    rbk::Scene* scene = PhysicsManager::GetExistingClothingScene();
    ASSERT_NE(nullptr, scene);
    std::vector<ClothTestVertex> rest = ClothTestRecords(5, 1.0f, Vector3f(0.0f, 0.0f, 0.0f));
    std::vector<ClothTestVertex> records;
    GetTimeManager().SetDeltaTime(1.0f / 60.0f);
    for (int frame = 0; frame < 30; ++frame)
    {
        records = rest;
        cloth.LateUpdate();
        cloth.SetUpSkinnedBuffers(&records[0].position, &records[0].normal, nullptr, sizeof(ClothTestVertex));
        m_Manager->SimulateClothingScene(*scene);
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(0.0f, records[i].position.y, 1e-4f) << i;
    EXPECT_LT(records[24].position.y, -0.1f);
    cloth.Cleanup();
}

INSTANTIATE_TEST_SUITE_P(Workers, ClothWorkersTest, ::testing::Values(0, 2));

// The whole frame step over a renderer on the recording device: the manager's cloth step skins the renderer into
// its CPU buffer, hands it to the cloth through the physics module, steps the cloth scene as a job and reads back;
// the upload writes the renderer's vertex buffer and takes the cloth's bounds.
class ClothRoundTripTest : public ClothWorkersTest
{
protected:
    void SetUp() override
    {
        ClothWorkersTest::SetUp();
        m_Device = new RecordingGfxDevice();
        SetGfxDevice(m_Device);
        SetRealGfxDevice(m_Device);
        InitializeModule_Physics(nullptr);
    }
    void TearDown() override
    {
        ClothWorkersTest::TearDown(); // the renderers release their buffers on the device
        CleanupModule_Physics();
        SetRealGfxDevice(nullptr);
        SetGfxDevice(nullptr);
        delete m_Device;
    }
    RecordingGfxDevice* m_Device = nullptr;
};

TEST_P(ClothRoundTripTest, RendererVertexBufferHoldsTheHangingStrip)
{
    Mesh* mesh = NewGridMesh(10, 1.0f, false, true);
    Korva::Cloth& cloth = NewCloth(mesh);
    for (uint32_t i = 0; i < 10; ++i)
        cloth.m_Coefficients[i].maxDistance = 0.0f;
    cloth.SetDamping(0.05f);
    cloth.Create();
    ASSERT_NE(nullptr, cloth.GetKitCloth());
    ASSERT_EQ(100u, cloth.GetParticleCount());
    SkinnedMeshRenderer& renderer = *cloth.GetGameObject().QueryComponent<SkinnedMeshRenderer>();
    ASSERT_EQ(&cloth, renderer.GetCloth());

    GetTimeManager().SetDeltaTime(1.0f / 60.0f);
    for (int frame = 0; frame < 120; ++frame)
    {
        cloth.LateUpdate();
        m_Manager->UpdateCloths();
        m_Manager->FinishUpdatingCloths();
    }

    ASSERT_NE(nullptr, renderer.GetVertexBuffer());
    const uint32_t stride = mesh->GetVertexData().GetStream(0).stride;
    const std::vector<uint8_t>& bytes = RecordingGfxDevice::BufferBytes(renderer.GetVertexBuffer());
    ASSERT_EQ(size_t(100) * stride, bytes.size());
    const AABB& local = renderer.GetSkinnedLocalAABB();
    float lowest = 0.0f;
    std::ofstream out(std::string(KORVA_CLOTH_TEST_OUTPUT_DIR) + "/renderer_strip_" +
                      std::to_string(GetParam()) + "_workers.csv");
    out << "vertex,x,y,z\n";
    for (int i = 0; i < 100; ++i)
    {
        const float* f = reinterpret_cast<const float*>(bytes.data() + size_t(i) * stride);
        const Vector3f position(f[0], f[1], f[2]);
        out << i << "," << position.x << "," << position.y << "," << position.z << "\n";
        // The buffer holds what the read-back simulated.
        EXPECT_EQ(cloth.GetParticlePositions()[i], position) << i;
        lowest = std::min(lowest, position.y);
        if (i < 10)
        {
            EXPECT_NEAR(float(i) / 9.0f, position.x, 1e-4f) << i;
            EXPECT_NEAR(0.0f, position.y, 1e-4f) << i;
            EXPECT_NEAR(0.0f, position.z, 1e-4f) << i;
        }
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_LE(std::fabs(position[axis] - local.GetCenter()[axis]), local.GetExtent()[axis] + 1e-4f) << i;
    }
    EXPECT_NEAR(-1.0f, lowest, 0.1f);
    EXPECT_FALSE(renderer.IsSkinnedAABBDirty());
    cloth.Cleanup();
}

INSTANTIATE_TEST_SUITE_P(Workers, ClothRoundTripTest, ::testing::Values(0, 2));
} // namespace
