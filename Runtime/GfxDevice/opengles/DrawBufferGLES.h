#pragma once

// The OpenGL ES device's vertex and index buffers: their contents live in a pooled data buffer, swapped for
// another when a write would touch one that the GPU may still read.
#include <cstddef>
#include <cstdint>

#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/Utilities/dynamic_array.h"

// Update mode to pool usage.
struct VertexBufferUsageMapperGLES
{
    static DataBufferGLES::BufferUsage Map(GfxBufferMode mode);
};

struct IndexBufferUsageMapperGLES
{
    static DataBufferGLES::BufferUsage Map(GfxBufferMode mode);
};

template<class BufferBase, class UsageMapper>
class DrawBufferGLES : public BufferBase
{
public:
    DrawBufferGLES();
    ~DrawBufferGLES() override;

    void Update(GfxBufferMode mode, GfxBufferLabel label, size_t size, const void* data);
    // Keeps the current data buffer when it is large enough and not in use by the GPU; else takes another.
    void EnsureBuffer(size_t size);
    // A size of 0 means the whole buffer. Null when the write cannot be had.
    void* BeginWrite(size_t offset, size_t size);
    void EndWrite(size_t bytesWritten);

    // Null until the contents are first written.
    DataBufferGLES* GetDataBuffer() const { return m_DataBuffer; }
    GfxBufferMode GetMode() const { return m_Mode; }
    GfxBufferLabel GetLabel() const { return m_Label; }
    size_t GetSize() const { return m_Size; }
    DataBufferGLES::BufferUsage GetPoolUsage() const { return m_Usage; }

private:
    DrawBufferGLES(const DrawBufferGLES&) = delete;
    DrawBufferGLES& operator=(const DrawBufferGLES&) = delete;

    void ReleaseDataBuffer();

    GfxBufferMode m_Mode;
    GfxBufferLabel m_Label;
    size_t m_Size;
    DataBufferGLES* m_DataBuffer;
    DataBufferGLES::BufferUsage m_Usage;
    dynamic_array<uint8_t> m_Staging;
    bool m_Mapped;
    size_t m_WriteOffset;
};

typedef DrawBufferGLES<VertexBuffer, VertexBufferUsageMapperGLES> VertexBufferGLES;
typedef DrawBufferGLES<IndexBuffer, IndexBufferUsageMapperGLES> IndexBufferGLES;

extern template class DrawBufferGLES<VertexBuffer, VertexBufferUsageMapperGLES>;
extern template class DrawBufferGLES<IndexBuffer, IndexBufferUsageMapperGLES>;
