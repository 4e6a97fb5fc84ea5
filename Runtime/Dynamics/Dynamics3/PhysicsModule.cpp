#include "Runtime/Dynamics/Dynamics3/PhysicsModule.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Dynamics/Dynamics3/CapsuleCollider.h"
#include "Runtime/Dynamics/Dynamics3/Collider.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"

namespace
{
PhysicsModule* gPhysicsModule = nullptr;
}

void PhysicsModule::SetRigidBodyState(Rigidbody& rigidbody, const RigidBodyState& state)
{
    rigidbody.SetPosition(state.position);
    rigidbody.SetRotation(state.rotation);
    rigidbody.SetVelocity(state.velocity);
    rigidbody.SetAngularVelocity(state.avelocity);
}

void PhysicsModule::GetRigidBodyState(const Rigidbody& rigidbody, RigidBodyState* state)
{
    if (state == nullptr)
        return;
    state->position = rigidbody.GetPosition();
    state->rotation = rigidbody.GetRotation();
    state->velocity = rigidbody.GetVelocity();
    state->avelocity = rigidbody.GetAngularVelocity();
}

Vector3f PhysicsModule::GetRigidBodyVelocity(const Rigidbody& rigidbody)
{
    return rigidbody.GetVelocity();
}

Vector3f PhysicsModule::GetGravity()
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    return manager != nullptr ? manager->GetGravity() : Vector3f::zero;
}

void PhysicsModule::CapsuleColliderSetHeight(CapsuleCollider& collider, float height)
{
    collider.SetHeight(height);
}

ScriptingObject* PhysicsModule::ConvertContactToBrannoc(Collision* collision)
{
    return ::ConvertContactToBrannoc(collision);
}

int PhysicsModule::GetColliderMaterialInstanceID(Collider& collider)
{
    return collider.GetMaterial().GetInstanceID();
}

int PhysicsModule::GetColliderSharedMeshInstanceID(MeshCollider&)
{
    return 0;
}

PhysicsModuleMesh* PhysicsModule::CreateNxMeshFromKorvaMesh(Mesh*, bool, const Matrix4x4f&, TransformType)
{
    return nullptr;
}

void PhysicsModule::BakeNxMeshStreamFromKorvaMesh(Mesh*, bool, bool, dynamic_array<uint8_t>& stream)
{
    stream.clear();
}

void PhysicsModule::SetUpSkinnedBuffersOnSkinnedCloth(Korva::Cloth&, void*, void*, void*, size_t, bool)
{
}

void PhysicsModule::ReleaseHeightField(void*)
{
}

void* PhysicsModule::CreateNxHeightField(void*)
{
    return nullptr;
}

void PhysicsModule::ReleaseNxTriangleMesh(PhysicsModuleMesh*)
{
}

void PhysicsModule::ReleaseNxConvexMesh(PhysicsModuleMesh*)
{
}

PhysicsModuleMesh* PhysicsModule::CreateNxMeshFromNxStream(bool, const void*, size_t)
{
    return nullptr;
}

void PhysicsModule::DeleteMemoryStream(PhysicsModuleStream*)
{
}

void RegisterModuleICalls_Physics()
{
}

void InitializeModule_Physics(void*)
{
    if (gPhysicsModule == nullptr)
        gPhysicsModule = KORVA_NEW(PhysicsModule, kMemPhysics)();
    SetIPhysics(gPhysicsModule);
}

void CleanupModule_Physics()
{
    SetIPhysics(nullptr);
    if (gPhysicsModule != nullptr)
        KORVA_DELETE(gPhysicsModule, kMemPhysics);
}
