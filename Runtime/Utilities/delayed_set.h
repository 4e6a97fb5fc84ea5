#pragma once

// An ordered set whose additions and removals are queued and applied together later, so that it can be walked while
// its members ask to join or leave.
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "Runtime/Allocator/memory_pool.h"

template<class T, class Compare = std::less<T> >
class delayed_set : public std::set<T, Compare, memory_pool<T> >
{
public:
    void add_delayed(const T& value) { m_Pending.emplace_back(true, value); }
    void remove_delayed(const T& value) { m_Pending.emplace_back(false, value); }

    // Replays the queued changes in the order they were asked for.
    void apply_delayed()
    {
        for (const std::pair<bool, T>& change : m_Pending)
        {
            if (change.first)
                this->insert(change.second);
            else
                this->erase(change.second);
        }
        m_Pending.clear();
    }
    size_t pending_count() const { return m_Pending.size(); }

private:
    std::vector<std::pair<bool, T> > m_Pending;
};
