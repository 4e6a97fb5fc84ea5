#pragma once

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/BaseClasses/UserList.h"
#include "Runtime/Dynamics/Dynamics3/Collider.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"

class Mesh;

// A collider against a mesh's triangles (static or kinematic bodies only) or its convex hull. It uses the mesh's
// shared kit mesh with the transform's scale as the mesh scale, or cooks a private copy with the scale baked in
// when the kit cannot express the scale.
class MeshCollider : public Collider
{
    REGISTER_DERIVED_CLASS(MeshCollider, Collider)
    DECLARE_OBJECT_SERIALIZE()
public:
    MeshCollider(MemLabelId label, ObjectCreationMode mode);
    ~MeshCollider() override;

    static void InitializeClass();

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    void SetIsTrigger(bool trigger) override;
    void Create(const Rigidbody* ignoreRigidbody) override;
    void ScaleChanged() override;
    void Cleanup() override;
    void TransformChanged(int changeMask) override;

    void SetConvex(bool convex);
    bool GetConvex() const { return m_Convex; }
    void SetSharedMesh(PPtr<Mesh> mesh);
    PPtr<Mesh> GetSharedMesh() const { return m_Mesh; }
    // The kit mesh for the shape (a rbk::ConvexMesh* or rbk::TriangleMesh*) and the mesh scale, or null.
    void* ExtractMeshGeometry(Vector3f& scaleOut);
    bool IsScaleBakingRequired() const;
    void CreateShape(void* kitMesh, const Rigidbody* ignoreRigidbody, const Vector3f& scale);

    bool IsSharedMesh() const { return m_SharedMesh; }
    bool HasPendingSetupError() const { return m_SetupError.IsInList(); }

private:
    void PostSetupError(const char* message);
    void ReleasePrivateMesh(void* kitMesh);

    bool m_Convex;
    bool m_SharedMesh;
    PPtr<Mesh> m_Mesh;
    int m_CreatedMeshID;
    UserListNode m_MeshNode;
    SetupError m_SetupError;
};

// Scale-delta matrices the kit's mesh scale cannot express: a non-uniform scale (bit 2) with a mirrored axis or
// shear above 0.01 (or NaN).
bool IsMeshScaleBakingRequired(const Matrix4x4f& scaleDelta, TransformType type);

template<class TransferFunction>
void MeshCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Convex, "m_Convex");
    transfer.Align();
    transfer.Transfer(m_Mesh, "m_Mesh");
}

void RegisterClass_MeshCollider();
