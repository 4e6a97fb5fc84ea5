// Delegates: delegate types, binding a handler, combine, remove and invocation in combine order.
#include "Platform/ScriptRuntime/RuntimeInternal.h"

#include <new>
#include <utility>

namespace brannoc
{
namespace detail
{
namespace
{
// Null is accepted and answered with false, so NewDelegate can pass its argument on unchecked.
bool IsDelegateClass(const BrannocClass* klass)
{
    return klass != nullptr && ClassIsSubclassOf(klass, Core().MulticastDelegate, false) &&
           (klass->flags & kClassAbstract) == 0;
}

// Searches from the class itself upwards, so the most derived Invoke wins. The match is by name
// alone; null means that no class in the chain has one.
BrannocMethod* InvokeMethodOf(const BrannocClass* klass)
{
    for (const BrannocClass* current = klass; current != nullptr; current = current->parent)
    {
        for (BrannocMethod* method : current->methods)
        {
            if (method->name == "Invoke")
                return method;
        }
    }
    return nullptr;
}

// Null counts as no handlers and a delegate without an invocation list as one, itself. Only a
// combined delegate has a list, and its length is the count.
size_t Count(const BrannocDelegate* handlers)
{
    if (handlers == nullptr)
        return 0;
    return handlers->invocationList != nullptr ? size_t(handlers->invocationList->length) : 1;
}

// A delegate without a list is its own sole entry, and the index is then ignored. Handlers must
// not be null and the index must be below Count.
BrannocDelegate* HandlerAt(BrannocDelegate* handlers, size_t index)
{
    if (handlers->invocationList == nullptr)
        return handlers;
    return *reinterpret_cast<BrannocDelegate**>(
        ScriptArrayElementAddress(handlers->invocationList, kScriptReferenceSize, index));
}

// Identity of method and target decides, not identity of the delegate. A handler can therefore be
// removed with a second delegate made from the same method and target.
bool SameHandler(const BrannocDelegate* a, const BrannocDelegate* b)
{
    return a->method == b->method && a->target == b->target;
}

// The classes must be identical; a common base is not enough. Both arguments are dereferenced, so
// callers deal with null first.
void RequireSameType(const BrannocDelegate* a, const BrannocDelegate* b)
{
    if (a->klass != b->klass)
        Raise(MakeException(Core().ArgumentException, "Delegates must be of the same type."));
}

// A delegate of klass calling handlers[first, first + count) of each source run, in order.
struct Run
{
    BrannocDelegate* source;
    size_t first;
    // May be zero, in which case Build never looks at the source.
    size_t count;
};

// Gives null for no handlers, the existing delegate for one and a new combined delegate for two or
// more. The entries come from HandlerAt, so the new list holds single handlers and lists never
// nest. The sources are left unchanged, which lets other holders go on using them.
BrannocDelegate* Build(BrannocClass* klass, std::initializer_list<Run> runs)
{
    size_t total = 0;
    for (const Run& run : runs)
        total += run.count;
    if (total == 0)
        return nullptr;
    // With a total of one, exactly one run has a count of one and the others are empty. Reusing
    // that delegate keeps a list from ever having a single entry.
    if (total == 1)
    {
        for (const Run& run : runs)
        {
            if (run.count == 1)
                return HandlerAt(run.source, run.first);
        }
    }
    BrannocArray* list = AllocateArray(Core().Delegate, total);
    BrannocDelegate* combined = static_cast<BrannocDelegate*>(AllocateObject(klass));
    // Both allocations are checked before either object is filled in.
    if (list == nullptr || combined == nullptr)
        throw std::bad_alloc();
    BrannocDelegate** slots = reinterpret_cast<BrannocDelegate**>(ScriptArrayElementAddress(list, kScriptReferenceSize, 0));
    // Runs on across the sources: runs of 2 and 3 handlers fill slots 0 to 1 and then 2 to 4.
    size_t at = 0;
    for (const Run& run : runs)
    {
        for (size_t i = 0; i < run.count; ++i)
            slots[at++] = HandlerAt(run.source, run.first + i);
    }
    // As a combined delegate's own target and method, the last handler's.
    combined->target = slots[total - 1]->target;
    combined->method = slots[total - 1]->method;
    combined->invocationList = list;
    return combined;
}

BrannocObject* InvokeThunk(BrannocObject* self, void** args)
{
    return InvokeDelegate(static_cast<BrannocDelegate*>(self), args);
}

// Shared by BeginInvoke and EndInvoke, which exist on each delegate type but always raise. No
// return is needed because RaiseNew does not come back.
BrannocObject* AsynchronousThunk(BrannocObject*, void**)
{
    RaiseNew("System", "NotSupportedException", "Asynchronous delegate invocation is not supported.");
}

// The method is static, so the first parameter is unused. The args entries are the references
// themselves, not pointers to them, and either may be null.
BrannocObject* CombineThunk(BrannocObject*, void** args)
{
    return CombineDelegates(static_cast<BrannocDelegate*>(args[0]), static_cast<BrannocDelegate*>(args[1]));
}

BrannocObject* RemoveThunk(BrannocObject*, void** args)
{
    return RemoveDelegate(static_cast<BrannocDelegate*>(args[0]), static_cast<BrannocDelegate*>(args[1]));
}
} // namespace

// Describes the native members of BrannocDelegate as fields of the script classes, by offset, so
// both sides see the same storage. The core classes used here must already exist.
void BuildDelegates(BrannocImage*)
{
    const CoreLibrary& core = Core();
    BrannocType* delegateType = &core.Delegate->byvalType;
    AddField(core.Delegate, {.name = "m_target",
                             .type = &core.Object->byvalType,
                             .attributes = BRANNOC_FIELD_PRIVATE,
                             .offset = FieldOffset(&BrannocDelegate::target)});
    AddField(core.Delegate, {.name = "method_ptr",
                             .type = &core.IntPtr->byvalType,
                             .attributes = BRANNOC_FIELD_PRIVATE,
                             .offset = FieldOffset(&BrannocDelegate::method)});
    // The array type has to agree with the Core().Delegate array that Build allocates for the
    // list.
    AddField(core.MulticastDelegate, {.name = "delegates",
                                      .type = &ArrayClassOf(core.Delegate)->byvalType,
                                      .attributes = BRANNOC_FIELD_PRIVATE,
                                      .offset = FieldOffset(&BrannocDelegate::invocationList)});
    AddMethod(core.Delegate, {.name = "Combine",
                              .thunk = &CombineThunk,
                              .returnType = delegateType,
                              .parameters = {delegateType, delegateType},
                              .flags = kMethodStatic});
    AddMethod(core.Delegate, {.name = "Remove",
                              .thunk = &RemoveThunk,
                              .returnType = delegateType,
                              .parameters = {delegateType, delegateType},
                              .flags = kMethodStatic});
}

} // namespace detail

using namespace detail;

// Creates a sealed, non-abstract child of MulticastDelegate, which is what IsDelegateClass asks
// for. Returns null, with no methods added, when the class cannot be defined.
BrannocClass* DefineDelegateClass(BrannocImage* image, const char* nameSpace, const char* name,
                                  BrannocType* returnType, std::vector<BrannocType*> parameters,
                                  BrannocClass* genericDefinition, std::vector<BrannocType*> genericArguments)
{
    BrannocClass* klass = DefineClass(image, {.nameSpace = nameSpace,
                                              .name = name,
                                              .parent = Core().MulticastDelegate,
                                              .flags = kClassSealed | kClassSerializable,
                                              .genericDefinition = genericDefinition,
                                              .genericArguments = std::move(genericArguments)});
    if (klass == nullptr)
        return nullptr;
    // The parameters are copied, not moved, because BeginInvoke needs them again below.
    // NewDelegate later finds this method by its name to learn how many arguments a call passes.
    AddMethod(klass, {.name = "Invoke",
                      .thunk = &InvokeThunk,
                      .returnType = returnType,
                      .parameters = parameters,
                      .flags = kMethodVirtual});
    // BeginInvoke(parameters..., AsyncCallback callback, object state) and EndInvoke(IAsyncResult result).
    BrannocType* objectType = &Core().Object->byvalType;
    std::vector<BrannocType*> beginParameters = parameters;
    // Callback and state are both declared as plain objects, so a delegate with two parameters
    // gets a BeginInvoke with four.
    beginParameters.push_back(objectType);
    beginParameters.push_back(objectType);
    AddMethod(klass, {.name = "BeginInvoke",
                      .thunk = &AsynchronousThunk,
                      .returnType = objectType,
                      .parameters = beginParameters,
                      .flags = kMethodVirtual});
    AddMethod(klass, {.name = "EndInvoke",
                      .thunk = &AsynchronousThunk,
                      .returnType = returnType,
                      .parameters = {objectType},
                      .flags = kMethodVirtual});
    return klass;
}

// Problems with the arguments are logged and answered with null, not raised. All checks come
// before the allocation, so a refused request creates no object.
BrannocDelegate* NewDelegate(BrannocClass* delegateClass, BrannocMethod* method, BrannocObject* target)
{
    if (!ReadyOnThisThread("NewDelegate"))
        return nullptr;
    if (!IsDelegateClass(delegateClass))
    {
        Log("NewDelegate: %s is not a delegate type.", FullName(delegateClass).c_str());
        return nullptr;
    }
    if (method == nullptr)
    {
        Log("NewDelegate: no method for a %s.", FullName(delegateClass).c_str());
        return nullptr;
    }
    // A thunk receives a bare argument array without a length, so a method expecting more
    // parameters than Invoke passes would read beyond it.
    const BrannocMethod* invoke = InvokeMethodOf(delegateClass);
    if (invoke != nullptr && invoke->parameters.size() != method->parameters.size())
    {
        Log("NewDelegate: %s::%s takes %zu parameters, a %s passes %zu.", FullName(method->klass).c_str(),
            method->name.c_str(), method->parameters.size(), FullName(delegateClass).c_str(),
            invoke->parameters.size());
        return nullptr;
    }
    BrannocMethod* bound = method;
    if ((method->flags & kMethodStatic) != 0)
    {
        // Any target passed with a static method is dropped, so delegates to the same static
        // method compare equal in SameHandler.
        target = nullptr;
    }
    else
    {
        if (target == nullptr || !ClassIsSubclassOf(target->klass, method->klass, true))
        {
            Log("NewDelegate: %s::%s needs a target of its class.", FullName(method->klass).c_str(),
                method->name.c_str());
            return nullptr;
        }
        // Resolves to the implementation for the target's own class: binding a virtual base method
        // to a derived object stores the derived override. A non-virtual method that has a thunk
        // is bound as given.
        if (method->thunk == nullptr || (method->flags & kMethodVirtual) != 0)
            bound = FindVirtualImplementation(target->klass, method);
    }
    // InvokeDelegate calls the thunk without testing it and relies on this check, which covers
    // static methods as well.
    if (bound == nullptr || bound->thunk == nullptr)
    {
        Log("NewDelegate: %s::%s has no implementation.", FullName(method->klass).c_str(), method->name.c_str());
        return nullptr;
    }
    BrannocDelegate* handler = static_cast<BrannocDelegate*>(AllocateObject(delegateClass));
    if (handler == nullptr)
        return nullptr;
    // Only target and method are set. The invocation list has to stay null, since that marks a
    // single handler for Count and HandlerAt.
    handler->target = target;
    handler->method = bound;
    return handler;
}

// Handlers of a come before those of b, and duplicates are kept. If one side is null the other is
// returned as it is, without a copy or a type check.
BrannocDelegate* CombineDelegates(BrannocDelegate* a, BrannocDelegate* b)
{
    if (a == nullptr)
        return b;
    if (b == nullptr)
        return a;
    RequireSameType(a, b);
    return Build(a->klass, {{a, 0, Count(a)}, {b, 0, Count(b)}});
}

// Removes the last place where value's handlers occur as an unbroken sequence, and only that one.
// Without a match the source itself comes back.
BrannocDelegate* RemoveDelegate(BrannocDelegate* source, BrannocDelegate* value)
{
    if (source == nullptr || value == nullptr)
        return source;
    RequireSameType(source, value);
    const size_t total = Count(source);
    const size_t count = Count(value);
    // Tries the latest start first. For A, B, C, B minus B, start begins at 4, drops to 3 and
    // matches, leaving A, B, C. The decrement follows the comparison, so start 0 is tried too. If
    // value is longer than source, start is 0 and the body never runs, which avoids an unsigned
    // wrap in the subtraction.
    for (size_t start = total >= count ? total - count + 1 : 0; start-- > 0;)
    {
        bool match = true;
        for (size_t i = 0; i < count && match; ++i)
            match = SameHandler(HandlerAt(source, start + i), HandlerAt(value, i));
        // Keeps what lies before and after the match. Removing all handlers makes both runs empty
        // and gives null.
        if (match)
            return Build(source->klass, {{source, 0, start}, {source, start + count, total - start - count}});
    }
    return source;
}

// Runs the handlers in list order with the same argument array, so a change one makes to it is
// seen by the next. Only the last handler's result is returned.
BrannocObject* InvokeDelegate(BrannocDelegate* handlers, void** args)
{
    if (handlers == nullptr)
        Raise(nullptr);
    BrannocObject* result = nullptr;
    const size_t count = Count(handlers);
    for (size_t i = 0; i < count; ++i)
    {
        // The list never changes, and the caller's reference keeps it alive while the handlers run.
        BrannocDelegate* handler = HandlerAt(handlers, i);
        // Scoped to one iteration, so each handler's frame ends before the next one starts.
        StackFrameScope frame(handler->method);
        result = handler->method->thunk(handler->target, args);
    }
    return result;
}

size_t DelegateHandlerCount(const BrannocDelegate* handlers)
{
    return Count(handlers);
}

} // namespace brannoc
