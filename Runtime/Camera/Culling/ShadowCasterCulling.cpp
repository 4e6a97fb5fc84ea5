#include <cmath>
#include <limits>

#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Sphere.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Quaternion.h"

namespace
{
// Side planes in ring order around the frustum, and the near and far planes.
const int kCamera4Sides[4] = {0, 2, 1, 3};
const int kCameraNearFar[2] = {4, 5};
const bool kAlreadyTestedNone[6] = {false, false, false, false, false, false};

// Outward normals of the clip cube's faces, in frustum plane order.
const Vector3f kClipCubeNormals[6] = {Vector3f(-1.0f, 0.0f, 0.0f), Vector3f(1.0f, 0.0f, 0.0f),
                                      Vector3f(0.0f, -1.0f, 0.0f), Vector3f(0.0f, 1.0f, 0.0f),
                                      Vector3f(0.0f, 0.0f, -1.0f), Vector3f(0.0f, 0.0f, 1.0f)};

Vector3f ClipToWorldPoint(const Matrix4x4f& clipToWorld, const Vector3f& clip)
{
    const Vector4f p = clipToWorld.MultiplyPoint4(clip);
    if (std::fabs(p.w) <= 1e-7f)
        return Vector3f(0.0f, 0.0f, 0.0f);
    return Vector3f(p.x / p.w, p.y / p.w, p.z / p.w);
}

template<class Predicate>
void KeepIndices(IndexList& list, Predicate keep)
{
    int kept = 0;
    for (int i = 0; i < list.size; ++i)
        if (keep(list.indices[i]))
            list.indices[kept++] = list.indices[i];
    list.size = kept;
}
}

float CalculateShadowSphereOffset(const Camera& camera)
{
    if (camera.GetOrthographic())
        return 0.4f;
    float t = 1.0f - camera.GetFov() / 180.0f;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    return 0.4f * t;
}

void CalculateLightShadowFade(const Camera& camera, float strength, float shadowDistance, float fadeEnd,
                              Vector4f& out)
{
    if (fadeEnd > 0.0f)
    {
        const float band = 0.2f * shadowDistance;
        out = Vector4f(1.0f - strength, camera.GetFar() / shadowDistance, 1.0f / band, -(fadeEnd - band) / band);
    }
    else
        out = Vector4f(1.0f - strength, std::numeric_limits<float>::infinity(), 0.0f, 1.0f);
}

bool AddShadowCasterCullPlane(bool orthographic, const Plane* planes, const Matrix4x4f& clipToWorld,
                              const Vector3f& eye, float nearScale, float farScale, int planeA, int planeB,
                              int planeC, int lightType, const Vector3f& lightVector, Plane& out)
{
    const Vector3f edge = kClipCubeNormals[planeA] + kClipCubeNormals[planeB];
    const Vector3f clip[2] = {edge - kClipCubeNormals[planeC], edge + kClipCubeNormals[planeC]};
    Vector3f points[2];
    for (int i = 0; i < 2; ++i)
    {
        points[i] = ClipToWorldPoint(clipToWorld, clip[i]);
        if (!orthographic)
            points[i] = eye + (points[i] - eye) * (clip[i].z < 0.0f ? nearScale : farScale);
    }

    Vector3f normal;
    if (lightType == kLightDirectional)
    {
        Vector3f direction = points[1] - points[0];
        const float length = Magnitude(direction);
        direction = length < 1e-5f ? Vector3f(0.0f, 0.0f, 0.0f) : direction / length;
        normal = Cross(direction, lightVector);
    }
    else
        normal = Cross(points[1] - points[0], lightVector - points[0]);
    const float length = Magnitude(normal);
    if (length < 0.001f)
        return false;
    normal = normal / length;
    out.SetNormalAndPosition(normal, points[0]);
    if (Dot(normal, planes[planeA].normal + planes[planeB].normal) < 0.0f)
    {
        out.normal = -out.normal;
        out.d = -out.d;
    }
    return true;
}

void CalculateShadowCasterCull(bool orthographic, const Plane* planes, const Matrix4x4f& clipToWorld,
                               const Vector3f& eye, float nearScale, float farScale, int lightType,
                               const Vector3f& lightVector, ShadowCasterCull& out, const bool* skipPlanes)
{
    bool lightInFront[6];
    bool usableForEdges[6];
    out.planeCount = 0;
    for (int i = 0; i < 6; ++i)
    {
        Plane plane = planes[i];
        float t = Dot(plane.normal, lightVector);
        bool culls;
        if (lightType == kLightDirectional)
        {
            lightInFront[i] = t < 0.0f;
            culls = lightInFront[i];
            usableForEdges[i] = true;
        }
        else
        {
            t += plane.d;
            if (t <= -0.01f)
            {
                culls = false;
                lightInFront[i] = false;
                usableForEdges[i] = true;
            }
            else
            {
                culls = true;
                lightInFront[i] = true;
                usableForEdges[i] = t >= 0.01f;
                if (t < 0.0f)
                    plane.d -= t;
            }
        }
        if (culls && !skipPlanes[i] && out.planeCount < kMaxCullingPlanes)
            out.planes[out.planeCount++] = plane;
    }

    auto addEdge = [&](int a, int b, int c) {
        if (out.planeCount >= kMaxCullingPlanes)
            return;
        if (!usableForEdges[a] || !usableForEdges[b] || lightInFront[a] == lightInFront[b])
            return;
        Plane plane;
        if (AddShadowCasterCullPlane(orthographic, planes, clipToWorld, eye, nearScale, farScale, a, b, c,
                                     lightType, lightVector, plane))
            out.planes[out.planeCount++] = plane;
    };
    for (int s = 0; s < 4; ++s)
    {
        const int a = kCamera4Sides[s];
        if (skipPlanes[a])
            continue;
        addEdge(a, kCamera4Sides[(s + 1) % 4], 5);
    }
    for (int k = 0; k < 2; ++k)
    {
        const int plane = kCameraNearFar[k];
        if (skipPlanes[plane])
            continue;
        for (int s = 0; s < 4; ++s)
            addEdge(plane, kCamera4Sides[s], kCamera4Sides[(s + 1) % 4]);
    }
}

void CalculateShadowCasterCull(bool orthographic, const Plane* planes, const Matrix4x4f& clipToWorld,
                               const Vector3f& eye, float nearScale, float farScale, int lightType,
                               const Transform& lightTransform, ShadowCasterCull& out)
{
    const Vector3f lightVector = lightType == kLightDirectional
                                     ? lightTransform.GetLocalToWorldMatrixNoScale().GetAxisZ()
                                     : lightTransform.GetPosition();
    CalculateShadowCasterCull(orthographic, planes, clipToWorld, eye, nearScale, farScale, lightType, lightVector,
                              out, kAlreadyTestedNone);
}

bool CullCastersCommon(const ShadowCasterCullingContext& context, const SceneNode& node, const AABB& bounds)
{
    const BaseRenderer* renderer = node.renderer;
    if (renderer == nullptr || renderer->GetCastShadows() == 0)
        return false;
    if (context.excludeLightmapped && renderer->GetLightmapIndexRaw(kLightmapBaked) != BaseRenderer::kNoLightmap)
        return false;
    if (node.layer < 0 || node.layer >= kCullingLayerCount || (context.casterMask & (1u << node.layer)) == 0)
        return false;
    const ShadowCullData& data = *context.shadowCullData;
    const float distance = data.layerCullDistances[node.layer];
    if (distance == 0.0f)
        return true;
    if (data.layerCullSpherical)
        return SqrMagnitude(bounds.GetCenter() - data.eyePos) <= distance * distance;
    const Plane farPlane(data.shadowCullPlanes[kCullingFarPlane].normal, distance + data.baseFarDistance);
    return IntersectAABBPlaneBounds(bounds, &farPlane, 1);
}

void CullDirectionalShadows(IndexList& list, const SceneNode* nodes, const AABB* bounds,
                            const ShadowCasterCullingContext& context)
{
    KeepIndices(list, [&](int i) { return CullCastersCommon(context, nodes[i], bounds[i]); });
}

void CullPointShadows(IndexList& list, const SceneNode* nodes, const AABB* bounds,
                      const ShadowCasterCullingContext& context)
{
    const Sphere sphere(context.lightSphere.xyz(), context.lightSphere.w);
    KeepIndices(list, [&](int i) {
        return CullCastersCommon(context, nodes[i], bounds[i]) && IntersectAABBSphere(bounds[i], sphere);
    });
}

void CullSpotShadows(IndexList& list, const SceneNode* nodes, const AABB* bounds,
                     const ShadowCasterCullingContext& context)
{
    KeepIndices(list, [&](int i) {
        if (!CullCastersCommon(context, nodes[i], bounds[i]) || !IntersectAABBFrustumFull(bounds[i], context.spotPlanes))
            return false;
        const BaseRenderer::TransformInfo& info = nodes[i].renderer->GetTransformInfo();
        Matrix4x4f toProjection = context.spotWorldToProjection;
        toProjection *= info.worldMatrix;
        Plane planes[6];
        ExtractProjectionPlanes(toProjection, planes);
        return IntersectAABBFrustumFull(info.localAABB, planes);
    });
}

void CullShadowCastersWithoutUmbra(IndexList& list, const SceneCullingParameters& parameters, const AABB* bounds,
                                   int begin, int end)
{
    int kept = 0;
    for (int i = begin; i < end; ++i)
        if (IntersectAABBPlaneBoundsOptimized(bounds[i], parameters.optimizedCullingPlanes,
                                              parameters.optimizedPlaneCount))
            list.indices[kept++] = i;
    list.size = kept;
}

void CullDirectionalCascades(std::vector<ShadowCasterData>& casters, const ShadowCascadeInfo* cascades,
                             int cascadeCount, const Quaternionf& lightRotation, const Vector3f& lightDirection,
                             const ShadowCullData& shadowCullData)
{
    const QualitySettings* quality = GetQualitySettingsPtr();
    const int projection =
        quality != nullptr ? quality->GetCurrent().shadowProjection : QualitySettings::QualitySetting().shadowProjection;
    if ((projection == 0 && cascadeCount == 1) || cascadeCount <= 0)
        return;
    const uint32_t allCascades = (1u << cascadeCount) - 1u;
    for (ShadowCasterData& caster : casters)
        caster.visibleCascades = allCascades;

    if (projection == 1)
    {
        Matrix4x4f worldToLight;
        QuaternionToMatrix(Conjugate(lightRotation), worldToLight);
        for (int c = 0; c < cascadeCount; ++c)
        {
            if (!cascades[c].enabled)
                continue;
            const Vector3f centre = worldToLight.MultiplyVector3(cascades[c].sphereCenter);
            for (ShadowCasterData& caster : casters)
            {
                const Vector3f boxCentre = worldToLight.MultiplyVector3(caster.worldAABB.GetCenter());
                const float dx = boxCentre.x - centre.x;
                const float dy = boxCentre.y - centre.y;
                if (std::sqrt(dx * dx + dy * dy) > cascades[c].sphereRadius + Magnitude(caster.worldAABB.GetExtent()))
                    caster.visibleCascades &= ~(1u << c);
            }
        }
    }

    if (cascadeCount > 1)
    {
        const float cameraNear = shadowCullData.camera != nullptr ? shadowCullData.camera->GetNear()
                                                                  : shadowCullData.projectionNear;
        for (int c = 0; c < cascadeCount; ++c)
        {
            const ShadowCascadeInfo& cascade = cascades[c];
            if (!cascade.enabled)
                continue;
            Plane planes[6];
            for (int i = 0; i < 6; ++i)
                planes[i] = shadowCullData.shadowCullPlanes[i];
            // Near and far planes moved to the cascade's split distances.
            planes[4].d -= cascade.splitNear - cameraNear;
            planes[5].d += cascade.splitFar - shadowCullData.shadowDistance;
            const bool skip[6] = {true, true, true, true, c == 0, c == cascadeCount - 1};
            ShadowCasterCull cull;
            CalculateShadowCasterCull(shadowCullData.camera != nullptr && shadowCullData.camera->GetOrthographic(),
                                      planes, shadowCullData.cullClipToWorld, shadowCullData.eyePos,
                                      cascade.splitNear / shadowCullData.projectionNear,
                                      cascade.splitFar / shadowCullData.projectionFar, kLightDirectional,
                                      lightDirection, cull, skip);
            const uint32_t bit = 1u << c;
            for (ShadowCasterData& caster : casters)
                if ((caster.visibleCascades & bit) != 0 &&
                    !IntersectAABBPlaneBounds(caster.worldAABB, cull.planes, cull.planeCount))
                    caster.visibleCascades &= ~bit;
        }
    }
}
