#pragma once

// A device for vertex-input tests: the OpenGL ES device whose vertex and index buffers are the pooled ones, so
// that its default streams can be read by SetVertexStateGLES.
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/opengles/DrawBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "fakes/ForwardingDeviceGLES.h"

namespace glestest
{
class VertexTestDeviceGLES : private TestStateGLES, public GfxDeviceGLES
{
public:
    VertexTestDeviceGLES() : GfxDeviceGLES(kGfxRendererOpenGLES30) { Restore(); }
    // The shared buffers go while this class's delete is still the one called.
    ~VertexTestDeviceGLES() override { CleanupSharedBuffers(); }

    VertexBuffer* CreateVertexBuffer() override
    {
        VertexBuffer* buffer = KORVA_NEW(VertexBufferGLES, kMemGfxDevice)();
        OnCreateVertexBuffer(buffer);
        return buffer;
    }
    void UpdateVertexBuffer(VertexBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, size_t size,
                            const void* data, uint32_t flags) override
    {
        static_cast<VertexBufferGLES*>(buffer)->Update(mode, label, size, data);
    }
    void DeleteVertexBuffer(VertexBuffer* buffer) override
    {
        if (buffer == nullptr)
            return;
        OnDeleteVertexBuffer(buffer);
        VertexBufferGLES* gles = static_cast<VertexBufferGLES*>(buffer);
        KORVA_DELETE(gles, kMemGfxDevice);
    }
};
}
