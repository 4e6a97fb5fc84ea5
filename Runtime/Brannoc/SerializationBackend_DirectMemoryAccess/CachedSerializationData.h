#pragma once

// A script class's command queues, built once for the five cached request signatures and published on the class's
// script cache; never changed afterwards and read without a lock.
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/SerializationCommands.h"

class AllowNameConversions;
class BrannocScriptCache;

class CachedSerializationData
{
public:
    enum { kMaxEntries = 7 };

    struct Entry
    {
        TransferRequestSignature signature;
        SerializationCommandQueue commands;
    };

    CachedSerializationData();

    // The commands of the first entry with the signature, or null.
    const SerializationCommandQueue* Get(TransferRequestSignature signature) const;
    int GetCount() const { return count; }
    const Entry& GetEntry(int index) const { return entries[index]; }

    // Field-name conversions handed to every build; nothing fills them.
    AllowNameConversions* nameConversions;
    int count;
    Entry entries[kMaxEntries];
};

// Frees the command arrays and the block.
void DeleteCachedSerializationData(CachedSerializationData* data);

// The signatures of the cache, in build order.
extern const TransferRequestSignature kCachedTransferRequestSignatures[5];

// The cached queue of the script cache's class for the signature, building and publishing the class's queues on
// first use; null for a null cache, for signatures that are not cached, and when the queues are not built yet and
// the calling thread is not attached to the script runtime (nothing is built then). depthErrorReported says on entry whether
// the depth-limit error was logged already, and on return whether any build logged it.
const SerializationCommandQueue* FindCommandsInCache(BrannocScriptCache* scriptCache,
                                                     TransferRequestSignature signature, bool& depthErrorReported);
