#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Platform/RigidBodyKit/KitCloth.h"

namespace
{
const float kKitClothFree = 3.40282347e38f;

// A square of n x n particles, `size` metres wide, in the x-z plane at y = 0 (row 0 at z = 0), two triangles per
// cell; row 0 pinned when asked.
struct KitClothSheet
{
    std::vector<rbk::ClothParticle> particles;
    std::vector<uint16_t> triangles;
    uint32_t n;

    KitClothSheet(uint32_t count, float size, bool pinFirstRow) : n(count)
    {
        for (uint32_t row = 0; row < n; ++row)
            for (uint32_t column = 0; column < n; ++column)
                particles.push_back(rbk::ClothParticle(
                    Vector3f(size * float(column) / float(n - 1), 0.0f, size * float(row) / float(n - 1)),
                    pinFirstRow && row == 0 ? 0.0f : 1.0f));
        for (uint32_t row = 0; row + 1 < n; ++row)
            for (uint32_t column = 0; column + 1 < n; ++column)
            {
                const uint16_t a = uint16_t(row * n + column);
                const uint16_t b = uint16_t(a + 1);
                const uint16_t c = uint16_t(a + n);
                const uint16_t d = uint16_t(c + 1);
                triangles.insert(triangles.end(), {a, c, b, b, c, d});
            }
    }

    rbk::ClothMeshDesc Desc() const
    {
        rbk::ClothMeshDesc desc;
        desc.points = particles.data();
        desc.pointCount = uint32_t(particles.size());
        desc.triangles = triangles.data();
        desc.triangleCount = uint32_t(triangles.size() / 3);
        return desc;
    }
};

struct KitClothRun
{
    rbk::ClothFabric* fabric = nullptr;
    rbk::Cloth* cloth = nullptr;

    KitClothRun(const KitClothSheet& sheet, const Vector3f& gravityDirection)
    {
        fabric = rbk::ClothFabricCreate(sheet.Desc(), gravityDirection, true);
        if (fabric != nullptr)
            cloth = rbk::CreateCloth(rbk::Pose(), *fabric, sheet.particles.data(), 0);
    }
    ~KitClothRun()
    {
        if (cloth != nullptr)
            cloth->release();
        if (fabric != nullptr)
            fabric->release();
    }
};

TEST(KitCloth, FabricPhasesAndGeodesicTethers)
{
    KitClothSheet sheet(3, 2.0f, true);
    // Gravity along +z in the sheet's frame: edges along z are vertical.
    KitClothRun run(sheet, Vector3f(0.0f, 0.0f, 9.81f));
    ASSERT_NE(nullptr, run.fabric);
    ASSERT_EQ(3u, run.fabric->getNbPhases());
    EXPECT_EQ(rbk::ClothFabricPhaseType::eVERTICAL, run.fabric->getPhaseType(0));
    EXPECT_EQ(rbk::ClothFabricPhaseType::eHORIZONTAL, run.fabric->getPhaseType(1));
    EXPECT_EQ(rbk::ClothFabricPhaseType::eBENDING, run.fabric->getPhaseType(2));
    EXPECT_EQ(6u, run.fabric->getPhase(0).size());  // 3 columns x 2
    EXPECT_EQ(10u, run.fabric->getPhase(1).size()); // 6 along x and 4 diagonals
    EXPECT_EQ(8u, run.fabric->getPhase(2).size());  // every inner edge
    // Each free particle hangs from the pinned particle straight above it, its length measured along the edges.
    EXPECT_EQ(2u, run.fabric->getTethers()[8].anchor);
    EXPECT_NEAR(2.0f, run.fabric->getTethers()[8].length, 1e-5f);
    EXPECT_NEAR(2.0f, run.fabric->getTethers()[7].length, 1e-5f);
    EXPECT_NEAR(1.0f, run.fabric->getTethers()[5].length, 1e-5f);
    EXPECT_EQ(0u, run.fabric->getTethers()[0].anchor); // a fixed particle anchors to itself
    EXPECT_EQ(0.0f, run.fabric->getTethers()[0].length);

    // A triangle naming a particle that does not exist makes no fabric.
    KitClothSheet bad(2, 1.0f, false);
    bad.triangles[2] = 9;
    EXPECT_EQ(nullptr, rbk::ClothFabricCreate(bad.Desc(), Vector3f(0.0f, -1.0f, 0.0f), true));
}

// The sheet hangs from its pinned first row: after two seconds at 60 steps a second it hangs about its length down,
// the pinned row has not moved, and a sphere below keeps every particle out.
TEST(KitCloth, PinnedSheetHangsAndCollides)
{
    for (bool withSphere : {false, true})
    {
        KitClothSheet sheet(10, 1.0f, true);
        KitClothRun run(sheet, Vector3f(0.0f, -1.0f, 0.0f));
        ASSERT_NE(nullptr, run.cloth);
        rbk::Cloth& cloth = *run.cloth;
        cloth.setSolverFrequency(120.0f);
        cloth.setDampingCoefficient(Vector3f(0.05f, 0.05f, 0.05f));
        cloth.setTetherConfig(rbk::ClothTetherConfig());
        std::vector<rbk::ClothParticleMotionConstraint> motion(sheet.particles.size());
        for (size_t i = 0; i < motion.size(); ++i)
        {
            motion[i].x = sheet.particles[i].x;
            motion[i].y = sheet.particles[i].y;
            motion[i].z = sheet.particles[i].z;
            motion[i].radius = sheet.particles[i].invWeight == 0.0f ? 0.0f : kKitClothFree;
        }
        cloth.setMotionConstraints(motion.data());
        const Vector4f sphere(0.5f, -0.45f, 0.25f, 0.2f);
        if (withSphere)
            cloth.setCollisionSpheres(&sphere, 1);
        for (int frame = 0; frame < 120; ++frame)
            cloth.simulate(1.0f / 60.0f, Vector3f(0.0f, -9.81f, 0.0f));

        const rbk::ClothParticle* p = cloth.lockParticleData();
        float lowest = 0.0f;
        for (uint32_t i = 0; i < cloth.getNbParticles(); ++i)
        {
            lowest = std::min(lowest, p[i].y);
            if (i < sheet.n)
            {
                EXPECT_NEAR(sheet.particles[i].x, p[i].x, 1e-4f) << i;
                EXPECT_NEAR(0.0f, p[i].y, 1e-4f) << i;
                EXPECT_NEAR(0.0f, p[i].z, 1e-4f) << i;
            }
            if (withSphere)
            {
                EXPECT_GE(Magnitude(p[i].position() - Vector3f(sphere.x, sphere.y, sphere.z)), sphere.w - 1e-2f) << i;
            }
        }
        if (!withSphere)
        {
            EXPECT_NEAR(-1.0f, lowest, 0.1f);
        }
        const rbk::Bounds3 bounds = cloth.getWorldBounds(1.0f);
        EXPECT_NEAR(lowest, bounds.minimum.y, 1e-5f);
        EXPECT_NEAR(0.0f, bounds.maximum.y, 1e-4f);
    }
}

TEST(KitCloth, SettingsSleepAndFrameMotion)
{
    KitClothSheet sheet(3, 1.0f, false);
    KitClothRun run(sheet, Vector3f(0.0f, -1.0f, 0.0f));
    rbk::Cloth& cloth = *run.cloth;

    cloth.setSolverFrequency(0.0f);
    EXPECT_EQ(1.0f, cloth.getSolverFrequency());
    cloth.setClothFlag(rbk::eCLOTH_SWEPT_CONTACT, true);
    EXPECT_EQ(2u, cloth.getClothFlags());
    cloth.setActorFlag(rbk::kClothActorDisableGravity, true);
    EXPECT_EQ(2u, cloth.getActorFlags());
    EXPECT_FALSE(cloth.getMotionConstraints(nullptr));
    std::vector<uint32_t> virtualIndices = {0, 1, 3, 0, 1, 4, 3, 0, 1, 2, 99, 0};
    const Vector3f third(0.33333334f, 0.33333334f, 0.33333334f);
    cloth.setVirtualParticles(3, virtualIndices.data(), 1, &third);
    EXPECT_EQ(2u, cloth.getNbVirtualParticles()); // the one naming particle 99 is dropped

    // Without gravity and with nothing moving, the cloth falls asleep after a few quiet steps, until woken.
    cloth.setSleepLinearVelocity(0.1f);
    for (int i = 0; i < 3; ++i)
        cloth.simulate(1.0f / 60.0f, Vector3f(0.0f, -9.81f, 0.0f));
    EXPECT_TRUE(cloth.isSleeping());
    cloth.wakeUp();
    EXPECT_FALSE(cloth.isSleeping());
    cloth.setSleepLinearVelocity(0.0f);

    // The frame moves one metre along x: with inertia 0 the particles go along, with inertia 1 they stay behind.
    for (float inertia : {0.0f, 1.0f})
    {
        cloth.setParticles(sheet.particles.data(), nullptr);
        cloth.setGlobalPose(rbk::Pose());
        cloth.setInertiaScale(inertia);
        cloth.setTargetPose(rbk::Pose(Vector3f(1.0f, 0.0f, 0.0f)));
        cloth.simulate(1.0f / 60.0f, Vector3f(0.0f, 0.0f, 0.0f));
        const float localX = cloth.lockParticleData()[4].x;
        EXPECT_NEAR(inertia == 0.0f ? 0.5f : -0.5f, localX, 1e-5f) << inertia;
        EXPECT_NEAR(1.0f, cloth.getGlobalPose().p.x, 1e-6f);
    }
    // After clearInterpolation the next frame jump does not reach the particles.
    cloth.setParticles(sheet.particles.data(), nullptr);
    cloth.setTargetPose(rbk::Pose(Vector3f(5.0f, 0.0f, 0.0f)));
    cloth.clearInterpolation();
    cloth.simulate(1.0f / 60.0f, Vector3f(0.0f, 0.0f, 0.0f));
    EXPECT_NEAR(0.5f, cloth.lockParticleData()[4].x, 1e-5f);

    // A separation sphere pushes its particle out; a motion sphere of radius 0 holds it at the centre.
    cloth.setGlobalPose(rbk::Pose());
    cloth.setParticles(sheet.particles.data(), nullptr);
    std::vector<rbk::ClothParticleSeparationConstraint> separation(sheet.particles.size());
    separation[4] = {0.5f, 0.1f, 0.5f, 0.3f};
    cloth.setSeparationConstraints(separation.data());
    std::vector<rbk::ClothParticleMotionConstraint> motion(sheet.particles.size());
    for (size_t i = 0; i < motion.size(); ++i)
        motion[i] = {sheet.particles[i].x, sheet.particles[i].y, sheet.particles[i].z, kKitClothFree};
    motion[0].radius = 0.0f;
    motion[0].y = 0.25f;
    cloth.setMotionConstraints(motion.data());
    cloth.simulate(1.0f / 60.0f, Vector3f(0.0f, 0.0f, 0.0f));
    const rbk::ClothParticle* p = cloth.lockParticleData();
    EXPECT_GE(Magnitude(p[4].position() - Vector3f(0.5f, 0.1f, 0.5f)), 0.3f - 1e-5f);
    EXPECT_NEAR(0.25f, p[0].y, 1e-6f);
    cloth.setMotionConstraints(nullptr);
    cloth.setSeparationConstraints(nullptr);
    EXPECT_EQ(0u, cloth.getNbMotionConstraints());
    EXPECT_EQ(0u, cloth.getNbSeparationConstraints());
}
} // namespace
