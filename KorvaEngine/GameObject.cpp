/*
 * Implements the component and game-object wrappers by forwarding to engine functions, each named
 * to CallInternal by its full script signature and paired with its own static slot. Plain pointers
 * that come back become a typed Ref where the member returns one. For lookups by type and for the
 * tag, Component asks its gameObject() and lets the GameObject member do the work. The single
 * search in children is the exception: it runs here, walking the transforms and recursing through
 * GetComponentInChildren.
 */
#include "KorvaEngine/GameObject.h"

#include "KorvaEngine/InternalCall.h"

namespace KorvaEngine
{
// Both start null. New passes GameObject's class to brannoc::New, so it has to be set before the
// first wrapper is made.
BrannocClass* Component::s_Class = nullptr;
BrannocClass* GameObject::s_Class = nullptr;

namespace
{
// Disposes the enumerator when it supports it.
template<class TEnumerator>
void DisposeIfDisposable(TEnumerator& enumerator)
{
    // Settled at compile time for each enumerator type, so one without Dispose still compiles and
    // the call drops out.
    if constexpr (requires { enumerator.Dispose(); })
        enumerator.Dispose();
}

// Depth first, this game object first; a component is taken only from a game object active in the hierarchy.
Ref<Component> SearchInChildren(GameObject* self, BrannocObject* type)
{
    // An inactive object loses only its own turn: the walk still goes on to its children, which
    // make this test for themselves.
    if (self->activeInHierarchy())
    {
        Ref<Component> found = self->GetComponent(type);
        // A non-null wrapper can outlive its engine object, and such a hit must not end the
        // search.
        if (!found.IsNull() && IsNativeObjectAlive(found.Get()))
            return found;
    }
    Ref<Transform> transform = self->transform();
    if (!transform)
        return Ref<Component>();
    Transform::Enumerator enumerator = transform->GetEnumerator();
    // The match, the exception and the normal end each dispose the enumerator themselves, so a new
    // way out of this loop must do the same.
    try
    {
        while (enumerator.MoveNext())
        {
            Ref<Transform> child = enumerator.Current();
            Ref<GameObject> childObject = child->gameObject();
            // Finishes a child's whole subtree before its next sibling. If all are active, B has
            // the component and its earlier sibling A has it only on a child A1, the result is
            // A1's, although B is nearer the root.
            Ref<Component> found = childObject->GetComponentInChildren(type);
            if (!found.IsNull() && IsNativeObjectAlive(found.Get()))
            {
                DisposeIfDisposable(enumerator);
                return found;
            }
        }
    }
    catch (...)
    {
        DisposeIfDisposable(enumerator);
        throw;
    }
    DisposeIfDisposable(enumerator);
    return Ref<Component>();
}
}

// Component

BrannocObject* Component_get_transform(Component* self)
{
    // The slot serves this one signature. The function type must agree with the string: an
    // instance method takes the wrapper first, which the string does not list, then the listed
    // parameters in order.
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocObject* (*)(Component*)>(slot, "KorvaEngine.Component::get_transform()", self);
}
BrannocObject* Component_get_gameObject(Component* self)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocObject* (*)(Component*)>(slot, "KorvaEngine.Component::get_gameObject()", self);
}
void Component_GetComponentFastPath(Component* self, BrannocObject* type, void* oneFurtherThanResultValue)
{
    // Returns nothing: the answer lands in the pointer-sized cell just before
    // oneFurtherThanResultValue, so the caller must own that cell too.
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Component*, BrannocObject*, void*)>(
        slot, "KorvaEngine.Component::GetComponentFastPath(System.Type,System.IntPtr)", self, type,
        oneFurtherThanResultValue);
}

Ref<Transform> Component::transform()
{
    return RefOf<Transform>(Component_get_transform(this));
}

Ref<GameObject> Component::gameObject()
{
    return RefOf<GameObject>(Component_get_gameObject(this));
}

Ref<Component> Component::GetComponent(BrannocObject* type)
{
    return gameObject()->GetComponent(type);
}

Ref<Component> Component::GetComponentInChildren(BrannocObject* type)
{
    return gameObject()->GetComponentInChildren(type);
}

void Component::GetComponents(BrannocObject* searchType, BrannocObject* resultList)
{
    // Bound to the component's own engine function, not routed through gameObject(). The call
    // returns nothing, so the results can only come back through resultList.
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Component*, BrannocObject*, BrannocObject*)>(
        slot, "KorvaEngine.Component::GetComponentsForListInternal(System.Type,System.Object)", this, searchType,
        resultList);
}

BrannocString* Component::tag()
{
    return gameObject()->tag();
}

void Component::SendMessage(const char* methodName, BrannocObject* value, SendMessageOptions options)
{
    // Sent with the component itself as the target, unlike tag(), which goes through the game
    // object. The enum crosses as its number, so DontRequireReceiver arrives as 1.
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Component*, BrannocString*, BrannocObject*, int32_t)>(
        slot, "KorvaEngine.Component::SendMessage(System.String,System.Object,KorvaEngine.SendMessageOptions)", this,
        StringOrNull(methodName), value, static_cast<int32_t>(options));
}

// GameObject

BrannocObject* GameObject_GetComponentsInternal(GameObject* self, BrannocObject* type,
                                                bool useSearchTypeAsArrayReturnType, bool recursive,
                                                bool includeInactive, bool reverse, BrannocObject* resultList)
{
    // The booleans cross as bytes of exactly 0 or 1. All four share a type, so swapping two would
    // still compile and quietly change the query.
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocObject* (*)(GameObject*, BrannocObject*, uint8_t, uint8_t, uint8_t, uint8_t,
                                           BrannocObject*)>(
        slot,
        "KorvaEngine.GameObject::GetComponentsInternal(System.Type,System.Boolean,System.Boolean,System.Boolean,"
        "System.Boolean,System.Object)",
        self, type, uint8_t(useSearchTypeAsArrayReturnType ? 1 : 0), uint8_t(recursive ? 1 : 0),
        uint8_t(includeInactive ? 1 : 0), uint8_t(reverse ? 1 : 0), resultList);
}

void GameObject_GetComponentFastPath(GameObject* self, BrannocObject* type, void* oneFurtherThanResultValue)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(GameObject*, BrannocObject*, void*)>(
        slot, "KorvaEngine.GameObject::GetComponentFastPath(System.Type,System.IntPtr)", self, type,
        oneFurtherThanResultValue);
}

Ref<GameObject> GameObject::New(const char* name)
{
    // The wrapper must exist first, because the engine call takes it as an argument and connects
    // the new engine object to it. That is also why this signature lists the game object
    // explicitly.
    GameObject* self = brannoc::New<GameObject>(s_Class);
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(GameObject*, BrannocString*)>(
        slot, "KorvaEngine.GameObject::Internal_CreateGameObject(KorvaEngine.GameObject,System.String)", self,
        StringOrNull(name));
    return Ref<GameObject>(self);
}

Ref<GameObject> GameObject::CreatePrimitive(PrimitiveType type)
{
    static std::atomic<void*> slot{nullptr};
    // The shape is sent by number, so Cube goes as 3. No wrapper is passed in, as the method is
    // static.
    return RefOf<GameObject>(CallInternal<BrannocObject* (*)(int32_t)>(
        slot, "KorvaEngine.GameObject::CreatePrimitive(KorvaEngine.PrimitiveType)", static_cast<int32_t>(type)));
}

Ref<Transform> GameObject::transform()
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<Transform>(
        CallInternal<BrannocObject* (*)(GameObject*)>(slot, "KorvaEngine.GameObject::get_transform()", this));
}

int32_t GameObject::layer()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(GameObject*)>(slot, "KorvaEngine.GameObject::get_layer()", this);
}

void GameObject::set_layer(int32_t value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(GameObject*, int32_t)>(slot, "KorvaEngine.GameObject::set_layer(System.Int32)", this, value);
}

bool GameObject::activeSelf()
{
    static std::atomic<void*> slot{nullptr};
    // The answer is read as one byte, and anything but 0 counts as true.
    return CallInternal<uint8_t (*)(GameObject*)>(slot, "KorvaEngine.GameObject::get_activeSelf()", this) != 0;
}

bool GameObject::activeInHierarchy()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(GameObject*)>(slot, "KorvaEngine.GameObject::get_activeInHierarchy()", this) != 0;
}

void GameObject::SetActive(bool value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(GameObject*, uint8_t)>(slot, "KorvaEngine.GameObject::SetActive(System.Boolean)", this,
                                                 uint8_t(value ? 1 : 0));
}

void GameObject::set_isStatic(bool value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(GameObject*, uint8_t)>(slot, "KorvaEngine.GameObject::set_isStatic(System.Boolean)", this,
                                                 uint8_t(value ? 1 : 0));
}

BrannocString* GameObject::tag()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocString* (*)(GameObject*)>(slot, "KorvaEngine.GameObject::get_tag()", this);
}

Ref<GameObject> GameObject::FindGameObjectWithTag(const char* tag)
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<GameObject>(CallInternal<BrannocObject* (*)(BrannocString*)>(
        slot, "KorvaEngine.GameObject::FindGameObjectWithTag(System.String)", StringOrNull(tag)));
}

BrannocArray* GameObject::FindGameObjectsWithTag(const char* tag)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocArray* (*)(BrannocString*)>(
        slot, "KorvaEngine.GameObject::FindGameObjectsWithTag(System.String)", StringOrNull(tag));
}

Ref<GameObject> GameObject::Find(const char* name)
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<GameObject>(CallInternal<BrannocObject* (*)(BrannocString*)>(
        slot, "KorvaEngine.GameObject::Find(System.String)", StringOrNull(name)));
}

Ref<Component> GameObject::GetComponent(BrannocObject* type)
{
    static std::atomic<void*> slot{nullptr};
    // Tests neither activity nor whether the engine object is alive; SearchInChildren adds both
    // around this call.
    return RefOf<Component>(CallInternal<BrannocObject* (*)(GameObject*, BrannocObject*)>(
        slot, "KorvaEngine.GameObject::GetComponent(System.Type)", this, type));
}

Ref<Component> GameObject::GetComponentInChildren(BrannocObject* type)
{
    // SearchInChildren comes back here for each child it visits, with several engine calls per
    // object. GetComponentsInChildren instead hands its whole search over in one call.
    return SearchInChildren(this, type);
}

void GameObject::SendMessage(const char* methodName, BrannocObject* value, SendMessageOptions options)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(GameObject*, BrannocString*, BrannocObject*, int32_t)>(
        slot, "KorvaEngine.GameObject::SendMessage(System.String,System.Object,KorvaEngine.SendMessageOptions)", this,
        StringOrNull(methodName), value, static_cast<int32_t>(options));
}

void GameObject::BroadcastMessage(const char* methodName, BrannocObject* parameter, SendMessageOptions options)
{
    static std::atomic<void*> slot{nullptr};
    // Passes its arguments just as SendMessage does; only the engine function named differs.
    CallInternal<void (*)(GameObject*, BrannocString*, BrannocObject*, int32_t)>(
        slot,
        "KorvaEngine.GameObject::BroadcastMessage(System.String,System.Object,KorvaEngine.SendMessageOptions)", this,
        StringOrNull(methodName), parameter, static_cast<int32_t>(options));
}

Ref<Component> GameObject::AddComponent(BrannocObject* componentType)
{
    static std::atomic<void*> slot{nullptr};
    // The result is typed only as Component; AddComponent<T> narrows it to the requested type.
    return RefOf<Component>(CallInternal<BrannocObject* (*)(GameObject*, BrannocObject*)>(
        slot, "KorvaEngine.GameObject::Internal_AddComponentWithType(System.Type)", this, componentType));
}
}
