/*
 * Creates, fills and replaces the Metal buffers behind the vertex and index buffer classes. Update
 * hands its buffer to UpdateBuffer, which keeps the storage or swaps it through CreateBuffer, and
 * then takes the length actually held as the buffer size. A creation that fails leaves a null
 * buffer and a size of 0.
 */
#include "Runtime/GfxDevice/metal/BuffersMetal.h"

#include <cstring>

#include "Platform/Metal/Metal.h"
#include "Runtime/GfxDevice/metal/RenderSurfaceMetal.h"

namespace metal
{
std::shared_ptr<MTLBuffer> CreateBuffer(const void* data, size_t length)
{
    if (g_Device == nullptr)
        return nullptr;
    return data != nullptr ? g_Device->newBufferWithBytes(data, length, 0) : g_Device->newBufferWithLength(length, 0);
}

void* BeginWriteBuffer(MTLBuffer* buffer, size_t offset, size_t size)
{
    // The offset is tested first so that the subtraction cannot wrap. With a length of 256, offset
    // 200 and size 100 fail because 100 exceeds the 56 bytes left.
    if (buffer == nullptr || offset > buffer->length() || size > buffer->length() - offset)
        return nullptr;
    return static_cast<uint8_t*>(buffer->contents()) + offset;
}

std::shared_ptr<MTLBuffer> UpdateBuffer(std::shared_ptr<MTLBuffer> buffer, bool forceNew, const void* data,
                                        size_t length, size_t* outLength)
{
    if (buffer == nullptr || forceNew || buffer->length() != length)
        buffer = CreateBuffer(data, length);
    else if (data != nullptr)
        std::memcpy(buffer->contents(), data, length);
    if (outLength != nullptr)
        *outLength = buffer != nullptr ? buffer->length() : 0;
    return buffer;
}
}

template <class Base>
void BufferMetalImpl<Base>::Update(GfxBufferMode mode, GfxBufferLabel label, const void* data, size_t size)
{
    // Compared before m_Mode is overwritten below, so a change of mode forces new storage.
    const bool inPlace = mode == m_Mode && (mode == kGfxBufferModeDynamic || mode == kGfxBufferModeCircular);
    size_t length = 0;
    m_Buffer = metal::UpdateBuffer(std::move(m_Buffer), !inPlace, data, size, &length);
    this->m_BufferSize = length;
    m_Mode = mode;
    m_Label = label;
}

template <class Base>
void BufferMetalImpl<Base>::NotifyCircularBufferWrap()
{
    if (m_Buffer != nullptr)
        m_Buffer = metal::CreateBuffer(nullptr, m_Buffer->length());
}

template class BufferMetalImpl<VertexBuffer>;
template class BufferMetalImpl<IndexBuffer>;
