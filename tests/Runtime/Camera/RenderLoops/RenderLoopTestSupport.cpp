/*
 * Builds shaders and materials from plain descriptions and keeps them until the TestAssets goes.
 * MakeShader assembles sub-shaders, passes and tags into an IntShader, finishes it with PostLoad,
 * and hands a new Shader a raw pointer to it, while m_Parsed owns it. Since materials are made
 * over shaders, the destructor takes materials first, then shaders; the parsed data goes last.
 */
#include "RenderLoopTestSupport.h"

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"

namespace rendertest
{
TestAssets::~TestAssets()
{
    for (Korva::Material* material : m_Materials)
        DestroySingleObject(material);
    for (Shader* shader : m_Shaders)
    {
        // Detached first, because m_Parsed owns the parsed data and frees it after this body.
        shader->SetParsedShaderForTests(nullptr, "");
        DestroySingleObject(shader);
    }
}

Shader* TestAssets::MakeShader(const std::vector<SubShaderDesc>& subShaders, const char* name)
{
    std::unique_ptr<Vireshold::IntShader> parsed = std::make_unique<Vireshold::IntShader>();
    for (const SubShaderDesc& desc : subShaders)
    {
        Vireshold::SubShader* subShader = KORVA_NEW(Vireshold::SubShader, kMemShader)();
        for (const auto& tag : desc.tags)
            subShader->GetTags()[Vireshold::GetShaderTagID(tag.first.c_str())] =
                Vireshold::GetShaderTagID(tag.second.c_str());
        // A count of 0 gives a sub-shader without passes, which a shader passes over when choosing
        // its active one.
        for (int i = 0; i < desc.passCount; ++i)
        {
            Vireshold::Pass* pass = KORVA_NEW(Vireshold::Pass, kMemShader)();
            auto tags = desc.passTags.find(i);
            if (tags != desc.passTags.end())
                for (const auto& tag : tags->second)
                    pass->GetTags()[Vireshold::GetShaderTagID(tag.first.c_str())] =
                        Vireshold::GetShaderTagID(tag.second.c_str());
            subShader->AddPass(pass);
        }
        parsed->AddSubShader(subShader);
    }
    parsed->PostLoad();
    Shader* shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
    shader->SetParsedShaderForTests(parsed.get(), name);
    // Moving the unique_ptr leaves the IntShader where it is, so the shader's raw pointer stays
    // good.
    m_Parsed.push_back(std::move(parsed));
    m_Shaders.push_back(shader);
    return shader;
}

Korva::Material* TestAssets::MakeMaterial(Shader* shader, int customQueue)
{
    Korva::Material* material = Korva::Material::CreateMaterial(*shader, 0);
    material->SetCustomRenderQueue(customQueue);
    m_Materials.push_back(material);
    return material;
}
}
