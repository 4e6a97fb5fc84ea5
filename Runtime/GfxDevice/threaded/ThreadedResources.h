#pragma once

// What the device client hands out at once for resources the real device may make only later, on the worker:
// each record keeps a slot for the real handle, filled by the client (direct mode) or by the worker when it runs
// the create command. Later commands naming the record find the slot filled, since commands run in order.
#include <cstdint>

#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/GfxDevice/VertexDeclaration.h"

// State records: the description (the device state's first member), then the real state.
struct ClientDeviceBlendState : DeviceBlendState
{
    DeviceBlendState* realState = nullptr;
};

struct ClientDeviceDepthState : DeviceDepthState
{
    DeviceDepthState* realState = nullptr;
};

struct ClientDeviceStencilState : DeviceStencilState
{
    DeviceStencilState* realState = nullptr;
};

struct ClientDeviceRasterState : DeviceRasterState
{
    DeviceRasterState* realState = nullptr;
};

// Texture combiners: the real handle and the client's copy of the bindings.
struct ClientTextureCombiners
{
    TextureCombinersHandle real;
    Vireshold::TextureBinding* bindings = nullptr;
    int count = 0;
};

// Destroys the bindings copy and frees the record.
void DestroyClientTextureCombiners(ClientTextureCombiners* record);

// A buffer proxy: what the client knows of the buffer, the staged write in progress and the real buffer.
template<class Buffer> class ThreadedBuffer : public Buffer
{
public:
    GfxBufferMode mode = kGfxBufferModeImmutable;
    GfxBufferLabel label = kGfxBufferLabelDefault;
    void* stagingData = nullptr;
    uint32_t stagingOffset = 0;
    uint32_t stagingSize = 0;
    Buffer* realBuffer = nullptr;
};

class ThreadedIndexBuffer : public ThreadedBuffer<IndexBuffer>
{
};

class ThreadedVertexBuffer : public ThreadedBuffer<VertexBuffer>
{
};

class ThreadedVertexDeclaration : public VertexDeclaration
{
public:
    VertexDeclaration* realDeclaration = nullptr;
    bool created = false;
};

// One empty proxy per layout; the real declarations belong to the real device.
class ThreadedVertexDeclarationCache : public VertexDeclarationCache
{
public:
    ~ThreadedVertexDeclarationCache() override { Clear(); }

protected:
    VertexDeclaration* CreateVertexDeclaration(const VertexChannelsInfo& layout) override;
    void DestroyVertexDeclaration(VertexDeclaration* declaration) override;
};

class ThreadedGPUSkinPoseBuffer : public GPUSkinPoseBuffer
{
public:
    int GetBoneCount() const override { return boneCount; }

    int boneCount = 0;
    GPUSkinPoseBuffer* realBuffer = nullptr;
};

// A surface of the client. Without a real surface it stands for the real device's back buffer.
struct ClientDeviceRenderSurface : RenderSurfaceBase
{
    RenderSurfaceBase* realSurface = nullptr;
    int dimension = kTexDim2D;
    int depthFormat = 0;
    int contentsState = 0;
};

struct ClientComputeProgram
{
    ComputeProgramHandle real;
};

struct ClientConstantBuffer
{
    ConstantBufferHandle real;
    uint32_t size = 0;
};

// The real handles behind client records; null stays null.
inline IndexBuffer* RealOf(IndexBuffer* buffer)
{
    return buffer != nullptr ? static_cast<ThreadedIndexBuffer*>(buffer)->realBuffer : nullptr;
}
inline VertexBuffer* RealOf(VertexBuffer* buffer)
{
    return buffer != nullptr ? static_cast<ThreadedVertexBuffer*>(buffer)->realBuffer : nullptr;
}
inline VertexDeclaration* RealOf(VertexDeclaration* declaration)
{
    return declaration != nullptr ? static_cast<ThreadedVertexDeclaration*>(declaration)->realDeclaration : nullptr;
}
inline GPUSkinPoseBuffer* RealOf(GPUSkinPoseBuffer* buffer)
{
    return buffer != nullptr ? static_cast<ThreadedGPUSkinPoseBuffer*>(buffer)->realBuffer : nullptr;
}
inline const DeviceBlendState* RealOf(const DeviceBlendState* state)
{
    return state != nullptr ? static_cast<const ClientDeviceBlendState*>(state)->realState : nullptr;
}
inline const DeviceDepthState* RealOf(const DeviceDepthState* state)
{
    return state != nullptr ? static_cast<const ClientDeviceDepthState*>(state)->realState : nullptr;
}
inline const DeviceStencilState* RealOf(const DeviceStencilState* state)
{
    return state != nullptr ? static_cast<const ClientDeviceStencilState*>(state)->realState : nullptr;
}
inline const DeviceRasterState* RealOf(const DeviceRasterState* state)
{
    return state != nullptr ? static_cast<const ClientDeviceRasterState*>(state)->realState : nullptr;
}
inline RenderSurfaceHandle RealOf(RenderSurfaceHandle handle)
{
    RenderSurfaceHandle real;
    if (handle.object != nullptr)
        real.object = static_cast<ClientDeviceRenderSurface*>(handle.object)->realSurface;
    return real;
}
inline ComputeProgramHandle RealOf(ComputeProgramHandle handle)
{
    return handle.object != nullptr ? static_cast<ClientComputeProgram*>(handle.object)->real
                                    : ComputeProgramHandle();
}
inline ConstantBufferHandle RealOf(ConstantBufferHandle handle)
{
    return handle.object != nullptr ? static_cast<ClientConstantBuffer*>(handle.object)->real
                                    : ConstantBufferHandle();
}
// A render-target set-up with client surfaces replaced by real ones; a null or handle-less surface among the
// used entries is the real back buffer.
GfxRenderTargetSetup RealRenderTargets(const GfxRenderTargetSetup& setup, GfxDevice& real);
