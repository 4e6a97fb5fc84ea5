#pragma once

// The device's vertex and index buffers as the engine sees them: the size the device gave them, and the links
// of the device's live-buffer list.
#include <cstddef>
#include <cstdint>

// Links of an intrusive circular list; null while in no list. A list head is a separate node pointing at itself.
struct GfxBufferListNode
{
    GfxBufferListNode* prev = nullptr;
    GfxBufferListNode* next = nullptr;
};

class GfxBuffer : public GfxBufferListNode
{
public:
    virtual ~GfxBuffer() {}

    size_t GetBufferSize() const { return m_BufferSize; }
    void SetBufferSize(size_t size) { m_BufferSize = size; }
    // A ring writer is about to restart at offset 0; a device may move on to fresh storage.
    virtual void NotifyCircularBufferWrap() {}

protected:
    size_t m_BufferSize = 0;
};

class IndexBuffer : public GfxBuffer
{
};

class VertexBuffer : public GfxBuffer
{
};

enum GfxBufferMode
{
    kGfxBufferModeImmutable = 0,
    kGfxBufferModeDynamic = 1,
    kGfxBufferModeCircular = 2, // written front to back as a ring
    kGfxBufferModeStreamOut = 3,
    kGfxBufferModeDynamicExact = 4 // re-specified to the exact size asked for
};

enum GfxBufferLabel
{
    kGfxBufferLabelDefault = 0,
    kGfxBufferLabelInternal = 1
};
