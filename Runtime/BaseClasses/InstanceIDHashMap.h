#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <sparsehash/dense_hash_map>

#include "Runtime/Allocator/STLAllocator.h"

class Object;

// Robert Jenkins' 32-bit integer hash; the map masks it by its bucket count.
struct InstanceIDHashFunctor
{
    size_t operator()(int instanceID) const
    {
        uint32_t a = (uint32_t)instanceID;
        a = (a + 0x7ed55d16u) + (a << 12);
        a = (a ^ 0xc761c23cu) ^ (a >> 19);
        a = (a + 0x165667b1u) + (a << 5);
        a = (a + 0xd3a2646cu) ^ (a << 9);
        a = (a + 0xfd7046c5u) + (a << 3);
        a = (a ^ 0xb55a4f09u) ^ (a >> 16);
        return a;
    }
};

// The engine allocator under kMemSTL with the members the hash table asks of an allocator.
template<class T>
class InstanceIDMapAllocator : public stl_allocator<T, 58 /* STL */, 16>
{
public:
    typedef T* pointer;
    typedef const T* const_pointer;
    typedef T& reference;
    typedef const T& const_reference;

    template<class U> struct rebind { typedef InstanceIDMapAllocator<U> other; };

    InstanceIDMapAllocator() noexcept = default;
    template<class U> InstanceIDMapAllocator(const InstanceIDMapAllocator<U>&) noexcept {}

    size_t max_size() const { return std::numeric_limits<size_t>::max() / sizeof(T); }
};

// Instance ID -> live object. Keys -1 and -2 are the table's empty and deleted markers and are never IDs.
class InstanceIdToObjectPtrHashMap
    : public google::dense_hash_map<int, Object*, InstanceIDHashFunctor, std::equal_to<int>,
                                    InstanceIDMapAllocator<std::pair<const int, Object*> > >
{
public:
    enum
    {
        kEmptyKey = -1,
        kDeletedKey = -2,
        kInitialBucketCount = 0x20000,
        // The table takes an expected item count and doubles until it is under half full: this many items give
        // exactly kInitialBucketCount buckets.
        kInitialExpectedItems = kInitialBucketCount / 2 - 1
    };

    InstanceIdToObjectPtrHashMap()
        : google::dense_hash_map<int, Object*, InstanceIDHashFunctor, std::equal_to<int>,
                                 InstanceIDMapAllocator<std::pair<const int, Object*> > >(kInitialExpectedItems)
    {
        set_empty_key(kEmptyKey);
        set_deleted_key(kDeletedKey);
    }

    static bool IsValidKey(int instanceID) { return instanceID != kEmptyKey && instanceID != kDeletedKey; }
};
