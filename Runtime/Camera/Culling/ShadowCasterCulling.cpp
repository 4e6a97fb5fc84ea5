/*
 * Finds the renderers that can throw a shadow into the camera's view, light by light, and computes
 * the shadow range and fade values. The view frustum is opened toward the light: frustum planes
 * with the light on their inner side stay, and planes through the silhouette edges close the
 * volume. Those planes go into the light's own copy of the culling parameters, which range jobs
 * then use on the renderer lists before the tests for the light's type. The shadow cull data must
 * be set up first, and it and the shadowed light records must stay in place while jobs run,
 * because the jobs point into them. A separate pass works out which cascades a caster can reach.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Geometry/BoundingUtils.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Utilities/LogAssert.h"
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
// Skip flags for a cull that leaves out no plane.
const bool kAlreadyTestedNone[6] = {false, false, false, false, false, false};

// Outward normals of the clip cube's faces, in frustum plane order.
const Vector3f kClipCubeNormals[6] = {Vector3f(-1.0f, 0.0f, 0.0f), Vector3f(1.0f, 0.0f, 0.0f),
                                      Vector3f(0.0f, -1.0f, 0.0f), Vector3f(0.0f, 1.0f, 0.0f),
                                      Vector3f(0.0f, 0.0f, -1.0f), Vector3f(0.0f, 0.0f, 1.0f)};

// Unprojects a clip-space point, dividing by w.
Vector3f ClipToWorldPoint(const Matrix4x4f& clipToWorld, const Vector3f& clip)
{
    const Vector4f p = clipToWorld.MultiplyPoint4(clip);
    // A w this close to 0 would blow the division up, so the origin is returned instead.
    if (std::fabs(p.w) <= 1e-7f)
        return Vector3f(0.0f, 0.0f, 0.0f);
    return Vector3f(p.x / p.w, p.y / p.w, p.z / p.w);
}

// Filters in place and keeps the order; kept never passes i, so unread entries are not
// overwritten.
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

// The share of the shadow distance by which the shadow sphere's centre moves ahead of the camera.
// A field of view of 60 gives t = 0.667 and an offset of 0.267; wider views bring the centre
// closer to the eye.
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
    // Builds a linear ramp, z * distance + w, over the last fifth of the shadow distance. With
    // shadowDistance and fadeEnd both 50, the band is 10, z is 0.1 and w is -4, so the ramp is 0
    // at 40 and 1 at 50. Without a positive fadeEnd, z is 0 and w is 1, which makes it 1 at any
    // distance.
    if (fadeEnd > 0.0f)
    {
        const float band = 0.2f * shadowDistance;
        out = Vector4f(1.0f - strength, camera.GetFar() / shadowDistance, 1.0f / band, -(fadeEnd - band) / band);
    }
    else
        out = Vector4f(1.0f - strength, std::numeric_limits<float>::infinity(), 0.0f, 1.0f);
}

// Builds the plane through the frustum edge shared by planeA and planeB and through the light, or
// along its direction. planeC, perpendicular to both, tells where the edge ends. Returns false and
// leaves out untouched when no stable plane exists.
bool AddShadowCasterCullPlane(bool orthographic, const Plane* planes, const Matrix4x4f& clipToWorld,
                              const Vector3f& eye, float nearScale, float farScale, int planeA, int planeB,
                              int planeC, int lightType, const Vector3f& lightVector, Plane& out)
{
    // Two face normals add up to the middle of their shared edge: planes 0 and 2 give (-1, -1, 0),
    // and subtracting and adding the normal of plane 5 gives the ends (-1, -1, -1) and (-1, -1,
    // 1).
    const Vector3f edge = kClipCubeNormals[planeA] + kClipCubeNormals[planeB];
    const Vector3f clip[2] = {edge - kClipCubeNormals[planeC], edge + kClipCubeNormals[planeC]};
    Vector3f points[2];
    for (int i = 0; i < 2; ++i)
    {
        points[i] = ClipToWorldPoint(clipToWorld, clip[i]);
        // In perspective a corner slides along its ray from the eye, which moves the near or far
        // end without a new matrix. With a farScale of 0.05, a far corner lands at 5% of its
        // distance. An orthographic corner is left where it is.
        if (!orthographic)
            points[i] = eye + (points[i] - eye) * (clip[i].z < 0.0f ? nearScale : farScale);
    }

    Vector3f normal;
    if (lightType == kLightDirectional)
    {
        Vector3f direction = points[1] - points[0];
        const float length = Magnitude(direction);
        // Unit length makes the cross product below measure the angle between edge and light, not
        // the edge's size. An edge with no length becomes a zero vector and is rejected by the
        // length test.
        direction = length < 1e-5f ? Vector3f(0.0f, 0.0f, 0.0f) : direction / length;
        normal = Cross(direction, lightVector);
    }
    else
        normal = Cross(points[1] - points[0], lightVector - points[0]);
    const float length = Magnitude(normal);
    // The edge runs along the light direction, or the light lies in line with it, so no single
    // plane is defined.
    if (length < 0.001f)
        return false;
    normal = normal / length;
    out.SetNormalAndPosition(normal, points[0]);
    // The cross product's sign depends on the edge's direction. The normal is turned to agree with
    // the two frustum planes, so that inside means the same for the new plane.
    if (Dot(normal, planes[planeA].normal + planes[planeB].normal) < 0.0f)
    {
        out.normal = -out.normal;
        out.d = -out.d;
    }
    return true;
}

// Collects the planes that bound the possible casters. First come the frustum planes that a caster
// can't be behind and still shadow the view, then one plane for each usable silhouette edge, up to
// kMaxCullingPlanes.
void CalculateShadowCasterCull(bool orthographic, const Plane* planes, const Matrix4x4f& clipToWorld,
                               const Vector3f& eye, float nearScale, float farScale, int lightType,
                               const Vector3f& lightVector, ShadowCasterCull& out, const bool* skipPlanes)
{
    // True when the light is on the plane's inner side. A silhouette edge is one where this
    // differs between its two planes.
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
            // lightVector is the way the light travels and the normals point inward. For light
            // going straight down, a plane facing down gives t = 1 and is dropped, since casters
            // above it can shadow the view; one facing up gives t = -1 and is kept.
            lightInFront[i] = t < 0.0f;
            culls = lightInFront[i];
            usableForEdges[i] = true;
        }
        else
        {
            t += plane.d;
            // The light is outside this plane, so a caster between the two can still shadow the
            // view and the plane must not cull.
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
                // With the light within 0.01 of the plane, planes built from its edges would be
                // poorly defined, so they are left out.
                usableForEdges[i] = t >= 0.01f;
                // The light is just outside: the plane is pushed out until it passes through the
                // light. For t = -0.004, d grows by 0.004.
                if (t < 0.0f)
                    plane.d -= t;
            }
        }
        // A skipped plane isn't output, but its flags above stay filled in because the edge tests
        // still need them.
        if (culls && !skipPlanes[i] && out.planeCount < kMaxCullingPlanes)
            out.planes[out.planeCount++] = plane;
    }

    auto addEdge = [&](int a, int b, int c) {
        if (out.planeCount >= kMaxCullingPlanes)
            return;
        // If both planes have the light on the same side, the edge isn't on the silhouette and
        // adds nothing.
        if (!usableForEdges[a] || !usableForEdges[b] || lightInFront[a] == lightInFront[b])
            return;
        Plane plane;
        if (AddShadowCasterCullPlane(orthographic, planes, clipToWorld, eye, nearScale, farScale, a, b, c,
                                     lightType, lightVector, plane))
            out.planes[out.planeCount++] = plane;
    };
    // The four edges between neighbouring sides: 0-2, 2-1, 1-3 and 3-0, each running from near to
    // far.
    for (int s = 0; s < 4; ++s)
    {
        const int a = kCamera4Sides[s];
        if (skipPlanes[a])
            continue;
        addEdge(a, kCamera4Sides[(s + 1) % 4], 5);
    }
    // The near and far planes each share an edge with the four sides. The next side in ring order
    // marks the ends: it is a neighbour, never the opposite side, so it is perpendicular to both.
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
    // A directional light is given by the direction it shines in, other types by their position;
    // the function below reads the vector according to the type.
    const Vector3f lightVector = lightType == kLightDirectional
                                     ? lightTransform.GetLocalToWorldMatrixNoScale().GetAxisZ()
                                     : lightTransform.GetPosition();
    CalculateShadowCasterCull(orthographic, planes, clipToWorld, eye, nearScale, farScale, lightType, lightVector,
                              out, kAlreadyTestedNone);
}

// The tests shared by the light types: casting, lightmapping, layer and layer distance. The
// light's own volume is left to the callers.
bool CullCastersCommon(const ShadowCasterCullingContext& context, const SceneNode& node, const AABB& bounds)
{
    const BaseRenderer* renderer = node.renderer;
    if (renderer == nullptr || renderer->GetCastShadows() == 0)
        return false;
    if (context.excludeLightmapped && renderer->GetLightmapIndexRaw(kLightmapBaked) != BaseRenderer::kNoLightmap)
        return false;
    // The layer is checked before the shift and before it indexes the distances below.
    if (node.layer < 0 || node.layer >= kCullingLayerCount || (context.casterMask & (1u << node.layer)) == 0)
        return false;
    const ShadowCullData& data = *context.shadowCullData;
    const float distance = data.layerCullDistances[node.layer];
    // 0 means that the layer has no distance limit.
    if (distance == 0.0f)
        return true;
    if (data.layerCullSpherical)
        return SqrMagnitude(bounds.GetCenter() - data.eyePos) <= distance * distance;
    // baseFarDistance turns a distance from the camera into a plane offset, the same way as for
    // the camera's far plane in SetupShadowCullData.
    const Plane farPlane(data.shadowCullPlanes[kCullingFarPlane].normal, distance + data.baseFarDistance);
    return IntersectAABBPlaneBounds(bounds, &farPlane, 1);
}

// Has no volume test of its own: a directional light has no range, and the caster planes were
// applied earlier.
void CullDirectionalShadows(IndexList& list, const SceneNode* nodes, const AABB* bounds,
                            const ShadowCasterCullingContext& context)
{
    KeepIndices(list, [&](int i) { return CullCastersCommon(context, nodes[i], bounds[i]); });
}

void CullPointShadows(IndexList& list, const SceneNode* nodes, const AABB* bounds,
                      const ShadowCasterCullingContext& context)
{
    // The sphere is the light's position with its range as radius.
    const Sphere sphere(context.lightSphere.xyz(), context.lightSphere.w);
    KeepIndices(list, [&](int i) {
        return CullCastersCommon(context, nodes[i], bounds[i]) && IntersectAABBSphere(bounds[i], sphere);
    });
}

void CullSpotShadows(IndexList& list, const SceneNode* nodes, const AABB* bounds,
                     const ShadowCasterCullingContext& context)
{
    // First tests the world box against the cone's frustum, then the local box against the same
    // frustum in the object's space. The second is tighter for turned objects: a cube of size 1
    // turned by 45 degrees has a world box about 1.41 wide, while its local box stays 1 wide.
    KeepIndices(list, [&](int i) {
        if (!CullCastersCommon(context, nodes[i], bounds[i]) || !IntersectAABBFrustumFull(bounds[i], context.spotPlanes))
            return false;
        const BaseRenderer::TransformInfo& info = nodes[i].renderer->GetTransformInfo();
        // A copy, because the multiplication changes the matrix in place and the context is shared
        // by the ranges.
        Matrix4x4f toProjection = context.spotWorldToProjection;
        toProjection *= info.worldMatrix;
        Plane planes[6];
        ExtractProjectionPlanes(toProjection, planes);
        return IntersectAABBFrustumFull(info.localAABB, planes);
    });
}

// Fills the list from [begin, end) instead of filtering it, so it has to run before the filters
// and needs room for end - begin indices.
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
    // One cascade under projection 0 has nothing to tell apart, so the casters' masks are left as
    // they came.
    if ((projection == 0 && cascadeCount == 1) || cascadeCount <= 0)
        return;
    // One low bit per cascade: 4 cascades give 15. Both passes below can only clear bits, and a
    // disabled cascade keeps its bit.
    const uint32_t allCascades = (1u << cascadeCount) - 1u;
    for (ShadowCasterData& caster : casters)
        caster.visibleCascades = allCascades;

    // Compares in light space, where x and y run across the light's direction. Depth is ignored,
    // since a caster anywhere along that direction may reach the cascade's sphere.
    if (projection == 1)
    {
        Matrix4x4f worldToLight;
        QuaternionToMatrix(Conjugate(lightRotation), worldToLight);
        for (int c = 0; c < cascadeCount; ++c)
        {
            if (!cascades[c].enabled)
                continue;
            // Rotation without translation is enough, because just the difference between the two
            // centres is used.
            const Vector3f centre = worldToLight.MultiplyVector3(cascades[c].sphereCenter);
            for (ShadowCasterData& caster : casters)
            {
                const Vector3f boxCentre = worldToLight.MultiplyVector3(caster.worldAABB.GetCenter());
                const float dx = boxCentre.x - centre.x;
                const float dy = boxCentre.y - centre.y;
                // The box is replaced by the sphere around it, which can keep too much but doesn't
                // drop a real caster. With a cascade radius of 10 and an extent of (1, 2, 2),
                // whose length is 3, the bit is cleared beyond 13.
                if (std::sqrt(dx * dx + dy * dy) > cascades[c].sphereRadius + Magnitude(caster.worldAABB.GetExtent()))
                    caster.visibleCascades &= ~(1u << c);
            }
        }
    }

    // With a single cascade there are no inner split planes to test against.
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
            // The source far plane sits at the shadow distance, the near plane at the camera's
            // near distance. For a near of 0.3, a shadow distance of 100 and a cascade from 10 to
            // 25, the near d drops by 9.7 and the far d by 75.
            planes[5].d += cascade.splitFar - shadowCullData.shadowDistance;
            // The sides are the same for all cascades, as are the first near and the last far
            // plane as outer limits. That leaves the inner split planes and their edges.
            const bool skip[6] = {true, true, true, true, c == 0, c == cascadeCount - 1};
            ShadowCasterCull cull;
            // The scales move the projection's corners to the split distances, matching the
            // shifted planes: a split at 10 with a projection near of 0.3 scales the near corners
            // by about 33.3.
            CalculateShadowCasterCull(shadowCullData.camera != nullptr && shadowCullData.camera->GetOrthographic(),
                                      planes, shadowCullData.cullClipToWorld, shadowCullData.eyePos,
                                      cascade.splitNear / shadowCullData.projectionNear,
                                      cascade.splitFar / shadowCullData.projectionFar, kLightDirectional,
                                      lightDirection, cull, skip);
            const uint32_t bit = 1u << c;
            // A caster that already lost this cascade's bit to the sphere test isn't tested again.
            for (ShadowCasterData& caster : casters)
                if ((caster.visibleCascades & bit) != 0 &&
                    !IntersectAABBPlaneBounds(caster.worldAABB, cull.planes, cull.planeCount))
                    caster.visibleCascades &= ~bit;
        }
    }
}

namespace
{
// Fewest renderers one caster culling job tests.
const int kMinimumCasterCullingNodesPerJob = 4096;

// One renderer list's share of one light's caster cull. Freed by the combine step.
struct ShadowCullingJobData
{
    const SceneCullingParameters* parameters; // the shadowed light's
    // A copy for each job group; the shadow cull data it points to is still shared and must
    // outlive the jobs.
    ShadowCasterCullingContext context;
    int lightType;
    // Whether the culling callback also filters these casters: set for directional lights, not for
    // local ones.
    bool runCallback;
    int listIndex;
    IndexList* output;
    int rangeCount;
    // rangeSize holds the renderers to test before the job and the kept count after it, as
    // PackRangeIndices expects.
    BlockRange ranges[kMaxBlockRanges];
};

// Falls back to a default quality setting when there are no quality settings.
int CurrentShadowProjection()
{
    const QualitySettings* quality = GetQualitySettingsPtr();
    return quality != nullptr ? quality->GetCurrent().shadowProjection
                              : QualitySettings::QualitySetting().shadowProjection;
}

Vector3f ViewDirection(const Camera& camera)
{
    // The camera looks along its negative Z axis. The axis is normalised as the matrix may carry
    // scale, and one of almost no length gives a zero vector.
    const Vector3f axis = -1.0f * camera.GetCameraToWorldMatrix().GetAxisZ();
    const float length = Magnitude(axis);
    return length >= 0.00001f ? axis / length : Vector3f(0.0f, 0.0f, 0.0f);
}

bool InvertMatrix(const Matrix4x4f& in, Matrix4x4f& out)
{
    return InvertMatrix4x4_Full(in.GetPtr(), out.GetPtr());
}

void CullShadowCastersJob(void* userData, unsigned rangeIndex)
{
    ShadowCullingJobData& data = *static_cast<ShadowCullingJobData*>(userData);
    const SceneCullingParameters& parameters = *data.parameters;
    const RendererCullData& list = parameters.renderers[data.listIndex];
    BlockRange& range = data.ranges[rangeIndex];

    IndexList slice;
    slice.indices = data.output->indices + range.startIndex;
    slice.size = 0;
    slice.reservedSize = (int)range.rangeSize;
    const int begin = (int)range.startIndex;
    // The plane test fills the slice, so it must come first; the filters after it just shrink it.
    CullShadowCastersWithoutUmbra(slice, parameters, list.bboxes, begin, begin + (int)range.rangeSize);
    // Both halves of the node test are needed here, as no earlier step looked at masks, LOD or
    // disabled nodes.
    ProcessIndexListIsNodeVisibleInOut(parameters, list.nodes, list.bboxes, slice);
    // A light of another type gets no test of its own and keeps what passed so far.
    if (data.lightType == kLightDirectional)
        CullDirectionalShadows(slice, list.nodes, list.bboxes, data.context);
    else if (data.lightType == kLightPoint)
        CullPointShadows(slice, list.nodes, list.bboxes, data.context);
    else if (data.lightType == kLightSpot)
        CullSpotShadows(slice, list.nodes, list.bboxes, data.context);
    if (data.runCallback && parameters.cullingCallback != nullptr)
        parameters.cullingCallback(list.nodes, list.bboxes, slice, parameters.cullingCallbackData);
    range.rangeSize = (unsigned)slice.size;
}

// Packs the ranges' kept indices into one list and frees the job data.
void CombineShadowCasterIndexListsAndDestroyJob(void* userData)
{
    ShadowCullingJobData* data = static_cast<ShadowCullingJobData*>(userData);
    data->output->size = PackRangeIndices(data->output->indices, data->ranges, data->rangeCount);
    KORVA_FREE(kMemTempJobAlloc, data);
}

// The camera's mask comes first, then that of the cull parameters; with neither, the mask has
// every layer set.
uint32_t CameraMaskOf(const ShadowCullData& data)
{
    if (data.camera != nullptr)
        return data.camera->GetCullingMask();
    return data.sceneCullParameters != nullptr ? data.sceneCullParameters->cullingMask : ~0u;
}

// Prepares the light's parameters and schedules one job group per non-empty renderer list on its fence.
void ScheduleShadowCasterCulling(const ActiveLight& active, const ShadowCullData& shadowCullData,
                                 const SceneCullingParameters& cameraParameters, bool excludeLightmappedCasters,
                                 bool runCallback, ShadowedLight& shadowed)
{
    const Light& light = *active.light;
    // Copied into the record because the jobs read the parameters after this function has
    // returned; the copy's planes are then replaced by the caster planes.
    shadowed.cullingParameters = cameraParameters;
    PrepareParametersCullShadowCasters(active, shadowCullData, shadowed.cullingParameters, shadowed);
    const SceneCullingParameters& parameters = shadowed.cullingParameters;
    const int listCount = CountListsWithValidRendererCount(parameters.renderers);
    if (listCount == 0)
        return;

    ShadowCasterCullingContext context;
    context.shadowCullData = &shadowCullData;
    // A caster's layer has to be in both the light's mask and the camera's.
    context.casterMask = light.GetCullingMask() & CameraMaskOf(shadowCullData);
    // Lightmapped casters are left out when the caller asks for it and the light, not an area
    // light, is itself lightmapped in the baked and realtime mode.
    context.excludeLightmapped = light.GetType() != kLightArea && light.GetActuallyLightmapped() &&
                                 light.GetLightmapping() == Light::kLightmappingBakedAndRealtime &&
                                 excludeLightmappedCasters;
    context.lightSphere = Vector4f(light.GetWorldPosition(), light.GetRange());
    if (light.GetType() == kLightSpot)
    {
        Matrix4x4f projection;
        projection.SetPerspectiveCotan(light.GetCotanHalfSpotAngle(), 0.0001f, light.GetRange());
        Matrix4x4f flip;
        // The projection looks along negative Z while the light shines along its positive Z, so Z
        // is mirrored between the two.
        flip.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
        projection *= flip;
        // The rightmost factor applies first: world to light space, then the mirroring, then the
        // projection.
        projection *= light.GetWorldToLocalMatrix();
        context.spotWorldToProjection = projection;
        ExtractProjectionPlanes(projection, context.spotPlanes);
    }

    const JobFence noDependency;
    // The count must match the groups scheduled below, one for each list with renderers.
    BeginJobSet(shadowed.cullingFence, listCount);
    for (int i = 0; i < kVisibleListCount; ++i)
    {
        const int count = (int)parameters.renderers[i].rendererCount;
        if (count == 0)
            continue;
        ShadowCullingJobData* data = static_cast<ShadowCullingJobData*>(
            KORVA_MALLOC_ALIGNED(kMemTempJobAlloc, sizeof(ShadowCullingJobData), alignof(ShadowCullingJobData)));
        // The memory comes raw, so the members are constructed in place. The combine step frees it
        // without running a destructor, so no member may own anything.
        new (data) ShadowCullingJobData();
        data->parameters = &parameters;
        data->context = context;
        data->lightType = light.GetType();
        data->runCallback = runCallback;
        data->listIndex = i;
        data->output = &shadowed.visibleShadowCasters.visible[i];
        data->rangeCount =
            ConfigureBlockRangesWithMinIndicesPerJob(data->ranges, count, kMinimumCasterCullingNodesPerJob);
        ScheduleJobForEachJobSetInternal(shadowed.cullingFence, CullShadowCastersJob, data, data->rangeCount,
                                         noDependency, CombineShadowCasterIndexListsAndDestroyJob);
    }
    EndJobSet(shadowed.cullingFence);
}
}

// Returns false under projection 0 and leaves centre and radius alone, so callers set their
// fallback values first.
bool CalculateSphericalShadowRange(const Camera& camera, Vector3f& centre, float& radius)
{
    if (CurrentShadowProjection() == 0)
        return false;
    const float distance = camera.CalculateShadowDistance();
    const float offset = CalculateShadowSphereOffset(camera);
    centre = camera.GetPosition() + ViewDirection(camera) * (offset * distance);
    // Offset and radius add up to the shadow distance, so the sphere ends exactly there. With a
    // distance of 100 and an offset of 0.267, the centre is 26.7 ahead and the radius is 73.3.
    radius = (1.0f - offset) * distance;
    return true;
}

void CalculateLightShadowCenterAndType(const Camera& camera, Vector4f& centreAndType, float& distance, float& radius)
{
    distance = camera.CalculateShadowDistance();
    // The full distance around the camera is the fallback if the range isn't spherical.
    radius = distance;
    Vector3f centre = camera.GetPosition();
    const bool spherical = CalculateSphericalShadowRange(camera, centre, radius);
    centreAndType = Vector4f(centre, spherical ? 1.0f : 0.0f);
}

void SetupShadowCullData(Camera& camera, const Vector3f& eyePos, const ShaderReplaceData& replace,
                         const SceneCullingParameters* sceneCullParameters, ShadowCullData& data)
{
    data.camera = &camera;
    data.eyePos = eyePos;
    data.viewDir = ViewDirection(camera);
    data.shadowDistance = camera.CalculateShadowDistance();
    data.projectionNear = camera.GetProjectionNear();
    data.projectionFar = camera.GetProjectionFar();
    // How far along its ray from the eye a far corner lies at the shadow distance: 50 out of 1000
    // gives 0.05.
    data.farPlaneScale = data.shadowDistance / data.projectionFar;
    const Rectf rect = camera.GetCameraRect(false);
    data.viewWidth = rect.width;
    data.viewHeight = rect.height;
    data.worldToClip = camera.GetWorldToClipMatrix();
    data.cullWorldToClip = data.worldToClip;
    InvertMatrix(data.cullWorldToClip, data.cullClipToWorld);

    // A plain perspective frustum has each far corner on the ray from the eye through its near corner.
    Vector3f corners[8];
    GetFrustumPoints(data.cullClipToWorld, corners);
    const Vector3f eye = camera.GetPosition();
    const float ratio = data.projectionFar / data.projectionNear;
    bool plain = true;
    for (int i = 0; i < 4 && plain; ++i)
    {
        const Vector3f predicted = eye + (corners[i] - eye) * ratio;
        // The limit is on squared lengths, so 0.01 allows an error of a tenth of the edge's
        // length.
        const float edgeSquared = SqrMagnitude(corners[i + 4] - corners[i]);
        if (SqrMagnitude(predicted - corners[i + 4]) > 0.01f * edgeSquared)
            plain = false;
    }
    // For other projections, culling uses a frustum rebuilt from the camera's near and far;
    // worldToClip keeps the real matrix.
    if (!plain)
    {
        Matrix4x4f projection;
        camera.GetImplicitProjectionMatrix(camera.GetNear(), camera.GetFar(), projection);
        projection *= camera.GetWorldToCameraMatrix();
        data.cullWorldToClip = projection;
        InvertMatrix(data.cullWorldToClip, data.cullClipToWorld);
    }

    // Puts the far plane at the shadow distance and fills baseFarDistance, which the lines below
    // and the layer distance test need.
    camera.CalculateFrustumPlanes(data.shadowCullPlanes, data.cullWorldToClip, data.shadowDistance,
                                  data.baseFarDistance, false);
    for (int i = 0; i < 6; ++i)
        data.cameraCullPlanes[i] = data.shadowCullPlanes[i];
    // The same planes, but with the far one at the camera's full far distance.
    data.cameraCullPlanes[kCullingFarPlane].d = camera.GetFar() + data.baseFarDistance;

    // A range so large that it excludes nothing, kept if the projection isn't spherical. Its
    // square, 1e30, still fits in a float.
    data.shadowCullCenter = Vector3f(0.0f, 0.0f, 0.0f);
    data.shadowCullRadius = 1e15f;
    data.useSphereCulling = CalculateSphericalShadowRange(camera, data.shadowCullCenter, data.shadowCullRadius);
    data.shadowCullSquareRadius = data.shadowCullRadius * data.shadowCullRadius;

    // The size comes from the destination, so the camera's array must have at least as many
    // entries.
    std::memcpy(data.layerCullDistances, camera.GetLayerCullDistances(), sizeof(data.layerCullDistances));
    data.layerCullSpherical = camera.GetLayerCullSpherical();
    data.reserved = nullptr;
    data.sceneCullParameters = sceneCullParameters;
    data.shaderReplace = replace;
}

void FindShadowCastingLights(ActiveLights& lights, dynamic_array<ShadowedLight>& shadowed, int first, int end)
{
    for (int i = first; i < end; ++i)
    {
        ActiveLight& active = lights.lights[i];
        active.shadowedLight = nullptr;
        if (active.light == nullptr || active.light->GetShadows() == kShadowNone || !active.insideShadowRange ||
            !active.visible)
            continue;
        // Active lights point at these records: the array must never move.
        if (shadowed.size() == shadowed.capacity())
        {
            ErrorString("FindShadowCastingLights: no room reserved for another shadowed light");
            continue;
        }
        ShadowedLight& record = shadowed.push_back();
        // Constructed explicitly so that no field starts with whatever the slot held.
        new (&record) ShadowedLight();
        // The way back from record to light; the caster culls look up the active light with it.
        record.lightIndex = i;
        active.shadowedLight = &record;
    }
}

void PrepareParametersCullShadowCasters(const ActiveLight& light, const ShadowCullData& shadowCullData,
                                        SceneCullingParameters& parameters, ShadowedLight& shadowedLight)
{
    // Has to come before the jobs are scheduled, since they write their indices into this output.
    CreateCullingOutput(parameters.renderers, shadowedLight.visibleShadowCasters);
    const Light& source = *light.light;
    const int type = source.GetType();
    const bool orthographic = shadowCullData.camera != nullptr && shadowCullData.camera->GetOrthographic();
    const Vector3f lightVector = type == kLightDirectional ? source.GetWorldForward() : source.GetWorldPosition();
    ShadowCasterCull cull;
    // shadowCullPlanes already ends at the shadow distance while the matrix reaches the
    // projection's far plane, so farPlaneScale pulls the far corners in to match.
    CalculateShadowCasterCull(orthographic, shadowCullData.shadowCullPlanes, shadowCullData.cullClipToWorld,
                              shadowCullData.eyePos, 1.0f, shadowCullData.farPlaneScale, type, lightVector, cull,
                              kAlreadyTestedNone);
    if (shadowCullData.camera != nullptr)
        shadowCullData.camera->CalculateCustomCullingParameters(parameters, cull.planes, cull.planeCount);
    else
        SetCullingPlanes(parameters, cull.planes, cull.planeCount);
    if (type == kLightDirectional)
        parameters.lightDir = -1.0f * source.GetWorldForward();
}

void CullDirectionalShadowCasters(int shadowedDirectionalCount, const SceneCullingParameters& parameters,
                                  CullResults& results)
{
    if (shadowedDirectionalCount <= 0 || !parameters.cullLights || results.shadowCullData == nullptr)
        return;
    // Takes the first records of the array, so those of the directional lights must come before
    // the others.
    for (int i = 0; i < shadowedDirectionalCount && i < (int)results.shadowedLights.size(); ++i)
    {
        ShadowedLight& shadowed = results.shadowedLights[i];
        const ActiveLight& active = results.activeLights.lights[shadowed.lightIndex];
        ScheduleShadowCasterCulling(active, *results.shadowCullData, parameters,
                                    parameters.excludeLightmappedShadowCasters, true, shadowed);
    }
}

void CullLocalLightShadowCasters(int first, int end, bool excludeLightmapped, CullResults& results)
{
    if (results.shadowCullData == nullptr)
        return;
    // end may lie past the array; the size check cuts it off.
    for (int i = first; i < end && i < (int)results.shadowedLights.size(); ++i)
    {
        ShadowedLight& shadowed = results.shadowedLights[i];
        const ActiveLight& active = results.activeLights.lights[shadowed.lightIndex];
        ScheduleShadowCasterCulling(active, *results.shadowCullData, results.sceneCullParameters, excludeLightmapped,
                                    false, shadowed);
    }
}
