/*
 * Ends the program when an array cannot grow. The abort after the fatal log message keeps the
 * promise never to return.
 */
#include "Runtime/Utilities/dynamic_array.h"

#include <cstdio>

#include "Runtime/Utilities/LogAssert.h"

void DynamicArrayOutOfRange(size_t requested)
{
    char message[160];
    std::snprintf(message, sizeof(message),
                  "dynamic_array cannot hold %zu elements (at most 2147483647, and memory must be available)",
                  requested);
    DebugStringToFile(message, 0, __FILE__, __LINE__, kError | kFatal);
    std::abort();
}
