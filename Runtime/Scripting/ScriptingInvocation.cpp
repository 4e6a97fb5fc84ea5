/*
 * Runs a script method on a target object and deals with what it throws. The variant with
 * arguments builds on the one without, and both send the outcome through Finish, which records and
 * optionally logs an exception. The method is fixed at construction or resolved there by name;
 * target, arguments and logging are set before Invoke. Overloads without an exception parameter
 * pass a local one, so their callers see just a null or false result.
 */
#include "Runtime/Scripting/ScriptingInvocation.h"

#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"

ScriptingInvocationNoArgs::ScriptingInvocationNoArgs() : ScriptingInvocationNoArgs(ScriptingMethod())
{
}

ScriptingInvocationNoArgs::ScriptingInvocationNoArgs(ScriptingMethod method_)
    : method(method_), object(nullptr), objectInstanceIDContextForException(0), classContextForProfiler(nullptr),
      logException(true), exception(nullptr)
{
}

// Expects a non-null thrown. Null is returned after an exception but may also be a method's
// ordinary result, so callers that must tell them apart look at thrown.
ScriptingObject* ScriptingInvocationNoArgs::Finish(ScriptingObject* result, ScriptingException** thrown)
{
    if (*thrown == nullptr)
        return result;
    exception = *thrown;
    if (logException)
        Scripting::LogException(*thrown, objectInstanceIDContextForException, "");
    return nullptr;
}

ScriptingObject* ScriptingInvocationNoArgs::Invoke(ScriptingException** thrown)
{
    // Stands in when the caller passes null, because Finish reads through the pointer.
    ScriptingException* local = nullptr;
    if (thrown == nullptr)
        thrown = &local;
    *thrown = nullptr;
    ScriptingArguments none;
    ScriptingObject* result = scripting_method_invoke(method, object, none, thrown);
    return Finish(result, thrown);
}

// There are no arguments to compare, so this passes even for an empty method handle.
bool ScriptingInvocationNoArgs::Check()
{
    return true;
}

ScriptingObject* ScriptingInvocationNoArgs::Invoke()
{
    ScriptingException* thrown = nullptr;
    return Invoke(&thrown);
}

ScriptingObject* ScriptingInvocationNoArgs::InvokeChecked()
{
    // A failed check returns null without running the method or logging anything here.
    if (!Check())
        return nullptr;
    return Invoke();
}

ScriptingInvocation::ScriptingInvocation() : ScriptingInvocationNoArgs()
{
}

ScriptingInvocation::ScriptingInvocation(ScriptingMethod method_) : ScriptingInvocationNoArgs(method_)
{
}

// Resolves the method by name alone; -1 accepts any parameter count, so Check is what compares the
// arguments with the method found.
ScriptingInvocation::ScriptingInvocation(const char* assemblyName, const char* nameSpace, const char* className,
                                         const char* methodName)
    : ScriptingInvocationNoArgs(scripting_class_get_method_from_name(
          scripting_class_from_fullname(assemblyName, nameSpace, className), methodName, -1))
{
}

ScriptingInvocation::ScriptingInvocation(ScriptingClass* klass, const char* methodName)
    : ScriptingInvocationNoArgs(scripting_class_get_method_from_name(klass, methodName, -1))
{
}

ScriptingObject* ScriptingInvocation::Invoke(ScriptingException** thrown)
{
    return Invoke(thrown, false);
}

// The flag is handed to the runtime's invoke; the other overloads of this class pass false.
ScriptingObject* ScriptingInvocation::Invoke(ScriptingException** thrown, bool convertArguments)
{
    ScriptingException* local = nullptr;
    if (thrown == nullptr)
        thrown = &local;
    *thrown = nullptr;
    ScriptingObject* result = brannoc_invoke_method(method, object, arguments, thrown, convertArguments);
    return Finish(result, thrown);
}

ScriptingObject* ScriptingInvocation::Invoke()
{
    ScriptingException* thrown = nullptr;
    return Invoke(&thrown, false);
}

template<>
bool ScriptingInvocation::Invoke<bool>(ScriptingException** thrown)
{
    // Needed here as well as in the inner Invoke, since *thrown is read again after that call. The
    // inner call also resets it to null first.
    ScriptingException* local = nullptr;
    if (thrown == nullptr)
        thrown = &local;
    ScriptingObject* result = Invoke(thrown, false);
    if (*thrown != nullptr || result == nullptr)
        return false;
    // The method must return a boolean: one byte of the boxed value is read, and any nonzero byte
    // counts as true. False also results from an exception or a null result, so it does not prove
    // that the method returned false.
    return *static_cast<const uint8_t*>(scripting_object_unbox(result)) != 0;
}

template<>
bool ScriptingInvocation::Invoke<bool>()
{
    ScriptingException* thrown = nullptr;
    return Invoke<bool>(&thrown);
}

bool ScriptingInvocation::Check()
{
    return ScriptingInvocationNoArgs::Check() && arguments.CheckArgumentsAgainstMethod(method);
}

// Drops surplus arguments, so it belongs after the last Add and before Check or Invoke. With too
// few arguments Check still fails afterwards.
void ScriptingInvocation::AdjustArgumentsToMatchMethod()
{
    arguments.AdjustArgumentsToMatchMethod(method);
}

namespace Scripting
{
void CallVoidInstanceMethod(ScriptingMethod method, Object* engineObject)
{
    ScriptingInvocation invocation(method);
    invocation.object = nullptr;
    invocation.arguments.AddObject(ScriptingWrapperFor(engineObject));
    invocation.objectInstanceIDContextForException = 0;
    // An exception is logged by Finish, as logException starts out true, and the caller is not
    // told about it.
    invocation.Invoke();
}
}
