/*
 * Makes terrain objects in a built file and links them by pointer, leaving the caller to fill in
 * the rest. Each function produces its objects through the BuiltFile, sets them up and attaches
 * components to their game object. The two prefab builders differ in depth: one puts filter and
 * renderer on the root, the other hangs a child per renderer under a root that holds the LOD
 * group.
 */
#include "Tools/DataBuilder/TerrainWriter.h"

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Graphics/BillboardRenderer.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

// The heights must hold size × size samples, since only the pointer is handed on to the heightmap.
TerrainData* BuildTerrainData(BuiltFile& file, const char* name, int levels, const Vector3f& scale,
                              const std::vector<int16_t>& heights)
{
    TerrainData* data = file.Produce<TerrainData>();
    if (data == nullptr)
        return nullptr;
    data->SetName(name);
    const int size = 16 * (1 << levels) + 1;
    // Counts the patches of a full quadtree, the sum of 4^k for k from 0 to levels. For level 3
    // that is (256 - 1) / 3 = 85, or 64 + 16 + 4 + 1.
    const size_t patches = (((size_t)1 << (2 * (levels + 1))) - 1) / 3;
    std::vector<float> errors(patches, 0.0f);
    std::vector<float> minMax(2 * patches, 0.0f);
    // The table holds a minimum and maximum pair per patch. Odd entries are the maxima and become
    // 1, while the minima stay 0, so each patch claims the whole 0 to 1 range whatever its heights
    // are.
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
    // The reset goes before SetMaterial so that it cannot undo the material.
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

// Checks the holder class before producing anything, so an unknown class leaves the file
// untouched. A null result from a later step comes after some objects have already gone into the
// file.
Korva::GameObject* BuildLODTreePrefab(BuiltFile& file, const char* name, int holderClassID, int billboardClassID,
                                      const std::vector<LODTreeLevel>& levels, Mesh& mesh, Korva::Material& material,
                                      float spacing)
{
    const Object::RTTI* holderClass = Object::ClassIDToRTTI(holderClassID);
    if (holderClass == nullptr || !Object::IsDerivedFromClassID(holderClassID, ClassID(Component)))
    {
        ErrorString("A LOD tree needs a registered LOD group holder class.");
        return nullptr;
    }
    Korva::GameObject& prefab = BuildGameObject(file, name, nullptr);
    // The cast gives null both for a failed Produce and for a component that is not a
    // TreeLODGroupHolder, so one check covers the two cases.
    TreeLODGroupHolder* holder = dynamic_cast<TreeLODGroupHolder*>(file.Produce(holderClassID));
    if (holder == nullptr)
    {
        ErrorString("A LOD tree needs a registered LOD group holder class.");
        return nullptr;
    }
    Korva::GameObject::AddComponentInternal(prefab, *holder);
    LODGroup& group = holder->GetLODGroup();
    group.SetGameObject(&prefab);
    // The offset runs on across levels and is not reset. With spacing 5, a level of two meshes and
    // a billboard followed by a level of one mesh puts the children at x = 0, 5, 10 and 15.
    float x = 0.0f;
    for (const LODTreeLevel& level : levels)
    {
        const int index = group.AddLOD(level.screenRelativeHeight);
        if (index < 0)
            return nullptr;
        // The billboard, if asked for, is the extra last pass, where i equals meshRenderers. A
        // level with neither adds no children and keeps an empty renderer list.
        for (int i = 0; i < level.meshRenderers + (level.billboard ? 1 : 0); ++i)
        {
            Korva::GameObject& part = BuildGameObject(file, name, prefab.QueryComponentTransform(), Vector3f(x, 0, 0));
            x += spacing;
            Renderer* renderer = nullptr;
            if (i < level.meshRenderers)
            {
                MeshFilter* filter = file.Produce<MeshFilter>();
                filter->SetSharedMesh(PPtr<Mesh>(&mesh));
                Korva::GameObject::AddComponentInternal(part, *filter);
                MeshRenderer* meshRenderer = file.Produce<MeshRenderer>();
                meshRenderer->SmartReset();
                meshRenderer->SetSharedMesh(PPtr<Mesh>(&mesh));
                meshRenderer->SetMaterial(PPtr<Korva::Material>(&material), 0);
                renderer = meshRenderer;
            }
            else
            {
                renderer = dynamic_cast<BillboardRenderer*>(file.Produce(billboardClassID));
                if (renderer == nullptr)
                {
                    ErrorString("A LOD tree billboard needs a registered billboard renderer class.");
                    return nullptr;
                }
                renderer->SmartReset();
            }
            Korva::GameObject::AddComponentInternal(part, *renderer);
            // The group refers to the renderer on the child, which is how a level knows what to
            // show.
            group.GetLOD(index).renderers.push_back(PPtr<Renderer>(renderer));
        }
    }
    return &prefab;
}

Texture2D* BuildSolidTexture(BuiltFile& file, const char* name, uint8_t r, uint8_t g, uint8_t b)
{
    Texture2D* texture = file.Produce<Texture2D>();
    texture->SetName(name);
    texture->InitTexture(8, 8, kTexFormatRGBA32, 0, 1);
    uint8_t* pixels = texture->GetRawImageData();
    // Four bytes a pixel in the order red, green, blue, alpha, as kTexFormatRGBA32 lays them out;
    // 64 pixels fill 256 bytes.
    for (int i = 0; i < 8 * 8; ++i)
    {
        pixels[i * 4 + 0] = r;
        pixels[i * 4 + 1] = g;
        pixels[i * 4 + 2] = b;
        pixels[i * 4 + 3] = 255;
    }
    return texture;
}
