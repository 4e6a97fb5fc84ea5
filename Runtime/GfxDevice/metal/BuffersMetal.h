#pragma once

// Vertex and index buffers over Metal buffers (shared storage: written in place by the CPU).
#include <cstddef>
#include <memory>

#include "Runtime/GfxDevice/GfxBuffer.h"

class MTLBuffer;

namespace metal
{
// From the data when given, else uninitialised; options 0. Nil without a device or for length 0.
std::shared_ptr<MTLBuffer> CreateBuffer(const void* data, size_t length);
void* BeginWriteBuffer(MTLBuffer* buffer, size_t offset, size_t size);
inline void EndWriteBuffer(MTLBuffer* buffer) {}
// A new buffer when there is none, it is forced or the length differs; otherwise the data are copied in.
std::shared_ptr<MTLBuffer> UpdateBuffer(std::shared_ptr<MTLBuffer> buffer, bool forceNew, const void* data,
                                        size_t length, size_t* outLength);
}

template <class Base>
class BufferMetalImpl : public Base
{
public:
    ~BufferMetalImpl() override = default;
    // Modes 1 and 2 keep their buffer across updates of one size; every other mode gets a new one each time.
    void Update(GfxBufferMode mode, GfxBufferLabel label, const void* data, size_t size);
    // Fresh storage of the same size; command buffers still holding the old one keep it alive.
    void NotifyCircularBufferWrap() override;

    MTLBuffer* GetMetalBuffer() const { return m_Buffer.get(); }
    GfxBufferMode GetMode() const { return m_Mode; }
    GfxBufferLabel GetLabel() const { return m_Label; }

private:
    GfxBufferMode m_Mode = kGfxBufferModeImmutable;
    GfxBufferLabel m_Label = kGfxBufferLabelDefault;
    std::shared_ptr<MTLBuffer> m_Buffer;
};

typedef BufferMetalImpl<VertexBuffer> VertexBufferMetal;
typedef BufferMetalImpl<IndexBuffer> IndexBufferMetal;
