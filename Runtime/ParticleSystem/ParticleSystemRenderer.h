#pragma once

// The renderer component that draws a particle system and the child systems below it that have no renderer of
// their own: camera-facing quads (or mesh instances) written into the device's dynamic vertex buffer.
#include <cstddef>
#include <cstdint>

#include "Runtime/BaseClasses/UserList.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/ParticleSystem/ParticleSystemGeometry.h"
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;
class ParticleSystem;
struct ParticleSystemParticlesTempData;

// The particle-system renderer's entry in the renderer types.
const RendererType kRendererParticleSystem = (RendererType)8;

// One sort record: the particle and its key; after sorting, the key holds the target position.
struct ParticleSort
{
    int index;
    int key;

    static bool CompareValue(const ParticleSort& a, const ParticleSort& b) { return a.key < b.key; }
};

enum
{
    // Sort records of up to this many particles stay on the stack.
    kParticleSortStackCount = 248
};

// Record i gets index i and the mode's key (× 40000, truncated and saturated to 32 bits).
void GenerateSortIndices(ParticleSort* records, const Vector3f& viewAxis, const ParticleSystemParticles& particles,
                         ParticleSystemSortMode mode);
// Reorders the particles (and, with remapTempData, the temporary colour, size and frame arrays) by the mode;
// matrix maps particle space into view space.
void Sort(const Matrix4x4f& matrix, ParticleSystemParticles& particles, ParticleSystemSortMode mode,
          ParticleSystemParticlesTempData* temp, bool remapTempData);
// Moves every particle to its record's target position, following the permutation's cycles in place.
template<bool remapTempData>
void ApplySortRemap(ParticleSort* records, ParticleSystemParticles& particles, ParticleSystemParticlesTempData* temp,
                    size_t count);

class ParticleSystemRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(ParticleSystemRenderer, Renderer)
    DECLARE_OBJECT_SERIALIZE()
public:
    ParticleSystemRenderer(MemLabelId label, ObjectCreationMode mode);
    ~ParticleSystemRenderer() override;

    static void InitializeClass();
    static void CleanupClass();

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;

    void RendererBecameVisible() override;
    void RendererBecameInvisible() override;
    void UpdateLocalAABB() override;
    // The world box is the local box moved by the transform's position and rotation, without its scale.
    void UpdateTransformInfo() override;
    void UpdateRenderer() override;

    void Render(int subsetIndex, const ChannelAssigns& channels) override;
    bool AllowsBatching() const override { return m_Data.m_RenderMode != kPSRMMesh; }
    void RenderMultiple(const RenderMultipleMeshData& data, const ChannelAssigns& channels) override;
    void GetLocalAABB(AABB& result) const { result = m_LocalBounds; }
    float GetSortingFudge() const override { return m_Data.m_SortingFudge; }

    // The combined bounds after a particle update, in the renderer's local frame; published by the next renderer
    // update.
    void Update(const AABB& localBounds);
    const AABB& GetLocalBounds() const { return m_LocalBounds; }

    // The mesh cache: usable meshes packed from slot 0 with their triangle-list indices.
    void UpdateCachedMesh();
    void OnDidDeleteMesh(Mesh* mesh);
    Mesh* GetCachedMesh(int slot) const { return m_CachedMesh[slot]; }
    const dynamic_array<uint16_t>& GetCachedMeshIndices(int slot) const { return m_CachedMeshIndices[slot]; }
    bool IsMeshUserNodeLinked(int slot) const { return m_MeshUserNodes[slot].IsInList(); }
    PPtr<Mesh> GetMesh(int slot) const { return m_Mesh[slot]; }
    void SetMesh(int slot, PPtr<Mesh> mesh) { m_Mesh[slot] = mesh; }

    const ParticleSystemRendererData& GetData() const { return m_Data; }

    // The tree of systems one renderer draws: a system, then the systems of its transform's children depth
    // first; a non-root system with a renderer of its own is left to that renderer, with its children.
    static void CalculateTotalParticleCount(unsigned int& count, ParticleSystem& system, bool isRoot);
    static void CombineParticleBuffersRec(int& offset, ParticleSystemParticles& combined,
                                          ParticleSystemParticlesTempData& temp, ParticleSystem& system, bool isRoot,
                                          bool copyAxisOfRotation);
    static void SetUsesAxisOfRotationRec(ParticleSystem& system, bool isRoot);
    // The tree's boxes in the root renderer's local frame (world-space systems converted, without scale).
    static void CombineBoundsRec(ParticleSystem& system, MinMaxAABB& bounds, bool isRoot);

    // Draws the system's tree; with vertices (a batch) only writes the quads there.
    static void RenderInternal(ParticleSystem& system, const ParticleSystemRenderer& renderer,
                               const ChannelAssigns& channels, ParticleSystemVertex* vertices,
                               unsigned int particleCount);
    // One chunk and one draw for a run of batchable renderers below the chunk limit.
    static void RenderBatch(const BatchInstanceData* instances, size_t instanceCount, size_t particleCount,
                            const ChannelAssigns& channels);

    // Settings, public as the particle update and tests read and set them.
    ParticleSystemRendererData m_Data;

private:
    static void CombineBoundsRec(ParticleSystem& system, MinMaxAABB& bounds, bool isRoot, Transform* rootTransform);
    ParticleSystem* GetParticleSystem() const;

    Mesh* m_CachedMesh[kMaxParticleMeshes];
    UserListNode m_MeshUserNodes[kMaxParticleMeshes];
    dynamic_array<uint16_t> m_CachedMeshIndices[kMaxParticleMeshes];
    PPtr<Mesh> m_Mesh[kMaxParticleMeshes];
    AABB m_LocalBounds;
    // Errors reported once per renderer: a refused quad chunk; meshes too large for a chunk (one bit per slot).
    mutable bool m_ChunkRefusalReported;
    mutable uint32_t m_OversizedMeshReported;
};

template<class TransferFunction>
void ParticleSystemRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Data.m_RenderMode, "m_RenderMode");
    transfer.Transfer(m_Data.m_MaxParticleSize, "m_MaxParticleSize");
    transfer.Transfer(m_Data.m_CameraVelocityScale, "m_CameraVelocityScale");
    transfer.Transfer(m_Data.m_VelocityScale, "m_VelocityScale");
    transfer.Transfer(m_Data.m_LengthScale, "m_LengthScale");
    transfer.Transfer(m_Data.m_SortingFudge, "m_SortingFudge");
    transfer.Transfer(m_Data.m_NormalDirection, "m_NormalDirection");
    transfer.Transfer(m_Data.m_SortMode, "m_SortMode");
    transfer.Transfer(m_Mesh[0], "m_Mesh");
    transfer.Transfer(m_Mesh[1], "m_Mesh1");
    transfer.Transfer(m_Mesh[2], "m_Mesh2");
    transfer.Transfer(m_Mesh[3], "m_Mesh3");
}

void RegisterClass_ParticleSystemRenderer();
