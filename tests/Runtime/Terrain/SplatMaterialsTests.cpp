// Splat materials over a terrain built in code, with the shipped terrain shaders found by name: passes per alpha
// map and their queues, layer properties, tiling, normal maps, the "SplatCount" tag, the template material and its
// checksum, the shader fallback and what the materials ask of the splat database.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "LogCapture.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Terrain/SplatMaterials.h"
#include "SplatTestSupport.h"
#include "Tools/DataBuilder/TerrainShaders.h"

namespace
{
using Vireshold::FastPropertyName;

FastPropertyName Name(const char* text)
{
    FastPropertyName name;
    name.Init(text);
    return name;
}

class SplatMaterialsTest : public splattest::SplatFixture
{
protected:
    void SetUp() override
    {
        SplatFixture::SetUp();
        m_Mapper = Keep(static_cast<ScriptMapper*>(
            Object::Produce(ClassID(ScriptMapper), 0, kMemBaseObject, kCreateObjectDefault)));
        SetManagerPtrInContext(ManagerContext::kScriptMapper, m_Mapper);
    }
    void TearDown() override
    {
        m_Materials.reset();
        SetManagerPtrInContext(ManagerContext::kScriptMapper, nullptr);
        SplatFixture::TearDown();
    }
    Shader* AddShader(const std::string& text)
    {
        Shader* shader = Keep(CreateObjectFromCode<Shader>());
        EXPECT_TRUE(shader->SetScript(KorvaStr(text.c_str())));
        m_Mapper->AddShader(shader);
        return shader;
    }
    void AddTerrainShaders()
    {
        for (int i = 0; i < kBuiltTerrainShaderCount; ++i)
            AddShader(GetTerrainShaderText(kBuiltTerrainShaderNames[i]));
    }
    // `layers` layers of distinct textures and one alpha map per four.
    TerrainData& Terrain(int layers, float size = 64.0f, float tile = 64.0f)
    {
        TerrainData& data = MakeTerrain(size);
        SplatDatabase& db = data.GetSplatDatabase();
        db.SetAlphamapResolution(4);
        db.SetBaseMapResolution(16);
        for (int k = 0; k < layers; ++k)
        {
            SplatPrototype layer = Layer(Solid(ColorRGBA32((uint8_t)(k * 20), 0, 0, 255)), tile);
            layer.specularMetallic = Vector4f(0.1f * k, 0.2f, 0.3f, 0.05f * k);
            layer.smoothness = 0.25f;
            db.GetSplatPrototypes().push_back(layer);
        }
        for (int i = 0; i < (layers + 3) / 4; ++i)
            db.GetAlphaTextures().push_back(AlphaMap(4, [](int, int, int) { return ColorRGBA32(255, 0, 0, 0); }));
        db.RecalculateBasemap(false);
        EXPECT_NE(db.GetBasemap(), nullptr);
        return data;
    }
    SplatMaterials& Make(TerrainData* data, const SplatShaderNames& names = kDiffuseSplatShaders,
                         Korva::Material* templateMaterial = nullptr)
    {
        m_Materials = std::make_unique<SplatMaterials>(PPtr<TerrainData>(data),
                                                       PPtr<Korva::Material>(templateMaterial), names,
                                                       ColorRGBA32(255, 128, 0, 255), 0.5f);
        return *m_Materials;
    }
    static int Count(const SplatMaterials& materials)
    {
        dynamic_array<Korva::Material*> out(kMemTempAlloc);
        materials.GetMaterials(out);
        return (int)out.size();
    }

    ScriptMapper* m_Mapper = nullptr;
    std::unique_ptr<SplatMaterials> m_Materials;
};

TEST_F(SplatMaterialsTest, PassesLayersAndTiling)
{
    AddTerrainShaders();
    // Six layers: two passes, the second with layers 4 and 5 and the rest cleared.
    TerrainData& six = Terrain(6);
    SplatMaterials& materials = Make(&six);
    ASSERT_EQ(Count(materials), 2);
    Korva::Material* first = materials.GetSplatMaterial(0);
    Korva::Material* second = materials.GetSplatMaterial(1);
    EXPECT_STREQ(first->GetShader()->GetName(), "Nature/Terrain/Diffuse");
    EXPECT_STREQ(second->GetShader()->GetName(), "Hidden/TerrainEngine/Splatmap/Diffuse-AddPass");
    EXPECT_EQ(first->GetHideFlags(), 61);
    EXPECT_EQ(first->GetCustomRenderQueue(), 1900);
    EXPECT_EQ(second->GetCustomRenderQueue(), 1902) << "the add pass's queue + 1";
    const std::vector<SplatPrototype>& layers = six.GetSplatDatabase().GetSplatPrototypes();
    EXPECT_EQ(first->GetTexture(Name("_Splat3")), layers[3].texture.Resolve());
    EXPECT_EQ(second->GetTexture(Name("_Splat0")), layers[4].texture.Resolve());
    EXPECT_EQ(second->GetTexture(Name("_Splat1")), layers[5].texture.Resolve());
    EXPECT_EQ(second->GetTexture(Name("_Splat2")), nullptr);
    EXPECT_EQ(second->GetTexture(Name("_Splat3")), nullptr);
    EXPECT_EQ(second->GetTexture(Name("_Control")), six.GetSplatDatabase().GetAlphaTexture(1));
    EXPECT_EQ(first->GetTexture(SplatMaterials::kSLPropMainTex), six.GetSplatDatabase().GetBasemap());
    ASSERT_NE(materials.GetSplatBaseMaterial(), nullptr);
    EXPECT_STREQ(materials.GetSplatBaseMaterial()->GetShader()->GetName(), "Legacy Shaders/Diffuse");
    EXPECT_EQ(materials.GetSplatBaseMaterial()->GetTexture(SplatMaterials::kSLPropMainTex),
              six.GetSplatDatabase().GetBasemap());
    // Diffuse shaders ask for neither metallic values nor smoothness: the base map is to be made again.
    EXPECT_FALSE(six.GetSplatDatabase().GetMaterialRequiresMetallic());
    EXPECT_FALSE(six.GetSplatDatabase().GetMaterialRequiresSmoothness());
    EXPECT_TRUE(six.GetSplatDatabase().IsBasemapDirty());

    // Nine layers, then four: passes 1 and 2 destroyed.
    TerrainData& nine = Terrain(9);
    materials.SetTerrainData(PPtr<TerrainData>(&nine));
    ASSERT_EQ(Count(materials), 3);
    const int id1 = materials.GetSplatMaterial(1)->GetInstanceID();
    const int id2 = materials.GetSplatMaterial(2)->GetInstanceID();
    EXPECT_EQ(materials.GetSplatMaterial(2)->GetCustomRenderQueue(), 1903);
    nine.GetSplatDatabase().GetSplatPrototypes().resize(4);
    nine.GetSplatDatabase().GetAlphaTextures().resize(1);
    materials.UpdateMaterials();
    EXPECT_EQ(Count(materials), 1);
    EXPECT_EQ(Object::IDToPointer(id1), nullptr);
    EXPECT_EQ(Object::IDToPointer(id2), nullptr);

    // No alpha map at all: still one pass, its control map cleared.
    TerrainData& bare = Terrain(2);
    bare.GetSplatDatabase().GetAlphaTextures().clear();
    materials.SetTerrainData(PPtr<TerrainData>(&bare));
    EXPECT_EQ(Count(materials), 1);
    EXPECT_EQ(materials.GetSplatMaterial(0)->GetTexture(Name("_Control")), nullptr);

    // No terrain data: one pass with its textures cleared, no base-map material.
    materials.SetTerrainData(PPtr<TerrainData>());
    EXPECT_EQ(Count(materials), 1);
    EXPECT_EQ(materials.GetSplatMaterial(0)->GetTexture(Name("_Splat0")), nullptr);
    EXPECT_EQ(materials.GetSplatBaseMaterial(), nullptr);

    // A 1000 x 1000 terrain with tiles of 10: scale (100, 100); an offset of (5, 0) moves the tiling by (0.5, 0).
    TerrainData& wide = Terrain(1, 1000.0f, 10.0f);
    wide.GetSplatDatabase().GetSplatPrototypes()[0].tileOffset = Vector2f(5, 0);
    materials.SetTerrainData(PPtr<TerrainData>(&wide));
    const KorvaPropertySheet::TexEnvMap& saved = materials.GetSplatMaterial(0)->GetSavedProperties().m_TexEnvs;
    ASSERT_EQ(saved.count(Name("_Splat0")), 1u);
    EXPECT_EQ(saved.at(Name("_Splat0")).m_Scale, Vector2f(100, 100));
    EXPECT_EQ(saved.at(Name("_Splat0")).m_Offset, Vector2f(0.5f, 0));
}

TEST_F(SplatMaterialsTest, LayerValuesNormalMapsAndTheSplatCountTag)
{
    AddTerrainShaders();
    TerrainData& data = Terrain(6);
    SplatDatabase& db = data.GetSplatDatabase();
    // Layer 1 has an alpha channel: its smoothness comes from the texture.
    db.GetSplatPrototypes()[2].texture = Solid(ColorRGBA32(1, 2, 3, 255), 4, kTexFormatRGB24);
    SplatMaterials& materials = Make(&data, kStandardSplatShaders);
    Korva::Material* first = materials.GetSplatMaterial(0);
    Korva::Material* second = materials.GetSplatMaterial(1);
    EXPECT_FLOAT_EQ(first->GetFloat(Name("_Metallic3")), 0.15f);
    EXPECT_FLOAT_EQ(first->GetFloat(Name("_Smoothness1")), 1.0f) << "ARGB32: from the texture's alpha";
    EXPECT_FLOAT_EQ(first->GetFloat(Name("_Smoothness2")), 0.25f) << "RGB24: the layer's value";
    EXPECT_FLOAT_EQ(second->GetFloat(Name("_Metallic2")), 0.0f);
    // Standard shaders: metallic values and smoothness wanted, as the base map was made: it stays clean.
    EXPECT_TRUE(db.GetMaterialRequiresMetallic());
    EXPECT_TRUE(db.GetMaterialRequiresSmoothness());
    EXPECT_FALSE(db.IsBasemapDirty());

    // A normal map on layer 4 switches the keyword on for the second pass only.
    const ShaderKeyword normalMap = keywords::Create("_TERRAIN_NORMAL_MAP");
    EXPECT_FALSE(first->GetShaderKeywordSet().IsEnabled(normalMap));
    Texture2D* bumps = Solid(ColorRGBA32(128, 128, 255, 255));
    db.GetSplatPrototypes()[4].normalMap = bumps;
    materials.UpdateMaterials();
    EXPECT_FALSE(first->GetShaderKeywordSet().IsEnabled(normalMap));
    EXPECT_TRUE(second->GetShaderKeywordSet().IsEnabled(normalMap));
    EXPECT_EQ(second->GetTexture(Name("_Normal0")), bumps);
    db.GetSplatPrototypes()[4].normalMap = PPtr<Texture2D>();
    materials.UpdateMaterials();
    EXPECT_FALSE(second->GetShaderKeywordSet().IsEnabled(normalMap));

    // Layer specular colours, on a template shader that has them and is its own add pass.
    std::string specularShader = "Shader \"Test/Layer Specular\" { Properties { _Control (\"Control\", 2D) = \"red\" {} ";
    for (int j = 0; j < 4; ++j)
        specularShader += "_Splat" + std::to_string(j) + " (\"Layer\", 2D) = \"white\" {} _Specular" +
                          std::to_string(j) + " (\"Specular\", Color) = (1, 1, 1, 1) ";
    specularShader += "} SubShader { Tags { \"SplatCount\" = \"4\" } Pass { } } "
                      "Dependency \"AddPassShader\" = \"Test/Layer Specular\" }";
    Shader* layerSpecular = AddShader(specularShader);
    Korva::Material* specularTemplate = Keep(Korva::Material::CreateMaterial(*layerSpecular, 0));
    materials.SetTemplateMaterial(PPtr<Korva::Material>(specularTemplate), kDiffuseSplatShaders);
    ASSERT_EQ(materials.GetSplatMaterial(1)->GetShader(), layerSpecular);
    EXPECT_EQ(materials.GetSplatMaterial(0)->GetColor(Name("_Specular1")), ColorRGBAf(0.1f, 0.2f, 0.3f, 0.0f));
    EXPECT_EQ(materials.GetSplatMaterial(1)->GetColor(Name("_Specular0")), ColorRGBAf(0.4f, 0.2f, 0.3f, 0.0f));
    EXPECT_EQ(materials.GetSplatMaterial(1)->GetColor(Name("_Specular2")), ColorRGBAf(0, 0, 0, 0));

    // A template whose shader's "SplatCount" is not "4" receives the base map only.
    Shader* two = AddShader("Shader \"Test/Two Layers\" { Properties { _MainTex (\"Base\", 2D) = \"white\" {} "
                            "_Control (\"Control\", 2D) = \"red\" {} _Splat0 (\"Layer 0\", 2D) = \"white\" {} } "
                            "SubShader { Tags { \"SplatCount\" = \"2\" } Pass { } } }");
    Korva::Material* custom = Keep(Korva::Material::CreateMaterial(*two, 0));
    materials.SetTemplateMaterial(PPtr<Korva::Material>(custom), kDiffuseSplatShaders);
    Korva::Material* only = materials.GetSplatMaterial(0);
    EXPECT_EQ(only->GetShader(), two);
    EXPECT_EQ(only->GetTexture(SplatMaterials::kSLPropMainTex), db.GetBasemap());
    EXPECT_EQ(only->GetTexture(Name("_Splat0")), nullptr);
    EXPECT_EQ(only->GetTexture(Name("_Control")), nullptr);
}

TEST_F(SplatMaterialsTest, TemplateChecksumShaderFallbackAndSpecular)
{
    AddTerrainShaders();
    TerrainData& data = Terrain(5);
    // Without a template the specular colour and shininess are set.
    SplatMaterials& specular = Make(&data, kSpecularSplatShaders);
    EXPECT_STREQ(specular.GetBaseMapShader()->GetName(), "Hidden/TerrainEngine/Splatmap/Specular-Base");
    EXPECT_EQ(specular.GetSplatMaterial(1)->GetColor(Name("_SpecColor")),
              ColorRGBAf(1.0f, 128 / 255.0f, 0.0f, 1.0f));
    EXPECT_FLOAT_EQ(specular.GetSplatBaseMaterial()->GetFloat(Name("_Shininess")), 0.5f);
    // No "_Metallic0" in the passes: the base-map material takes the specular map as "_SpecularTex".
    EXPECT_EQ(specular.GetSplatBaseMaterial()->GetTexture(Name("_SpecularTex")),
              data.GetSplatDatabase().GetSpecularMetallicMap());

    // A template material: its shader draws the first pass; a changed checksum copies its properties into every
    // material, an unchanged one copies nothing.
    Shader* standard = m_Mapper->FindShader(KorvaStr("Nature/Terrain/Standard"));
    Korva::Material* custom = Keep(Korva::Material::CreateMaterial(*standard, 0));
    const FastPropertyName color = Name("_Color");
    custom->SetColor(color, ColorRGBAf(0.5f, 0.25f, 1.0f, 1.0f));
    SplatMaterials& templated = Make(&data, kDiffuseSplatShaders, custom);
    EXPECT_EQ(templated.GetFirstPassShader(), standard);
    EXPECT_STREQ(templated.GetAddPassShader()->GetName(), "Hidden/TerrainEngine/Splatmap/Standard-AddPass");
    EXPECT_EQ((uint32_t)templated.GetTemplateChecksum(), custom->ComputeCRC());
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(templated.GetSplatMaterial(i)->GetColor(color), ColorRGBAf(0.5f, 0.25f, 1.0f, 1.0f));
    EXPECT_EQ(templated.GetSplatBaseMaterial()->GetColor(color), ColorRGBAf(0.5f, 0.25f, 1.0f, 1.0f));
    templated.GetSplatMaterial(1)->SetColor(color, ColorRGBAf(0, 0, 0, 1));
    templated.UpdateMaterials();
    EXPECT_EQ(templated.GetSplatMaterial(1)->GetColor(color), ColorRGBAf(0, 0, 0, 1)) << "unchanged checksum";
    custom->SetColor(color, ColorRGBAf(1, 1, 0, 1));
    templated.UpdateMaterials();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(templated.GetSplatMaterial(i)->GetColor(color), ColorRGBAf(1, 1, 0, 1));
    EXPECT_EQ(templated.GetSplatBaseMaterial()->GetColor(color), ColorRGBAf(1, 1, 0, 1));
    // With a template, no specular set-up; its shader has "_Metallic0", so the specular map goes to "_MetallicTex".
    EXPECT_TRUE(data.GetSplatDatabase().GetMaterialRequiresMetallic());
    KorvaPropertySheet::TexEnvMap& saved = templated.GetSplatBaseMaterial()->GetSavedProperties().m_TexEnvs;
    ASSERT_EQ(saved.count(Name("_MetallicTex")), 1u);
    EXPECT_EQ(saved[Name("_MetallicTex")].m_Texture, PPtr<Texture>(data.GetSplatDatabase().GetSpecularMetallicMap()));

    // Only "Diffuse" left: all three shaders fall back to it, with one error.
    m_Materials.reset();
    m_Mapper->GetShaders().Clear();
    Shader* diffuse = AddShader(GetTerrainShaderText("Legacy Shaders/Diffuse"));
    LogCapture log;
    SplatMaterials& fallback = Make(&data, kStandardSplatShaders);
    EXPECT_EQ(fallback.GetFirstPassShader(), diffuse);
    EXPECT_EQ(fallback.GetAddPassShader(), diffuse);
    EXPECT_EQ(fallback.GetBaseMapShader(), diffuse);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.HasError("Unable to find shaders used for the terrain engine. Please include "
                             "Nature/Terrain/Diffuse shader in Graphics settings."));
    // "Diffuse" has no "SplatCount": the passes get only the base map.
    EXPECT_EQ(fallback.GetSplatMaterial(0)->GetTexture(SplatMaterials::kSLPropMainTex),
              data.GetSplatDatabase().GetBasemap());
}
}
