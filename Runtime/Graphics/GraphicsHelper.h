#pragma once

// Device operations that need shader-property resolution or a fallback: clearing part of a target, full-target
// quads, fixed-function and blend state from shader values (handed unresolved to a device that records), and
// render-target binding with the surfaces' load and store actions.
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

namespace Vireshold
{
class FloatVal;
class VectorVal;
class PropertySheet;
class ShaderPassContext;
}
struct DeviceBlendState;
struct ColorRGBAf;
class ChannelAssigns;
class GfxDevice;

namespace GraphicsHelper
{
// The device's clear when the device allows it for any viewport or the viewport covers the whole current target;
// otherwise a quad drawn with the built-in clear shader.
void Clear(unsigned flags, const ColorRGBAf& color, float depth, unsigned stencil,
           Vireshold::ShaderPassContext& context);
// Draws the viewport-filling quad with pass (flags & 7) of the clear shader; nothing when that shader is missing
// or does not have exactly 8 passes.
void ClearByDrawingQuad(unsigned flags, const ColorRGBAf& color, float depth, unsigned stencil,
                        Vireshold::ShaderPassContext& context);
// A white unit quad at z 0.1 with texture coordinates up to (uMax, vMax), v mirrored when flipY.
void DrawQuad(GfxDevice& device, const ChannelAssigns* channels, bool flipY, float uMax, float vMax);

void SetBlendState(const DeviceBlendState* blendState, const Vireshold::FloatVal& alphaReference,
                   const Vireshold::PropertySheet* sheet, Vireshold::ShaderPassContext& context);
void SetFFMaterial(const Vireshold::VectorVal& ambient, const Vireshold::VectorVal& diffuse,
                   const Vireshold::VectorVal& specular, const Vireshold::VectorVal& emission,
                   const Vireshold::FloatVal& shininess, const Vireshold::PropertySheet* sheet,
                   Vireshold::ShaderPassContext& context);
void SetFFColor(const Vireshold::VectorVal& colour, const Vireshold::PropertySheet* sheet,
                Vireshold::ShaderPassContext& context);
void EnableFFFog(int mode, const Vireshold::FloatVal& start, const Vireshold::FloatVal& end,
                 const Vireshold::FloatVal& density, const Vireshold::VectorVal& colour,
                 const Vireshold::PropertySheet* sheet, Vireshold::ShaderPassContext& context);

// Binds up to 8 colour surfaces and the depth surface, taking each surface's pending load and store actions into
// the set-up and resetting them on the surface.
void SetRenderTargets(GfxDevice& device, int count, const RenderSurfaceHandle* colors, RenderSurfaceHandle depth,
                      int mipLevel, int face, uint32_t flags);
}
