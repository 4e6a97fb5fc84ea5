#pragma once

// Stand-in until the component requirements are built: no class conflicts with another.
#include <set>

inline const std::set<int>& FindConflictingComponents(int)
{
    static const std::set<int>* empty = new std::set<int>();
    return *empty;
}
