#pragma once

// Source texts of the terrain surface shaders, which the builder writes beside the script mapper and lists in it:
// the first-pass and add-pass splat shaders (four layers weighted by "_Control", with normal maps under
// "_TERRAIN_NORMAL_MAP") in diffuse, specular and standard forms, the specular base-map shader and the plain
// diffuse shader that draws diffuse base maps. All are lit by the main directional light and the ambient.

extern const char* const kBuiltTerrainShaderNames[];
extern const int kBuiltTerrainShaderCount;

// The text of the terrain shader of that name; null for another name.
const char* GetTerrainShaderText(const char* shaderName);
