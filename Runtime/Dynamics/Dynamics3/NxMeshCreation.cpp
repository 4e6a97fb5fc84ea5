/*
 * Cooks engine meshes into kit convex or triangle meshes, directly or by way of cooked bytes that
 * can be kept and loaded later. Cooking writes into a memory stream, and one helper has the kit
 * build the mesh from a stream, so the direct path and the stored-bytes path end in the same call.
 * The cooker is a single shared object, so cooking and parameter changes here happen under one
 * mutex.
 */
#include "Runtime/Dynamics/Dynamics3/NxMeshCreation.h"

#include <mutex>

#include "Runtime/Dynamics/Dynamics3/ExtractDataFromMesh.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Dynamics/Dynamics3/nxmemorystream.h"
#include "Runtime/Graphics/Mesh/Mesh.h"

namespace
{
// The cooker's parameters are shared by the main thread's bakes and the loading thread's cooking.
std::mutex& CookingMutex()
{
    // Built on first use; C++ guarantees that a single thread constructs a function-local static.
    static std::mutex mutex;
    return mutex;
}

// The caller must hold CookingMutex. False means there was no mesh, no data could be extracted
// from it, or the cooker refused it.
bool CookIntoStream(rbk::Cooking& cooking, Mesh* mesh, bool convex, const Matrix4x4f& matrix,
                    TransformType transformType, MemoryStream& stream)
{
    dynamic_array<Vector3f> positions(kMemTempAlloc);
    dynamic_array<uint16_t> triangles(kMemTempAlloc);
    dynamic_array<uint16_t> remap(kMemTempAlloc);
    if (mesh == nullptr || !ExtractDataFromMesh(*mesh, positions, triangles, remap))
        return false;
    if (transformType != kNoScaleTransform)
        TransformPoints3x3(matrix, positions.data(), positions.data(), (int)positions.size());
    if (convex)
    {
        rbk::ConvexMeshDesc desc;
        desc.points.count = (uint32_t)positions.size();
        desc.points.stride = sizeof(Vector3f);
        desc.points.data = positions.data();
        desc.flags = rbk::eCOMPUTE_CONVEX;
        desc.vertexLimit = 256;
        return cooking.cookConvexMesh(desc, stream);
    }
    rbk::TriangleMeshDesc desc;
    desc.points.count = (uint32_t)positions.size();
    desc.points.stride = sizeof(Vector3f);
    desc.points.data = positions.data();
    // Three 16-bit indices make one triangle: 36 indices give a count of 12 with a stride of 6
    // bytes.
    desc.triangles.count = (uint32_t)(triangles.size() / 3);
    desc.triangles.stride = 3 * sizeof(uint16_t);
    desc.triangles.data = triangles.data();
    desc.flags = rbk::e16_BIT_INDICES;
    if ((transformType & kOddNegativeScaleTransform) != 0)
        desc.flags |= rbk::eFLIPNORMALS;
    desc.materialIndices = nullptr;
    desc.convexEdgeThreshold = 0.001f;
    return cooking.cookTriangleMesh(desc, stream);
}

void* CreateFromStream(bool convex, MemoryStream& stream)
{
    rbk::Physics* physics = rbk::GetPhysics();
    if (physics == nullptr)
        return nullptr;
    if (convex)
        return physics->createConvexMesh(stream);
    return physics->createTriangleMesh(stream);
}
} // namespace

bool CreatePxStreamFromKorvaMesh(Mesh* mesh, bool convex, const Matrix4x4f& matrix, TransformType transformType,
                                 MemoryStream& stream)
{
    rbk::Cooking* cooking = GetCooking();
    if (cooking == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(CookingMutex());
    return CookIntoStream(*cooking, mesh, convex, matrix, transformType, stream);
}

void* CreatePxMeshFromKorvaMesh(Mesh* mesh, bool convex, const Matrix4x4f& matrix, TransformType transformType)
{
    MemoryStream stream(nullptr, 0);
    if (!CreatePxStreamFromKorvaMesh(mesh, convex, matrix, transformType, stream))
        return nullptr;
    return CreateFromStream(convex, stream);
}

void BakePxMeshStreamFromKorvaMesh(Mesh* mesh, bool convex, bool bigEndian, dynamic_array<uint8_t>& outBytes)
{
    rbk::Cooking* cooking = GetCooking();
    if (cooking == nullptr)
    {
        outBytes.clear();
        return;
    }
    MemoryStream stream(nullptr, 0);
    bool cooked;
    {
        std::lock_guard<std::mutex> lock(CookingMutex());
        // The target platform is changed only while the mutex is held and is put back before it is
        // released, also after a failed cook. Otherwise the next cook would inherit this bake's
        // byte order.
        const rbk::CookingParams saved = cooking->getParams();
        rbk::CookingParams params = saved;
        params.targetPlatform = (rbk::Platform)(bigEndian ? 1 : 0);
        cooking->setParams(params);
        cooked = CookIntoStream(*cooking, mesh, convex, Matrix4x4f::identity, kNoScaleTransform, stream);
        cooking->setParams(saved);
    }
    if (!cooked)
    {
        outBytes.clear();
        return;
    }
    // The size is set without clearing the bytes, since the copy below fills them from the stream.
    outBytes.resize_uninitialized(stream.GetWritePosition());
    if (stream.GetWritePosition() > 0)
        memcpy(outBytes.data(), stream.GetData(), stream.GetWritePosition());
}

void* CreatePxMeshFromStreamBytes(bool convex, const void* data, size_t size)
{
    // The stream takes a 32-bit size, so a larger one is refused here instead of being cut short
    // by the cast below.
    if (data == nullptr || size == 0 || size > 0xFFFFFFFFu)
        return nullptr;
    MemoryStream stream(static_cast<uint8_t*>(const_cast<void*>(data)), (uint32_t)size);
    return CreateFromStream(convex, stream);
}
