#include "Runtime/Dynamics/Dynamics3/MeshCollider.h"

#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(MeshCollider)
IMPLEMENT_OBJECT_SERIALIZE(MeshCollider)

MeshCollider::MeshCollider(MemLabelId label, ObjectCreationMode mode) : Collider(label, mode), m_Convex(false)
{
}

MeshCollider::~MeshCollider()
{
}

void MeshCollider::Reset()
{
    Super::Reset();
    m_Convex = false;
}

void MeshCollider::Create(const Rigidbody*)
{
    // No cooked mesh yet: the collider takes part in nothing.
    if (m_Shape != nullptr)
        Cleanup();
}

void MeshCollider::SetConvex(bool convex)
{
    m_Convex = convex;
}

void MeshCollider::SetSharedMesh(PPtr<Mesh> mesh)
{
    m_Mesh = mesh;
}
