#pragma once

// Helpers over the script runtime: wrappers of engine objects, raising exceptions into the calling script, and
// the field and class tests of script-field serialization.
#include <cstdarg>
#include <cstring>
#include <string>

#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

class Object;

namespace Scripting
{
// Message buffer of the raise functions; longer text is cut.
constexpr size_t kRaiseMessageBufferSize = 5120;

inline void* GetCachedPtrFromScriptingWrapper(ScriptingObject* wrapper)
{
    if (wrapper == nullptr)
        return nullptr;
    void* pointer;
    std::memcpy(&pointer, reinterpret_cast<char*>(wrapper) + kScriptWrapperCachedPtrOffset, sizeof(pointer));
    return pointer;
}

inline void SetCachedPtrOnScriptingWrapper(ScriptingObject* wrapper, void* cachedPtr)
{
    if (wrapper != nullptr)
        std::memcpy(reinterpret_cast<char*>(wrapper) + kScriptWrapperCachedPtrOffset, &cachedPtr, sizeof(cachedPtr));
}

inline int GetInstanceIDFromScriptingWrapper(ScriptingObject* wrapper)
{
    if (wrapper == nullptr)
        return 0;
    int32_t id;
    std::memcpy(&id, reinterpret_cast<char*>(wrapper) + kScriptWrapperInstanceIDOffset, sizeof(id));
    return id;
}

inline void SetInstanceIDOnScriptingWrapper(ScriptingObject* wrapper, int instanceID)
{
    if (wrapper != nullptr)
    {
        int32_t id = instanceID;
        std::memcpy(reinterpret_cast<char*>(wrapper) + kScriptWrapperInstanceIDOffset, &id, sizeof(id));
    }
}

// An object of the script class of the class ID, or of its nearest ancestor that has one (class 0 only when
// asked for); the constructor does not run. Null when no class is found.
ScriptingObject* InstantiateScriptingWrapperForClassID(int classID);

// Log mode of a script exception entry.
const int kScriptingExceptionLogMode = 0x20104;

// Under the object-creation lock: the object's cached wrapper when it has one (the given wrapper stays
// unconnected), else the given wrapper, connected to the object.
ScriptingObject* ConnectScriptingWrapperToObject(ScriptingObject* wrapper, Object* object);
// The engine class a script class stands for, from the class up through its bases; -1 when none does.
int GetClassIDFromScriptingClass(ScriptingClass* klass);

// The object's cached wrapper, made and connected on first request (a script behaviour gets none here); null for
// null.
ScriptingObject* ScriptingWrapperFor(Object* object);

inline ScriptingObject* ScriptingObjectNULL(ScriptingClass*)
{
    return nullptr;
}

// Runs the default constructor and logs an exception it raises; null does nothing.
void RuntimeObjectInitLogException(ScriptingObject* object);
// Logs a script exception with its stack trace.
void LogException(ScriptingException* exception, int instanceID, const char* prefix);

// Raising into the calling script code: only bindings call these; none returns.
[[noreturn]] void RaiseDotNetExceptionImpl(const char* nameSpace, const char* name, const char* format, va_list args);
[[noreturn]] void RaiseOutOfRangeException(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void RaiseNullException(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void RaiseArgumentException(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void RaiseSecurityException(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void RaiseBrannocException(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void RaiseNullExceptionObject(ScriptingObject* object);
ScriptingObject* RaiseIfNull(ScriptingObject* object);
void* RaiseIfNull(void* pointer);

// Array elements holding references.
void SetScriptingArrayObjectElementImpl(ScriptingArray* array, size_t index, ScriptingObject* object);
ScriptingObject** GetScriptingArrayObjectElementImpl(ScriptingArray* array, size_t index);
ScriptingString** GetScriptingArrayStringElementImpl(ScriptingArray* array, size_t index);
ScriptingObject* GetScriptingArrayObjectElementNoRefImpl(ScriptingArray* array, size_t index);
ScriptingString* GetScriptingArrayStringElementNoRefImpl(ScriptingArray* array, size_t index);

// Method lookup with the search filter bits.
ScriptingMethod GetMethodWithSearchOptions(ScriptingClass* klass, const char* name, int filter);

// Serialization helpers.
bool IsFieldFlagsPublic(uint32_t flags);
bool IsSystemCollectionsGenericList(ScriptingClass* klass);
ScriptingField* BackingArrayFieldForListOfT(ScriptingClass* klass);
std::string ErrorMessageForUnsupportedEnumField(ScriptingField* field);
}
