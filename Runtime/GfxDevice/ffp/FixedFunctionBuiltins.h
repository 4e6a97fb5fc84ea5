#pragma once

// The built-in vectors the fixed-function emulation reads, and the values the devices write into them.
#include "Runtime/GfxDevice/BuiltinShaderParams.h"

struct GfxFogParams;

namespace ffp
{
enum BuiltinVector
{
    kVecAmbient = 32,
    kVecFFColor = 155,
    kVecTextureEnvColor0 = 156,
    kVecTextureST0 = 160,
    kVecMaterialEmission = 164,
    kVecMaterialAmbient = 165,
    kVecMaterialDiffuse = 166,
    kVecMaterialSpecular = 167,
    kVecMaterialShininess = 168,
    kVecAlphaTestReference = 169,
    kVecFogColor = 170,
    kVecFogParams = 171,
    kVecLightColor0 = 172
};

struct MaterialColors
{
    Vector4f emission;
    Vector4f ambient;
    Vector4f diffuse;
    Vector4f specular;
    float shininess = 0.0f;
};

// The material, and the colours of lights 0 to lightCount - 1 (at most 8) at half strength.
void SetLightingBuiltins(BuiltinShaderParamValues& values, const MaterialColors& material, int lightCount);
// Fog colour and parameters; nothing while fog is off.
void SetFogBuiltins(BuiltinShaderParamValues& values, const GfxFogParams& fog);
// Lights `first` to `end` - 1 turned off: black, at (0, 0, 1, 0).
void ClearVertexLightBuiltins(BuiltinShaderParamValues& values, int first, int end);
// The view matrix and its product with the projection.
void SetViewBuiltins(BuiltinShaderParamValues& values, const Matrix4x4f& view, const Matrix4x4f& projection);
}
