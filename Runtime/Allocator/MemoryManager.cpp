/*
 * Routes labelled allocations, and the program's global new and delete, to the allocator mapped to
 * their label. The manager is built in a static arena on first use and serves requests from the
 * fallback heap until the main thread's ThreadInitialize creates the other allocators and sets the
 * active flag. Release tries the label's allocator first and then searches for the owner by
 * address, since a block may come from elsewhere than its label suggests. ThreadCleanup on the
 * main thread ends routing and destroys those allocators, after which the fallback heap serves
 * again.
 */
#include "Runtime/Allocator/MemoryManager.h"

#include "Runtime/Allocator/AllocationCalls.h"

#include <sched.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
// g++ names the address sanitizer with a macro, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define KORVA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVA_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(KORVA_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/DynamicHeapAllocator.h"
#include "Runtime/Allocator/IphoneNewLabelAllocator.h"
#include "Runtime/Allocator/KorvaDefaultAllocator.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Allocator/TLSAllocator.h"
#include "Runtime/Allocator/ThreadBlockCache.h"
#include "Runtime/Allocator/ThreadsafeLinearAllocator.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"

// Labels are constant-initialised to their positions, so they hold the right values even in static
// constructors that run before the manager exists; InitializeMemoryLabels stores the same values again.
namespace
{
#define KORVA_MEM_LABEL_INDEX(name) kMemLabelIndex##name,
// Gives the positions as compile-time constants, which the constinit definitions below need.
enum { KORVA_MEMORY_LABELS(KORVA_MEM_LABEL_INDEX) };
#undef KORVA_MEM_LABEL_INDEX
}

#define KORVA_DEFINE_MEM_LABEL(name) constinit MemLabelId kMem##name = kMemLabelIndex##name;
KORVA_MEMORY_LABELS(KORVA_DEFINE_MEM_LABEL)
#undef KORVA_DEFINE_MEM_LABEL

#define KORVA_NAME_MEM_LABEL(name) #name,
const char* const MemLabelName[kMemLabelCount] = { KORVA_MEMORY_LABELS(KORVA_NAME_MEM_LABEL) };
#undef KORVA_NAME_MEM_LABEL

void InitializeMemoryLabels()
{
    int i = 0;
#define KORVA_SET_MEM_LABEL(name) kMem##name = i++;
    KORVA_MEMORY_LABELS(KORVA_SET_MEM_LABEL)
#undef KORVA_SET_MEM_LABEL
}

// A label outside the table, custom or negative, gets one common text, so reports can pass it
// without a check of their own.
const char* GetMemLabelName(MemLabelId label)
{
    if (label >= 0 && label < kMemLabelCount)
        return MemLabelName[label];
    return "Custom";
}

namespace
{
typedef KorvaDefaultAllocator<LowLevelAllocator> DefaultAllocator;
typedef DynamicHeapAllocator<LowLevelAllocator> FallbackAllocator;
typedef TLSAllocator<StackAllocator> ThreadTempAllocator;

// The job-temporary allocator's blocks.
const int kTempJobBlockSize = 0x40000;
// 64 blocks of 0x40000 bytes (256 KiB) come to 16 MiB.
const int kTempJobMaxBlocks = 64;

// Cache-line steps: allocators keep per-thread counters in lines of their own.
constexpr size_t ArenaBytes(size_t size) { return (size + 63) & ~size_t(63); }

// The manager, the fallback heap, four default-kind allocators, the new/delete allocator and the two temporary
// allocators.
const size_t kMemoryManagerArenaSize = ArenaBytes(sizeof(MemoryManager)) + ArenaBytes(sizeof(FallbackAllocator)) +
                                       4 * ArenaBytes(sizeof(DefaultAllocator)) +
                                       ArenaBytes(sizeof(IphoneNewLabelAllocator)) +
                                       ArenaBytes(sizeof(ThreadTempAllocator)) +
                                       ArenaBytes(sizeof(ThreadsafeLinearAllocator));

// Static storage, because the allocators cannot come from a heap that they are about to provide.
// The aligned start and the 64-byte steps put each object on a line boundary: 100 bytes take 128.
alignas(64) unsigned char g_MemoryBlockForMemoryManager[kMemoryManagerArenaSize];
// Set at compile time, so a static constructor that allocates early finds a valid pointer whatever
// the order of initialisation.
constinit unsigned char* g_MemoryBlockPtr = g_MemoryBlockForMemoryManager;

constinit std::atomic<MemoryManager*> g_MemoryManager{ nullptr };
constinit std::atomic<bool> g_MemoryManagerBuilding{ false };

// Carves from the arena; only the thread building the manager or its main-thread allocators calls it.
void* GetPreallocatedMemory(size_t size)
{
    unsigned char* p = g_MemoryBlockPtr;
    size = ArenaBytes(size);
    // The arena is sized for an exact set of objects, so an overrun means that an object was added
    // without its share in kMemoryManagerArenaSize; the program stops rather than write past the
    // end.
    if (size > (size_t)(g_MemoryBlockForMemoryManager + kMemoryManagerArenaSize - p))
        __builtin_trap();
    g_MemoryBlockPtr = p + size;
    return p;
}

// The exchange lets one thread build, and the flag is not reset, so the manager is built once.
// Nothing on the building path may allocate through the manager: the builder would find the flag
// set, the pointer still null, and wait for itself forever.
__attribute__((noinline)) MemoryManager& BuildMemoryManager()
{
    bool expected = false;
    if (g_MemoryManagerBuilding.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
    {
        InitializeMemoryLabels();
        MemoryManager* manager = new (GetPreallocatedMemory(sizeof(MemoryManager))) MemoryManager();
        // Published after construction has finished; the release store pairs with the acquire
        // loads, so a thread that sees the pointer also sees the finished manager.
        g_MemoryManager.store(manager, std::memory_order_release);
        return *manager;
    }
    // Another thread is building it: nothing can be allocated until it is done.
    MemoryManager* manager;
    while ((manager = g_MemoryManager.load(std::memory_order_acquire)) == nullptr)
        sched_yield();
    return *manager;
}

size_t AppendText(char* buffer, size_t capacity, size_t length, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Returns the new length, so calls can be chained. vsnprintf reports the length the whole text
// would need, hence the limit: with capacity 16, length 10 and 20 characters to add, 5 are stored
// and the result is 15.
size_t AppendText(char* buffer, size_t capacity, size_t length, const char* format, ...)
{
    // Testing for 0 first keeps capacity - 1 from wrapping; the last byte is left for the
    // terminator.
    if (capacity == 0 || length >= capacity - 1)
        return length;
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(buffer + length, capacity - length, format, args);
    va_end(args);
    if (written < 0)
        return length;
    return std::min(length + (size_t)written, capacity - 1);
}

// Subtracting 1 flips the lowest set bit and those below it, so a single-bit value leaves nothing
// in common: 16 & 15 is 0, but 24 & 23 is 16. Zero would pass the mask and needs its own test.
bool IsPowerOfTwo(size_t value) { return value != 0 && (value & (value - 1)) == 0; }
}

// Costs one acquire load once the manager exists; the first caller, possibly a static constructor,
// builds it.
MemoryManager& GetMemoryManager()
{
    MemoryManager* manager = g_MemoryManager.load(std::memory_order_acquire);
    if (manager != nullptr)
        return *manager;
    return BuildMemoryManager();
}

MemoryManager::MemoryManager()
    : m_NumAllocators(0)
    , m_IsInitialized(false)
    , m_IsActive(false)
    , m_FrameTempAllocator(nullptr)
    , m_FallbackAllocator(nullptr)
    , m_NumTempAllocationsBeforeActive(0)
    , m_NextFreeCustomAllocatorIndex(0)
{
    // Built before the label map is filled, as each entry starts out pointing at it.
    m_FallbackAllocator = new (GetPreallocatedMemory(sizeof(FallbackAllocator)))
        FallbackAllocator(kFallbackPoolSize, 0, true, "ALLOC_FALLBACK");
    for (int i = 0; i < kMaxAllocators; ++i)
        m_Allocators[i] = nullptr;
    // A free slot holds an index instead of an address: slot 0 holds 1, slot 1 holds 2, and the
    // last holds kMaxCustomAllocators, which is no slot's index. Larger values are read as
    // allocator addresses.
    for (int i = 0; i < kMaxCustomAllocators; ++i)
        m_CustomAllocators[i] = (uintptr_t)(i + 1);
    for (int i = 0; i < kMemLabelCount; ++i)
    {
        m_AllocatorMap[i].allocator = m_FallbackAllocator;
        m_AllocatorMap[i].flags = 0;
    }
    // Temporary labels keep their flag for the whole run, so that temporary blocks taken before routing starts
    // are counted too.
    m_AllocatorMap[kMemTempAlloc].flags |= kMemLabelTemporaryFlag;
    m_AllocatorMap[kMemTempJobAlloc].flags |= kMemLabelTemporaryFlag;
    m_AllocatorMap[kMemTempOverflow].flags |= kMemLabelTemporaryFlag;
}

// Registration brings an allocator into the ownership search, the statistics, frame maintenance
// and the teardown; its order is also the order of the search.
void MemoryManager::RegisterAllocator(BaseAllocator* allocator)
{
    if (m_NumAllocators >= kMaxAllocators)
        __builtin_trap();
    m_Allocators[m_NumAllocators++] = allocator;
}

// Runs once, on the main thread, while requests are still served by the fallback heap. What it
// builds must match the objects counted in kMemoryManagerArenaSize.
void MemoryManager::InitializeMainThreadAllocators()
{
    BaseAllocator* defaultAllocator = new (GetPreallocatedMemory(sizeof(DefaultAllocator))) DefaultAllocator("ALLOC_DEFAULT");
    RegisterAllocator(defaultAllocator);
    // Must come before the redirections below, which it would otherwise overwrite. The flags from
    // the constructor stay, and kMemTempOverflow, which gets no allocator of its own, remains on
    // the default one.
    for (int i = 0; i < kMemLabelCount; ++i)
        m_AllocatorMap[i].allocator = defaultAllocator;

    // Not registered in m_Allocators, so the search, the cleanup and the frame maintenance each
    // handle it separately.
    m_FrameTempAllocator = new (GetPreallocatedMemory(sizeof(ThreadTempAllocator))) ThreadTempAllocator("ALLOC_TEMP_THREAD");
    m_AllocatorMap[kMemTempAlloc].allocator = m_FrameTempAllocator;

    BaseAllocator* tempJob = new (GetPreallocatedMemory(sizeof(ThreadsafeLinearAllocator)))
        ThreadsafeLinearAllocator(kTempJobBlockSize, kTempJobMaxBlocks, "ALLOC_TEMP_JOB");
    RegisterAllocator(tempJob);
    m_AllocatorMap[kMemTempJobAlloc].allocator = tempJob;

    BaseAllocator* newDelete = new (GetPreallocatedMemory(sizeof(IphoneNewLabelAllocator))) IphoneNewLabelAllocator();
    RegisterAllocator(newDelete);
    m_AllocatorMap[kMemNewDelete].allocator = newDelete;

    BaseAllocator* gameObject = new (GetPreallocatedMemory(sizeof(DefaultAllocator))) DefaultAllocator("ALLOC_GAMEOBJECT");
    RegisterAllocator(gameObject);
    m_AllocatorMap[kMemBaseObject].allocator = gameObject;

    BaseAllocator* gfx = new (GetPreallocatedMemory(sizeof(DefaultAllocator))) DefaultAllocator("ALLOC_GFX");
    RegisterAllocator(gfx);
    const MemLabelId gfxLabels[] = { kMemDynamicGeometry, kMemVertexData, kMemImmediateGeometry, kMemGeometry,
                                     kMemBatchedGeometry, kMemTexture };
    for (MemLabelId label : gfxLabels)
        m_AllocatorMap[label].allocator = gfx;

    BaseAllocator* profiler = new (GetPreallocatedMemory(sizeof(DefaultAllocator))) DefaultAllocator("ALLOC_PROFILER");
    RegisterAllocator(profiler);
    const MemLabelId profilerLabels[] = { kMemProfiler, kMemMemoryProfiler, kMemMemoryProfilerString };
    for (MemLabelId label : profilerLabels)
        m_AllocatorMap[label].allocator = profiler;

    // The flags come last, because requests are routed by label from here on and the map must be
    // complete. Blocks taken from the fallback heap earlier stay there and are traced by address
    // when released.
    m_IsInitialized.store(true, std::memory_order_release);
    m_IsActive.store(true, std::memory_order_release);
}

bool MemoryManager::IsTemporaryLabel(MemLabelId label) const
{
    return label >= 0 && label < kMemLabelCount && (m_AllocatorMap[label].flags & kMemLabelTemporaryFlag) != 0;
}

BaseAllocator* MemoryManager::GetAllocatorAtIndex(int index) const
{
    return index >= 0 && index < m_NumAllocators ? m_Allocators[index] : nullptr;
}

// Labels from 103 upwards select a custom slot, so 105 reads slot 2. An unknown label or a free
// slot gives null, which callers must expect.
BaseAllocator* MemoryManager::GetAllocator(MemLabelId label)
{
    if (label >= 0 && label < kMemLabelCount)
        return m_AllocatorMap[label].allocator;
    int slot = label - kMemLabelCount;
    if (slot < 0 || slot >= kMaxCustomAllocators)
        return nullptr;
    uintptr_t value = m_CustomAllocators[slot];
    return value > (uintptr_t)kMaxCustomAllocators ? (BaseAllocator*)value : nullptr;
}

// On failure the error is logged here and the caller returns null without an out-of-memory report.
bool MemoryManager::CheckAlignment(size_t align, MemLabelId label)
{
    if (IsPowerOfTwo(align))
        return true;
    char message[160];
    std::snprintf(message, sizeof(message), "Allocation alignment %zu is not a power of two (MemoryLabel: %s)", align,
                  GetMemLabelName(label));
    ErrorString(message);
    return false;
}

namespace
{
// One counter per thread needs no atomic access. Releases are not counted, and a reallocation that
// moves a block counts twice: once itself and once in the Allocate it calls.
thread_local size_t t_AllocationCalls = 0;
}

size_t GetThreadAllocationCalls()
{
    return t_AllocationCalls;
}

// A request meets the fallback heap while routing is off, then the temporary allocator for
// kMemTempAlloc, then the label's allocator. The out-of-memory report belongs to the last stage; a
// null from the fallback heap is returned without one.
void* MemoryManager::Allocate(size_t size, size_t align, MemLabelId label, int options, const char* file, int line)
{
    ++t_AllocationCalls;
    // Zero bytes become one, so that the request gets a block and null keeps meaning failure.
    if (size == 0)
        size = 1;
    align = RoundAlignment(align);
    if (!CheckAlignment(align, label))
        return nullptr;

    if (!IsActive())
    {
        if (IsTemporaryLabel(label))
            m_NumTempAllocationsBeforeActive.fetch_add(1, std::memory_order_relaxed);
        return m_FallbackAllocator->Allocate(size, align);
    }

    if (label == kMemTempAlloc)
    {
        if (m_FrameTempAllocator != nullptr)
        {
            // Null is no failure yet: a thread without a temporary stack, for one, is served under
            // the default label instead.
            if (void* p = m_FrameTempAllocator->Allocate(size, align))
                return p;
        }
        label = kMemDefault;
    }

    BaseAllocator* allocator = GetAllocator(label);
    void* p = allocator != nullptr ? allocator->Allocate(size, align) : nullptr;
    // An empty custom slot ends here too, and is reported in the same way as an exhausted
    // allocator.
    if (p == nullptr && (options & kAllocateOptionReturnNullIfOutOfMemory) == 0)
        OutOfMemoryError(size, align, label, line, file);
    return p;
}

// While routing is active the label is a shortcut to the likely owner, not a promise: if its
// allocator does not know the block, the search by address still finds the right one.
void MemoryManager::Deallocate(void* ptr, MemLabelId label)
{
    if (ptr == nullptr)
        return;

    if (!IsActive())
    {
        if (IsTemporaryLabel(label))
            m_NumTempAllocationsBeforeActive.fetch_sub(1, std::memory_order_relaxed);
        Deallocate(ptr);
        return;
    }

    if (label == kMemTempAlloc)
    {
        if (m_FrameTempAllocator != nullptr && m_FrameTempAllocator->TryDeallocate(ptr))
            return;
        // Follows the detour in Allocate: a block the temporary allocator does not claim was
        // probably served by the default label, so that one is tried next.
        label = kMemDefault;
    }

    // Every label, temporary ones included, goes through TryDeallocate, so that a block the label's allocator
    // did not hand out (for example one taken from the fallback heap before routing started) reaches its owner.
    BaseAllocator* allocator = GetAllocator(label);
    if (allocator != nullptr && allocator->TryDeallocate(ptr))
        return;
    Deallocate(ptr);
}

// Finds the owner by address alone. An unowned block is reported only while routing is active,
// because blocks of destroyed allocators may still be released after shutdown.
void MemoryManager::Deallocate(void* ptr)
{
    if (ptr == nullptr)
        return;
    if (BaseAllocator* owner = GetAllocatorContainingPtr(ptr))
    {
        owner->Deallocate(ptr);
        return;
    }
    // Every block the manager hands out has an owner; anything else (a double release, a foreign pointer) must
    // not reach the system heap.
    if (IsActive())
    {
        char message[128];
        std::snprintf(message, sizeof(message), "Ignoring release of %p: no allocator owns it", ptr);
        ErrorString(message);
    }
#if defined(KORVA_ADDRESS_SANITIZER)
    else
    {
        // After shutdown a block of a destroyed allocator is released by its user but stays with the system heap
        // on purpose: the leak checker is told so.
        __lsan_ignore_object(ptr);
    }
#endif
}

// Asks one allocator after another and returns null when none claims the address. The cost grows
// with their number, which is why the labelled paths try their own allocator first.
BaseAllocator* MemoryManager::GetAllocatorContainingPtr(const void* ptr)
{
    for (int i = 0; i < m_NumAllocators; ++i)
    {
        BaseAllocator* allocator = m_Allocators[i];
        if (allocator->IsAssigned() && allocator->Contains(ptr))
            return allocator;
    }
    // Asked separately, as it is not registered; blocks handed out before routing began may be
    // released much later.
    if (m_FallbackAllocator->Contains(ptr))
        return m_FallbackAllocator;
    {
        Mutex::AutoLock lock(m_CustomAllocatorMutex);
        for (int i = 0; i < kMaxCustomAllocators; ++i)
        {
            uintptr_t value = m_CustomAllocators[i];
            // Smaller values are free-slot indices and must not be used as pointers.
            if (value > (uintptr_t)kMaxCustomAllocators && ((BaseAllocator*)value)->Contains(ptr))
                return (BaseAllocator*)value;
        }
    }
    if (m_FrameTempAllocator != nullptr && m_FrameTempAllocator->Contains(ptr))
        return m_FrameTempAllocator;
    return nullptr;
}

// Unless it is null or the size is 0, a block ends up with the label's allocator when routing is
// active: resized there if that allocator holds it, otherwise copied over. Temporary labels first
// try their own allocator and then continue as the default label.
void* MemoryManager::Reallocate(void* ptr, size_t size, size_t align, MemLabelId label, int options,
                                const char* file, int line)
{
    if (ptr == nullptr)
        return Allocate(size, align, label, options, file, line);
    if (size == 0)
    {
        Deallocate(ptr, label);
        return nullptr;
    }
    ++t_AllocationCalls;
    align = RoundAlignment(align);
    if (!CheckAlignment(align, label))
        return nullptr;

    if (!IsActive())
        return m_FallbackAllocator->Reallocate(ptr, size, align);

    if (IsTemporaryLabel(label))
    {
        // A temporary allocator resizes only its own blocks; anything else moves through the default label.
        BaseAllocator* temporary = label == kMemTempAlloc ? m_FrameTempAllocator : GetAllocator(label);
        if (temporary != nullptr && temporary->Contains(ptr))
        {
            // If the temporary allocator cannot resize its block, the default allocator does not
            // contain it either, so the code below finds the temporary owner and copies the data
            // out.
            if (void* p = temporary->Reallocate(ptr, size, align))
                return p;
        }
        label = kMemDefault;
    }

    BaseAllocator* allocator = GetAllocator(label);
    // Checked before the call, since an allocator such as IphoneNewLabelAllocator answers a
    // foreign block with an error; that block is moved instead.
    if (allocator != nullptr && allocator->Contains(ptr))
    {
        void* p = allocator->Reallocate(ptr, size, align);
        if (p == nullptr && (options & kAllocateOptionReturnNullIfOutOfMemory) == 0)
            OutOfMemoryError(size, align, label, line, file);
        return p;
    }

    // The block moves to the label's allocator.
    BaseAllocator* owner = GetAllocatorContainingPtr(ptr);
    if (owner == nullptr)
    {
        char message[128];
        std::snprintf(message, sizeof(message), "Cannot reallocate %p: no allocator owns it", ptr);
        ErrorString(message);
        return nullptr;
    }
    // Taken before the old block is released, so a failure leaves the caller's data where it was.
    void* p = Allocate(size, align, label, options, file, line);
    if (p == nullptr)
        return nullptr;
    // The smaller size stays inside both blocks: going from 64 to 100 bytes copies 64, from 64 to
    // 20 copies 20.
    std::memcpy(p, ptr, std::min(owner->GetPtrSize(ptr), size));
    // Released by address, because the label names the block's new home and not its old owner.
    Deallocate(ptr);
    return p;
}

// Has to be called on the main thread, as ThreadInitialize creates the allocators only there; 0
// selects the default stack size.
void MemoryManager::StaticInitialize()
{
    GetMemoryManager().ThreadInitialize(0);
}

// Belongs on the main thread as well: elsewhere it would clean up just the calling thread and
// leave the manager running.
void MemoryManager::StaticDestroy()
{
    GetMemoryManager().ThreadCleanup();
}

// Gives the calling thread its temporary stack. On the main thread the first call also builds the
// allocators; another thread that comes earlier finds no temporary allocator and leaves without a
// stack. A repeated call returns early while the thread has its stack.
void MemoryManager::ThreadInitialize(size_t blockSize)
{
    size_t defaultBlockSize = kThreadTempBlockSize;
    if (Thread::CurrentThreadIsMainThread() && !IsInitialized())
    {
        InitializeMainThreadAllocators();
        defaultBlockSize = kMainThreadTempBlockSize;
    }
    ThreadTempAllocator* temp = static_cast<ThreadTempAllocator*>(m_FrameTempAllocator);
    if (temp == nullptr || temp->IsAssigned())
        return;
    // Allocated under kMemManager, since this thread has no temporary stack to take it from.
    StackAllocator* stack = KORVA_NEW(StackAllocator, kMemManager)(blockSize != 0 ? blockSize : defaultBlockSize,
                                                                   "ALLOC_TEMP_THREAD");
    // Without a stack the thread still works: its temporary requests fall through to the default
    // label.
    if (stack != nullptr)
        temp->ThreadInitialize(stack);
}

// A worker gives up its own share: per-thread allocator state, temporary stack and cached blocks.
// The main thread goes on to destroy the allocators, so the other threads must have stopped using
// them by then.
void MemoryManager::ThreadCleanup()
{
    for (int i = 0; i < m_NumAllocators; ++i)
        m_Allocators[i]->ThreadCleanup();

    if (!Thread::CurrentThreadIsMainThread())
    {
        if (m_FrameTempAllocator != nullptr)
            m_FrameTempAllocator->ThreadCleanup();
        ThreadBlockCache::Flush();
        return;
    }

    // Runs while routing is still on and the allocators still exist, as the stack object came from
    // kMemManager, whose allocator is destroyed below.
    if (m_FrameTempAllocator != nullptr)
        m_FrameTempAllocator->ThreadCleanup();
    m_FrameTempAllocator = nullptr;
    // From here on new requests go to the fallback heap. m_IsInitialized stays set, so a later
    // ThreadInitialize does not try to build the allocators again in the used-up arena.
    m_IsActive.store(false, std::memory_order_release);

    // Arena objects: destroyed in place, never freed.
    for (int i = m_NumAllocators - 1; i >= 0; --i)
    {
        // The loop runs backwards, so the default allocator, registered first, goes last.
        m_Allocators[i]->~BaseAllocator();
        m_Allocators[i] = nullptr;
    }
    m_NumAllocators = 0;
    // The map must not keep pointers to destroyed allocators; the fallback heap is left alive for
    // code that still allocates, such as static destructors.
    for (int i = 0; i < kMemLabelCount; ++i)
        m_AllocatorMap[i].allocator = m_FallbackAllocator;
    // The blocks this thread released go back to the system heap with the allocators.
    ThreadBlockCache::Flush();
}

void MemoryManager::FrameMaintenance(bool cleanup)
{
    if (m_FrameTempAllocator != nullptr)
        m_FrameTempAllocator->FrameMaintenance(cleanup);
    for (int i = 0; i < m_NumAllocators; ++i)
        m_Allocators[i]->FrameMaintenance(cleanup);
}

// Does the temporary part of FrameMaintenance, with cleanup off, and leaves the registered
// allocators alone.
void MemoryManager::ThreadTempAllocFrameMaintenance()
{
    if (m_FrameTempAllocator != nullptr)
        m_FrameTempAllocator->FrameMaintenance(false);
}

void MemoryManager::SetTempAllocatorSize(size_t size)
{
    // Threads without a stack keep serving label 90 from the default label's allocator.
    ThreadTempAllocator* temp = static_cast<ThreadTempAllocator*>(m_FrameTempAllocator);
    if (temp != nullptr && temp->GetCurrentAllocator() != nullptr)
        temp->GetCurrentAllocator()->SetBlockSize(size);
}

// Goes straight to malloc: allocators take their memory through this function, and a labelled
// request here would lead back into them.
void* MemoryManager::LowLevelAllocate(size_t size)
{
    return std::malloc(size);
}

void* MemoryManager::LowLevelCAllocate(size_t count, size_t size)
{
    return std::calloc(count, size);
}

// The old size is not needed, as the system heap knows the size of its own blocks.
void* MemoryManager::LowLevelReallocate(void* ptr, size_t size, size_t)
{
    return std::realloc(ptr, size);
}

void MemoryManager::LowLevelFree(void* ptr, size_t)
{
    if (ptr != nullptr)
        std::free(ptr);
}

// Appends to the text already in the buffer and returns the new length. The fallback heap and the
// temporary allocator are not registered and so do not appear.
size_t MemoryManager::PrintShortMemoryStats(char* buffer, size_t capacity, size_t length)
{
    length = AppendText(buffer, capacity, length, "Memory overview\n\n");
    for (int i = 0; i < m_NumAllocators; ++i)
    {
        BaseAllocator* a = m_Allocators[i];
        length = AppendText(buffer, capacity, length, "[ %s ] used: %zuB | peak: %zuB | reserved: %zuB \n",
                            a->GetName(), a->GetAllocatedMemorySize(), a->GetPeakAllocatedMemorySize(),
                            a->GetReservedMemorySize());
    }
    return length;
}

size_t MemoryManager::FormatOutOfMemoryReport(char* buffer, size_t capacity, size_t size, size_t align,
                                              MemLabelId label, int line, const char* file)
{
    if (capacity == 0)
        return 0;
    // Makes the buffer a valid string even when nothing fits: with capacity 1, AppendText writes
    // nothing.
    buffer[0] = '\0';
    size_t length = AppendText(buffer, capacity, 0, "Could not allocate memory: System out of memory!\n");
    length = AppendText(buffer, capacity, length, "Trying to allocate: %zuB with %d alignment. MemoryLabel: %s\n",
                        size, (int)align, GetMemLabelName(label));
    length = AppendText(buffer, capacity, length, "Allocation happend at: Line:%d in %s\n", line,
                        file != nullptr ? file : "");
    return PrintShortMemoryStats(buffer, capacity, length);
}

// Reports and returns; whether the failure becomes null or an exception is left to the callers.
void MemoryManager::OutOfMemoryError(size_t size, size_t align, MemLabelId label, int line, const char* file)
{
    // The text is built in system memory: the engine's allocators may be the ones that are exhausted.
    char small[1024];
    char* text = (char*)LowLevelAllocate(kOutOfMemoryReportCapacity);
    size_t capacity = kOutOfMemoryReportCapacity;
    if (text == nullptr)
    {
        // The local buffer takes a report cut to 1023 characters if the system heap fails too.
        text = small;
        capacity = sizeof(small);
    }
    FormatOutOfMemoryReport(text, capacity, size, align, label, line, file);
    // Passed as an argument, not as the format, because a file path in it may contain a percent
    // sign.
    printf_console("%s", text);
    DebugStringToFile(text, 0, "", 963, 0x8011);
    if (text != small)
        LowLevelFree(text, kOutOfMemoryReportCapacity);
}

// Labelled allocation entry points.

void* malloc_internal(size_t size, size_t align, MemLabelId label, int options, const char* file, int line)
{
    return GetMemoryManager().Allocate(size, align, label, options, file, line);
}

void* realloc_internal(void* ptr, size_t size, size_t align, MemLabelId label, int options, const char* file, int line)
{
    return GetMemoryManager().Reallocate(ptr, size, align, label, options, file, line);
}

void free_alloc_internal(void* ptr, MemLabelId label)
{
    GetMemoryManager().Deallocate(ptr, label);
}

// Does not return. It stands for a byte count that does not fit: 2^61 elements of 16 bytes need
// 2^65 bytes, which would wrap to 0 in 64 bits and yield a block far too small.
void StlAllocatorSizeOverflow(size_t count, size_t elementSize)
{
    char message[160];
    std::snprintf(message, sizeof(message),
                  "Refusing a container allocation of %zu elements of %zu bytes: the size overflows", count,
                  elementSize);
    ErrorString(message);
    throw std::bad_array_new_length();
}

// The program's global new and delete. The throwing forms keep the standard contract (never null); the
// out-of-memory report has been logged by then.

namespace
{
// Zero bytes are requested as 4 here, while NewNoThrow leaves the zero to Allocate, which makes it
// 1.
inline void* NewThrowing(size_t size, size_t align, const char* file)
{
    void* p = GetMemoryManager().Allocate(size != 0 ? size : 4, align, kMemNewDelete, kAllocateOptionNone, file, 0);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

// Null reaches the caller, but the out-of-memory report is still logged, as no option holds it
// back.
inline void* NewNoThrow(size_t size, size_t align, const char* file)
{
    return GetMemoryManager().Allocate(size, align, kMemNewDelete, kAllocateOptionNone, file, 0);
}

// The size and alignment that some delete forms receive are dropped on the way here, since the
// owner is found from the address.
inline void DeleteBlock(void* p)
{
    GetMemoryManager().Deallocate(p, kMemNewDelete);
}
}

void* operator new(size_t size) { return NewThrowing(size, 16, "Overloaded New"); }
void* operator new[](size_t size) { return NewThrowing(size, 16, "Overloaded New[]"); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return NewNoThrow(size, 16, "Overloaded New"); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return NewNoThrow(size, 16, "Overloaded New[]"); }
void* operator new(size_t size, std::align_val_t align) { return NewThrowing(size, (size_t)align, "Overloaded New"); }
void* operator new[](size_t size, std::align_val_t align) { return NewThrowing(size, (size_t)align, "Overloaded New[]"); }
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return NewNoThrow(size, (size_t)align, "Overloaded New");
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return NewNoThrow(size, (size_t)align, "Overloaded New[]");
}

// The delete forms are replaced along with the new forms, so that a block from this new does not
// end up in the standard library's delete.
void operator delete(void* p) noexcept { DeleteBlock(p); }
void operator delete[](void* p) noexcept { DeleteBlock(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { DeleteBlock(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { DeleteBlock(p); }
void operator delete(void* p, size_t) noexcept { DeleteBlock(p); }
void operator delete[](void* p, size_t) noexcept { DeleteBlock(p); }
void operator delete(void* p, std::align_val_t) noexcept { DeleteBlock(p); }
void operator delete[](void* p, std::align_val_t) noexcept { DeleteBlock(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { DeleteBlock(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { DeleteBlock(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { DeleteBlock(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { DeleteBlock(p); }
