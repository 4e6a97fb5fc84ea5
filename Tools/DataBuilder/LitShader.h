#pragma once

// The build's lit shader for the forward path. Its base pass gives _Color times (ambient from the spherical
// harmonics + the main directional light's N·L + the four vertex lights); its additive pass adds one more light,
// attenuated through "_LightTexture0" for point and spot lights. Under "LIGHTMAP_ON" the base pass gives _Color
// times the lightmap, sampled at the second UV set through "korva_LightmapST".
#include <string>

class BuiltFile;
class Shader;

extern const char kLitShaderName[];

// The shader's source text.
std::string GetLitShaderText();
// A new shader object with that text in the file; null with a logged error when it cannot be produced.
Shader* BuildLitShader(BuiltFile& file);
