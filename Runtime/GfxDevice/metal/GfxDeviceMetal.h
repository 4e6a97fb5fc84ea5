#pragma once

// Stand-in until the Metal device is built: Metal does not exist on this platform, so no device or surface is
// made and the frame functions do nothing.
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/RenderSurface.h"

class GfxDevice;

inline GfxDevice* CreateMetalGfxDevice()
{
    return nullptr;
}

namespace metal
{
inline RenderSurfaceBase* CreateUpdateRenderSurface(RenderSurfaceBase* surface, bool isColor, void* texture,
                                                    const RenderSurfaceDesc* desc)
{
    return nullptr;
}
inline RenderSurfaceBase* CreateDummySurface(bool isColor, const RenderSurfaceDesc* desc) { return nullptr; }
inline void DeallocRenderSurface(RenderSurfaceBase* surface) {}
inline void SetAsDefaultFBO(RenderSurfaceBase* color, RenderSurfaceBase* depth) {}
inline void SetRenderTarget(RenderSurfaceBase* color, RenderSurfaceBase* depth) {}
inline void StartFrame(RenderSurfaceBase* color, RenderSurfaceBase* depth, int frameNumber) {}
inline void* PrepareEndFrame() { return nullptr; }
inline void FinishedFrame(int frameNumber) {}
inline void FinishCurrentRenderTarget() {}
}

// Registers a placeholder Metal texture under the ID (a webcam texture whose frames Metal would draw); here it only
// records the ID, in order.
inline std::vector<TextureID>& Metal_DummyTexture2DRegistrations()
{
    static std::vector<TextureID> registrations;
    return registrations;
}
inline void Metal_RegisterDummyTexture2D(TextureID texture)
{
    Metal_DummyTexture2DRegistrations().push_back(texture);
}
