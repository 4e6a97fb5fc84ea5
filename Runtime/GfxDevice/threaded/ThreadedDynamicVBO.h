#pragma once

// The device client's dynamic vertex buffer. In direct mode every call goes to the real device's own dynamic
// buffer (declarations replaced by their real ones); while the client serialises, chunks are refused.
#include "Runtime/Graphics/Mesh/DynamicVBO.h"

class GfxDeviceClient;

class ThreadedDynamicVBO : public DynamicVBO
{
public:
    explicit ThreadedDynamicVBO(GfxDeviceClient& client) : m_Client(client) {}

    bool GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitive,
                  void** outVertices, void** outIndices) override;
    void ReleaseChunk(uint32_t vertexCount, uint32_t indexCount) override;
    void DrawChunk(const ChannelAssigns& channels, VertexDeclaration* declaration) override;

private:
    GfxDeviceClient& m_Client;
};
