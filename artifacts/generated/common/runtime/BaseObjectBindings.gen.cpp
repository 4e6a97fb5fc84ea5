// Internal-call bindings of KorvaEngine.Object, ScriptableObject, LayerMask and Coroutine.
#include <string>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Brannoc/Coroutine.h"
#include "Runtime/GameCode/CloneObject.h"
#include "Runtime/GameCode/GameObjectQueries.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Misc/LevelLoading.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"

// KorvaEngine.Object

ScriptingObject* Object_CUSTOM_Internal_CloneSingle(ReadOnlyScriptingObjectOfType<Object> data)
{
    // The source is taken by reference, so this function has no null branch of its own.
    // DontDestroyOnLoad below works the other way, taking a pointer and testing it.
    Object& source = data.GetReference();
    // The clone goes back as its managed wrapper, because script code cannot hold the native
    // object directly.
    return Scripting::ScriptingWrapperFor(CloneObject(source));
}

// Position and rotation arrive as addresses of structs and are dereferenced without a test, so the
// managed side must pass two valid pointers on every call.
ScriptingObject* Object_CUSTOM_INTERNAL_CALL_Internal_InstantiateSingle(ReadOnlyScriptingObjectOfType<Object> data,
                                                                         const Vector3f* position,
                                                                         const Quaternionf* rotation)
{
    Object& source = data.GetReference();
    return Scripting::ScriptingWrapperFor(InstantiateObject(source, *position, *rotation));
}

// Deferred form of destruction: the object travels as an instance ID inside a PPtr together with
// the delay t. DestroyObjectFromScriptingImmediate further down gets a raw pointer and no delay.
void Object_CUSTOM_Destroy(ReadOnlyScriptingObjectOfType<Object> obj, float t)
{
    PPtr<Object> reference;
    // Only the ID is read from the handle. No native reference or pointer is requested here, so
    // finding the object is left to the code that receives the PPtr.
    reference.SetInstanceID(obj.GetInstanceID());
    Scripting::DestroyObjectFromScripting(reference, t);
}

void Object_CUSTOM_DestroyImmediate(ReadOnlyScriptingObjectOfType<Object> obj, uint8_t allowDestroyingAssets)
{
    // The flag crosses the boundary as a byte, and any non-zero value counts as true. The pointer
    // is passed on untested, so dealing with null belongs to the callee.
    Scripting::DestroyObjectFromScriptingImmediate(obj.GetPtr(), allowDestroyingAssets != 0);
}

ScriptingArray* Object_CUSTOM_FindObjectsOfType(ScriptingObject* type)
{
    // The filter is fixed here, so scripts choose the type but cannot widen the search beyond what
    // kFindActiveSceneObjects selects.
    return Scripting::FindObjectsOfType(type, Scripting::kFindActiveSceneObjects);
}

ScriptingString* Object_Get_Custom_PropName(ReadOnlyScriptingObjectOfType<Object> self)
{
    // The name is passed without a length, unlike in ToString and LayerToName, which hand over an
    // explicit size.
    return scripting_string_new(self.GetReference().GetName());
}

void Object_Set_Custom_PropName(ReadOnlyScriptingObjectOfType<Object> self, ICallString value)
{
    // The receiver is resolved before the string is converted, so a problem with the object
    // surfaces before any work is done on the value.
    Object& object = self.GetReference();
    // This local owns the UTF-8 bytes that SetName reads. The pointer from c_str() is valid only
    // until the function returns.
    std::string name = value.AsUTF8();
    object.SetName(name.c_str());
}

void Object_CUSTOM_DontDestroyOnLoad(ReadOnlyScriptingObjectOfType<Object> target)
{
    Object* object = target.GetPtr();
    // A null target is silently ignored, since the call below needs a real object to form its
    // reference.
    if (object == nullptr)
        return;
    DontDestroyOnLoad(*object);
}

void Object_Set_Custom_PropHideFlags(ReadOnlyScriptingObjectOfType<Object> self, int32_t value)
{
    // The flag bits are forwarded as they come, with no masking or range check at this level.
    self.GetReference().SetHideFlags(value);
}

ScriptingString* Object_CUSTOM_ToString(ReadOnlyScriptingObjectOfType<Object> self)
{
    // A pointer is used instead of GetReference, so turning the object into text, including the
    // null case, is decided by KorvaObjectToString.
    KorvaStr text = KorvaObjectToString(self.GetPtr());
    // Passing the size means the managed string is built from a counted run of characters and does
    // not depend on a terminator.
    return scripting_string_new(text.c_str(), (unsigned)text.size());
}

// KorvaEngine.ScriptableObject

void ScriptableObject_CUSTOM_Internal_CreateScriptableObject(ScriptingObjectOfType<Object> self)
{
    // The managed object itself is handed over, not a native pointer, and nothing is returned
    // because the caller already holds that object.
    Scripting::CreateEngineScriptableObject(self.GetScriptingObject());
}

ScriptingObject* ScriptableObject_CUSTOM_CreateInstance(ICallString className)
{
    // Creation by name: the class name is converted to UTF-8 first, while CreateInstanceFromType
    // skips the lookup text and passes the managed type object straight on.
    return Scripting::CreateScriptableObject(className.AsUTF8());
}

ScriptingObject* ScriptableObject_CUSTOM_CreateInstanceFromType(ScriptingObject* type)
{
    return Scripting::CreateScriptableObjectWithType(type);
}

// KorvaEngine.LayerMask

ScriptingString* LayerMask_CUSTOM_LayerToName(int32_t layer)
{
    // The cast turns a negative layer into a large unsigned value, for example -1 into 4294967295,
    // so LayerToString has to cope with numbers outside the layer range. The result is held by
    // reference and must stay valid until the managed string is built.
    const KorvaStr& name = GetTagManager()->LayerToString((unsigned)layer);
    return scripting_string_new(name.c_str(), (unsigned)name.size());
}

int32_t LayerMask_CUSTOM_NameToLayer(ICallString layerName)
{
    // The temporary UTF-8 string lives until the end of this full expression, so the pointer given
    // to KorvaStr stays valid during the lookup.
    return GetTagManager()->StringToLayer(KorvaStr(layerName.AsUTF8().c_str()));
}

// KorvaEngine.Coroutine

void Coroutine_CUSTOM_ReleaseCoroutine(ScriptingObjectWithIntPtrField<Coroutine> self)
{
    // The cleanup is called through the class with the pointer as an argument, not as a member
    // call on the coroutine, so this line itself never dereferences the pointer.
    Coroutine::CleanupCoroutineGC(self.GetPtr());
}

void Register_KorvaEngine_Coroutine_ReleaseCoroutine()
{
    // The key must match the managed class and method name exactly. The cast to const void* erases
    // the signature, so the compiler cannot notice a mismatch: a change to a binding's parameters
    // or return type must be made on the script side too. The same holds for the registrations
    // that follow.
    scripting_add_internal_call("KorvaEngine.Coroutine::ReleaseCoroutine", (const void*)&Coroutine_CUSTOM_ReleaseCoroutine);
}
void Register_KorvaEngine_LayerMask_LayerToName()
{
    scripting_add_internal_call("KorvaEngine.LayerMask::LayerToName", (const void*)&LayerMask_CUSTOM_LayerToName);
}
void Register_KorvaEngine_LayerMask_NameToLayer()
{
    scripting_add_internal_call("KorvaEngine.LayerMask::NameToLayer", (const void*)&LayerMask_CUSTOM_NameToLayer);
}
void Register_KorvaEngine_Object_Internal_CloneSingle()
{
    scripting_add_internal_call("KorvaEngine.Object::Internal_CloneSingle",
                                (const void*)&Object_CUSTOM_Internal_CloneSingle);
}
void Register_KorvaEngine_Object_INTERNAL_CALL_Internal_InstantiateSingle()
{
    // The INTERNAL_CALL_ prefix is part of the managed method name, so it must stay in the key.
    scripting_add_internal_call("KorvaEngine.Object::INTERNAL_CALL_Internal_InstantiateSingle",
                                (const void*)&Object_CUSTOM_INTERNAL_CALL_Internal_InstantiateSingle);
}
void Register_KorvaEngine_Object_Destroy()
{
    scripting_add_internal_call("KorvaEngine.Object::Destroy", (const void*)&Object_CUSTOM_Destroy);
}
void Register_KorvaEngine_Object_DestroyImmediate()
{
    scripting_add_internal_call("KorvaEngine.Object::DestroyImmediate", (const void*)&Object_CUSTOM_DestroyImmediate);
}
void Register_KorvaEngine_Object_FindObjectsOfType()
{
    scripting_add_internal_call("KorvaEngine.Object::FindObjectsOfType",
                                (const void*)&Object_CUSTOM_FindObjectsOfType);
}
void Register_KorvaEngine_Object_get_name()
{
    // Properties are registered under their accessor names, get_ for reading and set_ for writing.
    scripting_add_internal_call("KorvaEngine.Object::get_name", (const void*)&Object_Get_Custom_PropName);
}
void Register_KorvaEngine_Object_set_name()
{
    scripting_add_internal_call("KorvaEngine.Object::set_name", (const void*)&Object_Set_Custom_PropName);
}
void Register_KorvaEngine_Object_DontDestroyOnLoad()
{
    scripting_add_internal_call("KorvaEngine.Object::DontDestroyOnLoad",
                                (const void*)&Object_CUSTOM_DontDestroyOnLoad);
}
void Register_KorvaEngine_Object_set_hideFlags()
{
    scripting_add_internal_call("KorvaEngine.Object::set_hideFlags", (const void*)&Object_Set_Custom_PropHideFlags);
}
void Register_KorvaEngine_Object_ToString()
{
    scripting_add_internal_call("KorvaEngine.Object::ToString", (const void*)&Object_CUSTOM_ToString);
}
void Register_KorvaEngine_ScriptableObject_Internal_CreateScriptableObject()
{
    scripting_add_internal_call("KorvaEngine.ScriptableObject::Internal_CreateScriptableObject",
                                (const void*)&ScriptableObject_CUSTOM_Internal_CreateScriptableObject);
}
void Register_KorvaEngine_ScriptableObject_CreateInstance()
{
    scripting_add_internal_call("KorvaEngine.ScriptableObject::CreateInstance",
                                (const void*)&ScriptableObject_CUSTOM_CreateInstance);
}
void Register_KorvaEngine_ScriptableObject_CreateInstanceFromType()
{
    // The key carries no parameter list, so creation by type needs a method name different from
    // creation by class name.
    scripting_add_internal_call("KorvaEngine.ScriptableObject::CreateInstanceFromType",
                                (const void*)&ScriptableObject_CUSTOM_CreateInstanceFromType);
}
