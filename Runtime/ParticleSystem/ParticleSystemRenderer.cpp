/*
 * Draws a particle system together with the child systems that have no renderer of their own. A
 * draw syncs the particle jobs, counts the particles of that tree, and uses the system's own
 * buffer or, when children contribute, a temporary world-space copy. Sorting and the modules'
 * temporary colours and sizes come next, and the result goes out as meshes or as view-space quads
 * in chunks of the dynamic vertex buffer. Batched draws put several renderers' quads into one
 * chunk. The counting and merging walks must stop at the same systems, because the count sizes the
 * merged buffer.
 */
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <utility>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshUtility.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/ParticleSystem/Modules/UVModule.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(ParticleSystemRenderer, &ParticleSystemRenderer::InitializeClass, nullptr,
                               &ParticleSystemRenderer::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(ParticleSystemRenderer)

namespace
{
// Keys are compared as integers, so this sets the resolution: values closer than 1/40000 can tie.
// A value of 0.5 becomes 20000, and beyond about 53687 the key saturates.
const float kSortKeyScale = 40000.0f;
// A batch run shares one chunk while it stays below this many particles.
const size_t kMaxBatchParticles = kMaxParticlesPerChunk + 1;

ParticleSystemRenderer& ParticleRendererOf(void* receiver)
{
    return *static_cast<ParticleSystemRenderer*>(static_cast<Object*>(receiver));
}

void RendererHandleDidDeleteMesh(void* receiver, int, MessageData& data)
{
    ParticleRendererOf(receiver).OnDidDeleteMesh(data.GetPointer<Mesh>());
}

int SaturateToInt(float value)
{
    // NaN is the one value that differs from itself. It needs its own test because it fails both
    // range checks, and converting it or an out-of-range float to int is undefined behaviour.
    if (value != value)
        return 0;
    if (value >= 2147483648.0f)
        return INT_MAX;
    if (value <= -2147483648.0f)
        return INT_MIN;
    return (int)value;
}

ParticleSystem* SystemOf(const Korva::GameObject* gameObject)
{
    return gameObject != nullptr ? gameObject->QueryComponent<ParticleSystem>() : nullptr;
}

bool HasOwnRenderer(const ParticleSystem& system)
{
    // A system with its own renderer is drawn by that one, so the tree walks leave it and
    // everything below it out, unless it is the root.
    const Korva::GameObject* gameObject = system.GetGameObjectPtr();
    return gameObject != nullptr &&
           gameObject->QueryComponentImplementation(ClassID(ParticleSystemRenderer)) != nullptr;
}

Transform* TransformOf(const ParticleSystem& system)
{
    const Korva::GameObject* gameObject = system.GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
}

// Calls f on the systems of the transform's children, in child order.
template<class F>
void ForEachChildSystem(const ParticleSystem& system, F&& f)
{
    Transform* transform = TransformOf(system);
    if (transform == nullptr)
        return;
    // Looks at direct children. A child without a particle system ends the walk there, even when
    // systems lie further down.
    for (size_t i = 0; i < transform->GetChildrenCount(); ++i)
    {
        Transform* child = transform->GetChildPtr(i);
        if (ParticleSystem* childSystem = child != nullptr ? SystemOf(child->GetGameObjectPtr()) : nullptr)
            f(*childSystem);
    }
}

template<class T>
T* AllocateTemp(size_t count)
{
    return static_cast<T*>(KORVA_MALLOC_ALIGNED(kMemTempAlloc, std::max<size_t>(count, 1) * sizeof(T), 16));
}

void FreeTemp(void* block)
{
    if (block != nullptr)
        KORVA_FREE(kMemTempAlloc, block);
}

VertexDeclaration* ParticleVertexDeclaration(const ChannelAssigns& channels)
{
    MeshVertexFormat* format = gParticleVertexFormat.GetVertexFormat();
    return format != nullptr ? format->GetVertexDeclaration(channels.GetSourceMap(), nullptr) : nullptr;
}

// Draws the released chunk of view-space quads: identity view and world while it draws.
void DrawViewSpaceChunk(GfxDevice& device, DynamicVBO& vbo, const ChannelAssigns& channels, const Matrix4x4f& view)
{
    // The world matrix is read back from the device to be restored; the view comes from the
    // caller. Without the identity matrices the vertices, already in view space, would be
    // transformed twice.
    const Matrix4x4f world = device.GetWorldMatrix();
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetWorldMatrix(Matrix4x4f::identity);
    vbo.DrawChunk(channels, ParticleVertexDeclaration(channels));
    device.SetWorldMatrix(world);
    device.SetViewMatrix(view);
}
}

// ---------------------------------------------------------------------------------------------------------------
// Sorting

void GenerateSortIndices(ParticleSort* records, const Vector3f& viewAxis, const ParticleSystemParticles& particles,
                         ParticleSystemSortMode mode)
{
    const size_t count = particles.array_size();
    for (size_t i = 0; i < count; ++i)
    {
        float key = 0.0f;
        switch (mode)
        {
            // Leaves out the matrix's translation, which shifts the keys equally and so does not
            // change their order. An axis of (0, 0, 1) and a position with z = -5 give -200000.
            case kPSSMByDistance: key = Dot(particles.position[i], viewAxis) * kSortKeyScale; break;
            // Age is startLifetime minus lifetime: 5 at birth with 3 left is 2, so the key is
            // 80000. The next mode uses -80000 and so reverses the order.
            case kPSSMOldestInFront:
                key = (particles.startLifetime[i] - particles.lifetime[i]) * kSortKeyScale;
                break;
            case kPSSMYoungestInFront:
                key = (particles.startLifetime[i] - particles.lifetime[i]) * -kSortKeyScale;
                break;
            default: break;
        }
        records[i].index = (int)i;
        records[i].key = SaturateToInt(key);
    }
}

template<bool remapTempData>
void ApplySortRemap(ParticleSort* records, ParticleSystemParticles& particles, ParticleSystemParticlesTempData* temp,
                    size_t count)
{
    // Follows the cycles of the permutation in place. Each swap puts one record and its particle
    // into their final slot: keys 2, 0, 1 become 1, 0, 2 and then 0, 1, 2. The keys must be a
    // permutation of 0 to count - 1; a duplicate would keep the loop swapping forever.
    for (size_t i = 0; i < count; ++i)
    {
        while ((size_t)records[i].key != i)
        {
            const size_t j = (size_t)records[i].key;
            std::swap(records[i], records[j]);
            particles.element_swap(i, j);
            if (remapTempData)
                temp->element_swap(i, j);
        }
    }
}

template void ApplySortRemap<true>(ParticleSort*, ParticleSystemParticles&, ParticleSystemParticlesTempData*, size_t);
template void ApplySortRemap<false>(ParticleSort*, ParticleSystemParticles&, ParticleSystemParticlesTempData*, size_t);

void Sort(const Matrix4x4f& matrix, ParticleSystemParticles& particles, ParticleSystemSortMode mode,
          ParticleSystemParticlesTempData* temp, bool remapTempData)
{
    const size_t count = particles.array_size();
    if (count == 0 || mode == kPSSMNone)
        return;
    ParticleSort stackRecords[kParticleSortStackCount];
    ParticleSort* records = count <= (size_t)kParticleSortStackCount ? stackRecords : AllocateTemp<ParticleSort>(count);

    // The third row of the matrix gives view-space z up to a constant. The matrix must start from
    // the space the particles are stored in: the plain view for a merged buffer, the view combined
    // with the system's transform for a local one.
    const Vector3f viewAxis(matrix.Get(2, 0), matrix.Get(2, 1), matrix.Get(2, 2));
    GenerateSortIndices(records, viewAxis, particles, mode);
    // After the sort, records[i].index names the particle that belongs at position i. The loop
    // below inverts that: indices 1, 2, 0 give keys 2, 0, 1. It can reuse the array because it
    // reads index and writes key.
    std::sort(records, records + count, &ParticleSort::CompareValue);
    // Each record's key becomes the target position of the particle now in its slot.
    for (size_t i = 0; i < count; ++i)
        records[records[i].index].key = (int)i;
    if (remapTempData && temp != nullptr)
        ApplySortRemap<true>(records, particles, temp, count);
    else
        ApplySortRemap<false>(records, particles, nullptr, count);

    if (records != stackRecords)
        FreeTemp(records);
}

// ---------------------------------------------------------------------------------------------------------------
// Component

ParticleSystemRenderer::ParticleSystemRenderer(MemLabelId label, ObjectCreationMode mode)
    : Renderer(label, mode, kRendererParticleSystem),
      m_MeshUserNodes{UserListNode(this), UserListNode(this), UserListNode(this), UserListNode(this)},
      m_CachedMeshIndices{dynamic_array<uint16_t>(label), dynamic_array<uint16_t>(label),
                          dynamic_array<uint16_t>(label), dynamic_array<uint16_t>(label)},
      m_LocalBounds(Vector3f::zero, Vector3f::zero), m_ChunkRefusalReported(false), m_OversizedMeshReported(0)
{
    for (int i = 0; i < kMaxParticleMeshes; ++i)
        m_CachedMesh[i] = nullptr;
    m_Data = ParticleSystemRendererData();
    SetVisible(false);
}

ParticleSystemRenderer::~ParticleSystemRenderer()
{
}

void ParticleSystemRenderer::InitializeClass()
{
    // Routes the deletion messages of meshes to OnDidDeleteMesh, so that a cached mesh pointer
    // does not outlive its mesh.
    Korva::GameObject::RegisterMessageHandler(ClassID(ParticleSystemRenderer), kDidDeleteMesh, &RendererHandleDidDeleteMesh,
                                              ClassID(Mesh));
}

void ParticleSystemRenderer::CleanupClass()
{
    // The vertex-format manager goes away with the runtime.
    gParticleVertexFormat.format = nullptr;
}

void ParticleSystemRenderer::Reset()
{
    Super::Reset();
    m_Data.m_RenderMode = kPSRMBillboard;
    m_Data.m_SortMode = kPSSMNone;
    m_Data.m_MaxParticleSize = 0.5f;
    m_Data.m_CameraVelocityScale = 0.0f;
    m_Data.m_VelocityScale = 0.0f;
    m_Data.m_LengthScale = 2.0f;
    m_Data.m_SortingFudge = 0.0f;
    m_Data.m_NormalDirection = 1.0f;
}

void ParticleSystemRenderer::CheckConsistency()
{
    Super::CheckConsistency();
    if (m_Data.m_MaxParticleSize <= 0.0f)
        m_Data.m_MaxParticleSize = 0.0f;
    m_Data.m_NormalDirection = std::min(std::max(m_Data.m_NormalDirection, 0.0f), 1.0f);
}

void ParticleSystemRenderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    UpdateCachedMesh();
}

void ParticleSystemRenderer::MainThreadCleanup()
{
    for (int i = 0; i < kMaxParticleMeshes; ++i)
    {
        // Takes this renderer out of the meshes' user lists before the base class cleans up.
        m_MeshUserNodes[i].Clear();
        m_CachedMesh[i] = nullptr;
    }
    Super::MainThreadCleanup();
}

ParticleSystem* ParticleSystemRenderer::GetParticleSystem() const
{
    return SystemOf(GetGameObjectPtr());
}

// ---------------------------------------------------------------------------------------------------------------
// Mesh cache

void ParticleSystemRenderer::UpdateCachedMesh()
{
    // Everything is cleared before anything is packed: a mesh can land in another slot than
    // before, and an old link still in its user list would make the search below skip linking it.
    for (int j = 0; j < kMaxParticleMeshes; ++j)
    {
        m_CachedMesh[j] = nullptr;
        m_MeshUserNodes[j].Clear();
        m_CachedMeshIndices[j].clear();
    }
    m_OversizedMeshReported = 0;
    int packed = 0;
    for (int j = 0; j < kMaxParticleMeshes; ++j)
    {
        Mesh* mesh = m_Mesh[j];
        // Slots that are empty or hold a mesh without exactly one submesh are passed over and the
        // rest move up: mesh A, nothing, mesh B, nothing becomes A, B, null, null.
        if (mesh == nullptr || mesh->GetSubMeshCount() != 1)
            continue;

        dynamic_array<uint16_t>& indices = m_CachedMeshIndices[packed];
        const SubMesh& subMesh = mesh->GetSubMesh(0);
        const uint16_t* source = static_cast<const Mesh*>(mesh)->GetSubMeshBuffer16(0);
        uint32_t count = 0;
        if (source != nullptr)
        {
            // Only the indices that lie inside the index buffer.
            const size_t available = (mesh->GetIndexBuffer().size() - subMesh.firstByte) / sizeof(uint16_t);
            // A 600-byte index buffer with firstByte 120 has room for 240 indices, so an
            // indexCount of 300 is cut to 240.
            count = (uint32_t)std::min<size_t>(subMesh.indexCount, available);
        }
        // Strips are unrolled so that the cache holds triangle lists. With another topology or no
        // index data the mesh keeps its slot with an empty index list.
        if (subMesh.topology == kPrimitiveTriangles)
            indices.assign(source, source + count);
        else if (subMesh.topology == kPrimitiveTriangleStrip && count > 0)
            Destripify(source, (int)count, indices);

        m_CachedMesh[packed] = mesh;
        bool linked = false;
        UserList& users = mesh->GetObjectUsers();
        // The same mesh may fill two slots. One link is enough, as OnDidDeleteMesh checks each
        // slot, so the second slot's node stays unlinked.
        for (size_t k = 0; k < users.size() && !linked; ++k)
            linked = users.GetEntry(k).other->GetTarget() == this;
        if (!linked)
            mesh->AddObjectUser(m_MeshUserNodes[packed]);
        ++packed;
    }
}

void ParticleSystemRenderer::OnDidDeleteMesh(Mesh* mesh)
{
    // The loop goes on after a match because a mesh can be cached twice. Later slots do not move
    // up; an empty slot stays until UpdateCachedMesh packs again.
    for (int i = 0; i < kMaxParticleMeshes; ++i)
    {
        if (m_CachedMesh[i] == mesh)
        {
            m_CachedMesh[i] = nullptr;
            m_MeshUserNodes[i].Clear();
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Scene, bounds and visibility

void ParticleSystemRenderer::Update(const AABB& localBounds)
{
    m_LocalBounds = localBounds;
    UpdateManagerState(true);
}

void ParticleSystemRenderer::UpdateRenderer()
{
    if (GetParticleSystem() != nullptr)
    {
        SetVisible(true);
        BoundsChanged();
    }
    else
        UpdateManagerState(false);
    Super::UpdateRenderer();
}

void ParticleSystemRenderer::UpdateLocalAABB()
{
    m_TransformInfo.localAABB = m_LocalBounds;
}

void ParticleSystemRenderer::UpdateTransformInfo()
{
    Super::UpdateTransformInfo();
    // Position and rotation are applied without scale, to match CombineBoundsRec, which brings
    // world-space boxes into an unscaled frame.
    if (Transform* transform = GetTransform())
        TransformAABB(m_TransformInfo.localAABB, transform->GetPosition(), transform->GetRotation(),
                      m_TransformInfo.worldAABB);
    else
        m_TransformInfo.worldAABB = m_TransformInfo.localAABB;
}

void ParticleSystemRenderer::RendererBecameVisible()
{
    Super::RendererBecameVisible();
    if (ParticleSystem* system = GetParticleSystem())
        system->RendererBecameVisible();
}

void ParticleSystemRenderer::RendererBecameInvisible()
{
    Super::RendererBecameInvisible();
    if (ParticleSystem* system = GetParticleSystem())
        system->RendererBecameInvisible();
}

// ---------------------------------------------------------------------------------------------------------------
// The tree of systems

void ParticleSystemRenderer::CalculateTotalParticleCount(unsigned int& count, ParticleSystem& system, bool isRoot)
{
    // The root counts even though it has a renderer. Root 100, child 50 and a child of 30 with its
    // own renderer give 150; whatever lies below that last child is left out too.
    if (!isRoot && HasOwnRenderer(system))
        return;
    count += (unsigned int)system.GetParticleCount();
    ForEachChildSystem(system, [&count](ParticleSystem& child) { CalculateTotalParticleCount(count, child, false); });
}

void ParticleSystemRenderer::CombineParticleBuffersRec(int& offset, ParticleSystemParticles& combined,
                                                       ParticleSystemParticlesTempData& temp, ParticleSystem& system,
                                                       bool isRoot, bool copyAxisOfRotation)
{
    if (!isRoot && HasOwnRenderer(system))
        return;
    const ParticleSystemParticles& source = system.GetParticles();
    const size_t count = source.array_size();
    const size_t at = (size_t)offset;
    // The buffer was sized by counting the same tree; a system that grew since is left out rather than overrun.
    if (count > 0 && at + count <= combined.array_size())
    {
        combined.array_merge_preallocated(source, offset, copyAxisOfRotation, false);
        Transform* transform = TransformOf(system);
        if (system.GetReadOnlyState().moveWithTransform && transform != nullptr)
        {
            // Systems may simulate in different spaces, so local ones are moved to world space
            // here and the merged buffer has one space throughout. Directions use MultiplyVector3,
            // which leaves out the translation.
            const Matrix4x4f toWorld = transform->GetLocalToWorldMatrixNoScale();
            const bool axes = copyAxisOfRotation && combined.usesAxisOfRotation;
            for (size_t i = at; i < at + count; ++i)
            {
                combined.position[i] = toWorld.MultiplyPoint3(combined.position[i]);
                combined.velocity[i] = toWorld.MultiplyVector3(combined.velocity[i]);
                combined.animatedVelocity[i] = toWorld.MultiplyVector3(combined.animatedVelocity[i]);
                if (axes)
                    combined.axisOfRotation[i] = toWorld.MultiplyVector3(combined.axisOfRotation[i]);
            }
        }
        // Runs over this system's own range, since each system has its own modules. temp is
        // indexed like the merged buffer, so a system appended at 100 with 50 particles has
        // entries 100 to 149.
        ParticleSystem::UpdateModulesNonIncremental(system, combined, temp, at, at + count);
        offset += (int)count;
    }
    // offset is shared by reference, so each child appends after what its earlier siblings and
    // their children wrote.
    ForEachChildSystem(system, [&](ParticleSystem& child) {
        CombineParticleBuffersRec(offset, combined, temp, child, false, copyAxisOfRotation);
    });
}

void ParticleSystemRenderer::SetUsesAxisOfRotationRec(ParticleSystem& system, bool isRoot)
{
    if (!isRoot && HasOwnRenderer(system))
        return;
    system.SetUsesAxisOfRotation();
    ForEachChildSystem(system, [](ParticleSystem& child) { SetUsesAxisOfRotationRec(child, false); });
}

void ParticleSystemRenderer::CombineBoundsRec(ParticleSystem& system, MinMaxAABB& bounds, bool isRoot)
{
    // The root's transform is looked up once and passed on unchanged, so world-space boxes at any
    // depth end up in the same frame.
    CombineBoundsRec(system, bounds, isRoot, isRoot ? TransformOf(system) : nullptr);
}

void ParticleSystemRenderer::CombineBoundsRec(ParticleSystem& system, MinMaxAABB& bounds, bool isRoot,
                                              Transform* rootTransform)
{
    if (!isRoot && HasOwnRenderer(system))
        return;
    const MinMaxAABB& stateBounds = system.GetState().bounds;
    AABB box(stateBounds.GetCenter(), stateBounds.GetExtent());
    // World-space particles are brought into the frame of the drawing renderer (no scale).
    if (!system.GetReadOnlyState().moveWithTransform && rootTransform != nullptr)
    {
        AABB local;
        InverseTransformAABB(box, rootTransform->GetPosition(), rootTransform->GetRotation(), local);
        box = local;
    }
    // The root overwrites bounds, so the caller need not initialise them; the children then
    // enlarge them.
    if (isRoot)
        bounds = MinMaxAABB(box);
    else
        bounds.Encapsulate(MinMaxAABB(box));
    ForEachChildSystem(system, [&](ParticleSystem& child) { CombineBoundsRec(child, bounds, false, rootTransform); });
}

// ---------------------------------------------------------------------------------------------------------------
// Drawing

void ParticleSystemRenderer::Render(int, const ChannelAssigns& channels)
{
    ParticleSystem::SyncJobs();
    ParticleSystem* system = GetParticleSystem();
    if (system == nullptr)
        return;
    unsigned int count = 0;
    CalculateTotalParticleCount(count, *system, true);
    if (count != 0)
        RenderInternal(*system, *this, channels, nullptr, count);
}

void ParticleSystemRenderer::RenderInternal(ParticleSystem& system, const ParticleSystemRenderer& renderer,
                                            const ChannelAssigns& channels, ParticleSystemVertex* vertices,
                                            unsigned int particleCount)
{
    GfxDevice& device = GetGfxDevice();
    const Matrix4x4f view = device.GetViewMatrix();
    const ParticleSystemRendererData& data = renderer.m_Data;
    const bool meshMode = data.m_RenderMode == kPSRMMesh;

    ParticleSystemParticles& own = system.GetParticles();
    // particleCount covers the whole tree, so a smaller own count means children contribute: 100
    // of 150 needs a merged copy. When the children have no particles the own buffer is drawn
    // without copying.
    const bool combining = own.array_size() < particleCount;
    ParticleSystemParticles combined;
    void* combinedStorage = nullptr;
    ParticleSystemParticles* particles = &own;
    if (combining)
    {
        // 150 particles at 84 bytes take 12600 bytes. The size allows for the optional columns, so
        // it is enough whichever are switched on.
        combinedStorage = KORVA_MALLOC_ALIGNED(
            kMemTempAlloc, (size_t)particleCount * ParticleSystemParticles::GetParticleSize(), 16);
        // Must be set before the block is handed out, because array_assign_external gives space
        // only to columns in use.
        combined.usesAxisOfRotation = meshMode;
        combined.array_assign_external(combinedStorage, (int)particleCount);
        particles = &combined;
    }
    const size_t count = particles->array_size();
    if (count == 0)
    {
        FreeTemp(combinedStorage);
        return;
    }
    // Mesh mode needs the axis column. It is switched on throughout the tree before merging, so
    // CombineParticleBuffersRec finds axes to copy.
    if (meshMode)
        SetUsesAxisOfRotationRec(system, true);

    Matrix4x4f particleMatrix = Matrix4x4f::identity;
    Transform* transform = TransformOf(system);
    // A merged buffer is in world space already and keeps the identity; applying the transform
    // again would move its particles twice.
    if (!combining && system.GetReadOnlyState().moveWithTransform && transform != nullptr)
        particleMatrix = transform->GetLocalToWorldMatrixNoScale();
    Matrix4x4f worldView;
    MultiplyMatrices3x4(view, particleMatrix, worldView);

    ParticleSystemParticlesTempData temp;
    temp.color = AllocateTemp<ColorRGBA32>(count);
    temp.size = AllocateTemp<float>(count);
    temp.particleCount = (uint32_t)count;
    const ParticleSystemSortMode sortMode = (ParticleSystemSortMode)data.m_SortMode;
    if (combining)
    {
        int offset = 0;
        // Modules run before the sort here, because each system's modules work on its contiguous
        // range and sorting mixes the systems. The sort must therefore carry temp along.
        CombineParticleBuffersRec(offset, combined, temp, system, true, meshMode);
        if (sortMode != kPSSMNone)
            Sort(view, combined, sortMode, &temp, true);
    }
    else
    {
        if (system.GetUVModule().GetEnabled())
        {
            temp.sheetIndex = AllocateTemp<float>(count);
            std::fill(temp.sheetIndex, temp.sheetIndex + count, 0.0f);
        }
        // Here the sort comes first, so the modules fill temp in the sorted order and nothing
        // needs remapping. It reorders the system's own buffer, so a particle index taken before a
        // draw may name another particle afterwards.
        if (sortMode != kPSSMNone)
            Sort(worldView, own, sortMode, nullptr, false);
        ParticleSystem::UpdateModulesNonIncremental(system, own, temp, 0, count);
    }

    // The largest size on screen: m_MaxParticleSize of the view's width at each depth.
    ParticleSystemGeomConstInputData input;
    input.maxOrthoSize = FLT_MAX;
    input.maxPlaneScale = 0.0f;
    RenderManager* manager = GetRenderManagerPtr();
    if (Camera* camera = manager != nullptr ? manager->GetCurrentCameraPtr() : nullptr)
    {
        const float width = camera->CalculateFarPlaneWorldSpaceLength() * data.m_MaxParticleSize;
        if (camera->GetOrthographic())
            input.maxOrthoSize = width;
        else if (camera->GetFar() > 0.0f)
        {
            // For a perspective camera the limit grows with depth. Points in front have negative
            // view z, hence the minus: a width of 100 at far 1000 gives -0.1, which at z = -10
            // allows a size of 1.
            input.maxOrthoSize = 0.0f;
            input.maxPlaneScale = -width / camera->GetFar();
        }
        input.cameraVelocity = view.MultiplyVector3(camera->GetVelocity());
    }
    input.viewMatrix = view;
    input.renderer = &renderer;
    for (int i = 0; i < kMaxParticleMeshes; ++i)
    {
        input.meshIndexBuffer[i] = renderer.m_CachedMeshIndices[i].data();
        input.meshIndexCount[i] = (int)renderer.m_CachedMeshIndices[i].size();
    }
    int tilesX = 1, tilesY = 1;
    // The tile layout comes from the root system and also applies to merged children.
    system.GetNumTiles(tilesX, tilesY);
    SetupParticleGeomTiles(input, tilesX, tilesY);
    input.usesSheetIndex = temp.sheetIndex != nullptr;
    Matrix4x4f viewToWorld;
    InvertMatrix4x4_General3D(view.GetPtr(), viewToWorld.GetPtr());
    SetupParticleGeomSpansAndNormals(input, data.m_RenderMode, data.m_NormalDirection, viewToWorld);

    // Mesh particles take their own path. With vertices given, the quads are written and the
    // caller draws them; otherwise chunks are requested and drawn here.
    if (meshMode)
        DrawParticleMeshes(input, renderer.m_CachedMesh, *particles, temp, channels, particleMatrix,
                           renderer.m_OversizedMeshReported);
    else if (vertices != nullptr)
        DrawParticlesInternal(input, data, worldView, viewToWorld, *particles, temp, vertices, 0, count,
                              data.m_RenderMode);
    else
    {
        DynamicVBO& vbo = device.GetDynamicVBO();
        for (size_t first = 0; first < count;)
        {
            // If the limit were 1000, 2500 particles would go out as 1000, 1000 and 500. Each
            // particle takes four vertices.
            const size_t chunk = std::min<size_t>(count - first, kMaxParticlesPerChunk);
            void* chunkVertices = nullptr;
            if (!vbo.GetChunk(sizeof(ParticleSystemVertex), (uint32_t)(4 * chunk), 0, kPrimitiveQuads,
                              &chunkVertices, nullptr))
            {
                // A buffer that refuses now refuses again: the rest of this frame's particles are dropped.
                if (!renderer.m_ChunkRefusalReported)
                {
                    // The flag is kept on the renderer, so the error is logged once rather than
                    // every frame.
                    renderer.m_ChunkRefusalReported = true;
                    DebugStringToFile("The dynamic vertex buffer refused a chunk of particle quads; the particle "
                                      "system is not drawn this frame.",
                                      0, __FILE__, __LINE__, kError, renderer.GetInstanceID());
                }
                break;
            }
            DrawParticlesInternal(input, data, worldView, viewToWorld, *particles, temp,
                                  static_cast<ParticleSystemVertex*>(chunkVertices), first, chunk, data.m_RenderMode);
            vbo.ReleaseChunk((uint32_t)(4 * chunk), 0);
            DrawViewSpaceChunk(device, vbo, channels, view);
            first += chunk;
        }
    }

    // sheetIndex and combinedStorage may be null, which FreeTemp accepts. The merged buffer's
    // columns point into combinedStorage but do not free it, so it is released here, after the
    // last draw.
    FreeTemp(temp.color);
    FreeTemp(temp.size);
    FreeTemp(temp.sheetIndex);
    FreeTemp(combinedStorage);
}

void ParticleSystemRenderer::RenderMultiple(const RenderMultipleMeshData& data, const ChannelAssigns& channels)
{
    ParticleSystem::SyncJobs();
    size_t runStart = 0;
    size_t runParticles = 0;
    size_t i = 0;
    while (i < data.count)
    {
        const ParticleSystemRenderer* renderer = static_cast<const ParticleSystemRenderer*>(data.instances[i].renderer);
        ParticleSystem* system = renderer != nullptr ? renderer->GetParticleSystem() : nullptr;
        if (system == nullptr)
        {
            // A renderer without a system adds no particles and does not end the run; RenderBatch
            // skips it again.
            ++i;
            continue;
        }
        unsigned int count = 0;
        CalculateTotalParticleCount(count, *system, true);
        // kMaxBatchParticles is one above the chunk limit, so a total equal to the limit still
        // fits. If the limit were 1000, counts of 600, 300 and 200 would draw the first two as 900
        // and start a new run with the 200.
        if (runParticles + count < kMaxBatchParticles)
        {
            runParticles += count;
            ++i;
            continue;
        }
        // i stays where it is, so the instance meets an empty run next time. It then either fits
        // or takes the path below, so the loop moves on.
        if (i > runStart)
        {
            // Draw the run so far and consider this instance again in a new one.
            RenderBatch(data.instances + runStart, i - runStart, runParticles, channels);
            runStart = i;
            runParticles = 0;
            continue;
        }
        // Too many for any batch: it draws itself.
        RenderBatch(data.instances + i, 1, count, channels);
        ++i;
        runStart = i;
        runParticles = 0;
    }
    // The last run has no following instance to trigger its draw. A run without particles is
    // dropped here.
    if (runParticles > 0)
        RenderBatch(data.instances + runStart, data.count - runStart, runParticles, channels);
}

void ParticleSystemRenderer::RenderBatch(const BatchInstanceData* instances, size_t instanceCount,
                                         size_t particleCount, const ChannelAssigns& channels)
{
    GfxDevice& device = GetGfxDevice();
    if (instanceCount > 0)
        if (MaterialPropertyBlock* properties = instances[0].renderer->GetCustomProperties())
            device.SetMaterialProperties(*properties);
    const Matrix4x4f view = device.GetViewMatrix();

    DynamicVBO& vbo = device.GetDynamicVBO();
    ParticleSystemVertex* chunk = nullptr;
    // RenderMultiple passes a count above the limit just for a single instance; chunk then stays
    // null and RenderInternal requests its own chunks.
    if (particleCount <= (size_t)kMaxParticlesPerChunk)
    {
        void* vertices = nullptr;
        if (!vbo.GetChunk(sizeof(ParticleSystemVertex), (uint32_t)(4 * particleCount), 0, kPrimitiveQuads, &vertices,
                          nullptr))
            return;
        chunk = static_cast<ParticleSystemVertex*>(vertices);
    }

    size_t written = 0;
    for (size_t i = 0; i < instanceCount; ++i)
    {
        const ParticleSystemRenderer* renderer = static_cast<const ParticleSystemRenderer*>(instances[i].renderer);
        ParticleSystem* system = renderer != nullptr ? renderer->GetParticleSystem() : nullptr;
        if (system == nullptr)
            continue;
        unsigned int count = 0;
        CalculateTotalParticleCount(count, *system, true);
        // Never past the chunk that was asked for.
        if (count == 0 || (chunk != nullptr && written + count > particleCount))
            continue;
        // Each renderer's range starts behind the previous one: after 600 particles the next
        // starts at vertex 2400.
        RenderInternal(*system, *renderer, channels, chunk != nullptr ? chunk + 4 * written : nullptr, count);
        written += count;
    }

    if (chunk != nullptr)
    {
        // written can be below particleCount when an instance was skipped, so the release goes by
        // written and not by the size requested.
        vbo.ReleaseChunk((uint32_t)(4 * written), 0);
        DrawViewSpaceChunk(device, vbo, channels, view);
        // Two triangles and four vertices per quad: 900 particles count as 1800 and 3600. A single
        // instance is not a batch and is not counted.
        if (instanceCount > 1)
            device.AddBatchingStats((int)(2 * particleCount), (int)(4 * particleCount), (int)instanceCount);
    }
}
