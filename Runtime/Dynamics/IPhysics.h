#pragma once

// The 3D physics module's interface for subsystems that must not depend on physics: body state, gravity, collider
// fields, collision records for scripts, mesh cooking and cloth buffers. Reached through GetIPhysics (null while no
// physics module is loaded).
#include <cstddef>
#include <cstdint>

#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/TransformType.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Utilities/dynamic_array.h"

class CapsuleCollider;
class Collider;
class Mesh;
class MeshCollider;
class Rigidbody;
struct Collision;
namespace Korva
{
class Cloth;
}
// Opaque kit meshes and cooked streams.
class PhysicsModuleMesh;
class PhysicsModuleStream;

class IPhysics
{
public:
    struct RigidBodyState
    {
        Vector3f position;
        Quaternionf rotation;
        Vector3f velocity;
        Vector3f avelocity;
    };

    virtual ~IPhysics() {}
    virtual void SetRigidBodyState(Rigidbody& rigidbody, const RigidBodyState& state) = 0;
    virtual void GetRigidBodyState(const Rigidbody& rigidbody, RigidBodyState* state) = 0;
    virtual Vector3f GetRigidBodyVelocity(const Rigidbody& rigidbody) = 0;
    virtual Vector3f GetGravity() = 0;
    virtual void CapsuleColliderSetHeight(CapsuleCollider& collider, float height) = 0;
    virtual ScriptingObject* ConvertContactToBrannoc(Collision* collision) = 0;
    virtual int GetColliderMaterialInstanceID(Collider& collider) = 0;
    virtual int GetColliderSharedMeshInstanceID(MeshCollider& collider) = 0;
    virtual PhysicsModuleMesh* CreateNxMeshFromKorvaMesh(Mesh* mesh, bool convex, const Matrix4x4f& matrix,
                                                         TransformType transformType) = 0;
    virtual void BakeNxMeshStreamFromKorvaMesh(Mesh* mesh, bool convex, bool bigEndian,
                                               dynamic_array<uint8_t>& stream) = 0;
    virtual void SetUpSkinnedBuffersOnSkinnedCloth(Korva::Cloth& cloth, void* vertices, void* normals,
                                                   void* tangents, size_t bufferStride, bool readBack) = 0;
    virtual void ReleaseHeightField(void* heightField) = 0;
    virtual void* CreateNxHeightField(void* heightFieldDescription) = 0;
    virtual void ReleaseNxTriangleMesh(PhysicsModuleMesh* mesh) = 0;
    virtual void ReleaseNxConvexMesh(PhysicsModuleMesh* mesh) = 0;
    virtual PhysicsModuleMesh* CreateNxMeshFromNxStream(bool convex, const void* data, size_t size) = 0;
    virtual void DeleteMemoryStream(PhysicsModuleStream* stream) = 0;
};
