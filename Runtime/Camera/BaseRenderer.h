#pragma once

// The interface and record through which the scene, the render loops and the batcher see anything drawable, and
// the run of instances a batched draw receives.
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/TransformType.h"
#include "Runtime/Math/Vector4.h"

class ChannelAssigns;
class Transform;
class MaterialPropertyBlock;
class Mesh;
struct RenderMultipleMeshData;
namespace Korva
{
class Material;
}

enum LightmapType
{
    kLightmapBaked = 0,
    kLightmapRealtime = 1,
    kLightmapTypeCount
};

// 1 mesh renderers; 2 to 9 renderers without a mesh of their own; 10 and above answer GetMeshForBatching.
enum RendererType
{
    kRendererUnknown = 0,
    kRendererMesh = 1,
    kRendererIntermediate = 10
};

// A renderer's baked and realtime lightmap indices as drawing reads them; 0xFFFF is none in both.
struct LightmapIndices
{
    uint16_t baked = 0xFFFF;
    uint16_t realtime = 0xFFFF;

    // A baked index below 0xFFFE names a lightmap.
    bool HasBaked() const { return baked < 0xFFFE; }
    bool HasRealtime() const { return realtime != 0xFFFF; }
    bool operator==(const LightmapIndices& o) const { return baked == o.baked && realtime == o.realtime; }
    bool operator!=(const LightmapIndices& o) const { return !(*this == o); }
};
static_assert(sizeof(LightmapIndices) == 4, "two 16-bit indices");

// What culling and drawing read of a renderer.
struct RendererTransformInfo
{
    Matrix4x4f worldMatrix;
    AABB worldAABB = AABB::zero;
    AABB localAABB = AABB::zero;
    TransformType transformType = kNoScaleTransform;
};

class BaseRenderer
{
public:
    typedef RendererTransformInfo TransformInfo;

    explicit BaseRenderer(RendererType type) : m_RendererType((uint8_t)type) {}
    virtual ~BaseRenderer() {}

    virtual void Render(int subsetIndex, const ChannelAssigns& channels) = 0;
    virtual bool AllowsBatching() const { return false; }
    virtual void RenderMultiple(const RenderMultipleMeshData& data, const ChannelAssigns& channels) {}
    virtual void RendererBecameVisible() { m_IsVisibleInScene = true; }
    virtual void RendererBecameInvisible() { m_IsVisibleInScene = false; }
    virtual int GetLayer() const = 0;
    virtual float GetSortingFudge() const { return 0.0f; }
    virtual int GetMaterialCount() const = 0;
    virtual PPtr<Korva::Material> GetMaterial(int index) const = 0;
    // The sub-mesh a material index draws.
    virtual int GetSubsetIndex(int materialIndex) const { return materialIndex; }
    virtual int GetStaticBatchIndex() const { return 0; }
    virtual int GetMeshIDSmall() const { return 0; }
    virtual int GetDistanceSortPriority() const { return 0; }
    // Recomputes the world matrix and bounds.
    virtual void UpdateTransformInfo() = 0;
    // The mesh drawn by renderers of type 10 and above.
    virtual Mesh* GetMeshForBatching() const { return nullptr; }
    // The scene moved this renderer's node to another slot.
    virtual void NotifySceneHandleChange(int handle) {}

    // Stored for none; reads back as -1.
    static const uint16_t kNoLightmap = 0xFFFF;
    // Indices at or above this are reserved, never lightmaps.
    static const uint16_t kFirstReservedLightmapIndex = 0xFFFE;

    // The stored index, 0xFFFF read as -1.
    int GetLightmapIndexInt(LightmapType type) const;
    // -1 stores none; 0 to 65535 are stored; anything else stores none and logs an error. Marks nothing dirty.
    void SetLightmapIndexIntNoDirty(int index, LightmapType type);
    // The stored 16-bit value.
    uint16_t GetLightmapIndexRaw(LightmapType type) const { return m_LightmapIndex[type]; }
    LightmapIndices GetLightmapIndices() const
    {
        LightmapIndices indices;
        indices.baked = m_LightmapIndex[kLightmapBaked];
        indices.realtime = m_LightmapIndex[kLightmapRealtime];
        return indices;
    }
    const Vector4f& GetLightmapST(LightmapType type) const { return m_LightmapST[type]; }
    void SetLightmapSTNoDirty(const Vector4f& st, LightmapType type) { m_LightmapST[type] = st; }

    uint8_t GetCastShadows() const { return m_CastShadows; }
    bool GetReceiveShadows() const { return m_ReceiveShadows; }
    int GetReflectionProbeUsage() const { return m_ReflectionProbeUsage; }
    int GetLightProbeUsage() const { return m_LightProbeUsage; }
    // Usage 1: the probe cell found last time; usage 2: the probe index.
    int GetLightProbeHint() const { return m_LightProbeHint; }
    void SetLightProbeHint(int hint) { m_LightProbeHint = hint; }
    // Where probes are sampled instead of the bounds centre.
    PPtr<Transform> GetProbeAnchor() const { return m_ProbeAnchor; }
    void SetProbeAnchor(PPtr<Transform> anchor) { m_ProbeAnchor = anchor; }
    uint32_t GetSortingKey() const { return m_SortingKey; }
    void SetSortingKey(uint32_t key) { m_SortingKey = key; }

    RendererType GetRendererType() const { return (RendererType)m_RendererType; }
    const TransformInfo& GetTransformInfo() const { return m_TransformInfo; }
    MaterialPropertyBlock* GetCustomProperties() const { return m_CustomProperties; }
    bool IsVisibleInScene() const { return m_IsVisibleInScene; }

    bool IsTransformDirty() const { return m_TransformDirty; }
    bool IsBoundsDirty() const { return m_BoundsDirty; }
    void SetTransformDirty() { m_TransformDirty = true; }
    void ClearTransformDirty()
    {
        m_TransformDirty = false;
        m_BoundsDirty = false;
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

protected:
    Vector4f m_LightmapST[kLightmapTypeCount] = {Vector4f(1, 1, 0, 0), Vector4f(1, 1, 0, 0)};
    uint16_t m_LightmapIndex[kLightmapTypeCount] = {kNoLightmap, kNoLightmap};

private:
    uint8_t m_RendererType;

protected:
    uint8_t m_CastShadows = 1;
    bool m_ReceiveShadows = true;
    bool m_IsVisibleInScene = false;
    int m_ReflectionProbeUsage = 0;
    bool m_TransformDirty = true;
    bool m_BoundsDirty = true;
    TransformInfo m_TransformInfo;
    MaterialPropertyBlock* m_CustomProperties = nullptr;
    uint32_t m_SortingKey = 0x80008000u;
    int m_LightProbeUsage = 0;
    int m_LightProbeHint = -1;
    PPtr<Transform> m_ProbeAnchor;
};

// One renderer of a run drawn with one material pass, as the batch renderer collects it.
struct BatchInstanceData
{
    Matrix4x4f xform;
    BaseRenderer* renderer = nullptr;
    int subsetIndex = 0;
    int xformType = 0; // TransformType bits
};

// What a renderer's RenderMultiple receives: the collected run, and whether the device may combine it into
// dynamic batches (off in the light pre-pass base and final passes).
struct RenderMultipleMeshData
{
    const BatchInstanceData* instances = nullptr;
    uint32_t count = 0;
    bool allowDynamicBatching = true;
};
