/*
 * Registrations append callback pairs to one fixed table that all the methods here share.
 * ExecuteInitializations puts the table in order and walks it forwards, skipping entries already
 * marked done, while ExecuteCleanup walks it backwards. MarkAllForInitialization clears those
 * marks, without which a second start would skip every entry that ran in the first.
 */
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

#include <cstdlib>

#include "Runtime/Utilities/LogAssert.h"

namespace
{
struct RuntimeInitializeEntry
{
    int order;
    RegisterRuntimeInitializeAndCleanup::CallbackFunction initialize;
    RegisterRuntimeInitializeAndCleanup::CallbackFunction cleanup;
    unsigned char done;
};

// Zero-initialised before any static constructor runs.
RuntimeInitializeEntry s_Entries[RegisterRuntimeInitializeAndCleanup::kMaxEntries];
int s_EntryCount;
}

RegisterRuntimeInitializeAndCleanup::RegisterRuntimeInitializeAndCleanup(CallbackFunction initialize,
                                                                         CallbackFunction cleanup, int order)
{
    if (s_EntryCount >= kMaxEntries)
    {
        DebugStringToFile("Too many runtime initialize and cleanup functions registered", 0, __FILE__, __LINE__,
                          kError | kFatal);
        std::abort();
    }
    RuntimeInitializeEntry& entry = s_Entries[s_EntryCount++];
    entry.order = order;
    entry.initialize = initialize;
    entry.cleanup = cleanup;
    entry.done = 0;
}

void RegisterRuntimeInitializeAndCleanup::ExecuteInitializations()
{
    // Insertion sort: no heap, and the table is small.
    for (int i = 1; i < s_EntryCount; ++i)
    {
        RuntimeInitializeEntry entry = s_Entries[i];
        int j = i;
        // The strict comparison keeps entries of equal order in their registration sequence:
        // orders 0, 5, 0 become 0, 0, 5 with the first 0 still in front.
        for (; j > 0 && s_Entries[j - 1].order > entry.order; --j)
            s_Entries[j] = s_Entries[j - 1];
        s_Entries[j] = entry;
    }

    // An initialiser may register further entries; they are appended and run in this pass as well.
    for (int i = 0; i < s_EntryCount; ++i)
    {
        RuntimeInitializeEntry& entry = s_Entries[i];
        if (entry.done)
            continue;
        // Set before the call, so that a nested ExecuteInitializations does not start this
        // initialiser a second time.
        entry.done = 1;
        if (entry.initialize != nullptr)
            entry.initialize();
    }
}

void RegisterRuntimeInitializeAndCleanup::MarkAllForInitialization()
{
    for (int i = 0; i < s_EntryCount; ++i)
        s_Entries[i].done = 0;
}

void RegisterRuntimeInitializeAndCleanup::ExecuteCleanup()
{
    // Reverse table order, so an entry is cleaned up before those placed ahead of it.
    for (int i = s_EntryCount - 1; i >= 0; --i)
    {
        if (s_Entries[i].cleanup != nullptr)
            s_Entries[i].cleanup();
    }
}
