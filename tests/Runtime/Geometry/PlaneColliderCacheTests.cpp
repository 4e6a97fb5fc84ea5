// The collision-plane cache of particle collisions and the 64-bit hash of its keys.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Runtime/Geometry/PlaneColliderCache.h"
#include "Runtime/Utilities/MurmurHash2.h"

namespace
{
// The same hash value is expected below from MurmurHash64A with this seed and from the cache's
// Key, so the cache has to hash its cells with this seed too.
const uint64_t kCellSeed = 0xdeadbeef186726feull;

TEST(MurmurHash64ATest, CellCheckValueAndUnalignedData)
{
    // The cell (1, -1, 2) as three little-endian 32-bit integers.
    const uint8_t cell[12] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0};
    EXPECT_EQ(MurmurHash64A(cell, sizeof(cell), kCellSeed), 0xe87bff8bc222d301ull);

    // The same bytes placed one past the start of another array must hash alike: the result
    // depends on content, not on the alignment of the address.
    uint8_t shifted[13];
    std::memcpy(shifted + 1, cell, sizeof(cell));
    EXPECT_EQ(MurmurHash64A(shifted + 1, sizeof(cell), kCellSeed), 0xe87bff8bc222d301ull);
    // Every tail length reaches the hash.
    for (size_t length = 9; length < 12; ++length)
        EXPECT_NE(MurmurHash64A(cell, length, kCellSeed), MurmurHash64A(cell, length + 1, kCellSeed)) << length;
}

TEST(PlaneColliderCacheTest, DirectionCodes)
{
    struct Case
    {
        Vector3f direction;
        uint32_t code;
    };
    // The code is twice the index of the largest component by magnitude, plus 1 unless that
    // component is positive. So (0, 0, -3) gives 2 * 2 + 1 = 5, and the zero vector falls to x and
    // gives 1, because 0 is not positive.
    const Case cases[] = {
        {{1, 0, 0}, 0},      {{-1, 0.5f, 0}, 1}, {{0, 2, -1}, 2},    {{0.5f, -2, 1}, 3},
        {{0, 0, 3}, 4},      {{0.1f, 0.1f, -3}, 5},
        // Ties go to x, then y.
        {{1, 1, 1}, 0},      {{0, -1, 1}, 3},    {{0, 0, 0}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaneColliderCache_dense_hashmap::DirectionCode(c.direction), c.code)
            << c.direction.x << ", " << c.direction.y << ", " << c.direction.z;
}

TEST(PlaneColliderCacheTest, KeyIsTheCellHashWithTheDirectionCode)
{
    int32_t cell[3];
    // y = -2.0 lands in cell -1 rather than -2, because cells are taller along y than along x and
    // z.
    PlaneColliderCache_dense_hashmap::CellOf(Vector3f(1.5f, -2.0f, 2.5f), 1.0f, cell);
    EXPECT_EQ(cell[0], 1);
    EXPECT_EQ(cell[1], -1);
    EXPECT_EQ(cell[2], 2);
    // The direction code is XORed into the cell hash; -z has code 5.
    EXPECT_EQ(PlaneColliderCache_dense_hashmap::Key(Vector3f(1.5f, -2.0f, 2.5f), Vector3f(0, 0, -1), 1.0f),
              0xe87bff8bc222d301ull ^ 5u);

    const int32_t zero[3] = {0, 0, 0};
    const int32_t top[3] = {2147483647, 2147483647, 2147483647};
    // Both reserved keys are plain cell hashes. As the code of +x is 0 and XOR with 0 changes
    // nothing, a record for either cell moving along +x would collide with them.
    EXPECT_EQ(PlaneColliderCache_dense_hashmap::DeletedKey(), PlaneColliderCache_dense_hashmap::HashCell(zero));
    EXPECT_EQ(PlaneColliderCache_dense_hashmap::EmptyKey(), PlaneColliderCache_dense_hashmap::HashCell(top));

    // Out of range and NaN coordinates saturate instead of overflowing.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    PlaneColliderCache_dense_hashmap::CellOf(Vector3f(3e9f, -1e20f, nan), 1.0f, cell);
    EXPECT_EQ(cell[0], std::numeric_limits<int32_t>::max());
    EXPECT_EQ(cell[1], std::numeric_limits<int32_t>::min());
    EXPECT_EQ(cell[2], 0);
    // A cell size of 0 must send a positive coordinate to the top cell, as infinity would, and not
    // trap or wrap.
    PlaneColliderCache_dense_hashmap::CellOf(Vector3f(1, 1, 1), 0.0f, cell);
    EXPECT_EQ(cell[0], std::numeric_limits<int32_t>::max());
}

TEST(PlaneColliderCacheTest, QueriesFindTheRecordOfTheirCellAndDirection)
{
    struct Case
    {
        const char* name;
        Vector3f storedAt, storedDirection, queryAt, queryDirection;
        bool found;
    };
    const Vector3f px(1, 0.2f, 0.1f), nx(-1, 0.2f, 0.1f), py(0, 1, 0);
    // Cell indices round down and not towards zero, which is why -0.1 and 0.1 fall in different
    // cells. The plane's own values play no part in the lookup; only position and direction do.
    const Case cases[] = {
        {"same cell, same dominant axis and sign", {2.2f, 5.0f, 3.3f}, px, {2.9f, 6.5f, 3.0f}, {0.5f, 0.1f, -0.4f},
         true},
        {"dominant component's sign flipped", {2.2f, 5.0f, 3.3f}, px, {2.9f, 6.5f, 3.0f}, nx, false},
        {"another dominant axis", {2.2f, 5.0f, 3.3f}, px, {2.2f, 5.0f, 3.3f}, py, false},
        {"y 0.5 and 3.5 share a cell", {2.5f, 0.5f, 3.5f}, py, {2.5f, 3.5f, 3.5f}, py, true},
        {"y 3.5 and 4.5 do not", {2.5f, 3.5f, 3.5f}, py, {2.5f, 4.5f, 3.5f}, py, false},
        {"x 0.5 and 1.5 do not", {0.5f, 8.0f, 3.5f}, py, {1.5f, 8.0f, 3.5f}, py, false},
        {"x -0.1 and -0.9 share cell -1", {-0.1f, 8.0f, 2.0f}, py, {-0.9f, 8.0f, 2.0f}, py, true},
        {"x -0.1 and 0.1 do not", {-0.1f, 8.0f, 2.0f}, py, {0.1f, 8.0f, 2.0f}, py, false},
        {"z crosses a cell", {2.0f, 8.0f, 2.9f}, py, {2.0f, 8.0f, 3.1f}, py, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new cache for each row leaves one record that could be found, so a hit or miss says
        // something about that key alone.
        PlaneColliderCache_dense_hashmap cache;
        const Plane plane(0.0f, 1.0f, 0.0f, -2.5f);
        EXPECT_TRUE(cache.Replace(c.storedAt, c.storedDirection, plane, 17, -4, 1.0f));
        EXPECT_EQ(cache.size(), 1u);
        Plane out(9, 9, 9, 9);
        int value1 = 99, value2 = 99;
        // The branch below reads the outputs according to c.found, so a wrong result has to stop
        // the test here.
        ASSERT_EQ(cache.Find(c.queryAt, c.queryDirection, out, value1, value2, 1.0f), c.found);
        if (c.found)
        {
            EXPECT_EQ(out.normal, plane.normal);
            EXPECT_EQ(out.d, plane.d);
            EXPECT_EQ(value1, 17);
            EXPECT_EQ(value2, -4);
        }
        else
        {
            EXPECT_EQ(out.d, 9.0f) << "outputs untouched on a miss";
            EXPECT_EQ(value1, 99);
            EXPECT_EQ(value2, 99);
        }
    }
}

TEST(PlaneColliderCacheTest, ReplaceOverwritesAndReservedKeysAreNotStored)
{
    PlaneColliderCache_dense_hashmap cache;
    const Vector3f at(3.5f, 1.0f, -2.5f), down(0, -1, 0);
    EXPECT_TRUE(cache.Replace(at, down, Plane(0, 1, 0, 1), 1, 2, 1.0f));
    // This position is also in cell (3, 0, -3), and its direction is also dominated by -y, so the
    // key equals the first one and the record is replaced rather than added.
    EXPECT_TRUE(cache.Replace(Vector3f(3.1f, 3.9f, -2.9f), Vector3f(0.1f, -5, 0), Plane(1, 0, 0, 7), 3, 4, 1.0f));
    EXPECT_EQ(cache.size(), 1u) << "one key";
    Plane plane;
    int value1 = 0, value2 = 0;
    ASSERT_TRUE(cache.Find(at, down, plane, value1, value2, 1.0f));
    EXPECT_EQ(plane.normal, Vector3f(1, 0, 0));
    EXPECT_EQ(plane.d, 7.0f);
    EXPECT_EQ(value1, 3);
    EXPECT_EQ(value2, 4);

    // Cell (0, 0, 0) moving along +x is the deleted key; a cell saturated to the top moving +x is the empty key.
    const Vector3f reservedAt[2] = {Vector3f(0.5f, 1.0f, 0.5f), Vector3f(3e9f, 3e10f, 3e9f)};
    // The second position has a larger y because the taller cells need a larger coordinate to
    // saturate.
    for (const Vector3f& position : reservedAt)
    {
        // Replace returns true even though nothing is stored for a reserved key, so its result
        // does not prove that a later Find will succeed.
        EXPECT_TRUE(cache.Replace(position, Vector3f(1, 0, 0), Plane(0, 0, 1, 5), 5, 6, 1.0f));
        EXPECT_FALSE(cache.Find(position, Vector3f(1, 0, 0), plane, value1, value2, 1.0f));
    }
    EXPECT_EQ(cache.size(), 1u);
    ASSERT_TRUE(cache.Find(at, down, plane, value1, value2, 1.0f)) << "the other record is intact";
    EXPECT_EQ(value1, 3);

    // The same cell in another direction is an ordinary key.
    EXPECT_TRUE(cache.Replace(reservedAt[0], Vector3f(0, 0, 1), Plane(0, 0, 1, 5), 5, 6, 1.0f));
    EXPECT_TRUE(cache.Find(reservedAt[0], Vector3f(0, 0, 1), plane, value1, value2, 1.0f));
    EXPECT_EQ(cache.size(), 2u);
}

TEST(PlaneColliderCacheTest, ManyCellsStayApart)
{
    PlaneColliderCache_dense_hashmap cache;
    const float cellSize = 0.25f;
    int stored = 0;
    for (int x = -20; x < 20; ++x)
        for (int z = -20; z < 20; ++z)
        {
            // Records go in at the cell centre and are looked up near a corner of the same cell,
            // with a slanted direction that -z still dominates. The indices serve as payload, so a
            // record from another cell would show up as a wrong value.
            const Vector3f at((x + 0.5f) * cellSize, 0.3f, (z + 0.5f) * cellSize);
            cache.Replace(at, Vector3f(0, 0, -1), Plane(0, 1, 0, (float)x), x, z, cellSize);
            ++stored;
        }
    // 40 x 40 cells give 1600 records; fewer would mean that two cells shared a key.
    EXPECT_EQ(cache.size(), (size_t)stored);
    for (int x = -20; x < 20; ++x)
        for (int z = -20; z < 20; ++z)
        {
            Plane plane;
            int value1 = 0, value2 = 0;
            const Vector3f at((x + 0.9f) * cellSize, 0.9f, (z + 0.1f) * cellSize);
            ASSERT_TRUE(cache.Find(at, Vector3f(0.2f, 0.1f, -1), plane, value1, value2, cellSize)) << x << ", " << z;
            ASSERT_EQ(value1, x);
            ASSERT_EQ(value2, z);
        }
}
}
