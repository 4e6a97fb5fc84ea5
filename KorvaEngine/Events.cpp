/*
 * Runs script events: serialized persistent calls and listeners added at run time are turned into
 * bound call objects and invoked in order. An event keeps an InvokableCallList; its persistent
 * part is bound lazily on the first Invoke after construction or deserialization, by looking up
 * each target method and wrapping it in a delegate. Event, call and delegate classes for one to
 * four arguments are closed on demand by MakeClosed and kept in a shared table, which also maps a
 * class back to its argument types. RegisterEvents has to run first, since it fills the class and
 * method pointers used everywhere else.
 */
#include "KorvaEngine/Events.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/KorvaString.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"

namespace KorvaEngine
{
namespace Events
{
// Null until RegisterEvents fills them in; the New functions below allocate from these pointers.
BrannocClass* ArgumentCache::s_Class = nullptr;
BrannocClass* PersistentCall::s_Class = nullptr;
BrannocClass* PersistentCallGroup::s_Class = nullptr;
BrannocClass* BaseInvokableCall::s_Class = nullptr;
// Abstract base methods. Invoke and Find call through them to reach the override of the concrete
// class, and MakeClosed passes them as override targets, so they must be set before a call class
// is closed.
BrannocMethod* BaseInvokableCall::s_Invoke = nullptr;
BrannocMethod* BaseInvokableCall::s_Find = nullptr;
BrannocClass* InvokableCallList::s_Class = nullptr;
BrannocClass* KorvaEventBase::s_Class = nullptr;
// They play the same part for events: the base class calls through them, and AddEventMembers
// overrides them.
BrannocMethod* KorvaEventBase::s_FindMethodImpl = nullptr;
BrannocMethod* KorvaEventBase::s_GetDelegate = nullptr;

namespace
{
// The order of the classes counts: (Int32, String) and (String, Int32) are different keys and lead
// to different closed classes.
typedef std::vector<BrannocClass*> EventArgClasses;

// Generic definitions by arity, and the closed classes made from them. Class metadata lives for the process.
struct EventClassTable
{
    // Recursive because MakeClosed calls itself while holding it: a cached call needs its parent
    // call class, which in turn needs a delegate class.
    std::recursive_mutex mutex;
    BrannocImage* image = nullptr;
    // Indexed by number of arguments. Slot 0 holds the plain class, ready for use, and slots 1 to
    // 4 hold generic definitions that have to be closed first.
    BrannocClass* eventDefinitions[5] = {};
    BrannocClass* callDefinitions[5] = {};
    BrannocClass* actionDefinitions[5] = {};
    // A single definition is enough, because a cached call is built for exactly one argument.
    BrannocClass* cachedDefinition = nullptr;
    std::map<std::pair<int, EventArgClasses>, BrannocClass*> closed; // (kind, arguments)
    // Closed delegate classes are not entered here, just event and call classes, since those are
    // the ones whose objects are asked for their arguments.
    std::map<BrannocClass*, EventArgClasses> argumentsOf;            // closed or arity-0 class -> arguments
};

// A function-local static is built on first use, so it does not depend on the order in which other
// statics are initialised.
EventClassTable& EventClasses()
{
    static EventClassTable table;
    return table;
}

// First half of the key in EventClassTable::closed and the selector in MakeClosed. Without it, the
// event and the call class for the same arguments would collide.
enum EventClassKind
{
    kEventKindEvent,
    kEventKindCall,
    kEventKindCached,
    kEventKindAction
};

BrannocType* EventTypeOf(BrannocClass* klass)
{
    return brannoc_class_get_type(klass);
}

std::vector<BrannocType*> EventTypesOf(const EventArgClasses& classes)
{
    std::vector<BrannocType*> types;
    for (BrannocClass* klass : classes)
        types.push_back(EventTypeOf(klass));
    return types;
}

BrannocClass* ObjectArrayClass()
{
    return brannoc_array_class_get(brannoc::Core().Object, 1);
}

// Marked noreturn, so callers can use the pointer right after the test without an else branch.
[[noreturn]] void RaiseEventNullReference()
{
    brannoc::RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object.");
}

[[noreturn]] void RaiseArgumentNull(const char* parameter)
{
    const std::string message = std::string("Value cannot be null.\nParameter name: ") + parameter;
    brannoc::RaiseNew("System", "ArgumentNullException", message.c_str());
}

// Neither this nor SetArrayItem checks the index or the element type. Callers keep the index
// within the length and use arrays of references, because the element step is fixed at
// kScriptReferenceSize.
BrannocObject* ArrayItem(BrannocArray* array, uintptr_t index)
{
    return *reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(array, kScriptReferenceSize, index));
}

void SetArrayItem(BrannocArray* array, uintptr_t index, BrannocObject* value)
{
    *reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(array, kScriptReferenceSize, index)) = value;
}

// Turns a failed allocation into a script exception, so callers can use the result without testing
// it.
BrannocArray* NewObjectArray(uintptr_t length)
{
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), brannoc::Core().Object, length);
    if (array == nullptr)
        brannoc::RaiseNew("System", "OutOfMemoryException", "");
    return array;
}

// Engine-object equality with null: a destroyed object equals null.
bool EqualsNullObject(const KorvaEngine::Object* object)
{
    return object == nullptr || !IsNativeObjectAlive(object);
}

// Decides whether an argument travels as a pointer to its raw value or as an object reference.
// EventInvokeThunk and InvokeBoundCall have to agree on this.
bool IsEventValueClass(BrannocClass* klass)
{
    return brannoc_class_is_valuetype(klass) != 0;
}
} // namespace

// ---- CallList

CallList* CallList::New(BrannocClass* elementClass)
{
    CallList* list = brannoc::New<CallList>(brannoc::GenericListClass(elementClass));
    if (list == nullptr)
        brannoc::RaiseNew("System", "OutOfMemoryException", "");
    // Starts with an empty array and not with null, because Add reads the element class from the
    // current array when it grows.
    list->_items = brannoc_array_new(brannoc_domain_get(), elementClass, 0);
    return list;
}

BrannocObject* CallList::Get(int32_t index) const
{
    // Checked against _size and not against the array length, since the array usually has spare
    // null slots after the last item.
    if (index < 0 || index >= _size)
        brannoc::RaiseNew("System", "ArgumentOutOfRangeException", "Index was out of range.");
    return ArrayItem(_items, uintptr_t(index));
}

void CallList::Add(BrannocObject* item)
{
    const uintptr_t capacity = _items != nullptr ? brannoc_array_length(_items) : 0;
    // The list is full when the size has reached the capacity. Room then grows from 0 to 4, 8, 16
    // and so on, so a run of adds copies the items rarely.
    if (uintptr_t(_size) == capacity)
    {
        BrannocClass* elementClass = brannoc_class_get_element_class(brannoc_object_get_class(_items));
        BrannocArray* grown = brannoc_array_new(brannoc_domain_get(), elementClass, capacity == 0 ? 4 : capacity * 2);
        if (grown == nullptr)
            brannoc::RaiseNew("System", "OutOfMemoryException", "");
        // Copies into the new array before _items is switched, so the list still refers to a
        // complete array if the allocation above raises.
        for (uintptr_t i = 0; i < capacity; ++i)
            SetArrayItem(grown, i, ArrayItem(_items, i));
        _items = grown;
    }
    SetArrayItem(_items, uintptr_t(_size), item);
    ++_size;
    // Bumped on each change, as in the standard generic list, where running enumerators use it to
    // notice that the list was modified.
    ++_version;
}

void CallList::Clear()
{
    // The used slots are set to null so that the array no longer keeps the calls alive. The array
    // itself stays, and later adds reuse its capacity.
    for (int32_t i = 0; i < _size; ++i)
        SetArrayItem(_items, uintptr_t(i), nullptr);
    _size = 0;
    ++_version;
}

// ---- ArgumentCache, PersistentCall, PersistentCallGroup

ArgumentCache* ArgumentCache::New()
{
    return brannoc::New<ArgumentCache>(s_Class);
}

// Sets the same three defaults as PersistentCallCtorThunk, which serves objects constructed from
// script. A change to one has to be made in the other.
PersistentCall* PersistentCall::New()
{
    PersistentCall* call = brannoc::New<PersistentCall>(s_Class);
    call->m_Mode = int32_t(PersistentListenerMode::EventDefined);
    call->m_CallState = int32_t(KorvaEventCallState::RuntimeOnly);
    call->m_Arguments = ArgumentCache::New();
    return call;
}

// Tests just the stored data: a live target and a non-empty name. Whether such a method exists
// turns out later in GetRuntimeCall, which returns null if it does not.
bool PersistentCall::IsValid() const
{
    return !EqualsNullObject(m_Target) && m_MethodName != nullptr && brannoc_string_length(m_MethodName) != 0;
}

namespace
{
// The argument class of an Object-mode call: KorvaEngine.Object unless the cache names another that resolves.
BrannocClass* ObjectArgumentType(ArgumentCache* arguments)
{
    // A null cache raises here for its callers, which then use the cache without a test of their
    // own.
    if (arguments == nullptr)
        RaiseEventNullReference();
    BrannocString* name = arguments->m_ObjectArgumentAssemblyTypeName;
    if (name != nullptr && brannoc_string_length(name) != 0)
    {
        // A name that no longer resolves is not an error; the argument is then treated as a plain
        // KorvaEngine.Object.
        BrannocClass* klass = brannoc::ClassFromAssemblyQualifiedName(brannoc::ToUTF8(name));
        if (klass != nullptr)
            return klass;
    }
    return KorvaEngine::Object::s_Class;
}

// T has to have the layout of klass: Float mode pairs core.Single with a float, and Int mode pairs
// core.Int32 with an int32_t.
template<class T>
BrannocObject* BoxEventValue(BrannocClass* klass, T value)
{
    return brannoc::Box(klass, value);
}
} // namespace

// Turns the stored description into a bound call. Null means there is nothing to run, for a
// switched-off call, a null event or a method that cannot be found, and Initialize then leaves the
// call out.
BaseInvokableCall* PersistentCall::GetRuntimeCall(KorvaEventBase* theEvent)
{
    // Off is the one state singled out here; a call in another state is bound.
    if (m_CallState == int32_t(KorvaEventCallState::Off) || theEvent == nullptr)
        return nullptr;
    // The event does the lookup because in EventDefined mode the wanted signature is made of the
    // event's own argument types.
    BrannocMethod* method = theEvent->FindMethod(this);
    if (method == nullptr)
        return nullptr;
    const brannoc::CoreLibrary& core = brannoc::Core();
    switch (PersistentListenerMode(m_Mode))
    {
        // Only this mode receives the values passed to the event's Invoke. The modes below bind a
        // value stored in m_Arguments, or none for Void, and ignore what the event was invoked
        // with.
        case PersistentListenerMode::EventDefined: return theEvent->GetDelegate(m_Target, method);
        case PersistentListenerMode::Object: return GetObjectCall(m_Target, method, m_Arguments);
        // m_Arguments is known to be non-null from here on, because FindMethod above passes it to
        // ObjectArgumentType in whatever mode, and that raises on null.
        case PersistentListenerMode::Float:
            return CachedInvokableCall::New(core.Single, m_Target, method,
                                            BoxEventValue(core.Single, m_Arguments->floatArgument()));
        case PersistentListenerMode::Int:
            return CachedInvokableCall::New(core.Int32, m_Target, method,
                                            BoxEventValue(core.Int32, m_Arguments->intArgument()));
        case PersistentListenerMode::String:
            return CachedInvokableCall::New(core.String, m_Target, method, m_Arguments->stringArgument());
        case PersistentListenerMode::Bool:
            return CachedInvokableCall::New(core.Boolean, m_Target, method, brannoc::BoxBool(m_Arguments->boolArgument()));
        // The empty list selects the plain InvokableCall, so arguments of the event are not even
        // looked at when the call runs.
        case PersistentListenerMode::Void: return InvokableCall::New({}, m_Target, method);
    }
    // Reached when m_Mode holds a number that matches none of the cases, which is possible because
    // the field is a plain int32_t.
    return nullptr;
}

BaseInvokableCall* PersistentCall::GetObjectCall(KorvaEngine::Object* target, BrannocMethod* method,
                                                 ArgumentCache* arguments)
{
    // Resolves the type just as FindMethod did for the method's parameter, so the lookup and the
    // bound delegate agree on one class. It also raises on a null cache, which is why the next
    // line can use arguments directly.
    BrannocClass* argumentType = ObjectArgumentType(arguments);
    KorvaEngine::Object* argument = arguments->korvaObjectArgument();
    // A destroyed object is passed as it is; a live one of another class becomes null.
    if (!EqualsNullObject(argument) && !brannoc_class_is_subclass_of(argument->klass, argumentType, 1))
        argument = nullptr;
    // argumentType, and not the class of the object, closes the call class. The delegate type
    // therefore stays the same whichever object is stored, null included.
    return CachedInvokableCall::New(argumentType, target, method, argument);
}

// Allocation does not fill m_Calls here, so this does the work that the constructor thunk does for
// script-made groups.
PersistentCallGroup* PersistentCallGroup::New()
{
    PersistentCallGroup* group = brannoc::New<PersistentCallGroup>(s_Class);
    group->m_Calls = CallList::New(PersistentCall::s_Class);
    return group;
}

// Appends to the list and does not clear it first. DirtyPersistentCalls empties the persistent
// part beforehand, otherwise a rebuild would bind the same calls twice.
void PersistentCallGroup::Initialize(InvokableCallList* invokableList, KorvaEventBase* unityEventBase)
{
    if (m_Calls == nullptr)
        return;
    for (int32_t i = 0; i < m_Calls->Count(); ++i)
    {
        PersistentCall* call = static_cast<PersistentCall*>(m_Calls->Get(i));
        // Entries with a null or destroyed target or without a method name are passed over, and
        // the remaining ones keep their order.
        if (call == nullptr || !call->IsValid())
            continue;
        BaseInvokableCall* runtimeCall = call->GetRuntimeCall(unityEventBase);
        if (runtimeCall != nullptr)
            invokableList->AddPersistentInvokableCall(runtimeCall);
    }
}

// ---- Bound calls

void BaseInvokableCall::Invoke(BrannocArray* args)
{
    // The array itself is the single parameter of Invoke. Its elements are unpacked later, in
    // InvokeBoundCall.
    void* params[] = {args};
    brannoc::CallMethod(s_Invoke, this, params);
}

// Asks the concrete class through the abstract Find method whether it binds this target and
// method.
bool BaseInvokableCall::Find(BrannocObject* targetObj, BrannocMethod* method)
{
    // method is a native pointer and not a script object, though the parameter is declared as
    // Object. InvokableCallFindThunk casts it back, and nothing in between may treat it as an
    // object.
    void* params[] = {targetObj, method};
    BrannocObject* result = brannoc::CallMethod(s_Find, this, params);
    // The boxed bool holds one byte, so it is unboxed as uint8_t.
    return result != nullptr && brannoc::Unbox<uint8_t>(result) != 0;
}

// The target is tested first, so with both null the exception names the target. Since a target is
// required, calls bound by target and method always have an object.
void BaseInvokableCall::CheckTargetAndFunction(BrannocObject* target, BrannocMethod* function)
{
    if (target == nullptr)
        RaiseArgumentNull("target");
    if (function == nullptr)
        RaiseArgumentNull("function");
}

bool BaseInvokableCall::AllowInvoke(BrannocDelegate* d)
{
    if (d == nullptr)
        RaiseEventNullReference();
    // A static method needs no target, so it may run with null. An instance method runs if its
    // target reference is not null.
    return !brannoc_method_is_instance(d->method) || d->target != nullptr;
}

void BaseInvokableCall::ThrowOnInvalidArg(BrannocObject* arg, BrannocClass* expected)
{
    // Null passes here whatever the expected class is. For a value class, InvokeBoundCall catches
    // it later and raises a null reference.
    if (arg == nullptr || brannoc_class_is_subclass_of(arg->klass, expected, 1))
        return;
    BrannocString* message =
        KorvaString::Format("Passed argument 'args[0]' is of the wrong type. Type:{0} Expected:{1}",
                            {brannoc_type_get_object(EventTypeOf(arg->klass)), brannoc_type_get_object(EventTypeOf(expected))});
    brannoc::RaiseNew("System", "ArgumentException", brannoc::ToUTF8(message).c_str());
}

namespace
{
// Walks up from the class because a script usually derives its own event. A class derived from the
// one-argument event closed over Int32 is not in the table, but its parent is, and the result is
// (Int32).
EventArgClasses ArgumentsOfClass(BrannocClass* klass)
{
    EventClassTable& table = EventClasses();
    std::lock_guard<std::recursive_mutex> lock(table.mutex);
    for (BrannocClass* current = klass; current != nullptr; current = brannoc_class_get_parent(current))
    {
        auto found = table.argumentsOf.find(current);
        if (found != table.argumentsOf.end())
            return found->second;
    }
    // No entry on the whole chain reads as no arguments, the same result as for the plain arity-0
    // classes.
    return {};
}

// InvokableCall<...>.Invoke(object[] args) for every arity.
void InvokeBoundCall(InvokableCall* call, BrannocArray* args, const EventArgClasses& types)
{
    // Without argument types the array is ignored altogether, so null or an array of some other
    // length is accepted for a plain call.
    if (!types.empty())
    {
        if (args == nullptr)
            RaiseEventNullReference();
        // The length has to match exactly. A two-argument call given an array of one raises, and
        // so does one given three.
        if (brannoc_array_length(args) != types.size())
        {
            const std::string message =
                "Passed argument 'args' is invalid size. Expected size is " + std::to_string(types.size());
            brannoc::RaiseNew("System", "ArgumentException", message.c_str());
        }
        // All arguments are checked before the delegate runs, so a wrong second argument cannot
        // leave a half-made call.
        for (size_t i = 0; i < types.size(); ++i)
            BaseInvokableCall::ThrowOnInvalidArg(ArrayItem(args, i), types[i]);
    }
    // Comes after the argument checks, so wrong arguments raise even when the delegate would not
    // have been allowed to run.
    if (!BaseInvokableCall::AllowInvoke(call->Delegate))
        return;
    // Four slots are enough because MakeClosed refuses more than four arguments. Unused slots stay
    // null.
    void* params[4] = {};
    for (size_t i = 0; i < types.size(); ++i)
    {
        BrannocObject* arg = ArrayItem(args, i);
        if (IsEventValueClass(types[i]))
        {
            // Unboxing: null is a null reference, another value class an invalid cast.
            if (arg == nullptr)
                RaiseEventNullReference();
            // Stricter than the check above, which also accepts derived classes: the bytes are
            // read as exactly this value class, so the class has to be the same.
            if (arg->klass != types[i])
                brannoc::RaiseNew("System", "InvalidCastException", "Specified cast is not valid.");
            // Points into the boxed object and makes no copy. The argument array keeps that object
            // referenced during the call.
            params[i] = brannoc_object_unbox(arg);
        }
        else
        {
            params[i] = arg;
        }
    }
    brannoc::InvokeDelegate(call->Delegate, params);
}

// The argument types come from the class of the object, which lets one thunk serve the plain class
// and the closed ones.
BrannocObject* InvokableCallInvokeThunk(BrannocObject* self, void** args)
{
    InvokableCall* call = static_cast<InvokableCall*>(self);
    InvokeBoundCall(call, static_cast<BrannocArray*>(args[0]), ArgumentsOfClass(self->klass));
    return nullptr;
}

// The event's arguments are dropped and the stored one-element array takes their place. It goes
// through the same checks as ordinary arguments.
BrannocObject* CachedInvokableCallInvokeThunk(BrannocObject* self, void**)
{
    CachedInvokableCall* call = static_cast<CachedInvokableCall*>(self);
    InvokeBoundCall(call, call->m_Arg1, ArgumentsOfClass(self->klass));
    return nullptr;
}

// Target and method are compared by identity, so the same method on another object does not match.
// A call without a delegate never matches.
BrannocObject* InvokableCallFindThunk(BrannocObject* self, void** args)
{
    BrannocDelegate* d = static_cast<InvokableCall*>(self)->Delegate;
    const bool found = d != nullptr && d->target == static_cast<BrannocObject*>(args[0]) &&
                       d->method == static_cast<BrannocMethod*>(args[1]);
    return brannoc::BoxBool(found);
}
} // namespace

InvokableCall* InvokableCall::New(const std::vector<BrannocClass*>& argumentTypes, BrannocObject* target,
                                  BrannocMethod* method)
{
    // Checked before anything is allocated, so a null target or method raises straight away.
    CheckTargetAndFunction(target, method);
    InvokableCall* call = brannoc::New<InvokableCall>(InvokableCallClass(argumentTypes));
    // The delegate class is closed over the same types as the call class, since the Delegate field
    // is declared with that type and InvokeBoundCall passes parameters according to it.
    BrannocDelegate* action = brannoc::NewDelegate(KorvaActionClass(argumentTypes), method, target);
    // A null delegate means that the method does not fit the delegate's signature; it is reported
    // to the script as an argument error.
    if (action == nullptr)
        brannoc::RaiseNew("System", "ArgumentException", "method arguments are incompatible");
    // The field is null in a new object, so combining leaves just action in it.
    call->Delegate = brannoc::CombineDelegates(call->Delegate, action);
    return call;
}

// Takes a delegate that already exists, so target and method are not checked. A delegate for a
// static method, which has no target, can be added this way.
InvokableCall* InvokableCall::New(const std::vector<BrannocClass*>& argumentTypes, BrannocDelegate* action)
{
    InvokableCall* call = brannoc::New<InvokableCall>(InvokableCallClass(argumentTypes));
    call->Delegate = brannoc::CombineDelegates(call->Delegate, action);
    return call;
}

CachedInvokableCall* CachedInvokableCall::New(BrannocClass* argumentType, KorvaEngine::Object* target,
                                              BrannocMethod* method, BrannocObject* argument)
{
    // The class derives from the one-argument call class, so Delegate and Find are inherited and
    // RemoveListener can match it like any other call.
    CachedInvokableCall* call = brannoc::New<CachedInvokableCall>(CachedInvokableCallClass(argumentType));
    call->m_Arg1 = NewObjectArray(1);
    CheckTargetAndFunction(target, method);
    BrannocDelegate* action = brannoc::NewDelegate(KorvaActionClass({argumentType}), method, target);
    if (action == nullptr)
        brannoc::RaiseNew("System", "ArgumentException", "method arguments are incompatible");
    call->Delegate = brannoc::CombineDelegates(call->Delegate, action);
    // Stored as an object, boxed already if it is a value. The same array is passed again each
    // time the call runs.
    SetArrayItem(call->m_Arg1, 0, argument);
    return call;
}

// ---- InvokableCallList

InvokableCallList* InvokableCallList::New()
{
    // Three lists of the same kind with different lives: persistent calls are rebuilt from
    // serialized data, runtime calls stay until they are removed, and executing calls are scratch
    // space for Invoke.
    InvokableCallList* list = brannoc::New<InvokableCallList>(s_Class);
    list->m_PersistentCalls = CallList::New(BaseInvokableCall::s_Class);
    list->m_RuntimeCalls = CallList::New(BaseInvokableCall::s_Class);
    list->m_ExecutingCalls = CallList::New(BaseInvokableCall::s_Class);
    return list;
}

void InvokableCallList::AddPersistentInvokableCall(BaseInvokableCall* call)
{
    m_PersistentCalls->Add(call);
}

void InvokableCallList::AddListener(BaseInvokableCall* call)
{
    m_RuntimeCalls->Add(call);
}

// Leaves the runtime listeners alone, so a rebuild of the persistent calls does not lose listeners
// added from script.
void InvokableCallList::ClearPersistent()
{
    m_PersistentCalls->Clear();
}

// Removes every runtime call that matches, not just the first. With A, B and C where A and C bind
// the same target and method, removing that pair leaves B. Persistent calls are not touched.
void InvokableCallList::RemoveListener(BrannocObject* targetObj, BrannocMethod* method)
{
    // Matches are gathered before anything is changed. Find is a virtual script call, and if it
    // raises, the listener list is still as it was.
    CallList* toRemove = CallList::New(BaseInvokableCall::s_Class);
    for (int32_t i = 0; i < m_RuntimeCalls->Count(); ++i)
    {
        BaseInvokableCall* call = static_cast<BaseInvokableCall*>(m_RuntimeCalls->Get(i));
        if (call->Find(targetObj, method))
            toRemove->Add(call);
    }
    CallList* kept = CallList::New(BaseInvokableCall::s_Class);
    for (int32_t i = 0; i < m_RuntimeCalls->Count(); ++i)
    {
        BrannocObject* call = m_RuntimeCalls->Get(i);
        bool removed = false;
        // Compares references, so a call goes only if Find picked out that very object.
        for (int32_t j = 0; j < toRemove->Count() && !removed; ++j)
            removed = toRemove->Get(j) == call;
        if (!removed)
            kept->Add(call);
    }
    // The list is emptied and refilled in place, so m_RuntimeCalls remains the same object and the
    // kept listeners keep their order.
    m_RuntimeCalls->Clear();
    for (int32_t i = 0; i < kept->Count(); ++i)
        m_RuntimeCalls->Add(kept->Get(i));
}

void InvokableCallList::Invoke(BrannocArray* args)
{
    // Each invocation runs its own snapshot once. The member list serves the outermost invocation; one made from
    // inside a listener (the member list is in use) takes a fresh list.
    CallList* executing = m_ExecutingCalls->Count() == 0 ? m_ExecutingCalls : CallList::New(BaseInvokableCall::s_Class);
    // Persistent calls go in first, so they run before listeners added at run time.
    for (int32_t i = 0; i < m_PersistentCalls->Count(); ++i)
        executing->Add(m_PersistentCalls->Get(i));
    for (int32_t i = 0; i < m_RuntimeCalls->Count(); ++i)
        executing->Add(m_RuntimeCalls->Get(i));
    try
    {
        // Walks the copy, so a listener that adds or removes listeners changes the next
        // invocation, not this one. The first listener to raise ends the loop and the later ones
        // do not run.
        for (int32_t i = 0; i < executing->Count(); ++i)
            static_cast<BaseInvokableCall*>(executing->Get(i))->Invoke(args);
    }
    catch (...)
    {
        // An empty member list is the sign that no invocation is running. If the calls were left
        // in it, later invocations would take it for busy and allocate a fresh list every time.
        executing->Clear();
        throw;
    }
    executing->Clear();
}

// ---- KorvaEventBase

void KorvaEventBase::Construct()
{
    // Starts dirty, so the persistent calls are bound by the first Invoke and not here, where
    // their data may not have been loaded yet.
    m_CallsDirty = true;
    m_Calls = InvokableCallList::New();
    m_PersistentCalls = PersistentCallGroup::New();
    m_TypeName = brannoc::NewString(brannoc::AssemblyQualifiedName(klass).c_str());
}

void KorvaEventBase::OnAfterDeserialize()
{
    // Calls bound earlier came from the old data, so they are dropped and bound again on the next
    // Invoke.
    DirtyPersistentCalls();
    m_TypeName = brannoc::NewString(brannoc::AssemblyQualifiedName(klass).c_str());
}

void KorvaEventBase::DirtyPersistentCalls()
{
    // Clearing and marking belong together: a mark without clearing would double the calls on
    // rebuild, and clearing without a mark would lose them.
    m_Calls->ClearPersistent();
    m_CallsDirty = true;
}

// Binds the persistent calls once and then does nothing until they are marked dirty again, so
// repeated invocations skip the method lookup.
void KorvaEventBase::RebuildPersistentCallsIfNeeded()
{
    if (!m_CallsDirty)
        return;
    // With no group there is nothing to bind, and the event just runs its runtime listeners.
    if (m_PersistentCalls != nullptr)
        m_PersistentCalls->Initialize(m_Calls, this);
    m_CallsDirty = false;
}

void KorvaEventBase::AddCall(BaseInvokableCall* call)
{
    m_Calls->AddListener(call);
}

void KorvaEventBase::RemoveListener(BrannocObject* targetObj, BrannocMethod* method)
{
    m_Calls->RemoveListener(targetObj, method);
}

void KorvaEventBase::Invoke(BrannocArray* args)
{
    // Has to come first, because the list below runs whatever is bound at that moment.
    RebuildPersistentCallsIfNeeded();
    m_Calls->Invoke(args);
}

BrannocMethod* KorvaEventBase::FindMethod(PersistentCall* call)
{
    // Resolved for every mode although just Object mode uses it. This raises on a null argument
    // cache, and GetRuntimeCall relies on that.
    BrannocClass* argumentType = ObjectArgumentType(call->m_Arguments);
    return FindMethod(call->m_MethodName, call->m_Target, PersistentListenerMode(call->m_Mode), argumentType);
}

// Picks the parameter list that the mode stands for and looks for a method with it. Only
// EventDefined asks the concrete event; the other modes have fixed signatures with at most one
// parameter.
BrannocMethod* KorvaEventBase::FindMethod(BrannocString* name, BrannocObject* listener, PersistentListenerMode mode,
                                          BrannocClass* argumentType)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    switch (mode)
    {
        case PersistentListenerMode::EventDefined: return FindMethod_Impl(name, listener);
        case PersistentListenerMode::Void: return GetValidMethodInfo(listener, name, {});
        case PersistentListenerMode::Object:
            // A null argument type falls back to KorvaEngine.Object, the same default as in
            // ObjectArgumentType.
            return GetValidMethodInfo(listener, name,
                                      {argumentType != nullptr ? argumentType : KorvaEngine::Object::s_Class});
        case PersistentListenerMode::Int: return GetValidMethodInfo(listener, name, {core.Int32});
        case PersistentListenerMode::Float: return GetValidMethodInfo(listener, name, {core.Single});
        case PersistentListenerMode::String: return GetValidMethodInfo(listener, name, {core.String});
        case PersistentListenerMode::Bool: return GetValidMethodInfo(listener, name, {core.Boolean});
    }
    return nullptr;
}

BrannocMethod* KorvaEventBase::FindMethod_Impl(BrannocString* name, BrannocObject* targetObj)
{
    void* params[] = {name, targetObj};
    // The returned reference is really a native method pointer that EventFindMethodImplThunk
    // passed through the object return type. It must not be used as a script object.
    return reinterpret_cast<BrannocMethod*>(brannoc::CallMethod(s_FindMethodImpl, this, params));
}

BaseInvokableCall* KorvaEventBase::GetDelegate(BrannocObject* target, BrannocMethod* theFunction)
{
    // The method pointer travels in a parameter declared as Object, as in BaseInvokableCall::Find.
    void* params[] = {target, theFunction};
    return static_cast<BaseInvokableCall*>(brannoc::CallMethod(s_GetDelegate, this, params));
}

BrannocString* KorvaEventBase::ToString()
{
    // The runtime allocates this string, so it is copied into text first and then released with
    // brannoc_free.
    char* full = brannoc_type_get_name(EventTypeOf(klass));
    std::string text = full != nullptr ? full : "";
    brannoc_free(full);
    // The type name appears twice, so a plain event prints as "KorvaEngine.Events.KorvaEvent
    // KorvaEngine.Events.KorvaEvent".
    return brannoc::NewString((text + " " + text).c_str());
}

// Searches from the object's class upwards and returns the first method that has the name and
// parameters, so a declaration in a derived class wins over one in its parent.
BrannocMethod* KorvaEventBase::GetValidMethodInfo(BrannocObject* obj, BrannocString* functionName,
                                                  const std::vector<BrannocClass*>& argumentTypes)
{
    if (obj == nullptr)
        RaiseEventNullReference();
    if (functionName == nullptr)
        return nullptr;
    const std::string name = brannoc::ToUTF8(functionName);
    // Private methods can be bound as well. Static ones are not asked for, in line with bound
    // calls needing a target.
    const int flags = brannoc::kBindingInstance | brannoc::kBindingPublic | brannoc::kBindingNonPublic;
    // Stops before System.Object, so the methods it declares are not offered. An override of
    // ToString in a derived class is still found there.
    for (BrannocClass* klass = obj->klass; klass != nullptr && klass != brannoc::Core().Object;
         klass = brannoc_class_get_parent(klass))
    {
        BrannocMethod* method = brannoc::FindDeclaredMethod(klass, name.c_str(), flags, argumentTypes);
        if (method == nullptr)
            continue;
        // Primitive and non-primitive types do not stand in for each other.
        const std::vector<BrannocClass*> parameters = brannoc::MethodParameterClasses(method);
        bool valid = true;
        // Guards against a looser match from the lookup: for an Int32 argument, a method that
        // takes Object is turned down, because one type is primitive and the other is not. The
        // search then goes on in the parent class.
        for (size_t i = 0; i < parameters.size() && valid; ++i)
            valid = brannoc::ClassIsPrimitive(parameters[i]) == brannoc::ClassIsPrimitive(argumentTypes[i]);
        if (valid)
            return method;
    }
    return nullptr;
}

// ---- KorvaEvent

KorvaEvent* KorvaEvent::New(BrannocClass* eventClass)
{
    KorvaEvent* event = brannoc::New<KorvaEvent>(eventClass);
    if (event == nullptr)
        return nullptr;
    BrannocObject* exception = nullptr;
    // Runs the script constructor, which is what creates the call lists and m_InvokeArray. An
    // event that was merely allocated could not be used.
    brannoc_runtime_object_init_exception(event, &exception);
    // An exception from the constructor is raised again here, so the caller never gets a
    // half-built event.
    if (exception != nullptr)
        brannoc::Raise(static_cast<BrannocException*>(exception));
    return event;
}

std::vector<BrannocClass*> KorvaEvent::ArgumentTypes() const
{
    return ArgumentsOfClass(klass);
}

void KorvaEvent::AddListener(BrannocDelegate* call)
{
    // The call is closed over the event's own argument types, which makes its argument checks fit
    // the array that Invoke fills.
    AddCall(InvokableCall::New(ArgumentTypes(), call));
}

void KorvaEvent::RemoveListener(BrannocDelegate* call)
{
    if (call == nullptr)
        RaiseEventNullReference();
    // Matches by target and method and not by delegate object, so a newly made delegate for the
    // same method removes the listener.
    KorvaEventBase::RemoveListener(call->target, call->method);
}

void KorvaEvent::Invoke(const std::vector<BrannocObject*>& values)
{
    // Bounded by both lengths. The array was sized in the constructor from the event's argument
    // types, so values beyond that number are left out.
    for (size_t i = 0; i < values.size() && i < brannoc_array_length(m_InvokeArray); ++i)
        SetArrayItem(m_InvokeArray, i, values[i]);
    KorvaEventBase::Invoke(m_InvokeArray);
}

// ---- Script methods

namespace
{
// Construct sets up the base part first. The array then gets one slot per event argument, two for
// a two-argument event; for a derived script class the number comes from its closed parent.
BrannocObject* EventCtorThunk(BrannocObject* self, void**)
{
    KorvaEvent* event = static_cast<KorvaEvent*>(self);
    event->Construct();
    event->m_InvokeArray = NewObjectArray(ArgumentsOfClass(self->klass).size());
    return nullptr;
}

// There is nothing to prepare before saving, but the interface method is abstract and needs an
// implementation.
BrannocObject* EventOnBeforeSerializeThunk(BrannocObject*, void**)
{
    return nullptr;
}

BrannocObject* EventOnAfterDeserializeThunk(BrannocObject* self, void**)
{
    static_cast<KorvaEventBase*>(self)->OnAfterDeserialize();
    return nullptr;
}

BrannocObject* EventToStringThunk(BrannocObject* self, void**)
{
    return static_cast<KorvaEventBase*>(self)->ToString();
}

// The script method takes the name first and the target second, while GetValidMethodInfo wants
// them the other way round. The method pointer goes back disguised as an object, and
// FindMethod_Impl casts it back.
BrannocObject* EventFindMethodImplThunk(BrannocObject* self, void** args)
{
    return reinterpret_cast<BrannocObject*>(KorvaEventBase::GetValidMethodInfo(
        static_cast<BrannocObject*>(args[1]), static_cast<BrannocString*>(args[0]), ArgumentsOfClass(self->klass)));
}

// Runs for persistent calls in EventDefined mode and binds the method with the event's full
// argument list.
BrannocObject* EventGetDelegateThunk(BrannocObject* self, void** args)
{
    return InvokableCall::New(ArgumentsOfClass(self->klass), static_cast<BrannocObject*>(args[0]),
                              static_cast<BrannocMethod*>(args[1]));
}

// Invoke(T0 arg0, ...): values arrive as a thunk takes them and are boxed into m_InvokeArray.
BrannocObject* EventInvokeThunk(BrannocObject* self, void** args)
{
    KorvaEvent* event = static_cast<KorvaEvent*>(self);
    const EventArgClasses types = ArgumentsOfClass(self->klass);
    std::vector<BrannocObject*> values;
    // For a value class args[i] points to the raw value, which is boxed to fit an object array.
    // For a reference class args[i] is already the object. Invoking an Int32 event with 5
    // therefore stores a boxed 5.
    for (size_t i = 0; i < types.size(); ++i)
        values.push_back(IsEventValueClass(types[i]) ? brannoc_value_box(brannoc_domain_get(), types[i], args[i])
                                                     : static_cast<BrannocObject*>(args[i]));
    event->Invoke(values);
    return nullptr;
}

BrannocObject* EventAddListenerThunk(BrannocObject* self, void** args)
{
    static_cast<KorvaEvent*>(self)->AddListener(static_cast<BrannocDelegate*>(args[0]));
    return nullptr;
}

BrannocObject* EventRemoveListenerThunk(BrannocObject* self, void** args)
{
    static_cast<KorvaEvent*>(self)->RemoveListener(static_cast<BrannocDelegate*>(args[0]));
    return nullptr;
}

// There is nothing to set, since the fields of a new cache start at zero and null, but the class
// still needs a constructor to call.
BrannocObject* ArgumentCacheCtorThunk(BrannocObject*, void**)
{
    return nullptr;
}

// Serves calls created through the script constructor, with the same defaults as
// PersistentCall::New.
BrannocObject* PersistentCallCtorThunk(BrannocObject* self, void**)
{
    PersistentCall* call = static_cast<PersistentCall*>(self);
    call->m_Mode = int32_t(PersistentListenerMode::EventDefined);
    call->m_CallState = int32_t(KorvaEventCallState::RuntimeOnly);
    call->m_Arguments = ArgumentCache::New();
    return nullptr;
}

BrannocObject* PersistentCallGroupCtorThunk(BrannocObject* self, void**)
{
    static_cast<PersistentCallGroup*>(self)->m_Calls = CallList::New(PersistentCall::s_Class);
    return nullptr;
}

// Mirrors InvokableCallList::New. The lists must exist before the first use, because the methods
// above use them without a null test.
BrannocObject* InvokableCallListCtorThunk(BrannocObject* self, void**)
{
    InvokableCallList* list = static_cast<InvokableCallList*>(self);
    list->m_PersistentCalls = CallList::New(BaseInvokableCall::s_Class);
    list->m_RuntimeCalls = CallList::New(BaseInvokableCall::s_Class);
    list->m_ExecutingCalls = CallList::New(BaseInvokableCall::s_Class);
    return nullptr;
}

BrannocObject* AllowInvokeThunk(BrannocObject*, void** args)
{
    return brannoc::BoxBool(BaseInvokableCall::AllowInvoke(static_cast<BrannocDelegate*>(args[0])));
}

// Fields that are saved get the SerializeField attribute, needed because they are private.
// Run-time state such as m_CallsDirty passes false and is built again after loading.
void AddPrivateField(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset, bool serialized)
{
    BrannocClassField* field = brannoc::AddField(
        klass, {.name = name, .type = EventTypeOf(type), .attributes = BRANNOC_FIELD_PRIVATE, .offset = offset});
    if (field != nullptr && serialized)
        brannoc::AddAttribute(field, SerializeFieldClass());
}

// Lets data saved under an earlier field name still load. The field has to be added to the class
// first, because it is looked up by name here.
void AddFormerNames(BrannocClass* klass, const char* fieldName, std::initializer_list<const char*> names)
{
    BrannocClassField* field = brannoc_class_get_field_from_name(klass, fieldName);
    for (const char* name : names)
        FormerlySerializedAsAttribute::AddTo(field, name);
}

BrannocClass* DefineEventClass(const char* name, BrannocClass* parent, uint32_t flags, size_t size)
{
    // The image comes from the table, so RegisterEvents stores it there before it defines the
    // first class.
    EventClassTable& table = EventClasses();
    return brannoc::DefineClass(table.image, {.nameSpace = "KorvaEngine.Events",
                                              .name = name,
                                              .parent = parent,
                                              .flags = flags,
                                              .size = size});
}

BrannocClass* MakeClosed(int kind, const EventArgClasses& arguments);

// Shared by the plain event and the closed ones. The base methods it overrides have to be
// registered already, otherwise null pointers would go in as override targets.
void AddEventMembers(BrannocClass* klass)
{
    BrannocType* stringType = EventTypeOf(brannoc::Core().String);
    BrannocType* objectType = EventTypeOf(brannoc::Core().Object);
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &EventCtorThunk});
    brannoc::AddMethod(klass, {.name = "FindMethod_Impl",
                               .thunk = &EventFindMethodImplThunk,
                               .returnType = objectType,
                               .parameters = {stringType, objectType},
                               .flags = brannoc::kMethodVirtual,
                               .overrides = {KorvaEventBase::s_FindMethodImpl}});
    brannoc::AddMethod(klass, {.name = "GetDelegate",
                               .thunk = &EventGetDelegateThunk,
                               .returnType = EventTypeOf(BaseInvokableCall::s_Class),
                               .parameters = {objectType, objectType},
                               .flags = brannoc::kMethodVirtual,
                               .overrides = {KorvaEventBase::s_GetDelegate}});
}

// Returns the one class for a kind and argument list and builds it on first use. Asking for a
// cached call over Int32 also builds the call class and the delegate class over Int32, so three
// entries are stored. Null comes back for an argument count the kind does not support, for a null
// argument or when the definition fails.
BrannocClass* MakeClosed(int kind, const EventArgClasses& arguments)
{
    EventClassTable& table = EventClasses();
    // Definitions below take the metadata lock: it comes first, as in the assembly build.
    brannoc::MetadataLockScope metadata;
    std::lock_guard<std::recursive_mutex> lock(table.mutex);
    // Reusing the stored class keeps class pointers comparable, and the code relies on that: one
    // argument list must not lead to two different classes.
    auto found = table.closed.find({kind, arguments});
    if (found != table.closed.end())
        return found->second;
    for (BrannocClass* argument : arguments)
        if (argument == nullptr)
            return nullptr;
    const size_t arity = arguments.size();
    BrannocClass* klass = nullptr;
    switch (kind)
    {
        case kEventKindEvent:
        {
            // The plain event has no arguments to close over, so arity 0 is refused here and
            // KorvaEventClass answers for it directly.
            if (arity == 0 || arity > 4)
                return nullptr;
            // Abstract, so a script has to derive a class of its own from it, while the plain
            // event can be created as it is.
            klass = brannoc::DefineClass(nullptr, {.parent = KorvaEventBase::s_Class,
                                                   .flags = brannoc::kClassAbstract | brannoc::kClassSerializable,
                                                   .size = sizeof(KorvaEvent),
                                                   .genericDefinition = table.eventDefinitions[arity],
                                                   .genericArguments = EventTypesOf(arguments)});
            if (klass == nullptr)
                return nullptr;
            // Entered per class, so the thunks can find the argument types again from an object at
            // run time.
            table.argumentsOf[klass] = arguments;
            AddPrivateField(klass, "m_InvokeArray", ObjectArrayClass(), brannoc::FieldOffset(&KorvaEvent::m_InvokeArray),
                            false);
            AddEventMembers(klass);
            // Calls back into this function with both locks held, so each of them has to allow the
            // same thread in again.
            BrannocClass* action = MakeClosed(kEventKindAction, arguments);
            brannoc::AddMethod(klass, {.name = "AddListener",
                                       .thunk = &EventAddListenerThunk,
                                       .parameters = {EventTypeOf(action)}});
            brannoc::AddMethod(klass, {.name = "RemoveListener",
                                       .thunk = &EventRemoveListenerThunk,
                                       .parameters = {EventTypeOf(action)}});
            brannoc::AddMethod(klass, {.name = "Invoke", .thunk = &EventInvokeThunk, .parameters = EventTypesOf(arguments)});
            break;
        }
        case kEventKindCall:
        {
            if (arity == 0 || arity > 4)
                return nullptr;
            klass = brannoc::DefineClass(nullptr, {.parent = BaseInvokableCall::s_Class,
                                                   .size = sizeof(InvokableCall),
                                                   .genericDefinition = table.callDefinitions[arity],
                                                   .genericArguments = EventTypesOf(arguments)});
            if (klass == nullptr)
                return nullptr;
            table.argumentsOf[klass] = arguments;
            // The field type is the delegate class for the same arguments, which is built here if
            // it does not exist yet.
            AddPrivateField(klass, "Delegate", MakeClosed(kEventKindAction, arguments),
                            brannoc::FieldOffset(&InvokableCall::Delegate), false);
            brannoc::AddMethod(klass, {.name = "Invoke",
                                       .thunk = &InvokableCallInvokeThunk,
                                       .parameters = {EventTypeOf(ObjectArrayClass())},
                                       .flags = brannoc::kMethodVirtual,
                                       .overrides = {BaseInvokableCall::s_Invoke}});
            // The second parameter stands for the method pointer; it is declared as Object to
            // agree with the base method.
            brannoc::AddMethod(klass, {.name = "Find",
                                       .thunk = &InvokableCallFindThunk,
                                       .returnType = EventTypeOf(brannoc::Core().Boolean),
                                       .parameters = {EventTypeOf(brannoc::Core().Object), EventTypeOf(brannoc::Core().Object)},
                                       .flags = brannoc::kMethodVirtual,
                                       .overrides = {BaseInvokableCall::s_Find}});
            break;
        }
        case kEventKindCached:
        {
            if (arity != 1)
                return nullptr;
            // The parent is closed first, because the cached class for T derives from the call
            // class for T and inherits its Delegate field and Find.
            BrannocClass* parent = MakeClosed(kEventKindCall, arguments);
            klass = brannoc::DefineClass(nullptr, {.parent = parent,
                                                   .size = sizeof(CachedInvokableCall),
                                                   .genericDefinition = table.cachedDefinition,
                                                   .genericArguments = EventTypesOf(arguments)});
            if (klass == nullptr)
                return nullptr;
            table.argumentsOf[klass] = arguments;
            AddPrivateField(klass, "m_Arg1", ObjectArrayClass(), brannoc::FieldOffset(&CachedInvokableCall::m_Arg1),
                            false);
            // Overrides the same base method as the parent class does, so invoking a cached call
            // uses the stored argument.
            brannoc::AddMethod(klass, {.name = "Invoke",
                                       .thunk = &CachedInvokableCallInvokeThunk,
                                       .parameters = {EventTypeOf(ObjectArrayClass())},
                                       .flags = brannoc::kMethodVirtual,
                                       .overrides = {BaseInvokableCall::s_Invoke}});
            break;
        }
        case kEventKindAction:
        {
            if (arity == 0 || arity > 4)
                return nullptr;
            // The argument list goes in twice, as the delegate's parameter types and as its
            // generic arguments. The class is not added to argumentsOf, because no lookup starts
            // from a delegate.
            klass = brannoc::DefineDelegateClass(nullptr, "KorvaEngine.Events", nullptr, nullptr,
                                                 EventTypesOf(arguments), table.actionDefinitions[arity],
                                                 EventTypesOf(arguments));
            break;
        }
    }
    // Stored once the class is complete. A failed definition is not stored, so a later request
    // tries again.
    if (klass != nullptr)
        table.closed[{kind, arguments}] = klass;
    return klass;
}
} // namespace

BrannocClass* KorvaEventClass(const std::vector<BrannocClass*>& arguments)
{
    // An empty list gives the plain class from the table, which is null until RegisterEvents has
    // run.
    return arguments.empty() ? EventClasses().eventDefinitions[0] : MakeClosed(kEventKindEvent, arguments);
}

BrannocClass* InvokableCallClass(const std::vector<BrannocClass*>& arguments)
{
    return arguments.empty() ? EventClasses().callDefinitions[0] : MakeClosed(kEventKindCall, arguments);
}

BrannocClass* CachedInvokableCallClass(BrannocClass* argument)
{
    return MakeClosed(kEventKindCached, {argument});
}

BrannocClass* KorvaActionClass(const std::vector<BrannocClass*>& arguments)
{
    return arguments.empty() ? EventClasses().actionDefinitions[0] : MakeClosed(kEventKindAction, arguments);
}

void RegisterEvents(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    EventClassTable& table = EventClasses();
    // Same lock order as in MakeClosed, metadata before table. Taking them in opposite orders on
    // two threads could deadlock.
    brannoc::MetadataLockScope metadata;
    std::lock_guard<std::recursive_mutex> lock(table.mutex);
    table.image = image;
    BrannocType* objectType = EventTypeOf(core.Object);
    BrannocType* stringType = EventTypeOf(core.String);

    // Both enums are based on Int32, which fits the int32_t members m_Mode and m_CallState that
    // are declared with them below.
    for (const char* name : {"PersistentListenerMode", "KorvaEventCallState"})
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.Events",
                                     .name = name,
                                     .flags = brannoc::kClassEnum | brannoc::kClassValueType,
                                     .enumBase = core.Int32});
    BrannocClass* modeClass = brannoc_class_from_name(image, "KorvaEngine.Events", "PersistentListenerMode");
    BrannocClass* stateClass = brannoc_class_from_name(image, "KorvaEngine.Events", "KorvaEventCallState");

    BrannocClass* receiver = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "ISerializationCallbackReceiver", .flags = brannoc::kClassInterface});
    // The two interface methods are kept in variables because KorvaEventBase names them as
    // override targets further down.
    BrannocMethod* beforeSerialize = brannoc::AddMethod(
        receiver, {.name = "OnBeforeSerialize", .flags = brannoc::kMethodVirtual | brannoc::kMethodAbstract});
    BrannocMethod* afterDeserialize = brannoc::AddMethod(
        receiver, {.name = "OnAfterDeserialize", .flags = brannoc::kMethodVirtual | brannoc::kMethodAbstract});

    // ArgumentCache
    BrannocClass* cache = DefineEventClass("ArgumentCache", nullptr, brannoc::kClassSerializable, sizeof(ArgumentCache));
    // Set before the classes that depend on it: the call class below declares a field of this
    // type.
    ArgumentCache::s_Class = cache;
    // Name, type and offset describe the C++ member to the runtime, so a member that is moved or
    // retyped needs its entry here changed as well.
    AddPrivateField(cache, "m_ObjectArgument", KorvaEngine::Object::s_Class,
                    brannoc::FieldOffset(&ArgumentCache::m_ObjectArgument), true);
    AddPrivateField(cache, "m_ObjectArgumentAssemblyTypeName", core.String,
                    brannoc::FieldOffset(&ArgumentCache::m_ObjectArgumentAssemblyTypeName), true);
    AddPrivateField(cache, "m_IntArgument", core.Int32, brannoc::FieldOffset(&ArgumentCache::m_IntArgument), true);
    AddPrivateField(cache, "m_FloatArgument", core.Single, brannoc::FieldOffset(&ArgumentCache::m_FloatArgument), true);
    AddPrivateField(cache, "m_StringArgument", core.String, brannoc::FieldOffset(&ArgumentCache::m_StringArgument),
                    true);
    AddPrivateField(cache, "m_BoolArgument", core.Boolean, brannoc::FieldOffset(&ArgumentCache::m_BoolArgument), true);
    // Follows the AddPrivateField calls, since the names are attached to fields that already
    // exist.
    AddFormerNames(cache, "m_ObjectArgument", {"objectArgument"});
    AddFormerNames(cache, "m_ObjectArgumentAssemblyTypeName", {"objectArgumentAssemblyTypeName"});
    AddFormerNames(cache, "m_IntArgument", {"intArgument"});
    AddFormerNames(cache, "m_FloatArgument", {"floatArgument"});
    AddFormerNames(cache, "m_StringArgument", {"stringArgument"});
    brannoc::AddMethod(cache, {.name = ".ctor", .thunk = &ArgumentCacheCtorThunk});

    // PersistentCall
    BrannocClass* call = DefineEventClass("PersistentCall", nullptr, brannoc::kClassSerializable, sizeof(PersistentCall));
    PersistentCall::s_Class = call;
    AddPrivateField(call, "m_Target", KorvaEngine::Object::s_Class, brannoc::FieldOffset(&PersistentCall::m_Target), true);
    AddPrivateField(call, "m_MethodName", core.String, brannoc::FieldOffset(&PersistentCall::m_MethodName), true);
    AddPrivateField(call, "m_Mode", modeClass, brannoc::FieldOffset(&PersistentCall::m_Mode), true);
    AddPrivateField(call, "m_Arguments", cache, brannoc::FieldOffset(&PersistentCall::m_Arguments), true);
    AddPrivateField(call, "m_CallState", stateClass, brannoc::FieldOffset(&PersistentCall::m_CallState), true);
    AddFormerNames(call, "m_Target", {"instance"});
    AddFormerNames(call, "m_MethodName", {"methodName"});
    AddFormerNames(call, "m_Mode", {"mode"});
    AddFormerNames(call, "m_Arguments", {"arguments"});
    // Two earlier names lead to this field, so data saved under either of them is still read.
    AddFormerNames(call, "m_CallState", {"m_Enabled", "enabled"});
    brannoc::AddMethod(call, {.name = ".ctor", .thunk = &PersistentCallCtorThunk});

    // PersistentCallGroup
    BrannocClass* group =
        DefineEventClass("PersistentCallGroup", nullptr, brannoc::kClassSerializable, sizeof(PersistentCallGroup));
    PersistentCallGroup::s_Class = group;
    // The list class is made from the PersistentCall class, which is why that class is defined
    // first.
    AddPrivateField(group, "m_Calls", brannoc::GenericListClass(call), brannoc::FieldOffset(&PersistentCallGroup::m_Calls),
                    true);
    AddFormerNames(group, "m_Calls", {"m_Listeners"});
    brannoc::AddMethod(group, {.name = ".ctor", .thunk = &PersistentCallGroupCtorThunk});

    // Bound calls
    BrannocClass* base =
        DefineEventClass("BaseInvokableCall", nullptr, brannoc::kClassAbstract, sizeof(BaseInvokableCall));
    BaseInvokableCall::s_Class = base;
    BrannocType* objectArrayType = EventTypeOf(ObjectArrayClass());
    // The returned method pointer is kept because every concrete call class overrides it and
    // BaseInvokableCall::Invoke calls through it.
    BaseInvokableCall::s_Invoke =
        brannoc::AddMethod(base, {.name = "Invoke",
                                  .parameters = {objectArrayType},
                                  .flags = brannoc::kMethodVirtual | brannoc::kMethodAbstract});
    BaseInvokableCall::s_Find =
        brannoc::AddMethod(base, {.name = "Find",
                                  .returnType = EventTypeOf(core.Boolean),
                                  .parameters = {objectType, objectType},
                                  .flags = brannoc::kMethodVirtual | brannoc::kMethodAbstract});
    brannoc::AddMethod(base, {.name = "AllowInvoke",
                              .thunk = &AllowInvokeThunk,
                              .returnType = EventTypeOf(core.Boolean),
                              .parameters = {EventTypeOf(core.Delegate)},
                              .flags = brannoc::kMethodStatic});

    // Generic definitions; arity 0 is the plain class.
    static const char* const kActionNames[] = {"KorvaAction", "KorvaAction`1", "KorvaAction`2", "KorvaAction`3",
                                               "KorvaAction`4"};
    static const char* const kCallNames[] = {"InvokableCall", "InvokableCall`1", "InvokableCall`2", "InvokableCall`3",
                                             "InvokableCall`4"};
    static const char* const kEventNames[] = {"KorvaEvent", "KorvaEvent`1", "KorvaEvent`2", "KorvaEvent`3",
                                              "KorvaEvent`4"};
    // With no arguments the delegate can be used right away, so it is defined in full. The generic
    // ones below are definitions, and their parameters are supplied when MakeClosed closes them.
    table.actionDefinitions[0] = brannoc::DefineDelegateClass(image, "KorvaEngine.Events", kActionNames[0], nullptr, {});
    for (int arity = 1; arity <= 4; ++arity)
        table.actionDefinitions[arity] =
            brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.Events",
                                         .name = kActionNames[arity],
                                         .parent = core.MulticastDelegate,
                                         .flags = brannoc::kClassGeneric | brannoc::kClassSealed});

    table.callDefinitions[0] = DefineEventClass(kCallNames[0], base, 0, sizeof(InvokableCall));
    // Marks the plain call as a known class without arguments, so ArgumentsOfClass stops here and
    // need not climb to the root.
    table.argumentsOf[table.callDefinitions[0]] = {};
    AddPrivateField(table.callDefinitions[0], "Delegate", table.actionDefinitions[0],
                    brannoc::FieldOffset(&InvokableCall::Delegate), false);
    // The same thunk as for the closed calls; with an empty type list it passes no parameters to
    // the delegate.
    brannoc::AddMethod(table.callDefinitions[0], {.name = "Invoke",
                                                  .thunk = &InvokableCallInvokeThunk,
                                                  .parameters = {objectArrayType},
                                                  .flags = brannoc::kMethodVirtual,
                                                  .overrides = {BaseInvokableCall::s_Invoke}});
    brannoc::AddMethod(table.callDefinitions[0], {.name = "Find",
                                                  .thunk = &InvokableCallFindThunk,
                                                  .returnType = EventTypeOf(core.Boolean),
                                                  .parameters = {objectType, objectType},
                                                  .flags = brannoc::kMethodVirtual,
                                                  .overrides = {BaseInvokableCall::s_Find}});
    for (int arity = 1; arity <= 4; ++arity)
        table.callDefinitions[arity] =
            DefineEventClass(kCallNames[arity], base, brannoc::kClassGeneric, sizeof(InvokableCall));
    // No parent is given, because the real one depends on the argument. MakeClosed sets it when
    // the class is closed.
    table.cachedDefinition =
        DefineEventClass("CachedInvokableCall`1", nullptr, brannoc::kClassGeneric, sizeof(CachedInvokableCall));

    BrannocClass* list = DefineEventClass("InvokableCallList", nullptr, 0, sizeof(InvokableCallList));
    InvokableCallList::s_Class = list;
    BrannocClass* callListClass = brannoc::GenericListClass(base);
    // None of the three lists is serialized, because the bound calls are made again from the
    // persistent data.
    AddPrivateField(list, "m_PersistentCalls", callListClass, brannoc::FieldOffset(&InvokableCallList::m_PersistentCalls),
                    false);
    AddPrivateField(list, "m_RuntimeCalls", callListClass, brannoc::FieldOffset(&InvokableCallList::m_RuntimeCalls), false);
    AddPrivateField(list, "m_ExecutingCalls", callListClass, brannoc::FieldOffset(&InvokableCallList::m_ExecutingCalls),
                    false);
    brannoc::AddMethod(list, {.name = ".ctor", .thunk = &InvokableCallListCtorThunk});

    // KorvaEventBase
    BrannocClass* eventBase = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.Events",
                                                           .name = "KorvaEventBase",
                                                           .interfaces = {receiver},
                                                           .flags = brannoc::kClassAbstract | brannoc::kClassSerializable,
                                                           .size = sizeof(KorvaEventBase)});
    KorvaEventBase::s_Class = eventBase;
    // m_PersistentCalls and m_TypeName are saved, while m_Calls and m_CallsDirty describe bound
    // state and are not. Loading therefore has to end in OnAfterDeserialize, which marks the calls
    // for rebuilding.
    AddPrivateField(eventBase, "m_Calls", list, brannoc::FieldOffset(&KorvaEventBase::m_Calls), false);
    AddPrivateField(eventBase, "m_PersistentCalls", group, brannoc::FieldOffset(&KorvaEventBase::m_PersistentCalls), true);
    AddPrivateField(eventBase, "m_TypeName", core.String, brannoc::FieldOffset(&KorvaEventBase::m_TypeName), true);
    AddPrivateField(eventBase, "m_CallsDirty", core.Boolean, brannoc::FieldOffset(&KorvaEventBase::m_CallsDirty), false);
    AddFormerNames(eventBase, "m_PersistentCalls", {"m_PersistentListeners"});
    brannoc::AddMethod(eventBase, {.name = "ToString",
                                   .thunk = &EventToStringThunk,
                                   .returnType = stringType,
                                   .flags = brannoc::kMethodVirtual});
    brannoc::AddMethod(eventBase, {.name = "OnBeforeSerialize",
                                   .thunk = &EventOnBeforeSerializeThunk,
                                   .flags = brannoc::kMethodVirtual,
                                   .overrides = {beforeSerialize}});
    // This override is how the serializer reaches the event after loading; without it, calls bound
    // from the old data would go on running.
    brannoc::AddMethod(eventBase, {.name = "OnAfterDeserialize",
                                   .thunk = &EventOnAfterDeserializeThunk,
                                   .flags = brannoc::kMethodVirtual,
                                   .overrides = {afterDeserialize}});
    // Has to be registered before AddEventMembers runs below, since that function passes
    // s_FindMethodImpl and s_GetDelegate as override targets.
    KorvaEventBase::s_FindMethodImpl =
        brannoc::AddMethod(eventBase, {.name = "FindMethod_Impl",
                                       .returnType = objectType,
                                       .parameters = {stringType, objectType},
                                       .flags = brannoc::kMethodVirtual | brannoc::kMethodAbstract});
    KorvaEventBase::s_GetDelegate =
        brannoc::AddMethod(eventBase, {.name = "GetDelegate",
                                       .returnType = EventTypeOf(base),
                                       .parameters = {objectType, objectType},
                                       .flags = brannoc::kMethodVirtual | brannoc::kMethodAbstract});

    // Not abstract and not generic, so scripts can create it directly. It still gets an
    // m_InvokeArray, of length zero.
    table.eventDefinitions[0] =
        DefineEventClass(kEventNames[0], eventBase, brannoc::kClassSerializable, sizeof(KorvaEvent));
    table.argumentsOf[table.eventDefinitions[0]] = {};
    AddPrivateField(table.eventDefinitions[0], "m_InvokeArray", ObjectArrayClass(),
                    brannoc::FieldOffset(&KorvaEvent::m_InvokeArray), false);
    AddEventMembers(table.eventDefinitions[0]);
    // Declared without parameters. The shared thunk finds no argument types and so never reads
    // args.
    brannoc::AddMethod(table.eventDefinitions[0], {.name = "Invoke", .thunk = &EventInvokeThunk});
    // Definitions only; their members are added by MakeClosed to each closed class, where the
    // argument types are known.
    for (int arity = 1; arity <= 4; ++arity)
        table.eventDefinitions[arity] = DefineEventClass(
            kEventNames[arity], eventBase, brannoc::kClassGeneric | brannoc::kClassAbstract | brannoc::kClassSerializable,
            sizeof(KorvaEvent));
}
}
}
