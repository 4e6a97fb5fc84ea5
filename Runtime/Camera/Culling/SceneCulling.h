#pragma once

// Scene culling on the job queue: the visibility tests, the index-list filters built on them, the per-range jobs
// and the whole per-camera cull.
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Utilities/dynamic_array.h"

class BaseRenderer;

// Fewest nodes handed to one culling job.
const int kMinimumCullingNodesPerJob = 256;
// Fewest visible nodes one job builds or refreshes.
const int kMinimumPreparedNodesPerJob = 128;

// The whole cull of one camera: visibility jobs, light culling, after-culling callbacks, OnWillRenderObject,
// visible nodes with fresh transform data.
void CullScene(SceneCullingParameters& parameters, CullResults& results);
// Schedules the visibility jobs only: occlusion on the first fence (never here), the lists on the second.
void CullScene(JobFence& occlusionFence, JobFence& cullingFence, const SceneCullingParameters& parameters,
               CullingOutput& output);

// Layer in the culling mask, a renderer, not disabled, and a LOD mask that is 0 or shares a bit with the level its
// group shows.
bool IsNodeVisibleFast(const SceneNode& node, const SceneCullingParameters& parameters);
// The layer's far cull distance: planar, spherical or none.
bool IsNodeVisibleSlow(const SceneNode& node, const AABB& bounds, const SceneCullingParameters& parameters);
bool IsNodeVisible(const SceneNode& node, const AABB& bounds, const SceneCullingParameters& parameters);

// Filters over one index list; each keeps order and compacts in place.
// Fills the list with the indices in [begin, end) that pass the fast test.
void ProcessIndexListIsNodeVisibleStep1(const SceneCullingParameters& parameters, const SceneNode* nodes, int begin,
                                        int end, IndexList& list);
// Keeps the indices whose bounds intersect every culling plane.
void CullObjectsWithoutUmbra(const SceneCullingParameters& parameters, const AABB* bounds, IndexList& list);
void ProcessIndexListIsNodeVisibleStep2(const SceneCullingParameters& parameters, const SceneNode* nodes,
                                        const AABB* bounds, IndexList& list);
void ProcessIndexListIsNodeVisibleInOut(const SceneCullingParameters& parameters, const SceneNode* nodes,
                                        const AABB* bounds, IndexList& list);

// Moves the kept indices of ranges 1 .. n-1 (each at the start of its own slice of indices) down behind those of
// range 0, in range order; returns how many were kept in all.
int PackRangeIndices(int* indices, const BlockRange* ranges, int rangeCount);

// Sends OnWillRenderObject to each renderer's game object while the scene refuses adds and removes.
void InvokeOnWillRenderObject(const dynamic_array<BaseRenderer*>& renderers);
// Builds the visible nodes (list by list, index by index) and the will-render list; many nodes are built on jobs
// (the call waits for them).
void PrepareSceneNodesJob(CullResults* results);
// The camera's active lights; every count is 0 without lights or without shadow cull data.
void CullLights(const SceneCullingParameters& parameters, CullResults& results);
// Schedules, on fence, the light lists of every visible node: lights into culledLights, node i's entries from
// offsets[i] to offsets[i + 1] - 1, brightest first; offsets ends at the total. Nothing happens without nodes or
// active lights. The arrays are written until the fence completes.
void CullAllPerObjectLights(JobFence& fence, int renderingPath, const dynamic_array<VisibleNode>& nodes,
                            const ActiveLights& lights, dynamic_array<CulledLight>& culledLights,
                            dynamic_array<uint32_t>& offsets);

// For each active light in [first, end) whose light casts shadows, is in shadow range and visible: a ShadowedLight
// linked from it; every other light's link is cleared. shadowed must have room for them all (its records are
// pointed at).
void FindShadowCastingLights(ActiveLights& lights, dynamic_array<ShadowedLight>& shadowed, int first, int end);
// The light's caster output and its caster planes in parameters; for a directional light, the direction toward it.
void PrepareParametersCullShadowCasters(const ActiveLight& light, const ShadowCullData& shadowCullData,
                                        SceneCullingParameters& parameters, ShadowedLight& shadowedLight);
// Schedule the caster culls of the first shadowedDirectionalCount shadowed lights, and of the shadowed lights
// [first, end), each on its light's fence.
void CullDirectionalShadowCasters(int shadowedDirectionalCount, const SceneCullingParameters& parameters,
                                  CullResults& results);
void CullLocalLightShadowCasters(int first, int end, bool excludeLightmapped, CullResults& results);
