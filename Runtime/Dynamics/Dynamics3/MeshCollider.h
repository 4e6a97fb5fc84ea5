#pragma once

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Dynamics/Dynamics3/Collider.h"

class Mesh;

// A collider against a mesh's triangles or its convex hull. For now it keeps its mesh reference and convex flag
// only and makes no kit shape.
class MeshCollider : public Collider
{
    REGISTER_DERIVED_CLASS(MeshCollider, Collider)
    DECLARE_OBJECT_SERIALIZE()
public:
    MeshCollider(MemLabelId label, ObjectCreationMode mode);
    ~MeshCollider() override;

    void Reset() override;
    void Create(const Rigidbody* ignoreRigidbody) override;
    void ScaleChanged() override {}

    void SetConvex(bool convex);
    bool GetConvex() const { return m_Convex; }
    void SetSharedMesh(PPtr<Mesh> mesh);
    PPtr<Mesh> GetSharedMesh() const { return m_Mesh; }

private:
    bool m_Convex;
    PPtr<Mesh> m_Mesh;
};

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
