/*
 * Declares the wrappers for components and game objects and defines their typed templates over the
 * untyped calls. A template turns T into a script type with TypeOf, runs the matching call and
 * gives the result its C++ type. GetComponent<T> receives its answer through a cell on the stack,
 * while GameObject's plural forms share one general query steered by flags. Component templates
 * that forward to the game object have their bodies after GameObject is complete.
 */
#pragma once

// KorvaEngine.Component and GameObject, with their generic members.
#include <cstdint>

#include "KorvaEngine/Object.h"

namespace KorvaEngine
{
// The numbers are sent to the engine. RequireReceiver is 0, so it is what the overloads passing {}
// ask for.
enum class SendMessageOptions : int32_t
{
    RequireReceiver = 0,
    DontRequireReceiver = 1
};

// CreatePrimitive sends the number itself, so reordering these would ask for a different shape.
enum class PrimitiveType : int32_t
{
    Sphere = 0,
    Capsule = 1,
    Cylinder = 2,
    Cube = 3,
    Plane = 4,
    Quad = 5
};

// Component returns Refs to both before either is defined; Transform's header is included at the
// end.
struct GameObject;
struct Transform;

// The internal calls of the general component query, for the generic members.
BrannocObject* GameObject_GetComponentsInternal(GameObject* self, BrannocObject* type, bool useSearchTypeAsArrayReturnType,
                                                bool recursive, bool includeInactive, bool reverse,
                                                BrannocObject* resultList);
void GameObject_GetComponentFastPath(GameObject* self, BrannocObject* type, void* oneFurtherThanResultValue);
// Writing struct here also declares Component, which is not defined yet.
void Component_GetComponentFastPath(struct Component* self, BrannocObject* type, void* oneFurtherThanResultValue);

struct Component : Object
{
    static BrannocClass* s_Class;

    Ref<Transform> transform();
    Ref<GameObject> gameObject();
    Ref<Component> GetComponent(BrannocObject* type);
    Ref<Component> GetComponentInChildren(BrannocObject* type);
    void GetComponents(BrannocObject* searchType, BrannocObject* resultList);
    void GetComponentFastPath(BrannocObject* type, void* oneFurtherThanResultValue)
    {
        Component_GetComponentFastPath(this, type, oneFurtherThanResultValue);
    }
    BrannocString* tag();
    void SendMessage(const char* methodName, BrannocObject* value, SendMessageOptions options);
    // The second argument is the message value here, whereas GameObject's two-argument form takes
    // the options.
    void SendMessage(const char* methodName, BrannocObject* value) { SendMessage(methodName, value, {}); }
    void SendMessage(const char* methodName) { SendMessage(methodName, nullptr, {}); }

    template<class T>
    Ref<T> GetComponent()
    {
        // The binding writes the result into the cell before the address it is given.
        BrannocObject* holder[2] = {nullptr, nullptr};
        // With 8-byte pointers this address lies 8 bytes past holder[0]. If nothing is written
        // there, holder[0] stays null and so does the Ref.
        GetComponentFastPath(TypeOf<T>(), &holder[1]);
        // The cast checks nothing at run time; it relies on the lookup having been made for T's
        // own type.
        return Ref<T>(static_cast<T*>(holder[0]));
    }
    template<class T>
    Ref<T> GetComponentInChildren() { return Cast<T>(GetComponentInChildren(TypeOf<T>()).Get()); }
    template<class T>
    BrannocArray* GetComponents();
    template<class T>
    void GetComponents(BrannocObject* results) { GetComponents(TypeOf<T>(), results); }
    template<class T>
    void GetComponentsInChildren(BrannocObject* results) { GetComponentsInChildren<T>(false, results); }
    template<class T>
    void GetComponentsInChildren(bool includeInactive, BrannocObject* results);
};

struct GameObject : Object
{
    static BrannocClass* s_Class;

    // The constructors: a new wrapper, then the engine game object made and connected to it. A null name gives
    // "New Game Object".
    static Ref<GameObject> New(const char* name = nullptr);
    static Ref<GameObject> CreatePrimitive(PrimitiveType type);

    Ref<Transform> transform();
    // Answers with itself, without the engine call that Component::gameObject() makes.
    Ref<GameObject> gameObject() { return Ref<GameObject>(this); }
    int32_t layer();
    void set_layer(int32_t value);
    bool activeSelf();
    bool activeInHierarchy();
    void SetActive(bool value);
    void set_isStatic(bool value);
    BrannocString* tag();

    static Ref<GameObject> FindGameObjectWithTag(const char* tag);
    static BrannocArray* FindGameObjectsWithTag(const char* tag);
    static Ref<GameObject> Find(const char* name);

    Ref<Component> GetComponent(BrannocObject* type);
    void GetComponentFastPath(BrannocObject* type, void* oneFurtherThanResultValue)
    {
        GameObject_GetComponentFastPath(this, type, oneFurtherThanResultValue);
    }
    Ref<Component> GetComponentInChildren(BrannocObject* type);
    BrannocObject* GetComponentsInternal(BrannocObject* type, bool useSearchTypeAsArrayReturnType, bool recursive,
                                         bool includeInactive, bool reverse, BrannocObject* resultList)
    {
        return GameObject_GetComponentsInternal(this, type, useSearchTypeAsArrayReturnType, recursive,
                                                includeInactive, reverse, resultList);
    }

    void SendMessage(const char* methodName, BrannocObject* value, SendMessageOptions options);
    void SendMessage(const char* methodName) { SendMessage(methodName, nullptr, {}); }
    void SendMessage(const char* methodName, SendMessageOptions options) { SendMessage(methodName, nullptr, options); }
    void BroadcastMessage(const char* methodName, BrannocObject* parameter, SendMessageOptions options);
    void BroadcastMessage(const char* methodName) { BroadcastMessage(methodName, nullptr, {}); }
    void BroadcastMessage(const char* methodName, SendMessageOptions options)
    {
        BroadcastMessage(methodName, nullptr, options);
    }

    Ref<Component> AddComponent(BrannocObject* componentType);

    template<class T>
    Ref<T> GetComponent()
    {
        // The engine writes holder[0]; holder[1] only supplies the address after it.
        BrannocObject* holder[2] = {nullptr, nullptr};
        GetComponentFastPath(TypeOf<T>(), &holder[1]);
        return Ref<T>(static_cast<T*>(holder[0]));
    }
    template<class T>
    Ref<T> GetComponentInChildren() { return Cast<T>(GetComponentInChildren(TypeOf<T>()).Get()); }
    template<class T>
    BrannocArray* GetComponents()
    {
        // Asks for an array typed by T, from this object alone, inactive included, not reversed.
        // With no list given, the array is the return value, hence the cast.
        return reinterpret_cast<BrannocArray*>(GetComponentsInternal(TypeOf<T>(), true, false, true, false, nullptr));
    }
    // Here the array flag is off and the return value is dropped, since the results go into the
    // list.
    template<class T>
    void GetComponents(BrannocObject* results) { GetComponentsInternal(TypeOf<T>(), false, false, true, false, results); }
    template<class T>
    BrannocArray* GetComponentsInChildren(bool includeInactive = false)
    {
        // Recursive this time, and inactive objects are left out by default, where GetComponents
        // includes them.
        return reinterpret_cast<BrannocArray*>(
            GetComponentsInternal(TypeOf<T>(), true, true, includeInactive, false, nullptr));
    }
    template<class T>
    void GetComponentsInChildren(bool includeInactive, BrannocObject* results)
    {
        // The array flag stays true although a list is given; the return value is ignored.
        GetComponentsInternal(TypeOf<T>(), true, true, includeInactive, false, results);
    }
    template<class T>
    void GetComponentsInParent(bool includeInactive, BrannocObject* results)
    {
        // Differs from the search in children only in the last flag, which turns it towards the
        // parents.
        GetComponentsInternal(TypeOf<T>(), true, true, includeInactive, true, results);
    }
    // The new component taken as a T: null when it is not one.
    template<class T>
    Ref<T> AddComponent() { return As<T>(AddComponent(TypeOf<T>()).Get()); }
};

// Defined down here because the body needs GameObject complete, and it is only forward declared
// where Component is.
template<class T>
BrannocArray* Component::GetComponents()
{
    return gameObject()->template GetComponents<T>();
}
// The overload taking only a list arrives here with includeInactive false.
template<class T>
void Component::GetComponentsInChildren(bool includeInactive, BrannocObject* results)
{
    gameObject()->template GetComponentsInChildren<T>(includeInactive, results);
}
}

// Behaviour, DizeVevozidez, ScriptableObject and Transform build on Component.
#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/Transform.h"
