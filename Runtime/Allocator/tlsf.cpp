#include "Runtime/Allocator/tlsf.h"

#include <cstdint>
#include <cstring>

#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Block sizes are multiples of the pointer size so that the free-list links in free blocks stay aligned.
const int kAlignSizeLog2 = sizeof(void*) == 8 ? 3 : 2;
const size_t kAlignSize = size_t(1) << kAlignSizeLog2;

// 32 second-level lists per first-level class; blocks below kSmallBlockSize share class 0 in linear steps of
// kAlignSize; the largest block is 1 GiB.
const int kSecondLevelCountLog2 = 5;
const int kSecondLevelCount = 1 << kSecondLevelCountLog2;
const int kFirstLevelMax = 30;
const int kFirstLevelShift = kSecondLevelCountLog2 + kAlignSizeLog2;
const int kFirstLevelCount = kFirstLevelMax - kFirstLevelShift + 1;
const size_t kSmallBlockSize = size_t(1) << kFirstLevelShift;

// A block starts with the previous physical block's address (valid only while that block is free, and stored in
// that block's last word), then the size with two status bits. The free-list links exist only in free blocks.
struct Block
{
    Block* prevPhysical;
    size_t size;
    Block* nextFree;
    Block* prevFree;
};

const size_t kFreeBit = 1;
const size_t kPrevFreeBit = 2;
const size_t kStatusBits = kFreeBit | kPrevFreeBit;

// Bytes that a used block costs beyond its payload: its size word.
const size_t kBlockOverhead = sizeof(size_t);
const size_t kPayloadOffset = offsetof(Block, size) + sizeof(size_t);
// A free block must hold its links and the next block's back pointer.
const size_t kBlockSizeMin = sizeof(Block) - sizeof(Block*);
const size_t kBlockSizeMax = size_t(1) << kFirstLevelMax;
// The first block's back pointer and the closing sentinel's size word.
const size_t kPoolOverhead = 2 * kBlockOverhead;

struct Control
{
    Block nullBlock; // end marker of every free list
    unsigned int firstLevelMap;
    unsigned int secondLevelMap[kFirstLevelCount];
    Block* lists[kFirstLevelCount][kSecondLevelCount];
};

static_assert(sizeof(Control) % kAlignSize == 0, "pool must start aligned after the control structure");

inline int HighestBit(size_t value) { return (int)(sizeof(size_t) * 8 - 1) - __builtin_clzl(value); }
inline int LowestBit(unsigned int value) { return __builtin_ctz(value); }

inline size_t AlignUp(size_t x, size_t align) { return (x + (align - 1)) & ~(align - 1); }
inline size_t AlignDown(size_t x, size_t align) { return x - (x & (align - 1)); }
inline char* AlignPointer(char* p, size_t align) { return (char*)AlignUp((uintptr_t)p, align); }

inline size_t SizeOf(const Block* b) { return b->size & ~kStatusBits; }
inline void SetSize(Block* b, size_t size) { b->size = size | (b->size & kStatusBits); }
inline bool IsLast(const Block* b) { return SizeOf(b) == 0; }
inline bool IsFree(const Block* b) { return (b->size & kFreeBit) != 0; }
inline void SetFree(Block* b) { b->size |= kFreeBit; }
inline void SetUsed(Block* b) { b->size &= ~kFreeBit; }
inline bool IsPrevFree(const Block* b) { return (b->size & kPrevFreeBit) != 0; }
inline void SetPrevFree(Block* b) { b->size |= kPrevFreeBit; }
inline void SetPrevUsed(Block* b) { b->size &= ~kPrevFreeBit; }

inline Block* FromPayload(const void* p) { return (Block*)((char*)p - kPayloadOffset); }
inline char* ToPayload(Block* b) { return (char*)b + kPayloadOffset; }
inline Block* AtOffset(const void* p, ptrdiff_t offset) { return (Block*)((char*)p + offset); }

inline Block* NextPhysical(Block* b) { return AtOffset(ToPayload(b), (ptrdiff_t)SizeOf(b) - (ptrdiff_t)kBlockOverhead); }

// Makes the next physical block point back at b; returns it.
inline Block* LinkNext(Block* b)
{
    Block* next = NextPhysical(b);
    next->prevPhysical = b;
    return next;
}

inline void MarkFree(Block* b)
{
    Block* next = LinkNext(b);
    SetPrevFree(next);
    SetFree(b);
}

inline void MarkUsed(Block* b)
{
    Block* next = NextPhysical(b);
    SetPrevUsed(next);
    SetUsed(b);
}

inline Control* ToControl(tlsf_t t) { return (Control*)t; }
inline char* PoolStart(Control* c) { return (char*)c + sizeof(Control); }

// List indices of a block of this size.
void MapInsert(size_t size, int& fl, int& sl)
{
    if (size < kSmallBlockSize)
    {
        fl = 0;
        sl = (int)(size / (kSmallBlockSize / kSecondLevelCount));
    }
    else
    {
        int high = HighestBit(size);
        sl = (int)(size >> (high - kSecondLevelCountLog2)) ^ kSecondLevelCount;
        fl = high - (kFirstLevelShift - 1);
    }
}

// List indices from which every block fits the size: the size is rounded up to the next list boundary.
void MapSearch(size_t size, int& fl, int& sl)
{
    if (size >= kSmallBlockSize)
        size += (size_t(1) << (HighestBit(size) - kSecondLevelCountLog2)) - 1;
    MapInsert(size, fl, sl);
}

Block* FindSuitable(Control* c, int& fl, int& sl)
{
    unsigned int slMap = c->secondLevelMap[fl] & (~0u << sl);
    if (slMap == 0)
    {
        unsigned int flMap = fl + 1 < 32 ? c->firstLevelMap & (~0u << (fl + 1)) : 0;
        if (flMap == 0)
            return nullptr;
        fl = LowestBit(flMap);
        slMap = c->secondLevelMap[fl];
    }
    sl = LowestBit(slMap);
    return c->lists[fl][sl];
}

void RemoveFree(Control* c, Block* b, int fl, int sl)
{
    Block* prev = b->prevFree;
    Block* next = b->nextFree;
    next->prevFree = prev;
    prev->nextFree = next;
    if (c->lists[fl][sl] == b)
    {
        c->lists[fl][sl] = next;
        if (next == &c->nullBlock)
        {
            c->secondLevelMap[fl] &= ~(1u << sl);
            if (c->secondLevelMap[fl] == 0)
                c->firstLevelMap &= ~(1u << fl);
        }
    }
}

void InsertFree(Control* c, Block* b, int fl, int sl)
{
    Block* head = c->lists[fl][sl];
    b->nextFree = head;
    b->prevFree = &c->nullBlock;
    head->prevFree = b;
    c->lists[fl][sl] = b;
    c->firstLevelMap |= 1u << fl;
    c->secondLevelMap[fl] |= 1u << sl;
}

void RemoveBlock(Control* c, Block* b)
{
    int fl, sl;
    MapInsert(SizeOf(b), fl, sl);
    RemoveFree(c, b, fl, sl);
}

void InsertBlock(Control* c, Block* b)
{
    int fl, sl;
    MapInsert(SizeOf(b), fl, sl);
    InsertFree(c, b, fl, sl);
}

bool CanSplit(const Block* b, size_t size) { return SizeOf(b) >= sizeof(Block) + size; }

// Cuts b to size; returns the remainder, marked free (not yet in a list).
Block* Split(Block* b, size_t size)
{
    Block* rest = AtOffset(ToPayload(b), (ptrdiff_t)size - (ptrdiff_t)kBlockOverhead);
    size_t restSize = SizeOf(b) - (size + kBlockOverhead);
    SetSize(rest, restSize);
    SetSize(b, size);
    MarkFree(rest);
    return rest;
}

// Joins b into the free block prev that physically precedes it.
Block* Absorb(Block* prev, Block* b)
{
    prev->size += SizeOf(b) + kBlockOverhead;
    LinkNext(prev);
    return prev;
}

Block* MergePrev(Control* c, Block* b)
{
    if (IsPrevFree(b))
    {
        Block* prev = b->prevPhysical;
        RemoveBlock(c, prev);
        b = Absorb(prev, b);
    }
    return b;
}

Block* MergeNext(Control* c, Block* b)
{
    Block* next = NextPhysical(b);
    if (IsFree(next))
    {
        RemoveBlock(c, next);
        b = Absorb(b, next);
    }
    return b;
}

// b is free and out of the lists: give back what lies beyond size.
void TrimFree(Control* c, Block* b, size_t size)
{
    if (CanSplit(b, size))
    {
        Block* rest = Split(b, size);
        LinkNext(b);
        SetPrevFree(rest);
        InsertBlock(c, rest);
    }
}

// b is used: give back what lies beyond size, merged with a free successor.
void TrimUsed(Control* c, Block* b, size_t size)
{
    if (CanSplit(b, size))
    {
        Block* rest = Split(b, size);
        SetPrevUsed(rest);
        rest = MergeNext(c, rest);
        InsertBlock(c, rest);
    }
}

// b is free and out of the lists: return its first bytes to the lists and keep the rest.
Block* TrimFreeLeading(Control* c, Block* b, size_t size)
{
    Block* rest = b;
    if (CanSplit(b, size))
    {
        rest = Split(b, size - kBlockOverhead);
        SetPrevFree(rest);
        LinkNext(b);
        InsertBlock(c, b);
    }
    return rest;
}

Block* LocateFree(Control* c, size_t size)
{
    if (size == 0)
        return nullptr;
    int fl, sl;
    MapSearch(size, fl, sl);
    if (fl >= kFirstLevelCount)
        return nullptr;
    Block* b = FindSuitable(c, fl, sl);
    if (b == nullptr || b == &c->nullBlock)
        return nullptr;
    RemoveFree(c, b, fl, sl);
    return b;
}

void* PrepareUsed(Control* c, Block* b, size_t size)
{
    if (b == nullptr)
        return nullptr;
    TrimFree(c, b, size);
    MarkUsed(b);
    return ToPayload(b);
}

// Request size in block units; 0 when the request cannot be served.
size_t AdjustRequest(size_t size, size_t align)
{
    if (size == 0 || size > kBlockSizeMax)
        return 0;
    size_t aligned = AlignUp(size, align);
    if (aligned >= kBlockSizeMax)
        return 0;
    return aligned < kBlockSizeMin ? kBlockSizeMin : aligned;
}

void PrintBlock(void* ptr, size_t size, int used, void*)
{
    printf_console("\t%p %s size: %x (%p)\n", ptr, used ? "used" : "free", (unsigned)size, (void*)FromPayload(ptr));
}
}

size_t tlsf_size() { return sizeof(Control); }
size_t tlsf_align_size() { return kAlignSize; }
size_t tlsf_pool_overhead() { return kPoolOverhead; }
size_t tlsf_min_create_size() { return sizeof(Control) + kPoolOverhead + kBlockSizeMin; }
size_t tlsf_max_create_size() { return sizeof(Control) + kPoolOverhead + kBlockSizeMax; }

tlsf_t tlsf_create(void* mem, size_t bytes)
{
    if (((uintptr_t)mem & (kAlignSize - 1)) != 0)
    {
        printf_console("tlsf_create: Memory must be aligned to %u bytes.\n", (unsigned)kAlignSize);
        return nullptr;
    }
    if (bytes < tlsf_min_create_size() || bytes > tlsf_max_create_size())
    {
        printf_console("tlsf_create: Pool size must be between %u and %u bytes.\n",
                       (unsigned)tlsf_min_create_size(), (unsigned)tlsf_max_create_size());
        return nullptr;
    }

    Control* c = (Control*)mem;
    c->nullBlock.prevPhysical = nullptr;
    c->nullBlock.size = 0;
    c->nullBlock.nextFree = &c->nullBlock;
    c->nullBlock.prevFree = &c->nullBlock;
    c->firstLevelMap = 0;
    for (int fl = 0; fl < kFirstLevelCount; ++fl)
    {
        c->secondLevelMap[fl] = 0;
        for (int sl = 0; sl < kSecondLevelCount; ++sl)
            c->lists[fl][sl] = &c->nullBlock;
    }

    // One free block spans the pool. Its back pointer would lie before the pool and is never used, because the
    // block is marked as having a used predecessor; a zero-size used sentinel closes the pool.
    size_t poolBytes = AlignDown(bytes - sizeof(Control) - kPoolOverhead, kAlignSize);
    // A block of exactly the maximum size would map past the last first-level class.
    if (poolBytes >= kBlockSizeMax)
        poolBytes = kBlockSizeMax - kAlignSize;
    Block* b = AtOffset(PoolStart(c), -(ptrdiff_t)kBlockOverhead);
    b->size = poolBytes;
    SetFree(b);
    SetPrevUsed(b);
    InsertBlock(c, b);

    Block* sentinel = LinkNext(b);
    sentinel->size = 0;
    SetUsed(sentinel);
    SetPrevFree(sentinel);
    return c;
}

void tlsf_destroy(tlsf_t)
{
    // The control structure lives in the caller's memory; nothing else to release.
}

void* tlsf_malloc(tlsf_t tlsf, size_t bytes)
{
    Control* c = ToControl(tlsf);
    size_t size = AdjustRequest(bytes, kAlignSize);
    return PrepareUsed(c, LocateFree(c, size), size);
}

void* tlsf_memalign(tlsf_t tlsf, size_t align, size_t bytes)
{
    Control* c = ToControl(tlsf);
    if (align <= kAlignSize)
        return tlsf_malloc(tlsf, bytes);

    size_t size = AdjustRequest(bytes, kAlignSize);
    if (size == 0)
        return nullptr;
    // Room for the alignment and for a free block in front of the aligned payload, should one be cut off.
    const size_t gapMinimum = sizeof(Block);
    size_t sizeWithGap = AdjustRequest(size + align + gapMinimum, align);
    if (sizeWithGap == 0)
        return nullptr;

    Block* b = LocateFree(c, sizeWithGap);
    if (b == nullptr)
        return nullptr;

    char* payload = ToPayload(b);
    char* aligned = AlignPointer(payload, align);
    size_t gap = (size_t)(aligned - payload);
    if (gap != 0 && gap < gapMinimum)
    {
        // Too small to become a free block of its own: move on to the next aligned address beyond it.
        size_t remaining = gapMinimum - gap;
        size_t offset = remaining > align ? remaining : align;
        aligned = AlignPointer(aligned + offset, align);
        gap = (size_t)(aligned - payload);
    }
    if (gap != 0)
        b = TrimFreeLeading(c, b, gap);
    return PrepareUsed(c, b, size);
}

void tlsf_free(tlsf_t tlsf, void* ptr)
{
    if (ptr == nullptr)
        return;
    Control* c = ToControl(tlsf);
    Block* b = FromPayload(ptr);
    MarkFree(b);
    b = MergePrev(c, b);
    b = MergeNext(c, b);
    InsertBlock(c, b);
}

void* tlsf_realloc_align(tlsf_t tlsf, void* ptr, size_t align, size_t bytes)
{
    if (ptr == nullptr)
        return tlsf_memalign(tlsf, align, bytes);
    if (bytes == 0)
    {
        tlsf_free(tlsf, ptr);
        return nullptr;
    }
    Control* c = ToControl(tlsf);
    Block* b = FromPayload(ptr);
    Block* next = NextPhysical(b);
    size_t current = SizeOf(b);
    size_t combined = current + SizeOf(next) + kBlockOverhead;
    size_t size = AdjustRequest(bytes, kAlignSize);
    if (size == 0)
        return nullptr;

    bool aligned = ((uintptr_t)ptr & (align - 1)) == 0;
    if (!aligned || (size > current && (!IsFree(next) || size > combined)))
    {
        void* moved = tlsf_memalign(tlsf, align, bytes);
        if (moved != nullptr)
        {
            std::memcpy(moved, ptr, current < bytes ? current : bytes);
            tlsf_free(tlsf, ptr);
        }
        return moved;
    }
    if (size > current)
    {
        MergeNext(c, b);
        MarkUsed(b);
    }
    TrimUsed(c, b, size);
    return ptr;
}

size_t tlsf_block_size(const void* ptr)
{
    return ptr != nullptr ? SizeOf(FromPayload(ptr)) : 0;
}

void tlsf_walk_heap(tlsf_t tlsf, tlsf_walker walker, void* user)
{
    if (walker == nullptr)
        walker = PrintBlock;
    Block* b = AtOffset(PoolStart(ToControl(tlsf)), -(ptrdiff_t)kBlockOverhead);
    while (b != nullptr && !IsLast(b))
    {
        walker(ToPayload(b), SizeOf(b), !IsFree(b), user);
        b = NextPhysical(b);
    }
}

int tlsf_check_heap(tlsf_t tlsf)
{
    Control* c = ToControl(tlsf);
    int faults = 0;
    for (int fl = 0; fl < kFirstLevelCount; ++fl)
    {
        bool flBit = (c->firstLevelMap & (1u << fl)) != 0;
        if (flBit != (c->secondLevelMap[fl] != 0))
            ++faults;
        for (int sl = 0; sl < kSecondLevelCount; ++sl)
        {
            bool slBit = (c->secondLevelMap[fl] & (1u << sl)) != 0;
            Block* b = c->lists[fl][sl];
            if (slBit != (b != &c->nullBlock))
                ++faults;
            for (; b != &c->nullBlock; b = b->nextFree)
            {
                int bfl, bsl;
                MapInsert(SizeOf(b), bfl, bsl);
                if (!IsFree(b) || IsPrevFree(b) || SizeOf(b) < kBlockSizeMin || bfl != fl || bsl != sl)
                    ++faults;
                Block* next = NextPhysical(b);
                if (IsFree(next) || !IsPrevFree(next) || next->prevPhysical != b)
                    ++faults;
            }
        }
    }

    // Physical order: every block's previous-free bit matches its predecessor.
    Block* b = AtOffset(PoolStart(c), -(ptrdiff_t)kBlockOverhead);
    bool prevFree = false;
    for (; !IsLast(b); b = NextPhysical(b))
    {
        if (IsPrevFree(b) != prevFree)
            ++faults;
        prevFree = IsFree(b);
    }
    if (IsPrevFree(b) != prevFree)
        ++faults;
    return -faults;
}
