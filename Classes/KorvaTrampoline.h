#pragma once

#include <cstdarg>

#include "Platform/Foundation/NSException.h"
#include "Runtime/Utilities/LogAssert.h"

extern "C" {
// Names the application delegate's class for the application loop; a build may put a subclass's name here.
extern const char* AppControllerClassName;
}

// The uncaught-exception handler installed before the shell's own, if any.
extern NSUncaughtExceptionHandler* gsCrashReporterUEHandler;
// Gyroscope and device-motion updates; feature registration turns them off.
extern bool gEnableGyroscope;
// Its address is the argument of the "registered brannoc modules" line.
extern const int kBrannocModulesMarker;

// Set-up before the application loop: crash handling, system version flags, log routing, game controllers.
void KorvaInitTrampoline();
void InitCrashHandling();
void UncaughtExceptionHandler(NSException* exception);
bool LogToNSLogHandler(LogType logType, const char* format, va_list args);
void RegisterBrannocModules();
void RegisterFeatures();
