#pragma once

// A probe the tests read: engine stages record their names, in order, while a test has recording on (off by
// default, so a player pays one check per call). Recording may happen on worker jobs; turning it on and off and
// reading the log happen on the main thread while no job runs.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testprobe
{
inline std::atomic<bool>& TraceEnabled()
{
    static std::atomic<bool> enabled(false);
    return enabled;
}

inline std::vector<std::string>& TraceLog()
{
    static std::vector<std::string>* log = new std::vector<std::string>();
    return *log;
}

inline std::mutex& TraceMutex()
{
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

inline void Trace(const char* name)
{
    if (TraceEnabled().load(std::memory_order_relaxed))
    {
        std::lock_guard<std::mutex> lock(TraceMutex());
        TraceLog().push_back(name);
    }
}

inline void Trace(const std::string& name)
{
    Trace(name.c_str());
}

// Render-loop stages (path loops, command-buffer events, depth passes) report here when a test installs an
// observer; kept apart from the trace above so that the engine-stage logs stay as they are. Main thread only.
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
