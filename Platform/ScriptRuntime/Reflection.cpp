// Reflection by name: method lookup under binding flags and invocation through System.Type.InvokeMember.
#include "Platform/ScriptRuntime/RuntimeInternal.h"

#include <string>
#include <vector>

namespace brannoc
{
namespace
{
using namespace detail;

// Tests one candidate against the actual argument objects. Methods without a thunk are passed
// over, so a name declared without a body does not hide a callable one further up the parent
// chain.
bool Matches(const BrannocMethod* method, const char* name, int flags, BrannocObject* const* args, int argCount)
{
    if (method->name != name || method->thunk == nullptr || (method->flags & kMethodGeneric) != 0)
        return false;
    const bool isStatic = (method->flags & kMethodStatic) != 0;
    // Each kind needs its own flag: with only kBindingInstance set, a static method is never
    // found.
    if (isStatic ? (flags & kBindingStatic) == 0 : (flags & kBindingInstance) == 0)
        return false;
    // Methods carry no visibility: either visibility flag admits them all.
    if ((flags & (kBindingPublic | kBindingNonPublic)) == 0)
        return false;
    // The count must be exact; no defaults are filled in for absent arguments.
    if (method->parameters.size() != size_t(argCount))
        return false;
    for (int i = 0; i < argCount; ++i)
        if (!ArgumentAccepted(args[i], method->parameters[size_t(i)]))
            return false;
    return true;
}

// Searches the class before its parents, so a matching derived method wins over an inherited one.
// Within a class the first match in list order is taken; overloads are not ranked by how closely
// they fit.
BrannocMethod* FindMethod(BrannocClass* klass, const char* name, int flags, BrannocObject* const* args, int argCount)
{
    for (BrannocClass* c = klass; c != nullptr; c = c->parent)
        for (BrannocMethod* method : c->methods)
            if (Matches(method, name, flags, args, argCount))
                return method;
    return nullptr;
}

// System.Type.InvokeMember(string name, BindingFlags invokeAttr, object binder, object target, object[] args)
BrannocObject* TypeInvokeMember(BrannocObject* self, void** args)
{
    BrannocClass* klass = brannoc_class_from_systemtypeinstance(self);
    // Reference arguments arrive as the pointer itself, value arguments as the address of their
    // data; hence the cast here and the dereference for the flags. The binder in args[2] is
    // ignored.
    BrannocString* name = static_cast<BrannocString*>(args[0]);
    const int flags = *static_cast<int32_t*>(args[1]);
    // The temporary UTF-8 string lives until this full expression ends, so its c_str() stays valid
    // throughout the call. A null name is passed on as null so that InvokeMember raises its
    // argument exception.
    return InvokeMember(klass, name != nullptr ? ToUTF8(name).c_str() : nullptr, flags,
                        static_cast<BrannocObject*>(args[3]), static_cast<BrannocArray*>(args[4]));
}
BrannocObject* TypeToString(BrannocObject* self, void**)
{
    return NewString(TypeName(static_cast<BrannocTypeObject*>(self)->type).c_str());
}
} // namespace

// Failures found here, such as a wrong flag or no matching method, are raised directly. Only an
// exception from the invoked method itself gets wrapped.
BrannocObject* InvokeMember(BrannocClass* klass, const char* name, int bindingFlags, BrannocObject* target,
                            BrannocArray* args)
{
    if (klass == nullptr)
        RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object.");
    if (name == nullptr)
        RaiseNew("System", "ArgumentNullException", "Value cannot be null.\nParameter name: name");
    if ((bindingFlags & kBindingInvokeMethod) == 0)
        RaiseNew("System", "NotSupportedException", "Only method invocation is supported.");

    // A null argument array means no arguments, the same as an empty one.
    std::vector<BrannocObject*> arguments;
    if (args != nullptr)
    {
        const uintptr_t count = brannoc_array_length(args);
        arguments.resize(count);
        for (uintptr_t i = 0; i < count; ++i)
            arguments[i] = *reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(args, kScriptReferenceSize, i));
    }
    BrannocMethod* method = FindMethod(klass, name, bindingFlags, arguments.data(), int(arguments.size()));
    if (method == nullptr)
    {
        const std::string message = "Method '" + FullName(klass) + "." + name + "' not found.";
        RaiseNew("System", "MissingMethodException", message.c_str());
    }
    const bool isStatic = (method->flags & kMethodStatic) != 0;
    // This can be checked only after the lookup, because a static method needs no target.
    if (!isStatic && target == nullptr)
        RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object.");

    BrannocObject* exception = nullptr;
    // The invoked method's exception comes back through the last parameter, so it can be wrapped
    // before it goes on to the caller.
    BrannocObject* result = brannoc_runtime_invoke_convert_args(method, isStatic ? nullptr : target,
                                                                arguments.data(), int(arguments.size()), &exception);
    if (exception != nullptr)
    {
        // The original exception becomes the inner one; callers that want the real cause must look
        // there. The wrapper class is the one BuildReflection defines.
        BrannocClass* wrapper = FindCoreClass("System.Reflection", "TargetInvocationException");
        Raise(NewException(wrapper, "Exception has been thrown by the target of an invocation.",
                           static_cast<BrannocException*>(exception)));
    }
    return result;
}

bool ClassIsPrimitive(const BrannocClass* klass)
{
    return klass != nullptr && (klass->flags & kClassPrimitive) != 0;
}

// Gives "FullName, Assembly", or the full name alone when there is no assembly name.
// ClassFromAssemblyQualifiedName reads both forms. A null class gives empty text.
std::string AssemblyQualifiedName(BrannocClass* klass)
{
    if (klass == nullptr)
        return std::string();
    std::string name = FullName(klass);
    const char* assembly = brannoc_class_get_assemblyname(klass);
    if (assembly != nullptr)
        name += std::string(", ") + assembly;
    return name;
}

BrannocClass* ClassFromAssemblyQualifiedName(const std::string& name)
{
    if (name.empty() || !Running("ClassFromAssemblyQualifiedName"))
        return nullptr;
    // The full name ends at the first comma outside generic arguments.
    size_t end = 0;
    // Commas between angle brackets belong to the type name: "Box<A,B>, Core" is split after the
    // '>', not after A.
    int depth = 0;
    for (; end < name.size(); ++end)
    {
        if (name[end] == '<')
            ++depth;
        else if (name[end] == '>')
            --depth;
        else if (name[end] == ',' && depth == 0)
            break;
    }
    const std::string fullName = name.substr(0, end);
    std::string assemblyName;
    if (end < name.size())
    {
        const size_t first = name.find_first_not_of(' ', end + 1);
        // Anything after a second comma is dropped. In "Game.Door, Core, Version=1" the name ends
        // at 9, `first` is 11 and `last` is 15, which leaves "Core".
        const size_t last = name.find(',', end + 1);
        if (first != std::string::npos)
            assemblyName = name.substr(first, last == std::string::npos ? std::string::npos : last - first);
        while (!assemblyName.empty() && assemblyName.back() == ' ')
            assemblyName.pop_back();
    }
    RuntimeState& state = State();
    // Held for the whole search, so the assembly and class lists are read under the metadata lock.
    std::lock_guard<std::recursive_mutex> lock(state.metadataMutex);
    for (BrannocAssembly* assembly : state.assemblies)
    {
        // Without an assembly name each assembly is searched in list order, and the first class
        // with that full name wins.
        if (!assemblyName.empty() && assembly->assemblyName != assemblyName)
            continue;
        for (BrannocClass* klass : assembly->image.classes)
            if (FullName(klass) == fullName)
                return klass;
    }
    return nullptr;
}

namespace
{
// Compares declared classes, where Matches tests actual argument objects. By-reference parameters
// and null argument classes never match.
bool ParameterTakes(const BrannocType* parameter, BrannocClass* argumentClass)
{
    BrannocClass* parameterClass = parameter->klass;
    if (argumentClass == nullptr || parameter->byRef)
        return false;
    if (parameterClass == argumentClass)
        return true;
    // Value types must be identical, which the test above has settled: no numeric widening takes
    // place.
    if (IsValueClass(parameterClass))
        return false;
    // Object is tested by itself, so it takes any argument class, value types included.
    return parameterClass == Core().Object || ClassIsSubclassOf(argumentClass, parameterClass, true);
}
} // namespace

// Looks only at the class's own methods, not at its parents, unlike FindMethod. It may also return
// a method without a thunk, which CallMethod then resolves through the target's class. With
// several fitting overloads the first in the list is returned.
BrannocMethod* FindDeclaredMethod(BrannocClass* klass, const char* name, int bindingFlags,
                                  const std::vector<BrannocClass*>& parameterTypes)
{
    if (klass == nullptr || name == nullptr)
        return nullptr;
    for (BrannocMethod* method : klass->methods)
    {
        if (method->name != name || (method->flags & kMethodGeneric) != 0)
            continue;
        const bool isStatic = (method->flags & kMethodStatic) != 0;
        if (isStatic ? (bindingFlags & kBindingStatic) == 0 : (bindingFlags & kBindingInstance) == 0)
            continue;
        // As in Matches, at least one visibility flag must be set, or nothing is found.
        if ((bindingFlags & (kBindingPublic | kBindingNonPublic)) == 0)
            continue;
        if (method->parameters.size() != parameterTypes.size())
            continue;
        bool takes = true;
        for (size_t i = 0; i < parameterTypes.size() && takes; ++i)
            takes = ParameterTakes(method->parameters[i], parameterTypes[i]);
        if (takes)
            return method;
    }
    return nullptr;
}

// Passes `args` to the thunk unchanged, so the slots must already have the form it expects. Unlike
// InvokeMember, it does not wrap exceptions or check argument types.
BrannocObject* CallMethod(BrannocMethod* method, BrannocObject* target, void** args)
{
    if (method == nullptr)
        RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object.");
    BrannocMethod* bound = method;
    if ((method->flags & kMethodStatic) != 0)
    {
        // A target given for a static method is dropped, not reported.
        target = nullptr;
    }
    else
    {
        if (target == nullptr)
            RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object.");
        // A virtual method, or one without a body, is looked up again from the target's actual
        // class; any other method runs exactly as given.
        if (method->thunk == nullptr || (method->flags & kMethodVirtual) != 0)
            bound = FindVirtualImplementation(target->klass, method);
    }
    if (bound == nullptr || bound->thunk == nullptr)
    {
        // Names the method that was asked for, because `bound` may be null here.
        const std::string message = "Method '" + FullName(method->klass) + "." + method->name + "' has no body.";
        RaiseNew("System", "MissingMethodException", message.c_str());
    }
    // Must stay in scope until the thunk returns, so that the frame covers the whole call.
    StackFrameScope frame(bound);
    return bound->thunk(target, args);
}

// Keeps one entry per parameter, in order, but loses the by-reference mark: a by-reference Int32
// and a plain one look alike. A null method gives an empty list.
std::vector<BrannocClass*> MethodParameterClasses(BrannocMethod* method)
{
    std::vector<BrannocClass*> classes;
    if (method != nullptr)
        for (const BrannocType* parameter : method->parameters)
            classes.push_back(parameter->klass);
    return classes;
}

namespace detail
{
// Uses the core Exception, Int32, Object, String and Type classes, so these must be defined before
// it runs.
void BuildReflection(BrannocImage* image)
{
    CoreLibrary& core = MutableCore();
    ClassDesc exceptionDesc;
    exceptionDesc.nameSpace = "System.Reflection";
    exceptionDesc.name = "TargetInvocationException";
    exceptionDesc.parent = core.Exception;
    exceptionDesc.flags = kClassSerializable | kClassSealed;
    // Same size as its parent's layout: the wrapper adds no fields.
    exceptionDesc.size = sizeof(BrannocException);
    DefineClass(image, exceptionDesc);

    ClassDesc flagsDesc;
    flagsDesc.nameSpace = "System.Reflection";
    flagsDesc.name = "BindingFlags";
    flagsDesc.flags = kClassEnum | kClassValueType;
    // An Int32 base matches TypeInvokeMember, which reads the flags argument as an int32.
    flagsDesc.enumBase = core.Int32;
    BrannocClass* bindingFlags = DefineClass(image, flagsDesc);

    MethodDesc invokeMember;
    invokeMember.name = "InvokeMember";
    invokeMember.thunk = &TypeInvokeMember;
    invokeMember.returnType = &core.Object->byvalType;
    // The order here fixes the indexes TypeInvokeMember uses: name 0, flags 1, binder 2, target 3,
    // arguments 4. Change both together.
    invokeMember.parameters = {&core.String->byvalType, &bindingFlags->byvalType, &core.Object->byvalType,
                               &core.Object->byvalType, &ArrayClassOf(core.Object)->byvalType};
    AddMethod(core.Type, invokeMember);

    // Type.ToString: the type's full name.
    BrannocMethod* objectToString = nullptr;
    // Finds the parameterless base method that the new one is to override.
    for (BrannocMethod* method : core.Object->methods)
        if (method->name == "ToString" && method->parameters.empty())
            objectToString = method;
    MethodDesc toString;
    toString.name = "ToString";
    toString.thunk = &TypeToString;
    toString.returnType = &core.String->byvalType;
    toString.flags = kMethodVirtual;
    // The link ties the new method to Object's ToString. If the base has none, the method is still
    // added, without an override.
    if (objectToString != nullptr)
        toString.overrides = {objectToString};
    AddMethod(core.Type, toString);
}
} // namespace detail
} // namespace brannoc
