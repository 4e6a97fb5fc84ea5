/*
 * Sends messages through the logging calls and checks the text and kind that reach each receiver:
 * the console, the entry handler, the log callback, the clean handlers and the full-entry hook.
 * Recording functions store what they get in vectors at file level, and the tests read those
 * afterwards. Registration is process-wide, so the fixture empties the common records before each
 * test and removes the receivers after it. Records used by a single test are cleared by that test
 * itself.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/ConsoleCapture.h"

namespace
{
struct ConsoleLine
{
    LogType kind;
    std::string text;
};

// Guards the console and callback records, since one test logs from a worker thread. The tests
// read them without the lock, which works because that thread has been joined by then.
std::mutex gRecordMutex;
std::vector<ConsoleLine> gConsoleLines;
// The answer RecordingHandler gives: false keeps the line from the console, true lets it through.
bool gHandlerResult = false;

struct CallbackRecord
{
    std::string message;
    std::string strippedStackTrace;
    LogType kind;
};
std::vector<CallbackRecord> gCallbacks;

// Text beyond 8191 characters is cut, so test messages must stay shorter. vsnprintf uses up args,
// so a caller must not read the list again afterwards.
std::string FormatArgs(const char* format, va_list args)
{
    char buffer[8192];
    vsnprintf(buffer, sizeof(buffer), format, args);
    return buffer;
}

// The text is formatted at once because the argument list is valid only during the call.
bool RecordingHandler(LogType kind, const char* format, va_list args)
{
    std::lock_guard<std::mutex> lock(gRecordMutex);
    gConsoleLines.push_back({kind, FormatArgs(format, args)});
    return gHandlerResult;
}

void RecordingCallback(const char* message, const char* strippedStackTrace, LogType kind)
{
    std::lock_guard<std::mutex> lock(gRecordMutex);
    gCallbacks.push_back({message, strippedStackTrace, kind});
}

class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gConsoleLines.clear();
        gCallbacks.clear();
        gHandlerResult = false;
    }
    void TearDown() override
    {
        // Null removes a receiver. One left in place would also get the messages of later tests
        // and disturb their counts.
        SetLogEntryHandler(nullptr);
        RegisterLogCallback(nullptr, false);
        RegisterLogPreprocessor(nullptr);
        SetLogFullEntryHook(nullptr);
        ReleaseLogHandlers();
    }
};

TEST_F(LogTest, ConsoleLineIsExactForEachKindWithAndWithoutErrorNumber)
{
    // The same text is expected for an error, a warning and a plain log mode: the mode does not
    // change the layout, and the error number appears only when it is not 0. The lone space on the
    // second line stands where a stack trace would end, as the preprocessor test shows.
    struct Case { int mode; int errorNumber; const char* expected; };
    const Case cases[] = {
        {0x8011, 0, "msg\n \n(Filename: a Line: 7)\n\n"},
        {0x200, 0, "msg\n \n(Filename: a Line: 7)\n\n"},
        {0x4, 0, "msg\n \n(Filename: a Line: 7)\n\n"},
        {0x8011, 5, "msg\n \n(Error: 5 Filename: a Line: 7)\n\n"},
        {0x200, 5, "msg\n \n(Error: 5 Filename: a Line: 7)\n\n"},
        {0x4, 5, "msg\n \n(Error: 5 Filename: a Line: 7)\n\n"},
    };
    for (const Case& c : cases)
    {
        ConsoleCapture capture;
        DebugStringToFile("msg", c.errorNumber, "a", 7, c.mode);
        EXPECT_EQ(capture.Stop(), c.expected) << "mode " << std::hex << c.mode;
    }
}

TEST_F(LogTest, WithoutStackTraceTheShortFormIsUsed)
{
    {
        // Null traces give the one-line form with a single line break at the end.
        // DebugStringToFile writes the long form even when no preprocessor is registered.
        ConsoleCapture capture;
        DebugStringToFilePostprocessedStacktrace("msg", nullptr, nullptr, 0, "a", 7, kLog);
        EXPECT_EQ(capture.Stop(), "msg (Filename: a Line: 7)\n");
    }
    {
        ConsoleCapture capture;
        DebugStringToFilePostprocessedStacktrace("msg", nullptr, nullptr, 5, "a", 7, kLog);
        EXPECT_EQ(capture.Stop(), "msg (Error: 5 Filename: a Line: 7)\n");
    }
}

TEST_F(LogTest, ModeChoosesKindAndConsoleFunction)
{
    // The kind is what the callback gets, the console value what the entry handler gets, and they
    // can differ. 0x20000 is an exception that goes to the console as an error; 0x20004 is still
    // an exception, but its extra bit sends it there as a plain log.
    struct Case { int mode; LogType kind; LogType console; };
    const Case cases[] = {
        {0x1, LogType_Error, LogType_Error},
        {0x2, LogType_Assert, LogType_Assert},
        {0x4, LogType_Log, LogType_Log},
        {0x200, LogType_Warning, LogType_Warning},
        {0x1000, LogType_Warning, LogType_Error},
        {0x8011, LogType_Error, LogType_Error},
        {0x20000, LogType_Exception, LogType_Error},
        {0x20004, LogType_Exception, LogType_Log},
    };
    SetLogEntryHandler(RecordingHandler);
    RegisterLogCallback(RecordingCallback, true);
    for (const Case& c : cases)
    {
        gConsoleLines.clear();
        gCallbacks.clear();
        DebugStringToFile("m", 0, "f", 1, c.mode);
        EXPECT_EQ(LogTypeFromMode(c.mode), c.kind) << std::hex << c.mode;
        // The fatal form is needed here because the next line reads element 0.
        ASSERT_EQ(gCallbacks.size(), 1u);
        EXPECT_EQ(gCallbacks[0].kind, c.kind) << std::hex << c.mode;
        ASSERT_EQ(gConsoleLines.size(), 1u);
        EXPECT_EQ(gConsoleLines[0].kind, c.console) << std::hex << c.mode;
        EXPECT_EQ(gConsoleLines[0].text, "m\n \n(Filename: f Line: 1)\n\n");
    }
}

TEST_F(LogTest, EntryHandlerDecidesWhetherTheConsoleSeesTheLine)
{
    SetLogEntryHandler(RecordingHandler);
    for (bool pass : {false, true})
    {
        gHandlerResult = pass;
        gConsoleLines.clear();
        // printf_console goes through the same handler but with the kind LogType_Debug and without
        // any source position. The handler sees the line in both rounds; only its result decides
        // whether the console does.
        ConsoleCapture capture;
        printf_console("value %d\n", 42);
        std::string out = capture.Stop();
        ASSERT_EQ(gConsoleLines.size(), 1u);
        EXPECT_EQ(gConsoleLines[0].kind, LogType_Debug);
        EXPECT_EQ(gConsoleLines[0].text, "value 42\n");
        EXPECT_EQ(out, pass ? "value 42\n" : "");
    }
}

// The nested message must reach neither the callback, which would then call itself without end,
// nor the console. RecordingCallback has released its lock before the second message is logged;
// std::mutex is not recursive, so holding it across that call could block for ever.
void CallbackThatLogs(const char* message, const char*, LogType kind)
{
    RecordingCallback(message, "", kind);
    DebugStringToFile("again", 0, "f", 2, kError);
}

TEST_F(LogTest, LoggingFromTheCallbackIsDropped)
{
    RegisterLogCallback(CallbackThatLogs, false);
    ConsoleCapture capture;
    DebugStringToFile("first", 0, "f", 1, kLog);
    std::string out = capture.Stop();
    ASSERT_EQ(gCallbacks.size(), 1u);
    EXPECT_EQ(gCallbacks[0].message, "first");
    EXPECT_EQ(out, "first\n \n(Filename: f Line: 1)\n\n");

    // The flag is cleared afterwards: the next message is logged normally.
    DebugStringToFile("second", 0, "f", 1, kLog);
    EXPECT_EQ(gCallbacks.size(), 2u);
}

TEST_F(LogTest, CallbackNotThreadSafeIsSkippedOnOtherThreads)
{
    SetLogEntryHandler(RecordingHandler);
    for (bool threadSafe : {false, true})
    {
        gCallbacks.clear();
        gConsoleLines.clear();
        // The second argument says whether the callback may run away from the main thread. Without
        // it the worker's message skips the callback but still reaches the entry handler, so the
        // counts are 0 then 1, against 1 then 2 with it.
        RegisterLogCallback(RecordingCallback, threadSafe);
        std::thread worker([] { DebugStringToFile("from worker", 0, "f", 3, kLog); });
        // Joining first makes sure the message is fully recorded before the vectors are read.
        worker.join();
        EXPECT_EQ(gCallbacks.size(), threadSafe ? 1u : 0u);
        ASSERT_EQ(gConsoleLines.size(), 1u);
        EXPECT_EQ(gConsoleLines[0].text, "from worker\n \n(Filename: f Line: 3)\n\n");

        // The main thread always gets the callback.
        DebugStringToFile("from main", 0, "f", 4, kLog);
        EXPECT_EQ(gCallbacks.size(), threadSafe ? 2u : 1u);
    }
}

std::vector<std::string> gCleanLines;
// Returns nothing, so unlike the entry handler it has no say in whether the console gets the line.
void RecordingCleanHandler(LogType, const char* format, va_list args)
{
    gCleanLines.push_back(FormatArgs(format, args));
}

TEST_F(LogTest, CleanHandlersGetTheMessageWithErrorNumberUntilReleased)
{
    gCleanLines.clear();
    SetLogEntryHandler(RecordingHandler);
    AddCleanLogHandler(RecordingCleanHandler);
    DebugStringToFile("msg", 5, "a", 7, kError);
    DebugStringToFile("msg", 0, "a", 7, kError);
    ASSERT_EQ(gCleanLines.size(), 2u);
    // Clean handlers get the message without file and line. The error number is added only when it
    // is not 0, and two line breaks end the text.
    EXPECT_EQ(gCleanLines[0], "msg (Error: 5)\n\n");
    EXPECT_EQ(gCleanLines[1], "msg\n\n");

    ReleaseLogHandlers();
    DebugStringToFile("msg", 0, "a", 7, kError);
    // The count staying at 2 shows that the released handler missed the third message.
    EXPECT_EQ(gCleanLines.size(), 2u);
}

// The strings and the line are passed by reference, so what is stored here replaces the caller's
// values for all later receivers.
void TestPreprocessor(const char* message, KorvaStr& stripped, KorvaStr& full, int errorNumber, KorvaStr& file,
                      int& line, int mode, int instanceID)
{
    stripped = "Stripped()";
    full = "Full() (at x.cs:3)";
    file = "x.cs";
    line = 3;
}

struct HookRecord
{
    std::string text;
    int errorNumber, line, mode, instanceID, identifier;
    std::string file;
};
std::vector<HookRecord> gHookRecords;

void RecordingHook(const char* text, int errorNumber, const char* file, int line, int mode, int instanceID,
                   int identifier, DebugStringToFileEntryCallback)
{
    // The values follow the order of the members, which puts file last, after the five integers.
    // Swapping two of those integers would still compile, so both places must change together.
    gHookRecords.push_back({text, errorNumber, line, mode, instanceID, identifier, file});
}

TEST_F(LogTest, PreprocessorFillsStackTracesAndMovesTheSourcePosition)
{
    gHookRecords.clear();
    RegisterLogPreprocessor(TestPreprocessor);
    RegisterLogCallback(RecordingCallback, true);
    SetLogFullEntryHook(RecordingHook);

    ConsoleCapture capture;
    DebugStringToFile("msg", 0, "a.cpp", 7, kScriptingWarning, 12, 34);
    EXPECT_EQ(capture.Stop(), "msg\nFull() (at x.cs:3) \n(Filename: x.cs Line: 3)\n\n");

    ASSERT_EQ(gCallbacks.size(), 1u);
    EXPECT_EQ(gCallbacks[0].message, "msg");
    EXPECT_EQ(gCallbacks[0].strippedStackTrace, "Stripped()");

    ASSERT_EQ(gHookRecords.size(), 1u);
    EXPECT_EQ(gHookRecords[0].text, "msg\nStripped()");
    EXPECT_EQ(gHookRecords[0].file, "x.cs");
    EXPECT_EQ(gHookRecords[0].line, 3);
    EXPECT_EQ(gHookRecords[0].mode, kScriptingWarning);
    EXPECT_EQ(gHookRecords[0].instanceID, 12);
    EXPECT_EQ(gHookRecords[0].identifier, 34);
}

TEST_F(LogTest, LongMessagesAreWrittenWhole)
{
    SetLogEntryHandler(RecordingHandler);
    // 5000 characters still fit the 8192-byte buffer of FormatArgs, so any cut seen here would
    // come from the logging code and not from the recorder.
    std::string message(5000, 'x');
    DebugStringToFile(message.c_str(), 0, "a", 1, kLog);
    ASSERT_EQ(gConsoleLines.size(), 1u);
    EXPECT_EQ(gConsoleLines[0].text, message + "\n \n(Filename: a Line: 1)\n\n");
}

TEST_F(LogTest, NullMessageAndFileAreLoggedAsEmpty)
{
    SetLogEntryHandler(RecordingHandler);
    // Both null strings count as empty: the first line has no text, and two spaces are left
    // between "Filename:" and "Line".
    DebugStringToFile(nullptr, 0, nullptr, 1, kLog);
    ASSERT_EQ(gConsoleLines.size(), 1u);
    EXPECT_EQ(gConsoleLines[0].text, "\n \n(Filename:  Line: 1)\n\n");
}

// Needs RecordingHandler to be installed by the caller. Without it nothing is recorded, and the
// checks that expect no lines would pass for the wrong reason.
std::vector<std::string> LinesOf(const char* text, int maxLength)
{
    gConsoleLines.clear();
    DebugTextLineByLine(text, maxLength);
    std::vector<std::string> lines;
    for (const ConsoleLine& line : gConsoleLines)
        lines.push_back(line.text);
    return lines;
}

TEST_F(LogTest, DebugTextLineByLineSplitsAndSkipsLineEnds)
{
    SetLogEntryHandler(RecordingHandler);

    // With -1 the limit is 1023 characters: 3000 splits into 1023, 1023 and 954, and the added
    // line break makes 1024, 1024 and 955.
    std::string longLine(3000, 'q');
    std::vector<std::string> pieces = LinesOf(longLine.c_str(), -1);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].size(), 1024u); // 1023 characters and the "\n" of "%s\n"
    EXPECT_EQ(pieces[1].size(), 1024u);
    EXPECT_EQ(pieces[2].size(), 955u);

    struct Case { const char* text; int maxLength; std::vector<std::string> lines; };
    // Runs of "\r" and "\n" in any mix are skipped and never give empty lines. With a limit of 3,
    // "abcdefg" becomes "abc", "def" and "g"; the line end then starts a new piece, so "hi" is not
    // joined to "g".
    const Case cases[] = {
        {"\r\nab\r\n\n\rcd\n", -1, {"ab\n", "cd\n"}},
        {"abcdefg\nhi", 3, {"abc\n", "def\n", "g\n", "hi\n"}},
        {"\n\n\r", -1, {}},
        {"", -1, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinesOf(c.text, c.maxLength), c.lines) << c.text;

    EXPECT_TRUE(LinesOf(nullptr, -1).empty());
}
}
