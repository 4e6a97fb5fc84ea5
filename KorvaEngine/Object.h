/*
 * Lays out the two fields shared by engine-object wrappers and defines what equality means for
 * them. The instance ID gives identity and the hash code, the cached pointer tells whether a
 * native object is still behind the wrapper, and CompareBaseObjects uses the pointer only when one
 * side is null. The templates add typed results over the untyped search and clone calls.
 */
#pragma once

// KorvaEngine.Object: the script base class of every engine-object wrapper, and HideFlags.
#include <cstdint>
#include <string>
#include <type_traits>

#include "KorvaEngine/MathTypes.h"
#include "KorvaEngine/Ref.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
enum class HideFlags : int32_t
{
    None = 0,
    HideInHierarchy = 1,
    HideInInspector = 2,
    DontSaveInEditor = 4,
    NotEditable = 8,
    DontSaveInBuild = 16,
    DontUnloadUnusedAsset = 32,
    // The three DontSave and DontUnload bits together: 4 + 16 + 32 = 52.
    DontSave = 52,
    // DontSave plus HideInHierarchy and NotEditable: 52 + 1 + 8 = 61. HideInInspector (2) is not
    // part of it.
    HideAndDontSave = 61
};

struct Object : BrannocObject
{
    // Written by the engine only.
    int32_t m_InstanceID;
    // Zero means that no native object stands behind the wrapper; IsNativeObjectAlive tests just
    // this.
    intptr_t m_CachedPtr;

    static BrannocClass* s_Class;

    int32_t GetInstanceID() const { return m_InstanceID; }
    // Two non-null wrappers compare equal by instance ID, so using the ID as the hash keeps equal
    // wrappers in the same bucket.
    int32_t GetHashCode() const { return m_InstanceID; }
    intptr_t GetCachedPtr() const { return m_CachedPtr; }
    // other taken as an Object when it is one, as null otherwise.
    bool Equals(const BrannocObject* other) const;

    BrannocString* get_name();
    void set_name(BrannocString* value);
    std::string name() { return brannoc::ToUTF8(get_name()); }
    void set_name(const char* value);
    void set_hideFlags(HideFlags value);
    BrannocString* ToString();

    static void Destroy(Object* obj, float t);
    static void Destroy(Object* obj) { Destroy(obj, 0.0f); }
    static void DestroyImmediate(Object* obj, bool allowDestroyingAssets);
    static void DestroyImmediate(Object* obj) { DestroyImmediate(obj, false); }
    static void DontDestroyOnLoad(Object* target);
    static BrannocArray* FindObjectsOfType(BrannocObject* type);
    static Ref<Object> FindObjectOfType(BrannocObject* type);
    template<class T>
    static Ref<T> FindObjectOfType() { return Cast<T>(FindObjectOfType(TypeOf<T>()).Get()); }

    static Ref<Object> Instantiate(Object* data, const Vector3& position, const Quaternion& rotation);
    template<class T>
    static Ref<T> Instantiate(T* original)
    {
        // Checked before the clone, so a null original raises ArgumentException and never reaches
        // the engine.
        CheckNullArgument(original, "The thing you want to instantiate is null.");
        return Cast<T>(Internal_CloneSingle(original).Get());
    }
    template<class T>
    static Ref<T> Instantiate(const Ref<T>& original) { return Instantiate<T>(original.Get()); }

    static void CheckNullArgument(const void* arg, const char* message);
    static Ref<Object> Internal_CloneSingle(Object* data);
    static Ref<Object> Internal_InstantiateSingle(Object* data, const Vector3& position, const Quaternion& rotation);
};

// Makes the fields of a derived wrapper start right behind the script object header.
static_assert(sizeof(BrannocObject) == kScriptObjectHeaderSize);
// A reference field or array element of a script class is one pointer, whatever it is declared as.
static_assert(sizeof(Ref<Object>) == kScriptReferenceSize && std::is_standard_layout_v<Ref<Object>>);
}

namespace KorvaEngine
{
// Null raises instead of counting as dead, so callers must rule it out first, as
// CompareBaseObjects does.
inline bool IsNativeObjectAlive(const Object* object)
{
    if (object == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "");
    return object->m_CachedPtr != 0;
}

// A null side equals null and any wrapper with m_CachedPtr 0. Two non-null wrappers are compared
// by ID alone, whether or not their native objects still exist: IDs 12 and 12 are equal, 12 and 14
// are not.
inline bool CompareBaseObjects(const Object* lhs, const Object* rhs)
{
    if (lhs == nullptr && rhs == nullptr)
        return true;
    if (rhs == nullptr)
        return !IsNativeObjectAlive(lhs);
    if (lhs == nullptr)
        return !IsNativeObjectAlive(rhs);
    return lhs->m_InstanceID == rhs->m_InstanceID;
}
}
