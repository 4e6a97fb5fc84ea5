/*
 * Splits a list of mesh instances into consecutive runs that can share a draw call.
 * RenderMultipleMeshes grows a run from its first usable instance: members of one static batch go
 * to RenderStaticBatchDrawRanges as ranges over shared buffers, compatible meshes within the
 * dynamic limits go to DrawDynamicBatch, which passes them to the device one by one with their
 * transforms, and the rest go to DrawOneByOne. List order is kept, so just neighbours are merged.
 * The totals counted while grouping size the dynamic batch, so both places must agree on what
 * belongs to a run.
 */
#include "Runtime/GfxDevice/BatchRendering.h"

#include <algorithm>
#include <bit>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshBuffers.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/Mesh/TransformVertex.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
const uint32_t kCopiedChannelsMask = 0x7C; // COLOR, TEXCOORD .. TEXCOORD3

// The instance's mesh and buffers; false (nothing usable) without a mesh, without sub-meshes or without buffers.
struct InstanceMesh
{
    Mesh* mesh = nullptr;
    int staticBatchIndex = 0;
    int instanceID = 0;
    Mesh* additionalStreams = nullptr;
    MeshBuffers buffers;
    uint32_t subMesh = 0;
};

// The buffers are fetched without the additional streams; those are merely reported, and the
// dynamic path turns such instances away.
bool GetInstanceMesh(const BatchInstanceData& instance, uint32_t sourceMap, InstanceMesh& out)
{
    GetMeshFromRenderer(*instance.renderer, out.mesh, out.staticBatchIndex, out.instanceID, out.additionalStreams);
    // A mesh without sub-meshes has nothing to clamp the index to: it is skipped like one without buffers.
    if (out.mesh == nullptr || out.mesh->GetSubMeshCount() == 0)
        return false;
    if (!out.mesh->GetMeshBuffers(out.buffers, sourceMap))
        return false;
    const int last = (int)out.mesh->GetSubMeshCount() - 1;
    // With 2 sub-meshes an index of 5 becomes 1 and -1 becomes 0.
    out.subMesh = (uint32_t)std::clamp(instance.subsetIndex, 0, last);
    return true;
}

// Mirroring turns the winding of triangles over, so these instances stay out of dynamic batches.
bool IsMirrored(const BatchInstanceData& instance)
{
    return (instance.xformType & kOddNegativeScaleTransform) != 0;
}

// DrawDynamicBatch takes its vertex layout from the first mesh alone, so the channels in the mask
// must agree in format and dimension across the run. Other channels are not compared.
bool SameCopiedChannelFormats(const Mesh& a, const Mesh& b, uint32_t mask)
{
    for (int channel = kShaderChannelColor; channel <= kShaderChannelTexCoord3; ++channel)
    {
        if ((mask & (1u << channel)) == 0)
            continue;
        const ChannelInfo& x = a.GetVertexData().GetChannel(channel);
        const ChannelInfo& y = b.GetVertexData().GetChannel(channel);
        if (x.format != y.format || x.dimension != y.dimension)
            return false;
    }
    return true;
}

void DrawOneByOne(const BatchInstanceData* instances, uint32_t count, const ChannelAssigns& channels)
{
    GfxDevice& device = GetGfxDevice();
    for (uint32_t i = 0; i < count; ++i)
    {
        const BatchInstanceData& instance = instances[i];
        Mesh* mesh = nullptr;
        Mesh* additionalStreams = nullptr;
        int staticBatchIndex = 0, instanceID = 0;
        GetMeshFromRenderer(*instance.renderer, mesh, staticBatchIndex, instanceID, additionalStreams);
        if (mesh == nullptr)
            continue;
        MeshBuffers buffers;
        // Here the additional streams are passed on, which is why dynamic batching leaves such
        // instances to this function.
        if (!mesh->GetMeshBuffers(buffers, channels.GetSourceMap(), additionalStreams))
            continue;
        if (MaterialPropertyBlock* block = instance.renderer->GetCustomProperties())
            device.SetMaterialProperties(*block);
        SetupObjectMatrix(instance.xform, instance.xformType);
        DrawUtil::DrawMeshBuffersRaw(buffers, *mesh, channels, instance.subsetIndex);
    }
}

// The caller must have checked the run: the layout comes from the first instance, and the two
// counts must cover what all the instances add.
void DrawDynamicBatch(const BatchInstanceData* instances, uint32_t count, const ChannelAssigns& channels,
                      uint32_t mask, uint32_t vertexCount, uint32_t indexCount, GfxPrimitiveType topology)
{
    GfxDevice& device = GetGfxDevice();
    const uint32_t sourceMap = channels.GetSourceMap();
    InstanceMesh first;
    if (!GetInstanceMesh(instances[0], sourceMap, first))
        return;
    const uint32_t used = mask & first.mesh->GetAvailableChannels();
    VertexChannelsInfo layout;
    const uint32_t stride =
        BuildSingleStreamChannelInfo(used, first.mesh->GetVertexData().GetChannelsLayout(), layout.channels);
    MeshVertexFormat* format = GetMeshVertexFormatManager().GetMeshVertexFormat(layout);
    VertexDeclaration* declaration = format != nullptr ? format->GetVertexDeclaration(sourceMap, nullptr) : nullptr;

    device.BeginDynamicBatching(channels, used, stride, declaration, vertexCount, indexCount, topology);
    const bool usesNormals = (sourceMap & (1u << kShaderChannelNormal)) != 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        InstanceMesh item;
        if (!GetInstanceMesh(instances[i], sourceMap, item))
            continue;
        const SubMesh& subMesh = item.mesh->GetSubMesh(item.subMesh);
        // Under uneven scale, normals need the inverse transpose to stay perpendicular: with scale
        // (2, 1, 1) the normal (1, 1, 0) becomes (0.5, 1, 0), not (2, 1, 0). The flag is left off
        // when the shader reads no normals.
        const uint32_t flags = usesNormals && (instances[i].xformType & kNonUniformScaleTransform) != 0
                                   ? kGfxTransformVerticesInverseTransposeNormals
                                   : 0;
        // Acquired before the raw vertex and index pointers are taken and released after the
        // device call that reads them; keep that order.
        SharedMeshData* shared = item.mesh->AcquireSharedMeshData();
        VertexBufferData vertexData;
        item.mesh->GetVertexBufferData(vertexData);
        // Indices are read as 16 bits wide, so the byte offset is made even.
        const uint16_t* indices =
            reinterpret_cast<const uint16_t*>(item.mesh->GetIndexBuffer().data() + (subMesh.firstByte & ~1u));
        device.DynamicBatchMesh(instances[i].xform, vertexData, subMesh.firstVertex, subMesh.vertexCount, indices,
                                subMesh.indexCount, flags);
        device.ReleaseSharedMeshData(shared);
    }
    // The instance transforms went in with the meshes, so the draw itself has no scale left.
    device.EndDynamicBatching(kNoScaleTransform);
}
}

// Closes gaps between the lowest and highest copied channel: bits 2 and 4 (0x14) become bits 2 to
// 4 (0x1C). Bits outside the copied range pass through unchanged.
uint32_t GetDynamicBatchingChannelMask(uint32_t sourceMap)
{
    uint32_t mask = sourceMap;
    const uint32_t copied = mask & kCopiedChannelsMask;
    if (copied != 0)
    {
        const int lowest = std::countr_zero(copied);
        const int highest = 31 - std::countl_zero(copied);
        for (int channel = lowest; channel <= highest; ++channel)
            mask |= 1u << channel;
    }
    return mask;
}

// Outputs are reset first, so a renderer of an unhandled type leaves a null mesh, which the
// callers here skip. Intermediate renderers supply a mesh alone; their static batch index stays 0.
void GetMeshFromRenderer(BaseRenderer& renderer, Mesh*& mesh, int& staticBatchIndex, int& instanceID,
                         Mesh*& additionalStreams)
{
    mesh = nullptr;
    staticBatchIndex = 0;
    instanceID = 0;
    additionalStreams = nullptr;
    const int type = renderer.GetRendererType();
    if (type == kRendererMesh)
    {
        MeshRenderer& meshRenderer = static_cast<MeshRenderer&>(renderer);
        mesh = meshRenderer.GetMeshUsedForRendering();
        staticBatchIndex = meshRenderer.GetMeshStaticBatchIndex();
        instanceID = meshRenderer.GetInstanceID();
        additionalStreams = meshRenderer.GetAdditionalVertexStreams();
    }
    else if (type >= kRendererIntermediate)
        mesh = renderer.GetMeshForBatching();
}

// Needs at least one instance. The matrix of the first one serves the whole run, and the ranges
// are all taken from the one mesh and its buffers.
void RenderStaticBatchDrawRanges(Mesh& mesh, const MeshBuffers& buffers, const BatchInstanceData* instances,
                                 uint32_t count, const ChannelAssigns& channels)
{
    GfxDevice& device = GetGfxDevice();
    device.SetWorldMatrixAndType(instances[0].xform, kNoScaleTransform);
    const bool tessellation = device.IsShaderActive(kShaderHull) || device.IsShaderActive(kShaderDomain);

    // Small runs keep their ranges on the stack.
    const size_t kStackBytes = 2000;
    DrawBuffersRange stackRanges[kStackBytes / sizeof(DrawBuffersRange)];
    dynamic_array<DrawBuffersRange> heapRanges(kMemTempAlloc);
    DrawBuffersRange* ranges = stackRanges;
    // Were a range 24 bytes, 82 of them would need 1968 + 15 = 1983 bytes and stay on the stack,
    // while 83 would reach 2007 and go to the heap.
    if ((size_t)count * sizeof(DrawBuffersRange) + 15 >= kStackBytes)
    {
        heapRanges.resize_uninitialized(count);
        ranges = heapRanges.data();
    }

    const int last = (int)mesh.GetSubMeshCount() - 1;
    uint32_t primitives = 0, vertices = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t subMesh = (uint32_t)std::clamp(instances[i].subsetIndex, 0, last);
        ranges[i] = mesh.GetSubMeshDrawBuffersRange(subMesh, tessellation);
        primitives += GetPrimitiveCountForIndices(ranges[i].indexCount, ranges[i].topology, false);
        vertices += ranges[i].vertexCount;
    }
    // One call draws all the ranges; heapRanges must outlive it.
    device.DrawBuffers(buffers.indexBuffer, buffers.vertexStreams, buffers.streamCount, ranges, (int)count,
                       buffers.vertexDecl, channels);
    device.AddStaticBatchStats(primitives, vertices, count);
}

void RenderMultipleMeshes(const RenderMultipleMeshData& data, const ChannelAssigns& channels)
{
    if (data.count == 0)
        return;
    GfxDevice& device = GetGfxDevice();
    // Batched runs use the first instance's properties. Blocks are not compared here, so callers
    // must pass instances whose properties agree.
    if (MaterialPropertyBlock* block = data.instances[0].renderer->GetCustomProperties())
        device.SetMaterialProperties(*block);

    const uint32_t sourceMap = channels.GetSourceMap();
    const uint32_t mask = GetDynamicBatchingChannelMask(sourceMap);
    const BatchInstanceData* instances = data.instances;
    uint32_t start = 0;
    while (start < data.count)
    {
        InstanceMesh first;
        if (!GetInstanceMesh(instances[start], sourceMap, first))
        {
            ++start;
            continue;
        }
        const SubMesh& firstSubMesh = first.mesh->GetSubMesh(first.subMesh);
        const GfxPrimitiveType topology = firstSubMesh.topology;
        const bool isStrip = topology == kPrimitiveTriangleStrip;
        // Strips need extra indices to be linked: 1 is counted for the first and 3 for each
        // further one, so strips of 10 and 8 indices count as 11 + 11 = 22.
        uint32_t indexCount = firstSubMesh.indexCount + (isStrip ? 1 : 0);
        uint32_t end = start + 1;

        if (first.staticBatchIndex != 0)
        {
            const uint32_t firstChannels = first.mesh->GetAvailableChannels() & mask;
            for (; end < data.count; ++end)
            {
                if (instances[end].renderer->GetRendererType() != kRendererMesh)
                    break;
                InstanceMesh next;
                // An unusable instance ends the run; it then becomes the next start and is skipped
                // there.
                if (!GetInstanceMesh(instances[end], sourceMap, next) ||
                    next.staticBatchIndex != first.staticBatchIndex)
                    break;
                const SubMesh& subMesh = next.mesh->GetSubMesh(next.subMesh);
                // The run is drawn from the first instance's buffers, so vertex buffer, topology
                // and channels must match.
                if (subMesh.topology != topology ||
                    next.buffers.vertexStreams[0].buffer != first.buffers.vertexStreams[0].buffer ||
                    (next.mesh->GetAvailableChannels() & mask) != firstChannels)
                    break;
                const uint32_t added = subMesh.indexCount + (isStrip ? 3 : 0);
                // Tested before adding, so no further instance takes the run past the limit.
                if (indexCount + added > GfxDevice::GetMaxStaticBatchIndices())
                    break;
                indexCount += added;
            }
            RenderStaticBatchDrawRanges(*first.mesh, first.buffers, instances + start, end - start, channels);
            start = end;
            continue;
        }

        uint32_t vertexCount = firstSubMesh.vertexCount;
        // An instance failing here is drawn alone: end stays at start + 1 and DrawOneByOne takes
        // it.
        const bool batchable = data.allowDynamicBatching &&
                               CanUseDynamicBatching(*first.mesh, mask, firstSubMesh.vertexCount) &&
                               indexCount <= kDynamicBatchingMaxIndicesPerMesh && !IsMirrored(instances[start]) &&
                               topology != kPrimitiveLineStrip && first.additionalStreams == nullptr;
        if (batchable)
        {
            const uint32_t firstChannels = first.mesh->GetAvailableChannels() & mask;
            for (; end < data.count; ++end)
            {
                if (IsMirrored(instances[end]))
                    break;
                InstanceMesh next;
                if (!GetInstanceMesh(instances[end], sourceMap, next) || next.staticBatchIndex != 0 ||
                    next.additionalStreams != nullptr)
                    break;
                const SubMesh& subMesh = next.mesh->GetSubMesh(next.subMesh);
                if (subMesh.topology != topology || !CanUseDynamicBatching(*next.mesh, mask, subMesh.vertexCount))
                    break;
                const uint32_t addedIndices = subMesh.indexCount + (isStrip ? 3 : 0);
                if (vertexCount + subMesh.vertexCount > kDynamicBatchingMaxVertices ||
                    indexCount + addedIndices > kDynamicBatchingMaxIndices)
                    break;
                // The same channel set is needed as well, since the layout holds just what the
                // first mesh has.
                if (!SameCopiedChannelFormats(*first.mesh, *next.mesh, mask & kCopiedChannelsMask) ||
                    (next.mesh->GetAvailableChannels() & mask) != firstChannels)
                    break;
                vertexCount += subMesh.vertexCount;
                indexCount += addedIndices;
            }
        }
        // A batch needs a second instance to join; a lone one is drawn from its own buffers with
        // its own matrix.
        if (end - start >= 2)
            DrawDynamicBatch(instances + start, end - start, channels, mask, vertexCount, indexCount, topology);
        else
            DrawOneByOne(instances + start, end - start, channels);
        start = end;
    }
}
