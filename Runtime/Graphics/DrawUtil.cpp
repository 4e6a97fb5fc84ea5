/*
 * Turns a mesh, a sub-mesh number and a set of channels into device draws. Both DrawMesh overloads
 * end in DrawMeshWithMatrix, which sets the device matrices, draws through DrawMeshRaw and
 * restores them. DrawMeshRaw fetches the buffers and hands them to DrawMeshBuffersRaw, which picks
 * the index range and issues the draw. The raw functions leave the matrices alone, so they draw
 * with whatever the device currently has.
 */
#include "Runtime/Graphics/DrawUtil.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshBuffers.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"

namespace DrawUtil
{
namespace
{
void DrawMeshWithMatrix(const ChannelAssigns& channels, Mesh& mesh, const Matrix4x4f& matrix, int transformType,
                        int subMeshIndex)
{
    GfxDevice& device = GetGfxDevice();
    // Kept as copies, not references, so the setters below cannot alter them before they are put
    // back.
    const Matrix4x4f savedView = device.GetViewMatrix();
    const Matrix4x4f savedWorld = device.GetWorldMatrix();
    RenderManager* manager = GetRenderManagerPtr();
    // Without a render manager or a current camera, the view already on the device stays in use.
    if (Camera* camera = manager != nullptr ? manager->GetCurrentCameraPtr() : nullptr)
        device.SetViewMatrix(camera->GetWorldToCameraMatrix());
    SetupObjectMatrix(matrix, transformType);
    // -1 must be caught here: passed on, it would be clamped to 0 and only the first sub-mesh
    // would be drawn.
    if (subMeshIndex == -1)
    {
        const int count = (int)mesh.GetSubMeshCount();
        for (int i = 0; i < count; ++i)
            DrawMeshRaw(channels, mesh, i);
    }
    else
        DrawMeshRaw(channels, mesh, subMeshIndex);
    device.SetViewMatrix(savedView);
    device.SetWorldMatrix(savedWorld);
}
}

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
    // With 3 sub-meshes, 7 becomes 2 and -4 becomes 0.
    if (subMeshIndex >= subMeshCount)
        subMeshIndex = subMeshCount - 1;
    if (subMeshIndex < 0)
        subMeshIndex = 0;
    GfxDevice& device = GetGfxDevice();
    // Either stage being active selects the tessellation form of the index range, so the pass's
    // shaders must be set before this is called.
    const bool tessellation = device.IsShaderActive(kShaderHull) || device.IsShaderActive(kShaderDomain);
    const DrawBuffersRange range = mesh.GetSubMeshDrawBuffersRange((uint32_t)subMeshIndex, tessellation);
    if (range.indexCount == 0)
        return;
    device.DrawBuffers(buffers.indexBuffer, buffers.vertexStreams, buffers.streamCount, &range, 1, buffers.vertexDecl,
                       channels);
}

void DrawTextMeshRaw(const ChannelAssigns& channels, Mesh& mesh, unsigned channelMask)
{
    (void)channelMask;
    DrawMeshRaw(channels, mesh, 0);
}

void DrawMesh(const ChannelAssigns& channels, Mesh& mesh, const Matrix4x4f& matrix, int subMeshIndex)
{
    DrawMeshWithMatrix(channels, mesh, matrix, kUniformScaleTransform, subMeshIndex);
}

void DrawMesh(const ChannelAssigns& channels, Mesh& mesh, const Vector3f& position, const Quaternionf& rotation,
              int subMeshIndex)
{
    Matrix4x4f matrix;
    matrix.SetTR(position, rotation);
    // A matrix built from position and rotation alone has no scale, hence a different transform
    // type from the overload that takes a matrix.
    DrawMeshWithMatrix(channels, mesh, matrix, kNoScaleTransform, subMeshIndex);
}
}
