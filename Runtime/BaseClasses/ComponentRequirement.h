#pragma once

#include <functional>
#include <set>

#include "Runtime/Allocator/STLAllocator.h"

// Sets of class IDs kept for the whole run.
const int kComponentRequirementLabelNumber = 44; // kMemResource
typedef std::set<int, std::less<int>, stl_allocator<int, kComponentRequirementLabelNumber> > ComponentRequirementSet;

// Each fills the tables on its first call. The set is empty for a class without rows.
const ComponentRequirementSet& FindRequiredComponentsForComponent(int classID);
const ComponentRequirementSet& FindConflictingComponents(int classID);
bool DoesComponentAllowMultipleInclusion(int classID);
// Adds `required` to the required set of the class and of every class derived from it. The first query fills the
// tables from scratch: a row added before it is lost.
void AddRequiredClassIMPL(int classID, int required);

class ComponentRequirements
{
public:
    // Registered as a runtime initialise and clean-up pair.
    static void StaticInitialize();
    static void StaticDestroy();
};
