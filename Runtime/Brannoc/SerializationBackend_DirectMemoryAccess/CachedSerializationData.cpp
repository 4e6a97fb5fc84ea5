/*
 * Builds a script class's command queues on first request and shares them between threads without
 * a lock. A lookup loads the pointer in the class's slot; if it is null, one queue is built for
 * each signature in the table, and the finished block is offered to the slot by a
 * compare-exchange. Whichever block the slot ends up holding is then searched for the requested
 * signature.
 */
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/CachedSerializationData.h"

#include <atomic>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Brannoc/BrannocScriptCache.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/SerializationCommandQueueBuilder.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingManager.h"

const TransferRequestSignature kCachedTransferRequestSignatures[5] = {
    {kScriptTransferStreamedRead, false},
    {kScriptTransferStreamedWrite, false},
    {kScriptTransferProxy, false},
    {kScriptTransferRemap, true},
    {kScriptTransferSafeRead, false}};

CachedSerializationData::CachedSerializationData() : nameConversions(nullptr), count(0), entries()
{
}

const SerializationCommandQueue* CachedSerializationData::Get(TransferRequestSignature signature) const
{
    // Stops at count rather than at the array's capacity, so entries that were never filled cannot
    // match.
    for (int i = 0; i < count; ++i)
        if (entries[i].signature == signature)
            return &entries[i].commands;
    return nullptr;
}

void DeleteCachedSerializationData(CachedSerializationData* data)
{
    KORVA_DELETE(data, kMemBrannoc);
}

const SerializationCommandQueue* FindCommandsInCache(BrannocScriptCache* scriptCache,
                                                     TransferRequestSignature signature, bool& depthErrorReported)
{
    if (scriptCache == nullptr)
        return nullptr;
    std::atomic<CachedSerializationData*>& slot = scriptCache->GetCachedSerializationDataSlot();
    // Acquire pairs with the release in the exchange below: a thread that sees the pointer also
    // sees the finished entries behind it.
    CachedSerializationData* data = slot.load(std::memory_order_acquire);
    if (data == nullptr)
    {
        // A build needs the runtime on this thread (callback lookups make objects): none is published from
        // elsewhere.
        if (scripting_thread_current() == nullptr)
            return nullptr;
        CachedSerializationData* built = KORVA_NEW(CachedSerializationData, kMemBrannoc)();
        const CommonScriptingClasses& common = GetCommonScriptingClasses();
        for (const TransferRequestSignature& cached : kCachedTransferRequestSignatures)
        {
            // A new builder for each signature keeps one queue's commands out of the next. The
            // flag goes in and comes back out, so later builds know that an earlier one has logged
            // the depth error.
            SerializationCommandQueueBuilder builder;
            builder.depthErrorReported = depthErrorReported;
            BuildSerializationCommandQueueArgs args = {scriptCache->GetClass(), scriptCache->GetClass(), &common, 0,
                                                       cached};
            BuildSerializationCommandQueueFor(args, builder, built->nameConversions, false);
            depthErrorReported = depthErrorReported || builder.depthErrorReported;
            // Each row of the table uses up one entry, so the table may not grow beyond
            // kMaxEntries.
            CachedSerializationData::Entry& entry = built->entries[built->count++];
            entry.signature = cached;
            entry.commands.assign(builder.commands.begin(), builder.commands.end());
        }
        // Another thread may have published first: its data is kept and this copy is dropped.
        CachedSerializationData* expected = nullptr;
        // A failed exchange writes the pointer already in the slot into expected, so data is
        // non-null on both paths.
        if (slot.compare_exchange_strong(expected, built, std::memory_order_acq_rel, std::memory_order_acquire))
            data = built;
        else
        {
            DeleteCachedSerializationData(built);
            data = expected;
        }
    }
    return data->Get(signature);
}
