/*
 * Moves vertex and index data into pooled OpenGL ES buffers. Update replaces the whole contents in
 * one call; BeginWrite and EndWrite bracket a write, through a mapped range where the device
 * supports it and through the m_Staging copy otherwise. Both routes rely on EnsureBuffer to keep
 * the current data buffer or acquire another. m_Mapped and m_WriteOffset carry the chosen route
 * from BeginWrite to EndWrite, so the two must be called as a pair.
 */
#include "Runtime/GfxDevice/opengles/DrawBufferGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceAccessGLES.h"

#include <cstring>

#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// OpenGL ES takes buffer sizes and offsets as signed values; larger requests are refused.
bool FitsGL(size_t offset, size_t size)
{
    const size_t kMax = 0x7FFFFFFF;
    // Subtracting rather than adding keeps the test free of size_t overflow: for a size of 0x20
    // the largest offset accepted is 0x7FFFFFDF.
    if (size <= kMax && offset <= kMax - size)
        return true;
    ErrorString("Buffer size or offset out of range");
    return false;
}

// An unsynchronized map does not wait for the GPU, so EnsureBuffer has to run before it. With
// explicit flushing, only the bytes EndWrite flushes are sure to reach the buffer.
const uint32_t kMapWholeBuffer = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT | GL_MAP_FLUSH_EXPLICIT_BIT |
                                 GL_MAP_UNSYNCHRONIZED_BIT; // 0x3A
const uint32_t kMapRange = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT |
                           GL_MAP_UNSYNCHRONIZED_BIT; // 0x36
}

DataBufferGLES::BufferUsage VertexBufferUsageMapperGLES::Map(GfxBufferMode mode)
{
    switch (mode)
    {
        case kGfxBufferModeImmutable: return DataBufferGLES::kBufferUsageStaticVertex;
        case kGfxBufferModeStreamOut: return DataBufferGLES::kBufferUsageStreamOut;
        default: return DataBufferGLES::kBufferUsageDynamicVertex;
    }
}

DataBufferGLES::BufferUsage IndexBufferUsageMapperGLES::Map(GfxBufferMode mode)
{
    // Every mode but immutable, stream-out included, counts as dynamic here.
    return mode == kGfxBufferModeImmutable ? DataBufferGLES::kBufferUsageStaticIndex
                                           : DataBufferGLES::kBufferUsageDynamicIndex;
}

template<class BufferBase, class UsageMapper>
DrawBufferGLES<BufferBase, UsageMapper>::DrawBufferGLES()
    : m_Mode(kGfxBufferModeImmutable)
    , m_Label(kGfxBufferLabelDefault)
    , m_Size(0)
    , m_DataBuffer(nullptr)
    , m_Usage(UsageMapper::Map(kGfxBufferModeImmutable))
    , m_Staging(kMemDynamicArray)
    , m_Mapped(false)
    , m_WriteOffset(0)
{
}

template<class BufferBase, class UsageMapper>
DrawBufferGLES<BufferBase, UsageMapper>::~DrawBufferGLES()
{
    ReleaseDataBuffer();
    m_Staging.clear();
}

template<class BufferBase, class UsageMapper>
void DrawBufferGLES<BufferBase, UsageMapper>::ReleaseDataBuffer()
{
    if (m_DataBuffer != nullptr)
        m_DataBuffer->Release();
    m_DataBuffer = nullptr;
}

template<class BufferBase, class UsageMapper>
void DrawBufferGLES<BufferBase, UsageMapper>::Update(GfxBufferMode mode, GfxBufferLabel label, size_t size,
                                                     const void* data)
{
    if (!FitsGL(0, size))
        return;
    m_Label = label;
    // The pool usage follows the mode, so a buffer acquired under the old usage is let go and
    // EnsureBuffer takes one of the new usage.
    if (mode != m_Mode)
    {
        m_Mode = mode;
        m_Usage = UsageMapper::Map(mode);
        ReleaseDataBuffer();
    }
    m_Size = size;
    this->SetBufferSize(size);
    EnsureBuffer(size);
    m_DataBuffer->Upload(0, (int)size, data);
}

template<class BufferBase, class UsageMapper>
void DrawBufferGLES<BufferBase, UsageMapper>::EnsureBuffer(size_t size)
{
    if (m_DataBuffer != nullptr)
    {
        // A buffer of 1000 bytes serves a request for 600 but not one for 1200, and even a large
        // enough one is given up while writing to it would stall.
        if ((size_t)m_DataBuffer->GetSize() < size || BufferUpdateCausesStallGLES(m_DataBuffer))
        {
            ReleaseDataBuffer();
        }
        else
        {
            if (m_Usage == DataBufferGLES::kBufferUsageStreamOut)
                m_DataBuffer->EnsureStorage((int)size);
            return;
        }
    }
    m_DataBuffer = GetBufferManagerGLES()->AcquireBuffer((int)size, m_Usage);
    if (m_Usage == DataBufferGLES::kBufferUsageStreamOut)
        m_DataBuffer->EnsureStorage((int)size);
}

template<class BufferBase, class UsageMapper>
void* DrawBufferGLES<BufferBase, UsageMapper>::BeginWrite(size_t offset, size_t size)
{
    if (size == 0)
        size = m_Size;
    if (!FitsGL(offset, size))
        return nullptr;
    if (CapsGLES().hasMapBufferRange)
    {
        m_Mapped = true;
        // The whole range written must fit, and bytes before the offset keep their contents.
        EnsureBuffer(offset + size);
        return m_DataBuffer->Map((int)offset, (int)size, offset > 0 ? kMapRange : kMapWholeBuffer);
    }
    // The staging copy spans at least the whole buffer: with m_Size 1000, a write of 100 at offset
    // 200 needs 1000 bytes, a write of 200 at offset 900 needs 1100.
    const size_t needed = offset + size > m_Size ? offset + size : m_Size;
    if (m_Staging.size() < needed)
        m_Staging.resize_initialized(needed, 0);
    m_WriteOffset = offset;
    return m_Staging.data() + offset;
}

template<class BufferBase, class UsageMapper>
void DrawBufferGLES<BufferBase, UsageMapper>::EndWrite(size_t bytesWritten)
{
    if (m_Mapped)
    {
        if (m_DataBuffer != nullptr)
        {
            // The flush offset counts from the start of the mapped range, not of the buffer, so it
            // is 0 whatever offset BeginWrite got.
            m_DataBuffer->FlushMappedRange(0, (int)bytesWritten);
            m_DataBuffer->Unmap();
        }
        m_Mapped = false;
        return;
    }
    if (!FitsGL(m_WriteOffset, bytesWritten) || m_WriteOffset + bytesWritten > m_Staging.size())
        return;
    EnsureBuffer(m_WriteOffset + bytesWritten);
    m_DataBuffer->Upload((int)m_WriteOffset, (int)bytesWritten, m_Staging.data() + m_WriteOffset);
    // Other modes keep the copy, so their next BeginWrite need not allocate it again unless it
    // must grow.
    if (m_Mode == kGfxBufferModeImmutable)
        m_Staging.clear();
}

template class DrawBufferGLES<VertexBuffer, VertexBufferUsageMapperGLES>;
template class DrawBufferGLES<IndexBuffer, IndexBufferUsageMapperGLES>;
