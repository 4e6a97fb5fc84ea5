/*
 * Checks starting up and shutting down: where memory comes from, what creation calls accept or
 * refuse, and whether everything is given back. The first and last tests use KitFixture, while the
 * others create the foundation, physics and the rest by hand, so that the allocator and error log
 * outlive them and can be read after the final release. The order is the same throughout: the
 * foundation comes first and goes last, and physics is released after the objects made from it.
 * The hook test switches failures on and off in global state and has to leave them off.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "KitTestSupport.h"

using namespace kittest;

namespace
{
// Every block of the kit and of Bullet comes from the allocator callback, 16-byte aligned, and goes back to it.
TEST(KitStartup, EveryAllocationGoesThroughTheEngineAllocator)
{
    CountingAllocator* allocator = nullptr;
    {
        // The inner scope ends the fixture before the last check. One worker thread is used, so
        // allocations may also come from a thread other than this one.
        KitFixture w(1);
        allocator = &w.m_Allocator;
        w.Static(Vector3f(0, 0, 0), rbk::BoxGeometry(5, 0.5f, 5));
        for (int i = 0; i < 10; ++i)
            w.Dynamic(Vector3f(0, 1.0f + (float)i, 0), rbk::SphereGeometry(0.4f), false, false, kReportAll);
        w.Steps(30);
        EXPECT_GT(w.m_Allocator.m_Total.load(), 50);
        EXPECT_GT(rbk::testing::GetKitAllocatedBytes(), 0);
        EXPECT_FALSE(w.m_Allocator.m_Misaligned.load());
        // The last block goes with the foundation, after the fixture: check just before.
        const long live = w.m_Allocator.m_Live.load();
        EXPECT_GT(live, 0);
        w.m_Allocator.m_Total = 0;
        (void)allocator;
    }
    // This counter belongs to the kit and not to the fixture, so it can still be read once the
    // fixture's own allocator is gone.
    EXPECT_EQ(0, rbk::testing::GetKitAllocatedBytes());
}

// Builds the objects without KitFixture, whose allocator would be destroyed together with it,
// leaving nothing to read after the foundation's release.
TEST(KitStartup, ReleasingEverythingReturnsEveryBlock)
{
    CountingAllocator allocator;
    RecordingErrors errors;
    // The scene's tasks go through JobDispatcher into this queue, so it has to exist before the
    // first simulate and be destroyed last.
    CreateJobQueue(0);
    rbk::Foundation* foundation = rbk::CreateFoundation(rbk::kKitVersion, allocator, errors);
    ASSERT_NE(nullptr, foundation);
    rbk::Physics* physics = rbk::CreateBasePhysics(rbk::kKitVersion, *foundation, rbk::TolerancesScale());
    rbk::Material* material = physics->createMaterial(1, 1, 0.01f);
    JobDispatcher dispatcher;
    rbk::SceneDesc desc(physics->getTolerancesScale());
    // No fixture is alive, so g_ShaderLog is null and the shader only decides and logs nothing.
    desc.filterShader = TestShader;
    desc.cpuDispatcher = &dispatcher;
    rbk::Scene* scene = physics->createScene(desc);
    rbk::RigidDynamic* body = physics->createRigidDynamic(rbk::Pose());
    body->createShape(rbk::SphereGeometry(1), *material);
    scene->addActor(*body);
    scene->simulate(0.02f);
    // No completion task was passed, so this blocking call is the only wait for the step to
    // finish.
    scene->fetchResults(true);
    // Released while it is still part of the scene, without being removed first; its blocks must
    // come back all the same.
    body->release();
    scene->release();
    material->release();
    physics->release();
    EXPECT_EQ(1, allocator.m_Live.load()); // the foundation itself
    foundation->release();
    EXPECT_EQ(0, allocator.m_Live.load());
    EXPECT_EQ(0u, errors.Count());
    DestroyJobQueue();
}

TEST(KitStartup, EntryPointsAndTheDefaultMaterial)
{
    CountingAllocator allocator;
    RecordingErrors errors;
    // A version number other than kKitVersion is refused with null.
    EXPECT_EQ(nullptr, rbk::CreateFoundation(0x3020000, allocator, errors));
    rbk::Foundation* foundation = rbk::CreateFoundation(rbk::kKitVersion, allocator, errors);
    ASSERT_NE(nullptr, foundation);
    EXPECT_EQ(nullptr, rbk::CreateFoundation(rbk::kKitVersion, allocator, errors)); // one at a time
    // These defaults are pinned because values further down, such as the skin width and the scene
    // description, are built from this scale.
    const rbk::TolerancesScale scale;
    EXPECT_EQ(1.0f, scale.length);
    EXPECT_EQ(1000.0f, scale.mass);
    EXPECT_EQ(10.0f, scale.speed);
    rbk::Physics* physics = rbk::CreateBasePhysics(rbk::kKitVersion, *foundation, scale);
    ASSERT_NE(nullptr, physics);
    rbk::RegisterArticulations(*physics);
    rbk::RegisterHeightFields(*physics);
    rbk::RegisterCloth(*physics);
    rbk::RegisterParticles(*physics);
    EXPECT_TRUE(rbk::InitExtensions(*physics));
    rbk::CookingParams params(scale);
    params.skinWidth = 0.025f * scale.length;
    rbk::Cooking* cooking = rbk::CreateCooking(rbk::kKitVersion, *foundation, params);
    ASSERT_NE(nullptr, cooking);
    EXPECT_EQ(rbk::Platform::eARM, cooking->getParams().targetPlatform);
    EXPECT_TRUE(rbk::InitVehicleSDK(*physics));

    rbk::Material* first = physics->createMaterial(1, 1, 0.01f);
    rbk::Material* wheel = physics->createMaterial(0, 0, 1);
    rbk::Material* buffer[1] = { nullptr };
    // There is room for one of the two materials. The call returns how many it wrote, not how many
    // exist, and the one created first comes first.
    EXPECT_EQ(1u, physics->getMaterials(buffer, 1, 0));
    EXPECT_EQ(first, buffer[0]);
    EXPECT_EQ(2u, physics->getNbMaterials());

    // Scene descriptions: the tolerance-derived values and the fixed ones.
    rbk::SceneDesc desc(scale);
    // These numbers belong to the default scale checked above, with length 1 and speed 10.
    EXPECT_EQ(2.0f, desc.bounceThresholdVelocity);
    EXPECT_EQ(0.01f, desc.meshContactMargin);
    EXPECT_EQ(0.025f, desc.contactCorrelationDistance);
    EXPECT_EQ(0.04f, desc.frictionOffsetThreshold);
    uint32_t bits;
    // Compares the exact bits. 0.4f is 0x3ECCCCCD, and the expected value is the next float below
    // it, so a plain 0.4f would fail; an ordinary print of both could look the same.
    std::memcpy(&bits, &desc.wakeCounterResetValue, 4);
    EXPECT_EQ(0x3ECCCCCCu, bits);
    EXPECT_EQ(nullptr, physics->createScene(desc)); // no shader, no dispatcher
    // The refusal must be reported too: the code has to match and the message has to contain the
    // function's name.
    EXPECT_TRUE(errors.Has(rbk::eINVALID_PARAMETER, "createScene"));

    // Materials, cooking and the two modules go before physics, and the foundation goes last, so
    // nothing outlives what it was made from.
    wheel->release();
    first->release();
    cooking->release();
    rbk::CloseVehicleSDK();
    rbk::CloseExtensions();
    physics->release();
    foundation->release();
    EXPECT_EQ(0, allocator.m_Live.load());
}

// Each hook is a global switch that stays on until it is turned off. Every one is reset right
// after its check, as it would otherwise make later tests in the same process fail.
TEST(KitStartup, TestHooksMakeStartUpStepsAndMaterialsFail)
{
    CountingAllocator allocator;
    RecordingErrors errors;
    rbk::testing::SetFailFoundation(true);
    EXPECT_EQ(nullptr, rbk::CreateFoundation(rbk::kKitVersion, allocator, errors));
    EXPECT_EQ(1u, errors.Count());
    rbk::testing::SetFailFoundation(false);
    // Also shows that the failed attempt left nothing behind: only one foundation may exist at a
    // time, and this one is accepted.
    rbk::Foundation* foundation = rbk::CreateFoundation(rbk::kKitVersion, allocator, errors);
    rbk::Physics* physics = rbk::CreateBasePhysics(rbk::kKitVersion, *foundation, rbk::TolerancesScale());
    rbk::testing::SetFailExtensions(true);
    EXPECT_FALSE(rbk::InitExtensions(*physics));
    rbk::testing::SetFailExtensions(false);
    EXPECT_TRUE(rbk::InitExtensions(*physics));
    rbk::testing::SetFailMaterialCreation(true);
    EXPECT_EQ(nullptr, physics->createMaterial(1, 1, 0));
    rbk::testing::SetFailMaterialCreation(false);
    rbk::Material* material = physics->createMaterial(1, 1, 0);
    EXPECT_NE(nullptr, material);
    material->release();
    physics->release();
    foundation->release();
}

TEST(KitStartup, MaterialValuesAreCheckedAndKeptWhileShapesUseThem)
{
    KitFixture w;
    // The arguments are static friction, dynamic friction and restitution, as the getters below
    // confirm.
    rbk::Material* m = w.m_Physics->createMaterial(0.5f, 0.4f, 0.3f);
    // Three bad values in a row: a restitution above 1, a friction that is not a number and a
    // combine mode outside the enumeration. Each one must report a single error and leave the
    // former value in place.
    m->setRestitution(1.5f);
    m->setDynamicFriction(std::numeric_limits<float>::quiet_NaN());
    m->setFrictionCombineMode((rbk::CombineMode)7);
    EXPECT_EQ(3u, w.m_Errors.Count());
    EXPECT_EQ(0.3f, m->getRestitution());
    EXPECT_EQ(0.4f, m->getDynamicFriction());
    EXPECT_EQ(rbk::eAVERAGE, m->getFrictionCombineMode());
    rbk::RigidStatic* actor = w.Static(Vector3f(), rbk::SphereGeometry(1));
    // Replaces the fixture's material, which the shape was created with.
    w.FirstShape(*actor)->setMaterials(&m, 1);
    m->release(); // the shape still holds it
    rbk::Material* held = nullptr;
    // Reading the friction through the shape shows that release gave up only the creator's hold on
    // the material.
    EXPECT_EQ(1u, w.FirstShape(*actor)->getMaterials(&held, 1));
    EXPECT_EQ(0.5f, held->getStaticFriction());
}
} // namespace
