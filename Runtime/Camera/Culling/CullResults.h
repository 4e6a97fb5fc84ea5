#pragma once

// Everything one camera's cull produces and its render reads: the visible index lists and nodes, active and
// per-object lights, shadowed lights, LOD choices and the fences of the jobs still filling them.
#include <cstdint>
#include <vector>

#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Camera/PerObjectLightCulling.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/dynamic_array.h"

// One visible renderer: a copy of its transform data, the renderer, its LOD fade and whether its light list holds
// an off-screen light.
struct VisibleNode : public BaseRenderer::TransformInfo
{
    BaseRenderer* renderer = nullptr;
    float lodFade = 0.0f;
    bool hasOffscreenLights = false;
};

class CullResults
{
public:
    CullResults();
    // Waits for every job still writing into the results, then frees everything.
    ~CullResults();

    CullResults(const CullResults&) = delete;
    CullResults& operator=(const CullResults&) = delete;

    // Refuses immediate destruction until the results go, when the value they found is put back: scripts called
    // while the results hold renderers must not free them. The first call keeps the value to restore.
    void DisableImmediateDestruction();

    // Creates the culling output for the lists (occlusion visibility only with occlusion data, never here) and
    // resets the light counters.
    void Init(const void* occlusionData, const RendererCullData* lists);

    JobFence occlusionBufferIsReady;
    JobFence sceneCullingOutputIsReady;
    CullingOutput sceneCullingOutput;
    JobFence prepareSceneNodesFence;
    dynamic_array<VisibleNode> nodes;                    // job temporary memory
    dynamic_array<BaseRenderer*> needsCullCallback;      // job temporary memory
    ActiveLights activeLights;
    dynamic_array<Vector4f> lightBounds;
    JobFence perObjectLightCullingFence;
    dynamic_array<CulledLight> culledLights;
    dynamic_array<uint32_t> perObjectLightOffsets;
    dynamic_array<ShadowedLight> shadowedLights;
    SceneCullingParameters sceneCullParameters;
    std::vector<dynamic_array<uint8_t> > lodMasks;       // per LOD group manager
    std::vector<dynamic_array<float> > lodFades;         // per LOD group manager
    dynamic_array<LODDataArray> lodDataArrays;
    dynamic_array<SceneNode> treeSceneNodes;
    dynamic_array<AABB> treeBoundingBoxes;
    ShadowCullData* shadowCullData = nullptr;            // frame temporary memory
    JobFence shadowCasterCullingFence;
    dynamic_array<int> shadowCasterScratch[2];
    ShaderReplaceData shaderReplaceData;
    bool isCulled = false;
    bool restoreImmediateDestruction = false;
    bool previousDisableImmediateDestruction = false;
};

// Waits for the occlusion, per-object light, shadow caster and every shadowed light's fence.
void SyncFenceCullResults(CullResults& results);
