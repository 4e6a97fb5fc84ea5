/*
 * Each record caches one triangle and one convex physics mesh, where a null pointer means not
 * built yet. Loading goes through the same two getters as later callers, so an early build and a
 * first use end in the same cached pointer.
 */
#include "Runtime/Graphics/Mesh/CollisionMeshData.h"

#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Graphics/Mesh/Mesh.h"

CollisionMeshData::CollisionMeshData()
    : m_Reserved{nullptr, nullptr}, m_SharedPxConvexMesh(nullptr), m_SharedPxMesh(nullptr), m_VertexDataChanged(false)
{
}

CollisionMeshData::~CollisionMeshData()
{
    Cleanup();
}

void CollisionMeshData::Cleanup()
{
    IPhysics* physics = GetIPhysics();
    if (physics == nullptr)
        return;
    if (m_SharedPxMesh != nullptr)
        physics->ReleaseNxTriangleMesh(m_SharedPxMesh);
    // Cleared after the release so that a second Cleanup, as when the destructor follows an
    // explicit call, releases nothing twice and the next getter call builds afresh.
    m_SharedPxMesh = nullptr;
    if (m_SharedPxConvexMesh != nullptr)
        physics->ReleaseNxConvexMesh(m_SharedPxConvexMesh);
    m_SharedPxConvexMesh = nullptr;
}

void CollisionMeshData::VertexDataHasChanged()
{
    // With neither mesh built there is nothing to go stale, so the flag keeps its value.
    if (m_SharedPxMesh != nullptr || m_SharedPxConvexMesh != nullptr)
        m_VertexDataChanged = true;
}

PhysicsModuleMesh* CollisionMeshData::GetSharedNxMesh(Mesh& mesh)
{
    // While the module is absent the pointer stays null, so a later call tries again.
    if (m_SharedPxMesh == nullptr)
        if (IPhysics* physics = GetIPhysics())
            m_SharedPxMesh = physics->CreateNxMeshFromKorvaMesh(&mesh, false, Matrix4x4f::identity, kNoScaleTransform);
    return m_SharedPxMesh;
}

PhysicsModuleMesh* CollisionMeshData::GetSharedNxConvexMesh(Mesh& mesh)
{
    if (m_SharedPxConvexMesh == nullptr)
        if (IPhysics* physics = GetIPhysics())
            m_SharedPxConvexMesh =
                physics->CreateNxMeshFromKorvaMesh(&mesh, true, Matrix4x4f::identity, kNoScaleTransform);
    return m_SharedPxConvexMesh;
}

void CollisionMeshData::AwakeFromLoadThreaded(Mesh& mesh)
{
    const int usage = mesh.GetMeshUsageFlags();
    if ((usage & 4) != 0)
        GetSharedNxMesh(mesh);
    if ((usage & 2) != 0)
        GetSharedNxConvexMesh(mesh);
}
