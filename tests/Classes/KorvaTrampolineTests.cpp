/*
 * Checks the process-wide set-up made by KorvaInitTrampoline: the system version flags, the route
 * of the engine's log and the chain of uncaught-exception handlers. The set-up acts on global
 * state as it finds it, so a test first arranges that state, then calls the function and examines
 * what it left behind. Output is caught by pointing a file descriptor at a temporary file or pipe
 * for the length of a scope.
 */
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "Platform/Foundation/NSException.h"
#include "ShellTestSupport.h"

namespace
{
// Points a file descriptor elsewhere for the life of the object.
class Redirect
{
public:
    Redirect(int fd, int target) : m_Fd(fd)
    {
        // Sends out text buffered earlier while the descriptor still leads to its old target.
        std::fflush(nullptr);
        // The duplicate keeps the old target open, as dup2 closes what the descriptor referred to.
        m_Saved = dup(fd);
        dup2(target, fd);
    }
    ~Redirect()
    {
        // Flushes before switching back, so that text written during the redirection still lands
        // in the target.
        std::fflush(nullptr);
        dup2(m_Saved, m_Fd);
        close(m_Saved);
    }

private:
    int m_Fd;
    int m_Saved;
};

std::string ReadAll(FILE* file)
{
    std::fflush(file);
    // Duplicated descriptors share one file position, which after writing stands at the end;
    // reading has to start from the front.
    std::rewind(file);
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, n);
    return text;
}

bool CallHandler(LogEntryHandler handler, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool result = handler(LogType_Log, format, args);
    va_end(args);
    return result;
}
}

TEST_F(ShellTest, VersionFlagsCompareNumerically)
{
    struct Case
    {
        const char* version;
        bool ios70, ios80, ios81, ios82;
    };
    // "8.10" counts as newer than 8.2 because 10 > 2, although as text it would sort before it.
    // "9" has no minor part and still passes each check.
    const Case cases[] = {
        { "8.1.3", true, true, true, false }, { "7.1", true, false, false, false },
        { "8.10", true, true, true, true },   { "8.2", true, true, true, true },
        { "6.1.6", false, false, false, false }, { "9", true, true, true, true },
    };
    for (const Case& c : cases)
    {
        UIDevice::currentDevice()->setSystemVersion(c.version);
        // Runs again for each version, so flags must also be cleared: 6.1.6 follows 8.2, which had
        // set them all.
        KorvaInitTrampoline();
        EXPECT_TRUE(_ios42orNewer && _ios43orNewer && _ios50orNewer && _ios60orNewer) << c.version;
        EXPECT_EQ(_ios70orNewer, c.ios70) << c.version;
        EXPECT_EQ(_ios80orNewer, c.ios80) << c.version;
        EXPECT_EQ(_ios81orNewer, c.ios81) << c.version;
        EXPECT_EQ(_ios82orNewer, c.ios82) << c.version;
    }
}

TEST_F(ShellTest, EngineLogGoesToThePlatformLogOnlyWhenOutputIsNoFile)
{
    {
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        {
            // The inner scope restores standard output before the checks, so that their messages
            // reach the real output.
            Redirect out(1, fileno(file));
            KorvaInitTrampoline();
        }
        std::fclose(file);
        EXPECT_EQ(enginedouble::CountOf("KorvaSetLogEntryHandler"), 0u);
    }

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    {
        Redirect out(1, pipeEnds[1]);
        KorvaInitTrampoline();
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    ASSERT_EQ(enginedouble::CountOf("KorvaSetLogEntryHandler"), 1u);
    ASSERT_EQ(enginedouble::InstalledLogHandler(), &LogToNSLogHandler);

    FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    {
        Redirect redirect(2, fileno(err));
        // "%@" is no printf conversion; the handler has to fill it in itself, here from a C
        // string.
        EXPECT_TRUE(CallHandler(enginedouble::InstalledLogHandler(), "frame %d of %@\n", 7, "Korva"));
    }
    EXPECT_EQ(ReadAll(err), "frame 7 of Korva\n");
    std::fclose(err);
}

namespace
{
// The handler is a plain function pointer and cannot capture anything, so it shares its results
// through globals.
NSException* gChainedException = nullptr;
std::string gLogWhenChained;
FILE* gCapturedLog = nullptr;

void CrashReporterHandler(NSException* exception)
{
    gChainedException = exception;
    // Reading the log at this moment proves that the message was written before the chained
    // handler ran.
    gLogWhenChained = ReadAll(gCapturedLog);
}
}

TEST_F(ShellTest, UncaughtExceptionIsLoggedThenHandedToThePreviousHandler)
{
    NSUncaughtExceptionHandler* saved = NSGetUncaughtExceptionHandler();
    NSSetUncaughtExceptionHandler(&CrashReporterHandler);
    KorvaInitTrampoline();
    KorvaInitTrampoline(); // set up twice, the chain still ends at the crash reporter
    ASSERT_EQ(NSGetUncaughtExceptionHandler(), &UncaughtExceptionHandler);
    // The second set-up finds its own handler installed. Saving that as the previous one would
    // make the handler call itself without end.
    EXPECT_EQ(gsCrashReporterUEHandler, &CrashReporterHandler);

    NSException exception("NSInvalidArgumentException", "bad tile index");
    exception.setCallStackSymbols({ "0 KorvaGame frame", "1 KorvaGame main" });
    gCapturedLog = std::tmpfile();
    ASSERT_NE(gCapturedLog, nullptr);
    {
        Redirect redirect(2, fileno(gCapturedLog));
        NSGetUncaughtExceptionHandler()(&exception);
    }
    EXPECT_EQ(gChainedException, &exception);
    EXPECT_EQ(gLogWhenChained,
              "Uncaught exception: NSInvalidArgumentException: bad tile index\n0 KorvaGame frame\n1 KorvaGame main\n");
    std::fclose(gCapturedLog);

    gsCrashReporterUEHandler = nullptr;
    NSSetUncaughtExceptionHandler(saved);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wterminate"
TEST(ShellDeathTest, UncaughtExceptionEndsTheProcessAfterItsLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Thrown where nothing may catch it, so that it ends the process.
    EXPECT_DEATH(
        {
            KorvaInitTrampoline();
            []() noexcept { throw std::runtime_error("tile out of range"); }();
        },
        "Uncaught exception: std::runtime_error: tile out of range");
}
#pragma GCC diagnostic pop
