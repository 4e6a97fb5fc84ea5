#pragma once

// Per-tree renderers of a tree renderer's population: a mesh-tree instance, one mesh renderer of a LOD level of a
// LOD tree, or a LOD tree's billboard. They live in the tree renderer's linear allocator as long as its population.
#include <cstddef>

#include "Runtime/Camera/IntermediateRenderer.h"

class BillboardAsset;
class ForwardLinearAllocator;
class MeshRenderer;
class TreeRenderer;
namespace Korva
{
class Material;
}

class TreeIntermediateRenderer : public IntermediateRenderer
{
public:
    enum Kind
    {
        kMeshTree = 0,
        kLODRenderer = 1,
        kBillboard = 2
    };

    // Only inside the allocator's creation window (s_Allocator set); null otherwise. Memory goes back with the
    // allocator's reset.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void*) {}

    bool AllowsBatching() const override { return m_Mesh != nullptr; }
    void RenderMultiple(const RenderMultipleMeshData& data, const ChannelAssigns& channels) override;
    int GetLayer() const override;
    unsigned GetLayerMask() const override;
    Mesh* GetMesh() const override { return m_Mesh; }
    void OnAssetDeleted() override {}

    int GetKind() const { return m_Kind; }
    TreeRenderer* GetTreeRenderer() const { return m_TreeRenderer; }
    int GetInstanceIndex() const { return m_InstanceIndex; }
    // Usage 2 with a probe index, or 1 (blend) with −1.
    void SetLightProbe(int usage, int hint)
    {
        m_LightProbeUsage = usage;
        m_LightProbeHint = hint;
    }

    static ForwardLinearAllocator* s_Allocator;

protected:
    TreeIntermediateRenderer(int kind, TreeRenderer* treeRenderer, int instanceIndex, Mesh* mesh,
                             const void* materialList);
    // Sets the custom properties (when any) and draws the sub-mesh.
    void DrawSubMesh(int subsetIndex, const ChannelAssigns& channels);

    int m_Kind;
    TreeRenderer* m_TreeRenderer;
    int m_InstanceIndex;
    Mesh* m_Mesh;
    const void* m_MaterialList;
};

class LegacyTreeInstanceRenderer : public TreeIntermediateRenderer
{
public:
    typedef dynamic_array<Korva::Material*> MaterialList;

    LegacyTreeInstanceRenderer(TreeRenderer* treeRenderer, int instanceIndex, Mesh* mesh,
                               const MaterialList* materials, const Matrix4x4f& matrix, const AABB& bounds);
    ~LegacyTreeInstanceRenderer() override = default;

    void Render(int subsetIndex, const ChannelAssigns& channels) override { DrawSubMesh(subsetIndex, channels); }
    // Never batched: its shader scales, bends and squashes the tree around its own origin from its own block, which
    // a dynamic batch would replace with world-space vertices and the first tree's block.
    bool AllowsBatching() const override { return false; }
    int GetMaterialCount() const override;
    PPtr<Korva::Material> GetMaterial(int index) const override;
    int GetSubsetIndex(int index) const override { return index; }

    // Shadow casting and receiving both.
    void Update(bool shadows);
};

class LODTreeInstanceRenderer : public TreeIntermediateRenderer
{
public:
    LODTreeInstanceRenderer(TreeRenderer* treeRenderer, int instanceIndex, const MeshRenderer& meshRenderer,
                            const Matrix4x4f& matrix, int windIndex);
    ~LODTreeInstanceRenderer() override = default;

    void Render(int subsetIndex, const ChannelAssigns& channels) override { DrawSubMesh(subsetIndex, channels); }
    bool AllowsBatching() const override { return !m_HasWind && m_Mesh != nullptr; }
    int GetMaterialCount() const override;
    PPtr<Korva::Material> GetMaterial(int index) const override;
    int GetSubsetIndex(int index) const override { return index; }

    void UpdateWind();
    bool HasWind() const { return m_HasWind; }
    bool IgnoresWind() const { return m_IgnoreWind; }
    int GetWindIndex() const { return m_WindIndex; }

private:
    int m_WindIndex;
    bool m_HasWind = false;
    bool m_IgnoreWind;
};

class BillboardTreeInstanceRenderer : public TreeIntermediateRenderer
{
public:
    // Vertex and index sums a billboard batch stays within (16-bit indices).
    enum
    {
        kMaxBatchVertices = 65535,
        kMaxBatchIndices = 32000
    };

    BillboardTreeInstanceRenderer(TreeRenderer* treeRenderer, int instanceIndex, int windIndex,
                                  BillboardAsset* asset, bool useLightProbes);
    ~BillboardTreeInstanceRenderer() override = default;

    void Render(int subsetIndex, const ChannelAssigns& channels) override;
    void RenderMultiple(const RenderMultipleMeshData& data, const ChannelAssigns& channels) override;

    void UpdateMaterialAndMesh(Korva::Material* material, Mesh* mesh);
    void UpdateWind();
    // "_InstanceData" (width scale, height scale, rotation, time) on the device, then sub-mesh 0.
    void RenderInstance(const ChannelAssigns& channels);

    BillboardAsset* GetBillboardAsset() const { return static_cast<BillboardAsset*>(const_cast<void*>(m_MaterialList)); }
    bool IgnoresWind() const { return m_IgnoreWind; }
    float GetTime() const { return m_Time; }

private:
    int m_WindIndex;
    float m_Time = 0.0f;
    bool m_IgnoreWind = true;
};
