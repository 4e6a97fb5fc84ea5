/*
 * Turns the device's virtual calls into calls on the free functions in gles, so a module that
 * calls back through the device runs real module code. The overrides hold no GL state of their
 * own: bindings and constant buffers go to g_DeviceStateGLES, while the active targets are read
 * from gles::g_KorvaFBO. The two recording vectors belong to the instance and grow until the test
 * clears them. A test that wants its own device state must publish it before constructing the
 * device, because the pointer is picked up only then.
 */
#pragma once

// The OpenGL ES device with the operations the modules call back through the device forwarded to their module
// functions (texture binding, constant-buffer information, texture upload, deletion and parameters, render
// surfaces, targets and readback), for tests of those modules. It uses the device state published in
// g_DeviceStateGLES, which the test owns when it published one before making the device. Texture bindings and
// constant-buffer information are also recorded.
#include <cstdint>
#include <utility>
#include <vector>

#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/ReadbackGLES.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"

namespace glestest
{
// The device state a test published before making a device; the device publishes its own, and the test's is put
// back once the device exists.
struct TestStateGLES
{
    // Initialized when this base is constructed, so it holds whatever was published at that
    // moment, or null.
    DeviceStateGLES* testState = g_DeviceStateGLES;
    void Restore() const
    {
        // With no state published beforehand, the one the device published stays in place.
        if (testState != nullptr)
            g_DeviceStateGLES = testState;
    }
};

// The base order matters: bases are constructed left to right, so TestStateGLES saves the global
// before the GfxDeviceGLES constructor can replace it. Swapping them would save the device's own
// state instead.
class ForwardingDeviceGLES : private TestStateGLES, public GfxDeviceGLES
{
public:
    struct TextureCall
    {
        int unit;
        TextureID texture;
        TextureDimension dimension;
        float bias;
    };
    // Recorded even when no device state is published, in call order.
    std::vector<TextureCall> textureCalls;
    std::vector<std::pair<int, int> > constantBufferInfos;

    explicit ForwardingDeviceGLES(GfxDeviceRenderer renderer = kGfxRendererOpenGLES30) : GfxDeviceGLES(renderer)
    {
        // Runs after both bases are complete. Virtual calls made inside the GfxDeviceGLES
        // constructor do not reach the overrides below, so they are not recorded.
        Restore();
    }

    void SetTexture(ShaderType shaderType, int unit, int samplerUnit, TextureID texture, TextureDimension dim,
                    float bias) override
    {
        textureCalls.push_back({ unit, texture, dim, bias });
        // The bias is only recorded; the forwarded call takes texture, dimension and unit, in that
        // order.
        if (g_DeviceStateGLES != nullptr)
            gles::SetTexture(*g_DeviceStateGLES, texture, dim, unit);
    }
    void SetConstantBufferInfo(int id, int size) override
    {
        constantBufferInfos.push_back({ id, size });
        if (g_DeviceStateGLES != nullptr)
            g_DeviceStateGLES->constantBuffers.SetCBInfo(id, size);
    }

    void UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* srcData, int srcSize,
                         int width, int height, int format, int mipCount, uint32_t uploadFlags, int usageMode,
                         int colorSpace) override
    {
        // Each upload override calls this with the same texture before handing over the data; keep
        // that order when adding another upload.
        AdrenoTextureUploadWorkaround::PrepareTextureUpload(texture);
        gles::UploadTexture(texture, kTexDim2D, (TextureFormat)format, srcData, 0, width, height, 1, mipCount,
                            uploadFlags, colorSpace);
    }
    void UploadTextureSubData2D(TextureID texture, const uint8_t* srcData, int srcSize, int mipLevel, int x, int y,
                                int width, int height, int format, int colorSpace) override
    {
        AdrenoTextureUploadWorkaround::PrepareTextureUpload(texture);
        gles::UploadTexture2DSubData(texture, (TextureFormat)format, srcData, mipLevel, x, y, width, height,
                                     colorSpace);
    }
    void UploadTextureCube(TextureID texture, const uint8_t* srcData, int srcSize, int faceDataSize, int size,
                           int format, int mipCount, uint32_t uploadFlags, int colorSpace) override
    {
        AdrenoTextureUploadWorkaround::PrepareTextureUpload(texture);
        // A cube face is square, so size serves as both width and height, with depth 1. This is
        // the one upload that passes a face data size; the 2D and 3D ones pass 0.
        gles::UploadTexture(texture, kTexDimCUBE, (TextureFormat)format, srcData, faceDataSize, size, size, 1,
                            mipCount, uploadFlags, colorSpace);
    }
    void UploadTexture3D(TextureID texture, const uint8_t* srcData, int srcSize, int width, int height, int depth,
                         int format, int mipCount, uint32_t uploadFlags) override
    {
        AdrenoTextureUploadWorkaround::PrepareTextureUpload(texture);
        // This signature has no colour space, so 0 is passed.
        gles::UploadTexture(texture, kTexDim3D, (TextureFormat)format, srcData, 0, width, height, depth, mipCount,
                            uploadFlags, 0);
    }
    void DeleteTexture(TextureID texture) override { gles::DeleteTexture(texture); }
    void SetTextureParams(TextureID texture, TextureDimension texDim, int filter, int wrap, int anisoLevel,
                          bool hasMipMap, int colorSpace) override
    {
        gles::SetTextureParams(texture, texDim, filter, wrap, anisoLevel, hasMipMap, colorSpace);
    }

    RenderSurfaceHandle CreateRenderColorSurface(TextureID textureID, int width, int height, int samples, int depth,
                                                 TextureDimension dim, int format, uint32_t createFlags) override
    {
        // The surface functions take size and sample count in one descriptor, here and for depth
        // surfaces.
        const RenderSurfaceDesc desc = { width, height, samples, 0 };
        return { gles::CreateColorRenderSurfaceFull((RenderTextureFormat)format, textureID, 0, dim, createFlags,
                                                    desc) };
    }
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID textureID, int width, int height, int samples,
                                                 TextureDimension dim, int depthFormat, uint32_t createFlags) override
    {
        const RenderSurfaceDesc desc = { width, height, samples, 0 };
        return { gles::CreateDepthRenderSurfaceFull((DepthBufferFormat)depthFormat, textureID, 0, dim, createFlags,
                                                    desc) };
    }
    void DestroyRenderSurface(RenderSurfaceHandle& rs) override
    {
        // Null handles are ignored, and back buffer surfaces are kept with their handle unchanged.
        if (rs.object == nullptr || rs.object->backBuffer)
            return;
        // Gets the object while it still exists, so it has to come before the destroy call.
        gles::HandleRenderSurfaceDelete(rs.object);
        gles::DestroyRenderSurface(rs.object);
        // Clears the caller's handle, so a second call with it returns at the check above. Other
        // copies of the handle are not cleared.
        rs.object = nullptr;
    }
    void SetRenderTargets(const GfxRenderTargetSetup& setup) override { gles::SetActiveFBO(setup); }
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) const override
    {
        // An index outside 0 to kMaxSupportedRenderTargets - 1 gives a null handle. The bound is
        // the array's size, not colorCount, so a slot past the active count returns whatever it
        // holds.
        return { index >= 0 && index < kMaxSupportedRenderTargets ? gles::g_KorvaFBO.color[index] : nullptr };
    }
    RenderSurfaceHandle GetActiveRenderDepthSurface() const override { return { gles::g_KorvaFBO.depth }; }
    int GetActiveRenderTargetCount() const override { return gles::g_KorvaFBO.colorCount; }
    bool ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                       int destY) override
    {
        // The active frame buffer is prepared before pixels are read from it; the grab below does
        // the same.
        gles::PrepareDrawIntoActiveFBO();
        return gles::ReadbackImage(image, left, bottom, width, height, destX, destY);
    }
    void GrabIntoRenderTexture(RenderSurfaceHandle rs, RenderSurfaceHandle rd, int x, int y, int width,
                               int height) override
    {
        gles::PrepareDrawIntoActiveFBO();
        // The surfaces change places here: this method takes rs then rd, the module function takes
        // rd first.
        gles::GrabIntoRenderTexture(rd.object, rs.object, x, y, width, height);
    }
};
}
