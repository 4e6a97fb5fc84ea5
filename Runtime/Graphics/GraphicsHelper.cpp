/*
 * Wraps graphics device calls that need some preparation first. Clear chooses between the device's
 * own clear and a quad drawn with a shader, depending on the viewport and the device's
 * capabilities. The blend and fixed-function setters share one pattern: a recording device
 * receives the shader values unresolved along with their sheet and context, and otherwise the
 * values are resolved here and passed on as plain numbers. SetRenderTargets moves the load and
 * store actions from the surfaces into the binding, so it changes the surfaces as well as the
 * device.
 */
#include "Runtime/Graphics/GraphicsHelper.h"

#include <algorithm>

#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Utilities/LogAssert.h"

namespace GraphicsHelper
{
namespace
{
// Clear passes are picked by flags & 7, which ranges over 0 to 7, so exactly this many passes
// gives each combination its own.
const int kClearShaderPassCount = 8;

// Whether the viewport is the whole of the bound target.
bool ViewportCoversTarget(GfxDevice& device)
{
    const RectInt viewport = device.GetViewport();
    int width = device.GetCurrentTargetWidth();
    int height = device.GetCurrentTargetHeight();
    const RenderSurfaceHandle color = device.GetActiveRenderColorSurface(0);
    // The size of colour surface 0 takes precedence; the device's current target size serves when
    // that surface is not valid.
    if (color.IsValid())
    {
        width = color.object->width;
        height = color.object->height;
    }
    return viewport.x == 0 && viewport.y == 0 && viewport.width == width && viewport.height == height;
}
}

void Clear(unsigned flags, const ColorRGBAf& color, float depth, unsigned stencil,
           Vireshold::ShaderPassContext& context)
{
    GfxDevice& device = GetGfxDevice();
    // Without support for partial clears, the device's clear is used only when the viewport starts
    // at (0, 0) and matches the target size. On such a device, a 512 x 512 viewport in a 1024 x
    // 1024 target goes to the quad, which covers just the viewport.
    if (gGraphicsCaps.hasClearPartialViewport || ViewportCoversTarget(device))
    {
        const float rgba[4] = { color.r, color.g, color.b, color.a };
        device.Clear(flags, rgba, depth, stencil);
        return;
    }
    ClearByDrawingQuad(flags, color, depth, stencil, context);
}

void ClearByDrawingQuad(unsigned flags, const ColorRGBAf& color, float depth, unsigned stencil,
                        Vireshold::ShaderPassContext& context)
{
    Shader* shader = Shader::GetScreenClearShader();
    Vireshold::IntShader* parsed = shader != nullptr ? shader->GetParsedShader() : nullptr;
    if (parsed == nullptr || parsed->GetSubShaderCount() == 0)
    {
        ErrorString("The screen clear shader is missing");
        return;
    }
    // The pass count is checked on the active subshader, the same one that SetPass uses below.
    const int subShader = parsed->GetActiveSubShaderIndex();
    if (parsed->GetSubShader(subShader).GetTotalPassCount() != kClearShaderPassCount)
    {
        ErrorString("The screen clear shader must have 8 passes");
        return;
    }
    // Depth and stencil values are the clear shader's own: the quad lies on the far plane, reference 0.
    (void)depth;
    (void)stencil;
    GfxDevice& device = GetGfxDevice();
    // The low three flag bits are the pass index itself, so flags of 5 select pass 5 and higher
    // bits are ignored. The pass is set before drawing because it returns the channel assignments
    // that ImmediateBegin takes.
    ChannelAssigns* channels = shader->SetPass(subShader, (int)(flags & 7), 0, nullptr, context);
    // In wireframe mode only the quad's edges would be drawn, leaving the inside uncleared. The
    // previous mode is put back after the draw.
    const bool wireframe = device.GetWireframe();
    device.SetWireframe(false);
    {
        // The inner block limits the life of saved to the matrix change and the draw.
        DeviceMVPMatricesState saved(device);
        // Under this projection, corners from 0 to 1 span the viewport. The view looks along
        // negative z, so vertices at z -100 sit at the far distance of 100.
        LoadFullScreenOrthoMatrix(-1.0f, 100.0f, false, device);
        device.ImmediateBegin(kPrimitiveQuads, channels);
        // Immediate-mode colour stays current, so one call before the first vertex covers all four
        // corners.
        device.ImmediateColor(color.r, color.g, color.b, color.a);
        device.ImmediateVertex(0.0f, 0.0f, -100.0f);
        device.ImmediateVertex(0.0f, 1.0f, -100.0f);
        device.ImmediateVertex(1.0f, 1.0f, -100.0f);
        device.ImmediateVertex(1.0f, 0.0f, -100.0f);
        device.ImmediateEnd();
    }
    device.SetWireframe(wireframe);
}

// Sets neither shader pass nor matrices: the caller must have set both, with a projection in which
// 0 to 1 fills the intended area.
void DrawQuad(GfxDevice& device, const ChannelAssigns* channels, bool flipY, float uMax, float vMax)
{
    // v0 belongs to the corners at y = 0 and v1 to those at y = 1. With vMax 0.75 they are 0 and
    // 0.75, or 0.75 and 0 when flipY is set.
    const float v0 = flipY ? vMax : 0.0f;
    const float v1 = flipY ? 0.0f : vMax;
    device.ImmediateBegin(kPrimitiveQuads, channels);
    device.ImmediateColor(1.0f, 1.0f, 1.0f, 1.0f);
    // Texture coordinates apply to the vertices that follow, so each pair must come before its
    // corner.
    device.ImmediateTexCoordAll(0.0f, v0, 0.0f);
    device.ImmediateVertex(0.0f, 0.0f, 0.1f);
    device.ImmediateTexCoordAll(0.0f, v1, 0.0f);
    device.ImmediateVertex(0.0f, 1.0f, 0.1f);
    device.ImmediateTexCoordAll(uMax, v1, 0.0f);
    device.ImmediateVertex(1.0f, 1.0f, 0.1f);
    device.ImmediateTexCoordAll(uMax, v0, 0.0f);
    device.ImmediateVertex(1.0f, 0.0f, 0.1f);
    device.ImmediateEnd();
}

void SetRenderTargets(GfxDevice& device, int count, const RenderSurfaceHandle* colors, RenderSurfaceHandle depth,
                      int mipLevel, int face, uint32_t flags)
{
    GfxRenderTargetSetup setup;
    // A negative count becomes 0, in which case colors is not read; entries beyond the supported
    // maximum are dropped.
    count = std::clamp(count, 0, (int)kMaxSupportedRenderTargets);
    for (int i = 0; i < count; ++i)
    {
        RenderSurfaceBase* surface = colors[i].object;
        setup.color[i] = surface;
        // An empty colour slot is still bound as null and keeps the set-up's initial actions.
        if (surface != nullptr)
        {
            setup.colorLoadAction[i] = surface->loadAction;
            setup.colorStoreAction[i] = surface->storeAction;
            // The actions count for one binding only. Were they left on the surface, the next
            // binding would apply them again.
            surface->loadAction = 0;
            surface->storeAction = 0;
        }
    }
    setup.depth = depth.object;
    if (depth.object != nullptr)
    {
        setup.depthLoadAction = depth.object->loadAction;
        setup.depthStoreAction = depth.object->storeAction;
        // The handle is a by-value copy, but it points to the shared surface, so this reset
        // reaches the caller's surface too.
        depth.object->loadAction = 0;
        depth.object->storeAction = 0;
    }
    setup.colorCount = count;
    setup.mipLevel = mipLevel;
    setup.cubemapFace = face;
    setup.flags = flags;
    device.SetRenderTargets(setup);
}

void SetBlendState(const DeviceBlendState* blendState, const Vireshold::FloatVal& alphaReference,
                   const Vireshold::PropertySheet* sheet, Vireshold::ShaderPassContext& context)
{
    GfxDevice& device = GetGfxDevice();
    // While recording, the alpha reference must not be reduced to a number here; the recorded call
    // takes the value together with the sheet and context needed to resolve it.
    if (device.IsRecording())
    {
        device.RecordSetBlendState(blendState, alphaReference, sheet, context);
        return;
    }
    device.SetBlendState(blendState, Vireshold::ResolveFloat(alphaReference, sheet, context));
}

void SetFFMaterial(const Vireshold::VectorVal& ambient, const Vireshold::VectorVal& diffuse,
                   const Vireshold::VectorVal& specular, const Vireshold::VectorVal& emission,
                   const Vireshold::FloatVal& shininess, const Vireshold::PropertySheet* sheet,
                   Vireshold::ShaderPassContext& context)
{
    GfxDevice& device = GetGfxDevice();
    if (device.IsRecording())
    {
        device.RecordSetFFMaterial(ambient, diffuse, specular, emission, shininess, sheet, context);
        return;
    }
    const Vector4f a = Vireshold::ResolveVector(ambient, sheet, context);
    const Vector4f d = Vireshold::ResolveVector(diffuse, sheet, context);
    const Vector4f s = Vireshold::ResolveVector(specular, sheet, context);
    const Vector4f e = Vireshold::ResolveVector(emission, sheet, context);
    // The device gets pointers to the first component of four local vectors, valid only for the
    // duration of this call.
    device.SetFFMaterial(&a.x, &d.x, &s.x, &e.x, Vireshold::ResolveFloat(shininess, sheet, context));
}

void SetFFColor(const Vireshold::VectorVal& colour, const Vireshold::PropertySheet* sheet,
                Vireshold::ShaderPassContext& context)
{
    GfxDevice& device = GetGfxDevice();
    if (device.IsRecording())
    {
        device.RecordSetFFColor(colour, sheet, context);
        return;
    }
    const Vector4f c = Vireshold::ResolveVector(colour, sheet, context);
    device.SetFFColor(&c.x);
}

void EnableFFFog(int mode, const Vireshold::FloatVal& start, const Vireshold::FloatVal& end,
                 const Vireshold::FloatVal& density, const Vireshold::VectorVal& colour,
                 const Vireshold::PropertySheet* sheet, Vireshold::ShaderPassContext& context)
{
    GfxDevice& device = GetGfxDevice();
    if (device.IsRecording())
    {
        // Recording takes the mode as a shader value like the other parameters, so the plain
        // integer is wrapped as a constant.
        device.RecordEnableFFFog(Vireshold::FloatVal::Constant((float)mode), start, end, density, colour, sheet,
                                 context);
        return;
    }
    GfxFogParams fog;
    fog.fogMode = mode;
    // The colour's x, y, z and w become red, green, blue and alpha.
    const Vector4f c = Vireshold::ResolveVector(colour, sheet, context);
    fog.color = ColorRGBAf(c.x, c.y, c.z, c.w);
    fog.start = Vireshold::ResolveFloat(start, sheet, context);
    fog.end = Vireshold::ResolveFloat(end, sheet, context);
    fog.density = Vireshold::ResolveFloat(density, sheet, context);
    device.EnableFFFog(fog);
}
}
