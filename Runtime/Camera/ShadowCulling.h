#pragma once

// Where one camera receives shadows (ShadowCullData) and, per shadow-casting active light, the renderers that may
// throw a shadow into it (ShadowedLight). Filled by shadow caster culling; the culling results own both.
#include <cstdint>

#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"

class Camera;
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

// Stand-in until shadow cull data is built: only the camera and the eye position are filled.
inline void SetupShadowCullData(Camera& camera, const Vector3f& eyePos, const ShaderReplaceData& replace,
                                const SceneCullingParameters* sceneCullParameters, ShadowCullData& data)
{
    data.camera = &camera;
    data.eyePos = eyePos;
}
