#include "Runtime/Utilities/GlobalCallbacks.h"

namespace
{
// Constant-initialised (all slots empty) before any static constructor may register.
constinit GlobalCallbacks s_GlobalCallbacks;
}

GlobalCallbacks& GlobalCallbacks::Get()
{
    return s_GlobalCallbacks;
}
