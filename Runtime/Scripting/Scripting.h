#pragma once

// Helpers over the script runtime: wrappers of engine objects, raising exceptions into the calling script, and
// the field and class tests of script-field serialization.
#include <cstdarg>
#include <cstring>
#include <string>

#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"
#include "Runtime/Utilities/KorvaStr.h"

class Object;
class TrackedReferenceBase;
template<class T> class PPtr;
namespace Korva
{
class GameObject;
}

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
// Null for 0; otherwise the wrapper of the object a reference with that ID resolves to (loaded when needed).
ScriptingObject* GetScriptingWrapperForInstanceID(int instanceID);
// The script class of the class ID from the script manager's table.
ScriptingClass* ClassIDToScriptingType(int classID);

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

// Method lookup with the search filter bits (MethodSearchFilter); the null handle for a null class.
ScriptingMethod GetMethodWithSearchOptions(ScriptingClass* klass, const char* name, int filter);
// The class by assembly, namespace and name, then its method by name (any parameters, bases searched); the null
// handle when either is missing.
ScriptingMethod GetMethod(const char* assembly, const char* nameSpace, const char* className, const char* methodName);

// A named message to the script components of an active game object, with no argument or one. True when any
// component had the method; a receiver that destroys the game object ends the message. The options of the second
// forms are not used.
bool SendScriptingMessage(Korva::GameObject& gameObject, const char* name, ScriptingObject* argument);
bool SendScriptingMessage(Korva::GameObject& gameObject, const KorvaStr& name, ScriptingObject* argument, int options);
// The same to the game object, then depth first to the children that still exist when their turn comes.
bool BroadcastScriptingMessage(Korva::GameObject& gameObject, const char* name, ScriptingObject* argument);
bool BroadcastScriptingMessage(Korva::GameObject& gameObject, const KorvaStr& name, ScriptingObject* argument,
                               int options);

// Disables every behaviour among the game object's components.
void DisableBehaviours(Korva::GameObject& gameObject);
// A script's Destroy: refused outside play; with no delay the object's behaviours (for a game object its own and
// its direct children's) are disabled at once; the object is destroyed after the delay. A NaN delay counts as 0.
void DestroyObjectFromScripting(const PPtr<Object>& object, float delaySeconds);
void DestroyObjectFromScriptingImmediate(Object* object, bool allowDestroyingAssets);
void UnloadAssetFromScripting(Object* object);

// Scriptable objects: by script name, by System.Type, and for a script object made with the language's own new.
ScriptingObject* CreateScriptableObject(const std::string& className);
ScriptingObject* CreateScriptableObjectWithType(ScriptingObject* systemType);
void CreateEngineScriptableObject(ScriptingObject* scriptObject);

enum FindMode
{
    // No activity test; hidden objects (hide flag 4) left out.
    kFindAssets = 0,
    // The script API's: only active scene objects and scriptable objects; hidden and persistent ones left out.
    kFindActiveSceneObjects = 1,
    // Everything, hidden objects included.
    kFindAnything = 2
};
// The wrappers of every object of the type in ascending instance-ID order; null for a type that is no engine-object
// type.
ScriptingArray* FindObjectsOfType(ScriptingObject* systemType, FindMode mode);
ScriptingArray* FindObjectsOfType(ScriptingClass* klass, FindMode mode);
ScriptingArray* CreateScriptingArrayFromScriptingObjects(ScriptingObject* const* objects, size_t count,
                                                         ScriptingClass* elementClass);
// The live script object of the tracked native object, else a new one of the class pointing back at it.
ScriptingObject* TrackedReferenceBaseToScriptingObjectImpl(TrackedReferenceBase* tracked, ScriptingClass* klass);

// Serialization helpers.
bool IsFieldFlagsPublic(uint32_t flags);
bool IsSystemCollectionsGenericList(ScriptingClass* klass);
ScriptingField* BackingArrayFieldForListOfT(ScriptingClass* klass);
std::string ErrorMessageForUnsupportedEnumField(ScriptingField* field);
}
