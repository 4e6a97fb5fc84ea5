/*
 * Checks the mesh index and normal routines on small hand-worked inputs. The normal tests pass
 * positions and triangle lists through a helper that starts the output with garbage, then compare
 * with normals worked out by hand. The strip tests go both ways: a triangle list is turned into
 * one strip and expanded again, and fixed strips are expanded into index buffers of both widths.
 * Triangle lists from a round trip are put in a canonical form first, since a strip may reorder
 * triangles and rotate their corners.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Runtime/Graphics/Mesh/MeshUtility.h"

namespace
{
// Compares each component with a 1e-6 tolerance, for normals whose normalisation involves
// rounding. Axis-aligned results are compared exactly elsewhere.
void ExpectVectorNearInMeshUtility(const Vector3f& expected, const Vector3f& actual)
{
    EXPECT_NEAR(expected.x, actual.x, 1e-6f);
    EXPECT_NEAR(expected.y, actual.y, 1e-6f);
    EXPECT_NEAR(expected.z, actual.z, 1e-6f);
}

// Takes the positions by value because the strided iterator is built from a mutable pointer. Three
// indices make a triangle, so the count passed on is the list size divided by three.
std::vector<Vector3f> Normals(std::vector<Vector3f> positions, const std::vector<uint32_t>& triangles)
{
    // Garbage first: every normal is written.
    std::vector<Vector3f> normals(positions.size(), Vector3f(9, 9, 9));
    CalculateNormals(StrideIterator<Vector3f>(positions.data(), sizeof(Vector3f)), triangles.data(),
                     (int)positions.size(), (int)(triangles.size() / 3),
                     StrideIterator<Vector3f>(normals.data(), sizeof(Vector3f)));
    return normals;
}

TEST(MeshNormalsTest, OneTriangleFacesZAndAnUnusedVertexStaysZero)
{
    const std::vector<Vector3f> n = Normals({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {0, 1, 2});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Vector3f(0, 0, 1), n[i]);
    // The fourth vertex is in no triangle, so its starting (9, 9, 9) must be overwritten with
    // zero, not left or normalised into something else.
    EXPECT_EQ(Vector3f(0, 0, 0), n[3]);
}

TEST(MeshNormalsTest, LargerTrianglesWeighMore)
{
    // Sharing the edge 0-1: a triangle facing +z of area 0.5 and one facing +y of area 1.
    const std::vector<Vector3f> n = Normals({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 2}}, {0, 1, 2, 1, 0, 3});
    // The unnormalised cross products are (0, 0, 1) and (0, 2, 0), each twice its triangle's area
    // long. Their sum (0, 2, 1) normalises to about (0, 0.894, 0.447), so plain averaging of unit
    // normals would fail here.
    const Vector3f shared = Normalize(Vector3f(0, 2, 1));
    ExpectVectorNearInMeshUtility(shared, n[0]);
    ExpectVectorNearInMeshUtility(shared, n[1]);
    ExpectVectorNearInMeshUtility(Vector3f(0, 0, 1), n[2]);
    ExpectVectorNearInMeshUtility(Vector3f(0, 1, 0), n[3]);
}

TEST(MeshNormalsTest, TrianglesReferencingMissingVerticesAreSkipped)
{
    // Index 3 equals the vertex count and is the first one out of range. The second triangle must
    // add nothing, even to its valid corners 0 and 1.
    const std::vector<Vector3f> n = Normals({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 1, 3});
    EXPECT_EQ(Vector3f(0, 0, 1), n[0]);
}

TEST(MeshNormalsTest, NormalsFollowTheStride)
{
    struct Vertex
    {
        Vector3f position;
        Vector3f normal;
        // Directly follows the normal, so a write that runs past the normal changes the 7.
        float pad;
    };
    Vertex vertices[3] = {{{0, 0, 0}, {}, 7}, {{0, 0, 1}, {}, 7}, {{0, 1, 0}, {}, 7}};
    const uint32_t triangle[3] = {0, 1, 2};
    CalculateNormals(StrideIterator<Vector3f>(&vertices[0].position, sizeof(Vertex)), triangle, 3, 1,
                     StrideIterator<Vector3f>(&vertices[0].normal, sizeof(Vertex)));
    for (const Vertex& v : vertices)
    {
        EXPECT_EQ(Vector3f(-1, 0, 0), v.normal);
        EXPECT_EQ(7.0f, v.pad);
    }
}

// Each triangle written from its smallest index (winding kept), in sorted order.
std::vector<std::vector<uint32_t> > CanonicalTriangles(const std::vector<uint32_t>& list)
{
    // Rotating a triangle keeps its winding while sorting its corners would not: (2, 1, 3) becomes
    // (1, 3, 2), never (1, 2, 3).
    std::vector<std::vector<uint32_t> > out;
    for (size_t i = 0; i + 2 < list.size(); i += 3)
    {
        std::vector<uint32_t> t = {list[i], list[i + 1], list[i + 2]};
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        out.push_back(t);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(StripifyTest, OneStripOrNothing)
{
    dynamic_array<uint32_t> out;
    // A leftover entry shows that a failing call also clears the output.
    out.push_back(99);
    EXPECT_FALSE(Stripify(nullptr, 0, out));
    EXPECT_TRUE(out.empty());

    // One triangle (P, Q, R) starts from R, keeping the winding.
    const uint32_t one[3] = {4, 5, 6};
    ASSERT_TRUE(Stripify(one, 3, out));
    EXPECT_EQ((std::vector<uint32_t>{6, 4, 5}), std::vector<uint32_t>(out.begin(), out.end()));

    // Two sharing an edge: four indices drawing both with their winding.
    const uint32_t two[6] = {0, 1, 2, 2, 1, 3};
    ASSERT_TRUE(Stripify(two, 6, out));
    ASSERT_EQ(4u, out.size());
    std::vector<uint32_t> triangles(6);
    // The inner parentheses keep the macro from splitting its arguments at the comma between the
    // template arguments.
    ASSERT_EQ(6, (Destripify<uint32_t, uint32_t>(out.data(), 4, triangles.data(), 6)));
    EXPECT_EQ(CanonicalTriangles(triangles), CanonicalTriangles({0, 1, 2, 2, 1, 3}));

    // An edge of three triangles cannot be stripped: false, and nothing left in out.
    const uint32_t fin[9] = {0, 1, 2, 1, 0, 3, 0, 1, 4};
    // The edge 0-1 belongs to all three triangles, while neighbours in a strip share an edge two
    // at a time.
    EXPECT_FALSE(Stripify(fin, 9, out));
    EXPECT_TRUE(out.empty());
}

struct StripCase
{
    std::vector<uint16_t> strip;
    std::vector<uint32_t> triangles;
};

TEST(DestripifyTest, DegenerateTriplesAreDroppedAndOddOnesSwapped)
{
    // A triple starting at an odd position has its first two indices swapped, and the position
    // counts dropped triples too. In 0 1 2 2 3 4 the triples at 1 and 2 repeat an index, and 2 3 4
    // at position 3 comes out as 3 2 4.
    const StripCase cases[] = {
        {{0, 1, 2, 3}, {0, 1, 2, 2, 1, 3}},
        {{0, 1, 1, 2}, {}},
        {{0, 1, 2, 2, 3, 4}, {0, 1, 2, 3, 2, 4}},
        {{0, 1, 2, 3, 3, 4}, {0, 1, 2, 2, 1, 3}},
        {{0, 1}, {}},
        {{}, {}},
        {{5, 6, 7, 8, 9}, {5, 6, 7, 7, 6, 8, 7, 8, 9}},
    };
    for (const StripCase& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.strip));
        const int count = (int)c.strip.size();
        const int triangles = CountTrianglesInStrip(c.strip.data(), count);
        EXPECT_EQ((int)c.triangles.size(), triangles * 3);

        // One extra slot holding 77 stands guard behind the exact size, and keeps the vector
        // non-empty when there are no triangles.
        std::vector<uint32_t> wide((size_t)triangles * 3 + 1, 77);
        EXPECT_EQ(triangles * 3, (Destripify<uint16_t, uint32_t>(c.strip.data(), count, wide.data(), triangles * 3)));
        EXPECT_EQ(c.triangles, std::vector<uint32_t>(wide.begin(), wide.end() - 1));
        EXPECT_EQ(77u, wide.back()) << "nothing past the counted size";

        std::vector<uint16_t> narrow((size_t)triangles * 3);
        Destripify<uint16_t, uint16_t>(c.strip.data(), count, narrow.data(), triangles * 3);
        EXPECT_EQ(c.triangles, std::vector<uint32_t>(narrow.begin(), narrow.end()));

        // The vector forms append after what is there.
        dynamic_array<uint32_t> appended32;
        appended32.push_back(1000);
        Destripify(c.strip.data(), count, appended32);
        std::vector<uint32_t> expected = {1000};
        expected.insert(expected.end(), c.triangles.begin(), c.triangles.end());
        EXPECT_EQ(expected, std::vector<uint32_t>(appended32.begin(), appended32.end()));
        dynamic_array<uint16_t> appended16;
        Destripify(c.strip.data(), count, appended16);
        EXPECT_EQ(c.triangles, std::vector<uint32_t>(appended16.begin(), appended16.end()));
    }
}

TEST(DestripifyTest, ASmallDestinationIsNotOverrun)
{
    const uint16_t strip[5] = {0, 1, 2, 3, 4};
    uint32_t out[4] = {7, 7, 7, 7};
    // Five indices hold three triangles, or nine output indices. Four slots have room for one
    // whole triangle, so three indices are written and the fourth slot keeps its 7.
    EXPECT_EQ(3, (Destripify<uint16_t, uint32_t>(strip, 5, out, 4)));
    EXPECT_EQ(7u, out[3]);
}
}
