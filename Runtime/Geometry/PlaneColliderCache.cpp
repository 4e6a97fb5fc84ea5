/*
 * Caches collision planes in a hash map keyed by grid cell and main travel direction. Replace and
 * Find both build the key through Key, which hashes the cell from CellOf and mixes in
 * DirectionCode, so a record is found again only if both calls use the same cellSize. Two key
 * values are reserved for the table's own bookkeeping, and both methods turn them away before
 * touching the map.
 */
#include "Runtime/Geometry/PlaneColliderCache.h"

#include <cmath>

#include "Runtime/Utilities/MurmurHash2.h"

namespace planecache
{
const uint64_t kSeed = 0xdeadbeef186726feull;

int32_t FloorToCell(float value)
{
    const float cell = std::floor(value);
    // Only NaN differs from itself. It and the out-of-range values are handled before the cast,
    // because converting them to an integer is undefined.
    if (cell != cell)
        return 0;
    // 2^31 is exact as a float; anything at or past it saturates.
    if (cell >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (cell < -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return (int32_t)cell;
}
}

PlaneColliderCache_dense_hashmap::PlaneColliderCache_dense_hashmap()
{
    // dense_hash_map requires its empty key to be set before anything is inserted, and a deleted
    // key before anything is erased.
    m_Map.set_empty_key(EmptyKey());
    m_Map.set_deleted_key(DeletedKey());
}

uint32_t PlaneColliderCache_dense_hashmap::DirectionCode(const Vector3f& d)
{
    const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    // A zero vector passes this test and, as x is not above 0, gets code 1.
    if (ax >= ay && ax >= az)
        return d.x > 0.0f ? 0 : 1;
    if (ay >= az)
        return d.y > 0.0f ? 2 : 3;
    return d.z > 0.0f ? 4 : 5;
}

void PlaneColliderCache_dense_hashmap::CellOf(const Vector3f& position, float cellSize, int32_t cell[3])
{
    // With cellSize 2, position (5, 5, -1) gives 2.5, 0.625 and -0.5, hence cell (2, 0, -1).
    // Rounding down keeps the cells on either side of zero apart.
    cell[0] = planecache::FloorToCell(position.x / cellSize);
    cell[1] = planecache::FloorToCell(position.y / (4.0f * cellSize));
    cell[2] = planecache::FloorToCell(position.z / cellSize);
}

uint64_t PlaneColliderCache_dense_hashmap::HashCell(const int32_t cell[3])
{
    // Three little-endian 32-bit integers, 12 bytes.
    uint8_t bytes[12];
    // Writing the bytes by shifts makes the hash input the same whatever the machine's byte order.
    for (int i = 0; i < 3; ++i)
    {
        const uint32_t value = (uint32_t)cell[i];
        for (int b = 0; b < 4; ++b)
            bytes[i * 4 + b] = (uint8_t)(value >> (8 * b));
    }
    return MurmurHash64A(bytes, sizeof(bytes), planecache::kSeed);
}

uint64_t PlaneColliderCache_dense_hashmap::Key(const Vector3f& position, const Vector3f& direction, float cellSize)
{
    int32_t cell[3];
    CellOf(position, cellSize, cell);
    // Codes 0 to 5 change only the low three bits, so the six directions of one cell get six
    // different keys.
    return HashCell(cell) ^ (uint64_t)DirectionCode(direction);
}

uint64_t PlaneColliderCache_dense_hashmap::EmptyKey()
{
    const int32_t cell[3] = {2147483647, 2147483647, 2147483647};
    return HashCell(cell);
}

uint64_t PlaneColliderCache_dense_hashmap::DeletedKey()
{
    // Code 0 leaves the hash unchanged, so cell (0, 0, 0) with travel along +x has exactly this
    // key and is not cached.
    const int32_t cell[3] = {0, 0, 0};
    return HashCell(cell);
}

bool PlaneColliderCache_dense_hashmap::Replace(const Vector3f& position, const Vector3f& direction,
                                               const Plane& plane, int value1, int value2, float cellSize)
{
    const uint64_t key = Key(position, direction, cellSize);
    // The table must never see its reserved keys as real ones: such a record is simply not cached.
    if (key == m_Map.empty_key() || key == m_Map.deleted_key())
        return true;
    // Creates the record if the key is new; all its fields are then overwritten, so nothing of an
    // older record remains.
    PlaneData& data = m_Map[key];
    data.plane = plane;
    data.value1 = value1;
    data.value2 = value2;
    return true;
}

bool PlaneColliderCache_dense_hashmap::Find(const Vector3f& position, const Vector3f& direction, Plane& plane,
                                            int& value1, int& value2, float cellSize) const
{
    const uint64_t key = Key(position, direction, cellSize);
    // The table does not accept its reserved keys in lookups, so they are reported as a miss here.
    if (key == m_Map.empty_key() || key == m_Map.deleted_key())
        return false;
    Map::const_iterator it = m_Map.find(key);
    if (it == m_Map.end())
        return false;
    plane = it->second.plane;
    value1 = it->second.value1;
    value2 = it->second.value2;
    return true;
}
