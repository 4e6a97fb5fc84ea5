#pragma once

// Stand-in until shaders are built: the per-frame handling of shaders with errors, the global shader values, and
// the shader system's start-up and clean-up steps, recorded in the stand-in trace.
#include "Runtime/Utilities/StandInTrace.h"

class Shader
{
public:
    static void HandleShadersWithErrors() { standin::Trace("Shader::HandleShadersWithErrors"); }
    static void ReloadAllShaders() { standin::Trace("Shader::ReloadAllShaders"); }
    static void LoadDefaultShaders() { standin::Trace("Shader::LoadDefaultShaders"); }
};

inline void CleanupShaders()
{
    standin::Trace("CleanupShaders");
}

namespace Vireshold
{
inline void InitVireshold()
{
    standin::Trace("Vireshold::InitVireshold");
}

inline void UpdateGlobalShaderProperties(float time)
{
    standin::Trace("Vireshold::UpdateGlobalShaderProperties");
}

class Pass
{
public:
    // Every temporary render texture is gone: passes forget the ones they grabbed.
    static void DidClearAllTempRenderTextures() { standin::Trace("Vireshold::Pass::DidClearAllTempRenderTextures"); }
};
}
