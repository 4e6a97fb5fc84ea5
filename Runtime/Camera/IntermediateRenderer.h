#pragma once

// One-frame renderers that draw a mesh without a game object, the lists that hold them (the scene's and each
// camera's) and an asset's list of the ones drawing it.
#include <cstddef>

#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class ChannelAssigns;
class Mesh;

enum IntermediateNotify
{
    kImNotifyAssetDeleted = 0,
    kImNotifyBoundsChanged = 1
};

class IntermediateRenderer : public BaseRenderer
{
public:
    IntermediateRenderer();
    ~IntermediateRenderer() override;

    // A layer outside 0..31 becomes 0.
    void Initialize(const Matrix4x4f& matrix, const AABB& localBounds, PPtr<Korva::Material> material, int layer,
                    int shadowCastingMode, bool receiveShadows);

    void Render(int subsetIndex, const ChannelAssigns& channels) override = 0;
    int GetLayer() const override { return m_Layer; }
    int GetMaterialCount() const override { return 1; }
    PPtr<Korva::Material> GetMaterial(int index) const override { return m_Material; }
    void UpdateTransformInfo() override {}

    virtual unsigned GetLayerMask() const { return m_Layer < 32 ? 1u << m_Layer : 0u; }
    virtual Mesh* GetMesh() const { return nullptr; }
    virtual void OnAssetDeleted() = 0;
    virtual void OnAssetBoundsChanged() {}
    virtual void UpdateAABB() {}

    MaterialPropertyBlock& GetPropertyBlock() { return m_PropertyBlock; }
    // Links the renderer into the list of the asset it draws.
    ListNode<IntermediateRenderer>& GetAssetNode() { return m_AssetNode; }

protected:
    MaterialPropertyBlock m_PropertyBlock;
    PPtr<Korva::Material> m_Material;
    int m_Layer = 0;
    ListNode<IntermediateRenderer> m_AssetNode;
};

class MeshIntermediateRenderer : public IntermediateRenderer
{
public:
    MeshIntermediateRenderer() = default;
    ~MeshIntermediateRenderer() override;

    // Links into the mesh's users and clamps the sub-mesh index (negative or past the last becomes 0).
    void Initialize(const Matrix4x4f& matrix, Mesh* mesh, const AABB& localBounds, PPtr<Korva::Material> material,
                    int layer, int shadowCastingMode, bool receiveShadows, int subMeshIndex);

    void Render(int subsetIndex, const ChannelAssigns& channels) override { RenderSubMesh(m_SubMeshIndex, channels); }
    bool AllowsBatching() const override { return m_Mesh != nullptr; }
    void RenderMultiple(const RenderMultipleMeshData& data, const ChannelAssigns& channels) override;
    int GetSubsetIndex(int materialIndex) const override { return m_SubMeshIndex; }
    Mesh* GetMeshForBatching() const override { return m_Mesh; }
    Mesh* GetMesh() const override { return m_Mesh; }
    void OnAssetDeleted() override { m_Mesh = nullptr; }

    void RenderSubMesh(int subsetIndex, const ChannelAssigns& channels);

    static void StaticInitialize();
    static void StaticDestroy();

protected:
    Mesh* m_Mesh = nullptr;
    int m_SubMeshIndex = 0;
};

class MeshIntermediateRendererWithDistanceSortingOrder : public MeshIntermediateRenderer
{
public:
    void SetDistanceSortPriority(unsigned short priority) { m_DistanceSortPriority = priority; }
    int GetDistanceSortPriority() const override { return m_DistanceSortPriority; }

    static void StaticInitialize();
    static void StaticDestroy();

private:
    unsigned short m_DistanceSortPriority = 0;
};

// The pool of the sprite variant, whose renderers the sprite code makes and draws.
namespace SpriteIntermediateRendererPool
{
void StaticInitialize();
void StaticDestroy();
// One block per renderer; null before StaticInitialize.
void* Allocate();
void Deallocate(void* block);
}

// Parallel scene-node and world-bounds arrays of one-frame renderers; the renderers belong to the list.
class IntermediateRenderers
{
public:
    IntermediateRenderers();
    ~IntermediateRenderers() { Clear(0); }
    IntermediateRenderers(const IntermediateRenderers&) = delete;
    IntermediateRenderers& operator=(const IntermediateRenderers&) = delete;

    void Add(IntermediateRenderer* renderer);
    // Destroys the renderers from `first` on and shrinks both arrays to it.
    void Clear(size_t first = 0);
    const SceneNode* GetSceneNodes() const { return m_SceneNodes.data(); }
    const AABB* GetBoundingBoxes() const { return m_BoundingBoxes.data(); }
    size_t size() const { return m_SceneNodes.size(); }

private:
    dynamic_array<SceneNode> m_SceneNodes;
    dynamic_array<AABB> m_BoundingBoxes;
};

class IntermediateUsers
{
public:
    ~IntermediateUsers() { Clear(); }

    void AddUser(ListNode<IntermediateRenderer>& node) { m_Users.push_back(node); }
    // 0: the asset was deleted, 1: its bounds changed; other kinds do nothing. Users may unlink themselves.
    void Notify(int kind);
    void Clear() { m_Users.clear(); }
    bool empty() const { return m_Users.empty(); }

private:
    List<ListNode<IntermediateRenderer> > m_Users;
};

// Queue a mesh for this frame: into the camera's list when a camera is given (drawn by it only), else the scene's.
// A null mesh gets zero bounds and draws nothing.
MeshIntermediateRenderer* AddMeshIntermediateRenderer(const Matrix4x4f& matrix, Mesh* mesh,
                                                      PPtr<Korva::Material> material, int layer,
                                                      int shadowCastingMode, bool receiveShadows, int subMeshIndex,
                                                      Camera* camera);
MeshIntermediateRenderer* AddMeshIntermediateRenderer(const Matrix4x4f& matrix, Mesh* mesh, const AABB& localBounds,
                                                      PPtr<Korva::Material> material, int layer,
                                                      int shadowCastingMode, bool receiveShadows, int subMeshIndex,
                                                      Camera* camera);
MeshIntermediateRenderer* AddMeshIntermediateRendererWithDistanceSortOrder(
    const Matrix4x4f& matrix, Mesh* mesh, unsigned short sortOrder, const AABB& localBounds,
    PPtr<Korva::Material> material, int layer, int shadowCastingMode, bool receiveShadows, int subMeshIndex,
    Camera* camera);
void AddIntermediateRenderer(IntermediateRenderer* renderer, Camera* camera);
