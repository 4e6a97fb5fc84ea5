#pragma once

// Stand-in until the scripting backend is built: a handle is an index into a table of the objects it keeps;
// freeing it empties the slot. Main thread only.
#include <vector>

#include "Runtime/Scripting/Backend/ScriptingTypes.h"

namespace ScriptingBackendStandIn
{
inline std::vector<ScriptingObject*>& HandleTargets()
{
    static std::vector<ScriptingObject*>* targets = new std::vector<ScriptingObject*>();
    return *targets;
}
}

// Handles start at 1: 0 means none.
inline int scripting_gchandle_new(ScriptingObject* object)
{
    std::vector<ScriptingObject*>& targets = ScriptingBackendStandIn::HandleTargets();
    targets.push_back(object);
    return (int)targets.size();
}

inline void scripting_gchandle_free(int handle)
{
    std::vector<ScriptingObject*>& targets = ScriptingBackendStandIn::HandleTargets();
    if (handle > 0 && (size_t)handle <= targets.size())
        targets[handle - 1] = nullptr;
}

inline ScriptingObject* scripting_gchandle_get_target(int handle)
{
    std::vector<ScriptingObject*>& targets = ScriptingBackendStandIn::HandleTargets();
    if (handle > 0 && (size_t)handle <= targets.size())
        return targets[handle - 1];
    return nullptr;
}
