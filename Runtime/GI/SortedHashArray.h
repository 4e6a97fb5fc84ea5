#pragma once

// A set of elements keyed by the Hash128 they begin with: appended unsorted, sorted (duplicates dropped) before
// every read, with a cached combined hash over the sorted keys.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/SpookyV2.h"
#include "Runtime/Utilities/dynamic_array.h"

struct DefaultHashFunctor
{
    template<class T>
    const Hash128& operator()(const T& element) const
    {
        if constexpr (std::is_same_v<T, Hash128>)
            return element;
        else
            return element.hash;
    }
};

struct SortByHashPred
{
    template<class T>
    bool operator()(const T& a, const T& b) const
    {
        DefaultHashFunctor key;
        return key(a) < key(b);
    }
};

// Chains the 16 bytes of the hash into the running two words.
inline void ChainHash128(const Hash128& value, Hash128& running)
{
    uint8_t bytes[16];
    std::memcpy(bytes, value.u64, sizeof(bytes));
    SpookyHash::Hash128(bytes, sizeof(bytes), &running.u64[0], &running.u64[1]);
}

template<class T, class HashFunctor = DefaultHashFunctor>
class SortedHashArray
{
public:
    typedef T value_type;
    typedef T* iterator;
    typedef const T* const_iterator;

    SortedHashArray() : m_Data(kMemDefault) {}
    explicit SortedHashArray(MemLabelId label) : m_Data(label) {}

    void sort()
    {
        if (m_NeedsSort && m_Data.size() >= 2)
        {
            HashFunctor key;
            std::sort(m_Data.begin(), m_Data.end(), [&key](const T& a, const T& b) { return key(a) < key(b); });
            // Keeps the first of each run of equal hashes.
            size_t kept = 1;
            for (size_t i = 1; i < m_Data.size(); ++i)
            {
                if (key(m_Data[i]) != key(m_Data[kept - 1]))
                {
                    if (kept != i)
                        std::memcpy((void*)&m_Data[kept], (const void*)&m_Data[i], sizeof(T));
                    ++kept;
                }
            }
            m_Data.resize_uninitialized(kept);
        }
        m_NeedsSort = false;
    }

    iterator find(const Hash128& hash)
    {
        iterator it = lower_bound(hash);
        HashFunctor key;
        return (it != end() && key(*it) == hash) ? it : end();
    }

    bool remove(const Hash128& hash)
    {
        iterator it = lower_bound(hash);
        HashFunctor key;
        if (it == end() || key(*it) != hash)
            return false;
        if (it != end() - 1)
            std::memcpy((void*)it, (const void*)(end() - 1), sizeof(T));
        m_Data.resize_uninitialized(m_Data.size() - 1);
        Touch();
        return true;
    }

    void push_back(const T& element)
    {
        m_Data.push_back(element);
        Touch();
    }

    void clear()
    {
        m_Data.clear();
        Touch();
    }

    void reserve(size_t n) { m_Data.reserve(n); }

    Hash128 GetCombinedHash()
    {
        sort();
        if (m_CombinedHashStale)
        {
            Hash128 combined;
            HashFunctor key;
            for (const T& element : m_Data)
                ChainHash128(key(element), combined);
            m_CombinedHash = combined;
            m_CombinedHashStale = false;
        }
        return m_CombinedHash;
    }

    // Sorted access.
    iterator begin()
    {
        sort();
        return m_Data.begin();
    }
    iterator end()
    {
        sort();
        return m_Data.end();
    }
    T& operator[](size_t i)
    {
        sort();
        return m_Data[i];
    }
    size_t size()
    {
        sort();
        return m_Data.size();
    }
    bool empty() const { return m_Data.empty(); }

    // Unsorted view, as appended.
    const dynamic_array<T>& GetData() const { return m_Data; }
    bool NeedsSort() const { return m_NeedsSort; }
    bool IsCombinedHashStale() const { return m_CombinedHashStale; }

private:
    iterator lower_bound(const Hash128& hash)
    {
        sort();
        HashFunctor key;
        return std::lower_bound(m_Data.begin(), m_Data.end(), hash,
                                [&key](const T& element, const Hash128& h) { return key(element) < h; });
    }

    void Touch()
    {
        m_NeedsSort = true;
        m_CombinedHashStale = true;
    }

    dynamic_array<T> m_Data;
    bool m_NeedsSort = false;
    Hash128 m_CombinedHash;
    bool m_CombinedHashStale = true;
};

// Two sets of possibly different element types are equal when their combined hashes are.
template<class A, class FA, class B, class FB>
bool operator==(SortedHashArray<A, FA>& a, SortedHashArray<B, FB>& b)
{
    return a.GetCombinedHash() == b.GetCombinedHash();
}

// The outcome of a comparison: elements only in the new set, and elements only in the old one.
template<class Added, class Removed = Added>
struct JobArray
{
    JobArray() : added(kMemTempAlloc), removed(kMemTempAlloc) {}

    dynamic_array<Added> added;
    dynamic_array<Removed> removed;
};

// Fills `out` with the differences and returns their number; 0 without touching `out` when the combined hashes
// agree. The two sets may hold different elements keyed by the same hashes.
template<class Old, class New, class F>
int CompareHashes(SortedHashArray<Old, F>& oldArray, SortedHashArray<New, F>& newArray, JobArray<New, Old>& out)
{
    if (oldArray.GetCombinedHash() == newArray.GetCombinedHash())
        return 0;
    F key;
    typename SortedHashArray<Old, F>::iterator o = oldArray.begin(), oEnd = oldArray.end();
    typename SortedHashArray<New, F>::iterator n = newArray.begin(), nEnd = newArray.end();
    while (o != oEnd || n != nEnd)
    {
        if (o == oEnd)
            out.added.push_back(*n++);
        else if (n == nEnd)
            out.removed.push_back(*o++);
        else if (key(*n) == key(*o))
        {
            ++n;
            ++o;
        }
        else if (key(*n) < key(*o))
            out.added.push_back(*n++);
        else
            out.removed.push_back(*o++);
    }
    return (int)(out.added.size() + out.removed.size());
}

template<class T, class F>
void ApplyJobArray(const JobArray<T, T>& changes, SortedHashArray<T, F>& array)
{
    F key;
    for (const T& element : changes.removed)
        array.remove(key(element));
    for (const T& element : changes.added)
        array.push_back(element);
}
