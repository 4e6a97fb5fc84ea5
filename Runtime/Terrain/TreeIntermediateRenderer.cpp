/*
 * Draws the trees of a tree renderer as mesh trees, mesh renderers of LOD trees, or billboards.
 * The base class ties a renderer to its tree renderer, an instance index, a mesh and an untyped
 * material source, which each subclass casts back to the type it passed in. LOD and billboard
 * renderers get their property block from the tree renderer through UpdateWind, which has to run
 * before a draw for wind to show. A billboard is built without a mesh, so UpdateMaterialAndMesh
 * comes first. Billboards read scale and rotation from the tree database while drawing, and
 * RenderMultiple groups them into size-limited batches.
 */
#include "Runtime/Terrain/TreeIntermediateRenderer.h"

#include "Runtime/Allocator/LinearAllocator.h"
#include "Runtime/Camera/RenderLoops/RenderQueueHelpers.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/BillboardAsset.h"
#include "Runtime/Graphics/BillboardBatchManager.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Terrain/Tree.h"
#include "Runtime/Terrain/TreeDatabase.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
Vireshold::FastPropertyName gInstanceDataName;

Vireshold::FastPropertyName InstanceDataName()
{
    // Tested on every use, so the name is built on first need and built again once it is no longer
    // current.
    if (!gInstanceDataName.IsCurrent())
        gInstanceDataName.Init("_InstanceData");
    return gInstanceDataName;
}

bool MaterialIgnoresWind(const Korva::Material* material)
{
    return !MaterialWantsWind(material);
}

// Null when there is no batch manager, so callers test the result. The cast only removes const to
// fit the pointer type; no code here adds properties to the block.
MaterialPropertyBlock* SharedBillboardBlock()
{
    BillboardBatchManager* manager = GetBillboardBatchManager();
    return manager != nullptr ? const_cast<MaterialPropertyBlock*>(&manager->GetCameraProperties()) : nullptr;
}

// Only sub-mesh 0 counts, because that is the one RenderInstance draws. A null mesh or one without
// sub-meshes gives 0 and so adds nothing to the sums of a batch.
uint32_t FirstSubMeshVertices(const Mesh* mesh)
{
    return mesh != nullptr && mesh->GetSubMeshCount() > 0 ? mesh->GetSubMesh(0).vertexCount : 0;
}

uint32_t FirstSubMeshIndices(const Mesh* mesh)
{
    return mesh != nullptr && mesh->GetSubMeshCount() > 0 ? mesh->GetSubMesh(0).indexCount : 0;
}
}

// ----- base -------------------------------------------------------------------------------------------------------

ForwardLinearAllocator* TreeIntermediateRenderer::s_Allocator = nullptr;

// As the function is noexcept, a null result makes the new expression skip the constructor and
// yield null. Code that creates a renderer must therefore test the pointer before using it.
void* TreeIntermediateRenderer::operator new(size_t size) noexcept
{
    if (s_Allocator == nullptr)
    {
        DebugStringToFile("Tree renderers are made only while their tree renderer creates them.", 0, __FILE__,
                          __LINE__, kError);
        return nullptr;
    }
    return s_Allocator->allocate(size, 16);
}

// Keeps plain pointers and owns none of them, so the tree renderer, mesh and material source must
// outlive this object.
TreeIntermediateRenderer::TreeIntermediateRenderer(int kind, TreeRenderer* treeRenderer, int instanceIndex, Mesh* mesh,
                                                   const void* materialList)
    : m_Kind(kind), m_TreeRenderer(treeRenderer), m_InstanceIndex(instanceIndex), m_Mesh(mesh),
      m_MaterialList(materialList)
{
}

int TreeIntermediateRenderer::GetLayer() const
{
    return m_TreeRenderer != nullptr ? m_TreeRenderer->GetLayer() : 0;
}

unsigned TreeIntermediateRenderer::GetLayerMask() const
{
    const int layer = GetLayer();
    // Shifting by a negative amount or by 32 and more is undefined, so such a layer gives an empty
    // mask. Layer 8 gives 1 << 8 = 256.
    return layer >= 0 && layer < 32 ? 1u << layer : 0u;
}

void TreeIntermediateRenderer::RenderMultiple(const RenderMultipleMeshData& data, const ChannelAssigns& channels)
{
    RenderMultipleMeshes(data, channels);
}

void TreeIntermediateRenderer::DrawSubMesh(int subsetIndex, const ChannelAssigns& channels)
{
    if (m_CustomProperties != nullptr)
        GetGfxDevice().SetMaterialProperties(*m_CustomProperties);
    if (m_Mesh != nullptr)
        DrawUtil::DrawMeshRaw(channels, *m_Mesh, subsetIndex);
}

// ----- mesh trees -------------------------------------------------------------------------------------------------

LegacyTreeInstanceRenderer::LegacyTreeInstanceRenderer(TreeRenderer* treeRenderer, int instanceIndex, Mesh* mesh,
                                                       const MaterialList* materials, const Matrix4x4f& matrix,
                                                       const AABB& bounds)
    : TreeIntermediateRenderer(kMeshTree, treeRenderer, instanceIndex, mesh, materials)
{
    // The material is left empty because materials are handed out per index by GetMaterial.
    // Shadows start switched on, both cast and received, until Update changes them.
    IntermediateRenderer::Initialize(matrix, bounds, PPtr<Korva::Material>(), 0, 1, true);
    // Points into this very object, so each mesh tree has its own properties. A bitwise copy or a
    // move of the renderer would leave the pointer aimed at the old one.
    m_CustomProperties = &m_PropertyBlock;
}

int LegacyTreeInstanceRenderer::GetMaterialCount() const
{
    const MaterialList* materials = static_cast<const MaterialList*>(m_MaterialList);
    return materials != nullptr ? (int)materials->size() : 0;
}

PPtr<Korva::Material> LegacyTreeInstanceRenderer::GetMaterial(int index) const
{
    const MaterialList* materials = static_cast<const MaterialList*>(m_MaterialList);
    if (materials == nullptr || index < 0 || (size_t)index >= materials->size())
        return PPtr<Korva::Material>();
    return PPtr<Korva::Material>((*materials)[(size_t)index]);
}

void LegacyTreeInstanceRenderer::Update(bool shadows)
{
    m_CastShadows = shadows ? 1 : 0;
    m_ReceiveShadows = shadows;
}

// ----- LOD trees --------------------------------------------------------------------------------------------------

LODTreeInstanceRenderer::LODTreeInstanceRenderer(TreeRenderer* treeRenderer, int instanceIndex,
                                                 const MeshRenderer& meshRenderer, const Matrix4x4f& matrix,
                                                 int windIndex)
    : TreeIntermediateRenderer(kLODRenderer, treeRenderer, instanceIndex, meshRenderer.GetSharedMesh(), &meshRenderer),
      m_WindIndex(windIndex)
{
    // Probe and shadow settings are copied once here, so later changes to the mesh renderer don't
    // reach this tree. Materials differ: they are asked for on each call.
    m_LightProbeUsage = meshRenderer.GetLightProbeUsage();
    m_ReflectionProbeUsage = meshRenderer.GetReflectionProbeUsage();
    // Without a mesh the bounds collapse to a point at the local origin.
    const AABB bounds = m_Mesh != nullptr ? m_Mesh->GetLocalAABB() : AABB(Vector3f::zero, Vector3f::zero);
    IntermediateRenderer::Initialize(matrix, bounds, PPtr<Korva::Material>(), 0, meshRenderer.GetCastShadows(),
                                     meshRenderer.GetReceiveShadows());
    // Wind fills the block; until then there is none.
    m_CustomProperties = nullptr;
    // The first material alone decides about wind for the whole renderer, even when it has
    // several.
    const Korva::Material* first = meshRenderer.GetMaterialCount() > 0 ? (Korva::Material*)meshRenderer.GetMaterial(0)
                                                                        : nullptr;
    m_IgnoreWind = MaterialIgnoresWind(first);
}

int LODTreeInstanceRenderer::GetMaterialCount() const
{
    // The pointer was taken from a reference in the constructor, hence no null test.
    return static_cast<const MeshRenderer*>(m_MaterialList)->GetMaterialCount();
}

PPtr<Korva::Material> LODTreeInstanceRenderer::GetMaterial(int index) const
{
    return static_cast<const MeshRenderer*>(m_MaterialList)->GetMaterial(index);
}

void LODTreeInstanceRenderer::UpdateWind()
{
    MaterialPropertyBlock* block = nullptr;
    bool hasWind = false;
    float time = 0.0f;
    // An index of -1 stands in for the wind index when the material ignores wind. Without a tree
    // renderer the initial values stay, which clears block and flag from an earlier call.
    if (m_TreeRenderer != nullptr)
        m_TreeRenderer->ComputeWindProperties(m_IgnoreWind ? -1 : m_WindIndex, false, block, hasWind, time);
    m_CustomProperties = block;
    // AllowsBatching reads this flag, so a tree with wind is not batched.
    m_HasWind = hasWind;
}

// ----- billboards -------------------------------------------------------------------------------------------------

BillboardTreeInstanceRenderer::BillboardTreeInstanceRenderer(TreeRenderer* treeRenderer, int instanceIndex,
                                                             int windIndex, BillboardAsset* asset,
                                                             bool useLightProbes)
    : TreeIntermediateRenderer(kBillboard, treeRenderer, instanceIndex, nullptr, asset), m_WindIndex(windIndex)
{
    m_LightProbeUsage = useLightProbes ? 1 : 0;
    m_CustomProperties = SharedBillboardBlock();
}

void BillboardTreeInstanceRenderer::UpdateMaterialAndMesh(Korva::Material* material, Mesh* mesh)
{
    m_Material = PPtr<Korva::Material>(material);
    m_Mesh = mesh;
    // Has to be set before UpdateWind, which reads it. Until then the flag is true and UpdateWind
    // would pass -1.
    m_IgnoreWind = MaterialIgnoresWind(material);
}

void BillboardTreeInstanceRenderer::UpdateWind()
{
    MaterialPropertyBlock* block = nullptr;
    bool hasWind = false;
    float time = 0.0f;
    if (m_TreeRenderer != nullptr)
        m_TreeRenderer->ComputeWindProperties(m_IgnoreWind ? -1 : m_WindIndex, true, block, hasWind, time);
    // Falls back to the shared block, so the pointer is null only when there is neither wind nor a
    // batch manager.
    m_CustomProperties = block != nullptr ? block : SharedBillboardBlock();
    m_Time = time;
}

void BillboardTreeInstanceRenderer::Render(int, const ChannelAssigns& channels)
{
    GfxDevice& device = GetGfxDevice();
    MaterialPropertyBlock* shared = SharedBillboardBlock();
    if (shared != nullptr)
        device.SetMaterialProperties(*shared);
    // The comparison keeps the shared block from being set twice when there is no wind block.
    if (m_CustomProperties != nullptr && m_CustomProperties != shared)
        device.SetMaterialProperties(*m_CustomProperties);
    RenderInstance(channels);
}

void BillboardTreeInstanceRenderer::RenderInstance(const ChannelAssigns& channels)
{
    if (m_Mesh == nullptr)
        return;
    // Defaults for an index that names no instance: unscaled and unrotated. A tree with width 1.2,
    // height 0.9 and rotation 0.5 at time 3 sends {1.2, 0.9, 0.5, 3}.
    float instance[4] = {1.0f, 1.0f, 0.0f, m_Time};
    TreeDatabase* database = m_TreeRenderer != nullptr ? m_TreeRenderer->GetDatabase() : nullptr;
    if (database != nullptr && m_InstanceIndex >= 0 && (size_t)m_InstanceIndex < database->GetInstances().size())
    {
        const TreeInstance& tree = database->GetInstances()[(size_t)m_InstanceIndex];
        instance[0] = tree.widthScale;
        instance[1] = tree.heightScale;
        instance[2] = tree.rotation;
    }
    MaterialPropertyBlock block;
    block.AddPropertyVector(InstanceDataName(), instance);
    GetGfxDevice().SetMaterialProperties(block);
    DrawUtil::DrawMeshRaw(channels, *m_Mesh, 0);
}

void BillboardTreeInstanceRenderer::RenderMultiple(const RenderMultipleMeshData& data, const ChannelAssigns& channels)
{
    // The first entry is read below without a further test, so an empty list must leave here.
    if (data.instances == nullptr || data.count == 0)
        return;
    GfxDevice& device = GetGfxDevice();
    MaterialPropertyBlock* shared = SharedBillboardBlock();
    if (shared != nullptr)
        device.SetMaterialProperties(*shared);
    // The first renderer supplies the property block and batch material for the whole list, so the
    // entries must agree on both. The casts are unchecked: each entry has to be a billboard.
    BillboardTreeInstanceRenderer* first = static_cast<BillboardTreeInstanceRenderer*>(data.instances[0].renderer);
    if (first->m_CustomProperties != nullptr && first->m_CustomProperties != shared)
        device.SetMaterialProperties(*first->m_CustomProperties);

    BillboardBatchManager* manager = GetBillboardBatchManager();
    auto drawSingle = [&](const BatchInstanceData& item) {
        SetupObjectMatrix(item.xform, item.xformType);
        static_cast<BillboardTreeInstanceRenderer*>(item.renderer)->RenderInstance(channels);
    };
    auto drawBatch = [&](uint32_t begin, uint32_t end) {
        // The order of the tests matters: BeginBatch runs last, so no batch is opened for a lone
        // tree. If it returns false, the range is drawn one by one.
        if (end - begin == 1 || manager == nullptr ||
            !manager->BeginBatch(static_cast<Korva::Material*>(first->m_Material), channels))
        {
            for (uint32_t i = begin; i < end; ++i)
                drawSingle(data.instances[i]);
            return;
        }
        for (uint32_t i = begin; i < end; ++i)
        {
            const BatchInstanceData& item = data.instances[i];
            BillboardTreeInstanceRenderer& renderer = *static_cast<BillboardTreeInstanceRenderer*>(item.renderer);
            float width = 1.0f, height = 1.0f, rotation = 0.0f;
            TreeDatabase* database = renderer.m_TreeRenderer != nullptr ? renderer.m_TreeRenderer->GetDatabase()
                                                                         : nullptr;
            if (database != nullptr && renderer.m_InstanceIndex >= 0 &&
                (size_t)renderer.m_InstanceIndex < database->GetInstances().size())
            {
                const TreeInstance& tree = database->GetInstances()[(size_t)renderer.m_InstanceIndex];
                width = tree.widthScale;
                height = tree.heightScale;
                rotation = tree.rotation;
            }
            const BillboardAsset* asset = renderer.GetBillboardAsset();
            // Only the position is taken from the transform; scale and rotation travel as separate
            // values. A missing asset is passed as ID 0.
            manager->AddBatchInstance(asset != nullptr ? asset->GetInstanceID() : 0, item.xform.GetPosition(), width,
                                      height, rotation, renderer.m_Time);
        }
        manager->EndBatchAndSubmit();
    };

    if (!data.allowDynamicBatching)
    {
        for (uint32_t i = 0; i < data.count; ++i)
            drawSingle(data.instances[i]);
        return;
    }
    // A batch closes before the renderer that would take it past either limit (its indices are 16-bit).
    uint32_t begin = 0, vertices = 0, indices = 0;
    for (uint32_t i = 0; i < data.count; ++i)
    {
        const Mesh* mesh = static_cast<BillboardTreeInstanceRenderer*>(data.instances[i].renderer)->m_Mesh;
        const uint32_t v = FirstSubMeshVertices(mesh), n = FirstSubMeshIndices(mesh);
        // With 10000 indices per tree, the fourth would make 40000, above 32000, so trees 0 to 2
        // are drawn and a new range starts at 3. The test i > begin prevents empty ranges: a mesh
        // above the limit on its own still gets a range, which then holds just that tree and is
        // drawn singly.
        if (i > begin && (vertices + v > kMaxBatchVertices || indices + n > kMaxBatchIndices))
        {
            drawBatch(begin, i);
            begin = i;
            vertices = 0;
            indices = 0;
        }
        // Added after the check, so the tree that closed a range counts towards the new one.
        vertices += v;
        indices += n;
    }
    // Draws the last open range. It holds at least one tree, since count is not zero and begin is
    // an index already visited.
    drawBatch(begin, data.count);
}
