#pragma once

// What every render loop applies per object or per pass: the world matrix, the quality level's pass
// requirements, the sub-shader a replacement shader uses, and an object's lightmaps with their keywords.
#include "Runtime/Camera/BaseRenderer.h"

class LightmapSettings;
class Matrix4x4f;
class Shader;
namespace Korva
{
class Material;
}

// Makes the matrix the device's object-to-world matrix, with its transform type.
void SetupObjectMatrix(const Matrix4x4f& matrix, int transformType);
// The render-option bits of the current quality level (bit 0: soft vegetation).
unsigned GetCurrentRenderOptions();
// True when every requirement bit of the pass (of the material's shader's active sub-shader) is a current render
// option.
bool CheckShouldRenderPass(int passIndex, Korva::Material& material);
// The replacement's sub-shader that renders an object of `shader`, or -1 when it is not rendered; without a
// replacement, the shader's active sub-shader.
int CalculateSubShaderIndexToUse(Shader* shader, Shader* replacementShader, int replacementTagID);
// Exactly one keyword of each lightmap group, and the object's lightmap textures.
void SetupObjectLightmaps(const LightmapSettings& settings, const LightmapIndices& indices);
// The baked and realtime decode vectors, once per pass.
void SetupLightmaps(const LightmapSettings& settings);
