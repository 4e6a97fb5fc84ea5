#pragma once

// Vertex-by-vertex drawing: Begin a primitive, set per-vertex attributes, emit vertices, End. Vertices gather in
// one 88-byte layout and are drawn in batches of at most 768, from the drawer's own vertex buffer or, where the
// capabilities ask for it, from the device's dynamic buffer.
#include <cstdint>

#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxDevice;
class IndexBuffer;
class MeshVertexFormat;
class VertexBuffer;

struct ImmediateVertex
{
    float vertex[3];
    float normal[3];
    float color[4];
    float texCoords[4][3];
};
static_assert(sizeof(ImmediateVertex) == 88, "immediate vertex layout");

class DrawImmediate
{
public:
    enum
    {
        kMaxVertices = 768,
        kOwnBufferBytes = kMaxVertices * sizeof(ImmediateVertex), // 67,584
        kQuadIndexCount = kMaxVertices / 4 * 6,                   // 1,152
        kTexCoordUnits = 4
    };

    explicit DrawImmediate(GfxDevice& device);
    ~DrawImmediate();

    DrawImmediate(const DrawImmediate&) = delete;
    DrawImmediate& operator=(const DrawImmediate&) = delete;

    // Ignored while a primitive is open. Null channels: the default bindings.
    void Begin(GfxPrimitiveType type, const ChannelAssigns* channels);
    void Vertex(float x, float y, float z);
    void Normal(float x, float y, float z);
    void Color(float r, float g, float b, float a);
    void TexCoord(int unit, float x, float y, float z);
    void TexCoordAll(float x, float y, float z);
    void End();
    // Back to the starting vertex: zeros, white.
    void Invalidate();

    bool IsOpen() const { return m_Write != nullptr; }
    const ImmediateVertex& GetCurrentVertex() const { return m_Current; }
    const ChannelAssigns& GetDefaultChannels() const { return m_DefaultChannels; }
    MeshVertexFormat* GetVertexFormat() const { return m_VertexFormat; }
    bool UsesDynamicBuffer() const { return m_UseDynamicVBO; }
    VertexBuffer* GetOwnVertexBuffer() const { return m_VertexBuffer; }
    IndexBuffer* GetQuadIndexBuffer() const { return m_QuadsIB; }

private:
    void BeginBuffer();
    void FlushBuffer();
    bool EnsureQuadIndexBuffer();
    void ResetCurrentVertex();

    GfxDevice& m_Device;
    ChannelAssigns m_Channels;
    ChannelAssigns m_DefaultChannels;
    MeshVertexFormat* m_VertexFormat;
    VertexBuffer* m_VertexBuffer;
    IndexBuffer* m_QuadsIB;
    uint8_t* m_Write;
    ImmediateVertex m_Current;
    ImmediateVertex m_Saved;
    GfxPrimitiveType m_Mode;
    uint32_t m_VertexCount;
    bool m_UseDynamicVBO;
};
