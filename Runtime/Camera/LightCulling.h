#pragma once

// The records of a camera's active lights: one per light that reaches the view, directional lights first (the main
// one leading), then visible spot and point lights, then the off-screen spot and point lights. Light culling fills
// them per camera cull.
#include <cstdint>

#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/dynamic_array.h"

class Light;
class GfxDevice;
struct SceneCullingParameters;
struct ShadowCullData;
struct ShadowedLight;

struct ActiveLight
{
    const Light* light = nullptr;
    ShadowedLight* shadowedLight = nullptr;
    bool insideShadowRange = false;
    bool visible = false;
    int lightmapMode = 0; // 0 realtime, 1 baked and realtime, 2 baked only (area lights)
    uint32_t cullingMask = 0;
    bool intersectsNear = false;
    bool intersectsFar = false;
    AABB bounds;
    Rectf screenRect;
    bool hasCookie = false;
    int renderMode = 0;
    int lightType = 0;
    int localIndex = -1;
    Vector4f sphere;
    float luminance = 0.0f;
    bool isOffscreen = false;
    float fade = 1.0f;
};

struct ActiveLights
{
    dynamic_array<ActiveLight> lights;
    bool hasMainLight = false;
    int numDirLights = 0;
    int numSpotLights = 0;
    int numPointLights = 0;
    int numOffScreenSpotLights = 0;
    int numOffScreenPointLights = 0;
    bool hasShadowedDirectionalLight = false;
};

// What local lights are measured against: depth along the view, the far clip, whether shadows can start before the
// near clip, and the camera's culling mask.
struct LocalLightCullingParameters
{
    Plane eyePlane; // distance of a point = its view depth
    float farCullDistance = 0.0f;
    bool nearInsideShadowDistance = false;
    uint32_t cullingMask = 0;
};

// Fewest local lights one frustum job tests.
const int kMinimumLightsPerCullingJob = 16;

// Lights that can light this view at all: no area lights, no baked-only lights, a shared mask bit, intensity of at
// least 0.001, and a light that is valid to render. The type is not consulted.
bool IsValidRenderingLight(const Light& light, int type, uint32_t cullingMask);

// The valid lights of the light manager in list order: directional ones, and spot and point ones with their culling
// spheres and shadow flags.
void FindActiveLights(dynamic_array<const Light*>& directional, dynamic_array<const Light*>& local,
                      dynamic_array<Vector4f>& localSpheres, dynamic_array<int>& localCastsShadows,
                      const ShadowCullData& shadowCullData);

// Index of the brightest directional light (shadowed lights count 16 times, not-important ones never win, ties to
// the earlier), or -1.
int GetBrightestDirectionalLightIndex(const Light* const* lights, size_t count);
void AddDirectionalLights(const Light* const* lights, size_t count, ActiveLights& activeLights);
// The brightest directional light of the light manager (only the valid ones when asked), or null.
Light* FindBrightestDirectionalLight(bool onlyValid);

// Frustum test of the spheres on jobs behind dependency: visible indices, and indices just outside with their fades.
// Returns the job fence in fence; nothing is scheduled for no spheres. visible and fading need room for every
// sphere; fades is resized to the sphere count.
void CullLocalLights(JobFence& fence, JobFence& dependency, const SceneCullingParameters& parameters,
                     const dynamic_array<Vector4f>& spheres, const dynamic_array<int>& castsShadows,
                     IndexList& visible, IndexList& fading, dynamic_array<float>& fades);

// Appends the visible spot and point lights, then the off-screen ones. Lights whose screen bounds are empty move to
// the fading list.
void AddActiveLocalLights(const ShadowCullData& shadowCullData, const Light* const* localLights,
                          const Vector4f* spheres, const IndexList& visible, float* fades, IndexList& fading,
                          ActiveLights& activeLights);

// The viewport-normalised rectangle the light's volume covers, clipped just past the near plane; false when it
// covers nothing.
bool CalculateLightScreenBounds(const ShadowCullData& shadowCullData, const Light& light,
                                const Matrix4x4f& lightToWorld, Rectf& out);

void SetupActiveLocalLight(const LocalLightCullingParameters& parameters, const ShadowCullData& shadowCullData,
                           const Light& light, const Matrix4x4f& lightToWorld, const Vector4f& sphere,
                           const Rectf& rect, bool visible, float fade, int localIndex, ActiveLight& out);

// Scissor to the light's rectangle inside the viewport (pixels), flipped when the device needs it.
void SetLightScissorRect(const Rectf& lightRect, const Rectf& viewport, bool viewportRelative, GfxDevice& device);
// Restores the previous scissor, or disables it.
void ClearScissorRect(bool restore, const RectInt& previous, GfxDevice& device);
