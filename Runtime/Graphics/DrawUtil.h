#pragma once

// Mesh drawing for callers that do not go through a batch renderer: the raw draws of one sub-mesh with the
// current pass already set, and world-space draws that set the object matrix (and the current camera's view).
#include "Runtime/Camera/RenderLoops/RenderQueueHelpers.h"
#include "Runtime/Math/TransformType.h"

class ChannelAssigns;
class Matrix4x4f;
class Mesh;
struct Quaternionf;
struct Vector3f;
struct MeshBuffers;

namespace DrawUtil
{
// Gets the mesh's buffers for the channels' source channels (with the second mesh's streams when given) and draws
// the sub-mesh from them; nothing when the mesh has no buffers.
void DrawMeshRaw(const ChannelAssigns& channels, Mesh& mesh, int subMeshIndex, int instanceID = 0,
                 Mesh* additionalStreams = nullptr);
// Draws one sub-mesh, clamped to the last one, from prepared buffers; nothing for a mesh without sub-meshes or a
// sub-mesh without indices.
void DrawMeshBuffersRaw(const MeshBuffers& buffers, Mesh& mesh, const ChannelAssigns& channels, int subMeshIndex);
// Text meshes: sub-mesh 0 of the mesh (every device here draws them from the mesh's own buffers).
void DrawTextMeshRaw(const ChannelAssigns& channels, Mesh& mesh, unsigned channelMask);
// World-space draws of one sub-mesh (clamped) or, with subMeshIndex -1, of every sub-mesh in order. The device's
// view and world matrices are put back afterwards.
void DrawMesh(const ChannelAssigns& channels, Mesh& mesh, const Matrix4x4f& matrix, int subMeshIndex);
void DrawMesh(const ChannelAssigns& channels, Mesh& mesh, const Vector3f& position, const Quaternionf& rotation,
              int subMeshIndex);
}
