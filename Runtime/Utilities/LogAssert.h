#pragma once

#include <cstdarg>

#include "Runtime/Utilities/KorvaStr.h"

// Log kinds.
enum LogType
{
    LogType_Error = 0,
    LogType_Assert = 1,
    LogType_Warning = 2,
    LogType_Log = 3,
    LogType_Exception = 4,
    LogType_Debug = 5 // plain console text
};

// Mode bits passed with every message.
enum LogMessageFlags
{
    kError = 0x1,
    kAssert = 0x2,
    kLog = 0x4,
    kFatal = 0x10,
    kScriptingWarning = 0x200,
    kScriptingLog = 0x400,
    kScriptingException = 0x20000,
    kDontExtractStacktrace = 0x40000
};

typedef void (*DebugStringToFileEntryCallback)(void* userData);

// Offered every console line first; returning false keeps the line off the console.
typedef bool (*LogEntryHandler)(LogType kind, const char* format, va_list args);
// The script-facing log event.
typedef void (*LogCallback)(const char* message, const char* strippedStackTrace, LogType kind);
// Fills the stack traces and may change the file name and line before the message is written.
typedef void (*LogPreprocessor)(const char* message, KorvaStr& strippedStackTrace, KorvaStr& stackTrace,
                                int errorNumber, KorvaStr& file, int& line, int mode, int instanceID);
typedef void (*CleanLogHandlerFunc)(LogType kind, const char* format, va_list args);
// Receives every argument of a message.
typedef void (*LogFullEntryHook)(const char* text, int errorNumber, const char* file, int line, int mode,
                                 int instanceID, int identifier, DebugStringToFileEntryCallback entryCallback);

// The one logging call.
void DebugStringToFile(const char* message, int errorNumber, const char* file, int line, int mode,
                       int instanceID = 0, int identifier = 0, DebugStringToFileEntryCallback entryCallback = nullptr);
// Second half of DebugStringToFile; a null stack trace adds no line break to the text.
void DebugStringToFilePostprocessedStacktrace(const char* message, const char* strippedStackTrace,
                                              const char* stackTrace, int errorNumber, const char* file, int line,
                                              int mode, int instanceID = 0, int identifier = 0,
                                              DebugStringToFileEntryCallback entryCallback = nullptr);

// Kind and console function chosen by the mode bits.
LogType LogTypeFromMode(int mode);

void printf_console(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printf_consolev(LogType kind, const char* format, va_list args);

void InternalErrorConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
void InternalAssertConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
void InternalWarningConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
void InternalLogConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));

void SetLogEntryHandler(LogEntryHandler handler);
void RegisterLogCallback(LogCallback callback, bool threadSafe);
void RegisterLogPreprocessor(LogPreprocessor preprocessor);
void AddCleanLogHandler(CleanLogHandlerFunc handler);
void CleanLogHandler(LogType kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SetLogFullEntryHook(LogFullEntryHook hook);
// Drops the clean log handlers.
void ReleaseLogHandlers();

// Prints a long text one console line per text line; lines longer than maxLineLength (-1: 1023) are cut.
void DebugTextLineByLine(const char* text, int maxLineLength = -1);

// Logs a message once per {text, mode, instance ID} while the repeat set exists.
void LogRepeatingStringWithFlags(const KorvaStr& text, int mode, int instanceID = 0);
void ClearRepeatingLogMessageState();
void InitializeRepeatingLogMessages();
void DestroyRepeatingLogMessages();

#define ErrorString(msg) DebugStringToFile((msg), 0, __FILE__, __LINE__, kError)
#define WarningString(msg) DebugStringToFile((msg), 0, __FILE__, __LINE__, kScriptingWarning)
#define LogString(msg) DebugStringToFile((msg), 0, __FILE__, __LINE__, kLog)
#define AssertString(msg) DebugStringToFile((msg), 0, __FILE__, __LINE__, kAssert)
