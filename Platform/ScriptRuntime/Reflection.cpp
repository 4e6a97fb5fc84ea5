// Reflection by name: method lookup under binding flags and invocation through System.Type.InvokeMember.
#include "Platform/ScriptRuntime/RuntimeInternal.h"

#include <string>
#include <vector>

namespace brannoc
{
namespace
{
using namespace detail;

bool Matches(const BrannocMethod* method, const char* name, int flags, BrannocObject* const* args, int argCount)
{
    if (method->name != name || method->thunk == nullptr || (method->flags & kMethodGeneric) != 0)
        return false;
    const bool isStatic = (method->flags & kMethodStatic) != 0;
    if (isStatic ? (flags & kBindingStatic) == 0 : (flags & kBindingInstance) == 0)
        return false;
    // Methods carry no visibility: either visibility flag admits them all.
    if ((flags & (kBindingPublic | kBindingNonPublic)) == 0)
        return false;
    if (method->parameters.size() != size_t(argCount))
        return false;
    for (int i = 0; i < argCount; ++i)
        if (!ArgumentAccepted(args[i], method->parameters[size_t(i)]))
            return false;
    return true;
}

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
    BrannocString* name = static_cast<BrannocString*>(args[0]);
    const int flags = *static_cast<int32_t*>(args[1]);
    return InvokeMember(klass, name != nullptr ? ToUTF8(name).c_str() : nullptr, flags,
                        static_cast<BrannocObject*>(args[3]), static_cast<BrannocArray*>(args[4]));
}
} // namespace

BrannocObject* InvokeMember(BrannocClass* klass, const char* name, int bindingFlags, BrannocObject* target,
                            BrannocArray* args)
{
    if (klass == nullptr)
        RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object.");
    if (name == nullptr)
        RaiseNew("System", "ArgumentNullException", "Value cannot be null.\nParameter name: name");
    if ((bindingFlags & kBindingInvokeMethod) == 0)
        RaiseNew("System", "NotSupportedException", "Only method invocation is supported.");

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
    if (!isStatic && target == nullptr)
        RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object.");

    BrannocObject* exception = nullptr;
    BrannocObject* result = brannoc_runtime_invoke_convert_args(method, isStatic ? nullptr : target,
                                                                arguments.data(), int(arguments.size()), &exception);
    if (exception != nullptr)
    {
        BrannocClass* wrapper = FindCoreClass("System.Reflection", "TargetInvocationException");
        Raise(NewException(wrapper, "Exception has been thrown by the target of an invocation.",
                           static_cast<BrannocException*>(exception)));
    }
    return result;
}

namespace detail
{
void BuildReflection(BrannocImage* image)
{
    CoreLibrary& core = MutableCore();
    ClassDesc exceptionDesc;
    exceptionDesc.nameSpace = "System.Reflection";
    exceptionDesc.name = "TargetInvocationException";
    exceptionDesc.parent = core.Exception;
    exceptionDesc.flags = kClassSerializable | kClassSealed;
    exceptionDesc.size = sizeof(BrannocException);
    DefineClass(image, exceptionDesc);

    ClassDesc flagsDesc;
    flagsDesc.nameSpace = "System.Reflection";
    flagsDesc.name = "BindingFlags";
    flagsDesc.flags = kClassEnum | kClassValueType;
    flagsDesc.enumBase = core.Int32;
    BrannocClass* bindingFlags = DefineClass(image, flagsDesc);

    MethodDesc invokeMember;
    invokeMember.name = "InvokeMember";
    invokeMember.thunk = &TypeInvokeMember;
    invokeMember.returnType = &core.Object->byvalType;
    invokeMember.parameters = {&core.String->byvalType, &bindingFlags->byvalType, &core.Object->byvalType,
                               &core.Object->byvalType, &ArrayClassOf(core.Object)->byvalType};
    AddMethod(core.Type, invokeMember);
}
} // namespace detail
} // namespace brannoc
