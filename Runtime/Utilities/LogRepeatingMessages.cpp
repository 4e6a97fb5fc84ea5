// Log-once service: a message is logged the first time a {text, mode, instance ID} is seen.
#include <mutex>
#include <set>
#include <string>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
enum { kUtilityLabelNumber = 63 };

typedef std::basic_string<char, std::char_traits<char>, stl_allocator<char, kUtilityLabelNumber, 16> > RepeatText;

struct RepeatingLogEntry
{
    RepeatText text;
    int mode;
    int instanceID;
};

// By instance ID, then mode, then text (bytes over the common length, shorter first).
struct RepeatingLogEntryLess
{
    bool operator()(const RepeatingLogEntry& a, const RepeatingLogEntry& b) const
    {
        if (a.instanceID != b.instanceID)
            return a.instanceID < b.instanceID;
        if (a.mode != b.mode)
            return a.mode < b.mode;
        return a.text.compare(b.text) < 0;
    }
};

typedef std::set<RepeatingLogEntry, RepeatingLogEntryLess, stl_allocator<RepeatingLogEntry, kUtilityLabelNumber, 16> >
    RepeatSet;

// Any thread may log: every use of the set happens under this mutex (constant-initialised).
std::mutex s_RepeatMutex;
RepeatSet* s_RepeatSet = nullptr;

RegisterRuntimeInitializeAndCleanup s_RepeatingLogRegistration(InitializeRepeatingLogMessages,
                                                               DestroyRepeatingLogMessages);
}

void InitializeRepeatingLogMessages()
{
    std::lock_guard<std::mutex> lock(s_RepeatMutex);
    if (s_RepeatSet == nullptr)
        s_RepeatSet = KORVA_NEW(RepeatSet, kMemUtility)();
}

void DestroyRepeatingLogMessages()
{
    std::lock_guard<std::mutex> lock(s_RepeatMutex);
    KORVA_DELETE(s_RepeatSet, kMemUtility);
}

void ClearRepeatingLogMessageState()
{
    std::lock_guard<std::mutex> lock(s_RepeatMutex);
    if (s_RepeatSet != nullptr)
        s_RepeatSet->clear();
}

void LogRepeatingStringWithFlags(const KorvaStr& text, int mode, int instanceID)
{
    {
        std::lock_guard<std::mutex> lock(s_RepeatMutex);
        if (s_RepeatSet != nullptr)
        {
            RepeatingLogEntry entry{RepeatText(text.data(), text.size()), mode, instanceID};
            if (!s_RepeatSet->insert(std::move(entry)).second)
                return;
        }
    }
    // Logged outside the lock: a log callback may log again.
    DebugStringToFile(text.c_str(), 0, "", 0, mode, instanceID, 0, nullptr);
}
