#pragma once

// Stand-in until renderers are built: a component with its baked and realtime lightmap indices, stored as 16 bits
// with 0xFFFF for none, which is what additive scene loads patch; its transform information (world matrix, local
// and world bounds, two dirty marks) and its materials by index.
#include <cstdint>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Utilities/dynamic_array.h"

enum LightmapType
{
    kLightmapBaked = 0,
    kLightmapRealtime = 1,
    kLightmapTypeCount
};

class Renderer : public Korva::Component
{
    REGISTER_DERIVED_CLASS(Renderer, Korva::Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Stored for none; reads back as -1.
    static const uint16_t kNoLightmap = 0xFFFF;
    // Indices at or above this are reserved, never lightmaps.
    static const uint16_t kFirstReservedLightmapIndex = 0xFFFE;

    Renderer(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
    ~Renderer() override;

    // The stored index, 0xFFFF read as -1.
    int GetLightmapIndexInt(LightmapType type) const;
    // -1 stores none; 0 to 65535 are stored; anything else stores none and logs an error.
    void SetLightmapIndexInt(int index, LightmapType type);
    // The stored 16-bit value.
    uint16_t GetLightmapIndexRaw(LightmapType type) const { return m_LightmapIndex[type]; }

    // What culling and bounds read: the world matrix and the bounds, recomputed when marked dirty.
    struct TransformInfo
    {
        Matrix4x4f worldMatrix;
        AABB worldAABB = AABB::zero;
        AABB localAABB = AABB::zero;
    };
    // Recomputes the world matrix from the transform and the world bounds from the local ones.
    virtual void UpdateTransformInfo();
    // Refreshes the renderers marked dirty since the last frame; no renderer registry exists yet.
    static void UpdateAllRenderersInternal() {}
    const TransformInfo& GetTransformInfo() const { return m_TransformInfo; }
    bool IsTransformDirty() const { return m_TransformDirty; }
    bool IsBoundsDirty() const { return m_BoundsDirty; }
    void SetTransformDirty() { m_TransformDirty = true; }
    void BoundsChanged() { m_BoundsDirty = true; }
    void ClearTransformDirty()
    {
        m_TransformDirty = false;
        m_BoundsDirty = false;
    }
    void SetLocalAABB(const AABB& bounds)
    {
        m_TransformInfo.localAABB = bounds;
        m_BoundsDirty = true;
    }
    // The world bounds, refreshed first when marked dirty.
    void GetWorldAABB(AABB& result)
    {
        if (m_TransformDirty || m_BoundsDirty)
        {
            UpdateTransformInfo();
            ClearTransformDirty();
        }
        result = m_TransformInfo.worldAABB;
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
    int GetMaterialCount() const { return (int)m_Materials.size(); }
    PPtr<Korva::Material> GetMaterial(int index) const
    {
        return index >= 0 && (size_t)index < m_Materials.size() ? m_Materials[(size_t)index] : PPtr<Korva::Material>();
    }

protected:
    TransformInfo m_TransformInfo;

private:
    uint16_t m_LightmapIndex[kLightmapTypeCount] = {kNoLightmap, kNoLightmap};
    bool m_TransformDirty = true;
    bool m_BoundsDirty = true;
    dynamic_array<PPtr<Korva::Material> > m_Materials;
};

template<class TransferFunction>
void Renderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_LightmapIndex[kLightmapBaked], "m_LightmapIndex", (TransferMetaFlags)0x800001);
    transfer.Transfer(m_LightmapIndex[kLightmapRealtime], "m_LightmapIndexDynamic", (TransferMetaFlags)0x800001);
}

void RegisterClass_Renderer();
