/*
 * Makes one-frame renderers in pooled memory, queues them and destroys them when their list is
 * cleared. An Add function takes a block from the pool of the renderer's class, constructs the
 * renderer in it, initializes it and hands it to the camera's list or the scene's. The list copies
 * the layer and world bounds at that moment and owns the renderer from then on, until Clear runs
 * the destructor and returns the block. A mesh renderer also links itself into its mesh's list of
 * users, through which Notify reports a deleted mesh or changed bounds.
 */
#include "Runtime/Camera/IntermediateRenderer.h"

#include <mutex>
#include <new>

#include "Runtime/Allocator/MemoryPool.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Scene.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace intermediate_pools
{
const int kBubbleSize = 65536;

// A memory pool behind a lock: culling jobs and the main thread may both reach it.
struct LockedPool
{
    std::mutex mutex;
    MemoryPool* pool = nullptr;
    const char* name;
    int blockSize;

    LockedPool(const char* n, int size) : name(n), blockSize(size) {}

    void Create()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (pool == nullptr)
            pool = new MemoryPool(true, name, blockSize, kBubbleSize, kMemPoolAlloc);
    }
    // Leaves the pointer null, which the other methods test: a later Allocate makes a new pool and
    // a later Deallocate does nothing.
    void Destroy()
    {
        std::lock_guard<std::mutex> lock(mutex);
        delete pool;
        pool = nullptr;
    }
    void* Allocate()
    {
        // The lock is not recursive, so the pool is made inline here; calling Create with the lock
        // held would deadlock.
        std::lock_guard<std::mutex> lock(mutex);
        if (pool == nullptr)
            pool = new MemoryPool(true, name, blockSize, kBubbleSize, kMemPoolAlloc);
        return pool->Allocate();
    }
    void Deallocate(void* block)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (pool != nullptr)
            pool->Deallocate(block);
    }
};

// A function-local static is built on the first call, so the pool works whatever order the
// program's static objects are constructed in.
LockedPool& MeshPool()
{
    static LockedPool pool("MeshIntermediateRenderer", (int)sizeof(MeshIntermediateRenderer));
    return pool;
}
// Blocks are sized for the derived class, so a renderer must go back to the pool of its exact
// class.
LockedPool& SortedMeshPool()
{
    static LockedPool pool("MeshIntermediateRendererWithDistanceSortingOrder",
                           (int)sizeof(MeshIntermediateRendererWithDistanceSortingOrder));
    return pool;
}
// The sprite renderer's size is the sprite code's; its block fits a mesh renderer with room to spare.
LockedPool& SpritePool()
{
    static LockedPool pool("SpriteIntermediateRenderer", (int)sizeof(MeshIntermediateRendererWithDistanceSortingOrder) + 64);
    return pool;
}

void InitializeIntermediatePools()
{
    MeshIntermediateRenderer::StaticInitialize();
    MeshIntermediateRendererWithDistanceSortingOrder::StaticInitialize();
    SpriteIntermediateRendererPool::StaticInitialize();
}
void CleanupIntermediatePools()
{
    MeshIntermediateRenderer::StaticDestroy();
    MeshIntermediateRendererWithDistanceSortingOrder::StaticDestroy();
    SpriteIntermediateRendererPool::StaticDestroy();
}
RegisterRuntimeInitializeAndCleanup s_IntermediateRendererPoolCallbacks(InitializeIntermediatePools,
                                                                        CleanupIntermediatePools);

// Runs the destructor and gives the block back to the pool it came from (a renderer made with new is deleted).
void DestroyRenderer(IntermediateRenderer* renderer)
{
    if (renderer == nullptr)
        return;
    LockedPool* pool = nullptr;
    // The derived class is tested first, because a cast to MeshIntermediateRenderer succeeds for
    // it as well and would send its block to the wrong pool.
    if (dynamic_cast<MeshIntermediateRendererWithDistanceSortingOrder*>(renderer) != nullptr)
        pool = &SortedMeshPool();
    else if (dynamic_cast<MeshIntermediateRenderer*>(renderer) != nullptr)
        pool = &MeshPool();
    if (pool == nullptr)
    {
        delete renderer;
        return;
    }
    // The virtual destructor ends the object but leaves its memory, which is why the block is
    // returned separately and only afterwards.
    renderer->~IntermediateRenderer();
    pool->Deallocate(renderer);
}
}

void MeshIntermediateRenderer::StaticInitialize()
{
    intermediate_pools::MeshPool().Create();
}
void MeshIntermediateRenderer::StaticDestroy()
{
    intermediate_pools::MeshPool().Destroy();
}
void MeshIntermediateRendererWithDistanceSortingOrder::StaticInitialize()
{
    intermediate_pools::SortedMeshPool().Create();
}
void MeshIntermediateRendererWithDistanceSortingOrder::StaticDestroy()
{
    intermediate_pools::SortedMeshPool().Destroy();
}
void SpriteIntermediateRendererPool::StaticInitialize()
{
    intermediate_pools::SpritePool().Create();
}
void SpriteIntermediateRendererPool::StaticDestroy()
{
    intermediate_pools::SpritePool().Destroy();
}
void* SpriteIntermediateRendererPool::Allocate()
{
    return intermediate_pools::SpritePool().Allocate();
}
void SpriteIntermediateRendererPool::Deallocate(void* block)
{
    intermediate_pools::SpritePool().Deallocate(block);
}

// ----- renderers --------------------------------------------------------------------------------------------------

IntermediateRenderer::IntermediateRenderer() : BaseRenderer(kRendererIntermediate), m_AssetNode(this)
{
    // Points the base class at this object's own block, so what is set through GetPropertyBlock
    // reaches the draw. The renderer must stay at its address, as the pointer leads into itself.
    m_CustomProperties = &m_PropertyBlock;
}

IntermediateRenderer::~IntermediateRenderer()
{
    // Unlinks before the memory is reused; otherwise the asset's next Notify would walk into a
    // dead node.
    m_AssetNode.RemoveFromList();
    m_IsVisibleInScene = false;
}

void IntermediateRenderer::Initialize(const Matrix4x4f& matrix, const AABB& localBounds,
                                      PPtr<Korva::Material> material, int layer, int shadowCastingMode,
                                      bool receiveShadows)
{
    m_Material = material;
    // A negative layer would shift the layer mask by a negative amount.
    m_Layer = layer >= 0 && layer < 32 ? layer : 0;
    m_CastShadows = (uint8_t)shadowCastingMode;
    m_ReceiveShadows = receiveShadows;
    // The matrix is written straight into the transform info because there is no transform to read
    // it from; UpdateTransformInfo is empty for these renderers.
    m_TransformInfo.worldMatrix = matrix;
    m_TransformInfo.transformType = ComputeTransformType(matrix, 0.00001f);
    m_TransformInfo.localAABB = localBounds;
    TransformAABBSlow(localBounds, matrix, m_TransformInfo.worldAABB);
    UpdateAABB();
    ClearTransformDirty();
}

// The mesh is not owned, so only the pointer is dropped; the base destructor then takes the node
// off the mesh's list.
MeshIntermediateRenderer::~MeshIntermediateRenderer()
{
    m_Mesh = nullptr;
}

void MeshIntermediateRenderer::Initialize(const Matrix4x4f& matrix, Mesh* mesh, const AABB& localBounds,
                                          PPtr<Korva::Material> material, int layer, int shadowCastingMode,
                                          bool receiveShadows, int subMeshIndex)
{
    m_Mesh = mesh;
    m_SubMeshIndex = subMeshIndex;
    if (mesh != nullptr)
    {
        // From here the mesh can report its deletion, upon which OnAssetDeleted nulls m_Mesh, so
        // the raw pointer does not outlive the mesh.
        mesh->GetIntermediateUsers().AddUser(m_AssetNode);
        // With 3 sub-meshes the valid indices are 0 to 2, so 3 or -1 becomes 0. A null mesh skips
        // this test and keeps the index as passed.
        if (subMeshIndex < 0 || subMeshIndex >= (int)mesh->GetSubMeshCount())
            m_SubMeshIndex = 0;
    }
    IntermediateRenderer::Initialize(matrix, localBounds, material, layer, shadowCastingMode, receiveShadows);
}

void MeshIntermediateRenderer::RenderMultiple(const RenderMultipleMeshData& data, const ChannelAssigns& channels)
{
    RenderMultipleMeshes(data, channels);
}

void MeshIntermediateRenderer::RenderSubMesh(int subsetIndex, const ChannelAssigns& channels)
{
    // Null when the renderer was queued without a mesh or its mesh was deleted while it waited.
    if (m_Mesh == nullptr)
        return;
    if (m_CustomProperties != nullptr && !m_CustomProperties->IsEmpty())
        GetGfxDevice().SetMaterialProperties(*m_CustomProperties);
    DrawUtil::DrawMeshRaw(channels, *m_Mesh, subsetIndex);
}

// ----- lists ------------------------------------------------------------------------------------------------------

IntermediateRenderers::IntermediateRenderers() : m_SceneNodes(kMemRenderer), m_BoundingBoxes(kMemRenderer)
{
}

// The renderer must be initialized and not null, since its layer and bounds are read once here. It
// must be added to one list only, because each list destroys what it holds.
void IntermediateRenderers::Add(IntermediateRenderer* renderer)
{
    SceneNode& node = m_SceneNodes.push_back();
    node = SceneNode();
    node.renderer = renderer;
    node.layer = renderer->GetLayer();
    node.umbraIndex = -1;
    AABB& bounds = m_BoundingBoxes.push_back();
    renderer->GetWorldAABB(bounds);
}

// With 5 renderers, Clear(3) destroys numbers 3 and 4 and keeps 0 to 2, while Clear(5) does
// nothing. Pointers the Add functions returned for the destroyed ones are dead afterwards.
void IntermediateRenderers::Clear(size_t first)
{
    const size_t count = m_SceneNodes.size();
    if (first >= count)
        return;
    for (size_t i = first; i < count; ++i)
        intermediate_pools::DestroyRenderer(static_cast<IntermediateRenderer*>(m_SceneNodes[i].renderer));
    // The new size is below the old one here, so no uninitialized element becomes visible.
    m_SceneNodes.resize_uninitialized(first);
    m_BoundingBoxes.resize_uninitialized(first);
}

void IntermediateUsers::Notify(int kind)
{
    if (kind != kImNotifyAssetDeleted && kind != kImNotifyBoundsChanged)
        return;
    SafeIterator<List<ListNode<IntermediateRenderer> > > it(m_Users);
    while (ListNode<IntermediateRenderer>* node = it.Next())
    {
        if (kind == kImNotifyAssetDeleted)
            node->GetData()->OnAssetDeleted();
        else
            node->GetData()->OnAssetBoundsChanged();
    }
}

// ----- queueing ---------------------------------------------------------------------------------------------------

MeshIntermediateRenderer* AddMeshIntermediateRenderer(const Matrix4x4f& matrix, Mesh* mesh,
                                                      PPtr<Korva::Material> material, int layer,
                                                      int shadowCastingMode, bool receiveShadows, int subMeshIndex,
                                                      Camera* camera)
{
    const AABB bounds = mesh != nullptr ? mesh->GetLocalAABB() : AABB::zero;
    return AddMeshIntermediateRenderer(matrix, mesh, bounds, material, layer, shadowCastingMode, receiveShadows,
                                       subMeshIndex, camera);
}

MeshIntermediateRenderer* AddMeshIntermediateRenderer(const Matrix4x4f& matrix, Mesh* mesh, const AABB& localBounds,
                                                      PPtr<Korva::Material> material, int layer,
                                                      int shadowCastingMode, bool receiveShadows, int subMeshIndex,
                                                      Camera* camera)
{
    void* block = intermediate_pools::MeshPool().Allocate();
    if (block == nullptr)
        return nullptr;
    // Constructed in place, because the block is raw memory; DestroyRenderer has to end the object
    // by hand in the same way.
    MeshIntermediateRenderer* renderer = new (block) MeshIntermediateRenderer();
    renderer->Initialize(matrix, mesh, localBounds, material, layer, shadowCastingMode, receiveShadows, subMeshIndex);
    // Queued last, since the list takes layer and bounds from the initialized renderer. The caller
    // may still fill the property block of the returned renderer, which the list owns.
    AddIntermediateRenderer(renderer, camera);
    return renderer;
}

MeshIntermediateRenderer* AddMeshIntermediateRendererWithDistanceSortOrder(
    const Matrix4x4f& matrix, Mesh* mesh, unsigned short sortOrder, const AABB& localBounds,
    PPtr<Korva::Material> material, int layer, int shadowCastingMode, bool receiveShadows, int subMeshIndex,
    Camera* camera)
{
    void* block = intermediate_pools::SortedMeshPool().Allocate();
    if (block == nullptr)
        return nullptr;
    MeshIntermediateRendererWithDistanceSortingOrder* renderer =
        new (block) MeshIntermediateRendererWithDistanceSortingOrder();
    renderer->Initialize(matrix, mesh, localBounds, material, layer, shadowCastingMode, receiveShadows, subMeshIndex);
    // Add does not copy the priority; it is read from the renderer itself through
    // GetDistanceSortPriority.
    renderer->SetDistanceSortPriority(sortOrder);
    AddIntermediateRenderer(renderer, camera);
    return renderer;
}

void AddIntermediateRenderer(IntermediateRenderer* renderer, Camera* camera)
{
    if (camera != nullptr)
        camera->GetIntermediateRenderers().Add(renderer);
    else
        Korva::GetScene().GetIntermediateRenderers().Add(renderer);
}
