/*
 * Carries a log message from the caller to the console and to the registered listeners.
 * DebugStringToFile lets an optional preprocessor supply stack traces, then
 * DebugStringToFilePostprocessedStacktrace passes the message to the log callback, the clean-log
 * handlers, the console and the full-entry hook, in that order. The mode bits choose both the log
 * type and the console function. Console output ends in printf_consolev, where a log entry handler
 * may swallow it. Handlers are kept in atomics or, for the clean-log handlers, in an array created
 * on demand.
 */
#include "Runtime/Utilities/LogAssert.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
std::atomic<LogEntryHandler> s_LogEntryHandler{nullptr};
// Null until the first console output, which stores stdout here.
std::atomic<FILE*> s_ConsoleFile{nullptr};
std::atomic<LogCallback> s_LogCallback{nullptr};
std::atomic<bool> s_LogCallbackThreadSafe{false};
std::atomic<LogPreprocessor> s_LogPreprocessor{nullptr};
std::atomic<LogFullEntryHook> s_LogFullEntryHook{nullptr};
dynamic_array<CleanLogHandlerFunc>* s_CleanLogHandlers = nullptr;

// Set while this thread is inside DebugStringToFilePostprocessedStacktrace; usable before static
// construction ends.
constinit thread_local bool s_InsideLogging = false;

typedef void (*ConsoleFunction)(const char* format, ...);

// The tests run in order and the first match wins, so 0x402 goes to the log console despite its
// 0x2 bit. A mode with none of these bits goes to the error console.
ConsoleFunction ConsoleFunctionFromMode(int mode)
{
    if (mode & 0x404)
        return InternalLogConsole;
    if (mode & 0x280)
        return InternalWarningConsole;
    if (mode & 0x2)
        return InternalAssertConsole;
    return InternalErrorConsole;
}

// "a" + "\n" + "b" (just "a" when b is null). Short texts stay on the stack, so logging an out-of-memory
// report does not depend on the heap.
class JoinedText
{
public:
    JoinedText(const char* a, const char* b)
    {
        size_t lenA = std::strlen(a);
        if (b == nullptr)
        {
            // Borrows the caller's text without copying it, so that text must outlive this object.
            m_Text = a;
            return;
        }
        size_t lenB = std::strlen(b);
        char* out = m_Local;
        // One byte is kept for the terminator, which leaves 1023 characters. Texts of 1000 and 22
        // characters just fit with the newline; with 23 the sum is 1024 and heap memory is
        // requested.
        size_t limit = sizeof(m_Local) - 1;
        if (lenA + 1 + lenB > limit)
        {
            // A failed request must come back as null here, because the fallback below depends on
            // it.
            m_Heap = (char*)malloc_internal(lenA + 2 + lenB, 16, kMemTempAlloc,
                                            kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
            if (m_Heap != nullptr)
            {
                out = m_Heap;
                limit = lenA + 1 + lenB;
            }
        }
        // Without heap memory the text is cut to what fits locally rather than lost.
        if (lenA > limit)
            lenA = limit;
        std::memcpy(out, a, lenA);
        size_t pos = lenA;
        if (pos < limit)
        {
            out[pos++] = '\n';
            // In the fallback, texts of 1000 and 23 characters leave room for 22 of the second.
            // When the first text alone fills the limit, the newline and the second text are
            // dropped.
            if (lenB > limit - pos)
                lenB = limit - pos;
            std::memcpy(out + pos, b, lenB);
            pos += lenB;
        }
        out[pos] = '\0';
        m_Text = out;
    }
    ~JoinedText()
    {
        if (m_Heap != nullptr)
            free_alloc_internal(m_Heap, kMemTempAlloc);
    }
    // A copy's m_Text could point into the other object's m_Local, and both would free the same
    // heap block.
    JoinedText(const JoinedText&) = delete;
    JoinedText& operator=(const JoinedText&) = delete;

    const char* c_str() const { return m_Text; }

private:
    char m_Local[1024];
    char* m_Heap = nullptr;
    const char* m_Text = nullptr;
};
}

// Tests the groups from most to least severe, so a mode with bits of several groups takes the
// first: 0x3 is an error, although 0x2 alone is an assert. A mode that matches no group is a plain
// log.
LogType LogTypeFromMode(int mode)
{
    if (mode & 0x20000)
        return LogType_Exception;
    if (mode & 0x102951)
        return LogType_Error;
    if (mode & 0x2)
        return LogType_Assert;
    if (mode & 0x1280)
        return LogType_Warning;
    return LogType_Log;
}

void printf_consolev(LogType kind, const char* format, va_list args)
{
    if (format == nullptr)
        return;
    if (LogEntryHandler handler = s_LogEntryHandler.load(std::memory_order_acquire))
    {
        // The handler consumes the list it is given, so it gets a copy and args stays unread for
        // vfprintf.
        va_list copy;
        va_copy(copy, args);
        bool pass = handler(kind, format, copy);
        va_end(copy);
        // A handler that returns false keeps the text from the console.
        if (!pass)
            return;
    }
    FILE* file = s_ConsoleFile.load(std::memory_order_acquire);
    if (file == nullptr)
    {
        file = stdout;
        if (file == nullptr)
            return;
        s_ConsoleFile.store(file, std::memory_order_release);
    }
    std::vfprintf(file, format, args);
    // Flushing at once hands the text to the system, so it is not lost in the stream's buffer if
    // the process crashes.
    std::fflush(file);
}

void printf_console(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    printf_consolev(LogType_Debug, format, args);
    va_end(args);
}

// Defines variadic wrappers that differ just in the log type they pass on. Their shared signature
// lets ConsoleFunctionFromMode return them through one pointer type.
#define KORVA_CONSOLE_FUNCTION(name, kind) \
    void name(const char* format, ...) \
    { \
        va_list args; \
        va_start(args, format); \
        printf_consolev(kind, format, args); \
        va_end(args); \
    }
KORVA_CONSOLE_FUNCTION(InternalErrorConsole, LogType_Error)
KORVA_CONSOLE_FUNCTION(InternalAssertConsole, LogType_Assert)
KORVA_CONSOLE_FUNCTION(InternalWarningConsole, LogType_Warning)
KORVA_CONSOLE_FUNCTION(InternalLogConsole, LogType_Log)
#undef KORVA_CONSOLE_FUNCTION

void SetLogEntryHandler(LogEntryHandler handler)
{
    s_LogEntryHandler.store(handler, std::memory_order_release);
}

void RegisterLogCallback(LogCallback callback, bool threadSafe)
{
    // The flag is stored before the callback's release store, so a thread that loads the new
    // callback also sees the flag that belongs to it.
    s_LogCallbackThreadSafe.store(threadSafe, std::memory_order_relaxed);
    s_LogCallback.store(callback, std::memory_order_release);
}

void RegisterLogPreprocessor(LogPreprocessor preprocessor)
{
    s_LogPreprocessor.store(preprocessor, std::memory_order_release);
}

void SetLogFullEntryHook(LogFullEntryHook hook)
{
    s_LogFullEntryHook.store(hook, std::memory_order_release);
}

void AddCleanLogHandler(CleanLogHandlerFunc handler)
{
    if (handler == nullptr)
        return;
    // The array is created by the first registration. Duplicates are not filtered, so a handler
    // added twice is called twice per message.
    if (s_CleanLogHandlers == nullptr)
        s_CleanLogHandlers = KORVA_NEW(dynamic_array<CleanLogHandlerFunc>, kMemUtility)(kMemUtility);
    s_CleanLogHandlers->push_back(handler);
}

void CleanLogHandler(LogType kind, const char* format, ...)
{
    dynamic_array<CleanLogHandlerFunc>* handlers = s_CleanLogHandlers;
    if (handlers == nullptr)
        return;
    for (size_t i = 0; i < handlers->size(); ++i)
    {
        // Each handler uses up its argument list, so the list is started afresh for every call.
        va_list args;
        va_start(args, format);
        (*handlers)[i](kind, format, args);
        va_end(args);
    }
}

void ReleaseLogHandlers()
{
    KORVA_DELETE(s_CleanLogHandlers, kMemUtility);
}

void DebugStringToFile(const char* message, int errorNumber, const char* file, int line, int mode, int instanceID,
                       int identifier, DebugStringToFileEntryCallback entryCallback)
{
    if (message == nullptr)
        message = "";
    if (file == nullptr)
        file = "";

    LogPreprocessor preprocessor = s_LogPreprocessor.load(std::memory_order_acquire);
    if (preprocessor == nullptr)
    {
        // Without a preprocessor there are no traces to pass, and the KorvaStr copies below are
        // avoided.
        DebugStringToFilePostprocessedStacktrace(message, "", "", errorNumber, file, line, mode, instanceID,
                                                 identifier, entryCallback);
        return;
    }

    // These strings are handed to the preprocessor and read after it returns. They live until the
    // end of this function, so the c_str() pointers stay valid during the call below.
    KorvaStr strippedStackTrace;
    KorvaStr stackTrace;
    KorvaStr fileName(file);
    preprocessor(message, strippedStackTrace, stackTrace, errorNumber, fileName, line, mode, instanceID);
    DebugStringToFilePostprocessedStacktrace(message, strippedStackTrace.c_str(), stackTrace.c_str(), errorNumber,
                                             fileName.c_str(), line, mode, instanceID, identifier, entryCallback);
}

void DebugStringToFilePostprocessedStacktrace(const char* message, const char* strippedStackTrace,
                                              const char* stackTrace, int errorNumber, const char* file, int line,
                                              int mode, int instanceID, int identifier,
                                              DebugStringToFileEntryCallback entryCallback)
{
    if (message == nullptr)
        message = "";
    if (file == nullptr)
        file = "";

    LogType kind = LogTypeFromMode(mode);

    // A message logged while this thread is already logging is dropped.
    if (s_InsideLogging)
        return;
    // The flag belongs to the thread, so other threads can log meanwhile. Every way out after this
    // point must clear it again, or this thread would log nothing more.
    s_InsideLogging = true;

    if (LogCallback callback = s_LogCallback.load(std::memory_order_acquire))
    {
        // A callback not registered as thread-safe runs on the main thread only; messages from
        // other threads skip it but still reach the outputs below.
        if (s_LogCallbackThreadSafe.load(std::memory_order_relaxed) ||
            Thread::GetCurrentThreadID() == Thread::mainThreadId)
            callback(message, strippedStackTrace != nullptr ? strippedStackTrace : "", kind);
    }

    // The console gets the full stack trace, while the callback above and the hook below get the
    // stripped one.
    JoinedText consoleText(message, stackTrace);

    // These handlers receive the bare message, without trace, file or line.
    if (errorNumber != 0)
        CleanLogHandler(kind, "%s (Error: %d)\n\n", message, errorNumber);
    else
        CleanLogHandler(kind, "%s\n\n", message);

    ConsoleFunction console = ConsoleFunctionFromMode(mode);
    // Text with a line break puts the file position on a line of its own. An empty but non-null
    // stackTrace also adds a break; a null one with a one-line message takes the short form.
    if (std::strchr(consoleText.c_str(), '\n') != nullptr)
    {
        if (errorNumber == 0)
            console("%s \n(Filename: %s Line: %i)\n\n", consoleText.c_str(), file, line);
        else
            console("%s \n(Error: %i Filename: %s Line: %i)\n\n", consoleText.c_str(), errorNumber, file, line);
    }
    else
    {
        if (errorNumber == 0)
            console("%s (Filename: %s Line: %i)\n", consoleText.c_str(), file, line);
        else
            console("%s (Error: %i Filename: %s Line: %i)\n", consoleText.c_str(), errorNumber, file, line);
    }

    if (LogFullEntryHook hook = s_LogFullEntryHook.load(std::memory_order_acquire))
    {
        JoinedText hookText(message, strippedStackTrace);
        hook(hookText.c_str(), errorNumber, file, line, mode, instanceID, identifier, entryCallback);
    }

    s_InsideLogging = false;
}

// Prints a text in pieces that end at a line break or at maxLineLength. With a limit of 4,
// "abcdef" prints as "abcd" and "ef". Runs of line breaks count as one, so blank lines are not
// printed.
void DebugTextLineByLine(const char* text, int maxLineLength)
{
    if (text == nullptr)
        return;
    if (maxLineLength <= 0)
        maxLineLength = 1023;

    // No piece is longer than the whole text or the limit, so the smaller of the two is enough for
    // all of them.
    size_t pieceSize = std::strlen(text);
    if (pieceSize > (size_t)maxLineLength)
        pieceSize = (size_t)maxLineLength;
    char* piece = (char*)malloc_internal(pieceSize + 1, 16, kMemTempAlloc, 0, __FILE__, __LINE__);
    if (piece == nullptr)
        return;

    const char* p = text;
    while (*p == '\n' || *p == '\r')
        ++p;
    while (*p != '\0')
    {
        size_t length = 0;
        // The character at p is never a line break here and the limit is at least 1, so each pass
        // consumes something and the loop ends.
        while (p[length] != '\0' && p[length] != '\n' && p[length] != '\r' && length < (size_t)maxLineLength)
            ++length;
        std::memcpy(piece, p, length);
        piece[length] = '\0';
        printf_console("%s\n", piece);
        p += length;
        while (*p == '\n' || *p == '\r')
            ++p;
    }
    free_alloc_internal(piece, kMemTempAlloc);
}
