/*
 * Builds the active light list for one camera. CullLights drives it: valid lights are split into
 * directional and local ones, jobs test the local lights' spheres against the culling planes, and
 * the surviving indices become active records. The local arrays run in parallel, so one index
 * names the same light in each. The list order is a contract: directional, visible spot, visible
 * point, off-screen spot, off-screen point, with a count for each group. The job fence must be
 * completed before the index lists and fades are read or freed.
 */
#include "Runtime/Camera/LightCulling.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Geometry/BoundingUtils.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Sphere.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// The frustum job's share of the local lights: per range, its visible lights are written from the range start on,
// and its fading lights (with their fades) likewise. Freed by the combine step.
struct LocalLightCullJobData
{
    const SceneCullingParameters* parameters;
    const Vector4f* spheres;
    const int* castsShadows;
    IndexList* visible;
    IndexList* fading;
    float* fades;
    // Goes in as each range's share of the lights; the range job then overwrites rangeSize with
    // its visible count, which is what the combine step reads.
    BlockRange ranges[kMaxBlockRanges];
    int fadeCounts[kMaxBlockRanges];
    int rangeCount;
};

float Luminance(const Light& light)
{
    const ColorRGBAf& c = light.GetColor();
    return light.GetIntensity() * (0.3f * c.r + 0.59f * c.g + 0.11f * c.b);
}

// 0 is a light that isn't lightmapped, 1 one that is baked and still rendered in real time, 2 one
// left to the baked data. Mode 2 lights fail IsValidRenderingLight, so lights gathered by
// FindActiveLights carry 0 or 1.
int LightmapModeOf(const Light& light)
{
    if (light.GetType() == kLightArea)
        return 2;
    if (light.GetActuallyLightmapped())
        return light.GetLightmapping() == Light::kLightmappingBakedAndRealtime ? 1 : 2;
    return 0;
}

// The camera's clip planes and culling mask; without a camera, the projection's and every layer.
float CameraNear(const ShadowCullData& data)
{
    return data.camera != nullptr ? data.camera->GetNear() : data.projectionNear;
}

float CameraFar(const ShadowCullData& data)
{
    return data.camera != nullptr ? data.camera->GetFar() : data.projectionFar;
}

uint32_t CameraCullingMask(const ShadowCullData& data)
{
    if (data.camera != nullptr)
        return data.camera->GetCullingMask();
    return data.sceneCullParameters != nullptr ? data.sceneCullParameters->cullingMask : ~0u;
}

// Scale is left out because a light's reach comes from its range, and a scaled transform must not
// stretch the bounds built with this matrix. The identity fallback puts the light at the origin.
Matrix4x4f LightToWorld(const Light& light)
{
    const Korva::GameObject* gameObject = light.GetGameObjectPtr();
    const Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    if (transform != nullptr)
        return transform->GetLocalToWorldMatrixNoScale();
    Matrix4x4f m;
    m.SetIdentity();
    return m;
}

void FillCommon(const Light& light, ActiveLight& out)
{
    out.light = &light;
    out.shadowedLight = nullptr;
    out.lightmapMode = LightmapModeOf(light);
    out.cullingMask = light.GetCullingMask();
    out.hasCookie = light.GetCookie() != nullptr;
    out.renderMode = light.GetRenderMode();
    out.lightType = light.GetType();
    out.luminance = Luminance(light);
}

// A directional light reaches everything, so it needs no test: the extents are infinite, the
// rectangle covers the whole viewport and the fade is 1. localIndex is -1 because it has no entry
// in the local light arrays.
void SetupActiveDirectionalLight(const Light& light, ActiveLight& out)
{
    FillCommon(light, out);
    const float inf = std::numeric_limits<float>::infinity();
    out.insideShadowRange = true;
    out.visible = true;
    out.intersectsNear = false;
    out.intersectsFar = false;
    out.bounds = AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(inf, inf, inf));
    out.screenRect = Rectf(0.0f, 0.0f, 1.0f, 1.0f);
    out.localIndex = -1;
    out.sphere = Vector4f(light.GetWorldPosition(), light.GetRange());
    out.isOffscreen = false;
    out.fade = 1.0f;
}

// Each range writes only between its own start and end, so the jobs share the output arrays
// without locks. A range can't overrun, because a light goes to at most one of the two lists and
// the write position never passes i.
void CullLocalLightsJob(void* userData, unsigned rangeIndex)
{
    LocalLightCullJobData& data = *static_cast<LocalLightCullJobData*>(userData);
    const SceneCullingParameters& parameters = *data.parameters;
    BlockRange& range = data.ranges[rangeIndex];
    const int begin = (int)range.startIndex;
    const int end = begin + (int)range.rangeSize;
    int visibleCount = 0;
    int fadeCount = 0;
    for (int i = begin; i < end; ++i)
    {
        const Vector4f& sphere = data.spheres[i];
        const float r = sphere.w;
        const float d = PointDistanceToFrustum(sphere, parameters.cullingPlanes, parameters.cullingPlaneCount);
        if (d < r)
            data.visible->indices[begin + visibleCount++] = i;
        else if (d < 2.0f * r)
        {
            data.fading->indices[begin + fadeCount] = i;
            // Falls from 1 where the sphere just touches the frustum towards 0 at twice the
            // radius, past which the light is dropped: r 2 and d 3 give 0.5. This branch needs r
            // <= d < 2r, which a radius of 0 can't meet, so the division is never by zero.
            data.fades[begin + fadeCount] = 1.0f - (d - r) / r;
            ++fadeCount;
        }
    }
    range.rangeSize = (unsigned)visibleCount;
    data.fadeCounts[rangeIndex] = fadeCount;
}

// Packs the ranges' visible and fading entries together in range order.
void CullLocalLightsCombineJob(void* userData)
{
    LocalLightCullJobData* data = static_cast<LocalLightCullJobData*>(userData);
    int visibleTotal = 0;
    int fadeTotal = 0;
    // Ranges are taken in ascending order so that the packed end never passes data still to be
    // moved. With ranges starting at 0 and 8 that found 3 and 2 visible lights, the second pair
    // moves from 8 to 3 and the size becomes 5.
    for (int k = 0; k < data->rangeCount; ++k)
    {
        const int start = (int)data->ranges[k].startIndex;
        const int visibleCount = (int)data->ranges[k].rangeSize;
        const int fadeCount = data->fadeCounts[k];
        if (visibleCount != 0 && start != visibleTotal)
            std::memmove(data->visible->indices + visibleTotal, data->visible->indices + start,
                         sizeof(int) * visibleCount);
        if (fadeCount != 0 && start != fadeTotal)
        {
            std::memmove(data->fading->indices + fadeTotal, data->fading->indices + start, sizeof(int) * fadeCount);
            std::memmove(data->fades + fadeTotal, data->fades + start, sizeof(float) * fadeCount);
        }
        visibleTotal += visibleCount;
        fadeTotal += fadeCount;
    }
    data->visible->size = visibleTotal;
    data->fading->size = fadeTotal;
    // The job data was allocated without a constructor call, so releasing the memory is enough.
    KORVA_FREE(kMemTempJobAlloc, data);
}

LocalLightCullingParameters MakeLocalLightCullingParameters(const ShadowCullData& data)
{
    LocalLightCullingParameters parameters;
    // The plane passes through the eye and faces along the view, so its distance to a point is the
    // point's depth in front of the camera, negative behind it.
    parameters.eyePlane = Plane(data.viewDir, -Dot(data.viewDir, data.eyePos));
    parameters.farCullDistance = CameraFar(data);
    parameters.nearInsideShadowDistance = CameraNear(data) < data.shadowDistance;
    parameters.cullingMask = CameraCullingMask(data);
    return parameters;
}
}

bool IsValidRenderingLight(const Light& light, int, uint32_t cullingMask)
{
    if (light.GetType() == kLightArea)
        return false;
    // Of the lightmapped lights only those marked as baked and real-time are still rendered here;
    // the others already have their light in the baked data.
    if (light.GetActuallyLightmapped() && light.GetLightmapping() != Light::kLightmappingBakedAndRealtime)
        return false;
    if ((light.GetCullingMask() & cullingMask) == 0)
        return false;
    if (light.GetIntensity() < 0.001f)
        return false;
    return light.IsValidToRender();
}

// Appends to the arrays without clearing them, and pushes to the three local ones together so
// their indices stay aligned. Without a light manager nothing is added.
void FindActiveLights(dynamic_array<const Light*>& directional, dynamic_array<const Light*>& local,
                      dynamic_array<Vector4f>& localSpheres, dynamic_array<int>& localCastsShadows,
                      const ShadowCullData& shadowCullData)
{
    LightManager* manager = GetLightManagerPtr();
    if (manager == nullptr)
        return;
    const uint32_t cullingMask = CameraCullingMask(shadowCullData);
    LightManager::Lights& lights = manager->GetAllLights();
    for (LightManager::Lights::iterator it = lights.begin(); it != lights.end(); ++it)
    {
        const Light* light = it->GetData();
        const int type = light->GetType();
        if (!IsValidRenderingLight(*light, type, cullingMask))
            continue;
        switch (type)
        {
        case kLightDirectional:
            directional.push_back(light);
            break;
        case kLightSpot:
        case kLightPoint:
        {
            float radius = light->GetRange();
            // The cone's rim is farther from the light than its range: the slanted edge is the
            // range divided by the cosine of the half angle. At a half angle of 60 degrees the
            // factor is 2, so range 10 needs a sphere of radius 20.
            if (type == kLightSpot)
                radius *= light->GetInvCosHalfSpotAngle();
            local.push_back(light);
            localSpheres.push_back(Vector4f(light->GetWorldPosition(), radius));
            localCastsShadows.push_back(light->GetShadows() != kShadowNone ? 1 : 0);
            break;
        }
        default:
            DebugStringToFile("Unsupported light type", 0, __FILE__, __LINE__, kError, light->GetInstanceID());
            break;
        }
    }
}

// Returns -1 when the list is empty or holds only lights forced to per-vertex mode. Starting from
// -1 lets a light with luminance 0 still win, and the strict comparison gives ties to the earlier
// light.
int GetBrightestDirectionalLightIndex(const Light* const* lights, size_t count)
{
    int best = -1;
    float bestValue = -1.0f;
    for (size_t i = 0; i < count; ++i)
    {
        const Light& light = *lights[i];
        if (light.GetRenderMode() == kLightRenderModeForceVertex)
            continue;
        float value = Luminance(light);
        // A shadowed light of luminance 0.1 counts as 1.6 and beats an unshadowed one of 1.5.
        if (light.GetShadows() != kShadowNone)
            value *= 16.0f;
        if (value > bestValue)
        {
            bestValue = value;
            best = (int)i;
        }
    }
    return best;
}

// Puts the main light first and the others after it in their incoming order. When none qualifies
// as main, all are still added and hasMainLight is false.
void AddDirectionalLights(const Light* const* lights, size_t count, ActiveLights& activeLights)
{
    const int brightest = GetBrightestDirectionalLightIndex(lights, count);
    activeLights.hasMainLight = brightest >= 0;
    if (brightest >= 0)
        SetupActiveDirectionalLight(*lights[brightest], activeLights.lights.push_back());
    bool shadowed = brightest >= 0 && lights[brightest]->GetShadows() != kShadowNone;
    for (size_t i = 0; i < count; ++i)
    {
        if ((int)i == brightest)
            continue;
        SetupActiveDirectionalLight(*lights[i], activeLights.lights.push_back());
        shadowed = shadowed || lights[i]->GetShadows() != kShadowNone;
    }
    activeLights.hasShadowedDirectionalLight = shadowed;
    activeLights.numDirLights = (int)count;
}

// Searches the manager's lights afresh, so it needs no earlier CullLights. With onlyValid the mask
// has every bit set, so the layer test refuses only lights whose own mask is 0.
Light* FindBrightestDirectionalLight(bool onlyValid)
{
    LightManager* manager = GetLightManagerPtr();
    if (manager == nullptr)
        return nullptr;
    dynamic_array<const Light*> lights(kMemTempAlloc);
    LightManager::Lights& all = manager->GetAllLights();
    for (LightManager::Lights::iterator it = all.begin(); it != all.end(); ++it)
    {
        const Light* light = it->GetData();
        if (light->GetType() != kLightDirectional)
            continue;
        if (onlyValid && !IsValidRenderingLight(*light, kLightDirectional, ~0u))
            continue;
        lights.push_back(light);
    }
    const int index = GetBrightestDirectionalLightIndex(lights.data(), lights.size());
    return index >= 0 ? const_cast<Light*>(lights[index]) : nullptr;
}

// The jobs keep pointers to the parameters, arrays and index lists, so the caller must leave all
// of them alive and unchanged until the fence is complete.
void CullLocalLights(JobFence& fence, JobFence& dependency, const SceneCullingParameters& parameters,
                     const dynamic_array<Vector4f>& spheres, const dynamic_array<int>& castsShadows,
                     IndexList& visible, IndexList& fading, dynamic_array<float>& fades)
{
    // Cleared before any early return, so a call that schedules nothing leaves two empty lists
    // rather than old sizes.
    visible.size = 0;
    fading.size = 0;
    const int count = (int)spheres.size();
    if (count == 0)
        return;
    // Each list needs room for every light, not just the likely survivors, because a range writes
    // from its own start index on.
    if (visible.reservedSize < count || fading.reservedSize < count)
    {
        ErrorString("CullLocalLights: the index lists have less room than the lights");
        return;
    }
    fades.resize_uninitialized(count);
    LocalLightCullJobData* data = static_cast<LocalLightCullJobData*>(
        KORVA_MALLOC_ALIGNED(kMemTempJobAlloc, sizeof(LocalLightCullJobData), alignof(LocalLightCullJobData)));
    data->parameters = &parameters;
    data->spheres = spheres.data();
    data->castsShadows = castsShadows.data();
    data->visible = &visible;
    data->fading = &fading;
    data->fades = fades.data();
    data->rangeCount = ConfigureBlockRangesWithMinIndicesPerJob(data->ranges, count, kMinimumLightsPerCullingJob);
    for (int k = 0; k < kMaxBlockRanges; ++k)
        data->fadeCounts[k] = 0;
    ScheduleJobForEachDependsInternal(fence, CullLocalLightsJob, data, data->rangeCount, CullLocalLightsCombineJob,
                                      dependency);
}

// Projects a hull around the light and gives its rectangle in viewport units from 0 to 1. The
// result is false only when neither side has a positive length; a rectangle with one flat side
// passes and is left to the caller.
bool CalculateLightScreenBounds(const ShadowCullData& shadowCullData, const Light& light,
                                const Matrix4x4f& lightToWorld, Rectf& out)
{
    Vector3f points[24];
    uint8_t faceCounts[6];
    uint8_t faceCount = 0;
    const float range = light.GetRange();
    if (light.GetType() == kLightSpot)
    {
        SpotLightBounds spot;
        CalculateSpotLightBounds(range, light.GetCotanHalfSpotAngle(), lightToWorld, spot);
        const Vector3f* p = spot.points;
        // A pyramid as five faces: the base of points 1 to 4, then four triangles that share point
        // 0. That makes 4 + 4 * 3 = 16 points.
        const Vector3f hull[16] = {p[1], p[2], p[3], p[4], p[0], p[1], p[2], p[0],
                                   p[2], p[3], p[0], p[3], p[4], p[0], p[4], p[1]};
        std::memcpy(points, hull, sizeof(hull));
        const uint8_t counts[5] = {4, 3, 3, 3, 3};
        std::memcpy(faceCounts, counts, sizeof(counts));
        faceCount = 5;
    }
    else
    {
        const Vector3f c = lightToWorld.GetPosition();
        Vector3f corners[8];
        // Bits 0, 1 and 2 of i choose the side on x, y and z: corner 5 is binary 101, so +x, -y,
        // +z. kQuads relies on this numbering.
        for (int i = 0; i < 8; ++i)
            corners[i] = Vector3f(c.x + ((i & 1) ? range : -range), c.y + ((i & 2) ? range : -range),
                                  c.z + ((i & 4) ? range : -range));
        static const int kQuads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                                         {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
        for (int f = 0; f < 6; ++f)
        {
            for (int k = 0; k < 4; ++k)
                points[f * 4 + k] = corners[kQuads[f][k]];
            faceCounts[f] = 4;
        }
        faceCount = 6;
    }

    const Vector3f& viewDir = shadowCullData.viewDir;
    const float eyeDepth = Dot(viewDir, shadowCullData.eyePos);
    const float nearClip = CameraNear(shadowCullData);
    // The plane sits a little past the near clip, by an amount that grows with the size of the
    // coordinates, where floats get coarser. For an eye depth of 1000 and a near clip of 0.3 it
    // lies at about 0.4.
    const float depth = nearClip + std::fabs(eyeDepth + nearClip) * 1e-4f;
    const Plane nearPlane(viewDir, -eyeDepth - depth);

    MinMaxAABB bounds;
    CalcHullBounds(points, faceCounts, faceCount, nearPlane, shadowCullData.worldToClip, bounds);
    const Vector3f& mn = bounds.GetMin();
    const Vector3f& mx = bounds.GetMax();
    // Maps -1..1 to 0..1: a span from -0.5 to 0.5 becomes position 0.25 and size 0.5.
    out = Rectf((mn.x + 1.0f) / 2.0f, (mn.y + 1.0f) / 2.0f, (mx.x - mn.x) / 2.0f, (mx.y - mn.y) / 2.0f);
    return out.width > 0.0f || out.height > 0.0f;
}

// May still hide a light the caller found visible, by clearing visible and the rectangle. Such a
// light stays in the list and in its group's count, and isOffscreen keeps what the caller passed.
void SetupActiveLocalLight(const LocalLightCullingParameters& parameters, const ShadowCullData& shadowCullData,
                           const Light& light, const Matrix4x4f& lightToWorld, const Vector4f& sphere,
                           const Rectf& rect, bool visible, float fade, int localIndex, ActiveLight& out)
{
    FillCommon(light, out);
    out.visible = visible;
    out.screenRect = rect;
    out.fade = fade;
    out.localIndex = localIndex;
    // This sphere holds the plain range, while the sphere parameter used below is the wider one
    // made for a spot's cone.
    out.sphere = Vector4f(light.GetWorldPosition(), light.GetRange());
    out.isOffscreen = !visible;

    const Vector3f centre = sphere.xyz();
    const float z = parameters.eyePlane.GetDistanceToPoint(centre);
    const float r = sphere.w;
    const float nearDistance = CameraNear(shadowCullData) * 1.001f;
    const float farDistance = CameraFar(shadowCullData) * 0.999f;
    float nearest;
    if (light.GetType() == kLightSpot)
    {
        SpotLightBounds spot;
        CalculateSpotLightBounds(light.GetRange(), light.GetCotanHalfSpotAngle(), lightToWorld, spot);
        float minDepth = std::numeric_limits<float>::infinity();
        float maxDepth = -std::numeric_limits<float>::infinity();
        MinMaxAABB box;
        for (int i = 0; i < 5; ++i)
        {
            const float depth = parameters.eyePlane.GetDistanceToPoint(spot.points[i]);
            minDepth = std::min(minDepth, depth);
            maxDepth = std::max(maxDepth, depth);
            box.Encapsulate(spot.points[i]);
        }
        out.intersectsNear = minDepth <= nearDistance;
        out.intersectsFar = maxDepth >= farDistance;
        // Both values estimate from below where the cone starts, so the larger is the tighter one:
        // corners from depth 4 on and a sphere starting at -2 give 4.
        nearest = std::max(minDepth, z - r);
        if (nearest > parameters.farCullDistance)
        {
            out.visible = false;
            out.screenRect = Rectf(0.0f, 0.0f, 0.0f, 0.0f);
        }
        out.bounds = AABB(box);
    }
    else
    {
        out.bounds = AABB(centre, Vector3f(r, r, r));
        // The radius is widened by 27 percent for these two flags only: at depth 12 with radius 10
        // the light counts as crossing the near plane (12 - 12.7 < 0), though nearest is 2.
        out.intersectsNear = z - 1.27f * r <= nearDistance;
        out.intersectsFar = z + 1.27f * r >= farDistance;
        nearest = z - r;
    }

    bool inShadowRange = false;
    if (nearest < shadowCullData.shadowDistance)
    {
        inShadowRange = parameters.nearInsideShadowDistance;
        if (inShadowRange)
        {
            // A cheap reject before the box test: with a cull radius of 20, a light of radius 5
            // whose centre is 30 away can't reach the sphere, as 30 > 25. The box test needs
            // out.bounds, which both branches above have set.
            if (shadowCullData.useSphereCulling &&
                Magnitude(centre - shadowCullData.shadowCullCenter) > r + shadowCullData.shadowCullRadius)
                inShadowRange = false;
            else
                inShadowRange = IsObjectWithinShadowRange(shadowCullData, out.bounds);
        }
    }
    out.insideShadowRange = inShadowRange;
    // A baked and real-time light is shown only inside the shadow range; beyond it the record is
    // hidden while its bounds and fade stay filled.
    if (out.lightmapMode == 1 && !inShadowRange)
    {
        out.visible = false;
        out.screenRect = Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    }
}

// Works in two rounds, visible lights first and off-screen ones after, each with spots before
// points. A group is found by adding up the counts before it, so this order can't be changed
// alone.
void AddActiveLocalLights(const ShadowCullData& shadowCullData, const Light* const* localLights,
                          const Vector4f* spheres, const IndexList& visible, float* fades, IndexList& fading,
                          ActiveLights& activeLights)
{
    const LocalLightCullingParameters parameters = MakeLocalLightCullingParameters(shadowCullData);
    static const int kPassTypes[2] = {kLightSpot, kLightPoint};
    int* visibleCounts[2] = {&activeLights.numSpotLights, &activeLights.numPointLights};
    int* offscreenCounts[2] = {&activeLights.numOffScreenSpotLights, &activeLights.numOffScreenPointLights};
    for (int pass = 0; pass < 2; ++pass)
    {
        *visibleCounts[pass] = 0;
        for (int k = 0; k < visible.size; ++k)
        {
            const int index = visible.indices[k];
            const Light& light = *localLights[index];
            if (light.GetType() != kPassTypes[pass])
                continue;
            const Matrix4x4f lightToWorld = LightToWorld(light);
            Rectf rect;
            // A light whose sphere touched the frustum but whose hull covers nothing on screen
            // moves to the off-screen group at full fade. There is room, since a light is in just
            // one of the two lists and the fading list was reserved for all of them.
            if (!CalculateLightScreenBounds(shadowCullData, light, lightToWorld, rect))
            {
                fading.indices[fading.size] = index;
                fades[fading.size] = 1.0f;
                ++fading.size;
                continue;
            }
            if (rect.width <= 1e-5f || rect.height <= 1e-5f)
                continue;
            SetupActiveLocalLight(parameters, shadowCullData, light, lightToWorld, spheres[index], rect, true, 1.0f,
                                  index, activeLights.lights.push_back());
            ++*visibleCounts[pass];
        }
    }
    // Must follow the visible round, which may have lengthened the fading list.
    for (int pass = 0; pass < 2; ++pass)
    {
        *offscreenCounts[pass] = 0;
        for (int k = 0; k < fading.size; ++k)
        {
            const int index = fading.indices[k];
            const Light& light = *localLights[index];
            if (light.GetType() != kPassTypes[pass])
                continue;
            SetupActiveLocalLight(parameters, shadowCullData, light, LightToWorld(light), spheres[index],
                                  Rectf(0.0f, 0.0f, 0.0f, 0.0f), false, fades[k], index,
                                  activeLights.lights.push_back());
            ++*offscreenCounts[pass];
        }
    }
}

bool IsObjectWithinShadowRange(const ShadowCullData& shadowCullData, const AABB& bounds)
{
    if (shadowCullData.useSphereCulling)
    {
        // A centre inside the sphere settles it without the box test; a box centred outside may
        // still reach in, so that case goes on to the full check.
        if (SqrMagnitude(bounds.GetCenter() - shadowCullData.shadowCullCenter) <
            shadowCullData.shadowCullSquareRadius)
            return true;
        return IntersectAABBSphere(bounds, Sphere(shadowCullData.shadowCullCenter, shadowCullData.shadowCullRadius));
    }
    return IntersectAABBPlaneBounds(bounds, &shadowCullData.shadowCullPlanes[kCullingFarPlane], 1);
}

void CullLights(const SceneCullingParameters& parameters, CullResults& results)
{
    // Everything is reset before the first early return, so a scene without lights or without
    // shadow data ends with an empty list and not the previous result.
    ActiveLights& active = results.activeLights;
    active.lights.resize_uninitialized(0);
    active.hasMainLight = false;
    active.numDirLights = 0;
    active.numSpotLights = 0;
    active.numPointLights = 0;
    active.numOffScreenSpotLights = 0;
    active.numOffScreenPointLights = 0;
    active.hasShadowedDirectionalLight = false;
    results.lightBounds.resize_uninitialized(0);

    LightManager* manager = GetLightManagerPtr();
    if (manager == nullptr || manager->GetAllLights().empty() || results.shadowCullData == nullptr)
        return;
    const ShadowCullData& shadowCullData = *results.shadowCullData;

    const size_t lightCount = manager->GetAllLights().size_slow();
    active.lights.reserve(lightCount);
    dynamic_array<const Light*> directional(kMemTempAlloc);
    dynamic_array<const Light*> local(kMemTempAlloc);
    dynamic_array<int> castsShadows(kMemTempAlloc);
    directional.reserve(lightCount);
    local.reserve(lightCount);
    castsShadows.reserve(lightCount);
    results.lightBounds.reserve(lightCount);
    FindActiveLights(directional, local, results.lightBounds, castsShadows, shadowCullData);

    AddDirectionalLights(directional.data(), directional.size(), active);
    // Active lights point at their shadowed records: room for every light, so the array never moves.
    results.shadowedLights.reserve(results.shadowedLights.size() + lightCount);
    FindShadowCastingLights(active, results.shadowedLights, 0, active.numDirLights);
    const int shadowedDirectionalCount = (int)results.shadowedLights.size();

    IndexList visible;
    IndexList fading;
    InitIndexList(visible, (int)lightCount);
    InitIndexList(fading, (int)lightCount);
    dynamic_array<float> fades(kMemTempAlloc);
    JobFence fence;
    JobFence noDependency;
    // The local jobs can run while this thread goes on with the directional shadow casters.
    // Reading or freeing the lists before the fence is completed would race with them.
    CullLocalLights(fence, noDependency, parameters, results.lightBounds, castsShadows, visible, fading, fades);
    CullDirectionalShadowCasters(shadowedDirectionalCount, parameters, results);
    CompleteFenceInternal(fence);
    if (!local.empty())
        AddActiveLocalLights(shadowCullData, local.data(), results.lightBounds.data(), visible, fades.data(), fading,
                             active);
    DestroyIndexList(fading);
    DestroyIndexList(visible);

    const QualitySettings* quality = GetQualitySettingsPtr();
    const int shadows = quality != nullptr ? quality->GetCurrent().shadows : QualitySettings::QualitySetting().shadows;
    if (shadows == 0 || parameters.renderPath == 0)
        return;
    const int firstNew = (int)results.shadowedLights.size();
    // The visible local lights sit right behind the directional ones: with 2 directional, 3 spot
    // and 4 point lights the range is 2 to 9, end excluded. Off-screen lights lie past it and are
    // not offered for shadows.
    const int visibleLocalEnd = active.numDirLights + active.numSpotLights + active.numPointLights;
    FindShadowCastingLights(active, results.shadowedLights, active.numDirLights, visibleLocalEnd);
    const int end = (int)results.shadowedLights.size();
    if (end > firstNew && parameters.cullLights)
        CullLocalLightShadowCasters(firstNew, end, parameters.excludeLightmappedShadowCasters, results);
}

// Scales the 0..1 rectangle to pixels and rounds each value by floor(v + 0.5), so 341.5 becomes
// 342. With viewportRelative the viewport's own origin is left out.
void SetLightScissorRect(const Rectf& lightRect, const Rectf& viewport, bool viewportRelative, GfxDevice& device)
{
    float x = lightRect.x * viewport.width;
    float y = lightRect.y * viewport.height;
    const float width = lightRect.width * viewport.width;
    const float height = lightRect.height * viewport.height;
    if (!viewportRelative)
    {
        x += viewport.x;
        y += viewport.y;
    }
    RectInt rect((int)std::floor(x + 0.5f), (int)std::floor(y + 0.5f), (int)std::floor(width + 0.5f),
                 (int)std::floor(height + 0.5f));
    FlipScreenRectIfNeeded(device, rect);
    device.SetScissorRect(rect);
}

// The previous rectangle matters only when restore is set; otherwise scissoring is switched off.
void ClearScissorRect(bool restore, const RectInt& previous, GfxDevice& device)
{
    if (restore)
        device.SetScissorRect(previous);
    else
        device.DisableScissor();
}
