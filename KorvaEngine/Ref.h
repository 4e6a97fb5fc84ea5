#pragma once

// A script reference to an engine object: one pointer. Comparisons and the truth test follow the engine object's
// life (a destroyed or unconnected wrapper equals null); -> on a null reference raises NullReferenceException
// before anything else runs.
#include <cstddef>
#include <type_traits>

#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct Object;
bool CompareBaseObjects(const Object* lhs, const Object* rhs);
bool IsNativeObjectAlive(const Object* object);

template<class T>
class Ref
{
public:
    Ref() : m_Object(nullptr) {}
    Ref(std::nullptr_t) : m_Object(nullptr) {}
    explicit Ref(T* object) : m_Object(object) {}
    template<class U, class = std::enable_if_t<std::is_base_of_v<T, U>>>
    Ref(const Ref<U>& other) : m_Object(other.Get()) {}

    // The script object itself, or null; no life test.
    T* Get() const { return m_Object; }
    bool IsNull() const { return m_Object == nullptr; }

    T* operator->() const
    {
        if (m_Object == nullptr)
            brannoc::RaiseNew("System", "NullReferenceException", "");
        return m_Object;
    }

    // False for a null reference, else whether the engine object is alive.
    explicit operator bool() const { return m_Object != nullptr && IsNativeObjectAlive(m_Object); }

    template<class U>
    bool operator==(const Ref<U>& other) const { return CompareBaseObjects(m_Object, other.Get()); }
    template<class U>
    bool operator!=(const Ref<U>& other) const { return !CompareBaseObjects(m_Object, other.Get()); }
    bool operator==(std::nullptr_t) const { return CompareBaseObjects(m_Object, nullptr); }
    bool operator!=(std::nullptr_t) const { return !CompareBaseObjects(m_Object, nullptr); }

private:
    T* m_Object;
};

// The script class of T (T::s_Class) and its System.Type object.
template<class T>
BrannocClass* ClassOf()
{
    return T::s_Class;
}
template<class T>
BrannocObject* TypeOf()
{
    return brannoc_type_get_object(brannoc_class_get_type(T::s_Class));
}

// Whether the script object is an instance of T's script class (or a class derived from it).
template<class T>
bool IsInstanceOf(const BrannocObject* object)
{
    if (object == nullptr || T::s_Class == nullptr)
        return false;
    BrannocClass* klass = brannoc_object_get_class(const_cast<BrannocObject*>(object));
    return klass == T::s_Class || brannoc_class_is_subclass_of(klass, T::s_Class, 0) != 0;
}

// Tentative cast: null when the object is not a T.
template<class T>
Ref<T> As(const BrannocObject* object)
{
    return Ref<T>(IsInstanceOf<T>(object) ? static_cast<T*>(const_cast<BrannocObject*>(object)) : nullptr);
}
template<class T, class U>
Ref<T> As(const Ref<U>& reference)
{
    return As<T>(static_cast<const BrannocObject*>(reference.Get()));
}

// Checked cast: null stays null; an object that is not a T raises InvalidCastException.
template<class T>
Ref<T> Cast(const BrannocObject* object)
{
    if (object == nullptr)
        return Ref<T>();
    if (!IsInstanceOf<T>(object))
        brannoc::RaiseNew("System", "InvalidCastException", "Specified cast is not valid.");
    return Ref<T>(static_cast<T*>(const_cast<BrannocObject*>(object)));
}
template<class T, class U>
Ref<T> Cast(const Ref<U>& reference)
{
    return Cast<T>(static_cast<const BrannocObject*>(reference.Get()));
}
}
