#pragma once

// Stand-in until shaders are built: the per-frame handling of shaders with errors, the device's shader reload and
// the shader system's clean-up step, recorded in the stand-in trace. A shader is an instance ID and a name with a
// parsed form (not owned); the default shader is whatever tests set, and the lists of shaders marked with errors
// or an unsupported state hold instance IDs. Finding a shader by name finds nothing unless a test made the shader
// findable.
#include <algorithm>
#include <vector>

#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"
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
    const KorvaStr& GetName() const { return m_Name; }
    void SetName(const KorvaStr& name) { m_Name = name; }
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
    KorvaStr m_Name;
};

// The shaders a parse found by name (fallbacks, use-passes, dependencies).
typedef std::vector<Shader*> ShaderDependencyList;

// The shaders FindViresholdShader can find outside a list; tests add and remove them.
inline std::vector<Shader*>& FindableShaders()
{
    static std::vector<Shader*> s_Shaders;
    return s_Shaders;
}

// The shader named `name`: with useListOnly only from the list, else from the findable shaders, adding a found
// one to the list once. Null when none.
inline Shader* FindViresholdShader(const KorvaStr& name, ShaderDependencyList& dependencies, bool useListOnly)
{
    const std::vector<Shader*>& source = useListOnly ? dependencies : FindableShaders();
    for (Shader* shader : source)
    {
        if (shader == nullptr || shader->GetName() != name)
            continue;
        if (!useListOnly && std::find(dependencies.begin(), dependencies.end(), shader) == dependencies.end())
            dependencies.push_back(shader);
        return shader;
    }
    return nullptr;
}

// The engine's clean-up: the shader runtime shuts down after the last shader.
inline void CleanupShaders()
{
    standin::Trace("CleanupShaders");
    Vireshold::CleanupVireshold();
}
