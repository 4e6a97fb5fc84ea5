/*
 * Streams short-lived geometry into one vertex and one index buffer, moving two byte positions
 * forward as chunks come in. GetChunk makes room at those positions and maps it, ReleaseChunk
 * unmaps it and notes where the chunk began, and DrawChunk turns that start into a draw range.
 * Quads on a device without native support take a detour: the caller's indices land in CPU memory,
 * and ReleaseChunk writes them out as triangles. The later steps rely on the stride, primitive and
 * index flag stored by GetChunk, so the calls must keep that order.
 */
#include "Runtime/Graphics/Mesh/DynamicVBO.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
size_t NextPowerOfTwo(size_t n)
{
    size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

bool IsExactMode(GfxBufferMode mode)
{
    return mode == kGfxBufferModeDynamic || mode == kGfxBufferModeDynamicExact;
}
}

GenericDynamicVBO::GenericDynamicVBO(GfxDevice& device, GfxBufferMode mode, size_t vertexBytes, size_t indexBytes)
    : m_Device(device)
    , m_BufferMode(mode)
    , m_VertexBuffer(nullptr)
    , m_IndexBuffer(nullptr)
    , m_VertexWritePos(0)
    , m_VertexChunkStart(0)
    , m_IndexWritePos(0)
    , m_IndexChunkStart(0)
    , m_Stride(0)
    , m_ChunkVertexCount(0)
    , m_ChunkIndexCount(0)
    , m_Primitive(kPrimitiveTriangles)
    , m_HasIndices(false)
    , m_Locked(false)
    , m_QuadScratch(kMemTempAlloc)
{
    m_IndexBuffer = m_Device.CreateIndexBuffer();
    Reserve(m_IndexBuffer, false, indexBytes);
    m_VertexBuffer = m_Device.CreateVertexBuffer();
    Reserve(m_VertexBuffer, true, vertexBytes);
}

GenericDynamicVBO::~GenericDynamicVBO()
{
    if (m_VertexBuffer != nullptr)
        m_Device.DeleteVertexBuffer(m_VertexBuffer);
    if (m_IndexBuffer != nullptr)
        m_Device.DeleteIndexBuffer(m_IndexBuffer);
}

// Makes the buffer fit bytes and reports whether it does. The size is read back from the buffer at
// the end, so an allocation that did not happen yields false. With 1024 bytes in place, a request
// for 3000 gives 3000 in an exact mode and 4096 otherwise; a request for 500 shrinks only the
// exact one.
bool GenericDynamicVBO::Reserve(GfxBuffer* buffer, bool vertices, size_t bytes)
{
    if (buffer == nullptr)
        return false;
    // Exact modes follow the request both ways; the others grow to a power of two and never shrink.
    const size_t current = buffer->GetBufferSize();
    const bool exact = IsExactMode(m_BufferMode);
    const bool allocate = exact ? bytes != current : current < bytes;
    if (allocate)
    {
        const size_t size = exact ? bytes : NextPowerOfTwo(bytes);
        if (vertices)
            m_Device.UpdateVertexBuffer(static_cast<VertexBuffer*>(buffer), m_BufferMode, kGfxBufferLabelInternal,
                                        size, nullptr, 0);
        else
            m_Device.UpdateIndexBuffer(static_cast<IndexBuffer*>(buffer), m_BufferMode, kGfxBufferLabelInternal,
                                       size, nullptr, 0);
    }
    return buffer->GetBufferSize() >= bytes;
}

// vertexBytes 0 leaves the vertex buffer and its position alone: the quad expansion reserves index space while
// the chunk's vertices are still to be drawn, and re-specifying or wrapping the vertex buffer would drop them.
bool GenericDynamicVBO::AllocateChunkSpace(size_t vertexBytes, uint32_t stride, size_t indexBytes)
{
    const bool touchVertices = vertexBytes > 0;
    if (touchVertices && !Reserve(m_VertexBuffer, true, vertexBytes))
        return false;
    if (!Reserve(m_IndexBuffer, false, indexBytes))
        return false;

    if (m_BufferMode == kGfxBufferModeCircular)
    {
        if (touchVertices)
        {
            // DrawChunk finds the first vertex by dividing the byte offset by the stride, so a
            // chunk must begin on a multiple of it. Position 100 with stride 24 leaves 4 over and
            // moves up by 20 to 120, which is vertex 5.
            if (stride != 0 && m_VertexWritePos % stride != 0)
                m_VertexWritePos += stride - m_VertexWritePos % stride;
            // A chunk that would end exactly at the buffer's end wraps as well; the buffer is told
            // before the position returns to 0.
            if (vertexBytes + m_VertexWritePos >= m_VertexBuffer->GetBufferSize())
            {
                m_VertexBuffer->NotifyCircularBufferWrap();
                m_VertexWritePos = 0;
            }
        }
        if (indexBytes + m_IndexWritePos >= m_IndexBuffer->GetBufferSize())
        {
            m_IndexBuffer->NotifyCircularBufferWrap();
            m_IndexWritePos = 0;
        }
    }
    else
    {
        if (touchVertices)
            m_VertexWritePos = 0;
        m_IndexWritePos = 0;
    }
    return true;
}

bool GenericDynamicVBO::ExpandsQuads() const
{
    return m_Primitive == kPrimitiveQuads && !gGraphicsCaps.hasNativeQuads;
}

bool GenericDynamicVBO::GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices,
                                 GfxPrimitiveType primitive, void** outVertices, void** outIndices)
{
    *outVertices = nullptr;
    if (outIndices != nullptr)
        *outIndices = nullptr;
    if (maxVertices == 0)
        return false;

    m_Stride = stride;
    m_Primitive = primitive;
    m_HasIndices = maxIndices > 0;
    size_t indexBytes = 2 * (size_t)maxIndices;
    if (ExpandsQuads() && m_HasIndices)
    {
        // The caller's quad indices go to the scratch; the index buffer gets the triangles on release.
        m_QuadScratch.resize_initialized(maxIndices, 0);
        if (outIndices != nullptr)
            *outIndices = m_QuadScratch.data();
        indexBytes = 0;
    }

    const size_t vertexBytes = (size_t)stride * maxVertices;
    if (!AllocateChunkSpace(vertexBytes, stride, indexBytes))
        return false;
    void* vertices = m_Device.BeginWriteVertices(m_VertexBuffer, m_VertexWritePos, vertexBytes);
    if (vertices == nullptr)
        return false;
    if (indexBytes > 0)
    {
        void* indices = m_Device.BeginWriteIndices(m_IndexBuffer, m_IndexWritePos, indexBytes);
        if (indices == nullptr)
        {
            // The vertices are already mapped at this point, so they are closed with nothing
            // written before failure is reported.
            m_Device.EndWriteVertices(m_VertexBuffer, 0);
            return false;
        }
        if (outIndices != nullptr)
            *outIndices = indices;
    }
    *outVertices = vertices;
    m_Locked = true;
    return true;
}

void GenericDynamicVBO::ReleaseChunk(uint32_t vertexCount, uint32_t indexCount)
{
    m_Locked = false;
    m_ChunkVertexCount = vertexCount;
    m_ChunkIndexCount = indexCount;

    const size_t vertexBytes = (size_t)vertexCount * m_Stride;
    m_Device.EndWriteVertices(m_VertexBuffer, vertexBytes);
    // Only the bytes written count, not those reserved: 40 vertices of 24 bytes advance the
    // position by 960 even when room for 100 was mapped. The start is kept first because DrawChunk
    // needs it.
    m_VertexChunkStart = m_VertexWritePos;
    m_VertexWritePos += vertexBytes;

    if (ExpandsQuads())
    {
        ExpandQuads();
        m_QuadScratch.clear();
        return;
    }
    if (!m_HasIndices)
        return;
    const size_t indexBytes = 2 * (size_t)indexCount;
    m_Device.EndWriteIndices(m_IndexBuffer, indexBytes);
    m_IndexChunkStart = m_IndexWritePos;
    m_IndexWritePos += indexBytes;
}

// Rewrites the released quads as two triangles each, from the scratch indices or, without indices,
// from the vertex order. An incomplete last quad is dropped: 10 indices give 2 quads, hence 12
// indices in 24 bytes.
void GenericDynamicVBO::ExpandQuads()
{
    uint32_t n = m_HasIndices ? m_ChunkIndexCount : m_ChunkVertexCount;
    if (m_HasIndices && n > m_QuadScratch.size())
        n = (uint32_t)m_QuadScratch.size(); // never read past what the caller was given
    if (n == 0)
        return;
    const uint32_t quads = n / 4;
    const size_t bytes = (size_t)quads * 12;
    uint16_t* out = nullptr;
    if (quads > 0 && AllocateChunkSpace(0, m_Stride, bytes))
        out = static_cast<uint16_t*>(m_Device.BeginWriteIndices(m_IndexBuffer, m_IndexWritePos, bytes));
    // Without one whole quad or without index space, both counts go to zero so that DrawChunk
    // skips the chunk.
    if (out == nullptr)
    {
        m_ChunkVertexCount = 0;
        m_ChunkIndexCount = 0;
        return;
    }

    for (uint32_t q = 0; q < quads; ++q)
    {
        uint16_t a, b, c, d;
        if (m_HasIndices)
        {
            a = m_QuadScratch[4 * q];
            b = m_QuadScratch[4 * q + 1];
            c = m_QuadScratch[4 * q + 2];
            d = m_QuadScratch[4 * q + 3];
        }
        else
        {
            // Numbering starts at 0 for every chunk, since DrawChunk supplies the chunk's place in
            // the buffer as baseVertex.
            a = (uint16_t)(4 * q);
            b = (uint16_t)(4 * q + 1);
            c = (uint16_t)(4 * q + 2);
            d = (uint16_t)(4 * q + 3);
        }
        uint16_t* tri = out + 6 * q;
        // Corners 0, 1, 2, 3 become 0, 1, 2 and 0, 2, 3, which keeps the winding of the quad.
        tri[0] = a;
        tri[1] = b;
        tri[2] = c;
        tri[3] = a;
        tri[4] = c;
        tri[5] = d;
    }

    // From here on the chunk is plain indexed triangles, even if it came without indices, and
    // DrawChunk treats it so.
    m_Primitive = kPrimitiveTriangles;
    m_HasIndices = true;
    m_ChunkIndexCount = quads * 6;
    m_Device.EndWriteIndices(m_IndexBuffer, bytes);
    m_IndexChunkStart = m_IndexWritePos;
    m_IndexWritePos += bytes;
}

void GenericDynamicVBO::DrawChunk(const ChannelAssigns& channels, VertexDeclaration* declaration)
{
    if ((m_HasIndices && m_ChunkIndexCount == 0) || m_ChunkVertexCount == 0)
        return;

    VertexStreamSource stream;
    stream.buffer = m_VertexBuffer;
    stream.stride = m_Stride;

    const uint32_t chunkFirstVertex = m_Stride != 0 ? (uint32_t)(m_VertexChunkStart / m_Stride) : 0;
    DrawBuffersRange range;
    range.topology = m_Primitive;
    range.vertexCount = m_ChunkVertexCount;
    if (m_HasIndices)
    {
        range.firstIndexByte = (uint32_t)m_IndexChunkStart;
        range.indexCount = m_ChunkIndexCount;
        // Indices count from the chunk's own first vertex, so the offset goes into baseVertex;
        // without indices it goes into firstVertex below.
        range.baseVertex = chunkFirstVertex;
        range.firstVertex = 0;
    }
    else
    {
        range.firstVertex = chunkFirstVertex;
    }
    m_Device.DrawBuffers(m_HasIndices ? m_IndexBuffer : nullptr, &stream, 1, &range, 1, declaration, channels);
}
