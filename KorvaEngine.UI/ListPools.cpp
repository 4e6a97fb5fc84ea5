/*
 * Keeps two pools of script lists, one of canvases and one of components, so that callers borrow a
 * list instead of making one each time. A pool is made by whichever of Get or Release is called
 * first, with a release delegate that empties the list. That delegate is bound to a method found
 * by name on the pool class, so RegisterListPools must run before either pool is used. Scripts
 * reach the same pools through the thunks.
 */
#include "KorvaEngine.UI/ListPools.h"

#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Canvas.h"
#include "KorvaEngine/Events.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* CanvasListPool::s_Class = nullptr;
ObjectPool* CanvasListPool::s_CanvasListPool = nullptr;
BrannocClass* ComponentListPool::s_Class = nullptr;
ObjectPool* ComponentListPool::s_ComponentListPool = nullptr;

namespace
{
BrannocObject* ListPoolClearOnReleaseThunk(BrannocObject*, void** args)
{
    // A null list is reported to the script as an exception before the cast pointer is used.
    if (args[0] == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "");
    // Clearing on release rather than on the next take keeps an idle list from holding on to its
    // former canvases or components.
    static_cast<ScriptList*>(args[0])->Clear();
    return nullptr;
}

// The pool of lists of the element class, its release action a delegate to the pool class's clearing method.
ObjectPool* ListPoolMake(BrannocClass* poolClass, BrannocClass* elementClass)
{
    BrannocClass* listClass = brannoc::GenericListClass(elementClass);
    BrannocMethod* clear = UIMethodOf(poolClass, "<ListPool>ClearOnRelease", 1);
    BrannocDelegate* onRelease = brannoc::NewDelegate(Events::KorvaActionClass({listClass}), clear, nullptr);
    // Only a release action is given: a list emptied when it goes back needs nothing done when it
    // is taken.
    return ObjectPool::New(listClass, nullptr, onRelease);
}

BrannocObject* CanvasListPoolGetThunk(BrannocObject*, void**)
{
    return CanvasListPool::Get();
}

BrannocObject* CanvasListPoolReleaseThunk(BrannocObject*, void** args)
{
    CanvasListPool::Release(static_cast<ScriptList*>(args[0]));
    return nullptr;
}

BrannocObject* ComponentListPoolGetThunk(BrannocObject*, void**)
{
    return ComponentListPool::Get();
}

BrannocObject* ComponentListPoolReleaseThunk(BrannocObject*, void** args)
{
    ComponentListPool::Release(static_cast<ScriptList*>(args[0]));
    return nullptr;
}

// Registers what both pool classes have in common. The address is that of the native static, so
// the script field and the native code share one pool. The element class must be defined by now,
// since the list class is built from it.
void ListPoolRegister(BrannocClass* klass, BrannocClass* elementClass, const char* field, void* address,
                      brannoc::MethodThunk get, brannoc::MethodThunk release)
{
    BrannocClass* listClass = brannoc::GenericListClass(elementClass);
    BrannocType* listType = UITypeOf(listClass);
    // Init-only binds scripts; the native Get and Release still fill the field on first use.
    UIStaticField(klass, field, ObjectPool::ClassOf(listClass), address,
                  BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    brannoc::AddMethod(klass, {.name = "Get", .thunk = get, .returnType = listType, .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(klass,
                       {.name = "Release", .thunk = release, .parameters = {listType}, .flags = brannoc::kMethodStatic});
    // The name and the single parameter must match the lookup in ListPoolMake, or the pool would
    // have no clearing method to bind.
    brannoc::AddMethod(klass, {.name = "<ListPool>ClearOnRelease",
                               .thunk = &ListPoolClearOnReleaseThunk,
                               .parameters = {listType},
                               .flags = brannoc::kMethodStatic});
}
}

ScriptList* CanvasListPool::Get()
{
    if (s_CanvasListPool == nullptr)
        s_CanvasListPool = ListPoolMake(s_Class, Canvas::s_Class);
    return static_cast<ScriptList*>(s_CanvasListPool->Get());
}

void CanvasListPool::Release(ScriptList* list)
{
    // A release can come before any take, for instance when a script hands in a list it made
    // itself, so the pool is made here as well.
    if (s_CanvasListPool == nullptr)
        s_CanvasListPool = ListPoolMake(s_Class, Canvas::s_Class);
    s_CanvasListPool->Release(list);
}

ScriptList* ComponentListPool::Get()
{
    if (s_ComponentListPool == nullptr)
        s_ComponentListPool = ListPoolMake(s_Class, Component::s_Class);
    return static_cast<ScriptList*>(s_ComponentListPool->Get());
}

void ComponentListPool::Release(ScriptList* list)
{
    // Made on demand here for the same reason as in the canvas pool.
    if (s_ComponentListPool == nullptr)
        s_ComponentListPool = ListPoolMake(s_Class, Component::s_Class);
    s_ComponentListPool->Release(list);
}

void RegisterListPools(BrannocImage* image)
{
    // A runtime started again starts without pools.
    CanvasListPool::s_CanvasListPool = nullptr;
    ComponentListPool::s_ComponentListPool = nullptr;
    const uint32_t staticClass = brannoc::kClassAbstract | brannoc::kClassSealed;
    // s_Class is set before any list is taken, because ListPoolMake looks up the clearing method
    // on it.
    CanvasListPool::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine.UI", .name = "CanvasListPool", .flags = staticClass});
    ListPoolRegister(CanvasListPool::s_Class, Canvas::s_Class, "s_CanvasListPool", &CanvasListPool::s_CanvasListPool,
                     &CanvasListPoolGetThunk, &CanvasListPoolReleaseThunk);
    ComponentListPool::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine.UI", .name = "ComponentListPool", .flags = staticClass});
    ListPoolRegister(ComponentListPool::s_Class, Component::s_Class, "s_ComponentListPool",
                     &ComponentListPool::s_ComponentListPool, &ComponentListPoolGetThunk,
                     &ComponentListPoolReleaseThunk);
}
}
}
