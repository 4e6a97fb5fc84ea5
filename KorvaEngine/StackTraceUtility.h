#pragma once

// KorvaEngine.StackTraceUtility: the script stack and exceptions as log text. The engine calls these by name.
#include <string>

#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct StackTraceUtility
{
    static BrannocClass* s_Class;
    // Path prefix removed from file names in traces; empty until the engine sets it.
    static BrannocString* s_ProjectFolder;

    static void SetProjectFolder(BrannocString* folder);
    // The calling script stack, innermost first, without the frame of this method.
    static BrannocString* ExtractStackTrace();
    // One line per frame, innermost first: "Namespace.Class:Method(ParamType, ParamType)", and " (at file:line)"
    // for a frame with a file (the project folder removed from its start), except in KorvaEngine.Debug.
    static BrannocString* ExtractFormattedStackTrace(brannoc::StackTraceObject* stackTrace);
    // Message and trace joined by a newline.
    static BrannocString* ExtractStringFromException(BrannocObject* exception);
    // The innermost exception's "Class: message" and the trace of every level, then the asking stack.
    // Raises ArgumentException for null or a non-exception object.
    static void ExtractStringFromExceptionInternal(BrannocObject* exceptiono, BrannocString** message,
                                                   BrannocString** stackTrace);
    static BrannocString* PostprocessStacktrace(BrannocString* oldString, bool stripEngineInternalInformation);
    static bool IsSystemStacktraceType(BrannocObject* name);
};

// The text forms of the members above.
std::string PostprocessStacktraceText(const std::string& oldString, bool strip, const std::string& projectFolder);
bool IsSystemStacktraceText(const std::string& line);
std::string ExtractFormattedStackTraceText(brannoc::StackTraceObject* stackTrace, const std::string& projectFolder);

void RegisterStackTraceUtility(BrannocImage* image);
}
