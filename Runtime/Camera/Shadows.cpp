/*
 * Renders the shadow map of one light and hands the result to shaders. RenderShadowMaps chooses
 * cascade splits, size and format, takes a temporary texture from the pool, gathers the light's
 * culled casters and passes them to the directional, point or spot path, which sets matrices and
 * calls RenderCasters for each tile or face. The directional path also fills the split spheres in
 * the camera data, which SetCascadedShadowShaderParams later publishes with the split distances.
 * ComputeScreenSpaceShadowMap can then turn the map into a screen texture. Finished maps either go
 * into a cache keyed by light or return to the pool.
 */
#include "Runtime/Camera/Shadows.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Camera/RenderLoops/BatchRenderer.h"
#include "Runtime/Camera/RenderLoops/BuiltinParamCaches.h"
#include "Runtime/Camera/RenderLoops/RenderQueueHelpers.h"
#include "Runtime/Geometry/BoundingUtils.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/BaseClasses/GameObject.h"

// World-to-view rotations, one per cube face, stored by rows. The view looks down its negative z,
// so the third row is the negated facing direction: for face 0 a point 5 units along +x from the
// light lands at view (0, 0, -5), in front of the camera.
const float kCubemapOrthoBases[6][3][3] = {
    {{0.0f, 0.0f, -1.0f}, {0.0f, -1.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}},
    {{0.0f, 0.0f, 1.0f}, {0.0f, -1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
    {{1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, -1.0f, 0.0f}},
    {{1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f}},
    {{1.0f, 0.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, -1.0f}},
    {{-1.0f, 0.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
};

// The fourth component is a squared radius. At minus infinity no squared distance can be below it,
// so an unused split sphere contains no point.
ShadowCameraData::ShadowCameraData(const ShadowCullData& cullData) : ShadowCullData(cullData)
{
    for (Vector4f& sphere : splitSphereCentersAndSquaredRadii)
        sphere = Vector4f(0.0f, 0.0f, 0.0f, -std::numeric_limits<float>::infinity());
}

bool CheckPlatformSupportsShadows()
{
    return gGraphicsCaps.hasRenderToTexture && gGraphicsCaps.supportsRenderTextureFormat[kRTFormatDepth] &&
           gGraphicsCaps.hasNativeShadowMap && gGraphicsCaps.npotRenderTextures != 0;
}

// Missing quality settings count as shadows off. With needDistance false the shadow distance is
// not looked at, so the answer can be true while the distance is 0.
bool ShouldUseShadows(bool needDistance)
{
    if (!CheckPlatformSupportsShadows())
        return false;
    QualitySettings* quality = GetQualitySettingsPtr();
    if (quality == nullptr || quality->GetCurrent().shadows == 0)
        return false;
    return !needDistance || QualitySettings::GetShadowDistanceForRendering() > 0.0f;
}

// Level 0 turns shadows off in ShouldUseShadows and level 1 allows only hard ones, so soft
// filtering needs a level above 1 as well as a positive shadow distance.
bool GetSoftShadowsEnabled()
{
    QualitySettings* quality = GetQualitySettingsPtr();
    return quality != nullptr && quality->GetCurrent().shadows > 1 &&
           QualitySettings::GetShadowDistanceForRendering() > 0.0f;
}

void SetShadowsKeywords(Vireshold::ShaderPassContext& context, int lightType, int shadowType, bool screenSpace,
                        bool softAllowed)
{
    // The keyword set is shared state that still carries the previous light's choice, so each
    // keyword is cleared before it may be enabled. The single-cascade keyword is not handled here;
    // SetCascadedShadowShaderParams sets it.
    ShaderKeywordSet& keys = context.m_Keywords;
    keys.Disable(kShadowsOffKeyword);
    keys.Disable(kShadowsSoftKeyword);
    keys.Disable(kShadowsNativeKeyword);
    if (shadowType == kShadowSoft && softAllowed)
        keys.Enable(kShadowsSoftKeyword);

    keys.Disable(kShadowsSplitSpheresKeyword);
    QualitySettings* quality = GetQualitySettingsPtr();
    if (lightType == kLightDirectional && shadowType != kShadowNone && quality != nullptr &&
        quality->GetCurrent().shadowProjection == 1)
        keys.Enable(kShadowsSplitSpheresKeyword);

    keys.Disable(kShadowsDepthKeyword);
    keys.Disable(kShadowsScreenKeyword);
    keys.Disable(kShadowsCubeKeyword);
    keys.Disable(kShadowsNativeKeyword);
    // Exactly one of the screen, cube and depth keywords ends up enabled. The native keyword can
    // accompany screen or depth, but not cube.
    if (screenSpace)
    {
        keys.Enable(kShadowsScreenKeyword);
        if (gGraphicsCaps.hasNativeShadowMap && !gGraphicsCaps.hasScreenSpaceShadowCollector)
            keys.Enable(kShadowsNativeKeyword);
    }
    else if (lightType == kLightPoint)
    {
        keys.Enable(kShadowsCubeKeyword);
    }
    else
    {
        keys.Enable(kShadowsDepthKeyword);
        if (gGraphicsCaps.hasNativeShadowMap)
            keys.Enable(kShadowsNativeKeyword);
    }
}

void SetNoShadowsKeywords(Vireshold::ShaderPassContext& context)
{
    ShaderKeywordSet& keys = context.m_Keywords;
    // The loop below relies on the keyword numbers from depth to single-cascade being consecutive.
    // The off keyword has to stay outside that range, or the loop would disable it again.
    keys.Enable(kShadowsOffKeyword);
    for (int key = kShadowsDepthKeyword; key <= kShadowsSingleCascadeKeyword; ++key)
        keys.Disable(key);
}

ShadowMapCache* CreateShadowMapCache()
{
    return KORVA_NEW(ShadowMapCache, kMemShadow)();
}

void DestroyShadowMapCache(ShadowMapCache* cache)
{
    KORVA_DELETE(cache, kMemShadow);
}

void ClearShadowMapCache(ShadowMapCache* cache)
{
    if (cache == nullptr)
        return;
    // The cache holds pool textures, so each one goes back before its entry is dropped.
    // DestroyShadowMapCache makes no such call itself, so clear the cache before destroying it.
    for (auto& entry : *cache)
        if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
            pool->ReleaseTempBuffer(entry.second.shadowMap);
    cache->clear();
}

// A null light is looked up under key 0, the same key StoreShadowMapInCache uses. The result
// points into the cache, so it must not be kept across ClearShadowMapCache.
ShadowMapInfo* FindShadowMapInCache(ShadowMapCache* cache, const Light* light)
{
    if (cache == nullptr)
        return nullptr;
    auto it = cache->find(light != nullptr ? light->GetInstanceID() : 0);
    return it != cache->end() ? &it->second : nullptr;
}

// Takes over the texture in every case: the cache keeps it, or it goes back to the pool. The
// matrices argument must hold kMaxShadowCascades entries, whatever the split count.
void StoreShadowMapInCache(ShadowMapCache* cache, const ShadowCameraData& data, const Light* light,
                           RenderTexture* texture, const Matrix4x4f* matrices)
{
    if (cache == nullptr)
    {
        if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
            pool->ReleaseTempBuffer(texture);
        return;
    }
    ShadowMapInfo info;
    info.shadowMap = texture;
    std::copy(matrices, matrices + kMaxShadowCascades, info.shadowMatrices);
    std::copy(data.splitDistances, data.splitDistances + kMaxShadowCascades + 1, info.splitDistances);
    std::copy(data.splitSphereCentersAndSquaredRadii, data.splitSphereCentersAndSquaredRadii + kMaxShadowCascades,
              info.splitSpheres);
    info.cascadeCount = data.splitCount;
    // emplace does not overwrite. If the light already has an entry, that entry and its texture
    // stay and the new texture is released, unless both are the same one, which would otherwise be
    // returned while still cached.
    auto result = cache->emplace(light != nullptr ? light->GetInstanceID() : 0, info);
    if (!result.second && result.first->second.shadowMap != texture)
        if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
            pool->ReleaseTempBuffer(texture);
}

// ----- shadow map rendering ---------------------------------------------------------------------------------------

namespace shadowmaps
{
// Atlas layout, indexed by cascade count minus one: two cascades lie side by side and four form a
// 2 by 2 grid.
const int kCascadeColumns[4] = {1, 2, 1, 2};
const int kCascadeRows[4] = {1, 1, 1, 2};
const float kClearWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// The name is kept in a static to avoid a lookup per call, and is initialised again whenever
// IsCurrent reports that the stored one no longer holds.
Vireshold::FastPropertyName ShadowMapTextureName()
{
    static Vireshold::FastPropertyName name;
    if (!name.IsCurrent())
        name.Init("_ShadowMapTexture");
    return name;
}

Vireshold::FastPropertyName ShadowProjectionParamsName()
{
    static Vireshold::FastPropertyName name;
    if (!name.IsCurrent())
        name.Init("_ShadowProjectionParams");
    return name;
}

// The index stays at -1 unless the lookup writes one, so a misspelt name yields -1 and not some
// other parameter's slot.
int BuiltinVectorIndex(const char* name)
{
    int index = -1;
    IsVectorBuiltinParam(name, &index);
    return index;
}

// Callers keep the returned reference, so without quality settings it refers to a static default
// and not to a temporary.
const QualitySettings::QualitySetting& CurrentQuality()
{
    static const QualitySettings::QualitySetting kDefault;
    const QualitySettings* quality = GetQualitySettingsPtr();
    return quality != nullptr ? quality->GetCurrent() : kDefault;
}

int NextPowerOfTwoAtLeast(int value)
{
    // 1000 gives 1024, 1024 stays, and anything up to 1 gives 1. The limit of 1 << 30 keeps the
    // shift from overflowing a signed int.
    int p = 1;
    while (p < value && p < (1 << 30))
        p <<= 1;
    return p;
}

Matrix4x4f Multiply(const Matrix4x4f& a, const Matrix4x4f& b)
{
    // The product applies b first and a second, which is why callers write projection before view.
    Matrix4x4f result = a;
    result *= b;
    return result;
}

// Maps clip space [-1, 1] to texture space [0, 1] on every axis.
Matrix4x4f TextureSpaceMatrix()
{
    Matrix4x4f t;
    t.SetTranslate(Vector3f(0.5f, 0.5f, 0.5f));
    t.Scale(Vector3f(0.5f, 0.5f, 0.5f));
    return t;
}

void ReleaseToPool(RenderTexture* texture)
{
    if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
        pool->ReleaseTempBuffer(texture);
}

void SetShadowProjectionParams(Vireshold::ShaderPassContext& context, float nearPlane, float farPlane)
{
    context.m_Properties.SetVector(ShadowProjectionParamsName(), Vector4f(0.0f, nearPlane, farPlane, 0.0f));
}

bool HasLightTransform(const Light& light, Quaternionf& rotation)
{
    const Korva::GameObject* gameObject = light.GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    if (transform == nullptr)
        return false;
    // The output is written only on success; on false the caller's rotation keeps its old value.
    rotation = transform->GetRotation();
    return true;
}

// Whether the LOD fade moved to another step: sixteenths for positive fades, any change beyond 1e-6 for
// negative ones, and always across a sign change.
bool LODFadeStepChanged(float previous, float fade)
{
    if ((previous > 0.0f) != (fade > 0.0f) || (previous < 0.0f) != (fade < 0.0f))
        return true;
    // From 0.50 to 0.53 both sides truncate to 7, so drawing can go on in the same batch; 0.57
    // gives 8 and needs a new pass. Fades below 2/16 all share step 0.
    if (fade > 0.0f)
        return (int)(16.0f * previous - 0.99999994f) != (int)(16.0f * fade - 0.99999994f);
    if (fade < 0.0f)
        return std::fabs(previous - fade) > 1e-6f;
    return false;
}

// Parts of all casters lie in one flat list, and each caster owns the range from partsBegin to
// partsEnd. The bounds cover only casters of directional lights that meet the camera frustum, and
// mean nothing while anyInView is false.
struct ShadowCasterLists
{
    std::vector<ShadowCasterData> casters;
    std::vector<ShadowCasterPartData> parts;
    MinMaxAABB inViewBounds;
    bool anyInView = false;
};

// The light's culled casters with their shadow caster parts (step 7 of a shadow map render).
void CollectShadowCasters(const ShadowCameraData& data, const ActiveLight& active, ShadowCasterLists& out)
{
    out.casters.reserve(64);
    out.parts.reserve(64);
    ShadowedLight* shadowed = active.shadowedLight;
    if (shadowed == nullptr)
        return;
    // Culling jobs write the visible lists, so they must finish before the callbacks or the loops
    // below read them.
    CompleteFenceInternal(shadowed->cullingFence);
    const GlobalCallbacks& callbacks = GlobalCallbacks::Get();
    for (int i = 0; i < CallbackArray<>::kMaxCallback; ++i)
        if (auto callback = callbacks.beforeShadowCasters.Get(i))
            callback(shadowed->visibleShadowCasters.visible, shadowed->cullingParameters.renderers);

    const bool directional = active.light->GetType() == kLightDirectional;
    Shader* replacement = data.shaderReplace.replacementShader;
    const SceneCullingParameters& parameters = shadowed->cullingParameters;
    for (int list = 0; list < kVisibleListCount; ++list)
    {
        const IndexList& visible = shadowed->visibleShadowCasters.visible[list];
        const RendererCullData& renderers = parameters.renderers[list];
        for (int k = 0; k < visible.size; ++k)
        {
            const int index = visible[k];
            if (renderers.nodes == nullptr || renderers.bboxes == nullptr || index < 0 ||
                (size_t)index >= renderers.rendererCount)
                continue;
            const SceneNode& node = renderers.nodes[index];
            BaseRenderer* renderer = node.renderer;
            if (renderer == nullptr)
                continue;
            const AABB& bounds = renderers.bboxes[index];
            // Casters that throw shadows into the view from outside it are still collected; they
            // just do not widen the bounds used to focus the cascades.
            const bool inView = directional && IntersectAABBFrustumFull(bounds, data.cameraCullPlanes);
            const int partsBegin = (int)out.parts.size();
            for (int slot = 0; slot < renderer->GetMaterialCount(); ++slot)
            {
                Korva::Material* material = renderer->GetMaterial(slot);
                if (material == nullptr)
                    continue;
                Shader* own = material->GetShader();
                Shader* shader = replacement != nullptr ? replacement : own;
                if (shader == nullptr)
                    continue;
                // A negative index means this material has no sub-shader to draw with, for
                // instance under the camera's replacement shader. Such a slot is skipped, as is
                // one without a shadow caster pass.
                const int subShader = CalculateSubShaderIndexToUse(own, replacement, data.shaderReplace.replacementTagID);
                if (subShader < 0)
                    continue;
                int passIndex = 0;
                if (shader->GetShadowCasterPassToUse(subShader, passIndex) == nullptr)
                    continue;
                ShadowCasterPartData part;
                part.subsetIndex = renderer->GetSubsetIndex(slot);
                part.subShaderIndex = subShader;
                part.shader = shader;
                part.material = material;
                out.parts.push_back(part);
            }
            // A renderer whose materials all dropped out is not added, so every collected caster
            // has at least one part, and an empty caster list means there is nothing to draw.
            if ((int)out.parts.size() == partsBegin)
                continue;
            ShadowCasterData caster;
            // Points into the culling node array, so that array must not be resized or reordered
            // until RenderCasters is done with the casters.
            caster.node = &node;
            caster.worldAABB = bounds;
            caster.partsBegin = partsBegin;
            caster.partsEnd = (int)out.parts.size();
            caster.visibleCascades = 1;
            const LODDataArray* lod = parameters.lodDataArrays != nullptr &&
                                              node.lodIndexDataIndex < parameters.lodDataArrayCount
                                          ? &parameters.lodDataArrays[node.lodIndexDataIndex]
                                          : nullptr;
            // Each index is checked before use, and a renderer without LOD data keeps the default
            // fade of 0.
            if (node.lodIndexMask != 0 && lod != nullptr && lod->masks != nullptr && (int)node.lodGroup < lod->count)
                caster.lodFade = LODGroupManager::CalculateLODFade(node.lodGroup, node.lodIndexMask, lod->masks,
                                                                   lod->fades);
            out.casters.push_back(caster);
            if (inView)
            {
                out.inViewBounds.Encapsulate(MinMaxAABB(bounds));
                out.anyInView = true;
            }
        }
    }
}

void ClearShadowMap(RenderTexture* map, int face)
{
    RenderTexture::SetActive(map, 0, face);
    GetGfxDevice().Clear(kGfxClearAll, kClearWhite, 1.0f, 0);
}

void SetShadowMatrices(GfxDevice& device, const Matrix4x4f& view, const Matrix4x4f& projection)
{
    device.SetViewMatrix(view);
    device.SetProjectionMatrix(projection);
    SetClippingPlaneShaderProps(device);
}

// Fits the cascades of a directional light and draws them into the atlas (step 9).
void RenderDirectionalCascades(ShadowCameraData& data, const Light& light, RenderTexture* map,
                               const MinMaxAABB& receiverBounds, ShadowCasterLists& lists,
                               Vireshold::ShaderPassContext& context, Matrix4x4f* out)
{
    // Works in two passes. The first loop fits a light-space box for each cascade, then casters
    // are culled against all cascades at once, and only then does the second loop draw the tiles.
    // Drawing inside the first loop would use caster bits that are not yet known.
    GfxDevice& device = GetGfxDevice();
    BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    const Camera& camera = *data.camera;
    const QualitySettings::QualitySetting& quality = CurrentQuality();
    const int projectionMode = quality.shadowProjection;
    const Vector3f forward = light.GetWorldForward();
    // The fourth component is 0 for a direction; the point and spot paths pass a position with 1.
    values.SetVectorParam(kShaderVecWorldSpaceLightPos0, Vector4f(forward.x, forward.y, forward.z, 0.0f));
    ClearShadowMap(map, -1);

    const int count = data.splitCount;
    const bool layoutKnown = count >= 1 && count <= 4;
    const int columns = layoutKnown ? kCascadeColumns[count - 1] : 1;
    const int rows = layoutKnown ? kCascadeRows[count - 1] : 1;
    // Tiles come out square: with two cascades CalculateShadowMapSize halves the height, so a 4096
    // by 2048 map splits into two tiles of 2048 by 2048. Four cascades on 2048 by 2048 get tiles
    // of 1024.
    const int tileWidth = map->GetWidth() / columns;
    const int tileHeight = map->GetHeight() / rows;

    // Without a caster in view there is nothing to focus on, so the receivers' bounds take its
    // place.
    const MinMaxAABB focusBounds = lists.anyInView ? lists.inViewBounds : receiverBounds;
    Quaternionf rotation;
    HasLightTransform(light, rotation);
    Matrix4x4f rotationMatrix;
    QuaternionToMatrix(rotation, rotationMatrix);
    const Vector3f axisX = Normalize(rotationMatrix.GetAxisX());
    const Vector3f axisY = Normalize(rotationMatrix.GetAxisY());
    const Vector3f axisZ = Normalize(rotationMatrix.GetAxisZ());

    const float projNear = data.projectionNear;
    const float projFar = data.projectionFar;
    Matrix4x4f implicitProjection, inverseProjection;
    camera.GetImplicitProjectionMatrix(projNear, projFar, implicitProjection);
    InvertMatrix4x4_Full(implicitProjection.GetPtr(), inverseProjection.GetPtr());

    float f = 1.0f;
    Vector3f corners[8];
    // The two branches leave the corners in different spaces. Here only the projection is
    // inverted, so they are in camera space, which the sphere fit below relies on; the other
    // branch yields world space, which the hull needs.
    if (projectionMode == 1)
    {
        GetFrustumPoints(inverseProjection, corners);
        // Finds how deep the frustum's edge stays inside the shadow sphere, as a fraction of the
        // shadow distance. k is the edge length per unit of depth, c the sphere centre's offset,
        // and f solves k²f² - 2cf + 2c - 1 = 0. With c = 0 this is 1 / k, so k = 1.25 gives 0.8.
        const float k = Magnitude(corners[6]) / projFar;
        const float c = CalculateShadowSphereOffset(camera);
        f = (c + std::sqrt(c * c + k * k * (1.0f - 2.0f * c))) / (k * k);
    }
    else
    {
        GetFrustumPoints(data.cullClipToWorld, corners);
    }
    const float d = data.shadowDistance * f;
    // Turns the distance into a fraction of the frustum's depth. With near 1, far 101 and d = 41,
    // t is 0.4; split percentages 0.25 and 0.5 then give a = 0.1 and b = 0.2, so the cascade runs
    // from depth 11 to 21.
    const float t = (d - projNear) / (projFar - projNear);

    ShadowCascadeInfo cascades[kMaxShadowCascades];
    const Matrix4x4f cameraToWorld = camera.GetCameraToWorldMatrix();
    const Matrix4x4f textureSpace = TextureSpaceMatrix();
    dynamic_array<Vector3f> hull(kMemTempAlloc);
    for (int i = 0; i < count && i < kMaxShadowCascades; ++i)
    {
        ShadowCascadeInfo& cascade = cascades[i];
        // The shadow distance does not reach past the near plane, so there is no slice to fit and
        // the cascade stays disabled.
        if (t <= 1e-5f)
            continue;
        const float a = t * data.splitPercentages[i];
        const float b = t * data.splitPercentages[i + 1];
        Vector3f slice[8];
        GetFrustumPortion(corners, a, b, slice);
        cascade.splitNear = projNear + (projFar - projNear) * a;
        cascade.splitFar = projNear + (projFar - projNear) * b;

        if (projectionMode == 0)
        {
            hull.clear();
            CalculateFocusedLightHull(slice, axisZ, receiverBounds, hull);
            // No receiver lies in this slice. The cascade stays disabled, so the second loop draws
            // nothing for it and its matrix is replaced at the end.
            if (hull.empty())
            {
                cascade.worldToLight = Matrix4x4f::identity;
                cascade.projection.SetOrtho(-1.0f, 1.0f, -1.0f, 1.0f, 0.1f, 10.0f);
                continue;
            }
        }

        // A first light position behind the focus bounds; the depth range of everything that matters from it.
        const Vector3f focusCentre = focusBounds.GetCenter();
        const float h = Magnitude(focusBounds.GetExtent());
        const Vector3f firstPosition = focusCentre - axisZ * (1.2f * h);
        MinMaxAABB all = AddAABB(receiverBounds, focusBounds);
        Vector3f allCorners[8];
        all.GetVertices(allCorners);
        float minDepth = std::numeric_limits<float>::infinity();
        float maxDepth = -std::numeric_limits<float>::infinity();
        for (const Vector3f& corner : allCorners)
        {
            // Measured along the light from the provisional position. The range takes in receivers
            // as well as focused casters, so neither is cut off by the near or far plane.
            const float depth = Dot(corner - firstPosition, axisZ);
            minDepth = std::min(minDepth, depth);
            maxDepth = std::max(maxDepth, depth);
        }
        const float halfDepth = 0.5f * (maxDepth - minDepth);
        const float centreDepth = 0.5f * (maxDepth + minDepth);

        float width, height, centreX, centreY;
        if (projectionMode == 0)
        {
            // The box around the hull is measured along the light's own x and y axes, so it fits
            // tightly but changes size as the camera moves or turns.
            float minX = std::numeric_limits<float>::infinity(), maxX = -minX;
            float minY = minX, maxY = -minX;
            for (const Vector3f& point : hull)
            {
                const Vector3f local = point - firstPosition;
                minX = std::min(minX, Dot(local, axisX));
                maxX = std::max(maxX, Dot(local, axisX));
                minY = std::min(minY, Dot(local, axisY));
                maxY = std::max(maxY, Dot(local, axisY));
            }
            width = maxX - minX;
            height = maxY - minY;
            centreX = 0.5f * (minX + maxX);
            centreY = 0.5f * (minY + maxY);
        }
        else
        {
            Vector3f centre;
            float radius;
            // The sphere around a slice keeps its size when the camera turns, so the box and the
            // texel size stay constant and shadow edges hold still, at the cost of some wasted
            // resolution.
            CalculateBoundingSphereFromFrustumPoints(slice, centre, radius);
            // The camera looks down its negative z, so -centre.z is the centre's depth. A centre
            // at depth 12 with radius 10 ends the split at 22, or at the shadow distance if that
            // is nearer.
            cascade.splitFar = std::min(data.shadowDistance, -centre.z + radius);
            const Vector3f worldCentre = cameraToWorld.MultiplyPoint3(centre);
            cascade.sphereCenter = worldCentre;
            cascade.sphereRadius = radius;
            width = height = 2.0f * radius;
            centreX = Dot(worldCentre - firstPosition, axisX);
            centreY = Dot(worldCentre - firstPosition, axisY);
        }
        if (count > 1)
        {
            const float grownWidth = width + 10.0f * width / (float)tileHeight;
            const float grownHeight = height + 10.0f * height / (float)tileWidth;
            width = grownWidth;
            height = grownHeight;
        }
        // Each axis snaps to its own texel size.
        cascade.texelSizeX = width / (float)tileWidth;
        cascade.texelSizeY = height / (float)tileHeight;

        // Snaps the box centre to whole texels, so a moving camera shifts the map in texel steps
        // and edges do not crawl. With texels of 0.25, a coordinate of 10.37 loses its remainder
        // of 0.12 and becomes 10.25. The remainder is taken in double because the coordinates can
        // be large against a texel.
        Vector3f point = firstPosition + axisX * centreX + axisY * centreY + axisZ * centreDepth;
        const double remainderX = std::fmod((double)Dot(point, axisX), (double)cascade.texelSizeX);
        const double remainderY = std::fmod((double)Dot(point, axisY), (double)cascade.texelSizeY);
        point -= axisX * (float)remainderX;
        point -= axisY * (float)remainderY;
        // Leaves a tenth of the half depth free at either end. With a half depth of 10 the light
        // sits 11 before the centre, the contents span 1 to 21, and the planes lie at 1 and 22.
        const Vector3f lightPosition = point - axisZ * (1.1f * halfDepth);
        cascade.lightNear = 0.1f * halfDepth;
        cascade.lightFar = 2.2f * halfDepth;
        cascade.projection.SetOrtho(-0.5f * width, 0.5f * width, -0.5f * height, 0.5f * height, cascade.lightNear,
                                    cascade.lightFar);
        cascade.lightToWorld.SetBasis(axisX, axisY, axisZ);
        cascade.lightToWorld.Get(0, 3) = lightPosition.x;
        cascade.lightToWorld.Get(1, 3) = lightPosition.y;
        cascade.lightToWorld.Get(2, 3) = lightPosition.z;
        Matrix4x4f worldToLight;
        InvertMatrix4x4_General3D(cascade.lightToWorld.GetPtr(), worldToLight.GetPtr());
        // The light faces along its +z axis while view space looks down -z, so z is mirrored after
        // the inverse.
        Matrix4x4f flipZ;
        flipZ.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
        cascade.worldToLight = Multiply(flipZ, worldToLight);
        cascade.viewProjection = Multiply(cascade.projection, cascade.worldToLight);
        cascade.shadowMatrix = Multiply(textureSpace, cascade.viewProjection);
        cascade.enabled = true;
        out[i] = cascade.shadowMatrix;
        data.splitSphereCentersAndSquaredRadii[i] =
            Vector4f(cascade.sphereCenter.x, cascade.sphereCenter.y, cascade.sphereCenter.z,
                     cascade.sphereRadius * cascade.sphereRadius);
    }

    // Needs the matrices and spheres of every cascade, and sets the visibleCascades bits that
    // RenderCasters tests for cascade i.
    CullDirectionalCascades(lists.casters, cascades, std::min(count, (int)kMaxShadowCascades), rotation, axisZ, data);

    const ShadowSettings& settings = light.GetShadowSettings();
    float normalBias = settings.m_NormalBias;
    // The same conditions, plus a collector, under which ComputeScreenSpaceShadowMap may pick its
    // 5x5 filter. That filter reads texels further from the centre, so surfaces need a larger
    // offset to avoid shadowing themselves. Change both tests together.
    if (light.GetShadows() == kShadowSoft && gGraphicsCaps.shaderLevel >= 30 &&
        gGraphicsCaps.hasScreenSpaceShadowCollector && GetSoftShadowsEnabled())
        normalBias *= 2.5f;
    int firstRendered = -1;
    for (int i = 0; i < count && i < kMaxShadowCascades; ++i)
    {
        const ShadowCascadeInfo& cascade = cascades[i];
        if (!cascade.enabled)
        {
            out[i] = Matrix4x4f::identity;
            continue;
        }
        // Must come before the bias is computed, since that reads the projection back from the
        // device.
        SetShadowMatrices(device, cascade.worldToLight, cascade.projection);
        // The depth bias is scaled by the projection's depth term, so one setting means the same
        // distance whatever the cascade's depth range. The normal bias grows with the larger texel
        // side: 0.4 with texels of 0.05 gives 0.02 world units.
        values.SetVectorParam(kShaderVecLightShadowBias,
                              Vector4f(-settings.m_Bias * device.GetDeviceProjectionMatrix().Get(2, 2), 1.0f,
                                       normalBias * std::max(cascade.texelSizeX, cascade.texelSizeY), 0.0f));
        SetShadowProjectionParams(context, cascade.lightNear, cascade.lightFar);
        // With two columns, cascade 3 goes to column 1, row 1. The tile matrix then maps its 0 to
        // 1 range onto 0.5 to 1 on both axes, matching the viewport.
        const int column = i % columns;
        const int row = i / columns;
        Matrix4x4f tile;
        tile.SetTranslate(Vector3f((float)column / (float)columns, (float)row / (float)rows, 0.0f));
        tile.Scale(Vector3f(1.0f / (float)columns, 1.0f / (float)rows, 1.0f));
        out[i] = Multiply(tile, cascade.shadowMatrix);
        RectInt viewport(column * tileWidth, row * tileHeight, tileWidth, tileHeight);
        // Keeps a border of one cleared texel around a single cascade, so lookups clamped to the
        // map's edge find no caster. A tile of 1024 is drawn as 1022 starting at (1, 1).
        if (count == 1)
            viewport = RectInt(viewport.x + 1, viewport.y + 1, viewport.width - 2, viewport.height - 2);
        device.SetViewport(viewport);
        RenderCasters(i, lists.casters, lists.parts, data, context);
        if (firstRendered < 0)
            firstRendered = i;
    }
    // Slots without a drawn cascade repeat the first drawn one's matrix, so a shader that selects
    // such a slot still samples a real tile.
    const Matrix4x4f lowest = out[firstRendered >= 0 ? firstRendered : kMaxShadowCascades - 1];
    for (int i = 0; i < kMaxShadowCascades; ++i)
    {
        const bool rendered = i < count && cascades[i].enabled;
        if (!rendered)
            out[i] = lowest;
    }
}

// The six faces of a point light's cube map (step 10).
void RenderPointLightFaces(ShadowCameraData& data, const Light& light, RenderTexture* map, ShadowCasterLists& lists,
                           Vireshold::ShaderPassContext& context)
{
    GfxDevice& device = GetGfxDevice();
    BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    const Vector3f position = light.GetWorldPosition();
    const float range = light.GetRange();
    values.SetVectorParam(BuiltinVectorIndex("_LightPositionRange"), Vector4f(position, 1.0f / range));
    values.SetVectorParam(kShaderVecWorldSpaceLightPos0, Vector4f(position, 1.0f));
    // A range of 10 gives planes at 0.01 and 10.1; a range of 0.5 pulls the near plane in to
    // 0.005. The extra hundredth keeps casters at exactly the light's range from being clipped.
    const float nearPlane = std::min(0.01f, 0.01f * range);
    const float farPlane = 1.01f * range;
    Matrix4x4f projection;
    // Six square views of 90 degrees meet edge to edge and cover every direction around the light.
    projection.SetPerspective(90.0f, 1.0f, nearPlane, farPlane);
    Matrix4x4f translate;
    translate.SetTranslate(-position);
    for (int face = 0; face < 6; ++face)
    {
        ClearShadowMap(map, face);
        Matrix4x4f basis = Matrix4x4f::identity;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                basis.Get(r, c) = kCubemapOrthoBases[face][r][c];
        const Matrix4x4f view = Multiply(basis, translate);
        SetShadowMatrices(device, view, projection);
        SetShadowProjectionParams(context, nearPlane, farPlane);
        Plane planes[6];
        ExtractProjectionPlanes(Multiply(projection, view), planes);
        // Bit 0 serves here as a per-face flag and is rewritten for each face, which is why
        // RenderCasters is called with cascade 0 every time. The mask 0xF limits the test to the
        // first four planes.
        for (ShadowCasterData& caster : lists.casters)
            caster.visibleCascades = IntersectAABBFrustum(caster.worldAABB, planes, 0xF) ? 1u : 0u;
        RenderCasters(0, lists.casters, lists.parts, data, context);
    }
}

// One frustum along the spot light's cone (step 11).
void RenderSpotLight(ShadowCameraData& data, const Light& light, RenderTexture* map, ShadowCasterLists& lists,
                     Vireshold::ShaderPassContext& context, Matrix4x4f* out)
{
    GfxDevice& device = GetGfxDevice();
    BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    values.SetVectorParam(kShaderVecWorldSpaceLightPos0, Vector4f(light.GetWorldPosition(), 1.0f));
    ClearShadowMap(map, -1);
    Matrix4x4f view;
    // The light shines along its local +z, so z is mirrored to match a view that looks down -z.
    view.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
    view *= light.GetWorldToLocalMatrix();
    // The near plane scales with the range, 0.4 for a range of 10, which keeps the ratio of far to
    // near at 25 and depth precision even across lights.
    const float nearPlane = 0.04f * light.GetRange();
    const float farPlane = light.GetRange();
    Matrix4x4f projection;
    projection.SetPerspectiveCotan(light.GetCotanHalfSpotAngle(), nearPlane, farPlane);
    SetShadowMatrices(device, view, projection);
    values.SetVectorParam(kShaderVecLightShadowBias,
                          Vector4f(2.0f * light.GetShadowSettings().m_Bias, 0.0f, 0.0f, 0.0f));
    // Only slot 0 is written; RenderShadowMaps has already zeroed the others.
    out[0] = Multiply(TextureSpaceMatrix(), Multiply(projection, view));
    SetShadowProjectionParams(context, nearPlane, farPlane);
    RenderCasters(0, lists.casters, lists.parts, data, context);
}
}

void CalculateShadowMapSize(int lightType, const Rectf& screenRect, float viewWidth, float viewHeight,
                            int resolutionShift, int cascadeCount, int& width, int& height)
{
    const bool largeMemory = gGraphicsCaps.videoMemoryMB >= 480.0f;
    const float w = screenRect.width * viewWidth;
    const float h = screenRect.height * viewHeight;
    int size = 128;
    int maximum = 0;
    int minimum = 0;
    int wanted = 0;
    switch (lightType)
    {
    case kLightSpot:
        // A spot covering half of a 1920 by 1080 view each way asks for 2 * 960 = 1920, which
        // rounds up to 2048. A resolution shift of 1 then makes it 1024.
        wanted = (int)(2.0f * std::max(w, h));
        maximum = std::min(largeMemory ? 2048 : 1024, (int)gGraphicsCaps.maxRenderTextureSize);
        minimum = 16;
        break;
    case kLightDirectional:
        // Uses the whole view, as a directional light is not bound to a screen rectangle. 1920
        // asks for about 7296 and rounds to 8192; unshifted it is cut to at most 4096, while a
        // shift of 2 gives 2048.
        wanted = (int)(3.8f * (float)(int)std::max(viewWidth, viewHeight));
        maximum = std::min(largeMemory ? 4096 : 2048, (int)gGraphicsCaps.maxRenderTextureSize);
        minimum = 32;
        break;
    case kLightPoint:
        wanted = (int)std::max(w, h);
        maximum = std::min(largeMemory ? 1024 : 512, (int)gGraphicsCaps.maxCubemapSize);
        minimum = 16;
        break;
    default:
        break;
    }
    // The shift is applied before the limits, so a lower resolution setting may have no effect on
    // a size still above the maximum. The minimum wins if the device's maximum is smaller. An
    // unknown light type skips this and keeps 128.
    if (minimum != 0)
    {
        const int shift = std::max(0, resolutionShift);
        size = shadowmaps::NextPowerOfTwoAtLeast(wanted) >> shift;
        if (size < minimum)
            size = minimum;
        else
            size = std::min(size, maximum);
    }
    width = size;
    height = cascadeCount == 2 ? size / 2 : size;
}

// Returns -1 when no usable format exists, and RenderShadowMaps then gives up on the light.
int ChooseShadowMapFormat(int lightType)
{
    const bool* renderable = gGraphicsCaps.supportsRenderTextureFormat;
    if (lightType == kLightPoint)
    {
        if (!gGraphicsCaps.hasPointLightShadows)
            return -1;
        if (gGraphicsCaps.preferColorEncodedPointShadows)
            return renderable[kRTFormatARGB32] ? (int)kRTFormatARGB32 : -1;
        // Tried in order of preference; the first format the device can render to wins.
        for (int format : {kRTFormatRFloat, kRTFormatRGFloat, kRTFormatRHalf})
            if (renderable[format])
                return format;
        return -1;
    }
    return gGraphicsCaps.hasNativeShadowMap ? kRTFormatShadowMap : kRTFormatDepth;
}

bool FitShadowMapToMemoryBudget(int& width, int& height, int format, bool cube)
{
    const int64_t inUseKB = IsGfxDevice() ? GetGfxDevice().GetRenderTextureBytes() / 1024 : 0;
    // Three tenths of the video memory not yet held by render textures, in KB. With 1024 MB and
    // 24576 KB in use that is 307200 KB. It can be zero or negative, in which case only the size
    // check in the loop ends it.
    const int budget = (int)(((double)gGraphicsCaps.videoMemoryMB * 1024.0 - (double)inUseKB) * 0.3);
    while (EstimateRenderTextureSize(width, height, 1, (RenderTextureFormat)format, kDepthFormat16,
                                     cube ? kTexDimCUBE : kTexDim2D, false) /
               1024 >=
           budget)
    {
        // Tested before halving, so a side that was under 10 ends at 4 or less and the function
        // returns false. A side of 10 may still shrink to 5 and pass.
        const bool small = width < 10 || height < 10;
        width /= 2;
        height /= 2;
        if (small)
            break;
    }
    return width >= 5 && height >= 5;
}

int ChooseShadowMapFilterMode(int format, int shadowType)
{
    if (format != kRTFormatShadowMap)
        return 0;
    // This capability wins over the one that forbids filtering, because it is tested first.
    if (gGraphicsCaps.alwaysFilterShadowMaps)
        return 1;
    if (!gGraphicsCaps.forbidShadowMapFiltering &&
        (gGraphicsCaps.hasScreenSpaceShadowCollector || shadowType == kShadowSoft))
        return 1;
    return 0;
}

// Both arrays need cascadeCount + 1 entries, since they hold the borders between cascades and not
// the cascades. With near 1, far 41 and a two-cascade split of 0.25, the inner border falls at 11.
void CalculatePSSMDistances(float nearDistance, float farDistance, int cascadeCount, float* distances,
                            float* fractions)
{
    distances[0] = nearDistance;
    distances[cascadeCount] = farDistance;
    fractions[0] = 0.0f;
    fractions[cascadeCount] = 1.0f;
    const QualitySettings::QualitySetting& quality = shadowmaps::CurrentQuality();
    if (cascadeCount == 4)
    {
        fractions[1] = quality.shadowCascade4Split.x;
        fractions[2] = quality.shadowCascade4Split.y;
        fractions[3] = quality.shadowCascade4Split.z;
    }
    else if (cascadeCount == 2)
    {
        fractions[1] = quality.shadowCascade2Split;
    }
    for (int i = 1; i < cascadeCount; ++i)
        distances[i] = nearDistance + (farDistance - nearDistance) * fractions[i];
}

// Returns a pool texture that the caller must hand on or release, or null when the light gets no
// shadows: invalid receivers, no usable format, too little memory, a failed texture or no casters.
// The matrices argument must hold kMaxShadowCascades entries. The split fields in data are
// overwritten, so they describe the last light rendered.
RenderTexture* RenderShadowMaps(ShadowCameraData& data, const ActiveLight& active, const MinMaxAABB& receiverBounds,
                                Vireshold::ShaderPassContext& context, Matrix4x4f* outShadowMatrices)
{
    if (!receiverBounds.IsValid() || active.light == nullptr || data.camera == nullptr)
        return nullptr;
    const Light& light = *active.light;
    const int lightType = light.GetType();
    const Camera& camera = *data.camera;

    // Splits.
    data.shadowResolutionShift = 3 - light.GetFinalShadowResolution();
    // Several cascades are used only for a directional light under a perspective camera, and only
    // when the device has the screen-space collector.
    int count = 1;
    if (lightType == kLightDirectional && !camera.GetOrthographic())
    {
        if (gGraphicsCaps.hasScreenSpaceShadowCollector)
            count = std::clamp(shadowmaps::CurrentQuality().shadowCascades, 1, (int)kMaxShadowCascades);
        CalculatePSSMDistances(camera.GetNear(), data.shadowDistance, count, data.splitDistances,
                               data.splitPercentages);
    }
    else
    {
        data.splitDistances[0] = camera.GetNear();
        data.splitDistances[1] = data.shadowDistance;
        data.splitPercentages[0] = 0.0f;
        data.splitPercentages[1] = 1.0f;
    }
    data.splitCount = count;
    // Unused borders keep rising by one percent, so the list stays ordered beyond the shadow
    // distance. With one cascade ending at 100 they become 101, 102.01 and about 103.03.
    for (int i = count + 1; i <= kMaxShadowCascades; ++i)
    {
        data.splitDistances[i] = data.splitDistances[i - 1] * 1.01f;
        data.splitPercentages[i] = data.splitPercentages[i - 1] * 1.01f;
    }
    // Cleared again because the same camera data may still hold the spheres of a light rendered
    // before.
    for (Vector4f& sphere : data.splitSphereCentersAndSquaredRadii)
        sphere = Vector4f(0.0f, 0.0f, 0.0f, -std::numeric_limits<float>::infinity());
    for (int i = count; i < kMaxShadowCascades; ++i)
        std::fill(outShadowMatrices[i].GetPtr(), outShadowMatrices[i].GetPtr() + 16, 0.0f);

    // Size, format and budget.
    int width = 0, height = 0;
    CalculateShadowMapSize(lightType, active.screenRect, data.viewWidth, data.viewHeight, data.shadowResolutionShift,
                           count, width, height);
    const int format = ChooseShadowMapFormat(lightType);
    if (format < 0)
        return nullptr;
    const bool cube = lightType == kLightPoint;
    if (!FitShadowMapToMemoryBudget(width, height, format, cube))
        return nullptr;

    RenderBufferManager* pool = GetRenderBufferManagerPtr();
    if (pool == nullptr)
        return nullptr;
    RenderTexture* map = pool->GetTempBuffer(width, height, kDepthFormat16, format, cube ? kRTRequestCubemap : 0,
                                             kRTReadWriteLinear, 1);
    if (map == nullptr)
        return nullptr;
    map->SetName("Shadowmap");
    map->SetFilterMode(ChooseShadowMapFilterMode(format, light.GetShadows()));
    map->ApplySettings();
    // From here on the map is held, so each early exit must give it back to the pool.
    if (!map->Create())
    {
        pool->ReleaseTempBuffer(map);
        return nullptr;
    }

    shadowmaps::ShadowCasterLists lists;
    shadowmaps::CollectShadowCasters(data, active, lists);
    if (lists.casters.empty())
    {
        pool->ReleaseTempBuffer(map);
        return nullptr;
    }

    GfxDevice& device = GetGfxDevice();
    // Saved and restored around drawing, because the device state outlives this call. Wireframe
    // would leave holes in the shadows.
    const bool wireframe = device.GetWireframe();
    const bool backface = device.GetUserBackfaceMode();
    device.SetWireframe(false);
    // The cube face views are pure rotations, while the cascade and spot views also mirror z.
    // Triangle winding therefore comes out reversed for cube faces, and this mode compensates for
    // it.
    if (cube)
        device.SetUserBackfaceMode(true);

    if (lightType == kLightDirectional)
        shadowmaps::RenderDirectionalCascades(data, light, map, receiverBounds, lists, context, outShadowMatrices);
    else if (lightType == kLightPoint)
        shadowmaps::RenderPointLightFaces(data, light, map, lists, context);
    else if (lightType == kLightSpot)
        shadowmaps::RenderSpotLight(data, light, map, lists, context, outShadowMatrices);

    device.SetWireframe(wireframe);
    if (cube)
        device.SetUserBackfaceMode(backface);
    return map;
}

// Draws the parts of each caster whose visibleCascades has this cascade's bit. It expects the
// render target, viewport, matrices and bias to be set already. One sort entry is built per part,
// and after sorting a new pass is set only where neighbouring entries differ.
void RenderCasters(int cascade, std::vector<ShadowCasterData>& casters, std::vector<ShadowCasterPartData>& parts,
                   const ShadowCameraData& data, Vireshold::ShaderPassContext& context)
{
    const uint32_t bit = 1u << cascade;
    size_t entryCount = 0;
    for (const ShadowCasterData& caster : casters)
        if ((caster.visibleCascades & bit) != 0)
            entryCount += (size_t)(caster.partsEnd - caster.partsBegin);

    // Small sets sort on the stack.
    enum { kStackEntries = 124 };
    CompactCasterSortData stackEntries[kStackEntries];
    dynamic_array<CompactCasterSortData> heapEntries(kMemTempAlloc);
    CompactCasterSortData* entries = stackEntries;
    if (entryCount > kStackEntries)
    {
        heapEntries.resize_uninitialized(entryCount);
        entries = heapEntries.data();
    }

    size_t n = 0;
    for (int c = 0; c < (int)casters.size(); ++c)
    {
        const ShadowCasterData& caster = casters[c];
        if ((caster.visibleCascades & bit) == 0)
            continue;
        const BaseRenderer& renderer = *caster.node->renderer;
        const Vector4f clip = data.cullWorldToClip.MultiplyPoint4(caster.worldAABB.GetCenter());
        const float z = clip.z / clip.w;
        // Depth takes 14 bits: 0.5 becomes 8191, negative values become 0, and 1 or more becomes
        // 0x3FFF. Comparing with z < 1 also sends a NaN to the maximum, so it is not cast to an
        // integer. The mesh ID above it makes equal meshes comparable.
        const uint32_t depth = z < 1.0f ? (uint32_t)(std::max(z, 0.0f) * 16383.0f) : 0x3FFFu;
        const uint32_t key1 = (depth & 0x3FFFu) | ((uint32_t)renderer.GetMeshIDSmall() << 16);
        for (int p = caster.partsBegin; p < caster.partsEnd; ++p)
        {
            Korva::Material& material = *parts[p].material;
            // Properties and hashes have to be current before the pass hash is read, or the key
            // would group this part by the material's old values.
            if (material.GetProperties() == nullptr)
                material.BuildProperties();
            if (material.GetHashesDirty())
                material.UpdateHashes();
            CompactCasterSortData& entry = entries[n++];
            entry.key1 = key1;
            // The top bit marks the cast mode that is drawn with culling off. Equal keys therefore
            // agree on culling as well as on the pass hash, and can share one pass.
            entry.key2 = (material.GetPassValuesHash() & 0x7FFFFFFFu) |
                         (renderer.GetCastShadows() == 2 ? 0x80000000u : 0u);
            entry.casterIndex = c;
            entry.partIndex = p;
        }
    }

    GfxDevice& device = GetGfxDevice();
    device.GetFrameStats().AddShadowCasters((int)n);
    std::sort(entries, entries + n, CompactShadowCasterKeySorter());

    // Drawing batches can change the view and world matrices, so the caller's are put back at the
    // end.
    const Matrix4x4f savedView = device.GetViewMatrix();
    const Matrix4x4f savedWorld = device.GetWorldMatrix();
    BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    device.SetGlobalDepthBias(1.0f, 1.0f);
    // Starts the device at the same fade that previousFade assumes.
    SetupLODFade(device, context, 0.0f);
    RenderLoopStats stats;
    BatchRenderer batch(stats);

    const ChannelAssigns* channels = nullptr;
    uint32_t previousKey = 0;
    float previousFade = 0.0f;
    const MaterialPropertyBlock* previousBlock = nullptr;
    CullMode cullMode = kCullUnknown;
    for (size_t i = 0; i < n; ++i)
    {
        const CompactCasterSortData& entry = entries[i];
        const ShadowCasterData& caster = casters[entry.casterIndex];
        const ShadowCasterPartData& part = parts[entry.partIndex];
        BaseRenderer& renderer = *caster.node->renderer;
        // Has to happen before the transform info is handed to the batch. Clearing the flag spares
        // the next cascade or face the same work.
        if (renderer.IsTransformDirty())
        {
            renderer.UpdateTransformInfo();
            renderer.ClearTransformDirty();
        }
        const float fade = caster.lodFade;
        const MaterialPropertyBlock* block = renderer.GetCustomProperties();
        // A property block overrides material values, so a different block needs its own pass even
        // when the keys match.
        bool setPass = i == 0 || entry.key2 != previousKey || block != previousBlock;
        if (!setPass && (shadowmaps::LODFadeStepChanged(previousFade, fade) ||
                         Shader::ShaderDisablesBatching(part.shader, fade)))
            setPass = true;
        if (setPass)
        {
            // Queued renderers belong to the old pass, so they must be drawn before the fade, cull
            // mode or pass changes.
            batch.Flush();
            SetupLODFade(device, context, fade);
            const CullMode wanted = renderer.GetCastShadows() == 2 ? kCullOff : kCullUnknown;
            // The cached mode starts as unknown, which is also what the end of this function
            // leaves on the device, so only real changes reach it.
            if (wanted != cullMode)
            {
                device.SetForceCullMode(wanted);
                cullMode = wanted;
            }
            const int type = renderer.GetRendererType();
            const bool zeroNormalBias = type >= 5 && type <= 8;
            const Vector4f bias = values.GetVectorParam(kShaderVecLightShadowBias);
            // The normal bias is zeroed only while the pass is being set and then put back,
            // because the value is shared by the renderers that follow.
            if (zeroNormalBias)
                values.SetVectorParam(kShaderVecLightShadowBias, Vector4f(bias.x, bias.y, 0.0f, bias.w));
            channels = part.material->SetShadowCasterPassWithShader(part.shader, context, part.subShaderIndex);
            if (zeroNormalBias)
                values.SetVectorParam(kShaderVecLightShadowBias, bias);
        }
        previousKey = entry.key2;
        previousFade = fade;
        previousBlock = block;
        // Without channels there is no usable pass, so the part is skipped; the pointer stays in
        // force for later entries until the next pass is set.
        if (channels != nullptr)
            batch.Add(renderer, renderer.GetTransformInfo(), part.subsetIndex, channels);
    }
    // The last batch is still queued here and needs the depth bias and cull mode that are reset
    // below.
    batch.Flush();
    device.SetViewMatrix(savedView);
    device.SetWorldMatrix(savedWorld);
    device.SetGlobalDepthBias(0.0f, 0.0f);
    device.SetForceCullMode(kCullUnknown);
}

void SetCascadedShadowShaderParams(const Matrix4x4f* shadowMatrices, const ShadowCameraData& data,
                                   Vireshold::ShaderPassContext& context)
{
    BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    // The world-to-shadow parameters must be numbered consecutively. Slot 0 is not written here.
    for (int i = 1; i < kMaxShadowCascades; ++i)
        values.SetMatrixParam(kShaderMatWorld2Shadow + i, shadowMatrices[i]);
    // The near and far vectors are the same border list shifted by one, so component i of the two
    // gives the start and end of cascade i.
    values.SetVectorParam(shadowmaps::BuiltinVectorIndex("_LightSplitsNear"),
                          Vector4f(data.splitDistances[0], data.splitDistances[1], data.splitDistances[2],
                                   data.splitDistances[3]));
    values.SetVectorParam(shadowmaps::BuiltinVectorIndex("_LightSplitsFar"),
                          Vector4f(data.splitDistances[1], data.splitDistances[2], data.splitDistances[3],
                                   data.splitDistances[4]));
    static const char* const kSphereNames[kMaxShadowCascades] = {"korva_ShadowSplitSpheres0", "korva_ShadowSplitSpheres1",
                                                                 "korva_ShadowSplitSpheres2", "korva_ShadowSplitSpheres3"};
    const Vector4f* spheres = data.splitSphereCentersAndSquaredRadii;
    for (int i = 0; i < kMaxShadowCascades; ++i)
        values.SetVectorParam(shadowmaps::BuiltinVectorIndex(kSphereNames[i]), spheres[i]);
    values.SetVectorParam(shadowmaps::BuiltinVectorIndex("korva_ShadowSplitSqRadii"),
                          Vector4f(spheres[0].w, spheres[1].w, spheres[2].w, spheres[3].w));
    float lengths[kMaxShadowCascades];
    for (int i = 0; i < kMaxShadowCascades; ++i)
    {
        const Matrix4x4f& m = shadowMatrices[i];
        // The length of the matrix's first column tells how much of the map one world unit covers.
        // If cascade 0 has 0.1 and cascade 1 has 0.05, the second scale is 2. The small addend
        // avoids dividing by zero for the zeroed matrices of unused slots.
        lengths[i] = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]) + 1e-6f;
    }
    values.SetVectorParam(shadowmaps::BuiltinVectorIndex("korva_ShadowCascadeScales"),
                          Vector4f(1.0f, lengths[0] / lengths[1], lengths[0] / lengths[2], lengths[0] / lengths[3]));
    if (data.splitCount < 2)
        context.m_Keywords.Enable(kShadowsSingleCascadeKeyword);
    else
        context.m_Keywords.Disable(kShadowsSingleCascadeKeyword);
}

namespace shadowmaps
{
// Kept by reference: a player clean-up that destroys it leaves no dangling pointer.
PPtr<Korva::Material> g_CollectorMaterial;

Korva::Material* GetCollectorMaterial()
{
    // The reference reads as null once the material has been destroyed, and the code below then
    // builds a new one.
    if (Korva::Material* existing = g_CollectorMaterial)
        return existing;
    ScriptMapper* mapper = GetScriptMapperPtr();
    Shader* shader = mapper != nullptr ? mapper->FindShader("Hidden/Internal-PrePassCollectShadows") : nullptr;
    // A player's mapper holds only what was written beside it: the built-in resources have the collector.
    BuiltinResourceManager* resources = GetBuiltinResourceManagerPtr();
    if (shader == nullptr && resources != nullptr)
        shader = static_cast<Shader*>(resources->GetResource(ClassID(Shader), "Internal-PrePassCollectShadows.shader"));
    if (shader == nullptr)
        return nullptr;
    Korva::Material* material = Korva::Material::CreateMaterial(*shader, 0x3D);
    g_CollectorMaterial = material;
    return material;
}
}

// On success the shadow map goes back to the pool and the caller owns the returned screen texture.
// On null the shadow map is not released and remains the caller's.
RenderTexture* ComputeScreenSpaceShadowMap(const Camera& camera, RenderTexture* shadowMap, int shadowType,
                                           Vireshold::ShaderPassContext& context)
{
    // The collector samples the shadow map itself, so the depth keyword is set and not the screen
    // one. Soft is left off because a sub-shader selects the filter below.
    SetShadowsKeywords(context, kLightDirectional, shadowType, false, false);
    RenderBufferManager* pool = GetRenderBufferManagerPtr();
    RenderTexture* screen = pool != nullptr ? pool->GetTempBuffer(-1, -1, kDepthFormatNone, kRTFormatARGB32, 0,
                                                                  kRTReadWriteDefault, 1)
                                            : nullptr;
    if (screen == nullptr)
        return nullptr;
    screen->SetName("Screenspace ShadowMap");
    GfxDevice& device = GetGfxDevice();
    RenderTexture::SetActive(screen);
    const float clearColor[4] = {1.0f, 0.0f, 1.0f, 0.0f};
    device.Clear(kGfxClearColor, clearColor, 1.0f, 0);
    LoadFullScreenOrthoMatrix(-1.0f, 100.0f, false, device);

    // If the collector shader cannot be found, nothing is drawn and the texture keeps its clear
    // colour.
    if (Korva::Material* material = shadowmaps::GetCollectorMaterial())
    {
        material->SetTexture(shadowmaps::ShadowMapTextureName(), shadowMap);
        int subShader = 0;
        if (shadowType == kShadowSoft && GetSoftShadowsEnabled() && gGraphicsCaps.shaderLevel >= 30)
        {
            static Vireshold::CachedShaderTagID filterTag("ShadowmapFilter");
            static Vireshold::CachedShaderTagID pcfValue("PCF_5x5");
            // Sub-shader 0 is the fallback, so a tag that is not found changes nothing.
            const int found = material->GetShader()->GetSubShaderWithTagValue(filterTag.Get(), pcfValue.Get());
            if (found > 0)
                subShader = found;
        }
        const ChannelAssigns* channels = material->SetPass(0, context, subShader);
        // Each corner's normal carries the camera-space position of the matching far-plane corner,
        // with z flipped to be positive. For a perspective camera, the interpolated normal times
        // linear depth, from 0 to 1, gives a pixel's position. With a far plane at 100, z is 100
        // at all four corners.
        Matrix4x4f toCamera;
        toCamera.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
        toCamera *= camera.GetWorldToCameraMatrix();
        static const float kCorners[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
        device.ImmediateBegin(kPrimitiveQuads, channels);
        for (const auto& corner : kCorners)
        {
            const Vector3f world = camera.ViewportToWorldPoint(Vector3f(corner[0], corner[1], camera.GetFar()));
            const Vector3f normal = toCamera.MultiplyPoint3(world);
            device.ImmediateTexCoordAll(corner[0], corner[1], 0.0f);
            device.ImmediateNormal(normal.x, normal.y, normal.z);
            device.ImmediateVertex(corner[0], corner[1], 0.1f);
        }
        device.ImmediateEnd();
    }

    if (pool != nullptr)
        pool->ReleaseTempBuffer(shadowMap);
    // From here on shaders read the screen texture, so the keywords switch from depth to screen,
    // and soft shadows are allowed again.
    SetShadowsKeywords(context, kLightDirectional, shadowType, true, true);
    return screen;
}
