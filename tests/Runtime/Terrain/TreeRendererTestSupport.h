/*
 * Supplies a box mesh and a terrain manager that serves a single tree renderer. When a camera
 * culls, CullAllTerrains first renders the trees with the distances fixed at construction, which
 * refreshes the renderer's lists; the collect calls then pass on its nodes, bounds and LOD group
 * manager. The remaining overrides do nothing or return empty values. The manager only refers to
 * the renderer and the camera, so both must outlive it.
 */
#pragma once

// The terrain slot as the terrain manager fills it, over one tree renderer drawn for one camera: each cull renders
// the trees and hands their scene nodes and LOD group manager to culling.
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Terrain/ITerrainManager.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

// A box standing on the origin: x and z within ±width/2, y from 0 to height.
inline Mesh* MakeBoxMesh(float width, float height)
{
    // The mesh belongs to the caller, who has to destroy it.
    Mesh* mesh = CreateObjectFromCode<Mesh>();
    const float w = width / 2.0f;
    std::vector<Vector3f> positions;
    // The bits of i choose the corner: bit 0 for x, bit 1 for y, bit 2 for z. Corner 6 is (-w,
    // height, w).
    for (int i = 0; i < 8; ++i)
        positions.push_back(Vector3f(i & 1 ? w : -w, i & 2 ? height : 0.0f, i & 4 ? w : -w));
    mesh->SetVertices(positions.data(), positions.size());
    // Twelve triangles, two for each of the six faces, with indices into the corners numbered
    // above.
    const uint16_t faces[36] = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    mesh->SetSubMeshCount(1);
    mesh->SetIndices(faces, 36, 0, kPrimitiveTriangles);
    mesh->RecalculateBounds();
    return mesh;
}

class OneTreeRendererManager : public ITerrainManager
{
public:
    OneTreeRendererManager(TreeRenderer& trees, Camera& camera, float treeDistance, float billboardDistance,
                           float crossFade)
        : m_Trees(trees), m_Camera(camera), m_TreeDistance(treeDistance), m_BillboardDistance(billboardDistance),
          m_CrossFade(crossFade)
    {
    }

    void* Heightmap_GetPxHeightField(Heightmap&) override { return nullptr; }
    Vector3f Heightmap_GetSize(Heightmap&) override { return Vector3f::zero; }
    bool GetInterpolatedHeight(const Object*, const Vector3f&, const Vector3f&, float&) const override { return false; }
    void CullAllTerrains(int cullingMask) override
    {
        // Recorded before rendering, so a test can tell how often culling asked for terrain and
        // with which mask.
        masks.push_back(cullingMask);
        m_Trees.Render(m_Camera, std::vector<Light*>(), m_TreeDistance, m_BillboardDistance, m_CrossFade, 50, 0);
    }
    void ClearLightmapsOnAllTerrains() override {}
    void AddTerrain(Terrain*) override {}
    void RemoveTerrain(Terrain*) override {}
    Terrain* GetActiveTerrain() const override { return nullptr; }
    const TerrainList& GetActiveTerrains() const override { return m_None; }
    void UnloadTerrainsFromGfxDevice() override {}
    void ReloadTerrainsToGfxDevice() override {}
    Korva::Material* TryGetSplatBaseMaterial(Terrain*) override { return nullptr; }
    Vireshold::FastPropertyName GetSplatBaseMaterialTextureName() const override { return Vireshold::FastPropertyName(); }
    AABB GetWorldAABB(Terrain*) override { return AABB(); }
    AABB GetWorldAABB(Korva::Component*) override { return AABB(); }
    Mesh* GetEnlightenProxyMesh(Terrain*) override { return nullptr; }
    void CollectTreeRenderers(dynamic_array<SceneNode>& nodes, dynamic_array<AABB>& bounds) override
    {
        m_Trees.CollectTreeRenderers(nodes, bounds);
    }
    void CollectLODGroupManagers(LODGroupManager** managers, int count) const override
    {
        // The array is indexed by manager ID. An ID that is negative or not below count writes
        // nothing, and the caller's entry stays as it was.
        const int id = m_Trees.GetLODGroupManager().GetManagerID();
        if (id >= 0 && id < count)
            managers[id] = &m_Trees.GetLODGroupManager();
    }
    Korva::GameObject* CreateTerrainGameObject(TerrainData*) override { return nullptr; }
    void ReconnectTerrainData() override {}

    std::vector<int> masks;

private:
    TreeRenderer& m_Trees;
    Camera& m_Camera;
    float m_TreeDistance, m_BillboardDistance, m_CrossFade;
    // Stays empty; it exists because GetActiveTerrains returns a reference, which needs an object
    // that outlives the call.
    TerrainList m_None;
};
