/*
 * Checks how a physics material's settings reach the kit object behind it, how they are stored and
 * read back, and what survives a scene unload or a restart of the kit. Setters change the asset;
 * the tests then call AwakeFromLoad and look at the result through GetPxMaterial or
 * GetDefaultPxMaterial. The kit, its default material and the failure switches are reached through
 * global functions, so a test that turns a switch on turns it off again, and the restart test ends
 * with a running kit and a registered manager.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PhysicsTestSupport.h"
#include "Platform/RigidBodyKit/KitTestHooks.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
void ExpectValues(const rbk::Material* material, float dynamicFriction, float staticFriction, float restitution)
{
    // A fatal assertion in a void helper leaves only the helper, so a null material is reported
    // without being dereferenced and the calling test goes on.
    ASSERT_NE(nullptr, material);
    EXPECT_FLOAT_EQ(dynamicFriction, material->getDynamicFriction());
    EXPECT_FLOAT_EQ(staticFriction, material->getStaticFriction());
    EXPECT_FLOAT_EQ(restitution, material->getRestitution());
}

class PhysicMaterialTest : public PhysicsFixture
{
};
}

TEST_F(PhysicMaterialTest, DefaultAndWheelMaterials)
{
    // Compares pointers: the hole material is the default object itself, not a second one with
    // equal values.
    EXPECT_EQ(PhysicsManager::s_HoleMaterial, GetDefaultPxMaterial());
    // Without m_DefaultMaterial the manager sets the kit's default material to (0.6, 0.6, 0).
    ExpectValues(GetDefaultPxMaterial(), 0.6f, 0.6f, 0.0f);
    ExpectValues(PhysicsManager::s_WheelMaterial, 0.0f, 0.0f, 1.0f);
    EXPECT_NE(0u, PhysicsManager::s_WheelMaterial->getFlags() & rbk::eDISABLE_FRICTION);

    PhysicMaterial* material = NewMaterial();
    material->SetDynamicFriction(0.2f);
    material->SetStaticFriction(0.3f);
    material->SetBounciness(0.4f);
    m_Manager->SetDefaultMaterial(material);
    // The manager is awoken after the assignment and before the check, and the kit's default then
    // carries the asset's three values.
    m_Manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    ExpectValues(GetDefaultPxMaterial(), 0.2f, 0.3f, 0.4f);
    // Later changes reach the default once the material awakes.
    material->SetDynamicFriction(0.9f);
    material->AwakeFromLoad(kDefaultAwakeFromLoad);
    // One change shows in two kit objects, the shared default and the material's own; the two
    // values that were not set again stay at 0.3 and 0.4.
    ExpectValues(GetDefaultPxMaterial(), 0.9f, 0.3f, 0.4f);
    ExpectValues(material->GetPxMaterial(), 0.9f, 0.3f, 0.4f);
}

TEST_F(PhysicMaterialTest, ValuesReachTheKitClamped)
{
    struct Case
    {
        float bounciness;
        float restitution;
    };
    // Restitution is held to 0 to 1: 1.5 becomes 1, -0.2 becomes 0, and both ends of the range
    // pass unchanged.
    const Case cases[] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}, {0.0f, 0.0f}};
    for (const Case& c : cases)
    {
        PhysicMaterial* material = NewMaterial();
        material->SetBounciness(c.bounciness);
        material->SetFrictionCombine(3);
        material->SetBounceCombine(1);
        material->AwakeFromLoad(kDefaultAwakeFromLoad);
        // The frictions were not set, so both show the 0.6 of a fresh material.
        ExpectValues(material->GetPxMaterial(), 0.6f, 0.6f, c.restitution);
        // Clamping touches the kit's copy only. For the first row the asset still answers 1.5
        // while the kit holds 1.0, so nothing the user entered is lost.
        EXPECT_EQ(c.bounciness, material->GetBounciness());
        // The stored mode numbers are translated to kit modes: 3 gives eMAX and 1 gives eMIN.
        EXPECT_EQ(rbk::eMAX, material->GetPxMaterial()->getFrictionCombineMode());
        EXPECT_EQ(rbk::eMIN, material->GetPxMaterial()->getRestitutionCombineMode());
    }
}

TEST_F(PhysicMaterialTest, StoredFieldsRoundTrip)
{
    // Each field gets a value of its own within its type, so two swapped fields would not pass
    // unnoticed.
    PhysicMaterial* material = NewMaterial();
    material->SetName("ice");
    material->SetDynamicFriction(0.1f);
    material->SetStaticFriction(0.2f);
    material->SetBounciness(0.3f);
    material->SetFrictionCombine(2);
    material->SetBounceCombine(3);
    material->SetFrictionDirection2(Vector3f(1.0f, 0.0f, 0.5f));
    material->SetDynamicFriction2(0.7f);
    material->SetStaticFriction2(0.8f);
    const std::vector<uint8_t> bytes = WriteObjectBytes(*material);
    PhysicMaterial* loaded = NewMaterial();
    ASSERT_TRUE(ReadObjectBytes(*loaded, bytes));
    EXPECT_STREQ("ice", loaded->GetName());
    // Exact equality is right here, since a float goes through the stream bit for bit.
    EXPECT_EQ(0.1f, loaded->GetDynamicFriction());
    EXPECT_EQ(0.2f, loaded->GetStaticFriction());
    EXPECT_EQ(0.3f, loaded->GetBounciness());
    EXPECT_EQ(2, loaded->GetFrictionCombine());
    EXPECT_EQ(3, loaded->GetBounceCombine());
    EXPECT_EQ(Vector3f(1.0f, 0.0f, 0.5f), loaded->GetFrictionDirection2());
    EXPECT_EQ(0.7f, loaded->GetDynamicFriction2());
    EXPECT_EQ(0.8f, loaded->GetStaticFriction2());
    // Writing the loaded object again must give the same bytes, which compares the whole stored
    // form and not just the getters used above.
    EXPECT_EQ(bytes, WriteObjectBytes(*loaded));
    // Stored order after the name: the three values, the two modes, then the stored-only fields.
    const float tail[] = {0.1f, 0.2f, 0.3f};
    // The fields after the name take 40 bytes: 12 for three floats, 8 for two modes, 12 for the
    // direction and 8 for the last two frictions. Counting from the end makes the length of the
    // name irrelevant.
    ASSERT_GE(bytes.size(), 40u);
    EXPECT_EQ(0, std::memcmp(tail, &bytes[bytes.size() - 40], 12));
}

TEST_F(PhysicMaterialTest, OldBouncinessNameIsRead)
{
    PhysicMaterial* stored = NewMaterial();
    stored->SetBounciness(0.75f);
    TypeTree tree;
    // Runs the object's own transfer against a proxy, which fills the tree with the layout that
    // the bytes below will have.
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, stored, (int)sizeof(PhysicMaterial));
    stored->VirtualRedirectTransfer(proxy);
    // Only the name in the tree changes. The bytes are written separately and keep their layout,
    // so together they look like data stored under the old spelling.
    for (size_t i = 0; i < tree.GetNodes().size(); ++i)
        if (std::strcmp(TypeTreeIterator(&tree, i).Name(), "bounciness") == 0)
            tree.AssignNameString(TypeTreeIterator(&tree, i), "bouncyness");
    const std::vector<uint8_t> bytes = WriteObjectBytes(*stored);

    PhysicMaterial* loaded = NewMaterial();
    dynamic_array<uint8_t> data;
    data.assign(bytes.data(), bytes.data() + bytes.size());
    MemoryCacheReader source(data);
    SafeBinaryRead reader;
    CachedReader& cache = reader.Init(tree.Root(), 0, (int64_t)data.size(), kNoTransferInstructionFlags, kMemDefault);
    // The reader hands out its cache from Init, and the cache must be pointed at the bytes before
    // the transfer pulls from it.
    cache.InitRead(source, 0, data.size());
    // The table of accepted old names has to be on the reader before the transfer, because that is
    // when names are matched.
    reader.SetAllowNameConversions(GetGlobalAllowNameConversions());
    loaded->VirtualRedirectTransfer(reader);
    EXPECT_EQ(0.75f, loaded->GetBounciness());
}

TEST_F(PhysicMaterialTest, CreationFailureIsReported)
{
    PhysicMaterial* material = NewMaterial();
    rbk::testing::SetFailMaterialCreation(true);
    LogRecorder log;
    material->AwakeFromLoad(kDefaultAwakeFromLoad);
    // The switch goes off right after the one awake that should fail, before any check, so it
    // cannot affect later creations.
    rbk::testing::SetFailMaterialCreation(false);
    EXPECT_EQ(nullptr, material->GetPxMaterial());
    EXPECT_TRUE(log.Contains(
        "Could not create Material. Maybe you have too many materials in your scene. Only 65535 are allowed.", kError));
    // A failed creation is not final: the next awake tries again and gets a material.
    material->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_NE(nullptr, material->GetPxMaterial());
}

TEST_F(PhysicMaterialTest, SceneUnloadRebuildsAnEmptySceneOnly)
{
    PhysicMaterial* material = NewMaterial();
    material->AwakeFromLoad(kDefaultAwakeFromLoad);
    rbk::Material* defaultMaterial = GetDefaultPxMaterial();
    rbk::Material* wheel = PhysicsManager::s_WheelMaterial;
    rbk::Scene* scene = GetDynamicsScene();

    // A static actor left: the scene stays.
    rbk::RigidStatic* ground = GetDynamicsSDK()->createRigidStatic(rbk::Pose());
    scene->addActor(*ground);
    // A single entry, keyed by two null pointers, is enough to make the count nonzero and show
    // that the unload clears it even when the scene stays.
    m_Manager->GetTriggerStayStates()[{nullptr, nullptr}] = TriggerStayState();
    GlobalCallbacks::Get().didUnloadScene.Invoke();
    EXPECT_EQ(scene, GetDynamicsScene());
    EXPECT_EQ(0u, m_Manager->GetTriggerStayCount());
    // The actor has to be gone before the second unload, which needs an empty scene to take the
    // other path.
    scene->removeActor(*ground);
    ground->release();

    const rbk::Material* before = material->GetPxMaterial();
    m_Manager->GetTriggerStayStates()[{nullptr, nullptr}] = TriggerStayState();
    GlobalCallbacks::Get().didUnloadScene.Invoke();
    EXPECT_NE(nullptr, GetDynamicsScene());
    // The scene in use after the unload must report its events to the manager, or trigger and
    // contact callbacks would stop.
    EXPECT_EQ(m_Manager, GetDynamicsScene()->getSimulationEventCallback());
    EXPECT_NE(nullptr, material->GetPxMaterial());
    (void)before;
    // The shared materials keep their addresses across the unload, so pointers held elsewhere
    // remain usable.
    EXPECT_EQ(defaultMaterial, GetDefaultPxMaterial());
    EXPECT_EQ(wheel, PhysicsManager::s_WheelMaterial);
    ExpectValues(GetDefaultPxMaterial(), 0.6f, 0.6f, 0.0f);
    EXPECT_EQ(0u, m_Manager->GetTriggerStayCount());
}

// Restarting the kit: failures leave it down and the manager inert; shutdown gives back all kit memory.
TEST_F(PhysicMaterialTest, StartUpFailuresAndShutdown)
{
    // Manager and materials go before the kit is shut down, so that the count of kit bytes below
    // can reach zero.
    DestroySingleObject(m_Manager);
    for (PhysicMaterial* material : m_Materials)
        DestroySingleObject(material);
    // The fixture's list would otherwise keep pointers to destroyed objects.
    m_Materials.clear();

    PhysicsManager::CleanupClass();
    EXPECT_EQ(nullptr, GetDynamicsSDK());
    EXPECT_EQ(nullptr, GetDynamicsScene());
    EXPECT_EQ(0, rbk::testing::GetKitAllocatedBytes());

    {
        rbk::testing::SetFailFoundation(true);
        LogRecorder log;
        PhysicsManager::InitializeClass();
        rbk::testing::SetFailFoundation(false);
        EXPECT_TRUE(log.Contains("Couldn't load physics", kError));
        EXPECT_EQ(nullptr, GetDynamicsSDK());
        EXPECT_EQ(nullptr, GetDynamicsScene());
        EXPECT_EQ(nullptr, GetCooking());

        PhysicsManager* manager = static_cast<PhysicsManager*>(
            Object::Produce(ClassID(PhysicsManager), 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kPhysicsManager, manager);
        PhysicsManager* stored = static_cast<PhysicsManager*>(
            Object::Produce(ClassID(PhysicsManager), 0, kMemBaseObject, kCreateObjectDefault));
        stored->SetSleepThreshold(0.5f);
        stored->SetSolverIterationCount(0);
        // Reading also has to succeed with the kit down, although the values are then treated
        // differently.
        ASSERT_TRUE(ReadObjectBytes(*manager, WriteObjectBytes(*stored)));
        EXPECT_EQ(0.005f, manager->GetSleepThreshold()); // not taken without the kit
        EXPECT_EQ(0, manager->GetSolverIterationCount()); // not clamped without the kit
        manager->SetBounceThreshold(9.0f);
        manager->Reset();
        // Reset leaves the settings alone without the kit: 9 stays, where a running kit would
        // bring back 2.
        EXPECT_EQ(9.0f, manager->GetBounceThreshold());
        manager->FixedUpdate();
        EXPECT_EQ(0.0, manager->GetTotalSimulationTime());
        manager->RecreateScene();
        EXPECT_EQ(nullptr, GetDynamicsScene());
        DestroySingleObject(stored);
        DestroySingleObject(manager);
        // Cleanup is called after the failed start too, so the next start begins from a stopped
        // kit.
        PhysicsManager::CleanupClass();
    }
    {
        rbk::testing::SetFailExtensions(true);
        LogRecorder log;
        PhysicsManager::InitializeClass();
        rbk::testing::SetFailExtensions(false);
        EXPECT_TRUE(log.Contains("PxInitExtensions failed!", kError));
        PhysicsManager::CleanupClass();
        EXPECT_EQ(0, rbk::testing::GetKitAllocatedBytes());
    }

    PhysicsManager::InitializeClass();
    ASSERT_NE(nullptr, GetDynamicsSDK());
    // Before any manager sets it up, the kit's default material has the kit's values.
    ExpectValues(GetDefaultPxMaterial(), 1.0f, 1.0f, 0.01f);
    EXPECT_EQ(GetDefaultPxMaterial(), PhysicsManager::s_HoleMaterial);
    // Replaces the manager destroyed at the top, so that m_Manager points at a live object again.
    m_Manager = static_cast<PhysicsManager*>(
        Object::Produce(ClassID(PhysicsManager), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kPhysicsManager, m_Manager);
}
