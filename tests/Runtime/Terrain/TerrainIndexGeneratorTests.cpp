// Patch index lists for all 16 edge masks: sizes, winding, exact coverage of the 16 × 16 quads, stitched edges, the
// first triangles, and the cached strips expanding back to their lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/Mesh/MeshUtility.h"
#include "Runtime/Terrain/TerrainIndexGenerator.h"

namespace
{
// Vertex numbers, where vertex v sits at x = v / 17, y = v % 17 of the patch. The array's
// element-wise comparison is what lets the tests sort and compare whole lists.
typedef std::array<uint32_t, 3> Triangle;

std::vector<Triangle> ListOf(uint32_t mask)
{
    // The index buffer is handed over to the caller, so it is copied into triangles and freed here
    // under its own memory label.
    uint32_t count = 0;
    uint32_t* indices = TerrainIndexGenerator::GetIndexBuffer(mask, count);
    std::vector<Triangle> triangles;
    for (uint32_t i = 0; i + 2 < count; i += 3)
        triangles.push_back({indices[i], indices[i + 1], indices[i + 2]});
    KORVA_FREE(kMemVertexData, indices);
    return triangles;
}

int Cross(const Triangle& t)
{
    // Twice the signed area. Triangle (0, 1, 18) has corners (0,0), (0,1) and (1,1) and gives 0 ×
    // 1 - 1 × 1 = -1, so the expected winding is negative.
    const int x0 = (int)t[0] / 17, y0 = (int)t[0] % 17;
    const int x1 = (int)t[1] / 17, y1 = (int)t[1] % 17;
    const int x2 = (int)t[2] / 17, y2 = (int)t[2] % 17;
    return (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
}

// Strictly inside the triangle (which winds negatively).
bool Inside(const Triangle& t, double px, double py)
{
    // With negative winding an inner point gives a negative product at all three edges. Zero means
    // the point is on an edge line and counts as outside.
    for (int e = 0; e < 3; ++e)
    {
        const double ax = (double)(t[e] / 17), ay = (double)(t[e] % 17);
        const double bx = (double)(t[(e + 1) % 3] / 17), by = (double)(t[(e + 1) % 3] % 17);
        if ((bx - ax) * (py - ay) - (px - ax) * (by - ay) >= 0.0)
            return false;
    }
    return true;
}

// The same triangle whatever vertex it starts at, winding kept.
Triangle Canonical(Triangle t)
{
    // Rotating instead of sorting keeps the winding: (18, 17, 0) becomes (0, 18, 17) after two
    // turns.
    while (t[0] != std::min({t[0], t[1], t[2]}))
        std::rotate(t.begin(), t.begin() + 1, t.end());
    return t;
}

int StitchedEdges(uint32_t mask)
{
    // A set bit is an edge at full detail and a clear bit a stitched one: mask 14 has one stitched
    // edge, mask 0 has four.
    return 4 - __builtin_popcount(mask & 15);
}

class TerrainIndexGeneratorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Cleaning up first makes InitializeIndexStripCache start from an empty cache, whatever
        // ran before.
        TerrainIndexGenerator::CleanupIndexStripCache();
        TerrainIndexGenerator::InitializeIndexStripCache();
    }
    void TearDown() override { TerrainIndexGenerator::CleanupIndexStripCache(); }
};
}

TEST_F(TerrainIndexGeneratorTest, EveryMaskCoversThePatchOnceWithOneWinding)
{
    for (uint32_t mask = 0; mask < 16; ++mask)
    {
        SCOPED_TRACE(testing::Message() << "mask " << mask);
        const std::vector<Triangle> triangles = ListOf(mask);
        // Full detail is 16 × 16 quads × 6 indices = 1536. A stitched edge takes away 24 indices,
        // or 8 triangles.
        const size_t expected[5] = {1536, 1512, 1488, 1464, 1440};
        EXPECT_EQ(triangles.size() * 3, expected[StitchedEdges(mask)]);

        int doubledArea = 0;
        for (const Triangle& t : triangles)
        {
            EXPECT_LT(Cross(t), 0) << t[0] << " " << t[1] << " " << t[2];
            doubledArea -= Cross(t);
            for (uint32_t v : t)
            {
                // An index past 17 × 17 = 289 vertices would make the coordinates below
                // meaningless, so the test stops.
                ASSERT_LT(v, 289u);
                const int x = (int)v / 17, y = (int)v % 17;
                // A stitched edge uses only its even vertices.
                const bool odd[4] = {x == 0 && y % 2 == 1, x == 16 && y % 2 == 1, y == 16 && x % 2 == 1,
                                     y == 0 && x % 2 == 1};
                // Bits 0 to 3 stand for x = 0, x = 16, y = 16 and y = 0. Vertex 1, at (0, 1), may
                // therefore appear only when bit 0 is set.
                for (int bit = 0; bit < 4; ++bit)
                    EXPECT_FALSE((mask & (1u << bit)) == 0 && odd[bit])
                        << "vertex (" << x << ", " << y << ") on stitched edge " << bit;
            }
        }
        // The total alone could hide a gap balanced by an overlap, which the point test below
        // would notice.
        EXPECT_EQ(doubledArea, 2 * 256);
        // Points inside every quad (off every line through near vertices) lie in exactly one triangle.
        const double offsets[3][2] = {{0.618, 0.276}, {0.21, 0.63}, {0.77, 0.12}};
        for (int qx = 0; qx < 16; ++qx)
            for (int qy = 0; qy < 16; ++qy)
                for (const auto& o : offsets)
                {
                    int hits = 0;
                    for (const Triangle& t : triangles)
                        hits += Inside(t, qx + o[0], qy + o[1]) ? 1 : 0;
                    EXPECT_EQ(hits, 1) << "quad (" << qx << ", " << qy << ")";
                }
    }
}

TEST_F(TerrainIndexGeneratorTest, FirstTrianglesOfKnownMasks)
{
    const std::vector<Triangle> full = ListOf(15);
    ASSERT_GE(full.size(), 2u);
    // The first quad is split along the diagonal from vertex 0 to vertex 18.
    EXPECT_EQ(full[0], (Triangle{0, 1, 18}));
    EXPECT_EQ(full[1], (Triangle{0, 18, 17}));
    // Mask 14 clears bit 0, the x = 0 edge: 1512 / 3 = 504 triangles.
    const std::vector<Triangle> leftStitched = ListOf(14);
    EXPECT_EQ(leftStitched.size(), 504u);
    EXPECT_EQ(leftStitched[0], (Triangle{19, 2, 20}));
    EXPECT_EQ(ListOf(0).size(), 480u);
    EXPECT_EQ(ListOf(17), ListOf(1)) << "only the low four bits count";
}

TEST_F(TerrainIndexGeneratorTest, CachedStripsExpandBackToTheirLists)
{
    for (uint32_t mask = 0; mask < 16; ++mask)
    {
        SCOPED_TRACE(testing::Message() << "mask " << mask);
        uint32_t count = 0;
        // The strip stays the cache's property and is not freed here, unlike the buffer in ListOf.
        const uint16_t* strip = TerrainIndexGenerator::GetOptimizedIndexStrip(mask, count);
        ASSERT_NE(strip, nullptr);
        dynamic_array<uint16_t> expanded(kMemTempAlloc);
        Destripify(strip, (int)count, expanded);
        std::vector<Triangle> fromStrip, fromList;
        // Stripping may reorder triangles and change their starting vertex, so both sides are
        // rotated and sorted before comparing. A flipped, missing or doubled triangle still shows.
        for (size_t i = 0; i + 2 < expanded.size(); i += 3)
            fromStrip.push_back(Canonical({expanded[i], expanded[i + 1], expanded[i + 2]}));
        for (const Triangle& t : ListOf(mask))
            fromList.push_back(Canonical(t));
        std::sort(fromStrip.begin(), fromStrip.end());
        std::sort(fromList.begin(), fromList.end());
        EXPECT_EQ(fromStrip, fromList);
    }
    uint32_t first = 0, second = 0;
    // Comparing pointers shows that equal masks share one stored strip, which comparing contents
    // could not.
    const uint16_t* strip1 = TerrainIndexGenerator::GetOptimizedIndexStrip(1, first);
    EXPECT_EQ(TerrainIndexGenerator::GetOptimizedIndexStrip(17, second), strip1) << "mask 17 is entry 1";
    EXPECT_EQ(first, second);
    EXPECT_EQ(TerrainIndexGenerator::GetOptimizedIndexStrip(1, second), strip1) << "built once";

    // Outside the runtime there is no cache.
    TerrainIndexGenerator::CleanupIndexStripCache();
    EXPECT_EQ(TerrainIndexGenerator::GetOptimizedIndexStrip(3, second), nullptr);
    // The count held entry 1's length until now, so 0 proves that the failed call wrote it.
    EXPECT_EQ(second, 0u);
}
