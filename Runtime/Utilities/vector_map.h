#pragma once

#include "Runtime/Utilities/sorted_vector.h"

// A map kept as a vector of (key, value) pairs sorted by key.
template<class Key, class T, class Compare = std::less<Key>, class Allocator = stl_allocator<std::pair<Key, T> > >
class vector_map
    : public sorted_vector_base<std::pair<Key, T>, Key, sorted_vector_detail::FirstOfPair, Compare, Allocator>
{
    typedef sorted_vector_base<std::pair<Key, T>, Key, sorted_vector_detail::FirstOfPair, Compare, Allocator> Base;

public:
    typedef Key key_type;
    typedef T mapped_type;

    explicit vector_map(const Compare& compare = Compare(), const Allocator& allocator = Allocator())
        : Base(compare, allocator) {}

    // The value of key, inserting (key, T()) at its sorted position when absent.
    T& find_or_insert(const Key& key)
    {
        typename Base::iterator it = this->lower_bound(key);
        if (it == this->c.end() || this->m_Compare(key, it->first))
            it = this->c.insert(it, std::pair<Key, T>(key, T()));
        return it->second;
    }

    // Appends without keeping the order; sort_clear_duplicates restores it.
    void push_unsorted(const Key& key, const T& value) { this->c.push_back(std::pair<Key, T>(key, value)); }
};
