/*
 * Checks the physics module through what other code sees of it: the virtual-table slots of the two
 * interfaces, its entries in the module manager's three callback tables, and the object behind
 * GetIPhysics(). The slot and registration tests need no world and are plain tests. The object
 * test uses a fixture over DynamicsWorld, because it works on a live body and collider. The
 * callback tables and the published pointer outlive a single test, so the tests unregister or
 * clean up what they put there.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "DynamicsWorld.h"
#include "Runtime/Dynamics/Dynamics3/CapsuleCollider.h"
#include "Runtime/Dynamics/Dynamics3/PhysicMaterial.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsModule.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Geometry/IRaycast.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Utilities/ModuleManager.h"
#include "VtableSlot.h"

namespace
{
class PhysicsModuleTest : public DynamicsWorld
{
protected:
    // Runs even when an ASSERT ends the test early, and takes the module away while the world
    // still exists. On the normal path the test has cleaned up already, so CleanupModule_Physics
    // has to bear a second call.
    void TearDown() override
    {
        CleanupModule_Physics();
        DynamicsWorld::TearDown();
    }
};

// Has the signature of an initialise callback, so it can occupy table entries; only its address
// matters here.
void DummyInitialize(void*)
{
}
} // namespace

// The operations sit in their slots, after the two destructor slots.
TEST(PhysicsInterfaces, SlotOrder)
{
    const ptrdiff_t raycast[] = {SlotOf(&IRaycast::BatchIntersect), SlotOf(&IRaycast::Raycast),
                                 SlotOf(&IRaycast::RaycastAll), SlotOf(&IRaycast::GetGameObjectForRaycastHit)};
    // Slots 0 and 1 belong to the destructor, hence the 2: Raycast is second in the list (i = 1)
    // and must sit in slot 3.
    for (size_t i = 0; i < sizeof(raycast) / sizeof(raycast[0]); ++i)
        EXPECT_EQ((ptrdiff_t)(2 + i), raycast[i]) << i;
    // The list is written in the expected slot order, so inserting or moving a virtual function in
    // IPhysics shows up as a mismatch from that point on.
    const ptrdiff_t physics[] = {
        SlotOf(&IPhysics::SetRigidBodyState),           SlotOf(&IPhysics::GetRigidBodyState),
        SlotOf(&IPhysics::GetRigidBodyVelocity),        SlotOf(&IPhysics::GetGravity),
        SlotOf(&IPhysics::CapsuleColliderSetHeight),    SlotOf(&IPhysics::ConvertContactToBrannoc),
        SlotOf(&IPhysics::GetColliderMaterialInstanceID), SlotOf(&IPhysics::GetColliderSharedMeshInstanceID),
        SlotOf(&IPhysics::CreateNxMeshFromKorvaMesh),   SlotOf(&IPhysics::BakeNxMeshStreamFromKorvaMesh),
        SlotOf(&IPhysics::SetUpSkinnedBuffersOnSkinnedCloth), SlotOf(&IPhysics::ReleaseHeightField),
        SlotOf(&IPhysics::CreateNxHeightField),         SlotOf(&IPhysics::ReleaseNxTriangleMesh),
        SlotOf(&IPhysics::ReleaseNxConvexMesh),         SlotOf(&IPhysics::CreateNxMeshFromNxStream),
        SlotOf(&IPhysics::DeleteMemoryStream)};
    // The loop below runs to a fixed 17. A shorter list would be read past its end, a longer one
    // would leave its tail unchecked.
    ASSERT_EQ(17u, sizeof(physics) / sizeof(physics[0]));
    for (size_t i = 0; i < 17; ++i)
        EXPECT_EQ((ptrdiff_t)(2 + i), physics[i]) << i;
}

// Registration takes the first free entry of each of the three tables; a full table leaves the module out of it.
TEST(PhysicsInterfaces, RegistrationTakesAFreeEntryOfEachTable)
{
    ModuleManager& modules = ModuleManager::Get();
    RegisterModule_Physics();
    EXPECT_TRUE(modules.registerModuleICalls.IsRegistered(&RegisterModuleICalls_Physics));
    EXPECT_TRUE(modules.initializeModule.IsRegistered(&InitializeModule_Physics));
    EXPECT_TRUE(modules.cleanupModule.IsRegistered(&CleanupModule_Physics));
    // Frees the entries again, so that the second registration starts from tables without this
    // module.
    modules.registerModuleICalls.Unregister(&RegisterModuleICalls_Physics);
    modules.initializeModule.Unregister(&InitializeModule_Physics);
    modules.cleanupModule.Unregister(&CleanupModule_Physics);

    // Fill the free entries of the initialise table.
    std::vector<int> filled;
    // Free entries are counted rather than assumed, since other callbacks may already hold some of
    // the kMaxCallback places.
    for (int i = 0; i < CallbackArray<void*>::kMaxCallback; ++i)
        if (modules.initializeModule.Get(i) == nullptr)
            filled.push_back(i);
    for (size_t i = 0; i < filled.size(); ++i)
        ASSERT_TRUE(modules.initializeModule.Register(&DummyInitialize));
    RegisterModule_Physics();
    // The three registrations are independent: the full table refuses its callback, yet the
    // clean-up callback is still entered in its own.
    EXPECT_FALSE(modules.initializeModule.IsRegistered(&InitializeModule_Physics));
    EXPECT_TRUE(modules.cleanupModule.IsRegistered(&CleanupModule_Physics));
    modules.initializeModule.Unregister(&DummyInitialize);
    modules.registerModuleICalls.Unregister(&RegisterModuleICalls_Physics);
    modules.cleanupModule.Unregister(&CleanupModule_Physics);
}

// The module object is published by its initialisation and withdrawn by its clean-up; it reads and writes body
// state and collider fields.
TEST_F(PhysicsModuleTest, ModuleObjectOperations)
{
    EXPECT_EQ(nullptr, GetIPhysics());
    InitializeModule_Physics(nullptr);
    ASSERT_NE(nullptr, GetIPhysics());
    IPhysics& physics = *GetIPhysics();

    Korva::GameObject& ball = NewObject("Ball");
    Rigidbody& body = Add<Rigidbody>(ball);
    body.SetUseGravity(false);
    CapsuleCollider& capsule = Add<CapsuleCollider>(ball);

    IPhysics::RigidBodyState state;
    state.position = Vector3f(1.0f, 2.0f, 3.0f);
    // A quarter turn about z: sin 45° and cos 45° are both 0.7071068, so the quaternion has unit
    // length.
    state.rotation = Quaternionf(0.0f, 0.0f, 0.7071068f, 0.7071068f);
    state.velocity = Vector3f(0.0f, 0.0f, 4.0f);
    state.avelocity = Vector3f(0.5f, 0.0f, 0.0f);
    physics.SetRigidBodyState(body, state);
    IPhysics::RigidBodyState read;
    physics.GetRigidBodyState(body, &read);
    EXPECT_TRUE(CompareApproximately(state.position, read.position, 1e-5f));
    EXPECT_TRUE(CompareApproximately(state.rotation, read.rotation, 1e-5f));
    EXPECT_TRUE(CompareApproximately(state.velocity, read.velocity, 1e-5f));
    EXPECT_TRUE(CompareApproximately(state.avelocity, read.avelocity, 1e-5f));
    EXPECT_TRUE(CompareApproximately(state.velocity, physics.GetRigidBodyVelocity(body), 1e-5f));
    // A null destination is allowed; the check is that the call returns.
    physics.GetRigidBodyState(body, nullptr);

    // Set on the manager and read through the interface, so both must speak of the same gravity.
    m_Manager->SetGravity(Vector3f(0.0f, -3.0f, 1.0f));
    EXPECT_EQ(Vector3f(0.0f, -3.0f, 1.0f), physics.GetGravity());

    physics.CapsuleColliderSetHeight(capsule, 5.0f);
    EXPECT_FLOAT_EQ(5.0f, capsule.GetHeight());

    // Without a material the answer is 0, not the ID of some default material.
    EXPECT_EQ(0, physics.GetColliderMaterialInstanceID(capsule));
    PhysicMaterial* material = static_cast<PhysicMaterial*>(
        Object::Produce(ClassID(PhysicMaterial), 0, kMemBaseObject, kCreateObjectDefault));
    capsule.SetMaterial(material);
    EXPECT_EQ(material->GetInstanceID(), physics.GetColliderMaterialInstanceID(capsule));

    // The contact conversion is the engine's.
    Collision collision = {};
    collision.collider[0] = &capsule;
    ScriptingObject* converted = physics.ConvertContactToBrannoc(&collision);
    EXPECT_NE(nullptr, converted);

    // What this module does not offer yet answers nothing.
    dynamic_array<uint8_t> stream;
    // Starts with one byte in it, so that an empty stream afterwards proves the bake call cleared
    // it.
    stream.push_back(1);
    physics.BakeNxMeshStreamFromKorvaMesh(nullptr, false, false, stream);
    EXPECT_TRUE(stream.empty());
    EXPECT_EQ(nullptr, physics.CreateNxMeshFromKorvaMesh(nullptr, true, Matrix4x4f::identity, kNoScaleTransform));
    EXPECT_EQ(nullptr, physics.CreateNxHeightField(nullptr));
    EXPECT_EQ(nullptr, physics.CreateNxMeshFromNxStream(true, "abc", 3));
    // The release calls must accept null, which is also what the create calls above return.
    physics.ReleaseNxTriangleMesh(nullptr);
    physics.ReleaseNxConvexMesh(nullptr);
    physics.ReleaseHeightField(nullptr);
    physics.DeleteMemoryStream(nullptr);

    // The collider lets go of the material before it is destroyed, so it is not left referring to
    // a dead object.
    capsule.SetMaterial(PPtr<PhysicMaterial>());
    DestroySingleObject(material);
    CleanupModule_Physics();
    EXPECT_EQ(nullptr, GetIPhysics());
}
