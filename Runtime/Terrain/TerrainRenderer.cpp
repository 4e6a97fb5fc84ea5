/*
 * Chooses which height patches of a quadtree to draw for one terrain and camera, and queues
 * renderers that fill the patches' device buffers when first drawn. Step 1 marks nodes drawn or
 * split by screen error, step 2 splits more where touching patches differ by over one level, and
 * step 3 compares each state with the previous one, gives back unused buffers and queues the
 * renderers. Steps 2 and 3 read the states of adjacent terrains, so each step must finish on all
 * linked terrains before the next starts. Queued renderers point into m_Nodes and are detached
 * before it is rebuilt.
 */
#include "Runtime/Terrain/TerrainRenderer.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Runtime/Allocator/MemoryPool.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshBuffers.h"
#include "Runtime/Graphics/Mesh/MeshUtility.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Terrain/TerrainIndexGenerator.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
const float kTwoPi = 6.28318530717958647692f;

void SetNearFlag(QuadTreeNode& node, bool isNear)
{
    node.flags = isNear ? (node.flags | QuadTreeNode::kNear) : (node.flags & ~(uint32_t)QuadTreeNode::kNear);
}
}

// ----- construction -----------------------------------------------------------------------------------------------

TerrainRenderer::TerrainRenderer(PPtr<TerrainData> terrainData, const Vector3f& position)
    : m_Scale(1.0f, 1.0f, 1.0f), m_Nodes(kMemTerrain), m_Position(position), m_CameraPosition(Vector3f::zero),
      m_TerrainData(terrainData), m_FreeVertexBuffers(kMemTerrain), m_NodeRenderers(kMemTerrain)
{
    // The level count must be known before RebuildNodes, which sizes the tree from it. Without
    // terrain data no nodes are made.
    if (const Heightmap* heightmap = GetHeightmap())
    {
        m_Scale = heightmap->GetScale();
        m_Levels = heightmap->GetLevels();
    }
    BuildPatchMeshStreams();
    RebuildNodes();
}

TerrainRenderer::~TerrainRenderer()
{
    // Queued renderers can outlive this object, so they are cut loose first; after that they draw
    // nothing and their destructors no longer call back here.
    DetachAllNodeRenderers();
    // Every mesh removed, then every free vertex buffer and index buffer deleted.
    UnloadFromGfxDevice();
}

// The PPtr is resolved on each call, and callers must handle null, which means there is no terrain
// data to read.
const Heightmap* TerrainRenderer::GetHeightmap() const
{
    const TerrainData* data = m_TerrainData;
    return data != nullptr ? &data->GetHeightmap() : nullptr;
}

// Lays out one interleaved stream: position at 0, normal at 12 and a UV pair at 24, so 12 + 12 + 8
// = 32 bytes. Both texture coordinate channels read the same bytes at 24, which is why only one UV
// set is filled in per vertex.
void TerrainRenderer::BuildPatchMeshStreams()
{
    for (ChannelInfo& channel : m_VertexChannels)
        channel = ChannelInfo();
    auto set = [&](int channel, int offset) {
        ChannelInfo& info = m_VertexChannels[channel];
        info.stream = 0;
        info.offset = (uint8_t)offset;
        info.format = kVertexChannelsDefault.channels[channel].format;
        info.dimension = kVertexChannelsDefault.channels[channel].dimension;
    };
    set(kShaderChannelVertex, 0);
    set(kShaderChannelNormal, 12);
    set(kShaderChannelTexCoord0, 24);
    set(kShaderChannelTexCoord1, 24);
    m_VertexStride = 32;
    // The cached format belongs to the old layout, so it is dropped and looked up again on demand.
    m_VertexFormat = nullptr;
}

void TerrainRenderer::RebuildNodes()
{
    // Renderers hold pointers to elements of m_Nodes, which the clear and resize below would leave
    // dangling.
    DetachAllNodeRenderers();
    m_Nodes.clear();
    const Heightmap* heightmap = GetHeightmap();
    // An emptied heightmap has no patches: nothing is drawn.
    if (heightmap == nullptr || heightmap->GetHeights().empty())
        return;
    // The root patch is taken to have the highest index, so its index plus one is the array size.
    // With m_Levels 2 the loops fill 16 + 4 + 1 = 21 nodes.
    const int rootIndex = heightmap->GetPatchIndex(0, 0, m_Levels);
    if (rootIndex < 0)
        return;
    m_Nodes.resize_initialized((size_t)rootIndex + 1, QuadTreeNode());
    for (int level = 0; level <= m_Levels; ++level)
    {
        // Level 0 is the finest, and each level up halves the patches per side. With m_Levels 3,
        // level 1 has 1 << 2 = 4 per side and level 3 has one.
        const int patches = 1 << (m_Levels - level);
        for (int y = 0; y < patches; ++y)
            for (int x = 0; x < patches; ++x)
            {
                QuadTreeNode& node = m_Nodes[(size_t)heightmap->GetPatchIndex(x, y, level)];
                node.x = x;
                node.y = y;
                node.level = level;
                node.maxError = heightmap->GetMaximumHeightError(x, y, level);
                const AABB bounds = heightmap->GetBounds(x, y, level);
                node.worldBounds = AABB(bounds.GetCenter() + m_Position, bounds.GetExtent());
            }
    }
}

// The links are one-way and not owned. The adjacent terrain needs its own call to point back, and
// a link must be replaced before the renderer it points to is destroyed.
void TerrainRenderer::SetNeighbors(TerrainRenderer* left, TerrainRenderer* top, TerrainRenderer* right,
                                   TerrainRenderer* bottom)
{
    m_Neighbors[kNeighborTop] = top;
    m_Neighbors[kNeighborRight] = right;
    m_Neighbors[kNeighborBottom] = bottom;
    m_Neighbors[kNeighborLeft] = left;
}

// ----- lookups ----------------------------------------------------------------------------------------------------

QuadTreeNode* TerrainRenderer::GetNode(int x, int y, int level)
{
    // Coordinates one step outside the grid are answered by the adjacent terrain, at the edge
    // touching this one. With n = 4, (-1, 2) becomes (3, 2) on the left terrain, or null if none
    // is linked. The mapping uses this terrain's n, so it relies on both having the same number of
    // patches per side at a level.
    if (level < 0 || level > m_Levels || m_Nodes.empty())
        return nullptr;
    const int n = 1 << (m_Levels - level);
    if (x >= 0 && x < n && y >= 0 && y < n)
    {
        const Heightmap* heightmap = GetHeightmap();
        const int index = heightmap != nullptr ? heightmap->GetPatchIndex(x, y, level) : -1;
        return index >= 0 && (size_t)index < m_Nodes.size() ? &m_Nodes[(size_t)index] : nullptr;
    }
    if (x == -1 && m_Neighbors[kNeighborLeft] != nullptr)
        return m_Neighbors[kNeighborLeft]->GetNode(n - 1, y, level);
    if (x == n && m_Neighbors[kNeighborRight] != nullptr)
        return m_Neighbors[kNeighborRight]->GetNode(0, y, level);
    if (y == n && m_Neighbors[kNeighborTop] != nullptr)
        return m_Neighbors[kNeighborTop]->GetNode(x, 0, level);
    if (y == -1 && m_Neighbors[kNeighborBottom] != nullptr)
        return m_Neighbors[kNeighborBottom]->GetNode(x, n - 1, level);
    return nullptr;
}

// Does the lookup of GetNode and also reports the owning renderer, because a node must be split
// through its owner. Only one coordinate may be out of range: a diagonal step would be credited to
// the first terrain crossed.
QuadTreeNode* TerrainRenderer::GetNodeAndRenderer(int x, int y, int level, TerrainRenderer*& renderer)
{
    renderer = nullptr;
    if (level < 0 || level > m_Levels)
        return nullptr;
    const int n = 1 << (m_Levels - level);
    QuadTreeNode* node = nullptr;
    TerrainRenderer* owner = nullptr;
    if (x >= 0 && x < n && y >= 0 && y < n)
    {
        owner = this;
        node = GetNode(x, y, level);
    }
    else if (x == -1 && m_Neighbors[kNeighborLeft] != nullptr)
    {
        owner = m_Neighbors[kNeighborLeft];
        node = owner->GetNode(n - 1, y, level);
    }
    else if (x == n && m_Neighbors[kNeighborRight] != nullptr)
    {
        owner = m_Neighbors[kNeighborRight];
        node = owner->GetNode(0, y, level);
    }
    else if (y == n && m_Neighbors[kNeighborTop] != nullptr)
    {
        owner = m_Neighbors[kNeighborTop];
        node = owner->GetNode(x, 0, level);
    }
    else if (y == -1 && m_Neighbors[kNeighborBottom] != nullptr)
    {
        owner = m_Neighbors[kNeighborBottom];
        node = owner->GetNode(x, n - 1, level);
    }
    // The owner is reported only with a node, so callers need to test just the node before using
    // either.
    if (node != nullptr)
        renderer = owner;
    return node;
}

// Bit 0 of the index picks the x half and bit 1 the y half: child 3 of patch (2, 1) is (5, 3), one
// level finer. Below level 0 the lookup gives null, which ends the loops over children at the
// leaves.
QuadTreeNode* TerrainRenderer::FindChild(const QuadTreeNode& node, int index)
{
    return GetNode(2 * node.x + (index & 1), 2 * node.y + (index >> 1), node.level - 1);
}

namespace
{
// Directions run left, right, +y, -y, and a direction's place in this order is also its bit in the
// edge mask. m_Neighbors is indexed by its own constants instead.
const int kNeighborDx[4] = {-1, 1, 0, 0};
const int kNeighborDy[4] = {0, 0, 1, -1};
}

QuadTreeNode* TerrainRenderer::FindNeighbor(const QuadTreeNode& node, int direction)
{
    return GetNode(node.x + kNeighborDx[direction], node.y + kNeighborDy[direction], node.level);
}

QuadTreeNode* TerrainRenderer::FindNeighborAndRenderer(const QuadTreeNode& node, int direction,
                                                       TerrainRenderer*& renderer)
{
    return GetNodeAndRenderer(node.x + kNeighborDx[direction], node.y + kNeighborDy[direction], node.level,
                              renderer);
}

// A bit is set where the neighbour is drawn, split or absent, and clear where it is not drawn,
// which means a coarser patch covers that side. With a coarser patch on the left only, the mask is
// 2 + 4 + 8 = 14.
int TerrainRenderer::CalculateEdgeMask(const QuadTreeNode& node)
{
    int mask = 0;
    for (int direction = 0; direction < 4; ++direction)
    {
        const QuadTreeNode* neighbor = FindNeighbor(node, direction);
        if (neighbor == nullptr || neighbor->state != QuadTreeNode::kNotDrawn)
            mask |= 1 << direction;
    }
    return mask;
}

// ----- level of detail --------------------------------------------------------------------------------------------

bool TerrainRenderer::IsNear(const QuadTreeNode& node) const
{
    return CalculateSqrDistance(m_CameraPosition, node.worldBounds) < m_BaseMapDistanceSqr;
}

void TerrainRenderer::RenderStep1(Camera* camera, int maxLod, float pixelError, float baseMapDistance)
{
    // Clamped to 0..m_Levels so that the descent from the root is sure to meet it. With m_Levels
    // 5, a maxLod of 9 becomes 5 and the root alone is drawn.
    m_FinestLevel = maxLod < 0 ? 0 : (maxLod < m_Levels ? maxLod : m_Levels);
    if (camera == nullptr)
        return;
    // Half the field of view, turned from degrees into radians: 90 degrees gives t = 1.
    const float t = std::tan(camera->GetFov() * 0.5f / 360.0f * kTwoPi);
    const float h = camera->GetCameraRect(true).height;
    const float nearPlane = camera->GetNear();
    // For a positive near plane this equals h / (2 * pixelError * t), the distance at which one
    // unit of height error covers pixelError pixels. With t = 1, h = 1000 and pixelError 5 it is
    // 100, so a patch with maxError 2 is split when nearer than 200 units.
    m_ErrorFactor = nearPlane / std::fabs(nearPlane * t) / (2.0f * pixelError / h);
    m_CameraPosition = camera->GetPosition();
    m_BaseMapDistanceSqr = baseMapDistance * baseMapDistance;
    if (QuadTreeNode* root = GetRootNode())
        RecursiveCalculateLod(*root);
}

void TerrainRenderer::RecursiveCalculateLod(QuadTreeNode& node)
{
    const float d2 = CalculateSqrDistance(m_CameraPosition, node.worldBounds);
    const float e = node.maxError * m_ErrorFactor;
    // Both sides are squared to avoid a square root. An infinite maxError cannot pass the distance
    // test, so such a patch is split down to the finest level.
    if (d2 > e * e || node.level == m_FinestLevel)
    {
        node.state = QuadTreeNode::kDrawn;
        SetNearFlag(node, d2 < m_BaseMapDistanceSqr);
        // Nodes below may still be marked from the previous camera, and neighbours would take
        // those marks for real detail when checking transitions and edge masks.
        MarkChildVisibilityRecurse(node);
        return;
    }
    node.state = QuadTreeNode::kSplit;
    for (int i = 0; i < 4; ++i)
        if (QuadTreeNode* child = FindChild(node, i))
            RecursiveCalculateLod(*child);
}

// Stops at a child already not drawn, relying on the rule that nothing beneath such a node is
// drawn. previousState is left alone because step 3 needs it to find the meshes to give back.
void TerrainRenderer::MarkChildVisibilityRecurse(QuadTreeNode& node)
{
    if (node.level <= 0)
        return;
    for (int i = 0; i < 4; ++i)
    {
        QuadTreeNode* child = FindChild(node, i);
        if (child != nullptr && child->state != QuadTreeNode::kNotDrawn)
        {
            child->state = QuadTreeNode::kNotDrawn;
            MarkChildVisibilityRecurse(*child);
        }
    }
}

// ----- transitions ------------------------------------------------------------------------------------------------

void TerrainRenderer::RenderStep2()
{
    if (QuadTreeNode* root = GetRootNode())
        EnforceLodTransitions(*root);
}

void TerrainRenderer::EnforceLodTransitions(QuadTreeNode& node)
{
    if (node.state == QuadTreeNode::kNotDrawn)
        return;
    if (node.state == QuadTreeNode::kSplit)
    {
        for (int i = 0; i < 4; ++i)
            if (QuadTreeNode* child = FindChild(node, i))
                EnforceLodTransitions(*child);
        return;
    }
    // A neighbour that is not drawn lies under a coarser patch. If its parent is drawn the gap is
    // one level, which the edge masks handle; otherwise the parent is forced to be drawn. A level
    // 0 patch beside a level 2 patch thus turns the latter into four level 1 patches.
    for (int direction = 0; direction < 4; ++direction)
    {
        TerrainRenderer* owner = nullptr;
        QuadTreeNode* neighbor = FindNeighborAndRenderer(node, direction, owner);
        // The null test comes first because owner is null without a neighbour. A root has no
        // parent to split.
        if (neighbor == nullptr || neighbor->state != QuadTreeNode::kNotDrawn || neighbor->level >= owner->m_Levels)
            continue;
        QuadTreeNode* parent = owner->GetNode(neighbor->x / 2, neighbor->y / 2, neighbor->level + 1);
        if (parent != nullptr && parent->state == QuadTreeNode::kNotDrawn)
            owner->ForceSplitParent(*parent);
    }
}

// Makes the given node drawn by splitting its parent, after first splitting ancestors from the top
// down if the parent is not drawn either. Reaching a level 1 node under a drawn level 3 patch
// takes two splits, 3 to 2 and 2 to 1.
void TerrainRenderer::ForceSplitParent(QuadTreeNode& node)
{
    if (node.level >= m_Levels)
        return;
    QuadTreeNode* parent = GetNode(node.x / 2, node.y / 2, node.level + 1);
    if (parent == nullptr)
        return;
    if (parent->state == QuadTreeNode::kNotDrawn)
        ForceSplitParent(*parent);
    // A parent that is already split is left alone, since its children may be split further and
    // would be reset below.
    if (parent->state != QuadTreeNode::kDrawn)
        return;
    QuadTreeNode* children[4];
    for (int i = 0; i < 4; ++i)
    {
        children[i] = FindChild(*parent, i);
        if (children[i] == nullptr)
            continue;
        children[i]->state = QuadTreeNode::kDrawn;
        // Step 1 set this flag only on the patches it chose, so patches drawn by a forced split
        // get theirs here.
        SetNearFlag(*children[i], IsNear(*children[i]));
        MarkChildVisibilityRecurse(*children[i]);
    }
    // The children are finer than their parent was and may now be two levels from patches outside
    // it, so checking them spreads the splitting outward, into adjacent terrains if needed.
    for (QuadTreeNode* child : children)
        if (child != nullptr)
            EnforceLodTransitions(*child);
    parent->state = QuadTreeNode::kSplit;
}

// ----- meshes and drawing -----------------------------------------------------------------------------------------

void TerrainRenderer::RenderStep3(Camera* camera, int layer, bool castShadows, ReflectionProbeUsage probeUsage,
                                  Transform* probeAnchor, Korva::Material* const* splatMaterials,
                                  int splatMaterialCount, Korva::Material* baseMapMaterial)
{
    m_Camera = camera;
    m_Layer = layer;
    m_CastShadows = castShadows;
    m_ReflectionProbeUsage = probeUsage;
    m_ProbeAnchor = probeAnchor;
    m_SplatMaterials = splatMaterials;
    m_SplatMaterialCount = splatMaterials != nullptr && splatMaterialCount > 0 ? splatMaterialCount : 0;
    m_BaseMapMaterial = baseMapMaterial;
    if (QuadTreeNode* root = GetRootNode())
        RecursiveRenderMeshes(*root);
    // The caller's array is only read during this step.
    m_SplatMaterials = nullptr;
    m_SplatMaterialCount = 0;
}

void TerrainRenderer::RecursiveRenderMeshes(QuadTreeNode& node)
{
    // previousState is what the last step 3 left, so buffers are given back only on a change. A
    // patch that stays drawn keeps its vertex buffer from one call to the next.
    const int previous = node.previousState;
    switch (node.state)
    {
        case QuadTreeNode::kDrawn:
        {
            // While maxError is infinite the patch counts as changed in each step 3, so its bounds
            // and vertices are refreshed although it was already drawn.
            const bool boundsChanged = previous != QuadTreeNode::kDrawn || std::isinf(node.maxError);
            BuildRenderer(node, boundsChanged, CalculateEdgeMask(node));
            RenderNode(node);
            if (previous == QuadTreeNode::kSplit)
                for (int i = 0; i < 4; ++i)
                    if (QuadTreeNode* child = FindChild(node, i))
                        RecursiveRemoveMeshes(*child);
            break;
        }
        case QuadTreeNode::kSplit:
            if (previous == QuadTreeNode::kDrawn)
                RemoveMesh(node);
            for (int i = 0; i < 4; ++i)
                if (QuadTreeNode* child = FindChild(node, i))
                    RecursiveRenderMeshes(*child);
            break;
        default:
            if (previous == QuadTreeNode::kDrawn)
                RemoveMesh(node);
            else if (previous == QuadTreeNode::kSplit)
                for (int i = 0; i < 4; ++i)
                    if (QuadTreeNode* child = FindChild(node, i))
                        RecursiveRemoveMeshes(*child);
            break;
    }
    node.previousState = node.state;
}

// Walks down by previousState because the current states have already been overwritten by steps 1
// and 2 and no longer show which nodes hold meshes.
void TerrainRenderer::RecursiveRemoveMeshes(QuadTreeNode& node)
{
    if (node.previousState == QuadTreeNode::kSplit)
    {
        for (int i = 0; i < 4; ++i)
            if (QuadTreeNode* child = FindChild(node, i))
                RecursiveRemoveMeshes(*child);
    }
    else if (node.previousState == QuadTreeNode::kDrawn)
        RemoveMesh(node);
    node.previousState = QuadTreeNode::kNotDrawn;
}

void TerrainRenderer::RemoveMesh(QuadTreeNode& node)
{
    if (node.vertexStream.buffer != nullptr)
    {
        // The vertex buffer goes back for reuse. The index buffer is shared by patches with the
        // same edge mask and owned by m_IndexBuffers, so only the pointer is dropped.
        ReclaimPatchVertexBuffer(node.vertexStream.buffer);
        node.indexBuffer = nullptr;
        node.vertexStream = VertexStreamSource();
    }
    // Pending requests can be dropped, since a null buffer is enough to make the next draw fetch
    // one.
    node.flags &= ~(uint32_t)(QuadTreeNode::kRefillVertices | QuadTreeNode::kLookUpIndices);
}

void TerrainRenderer::BuildRenderer(QuadTreeNode& node, bool boundsChanged, int edgeMask)
{
    // Only flags are raised here; the buffers are filled in RenderWithSecondaryMesh, so a patch
    // that is never rendered costs no vertex work.
    if (boundsChanged)
    {
        if (const Heightmap* heightmap = GetHeightmap())
            node.localBounds = heightmap->GetBounds(node.x, node.y, node.level);
        node.flags |= QuadTreeNode::kRefillVertices;
    }
    if (edgeMask != node.edgeMask)
    {
        node.edgeMask = edgeMask;
        node.flags |= QuadTreeNode::kLookUpIndices;
    }
}

void TerrainRenderer::RenderNode(QuadTreeNode& node)
{
    Matrix4x4f matrix;
    matrix.SetTranslate(m_Position);
    // A near patch is queued once per splat material, so three materials give three renderers
    // sharing the node's buffers, and zero materials draw nothing. A far patch is queued once with
    // the base map material.
    if ((node.flags & QuadTreeNode::kNear) != 0)
    {
        for (int i = 0; i < m_SplatMaterialCount; ++i)
            CreateQuadTreeNodeRenderer(node, matrix, m_SplatMaterials[i]);
    }
    else
        CreateQuadTreeNodeRenderer(node, matrix, m_BaseMapMaterial);
}

void TerrainRenderer::CreateQuadTreeNodeRenderer(QuadTreeNode& node, const Matrix4x4f& matrix,
                                                 Korva::Material* material)
{
    QuadTreeNodeRenderer* renderer = QuadTreeNodeRenderer::Create();
    if (renderer == nullptr)
        return;
    renderer->Initialize(matrix, node.localBounds, PPtr<Korva::Material>(material), m_Layer, m_CastShadows ? 2 : 0,
                         true);
    renderer->Setup(this, &node, m_ReflectionProbeUsage, m_ProbeAnchor);
    for (int type = 0; type < 2; ++type)
        renderer->SetLightmapParams(m_LightmapIndex[type], m_LightmapST[type], type);
    AddIntermediateRenderer(renderer, m_Camera);
}

// The list does not own the renderers; it exists so they can be detached. The stored index lets
// one be removed without a search.
void TerrainRenderer::AttachNodeRenderer(QuadTreeNodeRenderer* renderer)
{
    renderer->m_QueuedIndex = m_NodeRenderers.size();
    m_NodeRenderers.push_back(renderer);
}

void TerrainRenderer::DetachNodeRenderer(QuadTreeNodeRenderer* renderer)
{
    const size_t index = renderer->m_QueuedIndex;
    // The slot must really hold this renderer, otherwise a stale index would remove another one.
    if (index >= m_NodeRenderers.size() || m_NodeRenderers[index] != renderer)
        return;
    // The last entry fills the gap. Removing index 1 of 5 moves entry 4 into slot 1, updates its
    // index and shrinks the list to 4. If the renderer is itself the last, it is copied onto
    // itself and then cut off.
    QuadTreeNodeRenderer* last = m_NodeRenderers.back();
    m_NodeRenderers[index] = last;
    last->m_QueuedIndex = index;
    // Keeps the capacity: the next cull queues as many again.
    m_NodeRenderers.resize_uninitialized(m_NodeRenderers.size() - 1);
    renderer->m_TerrainRenderer = nullptr;
    renderer->m_Node = nullptr;
}

// Renderers are unlinked, not deleted; those drawn later return early because their pointers are
// null.
void TerrainRenderer::DetachAllNodeRenderers()
{
    for (QuadTreeNodeRenderer* renderer : m_NodeRenderers)
    {
        renderer->m_TerrainRenderer = nullptr;
        renderer->m_Node = nullptr;
    }
    m_NodeRenderers.resize_uninitialized(0);
}

// ----- device buffers ---------------------------------------------------------------------------------------------

VertexBuffer* TerrainRenderer::GetPatchVertexStream(int x, int y, int level, uint32_t& stride, uint32_t& vertexCount)
{
    GfxDevice& device = GetGfxDevice();
    VertexBuffer* buffer = nullptr;
    // Taken from the front while returned buffers go to the back, so the buffer given back most
    // recently is reused last.
    if (!m_FreeVertexBuffers.empty())
    {
        buffer = m_FreeVertexBuffers[0];
        m_FreeVertexBuffers.erase(m_FreeVertexBuffers.begin());
    }
    else
        buffer = device.CreateVertexBuffer();

    const size_t size = (size_t)kPatchVertexCount * (size_t)m_VertexStride;
    uint8_t* data = static_cast<uint8_t*>(KORVA_MALLOC_ALIGNED(kMemTempAlloc, size, 32));
    // With no heightmap to fill them, the vertices are uploaded as zeros rather than as leftover
    // memory.
    std::memset(data, 0, size);
    if (const Heightmap* heightmap = GetHeightmap())
        heightmap->FillPatchVertices(
            StrideIterator<Vector3f>(data + m_VertexChannels[kShaderChannelVertex].offset, m_VertexStride),
            StrideIterator<Vector3f>(data + m_VertexChannels[kShaderChannelNormal].offset, m_VertexStride),
            StrideIterator<Vector2f>(data + m_VertexChannels[kShaderChannelTexCoord0].offset, m_VertexStride), x, y,
            level, this);
    if (buffer != nullptr)
        device.UpdateVertexBuffer(buffer, kGfxBufferModeDynamic, (GfxBufferLabel)0, size, data, 0);
    KORVA_FREE(kMemTempAlloc, data);
    stride = (uint32_t)m_VertexStride;
    vertexCount = kPatchVertexCount;
    return buffer;
}

IndexBuffer* TerrainRenderer::GetPatchIndexBuffer(int edgeMask, uint32_t& indexCount)
{
    // There is one slot for each of the 16 edge masks, built on first use and shared by this
    // terrain's patches until UnloadFromGfxDevice. If creation fails the slot stays empty and the
    // next call tries again.
    PatchIndexBuffer& slot = m_IndexBuffers[edgeMask & 15];
    if (slot.buffer == nullptr)
    {
        uint32_t stripCount = 0;
        const uint16_t* strip = TerrainIndexGenerator::GetOptimizedIndexStrip((uint32_t)edgeMask, stripCount);
        dynamic_array<uint16_t> list(kMemTempAlloc);
        // Patches are drawn as a triangle list, so the strip is expanded: 6 strip indices give at
        // most 4 triangles, or 12 indices.
        if (strip != nullptr)
            Destripify(strip, (int)stripCount, list);
        GfxDevice& device = GetGfxDevice();
        slot.buffer = device.CreateIndexBuffer();
        const size_t bytes = list.size() * sizeof(uint16_t);
        if (slot.buffer != nullptr)
            device.UpdateIndexBuffer(slot.buffer, kGfxBufferModeImmutable, (GfxBufferLabel)0, bytes, list.data(), 0);
        slot.indexCount = (uint32_t)(bytes / 2);
    }
    indexCount = slot.indexCount;
    return slot.buffer;
}

// A buffer must be given back once only and the node's pointer replaced or cleared, or two patches
// would end up sharing it.
void TerrainRenderer::ReclaimPatchVertexBuffer(VertexBuffer* buffer)
{
    if (buffer != nullptr)
        m_FreeVertexBuffers.push_back(buffer);
}

MeshVertexFormat* TerrainRenderer::GetPatchMeshVertexFormat()
{
    if (m_VertexFormat == nullptr)
    {
        VertexChannelsInfo channels;
        std::memcpy(channels.channels, m_VertexChannels, sizeof(channels.channels));
        m_VertexFormat = GetMeshVertexFormatManager().GetMeshVertexFormat(channels);
    }
    return m_VertexFormat;
}

// ----- reloading --------------------------------------------------------------------------------------------------

void TerrainRenderer::CleanupMeshes()
{
    for (QuadTreeNode& node : m_Nodes)
    {
        // Both states are tested because after step 1 a node may no longer be drawn while
        // previousState shows that it still holds a buffer.
        if (node.state == QuadTreeNode::kDrawn || node.previousState == QuadTreeNode::kDrawn)
            RemoveMesh(node);
        node.state = QuadTreeNode::kNotDrawn;
        node.previousState = QuadTreeNode::kNotDrawn;
    }
}

void TerrainRenderer::ReloadAll()
{
    // Buffers must be collected while the old nodes exist, as RebuildNodes discards them. They fit
    // any patch at any level, so the new tree reuses them.
    CleanupMeshes();
    if (const Heightmap* heightmap = GetHeightmap())
    {
        m_Scale = heightmap->GetScale();
        m_Levels = heightmap->GetLevels();
    }
    RebuildNodes();
}

void TerrainRenderer::ReloadPrecomputedError()
{
    const Heightmap* heightmap = GetHeightmap();
    for (QuadTreeNode& node : m_Nodes)
    {
        if (heightmap != nullptr)
            node.maxError = heightmap->GetMaximumHeightError(node.x, node.y, node.level);
        // Vertices are refilled at the next draw, while the new errors first affect the choice of
        // patches at the next step 1.
        node.flags |= QuadTreeNode::kRefillVertices;
    }
}

void TerrainRenderer::UnloadFromGfxDevice()
{
    for (QuadTreeNode& node : m_Nodes)
    {
        // RemoveMesh moves the nodes' vertex buffers to the free list, so the single loop below
        // deletes them all. The flags are raised afterwards because RemoveMesh clears them.
        RemoveMesh(node);
        node.flags |= QuadTreeNode::kRefillVertices | QuadTreeNode::kLookUpIndices;
    }
    // The device may already be gone at shutdown; the pointers are then just forgotten.
    GfxDevice* device = GetUncheckedGfxDevice();
    for (VertexBuffer* buffer : m_FreeVertexBuffers)
        if (device != nullptr)
            device->DeleteVertexBuffer(buffer);
    m_FreeVertexBuffers.clear();
    for (PatchIndexBuffer& slot : m_IndexBuffers)
    {
        if (slot.buffer != nullptr && device != nullptr)
            device->DeleteIndexBuffer(slot.buffer);
        slot = PatchIndexBuffer();
    }
    m_VertexFormat = nullptr;
}

// ----- node renderers ---------------------------------------------------------------------------------------------

MemoryPool* QuadTreeNodeRenderer::s_PoolAllocator = nullptr;
int QuadTreeNodeRenderer::s_LiveCount = 0;

void QuadTreeNodeRenderer::StaticInitialize()
{
    // The test makes repeated calls harmless, so an existing pool with live renderers is not
    // replaced.
    if (s_PoolAllocator == nullptr)
        s_PoolAllocator = new MemoryPool(true, "QuadTreeNodeRenderer", (int)sizeof(QuadTreeNodeRenderer), s_PoolSize,
                                         kMemTerrain, 16);
}

// Renderers should be deleted before this runs: their memory comes from the pool, and operator
// delete does nothing once the pool is null.
void QuadTreeNodeRenderer::StaticDestroy()
{
    delete s_PoolAllocator;
    s_PoolAllocator = nullptr;
    s_LiveCount = 0;
}

namespace
{
RegisterRuntimeInitializeAndCleanup s_QuadTreeNodeRendererPool(QuadTreeNodeRenderer::StaticInitialize,
                                                               QuadTreeNodeRenderer::StaticDestroy);
}

QuadTreeNodeRenderer* QuadTreeNodeRenderer::Create()
{
    // Before StaticInitialize or after StaticDestroy there is no pool, and the caller skips the
    // patch on null.
    if (s_PoolAllocator == nullptr)
        return nullptr;
    void* block = s_PoolAllocator->Allocate();
    if (block == nullptr)
        return nullptr;
    ++s_LiveCount;
    return new (block) QuadTreeNodeRenderer();
}

// Pairs with the placement new in Create: an ordinary delete of a renderer ends here and returns
// its block to the pool.
void QuadTreeNodeRenderer::operator delete(void* block)
{
    if (block == nullptr || s_PoolAllocator == nullptr)
        return;
    s_PoolAllocator->Deallocate(block);
    --s_LiveCount;
}

// Leaves the terrain's list, which would otherwise keep a pointer to freed memory.
QuadTreeNodeRenderer::~QuadTreeNodeRenderer()
{
    if (m_TerrainRenderer != nullptr)
        m_TerrainRenderer->DetachNodeRenderer(this);
}

void QuadTreeNodeRenderer::Setup(TerrainRenderer* terrainRenderer, QuadTreeNode* node,
                                 ReflectionProbeUsage probeUsage, Transform* probeAnchor)
{
    // Detaching clears both m_TerrainRenderer and m_Node, so it has to come before the new values
    // are stored.
    if (m_TerrainRenderer != nullptr)
        m_TerrainRenderer->DetachNodeRenderer(this);
    m_TerrainRenderer = terrainRenderer;
    m_Node = node;
    if (terrainRenderer != nullptr)
        terrainRenderer->AttachNodeRenderer(this);
    m_ReflectionProbeUsage = probeUsage;
    m_ProbeAnchor = PPtr<Transform>(probeAnchor);
}

void QuadTreeNodeRenderer::SetLightmapParams(uint16_t lightmapIndex, const Vector4f& lightmapST, int lightmapType)
{
    // A type outside the arrays is ignored rather than written past their end.
    if (lightmapType < 0 || lightmapType >= kLightmapTypeCount)
        return;
    m_LightmapIndex[lightmapType] = lightmapIndex;
    m_LightmapST[lightmapType] = lightmapST;
}

// The index is unused because a patch has a single draw range.
void QuadTreeNodeRenderer::Render(int, const ChannelAssigns& channels)
{
    RenderWithSecondaryMesh(channels, nullptr);
}

void QuadTreeNodeRenderer::RenderWithSecondaryMesh(const ChannelAssigns& channels, Mesh* secondaryMesh)
{
    // Set to null when the terrain renderer is destroyed or its nodes are rebuilt after queueing;
    // the patch is then skipped.
    if (m_TerrainRenderer == nullptr || m_Node == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    if (m_CustomProperties != nullptr && !m_CustomProperties->IsEmpty())
        device.SetMaterialProperties(*m_CustomProperties);

    QuadTreeNode& node = *m_Node;
    // The first renderer of a patch to draw fills the shared node and later ones reuse it. Drawing
    // therefore changes the node and the terrain's buffer lists, so renderers of one terrain must
    // not draw at the same time.
    if ((node.flags & QuadTreeNode::kRefillVertices) != 0 || node.vertexStream.buffer == nullptr)
    {
        // Returned before a new one is requested, so with an otherwise empty free list the same
        // buffer comes straight back and is refilled.
        if (node.vertexStream.buffer != nullptr)
            m_TerrainRenderer->ReclaimPatchVertexBuffer(node.vertexStream.buffer);
        uint32_t stride = 0, vertexCount = 0;
        node.vertexStream.buffer = m_TerrainRenderer->GetPatchVertexStream(node.x, node.y, node.level, stride,
                                                                           vertexCount);
        node.vertexStream.stride = stride;
        node.drawRange.vertexCount = vertexCount;
        node.drawRange.firstVertex = 0;
        node.flags &= ~(uint32_t)QuadTreeNode::kRefillVertices;
    }
    // Kept apart from the vertex refill: when only a neighbour's level changes, another shared
    // index buffer is picked and the vertices stay.
    if ((node.flags & QuadTreeNode::kLookUpIndices) != 0 || node.indexBuffer == nullptr)
    {
        uint32_t indexCount = 0;
        node.indexBuffer = m_TerrainRenderer->GetPatchIndexBuffer(node.edgeMask, indexCount);
        node.drawRange.indexCount = indexCount;
        node.drawRange.topology = kPrimitiveTriangles;
        node.drawRange.firstIndexByte = 0;
        node.flags &= ~(uint32_t)QuadTreeNode::kLookUpIndices;
    }
    if (node.vertexStream.buffer == nullptr || node.indexBuffer == nullptr)
        return;

    MeshVertexFormat* format = m_TerrainRenderer->GetPatchMeshVertexFormat();
    const uint32_t required = channels.GetSourceMap();
    uint32_t available = (uint32_t)TerrainRenderer::kPatchChannelMask;
    MeshBuffers buffers;
    buffers.indexBuffer = node.indexBuffer;
    buffers.vertexStreams[0] = node.vertexStream;
    buffers.streamCount = 1;
    const MeshVertexFormat* secondFormat = nullptr;
    // The secondary mesh's channels count as available only if its buffers could be fetched;
    // otherwise the patch is drawn from its own stream alone.
    if (secondaryMesh != nullptr && secondaryMesh->GetMeshBuffers(buffers, required, nullptr, true))
    {
        available |= secondaryMesh->GetAvailableChannels();
        secondFormat = secondaryMesh->GetMeshVertexFormat();
    }
    // Runs after the secondary mesh so that default streams stand in only for required channels
    // that neither source provides.
    AddDefaultStreamsToMeshBuffers(buffers, node.drawRange, required, available);
    buffers.vertexDecl = format != nullptr ? format->GetVertexDeclaration(required, secondFormat) : nullptr;
    device.DrawBuffers(buffers.indexBuffer, buffers.vertexStreams, buffers.streamCount, &node.drawRange, 1,
                       buffers.vertexDecl, channels);
}
