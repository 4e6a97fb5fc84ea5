/*
 * Checks how a Mesh stores and changes its indices. All sub-meshes share one byte buffer of 16-bit
 * indices, and each SubMesh holds a byte offset, a count, a topology and a vertex range, so
 * setting one sub-mesh has to move the ones behind it. The tests set ranges, then read the buffer,
 * the sub-mesh fields, the derived triangle lists and the draw ranges. Errors are caught by
 * LogRecorder and change notices by MeshUserProbe, whose log is static and must be cleared between
 * steps.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "MeshTestSupport.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Reads the byte buffer as 16-bit values, two bytes each. The copy is skipped for an empty buffer
// because memcpy must not be given a null pointer, which data() may return then.
std::vector<uint16_t> Indices(const Mesh& mesh)
{
    const Mesh::IndexContainer& bytes = mesh.GetIndexBuffer();
    std::vector<uint16_t> out(bytes.size() / 2);
    if (!out.empty())
        std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

std::vector<uint32_t> ToVector(const Mesh::TemporaryIndexContainer& a)
{
    return std::vector<uint32_t>(a.begin(), a.end());
}

// Every test starts with a new mesh of eight vertices, so 7 is the highest index accepted until a
// test changes the positions.
class MeshIndexTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeMeshTestClasses(); }
    void SetUp() override
    {
        m_Mesh = NewTestMesh();
        SetPositions(8);
        // The log outlives the test, so it is cleared after the set-up edits here and once more in
        // TearDown.
        MeshUserProbe::Log().clear();
    }
    void TearDown() override
    {
        // The probe was made for the mesh, so it goes first. Tests that never call Probe leave it
        // null.
        if (m_Probe != nullptr)
            DestroySingleObject(m_Probe);
        DestroySingleObject(m_Mesh);
        MeshUserProbe::Log().clear();
    }

    // Vertex i lies at (i, i * i, 1). The y values grow unevenly, so a box shows which vertices
    // went into it, and the constant z gives it no depth.
    void SetPositions(uint32_t count)
    {
        std::vector<Vector3f> positions;
        for (uint32_t i = 0; i < count; ++i)
            positions.push_back(Vector3f((float)i, (float)(i * i), 1.0f));
        m_Mesh->SetVertices(positions.data(), positions.size());
    }
    void Set(uint32_t subMesh, std::vector<uint16_t> indices, GfxPrimitiveType topology)
    {
        // A failed ASSERT in a helper leaves only the helper; the calling test is marked failed
        // but runs on.
        ASSERT_TRUE(m_Mesh->SetIndices(indices.data(), (uint32_t)indices.size(), subMesh, topology));
    }
    void Probe()
    {
        m_Probe = NewMeshUserProbe(*m_Mesh);
        // Drops notices from creating the probe, so the log holds only those of the edits that
        // follow.
        MeshUserProbe::Log().clear();
    }

    Mesh* m_Mesh = nullptr;
    MeshUserProbe* m_Probe = nullptr;
};

// One refused call with the exact message it must log. The pointer is untyped because the flags
// tell how to read it: the case with bit 0x01 passes 16-bit indices, the ones without it 32-bit.
struct RefusedIndicesCase
{
    const char* name;
    const void* indices;
    uint32_t count;
    uint32_t subMesh;
    GfxPrimitiveType topology;
    int flags;
    const char* message;
};

TEST_F(MeshIndexTest, RefusedIndicesLogAndChangeNothing)
{
    static const uint32_t seven[7] = {0, 1, 2, 3, 4, 5, 6};
    // With eight vertices the valid indices are 0 to 7, so 8 is the first one out of range.
    static const uint32_t tooHigh[3] = {0, 8, 1};
    static const uint16_t tooHigh16[3] = {0, 1, 9};
    const RefusedIndicesCase cases[] = {
        {"null", nullptr, 3, 0, kPrimitiveTriangles, 0x04, "failed setting triangles. triangles is NULL"},
        {"sub-mesh", seven, 3, 1, kPrimitiveTriangles, 0x04, "Failed setting triangles. Submesh index is out of bounds."},
        {"seven triangle indices", seven, 7, 0, kPrimitiveTriangles, 0x04,
         "Failed setting triangles. The number of supplied triangle indices must be a multiple of 3."},
        {"index 8 of 8 vertices", tooHigh, 3, 0, kPrimitiveTriangles, 0x04,
         "Failed setting triangles. Some indices are referencing out of bounds vertices. IndexCount: 3, VertexCount: 8"},
        {"16-bit index 9", tooHigh16, 3, 0, kPrimitiveLines, 0x05,
         "Failed setting triangles. Some indices are referencing out of bounds vertices. IndexCount: 3, VertexCount: 8"},
    };
    // Valid indices are stored first, so a refused call that wrote anything would show as a
    // difference.
    Set(0, {0, 1, 2}, kPrimitiveTriangles);
    const std::vector<uint16_t> before = Indices(*m_Mesh);
    for (const RefusedIndicesCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new recorder for each case, so the single entry counted below belongs to this call.
        LogRecorder log;
        EXPECT_FALSE(m_Mesh->SetIndicesComplex(c.indices, c.count, c.subMesh, c.topology, c.flags));
        ASSERT_EQ(1u, log.Entries().size());
        EXPECT_EQ(c.message, log.Entries()[0].text);
        EXPECT_EQ(kError, log.Entries()[0].mode);
        EXPECT_EQ(m_Mesh->GetInstanceID(), log.Entries()[0].instanceID);
        EXPECT_EQ(before, Indices(*m_Mesh));
        EXPECT_EQ(3u, m_Mesh->GetSubMesh(0).indexCount);
        EXPECT_EQ(kPrimitiveTriangles, m_Mesh->GetSubMesh(0).topology);
    }
}

TEST_F(MeshIndexTest, SevenLineIndicesAndEmptyRangesAreAccepted)
{
    // The multiple-of-3 rule holds for triangles only. Seven line indices are kept as they are,
    // though the last one has no partner.
    Set(0, {0, 1, 1, 2, 2, 3, 3}, kPrimitiveLines);
    EXPECT_EQ(7u, m_Mesh->GetSubMesh(0).indexCount);
    EXPECT_EQ(kPrimitiveLines, m_Mesh->GetSubMesh(0).topology);
    // A null pointer is refused only together with a count. With a count of 0 it empties the
    // range.
    EXPECT_TRUE(m_Mesh->SetIndicesComplex(nullptr, 0, 0, kPrimitiveTriangles, 0x04));
    EXPECT_TRUE(m_Mesh->GetIndexBuffer().empty());
    EXPECT_EQ(0u, m_Mesh->GetSubMesh(0).vertexCount);
}

TEST_F(MeshIndexTest, ThirtyTwoBitIndicesAreCheckedThenTruncated)
{
    // With 65535 vertices the last valid index is 65534, or 0xFFFE. Index 65535 would still fit in
    // 16 bits, so only the comparison with the vertex count can refuse it.
    std::vector<Vector3f> positions(65535);
    m_Mesh->SetVertices(positions.data(), positions.size());
    const uint32_t last[3] = {0, 1, 65535};
    {
        LogRecorder log;
        EXPECT_FALSE(m_Mesh->SetIndices(last, 3, 0, kPrimitiveTriangles));
        EXPECT_TRUE(log.Contains("IndexCount: 3, VertexCount: 65535", kError));
    }
    const uint32_t fits[3] = {0, 1, 65534};
    ASSERT_TRUE(m_Mesh->SetIndices(fits, 3, 0, kPrimitiveTriangles));
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 0xFFFE}), Indices(*m_Mesh));
    EXPECT_EQ(0u, m_Mesh->GetSubMesh(0).firstVertex);
    // The range runs from the lowest to the highest index used, 0 to 65534, and not over the three
    // vertices referenced.
    EXPECT_EQ(65535u, m_Mesh->GetSubMesh(0).vertexCount);
}

TEST_F(MeshIndexTest, ResizingARangeMovesTheLaterSubMeshes)
{
    m_Mesh->SetSubMeshCount(2);
    Set(0, {0, 1, 2, 2, 3, 4}, kPrimitiveTriangles);
    Set(1, {5, 6, 7}, kPrimitiveTriangles);
    // Six indices of two bytes come before it.
    EXPECT_EQ(12u, m_Mesh->GetSubMesh(1).firstByte);

    // Growing from 6 to 12 indices pushes the second range from byte 12 to byte 24. Its index
    // values must travel along unchanged.
    Set(0, {0, 1, 2, 1, 2, 3, 2, 3, 4, 3, 4, 5}, kPrimitiveTriangles);
    EXPECT_EQ(24u, m_Mesh->GetSubMesh(1).firstByte);
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 1, 2, 3, 2, 3, 4, 3, 4, 5, 5, 6, 7}), Indices(*m_Mesh));

    // Shrinking to three indices pulls the second range back to byte 6.
    Set(0, {7, 7, 7}, kPrimitiveTriangles);
    EXPECT_EQ(6u, m_Mesh->GetSubMesh(1).firstByte);
    EXPECT_EQ((std::vector<uint16_t>{7, 7, 7, 5, 6, 7}), Indices(*m_Mesh));
    // Only the byte offset of the later sub-mesh moves; its vertex range, 5 to 7, still follows
    // from its own indices.
    EXPECT_EQ(5u, m_Mesh->GetSubMesh(1).firstVertex);
    EXPECT_EQ(3u, m_Mesh->GetSubMesh(1).vertexCount);
}

TEST_F(MeshIndexTest, SubMeshCountCutsOrAppends)
{
    Set(0, {0, 1, 2}, kPrimitiveTriangles);
    m_Mesh->SetSubMeshCount(3);
    ASSERT_EQ(3u, m_Mesh->GetSubMeshCount());
    // Added sub-meshes are empty and start at the end of the buffer, after 3 * 2 = 6 bytes.
    for (uint32_t i : {1u, 2u})
    {
        const SubMesh& s = m_Mesh->GetSubMesh(i);
        EXPECT_EQ(6u, s.firstByte);
        EXPECT_EQ(0u, s.indexCount);
        EXPECT_EQ(kPrimitiveTriangles, s.topology);
        EXPECT_EQ(AABB::zero, s.localAABB);
    }
    Set(1, {3, 4, 5}, kPrimitiveTriangles);
    Set(2, {5, 6, 7}, kPrimitiveTriangles);

    // Cutting the count also removes the indices of the dropped sub-mesh, so nine become six.
    m_Mesh->SetSubMeshCount(2);
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 3, 4, 5}), Indices(*m_Mesh));
    m_Mesh->SetSubMeshCount(0);
    EXPECT_EQ(0u, m_Mesh->GetSubMeshCount());
    EXPECT_TRUE(m_Mesh->GetIndexBuffer().empty());
    EXPECT_EQ(0, m_Mesh->GetPrimitiveCount());
}

TEST_F(MeshIndexTest, FlagsSkipTheCopyTheRangeOrTheBounds)
{
    // 0x08: only the range is sized (with zeros); the caller writes the indices.
    Probe();
    // Flag 0x08 is what makes a null source with a count of 3 acceptable here.
    ASSERT_TRUE(m_Mesh->SetIndicesComplex(nullptr, 3, 0, kPrimitiveTriangles, 0x08 | 0x20));
    EXPECT_EQ((std::vector<uint16_t>{0, 0, 0}), Indices(*m_Mesh));
    // Handing out the writable pointer sends no notice: the single entry in the log below comes
    // from SetIndicesComplex.
    uint16_t* writable = m_Mesh->GetSubMeshBuffer16(0);
    ASSERT_NE(nullptr, writable);
    writable[2] = 7;
    EXPECT_EQ((std::vector<uint16_t>{0, 0, 7}), Indices(*m_Mesh));
    // 0x20: no bounds notice, only the change.
    EXPECT_EQ(std::vector<std::string>{"OnDidModifyMesh"}, MeshUserProbe::MessageNames());
    EXPECT_EQ(AABB::zero, m_Mesh->GetSubMesh(0).localAABB);

    // 0x10: sub-mesh 0 takes the whole vertex range and the mesh's bounds.
    MeshUserProbe::Log().clear();
    // The indices use only vertices 2 to 4, so a range of 0 to 7 can only have come from the mesh.
    const uint16_t few[3] = {2, 3, 4};
    ASSERT_TRUE(m_Mesh->SetIndicesComplex(few, 3, 0, kPrimitiveTriangles, 0x01 | 0x10));
    EXPECT_EQ(0u, m_Mesh->GetSubMesh(0).firstVertex);
    EXPECT_EQ(8u, m_Mesh->GetSubMesh(0).vertexCount);
    EXPECT_EQ(m_Mesh->GetLocalAABB(), m_Mesh->GetSubMesh(0).localAABB);
    EXPECT_EQ(std::vector<std::string>{"OnDidModifyMesh"}, MeshUserProbe::MessageNames());

    // No flags: range and bounds from the indices, then bounds and change notices.
    MeshUserProbe::Log().clear();
    Set(0, {2, 3, 4}, kPrimitiveTriangles);
    EXPECT_EQ(2u, m_Mesh->GetSubMesh(0).firstVertex);
    // Vertices 2 to 4 span x 2..4, y 4..16 and z 1..1, which gives the centre (3, 10, 1) and the
    // half size (1, 6, 0).
    EXPECT_EQ(3u, m_Mesh->GetSubMesh(0).vertexCount);
    // Positions (i, i*i, 1) for i = 2..4.
    EXPECT_EQ(AABB(Vector3f(3, 10, 1), Vector3f(1, 6, 0)), m_Mesh->GetSubMesh(0).localAABB);
    // The order matters here: the bounds notice comes before the general one.
    EXPECT_EQ((std::vector<std::string>{"OnDidModifyMeshBounds", "OnDidModifyMesh"}), MeshUserProbe::MessageNames());
    EXPECT_TRUE(m_Mesh->GetIndicesDirty());
}

TEST_F(MeshIndexTest, TrianglesOfEachTopology)
{
    m_Mesh->SetSubMeshCount(4);
    Set(0, {0, 1, 2}, kPrimitiveTriangles);
    Set(1, {0, 1, 2, 3, 4}, kPrimitiveQuads); // the fifth index is ignored
    // Every second triangle of a strip has its first two corners swapped to keep the winding: 1,
    // 2, 3 comes out as 2, 1, 3. The triangles 2, 3, 3 and 3, 3, 4 repeat a corner and are left
    // out.
    Set(2, {0, 1, 2, 3, 3, 4}, kPrimitiveTriangleStrip);
    Set(3, {0, 1, 2, 3}, kPrimitiveLines);

    Mesh::TemporaryIndexContainer out;
    m_Mesh->GetTriangles(out);
    // The lists follow each other in sub-mesh order. The line sub-mesh adds nothing and is no
    // error here, unlike when it is asked for by itself below.
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 0, 1, 2, 0, 2, 3, 0, 1, 2, 2, 1, 3}), ToVector(out));

    // AppendTriangles adds to what the container already holds, so it is emptied first.
    out.clear();
    EXPECT_TRUE(m_Mesh->AppendTriangles(out, 2));
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 2, 1, 3}), ToVector(out));

    struct
    {
        uint32_t subMesh;
        int status;
        const char* message;
    } const refused[] = {
        {3, kAppendTrianglesNoTriangles, "Failed getting triangles. Submesh topology is lines or points."},
        {4, kAppendTrianglesSubMeshOutOfRange, "Failed getting triangles. Submesh index is out of bounds."},
    };
    for (const auto& r : refused)
    {
        SCOPED_TRACE(r.subMesh);
        Mesh::TemporaryIndexContainer none;
        // The static form reports the reason as a status; the member form turns it into a log
        // entry and false.
        EXPECT_EQ(r.status, Mesh::AppendTriangles(none, r.subMesh, m_Mesh->GetSubMeshes(), m_Mesh->GetSharedMeshData()));
        // Created after the static call, so the one entry counted belongs to the member call.
        LogRecorder log;
        EXPECT_FALSE(m_Mesh->AppendTriangles(none, r.subMesh));
        EXPECT_TRUE(none.empty());
        ASSERT_EQ(1u, log.Entries().size());
        EXPECT_EQ(r.message, log.Entries()[0].text);
        EXPECT_EQ(m_Mesh->GetInstanceID(), log.Entries()[0].instanceID);
    }
}

TEST_F(MeshIndexTest, PrimitiveCounts)
{
    // Quads count as two triangles each: 8 / 4 * 2 = 4, and 7 indices still hold one quad, so 2. A
    // strip of n indices has n - 2 triangles, a line strip n - 1 lines, and incomplete primitives
    // are cut off, so 7 line indices give 3.
    struct
    {
        GfxPrimitiveType topology;
        uint32_t count;
        int primitives;
    } const cases[] = {
        {kPrimitiveTriangles, 9, 3},     {kPrimitiveTriangleStrip, 10, 8}, {kPrimitiveQuads, 8, 4},
        {kPrimitiveQuads, 7, 2},         {kPrimitiveLines, 7, 3},          {kPrimitiveLineStrip, 5, 4},
        {kPrimitivePoints, 5, 5},
        // Too short for one primitive: none, not a wrapped count.
        {kPrimitiveTriangleStrip, 1, 0}, {kPrimitiveTriangleStrip, 0, 0}, {kPrimitiveLineStrip, 0, 0},
    };
    // The value 1 is a valid vertex everywhere. The count depends on the number of indices alone,
    // so triangles with equal corners are still counted.
    std::vector<uint16_t> indices(10, 1);
    int total = 0;
    m_Mesh->SetSubMeshCount((uint32_t)(sizeof(cases) / sizeof(cases[0])));
    for (uint32_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        ASSERT_TRUE(m_Mesh->SetIndices(indices.data(), cases[i].count, i, cases[i].topology));
        total += cases[i].primitives;
    }
    // With all the cases as sub-meshes of one mesh the counts add up: 3 + 8 + 4 + 2 + 3 + 4 + 5 =
    // 29. The loop below then measures each one alone.
    EXPECT_EQ(total, m_Mesh->GetPrimitiveCount());
    for (uint32_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        SCOPED_TRACE(i);
        m_Mesh->SetSubMeshCount(1);
        ASSERT_TRUE(m_Mesh->SetIndices(indices.data(), cases[i].count, 0, cases[i].topology));
        EXPECT_EQ(cases[i].primitives, m_Mesh->GetPrimitiveCount());
        m_Mesh->SetSubMeshCount((uint32_t)(sizeof(cases) / sizeof(cases[0])));
    }
}

TEST_F(MeshIndexTest, ConvertedTriangleListsFollowTheOwnIndices)
{
    m_Mesh->SetSubMeshCount(4);
    Set(0, {0, 1, 2}, kPrimitiveTriangles);
    Set(1, {0, 1, 2, 2, 3, 4}, kPrimitiveTriangleStrip);
    Set(2, {4, 5, 6, 7, 1}, kPrimitiveQuads);
    Set(3, {0, 1}, kPrimitiveTriangleStrip); // too short: left alone

    // The conversion works on copies, so the mesh keeps its sub-meshes and indices.
    Mesh::SubMeshContainer subMeshes = m_Mesh->GetSubMeshes();
    std::vector<uint16_t> own = Indices(*m_Mesh);
    dynamic_array<uint16_t> uploaded;
    uploaded.assign(own.data(), own.data() + own.size());
    ConvertSubMeshesToTriangles(subMeshes, uploaded);

    // The converted lists are appended behind the untouched indices. The strip 0, 1, 2, 2, 3, 4
    // yields 0, 1, 2 and the swapped 3, 2, 4, since its two middle triangles repeat vertex 2. The
    // quad gives 4, 5, 6 and 4, 6, 7, and its fifth index is dropped.
    std::vector<uint16_t> expected = own;
    for (uint16_t i : {0, 1, 2, 3, 2, 4, 4, 5, 6, 4, 6, 7})
        expected.push_back(i);
    EXPECT_EQ(expected, std::vector<uint16_t>(uploaded.begin(), uploaded.end()));
    // The mesh has 3 + 6 + 5 + 2 = 16 indices, so the first list starts at byte 32 and the second,
    // six indices later, at byte 44.
    EXPECT_EQ(2 * own.size(), subMeshes[1].triangleListFirstByte);
    EXPECT_EQ(6u, subMeshes[1].triangleListIndexCount);
    EXPECT_EQ(2 * own.size() + 12, subMeshes[2].triangleListFirstByte);
    EXPECT_EQ(6u, subMeshes[2].triangleListIndexCount);
    // A count of 0 means that no list was made: sub-mesh 0 is a triangle list already and sub-mesh
    // 3 has no whole triangle.
    EXPECT_EQ(0u, subMeshes[0].triangleListIndexCount);
    EXPECT_EQ(0u, subMeshes[3].triangleListIndexCount);

    // An odd first byte is read from the even byte below it.
    Mesh::SubMeshContainer odd(1);
    odd[0].topology = kPrimitiveQuads;
    // Byte 3 is read as byte 2, the second index, so the quad is 1, 2, 3, 4 and the leading 9 is
    // not part of it.
    odd[0].firstByte = 3;
    odd[0].indexCount = 4;
    const uint16_t source[5] = {9, 1, 2, 3, 4};
    dynamic_array<uint16_t> oddIndices;
    oddIndices.assign(source, source + 5);
    ConvertSubMeshesToTriangles(odd, oddIndices);
    EXPECT_EQ((std::vector<uint16_t>{9, 1, 2, 3, 4, 1, 2, 3, 1, 3, 4}),
              std::vector<uint16_t>(oddIndices.begin(), oddIndices.end()));
    EXPECT_EQ(10u, odd[0].triangleListFirstByte);
}

TEST_F(MeshIndexTest, DrawRangesReportConvertedListsForQuadsOrStrips)
{
    m_Mesh->SetSubMeshCount(3);
    Set(0, {0, 1, 2, 3}, kPrimitiveQuads);
    Set(1, {0, 1, 2, 3}, kPrimitiveTriangleStrip);
    Set(2, {0, 1, 2}, kPrimitiveTriangles);
    // The lists are only claimed, with offsets of 100 and up that no real range has here. Sub-mesh
    // 2 gets one too, to show that plain triangles ignore it.
    for (uint32_t i = 0; i < 3; ++i)
    {
        SubMesh& s = m_Mesh->GetSubMeshForWriting(i);
        s.triangleListFirstByte = 100 + i;
        s.triangleListIndexCount = 6;
    }

    // The flag picks one of the two kinds for conversion: without it quads use their list and
    // strips their own indices, with it the other way round. Own ranges start at byte 0, at 4 * 2
    // = 8 and at 8 * 2 = 16.
    struct
    {
        uint32_t subMesh;
        bool stripsAsTriangles;
        GfxPrimitiveType topology;
        uint32_t firstByte;
        uint32_t indexCount;
    } const cases[] = {
        {0, false, kPrimitiveTriangles, 100, 6},     {0, true, kPrimitiveQuads, 0, 4},
        {1, false, kPrimitiveTriangleStrip, 8, 4},   {1, true, kPrimitiveTriangles, 101, 6},
        {2, false, kPrimitiveTriangles, 16, 3},      {2, true, kPrimitiveTriangles, 16, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.subMesh << (c.stripsAsTriangles ? " strips as triangles" : ""));
        const DrawBuffersRange r = m_Mesh->GetSubMeshDrawBuffersRange(c.subMesh, c.stripsAsTriangles);
        EXPECT_EQ(c.topology, r.topology);
        EXPECT_EQ(c.firstByte, r.firstIndexByte);
        EXPECT_EQ(c.indexCount, r.indexCount);
        EXPECT_EQ(0u, r.baseVertex);
        EXPECT_EQ(0u, r.firstVertex);
        // The vertex count comes from the sub-mesh's own range, whichever index list is drawn.
        EXPECT_EQ(c.subMesh == 2 ? 3u : 4u, r.vertexCount);
    }
}

TEST_F(MeshIndexTest, BufferAccessAndByteSwap)
{
    EXPECT_EQ(nullptr, m_Mesh->GetSubMeshBuffer16(0)) << "empty index buffer";
    // The largest index below, 0x0506, is 1286, so eight vertices would not be enough for it to be
    // accepted.
    SetPositions(2000);
    m_Mesh->SetSubMeshCount(2);
    Set(0, {0x0102, 0x0304, 0x0506}, kPrimitiveLines);
    // Sub-mesh 1 is empty and begins at byte 6, the size of the buffer, so there is no index to
    // point at.
    EXPECT_EQ(nullptr, m_Mesh->GetSubMeshBuffer16(1)) << "starts at the end";
    EXPECT_EQ(nullptr, m_Mesh->GetSubMeshBuffer16(2)) << "no such sub-mesh";
    m_Mesh->ByteSwapIndices();
    EXPECT_EQ((std::vector<uint16_t>{0x0201, 0x0403, 0x0605}), Indices(*m_Mesh));
}

// Readers that keep a check of a mesh's sub-meshes, indices or vertices compare its change stamp.
TEST_F(MeshIndexTest, TheChangeStampMovesWithEveryEditAndNoRead)
{
    Set(0, {0, 1, 2, 2, 3, 0}, kPrimitiveTriangles);
    Mesh* source = NewTestMesh();
    const Vector3f three[3] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)};
    source->SetVertices(three, 3);
    // Reads go through a const reference to pick the const overloads. The writable overloads move
    // the stamp when they hand out access, because the mesh cannot see what is written through the
    // pointer later.
    const Mesh& readOnly = *m_Mesh;
    struct Step
    {
        const char* name;
        std::function<void()> run;
        bool moves;
    };
    // The steps run in order on one mesh and build on each other. The reads come first, while
    // there are still six indices in 12 bytes and eight vertices to fit the array, and the clear
    // comes last.
    const Step steps[] = {
        {"index reads",
         [&] {
             EXPECT_NE(nullptr, readOnly.GetSubMeshBuffer16(0));
             EXPECT_EQ(12u, readOnly.GetIndexBuffer().size());
             Mesh::TemporaryIndexContainer triangles(kMemTempAlloc);
             readOnly.GetTriangles(triangles);
         },
         false},
        {"vertex reads",
         [&] {
             EXPECT_NE(nullptr,
                       readOnly.GetChannelBegin<Vector3f>(kShaderChannelVertex, kChannelFormatFloat, 3).GetPointer());
             Vector3f positions[8];
             readOnly.ExtractVertexArray(positions);
         },
         false},
        {"indices set", [&] { Set(0, {0, 1, 2}, kPrimitiveTriangles); }, true},
        {"writable sub-mesh", [&] { m_Mesh->GetSubMeshForWriting(0).topology = kPrimitiveTriangleStrip; }, true},
        {"writable indices", [&] { m_Mesh->GetSubMeshBuffer16(0)[2] = 7; }, true},
        {"dirty indices", [&] { m_Mesh->SetChannelsDirty(0, true); }, true},
        {"byte swap", [&] { m_Mesh->ByteSwapIndices(); }, true},
        {"sub-mesh count", [&] { m_Mesh->SetSubMeshCount(2); }, true},
        {"vertex count", [&] { SetPositions(12); }, true},
        {"vertex resize", [&] { m_Mesh->ResizeVertices(6, m_Mesh->GetAvailableChannels()); }, true},
        {"position format", [&] { m_Mesh->CreateCustomFormatChannel(kShaderChannelVertex, kChannelFormatFloat, 2); },
         true},
        {"copy", [&] { m_Mesh->CopyTransformed(*source, Matrix4x4f::identity); }, true},
        {"clear", [&] { m_Mesh->Clear(false); }, true},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        const uint32_t before = m_Mesh->GetChangeStamp();
        step.run();
        // Only a difference is asked for, so the amount by which the stamp moves may change.
        if (step.moves)
            EXPECT_NE(before, m_Mesh->GetChangeStamp());
        else
            EXPECT_EQ(before, m_Mesh->GetChangeStamp());
    }
    // Kept until all the steps have run because the copy step reads it; the fixture does not know
    // this mesh.
    DestroySingleObject(source);
}
}
