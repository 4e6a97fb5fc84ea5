#pragma once

// The lighting shaders of the light pre-pass and deferred paths, and the depth-normals combiner. Each light is drawn
// as a volume: the fragment reads the normals (or the G-buffer) and the depth at its pixel, rebuilds the world
// position along the ray from the camera and lights it as the lit shader's forward passes do (same attenuation
// texture). In low dynamic range the light is accumulated as exp2(-light), multiplied into a target cleared to one.
#include <string>

class BuiltFile;

class Shader;

extern const char kPrePassLightingShaderName[];
extern const char kDeferredShadingShaderName[];

// Pass 0 multiplies exp2(-light) into the light buffer, pass 1 adds the light (high dynamic range).
std::string GetPrePassLightingShaderText();
// Pass 0 blends the lit albedo into G-buffer 3 with [_SrcBlend] [_DstBlend]; pass 1 writes G-buffer 3 (the light
// buffer) into the camera target, turning exp2(-light) back into light.
std::string GetDeferredShadingShaderText();
// "Hidden/Internal-CombineDepthNormals": view-space normal and linear depth packed into one ARGB32 texel.
const char* GetCombineDepthNormalsShaderText();

// Both lighting shaders as new shader objects of the file, set as the graphics settings' legacy deferred and
// deferred shaders; false, logged, when they cannot be made.
class GraphicsSettings;
bool BuildRenderPathShaders(BuiltFile& file, GraphicsSettings& settings);
