#include "Tools/DataBuilder/TerrainWriter.h"

#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/Terrain.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

TerrainData* BuildTerrainData(BuiltFile& file, const char* name, int levels, const Vector3f& scale,
                              const std::vector<int16_t>& heights)
{
    TerrainData* data = file.Produce<TerrainData>();
    if (data == nullptr)
        return nullptr;
    data->SetName(name);
    const int size = 16 * (1 << levels) + 1;
    const size_t patches = (((size_t)1 << (2 * (levels + 1))) - 1) / 3;
    std::vector<float> errors(patches, 0.0f);
    std::vector<float> minMax(2 * patches, 0.0f);
    for (size_t i = 1; i < minMax.size(); i += 2)
        minMax[i] = 1.0f;
    data->GetHeightmap().SetData(size, size, levels, scale, heights.data(), errors.data(), minMax.data());
    return data;
}

Korva::GameObject& BuildMeshTreePrefab(BuiltFile& file, const char* name, Mesh& mesh, Korva::Material& material)
{
    Korva::GameObject& prefab = BuildGameObject(file, name, nullptr);
    MeshFilter* filter = file.Produce<MeshFilter>();
    filter->SetSharedMesh(PPtr<Mesh>(&mesh));
    Korva::GameObject::AddComponentInternal(prefab, *filter);
    MeshRenderer* renderer = file.Produce<MeshRenderer>();
    renderer->SmartReset();
    renderer->SetMaterial(PPtr<Korva::Material>(&material), 0);
    Korva::GameObject::AddComponentInternal(prefab, *renderer);
    return prefab;
}

Terrain& BuildTerrain(BuiltFile& file, Korva::GameObject& owner, TerrainData* data)
{
    Terrain& terrain = *file.Produce<Terrain>();
    terrain.SetTerrainData(PPtr<TerrainData>(data));
    Korva::GameObject::AddComponentInternal(owner, terrain);
    return terrain;
}
