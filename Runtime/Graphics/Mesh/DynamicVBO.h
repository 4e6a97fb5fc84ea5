#pragma once

// Per-frame CPU geometry written straight into one device-owned vertex and index buffer pair, a chunk at a time:
// GetChunk maps room, the caller writes, ReleaseChunk says how much was written, DrawChunk draws it (any number of
// times) before the next GetChunk.
#include <cstddef>
#include <cstdint>

#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Utilities/dynamic_array.h"

class ChannelAssigns;
class GfxDevice;
class VertexDeclaration;

class DynamicVBO
{
public:
    virtual ~DynamicVBO() {}
    // Maps room for maxVertices vertices of stride bytes and maxIndices 16-bit indices (0: no indices); false
    // with nothing mapped when there is none.
    virtual bool GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitive,
                          void** outVertices, void** outIndices) = 0;
    // What the caller actually wrote; unmaps. Not after a false GetChunk.
    virtual void ReleaseChunk(uint32_t vertexCount, uint32_t indexCount) = 0;
    // Draws the last released chunk.
    virtual void DrawChunk(const ChannelAssigns& channels, VertexDeclaration* declaration) = 0;
};

// The dynamic buffer over the device's own buffer operations. In circular mode both buffers are rings that only
// grow to powers of two; in the exact modes (1 and 4) they are re-specified to each chunk's size and every chunk
// starts at offset 0, so a chunk's base vertex is always 0 there.
class GenericDynamicVBO : public DynamicVBO
{
public:
    GenericDynamicVBO(GfxDevice& device, GfxBufferMode mode, size_t vertexBytes, size_t indexBytes);
    ~GenericDynamicVBO() override;

    bool GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitive,
                  void** outVertices, void** outIndices) override;
    void ReleaseChunk(uint32_t vertexCount, uint32_t indexCount) override;
    void DrawChunk(const ChannelAssigns& channels, VertexDeclaration* declaration) override;

    GfxBufferMode GetBufferMode() const { return m_BufferMode; }
    VertexBuffer* GetVertexBuffer() const { return m_VertexBuffer; }
    IndexBuffer* GetIndexBuffer() const { return m_IndexBuffer; }
    size_t GetVertexWritePosition() const { return m_VertexWritePos; }
    size_t GetIndexWritePosition() const { return m_IndexWritePos; }
    uint32_t GetChunkVertexCount() const { return m_ChunkVertexCount; }
    uint32_t GetChunkIndexCount() const { return m_ChunkIndexCount; }
    size_t GetQuadScratchSize() const { return m_QuadScratch.size(); }

private:
    bool Reserve(GfxBuffer* buffer, bool vertices, size_t bytes);
    bool AllocateChunkSpace(size_t vertexBytes, uint32_t stride, size_t indexBytes);
    bool ExpandsQuads() const;
    void ExpandQuads();

    GfxDevice& m_Device;
    GfxBufferMode m_BufferMode;
    VertexBuffer* m_VertexBuffer;
    IndexBuffer* m_IndexBuffer;
    size_t m_VertexWritePos;
    size_t m_VertexChunkStart;
    size_t m_IndexWritePos;
    size_t m_IndexChunkStart;
    uint32_t m_Stride;
    uint32_t m_ChunkVertexCount;
    uint32_t m_ChunkIndexCount;
    GfxPrimitiveType m_Primitive;
    bool m_HasIndices;
    bool m_Locked;
    dynamic_array<uint16_t> m_QuadScratch;
};
