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

#include <functional>

namespace standin
{
// Render-loop stages that are still stand-ins (path loops, command-buffer events, depth passes) report here when a
// test installs an observer; separate from the trace above so that engine-stage logs stay as they are.
inline std::function<void(const std::string&)>& RenderPhaseObserver()
{
    static std::function<void(const std::string&)> observer;
    return observer;
}

inline void RenderPhase(const std::string& name)
{
    if (RenderPhaseObserver())
        RenderPhaseObserver()(name);
}

// The name becomes a string only when somebody observes.
inline void RenderPhase(const char* name)
{
    if (RenderPhaseObserver())
        RenderPhaseObserver()(std::string(name));
}
}
