/*
 * Destroys engine objects either at once or deferred, and exposes both choices to scripts as
 * static methods. Destroy decides by whether the application plays, DestroyImmediate by whether it
 * runs in the editor, so while playing inside the editor the first defers and the second does not.
 */
#include "KorvaEngine.UI/Misc.h"

#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Application.h"
#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/Transform.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* Misc::s_Class = nullptr;

void Misc::Destroy(Object* obj)
{
    if (!Ref<Object>(obj))
        return;
    if (Application::isPlaying())
    {
        // The object outlives this call, so it is detached first; otherwise its old parent would
        // still list it as a child. For a component the cast yields nothing and the hierarchy is
        // left alone.
        if (Ref<GameObject> gameObject = As<GameObject>(obj))
            gameObject->transform()->set_parent(Ref<Transform>());
        // The Object:: qualifier matters: a bare Destroy would name this very method and recurse.
        Object::Destroy(obj);
    }
    else
        Object::DestroyImmediate(obj);
}

void Misc::DestroyImmediate(Object* obj)
{
    if (!Ref<Object>(obj))
        return;
    if (Application::isEditor())
        Object::DestroyImmediate(obj);
    else
        Object::Destroy(obj);
}

namespace
{
BrannocObject* MiscDestroyThunk(BrannocObject*, void** args)
{
    Misc::Destroy(static_cast<Object*>(args[0]));
    return nullptr;
}

BrannocObject* MiscDestroyImmediateThunk(BrannocObject*, void** args)
{
    Misc::DestroyImmediate(static_cast<Object*>(args[0]));
    return nullptr;
}
}

void RegisterMisc(BrannocImage* image)
{
    // Abstract and sealed together are how .NET marks a static class.
    Misc::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine.UI", .name = "Misc", .flags = brannoc::kClassAbstract | brannoc::kClassSealed});
    BrannocType* objectType = UITypeOf(Object::s_Class);
    brannoc::AddMethod(Misc::s_Class, {.name = "Destroy",
                                       .thunk = &MiscDestroyThunk,
                                       .parameters = {objectType},
                                       .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(Misc::s_Class, {.name = "DestroyImmediate",
                                       .thunk = &MiscDestroyImmediateThunk,
                                       .parameters = {objectType},
                                       .flags = brannoc::kMethodStatic});
}
}
}
