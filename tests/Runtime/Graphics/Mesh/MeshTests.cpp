/*
 * Checks Mesh through its public calls: vertex channels, sub-meshes, bounds, messages to users,
 * transformed copies, owned instances, shared data and device-dependent vertex formats. Each test
 * gets a new mesh from the fixture, fills it with a few positions or with a 24-vertex cube, and
 * compares what it reads back with values worked out by hand. Refused calls are tested by
 * recording the log and comparing a byte snapshot taken before the call with one taken after. The
 * message log and the graphics caps are global, so the fixture resets or restores them around each
 * test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "MeshTestSupport.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// One bit per shader channel, so an expected layout can be written as an OR of these and compared
// with GetAvailableChannels or a stream's channelMask.
const uint32_t kV = 1u << kShaderChannelVertex;
const uint32_t kN = 1u << kShaderChannelNormal;
const uint32_t kC = 1u << kShaderChannelColor;
const uint32_t kUV0 = 1u << kShaderChannelTexCoord0;
const uint32_t kUV1 = 1u << kShaderChannelTexCoord1;
const uint32_t kUV2 = 1u << kShaderChannelTexCoord2;
const uint32_t kT = 1u << kShaderChannelTangent;

void ExpectVectorNear(const Vector3f& expected, const Vector3f& actual, float tolerance = 1e-5f)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
}

std::vector<Vector3f> Positions(const Mesh& mesh)
{
    // Sized before the call, because ExtractVertexArray gets only a raw pointer and writes one
    // element per vertex.
    std::vector<Vector3f> out(mesh.GetVertexCount());
    mesh.ExtractVertexArray(out.data());
    return out;
}

std::vector<Vector3f> Normals(const Mesh& mesh)
{
    std::vector<Vector3f> out;
    // Walks the typed iterator range instead of sizing by the vertex count, so a caller's check on
    // the result's size also tests where the range ends. It asks for three floats, so the normals
    // must be stored as floats.
    StrideIterator<Vector3f> it = mesh.GetChannelBegin<Vector3f>(kShaderChannelNormal, kChannelFormatFloat, 3);
    for (StrideIterator<Vector3f> end = mesh.GetChannelEnd<Vector3f>(kShaderChannelNormal, kChannelFormatFloat, 3);
         it != end; ++it)
        out.push_back(*it);
    return out;
}

// Gives RGBA bytes however the mesh stores them: float colours are converted on extraction, and
// swizzled ones come back in their original order.
std::vector<ColorRGBA32> Colors32(const Mesh& mesh)
{
    std::vector<ColorRGBA32> out(mesh.GetVertexCount());
    mesh.ExtractColorArray(out.data());
    return out;
}

// The vertex bytes and the index bytes, to tell that a refused call changed nothing.
struct MeshBytes
{
    uint32_t channels;
    uint32_t vertexCount;
    std::vector<uint8_t> vertices;
    std::vector<uint8_t> indices;

    // Copies the buffers rather than pointing into them, so the snapshot stays valid when the mesh
    // later reallocates or edits its data. Sub-mesh records, bounds and skin are not captured, so
    // equality says nothing about them.
    explicit MeshBytes(const Mesh& mesh)
        : channels(mesh.GetAvailableChannels()), vertexCount(mesh.GetVertexCount()),
          vertices(mesh.GetVertexData().GetDataPtr(),
                   mesh.GetVertexData().GetDataPtr() + mesh.GetVertexData().GetDataSize()),
          indices(mesh.GetIndexBuffer().begin(), mesh.GetIndexBuffer().end())
    {
    }
    bool operator==(const MeshBytes& o) const
    {
        return channels == o.channels && vertexCount == o.vertexCount && vertices == o.vertices &&
               indices == o.indices;
    }
};

// The 24 corners of a unit cube around the origin, four per face, each face counter-clockwise seen from outside.
struct Cube
{
    std::vector<Vector3f> positions;
    std::vector<Vector3f> faceNormals; // per vertex
    std::vector<Vector2f> uvs;
    std::vector<ColorRGBA32> colors;
    std::vector<uint32_t> triangles; // faces 0-2
    std::vector<uint16_t> quads;     // faces 3-5

    Cube()
    {
        const Vector3f x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
        struct Face
        {
            Vector3f n, u, v;
        };
        // In each row n is the cross product of u and v, for example x = y × z and -x = z × y.
        // That is what makes the corner order below counter-clockwise seen from outside, so
        // recalculated normals point along n. Swapping u and v in a row would flip that face.
        const Face faces[6] = {{x, y, z}, {-x, z, y}, {y, z, x}, {-y, x, z}, {z, x, y}, {-z, y, x}};
        const float corner[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
        for (int f = 0; f < 6; ++f)
        {
            const uint32_t base = (uint32_t)positions.size();
            for (int c = 0; c < 4; ++c)
            {
                // Half a unit out along the normal, then half a unit along each side. Face 0,
                // corner 1 gives (0.5, 0.5, -0.5): x from the normal, y from u and z from v.
                positions.push_back(faces[f].n * 0.5f + faces[f].u * corner[c][0] + faces[f].v * corner[c][1]);
                faceNormals.push_back(faces[f].n);
                uvs.push_back(Vector2f(corner[c][0] + 0.5f, corner[c][1] + 0.5f));
                // Red tells the face and green the corner, so all 24 colours differ and a
                // misplaced vertex shows up. The largest values, 5 * 40 = 200 and 3 * 60 = 180,
                // fit in a byte.
                colors.push_back(ColorRGBA32((uint8_t)(f * 40), (uint8_t)(c * 60), 7, 255));
            }
            // Faces 0-2 give 3 * 6 = 18 triangle indices over vertices 0-11. Faces 3-5 give 3 * 4
            // = 12 quad indices over vertices 12-23, so the two sub-meshes share no vertex.
            if (f < 3)
                for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
                    triangles.push_back(base + i);
            else
                for (uint32_t i : {0u, 1u, 2u, 3u})
                    quads.push_back((uint16_t)(base + i));
        }
    }

    void Build(Mesh& mesh) const
    {
        // Positions go first, since the other channel setters refuse an array whose length differs
        // from the vertex count.
        mesh.SetVertices(positions.data(), positions.size());
        // Wrong on purpose for five of the six faces, so a test can tell that RecalculateNormals
        // really replaced them.
        std::vector<Vector3f> up(positions.size(), Vector3f(0, 1, 0));
        mesh.SetNormals(up.data(), up.size());
        mesh.SetUv(0, uvs.data(), uvs.size());
        mesh.SetColors(colors.data(), colors.size());
        mesh.SetSubMeshCount(2);
        // One sub-mesh is set from 32-bit indices and the other from 16-bit ones, so both
        // overloads are used. A failed ASSERT leaves only Build; the calling test goes on.
        ASSERT_TRUE(mesh.SetIndices(triangles.data(), (uint32_t)triangles.size(), 0, kPrimitiveTriangles));
        ASSERT_TRUE(mesh.SetIndices(quads.data(), (uint32_t)quads.size(), 1, kPrimitiveQuads));
    }
};

class MeshTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeMeshTestClasses(); }
    void SetUp() override
    {
        m_Mesh = NewTestMesh();
        m_Mesh->SetName("TestMesh");
        // The log outlives a single test, so each one starts with it empty.
        MeshUserProbe::Log().clear();
        // Saved because a test may switch device features on and off, which would otherwise carry
        // over into later tests.
        m_SavedCaps = gGraphicsCaps;
    }
    void TearDown() override
    {
        gGraphicsCaps = m_SavedCaps;
        // Tracked objects go before the fixture's mesh, so probes are destroyed while the mesh
        // they use still exists, unless the test deleted the mesh itself.
        for (Object* object : m_Objects)
            DestroySingleObject(object);
        // Null when a test has already destroyed the mesh; such a test must clear the pointer.
        if (m_Mesh != nullptr)
            DestroySingleObject(m_Mesh);
        MeshUserProbe::Log().clear();
    }

    // Hands an object to the fixture, which destroys it in TearDown, and returns it so that a
    // creation call can be wrapped in place. Track an object only once and don't destroy it in the
    // test, or it would be destroyed twice. The fixture's own mesh must not be tracked either.
    template<class T>
    T* Track(T* object)
    {
        m_Objects.push_back(object);
        return object;
    }

    void SetPositions(uint32_t count)
    {
        std::vector<Vector3f> positions;
        // Gives points with an easily computed box: vertex 4 is (4, 1, -4), and the first three
        // are (0, 0, 0), (1, 1, -1) and (2, 2, -2).
        for (uint32_t i = 0; i < count; ++i)
            positions.push_back(Vector3f((float)i, (float)(i % 3), -(float)i));
        m_Mesh->SetVertices(positions.data(), positions.size());
    }

    Mesh* m_Mesh = nullptr;
    std::vector<Object*> m_Objects;
    GraphicsCaps m_SavedCaps;
};

TEST_F(MeshTest, NewMeshHasOneEmptyTriangleSubMeshAndNoVertices)
{
    EXPECT_EQ(0u, m_Mesh->GetVertexCount());
    EXPECT_EQ(0u, m_Mesh->GetAvailableChannels());
    ASSERT_EQ(1u, m_Mesh->GetSubMeshCount());
    EXPECT_EQ(kPrimitiveTriangles, m_Mesh->GetSubMesh(0).topology);
    EXPECT_EQ(0u, m_Mesh->GetSubMesh(0).indexCount);
    EXPECT_EQ(AABB::zero, m_Mesh->GetLocalAABB());
    EXPECT_TRUE(m_Mesh->CanAccessFromScript());
    // The mesh holds the only reference to its shared data until someone acquires it.
    EXPECT_EQ(1, m_Mesh->GetSharedMeshData().GetRefCount());
    EXPECT_EQ(std::string("Mesh"), Object::ClassIDToString(ClassID(Mesh)));
    EXPECT_EQ(ClassID(NamedObject), Object::GetSuperClassID(ClassID(Mesh)));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(m_Mesh) % 16);
}

TEST_F(MeshTest, CubeReadsBackWhatWasSetAndGivesHandComputedTrianglesNormalsAndBounds)
{
    const Cube cube;
    cube.Build(*m_Mesh);

    EXPECT_EQ(kV | kN | kC | kUV0, m_Mesh->GetAvailableChannels());
    const std::vector<Vector3f> positions = Positions(*m_Mesh);
    ASSERT_EQ(24u, positions.size());
    for (size_t i = 0; i < 24; ++i)
        EXPECT_EQ(cube.positions[i], positions[i]) << i;
    std::vector<float> uvs(48);
    m_Mesh->ExtractUvArray(0, uvs.data(), 2);
    for (size_t i = 0; i < 24; ++i)
    {
        EXPECT_EQ(cube.uvs[i].x, uvs[i * 2]);
        EXPECT_EQ(cube.uvs[i].y, uvs[i * 2 + 1]);
    }
    EXPECT_EQ(cube.colors, Colors32(*m_Mesh));
    for (const Vector3f& n : Normals(*m_Mesh))
        EXPECT_EQ(Vector3f(0, 1, 0), n);

    ASSERT_EQ(2u, m_Mesh->GetSubMeshCount());
    EXPECT_EQ(kPrimitiveTriangles, m_Mesh->GetSubMesh(0).topology);
    EXPECT_EQ(18u, m_Mesh->GetSubMesh(0).indexCount);
    EXPECT_EQ(kPrimitiveQuads, m_Mesh->GetSubMesh(1).topology);
    // 18 indices of two bytes each come before it: the 32-bit indices of sub-mesh 0 were narrowed
    // to 16 bits when stored.
    EXPECT_EQ(36u, m_Mesh->GetSubMesh(1).firstByte);
    EXPECT_EQ(12u, m_Mesh->GetSubMesh(1).firstVertex);
    EXPECT_EQ(12u, m_Mesh->GetSubMesh(1).vertexCount);

    // Triangles of sub-mesh 0 as set, then each quad (a, b, c, d) as (a, b, c), (a, c, d).
    std::vector<uint32_t> expected = cube.triangles;
    for (size_t q = 0; q < cube.quads.size(); q += 4)
        for (int i : {0, 1, 2, 0, 2, 3})
            expected.push_back(cube.quads[q + i]);
    Mesh::TemporaryIndexContainer triangles;
    m_Mesh->GetTriangles(triangles);
    EXPECT_EQ(expected, std::vector<uint32_t>(triangles.begin(), triangles.end()));
    // Each quad counts as two triangles: 18 / 3 = 6 from sub-mesh 0 plus 2 * 3 = 6 from sub-mesh
    // 1.
    EXPECT_EQ(12, m_Mesh->GetPrimitiveCount());

    m_Mesh->RecalculateNormals();
    const std::vector<Vector3f> normals = Normals(*m_Mesh);
    ASSERT_EQ(24u, normals.size());
    // Faces share no vertices, so nothing is averaged across an edge and each vertex gets exactly
    // its own face's normal.
    for (size_t i = 0; i < 24; ++i)
        ExpectVectorNear(cube.faceNormals[i], normals[i]);

    // A box that cannot fit the cube, so the next check passes only if RecalculateBounds computes
    // a new one.
    m_Mesh->SetBounds(AABB(Vector3f(5, 5, 5), Vector3f(1, 1, 1)));
    m_Mesh->RecalculateBounds();
    EXPECT_EQ(AABB(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f)), m_Mesh->GetLocalAABB());
    // Sub-mesh 0 holds the +x, -x and +y faces.
    EXPECT_EQ(AABB(Vector3f(0, 0.0f, 0), Vector3f(0.5f, 0.5f, 0.5f)), m_Mesh->GetSubMesh(0).localAABB);
}

TEST_F(MeshTest, VertexCountLimitAndTooSmallForIndices)
{
    std::vector<Vector3f> positions(65536, Vector3f(1, 2, 3));
    // 65535 vertices are accepted and one more is refused. The refused call must log exactly one
    // error that names this mesh and leave the 65535 vertices as they were.
    m_Mesh->SetVertices(positions.data(), 65535);
    EXPECT_EQ(65535u, m_Mesh->GetVertexCount());

    const MeshBytes before(*m_Mesh);
    // Created after the setup, so the entry count covers just the call under test.
    LogRecorder log;
    m_Mesh->SetVertices(positions.data(), 65536);
    ASSERT_EQ(1u, log.Entries().size());
    EXPECT_EQ("Mesh.vertices is too large. A mesh may not have more than 65000 vertices.", log.Entries()[0].text);
    EXPECT_EQ(kError, log.Entries()[0].mode);
    EXPECT_EQ(m_Mesh->GetInstanceID(), log.Entries()[0].instanceID);
    EXPECT_TRUE(before == MeshBytes(*m_Mesh));
}

TEST_F(MeshTest, ShrinkingBelowAReferencedVertexIsRefused)
{
    SetPositions(6);
    // The highest index is 5, so the mesh must keep at least six vertices, even though vertices 2
    // to 4 are not referenced.
    const uint16_t indices[] = {0, 1, 5};
    ASSERT_TRUE(m_Mesh->SetIndices(indices, 3, 0, kPrimitiveTriangles));
    const MeshBytes before(*m_Mesh);

    LogRecorder log;
    std::vector<Vector3f> three(3);
    m_Mesh->SetVertices(three.data(), 3);
    ASSERT_EQ(1u, log.Entries().size());
    EXPECT_EQ("Mesh.vertices is too small. The supplied vertex array has less vertices than are referenced by the "
              "triangles array.",
              log.Entries()[0].text);
    EXPECT_EQ(m_Mesh->GetInstanceID(), log.Entries()[0].instanceID);
    EXPECT_TRUE(before == MeshBytes(*m_Mesh));

    // Down to the highest index + 1 is fine.
    std::vector<Vector3f> six(6, Vector3f(1, 1, 1));
    m_Mesh->SetVertices(six.data(), 6);
    EXPECT_EQ(six, Positions(*m_Mesh));
}

TEST_F(MeshTest, GrowingKeepsOldVerticesAndClearsNewOnes)
{
    SetPositions(4);
    // Every vertex has its own normal and colour, so values that moved to another vertex while the
    // buffer was rebuilt would be noticed.
    const Vector3f normals[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
    m_Mesh->SetNormals(normals, 4);
    const ColorRGBA32 colors[4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
    m_Mesh->SetColors(colors, 4);

    std::vector<Vector3f> positions(6, Vector3f(7, 7, 7));
    m_Mesh->SetVertices(positions.data(), 6);

    const std::vector<Vector3f> n = Normals(*m_Mesh);
    const std::vector<ColorRGBA32> c = Colors32(*m_Mesh);
    ASSERT_EQ(6u, n.size());
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(normals[i], n[i]);
        EXPECT_EQ(colors[i], c[i]);
    }
    for (int i = 4; i < 6; ++i)
    {
        // Added vertices get a default that depends on the channel: zero for normals, opaque white
        // for colours.
        EXPECT_EQ(Vector3f(0, 0, 0), n[i]);
        EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), c[i]);
    }
    EXPECT_EQ(positions, Positions(*m_Mesh));
}

TEST_F(MeshTest, BoundsFollowTheVertexCountAndBlendShapes)
{
    SetPositions(4);
    // A box that does not match the positions, so it survives only if SetVertices leaves the
    // bounds alone.
    const AABB marker(Vector3f(9, 9, 9), Vector3f(1, 1, 1));
    m_Mesh->SetBounds(marker);
    SetPositions(4);
    EXPECT_EQ(marker, m_Mesh->GetLocalAABB()) << "same count: bounds untouched";

    // Going from 4 to 3 vertices recomputes the bounds. The corners are (0, 0, -2) and (2, 2, 0),
    // which give centre (1, 1, -1) and extents (1, 1, 1).
    SetPositions(3); // (0,0,0) (1,1,-1) (2,2,-2)
    EXPECT_EQ(AABB(Vector3f(1, 1, -1), Vector3f(1, 1, 1)), m_Mesh->GetLocalAABB());

    BlendShapeData& shapes = m_Mesh->GetBlendShapeData();
    BlendShapeVertex moved;
    // Vertex 0 lies at the origin, so the shape takes it to (10, 0, 0). The box then runs from (0,
    // 0, -2) to (10, 2, 0), with centre (5, 1, -1) and extents (5, 1, 1).
    moved.vertex = Vector3f(10, 0, 0);
    moved.index = 0;
    shapes.vertices.push_back(moved);
    BlendShape frame;
    frame.vertexCount = 1;
    shapes.shapes.push_back(frame);
    // Editing the shape data directly does not by itself update the box, so the test asks for it.
    m_Mesh->RecalculateBounds();
    // (10, 0, 0) joins the box.
    EXPECT_EQ(AABB(Vector3f(5, 1, -1), Vector3f(5, 1, 1)), m_Mesh->GetLocalAABB());
}

TEST_F(MeshTest, BlendShapeEntriesPastTheVertexCountAreSkipped)
{
    SetPositions(6);
    BlendShapeData& shapes = m_Mesh->GetBlendShapeData();
    BlendShapeVertex far;
    far.vertex = Vector3f(100, 0, 0);
    // Valid while there are six vertices, but past the end once three are left. No triangles are
    // set, so the shrink is not refused.
    far.index = 5;
    shapes.vertices.push_back(far);
    BlendShape frame;
    frame.vertexCount = 1;
    shapes.shapes.push_back(frame);

    SetPositions(3); // the entry's vertex is gone
    // This is the box of the three positions alone; had the entry been counted, the box would
    // stretch far along x.
    EXPECT_EQ(AABB(Vector3f(1, 1, -1), Vector3f(1, 1, 1)), m_Mesh->GetLocalAABB());
}

// One row of the setter table: how to set the channel with a given number of elements, how to
// remove it, its mask bit, and the name the error message uses for it.
struct ChannelSetterCase
{
    const char* name;
    std::function<void(Mesh&, size_t count)> set;
    std::function<void(Mesh&)> remove;
    uint32_t channel;
    const char* word;
};

TEST_F(MeshTest, PerChannelSettersRemoveOnNullAndRefuseWrongLengths)
{
    // Static, so the lambdas below can use them without capturing. They hold more than four
    // vertices' worth, so the call with five elements still reads real data: four-component UVs
    // need 5 * 4 = 20 of the 32 floats.
    static const std::vector<Vector3f> v3(8, Vector3f(1, 2, 3));
    static const std::vector<Vector4f> v4(8, Vector4f(1, 0, 0, 1));
    static const std::vector<float> f(32, 0.25f);
    static const std::vector<ColorRGBA32> c32(8, ColorRGBA32(1, 2, 3, 4));
    static const std::vector<ColorRGBAf> cf(8, ColorRGBAf(1, 0, 0, 1));
    // The removers cover the different ways to ask for removal: tangents pass a valid pointer with
    // count 0, uv set 0 a null pointer with count 4, and the others null with 0. The casts on null
    // choose between the two colour overloads. In messages only uv set 1 is called "uv2"; the
    // other sets are "uv".
    const ChannelSetterCase cases[] = {
        {"normals", [](Mesh& m, size_t n) { m.SetNormals(v3.data(), n); }, [](Mesh& m) { m.SetNormals(nullptr, 0); },
         kN, "normals"},
        {"tangents", [](Mesh& m, size_t n) { m.SetTangents(v4.data(), n); },
         [](Mesh& m) { m.SetTangents(v4.data(), 0); }, kT, "tangents"},
        {"uv set 0", [](Mesh& m, size_t n) { m.SetUv(0, f.data(), 2, n); },
         [](Mesh& m) { m.SetUv(0, nullptr, 2, 4); }, kUV0, "uv"},
        {"uv set 1", [](Mesh& m, size_t n) { m.SetUv(1, f.data(), 3, n); },
         [](Mesh& m) { m.SetUv(1, nullptr, 3, 0); }, kUV1, "uv2"},
        {"uv set 2", [](Mesh& m, size_t n) { m.SetUv(2, f.data(), 2, n); },
         [](Mesh& m) { m.SetUv(2, nullptr, 2, 0); }, kUV2, "uv"},
        {"uv set 3", [](Mesh& m, size_t n) { m.SetUv(3, f.data(), 4, n); },
         [](Mesh& m) { m.SetUv(3, nullptr, 4, 0); }, 1u << kShaderChannelTexCoord3, "uv"},
        {"colours", [](Mesh& m, size_t n) { m.SetColors(c32.data(), n); },
         [](Mesh& m) { m.SetColors((const ColorRGBA32*)nullptr, 0); }, kC, "colors"},
        {"float colours", [](Mesh& m, size_t n) { m.SetColors(cf.data(), n); },
         [](Mesh& m) { m.SetColors((const ColorRGBAf*)nullptr, 0); }, kC, "colors"},
    };
    SetPositions(4);
    for (const ChannelSetterCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.set(*m_Mesh, 4);
        // Exactly two channels, which also relies on the previous row having removed its own.
        EXPECT_EQ(kV | c.channel, m_Mesh->GetAvailableChannels());

        // Taken with the channel in place, so the check below shows that a wrong length neither
        // removes nor overwrites existing data.
        const MeshBytes before(*m_Mesh);
        {
            LogRecorder log;
            c.set(*m_Mesh, 5);
            ASSERT_EQ(1u, log.Entries().size());
            EXPECT_EQ(std::string("Mesh.") + c.word +
                          " is out of bounds. The supplied array needs to be the same size as the Mesh.vertices array.",
                      log.Entries()[0].text);
            EXPECT_EQ(kError, log.Entries()[0].mode);
            EXPECT_EQ(m_Mesh->GetInstanceID(), log.Entries()[0].instanceID);
        }
        EXPECT_TRUE(before == MeshBytes(*m_Mesh));

        c.remove(*m_Mesh);
        EXPECT_EQ(kV, m_Mesh->GetAvailableChannels());
    }
}

TEST_F(MeshTest, UvSetOrDimensionOutOfRangeIsIgnoredSilently)
{
    SetPositions(2);
    // Ten floats cover the largest request below, five components for two vertices.
    const float uvs[10] = {};
    const MeshBytes before(*m_Mesh);
    LogRecorder log;
    // Sets 4 and -1 lie just outside 0 to 3, and dimensions 5 and 0 just outside 1 to 4. Unlike a
    // wrong length, these are dropped with no log entry.
    m_Mesh->SetUv(4, uvs, 2, 2);
    m_Mesh->SetUv(-1, uvs, 2, 2);
    m_Mesh->SetUv(0, uvs, 5, 2);
    m_Mesh->SetUv(0, uvs, 0, 2);
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_TRUE(before == MeshBytes(*m_Mesh));
}

TEST_F(MeshTest, UvDimensionsAreStoredAndExtracted)
{
    SetPositions(2);
    const float uv3[6] = {1, 2, 3, 4, 5, 6};
    m_Mesh->SetUv(2, uv3, 3, 2);
    EXPECT_EQ(3, m_Mesh->GetVertexData().GetChannel(kShaderChannelTexCoord2).dimension);
    float back[6] = {};
    m_Mesh->ExtractUvArray(2, back, 3);
    EXPECT_EQ(0, std::memcmp(uv3, back, sizeof(back)));
    // Extracted into fewer components: the first ones.
    float two[4] = {};
    // The vertices hold (1, 2, 3) and (4, 5, 6). Asking for two components packs the output
    // tightly as 1, 2, 4, 5, dropping the third of each.
    m_Mesh->ExtractUvArray(2, two, 2);
    EXPECT_EQ((std::vector<float>{1, 2, 4, 5}), std::vector<float>(two, two + 4));
}

TEST_F(MeshTest, FloatColoursConvertWhenReadAsBytes)
{
    SetPositions(2);
    const ColorRGBAf colors[2] = {{1.5f, 0.5f, -0.2f, 1.0f}, {0.0f, 1.0f, 0.25f, 0.0f}};
    m_Mesh->SetColors(colors, 2);
    const ChannelInfo& info = m_Mesh->GetVertexData().GetChannel(kShaderChannelColor);
    EXPECT_EQ(kChannelFormatFloat, info.format);
    EXPECT_EQ(4, info.dimension);

    // Values are clamped to 0..1, scaled by 255 and rounded: 1.5 gives 255, -0.2 gives 0, 0.5 is
    // 127.5 and gives 128, and 0.25 is 63.75 and gives 64.
    EXPECT_EQ((std::vector<ColorRGBA32>{{255, 128, 0, 255}, {0, 255, 64, 0}}), Colors32(*m_Mesh));
    ColorRGBAf back[2];
    m_Mesh->ExtractColorArray(back);
    // The clamping happens only on the way to bytes; the stored floats, 1.5 and -0.2 included,
    // come back exactly.
    EXPECT_EQ(colors[0], back[0]);
    EXPECT_EQ(colors[1], back[1]);

    // Byte colours read as floats: byte / 255.
    const ColorRGBA32 bytes[2] = {{255, 0, 51, 102}, {0, 0, 0, 0}};
    m_Mesh->SetColors(bytes, 2);
    m_Mesh->ExtractColorArray(back);
    // 255 / 255 = 1, 51 / 255 = 0.2 and 102 / 255 = 0.4.
    EXPECT_FLOAT_EQ(1.0f, back[0].r);
    EXPECT_FLOAT_EQ(0.2f, back[0].b);
    EXPECT_FLOAT_EQ(0.4f, back[0].a);
}

TEST_F(MeshTest, SkinOrBlendShapesSplitPositionsFromTheRest)
{
    for (int withSkin = 0; withSkin < 2; ++withSkin)
    {
        SCOPED_TRACE(withSkin ? "skin" : "blend-shape channel");
        m_Mesh->Clear(false);
        // The first round leaves a blend-shape channel behind. It is cleared here so that in the
        // second round only the skin can cause the split.
        ClearBlendShapes(m_Mesh->GetBlendShapeData());
        SetPositions(3);
        if (withSkin)
        {
            // The skin or shape channel is in place before the other channels are added, so the
            // layout is already split when they arrive. Zero weights are enough, as only its
            // presence matters.
            BoneInfluence zero = {};
            m_Mesh->GetSkinForWriting().resize_initialized(3, zero);
        }
        else
            m_Mesh->GetBlendShapeData().channels.push_back(BlendShapeChannel());

        const Vector3f normals[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
        const ColorRGBA32 colors[3] = {};
        const Vector2f uvs[3] = {};
        m_Mesh->SetNormals(normals, 3);
        m_Mesh->SetColors(colors, 3);
        m_Mesh->SetUv(0, uvs, 3);

        const VertexData& data = m_Mesh->GetVertexData();
        EXPECT_EQ(kV | kN, data.GetStream(0).channelMask);
        EXPECT_EQ(kC | kUV0, data.GetStream(1).channelMask);
        // Three floats of position and three of normal: 12 + 12 = 24 bytes a vertex, or 72 for
        // three vertices.
        EXPECT_EQ(24u, data.GetStream(0).stride);
        EXPECT_EQ(80u, data.GetStream(1).offset); // 72 rounded up to 16
        EXPECT_EQ(withSkin ? 3u : 0u, m_Mesh->GetSkin().size());
    }
}

TEST_F(MeshTest, ClearLeavesOneEmptyTriangleSubMeshWithOrWithoutTheLayout)
{
    MeshUserProbe* probe = Track(NewMeshUserProbe(*m_Mesh));
    for (bool keep : {true, false})
    {
        SCOPED_TRACE(keep ? "keep layout" : "drop layout");
        const Cube cube;
        cube.Build(*m_Mesh);
        // Building the cube sends messages of its own; they are dropped so the log holds only what
        // Clear sends.
        MeshUserProbe::Log().clear();

        m_Mesh->Clear(keep);
        EXPECT_EQ(0u, m_Mesh->GetVertexCount());
        EXPECT_EQ(keep ? (kV | kN | kC | kUV0) : 0u, m_Mesh->GetAvailableChannels());
        // Keeping the layout keeps the channel mask, not the memory: with no vertices there is no
        // buffer in either case.
        EXPECT_EQ(nullptr, m_Mesh->GetVertexData().GetDataPtr());
        ASSERT_EQ(1u, m_Mesh->GetSubMeshCount());
        EXPECT_EQ(kPrimitiveTriangles, m_Mesh->GetSubMesh(0).topology);
        EXPECT_EQ(0u, m_Mesh->GetSubMesh(0).indexCount);
        EXPECT_TRUE(m_Mesh->GetIndexBuffer().empty());
        // One message, and no separate one for the bounds.
        EXPECT_EQ(std::vector<std::string>{"OnDidModifyMesh"}, MeshUserProbe::MessageNames());
        EXPECT_EQ(probe, MeshUserProbe::Log()[0].receiver);
        EXPECT_TRUE(m_Mesh->GetVerticesDirty());
        EXPECT_TRUE(m_Mesh->GetIndicesDirty());
    }
}

TEST_F(MeshTest, UsersGetMeshMessagesInListOrderAndDeletionLast)
{
    MeshUserProbe* first = Track(NewMeshUserProbe(*m_Mesh));
    MeshUserProbe* second = Track(NewMeshUserProbe(*m_Mesh));
    RecordingIntermediateRenderer renderer;
    m_Mesh->GetIntermediateUsers().AddUser(renderer.GetAssetNode());

    SetPositions(3); // positions, then bounds for the new count
    ASSERT_EQ(4u, MeshUserProbe::Log().size());
    // Each message goes to all users before the next is sent, hence first, second, first, second
    // rather than both messages to one probe at a time.
    const char* expected[] = {"OnDidModifyMesh", "OnDidModifyMesh", "OnDidModifyMeshBounds", "OnDidModifyMeshBounds"};
    for (size_t i = 0; i < 4; ++i)
    {
        const MeshUserProbe::Received& r = MeshUserProbe::Log()[i];
        EXPECT_EQ(expected[i], r.message);
        EXPECT_EQ(i % 2 == 0 ? first : second, r.receiver);
        EXPECT_EQ(ClassID(Mesh), r.dataType);
        EXPECT_EQ(m_Mesh, r.mesh);
    }
    // The renderer records 1 for changed bounds and 0 for a deleted asset, so the position change
    // brings it a single notice.
    EXPECT_EQ(std::vector<int>{1}, renderer.notices);

    MeshUserProbe::Log().clear();
    DestroySingleObject(m_Mesh);
    // Keeps TearDown from destroying the mesh a second time.
    m_Mesh = nullptr;
    EXPECT_EQ((std::vector<std::string>{"OnDidModifyMeshDelete", "OnDidModifyMeshDelete"}),
              MeshUserProbe::MessageNames());
    EXPECT_EQ((std::vector<int>{1, 0}), renderer.notices);
    // Deleting the mesh unlinks its users, so no node is left pointing into a list that is gone.
    EXPECT_FALSE(first->m_MeshNode.IsInList());
    EXPECT_FALSE(renderer.GetAssetNode().IsInList());
}

TEST_F(MeshTest, CopyTransformedUnderNonUniformScale)
{
    Mesh* source = Track(NewTestMesh());
    const Vector3f positions[3] = {{1, 1, 1}, {0, 0, 0}, {-1, 2, 0}};
    const Vector3f normals[3] = {{1, 1, 0}, {0, 0, 1}, {1e-6f, 0, 0}};
    const Vector4f tangents[3] = {{1, 1, 0, -1}, {0, 3, 0, 1}, {0, 0, 0, 1}};
    const ColorRGBA32 colors[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    const Vector2f uvs[3] = {{0.5f, 1}, {0, 0}, {1, 1}};
    source->SetVertices(positions, 3);
    source->SetNormals(normals, 3);
    source->SetTangents(tangents, 3);
    source->SetColors(colors, 3);
    source->SetUv(1, uvs, 3);
    const uint16_t indices[3] = {0, 1, 2};
    ASSERT_TRUE(source->SetIndices(indices, 3, 0, kPrimitiveTriangles));
    const AABB sourceBounds = source->GetLocalAABB();

    Matrix4x4f matrix = Matrix4x4f::identity;
    // Doubles x and moves by (1, 2, 3). Position (1, 1, 1) becomes (2 + 1, 1 + 2, 1 + 3) = (3, 3,
    // 4). An uneven scale is needed to tell the rule for normals from the one for tangents.
    matrix.Get(0, 0) = 2.0f;
    matrix.Get(0, 3) = 1.0f;
    matrix.Get(1, 3) = 2.0f;
    matrix.Get(2, 3) = 3.0f;
    m_Mesh->CopyTransformed(*source, matrix);

    EXPECT_EQ(kV | kN | kT | kC | kUV1, m_Mesh->GetAvailableChannels());
    const std::vector<Vector3f> p = Positions(*m_Mesh);
    ExpectVectorNear(Vector3f(3, 3, 4), p[0]);
    ExpectVectorNear(Vector3f(1, 2, 3), p[1]);
    ExpectVectorNear(Vector3f(-1, 4, 3), p[2]);

    // Normals by the inverse transpose (x halved), then normalised; a tiny one becomes zero.
    const std::vector<Vector3f> n = Normals(*m_Mesh);
    // (1, 1, 0) becomes (0.5, 1, 0) before normalising, which keeps it perpendicular to the
    // stretched surface. Using the matrix directly would give (2, 1, 0), the value expected for
    // the tangent.
    ExpectVectorNear(Normalize(Vector3f(0.5f, 1, 0)), n[0]);
    ExpectVectorNear(Vector3f(0, 0, 1), n[1]);
    EXPECT_EQ(Vector3f(0, 0, 0), n[2]);

    // Tangents by the matrix itself (x doubled), normalised, w kept.
    StrideIterator<Vector4f> t = m_Mesh->GetChannelBegin<Vector4f>(kShaderChannelTangent, kChannelFormatFloat, 4);
    const Vector3f t0 = Normalize(Vector3f(2, 1, 0));
    EXPECT_NEAR(t0.x, t[0].x, 1e-5f);
    EXPECT_NEAR(t0.y, t[0].y, 1e-5f);
    EXPECT_EQ(-1.0f, t[0].w);
    EXPECT_NEAR(1.0f, t[1].y, 1e-5f);
    EXPECT_EQ(1.0f, t[1].w);
    // A zero tangent stays zero instead of being divided by its zero length.
    EXPECT_EQ(0.0f, t[2].x);

    EXPECT_EQ(std::vector<ColorRGBA32>(colors, colors + 3), Colors32(*m_Mesh));
    float uvBack[6];
    m_Mesh->ExtractUvArray(1, uvBack, 2);
    EXPECT_EQ(0.5f, uvBack[0]);
    EXPECT_EQ(1.0f, uvBack[5]);
    EXPECT_EQ(sourceBounds, m_Mesh->GetLocalAABB()) << "bounds are copied, not transformed";
    EXPECT_EQ(std::vector<uint8_t>(source->GetIndexBuffer().begin(), source->GetIndexBuffer().end()),
              std::vector<uint8_t>(m_Mesh->GetIndexBuffer().begin(), m_Mesh->GetIndexBuffer().end()));
    EXPECT_EQ(3u, m_Mesh->GetSubMesh(0).indexCount);
    // The source is untouched.
    EXPECT_EQ(std::vector<Vector3f>(positions, positions + 3), Positions(*source));
}

TEST_F(MeshTest, InstantiatedMeshBelongsToItsOwner)
{
    TestNamedAsset* owner = Track(CreateObjectFromCode<TestNamedAsset>());
    owner->SetName("Owner");

    // No mesh: a new one, named after the owner.
    Mesh* made = Track(Mesh::GetInstantiatedMesh(nullptr, *owner));
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(std::string("Owner"), made->GetName());
    EXPECT_EQ(owner->GetInstanceID(), made->GetOwnerInstanceID());
    EXPECT_NE(0, made->GetInstanceID());
    // Asking again for the same owner returns the same mesh, so repeated calls don't pile up
    // copies.
    EXPECT_EQ(made, Mesh::GetInstantiatedMesh(made, *owner));

    // A mesh without vertex bytes is reset and taken over itself.
    EXPECT_EQ(m_Mesh, Mesh::GetInstantiatedMesh(m_Mesh, *owner));
    EXPECT_EQ(std::string("Owner"), m_Mesh->GetName());
    EXPECT_EQ(owner->GetInstanceID(), m_Mesh->GetOwnerInstanceID());

    // A mesh with vertices is copied for a different owner.
    TestNamedAsset* other = Track(CreateObjectFromCode<TestNamedAsset>());
    // The previous step renamed the mesh "Owner"; a new name shows that the copy takes its name
    // from the source mesh and not from the new owner.
    m_Mesh->SetName("Source");
    SetPositions(3);
    Mesh* copy = Track(Mesh::GetInstantiatedMesh(m_Mesh, *other));
    ASSERT_NE(m_Mesh, copy);
    EXPECT_EQ(std::string("Source Instance"), copy->GetName());
    EXPECT_EQ(other->GetInstanceID(), copy->GetOwnerInstanceID());
    EXPECT_EQ(copy, Mesh::GetInstantiatedMesh(copy, *other));
}

TEST_F(MeshTest, JobHoldingTheSharedDataSeesAnUnchangedSnapshot)
{
    CreateJobQueue(2);
    SetPositions(4);
    const uint16_t indices[3] = {0, 1, 2};
    ASSERT_TRUE(m_Mesh->SetIndices(indices, 3, 0, kPrimitiveTriangles));

    // Lives on the test's stack, so the fence must complete before the function returns. The
    // worker fills the two vectors, and they are read only after the fence.
    struct JobData
    {
        SharedMeshData* data;
        std::atomic<bool> edited{false};
        std::vector<Vector3f> seenPositions;
        std::vector<uint8_t> seenIndices;
    } job;
    job.data = m_Mesh->AcquireSharedMeshData();
    const SharedMeshData* original = job.data;
    // One reference belongs to the mesh and one to this test on the job's behalf. The second is
    // what makes the mesh copy its data before an edit.
    EXPECT_EQ(2, original->GetRefCount());

    JobFence fence;
    ScheduleJobInternal(
        fence,
        [](void* user, unsigned) {
            JobData& d = *static_cast<JobData*>(user);
            // Holds the job back until both edits are done, so it is sure to read after them.
            // Without the wait it could finish early and the test would prove nothing.
            while (!d.edited.load())
                std::this_thread::yield();
            // Reads the acquired block, not the mesh, whose data the main thread is replacing
            // meanwhile.
            const VertexData& vertices = d.data->m_VertexData;
            StrideIterator<Vector3f> it = vertices.MakeStrideIterator<Vector3f>(kShaderChannelVertex);
            for (uint32_t i = 0; i < vertices.GetVertexCount(); ++i)
                d.seenPositions.push_back(it[i]);
            d.seenIndices.assign(d.data->m_IndexBuffer.begin(), d.data->m_IndexBuffer.end());
        },
        &job);

    const std::vector<Vector3f> before = Positions(*m_Mesh);
    std::vector<Vector3f> moved(8, Vector3f(42, 42, 42));
    m_Mesh->SetVertices(moved.data(), 8);
    const uint16_t more[6] = {7, 6, 5, 4, 3, 2};
    ASSERT_TRUE(m_Mesh->SetIndices(more, 6, 0, kPrimitiveTriangles));
    job.edited = true;
    CompleteFenceInternal(fence);

    EXPECT_EQ(before, job.seenPositions);
    // Indices 0, 1, 2 as little-endian 16-bit values, and not the six indices set later.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 1, 0, 2, 0}), job.seenIndices);
    EXPECT_NE(original, &m_Mesh->GetSharedMeshData());
    // The mesh has let go of the old block, so only the acquired reference keeps it alive. It must
    // therefore be released last, after the final look at the block.
    EXPECT_EQ(1, original->GetRefCount());
    EXPECT_EQ(moved, Positions(*m_Mesh));
    job.data->Release(kMemVertexData);
    DestroyJobQueue();
}

TEST_F(MeshTest, UnsharingCopiesEveryChannelAndTheSkin)
{
    const Cube cube;
    cube.Build(*m_Mesh);
    // Two different bone numbers, so that the check on the last vertex below can tell copied skin
    // data from zeroed data.
    BoneInfluence influence = {{0.5f, 0.5f, 0, 0}, {1, 2, 0, 0}};
    m_Mesh->GetSkinForWriting().resize_initialized(24, influence);
    const MeshBytes before(*m_Mesh);

    SharedMeshData* held = m_Mesh->AcquireSharedMeshData();
    m_Mesh->UnshareMeshData();
    EXPECT_NE(held, &m_Mesh->GetSharedMeshData());
    EXPECT_TRUE(before == MeshBytes(*m_Mesh));
    EXPECT_EQ(24u, m_Mesh->GetSkin().size());
    EXPECT_EQ(2, m_Mesh->GetSkin()[23].boneIndex[1]);
    // The copy starts with the mesh as its sole holder, while the old block stays with the
    // acquired reference until its release.
    EXPECT_EQ(1, m_Mesh->GetSharedMeshData().GetRefCount());
    held->Release(kMemVertexData);

    // Not shared: nothing is copied.
    const SharedMeshData* own = &m_Mesh->GetSharedMeshData();
    m_Mesh->UnshareMeshData();
    EXPECT_EQ(own, &m_Mesh->GetSharedMeshData());
}

TEST_F(MeshTest, ResizeVerticesChangesOnlyWhatDiffers)
{
    SetPositions(4);
    // The result tells whether anything changed: the same count with the same channels does no
    // work and gives false.
    EXPECT_FALSE(m_Mesh->ResizeVertices(4, kV));
    EXPECT_TRUE(m_Mesh->ResizeVertices(4, kV | kN));
    EXPECT_EQ(kV | kN, m_Mesh->GetAvailableChannels());
    // The mask is the full new set, not an addition, so leaving out positions removes them while
    // the count also drops to 2.
    EXPECT_TRUE(m_Mesh->ResizeVertices(2, kN));
    EXPECT_EQ(kN, m_Mesh->GetAvailableChannels());
    EXPECT_EQ(2u, m_Mesh->GetVertexCount());

    // A custom format keeps the count.
    m_Mesh->CreateCustomFormatChannel(kShaderChannelTexCoord1, kChannelFormatFloat16, 2);
    const ChannelInfo& uv = m_Mesh->GetVertexData().GetChannel(kShaderChannelTexCoord1);
    EXPECT_EQ(kChannelFormatFloat16, uv.format);
    EXPECT_EQ(2, uv.dimension);
    EXPECT_EQ(2u, m_Mesh->GetVertexCount());
    // Iterators only for the exact format and at least the dimension.
    EXPECT_EQ(nullptr, (m_Mesh->GetChannelBegin<Vector2f>(kShaderChannelTexCoord1, kChannelFormatFloat, 2)
                            .GetPointer()));
    // The normals hold three components: a request for four gives null, while one for two is met.
    // The UVs above fail on format alone, since half floats are not converted for an iterator.
    EXPECT_EQ(nullptr, (m_Mesh->GetChannelBegin<float>(kShaderChannelNormal, kChannelFormatFloat, 4).GetPointer()));
    EXPECT_NE(nullptr, (m_Mesh->GetChannelBegin<float>(kShaderChannelNormal, kChannelFormatFloat, 2).GetPointer()));
}

TEST_F(MeshTest, VertexFormatAdjustsToTheDeviceAndColoursFollowTheSwizzleFlag)
{
    SetPositions(2);
    // Normals as four bytes and UVs as half floats each depend on a device feature that the test
    // then switches.
    m_Mesh->CreateCustomFormatChannel(kShaderChannelNormal, kChannelFormatByte, 4);
    m_Mesh->CreateCustomFormatChannel(kShaderChannelTexCoord0, kChannelFormatFloat16, 2);
    const ColorRGBA32 colors[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    m_Mesh->SetColors(colors, 2);

    gGraphicsCaps.hasHalfFloatVertices = true;
    gGraphicsCaps.hasByteVertexFormat = false;
    gGraphicsCaps.needsVertexColorSwizzle = true;
    m_Mesh->UpdateVertexFormat();
    const VertexData& data = m_Mesh->GetVertexData();
    EXPECT_EQ(kChannelFormatFloat, data.GetChannel(kShaderChannelNormal).format);
    // Without byte vertex support the normals become three floats, dropping the fourth component,
    // while the half-float UVs stay because the device takes them.
    EXPECT_EQ(3, data.GetChannel(kShaderChannelNormal).dimension);
    EXPECT_EQ(kChannelFormatFloat16, data.GetChannel(kShaderChannelTexCoord0).format);
    EXPECT_TRUE(m_Mesh->GetVertexColorsSwizzled());
    // Swizzling changes only how the bytes are stored; extraction undoes it, so callers see the
    // colours they set.
    EXPECT_EQ(std::vector<ColorRGBA32>(colors, colors + 2), Colors32(*m_Mesh));

    gGraphicsCaps.hasHalfFloatVertices = false;
    m_Mesh->UpdateVertexFormat();
    // Once half floats are no longer supported, the next update widens the UVs to full floats.
    EXPECT_EQ(kChannelFormatFloat, m_Mesh->GetVertexData().GetChannel(kShaderChannelTexCoord0).format);

    m_Mesh->UnswizzleVertexColors(true);
    EXPECT_FALSE(m_Mesh->GetVertexColorsSwizzled());
    // Colours re-formatted to floats are never swizzled.
    m_Mesh->SwizzleVertexColorsIfNeeded(true);
    EXPECT_TRUE(m_Mesh->GetVertexColorsSwizzled());
    m_Mesh->CreateCustomFormatChannel(kShaderChannelColor, kChannelFormatFloat, 4);
    // Changing the format also clears the flag; if it stayed set, float colours would be read as
    // though their components were reordered.
    EXPECT_FALSE(m_Mesh->GetVertexColorsSwizzled());
    m_Mesh->SwizzleVertexColorsIfNeeded(true);
    EXPECT_FALSE(m_Mesh->GetVertexColorsSwizzled());
}

TEST_F(MeshTest, CollisionDataWithoutPhysicsMakesNothing)
{
    CollisionMeshData& collision = m_Mesh->GetCollisionMeshData();
    // With no physics present there is nothing to build a collision mesh, so both getters return
    // null instead of failing.
    EXPECT_EQ(nullptr, collision.GetSharedNxMesh(*m_Mesh));
    EXPECT_EQ(nullptr, collision.GetSharedNxConvexMesh(*m_Mesh));
    SetPositions(3);
    // A vertex edit does not set the flag here, as no collision mesh was made that could be out of
    // date.
    EXPECT_FALSE(collision.HasVertexDataChanged());
}
}
