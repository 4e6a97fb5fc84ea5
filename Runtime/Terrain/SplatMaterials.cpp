#include "Runtime/Terrain/SplatMaterials.h"

SplatMaterials::SplatMaterials(PPtr<TerrainData> terrainData, PPtr<Korva::Material> templateMaterial,
                               const char* const* shaderNames, const ColorRGBA32& specularColor, float shininess)
    : m_TerrainData(terrainData), m_TemplateMaterial(templateMaterial), m_SpecularColor(specularColor),
      m_Shininess(shininess)
{
    for (int i = 0; i < 3; ++i)
        m_ShaderNames[i] = shaderNames[i];
    LoadSplatShaders();
    UpdateMaterials();
}

void SplatMaterials::SetTerrainData(PPtr<TerrainData> terrainData)
{
    if (terrainData == m_TerrainData)
        return;
    m_TerrainData = terrainData;
    UpdateMaterials();
}

void SplatMaterials::SetTemplateMaterial(PPtr<Korva::Material> templateMaterial, const char* const* shaderNames)
{
    bool same = templateMaterial == m_TemplateMaterial;
    for (int i = 0; i < 3; ++i)
        same = same && m_ShaderNames[i] == shaderNames[i];
    if (same)
        return;
    m_TemplateMaterial = templateMaterial;
    for (int i = 0; i < 3; ++i)
        m_ShaderNames[i] = shaderNames[i];
    DestroyMaterials();
    LoadSplatShaders();
    UpdateMaterials();
}
