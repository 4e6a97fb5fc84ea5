/*
 * Holds the current Metal command buffer, render encoder and attachments in shared globals, and
 * opens render passes lazily. Choosing a target only records it; the encoder is made by the first
 * clear or by PrepareRenderTargetIfNeeded. The pass state moves from target set to encoding to
 * ended, and decides whether a clear becomes a load action or a drawn quad. A command buffer must
 * exist before a pass can open: StartFrame takes one and PrepareEndFrame hands it over. The
 * remaining code builds surface records with their textures and, on freeing one, removes it from
 * the attachments.
 */
#include "Runtime/GfxDevice/metal/RenderSurfaceMetal.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Classes/Korva/KorvaShellInterface.h"
#include "Platform/Metal/Metal.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/TexturesMetal.h"
#include "Runtime/Graphics/GraphicsHelper.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"

namespace metal
{
MTLDevice* g_Device = nullptr;
MTLCommandQueue* g_CommandQueue = nullptr;
std::shared_ptr<MTLCommandBuffer> g_CurrentCommandBuffer;
std::shared_ptr<MTLRenderCommandEncoder> g_CurrentEncoder;
// Plain pointers to surface records, not owned. SetRenderTarget fills this with memcpy and
// ResetFrameState with memset, so its members must stay trivially copyable.
FramebufferAttachmentsMetal g_KorvaFBO;
FBOSetup g_KorvaFBOSetup;
// The back buffer surfaces are fixed objects whose contents are replaced, so handles and
// attachments pointing at them stay valid from frame to frame.
ColorRenderSurfaceMetal g_BackBufferColorSurface;
DepthRenderSurfaceMetal g_BackBufferDepthSurface;
}

namespace
{
// Target set: attachments recorded, no encoder yet. Encoding: a pass is open. Ended: the pass was
// closed and its attachments dropped, so a new target is needed.
int32_t g_KorvaFBOState = kMetalPassTargetSet;
// Limits the missing-target error to one message until SetRenderTarget or ResetFrameState clears
// it.
bool g_ReportedNoTarget = false;

// Indexed by render texture format, with 0 where there is no pixel format. The sRGB table differs
// only at 0, 7, 16 and 20. Both must stay the same length, because PixelFormat checks the index
// against this one alone.
const int kMetalRTFormats[] = { 80, 0, 115, 0, 40, 42, 41, 70, 90, 92, 0, 125, 105, 65, 55, 25, 10, 123, 103, 53, 80, 0 };
const int kMetalRTFormatsSRGB[] = { 81, 0, 115, 0, 40, 42, 41, 71, 90, 92, 0, 125, 105, 65, 55, 25, 11, 123, 103, 53, 81, 0 };

RenderSurfaceMetal* AsMetal(RenderSurfaceBase* surface)
{
    return static_cast<RenderSurfaceMetal*>(surface);
}

// Joins the ownership that already exists instead of starting a second count on the same object. A
// texture that no shared_ptr owns yields null.
std::shared_ptr<MTLTexture> Retain(MTLTexture* texture)
{
    return texture != nullptr ? texture->weak_from_this().lock() : nullptr;
}

// Assigns the base part and the two textures separately, as the base assignment alone would not
// carry the textures. A null source leaves the previous contents in place.
void CopyIntoBackBuffer(RenderSurfaceMetal& target, RenderSurfaceBase* source)
{
    if (source == nullptr)
        return;
    RenderSurfaceMetal* from = AsMetal(source);
    if (from == &target)
        return;
    static_cast<RenderSurfaceBase&>(target) = *source;
    target.texture = from->texture;
    target.secondTexture = from->secondTexture;
}

// Counts the levels down to a single texel along the longer side: 1024x512 gives 11. Sizes of 0 or
// 1 give 1.
int MipCount(int width, int height)
{
    int size = std::max(width, height);
    int count = 1;
    while (size > 1)
    {
        size >>= 1;
        ++count;
    }
    return count;
}

// A requested clear wins over the surface's own load action, since the old contents would be
// overwritten anyway.
int LoadActionFor(bool cleared, const RenderSurfaceMetal& surface)
{
    if (cleared)
        return MTLLoadActionClear;
    return surface.loadAction != kLoadActionDontCare ? MTLLoadActionLoad : MTLLoadActionDontCare;
}

// Depth and stencil are not kept after the pass when not wanted or multisampled.
int DepthStoreAction(const RenderSurfaceMetal& surface)
{
    return surface.storeAction == 1 || surface.samples >= 2 ? MTLStoreActionDontCare : MTLStoreActionStore;
}

// Depth or stencil: nothing without a texture.
void DepthAttachment(MTLRenderPassAttachmentDescriptor& a, const RenderSurfaceMetal& surface,
                     const std::shared_ptr<MTLTexture>& texture, bool cleared, int face)
{
    if (texture == nullptr)
        return;
    a.texture = texture;
    a.slice = face;
    a.loadAction = LoadActionFor(cleared, surface);
    a.storeAction = DepthStoreAction(surface);
}

// The first color slot decides: a depth surface alone does not count as a target, and no pass is
// opened for it.
bool HasColorTarget()
{
    if (metal::g_KorvaFBO.colorCount > 0 && metal::g_KorvaFBO.color[0] != nullptr)
        return true;
    if (!g_ReportedNoTarget)
    {
        ErrorString("Metal: no render target is set; nothing is rendered until one is");
        g_ReportedNoTarget = true;
    }
    return false;
}

// Needs an open encoder; callers check or have just made one.
void SendViewport()
{
    const RectInt& v = metal::g_KorvaFBOSetup.viewport;
    metal::g_CurrentEncoder->setViewport({ (double)v.x, (double)v.y, (double)v.width, (double)v.height, 0.0, 1.0 });
}

void SendScissor()
{
    const RectInt& s = metal::g_KorvaFBOSetup.scissor;
    metal::g_CurrentEncoder->setScissorRect({ s.x, s.y, s.width, s.height });
}

// A freed record must not stay an attachment: a new record at its address would compare equal.
void ForgetAttachment(const RenderSurfaceMetal* record)
{
    for (RenderSurfaceMetal*& color : metal::g_KorvaFBO.color)
        if (color == record)
            color = nullptr;
    if (metal::g_KorvaFBO.depth == record)
        metal::g_KorvaFBO.depth = nullptr;
}

// Creates the main texture and leaves the filled descriptor with the caller, which reuses it for
// the resolve or stencil texture. Without a device the texture stays null, and SetupMetalFBO later
// skips such an attachment.
void InitRenderSurfaceMetal(RenderSurfaceMetal& surface, TextureDimension dim, int pixelFormat,
                            MTLTextureDescriptor& desc)
{
    desc.textureType = dim == kTexDimCUBE ? MTLTextureTypeCube
                                          : (surface.samples > 1 ? MTLTextureType2DMultisample : MTLTextureType2D);
    desc.width = surface.width;
    desc.height = surface.height;
    desc.depth = 1;
    desc.pixelFormat = pixelFormat;
    desc.arrayLength = 1;
    desc.mipmapLevelCount = (surface.flags & kSurfaceCreateMipmap) != 0 ? MipCount(surface.width, surface.height) : 1;
    desc.sampleCount = std::min(surface.samples, 4);
    if (metal::g_Device != nullptr)
        surface.texture = metal::g_Device->newTextureWithDescriptor(desc);
    // Makes the texture reachable by its ID; 0 means the surface has none.
    if (surface.textureID != 0 && surface.texture != nullptr)
        TexturesMetal::AddCreatedTexture(surface.textureID, surface.texture.get());
}
}

namespace metal
{
int PixelFormat(int renderTextureFormat, bool sRGB)
{
    // An index outside the table gives 0, the same answer as an entry without a pixel format.
    if (renderTextureFormat < 0 || renderTextureFormat >= (int)(sizeof(kMetalRTFormats) / sizeof(int)))
        return 0;
    return sRGB ? kMetalRTFormatsSRGB[renderTextureFormat] : kMetalRTFormats[renderTextureFormat];
}

int DepthPixelFormat(int depthFormat)
{
    // Depth and stencil live in separate textures, so this format never includes stencil;
    // StencilPixelFormat tells whether a second texture is needed.
    return depthFormat != 0 ? 252 : 0;
}

int StencilPixelFormat(int depthFormat)
{
    return depthFormat == 2 ? 253 : 0;
}

void StartFrameRendering()
{
    g_CommandQueue = static_cast<MTLCommandQueue*>(KorvaGetMetalCommandQueue());
    // A buffer that is still current is kept, so a repeated call does not throw away commands
    // already encoded.
    if (g_CurrentCommandBuffer == nullptr && g_CommandQueue != nullptr)
        g_CurrentCommandBuffer = g_CommandQueue->commandBuffer();
}

void SetAsDefaultFBO(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    CopyIntoBackBuffer(g_BackBufferColorSurface, color);
    CopyIntoBackBuffer(g_BackBufferDepthSurface, depth);
}

// The order matters: the queue and buffer come first, then the back buffer records are refreshed,
// and only then are they bound through the device. Without a device the function stops once the
// records are ready.
void StartFrame(RenderSurfaceBase* color, RenderSurfaceBase* depth, int frameIndex)
{
    StartFrameRendering();
    SetAsDefaultFBO(color, depth);
    // The first pass need not load last frame's pixels. A readback in mid-frame resets this on the
    // bound surfaces, so that what was drawn survives the split.
    g_BackBufferColorSurface.loadAction = kLoadActionDontCare;
    g_BackBufferDepthSurface.loadAction = kLoadActionDontCare;
    if (!IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    RenderSurfaceHandle colorHandle;
    colorHandle.object = &g_BackBufferColorSurface;
    RenderSurfaceHandle depthHandle;
    depthHandle.object = &g_BackBufferDepthSurface;
    GraphicsHelper::SetRenderTargets(device, 1, &colorHandle, depthHandle, 0, 0, 0);
    if (device.GetRenderer() == kGfxRendererMetal)
        static_cast<GfxDeviceMetal&>(device).StartFrameRendering(frameIndex);
}

// Passes ownership of the buffer to the caller, who can commit it only if the encoder has ended.
// Until another buffer is taken, opening a pass just reports an error.
std::shared_ptr<MTLCommandBuffer> PrepareEndFrame()
{
    std::shared_ptr<MTLCommandBuffer> buffer = std::move(g_CurrentCommandBuffer);
    g_CurrentCommandBuffer.reset();
    return buffer;
}

void FinishedFrame(int frameIndex)
{
    if (IsGfxDevice() && GetGfxDevice().GetRenderer() == kGfxRendererMetal)
        static_cast<GfxDeviceMetal&>(GetGfxDevice()).FrameFinishedRendering(frameIndex);
}

int PassState()
{
    return g_KorvaFBOState;
}

void SetRenderTarget(const FramebufferAttachmentsMetal& attachments)
{
    // Must come before the copy: ending the old pass reads the old first color surface to build
    // its mipmaps, and then clears attachment slots that would otherwise be the new ones.
    FinishCurrentRenderTarget();
    std::memcpy(&g_KorvaFBO, &attachments, sizeof(g_KorvaFBO));
    g_KorvaFBOState = kMetalPassTargetSet;
    g_ReportedNoTarget = false;
    const RenderSurfaceMetal* first = g_KorvaFBO.color[0];
    // Viewport and scissor start out covering the chosen mip level: a 256-wide surface at level 2
    // gives 64. With no color surface they are empty.
    const int w = first != nullptr ? first->width >> g_KorvaFBO.mipLevel : 0;
    const int h = first != nullptr ? first->height >> g_KorvaFBO.mipLevel : 0;
    g_KorvaFBOSetup.viewport = RectInt(0, 0, w, h);
    g_KorvaFBOSetup.scissor = RectInt(0, 0, w, h);
}

// Closes the encoder but leaves the pass state alone. Callers other than FinishCurrentRenderTarget
// must follow with SetPassState, or the state would still say encoding and no new pass would open.
void EndEncoding()
{
    if (g_CurrentEncoder != nullptr)
        g_CurrentEncoder->endEncoding();
    g_CurrentEncoder.reset();
    RenderSurfaceMetal* first = g_KorvaFBO.color[0];
    const uint32_t autoMips = kSurfaceCreateMipmap | kSurfaceCreateAutoGenMips;
    // Both flags are required: a surface with mipmaps but without automatic generation keeps the
    // levels it has. The blit can be encoded only now that the render encoder has ended.
    if (first != nullptr && first->texture != nullptr && (first->flags & autoMips) == autoMips &&
        g_CurrentCommandBuffer != nullptr)
    {
        std::shared_ptr<MTLBlitCommandEncoder> blit = g_CurrentCommandBuffer->blitCommandEncoder();
        blit->generateMipmapsForTexture(first->texture.get());
        blit->endEncoding();
    }
}

void SetPassState(int state)
{
    g_KorvaFBOState = state;
}

void TakeNewCommandBuffer()
{
    g_CurrentCommandBuffer = g_CommandQueue != nullptr ? g_CommandQueue->commandBuffer() : nullptr;
}

// Acts only on an open pass, so a target that was set but never drawn to keeps its attachments.
// Emptying the first color slot makes HasColorTarget fail until SetRenderTarget is called again.
void FinishCurrentRenderTarget()
{
    if (g_KorvaFBOState != kMetalPassEncoding)
        return;
    EndEncoding();
    g_KorvaFBO.color[0] = nullptr;
    g_KorvaFBO.depth = nullptr;
    g_KorvaFBOState = kMetalPassEnded;
}

// Turns the recorded attachments into a pass descriptor and opens the encoder. Flag bits 1, 2 and
// 4 clear color, depth and stencil: a value of 5 clears color and stencil, while depth follows its
// surface's load action.
void SetupMetalFBO(uint32_t clearFlags, const float color[4], float depth, uint32_t stencil)
{
    MTLRenderPassDescriptor pass;
    const FramebufferAttachmentsMetal& fbo = g_KorvaFBO;
    for (int i = 0; i < fbo.colorCount && i < 8; ++i)
    {
        const RenderSurfaceMetal* surface = fbo.color[i];
        // A skipped slot leaves a gap; later surfaces keep their index.
        if (surface == nullptr || surface->texture == nullptr)
            continue;
        MTLRenderPassAttachmentDescriptor& a = pass.colorAttachments[i];
        a.texture = surface->texture;
        a.slice = fbo.cubemapFace;
        a.level = fbo.mipLevel;
        for (int c = 0; c < 4; ++c)
            a.clearColor[c] = color[c];
        a.loadAction = LoadActionFor((clearFlags & 1) != 0, *surface);
        a.storeAction = surface->storeAction == 1 ? MTLStoreActionDontCare : MTLStoreActionStore;
        if (surface->samples >= 2)
        {
            // Replaces the store action chosen above: the samples are resolved into the
            // single-sample secondTexture, which is also what readback uses.
            a.storeAction = MTLStoreActionMultisampleResolve;
            a.resolveTexture = surface->secondTexture;
        }
    }
    if (const RenderSurfaceMetal* surface = fbo.depth)
    {
        DepthAttachment(pass.depthAttachment, *surface, surface->texture, (clearFlags & 2) != 0, fbo.cubemapFace);
        pass.depthAttachment.clearDepth = depth;
        // For a depth surface secondTexture is the stencil texture; when it is null the stencil
        // attachment stays empty.
        DepthAttachment(pass.stencilAttachment, *surface, surface->secondTexture, (clearFlags & 4) != 0,
                        fbo.cubemapFace);
        pass.stencilAttachment.clearStencil = stencil;
    }
    // The state is left unchanged, so a later draw or clear tries again.
    if (g_CurrentCommandBuffer == nullptr)
    {
        ErrorString("Metal: a render pass begins without a command buffer");
        return;
    }
    g_CurrentEncoder = g_CurrentCommandBuffer->renderCommandEncoderWithDescriptor(pass);
    g_KorvaFBOState = kMetalPassEncoding;
    // A new encoder knows nothing of rectangles set earlier, so the stored ones are sent each time
    // a pass opens.
    SendViewport();
    SendScissor();
}

// Opens the pass when no clear came first. The flags are 0, so the clear values go unused and the
// surfaces' own load actions apply.
void PrepareRenderTargetIfNeeded()
{
    if (g_KorvaFBOState == kMetalPassEncoding || !HasColorTarget())
        return;
    const float none[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    SetupMetalFBO(0, none, 1.0f, 0);
}

// Load actions work only at the start of a pass. Before the pass opens, the clear is therefore
// folded into its descriptor, which also opens it; once it is encoding, a quad is drawn instead.
// After a pass has ended there is no target, and the call returns.
void ClearRenderTarget(uint32_t clearFlags, const float color[4], float depth, uint32_t stencil)
{
    if (g_KorvaFBOState == kMetalPassTargetSet)
    {
        if (HasColorTarget())
            SetupMetalFBO(clearFlags, color, depth, stencil);
        return;
    }
    if (g_KorvaFBOState != kMetalPassEncoding && !HasColorTarget())
        return;
    if (Vireshold::g_SharedPassContext != nullptr)
        GraphicsHelper::ClearByDrawingQuad(clearFlags, ColorRGBAf(color[0], color[1], color[2], color[3]), depth,
                                           stencil, *Vireshold::g_SharedPassContext);
}

// The rectangle is stored in any state and sent at once only if a pass is open; otherwise
// SetupMetalFBO sends it later. The encoder is tested as well because EndEncoding can leave the
// state at encoding with no encoder.
void SetActiveViewport(const RectInt& rect)
{
    g_KorvaFBOSetup.viewport = rect;
    if (g_KorvaFBOState == kMetalPassEncoding && g_CurrentEncoder != nullptr)
        SendViewport();
}

void SetActiveScissor(const RectInt& rect)
{
    g_KorvaFBOSetup.scissor = rect;
    if (g_KorvaFBOState == kMetalPassEncoding && g_CurrentEncoder != nullptr)
        SendScissor();
}

// Metal has no switch for the scissor test, so turning it off means a rectangle the size of the
// surface.
void DisableScissor()
{
    const RenderSurfaceMetal* first = g_KorvaFBO.color[0];
    SetActiveScissor(first != nullptr ? RectInt(0, 0, first->width, first->height) : RectInt());
}

int CurrentTargetWidth()
{
    return g_KorvaFBO.color[0] != nullptr ? g_KorvaFBO.color[0]->width : 0;
}

int CurrentTargetHeight()
{
    return g_KorvaFBO.color[0] != nullptr ? g_KorvaFBO.color[0]->height : 0;
}

RenderSurfaceBase* CreateDummySurface(bool isColor, const RenderSurfaceDesc& desc)
{
    return CreateUpdateRenderSurface(nullptr, isColor, kTexDim2D, 0, kSurfaceCreateDummy, desc);
}

bool IsDummySurface(const RenderSurfaceBase* surface)
{
    return surface != nullptr && (surface->flags & kSurfaceCreateDummy) != 0;
}

// Fills in a record, allocating one if none is passed, but creates no textures. The base is reset
// first so that a reused record carries over no old flags or ID.
RenderSurfaceBase* CreateUpdateRenderSurface(RenderSurfaceBase* surface, bool isColor, TextureDimension dim,
                                             TextureID textureID, uint32_t flags, const RenderSurfaceDesc& desc)
{
    RenderSurfaceMetal* record = AsMetal(surface);
    if (record == nullptr)
        record = KORVA_NEW_ALIGNED(RenderSurfaceMetal, kMemGfxDevice, 16)();
    static_cast<RenderSurfaceBase&>(*record) = RenderSurfaceBase();
    record->colorSurface = isColor;
    record->width = desc.width;
    record->height = desc.height;
    record->backBuffer = desc.backBuffer != 0;
    // A dummy keeps its size but drops the caller's flags, texture ID and sample count; the create
    // functions test the flag and give it no texture.
    if ((flags & kSurfaceCreateDummy) != 0)
    {
        record->samples = 1;
        record->flags = kSurfaceCreateDummy;
        return record;
    }
    // Requests outside the range are adjusted, not refused: 0 becomes 1 and 8 becomes 4.
    record->samples = std::clamp(desc.samples, 1, 4);
    record->flags = flags;
    record->textureID = textureID;
    return record;
}

RenderSurfaceBase* CreateColorRenderSurfaceFull(int format, TextureID textureID, TextureDimension dim, uint32_t flags,
                                                const RenderSurfaceDesc& desc)
{
    const int pixelFormat = PixelFormat(format, (flags & kSurfaceCreateSRGB) != 0);
    RenderSurfaceMetal* surface = AsMetal(CreateUpdateRenderSurface(nullptr, true, dim, textureID, flags, desc));
    if (IsDummySurface(surface))
        return surface;
    MTLTextureDescriptor textureDesc;
    InitRenderSurfaceMetal(*surface, dim, pixelFormat, textureDesc);
    // With 4 samples, texture holds the 4-sample image and secondTexture a single-sample one of
    // the same size, the resolve target of SetupMetalFBO.
    if (surface->samples > 1 && g_Device != nullptr)
    {
        MTLTextureDescriptor resolve = textureDesc;
        resolve.sampleCount = 1;
        resolve.textureType = MTLTextureType2D;
        surface->secondTexture = g_Device->newTextureWithDescriptor(resolve);
    }
    return surface;
}

RenderSurfaceBase* CreateDepthRenderSurfaceFull(int depthFormat, TextureID textureID, TextureDimension dim,
                                                uint32_t flags, const RenderSurfaceDesc& desc)
{
    const int pixelFormat = DepthPixelFormat(depthFormat);
    RenderSurfaceMetal* surface = AsMetal(CreateUpdateRenderSurface(nullptr, false, dim, textureID, flags, desc));
    // Depth format 0 still returns a record, just without textures, so binding it adds no depth
    // attachment.
    if (IsDummySurface(surface) || pixelFormat == 0)
        return surface;
    MTLTextureDescriptor textureDesc;
    InitRenderSurfaceMetal(*surface, dim, pixelFormat, textureDesc);
    if (const int stencilFormat = StencilPixelFormat(depthFormat); stencilFormat != 0 && g_Device != nullptr)
    {
        // Copying the descriptor keeps size and sample count equal to the depth texture's, as
        // attachments of one pass must agree on sample count.
        MTLTextureDescriptor stencil = textureDesc;
        stencil.pixelFormat = stencilFormat;
        surface->secondTexture = g_Device->newTextureWithDescriptor(stencil);
    }
    return surface;
}

// Frees the record together with its texture ID. The attachments are cleared first, while the
// address still belongs to this record. Resetting the pointers drops only this record's share, so
// a texture also held by a back buffer copy lives on.
void DestroyRenderSurface(RenderSurfaceBase* surface)
{
    RenderSurfaceMetal* record = AsMetal(surface);
    if (record == nullptr)
        return;
    ForgetAttachment(record);
    if (record->textureID != 0)
    {
        if (IsGfxDevice())
            GetGfxDevice().DeleteTexture(record->textureID);
        TexturesMetal::RemoveCreatedTexture(record->textureID);
    }
    record->texture.reset();
    record->secondTexture.reset();
    KORVA_DELETE(record, kMemGfxDevice);
}

// Unlike DestroyRenderSurface, leaves the texture ID and its registration untouched.
void DeallocRenderSurface(RenderSurfaceBase* surface)
{
    RenderSurfaceMetal* record = AsMetal(surface);
    if (record == nullptr)
        return;
    ForgetAttachment(record);
    KORVA_DELETE(record, kMemGfxDevice);
}

// Returns to the state before the first frame; the back buffer records and the device pointer are
// left as they are.
void ResetFrameState()
{
    g_CurrentEncoder.reset();
    g_CurrentCommandBuffer.reset();
    g_CommandQueue = nullptr;
    std::memset(&g_KorvaFBO, 0, sizeof(g_KorvaFBO));
    g_KorvaFBOSetup = FBOSetup();
    g_KorvaFBOState = kMetalPassTargetSet;
    g_ReportedNoTarget = false;
}

// Prefers the surface's own ID and otherwise asks the device for one. A new ID is not written back
// to the surface, so the caller has to keep it. With a null texture nothing is registered, and the
// result may be 0.
TextureID TextureIDFromSurface(RenderSurfaceBase* surface, MTLTexture* texture)
{
    TextureID id = surface != nullptr ? surface->textureID : 0;
    if (id == 0 && texture != nullptr && IsGfxDevice())
        id = GetGfxDevice().CreateTextureID();
    if (id != 0 && texture != nullptr)
        TexturesMetal::AddCreatedTexture(id, texture);
    return id;
}

// Replaces both textures together; passing null empties that slot.
void SetSurfaceTextures(RenderSurfaceBase* surface, MTLTexture* texture, MTLTexture* secondTexture)
{
    RenderSurfaceMetal* record = AsMetal(surface);
    if (record == nullptr)
        return;
    record->texture = Retain(texture);
    record->secondTexture = Retain(secondTexture);
}
}

// The pointer is borrowed: it is null when no buffer is current, and callers must not keep it past
// the point where the buffer is handed over or replaced.
extern "C" void* KorvaCurrentMTLCommandBuffer()
{
    return metal::g_CurrentCommandBuffer.get();
}
