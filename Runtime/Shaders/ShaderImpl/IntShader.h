#pragma once

// Stand-in until the shader runtime model is built: a parsed shader's sub-shaders with their passes (owned
// here) and the active sub-shader, as the default-shader fallback of variant selection reads them.
#include <vector>

#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"

namespace Vireshold
{
class SubShader
{
public:
    SubShader() = default;
    ~SubShader()
    {
        for (Pass* pass : m_Passes)
            delete pass;
    }
    SubShader(const SubShader&) = delete;
    SubShader& operator=(const SubShader&) = delete;

    void AddPass(Pass* pass) { m_Passes.push_back(pass); }
    int GetValidPassCount() const { return (int)m_Passes.size(); }
    Pass* GetPass(int index) const { return m_Passes[index]; }

private:
    std::vector<Pass*> m_Passes;
};

class IntShader
{
public:
    IntShader() = default;
    ~IntShader()
    {
        for (SubShader* subShader : m_SubShaders)
            delete subShader;
    }
    IntShader(const IntShader&) = delete;
    IntShader& operator=(const IntShader&) = delete;

    void AddSubShader(SubShader* subShader) { m_SubShaders.push_back(subShader); }
    int GetSubShaderCount() const { return (int)m_SubShaders.size(); }
    SubShader& GetSubShader(int index) const { return *m_SubShaders[index]; }
    int GetActiveSubShaderIndex() const { return m_ActiveSubShader; }
    void SetActiveSubShaderIndex(int index) { m_ActiveSubShader = index; }

private:
    std::vector<SubShader*> m_SubShaders;
    int m_ActiveSubShader = 0;
};
}
