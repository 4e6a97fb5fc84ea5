/*
 * Keeps released script objects on a stack and hands them out again, creating a new one when the
 * stack is empty. ClassOf builds one script class for each element class and records it in a
 * shared table, New makes a pool of that class, and Get and Release move elements out of and into
 * the stack, running the optional actions on the way. RegisterObjectPools has to run first, as it
 * sets the generic definition the rest depends on.
 */
#include "KorvaEngine.UI/ObjectPool.h"

#include <map>

#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/Events.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* ObjectPool::s_Definition = nullptr;

// Maps an element class to the pool class built for it.
std::map<BrannocClass*, BrannocClass*>& ObjectPoolClasses()
{
    // Allocated once and not deleted, so the table stays usable while other static objects are
    // being destroyed at exit.
    static std::map<BrannocClass*, BrannocClass*>* table = new std::map<BrannocClass*, BrannocClass*>();
    return *table;
}

namespace
{
const char kObjectPoolDoubleRelease[] = "Internal error. Trying to destroy object that is already released to pool.";

ObjectPool* ObjectPoolSelf(BrannocObject* self)
{
    return static_cast<ObjectPool*>(self);
}

BrannocObject* ObjectPoolCtorThunk(BrannocObject* self, void** args)
{
    ObjectPool* pool = ObjectPoolSelf(self);
    // The stack's element type comes from the pool's own class, so the pool must already be an
    // instance of a class made from the definition.
    pool->m_Stack = brannoc::NewGenericStack(pool->ElementClass());
    pool->m_ActionOnGet = static_cast<BrannocDelegate*>(args[0]);
    pool->m_ActionOnRelease = static_cast<BrannocDelegate*>(args[1]);
    return nullptr;
}

BrannocObject* ObjectPoolGetThunk(BrannocObject* self, void**)
{
    return ObjectPoolSelf(self)->Get();
}

BrannocObject* ObjectPoolReleaseThunk(BrannocObject* self, void** args)
{
    ObjectPoolSelf(self)->Release(static_cast<BrannocObject*>(args[0]));
    return nullptr;
}

BrannocObject* ObjectPoolCountAllThunk(BrannocObject* self, void**)
{
    return brannoc::BoxInt32(ObjectPoolSelf(self)->countAll());
}

BrannocObject* ObjectPoolCountActiveThunk(BrannocObject* self, void**)
{
    return brannoc::BoxInt32(ObjectPoolSelf(self)->countActive());
}

BrannocObject* ObjectPoolCountInactiveThunk(BrannocObject* self, void**)
{
    return brannoc::BoxInt32(ObjectPoolSelf(self)->countInactive());
}

void ObjectPoolApply(BrannocDelegate* action, BrannocObject* element)
{
    // Both actions are optional; null means nothing is called.
    if (action == nullptr)
        return;
    void* args[] = {element};
    brannoc::InvokeDelegate(action, args);
}
}

// Returns the pool class for an element class, adding its fields and methods just the first time.
// The result can be null, which New passes on.
BrannocClass* ObjectPool::ClassOf(BrannocClass* elementClass)
{
    auto& table = ObjectPoolClasses();
    bool isNew = false;
    BrannocClass* klass = UIGenericClassOf(table, s_Definition, elementClass, sizeof(ObjectPool), isNew);
    if (!isNew)
        return klass;
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* action = Events::KorvaActionClass({elementClass});
    UIField(klass, "m_Stack", brannoc::GenericStackClass(elementClass), brannoc::FieldOffset(&ObjectPool::m_Stack),
            BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    UIField(klass, "m_ActionOnGet", action, brannoc::FieldOffset(&ObjectPool::m_ActionOnGet),
            BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    UIField(klass, "m_ActionOnRelease", action, brannoc::FieldOffset(&ObjectPool::m_ActionOnRelease),
            BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    UIField(klass, "<countAll>k__BackingField", core.Int32, brannoc::FieldOffset(&ObjectPool::m_CountAll));
    BrannocType* intType = UITypeOf(core.Int32);
    brannoc::AddMethod(klass, {.name = ".ctor",
                               .thunk = &ObjectPoolCtorThunk,
                               .parameters = {UITypeOf(action), UITypeOf(action)}});
    brannoc::AddMethod(klass, {.name = "get_countAll", .thunk = &ObjectPoolCountAllThunk, .returnType = intType});
    brannoc::AddMethod(klass, {.name = "get_countActive", .thunk = &ObjectPoolCountActiveThunk, .returnType = intType});
    brannoc::AddMethod(klass,
                       {.name = "get_countInactive", .thunk = &ObjectPoolCountInactiveThunk, .returnType = intType});
    brannoc::AddMethod(klass, {.name = "Get", .thunk = &ObjectPoolGetThunk, .returnType = UITypeOf(elementClass)});
    brannoc::AddMethod(klass,
                       {.name = "Release", .thunk = &ObjectPoolReleaseThunk, .parameters = {UITypeOf(elementClass)}});
    // Recorded once the class has its members, so a lookup in the table finds a finished class.
    table[elementClass] = klass;
    return klass;
}

ObjectPool* ObjectPool::New(BrannocClass* elementClass, BrannocDelegate* actionOnGet, BrannocDelegate* actionOnRelease)
{
    BrannocClass* klass = ClassOf(elementClass);
    if (klass == nullptr)
        return nullptr;
    ObjectPool* pool = brannoc::New<ObjectPool>(klass);
    void* args[] = {actionOnGet, actionOnRelease};
    // Runs the same constructor body that scripts reach through .ctor, so pools made from either
    // side are set up alike.
    ObjectPoolCtorThunk(pool, args);
    return pool;
}

// Climbs the parents because the pool's class may derive from ObjectPool<T>; the first ancestor
// made from the definition supplies T. Null if there is none.
BrannocClass* ObjectPool::ElementClass() const
{
    for (BrannocClass* klass = brannoc_object_get_class(const_cast<ObjectPool*>(this)); klass != nullptr;
         klass = brannoc_class_get_parent(klass))
        if (brannoc_class_get_generic_type_definition(klass) == s_Definition)
            return brannoc_type_get_class(brannoc_class_get_generic_argument(klass, 0));
    return nullptr;
}

BrannocObject* ObjectPool::Get()
{
    BrannocObject* element;
    if (brannoc::GenericStackCount(m_Stack) == 0)
    {
        element = brannoc::NewObject(ElementClass());
        // NewObject just allocates; this runs the parameterless constructor.
        brannoc_runtime_object_init(element);
        // Counts elements created, not handed out. After two calls on an empty pool and one
        // Release, countAll is 2, countInactive 1 and countActive 2 - 1 = 1.
        ++m_CountAll;
    }
    else
        element = brannoc::GenericStackPop(m_Stack);
    // Applied to new and reused elements alike, after the element has left the stack.
    ObjectPoolApply(m_ActionOnGet, element);
    return element;
}

void ObjectPool::Release(BrannocObject* element)
{
    if (brannoc::GenericStackCount(m_Stack) > 0 && brannoc::GenericStackPeek(m_Stack) == element)
        Debug::LogError(brannoc::NewString(kObjectPoolDoubleRelease));
    // Runs before the push, so an action that itself calls Get on this pool cannot be handed the
    // element still being released.
    ObjectPoolApply(m_ActionOnRelease, element);
    brannoc::GenericStackPush(m_Stack, element);
}

int32_t ObjectPool::countInactive() const
{
    return brannoc::GenericStackCount(m_Stack);
}

void RegisterObjectPools(BrannocImage* image)
{
    // Classes cached by an earlier registration belong to the old definition, and ClassOf would
    // otherwise go on returning them.
    ObjectPoolClasses().clear();
    // The `1 suffix is the .NET notation for one type parameter.
    ObjectPool::s_Definition = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                            .name = "ObjectPool`1",
                                                            .flags = brannoc::kClassGeneric,
                                                            .size = sizeof(ObjectPool)});
    RegisterListPools(image);
}
}
}
