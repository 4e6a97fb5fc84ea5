// The script stack traces attached to log messages.
#include <atomic>
#include <string>

#include "Classes/Native/RegisterAllStrippedInternalCalls.h"
#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Mode bit: keep the trace without the file-and-line suffix.
const int kStacktraceWithoutFileAndLine = 0x4000;

// Taken by the first PostprocessStacktrace call on whichever thread gets there first, so the
// project folder is handed to the script side at most once per process.
std::atomic<bool> gProjectFolderSet{false};

const CommonScriptingClasses& Common()
{
    return GetCommonScriptingClasses();
}
}

// Lets a script method split the exception into message and trace through two out parameters, then
// runs the trace through PostprocessStacktrace. Without that method both strings stay null, so the
// traces come from an empty string while file and line still get their placeholders.
void scripting_stack_trace_info_for(ScriptingException* exception, StackTraceInfo& info)
{
    ScriptingString* message = nullptr;
    ScriptingString* trace = nullptr;
    ScriptingMethod method = Common().extractStringFromExceptionInternal;
    if (!method.IsNull())
    {
        ScriptingArguments arguments;
        arguments.AddObject(ToScriptingObject(exception));
        // The two out parameters take the addresses of their slots.
        arguments.AddStruct(&message);
        arguments.AddStruct(&trace);
        ScriptingException* second = nullptr;
        scripting_method_invoke(method, nullptr, arguments, &second);
        // Nothing in info has been written yet, so the caller keeps the values it passed in. The
        // failure goes out as a plain error because LogException would call this function again
        // for the second exception.
        if (second != nullptr)
        {
            const char* className = scripting_class_get_name(scripting_object_get_class(ToScriptingObject(second)));
            std::string text = std::string("Couldn't extract exception string from exception (another exception of "
                                           "class '") +
                               (className != nullptr ? className : "") +
                               "' was thrown while processing the stack trace)";
            DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kError);
            return;
        }
    }
    // A null message leaves info.condition as the caller had it, whereas a null trace is turned
    // into an empty string below.
    if (message != nullptr)
        info.condition = scripting_cpp_string_for(message).c_str();
    std::string raw = scripting_cpp_string_for(trace);
    PostprocessStacktrace(raw.c_str(), info.strippedStacktrace);
    info.stacktrace = raw.c_str();
    info.errorNum = 0;
    info.file = "currently not available on brannoc";
    info.line = -1;
}

// Writes result only when the script method exists and returns normally; on the other paths the
// caller's text stays in place.
void PostprocessStacktrace(const char* trace, KorvaStr& result)
{
    const CommonScriptingClasses& common = Common();
    // exchange returns the old value, so a single caller sees false. The flag is already set when
    // the script method runs, which matters if that method throws: LogException leads back into
    // this function, and the second entry skips this block instead of recursing.
    if (!gProjectFolderSet.exchange(true))
    {
        if (!common.setProjectFolder.IsNull())
        {
            ScriptingArguments arguments;
            arguments.AddString("DEVARADUVORURODADARUDI");
            ScriptingException* exception = nullptr;
            scripting_method_invoke(common.setProjectFolder, nullptr, arguments, &exception);
            if (exception != nullptr)
                Scripting::LogException(exception, 0, "");
        }
    }
    if (common.postprocessStacktrace.IsNull())
        return;
    ScriptingArguments arguments;
    arguments.AddString(trace != nullptr ? trace : "");
    arguments.AddBoolean(true);
    ScriptingException* exception = nullptr;
    ScriptingObject* processed = scripting_method_invoke(common.postprocessStacktrace, nullptr, arguments, &exception);
    if (exception != nullptr)
    {
        printf_console("Failed to postprocess stacktrace\n");
        return;
    }
    result = scripting_cpp_string_for(ToScriptingString(processed)).c_str();
}

// AwakeFromLoad installs this as the log preprocessor. It asks the script side for the current
// call stack, and file and line are only read, to build the suffix.
void ExtractStacktrace(const char*, KorvaStr& strippedStacktrace, KorvaStr& stacktrace, int, KorvaStr& file,
                       int& line, int mode, int)
{
    // Script code is run below, so this needs the main thread and a current script thread;
    // otherwise the outputs are left untouched.
    if (!Thread::CurrentThreadIsMainThread() || scripting_thread_current() == nullptr ||
        (mode & kDontExtractStacktrace) != 0)
        return;
    // A class that isn't found needs no check of its own: the method search on a null class finds
    // nothing and ends in the IsNull test.
    ScriptingClass* utility = BrannocManager::GetScriptingClass("KorvaEngine.dll", "KorvaEngine", "StackTraceUtility");
    ScriptingMethod method = scripting_class_get_method_from_name(utility, "ExtractStackTrace", 0);
    if (method.IsNull())
        return;
    ScriptingArguments arguments;
    ScriptingException* exception = nullptr;
    ScriptingObject* result = scripting_method_invoke(method, nullptr, arguments, &exception);
    if (exception != nullptr)
    {
        printf_console("Failed to extract brannoc stacktrace from Log message\n");
        return;
    }
    std::string trace = scripting_cpp_string_for(ToScriptingString(result));
    stacktrace = trace.c_str();
    // With no script frames the suffix is left out too, so stacktrace is empty and
    // strippedStacktrace keeps its old text.
    if (trace.empty())
        return;
    if ((mode & kStacktraceWithoutFileAndLine) == 0)
    {
        std::string suffixed = trace + "\n[" + file.c_str() + " line " + std::to_string(line) + "]";
        stacktrace = suffixed.c_str();
    }
    PostprocessStacktrace(stacktrace.c_str(), strippedStacktrace);
}

namespace Scripting
{
// Joins prefix and message with nothing in between, so a caller that wants a separator puts it in
// the prefix. If the extraction itself threw, info still has its defaults and the prefix is logged
// alone.
void LogException(ScriptingException* exception, int instanceID, const char* prefix)
{
    if (exception == nullptr)
        return;
    StackTraceInfo info;
    scripting_stack_trace_info_for(exception, info);
    std::string message = std::string(prefix != nullptr ? prefix : "") + info.condition.c_str();
    DebugStringToFilePostprocessedStacktrace(message.c_str(), info.strippedStacktrace.c_str(), info.stacktrace.c_str(),
                                             info.errorNum, info.file.c_str(), info.line,
                                             kScriptingExceptionLogMode, instanceID);
}
}

