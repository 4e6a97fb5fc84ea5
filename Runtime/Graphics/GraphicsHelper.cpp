#include "Runtime/Graphics/GraphicsHelper.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"

namespace GraphicsHelper
{
void SetBlendState(const DeviceBlendState* blendState, const Vireshold::FloatVal& alphaReference,
                   const Vireshold::PropertySheet* sheet, Vireshold::ShaderPassContext& context)
{
    GfxDevice& device = GetGfxDevice();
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
        device.RecordEnableFFFog(Vireshold::FloatVal::Constant((float)mode), start, end, density, colour, sheet,
                                 context);
        return;
    }
    GfxFogParams fog;
    fog.fogMode = mode;
    const Vector4f c = Vireshold::ResolveVector(colour, sheet, context);
    fog.color = ColorRGBAf(c.x, c.y, c.z, c.w);
    fog.start = Vireshold::ResolveFloat(start, sheet, context);
    fog.end = Vireshold::ResolveFloat(end, sheet, context);
    fog.density = Vireshold::ResolveFloat(density, sheet, context);
    device.EnableFFFog(fog);
}
}
