#pragma once

#include <cstdarg>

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

void DebugStringToFile(const char* message, int errorNumber, const char* file, int line, int mode,
                       int instanceID = 0, int identifier = 0, DebugStringToFileEntryCallback entryCallback = nullptr);

void printf_console(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printf_consolev(LogType kind, const char* format, va_list args);

#define ErrorString(msg) DebugStringToFile((msg), 0, __FILE__, __LINE__, kError)
#define WarningString(msg) DebugStringToFile((msg), 0, __FILE__, __LINE__, kScriptingWarning)
#define LogString(msg) DebugStringToFile((msg), 0, __FILE__, __LINE__, kLog)
#define AssertString(msg) DebugStringToFile((msg), 0, __FILE__, __LINE__, kAssert)
