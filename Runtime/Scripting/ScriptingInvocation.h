#pragma once

// Call objects through which the engine calls script methods. Built on the stack, filled, invoked once; a script
// exception never reaches engine code: it is returned, kept in the call object and logged unless asked not to.
#include "Runtime/Scripting/Backend/ScriptingTypes.h"
#include "Runtime/Scripting/ScriptingArguments.h"

class Object;

class ScriptingInvocationNoArgs
{
public:
    ScriptingInvocationNoArgs();
    explicit ScriptingInvocationNoArgs(ScriptingMethod method);

    // Calls the method on the object without arguments; null on an exception.
    virtual ScriptingObject* Invoke(ScriptingException** exception);
    virtual bool Check();

    ScriptingObject* Invoke();
    // Invoke when Check passes, else null without calling.
    ScriptingObject* InvokeChecked();

    ScriptingMethod method;
    ScriptingObject* object;
    int objectInstanceIDContextForException;
    ScriptingClass* classContextForProfiler;
    bool logException;
    ScriptingException* exception;

protected:
    // Keeps and logs the exception of a call; the result is null then.
    ScriptingObject* Finish(ScriptingObject* result, ScriptingException** exception);
};

class ScriptingInvocation : public ScriptingInvocationNoArgs
{
public:
    ScriptingInvocation();
    explicit ScriptingInvocation(ScriptingMethod method);
    // Class by namespace and name, method by name with any parameter count, base classes searched.
    ScriptingInvocation(const char* assemblyName, const char* nameSpace, const char* className, const char* methodName);
    ScriptingInvocation(ScriptingClass* klass, const char* methodName);

    ScriptingObject* Invoke(ScriptingException** exception) override;
    ScriptingObject* Invoke(ScriptingException** exception, bool convertArguments);
    ScriptingObject* Invoke();
    // False on an exception or without a result, else the boxed bool.
    template<class T> T Invoke(ScriptingException** exception);
    template<class T> T Invoke();
    // Also requires the argument count to equal the method's parameter count.
    bool Check() override;
    void AdjustArgumentsToMatchMethod();

    ScriptingArguments arguments;
};

template<> bool ScriptingInvocation::Invoke<bool>(ScriptingException** exception);
template<> bool ScriptingInvocation::Invoke<bool>();

namespace Scripting
{
// Calls a static method with the engine object's wrapper as its one argument; exceptions logged with ID 0.
void CallVoidInstanceMethod(ScriptingMethod method, Object* engineObject);
}
