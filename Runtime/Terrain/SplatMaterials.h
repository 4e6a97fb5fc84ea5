#pragma once

// The materials a terrain's surface is drawn with. For now only what the terrain component hands them: the data,
// the template material and the three shader names (first pass, add pass, base map). No material is made yet, so
// the terrain renderer gets none.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"

class TerrainData;
namespace Korva
{
class Material;
}

class SplatMaterials
{
public:
    SplatMaterials(PPtr<TerrainData> terrainData, PPtr<Korva::Material> templateMaterial,
                   const char* const* shaderNames, const ColorRGBA32& specularColor, float shininess);

    void LoadSplatShaders() {}
    void UpdateMaterials() {}
    void DestroyMaterials() {}
    void SetTerrainData(PPtr<TerrainData> terrainData);
    void SetTemplateMaterial(PPtr<Korva::Material> templateMaterial, const char* const* shaderNames);
    void GetMaterials(dynamic_array<Korva::Material*>&) const {}
    Korva::Material* GetSplatBaseMaterial() const { return nullptr; }

    PPtr<TerrainData> GetTerrainData() const { return m_TerrainData; }
    PPtr<Korva::Material> GetTemplateMaterial() const { return m_TemplateMaterial; }
    const KorvaStr& GetShaderName(int index) const { return m_ShaderNames[index]; }
    const ColorRGBA32& GetSpecularColor() const { return m_SpecularColor; }
    float GetShininess() const { return m_Shininess; }

private:
    PPtr<TerrainData> m_TerrainData;
    PPtr<Korva::Material> m_TemplateMaterial;
    KorvaStr m_ShaderNames[3];
    ColorRGBA32 m_SpecularColor;
    float m_Shininess;
};
