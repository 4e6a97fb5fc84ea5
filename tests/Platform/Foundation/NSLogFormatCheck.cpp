// Compiled, not run: with the format check on, a log call whose arguments do not match its format does not compile.
#include "Platform/Foundation/NSLog.h"

void NSLogFormatCheck()
{
#ifdef KORVA_NSLOG_MISMATCH
    NSLog("%s scored %d", 50, "ball");
#else
    NSLog("%s scored %d", "ball", 50);
#endif
}
