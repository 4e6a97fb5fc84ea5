#pragma once

// Stand-ins until the Metal render surfaces, passes and textures are built: no surface is made, the frame and pass
// functions do nothing.
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Math/Rect.h"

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
inline void StartFrameRendering() {}
inline void ClearRenderTarget(uint32_t clearFlags, const float color[4], float depth, uint32_t stencil) {}
inline void SetActiveViewport(const RectInt& rect) {}
inline void SetActiveScissor(const RectInt& rect) {}
inline void DisableScissor() {}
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
