#pragma once

// Stand-in until the render loops are built: the raw mesh draws renderers use, with the current pass already set.
#include "Runtime/Math/TransformType.h"

class ChannelAssigns;
class Matrix4x4f;
class Mesh;
struct MeshBuffers;

namespace DrawUtil
{
// Gets the mesh's buffers for the channels' source channels (with the second mesh's streams when given) and draws
// the sub-mesh from them; nothing when the mesh has no buffers.
void DrawMeshRaw(const ChannelAssigns& channels, Mesh& mesh, int subMeshIndex, int instanceID,
                 Mesh* additionalStreams);
// Draws one sub-mesh, clamped to the last one, from prepared buffers; nothing for a mesh without sub-meshes or a
// sub-mesh without indices.
void DrawMeshBuffersRaw(const MeshBuffers& buffers, Mesh& mesh, const ChannelAssigns& channels, int subMeshIndex);
}

// Makes the matrix the device's object-to-world matrix, with its transform type.
void SetupObjectMatrix(const Matrix4x4f& matrix, int transformType);
