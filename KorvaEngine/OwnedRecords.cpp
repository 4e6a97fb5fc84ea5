/*
 * Keeps a mutex-guarded map from each listed wrapper to its release function. Finalizers take
 * their own entry out; at cleanup, if a script domain still exists, ReleaseOwnedRecords runs the
 * release functions of those left.
 */
#include "KorvaEngine/OwnedRecords.h"

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace KorvaEngine
{
namespace
{
struct OwnedRecordList
{
    std::mutex mutex;
    std::unordered_map<BrannocObject*, brannoc::Finalizer> wrappers;
};

OwnedRecordList& OwnedRecordWrappers()
{
    // Built on first use, so it is ready even for a caller that runs during static initialization.
    static OwnedRecordList list;
    return list;
}

void ReleaseOwnedRecordsAtCleanup()
{
    // After the script runtime's shutdown every finalizer has run already.
    if (brannoc_domain_get() != nullptr)
        ReleaseOwnedRecords();
}

// Registers a cleanup function only; there is nothing to initialize.
RegisterRuntimeInitializeAndCleanup gOwnedRecordsCleanup(nullptr, &ReleaseOwnedRecordsAtCleanup);
}

void TrackOwnedRecord(BrannocObject* wrapper, brannoc::Finalizer release)
{
    if (wrapper == nullptr || release == nullptr)
        return;
    OwnedRecordList& list = OwnedRecordWrappers();
    std::lock_guard<std::mutex> lock(list.mutex);
    // emplace leaves an existing entry alone, so a second listing keeps the first release
    // function.
    list.wrappers.emplace(wrapper, release);
}

void UntrackOwnedRecord(BrannocObject* wrapper)
{
    OwnedRecordList& list = OwnedRecordWrappers();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.wrappers.erase(wrapper);
}

int ReleaseOwnedRecords()
{
    std::vector<std::pair<BrannocObject*, brannoc::Finalizer>> wrappers;
    {
        // The entries are copied and the lock dropped before any release runs: a finalizer calls
        // UntrackOwnedRecord, which takes the same non-recursive mutex and would deadlock.
        OwnedRecordList& list = OwnedRecordWrappers();
        std::lock_guard<std::mutex> lock(list.mutex);
        wrappers.assign(list.wrappers.begin(), list.wrappers.end());
    }
    // A listed wrapper has not been finalized, so its memory is still the collector's live object.
    for (const auto& [wrapper, release] : wrappers)
    {
        release(wrapper);
        // Erasing an entry that the finalizer has already removed does nothing; otherwise this
        // line removes it.
        UntrackOwnedRecord(wrapper);
    }
    return (int)wrappers.size();
}
}
