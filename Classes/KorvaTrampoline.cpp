/*
 * Prepares the process before the application loop and holds the flags and hooks this set-up
 * fills. KorvaInitTrampoline installs the crash handler first, then sets the version flags, picks
 * where engine log lines go and starts the joysticks, so an exception left uncaught in the later
 * steps already reaches the handler. That handler logs the exception with its call stack and then
 * passes it to the handler found at installation, if there was one.
 */
#include "Classes/KorvaTrampoline.h"

#include <cstdio>
#include <string>

#include "Classes/Korva/KorvaInterface.h"
#include "Classes/Korva/KorvaShellInterface.h"
#include "Classes/Sensors.h"
#include "Platform/Foundation/NSLog.h"
#include "Platform/Foundation/NSObject.h"
#include "Platform/UIKit/UIScreen.h"

extern "C" {
bool _ios42orNewer = false;
bool _ios43orNewer = false;
bool _ios50orNewer = false;
bool _ios60orNewer = false;
bool _ios70orNewer = false;
bool _ios80orNewer = false;
bool _ios81orNewer = false;
bool _ios82orNewer = false;

const char* AppControllerClassName = "KorvaAppController";
}

NSUncaughtExceptionHandler* gsCrashReporterUEHandler = nullptr;
bool gEnableGyroscope = true;
// External despite const, because the header declares it extern first.
const int kBrannocModulesMarker = 0;

void UncaughtExceptionHandler(NSException* exception)
{
    const std::string stack = exception->callStackText();
    NSLog("Uncaught exception: %s: %s\n%s", exception->name().c_str(), exception->reason().c_str(), stack.c_str());
    if (gsCrashReporterUEHandler != nullptr)
        gsCrashReporterUEHandler(exception);
}

void InitCrashHandling()
{
    // Read before the set call below replaces it; afterwards the earlier handler could no longer
    // be found for chaining.
    NSUncaughtExceptionHandler* previous = NSGetUncaughtExceptionHandler();
    // Set up a second time, the shell's handler must not become its own predecessor.
    if (previous != &UncaughtExceptionHandler)
        gsCrashReporterUEHandler = previous;
    NSSetUncaughtExceptionHandler(&UncaughtExceptionHandler);
}

bool LogToNSLogHandler(LogType logType, const char* format, va_list args)
{
    (void)logType;
    NSLogv(format, args);
    return true;
}

void RegisterBrannocModules()
{
}

void RegisterFeatures()
{
    gEnableGyroscope = false;
}

void KorvaInitTrampoline()
{
    InitCrashHandling();

    _ios42orNewer = true;
    _ios43orNewer = true;
    _ios50orNewer = true;
    _ios60orNewer = true;
    const char* version = UIDevice::currentDevice()->systemVersion().c_str();
    // The comparison is numeric, not textual: "10.0" counts as newer than "8.2", though as plain
    // text it would sort before it.
    _ios70orNewer = NSNumericCompare(version, "7.0") != NSOrderedAscending;
    _ios80orNewer = NSNumericCompare(version, "8.0") != NSOrderedAscending;
    _ios81orNewer = NSNumericCompare(version, "8.1") != NSOrderedAscending;
    _ios82orNewer = NSNumericCompare(version, "8.2") != NSOrderedAscending;

    // Output that is no regular file (a pipe, a terminal) has no position: engine lines go to the platform log.
    std::fputc('\n', stdout);
    if (std::ftell(stdout) < 0)
        KorvaSetLogEntryHandler(LogToNSLogHandler);

    KorvaInitJoysticks();
}
