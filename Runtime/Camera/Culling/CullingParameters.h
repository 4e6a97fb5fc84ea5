#pragma once

// What one cull reads: the camera's planes, masks and layer distances, the scene's renderer lists and LOD tables,
// and the visible index lists it writes.
#include <cstdint>

#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/float4.h"

// The renderer lists of a cull, in culling order.
enum CullingListType
{
    kStaticRenderers = 0,
    kDynamicRenderers = 1,
    kSceneIntermediate = 2,
    kCameraIntermediate = 3,
    kTreeRenderers = 4,
    kVisibleListCount = 5
};

// What the per-layer far cull distances mean.
enum LayerCullMode
{
    kLayerCullNone = 0,
    kLayerCullPlanar = 1,
    kLayerCullSpherical = 2
};

enum
{
    kMaxCullingPlanes = 10,
    // Plane lanes of the packed planes: kMaxCullingPlanes rounded up to four.
    kMaxOptimizedCullingPlanes = 12,
    kCullingLayerCount = 32,
    // Index of the far plane among the six frustum planes (left, right, bottom, top, near, far).
    kCullingFarPlane = 5
};

struct CullingParameters
{
    bool isOrthographic = false;
    Vector3f lodPosition = Vector3f(0.0f, 0.0f, 0.0f);
    float lodFieldOfView = 0.0f;
    float orthoSize = 0.0f;
    int cameraPixelHeight = 0;
    Plane cullingPlanes[kMaxCullingPlanes];
    int cullingPlaneCount = 0;
    uint32_t cullingMask = 0;
    float layerFarCullDistances[kCullingLayerCount] = {};
    int layerCull = kLayerCullNone;
    // cullingPlanes packed four at a time; optimizedPlaneCount lanes are used.
    float4 optimizedCullingPlanes[kMaxOptimizedCullingPlanes] = {};
    int optimizedPlaneCount = 0;
    Matrix4x4f worldToClipMatrix;
    Vector3f layerCullCenter = Vector3f(0.0f, 0.0f, 0.0f);
};

// One LOD group manager's choice for a camera: per group index, the shown-level mask and the cross-fade value.
struct LODDataArray
{
    const uint8_t* masks = nullptr;
    const float* fades = nullptr;
    int count = 0;
};

// The visible indices of each renderer list.
struct CullingOutput
{
    IndexList visible[kVisibleListCount];
    bool useOcclusion = false;
    void* occlusionVisibility = nullptr; // no occlusion provider: always null
};

// The caller's own test, run last over a job's surviving indices; it compacts the list in place.
typedef void (*CullingCallback)(const SceneNode* nodes, const AABB* bounds, IndexList& list, void* userData);

struct SceneCullingParameters : public CullingParameters
{
    RendererCullData renderers[kVisibleListCount];
    // Indexed by a node's LOD data index; slot 0 is the global LOD group manager.
    const LODDataArray* lodDataArrays = nullptr;
    int lodDataArrayCount = 0; // a node's index at or past it selects no LOD data
    bool excludeLightmappedShadowCasters = false;
    bool cullLights = false;
    int renderPath = 1;
    // The output this cull fills; shadow caster culling reads the camera's visible set through it.
    CullingOutput* cullingOutput = nullptr;
    // Shadow caster culls of a directional light: the direction toward the light.
    Vector3f lightDir = Vector3f(0.0f, 0.0f, 0.0f);
    // Occlusion data and gate state: no occlusion provider is registered, so these stay empty.
    const void* occlusionData = nullptr;
    int gateState = 0;
    CullingCallback cullingCallback = nullptr;
    void* cullingCallbackData = nullptr;
};

// Stores the planes (at most kMaxCullingPlanes) and their count and packs them for the fast bounds test.
void SetCullingPlanes(CullingParameters& parameters, const Plane* planes, int planeCount);

// Gives each visible list room for its renderer list's count, size 0.
void CreateCullingOutput(const RendererCullData* lists, CullingOutput& output);
void DestroyCullingOutput(CullingOutput& output);

// The number of the five lists whose renderer count is not zero.
int CountListsWithValidRendererCount(const RendererCullData* lists);
