/*
 * Lets callers fill a chunk of vertices and indices and draw it through the device client.
 * GetChunk hands out staging memory, ReleaseChunk writes what was used to the command queue and
 * frees the staging, and DrawChunk queues a draw of the last released chunk. The calls must come
 * in that order, linked by m_ChunkValid. When the client is not serialising, each call is
 * forwarded to the real device's buffer and none of this state is used.
 */
#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"

#include <algorithm>
#include <cstdio>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/Threads/ThreadedStreamBuffer.h"
#include "Runtime/Utilities/LogAssert.h"

ThreadedDynamicVBO::ThreadedDynamicVBO(GfxDeviceClient& client)
    : m_Client(client)
    , m_VertexStaging(nullptr)
    , m_IndexStaging(nullptr)
    , m_MaxVertices(0)
    , m_MaxIndices(0)
    , m_Stride(0)
    , m_Topology(kPrimitiveTriangles)
    , m_ChunkValid(false)
{
}

ThreadedDynamicVBO::~ThreadedDynamicVBO()
{
    FreeStaging();
}

// Clearing the pointers and limits makes repeated calls harmless. It also means a release without
// a new GetChunk is clamped to zero vertices and writes nothing.
void ThreadedDynamicVBO::FreeStaging()
{
    if (m_VertexStaging != nullptr)
        KORVA_FREE(kMemTempAlloc, m_VertexStaging);
    if (m_IndexStaging != nullptr)
        KORVA_FREE(kMemTempAlloc, m_IndexStaging);
    m_VertexStaging = nullptr;
    m_IndexStaging = nullptr;
    m_MaxVertices = 0;
    m_MaxIndices = 0;
}

bool ThreadedDynamicVBO::GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices,
                                  GfxPrimitiveType primitive, void** outVertices, void** outIndices)
{
    if (!m_Client.IsSerializing())
    {
        if (m_Client.GetRealDevice() == nullptr)
            return false;
        return m_Client.GetRealDevice()->GetDynamicVBO().GetChunk(stride, maxVertices, maxIndices, primitive,
                                                                  outVertices, outIndices);
    }
    // Drops staging left by a chunk that was never released, and resets both limits before they
    // are set again.
    FreeStaging();
    m_Stride = stride;
    m_Topology = primitive;
    m_ChunkValid = false;
    // Widened before multiplying, so a large stride and count do not wrap at 32 bits.
    const size_t vertexBytes = (size_t)stride * maxVertices;
    m_VertexStaging = vertexBytes > 0 ? (uint8_t*)KORVA_MALLOC_ALIGNED(kMemTempAlloc, vertexBytes, 32) : nullptr;
    // Without vertex staging the limit stays 0, which later makes ReleaseChunk treat the chunk as
    // empty.
    m_MaxVertices = m_VertexStaging != nullptr ? maxVertices : 0;
    if (outVertices != nullptr)
        *outVertices = m_VertexStaging;
    if (maxIndices > 0)
    {
        m_IndexStaging = (uint16_t*)KORVA_MALLOC_ALIGNED(kMemTempAlloc, (size_t)maxIndices * 2, 32);
        m_MaxIndices = maxIndices;
    }
    if (outIndices != nullptr)
        *outIndices = m_IndexStaging;
    return true;
}

void ThreadedDynamicVBO::ReleaseChunk(uint32_t vertexCount, uint32_t indexCount)
{
    if (!m_Client.IsSerializing())
    {
        if (m_Client.GetRealDevice() != nullptr)
            m_Client.GetRealDevice()->GetDynamicVBO().ReleaseChunk(vertexCount, indexCount);
        return;
    }
    // More than was asked for would read past the staging.
    if (vertexCount > m_MaxVertices || indexCount > m_MaxIndices)
    {
        char message[160];
        std::snprintf(message, sizeof(message),
                      "DynamicVBO: released %u vertices and %u indices of a chunk of %u and %u", vertexCount,
                      indexCount, m_MaxVertices, m_MaxIndices);
        ErrorString(message);
        vertexCount = std::min(vertexCount, m_MaxVertices);
        indexCount = std::min(indexCount, m_MaxIndices);
    }
    if (vertexCount == 0)
        m_ChunkValid = false;
    else
        m_ChunkValid = m_IndexStaging == nullptr || indexCount != 0;
    if (m_ChunkValid)
    {
        m_Client.WriteCommand(kClientCmd_DynamicVBOChunk);
        // The header carries the counts that size the blocks after it. With stride 32, 4 vertices
        // and 6 indices, 128 bytes of vertices and then 12 bytes of indices follow.
        m_Client.Write(GfxCmdDynamicVBOChunk{ m_Stride, vertexCount, indexCount, (int32_t)m_Topology });
        m_Client.WriteStreamed(m_VertexStaging, (size_t)vertexCount * m_Stride);
        if (indexCount > 0)
            m_Client.WriteStreamed(m_IndexStaging, (size_t)indexCount * 2);
        m_Client.Submit();
    }
    FreeStaging();
}

void ThreadedDynamicVBO::DrawChunk(const ChannelAssigns& channels, VertexDeclaration* declaration)
{
    if (!m_Client.IsSerializing())
    {
        if (m_Client.GetRealDevice() != nullptr)
            m_Client.GetRealDevice()->GetDynamicVBO().DrawChunk(channels, RealOf(declaration));
        return;
    }
    // The flag outlives the staging, so one released chunk can be drawn several times, until the
    // next GetChunk or ReleaseChunk changes it.
    if (!m_ChunkValid)
        return;
    // Runs before the draw command is written, so anything it queues comes ahead of the draw.
    m_Client.BeforeDrawCall();
    m_Client.WriteCommand(kClientCmd_DynamicVBODrawChunk);
    m_Client.Write(channels);
    // The client's own record is sent, not its real declaration, which may not exist until the
    // worker has run the earlier create command.
    m_Client.Write<void*>(declaration);
    m_Client.Submit();
}
