/*
 * Redirects log entries into a list in memory for the lifetime of an object, so a test can search
 * them. The static handler finds the current capture through a shared pointer under one mutex,
 * then appends under the capture's own mutex. Only one capture is active at a time: a newer one
 * takes over the pointer, and any destructor clears it.
 */
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "Runtime/Utilities/LogAssert.h"

// Collects console lines (kept off the console) while in scope.
class LogCapture
{
public:
    struct Line { LogType kind; std::string text; };

    LogCapture()
    {
        {
            std::lock_guard<std::mutex> lock(ActiveMutex());
            // Set before the handler is installed, so the first entry already finds its capture.
            s_Active = this;
        }
        SetLogEntryHandler(Handle);
    }
    ~LogCapture()
    {
        SetLogEntryHandler(nullptr);
        // A loading thread may be inside Handle: it finishes with this capture before it goes.
        std::lock_guard<std::mutex> lock(ActiveMutex());
        s_Active = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Lines;
    }

    // True when an error line contains text.
    bool HasError(const std::string& text) const
    {
        for (const Line& line : Lines())
            if (line.kind == LogType_Error && line.text.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    static bool Handle(LogType kind, const char* format, va_list args)
    {
        char buffer[2048];
        // Text beyond 2047 characters is cut off.
        std::vsnprintf(buffer, sizeof(buffer), format, args);
        std::lock_guard<std::mutex> active(ActiveMutex());
        if (LogCapture* self = s_Active)
        {
            std::lock_guard<std::mutex> lock(self->m_Mutex);
            self->m_Lines.push_back({ kind, buffer });
        }
        return false;
    }

    static std::mutex& ActiveMutex()
    {
        // Never deleted, so a thread logging during program exit still finds a live mutex.
        static std::mutex* mutex = new std::mutex();
        return *mutex;
    }

    mutable std::mutex m_Mutex;
    std::vector<Line> m_Lines;
    static inline LogCapture* s_Active = nullptr;
};
