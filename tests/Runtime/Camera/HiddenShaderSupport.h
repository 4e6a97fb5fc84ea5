#pragma once

// A hidden shader built in code and served by the script mapper under its name, as the built-in one would be.
#include <memory>
#include <string>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"

class MappedHiddenShader
{
public:
    // One pass binding positions, colours and the first texture coordinates; a script mapper holding the shader
    // takes the context's slot.
    void Install(const char* name)
    {
        m_Name = name;
        m_Parsed = std::make_unique<Vireshold::IntShader>();
        Vireshold::SubShader* subShader = KORVA_NEW(Vireshold::SubShader, kMemShader)();
        Vireshold::Pass* pass = KORVA_NEW(Vireshold::Pass, kMemShader)();
        pass->GetChannels().Bind(kShaderChannelVertex, kVertexCompVertex);
        pass->GetChannels().Bind(kShaderChannelColor, kVertexCompColor);
        pass->GetChannels().Bind(kShaderChannelTexCoord0, kVertexCompTexCoord0);
        subShader->AddPass(pass);
        m_Parsed->AddSubShader(subShader);
        m_Parsed->PostLoad();
        shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        shader->SetParsedShaderForTests(m_Parsed.get(), m_Name.c_str());
        m_Mapper = static_cast<ScriptMapper*>(
            Object::Produce(ClassID(ScriptMapper), 0, kMemBaseObject, kCreateObjectDefault));
        m_Mapper->Reset();
        m_Mapper->AddShader(shader);
        SetManagerPtrInContext(ManagerContext::kScriptMapper, m_Mapper);
    }

    // Empties the slot and destroys the mapper and the shader.
    void Release()
    {
        SetManagerPtrInContext(ManagerContext::kScriptMapper, nullptr);
        DestroySingleObject(m_Mapper);
        shader->SetParsedShaderForTests(nullptr, m_Name.c_str());
        DestroySingleObject(shader);
        m_Parsed.reset();
    }

    Shader* shader = nullptr;

private:
    std::string m_Name;
    std::unique_ptr<Vireshold::IntShader> m_Parsed;
    ScriptMapper* m_Mapper = nullptr;
};
