#pragma once

// Stand-in until unloading of unused assets is built: marking only records the instance IDs it is shown, in
// order.
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"

struct GarbageCollectorThreadState
{
    std::vector<int> markedInstanceIDs;
};

inline void MarkInstanceIDAsRoot(int instanceID, GarbageCollectorThreadState& state)
{
    state.markedInstanceIDs.push_back(instanceID);
}

inline void MarkObjectAsRoot(Object* object, GarbageCollectorThreadState& state)
{
    MarkInstanceIDAsRoot(object != nullptr ? object->GetInstanceID() : 0, state);
}
