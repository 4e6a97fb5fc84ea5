/*
 * Gives every IPhysics call an empty body, so code that needs a physics interface can run without
 * a simulation: commands do nothing, and queries return zero vectors, zero ids or null pointers.
 */
#pragma once
// A physics module interface that answers every call with nothing; tests override the calls they watch.
#include "Runtime/Dynamics/IPhysics.h"

class NullPhysics : public IPhysics
{
public:
    void SetRigidBodyState(Rigidbody&, const RigidBodyState&) override {}
    // Leaves the output state untouched, so callers see whatever they put there before the call.
    void GetRigidBodyState(const Rigidbody&, RigidBodyState*) override {}
    Vector3f GetRigidBodyVelocity(const Rigidbody&) override { return Vector3f::zero; }
    Vector3f GetGravity() override { return Vector3f::zero; }
    void CapsuleColliderSetHeight(CapsuleCollider&, float) override {}
    ScriptingObject* ConvertContactToBrannoc(Collision*) override { return nullptr; }
    int GetColliderMaterialInstanceID(Collider&) override { return 0; }
    int GetColliderSharedMeshInstanceID(MeshCollider&) override { return 0; }
    // Creation calls return null, so a test whose code uses the mesh has to override them.
    PhysicsModuleMesh* CreateNxMeshFromKorvaMesh(Mesh*, bool, const Matrix4x4f&, TransformType) override
    {
        return nullptr;
    }
    // Adds nothing to the caller's array, which keeps its earlier contents.
    void BakeNxMeshStreamFromKorvaMesh(Mesh*, bool, bool, dynamic_array<uint8_t>&) override {}
    void SetUpSkinnedBuffersOnSkinnedCloth(Korva::Cloth&, void*, void*, void*, size_t, bool) override {}
    void ReleaseHeightField(void*) override {}
    void* CreateNxHeightField(void*) override { return nullptr; }
    void ReleaseNxTriangleMesh(PhysicsModuleMesh*) override {}
    void ReleaseNxConvexMesh(PhysicsModuleMesh*) override {}
    PhysicsModuleMesh* CreateNxMeshFromNxStream(bool, const void*, size_t) override { return nullptr; }
    void DeleteMemoryStream(PhysicsModuleStream*) override {}
};
