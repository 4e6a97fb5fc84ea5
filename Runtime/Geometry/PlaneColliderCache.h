#pragma once

// Collision planes of earlier particle collision queries, by spatial cell and travel direction: a query that lands
// in the same cell moving along the same dominant axis reuses the plane instead of casting again.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <sparsehash/dense_hash_map>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Vector3.h"

// The engine allocator under kMemSTL with the members the hash table asks of an allocator.
template<class T>
class PlaneColliderCacheAllocator : public stl_allocator<T, 58 /* STL */, 16>
{
public:
    typedef T* pointer;
    typedef const T* const_pointer;
    typedef T& reference;
    typedef const T& const_reference;

    template<class U> struct rebind { typedef PlaneColliderCacheAllocator<U> other; };

    PlaneColliderCacheAllocator() noexcept = default;
    template<class U> PlaneColliderCacheAllocator(const PlaneColliderCacheAllocator<U>&) noexcept {}

    size_t max_size() const { return std::numeric_limits<size_t>::max() / sizeof(T); }
};

class PlaneColliderCache_dense_hashmap
{
public:
    // The plane then the two integers stored with it.
    struct PlaneData
    {
        PlaneData() : value1(0), value2(0) {}
        Plane plane;
        int value1;
        int value2;
    };

    // Keys are already hashes.
    struct KeyHash
    {
        size_t operator()(uint64_t key) const { return (size_t)key; }
    };

    typedef google::dense_hash_map<uint64_t, PlaneData, KeyHash, std::equal_to<uint64_t>,
                                   PlaneColliderCacheAllocator<std::pair<const uint64_t, PlaneData> > >
        Map;

    PlaneColliderCache_dense_hashmap();

    // Stores the record under the key of (position, direction), over any record already there. A key equal to one
    // of the map's reserved keys is not stored (Find misses it). Always true.
    bool Replace(const Vector3f& position, const Vector3f& direction, const Plane& plane, int value1, int value2,
                 float cellSize);
    // True with the record copied out when the key is present; the outputs are untouched otherwise.
    bool Find(const Vector3f& position, const Vector3f& direction, Plane& plane, int& value1, int& value2,
              float cellSize) const;

    size_t size() const { return m_Map.size(); }

    // 0/1 for +x/-x, 2/3 for +y/-y, 4/5 for +z/-z, by the largest component (x before y before z on ties).
    static uint32_t DirectionCode(const Vector3f& direction);
    // Cell of a position: cells are cellSize wide and deep and four times as tall. Coordinates past the 32-bit
    // range saturate; NaN counts as 0.
    static void CellOf(const Vector3f& position, float cellSize, int32_t cell[3]);
    static uint64_t HashCell(const int32_t cell[3]);
    static uint64_t Key(const Vector3f& position, const Vector3f& direction, float cellSize);
    static uint64_t EmptyKey();
    static uint64_t DeletedKey();

private:
    Map m_Map;
};
