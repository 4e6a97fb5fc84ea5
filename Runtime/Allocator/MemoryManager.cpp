// Stand-in until the memory manager is built: labels and a plain heap with a size header.
#include "Runtime/Allocator/MemoryMacros.h"

#include <cstdlib>
#include <cstring>
#include <cstdint>

#define KORVA_DEFINE_MEM_LABEL(name) MemLabelId kMem##name = 0;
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

namespace
{
struct LabelsInit { LabelsInit() { InitializeMemoryLabels(); } } gLabelsInit;

struct Header { size_t size; size_t offset; };

size_t RoundAlign(size_t align) { return ((align - 1) | 15) + 1; }
}

void* malloc_internal(size_t size, size_t align, MemLabelId, int, const char*, int)
{
    align = RoundAlign(align);
    if (size == 0)
        size = 1;
    char* raw = (char*)std::malloc(size + align + sizeof(Header));
    if (!raw)
        return nullptr;
    uintptr_t p = ((uintptr_t)raw + sizeof(Header) + align - 1) & ~(uintptr_t)(align - 1);
    Header* h = (Header*)p - 1;
    h->size = size;
    h->offset = p - (uintptr_t)raw;
    return (void*)p;
}

void free_alloc_internal(void* ptr, MemLabelId)
{
    if (!ptr)
        return;
    Header* h = (Header*)ptr - 1;
    std::free((char*)ptr - h->offset);
}

void* realloc_internal(void* ptr, size_t size, size_t align, MemLabelId label, int options, const char* file, int line)
{
    if (!ptr)
        return malloc_internal(size, align, label, options, file, line);
    if (size == 0)
    {
        free_alloc_internal(ptr, label);
        return nullptr;
    }
    void* n = malloc_internal(size, align, label, options, file, line);
    if (!n)
        return nullptr;
    Header* h = (Header*)ptr - 1;
    std::memcpy(n, ptr, h->size < size ? h->size : size);
    free_alloc_internal(ptr, label);
    return n;
}
