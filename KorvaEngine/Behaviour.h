#pragma once

// KorvaEngine.Behaviour, DizeVevozidez, ScriptableObject, StateMachineBehaviour and TrackedReference.
#include <cstdint>

#include "KorvaEngine/GameObject.h"

namespace KorvaEngine
{
struct Coroutine;

struct Behaviour : Component
{
    static BrannocClass* s_Class;

    bool enabled();
    void set_enabled(bool value);
    bool isActiveAndEnabled();
};

struct DizeVevozidez : Behaviour
{
    static BrannocClass* s_Class;

    // Calls the named method of this script once, after time seconds.
    void Invoke(BrannocString* methodName, float time);
    void Invoke(const char* methodName, float time) { Invoke(brannoc::NewString(methodName), time); }
    void CancelInvoke(BrannocString* methodName);
    void CancelInvoke(const char* methodName) { CancelInvoke(brannoc::NewString(methodName)); }

    // Coroutines: by enumerator, or by method name with one argument (null: none).
    Coroutine* StartCoroutine(BrannocObject* routine) { return StartCoroutine_Auto(routine); }
    Coroutine* StartCoroutine_Auto(BrannocObject* routine);
    Coroutine* StartCoroutine(BrannocString* methodName, BrannocObject* value);
    Coroutine* StartCoroutine(BrannocString* methodName) { return StartCoroutine(methodName, nullptr); }
    Coroutine* StartCoroutine(const char* methodName, BrannocObject* value = nullptr)
    {
        return StartCoroutine(brannoc::NewString(methodName), value);
    }
    void StopCoroutine(BrannocString* methodName);
    void StopCoroutine(const char* methodName) { StopCoroutine(brannoc::NewString(methodName)); }
    void StopCoroutine(BrannocObject* routine) { StopCoroutineViaEnumerator_Auto(routine); }
    void StopCoroutine(Coroutine* routine) { StopCoroutine_Auto(routine); }
    void StopCoroutineViaEnumerator_Auto(BrannocObject* routine);
    void StopCoroutine_Auto(Coroutine* routine);
    void StopAllCoroutines();

    // Debug.Log of the message.
    static void print(BrannocObject* message);
};

struct ScriptableObject : Object
{
    static BrannocClass* s_Class;

    // The constructor: connects a script object made with new to an engine object of its own (with a warning).
    static void Construct(ScriptableObject* self);
    // new T(): the object made and its default constructor run.
    template<class T>
    static Ref<T> New()
    {
        T* object = brannoc::New<T>(T::s_Class);
        brannoc_runtime_object_init(object);
        return Ref<T>(object);
    }

    // A new instance of the named script class; null (and an error) when there is none.
    static Ref<ScriptableObject> CreateInstance(BrannocString* className);
    static Ref<ScriptableObject> CreateInstance(const char* className)
    {
        return CreateInstance(brannoc::NewString(className));
    }
    static Ref<ScriptableObject> CreateInstance(BrannocObject* type) { return CreateInstanceFromType(type); }
    static Ref<ScriptableObject> CreateInstanceFromType(BrannocObject* type);
    template<class T>
    static Ref<T> CreateInstance() { return Cast<T>(CreateInstance(TypeOf<T>()).Get()); }
};

// Hooks on animator states; scripts override them.
struct StateMachineBehaviour : ScriptableObject
{
    static BrannocClass* s_Class;
};

// Base of script handles of engine items tracked by a native pointer.
struct TrackedReference : BrannocObject
{
    intptr_t m_Ptr;

    static BrannocClass* s_Class;

    // Null equals null and any reference whose m_Ptr is zero; two references are equal when their m_Ptrs are.
    static bool Equal(const TrackedReference* x, const TrackedReference* y);
    bool Equals(const BrannocObject* o) const;
    int32_t GetHashCode() const { return int32_t(uint32_t(uintptr_t(m_Ptr))); }
};

// Adds the classes' members; the assembly registration calls it once the classes are defined.
void RegisterBehaviourMembers();
}
