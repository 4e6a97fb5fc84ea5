#pragma once

#include <cstddef>
#include <new>

#include "Runtime/Allocator/MemoryLabels.h"

// A memory label: 0..102 for the built-in labels, 103 + slot for a custom allocator.
typedef int MemLabelId;

// kMemDefault, kMemTempAlloc, ...: set to their positions by InitializeMemoryLabels, which runs before any
// allocation, so they are valid inside static constructors.
#define KORVA_DECLARE_MEM_LABEL(name) extern MemLabelId kMem##name;
KORVA_MEMORY_LABELS(KORVA_DECLARE_MEM_LABEL)
#undef KORVA_DECLARE_MEM_LABEL

// Names of the labels, index = label.
extern const char* const MemLabelName[kMemLabelCount];

void InitializeMemoryLabels();

// Allocation options.
enum AllocateOptions
{
    kAllocateOptionNone = 0,
    kAllocateOptionReturnNullIfOutOfMemory = 1 // a failed allocation returns null without the out-of-memory report
};

void* malloc_internal(size_t size, size_t align, MemLabelId label, int options, const char* file, int line);
void* realloc_internal(void* ptr, size_t size, size_t align, MemLabelId label, int options, const char* file, int line);
void free_alloc_internal(void* ptr, MemLabelId label);

#define KORVA_MALLOC(label, size) malloc_internal((size), 16, (label), 0, __FILE__, __LINE__)
#define KORVA_MALLOC_ALIGNED(label, size, align) malloc_internal((size), (align), (label), 0, __FILE__, __LINE__)
#define KORVA_MALLOC_NULL(label, size) \
    malloc_internal((size), 16, (label), kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__)
#define KORVA_REALLOC(label, ptr, size) realloc_internal((ptr), (size), 16, (label), 0, __FILE__, __LINE__)
#define KORVA_REALLOC_ALIGNED(label, ptr, size, align) \
    realloc_internal((ptr), (size), (align), (label), 0, __FILE__, __LINE__)
#define KORVA_FREE(label, ptr) free_alloc_internal((ptr), (label))

// Labelled object allocation: KORVA_NEW(Type, label)(args...); KORVA_DELETE(ptr, label).
struct KorvaLabelNewTag {};
inline void* operator new(size_t size, KorvaLabelNewTag, MemLabelId label, size_t align, const char* file, int line)
{
    return malloc_internal(size, align, label, 0, file, line);
}
inline void operator delete(void* ptr, KorvaLabelNewTag, MemLabelId label, size_t, const char*, int)
{
    free_alloc_internal(ptr, label);
}

#define KORVA_NEW(type, label) new (KorvaLabelNewTag(), (label), alignof(type) > 16 ? alignof(type) : 16, __FILE__, __LINE__) type
#define KORVA_NEW_ALIGNED(type, label, align) new (KorvaLabelNewTag(), (label), (align), __FILE__, __LINE__) type

template<class T>
inline void korva_delete(T* ptr, MemLabelId label)
{
    if (ptr == nullptr)
        return;
    ptr->~T();
    free_alloc_internal((void*)ptr, label);
}
#define KORVA_DELETE(ptr, label) do { korva_delete((ptr), (label)); (ptr) = nullptr; } while (0)
