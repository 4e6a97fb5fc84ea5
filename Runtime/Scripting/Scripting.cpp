/*
 * Ties native engine objects to their script objects and lets native code raise exceptions into
 * scripts. A request for a wrapper goes from instance ID to native object, then to the wrapper
 * cached on that object; only on a miss is a new one allocated from the class ID and connected
 * under the object-creation lock. The opposite direction maps a script class to an engine class ID
 * by walking up its bases. The raise functions all end in one formatter that does not return. The
 * remaining helpers reach array slots, look up methods and examine fields for serialization.
 */
#include "Runtime/Scripting/Scripting.h"

#include <cstdio>

#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace Scripting
{
ScriptingObject* InstantiateScriptingWrapperForClassID(int classID)
{
    ScriptingManager* manager = GetScriptingManagerPtr();
    if (manager == nullptr)
        return nullptr;
    ScriptingClass* klass = manager->ClassIDToScriptingClass(classID);
    // Each pass moves one base class up until a script class turns up. The RTTI test comes before
    // the superclass is asked for, so an ID with no registered class ends the walk and gives null.
    while (klass == nullptr && classID != 0 && Object::ClassIDToRTTI(classID) != nullptr)
    {
        classID = Object::GetSuperClassID(classID);
        // Stopping before the lookup keeps class 0 from serving as a fallback. Its script class is
        // used only when the caller passed 0, through the first lookup above.
        if (classID == 0)
            break;
        klass = manager->ClassIDToScriptingClass(classID);
    }
    return klass != nullptr ? scripting_object_new(klass) : nullptr;
}

ScriptingObject* ScriptingWrapperFor(Object* object)
{
    if (object == nullptr)
        return nullptr;
    // Comes before the behaviour test, so a behaviour whose instance is already cached still gets
    // it back.
    if (ScriptingObject* cached = object->GetCachedScriptingObject())
        return cached;
    // A script behaviour's wrapper is its script instance, made elsewhere.
    if (object->GetClassID() == ClassID(DizeVevozidez))
        return nullptr;
    ScriptingObject* wrapper = InstantiateScriptingWrapperForClassID(object->GetClassID());
    if (wrapper == nullptr)
        return nullptr;
    // The result of the connect call is returned, not the local wrapper: if another thread
    // connected one since the cache was read above, that one wins and the new one is dropped.
    return ConnectScriptingWrapperToObject(wrapper, object);
}

ScriptingObject* GetScriptingWrapperForInstanceID(int instanceID)
{
    if (instanceID == 0)
        return nullptr;
    // Objects already in memory are found here; only a miss goes to the persistent manager. If
    // that gives null too, ScriptingWrapperFor turns it into a null wrapper.
    Object* object = Object::IDToPointer(instanceID);
    if (object == nullptr)
        object = ReadObjectFromPersistentManager(instanceID);
    return ScriptingWrapperFor(object);
}

ScriptingClass* ClassIDToScriptingType(int classID)
{
    ScriptingManager* manager = GetScriptingManagerPtr();
    return manager != nullptr ? manager->ClassIDToScriptingClass(classID) : nullptr;
}

ScriptingObject* ConnectScriptingWrapperToObject(ScriptingObject* wrapper, Object* object)
{
    // The cache is read again inside the lock, because the callers' own look at it happens
    // outside. Testing and setting under one lock keeps an object from being connected to two
    // wrappers. The object must not be null; a null wrapper just yields whatever is cached.
    LockObjectCreation();
    ScriptingObject* cached = object->GetCachedScriptingObject();
    if (cached == nullptr && wrapper != nullptr)
    {
        // The wrapper gets its native pointer and instance ID before the object's cache refers to
        // it.
        SetCachedPtrOnScriptingWrapper(wrapper, object);
        SetInstanceIDOnScriptingWrapper(wrapper, object->GetInstanceID());
        object->SetCachedScriptingObject(wrapper);
        cached = wrapper;
    }
    UnlockObjectCreation();
    return cached;
}

// Matches by name: a script class Foo derived from DizeVevozidez, with no engine class called Foo,
// fails at the first step and matches at its base, giving the ID of DizeVevozidez. A class outside
// the engine-object hierarchy gives -1 at once.
int GetClassIDFromScriptingClass(ScriptingClass* klass)
{
    const CommonScriptingClasses& common = GetCommonScriptingClasses();
    if (klass == nullptr || common.korvaEngineObject == nullptr ||
        !scripting_class_is_subclass_of(klass, common.korvaEngineObject))
        return -1;
    const int behaviourClassID = ClassID(DizeVevozidez);
    for (ScriptingClass* current = klass; current != nullptr; current = scripting_class_get_parent(current))
    {
        const char* name = scripting_class_get_name(current);
        const char* nameSpace = scripting_class_get_namespace(current);
        if (name == nullptr)
            continue;
        // Scriptable objects share the engine class of script behaviours, so the name is swapped
        // before the lookup. This is the one name whose namespace is compared.
        if (std::strcmp(name, "ScriptableObject") == 0 && nameSpace != nullptr &&
            std::strcmp(nameSpace, "KorvaEngine") == 0)
            name = "DizeVevozidez";
        int classID = Object::StringToClassID(name);
        if (classID < 0 || Object::ClassIDToRTTI(classID) == nullptr)
            continue;
        // Tested on klass, the class asked about, and not on current, so the answer is the same at
        // every step of the walk.
        bool scriptSide = (common.dizeVevozidez != nullptr && scripting_class_is_subclass_of(klass, common.dizeVevozidez)) ||
                          (common.scriptableObject != nullptr &&
                           scripting_class_is_subclass_of(klass, common.scriptableObject));
        // Both sides must agree on being script-made. A behaviour script that happens to share its
        // name with an unrelated engine class has scriptSide true but a class ID not derived from
        // the behaviour class, so the match is passed over and the walk goes on to its base.
        if (scriptSide == Object::IsDerivedFromClassID(classID, behaviourClassID))
            return classID;
    }
    return -1;
}

void RuntimeObjectInitLogException(ScriptingObject* object)
{
    if (object == nullptr)
        return;
    ScriptingException* exception = nullptr;
    scripting_object_invoke_default_constructor(object, &exception);
    if (exception != nullptr)
        LogException(exception, 0, "");
}

namespace
{
// Text that does not fit is cut to 5119 characters plus the terminator. Arguments must match the
// format, since they are read as vsnprintf reads them.
[[noreturn]] void RaiseFormatted(ScriptingImage* image, const char* nameSpace, const char* name, const char* format,
                                 va_list args)
{
    char message[kRaiseMessageBufferSize];
    // Gives a null format an empty message instead of uninitialized bytes.
    message[0] = '\0';
    if (format != nullptr)
        std::vsnprintf(message, sizeof(message), format, args);
    brannoc_raise_exception(brannoc_exception_from_name_msg(reinterpret_cast<BrannocImage*>(image), nameSpace, name,
                                                            message));
}
}

// The exception class is looked up in the core library image, so only exception types defined
// there can be raised this way.
void RaiseDotNetExceptionImpl(const char* nameSpace, const char* name, const char* format, va_list args)
{
    RaiseFormatted(scripting_get_corlib(), nameSpace, name, format, args);
}

// Expands to several statements that use the enclosing function's format parameter, so it fits
// only variadic functions whose last named parameter is called format.
#define KORVA_RAISE_WITH(NAMESPACE, NAME) \
    va_list args; \
    va_start(args, format); \
    RaiseDotNetExceptionImpl(NAMESPACE, NAME, format, args);

void RaiseOutOfRangeException(const char* format, ...) { KORVA_RAISE_WITH("System", "IndexOutOfRangeException") }
void RaiseNullException(const char* format, ...) { KORVA_RAISE_WITH("System", "NullReferenceException") }
void RaiseArgumentException(const char* format, ...) { KORVA_RAISE_WITH("System", "ArgumentException") }
void RaiseSecurityException(const char* format, ...) { KORVA_RAISE_WITH("System.Security", "SecurityException") }
#undef KORVA_RAISE_WITH

// KorvaException is looked up in the image at assembly index 0 and not in the core library, so
// this calls RaiseFormatted directly.
void RaiseBrannocException(const char* format, ...)
{
    BrannocManager* manager = GetBrannocManagerPtr();
    ScriptingImage* engineImage = manager != nullptr ? manager->GetImageFromAssemblyIndex(0) : nullptr;
    va_list args;
    va_start(args, format);
    RaiseFormatted(engineImage, "KorvaEngine", "KorvaException", format, args);
}

void RaiseNullExceptionObject(ScriptingObject*)
{
    RaiseNullException("%s", "");
}

// Hands its argument back unchanged, so a check can be wrapped around an expression where the
// value is used.
ScriptingObject* RaiseIfNull(ScriptingObject* object)
{
    if (object == nullptr)
        RaiseNullException("(null)");
    return object;
}

void* RaiseIfNull(void* pointer)
{
    if (pointer == nullptr)
        RaiseNullException("(null)");
    return pointer;
}

void SetScriptingArrayObjectElementImpl(ScriptingArray* array, size_t index, ScriptingObject* object)
{
    // The bytes copied are those of the reference itself, so the address of a local pointer is
    // passed, not the object.
    BrannocObject* reference = object;
    std::memcpy(ScriptArrayElementAddress(array, kScriptReferenceSize, index), &reference, kScriptReferenceSize);
}

// Gives the address of the slot inside the array, so writing through it changes the element. The
// NoRef variants below read the slot and return its current content.
ScriptingObject** GetScriptingArrayObjectElementImpl(ScriptingArray* array, size_t index)
{
    return reinterpret_cast<ScriptingObject**>(ScriptArrayElementAddress(array, kScriptReferenceSize, index));
}

ScriptingString** GetScriptingArrayStringElementImpl(ScriptingArray* array, size_t index)
{
    return reinterpret_cast<ScriptingString**>(ScriptArrayElementAddress(array, kScriptReferenceSize, index));
}

ScriptingObject* GetScriptingArrayObjectElementNoRefImpl(ScriptingArray* array, size_t index)
{
    return *GetScriptingArrayObjectElementImpl(array, index);
}

ScriptingString* GetScriptingArrayStringElementNoRefImpl(ScriptingArray* array, size_t index)
{
    return *GetScriptingArrayStringElementImpl(array, index);
}

// The -1 accepts any parameter count, so overloads of one name are not told apart here.
ScriptingMethod GetMethodWithSearchOptions(ScriptingClass* klass, const char* name, int filter)
{
    return scripting_class_get_method_from_name_filter(klass, name, -1, filter);
}

ScriptingMethod GetMethod(const char* assembly, const char* nameSpace, const char* className, const char* methodName)
{
    ScriptingClass* klass = scripting_class_from_fullname(assembly, nameSpace, className);
    if (klass == nullptr)
        return ScriptingMethod();
    return GetMethodWithSearchOptions(klass, methodName, kMethodSearchAny);
}

bool IsFieldFlagsPublic(uint32_t flags)
{
    // The low four bits are compared as one number, not as separate flags: 0x16 leaves 6 and
    // passes, while 0x07 leaves 7 and fails although it contains both bits of 6.
    return (flags & 0x0F) == 6;
}

// The `1 suffix is how .NET names a generic type with one type parameter. Comparing the image as
// well rejects a class of the same name from another assembly.
bool IsSystemCollectionsGenericList(ScriptingClass* klass)
{
    const char* name = scripting_class_get_name(klass);
    return name != nullptr && std::strcmp(name, "List`1") == 0 &&
           scripting_class_get_image(klass) == scripting_get_corlib();
}

ScriptingField* BackingArrayFieldForListOfT(ScriptingClass* klass)
{
    if (!IsSystemCollectionsGenericList(klass))
        return nullptr;
    std::vector<ScriptingField*> fields;
    scripting_class_get_fields(klass, fields);
    // Picks the field by position, not by name, so it depends on the order in which the core
    // library's list class reports its fields. A class with fewer than two gives null.
    return fields.size() > 1 ? fields[1] : nullptr;
}

std::string ErrorMessageForUnsupportedEnumField(ScriptingField* field)
{
    char* typeName = scripting_type_get_name(scripting_field_get_type(field));
    const char* fieldName = scripting_field_get_name(field);
    const char* className = scripting_class_get_name(scripting_field_get_parent(field));
    char message[1024];
    std::snprintf(message, sizeof(message), "Unsupported enum type '%s' used for field '%s' in class '%s'",
                  typeName != nullptr ? typeName : "", fieldName != nullptr ? fieldName : "",
                  className != nullptr ? className : "");
    // The type name is a buffer this function has to release, and only after the message has been
    // formatted from it. The field and class names are not freed here.
    brannoc_free(typeName);
    return message;
}
}
