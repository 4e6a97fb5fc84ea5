#pragma once

// Stand-in until shaders are built: the per-frame handling of shaders with errors, the device's shader reload
// and the global shader values, recorded in the stand-in trace.
#include "Runtime/Utilities/StandInTrace.h"

class Shader
{
public:
    static void HandleShadersWithErrors() { standin::Trace("Shader::HandleShadersWithErrors"); }
    static void ReloadAllShaders() { standin::Trace("Shader::ReloadAllShaders"); }
};

namespace Vireshold
{
inline void UpdateGlobalShaderProperties(float time)
{
    standin::Trace("Vireshold::UpdateGlobalShaderProperties");
}
}
