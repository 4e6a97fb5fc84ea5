/*
 * Reads and writes one colour on a game object through the script runtime's reflection calls. Both
 * public functions look the place up afresh on each call, trying text mesh, then sprite renderer,
 * then renderer material, so a component added or removed between two calls is noticed. An
 * exception raised inside a script getter or setter is passed on to the caller.
 */
#include "Game/Kits/Fade.h"

#include <cstring>

#include "KorvaEngine/InternalCall.h"
#include "KorvaEngine/Shader.h"

namespace Game
{
using namespace KorvaEngine;

namespace
{
// Climbs the base classes, so a component of a derived class answers to the base's name too. The
// namespace is compared as well, so sharing only the short name is no match.
bool IsKorvaClass(BrannocClass* klass, const char* name)
{
    for (; klass != nullptr; klass = brannoc_class_get_parent(klass))
        if (std::strcmp(brannoc_class_get_namespace(klass), "KorvaEngine") == 0 &&
            std::strcmp(brannoc_class_get_name(klass), name) == 0)
            return true;
    return false;
}

BrannocMethod* FindMethod(BrannocClass* klass, const char* name, int parameterCount)
{
    // Starts at the object's own class, so a method declared there is found before one in a base
    // class.
    for (; klass != nullptr; klass = brannoc_class_get_parent(klass))
        if (BrannocMethod* method = brannoc_class_get_method_from_name(klass, name, parameterCount))
            return method;
    return nullptr;
}

BrannocObject* Invoke(BrannocMethod* method, BrannocObject* target, void** args)
{
    BrannocObject* exception = nullptr;
    BrannocObject* result = brannoc_runtime_invoke(method, target, args, &exception);
    // The runtime hands a script exception back through the out parameter; raising it here keeps
    // callers from taking the failed call's result for a real value.
    if (exception != nullptr)
        brannoc::Raise(reinterpret_cast<BrannocException*>(exception));
    return result;
}

// The first component of the object whose class is (or derives from) KorvaEngine.<name> and has the method.
BrannocObject* FindComponent(GameObject* go, const char* className, const char* methodName, BrannocMethod** method)
{
    BrannocArray* components = go->GetComponents<Component>();
    const uintptr_t count = components != nullptr ? brannoc_array_length(components) : 0;
    for (uintptr_t i = 0; i < count; ++i)
    {
        BrannocObject* component =
            *reinterpret_cast<BrannocObject**>(brannoc_array_addr_with_size(components, sizeof(void*), i));
        if (component == nullptr || !IsKorvaClass(brannoc_object_get_class(component), className))
            continue;
        // A matching class without the method is passed over and the search goes on. Callers
        // should judge by the returned component, as *method stays untouched when no class
        // matched.
        if ((*method = FindMethod(brannoc_object_get_class(component), methodName, 0)) != nullptr)
            return component;
    }
    return nullptr;
}

// Where the object's fade colour lives: a component with a colour property, or a material.
struct FadeSlot
{
    BrannocObject* component = nullptr;
    Material* material = nullptr;
};

FadeSlot FindSlot(GameObject* go)
{
    FadeSlot slot;
    BrannocMethod* getter = nullptr;
    if ((slot.component = FindComponent(go, "TextMesh", "get_color", &getter)) != nullptr)
        return slot;
    if ((slot.component = FindComponent(go, "SpriteRenderer", "get_color", &getter)) != nullptr)
        return slot;
    // The renderer is not stored in slot.component; a null component is how the callers know to go
    // to the material instead.
    if (BrannocObject* renderer = FindComponent(go, "Renderer", "get_material", &getter))
        slot.material = As<Material>(Invoke(getter, renderer, nullptr)).Get();
    return slot;
}
}

bool GetFadeColor(GameObject* go, Color* color)
{
    FadeSlot slot = FindSlot(go);
    if (slot.component != nullptr)
    {
        BrannocMethod* getter = FindMethod(brannoc_object_get_class(slot.component), "get_color", 0);
        BrannocObject* boxed = Invoke(getter, slot.component, nullptr);
        if (boxed == nullptr)
            return false;
        *color = brannoc::Unbox<Color>(boxed);
        return true;
    }
    if (slot.material != nullptr)
    {
        *color = slot.material->GetColor("_Color");
        return true;
    }
    return false;
}

bool SetFadeColor(GameObject* go, const Color& color)
{
    FadeSlot slot = FindSlot(go);
    if (slot.component != nullptr)
    {
        BrannocMethod* setter = FindMethod(brannoc_object_get_class(slot.component), "set_color", 1);
        // A colour that can be read may have no setter; nothing is changed then and the caller
        // gets false.
        if (setter == nullptr)
            return false;
        // The setter receives its value-type argument by address, and the argument array needs a
        // non-const pointer, hence the local copy.
        Color value = color;
        void* args[] = {&value};
        Invoke(setter, slot.component, args);
        return true;
    }
    if (slot.material != nullptr)
    {
        slot.material->SetColor("_Color", color);
        return true;
    }
    return false;
}
}
