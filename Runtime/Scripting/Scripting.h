#pragma once

// Stand-in until the scripting backend is built: the wrapper fields are stored in the wrapper record.
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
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

// The object's wrapper, made and cached on the object the first time; null for null.
inline ScriptingObject* ScriptingWrapperFor(Object* object)
{
    if (object == nullptr)
        return nullptr;
    if (ScriptingObject* cached = object->GetCachedScriptingObject())
        return cached;
    ScriptingObject* wrapper = ScriptingBackendStandIn::KeepOnHeap(new ScriptingObject());
    SetCachedPtrOnScriptingWrapper(wrapper, object);
    SetInstanceIDOnScriptingWrapper(wrapper, object->GetInstanceID());
    object->SetCachedScriptingObject(wrapper);
    return wrapper;
}
}
