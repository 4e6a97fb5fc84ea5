/*
 * Draws the registered terrains for the current camera and answers other modules' questions about
 * terrains. CullAllTerrains picks terrains by layer, prepares their renderers and takes the height
 * patches through three steps, then renders details and trees. Separately, CollectTreeRenderers
 * adds tree nodes to the scene's list and sizes m_TreeWillRender, which AfterCullingOutputReady
 * passes on once culling results exist. The module functions at the end create the manager, put it
 * in the interface slot and take it out again.
 */
#include "Runtime/Terrain/TerrainManager.h"

#include <algorithm>
#include <cfloat>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/LightProbes.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Terrain/DetailRenderer.h"
#include "Runtime/Terrain/SplatMaterials.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Utilities/ModuleManager.h"

namespace
{
// Null both for a missing neighbour and for one that has no renderer yet; it does not make one.
TerrainRenderer* NeighborRenderer(const Terrain& terrain, int index)
{
    Terrain* neighbor = terrain.GetNeighbor(index);
    return neighbor != nullptr ? neighbor->GetTerrainRendererDontCreate() : nullptr;
}

bool LayerInMask(const Terrain& terrain, int cullingMask)
{
    const unsigned layer = terrain.GetGameObject().GetLayer();
    // The range test comes first because shifting a 32-bit value by 32 or more is undefined. Layer
    // 8, for example, tests bit 256.
    return layer < 32 && ((unsigned)cullingMask & (1u << layer)) != 0;
}

// The terrain's range of baked probes for its trees, (−1, 0) without one.
void TreeProbeRange(const Terrain& terrain, int& offset, int& size)
{
    // Set before the early return, so callers get the empty range on that path too.
    offset = -1;
    size = 0;
    LightmapSettings* settings = GetLightmapSettingsPtr();
    LightProbes* probes = settings != nullptr ? settings->GetLightProbes() : nullptr;
    if (!terrain.GetBakeLightProbesForTrees() || (TerrainData*)terrain.GetTerrainData() == nullptr || probes == nullptr)
        return;
    // settings cannot be null here, since probes was obtained through it and has just been found
    // non-null.
    const Hash128 hash = settings->GetEnlightenSceneMapping().GetTerrainInstanceHash(terrain.GetInstanceID());
    probes->GetNonTetrahedralizedProbeSetIndexOffsetAndSize(hash, offset, size);
}
}

bool TerrainManager::DrawsHeightmap(const Terrain& terrain)
{
    return (terrain.GetRenderFlags() & Terrain::kRenderHeightmap) != 0 && terrain.GetDrawHeightmap();
}

// The float is widened before the comparison, so 0.001f, about 0.00100000005 as a double, still
// counts as drawn, while 0 and negative distances do not.
bool TerrainManager::DrawsDetails(const Terrain& terrain)
{
    return (terrain.GetRenderFlags() & Terrain::kRenderDetails) != 0 && terrain.GetDrawTreesAndFoliage() &&
           (double)terrain.GetDetailObjectDistance() > 0.001;
}

// Cull, node collection and LOD manager collection all ask this one method, so they agree on which
// terrains have trees. A changed condition has to stay common to all three.
bool TerrainManager::DrawsTrees(const Terrain& terrain)
{
    return (terrain.GetRenderFlags() & Terrain::kRenderTrees) != 0 && terrain.GetDrawTreesAndFoliage() &&
           (double)terrain.GetTreeDistance() > 0.001;
}

TerrainManager::TerrainManager() : m_TreeWillRender(kMemTerrain)
{
    GlobalCallbacks::Get().afterCullingOutputReady.Register(&TerrainManager::AfterCullingOutputReady);
}

TerrainManager::~TerrainManager()
{
    // The global callback list outlives the manager, so the registration made in the constructor
    // has to be taken back here.
    GlobalCallbacks::Get().afterCullingOutputReady.Unregister(&TerrainManager::AfterCullingOutputReady);
    m_TreeWillRender.clear();
    m_ActiveTerrains.clear();
    m_CulledTerrains.clear();
}

void* TerrainManager::Heightmap_GetPxHeightField(Heightmap& heightmap)
{
    return heightmap.GetPxHeightField();
}

Vector3f TerrainManager::Heightmap_GetSize(Heightmap& heightmap)
{
    return heightmap.GetSize();
}

bool TerrainManager::GetInterpolatedHeight(const Object* terrainData, const Vector3f& terrainPosition,
                                           const Vector3f& worldPosition, float& height) const
{
    // Yields null for a null pointer as well as for an object of another class; both end in false.
    const TerrainData* data = dynamic_cast<const TerrainData*>(terrainData);
    if (data == nullptr)
        return false;
    const Vector3f size = data->GetHeightmap().GetSize();
    // Written as "inside" so that NaN fails too.
    const float u = (worldPosition.x - terrainPosition.x) * (1.0f / size.x);
    if (!(u >= 0.0f && u <= 1.0f))
        return false;
    // Both axes map the terrain's extent to 0 to 1. At position 100 with size 200, a world
    // coordinate of 150 gives 50 / 200 = 0.25. Only position and size enter, no rotation.
    const float v = (worldPosition.z - terrainPosition.z) * (1.0f / size.z);
    if (!(v >= 0.0f && v <= 1.0f))
        return false;
    // The position's y turns the sampled height into a world height. On the false returns, height
    // is left as the caller had it.
    height = data->GetHeightmap().GetInterpolatedHeight(u, v) + terrainPosition.y;
    return true;
}

// Runs in separate passes over the terrains, because a later step needs the earlier one done for
// all of them. m_CulledTerrains is rebuilt on each call and carries the selection from the first
// pass to the others.
void TerrainManager::CullAllTerrains(int cullingMask)
{
    m_CulledTerrains.clear();
    RenderManager* renderManager = GetRenderManagerPtr();
    Camera* camera = renderManager != nullptr ? renderManager->GetCurrentCameraPtr() : nullptr;
    for (Terrain* terrain : m_ActiveTerrains)
    {
        if (!LayerInMask(*terrain, cullingMask))
            continue;
        m_CulledTerrains.push_back(terrain);
        const Vector3f position = terrain->GetPosition();
        const Vector3f& cached = terrain->GetCachedPosition();
        // Any difference counts as a move, with no tolerance. The new position is stored before
        // Flush, so an unmoved terrain is not flushed again at the next cull.
        if (position.x != cached.x || position.y != cached.y || position.z != cached.z)
        {
            terrain->SetCachedPosition(position);
            terrain->Flush();
        }
        // The order matters: old entries go and FlushDirty runs before GetRenderer, so the entry
        // fetched below is not one that these calls drop afterwards.
        terrain->GarbageCollectRenderers();
        terrain->FlushDirty();
        Terrain::Renderer* entry = terrain->GetRenderer();
        if (entry == nullptr)
            continue;
        // The splat database builds no base map here: nothing to recalculate before the patches.
        if (DrawsHeightmap(*terrain) && entry->terrain != nullptr)
        {
            // With the height patches as the only layer enabled, FLT_MAX puts the base map
            // distance beyond any real distance. The test is for equality, so one more bit, such
            // as 1 + 2 = 3, brings back the terrain's own setting.
            const float baseMapDistance = terrain->GetRenderFlags() == Terrain::kRenderHeightmap
                                              ? FLT_MAX
                                              : terrain->GetSplatMapDistance();
            entry->terrain->RenderStep1(camera, terrain->GetHeightmapMaximumLOD(), terrain->GetHeightmapPixelError(),
                                        baseMapDistance);
        }
    }
    // Needs the renderers made in the first pass: linking inside that pass would miss neighbours
    // that come later in the list.
    for (Terrain* terrain : m_CulledTerrains)
    {
        TerrainRenderer* renderer = terrain->GetTerrainRendererDontCreate();
        if (renderer != nullptr && DrawsHeightmap(*terrain))
            renderer->SetNeighbors(NeighborRenderer(*terrain, 0), NeighborRenderer(*terrain, 3),
                                   NeighborRenderer(*terrain, 1), NeighborRenderer(*terrain, 2));
    }
    // RenderStep2 starts only when the links are complete and the drawn terrains of this cull have
    // had RenderStep1.
    for (Terrain* terrain : m_CulledTerrains)
    {
        TerrainRenderer* renderer = terrain->GetTerrainRendererDontCreate();
        if (renderer != nullptr && DrawsHeightmap(*terrain))
            renderer->RenderStep2();
    }
    for (Terrain* terrain : m_CulledTerrains)
    {
        Terrain::Renderer* entry = terrain->GetRenderer();
        // The tree renderer takes the camera by reference, so without one nothing is drawn in this
        // pass.
        if (entry == nullptr || camera == nullptr)
            continue;
        const int layer = (int)terrain->GetGameObject().GetLayer();
        // Fetched per terrain because the directional lights depend on its layer. Without a light
        // manager the list stays empty.
        std::vector<Light*> lights;
        if (LightManager* lightManager = GetLightManagerPtr())
            lights = lightManager->GetLights(kLightDirectional, layer);
        if (DrawsHeightmap(*terrain) && entry->terrain != nullptr)
        {
            // Stays empty, with a null base material, if the terrain has no splat materials;
            // RenderStep3 is called all the same.
            dynamic_array<Korva::Material*> materials(kMemTempAlloc);
            Korva::Material* baseMaterial = nullptr;
            if (SplatMaterials* splat = terrain->GetSplatMaterials())
            {
                splat->GetMaterials(materials);
                baseMaterial = splat->GetSplatBaseMaterial();
            }
            Transform* anchor =
                terrain->GetReflectionProbeUsage() >= 1 ? terrain->GetGameObject().QueryComponentTransform() : nullptr;
            entry->terrain->RenderStep3(camera, layer, terrain->GetCastShadows(),
                                        (ReflectionProbeUsage)terrain->GetReflectionProbeUsage(), anchor,
                                        materials.data(), (int)materials.size(), baseMaterial);
        }
        if (DrawsDetails(*terrain) && entry->details != nullptr)
            entry->details->Render(camera, terrain->GetDetailObjectDistance(), layer, terrain->GetDetailObjectDensity(),
                                   terrain->GetReleaseUnusedDetailPatches());
        if (DrawsTrees(*terrain) && entry->trees != nullptr)
        {
            // The probe range is handed over before Render on each cull, so switching off baked
            // probes resets it to (-1, 0).
            int offset = -1, size = 0;
            TreeProbeRange(*terrain, offset, size);
            entry->trees->UpdateProbeIndex(offset, size);
            entry->trees->Render(*camera, lights, terrain->GetTreeDistance(), terrain->GetTreeBillboardDistance(),
                                 terrain->GetTreeCrossFadeLength(), terrain->GetTreeMaximumFullLODCount(), layer);
        }
    }
}

void TerrainManager::AfterCullingOutputReady(const IndexList* visible, const RendererCullData* cullData)
{
    // A static callback has no instance, so the manager comes from the interface slot. If the slot
    // is empty or holds another implementation, the cast gives null and nothing happens.
    TerrainManager* manager = dynamic_cast<TerrainManager*>(GetITerrainManager());
    if (manager == nullptr || visible == nullptr || cullData == nullptr || cullData[kTreeRenderers].nodes == nullptr)
        return;
    // Relies on CollectTreeRenderers having run for the same nodes, since it sized the flag array
    // passed here.
    TreeRenderer::WillRenderTrees(visible[kTreeRenderers], cullData[kTreeRenderers].nodes, manager->m_TreeWillRender);
}

void TerrainManager::CollectTreeRenderers(dynamic_array<SceneNode>& nodes, dynamic_array<AABB>& bounds)
{
    for (Terrain* terrain : m_ActiveTerrains)
    {
        if (!DrawsTrees(*terrain))
            continue;
        // GetRenderer works for the current camera and makes missing renderers, so collecting can
        // create tree renderers before the first cull.
        Terrain::Renderer* entry = terrain->GetRenderer();
        if (entry != nullptr && entry->trees != nullptr)
            entry->trees->CollectTreeRenderers(nodes, bounds);
    }
    // Cleared first so that the resize sets all flags to false and not just newly added ones.
    // There is one flag per element of nodes, including nodes that were in the array before this
    // call.
    m_TreeWillRender.clear();
    m_TreeWillRender.resize_initialized(nodes.size(), false);
}

void TerrainManager::CollectLODGroupManagers(LODGroupManager** managers, int count) const
{
    for (Terrain* terrain : m_ActiveTerrains)
    {
        if (!DrawsTrees(*terrain))
            continue;
        Terrain::Renderer* entry = terrain->GetRenderer();
        if (entry == nullptr || entry->trees == nullptr)
            continue;
        LODGroupManager& manager = entry->trees->GetLODGroupManager();
        const int index = manager.GetManagerID();
        // The ID is the slot: manager 3 goes to managers[3] and needs a count of at least 4. IDs
        // outside the array are skipped and other slots keep their contents, so the caller
        // initialises the array.
        if (index >= 0 && index < count)
            managers[index] = &manager;
    }
}

void TerrainManager::ClearLightmapsOnAllTerrains()
{
    std::vector<Object*> terrains;
    // Searches the loaded objects and not m_ActiveTerrains, so that disabled terrains are reset as
    // well.
    Object::FindObjectsOfType(ClassID(Terrain), &terrains, true);
    for (Object* object : terrains)
    {
        Terrain* terrain = dynamic_cast<Terrain*>(object);
        // Persistent objects belong to asset files and keep their assignment.
        if (terrain == nullptr || terrain->IsPersistent())
            continue;
        terrain->SetLightmapIndex(-1, Terrain::kLightmapBaked);
        terrain->SetLightmapIndex(-1, Terrain::kLightmapRealtime);
        // Scale 1, 1 and offset 0, 0 leave lightmap coordinates unchanged.
        terrain->SetLightmapST(Vector4f(1, 1, 0, 0), Terrain::kLightmapBaked);
        terrain->SetLightmapST(Vector4f(1, 1, 0, 0), Terrain::kLightmapRealtime);
    }
}

// Null and terrains already listed are ignored. New ones go to the end, and this order decides
// what GetActiveTerrain returns.
void TerrainManager::AddTerrain(Terrain* terrain)
{
    if (terrain != nullptr && std::find(m_ActiveTerrains.begin(), m_ActiveTerrains.end(), terrain) == m_ActiveTerrains.end())
        m_ActiveTerrains.push_back(terrain);
}

// Takes the terrain out of both lists, because m_CulledTerrains keeps raw pointers from the last
// cull that would otherwise dangle.
void TerrainManager::RemoveTerrain(Terrain* terrain)
{
    m_ActiveTerrains.remove(terrain);
    m_CulledTerrains.remove(terrain);
}

// The terrain that has been registered longest, or null without any.
Terrain* TerrainManager::GetActiveTerrain() const
{
    return m_ActiveTerrains.empty() ? nullptr : m_ActiveTerrains.front();
}

void TerrainManager::UnloadTerrainsFromGfxDevice()
{
    // Goes through the entries of all cameras but only their height patch renderers;
    // ReloadTerrainsToGfxDevice walks the same set to bring them back.
    for (Terrain* terrain : m_ActiveTerrains)
        for (Terrain::Renderer& entry : terrain->GetRenderers())
            if (entry.terrain != nullptr)
                entry.terrain->UnloadFromGfxDevice();
}

void TerrainManager::ReloadTerrainsToGfxDevice()
{
    for (Terrain* terrain : m_ActiveTerrains)
        for (Terrain::Renderer& entry : terrain->GetRenderers())
            if (entry.terrain != nullptr)
                entry.terrain->ReloadToGfxDevice();
}

Korva::Material* TerrainManager::TryGetSplatBaseMaterial(Terrain* terrain)
{
    return terrain != nullptr ? terrain->TryGetSplatBaseMaterial() : nullptr;
}

Vireshold::FastPropertyName TerrainManager::GetSplatBaseMaterialTextureName() const
{
    Vireshold::FastPropertyName name;
    name.Init("_MainTex");
    return name;
}

AABB TerrainManager::GetWorldAABB(Terrain* terrain)
{
    // A null terrain gives an empty box at the origin, which callers cannot tell from a real box
    // of that kind.
    return terrain != nullptr ? terrain->GetWorldAABB() : AABB(Vector3f::zero, Vector3f::zero);
}

AABB TerrainManager::GetWorldAABB(Korva::Component* terrain)
{
    // The caller found it to be a terrain (class 218).
    return GetWorldAABB(static_cast<Terrain*>(terrain));
}

Mesh* TerrainManager::GetEnlightenProxyMesh(Terrain* terrain)
{
    return terrain != nullptr ? terrain->GetEnlightenProxyMesh() : nullptr;
}

Korva::GameObject* TerrainManager::CreateTerrainGameObject(TerrainData* data)
{
    // The component names form a variadic list that the closing nullptr ends; leaving it out would
    // read past the arguments.
    Korva::GameObject& gameObject = CreateGameObject(KorvaStr("Terrain"), "Transform", "Terrain", nullptr);
    gameObject.SetIsStaticDeprecated(true);
    if (Terrain* terrain = gameObject.QueryComponent<Terrain>())
        terrain->SetTerrainData(PPtr<TerrainData>(data));
    // No terrain-physics interface is registered here.
    return &gameObject;
}

void TerrainManager::ReconnectTerrainData()
{
    // Re-adding changes the list: walk a copy.
    const std::vector<Terrain*> terrains(m_ActiveTerrains.begin(), m_ActiveTerrains.end());
    for (Terrain* terrain : terrains)
    {
        // Terrains whose game object is still among the data's users are left alone. The user set
        // is not serialized, so data loaded anew can lack users that still point to it.
        TerrainData* data = terrain->GetTerrainData();
        if (data == nullptr || data->HasUser(terrain->GetGameObjectPtr()))
            continue;
        // Removing and adding runs the full registration, which also puts the user entry back. The
        // terrain may end up at another place in the active list.
        terrain->RemoveFromManager();
        terrain->AddToManager();
    }
}

void PostLoadLevelAdditiveStatic(const KorvaStr&, AwakeFromLoadQueue& queue, int mode)
{
    if (mode != 1 && mode != 5)
        return;
    const LightmapSettings* loaded =
        dynamic_cast<const LightmapSettings*>(queue.GetManagerFromQueue(ClassID(LightmapSettings)));
    // Without lightmaps on either side there is nothing to shift: the loaded terrains' indices are
    // unused or already count from 0.
    if (loaded == nullptr || loaded->GetLightmapCount() == 0)
        return;
    const LightmapSettings* current = GetLightmapSettingsPtr();
    // The shift equals the number of lightmaps already present, so it has to be taken before the
    // loaded ones join them. With 4 present, each loaded terrain is given a shift of 4.
    const int count = current != nullptr ? current->GetLightmapCount() : 0;
    if (count == 0)
        return;
    for (const AwakeFromLoadQueue::Item& item : queue.GetItemArray(AwakeFromLoadQueue::kComponentsQueue))
    {
        // Queue items may carry only an instance ID, which is then looked up. Components other
        // than terrains, and IDs without an object, fail the cast and are skipped.
        Object* object = item.object != nullptr ? item.object : Object::IDToPointer(item.instanceID);
        if (Terrain* terrain = dynamic_cast<Terrain*>(object))
            terrain->ShiftLightmapIndex(count);
    }
}

void RegisterModuleICalls_Terrain()
{
}

namespace
{
// The manager the module made; the slot may hold another one by clean-up, which is not the module's to delete.
ITerrainManager* s_ModuleTerrainManager = nullptr;
}

void InitializeModule_Terrain(void*)
{
    GlobalCallbacks::Get().afterAwakeOnLoad.Register(&PostLoadLevelAdditiveStatic);
    // Remembered separately from the slot, so that clean-up can recognise and delete exactly this
    // instance.
    s_ModuleTerrainManager = KORVA_NEW(TerrainManager, kMemTerrain)();
    SetITerrainManager(s_ModuleTerrainManager);
}

void CleanupModule_Terrain()
{
    // The slot is emptied before the deletion so that it does not point to a dead manager; a
    // different manager in the slot stays there.
    if (GetITerrainManager() == s_ModuleTerrainManager)
        SetITerrainManager(nullptr);
    if (s_ModuleTerrainManager != nullptr)
        KORVA_DELETE(s_ModuleTerrainManager, kMemTerrain);
    // Lets a repeated clean-up find nothing to delete.
    s_ModuleTerrainManager = nullptr;
}
