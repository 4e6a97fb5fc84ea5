/*
 * Runs a style wrapper's script method after deserialization, looking it up by name with one
 * search option at every call, and returns quietly when the wrapper, the class or the method is
 * missing.
 */
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferSimpleNativeClass.h"

#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"

void ClassSpecificAfterDeserializeCallback(ScriptingObject* wrapper)
{
    if (wrapper == nullptr)
        return;
    ScriptingClass* style = GetCommonScriptingClasses().guiStyle;
    if (style == nullptr)
        return;
    ScriptingMethod method = Scripting::GetMethodWithSearchOptions(style, "InternalOnAfterDeserialize", 1);
    if (method.IsNull())
        return;
    ScriptingInvocationNoArgs invocation(method);
    invocation.object = wrapper;
    invocation.Invoke();
}
