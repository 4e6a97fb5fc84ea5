#pragma once

// Stand-in until replacement-shader and depth-pass rendering are built: the camera's depth textures are cleared
// but nothing is drawn into them.
#include <string>

class CullResults;
class Shader;
struct ShaderReplaceData;
namespace Vireshold
{
class ShaderPassContext;
}

inline void RenderSceneDepthPass(CullResults& results, const ShaderReplaceData& replace, bool useStencil,
                                 Vireshold::ShaderPassContext& context)
{
}
inline void RenderSceneShaderReplacement(CullResults& results, Shader* shader, const std::string& tag,
                                         Vireshold::ShaderPassContext& context)
{
}
