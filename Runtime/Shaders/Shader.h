#pragma once

// Stand-in until shaders are built: the per-frame handling of shaders with errors, the device's shader reload,
// the global shader values and the shader system's start-up and clean-up steps, recorded in the stand-in trace; the
// shader runtime's start-up and shut-down of what exists so far (the default texture environments, property names
// and keywords). A shader is an instance ID with a parsed form (not owned); the default shader is whatever tests
// set, and the lists of shaders marked with errors or an unsupported state hold instance IDs.
#include <vector>

#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"
#include "Runtime/Utilities/StandInTrace.h"

namespace Vireshold
{
class IntShader;
}

class Shader
{
public:
    explicit Shader(int instanceID = 0, Vireshold::IntShader* parsed = nullptr)
        : m_InstanceID(instanceID), m_Parsed(parsed) {}

    int GetInstanceID() const { return m_InstanceID; }
    Vireshold::IntShader* GetParsedForm() const { return m_Parsed; }
    void SetParsedForm(Vireshold::IntShader* parsed) { m_Parsed = parsed; }

    // Null when there is none.
    static Shader* GetDefault() { return DefaultShader(); }
    static void SetDefault(Shader* shader) { DefaultShader() = shader; }

    // The shader's instance ID (0 for null) joins the list.
    static void MarkShaderHasErrors(Shader* shader)
    {
        ShadersWithErrors().push_back(shader != nullptr ? shader->GetInstanceID() : 0);
    }
    static void MarkShaderStateNotSupported(Shader* shader)
    {
        ShadersWithUnsupportedState().push_back(shader != nullptr ? shader->GetInstanceID() : 0);
    }
    static std::vector<int>& ShadersWithErrors()
    {
        static std::vector<int> s_List;
        return s_List;
    }
    static std::vector<int>& ShadersWithUnsupportedState()
    {
        static std::vector<int> s_List;
        return s_List;
    }

    static void HandleShadersWithErrors() { standin::Trace("Shader::HandleShadersWithErrors"); }
    static void ReloadAllShaders() { standin::Trace("Shader::ReloadAllShaders"); }
    static void LoadDefaultShaders() { standin::Trace("Shader::LoadDefaultShaders"); }

private:
    static Shader*& DefaultShader()
    {
        static Shader* s_Default = nullptr;
        return s_Default;
    }

    int m_InstanceID;
    Vireshold::IntShader* m_Parsed;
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
}

// The engine's clean-up: the shader runtime shuts down after the last shader.
inline void CleanupShaders()
{
    standin::Trace("CleanupShaders");
    Vireshold::CleanupVireshold();
}
