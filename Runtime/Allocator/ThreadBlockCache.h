#pragma once

#include <cstddef>
#include <cstdint>

// Each thread's released system-heap blocks, by size class, handed out again without asking the system heap.
// A block is cached only by the thread that releases it and only that thread takes it again; its first word links
// it to the next block of its class. Once a class or a kind is full a release goes straight to the system heap.
//
// Kinds: the new/delete allocator's blocks (kNewDeleteBlocks, plain system blocks), and one kind per attached
// owner (an allocator whose cached blocks stay in its records). When a thread ends or calls Flush, plain blocks go
// to the system heap and an owner's blocks go back through the owner's release function. An owner detaching
// (being destroyed) sends every thread's blocks of its kind straight to the system heap.
//
// Off under the address sanitizer, so that every released block reaches the sanitizer's heap and a use after
// release stays visible.
//
// Classes: 24 to 1032 bytes in 16-byte steps, then eight steps per doubling up to kMaxBlockBytes. Every class
// size is 8 below a multiple of 16, so a system block asked for with a class size has no unused tail.
class ThreadBlockCache
{
public:
#if defined(__SANITIZE_ADDRESS__)
    static constexpr bool kEnabled = false;
#else
    static constexpr bool kEnabled = true;
#endif
    static constexpr int kNewDeleteBlocks = 0;
    static constexpr int kOwnerKinds = 8;
    static constexpr int kKindCount = 1 + kOwnerKinds;

    // Takes an owner's block out of the owner's records and gives it to the system heap.
    typedef void (*ReleaseFunction)(void* owner, void* block);

    static constexpr int kClassCount = 105;
    static constexpr size_t kMaxBlockBytes = 32760;
    // Blocks per class and bytes per kind and thread that a cache holds at most.
    static constexpr uint32_t kMaxBlocksPerClass = 512;
    static constexpr size_t kMaxBytesPerKind = 4 * 1024 * 1024;

    // The class whose size is the least at or above bytes; -1 above kMaxBlockBytes.
    static int ClassOf(size_t bytes)
    {
        if (bytes <= 1032)
            return bytes <= 24 ? 1 : (int)((bytes + 7) >> 4);
        if (bytes > kMaxBlockBytes)
            return -1;
        size_t chunk = bytes + 7; // chunk size minus one
        int exponent = 63 - __builtin_clzll(chunk);
        size_t step = size_t(1) << (exponent - 3);
        size_t steps = ((chunk | (step - 1)) + 1) >> (exponent - 3); // 9 to 16
        return 65 + (exponent - 10) * 8 + (int)(steps - 9);
    }

    // The class whose size is the greatest at or below bytes; -1 below 24 or above kMaxBlockBytes.
    static int ClassAtMost(size_t bytes)
    {
        if (bytes < 24 || bytes > kMaxBlockBytes)
            return -1;
        int c = ClassOf(bytes);
        return ClassBytes(c) > bytes ? c - 1 : c;
    }

    static size_t ClassBytes(int c)
    {
        if (c <= 64)
            return (size_t)c * 16 + 8;
        int k = c - 65;
        return ((size_t)(9 + k % 8) << (10 + k / 8 - 3)) - 8;
    }

    // A cached block of class c of the calling thread; null when there is none.
    static void* Pop(int kind, int c)
    {
        if constexpr (!kEnabled)
            return nullptr;
        Cache& cache = t_Caches[kind];
        void* block = cache.heads[c];
        if (block != nullptr)
        {
            cache.heads[c] = *(void**)block;
            --cache.counts[c];
            cache.bytes -= ClassBytes(c);
        }
        return block;
    }

    // Keeps block (at least ClassBytes(c) bytes of the system heap, 16-byte aligned) for the calling thread;
    // false when the cache is full, off or closed (the caller then releases it itself).
    static bool Push(int kind, int c, void* block)
    {
        if constexpr (!kEnabled)
            return false;
        Cache& cache = t_Caches[kind];
        size_t bytes = ClassBytes(c);
        if (cache.counts[c] >= kMaxBlocksPerClass || cache.bytes + bytes > kMaxBytesPerKind)
            return false;
        if (t_State != kOpen && !Open())
            return false;
        *(void**)block = cache.heads[c];
        cache.heads[c] = block;
        ++cache.counts[c];
        cache.bytes += bytes;
        return true;
    }

    // A kind of its own for owner; -1 when every owner kind is taken or the cache is off.
    static int AttachOwner(void* owner, ReleaseFunction release);
    // Every thread's blocks of kind go to the system heap and the kind is free again. Only for an owner that
    // is going away: no thread may use it meanwhile.
    static void DetachOwner(int kind);

    // Gives every block the calling thread holds back (to its owner, or to the system heap).
    static void Flush();
    // Blocks and bytes of a kind the calling thread holds.
    static size_t GetCachedBlockCount(int kind);
    static size_t GetCachedBytes(int kind) { return t_Caches[kind].bytes; }

    // Thread-exit handler: flushes, and releases of later exit handlers go to the system heap.
    static void ThreadExit(void* value);

private:
    enum State { kUnused, kOpen, kClosed };
    struct Cache
    {
        void* heads[kClassCount];
        uint32_t counts[kClassCount];
        size_t bytes;
    };
    // Links the threads that cache blocks, so that a detaching owner reaches their caches.
    struct ThreadLink
    {
        Cache* caches;
        ThreadLink* next;
    };

    // Registers the thread-exit handler on the thread's first release; false once the thread is ending.
    static bool Open();
    // Releases every block of one kind of one thread's caches; the registry lock is held.
    static void ReleaseKind(Cache& cache, int kind, bool toOwner);

    static inline constinit thread_local Cache t_Caches[kKindCount] = {};
    static inline constinit thread_local int t_State = kUnused;
    static inline constinit thread_local ThreadLink t_Link = {};
    // Threads that cache blocks; guarded by the registry lock.
    static inline constinit ThreadLink* s_ThreadLinks = nullptr;
};
