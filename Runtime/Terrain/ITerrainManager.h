/*
 * Declares a purely abstract boundary: each operation is a pure virtual call on types that are
 * mostly just forward-declared here, so a caller can compile against it without the definitions of
 * Terrain, Heightmap or Mesh. Terrains travel as bare pointers, and height-grid queries go through
 * the same object, so code that knows a Heightmap only by name can still ask for its size or
 * physics field.
 */
#pragma once

// The terrain module's interface to the rest of the engine: cameras cull and draw every active terrain through it,
// global illumination asks it about terrains, and terrain components join and leave it.
#include <list>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Utilities/dynamic_array.h"

class Heightmap;
class LODGroupManager;
class Mesh;
class Object;
class Terrain;
class TerrainData;
namespace Korva
{
class Component;
class GameObject;
class Material;
}

// Holds bare pointers: erasing an entry destroys no terrain, and a terrain destroyed while still
// listed would leave a dangling entry. Adding or removing one terrain leaves iterators to the
// others valid.
typedef std::list<Terrain*, stl_allocator<Terrain*, 45 /* kMemRenderer */> > TerrainList;

class ITerrainManager
{
public:
    virtual ~ITerrainManager() {}

    virtual void* Heightmap_GetPxHeightField(Heightmap& heightmap) = 0;
    virtual Vector3f Heightmap_GetSize(Heightmap& heightmap) = 0;
    virtual bool GetInterpolatedHeight(const Object* terrainData, const Vector3f& terrainPosition,
                                       const Vector3f& worldPosition, float& height) const = 0;
    virtual void CullAllTerrains(int cullingMask) = 0;
    virtual void ClearLightmapsOnAllTerrains() = 0;
    virtual void AddTerrain(Terrain* terrain) = 0;
    virtual void RemoveTerrain(Terrain* terrain) = 0;
    virtual Terrain* GetActiveTerrain() const = 0;
    virtual const TerrainList& GetActiveTerrains() const = 0;
    virtual void UnloadTerrainsFromGfxDevice() = 0;
    virtual void ReloadTerrainsToGfxDevice() = 0;
    virtual Korva::Material* TryGetSplatBaseMaterial(Terrain* terrain) = 0;
    virtual Vireshold::FastPropertyName GetSplatBaseMaterialTextureName() const = 0;
    virtual AABB GetWorldAABB(Terrain* terrain) = 0;
    virtual AABB GetWorldAABB(Korva::Component* terrain) = 0;
    virtual Mesh* GetEnlightenProxyMesh(Terrain* terrain) = 0;
    virtual void CollectTreeRenderers(dynamic_array<SceneNode>& nodes, dynamic_array<AABB>& bounds) = 0;
    // The pointer carries no length, so count is the implementation's only bound on the caller's
    // array.
    virtual void CollectLODGroupManagers(LODGroupManager** managers, int count) const = 0;
    virtual Korva::GameObject* CreateTerrainGameObject(TerrainData* data) = 0;
    virtual void ReconnectTerrainData() = 0;
};
