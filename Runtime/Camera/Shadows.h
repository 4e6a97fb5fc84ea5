#pragma once

// Whether shadows and soft shadows are drawn at all, the shadow keywords of the shared pass context, the
// per-camera cache of rendered shadow maps, and the camera-side data a shadow map render works from.
#include <cstdint>
#include <map>
#include <vector>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector4.h"

class Camera;
class Light;
class RenderTexture;
class Shader;
namespace Korva
{
class Material;
}
struct ActiveLight;
namespace Vireshold
{
class ShaderPassContext;
}

// The shadow keywords: built-in keywords 5 to 12.
enum ShadowKeyword
{
    kShadowsOffKeyword = 5,
    kShadowsDepthKeyword = 6,
    kShadowsScreenKeyword = 7,
    kShadowsCubeKeyword = 8,
    kShadowsSoftKeyword = 9,
    kShadowsSplitSpheresKeyword = 10,
    kShadowsNativeKeyword = 11,
    kShadowsSingleCascadeKeyword = 12
};

enum { kMaxShadowCascades = 4 };

// Rows of each cube face's view rotation, faces +x, -x, +y, -y, +z, -z.
extern const float kCubemapOrthoBases[6][3][3];

// One camera's shadow cull data with the cascade split of a shadow map render.
struct ShadowCameraData : ShadowCullData
{
    explicit ShadowCameraData(const ShadowCullData& cullData);

    int splitCount = 1;
    float splitDistances[kMaxShadowCascades + 1] = {};
    float splitPercentages[kMaxShadowCascades + 1] = {};
    Vector4f splitSphereCentersAndSquaredRadii[kMaxShadowCascades];
    int shadowResolutionShift = 0;
};

// A light's shadow map while its camera renders: the temporary texture and what shaders need to read it.
struct ShadowMapInfo
{
    RenderTexture* shadowMap = nullptr;
    Matrix4x4f shadowMatrices[kMaxShadowCascades];
    float splitDistances[kMaxShadowCascades + 1] = {};
    Vector4f splitSpheres[kMaxShadowCascades];
    int cascadeCount = 0;
};

// Keyed by the light's instance ID.
class ShadowMapCache
    : public std::map<int, ShadowMapInfo, std::less<int>,
                      stl_allocator<std::pair<const int, ShadowMapInfo>, 57 /* kMemShadow */>>
{
};

// The device can render into depth textures of any size and compare against them.
bool CheckPlatformSupportsShadows();
// False without platform support or with shadows off in the current quality level; with needDistance, also false
// while the shadow distance for rendering is 0.
bool ShouldUseShadows(bool needDistance);
// The current quality level allows soft shadows and the shadow distance for rendering is above 0.
bool GetSoftShadowsEnabled();

// The keywords for one shadowed light (lightType, shadowType as the light has them); "SHADOWS_SINGLE_CASCADE" is
// left as it is.
void SetShadowsKeywords(Vireshold::ShaderPassContext& context, int lightType, int shadowType, bool screenSpace,
                        bool softAllowed);
// Of the shadow keywords only "SHADOWS_OFF" stays set.
void SetNoShadowsKeywords(Vireshold::ShaderPassContext& context);

ShadowMapCache* CreateShadowMapCache();
// Frees the cache, not its textures. Null is accepted.
void DestroyShadowMapCache(ShadowMapCache* cache);
// Gives every cached texture back to the temporary pool and empties the cache.
void ClearShadowMapCache(ShadowMapCache* cache);
// The light's entry, or null; a null light looks up instance ID 0.
ShadowMapInfo* FindShadowMapInCache(ShadowMapCache* cache, const Light* light);
// Caches the texture with the camera data's split under the light. A light already cached keeps its entry, and
// the texture offered is given back to the temporary pool so that it does not leak from it.
void StoreShadowMapInCache(ShadowMapCache* cache, const ShadowCameraData& data, const Light* light,
                           RenderTexture* texture, const Matrix4x4f* matrices);

// One material slot of a caster that has a shadow caster pass.
struct ShadowCasterPartData
{
    int subsetIndex = 0;
    int subShaderIndex = 0;
    Shader* shader = nullptr;
    Korva::Material* material = nullptr;
};

// Sort record of one caster part of a cascade. key1: depth in bits 0..13, small mesh ID in bits 16..31; key2: the
// material's shadow-caster hash (31 bits), bit 31 for casters that draw both faces.
struct CompactCasterSortData
{
    uint32_t key1 = 0;
    uint32_t key2 = 0;
    int casterIndex = 0;
    int partIndex = 0;
};

struct CompactShadowCasterKeySorter
{
    bool operator()(const CompactCasterSortData& a, const CompactCasterSortData& b) const
    {
        if (a.key2 != b.key2)
            return a.key2 < b.key2;
        return a.key1 < b.key1;
    }
};

// The light's shadow map from the temporary pool and its shadow matrices (room for four), or null: the casters
// of the light drawn from its cascades, cube faces or spot frustum.
RenderTexture* RenderShadowMaps(ShadowCameraData& data, const ActiveLight& light, const MinMaxAABB& receiverBounds,
                                Vireshold::ShaderPassContext& context, Matrix4x4f* outShadowMatrices);
// Draws the parts of the casters whose mask holds the cascade's bit, sorted and batched.
void RenderCasters(int cascade, std::vector<ShadowCasterData>& casters, std::vector<ShadowCasterPartData>& parts,
                   const ShadowCameraData& data, Vireshold::ShaderPassContext& context);
// Borders of the cascades between near and far, as distances and as fractions (count + 1 entries each).
void CalculatePSSMDistances(float nearDistance, float farDistance, int cascadeCount, float* distances,
                            float* fractions);
// Cascade matrices 1..3, split distances, spheres and scales for shaders; "SHADOWS_SINGLE_CASCADE" below 2.
void SetCascadedShadowShaderParams(const Matrix4x4f* shadowMatrices, const ShadowCameraData& data,
                                   Vireshold::ShaderPassContext& context);
// The screen-space shadow texture of a directional shadow map, from the temporary pool; the map goes back there.
RenderTexture* ComputeScreenSpaceShadowMap(const Camera& camera, RenderTexture* shadowMap, int shadowType,
                                           Vireshold::ShaderPassContext& context);

// Steps of RenderShadowMaps.
// Map size from the light's screen rectangle (viewport fractions) and the view size; 2 cascades halve the height.
void CalculateShadowMapSize(int lightType, const Rectf& screenRect, float viewWidth, float viewHeight,
                            int resolutionShift, int cascadeCount, int& width, int& height);
// The render-texture format of the light's map, -1 for none.
int ChooseShadowMapFormat(int lightType);
// Halves the sides until the map fits 0.3 of the free video memory; false when it ends below 5 texels.
bool FitShadowMapToMemoryBudget(int& width, int& height, int format, bool cube);
// Point or bilinear filtering of a map of the format.
int ChooseShadowMapFilterMode(int format, int shadowType);
