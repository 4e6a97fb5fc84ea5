#pragma once

// Terrain assets of the build, written by their own serializer, terrain components, and tree prefabs for them.
// Prefabs written to a file are assets, as a tree prototype's prefab must be. The game uses none of them.
#include <cstdint>
#include <vector>

#include "Runtime/Math/Vector3.h"
#include "Runtime/Terrain/TerrainData.h"

class BuiltFile;
class Mesh;
class Texture2D;
class Terrain;
namespace Korva
{
class GameObject;
class Material;
}

// A terrain asset with a heightmap of 16 × 2^levels + 1 samples a side from `heights` (y fastest), flat patch
// tables, and no layers, details or trees; callers fill the databases before the file is written.
TerrainData* BuildTerrainData(BuiltFile& file, const char* name, int levels, const Vector3f& scale,
                              const std::vector<int16_t>& heights);
// A prefab drawn as a mesh tree: a mesh filter with the mesh and a mesh renderer with the material.
Korva::GameObject& BuildMeshTreePrefab(BuiltFile& file, const char* name, Mesh& mesh, Korva::Material& material);
// An 8 × 8 RGBA texture of one opaque colour, for terrain layers and details.
Texture2D* BuildSolidTexture(BuiltFile& file, const char* name, uint8_t r, uint8_t g, uint8_t b);
// An enabled terrain component drawing `data` (may be null) on the game object, with its default settings.
Terrain& BuildTerrain(BuiltFile& file, Korva::GameObject& owner, TerrainData* data);

// One level of a LOD tree: a child with a mesh renderer per mesh, at `spacing` apart along x, and a billboard
// renderer child when asked.
struct LODTreeLevel
{
    float screenRelativeHeight;
    int meshRenderers;
    bool billboard;
};
// A prefab drawn as a LOD tree: a LOD group component of `holderClassID` (a registered class derived from
// TreeLODGroupHolder) over children with the levels' renderers, the billboards of `billboardClassID` (a registered
// class derived from BillboardRenderer). Null with a logged error when either class cannot be made.
Korva::GameObject* BuildLODTreePrefab(BuiltFile& file, const char* name, int holderClassID, int billboardClassID,
                                      const std::vector<LODTreeLevel>& levels, Mesh& mesh, Korva::Material& material,
                                      float spacing);
