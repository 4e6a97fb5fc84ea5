/*
 * Works out which active lights reach each visible node and packs them into one array, highest
 * sort value first. CullAllPerObjectLights decides on the calling thread which nodes need such a
 * list, then schedules jobs that each fill a private array for one range of nodes. The combine
 * step joins these arrays in range order and shifts the offsets to match, so node i's lights run
 * from offsets[i] up to offsets[i + 1]. Nodes, active lights and both output arrays must stay in
 * place until the fence is complete.
 */
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/PerObjectLightCulling.h"

#include <algorithm>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Sphere.h"
#include "Runtime/Graphics/LightProbeUtils.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"

namespace
{
// Shared by the jobs of one cull; each job owns one lights array and its ranges' slice of the offsets. Freed by
// the combine step.
struct PerObjectLightCullingJobData
{
    const VisibleNode* nodes;
    const ActiveLights* lights;
    int renderingPath;
    bool legacyLightmapsMode;
    bool hasProbeTetrahedra;
    bool hasBakedProbes;
    dynamic_array<uint8_t> needsLights{kMemTempJobAlloc};
    dynamic_array<CulledLight> jobLights[kMaxBlockRanges];
    BlockRange ranges[kMaxBlockRanges];
    int rangeCount;
    dynamic_array<CulledLight>* output;
    dynamic_array<uint32_t>* offsets;
};

// For the prepass and deferred paths: whether the forward pass draws the renderer anyway.
bool NeedsForwardLights(const BaseRenderer& renderer, int renderingPath)
{
    // Shader sub-shader slots per path: vertex-lit, vertex-lit lightmapped, forward, prepass, deferred.
    const int slot = renderingPath == kRenderPathPrePass ? 3 : 4;
    const int count = renderer.GetMaterialCount();
    // A renderer without materials still goes round once, with the default material standing in.
    for (int i = 0; i < std::max(count, 1); ++i)
    {
        Korva::Material* material = count > 0 ? (Korva::Material*)renderer.GetMaterial(i) : nullptr;
        if (material == nullptr)
            material = Korva::Material::GetDefault();
        if (material == nullptr)
            return true;
        // One such material is enough to answer for the whole renderer, whatever path its shader
        // supports.
        if (material->GetActualRenderQueue() > 2500)
            return true;
        Shader* shader = material->GetShader();
        Vireshold::IntShader* parsed = shader != nullptr ? shader->GetParsedShader() : nullptr;
        if (parsed == nullptr || parsed->GetSubShaderIndexForRenderPath(slot) < 0)
            return true;
    }
    return false;
}

bool SpotTouchesNode(const ActiveLight& active, const VisibleNode& node)
{
    if (!IntersectAABBAABB(node.worldAABB, active.bounds))
        return false;
    const Light& light = *active.light;
    const float range = light.GetRange();
    Matrix4x4f frustum;
    // The near distance is kept off zero: range 5 would give 0.00005 and is raised to 0.0001,
    // while range 100 gives 0.001.
    frustum.SetPerspectiveCotan(light.GetCotanHalfSpotAngle(), std::max(range * 0.00001f, 0.0001f), range);
    Matrix4x4f flip;
    flip.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
    frustum *= flip;
    frustum *= light.GetWorldToLocalMatrix();
    // With this last factor the matrix maps the node's local space to the light's clip space. The
    // planes taken from it are then in local space too, and the node's untransformed box can be
    // tested directly.
    frustum *= node.worldMatrix;
    Plane planes[6];
    ExtractProjectionPlanes(frustum, planes);
    return IntersectAABBFrustumFull(node.localAABB, planes);
}

// The world-space box is looser than the node when the node is rotated, so a hit there is
// confirmed against the local box under the node's transform.
bool PointTouchesNode(const ActiveLight& active, const VisibleNode& node)
{
    const Sphere sphere(active.light->GetWorldPosition(), active.light->GetRange());
    return IntersectAABBSphere(node.worldAABB, sphere) &&
           IntersectTransformedAABBSphere(node.localAABB, node.worldMatrix, node.transformType, sphere);
}

// A local light's luminance is weakened by its distance to the box centre: at distance 0 the
// factor is 1, at half the range 1 / 7.25, at the full range 1 / 26. The render mode bias is added
// last, so distance doesn't shrink it.
float SortValue(const ActiveLight& active, const VisibleNode& node)
{
    const Light& light = *active.light;
    float value = active.luminance;
    if (active.lightType == kLightDirectional)
    {
        if (light.GetShadows() != kShadowNone)
            value *= 16.0f;
    }
    else
    {
        const float range = light.GetRange();
        const float d2 = SqrMagnitude(light.GetWorldPosition() - node.worldAABB.GetCenter());
        value *= 1.0f / (1.0f + 25.0f * d2 / (range * range));
    }
    return value + GetRenderModeSortBias(active.renderMode);
}

void CullNodeLights(const PerObjectLightCullingJobData& data, int nodeIndex, dynamic_array<CulledLight>& out,
                    VisibleNode& node)
{
    // The start is stored even when the node gets no lights, which leaves it an empty slice. It
    // counts within this job's own array until the combine step shifts it.
    const size_t first = out.size();
    (*data.offsets)[nodeIndex] = (uint32_t)first;
    node.hasOffscreenLights = false;
    if (!data.needsLights[nodeIndex])
        return;
    const BaseRenderer& renderer = *node.renderer;
    const uint32_t layerBit = 1u << (renderer.GetLayer() & 31);
    // Whether the node already has baked light, from a lightmap or from probes; a lightmapped
    // light is then skipped so it isn't added twice. Legacy lightmaps mode turns that skip off.
    const bool bakedLighting =
        renderer.GetLightmapIndexRaw(kLightmapBaked) < BaseRenderer::kFirstReservedLightmapIndex ||
        (!data.legacyLightmapsMode && data.renderingPath != kRenderPathVertex &&
         IsUsingLightProbesForRendering(renderer, data.hasProbeTetrahedra, data.hasBakedProbes));
    const ActiveLights& lights = *data.lights;
    bool offscreen = false;
    for (size_t i = 0; i < lights.lights.size(); ++i)
    {
        const ActiveLight& active = lights.lights[i];
        if ((active.cullingMask & layerBit) == 0)
            continue;
        if (bakedLighting && active.light->GetActuallyLightmapped() && !data.legacyLightmapsMode)
            continue;
        bool accepted = false;
        switch (active.lightType)
        {
        case kLightDirectional:
            accepted = true;
            break;
        case kLightSpot:
            accepted = SpotTouchesNode(active, node);
            break;
        case kLightPoint:
            accepted = PointTouchesNode(active, node);
            break;
        default:
            break;
        }
        if (!accepted)
            continue;
        CulledLight& culled = out.push_back();
        culled.lightIndex = (uint32_t)i;
        culled.sortValue = SortValue(active, node);
        offscreen = offscreen || active.isOffscreen;
    }
    // Only this node's tail of the array is sorted. The stable sort leaves lights of equal value
    // in active list order.
    std::stable_sort(out.begin() + first, out.end(),
                     [](const CulledLight& a, const CulledLight& b) { return a.sortValue > b.sortValue; });
    node.hasOffscreenLights = offscreen;
}

void PerObjectLightCullingJob(void* userData, unsigned rangeIndex)
{
    PerObjectLightCullingJobData& data = *static_cast<PerObjectLightCullingJobData*>(userData);
    const BlockRange& range = data.ranges[rangeIndex];
    dynamic_array<CulledLight>& out = data.jobLights[rangeIndex];
    out.reserve(range.rangeSize * 5);
    // Nodes are only read elsewhere while the fence runs; each job writes its own nodes' flags.
    VisibleNode* nodes = const_cast<VisibleNode*>(data.nodes);
    for (unsigned k = 0; k < range.rangeSize; ++k)
    {
        const int index = (int)(range.startIndex + k);
        CullNodeLights(data, index, out, nodes[index]);
    }
}

void PerObjectLightCullingCombineJob(void* userData)
{
    PerObjectLightCullingJobData* data = static_cast<PerObjectLightCullingJobData*>(userData);
    size_t total = 0;
    for (int k = 0; k < data->rangeCount; ++k)
        total += data->jobLights[k].size();
    dynamic_array<CulledLight>& output = *data->output;
    dynamic_array<uint32_t>& offsets = *data->offsets;
    output.resize_uninitialized(0);
    output.reserve(total);
    uint32_t start = 0;
    // With two ranges whose arrays hold 4 and 5 lights, local offsets 0 and 3 stay as they are in
    // the first, 0 and 2 become 4 and 6 in the second, and the closing entry is 9.
    for (int k = 0; k < data->rangeCount; ++k)
    {
        const BlockRange& range = data->ranges[k];
        for (unsigned n = 0; n < range.rangeSize; ++n)
            offsets[range.startIndex + n] += start;
        const dynamic_array<CulledLight>& part = data->jobLights[k];
        for (size_t i = 0; i < part.size(); ++i)
            output.push_back(part[i]);
        start += (uint32_t)part.size();
    }
    offsets[offsets.size() - 1] = start;
    // The object was built with placement new, so its destructor has to be called by hand to
    // release the arrays before the memory goes.
    data->~PerObjectLightCullingJobData();
    KORVA_FREE(kMemTempJobAlloc, data);
}
}

// Rounds the light tests up to whole jobs and spreads the nodes over them: tests worth 2.5 jobs
// give 3, so 100 nodes come to 33 each. The result is at least 1, even with more jobs than nodes.
int PerObjectLightCullingMinimumNodesPerJob(int nodeCount, int lightCount)
{
    const int jobs = (lightCount * nodeCount + kPerObjectLightTestsPerJob - 1) / kPerObjectLightTestsPerJob;
    return std::max(1, jobs > 0 ? nodeCount / jobs : nodeCount);
}

void CullAllPerObjectLights(JobFence& fence, int renderingPath, const dynamic_array<VisibleNode>& nodes,
                            const ActiveLights& lights, dynamic_array<CulledLight>& culledLights,
                            dynamic_array<uint32_t>& offsets)
{
    const int nodeCount = (int)nodes.size();
    const int lightCount = (int)lights.lights.size();
    if (nodeCount == 0 || lightCount == 0)
        return;

    void* memory = KORVA_MALLOC_ALIGNED(kMemTempJobAlloc, sizeof(PerObjectLightCullingJobData),
                                        alignof(PerObjectLightCullingJobData));
    PerObjectLightCullingJobData* data = new (memory) PerObjectLightCullingJobData();
    for (int k = 0; k < kMaxBlockRanges; ++k)
        data->jobLights[k].set_memory_label(kMemTempJobAlloc);
    data->nodes = nodes.data();
    data->lights = &lights;
    data->renderingPath = renderingPath;
    const LightmapSettings* lightmapSettings = GetLightmapSettingsPtr();
    data->legacyLightmapsMode = lightmapSettings != nullptr && lightmapSettings->GetLightmapsModeLegacy() == 1;
    data->hasProbeTetrahedra = lightmapSettings != nullptr && lightmapSettings->HasLightProbeTetrahedra();
    data->hasBakedProbes = lightmapSettings != nullptr && lightmapSettings->AreLightProbesBaked();
    data->output = &culledLights;
    data->offsets = &offsets;
    data->needsLights.resize_uninitialized(nodeCount);
    for (int i = 0; i < nodeCount; ++i)
    {
        const bool forwardPath = renderingPath == kRenderPathVertex || renderingPath == kRenderPathForward;
        // Settled before scheduling, so the jobs don't look at materials or shaders. On the vertex
        // and forward paths the material check is skipped.
        data->needsLights[i] = forwardPath || NeedsForwardLights(*nodes[i].renderer, renderingPath) ? 1 : 0;
    }
    // One entry more than there are nodes, so that the last node's slice has an end as well.
    offsets.resize_uninitialized(nodeCount + 1);
    data->rangeCount = ConfigureBlockRangesWithMinIndicesPerJob(
        data->ranges, nodeCount, PerObjectLightCullingMinimumNodesPerJob(nodeCount, lightCount));
    ScheduleJobForEachInternal(fence, PerObjectLightCullingJob, data, data->rangeCount,
                               PerObjectLightCullingCombineJob);
}
