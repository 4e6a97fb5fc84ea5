// Fuzz target: parses the input as a headless touch script. A refused script gives "<name>:<line>: <reason>" and
// leaves the caller's events as they were; an accepted one holds only events the shell can replay: times in order,
// fingers in range, every touch after its finger went down and no finger put down twice.
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Platform/UIKit/UIApplicationHost.h"
#include "fuzz/FuzzSupport.h"

using fuzzsupport::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    UIScriptEvent sentinel;
    sentinel.time = -1;
    sentinel.line = -1;
    std::vector<UIScriptEvent> events(1, sentinel);
    std::string error;
    if (!UIParseTouchScript(text, "taps", events, error))
    {
        Check(error.rfind("taps:", 0) == 0, "a refused script names the file and line");
        Check(events.size() == 1 && events[0].line == -1, "a refused script changed the events");
        return 0;
    }
    Check(error.empty(), "an accepted script set an error");
    std::set<int> down;
    double time = 0;
    int line = 0;
    for (const UIScriptEvent& event : events)
    {
        Check(std::isfinite(event.time) && event.time >= time, "event times go back or are not finite");
        Check(event.line > line, "event lines are not in order");
        Check(std::isfinite(event.point.x) && std::isfinite(event.point.y), "a point is not finite");
        time = event.time;
        line = event.line;
        switch (event.kind)
        {
            case UIScriptEvent::kBegan:
                Check(event.finger >= 0 && event.finger <= 1000, "finger out of range");
                Check(down.insert(event.finger).second, "a finger went down twice");
                break;
            case UIScriptEvent::kMoved:
                Check(down.count(event.finger) == 1, "a finger moved that is not down");
                break;
            case UIScriptEvent::kEnded:
            case UIScriptEvent::kCancelled:
                Check(down.erase(event.finger) == 1, "a finger lifted that is not down");
                break;
            default:
                break;
        }
    }
    return 0;
}
