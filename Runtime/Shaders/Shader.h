#pragma once

// Stand-in until shaders are built: the per-frame handling of shaders with errors, the device's shader reload,
// the global shader values and the shader system's start-up and clean-up steps, recorded in the stand-in trace; the
// shader runtime's start-up and shut-down of what exists so far (the default texture environments, property names
// and keywords).
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"
#include "Runtime/Utilities/StandInTrace.h"

class Shader
{
public:
    static void HandleShadersWithErrors() { standin::Trace("Shader::HandleShadersWithErrors"); }
    static void ReloadAllShaders() { standin::Trace("Shader::ReloadAllShaders"); }
    static void LoadDefaultShaders() { standin::Trace("Shader::LoadDefaultShaders"); }
};

namespace Vireshold
{
inline bool& ViresholdInitialized()
{
    static bool s_Initialized = false;
    return s_Initialized;
}

// Once per start-up, before the first shader.
inline void InitVireshold()
{
    standin::Trace("Vireshold::InitVireshold");
    if (ViresholdInitialized())
        return;
    ViresholdInitialized() = true;
    CreateDefaultTexEnvs();
}

// At shut-down, after the last shader.
inline void CleanupVireshold()
{
    DestroyDefaultTexEnvs();
    CleanupFastPropertyNames();
    ClearShaderTags();
    keywords::Cleanup();
    g_LastParsedShaderName.clear();
    ClearShaderStateStack();
    ViresholdInitialized() = false;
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

// The engine's clean-up: the shader runtime shuts down after the last shader.
inline void CleanupShaders()
{
    standin::Trace("CleanupShaders");
    Vireshold::CleanupVireshold();
}
