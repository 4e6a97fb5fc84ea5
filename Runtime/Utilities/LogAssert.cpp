// Stand-in until logging is built: console lines to standard output.
#include "Runtime/Utilities/LogAssert.h"

#include <cstdio>

void printf_consolev(LogType, const char* format, va_list args)
{
    std::vfprintf(stdout, format, args);
    std::fflush(stdout);
}

void printf_console(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    printf_consolev(LogType_Debug, format, args);
    va_end(args);
}

void DebugStringToFile(const char* message, int errorNumber, const char* file, int line, int mode,
                       int, int, DebugStringToFileEntryCallback)
{
    if (errorNumber != 0)
        printf_console("%s \n(Error: %i Filename: %s Line: %i)\n\n", message, errorNumber, file, line);
    else
        printf_console("%s \n(Filename: %s Line: %i)\n\n", message, file, line);
}
