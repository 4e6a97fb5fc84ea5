/*
 * Keeps a terrain's run-time materials in step with two sources: an optional template material and
 * the terrain's splat database. Construction interns the property names, finds the three shaders
 * and runs UpdateMaterials, which fills the splat materials first and the base-map material
 * second, then tells the database which maps those materials need. A checksum of the template
 * decides whether its properties are copied again, while the terrain's textures and values are
 * written on each update. Shaders must be loaded before materials are made, and a change of
 * template throws the materials away so that they are rebuilt on the new shaders.
 */
#include "Runtime/Terrain/SplatMaterials.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Utilities/LogAssert.h"

// These names are fallbacks: the first is used when no template supplies a shader, the other two
// when the first-pass shader declares no such dependency.
const SplatShaderNames kDiffuseSplatShaders = {"Nature/Terrain/Diffuse",
                                               "Hidden/TerrainEngine/Splatmap/Diffuse-AddPass", "Diffuse"};
const SplatShaderNames kSpecularSplatShaders = {"Nature/Terrain/Specular",
                                                "Hidden/TerrainEngine/Splatmap/Specular-AddPass",
                                                "Hidden/TerrainEngine/Splatmap/Specular-Base"};
const SplatShaderNames kStandardSplatShaders = {"Nature/Terrain/Standard",
                                                "Hidden/TerrainEngine/Splatmap/Standard-AddPass", "Diffuse"};

Vireshold::FastPropertyName SplatMaterials::kSLPropMainTex;

namespace
{
using Vireshold::FastPropertyName;

const int kSplatMaterialHideFlags = 61;

// The arrays are indexed by a layer's place within its material, 0 to 3, not by its number in the
// terrain: layer 6 is index 2 of the second material.
struct SplatPropertyNames
{
    FastPropertyName control, specColor, shininess, specularTex, metallicTex;
    FastPropertyName splat[4], normal[4], specular[4], metallic[4], smoothness[4];
};
SplatPropertyNames gNames;

FastPropertyName Intern(const char* text)
{
    FastPropertyName name;
    name.Init(text);
    return name;
}

// Returns null for an empty name or when there is no script mapper, so callers can try one source
// after another. A shader that is found is parsed before it is handed out.
Shader* FindNamedShader(const KorvaStr& name)
{
    ScriptMapper* mapper = GetScriptMapperPtr();
    Shader* shader = mapper != nullptr && !name.empty() ? mapper->FindShader(name) : nullptr;
    if (shader != nullptr)
        ParseShaderIfNeeded(shader);
    return shader;
}

Korva::Material* ResolveMaterial(const PPtr<Korva::Material>& reference)
{
    return reference.Resolve();
}

// Shaders differ in the properties they declare, so a texture is set where the material has the
// property and skipped otherwise.
void SetTextureIfPresent(Korva::Material& material, FastPropertyName name, Texture* texture)
{
    if (material.HasProperty(name))
        material.SetTexture(name, texture);
}
}

void SplatMaterials::InitializeClass()
{
    // One name stands for the whole set: all are interned together, so if this one is current the
    // rest are taken to be current too. A name added to the set must be interned below this test.
    if (kSLPropMainTex.IsCurrent())
        return;
    kSLPropMainTex = Intern("_MainTex");
    gNames.control = Intern("_Control");
    gNames.specColor = Intern("_SpecColor");
    gNames.shininess = Intern("_Shininess");
    gNames.specularTex = Intern("_SpecularTex");
    gNames.metallicTex = Intern("_MetallicTex");
    for (int j = 0; j < 4; ++j)
    {
        const std::string index = std::to_string(j);
        gNames.splat[j] = Intern(("_Splat" + index).c_str());
        gNames.normal[j] = Intern(("_Normal" + index).c_str());
        gNames.specular[j] = Intern(("_Specular" + index).c_str());
        gNames.metallic[j] = Intern(("_Metallic" + index).c_str());
        gNames.smoothness[j] = Intern(("_Smoothness" + index).c_str());
    }
}

// The checksum starts at -1 so that the first update sees a template as changed and copies it.
// Names come before shaders and shaders before materials, as each step reads what the one before
// it stored.
SplatMaterials::SplatMaterials(PPtr<TerrainData> terrainData, PPtr<Korva::Material> templateMaterial,
                               const SplatShaderNames& shaderNames, ColorRGBA32 specularColor, float shininess)
    : m_TerrainData(terrainData), m_TemplateMaterial(templateMaterial), m_TemplateChecksum(-1),
      m_SpecularColor(specularColor), m_Shininess(shininess), m_BaseMapShader(nullptr), m_FirstPassShader(nullptr),
      m_AddPassShader(nullptr), m_BaseMapMaterial(nullptr)
{
    InitializeClass();
    // The array has no initializer, and UpdateSplatMaterials takes a non-null slot for a live
    // material.
    for (Korva::Material*& material : m_SplatMaterials)
        material = nullptr;
    StoreShaderNames(shaderNames);
    LoadSplatShaders();
    UpdateMaterials();
}

// Destroys the materials made here; the shaders, the terrain data and the template are merely
// forgotten.
SplatMaterials::~SplatMaterials()
{
    m_BaseMapShader = m_FirstPassShader = m_AddPassShader = nullptr;
    m_TerrainData = PPtr<TerrainData>();
    m_TemplateMaterial = PPtr<Korva::Material>();
    DestroyMaterials();
}

// A null name is tolerated and stored as an empty string, for which FindNamedShader skips the
// lookup.
void SplatMaterials::StoreShaderNames(const SplatShaderNames& names)
{
    m_ShaderNames[0] = KorvaStr(names.firstPass != nullptr ? names.firstPass : "");
    m_ShaderNames[1] = KorvaStr(names.addPass != nullptr ? names.addPass : "");
    m_ShaderNames[2] = KorvaStr(names.baseMap != nullptr ? names.baseMap : "");
}

// Takes the first-pass shader from the template, or else by name; the other two come from the
// dependencies it declares, or else by name. A custom shader can thus bring its own add pass and
// base map. Existing materials are not touched, so they must be destroyed first if the shaders
// change, as SetTemplateMaterial does.
void SplatMaterials::LoadSplatShaders()
{
    m_FirstPassShader = nullptr;
    if (Korva::Material* templateMaterial = ResolveMaterial(m_TemplateMaterial))
        m_FirstPassShader = templateMaterial->GetShader();
    if (m_FirstPassShader == nullptr)
        m_FirstPassShader = FindNamedShader(m_ShaderNames[0]);
    m_AddPassShader = m_FirstPassShader != nullptr ? m_FirstPassShader->GetDependency(KorvaStr("AddPassShader"))
                                                   : nullptr;
    m_BaseMapShader = m_FirstPassShader != nullptr ? m_FirstPassShader->GetDependency(KorvaStr("BaseMapShader"))
                                                   : nullptr;
    if (m_AddPassShader == nullptr)
        m_AddPassShader = FindNamedShader(m_ShaderNames[1]);
    if (m_BaseMapShader == nullptr)
        m_BaseMapShader = FindNamedShader(m_ShaderNames[2]);

    bool missing = false;
    // Last resort: whichever shader is still null becomes Diffuse. The error is logged even when
    // that succeeds, and a pointer stays null if Diffuse is not found either, which is why
    // material creation tests for null.
    for (Shader** shader : {&m_BaseMapShader, &m_FirstPassShader, &m_AddPassShader})
        if (*shader == nullptr)
        {
            *shader = FindNamedShader(KorvaStr("Diffuse"));
            missing = true;
        }
    if (missing)
        ErrorString("Unable to find shaders used for the terrain engine. Please include Nature/Terrain/Diffuse shader "
                    "in Graphics settings.");
}

// Empty slots are skipped. Callers here ask for the name at index 0, which stands for its group of
// four.
bool SplatMaterials::AnySplatMaterialHas(FastPropertyName name) const
{
    for (Korva::Material* material : m_SplatMaterials)
        if (material != nullptr && material->HasProperty(name))
            return true;
    return false;
}

// The template is compared by CRC, so edits to it are noticed without any notification. Without a
// template the checksum is 0 and nothing is copied.
void SplatMaterials::UpdateMaterials()
{
    InitializeClass();
    Korva::Material* templateMaterial = ResolveMaterial(m_TemplateMaterial);
    const int checksum = templateMaterial != nullptr ? (int)templateMaterial->ComputeCRC() : 0;
    Korva::Material* copySource = templateMaterial != nullptr && checksum != m_TemplateChecksum ? templateMaterial
                                                                                                : nullptr;
    const bool noTemplate = templateMaterial == nullptr;
    // The splat materials go first: the base-map step and the two requirement flags below ask them
    // which properties they have.
    UpdateSplatMaterials(copySource, noTemplate);
    UpdateBaseMapMaterials(copySource, noTemplate);
    if (TerrainData* data = m_TerrainData.Resolve())
    {
        SplatDatabase& splats = data->GetSplatDatabase();
        splats.SetMaterialRequiresSmoothness(AnySplatMaterialHas(gNames.smoothness[0]));
        splats.SetMaterialRequiresMetallic(AnySplatMaterialHas(gNames.metallic[0]));
    }
    m_TemplateChecksum = checksum;
}

// A slot covers one alpha map and its four layers. With 5 layers there are 2 alpha maps, so slots
// 0 and 1 are filled and slots 2 to 7 emptied; the second material gets layer 4 (4 * 1 + 0) at
// index 0 and cleared textures at indices 1 to 3.
void SplatMaterials::UpdateSplatMaterials(Korva::Material* copySource, bool noTemplate)
{
    TerrainData* data = m_TerrainData.Resolve();
    // One pass is kept even without terrain data or alpha maps. Alpha maps past the eighth get no
    // material.
    const int passes = data != nullptr ? std::max(data->GetSplatDatabase().GetAlphaTextureCount(), 1) : 1;
    for (int i = 0; i < kMaxSplatMaterials; ++i)
    {
        Korva::Material*& material = m_SplatMaterials[i];
        if (i >= passes)
        {
            DestroySingleObject(material);
            material = nullptr;
            continue;
        }
        if (material == nullptr)
        {
            Shader* shader = i == 0 ? m_FirstPassShader : m_AddPassShader;
            if (shader == nullptr)
                continue;
            material = Korva::Material::CreateMaterial(*shader, kSplatMaterialHideFlags);
            if (material == nullptr)
                continue;
            // An add pass must draw after the passes it is added to, so pass i moves i places back
            // in the queue: if the new material reports 2000, the third pass gets 2002.
            material->SetCustomRenderQueue(material->GetActualRenderQueue() + i);
        }
        // The copy brings in the template's properties and keywords, so it has to come before the
        // terrain's own values are written below, which it could otherwise overwrite.
        if (copySource != nullptr)
        {
            material->CopyPropertiesFromMaterial(*copySource);
            material->SetShaderKeywords(copySource->GetShaderKeywordSet());
        }
        // Without terrain data the textures are cleared, so the material does not go on showing
        // those of a former terrain.
        if (data == nullptr)
        {
            SetTextureIfPresent(*material, kSLPropMainTex, nullptr);
            SetTextureIfPresent(*material, gNames.control, nullptr);
            for (int j = 0; j < 4; ++j)
            {
                SetTextureIfPresent(*material, gNames.splat[j], nullptr);
                SetTextureIfPresent(*material, gNames.normal[j], nullptr);
            }
        }
        else
        {
            SplatDatabase& splats = data->GetSplatDatabase();
            if (material->HasProperty(kSLPropMainTex))
                material->SetTexture(kSLPropMainTex, splats.GetBasemap());
            // Layer properties are filled in for shaders whose tag says they take four splats;
            // with another tag the material gets just the base map.
            if (material->GetTag(KorvaStr("SplatCount"), true, KorvaStr("")) == KorvaStr("4"))
            {
                SetTextureIfPresent(*material, gNames.control, splats.GetAlphaTexture(i));
                const ShaderKeyword kNormalMapKeyword = keywords::Create("_TERRAIN_NORMAL_MAP");
                ShaderKeywordSet keywordSet = material->GetShaderKeywordSet();
                // Switched off first and on again by a layer that has a normal map, so the keyword
                // goes away once the last normal map of these four layers is removed.
                keywordSet.Disable(kNormalMapKeyword);
                const Vector3f size = data->GetHeightmap().GetSize();
                const std::vector<SplatPrototype>& layers = splats.GetSplatPrototypes();
                for (int j = 0; j < 4; ++j)
                {
                    const size_t k = (size_t)(4 * i + j);
                    if (k < layers.size())
                    {
                        const SplatPrototype& layer = layers[k];
                        Texture2D* texture = layer.texture.Resolve();
                        if (material->HasProperty(gNames.splat[j]))
                        {
                            // The scale is the number of tiles across the terrain, whose second
                            // ground axis is z. For a size of 1000, tiles of 20 and an offset of
                            // 5, the scale is 50 and the texture offset 50 * 5 / 1000 = 0.25, a
                            // quarter of a tile.
                            const Vector2f scale(size.x / layer.tileSize.x, size.z / layer.tileSize.y);
                            material->SetTexture(gNames.splat[j], texture);
                            material->SetTextureScale(gNames.splat[j], scale);
                            material->SetTextureOffset(gNames.splat[j],
                                                       Vector2f(scale.x * layer.tileOffset.x / size.x,
                                                                scale.y * layer.tileOffset.y / size.z));
                        }
                        Texture2D* normalMap = layer.normalMap.Resolve();
                        SetTextureIfPresent(*material, gNames.normal[j], normalMap);
                        if (normalMap != nullptr)
                            keywordSet.Enable(kNormalMapKeyword);
                        // x, y and z hold the specular colour, w the metallic value.
                        const Vector4f& value = layer.specularMetallic;
                        if (material->HasProperty(gNames.specular[j]))
                            material->SetColor(gNames.specular[j], ColorRGBAf(value.x, value.y, value.z, 0.0f));
                        if (material->HasProperty(gNames.metallic[j]))
                            material->SetFloat(gNames.metallic[j], value.w);
                        if (material->HasProperty(gNames.smoothness[j]))
                        {
                            // A texture in a format with alpha replaces the layer's own smoothness
                            // with 1; a missing texture or one without alpha leaves the layer's
                            // value in force.
                            const bool fromTexture =
                                texture != nullptr && HasAlphaTextureFormat(texture->GetTextureFormat());
                            material->SetFloat(gNames.smoothness[j], fromTexture ? 1.0f : layer.smoothness);
                        }
                    }
                    else
                    {
                        // Places past the last layer are cleared because the material may have
                        // shown more layers before, or copied textures from the template.
                        SetTextureIfPresent(*material, gNames.splat[j], nullptr);
                        SetTextureIfPresent(*material, gNames.normal[j], nullptr);
                        if (material->HasProperty(gNames.specular[j]))
                            material->SetColor(gNames.specular[j], ColorRGBAf(0, 0, 0, 0));
                        if (material->HasProperty(gNames.metallic[j]))
                            material->SetFloat(gNames.metallic[j], 0.0f);
                    }
                }
                // keywordSet is a local copy, so the changes reach the material here.
                material->SetShaderKeywords(keywordSet);
            }
        }
        // A template brings its own specular settings; the stored colour and shininess are for
        // materials made without one.
        if (noTemplate)
            SetupSpecular(*material);
    }
}

// Unlike the first splat material, this one is given up when there is no terrain data, and
// GetSplatBaseMaterial then returns null.
void SplatMaterials::UpdateBaseMapMaterials(Korva::Material* copySource, bool noTemplate)
{
    TerrainData* data = m_TerrainData.Resolve();
    if (m_BaseMapShader == nullptr || data == nullptr)
    {
        DestroySingleObject(m_BaseMapMaterial);
        m_BaseMapMaterial = nullptr;
        return;
    }
    if (m_BaseMapMaterial == nullptr)
        m_BaseMapMaterial = Korva::Material::CreateMaterial(*m_BaseMapShader, kSplatMaterialHideFlags);
    if (m_BaseMapMaterial == nullptr)
        return;
    // The second texture holds specular or metallic values, and the property is chosen to match
    // what the splat materials use, so UpdateSplatMaterials must have run before.
    const FastPropertyName specularTexture =
        AnySplatMaterialHas(gNames.metallic[0]) ? gNames.metallicTex : gNames.specularTex;
    if (copySource != nullptr)
    {
        m_BaseMapMaterial->CopyPropertiesFromMaterial(*copySource);
        KorvaPropertySheet::TexEnvMap& saved = m_BaseMapMaterial->GetSavedProperties().m_TexEnvs;
        // Indexed for the entries and not the results: both texture slots should be in the copied
        // property sheet before SetTexture writes to them.
        saved[kSLPropMainTex];
        saved[specularTexture];
        m_BaseMapMaterial->SetShaderKeywords(copySource->GetShaderKeywordSet());
    }
    SplatDatabase& splats = data->GetSplatDatabase();
    // GetBasemap goes first because it may recompute both maps when the colour space has changed.
    m_BaseMapMaterial->SetTexture(kSLPropMainTex, splats.GetBasemap());
    m_BaseMapMaterial->SetTexture(specularTexture, splats.GetSpecularMetallicMap());
    if (noTemplate)
        SetupSpecular(*m_BaseMapMaterial);
}

// Colour bytes are scaled to the range 0 to 1, so 127 becomes about 0.498. Properties the shader
// lacks are skipped.
void SplatMaterials::SetupSpecular(Korva::Material& material)
{
    if (material.HasProperty(gNames.specColor))
        material.SetColor(gNames.specColor,
                          ColorRGBAf(m_SpecularColor.r / 255.0f, m_SpecularColor.g / 255.0f,
                                     m_SpecularColor.b / 255.0f, m_SpecularColor.a / 255.0f));
    if (material.HasProperty(gNames.shininess))
        material.SetFloat(gNames.shininess, m_Shininess);
}

// Null pointers let the next update create new materials, and the checksum of -1 makes it copy the
// template into them even if the template has not changed.
void SplatMaterials::DestroyMaterials()
{
    for (Korva::Material*& material : m_SplatMaterials)
    {
        DestroySingleObject(material);
        material = nullptr;
    }
    DestroySingleObject(m_BaseMapMaterial);
    m_BaseMapMaterial = nullptr;
    m_TemplateChecksum = -1;
}

// The shaders do not depend on the terrain data, so the materials are kept and just refreshed.
void SplatMaterials::SetTerrainData(PPtr<TerrainData> terrainData)
{
    if (terrainData == m_TerrainData)
        return;
    m_TerrainData = terrainData;
    UpdateMaterials();
}

// A full rebuild is needed because the update methods create a material only where there is none,
// so a live one would keep its old shader. The same reference with the same names does nothing
// here; edits inside the template are found by the checksum in UpdateMaterials.
void SplatMaterials::SetTemplateMaterial(PPtr<Korva::Material> templateMaterial, const SplatShaderNames& shaderNames)
{
    // Null names are mapped as in StoreShaderNames, or they would never equal their stored form.
    const bool sameNames = m_ShaderNames[0] == KorvaStr(shaderNames.firstPass != nullptr ? shaderNames.firstPass : "") &&
                           m_ShaderNames[1] == KorvaStr(shaderNames.addPass != nullptr ? shaderNames.addPass : "") &&
                           m_ShaderNames[2] == KorvaStr(shaderNames.baseMap != nullptr ? shaderNames.baseMap : "");
    if (templateMaterial == m_TemplateMaterial && sameNames)
        return;
    m_TemplateMaterial = templateMaterial;
    StoreShaderNames(shaderNames);
    DestroyMaterials();
    LoadSplatShaders();
    UpdateMaterials();
}

// The array is not cleared first. Slot order is also draw order, as the render queue grows with
// the slot.
void SplatMaterials::GetMaterials(dynamic_array<Korva::Material*>& out) const
{
    for (Korva::Material* material : m_SplatMaterials)
    {
        if (material == nullptr)
            break;
        out.push_back(material);
    }
}
