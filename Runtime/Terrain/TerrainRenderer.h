#pragma once

// The height surface of one terrain for one camera: a quad tree of patches over the heightmap's levels, a level of
// detail per patch chosen by projected error, neighbours kept within one level of each other (also across adjoining
// terrains), device buffers per drawn patch and a one-frame renderer per drawn patch and material.
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class IndexBuffer;
class MemoryPool;
class QuadTreeNodeRenderer;
class MeshVertexFormat;
class Transform;
class VertexBuffer;
namespace Korva
{
class Material;
}

struct QuadTreeNode
{
    enum State
    {
        kNotDrawn = 0,
        kSplit = 1,
        kDrawn = 2
    };
    enum Flags
    {
        kNear = 1 << 0,
        kRefillVertices = 1 << 1,
        kLookUpIndices = 1 << 2
    };

    IndexBuffer* indexBuffer = nullptr;
    VertexStreamSource vertexStream;
    DrawBuffersRange drawRange;
    AABB localBounds = AABB(Vector3f::zero, Vector3f::zero);
    int edgeMask = -1;
    float maxError = 1.0f;
    int state = kNotDrawn;
    int previousState = kNotDrawn;
    int x = 0;
    int y = 0;
    int level = 0;
    AABB worldBounds = AABB(Vector3f::zero, Vector3f::zero);
    uint32_t flags = 0;
};

class TerrainRenderer
{
public:
    // Neighbour storage order: across the far y edge (+z), the far x edge (+x), y = 0 (-z), x = 0 (-x).
    enum
    {
        kNeighborTop = 0,
        kNeighborRight = 1,
        kNeighborBottom = 2,
        kNeighborLeft = 3
    };
    enum
    {
        kPatchVertexCount = 289,
        kPatchChannelMask = 27,
        kEdgeMaskCount = 16
    };

    TerrainRenderer(PPtr<TerrainData> terrainData, const Vector3f& position);
    ~TerrainRenderer();
    TerrainRenderer(const TerrainRenderer&) = delete;
    TerrainRenderer& operator=(const TerrainRenderer&) = delete;

    void SetNeighbors(TerrainRenderer* left, TerrainRenderer* top, TerrainRenderer* right, TerrainRenderer* bottom);
    TerrainRenderer* GetNeighbor(int index) const { return m_Neighbors[index]; }
    TerrainData* GetTerrainData() const { return m_TerrainData; }

    void RenderStep1(Camera* camera, int maxLod, float pixelError, float baseMapDistance);
    void RenderStep2();
    void RenderStep3(Camera* camera, int layer, bool castShadows, ReflectionProbeUsage probeUsage,
                     Transform* probeAnchor, Korva::Material* const* splatMaterials, int splatMaterialCount,
                     Korva::Material* baseMapMaterial);

    void ReloadAll();
    void ReloadPrecomputedError();
    void UnloadFromGfxDevice();
    void ReloadToGfxDevice() {}

    QuadTreeNode* GetNode(int x, int y, int level);
    QuadTreeNode* GetNodeAndRenderer(int x, int y, int level, TerrainRenderer*& renderer);
    QuadTreeNode* FindChild(const QuadTreeNode& node, int index);
    QuadTreeNode* FindNeighbor(const QuadTreeNode& node, int direction);
    QuadTreeNode* FindNeighborAndRenderer(const QuadTreeNode& node, int direction, TerrainRenderer*& renderer);
    int CalculateEdgeMask(const QuadTreeNode& node);

    VertexBuffer* GetPatchVertexStream(int x, int y, int level, uint32_t& stride, uint32_t& vertexCount);
    IndexBuffer* GetPatchIndexBuffer(int edgeMask, uint32_t& indexCount);
    void ReclaimPatchVertexBuffer(VertexBuffer* buffer);
    MeshVertexFormat* GetPatchMeshVertexFormat();

    // Lightmap parameters per lightmap type, written by the terrain component.
    void SetLightmapIndex(int type, uint16_t index) { m_LightmapIndex[type] = index; }
    void SetLightmapST(int type, const Vector4f& st) { m_LightmapST[type] = st; }
    uint16_t GetLightmapIndex(int type) const { return m_LightmapIndex[type]; }
    const Vector4f& GetLightmapST(int type) const { return m_LightmapST[type]; }

    // Inspection.
    const dynamic_array<QuadTreeNode>& GetNodes() const { return m_Nodes; }
    QuadTreeNode* GetRootNode() { return m_Nodes.empty() ? nullptr : &m_Nodes.back(); }
    int GetLevels() const { return m_Levels; }
    int GetFinestLevel() const { return m_FinestLevel; }
    float GetErrorFactor() const { return m_ErrorFactor; }
    size_t GetFreeVertexBufferCount() const { return m_FreeVertexBuffers.size(); }
    VertexBuffer* GetFreeVertexBuffer(size_t i) const { return m_FreeVertexBuffers[i]; }
    IndexBuffer* GetCachedIndexBuffer(int mask) const { return m_IndexBuffers[mask].buffer; }
    const ChannelInfo* GetVertexChannels() const { return m_VertexChannels; }
    int GetVertexStride() const { return m_VertexStride; }
    // Patch renderers made by this renderer and still queued on a camera.
    size_t GetQueuedNodeRendererCount() const { return m_NodeRenderers.size(); }

private:
    friend class QuadTreeNodeRenderer;

    struct PatchIndexBuffer
    {
        uint32_t indexCount = 0;
        IndexBuffer* buffer = nullptr;
    };

    const Heightmap* GetHeightmap() const;
    void BuildPatchMeshStreams();
    void RebuildNodes();
    void CleanupMeshes();
    void RecursiveCalculateLod(QuadTreeNode& node);
    void MarkChildVisibilityRecurse(QuadTreeNode& node);
    void EnforceLodTransitions(QuadTreeNode& node);
    void ForceSplitParent(QuadTreeNode& node);
    void RecursiveRenderMeshes(QuadTreeNode& node);
    void RecursiveRemoveMeshes(QuadTreeNode& node);
    void RemoveMesh(QuadTreeNode& node);
    void BuildRenderer(QuadTreeNode& node, bool boundsChanged, int edgeMask);
    void RenderNode(QuadTreeNode& node);
    void CreateQuadTreeNodeRenderer(QuadTreeNode& node, const Matrix4x4f& matrix, Korva::Material* material);
    // Queued patch renderers point at this renderer and its nodes: they are cut loose before either goes away
    // and then draw nothing.
    void AttachNodeRenderer(QuadTreeNodeRenderer* renderer);
    void DetachNodeRenderer(QuadTreeNodeRenderer* renderer);
    void DetachAllNodeRenderers();
    bool IsNear(const QuadTreeNode& node) const;

    TerrainRenderer* m_Neighbors[4] = {nullptr, nullptr, nullptr, nullptr};
    Vector3f m_Scale;
    dynamic_array<QuadTreeNode> m_Nodes;
    int m_Levels = 0;
    Vector3f m_Position;
    bool m_CastShadows = false;
    Vector3f m_CameraPosition;
    int m_FinestLevel = 0;
    float m_ErrorFactor = 0.0f;
    float m_BaseMapDistanceSqr = 0.0f;
    int m_Layer = 0;
    Camera* m_Camera = nullptr;
    Korva::Material* m_BaseMapMaterial = nullptr;
    int m_SplatMaterialCount = 0;
    Korva::Material* const* m_SplatMaterials = nullptr;
    ReflectionProbeUsage m_ReflectionProbeUsage = kReflectionProbesOff;
    Transform* m_ProbeAnchor = nullptr;
    PPtr<TerrainData> m_TerrainData;
    Vector4f m_LightmapST[2] = {Vector4f(1, 1, 0, 0), Vector4f(1, 1, 0, 0)};
    uint16_t m_LightmapIndex[2] = {0xFFFF, 0xFFFF};
    dynamic_array<VertexBuffer*> m_FreeVertexBuffers;
    PatchIndexBuffer m_IndexBuffers[kEdgeMaskCount];
    ChannelInfo m_VertexChannels[kShaderChannelCount];
    MeshVertexFormat* m_VertexFormat = nullptr;
    int m_VertexStride = 0;
    dynamic_array<QuadTreeNodeRenderer*> m_NodeRenderers;
};

// One drawn patch with one material for one camera frame; made in its own pool, given back when the camera's list
// destroys it.
class QuadTreeNodeRenderer : public IntermediateRenderer
{
public:
    QuadTreeNodeRenderer() = default;
    ~QuadTreeNodeRenderer() override;
    static void operator delete(void* block);

    void Render(int subsetIndex, const ChannelAssigns& channels) override;
    void OnAssetDeleted() override {}

    void Setup(TerrainRenderer* terrainRenderer, QuadTreeNode* node, ReflectionProbeUsage probeUsage,
               Transform* probeAnchor);
    void SetLightmapParams(uint16_t lightmapIndex, const Vector4f& lightmapST, int lightmapType);
    void RenderWithSecondaryMesh(const ChannelAssigns& channels, Mesh* secondaryMesh);

    TerrainRenderer* GetTerrainRenderer() const { return m_TerrainRenderer; }
    QuadTreeNode* GetNode() const { return m_Node; }

    // A constructed renderer in a pool block; null before StaticInitialize.
    static QuadTreeNodeRenderer* Create();
    static void StaticInitialize();
    static void StaticDestroy();
    static MemoryPool* GetPool() { return s_PoolAllocator; }
    // Renderers taken from the pool and not given back.
    static int GetLiveCount() { return s_LiveCount; }

    static const int s_PoolSize = 6200;

private:
    friend class TerrainRenderer;

    TerrainRenderer* m_TerrainRenderer = nullptr;
    QuadTreeNode* m_Node = nullptr;
    // Index in the terrain renderer's queued list.
    size_t m_QueuedIndex = 0;

    static MemoryPool* s_PoolAllocator;
    static int s_LiveCount;
};
