/*
 * Serves the IPhysics interface by passing calls on to bodies, colliders, the physics manager and
 * the kit. InitializeModule_Physics creates the single module object and publishes it with
 * SetIPhysics, and CleanupModule_Physics withdraws and deletes it. Meshes, height fields and
 * streams cross the interface as opaque pointers that are only cast here, so a caller must hand
 * each one back to the release method of its own kind.
 */
#include "Runtime/Dynamics/Dynamics3/PhysicsModule.h"
#include "Runtime/Dynamics/Dynamics3/Cloth.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Dynamics/Dynamics3/CapsuleCollider.h"
#include "Runtime/Dynamics/Dynamics3/Collider.h"
#include "Runtime/Dynamics/Dynamics3/MeshCollider.h"
#include "Runtime/Dynamics/Dynamics3/NxMeshCreation.h"
#include "Runtime/Dynamics/Dynamics3/nxmemorystream.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Platform/RigidBodyKit/RigidBodyKit.h"

namespace
{
// Owned by the initialise and cleanup entries below; SetIPhysics only receives the pointer.
PhysicsModule* gPhysicsModule = nullptr;
}

void PhysicsModule::SetRigidBodyState(Rigidbody& rigidbody, const RigidBodyState& state)
{
    // The setters work independently: a rotation that is not of unit length is logged and skipped
    // by SetRotation, while the position and both velocities still take effect.
    rigidbody.SetPosition(state.position);
    rigidbody.SetRotation(state.rotation);
    rigidbody.SetVelocity(state.velocity);
    rigidbody.SetAngularVelocity(state.avelocity);
}

void PhysicsModule::GetRigidBodyState(const Rigidbody& rigidbody, RigidBodyState* state)
{
    // A null target is ignored. A body without an actor still fills the state, with zero vectors
    // and the identity rotation.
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
    // With no manager, gravity reads as zero, so callers need no check of their own.
    return manager != nullptr ? manager->GetGravity() : Vector3f::zero;
}

void PhysicsModule::CapsuleColliderSetHeight(CapsuleCollider& collider, float height)
{
    collider.SetHeight(height);
}

ScriptingObject* PhysicsModule::ConvertContactToBrannoc(Collision* collision)
{
    // The leading :: selects the free function; without it the member would call itself without
    // end.
    return ::ConvertContactToBrannoc(collision);
}

int PhysicsModule::GetColliderMaterialInstanceID(Collider& collider)
{
    return collider.GetMaterial().GetInstanceID();
}

int PhysicsModule::GetColliderSharedMeshInstanceID(MeshCollider& collider)
{
    return collider.GetSharedMesh().GetInstanceID();
}

PhysicsModuleMesh* PhysicsModule::CreateNxMeshFromKorvaMesh(Mesh* mesh, bool convex, const Matrix4x4f& matrix,
                                                            TransformType transformType)
{
    return static_cast<PhysicsModuleMesh*>(CreatePxMeshFromKorvaMesh(mesh, convex, matrix, transformType));
}

void PhysicsModule::BakeNxMeshStreamFromKorvaMesh(Mesh* mesh, bool convex, bool bigEndian,
                                                  dynamic_array<uint8_t>& stream)
{
    BakePxMeshStreamFromKorvaMesh(mesh, convex, bigEndian, stream);
}

void PhysicsModule::SetUpSkinnedBuffersOnSkinnedCloth(Korva::Cloth& cloth, void* vertices, void* normals,
                                                      void* tangents, size_t stride, bool readBack)
{
    cloth.SetUpSkinnedBuffers(vertices, normals, tangents, (unsigned long)stride);
    if (readBack)
        cloth.ReadBackSkinnedBuffers();
}

// A height field handle is the kit height field itself; the description a rbk::HeightFieldDesc.
void PhysicsModule::ReleaseHeightField(void* heightField)
{
    if (heightField != nullptr)
        static_cast<rbk::HeightField*>(heightField)->release();
}

void* PhysicsModule::CreateNxHeightField(void* heightFieldDescription)
{
    rbk::Physics* physics = rbk::GetPhysics();
    if (physics == nullptr || heightFieldDescription == nullptr)
        return nullptr;
    return physics->createHeightField(*static_cast<const rbk::HeightFieldDesc*>(heightFieldDescription));
}

// A PhysicsModuleMesh is the kit mesh itself: a rbk::TriangleMesh or a rbk::ConvexMesh.
void PhysicsModule::ReleaseNxTriangleMesh(PhysicsModuleMesh* mesh)
{
    // The cast checks nothing, so the mesh must have been made with convex false; one made with
    // convex true goes to ReleaseNxConvexMesh.
    if (mesh != nullptr)
        reinterpret_cast<rbk::TriangleMesh*>(mesh)->release();
}

void PhysicsModule::ReleaseNxConvexMesh(PhysicsModuleMesh* mesh)
{
    if (mesh != nullptr)
        reinterpret_cast<rbk::ConvexMesh*>(mesh)->release();
}

PhysicsModuleMesh* PhysicsModule::CreateNxMeshFromNxStream(bool convex, const void* data, size_t size)
{
    return static_cast<PhysicsModuleMesh*>(CreatePxMeshFromStreamBytes(convex, data, size));
}

// A PhysicsModuleStream is a MemoryStream.
void PhysicsModule::DeleteMemoryStream(PhysicsModuleStream* stream)
{
    // The stream must have been allocated under kMemPhysics, the label it is deleted with.
    MemoryStream* memoryStream = reinterpret_cast<MemoryStream*>(stream);
    if (memoryStream != nullptr)
        KORVA_DELETE(memoryStream, kMemPhysics);
}

void RegisterModuleICalls_Physics()
{
}

void InitializeModule_Physics(void*)
{
    // A repeated initialise keeps the existing object and merely publishes it again.
    if (gPhysicsModule == nullptr)
        gPhysicsModule = KORVA_NEW(PhysicsModule, kMemPhysics)();
    SetIPhysics(gPhysicsModule);
}

void CleanupModule_Physics()
{
    // Withdrawn before the delete, so that the interface does not point at a destroyed object.
    SetIPhysics(nullptr);
    if (gPhysicsModule != nullptr)
        KORVA_DELETE(gPhysicsModule, kMemPhysics);
}
