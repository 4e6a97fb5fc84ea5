/*
 * Turns a camera's renderer lists into lists of visible indices, then into visible nodes with
 * fresh transform data. The work is cut into index ranges: a range job leaves its survivors at the
 * start of its own slice of a shared array, so the jobs need no locks, and a later step packs the
 * slices in range order. The per-camera CullScene sets the order: visibility, node building and
 * light culling, then the fence waits, callbacks and scripts, and last the transform copy and
 * per-object lights. Jobs read nodes and renderers through raw pointers, so they must finish
 * before scripts can change the scene.
 */
#include "Runtime/Camera/Culling/SceneCulling.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/Scene.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// One renderer list's share of a cull: the ranges its jobs work on. Freed by the combine step.
struct CullingJobData
{
    // Borrowed: it has to stay alive and unchanged until the culling fence completes.
    const SceneCullingParameters* parameters;
    IndexList* output;
    // Index into parameters->renderers; output is the visible list with the same index.
    int listIndex;
    int rangeCount;
    // rangeSize goes in as the number of nodes to test and comes back as the number kept.
    BlockRange ranges[kMaxBlockRanges];
};

// Returns 0 when the node's LOD data is missing. As 0 shares no bit with any mask, a node that has
// a LOD mask is then hidden, while a node whose mask is 0 is never asked about.
uint8_t SelectedLODMask(const SceneNode& node, const SceneCullingParameters& parameters)
{
    if (parameters.lodDataArrays == nullptr || node.lodIndexDataIndex >= parameters.lodDataArrayCount)
        return 0;
    const LODDataArray& data = parameters.lodDataArrays[node.lodIndexDataIndex];
    if (data.masks == nullptr || (int)node.lodGroup >= data.count)
        return 0;
    return data.masks[node.lodGroup];
}

// Runs the filters over one range. The first one fills the slice from the node flags alone, and
// the later ones shrink it, so the bounds are read just for nodes that passed the earlier tests.
void CullDynamicObjectsJob(void* userData, unsigned rangeIndex)
{
    CullingJobData& data = *static_cast<CullingJobData*>(userData);
    const SceneCullingParameters& parameters = *data.parameters;
    const RendererCullData& list = parameters.renderers[data.listIndex];
    BlockRange& range = data.ranges[rangeIndex];

    IndexList slice;
    // The slice aliases the output at the range's own start. A range can't keep more indices than
    // it tests, so it never writes into the next range's slice.
    slice.indices = data.output->indices + range.startIndex;
    slice.size = 0;
    slice.reservedSize = (int)range.rangeSize;
    const int begin = (int)range.startIndex;
    ProcessIndexListIsNodeVisibleStep1(parameters, list.nodes, begin, begin + (int)range.rangeSize, slice);
    CullObjectsWithoutUmbra(parameters, list.bboxes, slice);
    ProcessIndexListIsNodeVisibleStep2(parameters, list.nodes, list.bboxes, slice);
    if (parameters.cullingCallback != nullptr)
        parameters.cullingCallback(list.nodes, list.bboxes, slice, parameters.cullingCallbackData);
    // Hands the kept count to the combine step. A range starting at 256 with 256 nodes that keeps
    // 40 leaves its indices at 256 to 295 and a rangeSize of 40.
    range.rangeSize = (unsigned)slice.size;
}

// Packs the ranges' kept indices into one list and frees the job data.
void CullDynamicSceneCombineJob(void* userData)
{
    CullingJobData* data = static_cast<CullingJobData*>(userData);
    data->output->size = PackRangeIndices(data->output->indices, data->ranges, data->rangeCount);
    KORVA_FREE(kMemTempJobAlloc, data);
}

void PrepareSceneNodesJobFunc(void* userData, unsigned)
{
    PrepareSceneNodesJob(static_cast<CullResults*>(userData));
}

// The visible nodes [begin, end) of the lists taken in order. Will-render renderers go to callbacks, or, without
// it, to the results' list from position begin on (their count in *callbackCount).
void PrepareSceneNodeRange(CullResults& results, int begin, int end, dynamic_array<BaseRenderer*>* callbacks,
                           unsigned* callbackCount)
{
    const SceneCullingParameters& parameters = results.sceneCullParameters;
    const CullingOutput& output = results.sceneCullingOutput;
    // Written just when callbacks is null; the caller must then have sized needsCullCallback to
    // the full node count.
    BaseRenderer** callbackSlice = results.needsCullCallback.data() + begin;
    unsigned callbackKept = 0;
    static const LODDataArray kNoLODData;
    int listStart = 0;
    // Maps [begin, end) onto the concatenated lists. With lists of 100 and 50 and the range [80,
    // 130), list 0 gives k = 80 to 99 and list 1 gives k = 0 to 29. A list that ends before begin
    // gets first >= last and is passed over.
    for (int i = 0; i < kVisibleListCount && listStart < end; ++i)
    {
        const IndexList& visible = output.visible[i];
        const int listEnd = listStart + visible.size;
        const int first = begin > listStart ? begin - listStart : 0;
        const int last = (end < listEnd ? end : listEnd) - listStart;
        const SceneNode* sceneNodes = parameters.renderers[i].nodes;
        // Node k of this list belongs at listStart + k, so ranges write separate elements and the
        // result doesn't depend on how the work was split.
        VisibleNode* out = results.nodes.data() + listStart;
        for (int k = first; k < last; ++k)
        {
            const SceneNode& node = sceneNodes[visible.indices[k]];
            // An index outside the LOD arrays binds the empty entry instead, so nothing past their
            // end is read.
            const LODDataArray& lod = parameters.lodDataArrays != nullptr &&
                                              node.lodIndexDataIndex < parameters.lodDataArrayCount
                                          ? parameters.lodDataArrays[node.lodIndexDataIndex]
                                          : kNoLODData;
            float fade = 0.0f;
            if (node.lodIndexMask != 0 && lod.masks != nullptr && (int)node.lodGroup < lod.count)
                fade = LODGroupManager::CalculateLODFade(node.lodGroup, node.lodIndexMask, lod.masks, lod.fades);
            // The transform data is copied once OnWillRenderObject has run (CopyVisibleTransforms): it is left
            // unset here.
            VisibleNode& visibleNode = out[k];
            // The array was resized without initialisation, so each field outside the transform
            // data has to be written here.
            visibleNode.renderer = node.renderer;
            visibleNode.lodFade = fade;
            visibleNode.hasOffscreenLights = false;
            if (node.needsCullCallback)
            {
                // Appending to a shared array works on a single thread. Jobs write to their own
                // slice instead, which holds one slot per node and so can't overflow.
                if (callbacks != nullptr)
                    callbacks->push_back(node.renderer);
                else
                    callbackSlice[callbackKept++] = node.renderer;
            }
        }
        listStart = listEnd;
    }
    if (callbackCount != nullptr)
        *callbackCount = callbackKept;
}

// A slice of the visible nodes, for the jobs that build them or copy their transform data.
struct VisibleNodeJobData
{
    CullResults* results;
    int rangeCount;
    BlockRange ranges[kMaxBlockRanges];
    // One flag per range, so no two jobs write the same one. Filled by the transform copy jobs
    // alone.
    bool sawDirty[kMaxBlockRanges];
};

void PrepareSceneNodesRangeJob(void* userData, unsigned rangeIndex)
{
    VisibleNodeJobData& data = *static_cast<VisibleNodeJobData*>(userData);
    BlockRange& range = data.ranges[rangeIndex];
    const int begin = (int)range.startIndex;
    // rangeSize is passed as the place for the callback count too. The end is worked out and
    // passed by value before the call, so overwriting the size doesn't disturb the loop.
    PrepareSceneNodeRange(*data.results, begin, begin + (int)range.rangeSize, nullptr, &range.rangeSize);
}

// The transform info holds bounds as well as a matrix, so either flag makes a copy of it stale.
inline bool NeedsTransformUpdate(const BaseRenderer& renderer)
{
    return renderer.IsTransformDirty() || renderer.IsBoundsDirty();
}

// Copies the transform data of the range's nodes whose renderers are clean; dirty ones are left for the main thread.
void CopyVisibleTransformsJob(void* userData, unsigned rangeIndex)
{
    VisibleNodeJobData& data = *static_cast<VisibleNodeJobData*>(userData);
    const BlockRange& range = data.ranges[rangeIndex];
    VisibleNode* nodes = data.results->nodes.data();
    bool sawDirty = false;
    for (unsigned k = range.startIndex; k < range.startIndex + range.rangeSize; ++k)
    {
        const BaseRenderer& renderer = *nodes[k].renderer;
        if (NeedsTransformUpdate(renderer))
            sawDirty = true;
        else
            static_cast<BaseRenderer::TransformInfo&>(nodes[k]) = renderer.GetTransformInfo();
    }
    data.sawDirty[rangeIndex] = sawDirty;
}

// Fresh transform data in every visible node, renderers updated in node order on this thread.
void CopyVisibleTransforms(CullResults& results)
{
    dynamic_array<VisibleNode>& nodes = results.nodes;
    // Lives on the stack, which works because the fence is completed before this function goes on.
    VisibleNodeJobData data;
    data.results = &results;
    data.rangeCount =
        ConfigureBlockRangesWithMinIndicesPerJob(data.ranges, (int)nodes.size(), kMinimumPreparedNodesPerJob);
    // Stays true when no jobs ran, so that the loop below does the whole copy itself.
    bool sawDirty = true;
    if (data.rangeCount > 1)
    {
        JobFence fence;
        ScheduleJobForEachInternal(fence, CopyVisibleTransformsJob, &data, data.rangeCount, nullptr);
        CompleteFenceInternal(fence);
        sawDirty = false;
        for (int k = 0; k < data.rangeCount; ++k)
            sawDirty = sawDirty || data.sawDirty[k];
    }
    if (!sawDirty)
        return;
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        VisibleNode& node = nodes[i];
        BaseRenderer* renderer = node.renderer;
        // Read before the update clears the flag, because the copy below depends on the earlier
        // state.
        const bool dirty = NeedsTransformUpdate(*renderer);
        if (dirty)
        {
            renderer->UpdateTransformInfo();
            renderer->ClearTransformDirty();
        }
        // After the jobs, clean nodes already have their copy and just the refreshed ones are
        // missing. Without jobs, nothing has been copied yet.
        if (dirty || data.rangeCount <= 1)
            static_cast<BaseRenderer::TransformInfo&>(node) = renderer->GetTransformInfo();
    }
}

// Keeps the entries of list for which keep(index) holds, in order.
template<class Predicate>
void CompactIndexList(IndexList& list, Predicate keep)
{
    // kept never passes i, so a write lands on an entry that was already read. Keeping the even
    // values of 4, 7, 9, 12 gives 4, 12 and a size of 2; what lies past the size is stale.
    int kept = 0;
    for (int i = 0; i < list.size; ++i)
    {
        const int index = list.indices[i];
        if (keep(index))
            list.indices[kept++] = index;
    }
    list.size = kept;
}
}

bool IsNodeVisibleFast(const SceneNode& node, const SceneCullingParameters& parameters)
{
    // The range test has to come before the shift, since shifting by a negative or too large layer
    // is undefined.
    if (node.layer < 0 || node.layer >= kCullingLayerCount || (parameters.cullingMask & (1u << node.layer)) == 0)
        return false;
    if (node.renderer == nullptr || node.disable)
        return false;
    // With a node mask of 2, a group mask of 6 shows the node (6 & 2 = 2) and a group mask of 4
    // hides it.
    return node.lodIndexMask == 0 || (SelectedLODMask(node, parameters) & node.lodIndexMask) != 0;
}

// Repeats the layer range test because it can be called without the fast test and indexes a
// per-layer array.
bool IsNodeVisibleSlow(const SceneNode& node, const AABB& bounds, const SceneCullingParameters& parameters)
{
    if (node.layer < 0 || node.layer >= kCullingLayerCount)
        return false;
    const float distance = parameters.layerFarCullDistances[node.layer];
    if (parameters.layerCull == kLayerCullSpherical)
    {
        // In spherical mode a distance of 0 means no limit.
        if (distance == 0.0f)
            return true;
        // Compares squares to avoid a root, and looks at the box's centre, not its size: with a
        // distance of 50, a centre offset of (30, 40, 0) gives 2500 <= 2500 and is kept.
        return SqrMagnitude(bounds.GetCenter() - parameters.layerCullCenter) <= distance * distance;
    }
    if (parameters.layerCull == kLayerCullPlanar)
    {
        // In planar mode the entry is used directly as the d of a plane parallel to the far plane,
        // and 0 has no special meaning.
        const Plane farPlane(parameters.cullingPlanes[kCullingFarPlane].normal, distance);
        return IntersectAABBPlaneBounds(bounds, &farPlane, 1);
    }
    return true;
}

bool IsNodeVisible(const SceneNode& node, const AABB& bounds, const SceneCullingParameters& parameters)
{
    return IsNodeVisibleFast(node, parameters) && IsNodeVisibleSlow(node, bounds, parameters);
}

// Overwrites what the list held, in ascending index order; it needs room for end - begin entries.
void ProcessIndexListIsNodeVisibleStep1(const SceneCullingParameters& parameters, const SceneNode* nodes, int begin,
                                        int end, IndexList& list)
{
    int kept = 0;
    for (int i = begin; i < end; ++i)
        if (IsNodeVisibleFast(nodes[i], parameters))
            list.indices[kept++] = i;
    list.size = kept;
}

void CullObjectsWithoutUmbra(const SceneCullingParameters& parameters, const AABB* bounds, IndexList& list)
{
    CompactIndexList(list, [&](int index) {
        return IntersectAABBPlaneBoundsOptimized(bounds[index], parameters.optimizedCullingPlanes,
                                                 parameters.optimizedPlaneCount);
    });
}

void ProcessIndexListIsNodeVisibleStep2(const SceneCullingParameters& parameters, const SceneNode* nodes,
                                        const AABB* bounds, IndexList& list)
{
    CompactIndexList(list, [&](int index) { return IsNodeVisibleSlow(nodes[index], bounds[index], parameters); });
}

// Runs both halves of the node test, for lists that have not been through step 1, such as the
// shadow caster slices.
void ProcessIndexListIsNodeVisibleInOut(const SceneCullingParameters& parameters, const SceneNode* nodes,
                                        const AABB* bounds, IndexList& list)
{
    CompactIndexList(list, [&](int index) { return IsNodeVisible(nodes[index], bounds[index], parameters); });
}

void CullScene(JobFence& occlusionFence, JobFence& cullingFence, const SceneCullingParameters& parameters,
               CullingOutput& output)
{
    // No occlusion provider is registered: the occlusion step never runs and the static list is culled like the
    // others.
    for (int i = 0; i < kVisibleListCount; ++i)
    {
        // Set here because a list without renderers gets no job that would write its size.
        output.visible[i].size = 0;
        // Every node may turn out visible, and range slices are placed by node index, so the room
        // must cover the whole renderer list.
        if (parameters.renderers[i].rendererCount > (size_t)output.visible[i].reservedSize)
        {
            ErrorString("CullScene: the culling output has less room than its renderer list");
            return;
        }
    }
    // The job set is opened with this count, so it has to match the number of lists that get past
    // the count == 0 test below.
    const int listCount = CountListsWithValidRendererCount(parameters.renderers);
    if (listCount == 0)
        return;

    BeginJobSet(cullingFence, listCount);
    for (int i = 0; i < kVisibleListCount; ++i)
    {
        const int count = (int)parameters.renderers[i].rendererCount;
        if (count == 0)
            continue;
        // Allocated apart from the stack because the jobs can outlive this call. No constructor
        // runs, so each field must be set before scheduling.
        CullingJobData* data = static_cast<CullingJobData*>(
            KORVA_MALLOC_ALIGNED(kMemTempJobAlloc, sizeof(CullingJobData), alignof(CullingJobData)));
        data->parameters = &parameters;
        data->output = &output.visible[i];
        data->listIndex = i;
        data->rangeCount = ConfigureBlockRangesWithMinIndicesPerJob(data->ranges, count, kMinimumCullingNodesPerJob);
        ScheduleJobForEachJobSetInternal(cullingFence, CullDynamicObjectsJob, data, data->rangeCount, occlusionFence,
                                         CullDynamicSceneCombineJob);
    }
    EndJobSet(cullingFence);
}

void PrepareSceneNodesJob(CullResults* results)
{
    const CullingOutput& output = results->sceneCullingOutput;
    size_t total = 0;
    for (int i = 0; i < kVisibleListCount; ++i)
        total += (size_t)output.visible[i].size;
    results->nodes.resize_uninitialized(total);
    // Emptied first, as the single-range path appends to it.
    results->needsCullCallback.resize_uninitialized(0);

    VisibleNodeJobData data;
    data.results = results;
    data.rangeCount = ConfigureBlockRangesWithMinIndicesPerJob(data.ranges, (int)total, kMinimumPreparedNodesPerJob);
    if (data.rangeCount <= 1)
    {
        PrepareSceneNodeRange(*results, 0, (int)total, &results->needsCullCallback, nullptr);
        return;
    }
    // Each range keeps its will-render renderers at the start of its own slice; they are packed in range order.
    results->needsCullCallback.resize_uninitialized(total);
    JobFence fence;
    ScheduleJobForEachInternal(fence, PrepareSceneNodesRangeJob, &data, data.rangeCount, nullptr);
    CompleteFenceInternal(fence);
    BaseRenderer** callbacks = results->needsCullCallback.data();
    // Packs in place, reading forward: kept is never ahead of the slot being read. With ranges at
    // 0 and 128 that kept 3 and 2, entries 128 and 129 move to 3 and 4.
    size_t kept = 0;
    for (int k = 0; k < data.rangeCount; ++k)
    {
        const BlockRange& range = data.ranges[k];
        for (unsigned j = 0; j < range.rangeSize; ++j)
            callbacks[kept++] = callbacks[range.startIndex + j];
    }
    results->needsCullCallback.resize_uninitialized(kept);
}

void InvokeOnWillRenderObject(const dynamic_array<BaseRenderer*>& renderers)
{
    if (renderers.empty())
        return;
    Korva::Scene& scene = Korva::GetScene();
    // Scripts run inside the loop while this list and the visible nodes hold raw renderer
    // pointers, which a removal could leave dangling.
    scene.SetPreventAddRemoveRenderer(true);
    for (size_t i = 0; i < renderers.size(); ++i)
    {
        // Entries that aren't a Renderer, or have no game object, have nobody to receive the
        // message.
        Renderer* renderer = dynamic_cast<Renderer*>(renderers[i]);
        if (renderer == nullptr || renderer->GetGameObjectPtr() == nullptr)
            continue;
        MessageData data;
        renderer->GetGameObjectPtr()->SendMessageAny(kOnWillRenderObject, data);
    }
    scene.SetPreventAddRemoveRenderer(false);
}

void CullScene(SceneCullingParameters& parameters, CullResults& results)
{
    // The node-building job reads the results' own copy of the parameters.
    if (&parameters != &results.sceneCullParameters)
        results.sceneCullParameters = parameters;
    const SceneCullingParameters& params = results.sceneCullParameters;

    CullScene(results.occlusionBufferIsReady, results.sceneCullingOutputIsReady, params, results.sceneCullingOutput);
    // A scene small enough to be culled on this thread has its nodes built here too.
    if (GetJobFenceState(results.sceneCullingOutputIsReady) == kJobFenceComplete)
    {
        // Work from an earlier use of this fence has to end before the same arrays are rebuilt on
        // this thread.
        CompleteFenceInternal(results.prepareSceneNodesFence);
        PrepareSceneNodesJob(&results);
    }
    else
        ScheduleJobDependsInternal(results.prepareSceneNodesFence, PrepareSceneNodesJobFunc, &results,
                                   results.sceneCullingOutputIsReady);
    if (params.cullLights)
        CullLights(params, results);

    CompleteFenceInternal(results.sceneCullingOutputIsReady);
    // The callbacks below run scripts that may disable renderers, move objects or change shadow settings: the jobs
    // that read the scene's nodes and the renderers (visible nodes, shadow casters) finish first.
    CompleteFenceInternal(results.prepareSceneNodesFence);
    SyncFenceCullResults(results);
    GlobalCallbacks::Get().afterCullingOutputReady.Invoke(results.sceneCullingOutput.visible, params.renderers);

    InvokeOnWillRenderObject(results.needsCullCallback);

    // Scripts may have moved objects in OnWillRenderObject.
    CopyVisibleTransforms(results);
    // Follows the transform copy, since the light culling is given the nodes. Its fence isn't
    // waited for here, so the nodes and light arrays must be left alone until it completes.
    if (params.cullLights)
        CullAllPerObjectLights(results.perObjectLightCullingFence, params.renderPath, results.nodes,
                               results.activeLights, results.culledLights, results.perObjectLightOffsets);
}

int PackRangeIndices(int* indices, const BlockRange* ranges, int rangeCount)
{
    // Range 0 is taken to start at index 0 and so is already in place.
    int total = rangeCount > 0 ? (int)ranges[0].rangeSize : 0;
    for (int k = 1; k < rangeCount; ++k)
    {
        const BlockRange& range = ranges[k];
        // Nothing moves while the earlier ranges are full. For ranges at 0, 256 and 512 that kept
        // 256, 10 and 20, range 1 stays, range 2 moves to 266 and the total is 286. Source and
        // destination can overlap, hence memmove.
        if (range.rangeSize != 0 && (int)range.startIndex != total)
            std::memmove(indices + total, indices + range.startIndex, sizeof(int) * range.rangeSize);
        total += (int)range.rangeSize;
    }
    return total;
}
