#pragma once

// Calls into services that are still stand-ins can be recorded, in order, for tests that check the order of the
// engine's stages. Off by default; main thread only.
#include <string>
#include <vector>

namespace standin
{
inline bool& TraceEnabled()
{
    static bool enabled = false;
    return enabled;
}

inline std::vector<std::string>& TraceLog()
{
    static std::vector<std::string>* log = new std::vector<std::string>();
    return *log;
}

inline void Trace(const char* name)
{
    if (TraceEnabled())
        TraceLog().push_back(name);
}

inline void Trace(const std::string& name)
{
    if (TraceEnabled())
        TraceLog().push_back(name);
}
}
