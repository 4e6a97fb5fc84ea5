/*
 * Merges small pieces of geometry into one draw by transforming their vertices on the CPU into a
 * single chunk of the device's dynamic buffer. Begin claims the chunk and records its size and
 * format in one file-wide state, the batch calls write at the two cursors kept there and move them
 * on, and End gives the real counts back, draws once and adds to the statistics. The calls must
 * come in that order, and a batch must end before the next begins, because they share that state.
 * When no chunk could be had, the later calls do nothing.
 */
#include "Runtime/GfxDevice/DynamicBatching.h"

#include <bit>
#include <cstring>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/BillboardBatchManager.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshBuffers.h"
#include "Runtime/Graphics/Mesh/TransformVertex.h"
#include "Runtime/Graphics/SpriteVertex.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/ProfileTime.h"
#include "Runtime/Utilities/dynamic_array.h"

bool CanUseDynamicBatching(const Mesh& mesh, uint32_t channelMask, uint32_t vertexCount)
{
    // The vertices are read on the CPU: a mesh whose vertex copy was released after upload cannot be batched.
    if (mesh.GetIndexBuffer().empty() || mesh.GetVertexData().GetDataPtr() == nullptr ||
        vertexCount > kDynamicBatchingMaxVerticesPerMesh)
        return false;
    // The cost grows with vertices times channels, so wide vertices lower the limit: 3 channels
    // allow the full 300 vertices, while 5 channels allow 180, as 181 * 5 = 905 is over 900.
    return vertexCount * (uint32_t)std::popcount(channelMask) <= kDynamicBatchingMaxAttributesPerMesh;
}

uint32_t TransformIndices(uint16_t* dst, const void* src, uint32_t byteOffset, uint32_t count, uint32_t firstVertex,
                          uint32_t baseVertex, bool isStrip)
{
    // Nothing to join or copy: an empty strip would otherwise read a first index that does not exist.
    if (count == 0)
        return 0;
    // byteOffset is in bytes and need not be even, so the lambda below copies each index out with
    // memcpy instead of reading through a uint16_t pointer.
    const uint8_t* source = static_cast<const uint8_t*>(src) + byteOffset;
    auto read = [source](uint32_t i) {
        uint16_t index;
        std::memcpy(&index, source + 2 * (size_t)i, 2);
        return index;
    };
    // The difference may be negative; it wraps, and the 16-bit additions below wrap back. With
    // firstVertex 100 and baseVertex 40 the delta is 65476, and index 105 becomes 65581 - 65536 =
    // 45.
    const uint16_t delta = (uint16_t)(baseVertex - firstVertex);
    uint16_t* out = dst;
    // Reading dst[-1] needs an index already written just before dst whenever baseVertex is not 0.
    // After 0 1 2 3, a strip starting at 4 gives 3 4 and then 4 5 6 7; the triangles across the
    // join repeat an index and have no area.
    if (isStrip && baseVertex != 0)
    {
        out[0] = dst[-1];
        out[1] = (uint16_t)(read(0) + delta);
        out += 2;
    }
    for (uint32_t i = 0; i < count; ++i)
        *out++ = (uint16_t)(read(i) + delta);
    // An even length lets the next strip's own first index land on an even position after the two
    // joining ones, which keeps its triangles facing the same way.
    if (isStrip && (count & 1) != 0)
    {
        *out = out[-1];
        ++out;
    }
    return (uint32_t)(out - dst);
}

uint32_t GetPrimitiveCountForIndices(uint32_t indexCount, GfxPrimitiveType topology, bool quadsAsTriangles)
{
    // Divisions drop an unfinished last primitive: 10 quad indices give 2 quads, or 4 triangles.
    switch (topology)
    {
    case kPrimitiveTriangles:
        return indexCount / 3;
    case kPrimitiveTriangleStrip:
        // The test keeps the unsigned subtraction from wrapping for 0 or 1 indices. Triangles
        // without area from strip joins are counted too.
        return indexCount >= 2 ? indexCount - 2 : 0;
    case kPrimitiveQuads:
        return quadsAsTriangles ? indexCount / 4 * 2 : indexCount / 4;
    case kPrimitiveLines:
        return indexCount / 2;
    case kPrimitiveLineStrip:
        return indexCount >= 1 ? indexCount - 1 : 0;
    case kPrimitivePoints:
        return indexCount;
    default:
        return 0;
    }
}

namespace
{
// The one batch open between BeginDynamicBatching and EndDynamicBatching.
struct DynamicBatchState
{
    // True only while a chunk is held; the batch calls and End test it first.
    bool active = false;
    uint64_t startTime = 0;
    ChannelAssigns channels;
    uint32_t channelMask = 0;
    uint32_t stride = 0;
    VertexDeclaration* declaration = nullptr;
    uint32_t maxVertices = 0;
    uint32_t indexCapacity = 0;
    GfxPrimitiveType topology = kPrimitiveTriangles;
    // Doubles as the base vertex of the next piece, so it must advance only after that piece's
    // indices are written.
    uint32_t verticesWritten = 0;
    uint32_t indicesWritten = 0;
    uint32_t meshesBatched = 0;
    // The next free place in the chunk's memory, valid until End releases the chunk.
    uint8_t* vertexWrite = nullptr;
    uint16_t* indexWrite = nullptr;
};
DynamicBatchState s_DynamicBatch;

// Refuses, with an error, a write that would pass the chunk: the counts given to Begin are the chunk's size.
bool FitsInBatch(uint32_t vertexCount, uint32_t indexCount)
{
    const DynamicBatchState& b = s_DynamicBatch;
    // Filling the chunk exactly is allowed: with 96 of 100 vertices written, 4 more fit and 5 do
    // not. A refusal changes nothing, so a smaller piece can still join later.
    if (b.verticesWritten + vertexCount <= b.maxVertices && b.indicesWritten + indexCount <= b.indexCapacity)
        return true;
    ErrorString("Dynamic batch is full: geometry left out of the batch");
    return false;
}
}

void GfxDevice::BeginDynamicBatching(const ChannelAssigns& shaderChannels, uint32_t channelMask, uint32_t stride,
                                     VertexDeclaration* vertexDecl, size_t maxVertices, size_t maxIndices,
                                     GfxPrimitiveType topology)
{
    DynamicBatchState& b = s_DynamicBatch;
    b.startTime = GetProfileTicks();
    b.channels = shaderChannels;
    b.channelMask = channelMask;
    b.stride = stride;
    b.declaration = vertexDecl;
    b.topology = topology;
    b.verticesWritten = 0;
    b.indicesWritten = 0;
    b.meshesBatched = 0;
    b.maxVertices = (uint32_t)maxVertices;
    // Quads are stored as triangles, 6 indices for each 4, so room for 12 source indices becomes
    // room for 18.
    b.indexCapacity = topology == kPrimitiveQuads ? (uint32_t)(maxIndices / 4 * 6) : (uint32_t)maxIndices;
    void* vertices = nullptr;
    void* indices = nullptr;
    b.active = GetDynamicVBO().GetChunk(stride, b.maxVertices, b.indexCapacity,
                                        topology == kPrimitiveQuads ? kPrimitiveTriangles : topology, &vertices,
                                        &indices);
    b.vertexWrite = static_cast<uint8_t*>(vertices);
    b.indexWrite = static_cast<uint16_t*>(indices);
    // A chunk without usable pointers is given back with zero counts, and the batch is left
    // inactive. A null index pointer is accepted only when no indices were asked for.
    if (b.active && (b.vertexWrite == nullptr || (b.indexCapacity > 0 && b.indexWrite == nullptr)))
    {
        GetDynamicVBO().ReleaseChunk(0, 0);
        b.active = false;
    }
}

void GfxDevice::DynamicBatchMesh(const Matrix4x4f& matrix, const VertexBufferData& vertexData, uint32_t firstVertex,
                                 uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount,
                                 uint32_t transformFlags)
{
    DynamicBatchState& b = s_DynamicBatch;
    if (!b.active)
        return;
    const bool isStrip = b.topology == kPrimitiveTriangleStrip;
    // Lives to the end of the function because indices may be pointed at its storage below.
    dynamic_array<uint16_t> triangles(kMemTempAlloc);
    if (b.topology == kPrimitiveQuads)
    {
        // (a, b, c, d) -> (a, b, c, a, c, d); a trailing partial quad is dropped.
        const uint32_t quads = indexCount / 4;
        triangles.resize_uninitialized((size_t)quads * 6);
        for (uint32_t q = 0; q < quads; ++q)
        {
            const uint16_t* quad = indices + 4 * q;
            uint16_t* tri = triangles.data() + 6 * q;
            tri[0] = quad[0];
            tri[1] = quad[1];
            tri[2] = quad[2];
            tri[3] = quad[0];
            tri[4] = quad[2];
            tri[5] = quad[3];
        }
        indices = triangles.data();
        indexCount = quads * 6;
    }
    // A joined strip writes up to three indices more than it has.
    if (!FitsInBatch(vertexCount, indexCount + (isStrip ? 3 : 0)))
        return;
    // Indices go first, while verticesWritten still is the place where this piece's first vertex
    // will land. A piece with firstVertex 10 joining after 50 vertices has its index 12 written as
    // 52.
    const uint32_t written =
        TransformIndices(b.indexWrite, indices, 0, indexCount, firstVertex, b.verticesWritten, isStrip);
    TransformVertices(b.vertexWrite, matrix, vertexData, firstVertex, vertexCount, b.channelMask, transformFlags);
    // Moves by the count returned, not by indexCount, so that strip joins and padding are included
    // and the next strip finds this one's last index just behind the cursor.
    b.indexWrite += written;
    b.indicesWritten += written;
    b.vertexWrite += (size_t)vertexCount * b.stride;
    b.verticesWritten += vertexCount;
    ++b.meshesBatched;
}

void GfxDevice::DynamicBatchSprite(const Matrix4x4f* matrix, const SpriteVertex* vertices, uint32_t vertexCount,
                                   const uint16_t* indices, uint32_t indexCount, uint32_t color)
{
    DynamicBatchState& b = s_DynamicBatch;
    if (!b.active || !FitsInBatch(vertexCount, indexCount))
        return;
    // A null matrix leaves the sprite in the space it is already in. Unlike a mesh, a sprite gets
    // no quad expansion or strip joining here, so exactly indexCount indices are reserved and
    // counted.
    TransformSprite(b.vertexWrite, b.indexWrite, b.channelMask, matrix != nullptr ? *matrix : Matrix4x4f::identity,
                    vertices, vertexCount, indices, indexCount, color, b.verticesWritten);
    b.vertexWrite += (size_t)vertexCount * b.stride;
    b.indexWrite += indexCount;
    b.verticesWritten += vertexCount;
    b.indicesWritten += indexCount;
    ++b.meshesBatched;
}

void GfxDevice::DynamicBatchBillboards(const void* billboards, uint32_t count, const float* instanceFloats,
                                       uint32_t floatCount)
{
    DynamicBatchState& b = s_DynamicBatch;
    if (!b.active || billboards == nullptr || instanceFloats == nullptr)
        return;
    const Billboard* const* table = static_cast<const Billboard* const*>(billboards);
    // The room every instance needs, checked before anything is written.
    uint32_t vertexCount = 0, indexCount = 0;
    // Steps through whole instances; leftover floats too few for another one are ignored.
    for (uint32_t i = 0; i + kBillboardInstanceFloats <= floatCount; i += kBillboardInstanceFloats)
    {
        // The fourth float carries packed bits, not a number, so its pattern is reinterpreted
        // rather than converted. The top 8 bits are the table slot: 0x03000000 gives slot 3.
        const uint32_t slot = std::bit_cast<uint32_t>(instanceFloats[i + 3]) >> 24;
        // An instance whose slot is out of range or empty reserves no room.
        if (slot < count && slot < (uint32_t)BillboardBatch::kMaxAssets && table[slot] != nullptr)
        {
            vertexCount += (uint32_t)table[slot]->vertices.size();
            indexCount += (uint32_t)table[slot]->indices.size();
        }
    }
    if (!FitsInBatch(vertexCount, indexCount))
        return;
    uint32_t verticesWritten = 0, indicesWritten = 0;
    const uint32_t instances = TransformBillboards(b.vertexWrite, b.indexWrite, b.verticesWritten, table, (int)count,
                                                   instanceFloats, floatCount, verticesWritten, indicesWritten);
    // The cursors follow the counts the transform reports, not the sums reserved above.
    b.vertexWrite += (size_t)verticesWritten * b.stride;
    b.indexWrite += indicesWritten;
    b.verticesWritten += verticesWritten;
    b.indicesWritten += indicesWritten;
    b.meshesBatched += instances;
}

void GfxDevice::EndDynamicBatching(TransformType transformType)
{
    DynamicBatchState& b = s_DynamicBatch;
    if (!b.active)
        return;
    DynamicVBO& vbo = GetDynamicVBO();
    // The chunk is released with the real counts before it is drawn, since the request in Begin
    // was only an upper limit.
    vbo.ReleaseChunk(b.verticesWritten, b.indicesWritten);
    // The vertices were already transformed while batching, so the world matrix must be identity
    // or they would be moved twice. The type still matters, because it sets the backface mode.
    SetWorldMatrixAndType(Matrix4x4f::identity, transformType);
    vbo.DrawChunk(b.channels, b.declaration);
    m_Stats.AddDynamicBatchingTicks(GetProfileTicks() - b.startTime);
    AddBatchingStats((int)GetPrimitiveCountForIndices(b.indicesWritten, b.topology, true), (int)b.verticesWritten,
                     (int)b.meshesBatched);
    // Makes a second End, or a batch call without a new Begin, do nothing.
    b.active = false;
}
