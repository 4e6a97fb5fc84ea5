#pragma once

// Metal render surfaces, the current attachments and the frame's command buffer and render pass.
#include <memory>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Math/Rect.h"

class MTLTexture;
class MTLDevice;
class MTLCommandQueue;
class MTLCommandBuffer;
class MTLRenderCommandEncoder;

// The base record and two textures: the surface's own, and its resolve texture (multisampled colour) or its
// stencil texture (depth with stencil).
struct RenderSurfaceMetal : RenderSurfaceBase
{
    std::shared_ptr<MTLTexture> texture;
    std::shared_ptr<MTLTexture> secondTexture;
};
typedef RenderSurfaceMetal ColorRenderSurfaceMetal;
typedef RenderSurfaceMetal DepthRenderSurfaceMetal;

// Compared bytewise; zero-filled before use.
struct FramebufferAttachmentsMetal
{
    RenderSurfaceMetal* color[8];
    RenderSurfaceMetal* depth;
    int32_t colorCount;
    int32_t mipLevel;
    int32_t cubemapFace;
};

enum MetalPassState
{
    kMetalPassTargetSet = 0,
    kMetalPassEncoding = 1,
    kMetalPassEnded = 2
};

namespace metal
{
extern MTLDevice* g_Device;
extern MTLCommandQueue* g_CommandQueue;
extern std::shared_ptr<MTLCommandBuffer> g_CurrentCommandBuffer;
extern std::shared_ptr<MTLRenderCommandEncoder> g_CurrentEncoder;
extern FramebufferAttachmentsMetal g_KorvaFBO;
struct FBOSetup
{
    RectInt viewport;
    RectInt scissor;
};
extern FBOSetup g_KorvaFBOSetup;
extern ColorRenderSurfaceMetal g_BackBufferColorSurface;
extern DepthRenderSurfaceMetal g_BackBufferDepthSurface;

// Render-texture format to pixel format (linear or sRGB); depth-buffer format to depth and stencil formats.
int PixelFormat(int renderTextureFormat, bool sRGB);
int DepthPixelFormat(int depthFormat);
int StencilPixelFormat(int depthFormat);

// Frame.
void StartFrame(RenderSurfaceBase* color, RenderSurfaceBase* depth, int frameIndex);
// The frame's command buffer, forgotten here (the shell commits it).
std::shared_ptr<MTLCommandBuffer> PrepareEndFrame();
void FinishedFrame(int frameIndex);
void SetAsDefaultFBO(RenderSurfaceBase* color, RenderSurfaceBase* depth);
void StartFrameRendering();

// Targets and passes.
void SetRenderTarget(const FramebufferAttachmentsMetal& attachments);
void FinishCurrentRenderTarget();
// Ends the encoder (generating mipmaps of an auto-mipmapped target) and keeps the attachments.
void EndEncoding();
void SetPassState(int state);
// A new command buffer from the queue becomes the current one.
void TakeNewCommandBuffer();
void PrepareRenderTargetIfNeeded();
void ClearRenderTarget(uint32_t clearFlags, const float color[4], float depth, uint32_t stencil);
void SetupMetalFBO(uint32_t clearFlags, const float color[4], float depth, uint32_t stencil);
void SetActiveViewport(const RectInt& rect);
void SetActiveScissor(const RectInt& rect);
void DisableScissor();
int PassState();
// Width and height of the first colour surface; 0 without one.
int CurrentTargetWidth();
int CurrentTargetHeight();

// Render surfaces.
RenderSurfaceBase* CreateUpdateRenderSurface(RenderSurfaceBase* surface, bool isColor, TextureDimension dim,
                                             TextureID textureID, uint32_t flags, const RenderSurfaceDesc& desc);
RenderSurfaceBase* CreateColorRenderSurfaceFull(int format, TextureID textureID, TextureDimension dim, uint32_t flags,
                                                const RenderSurfaceDesc& desc);
RenderSurfaceBase* CreateDepthRenderSurfaceFull(int depthFormat, TextureID textureID, TextureDimension dim,
                                                uint32_t flags, const RenderSurfaceDesc& desc);
RenderSurfaceBase* CreateDummySurface(bool isColor, const RenderSurfaceDesc& desc);
bool IsDummySurface(const RenderSurfaceBase* surface);
void DestroyRenderSurface(RenderSurfaceBase* surface);
// Frees the record only.
void DeallocRenderSurface(RenderSurfaceBase* surface);
// Forgets the pass, the command buffer and the attachments (the device is going away).
void ResetFrameState();
// The surface's texture id; without one and with a texture, a new id. The texture is registered for the id.
TextureID TextureIDFromSurface(RenderSurfaceBase* surface, MTLTexture* texture);
// Takes (retains) the shell's textures for an external surface; null leaves a slot empty.
void SetSurfaceTextures(RenderSurfaceBase* surface, MTLTexture* texture, MTLTexture* secondTexture);
}

// The command buffer of the current frame, for the shell.
extern "C" void* KorvaCurrentMTLCommandBuffer();
