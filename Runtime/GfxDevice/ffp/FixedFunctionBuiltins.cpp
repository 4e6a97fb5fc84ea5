/*
 * Copies material, light, fog and view settings into the built-in values that generated
 * fixed-function programs read. Light colours pass through two slots: the shader-facing ones are
 * the source, and SetLightingBuiltins writes halved copies for the emulation.
 */
#include "Runtime/GfxDevice/ffp/FixedFunctionBuiltins.h"

#include <algorithm>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/ffp/FFPState.h"

namespace ffp
{
void SetLightingBuiltins(BuiltinShaderParamValues& values, const MaterialColors& material, int lightCount)
{
    values.SetVectorParam(kVecMaterialEmission, material.emission);
    values.SetVectorParam(kVecMaterialAmbient, material.ambient);
    values.SetVectorParam(kVecMaterialDiffuse, material.diffuse);
    values.SetVectorParam(kVecMaterialSpecular, material.specular);
    const float s = material.shininess;
    values.SetVectorParam(kVecMaterialShininess, Vector4f(s, s, s, s));
    const int lights = std::clamp(lightCount, 0, 8);
    for (int i = 0; i < lights; ++i)
    {
        // The source colours must be set before this runs. A component of 0.8 is stored as 0.4 in
        // the emulation's slot, and the source is unchanged.
        const Vector4f& color = values.GetVectorParam(kShaderVecLightColor0 + i);
        values.SetVectorParam(kVecLightColor0 + i,
                              Vector4f(0.5f * color.x, 0.5f * color.y, 0.5f * color.z, 0.5f * color.w));
    }
}

void SetFogBuiltins(BuiltinShaderParamValues& values, const GfxFogParams& fog)
{
    // With fog off the old fog values stay in place; programs generated for that mode do not
    // declare them.
    if (fog.fogMode <= 0)
        return;
    values.SetVectorParam(kVecFogColor, Vector4f(fog.color.r, fog.color.g, fog.color.b, fog.color.a));
    float params[4];
    FixedFunctionFogParams(fog.fogMode, fog.start, fog.end, fog.density, params);
    values.SetVectorParam(kVecFogParams, Vector4f(params[0], params[1], params[2], params[3]));
}

void ClearVertexLightBuiltins(BuiltinShaderParamValues& values, int first, int end)
{
    for (int i = first; i < end; ++i)
    {
        // This blackens the source slots only, so the halved copies follow when
        // SetLightingBuiltins next runs over these lights.
        values.SetVectorParam(kShaderVecLightColor0 + i, Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
        values.SetVectorParam(kShaderVecLightPosition0 + i, Vector4f(0.0f, 0.0f, 1.0f, 0.0f));
    }
}

void SetViewBuiltins(BuiltinShaderParamValues& values, const Matrix4x4f& view, const Matrix4x4f& projection)
{
    values.SetMatrixParam(kShaderMatView, view);
    // Starts from the projection and multiplies by the view, because the order of matrix factors
    // matters.
    Matrix4x4f viewProjection = projection;
    viewProjection *= view;
    values.SetMatrixParam(kShaderMatViewProj, viewProjection);
}
}
