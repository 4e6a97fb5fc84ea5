#pragma once

// Stand-in until the scripting backend is built: a handle is an index into a table of the objects it keeps;
// freeing it empties the slot. Script objects and arrays are plain records kept for the life of the process.
// Main thread only.
#include <new>
#include <vector>

#include "Runtime/Scripting/Backend/ScriptingTypes.h"

namespace ScriptingBackendStandIn
{
inline std::vector<ScriptingObject*>& HandleTargets()
{
    static std::vector<ScriptingObject*>* targets = new std::vector<ScriptingObject*>();
    return *targets;
}

// The script heap: every record made stays here for the life of the process.
template<class T>
T* KeepOnHeap(T* record)
{
    static std::vector<void*>* heap = new std::vector<void*>();
    heap->push_back(record);
    return record;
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

// A zeroed array of count elements of elementSize bytes; null for a negative element size.
inline ScriptingArray* scripting_array_new(ScriptingClass* elementClass, int elementSize, size_t count)
{
    if (elementSize < 0)
        return nullptr;
    ScriptingArray* array = ScriptingBackendStandIn::KeepOnHeap(new ScriptingArray());
    array->elementClass = elementClass;
    array->elementSize = elementSize;
    array->length = count;
    array->elements = ScriptingBackendStandIn::KeepOnHeap(new uint8_t[count * (size_t)elementSize + 1]());
    return array;
}

// Null outside the array or for another element size.
inline void* scripting_array_element_ptr(ScriptingArray* array, size_t index, int elementSize)
{
    if (array == nullptr || index >= array->length || elementSize != array->elementSize)
        return nullptr;
    return array->elements + index * (size_t)elementSize;
}

inline size_t GetScriptingArraySize(ScriptingArray* array)
{
    return array != nullptr ? array->length : 0;
}

namespace ScriptingBackendStandIn
{
// The fields of a script object follow its wrapper record.
const size_t kObjectFieldsOffset = (sizeof(ScriptingObject) + 15) & ~(size_t)15;
}

// A script object of the class with zeroed fields; null without a class.
inline ScriptingObject* scripting_object_new(ScriptingClass* klass)
{
    if (klass == nullptr)
        return nullptr;
    uint8_t* block = ScriptingBackendStandIn::KeepOnHeap(
        new uint8_t[ScriptingBackendStandIn::kObjectFieldsOffset + klass->instanceSize]());
    return new (block) ScriptingObject();
}

// The fields of a script object as the engine-side layout T.
template<class T>
T& ExtractScriptingObjectData(ScriptingObject* object)
{
    return *reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(object) + ScriptingBackendStandIn::kObjectFieldsOffset);
}

// A class derives from itself.
inline bool scripting_class_is_subclass_of(const ScriptingClass* klass, const ScriptingClass* parent)
{
    if (parent == nullptr)
        return false;
    for (const ScriptingClass* c = klass; c != nullptr; c = c->parent)
        if (c == parent)
            return true;
    return false;
}

inline const char* scripting_class_get_name(const ScriptingClass* klass)
{
    return klass != nullptr && klass->name != nullptr ? klass->name : "";
}

inline const char* scripting_class_get_namespace(const ScriptingClass* klass)
{
    return klass != nullptr && klass->nameSpace != nullptr ? klass->nameSpace : "";
}

// The class a type object stands for, or null.
inline ScriptingClass* scripting_class_from_systemtypeinstance(ScriptingObject* typeObject)
{
    return typeObject != nullptr ? typeObject->representedClass : nullptr;
}
