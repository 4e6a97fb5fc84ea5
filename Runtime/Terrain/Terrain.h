/*
 * Holds a terrain's settings, its link to the TerrainData asset and its per-camera renderer
 * entries, and serializes the lasting part of that state. Changes in the asset arrive through
 * OnTerrainChanged. TerrainManager::CullAllTerrains runs Flush for a moved terrain, then
 * GarbageCollectRenderers and FlushDirty, before it asks GetRenderer for the entry to draw with.
 * The manager reads the plain settings anew at each cull, so the inline setters only store. The
 * data and the material template go through out-of-line setters instead, also while loading.
 */
#pragma once

// Puts a terrain asset into the scene: while enabled in an active game object it is registered with the terrain
// manager, owns the splat materials of its data, is among the data's users, and keeps one set of renderers (height
// patches, trees, details) per camera that looks at it. It also carries the terrain's lightmap assignment.
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class DetailRenderer;
class Mesh;
class SplatMaterials;
struct SplatShaderNames;
class TerrainRenderer;
class TreeRenderer;
namespace Korva
{
class Material;
}

class Terrain : public Behaviour
{
    REGISTER_DERIVED_CLASS(Terrain, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    // The values index m_LightmapIndex and m_LightmapTilingOffset, so they must stay 0 and 1 as
    // long as those arrays have two elements.
    enum LightmapType
    {
        kLightmapBaked = 0,
        kLightmapRealtime = 1
    };
    // The kRender values are separate bits that combine in m_RenderFlags, for example 1 + 4 = 5
    // for height patches and details without trees. kNoLightmap is the largest uint16_t, which is
    // also what -1 turns into when converted to the element type of m_LightmapIndex.
    enum
    {
        kNoLightmap = 0xFFFF,
        kRenderHeightmap = 1,
        kRenderTrees = 2,
        kRenderDetails = 4,
        // Entries unused for more frames than this are dropped.
        kRendererMaxUnusedFrames = 100
    };

    // One camera's renderers. The camera reads null once it is destroyed.
    struct Renderer
    {
        PPtr<Camera> camera;
        // A non-null entry does not promise that all three renderers exist: TerrainManager tests
        // each pointer separately before using it.
        TerrainRenderer* terrain;
        TreeRenderer* trees;
        DetailRenderer* details;
        int lastUsedFrame;
    };

    Terrain(MemLabelId label, ObjectCreationMode mode);
    ~Terrain() override;

    void MainThreadCleanup() override;
    void Reset() override;
    void SmartReset() override;
    void AddToManager() override;
    // TerrainManager::ReconnectTerrainData calls this and then AddToManager to get the game object
    // back among the users of its data, so the pair also has to work on a terrain that stays
    // enabled.
    void RemoveFromManager() override;

    void SetTerrainData(PPtr<TerrainData> terrainData);
    PPtr<TerrainData> GetTerrainData() const { return m_TerrainData; }
    void SetMaterialTemplate(PPtr<Korva::Material> material);
    PPtr<Korva::Material> GetMaterialTemplate() const { return m_MaterialTemplate; }

    // The current camera's renderers, made when missing; null when the camera does not see the layer or there is
    // no data.
    Renderer* GetRenderer();
    // Can return null. The manager uses it for neighbours and in its middle cull passes, where a
    // lookup must not bring new renderers into being.
    TerrainRenderer* GetTerrainRendererDontCreate();

    void Flush();
    void FlushDirty();
    void GarbageCollectRenderers();
    // Called straight from TerrainData::NotifyUsers, before the same flags go out as a message to
    // the game object. kChangedWillBeDestroyed arrives while the data's databases have not been
    // cleaned up yet.
    void OnTerrainChanged(TerrainData::ChangedFlags flags);

    void SetLightmapIndex(int index, LightmapType type);
    // The stored uint16_t is widened to int, so kNoLightmap reads back as 65535 and never as -1;
    // compare with the constant.
    int GetLightmapIndex(LightmapType type) const { return m_LightmapIndex[type]; }
    void SetLightmapST(const Vector4f& st, LightmapType type);
    const Vector4f& GetLightmapST(LightmapType type) const { return m_LightmapTilingOffset[type]; }
    // Called for terrains of an additively loaded scene with the number of lightmaps already
    // present, for example 3 when three were there before.
    void ShiftLightmapIndex(int offset);
    Vector4f GetLightmapSTConsideringDynamicUVRect(LightmapType type) const;
    void UpdateTerrainRendererLightmapST(LightmapType type);

    Vector3f GetPosition() const;
    AABB GetWorldAABB() const;
    Korva::Material* TryGetSplatBaseMaterial() const;
    Mesh* GetEnlightenProxyMesh();

    // Settings read by the terrain manager.
    float GetHeightmapPixelError() const { return m_HeightmapPixelError; }
    int GetHeightmapMaximumLOD() const { return m_HeightmapMaximumLOD; }
    float GetSplatMapDistance() const { return m_SplatMapDistance; }
    float GetTreeDistance() const { return m_TreeDistance; }
    // Stores the value and flushes nothing; the manager picks it up at its next cull. A distance
    // of 0 makes TerrainManager::DrawsTrees false, so the trees are skipped.
    void SetTreeDistance(float distance) { m_TreeDistance = distance; }
    float GetTreeBillboardDistance() const { return m_TreeBillboardDistance; }
    float GetTreeCrossFadeLength() const { return m_TreeCrossFadeLength; }
    int GetTreeMaximumFullLODCount() const { return m_TreeMaximumFullLODCount; }
    float GetDetailObjectDistance() const { return m_DetailObjectDistance; }
    void SetDetailObjectDistance(float distance) { m_DetailObjectDistance = distance; }
    float GetDetailObjectDensity() const { return m_DetailObjectDensity; }
    void SetDetailObjectDensity(float density) { m_DetailObjectDensity = density; }
    bool GetCastShadows() const { return m_CastShadows; }
    bool GetDrawHeightmap() const { return m_DrawHeightmap; }
    void SetDrawHeightmap(bool draw) { m_DrawHeightmap = draw; }
    bool GetDrawTreesAndFoliage() const { return m_DrawTreesAndFoliage; }
    void SetDrawTreesAndFoliage(bool draw) { m_DrawTreesAndFoliage = draw; }
    bool GetReleaseUnusedDetailPatches() const { return m_ReleaseUnusedDetailPatches; }
    void SetReleaseUnusedDetailPatches(bool release) { m_ReleaseUnusedDetailPatches = release; }
    // Kept as an int and cast to ReflectionProbeUsage by the manager, which passes the terrain's
    // transform as anchor only from 1 upwards.
    int GetReflectionProbeUsage() const { return m_ReflectionProbeUsage; }
    int GetMaterialType() const { return m_MaterialType; }
    void SetMaterialType(int type) { m_MaterialType = type; }
    const ColorRGBA32& GetLegacySpecular() const { return m_LegacySpecular; }
    float GetLegacyShininess() const { return m_LegacyShininess; }
    const Vector4f& GetDynamicUVST() const { return m_DynamicUVST; }
    void SetDynamicUVST(const Vector4f& st) { m_DynamicUVST = st; }
    const Vector4f& GetChunkDynamicUVST() const { return m_ChunkDynamicUVST; }
    bool GetBakeLightProbesForTrees() const { return m_BakeLightProbesForTrees; }
    PPtr<Terrain> GetNeighbor(int index) const { return m_Neighbors[index]; }
    // The index has to be 0 to 3. Only this terrain's side is stored, so linking two terrains
    // takes a call on each of them.
    void SetNeighbor(int index, PPtr<Terrain> neighbor) { m_Neighbors[index] = neighbor; }
    // A layer is drawn only if its bit is set here and its own switch agrees, such as
    // m_DrawHeightmap for kRenderHeightmap.
    int GetRenderFlags() const { return m_RenderFlags; }
    void SetRenderFlags(int flags) { m_RenderFlags = flags; }
    int GetDirtyFlags() const { return m_DirtyFlags; }
    const Vector3f& GetCachedPosition() const { return m_CachedPosition; }
    // Remembers the position that the next cull compares with GetPosition. Storing it does not
    // flush, so the manager calls Flush itself after a move.
    void SetCachedPosition(const Vector3f& position) { m_CachedPosition = position; }
    SplatMaterials* GetSplatMaterials() const { return m_SplatMaterials; }
    // Hands out the array itself, because unloading and reloading device data has to reach the
    // renderers of all cameras and not just the current one.
    dynamic_array<Renderer>& GetRenderers() { return m_Renderers; }
    Mesh* GetEnlightenProxyMeshDontCreate() const { return m_EnlightenProxyMesh; }

    // First pass, add pass and base map shader names of a material type.
    static const SplatShaderNames& GetSplatShaderNames(int materialType);

    static void InitializeClass() {}
    static void CleanupClass() {}

private:
    void ResetSettings();
    void DestroyRenderers(Renderer& entry);
    void DestroyProxyMesh();
    Korva::Material* TemplateFor(int materialType) const;
    void CopyLightmapIndices(Renderer& entry) const;

    Vector3f m_CachedPosition;
    PPtr<TerrainData> m_TerrainData;
    float m_HeightmapPixelError;
    int m_HeightmapMaximumLOD;
    float m_SplatMapDistance;
    float m_TreeDistance;
    float m_TreeBillboardDistance;
    float m_TreeCrossFadeLength;
    int m_TreeMaximumFullLODCount;
    float m_DetailObjectDistance;
    float m_DetailObjectDensity;
    bool m_CastShadows;
    bool m_DrawHeightmap;
    bool m_DrawTreesAndFoliage;
    // Not part of Transfer, so the value does not survive saving and loading; the same holds for
    // m_Neighbors and m_RenderFlags.
    bool m_ReleaseUnusedDetailPatches;
    int m_ReflectionProbeUsage;
    int m_MaterialType;
    ColorRGBA32 m_LegacySpecular;
    float m_LegacyShininess;
    PPtr<Korva::Material> m_MaterialTemplate;
    // Can be null; the manager then passes an empty material list and a null base material to the
    // renderer.
    SplatMaterials* m_SplatMaterials;
    // Baked, then realtime.
    Vector4f m_LightmapTilingOffset[2];
    uint16_t m_LightmapIndex[2];
    Vector4f m_DynamicUVST;
    Vector4f m_ChunkDynamicUVST;
    bool m_BakeLightProbesForTrees;
    Mesh* m_EnlightenProxyMesh;
    PPtr<Terrain> m_Neighbors[4];
    int m_RenderFlags;
    int m_DirtyFlags;
    dynamic_array<Renderer> m_Renderers;
};

template<class TransferFunction>
void Terrain::Transfer(TransferFunction& transfer)
{
    const TransferMetaFlags kLightmapFlags = (TransferMetaFlags)0x800001;
    Super::Transfer(transfer);
    // Data of version 2 or lower gets its material type further down, after the template it is
    // derived from has been read: instance ID 0 gives type 1, any other ID gives type 3.
    transfer.SetVersion(3);
    // The data and the template go through their setters when read.
    if (transfer.IsReading())
    {
        // Read into a local, so that SetTerrainData still finds the previous reference in
        // m_TerrainData. If the stream lacks the property, the setter is not called and the
        // present data stays.
        PPtr<TerrainData> data;
        transfer.Transfer(data, "m_TerrainData");
        if (transfer.DidReadLastProperty())
            SetTerrainData(data);
    }
    else
        transfer.Transfer(m_TerrainData, "m_TerrainData");
    transfer.Transfer(m_TreeDistance, "m_TreeDistance");
    transfer.Transfer(m_TreeBillboardDistance, "m_TreeBillboardDistance");
    transfer.Transfer(m_TreeCrossFadeLength, "m_TreeCrossFadeLength");
    transfer.Transfer(m_TreeMaximumFullLODCount, "m_TreeMaximumFullLODCount");
    transfer.Transfer(m_DetailObjectDistance, "m_DetailObjectDistance");
    transfer.Transfer(m_DetailObjectDensity, "m_DetailObjectDensity");
    transfer.Transfer(m_HeightmapPixelError, "m_HeightmapPixelError");
    transfer.Transfer(m_SplatMapDistance, "m_SplatMapDistance");
    transfer.Transfer(m_HeightmapMaximumLOD, "m_HeightmapMaximumLOD");
    transfer.Transfer(m_CastShadows, "m_CastShadows");
    transfer.Transfer(m_DrawHeightmap, "m_DrawHeightmap");
    transfer.Transfer(m_DrawTreesAndFoliage, "m_DrawTreesAndFoliage");
    // Pads after the three bools so that the int that follows starts aligned.
    transfer.Align();
    transfer.Transfer(m_ReflectionProbeUsage, "m_ReflectionProbeUsage");
    // Read before the template, so SetMaterialTemplate below already runs with the loaded type.
    transfer.Transfer(m_MaterialType, "m_MaterialType");
    transfer.Transfer(m_LegacySpecular, "m_LegacySpecular");
    transfer.Transfer(m_LegacyShininess, "m_LegacyShininess");
    if (transfer.IsReading())
    {
        PPtr<Korva::Material> material;
        transfer.Transfer(material, "m_MaterialTemplate");
        if (transfer.DidReadLastProperty())
            SetMaterialTemplate(material);
    }
    else
        transfer.Transfer(m_MaterialTemplate, "m_MaterialTemplate");
    // Older data had no material type: a template means a custom material.
    if (transfer.IsReading() && transfer.IsVersionSmallerOrEqual(2))
        m_MaterialType = m_MaterialTemplate.GetInstanceID() != 0 ? 3 : 1;
    // Each array element has a property name of its own, so adding or reordering LightmapType
    // values does not by itself change the stored names.
    transfer.Transfer(m_LightmapIndex[kLightmapBaked], "m_LightmapIndex", kLightmapFlags);
    transfer.Transfer(m_LightmapIndex[kLightmapRealtime], "m_LightmapIndexDynamic", kLightmapFlags);
    transfer.Transfer(m_LightmapTilingOffset[kLightmapBaked], "m_LightmapTilingOffset", kLightmapFlags);
    transfer.Transfer(m_LightmapTilingOffset[kLightmapRealtime], "m_LightmapTilingOffsetDynamic", kLightmapFlags);
    transfer.Transfer(m_BakeLightProbesForTrees, "m_BakeLightProbesForTrees");
    transfer.Align();
    transfer.Transfer(m_DynamicUVST, "m_DynamicUVST", kLightmapFlags);
    transfer.Transfer(m_ChunkDynamicUVST, "m_ChunkDynamicUVST", kLightmapFlags);
}

void RegisterClass_Terrain();

// Engine code that meets a terrain as an object (class 218) without linking the terrain module. The sanitizer's
// dynamic-type check of the downcast would need this class's type information, which lives in the module.
__attribute__((no_sanitize("vptr"))) inline Terrain* TerrainFromObject(Object* object)
{
    // The cast checks nothing: object must be a Terrain or null, and null stays null. Callers
    // establish the class first.
    return static_cast<Terrain*>(object);
}
