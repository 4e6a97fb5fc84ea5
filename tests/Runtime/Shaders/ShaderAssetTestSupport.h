#pragma once

// Shader objects for tests, found by name through a registry in global manager slot 4. Shaders added with a
// parsed form borrow it (it is detached before they go); shaders made from text own theirs.
#include <string>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Misc/SettingsTestSupport.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"

class TestShaders
{
public:
    TestShaders()
    {
        InitializeSettingsTestClasses();
        m_Mapper = static_cast<ScriptMapper*>(
            Object::Produce(ClassID(ScriptMapper), 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kScriptMapper, m_Mapper);
    }
    ~TestShaders()
    {
        SetManagerPtrInContext(ManagerContext::kScriptMapper, nullptr);
        for (Shader* shader : m_Borrowing)
            shader->SetParsedShaderForTests(nullptr, shader->GetName());
        for (Shader* shader : m_Shaders)
            DestroySingleObject(shader);
        DestroySingleObject(m_Mapper);
    }
    TestShaders(const TestShaders&) = delete;
    TestShaders& operator=(const TestShaders&) = delete;

    // A shader of that name using `parsed` without owning it.
    Shader* Add(const char* name, Vireshold::IntShader* parsed, bool registered = true)
    {
        Shader* shader = New();
        shader->SetParsedShaderForTests(parsed, name);
        m_Borrowing.push_back(shader);
        if (registered)
            m_Mapper->AddShader(shader);
        return shader;
    }
    // A shader parsed from its text (registered under the name the text declares).
    Shader* FromText(const std::string& text, bool registered = true)
    {
        Shader* shader = New();
        shader->SetScript(KorvaStr(text.c_str()));
        if (registered)
            m_Mapper->AddShader(shader);
        return shader;
    }
    // Forget a shader destroyed by the test itself.
    void Forget(Shader* shader)
    {
        std::erase(m_Shaders, shader);
        std::erase(m_Borrowing, shader);
    }

    ScriptMapper& Mapper() { return *m_Mapper; }

private:
    Shader* New()
    {
        Shader* shader =
            static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        m_Shaders.push_back(shader);
        return shader;
    }

    ScriptMapper* m_Mapper = nullptr;
    std::vector<Shader*> m_Shaders;
    std::vector<Shader*> m_Borrowing;
};
