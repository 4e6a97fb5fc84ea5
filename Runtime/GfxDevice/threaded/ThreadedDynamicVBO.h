#pragma once

// The device client's dynamic vertex buffer. In direct mode every call goes to the real device's own dynamic
// buffer (declarations replaced by their real ones). While the client serialises, a chunk is staged here and
// streamed to the worker, which writes it into the real device's buffer and draws it there.
#include "Runtime/Graphics/Mesh/DynamicVBO.h"

class GfxDeviceClient;

// The chunk header before the streamed vertices and indices.
struct GfxCmdDynamicVBOChunk
{
    uint32_t stride;
    uint32_t vertexCount;
    uint32_t indexCount;
    int32_t topology;
};
static_assert(sizeof(GfxCmdDynamicVBOChunk) == 16, "record size");

class ThreadedDynamicVBO : public DynamicVBO
{
public:
    explicit ThreadedDynamicVBO(GfxDeviceClient& client);
    ~ThreadedDynamicVBO() override;

    bool GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitive,
                  void** outVertices, void** outIndices) override;
    void ReleaseChunk(uint32_t vertexCount, uint32_t indexCount) override;
    void DrawChunk(const ChannelAssigns& channels, VertexDeclaration* declaration) override;

    bool IsChunkValid() const { return m_ChunkValid; }

private:
    void FreeStaging();

    GfxDeviceClient& m_Client;
    uint8_t* m_VertexStaging;
    uint16_t* m_IndexStaging;
    uint32_t m_MaxVertices;
    uint32_t m_MaxIndices;
    uint32_t m_Stride;
    GfxPrimitiveType m_Topology;
    bool m_ChunkValid;
};
