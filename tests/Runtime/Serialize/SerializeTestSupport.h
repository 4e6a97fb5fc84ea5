/*
 * Captures log output for tests and builds one expected message. LogRecorder installs process-wide
 * hooks that pass each message to the recorder in s_Current, so the newest recorder gets them.
 * When it is destroyed the hooks are removed, not handed back to an older one.
 */
#pragma once

#include <string>
#include <vector>

#include "Runtime/Utilities/LogAssert.h"

// Records every logged message (and keeps it off the console) while alive.
class LogRecorder
{
public:
    LogRecorder()
    {
        // Set before the hook goes in, and cleared after it is taken out, so the hook finds a live
        // recorder.
        s_Current = this;
        SetLogFullEntryHook(Hook);
        SetLogEntryHandler(Quiet);
    }
    ~LogRecorder()
    {
        SetLogFullEntryHook(nullptr);
        SetLogEntryHandler(nullptr);
        s_Current = nullptr;
    }

    const std::vector<std::string>& Messages() const { return m_Messages; }
    // Counts messages that contain the text, not occurrences: two hits in one message count once.
    size_t Count(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& m : m_Messages)
            n += m.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    void Clear() { m_Messages.clear(); }

private:
    static void Hook(const char* text, int, const char*, int, int, int, int, DebugStringToFileEntryCallback)
    {
        if (s_Current == nullptr)
            return;
        // The hook gets the message joined to its (empty) stack trace by a line break.
        std::string message = text;
        if (!message.empty() && message.back() == '\n')
            message.pop_back();
        s_Current->m_Messages.push_back(message);
    }
    static bool Quiet(LogType, const char*, va_list) { return false; }

    std::vector<std::string> m_Messages;
    static inline LogRecorder* s_Current = nullptr;
};

inline std::string CorruptedFileMessage(const std::string& path)
{
    return "The file '" + path + "' is corrupted! Remove it and launch korva again!\n[Position out of bounds!]";
}
