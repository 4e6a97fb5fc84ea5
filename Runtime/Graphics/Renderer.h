#pragma once

// Stand-in until renderers are built: the renderer component with its baked and realtime lightmap indices, stored
// as 16 bits with 0xFFFF for none, which is what additive scene loads patch; its transform information (world
// matrix, local and world bounds, two dirty marks), its materials by index, its static-batch subset indices and its
// property block. Only the lightmap indices are stored.
#include <cstdint>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Utilities/dynamic_array.h"

class Renderer : public Korva::Component, public BaseRenderer
{
    REGISTER_DERIVED_CLASS(Renderer, Korva::Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    Renderer(MemLabelId label, ObjectCreationMode mode, RendererType type = kRendererUnknown)
        : Korva::Component(label, mode), BaseRenderer(type)
    {
    }
    ~Renderer() override;

    // Draws nothing until a subclass does.
    void Render(int subsetIndex, const ChannelAssigns& channels) override {}

    int GetLayer() const override;
    // The handle of this renderer's scene node; -1 outside the scene.
    int GetSceneHandle() const { return m_SceneHandle; }
    void SetSceneHandle(int handle) { m_SceneHandle = handle; }
    void NotifySceneHandleChange(int handle) override { m_SceneHandle = handle; }

    // See SetLightmapIndexIntNoDirty.
    void SetLightmapIndexInt(int index, LightmapType type) { SetLightmapIndexIntNoDirty(index, type); }

    // Recomputes the world matrix and its type from the transform, the local bounds when they are marked dirty
    // (UpdateLocalAABB), and the world bounds from the local ones.
    void UpdateTransformInfo() override;
    // Fills the local bounds; a renderer without geometry of its own keeps what SetLocalAABB gave.
    virtual void UpdateLocalAABB() {}
    // Refreshes the renderers marked dirty since the last frame; no renderer registry exists yet.
    static void UpdateAllRenderersInternal() {}
    // The local bounds change: they are recomputed before the next world bounds.
    void BoundsChanged() { m_BoundsDirty = true; }
    // Local bounds given from outside are current: the world bounds follow them, no UpdateLocalAABB replaces them.
    void SetLocalAABB(const AABB& bounds)
    {
        m_TransformInfo.localAABB = bounds;
        m_BoundsDirty = false;
        m_TransformDirty = true;
    }

    // The material list grows to hold the index; a negative index is ignored.
    void SetMaterial(PPtr<Korva::Material> material, int index)
    {
        if (index < 0)
            return;
        if ((size_t)index >= m_Materials.size())
            m_Materials.resize_initialized((size_t)index + 1, PPtr<Korva::Material>());
        m_Materials[(size_t)index] = material;
    }
    int GetMaterialCount() const override { return (int)m_Materials.size(); }
    PPtr<Korva::Material> GetMaterial(int index) const override
    {
        return index >= 0 && (size_t)index < m_Materials.size() ? m_Materials[(size_t)index] : PPtr<Korva::Material>();
    }

    // Static-batch subsets: the sub-mesh each material draws inside a combined mesh; empty when not combined.
    int GetSubsetIndex(int materialIndex) const override
    {
        return m_SubsetIndices.empty() ? materialIndex : (int)m_SubsetIndices[(size_t)materialIndex];
    }
    // An empty list is first filled with 0 .. material count - 1; an index outside the list is ignored.
    void SetSubsetIndex(int materialIndex, int subsetIndex);
    void ClearSubsetIndices();
    bool HasSubsetIndices() const { return !m_SubsetIndices.empty(); }
    size_t GetSubsetIndexCount() const { return m_SubsetIndices.size(); }

    // The renderer's own property block, made empty on first use.
    MaterialPropertyBlock& GetPropertyBlockRememberToUpdateHash();
    void ClearPropertyBlock();

private:
    dynamic_array<PPtr<Korva::Material> > m_Materials;
    dynamic_array<uint32_t> m_SubsetIndices;
    int m_SceneHandle = -1;
};

template<class TransferFunction>
void Renderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_LightmapIndex[kLightmapBaked], "m_LightmapIndex", (TransferMetaFlags)0x800001);
    transfer.Transfer(m_LightmapIndex[kLightmapRealtime], "m_LightmapIndexDynamic", (TransferMetaFlags)0x800001);
}

void RegisterClass_Renderer();
