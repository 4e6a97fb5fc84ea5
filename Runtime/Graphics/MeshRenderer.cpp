/*
 * Draws the mesh of a game object and computes its local bounds. m_Mesh is the reference that gets
 * set, while bounds, IDs and drawing use the pointer m_CachedMesh; UpdateCachedMesh brings the
 * pointer in line after loading and after SetSharedMesh. While a mesh is cached, m_MeshNode is
 * registered with it as a user, and mesh messages reaching the game object are forwarded to the
 * renderer. Subset indices, when present, limit the bounds to the sub-meshes they name.
 */
#include "Runtime/Graphics/MeshRenderer.h"

#include <algorithm>
#include <limits>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(MeshRenderer, &MeshRenderer::InitializeClass, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(MeshRenderer)

namespace
{
MeshRenderer& MeshRendererOf(void* receiver)
{
    return *static_cast<MeshRenderer*>(static_cast<Object*>(receiver));
}

void HandleDidModifyBounds(void* receiver, int, MessageData&)
{
    MeshRendererOf(receiver).DidModifyMesh();
}

void HandleDidModifyMesh(void* receiver, int, MessageData&)
{
    MeshRendererOf(receiver).DidModifyMesh();
}

void HandleDidDeleteMesh(void* receiver, int, MessageData&)
{
    MeshRendererOf(receiver).DidDeleteMesh();
}
}

MeshRenderer::MeshRenderer(MemLabelId label, ObjectCreationMode mode)
    : Renderer(label, mode, kRendererMesh), m_MeshNode(this), m_CachedMesh(nullptr), m_BatchingDisabled(false)
{
}

MeshRenderer::~MeshRenderer()
{
}

void MeshRenderer::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(ClassID(MeshRenderer), kDidModifyBounds, &HandleDidModifyBounds, 0);
    Korva::GameObject::RegisterMessageHandler(ClassID(MeshRenderer), kDidModifyMesh, &HandleDidModifyMesh, 0);
    Korva::GameObject::RegisterMessageHandler(ClassID(MeshRenderer), kDidDeleteMesh, &HandleDidDeleteMesh, 0);
}

void MeshRenderer::MainThreadCleanup()
{
    // The node is cleared before the base cleanup runs, so the renderer is no longer registered
    // with its mesh by then.
    m_MeshNode.Clear();
    Renderer::MainThreadCleanup();
}

void MeshRenderer::AwakeFromLoad(AwakeFromLoadMode awakeMode)
{
    Renderer::AwakeFromLoad(awakeMode);
    UpdateCachedMesh();
}

void MeshRenderer::SetSharedMesh(PPtr<Mesh> mesh)
{
    m_Mesh = mesh;
    UpdateCachedMesh();
}

void MeshRenderer::UpdateCachedMesh()
{
    Mesh* mesh = m_Mesh;
    if (mesh == m_CachedMesh)
        return;
    // The indices pick sub-meshes of the mesh being replaced, so they go with it. When no mesh was
    // cached before, they are kept, so indices already present survive the first assignment.
    if (m_CachedMesh != nullptr)
        ClearSubsetIndices();
    m_CachedMesh = mesh;
    SetTransformDirty();
    BoundsChanged();
    // The node must leave the old mesh before it joins the new one; with a null mesh it stays
    // unregistered.
    m_MeshNode.Clear();
    if (mesh != nullptr)
        mesh->AddObjectUser(m_MeshNode);
}

Mesh* MeshRenderer::GetAdditionalVertexStreams() const
{
    return m_AdditionalVertexStreams;
}

int MeshRenderer::GetMeshStaticBatchIndex() const
{
    // The result is 0 without subset indices, even when a mesh is cached.
    return m_CachedMesh != nullptr && HasSubsetIndices() ? m_CachedMesh->GetInstanceID() : 0;
}

int MeshRenderer::GetMeshIDSmall() const
{
    return m_CachedMesh != nullptr ? (int)m_CachedMesh->GetMeshID() : 0;
}

void MeshRenderer::UpdateLocalAABB()
{
    AABB& local = m_TransformInfo.localAABB;
    if (m_CachedMesh == nullptr)
    {
        local = AABB(Vector3f::zero, Vector3f::zero);
        return;
    }
    if (!HasSubsetIndices())
    {
        local = m_CachedMesh->GetLocalAABB();
        return;
    }
    // Statically batched: the union of exactly the sub-meshes the materials draw. A stored index that is not a
    // sub-mesh of the mesh adds nothing; with none usable the box is zero.
    const int subMeshCount = (int)m_CachedMesh->GetSubMeshCount();
    // The limits start inverted, so the first usable box replaces both corners.
    const float inf = std::numeric_limits<float>::infinity();
    Vector3f minimum(inf, inf, inf), maximum(-inf, -inf, -inf);
    bool any = false;
    for (int i = 0; i < GetMaterialCount(); ++i)
    {
        const int subMesh = GetSubsetIndex(i);
        if (subMesh < 0 || subMesh >= subMeshCount)
            continue;
        const AABB& box = m_CachedMesh->GetSubMesh((uint32_t)subMesh).localAABB;
        const Vector3f low = box.GetCenter() - box.GetExtent(), high = box.GetCenter() + box.GetExtent();
        minimum = Vector3f(std::min(minimum.x, low.x), std::min(minimum.y, low.y), std::min(minimum.z, low.z));
        maximum = Vector3f(std::max(maximum.x, high.x), std::max(maximum.y, high.y), std::max(maximum.z, high.z));
        any = true;
    }
    // With the limits untouched, the centre below would be inf + -inf, which is NaN.
    if (!any)
    {
        local = AABB(Vector3f::zero, Vector3f::zero);
        return;
    }
    // Turns corners back into centre and extent. On one axis, boxes with centres 0 and 4 and
    // extent 1 give minimum -1 and maximum 5, hence centre 2 and extent 3.
    local = AABB((minimum + maximum) * 0.5f, (maximum - minimum) * 0.5f);
}

void MeshRenderer::Render(int subsetIndex, const ChannelAssigns& channels)
{
    if (m_CachedMesh == nullptr)
        return;
    // Custom properties have to be set on the device before the draw that follows.
    if (m_CustomProperties != nullptr)
        GetGfxDevice().SetMaterialProperties(*m_CustomProperties);
    DrawUtil::DrawMeshRaw(channels, *m_CachedMesh, subsetIndex, GetInstanceID(), GetAdditionalVertexStreams());
}

void MeshRenderer::RenderMultiple(const RenderMultipleMeshData& data, const ChannelAssigns& channels)
{
    RenderMultipleMeshes(data, channels);
}
