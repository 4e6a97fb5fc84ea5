#pragma once

// A mesh's physics triangle and convex meshes, made through the physics module on first use (or at load time when
// the mesh's usage flags ask for them) and released through it. Without the module nothing is made or released.
class Mesh;
class PhysicsModuleMesh;

class CollisionMeshData
{
public:
    CollisionMeshData();
    ~CollisionMeshData();

    // Releases the triangle mesh, then the convex mesh.
    void Cleanup();
    // Marks existing physics meshes stale.
    void VertexDataHasChanged();
    void AwakeFromLoad(int awakeMode) {}
    // Makes the physics meshes the mesh's usage flags ask for (4 triangle mesh, 2 convex mesh).
    void AwakeFromLoadThreaded(Mesh& mesh);

    PhysicsModuleMesh* GetSharedNxMesh(Mesh& mesh);
    PhysicsModuleMesh* GetSharedNxConvexMesh(Mesh& mesh);

    bool HasVertexDataChanged() const { return m_VertexDataChanged; }

    // Fields in their fixed order. The handles may be set directly when baked physics meshes are loaded with the
    // mesh; this record owns them either way.
    void* m_Reserved[2]; // not used by these operations
    PhysicsModuleMesh* m_SharedPxConvexMesh;
    PhysicsModuleMesh* m_SharedPxMesh;
    bool m_VertexDataChanged;

private:
    CollisionMeshData(const CollisionMeshData&) = delete;
    CollisionMeshData& operator=(const CollisionMeshData&) = delete;
};
