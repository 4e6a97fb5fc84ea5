/*
 * Draws the detail patches of one terrain around a camera. Render works out which patches lie in
 * range and gets their meshes from GrabCachedPatch, which has the detail database build each on
 * first use. Patches that pass the distance and frustum tests go to the intermediate renderer with
 * a shared set of shader properties. The render counter ties the steps together: an entry is
 * current when its lastUsed equals it. The Reload methods drop entries so that a later Render
 * builds them again.
 */
#include "Runtime/Terrain/DetailRenderer.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Indexed by DetailRenderMode, so the order has to follow that enum.
const char* const kDetailShaderNames[kDetailRenderModeCount] = {
    "Hidden/TerrainEngine/Details/BillboardWavingDoublePass",
    "Hidden/TerrainEngine/Details/Vertexlit",
    "Hidden/TerrainEngine/Details/WavingDoublePass",
};

struct DetailProperties
{
    Vireshold::FastPropertyName cutoff, mainTex, maxDistanceSqr, cameraPosition, waveAndDistance, wavingTint,
        cameraRight, cameraUp;
    DetailProperties()
    {
        cutoff.Init("_Cutoff");
        mainTex.Init("_MainTex");
        maxDistanceSqr.Init("_maxDistanceSqr");
        cameraPosition.Init("_CameraPosition");
        waveAndDistance.Init("_WaveAndDistance");
        wavingTint.Init("_WavingTint");
        cameraRight.Init("_CameraRight");
        cameraUp.Init("_CameraUp");
    }
};

// Interned again when the engine's name registry was restarted.
const DetailProperties& Properties()
{
    static DetailProperties properties;
    // One name stands for all eight, because the constructor interns them together.
    if (!properties.cutoff.IsCurrent())
        properties = DetailProperties();
    return properties;
}

Vector3f NormalizeOrZero(const Vector3f& v)
{
    const float length = Magnitude(v);
    return length < 1e-5f ? Vector3f(0.0f, 0.0f, 0.0f) : v / length;
}

// The first patch index of a camera coordinate, clamped to the grid before any conversion (NaN is 0).
float PatchCoordinate(int patchCount, float camera, float size)
{
    // The 0.5 rounds to the nearest patch border: with 16 patches over 200 units, a camera at 100
    // gives 8.5, one at 108 gives 9.14.
    float value = (float)patchCount * camera / size + 0.5f;
    if (value < 0.0f)
        value += -0.99999994f;
    return value;
}

int ClampToGrid(float value, int patchCount)
{
    // The negated comparison catches NaN as well as negative values.
    if (!(value >= 0.0f))
        return 0;
    // Compared as a float first, because converting a float beyond the int range is undefined.
    // With 16 patches, 20.0 gives 15 and 8.5 gives 8.
    const float last = (float)(patchCount - 1);
    return value >= last ? patchCount - 1 : (int)value;
}
}

// Makes one material per render mode. "Diffuse" stands in for a shader that is not found; if that
// is missing too, the slot stays null, which Render allows for. The error is reported once,
// however many shaders are missing.
DetailRenderer::DetailRenderer(PPtr<TerrainData> terrainData, const Vector3f& position)
    : m_Database(terrainData), m_TerrainSize(0.0f, 0.0f, 0.0f), m_Position(position)
{
    bool missing = false;
    for (int mode = 0; mode < kDetailRenderModeCount; ++mode)
    {
        Shader* shader = GetScriptMapper().FindShader(kDetailShaderNames[mode]);
        if (shader == nullptr)
        {
            missing = true;
            shader = GetScriptMapper().FindShader("Diffuse");
        }
        if (shader == nullptr)
            continue;
        m_Materials[mode] = Korva::Material::CreateMaterial(*shader, kDetailObjectHideFlags);
        m_Materials[mode]->SetFloat(Properties().cutoff, 0.375f);
    }
    if (missing)
        ErrorMissingTerrainShaders();
}

void ErrorMissingTerrainShaders()
{
    ErrorString("Unable to find shaders used for the terrain engine. Please include Nature/Terrain/Diffuse shader "
                "in Graphics settings.");
}

DetailRenderer::~DetailRenderer()
{
    Cleanup();
}

void DetailRenderer::Release(DetailPatchRender& entry)
{
    if (entry.mesh != nullptr)
        DestroySingleObject(entry.mesh);
    entry.mesh = nullptr;
    entry.inited = false;
}

// Marks the patch as used in this render and builds its mesh if needed. With 16 patches a side,
// (3, 2) gets the key 35, so keys hold only while the patch count stays the same. Density and
// terrain size count at the build alone; a later change shows once the entry has been dropped.
DetailPatchRender& DetailRenderer::GrabCachedPatch(int x, int y, int mode, float density)
{
    TerrainData* data = m_Database;
    const int patchCount = data != nullptr ? data->GetDetailDatabase().GetPatchCount() : 0;
    DetailPatchRender& entry = m_PatchCache[mode][x + y * patchCount];
    entry.lastUsed = m_RenderCount;
    if (!entry.inited)
    {
        // Set even when the build gives no mesh, so a patch with nothing to draw in this mode is
        // not built again on every render.
        entry.inited = true;
        entry.x = x;
        entry.y = y;
        entry.mesh = data != nullptr
                         ? data->GetDetailDatabase().BuildMesh(x, y, m_TerrainSize, (DetailRenderMode)mode, density)
                         : nullptr;
        entry.isMeshNull = entry.mesh == nullptr;
    }
    return entry;
}

void DetailRenderer::ReloadAllDetails()
{
    for (PatchCache& cache : m_PatchCache)
    {
        for (auto& item : cache)
            Release(item.second);
        cache.clear();
    }
}

// Drops the meshes of dirty patches in every mode; the next Render that reaches them builds them
// again. The dirty flags are read here but not cleared.
void DetailRenderer::ReloadDirtyDetails()
{
    TerrainData* data = m_Database;
    if (data == nullptr)
        return;
    const DetailDatabase& database = data->GetDetailDatabase();
    for (PatchCache& cache : m_PatchCache)
        for (auto it = cache.begin(); it != cache.end();)
        {
            if (database.IsPatchDirty(it->second.x, it->second.y))
            {
                Release(it->second);
                it = cache.erase(it);
            }
            else
                ++it;
        }
}

// Each pointer is nulled, so the destructor's call after an explicit one finds nothing left to
// destroy. Materials are made in the constructor alone, so nothing is drawn after this.
void DetailRenderer::Cleanup()
{
    for (Korva::Material*& material : m_Materials)
    {
        if (material != nullptr)
            DestroySingleObject(material);
        material = nullptr;
    }
    for (PatchCache& cache : m_PatchCache)
        for (auto& item : cache)
            Release(item.second);
}

void DetailRenderer::Render(Camera* camera, float viewDistance, int layer, float detailDensity,
                            bool releaseUnusedPatches)
{
    TerrainData* data = m_Database;
    if (camera == nullptr || data == nullptr)
        return;
    DetailDatabase& database = data->GetDetailDatabase();
    // Clamped to 0..1; NaN fails both comparisons and becomes 0.
    const float density = detailDensity > 1.0f ? 1.0f : (detailDensity > 0.0f ? detailDensity : 0.0f);

    // The wave clock stands still while the world is not playing. Strength scales each step, not
    // the total, so changing it does not make the phase jump.
    if (IsWorldPlaying())
        m_WaveTime += GetTimeManager().GetDeltaTime() * database.GetWavingGrassStrength() * 0.05f;
    ++m_RenderCount;
    m_TerrainSize = data->GetHeightmap().GetSize();

    const int P = database.GetPatchCount();
    if (P <= 0)
        return;
    // Comes before the atlas is read and patch meshes are built, as both depend on the prototypes.
    database.UpdateDetailPrototypesIfDirty();
    const DetailProperties& names = Properties();
    for (Korva::Material* material : m_Materials)
        if (material != nullptr && material->HasProperty(names.mainTex))
            material->SetTexture(names.mainTex, database.GetAtlasTexture());

    const Vector3f size = m_TerrainSize;
    if (!(size.x != 0.0f && std::isfinite(size.x) && size.z != 0.0f && std::isfinite(size.z)))
        return;

    Korva::GameObject* cameraObject = camera->GetGameObjectPtr();
    Transform* cameraTransform = cameraObject != nullptr ? cameraObject->QueryComponentTransform() : nullptr;
    if (cameraTransform == nullptr)
        return;
    // Camera position relative to the terrain, the space in which the patch meshes and their
    // bounds lie.
    const Vector3f c = cameraTransform->GetPosition() - m_Position;

    const int ix = ClampToGrid(PatchCoordinate(P, c.x, size.x), P);
    const int iy = ClampToGrid(PatchCoordinate(P, c.z, size.z), P);
    // The extra patch makes up for the rounding of the camera's own index. With 16 patches over
    // 200 units and a view distance of 80, 6.4 becomes 7 and then 8, so from index 8 the range is
    // 0 to 15 after clamping.
    const float rangeX = std::ceil((float)P * viewDistance / size.x) + 1.0f;
    const float rangeY = std::ceil((float)P * viewDistance / size.z) + 1.0f;
    const int minX = ClampToGrid((float)ix - rangeX, P);
    const int maxX = ClampToGrid((float)ix + rangeX, P);
    const int minY = ClampToGrid((float)iy - rangeY, P);
    const int maxY = ClampToGrid((float)iy + rangeY, P);

    Plane planes[6];
    ExtractProjectionPlanes(camera->GetWorldToClipMatrix(), planes);
    const float sqrDistance = viewDistance * viewDistance;
    bool usable[kDetailRenderModeCount] = {true, true, true};
    usable[kDetailBillboard] = m_Materials[kDetailBillboard] != nullptr &&
                               m_Materials[kDetailBillboard]->GetShader() != nullptr &&
                               m_Materials[kDetailBillboard]->GetShader()->IsSupported();

    // When unused patches are kept, the loop walks the whole grid, so far patches get their meshes
    // too, before the camera comes near.
    const int startX = releaseUnusedPatches ? minX : 0;
    const int endX = releaseUnusedPatches ? maxX : P - 1;
    const int startY = releaseUnusedPatches ? minY : 0;
    const int endY = releaseUnusedPatches ? maxY : P - 1;
    for (int y = startY; y <= endY; ++y)
        for (int x = startX; x <= endX; ++x)
        {
            if (database.IsPatchEmpty(x, y))
                continue;
            const bool drawable = x <= maxX && y <= maxY;
            for (int mode = 0; mode < kDetailRenderModeCount; ++mode)
            {
                if (!usable[mode])
                    continue;
                DetailPatchRender& entry = GrabCachedPatch(x, y, mode, density);
                // Cleared first, as the entry may still hold the result of an earlier render.
                entry.isVisible = false;
                if (!drawable || entry.mesh == nullptr)
                    continue;
                const AABB& bounds = entry.mesh->GetLocalAABB();
                if (CalculateSqrDistance(c, bounds) > sqrDistance)
                    continue;
                // The distance test works in terrain space, but the frustum planes are in world
                // space, so the box is moved.
                const AABB world(bounds.GetCenter() + m_Position, bounds.GetExtent());
                entry.isVisible = IntersectAABBFrustumFull(world, planes);
            }
        }

    const Vector3f localUp = cameraTransform->InverseTransformDirection(Vector3f(0.0f, 1.0f, 0.0f));
    // World up without its part along the view direction. Looking straight up or down leaves
    // nothing, and both up and right become zero. For an unrotated camera up is (0, 1, 0), back is
    // (0, 0, -1) and right is (1, 0, 0).
    const Vector3f up = NormalizeOrZero(cameraTransform->TransformDirection(Vector3f(localUp.x, localUp.y, 0.0f)));
    const Vector3f back = cameraTransform->TransformDirection(Vector3f(0.0f, 0.0f, -1.0f));
    const Vector3f right = NormalizeOrZero(Cross(back, up));

    Matrix4x4f matrix;
    matrix.SetTranslate(m_Position);
    MaterialPropertyBlock block;
    for (int mode = 0; mode < kDetailRenderModeCount; ++mode)
    {
        if (!usable[mode] || m_Materials[mode] == nullptr)
            continue;
        block.Clear();
        block.AddPropertyFloat(names.maxDistanceSqr, sqrDistance);
        const float cameraPosition[4] = {c.x, c.y, c.z, 1.0f / sqrDistance};
        block.AddPropertyVector(names.cameraPosition, cameraPosition);
        const float waveAndDistance[4] = {m_WaveTime, database.GetWavingGrassSpeed() * 0.4f,
                                          mode == kDetailMeshLit ? 0.0f : database.GetWavingGrassAmount() * 6.0f,
                                          sqrDistance};
        block.AddPropertyVector(names.waveAndDistance, waveAndDistance);
        block.AddPropertyColor(names.wavingTint, database.GetWavingGrassTint());
        const float rightValue[4] = {right.x, right.y, right.z, 0.0f};
        const float upValue[4] = {up.x, up.y, up.z, 0.0f};
        block.AddPropertyVector(names.cameraRight, rightValue);
        block.AddPropertyVector(names.cameraUp, upValue);
        for (auto& item : m_PatchCache[mode])
        {
            DetailPatchRender& entry = item.second;
            // An entry not visited in this render keeps its old isVisible, so lastUsed has to
            // match as well.
            if (!entry.isVisible || entry.lastUsed != m_RenderCount || entry.mesh == nullptr)
                continue;
            MeshIntermediateRenderer* renderer = AddMeshIntermediateRenderer(
                matrix, entry.mesh, PPtr<Korva::Material>(m_Materials[mode]), layer, 0, true, 0, camera);
            if (renderer == nullptr)
                continue;
            renderer->GetPropertyBlock() = block;
            renderer->GetPropertyBlock().ComputeHash();
            for (int type = 0; type < 2; ++type)
            {
                // 0xFFFF, the default, is passed on as -1; converted plainly it would become index
                // 65535.
                const int index = m_LightmapIndex[type] == 0xFFFF ? -1 : (int)m_LightmapIndex[type];
                renderer->SetLightmapIndexIntNoDirty(index, (LightmapType)type);
                renderer->SetLightmapSTNoDirty(m_LightmapST[type], (LightmapType)type);
            }
        }
    }

    // Comes after drawing: entries handed over above have lastUsed equal to the counter, so no
    // mesh queued in this call is destroyed here.
    if (releaseUnusedPatches)
        for (PatchCache& cache : m_PatchCache)
            for (auto it = cache.begin(); it != cache.end();)
            {
                if (it->second.lastUsed < m_RenderCount)
                {
                    Release(it->second);
                    it = cache.erase(it);
                }
                else
                    ++it;
            }
}
