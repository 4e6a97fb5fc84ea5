/*
 * Stands in for the real terrain manager where a test needs terrains to register themselves but
 * nothing more. Adding and removing terrains updates the list and the log together, and the
 * active-terrain queries read that same list. Questions about one terrain or heightmap are passed
 * on to the object itself, while the remaining calls do nothing or return an empty result.
 */
#pragma once

// A terrain manager that only keeps the active list and records who joined and left it, for tests that drive the
// terrain components themselves.
#include <algorithm>
#include <string>
#include <vector>

#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Terrain/ITerrainManager.h"
#include "Runtime/Terrain/Terrain.h"

class RecordingTerrainManager : public ITerrainManager
{
public:
    // "add <instance ID>" and "remove <instance ID>", in order.
    std::vector<std::string> calls;
    // Holds plain pointers and does not own the terrains, so one must be removed before it is
    // destroyed.
    TerrainList active;

    void* Heightmap_GetPxHeightField(Heightmap&) override { return nullptr; }
    Vector3f Heightmap_GetSize(Heightmap& heightmap) override { return heightmap.GetSize(); }
    bool GetInterpolatedHeight(const Object*, const Vector3f&, const Vector3f&, float&) const override
    {
        return false;
    }
    void CullAllTerrains(int) override {}
    void ClearLightmapsOnAllTerrains() override {}
    void AddTerrain(Terrain* terrain) override
    {
        // The call is logged even when the terrain is already listed, so a repeated add shows up
        // in calls but not twice in active.
        calls.push_back("add " + std::to_string(terrain->GetInstanceID()));
        if (std::find(active.begin(), active.end(), terrain) == active.end())
            active.push_back(terrain);
    }
    void RemoveTerrain(Terrain* terrain) override
    {
        calls.push_back("remove " + std::to_string(terrain->GetInstanceID()));
        active.remove(terrain);
    }
    // The terrain that joined first and is still listed counts as the active one.
    Terrain* GetActiveTerrain() const override { return active.empty() ? nullptr : active.front(); }
    const TerrainList& GetActiveTerrains() const override { return active; }
    void UnloadTerrainsFromGfxDevice() override {}
    void ReloadTerrainsToGfxDevice() override {}
    Korva::Material* TryGetSplatBaseMaterial(Terrain* terrain) override { return terrain->TryGetSplatBaseMaterial(); }
    Vireshold::FastPropertyName GetSplatBaseMaterialTextureName() const override
    {
        return Vireshold::FastPropertyName();
    }
    AABB GetWorldAABB(Terrain* terrain) override { return terrain->GetWorldAABB(); }
    // The cast is unchecked, so the component passed in must be a Terrain.
    AABB GetWorldAABB(Korva::Component* terrain) override { return static_cast<Terrain*>(terrain)->GetWorldAABB(); }
    Mesh* GetEnlightenProxyMesh(Terrain* terrain) override { return terrain->GetEnlightenProxyMesh(); }
    void CollectTreeRenderers(dynamic_array<SceneNode>&, dynamic_array<AABB>&) override {}
    void CollectLODGroupManagers(LODGroupManager**, int) const override {}
    Korva::GameObject* CreateTerrainGameObject(TerrainData*) override { return nullptr; }
    void ReconnectTerrainData() override {}
};
