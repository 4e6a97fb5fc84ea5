#pragma once

#include <cstdint>

// Atomic helpers of the lock-free containers.
//
// A tagged pointer {pointer, tag} is one double word changed only as a whole: on a 64-bit build it is 16 bytes
// wide and is swapped with cmpxchg16b (-mcx16; the __sync builtin is inlined, the __atomic ones would go through
// libatomic and are not lock-free).
typedef unsigned __int128 atomic_word2;

// Bit position of the tag inside a tagged pointer: the pointer is the low half, the tag the high half.
const int kAtomicWord2TagShift = 64;

inline atomic_word2 MakeAtomicWord2(const void* pointer, uintptr_t tag)
{
    return ((atomic_word2)tag << kAtomicWord2TagShift) | (atomic_word2)(uintptr_t)pointer;
}
inline void* AtomicWord2Pointer(atomic_word2 word)
{
    return (void*)(uintptr_t)word;
}
inline uintptr_t AtomicWord2Tag(atomic_word2 word)
{
    return (uintptr_t)(word >> kAtomicWord2TagShift);
}

// Compare-and-swap with a full barrier; returns the value found (equal to expected on success).
inline atomic_word2 AtomicCompareExchange2(volatile atomic_word2* p, atomic_word2 expected, atomic_word2 desired)
{
    return __sync_val_compare_and_swap(p, expected, desired);
}

// Reads the double word in one atomic step (a compare-and-swap that changes nothing).
inline atomic_word2 AtomicLoad2(volatile atomic_word2* p)
{
    return __sync_val_compare_and_swap(p, (atomic_word2)0, (atomic_word2)0);
}

// One half of a double word (0: the pointer, 1: the tag), read with a plain load: no write to the line, so threads
// that poll it do not take the line from each other. The two halves may come from different moments.
typedef uintptr_t __attribute__((may_alias)) atomic_word2_half;
inline uintptr_t AtomicLoadHalf2(const volatile atomic_word2* p, int half)
{
    return __atomic_load_n(reinterpret_cast<const volatile atomic_word2_half*>(p) + half, __ATOMIC_ACQUIRE);
}

// Stores the double word in one atomic step, with a full barrier.
inline void AtomicStore2(volatile atomic_word2* p, atomic_word2 value)
{
    atomic_word2 seen = AtomicLoad2(p);
    for (;;)
    {
        atomic_word2 prev = AtomicCompareExchange2(p, seen, value);
        if (prev == seen)
            return;
        seen = prev;
    }
}

inline void AtomicMemoryBarrier()
{
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

// Processor hint inside spin loops.
inline void AtomicPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}
