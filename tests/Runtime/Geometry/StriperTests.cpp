// The strip builder, its adjacency table, radix sorter and block array.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "Runtime/Geometry/Adjacency.h"
#include "Runtime/Geometry/CustomArray.h"
#include "Runtime/Geometry/RadixSorter.h"
#include "Runtime/Geometry/Striper.h"

namespace
{
// Three vertex indices in winding order; the array's ordering and equality let whole meshes be
// sorted and compared. The strip tests turn both the input list and the strip it produced into
// sorted vectors of these, so neither triangle order nor starting vertex matters, while a lost,
// extra or flipped triangle does. The adjacency, sorter and block array tests don't use it and
// check exact links, ranks and stored values instead.
typedef std::array<uint32_t, 3> Triangle;

// The same triangle whatever vertex it is written from, winding kept.
Triangle Canonical(uint32_t a, uint32_t b, uint32_t c)
{
    // Rotation brings the smallest index to the front: (4, 2, 3) becomes (2, 3, 4). No two
    // vertices are ever swapped, so (0, 1, 2) and (0, 2, 1) stay different triangles.
    if (b < a && b <= c)
        return {b, c, a};
    if (c < a && c < b)
        return {c, a, b};
    return {a, b, c};
}

// Degenerate triangles are kept here, unlike in StripTriangles, so an expected list must leave
// them out itself.
std::vector<Triangle> ListTriangles(const std::vector<uint32_t>& list)
{
    std::vector<Triangle> out;
    // Adding 2 to the index, rather than subtracting from the unsigned size, keeps lists shorter
    // than three from wrapping round; leftover indices at the end are ignored.
    for (size_t i = 0; i + 2 < list.size(); i += 3)
        out.push_back(Canonical(list[i], list[i + 1], list[i + 2]));
    std::sort(out.begin(), out.end());
    return out;
}

// Triangles a strip draws, odd ones turned back to the strip's winding; degenerate ones dropped.
std::vector<Triangle> StripTriangles(const std::vector<uint32_t>& strip)
{
    std::vector<Triangle> out;
    for (size_t k = 0; k + 2 < strip.size(); ++k)
    {
        const uint32_t a = strip[k], b = strip[k + 1], c = strip[k + 2];
        if (a == b || a == c || b == c)
            continue;
        // In the strip 0, 1, 2, 3 the window at 1 reads (1, 2, 3); swapping its first two gives
        // (2, 1, 3), stored as (1, 3, 2). The parity comes from the position in the strip, so
        // skipped degenerate windows still count.
        out.push_back((k & 1) != 0 ? Canonical(b, a, c) : Canonical(a, b, c));
    }
    // Sorting keeps duplicates, so a triangle drawn twice doesn't match a list that holds it once.
    std::sort(out.begin(), out.end());
    return out;
}

bool Strip(const std::vector<uint32_t>& list, std::vector<uint32_t>& out)
{
    out.clear();
    STRIPERCREATE create;
    create.faceCount = (uint32_t)(list.size() / 3);
    create.indices32 = list.data();
    Striper striper;
    if (!striper.Init(create))
        return false;
    STRIPERRESULT result;
    if (!striper.Compute(result))
        return false;
    // Only the first strip is copied below, so a second one would go unseen without this check. It
    // is EXPECT because ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(result.stripCount, 1u);
    // The indices are copied while the striper is still alive, so callers don't depend on its
    // lifetime.
    out.assign(result.stripIndices, result.stripIndices + result.stripLengths[0]);
    return true;
}

struct StripCase
{
    const char* name;
    std::vector<uint32_t> list;
    std::vector<uint32_t> expected; // exact strip, when pinned
    size_t expectedLength;          // 0: not pinned
};

// Every case must reproduce its triangles; the exact strip and its length are checked only where
// the table pins them. In the pinned strip for two apart, the windows at 1 to 5 are all
// degenerate, and (5, 3, 4) falls on even position 6, so it needs no turning back.
TEST(StriperTest, SmallListsBecomeOneStripWithTheirTrianglesAndWinding)
{
    const StripCase cases[] = {
        {"one triangle: R, P, Q", {4, 5, 6}, {6, 4, 5}, 3},
        {"two sharing an edge", {0, 1, 2, 2, 1, 3}, {}, 4},
        // 3 + the join's two + the repeated first index that keeps the second strip on an even position + 3.
        {"two apart", {0, 1, 2, 3, 4, 5}, {2, 0, 1, 1, 5, 5, 5, 3, 4}, 9},
        {"fan of four around vertex 0", {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1}, {}, 0},
        // Grown backwards from the first triangle, whose forward part is odd: reversed, first index repeated.
        {"quad strip of three quads",
         {0, 1, 4, 4, 1, 5, 1, 2, 5, 5, 2, 6, 2, 3, 6, 6, 3, 7},
         {7, 7, 3, 6, 2, 5, 1, 4, 0},
         9},
        {"the same triangle twice, once reversed", {0, 1, 2, 0, 2, 1}, {}, 0},
    };
    for (const StripCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> strip;
        ASSERT_TRUE(Strip(c.list, strip));
        if (!c.expected.empty())
        {
            EXPECT_EQ(strip, c.expected);
        }
        if (c.expectedLength != 0)
        {
            EXPECT_EQ(strip.size(), c.expectedLength);
        }
        // For the triangle given twice, (0, 1, 2) and (0, 2, 1) are distinct entries, so the strip
        // has to draw both windings.
        EXPECT_EQ(StripTriangles(strip), ListTriangles(c.list));
    }
}

// The two lists share no index, so the output shows which one was read: 7, 8, 9 comes out as 9, 7,
// 8, while the 32-bit list would have brought in 1, 2 and 3.
TEST(StriperTest, SixteenBitIndicesWinOverThirtyTwoBit)
{
    const uint16_t indices16[3] = {7, 8, 9};
    const uint32_t indices32[3] = {1, 2, 3};
    STRIPERCREATE create;
    create.faceCount = 1;
    create.indices16 = indices16;
    create.indices32 = indices32;
    Striper striper;
    ASSERT_TRUE(striper.Init(create));
    STRIPERRESULT result;
    ASSERT_TRUE(striper.Compute(result));
    // This is fatal because the next check reads three indices from the result.
    ASSERT_EQ(result.stripLengths[0], 3u);
    EXPECT_EQ(std::vector<uint32_t>(result.stripIndices, result.stripIndices + 3), (std::vector<uint32_t>{9, 7, 8}));
}

// One striper and one create structure serve all the steps, so each Init also runs on whatever the
// previous failure left behind.
TEST(StriperTest, UndescribableMeshesAndMissingInitFail)
{
    Striper striper;
    STRIPERRESULT result;
    EXPECT_FALSE(striper.Compute(result)) << "before Init";
    EXPECT_EQ(result.stripCount, 0u);

    // Edge (0, 1) shared by three triangles.
    const uint32_t fin[9] = {0, 1, 2, 1, 0, 3, 0, 1, 4};
    STRIPERCREATE create;
    create.faceCount = 3;
    create.indices32 = fin;
    EXPECT_FALSE(striper.Init(create));
    EXPECT_FALSE(striper.Compute(result)) << "after a failed Init";

    // The index pointer is still set here, so the zero face count alone has to make Init fail; the
    // next step does the reverse, with one face and no indices.
    create.faceCount = 0;
    EXPECT_FALSE(striper.Init(create));
    create.faceCount = 1;
    create.indices32 = nullptr;
    EXPECT_FALSE(striper.Init(create));

    // A good Init after the failures works, and Compute can run twice.
    const uint32_t one[3] = {0, 1, 2};
    create.indices32 = one;
    ASSERT_TRUE(striper.Init(create));
    ASSERT_TRUE(striper.Compute(result));
    // The length check after the second run shows that the strip is built afresh and not added to
    // the first one.
    ASSERT_TRUE(striper.Compute(result));
    EXPECT_EQ(result.stripLengths[0], 3u);
}

// The expected list leaves out (5, 5, 6), as StripTriangles drops any window with a repeated
// index. The two good triangles sit on either side of it in the input and share edge (1, 2), so
// both must still be reached.
TEST(StriperTest, DegenerateInputTrianglesDoNotStopTheOthers)
{
    // (5, 5, 6) links to itself across its two (5, 6) edges.
    const std::vector<uint32_t> list = {0, 1, 2, 5, 5, 6, 2, 1, 3};
    std::vector<uint32_t> strip;
    ASSERT_TRUE(Strip(list, strip));
    EXPECT_EQ(StripTriangles(strip), ListTriangles({0, 1, 2, 2, 1, 3}));
}

// A w x h grid of quads, each split along a random diagonal, triangles shuffled and each written from a random
// vertex.
std::vector<uint32_t> RandomGrid(std::mt19937& random, int w, int h)
{
    std::vector<uint32_t> list;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // Rows are w + 1 vertices apart. With w = 2, the quad at x = 1, y = 1 has corners 4,
            // 5, 7 and 8.
            const uint32_t a = y * (w + 1) + x, b = a + 1, c = a + (w + 1), d = c + 1;
            // Both splits wind the same way and run along the shared diagonal in opposite
            // directions, so neighbouring triangles agree in winding across the whole grid.
            if (random() & 1)
                list.insert(list.end(), {a, b, d, a, d, c});
            else
                list.insert(list.end(), {a, b, c, b, d, c});
        }
    std::vector<Triangle> triangles;
    for (size_t i = 0; i < list.size(); i += 3)
    {
        const int rotate = (int)(random() % 3);
        // A rotation of 2 writes the vertices as third, first, second, which changes the starting
        // vertex but not the winding.
        triangles.push_back({list[i + rotate], list[i + (rotate + 1) % 3], list[i + (rotate + 2) % 3]});
    }
    std::shuffle(triangles.begin(), triangles.end(), random);
    list.clear();
    for (const Triangle& t : triangles)
        list.insert(list.end(), t.begin(), t.end());
    return list;
}

// Sizes run from 1 x 1 to 12 x 12, so from 2 to 288 triangles. The trace prints the seed, which
// rebuilds the same grid with the same standard library; std::shuffle may order differently in
// another one.
TEST(StriperTest, RandomGridsBecomeOneStripOfTheirTriangles)
{
    for (uint32_t seed = 1; seed <= 40; ++seed)
    {
        std::mt19937 random(seed);
        const int w = 1 + (int)(random() % 12), h = 1 + (int)(random() % 12);
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << w << " x " << h);
        const std::vector<uint32_t> list = RandomGrid(random, w, h);
        std::vector<uint32_t> strip;
        ASSERT_TRUE(Strip(list, strip));
        EXPECT_EQ(StripTriangles(strip), ListTriangles(list));
    }
}

// A link holds the neighbour's index in its low bits and the neighbour's edge number in the top
// two. Triangle 1 therefore links back with 0 | (2 << 30), which is 0x80000000.
TEST(AdjacenciesTest, LinksCarryTheNeighbourAndItsEdge)
{
    // Triangle 1 meets triangle 0 across (1, 2): edge 2 of triangle 0, edge 0 of triangle 1 (2, 1).
    const uint32_t list[6] = {0, 1, 2, 2, 1, 3};
    Korva::Adjacencies adjacencies;
    ASSERT_TRUE(adjacencies.Init(nullptr, list, 2));
    const Korva::AdjTriangle& t0 = adjacencies.mFaces[0];
    const Korva::AdjTriangle& t1 = adjacencies.mFaces[1];
    EXPECT_EQ(t0.ATri[0], Korva::kAdjNoLink);
    EXPECT_EQ(t0.ATri[1], Korva::kAdjNoLink);
    EXPECT_EQ(t0.ATri[2], 1u | (0u << 30));
    EXPECT_EQ(t1.ATri[0], 0u | (2u << 30));

    // A vertex pair and the answers expected for it. The pair (0, 2) is edge 1 in either
    // direction, but the triangle runs it from 2 to 0, so the forward search finds nothing, the
    // reversed one finds 1, and the vertex opposite is 1.
    struct EdgeCase
    {
        uint32_t a, b;
        uint8_t edge, forward, reversed;
        uint32_t opposite;
    };
    // For triangle (0, 1, 2): ordered edges 0 = (0, 1), 1 = (2, 0), 2 = (1, 2).
    const EdgeCase cases[] = {
        {0, 1, 0, 0, Korva::kAdjNoEdge, 2},
        {1, 0, 0, Korva::kAdjNoEdge, 0, 2},
        {0, 2, 1, Korva::kAdjNoEdge, 1, 1},
        {2, 0, 1, 1, Korva::kAdjNoEdge, 1},
        {1, 2, 2, 2, Korva::kAdjNoEdge, 0},
        {2, 1, 2, Korva::kAdjNoEdge, 2, 0},
        {0, 3, Korva::kAdjNoEdge, Korva::kAdjNoEdge, Korva::kAdjNoEdge, Korva::kAdjNoVertex},
    };
    for (const EdgeCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "(" << c.a << ", " << c.b << ")");
        EXPECT_EQ(t0.FindEdge(c.a, c.b), c.edge);
        EXPECT_EQ(t0.FindEdgeDirectional(c.a, c.b, false), c.forward);
        EXPECT_EQ(t0.FindEdgeDirectional(c.a, c.b, true), c.reversed);
        EXPECT_EQ(t0.OppositeVertex(c.a, c.b), c.opposite);
    }
}

// Copies the ranks out, so a later sort can't change what was read. The count must not exceed the
// number of values last sorted.
std::vector<uint32_t> Ranks(const RadixSorter& sorter, uint32_t count)
{
    return std::vector<uint32_t>(sorter.GetRanks(), sorter.GetRanks() + count);
}

// Ranks are the indices of the values in ascending order. The value at index 1 is 0xFFFFFFFF: as
// signed it is -1 and comes first, as unsigned it is the largest and comes last.
TEST(RadixSorterTest, SignedAndUnsignedOrder)
{
    const uint32_t values[3] = {1, (uint32_t)-1, 0};
    RadixSorter signedSorter;
    EXPECT_EQ(Ranks(signedSorter.Sort(values, 3, true), 3), (std::vector<uint32_t>{1, 2, 0}));
    RadixSorter unsignedSorter;
    EXPECT_EQ(Ranks(unsignedSorter.Sort(values, 3, false), 3), (std::vector<uint32_t>{2, 0, 1}));
}

TEST(RadixSorterTest, MatchesAStableSortOnRandomKeys)
{
    std::mt19937 random(7);
    // The masks leave some key bytes constant at zero. The last one allows just eight different
    // keys among 777 values, so ties are certain and stability is really tested, and it keeps the
    // sign bit for the signed order.
    for (const bool isSigned : {false, true})
        for (const uint32_t mask : {0xFFFFFFFFu, 0x000000FFu, 0xFF00FF00u, 0x80000003u})
        {
            SCOPED_TRACE(::testing::Message() << (isSigned ? "signed" : "unsigned") << " mask " << std::hex << mask);
            std::vector<uint32_t> values(777);
            for (uint32_t& v : values)
                v = (uint32_t)random() & mask;
            std::vector<uint32_t> expected(values.size());
            for (uint32_t i = 0; i < expected.size(); ++i)
                expected[i] = i;
            std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
                return isSigned ? (int32_t)values[a] < (int32_t)values[b] : values[a] < values[b];
            });
            // A new sorter for each combination means ties fall back to index order, as they do in
            // the expected result; a reused one would carry its earlier ranks over.
            RadixSorter sorter;
            EXPECT_EQ(Ranks(sorter.Sort(values.data(), (uint32_t)values.size(), isSigned), (uint32_t)values.size()),
                      expected);
        }
}

TEST(RadixSorterTest, ValuesAlreadyInRankOrderLeaveTheRanksUntouched)
{
    const uint32_t first[3] = {30, 10, 20};
    RadixSorter sorter;
    sorter.Sort(first, 3, false);
    // The address is kept as well as the contents, because the later check expects the sorter to
    // return the very same rank buffer.
    const uint32_t* ranks = sorter.GetRanks();
    ASSERT_EQ(Ranks(sorter, 3), (std::vector<uint32_t>{1, 2, 0}));
    // In rank order these are 1, 5, 9: already sorted.
    const uint32_t second[3] = {9, 1, 5};
    sorter.Sort(second, 3, false);
    EXPECT_EQ(sorter.GetRanks(), ranks);
    EXPECT_EQ(Ranks(sorter, 3), (std::vector<uint32_t>{1, 2, 0}));
    // Equal keys keep the previous order too.
    const uint32_t equal[3] = {4, 4, 4};
    EXPECT_EQ(Ranks(sorter.Sort(equal, 3, true), 3), (std::vector<uint32_t>{1, 2, 0}));
}

TEST(RadixSorterTest, ConsecutiveSortsMakeAStableTwoKeySort)
{
    std::mt19937 random(11);
    const uint32_t count = 500;
    std::vector<uint32_t> major(count), minor(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        major[i] = random() % 9;
        minor[i] = random() % 300;
    }
    RadixSorter sorter;
    // The less important key goes first: the second sort starts from the first one's ranks, so
    // entries with equal major keys stay in minor order. Swapping the two calls would make minor
    // the leading key.
    sorter.Sort(minor.data(), count, false).Sort(major.data(), count, false);
    std::vector<uint32_t> expected(count);
    for (uint32_t i = 0; i < count; ++i)
        expected[i] = i;
    std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
        return major[a] != major[b] ? major[a] < major[b] : minor[a] < minor[b];
    });
    EXPECT_EQ(Ranks(sorter, count), expected);
}

// The first sort leaves ranks 5, 4, 3, 2, 1, 0, and starting from those would read past the end of
// three values. The right order for 2, 0, 1 is indices 1, 2, 0.
TEST(RadixSorterTest, AShorterSortStartsFromItsOwnValues)
{
    // The ranks of the longer sort name values the shorter one does not have.
    const uint32_t longer[6] = {5, 4, 3, 2, 1, 0};
    const uint32_t shorter[3] = {2, 0, 1};
    RadixSorter sorter;
    sorter.Sort(longer, 6, false);
    EXPECT_EQ(Ranks(sorter.Sort(shorter, 3, false), 3), (std::vector<uint32_t>{1, 2, 0}));
    // Nothing to sort is fine too.
    sorter.Sort(shorter, 0, false);
}

TEST(CustomArrayTest, BlocksCollapseInOrder)
{
    CustomArray array;
    EXPECT_EQ(array.Collapse(), nullptr) << "nothing stored";

    // 1,024 values fill the first 4,096-byte block; the next opens a second one.
    const uint32_t count = 1025;
    // The stored values 1, 4, 7 and so on are all different and never zero, so a misplaced or
    // unwritten entry shows up.
    for (uint32_t i = 0; i < count; ++i)
        array.StoreU32(i * 3 + 1);
    // The size is in bytes, not values: 1,025 values give 4,100.
    EXPECT_EQ(array.GetSize(), count * 4);
    EXPECT_FALSE(array.HasFailed());
    const uint32_t* kept = static_cast<const uint32_t*>(array.Collapse());
    ASSERT_NE(kept, nullptr);
    std::vector<uint32_t> into(count);
    // Given a destination, Collapse fills it and returns it, so it must have room for everything
    // stored. The block from the earlier call is read again below and has to survive this one.
    EXPECT_EQ(array.Collapse(into.data()), into.data());
    for (uint32_t i = 0; i < count; ++i)
    {
        ASSERT_EQ(kept[i], i * 3 + 1) << i;
        ASSERT_EQ(into[i], i * 3 + 1) << i;
    }

    // StoreU32 returns the array, so calls can be chained, and the values must come out in call
    // order.
    CustomArray chained;
    chained.StoreU32(1).StoreU32(2);
    const uint32_t* pair = static_cast<const uint32_t*>(chained.Collapse());
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair[0], 1u);
    EXPECT_EQ(pair[1], 2u);
}
}
