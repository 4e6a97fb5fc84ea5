#pragma once

// The one terrain manager: the list of active terrain components, and for the camera being culled, each terrain's
// renderer set brought up to date and drawn (height patches, details, trees), the trees' scene nodes and LOD group
// managers handed to culling and the visible ones told so once culling has run.
#include "Runtime/Terrain/ITerrainManager.h"
#include "Runtime/Utilities/KorvaStr.h"

class AwakeFromLoadQueue;
struct IndexList;
struct RendererCullData;

class TerrainManager : public ITerrainManager
{
public:
    TerrainManager();
    ~TerrainManager() override;
    TerrainManager(const TerrainManager&) = delete;
    TerrainManager& operator=(const TerrainManager&) = delete;

    void* Heightmap_GetPxHeightField(Heightmap& heightmap) override;
    Vector3f Heightmap_GetSize(Heightmap& heightmap) override;
    bool GetInterpolatedHeight(const Object* terrainData, const Vector3f& terrainPosition,
                               const Vector3f& worldPosition, float& height) const override;
    void CullAllTerrains(int cullingMask) override;
    void ClearLightmapsOnAllTerrains() override;
    void AddTerrain(Terrain* terrain) override;
    void RemoveTerrain(Terrain* terrain) override;
    Terrain* GetActiveTerrain() const override;
    const TerrainList& GetActiveTerrains() const override { return m_ActiveTerrains; }
    void UnloadTerrainsFromGfxDevice() override;
    void ReloadTerrainsToGfxDevice() override;
    Korva::Material* TryGetSplatBaseMaterial(Terrain* terrain) override;
    Vireshold::FastPropertyName GetSplatBaseMaterialTextureName() const override;
    AABB GetWorldAABB(Terrain* terrain) override;
    AABB GetWorldAABB(Korva::Component* terrain) override;
    Mesh* GetEnlightenProxyMesh(Terrain* terrain) override;
    void CollectTreeRenderers(dynamic_array<SceneNode>& nodes, dynamic_array<AABB>& bounds) override;
    void CollectLODGroupManagers(LODGroupManager** managers, int count) const override;
    Korva::GameObject* CreateTerrainGameObject(TerrainData* data) override;
    void ReconnectTerrainData() override;

    // Culling's output: list 4 (the tree nodes collected above) goes to the tree renderers.
    static void AfterCullingOutputReady(const IndexList* visible, const RendererCullData* cullData);

    const TerrainList& GetCulledTerrains() const { return m_CulledTerrains; }
    const dynamic_array<bool>& GetTreeWillRender() const { return m_TreeWillRender; }

    // The render rules of a terrain (distances compared in double).
    static bool DrawsHeightmap(const Terrain& terrain);
    static bool DrawsDetails(const Terrain& terrain);
    static bool DrawsTrees(const Terrain& terrain);

private:
    TerrainList m_CulledTerrains;
    TerrainList m_ActiveTerrains;
    dynamic_array<bool> m_TreeWillRender;
};

void RegisterModuleICalls_Terrain();
void InitializeModule_Terrain(void*);
void CleanupModule_Terrain();
// After a scene's objects are awakened: additive loads shift the terrains' baked lightmap indices past the
// lightmaps already loaded.
void PostLoadLevelAdditiveStatic(const KorvaStr& sceneName, AwakeFromLoadQueue& queue, int mode);
