#pragma once

// Stand-in until the renderer scene is built: the interface and record through which the render loops and the
// batcher see anything drawable, and the run of instances a batched draw receives.
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/TransformType.h"

class ChannelAssigns;
class MaterialPropertyBlock;
class Mesh;
struct RenderMultipleMeshData;
namespace Korva
{
class Material;
}

// 1 mesh renderers; 2 to 9 renderers without a mesh of their own; 10 and above answer GetMeshForBatching.
enum RendererType
{
    kRendererUnknown = 0,
    kRendererMesh = 1,
    kRendererIntermediate = 10
};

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
    virtual int GetMaterialCount() const = 0;
    virtual PPtr<Korva::Material> GetMaterial(int index) const = 0;
    // The sub-mesh a material index draws.
    virtual int GetSubsetIndex(int materialIndex) const { return materialIndex; }
    virtual int GetStaticBatchIndex() const { return 0; }
    virtual int GetMeshIDSmall() const { return 0; }
    // Recomputes the world matrix and bounds.
    virtual void UpdateTransformInfo() = 0;
    // The mesh drawn by renderers of type 10 and above.
    virtual Mesh* GetMeshForBatching() const { return nullptr; }

    RendererType GetRendererType() const { return (RendererType)m_RendererType; }
    const TransformInfo& GetTransformInfo() const { return m_TransformInfo; }
    MaterialPropertyBlock* GetCustomProperties() const { return m_CustomProperties; }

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
    TransformInfo m_TransformInfo;
    bool m_TransformDirty = true;
    bool m_BoundsDirty = true;
    MaterialPropertyBlock* m_CustomProperties = nullptr;

private:
    uint8_t m_RendererType;
};

// One renderer of a run drawn with one material pass.
struct BatchInstanceData
{
    Matrix4x4f xform;
    BaseRenderer* renderer = nullptr;
    int subsetIndex = 0;
    int xformType = 0; // TransformType bits
};

struct RenderMultipleMeshData
{
    const BatchInstanceData* instances = nullptr;
    uint32_t count = 0;
    bool allowDynamicBatching = true;
};
