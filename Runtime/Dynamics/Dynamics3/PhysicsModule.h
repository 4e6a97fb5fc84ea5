/*
 * Declares the physics implementation that other code reaches through IPhysics, together with the
 * entries that control its lifetime. RegisterModule_Physics hands the other three entries to the
 * module manager; the initialise entry then creates and publishes the object, and the cleanup
 * entry removes it. The class holds no data of its own, so its results depend on the arguments and
 * on the physics manager.
 */
#pragma once

// The module object behind IPhysics. Height fields and cloth are not in this module yet: their operations answer
// null or do nothing.
#include "Runtime/Dynamics/IPhysics.h"

class PhysicsModule : public IPhysics
{
public:
    void SetRigidBodyState(Rigidbody& rigidbody, const RigidBodyState& state) override;
    void GetRigidBodyState(const Rigidbody& rigidbody, RigidBodyState* state) override;
    Vector3f GetRigidBodyVelocity(const Rigidbody& rigidbody) override;
    // Answers the zero vector while there is no physics manager.
    Vector3f GetGravity() override;
    void CapsuleColliderSetHeight(CapsuleCollider& collider, float height) override;
    ScriptingObject* ConvertContactToBrannoc(Collision* collision) override;
    int GetColliderMaterialInstanceID(Collider& collider) override;
    int GetColliderSharedMeshInstanceID(MeshCollider& collider) override;
    PhysicsModuleMesh* CreateNxMeshFromKorvaMesh(Mesh* mesh, bool convex, const Matrix4x4f& matrix,
                                                 TransformType transformType) override;
    void BakeNxMeshStreamFromKorvaMesh(Mesh* mesh, bool convex, bool bigEndian,
                                       dynamic_array<uint8_t>& stream) override;
    void SetUpSkinnedBuffersOnSkinnedCloth(Korva::Cloth& cloth, void* vertices, void* normals, void* tangents,
                                           size_t bufferStride, bool readBack) override;
    void ReleaseHeightField(void* heightField) override;
    void* CreateNxHeightField(void* heightFieldDescription) override;
    void ReleaseNxTriangleMesh(PhysicsModuleMesh* mesh) override;
    void ReleaseNxConvexMesh(PhysicsModuleMesh* mesh) override;
    PhysicsModuleMesh* CreateNxMeshFromNxStream(bool convex, const void* data, size_t size) override;
    void DeleteMemoryStream(PhysicsModuleStream* stream) override;
};

// The module's entries in the module manager's tables.
void RegisterModuleICalls_Physics();
// The argument is ignored; it is there to fit the signature of the manager's table.
void InitializeModule_Physics(void*);
// Pairs with the initialise entry and does no harm if that entry never ran.
void CleanupModule_Physics();
void RegisterModule_Physics();
