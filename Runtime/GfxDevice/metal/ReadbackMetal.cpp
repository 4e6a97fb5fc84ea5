// Reading render-target pixels back: the GPU is waited for, so these stall the frame.
#include <algorithm>

#include "Platform/Metal/Metal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/TexturesMetal.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace
{
// Marks the bound surfaces so that a pass reopened on them keeps its pixels: store action 0 makes
// SetupMetalFBO store, where 1 would discard. The open encoder already has its descriptor, so the
// change reaches only passes opened later.
void LoadAndStoreFromNowOn()
{
    if (RenderSurfaceMetal* color = metal::g_KorvaFBO.color[0])
        color->loadAction = color->storeAction = 0;
    if (RenderSurfaceMetal* depth = metal::g_KorvaFBO.depth)
        depth->loadAction = depth->storeAction = 0;
}

// A multisampled color surface keeps its resolved, single-sample pixels in secondTexture, and
// those are the ones to copy. For a depth surface secondTexture holds stencil, hence the
// colorSurface test.
MTLTexture* SourceTexture(const RenderSurfaceMetal& surface)
{
    return surface.colorSurface && surface.secondTexture != nullptr ? surface.secondTexture.get()
                                                                     : surface.texture.get();
}
}

// Ends the pass, commits the command buffer and waits before copying on the CPU, so earlier draws
// are in the result. The committed buffer stays in g_CurrentCommandBuffer and the pass state is
// not reset. Callers must therefore take a new buffer and set the state afterwards, even when this
// returns false, because the commit comes before the checks.
bool GfxDeviceMetal::ReadPixelsToImage(RenderSurfaceMetal* surface, int x, int y, int width, int height, Image& out)
{
    LoadAndStoreFromNowOn();
    // Metal refuses to commit a command buffer while an encoder on it is still open.
    metal::EndEncoding();
    if (metal::g_CurrentCommandBuffer != nullptr)
    {
        metal::g_CurrentCommandBuffer->commit();
        metal::g_CurrentCommandBuffer->waitUntilCompleted();
    }
    MTLTexture* source = surface != nullptr ? SourceTexture(*surface) : nullptr;
    if (source == nullptr)
    {
        ErrorString("Metal: nothing to read pixels from");
        return false;
    }
    const int pixelFormat = source->pixelFormat();
    const int format = metal::KorvaTextureFormat(pixelFormat);
    // Formats the map does not name are read as BGRA32: only right for 4-byte texels.
    const bool named = pixelFormat == 70 || pixelFormat == 71 || pixelFormat == 80 || pixelFormat == 81 ||
                       pixelFormat == 115 || pixelFormat == 125;
    if (!named && MTLPixelFormatBytesPerTexel(pixelFormat) != 4)
    {
        ErrorString(Format("Metal: pixels of pixel format %d cannot be read back", pixelFormat).c_str());
        return false;
    }
    // Callers count y from the bottom, Metal from the top: on a surface 600 high, y = 10 and
    // height = 100 give top = 490.
    const int top = surface->height - y - height;
    // A negative y needs no test of its own: it pushes top + height past the surface height.
    if (width <= 0 || height <= 0 || x < 0 || top < 0 || x + width > source->width() || top + height > source->height())
    {
        ErrorString(Format("Metal: read region %d %d %dx%d lies outside the %dx%d surface", x, y, width, height,
                           source->width(), source->height())
                        .c_str());
        return false;
    }
    out.SetImage(width, height, (TextureFormat)format, true);
    if (!out.IsValid())
        return false;
    source->getBytes(out.GetImageData(), (size_t)out.GetRowBytes(), MTLRegionMake2D(x, top, width, height), 0);
    return true;
}

// Reads the back buffer whatever target is bound. The caller's memory must hold 4 * width * height
// bytes; a null pointer returns before the frame is disturbed.
bool GfxDeviceMetal::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32)
{
    if (rgba32 == nullptr)
        return false;
    Image read;
    const bool ok = ReadPixelsToImage(&metal::g_BackBufferColorSurface, left, bottom, width, height, read);
    if (ok)
    {
        // The rows arrive top first, and the caller gets them bottom first.
        read.FlipImageY();
        ImageReference destination(width, height, 4 * width, kTexFormatRGBA32, rgba32);
        destination.BlitImage(read);
    }
    // Runs after a failed read too, since the old buffer may already be committed and can take no
    // more encoders. Going back to the target-set state lets the next draw reopen a pass on the
    // same attachments, and the new encoder starts without the earlier bindings.
    metal::TakeNewCommandBuffer();
    metal::SetPassState(kMetalPassTargetSet);
    InvalidateState();
    return ok;
}

// Reads the first bound color target and places it at destX, destY inside a larger image. With no
// target bound the read reports the error and false is returned.
bool GfxDeviceMetal::ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                                   int destY)
{
    Image read;
    const bool ok = ReadPixelsToImage(metal::g_KorvaFBO.color[0], left, bottom, width, height, read);
    if (ok && image.IsValid())
    {
        read.FlipImageY();
        const TextureFormat format = image.GetFormat();
        // Byte address of the first texel to write: with 4-byte texels, 256-byte rows, destX = 10
        // and destY = 2 the offset is 2 * 256 + 40 = 552. The reference below keeps the whole
        // image's row size, so each row lands under the previous one.
        uint8_t* start = image.GetImageData() + (size_t)destY * (size_t)image.GetRowBytes() +
                         (size_t)CalculateImageSize(destX, 1, format);
        ImageReference destination(width, height, image.GetRowBytes(), format, start);
        destination.BlitImage(read);
    }
    metal::SetPassState(kMetalPassTargetSet);
    metal::TakeNewCommandBuffer();
    InvalidateState();
    return ok;
}

// Copies from the bound color target into another texture. Equal pixel formats allow a GPU copy
// within the current command buffer, without waiting; otherwise the pixels travel through the CPU
// as half floats. Nothing happens unless a pass is open.
void GfxDeviceMetal::GrabIntoRenderTexture(RenderSurfaceHandle rs, RenderSurfaceHandle rd, int x, int y, int width,
                                           int height)
{
    RenderSurfaceMetal* current = metal::g_KorvaFBO.color[0];
    RenderSurfaceMetal* destination = static_cast<RenderSurfaceMetal*>(rs.object);
    if (metal::g_CurrentEncoder == nullptr || current == nullptr || destination == nullptr ||
        destination->texture == nullptr)
        return;
    MTLTexture* source = SourceTexture(*current);
    MTLTexture* target = destination->texture.get();
    if (source != nullptr && source->pixelFormat() == target->pixelFormat())
    {
        LoadAndStoreFromNowOn();
        // Only one encoder may be open on a command buffer, so the render encoder has to end
        // before the blit encoder is made.
        metal::EndEncoding();
        if (metal::g_CurrentCommandBuffer != nullptr)
        {
            std::shared_ptr<MTLBlitCommandEncoder> blit = metal::g_CurrentCommandBuffer->blitCommandEncoder();
            blit->copyFromTexture(source, 0, 0, MTLRegionMake2D(x, y, width, height), target, 0, 0, 0, 0);
            blit->endEncoding();
        }
    }
    else
    {
        Image read;
        if (ReadPixelsToImage(current, x, y, width, height, read))
        {
            Image half(width, height, kTexFormatRGBAHalf);
            half.BlitImage(read);
            target->replaceRegion(MTLRegionMake2D(0, 0, width, height), 0, 0, half.GetImageData(),
                                  (size_t)half.GetRowBytes(), (size_t)half.GetRowBytes() * (size_t)height);
        }
        // ReadPixelsToImage has committed the buffer. The blit branch has not, and must keep its
        // buffer or the copy would be lost.
        metal::TakeNewCommandBuffer();
    }
    metal::SetPassState(kMetalPassTargetSet);
    InvalidateState();
}
