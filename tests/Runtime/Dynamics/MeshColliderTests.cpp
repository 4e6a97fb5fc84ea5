/*
 * Checks mesh collision from the byte stream up to moving bodies. The first tests need no world:
 * they cover the growth and read limits of MemoryStream and the decision whether a scale must be
 * baked into a mesh's points. The rest run on the MeshColliderTest fixture and follow a mesh on
 * its way: triangles are extracted, cooked into a stream, read back as a kit mesh and put on a
 * collider as a shared or private shape, which is then hit by rays or stepped. The fixture keeps a
 * list of the meshes made through NewMesh and destroys them after the world but before the physics
 * module. A test that deletes a mesh itself must therefore take it off that list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "DynamicsWorld.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/ExtractDataFromMesh.h"
#include "Runtime/Dynamics/Dynamics3/MeshCollider.h"
#include "Runtime/Dynamics/Dynamics3/NxMeshCreation.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsModule.h"
#include "Runtime/Dynamics/Dynamics3/RaycastHit.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Dynamics/Dynamics3/SphereCollider.h"
#include "Runtime/Dynamics/Dynamics3/nxmemorystream.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// --- MemoryStream ---

struct MeshStreamGrowthCase
{
    // Capacity handed to the constructor along with a null buffer, which makes the stream allocate
    // its own memory.
    uint32_t initialSize;
    uint32_t firstWrite;
    // Capacity after the write, as GetSize reports it; the number of bytes written is checked
    // separately through GetWritePosition.
    uint32_t expectedSize;
};

// A write has to be smaller than the room left, or the buffer grows by the larger of 4096 and
// twice the write. So 99 bytes fit into 100, while exactly 100 bytes grow it to 100 + 4096 = 4196,
// and 5000 bytes into an empty stream give 10000.
TEST(MeshColliderMemoryStream, OwnedStreamsGrowByPagesOrTwiceTheWrite)
{
    const MeshStreamGrowthCase cases[] = {
        { 0, 10, 4096 },       // small write: one 4096-byte step
        { 0, 5000, 10000 },    // large write: twice its size
        { 100, 99, 100 },      // fits with room to spare: no growth
        { 100, 100, 4196 },    // exactly the room left: grows
    };
    for (const MeshStreamGrowthCase& c : cases)
    {
        MemoryStream stream(nullptr, c.initialSize);
        std::vector<uint8_t> bytes(c.firstWrite, 0x5A);
        EXPECT_EQ(c.firstWrite, stream.write(bytes.data(), c.firstWrite));
        EXPECT_EQ(c.expectedSize, stream.GetSize()) << c.initialSize << " + " << c.firstWrite;
        // The 16-byte alignment has to survive growth too, which is why it is checked after the
        // write.
        EXPECT_EQ(0u, (uintptr_t)stream.GetData() % 16);
        EXPECT_EQ(c.firstWrite, stream.GetWritePosition());
    }
}

// Two limits are covered: an owned stream can be read up to its write position, not its capacity,
// and a borrowed buffer up to the size given for it.
TEST(MeshColliderMemoryStream, ReadsStopAtTheWrittenBytesAndTheOutsideDataEnd)
{
    MemoryStream owned(nullptr, 0);
    const char text[] = "0123456789";
    // Leaves out the terminating zero of text, so exactly ten bytes count as data while the
    // capacity is far larger.
    owned.write(text, 10);
    char out[100];
    // The growth beyond the written bytes is not data.
    EXPECT_EQ(10u, owned.read(out, 100));
    EXPECT_EQ(0, std::memcmp(out, text, 10));
    // The read position stays at the end, so a further read returns 0 instead of starting over.
    EXPECT_EQ(0u, owned.read(out, 100));

    uint8_t outside[6] = { 1, 2, 3, 4, 5, 6 };
    // With an outside buffer all six bytes are readable at once, without a write before.
    MemoryStream borrowed(outside, sizeof(outside));
    EXPECT_FALSE(borrowed.GetOwnsMemory());
    EXPECT_EQ(4u, borrowed.read(out, 4));
    // Only two of the six bytes remain after the first four, so the read is cut short and reports
    // 2. They land at the start of out, which makes out[0] the fifth byte.
    EXPECT_EQ(2u, borrowed.read(out, 4));
    EXPECT_EQ(5, out[0]);
    EXPECT_EQ(0u, borrowed.write(text, 2)); // never written
}

// --- Scale baking ---

TEST(MeshColliderScaleBaking, OnlyShearAndMirroringUnderNonUniformScaleNeedBaking)
{
    struct Case
    {
        const char* name;
        float diagonal[3];
        float offDiagonal; // at (0, 1)
        // Held as an int because some rows combine two flags with |; it is cast back to
        // TransformType for the call.
        int type;
        bool expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Shear counts by magnitude, with the limit between 0.01 and 0.02, and NaN is treated as
    // shear. Mirroring matters only together with a non-uniform scale: (-1, 2, 3) needs baking,
    // (-2, -2, -2) does not.
    const Case cases[] = {
        { "uniform 2", { 2, 2, 2 }, 0.0f, kUniformScaleTransform, false },
        { "shear 0.02", { 1, 2, 3 }, 0.02f, kNonUniformScaleTransform, true },
        { "shear 0.01", { 1, 2, 3 }, 0.01f, kNonUniformScaleTransform, false },
        { "shear -0.02", { 1, 2, 3 }, -0.02f, kNonUniformScaleTransform, true },
        { "shear NaN", { 1, 2, 3 }, nan, kNonUniformScaleTransform, true },
        { "mirrored axis", { -1, 2, 3 }, 0.0f, kNonUniformScaleTransform | kOddNegativeScaleTransform, true },
        { "uniform mirror", { -2, -2, -2 }, 0.0f, kUniformScaleTransform | kOddNegativeScaleTransform, false },
    };
    for (const Case& c : cases)
    {
        // Starting from identity leaves the other off-diagonal entries at 0, so the entry at (0,
        // 1) is the only shear in the matrix.
        Matrix4x4f m = Matrix4x4f::identity;
        for (int i = 0; i < 3; ++i)
            m.Get(i, i) = c.diagonal[i];
        m.Get(0, 1) = c.offDiagonal;
        EXPECT_EQ(c.expected, IsMeshScaleBakingRequired(m, (TransformType)c.type)) << c.name;
    }
}

// --- Meshes and colliders over the kit ---

class MeshColliderTest : public DynamicsWorld
{
protected:
    // The base world comes up first and the physics module after it; TearDown ends with the
    // module's cleanup.
    void SetUp() override
    {
        DynamicsWorld::SetUp();
        InitializeModule_Physics(nullptr);
    }
    // The world goes first, then the meshes, then the module. The meshes' collision data points at
    // kit meshes, so they are destroyed while the module is still up.
    void TearDown() override
    {
        DynamicsWorld::TearDown();
        for (Mesh* mesh : m_Meshes)
            DestroySingleObject(mesh);
        m_Meshes.clear();
        CleanupModule_Physics();
    }

    // Creates a mesh with vertices but no indices and records it for TearDown. An empty position
    // list is allowed; the extraction test uses one.
    Mesh& NewMesh(const char* name, const std::vector<Vector3f>& positions)
    {
        Mesh* mesh = CreateObjectFromCode<Mesh>();
        mesh->SetName(name);
        mesh->SetVertices(positions.data(), positions.size());
        m_Meshes.push_back(mesh);
        return *mesh;
    }
    // Each pair becomes one sub-mesh, in order. The count is set before the indices because
    // SetIndices addresses sub-meshes by number.
    void SetSubMeshes(Mesh& mesh, const std::vector<std::pair<GfxPrimitiveType, std::vector<uint16_t>>>& subMeshes)
    {
        mesh.SetSubMeshCount((uint32_t)subMeshes.size());
        for (size_t i = 0; i < subMeshes.size(); ++i)
            mesh.SetIndices(subMeshes[i].second.data(), (uint32_t)subMeshes[i].second.size(), (uint32_t)i,
                            subMeshes[i].first);
    }
    // A unit cube around the origin: eight corners, twelve outward-wound triangles.
    Mesh& NewCube(const char* name)
    {
        std::vector<Vector3f> p;
        // Bits 0, 1 and 2 of i choose the signs of x, y and z, so corner 6 is (-0.5, 0.5, 0.5).
        // The index table below relies on this numbering.
        for (int i = 0; i < 8; ++i)
            p.push_back(Vector3f(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f));
        Mesh& mesh = NewMesh(name, p);
        SetSubMeshes(mesh, { { kPrimitiveTriangles, { 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                                      2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5 } } });
        return mesh;
    }
    // A 4 x 4 floor at y = 0 in two sub-meshes: a triangle list (x < 0) and a strip ending in a degenerate
    // triangle (x > 0).
    Mesh& NewFloor(const char* name)
    {
        Mesh& mesh = NewMesh(name, { Vector3f(-2, 0, -2), Vector3f(-2, 0, 2), Vector3f(0, 0, -2), Vector3f(0, 0, 2),
                                     Vector3f(2, 0, -2), Vector3f(2, 0, 2) });
        // The list gives triangles 0 and 1. The strip's windows are 2 3 4, 3 4 5 and 4 5 5; the
        // last has a repeated index and is dropped, so the strip gives triangles 2 and 3.
        SetSubMeshes(mesh, { { kPrimitiveTriangles, { 0, 1, 2, 2, 1, 3 } },
                             { kPrimitiveTriangleStrip, { 2, 3, 4, 5, 5 } } });
        return mesh;
    }
    // Convexity is set before the mesh, so the first shape built from the mesh is already of the
    // right kind. In the other order a convex collider on a dynamic body would first be handed a
    // concave mesh, which such a body refuses.
    MeshCollider& NewMeshCollider(Korva::GameObject& gameObject, Mesh& mesh, bool convex)
    {
        MeshCollider& collider = Add<MeshCollider>(gameObject);
        collider.SetConvex(convex);
        collider.SetSharedMesh(PPtr<Mesh>(&mesh));
        return collider;
    }
    void Step(int count = 1)
    {
        for (int i = 0; i < count; ++i)
            m_Manager->FixedUpdate();
    }

    // Meshes that TearDown destroys; a pointer left here must still be valid at that time.
    std::vector<Mesh*> m_Meshes;
};

// Runs the extraction on accepted and refused topologies, all on the same five vertices, and
// checks both the welded arrays and the exact error text.
TEST_F(MeshColliderTest, ExtractionWeldsStripsAndRefusesOtherTopologies)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<GfxPrimitiveType, std::vector<uint16_t>>> subMeshes;
        bool ok;
        // Triangles expected once the degenerate ones are gone; the index array must hold three
        // times as many entries.
        size_t triangles;
        const char* error;
    };
    // The strip 0 1 2 2 3 3 1 2 has six windows of three indices. Four of them repeat an index,
    // which leaves 0 1 2 and 3 1 2. Quads get an extra hint about the import setting that lines do
    // not get.
    const Case cases[] = {
        { "list", { { kPrimitiveTriangles, { 0, 1, 2, 2, 1, 3 } } }, true, 2, nullptr },
        { "strip with degenerates", { { kPrimitiveTriangleStrip, { 0, 1, 2, 2, 3, 3, 1, 2 } } }, true, 2, nullptr },
        { "quads", { { kPrimitiveQuads, { 0, 1, 3, 2 } } }, false, 0,
          "Failed to extract collision data: Submesh 0 uses unsupported primitive type \"Quads\". Please use either "
          "\"TriangleStrip\" or \"Triangles\". Please make sure you have unchecked \"Keep Quads\" on your model's "
          "Import Settings. Mesh asset path \"\" Mesh name \"piece\"" },
        { "lines", { { kPrimitiveLines, { 0, 1 } } }, false, 0,
          "Failed to extract collision data: Submesh 0 uses unsupported primitive type \"Lines\". Please use either "
          "\"TriangleStrip\" or \"Triangles\". Mesh asset path \"\" Mesh name \"piece\"" },
    };
    for (const Case& c : cases)
    {
        // Vertex 4 repeats vertex 0: welding merges them.
        Mesh& mesh = NewMesh("piece", { Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 1), Vector3f(1, 0, 1),
                                        Vector3f(0, 0, 0) });
        SetSubMeshes(mesh, c.subMeshes);
        dynamic_array<Vector3f> positions;
        dynamic_array<uint16_t> triangles, remap;
        LogRecorder log;
        // The result and the log have to agree: success logs nothing, a refusal logs exactly one
        // entry that carries the mesh's instance ID.
        EXPECT_EQ(c.ok, ExtractDataFromMesh(mesh, positions, triangles, remap)) << c.name;
        if (c.ok)
        {
            EXPECT_EQ(c.triangles * 3, triangles.size()) << c.name;
            EXPECT_EQ(4u, positions.size()) << c.name;
            // The remap array keeps one entry per original vertex, so it stays at five although
            // the welded positions shrink to four.
            EXPECT_EQ(5u, remap.size()) << c.name;
            EXPECT_TRUE(log.Entries().empty()) << c.name;
        }
        else
        {
            ASSERT_EQ(1u, log.Entries().size()) << c.name;
            EXPECT_EQ(c.error, log.Entries()[0].text) << c.name;
            EXPECT_EQ(mesh.GetInstanceID(), log.Entries()[0].instanceID) << c.name;
        }
    }

    // No vertices: silent; vertices without indices: the sub-mesh's error.
    Mesh& empty = NewMesh("empty", {});
    Mesh& noIndices = NewMesh("bare", { Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0) });
    // One sub-mesh exists but has no indices, which takes the extraction past the silent exit for
    // a mesh without vertices.
    noIndices.SetSubMeshCount(1);
    dynamic_array<Vector3f> positions;
    dynamic_array<uint16_t> triangles, remap;
    LogRecorder log;
    EXPECT_FALSE(ExtractDataFromMesh(empty, positions, triangles, remap));
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_FALSE(ExtractDataFromMesh(noIndices, positions, triangles, remap));
    EXPECT_TRUE(log.Contains("Failed getting triangles. Submesh 0 has no indices. Mesh asset path \"\" Mesh name \"bare\"",
                             kError));
}

// Neither mesh has an asset path, and one has no name either. An empty value still prints its
// label and quotes, so the text has the same form in both cases.
TEST_F(MeshColliderTest, LocationDetailDropsTheSeparatorsOfEmptyParts)
{
    Mesh& named = NewMesh("rock", { Vector3f(0, 0, 0) });
    EXPECT_EQ("Mesh asset path \"\" Mesh name \"rock\"", std::string(GetMeshLocationDetail(named).c_str()));
    Mesh& unnamed = NewMesh("", { Vector3f(0, 0, 0) });
    EXPECT_EQ("Mesh asset path \"\" Mesh name \"\"", std::string(GetMeshLocationDetail(unnamed).c_str()));
}

// Nearly every point on a sphere is a corner of its exact hull, so 2000 of them cannot fit into
// 256 vertices. The cooker has to reduce the hull, and the test checks that the smaller one still
// encloses the whole cloud to within 0.001.
TEST_F(MeshColliderTest, ReducedHullKeepsEveryPointOfALargeCloud)
{
    // A fixed seed repeats the same cloud on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<Vector3f> cloud;
    for (int i = 0; i < 2000; ++i)
    {
        // Normally distributed coordinates have no preferred direction, so dividing by the length
        // spreads the points evenly over the unit sphere.
        Vector3f p(normal(random), normal(random), normal(random));
        cloud.push_back(p / Magnitude(p));
    }
    rbk::ConvexMeshDesc desc;
    desc.points.count = (uint32_t)cloud.size();
    desc.points.stride = sizeof(Vector3f);
    // The descriptor points into the vector's storage, so cloud must not change before cooking is
    // done.
    desc.points.data = cloud.data();
    desc.flags = rbk::eCOMPUTE_CONVEX;
    MemoryStream stream(nullptr, 0);
    // The cooker writes into the stream and createConvexMesh reads the same stream from its
    // beginning; reading and writing keep separate positions.
    ASSERT_TRUE(GetCooking()->cookConvexMesh(desc, stream));
    rbk::ConvexMesh* hull = rbk::GetPhysics()->createConvexMesh(stream);
    ASSERT_NE(nullptr, hull);
    EXPECT_LE(hull->getNbVertices(), 256u);
    EXPECT_GE(hull->getNbVertices(), 100u);
    const Vector3f* v = hull->getVertices();
    const uint16_t* t = hull->getTriangles();
    // Largest signed distance of a point from a face plane. A positive value lies outside the
    // hull, which holds only if the faces are wound outward.
    float worst = -1.0f;
    for (const Vector3f& p : cloud)
        for (uint32_t f = 0; f < hull->getNbTriangles(); ++f)
        {
            // The face normal comes from two edges that share the triangle's first vertex; the
            // distance is then measured from that vertex.
            const Vector3f n = Normalize(Cross(v[t[f * 3 + 1]] - v[t[f * 3]], v[t[f * 3 + 2]] - v[t[f * 3]]));
            worst = std::max(worst, Dot(n, p - v[t[f * 3]]));
        }
    EXPECT_LE(worst, 1e-3f);
    hull->release();
}

// The same floor takes three routes, created directly, from a little-endian stream and from a
// big-endian one, and must answer each ray identically.
TEST_F(MeshColliderTest, BakedStreamsInBothByteOrdersCastLikeTheCookedMesh)
{
    Mesh& floor = NewFloor("floor");
    IPhysics* physics = GetIPhysics();
    ASSERT_NE(nullptr, physics);
    // Baking for the other byte order must not leave the shared cooker set to another platform, as
    // later cooking would pick that up.
    const rbk::Platform before = GetCooking()->getParams().targetPlatform;
    dynamic_array<uint8_t> little, big;
    physics->BakeNxMeshStreamFromKorvaMesh(&floor, false, false, little);
    physics->BakeNxMeshStreamFromKorvaMesh(&floor, false, true, big);
    EXPECT_EQ(before, GetCooking()->getParams().targetPlatform);
    ASSERT_FALSE(little.empty());
    // Equal sizes with different bytes show that the second stream has its values swapped and
    // nothing added or left out.
    ASSERT_EQ(little.size(), big.size());
    EXPECT_NE(0, std::memcmp(little.data(), big.data(), little.size()));

    // Entry 0 is the direct mesh and serves as the reference; entries 1 and 2 come from the two
    // streams.
    rbk::TriangleMesh* meshes[3] = {
        reinterpret_cast<rbk::TriangleMesh*>(physics->CreateNxMeshFromKorvaMesh(&floor, false, Matrix4x4f::identity,
                                                                                 kNoScaleTransform)),
        reinterpret_cast<rbk::TriangleMesh*>(physics->CreateNxMeshFromNxStream(false, little.data(), little.size())),
        reinterpret_cast<rbk::TriangleMesh*>(physics->CreateNxMeshFromNxStream(false, big.data(), big.size())) };
    for (rbk::TriangleMesh* mesh : meshes)
        ASSERT_NE(nullptr, mesh);
    // Three triangles of the list part and two of the strip, in that order.
    EXPECT_EQ(4u, meshes[0]->getNbTriangles());
    // The grid covers both halves of the floor, so triangles of the list and of the strip are both
    // hit.
    for (float x = -1.9f; x < 2.0f; x += 0.3f)
        for (float z = -1.9f; z < 2.0f; z += 0.3f)
        {
            rbk::RaycastHit hits[3];
            // Barycentric coordinates are asked for with eUV on top of the default flags, since u
            // and v are compared below.
            for (int m = 0; m < 3; ++m)
                ASSERT_EQ(1u, rbk::GeometryQuery::raycast(Vector3f(x, 5, z), Vector3f(0, -1, 0),
                                                          rbk::TriangleMeshGeometry(meshes[m]), rbk::Pose(), 10.0f,
                                                          rbk::eDEFAULT_HIT_FLAGS | rbk::eUV, 1, &hits[m]));
            for (int m = 1; m < 3; ++m)
            {
                // Exact equality is intended, even for the floats: a stream in either byte order
                // has to restore the same bits, so no tolerance is given.
                EXPECT_EQ(hits[0].faceIndex, hits[m].faceIndex);
                EXPECT_EQ(hits[0].distance, hits[m].distance);
                EXPECT_EQ(hits[0].u, hits[m].u);
                EXPECT_EQ(hits[0].v, hits[m].v);
            }
            EXPECT_NEAR(5.0f, hits[0].distance, 1e-5f);
            EXPECT_NEAR(1.0f, hits[0].normal.y, 1e-5f);
        }
    // The three meshes were never given to a collider, so the test has to release them itself.
    for (rbk::TriangleMesh* mesh : meshes)
        physics->ReleaseNxTriangleMesh(reinterpret_cast<PhysicsModuleMesh*>(mesh));
}

// Changes one byte or cuts the end off a valid stream and expects the reader to return null each
// time, instead of building a mesh from bad data.
TEST_F(MeshColliderTest, StreamReaderRefusesWhatTheCookerDidNotWrite)
{
    Mesh& cube = NewCube("cube");
    dynamic_array<uint8_t> good;
    BakePxMeshStreamFromKorvaMesh(&cube, false, false, good);
    // Guards the table below, whose fixed offsets reach up to 13 and whose other entries count
    // back from the end.
    ASSERT_GT(good.size(), 20u);
    struct Damage
    {
        const char* name;
        // The byte at this offset is overwritten with value before any cut is made.
        size_t offset;
        uint8_t value;
        size_t keep; // bytes kept (0: all)
    };
    // The first rows damage the header, the later ones the contents. For the index row, 0x7F is
    // 127, far past the cube's eight points.
    const Damage damages[] = {
        { "magic", 0, 'X', 0 },
        { "kind", 4, 'C', 0 },
        { "byte order", 5, 7, 0 },
        { "version", 6, 9, 0 },
        { "flags", 8, 1, 0 },
        { "vertex count beyond the bytes", 13, 0x10, 0 },
        { "index past the points", good.size() - 2, 0x7F, 0 },
        { "truncated", 0, 'R', good.size() - 1 },
    };
    IPhysics* physics = GetIPhysics();
    for (const Damage& d : damages)
    {
        // Each case starts from a fresh copy, so the damage does not add up and a refusal can be
        // traced to its own row.
        std::vector<uint8_t> bytes(good.begin(), good.end());
        bytes[d.offset] = d.value;
        if (d.keep != 0)
            bytes.resize(d.keep);
        LogRecorder log;
        EXPECT_EQ(nullptr, physics->CreateNxMeshFromNxStream(false, bytes.data(), bytes.size())) << d.name;
    }
    // The untouched stream must still load; without this, a reader that refuses everything would
    // pass the loop above.
    PhysicsModuleMesh* mesh = physics->CreateNxMeshFromNxStream(false, good.data(), good.size());
    EXPECT_NE(nullptr, mesh);
    physics->ReleaseNxTriangleMesh(mesh);
    // A triangle stream is not a convex one.
    LogRecorder log;
    EXPECT_EQ(nullptr, physics->CreateNxMeshFromNxStream(true, good.data(), good.size()));
}

// Follows one cube through three situations: uniform scale on the shared hull, shear in a private
// hull, and back to the shared hull once the shear is gone.
TEST_F(MeshColliderTest, ScaleDecidesBetweenTheSharedAndAPrivateHull)
{
    Mesh& cube = NewCube("rock");
    Korva::GameObject& uniform = NewObject("uniform");
    TransformOf(uniform).SetLocalScale(Vector3f(2, 2, 2));
    MeshCollider& shared = NewMeshCollider(uniform, cube, true);
    ASSERT_NE(nullptr, shared.GetShape());
    // The holder is a value, so it is fetched again after each change instead of being expected to
    // follow the shape.
    rbk::GeometryHolder geometry = shared.GetShape()->getGeometry();
    ASSERT_EQ(rbk::GeometryType::eCONVEXMESH, geometry.getType());
    EXPECT_TRUE(shared.IsSharedMesh());
    EXPECT_EQ(Vector3f(2, 2, 2), geometry.convexMesh().scale.scale);
    // Comparing pointers proves the sharing: the shape uses the very hull stored in the mesh's
    // collision data.
    EXPECT_EQ(reinterpret_cast<rbk::ConvexMesh*>(cube.GetCollisionMeshData().m_SharedPxConvexMesh),
              geometry.convexMesh().convexMesh);

    // A rotated child under a non-uniform parent: sheared, so the scale is baked into a private hull.
    Korva::GameObject& parent = NewObject("stretched");
    TransformOf(parent).SetLocalScale(Vector3f(1, 3, 1));
    Korva::GameObject& child = NewObject("turned", &parent);
    TransformOf(child).SetLocalEulerAngles(Vector3f(0, 0, 30));
    // The collider is added after the transforms are set, so its first shape already sees the
    // shear.
    MeshCollider& baked = NewMeshCollider(child, cube, true);
    ASSERT_NE(nullptr, baked.GetShape());
    geometry = baked.GetShape()->getGeometry();
    EXPECT_FALSE(baked.IsSharedMesh());
    EXPECT_EQ(Vector3f(1, 1, 1), geometry.convexMesh().scale.scale);
    rbk::ConvexMesh* privateHull = geometry.convexMesh().convexMesh;
    EXPECT_NE(reinterpret_cast<rbk::ConvexMesh*>(cube.GetCollisionMeshData().m_SharedPxConvexMesh), privateHull);
    // The collider's reference and the shape's.
    EXPECT_EQ(2u, privateHull->getReferenceCount());
    // The world bounds hold the stretched, turned cube.
    const rbk::Bounds3 bounds = baked.GetShape()->getActor()->getWorldBounds(1.0f);
    EXPECT_GT(bounds.maximum.y - bounds.minimum.y, 2.0f);

    // A scale change replaces the private hull (the old one is released: ASan sees a double free or a leak).
    TransformOf(parent).SetLocalScale(Vector3f(1, 1, 1));
    geometry = baked.GetShape()->getGeometry();
    EXPECT_TRUE(baked.IsSharedMesh());
    EXPECT_EQ(reinterpret_cast<rbk::ConvexMesh*>(cube.GetCollisionMeshData().m_SharedPxConvexMesh),
              geometry.convexMesh().convexMesh);
}

// A concave mesh is allowed on static and kinematic objects, but not on a dynamic body or as a
// trigger. The two refusals differ: the body's is reported at the next step, the trigger's at
// once.
TEST_F(MeshColliderTest, ConcaveMeshesRefuseDynamicBodiesAndTriggers)
{
    Mesh& cube = NewCube("hull");
    Korva::GameObject& object = NewObject("dynamic");
    // The body is added first, so the collider meets a dynamic body as soon as it receives its
    // mesh.
    Add<Rigidbody>(object);
    MeshCollider& collider = NewMeshCollider(object, cube, false);
    EXPECT_EQ(nullptr, collider.GetShape());
    // Setup only marks the error. The first step logs it and the second adds nothing, so the
    // message does not repeat each frame.
    EXPECT_TRUE(collider.HasPendingSetupError());
    {
        LogRecorder log;
        Step();
        ASSERT_EQ(1u, log.Entries().size());
        // A position of 0 means that the message begins with this text; the mesh name is only
        // required to appear somewhere in it.
        EXPECT_EQ(0u, log.Entries()[0].text.find("Non-convex MeshCollider with non-kinematic Rigidbody is no longer "
                                                 "supported in Korva 5.\nIf you want to use a non-convex mesh"));
        EXPECT_NE(std::string::npos, log.Entries()[0].text.find("Mesh name \"hull\""));
        Step();
        EXPECT_EQ(1u, log.Entries().size());
    }
    // Turning convex on is enough to build the shape that was refused before; the mesh is not
    // assigned again.
    collider.SetConvex(true);
    ASSERT_NE(nullptr, collider.GetShape());
    EXPECT_EQ(rbk::GeometryType::eCONVEXMESH, collider.GetShape()->getGeometryType());

    // A concave trigger cannot be asked for.
    Korva::GameObject& still = NewObject("static");
    MeshCollider& concave = NewMeshCollider(still, cube, false);
    ASSERT_NE(nullptr, concave.GetShape());
    {
        LogRecorder log;
        concave.SetIsTrigger(true);
        EXPECT_TRUE(log.Contains("Triggers on concave MeshColliders are not supported", kError));
        EXPECT_FALSE(concave.GetIsTrigger());
    }
    // Accepted, because this collider is convex by now. It sets up the reverse case below, where a
    // trigger may not become concave and the convex flag keeps its value.
    collider.SetIsTrigger(true);
    {
        LogRecorder log;
        collider.SetConvex(false);
        EXPECT_TRUE(log.Contains("Triggers on concave MeshColliders are not supported", kError));
        EXPECT_TRUE(collider.GetConvex());
    }

    // A kinematic body keeps a concave shape with its simulation flag.
    Korva::GameObject& moved = NewObject("kinematic");
    Rigidbody& body = Add<Rigidbody>(moved);
    // Set before the collider is added; a body that is still dynamic would refuse the concave
    // mesh.
    body.SetIsKinematic(true);
    MeshCollider& kinematic = NewMeshCollider(moved, cube, false);
    ASSERT_NE(nullptr, kinematic.GetShape());
    EXPECT_NE(0u, kinematic.GetShape()->getFlags() & rbk::eSIMULATION_SHAPE);
}

// Checks that a hit names the triangle in the mesh's own order, that its UV leads back to the hit
// point, and that a box reports -1.
TEST_F(MeshColliderTest, RaysReportTheMeshTriangleAndPrimitivesMinusOne)
{
    Mesh& floor = NewFloor("floor");
    Korva::GameObject& ground = NewObject("ground");
    NewMeshCollider(ground, floor, false);
    Korva::GameObject& crate = NewObject("crate");
    TransformOf(crate).SetPosition(Vector3f(10, 0, 0));
    Add<BoxCollider>(crate);

    struct Case
    {
        Vector3f origin;
        int face;
    };
    // Triangles 0 and 1 from the list; 2 and 3 from the strip after its degenerate joint is dropped.
    const Case cases[] = { { Vector3f(-1.5f, 3, -1.5f), 0 }, { Vector3f(-0.5f, 3, 1.5f), 1 },
                           { Vector3f(0.5f, 3, -1.5f), 2 }, { Vector3f(1.5f, 3, 1.5f), 3 } };
    // The diagonals decide the face. In the list half the edge from (-2, 2) to (0, -2) is at x =
    // -0.25 for z = -1.5, so the point at x = -1.5 lies on the side of triangle 0.
    for (const Case& c : cases)
    {
        RaycastHit hit;
        ASSERT_TRUE(m_Manager->Raycast(Ray(c.origin, Vector3f(0, -1, 0)), 10.0f, hit, -1));
        EXPECT_EQ(c.face, hit.m_FaceID) << c.origin.x << "," << c.origin.z;
        EXPECT_NEAR(3.0f, hit.m_Distance, 1e-5f);
        EXPECT_GE(hit.m_UV.x, 0.0f);
        EXPECT_GE(hit.m_UV.y, 0.0f);
        EXPECT_LE(hit.m_UV.x + hit.m_UV.y, 1.0f);
        // The barycentric point is the hit point.
        const uint16_t* tri = reinterpret_cast<rbk::TriangleMesh*>(floor.GetCollisionMeshData().m_SharedPxMesh)
                                  ->getTriangles() + c.face * 3;
        // The ground has no scale, rotation or offset, so these local vertices can be compared
        // with the world hit point directly.
        const Vector3f* v = reinterpret_cast<rbk::TriangleMesh*>(floor.GetCollisionMeshData().m_SharedPxMesh)
                                ->getVertices();
        // The UV weighs the second and third corners, and the first gets the rest, 1 - u - v.
        // Exchanged corners would move the point off the hit.
        const Vector3f point =
            v[tri[0]] * (1 - hit.m_UV.x - hit.m_UV.y) + v[tri[1]] * hit.m_UV.x + v[tri[2]] * hit.m_UV.y;
        EXPECT_NEAR(0.0f, Magnitude(point - hit.m_Point), 1e-4f);
    }
    RaycastHit boxHit;
    ASSERT_TRUE(m_Manager->Raycast(Ray(Vector3f(10, 3, 0), Vector3f(0, -1, 0)), 10.0f, boxHit, -1));
    EXPECT_EQ(-1, boxHit.m_FaceID);
}

// Mirroring one axis reverses the winding of each triangle. The baked mesh has to make up for it,
// or the reported normals would point into the box.
TEST_F(MeshColliderTest, MirroredTriangleMeshesKeepOutwardNormals)
{
    Mesh& cube = NewCube("box");
    Korva::GameObject& mirrored = NewObject("mirrored");
    TransformOf(mirrored).SetLocalScale(Vector3f(-1, 2, 1));
    MeshCollider& collider = NewMeshCollider(mirrored, cube, false);
    ASSERT_NE(nullptr, collider.GetShape());
    // Scale (-1, 2, 1) is both mirrored and non-uniform, the combination that needs baking, so the
    // shape does not use the shared mesh.
    EXPECT_FALSE(collider.IsSharedMesh());
    RaycastHit hit;
    ASSERT_TRUE(m_Manager->Raycast(Ray(Vector3f(5, 0, 0), Vector3f(-1, 0, 0)), 10.0f, hit, -1));
    // The side face is at x = 0.5, giving 5 - 0.5 = 4.5. On y the scale of 2 puts the top at 1, so
    // the second ray travels 4.
    EXPECT_NEAR(4.5f, hit.m_Distance, 1e-4f);
    EXPECT_NEAR(1.0f, hit.m_Normal.x, 1e-4f);
    ASSERT_TRUE(m_Manager->Raycast(Ray(Vector3f(0, 5, 0), Vector3f(0, -1, 0)), 10.0f, hit, -1));
    EXPECT_NEAR(4.0f, hit.m_Distance, 1e-4f);
    EXPECT_NEAR(1.0f, hit.m_Normal.y, 1e-4f);
}

// The ball comes down at x = -1 on the list half of the floor and the rock at x = 1 on the strip
// half, so both kinds of sub-mesh have to carry a body.
TEST_F(MeshColliderTest, BodiesComeToRestOnMeshes)
{
    Mesh& floor = NewFloor("floor");
    Mesh& cube = NewCube("rock");
    Korva::GameObject& ground = NewObject("ground");
    NewMeshCollider(ground, floor, false);

    Korva::GameObject& ball = NewObject("ball");
    TransformOf(ball).SetPosition(Vector3f(-1, 2, 0));
    Add<SphereCollider>(ball);
    Add<Rigidbody>(ball);

    Korva::GameObject& rock = NewObject("rock");
    TransformOf(rock).SetPosition(Vector3f(1, 3, 0));
    TransformOf(rock).SetLocalScale(Vector3f(0.5f, 0.5f, 0.5f));
    NewMeshCollider(rock, cube, true);
    // Here the body comes after the collider, the reverse of the other tests, and must still end
    // up with a positive mass.
    Rigidbody& rockBody = Add<Rigidbody>(rock);
    EXPECT_GT(rockBody.GetMass(), 0.0f);

    Step(150);
    // At rest a centre is half the body's height above y = 0: 0.5 for the ball, and 0.5 * 0.5 =
    // 0.25 for the unit cube at half scale.
    EXPECT_NEAR(0.5f, TransformOf(ball).GetPosition().y, 0.03f);
    EXPECT_NEAR(0.25f, TransformOf(rock).GetPosition().y, 0.03f);
}

TEST_F(MeshColliderTest, DeletingTheMeshRemovesTheShape)
{
    Mesh& cube = NewCube("doomed");
    Korva::GameObject& object = NewObject("holder");
    MeshCollider& collider = NewMeshCollider(object, cube, true);
    ASSERT_NE(nullptr, collider.GetShape());
    // The cube is the only mesh in the list. It has to be taken out before it is destroyed here,
    // or TearDown would destroy it a second time.
    m_Meshes.clear();
    DestroySingleObject(&cube);
    // The collider itself stays alive; it must have dropped the shape when its mesh went away.
    EXPECT_EQ(nullptr, collider.GetShape());
}

// A scale with a zero axis is refused with a warning and the shape keeps its last valid geometry,
// so the collider neither vanishes nor becomes flat.
TEST_F(MeshColliderTest, ZeroScaleKeepsTheOldGeometryUntilAValidChange)
{
    Mesh& cube = NewCube("flat");
    Korva::GameObject& object = NewObject("squashed");
    MeshCollider& collider = NewMeshCollider(object, cube, true);
    ASSERT_NE(nullptr, collider.GetShape());
    {
        LogRecorder log;
        TransformOf(object).SetLocalScale(Vector3f(1, 0, 1));
        EXPECT_TRUE(log.Contains("Setting scale failed, ignoring request. Please check all scaling axes are non-zero.",
                                 kScriptingWarning));
    }
    ASSERT_NE(nullptr, collider.GetShape());
    EXPECT_EQ(Vector3f(1, 1, 1), collider.GetShape()->getGeometry().convexMesh().scale.scale);
    // Non-uniform but without shear, so it goes onto the geometry as a scale. It also shows that
    // the refused change does not block later ones.
    TransformOf(object).SetLocalScale(Vector3f(1, 2, 1));
    EXPECT_EQ(Vector3f(1, 2, 1), collider.GetShape()->getGeometry().convexMesh().scale.scale);
}
} // namespace
