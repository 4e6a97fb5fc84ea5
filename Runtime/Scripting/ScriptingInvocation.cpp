// Stand-in until script invocation is built (see the header).
#include "Runtime/Scripting/ScriptingInvocation.h"

#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"

ScriptingObject* ScriptingInvocationNoArgs::Invoke(ScriptingException** thrown)
{
    *thrown = nullptr;
    ScriptingArguments arguments;
    ScriptingObject* result = scripting_method_invoke(method, object, arguments, thrown);
    if (*thrown == nullptr)
        return result;
    exception = *thrown;
    if (logException)
        Scripting::LogException(*thrown, objectInstanceIDContextForException, "");
    return nullptr;
}

ScriptingObject* ScriptingInvocationNoArgs::Invoke()
{
    ScriptingException* thrown = nullptr;
    return Invoke(&thrown);
}
