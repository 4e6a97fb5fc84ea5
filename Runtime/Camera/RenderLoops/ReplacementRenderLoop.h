#pragma once

// Stand-in until replacement-shader and depth-pass rendering are built: the camera's depth textures are cleared
// but nothing is drawn into them.
#include <string>

#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Utilities/StandInTrace.h"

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

// The forms over render-loop records; each reports itself to the render-phase observer.
inline void RenderSceneDepthPass(RenderObjectDataContainer& objects, const ShaderReplaceData& replace,
                                 bool noBatchingOfDynamic, Vireshold::ShaderPassContext& context)
{
    standin::RenderPhase("depth pass " + std::to_string(objects.size()));
}
inline void RenderSceneShaderReplacement(const RenderObjectDataContainer& objects, Shader* shader,
                                         const std::string& tag, Vireshold::ShaderPassContext& context)
{
    standin::RenderPhase("shader replacement " + tag + " " + std::to_string(objects.size()));
}
