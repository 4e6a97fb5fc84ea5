// Hand-built heightmaps against values worked by hand: heights, interpolation, Sobel normals, patch tables and
// bounds, patch vertices, neighbours across terrain borders, the stored form, load checks and the height field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "LogCapture.h"
#include "Platform/RigidBodyKit/KitGeometry.h"
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "fakes/NullPhysics.h"

namespace
{
// The height of one stored step at vertical scale 1: a sample of 32766, not 32767, stands for the
// full scale.y.
const float kSample = 1.0f / 32766.0f;

// Sums the quadtree's tiers, 1 + 4 + 16 and so on up to 4^levels, in closed form: 0 levels give (4
// - 1) / 3 = 1 patch and 2 levels give (64 - 1) / 3 = 21.
size_t PatchCount(int levels)
{
    return (((size_t)1 << (2 * (levels + 1))) - 1) / 3;
}

// A square map of 16 × 2^levels + 1 samples from f(x, y), zero errors and min/max 0..1.
template<class F>
void Fill(Heightmap& map, int levels, const Vector3f& scale, F f)
{
    const int size = 16 * (1 << levels) + 1;
    std::vector<int16_t> heights((size_t)size * size);
    // x is the slow index: sample (x, y) lies at y + x × size, so (5, 3) of a 17-wide map is
    // element 88. The sample checks and the height field below count on this order.
    for (int x = 0; x < size; ++x)
        for (int y = 0; y < size; ++y)
            heights[(size_t)y + (size_t)x * size] = (int16_t)f(x, y);
    std::vector<float> errors(PatchCount(levels), 0.0f);
    std::vector<float> minMax(2 * PatchCount(levels));
    // Even entries are a patch's minimum and odd ones its maximum, as fractions of scale.y.
    for (size_t i = 0; i < minMax.size(); ++i)
        minMax[i] = i % 2 == 0 ? 0.0f : 1.0f;
    // The buffers are locals of this helper, so the map has to hold its own copies once SetData
    // returns.
    map.SetData(size, size, levels, scale, heights.data(), errors.data(), minMax.data());
}

// The tolerance is relative with a small absolute part, so that an expected 0 can still be met: 96
// allows about 0.00096, while 0 allows 0.000001.
void ExpectVectorNear(const Vector3f& actual, const Vector3f& expected, const char* what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], std::fabs(expected[i]) * 1e-5f + 1e-6f) << what << " component " << i;
}

// There is no guard for a zero vector; the callers here pass a y of 1, which keeps the length
// above 0.
Vector3f Normalized(const Vector3f& v)
{
    return v / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// Records what the heightmap asks of the physics module.
class RecordingPhysics : public NullPhysics
{
public:
    // Only notes the pointer and frees nothing, since the handles are addresses inside this
    // object.
    void ReleaseHeightField(void* heightField) override { released.push_back(heightField); }
    void* CreateNxHeightField(void* description) override
    {
        const rbk::HeightFieldDesc& desc = *static_cast<const rbk::HeightFieldDesc*>(description);
        descs.push_back(desc);
        // The words are copied out because the description merely points at the caller's buffer,
        // which may be gone by the time a test looks. The copy is replaced on each call, whereas
        // descs keeps one entry per call.
        const uint32_t* words = static_cast<const uint32_t*>(desc.samples.data);
        samples.assign(words, words + desc.nbRows * desc.nbColumns);
        // A distinct address for each call serves as the handle: the first field is &made[0], the
        // second &made[1].
        return &made[descs.size() - 1];
    }

    std::vector<rbk::HeightFieldDesc> descs;
    std::vector<uint32_t> samples;
    std::vector<void*> released;
    // Sets the limit of eight height fields per recorder; a test that makes more has to enlarge
    // it.
    int made[8] = {};
};

class HeightmapTest : public testing::Test
{
protected:
    // The object classes have to be registered before MakeData produces a TerrainData; once for
    // the whole suite is enough.
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void TearDown() override
    {
        // A null slot marks data that the test has already destroyed, so it is skipped instead of
        // being destroyed twice.
        for (TerrainData* data : m_Data)
            if (data != nullptr)
                DestroySingleObject(data);
    }
    // The name matters beyond labelling: the load checks look for it in the logged error.
    TerrainData* MakeData(const char* name)
    {
        TerrainData* data = static_cast<TerrainData*>(
            Object::Produce(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault));
        data->SetName(name);
        m_Data.push_back(data);
        return data;
    }
    std::vector<TerrainData*> m_Data;
};
}

TEST_F(HeightmapTest, HeightsAndSize)
{
    Heightmap map(nullptr);
    EXPECT_EQ(map.GetThickness(), 1.0f);
    EXPECT_EQ(map.GetScale(), Vector3f(1, 1, 1));
    // Sample (x, y) = 100x + y: a swap of x and y shows.
    Fill(map, 0, Vector3f(2, 600, 3), [](int x, int y) { return 100 * x + y; });
    // One sample step at a vertical scale of 600, so each expected height is its sample value
    // times k.
    const float k = 600.0f * kSample;
    struct Case
    {
        int x, y;
        float expected;
    };
    // Coordinates outside 0..16 are clamped on each axis separately: (-5, 3) reads (0, 3) = 3,
    // (19, 3) reads (16, 3) = 1603, (2, -1) reads (2, 0) = 200 and (2, 40) reads (2, 16) = 216.
    const Case cases[] = {{3, 5, 305 * k}, {5, 3, 503 * k}, {-5, 3, 3 * k}, {19, 3, 1603 * k}, {2, -1, 200 * k},
                          {2, 40, 216 * k}, {0, 0, 0.0f}};
    for (const Case& c : cases)
        EXPECT_NEAR(map.GetHeight(c.x, c.y), c.expected, c.expected * 1e-6f) << c.x << ", " << c.y;
    EXPECT_EQ(map.GetHeight(-5, 3), map.GetHeight(0, 3));
    EXPECT_EQ(map.GetHeight(20, 3), map.GetHeight(16, 3));
    // 17 samples span 16 intervals, so the size is 16 × 2 by 16 × 3, while y is the full vertical
    // scale whatever the samples hold.
    EXPECT_EQ(map.GetSize(), Vector3f(32, 600, 48));

    Heightmap top(nullptr);
    Fill(top, 0, Vector3f(1, 600, 1), [](int, int) { return 32766; });
    EXPECT_FLOAT_EQ(top.GetHeight(4, 4), 600.0f);
}

TEST_F(HeightmapTest, InterpolatedHeightPicksTheTriangleOfTheCell)
{
    // Scale.y 32766: heights equal samples. Cell (0, 0): h00 0, h10 100, h01 10, h11 300.
    Heightmap map(nullptr);
    Fill(map, 0, Vector3f(1, 32766, 1), [](int x, int y) {
        if (x == 1 && y == 0)
            return 100;
        if (x == 0 && y == 1)
            return 10;
        if (x == 1 && y == 1)
            return 300;
        // The far corner gets a value found nowhere else, so a lookup that clamps to the wrong
        // sample shows.
        return x == 16 && y == 16 ? 777 : 0;
    });
    struct Case
    {
        const char* what;
        float dx, dy, expected;
    };
    // Worked out, the first two cases give 75 + 50 = 125 and 72.5 + 7.5 = 80. On the diagonal the
    // result is 150, and the other triangle gives the same 0.5 × 100 + 0.5 × 200, so the surface
    // has no step there.
    const Case cases[] = {
        {"dx > dy: h10 and h11", 0.75f, 0.25f, 0.75f * 100 + 0.25f * 200},
        {"dx < dy: h01 and h11", 0.25f, 0.75f, 0.25f * 290 + 0.75f * 10},
        {"on the diagonal: h01 and h11", 0.5f, 0.5f, 0.5f * 290 + 0.5f * 10},
    };
    // The coordinates run from 0 to 1 over the whole map, so an offset inside cell (0, 0) is
    // divided by the 16 cells.
    for (const Case& c : cases)
        EXPECT_NEAR(map.GetInterpolatedHeight(c.dx / 16.0f, c.dy / 16.0f), c.expected, c.expected * 1e-5f) << c.what;
    EXPECT_FLOAT_EQ(map.GetInterpolatedHeight(1.0f, 1.0f), 777.0f) << "the corner sample";
    // Out-of-range and non-finite coordinates answer from the clamped grid.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The results are discarded on purpose: the loop only requires that the calls return for such
    // input, and says nothing about the values for NaN.
    for (float f : {nan, 1e30f, -1e30f, std::numeric_limits<float>::infinity()})
    {
        const float h = map.GetInterpolatedHeight(f, f);
        (void)h;
        const Vector3f n = map.GetInterpolatedNormal(f, 0.5f);
        (void)n;
    }
    EXPECT_FLOAT_EQ(map.GetInterpolatedHeight(1e30f, 1e30f), 777.0f);
}

TEST_F(HeightmapTest, SobelNormalsOfAPlane)
{
    // Samples 20x + 7y; scale (2, 3000, 0.5): world slope along x is 20k/2, along z 7k/0.5, with k = 3000/32766.
    Heightmap map(nullptr);
    const Vector3f scale(2, 3000, 0.5f);
    Fill(map, 0, scale, [](int x, int y) { return 20 * x + 7 * y; });
    const float k = 3000.0f * kSample;
    const Vector3f plane = Normalized(Vector3f(-20 * k / 2, 1, -7 * k / 0.5f));
    // The static method works on raw samples, so its vertical spacing is the height of one step,
    // k, and not the full 3000.
    const Vector3f spacing(scale.x, k, scale.z);
    // x and y stay within 1..15, where each sample has neighbours on all sides and the clamped
    // edge cannot change the slope.
    for (int x = 1; x < 16; x += 4)
        for (int y = 1; y < 16; y += 3)
        {
            ExpectVectorNear(Heightmap::CalculateNormalSobel(x, y, 17, 17, map.GetHeights().data(), spacing), plane,
                             "inner");
            ExpectVectorNear(map.CalculateNormalSobelRespectingNeighbors(x, y, nullptr), plane, "over heights");
        }
    // On the x = 0 border the clamped edge halves the x slope.
    ExpectVectorNear(Heightmap::CalculateNormalSobel(0, 5, 17, 17, map.GetHeights().data(), spacing),
                     Normalized(Vector3f(-10 * k / 2, 1, -7 * k / 0.5f)), "border");
    // The point lies at sample (4.8, 8.8), between inner samples that share one normal, so
    // blending them has to give that same normal.
    ExpectVectorNear(map.GetInterpolatedNormal(0.3f, 0.55f), plane, "interpolated");
    // A vertical spacing of 0 removes both slopes, which leaves a normal pointing straight up.
    const Vector3f flat = Heightmap::CalculateNormalSobel(4, 4, 17, 17, map.GetHeights().data(), Vector3f(2, 0, 0.5f));
    EXPECT_EQ(flat, Vector3f(0, 1, 0)) << "vertical spacing 0";
}

TEST_F(HeightmapTest, PatchTablesAndBounds)
{
    Heightmap one(nullptr);
    Fill(one, 0, Vector3f(1, 1, 1), [](int, int) { return 0; });
    EXPECT_EQ(one.GetPatchIndex(0, 0, 0), 0);
    EXPECT_EQ(one.GetPrecomputedError().size(), 1u);

    Heightmap map(nullptr);
    Fill(map, 2, Vector3f(2, 100, 3), [](int, int) { return 0; });
    EXPECT_EQ(map.GetPrecomputedError().size(), 21u);
    EXPECT_EQ(map.GetMinMaxPatchHeights().size(), 42u);
    struct Case
    {
        int x, y, level, index;
    };
    // Indices run level by level from the finest: level 0 fills 0 to 15 as x + 4y, so (2, 1) is 6;
    // level 1 starts at 16, so (1, 1) is 16 + 1 + 2 = 19; the root is 20. A level outside the tree
    // gives -1.
    for (const Case& c : {Case{0, 0, 2, 20}, Case{1, 1, 1, 19}, Case{3, 3, 0, 15}, Case{0, 0, 1, 16}, Case{2, 1, 0, 6},
                          Case{0, 0, 3, -1}, Case{0, 0, -1, -1}})
        EXPECT_EQ(map.GetPatchIndex(c.x, c.y, c.level), c.index) << c.x << " " << c.y << " " << c.level;

    // Patch (1, 0) of level 1: x from 64 to 128, z from 0 to 96, min/max 0.25, 0.75 × 100.
    std::vector<float> errors(21), minMax(42, 0.5f);
    errors[map.GetPatchIndex(1, 0, 1)] = 2.5f;
    // 17 is the index of patch (1, 0) on level 1, 16 + 1, so its pair sits at elements 34 and 35.
    minMax[2 * 17] = 0.25f;
    minMax[2 * 17 + 1] = 0.75f;
    // The heights are copied out first, because SetData would otherwise read from the very storage
    // it is replacing.
    std::vector<int16_t> heights(map.GetHeights().begin(), map.GetHeights().end());
    map.SetData(65, 65, 2, Vector3f(2, 100, 3), heights.data(), errors.data(), minMax.data());
    // A level 1 patch covers 32 samples. Along x that is 32 to 64 at spacing 2, so centre 96 and
    // extent 32; along y 25 to 75, so centre 50 and extent 25.
    const AABB bounds = map.GetBounds(1, 0, 1);
    ExpectVectorNear(bounds.GetCenter(), Vector3f(96, 50, 48), "centre");
    ExpectVectorNear(bounds.GetExtent(), Vector3f(32, 25, 48), "extent");
    EXPECT_EQ(map.GetMaximumHeightError(1, 0, 1), 2.5f);
    EXPECT_EQ(map.GetMaximumHeightError(0, 0, 40), 0.0f) << "a level outside the tree";
    // Flat patches keep a vertical extent of 0.0001; the root covers the whole map.
    const AABB root = map.GetBounds();
    // The root spans 64 × 2 by 64 × 3, and its min and max are both 0.5, which puts the centre at
    // half of 100.
    ExpectVectorNear(root.GetCenter(), Vector3f(64, 50, 96), "root centre");
    EXPECT_FLOAT_EQ(root.GetExtent().y, 0.0001f);
}

TEST_F(HeightmapTest, PatchVerticesOfALevelOnePatch)
{
    Heightmap map(nullptr);
    Fill(map, 2, Vector3f(0.5f, 32766, 2), [](int x, int y) { return 3 * x + y; });
    struct Vertex
    {
        Vector3f position;
        Vector3f normal;
        Vector2f uv;
    };
    // The iterators below step by a literal 32 bytes, so padding in Vertex would send the writes
    // to the wrong places.
    static_assert(sizeof(Vertex) == 32, "interleaved 32-byte vertices");
    std::vector<Vertex> vertices(17 * 17 + 1);
    // The extra vertex past the 17 × 17 grid is a sentinel; a changed value would reveal a write
    // beyond the patch.
    vertices.back().position = Vector3f(-9, -9, -9);
    map.FillPatchVertices(StrideIterator<Vector3f>(&vertices[0].position, 32),
                          StrideIterator<Vector3f>(&vertices[0].normal, 32),
                          StrideIterator<Vector2f>(&vertices[0].uv, 32),
                          1, 0, 1, nullptr);
    for (int i = 0; i < 17; i += 4)
        for (int j = 0; j < 17; j += 5)
        {
            const Vertex& v = vertices[(size_t)(i * 17 + j)];
            // A level 1 patch takes every second sample, and patch x = 1 starts at sample 32. For
            // i = 4, sx is (16 + 4) × 2 = 40, which gives position 20 and u = 40 / 64 = 0.625.
            const int sx = (16 + i) * 2, sy = 2 * j;
            ExpectVectorNear(v.position, Vector3f(sx * 0.5f, (float)(3 * sx + sy), sy * 2.0f), "position");
            EXPECT_FLOAT_EQ(v.uv.x, sx / 64.0f);
            EXPECT_FLOAT_EQ(v.uv.y, sy / 64.0f);
            ExpectVectorNear(v.normal, map.CalculateNormalSobelRespectingNeighbors(sx, sy, nullptr), "normal");
        }
    EXPECT_EQ(vertices.back().position, Vector3f(-9, -9, -9)) << "17 × 17 and no more";
}

TEST_F(HeightmapTest, NeighboursContinueAcrossTerrainBorders)
{
    // Two 17 × 17 maps side by side along x, one curved surface over both: X² + 5y with X = x (left), x + 16 (right).
    TerrainData* left = MakeData("Left");
    TerrainData* right = MakeData("Right");
    Fill(left->GetHeightmap(), 0, Vector3f(1, 32766, 1), [](int x, int y) { return x * x + 5 * y; });
    Fill(right->GetHeightmap(), 0, Vector3f(1, 32766, 1), [](int x, int y) { return (x + 16) * (x + 16) + 5 * y; });
    TerrainRenderer leftRenderer, rightRenderer;
    leftRenderer.m_TerrainData = left;
    rightRenderer.m_TerrainData = right;
    // Each direction is linked by hand, since the lookups follow these pointers from whichever
    // renderer they are given.
    leftRenderer.m_Neighbors[TerrainRenderer::kNeighborRight] = &rightRenderer;
    rightRenderer.m_Neighbors[TerrainRenderer::kNeighborLeft] = &leftRenderer;

    // The border column is shared, so x = 18 on the left is 18 - 16 = 2 on the right, and x = -2
    // on the right is 14 on the left.
    EXPECT_FLOAT_EQ(left->GetHeightmap().GetHeightRespectingNeighbors(18, 3, &leftRenderer), 18 * 18 + 15);
    EXPECT_FLOAT_EQ(right->GetHeightmap().GetHeightRespectingNeighbors(-2, 3, &rightRenderer), 14 * 14 + 15);
    for (int y = 0; y < 17; y += 4)
    {
        const Vector3f a = left->GetHeightmap().CalculateNormalSobelRespectingNeighbors(16, y, &leftRenderer);
        const Vector3f b = right->GetHeightmap().CalculateNormalSobelRespectingNeighbors(0, y, &rightRenderer);
        ExpectVectorNear(a, b, "shared border");
        // gx = 4 × (17² − 15²) = 256.
        EXPECT_NEAR(a.x, -256.0f / std::sqrt(256.0f * 256.0f + 64.0f + (y == 0 || y == 16 ? 400.0f : 1600.0f)),
                    1e-5f);
    }
    // Without the neighbour the x gradient at the border is 4 × (16² - 15²) = 124 instead of 256,
    // so the two normals have to differ.
    EXPECT_NE(left->GetHeightmap().CalculateNormalSobelRespectingNeighbors(16, 4, nullptr).x,
              left->GetHeightmap().CalculateNormalSobelRespectingNeighbors(16, 4, &leftRenderer).x);

    // x is crossed before y: from the left map's far corner into the right map's top neighbour.
    TerrainData* rightTop = MakeData("Right top");
    TerrainData* leftTop = MakeData("Left top");
    Fill(rightTop->GetHeightmap(), 0, Vector3f(1, 32766, 1), [](int x, int y) { return 1000 + 10 * x + y; });
    // A constant 5 gives the wrong path away: crossing y first would land on this map instead of
    // the right one's top neighbour.
    Fill(leftTop->GetHeightmap(), 0, Vector3f(1, 32766, 1), [](int, int) { return 5; });
    TerrainRenderer rightTopRenderer, leftTopRenderer;
    rightTopRenderer.m_TerrainData = rightTop;
    leftTopRenderer.m_TerrainData = leftTop;
    rightRenderer.m_Neighbors[TerrainRenderer::kNeighborTop] = &rightTopRenderer;
    leftRenderer.m_Neighbors[TerrainRenderer::kNeighborTop] = &leftTopRenderer;
    // Crossing x turns (17, 18) into (1, 18) on the right map, and crossing y turns that into (1,
    // 2) on its top neighbour: 1000 + 10 + 2 = 1012.
    EXPECT_FLOAT_EQ(left->GetHeightmap().GetHeightRespectingNeighbors(17, 18, &leftRenderer), 1000 + 10 + 2);

    // A neighbour whose data is gone: the lookup clamps on the current map.
    DestroySingleObject(right);
    // Slot 1 is the right map, made second; clearing it keeps TearDown from destroying it again.
    m_Data[1] = nullptr;
    // The renderer link is still set, but with no data behind it x = 18 falls back to column 16:
    // 256 + 15 = 271.
    EXPECT_FLOAT_EQ(left->GetHeightmap().GetHeightRespectingNeighbors(18, 3, &leftRenderer), 16 * 16 + 15);
}

TEST_F(HeightmapTest, StoredFormInStreamOrder)
{
    Heightmap map(nullptr);
    // x - y also yields negative samples, so the signed 16-bit form is exercised.
    Fill(map, 0, Vector3f(2, 3, 4), [](int x, int y) { return x - y; });
    map.SetThickness(1.5f);
    const std::vector<uint8_t> bytes = WriteToBytes(map);
    // 289 heights (4 + 578 bytes, aligned to 584), 1 error, 2 min/max, then width, height, thickness, levels, scale.
    ASSERT_EQ(bytes.size(), 584u + 8 + 12 + 4 * 4 + 12);
    // memcpy reads a value at any byte offset without relying on the buffer's alignment or type.
    auto word = [&](size_t at) {
        int32_t value;
        std::memcpy(&value, &bytes[at], 4);
        return value;
    };
    auto real = [&](size_t at) {
        float value;
        std::memcpy(&value, &bytes[at], 4);
        return value;
    };
    EXPECT_EQ(word(0), 289);
    EXPECT_EQ(word(584), 1);
    EXPECT_EQ(word(592), 2);
    // The fixed fields start after the three arrays, at 584 + 8 + 12 = 604; each array begins with
    // its own 4-byte count.
    EXPECT_EQ(word(604), 17);
    EXPECT_EQ(word(608), 17);
    EXPECT_EQ(real(612), 1.5f);
    EXPECT_EQ(word(616), 0);
    EXPECT_EQ(real(620), 2.0f);
    EXPECT_EQ(real(628), 4.0f);

    Heightmap read(nullptr);
    // The second read goes through the safe path into a fresh map, so the values checked below can
    // only have come from the stored data.
    const SafeReadResult result = StoreAndSafeRead(map, read, false);
    EXPECT_FALSE(result.outOfBounds);
    EXPECT_EQ(read.GetWidth(), 17);
    EXPECT_EQ(read.GetHeight(3, 1), map.GetHeight(3, 1));
    EXPECT_EQ(read.GetThickness(), 1.5f);
}

TEST_F(HeightmapTest, DataThatBreaksTheSizesLeavesAnEmptyMap)
{
    TerrainData* data = MakeData("Broken hills");
    struct Case
    {
        const char* what;
        int width, height, levels;
        int heightsShort, errorsShort, minMaxShort;
    };
    // Each row gives width, height and levels, then how many elements are cut from the heights,
    // the errors and the min/max array. 17 and 33 are valid sides for levels 0 and 1, so the short
    // rows fail on array length alone.
    const Case cases[] = {
        {"width and height differ", 17, 33, 0, 0, 0, 0}, {"width 18", 18, 18, 0, 0, 0, 0},
        {"levels 12", 65537, 65537, 12, 0, 0, 0},       {"short heights", 17, 17, 0, 1, 0, 0},
        {"short errors", 33, 33, 1, 0, 1, 0},           {"short min/max", 33, 33, 1, 0, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Heightmap& map = data->GetHeightmap();
        // 65537 × 65537 samples would take more than 8 GB, so the levels 12 case writes only a
        // token few elements.
        const size_t samples = c.levels > 11 ? 4 : (size_t)c.width * c.height;
        const size_t patches = c.levels > 11 ? 1 : PatchCount(c.levels);
        std::vector<int16_t> heights(samples, 100);
        std::vector<float> errors(patches, 0.0f), minMax(2 * patches, 0.5f);
        LogCapture log;
        {
            // Written field by field as a file would hold it, then read as loading does.
            std::vector<uint8_t> bytes = WriteStreamed([&](auto& writer) {
                dynamic_array<int16_t> h(kMemTempAlloc);
                h.assign(heights.data(), heights.data() + heights.size() - c.heightsShort);
                dynamic_array<float> e(kMemTempAlloc), m(kMemTempAlloc);
                e.assign(errors.data(), errors.data() + errors.size() - c.errorsShort);
                m.assign(minMax.data(), minMax.data() + minMax.size() - c.minMaxShort);
                int width = c.width, height = c.height, levels = c.levels;
                float thickness = 1.0f;
                Vector3f scale(1, 1, 1);
                writer.Transfer(h, "m_Heights");
                // The 16-bit heights can end off a 4-byte boundary, so the writer pads here as the
                // stored form does.
                writer.Align();
                writer.Transfer(e, "m_PrecomputedError");
                writer.Transfer(m, "m_MinMaxPatchHeights");
                writer.Transfer(width, "m_Width");
                writer.Transfer(height, "m_Height");
                writer.Transfer(thickness, "m_Thickness");
                writer.Transfer(levels, "m_Levels");
                writer.Transfer(scale, "m_Scale");
            });
            // All cases load into the same map, so each refused load has to leave it empty and fit
            // for the next one.
            ReadFromBytes<false>(bytes, map);
        }
        // Only errors that carry the terrain's name count, and there has to be exactly one for
        // each refused load.
        int errorsLogged = 0;
        for (const LogCapture::Line& line : log.Lines())
            if (line.kind == LogType_Error && line.text.find("Broken hills") != std::string::npos)
                ++errorsLogged;
        EXPECT_EQ(errorsLogged, 1);
        EXPECT_EQ(map.GetWidth(), 0);
        EXPECT_TRUE(map.GetHeights().empty());
        // The refused map has to answer every query with a neutral value, since callers may still
        // ask: height 0, a normal straight up, bounds without extent.
        EXPECT_EQ(map.GetHeight(3, 3), 0.0f);
        EXPECT_EQ(map.GetInterpolatedHeight(0.5f, 0.5f), 0.0f);
        EXPECT_EQ(map.GetInterpolatedNormal(0.5f, 0.5f), Vector3f(0, 1, 0));
        EXPECT_EQ(map.CalculateNormalSobelRespectingNeighbors(3, 3, nullptr), Vector3f(0, 1, 0));
        EXPECT_EQ(map.GetBounds().GetExtent(), Vector3f(0, 0, 0));
        EXPECT_EQ(map.GetMaximumHeightError(0, 0, 0), 0.0f);
        // Stride 0 makes each write land on the same variable, so even one vertex written would
        // change the 7s.
        Vector3f position(7, 7, 7), normal;
        Vector2f uv;
        map.FillPatchVertices(StrideIterator<Vector3f>(&position, 0), StrideIterator<Vector3f>(&normal, 0),
                              StrideIterator<Vector2f>(&uv, 0), 0, 0, 0, nullptr);
        EXPECT_EQ(position, Vector3f(7, 7, 7)) << "nothing drawn";
        EXPECT_EQ(map.GetPxHeightField(), nullptr);
    }
}

TEST_F(HeightmapTest, HeightFieldThroughThePhysicsInterface)
{
    // The physics interface is a global shared with other tests, so the previous one is put back
    // at the end.
    IPhysics* saved = GetIPhysics();
    SetIPhysics(nullptr);
    RecordingPhysics physics;
    {
    // The inner scope destroys the map while the recorder is still installed, so the release from
    // the destructor can be seen.
    Heightmap map(nullptr);
    Fill(map, 0, Vector3f(1, 1, 1), [](int x, int y) { return x == 2 && y == 1 ? -7 : 10 * x + y; });
    map.SetThickness(2.5f);
    map.CreatePhysics();
    EXPECT_EQ(map.GetPxHeightField(), nullptr) << "no physics module";

    SetIPhysics(&physics);
    // The failed attempt without a module does not stick: asking for the field makes it on demand,
    // and the next call returns the same handle.
    void* first = map.GetPxHeightField();
    ASSERT_EQ(physics.descs.size(), 1u);
    EXPECT_EQ(first, &physics.made[0]);
    EXPECT_EQ(map.GetPxHeightField(), first) << "made once";
    const rbk::HeightFieldDesc& desc = physics.descs[0];
    EXPECT_EQ(desc.nbRows, 17u);
    EXPECT_EQ(desc.nbColumns, 17u);
    EXPECT_EQ(desc.format, rbk::HeightFieldFormat::eS16_TM);
    EXPECT_EQ(desc.samples.stride, 4u);
    // The map's thickness of 2.5 is handed over with its sign reversed.
    EXPECT_EQ(desc.thickness, -2.5f);
    EXPECT_EQ(desc.convexEdgeThreshold, 4.0f);
    EXPECT_EQ(desc.flags, 0u);
    ASSERT_EQ(physics.samples.size(), 289u);
    // The low 16 bits hold the sample in two's complement, 0xFFF9 for -7, without spilling into
    // the upper half; 0x00800000 is set on top. Sample (2, 1) sits at element 1 + 2 × 17 = 35.
    EXPECT_EQ(physics.samples[1 + 2 * 17], 0x0080FFF9u) << "-7 with the tessellation bit";
    EXPECT_EQ(physics.samples[3 + 5 * 17], 0x00800035u) << "sample (5, 3) = 53 at element 3 + 5 × 17";

    // Loading again makes a second field and releases the first exactly once, so a reloaded map
    // does not keep a field built from old heights.
    map.AwakeFromLoad();
    ASSERT_EQ(physics.descs.size(), 2u);
    ASSERT_EQ(physics.released.size(), 1u);
    EXPECT_EQ(physics.released[0], first);
    EXPECT_EQ(map.GetPxHeightField(), &physics.made[1]);
    // Cleared so that the list after the scope holds only what the destructor releases.
    physics.released.clear();
    }
    // Destruction releases the field.
    EXPECT_EQ(physics.released, std::vector<void*>{&physics.made[1]});
    SetIPhysics(saved);
}
