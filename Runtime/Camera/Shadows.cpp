#include "Runtime/Camera/Shadows.h"

#include <algorithm>
#include <limits>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderPassContext.h"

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

bool ShouldUseShadows(bool needDistance)
{
    if (!CheckPlatformSupportsShadows())
        return false;
    QualitySettings* quality = GetQualitySettingsPtr();
    if (quality == nullptr || quality->GetCurrent().shadows == 0)
        return false;
    return !needDistance || QualitySettings::GetShadowDistanceForRendering() > 0.0f;
}

bool GetSoftShadowsEnabled()
{
    QualitySettings* quality = GetQualitySettingsPtr();
    return quality != nullptr && quality->GetCurrent().shadows > 1 &&
           QualitySettings::GetShadowDistanceForRendering() > 0.0f;
}

void SetShadowsKeywords(Vireshold::ShaderPassContext& context, int lightType, int shadowType, bool screenSpace,
                        bool softAllowed)
{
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
    for (auto& entry : *cache)
        if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
            pool->ReleaseTempBuffer(entry.second.shadowMap);
    cache->clear();
}

ShadowMapInfo* FindShadowMapInCache(ShadowMapCache* cache, const Light* light)
{
    if (cache == nullptr)
        return nullptr;
    auto it = cache->find(light != nullptr ? light->GetInstanceID() : 0);
    return it != cache->end() ? &it->second : nullptr;
}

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
    auto result = cache->emplace(light != nullptr ? light->GetInstanceID() : 0, info);
    if (!result.second && result.first->second.shadowMap != texture)
        if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
            pool->ReleaseTempBuffer(texture);
}

RenderTexture* RenderShadowMaps(ShadowCameraData& data, const ActiveLight& light, const MinMaxAABB& receiverBounds,
                                Vireshold::ShaderPassContext& context, Matrix4x4f* outShadowMatrices)
{
    (void)data;
    (void)light;
    (void)context;
    if (!receiverBounds.IsValid())
        return nullptr;
    for (int i = 0; i < kMaxShadowCascades; ++i)
        outShadowMatrices[i] = Matrix4x4f::identity;
    RenderBufferManager* pool = GetRenderBufferManagerPtr();
    return pool != nullptr ? pool->GetTempBuffer(512, 512, kDepthFormat16, kRTFormatShadowMap, 0, 0, 1) : nullptr;
}

void SetCascadedShadowShaderParams(const Matrix4x4f*, const ShadowCameraData&, Vireshold::ShaderPassContext&)
{
}

RenderTexture* ComputeScreenSpaceShadowMap(const Camera&, RenderTexture* shadowMap, int, Vireshold::ShaderPassContext&)
{
    return shadowMap;
}
