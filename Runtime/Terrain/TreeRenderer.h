#pragma once

// The trees of one terrain for one camera. Mesh trees sit in a binary space partition: near ones draw their prefab
// mesh through a per-tree renderer (bent by wind, swayed, squashed towards the camera over the cross-fade), far
// leaves draw one mesh of camera-facing quads from the imposter images, and single billboards fill the band in
// between. LOD trees get a per-tree renderer per mesh renderer of each level, chosen by this renderer's LOD group
// manager during culling, with tree wind for the visible ones.
#include <cstdint>
#include <list>
#include <vector>

#include "Runtime/Allocator/LinearAllocator.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Terrain/SpeedTreeWind.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Utilities/vector_map.h"

class BillboardAsset;
class Camera;
class ImposterRenderTexture;
class Light;
class Mesh;
class Plane;
class SpeedTreeWindAsset;
class TreeDatabase;
class TreeIntermediateRenderer;
struct IndexList;
namespace Korva
{
class Material;
}

// A node of the mesh-tree partition: inner nodes have two children, leaves the instance indices.
class TreeBinaryTree
{
public:
    enum
    {
        kNoMesh = 0,
        kDrawnThisFrame = 1,
        kDrawnLastFrame = -1
    };

    explicit TreeBinaryTree(TreeDatabase* database);
    ~TreeBinaryTree();
    TreeBinaryTree(const TreeBinaryTree&) = delete;
    TreeBinaryTree& operator=(const TreeBinaryTree&) = delete;

    TreeDatabase* database;
    dynamic_array<unsigned long> instances;
    AABB bounds;
    Mesh* mesh = nullptr; // "tree billboard"
    int sortIndex = -1;   // the sort code the mesh's indices were built for
    int targetSortIndex = 0;
    int visible = kNoMesh;
    Vector3f splittingPlaneNormal = Vector3f::zero;
    float splittingPlaneDistance = 0.0f;
    TreeBinaryTree* left = nullptr;
    TreeBinaryTree* right = nullptr;
};

namespace TreeBinaryTreeBuilder
{
// Null when the database has no mesh-tree instance.
TreeBinaryTree* Build(TreeDatabase& database, const Vector3f& position, const Vector3f& size, int maxPerLeaf);
void Split(TreeBinaryTree& node, const Vector3f& position, const Vector3f& size, int maxPerLeaf);
}

class TreeRenderer
{
public:
    enum
    {
        kMaxInstancesPerLeaf = 500,
        // Four vertices a quad and 16-bit indices: one billboard mesh holds at most this many.
        kMaxQuadsPerMesh = 16383
    };

    struct RendererLODInfo
    {
        Matrix4x4f localMatrix = Matrix4x4f::identity;
        uint32_t lodMask = 0;
    };
    struct PrototypeInfo
    {
        vector_map<int, RendererLODInfo> renderers;
        PPtr<SpeedTreeWindAsset> windAsset;
        SpeedTreeWindAsset* windAssetPointer = nullptr;
        bool flag = true;
        Vector3f lossyScale = Vector3f::one;
    };
    struct LODTreeInstanceData
    {
        enum
        {
            kWindComputed = 1,
            kWindFound = 2
        };
        uint16_t flags = 0;
        uint16_t prototypeIndex = 0;
        AABB bounds;
        SpeedTreeWindAsset* windAsset = nullptr;
        LightweightSTWindInstance windInstance;
        MaterialPropertyBlock meshWindProperties;
        MaterialPropertyBlock billboardWindProperties;
    };
    struct BillboardRenderers
    {
        PPtr<BillboardAsset> asset;
        Korva::Material* material = nullptr;
        Mesh* mesh = nullptr;
        dynamic_array<int> nodes; // into m_LODNodes
    };

    // Draws nothing for a null database, or one none of whose prototypes has a type.
    TreeRenderer(TreeDatabase* database, const Vector3f& position);
    ~TreeRenderer();
    TreeRenderer(const TreeRenderer&) = delete;
    TreeRenderer& operator=(const TreeRenderer&) = delete;

    void Render(Camera& camera, const std::vector<Light*>& lights, float treeDistance, float billboardDistance,
                float crossFadeLength, int maxFullLODCount, int layer);
    void ReloadTrees(int maxPerLeaf = kMaxInstancesPerLeaf);
    void CollectTreeRenderers(dynamic_array<SceneNode>& nodes, dynamic_array<AABB>& bounds);
    static void WillRenderTrees(const IndexList& visible, const SceneNode* nodes, dynamic_array<bool>& flags);
    void UpdateProbeIndex(int offset, int count);

    // (block, has wind, first oscillator time) of a LOD tree instance's wind, ticked once per culling pass.
    void ComputeWindProperties(int lodTreeDataIndex, bool billboard, MaterialPropertyBlock*& block, bool& hasWind,
                               float& time);

    // Null when no prototype of the database has a type: nothing is drawn then.
    TreeDatabase* GetDatabase() const { return m_Database; }
    const Vector3f& GetPosition() const { return m_Position; }
    int GetLayer() const { return m_Layer; }
    void SetLayer(int layer) { m_Layer = layer; }
    ForwardLinearAllocator& GetAllocator() { return m_Allocator; }
    LODGroupManager& GetLODGroupManager() { return m_LODGroupManager; }

    // For tests and tools: the state of the last render.
    TreeBinaryTree* GetRootNode() const { return m_RootNode; }
    const dynamic_array<unsigned long>& GetMeshTrees() const { return m_MeshTrees; }
    const dynamic_array<TreeBinaryTree*>& GetRenderedBatches() const { return m_RenderedBatches; }
    const dynamic_array<unsigned long>& GetSingleBillboards() const { return m_SingleBillboards; }
    Mesh* GetSingleBillboardMesh() const { return m_SingleBillboardMesh; }
    const dynamic_array<Mesh*>& GetMoreSingleBillboardMeshes() const { return m_MoreSingleBillboardMeshes; }
    const dynamic_array<int>& GetInstanceRenderer() const { return m_InstanceRenderer; }
    const dynamic_array<SceneNode>& GetMeshTreeNodes() const { return m_MeshTreeNodes; }
    const dynamic_array<AABB>& GetMeshTreeBounds() const { return m_MeshTreeBounds; }
    const dynamic_array<SceneNode>& GetLODNodes() const { return m_LODNodes; }
    const dynamic_array<AABB>& GetLODBounds() const { return m_LODBounds; }
    const std::vector<PrototypeInfo>& GetPrototypeInfos() const { return m_PrototypeInfos; }
    const std::vector<LODTreeInstanceData>& GetLODTreeData() const { return m_LODTreeData; }
    const std::list<BillboardRenderers>& GetBillboardAssetRenderers() const { return m_BillboardAssetRenderers; }
    ImposterRenderTexture* GetImposterTexture() const { return m_ImposterTexture; }
    Korva::Material* GetBillboardMaterial() const { return m_BillboardMaterial; }
    const MaterialPropertyBlock& GetBillboardProperties() const { return m_BillboardProperties; }
    int GetProbeOffset() const { return m_ProbeOffset; }
    int GetProbeCount() const { return m_ProbeCount; }
    bool GetReloadRenderers() const { return m_ReloadRenderers; }

    // Four vertices a listed instance (position, colour, two texture coordinates), and their triangles when asked.
    void GenerateBillboardMesh(Mesh& mesh, const unsigned long* instances, size_t count, bool buildIndices);
    // The nine sectors around a box in the x-z plane: 3 × row + column.
    static int ComputeSortCode(const AABB& bounds, const Vector3f& position);

private:
    void PopulateRenderers();
    void ClearRenderers();
    void InitializePrototypeInfos();
    void CreateMeshTreeRenderer(int instanceIndex);
    void CreateLODRenderersForTree(int instanceIndex);
    void RenderLODTrees(int layer);
    void UpdateWindAssetPointers();
    void RenderRecurse(TreeBinaryTree* node, const Plane* planes, dynamic_array<unsigned long>& singles,
                       const Vector3f& position, float meshDistanceSqr, float treeDistanceSqr);
    void RenderBatch(TreeBinaryTree& node, int sortCode);
    void BuildSortedIndices(TreeBinaryTree& node, int sortCode);
    void DrawBillboardMesh(Mesh& mesh, Camera& camera, int layer);
    void UpdateMeshTree(unsigned long index, const Vector3f& cameraForward, float billboardDistance, float crossFade,
                        float time, float b, int layer);
    void ApplyProbe(TreeIntermediateRenderer& renderer, int instanceIndex) const;
    Vector3f InstanceWorldPosition(unsigned long index) const;
    AABB InstanceWorldBounds(unsigned long index) const;

    TreeDatabase* m_Database;
    Korva::Material* m_BillboardMaterial;
    MaterialPropertyBlock m_BillboardProperties;
    Vector3f m_TerrainSize;
    int m_Layer;
    Vector3f m_Position;
    TreeBinaryTree* m_RootNode;
    Mesh* m_SingleBillboardMesh;
    dynamic_array<Mesh*> m_MoreSingleBillboardMeshes; // single billboards past one mesh's quads
    dynamic_array<unsigned long> m_MeshTrees;
    dynamic_array<TreeBinaryTree*> m_RenderedBatches;
    ImposterRenderTexture* m_ImposterTexture;
    ForwardLinearAllocator m_Allocator;
    bool m_ReloadRenderers;
    dynamic_array<int> m_InstanceRenderer;
    dynamic_array<SceneNode> m_MeshTreeNodes;
    dynamic_array<AABB> m_MeshTreeBounds;
    int m_ProbeOffset;
    int m_ProbeCount;
    LODGroupManager m_LODGroupManager;
    std::vector<PrototypeInfo> m_PrototypeInfos;
    std::vector<LODTreeInstanceData> m_LODTreeData;
    dynamic_array<SceneNode> m_LODNodes;
    dynamic_array<AABB> m_LODBounds;
    std::list<BillboardRenderers> m_BillboardAssetRenderers;

    // Reused from frame to frame.
    dynamic_array<unsigned long> m_SingleBillboards;
    dynamic_array<TreeBinaryTree*> m_PreviousBatches;
    dynamic_array<Vector3f> m_ScratchPositions;
    dynamic_array<ColorRGBA32> m_ScratchColors;
    dynamic_array<Vector2f> m_ScratchUV0;
    dynamic_array<Vector2f> m_ScratchUV1;
    dynamic_array<uint16_t> m_ScratchIndices;
    dynamic_array<std::pair<float, unsigned long> > m_ScratchSort;
};
