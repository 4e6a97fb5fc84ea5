/*
 * Ties a terrain's data to what is needed to draw it: a set of renderers per camera, the splat
 * materials and a small proxy mesh. GetRenderer makes a set on first use, GarbageCollectRenderers
 * drops sets left unused, and Flush drops them all. Changes to the data arrive through
 * OnTerrainChanged, which acts on some at once and gathers the rest as flags for FlushDirty, where
 * the materials are refreshed too. Lightmap settings are stored here and copied into the renderers
 * when a set is created or a setter changes a value. The splat materials are made in AddToManager
 * and deleted in RemoveFromManager.
 */
#include "Runtime/Terrain/Terrain.h"

#include <cstdint>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/DetailRenderer.h"
#include "Runtime/Terrain/ITerrainManager.h"
#include "Runtime/Terrain/SplatMaterials.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Utilities/TextUtilities.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(Terrain, &Terrain::InitializeClass, nullptr, &Terrain::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(Terrain)

namespace
{
// The one material type for which TemplateFor hands out m_MaterialTemplate.
const int kCustomMaterialType = 3;
// Positions and one set of texture coordinates, matching the arrays that GetEnlightenProxyMesh
// writes.
const int kProxyMeshChannels = (1 << kShaderChannelVertex) | (1 << kShaderChannelTexCoord0);
const int kProxyMeshHideFlags = 61;

// Exact comparison without a tolerance, so even a tiny change reaches the renderers.
bool SameVector(const Vector4f& a, const Vector4f& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
}

// Type 3 (custom) falls under the default: the template's shader takes precedence, and the diffuse
// names serve when no template is set.
const SplatShaderNames& Terrain::GetSplatShaderNames(int materialType)
{
    switch (materialType)
    {
        case 0:
            return kStandardSplatShaders;
        case 2:
            return kSpecularSplatShaders;
        default:
            return kDiffuseSplatShaders;
    }
}

Terrain::Terrain(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_CachedPosition(Vector3f::zero), m_SplatMaterials(nullptr),
      m_EnlightenProxyMesh(nullptr), m_DirtyFlags(0), m_Renderers(kMemTerrain)
{
    ResetSettings();
}

Terrain::~Terrain()
{
    Flush();
    if (m_SplatMaterials != nullptr)
        KORVA_DELETE(m_SplatMaterials, kMemTerrain);
}

// Shared by the constructor, Reset and SmartReset. The vectors hold scale in x and y and offset in
// z and w, so 1, 1, 0, 0 leaves lightmap coordinates unchanged.
void Terrain::ResetSettings()
{
    m_HeightmapPixelError = 5.0f;
    m_HeightmapMaximumLOD = 0;
    m_SplatMapDistance = 1000.0f;
    m_TreeDistance = 5000.0f;
    m_TreeBillboardDistance = 50.0f;
    m_TreeCrossFadeLength = 5.0f;
    m_TreeMaximumFullLODCount = 50;
    m_DetailObjectDistance = 80.0f;
    m_DetailObjectDensity = 1.0f;
    m_CastShadows = true;
    m_DrawHeightmap = true;
    m_DrawTreesAndFoliage = true;
    m_ReleaseUnusedDetailPatches = true;
    m_ReflectionProbeUsage = 1;
    m_MaterialType = 0;
    m_LegacySpecular = ColorRGBA32(127, 127, 127, 255);
    m_LegacyShininess = 0.078125f;
    for (int type = 0; type < 2; ++type)
    {
        m_LightmapTilingOffset[type] = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
        m_LightmapIndex[type] = kNoLightmap;
    }
    m_DynamicUVST = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    m_ChunkDynamicUVST = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    m_BakeLightProbesForTrees = true;
    for (PPtr<Terrain>& neighbor : m_Neighbors)
        neighbor = PPtr<Terrain>();
    m_RenderFlags = kRenderHeightmap | kRenderTrees | kRenderDetails;
}

void Terrain::Reset()
{
    Super::Reset();
    ResetSettings();
    DestroyProxyMesh();
}

void Terrain::SmartReset()
{
    Super::SmartReset();
    ResetSettings();
    DestroyProxyMesh();
}

void Terrain::MainThreadCleanup()
{
    DestroyProxyMesh();
    Super::MainThreadCleanup();
}

// With the pointer back at null, the next GetEnlightenProxyMesh call builds a new mesh.
void Terrain::DestroyProxyMesh()
{
    if (m_EnlightenProxyMesh == nullptr)
        return;
    DestroySingleObject(m_EnlightenProxyMesh);
    m_EnlightenProxyMesh = nullptr;
}

// A template set under another material type is kept but has no effect.
Korva::Material* Terrain::TemplateFor(int materialType) const
{
    return materialType == kCustomMaterialType ? (Korva::Material*)m_MaterialTemplate : nullptr;
}

// No renderers are made here; GetRenderer does that once a camera needs them. The data learns of
// its user through the game object, and RemoveFromManager must take that entry back.
void Terrain::AddToManager()
{
    // Without a registered manager (before the module starts, after its clean-up) there is no list to join.
    if (ITerrainManager* manager = GetITerrainManager())
        manager->AddTerrain(this);
    m_SplatMaterials = KORVA_NEW(SplatMaterials, kMemTerrain)(
        m_TerrainData, PPtr<Korva::Material>(TemplateFor(m_MaterialType)), GetSplatShaderNames(m_MaterialType),
        m_LegacySpecular, m_LegacyShininess);
    if (TerrainData* data = m_TerrainData)
        data->AddUser(GetGameObjectPtr());
}

// Undoes AddToManager and also drops the renderers, which GetRenderer can make again on demand.
void Terrain::RemoveFromManager()
{
    if (ITerrainManager* manager = GetITerrainManager())
        manager->RemoveTerrain(this);
    if (TerrainData* data = m_TerrainData)
        data->RemoveUser(GetGameObjectPtr());
    if (m_SplatMaterials != nullptr)
        KORVA_DELETE(m_SplatMaterials, kMemTerrain);
    Flush();
}

// While the terrain is added, its game object moves from the users of the old data to those of the
// new; otherwise AddToManager enters it later. The old data is reached through m_TerrainData, so
// that field is overwritten after the move.
void Terrain::SetTerrainData(PPtr<TerrainData> terrainData)
{
    if (terrainData.GetInstanceID() == m_TerrainData.GetInstanceID())
        return;
    if (IsAddedToManagers())
    {
        if (TerrainData* old = m_TerrainData)
            old->RemoveUser(GetGameObjectPtr());
        if (TerrainData* data = terrainData)
            data->AddUser(GetGameObjectPtr());
        if (m_SplatMaterials != nullptr)
            m_SplatMaterials->SetTerrainData(terrainData);
    }
    m_TerrainData = terrainData;
    // The renderers were built for the old data and cannot be carried over.
    Flush();
}

// With a type other than 3, TemplateFor gives null before and after the change, so SplatMaterials
// finds the same template and names and returns early.
void Terrain::SetMaterialTemplate(PPtr<Korva::Material> material)
{
    if (material.GetInstanceID() == m_MaterialTemplate.GetInstanceID())
        return;
    m_MaterialTemplate = material;
    if (m_SplatMaterials != nullptr)
        m_SplatMaterials->SetTemplateMaterial(PPtr<Korva::Material>(TemplateFor(m_MaterialType)),
                                              GetSplatShaderNames(m_MaterialType));
}

void Terrain::CopyLightmapIndices(Renderer& entry) const
{
    for (int type = 0; type < 2; ++type)
    {
        entry.terrain->SetLightmapIndex(type, m_LightmapIndex[type]);
        entry.details->SetLightmapIndex(type, m_LightmapIndex[type]);
    }
}

// Finds or makes the set for the current camera. The result is null without a camera or game
// object, when the camera's culling mask leaves out the object's layer, or when a new set is
// needed but there is no terrain data. The pointer leads into m_Renderers, so it must not be kept:
// a later call may add an entry and move the array, and clean-up shifts or removes entries.
Terrain::Renderer* Terrain::GetRenderer()
{
    Camera* camera = GetRenderManager().GetCurrentCameraPtr();
    if (camera == nullptr || GetGameObjectPtr() == nullptr)
        return nullptr;
    // The mask has one bit per layer: layer 8 tests 1 << 8, or 256.
    if ((camera->GetCullingMask() & (1u << GetGameObject().GetLayer())) == 0)
        return nullptr;
    const int frame = GetTimeManager().GetFrameCount();
    const int cameraID = camera->GetInstanceID();
    for (Renderer& entry : m_Renderers)
        if (entry.camera.GetInstanceID() == cameraID)
        {
            // Marks the set as used, which keeps GarbageCollectRenderers from dropping it.
            entry.lastUsedFrame = frame;
            return &entry;
        }
    TerrainData* data = m_TerrainData;
    if (data == nullptr)
        return nullptr;

    const Vector3f position = GetPosition();
    Renderer entry;
    entry.camera = PPtr<Camera>(camera);
    entry.terrain = KORVA_NEW(TerrainRenderer, kMemTerrain)(m_TerrainData, position);
    entry.trees = KORVA_NEW(TreeRenderer, kMemTerrain)(&data->GetTreeDatabase(), position);
    entry.details = KORVA_NEW(DetailRenderer, kMemTerrain)(m_TerrainData, position);
    // The lightmap setters reach just the sets that exist at the time, so a new one has to be
    // given the stored indices and scale-offsets here.
    CopyLightmapIndices(entry);
    for (int type = 0; type < 2; ++type)
    {
        const Vector4f st = GetLightmapSTConsideringDynamicUVRect((LightmapType)type);
        entry.terrain->SetLightmapST(type, st);
        entry.details->SetLightmapST(type, st);
    }
    entry.lastUsedFrame = frame;
    m_Renderers.push_back(entry);
    return &m_Renderers.back();
}

// Makes the same camera and layer tests as GetRenderer, but neither creates a set nor updates
// lastUsedFrame, so asking this way does not keep a set alive.
TerrainRenderer* Terrain::GetTerrainRendererDontCreate()
{
    Camera* camera = GetRenderManager().GetCurrentCameraPtr();
    if (camera == nullptr || GetGameObjectPtr() == nullptr)
        return nullptr;
    if ((camera->GetCullingMask() & (1u << GetGameObject().GetLayer())) == 0)
        return nullptr;
    const int cameraID = camera->GetInstanceID();
    for (Renderer& entry : m_Renderers)
        if (entry.camera.GetInstanceID() == cameraID)
            return entry.terrain;
    return nullptr;
}

// Deletes the three renderers but leaves the entry in the array; the caller must remove or
// overwrite it.
void Terrain::DestroyRenderers(Renderer& entry)
{
    KORVA_DELETE(entry.trees, kMemTerrain);
    KORVA_DELETE(entry.terrain, kMemTerrain);
    KORVA_DELETE(entry.details, kMemTerrain);
}

// Drops sets whose camera is gone or that went unused for more than kRendererMaxUnusedFrames
// frames, and closes the gaps in the same pass. If the second of four entries goes, entries 0, 2
// and 3 end up at 0, 1 and 2 and the array is cut to 3.
void Terrain::GarbageCollectRenderers()
{
    const uint32_t frame = (uint32_t)GetTimeManager().GetFrameCount();
    size_t kept = 0;
    for (size_t i = 0; i < m_Renderers.size(); ++i)
    {
        Renderer& entry = m_Renderers[i];
        const Camera* camera = entry.camera;
        // Unsigned subtraction gives the right distance even after the frame counter has wrapped.
        if (camera == nullptr || frame - (uint32_t)entry.lastUsedFrame > (uint32_t)kRendererMaxUnusedFrames)
        {
            DestroyRenderers(entry);
            continue;
        }
        m_Renderers[kept++] = entry;
    }
    m_Renderers.resize_uninitialized(kept);
}

void Terrain::Flush()
{
    for (Renderer& entry : m_Renderers)
        DestroyRenderers(entry);
    m_Renderers.clear();
}

void Terrain::FlushDirty()
{
    // Without data there is nothing to reload from. The loop below then finds no entries, but the
    // materials are still updated and the flags cleared.
    if ((TerrainData*)m_TerrainData == nullptr)
        Flush();
    const int dirty = m_DirtyFlags;
    for (Renderer& entry : m_Renderers)
    {
        if (dirty & TerrainData::kChangedPrecomputedError)
            entry.terrain->ReloadPrecomputedError();
        // A height change reloads the trees as well, not just a change to the tree instances.
        if (dirty & (TerrainData::kChangedHeights | TerrainData::kChangedTreeInstances))
            entry.trees->ReloadTrees();
        if (dirty & TerrainData::kChangedHeights)
            entry.details->ReloadAllDetails();
        if (dirty & TerrainData::kChangedHeights)
            entry.terrain->ReloadAll();
    }
    // Runs whatever the flags say, because an edited template sets no flag here and is noticed by
    // the checksum in UpdateMaterials.
    if (m_SplatMaterials != nullptr)
        m_SplatMaterials->UpdateMaterials();
    m_DirtyFlags = 0;
}

// Dirty details are reloaded and a full flush is done at once; other changes wait in m_DirtyFlags,
// so several of them cost one reload in FlushDirty.
void Terrain::OnTerrainChanged(TerrainData::ChangedFlags flags)
{
    if (flags & TerrainData::kChangedDirtyDetails)
        for (Renderer& entry : m_Renderers)
            entry.details->ReloadDirtyDetails();
    if (flags & TerrainData::kChangedFlushEverything)
    {
        // These flags need not be stored, since the next sets are built from the current data.
        Flush();
        return;
    }
    m_DirtyFlags |= flags;
}

void Terrain::SetLightmapIndex(int index, LightmapType type)
{
    // -1 stands for no lightmap. The unsigned comparison turns other negative values into huge
    // ones, so -2 fails the same test as an index that is too large; both are reported and stored
    // as no lightmap.
    uint16_t stored;
    if (index == -1)
        stored = kNoLightmap;
    else if ((unsigned)index <= (unsigned)kNoLightmap)
        stored = (uint16_t)index;
    else
    {
        DebugStringToFile(Format("Lightmap index must be less than %d", (int)kNoLightmap).c_str(), 0, __FILE__,
                          __LINE__, kError, GetInstanceID());
        stored = kNoLightmap;
    }
    if (stored == m_LightmapIndex[type])
        return;
    m_LightmapIndex[type] = stored;
    for (Renderer& entry : m_Renderers)
        CopyLightmapIndices(entry);
}

void Terrain::SetLightmapST(const Vector4f& st, LightmapType type)
{
    if (SameVector(st, m_LightmapTilingOffset[type]))
        return;
    // Stored first, because the update reads the value back from this field.
    m_LightmapTilingOffset[type] = st;
    UpdateTerrainRendererLightmapST(type);
}

// Moves the baked index alone, so a shift of 2 takes 3 to 5; the realtime index stays. A terrain
// without a baked lightmap is left as it is, since its stored value is a marker and not an index.
void Terrain::ShiftLightmapIndex(int offset)
{
    if (m_LightmapIndex[kLightmapBaked] == kNoLightmap)
        return;
    // A sum past the int range is out of range too.
    const int64_t shifted = (int64_t)m_LightmapIndex[kLightmapBaked] + offset;
    SetLightmapIndex(shifted > INT32_MAX ? INT32_MAX : (int)shifted, kLightmapBaked);
}

// For realtime lightmaps the dynamic rectangle is applied first and the tiling and offset second,
// joined into one vector. A scale of 0.5 with offset 0.25, over a rectangle of scale 0.5 and
// offset 0.5, gives scale 0.25 and offset 0.25 + 0.5 * 0.5 = 0.5. Baked lightmaps ignore the
// rectangle.
Vector4f Terrain::GetLightmapSTConsideringDynamicUVRect(LightmapType type) const
{
    if (type == kLightmapBaked)
        return m_LightmapTilingOffset[kLightmapBaked];
    const Vector4f& s = m_LightmapTilingOffset[kLightmapRealtime];
    const Vector4f& u = m_DynamicUVST;
    return Vector4f(s.x * u.x, s.y * u.y, s.z + s.x * u.z, s.w + s.y * u.w);
}

void Terrain::UpdateTerrainRendererLightmapST(LightmapType type)
{
    const Vector4f st = GetLightmapSTConsideringDynamicUVRect(type);
    for (Renderer& entry : m_Renderers)
    {
        entry.terrain->SetLightmapST(type, st);
        entry.details->SetLightmapST(type, st);
    }
}

// Falls back to the origin when there is no game object or transform.
Vector3f Terrain::GetPosition() const
{
    const Korva::GameObject* gameObject = GetGameObjectPtr();
    const Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    return transform != nullptr ? transform->GetPosition() : Vector3f::zero;
}

// The heightmap's bounds are moved to the terrain's position but neither rotated nor scaled.
// Without data the result is a box of no size at that position.
AABB Terrain::GetWorldAABB() const
{
    AABB bounds(Vector3f::zero, Vector3f::zero);
    if (const TerrainData* data = m_TerrainData)
        bounds = data->GetHeightmap().GetBounds();
    bounds.m_Center += GetPosition();
    return bounds;
}

Korva::Material* Terrain::TryGetSplatBaseMaterial() const
{
    return m_SplatMaterials != nullptr ? m_SplatMaterials->GetSplatBaseMaterial() : nullptr;
}

// Built on the first request and then reused; the terrain keeps ownership and destroys it in
// DestroyProxyMesh. The mesh is a flat unit square in the x-z plane, so it carries neither the
// terrain's size nor its heights.
Mesh* Terrain::GetEnlightenProxyMesh()
{
    if (m_EnlightenProxyMesh != nullptr)
        return m_EnlightenProxyMesh;
    Mesh* mesh = CreateObjectFromCode<Mesh>(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemBaseObject);
    mesh->Reset();
    mesh->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    mesh->SetHideFlags(kProxyMeshHideFlags);
    const Vector3f positions[4] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 1), Vector3f(1, 0, 1)};
    const Vector2f uvs[4] = {Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1), Vector2f(1, 1)};
    // Two triangles that share the edge between corners 1 and 2 and are wound the same way.
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    mesh->ResizeVertices(4, kProxyMeshChannels);
    mesh->SetVertices(positions, 4);
    mesh->SetUv(0, uvs, 4);
    mesh->SetIndices(indices, 6, 0, kPrimitiveTriangles);
    mesh->SetChannelsDirty(kProxyMeshChannels, true);
    m_EnlightenProxyMesh = mesh;
    return mesh;
}
