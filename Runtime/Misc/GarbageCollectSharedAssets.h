#pragma once

// Unloads every object that nothing live reaches: the scene, the managers, objects kept by hide flag 32 and,
// optionally, the script heap.
#include <atomic>
#include <cstdint>
#include <vector>

#include <sparsehash/dense_hash_map>

#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Utilities/dynamic_array.h"

class Object;
struct GarbageCollectorState;

// Hide flag that keeps an object through every collection.
const int kDontUnloadUnusedAssetHideFlag = 32;

// An object of one collection: class ID in bits 0-28, marked 29, persistent 30, kept 31.
struct ObjectState
{
    enum : uint32_t
    {
        kClassIDMask = (1u << 29) - 1,
        kMarkedBit = 1u << 29,
        kPersistentBit = 1u << 30,
        kKeptBit = 1u << 31
    };

    Object* object;
    uint32_t bits;

    int GetClassID() const { return (int)(bits & kClassIDMask); }
    bool IsMarked() const { return (bits & kMarkedBit) != 0; }
    bool IsPersistent() const { return (bits & kPersistentBit) != 0; }
    bool IsKept() const { return (bits & kKeptBit) != 0; }
};

// Marks every instance ID it is shown and leaves it unchanged.
class GenericSlowGarbageCollector : public GenerateIDFunctor
{
public:
    explicit GenericSlowGarbageCollector(struct GarbageCollectorThreadState& state) : m_State(state) {}
    int GenerateInstanceID(int oldInstanceID, TransferMetaFlags metaFlags) override;

private:
    struct GarbageCollectorThreadState& m_State;
};

// One marking thread's state. Without a collection (tests of the marking routines) it records what it is shown.
struct GarbageCollectorThreadState
{
    GarbageCollectorThreadState();
    explicit GarbageCollectorThreadState(GarbageCollectorState& collector);
    ~GarbageCollectorThreadState();
    GarbageCollectorThreadState(const GarbageCollectorThreadState&) = delete;
    GarbageCollectorThreadState& operator=(const GarbageCollectorThreadState&) = delete;

    GarbageCollectorState* collector;
    std::vector<int> localQueue;
    GenericSlowGarbageCollector functor;
    RemapPPtrTransfer transfer;
    void* livenessState; // the script heap's walk, when it is included
    std::vector<int> markedInstanceIDs; // only without a collection
};

struct GarbageCollectorState
{
    GarbageCollectorState();

    dynamic_array<ObjectState> objects;
    dynamic_array<int> queue; // shared queue of indices still to scan
    std::atomic<int> cursor;  // counts down from the last pushed entry
    google::dense_hash_map<int, int> instanceIDToIndex; // unmarked objects only
    bool includeScriptHeap;
};

// Marking flags of the remap transfer: the script mapper keeps its shaders only when it preloads them.
const TransferInstructionFlags kGarbageCollectorTransferFlags = (TransferInstructionFlags)0x2002000;

void MarkInstanceIDAsRoot(int instanceID, GarbageCollectorState& state);
void MarkInstanceIDAsRoot(int instanceID, GarbageCollectorThreadState& state);
void MarkObjectAsRoot(Object* object, GarbageCollectorThreadState& state);
void MarkDependencies(GarbageCollectorThreadState& state, int index);
bool IsGarbageCollectorLeafClass(int classID);

// The collection; main thread, with nothing loading.
void GarbageCollectSharedAssets(bool includeScriptHeap);
