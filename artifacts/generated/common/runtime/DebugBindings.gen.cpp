// Internal-call bindings of KorvaEngine.Debug.
#include <string>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Script log lines name this file at this line.
const int kDebugLogLine = 56;

// The context's instance ID, 0 for null or a wrapper whose engine object is gone.
int ContextInstanceID(ReadOnlyScriptingObjectOfType<Object> context)
{
    // The pointer is tested before the ID is read, so GetInstanceID runs only on a wrapper that
    // still has its engine object.
    return context.GetPtr() != nullptr ? context.GetInstanceID() : 0;
}
}

void Debug_CUSTOM_INTERNAL_CALL_DrawLine(const Vector3f*, const Vector3f*, const ColorRGBAf*, float, uint8_t)
{
}

void Debug_CUSTOM_Break()
{
}

void Debug_CUSTOM_Internal_Log(int32_t level, ICallString msg, ReadOnlyScriptingObjectOfType<Object> obj)
{
    // A null script string becomes an empty message instead of being converted. The local string
    // also keeps the buffer behind c_str() alive for the whole log call.
    const std::string message = msg.IsNull() ? std::string() : msg.AsUTF8();
    // Level 0 gives 0x4400, level 1 gives 0x4200, and every other value, negative ones included,
    // falls through to 0x4100. The three modes share bit 0x4000 and differ in one lower bit.
    const int mode = level == 0 ? 0x4400 : level == 1 ? 0x4200 : 0x4100;
    DebugStringToFile(message.c_str(), 0, __FILE__, kDebugLogLine, mode, ContextInstanceID(obj), 0, nullptr);
}

void Debug_CUSTOM_Internal_LogException(ScriptingObject* exception, ReadOnlyScriptingObjectOfType<Object> obj)
{
    // The context is passed as an instance ID, as in Internal_Log, so an exception logged without
    // a context carries 0.
    Scripting::LogException(ToScriptingException(exception), ContextInstanceID(obj), "");
}

uint8_t Debug_Get_Custom_PropIsDebugBuild()
{
    // Missing build settings answer 0, which script cannot tell apart from a release build.
    BuildSettings* settings = GetBuildSettingsPtr();
    return settings != nullptr && settings->isDebugBuild ? 1 : 0;
}

void Register_KorvaEngine_Debug_INTERNAL_CALL_DrawLine()
{
    // The string has to match the script method's namespace, class and name exactly. The cast to
    // const void* drops the signature, so the compiler cannot check the parameter list against the
    // script declaration; change both together.
    scripting_add_internal_call("KorvaEngine.Debug::INTERNAL_CALL_DrawLine",
                                (const void*)&Debug_CUSTOM_INTERNAL_CALL_DrawLine);
}
void Register_KorvaEngine_Debug_Break()
{
    scripting_add_internal_call("KorvaEngine.Debug::Break", (const void*)&Debug_CUSTOM_Break);
}
void Register_KorvaEngine_Debug_Internal_Log()
{
    scripting_add_internal_call("KorvaEngine.Debug::Internal_Log", (const void*)&Debug_CUSTOM_Internal_Log);
}
void Register_KorvaEngine_Debug_Internal_LogException()
{
    scripting_add_internal_call("KorvaEngine.Debug::Internal_LogException",
                                (const void*)&Debug_CUSTOM_Internal_LogException);
}
void Register_KorvaEngine_Debug_get_isDebugBuild()
{
    scripting_add_internal_call("KorvaEngine.Debug::get_isDebugBuild", (const void*)&Debug_Get_Custom_PropIsDebugBuild);
}
