// Collector handles: 32-bit numbers naming slots of per-kind tables. Strong and pinned slots live in
// uncollectable memory, which the collector scans; weak slots hold hidden pointers in pointer-free
// uncollectable memory and are registered as disappearing links, which the collector clears.
#include "Platform/ScriptRuntime/GCConfig.h"
#include "Platform/ScriptRuntime/RuntimeInternal.h"

#include <cstring>

namespace brannoc
{
namespace detail
{

namespace
{
// Gives out numbers that stand for collected objects. NewHandle takes a slot through TakeSlot and
// packs slot and kind into one number; lookup and free unpack it with Decode, which turns down
// numbers whose slot is not in use. gHandleMutex guards the tables on these paths, and weak slots
// are also read under the collector's own lock. Freed slots are reused and chunks are kept, so
// FreeAllHandles empties the tables without giving up their memory.
enum HandleKind
{
    kHandleWeak = 1,
    kHandleNormal = 2,
    kHandlePinned = 3,
    kHandleKindCount = 4
};

// The low two bits of a handle hold the kind and the upper 30 the slot: slot 5 of kHandleNormal
// becomes (5 << 2) | 2 = 22. No kind is 0, so 0 is free to mean "no handle".
constexpr uint32_t kKindBits = 2;
constexpr uint32_t kChunkSize = 1024;
constexpr uint32_t kMaxSlots = 1u << (32 - kKindBits);

struct HandleTable
{
    // The vector may reallocate, but the chunks themselves stay put. Weak slots need this, because
    // their addresses are registered with the collector.
    std::vector<void**> chunks; // each chunk holds kChunkSize slots
    std::vector<bool> used;
    std::vector<uint32_t> freeSlots;
};

std::mutex gHandleMutex;
HandleTable gTables[kHandleKindCount];

// Slot 2050 is element 2 of chunk 2. The slot must already have its chunk.
void** SlotAddress(HandleTable& table, uint32_t slot)
{
    return &table.chunks[slot / kChunkSize][slot % kChunkSize];
}

// Takes a free slot; null when the table is full or out of memory. Called with the mutex held.
void** TakeSlot(int kind, uint32_t* slotOut)
{
    HandleTable& table = gTables[kind];
    uint32_t slot;
    if (!table.freeSlots.empty())
    {
        slot = table.freeSlots.back();
        table.freeSlots.pop_back();
    }
    else
    {
        slot = uint32_t(table.used.size());
        if (slot >= kMaxSlots)
        {
            Log("Out of collector handles.");
            return nullptr;
        }
        if (slot / kChunkSize >= table.chunks.size())
        {
            const size_t bytes = kChunkSize * sizeof(void*);
            void* chunk = kind == kHandleWeak ? GC_MALLOC_ATOMIC_UNCOLLECTABLE(bytes) : GC_MALLOC_UNCOLLECTABLE(bytes);
            if (chunk == nullptr)
            {
                Log("Out of memory growing the collector handle table.");
                return nullptr;
            }
            // A weak slot reads as empty only when it is zero, and the collector does not clear
            // pointer-free memory when it allocates it.
            std::memset(chunk, 0, bytes);
            table.chunks.push_back(static_cast<void**>(chunk));
        }
        table.used.push_back(false);
    }
    table.used[slot] = true;
    *slotOut = slot;
    return SlotAddress(table, slot);
}

bool Decode(uint32_t handle, int* kind, uint32_t* slot)
{
    *kind = int(handle & ((1u << kKindBits) - 1));
    *slot = handle >> kKindBits;
    if (*kind == 0)
        return false;
    const HandleTable& table = gTables[*kind];
    return *slot < table.used.size() && table.used[*slot];
}

// Runs under the collector's allocation lock, so the object cannot be reclaimed between reading
// the hidden value and turning it back into a pointer the collector can see. Zero means an empty
// or cleared slot.
void* RevealWeak(void* slot)
{
    const GC_hidden_pointer hidden = *static_cast<GC_hidden_pointer*>(slot);
    return hidden != 0 ? GC_REVEAL_POINTER(hidden) : nullptr;
}

uint32_t NewHandle(BrannocObject* object, int kind)
{
    std::lock_guard<std::mutex> lock(gHandleMutex);
    uint32_t slot = 0;
    void** address = TakeSlot(kind, &slot);
    if (address == nullptr)
        return 0;
    if (kind == kHandleWeak)
    {
        *reinterpret_cast<GC_hidden_pointer*>(address) = object != nullptr ? GC_HIDE_POINTER(object) : 0;
        // An empty weak handle has no object to watch, so no link is registered; its target simply
        // reads as null.
        if (object != nullptr)
            GC_GENERAL_REGISTER_DISAPPEARING_LINK(address, object);
    }
    else
    {
        *address = object;
    }
    return (slot << kKindBits) | uint32_t(kind);
}
} // namespace

void FreeAllHandles()
{
    std::lock_guard<std::mutex> lock(gHandleMutex);
    for (int kind = kHandleWeak; kind < kHandleKindCount; ++kind)
    {
        HandleTable& table = gTables[kind];
        // Goes over all slots ever handed out, since used never shrinks. Afterwards Decode refuses
        // the old numbers until their slots are taken again.
        for (uint32_t slot = 0; slot < table.used.size(); ++slot)
        {
            if (!table.used[slot])
                continue;
            void** address = SlotAddress(table, slot);
            if (kind == kHandleWeak)
                GC_unregister_disappearing_link(address);
            *address = nullptr;
            table.used[slot] = false;
            table.freeSlots.push_back(slot);
        }
    }
}

} // namespace detail
} // namespace brannoc

using namespace brannoc;
using namespace brannoc::detail;

extern "C" {

uint32_t brannoc_gchandle_new(BrannocObject* object, int pinned)
{
    if (!Running("brannoc_gchandle_new"))
        return 0;
    return NewHandle(object, pinned ? kHandlePinned : kHandleNormal);
}

uint32_t brannoc_gchandle_new_weakref(BrannocObject* object, int)
{
    if (!Running("brannoc_gchandle_new_weakref"))
        return 0;
    // A weak reference has to name the start of a collected object.
    if (object != nullptr && GC_base(object) != object)
    {
        Log("brannoc_gchandle_new_weakref: %p is not an object of the collected heap.", static_cast<void*>(object));
        return 0;
    }
    return NewHandle(object, kHandleWeak);
}

// A weak handle whose object is gone gives null without a log line; only a number that is not in
// use is logged.
BrannocObject* brannoc_gchandle_get_target(uint32_t handle)
{
    std::lock_guard<std::mutex> lock(gHandleMutex);
    int kind;
    uint32_t slot;
    if (!Decode(handle, &kind, &slot))
    {
        Log("brannoc_gchandle_get_target: %u is not a live handle.", handle);
        return nullptr;
    }
    void** address = SlotAddress(gTables[kind], slot);
    if (kind == kHandleWeak)
        return static_cast<BrannocObject*>(GC_call_with_alloc_lock(&RevealWeak, address));
    return static_cast<BrannocObject*>(*address);
}

void brannoc_gchandle_free(uint32_t handle)
{
    std::lock_guard<std::mutex> lock(gHandleMutex);
    int kind;
    uint32_t slot;
    if (!Decode(handle, &kind, &slot))
    {
        Log("brannoc_gchandle_free: %u is not a live handle.", handle);
        return;
    }
    HandleTable& table = gTables[kind];
    // The link has to be unregistered before the slot is reused, or the collector could later
    // clear the slot while it belongs to another handle.
    void** address = SlotAddress(table, slot);
    if (kind == kHandleWeak)
        GC_unregister_disappearing_link(address);
    *address = nullptr;
    table.used[slot] = false;
    table.freeSlots.push_back(slot);
}

} // extern "C"
