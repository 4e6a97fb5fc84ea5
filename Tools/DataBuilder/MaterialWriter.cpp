/*
 * Fills a material object with the values of a MaterialContent. BuildMaterial produces the object
 * in the file, sets the shader and the plain settings, then writes floats, colours and texture
 * entries into the saved property sheet under names made by PropertyName.
 */
#include "Tools/DataBuilder/MaterialWriter.h"

#include "Runtime/Shaders/Shader.h"
#include "Tools/DataBuilder/DataBuilder.h"

namespace
{
Vireshold::FastPropertyName PropertyName(const std::string& text)
{
    Vireshold::FastPropertyName name;
    name.Init(text.c_str());
    return name;
}
}

Korva::Material* BuildMaterial(BuiltFile& file, const MaterialContent& content, int64_t localID)
{
    // Any negative identifier, not just -1, lets the file choose.
    Object* object = localID < 0 ? file.Produce(ClassID(Material)) : file.ProduceAt(ClassID(Material), localID);
    if (object == nullptr)
        return nullptr;
    Korva::Material* material = static_cast<Korva::Material*>(object);
    material->SetName(content.name.c_str());
    if (content.shader != nullptr)
        material->SetShader(content.shader);
    material->SetShaderKeywords(KorvaStr(content.keywords.c_str()));
    material->SetCustomRenderQueue(content.customRenderQueue);
    material->SetLightmapFlags(content.lightmapFlags);

    KorvaPropertySheet& saved = material->GetSavedProperties();
    // Written after SetShader, so the content's values are the last ones in the sheet; of two
    // entries with one name the later wins.
    for (const auto& entry : content.floats)
        saved.m_Floats[PropertyName(entry.first)] = entry.second;
    for (const auto& entry : content.colors)
        saved.m_Colors[PropertyName(entry.first)] = entry.second;
    for (const MaterialContent::TexEnv& entry : content.texEnvs)
    {
        KorvaPropertySheet::KorvaTexEnv& env = saved.m_TexEnvs[PropertyName(entry.name)];
        env.m_Texture = entry.texture;
        env.m_Scale = entry.scale;
        env.m_Offset = entry.offset;
    }
    return material;
}
