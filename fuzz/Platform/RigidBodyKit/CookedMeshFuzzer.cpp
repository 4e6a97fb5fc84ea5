// Fuzz target: the input is a cooked mesh stream, read as a triangle mesh and as a convex mesh. Bytes the cooker
// did not write give null with an error reported; a mesh that is made holds only finite points and indices below
// its point count, answers a ray and a bounds query, and is released.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Platform/RigidBodyKit/RigidBodyKit.h"
#include "fuzz/FuzzSupport.h"

using fuzzsupport::Check;

namespace
{
// The count is the only trace a report leaves; each mesh attempt resets it and then compares it
// with whether a mesh came back.
class CookedMeshErrors : public rbk::ErrorCallback
{
public:
    void reportError(rbk::ErrorCode, const char*, const char*, int) override { ++count; }
    int count = 0;
};

class CookedMeshBytes : public rbk::InputStream
{
public:
    CookedMeshBytes(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    // Copies at most what is left and returns that number: with 10 bytes and position 8, a request
    // for 4 copies 2 and returns 2, and the next returns 0. The position never passes the size, so
    // the subtraction cannot wrap.
    uint32_t read(void* dest, uint32_t count) override
    {
        const size_t n = std::min<size_t>(count, m_Size - m_Position);
        // An empty input may come with a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (n > 0)
            std::memcpy(dest, m_Data + m_Position, n);
        m_Position += n;
        return (uint32_t)n;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Position = 0;
};

rbk::DefaultAllocator gCookedMeshAllocator;
CookedMeshErrors gCookedMeshErrors;
rbk::Physics* gCookedMeshPhysics = nullptr;

template<class MeshType>
void CheckMesh(const MeshType& mesh, const rbk::Geometry& geometry)
{
    for (uint32_t i = 0; i < mesh.getNbVertices(); ++i)
        Check(rbk::IsFinite(mesh.getVertices()[i]), "a point is not finite");
    // Three indices per triangle: 2 triangles give entries 0 to 5, and with 4 points the largest
    // index allowed is 3.
    for (uint32_t i = 0; i < mesh.getNbTriangles() * 3; ++i)
        Check(mesh.getTriangles()[i] < mesh.getNbVertices(), "an index is past the points");
    // The ray runs from y = 50 down to y = -50. Hit or miss is not checked, only that both queries
    // return.
    rbk::RaycastHit hit;
    rbk::GeometryQuery::raycast(Vector3f(0.1f, 50.0f, 0.2f), Vector3f(0.0f, -1.0f, 0.0f), geometry, rbk::Pose(), 100.0f,
                                rbk::eDEFAULT_HIT_FLAGS | rbk::eUV, 1, &hit);
    rbk::GeometryQuery::getWorldBounds(geometry, rbk::Pose());
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rbk::Foundation* foundation = rbk::CreateFoundation(rbk::kKitVersion, gCookedMeshAllocator, gCookedMeshErrors);
    Check(foundation != nullptr, "no foundation");
    gCookedMeshPhysics = rbk::CreateBasePhysics(rbk::kKitVersion, *foundation, rbk::TolerancesScale());
    Check(gCookedMeshPhysics != nullptr, "no physics");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        gCookedMeshErrors.count = 0;
        CookedMeshBytes bytes(data, size);
        rbk::TriangleMesh* mesh = gCookedMeshPhysics->createTriangleMesh(bytes);
        // Fails both for null with no report and for a mesh with one or more. Reports from the
        // queries below come too late to count.
        Check((mesh == nullptr) == (gCookedMeshErrors.count > 0), "a refusal without an error, or an error with a mesh");
        if (mesh != nullptr)
        {
            CheckMesh(*mesh, rbk::TriangleMeshGeometry(mesh));
            mesh->release();
        }
    }
    {
        // The same bytes may just have been refused as a triangle mesh, so the count starts again,
        // and a new stream reads from the first byte.
        gCookedMeshErrors.count = 0;
        CookedMeshBytes bytes(data, size);
        rbk::ConvexMesh* mesh = gCookedMeshPhysics->createConvexMesh(bytes);
        Check((mesh == nullptr) == (gCookedMeshErrors.count > 0), "a refusal without an error, or an error with a mesh");
        if (mesh != nullptr)
        {
            CheckMesh(*mesh, rbk::ConvexMeshGeometry(mesh));
            mesh->release();
        }
    }
    return 0;
}
