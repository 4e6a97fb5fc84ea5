#pragma once

// Stand-in until shaders are built: the per-frame handling of shaders with errors and the global shader values,
// recorded in the stand-in trace.
#include "Runtime/Utilities/StandInTrace.h"

class Shader
{
public:
    static void HandleShadersWithErrors() { standin::Trace("Shader::HandleShadersWithErrors"); }
};

namespace Vireshold
{
inline void UpdateGlobalShaderProperties(float time)
{
    standin::Trace("Vireshold::UpdateGlobalShaderProperties");
}
}
