// Stand-in: see DrawUtil.h.
#include "Runtime/Graphics/DrawUtil.h"

#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshBuffers.h"
#include "Runtime/Math/Matrix4x4.h"

namespace DrawUtil
{
void DrawMeshRaw(const ChannelAssigns& channels, Mesh& mesh, int subMeshIndex, int instanceID,
                 Mesh* additionalStreams)
{
    MeshBuffers buffers;
    if (!mesh.GetMeshBuffers(buffers, channels.GetSourceMap(), additionalStreams))
        return;
    DrawMeshBuffersRaw(buffers, mesh, channels, subMeshIndex);
}

void DrawMeshBuffersRaw(const MeshBuffers& buffers, Mesh& mesh, const ChannelAssigns& channels, int subMeshIndex)
{
    // A mesh may have no sub-mesh at all (a script can set the count to 0): there is nothing to clamp to.
    const int subMeshCount = (int)mesh.GetSubMeshCount();
    if (subMeshCount == 0)
        return;
    if (subMeshIndex >= subMeshCount)
        subMeshIndex = subMeshCount - 1;
    if (subMeshIndex < 0)
        subMeshIndex = 0;
    GfxDevice& device = GetGfxDevice();
    const bool tessellation = device.IsShaderActive(kShaderHull) || device.IsShaderActive(kShaderDomain);
    const DrawBuffersRange range = mesh.GetSubMeshDrawBuffersRange((uint32_t)subMeshIndex, tessellation);
    if (range.indexCount == 0)
        return;
    device.DrawBuffers(buffers.indexBuffer, buffers.vertexStreams, buffers.streamCount, &range, 1, buffers.vertexDecl,
                       channels);
}
}

void SetupObjectMatrix(const Matrix4x4f& matrix, int transformType)
{
    GetGfxDevice().SetWorldMatrixAndType(matrix, (TransformType)transformType);
}
