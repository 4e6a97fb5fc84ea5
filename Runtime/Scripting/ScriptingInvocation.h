#pragma once

// Stand-in until script invocation is built: a call without arguments whose exception is kept and logged.
// Same names and members as the real call object.
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

class ScriptingInvocationNoArgs
{
public:
    ScriptingInvocationNoArgs() : ScriptingInvocationNoArgs(ScriptingMethod()) {}
    explicit ScriptingInvocationNoArgs(ScriptingMethod inMethod)
        : method(inMethod), object(nullptr), objectInstanceIDContextForException(0), classContextForProfiler(nullptr),
          logException(true), exception(nullptr)
    {
    }
    virtual ~ScriptingInvocationNoArgs() {}

    // Calls the method on the object without arguments; null on an exception.
    virtual ScriptingObject* Invoke(ScriptingException** exception);
    ScriptingObject* Invoke();

    ScriptingMethod method;
    ScriptingObject* object;
    int objectInstanceIDContextForException;
    ScriptingClass* classContextForProfiler;
    bool logException;
    ScriptingException* exception;
};
