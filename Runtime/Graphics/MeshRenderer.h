#pragma once

// Draws the mesh its game object's MeshFilter names: it keeps the resolved mesh, listens to the mesh's change
// messages through a user node, derives its local bounds from the mesh (or from the sub-meshes of a static batch)
// and draws one sub-mesh per material; runs of mesh renderers go through RenderMultipleMeshes.
#include "Runtime/BaseClasses/UserList.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/Renderer.h"

class Mesh;

class MeshRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(MeshRenderer, Renderer)
    DECLARE_OBJECT_SERIALIZE()
public:
    MeshRenderer(MemLabelId label, ObjectCreationMode mode);
    ~MeshRenderer() override;

    static void InitializeClass();

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode awakeMode) override;
    void Deactivate(Korva::DeactivateOperation operation) override { Renderer::Deactivate(operation); }
    void UpdateLocalAABB() override;

    bool AllowsBatching() const override { return !m_BatchingDisabled; }
    void RenderMultiple(const RenderMultipleMeshData& data, const ChannelAssigns& channels) override;
    void Render(int subsetIndex, const ChannelAssigns& channels) override;
    int GetStaticBatchIndex() const override { return GetMeshStaticBatchIndex(); }
    int GetMeshIDSmall() const override;

    void SetSharedMesh(PPtr<Mesh> mesh);
    PPtr<Mesh> GetSharedMesh() const { return m_Mesh; }
    Mesh* GetMeshUsedForRendering() const { return m_CachedMesh; }
    // Null when unset or missing.
    Mesh* GetAdditionalVertexStreams() const;
    void SetAdditionalVertexStreams(PPtr<Mesh> mesh) { m_AdditionalVertexStreams = mesh; }
    PPtr<Mesh> GetAdditionalVertexStreamsReference() const { return m_AdditionalVertexStreams; }
    // The cached mesh's instance ID when the renderer is combined into a static batch, else 0.
    int GetMeshStaticBatchIndex() const;
    void SetBatchingDisabled(bool disabled) { m_BatchingDisabled = disabled; }

    // Resolves the shared mesh; on a change re-subscribes to the new mesh and marks transform and bounds dirty.
    void UpdateCachedMesh();
    // The mesh was deleted: only the cached pointer goes.
    void DidDeleteMesh() { m_CachedMesh = nullptr; }
    void DidModifyMesh()
    {
        SetTransformDirty();
        BoundsChanged();
    }
    const UserListNode& GetMeshNode() const { return m_MeshNode; }

private:
    UserListNode m_MeshNode;
    Mesh* m_CachedMesh;
    PPtr<Mesh> m_Mesh;
    PPtr<Mesh> m_AdditionalVertexStreams;
    bool m_BatchingDisabled;
};

template<class TransferFunction>
void MeshRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_AdditionalVertexStreams, "m_AdditionalVertexStreams", (TransferMetaFlags)1);
}

void RegisterClass_MeshRenderer();
