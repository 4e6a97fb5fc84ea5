#pragma once

// Stand-in until shaders are built: the per-frame handling of shaders with errors, the device's shader reload
// and the global shader values, recorded in the stand-in trace; the shader runtime's start-up and shut-down of
// what exists so far (the default texture environments, property names and keywords).
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Shaders/ShaderKeywords.h"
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

// Once per process, before the first shader.
inline void InitVireshold()
{
    static bool s_Initialized = false;
    if (s_Initialized)
        return;
    s_Initialized = true;
    CreateDefaultTexEnvs();
}

// At shut-down, after the last shader.
inline void CleanupVireshold()
{
    DestroyDefaultTexEnvs();
    CleanupFastPropertyNames();
    keywords::Cleanup();
}
}
