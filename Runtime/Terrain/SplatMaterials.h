#pragma once

// The materials a terrain's surface is drawn with: up to eight splat materials of four layers each (the first with
// the first-pass shader, the others added on top with the add-pass shader) and the base-map material of distant
// patches, made at run time and refreshed from the terrain's splat database.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"

class Shader;
class TerrainData;
namespace Korva
{
class Material;
}

// First-pass, add-pass and base-map shader names.
struct SplatShaderNames
{
    const char* firstPass;
    const char* addPass;
    const char* baseMap;
};
extern const SplatShaderNames kDiffuseSplatShaders;
extern const SplatShaderNames kSpecularSplatShaders;
extern const SplatShaderNames kStandardSplatShaders;

class SplatMaterials
{
public:
    enum { kMaxSplatMaterials = 8 };
    // "_MainTex", the base map's property.
    static Vireshold::FastPropertyName kSLPropMainTex;
    // Interns the property names (once; again after the name registry was rebuilt).
    static void InitializeClass();

    SplatMaterials(PPtr<TerrainData> terrainData, PPtr<Korva::Material> templateMaterial,
                   const SplatShaderNames& shaderNames, ColorRGBA32 specularColor, float shininess);
    ~SplatMaterials();
    SplatMaterials(const SplatMaterials&) = delete;
    SplatMaterials& operator=(const SplatMaterials&) = delete;

    void LoadSplatShaders();
    void UpdateMaterials();
    void UpdateSplatMaterials(Korva::Material* copySource, bool noTemplate);
    void UpdateBaseMapMaterials(Korva::Material* copySource, bool noTemplate);
    void DestroyMaterials();

    void SetTerrainData(PPtr<TerrainData> terrainData);
    void SetTemplateMaterial(PPtr<Korva::Material> templateMaterial, const SplatShaderNames& shaderNames);
    // Appends the splat materials in order, up to the first empty slot.
    void GetMaterials(dynamic_array<Korva::Material*>& out) const;
    Korva::Material* GetSplatBaseMaterial() const { return m_BaseMapMaterial; }

    Korva::Material* GetSplatMaterial(int index) const
    {
        return index >= 0 && index < kMaxSplatMaterials ? m_SplatMaterials[index] : nullptr;
    }
    Shader* GetFirstPassShader() const { return m_FirstPassShader; }
    Shader* GetAddPassShader() const { return m_AddPassShader; }
    Shader* GetBaseMapShader() const { return m_BaseMapShader; }
    int GetTemplateChecksum() const { return m_TemplateChecksum; }
    PPtr<TerrainData> GetTerrainData() const { return m_TerrainData; }
    PPtr<Korva::Material> GetTemplateMaterial() const { return m_TemplateMaterial; }
    // 0 first pass, 1 add pass, 2 base map.
    const KorvaStr& GetShaderName(int index) const { return m_ShaderNames[index]; }
    ColorRGBA32 GetSpecularColor() const { return m_SpecularColor; }
    float GetShininess() const { return m_Shininess; }

private:
    void StoreShaderNames(const SplatShaderNames& names);
    bool AnySplatMaterialHas(Vireshold::FastPropertyName name) const;
    void SetupSpecular(Korva::Material& material);

    PPtr<TerrainData> m_TerrainData;
    PPtr<Korva::Material> m_TemplateMaterial;
    int m_TemplateChecksum;
    KorvaStr m_ShaderNames[3];
    ColorRGBA32 m_SpecularColor;
    float m_Shininess;
    Shader* m_BaseMapShader;
    Shader* m_FirstPassShader;
    Shader* m_AddPassShader;
    Korva::Material* m_SplatMaterials[kMaxSplatMaterials];
    Korva::Material* m_BaseMapMaterial;
};
