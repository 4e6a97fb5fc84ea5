#pragma once

// Stand-in until the scripting backend is built: the wrapper fields are stored in the wrapper record.
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

namespace Scripting
{
inline void SetCachedPtrOnScriptingWrapper(ScriptingObject* wrapper, void* cachedPtr)
{
    if (wrapper != nullptr)
        wrapper->cachedPtr = cachedPtr;
}

inline void* GetCachedPtrFromScriptingWrapper(ScriptingObject* wrapper)
{
    return wrapper != nullptr ? wrapper->cachedPtr : nullptr;
}

inline void SetInstanceIDOnScriptingWrapper(ScriptingObject* wrapper, int instanceID)
{
    if (wrapper != nullptr)
        wrapper->instanceID = instanceID;
}

inline int GetInstanceIDFromScriptingWrapper(ScriptingObject* wrapper)
{
    return wrapper != nullptr ? wrapper->instanceID : 0;
}
}
