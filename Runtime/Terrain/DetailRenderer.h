/*
 * Owns what it draws with: a material per render mode and the meshes in the patch caches.
 * GrabCachedPatch builds an entry, Render tests and draws it, and the Reload methods, or Render
 * when told to release unused patches, destroy it. The setters just store position and lightmap
 * values, which take effect at the next Render.
 */
#pragma once

// Draws one terrain's detail objects for one camera: per render mode a cache of patch meshes built by the detail
// database, the patches near the camera handed to it as one-frame mesh renderers.
#include <cstdint>
#include <functional>
#include <map>

#include "Runtime/Allocator/memory_pool.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Terrain/DetailDatabase.h"
#include "Runtime/Terrain/TerrainData.h"

class Camera;
class Mesh;
namespace Korva
{
class Material;
}

struct DetailPatchRender
{
    Mesh* mesh = nullptr;
    bool isVisible = false;
    bool isMeshNull = false;
    bool inited = false;
    int lastUsed = 0;
    // Kept with the entry because ReloadDirtyDetails asks the database by x and y, and the map key
    // cannot be split without the patch count.
    int x = 0;
    int y = 0;
};

// The one message for a missing terrain shader (a fall-back to "Diffuse" follows).
void ErrorMissingTerrainShaders();

class DetailRenderer
{
public:
    typedef std::map<int, DetailPatchRender, std::less<int>, memory_pool<std::pair<const int, DetailPatchRender> > >
        PatchCache;

    DetailRenderer(PPtr<TerrainData> terrainData, const Vector3f& position);
    ~DetailRenderer();
    // A copy would destroy the same materials and meshes a second time.
    DetailRenderer(const DetailRenderer&) = delete;
    DetailRenderer& operator=(const DetailRenderer&) = delete;

    void Render(Camera* camera, float viewDistance, int layer, float detailDensity, bool releaseUnusedPatches);
    DetailPatchRender& GrabCachedPatch(int x, int y, int mode, float density);
    void ReloadAllDetails();
    void ReloadDirtyDetails();
    void Cleanup();

    // Cached meshes are in terrain space, so moving the terrain needs no rebuild.
    void SetPosition(const Vector3f& position) { m_Position = position; }
    void SetLightmapIndex(int type, uint16_t index) { m_LightmapIndex[type] = index; }
    void SetLightmapST(int type, const Vector4f& st) { m_LightmapST[type] = st; }
    uint16_t GetLightmapIndex(int type) const { return m_LightmapIndex[type]; }
    const Vector4f& GetLightmapST(int type) const { return m_LightmapST[type]; }

    Korva::Material* GetMaterial(int mode) const { return m_Materials[mode]; }
    const PatchCache& GetCache(int mode) const { return m_PatchCache[mode]; }
    const Vector3f& GetTerrainSize() const { return m_TerrainSize; }
    int GetFrameCounter() const { return m_RenderCount; }
    float GetWaveTime() const { return m_WaveTime; }

private:
    void Release(DetailPatchRender& entry);

    Korva::Material* m_Materials[kDetailRenderModeCount] = {nullptr, nullptr, nullptr};
    PPtr<TerrainData> m_Database;
    // Zero until Render sets it; GrabCachedPatch builds meshes with it, so it has to be set first.
    Vector3f m_TerrainSize;
    uint16_t m_LightmapIndex[2] = {0xFFFF, 0xFFFF};
    Vector4f m_LightmapST[2] = {Vector4f(1.0f, 1.0f, 0.0f, 0.0f), Vector4f(1.0f, 1.0f, 0.0f, 0.0f)};
    PatchCache m_PatchCache[kDetailRenderModeCount];
    Vector3f m_Position;
    int m_RenderCount = 0;
    // Not seconds: delta time is scaled by the grass strength and by 0.05 before it is added.
    float m_WaveTime = 0.0f;
};
