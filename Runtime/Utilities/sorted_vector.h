/*
 * Implements a set-like container, and the base for a map-like one, on a sorted std::vector. The
 * base takes a functor that extracts the key from an element, so one set of searches serves plain
 * values and pairs. Lookups, single inserts and erasures all go through lower_bound and rely on
 * the order being intact. Bulk filling may append out of order, but then sort_clear_duplicates
 * must run before the next lookup.
 */
#pragma once

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "Runtime/Allocator/STLAllocator.h"

namespace sorted_vector_detail
{
// For sets: the element is its own key. It returns a reference, so comparisons copy nothing.
struct Identity
{
    template<class T> const T& operator()(const T& value) const { return value; }
};
struct FirstOfPair
{
    template<class P> const typename P::first_type& operator()(const P& value) const { return value.first; }
};
}

// Elements kept in ascending order of their keys in a vector and found by bisection. No two elements are
// equivalent, except transiently after push_unsorted until sort_clear_duplicates.
template<class Value, class Key, class KeyOfValue, class Compare, class Allocator>
class sorted_vector_base
{
public:
    typedef Value value_type;
    typedef Key key_type;
    typedef std::vector<Value, Allocator> container_type;
    typedef typename container_type::iterator iterator;
    typedef typename container_type::const_iterator const_iterator;
    typedef typename container_type::size_type size_type;

    explicit sorted_vector_base(const Compare& compare = Compare(), const Allocator& allocator = Allocator())
        : c(allocator), m_Compare(compare) {}

    // Mutable access lets a caller change an element in place; changing its key this way would
    // break the order that bisection needs.
    iterator begin() { return c.begin(); }
    iterator end() { return c.end(); }
    const_iterator begin() const { return c.begin(); }
    const_iterator end() const { return c.end(); }
    size_type size() const { return c.size(); }
    bool empty() const { return c.empty(); }
    void clear() { c.clear(); }
    // Only sets capacity aside; useful before many insertions, since growth moves the elements and
    // invalidates iterators.
    void reserve(size_type n) { c.reserve(n); }
    Value& operator[](size_type i) { return c[i]; }
    const Value& operator[](size_type i) const { return c[i]; }
    const Compare& key_comp() const { return m_Compare; }

    // First element whose key is not less than key.
    iterator lower_bound(const Key& key)
    {
        return std::lower_bound(c.begin(), c.end(), key, KeyLess(m_Compare));
    }
    const_iterator lower_bound(const Key& key) const
    {
        return std::lower_bound(c.begin(), c.end(), key, KeyLess(m_Compare));
    }

    iterator find(const Key& key)
    {
        iterator it = lower_bound(key);
        // The element found is not less than the key, so if the key is not less than it either,
        // the two are equivalent. With keys 2, 5, 9, find(5) stops at 5 and succeeds, while
        // find(6) stops at 9 and returns the end because 6 < 9.
        return (it != c.end() && !m_Compare(key, KeyOfValue()(*it))) ? it : c.end();
    }
    const_iterator find(const Key& key) const
    {
        const_iterator it = lower_bound(key);
        return (it != c.end() && !m_Compare(key, KeyOfValue()(*it))) ? it : c.end();
    }

    // An equivalent element already present is kept: its position and false are returned.
    std::pair<iterator, bool> insert_one(const Value& value)
    {
        const Key& key = KeyOfValue()(value);
        iterator it = lower_bound(key);
        if (it != c.end() && !m_Compare(key, KeyOfValue()(*it)))
            return std::make_pair(it, false);
        // Inserting at the lower bound keeps the order without sorting. Later elements shift up by
        // one, so iterators at or past this position become invalid.
        return std::make_pair(c.insert(it, value), true);
    }

    size_type count_one(const Key& key) const { return find(key) != c.end() ? 1 : 0; }

    size_type erase_one(const Key& key)
    {
        iterator it = find(key);
        if (it == c.end())
            return 0;
        c.erase(it);
        return 1;
    }

    // Removing elements cannot disturb the order of those that remain, so no sorting follows.
    iterator erase(iterator position) { return c.erase(position); }
    iterator erase(iterator first, iterator last) { return c.erase(first, last); }

    // Sorts stably by key, then drops every element equivalent to its predecessor: of equal keys the first
    // pushed survives.
    void sort_clear_duplicates()
    {
        // Stability is what makes the first pushed element win: pairs (3,a), (1,b), (3,c) sort to
        // (1,b), (3,a), (3,c), and the next step drops (3,c).
        std::stable_sort(c.begin(), c.end(), ValueLess(m_Compare));
        iterator last = std::unique(c.begin(), c.end(), [this](const Value& a, const Value& b) {
            // After sorting, the earlier element is never greater than the later one, so "not
            // less" can only mean equivalent.
            return !m_Compare(KeyOfValue()(a), KeyOfValue()(b));
        });
        c.erase(last, c.end());
    }

    // Public and unguarded: code that writes to it directly must keep the keys ascending and
    // unique.
    container_type c;

protected:
    struct KeyLess
    {
        explicit KeyLess(const Compare& compare) : m_Compare(compare) {}
        bool operator()(const Value& value, const Key& key) const { return m_Compare(KeyOfValue()(value), key); }
        // Refers to the container's own comparator, so the functor must not outlive the call it is
        // made for.
        const Compare& m_Compare;
    };
    struct ValueLess
    {
        explicit ValueLess(const Compare& compare) : m_Compare(compare) {}
        bool operator()(const Value& a, const Value& b) const
        {
            return m_Compare(KeyOfValue()(a), KeyOfValue()(b));
        }
        const Compare& m_Compare;
    };

    Compare m_Compare;
};

template<class T, class Compare = std::less<T>, class Allocator = stl_allocator<T> >
class sorted_vector : public sorted_vector_base<T, T, sorted_vector_detail::Identity, Compare, Allocator>
{
    typedef sorted_vector_base<T, T, sorted_vector_detail::Identity, Compare, Allocator> Base;

public:
    explicit sorted_vector(const Compare& compare = Compare(), const Allocator& allocator = Allocator())
        : Base(compare, allocator) {}

    // Appends without keeping the order; sort_clear_duplicates restores it.
    void push_unsorted(const T& value) { this->c.push_back(value); }
};
