#pragma once

// Where one camera receives shadows (ShadowCullData) and, per shadow-casting active light, the renderers that may
// throw a shadow into it (ShadowedLight). Filled by shadow caster culling; the culling results own both.
#include <cstdint>
#include <vector>

#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

class Camera;
class Transform;
struct SceneNode;
class Shader;

// A camera render's replacement shader and tag; none: null and -1.
struct ShaderReplaceData
{
    Shader* replacementShader = nullptr;
    int replacementTagID = -1;
};

struct ShadowCullData
{
    Camera* camera = nullptr;
    Matrix4x4f cullClipToWorld;
    Matrix4x4f cullWorldToClip;
    Matrix4x4f worldToClip;
    Vector3f eyePos = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f viewDir = Vector3f(0.0f, 0.0f, 0.0f);
    float viewWidth = 0.0f;
    float viewHeight = 0.0f;
    float layerCullDistances[kCullingLayerCount] = {};
    bool layerCullSpherical = false;
    float baseFarDistance = 0.0f;
    Plane cameraCullPlanes[6];
    Plane shadowCullPlanes[6];
    Vector3f shadowCullCenter = Vector3f(0.0f, 0.0f, 0.0f);
    float shadowCullRadius = 1e15f;
    float shadowCullSquareRadius = 1e30f;
    bool useSphereCulling = false;
    float shadowDistance = 0.0f;
    float projectionNear = 0.0f;
    float projectionFar = 0.0f;
    float farPlaneScale = 0.0f;
    void* reserved = nullptr;
    const SceneCullingParameters* sceneCullParameters = nullptr;
    ShaderReplaceData shaderReplace;
};

// Caster culling planes of one light.
struct ShadowCasterCull
{
    Plane planes[kMaxCullingPlanes];
    int planeCount = 0;
};

struct ShadowedLight
{
    int lightIndex = 0; // index of its ActiveLight
    CullingOutput visibleShadowCasters;
    JobFence cullingFence;
    SceneCullingParameters cullingParameters; // the camera's, with the caster planes
    uintptr_t occlusionShadowCuller = 0; // no occlusion provider: always 0
};

// Fills the data from the camera: matrices (an implicit projection when the frustum is not a plain perspective one),
// shadow and camera cull planes, the shadow sphere, layer distances, the culling parameters and the replacement.
void SetupShadowCullData(Camera& camera, const Vector3f& eyePos, const ShaderReplaceData& replace,
                         const SceneCullingParameters* sceneCullParameters, ShadowCullData& data);

// With a shadow projection other than 0: the sphere shadows are received in, and true; else false, arguments kept.
bool CalculateSphericalShadowRange(const Camera& camera, Vector3f& centre, float& radius);
// (centre, 0 or 1): the camera position and 0, or the shadow sphere's centre and 1; distance is the shadow distance
// and radius the sphere's (the shadow distance without a sphere).
void CalculateLightShadowCenterAndType(const Camera& camera, Vector4f& centreAndType, float& distance, float& radius);

// Whether bounds can receive shadows: inside the shadow sphere, or on the near side of the shadow distance plane.
bool IsObjectWithinShadowRange(const ShadowCullData& shadowCullData, const AABB& bounds);

// Of one shadow sphere: how far along the view its centre sits, as a fraction of the shadow distance.
float CalculateShadowSphereOffset(const Camera& camera);
// (1 - strength, far clip / d, 1 / (0.2 d), -(e - 0.2 d) / (0.2 d)) with d the shadow distance and e the fade end;
// with e <= 0, (1 - strength, +inf, 0, 1).
void CalculateLightShadowFade(const Camera& camera, float strength, float shadowDistance, float fadeEnd,
                              Vector4f& out);

// The planes outside of which nothing can throw a shadow into the frustum: the frustum planes that face the light
// plus planes along the silhouette edges. At most kMaxCullingPlanes; planes marked in skipPlanes are left out.
void CalculateShadowCasterCull(bool orthographic, const Plane* planes, const Matrix4x4f& clipToWorld,
                               const Vector3f& eye, float nearScale, float farScale, int lightType,
                               const Vector3f& lightVector, ShadowCasterCull& out, const bool* skipPlanes);
// The same for the light's transform: its +z axis for a directional light, its position otherwise.
void CalculateShadowCasterCull(bool orthographic, const Plane* planes, const Matrix4x4f& clipToWorld,
                               const Vector3f& eye, float nearScale, float farScale, int lightType,
                               const Transform& lightTransform, ShadowCasterCull& out);
// The plane through the frustum edge shared by planes a and b (c picks the edge's ends) and the light; false when
// the light lies along the edge.
bool AddShadowCasterCullPlane(bool orthographic, const Plane* planes, const Matrix4x4f& clipToWorld,
                              const Vector3f& eye, float nearScale, float farScale, int planeA, int planeB,
                              int planeC, int lightType, const Vector3f& lightVector, Plane& out);

// What one light's caster tests read besides the nodes.
struct ShadowCasterCullingContext
{
    const ShadowCullData* shadowCullData = nullptr;
    uint32_t casterMask = 0;
    bool excludeLightmapped = false;
    Vector4f lightSphere;            // point lights
    Plane spotPlanes[6];             // spot lights, world space
    Matrix4x4f spotWorldToProjection; // spot lights: projection times the light's world-to-local
};

// The tests every caster passes: casts shadows, not baked when excluded, layer in the caster mask, within its
// layer's cull distance.
bool CullCastersCommon(const ShadowCasterCullingContext& context, const SceneNode& node, const AABB& bounds);
// Each keeps, in order, the indices of list that pass.
void CullDirectionalShadows(IndexList& list, const SceneNode* nodes, const AABB* bounds,
                            const ShadowCasterCullingContext& context);
void CullPointShadows(IndexList& list, const SceneNode* nodes, const AABB* bounds,
                      const ShadowCasterCullingContext& context);
void CullSpotShadows(IndexList& list, const SceneNode* nodes, const AABB* bounds,
                     const ShadowCasterCullingContext& context);
// Fills list with the indices in [begin, end) whose bounds meet the parameters' packed planes.
void CullShadowCastersWithoutUmbra(IndexList& list, const SceneCullingParameters& parameters, const AABB* bounds,
                                   int begin, int end);

// One directional shadow cascade as the shadow map render sets it up.
struct ShadowCascadeInfo
{
    bool enabled = false;
    Matrix4x4f lightToWorld;
    Matrix4x4f worldToLight;
    Matrix4x4f projection;
    Matrix4x4f viewProjection;
    Matrix4x4f shadowMatrix;
    Vector3f sphereCenter = Vector3f(0.0f, 0.0f, 0.0f);
    float sphereRadius = -1e9f;
    float texelSizeY = 0.0f;
    float texelSizeX = 0.0f;
    float splitNear = 0.0f;
    float splitFar = 0.0f;
    float lightNear = 0.0f;
    float lightFar = 0.0f;
};

// One renderer drawn into a shadow map: its parts are [partsBegin, partsEnd) of the part list.
struct ShadowCasterData
{
    const SceneNode* node = nullptr;
    AABB worldAABB;
    int partsBegin = 0;
    int partsEnd = 0;
    uint32_t visibleCascades = 1; // bit i: cascade i
    float lodFade = 0.0f;
};

// Clears each caster's bit of every cascade it cannot throw a shadow into; with one cascade and shadow projection
// 0, nothing changes.
void CullDirectionalCascades(std::vector<ShadowCasterData>& casters, const ShadowCascadeInfo* cascades,
                             int cascadeCount, const Quaternionf& lightRotation, const Vector3f& lightDirection,
                             const ShadowCullData& shadowCullData);
