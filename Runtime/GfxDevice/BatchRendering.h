#pragma once

// Drawing a run of renderers that share one material pass: static-batch groups as one draw of several index ranges,
// small meshes as dynamic batches, the rest one by one.
#include <cstdint>

#include "Runtime/Camera/BaseRenderer.h"

class ChannelAssigns;
class Mesh;
struct MeshBuffers;

void RenderMultipleMeshes(const RenderMultipleMeshData& data, const ChannelAssigns& channels);

// The mesh a renderer draws with its static batch index (0 none), instance ID and additional vertex streams; type 1
// is a mesh renderer, types 2 to 9 have no mesh, 10 and above answer through their mesh getter.
void GetMeshFromRenderer(BaseRenderer& renderer, Mesh*& mesh, int& staticBatchIndex, int& instanceID,
                         Mesh*& additionalStreams);

// One draw of the instances' sub-mesh ranges of a combined mesh.
void RenderStaticBatchDrawRanges(Mesh& mesh, const MeshBuffers& buffers, const BatchInstanceData* instances,
                                 uint32_t count, const ChannelAssigns& channels);

// The bindings' source channels, with every colour and texture-coordinate channel between the lowest and the
// highest used one added.
uint32_t GetDynamicBatchingChannelMask(uint32_t sourceMap);
