/*
 * Forwards the operations of script objects to the engine. Each ICall helper pairs a script
 * signature string with a static slot and a matching C function type and hands them to
 * CallInternal; the members above them only adapt arguments and wrap results. Work done on this
 * side is small: null checks before cloning, picking the first object of a search, and equality,
 * which CompareBaseObjects decides from the two wrapper fields without an engine call.
 */
#include "KorvaEngine/Object.h"

#include <cstddef>

#include "KorvaEngine/InternalCall.h"

namespace KorvaEngine
{
BrannocClass* Object::s_Class = nullptr;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The shared offset constants must name the same bytes as these members, so a field inserted
// before either one stops the build. Object adds members to a base that has its own, which is why
// the offsetof warning is silenced around the checks.
static_assert(offsetof(Object, m_InstanceID) == kScriptWrapperInstanceIDOffset, "m_InstanceID follows the header");
static_assert(offsetof(Object, m_CachedPtr) == kScriptWrapperCachedPtrOffset, "m_CachedPtr follows m_InstanceID");
#pragma GCC diagnostic pop

namespace
{
// The template argument gives the C types the call is made with and the string gives the script
// signature; change the two together. The slot belongs to this one signature.
BrannocString* ICall_get_name(Object* self)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocString* (*)(Object*)>(slot, "KorvaEngine.Object::get_name()", self);
}
void ICall_set_name(Object* self, BrannocString* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Object*, BrannocString*)>(slot, "KorvaEngine.Object::set_name(System.String)", self, value);
}
// The enum crosses as its underlying int32_t, while the signature string still names the enum
// type.
void ICall_set_hideFlags(Object* self, int32_t value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Object*, int32_t)>(slot, "KorvaEngine.Object::set_hideFlags(KorvaEngine.HideFlags)", self,
                                             value);
}
BrannocString* ICall_ToString(Object* self)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocString* (*)(Object*)>(slot, "KorvaEngine.Object::ToString()", self);
}
void ICall_Destroy(Object* obj, float t)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Object*, float)>(slot, "KorvaEngine.Object::Destroy(KorvaEngine.Object,System.Single)", obj,
                                           t);
}
// The flag crosses as one byte, which DestroyImmediate sets to exactly 0 or 1.
void ICall_DestroyImmediate(Object* obj, uint8_t allowDestroyingAssets)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Object*, uint8_t)>(
        slot, "KorvaEngine.Object::DestroyImmediate(KorvaEngine.Object,System.Boolean)", obj, allowDestroyingAssets);
}
void ICall_DontDestroyOnLoad(Object* target)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Object*)>(slot, "KorvaEngine.Object::DontDestroyOnLoad(KorvaEngine.Object)", target);
}
BrannocArray* ICall_FindObjectsOfType(BrannocObject* type)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocArray* (*)(BrannocObject*)>(slot, "KorvaEngine.Object::FindObjectsOfType(System.Type)",
                                                           type);
}
BrannocObject* ICall_Internal_CloneSingle(Object* data)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocObject* (*)(Object*)>(
        slot, "KorvaEngine.Object::Internal_CloneSingle(KorvaEngine.Object)", data);
}
BrannocObject* ICall_INTERNAL_CALL_Internal_InstantiateSingle(Object* data, const Vector3* position,
                                                              const Quaternion* rotation)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocObject* (*)(Object*, const Vector3*, const Quaternion*)>(
        slot,
        "KorvaEngine.Object::INTERNAL_CALL_Internal_InstantiateSingle(KorvaEngine.Object,KorvaEngine.Vector3&,"
        "KorvaEngine.Quaternion&)",
        data, position, rotation);
}
}

// An argument that is not an Object becomes null here, so the answer is then whether this wrapper
// has lost its native object: with m_CachedPtr 0 it equals null and even an unrelated script
// object, with a nonzero one it equals neither.
bool Object::Equals(const BrannocObject* other) const
{
    const Object* that = As<Object>(other).Get();
    return CompareBaseObjects(this, that);
}

BrannocString* Object::get_name()
{
    return ICall_get_name(this);
}

void Object::set_name(BrannocString* value)
{
    ICall_set_name(this, value);
}

// A null C string is passed on as a null script string instead of being handed to NewString.
void Object::set_name(const char* value)
{
    ICall_set_name(this, value != nullptr ? brannoc::NewString(value) : nullptr);
}

void Object::set_hideFlags(HideFlags value)
{
    ICall_set_hideFlags(this, static_cast<int32_t>(value));
}

BrannocString* Object::ToString()
{
    return ICall_ToString(this);
}

void Object::Destroy(Object* obj, float t)
{
    ICall_Destroy(obj, t);
}

void Object::DestroyImmediate(Object* obj, bool allowDestroyingAssets)
{
    ICall_DestroyImmediate(obj, allowDestroyingAssets ? 1 : 0);
}

void Object::DontDestroyOnLoad(Object* target)
{
    ICall_DontDestroyOnLoad(target);
}

BrannocArray* Object::FindObjectsOfType(BrannocObject* type)
{
    return ICall_FindObjectsOfType(type);
}

// Runs the full search and keeps element 0, so it costs as much as FindObjectsOfType. No match
// gives an empty reference, while a null array raises NullReferenceException.
Ref<Object> Object::FindObjectOfType(BrannocObject* type)
{
    BrannocArray* objects = ICall_FindObjectsOfType(type);
    if (objects == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "");
    if (objects->length == 0)
        return Ref<Object>();
    // The elements are plain object pointers; the cast is unchecked and relies on the engine
    // returning only Objects.
    BrannocObject* first = *reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(objects, kScriptReferenceSize, 0));
    return Ref<Object>(static_cast<Object*>(first));
}

Ref<Object> Object::Instantiate(Object* data, const Vector3& position, const Quaternion& rotation)
{
    CheckNullArgument(data, "The thing you want to instantiate is null.");
    return Internal_InstantiateSingle(data, position, rotation);
}

// Only the pointer is tested: a wrapper whose native object is gone passes the check and reaches
// the engine.
void Object::CheckNullArgument(const void* arg, const char* message)
{
    if (arg == nullptr)
        brannoc::RaiseNew("System", "ArgumentException", message);
}

Ref<Object> Object::Internal_CloneSingle(Object* data)
{
    return Ref<Object>(static_cast<Object*>(ICall_Internal_CloneSingle(data)));
}

// The signature takes position and rotation by reference, so the call gets the addresses of local
// copies that live until it returns.
Ref<Object> Object::Internal_InstantiateSingle(Object* data, const Vector3& position, const Quaternion& rotation)
{
    Vector3 p = position;
    Quaternion r = rotation;
    return Ref<Object>(static_cast<Object*>(ICall_INTERNAL_CALL_Internal_InstantiateSingle(data, &p, &r)));
}
}
