#pragma once

// The parameter kinds of internal-call bindings and the helpers every binding shares: reading engine objects out
// of script wrappers (raising into the calling script for a null or dead one), reading the native record of an
// m_Ptr object, and building script arrays of engine objects.
#include <cstdint>
#include <cstring>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Utilities/dynamic_array.h"

// `this` or an engine-object argument of class T: the wrapper reference as the script passed it.
template<class T>
struct ReadOnlyScriptingObjectOfType
{
    ScriptingObject* object;

    // The engine object; a null wrapper or one without an engine object raises NullReferenceException with an
    // empty message and does not return.
    T& GetReference() const
    {
        void* cached = Scripting::GetCachedPtrFromScriptingWrapper(object);
        if (cached == nullptr)
            Scripting::RaiseNullExceptionObject(object);
        return *static_cast<T*>(static_cast<Object*>(cached));
    }
    T* GetPtr() const { return static_cast<T*>(static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(object))); }
    bool IsNull() const { return object == nullptr; }
    int GetInstanceID() const { return Scripting::GetInstanceIDFromScriptingWrapper(object); }
    ScriptingObject* GetScriptingObject() const { return object; }
    operator T&() const { return GetReference(); }
    T* operator->() const { return &GetReference(); }
};

// The same, for bindings that connect the wrapper to a new engine object or may update it.
template<class T>
struct ScriptingObjectOfType : ReadOnlyScriptingObjectOfType<T>
{
    ScriptingObject* GetScriptingObject() const { return this->object; }
};

// A script object that owns a native record of type T in m_Ptr.
template<class T>
struct ScriptingObjectWithIntPtrField
{
    ScriptingObject* object;

    // The record, or null for a null script object (tolerant bindings).
    T* GetPtr() const
    {
        if (object == nullptr)
            return nullptr;
        void* pointer;
        std::memcpy(&pointer, reinterpret_cast<char*>(object) + kScriptIntPtrFieldOffset, sizeof(pointer));
        return static_cast<T*>(pointer);
    }
    // Strict: a null script object or a zero m_Ptr raises NullReferenceException "GetRef".
    T& GetReference() const
    {
        T* pointer = GetPtr();
        if (pointer == nullptr)
            Scripting::RaiseNullException("GetRef");
        return *pointer;
    }
    void SetPtr(T* pointer) const
    {
        if (object != nullptr)
            std::memcpy(reinterpret_cast<char*>(object) + kScriptIntPtrFieldOffset, &pointer, sizeof(pointer));
    }
    bool IsNull() const { return object == nullptr; }
};

// The script class of the engine class, for array results (e.g. ClassID(GameObject)).
namespace Scripting
{
// A script array of the script class of classID holding the wrappers of the objects, exactly count long (empty,
// never null, when there are none, as long as the class exists).
template<class TObject>
ScriptingArray* CreateScriptingArrayFromEngineObjects(TObject* const* objects, size_t count, int classID)
{
    ScriptingArray* array = scripting_array_new(ClassIDToScriptingType(classID), (int)kScriptReferenceSize, count);
    if (array == nullptr)
        return nullptr;
    for (size_t i = 0; i < count; ++i)
        SetScriptingArrayObjectElementImpl(array, i, ScriptingWrapperFor(objects[i]));
    return array;
}

template<class TObject>
ScriptingArray* CreateScriptingArrayFromEngineObjects(const dynamic_array<TObject*>& objects, int classID)
{
    return CreateScriptingArrayFromEngineObjects(objects.data(), objects.size(), classID);
}

// The wrapper of an engine object: its cached one when it has it, else made through ScriptingWrapperFor.
inline ScriptingObject* CachedWrapperOrNew(Object* object)
{
    if (object == nullptr)
        return nullptr;
    if (ScriptingObject* cached = object->GetCachedScriptingObject())
        return cached;
    return ScriptingWrapperFor(object);
}
}
